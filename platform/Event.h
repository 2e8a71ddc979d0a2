#pragma once
// Events a thread can wait on together with a socket, and the waits over them.
//
// CEvent is a manual-reset or auto-reset event backed by an eventfd: it polls
// readable exactly while it is signalled, so one poll can watch a socket and a
// stop event at once (WaitReadable), and the windowed shell can watch Fd()
// from its own loop. An auto-reset event is reset by the wait it releases:
// each Set releases exactly one wait, however many threads wait on it.
//
// WaitForEvents waits until any of several events is signalled or a time-out
// passes, and reports which one. Deadlines run on steady_clock; no call
// allocates.
//
// Threads: every function and method is thread-safe. An event must outlive
// every wait on it and every poll of its Fd().

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;   // wait without a time limit
constexpr int kWaitTimeout = -1;              // WaitForEvents: nothing was signalled in time
constexpr int kWaitFailed = -2;               // WaitForEvents: the wait itself failed
constexpr size_t kMaxWaitEvents = 64;         // most events one WaitForEvents watches

class CEvent {
 public:
  // When no eventfd can be made (the process is out of descriptors) the event
  // is not valid: Set and Reset do nothing, it never reads as set, and every
  // wait that includes it fails at once.
  CEvent(bool manualReset, bool initiallySignalled);
  ~CEvent();
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  bool IsValid() const { return fd_ >= 0; }
  bool IsManualReset() const { return manualReset_; }

  void Set();
  void Reset();
  // Set and at once Reset: the event is left not signalled. A thread blocked
  // on it in that instant may or may not be released.
  void Pulse();
  // Whether the event is signalled; never resets it.
  bool IsSet() const;

  // Waits up to timeoutMs (kInfinite: no limit). True when the event was
  // signalled (an auto-reset event is then reset).
  bool Wait(uint32_t timeoutMs = kInfinite);

  // Without waiting: true when the event was signalled; an auto-reset event
  // is then reset, so of several threads only one gets true per Set. For a
  // caller that polls Fd() itself and finds it readable.
  bool TryConsume();

  // The descriptor that polls readable while the event is signalled. Owned by
  // the event; never read or write it directly.
  int Fd() const { return fd_; }

 private:
  const bool manualReset_;
  const int fd_;
};

// Waits until one of the events is signalled. Returns the index of the first
// signalled event in list order (an auto-reset one is reset by this wait),
// kWaitTimeout after timeoutMs milliseconds (0: only looks), or kWaitFailed
// when the list is empty, longer than kMaxWaitEvents, holds an event that is
// not valid, or the system refuses the wait.
int WaitForEvents(std::span<CEvent* const> events, uint32_t timeoutMs);
inline int WaitForEvents(std::initializer_list<CEvent*> events, uint32_t timeoutMs) {
  return WaitForEvents(std::span<CEvent* const>(events.begin(), events.size()), timeoutMs);
}

// What a wait on a descriptor ended with.
enum class FdWait {
  kReady,    // readable (WaitReadable) or writable (WaitWritable); also when
             // the peer hung up or the descriptor has an error pending, which
             // the next read, send or SO_ERROR reports
  kTimeout,  // the time-out passed first
  kStopped,  // the stop event was signalled (and, if auto-reset, reset by this wait)
  kError,    // the descriptor is not open, the stop event is not valid, or
             // the system refused the wait
};

// Waits up to timeoutMs (kInfinite: no limit) until `fd` can be read, or until
// `stopEvent` (may be null) is signalled. When both hold at once, the stop
// event wins. An interrupted wait goes on with the time that is left.
FdWait WaitReadable(int fd, uint32_t timeoutMs, CEvent* stopEvent);
// The same for writing (a non-blocking connect ends with `fd` writable).
FdWait WaitWritable(int fd, uint32_t timeoutMs, CEvent* stopEvent);

}  // namespace platform
