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
  // One budget for the whole exchange: the send may wait for room in it,
  // and the reply has what is left (at least a moment, so a reply that is
  // there already is still read, and otherwise the time-out is told).
  const auto start = Clock::now();
  if (!EncryptSend(outgoing_)) return false;
  reply_.RequestSent = true;
  const int64_t spentMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  const int64_t leftMs = std::max<int64_t>(int64_t{settings_.replyBudgetMs} - spentMs, 1);
  if (ReceiveMessage(static_cast<int32_t>(leftMs)) <= 0) return false;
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
  return EncryptRecord(reinterpret_cast<const uint8_t*>(framed.data()), framed.size(), ReplyBudgetMs());
}

uint32_t CGatewayTlsConnection::ReplyBudgetMs() const {
  return static_cast<uint32_t>(std::max<int32_t>(settings_.replyBudgetMs, 0));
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
  incoming_.clear();
  if (budgetMs <= 0) return 0;
  // The budget ends the receive whatever arrives: a server that trickles
  // its reply cannot hold it past the deadline, and one that never stops
  // sending cannot grow the reply past the most a prefix can declare.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(budgetMs);
  while (Clock::now() < deadline) {
    size_t count = 0;
    switch (ReceiveAndDecryptUntil(count, incoming_, deadline, kMaxReplyLength)) {
      case ReceiveResult::kOk:
        if (IsMessageComplete()) return TakeCompleteReply();
        break;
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
