#include "processor/dial/DialBackupLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lanes/records/ReversalLedger.h"
#include "lanes/records/RequestIdList.h"
#include "lanes/records/TimeoutReversal.h"
#include "modemsim/ModemSimulator.h"
#include "parameters/ParamFile.h"
#include "parameters/ParamSettings.h"
#include "platform/SerialDevice.h"
#include "processor/HostSelector.h"
#include "processor/RequestWorker.h"
#include "processor/SspiProvider.h"
#include "support/LogCapture.h"
#include "support/QueueWatch.h"
#include "support/RecordedView.h"
#include "support/RequestBuilder.h"
#include "support/ReversalTestSupport.h"
#include "support/SerialTestSupport.h"
#include "support/SimulatedModem.h"
#include "support/TempDir.h"
#include "support/TransactionPrinters.h"
#include "support/VisibleBytes.h"

namespace {

using testsupport::FastModemOptions;
using testsupport::Visible;

constexpr int kCom = 3;
constexpr uint32_t kWaitMs = 10000;
// The first pause of reversals that wait for the link after a failed call.
constexpr uint32_t kUnsentPauseMs = 50;
const std::string kInit = "AT&FE0Q0V1&C1&Q6X4$F1&D2S7=23S12=4S25=8";
const std::string kDial = "ATDT9,5551234";

// The modem's lines, but to the thread that set the port up (the link's) a
// carrier that is on shows off from its second look on: a call that drops
// right after the dial saw its carrier, before the link looks again.
class CCarrierGoneAtSecondLook : public platform::ISerialLines {
 public:
  explicit CCarrierGoneAtSecondLook(platform::ISerialLines& lines) : lines_(lines) {}
  uint32_t ApplySettings(int fd, const termios& wanted, termios& taken) override {
    owner_.store(std::this_thread::get_id());
    return lines_.ApplySettings(fd, wanted, taken);
  }
  uint32_t GetModemLines(int fd, uint32_t& lines) override {
    const uint32_t code = lines_.GetModemLines(fd, lines);
    if (std::this_thread::get_id() == owner_.load() && (lines & platform::kModemCarrierOn) != 0) {
      if (carrierSeen_) lines &= ~platform::kModemCarrierOn;
      carrierSeen_ = true;
    }
    return code;
  }
  uint32_t SetLine(int fd, platform::SerialLine line, bool raised) override {
    return lines_.SetLine(fd, line, raised);
  }

 private:
  platform::ISerialLines& lines_;
  std::atomic<std::thread::id> owner_{};
  bool carrierSeen_ = false;  // the owner's
};

// The link on the modem simulator, with its own queue, reversal ledger,
// parameters (dial prefix "9,", phone number 5551234) and events; request
// workers, when a test runs them, on the test's thread. Every change to
// InFlightRequests wakes the test's waits.
class DialBackupLinkTest : public ::testing::Test {
 protected:
  static CDialBackupTimes FastTimes() {
    CDialBackupTimes times;
    times.passMs = 5;
    times.initReplyMs = 500;
    times.dialReplyMs = 500;
    times.exchange.enqWaitMs = 100;
    times.exchange.replyMs = 800;
    times.port = testsupport::FastSerialTimes();
    times.port.hangUpReplyMs = 300;
    return times;
  }

  void SetUp() override {
    StoreParameters({});
    ledger_.Load();
  }

  // The defaults, the dial prefix and phone number, and `changes`.
  void StoreParameters(std::initializer_list<std::pair<int, std::string>> changes) {
    CParamSettings settings;
    ASSERT_TRUE(settings.BuildDefaults());
    CParamSet set = settings.GetParamSet();
    ASSERT_TRUE(set.Entry(paramnumbers::kDialPrefix).SetValue("9,"));
    ASSERT_TRUE(set.Entry(paramnumbers::kAuthorizationPhone).SetValue("5551234"));
    for (const auto& [number, value] : changes) ASSERT_TRUE(set.Entry(number).SetValue(value));
    ASSERT_TRUE(settings.SetParamSet(set));
    ASSERT_TRUE(params_.StoreParameters(settings));
  }

  void TearDown() override {
    link_.reset();
    linesSeen_.reset();
    modem_.reset();
  }

  void StartModem(CModemSimulatorOptions options = FastModemOptions()) {
    if (!options.reply) options.reply = [](const std::string& request) { return "R:" + request; };
    modem_ = std::make_unique<CModemSimulator>(std::move(options));
    ASSERT_TRUE(modem_->Start());
    ASSERT_TRUE(testsupport::LinkComPort(dir_.Path(), kCom, modem_->DevicePath()));
  }
  // The modem answers the requests in the order they come, request n after
  // delaysMs[n] (0 past the end), and runs `onRequest` with n as it takes it.
  void StartScriptedModem(std::vector<uint32_t> delaysMs, std::function<void(size_t)> onRequest = {}) {
    StartModem();
    CModemSimulator* const modem = modem_.get();
    scripted_ = FastModemOptions();
    scripted_.replyDelayMs = delaysMs.empty() ? 0 : delaysMs[0];
    auto taken = std::make_shared<std::atomic<size_t>>(0);
    scripted_.reply = [this, modem, delaysMs, onRequest, taken](const std::string& request) {
      // Options set now hold from the next request on.
      const size_t n = (*taken)++;
      CModemSimulatorOptions next = scripted_;
      next.replyDelayMs = n + 1 < delaysMs.size() ? delaysMs[n + 1] : 0;
      modem->SetOptions(next);
      if (onRequest) onRequest(n);
      return "R:" + request;
    };
    modem->SetOptions(scripted_);  // before any call: the link is not started yet
  }
  // `lines`: the modem lines the link sees (null: the modem's own); `ledger`:
  // the link's (null: ledger_).
  void MakeLink(CDialBackupTimes times = FastTimes(), platform::ISerialLines* lines = nullptr,
                CReversalLedger* ledger = nullptr) {
    CDialBackupServices services{inFlight_, ledger != nullptr ? *ledger : ledger_, params_, hostStop_, lineUp_, &log_};
    if (lines == nullptr) lines = &modem_->Lines();
    link_ = std::make_unique<CDialBackupLink>(services, CDialBackupSettings{dir_.Path(), lines, times});
  }
  void StartLink(CDialBackupTimes times = FastTimes(), platform::ISerialLines* lines = nullptr,
                 CReversalLedger* ledger = nullptr) {
    MakeLink(times, lines, ledger);
    ASSERT_TRUE(link_->Start(kCom)) << link_->LastError();
  }

