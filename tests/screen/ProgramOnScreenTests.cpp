// The windowed program itself, on the test program's X server, ended as a
// person, a session or the system ends it: SIGTERM, SIGINT and SIGHUP stop
// it in order, as File > Exit answered Yes does, with a lane connected and a
// sale held at the gateway (the sale is cut, its lane told to reverse it and
// its reversal owed once), also while its start waits for the gateway or a
// box of the start is open, and while a person has the Setup dialog or the
// close question open; a second signal during the stop ends it at once.

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/HostServiceTestSupport.h"
#include "core/LogWriter.h"
#include "gatewaysim/GatewaySimulator.h"
#include "lanesim/LaneClient.h"
#include "screen/ScreenTestSupport.h"
#include "support/ChildProcess.h"
#include "support/CountOf.h"
#include "support/KeptPort.h"
#include "support/LogFolder.h"
#include "support/ReversalTestSupport.h"
#include "support/TempDir.h"
#include "support/Watchdog.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::CountOf;

constexpr uint32_t kWaitMs = 10000;
// The longest an orderly end may take here; a loaded machine needs far less.
constexpr auto kEndsWithin = std::chrono::seconds(5);
// How often a lane tries again while the program does not listen yet.
constexpr uint32_t kConnectAgainMs = 50;

// How the program ended.
struct CEnd {
  int status = 0;        // as waitpid gives it
  bool killed = false;   // it had not ended within kWaitMs and was killed
  Clock::duration took{};  // from the signal to its end

  bool ExitedWith(int code) const { return !killed && WIFEXITED(status) && WEXITSTATUS(status) == code; }
  bool EndedBy(int signal) const { return !killed && WIFSIGNALED(status) && WTERMSIG(status) == signal; }
  std::string Text() const {
    if (killed) return "still running after " + std::to_string(kWaitMs) + " ms";
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    return std::string("ended by ") + sigabbrev_np(WTERMSIG(status));
  }
};

// One run of the program in a working folder of its own (the current one
// while the object lives), with merchant parameters that let its services
// start, keys and the one-copy lock of its own, and a lane port kept for it.
class CProgramRun {
 public:
  CProgramRun() {
    apptest::CServiceFolder::StoreParameters();
    std::ofstream(folder_.work / "ca.pem") << apptest::GatewayAuthority().CertificatePem();
  }
  ~CProgramRun() {
    if (program_.Pid() > 0) ::kill(program_.Pid(), SIGKILL);
    if (reader_.joinable()) reader_.join();
  }
  CProgramRun(const CProgramRun&) = delete;
  CProgramRun& operator=(const CProgramRun&) = delete;

  // Starts the program with both gateway endpoints on `gatewayPort`.
  bool Start(uint16_t gatewayPort) {
    const std::string gateway = "localhost:" + std::to_string(gatewayPort);
    if (!program_.Start({PELLMOOR_PATH, "--primary", gateway, "--secondary", gateway, "--ca-file",
                         folder_.work / "ca.pem", "--lane-port", std::to_string(lanePort_.Port()), "--key-folder",
                         folder_.work / "keys", "--lock-folder", lockFolder_.Path()},
                        testsupport::CChildProcess::Errors::kWithOutput)) {
      return false;
    }
    // Read as it comes, so the program never waits on a full pipe; it ends with the program.
    reader_ = std::thread([this] {
      for (std::string line; program_.ReadLine(line);) output_ += line + "\n";
    });
    return true;
  }

