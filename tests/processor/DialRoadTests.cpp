// The whole road over the dial-up modem: a simulated lane logs in to the lane
// listener and sends a sale; the host interface gives it a request worker,
// which hands it to the dial backup link; the link calls the modem simulator,
// whose dial-in answers as the processor would; the lane gets the approval.
// Over transport method 2 (dial only), and over method 1 when the gateway
// refuses the connection; and a service stop with the call's answer late.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GatewayTestFixture.h"
#include "core/ProtocolConstants.h"
#include "gatewaysim/ProcessorReplies.h"
#include "lanes/LaneListener.h"
#include "lanes/RequestWakeups.h"
#include "lanes/ReversalJournal.h"
#include "lanes/SessionCrypto.h"
#include "lanesim/LaneClient.h"
#include "modemsim/ModemSimulator.h"
#include "processor/DialBackupLink.h"
#include "processor/HostInterface.h"
#include "support/RequestCryptoSupport.h"
#include "support/SerialTestSupport.h"
#include "support/SimulatedModem.h"

namespace {

constexpr int kCom = 2;

// A keyed credit sale of 12.34, as the lane writes it.
const std::string kSale = lanesim::WithFieldSeparators(
    "TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|TranCode=Sale|InvoiceNo=inv001|RefNo=17|"
    "OperatorID=OP7|Purchase=12.34|AcctNo=4111111111111111|ExpDate=1225|CVVData=123");

// The processor's dial-in: an approval of whatever request it is sent.
std::string ProcessorReply(const std::string& request) {
  gatewaysim::CProcessorRequestView view;
  if (!gatewaysim::ReadProcessorRequest(request, view)) return "NOT A PROCESSOR REQUEST";
  std::string reply = gatewaysim::BuildProcessorReply(view, {}, platform::SystemClock().Now());
  if (!reply.empty() && reply.back() == ControlChar::kETX) reply.pop_back();  // the frame ends it
  return reply;
}

class DialRoadTest : public gatewaytest::GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    ASSERT_TRUE(requesttest::StartCryptoServiceOnce());
    // A gateway that is gone: its port refuses every connection.
    auto gateway = Simulator();
    selector_ = std::make_unique<CHostSelector>(Endpoint(*gateway), Endpoint(*gateway));
    gateway->Stop();
  }

  void TearDown() override {
    listener_.reset();  // every session ends first
    if (host_) host_->Stop();
    if (link_) link_->Stop();
    host_.reset();
    link_.reset();
    modem_.reset();
  }

  // The modem, the dial link, the host interface and the lane listener, with
  // transport method `method`.
  void StartHost(const std::string& method, CModemSimulatorOptions modem = testsupport::FastModemOptions()) {
    SetParameters({{1, "123456"}, {2, "123456789012"}, {3, "N"}, {4, "0"}, {17, "0"}, {20, "N"},
                   {paramnumbers::kNoConnectOnStartup, "Y"}, {paramnumbers::kTransportMethod, method},
                   {paramnumbers::kDialPrefix, ""}, {paramnumbers::kAuthorizationPhone, "5551234"}});
    modem.reply = ProcessorReply;
    modem_ = std::make_unique<CModemSimulator>(std::move(modem));
    ASSERT_TRUE(modem_->Start());
    ASSERT_TRUE(testsupport::LinkComPort(dir_.Path(), kCom, modem_->DevicePath()));

    CDialBackupTimes times;
    times.passMs = 10;
    times.exchange.enqWaitMs = 200;
    times.port = testsupport::FastSerialTimes();
    link_ = std::make_unique<CDialBackupLink>(
        CDialBackupServices{inFlight_, reversals_, TheParameterStore, hostStop_, dialLineUp_, GetLogWriter()},
        CDialBackupSettings{dir_.Path(), &modem_->Lines(), times});
    ASSERT_TRUE(link_->Start(kCom)) << link_->LastError();

    CRequestWorkerSettings workerSettings;
    workerSettings.dialPollMs = 10;
    workerSettings.connection = Settings();
    host_ = std::make_unique<CHostInterface>(
        CRequestWorkerServices{inFlight_, reversals_, provider_, *selector_, TheParameterStore, hostStop_,
                               dialLineUp_, link_.get(), GetLogWriter(), workerSettings},
        &wakeups_);
    ASSERT_TRUE(host_->Start()) << host_->LastError();

    CLaneSessionSettings sessionSettings;
    sessionSettings.receiveWaitMs = 50;
    sessionSettings.pendingPassMs = 10;
    listener_ = std::make_unique<CLaneListener>(lanes_, sessionSettings);
    ASSERT_EQ(listener_->Start(0), 0);
  }

  std::unique_ptr<lanesim::CLaneClient> LoggedInLane() {
    lanesim::CLaneOptions options;
    options.port = static_cast<uint16_t>(listener_->ListeningPort());
    options.header = "LANE7";
    options.replyTimeoutMs = kWaitMs;
    auto lane = std::make_unique<lanesim::CLaneClient>(options);
    lanesim::CLaneReply reply;
    EXPECT_EQ(lane->Login(reply), lanesim::LoginOutcome::kVerified) << lane->LastError();
    return lane;
  }

  std::vector<CRequest> Reversals() const {
    std::vector<CRequest> all;
    reversals_.Snapshot(all);
    return all;
  }

  std::unique_ptr<CHostSelector> selector_;
  platform::CEvent dialLineUp_{true, false};
  CRequestWakeups wakeups_;
  CRequestQueue inFlight_{wakeups_.Observer()};
  CReversalQueue reversals_{CReversalJournal::JournalPath(dir_.Path()), GetLogWriter()};
  CSessionCryptoService crypto_{TheCryptoService};
  CLaneServices lanes_{inFlight_, wakeups_, reversals_, TheParameterStore, crypto_, GetLogWriter()};
  std::unique_ptr<CModemSimulator> modem_;
  std::unique_ptr<CDialBackupLink> link_;
  std::unique_ptr<CHostInterface> host_;
  std::unique_ptr<CLaneListener> listener_;
};

