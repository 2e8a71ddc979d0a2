#include "request/RequestEnvelope.h"

#include <cstdint>

#include "core/CryptoService.h"
#include "core/HexText.h"
#include "core/PeerKeyCache.h"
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

void ReadEnvelope(CRequest& request, CCryptoService& crypto, CPeerKeyCache* lastKey) {
  const std::string& text = request.RequestText;
  request.ResultCode = ResultCode::kUnrecognizedFormat;
  const size_t fs = text.find(ControlChar::kFS);
  if (fs == std::string::npos) {
    request.EnvelopeHeader = text;
    return;
  }
  request.EnvelopeHeader = text.substr(0, fs);
  const size_t stx = text.find(ControlChar::kSTX);
  if (stx == std::string::npos) {
    request.EnvelopeHeader = text;
    return;
  }
  if (text.size() < fs + 3) return;

  switch (text[fs + 1]) {
    case '2':
    case 'M': {
      request.EnvelopeMode = CRequest::kModeProcess;
      if (!ExtractSessionKey(request, request.RequestText)) {
        request.EnvelopeMode = CRequest::kModeAnswer;
        request.ResultCode = ResultCode::kDecryptFailed;
        return;
      }
      // The STX position is the one found before the key block was cut out,
      // so a key block in front of the STX shifts the payload and fails below.
      const std::string payload = SafeMidToEnd(request.RequestText, static_cast<int>(stx + 1));
      std::string plain;
      if (!DecryptRequest(request, crypto, payload, plain, lastKey)) {
        request.EnvelopeMode = CRequest::kModeAnswer;
        request.ResultCode = ResultCode::kDecryptFailed;
        return;
      }
      request.RequestText = plain;
      break;
    }
    case 'A':
      request.EnvelopeMode = CRequest::kModeAbort;
      break;
    case '0':
      request.EnvelopeMode = CRequest::kModeAnswer;
      request.ResultCode = ResultCode::kClearText;
      break;
    case '1':
      request.EnvelopeMode = CRequest::kModeAnswer;
      request.ResultCode = ResultCode::kOldClient;
      break;
    case 'E':
      request.EnvelopeMode = CRequest::kModeAnswer;
      request.ResultCode = ResultCode::kWeakEncryption;
      break;
    default:
      request.EnvelopeMode = CRequest::kModeAnswer;
      break;
  }
}

bool ExtractSessionKey(CRequest& request, std::string& message) {
  request.SessionKeyHex.clear();
  request.SessionKey = platform::CSessionKey();
  const size_t start = message.find(ControlChar::kDC1);
  if (start == std::string::npos) return false;
  const size_t end = message.find(ControlChar::kDC2, start);
  if (end == std::string::npos) return false;
  request.SessionKeyHex = message.substr(start + 1, end - start - 1);
  message.erase(start, end - start + 1);
  return true;
}

bool DecryptRequest(CRequest& request, CCryptoService& crypto, const std::string& payloadHex, std::string& plain,
                    CPeerKeyCache* lastKey) {
  const platform::CSecretBytes blob = SessionKeyBlob(request.SessionKeyHex);
  if (blob.empty()) return false;
  const auto blobLength = static_cast<uint32_t>(blob.size());
  if (lastKey != nullptr) {
    return crypto.DecryptWithPeerKey(blob.data(), blobLength, payloadHex, plain, request.SessionKey, *lastKey);
  }
  return crypto.DecryptWithPeerKey(blob.data(), blobLength, payloadHex, plain, request.SessionKey);
}

bool EncryptForLane(const CRequest& request, CCryptoService& crypto, std::string& encryptedHex,
                    const std::string& plain) {
  const std::string& keyHex = request.SessionKeyHex;
  if (keyHex.empty() || keyHex.size() % 2 != 0) return false;
  // The key DecryptRequest unwrapped: no second RSA operation per request.
  if (!request.SessionKey.Empty()) return crypto.EncryptWithMessageKey(request.SessionKey, encryptedHex, plain);
  // A record whose request was never decrypted here unwraps the blob now.
  const platform::CSecretBytes blob = SessionKeyBlob(keyHex);
  return crypto.EncryptWithPeerKey(blob.data(), static_cast<uint32_t>(blob.size()), encryptedHex, plain);
}
