// The headless_host program as a person, a server or a test kit runs it: the
// options point it at a gateway and a working folder, a lane is served
// through it between the window's start and stop lines, SIGTERM stops it in
// order, also in the middle of traffic; a gateway down at its start is tried
// again until it answers; --help says what each option does; bad options and
// unset parameters end it at once, saying why; a sale the processor holds
// when the host is killed is reversed by the next host started in the same
// working folder.

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gatewaysim/GatewaySimulator.h"
#include "gatewaysim/ProcessorReplies.h"
#include "lanes/records/ReversalLedger.h"
#include "lanesim/LaneClient.h"
#include "lanesim/LaneFleet.h"
#include "platform/Socket.h"
#include "platform/SocketError.h"
#include "support/ChildProcess.h"
#include "support/CountOf.h"
#include "support/FileText.h"
#include "support/KeptPort.h"
#include "support/LogFolder.h"
#include "support/RequestTestSupport.h"
#include "support/ReversalTestSupport.h"
#include "support/TempDir.h"
#include "testca/TestCertificateAuthority.h"

namespace {

using testsupport::CountOf;

constexpr int kWaitMs = 10000;

class HeadlessHostProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory("VEMORAL_LOGS");
    ASSERT_TRUE(simulator_.Start()) << simulator_.LastErrorText();
    std::ofstream(work_ / "ca.pem") << authority_.CertificatePem();
  }
  void TearDown() override { testsupport::ExpectCleanLogs(); }

  // Points the program at the simulator, or at the gateway port given.
  std::vector<std::string> Arguments(uint16_t gatewayPort = 0) const {
    const std::string gateway = "localhost:" + std::to_string(gatewayPort != 0 ? gatewayPort : simulator_.Port());
    return {HEADLESS_HOST_PATH, "--lane-port", "0",     "--primary",          gateway,      "--secondary",
            gateway,            "--ca-file",   work_ / "ca.pem", "--working-folder", work_.Path(), "--key-folder",
            work_ / "keys"};
  }

  // The merchant parameters the program runs with here.
  static void StoreHostParameters() {
    requesttest::StoreParameters({{1, "123456"}, {2, "123456789012"}, {3, "N"}, {4, "0"}, {17, "0"}, {20, "N"}});
  }

  // Starts the program and points `options` at the lane port it announces.
  static void StartHost(testsupport::CChildProcess& host, const std::vector<std::string>& arguments,
                        lanesim::CLaneOptions& options) {
    ASSERT_TRUE(host.Start(arguments));
    std::string line;
    ASSERT_TRUE(host.ReadLine(line, kWaitMs)) << "no line within " << kWaitMs << " ms";
    ASSERT_TRUE(ServesOn(line, options)) << line;
  }

  // Whether `line` announces the lane port; if so, points `options` at it.
  static bool ServesOn(const std::string& line, lanesim::CLaneOptions& options) {
    const std::string prefix = "headless_host: lanes on port ";
    if (line.rfind(prefix, 0) != 0) return false;
    options.port = static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
    options.replyTimeoutMs = kWaitMs;
    return true;
  }

  // A lane logs in and makes a sale, which the gateway approves.
  static void ExpectASaleApproved(const lanesim::CLaneOptions& options) {
    lanesim::CLaneClient lane(options);
    lanesim::CLaneReply reply;
    ASSERT_EQ(lane.Login(reply), lanesim::LoginOutcome::kVerified) << lane.LastError();
    ASSERT_TRUE(lane.RoundTrip(lanesim::WithFieldSeparators(
                                   "TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|TranCode=Sale|"
                                   "InvoiceNo=inv001|RefNo=17|OperatorID=OP7|Purchase=12.34|"
                                   "AcctNo=4111111111111111|ExpDate=1225"),
                               reply))
        << lane.LastError();
    EXPECT_EQ(reply.fields.status, "Approved") << reply.document;
  }

  // SIGTERM to a program still in its start ends it with status 0 within
  // seconds (it is killed after kWaitMs).
  static void ExpectSigtermEndsItWithinSeconds(testsupport::CChildProcess& host) {
    const auto signalled = std::chrono::steady_clock::now();
    EXPECT_EQ(host.Stop(SIGTERM, kWaitMs), 0) << host.Ended();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5));
  }

  testsupport::TempDir work_{true};
  testca::CTestCertificateAuthority authority_{"Gateway Certificate Vendor Test CA"};
  gatewaysim::CGatewaySimulator simulator_{authority_};
};

