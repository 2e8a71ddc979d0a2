#include "platform/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/Event.h"

namespace {

using platform::CEvent;
using platform::CThread;
using platform::CThreadPool;

constexpr uint32_t kNeverIdleOut = 3600 * 1000;  // only Close ends an idle thread

// A pool whose starter counts the threads it makes, and can refuse them.
class ThreadPoolTest : public ::testing::Test {
 protected:
  CThreadPool::Starter Starter() {
    return [this](CThread& thread, std::function<void()> body) {
      if (refuse_) return false;
      ++made_;
      return thread.Start("pooled", std::move(body), 0);
    };
  }

  std::atomic<bool> refuse_{false};
  std::atomic<int> made_{0};
};

// A job that records its thread and sets `done`.
CThreadPool::Job Recording(std::thread::id& ranOn, CEvent& done) {
  return [&ranOn, &done] {
    ranOn = std::this_thread::get_id();
    done.Set();
  };
}

TEST_F(ThreadPoolTest, AThreadThatFinishedItsJobTakesTheNextOneWhileBusyOnesGetNewThreads) {
  constexpr int kJobs = 20;
  CThreadPool pool(Starter(), kNeverIdleOut);
  // One job at a time: a thread that has finished is there for the next
  // (a new one is made only when the last has not gone idle yet).
  for (int i = 0; i < kJobs; ++i) {
    CEvent done{false, false};
    std::thread::id ranOn;
    ASSERT_TRUE(pool.Run(Recording(ranOn, done)));
    ASSERT_TRUE(done.Wait(10000));
  }
  EXPECT_LE(made_.load(), kJobs / 2) << "threads that finished their jobs were not used again";

  // A job never waits for a busy thread: the next one gets a thread of its
  // own while the first holds its thread.
  CEvent gate{true, false};
  CEvent holding{true, false};
  std::thread::id held;
  ASSERT_TRUE(pool.Run([&] {
    held = std::this_thread::get_id();
    holding.Set();
    gate.Wait();
  }));
  ASSERT_TRUE(holding.Wait(10000));
  CEvent secondDone{false, false};
  std::thread::id second;
  ASSERT_TRUE(pool.Run(Recording(second, secondDone)));
  ASSERT_TRUE(secondDone.Wait(10000)) << "a job waited behind a busy one";
  gate.Set();
  EXPECT_NE(second, held);

  EXPECT_EQ(pool.ThreadCount(), static_cast<size_t>(made_.load()));
  pool.Close();
  pool.JoinEnded(true);
  EXPECT_EQ(pool.ThreadCount(), 0u);
}

// An owner that runs a job only while Busy() is below its bound, and waits
// for the ready hook otherwise, never holds more threads than the bound,
// however the jobs come and go.
TEST_F(ThreadPoolTest, BusyCountsJobsUntilTheirThreadIsIdleAndTheReadyHookSaysSo) {
  constexpr size_t kBound = 3;
  constexpr int kJobs = 200;
  CEvent ready{false, false};
  CThreadPool pool(Starter(), kNeverIdleOut, [&ready] { ready.Set(); });
  EXPECT_EQ(pool.Busy(), 0u);
  std::atomic<int> ran{0};
  for (int i = 0; i < kJobs; ++i) {
    while (pool.Busy() >= kBound) ASSERT_TRUE(ready.Wait(10000));
    ASSERT_TRUE(pool.Run([&ran] { ++ran; }));
    EXPECT_LE(pool.ThreadCount(), kBound);
  }
  while (pool.Busy() > 0) ASSERT_TRUE(ready.Wait(10000));
  EXPECT_EQ(ran.load(), kJobs);
  EXPECT_LE(made_.load(), static_cast<int>(kBound));

  // A refused thread is not counted busy.
  refuse_ = true;
  CThreadPool refusing(Starter(), kNeverIdleOut);
  EXPECT_FALSE(refusing.Run([] {}));
  EXPECT_EQ(refusing.Busy(), 0u);
}

TEST_F(ThreadPoolTest, ManyJobsEachRunOnceOnAFewThreads) {
  constexpr int kJobs = 300;
  std::atomic<int> ran{0};
  std::mutex lock;
  std::set<std::thread::id> threads;
  {
    CThreadPool pool(Starter(), kNeverIdleOut);
    for (int i = 0; i < kJobs; ++i) {
      ASSERT_TRUE(pool.Run([&] {
        {
          std::lock_guard<std::mutex> hold(lock);
          threads.insert(std::this_thread::get_id());
        }
        ++ran;
      }));
      pool.JoinEnded(false);
    }
  }  // the destructor joins them all after their jobs
  EXPECT_EQ(ran.load(), kJobs);
  EXPECT_EQ(static_cast<int>(threads.size()), made_.load());
  EXPECT_LT(made_.load(), kJobs);
}

TEST_F(ThreadPoolTest, IdleThreadsEndAfterTheirIdleTimeOrAtOnceWhenClosed) {
  {
    CThreadPool pool(Starter(), 10);
    CEvent done{false, false};
    std::thread::id ranOn;
    ASSERT_TRUE(pool.Run(Recording(ranOn, done)));
    ASSERT_TRUE(done.Wait(10000));
    pool.JoinEnded(true);  // returns once the idle thread has ended on its own
    EXPECT_EQ(pool.ThreadCount(), 0u);
    ASSERT_TRUE(pool.Run(Recording(ranOn, done)));
    ASSERT_TRUE(done.Wait(10000));
    EXPECT_EQ(made_.load(), 2) << "an ended thread is not used again";
  }

  made_ = 0;
  CThreadPool pool(Starter(), kNeverIdleOut);
  CEvent done{false, false};
  std::thread::id ranOn;
  ASSERT_TRUE(pool.Run(Recording(ranOn, done)));
  ASSERT_TRUE(done.Wait(10000));
  pool.Close();
  pool.JoinEnded(true);  // would wait for the idle time if Close left it idle
  EXPECT_EQ(pool.ThreadCount(), 0u);

  // Closed: refused, and the job is destroyed without running.
  auto owned = std::make_shared<int>(0);
  std::weak_ptr<int> watch = owned;
  EXPECT_FALSE(pool.Run([owned = std::move(owned), &done] { done.Set(); }));
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(done.IsSet());
  pool.Open();
  ASSERT_TRUE(pool.Run(Recording(ranOn, done)));
  EXPECT_TRUE(done.Wait(10000));
}

TEST_F(ThreadPoolTest, ABusyThreadFinishesItsJobAfterCloseAndARefusedThreadRunsNothing) {
  CThreadPool pool(Starter(), kNeverIdleOut);
  CEvent gate{true, false};
  std::atomic<bool> finished{false};
  ASSERT_TRUE(pool.Run([&] {
    gate.Wait();
    finished = true;
  }));
  CEvent idleDone{false, false};
  std::thread::id idleOn;
  ASSERT_TRUE(pool.Run(Recording(idleOn, idleDone)));
  ASSERT_TRUE(idleDone.Wait(10000));
  pool.Close();
  pool.JoinIdle();  // returns without waiting for the busy one
  EXPECT_GE(pool.ThreadCount(), 1u) << "a busy thread is not joined before it ends";
  pool.JoinEnded(false);
  EXPECT_GE(pool.ThreadCount(), 1u);
  gate.Set();
  pool.JoinEnded(true);
  EXPECT_TRUE(finished);
  EXPECT_EQ(pool.ThreadCount(), 0u);

  pool.Open();
  refuse_ = true;
  std::atomic<bool> ran{false};
  EXPECT_FALSE(pool.Run([&] { ran = true; }));
  EXPECT_EQ(pool.ThreadCount(), 0u);
  refuse_ = false;
  CEvent done{false, false};
  std::thread::id ranOn;
  ASSERT_TRUE(pool.Run(Recording(ranOn, done)));
  ASSERT_TRUE(done.Wait(10000));
  EXPECT_FALSE(ran);
}

}  // namespace
