#pragma once
// A clock that says what the test last set, from any thread, however often
// it is read. Test-only, header-only.

#include <atomic>
#include <chrono>

#include "platform/Clock.h"

namespace testsupport {

class CSettableClock : public platform::IClock {
 public:
  explicit CSettableClock(platform::TimePoint now = std::chrono::system_clock::now()) : now_(now) {}
  platform::TimePoint Now() const override { return now_.load(); }
  void Set(platform::TimePoint now) { now_ = now; }
  void Advance(std::chrono::milliseconds by) { now_ = now_.load() + by; }

 private:
  std::atomic<platform::TimePoint> now_;
};

}  // namespace testsupport
