// What hostile lanes can do to the host, in an optimised build. Who gets in
// is measured against the headless_host program (a process of its own with
// its default bounds, started afresh for each part that needs a host where
// no lane has logged in yet); what the host holds with the host in this
// process, as the headless runner starts it, so this process's memory is
// the host's. The gateway simulator (approving every sale of 2.00, stalling
// every sale of 1.00) and the hostile lanes (tools/hostile_lane) are
// processes of their own.
//
//   hostile_bench [LANES [SALES_PER_LANE [IDLE_CONNECTIONS]]]
//
// Who gets in:
//  1. stalled answers: 2, then 3 addresses (127.0.0.21 on) each keep 200
//     connections that read the greeting, send one byte of a login answer
//     and stall, each opened again as soon as the host closes it; then ten
//     lanes from fresh addresses (127.0.4.1 to .10), one after the other,
//     each log in and sell once;
//  2. poisoned history: ten lanes (127.0.3.1 to .10) log in and sell; an
//     attacker logs in once from 127.0.0.20 and keeps 200 silent connections
//     from it, while three more addresses keep 200 stalled answers each; then
//     the ten lanes with history again, and ten from fresh addresses;
//  3. crowd: 50 lanes behind one address (127.0.0.3), each logging in ten
//     times with a sale each;
//  4. floods: 250, then 1,000 addresses each hold a silent connection and
//     open it again at once whenever the host closes it; meanwhile a lane
//     from 127.0.0.3 (whose lanes have logged in before) answers its
//     greeting 500 ms late, ten times, with a sale each time it is in;
//  5. idle: 1,000 connections from 127.0.0.2 that never say a word, and a
//     lane from 127.0.0.1 that logs in meanwhile.
// What it holds, in resident memory (the gateway stalling the pipelined
// sales):
//  6. pipelined: LANES lanes (default 40) each send SALES_PER_LANE sales
//     (default 75: 3,000 in all) without waiting for their answers: the
//     host's workers, threads and resident memory once every worker is
//     stalled;
//  7. idle: IDLE_CONNECTIONS (default 2,000) from one address, with the
//     workers still stalled.
// Targets: at least 9 of 10 lanes served in each run of 1, 2 and 4; every
// crowd login and sale; the lane beside the idle connections logged in;
// < 150 MB resident at the peak. Each figure is printed with the load
// average.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "../tests/support/ChildProcess.h"
#include "../tests/support/ProcessFigures.h"
#include "../tests/support/TempDir.h"
#include "BenchFigures.h"
#include "BenchParameters.h"
#include "hostrunner/HeadlessHost.h"
#include "platform/DescriptorLimit.h"
#include "platform/MemoryArenas.h"

namespace {

using namespace benchfigures;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWaitMs = 120000;
// The address of the crowd and of the late lane, and of the idle connections.
constexpr char kCrowdAddress[] = "127.0.0.3";
constexpr char kIdleAddress[] = "127.0.0.2";
// The attackers' addresses: the one that logs in first, then the stalling ones.
constexpr int kPoisonerAddress = 20;
constexpr char kAttackerPrefix[] = "127.0.0.";
// The first of the ten lanes with history, and of the ten fresh ones.
constexpr char kHistoryLanes[] = "127.0.3.1";
constexpr char kFreshLanes[] = "127.0.4.1";
constexpr size_t kLanesServed = 10;
constexpr size_t kLanesNeeded = 9;
constexpr int kAttackConnections = 200;
constexpr int kIdleBeside = 1000;
// After every attacking connection has been made: the grace of the answers
// begun, and the churn in which the places are shared out.
constexpr std::chrono::seconds kAttackSettles{3};

// This process's threads and descriptors now (the host's, with this
// benchmark's few).
testsupport::CProcessFigures Held() { return testsupport::ProcessFigures(::getpid()); }

// "load average " and the machine's three.
std::string LoadText() { return "load average " + benchfigures::LoadAverage(); }

// The headless_host program on a free lane port, with the working folder,
// keys, gateway and CA of `arguments`; stopped (SIGTERM) when it goes.
class CHostProgram {
 public:
  explicit CHostProgram(const std::vector<std::string>& arguments) {
    const std::string prefix = "headless_host: lanes on port ";
    std::string line;
    if (host_.Start(arguments) && host_.ReadLine(line) && line.rfind(prefix, 0) == 0) {
      port_ = line.substr(prefix.size());
      host_.DrainOutput();
    } else {
      std::fprintf(stderr, "hostile_bench: the headless_host program did not start: %s\n", line.c_str());
    }
  }
  ~CHostProgram() { host_.Stop(SIGTERM); }
  CHostProgram(const CHostProgram&) = delete;
  CHostProgram& operator=(const CHostProgram&) = delete;

