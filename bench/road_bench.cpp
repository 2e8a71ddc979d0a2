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
// for every request, phases one after another. A phase ends once every lane
// has the answer to the last sale it sent in it; its figures run from its
// start to that moment, and the next phase starts only then:
//  1. flat out: each lane sends its next sale as soon as the last one is
//     answered: approvals per second, and the CPU each side spends on one
//     (host, lanes, simulator), which shows which side limits the figure;
//     the host's context switches per approval (the process's less the
//     lanes' threads' and the one that drops the simulator's output, both
//     counted apart like their CPU), and how many of them were preemptions
//     rather than waits of the host's own; how busy the whole machine was
//     (/proc/stat: whatever kept it busy, other programs too), and the
//     host's, the lanes' and the simulator's shares of it (their CPU over the
//     phase's time and every core);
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
//   client; flat out = F x reference; machine busy B % (the host S %)
// with H the host's CPU per approval over C, F the approvals per second over
// N, B the whole machine's busy share and S the host's own.
//
// Targets with the simulator on the same 8-core machine: p50 <= 3 ms and
// p99 <= 15 ms added, >= 3,000 approvals a second, < 100 MB resident. With
// resumed sessions and fresh blobs: host CPU per approval <= 3 x the client's
// per resumed connection, the machine >= 85 % busy flat out by the host's own
// share (the lanes and the simulator do not count), paced at 3,000 a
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
#include "../tests/support/ProcessFigures.h"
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
// The longest wait for a phase's last answers once it has been told to end.
constexpr uint32_t kDrainTimeoutMs = 60000;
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

// One phase, with the lanes' threads' totals over it.
struct CLoadPhase : CLanePhase {
  explicit CLoadPhase(size_t lanes) : CLanePhase(lanes) {}
  CLaneTotals lanes;  // the lanes' threads over the phase
};

struct CPhaseState {
  explicit CPhaseState(size_t lanes) : flat(lanes), paced(lanes), fast(lanes) {}
  bool freshBlobs = true;   // a fresh key blob with every request; set before the lanes start
  bool morePhases = false;  // phases 3 and 4; set before the lanes start
  std::atomic<size_t> loggedIn{0};
  std::atomic<size_t> failed{0};
  platform::CEvent allLoggedIn{true, false};
  platform::CEvent laneFailed{true, false};  // a lane gave up: no phase will drain
  CLoadPhase flat;
  CLoadPhase paced;
  CLoadPhase fast;                     // phase 3
  platform::CEvent done{true, false};  // the lanes stop waiting (after the idle phase)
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
  if (!in) return false;
  std::chrono::nanoseconds elapsed{};
  auto roundTrip = [&](std::vector<double>& samples) {
    if (state.freshBlobs) lane.Crypto().NewMessageKey();  // wrapped for the host here, before the clock starts
    if (!lane.RoundTrip(kSale, reply, &elapsed) || reply.fields.status != "Approved") return false;
    samples.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
    return true;
  };
  auto begin = [&](CLoadPhase& phase) { return phase.Begin(stop); };
  // The phase's last round trip has its answer.
  auto end = [&](CLoadPhase& phase, const CThreadSpan& span) {
    span.AddTo(phase.lanes);
    phase.drained.Done();
  };
  if (!begin(state.flat)) return true;
  {
    const CThreadSpan span;
    while (!state.flat.stop.IsSet()) {
      if (!roundTrip(state.flat.ms[index])) return false;
    }
    end(state.flat, span);
  }
  // Paced: this lane's place in the interval, then one sale per interval,
  // until the phase stops.
  auto pacedPhase = [&](std::chrono::microseconds interval, CLoadPhase& phase) {
    const CThreadSpan span;
    auto next = Clock::now() + interval * static_cast<int64_t>(index) / static_cast<int64_t>(lanes);
    for (;;) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
      if (wait.count() > 0 && phase.stop.Wait(static_cast<uint32_t>(wait.count()))) break;
      if (phase.stop.IsSet()) break;
      if (!roundTrip(phase.ms[index])) return false;
      next += interval;
    }
    end(phase, span);
    return true;
  };
  if (!begin(state.paced)) return true;
  if (!pacedPhase(std::chrono::milliseconds(intervalMs), state.paced)) return false;
  if (state.morePhases) {
    if (!begin(state.fast)) return true;
    const auto interval = std::chrono::microseconds(static_cast<int64_t>(1e6 * static_cast<double>(lanes) /
                                                                         kFastPacedPerSecond));
    if (!pacedPhase(interval, state.fast)) return false;
  }
  platform::WaitForEvents({&state.done, &stop}, platform::kInfinite);
  return true;
}

