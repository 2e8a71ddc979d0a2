#include "platform/Event.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using platform::CEvent;
using platform::FdWait;
using platform::WaitForEvents;

bool PollsReadable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN);
}

TEST(EventTest, AutoResetIsResetByTheWaitItReleasesOnly) {
  CEvent e(false, true);
  EXPECT_TRUE(e.IsSet());
  EXPECT_TRUE(PollsReadable(e.Fd()));  // looking resets nothing
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.IsSet());
  EXPECT_FALSE(PollsReadable(e.Fd()));
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  e.Set();  // a second Set of a set event adds no second release
  EXPECT_TRUE(e.TryConsume());
  EXPECT_FALSE(e.TryConsume());
}

TEST(EventTest, ManualResetStaysSetUntilReset) {
  CEvent e(true, false);
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(PollsReadable(e.Fd()));
  e.Reset();
  EXPECT_FALSE(e.Wait(10));
  e.Set();
  e.Pulse();
  EXPECT_FALSE(e.IsSet());
}

TEST(EventTest, WaitForEventsReportsFirstSignalledIndexOrTimeout) {
  CEvent a(false, false), b(true, false);
  EXPECT_EQ(WaitForEvents({&a, &b}, 5), platform::kWaitTimeout);
  b.Set();
  EXPECT_EQ(WaitForEvents({&a, &b}, 5), 1);
  a.Set();
  EXPECT_EQ(WaitForEvents({&a, &b}, 5), 0);
  EXPECT_EQ(WaitForEvents({&a, &b}, 5), 1);  // a was consumed, b is manual

  // Lists the wait cannot watch.
  EXPECT_EQ(WaitForEvents({}, 0), platform::kWaitFailed);
  std::vector<CEvent*> tooMany(platform::kMaxWaitEvents + 1, &b);
  EXPECT_EQ(WaitForEvents(tooMany, 0), platform::kWaitFailed);
  tooMany.pop_back();
  EXPECT_EQ(WaitForEvents(tooMany, 0), 0);
}

TEST(EventTest, SetFromAnotherThreadWakesAWaiter) {
  CEvent a(false, false), b(false, false);
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b.Set();
  });
  EXPECT_EQ(WaitForEvents({&a, &b}, platform::kInfinite), 1);
  t.join();
}

TEST(EventTest, EachSetOfAnAutoResetEventReleasesExactlyOneOfManyWaiters) {
  // Every waiter waits on the auto-reset event and a manual "quit" event; the
  // quit event ends the waits that the sets did not release.
  CEvent e(false, false), quit(true, false);
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (WaitForEvents({&e, &quit}, platform::kInfinite) == 0) ++released;
    });
  }
  constexpr int kSets = 50;
  for (int i = 0; i < kSets; ++i) {
    e.Set();
    while (e.IsSet()) std::this_thread::yield();  // taken by one waiter
  }
  while (released.load() < kSets) std::this_thread::yield();
  quit.Set();
  for (auto& t : threads) t.join();
  EXPECT_EQ(released.load(), kSets);
}

// Both ends of a connected local socket pair.
class CSocketPair {
 public:
  CSocketPair() { ok_ = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) == 0; }
  ~CSocketPair() {
    CloseWriter();
    if (ok_) ::close(fds_[0]);
  }
  bool Ok() const { return ok_; }
  int Reader() const { return fds_[0]; }
  void Send() { ASSERT_EQ(::send(fds_[1], "x", 1, MSG_NOSIGNAL), 1); }
  void CloseWriter() {
    if (ok_ && fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
  bool ok_ = false;
};

TEST(WaitReadableTest, ReportsWhatEndedTheWait) {
  enum Setup { kNothing, kData, kStop, kDataAndStop, kPeerClosed, kNoStopEvent };
  const struct {
    const char* name;
    Setup setup;
    bool autoResetStop;
    FdWait expected;
  } cases[] = {
      {"nothing arrives", kNothing, false, FdWait::kTimeout},
      {"data", kData, false, FdWait::kReady},
      {"stop", kStop, false, FdWait::kStopped},
      {"stop wins over data", kDataAndStop, false, FdWait::kStopped},
      {"auto-reset stop", kStop, true, FdWait::kStopped},
      {"peer hung up", kPeerClosed, false, FdWait::kReady},
      {"data without a stop event", kNoStopEvent, false, FdWait::kReady},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CSocketPair pair;
    ASSERT_TRUE(pair.Ok());
    CEvent stop(!c.autoResetStop, false);
    if (c.setup == kData || c.setup == kDataAndStop || c.setup == kNoStopEvent) pair.Send();
    if (c.setup == kStop || c.setup == kDataAndStop) stop.Set();
    if (c.setup == kPeerClosed) pair.CloseWriter();
    EXPECT_EQ(platform::WaitReadable(pair.Reader(), 10, c.setup == kNoStopEvent ? nullptr : &stop), c.expected);
    if (c.autoResetStop) {
      EXPECT_FALSE(stop.IsSet());  // reset by the wait it ended
    }
  }

  CEvent stop(true, false);
  EXPECT_EQ(platform::WaitReadable(-1, 10, &stop), FdWait::kError);
  CSocketPair pair;
  EXPECT_EQ(platform::WaitWritable(pair.Reader(), 10, &stop), FdWait::kReady);
}

TEST(WaitReadableTest, StopFromAnotherThreadEndsAnUnlimitedWait) {
  CSocketPair pair;
  ASSERT_TRUE(pair.Ok());
  CEvent stop(true, false);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.Set();
  });
  EXPECT_EQ(platform::WaitReadable(pair.Reader(), platform::kInfinite, &stop), FdWait::kStopped);
  stopper.join();
}

}  // namespace
