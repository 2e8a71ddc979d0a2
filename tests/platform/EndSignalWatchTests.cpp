#include "platform/EndSignalWatch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/Event.h"

namespace {

// Each case runs in a child process of its own, as the watch is for the
// whole process; its exit code says what went wrong (0: nothing).

// The first end signal, sent to the process, reaches the notice with its
// number; a second one ends the process by that signal.
int FirstToTheNoticeSecondEndsIt(int signal) {
  platform::CEndSignalWatch watch;
  ::kill(::getpid(), signal);
  if (!watch.Notice().Wait(10000)) return 3;
  if (watch.Signal() != signal) return 4;
  std::fprintf(stderr, "noticed\n");
  ::kill(::getpid(), signal);
  // The watch ends the process meanwhile; should it not, the exit code says so.
  platform::CEvent never(true, false);
  never.Wait(10000);
  return 5;
}

TEST(EndSignalWatchDeathTest, TheFirstEndSignalReachesTheNoticeAndTheSecondEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    EXPECT_EXIT(std::exit(FirstToTheNoticeSecondEndsIt(signal)), ::testing::KilledBySignal(signal), "noticed");
  }
}

// Started under nohup, a program keeps ignoring the hang-up.
int AHangUpIgnoredFromTheStart() {
  ::signal(SIGHUP, SIG_IGN);
  platform::CEndSignalWatch watch;
  ::kill(::getpid(), SIGHUP);
  ::kill(::getpid(), SIGTERM);
  if (!watch.Notice().Wait(10000)) return 3;
  return watch.Signal() == SIGTERM ? 0 : 4;
}

TEST(EndSignalWatchDeathTest, AHangUpIgnoredFromTheStartStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(AHangUpIgnoredFromTheStart()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
