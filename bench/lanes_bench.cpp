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
// Phases, all with the same 200 logged-in lanes:
//  1. flat out: every lane sends its next sale as soon as the last one is
//     answered; gives requests per second, the round trips at that load, and
//     the CPU one request costs the host (the process less the lanes'
//     threads) with the rate the machine's cores would give at that cost,
//     which holds when the machine is shared with other work; the host's
//     context switches per request (the process's less the lanes' threads');
//     and how busy the machine was (the CPU of the process, lanes included,
//     over the phase's time and every core);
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
//   busy P %; host CPU per request = L x one private operation with every
//   thread running
// with R the host's CPU per request over one operation's CPU on one thread
// alone, L the same over one operation's CPU with all T threads running
// (every core busy, as flat out keeps them), F the requests per second over
// the reference's operations per second.
//
// In phase 1 each lane has one request outstanding, so the mean round trip
// is 200 / (requests per second): the 1 ms round trip target is one of the
// paced phase. Targets on an 8-core machine: p50 <= 1 ms and p99 <= 5 ms,
// >= 15,000 requests a second, < 1 % of one core for 200 idle lanes,
// < 100 MB resident. With fresh blobs: host CPU per request <= 1.6 x one
// private operation, flat out >= 0.35 x reference, the machine >= 85 % busy
// flat out, 200 idle lanes < 1 % of one core.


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

const std::string kSale = WithFieldSeparators(
    "TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|TranCode=Sale|InvoiceNo=inv001|RefNo=17|"
    "OperatorID=OP7|Purchase=12.34|AcctNo=4111111111111111|ExpDate=1225|CVVData=123");

// One phase's figures, kept by each lane for itself.
struct CPhaseSamples {
  explicit CPhaseSamples(size_t lanes) : ms(lanes), laneCpu(lanes, 0.0), laneSwitches(lanes, 0.0) {}
  std::vector<std::vector<double>> ms;  // each lane's round trips
  std::vector<double> laneCpu;          // seconds of each lane's thread
  std::vector<double> laneSwitches;     // context switches of each lane's thread

  double LaneCpu() const { return Sum(laneCpu); }
  double LaneSwitches() const { return Sum(laneSwitches); }
  static double Sum(const std::vector<double>& values) {
    double sum = 0;
    for (double value : values) sum += value;
    return sum;
  }
};

// What the lanes share with the main thread: one manual-reset event for the
// start of each phase, set once by the main thread. Every lane keeps its own
// round trips.
struct CBenchState {
  explicit CBenchState(size_t lanes) : lanes(lanes), flat(lanes), kept(lanes), paced(lanes) {}
  const size_t lanes;
  uint32_t pacedIntervalMs = kDefaultPacedIntervalMs;
  bool freshBlobs = true;  // a fresh key blob with every request (phases 1 and 2); set before the lanes start
  std::atomic<size_t> loggedIn{0};
  std::atomic<size_t> failed{0};
  platform::CEvent allLoggedIn{true, false};
  platform::CEvent flatOut{true, false};
  platform::CEvent keptFlatOut{true, false};  // phase 1b (fresh blobs only)
  platform::CEvent pacedStart{true, false};
  platform::CEvent idle{true, false};
  platform::CEvent done{true, false};
  CPhaseSamples flat;
  CPhaseSamples kept;
  CPhaseSamples paced;
};

// The process's CPU and context switches at one moment.
struct CProcessMark {
  double cpu = ProcessCpuSeconds();
  double switches = ProcessContextSwitches();
  Clock::time_point at = Clock::now();
};

