// The host interface against the gateway simulator: the start-up test, the
// passes that apply abort notices and dispatch queued requests (woken by a
// new record), the refusals, the stop with busy workers, and a reversal tried
// before the dial link runs.

#include "processor/HostInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "GatewayTestFixture.h"
#include "gatewaysim/ProcessorReplies.h"
#include "lanes/records/ReversalLedger.h"
#include "lanes/records/RequestWakeups.h"
#include "lanes/records/TimeoutReversal.h"
#include "processor/ReverseWorker.h"
#include "support/QueueWatch.h"
#include "support/RecordedView.h"
#include "support/RequestBuilder.h"
#include "support/KeptPort.h"
#include "support/ReversalTestSupport.h"
#include "support/TempDir.h"
#include "support/TransactionPrinters.h"
#include "support/Watchdog.h"

namespace {

using gatewaysim::CGatewayAction;

// A keyed credit sale of 12.34 from `client`, queued and not yet sent.
CRequest QueuedSale(const std::string& client) { return testsupport::Sale().Client(client); }

CRequest AbortNotice(const std::string& client) {
  CRequest notice;
  notice.EnvelopeMode = CRequest::kModeAbort;
  notice.State = RequestState::kQueued;
  notice.ClientName = client;
  return notice;
}

class HostInterfaceTest : public gatewaytest::GatewayTest {
 protected:
  static constexpr uint32_t kNoPassMs = 600000;  // passes only when woken

  void SetUp() override {
    GatewayTest::SetUp();
    ledger_.Load();
    simulator_ = Simulator();
    selector_ = std::make_unique<CHostSelector>(Endpoint(*simulator_), Endpoint(*simulator_));
    workerSettings_.connection = Settings();
    SetParameters({{paramnumbers::kNoConnectOnStartup, "Y"}});
  }

  CRequestWorkerServices Services() {
    return {inFlight_,   ledger_, provider_,      *selector_, TheParameterStore, hostStop_,
            dialLineUp_, nullptr, &log_, view_,      view_,             workerSettings_};
  }
  std::unique_ptr<CHostInterface> Interface(CHostInterfaceSettings settings = {}) {
    return std::make_unique<CHostInterface>(Services(), &wakeups_, std::move(settings));
  }

  int Add(CRequest record) {
    inFlight_.Add(record);
    return record.SequenceId;
  }
  CRequest Get(int id) const {
    CRequest record;
    EXPECT_TRUE(inFlight_.GetById(id, record)) << id;
    return record;
  }

  // Waits until the record is in one of `states`.
  bool WaitForState(int id, RequestStateSet states) {
    return watch_.WaitFor(
        [&] {
          CRequest record;
          return inFlight_.GetById(id, record) && states.Contains(record.State);
        },
        kWaitMs);
  }
  bool WaitForFinal(int id) { return WaitForState(id, CRequestWakeups::kHandedBackToLane); }
  // Waits until `count` records were written back failed before sending.
  bool WaitForFailedBeforeSending(int count) {
    return watch_.WaitForChanges(RequestQueueChange::Kind::kUpdated, RequestState::kFailedBeforeSending,
                                 static_cast<size_t>(count), kWaitMs);
  }

  static CReversalLedgerSettings ShortPauses() {
    CReversalLedgerSettings settings;
    settings.unsentRetryPauseMs = 5;
    settings.sentRetryPausesMs = {5};
    return settings;
  }

