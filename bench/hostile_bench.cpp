// What hostile lanes can make the host hold, in an optimised build: the host
// runs in this process as the headless runner starts it, with its default
// bounds; the gateway simulator (stalling every envelope) and the hostile
// lanes (tools/hostile_lane) are processes of their own, so this process's
// memory is the host's alone.
//
//   hostile_bench [LANES [SALES_PER_LANE [IDLE_CONNECTIONS]]]
//
// Who gets in (the gateway approving every sale but the pipelined ones):
//  1. crowd: 50 lanes behind one address (127.0.0.3), each logging in ten
//     times with a sale each;
//  2. floods: 250, then 1,000 addresses each hold a silent connection and
//     open it again at once whenever the host closes it; meanwhile a lane
//     from 127.0.0.3 (whose lanes have logged in before) answers its
//     greeting 500 ms late, ten times, with a sale each time it is in;
//  3. idle: IDLE_CONNECTIONS connections (default 2,000) from 127.0.0.2 that
//     never say a word, and a lane from 127.0.0.1 that logs in meanwhile.
// What it holds, in resident memory (the gateway stalling the pipelined
// sales):
//  4. pipelined: LANES lanes (default 40) each send SALES_PER_LANE sales
//     (default 75: 3,000 in all) without waiting for their answers: the
//     host's workers, threads and resident memory once every worker is
//     stalled;
//  5. idle: the IDLE_CONNECTIONS again, with the workers still stalled.
// Targets: every crowd login and sale; at least 9 of 10 late logins under
// each flood; the lane beside the idle connections logged in; < 150 MB
// resident at the peak. Each figure is printed with the load average.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
constexpr size_t kLateLogins = 10;
constexpr size_t kLateLoginsNeeded = 9;

// This process's threads and descriptors now (the host's, with this
// benchmark's few).
testsupport::CProcessFigures Held() { return testsupport::ProcessFigures(::getpid()); }

// "load average " and the machine's three.
std::string LoadText() { return "load average " + benchfigures::LoadAverage(); }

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

// Starts `count` idle connections from kIdleAddress; false (said) when they
// were not made. `line` is the hostile lane's first.
bool StartIdle(testsupport::CChildProcess& idle, const std::string& port, int count, std::string& line) {
  if (idle.Start({HOSTILE_LANE_PATH, "--mode", "idle", "--port", port, "--from", kIdleAddress, "--count",
                  std::to_string(count)}) &&
      idle.ReadLine(line)) {
    return true;
  }
  std::fprintf(stderr, "hostile_bench: the idle connections were not made\n");
  return false;
}

// The late lane's logins under a flood from `addresses` addresses, printed;
// true when at least kLateLoginsNeeded of kLateLogins were served.
bool LateLoginsUnderFlood(const std::string& port, size_t addresses) {
  testsupport::CChildProcess flood;
  std::string line;
  if (!flood.Start({HOSTILE_LANE_PATH, "--mode", "flood", "--port", port, "--addresses", std::to_string(addresses)}) ||
      !flood.ReadLine(line)) {
    std::printf("the flood from %zu addresses did not start\n", addresses);
    return false;
  }
  std::printf("%s (%s)\n", line.c_str(), LoadText().c_str());
  const std::string late = RunHostile(port, {"--mode", "late-login", "--from", kCrowdAddress, "--answer-ms", "500",
                                             "--count", std::to_string(kLateLogins)});
  const std::string load = LoadText();
  ::kill(flood.Pid(), SIGTERM);
  flood.ReadLine(line);
  flood.Stop(0);
  std::printf("%s\n%s (%s)\n", line.c_str(), late.c_str(), load.c_str());
  size_t served = 0;
  return std::sscanf(late.c_str(), "late-login: %zu of", &served) == 1 && served >= kLateLoginsNeeded;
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
  // The pipelined sales (1.00) stall; the crowd's and the late lane's are approved.
  if (!gateway.Start({GATEWAY_SIMULATOR_PATH, "--port", "0", "--ca-file", caFile, "--stall", "100"}) ||
      !gateway.ReadLine(line) || line.rfind(prefix, 0) != 0) {
    std::fprintf(stderr, "hostile_bench: the gateway simulator did not start\n");
    return 1;
  }
  gateway.DrainOutput();

  CHeadlessHostOptions options;
  options.lanePort = 0;
  const CHostEndpoint endpoint{"127.0.0.1", line.substr(prefix.size())};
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
  std::printf("hostile_bench: host started: %.1f MB resident, %ld threads, %ld descriptors\n", startedMb,
              started.threads, started.descriptors);

  // 1. Fifty lanes behind one address.
  bool admitted = true;
  const std::string crowd =
      RunHostile(port, {"--mode", "crowd", "--from", kCrowdAddress, "--lanes", "50", "--count", "10"});
  std::printf("%s (%s)\n", crowd.c_str(), LoadText().c_str());
  admitted = admitted && crowd.find("500 of 500 logins verified, 500 of 500 sales answered") != std::string::npos;

  // 2. A late lane under floods from many addresses.
  for (size_t addresses : {250, 1000}) admitted = LateLoginsUnderFlood(port, addresses) && admitted;

  // 3. A lane from another address while one holds many idle connections.
  testsupport::CChildProcess idleBefore;
  if (!StartIdle(idleBefore, port, idleConnections, line)) return 1;
  const std::string beside = RunHostile(port, {"--mode", "crowd", "--from", "127.0.0.1", "--lanes", "1", "--count", "1"});
  std::printf("%s; beside them %s (%s)\n", line.c_str(), beside.c_str(), LoadText().c_str());
  admitted = admitted && beside.find("1 of 1 logins verified") != std::string::npos;
  ::kill(idleBefore.Pid(), SIGTERM);
  idleBefore.ReadLine(line);
  idleBefore.Stop(0);

  // 4. Pipelined sales, the gateway stalling.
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

  // 5. Idle connections from one address on top.
  testsupport::CChildProcess idle;
  if (!StartIdle(idle, port, idleConnections, line)) return 1;
  const testsupport::CProcessFigures flooded = Held();
  std::printf("%s; %ld threads, %ld descriptors, %.1f MB resident\n", line.c_str(), flooded.threads,
              flooded.descriptors, StatusMegabytes("VmRSS"));
  ::kill(idle.Pid(), SIGTERM);
  idle.ReadLine(line);
  idle.Stop(0);

  const double peakMb = StatusMegabytes("VmHWM");
  std::printf("peak resident memory %.1f MB (target < 150 MB)\n", peakMb);
  std::printf("admission: %s\n", admitted ? "every lane got in as it should" : "a lane was kept out (see above)");
  pipeline.Stop(SIGKILL);
  gateway.Stop();
  host.Stop();
  return peakMb < 150 && admitted ? 0 : 1;
}