  // A lane logged in once the program serves lanes; null (and a failure)
  // when it did not within kWaitMs.
  std::unique_ptr<lanesim::CLaneClient> LoggedInLane() {
    lanesim::CLaneOptions options;
    options.port = lanePort_.Port();
    options.replyTimeoutMs = kWaitMs;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
      auto lane = std::make_unique<lanesim::CLaneClient>(options);
      lanesim::CLaneReply reply;
      if (lane->Login(reply) == lanesim::LoginOutcome::kVerified) return lane;
      if (Clock::now() > deadline) {
        ADD_FAILURE() << "no lane could log in: " << lane->LastError();
        return nullptr;
      }
      // Refused while the program starts its services; it says nothing
      // else when it listens.
      std::this_thread::sleep_for(std::chrono::milliseconds(kConnectAgainMs));
    }
  }

  void Signal(int signal) const { ::kill(program_.Pid(), signal); }

  // Waits for the program's end; kills it after kWaitMs.
  CEnd WaitForEnd(Clock::time_point since) {
    CEnd end;
    const pid_t pid = program_.Pid();
    {
      testsupport::CWatchdog watchdog(kWaitMs, [pid] { ::kill(pid, SIGKILL); });
      ::waitpid(pid, &end.status, 0);
      end.killed = watchdog.Fired();
    }
    end.took = Clock::now() - since;
    reader_.join();
    program_.Stop(0);  // reaped already: only lets the pipe go
    return end;
  }

  // What the program wrote on standard output and error, once it has ended.
  const std::string& Output() const { return output_; }
  // The titles of its top-level windows the window manager manages now, each
  // with the window's id (wmctrl: "<id> <desktop> <pid> <machine> <title>").
  std::vector<std::pair<std::string, std::string>> Windows() const {
    std::vector<std::pair<std::string, std::string>> windows;
    std::vector<std::string> lines;
    if (!screentest::RunDesktopTool({"wmctrl", "-l", "-p"}, &lines)) return windows;
    for (const std::string& line : lines) {
      std::istringstream fields(line);
      std::string id;
      std::string desktop;
      pid_t pid = 0;
      std::string machine;
      std::string title;
      if (!(fields >> id >> desktop >> pid >> machine) || pid != program_.Pid()) continue;
      std::getline(fields >> std::ws, title);
      windows.emplace_back(id, title);
    }
    return windows;
  }
  // The id of its window whose title begins with `title`; "" when none
  // showed within kWaitMs.
  std::string WaitForWindow(const std::string& title) const {
    std::string found;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (found.empty() && Clock::now() < deadline) {
      for (const auto& [id, shown] : Windows()) {
        if (shown.rfind(title, 0) == 0) found = id;
      }
      if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(kConnectAgainMs));
    }
    return found;
  }

  // Its log, checked for what it must never show.
  std::string Log() const {
    const std::string log = testsupport::ReadLogFolder(folder_.work / kLogFolderName);
    testsupport::ExpectNothingForbidden(log);
    return log;
  }
  // The reversals its next start would owe.
  size_t OwedReversals() const { return testsupport::OwedAfterRestart(folder_.work.Path()).size(); }

 private:
  apptest::CServiceFolder folder_;
  testsupport::TempDir lockFolder_;
  testsupport::CKeptPort lanePort_{platform::kAnyAddress};
  testsupport::CChildProcess program_;
  std::thread reader_;
  std::string output_;
};

class ProgramOnScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!screentest::ScreenError().empty()) {
      GTEST_SKIP() << "no X server to show the window on: " << screentest::ScreenError();
    }
  }
};

// A sale the gateway holds, sent by a lane logged in to `run`.
std::unique_ptr<lanesim::CLaneClient> SaleHeldAtTheGateway(CProgramRun& run, gatewaysim::CGatewaySimulator& gateway) {
  std::unique_ptr<lanesim::CLaneClient> lane = run.LoggedInLane();
  if (!lane) return nullptr;
  gateway.SetDefaultAction(gatewaysim::CGatewayAction::Stall());
  EXPECT_TRUE(lane->SendRequest(apptest::Sale("inv7"))) << lane->LastError();
  EXPECT_TRUE(gateway.WaitForEnvelopes(1, kWaitMs));
  return lane;
}