// The CPU and context switches of this process, the simulator's CPU and the
// whole machine's at one moment. The host's are the process's less the
// thread that drops the simulator's lines (the lanes' threads count
// themselves and are taken off later).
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
  testsupport::CMachineTicks machine = testsupport::MachineTicks();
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

// One phase's figures, from its start to the moment its last answer came.
struct CPhaseFigures : CRoundTrips {
  // CPU seconds over the phase: the host's (the process's less the lanes'
  // threads and the thread that drops the simulator's lines), the lanes' and
  // the simulator's.
  double hostCpu = 0, lanesCpu = 0, simulatorCpu = 0;
  // Per approval: the host's CPU in ms, its context switches and, of those,
  // the preemptions (the host's thread gave its core up without waiting for
  // anything; the rest are the host's own waits).
  double hostCpuMs = 0, switches = 0, preempted = 0;
  // In percent of every core's time: how busy the whole machine was
  // (/proc/stat, whatever kept it busy), and the host's, the lanes' and the
  // simulator's shares of it.
  double machineBusy = 0, hostBusy = 0, lanesBusy = 0, simulatorBusy = 0;
};

CPhaseFigures PhaseFigures(const CMark& start, const CMark& end, const CLoadPhase& phase, unsigned cores) {
  CPhaseFigures f;
  static_cast<CRoundTrips&>(f) = RoundTrips(phase.ms, std::chrono::duration<double>(end.at - start.at).count());
  f.lanesCpu = phase.lanes.CpuSeconds();
  f.hostCpu = end.HostCpu() - start.HostCpu() - f.lanesCpu;
  f.simulatorCpu = end.simulatorCpu - start.simulatorCpu;
  const double count = std::max<double>(1, static_cast<double>(f.count));
  f.hostCpuMs = 1000 * f.hostCpu / count;
  f.switches = (end.HostSwitches() - start.HostSwitches() - phase.lanes.Switches()) / count;
  f.preempted = (end.HostPreempted() - start.HostPreempted() - phase.lanes.Preempted()) / count;
  f.machineBusy = testsupport::MachineBusyPercent(start.machine, end.machine);
  f.hostBusy = BusyPercent(f.hostCpu, f.seconds, cores);
  f.lanesBusy = BusyPercent(f.lanesCpu, f.seconds, cores);
  f.simulatorBusy = BusyPercent(f.simulatorCpu, f.seconds, cores);
  return f;
}

struct CRoadFigures {
  bool ok = false;
  CPhaseFigures flat;
  CPhaseFigures paced;
  CPhaseFigures fast;  // phase 3
  double fastIntervalMs = 0;
  double rssMb = 0;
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
      if (!RunLane(index, lanes, intervalMs, lane, state, fleet.StopEvent())) {
        state.failed.fetch_add(1);
        state.laneFailed.Set();
      }
    });
  });
  lanesWorker.Start();

  if (!state.allLoggedIn.Wait(60000) || state.failed.load() != 0) {
    std::fprintf(stderr, "road_bench: %zu of %zu lanes did not log in\n", state.failed.load(), lanes);
    fleet.Stop();
    lanesWorker.Stop();
    return figures;
  }
  // Each phase ends once every lane has the answer to its last request of
  // the phase, and its figures are read then: the next phase starts after.
  auto runPhase = [&](CLoadPhase& phase) { return phase.Run(phaseTime, state.laneFailed, kDrainTimeoutMs); };
  const unsigned cores = std::thread::hardware_concurrency();
  bool drained = true;
  const CMark flatStart(simulator);
  drained = drained && runPhase(state.flat);
  const CMark flatEnd(simulator);
  drained = drained && runPhase(state.paced);
  const CMark pacedEnd(simulator);
  figures.flat = PhaseFigures(flatStart, flatEnd, state.flat, cores);
  figures.paced = PhaseFigures(flatEnd, pacedEnd, state.paced, cores);
  if (run.morePhases && drained) {
    drained = runPhase(state.fast);
    const CMark fastEnd(simulator);
    figures.fast = PhaseFigures(pacedEnd, fastEnd, state.fast, cores);
    figures.fastIntervalMs = 1000.0 * static_cast<double>(lanes) / kFastPacedPerSecond;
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
  fleet.Stop();
  lanesWorker.Stop();
  figures.rssMb = StatusMegabytes("VmRSS");
  host.Stop();
  if (!drained) std::fprintf(stderr, "road_bench: a phase's last answers did not come\n");
  figures.ok = drained && state.failed.load() == 0 && figures.flat.count > 0;
  if (state.failed.load() != 0) std::fprintf(stderr, "road_bench: %zu lanes failed\n", state.failed.load());
  return figures;
}

