#include "processor/ReverseWorker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lanes/records/TimeoutReversal.h"
#include "support/FaultyFileSystem.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/QueueWatch.h"
#include "support/RecordedView.h"
#include "support/ReversalTestSupport.h"
#include "support/TempDir.h"
#include "support/TestCompleter.h"
#include "support/TransactionPrinters.h"

namespace {

using testsupport::ApprovedSaleRecord;
using testsupport::CompleterAnswer;

constexpr uint32_t kShortPassMs = 10;
constexpr uint32_t kWaitMs = 10000;
// The ledger's pauses before an attempt is sent again, shortened.
constexpr uint32_t kUnsentPauseMs = 40;
constexpr uint32_t kFirstSentPauseMs = 80;
constexpr uint32_t kLaterSentPauseMs = 160;

CReversalLedgerSettings ShortPauses() {
  CReversalLedgerSettings settings;
  settings.unsentRetryPauseMs = kUnsentPauseMs;
  settings.sentRetryPausesMs = {kFirstSentPauseMs, kLaterSentPauseMs};
  return settings;
}

// The worker, InFlightRequests, the reversal ledger and a completer that
// answers what the worker puts into InFlightRequests. Every change to
// InFlightRequests is recorded, so a test waits for what it expects instead
// of for time to pass.
class ReverseWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { ledger_.Load(); }
  void TearDown() override {
    worker_.Stop();
    completer_.Stop();
  }

  void OnChange(const RequestQueueChange& change) {
    const bool added = change.What == RequestQueueChange::Kind::kAdded || change.What == RequestQueueChange::Kind::kAddedFront;
    if (added && change.State == RequestState::kQueued) newWork_->Set();
  }

  // Waits until `count` changes of this kind and state were seen in all.
  bool WaitForChanges(RequestQueueChange::Kind what, RequestState state, size_t count) {
    return watch_.WaitForChanges(what, state, count, kWaitMs);
  }
  bool WaitForFinished(size_t count) {
    return WaitForChanges(RequestQueueChange::Kind::kUpdated, RequestState::kDelivered, count);
  }
  bool WaitForMoved(size_t count) {
    return WaitForChanges(RequestQueueChange::Kind::kAddedFront, RequestState::kQueued, count);
  }

  std::vector<CRequest> InFlight() const {
    std::vector<CRequest> all;
    inFlight_.Snapshot(all);
    return all;
  }

  // A reversal record's attempt marked as going out, as the request worker
  // marks it before it sends.
  void MarkSending(const CRequest& record) {
    CRequest copy = record;
    std::string failure;
    EXPECT_TRUE(ledger_.Open(copy, failure)) << failure;
  }

  testsupport::TempDir dir_;
  testsupport::CLogCapture log_;
  testsupport::CRecordedView view_;
  std::shared_ptr<platform::CEvent> newWork_ = std::make_shared<platform::CEvent>(false, false);
  testsupport::CQueueWatch watch_{[this](const RequestQueueChange& change) { OnChange(change); }};
  CRequestQueue inFlight_{watch_.Observer()};
  CReversalLedger ledger_{dir_.Path(), testsupport::LedgerKeyFolder(dir_.Path()), &log_,
                         platform::DefaultFileSystem(), ShortPauses()};
  testsupport::CTestCompleter completer_{inFlight_};
  CReverseWorker worker_{inFlight_, ledger_, &log_, view_, kShortPassMs};
};

