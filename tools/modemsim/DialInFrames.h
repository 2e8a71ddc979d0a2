#pragma once
// The dial-in's side of the frames on a call, kept apart from the host's own
// framing so that a fault in one shows against the other: STX, a text, ETX,
// then one LRC byte, the exclusive-or of every byte after the STX up to and
// including the ETX. The dial-in answers a frame ACK when its LRC matches and
// NAK when it does not; ENQ says it is ready for a frame.
//
// Threads: the functions are pure; a CDialInFrameReader belongs to one thread.

#include <string>
#include <string_view>

// The LRC of a frame whose bytes after the STX, ETX included, are `afterStx`.
char DialInLrc(std::string_view afterStx);

// STX, `text`, ETX, LRC.
std::string DialInFrame(std::string_view text);

// Finds the frames in the bytes of a call, taken one at a time. Outside a
// frame every byte but STX is handed back (ENQ, ACK, NAK, noise); after an
// STX the bytes up to the ETX are the text, whatever they are, and the byte
// after the ETX is the LRC.
class CDialInFrameReader {
 public:
  enum class Got {
    kInFrame,  // the byte belongs to the frame being read
    kByte,     // a byte outside any frame, for the caller to look at
    kText,     // a frame ended with a matching LRC: Text() holds its text
    kBadLrc,   // a frame ended with an LRC that does not match
  };

  Got Take(char byte);
  // The text of the last frame, between its STX and ETX; valid after kText
  // or kBadLrc until the next Take.
  const std::string& Text() const { return text_; }
  // Forgets a frame half read.
  void Clear();

 private:
  enum class Where { kBetweenFrames, kInText, kAtLrc };
  Where where_ = Where::kBetweenFrames;
  std::string text_;
  char lrc_ = 0;  // of the bytes after the STX so far
};
