#pragma once
// A bound on a test's wait for its subject: unless the watchdog is destroyed
// within timeoutMs, it runs `onExpiry` (on a thread of its own), which ends
// what holds the subject (stops a simulator, signals a child), so a subject
// that does not end by itself makes the test fail instead of hang.
// Test-only, header-only.
//
//   testsupport::CWatchdog watchdog(kWaitMs, [&] { simulator.Stop(); });
//   EXPECT_FALSE(connection->ConnectWithFailover(true));
//   EXPECT_FALSE(watchdog.Fired());
//
// Threads: `onExpiry` runs on the watchdog's thread while the owner waits in
// its subject; it must be safe to call from there.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>

#include "platform/Event.h"

namespace testsupport {

class CWatchdog {
 public:
  CWatchdog(uint32_t timeoutMs, std::function<void()> onExpiry)
      : thread_([this, timeoutMs, onExpiry = std::move(onExpiry)] {
          if (disarmed_.Wait(timeoutMs)) return;
          fired_ = true;
          onExpiry();
        }) {}
  ~CWatchdog() {
    disarmed_.Set();
    thread_.join();
  }
  CWatchdog(const CWatchdog&) = delete;
  CWatchdog& operator=(const CWatchdog&) = delete;

  // Whether the time ran out (and onExpiry ran or runs).
  bool Fired() const { return fired_; }

 private:
  platform::CEvent disarmed_{true, false};
  std::atomic<bool> fired_{false};
  std::thread thread_;  // last: it uses the members above
};

}  // namespace testsupport
