#include "platform/ProcessSignals.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace {

bool Ignored(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

TEST(ProcessSignalsTest, BrokenPipeAndFileSizeSignalsNoLongerEndTheProcess) {
  ASSERT_TRUE(platform::IgnoreProcessSignals());
  EXPECT_TRUE(Ignored(SIGPIPE));
  EXPECT_TRUE(Ignored(SIGXFSZ));
  // Raised for real: the test process survives both.
  EXPECT_EQ(raise(SIGPIPE), 0);
  EXPECT_EQ(raise(SIGXFSZ), 0);
}

TEST(ProcessSignalsTest, AnEndSignalIsTakenByTheWaitNotByItsDefaultAction) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  platform::BlockEndSignals();
  // Pending while blocked, so the process goes on, and the wait takes them.
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(platform::WaitForEndSignal(), SIGTERM);
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(platform::WaitForEndSignal(), SIGINT);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