  std::unique_ptr<gatewaysim::CGatewaySimulator> simulator_;
  std::unique_ptr<CHostSelector> selector_;
  platform::CEvent dialLineUp_{true, false};
  testsupport::CRecordedView view_;
  CRequestWakeups wakeups_;
  testsupport::CQueueWatch watch_{wakeups_.Observer()};
  CRequestQueue inFlight_{watch_.Observer()};
  CReversalLedger ledger_{dir_.Path(), testsupport::LedgerKeyFolder(dir_.Path()), &log_,
                          platform::DefaultFileSystem(), ShortPauses()};
  CRequestWorkerSettings workerSettings_;
};

TEST_F(HostInterfaceTest, StopWithoutStartOnlySetsHostStopEvent) {
  auto host = Interface();
  EXPECT_TRUE(host->Stop());
  EXPECT_TRUE(host->Stop());
  EXPECT_TRUE(hostStop_.IsSet());
  EXPECT_EQ(host->LastError(), "");
}

TEST_F(HostInterfaceTest, TheStartUpTestIsSkippedForDialOnlyAndByParameterEight) {
  const struct {
    const char* method;
    const char* noConnect;
    bool gatewayUp;
    bool started;
    size_t connections;
  } cases[] = {
      {"0", "N", true, true, 1},  {"1", "N", true, true, 1},   {"2", "N", false, true, 0},
      {"0", "Y", false, true, 0}, {"0", "N", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("method ") + c.method + ", parameter 8 " + c.noConnect);
    SetParameters({{paramnumbers::kTransportMethod, c.method}, {paramnumbers::kNoConnectOnStartup, c.noConnect}});
    simulator_ = Simulator();
    selector_ = std::make_unique<CHostSelector>(Endpoint(*simulator_), Endpoint(*simulator_));
    if (!c.gatewayUp) simulator_->Stop();
    hostStop_.Set();

    auto host = Interface();
    EXPECT_EQ(host->Start(), c.started);
    EXPECT_EQ(simulator_->ConnectionCount(), c.connections);
    EXPECT_EQ(hostStop_.IsSet(), !c.started) << "a start clears it; a failed start leaves it set";
    if (!c.started) {
      const std::string error = host->LastError();
      EXPECT_EQ(error.rfind(CHostInterface::kGatewayTestFailedText, 0), 0u) << error;
      EXPECT_NE(error.find("Primary  - "), std::string::npos) << error;
      EXPECT_NE(error.find("\r\nSecondary - "), std::string::npos) << error;
    }
    EXPECT_TRUE(host->Stop());
  }

  // Only an upper-case "Y" skips the test. Parameter 8's type takes nothing
  // else, so a "y" is one the store was given unchecked.
  CParamSettings settings = TheParameterStore.GetParameters();
  CParamSet set = settings.GetParamSet();
  const CParamEntry eight = *set.Find(paramnumbers::kNoConnectOnStartup);
  set.Entry(paramnumbers::kNoConnectOnStartup) = CParamEntry(eight.GetType(), eight.GetName(), "y");
  settings.SetParamSet(set);
  ASSERT_TRUE(TheParameterStore.StoreParameters(settings));
  simulator_->Stop();
  auto host = Interface();
  EXPECT_FALSE(host->Start());
  EXPECT_EQ(host->LastError().rfind(CHostInterface::kGatewayTestFailedText, 0), 0u) << host->LastError();
}

// A gateway that trickles its handshake holds the start-up test no longer
// than the opening's deadline of each endpoint; a cancel given to Start ends
// the test at once, whatever the deadline.
TEST_F(HostInterfaceTest, AStartUpTestHeldByATricklingGatewayEndsAtItsDeadlineOrWhenCancelled) {
  SetParameters({{paramnumbers::kNoConnectOnStartup, "N"}});
  simulator_->SetHandshakeTrickle(20);  // a whole handshake would take half a minute
  const std::string gone = "Server disconnected unexpectedly.";
  const struct {
    const char* name;
    uint32_t deadlineMs;
    bool cancel;
    std::chrono::milliseconds longest;
  } cases[] = {{"two openings' deadlines", 300, false, std::chrono::milliseconds(2 * 300 + 3000)},
               {"cancelled", 600000, true, std::chrono::milliseconds(3000)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    workerSettings_.connection.openDeadlineMs = c.deadlineMs;
    auto host = Interface();
    platform::CEvent cancel{true, false};
    const size_t connectionsBefore = simulator_->ConnectionCount();
    std::thread canceller;
    if (c.cancel) {
      canceller = std::thread([&] {
        EXPECT_TRUE(simulator_->WaitForConnections(connectionsBefore + 1, kWaitMs));
        cancel.Set();
      });
    }
    testsupport::CWatchdog watchdog(kWaitMs, [this] { simulator_->Stop(); });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(host->Start(&cancel));
    const auto took = std::chrono::steady_clock::now() - started;
    if (canceller.joinable()) canceller.join();
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_LT(took, c.longest);
    EXPECT_TRUE(hostStop_.IsSet());
    if (!c.cancel) {
      EXPECT_EQ(host->LastError(), std::string(CHostInterface::kGatewayTestFailedText) + "Primary  - " + gone +
                                       "\r\nSecondary - " + gone);
    }
    EXPECT_TRUE(host->Stop());
  }
}

// Requests to a gateway that trickles its handshake hold their workers no
// longer than the opening's deadline: more of them than there are workers
// all get their final answer within a few deadlines, and the workers are
// free again for the next.
TEST_F(HostInterfaceTest, RequestsHeldByATricklingGatewayFreeTheirWorkersAtTheDeadline) {
  constexpr int kWorkers = 32;
  constexpr int kRequests = 2 * kWorkers;
  constexpr uint32_t kDeadlineMs = 300;
  simulator_->SetHandshakeTrickle(20);
  workerSettings_.connection.openDeadlineMs = kDeadlineMs;
  CHostInterfaceSettings settings;
  settings.maxWorkers = kWorkers;
  auto host = Interface(settings);
  ASSERT_TRUE(host->Start());
  testsupport::CWatchdog watchdog(kWaitMs, [this] { simulator_->Stop(); });

  const auto started = std::chrono::steady_clock::now();
  std::vector<int> ids;
  for (int i = 0; i < kRequests; ++i) ids.push_back(Add(QueuedSale("LANE-" + std::to_string(i))));
  for (int id : ids) {
    ASSERT_TRUE(WaitForFinal(id)) << id;
    EXPECT_EQ(Get(id).State, RequestState::kFailedBeforeSending) << id;
  }
  // Two rounds of workers, each giving up both endpoints at their deadlines.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2 * 2 * kDeadlineMs + 4000));
  EXPECT_FALSE(watchdog.Fired());

  simulator_->SetHandshakeTrickle(0);
  const int next = Add(QueuedSale("LANE-NEXT"));
  ASSERT_TRUE(WaitForFinal(next));
  EXPECT_EQ(Get(next).State, RequestState::kAnsweredOverIp);
  EXPECT_TRUE(host->Stop());
}

TEST_F(HostInterfaceTest, ANewRecordIsDispatchedAtOnceAndAnsweredThroughItsWorker) {
  CHostInterfaceSettings settings;
  settings.passMs = kNoPassMs;
  auto host = Interface(settings);
  ASSERT_TRUE(host->Start());

  const int id = Add(QueuedSale("LANE-1"));
  ASSERT_TRUE(WaitForFinal(id));
  const CRequest answered = Get(id);
  EXPECT_EQ(answered.State, RequestState::kAnsweredOverIp);
  EXPECT_NE(answered.SendTime, CRequest::kSendTimeNotSet);
  ASSERT_EQ(simulator_->EnvelopeCount(), 1u);
  EXPECT_EQ(simulator_->Envelopes()[0].payload, answered.Reply.ProcessorRequest);
  EXPECT_FALSE(answered.Reply.ProcessorReply.empty());
  host->Stop();
  EXPECT_EQ(host->BusyWorkers(), 0);
}

TEST_F(HostInterfaceTest, TheThreadThatAddsARecordDispatchesItWhenNoPassRuns) {
  std::atomic<std::thread::id> startedBy{};
  CHostInterfaceSettings settings;
  settings.passMs = kNoPassMs;
  settings.startThread = [&startedBy](platform::CThread& thread, std::function<void()> body) {
    startedBy = std::this_thread::get_id();
    return thread.Start("request worker", std::move(body), 0);
  };
  auto host = Interface(settings);
  ASSERT_TRUE(host->Start());

  // Dispatched before Add returns: no other thread is woken for it.
  const int id = Add(QueuedSale("LANE-1"));
  EXPECT_NE(Get(id).State, RequestState::kQueued);
  EXPECT_EQ(startedBy.load(), std::this_thread::get_id());
  ASSERT_TRUE(WaitForFinal(id));
  EXPECT_EQ(Get(id).State, RequestState::kAnsweredOverIp);

  // Once stopped, an added record waits for the next start.
  host->Stop();
  const int later = Add(QueuedSale("LANE-2"));
  EXPECT_EQ(Get(later).State, RequestState::kQueued);
}

TEST_F(HostInterfaceTest, StartReturnsOnceTheFirstPassHasDispatchedWhatWaits) {
  // The first pass's worker start looks for a while whether Start returned
  // meanwhile: it must not have, so no lane adds a record before that pass.
  static constexpr uint32_t kLookMs = 200;
  platform::CEvent startReturned{true, false};
  std::atomic<bool> returnedBeforeDispatch{false};
  CHostInterfaceSettings settings;
  settings.passMs = kNoPassMs;
  settings.startThread = [&](platform::CThread& thread, std::function<void()> body) {
    if (startReturned.Wait(kLookMs)) returnedBeforeDispatch = true;
    return thread.Start("request worker", std::move(body), 0);
  };
  auto host = Interface(settings);
  const int waiting = Add(QueuedSale("LANE-1"));
  ASSERT_TRUE(host->Start());
  startReturned.Set();
  EXPECT_NE(Get(waiting).State, RequestState::kQueued);
  ASSERT_TRUE(WaitForFinal(waiting));
  EXPECT_FALSE(returnedBeforeDispatch.load());
  host->Stop();
}

TEST_F(HostInterfaceTest, RecordsQueuedWhileItWasStoppedAreDispatchedByTheFirstPass) {
  CHostInterfaceSettings settings;
  settings.passMs = kNoPassMs;  // no pass but the first comes without a wake-up
  auto host = Interface(settings);
  const int before = Add(QueuedSale("LANE-1"));
  ASSERT_TRUE(host->Start());
  ASSERT_TRUE(WaitForFinal(before));
  host->Stop();
  const int whileStopped = Add(QueuedSale("LANE-2"));
  ASSERT_TRUE(host->Start());
  ASSERT_TRUE(WaitForFinal(whileStopped));
  EXPECT_EQ(Get(whileStopped).State, RequestState::kAnsweredOverIp);
  EXPECT_EQ(simulator_->EnvelopeCount(), 2u);
  host->Stop();
}

TEST_F(HostInterfaceTest, AnAbortNoticeWithdrawsOnlyItsLanesQueuedRequests) {
  const int first = Add(QueuedSale("LANE-1"));
  const int otherLane = Add(QueuedSale("LANE-2"));
  CRequest reversal = QueuedSale("LANE-1");
  reversal.OriginalTranCode = reversal.TranCode;
  reversal.TranCode = TranCode::kTimeoutReversal;
  reversal.TranCodeText = "TimeoutReversal";
  reversal.ReversalAttempts = 1;
  const int reversalId = Add(reversal);
  const int second = Add(QueuedSale("LANE-1"));
  const int notice = Add(AbortNotice("LANE-1"));
  // A notice of LANE-2 handled in an earlier pass, not yet removed by its
  // session: it withdraws nothing any more.
  CRequest handled = AbortNotice("LANE-2");
  handled.State = RequestState::kDelivered;
  Add(handled);
  const int afterHandled = Add(QueuedSale("LANE-2"));

  auto host = Interface();
  ASSERT_TRUE(host->Start());
  for (int id : {otherLane, reversalId, afterHandled}) ASSERT_TRUE(WaitForFinal(id)) << id;
  EXPECT_EQ(Get(first).State, RequestState::kAbortedByLane);
  EXPECT_EQ(Get(second).State, RequestState::kAbortedByLane);
  EXPECT_EQ(Get(notice).State, RequestState::kDelivered);
  EXPECT_EQ(Get(otherLane).State, RequestState::kAnsweredOverIp);
  EXPECT_EQ(Get(afterHandled).State, RequestState::kAnsweredOverIp);
  EXPECT_EQ(Get(reversalId).State, RequestState::kAnsweredOverIp) << "a reversal is never withdrawn by a lane";
  EXPECT_EQ(simulator_->EnvelopeCount(), 3u);

  // A notice that comes after its lane's request has a worker changes only
  // its own state.
  std::vector<CRequest> pass{Get(otherLane), AbortNotice("LANE-2")};
  pass[1].SequenceId = Add(pass[1]);
  host->ApplyAborts(pass);
  EXPECT_EQ(Get(otherLane).State, RequestState::kAnsweredOverIp);
  EXPECT_EQ(Get(pass[1].SequenceId).State, RequestState::kDelivered);
}

TEST_F(HostInterfaceTest, RecordsThatCannotGetAWorkerAreRefusedOrLeftAlone) {
  bool refuseThreads = false;
  CHostInterfaceSettings settings;
  settings.startThread = [&refuseThreads](platform::CThread& thread, std::function<void()> body) {
    return !refuseThreads && thread.Start("request worker", std::move(body), 0);
  };
  auto host = Interface(settings);
  auto dispatch = [&](CRequest record) {
    std::vector<CRequest> pass{record};
    host->DispatchNew(pass);
    EXPECT_EQ(host->BusyWorkers(), 0);
  };

  // No processor message for the tran code: nothing is sent.
  CRequest invalid = QueuedSale("LANE-1");
  invalid.TranCode = TranCode::kNone;
  invalid.SequenceId = Add(invalid);
  dispatch(invalid);
  EXPECT_EQ(Get(invalid.SequenceId).State, RequestState::kFailedBeforeSending);
  EXPECT_EQ(Get(invalid.SequenceId).Reply.LinkErrorText, "No processor message for tran code 0.");

  // Gone from the queue since the snapshot: no worker, and not brought back.
  CRequest gone = QueuedSale("LANE-1");
  gone.SequenceId = Add(gone);
  ASSERT_TRUE(inFlight_.RemoveById(gone.SequenceId));
  dispatch(gone);
  CRequest ignored;
  EXPECT_FALSE(inFlight_.GetById(gone.SequenceId, ignored));

  // No thread: 4024, and the id is given back.
  refuseThreads = true;
  CRequest noThread = QueuedSale("LANE-1");
  noThread.SequenceId = Add(noThread);
  dispatch(noThread);
  EXPECT_EQ(Get(noThread.SequenceId).State, RequestState::kRefused);
  EXPECT_EQ(Get(noThread.SequenceId).ResultCode, ResultCode::kWorkerStartFailed);

  // Stopping: no worker id, 4027.
  hostStop_.Set();
  CRequest stopping = QueuedSale("LANE-1");
  stopping.SequenceId = Add(stopping);
  dispatch(stopping);
  EXPECT_EQ(Get(stopping.SequenceId).State, RequestState::kRefused);
  EXPECT_EQ(Get(stopping.SequenceId).ResultCode, ResultCode::kShuttingDown);

  EXPECT_EQ(simulator_->ConnectionCount(), 0u);
}

// A worker thread that has finished its request takes the next one instead
// of a new thread being made for each; Stop ends the idle ones, and a start
// after it makes threads again.
TEST_F(HostInterfaceTest, RequestsOneAfterAnotherShareWorkerThreadsThatStopEnds) {
  constexpr int kRequests = 8;
  std::atomic<int> made{0};
  CHostInterfaceSettings settings;
  settings.workerIdleMs = 600000;  // only Stop ends an idle worker
  settings.startThread = [&made](platform::CThread& thread, std::function<void()> body) {
    ++made;
    return thread.Start("request worker", std::move(body), 0);
  };
  const int threadsBefore = platform::ThreadsHeld();
  auto host = Interface(settings);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    made = 0;
    ASSERT_TRUE(host->Start());
    for (int i = 0; i < kRequests; ++i) {
      const int id = Add(QueuedSale("LANE-1"));
      ASSERT_TRUE(WaitForFinal(id));
      EXPECT_EQ(Get(id).State, RequestState::kAnsweredOverIp);
    }
    EXPECT_GE(made.load(), 1);
    EXPECT_LE(made.load(), kRequests / 2) << "a thread was made for each request";
    EXPECT_TRUE(host->Stop());
    EXPECT_EQ(platform::ThreadsHeld(), threadsBefore) << "Stop left worker threads behind";
  }
}

// At most maxWorkers requests have a worker (and a gateway connection) at
// once; the rest wait queued, untouched. A worker back in the pool takes the
// next at once (the passes here come only when something wakes them), and
// a reversal at the queue's head goes before the lanes' requests.
TEST_F(HostInterfaceTest, RequestsBeyondTheWorkerBoundWaitQueuedAndReversalsGoFirst) {
  // The gateway answers one envelope per permit.
  platform::CMutex gateMutex;
  platform::CCondition gateChanged;
  int permits = 0;
  auto release = [&](int n) {
    {
      platform::CLock lock(gateMutex);
      permits += n;
    }
    gateChanged.NotifyAll();
  };
  simulator_->SetResponder([&](const gatewaysim::CReceivedEnvelope&, const gatewaysim::CProcessorRequestView&) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    platform::CLock lock(gateMutex);
    while (permits == 0 && gateChanged.WaitUntil(gateMutex, deadline)) {
    }
    if (permits > 0) --permits;
    return CGatewayAction::Approve();
  });
  CHostInterfaceSettings settings;
  settings.passMs = kNoPassMs;
  settings.maxWorkers = 2;
  auto host = Interface(settings);
  ASSERT_TRUE(host->Start());