  // A credit sale (reversible) as a request worker hands it to the link.
  static CRequest Sale(const std::string& processorRequest, TranCode tranCode = TranCode::kSale) {
    return testsupport::Sale().Tran(tranCode).Sequence(41).State(RequestState::kWaitingForDial).Sent(processorRequest);
  }
  // A timeout reversal's first attempt, as a request worker hands it over.
  static CRequest Reversal(const std::string& processorRequest) {
    CRequest reversal = Sale(processorRequest, TranCode::kTimeoutReversal);
    reversal.ReversalAttempts = 1;
    return reversal;
  }
  int Add(CRequest r) {
    inFlight_.Add(r);
    return r.SequenceId;
  }
  // With reversals owed in the ledger, three reversal records handed over.
  std::vector<int> AddOwedReversals() {
    EXPECT_TRUE(AddTimeoutReversal(ledger_, testsupport::ApprovedSaleRecord(), "4021"));
    std::vector<int> ids;
    for (const char* request : {"REV1", "REV2", "REV3"}) ids.push_back(Add(Reversal(request)));
    return ids;
  }
  // The calls the modem was asked to make.
  long Calls() const {
    const CModemSimulatorLog log = modem_->Log();
    return std::count(log.commands.begin(), log.commands.end(), kDial);
  }

  // Runs a request worker over `request` as the host interface hands it one,
  // on this thread, until it has written the record back; the record's id.
  int RunWorker(CRequest request) {
    request.State = RequestState::kWithWorker;
    request.SendTime = 1700000000 + inFlight_.GetCount();
    const int id = Add(request);
    CRequestWorkerSettings settings;
    settings.dialPollMs = 5;
    settings.dialRetryPauseMs = 1;
    const CRequestWorkerServices services{inFlight_, ledger_, provider_,   selector_,     params_, hostStop_,
                                          lineUp_,   link_.get(), &log_, view_, view_,   settings};
    request.SequenceId = id;
    RequestWorker(services, CWorkerStartBlock{request, ids_.NewId(), &ids_});
    return id;
  }

  // Waits until `done` holds, looked at after each change to InFlightRequests.
  bool WaitFor(const std::function<bool()>& done) { return watch_.WaitFor(done, kWaitMs); }
  CRequest Record(int id) const {
    CRequest r;
    EXPECT_TRUE(inFlight_.GetById(id, r)) << "record " << id;
    return r;
  }
  // The record once the link has written it back.
  CRequest Outcome(int id) {
    EXPECT_TRUE(WaitFor([&] { return Record(id).State != RequestState::kWaitingForDial; })) << "record " << id;
    return Record(id);
  }
  bool WaitForModem(const std::function<bool(const CModemSimulatorLog&)>& done) {
    return modem_->WaitForLog(done, kWaitMs);
  }
  std::vector<CRequest> Reversals() const {
    std::vector<CRequest> all;
    ledger_.Snapshot(all);
    return all;
  }
  // A reversal ledger of a case's own in `folder`, owing one reversal; by
  // default reversals it makes wait for the link wait longer than any test.
  std::unique_ptr<CReversalLedger> LedgerOwingOne(const std::string& folder,
                                                  CReversalLedgerSettings settings = LongUnsentPause()) {
    auto ledger = std::make_unique<CReversalLedger>(folder, testsupport::LedgerKeyFolder(folder), &log_,
                                                    platform::DefaultFileSystem(), settings);
    ledger->Load();
    EXPECT_TRUE(AddTimeoutReversal(*ledger, testsupport::ApprovedSaleRecord(), "4021"));
    return ledger;
  }
  static CReversalLedgerSettings LongUnsentPause() {
    CReversalLedgerSettings settings;
    settings.unsentRetryPauseMs = 600000;
    return settings;
  }

