#include "platform/ProcessSignals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "platform/Event.h"
#include "support/Watchdog.h"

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

// A wait that is its thread's very first takes an end signal sent to that
// thread. ThreadSanitizer makes a thread's signal bookkeeping on the thread's
// first wait and (clang 14) loses a signal that lands while it is being made;
// a wait that unblocked the signals before that lost about one in 30 here,
// and its program waited for ever.
TEST(ProcessSignalsTest, TheFirstWaitOfANewThreadTakesASignalSentToIt) {
  constexpr int kRounds = 100;
  constexpr uint32_t kRoundBoundMs = 5000;
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  platform::BlockEndSignals();  // the threads below inherit the blocked mask
  int lostAt = -1;
  for (int round = 0; round < kRounds && lostAt < 0; ++round) {
    platform::CEvent ready{true, false};
    platform::CEvent gaveUp{true, false};
    testsupport::CWatchdog watchdog(kRoundBoundMs, [&gaveUp] { gaveUp.Set(); });
    int taken = -1;
    std::thread waiter([&] {
      ready.Set();
      taken = platform::WaitForEndSignal(&gaveUp);
    });
    const int sent = round % 2 == 0 ? SIGTERM : SIGINT;
    ready.Wait();
    pthread_kill(waiter.native_handle(), sent);  // as it goes to its wait
    waiter.join();
    if (taken != sent) lostAt = round;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  EXPECT_EQ(lostAt, -1) << "the signal of that round never reached its wait";
}

// A death test's child ends within this bound even when the signal it waits
// for was lost: SIGALRM's default action ends it, and the test fails.
constexpr unsigned kChildBoundSeconds = 30;

// A thread as the C library starts one of its own (a name lookup's
// notification thread): every signal unblocked, short waits until it is
// released when it is destroyed. Made after BlockEndSignals.
class CThreadWithEveryMaskCleared {
 public:
  CThreadWithEveryMaskCleared() : thread_([this] { Run(); }) { ready_.Wait(); }
  ~CThreadWithEveryMaskCleared() {
    release_.Set();
    thread_.join();
  }
  CThreadWithEveryMaskCleared(const CThreadWithEveryMaskCleared&) = delete;
  CThreadWithEveryMaskCleared& operator=(const CThreadWithEveryMaskCleared&) = delete;

  pthread_t Handle() { return thread_.native_handle(); }

 private:
  void Run() {
    // A library thread has long made its signal bookkeeping under
    // ThreadSanitizer (see above) when a SIGTERM comes; this one makes it
    // here, on a first wait while the signals are still blocked.
    release_.Wait(0);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ready_.Set();
    // Short waits, as a library thread's would be: a signal the kernel gave
    // this thread is then handled soon also under ThreadSanitizer, which
    // runs handlers only when a thread enters or leaves a call it watches.
    while (!release_.Wait(10)) {
    }
  }

  platform::CEvent ready_{true, false};
  platform::CEvent release_{true, false};
  std::thread thread_;  // last: it uses the events
};

// A SIGTERM sent to the process while a library thread with every signal
// unblocked runs must still reach the program's wait instead of ending it.
// Runs in a child process; its exit code is 0 when the wait took the signal.
int EndWithAThreadThatClearedItsMask() {
  ::alarm(kChildBoundSeconds);
  platform::BlockEndSignals();
  CThreadWithEveryMaskCleared library;
  ::kill(::getpid(), SIGTERM);  // to the process: the kernel picks the thread
  return platform::WaitForEndSignal() == SIGTERM ? 0 : 3;
}

TEST(ProcessSignalsDeathTest, AnEndSignalReachesTheWaitWhileAThreadWithEveryMaskClearedRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(EndWithAThreadThatClearedItsMask()), ::testing::ExitedWithCode(0), "");
}

// Where an end signal goes while the wait below waits.
enum class SignalTo {
  kALibraryThread,   // a thread with every signal unblocked; the wait is for the signal alone
  kTheWaitForEvent,  // the process, whose one wait is also for an event that never comes
};

// When the process has no descriptor left for the signals' own event, a
// SIGTERM must still end the process (by its default action): a handler with
// nothing to wake would lose one a library thread takes, and one left
// pending while the wait is for its other event alone would never be seen.
// Runs in a child process, which never returns by itself.
[[noreturn]] void EndWithoutTheSignalsEvent(SignalTo to) {
  ::alarm(kChildBoundSeconds);
  rlimit before{};
  getrlimit(RLIMIT_NOFILE, &before);
  const int lowestFree = ::dup(STDERR_FILENO);  // every descriptor below it is in use
  ::close(lowestFree);
  rlimit full = before;
  full.rlim_cur = static_cast<rlim_t>(lowestFree);
  setrlimit(RLIMIT_NOFILE, &full);
  platform::BlockEndSignals();  // its event cannot be made
  setrlimit(RLIMIT_NOFILE, &before);
  if (to == SignalTo::kALibraryThread) {
    CThreadWithEveryMaskCleared library;
    pthread_kill(library.Handle(), SIGTERM);  // to that thread, whatever the kernel would choose
    platform::WaitForEndSignal();
  } else {
    platform::CEvent never(true, false);
    ::kill(::getpid(), SIGTERM);
    platform::WaitForEndSignal(&never);
  }
  std::_Exit(3);
}

TEST(ProcessSignalsDeathTest, WithoutItsEventAnEndSignalStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (SignalTo to : {SignalTo::kALibraryThread, SignalTo::kTheWaitForEvent}) {
    SCOPED_TRACE(to == SignalTo::kALibraryThread ? "a library thread" : "the wait for an event");
    EXPECT_EXIT(EndWithoutTheSignalsEvent(to), ::testing::KilledBySignal(SIGTERM), "");
  }
}

}  // namespace