  // "" when it did not start.
  const std::string& Port() const { return port_; }

 private:
  testsupport::CChildProcess host_;
  std::string port_;
};

// Runs hostile_lane with `arguments` against the host on `port` to its end;
// its last line, or "" when it printed none.
std::string RunHostile(const std::string& port, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {HOSTILE_LANE_PATH, "--port", port, "--timeout-ms", std::to_string(kWaitMs)});
  testsupport::CChildProcess child;
  std::string last;
  if (!child.Start(arguments)) return last;
  for (std::string line; child.ReadLine(line);) last = line;
  child.Stop(0);
  return last;
}

// A hostile lane that holds its connections until it is stopped (idle,
// flood, slow-answers): started, with its first line; stopped, with its last.
class CHolding {
 public:
  CHolding(const std::string& port, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {HOSTILE_LANE_PATH, "--port", port});
    held_ = child_.Start(arguments) && child_.ReadLine(first_);
    if (!held_) std::printf("the hostile lane did not start: %s\n", first_.c_str());
  }
  ~CHolding() { Stop(); }
  CHolding(const CHolding&) = delete;
  CHolding& operator=(const CHolding&) = delete;

  bool Held() const { return held_; }
  const std::string& First() const { return first_; }
  // Its summary line ("" when it gave none).
  std::string Stop() {
    std::string last;
    if (child_.Pid() > 0) {
      ::kill(child_.Pid(), SIGTERM);
      child_.ReadLine(last);
      child_.Stop(0);
    }
    return last;
  }

 private:
  testsupport::CChildProcess child_;
  std::string first_;
  bool held_ = false;
};

// The count before " of " in a hostile lane's summary starting with
// `prefix` ("probe: 10 of 10 ..."); 0 when it is not one.
size_t Served(const std::string& line, const std::string& prefix) {
  size_t served = 0;
  return line.rfind(prefix, 0) == 0 && std::sscanf(line.c_str() + prefix.size(), "%zu of", &served) == 1 ? served : 0;
}

// Ten lanes, one after the other from `first` on, each logging in and
// selling once, printed with `what`; true when at least kLanesNeeded were
// served.
bool Probe(const std::string& port, const std::string& first, const std::string& what) {
  const std::string line =
      RunHostile(port, {"--mode", "probe", "--from", first, "--lanes", std::to_string(kLanesServed)});
  std::printf("  %s: %s (%s)\n", what.c_str(), line.c_str(), LoadText().c_str());
  return Served(line, "probe: ") >= kLanesNeeded;
}

