#include "platform/Worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using platform::CEvent;
using platform::CWorker;
using platform::CWorkerContext;

enum class StartMode { kReport, kFail, kEndSilently, kNeverReport };

// The body of a test worker: reports as `mode` says, then counts passes of a
// 1 ms wait on the stop event until it is set.
void CountingBody(StartMode mode, std::atomic<int>& passes, CWorkerContext& context) {
  switch (mode) {
    case StartMode::kFail:
      context.ReportFailed();
      return;
    case StartMode::kEndSilently:
      return;
    case StartMode::kNeverReport:
      context.StopEvent().Wait();
      return;
    case StartMode::kReport:
      break;
  }
  context.ReportStarted();
  while (!context.StopEvent().Wait(1)) ++passes;
}

TEST(WorkerTest, StartsRunsStopsAndStartsAgain) {
  std::atomic<int> passes{0};
  CWorker worker("test worker", [&](CWorkerContext& c) { CountingBody(StartMode::kReport, passes, c); });
  ASSERT_TRUE(worker.Start());
  EXPECT_TRUE(worker.StartedEvent().IsSet());
  EXPECT_FALSE(worker.Start());  // already running
  while (passes.load() < 3) std::this_thread::yield();
  EXPECT_TRUE(worker.Stop(5000));
  EXPECT_FALSE(worker.IsRunning());

  passes = 0;
  ASSERT_TRUE(worker.Start());
  EXPECT_FALSE(worker.StopEvent().IsSet());  // reset by the new start
  while (passes.load() < 1) std::this_thread::yield();
  EXPECT_TRUE(worker.Stop(5000));
}

TEST(WorkerTest, StartReportsFailureWithoutWaitingOutItsTimeout) {
  // A body that reports failure, or ends without reporting anything, fails
  // the start at once; one that never reports fails it at the time-out. Each
  // leaves the thread joined.
  const struct {
    StartMode mode;
    uint32_t timeoutMs;
  } cases[] = {{StartMode::kFail, 60000}, {StartMode::kEndSilently, 60000}, {StartMode::kNeverReport, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    std::atomic<int> passes{0};
    CWorker worker("test worker", [&](CWorkerContext& context) { CountingBody(c.mode, passes, context); });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(worker.Start(c.timeoutMs));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_FALSE(worker.IsRunning());
  }
}

TEST(WorkerTest, StopThatTimesOutLeavesTheThreadToALaterStop) {
  CEvent release(true, false);
  std::atomic<bool> ended{false};
  CWorker worker("test worker", [&](CWorkerContext& c) {
    c.ReportStarted();
    release.Wait();  // busy with something that ignores the stop event
    ended = true;
  });
  ASSERT_TRUE(worker.Start());
  EXPECT_FALSE(worker.Stop(10));
  EXPECT_TRUE(worker.IsRunning());
  EXPECT_FALSE(ended.load());
  release.Set();
  EXPECT_TRUE(worker.Stop());
  EXPECT_TRUE(ended.load());
  EXPECT_FALSE(worker.IsRunning());
}

TEST(WorkerTest, DestroyingARunningWorkerStopsAndJoinsIt) {
  std::atomic<bool> sawStop{false};
  {
    CWorker worker("test worker", [&](CWorkerContext& c) {
      c.ReportStarted();
      c.StopEvent().Wait();
      sawStop = c.StopRequested();
    });
    ASSERT_TRUE(worker.Start());
  }
  EXPECT_TRUE(sawStop.load());
}

}  // namespace