  std::vector<int> sales;
  for (const char* lane : {"LANE-1", "LANE-2", "LANE-3", "LANE-4"}) sales.push_back(Add(QueuedSale(lane)));
  ASSERT_TRUE(simulator_->WaitForEnvelopes(2, kWaitMs));
  CRequest reversal = QueuedSale("LANE-9");
  reversal.OriginalTranCode = reversal.TranCode;
  reversal.TranCode = TranCode::kTimeoutReversal;
  reversal.TranCodeText = "TimeoutReversal";
  reversal.ReversalAttempts = 1;
  inFlight_.AddFront(reversal);  // wakes a pass, which finds no worker free
  EXPECT_EQ(host->BusyWorkers(), 2);
  for (int id : {sales[2], sales[3], reversal.SequenceId}) EXPECT_EQ(Get(id).State, RequestState::kQueued) << id;

  release(1);
  ASSERT_TRUE(simulator_->WaitForEnvelopes(3, kWaitMs));
  gatewaysim::CProcessorRequestView third;
  ASSERT_TRUE(gatewaysim::ReadProcessorRequest(simulator_->Envelopes()[2].payload, third));
  EXPECT_EQ(third.layout, gatewaysim::ReplyLayout::kReversal);
  EXPECT_EQ(Get(sales[2]).State, RequestState::kQueued);
  EXPECT_EQ(Get(sales[3]).State, RequestState::kQueued);

