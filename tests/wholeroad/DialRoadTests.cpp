// The whole road over the dial-up modem: simulated lanes -> the lane
// listener -> the host interface -> a request worker -> the dial backup link
// -> the modem simulator and the processor's dial-in behind it -> back to the
// lane, with the host started as the headless runner starts it. Over
// transport method 2 (dial only) and over method 1 when the gateway refuses
// the connection; a sale sent without an answer reversed over dial; a stop
// with the answer late.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gatewaysim/ProcessorReplies.h"
#include "hostrunner/HeadlessHost.h"
#include "lanesim/LaneClient.h"
#include "modemsim/ModemSimulator.h"
#include "platform/Socket.h"
#include "support/KeptPort.h"
#include "support/LogFolder.h"
#include "support/RequestTestSupport.h"
#include "support/SerialTestSupport.h"
#include "support/SimulatedModem.h"
#include "support/TempDir.h"
#include "support/VisibleBytes.h"

namespace {

using lanesim::CLaneClient;
using lanesim::CLaneReply;
using testsupport::Visible;

constexpr uint32_t kWaitMs = 30000;  // bounds waits that normally end at once
constexpr int kCom = 2;

// A keyed credit sale of 12.34, as the lane writes it.
const std::string kSale = lanesim::WithFieldSeparators(
    "TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|TranCode=Sale|InvoiceNo=inv001|RefNo=17|"
    "OperatorID=OP7|Purchase=12.34|AcctNo=4111111111111111|ExpDate=1225");

// What the processor's dial-in read from a request.
gatewaysim::CProcessorRequestView View(const std::string& request) {
  gatewaysim::CProcessorRequestView view;
  EXPECT_TRUE(gatewaysim::ReadProcessorRequest(request, view)) << Visible(request);
  return view;
}

// The dial-in: an approval of whatever request it is sent.
std::string ProcessorReply(const std::string& request) {
  gatewaysim::CProcessorRequestView view;
  if (!gatewaysim::ReadProcessorRequest(request, view)) return "NOT A PROCESSOR REQUEST";
  return gatewaysim::BuildDialReplyText(view, {}, platform::SystemClock().Now());
}

CModemSimulatorOptions ModemOptions(uint32_t replyDelayMs = 0) {
  CModemSimulatorOptions options = testsupport::FastModemOptions();
  options.reply = ProcessorReply;
  options.replyDelayMs = replyDelayMs;
  return options;
}

class DialRoadTest : public ::testing::Test {
 protected:
  DialRoadTest() : work_(true) { std::filesystem::create_directory("VEMORAL_LOGS"); }
  ~DialRoadTest() override {
    host_.reset();
    modem_.reset();
    testsupport::ExpectCleanLogs();
  }

  // The modem on COM2 and the host with transport method `method`.
  void StartHost(const std::string& method, CModemSimulatorOptions modem = ModemOptions(),
                 uint32_t replyMs = kWaitMs) {
    modem_ = std::make_unique<CModemSimulator>(std::move(modem));
    ASSERT_TRUE(modem_->Start());
    ASSERT_TRUE(testsupport::LinkComPort(work_.Path(), kCom, modem_->DevicePath()));
    host_ = std::make_unique<CHeadlessHost>(Options(method, replyMs));
    ASSERT_TRUE(host_->Start()) << host_->LastError();
  }

  // The host's options with transport method `method`, its parameters stored.
  CHeadlessHostOptions Options(const std::string& method, uint32_t replyMs = kWaitMs) {
    requesttest::StoreParameters({{1, "123456"},
                                  {2, "123456789012"},
                                  {3, "N"},
                                  {4, "0"},
                                  {8, "Y"},
                                  {12, method},
                                  {13, std::to_string(kCom)},
                                  {14, ""},
                                  {15, "5551234"},
                                  {16, "3"},
                                  {17, "0"},
                                  {20, "N"}});
    CHeadlessHostOptions options;
    options.lanePort = 0;
    EXPECT_NE(refusing_.Port(), 0);
    const std::string gateway = std::to_string(refusing_.Port());
    options.gateways = {{"localhost", gateway}, {"localhost", gateway}};
    options.workingFolder = work_.Path();
    options.keyFolder = work_ / "keys";
    options.worker.dialPollMs = 10;
    options.session.loginTimeoutMs = kWaitMs;
    options.session.receiveWaitMs = 50;
    options.session.pendingPassMs = 10;
    options.session.pendingLimit = std::chrono::seconds(5);
    options.reversalPassMs = 10;
    options.ledger.sentRetryPausesMs = {20};
    options.ledger.unsentRetryPauseMs = 20;
    options.dial.passMs = 10;
    options.dial.exchange.enqWaitMs = 200;
    options.dial.exchange.replyMs = replyMs;
    options.dial.port = testsupport::FastSerialTimes();
    options.serialLines = modem_ ? &modem_->Lines() : nullptr;
    return options;
  }

  std::unique_ptr<CLaneClient> Lane() {
    lanesim::CLaneOptions options;
    options.port = static_cast<uint16_t>(host_->LanePort());
    options.header = "LANE7";
    options.replyTimeoutMs = kWaitMs;
    options.connectTimeoutMs = kWaitMs;
    auto lane = std::make_unique<CLaneClient>(options);
    CLaneReply reply;
    EXPECT_EQ(lane->Login(reply), lanesim::LoginOutcome::kVerified) << lane->LastError();
    return lane;
  }

