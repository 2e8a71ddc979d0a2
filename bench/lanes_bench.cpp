// The lane server under 200 lanes: the real listener on 127.0.0.1, the test
// completer answering every request at once (approved), and 200 simulated
// lanes logged in, each sending credit sales in a loop.
//
//   lanes_bench [--kept-blob] [SECONDS [INTERVAL_MS [LANES]]]
//     SECONDS: the length of each phase (default 5); INTERVAL_MS: the paced
//     lanes' interval (default 50); LANES: how many lanes (default 200);
//     --kept-blob: every lane keeps one message key for its session instead
//     of wrapping a fresh one for each request
//
// A lane sends its wrapped message key (the key blob) with every request,
// and nothing binds it to keep the same key for its session. By default each
// lane wraps a fresh key for every request, so the host unwraps every blob
// (one RSA-1024 private operation per request); a lane that keeps its blob
// costs the host that operation only once per session. The lanes wrap their
// keys on their own threads, before a round trip's clock starts.
//
// First the machine's reference, with OpenSSL directly (References.h): RSA-1024
// private operations per second with as many threads as the machine has
// cores, the CPU of one operation on one thread alone and with every thread
// running, each the median of several short runs, printed with the least and
// the most.
// Phases, all with the same 200 logged-in lanes, one after another: a phase
// ends once every lane has the answer to the last request it sent in it; its
// figures run from its start to that moment, and the next phase starts only
// then:
//  1. flat out: every lane sends its next sale as soon as the last one is
//     answered; gives requests per second, the round trips at that load, and
//     the CPU one request costs the host (the process less the lanes'
//     threads) with the rate the machine's cores would give at that cost,
//     which holds when the machine is shared with other work; the host's
//     context switches per request (the process's less the lanes' threads');
//     and how busy the whole machine was (/proc/stat: whatever kept it busy,
//     other programs too) and the host's own share of it (its CPU over the
//     phase's time and every core);
//  1b. (fresh blobs only) flat out again with every lane keeping its last
//     blob, for comparison;
//  2. paced: every lane sends a sale every 50 ms (4,000 a second in all),
//     the lanes' schedules spread over the interval;
//     gives the round trip of a lane when the host is not saturated;
//  3. idle: the lanes stay logged in and send nothing; gives the CPU the
//     process uses (share of one core);
// and the resident memory of the process (host and simulated lanes) once the
// lanes are logged in and after the load. The last lines put the flat-out
// figures beside the reference:
//   reference: N RSA-1024 private operations/s on T threads; host CPU per
//   request = R x one private operation; flat out = F x reference; machine
//   busy P % (the host S %); host CPU per request = L x one private operation
//   with every thread running
// with R the host's CPU per request over one operation's CPU on one thread
// alone, L the same over one operation's CPU with all T threads running
// (every core busy, as flat out keeps them), F the requests per
// second over the reference's operations per second, P the whole machine's
// busy share and S the host's own.
//
// In phase 1 each lane has one request outstanding, so the mean round trip
// is 200 / (requests per second): the 1 ms round trip target is one of the
// paced phase. Targets on an 8-core machine: p50 <= 1 ms and p99 <= 5 ms,
// >= 15,000 requests a second, < 1 % of one core for 200 idle lanes,
// < 100 MB resident. With fresh blobs: host CPU per request <= 1.6 x one
// private operation, flat out >= 0.35 x reference, the machine >= 85 % busy
// flat out by the host's own share (the lanes do not count), 200 idle lanes
// < 1 % of one core.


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

#include "../tests/support/ProcessFigures.h"
#include "../tests/support/TempDir.h"
#include "BenchFigures.h"
#include "BenchParameters.h"
#include "References.h"
#include "../tests/support/TestCompleter.h"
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
#include "platform/Event.h"
#include "platform/MemoryArenas.h"

