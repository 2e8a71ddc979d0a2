// Simulated lanes against the real lane listener on 127.0.0.1 (a free port),
// with the test completer playing the processor link: what a lane sees of
// its login, its requests in whatever pieces it writes them, abort notices,
// a disconnect in the middle of a request, many lanes at once, the host going
// off line and lanes beyond capacity; and the lane_simulator program run
// against the same listener.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/CryptoService.h"
#include "core/LogWriter.h"
#include "lanes/LaneListener.h"
#include "lanes/records/RequestQueue.h"
#include "lanes/records/RequestWakeups.h"
#include "lanes/records/ReversalLedger.h"
#include "lanes/SessionCrypto.h"
#include "lanesim/LaneClient.h"
#include "lanesim/LaneFleet.h"
#include "parameters/ParameterStore.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/RequestCryptoSupport.h"
#include "support/RequestTestSupport.h"
#include "support/TempDir.h"
#include "support/TestCompleter.h"

namespace {

using namespace lanesim;
using testsupport::CompleterAnswer;

constexpr uint32_t kTestWaitMs = 10000;

// A keyed credit sale of 12.34, as the lane writes it.
const std::string kSale = WithFieldSeparators(
    "TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|TranCode=Sale|InvoiceNo=inv001|RefNo=17|"
    "OperatorID=OP7|Purchase=12.34|AcctNo=4111111111111111|ExpDate=1225|CVVData=123");
const std::string kServerVersion =
    WithFieldSeparators("TStream=Admin|MerchantID=1|ClientID=C1|TranCode=ServerVersion");

class SimulatedLanesTest : public ::testing::Test {
 protected:
  SimulatedLanesTest() : work_(true) {}
  ~SimulatedLanesTest() override {
    listener_.reset();  // every session ends before the queues go
    completer_.Stop();
  }

  void SetUp() override {
    ASSERT_TRUE(requesttest::StartCryptoServiceOnce());
    requesttest::StoreParameters({{1, "123456"}, {2, "123456789012"}, {3, "N"}, {4, "0"}, {17, "0"}, {20, "N"}});
    ledger_.Load();
  }

  // The listener on a free port, with waits short enough for tests.
  void StartListener(int maxLanes = CLaneListener::kMaxLanes) {
    CLaneSessionSettings settings;
    settings.loginTimeoutMs = kTestWaitMs;
    settings.receiveWaitMs = 50;
    settings.pendingPassMs = 10;
    settings.pendingLimit = std::chrono::seconds(2);
    listener_ = std::make_unique<CLaneListener>(services_, settings);
    listener_->SetMaxConnections(maxLanes);
    ASSERT_EQ(listener_->Start(0), 0);
  }

  CLaneOptions Lane(const std::string& header = "T1") const {
    CLaneOptions options;
    options.port = static_cast<uint16_t>(listener_->ListeningPort());
    options.header = header;
    options.replyTimeoutMs = kTestWaitMs;
    return options;
  }

  // A lane that has logged in.
  std::unique_ptr<CLaneClient> LoggedIn(CLaneOptions options) {
    auto client = std::make_unique<CLaneClient>(options);
    CLaneReply reply;
    EXPECT_EQ(client->Login(reply), LoginOutcome::kVerified) << client->LastError();
    return client;
  }

  testsupport::TempDir work_;
  testsupport::CLogCapture log_;
  CRequestWakeups wakeups_;
  CRequestQueue inFlight_{wakeups_.Observer()};
  CReversalLedger ledger_{work_.Path(), work_.Path() + "/keys", &log_};
  CSessionCryptoService crypto_{TheCryptoService};
  CLaneServices services_{inFlight_, wakeups_, ledger_, TheParameterStore, crypto_, &log_};
  testsupport::CTestCompleter completer_{inFlight_};
  std::unique_ptr<CLaneListener> listener_;
};

TEST_F(SimulatedLanesTest, EveryLoginOutcomeReachesTheLane) {
  const struct {
    const char* what;
    std::string useHostPassword, hostPassword;
    LoginKey key;
    std::string password;
    bool sendBlock;
    int code;  // 2000: logged in
    std::string text;
  } cases[] = {
      {"key A", "N", "", LoginKey::kA, "", true, 2000, ""},
      {"key B", "N", "", LoginKey::kB, "", true, 2000, ""},
      {"password", "Y", "Secret12", LoginKey::kB, "Secret12", true, 2000, ""},
      {"wrong password", "Y", "Secret12", LoginKey::kA, "Secret13", true, 2009,
       "Password Failed!(Client/Server) -- Disconnecting."},
      {"old client", "N", "", LoginKey::kA, "", false, 2020,
       "Requires VyrClientX Upgrade to 3.xx or Above. - Failed! -- Disconnecting."},
  };
  StartListener();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    requesttest::StoreParameters({{5, c.useHostPassword}, {6, c.hostPassword}});
    CLaneOptions options = Lane();
    options.key = c.key;
    options.password = c.password;
    options.sendBlock = c.sendBlock;
    CLaneClient client(options);
    CLaneReply reply;
    const LoginOutcome outcome = client.Login(reply);
    EXPECT_EQ(reply.fields.code, c.code);
    if (c.code == 2000) {
      EXPECT_EQ(outcome, LoginOutcome::kVerified) << client.LastError();
      CLaneReply answer;
      ASSERT_TRUE(client.RoundTrip(kServerVersion, answer)) << client.LastError();
      EXPECT_EQ(answer.fields.code, 500000);
    } else {
      EXPECT_EQ(outcome, LoginOutcome::kAnswered);
      EXPECT_EQ(reply.fields.text, c.text);
      EXPECT_EQ(reply.fields.status, "Error");
      EXPECT_TRUE(client.WaitForClose());
    }
  }
}

