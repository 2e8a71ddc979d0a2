// libFuzzer target over the frames of the dial-up exchange: CDialFrameReader
// finding STX .. ETX + LRC frames in the bytes of the line, and
// BuildRequestFrame / BuildDialFrame making them.
//
// The input is what the line delivers. Checked: every byte is accounted for
// (outside a frame, inside one, or its LRC); no byte handed back as outside
// is an STX; every frame runs from an STX to its first ETX and is reported
// whole exactly when the byte after it is its LRC; a reader that is reset
// starts afresh. And the input taken as a processor request: its frame (when
// it holds no ETX of its own) is read back whole, with the text unchanged but
// for the route flag after "D1C".

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/ProtocolConstants.h"
#include "fuzz/FuzzSupport.h"
#include "dial/DialFrame.h"

namespace {

using fuzzsupport::Fail;
using Step = CDialFrameReader::Step;

void CheckStream(std::string_view line) {
  CDialFrameReader reader;
  size_t outside = 0, collecting = 0, ended = 0, framed = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char byte = line[i];
    const Step step = reader.Feed(byte);
    switch (step) {
      case Step::kOutside:
        if (byte == ControlChar::kSTX) Fail("STX handed back as outside");
        ++outside;
        break;
      case Step::kCollecting:
        ++collecting;
        break;
      case Step::kFrame:
      case Step::kBadLrc: {
        ++ended;
        const std::string& frame = reader.Frame();
        if (frame.size() < 2 || frame.front() != ControlChar::kSTX || frame.back() != ControlChar::kETX) {
          Fail("frame bounds");
        }
        if (frame.find(ControlChar::kETX) != frame.size() - 1) Fail("frame runs past its first ETX");
        if (frame.size() > i || line.substr(i - frame.size(), frame.size()) != frame) Fail("frame is not the bytes read");
        if ((step == Step::kFrame) != LrcMatches(frame, byte)) Fail("LRC judged wrongly");
        framed += frame.size();
        break;
      }
    }
  }
  // The bytes of an unfinished frame are the only ones not yet counted.
  if (collecting < framed || outside + collecting + ended != line.size()) Fail("bytes not accounted for");
  reader.Reset();
  if (reader.Feed('A') != Step::kOutside) Fail("reset did not start afresh");
}

void CheckRequestFrame(std::string_view request) {
  if (request.find(ControlChar::kETX) != std::string_view::npos) return;
  const std::string frame = BuildRequestFrame(request);
  CDialFrameReader reader;
  Step last = Step::kOutside;
  for (char byte : frame) last = reader.Feed(byte);
  if (last != Step::kFrame) Fail("a request frame was not read back whole");
  const std::string& text = reader.Frame();
  if (text.size() != request.size() + 2) Fail("request frame length");
  size_t changed = 0, at = 0;
  for (size_t i = 0; i < request.size(); ++i) {
    if (text[i + 1] != request[i]) {
      ++changed;
      at = i;
    }
  }
  if (changed > 1 || (changed == 1 && text[at + 1] != '1')) Fail("request text changed beyond its route flag");
  if (changed == 1) {
    const size_t firstFs = request.find(ControlChar::kFS);
    const size_t secondFs = request.find(ControlChar::kFS, firstFs + 1);
    if (secondFs == std::string_view::npos || at != secondFs + 9 || request.substr(secondFs + 1, 3) != "D1C") {
      Fail("route flag written elsewhere");
    }
  }
  if (BuildDialFrame(request).substr(1, request.size() + 1) != std::string(request) + ControlChar::kETX) {
    Fail("dial frame text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  CheckStream(line);
  CheckRequestFrame(line);
  return 0;
}
