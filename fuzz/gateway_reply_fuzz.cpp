// libFuzzer target over the gateway's reply: its framing by the two length
// bytes (CGatewayReply::IsComplete and CompleteLength, as the gateway
// connection applies them to the decrypted bytes it has so far) and the
// reading of the reply document (CGatewayReply::Parse).
//
// The first input byte sets how the rest arrives: in pieces of 1 to 256
// bytes, as TLS records deliver it. The pieces are gathered until the reply
// is complete; a stream that never completes is read as it stands, as when
// the gateway ends the session. Checked: the reply taken is the same however
// the bytes arrive and never longer than what arrived; a reply read as a
// success has StatusCode 0, no StatusMsg and a Payload found between its
// tags; a failure's StatusMsg is found between its tags; reading is
// repeatable.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "processor/GatewayReply.h"

namespace {

using fuzzsupport::Fail;

// The reply the connection takes from the stream arriving in pieces of
// pieceLength bytes: the complete reply, or all bytes when none completes.
std::string TakeReply(std::string_view stream, size_t pieceLength) {
  std::string received;
  for (size_t at = 0; at < stream.size(); at += pieceLength) {
    received.append(stream.substr(at, pieceLength));
    if (CGatewayReply::IsComplete(received)) {
      const size_t length = CGatewayReply::CompleteLength(received);
      if (length > received.size() || length < 2) Fail("complete length outside what arrived");
      received.resize(length);
      return received;
    }
  }
  return received;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t pieceLength = static_cast<size_t>(data[0]) + 1;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string reply = TakeReply(stream, pieceLength);
  if (reply != TakeReply(stream, 1) || reply != TakeReply(stream, stream.size() + 1)) {
    Fail("the reply depends on how its bytes arrived");
  }
  if (stream.substr(0, reply.size()) != reply) Fail("the reply is not the start of the stream");

  CGatewayReply parsed;
  parsed.RequestSent = true;
  const bool ok = parsed.Parse(reply);
  CGatewayReply again;
  if (again.Parse(reply) != ok || again.StatusCode != parsed.StatusCode || again.StatusMsg != parsed.StatusMsg ||
      again.Payload != parsed.Payload) {
    Fail("reading is not repeatable");
  }
  if (!parsed.RequestSent) Fail("reading changed RequestSent");
  if (reply.size() <= 2) {
    if (ok || parsed.StatusMsg != "NO PAYLOAD") Fail("a reply without a body");
    return 0;
  }
  const std::string_view body = std::string_view(reply).substr(2);
  if (ok) {
    if (parsed.StatusCode != 0 || !parsed.StatusMsg.empty() || parsed.Payload.empty()) Fail("success fields");
    if (body.find("<Payload>" + parsed.Payload + "</Payload>") == std::string_view::npos) Fail("payload not tagged");
    if (body.find("<StatusCode>") == std::string_view::npos) Fail("success without a status code");
  } else if (!parsed.StatusMsg.empty() &&
             body.find("<StatusMsg>" + parsed.StatusMsg + "</StatusMsg>") == std::string_view::npos) {
    Fail("status message not tagged");
  }
  return 0;
}