TEST_F(ReverseWorkerTest, AReversalWithoutAValidReplyIsTriedThreeTimesInAll) {
  completer_.AnswerAll(CompleterAnswer::kTimeOut);
  ASSERT_TRUE(completer_.Start(newWork_));
  ASSERT_TRUE(worker_.Start());
  ASSERT_TRUE(AddTimeoutReversal(ledger_, ApprovedSaleRecord(), std::string(ReversalReason::kUndelivered)));

  ASSERT_TRUE(WaitForFinished(3));
  worker_.Stop();  // ends after a whole pass, purge included
  const std::vector<CRequest> sent = completer_.Taken();
  ASSERT_EQ(sent.size(), 3u);
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].TranCode, TranCode::kTimeoutReversal);
    EXPECT_EQ(sent[i].OriginalTranCode, TranCode::kSale);
    EXPECT_EQ(sent[i].ReversalAttempts, static_cast<int>(i) + 1);
    EXPECT_FALSE(sent[i].Reply.ProcessorRequest.empty());
  }
  EXPECT_EQ(inFlight_.GetCount(), 0);
  EXPECT_EQ(ledger_.GetOwedCount(), 0);
  EXPECT_TRUE(testsupport::OwedAfterRestart(dir_.Path()).empty());

  EXPECT_EQ(log_.Count("Adding Reversal (Attempt# 2) for this Transaction Acct:XXX...1111 PurchAmt:12.34 -- because "
                       "PreviousReversalFailed"),
            1u);
  EXPECT_EQ(log_.Count("Adding Reversal (Attempt# 3)"), 1u);
  EXPECT_EQ(log_.Count("Adding Reversal (Attempt# 4)"), 0u);
  EXPECT_EQ(log_.Count("REVERSAL ABANDONED after Attempt# 3 for this Transaction Acct:XXX...1111 PurchAmt:12.34"),
            1u);
  // Each failed attempt's error response, one line each.
  EXPECT_EQ(log_.Count("<VyrXReturnCode>001007</VyrXReturnCode>"), 3u);
}

// Only an attempt that may have reached the processor counts: a refusal at a
// stop (4027) and a failure before sending (a failed connect, a dial link not
// running) keep the reversal owed as the same attempt, sent again after a
// short pause; an attempt sent without a valid answer is followed by the
// next after a pause that grows, and the third one ends the reversal.
TEST_F(ReverseWorkerTest, OnlyAnAttemptThatWentOutCountsAndTheNextWaitsForItsPause) {
  const std::vector<CompleterAnswer> answers = {CompleterAnswer::kRefuse, CompleterAnswer::kFail,
                                                CompleterAnswer::kTimeOut, CompleterAnswer::kTimeOut,
                                                CompleterAnswer::kTimeOut};
  std::mutex takesLock;
  std::vector<std::chrono::steady_clock::time_point> takenAt;
  completer_.AnswerBy([&](const CRequest& r) {
    size_t take = 0;
    {
      std::lock_guard<std::mutex> guard(takesLock);
      take = takenAt.size();
      takenAt.push_back(std::chrono::steady_clock::now());
    }
    const CompleterAnswer answer = take < answers.size() ? answers[take] : CompleterAnswer::kApprove;
    // A refusal comes before any request worker; the others had one.
    if (answer != CompleterAnswer::kRefuse) MarkSending(r);
    return answer;
  });
  ASSERT_TRUE(completer_.Start(newWork_));
  ASSERT_TRUE(worker_.Start());
  ASSERT_TRUE(AddTimeoutReversal(ledger_, ApprovedSaleRecord(), std::string(ReversalReason::kNoValidReply)));

  ASSERT_TRUE(WaitForFinished(answers.size()));
  worker_.Stop();
  completer_.Stop();
  std::vector<int> attempts;
  for (const CRequest& r : completer_.Taken()) attempts.push_back(r.ReversalAttempts);
  EXPECT_EQ(attempts, (std::vector<int>{1, 1, 1, 2, 3}));
  {
    std::lock_guard<std::mutex> guard(takesLock);
    ASSERT_EQ(takenAt.size(), answers.size());
    const auto pause = [&](size_t i) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(takenAt[i + 1] - takenAt[i]).count();
    };
    EXPECT_GE(pause(0), kUnsentPauseMs);
    EXPECT_GE(pause(1), kUnsentPauseMs);
    EXPECT_GE(pause(2), kFirstSentPauseMs);
    EXPECT_GE(pause(3), kLaterSentPauseMs);
  }
  EXPECT_EQ(ledger_.GetOwedCount(), 0);
  EXPECT_TRUE(testsupport::OwedAfterRestart(dir_.Path()).empty());
  EXPECT_EQ(log_.Count("<VyrXReturnCode>004027</VyrXReturnCode>"), 1u) << "the refusal's reason";
  EXPECT_EQ(log_.Count(std::string("Reversals wait for the link to the processor -- ") +
                       testsupport::CTestCompleter::kLinkErrorText),
            1u);
  EXPECT_EQ(log_.Count("Reversals go out to the processor again"), 1u);
  EXPECT_EQ(log_.Count("Adding Reversal (Attempt# 2)"), 1u);
  EXPECT_EQ(log_.Count("Adding Reversal (Attempt# 3)"), 1u);
  EXPECT_EQ(log_.Count("REVERSAL ABANDONED after Attempt# 3"), 1u);
}

