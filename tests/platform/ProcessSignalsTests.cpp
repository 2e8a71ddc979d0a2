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

}  // namespace
