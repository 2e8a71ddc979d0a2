// The headless_host program (a process of its own, with its default bounds)
// under the hostile_lane program, with the gateway simulator in this
// process: a lane from another address is served while one address holds
// 2,000 idle connections; 3,000 sales pipelined by forty lanes against a
// gateway that stalls keep the host's request workers and gateway
// connections at their bound; after each run the host is back to the
// threads and descriptors it held idle.

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gatewaysim/GatewaySimulator.h"
#include "lanesim/HostileLane.h"
#include "lanesim/LaneClient.h"
#include "processor/HostInterface.h"
#include "lanes/LaneListener.h"
#include "lanes/LaneSession.h"
#include "support/ChildProcess.h"
#include "support/ProcessFigures.h"
#include "support/RequestTestSupport.h"
#include "support/TempDir.h"
#include "testca/TestCertificateAuthority.h"

namespace {

constexpr int kWaitMs = 60000;
// The lanes that pipeline, and the sales each sends: 3,000 in all.
constexpr size_t kPipeliningLanes = 40;
constexpr size_t kSalesPerLane = 75;

using testsupport::CProcessFigures;
using testsupport::ProcessFigures;

// Polls for up to 30 s (threads ending idle and sessions noticing a peer
// gone signal nothing outside the host).
bool BackTo(pid_t pid, const CProcessFigures& idle, CProcessFigures& now) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    now = ProcessFigures(pid);
    if (now.threads == idle.threads && now.descriptors == idle.descriptors) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

class HostileLaneRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory("VEMORAL_LOGS");
    ASSERT_TRUE(simulator_.Start()) << simulator_.LastErrorText();
    std::ofstream(work_ / "ca.pem") << authority_.CertificatePem();
    requesttest::StoreParameters({{1, "123456"}, {2, "123456789012"}, {3, "N"}, {4, "0"}, {17, "0"}, {20, "N"}});
  }

  // Starts the program with `extra` options; its idle holdings in idle_.
  void StartHost(const std::vector<std::string>& extra = {}) {
    const std::string gateway = "127.0.0.1:" + std::to_string(simulator_.Port());
    std::vector<std::string> arguments{HEADLESS_HOST_PATH, "--lane-port", "0", "--primary", gateway,
                                       "--secondary", gateway, "--ca-file", work_ / "ca.pem",
                                       "--working-folder", work_.Path(), "--key-folder", work_ / "keys"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    ASSERT_TRUE(host_.Start(arguments));
    std::string line;
    ASSERT_TRUE(host_.ReadLine(line, kWaitMs)) << "no line within " << kWaitMs << " ms";
    const std::string prefix = "headless_host: lanes on port ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    port_ = line.substr(prefix.size());
    idle_ = ProcessFigures(host_.Pid());
  }

  void StartHostile(testsupport::CChildProcess& hostile, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {HOSTILE_LANE_PATH, "--port", port_, "--timeout-ms", std::to_string(kWaitMs)});
    ASSERT_TRUE(hostile.Start(arguments));
  }

  void ExpectBackToIdle() {
    CProcessFigures now;
    EXPECT_TRUE(BackTo(host_.Pid(), idle_, now)) << "threads " << now.threads << " (idle " << idle_.threads
                                                 << "), descriptors " << now.descriptors << " (idle "
                                                 << idle_.descriptors << ")";
  }

  // Gateway connections the simulator has open now.
  size_t OpenGatewayConnections() const {
    size_t open = 0;
    for (const gatewaysim::CConnectionRecord& connection : simulator_.Connections()) open += connection.ended ? 0 : 1;
    return open;
  }

  testsupport::TempDir work_{true};
  testca::CTestCertificateAuthority authority_{"Gateway Certificate Vendor Test CA"};
  gatewaysim::CGatewaySimulator simulator_{authority_};
  testsupport::CChildProcess host_;
  std::string port_;
  CProcessFigures idle_;
};

TEST_F(HostileLaneRoadTest, ALaneIsServedWhileAnotherAddressHolds2000IdleConnections) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  testsupport::CChildProcess hostile;
  ASSERT_NO_FATAL_FAILURE(StartHostile(hostile, {"--mode", "idle", "--from", "127.0.0.2", "--count", "2000"}));
  std::string line;
  ASSERT_TRUE(hostile.ReadLine(line, kWaitMs)) << "no line within " << kWaitMs << " ms";
  EXPECT_EQ(line, "idle: 2000 connections held");

  lanesim::CLaneOptions options;
  options.port = static_cast<uint16_t>(std::stoi(port_));
  options.replyTimeoutMs = kWaitMs;
  {
    lanesim::CLaneClient lane(options);
    lanesim::CLaneReply reply;
    ASSERT_EQ(lane.Login(reply), lanesim::LoginOutcome::kVerified) << lane.LastError();
    ASSERT_TRUE(lane.RoundTrip(lanesim::CHostileLane::Sale(1), reply)) << lane.LastError();
    EXPECT_EQ(reply.fields.status, "Approved") << reply.document;
  }

  ::kill(hostile.Pid(), SIGTERM);
  ASSERT_TRUE(hostile.ReadLine(line, kWaitMs)) << "no line within " << kWaitMs << " ms";
  // The address holds as many as the host serves lanes; one of them made
  // room for the lane.
  EXPECT_EQ(line, "idle: 2000 connections held, " + std::to_string(2000 - CLaneListener::kMaxLanes) +
                      " of them closed at once by the host");
  EXPECT_EQ(hostile.Stop(0, kWaitMs), 0) << hostile.Ended();
  ExpectBackToIdle();
  EXPECT_EQ(host_.Stop(SIGTERM, kWaitMs), 0) << host_.Ended();
}