// One lane: log in, then follow the phases. False when a request failed.
bool RunLane(size_t index, CLaneClient& lane, CBenchState& state, platform::CEvent& stop) {
  CLaneReply reply;
  const bool in = lane.Login(reply) == LoginOutcome::kVerified;
  if (!in) std::fprintf(stderr, "lanes_bench: lane %zu: %s\n", index + 1, lane.LastError().c_str());
  if (state.loggedIn.fetch_add(1) + 1 == state.lanes) state.allLoggedIn.Set();
  if (!in || platform::WaitForEvents({&state.flatOut, &stop}, platform::kInfinite) != 0) return in;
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
  auto flatOut = [&](CPhaseSamples& phase, bool freshBlob, const platform::CEvent& until) {
    const double cpuBefore = ThreadCpuSeconds();
    const double switchesBefore = ThreadContextSwitches();
    while (!until.IsSet()) {
      if (!roundTrip(phase.ms[index], freshBlob)) return false;
    }
    phase.laneCpu[index] = ThreadCpuSeconds() - cpuBefore;
    phase.laneSwitches[index] = ThreadContextSwitches() - switchesBefore;
    return true;
  };
  // With fresh blobs, phase 1b follows with the blob each lane sent last.
  if (!flatOut(state.flat, state.freshBlobs, state.freshBlobs ? state.keptFlatOut : state.pacedStart)) return false;
  if (state.freshBlobs && !flatOut(state.kept, false, state.pacedStart)) return false;
  const double pacedCpuBefore = ThreadCpuSeconds();
  const double pacedSwitchesBefore = ThreadContextSwitches();
  // Paced lanes keep a schedule of their own, spread over the interval, so
  // that they do not send in one burst; the idle phase ends the waits.
  const auto interval = std::chrono::milliseconds(state.pacedIntervalMs);
  auto next = Clock::now() + interval * static_cast<int64_t>(index) / static_cast<int64_t>(state.lanes);
  while (!state.idle.IsSet()) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
    if (wait.count() > 0 && state.idle.Wait(static_cast<uint32_t>(wait.count()))) break;
    if (!roundTrip(state.paced.ms[index], state.freshBlobs)) return false;
    next = std::max(next + interval, Clock::now());
  }
  state.paced.laneCpu[index] = ThreadCpuSeconds() - pacedCpuBefore;
  state.paced.laneSwitches[index] = ThreadContextSwitches() - pacedSwitchesBefore;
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
      if (!RunLane(index, lane, state, fleet.StopEvent())) state.failed.fetch_add(1);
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

    const CProcessMark flatStart;
    state.flatOut.Set();
    Pause(phaseTime);
    (keptBlobs ? state.pacedStart : state.keptFlatOut).Set();
    const CProcessMark flatEnd;
    const double flatCpu = flatEnd.cpu - flatStart.cpu;
    const std::chrono::duration<double> flatSeconds = flatEnd.at - flatStart.at;
    CProcessMark keptEnd = flatEnd;
    if (!keptBlobs) {
      Pause(phaseTime);
      state.pacedStart.Set();
      keptEnd = CProcessMark();
    }
    const double pacedCpuBefore = ProcessCpuSeconds();
    const double pacedSwitchesBefore = ProcessContextSwitches();
    Pause(phaseTime);
    state.idle.Set();
    Pause(std::chrono::milliseconds(1000));  // the last round trips end
    const double pacedCpu = ProcessCpuSeconds() - pacedCpuBefore;
    const double pacedSwitches = ProcessContextSwitches() - pacedSwitchesBefore;
    const double cpuBefore = ProcessCpuSeconds();
    const auto idleStart = Clock::now();
    Pause(phaseTime);
    const double idleCpu = ProcessCpuSeconds() - cpuBefore;
    const std::chrono::duration<double> idleSeconds = Clock::now() - idleStart;
    const double residentMb = StatusMegabytes("VmRSS");
    const double peakMb = StatusMegabytes("VmHWM");

    const std::vector<double> flat = All(state.flat.ms);
    const std::vector<double> paced = All(state.paced.ms);
    const double rate = static_cast<double>(flat.size()) / flatSeconds.count();
    const double idleShare = 100.0 * idleCpu / idleSeconds.count();
    std::printf("%zu lanes logged in; %zu failures\n", state.lanes, state.failed.load());
    std::printf("flat out: %zu requests in %.2f s = %.0f requests/s (target >= 15000); "
                "round trip p50 %.3f ms, p99 %.3f ms\n",
                flat.size(), flatSeconds.count(), rate, Percentile(flat, 0.5), Percentile(flat, 0.99));
    // The CPU each request costs the host (the process less the lanes'
    // threads), and the rate the machine's cores could give the host alone:
    // the machine may be shared with other work while this runs.
    const double laneCpu = state.flat.LaneCpu();
    const double requests = std::max<double>(1, static_cast<double>(flat.size()));
    const double hostUs = 1e6 * (flatCpu - laneCpu) / requests;
    std::printf("flat out: %.2f cores busy; CPU per request %.0f us for the host, %.0f us for the lanes; "
                "%u cores would give the host %.0f requests/s\n",
                flatCpu / flatSeconds.count(), hostUs, 1e6 * laneCpu / requests, cores,
                hostUs > 0 ? 1e6 * cores / hostUs : 0.0);
    std::printf("paced (one request per lane every %u ms): %zu requests; round trip p50 %.3f ms (target <= 1), "
                "p99 %.3f ms (target <= 5)\n",
                state.pacedIntervalMs, paced.size(), Percentile(paced, 0.5), Percentile(paced, 0.99));
    // At this rate the host's fixed costs per wake-up and per log batch
    // weigh more than flat out, where everything comes in batches.
    const double pacedRequests = std::max<double>(1, static_cast<double>(paced.size()));
    std::printf("paced: CPU per request %.0f us for the host\n",
                1e6 * (pacedCpu - state.paced.LaneCpu()) / pacedRequests);
    std::printf("idle: %.2f %% of one core over %.1f s (target < 1)\n", idleShare, idleSeconds.count());
    std::printf("resident memory: %.1f MB with the lanes logged in, %.1f MB after the load, %.1f MB at most "
                "(target < 100)\n",
                loggedInMb, residentMb, peakMb);

    // The host's context switches: the process's less the lanes' threads'.
    const double flatSwitches = flatEnd.switches - flatStart.switches;
    std::printf("key blob: %s\n",
                keptBlobs ? "one per lane session (--kept-blob): one RSA private operation per session"
                          : "a fresh one with every request: one RSA private operation per request");
    std::printf("context switches per request: flat out %.2f for the host (%.2f for the lanes), paced %.2f for the "
                "host\n",
                (flatSwitches - state.flat.LaneSwitches()) / requests, state.flat.LaneSwitches() / requests,
                (pacedSwitches - state.paced.LaneSwitches()) / pacedRequests);
    const double machineBusy = BusyPercent(flatCpu, flatSeconds.count(), cores);
    const double alone = reference.cpuUsPerOperation.median;
    const double loaded = reference.loadedCpuUsPerOperation.median;
    if (!keptBlobs) {
      const std::vector<double> kept = All(state.kept.ms);
      const double keptSeconds = std::chrono::duration<double>(keptEnd.at - flatEnd.at).count();
      const double keptRequests = std::max<double>(1, static_cast<double>(kept.size()));
      const double keptCpu = keptEnd.cpu - flatEnd.cpu;
      const double keptHostUs = 1e6 * (keptCpu - state.kept.LaneCpu()) / keptRequests;
      std::printf("flat out, kept key blob: %zu requests in %.2f s = %.0f requests/s; round trip p50 %.3f ms, "
                  "p99 %.3f ms; CPU per request %.0f us for the host (%.2f x one private operation); context "
                  "switches per request %.2f for the host; machine busy %.0f %%\n",
                  kept.size(), keptSeconds, static_cast<double>(kept.size()) / keptSeconds, Percentile(kept, 0.5),
                  Percentile(kept, 0.99), keptHostUs,
                  alone > 0 ? keptHostUs / alone : 0.0,
                  (keptEnd.switches - flatEnd.switches - state.kept.LaneSwitches()) / keptRequests,
                  BusyPercent(keptCpu, keptSeconds, cores));
    }
    const benchreference::CSpread& rates = reference.operationsPerSecond;
    std::printf("reference detail: medians of %u runs after a warm-up; one RSA-1024 private operation costs %.1f us "
                "of CPU on one thread alone (%.1f to %.1f, spread %.0f %%), %.1f us with %u threads running (%.1f to "
                "%.1f, spread %.0f %%); %u threads %.0f to %.0f operations/s (spread %.0f %%)\n",
                reference.runs, alone, reference.cpuUsPerOperation.least, reference.cpuUsPerOperation.most,
                reference.cpuUsPerOperation.SpreadPercent(), loaded, reference.threads,
                reference.loadedCpuUsPerOperation.least, reference.loadedCpuUsPerOperation.most,
                reference.loadedCpuUsPerOperation.SpreadPercent(), reference.threads, rates.least, rates.most,
                rates.SpreadPercent());
    std::printf("reference: %.0f RSA-1024 private operations/s on %u threads; host CPU per request = %.2f x one "
                "private operation; flat out = %.2f x reference; machine busy %.0f %%; host CPU per request = %.2f "
                "x one private operation with every thread running\n",
                rates.median, reference.threads, alone > 0 ? hostUs / alone : 0.0,
                rates.median > 0 ? rate / rates.median : 0.0, machineBusy, loaded > 0 ? hostUs / loaded : 0.0);
    std::printf("targets with fresh key blobs: host CPU per request <= 1.6 x one private operation, flat out >= 0.35 "
                "x reference, machine busy >= 85 %%, idle < 1 %% of one core\n");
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
