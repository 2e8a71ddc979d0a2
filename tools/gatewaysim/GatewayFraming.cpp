#include "gatewaysim/GatewayFraming.h"

#include <string_view>

#include "core/TextRoutines.h"

namespace gatewaysim {

namespace {

constexpr std::string_view kEnvelopeHead =
    "<BinaryMsgReq>\r\n<Version>1.0</Version>\r\n<MsgSet>TEXT-EAST</MsgSet>\r\n"
    "<ProcessMode>PRODUCTION</ProcessMode>\r\n<ClientRefNumber>";
constexpr std::string_view kEnvelopeMiddle = "</ClientRefNumber>\r\n<Payload>";
constexpr std::string_view kEnvelopeTail = "</Payload></BinaryMsgReq>\r\n";
constexpr size_t kClientRefLength = 6;

}  // namespace

size_t DeclaredLength(const std::string& bytes) {
  return static_cast<size_t>(static_cast<unsigned char>(bytes[0])) * 256 + static_cast<unsigned char>(bytes[1]);
}

CReceivedEnvelope ReadEnvelope(std::string bytes) {
  CReceivedEnvelope envelope;
  envelope.bytes = std::move(bytes);
  const std::string_view text(envelope.bytes);
  const size_t fixed = 2 + kEnvelopeHead.size() + kClientRefLength + kEnvelopeMiddle.size() + kEnvelopeTail.size();
  if (text.size() < fixed) return envelope;
  std::string_view rest = text.substr(2);
  if (rest.substr(0, kEnvelopeHead.size()) != kEnvelopeHead) return envelope;
  rest.remove_prefix(kEnvelopeHead.size());
  const std::string clientRef(rest.substr(0, kClientRefLength));
  rest.remove_prefix(kClientRefLength);
  if (!IsDigitText(clientRef) || rest.substr(0, kEnvelopeMiddle.size()) != kEnvelopeMiddle) return envelope;
  rest.remove_prefix(kEnvelopeMiddle.size());
  if (rest.substr(rest.size() - kEnvelopeTail.size()) != kEnvelopeTail) return envelope;
  envelope.payload = std::string(rest.substr(0, rest.size() - kEnvelopeTail.size()));
  envelope.clientRef = clientRef;
  envelope.wellFormed = true;
  return envelope;
}

std::string BuildGatewayReply(int statusCode, const std::string& statusMsg, const std::string& clientRef,
                              const std::string& payload, bool withPayload) {
  std::string reply = "XX<BinaryMsgResp>\r\n<Version>1.0</Version>\r\n";
  reply += "<ClientRefNumber>" + clientRef + "</ClientRefNumber>\r\n";
  reply += "<StatusCode>" + IntToText(statusCode) + "</StatusCode>\r\n";
  if (!statusMsg.empty()) reply += "<StatusMsg>" + statusMsg + "</StatusMsg>\r\n";
  if (withPayload) reply += "<Payload>" + payload + "</Payload>";
  reply += "</BinaryMsgResp>\r\n";
  SetLengthPrefix(reply, reply.size());
  return reply;
}

void SetLengthPrefix(std::string& message, size_t declared) {
  if (message.size() < 2) message.resize(2);
  message[0] = static_cast<char>((declared >> 8) & 0xFF);
  message[1] = static_cast<char>(declared & 0xFF);
}

}  // namespace gatewaysim
