// The whole road in one process: simulated lanes -> the lane listener -> the
// host interface -> a request worker -> TLS -> the gateway simulator -> back
// to the lane, with the host started as the headless runner starts it. The
// envelopes are checked byte for byte where the simulator receives them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/LogWriter.h"
#include "gatewaysim/GatewaySimulator.h"
#include "hostrunner/HeadlessHost.h"
#include "lanesim/LaneClient.h"
#include "parameters/ParameterStore.h"
#include "support/ControlText.h"
#include "support/FileText.h"
#include "support/GatewayEnvelope.h"
#include "support/LogFolder.h"
#include "support/RecordedView.h"
#include "support/RequestTestSupport.h"
#include "support/TempDir.h"
#include "support/VisibleBytes.h"
#include "testca/TestCertificateAuthority.h"

namespace {

using testsupport::kFS;
using gatewaysim::CGatewayAction;
using gatewaysim::CReceivedEnvelope;
using lanesim::CLaneClient;
using lanesim::CLaneOptions;
using lanesim::CLaneReply;
using lanesim::WithFieldSeparators;
using testsupport::Visible;

constexpr uint32_t kWaitMs = 10000;
constexpr uint32_t kRetryPauseMs = 20;  // before a reversal is sent again

const testca::CTestCertificateAuthority& Authority() {
  static const testca::CTestCertificateAuthority authority("Gateway Certificate Vendor Test CA");
  return authority;
}

// A keyed credit sale as the lane writes it; the amount in dollars.
std::string Sale(const std::string& amount = "12.34", const std::string& invoice = "inv001") {
  return WithFieldSeparators("TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|TranCode=Sale|InvoiceNo=" +
                             invoice + "|RefNo=17|OperatorID=OP7|Purchase=" + amount +
                             "|AcctNo=4111111111111111|ExpDate=1225");
}

class WholeRoadTest : public ::testing::Test {
 protected:
  WholeRoadTest() : work_(true) { std::filesystem::create_directory("VEMORAL_LOGS"); }
  ~WholeRoadTest() override {
    host_.reset();
    testsupport::ExpectCleanLogs();
  }

  void SetUp() override {
    requesttest::StoreParameters({{1, "123456"},
                                  {2, "123456789012"},
                                  {3, "N"},
                                  {4, "0"},
                                  {9, "Y"},
                                  {16, "3"},
                                  {17, "0"},
                                  {20, "N"}});
    primary_ = StartedSimulator();
    secondary_ = StartedSimulator();
  }

  static std::unique_ptr<gatewaysim::CGatewaySimulator> StartedSimulator() {
    auto simulator = std::make_unique<gatewaysim::CGatewaySimulator>(Authority());
    EXPECT_TRUE(simulator->Start()) << simulator->LastErrorText();
    return simulator;
  }

  CHeadlessHostOptions Options() const {
    CHeadlessHostOptions options;
    options.lanePort = 0;
    options.gateways = {{"localhost", std::to_string(primary_->Port())},
                        {"localhost", std::to_string(secondary_->Port())}};
    options.trustedCaPem = Authority().CertificatePem();
    options.workingFolder = work_.Path();
    options.keyFolder = work_ / "keys";
    options.worker.connection.handshakeReadTimeoutMs = kWaitMs;
    options.worker.connection.replyBudgetMs = kWaitMs;
    options.session.loginTimeoutMs = kWaitMs;
    options.session.receiveWaitMs = 50;
    options.session.pendingPassMs = 10;
    options.session.pendingLimit = std::chrono::seconds(5);
    options.reversalPassMs = 10;
    options.ledger.sentRetryPausesMs = {kRetryPauseMs};
    options.ledger.unsentRetryPauseMs = kRetryPauseMs;
    return options;
  }

  void StartHost(CHeadlessHostOptions options) {
    host_ = std::make_unique<CHeadlessHost>(std::move(options));
    ASSERT_TRUE(host_->Start()) << host_->LastError();
  }
  void StartHost() { StartHost(Options()); }

