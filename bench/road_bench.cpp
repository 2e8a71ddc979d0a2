// The whole road under 200 lanes: simulated lanes -> the lane listener -> the
// host interface -> a request worker per request -> TLS -> the gateway
// simulator answering at once -> back to the lane. The host runs in this
// process as the headless runner starts it; the gateway simulator runs as its
// own process (tools/gateway_simulator), so the CPU of each side is known.
//
//   road_bench [SECONDS [INTERVAL_MS [LANES [WHICH]]]]
//     SECONDS: the length of each phase (default 5); INTERVAL_MS: the paced
//     lanes' interval (default 200); LANES: how many lanes (default 200);
//     WHICH: "resumed", "full" or "nosync" runs only that one (for a profiler)
//
// Twice, with the gateway sessions resumed (every connection after the first
// makes an abbreviated handshake, the normal case) and with a full handshake
// for every request:
//  1. flat out: each lane sends its next sale as soon as the last one is
//     answered: approvals per second, and the CPU each side spends on one
//     (host, lanes, simulator), which shows which side limits the figure;
//  2. paced: each lane sends a sale every INTERVAL_MS (1,000 a second for 200
//     lanes at 200 ms), schedules spread over the interval: the round trip a
//     lane sees when the host is not saturated. The simulator answers at
//     once, so the round trip is what the host adds (its TLS connection to
//     the gateway included), plus the simulator's own TLS work.
// And once more resumed, without the in-flight record's sync before each send
// (its entries then survive a kill of the process, not a power cut), to show
// what the sync costs.
// And the resident memory of this process (the host and the simulated lanes).
//
// Targets with the simulator on the same 8-core machine: p50 <= 3 ms and
// p99 <= 15 ms added, >= 3,000 approvals a second, < 100 MB resident.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/ChildProcess.h"
#include "../tests/support/TempDir.h"
#include "BenchFigures.h"
#include "core/LogWriter.h"
#include "hostrunner/HeadlessHost.h"
#include "lanesim/LaneClient.h"
#include "lanesim/LaneFleet.h"
#include "parameters/ParamSettings.h"
#include "parameters/ParameterStore.h"
#include "platform/Event.h"

namespace {

using namespace lanesim;
using Clock = std::chrono::steady_clock;
using namespace benchfigures;

constexpr size_t kLoginSpacingMs = 5;

const std::string kSale = WithFieldSeparators(
    "TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|TranCode=Sale|InvoiceNo=inv001|RefNo=17|"
    "OperatorID=OP7|Purchase=12.34|AcctNo=4111111111111111|ExpDate=1225|CVVData=123");

bool StoreMerchantParameters() {
  CParamSettings settings;
  settings.BuildDefaults();
  CParamSet set = settings.GetParamSet();
  const bool ok = set.Entry(1).SetValue("123456") && set.Entry(2).SetValue("123456789012") &&
                  set.Entry(3).SetValue("N") && set.Entry(4).SetValue("0") && set.Entry(9).SetValue("Y") &&
                  set.Entry(17).SetValue("0") && set.Entry(20).SetValue("N");
  settings.SetParamSet(set);
  return ok && TheParameterStore.StoreParameters(settings);
}

// tools/gateway_simulator as a child process: approves everything at once.
class CSimulatorProcess {
 public:
  bool Start(const std::string& caFile) {
    if (!process_.Start({GATEWAY_SIMULATOR_PATH, "--port", "0", "--ca-file", caFile})) return false;
    // The first line names the port; the rest (a line per envelope) is
    // dropped so the simulator never waits on a full pipe.
    std::string line;
    const std::string prefix = "gateway simulator on 127.0.0.1:";
    if (!process_.ReadLine(line) || line.rfind(prefix, 0) != 0) return false;
    port_ = std::atoi(line.c_str() + prefix.size());
    process_.DrainOutput();
    return port_ > 0;
  }
  void Stop() { process_.Stop(); }
  int Port() const { return port_; }
  double CpuSeconds() const { return process_.CpuSeconds(); }