TEST_F(HeadlessHostProgramTest, ServesALaneThroughTheGatewayUntilItIsStopped) {
  StoreHostParameters();
  testsupport::CChildProcess host;
  lanesim::CLaneOptions options;
  ASSERT_NO_FATAL_FAILURE(StartHost(host, Arguments(), options));
  ASSERT_NO_FATAL_FAILURE(ExpectASaleApproved(options));
  EXPECT_EQ(simulator_.EnvelopeCount(), 1u);

  EXPECT_EQ(host.Stop(SIGTERM, kWaitMs), 0) << host.Ended();
  // The window's start and stop lines stand around the services' own.
  const std::string log = testsupport::FlushAndReadLogs();
  size_t at = 0;
  for (const char* line : {"Server Startup QuillonRZ 5.10", " ** STANDARD PRODUCT **",
                           "Interfaces initialized successfully.", "Interfaces Stopped.", "Server Shutdown . . ."}) {
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << "no \"" << line << "\" in its place in\n" << log;
  }
}

// Without its log folder the program makes it, for the owner and the host's
// group only, as the day's files are. (Stopped by the end of its session,
// SIGHUP, which stops it in order as SIGTERM does.)
TEST_F(HeadlessHostProgramTest, MakesItsLogFolderForTheOwnerAndItsGroupOnly) {
  StoreHostParameters();
  std::filesystem::remove_all("VEMORAL_LOGS");
  testsupport::CChildProcess host;
  lanesim::CLaneOptions options;
  ASSERT_NO_FATAL_FAILURE(StartHost(host, Arguments(), options));
  EXPECT_EQ(host.Stop(SIGHUP, kWaitMs), 0) << host.Ended();
  EXPECT_NE(testsupport::FlushAndReadLogs().find("Interfaces Stopped."), std::string::npos);
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status("VEMORAL_LOGS").permissions(), perms(0750));
  for (const auto& file : std::filesystem::directory_iterator("VEMORAL_LOGS")) {
    EXPECT_EQ(file.status().permissions(), perms(0640)) << file.path();
  }
}

