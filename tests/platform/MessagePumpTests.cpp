#include "platform/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Worker.h"

namespace {

using platform::CEvent;
using platform::kPumpWaitEnded;
using platform::WaitWithMessagePump;

// Installs a hook for the test's thread and removes it at the end.
class CScopedPumpHook {
 public:
  explicit CScopedPumpHook(platform::MessagePumpHook hook) { platform::SetMessagePumpHook(std::move(hook)); }
  ~CScopedPumpHook() { platform::SetMessagePumpHook({}); }
};

TEST(MessagePumpTest, WithoutAHookItIsAPlainWait) {
  CEvent first(true, false);
  CEvent second(false, true);
  EXPECT_EQ(WaitWithMessagePump({&first, &second}), 1);  // already signalled: at once
  EXPECT_FALSE(second.IsSet());                          // and, auto-reset, taken

  std::thread setter([&] { first.Set(); });
  EXPECT_EQ(WaitWithMessagePump({&second, &first}), 1);
  setter.join();

  EXPECT_EQ(WaitWithMessagePump({}), kPumpWaitEnded);
}

TEST(MessagePumpTest, TheHookWaitsOnlyOnTheThreadThatInstalledIt) {
  std::atomic<int> hookCalls{0};
  CScopedPumpHook pump([&](std::span<CEvent* const> events) {
    ++hookCalls;
    EXPECT_EQ(events.size(), 2u);
    return kPumpWaitEnded;  // the application is quitting
  });
  CEvent a(true, true);
  CEvent b(true, false);
  EXPECT_EQ(WaitWithMessagePump({&b, &a}), kPumpWaitEnded);
  EXPECT_EQ(hookCalls.load(), 1);

  int otherThreadResult = -2;
  std::thread other([&] { otherThreadResult = WaitWithMessagePump({&b, &a}); });
  other.join();
  EXPECT_EQ(otherThreadResult, 1);
  EXPECT_EQ(hookCalls.load(), 1);
}

TEST(MessagePumpTest, APumpingWorkerStartEndsWithThePump) {
  platform::CWorker worker("test worker", [](platform::CWorkerContext& context) {
    context.ReportStarted();
    context.StopEvent().Wait();
  });
  {
    // The pump hands the wait on (as a pump that dispatched nothing would).
    int pumped = 0;
    CScopedPumpHook pump([&](std::span<CEvent* const> events) {
      ++pumped;
      return platform::WaitForEvents(events, platform::kInfinite);
    });
    ASSERT_TRUE(worker.StartPumping());
    EXPECT_EQ(pumped, 1);
    EXPECT_TRUE(worker.Stop());
  }
  {
    // A quit during the start stops and joins the thread.
    CScopedPumpHook pump([](std::span<CEvent* const>) { return kPumpWaitEnded; });
    EXPECT_FALSE(worker.StartPumping());
    EXPECT_FALSE(worker.IsRunning());
  }
}

}  // namespace
