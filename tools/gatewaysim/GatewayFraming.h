#pragma once
// The gateway's framing as the simulator sees it: every message in both
// directions starts with its own total length (the two length bytes
// included) as a 16-bit big-endian number. A request is a BinaryMsgReq
// envelope, checked byte for byte against its fixed layout; a reply is a
// BinaryMsgResp document with StatusCode, StatusMsg and Payload.
//
// Stateless; any thread.

#include <cstddef>
#include <string>

namespace gatewaysim {

// The most one length prefix can declare.
constexpr size_t kMaxFramedLength = 0xFFFF;

// One request envelope as received.
struct CReceivedEnvelope {
  std::string bytes;        // exactly the declared bytes, length prefix included
  bool wellFormed = false;  // the fixed BinaryMsgReq layout, byte for byte
  std::string clientRef;    // the six digits of ClientRefNumber (well-formed only)
  std::string payload;      // the processor request (well-formed only)
};

// The length the first two bytes declare. REQUIRES: bytes.size() >= 2.
size_t DeclaredLength(const std::string& bytes);

// Reads one envelope of exactly `bytes` (its declared length): wellFormed,
// clientRef and payload are set when it has the fixed layout.
CReceivedEnvelope ReadEnvelope(std::string bytes);

// A reply document with its length prefix. StatusMsg is left out when
// empty; Payload is left out when `withPayload` is false.
std::string BuildGatewayReply(int statusCode, const std::string& statusMsg, const std::string& clientRef,
                              const std::string& payload, bool withPayload = true);

// Overwrites the first two bytes of `message` with `declared` (its low 16
// bits), big-endian: to frame a message, or to frame it wrongly on purpose.
void SetLengthPrefix(std::string& message, size_t declared);

}  // namespace gatewaysim