  testsupport::TempDir dir_;
  testsupport::CLogCapture log_;
  testsupport::CRecordedView view_;
  // Set: HostStopEvent is set as the link writes an outcome back, after its
  // compare-and-update, as a stop that comes between the exchange's end and
  // the link's own look at the stop.
  std::atomic<bool> stopAtWriteBack_{false};
  // Set: a record written back in a final state without an answer is settled
  // at once, as its lane session settles it when it delivers the error.
  std::atomic<bool> deliverAtOnce_{false};
  void OnChange(const RequestQueueChange& change) {
    if (change.What != RequestQueueChange::Kind::kUpdated) return;
    if (stopAtWriteBack_ &&
        (change.State == RequestState::kDialAnswered || change.State == RequestState::kDialFailedBeforeSending ||
         change.State == RequestState::kDialFailedAfterSending)) {
      hostStop_.Set();
    }
    CRequest record;
    if (deliverAtOnce_ &&
        (change.State == RequestState::kNoValidReply || change.State == RequestState::kFailedBeforeSending) &&
        inFlight_.GetById(change.SequenceId, record)) {
      ledger_.Settle(record);
    }
  }
  testsupport::CQueueWatch watch_{[this](const RequestQueueChange& change) { OnChange(change); }};
  CRequestQueue inFlight_{watch_.Observer()};
  static CReversalLedgerSettings LedgerSettings() {
    CReversalLedgerSettings settings;
    settings.unsentRetryPauseMs = kUnsentPauseMs;
    return settings;
  }
  CReversalLedger ledger_{dir_.Path(), testsupport::LedgerKeyFolder(dir_.Path()), &log_,
                          platform::DefaultFileSystem(), LedgerSettings()};
  CParameterStore params_{std::make_unique<CParamFile>(dir_ / "MerchantParams.dat")};
  platform::CEvent hostStop_{true, false};
  platform::CEvent lineUp_{true, false};
  CSspiProvider provider_;
  CHostSelector selector_;
  CRequestIdList ids_{hostStop_};
  CModemSimulatorOptions scripted_;  // StartScriptedModem's, set before its modem is called
  std::unique_ptr<CModemSimulator> modem_;
  std::unique_ptr<platform::ISerialLines> linesSeen_;  // the lines the link sees, when not the modem's
  std::unique_ptr<CDialBackupLink> link_;
};

TEST_F(DialBackupLinkTest, ServesWaitingRecordsOnOneCallAndGivesAReversalACallOfItsOwn) {
  StartModem();
  StartLink();
  EXPECT_TRUE(link_->IsRunning());
  CRequest queued = Sale("QUEUED");
  queued.State = RequestState::kQueued;
  const int untouched = Add(queued);
  CRequest abortNotice = Sale("ABORT");
  abortNotice.EnvelopeMode = CRequest::kModeAbort;
  const int notice = Add(abortNotice);
  const int first = Add(Sale("REQ1"));
  const int second = Add(Sale("REQ2"));

  for (int id : {first, second}) {
    const CRequest done = Outcome(id);
    EXPECT_EQ(done.State, RequestState::kDialAnswered);
    EXPECT_EQ(done.Reply.LinkErrorText, "");
    // Handed over without a ledger id: the link opened the transaction first.
    EXPECT_NE(done.LedgerId, 0u);
  }
  EXPECT_EQ(ledger_.OpenCount(), 2u);
  EXPECT_EQ(Visible(Record(first).Reply.ProcessorReply), "R:REQ1<03>");
  EXPECT_EQ(Visible(Record(second).Reply.ProcessorReply), "R:REQ2<03>");
  EXPECT_TRUE(lineUp_.IsSet());
  // Each reply acknowledged (the last ACK may still be on its way).
  EXPECT_TRUE(WaitForModem([](const CModemSimulatorLog& l) { return l.acksReceived == 2; }));
  CModemSimulatorLog log = modem_->Log();
  EXPECT_EQ(log.commands, (std::vector<std::string>{kInit, kDial}));
  EXPECT_EQ(log.requests, (std::vector<std::string>{"REQ1", "REQ2"}));
  EXPECT_EQ(log.repliesSent, 2);
  EXPECT_EQ(log.hangUps, 0);

  // A reversal does not go out on the call that is up.
  CRequest reversal = Sale("REV1", TranCode::kTimeoutReversal);
  reversal.ReversalAttempts = 1;
  EXPECT_EQ(Outcome(Add(reversal)).State, RequestState::kDialAnswered);
  log = modem_->Log();
  EXPECT_EQ(log.commands, (std::vector<std::string>{kInit, kDial, kInit, kDial}));
  EXPECT_EQ(log.hangUps, 1);
  EXPECT_EQ(log.requests.back(), "REV1");
  EXPECT_EQ(ledger_.OpenCount(), 2u);  // a reversal is no transaction of its own

  EXPECT_EQ(Record(untouched).State, RequestState::kQueued);
  EXPECT_EQ(Record(notice).State, RequestState::kWaitingForDial);

  // The call was up when the link stopped: the line is down all the same.
  EXPECT_TRUE(link_->Stop());
  EXPECT_FALSE(link_->IsRunning());
  EXPECT_FALSE(lineUp_.IsSet());
  EXPECT_TRUE(WaitForModem([](const CModemSimulatorLog& l) { return l.hangUps == 2; }));
  EXPECT_TRUE(link_->Stop());  // twice is harmless
}

// Before a reversal the link hangs up a call that is up, so the reversal has
// a call of its own; it tries twice, and against a modem that will not hang
// up the reversal ends "Failed to Hang up Modem!" with nothing of it sent.
// After an ordinary request's exchange failed (and the modem refused that
// exchange's own hang-up too) the link does not hang up again: the reversal
// goes out on the call as it is.
TEST_F(DialBackupLinkTest, AReversalHangsUpTheCallFirstUnlessAnOrdinaryRequestFailedOnIt) {
  const struct {
    const char* name;
    bool firstAnswered;
    RequestState reversalState;
    std::string reversalText;
    long refusedHangUps;  // "ATH0" commands the modem answered ERROR
    std::vector<std::string> requests;
  } cases[] = {
      {"after a good exchange", true, RequestState::kDialFailedBeforeSending, "Failed to Hang up Modem!", 2, {"REQ"}},
      {"after an ordinary request's failed exchange", false, RequestState::kDialAnswered, "", 1, {"REQ", "REV"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    CModemSimulatorOptions options = FastModemOptions();
    options.reply = [](const std::string& request) { return "R:" + request; };
    options.hangsUpOnDtr = false;
    options.hangUpFailure = "ERROR";
    if (!c.firstAnswered) options.replyDelayMs = 5000;  // far beyond the link's wait for it
    StartModem(options);
    StartLink();
    const CRequest first = Outcome(Add(Sale("REQ")));
    EXPECT_EQ(first.State, c.firstAnswered ? RequestState::kDialAnswered : RequestState::kDialFailedAfterSending);
    EXPECT_TRUE(modem_->Lines().IsCarrierOn()) << "the call is still up";

    options.replyDelayMs = 0;
    modem_->SetOptions(options);
    CRequest reversal = Sale("REV", TranCode::kTimeoutReversal);
    reversal.ReversalAttempts = 1;
    const CRequest done = Outcome(Add(reversal));
    EXPECT_EQ(done.State, c.reversalState);
    EXPECT_EQ(done.Reply.LinkErrorText, c.reversalText);
    const CModemSimulatorLog log = modem_->Log();
    EXPECT_EQ(std::count(log.commands.begin(), log.commands.end(), "ATH0"), c.refusedHangUps);
    EXPECT_EQ(log.commands.front(), kInit);
    EXPECT_EQ(std::count(log.commands.begin(), log.commands.end(), kDial), 1) << "one call throughout";
    EXPECT_EQ(log.requests, c.requests);
    EXPECT_EQ(log.hangUps, 0);
  }
}

TEST_F(DialBackupLinkTest, EachFailureEndsTheRecordWithItsTextAndTheNextRecordCallsAfresh) {
  struct Case {
    const char* name;
    std::function<void(CModemSimulatorOptions&)> fault;
    RequestState state;
    std::string text;
  } cases[] = {
      {"busy", [](CModemSimulatorOptions& o) { o.dialFailure = "BUSY"; }, RequestState::kDialFailedBeforeSending,
       "BUSY"},
      {"init refused", [](CModemSimulatorOptions& o) { o.commandFailure = "ERROR"; },
       RequestState::kDialFailedBeforeSending, "ERROR"},
      {"init unanswered", [](CModemSimulatorOptions& o) { o.answersCommands = false; },
       RequestState::kDialFailedBeforeSending, "Modem Failed - No Response to Init Command"},
      {"carrier lost", [](CModemSimulatorOptions& o) { o.dropsCarrierOnRequest = true; },
       RequestState::kDialFailedAfterSending, "Lost Carrier Waiting for Response."},
      {"bad reply LRCs", [](CModemSimulatorOptions& o) { o.badReplyLrcs = CModemSimulatorOptions::kAlways; },
       RequestState::kDialFailedAfterSending, "Bad LRC on Response NAK'd."},
      {"late reply", [](CModemSimulatorOptions& o) { o.replyDelayMs = 5000; }, RequestState::kDialFailedAfterSending,
       "Timed Out Waiting for Response."},
  };
  StartModem();
  StartLink();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CModemSimulatorOptions options = FastModemOptions();
    c.fault(options);
    modem_->SetOptions(options);
    const size_t commandsBefore = modem_->Log().commands.size();
    const CRequest done = Outcome(Add(Sale("REQ")));
    EXPECT_EQ(done.State, c.state);
    EXPECT_EQ(done.Reply.LinkErrorText, c.text);
    EXPECT_EQ(link_->LastError(), c.text);
    EXPECT_FALSE(modem_->Lines().IsCarrierOn());  // hung up after a failed exchange
    EXPECT_FALSE(lineUp_.IsSet());
    EXPECT_GT(modem_->Log().commands.size(), commandsBefore);  // every record began with the init
  }
  // The modem working again, the next record calls afresh and is answered.
  modem_->SetOptions(FastModemOptions());
  const size_t commandsBefore = modem_->Log().commands.size();
  EXPECT_EQ(Outcome(Add(Sale("REQ"))).State, RequestState::kDialAnswered);
  const std::vector<std::string> commands = modem_->Log().commands;
  EXPECT_EQ(std::vector<std::string>(commands.begin() + commandsBefore, commands.end()),
            (std::vector<std::string>{kInit, kDial}));
  EXPECT_TRUE(Reversals().empty());  // the request workers reverse, not the link
}

// A call that fails (a busy line) makes every reversal on the dial road wait:
// those handed to the link meanwhile go back not sent, without a call of
// their own, so a dead or busy line is not dialled again for each. A lane's
// request still calls. Once the pause is over, a reversal calls again.
TEST_F(DialBackupLinkTest, AFailedCallMakesEveryReversalOnTheDialRoadWaitWithoutACall) {
  CModemSimulatorOptions busy = FastModemOptions();
  busy.dialFailure = "BUSY";
  StartModem(busy);
  const std::vector<int> reversals = AddOwedReversals();
  StartLink();
  for (size_t i = 0; i < reversals.size(); ++i) {
    SCOPED_TRACE(i);
    const CRequest done = Outcome(reversals[i]);
    EXPECT_EQ(done.State, RequestState::kDialFailedBeforeSending);
    EXPECT_EQ(done.Reply.LinkErrorText, i == 0 ? "BUSY" : CDialBackupLink::kReversalsWaitText);
  }
  EXPECT_EQ(Calls(), 1) << "one call for the three";
  EXPECT_TRUE(ledger_.ReversalsWait());
  EXPECT_EQ(log_.Count("Reversals wait for the link to the processor -- BUSY"), 1u);

  const CRequest sale = Outcome(Add(Sale("REQ")));
  EXPECT_EQ(sale.Reply.LinkErrorText, "BUSY");
  EXPECT_EQ(Calls(), 2) << "a lane's request calls";

  // The sale's call failed in the pause: the next is twice as long.
  modem_->SetOptions(FastModemOptions());
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kUnsentPauseMs));
  EXPECT_EQ(Outcome(Add(Reversal("REV4"))).State, RequestState::kDialAnswered);
  EXPECT_EQ(Calls(), 3);
}

