// The whole road under 200 lanes: simulated lanes -> the lane listener -> the
// host interface -> a request worker per request -> TLS -> the gateway
// simulator answering at once -> back to the lane. The host runs in this
// process as the headless runner starts it; the gateway simulator runs as its
// own process (tools/gateway_simulator), so the CPU of each side is known.
//
//   road_bench [--kept-blob] [SECONDS [INTERVAL_MS [LANES [WHICH]]]]
//     SECONDS: the length of each phase (default 5); INTERVAL_MS: the paced
//     lanes' interval (default 200); LANES: how many lanes (default 200);
//     WHICH: "resumed", "full", "nosync" or "kept" runs only that one (for a
//     profiler); --kept-blob: every lane keeps one message key for its
//     session instead of wrapping a fresh one for each request
//
// A lane sends its wrapped message key (the key blob) with every request,
// and nothing binds it to keep the same key for its session. By default each
// lane wraps a fresh key for every request (on its own thread, before a round
// trip's clock starts), so the host unwraps every blob: one RSA-1024 private
// operation per request.
//
// First the machine's reference, with OpenSSL directly (References.h):
// resumed TLS 1.2 handshakes per second with as many client and server pairs
// as the machine has cores, and the CPU of the client per connection, each
// the median of several short runs, printed with the least and the most.
// Then, with the gateway sessions resumed (every connection after the first
// makes an abbreviated handshake, the normal case) and with a full handshake
// for every request:
//  1. flat out: each lane sends its next sale as soon as the last one is
//     answered: approvals per second, and the CPU each side spends on one
//     (host, lanes, simulator), which shows which side limits the figure;
//     the host's context switches per approval (the process's less the
//     lanes' threads' and the one that drops the simulator's output, both
//     counted apart like their CPU), and how many of them were preemptions
//     rather than waits of the host's own; how busy the machine was (the CPU of
//     this process and of the simulator over the phase's time and every
//     core);
//  2. paced: each lane sends a sale every INTERVAL_MS (1,000 a second for 200
//     lanes at 200 ms), schedules spread over the interval: the round trip a
//     lane sees when the host is not saturated. The simulator answers at
//     once, so the round trip is what the host adds (its TLS connection to
//     the gateway included), plus the simulator's own TLS work.
// With the sessions resumed, two more phases:
//  3. paced at 3,000 approvals a second in all, the same way;
//  4. idle: the lanes stay logged in and send nothing: the CPU of the host
//     (share of one core) and of the simulator, once the request workers
//     left from the load have ended.
// And once more resumed, without the in-flight record's sync before each send
// (its entries then survive a kill of the process, not a power cut), to show
// what the sync costs; and (fresh blobs only) once more resumed with every
// lane keeping one blob for its session.
// And the resident memory of this process (the host and the simulated lanes).
// The last lines put the first run's flat-out figures beside the reference:
//   reference: N resumed TLS 1.2 handshakes/s (OpenSSL client and server, P
//   pairs), client CPU C us per connection; host CPU per approval = H x
//   client; flat out = F x reference; machine busy B %
// with H the host's CPU per approval over C, F the approvals per second over N.
//
// Targets with the simulator on the same 8-core machine: p50 <= 3 ms and
// p99 <= 15 ms added, >= 3,000 approvals a second, < 100 MB resident. With
// resumed sessions and fresh blobs: host CPU per approval <= 3 x the client's
// per resumed connection, the machine >= 85 % busy flat out, paced at 3,000 a
// second p50 <= 2 ms and p99 <= 10 ms, at most 6 context switches per
// approval, 200 idle lanes < 1 % of one core.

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
#include "BenchParameters.h"
#include "References.h"
#include "core/LogWriter.h"
#include "hostrunner/HeadlessHost.h"
#include "lanesim/LaneClient.h"
#include "lanesim/LaneFleet.h"
#include "platform/Event.h"
#include "platform/MemoryArenas.h"
#include "platform/ThreadPool.h"

