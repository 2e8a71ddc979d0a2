#pragma once
// CGatewayReply: what the gateway answered to one request, and the reading
// of its reply document. The reply starts with two bytes that declare its
// whole length (big-endian, themselves included); what follows is XML-like
// text in which three elements are looked up, in any order among any other
// content: StatusCode (0 is success), StatusMsg (an error text) and Payload
// (the processor's reply text).
//
// A plain value held by the gateway connection; one thread.

#include <cstdint>
#include <string>
#include <string_view>

// The text between the first "<tag>" and the first "</tag>" after it; "" when
// either is missing. No attributes, nesting or entities are understood.
std::string ElementText(std::string_view text, std::string_view tag);

class CGatewayReply {
 public:
  virtual ~CGatewayReply() = default;

  // Framing of the bytes received so far: a reply is complete once its two
  // length bytes are in and at least as many bytes as they declare. The
  // complete reply is the declared bytes (at least the two length bytes);
  // anything received behind them is not part of it.
  static bool IsComplete(std::string_view received);
  // REQUIRES: IsComplete(received).
  static size_t CompleteLength(std::string_view received);

  // StatusCode 0, StatusMsg and Payload empty; RequestSent unchanged.
  void Reset();

  // Reads a whole reply (its length bytes included). True when it has a
  // StatusCode element that reads as 0 and a Payload that is not empty.
  // Otherwise false with StatusCode (0 when the element is absent) and
  // StatusMsg ("" when absent) of the reply; a reply of 2 bytes or fewer
  // gives StatusMsg "NO PAYLOAD".
  bool Parse(std::string_view bytes);

  int32_t StatusCode = 0;
  std::string StatusMsg;
  std::string Payload;
  // The envelope went out and no valid reply has come back yet.
  bool RequestSent = false;
};