TEST_F(DialRoadTest, ASaleIsApprovedOverDialForDialOnlyAndWhenTheGatewayRefuses) {
  for (const char* method : {"2", "1"}) {
    SCOPED_TRACE(std::string("transport method ") + method);
    TearDown();
    StartHost(method);
    auto lane = LoggedInLane();
    lanesim::CLaneReply reply;
    ASSERT_TRUE(lane->RoundTrip(kSale, reply)) << lane->LastError();
    EXPECT_TRUE(reply.frame.Encrypted());
    EXPECT_EQ(reply.fields.code, 0);
    EXPECT_EQ(reply.fields.status, "Approved");
    EXPECT_EQ(reply.fields.trace, "LANE7");

    const CModemSimulatorLog log = modem_->Log();
    ASSERT_EQ(log.requests.size(), 1u);
    EXPECT_EQ(log.commands.back(), "ATDT5551234");
    EXPECT_TRUE(Reversals().empty());
    EXPECT_TRUE(dialLineUp_.IsSet());  // the call stays up for the next request
  }
  // Method 1 while the call is up goes straight to dial.
  auto lane = LoggedInLane();
  lanesim::CLaneReply reply;
  ASSERT_TRUE(lane->RoundTrip(kSale, reply)) << lane->LastError();
  EXPECT_EQ(reply.fields.status, "Approved");
  EXPECT_EQ(modem_->Log().requests.size(), 2u);
  EXPECT_EQ(modem_->Log().commands.size(), 2u);  // one init, one dial
}

TEST_F(DialRoadTest, AServiceStopWithTheAnswerLateReversesTheSaleOnceAndTellsTheLane) {
  CModemSimulatorOptions late = testsupport::FastModemOptions();
  late.replyDelayMs = 60000;
  StartHost("2", late);
  auto lane = LoggedInLane();
  ASSERT_TRUE(lane->SendRequest(kSale));
  ASSERT_TRUE(modem_->WaitForLog([](const CModemSimulatorLog& l) { return l.requests.size() == 1; }, kWaitMs));

  // The view's order: the host interface (its workers stop waiting for the
  // link), then the dial link (the exchange under way ends).
  host_->Stop();
  link_->Stop();

  lanesim::CLaneReply reply;
  ASSERT_TRUE(lane->ReadFinalReply(reply)) << lane->LastError();
  EXPECT_EQ(reply.fields.code, 1007);
  EXPECT_EQ(reply.fields.status, "Error");
  const std::vector<CRequest> reversals = Reversals();
  ASSERT_EQ(reversals.size(), 1u);
  EXPECT_EQ(reversals[0].OriginalTranCode, TranCode::kSale);
  EXPECT_FALSE(dialLineUp_.IsSet());
}

}  // namespace