namespace {

using namespace lanesim;
using Clock = std::chrono::steady_clock;
using namespace benchfigures;

constexpr size_t kLoginSpacingMs = 5;
constexpr std::chrono::milliseconds kSettleTime{300};
// The rate of phase 3, in approvals a second over every lane.
constexpr double kFastPacedPerSecond = 3000;

const std::string kSale = WithFieldSeparators(
    "TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|TranCode=Sale|InvoiceNo=inv001|RefNo=17|"
    "OperatorID=OP7|Purchase=12.34|AcctNo=4111111111111111|ExpDate=1225|CVVData=123");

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
    // The thread that drops the lines wakes for each envelope: it is this
    // benchmark's, not the host's, so it is found here (the one thread that
    // DrainOutput adds) and counted apart.
    const std::set<long> before = ThreadIds();
    process_.DrainOutput();
    for (long id : ThreadIds()) {
      if (before.count(id) == 0) drainThread_ = id;
    }
    return port_ > 0;
  }
  void Stop() { process_.Stop(); }
  int Port() const { return port_; }
  double CpuSeconds() const { return process_.CpuSeconds(); }
  // The CPU and context switches of the thread in this process that drops
  // the simulator's lines.
  CThreadUsage DrainUsage() const { return drainThread_ != 0 ? ThreadUsage(drainThread_) : CThreadUsage(); }

 private:
  testsupport::CChildProcess process_;
  int port_ = 0;
  long drainThread_ = 0;
};

// What every lane adds up over one phase: the CPU and the context switches
// of its thread.
struct CLaneTotals {
  std::atomic<int64_t> cpuNs{0};
  std::atomic<int64_t> switches{0};
  std::atomic<int64_t> preempted{0};
  double CpuSeconds() const { return static_cast<double>(cpuNs.load()) / 1e9; }
  double Switches() const { return static_cast<double>(switches.load()); }
  double Preempted() const { return static_cast<double>(preempted.load()); }
};

struct CPhaseState {
  explicit CPhaseState(size_t lanes) : flatOutMs(lanes), pacedMs(lanes), fastMs(lanes) {}
  bool freshBlobs = true;   // a fresh key blob with every request; set before the lanes start
  bool morePhases = false;  // phases 3 and 4; set before the lanes start
  std::atomic<size_t> loggedIn{0};
  std::atomic<size_t> failed{0};
  CLaneTotals flatLanes;
  CLaneTotals pacedLanes;
  CLaneTotals fastLanes;
  platform::CEvent allLoggedIn{true, false};
  platform::CEvent flatOut{true, false};
  platform::CEvent paced{true, false};
  platform::CEvent fastPaced{true, false};
  platform::CEvent idle{true, false};
  platform::CEvent done{true, false};
  std::vector<std::vector<double>> flatOutMs;
  std::vector<std::vector<double>> pacedMs;
  std::vector<std::vector<double>> fastMs;
};

// Adds the calling thread's CPU and context switches since it was made.
class CThreadSpan {
 public:
  void AddTo(CLaneTotals& totals) const {
    totals.cpuNs.fetch_add(static_cast<int64_t>((ThreadCpuSeconds() - cpu_) * 1e9));
    totals.switches.fetch_add(static_cast<int64_t>(ThreadContextSwitches() - switches_));
    totals.preempted.fetch_add(static_cast<int64_t>(ThreadPreemptions() - preempted_));
  }

 private:
  const double cpu_ = ThreadCpuSeconds();
  const double switches_ = ThreadContextSwitches();
  const double preempted_ = ThreadPreemptions();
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
    if (state.freshBlobs) lane.Crypto().NewMessageKey();  // wrapped for the host here, before the clock starts
    if (!lane.RoundTrip(kSale, reply, &elapsed) || reply.fields.status != "Approved") return false;
    samples.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
    return true;
  };
  {
    const CThreadSpan flat;
    while (!state.paced.IsSet()) {
      if (!roundTrip(state.flatOutMs[index])) return false;
    }
    flat.AddTo(state.flatLanes);
  }
  // Paced: this lane's place in the interval, then one sale per interval,
  // until `until` is set.
  auto pacedPhase = [&](std::chrono::microseconds interval, std::vector<double>& samples, platform::CEvent& until) {
    auto next = Clock::now() + interval * static_cast<int64_t>(index) / static_cast<int64_t>(lanes);
    for (;;) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
      if (wait.count() > 0 && until.Wait(static_cast<uint32_t>(wait.count()))) break;
      if (until.IsSet()) break;
      if (!roundTrip(samples)) return false;
      next += interval;
    }
    return true;
  };
  {
    const CThreadSpan paced;
    if (!pacedPhase(std::chrono::milliseconds(intervalMs), state.pacedMs[index],
                    state.morePhases ? state.fastPaced : state.done)) {
      return false;
    }
    paced.AddTo(state.pacedLanes);
  }
  if (state.morePhases) {
    const CThreadSpan fast;
    const auto interval = std::chrono::microseconds(static_cast<int64_t>(1e6 * static_cast<double>(lanes) /
                                                                         kFastPacedPerSecond));
    if (!pacedPhase(interval, state.fastMs[index], state.idle)) return false;
    fast.AddTo(state.fastLanes);
    platform::WaitForEvents({&state.done, &stop}, platform::kInfinite);
  }
  return true;
}

