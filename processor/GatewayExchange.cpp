// The request/reply exchange of CGatewayTlsConnection (GatewayTlsConnection.h).

#include <chrono>
#include <cstdio>
#include <vector>

#include "core/LogWriter.h"
#include "core/TextRoutines.h"
#include "processor/GatewayTlsConnection.h"
#include "transaction/Request.h"

namespace {

constexpr const char* kEnvelopeHead =
    "XX<BinaryMsgReq>\r\n<Version>1.0</Version>\r\n<MsgSet>TEXT-EAST</MsgSet>\r\n"
    "<ProcessMode>PRODUCTION</ProcessMode>\r\n<ClientRefNumber>";
constexpr const char* kEnvelopeMiddle = "</ClientRefNumber>\r\n<Payload>";
constexpr const char* kEnvelopeTail = "</Payload></BinaryMsgReq>\r\n";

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
  std::string framed = message;
  if (framed.size() > 1) {
    framed[0] = static_cast<char>((framed.size() >> 8) & 0xFF);
    framed[1] = static_cast<char>(framed.size() & 0xFF);
  }
  return EncryptRecord(reinterpret_cast<const uint8_t*>(framed.data()), framed.size());
}

bool CGatewayTlsConnection::IsMessageComplete() const {
  return CGatewayReply::IsComplete(incoming_);
}

int CGatewayTlsConnection::TakeCompleteReply() {
  // The reply is what its prefix declares (at most kMaxReplyLength bytes).
  incoming_.resize(CGatewayReply::CompleteLength(incoming_));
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
  return CTlsClientConnection::ReceiveAndDecrypt(count, incoming_, timeoutMs);
}
