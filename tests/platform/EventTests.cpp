#include "platform/Event.h"
#include "platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

class CountingWorker : public platform::CWorkerThread {
 public:
  explicit CountingWorker(bool fail) : fail_(fail) {}
  ~CountingWorker() override { Stop(); }
  std::atomic<int> passes{0};

 protected:
  void Run() override {
    if (fail_) {
      ReportFailed();
      return;
    }
    ReportStarted();
    while (!StopEvent().Wait(1)) ++passes;
  }

 private:
  bool fail_;
};

}  // namespace

TEST(WorkerThreadTest, StartsRunsAndStops) {
  CountingWorker w(false);
  ASSERT_TRUE(w.Start());
  while (w.passes.load() < 3) std::this_thread::yield();
  EXPECT_TRUE(w.Stop(5000));
  EXPECT_FALSE(w.IsRunning());
}

TEST(WorkerThreadTest, StartReportsFailure) {
  CountingWorker w(true);
  EXPECT_FALSE(w.Start());
  EXPECT_FALSE(w.IsRunning());
}