  // A lane that has logged in to the host.
  std::unique_ptr<CLaneClient> Lane(const std::string& header = "T1") {
    CLaneOptions options;
    options.port = static_cast<uint16_t>(host_->LanePort());
    options.header = header;
    options.replyTimeoutMs = kWaitMs;
    auto lane = std::make_unique<CLaneClient>(options);
    CLaneReply reply;
    EXPECT_EQ(lane->Login(reply), lanesim::LoginOutcome::kVerified) << lane->LastError();
    return lane;
  }

  // The lane's final reply to `request`.
  static CLaneReply RoundTrip(CLaneClient& lane, const std::string& request) {
    CLaneReply reply;
    EXPECT_TRUE(lane.RoundTrip(request, reply)) << lane.LastError();
    EXPECT_TRUE(reply.readable) << reply.document;
    return reply;
  }

  static std::string Field(const CLaneReply& reply, const char* name) {
    std::string value;
    lanesim::ElementText(reply.document, name, value);
    return value;
  }

  // Waits until `done` holds, looking again whenever the simulator receives
  // an envelope or the reversal worker's pass may have moved on.
  bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      primary_->WaitForEnvelopes(primary_->EnvelopeCount() + 1, 20);
    }
    return true;
  }

  testsupport::TempDir work_;
  std::unique_ptr<gatewaysim::CGatewaySimulator> primary_;
  std::unique_ptr<gatewaysim::CGatewaySimulator> secondary_;
  std::unique_ptr<CHeadlessHost> host_;
};

// What the simulator read from an envelope's processor request.
gatewaysim::CProcessorRequestView View(const CReceivedEnvelope& envelope) {
  gatewaysim::CProcessorRequestView view;
  EXPECT_TRUE(gatewaysim::ReadProcessorRequest(envelope.payload, view)) << Visible(envelope.payload);
  return view;
}

// Every envelope the simulator received is framed exactly as the gateway
// expects it.
void ExpectFramed(const std::vector<CReceivedEnvelope>& envelopes) {
  for (const CReceivedEnvelope& envelope : envelopes) {
    EXPECT_TRUE(envelope.wellFormed) << Visible(envelope.bytes);
    // The client reference is the sequence id the payload starts with.
    const std::string clientRef = envelope.payload.substr(3, 6);
    EXPECT_EQ(Visible(envelope.bytes), Visible(testsupport::GatewayEnvelope(clientRef, envelope.payload)));
  }
}

TEST_F(WholeRoadTest, ASaleIsApprovedVoidedByReferenceAndADeclineComesBack) {
  primary_->SetAmountAction("5000", CGatewayAction::Decline());
  StartHost();
  auto lane = Lane();

  const CLaneReply approved = RoundTrip(*lane, Sale());
  EXPECT_EQ(approved.fields.status, "Approved") << approved.document;
  EXPECT_EQ(approved.fields.trace, "T1");
  ASSERT_EQ(primary_->EnvelopeCount(), 1u);
  EXPECT_EQ(Visible(primary_->Envelopes()[0].payload),
            Visible("*02000001000001" + kFS + "123456123456789012" + kFS + "D1C003000" + kFS + "212100702000" + kFS +
                    "4111111111111111" + kFS + "2512" + kFS + "1234" + kFS + kFS + "aY" + kFS + kFS + "aR" + kFS +
                    kFS + kFS + kFS + "00" + kFS));

  // The void names the sale by the references its approval carried.
  const std::string voidSale = WithFieldSeparators(
      "TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|TranCode=VoidSale|InvoiceNo=inv001|RefNo=" +
      Field(approved, "RefNo") + "|AcctNo=4111111111111111|ExpDate=1225|Purchase=12.34|AuthCode=" +
      Field(approved, "AuthCode") + "|") + "AcqRefData=" + Field(approved, "AcqRefData");  // '|' inside it stays
  const CLaneReply voidReply = RoundTrip(*lane, voidSale);
  EXPECT_EQ(voidReply.fields.status, "Approved") << voidReply.document;

  const CLaneReply declined = RoundTrip(*lane, Sale("50.00", "inv002"));
  EXPECT_EQ(declined.fields.status, "Declined") << declined.document;

  const std::vector<CReceivedEnvelope> envelopes = primary_->Envelopes();
  ASSERT_EQ(envelopes.size(), 3u);
  ExpectFramed(envelopes);
  const gatewaysim::CProcessorRequestView sale = View(envelopes[0]);
  const gatewaysim::CProcessorRequestView voided = View(envelopes[1]);
  EXPECT_EQ(voided.layout, gatewaysim::ReplyLayout::kReversal);
  EXPECT_EQ(voided.tranType, sale.tranType);
  EXPECT_EQ(voided.qualifier, "3");
  EXPECT_NE(envelopes[1].payload.find(kFS + Field(approved, "AuthCode") + kFS), std::string::npos)
      << Visible(envelopes[1].payload);
  EXPECT_EQ(View(envelopes[2]).amount, "5000");
}

