#include "platform/Event.h"
#include "platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

using platform::CEvent;
using platform::WaitForEvents;

TEST(EventTest, AutoResetReleasesOneWaitOnly) {
  CEvent e(false, true);
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
}

TEST(EventTest, ManualResetStaysSetUntilReset) {
  CEvent e(true, false);
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  e.Reset();
  EXPECT_FALSE(e.Wait(10));
}

TEST(EventTest, WaitForEventsReportsFirstSignalledIndexOrTimeout) {
  CEvent a(false, false), b(true, false);
  EXPECT_EQ(WaitForEvents({&a, &b}, 5), platform::kWaitTimeout);
  b.Set();
  EXPECT_EQ(WaitForEvents({&a, &b}, 5), 1);
  a.Set();
  EXPECT_EQ(WaitForEvents({&a, &b}, 5), 0);
  EXPECT_EQ(WaitForEvents({&a, &b}, 5), 1);  // a was consumed, b is manual
}

TEST(EventTest, SetFromAnotherThreadWakesAWaiter) {
  CEvent a(false, false), b(false, false);
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b.Set();
  });
  EXPECT_EQ(WaitForEvents({&a, &b}, platform::kInfinite), 1);
  t.join();
}

TEST(EventTest, AutoResetEventReleasesEachSetToExactlyOneOfManyWaiters) {
  CEvent e(false, false);
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (e.Wait(2000)) ++released;
    });
  }
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    e.Set();
    while (released.load() < i + 1 && e.IsSet()) std::this_thread::yield();
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(released.load(), 4);
}

namespace {

enum class StartMode { kReport, kFail, kEndSilently, kNeverReport };

class CountingWorker : public platform::CWorkerThread {
 public:
  explicit CountingWorker(StartMode mode) : mode_(mode) {}
  ~CountingWorker() override { Stop(); }
  std::atomic<int> passes{0};

 protected:
  void Run() override {
    switch (mode_) {
      case StartMode::kFail:
        ReportFailed();
        return;
      case StartMode::kEndSilently:
        return;
      case StartMode::kNeverReport:
        StopEvent().Wait();
        return;
      case StartMode::kReport:
        break;
    }
    ReportStarted();
    while (!StopEvent().Wait(1)) ++passes;
  }

 private:
  StartMode mode_;
};

}  // namespace

TEST(WorkerThreadTest, StartsRunsAndStops) {
  CountingWorker w(StartMode::kReport);
  ASSERT_TRUE(w.Start());
  while (w.passes.load() < 3) std::this_thread::yield();
  EXPECT_TRUE(w.Stop(5000));
  EXPECT_FALSE(w.IsRunning());
}

TEST(WorkerThreadTest, StartReportsFailureWithoutWaitingOutItsTimeout) {
  // A thread that reports failure, or ends without reporting anything, fails
  // the start at once; one that never reports fails it at the time-out. Each
  // leaves the thread joined.
  const struct {
    StartMode mode;
    uint32_t timeoutMs;
  } cases[] = {{StartMode::kFail, 60000}, {StartMode::kEndSilently, 60000}, {StartMode::kNeverReport, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    CountingWorker w(c.mode);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(w.Start(c.timeoutMs));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_FALSE(w.IsRunning());
  }
}

TEST(WorkerThreadTest, RestartsAfterAStop) {
  CountingWorker w(StartMode::kReport);
  ASSERT_TRUE(w.Start());
  EXPECT_FALSE(w.Start());  // already running
  ASSERT_TRUE(w.Stop());
  w.passes = 0;
  ASSERT_TRUE(w.Start());
  while (w.passes.load() < 1) std::this_thread::yield();
  EXPECT_TRUE(w.Stop(5000));
}
