// The request worker against the gateway simulator and a dial link stand-in:
// routing by transport method, the final state of every outcome, the
// reversals it queues, its posts to the traffic view and its log lines, and
// the dial hand-off's retry, stop and lost-record endings.

#include "processor/RequestWorker.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "GatewayTestFixture.h"
#include "core/LogMask.h"
#include "lanes/records/ReversalLedger.h"
#include "lanes/records/TimeoutReversal.h"
#include "processor/TransportMethod.h"
#include "support/ControlText.h"
#include "support/FaultyFileSystem.h"
#include "support/RecordedView.h"
#include "support/RequestBuilder.h"
#include "support/ReversalTestSupport.h"
#include "support/VisibleBytes.h"
#include "support/Watchdog.h"

namespace {

using testsupport::kFS;
using gatewaysim::CGatewayAction;
using testsupport::Visible;

// A link's error text that a modem's answer made: a peer's text.
constexpr const char* kLostCarrier = "Lost Carrier Waiting for Response.\r\nCVV 123";

// What the dial link stand-in does with the next record handed to it.
enum class DialStep {
  kAnswer,         // kDialAnswered with a reply
  kFailBefore,     // kDialFailedBeforeSending, "BUSY"
  kFailAfter,      // kDialFailedAfterSending, with a partial reply to be cleared
  kHoldAndStop,    // left waiting; HostStopEvent is set
  kRemove,         // the record is taken out of the queue
};

// The dial link as the request worker sees it: it serves each record the
// worker hands over (at the hand-over itself, from the queue's observer) with
// the next scripted step, and records what it was handed.
class CDialLinkStandIn : public IDialBackup {
 public:
  explicit CDialLinkStandIn(platform::CEvent& hostStop) : hostStop_(hostStop) {}
  bool IsRunning() const override { return running; }

  void OnChange(CRequestQueue& queue, const RequestQueueChange& change) {
    if (change.What != RequestQueueChange::Kind::kUpdated || change.State != RequestState::kWaitingForDial) return;
    CRequest record;
    ASSERT_TRUE(queue.GetById(change.SequenceId, record));
    if (!handed.empty() && handed.back() == record) return;  // written back as it was handed
    handed.push_back(record);
    if (script.empty()) return;
    const DialStep step = script.front();
    script.pop_front();
    switch (step) {
      case DialStep::kAnswer:
        record.State = RequestState::kDialAnswered;
        record.Reply.ProcessorReply = "dial reply";
        break;
      case DialStep::kFailBefore:
        record.State = RequestState::kDialFailedBeforeSending;
        record.Reply.LinkErrorText = "BUSY";
        break;
      case DialStep::kFailAfter:
        record.State = RequestState::kDialFailedAfterSending;
        record.Reply.LinkErrorText = kLostCarrier;
        record.Reply.ProcessorReply = "partial";
        break;
      case DialStep::kHoldAndStop:
        if (atHold) atHold();
        hostStop_.Set();
        return;
      case DialStep::kRemove:
        queue.RemoveById(change.SequenceId);
        return;
    }
    queue.UpdateByIdIf(change.SequenceId, {RequestState::kWaitingForDial}, record);
  }

  bool running = true;
  std::deque<DialStep> script;
  std::vector<CRequest> handed;  // copies as handed over
  std::function<void()> atHold;  // run as kHoldAndStop holds a record