// The day's log shows every sale, whatever its fields hold, masked and one
// event a line: a lane's trace can neither forge a line nor show card data,
// and no field value keeps a sale out of the log.
TEST_F(WholeRoadTest, EverySaleReachesTheLogMaskedOneEventALine) {
  StartHost();
  const std::string trace = "CVVData=987 ExpDate=0931\r\n[10:00:00]Interfaces Stopped.\x1B[2J";
  auto lane = Lane(trace);
  const CLaneReply approved = RoundTrip(*lane, Sale() + kFS + "Memo=TStream=Vemoral");
  EXPECT_EQ(approved.fields.status, "Approved") << approved.document;
  EXPECT_EQ(approved.fields.trace, trace);

  const std::string log = testsupport::FlushAndReadLogs();
  EXPECT_NE(log.find("Memo=TStream=Vemoral] from "), std::string::npos) << Visible(log);
  EXPECT_NE(log.find("<Memo>TStream=Vemoral</Memo>"), std::string::npos) << Visible(log);
  EXPECT_NE(log.find("<UserTraceData>CVVData=XXX ExpDate=XXXX\\r\\n[10:00:00]Interfaces Stopped.\\x1B[2J<"),
            std::string::npos)
      << Visible(log);
  EXPECT_EQ(log.find("\n[10:00:00]Interfaces"), std::string::npos) << Visible(log);
  EXPECT_EQ(log.find_first_of("\x1B"), std::string::npos) << Visible(log);
  EXPECT_EQ(log.find("\r\r\n"), std::string::npos) << Visible(log);
}

// A negative amount never reaches the processor with its sign dropped: the
// lane has its field's error at once, and the next good sale is the first
// envelope the gateway sees.
TEST_F(WholeRoadTest, ANegativeAmountIsRefusedAtTheLaneAndNothingGoesToTheProcessor) {
  StartHost();
  auto lane = Lane();
  const struct {
    const char* amounts;
    int code;
  } cases[] = {
      {"-1.00", 100211},
      {"5.00|Gratuity=-4.00", 100210},
      {"5.00|CashBack=-0.00", 100209},
      {"5.00|Authorize=-9.00", 100208},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amounts);
    const CLaneReply refused = RoundTrip(*lane, Sale(c.amounts));
    EXPECT_EQ(refused.fields.status, "Error") << refused.document;
    EXPECT_EQ(refused.fields.code, c.code) << refused.document;
  }
  const CLaneReply approved = RoundTrip(*lane, Sale("5.00"));
  EXPECT_EQ(approved.fields.status, "Approved") << approved.document;
  const std::vector<CReceivedEnvelope> envelopes = primary_->Envelopes();
  ASSERT_EQ(envelopes.size(), 1u);
  EXPECT_EQ(View(envelopes[0]).amount, "500");
  EXPECT_EQ(secondary_->EnvelopeCount(), 0u);
}