// A kill at any moment leaves the ledger holding what it had written so far.
// No such moment may owe a failed attempt beside its successor (the next
// start would send both) or owe the reversal after it ended.
TEST_F(ReverseWorkerTest, AFailedAttemptAndItsSuccessorAreNeverOwedTogether) {
  testsupport::TempDir dir;
  testsupport::CFaultyFileSystem files;
  CReversalLedger ledger(dir.Path(), testsupport::LedgerKeyFolder(dir.Path()), &log_, files, ShortPauses());
  ledger.Load();
  CReverseWorker worker(inFlight_, ledger, &log_, view_, kShortPassMs);
  std::mutex versionsLock;
  std::vector<std::string> versions;
  const auto keep = [&] {
    const std::string text = testsupport::ReadWholeFile(CReversalLedger::LedgerPath(dir.Path()));
    std::lock_guard<std::mutex> guard(versionsLock);
    versions.push_back(text);
  };
  // Before each write the ledger holds what was written before it.
  files.BeforeEachCall([&](testsupport::FileCall call, size_t) {
    if (call == testsupport::FileCall::kWrite || call == testsupport::FileCall::kRename) keep();
  });
  completer_.AnswerAll(CompleterAnswer::kTimeOut);
  ASSERT_TRUE(completer_.Start(newWork_));
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(AddTimeoutReversal(ledger, ApprovedSaleRecord(), std::string(ReversalReason::kUndelivered)));
  ASSERT_TRUE(WaitForFinished(3));
  worker.Stop();
  completer_.Stop();
  keep();

  std::lock_guard<std::mutex> guard(versionsLock);
  // Owed, attempt 1 -> 2, 2 -> 3, 3 abandoned: one write each at least.
  ASSERT_GE(versions.size(), 4u);
  int lastAttempt = 0;
  for (size_t v = 0; v < versions.size(); ++v) {
    SCOPED_TRACE("version " + std::to_string(v));
    testsupport::TempDir copy;
    {
      std::ofstream out(CReversalLedger::LedgerPath(copy.Path()), std::ios::binary);
      out << versions[v];
    }
    CReversalLedger restarted(copy.Path(), testsupport::LedgerKeyFolder(dir.Path()), nullptr);
    restarted.Load();
    std::vector<CRequest> owed;
    restarted.Snapshot(owed);
    ASSERT_LE(owed.size(), 1u);
    if (!owed.empty()) {
      EXPECT_GE(owed[0].ReversalAttempts, lastAttempt);
      lastAttempt = owed[0].ReversalAttempts;
    }
  }
  EXPECT_EQ(lastAttempt, 3);
  EXPECT_TRUE(testsupport::OwedAfterRestart(dir.Path()).empty());
}

TEST_F(ReverseWorkerTest, AnAnsweredReversalEndsWhateverTheAnswer) {
  for (const CompleterAnswer answer :
       {CompleterAnswer::kApprove, CompleterAnswer::kDecline, CompleterAnswer::kApproveOverDial}) {
    completer_.AnswerAll(answer);
    ASSERT_TRUE(AddTimeoutReversal(ledger_, ApprovedSaleRecord(), "4021"));
  }
  ASSERT_TRUE(completer_.Start(newWork_));
  ASSERT_TRUE(worker_.Start());
  ASSERT_TRUE(WaitForFinished(3));
  worker_.Stop();
  EXPECT_EQ(completer_.Taken().size(), 3u);
  EXPECT_EQ(inFlight_.GetCount(), 0);
  EXPECT_EQ(ledger_.GetOwedCount(), 0);
  EXPECT_EQ(log_.Count("Adding Reversal (Attempt# 2)"), 0u);
  // A reversal's answer stays in the log whatever peers did to it.
  EXPECT_EQ(log_.ClassesOf("Response Built ["), std::vector<LogLineClass>(3, LogLineClass::kOperator));
}