 private:
  platform::CEvent& hostStop_;
};

// A credit Sale of 10.00 whose processor message is already built.
CRequest BuiltRequest(TranCode tranCode = TranCode::kSale) {
  return testsupport::Sale().Tran(tranCode).Amount("10.00", "1000").Sent(testsupport::SwipedSaleMessage(1, "1000") + kFS);
}

class RequestWorkerTest : public gatewaytest::GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    ledger_.Load();
    settings_.connection = Settings();
    settings_.dialPollMs = 1;
    settings_.dialRetryPauseMs = 1;
    settings_.dialExchangeMaxMs = 20;
    BeginCase({});
  }

  // A fresh start for one case of a table: the parameters (defaults with
  // `changes`), a new simulator, the stand-in, the posts and the events;
  // Reversals and CaseLog show only what the case brings.
  void BeginCase(std::initializer_list<std::pair<int, std::string>> changes) {
    SetParameters(changes);
    simulator_ = Simulator();
    selector_ = std::make_unique<CHostSelector>(Endpoint(*simulator_), Endpoint(*simulator_));
    dial_.running = true;
    dial_.script.clear();
    dial_.handed.clear();
    view_.Clear();
    hostStop_.Reset();
    dialLineUp_.Reset();
    reversalsBefore_ = ledger_.GetCount();
    openBefore_ = ledger_.OpenCount();
    logBefore_ = Log().size();
  }

  CRequestWorkerServices Services() { return Services(ledger_); }
  CRequestWorkerServices Services(CReversalLedger& ledger) {
    return {inFlight_,    ledger, provider_,      *selector_, TheParameterStore, hostStop_,
            dialLineUp_, &dial_, &log_, view_,      view_,             settings_};
  }

  // Queues the request as a lane would and marks it given to a worker as
  // the host interface would.
  CRequest Dispatched(CRequest request) {
    inFlight_.Add(request);
    request.State = RequestState::kWithWorker;
    request.SendTime = 1700000000;
    inFlight_.UpdateById(request.SequenceId, request);
    return request;
  }

  // Runs a worker over the dispatched request on this thread and returns the
  // queue's copy afterwards.
  CRequest RunWorker(CRequest request) { return RunWorker(request, ledger_); }
  CRequest RunWorker(CRequest request, CReversalLedger& ledger) {
    request = Dispatched(request);
    const int id = ids_.NewId();
    RequestWorker(Services(ledger), CWorkerStartBlock{request, id, &ids_});
    EXPECT_EQ(ids_.GetCount(), 0) << "the worker gives its id back";
    CRequest after;
    EXPECT_TRUE(inFlight_.GetById(request.SequenceId, after));
    return after;
  }

  // The reversals the case owes.
  std::vector<CRequest> Reversals() const {
    std::vector<CRequest> all;
    ledger_.Snapshot(all);
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(reversalsBefore_));
    return all;
  }
  // The transactions the case left open: an answer's, for its lane session
  // to settle.
  size_t OpenEntries() const { return ledger_.OpenCount() - openBefore_; }
  // The log lines the case wrote.
  std::string CaseLog() { return Log().substr(logBefore_); }

  void StopSimulator() { simulator_->Stop(); }  // the port stays known and refuses

  std::unique_ptr<gatewaysim::CGatewaySimulator> simulator_;
  std::unique_ptr<CHostSelector> selector_;
  platform::CEvent dialLineUp_{true, false};
  CDialLinkStandIn dial_{hostStop_};
  CRequestQueue inFlight_{[this](const RequestQueueChange& change) { dial_.OnChange(inFlight_, change); }};
  testsupport::CFaultyFileSystem files_;
  CReversalLedger ledger_{dir_.Path(), testsupport::LedgerKeyFolder(dir_.Path()), &log_, files_};
  CRequestIdList ids_{hostStop_};
  CRequestWorkerSettings settings_;
  testsupport::CRecordedView view_;
  int reversalsBefore_ = 0;
  size_t openBefore_ = 0;
  size_t logBefore_ = 0;
};

constexpr auto kIpSending = TrafficMessage::kIpRequestSending;
constexpr auto kIpReceived = TrafficMessage::kIpResponseReceived;
constexpr auto kDialSending = TrafficMessage::kDialRequestSending;
constexpr auto kDialEnded = TrafficMessage::kDialResponseReceived;

TEST(TransportMethodTest, OnlyOneAndTwoAreDialMethods) {
  const struct {
    const char* value;  // nullptr: the parameter is absent
    TransportMethod expected;
  } cases[] = {{nullptr, TransportMethod::kIpOnly},          {"", TransportMethod::kIpOnly},
               {"0", TransportMethod::kIpOnly},              {"1", TransportMethod::kIpWithDialBackup},
               {"2", TransportMethod::kDialOnly},            {"02", TransportMethod::kDialOnly},
               {"3", TransportMethod::kIpOnly},              {"A", TransportMethod::kIpOnly},
               {"12", TransportMethod::kIpOnly}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(absent)" : c.value);
    CParamSet set;
    if (c.value != nullptr) {
      set.Entry(paramnumbers::kTransportMethod) = CParamEntry(CParamType("AN2", 0, 5), "TRANSPORT METHOD", c.value);
    }
    EXPECT_EQ(TransportMethodOf(set), c.expected);
  }
}

