#include "platform/Thread.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/Worker.h"

namespace {

// The name of the calling thread, as top -H and the debuggers show it.
std::string OwnName() {
  char name[32] = {};
  return ::pthread_getname_np(::pthread_self(), name, sizeof name) == 0 ? name : "?";
}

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
  ASSERT_TRUE(thread.Start("sized", [&] { stack = OwnStackBytes(); }, kAsked));
  EXPECT_TRUE(thread.Joinable());
  EXPECT_FALSE(thread.Start("second", [] {}, kAsked));  // one thread per object
  thread.Join();
  EXPECT_FALSE(thread.Joinable());
  EXPECT_GE(stack.load(), kAsked);
  EXPECT_LT(stack.load(), kAsked + 64 * 1024);
  thread.Join();  // nothing held: nothing happens

  std::atomic<bool> ran{false};
  {
    platform::CThread joinedByItsEnd;
    ASSERT_TRUE(joinedByItsEnd.Start("joined", [&] { ran = true; }, 0));
  }
  EXPECT_TRUE(ran);
}

// Threads and workers carry the name they were made with; the system keeps
// its first 15 bytes.
TEST(ThreadTest, ThreadsAndWorkersCarryTheirNames) {
  const struct {
    const char* given;
    const char* seen;
  } cases[] = {{"lane 17", "lane 17"}, {"a name longer than fifteen", "a name longer t"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    std::string seen;
    {
      platform::CThread thread;
      ASSERT_TRUE(thread.Start(c.given, [&] { seen = OwnName(); }, 0));
    }
    EXPECT_EQ(seen, c.seen);

    std::string workerSeen;
    platform::CWorker worker(c.given, [&](platform::CWorkerContext& context) {
      workerSeen = OwnName();
      context.ReportStarted();
    });
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.Stop());
    EXPECT_EQ(workerSeen, c.seen);
  }
}

}  // namespace