// SIGTERM while lanes sell and the host looks the gateway's name up for every
// connection (the C library's lookup threads come and go): each time, the
// host goes through its orderly stop, ends with status 0 and leaves a
// reversal ledger that reads back whole.
TEST_F(HeadlessHostProgramTest, SigtermUnderTrafficStopsItInOrder) {
  StoreHostParameters();
  // Some exchanges stall, so reversals are owed while the host stops.
  simulator_.SetResponder([n = std::make_shared<std::atomic<int>>(0)](const gatewaysim::CReceivedEnvelope&,
                                                                       const gatewaysim::CProcessorRequestView&) {
    return ++*n % 7 == 0 ? gatewaysim::CGatewayAction::Stall() : gatewaysim::CGatewayAction::Approve();
  });
  std::vector<std::string> arguments = Arguments();
  arguments.insert(arguments.end(), {"--reply-budget-ms", "300", "--reversal-pass-ms", "20"});
  constexpr int kRounds = 3;
  constexpr size_t kLanes = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testsupport::CChildProcess host;
    lanesim::CLaneOptions options;
    ASSERT_NO_FATAL_FAILURE(StartHost(host, arguments, options));

    std::vector<std::thread> lanes;
    for (size_t lane = 0; lane < kLanes; ++lane) {
      lanes.emplace_back([options, lane, round] {
        lanesim::CLaneOptions own = options;
        own.from = lanesim::LoopbackLaneAddress(lane);  // lanes of their own, logging in at once
        lanesim::CLaneClient client(own);
        lanesim::CLaneReply reply;
        if (client.Login(reply) != lanesim::LoginOutcome::kVerified) return;
        for (int i = 0;; ++i) {
          const std::string sale = lanesim::WithFieldSeparators(
              "TStream=Transaction|MerchantID=1|ClientID=C" + std::to_string(lane) +
              "|TranType=Credit|TranCode=Sale|InvoiceNo=" + std::to_string(round * 10000 + i) +
              "|RefNo=17|OperatorID=OP7|Purchase=1." + std::to_string(10 + i % 90) +
              "|AcctNo=4111111111111111|ExpDate=1229");
          if (!client.RoundTrip(sale, reply)) return;  // the host has gone
        }
      });
    }
    const size_t seen = simulator_.EnvelopeCount();
    EXPECT_TRUE(simulator_.WaitForEnvelopes(seen + 40, kWaitMs));
    EXPECT_EQ(host.Stop(SIGTERM, kWaitMs), 0) << host.Ended();
    for (std::thread& lane : lanes) lane.join();
  }
  const std::string log = testsupport::FlushAndReadLogs();
  EXPECT_EQ(CountOf(log, "Interfaces initialized successfully."), static_cast<size_t>(kRounds));
  EXPECT_EQ(CountOf(log, "Interfaces Stopped."), static_cast<size_t>(kRounds));
  CReversalLedger ledger(work_.Path(), work_ / "keys", nullptr);
  EXPECT_EQ(ledger.Load(), CReversalLedger::LoadOutcome::kLoaded);
}

TEST_F(HeadlessHostProgramTest, ASaleTheProcessorHoldsWhenTheHostIsKilledIsReversedByTheNextHost) {
  StoreHostParameters();
  // The sale reaches the gateway and is never answered there.
  simulator_.Script({gatewaysim::CGatewayAction::Stall()});
  {
    testsupport::CChildProcess host;
    lanesim::CLaneOptions options;
    ASSERT_NO_FATAL_FAILURE(StartHost(host, Arguments(), options));
    lanesim::CLaneClient lane(options);
    lanesim::CLaneReply reply;
    ASSERT_EQ(lane.Login(reply), lanesim::LoginOutcome::kVerified) << lane.LastError();
    ASSERT_TRUE(lane.SendRequest(lanesim::WithFieldSeparators(
        "TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|TranCode=Sale|InvoiceNo=inv002|RefNo=18|"
        "OperatorID=OP7|Purchase=43.21|AcctNo=5500000000000004|ExpDate=1225")))
        << lane.LastError();
    ASSERT_TRUE(simulator_.WaitForEnvelopes(1, kWaitMs));
    EXPECT_EQ(host.Stop(SIGKILL), -1);
  }

  testsupport::CChildProcess next;
  lanesim::CLaneOptions nextOptions;
  ASSERT_NO_FATAL_FAILURE(StartHost(next, Arguments(), nextOptions));
  ASSERT_TRUE(simulator_.WaitForEnvelopes(2, kWaitMs));
  const std::vector<gatewaysim::CReceivedEnvelope> envelopes = simulator_.Envelopes();
  gatewaysim::CProcessorRequestView reversal;
  ASSERT_TRUE(gatewaysim::ReadProcessorRequest(envelopes[1].payload, reversal));
  EXPECT_EQ(reversal.layout, gatewaysim::ReplyLayout::kReversal);
  EXPECT_EQ(reversal.amount, "4321");
  EXPECT_EQ(next.Stop(SIGTERM, kWaitMs), 0) << next.Ended();
  EXPECT_EQ(simulator_.EnvelopeCount(), 2u);  // one reversal, sent once
  const std::string log = testsupport::FlushAndReadLogs();
  EXPECT_NE(log.find("Adding Reversal (Attempt# 1) for this Transaction Acct:XXX...0004 PurchAmt:4321 -- because 4021"),
            std::string::npos)
      << log;
}