namespace {

using namespace lanesim;
using Clock = std::chrono::steady_clock;
using namespace benchfigures;

constexpr size_t kDefaultLanes = 200;
constexpr uint32_t kDefaultPacedIntervalMs = 50;
// The longest wait for a phase's last answers once it has been told to end.
constexpr uint32_t kDrainTimeoutMs = 60000;

const std::string kSale = WithFieldSeparators(
    "TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|TranCode=Sale|InvoiceNo=inv001|RefNo=17|"
    "OperatorID=OP7|Purchase=12.34|AcctNo=4111111111111111|ExpDate=1225|CVVData=123");

// One phase, with the CPU and context switches of each lane's thread.
struct CPhase : CLanePhase {
  explicit CPhase(size_t lanes) : CLanePhase(lanes), laneCpu(lanes, 0.0), laneSwitches(lanes, 0.0) {}
  std::vector<double> laneCpu;       // seconds of each lane's thread
  std::vector<double> laneSwitches;  // context switches of each lane's thread

  double LaneCpu() const { return Sum(laneCpu); }
  double LaneSwitches() const { return Sum(laneSwitches); }
  static double Sum(const std::vector<double>& values) {
    double sum = 0;
    for (double value : values) sum += value;
    return sum;
  }
};

// What the lanes share with the main thread: the phases, each started and
// stopped once by the main thread. Every lane keeps its own round trips.
struct CBenchState {
  explicit CBenchState(size_t lanes) : lanes(lanes), flat(lanes), kept(lanes), paced(lanes) {}
  const size_t lanes;
  uint32_t pacedIntervalMs = kDefaultPacedIntervalMs;
  bool freshBlobs = true;  // a fresh key blob with every request (phases 1 and 2); set before the lanes start
  std::atomic<size_t> loggedIn{0};
  std::atomic<size_t> failed{0};
  platform::CEvent allLoggedIn{true, false};
  platform::CEvent laneFailed{true, false};  // a lane gave up: no phase will drain
  platform::CEvent done{true, false};
  CPhase flat;
  CPhase kept;  // phase 1b (fresh blobs only)
  CPhase paced;
};

// The process's CPU and context switches, and the whole machine's CPU, at
// one moment.
struct CProcessMark {
  double cpu = ProcessCpuSeconds();
  double switches = ProcessContextSwitches();
  testsupport::CMachineTicks machine = testsupport::MachineTicks();
  Clock::time_point at = Clock::now();
};

// One phase's figures, from its start to the moment its last answer came.
// The host's are the process's less the lanes' threads'.
struct CPhaseFigures : CRoundTrips {
  double processCpu = 0, hostCpu = 0, laneCpu = 0;  // seconds
  double hostUs = 0, laneUs = 0;                     // CPU per request
  double hostSwitches = 0, laneSwitches = 0;         // context switches per request
  // In percent of every core's time: how busy the whole machine was
  // (/proc/stat, whatever kept it busy) and the host's own share of it.
  double machineBusy = 0, hostBusy = 0;
};

CPhaseFigures PhaseFigures(const CProcessMark& start, const CProcessMark& end, const CPhase& phase, unsigned cores) {
  CPhaseFigures f;
  static_cast<CRoundTrips&>(f) = RoundTrips(phase.ms, std::chrono::duration<double>(end.at - start.at).count());
  f.processCpu = end.cpu - start.cpu;
  f.laneCpu = phase.LaneCpu();
  f.hostCpu = f.processCpu - f.laneCpu;
  const double count = std::max<double>(1, static_cast<double>(f.count));
  f.hostUs = 1e6 * f.hostCpu / count;
  f.laneUs = 1e6 * f.laneCpu / count;
  f.laneSwitches = phase.LaneSwitches() / count;
  f.hostSwitches = (end.switches - start.switches) / count - f.laneSwitches;
  f.machineBusy = testsupport::MachineBusyPercent(start.machine, end.machine);
  f.hostBusy = BusyPercent(f.hostCpu, f.seconds, cores);
  return f;
}

// One lane: log in, then follow the phases. False when a request failed.
bool RunLane(size_t index, CLaneClient& lane, CBenchState& state, platform::CEvent& stop) {
  CLaneReply reply;
  const bool in = lane.Login(reply) == LoginOutcome::kVerified;
  if (!in) std::fprintf(stderr, "lanes_bench: lane %zu: %s\n", index + 1, lane.LastError().c_str());
  if (state.loggedIn.fetch_add(1) + 1 == state.lanes) state.allLoggedIn.Set();
  if (!in) return false;
  std::chrono::nanoseconds elapsed{};
  auto roundTrip = [&](std::vector<double>& samples, bool freshBlob) {
    if (freshBlob) lane.Crypto().NewMessageKey();  // wrapped for the host here, before the clock starts
    if (!lane.RoundTrip(kSale, reply, &elapsed) || reply.fields.status != "Approved") {
      std::fprintf(stderr, "lanes_bench: lane %zu: %s\n", index + 1,
                   lane.LastError().empty() ? reply.fields.text.c_str() : lane.LastError().c_str());
      return false;
    }
    samples.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
    return true;
  };
  auto begin = [&](CPhase& phase) { return phase.Begin(stop); };
  // The phase's last round trip has its answer.
  auto end = [&](CPhase& phase, double cpuBefore, double switchesBefore) {
    phase.laneCpu[index] = ThreadCpuSeconds() - cpuBefore;
    phase.laneSwitches[index] = ThreadContextSwitches() - switchesBefore;
    phase.drained.Done();
  };
  auto flatOut = [&](CPhase& phase, bool freshBlob) {
    const double cpuBefore = ThreadCpuSeconds();
    const double switchesBefore = ThreadContextSwitches();
    while (!phase.stop.IsSet()) {
      if (!roundTrip(phase.ms[index], freshBlob)) return false;
    }
    end(phase, cpuBefore, switchesBefore);
    return true;
  };
  if (!begin(state.flat)) return true;
  if (!flatOut(state.flat, state.freshBlobs)) return false;
  // With fresh blobs, phase 1b follows with the blob each lane sent last.
  if (state.freshBlobs) {
    if (!begin(state.kept)) return true;
    if (!flatOut(state.kept, false)) return false;
  }
  if (!begin(state.paced)) return true;
  const double pacedCpuBefore = ThreadCpuSeconds();
  const double pacedSwitchesBefore = ThreadContextSwitches();
  // Paced lanes keep a schedule of their own, spread over the interval, so
  // that they do not send in one burst; the phase's stop ends the waits.
  const auto interval = std::chrono::milliseconds(state.pacedIntervalMs);
  auto next = Clock::now() + interval * static_cast<int64_t>(index) / static_cast<int64_t>(state.lanes);
  while (!state.paced.stop.IsSet()) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
    if (wait.count() > 0 && state.paced.stop.Wait(static_cast<uint32_t>(wait.count()))) break;
    if (!roundTrip(state.paced.ms[index], state.freshBlobs)) return false;
    next = std::max(next + interval, Clock::now());
  }
  end(state.paced, pacedCpuBefore, pacedSwitchesBefore);
  platform::WaitForEvents({&state.done, &stop}, platform::kInfinite);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // As the host's programs do at start, before any thread allocates.
  platform::LimitMemoryArenas();
  const benchfigures::CBenchArguments arguments(argc, argv);
  const bool keptBlobs = arguments.keptBlobs;
  auto argument = [&](size_t n) { return arguments.At(n); };
  const double seconds = argument(0) != nullptr ? std::atof(argument(0)) : 5.0;
  const auto phaseTime = std::chrono::milliseconds(static_cast<int64_t>((seconds > 0 ? seconds : 5.0) * 1000));