TEST_F(HostileLaneRoadTest, PipelinedSalesAgainstAStallingGatewayKeepTheWorkersAtTheirBound) {
  constexpr size_t kBound = CHostInterfaceSettings::kDefaultMaxWorkers;
  constexpr size_t kQueued = kPipeliningLanes * CLaneSessionSettings::kDefaultMaxUnanswered;
  static_assert(kQueued > kBound, "the lanes queue more than the workers take");
  // The gateway holds every sale until the test lets go, then closes on the
  // ones it held (sent, no answer: each reversed) and approves the rest. The
  // host's reply budget outlasts any slow run, so no sale ends on its own.
  // The first kBound sales are the held ones, whenever their turn comes.
  platform::CEvent letGo{true, false};
  std::atomic<size_t> sales{0};
  simulator_.SetResponder(
      [&letGo, &sales](const gatewaysim::CReceivedEnvelope&, const gatewaysim::CProcessorRequestView& view) {
        if (view.layout == gatewaysim::ReplyLayout::kReversal || sales++ >= kBound) {
          return gatewaysim::CGatewayAction::Approve();
        }
        letGo.Wait(kWaitMs);
        return gatewaysim::CGatewayAction::CloseAfterReceive();
      });
  ASSERT_NO_FATAL_FAILURE(StartHost({"--reply-budget-ms", "60000", "--reversal-pass-ms", "50"}));
  testsupport::CChildProcess hostile;
  ASSERT_NO_FATAL_FAILURE(StartHostile(hostile, {"--mode", "pipeline", "--lanes", std::to_string(kPipeliningLanes),
                                                 "--count", std::to_string(kSalesPerLane)}));
  std::string line;
  ASSERT_TRUE(hostile.ReadLine(line, kWaitMs)) << "no line within " << kWaitMs << " ms";
  const size_t sent = kPipeliningLanes * kSalesPerLane;
  EXPECT_EQ(line, "pipeline: " + std::to_string(sent) + " sent, " + std::to_string(kQueued) + " queued, " +
                      std::to_string(sent - kQueued) + " refused");

  // Every worker is stalled at the gateway; the other queued sales wait.
  ASSERT_TRUE(simulator_.WaitForEnvelopes(kBound, kWaitMs));
  const CProcessFigures stalled = ProcessFigures(host_.Pid());
  EXPECT_EQ(simulator_.EnvelopeCount(), kBound);
  EXPECT_LE(OpenGatewayConnections(), kBound);
  // A session per lane, a worker per stalled sale; a descriptor more for each
  // session's event and each worker's connection (a little room for the
  // log's and journal's files).
  EXPECT_LE(stalled.threads, idle_.threads + static_cast<long>(kPipeliningLanes + kBound));
  EXPECT_LE(stalled.descriptors, idle_.descriptors + static_cast<long>(2 * kPipeliningLanes + kBound) + 4);

  // The held ones are let go without an answer and reversed, first in the
  // queue; the sales that waited are then approved.
  letGo.Set();
  ASSERT_TRUE(hostile.ReadLine(line, kWaitMs)) << "no line within " << kWaitMs << " ms";
  EXPECT_EQ(line, "pipeline: " + std::to_string(sent) + " sent, " + std::to_string(kQueued) + " queued, " +
                      std::to_string(sent - kQueued) + " refused, " + std::to_string(kQueued) +
                      " answered; 0 lanes failed");
  EXPECT_EQ(hostile.Stop(0, kWaitMs), 0) << hostile.Ended();
  EXPECT_TRUE(simulator_.WaitForEnvelopes(kQueued + kBound, kWaitMs));
  ExpectBackToIdle();
  EXPECT_EQ(simulator_.EnvelopeCount(), kQueued + kBound) << "each stalled sale reversed once";
  EXPECT_EQ(host_.Stop(SIGTERM, kWaitMs), 0) << host_.Ended();
  simulator_.SetResponder({});
}

}  // namespace