// The link times its calls on the reversal ledger's clock (a test's here, an
// hour ahead of the steady clock): a call that fails once a pause is over
// begins a new round, whose pause is twice as long.
TEST_F(DialBackupLinkTest, FailedCallsArePacedOnTheLedgersClock) {
  CModemSimulatorOptions busy = FastModemOptions();
  busy.dialFailure = "BUSY";
  StartModem(busy);
  std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::now() + std::chrono::hours(1)};
  CReversalLedgerSettings settings;
  settings.unsentRetryPauseMs = 1000;
  settings.now = [&now] { return now.load(); };
  testsupport::TempDir work;
  const std::unique_ptr<CReversalLedger> ledger = LedgerOwingOne(work.Path(), settings);
  StartLink(FastTimes(), nullptr, ledger.get());
  for (const uint32_t pauseMs : {1000u, 2000u}) {
    SCOPED_TRACE(pauseMs);
    EXPECT_EQ(Outcome(Add(Reversal("REV"))).Reply.LinkErrorText, "BUSY");
    now = now.load() + std::chrono::milliseconds(pauseMs - 1);
    EXPECT_TRUE(ledger->ReversalsWait());
    now = now.load() + std::chrono::milliseconds(1);
    EXPECT_FALSE(ledger->ReversalsWait());
  }
  EXPECT_EQ(Calls(), 2);
  link_.reset();  // before its ledger goes
}