// The headless host's start goes through the configuration check: when the
// merchant's identity did not load from a damaged file, it ends with the
// check's message instead of selling under a default merchant; damage to
// another value leaves that one at its default and the host starts.
TEST_F(WholeRoadTest, AMerchantIdentityThatDidNotLoadEndsTheStartAndOtherDamageDoesNot) {
  const std::string stored = testsupport::ReadWholeFile("MerchantParams.dat");
  const struct {
    const char* what;
    std::string from;
    std::string to;
    bool starts;
  } cases[] = {
      {"merchant ID refused", ";123456789012;", ";1234567x9012;", false},
      {"acquirer BIN refused", ";123456;", ";12345;", false},
      {"merchant category refused", ";123456789012;N;0;", ";123456789012;N;x;", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t at = stored.find(c.from);
    ASSERT_NE(at, std::string::npos) << stored;
    std::ofstream("MerchantParams.dat", std::ios::binary | std::ios::trunc)
        << stored.substr(0, at) + c.to + stored.substr(at + c.from.size());
    host_ = std::make_unique<CHeadlessHost>(Options());
    EXPECT_EQ(host_->Start(), c.starts);
    EXPECT_EQ(host_->LastError(),
              c.starts ? "" : CHeadlessHost::kUnreadableText);
    host_.reset();
  }
}

TEST_F(WholeRoadTest, AnApprovalTheLaneDidNotStayForIsReversed) {
  platform::CEvent laneGone{true, false};
  primary_->SetResponder([&laneGone](const CReceivedEnvelope&, const gatewaysim::CProcessorRequestView&) {
    laneGone.Wait(kWaitMs);
    return CGatewayAction::Approve();
  });
  StartHost();
  auto lane = Lane();
  ASSERT_TRUE(lane->SendRequest(Sale()));
  CLaneReply interim;
  ASSERT_TRUE(lane->ReadReply(interim));
  EXPECT_TRUE(interim.IsInterim()) << interim.document;
  ASSERT_TRUE(primary_->WaitForEnvelopes(1, kWaitMs));
  lane->Disconnect();
  laneGone.Set();

  ASSERT_TRUE(primary_->WaitForEnvelopes(2, kWaitMs));
  const std::vector<CReceivedEnvelope> envelopes = primary_->Envelopes();
  ExpectFramed(envelopes);
  const gatewaysim::CProcessorRequestView reversal = View(envelopes[1]);
  EXPECT_EQ(reversal.layout, gatewaysim::ReplyLayout::kReversal);
  EXPECT_EQ(reversal.amount, "1234");
  ASSERT_TRUE(WaitUntil([&] { return host_->Objects().ReversalLedger().GetOwedCount() == 0; }));
  EXPECT_NE(testsupport::FlushAndReadLogs().find("-- because 4013"), std::string::npos);
}

TEST_F(WholeRoadTest, AGatewayThatStallsGetsTheTimeoutReversalInThreeAttempts) {
  primary_->SetDefaultAction(CGatewayAction::Stall());
  CHeadlessHostOptions options = Options();
  options.worker.connection.replyBudgetMs = 300;
  StartHost(std::move(options));
  auto lane = Lane();

  const CLaneReply reply = RoundTrip(*lane, Sale());
  EXPECT_EQ(reply.fields.code, 1007) << reply.document;
  // The sale, then its reversal and the two repeats; then nothing is owed.
  ASSERT_TRUE(WaitUntil([&] {
    return primary_->EnvelopeCount() == 4 && host_->Objects().ReversalLedger().GetOwedCount() == 0;
  })) << primary_->EnvelopeCount();
  const std::vector<CReceivedEnvelope> envelopes = primary_->Envelopes();
  ExpectFramed(envelopes);
  for (size_t i = 1; i < envelopes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(View(envelopes[i]).layout, gatewaysim::ReplyLayout::kReversal);
    EXPECT_EQ(View(envelopes[i]).amount, "1234");
  }
  const std::string log = testsupport::FlushAndReadLogs();
  EXPECT_NE(log.find("Adding Reversal (Attempt# 3)"), std::string::npos);
  EXPECT_EQ(log.find("Adding Reversal (Attempt# 4)"), std::string::npos);
  EXPECT_NE(log.find("REVERSAL ABANDONED after Attempt# 3"), std::string::npos);
}

// A service restart (the setup's OK, new parameters) clears InFlightRequests
// without a process start: a transaction still open then, whose worker
// outlasted the stop, is judged as at a process start: a sale still with the
// processor is reversed "4021", a return whose approval was recorded but
// never reached its lane "4013".
TEST_F(WholeRoadTest, AServiceRestartReversesWhatWasStillOpen) {
  const struct {
    const char* name;
    std::string request;
    TrafficMessage heldAt;  // the worker's post it is held in
    const char* reason;
  } cases[] = {
      {"sale sent, no answer yet", Sale("12.34", "inv001"), TrafficMessage::kIpRequestSending, "4021"},
      {"return approved, not yet with its lane",
       WithFieldSeparators("TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|TranCode=Return|"
                           "InvoiceNo=inv002|RefNo=18|OperatorID=OP7|Purchase=12.34|AcctNo=4111111111111111|"
                           "ExpDate=1225"),
       TrafficMessage::kIpResponseReceived, "4013"},
  };
  // The envelopes of a layout the gateway has had: a worker of an earlier
  // case, released at its end, may still send its own late.
  const auto reversals = [this] {
    std::vector<gatewaysim::CProcessorRequestView> found;
    for (const CReceivedEnvelope& envelope : primary_->Envelopes()) {
      const gatewaysim::CProcessorRequestView view = View(envelope);
      if (view.layout == gatewaysim::ReplyLayout::kReversal) found.push_back(view);
    }
    return found;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The worker is held in its post, after its transaction was opened (and
    // its answer recorded), and outlasts the stop.
    platform::CEvent held{true, false};
    platform::CEvent release{true, false};
    std::atomic<bool> holdNext{true};
    const TrafficMessage heldAt = c.heldAt;
    testsupport::CRecordedView view([&](TrafficMessage message) {
      if (message == heldAt && holdNext.exchange(false)) {
        held.Set();
        release.Wait(kWaitMs);
      }
    });
    const size_t reversalsBefore = reversals().size();
    CHeadlessHostOptions options = Options();
    options.hostInterface.stopWaitMs = 50;
    options.trafficView = &view;
    StartHost(std::move(options));
    auto lane = Lane();
    ASSERT_TRUE(lane->SendRequest(c.request));
    ASSERT_TRUE(held.Wait(kWaitMs));
    EXPECT_EQ(host_->Objects().ReversalLedger().OpenCount(), 1u);

    host_->Stop();
    EXPECT_EQ(host_->Objects().ReversalLedger().GetOwedCount(), 0);
    EXPECT_EQ(reversals().size(), reversalsBefore);
    ASSERT_TRUE(host_->Start()) << host_->LastError();
    ASSERT_TRUE(WaitUntil([&] { return reversals().size() == reversalsBefore + 1; }));
    EXPECT_EQ(reversals().back().amount, "1234");
    EXPECT_TRUE(WaitUntil([&] { return host_->Objects().ReversalLedger().GetOwedCount() == 0; }));
    EXPECT_EQ(host_->Objects().ReversalLedger().OpenCount(), 0u);
    EXPECT_NE(testsupport::FlushAndReadLogs().find(
                  "Adding Reversal (Attempt# 1) for this Transaction Acct:XXX...1111 PurchAmt:1234 -- because " +
                  std::string(c.reason)),
              std::string::npos);

    // The held worker ends before the view goes.
    release.Set();
    lane.reset();
    host_.reset();
  }
}

TEST_F(WholeRoadTest, WithThePrimaryDownTheSecondaryAnswersAndLaterConnectionsStayThere) {
  primary_->Stop();  // its port refuses
  StartHost();
  auto lane = Lane();
  for (const char* invoice : {"inv001", "inv002"}) {
    const CLaneReply reply = RoundTrip(*lane, Sale("12.34", invoice));
    EXPECT_EQ(reply.fields.status, "Approved") << reply.document;
  }
  EXPECT_EQ(secondary_->EnvelopeCount(), 2u);
  ExpectFramed(secondary_->Envelopes());
  EXPECT_EQ(host_->Objects().HostSelector().Current().port, std::to_string(secondary_->Port()));
  // Only the start-up test met the primary down.
  const std::string log = testsupport::FlushAndReadLogs();
  size_t failures = 0;
  for (size_t at = log.find("Connect Failed Primary"); at != std::string::npos;
       at = log.find("Connect Failed Primary", at + 1)) {
    ++failures;
  }
  EXPECT_EQ(failures, 1u) << log;
}

TEST_F(WholeRoadTest, AnAbortNoticeWithdrawsTheLanesRequestsStillQueued) {
  // One worker at most, and its thread held before it takes the first
  // request, so the lane's next request waits in the queue for it and meets
  // the abort notice there.
  platform::CEvent holding{true, false};
  platform::CEvent release{true, false};
  auto made = std::make_shared<int>(0);
  CHeadlessHostOptions options = Options();
  options.hostInterface.maxWorkers = 1;
  options.hostInterface.startThread = [&, made](platform::CThread& thread, std::function<void()> body) {
    const bool hold = (*made)++ == 0;  // made by one pass at a time
    return thread.Start(
        "request worker",
        [&, hold, body = std::move(body)] {
          if (hold) {
            holding.Set();
            release.Wait(kWaitMs);
          }
          body();
        },
        0);
  };
  StartHost(std::move(options));
  auto lane = Lane();

  CLaneReply interim;
  ASSERT_TRUE(lane->SendRequest(Sale("12.34", "inv001")));
  ASSERT_TRUE(lane->ReadReply(interim));
  ASSERT_TRUE(holding.Wait(kWaitMs));
  ASSERT_TRUE(lane->SendRequest(Sale("20.00", "inv002")));
  ASSERT_TRUE(lane->ReadReply(interim));
  ASSERT_TRUE(lane->SendAbort());

  // The waiting request is withdrawn while the first is still held...
  CLaneReply withdrawn;
  ASSERT_TRUE(lane->ReadFinalReply(withdrawn)) << lane->LastError();
  EXPECT_EQ(withdrawn.fields.code, 1010) << withdrawn.document;
  // ... and the first, once its worker runs, is approved.
  release.Set();
  CLaneReply approved;
  ASSERT_TRUE(lane->ReadFinalReply(approved)) << lane->LastError();
  EXPECT_EQ(approved.fields.code, 0) << approved.document;
  EXPECT_EQ(approved.fields.status, "Approved") << approved.document;
  ASSERT_EQ(primary_->EnvelopeCount(), 1u);
  EXPECT_EQ(View(primary_->Envelopes()[0]).amount, "1234");
}

TEST_F(WholeRoadTest, AStopWithRequestsInFlightDeliversOrReversesEveryApproval) {
  CGatewayAction late = CGatewayAction::Approve();
  late.delayMs = 600000;  // ended by the simulator's stop, long after the host's
  for (const char* amount : {"200", "300", "400"}) primary_->SetAmountAction(amount, late);
  StartHost();
  std::vector<std::unique_ptr<CLaneClient>> lanes;
  const char* amounts[] = {"1.00", "2.00", "3.00", "4.00"};
  for (const char* amount : amounts) {
    lanes.push_back(Lane());
    ASSERT_TRUE(lanes.back()->SendRequest(Sale(amount)));
  }
  CLaneReply approved;
  ASSERT_TRUE(lanes[0]->ReadFinalReply(approved));
  EXPECT_EQ(approved.fields.status, "Approved") << approved.document;
  ASSERT_TRUE(primary_->WaitForEnvelopes(4, kWaitMs));

  host_->Stop();
  // Each lane still in flight hears that its sale got no valid reply, and
  // the host owes the processor that sale's reversal.
  for (size_t i = 1; i < lanes.size(); ++i) {
    SCOPED_TRACE(amounts[i]);
    CLaneReply reply;
    ASSERT_TRUE(lanes[i]->ReadFinalReply(reply)) << lanes[i]->LastError();
    EXPECT_EQ(reply.fields.code, 1007) << reply.document;
  }
  std::vector<CRequest> owed;
  host_->Objects().ReversalLedger().Snapshot(owed);
  std::vector<std::string> reversed;
  for (const CRequest& reversal : owed) reversed.push_back(reversal.Amounts.Purchase);  // in cents
  std::sort(reversed.begin(), reversed.end());
  EXPECT_EQ(reversed, (std::vector<std::string>{"200", "300", "400"}));
  primary_->Stop();
}

}  // namespace