  release(100);
  for (int id : sales) ASSERT_TRUE(WaitForFinal(id)) << id;
  ASSERT_TRUE(WaitForFinal(reversal.SequenceId));
  EXPECT_EQ(simulator_->EnvelopeCount(), 5u);
  EXPECT_EQ(simulator_->ConnectionCount(), 5u);
  EXPECT_TRUE(host->Stop());
  // The reversal's answer is a line the operator must find whatever peers did
  // to the log; a sale's is the host's own.
  EXPECT_EQ(log_.ClassesOf("->[{Truncated}] for LANE-9"), std::vector<LogLineClass>{LogLineClass::kOperator});
  EXPECT_EQ(log_.ClassesOf("->[{Truncated}] for LANE-1"), std::vector<LogLineClass>{LogLineClass::kHost});
}

TEST_F(HostInterfaceTest, StopEndsAWorkerWaitingForItsReplyWhichIsThenReversed) {
  simulator_->SetDefaultAction(CGatewayAction::Stall());
  workerSettings_.connection.replyBudgetMs = 600000;
  auto host = Interface();
  ASSERT_TRUE(host->Start());
  const int id = Add(QueuedSale("LANE-1"));
  ASSERT_TRUE(simulator_->WaitForEnvelopes(1, kWaitMs));

  EXPECT_TRUE(host->Stop());
  EXPECT_EQ(host->BusyWorkers(), 0);
  EXPECT_EQ(Get(id).State, RequestState::kNoValidReply);
  EXPECT_EQ(ledger_.GetCount(), 1);
}

