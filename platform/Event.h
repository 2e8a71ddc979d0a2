#pragma once
// Kernel-style events built on the standard library.
//
// CEvent is a manual-reset or auto-reset event. WaitForEvents waits until any
// of several events is signalled or a time-out passes, and reports which one;
// an auto-reset event is reset by the wait that it releases.
//
// Threads: every method is thread-safe. An event must outlive every wait on it.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;   // wait without a time limit
constexpr int kWaitTimeout = -1;              // WaitForEvents: nothing was signalled in time

class CEvent {
 public:
  CEvent(bool manualReset, bool initiallySignalled);
  ~CEvent();
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;

  // Waits up to timeoutMs (kInfinite: no limit). True when the event was signalled.
  bool Wait(uint32_t timeoutMs = kInfinite);

 private:
  friend int WaitForEvents(const std::vector<CEvent*>& events, uint32_t timeoutMs);
  struct Waiter;

  bool TryConsume();
  void AddWaiter(Waiter* waiter);
  void RemoveWaiter(Waiter* waiter);

  const bool manualReset_;
  mutable std::mutex mutex_;
  bool signalled_;                  // guarded by mutex_
  std::vector<Waiter*> waiters_;    // guarded by mutex_
};

// Waits until one of the events is signalled; returns the index of the first
// signalled event in the list, or kWaitTimeout after timeoutMs milliseconds.
int WaitForEvents(const std::vector<CEvent*>& events, uint32_t timeoutMs);

}  // namespace platform
