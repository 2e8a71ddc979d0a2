#pragma once
// The provisioning service's message format, as the client reads and writes
// it inside the TLS stream: a block of header lines, an empty line and a
// body, the body's length announced in a "Content-Length:" header.
//
//  - FrameProvisioningMessage: the client's frame, "Content-Length: n\r\n",
//    "\r\n", then the body (the only header the client ever sends).
//  - CProvisioningMessageScan: whether a server message received so far is
//    whole. It walks each byte once, however many pieces the message comes
//    in.
//  - CProvisioningReply: one accepted server message (at least one header
//    line and a non-empty body; the headers are not looked at).
//  - FormEncode: an unusable server message as it is shown inside an error
//    text.
//
// Stateless routines; a scan or a reply is a value used by one thread.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// "Content-Length: n\r\n\r\n" + body, n the body's length in bytes.
std::string FrameProvisioningMessage(std::string_view body);

// True when the line's first 15 characters are "CONTENT-LENGTH:" in any
// letter case (and so its first is 'c' or 'C').
bool IsContentLengthHeader(std::string_view line);

// The number from the line's 17th character on (the one right after the
// colon is skipped, whatever it is): leading blanks, an optional sign, the
// digits up to the first other character; 0 when there are none.
int ContentLengthValue(std::string_view line);

// '0'-'9', 'a'-'z' and 'A'-'Z' stay, a blank becomes '+', every other byte
// '%' and two lower-case hex digits.
std::string FormEncode(std::string_view text);

// Judges a server message as its bytes arrive. The rule, over the whole text:
// CR bytes are dropped from lines; a non-empty line that is a length header
// sets the announced length L; an empty line ends a header block, and the
// message is whole when L is 0 or exactly L bytes follow that empty line
// (otherwise the walk goes on over the rest by the same rule, so a later
// empty line or length header counts too). A message is never whole at the
// end of its text otherwise.
//
// Each Scan walks only the bytes added since the previous one and remembers
// the lengths at which an earlier header block would be whole, so a message
// that comes in many pieces costs one walk over its bytes.
class CProvisioningMessageScan {
 public:
  // Forgets everything; the next Scan starts at the text's first byte.
  void Reset();
  // REQUIRES: `text` is the text of the previous Scan with bytes appended.
  // True when it holds a whole message.
  bool Scan(std::string_view text);
  // After Scan: the first header block ended, announced a length above 0,
  // and fewer bytes than that have come after it.
  bool BodyIsShort(size_t textSize) const;

 private:
  void EndLine(size_t lineFeedAt, size_t textSize);

  size_t walked_ = 0;
  std::string line_;
  int announced_ = 0;
  bool complete_ = false;
  // Text sizes at which a header block seen so far would be whole.
  std::set<uint64_t> wholeAt_;
  bool firstBlockEnded_ = false;
  uint64_t firstBlockWholeAt_ = 0;  // 0: the first block announced nothing (or less)
};

// One accepted server message.
class CProvisioningReply {
 public:
  static constexpr int kAccepted = 200;

  CProvisioningReply() = default;
  virtual ~CProvisioningReply() = default;
  CProvisioningReply(const CProvisioningReply&) = default;
  CProvisioningReply& operator=(const CProvisioningReply&) = default;

  // Status 0; the body stays.
  void Reset() { status_ = 0; }

  // Empties lines and body, then walks the text: CR bytes are dropped, an LF
  // ends a non-empty line (appended to lines); the first LF that ends an
  // empty line ends the walk and the body is every byte after it, unchanged.
  // A last line without LF is appended too. Returns the number of lines.
  static int Split(std::string_view text, std::vector<std::string>& lines, std::string& body);

  // Accepts the message when it has at least one header line and a non-empty
  // body: status 200, the body kept, true. Otherwise false, nothing changed.
  bool Parse(std::string_view text);

  int Status() const { return status_; }
  const std::string& Body() const { return body_; }

 private:
  int status_ = 0;
  std::string body_;
};
