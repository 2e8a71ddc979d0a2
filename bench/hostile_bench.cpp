// What hostile lanes can make the host hold, in an optimised build: the host
// runs in this process as the headless runner starts it, with its default
// bounds; the gateway simulator (stalling every envelope) and the hostile
// lanes (tools/hostile_lane) are processes of their own, so this process's
// memory is the host's alone.
//
//   hostile_bench [LANES [SALES_PER_LANE [IDLE_CONNECTIONS]]]
//
//  1. pipelined: LANES lanes (default 40) each send SALES_PER_LANE sales
//     (default 75: 3,000 in all) without waiting for their answers, against a
//     gateway that never answers: the host's workers, threads and resident
//     memory once every worker is stalled;
//  2. idle: IDLE_CONNECTIONS connections (default 2,000) from one address that
//     never say a word, with the workers still stalled.
// Target: < 150 MB resident at the peak.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

// This process's threads and descriptors now (the host's, with this
// benchmark's few).
testsupport::CProcessFigures Held() { return testsupport::ProcessFigures(::getpid()); }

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
  if (!gateway.Start({GATEWAY_SIMULATOR_PATH, "--port", "0", "--ca-file", caFile, "--default", "stall"}) ||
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

  // 1. Pipelined sales, the gateway stalling.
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

  // 2. Idle connections from one address on top.
  testsupport::CChildProcess idle;
  if (!idle.Start({HOSTILE_LANE_PATH, "--mode", "idle", "--port", port, "--from", "127.0.0.2", "--count",
                   std::to_string(idleConnections)}) ||
      !idle.ReadLine(line)) {
    std::fprintf(stderr, "hostile_bench: the idle connections were not made\n");
    return 1;
  }
  const testsupport::CProcessFigures flooded = Held();
  std::printf("%s; %ld threads, %ld descriptors, %.1f MB resident\n", line.c_str(), flooded.threads,
              flooded.descriptors, StatusMegabytes("VmRSS"));
  ::kill(idle.Pid(), SIGTERM);
  idle.ReadLine(line);
  idle.Stop(0);

  const double peakMb = StatusMegabytes("VmHWM");
  std::printf("peak resident memory %.1f MB (target < 150 MB)\n", peakMb);
  pipeline.Stop(SIGKILL);
  gateway.Stop();
  host.Stop();
  return peakMb < 150 ? 0 : 1;
}