 private:
  testsupport::CChildProcess process_;
  int port_ = 0;
};

struct CPhaseState {
  explicit CPhaseState(size_t lanes) : flatOutMs(lanes), pacedMs(lanes) {}
  std::atomic<size_t> loggedIn{0};
  std::atomic<size_t> failed{0};
  std::atomic<int64_t> flatLaneCpuNs{0};  // summed over the lanes
  platform::CEvent allLoggedIn{true, false};
  platform::CEvent flatOut{true, false};
  platform::CEvent paced{true, false};
  platform::CEvent done{true, false};
  std::vector<std::vector<double>> flatOutMs;
  std::vector<std::vector<double>> pacedMs;
};

// One lane: log in, then follow the phases. False when a request failed.
bool RunLane(size_t index, size_t lanes, uint32_t intervalMs, CLaneClient& lane, CPhaseState& state,
             platform::CEvent& stop) {
  // The lanes come on line a few milliseconds apart, as a store's do.
  if (stop.Wait(static_cast<uint32_t>(index * kLoginSpacingMs))) return false;
  CLaneReply reply;
  const bool in = lane.Login(reply) == LoginOutcome::kVerified;
  if (!in) std::fprintf(stderr, "road_bench: lane %zu: %s\n", index + 1, lane.LastError().c_str());
  if (state.loggedIn.fetch_add(1) + 1 == lanes) state.allLoggedIn.Set();
  if (!in || platform::WaitForEvents({&state.flatOut, &stop}, platform::kInfinite) != 0) return in;
  std::chrono::nanoseconds elapsed{};
  auto roundTrip = [&](std::vector<double>& samples) {
    if (!lane.RoundTrip(kSale, reply, &elapsed) || reply.fields.status != "Approved") return false;
    samples.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
    return true;
  };
  const double flatStart = ThreadCpuSeconds();
  while (!state.paced.IsSet()) {
    if (!roundTrip(state.flatOutMs[index])) return false;
  }
  state.flatLaneCpuNs.fetch_add(static_cast<int64_t>((ThreadCpuSeconds() - flatStart) * 1e9));
  // Paced: this lane's place in the interval, then one sale per interval.
  const auto interval = std::chrono::milliseconds(intervalMs);
  auto next = Clock::now() + interval * static_cast<int64_t>(index) / static_cast<int64_t>(lanes);
  for (;;) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
    if (wait.count() > 0 && state.done.Wait(static_cast<uint32_t>(wait.count()))) break;
    if (state.done.IsSet()) break;
    if (!roundTrip(state.pacedMs[index])) return false;
    next += interval;
  }
  return true;
}

struct CRoadFigures {
  bool ok = false;
  double approvalsPerSecond = 0;
  double flatP50 = 0, flatP99 = 0, pacedP50 = 0, pacedP99 = 0;
  double hostCpuMsPerApproval = 0, lanesCpuMsPerApproval = 0, simulatorCpuMsPerApproval = 0;
  double hostCores = 0, lanesCores = 0, simulatorCores = 0;
  double rssMb = 0;
  size_t pacedSamples = 0;
};

CRoadFigures RunRoad(bool resume, bool syncBeforeSend, const std::string& workFolder, const CSimulatorProcess& simulator,
                     const std::string& caFile, std::chrono::milliseconds phaseTime, uint32_t intervalMs,
                     size_t lanes) {
  CRoadFigures figures;
  CHeadlessHostOptions options;
  options.lanePort = 0;
  const CHostEndpoint gateway{"localhost", std::to_string(simulator.Port())};
  options.gateways = std::make_pair(gateway, gateway);
  options.trustedCaFile = caFile;
  options.resumeGatewaySessions = resume;
  options.ledger.syncBeforeSend = syncBeforeSend;
  options.workingFolder = workFolder;
  options.keyFolder = workFolder + "/keys";
  CHeadlessHost host(options);
  if (!host.Start()) {
    std::fprintf(stderr, "road_bench: the host did not start: %s\n", host.LastError().c_str());
    return figures;
  }

  CLaneOptions laneOptions;
  laneOptions.port = static_cast<uint16_t>(host.LanePort());
  CPhaseState state(lanes);
  CLaneFleet fleet(lanes, laneOptions);
  platform::CWorker lanesWorker([&](platform::CWorkerContext& context) {
    context.ReportStarted();
    fleet.Run([&](size_t index, CLaneClient& lane) {
      if (!RunLane(index, lanes, intervalMs, lane, state, fleet.StopEvent())) state.failed.fetch_add(1);
    });
  });
  lanesWorker.Start();

  if (!state.allLoggedIn.Wait(60000) || state.failed.load() != 0) {
    std::fprintf(stderr, "road_bench: %zu of %zu lanes did not log in\n", state.failed.load(), lanes);
    fleet.Stop();
    lanesWorker.Stop();
    return figures;
  }
  const double processCpu0 = ProcessCpuSeconds();
  const double simulatorCpu0 = simulator.CpuSeconds();
  const auto flatStart = Clock::now();
  state.flatOut.Set();
  Pause(phaseTime);
  state.paced.Set();
  const double flatSeconds = std::chrono::duration<double>(Clock::now() - flatStart).count();
  // Every lane's last flat-out round trip ends within a moment; the CPU is
  // read after a short settling pause that still belongs to the phase.
  Pause(std::chrono::milliseconds(300));
  const double processCpu = ProcessCpuSeconds() - processCpu0;
  const double simulatorCpu = simulator.CpuSeconds() - simulatorCpu0;
  Pause(phaseTime);
  state.done.Set();
  lanesWorker.Stop();
  figures.rssMb = StatusMegabytes("VmRSS");
  host.Stop();

  const std::vector<double> flat = All(state.flatOutMs);
  const std::vector<double> paced = All(state.pacedMs);
  const double approvals = static_cast<double>(flat.size());
  const double lanesCpu = static_cast<double>(state.flatLaneCpuNs.load()) / 1e9;
  figures.ok = state.failed.load() == 0 && approvals > 0;
  figures.approvalsPerSecond = approvals / flatSeconds;
  figures.flatP50 = Percentile(flat, 0.50);
  figures.flatP99 = Percentile(flat, 0.99);
  figures.pacedP50 = Percentile(paced, 0.50);
  figures.pacedP99 = Percentile(paced, 0.99);
  figures.pacedSamples = paced.size();
  const double seconds = flatSeconds + 0.3;
  figures.hostCores = (processCpu - lanesCpu) / seconds;
  figures.lanesCores = lanesCpu / seconds;
  figures.simulatorCores = simulatorCpu / seconds;
  if (approvals > 0) {
    figures.hostCpuMsPerApproval = (processCpu - lanesCpu) * 1000 / approvals;
    figures.lanesCpuMsPerApproval = lanesCpu * 1000 / approvals;
    figures.simulatorCpuMsPerApproval = simulatorCpu * 1000 / approvals;
  }
  if (state.failed.load() != 0) std::fprintf(stderr, "road_bench: %zu lanes failed\n", state.failed.load());
  return figures;
}

