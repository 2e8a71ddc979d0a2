#include "platform/Event.h"

#include <algorithm>
#include <chrono>

namespace platform {

// One waiter per WaitForEvents call. Set() bumps the generation under the
// waiter's own lock; the waiter never holds its lock while taking an event's.
struct CEvent::Waiter {
  std::mutex mutex;
  std::condition_variable wake;
  uint64_t generation = 0;  // guarded by mutex
};

CEvent::CEvent(bool manualReset, bool initiallySignalled)
    : manualReset_(manualReset), signalled_(initiallySignalled) {}

CEvent::~CEvent() = default;

void CEvent::Set() {
  // Waiters remove themselves under mutex_, so the pointers stay valid here.
  std::lock_guard<std::mutex> lock(mutex_);
  if (signalled_) return;
  signalled_ = true;
  for (Waiter* w : waiters_) {
    std::lock_guard<std::mutex> wl(w->mutex);
    ++w->generation;
    w->wake.notify_all();
  }
}

void CEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

bool CEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signalled_;
}

bool CEvent::Wait(uint32_t timeoutMs) {
  CEvent* self = this;
  return WaitForEvents({self}, timeoutMs) == 0;
}

bool CEvent::TryConsume() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!signalled_) return false;
  if (!manualReset_) signalled_ = false;
  return true;
}

void CEvent::AddWaiter(Waiter* waiter) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiters_.push_back(waiter);
}

void CEvent::RemoveWaiter(Waiter* waiter) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
}

int WaitForEvents(const std::vector<CEvent*>& events, uint32_t timeoutMs) {
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i]->TryConsume()) return static_cast<int>(i);
  }
  if (timeoutMs == 0) return kWaitTimeout;

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  CEvent::Waiter waiter;
  for (CEvent* e : events) e->AddWaiter(&waiter);

  int result = kWaitTimeout;
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> wl(waiter.mutex);
      seen = waiter.generation;
    }
    bool found = false;
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i]->TryConsume()) {
        result = static_cast<int>(i);
        found = true;
        break;
      }
    }
    if (found) break;
    std::unique_lock<std::mutex> wl(waiter.mutex);
    if (timeoutMs == kInfinite) {
      waiter.wake.wait(wl, [&] { return waiter.generation != seen; });
    } else if (!waiter.wake.wait_until(wl, deadline, [&] { return waiter.generation != seen; })) {
      break;
    }
  }
  for (CEvent* e : events) e->RemoveWaiter(&waiter);
  return result;
}

}  // namespace platform