TEST_F(ReverseWorkerTest, AReversalAnsweredAfterTheWorkerStoppedIsNoLongerOwedOnceSettled) {
  // The host stops the worker before the host interface, whose request
  // worker may still be sending a reversal the worker had moved.
  ASSERT_TRUE(worker_.Start());
  ASSERT_TRUE(AddTimeoutReversal(ledger_, ApprovedSaleRecord(), "4021"));
  ASSERT_TRUE(WaitForMoved(1));
  worker_.Stop();
  completer_.AnswerAll(CompleterAnswer::kApprove);
  ASSERT_TRUE(completer_.Start(newWork_));
  ASSERT_TRUE(WaitForChanges(RequestQueueChange::Kind::kUpdated, RequestState::kAnsweredOverIp, 1));
  completer_.Stop();
  EXPECT_EQ(ledger_.GetOwedCount(), 1);

  worker_.Settle();
  EXPECT_EQ(ledger_.GetOwedCount(), 0);
  EXPECT_EQ(inFlight_.GetCount(), 0);
  EXPECT_TRUE(testsupport::OwedAfterRestart(dir_.Path()).empty()) << "the next start would send it again";
  EXPECT_EQ(log_.Count("Adding Reversal (Attempt# 2)"), 0u);
}

TEST_F(ReverseWorkerTest, AFailedOrRefusedAttemptLogsItsReasonAndIsSentAgainAsTheSameAttempt) {
  // The lane's envelope header comes back in the refusal's document: a peer's
  // text, masked and escaped in every line that shows it.
  CRequest sale = ApprovedSaleRecord();
  sale.EnvelopeHeader = "Lane 4\r\n[10:00:00]Interfaces Stopped. CVV=321";
  const std::string headerShown = "<UserTraceData>Lane 4\\r\\n[10:00:00]Interfaces Stopped. CVV=XXX</UserTraceData>";
  const struct {
    CompleterAnswer answer;
    std::string logged;
  } cases[] = {
      {CompleterAnswer::kFail, std::string("Reversals wait for the link to the processor -- ") +
                                   testsupport::CTestCompleter::kLinkErrorText},
      {CompleterAnswer::kRefuse, "<VyrXReturnCode>004027</VyrXReturnCode>"},
  };
  size_t finished = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    // The chooser runs before its take is counted.
    const size_t takenBefore = completer_.TakenCount();
    completer_.AnswerBy([&](const CRequest&) {
      return completer_.TakenCount() == takenBefore ? c.answer : CompleterAnswer::kApprove;
    });
    ASSERT_TRUE(AddTimeoutReversal(ledger_, sale, "4021"));
    ASSERT_TRUE(worker_.Start());
    ASSERT_TRUE(completer_.Start(newWork_));
    finished += 2;  // the failed attempt and the approved one
    ASSERT_TRUE(WaitForFinished(finished));
    worker_.Stop();
    completer_.Stop();
    // The refusal too is answered as a plain error (mode 2), so its reason
    // is in the log and not encrypted away.
    EXPECT_EQ(log_.Count(c.logged), 1u);
    EXPECT_EQ(ledger_.GetOwedCount(), 0);
    const std::vector<CRequest> taken = completer_.Taken();
    ASSERT_EQ(taken.size(), finished);
    EXPECT_EQ(taken[finished - 2].ReversalAttempts, 1);
    EXPECT_EQ(taken[finished - 1].ReversalAttempts, 1);
  }
  EXPECT_EQ(log_.Count("Adding Reversal (Attempt# 2)"), 0u);
  EXPECT_EQ(log_.Count("<VyrXReturnCode>004003</VyrXReturnCode>"), 0u) << "no line at each try the road failed";
  // The refusal's document, and the approvals'.
  EXPECT_EQ(log_.Count(headerShown), log_.Count("<UserTraceData>")) << log_.Text();
  EXPECT_EQ(log_.Text().find('\r'), std::string::npos) << log_.Text();
}