// Against a headless_host program started for it: `attackers` addresses of
// stalled answers, and with `poisoner` ten lanes with history first and an
// address that logs in once and then keeps silent connections; then the
// lanes with history (if any) and ten fresh lanes, printed. True when at
// least kLanesNeeded of each ten were served.
bool UnderStalledAnswers(const std::vector<std::string>& host, int attackers, bool poisoner) {
  CHostProgram program(host);
  const std::string& port = program.Port();
  if (port.empty()) return false;
  std::printf("%s%d addresses keep %d stalled answers each%s:\n", poisoner ? "poisoned history: " : "stalled answers: ",
              attackers, kAttackConnections,
              poisoner ? ", one more logs in once and keeps as many silent connections" : "");
  bool met = true;
  if (poisoner) met = Probe(port, kHistoryLanes, "before, the lanes with history") && met;
  std::vector<std::unique_ptr<CHolding>> attack;
  if (poisoner) {
    attack.push_back(std::make_unique<CHolding>(
        port, std::vector<std::string>{"--mode", "slow-answers", "--from",
                                       kAttackerPrefix + std::to_string(kPoisonerAddress), "--count",
                                       std::to_string(kAttackConnections), "--answer-bytes", "0", "--log-in-first"}));
  }
  for (int i = 1; i <= attackers; ++i) {
    attack.push_back(std::make_unique<CHolding>(
        port, std::vector<std::string>{"--mode", "slow-answers", "--from",
                                       kAttackerPrefix + std::to_string(kPoisonerAddress + i), "--count",
                                       std::to_string(kAttackConnections), "--answer-bytes", "1"}));
  }
  for (const auto& holding : attack) {
    if (!holding->Held()) return false;
  }
  Pause(kAttackSettles);
  if (poisoner) met = Probe(port, kHistoryLanes, "the lanes with history") && met;
  met = Probe(port, kFreshLanes, "lanes from fresh addresses") && met;
  for (const auto& holding : attack) std::printf("  %s\n", holding->Stop().c_str());
  return met;
}

// The late lane's logins under a flood from `addresses` addresses, printed;
// true when at least kLanesNeeded of kLanesServed were served.
bool LateLoginsUnderFlood(const std::string& port, size_t addresses) {
  CHolding flood(port, {"--mode", "flood", "--addresses", std::to_string(addresses)});
  if (!flood.Held()) return false;
  std::printf("%s (%s)\n", flood.First().c_str(), LoadText().c_str());
  const std::string late = RunHostile(port, {"--mode", "late-login", "--from", kCrowdAddress, "--answer-ms", "500",
                                             "--count", std::to_string(kLanesServed)});
  const std::string load = LoadText();
  std::printf("%s\n%s (%s)\n", flood.Stop().c_str(), late.c_str(), load.c_str());
  return Served(late, "late-login: ") >= kLanesNeeded;
}

// Who gets in: parts 1 to 5 against the headless_host program; true when
// every target is met.
bool Admission(const std::vector<std::string>& host) {
  bool met = true;
  for (int attackers : {2, 3}) met = UnderStalledAnswers(host, attackers, false) && met;
  met = UnderStalledAnswers(host, 3, true) && met;

  CHostProgram program(host);
  const std::string& port = program.Port();
  if (port.empty()) return false;
  const std::string crowd =
      RunHostile(port, {"--mode", "crowd", "--from", kCrowdAddress, "--lanes", "50", "--count", "10"});
  std::printf("%s (%s)\n", crowd.c_str(), LoadText().c_str());
  met = crowd.find("500 of 500 logins verified, 500 of 500 sales answered") != std::string::npos && met;
  for (size_t addresses : {250, 1000}) met = LateLoginsUnderFlood(port, addresses) && met;

  CHolding idle(port, {"--mode", "idle", "--from", kIdleAddress, "--count", std::to_string(kIdleBeside)});
  if (!idle.Held()) return false;
  const std::string beside =
      RunHostile(port, {"--mode", "crowd", "--from", "127.0.0.1", "--lanes", "1", "--count", "1"});
  std::printf("%s; beside them %s (%s)\n", idle.First().c_str(), beside.c_str(), LoadText().c_str());
  std::printf("%s\n", idle.Stop().c_str());
  return beside.find("1 of 1 logins verified") != std::string::npos && met;
}

}  // namespace