// A lane's request that a call carries to the dial-in, answered or not, ends
// the reversals' waiting for the link at once, long before their pause would
// (a call that carried nothing does not: see the next test).
TEST_F(DialBackupLinkTest, ALanesRequestACallCarriesEndsTheReversalsWaitingAtOnce) {
  const struct {
    const char* name;
    uint32_t replyDelayMs;
    RequestState state;
  } cases[] = {
      {"answered", 0, RequestState::kDialAnswered},
      {"no reply in time", 5000, RequestState::kDialFailedAfterSending},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    CModemSimulatorOptions options = FastModemOptions();
    options.replyDelayMs = c.replyDelayMs;
    StartModem(options);
    testsupport::TempDir work;
    const std::unique_ptr<CReversalLedger> ledger = LedgerOwingOne(work.Path());
    ledger->CallFailed(ledger->Now(), "BUSY");
    ASSERT_TRUE(ledger->ReversalsWait());
    const size_t goingOut = log_.Count("Reversals go out to the processor again");
    StartLink(FastTimes(), nullptr, ledger.get());

    EXPECT_EQ(Outcome(Add(Sale("REQ"))).State, c.state);
    EXPECT_FALSE(ledger->ReversalsWait());
    EXPECT_EQ(log_.Count("Reversals go out to the processor again"), goingOut + 1);
    link_.reset();  // before its ledger goes
  }
}

// A call that connects and drops before the dial-in says anything carried
// nothing: it fails as a busy line's does, so every reversal waits and the
// line is not dialled again for each, and the reversal on it was not sent
// (it does not count as an attempt). A lane's request on such a call stays
// sent without an answer, for its worker to reverse, and its call makes the
// reversals wait too.
TEST_F(DialBackupLinkTest, ACallThatDropsBeforeTheDialInSpeaksFailsAndItsReversalWasNotSent) {
  CModemSimulatorOptions dropping = FastModemOptions();
  // Long beside a loaded machine's delays, so the dial sees the carrier.
  dropping.dropsCallAfterConnectMs = 300;
  StartModem(dropping);
  const std::vector<int> reversals = AddOwedReversals();
  const std::string waitLine = "Reversals wait for the link to the processor -- Lost Carrier Waiting for Response.";
  CDialBackupTimes times = FastTimes();
  times.exchange.enqWaitMs = 5000;  // the drop comes first
  times.port.hangUpReplyMs = 50;    // the modem says nothing to a hang-up once the call is gone
  times.port.escapeGuardMs = 30;
  times.idleHangUpMs = 200;
  StartLink(times);
  for (size_t i = 0; i < reversals.size(); ++i) {
    SCOPED_TRACE(i);
    const CRequest done = Outcome(reversals[i]);
    EXPECT_EQ(done.State, RequestState::kDialFailedBeforeSending);
    EXPECT_EQ(done.Reply.LinkErrorText,
              i == 0 ? CDialExchange::kLostCarrierText : CDialBackupLink::kReversalsWaitText);
  }
  EXPECT_EQ(Calls(), 1) << "one call for the three";
  EXPECT_TRUE(ledger_.ReversalsWait());
  EXPECT_EQ(log_.Count(waitLine), 1u);

  // The line back, a reversal goes out once the pause is over, and its
  // answer ends the waiting.
  modem_->SetOptions(FastModemOptions());
  std::this_thread::sleep_for(std::chrono::milliseconds(kUnsentPauseMs));
  const CRequest answered = Outcome(Add(Reversal("REV4")));
  const int hangUps = modem_->Log().hangUps;
  EXPECT_EQ(answered.State, RequestState::kDialAnswered);
  ASSERT_TRUE(ledger_.Judge({{answered.LedgerId, CReversalLedger::AttemptOutcome::kAnswered, ""}}));
  EXPECT_FALSE(ledger_.ReversalsWait());

  // Once the idle call is hung up, a lane's request calls afresh.
  modem_->SetOptions(dropping);
  ASSERT_TRUE(WaitForModem([&](const CModemSimulatorLog& l) { return l.hangUps > hangUps; }));
  const CRequest sale = Outcome(Add(Sale("REQ")));
  EXPECT_EQ(sale.State, RequestState::kDialFailedAfterSending);
  EXPECT_EQ(sale.Reply.LinkErrorText, CDialExchange::kLostCarrierText);
  EXPECT_EQ(Calls(), 3);
  EXPECT_EQ(log_.Count(waitLine), 2u) << "the lane's call made the reversals wait";
  const CModemSimulatorLog log = modem_->Log();
  EXPECT_EQ(log.requests, std::vector<std::string>{"REV4"}) << "nothing went out on the dropped calls";
}

