#include "lanes/records/ReversalPacing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "lanes/records/ReversalLedger.h"
#include "lanes/records/TimeoutReversal.h"
#include "support/LogCapture.h"
#include "support/ReversalTestSupport.h"
#include "support/TempDir.h"

namespace {

using Clock = CReversalPacing::Clock;
using std::chrono::milliseconds;

// The times are made up: a pace of 2 s capped at 20 s, seen from a start
// of our own.
constexpr uint32_t kFirstMs = 2000;
constexpr uint32_t kMostMs = 20000;
const Clock::time_point kStart{};

Clock::time_point At(int64_t ms) { return kStart + milliseconds(ms); }

// Round after round fails, each begun as soon as the last pause ended: the
// pause doubles from the first up to the most and stays there; nothing may
// be tried while it runs. The first attempt that goes out ends the waiting,
// and the next outage starts from the first pause again.
TEST(ReversalPacingTest, EachFailedRoundDoublesThePauseUpToTheMostAndAnAttemptThatGoesOutResetsIt) {
  CReversalPacing pacing(kFirstMs, kMostMs);
  EXPECT_FALSE(pacing.Waiting(kStart));
  EXPECT_EQ(pacing.PauseMs(), 0u);

  const std::vector<uint32_t> pauses = {2000, 4000, 8000, 16000, 20000, 20000};
  int64_t now = 0;
  for (size_t round = 0; round < pauses.size(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int64_t begun = now;
    now += 300;  // the try takes its time to fail
    EXPECT_EQ(pacing.NotSent(At(begun), At(now)), round == 0) << "the waiting starts once";
    EXPECT_EQ(pacing.PauseMs(), pauses[round]);
    EXPECT_TRUE(pacing.Waiting(At(now)));
    EXPECT_TRUE(pacing.Waiting(At(now + pauses[round] - 1)));
    now += pauses[round];
    EXPECT_FALSE(pacing.Waiting(At(now)));
  }

  EXPECT_TRUE(pacing.WentOut(At(now))) << "the waiting ends";
  EXPECT_FALSE(pacing.WentOut(At(now))) << "and is said to end once";
  EXPECT_EQ(pacing.PauseMs(), 0u);
  EXPECT_TRUE(pacing.NotSent(At(now), At(now + 10)));
  EXPECT_EQ(pacing.PauseMs(), kFirstMs);
}

// Anything that reaches the processor ends the waiting at once, in the middle
// of a pause; a try begun before it that fails after it says nothing new of
// the road. A try begun from then on that fails starts the waiting afresh.
TEST(ReversalPacingTest, WhatReachesTheProcessorEndsThePauseAndOutdatesTriesBegunBefore) {
  CReversalPacing pacing(kFirstMs, kMostMs);
  ASSERT_TRUE(pacing.NotSent(At(0), At(100)));
  ASSERT_FALSE(pacing.NotSent(At(2100), At(2200)));
  ASSERT_TRUE(pacing.Waiting(At(5000)));

  EXPECT_TRUE(pacing.WentOut(At(5000)));
  EXPECT_FALSE(pacing.Waiting(At(5000)));
  EXPECT_FALSE(pacing.NotSent(At(4999), At(5500))) << "begun before the road carried";
  EXPECT_FALSE(pacing.Waiting(At(5500)));
  EXPECT_EQ(pacing.PauseMs(), 0u);

  EXPECT_TRUE(pacing.NotSent(At(5000), At(5600)));
  EXPECT_EQ(pacing.PauseMs(), kFirstMs);
  EXPECT_TRUE(pacing.Waiting(At(5600 + kFirstMs - 1)));
}

// Tries begun in one round fail one after the other (every reversal due is
// taken at once; a dial call and the reversals handed to the link meanwhile
// fail apart): the round doubles the pause once, whenever its failures are
// reported, and a try begun after the pause began is a round of its own.
TEST(ReversalPacingTest, FailuresOfTriesBegunBeforeThePauseBeganBelongToItsRound) {
  CReversalPacing pacing(kFirstMs, kMostMs);
  ASSERT_TRUE(pacing.NotSent(At(0), At(100)));
  for (const int64_t late : {100, 150, 1900, 2500, 30000}) {
    SCOPED_TRACE(late);
    EXPECT_FALSE(pacing.NotSent(At(0), At(late)));
    EXPECT_EQ(pacing.PauseMs(), kFirstMs);
  }
  EXPECT_TRUE(pacing.Waiting(At(2099)));
  EXPECT_FALSE(pacing.Waiting(At(2100))) << "a late failure of the round does not move the pause";

  // A call begun during the pause (a lane's sale over dial) counts.
  EXPECT_FALSE(pacing.NotSent(At(500), At(700)));
  EXPECT_EQ(pacing.PauseMs(), 2 * kFirstMs);
  EXPECT_TRUE(pacing.Waiting(At(700 + 2 * kFirstMs - 1)));
}

// The reversal ledger keeps one pace for all its reversals: once a try the
// road could not carry is judged, none is taken, not even one owed since;
// the tries of one round make one pause and one log line. A dial call that
// failed counts only while a reversal is owed (a lane's sale over a dead line
// says nothing of reversals when none is waiting).
TEST(ReversalLedgerPacingTest, WhileReversalsWaitNoneIsTakenAndAFailedCallCountsOnlyWhileOneIsOwed) {
  testsupport::TempDir dir;
  testsupport::CLogCapture log;
  CReversalLedgerSettings settings;
  settings.unsentRetryPauseMs = 60000;  // longer than the test
  CReversalLedger ledger(dir.Path(), testsupport::LedgerKeyFolder(dir.Path()), &log, platform::DefaultFileSystem(),
                         settings);
  ledger.Load();
  ledger.CallFailed(Clock::now(), "BUSY");
  EXPECT_FALSE(ledger.ReversalsWait());

  for (const char* account : {"4111111111111111", "5500000000000004"}) {
    ASSERT_TRUE(AddTimeoutReversal(ledger, testsupport::ApprovedSaleRecord(account), "4021"));
  }
  std::vector<CRequest> taken;
  ledger.TakeReady(taken);
  ASSERT_EQ(taken.size(), 2u);
  using Attempt = CReversalLedger::AttemptOutcome;
  ASSERT_TRUE(ledger.Judge({{taken[0].LedgerId, Attempt::kFailedUnsent, "Connect Failed"}}));
  EXPECT_TRUE(ledger.ReversalsWait());
  ASSERT_TRUE(ledger.Judge({{taken[1].LedgerId, Attempt::kFailedUnsent, "Connect Failed"}}));
  ASSERT_TRUE(AddTimeoutReversal(ledger, testsupport::ApprovedSaleRecord("6011000000000004"), "4021"));
  ledger.TakeReady(taken);
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(ledger.GetCount(), 3);
  EXPECT_EQ(log.Count("Reversals wait for the link to the processor -- Connect Failed"), 1u);
  EXPECT_EQ(log.Count("Reversals wait"), 1u);
}

// A request that reaches the processor ends the reversals' waiting at once,
// in the middle of their pause, and wakes the reversal worker: everything
// owed is due. A try taken before it that is judged not sent after it does
// not make them wait again; one taken after it does, unless the road carried
// once more meanwhile (an attempt answered). The log says once that they go
// out again. Every time is the ledger's own clock's (a day ahead of the
// steady clock here, so a time read from that one would show).
TEST(ReversalLedgerPacingTest, ARequestThatReachesTheProcessorEndsTheWaitingAtOnce) {
  testsupport::TempDir dir;
  testsupport::CLogCapture log;
  std::atomic<Clock::time_point> now{Clock::now() + std::chrono::hours(24)};  // moved only here
  CReversalLedgerSettings settings;
  settings.now = [&now] { return now.load(); };
  CReversalLedger ledger(dir.Path(), testsupport::LedgerKeyFolder(dir.Path()), &log, platform::DefaultFileSystem(),
                         settings);
  ledger.Load();
  for (const char* account : {"4111111111111111", "5500000000000004"}) {
    ASSERT_TRUE(AddTimeoutReversal(ledger, testsupport::ApprovedSaleRecord(account), "4021"));
  }
  std::vector<CRequest> taken;
  ledger.TakeReady(taken);
  ASSERT_EQ(taken.size(), 2u);
  now = now.load() + milliseconds(100);
  using Attempt = CReversalLedger::AttemptOutcome;
  ASSERT_TRUE(ledger.Judge({{taken[0].LedgerId, Attempt::kFailedUnsent, "Connect Failed"}}));
  now = now.load() + milliseconds(settings.unsentRetryPauseMs / 2);
  ASSERT_TRUE(ledger.ReversalsWait());
  ledger.AddedEvent().Wait(0);

  ledger.RoadCarries();
  EXPECT_FALSE(ledger.ReversalsWait());
  EXPECT_TRUE(ledger.AddedEvent().Wait(0)) << "the reversal worker is woken";
  now = now.load() + milliseconds(100);
  ASSERT_TRUE(ledger.Judge({{taken[1].LedgerId, Attempt::kFailedUnsent, "Connect Failed"}}));
  EXPECT_FALSE(ledger.ReversalsWait()) << "taken before the road carried";
  ledger.RoadCarries();
  now = now.load() + milliseconds(100);
  std::vector<CRequest> again;
  ledger.TakeReady(again);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(log.Count("Reversals wait for the link"), 1u);
  EXPECT_EQ(log.Count("Reversals go out to the processor again"), 1u);

  now = now.load() + milliseconds(100);
  ASSERT_TRUE(ledger.Judge({{again[0].LedgerId, Attempt::kAnswered, ""}}));
  now = now.load() + milliseconds(100);
  ASSERT_TRUE(ledger.Judge({{again[1].LedgerId, Attempt::kFailedUnsent, "Connect Failed"}}));
  EXPECT_FALSE(ledger.ReversalsWait()) << "taken before the answer came";
  now = now.load() + milliseconds(100);
  ledger.TakeReady(again);
  ASSERT_EQ(again.size(), 1u);
  ASSERT_TRUE(ledger.Judge({{again[0].LedgerId, Attempt::kFailedUnsent, "Connect Failed"}}));
  EXPECT_TRUE(ledger.ReversalsWait()) << "taken after the road last carried";
}

}  // namespace