  bool WaitForModem(const std::function<bool(const CModemSimulatorLog&)>& done) {
    return modem_->WaitForLog(done, kWaitMs);
  }
  // Waits until `done` holds, looking again at least every reversal pass.
  bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      modem_->WaitForLog([](const CModemSimulatorLog&) { return false; }, 10);
    }
    return true;
  }

  testsupport::TempDir work_;
  testsupport::CKeptPort refusing_{platform::kLoopbackAddress};  // the gateway's port, never listened on
  std::unique_ptr<CModemSimulator> modem_;
  std::unique_ptr<CHeadlessHost> host_;
};

TEST_F(DialRoadTest, ASaleIsApprovedOverDialForDialOnlyAndWhenTheGatewayRefuses) {
  for (const char* method : {"2", "1"}) {
    SCOPED_TRACE(std::string("transport method ") + method);
    host_.reset();
    StartHost(method);
    auto lane = Lane();
    CLaneReply reply;
    ASSERT_TRUE(lane->RoundTrip(kSale, reply)) << lane->LastError();
    EXPECT_TRUE(reply.frame.Encrypted());
    EXPECT_EQ(reply.fields.status, "Approved") << reply.document;
    EXPECT_EQ(reply.fields.trace, "LANE7");

    const CModemSimulatorLog log = modem_->Log();
    ASSERT_EQ(log.requests.size(), 1u);
    EXPECT_EQ(View(log.requests[0]).amount, "1234");
    EXPECT_EQ(log.commands.back(), "ATDT5551234");
    EXPECT_EQ(host_->Objects().ReversalLedger().GetOwedCount(), 0);
    EXPECT_TRUE(host_->Objects().DialLineUpEvent().IsSet());  // the call stays up for the next request
  }
  // Method 1 with the call up: the next sale goes over it, without a dial.
  auto lane = Lane();
  CLaneReply reply;
  ASSERT_TRUE(lane->RoundTrip(kSale, reply)) << lane->LastError();
  EXPECT_EQ(reply.fields.status, "Approved") << reply.document;
  EXPECT_EQ(modem_->Log().requests.size(), 2u);
  EXPECT_EQ(modem_->Log().commands.size(), 2u);  // one init, one dial
}

TEST_F(DialRoadTest, AHostWhoseModemPortCannotBeOpenedDoesNotStart) {
  ASSERT_TRUE(testsupport::LinkComPort(work_.Path(), kCom, work_ / "unplugged"));
  host_ = std::make_unique<CHeadlessHost>(Options("1"));
  EXPECT_FALSE(host_->Start());
  EXPECT_EQ(host_->LastError(), "Could not Open Com Port 2.");
  EXPECT_EQ(host_->LanePort(), 0);
  EXPECT_NE(testsupport::FlushAndReadLogs().find("Could not Open Com Port 2."), std::string::npos);
}

TEST_F(DialRoadTest, ASaleSentWithoutAnAnswerIsReversedOverDialOnACallOfItsOwn) {
  StartHost("2", ModemOptions(60000), 500);
  auto lane = Lane();
  ASSERT_TRUE(lane->SendRequest(kSale));
  ASSERT_TRUE(WaitForModem([](const CModemSimulatorLog& l) { return l.requests.size() == 1; }));
  modem_->SetOptions(ModemOptions());  // answers what comes next at once

  CLaneReply reply;
  ASSERT_TRUE(lane->ReadFinalReply(reply)) << lane->LastError();
  EXPECT_EQ(reply.fields.code, 1007) << reply.document;
  // The reversal answered, and then no longer owed once the reversal worker
  // has judged it.
  ASSERT_TRUE(WaitForModem([](const CModemSimulatorLog& l) { return l.acksReceived == 1; }));
  EXPECT_TRUE(WaitUntil([this] { return host_->Objects().ReversalLedger().GetOwedCount() == 0; }));

  const CModemSimulatorLog log = modem_->Log();
  ASSERT_EQ(log.requests.size(), 2u);
  EXPECT_EQ(View(log.requests[1]).layout, gatewaysim::ReplyLayout::kReversal);
  EXPECT_EQ(View(log.requests[1]).amount, "1234");
  EXPECT_EQ(log.commands.size(), 4u);  // the sale's call hung up; init and dial again
  EXPECT_NE(testsupport::FlushAndReadLogs().find("-- because 4021"), std::string::npos);
}

TEST_F(DialRoadTest, AStopWithTheAnswerLateReversesTheSaleOnceAndTellsTheLane) {
  StartHost("2", ModemOptions(60000));
  auto lane = Lane();
  ASSERT_TRUE(lane->SendRequest(kSale));
  ASSERT_TRUE(WaitForModem([](const CModemSimulatorLog& l) { return l.requests.size() == 1; }));

  // The windowed program's order: the host interface first (its workers stop
  // waiting for the link), then the dial link (the exchange under way ends),
  // then the lanes get what is finished.
  host_->Stop();
  CLaneReply reply;
  ASSERT_TRUE(lane->ReadFinalReply(reply)) << lane->LastError();
  EXPECT_EQ(reply.fields.code, 1007) << reply.document;
  EXPECT_EQ(host_->Objects().ReversalLedger().GetOwedCount(), 1);
  EXPECT_FALSE(host_->Objects().DialLineUpEvent().IsSet());
  EXPECT_EQ(modem_->Log().requests.size(), 1u);
}

}  // namespace
