// The lane's envelope around a request: trace header, mode character, session
// key block and encrypted payload; and the session cipher for the responses.

#include <cstdint>

#include "core/CryptoService.h"
#include "core/HexText.h"
#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "platform/SecretBytes.h"
#include "transaction/Request.h"

namespace {

// The session key's blob as bytes; empty when the hex text is empty or odd.
platform::CSecretBytes SessionKeyBlob(const std::string& keyHex) {
  platform::CSecretBytes blob(keyHex.size() / 2);
  int count = 0;
  if (!TranslateHexStringToByteArray(count, blob.data(), keyHex)) count = 0;
  blob.Resize(static_cast<size_t>(count));
  return blob;
}

}  // namespace

CRequest& CRequest::SetRequest(const std::string& message) {
  // The lane's frame is a zero-terminated text: nothing after a NUL counts.
  RequestText = message.substr(0, message.find('\0'));
  ParseEnvelope();
  if (EnvelopeMode == kModeProcess) {
    ParseRequest();
    if (TranCode == TranCode::kNone) EnvelopeMode = kModeAnswer;
  }
  return *this;
}

void CRequest::ParseEnvelope() {
  ResultCode = ResultCode::kUnrecognizedFormat;
  const size_t fs = RequestText.find(ControlChar::kFS);
  if (fs == std::string::npos) {
    EnvelopeHeader = RequestText;
    return;
  }
  EnvelopeHeader = RequestText.substr(0, fs);
  const size_t stx = RequestText.find(ControlChar::kSTX);
  if (stx == std::string::npos) {
    EnvelopeHeader = RequestText;
    return;
  }
  if (RequestText.size() < fs + 3) return;

  switch (RequestText[fs + 1]) {
    case '2':
    case 'M': {
      EnvelopeMode = kModeProcess;
      if (!ExtractSessionKey(RequestText)) {
        EnvelopeMode = kModeAnswer;
        ResultCode = ResultCode::kDecryptFailed;
        return;
      }
      // The STX position is the one found before the key block was cut out,
      // so a key block in front of the STX shifts the payload and fails below.
      const std::string payload = SafeMidToEnd(RequestText, static_cast<int>(stx + 1));
      std::string plain;
      if (!DecryptRequest(payload, plain)) {
        EnvelopeMode = kModeAnswer;
        ResultCode = ResultCode::kDecryptFailed;
        return;
      }
      RequestText = plain;
      break;
    }
    case 'A':
      EnvelopeMode = kModeAbort;
      break;
    case '0':
      EnvelopeMode = kModeAnswer;
      ResultCode = ResultCode::kClearText;
      break;
    case '1':
      EnvelopeMode = kModeAnswer;
      ResultCode = ResultCode::kOldClient;
      break;
    case 'E':
      EnvelopeMode = kModeAnswer;
      ResultCode = ResultCode::kWeakEncryption;
      break;
    default:
      EnvelopeMode = kModeAnswer;
      break;
  }
}

bool CRequest::ExtractSessionKey(std::string& message) {
  SessionKeyHex.clear();
  SessionKey = platform::CSessionKey();
  const size_t start = message.find(ControlChar::kDC1);
  if (start == std::string::npos) return false;
  const size_t end = message.find(ControlChar::kDC2, start);
  if (end == std::string::npos) return false;
  SessionKeyHex = message.substr(start + 1, end - start - 1);
  message.erase(start, end - start + 1);
  return true;
}

bool CRequest::DecryptRequest(const std::string& payloadHex, std::string& plain) {
  const platform::CSecretBytes blob = SessionKeyBlob(SessionKeyHex);
  if (blob.empty()) return false;
  return TheCryptoService.DecryptWithPeerKey(blob.data(), static_cast<uint32_t>(blob.size()), payloadHex, plain,
                                             SessionKey);
}

bool CRequest::EncryptResponse(std::string& encryptedHex, const std::string& plain) const {
  if (SessionKeyHex.empty() || SessionKeyHex.size() % 2 != 0) return false;
  // The key DecryptRequest unwrapped: no second RSA operation per request.
  if (!SessionKey.Empty()) return TheCryptoService.EncryptWithMessageKey(SessionKey, encryptedHex, plain);
  // A record whose request was never decrypted here unwraps the blob now.
  const platform::CSecretBytes blob = SessionKeyBlob(SessionKeyHex);
  return TheCryptoService.EncryptWithPeerKey(blob.data(), static_cast<uint32_t>(blob.size()), encryptedHex, plain);
}