// A reversal ledger the start cannot use (the key that opens what it owes
// is gone) ends the program at once, saying why on standard error and in
// the log, and the ledger is left as it was.
TEST_F(HeadlessHostProgramTest, ALedgerItCannotUseEndsItAtOnceAndIsLeftAsItWas) {
  StoreHostParameters();
  ASSERT_TRUE(testsupport::LeaveOneReversalOwed(work_.Path(), work_ / "keys"));
  const std::string keyPath = (work_ / "keys") + "/" + CReversalLedger::kKeyFileName;
  std::filesystem::remove(keyPath);
  const std::string ledgerPath = CReversalLedger::LedgerPath(work_.Path());
  const std::string before = testsupport::ReadWholeFile(ledgerPath);
  testsupport::CChildProcess host;
  ASSERT_TRUE(host.Start(Arguments(), testsupport::CChildProcess::Errors::kWithOutput));
  std::string said;
  bool served = false;
  for (std::string line; host.ReadLine(line, kWaitMs);) {
    said += line + "\n";
    served = served || line.rfind("headless_host: lanes on port ", 0) == 0;
    if (served) break;
  }
  EXPECT_FALSE(served) << said;  // it ends without serving
  EXPECT_EQ(host.Stop(served ? SIGTERM : 0, kWaitMs), 1) << host.Ended();
  const std::string why = "The reversal ledger's key " + keyPath + " is missing, and " + CReversalLedger::kFileName +
                          " holds 1 transaction(s) that need it";
  EXPECT_NE(said.find("headless_host: " + why), std::string::npos) << said;
  EXPECT_NE(testsupport::FlushAndReadLogs().find(why), std::string::npos);
  EXPECT_EQ(testsupport::ReadWholeFile(ledgerPath), before);
  EXPECT_FALSE(std::filesystem::exists(keyPath));
}

// A gateway that sends its handshake a byte at a time holds the start-up
// test (parameter 8 "N") until its deadlines; SIGTERM in the meantime ends
// the start at once, and the program with status 0, having never served.
TEST_F(HeadlessHostProgramTest, SigtermDuringAStartHeldByTheGatewayEndsItWithinSeconds) {
  StoreHostParameters();
  simulator_.SetHandshakeTrickle(50);  // a whole handshake would take a minute
  testsupport::CChildProcess host;
  ASSERT_TRUE(host.Start(Arguments()));
  ASSERT_TRUE(simulator_.WaitForConnections(1, kWaitMs)) << "the start-up test never began";

  ExpectSigtermEndsItWithinSeconds(host);
  const std::string log = testsupport::FlushAndReadLogs();
  EXPECT_EQ(log.find("Interfaces initialized successfully."), std::string::npos) << log;
  EXPECT_EQ(log.find("TCP/IP Server initialized successfully."), std::string::npos) << log;
}

// The line the program writes for each failed try of the start-up test,
// in the log and on standard error.
constexpr const char* kRetryText = "   Retry? Try ";