// The carrier the dial saw is gone when the link looks again: the record
// waits for the next pass, and the call counts as failed, so a reversal then
// waits too, without a call of its own.
TEST_F(DialBackupLinkTest, AConnectWhoseCarrierIsGoneAtTheNextLookIsAFailedCall) {
  CModemSimulatorOptions dropping = FastModemOptions();
  dropping.dropsCallAfterConnectMs = 300;
  StartModem(dropping);
  ASSERT_TRUE(AddTimeoutReversal(ledger_, testsupport::ApprovedSaleRecord(), "4021"));  // reversals are owed
  const int id = Add(Reversal("REV1"));
  linesSeen_ = std::make_unique<CCarrierGoneAtSecondLook>(modem_->Lines());
  StartLink(FastTimes(), linesSeen_.get());
  const CRequest done = Outcome(id);
  EXPECT_EQ(done.State, RequestState::kDialFailedBeforeSending);
  EXPECT_EQ(done.Reply.LinkErrorText, CDialBackupLink::kReversalsWaitText);
  EXPECT_EQ(log_.Count("Reversals wait for the link to the processor -- Failed To Connect."), 1u);
  const CModemSimulatorLog log = modem_->Log();
  EXPECT_EQ(log.commands, (std::vector<std::string>{kInit, kDial}));
  EXPECT_TRUE(log.requests.empty());
}

TEST_F(DialBackupLinkTest, AStartThatFailsLeavesItsTextAndTheLineDown) {
  struct Case {
    const char* name;
    int com;
    uint32_t droppedLines;
    std::string textStart;
  } cases[] = {
      {"no device", 9, 0, "Could not Open Com Port 9."},
      {"DSR off", kCom, platform::kModemDsrOn, "DSR found Inactive on Com Port 3.\r\n"},
      {"CTS off", kCom, platform::kModemCtsOn, "CTS found Inactive on Com Port 3.\r\n"},
  };
  StartModem();
  ASSERT_TRUE(testsupport::LinkComPort(dir_.Path(), 9, dir_ / "unplugged"));
  MakeLink();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    modem_->Lines().Raise(platform::kModemDsrOn | platform::kModemCtsOn);
    modem_->Lines().Drop(c.droppedLines);
    lineUp_.Set();
    EXPECT_FALSE(link_->Start(c.com));
    EXPECT_EQ(Visible(link_->LastError().substr(0, c.textStart.size())), Visible(c.textStart));
    EXPECT_FALSE(link_->IsRunning());
    EXPECT_FALSE(lineUp_.IsSet());
  }
  modem_->Lines().Raise(platform::kModemDsrOn | platform::kModemCtsOn);
  EXPECT_TRUE(link_->Start(kCom));
  EXPECT_EQ(link_->LastError(), "");
  EXPECT_TRUE(link_->IsRunning());
}

TEST_F(DialBackupLinkTest, ACallIdleForTooLongIsHungUp) {
  StartModem();
  CDialBackupTimes times = FastTimes();
  times.idleHangUpMs = 300;
  StartLink(times);
  EXPECT_EQ(Outcome(Add(Sale("REQ1"))).State, RequestState::kDialAnswered);
  EXPECT_TRUE(WaitForModem([](const CModemSimulatorLog& l) { return l.hangUps == 1; }));
  EXPECT_FALSE(lineUp_.IsSet());
  EXPECT_TRUE(link_->IsRunning());
  // The next record calls again.
  EXPECT_EQ(Outcome(Add(Sale("REQ2"))).State, RequestState::kDialAnswered);
  EXPECT_EQ(modem_->Log().commands, (std::vector<std::string>{kInit, kDial, kInit, kDial}));
}

TEST_F(DialBackupLinkTest, AStopEndsTheExchangeUnderWayAndStartsNoOther) {
  struct Case {
    const char* name;
    bool hostStopped;  // the host interface stopped before the link
    TranCode tranCode;
    RequestState state;
    size_t reversals;
  } cases[] = {
      // A request worker still waits for the outcome and finishes the record.
      {"link alone", false, TranCode::kSale, RequestState::kDialFailedAfterSending, 0},
      // No request worker waits any more: the link finishes it.
      {"host, then link", true, TranCode::kSale, RequestState::kNoValidReply, 1},
      {"host, then link, not reversible", true, TranCode::kVoidSale, RequestState::kNoValidReply, 0},
  };
  CModemSimulatorOptions slow = FastModemOptions();
  slow.replyDelayMs = 60000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    hostStop_.Reset();
    inFlight_.RemoveAll();
    const size_t reversalsBefore = Reversals().size();
    const size_t linesBefore = log_.Count("because 4021");
    StartModem(slow);
    CDialBackupTimes times = FastTimes();
    times.exchange.replyMs = 60000;
    StartLink(times);

    const int sent = Add(Sale("REQ1", c.tranCode));
    ASSERT_TRUE(WaitForModem([](const CModemSimulatorLog& l) { return l.requests.size() == 1; }));
    EXPECT_TRUE(lineUp_.IsSet());
    if (c.hostStopped) hostStop_.Set();
    const int later = Add(Sale("REQ2", c.tranCode));
    if (!c.hostStopped) {
      // Served only once the exchange under way is over.
      EXPECT_EQ(Record(later).State, RequestState::kWaitingForDial);
    }
    link_->Stop();

    const CRequest done = Record(sent);
    EXPECT_EQ(done.State, c.state);
    EXPECT_EQ(done.Reply.LinkErrorText, "Dial Backup Server Shutting Down.");
    EXPECT_EQ(Record(later).State, RequestState::kWaitingForDial);
    EXPECT_EQ(modem_->Log().requests.size(), 1u);
    EXPECT_FALSE(lineUp_.IsSet());
    const std::vector<CRequest> reversals = Reversals();
    ASSERT_EQ(reversals.size(), reversalsBefore + c.reversals);
    EXPECT_EQ(log_.Count("because 4021"), linesBefore + c.reversals);
    if (c.reversals > 0) {
      EXPECT_EQ(reversals.back().TranCode, TranCode::kTimeoutReversal);
      EXPECT_EQ(reversals.back().OriginalTranCode, TranCode::kSale);
    }
  }
}

