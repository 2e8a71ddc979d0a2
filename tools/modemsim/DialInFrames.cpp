#include "modemsim/DialInFrames.h"

#include "core/ProtocolConstants.h"

char DialInLrc(std::string_view afterStx) {
  unsigned char lrc = 0;
  for (const char c : afterStx) lrc ^= static_cast<unsigned char>(c);
  return static_cast<char>(lrc);
}

std::string DialInFrame(std::string_view text) {
  std::string afterStx(text);
  afterStx += ControlChar::kETX;
  return ControlChar::kSTX + afterStx + DialInLrc(afterStx);
}

CDialInFrameReader::Got CDialInFrameReader::Take(char byte) {
  switch (where_) {
    case Where::kBetweenFrames:
      if (byte != ControlChar::kSTX) return Got::kByte;
      text_.clear();
      lrc_ = 0;
      where_ = Where::kInText;
      return Got::kInFrame;
    case Where::kInText:
      lrc_ = static_cast<char>(lrc_ ^ byte);
      if (byte == ControlChar::kETX) {
        where_ = Where::kAtLrc;
      } else {
        text_ += byte;
      }
      return Got::kInFrame;
    case Where::kAtLrc:
      where_ = Where::kBetweenFrames;
      return byte == lrc_ ? Got::kText : Got::kBadLrc;
  }
  return Got::kByte;
}

void CDialInFrameReader::Clear() {
  where_ = Where::kBetweenFrames;
  text_.clear();
  lrc_ = 0;
}