void Print(const char* name, const CRoadFigures& f) {
  std::printf("%s\n", name);
  std::printf("  approvals/s (flat out)         %8.0f   (target >= 3000)\n", f.approvalsPerSecond);
  std::printf("  round trip flat out  p50/p99   %6.2f / %6.2f ms\n", f.flatP50, f.flatP99);
  std::printf("  added latency paced  p50/p99   %6.2f / %6.2f ms   (%zu samples; targets 3 / 15 ms)\n", f.pacedP50,
              f.pacedP99, f.pacedSamples);
  std::printf("  CPU per approval  host %.3f ms, lanes %.3f ms, simulator %.3f ms\n", f.hostCpuMsPerApproval,
              f.lanesCpuMsPerApproval, f.simulatorCpuMsPerApproval);
  std::printf("  cores busy (flat) host %.2f, lanes %.2f, simulator %.2f of %u\n", f.hostCores, f.lanesCores,
              f.simulatorCores, std::thread::hardware_concurrency());
  std::printf("  resident memory (host and lanes) %.1f MB   (target < 100 MB)\n", f.rssMb);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const uint32_t intervalMs = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 200;
  const size_t lanes = argc > 3 ? static_cast<size_t>(std::atoi(argv[3])) : 200;
  const auto phaseTime = std::chrono::milliseconds(static_cast<int64_t>((seconds > 0 ? seconds : 5.0) * 1000));

  testsupport::TempDir work(true);
  std::filesystem::create_directory("VEMORAL_LOGS");
  if (!StoreMerchantParameters()) {
    std::fprintf(stderr, "road_bench: the merchant parameters could not be stored\n");
    return 1;
  }
  const std::string caFile = work / "gateway-ca.pem";
  CSimulatorProcess simulator;
  if (!simulator.Start(caFile)) {
    std::fprintf(stderr, "road_bench: the gateway simulator did not start\n");
    return 1;
  }
  std::printf("road_bench: %zu lanes, phases of %.1f s, paced interval %u ms\n", lanes, seconds, intervalMs);
  const std::string which = argc > 4 ? argv[4] : "both";
  CRoadFigures resumed;
  CRoadFigures full;
  CRoadFigures unsynced;
  resumed.ok = full.ok = unsynced.ok = true;
  if (which == "both" || which == "resumed") {
    resumed = RunRoad(true, true, work.Path(), simulator, caFile, phaseTime, intervalMs, lanes);
    Print("gateway sessions resumed:", resumed);
  }
  if (which == "both" || which == "full") {
    full = RunRoad(false, true, work.Path(), simulator, caFile, phaseTime, intervalMs, lanes);
    Print("full handshake for every request:", full);
  }
  if (which == "both" || which == "nosync") {
    unsynced = RunRoad(true, false, work.Path(), simulator, caFile, phaseTime, intervalMs, lanes);
    Print("gateway sessions resumed, in-flight entries not synced:", unsynced);
  }
  std::printf("peak resident memory %.1f MB\n", StatusMegabytes("VmHWM"));
  simulator.Stop();
  return resumed.ok && full.ok && unsynced.ok ? 0 : 1;
}
