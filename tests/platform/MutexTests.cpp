#include "platform/Mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A value handed from one thread to another under the pattern Mutex.h shows.
class CMailbox {
 public:
  void Put(int value) EXCLUDES(mutex_) {
    {
      platform::CLock lock(mutex_);
      value_ = value;
      full_ = true;
    }
    changed_.NotifyAll();
  }

  // False when nothing came before the deadline.
  bool Take(Clock::time_point deadline, int* value) EXCLUDES(mutex_) {
    platform::CLock lock(mutex_);
    while (!full_) {
      if (!changed_.WaitUntil(mutex_, deadline) && !full_) return false;
    }
    full_ = false;
    *value = value_;
    return true;
  }

 private:
  platform::CMutex mutex_;
  platform::CCondition changed_;
  int value_ GUARDED_BY(mutex_) = 0;
  bool full_ GUARDED_BY(mutex_) = false;
};

TEST(MutexTest, ConditionHandsAValueAcrossThreadsAndTimesOutWhenNoneComes) {
  CMailbox box;
  int got = 0;
  EXPECT_FALSE(box.Take(Clock::now() + std::chrono::milliseconds(10), &got));

  std::thread producer([&box] { box.Put(42); });
  EXPECT_TRUE(box.Take(Clock::now() + std::chrono::seconds(10), &got));
  EXPECT_EQ(got, 42);
  producer.join();
}

}  // namespace
