// libFuzzer target over the modem's replies as the dial link reads them: the
// reply lines and the dial-in's prompt taken from reads (TakeLineBytes,
// TakePromptBytes, with what follows kept for the next read as the serial
// port keeps it) and the replies judged OK or to be sent again.
//
// The first input byte sets the size of each read (1 to 256 bytes); the rest
// is what the modem sends. Checked: the lines and the prompt are the same
// however the reads cut the bytes, and are what the bytes say (a line is a
// run between line feeds, carriage returns dropped, empty runs skipped; the
// prompt is everything before the first "? "); no byte is lost or taken
// twice; the 7-bit text has no top bit set and an AT command's OK is an OK.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "dial/ModemReplies.h"

namespace {

using fuzzsupport::Fail;

// Reads of `readSize` bytes, what a taker left over handed out first, as
// the serial port does. The lines (or prompts) taken and the last one's
// unfinished rest.
template <typename Taker>
std::vector<std::string> TakeAll(std::string_view stream, size_t readSize, Taker take, std::string& unfinished) {
  std::vector<std::string> taken;
  std::string kept;
  std::string current;
  size_t at = 0;
  while (at < stream.size() || !kept.empty()) {
    std::string bytes = kept;
    kept.clear();
    const size_t fresh = std::min(readSize, stream.size() - at);
    bytes.append(stream.substr(at, fresh));
    at += fresh;
    bool ended = false;
    const size_t used = take(bytes, current, ended);
    if (used > bytes.size()) Fail("used more bytes than were read");
    if (ended) {
      taken.push_back(current);
      current.clear();
      kept = bytes.substr(used);
    } else if (used != bytes.size()) {
      Fail("an unfinished take left bytes over");
    }
  }
  unfinished = current;
  return taken;
}

// The lines the bytes hold, read in one go: runs between line feeds with the
// carriage returns dropped, empty runs skipped; the last run has no line feed.
std::vector<std::string> ExpectedLines(std::string_view stream, std::string& unfinished) {
  std::vector<std::string> lines;
  std::string run;
  for (char c : stream) {
    if (c == '\r') continue;
    if (c != '\n') {
      run += c;
    } else if (!run.empty()) {
      lines.push_back(run);
      run.clear();
    }
  }
  unfinished = run;
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t readSize = static_cast<size_t>(data[0]) + 1;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string unfinished, expectedUnfinished;
  const std::vector<std::string> lines = TakeAll(stream, readSize, TakeLineBytes, unfinished);
  if (lines != ExpectedLines(stream, expectedUnfinished) || unfinished != expectedUnfinished) {
    Fail("lines differ from what the bytes say");
  }

  // Only the first prompt counts: the dial exchange reads one and then frames.
  std::string beforePrompt;
  const std::vector<std::string> prompts = TakeAll(stream, readSize, TakePromptBytes, beforePrompt);
  const size_t mark = stream.find("? ");
  if (mark == std::string_view::npos) {
    if (!prompts.empty() || beforePrompt != stream) Fail("a prompt without \"? \"");
  } else if (prompts.empty() || prompts[0] != stream.substr(0, mark + 1)) {
    Fail("the prompt is not the text before the first \"? \"");
  }

  const std::string sevenBit = SevenBitText(stream);
  if (sevenBit.size() != stream.size()) Fail("7-bit text length");
  for (size_t i = 0; i < sevenBit.size(); ++i) {
    if ((sevenBit[i] & 0x80) != 0 || (sevenBit[i] & 0x7F) != (stream[i] & 0x7F)) Fail("7-bit text");
  }
  if (HoldsAtOkReply(sevenBit) && !HoldsOkReply(sevenBit)) Fail("an AT command's OK that is no OK");
  return 0;
}