int main(int argc, char** argv) {
  const int lanes = argc > 1 ? std::atoi(argv[1]) : 40;
  const int salesPerLane = argc > 2 ? std::atoi(argv[2]) : 75;
  const int idleConnections = argc > 3 ? std::atoi(argv[3]) : 2000;
  platform::LimitMemoryArenas();  // as the programs do at start
  platform::RaiseDescriptorLimit();
  testsupport::TempDir work(true);
  std::filesystem::create_directory("VEMORAL_LOGS");
  if (!StoreMerchantParameters()) {
    std::fprintf(stderr, "hostile_bench: the merchant parameters could not be stored\n");
    return 1;
  }
  const std::string caFile = work / "gateway-ca.pem";
  testsupport::CChildProcess gateway;
  std::string line;
  const std::string prefix = "gateway simulator on 127.0.0.1:";
  // The pipelined sales (1.00) stall; every other sale (2.00) is approved.
  if (!gateway.Start({GATEWAY_SIMULATOR_PATH, "--port", "0", "--ca-file", caFile, "--stall", "100"}) ||
      !gateway.ReadLine(line) || line.rfind(prefix, 0) != 0) {
    std::fprintf(stderr, "hostile_bench: the gateway simulator did not start\n");
    return 1;
  }
  gateway.DrainOutput();
  const CHostEndpoint endpoint{"127.0.0.1", line.substr(prefix.size())};
  const std::string gatewayText = endpoint.host + ":" + endpoint.port;

  const bool admitted = Admission({HEADLESS_HOST_PATH, "--lane-port", "0", "--primary", gatewayText, "--secondary",
                                   gatewayText, "--ca-file", caFile, "--working-folder", work.Path(), "--key-folder",
                                   work / "keys"});

  CHeadlessHostOptions options;
  options.lanePort = 0;
  options.gateways = std::make_pair(endpoint, endpoint);
  options.trustedCaFile = caFile;
  options.workingFolder = work.Path();
  options.keyFolder = work.Path() + "/keys";
  CHeadlessHost host(options);
  if (!host.Start()) {
    std::fprintf(stderr, "hostile_bench: the host did not start: %s\n", host.LastError().c_str());
    return 1;
  }
  const double startedMb = StatusMegabytes("VmRSS");
  const testsupport::CProcessFigures started = Held();
  const std::string port = std::to_string(host.LanePort());
  std::printf("hostile_bench: host started in this process: %.1f MB resident, %ld threads, %ld descriptors\n",
              startedMb, started.threads, started.descriptors);

  // 6. Pipelined sales, the gateway stalling.
  testsupport::CChildProcess pipeline;
  const auto start = Clock::now();
  if (!pipeline.Start({HOSTILE_LANE_PATH, "--mode", "pipeline", "--port", port, "--lanes", std::to_string(lanes),
                       "--count", std::to_string(salesPerLane), "--timeout-ms", std::to_string(kWaitMs)}) ||
      !pipeline.ReadLine(line)) {
    std::fprintf(stderr, "hostile_bench: the pipelining lanes did not get their first replies\n");
    return 1;
  }
  const double acknowledgedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%s in %.1f s\n", line.c_str(), acknowledgedSeconds);
  const int bound = CHostInterfaceSettings::kDefaultMaxWorkers;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
  while (host.HostInterface().BusyWorkers() < bound && Clock::now() < deadline) Pause(std::chrono::milliseconds(20));
  Pause(std::chrono::milliseconds(500));  // any worker past the bound would be there by now
  const testsupport::CProcessFigures stalled = Held();
  std::printf("stalled: %d workers busy (bound %d), %ld threads, %ld descriptors, %.1f MB resident\n",
              host.HostInterface().BusyWorkers(), bound, stalled.threads, stalled.descriptors,
              StatusMegabytes("VmRSS"));

  // 7. Idle connections from one address on top.
  {
    CHolding idle(port, {"--mode", "idle", "--from", kIdleAddress, "--count", std::to_string(idleConnections)});
    if (!idle.Held()) return 1;
    const testsupport::CProcessFigures flooded = Held();
    std::printf("%s; %ld threads, %ld descriptors, %.1f MB resident\n", idle.First().c_str(), flooded.threads,
                flooded.descriptors, StatusMegabytes("VmRSS"));
  }

  const double peakMb = StatusMegabytes("VmHWM");
  std::printf("peak resident memory %.1f MB (target < 150 MB)\n", peakMb);
  std::printf("admission: %s\n", admitted ? "every lane got in as it should" : "a lane was kept out (see above)");
  pipeline.Stop(SIGKILL);
  gateway.Stop();
  host.Stop();
  return peakMb < 150 && admitted ? 0 : 1;
}