// While the road to the processor is down, a reversal waits a pause before
// each try, and each try that fails again doubles it, up to the most. Such
// tries never count as attempts and never end a reversal, however many. The
// log says once that reversals wait, and once that they go out again.
TEST_F(ReverseWorkerTest, WhileTheRoadIsDownAReversalWaitsAPauseThatGrowsAndTheLogSaysSoOnce) {
  const std::vector<uint32_t> pauses = {20, 40, 80, 80, 80};  // the first, doubled, the most
  CReversalLedgerSettings settings = ShortPauses();
  settings.unsentRetryPauseMs = pauses.front();
  settings.unsentRetryPauseMaxMs = pauses.back();
  testsupport::TempDir dir;
  CReversalLedger ledger(dir.Path(), testsupport::LedgerKeyFolder(dir.Path()), &log_, platform::DefaultFileSystem(),
                         settings);
  ledger.Load();
  CReverseWorker worker(inFlight_, ledger, &log_, view_, 2);
  std::mutex takesLock;
  std::vector<std::chrono::steady_clock::time_point> takenAt;
  completer_.AnswerBy([&](const CRequest& r) {
    std::lock_guard<std::mutex> guard(takesLock);
    takenAt.push_back(std::chrono::steady_clock::now());
    EXPECT_EQ(r.ReversalAttempts, 1);
    return takenAt.size() <= pauses.size() ? CompleterAnswer::kFail : CompleterAnswer::kApprove;
  });
  ASSERT_TRUE(AddTimeoutReversal(ledger, ApprovedSaleRecord(), "4021"));
  ASSERT_TRUE(completer_.Start(newWork_, 2));
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(WaitForFinished(pauses.size() + 1));
  worker.Stop();
  completer_.Stop();

  {
    std::lock_guard<std::mutex> guard(takesLock);
    ASSERT_EQ(takenAt.size(), pauses.size() + 1);
    for (size_t i = 0; i < pauses.size(); ++i) {
      SCOPED_TRACE("after try " + std::to_string(i + 1));
      EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(takenAt[i + 1] - takenAt[i]).count(),
                pauses[i]);
    }
  }
  EXPECT_EQ(ledger.GetOwedCount(), 0);
  EXPECT_EQ(log_.Count("Adding Reversal (Attempt# 2)"), 0u);
  EXPECT_EQ(log_.Count("REVERSAL ABANDONED"), 0u);
  EXPECT_EQ(log_.Count("Reversals wait for the link to the processor"), 1u);
  EXPECT_EQ(log_.Count("Reversals go out to the processor again"), 1u);
  EXPECT_EQ(log_.Count("<VyrXReturnCode>004003</VyrXReturnCode>"), 0u);
}

TEST_F(ReverseWorkerTest, ReversalsGoToTheHeadOfTheQueueAheadOfLaneRequests) {
  CRequest lane = ApprovedSaleRecord();
  lane.State = RequestState::kQueued;
  inFlight_.Add(lane);
  CRequest first = ApprovedSaleRecord();
  first.AcctNo = "1111";
  CRequest second = ApprovedSaleRecord();
  second.AcctNo = "2222";
  ASSERT_TRUE(AddTimeoutReversal(ledger_, first, "4013"));
  ASSERT_TRUE(AddTimeoutReversal(ledger_, second, "4013"));

  ASSERT_TRUE(worker_.Start());  // both move in its first pass
  ASSERT_TRUE(WaitForMoved(2));
  worker_.Stop();
  const std::vector<CRequest> all = InFlight();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].AcctNo, "2222");
  EXPECT_EQ(all[1].AcctNo, "1111");
  EXPECT_EQ(all[2].TranCode, TranCode::kSale);
  EXPECT_EQ(ledger_.GetCount(), 0);
}

TEST_F(ReverseWorkerTest, AtAStartWhatWasLeftInFlightIsSentAgainOrJudged) {
  ASSERT_TRUE(AddTimeoutReversal(ledger_, ApprovedSaleRecord(), "4013"));
  ASSERT_TRUE(worker_.Start());
  ASSERT_TRUE(WaitForMoved(1));
  worker_.Stop();

  // The view clears InFlightRequests at the next service start: the reversal
  // is not lost but moved again, as the same attempt.
  inFlight_.RemoveAll();
  ASSERT_TRUE(worker_.Start());
  ASSERT_TRUE(WaitForMoved(2));
  worker_.Stop();
  std::vector<CRequest> all = InFlight();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].ReversalAttempts, 1);

  // Held by a request worker when the services stopped: an attempt that the
  // worker had not yet sent is moved again as it was; one it was sending
  // counts as sent without a valid reply, so the next one is owed and moved.
  size_t moved = 2;
  int attempt = 1;
  for (const bool sending : {false, true}) {
    SCOPED_TRACE(sending ? "sending" : "not yet sending");
    completer_.AnswerBy([&](const CRequest& r) {
      if (sending) MarkSending(r);
      return CompleterAnswer::kHold;
    });
    EXPECT_EQ(completer_.RunPass(), 1);
    ASSERT_TRUE(worker_.Start());
    ASSERT_TRUE(WaitForMoved(++moved));
    worker_.Stop();
    if (sending) ++attempt;
    all = InFlight();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].ReversalAttempts, attempt);
    EXPECT_EQ(all[0].State, RequestState::kQueued);
    EXPECT_EQ(ledger_.GetOwedCount(), 1);
  }
  EXPECT_EQ(log_.Count("Adding Reversal (Attempt# 2)"), 1u);
}

