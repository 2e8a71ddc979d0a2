#include "dial/DialFrame.h"

#include "core/ProtocolConstants.h"

namespace {

// The byte the "D1C" change writes, and how far after the "D".
constexpr char kD1CFlag = '1';
constexpr size_t kD1CFlagOffset = 8;
constexpr std::string_view kD1CMarker = "D1C";

}  // namespace

char ComputeLrc(std::string_view bytes) {
  char lrc = 0;
  for (char c : bytes) lrc = static_cast<char>(lrc ^ c);
  return lrc;
}

std::string BuildDialFrame(std::string_view text) {
  std::string frame;
  frame.reserve(text.size() + 3);
  frame += ControlChar::kSTX;
  frame += text;
  frame += ControlChar::kETX;
  frame += ComputeLrc(std::string_view(frame).substr(1));
  return frame;
}

std::string BuildRequestFrame(std::string_view processorRequest) {
  std::string body(processorRequest);
  const size_t firstFs = body.find(ControlChar::kFS);
  const size_t secondFs = firstFs == std::string::npos ? std::string::npos : body.find(ControlChar::kFS, firstFs + 1);
  if (secondFs != std::string::npos && body.compare(secondFs + 1, kD1CMarker.size(), kD1CMarker) == 0) {
    const size_t flag = secondFs + 1 + kD1CFlagOffset;
    if (flag < body.size()) body[flag] = kD1CFlag;
  }
  return BuildDialFrame(body);
}

bool LrcMatches(std::string_view frame, char lrc) {
  if (frame.empty()) return false;
  return ComputeLrc(frame.substr(1)) == lrc;
}

CDialFrameReader::Step CDialFrameReader::Feed(char byte) {
  switch (state_) {
    case State::kWaiting:
      if (byte != ControlChar::kSTX) return Step::kOutside;
      frame_.assign(1, byte);
      state_ = State::kCollecting;
      return Step::kCollecting;
    case State::kCollecting:
      frame_ += byte;
      if (byte == ControlChar::kETX) state_ = State::kExpectingLrc;
      return Step::kCollecting;
    case State::kExpectingLrc:
      state_ = State::kWaiting;
      return LrcMatches(frame_, byte) ? Step::kFrame : Step::kBadLrc;
  }
  return Step::kOutside;
}

void CDialFrameReader::Reset() {
  state_ = State::kWaiting;
  frame_.clear();
}
