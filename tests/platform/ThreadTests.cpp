#include "platform/Thread.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// The stack size of the calling thread.
size_t OwnStackBytes() {
  pthread_attr_t attributes;
  size_t bytes = 0;
  if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
    ::pthread_attr_getstacksize(&attributes, &bytes);
    ::pthread_attr_destroy(&attributes);
  }
  return bytes;
}

TEST(ThreadTest, RunsTheBodyOnAStackOfTheAskedSizeAndJoinsIt) {
  constexpr size_t kAsked = 200 * 1024 + 1;  // not a whole number of pages
  std::atomic<size_t> stack{0};
  platform::CThread thread;
  ASSERT_TRUE(thread.Start([&] { stack = OwnStackBytes(); }, kAsked));
  EXPECT_TRUE(thread.Joinable());
  EXPECT_FALSE(thread.Start([] {}, kAsked));  // one thread per object
  thread.Join();
  EXPECT_FALSE(thread.Joinable());
  EXPECT_GE(stack.load(), kAsked);
  EXPECT_LT(stack.load(), kAsked + 64 * 1024);
  thread.Join();  // nothing held: nothing happens

  std::atomic<bool> ran{false};
  {
    platform::CThread joinedByItsEnd;
    ASSERT_TRUE(joinedByItsEnd.Start([&] { ran = true; }, 0));
  }
  EXPECT_TRUE(ran);
}

}  // namespace