TEST_F(DialBackupLinkTest, AnAnswerThatComesDuringAHostStopIsDeliveredOrReversed) {
  CModemSimulatorOptions options = FastModemOptions();
  options.replyDelayMs = 300;
  StartModem(options);
  CDialBackupTimes times = FastTimes();
  times.exchange.replyMs = 5000;
  times.idleHangUpMs = 200;
  StartLink(times);

  // The record is still there: the lane session delivers the answer.
  const int kept = Add(Sale("REQ1"));
  ASSERT_TRUE(WaitForModem([](const CModemSimulatorLog& l) { return l.requests.size() == 1; }));
  hostStop_.Set();
  const int held = Add(Sale("REQ2"));
  // Written back, then finished by the link (a second compare-and-update).
  ASSERT_TRUE(WaitFor([&] { return Record(kept).State == RequestState::kAnsweredOverDial; }));
  const CRequest answered = Record(kept);
  EXPECT_EQ(Visible(answered.Reply.ProcessorReply), "R:REQ1<03>");
  EXPECT_TRUE(Reversals().empty());
  // The passes after it (one of them hangs the idle call up) start no new
  // exchange until the host runs again.
  ASSERT_TRUE(WaitForModem([](const CModemSimulatorLog& l) { return l.hangUps == 1; }));
  EXPECT_EQ(Record(held).State, RequestState::kWaitingForDial);
  EXPECT_EQ(modem_->Log().requests.size(), 1u);
  hostStop_.Reset();
  EXPECT_EQ(Outcome(held).State, RequestState::kDialAnswered);

  // The record left the queue meanwhile: nobody can deliver it.
  const int gone = Add(Sale("REQ3"));
  ASSERT_TRUE(WaitForModem([](const CModemSimulatorLog& l) { return l.requests.size() == 3; }));
  hostStop_.Set();
  EXPECT_TRUE(inFlight_.RemoveById(gone));
  EXPECT_TRUE(ledger_.AddedEvent().Wait(kWaitMs));
  EXPECT_TRUE(WaitForModem([](const CModemSimulatorLog& l) { return l.acksReceived == 3; }));
  const std::vector<CRequest> reversals = Reversals();
  ASSERT_EQ(reversals.size(), 1u);
  EXPECT_EQ(reversals[0].OriginalTranCode, TranCode::kSale);
  // The reversed one is owed; the two answers wait for their lanes.
  EXPECT_TRUE(link_->Stop());
  EXPECT_EQ(ledger_.OpenCount(), 2u);
}