void Print(const CRoadRun& run, const CRoadFigures& f, const benchreference::CTlsReference& reference) {
  const CPhaseFigures& flat = f.flat;
  const double approvals = std::max<double>(1, static_cast<double>(flat.count));
  std::printf("%s\n", run.name);
  std::printf("  approvals/s (flat out)         %8.0f   (target >= 3000)\n", flat.perSecond);
  std::printf("  round trip flat out  p50/p99   %6.2f / %6.2f ms\n", flat.p50, flat.p99);
  std::printf("  added latency paced  p50/p99   %6.2f / %6.2f ms   (%zu samples; targets 3 / 15 ms)\n", f.paced.p50,
              f.paced.p99, f.paced.count);
  std::printf("  CPU per approval  host %.3f ms, lanes %.3f ms, simulator %.3f ms\n", flat.hostCpuMs,
              1000 * flat.lanesCpu / approvals, 1000 * flat.simulatorCpu / approvals);
  const double seconds = std::max(flat.seconds, 1e-9);
  std::printf("  cores busy (flat) host %.2f, lanes %.2f, simulator %.2f of %u\n", flat.hostCpu / seconds,
              flat.lanesCpu / seconds, flat.simulatorCpu / seconds, std::thread::hardware_concurrency());
  std::printf("  resident memory (host and lanes) %.1f MB   (target < 100 MB)\n", f.rssMb);
  std::printf("  key blob                       %s\n", run.freshBlobs ? "a fresh one with every request"
                                                                        : "one per lane session");
  const double rest = flat.machineBusy - flat.hostBusy - flat.lanesBusy - flat.simulatorBusy;
  std::printf("  machine busy (flat)            %5.1f %%   (the host %.1f %%, lanes %.1f %%, simulator %.1f %%, "
              "the rest %.1f %%)\n",
              flat.machineBusy, flat.hostBusy, flat.lanesBusy, flat.simulatorBusy, std::max(rest, 0.0));
  std::printf("  host context switches/approval flat out %.2f (%.2f of them preempted), paced %.2f (%.2f)\n",
              flat.switches, flat.preempted, f.paced.switches, f.paced.preempted);
  std::printf("  host CPU per approval paced    %.3f ms\n", f.paced.hostCpuMs);
  if (reference.ok) {
    std::printf("  against the reference          host CPU per approval = %.2f x client; flat out = %.2f x reference\n",
                1000 * flat.hostCpuMs / reference.clientCpuUsPerConnection.median,
                flat.perSecond / reference.handshakesPerSecond.median);
  }
  if (f.fast.count > 0) {
    std::printf("  paced at %.0f/s (every %.1f ms) %zu approvals = %.0f/s; round trip p50/p99 %.2f / %.2f ms "
                "(targets 2 / 10 ms); host CPU per approval %.3f ms; host context switches/approval %.2f (%.2f of "
                "them preempted)\n",
                kFastPacedPerSecond, f.fastIntervalMs, f.fast.count, f.fast.perSecond, f.fast.p50, f.fast.p99, f.fast.hostCpuMs, f.fast.switches,
                f.fast.preempted);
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
    const CPhaseFigures& flat = firstFigures.flat;
    std::printf("reference: %.0f resumed TLS 1.2 handshakes/s (OpenSSL client and server, %u pairs), client CPU "
                "%.1f us per connection; host CPU per approval = %.2f x client; flat out = %.2f x reference; "
                "machine busy %.0f %% (the host %.0f %%)\n",
                rate.median, reference.pairs, client.median, 1000 * flat.hostCpuMs / client.median,
                flat.perSecond / rate.median, flat.machineBusy, flat.hostBusy);
    std::printf("targets with resumed sessions and fresh key blobs: host CPU per approval <= 3 x client, machine "
                "busy >= 85 %% by the host's own share, paced at 3000/s p50 <= 2 ms and p99 <= 10 ms, context "
                "switches <= 6 per approval, idle < 1 %% of one core, resident < 100 MB\n");
  }
  return ok ? 0 : 1;
}