  testsupport::TempDir work(true);
  std::filesystem::create_directory("VEMORAL_LOGS");
  TheCryptoService.SetKeyFolder(work.Path() + "/keys");
  if (!StoreMerchantParameters() || !TheCryptoService.Start(GetLogWriter())) {
    std::fprintf(stderr, "lanes_bench: the parameters or the crypto service did not start\n");
    return 1;
  }

  CRequestWakeups wakeups;
  CRequestQueue inFlight(wakeups.Observer());
  CReversalLedger ledger(work.Path(), work.Path() + "/keys", GetLogWriter());
  ledger.Load();
  CSessionCryptoService crypto(TheCryptoService);
  CLaneServices services{inFlight, wakeups, ledger, TheParameterStore, crypto, GetLogWriter()};
  testsupport::CTestCompleter completer(inFlight);
  completer.KeepTaken(false);
  auto newWork = std::make_shared<platform::CEvent>(false, false);
  CRequestWakeups::CWatch watch = wakeups.WatchNewWork(newWork);
  completer.Start(newWork);
  auto listener = std::make_unique<CLaneListener>(services);
  if (listener->Start(0) != 0) {
    std::fprintf(stderr, "lanes_bench: the listener did not start\n");
    return 1;
  }

  CLaneOptions options;
  options.port = static_cast<uint16_t>(listener->ListeningPort());
  CBenchState state(argument(2) != nullptr && std::atoi(argument(2)) > 0 ? static_cast<size_t>(std::atoi(argument(2)))
                                                                         : kDefaultLanes);
  if (argument(1) != nullptr && std::atoi(argument(1)) > 0) {
    state.pacedIntervalMs = static_cast<uint32_t>(std::atoi(argument(1)));
  }
  state.freshBlobs = !keptBlobs;
  CLaneFleet fleet(state.lanes, options);
  int result = 0;
  platform::CWorker lanes("bench lanes", [&](platform::CWorkerContext& context) {
    context.ReportStarted();
    fleet.Run([&](size_t index, CLaneClient& lane) {
      if (!RunLane(index, lane, state, fleet.StopEvent())) {
        state.failed.fetch_add(1);
        state.laneFailed.Set();
      }
    });
  });
  lanes.Start();