TEST_F(RequestWorkerTest, IpOutcomesGiveTheirStateReversalPostsAndLogLines) {
  const std::string timeout = "Timeout Waiting for Verifiable Packet from Host (ReceiveAndDecrypt)";
  const struct {
    const char* name;
    TranCode tranCode;
    CGatewayAction::Kind gateway;
    bool gatewayDown;
    size_t payloadBytes;  // a processor request this long, when not 0
    RequestState state;
    size_t reversals;
    std::vector<TrafficMessage> posts;
    std::vector<std::string> logLines;
    uint32_t handshakeTrickleMs = 0;  // the gateway's handshake a byte at a time, this far apart
  } cases[] = {
      {"approved", TranCode::kSale, CGatewayAction::Kind::kReply, false, 0, RequestState::kAnsweredOverIp, 0,
       {kIpSending, kIpReceived},
       {"Sending Request IP", "RESPONSE from GLOBALADVANTAGE ->[{Truncated}] for LANE-1"}},
      {"sale sent, no reply", TranCode::kSale, CGatewayAction::Kind::kStall, false, 0, RequestState::kNoValidReply,
       1, {kIpSending},
       {"RESPONSE from GLOBALADVANTAGE INTERFACE(1) ->[" + timeout + "] for LANE-1",
        "RESPONSE from GLOBALADVANTAGE INTERFACE(4) ->[" + timeout + "] for LANE-1"}},
      {"return sent, no reply", TranCode::kReturn, CGatewayAction::Kind::kStall, false, 0,
       RequestState::kNoValidReply, 0, {kIpSending}, {"INTERFACE(1) ->[" + timeout}},
      {"nothing sent", TranCode::kSale, CGatewayAction::Kind::kReply, false, 17000,
       RequestState::kFailedBeforeSending, 0, {kIpSending},
       {"RESPONSE from GLOBALADVANTAGE INTERFACE(2) ->[Message too large to Send!.] for LANE-1",
        "RESPONSE from GLOBALADVANTAGE INTERFACE(4) ->[Message too large to Send!.] for LANE-1"}},
      {"gateway down", TranCode::kSale, CGatewayAction::Kind::kReply, true, 0, RequestState::kFailedBeforeSending,
       0, {}, {"RESPONSE from GLOBALADVANTAGE INTERFACE(3) ->["}},
      // Each endpoint is given up at the opening's deadline: the lane has
      // its answer long before the handshake could end.
      {"handshake trickled", TranCode::kSale, CGatewayAction::Kind::kReply, false, 0,
       RequestState::kFailedBeforeSending, 0, {},
       {"RESPONSE from GLOBALADVANTAGE INTERFACE(3) ->[Server disconnected unexpectedly.] for LANE-1"}, 20},
  };
  settings_.connection.replyBudgetMs = 300;
  settings_.connection.openDeadlineMs = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BeginCase({});
    simulator_->SetDefaultAction(CGatewayAction::Of(c.gateway));
    simulator_->SetHandshakeTrickle(c.handshakeTrickleMs);
    if (c.gatewayDown) StopSimulator();
    CRequest request = BuiltRequest(c.tranCode);
    if (c.payloadBytes != 0) request.Reply.ProcessorRequest.resize(c.payloadBytes, 'x');

    testsupport::CWatchdog watchdog(kWaitMs, [this] { StopSimulator(); });
    const auto started = std::chrono::steady_clock::now();
    const CRequest after = RunWorker(request);
    // Two openings and a reply budget at most, with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_EQ(after.State, c.state);
    EXPECT_EQ(Reversals().size(), c.reversals);
    EXPECT_EQ(OpenEntries(), c.state == RequestState::kAnsweredOverIp ? 1u : 0u);
    EXPECT_EQ(view_.Posts(), c.posts);
    const std::string log = CaseLog();
    for (const std::string& line : c.logLines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    if (c.state == RequestState::kAnsweredOverIp) {
      EXPECT_NE(after.Reply.ProcessorReply.find("APPROVAL"), std::string::npos) << Visible(after.Reply.ProcessorReply);
      EXPECT_EQ(log.find("APPROVAL"), std::string::npos) << "the processor's reply never reaches the log";
      EXPECT_TRUE(after.Reply.LinkErrorText.empty());
    } else {
      EXPECT_FALSE(after.Reply.LinkErrorText.empty());
    }
    if (c.reversals == 1) {
      EXPECT_EQ(Reversals()[0].TranCode, TranCode::kTimeoutReversal);
      EXPECT_EQ(Reversals()[0].OriginalTranCode, c.tranCode);
      EXPECT_NE(log.find("-- because 4021"), std::string::npos);
    }
    EXPECT_TRUE(dial_.handed.empty());
  }
}