// The CPU and context switches of this process and the simulator's CPU at
// one moment. The host's are the process's less the thread that drops the
// simulator's lines (the lanes' threads count themselves and are taken off
// later).
struct CMark {
  explicit CMark(const CSimulatorProcess& simulator)
      : drain(simulator.DrainUsage()), simulatorCpu(simulator.CpuSeconds()) {}
  double HostCpu() const { return processCpu - drain.cpuSeconds; }
  double HostSwitches() const { return switches - drain.switches; }
  double HostPreempted() const { return preempted - drain.preempted; }

  double processCpu = ProcessCpuSeconds();
  double switches = ProcessContextSwitches();
  double preempted = ProcessPreemptions();
  CThreadUsage drain;
  double simulatorCpu;
  Clock::time_point at = Clock::now();
};

// How one run is made.
struct CRoadRun {
  const char* name;
  bool resume = true;
  bool syncBeforeSend = true;
  bool freshBlobs = true;
  bool morePhases = false;  // phases 3 and 4
};

struct CRoadFigures {
  bool ok = false;
  double approvalsPerSecond = 0;
  double flatP50 = 0, flatP99 = 0, pacedP50 = 0, pacedP99 = 0;
  double hostCpuMsPerApproval = 0, lanesCpuMsPerApproval = 0, simulatorCpuMsPerApproval = 0;
  double hostCores = 0, lanesCores = 0, simulatorCores = 0;
  double rssMb = 0;
  size_t pacedSamples = 0;
  // Flat out: the host's context switches per approval; every process's CPU
  // over the phase's time and every core, and the share of it of this
  // process (host and lanes) and of the simulator.
  // Of the switches, the preemptions: the host's thread gave its core up
  // without waiting for anything (the rest are the host's own waits).
  double flatSwitchesPerApproval = 0, flatPreemptedPerApproval = 0;
  double machineBusyPercent = 0, processBusyPercent = 0, simulatorBusyPercent = 0;
  // Phase 2: the host's CPU and context switches per approval.
  double pacedHostCpuMsPerApproval = 0, pacedSwitchesPerApproval = 0, pacedPreemptedPerApproval = 0;
  // Phase 3.
  double fastIntervalMs = 0, fastPerSecond = 0, fastP50 = 0, fastP99 = 0;
  double fastHostCpuMsPerApproval = 0, fastSwitchesPerApproval = 0, fastPreemptedPerApproval = 0;
  size_t fastSamples = 0;
  // Phase 4, in % of one core.
  double idleHostShare = 0, idleSimulatorShare = 0, idleSeconds = 0;
};