// The service start settles what the worker left in flight before it clears
// InFlightRequests: an answer that arrived ends the reversal (it is not sent
// again); one still queued goes back to the ledger. Each is logged.
TEST_F(ReverseWorkerTest, TheServiceStartSettlesLeftReversalsBeforeTheQueueIsCleared) {
  ASSERT_TRUE(AddTimeoutReversal(ledger_, ApprovedSaleRecord(), "4013"));
  ASSERT_TRUE(worker_.Start());
  ASSERT_TRUE(WaitForMoved(1));
  worker_.Stop();
  completer_.AnswerAll(CompleterAnswer::kApprove);
  EXPECT_EQ(completer_.RunPass(), 1);

  worker_.SettleLeftReversals();
  inFlight_.RemoveAll();
  EXPECT_EQ(ledger_.GetOwedCount(), 0);
  EXPECT_EQ(log_.Count("left in flight by the last run is settled."), 1u);

  ASSERT_TRUE(AddTimeoutReversal(ledger_, ApprovedSaleRecord(), "4013"));
  ASSERT_TRUE(worker_.Start());
  ASSERT_TRUE(WaitForMoved(2));
  worker_.Stop();
  worker_.SettleLeftReversals();
  inFlight_.RemoveAll();
  EXPECT_EQ(ledger_.GetCount(), 1);
  EXPECT_EQ(ledger_.GetOwedCount(), 1);
  EXPECT_EQ(log_.Count("left in flight by the last run is queued again."), 1u);

  // The next start has nothing left to settle and moves the queued one once.
  ASSERT_TRUE(worker_.Start());
  ASSERT_TRUE(WaitForMoved(3));
  worker_.Stop();
  EXPECT_EQ(InFlight().size(), 1u);
  EXPECT_EQ(log_.Count("left in flight by the last run"), 2u);
}

TEST(ReverseWorkerCrashTest, AReversalOwedBeforeAKillIsSentAfterTheRestart) {
  testsupport::TempDir dir;
  const std::string keys = testsupport::LedgerKeyFolder(dir.Path());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The host of the first run: it owes a reversal, says so, and is killed.
    ::close(ready[0]);
    CReversalLedger ledger(dir.Path(), keys, nullptr);
    ledger.Load();
    AddTimeoutReversal(ledger, ApprovedSaleRecord(), std::string(ReversalReason::kUndelivered));
    const char done = '1';
    if (::write(ready[1], &done, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char done = 0;
  const ssize_t got = ::read(ready[0], &done, 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ASSERT_EQ(got, 1);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  // The next run reloads it and sends it.
  testsupport::CLogCapture log;
  CRequestQueue inFlight;
  CReversalLedger ledger(dir.Path(), keys, &log);
  EXPECT_EQ(ledger.Load(), CReversalLedger::LoadOutcome::kLoaded);
  EXPECT_EQ(ledger.GetCount(), 1);
  testsupport::CTestCompleter completer(inFlight, CompleterAnswer::kApprove);
  testsupport::CRecordedView view;
  CReverseWorker worker(inFlight, ledger, &log, view, kShortPassMs);
  ASSERT_TRUE(completer.Start(nullptr, kShortPassMs));
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(completer.WaitForTaken(1));
  const CRequest sent = completer.Taken()[0];
  EXPECT_EQ(sent.TranCode, TranCode::kTimeoutReversal);
  EXPECT_EQ(sent.OriginalTranCode, TranCode::kSale);
  EXPECT_EQ(sent.ReversalAttempts, 1);
  EXPECT_EQ(sent.AcctNo, "4111111111111111");
  EXPECT_NE(log.Text().find("Reloaded 1 Reversal(s) owed from " + ledger.Path()), std::string::npos);
}

}  // namespace
