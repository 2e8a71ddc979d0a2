#pragma once
// CEndSignalWatch: how a program with an event loop of its own (the windowed
// host) learns that it is asked to end: SIGTERM (kill, a system shutdown),
// SIGINT (Ctrl-C) or SIGHUP (the end of the session it runs in), taken as
// platform/ProcessSignals.h takes them, on a thread of the watch's own, and
// handed on through an event the loop watches beside its other descriptors.
// No code of the program runs in a signal handler.
//
//   int main() {
//     platform::CEndSignalWatch ending;  // before any other thread is made
//     ...                                // the loop watches ending.Notice().Fd()
//   }                                    // and, once it is readable, stops in order
//
// The first end signal sets Notice() (a manual-reset event) and Signal()
// names it; the program stops in order, in its own time. A further end signal
// comes from someone who will not wait for that (a second Ctrl-C, a shutdown
// that has run out of patience): the process ends at once, as that signal's
// default action ends it, whatever its threads are doing.
//
// Threads: construct on the main thread before any other thread is made (the
// construction blocks the end signals there, and every thread made later
// inherits that); Notice and Signal from any thread. The destructor stops the
// watch's thread and joins it; an end signal that comes after that is kept
// pending and changes nothing. Should no thread be made for the watch, the
// end signals get their default action back and end the process at once.

#include <atomic>

#include "platform/Event.h"
#include "platform/Thread.h"

namespace platform {

class CEndSignalWatch {
 public:
  CEndSignalWatch();
  ~CEndSignalWatch();
  CEndSignalWatch(const CEndSignalWatch&) = delete;
  CEndSignalWatch& operator=(const CEndSignalWatch&) = delete;

  // Signalled once the first end signal has come; never reset.
  CEvent& Notice() { return notice_; }
  // The first end signal's number; 0 before one came.
  int Signal() const { return signal_.load(); }

 private:
  void Watch();

  CEvent notice_{true, false};
  CEvent stop_{true, false};
  std::atomic<int> signal_{0};
  CThread thread_;
};

}  // namespace platform