// The gateway's own text reaches the log on the line of its outcome, never as
// a line of its own nor as a control sequence, with card data masked and cut
// to a length that says how long it was.
TEST_F(RequestWorkerTest, AGatewaysStatusTextIsLoggedOnOneLine) {
  CGatewayAction refusal;
  refusal.statusCode = 5;
  const std::string shown = "Bad merchant\r\n[10:00:00]Interfaces Stopped.\x1B[2J\x07\x9B" "2J CVV2: 322 ";
  refusal.statusMsg = shown + std::string(60000, '.');
  refusal.withPayload = false;
  simulator_->SetDefaultAction(refusal);
  const CRequest after = RunWorker(BuiltRequest(TranCode::kSale));
  EXPECT_EQ(after.State, RequestState::kNoValidReply);
  const std::string log = CaseLog();
  const size_t textLength = std::string("GA:5-").size() + refusal.statusMsg.size();
  const size_t dotsKept = kMostPeerTextLogged - std::string("GA:5-").size() - shown.size();
  const std::string logged = "INTERFACE(1) ->[GA:5-Bad merchant\\r\\n[10:00:00]Interfaces Stopped.\\x1B[2J\\x07\\x9B2J "
                             "CVV2: XXX " + std::string(dotsKept, '.') + "{cut: " + std::to_string(textLength) +
                             " bytes in all}] for LANE-1";
  EXPECT_NE(log.find(logged), std::string::npos) << Visible(log);
  EXPECT_EQ(log.find_first_of("\r\x1B\x07\x9B"), std::string::npos) << Visible(log);
}

TEST_F(RequestWorkerTest, EmvParameterDownloadIsAnsweredWithoutTheProcessor) {
  CRequest request = BuiltRequest(TranCode::kEmvParamDownload);
  request.Reply.ProcessorRequest.clear();
  const CRequest after = RunWorker(request);
  EXPECT_EQ(after.State, RequestState::kAnsweredOverIp);
  EXPECT_EQ(simulator_->ConnectionCount(), 0u);
  EXPECT_TRUE(view_.Posts().empty());
  EXPECT_EQ(Log().find("Sending Request"), std::string::npos);
}

TEST_F(RequestWorkerTest, TransportMethodAndLineStateChooseTheRoute) {
  const struct {
    const char* name;
    const char* method;
    bool lineUp;
    bool dialRunning;
    bool gatewayDown;
    CGatewayAction::Kind gateway;
    bool expectDial;
    int expectRetryFlag;
    RequestState state;
  } cases[] = {
      {"backup, call up: dial without IP", "1", true, true, false, CGatewayAction::Kind::kReply, true, 1,
       RequestState::kAnsweredOverDial},
      {"backup, connect fails: dial, no retry", "1", false, true, true, CGatewayAction::Kind::kReply, true, 0,
       RequestState::kAnsweredOverDial},
      {"backup, connected then no reply: no dial", "1", false, true, false, CGatewayAction::Kind::kStall, false, 0,
       RequestState::kNoValidReply},
      {"backup, link not running: IP only", "1", true, false, true, CGatewayAction::Kind::kReply, false, 0,
       RequestState::kFailedBeforeSending},
      {"IP only, connect fails: never dial", "0", true, true, true, CGatewayAction::Kind::kReply, false, 0,
       RequestState::kFailedBeforeSending},
      {"method 3 is IP only", "3", true, true, false, CGatewayAction::Kind::kReply, false, 0,
       RequestState::kAnsweredOverIp},
      {"dial only", "2", false, true, false, CGatewayAction::Kind::kReply, true, 0, RequestState::kAnsweredOverDial},
      {"dial only, link not running", "2", false, false, false, CGatewayAction::Kind::kReply, false, 0,
       RequestState::kFailedBeforeSending},
  };
  settings_.connection.replyBudgetMs = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BeginCase({{paramnumbers::kTransportMethod, c.method}});
    simulator_->SetDefaultAction(CGatewayAction::Of(c.gateway));
    if (c.gatewayDown) StopSimulator();
    dial_.running = c.dialRunning;
    dial_.script = {DialStep::kAnswer};
    if (c.lineUp) dialLineUp_.Set();

    const CRequest after = RunWorker(BuiltRequest());
    EXPECT_EQ(after.State, c.state);
    ASSERT_EQ(dial_.handed.size(), c.expectDial ? 1u : 0u);
    if (c.expectDial) {
      EXPECT_EQ(dial_.handed[0].DialRetry, c.expectRetryFlag);
      EXPECT_EQ(after.Reply.ProcessorReply, "dial reply");
      EXPECT_EQ(view_.Posts(), (std::vector<TrafficMessage>{kDialSending, kDialEnded}));
      if (c.lineUp) {
        EXPECT_EQ(simulator_->ConnectionCount(), 0u) << "no IP attempt while a call is up";
      }
    }
    if (std::string(c.method) == "2" && !c.dialRunning) {
      EXPECT_EQ(after.Reply.LinkErrorText, CRequestWorker::kDialNotRunningText);
    }
  }
}

