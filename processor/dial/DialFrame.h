#pragma once
// The frames of the dial-up exchange with the processor's dial-in: STX, a
// text, ETX, and an LRC byte, the exclusive-or of every byte after the STX up
// to and including the ETX. The host sends its processor request in one; the
// processor answers ACK or NAK and sends its reply in another.
//
// Threads: the functions are pure; a CDialFrameReader belongs to one thread.

#include "processor/InternalHeader.h"

#include <string>
#include <string_view>

// The exclusive-or of every byte of `bytes` (0 for none).
char ComputeLrc(std::string_view bytes);

// STX, `text`, ETX, LRC.
std::string BuildDialFrame(std::string_view text);

// The frame of a processor request. When the three characters after the
// request's second FS are "D1C", the character 8 places after that "D" goes
// out as '1' (a position that is not inside the request is left alone). The
// request text itself is not changed.
std::string BuildRequestFrame(std::string_view processorRequest);

// `frame` is a collected frame from its STX through its ETX: true when `lrc`
// is the exclusive-or of its bytes after the STX.
bool LrcMatches(std::string_view frame, char lrc);

// Takes the bytes of the line one at a time and finds the frames in them.
// Outside a frame every byte but STX is handed back to the caller (ENQ, ACK,
// NAK and line noise); inside one, bytes are collected through the ETX, and
// the byte after it is checked as the LRC.
class CDialFrameReader {
 public:
  enum class Step {
    kOutside,     // a byte outside any frame: the caller looks at it
    kCollecting,  // the byte went into the frame being collected
    kFrame,       // a frame ended with a matching LRC: Frame() holds it
    kBadLrc,      // a frame ended with an LRC that does not match
  };

  Step Feed(char byte);
  // The last frame collected, from its STX through its ETX (without the
  // LRC); valid after kFrame or kBadLrc until the next Feed.
  const std::string& Frame() const { return frame_; }
  // Drops any frame half collected.
  void Reset();

 private:
  enum class State { kWaiting, kCollecting, kExpectingLrc };
  State state_ = State::kWaiting;
  std::string frame_;
};
