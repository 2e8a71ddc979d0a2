// libFuzzer target over the provisioning service's messages as the client
// reads them: CProvisioningMessageScan judging whether the bytes so far hold
// a whole message, CProvisioningReply taking one apart, FormEncode showing
// one in an error text, and FrameProvisioningMessage making the client's own.
//
// The first input byte sets how the rest arrives: in pieces of 1 to 256
// bytes, as TLS records deliver it. Checked: at every piece the scan that
// walks only the new bytes judges as a scan of the whole text so far would
// (whole, and the first block's body short), up to the first whole message;
// an accepted reply has a header line and a non-empty body that ends the
// text; the form encoding uses only its own characters and decodes back to
// the text; and the input as the body of the client's frame is judged whole
// and read back unchanged.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "processor/provisioning/ProvisioningMessage.h"

namespace {

using fuzzsupport::Fail;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The inverse of FormEncode; false for a text it cannot have made.
bool FormDecode(std::string_view encoded, std::string& text) {
  text.clear();
  for (size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '+') {
      text += ' ';
    } else if (c == '%') {
      if (i + 2 >= encoded.size()) return false;
      const int high = HexValue(encoded[i + 1]), low = HexValue(encoded[i + 2]);
      if (high < 0 || low < 0) return false;
      text += static_cast<char>(high * 16 + low);
      i += 2;
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      text += c;
    } else {
      return false;
    }
  }
  return true;
}

void CheckScanInPieces(std::string_view stream, size_t pieceLength) {
  CProvisioningMessageScan scan;
  for (size_t end = 0; end < stream.size();) {
    end = std::min(stream.size(), end + pieceLength);
    const std::string_view sofar = stream.substr(0, end);
    const bool whole = scan.Scan(sofar);
    CProvisioningMessageScan fresh;
    if (fresh.Scan(sofar) != whole) Fail("a scan in pieces judges otherwise than one over the whole text");
    if (fresh.BodyIsShort(sofar.size()) != scan.BodyIsShort(sofar.size())) Fail("short body judged otherwise");
    if (whole) return;
  }
}

void CheckReply(std::string_view text) {
  std::vector<std::string> lines;
  std::string body;
  const int count = CProvisioningReply::Split(text, lines, body);
  if (count != static_cast<int>(lines.size())) Fail("line count");
  for (const std::string& line : lines) {
    if (line.empty() || line.find_first_of("\r\n") != std::string::npos) Fail("a header line holds a line break");
  }
  if (!body.empty() && (body.size() > text.size() || text.substr(text.size() - body.size()) != body)) {
    Fail("the body is not the end of the text");
  }
  CProvisioningReply reply;
  const bool accepted = reply.Parse(text);
  if (accepted != (count >= 1 && !body.empty())) Fail("acceptance");
  if (accepted && (reply.Status() != CProvisioningReply::kAccepted || reply.Body() != body)) Fail("accepted reply");
  if (!accepted && reply.Status() != 0) Fail("refused reply has a status");
}

void CheckFormEncoding(std::string_view text) {
  const std::string encoded = FormEncode(text);
  std::string decoded;
  if (!FormDecode(encoded, decoded) || decoded != text) Fail("form encoding does not decode back");
}

void CheckOwnFrame(std::string_view body) {
  const std::string frame = FrameProvisioningMessage(body);
  CProvisioningMessageScan scan;
  if (!scan.Scan(frame)) Fail("the client's own frame is not whole");
  CProvisioningReply reply;
  if (reply.Parse(frame) != !body.empty()) Fail("the client's own frame is not accepted");
  if (!body.empty() && reply.Body() != body) Fail("the client's own frame reads back another body");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t pieceLength = static_cast<size_t>(data[0]) + 1;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  CheckScanInPieces(stream, pieceLength);
  CheckReply(stream);
  CheckFormEncoding(stream);
  CheckOwnFrame(stream);
  return 0;
}