TEST_F(ProgramOnScreenTest, AnEndSignalStopsItInOrderWhileASaleIsHeldAtTheGateway) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    gatewaysim::CGatewaySimulator gateway(apptest::GatewayAuthority());
    ASSERT_TRUE(gateway.Start()) << gateway.LastErrorText();
    CProgramRun run;
    ASSERT_TRUE(run.Start(gateway.Port()));
    std::unique_ptr<lanesim::CLaneClient> lane = SaleHeldAtTheGateway(run, gateway);
    ASSERT_NE(lane, nullptr);

    const Clock::time_point signalled = Clock::now();
    run.Signal(signal);
    lanesim::CLaneReply reply;
    const bool answered = lane->ReadFinalReply(reply);
    const CEnd end = run.WaitForEnd(signalled);
    EXPECT_TRUE(end.ExitedWith(0)) << end.Text() << "\n" << run.Output();
    EXPECT_LT(end.took, kEndsWithin);
    // The stop cut the held sale: its lane was told to reverse it, and the
    // host owes its reversal once.
    EXPECT_TRUE(answered) << lane->LastError();
    EXPECT_EQ(reply.fields.code, 1007) << reply.document;
    EXPECT_EQ(run.OwedReversals(), 1u);
    EXPECT_EQ(gateway.EnvelopeCount(), 1u);
    const std::string log = run.Log();
    EXPECT_EQ(CountOf(log, "Interfaces Stopped."), 1u) << log;
    EXPECT_EQ(CountOf(log, "Server Shutdown . . ."), 1u) << log;
    gateway.Stop();
  }
}

TEST_F(ProgramOnScreenTest, ASecondSignalDuringTheStopEndsItAtOnce) {
  // The second signal must come while the stop runs: after the held sale's
  // answer the stop still waits for the lane's close, about a quarter of a
  // second. A test thread held up longer than that finds the program ended
  // in order, and the run is made again.
  bool cutShort = false;
  for (int round = 1; round <= 5 && !cutShort; ++round) {
    SCOPED_TRACE(round);
    gatewaysim::CGatewaySimulator gateway(apptest::GatewayAuthority());
    ASSERT_TRUE(gateway.Start()) << gateway.LastErrorText();
    CProgramRun run;
    ASSERT_TRUE(run.Start(gateway.Port()));
    std::unique_ptr<lanesim::CLaneClient> lane = SaleHeldAtTheGateway(run, gateway);
    ASSERT_NE(lane, nullptr);

    run.Signal(SIGTERM);
    // The sale's answer shows the stop under way. The lane keeps its
    // connection, so the stop's last step waits for it a while yet.
    lanesim::CLaneReply reply;
    ASSERT_TRUE(lane->ReadFinalReply(reply)) << lane->LastError();
    EXPECT_EQ(reply.fields.code, 1007) << reply.document;
    const Clock::time_point signalled = Clock::now();
    run.Signal(SIGTERM);
    const CEnd end = run.WaitForEnd(signalled);
    gateway.Stop();
    if (end.ExitedWith(0)) continue;  // the stop had ended before the second signal
    cutShort = true;
    EXPECT_TRUE(end.EndedBy(SIGTERM)) << end.Text() << "\n" << run.Output();
    const std::string log = run.Log();
    EXPECT_EQ(CountOf(log, "Server Shutdown . . ."), 0u) << log;
    // The reversal ledger holds what the cut stop left.
    EXPECT_EQ(run.OwedReversals(), 1u);
  }
  EXPECT_TRUE(cutShort) << "in every run the stop had ended before the second signal came";
}

// What holds the program's start when the signal comes.
enum class StartHeldBy {
  kGatewayHandshake,  // the start-up test's connection, by a gateway that trickles its handshake
  kRetryBox,          // the question after a start-up test the gateway refused
};