TEST_F(SimulatedLanesTest, RequestIsQueuedThenAnsweredByItsOutcome) {
  const struct {
    CompleterAnswer answer;
    bool encrypted;
    int code;
    std::string status;
  } cases[] = {
      {CompleterAnswer::kApprove, true, 0, "Approved"},
      {CompleterAnswer::kDecline, true, 0, "Declined"},
      {CompleterAnswer::kTimeOut, false, 1007, "Error"},
      {CompleterAnswer::kFail, false, 4003, "Error"},
      {CompleterAnswer::kRefuse, false, 4027, "Error"},
  };
  StartListener();
  ASSERT_TRUE(completer_.Start());
  auto lane = LoggedIn(Lane("LANE9"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    completer_.AnswerAll(c.answer);
    std::vector<CLaneReply> interims;
    CLaneReply reply;
    ASSERT_TRUE(lane->SendRequest(kSale));
    ASSERT_TRUE(lane->ReadFinalReply(reply, &interims)) << lane->LastError();
    ASSERT_EQ(interims.size(), 1u);
    EXPECT_EQ(interims[0].fields.text, "Queued:045:000");
    EXPECT_EQ(interims[0].fields.trace, "LANE9");
    EXPECT_FALSE(interims[0].frame.Encrypted());
    EXPECT_EQ(reply.frame.Encrypted(), c.encrypted);
    EXPECT_EQ(reply.fields.code, c.code);
    EXPECT_EQ(reply.fields.status, c.status);
    EXPECT_EQ(reply.fields.trace, "LANE9");
  }
  EXPECT_EQ(completer_.Taken().size(), std::size(cases));
}

TEST_F(SimulatedLanesTest, LocalAnswerFollowsItsInterimAndIsNeverQueued) {
  StartListener();
  auto lane = LoggedIn(Lane());
  std::vector<CLaneReply> interims;
  CLaneReply reply;
  ASSERT_TRUE(lane->SendRequest(kServerVersion));
  ASSERT_TRUE(lane->ReadFinalReply(reply, &interims)) << lane->LastError();
  ASSERT_EQ(interims.size(), 1u);
  EXPECT_TRUE(reply.frame.Encrypted());
  EXPECT_EQ(reply.fields.code, 500000);
  EXPECT_EQ(reply.fields.text, "RZ 5.10");
  EXPECT_NE(reply.document.find("<ProductVersion>RZ 5.10</ProductVersion>"), std::string::npos);
  EXPECT_EQ(inFlight_.GetCount(), 0);
}

TEST_F(SimulatedLanesTest, MessageWrittenInPiecesIsReadAsOne) {
  StartListener();
  ASSERT_TRUE(completer_.Start());
  const size_t size = CLaneClient(Lane()).RequestMessage(kSale).size();
  const CWritePlan plans[] = {
      {1, {}, 0},                            // a byte at a time
      {0, {1}, 1},                           // the header alone first
      {0, {size - 1}, 1},                    // the ETX alone last
      {0, {4, 5, 6, size / 2, size - 2}, 1}, // around the mode character, in the payload
      {97, {}, 0},
  };
  for (const CWritePlan& plan : plans) {
    CLaneOptions options = Lane();
    options.write = plan;
    auto lane = LoggedIn(options);
    CLaneReply reply;
    ASSERT_TRUE(lane->RoundTrip(kSale, reply)) << lane->LastError();
    EXPECT_EQ(reply.fields.status, "Approved");
  }
}

TEST_F(SimulatedLanesTest, EachAnswerOpensUnderTheKeyOfItsOwnRequest) {
  StartListener();
  ASSERT_TRUE(completer_.Start());
  CLaneOptions options = Lane();
  options.freshKeyPerRequest = true;
  auto lane = LoggedIn(options);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(lane->SendRequest(kSale));
  for (int i = 0; i < 3; ++i) {
    CLaneReply reply;
    ASSERT_TRUE(lane->ReadFinalReply(reply)) << lane->LastError();
    EXPECT_TRUE(reply.frame.Encrypted());
    EXPECT_EQ(reply.fields.status, "Approved");
  }
}

TEST_F(SimulatedLanesTest, AbortNoticeWithdrawsTheLanesQueuedRequests) {
  StartListener();
  auto newWork = std::make_shared<platform::CEvent>(false, false);
  CRequestWakeups::CWatch watch = wakeups_.WatchNewWork(newWork);
  auto lane = LoggedIn(Lane("LANE4"));
  ASSERT_TRUE(lane->SendRequest(kSale));
  ASSERT_TRUE(lane->SendRequest(kSale));
  ASSERT_TRUE(lane->SendAbort());
  // The two requests and the notice queued (the completer is not running).
  while (inFlight_.GetCount() < 3) ASSERT_TRUE(newWork->Wait(kTestWaitMs));
  completer_.RunPass();

  std::vector<CLaneReply> interims;
  for (int i = 0; i < 2; ++i) {
    CLaneReply reply;
    ASSERT_TRUE(lane->ReadFinalReply(reply, &interims)) << lane->LastError();
    EXPECT_EQ(reply.fields.code, 1010);
    EXPECT_FALSE(reply.frame.Encrypted());
    EXPECT_EQ(reply.fields.trace, "LANE4");
  }
  EXPECT_EQ(interims.size(), 2u) << "the abort notice gets no interim reply";
  EXPECT_TRUE(completer_.Taken().empty());
}

TEST_F(SimulatedLanesTest, DisconnectMidRequestLeavesNothingBehind) {
  StartListener();
  ASSERT_TRUE(completer_.Start());
  {
    auto lane = LoggedIn(Lane());
    const std::string message = lane->RequestMessage(kSale);
    ASSERT_TRUE(lane->SendBytes(message.substr(0, message.size() / 2)));
    lane->Disconnect();
  }
  ASSERT_TRUE(listener_->WaitForConnections(kTestWaitMs));
  EXPECT_EQ(inFlight_.GetCount(), 0);

  auto next = LoggedIn(Lane());
  CLaneReply reply;
  ASSERT_TRUE(next->RoundTrip(kSale, reply)) << next->LastError();
  EXPECT_EQ(reply.fields.status, "Approved");
  EXPECT_EQ(completer_.Taken().size(), 1u);
}

TEST_F(SimulatedLanesTest, ManyLanesAtOnceEachGetTheirOwnAnswers) {
  constexpr size_t kLanes = 20;
  constexpr int kRequests = 5;
  StartListener();
  ASSERT_TRUE(completer_.Start());
  std::vector<int> approved(kLanes, 0);
  std::vector<std::string> errors(kLanes);
  // A loaded machine (or the thread sanitizer) stretches every step of twenty
  // logins at once: the lanes wait generously.
  CLaneOptions options = Lane();
  options.connectTimeoutMs = 3 * kTestWaitMs;
  options.replyTimeoutMs = 3 * kTestWaitMs;
  CLaneFleet fleet(kLanes, options);
  ASSERT_TRUE(fleet.Run([&approved, &errors](size_t index, CLaneClient& client) {
    // Each lane's own header comes back as the trace of its own answers only.
    CLaneOptions options = client.Options();
    options.header = "LANE" + std::to_string(index);
    CLaneClient lane(options);
    CLaneReply reply;
    if (lane.Login(reply) != LoginOutcome::kVerified) {
      errors[index] = "login: " + lane.LastError();
      return;
    }
    for (int i = 0; i < kRequests; ++i) {
      if (!lane.RoundTrip(kSale, reply)) {
        errors[index] = "request " + std::to_string(i) + ": " + lane.LastError();
        return;
      }
      if (reply.fields.trace != options.header) {
        errors[index] = "request " + std::to_string(i) + " answered with trace " + reply.fields.trace;
        return;
      }
      if (reply.fields.status == "Approved") ++approved[index];
    }
  }));
  EXPECT_EQ(errors, std::vector<std::string>(kLanes));
  EXPECT_EQ(approved, std::vector<int>(kLanes, kRequests));
  EXPECT_EQ(completer_.Taken().size(), kLanes * kRequests);
}

TEST_F(SimulatedLanesTest, GoingOfflineSays2003Then2004) {
  StartListener();
  auto lane = LoggedIn(Lane());
  listener_->GoingOffline = 1;
  CLaneReply reply;
  ASSERT_TRUE(lane->ReadReply(reply)) << lane->LastError();
  EXPECT_EQ(reply.fields.code, 2003);
  EXPECT_EQ(reply.fields.text, "System going off line - please try again later...");
  ASSERT_TRUE(lane->ReadReply(reply)) << lane->LastError();
  EXPECT_EQ(reply.fields.code, 2004);
  EXPECT_EQ(reply.fields.text, "****Disconnecting****");
  EXPECT_TRUE(lane->WaitForClose());

  // A lane that comes now is told at once, without a greeting.
  CLaneClient late(Lane());
  ASSERT_EQ(late.Login(reply), LoginOutcome::kFailed);
  EXPECT_EQ(reply.fields.code, 2003);
}

TEST_F(SimulatedLanesTest, LaneBeyondCapacityLogsInAndIsRefused) {
  StartListener(1);
  auto first = LoggedIn(Lane());
  CLaneClient second(Lane());
  CLaneReply reply;
  EXPECT_EQ(second.Login(reply), LoginOutcome::kAnswered);
  EXPECT_EQ(reply.fields.code, 2006);
  EXPECT_EQ(reply.fields.text, "REFUSED - Max Connections (Failed)");
  EXPECT_TRUE(second.WaitForClose());

  // Once the first has gone, the next lane is served.
  first->Disconnect();
  ASSERT_TRUE(listener_->WaitForConnections(kTestWaitMs));
  auto third = LoggedIn(Lane());
  ASSERT_TRUE(third->RoundTrip(kServerVersion, reply)) << third->LastError();
}

// Runs the lane_simulator program with `arguments`; its exit status (-1 when
// it did not run, did not end normally, or took more than a minute) and what
// it printed.
int RunSimulator(const std::vector<std::string>& arguments, std::string& output) {
  constexpr int kRunMs = 60000;
  std::vector<std::string> words = {LANE_SIMULATOR_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  testsupport::CChildProcess simulator;
  if (!simulator.Start(words, testsupport::CChildProcess::Errors::kDiscarded)) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !simulator.Read(output, static_cast<int>(left))) break;
  }
  // Its output has ended, so it has (or is about to); one still running at
  // the deadline is ended.
  return simulator.Stop(0, 5000);
}