// Dial only, with the reversal worker and the host interface started before
// the dial link (as the services start them): an owed reversal fails before
// anything is sent, as often as it is tried, and stays owed as the same
// attempt for the link to send once it runs.
TEST_F(HostInterfaceTest, AReversalTriedBeforeTheDialLinkRunsStaysOwedAsTheSameAttempt) {
  SetParameters({{paramnumbers::kTransportMethod, "2"}});
  ASSERT_TRUE(AddTimeoutReversal(ledger_, testsupport::ApprovedSaleRecord(), "4021"));
  const size_t logBefore = Log().size();
  auto host = Interface();
  ASSERT_TRUE(host->Start());
  CReverseWorker reversals(inFlight_, ledger_, &log_, view_, 5);
  ASSERT_TRUE(reversals.Start());
  ASSERT_TRUE(WaitForFailedBeforeSending(CReversalLedger::kMaxAttempts + 1));
  reversals.Stop();
  host->Stop();
  reversals.Settle();

  EXPECT_EQ(ledger_.GetOwedCount(), 1);
  const std::vector<CRequest> owed = testsupport::OwedAfterRestart(dir_.Path());
  ASSERT_EQ(owed.size(), 1u);
  EXPECT_EQ(owed[0].ReversalAttempts, 1);
  const std::string log = Log().substr(logBefore);
  // Said once for all the tries.
  const std::string waiting =
      std::string("Reversals wait for the link to the processor -- ") + CRequestWorker::kDialNotRunningText;
  EXPECT_NE(log.find(waiting), std::string::npos) << log;
  EXPECT_EQ(log.find(waiting), log.rfind(waiting)) << log;
  EXPECT_EQ(log.find("REVERSAL ABANDONED"), std::string::npos) << log;
  EXPECT_EQ(log.find("Adding Reversal (Attempt# 2)"), std::string::npos) << log;
  EXPECT_EQ(simulator_->ConnectionCount(), 0u);
}