// Every attempt that went out without an answer is reversed, also when a
// retry follows: the retry is a transaction of its own (a new ledger id), so
// an answered retry is delivered while the first attempt is reversed. The
// final state follows the last attempt.
TEST_F(RequestWorkerTest, DialOutcomesRetryOnceAndReverseEachAttemptSentWithoutAnAnswer) {
  const struct {
    const char* name;
    bool lineUp;  // the request joins a call that is up: one retry allowed
    TranCode tranCode;
    std::deque<DialStep> steps;
    RequestState state;
    size_t reversals;
  } cases[] = {
      {"answered", false, TranCode::kDebitSale, {DialStep::kAnswer}, RequestState::kAnsweredOverDial, 0},
      {"sent, no reply", false, TranCode::kDebitSale, {DialStep::kFailAfter}, RequestState::kNoValidReply, 1},
      {"return sent, no reply", false, TranCode::kReturn, {DialStep::kFailAfter}, RequestState::kNoValidReply, 0},
      {"not sent", false, TranCode::kDebitSale, {DialStep::kFailBefore}, RequestState::kFailedBeforeSending, 0},
      {"own call gets no retry", false, TranCode::kDebitSale, {DialStep::kFailBefore, DialStep::kAnswer},
       RequestState::kFailedBeforeSending, 0},
      {"retry answered: the first attempt reversed", true, TranCode::kDebitSale,
       {DialStep::kFailAfter, DialStep::kAnswer}, RequestState::kAnsweredOverDial, 1},
      {"retry also unanswered: each attempt reversed", true, TranCode::kDebitSale,
       {DialStep::kFailAfter, DialStep::kFailAfter}, RequestState::kNoValidReply, 2},
      {"retry not sent after a sent attempt", true, TranCode::kDebitSale,
       {DialStep::kFailAfter, DialStep::kFailBefore}, RequestState::kFailedBeforeSending, 1},
      {"retry sent after an unsent attempt", true, TranCode::kDebitSale,
       {DialStep::kFailBefore, DialStep::kFailAfter}, RequestState::kNoValidReply, 1},
      {"neither sent", true, TranCode::kDebitSale, {DialStep::kFailBefore, DialStep::kFailBefore},
       RequestState::kFailedBeforeSending, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BeginCase({{paramnumbers::kTransportMethod, "2"}});
    dial_.script = c.steps;
    if (c.lineUp) dialLineUp_.Set();

    const CRequest after = RunWorker(BuiltRequest(c.tranCode));
    EXPECT_EQ(after.State, c.state);
    const std::vector<CRequest> reversals = Reversals();
    ASSERT_EQ(reversals.size(), c.reversals);
    EXPECT_EQ(OpenEntries(), c.state == RequestState::kAnsweredOverDial ? 1u : 0u);
    const size_t attempts = c.lineUp ? 2 : 1;
    ASSERT_EQ(dial_.handed.size(), attempts);
    // Opened before the first hand-over; a retry after an attempt that went
    // out is opened afresh, one after an attempt that did not keeps its id.
    EXPECT_NE(dial_.handed[0].LedgerId, 0u);
    EXPECT_EQ(after.LedgerId, dial_.handed.back().LedgerId);
    if (c.lineUp) {
      EXPECT_EQ(dial_.handed[1].LedgerId != dial_.handed[0].LedgerId, c.steps.front() == DialStep::kFailAfter);
    }
    // Each reversal is of an attempt that went out unanswered, once.
    std::vector<uint64_t> reversed;
    for (const CRequest& r : reversals) reversed.push_back(r.LedgerId);
    std::vector<uint64_t> unanswered;
    for (size_t i = 0; i < attempts; ++i) {
      if (c.steps[i] == DialStep::kFailAfter && c.reversals > 0) unanswered.push_back(dial_.handed[i].LedgerId);
    }
    EXPECT_EQ(reversed, unanswered);
    std::vector<TrafficMessage> posts(attempts, kDialSending);
    posts.push_back(kDialEnded);
    EXPECT_EQ(view_.Posts(), posts);
    const std::string log = CaseLog();
    EXPECT_NE(log.find("Sending Request Dial"), std::string::npos);
    if (c.lineUp) {
      // The retry carries the same message and nothing of the failed attempt.
      EXPECT_EQ(dial_.handed[1].Reply.ProcessorRequest, dial_.handed[0].Reply.ProcessorRequest);
      EXPECT_TRUE(dial_.handed[1].Reply.ProcessorReply.empty());
      EXPECT_TRUE(dial_.handed[1].Reply.LinkErrorText.empty());
      EXPECT_EQ(dial_.handed[1].DialRetry, 0);
      EXPECT_NE(log.find("Sending Request Dial (retry)"), std::string::npos);
    }
    size_t handlerLines = 0;
    for (size_t at = log.find("reverse handler"); at != std::string::npos; at = log.find("reverse handler", at + 1)) {
      ++handlerLines;
      const std::string shown = "->[Lost Carrier Waiting for Response.\\r\\nCVV XXX] for";
      EXPECT_EQ(log.compare(log.find("->[", at), shown.size(), shown), 0) << log;
    }
    EXPECT_EQ(handlerLines, c.reversals) << log;
    if (c.state != RequestState::kAnsweredOverDial) {
      EXPECT_FALSE(after.Reply.LinkErrorText.empty());
    }
  }
}

// A reversal's dial retry is the same attempt of it: once a send of it went
// out, it ends sent without an answer (its attempt counts), however the
// retry ends.
TEST_F(RequestWorkerTest, AReversalSentOverDialEndsSentWhateverItsRetryBecomes) {
  const struct {
    const char* name;
    const char* account;
    std::deque<DialStep> steps;
    RequestState state;
  } cases[] = {
      {"sent, retry not sent", "4111111111111111", {DialStep::kFailAfter, DialStep::kFailBefore},
       RequestState::kNoValidReply},
      {"not sent, retry sent", "5500000000000004", {DialStep::kFailBefore, DialStep::kFailAfter},
       RequestState::kNoValidReply},
      {"neither sent", "6011000000000004", {DialStep::kFailBefore, DialStep::kFailBefore},
       RequestState::kFailedBeforeSending},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BeginCase({{paramnumbers::kTransportMethod, "1"}});
    dial_.script = c.steps;
    dialLineUp_.Set();  // the reversal joins a call that is up: one retry
    ASSERT_TRUE(AddTimeoutReversal(ledger_, testsupport::ApprovedSaleRecord(c.account), "4021"));
    std::vector<CRequest> taken;
    ledger_.TakeReady(taken);
    ASSERT_EQ(taken.size(), 1u);
    taken[0].Reply.ProcessorRequest = "REV";

    EXPECT_EQ(RunWorker(taken[0]).State, c.state);
    EXPECT_EQ(dial_.handed.size(), 2u);
  }
}

TEST_F(RequestWorkerTest, NothingIsSentWhenTheLedgerCannotBeWritten) {
  for (const char* method : {"0", "2"}) {
    SCOPED_TRACE(method);
    BeginCase({{paramnumbers::kTransportMethod, method}});
    dial_.script = {DialStep::kAnswer};
    files_.FailOn(testsupport::FileCall::kWrite, ENOSPC, CReversalLedger::kFileName);
    const CRequest after = RunWorker(BuiltRequest(TranCode::kSale));
    EXPECT_EQ(after.State, RequestState::kFailedBeforeSending);
    EXPECT_EQ(after.Reply.LinkErrorText, "The reversal ledger could not be written.");
    EXPECT_EQ(simulator_->EnvelopeCount(), 0u);
    EXPECT_TRUE(dial_.handed.empty());
    EXPECT_TRUE(Reversals().empty());
    EXPECT_EQ(OpenEntries(), 0u);
    const std::string log = CaseLog();
    EXPECT_NE(log.find("Reversal ledger could not be written: "), std::string::npos) << log;
    EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
    EXPECT_NE(log.find("Request of LANE-1 not sent: The reversal ledger could not be written."), std::string::npos)
        << log;
  }
}

TEST_F(RequestWorkerTest, AStopEndsTheDialWaitAndFinishesAnOutcomeThatArrived) {
  const struct {
    const char* name;
    bool lineUp;
    std::deque<DialStep> steps;
    RequestState state;  // in the queue afterwards
    size_t reversals;
    size_t handed;
  } cases[] = {
      {"still with the link", false, {}, RequestState::kWaitingForDial, 0, 1},
      {"answered just before", false, {DialStep::kAnswer}, RequestState::kAnsweredOverDial, 0, 1},
      {"failed after sending", false, {DialStep::kFailAfter}, RequestState::kNoValidReply, 1, 1},
      {"failed, retry due", true, {DialStep::kFailAfter}, RequestState::kNoValidReply, 1, 1},
      {"retry still with the link", true, {DialStep::kFailAfter, DialStep::kHoldAndStop},
       RequestState::kWaitingForDial, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BeginCase({{paramnumbers::kTransportMethod, "2"}});
    dial_.script = c.steps;
    if (c.lineUp) dialLineUp_.Set();
    if (c.steps.size() < 2) hostStop_.Set();

    const CRequest after = RunWorker(BuiltRequest(TranCode::kDebitSale));
    EXPECT_EQ(after.State, c.state);
    EXPECT_EQ(Reversals().size(), c.reversals);
    EXPECT_EQ(dial_.handed.size(), c.handed);
    EXPECT_EQ(view_.Posts().back(), kDialEnded);
  }
}

TEST_F(RequestWorkerTest, ARecordThatLeavesTheQueueEndsTheDialWaitAsSentWithoutAnswer) {
  BeginCase({{paramnumbers::kTransportMethod, "2"}});
  dial_.script = {DialStep::kRemove};
  const CRequestWorkerServices services = Services();
  CRequestWorker worker(services, Dispatched(BuiltRequest(TranCode::kSale)));
  EXPECT_TRUE(worker.RouteRequest());
  worker.WriteBack();
  const CRequest& after = worker.Request();
  EXPECT_EQ(after.State, RequestState::kNoValidReply);
  EXPECT_EQ(after.Reply.LinkErrorText, CRequestWorker::kRecordGoneText);
  EXPECT_EQ(inFlight_.GetCount(), 0);
  EXPECT_EQ(Reversals().size(), 1u);
  EXPECT_EQ(view_.Posts(), (std::vector<TrafficMessage>{kDialSending, kDialEnded}));
}

// A host that ends while a reversal's connection is still being opened, or
// while the reversal waits for its dial call, has not reached the processor
// with it: the next start owes the same attempt, however often that happens.
// Once its connection is open the attempt counts.
TEST_F(RequestWorkerTest, AReversalAttemptCountsOnlyOnceItsConnectionIsOpen) {
  const struct {
    const char* name;
    const char* method;
    bool lineUp;
    std::deque<DialStep> steps;  // the dial link's; none: over IP
    bool reached;                // over IP: the gateway has the reversal (else it holds the handshake)
  } cases[] = {
      {"connection opening", "0", false, {}, false},
      {"with the dial link", "2", false, {DialStep::kHoldAndStop}, false},
      {"dial retry after a busy line", "1", true, {DialStep::kFailBefore, DialStep::kHoldAndStop}, false},
      {"sent, no answer yet", "0", false, {}, true},
  };
  settings_.connection.openDeadlineMs = kWaitMs;
  settings_.connection.handshakeReadTimeoutMs = kWaitMs;
  settings_.connection.replyBudgetMs = kWaitMs;
  const std::string keys = dir_ / "keys";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folders = dir_ / c.name;
    const auto folderOf = [&](int start) { return (folders / std::to_string(start)).string(); };
    std::filesystem::create_directories(folderOf(1));
    {
      CReversalLedger earlier(folderOf(1), keys, nullptr);
      earlier.Load();
      ASSERT_TRUE(AddTimeoutReversal(earlier, testsupport::ApprovedSaleRecord(), "4021"));
    }
    const size_t logBefore = Log().size();
    const int kills = c.reached ? 1 : 3;
    for (int start = 1; start <= kills; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      BeginCase({{paramnumbers::kTransportMethod, c.method}});
      if (c.reached) {
        simulator_->SetDefaultAction(CGatewayAction::Stall());
      } else {
        simulator_->SetHandshakeTrickle(200);  // each connection held in its handshake
      }
      dial_.script = c.steps;
      if (c.lineUp) dialLineUp_.Set();
      CReversalLedger ledger(folderOf(start), keys, &log_);
      ASSERT_EQ(ledger.Load(), CReversalLedger::LoadOutcome::kLoaded);
      std::vector<CRequest> taken;
      ledger.TakeReady(taken);
      ASSERT_EQ(taken.size(), 1u);
      ASSERT_TRUE(taken[0].BuildHostRequest(&log_));

      // The host is killed: the next start finds the ledger as it is now.
      const auto kill = [&] {
        std::filesystem::create_directories(folderOf(start + 1));
        std::filesystem::copy_file(ledger.Path(), CReversalLedger::LedgerPath(folderOf(start + 1)));
      };
      dial_.atHold = kill;
      std::thread killer;
      if (c.steps.empty()) {
        killer = std::thread([&] {
          if (c.reached ? simulator_->WaitForEnvelopes(1, kWaitMs) : simulator_->WaitForConnections(1, kWaitMs)) kill();
          hostStop_.Set();
        });
      }
      RunWorker(taken[0], ledger);
      if (killer.joinable()) killer.join();
      dial_.atHold = nullptr;
      ASSERT_TRUE(std::filesystem::exists(CReversalLedger::LedgerPath(folderOf(start + 1))));
    }
    CReversalLedger next(folderOf(kills + 1), keys, &log_);
    ASSERT_EQ(next.Load(), CReversalLedger::LoadOutcome::kLoaded);
    std::vector<CRequest> owed;
    next.Snapshot(owed);
    ASSERT_EQ(owed.size(), 1u);
    EXPECT_EQ(owed[0].ReversalAttempts, c.reached ? 2 : 1);
    const std::string log = Log().substr(logBefore);
    EXPECT_EQ(log.find("REVERSAL ABANDONED"), std::string::npos) << log;
  }
}

// A reversal whose connection opens but of which nothing goes out (here: a
// message too large for one record) has not reached the processor: judged
// not sent, it makes the reversals wait as a failed connect does, and is not
// taken again at once, connection after connection, while the gateway
// behaves so.
TEST_F(RequestWorkerTest, AReversalWhoseConnectionOpensButSendsNothingMakesTheReversalsWait) {
  CReversalLedgerSettings ledgerSettings;
  ledgerSettings.unsentRetryPauseMs = 600000;  // longer than the test
  const std::string folder = dir_ / "paced";
  CReversalLedger ledger(folder, testsupport::LedgerKeyFolder(folder), &log_, platform::DefaultFileSystem(),
                         ledgerSettings);
  ASSERT_EQ(ledger.Load(), CReversalLedger::LoadOutcome::kMissing);
  ASSERT_TRUE(AddTimeoutReversal(ledger, testsupport::ApprovedSaleRecord(), "4021"));
  std::vector<CRequest> taken;
  ledger.TakeReady(taken);
  ASSERT_EQ(taken.size(), 1u);
  taken[0].Reply.ProcessorRequest.assign(17000, 'x');

  const CRequest after = RunWorker(taken[0], ledger);
  ASSERT_EQ(after.State, RequestState::kFailedBeforeSending);
  EXPECT_EQ(simulator_->ConnectionCount(), 1u);
  EXPECT_EQ(simulator_->EnvelopeCount(), 0u);
  using Attempt = CReversalLedger::AttemptOutcome;
  ASSERT_TRUE(ledger.Judge({{after.LedgerId, Attempt::kFailedUnsent, after.Reply.LinkErrorText}}));
  EXPECT_TRUE(ledger.ReversalsWait());
  ledger.TakeReady(taken);
  EXPECT_TRUE(taken.empty());
}

}  // namespace