TEST_F(SimulatedLanesTest, ProgramRunsRequestsGivenOnItsCommandLine) {
  StartListener();
  ASSERT_TRUE(completer_.Start());
  const std::string port = std::to_string(listener_->ListeningPort());
  const std::string sale =
      "TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|TranCode=Sale|InvoiceNo=inv001|RefNo=17|"
      "OperatorID=OP7|Purchase=12.34|AcctNo=4111111111111111|ExpDate=1225|CVVData=123";
  const std::string serverVersion = "TStream=Admin|MerchantID=1|ClientID=C1|TranCode=ServerVersion";

  std::string output;
  ASSERT_EQ(RunSimulator({"--port", port, "--key", "B", "--header", "LANE2", serverVersion, sale}, output), 0)
      << output;
  EXPECT_NE(output.find("<- [plain] 002000 Success \"Login Verified.<RS>"), std::string::npos) << output;
  EXPECT_NE(output.find("<- [plain] 000000 Success \"Queued:045:000\" trace \"LANE2\""), std::string::npos);
  EXPECT_NE(output.find("<- [encrypted] 500000 Success \"RZ 5.10\" trace \"LANE2\""), std::string::npos);
  EXPECT_NE(output.find("<- [encrypted] 000000 Approved"), std::string::npos) << output;

  output.clear();
  ASSERT_EQ(RunSimulator({"--port", port, "--lanes", "3", "--repeat", "2", "--quiet", sale}, output), 0) << output;
  EXPECT_NE(output.find("3 lanes, 6 replies"), std::string::npos) << output;
  EXPECT_EQ(completer_.Taken().size(), 7u);

  output.clear();
  EXPECT_EQ(RunSimulator({"--port", port, "--key", "C"}, output), 2);
  // A lane the host refuses: the simulator says so and fails.
  requesttest::StoreParameters({{5, "Y"}, {6, "Secret12"}});
  output.clear();
  EXPECT_EQ(RunSimulator({"--port", port, "--password", "Wrong", sale}, output), 1);
  EXPECT_NE(output.find("002009 Error"), std::string::npos) << output;
}

}  // namespace
