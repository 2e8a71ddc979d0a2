#pragma once
// Cuts the byte stream of one lane connection into messages. A message is
// every byte up to the next ETX, which ends it and is not part of it.
//
//  - A NUL ends the message text (the lane's frame is a zero-terminated
//    text): the bytes after it up to the ETX are dropped.
//  - A message text is at most maxMessageLength characters. A longer one is
//    never handed on in pieces: its bytes are dropped up to its ETX, and that
//    ETX yields one over-long frame, which the session answers once with an
//    error. The over-long frame carries the message's envelope header (the
//    text before its first FS) when that lay within the kept characters, so
//    the answer can echo it; otherwise it carries "".
//  - Bytes after the last ETX wait for the next Feed. Each byte is looked at
//    once, so a message that arrives in many pieces costs no more than one
//    that arrives whole.
//
// Threads: one framer belongs to one session thread; it holds no lock.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class CReceiveFramer {
 public:
  static constexpr size_t kMaxMessageLength = 32767;

  struct CFrame {
    bool overLong = false;  // the message was longer than the maximum and was dropped
    std::string text;       // the message text, or for an over-long one its envelope header
  };

  explicit CReceiveFramer(size_t maxMessageLength = kMaxMessageLength);

  // Takes the next bytes of the stream and appends every frame they complete
  // to `frames`, in stream order.
  void Feed(std::string_view bytes, std::vector<CFrame>& frames);

  // True while bytes of an unfinished message are held or being dropped.
  bool HasPartialMessage() const { return !buffer_.empty() || dropping_ != Dropping::kNothing; }

 private:
  enum class Dropping { kNothing, kAfterNul, kOverLong };

  void EndMessage(std::vector<CFrame>& frames);

  const size_t maxMessageLength_;
  std::string buffer_;
  Dropping dropping_ = Dropping::kNothing;
  std::string overLongHeader_;
};
