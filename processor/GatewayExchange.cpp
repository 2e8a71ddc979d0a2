// The request/reply exchange of CGatewayTlsConnection (GatewayTlsConnection.h).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/LogWriter.h"
#include "core/TextRoutines.h"
#include "processor/GatewayTlsConnection.h"
#include "transaction/Request.h"

namespace {

constexpr size_t kReceiveBufferSize = 65536;

constexpr const char* kEnvelopeHead =
    "XX<BinaryMsgReq>\r\n<Version>1.0</Version>\r\n<MsgSet>TEXT-EAST</MsgSet>\r\n"
    "<ProcessMode>PRODUCTION</ProcessMode>\r\n<ClientRefNumber>";
constexpr const char* kEnvelopeMiddle = "</ClientRefNumber>\r\n<Payload>";
constexpr const char* kEnvelopeTail = "</Payload></BinaryMsgReq>\r\n";

// The length a reply's first two bytes declare (big-endian).
size_t DeclaredLength(const std::string& bytes) {
  return static_cast<size_t>(static_cast<unsigned char>(bytes[0])) * 256 + static_cast<unsigned char>(bytes[1]);
}

}  // namespace

bool CGatewayTlsConnection::BuildRequest(const CRequest& request) {
  const std::string clientRef = LastChars("000000" + IntToText(request.SequenceId), 6);
  outgoing_ = kEnvelopeHead + clientRef + kEnvelopeMiddle + request.Reply.ProcessorRequest + kEnvelopeTail;
  return true;
}

bool CGatewayTlsConnection::Exchange() {
  reply_.Reset();
  reply_.RequestSent = false;
  if (!EncryptSend(outgoing_)) return false;
  reply_.RequestSent = true;
  if (ReceiveMessage(settings_.replyBudgetMs) <= 0) return false;
  if (reply_.Parse(incoming_)) {
    reply_.RequestSent = false;
    return true;
  }
  SetLastErrorText("GA:" + IntToText(reply_.StatusCode) + "-" + reply_.StatusMsg);
  return false;
}

bool CGatewayTlsConnection::EncryptSend(const std::string& message) {
  if (message.size() > streamSizes_.maximumMessage) {
    SetLastError(kMessageTooLarge, "Message too large to Send!.");
    return false;
  }
  std::string framed = message;
  if (framed.size() > 1) {
    framed[0] = static_cast<char>((framed.size() >> 8) & 0xFF);
    framed[1] = static_cast<char>(framed.size() & 0xFF);
  }
  std::string toSend;
  if (engine_.Encrypt(framed, toSend) != platform::TlsEncryptResult::kOk) {
    SetLastError(kEncryptionFailed, FormatText("Error 0x%x Encrypting Message.", SspiStatus::kEncryptFailure));
    LogOpenSslFailure("TLS encrypt");
    return false;
  }
  if (!SendTokens(toSend)) {
    SetLastError(kSendFailed, FormatText("Socket Error %d sending to Host", LastSocketError()));
    return false;
  }
  return true;
}

bool CGatewayTlsConnection::IsMessageComplete() const {
  return incoming_.size() > 1 && incoming_.size() >= DeclaredLength(incoming_);
}

int CGatewayTlsConnection::TakeCompleteReply() {
  // The reply is what its prefix declares (at most kMaxReplyLength bytes);
  // anything behind it is not part of it.
  incoming_.resize(std::max<size_t>(DeclaredLength(incoming_), 2));
  return static_cast<int>(incoming_.size());
}

int CGatewayTlsConnection::ReceiveMessage(int32_t budgetMs) {
  using Clock = std::chrono::steady_clock;
  incoming_.clear();
  auto start = Clock::now();
  int64_t budget = budgetMs;
  while (budget > 0) {
    size_t count = 0;
    switch (ReceiveAndDecrypt(count, static_cast<uint32_t>(budget))) {
      case ReceiveResult::kOk: {
        const bool complete = IsMessageComplete();
        const auto now = Clock::now();
        budget -= std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
        start = now;
        if (complete) return TakeCompleteReply();
        break;
      }
      case ReceiveResult::kTimeout:
        return 0;
      case ReceiveResult::kEndOfSession:
        if (count == 0) return 0;
        return IsMessageComplete() ? TakeCompleteReply() : static_cast<int>(incoming_.size());
      default:
        return -1;
    }
  }
  return static_cast<int>(incoming_.size());
}

int CGatewayTlsConnection::ReceiveAndDecrypt(size_t& count, uint32_t timeoutMs) {
  count = 0;
  std::vector<uint8_t> buffer;
  // Bytes that came behind the handshake or behind the last record are
  // decrypted before anything is read.
  bool read = !engine_.HasPendingInput();
  for (;;) {
    if (read) {
      if (buffer.empty()) buffer.resize(kReceiveBufferSize);
      const int received = Receive(buffer.data(), buffer.size(), timeoutMs);
      if (received < 0) {
        SetLastError(kReceiveFailed, FormatText("Socket Error %d reading data from Host", LastSocketError()));
        return ReceiveResult::kSocketError;
      }
      if (received == 0) {
        if (engine_.HasPendingInput()) {
          SetLastError(kReceiveFailed, "Host unexpectedly disconnected.(ReceiveAndDecrypt)");
          return ReceiveResult::kSocketError;
        }
        SetLastError(kReceiveTimeout, "Timeout Waiting for Verifiable Packet from Host (ReceiveAndDecrypt)");
        return ReceiveResult::kTimeout;
      }
      engine_.Feed(buffer.data(), static_cast<size_t>(received));
    }
    const size_t before = incoming_.size();
    std::string toSend;
    const platform::TlsDecryptResult result = engine_.Decrypt(incoming_, toSend);
    count += incoming_.size() - before;
    SendTokens(toSend);  // an alert; the result below reports the failure
    switch (result) {
      case platform::TlsDecryptResult::kComplete:
        return ReceiveResult::kOk;
      case platform::TlsDecryptResult::kIncomplete:
        LogLine(log_, "Got incomplete message going to read some more.... \n");
        read = true;
        break;
      case platform::TlsDecryptResult::kClosed:
        SetLastErrorText("Host Signaled End of Session. (ReceiveAndDecrypt)");
        return ReceiveResult::kEndOfSession;
      case platform::TlsDecryptResult::kRenegotiationRefused:
        SetLastErrorText("Error occured during Renegotiate attempt requested by Host.");
        return ReceiveResult::kRenegotiation;
      case platform::TlsDecryptResult::kFailed:
        SetLastErrorText(FormatText("Error 0x%x returned by DecryptMessage.", SspiStatus::kDecryptFailure));
        LogOpenSslFailure("TLS decrypt");
        return ReceiveResult::kDecryptFailed;
    }
  }
}