TEST_F(HostInterfaceTest, WorkersThatOutlastTheStopAreJoinedBeforeTheInterfaceGoes) {
  platform::CEvent gate{true, false};
  CHostInterfaceSettings settings;
  settings.stopWaitMs = 20;
  settings.startThread = [&gate](platform::CThread& thread, std::function<void()> body) {
    return thread.Start(
        "request worker",
        [&gate, body = std::move(body)] {
          gate.Wait();
          body();
        },
        0);
  };
  auto host = Interface(settings);
  ASSERT_TRUE(host->Start());
  const int id = Add(QueuedSale("LANE-1"));
  ASSERT_TRUE(WaitForState(id, {RequestState::kWithWorker}));

  EXPECT_TRUE(host->Stop());
  EXPECT_EQ(host->BusyWorkers(), 0) << "the busy worker's id is dropped";
  EXPECT_EQ(Get(id).State, RequestState::kWithWorker);

  // Started and stopped again, the interface does not wait for the worker
  // that outlasted the first stop.
  ASSERT_TRUE(host->Start());
  EXPECT_TRUE(host->Stop());
  EXPECT_EQ(Get(id).State, RequestState::kWithWorker);

  std::thread opener([&gate] { gate.Set(); });
  host.reset();  // joins the worker, which finishes on its own
  opener.join();
  EXPECT_TRUE(CRequestWakeups::kHandedBackToLane.Contains(Get(id).State)) << Get(id).State;
}

