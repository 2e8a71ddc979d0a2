#include "platform/ProcessSignals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/Event.h"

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

// The C library starts threads of its own that unblock every signal (a name
// lookup's notification thread does). A SIGTERM sent to the process while
// one runs must still reach the program's wait instead of ending it. Runs in
// a child process; its exit code is 0 when the wait took the signal.
int EndWithAThreadThatClearedItsMask() {
  platform::BlockEndSignals();
  platform::CEvent ready{true, false};
  platform::CEvent release{true, false};
  std::thread library([&] {
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ready.Set();
    // Short waits, as a library thread's would be: a signal the kernel gave
    // this thread is then handled soon also under ThreadSanitizer, which
    // runs handlers only when a thread enters or leaves a call it watches.
    while (!release.Wait(10)) {
    }
  });
  ready.Wait();
  ::kill(::getpid(), SIGTERM);  // to the process: the kernel picks the thread
  const int taken = platform::WaitForEndSignal();
  release.Set();
  library.join();
  return taken == SIGTERM ? 0 : 3;
}

TEST(ProcessSignalsDeathTest, AnEndSignalReachesTheWaitWhileAThreadWithEveryMaskClearedRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(EndWithAThreadThatClearedItsMask()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