// The gateway down at the start (the start-up test, parameter 8 "N"): the
// program tries again after its pause, with one line a failed try in the log
// and on standard error, and serves once the gateway answers, without a
// restart.
TEST_F(HeadlessHostProgramTest, AGatewayDownAtTheStartIsTriedAgainUntilItAnswers) {
  StoreHostParameters();
  testsupport::CKeptPort kept(platform::kLoopbackAddress);  // refused until a gateway listens there
  ASSERT_NE(kept.Port(), 0);
  std::vector<std::string> arguments = Arguments(kept.Port());
  arguments.insert(arguments.end(), {"--retry-pause-ms", "200"});
  testsupport::CChildProcess host;
  ASSERT_TRUE(host.Start(arguments, testsupport::CChildProcess::Errors::kWithOutput));
  int failedTries = 0;
  std::string line;
  while (failedTries < 2) {
    ASSERT_TRUE(host.ReadLine(line, kWaitMs)) << "not tried again";
    if (line.find(kRetryText) != std::string::npos) ++failedTries;
  }
  gatewaysim::CGatewaySimulator gateway(authority_);
  ASSERT_TRUE(gateway.Start(kept.Port())) << gateway.LastErrorText();
  lanesim::CLaneOptions options;
  for (;;) {  // a try that failed before the gateway listened is told too
    ASSERT_TRUE(host.ReadLine(line, kWaitMs)) << "it never served";
    if (line.find(kRetryText) != std::string::npos) ++failedTries;
    if (ServesOn(line, options)) break;
  }
  ASSERT_NO_FATAL_FAILURE(ExpectASaleApproved(options));
  EXPECT_EQ(gateway.EnvelopeCount(), 1u);
  EXPECT_EQ(host.Stop(SIGTERM, kWaitMs), 0) << host.Ended();

  const std::string log = testsupport::FlushAndReadLogs();
  EXPECT_EQ(CountOf(log, kRetryText), static_cast<size_t>(failedTries)) << log;
  for (int n = 1; n <= failedTries; ++n) {
    EXPECT_EQ(CountOf(log, "\r\n   Retry? Try " + std::to_string(n) + " failed; the next begins in 0.2 s."), 1u) << log;
  }
  EXPECT_EQ(CountOf(log, "Interfaces initialized successfully."), 1u);
}

// SIGTERM while the program waits to try the gateway again (the pause of
// 30 s) ends it at once, with status 0 and the stop line, never having
// served.
TEST_F(HeadlessHostProgramTest, SigtermWhileItWaitsToTryTheGatewayAgainEndsItAtOnce) {
  StoreHostParameters();
  testsupport::CKeptPort kept(platform::kLoopbackAddress);  // refused: the gateway is down
  ASSERT_NE(kept.Port(), 0);
  testsupport::CChildProcess host;
  ASSERT_TRUE(host.Start(Arguments(kept.Port()), testsupport::CChildProcess::Errors::kWithOutput));
  for (std::string line; line.find(kRetryText) == std::string::npos;) {
    ASSERT_TRUE(host.ReadLine(line, kWaitMs)) << "no failed try";
  }

  ExpectSigtermEndsItWithinSeconds(host);
  const std::string log = testsupport::FlushAndReadLogs();
  EXPECT_EQ(CountOf(log, "Retry? Try 1 failed; the next begins in 30.0 s."), 1u) << log;
  EXPECT_EQ(CountOf(log, kRetryText), 1u) << log;
  EXPECT_EQ(CountOf(log, "Connect Failed Secondary"), 1u) << log;  // no try after the signal
  EXPECT_EQ(log.find("Interfaces initialized successfully."), std::string::npos) << log;
  EXPECT_NE(log.find("Server Shutdown . . ."), std::string::npos) << log;
}