// While the gateway is away every try of an owed reversal is refused, and the
// pause before the next grows, to the ledger's most (5 minutes; on a clock of
// the test's, which moves only when the test spends a pause). When the gateway
// is back, the first sale that reaches it ends the pause: the reversal goes
// out at once, in no pass but the one that sale's connection wakes, and once.
TEST_F(HostInterfaceTest, AReversalOwedThroughAnOutageGoesOutOnceASaleReachesTheGatewayAgain) {
  testsupport::CKeptPort gatewayPort(platform::kLoopbackAddress);  // refuses while no gateway listens
  ASSERT_NE(gatewayPort.Port(), 0);
  const CHostEndpoint endpoint{"localhost", std::to_string(gatewayPort.Port())};
  CHostSelector selector(endpoint, endpoint);
  std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::now()};
  CReversalLedgerSettings ledgerSettings;  // the pauses as they are: 2 s, doubled up to 5 minutes
  ledgerSettings.now = [&now] { return now.load(); };
  testsupport::TempDir work;
  CReversalLedger ledger(work.Path(), testsupport::LedgerKeyFolder(work.Path()), &log_, platform::DefaultFileSystem(),
                         ledgerSettings);
  ledger.Load();
  gatewaysim::CGatewaySimulator gateway(gatewaytest::Authority());
  CRequestWorkerServices services{inFlight_,   ledger,  provider_, selector, TheParameterStore, hostStop_,
                                  dialLineUp_, nullptr, &log_,     view_,    view_,             workerSettings_};
  CHostInterface host(services, &wakeups_);
  // Its passes come only when something wakes it: while the gateway is away
  // the test wakes it as its pass timer would.
  CReverseWorker reversals(inFlight_, ledger, &log_, view_, kNoPassMs);
  const auto pass = [&ledger] { ledger.AddedEvent().Set(); };
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(AddTimeoutReversal(ledger, testsupport::ApprovedSaleRecord(), "4021"));
  ASSERT_TRUE(reversals.Start());

  const size_t rounds = 10;  // pauses of 2, 4, 8 ... 256 s, then 300 s
  for (size_t round = 1; round <= rounds; ++round) {
    SCOPED_TRACE(round);
    if (round > 1) {
      now = now.load() + std::chrono::minutes(10);  // the pause is spent
      pass();
    }
    ASSERT_TRUE(WaitForFailedBeforeSending(static_cast<int>(round)));
    pass();  // the try is judged, and the reversal waits
    ASSERT_TRUE(watch_.WaitFor(
        [&] { return watch_.Count(RequestQueueChange::Kind::kRemoved, RequestState::kDelivered) >= round; }, kWaitMs));
    ASSERT_TRUE(ledger.ReversalsWait());
  }
  now = now.load() + std::chrono::milliseconds(299999);
  ASSERT_TRUE(ledger.ReversalsWait()) << "the pause has grown to its most";

  ASSERT_TRUE(gateway.Start(gatewayPort.Port())) << gateway.LastErrorText();
  const int sale = Add(QueuedSale("LANE-1"));
  ASSERT_TRUE(gateway.WaitForEnvelopes(2, kWaitMs)) << "the reversal waits out its pause";
  ASSERT_TRUE(WaitForFinal(sale));
  ASSERT_TRUE(watch_.WaitFor([&] { return ledger.GetOwedCount() == 0; }, kWaitMs));
  // Once: a second sale goes out alone.
  ASSERT_TRUE(WaitForFinal(Add(QueuedSale("LANE-2"))));
  size_t reversed = 0;
  for (const gatewaysim::CReceivedEnvelope& envelope : gateway.Envelopes()) {
    gatewaysim::CProcessorRequestView view;
    ASSERT_TRUE(gatewaysim::ReadProcessorRequest(envelope.payload, view));
    reversed += view.layout == gatewaysim::ReplyLayout::kReversal ? 1 : 0;
  }
  EXPECT_EQ(reversed, 1u);
  EXPECT_EQ(gateway.EnvelopeCount(), 3u);
  EXPECT_EQ(log_.Count("Reversals wait for the link to the processor"), 1u);
  EXPECT_EQ(log_.Count("Reversals go out to the processor again"), 1u);
  EXPECT_EQ(log_.Count("Adding Reversal (Attempt# 2)"), 0u);
  reversals.Stop();
  host.Stop();
  gateway.Stop();
}

}  // namespace