// A stop that comes after the link's exchange and before its own look at the
// stop: the request worker, stopping, has left the record with the link, so
// the link finishes it; no record stays in a dial state that nobody reads.
// The lane session settles the record as soon as it is finished: a reversal
// owed for it is owed by then.
TEST_F(DialBackupLinkTest, AStopAsTheLinkWritesBackLeavesTheRecordFinishedByTheLink) {
  const struct {
    const char* name;
    std::function<void(CModemSimulatorOptions&)> modem;
    RequestState state;
    size_t reversals;
    size_t open;  // the answer, for its lane session
  } cases[] = {
      {"answered", [](CModemSimulatorOptions&) {}, RequestState::kAnsweredOverDial, 0, 1},
      {"sent, no answer", [](CModemSimulatorOptions& o) { o.dropsCarrierOnRequest = true; },
       RequestState::kNoValidReply, 1, 0},
      {"not sent", [](CModemSimulatorOptions& o) { o.dialFailure = "BUSY"; }, RequestState::kFailedBeforeSending, 0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    hostStop_.Reset();
    inFlight_.RemoveAll();
    const size_t reversalsBefore = Reversals().size();
    const size_t openBefore = ledger_.OpenCount();
    CModemSimulatorOptions options = FastModemOptions();
    c.modem(options);
    StartModem(options);
    StartLink();
    stopAtWriteBack_ = true;
    deliverAtOnce_ = true;
    const int id = Add(Sale("REQ1"));
    ASSERT_TRUE(WaitFor([&] { return Record(id).State == c.state; })) << Record(id).State;
    link_->Stop();
    stopAtWriteBack_ = false;
    deliverAtOnce_ = false;
    EXPECT_EQ(Record(id).State, c.state);
    EXPECT_EQ(Reversals().size(), reversalsBefore + c.reversals);
    EXPECT_EQ(ledger_.OpenCount(), openBefore + c.open);
  }
}

// A stop while the retry of a request that joined a call is out: the first
// attempt, sent without an answer, was reversed when it failed; the retry is
// the link's to finish, delivered when answered and reversed once when not.
// Nothing is reversed twice, and no answer delivered is reversed.
TEST_F(DialBackupLinkTest, AStopDuringADialRetryReversesEachUnansweredAttemptOnce) {
  const struct {
    const char* name;
    uint32_t retryReplyDelayMs;
    RequestState state;
    size_t reversals;
  } cases[] = {
      {"retry answered", 0, RequestState::kAnsweredOverDial, 1},
      {"retry unanswered", 60000, RequestState::kNoValidReply, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    hostStop_.Reset();
    inFlight_.RemoveAll();
    StoreParameters({{paramnumbers::kTransportMethod, "2"}});
    const size_t reversalsBefore = Reversals().size();
    const size_t linesBefore = log_.Count("because 4021");
    // The first sale is answered and leaves the call up; the second joins it
    // and gets no answer in time; the stop comes as its retry reaches the
    // dial-in.
    StartScriptedModem({0, 60000, c.retryReplyDelayMs}, [this](size_t n) {
      if (n == 2) hostStop_.Set();
    });
    StartLink();
    const int first = RunWorker(Sale("REQ1"));
    ASSERT_EQ(Record(first).State, RequestState::kAnsweredOverDial);
    ASSERT_TRUE(lineUp_.IsSet());
    const size_t openBefore = ledger_.OpenCount();

    const int second = RunWorker(Sale("REQ2"));
    ASSERT_TRUE(WaitFor([&] {
      const RequestState state = Record(second).State;
      return state == RequestState::kAnsweredOverDial || state == RequestState::kNoValidReply;
    })) << Record(second).State;
    link_->Stop();
    const CRequest done = Record(second);
    EXPECT_EQ(done.State, c.state);
    EXPECT_EQ(modem_->Log().requests, (std::vector<std::string>{"REQ1", "REQ2", "REQ2"}));

    std::vector<CRequest> reversals = Reversals();
    reversals.erase(reversals.begin(), reversals.begin() + static_cast<std::ptrdiff_t>(reversalsBefore));
    ASSERT_EQ(reversals.size(), c.reversals);
    EXPECT_EQ(log_.Count("because 4021"), linesBefore + c.reversals);
    // The first attempt's reversal is not the retry's transaction.
    EXPECT_NE(reversals[0].LedgerId, done.LedgerId);
    if (c.state == RequestState::kAnsweredOverDial) {
      EXPECT_EQ(Visible(done.Reply.ProcessorReply), "R:REQ2<03>");
      EXPECT_EQ(ledger_.OpenCount(), openBefore + 1) << "the answer waits for its lane";
    } else {
      EXPECT_EQ(reversals[1].LedgerId, done.LedgerId);
      EXPECT_EQ(ledger_.OpenCount(), openBefore);
    }
  }
}

// The service stop (the host interface, then the link) while the call waits
// for the dial-in's ENQ comes before anything of the record went out: a
// lane's sale ends failed before sending and is settled, not reversed; a
// reversal's attempt is not marked, so the next start owes the same attempt;
// and the road is not taken to have carried anything.
TEST_F(DialBackupLinkTest, AStopBeforeTheFrameGoesOutSendsNothingAndCountsNothing) {
  const struct {
    const char* name;
    bool reversal;
  } cases[] = {{"a lane's sale", false}, {"a reversal", true}};
  CDialBackupTimes times = FastTimes();
  times.exchange.enqWaitMs = 600000;  // ended by the stop
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    hostStop_.Reset();
    lineUp_.Reset();
    CModemSimulatorOptions options = FastModemOptions();
    options.enqDelayMs = 600000;
    StartModem(options);
    testsupport::TempDir work;
    const std::unique_ptr<CReversalLedger> ledger = LedgerOwingOne(work.Path());
    CRequest record = Sale("REQ");
    if (c.reversal) {
      std::vector<CRequest> taken;
      ledger->TakeReady(taken);
      ASSERT_EQ(taken.size(), 1u);
      record = taken[0];
      record.State = RequestState::kWaitingForDial;
      record.Reply.ProcessorRequest = "REV";
    } else {
      ledger->CallFailed(ledger->Now(), "BUSY");  // a lane's request still calls
    }
    const int id = Add(record);
    StartLink(times, nullptr, ledger.get());
    ASSERT_TRUE(lineUp_.Wait(kWaitMs));  // the call is up, the exchange begun
    hostStop_.Set();
    link_->Stop();

    const CRequest done = Record(id);
    EXPECT_EQ(done.State, RequestState::kFailedBeforeSending);
    EXPECT_EQ(done.Reply.LinkErrorText, CDialExchange::kShuttingDownText);
    EXPECT_TRUE(modem_->Log().requests.empty());
    EXPECT_EQ(ledger->OpenCount(), 0u);
    std::vector<int> owedAttempts;  // at the next start
    for (const CRequest& owed : testsupport::OwedAfterRestart(work.Path())) {
      owedAttempts.push_back(owed.ReversalAttempts);
    }
    EXPECT_EQ(owedAttempts, std::vector<int>{1}) << "the reversal owed before, at the same attempt, and no other";
    EXPECT_EQ(ledger->ReversalsWait(), !c.reversal);
    link_.reset();  // before its ledger goes
  }
  hostStop_.Reset();
}

// A reversal's attempt counts from the moment its frame goes out: a host that
// ends while the call waits for the dial-in to say it is ready has not sent
// it, and the next start owes the same attempt; one that ends while the frame
// waits for its reply owes the next.
TEST_F(DialBackupLinkTest, AReversalAttemptCountsOnlyOnceItsFrameGoesOut) {
  const struct {
    const char* name;
    const char* account;
    bool framed;  // the dial-in has the frame (else it has not said ENQ yet)
    int owedAttempt;
  } cases[] = {
      {"waiting for the ENQ", "4111111111111111", false, 1},
      {"frame out, reply awaited", "5500000000000004", true, 2},
  };
  CDialBackupTimes times = FastTimes();
  times.exchange.enqWaitMs = 600000;  // both waits ended by the link's stop
  times.exchange.replyMs = 600000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    lineUp_.Reset();
    CModemSimulatorOptions options = FastModemOptions();
    (c.framed ? options.replyDelayMs : options.enqDelayMs) = 600000;
    StartModem(options);
    ASSERT_TRUE(AddTimeoutReversal(ledger_, testsupport::ApprovedSaleRecord(c.account), "4021"));
    std::vector<CRequest> taken;
    ledger_.TakeReady(taken);
    ASSERT_EQ(taken.size(), 1u);
    CRequest reversal = taken[0];
    reversal.State = RequestState::kWaitingForDial;
    reversal.Reply.ProcessorRequest = "REV";
    Add(reversal);
    StartLink(times);
    if (c.framed) {
      ASSERT_TRUE(WaitForModem([](const CModemSimulatorLog& l) { return l.requests.size() == 1; }));
    } else {
      ASSERT_TRUE(lineUp_.Wait(kWaitMs));  // the call is up, the exchange begun
    }

    // The host is killed now: the next start owes ...
    const std::vector<CRequest> owed = testsupport::OwedAfterRestart(dir_.Path());
    const auto found = std::find_if(owed.begin(), owed.end(), [&](const CRequest& r) { return r.AcctNo == c.account; });
    ASSERT_NE(found, owed.end());
    EXPECT_EQ(found->ReversalAttempts, c.owedAttempt);
    EXPECT_EQ(modem_->Log().requests.size(), c.framed ? 1u : 0u);
  }
}

}  // namespace
