#pragma once
// The BinaryMsgReq envelope as the processor's gateway must receive it, its
// two big-endian length bytes included, written out here apart from the
// host's own builder so that tests compare the bytes against it.
// Test-only, header-only.

#include <string>

namespace testsupport {

inline std::string GatewayEnvelope(const std::string& clientRef, const std::string& payload) {
  std::string envelope =
      "XX<BinaryMsgReq>\r\n<Version>1.0</Version>\r\n<MsgSet>TEXT-EAST</MsgSet>\r\n<ProcessMode>PRODUCTION"
      "</ProcessMode>\r\n<ClientRefNumber>" +
      clientRef + "</ClientRefNumber>\r\n<Payload>" + payload + "</Payload></BinaryMsgReq>\r\n";
  envelope[0] = static_cast<char>(envelope.size() >> 8);
  envelope[1] = static_cast<char>(envelope.size() & 0xFF);
  return envelope;
}

}  // namespace testsupport