  if (!state.allLoggedIn.Wait(60000) || state.failed.load() != 0) {
    std::fprintf(stderr, "lanes_bench: %zu of %zu lanes did not log in\n", state.failed.load(), state.lanes);
    result = 1;
  } else {
    const double loggedInMb = StatusMegabytes("VmRSS");
    const unsigned cores = std::thread::hardware_concurrency();
    // The machine's reference, while the logged-in lanes wait.
    const benchreference::CRsaReference reference = benchreference::MeasureRsaPrivate(cores);
    if (!reference.ok) {
      std::fprintf(stderr, "lanes_bench: the reference failed: %s\n", reference.error.c_str());
      result = 1;
    }

    // Each phase ends once every lane has the answer to its last request of
    // the phase, and its figures are read then: the next phase starts after.
    bool drained = true;
    auto runPhase = [&](CPhase& phase) {
      drained = drained && phase.Run(phaseTime, state.laneFailed, kDrainTimeoutMs);
    };
    const CProcessMark flatStart;
    runPhase(state.flat);
    const CProcessMark flatEnd;
    CProcessMark keptEnd = flatEnd;
    if (!keptBlobs && drained) {
      runPhase(state.kept);
      keptEnd = CProcessMark();
    }
    if (drained) runPhase(state.paced);
    const CProcessMark pacedEnd;
    const double idleCpuBefore = ProcessCpuSeconds();
    const auto idleStart = Clock::now();
    Pause(phaseTime);
    const double idleCpu = ProcessCpuSeconds() - idleCpuBefore;
    const std::chrono::duration<double> idleSeconds = Clock::now() - idleStart;
    const double residentMb = StatusMegabytes("VmRSS");
    const double peakMb = StatusMegabytes("VmHWM");
    if (!drained) {
      std::fprintf(stderr, "lanes_bench: a phase's last answers did not come\n");
      result = 1;
    }

    const CPhaseFigures flat = PhaseFigures(flatStart, flatEnd, state.flat, cores);
    const CPhaseFigures paced = PhaseFigures(keptEnd, pacedEnd, state.paced, cores);
    const double idleShare = 100.0 * idleCpu / idleSeconds.count();
    std::printf("%zu lanes logged in; %zu failures\n", state.lanes, state.failed.load());
    std::printf("flat out: %zu requests in %.2f s = %.0f requests/s (target >= 15000); "
                "round trip p50 %.3f ms, p99 %.3f ms\n",
                flat.count, flat.seconds, flat.perSecond, flat.p50, flat.p99);
    // The CPU each request costs the host (the process less the lanes'
    // threads), and the rate the machine's cores could give the host alone:
    // the machine may be shared with other work while this runs.
    std::printf("flat out: %.2f cores busy; CPU per request %.0f us for the host, %.0f us for the lanes; "
                "%u cores would give the host %.0f requests/s\n",
                flat.processCpu / flat.seconds, flat.hostUs, flat.laneUs, cores,
                flat.hostUs > 0 ? 1e6 * cores / flat.hostUs : 0.0);
    std::printf("paced (one request per lane every %u ms): %zu requests; round trip p50 %.3f ms (target <= 1), "
                "p99 %.3f ms (target <= 5)\n",
                state.pacedIntervalMs, paced.count, paced.p50, paced.p99);
    // At this rate the host's fixed costs per wake-up and per log batch
    // weigh more than flat out, where everything comes in batches.
    std::printf("paced: CPU per request %.0f us for the host\n", paced.hostUs);
    std::printf("idle: %.2f %% of one core over %.1f s (target < 1)\n", idleShare, idleSeconds.count());
    std::printf("resident memory: %.1f MB with the lanes logged in, %.1f MB after the load, %.1f MB at most "
                "(target < 100)\n",
                loggedInMb, residentMb, peakMb);

    std::printf("key blob: %s\n",
                keptBlobs ? "one per lane session (--kept-blob): one RSA private operation per session"
                          : "a fresh one with every request: one RSA private operation per request");
    std::printf("context switches per request: flat out %.2f for the host (%.2f for the lanes), paced %.2f for the "
                "host\n",
                flat.hostSwitches, flat.laneSwitches, paced.hostSwitches);
    const double alone = reference.cpuUsPerOperation.median;
    const double loaded = reference.loadedCpuUsPerOperation.median;
    if (!keptBlobs) {
      const CPhaseFigures kept = PhaseFigures(flatEnd, keptEnd, state.kept, cores);
      std::printf("flat out, kept key blob: %zu requests in %.2f s = %.0f requests/s; round trip p50 %.3f ms, "
                  "p99 %.3f ms; CPU per request %.0f us for the host (%.2f x one private operation); context "
                  "switches per request %.2f for the host; machine busy %.0f %% (the host %.0f %%)\n",
                  kept.count, kept.seconds, kept.perSecond, kept.p50, kept.p99, kept.hostUs,
                  alone > 0 ? kept.hostUs / alone : 0.0, kept.hostSwitches, kept.machineBusy, kept.hostBusy);
    }
    const benchreference::CSpread& rate = reference.operationsPerSecond;
    std::printf("reference detail: medians of %u runs after a warm-up; one RSA-1024 private operation costs %.1f us "
                "of CPU on one thread alone (%.1f to %.1f, spread %.0f %%), %.1f us with %u threads running (%.1f to "
                "%.1f, spread %.0f %%); %u threads %.0f to %.0f operations/s (spread %.0f %%)\n",
                reference.runs, alone, reference.cpuUsPerOperation.least, reference.cpuUsPerOperation.most,
                reference.cpuUsPerOperation.SpreadPercent(), loaded, reference.threads,
                reference.loadedCpuUsPerOperation.least, reference.loadedCpuUsPerOperation.most,
                reference.loadedCpuUsPerOperation.SpreadPercent(), reference.threads, rate.least, rate.most,
                rate.SpreadPercent());
    std::printf("reference: %.0f RSA-1024 private operations/s on %u threads; host CPU per request = %.2f x one "
                "private operation; flat out = %.2f x reference; machine busy %.0f %% (the host %.0f %%); host CPU "
                "per request = %.2f x one private operation with every thread running\n",
                rate.median, reference.threads, alone > 0 ? flat.hostUs / alone : 0.0,
                rate.median > 0 ? flat.perSecond / rate.median : 0.0, flat.machineBusy, flat.hostBusy,
                loaded > 0 ? flat.hostUs / loaded : 0.0);
    std::printf("targets with fresh key blobs: host CPU per request <= 1.6 x one private operation, flat out >= 0.35 "
                "x reference, machine busy >= 85 %% by the host's own share, idle < 1 %% of one core\n");
    if (state.failed.load() != 0) result = 1;
  }
  state.done.Set();
  fleet.Stop();
  lanes.Stop();
  listener.reset();
  completer.Stop();
  TheCryptoService.Stop();
  GetLogWriter()->Flush(10000);
  return result;
}
