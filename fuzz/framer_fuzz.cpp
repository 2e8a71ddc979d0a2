// libFuzzer target over CReceiveFramer, which cuts a lane's byte stream into
// messages.
//
// The first two input bytes choose where the rest is cut into pieces (every
// n-th byte, n from 1 to 256) and a small maximum message length, so that the
// over-long road is reached often. Each stream is framed three ways: whole, in
// those pieces, and byte by byte; all three must give the same frames. Every
// frame must hold no ETX and no NUL, a message must fit the maximum, and an
// over-long frame must carry only a header without an FS.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "lanes/ReceiveFramer.h"

namespace {

using Frames = std::vector<CReceiveFramer::CFrame>;

using fuzzsupport::Fail;

Frames FrameInPieces(std::string_view stream, size_t maxLength, size_t pieceLength) {
  CReceiveFramer framer(maxLength);
  Frames frames;
  for (size_t at = 0; at < stream.size(); at += pieceLength) framer.Feed(stream.substr(at, pieceLength), frames);
  return frames;
}

bool Same(const Frames& a, const Frames& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].overLong != b[i].overLong || a[i].text != b[i].text) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t pieceLength = static_cast<size_t>(data[0]) + 1;
  const size_t maxLength = data[1] < 128 ? static_cast<size_t>(data[1]) + 1 : CReceiveFramer::kMaxMessageLength;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

  const Frames whole = FrameInPieces(stream, maxLength, stream.size() + 1);
  if (!Same(whole, FrameInPieces(stream, maxLength, pieceLength))) Fail("pieces frame differently");
  if (!Same(whole, FrameInPieces(stream, maxLength, 1))) Fail("single bytes frame differently");

  size_t etxCount = 0;
  for (char c : stream) etxCount += c == '\x03';
  if (whole.size() != etxCount) Fail("one frame per ETX");
  for (const auto& frame : whole) {
    if (frame.text.find('\x03') != std::string::npos) Fail("ETX in a frame");
    if (frame.text.find('\0') != std::string::npos) Fail("NUL in a frame");
    if (frame.text.size() > maxLength) Fail("message over the maximum");
    if (frame.overLong && frame.text.find('\x1C') != std::string::npos) Fail("FS in an over-long header");
  }
  return 0;
}