CRoadFigures RunRoad(const CRoadRun& run, const std::string& workFolder, const CSimulatorProcess& simulator,
                     const std::string& caFile, std::chrono::milliseconds phaseTime, uint32_t intervalMs,
                     size_t lanes) {
  CRoadFigures figures;
  CHeadlessHostOptions options;
  options.lanePort = 0;
  const CHostEndpoint gateway{"localhost", std::to_string(simulator.Port())};
  options.gateways = std::make_pair(gateway, gateway);
  options.trustedCaFile = caFile;
  options.resumeGatewaySessions = run.resume;
  options.ledger.syncBeforeSend = run.syncBeforeSend;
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
  state.freshBlobs = run.freshBlobs;
  state.morePhases = run.morePhases;
  CLaneFleet fleet(lanes, laneOptions);
  platform::CWorker lanesWorker("bench lanes", [&](platform::CWorkerContext& context) {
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
  const CMark flatStart(simulator);
  state.flatOut.Set();
  Pause(phaseTime);
  state.paced.Set();
  const CMark flatEnd(simulator);
  const double flatSeconds = std::chrono::duration<double>(flatEnd.at - flatStart.at).count();
  // Every lane's last flat-out round trip ends within a moment; the CPU is
  // read after a short settling pause that still belongs to the phase.
  Pause(kSettleTime);
  const CMark settled(simulator);
  Pause(phaseTime);
  const CMark pacedEnd(simulator);
  CMark fastEnd = pacedEnd;
  if (run.morePhases) {
    state.fastPaced.Set();
    Pause(phaseTime);
    state.idle.Set();
    Pause(kSettleTime);  // the last round trips end
    fastEnd = CMark(simulator);
    // The request workers left from the load end once they have been idle
    // for the pool's idle time; that is the load's tail, not the idle lanes.
    Pause(std::chrono::milliseconds(platform::CThreadPool::kDefaultIdleMs) + kSettleTime);
    const CMark idleStart(simulator);
    Pause(phaseTime);
    const CMark idleEnd(simulator);
    figures.idleSeconds = std::chrono::duration<double>(idleEnd.at - idleStart.at).count();
    figures.idleHostShare = 100.0 * (idleEnd.HostCpu() - idleStart.HostCpu()) / figures.idleSeconds;
    figures.idleSimulatorShare = 100.0 * (idleEnd.simulatorCpu - idleStart.simulatorCpu) / figures.idleSeconds;
  }
  state.done.Set();
  lanesWorker.Stop();
  figures.rssMb = StatusMegabytes("VmRSS");
  host.Stop();

  const unsigned cores = std::thread::hardware_concurrency();
  const std::vector<double> flat = All(state.flatOutMs);
  const std::vector<double> paced = All(state.pacedMs);
  const std::vector<double> fast = All(state.fastMs);
  const double approvals = static_cast<double>(flat.size());
  const double processCpu = settled.HostCpu() - flatStart.HostCpu();  // lanes included
  const double simulatorCpu = settled.simulatorCpu - flatStart.simulatorCpu;
  const double lanesCpu = state.flatLanes.CpuSeconds();
  figures.ok = state.failed.load() == 0 && approvals > 0;
  figures.approvalsPerSecond = approvals / flatSeconds;
  figures.flatP50 = Percentile(flat, 0.50);
  figures.flatP99 = Percentile(flat, 0.99);
  figures.pacedP50 = Percentile(paced, 0.50);
  figures.pacedP99 = Percentile(paced, 0.99);
  figures.pacedSamples = paced.size();
  const double seconds = flatSeconds + std::chrono::duration<double>(kSettleTime).count();
  figures.hostCores = (processCpu - lanesCpu) / seconds;
  figures.lanesCores = lanesCpu / seconds;
  figures.simulatorCores = simulatorCpu / seconds;
  if (approvals > 0) {
    figures.hostCpuMsPerApproval = (processCpu - lanesCpu) * 1000 / approvals;
    figures.lanesCpuMsPerApproval = lanesCpu * 1000 / approvals;
    figures.simulatorCpuMsPerApproval = simulatorCpu * 1000 / approvals;
    figures.flatSwitchesPerApproval =
        (settled.HostSwitches() - flatStart.HostSwitches() - state.flatLanes.Switches()) / approvals;
    figures.flatPreemptedPerApproval =
        (settled.HostPreempted() - flatStart.HostPreempted() - state.flatLanes.Preempted()) / approvals;
  }
  // How busy the machine was: read at the end of the phase itself, without
  // the settling pause.
  figures.processBusyPercent = BusyPercent(flatEnd.processCpu - flatStart.processCpu, flatSeconds, cores);
  figures.simulatorBusyPercent = BusyPercent(flatEnd.simulatorCpu - flatStart.simulatorCpu, flatSeconds, cores);
  figures.machineBusyPercent = figures.processBusyPercent + figures.simulatorBusyPercent;
  if (!paced.empty()) {
    const double count = static_cast<double>(paced.size());
    figures.pacedHostCpuMsPerApproval =
        (pacedEnd.HostCpu() - settled.HostCpu() - state.pacedLanes.CpuSeconds()) * 1000 / count;
    figures.pacedSwitchesPerApproval =
        (pacedEnd.HostSwitches() - settled.HostSwitches() - state.pacedLanes.Switches()) / count;
    figures.pacedPreemptedPerApproval =
        (pacedEnd.HostPreempted() - settled.HostPreempted() - state.pacedLanes.Preempted()) / count;
  }
  if (run.morePhases && !fast.empty()) {
    const double count = static_cast<double>(fast.size());
    figures.fastIntervalMs = 1000.0 * static_cast<double>(lanes) / kFastPacedPerSecond;
    figures.fastSamples = fast.size();
    figures.fastPerSecond = count / std::chrono::duration<double>(phaseTime).count();
    figures.fastP50 = Percentile(fast, 0.50);
    figures.fastP99 = Percentile(fast, 0.99);
    figures.fastHostCpuMsPerApproval =
        (fastEnd.HostCpu() - pacedEnd.HostCpu() - state.fastLanes.CpuSeconds()) * 1000 / count;
    figures.fastSwitchesPerApproval =
        (fastEnd.HostSwitches() - pacedEnd.HostSwitches() - state.fastLanes.Switches()) / count;
    figures.fastPreemptedPerApproval =
        (fastEnd.HostPreempted() - pacedEnd.HostPreempted() - state.fastLanes.Preempted()) / count;
  }
  if (state.failed.load() != 0) std::fprintf(stderr, "road_bench: %zu lanes failed\n", state.failed.load());
  return figures;
}

void Print(const CRoadRun& run, const CRoadFigures& f, const benchreference::CTlsReference& reference) {
  std::printf("%s\n", run.name);
  std::printf("  approvals/s (flat out)         %8.0f   (target >= 3000)\n", f.approvalsPerSecond);
  std::printf("  round trip flat out  p50/p99   %6.2f / %6.2f ms\n", f.flatP50, f.flatP99);
  std::printf("  added latency paced  p50/p99   %6.2f / %6.2f ms   (%zu samples; targets 3 / 15 ms)\n", f.pacedP50,
              f.pacedP99, f.pacedSamples);
  std::printf("  CPU per approval  host %.3f ms, lanes %.3f ms, simulator %.3f ms\n", f.hostCpuMsPerApproval,
              f.lanesCpuMsPerApproval, f.simulatorCpuMsPerApproval);
  std::printf("  cores busy (flat) host %.2f, lanes %.2f, simulator %.2f of %u\n", f.hostCores, f.lanesCores,
              f.simulatorCores, std::thread::hardware_concurrency());
  std::printf("  resident memory (host and lanes) %.1f MB   (target < 100 MB)\n", f.rssMb);
  std::printf("  key blob                       %s\n", run.freshBlobs ? "a fresh one with every request"
                                                                        : "one per lane session");
  std::printf("  machine busy (flat)            %5.1f %%   (this process %.1f %%, simulator %.1f %%)\n",
              f.machineBusyPercent, f.processBusyPercent, f.simulatorBusyPercent);
  std::printf("  host context switches/approval flat out %.2f (%.2f of them preempted), paced %.2f (%.2f)\n",
              f.flatSwitchesPerApproval, f.flatPreemptedPerApproval, f.pacedSwitchesPerApproval,
              f.pacedPreemptedPerApproval);
  std::printf("  host CPU per approval paced    %.3f ms\n", f.pacedHostCpuMsPerApproval);
  if (reference.ok) {
    std::printf("  against the reference          host CPU per approval = %.2f x client; flat out = %.2f x reference\n",
                1000 * f.hostCpuMsPerApproval / reference.clientCpuUsPerConnection.median,
                f.approvalsPerSecond / reference.handshakesPerSecond.median);
  }
  if (f.fastSamples > 0) {
    std::printf("  paced at %.0f/s (every %.1f ms) %zu approvals = %.0f/s; round trip p50/p99 %.2f / %.2f ms "
                "(targets 2 / 10 ms); host CPU per approval %.3f ms; host context switches/approval %.2f (%.2f of "
                "them preempted)\n",
                kFastPacedPerSecond, f.fastIntervalMs, f.fastSamples, f.fastPerSecond, f.fastP50, f.fastP99,
                f.fastHostCpuMsPerApproval, f.fastSwitchesPerApproval, f.fastPreemptedPerApproval);
    std::printf("  idle (lanes logged in)         host %.2f %% of one core, simulator %.2f %%, over %.1f s "
                "(target < 1)\n",
                f.idleHostShare, f.idleSimulatorShare, f.idleSeconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // As the host's programs do at start, before any thread allocates.
  platform::LimitMemoryArenas();
  const benchfigures::CBenchArguments arguments(argc, argv);
  const bool keptBlobs = arguments.keptBlobs;
  auto argument = [&](size_t n) { return arguments.At(n); };
  const double seconds = argument(0) != nullptr ? std::atof(argument(0)) : 5.0;
  const uint32_t intervalMs = argument(1) != nullptr ? static_cast<uint32_t>(std::atoi(argument(1))) : 200;
  const size_t lanes = argument(2) != nullptr ? static_cast<size_t>(std::atoi(argument(2))) : 200;
  const std::string which = argument(3) != nullptr ? argument(3) : "both";
  const auto phaseTime = std::chrono::milliseconds(static_cast<int64_t>((seconds > 0 ? seconds : 5.0) * 1000));

  testsupport::TempDir work(true);
  std::filesystem::create_directory("VEMORAL_LOGS");
  if (!StoreMerchantParameters({{9, "Y"}})) {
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
  const unsigned cores = std::thread::hardware_concurrency();
  const benchreference::CTlsReference reference = benchreference::MeasureResumedTls(cores);
  bool ok = reference.ok;
  if (!reference.ok) std::fprintf(stderr, "road_bench: the reference failed: %s\n", reference.error.c_str());

  const bool fresh = !keptBlobs;
  const CRoadRun runs[] = {
      {"gateway sessions resumed:", true, true, fresh, true},
      {"full handshake for every request:", false, true, fresh, false},
      {"gateway sessions resumed, in-flight entries not synced:", true, false, fresh, false},
      {"gateway sessions resumed, kept key blob:", true, true, false, false},
  };
  const char* const names[] = {"resumed", "full", "nosync", "kept"};
  const CRoadRun* first = nullptr;
  CRoadFigures firstFigures;
  for (size_t i = 0; i < std::size(runs); ++i) {
    if (i == 3 && keptBlobs) continue;  // the first run already keeps its blobs
    if (which != "both" && which != names[i]) continue;
    const CRoadFigures figures = RunRoad(runs[i], work.Path(), simulator, caFile, phaseTime, intervalMs, lanes);
    Print(runs[i], figures, reference);
    ok = ok && figures.ok;
    if (first == nullptr) {
      first = &runs[i];
      firstFigures = figures;
    }
  }
  std::printf("peak resident memory %.1f MB\n", StatusMegabytes("VmHWM"));
  simulator.Stop();
  if (first != nullptr && reference.ok) {
    const benchreference::CSpread& rate = reference.handshakesPerSecond;
    const benchreference::CSpread& client = reference.clientCpuUsPerConnection;
    const benchreference::CSpread& server = reference.serverCpuUsPerConnection;
    std::printf("reference detail: medians of %u runs after a warm-up; handshakes/s %.0f to %.0f (spread %.0f %%), "
                "client CPU %.1f to %.1f us per connection (spread %.0f %%), the server's CPU %.1f us per resumed "
                "connection (%.1f to %.1f); the figures below are of \"%s\"\n",
                reference.runs, rate.least, rate.most, rate.SpreadPercent(), client.least, client.most,
                client.SpreadPercent(), server.median, server.least, server.most, first->name);
    std::printf("reference: %.0f resumed TLS 1.2 handshakes/s (OpenSSL client and server, %u pairs), client CPU "
                "%.1f us per connection; host CPU per approval = %.2f x client; flat out = %.2f x reference; "
                "machine busy %.0f %%\n",
                rate.median, reference.pairs, client.median, 1000 * firstFigures.hostCpuMsPerApproval / client.median,
                firstFigures.approvalsPerSecond / rate.median, firstFigures.machineBusyPercent);
    std::printf("targets with resumed sessions and fresh key blobs: host CPU per approval <= 3 x client, machine "
                "busy >= 85 %%, paced at 3000/s p50 <= 2 ms and p99 <= 10 ms, context switches <= 6 per approval, "
                "idle < 1 %% of one core, resident < 100 MB\n");
  }
  return ok ? 0 : 1;
}