// Each ends it without serving, saying why on standard error: a command line
// it does not understand with the usage (status 2), parameters never set
// with how to set them here, where there is no Setup menu (status 1).
TEST_F(HeadlessHostProgramTest, BadOptionsAndUnsetParametersEndItAtOnceSayingWhy) {
  const std::string usage = "usage: headless_host [--lane-port N]";
  const std::string notSet =
      "headless_host: Configuration not Set! - Set the merchant parameters in the working folder with "
      "tools/merchant_parameters NUMBER=VALUE..., or download them there with the windowed program's Setup > Load "
      "New Parameters.";
  const struct {
    const char* what;
    std::vector<std::string> extra;
    bool parametersSet;
    int exitCode;
    std::string said;  // the first line on standard error
  } cases[] = {
      {"unknown option", {"--verbose", "1"}, true, 2, usage},
      {"endpoint without a port", {"--primary", "localhost"}, true, 2, usage},
      {"option without a value", {"--lane-port"}, true, 2, usage},
      {"pause of no time", {"--retry-pause-ms", "0"}, true, 2, usage},
      {"parameters never set", {}, false, 1, notSet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.parametersSet) requesttest::StoreParameters({{1, "123456"}, {2, "123456789012"}});
    else requesttest::StoreParameters({});
    std::vector<std::string> arguments = Arguments();
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    testsupport::CChildProcess quiet;
    ASSERT_TRUE(quiet.Start(arguments));
    std::string line;
    EXPECT_FALSE(quiet.ReadLine(line, kWaitMs)) << line;  // nothing on standard output: it ends without serving
    EXPECT_EQ(quiet.Stop(0, kWaitMs), c.exitCode) << quiet.Ended();
    testsupport::CChildProcess host;
    ASSERT_TRUE(host.Start(arguments, testsupport::CChildProcess::Errors::kWithOutput));
    ASSERT_TRUE(host.ReadLine(line, kWaitMs)) << "no line within " << kWaitMs << " ms";
    EXPECT_EQ(line.substr(0, c.said.size()), c.said);
    EXPECT_EQ(host.Stop(0, kWaitMs), c.exitCode) << host.Ended();
  }
}

// --help says on standard output what every option does, and ends with 0.
TEST_F(HeadlessHostProgramTest, HelpSaysWhatEachOptionDoes) {
  testsupport::CChildProcess host;
  ASSERT_TRUE(host.Start({HEADLESS_HOST_PATH, "--help"}));
  std::string help;
  for (std::string line; host.ReadLine(line, kWaitMs);) help += line + "\n";
  EXPECT_EQ(host.Stop(0, kWaitMs), 0) << host.Ended();
  for (const char* option : {"--lane-port", "--primary", "--secondary", "--ca-file", "--working-folder", "--key-folder",
                             "--reply-budget-ms", "--reversal-pass-ms", "--reversal-pause-ms", "--unsent-pause-ms",
                             "--unsent-pause-max-ms", "--modem-lines", "--retry-pause-ms", "--help"}) {
    // A line of its own that begins with the option and, after its value
    // (N, PATH...), says in words what it does.
    const size_t at = help.find("\n  " + std::string(option) + " ");
    ASSERT_NE(at, std::string::npos) << option << " is not described in\n" << help;
    std::istringstream words(help.substr(at + 1, help.find('\n', at + 1) - at - 1));
    std::string word;
    words >> word;
    bool described = false;
    while (words >> word) described = described || std::islower(static_cast<unsigned char>(word[0]));
    EXPECT_TRUE(described) << option;
  }
}

// A lane port another socket listens on: the program ends, and its line on
// standard error says what failed and why, since a test kit may have removed
// the log with its working folder.
TEST_F(HeadlessHostProgramTest, ALanePortInUseEndsItSayingWhy) {
  StoreHostParameters();
  platform::CSocket taken;
  ASSERT_EQ(platform::Listen({platform::kLoopbackAddress, 0}, 1, taken), platform::ListenStep::kListening);
  std::vector<std::string> arguments = Arguments();
  arguments[2] = std::to_string(taken.LocalAddress().port);
  testsupport::CChildProcess host;
  ASSERT_TRUE(host.Start(arguments, testsupport::CChildProcess::Errors::kWithOutput));
  std::string line;
  ASSERT_TRUE(host.ReadLine(line, kWaitMs)) << "no line within " << kWaitMs << " ms";
  EXPECT_EQ(line,
            "headless_host: Failed to start TCP/IP Server! Failed to initialize TCP/IP Server interface return code: "
            "3. The listen failed with error 10048 (" +
                platform::SocketErrorText(platform::WSAEADDRINUSE) + ").");
  EXPECT_EQ(host.Stop(0, kWaitMs), 1) << host.Ended();
}

}  // namespace