TEST_F(ProgramOnScreenTest, AnEndSignalDuringTheStartEndsItInOrder) {
  for (StartHeldBy heldBy : {StartHeldBy::kGatewayHandshake, StartHeldBy::kRetryBox}) {
    SCOPED_TRACE(heldBy == StartHeldBy::kGatewayHandshake ? "start-up test held" : "Retry? box open");
    gatewaysim::CGatewaySimulator gateway(apptest::GatewayAuthority());
    ASSERT_TRUE(gateway.Start()) << gateway.LastErrorText();
    gateway.SetHandshakeTrickle(50);  // a whole handshake would take a minute
    testsupport::CKeptPort refusing(platform::kLoopbackAddress);
    CProgramRun run;
    ASSERT_TRUE(run.Start(heldBy == StartHeldBy::kGatewayHandshake ? gateway.Port() : refusing.Port()));
    if (heldBy == StartHeldBy::kGatewayHandshake) {
      ASSERT_TRUE(gateway.WaitForConnections(1, kWaitMs)) << "the start-up test never began";
    } else {
      // The question stands above the start's please-wait box; both carry
      // the program's name.
      ASSERT_TRUE(screentest::WaitUntil(
          [] {
            const std::vector<std::string> titles = screentest::ManagedWindowTitles();
            return std::count(titles.begin(), titles.end(), "Pellmoor") >= 2;
          },
          kWaitMs))
          << "the start's Retry? box never showed";
    }

    const Clock::time_point signalled = Clock::now();
    run.Signal(SIGTERM);
    const CEnd end = run.WaitForEnd(signalled);
    EXPECT_TRUE(end.ExitedWith(0)) << end.Text() << "\n" << run.Output();
    EXPECT_LT(end.took, kEndsWithin);
    const std::string log = run.Log();
    EXPECT_EQ(CountOf(log, "Interfaces initialized successfully."), 0u) << log;
    EXPECT_EQ(CountOf(log, "Interfaces Stopped."), 1u) << log;
    EXPECT_EQ(CountOf(log, "Server Shutdown . . ."), 1u) << log;
    gateway.Stop();
  }
}

// What a person has open in the running program when the signal comes.
enum class OpenWhenEnded {
  kSetupDialog,    // Setup > Setup Information, from the keyboard
  kCloseQuestion,  // the window closed with a lane connected: "There are Client connections in Process."
};

TEST_F(ProgramOnScreenTest, AnEndSignalWhileAPersonHasABoxOpenEndsItInOrder) {
  for (OpenWhenEnded open : {OpenWhenEnded::kSetupDialog, OpenWhenEnded::kCloseQuestion}) {
    SCOPED_TRACE(open == OpenWhenEnded::kSetupDialog ? "Setup dialog" : "close question");
    gatewaysim::CGatewaySimulator gateway(apptest::GatewayAuthority());
    ASSERT_TRUE(gateway.Start()) << gateway.LastErrorText();
    CProgramRun run;
    ASSERT_TRUE(run.Start(gateway.Port()));
    std::unique_ptr<lanesim::CLaneClient> lane = run.LoggedInLane();
    ASSERT_NE(lane, nullptr);
    const std::string frame = run.WaitForWindow("Quillon (GPS");
    ASSERT_FALSE(frame.empty()) << "no main window";
    if (open == OpenWhenEnded::kSetupDialog) {
      ASSERT_TRUE(screentest::RunDesktopTool(
          {"xdotool", "windowactivate", "--sync", frame, "key", "--clearmodifiers", "alt+f", "Right", "Return"}));
      ASSERT_FALSE(run.WaitForWindow("Setup Quillon Parameters").empty()) << "the Setup dialog never showed";
    } else {
      ASSERT_TRUE(screentest::RunDesktopTool({"wmctrl", "-i", "-c", frame}));
      ASSERT_FALSE(run.WaitForWindow("Pellmoor").empty()) << "the close question never showed";
    }

    const Clock::time_point signalled = Clock::now();
    run.Signal(SIGTERM);
    const CEnd end = run.WaitForEnd(signalled);
    EXPECT_TRUE(end.ExitedWith(0)) << end.Text() << "\n" << run.Output();
    EXPECT_LT(end.took, kEndsWithin);
    // The lane was told the host goes off line.
    lanesim::CLaneReply reply;
    EXPECT_TRUE(lane->ReadFinalReply(reply)) << lane->LastError();
    EXPECT_EQ(reply.fields.code, 2003) << reply.document;
    const std::string log = run.Log();
    EXPECT_EQ(CountOf(log, "Interfaces initialized successfully."), 1u) << log;
    EXPECT_EQ(CountOf(log, "Interfaces Stopped."), 1u) << log;
    EXPECT_EQ(CountOf(log, "Server Shutdown . . ."), 1u) << log;
    gateway.Stop();
  }
}

}  // namespace
