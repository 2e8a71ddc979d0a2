// The lane server under 200 lanes: the real listener on 127.0.0.1, the test
// completer answering every request at once (approved), and 200 simulated
// lanes logged in, each sending credit sales in a loop.
//
//   lanes_bench [SECONDS [INTERVAL_MS [LANES]]]
//     SECONDS: the length of each phase (default 5); INTERVAL_MS: the paced
//     lanes' interval (default 50); LANES: how many lanes (default 200)
//
// Phases, all with the same 200 logged-in lanes:
//  1. flat out: every lane sends its next sale as soon as the last one is
//     answered; gives requests per second, the round trips at that load, and
//     the CPU one request costs the host (the process less the lanes'
//     threads) with the rate the machine's cores would give at that cost,
//     which holds when the machine is shared with other work;
//  2. paced: every lane sends a sale every 50 ms (4,000 a second in all),
//     the lanes' schedules spread over the interval;
//     gives the round trip of a lane when the host is not saturated;
//  3. idle: the lanes stay logged in and send nothing; gives the CPU the
//     process uses (share of one core);
// and the resident memory of the process (host and simulated lanes) once the
// lanes are logged in and after the load.
//
// In phase 1 each lane has one request outstanding, so the mean round trip
// is 200 / (requests per second): the 1 ms round trip target is one of the
// paced phase. Targets on an 8-core machine: p50 <= 1 ms and p99 <= 5 ms,
// >= 15,000 requests a second, < 2 % of one core for 200 idle lanes,
// < 100 MB resident.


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
#include "../tests/support/TestCompleter.h"
#include "core/CryptoService.h"
#include "core/LogWriter.h"
#include "lanes/LaneListener.h"
#include "lanes/RequestQueue.h"
#include "lanes/RequestWakeups.h"
#include "lanes/ReversalLedger.h"
#include "lanes/SessionCrypto.h"
#include "lanesim/LaneClient.h"
#include "lanesim/LaneFleet.h"
#include "parameters/ParamSettings.h"
#include "parameters/ParameterStore.h"
#include "platform/Event.h"

namespace {

using namespace lanesim;
using Clock = std::chrono::steady_clock;
using namespace benchfigures;

constexpr size_t kDefaultLanes = 200;
constexpr uint32_t kDefaultPacedIntervalMs = 50;

const std::string kSale = WithFieldSeparators(
    "TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|TranCode=Sale|InvoiceNo=inv001|RefNo=17|"
    "OperatorID=OP7|Purchase=12.34|AcctNo=4111111111111111|ExpDate=1225|CVVData=123");

// What the lanes share with the main thread: one manual-reset event for the
// start of each phase, set once by the main thread. Every lane keeps its own
// round trips.
struct CBenchState {
  explicit CBenchState(size_t lanes) : lanes(lanes), flatOutMs(lanes), pacedMs(lanes) {}
  const size_t lanes;
  uint32_t pacedIntervalMs = kDefaultPacedIntervalMs;
  std::atomic<size_t> loggedIn{0};
  std::atomic<size_t> failed{0};
  platform::CEvent allLoggedIn{true, false};
  platform::CEvent flatOut{true, false};
  platform::CEvent paced{true, false};
  platform::CEvent idle{true, false};
  platform::CEvent done{true, false};
  std::vector<std::vector<double>> flatOutMs;
  std::vector<std::vector<double>> pacedMs;
  std::vector<double> flatOutLaneCpu = std::vector<double>(lanes, 0.0);  // seconds of each lane's thread
  std::vector<double> pacedLaneCpu = std::vector<double>(lanes, 0.0);
};

bool StoreMerchantParameters() {
  CParamSettings settings;
  settings.BuildDefaults();
  CParamSet set = settings.GetParamSet();
  bool ok = set.Entry(1).SetValue("123456") && set.Entry(2).SetValue("123456789012") && set.Entry(3).SetValue("N") &&
            set.Entry(4).SetValue("0") && set.Entry(17).SetValue("0") && set.Entry(20).SetValue("N");
  settings.SetParamSet(set);
  return ok && TheParameterStore.StoreParameters(settings);
}

// One lane: log in, then follow the phases. False when a request failed.
bool RunLane(size_t index, CLaneClient& lane, CBenchState& state, platform::CEvent& stop) {
  CLaneReply reply;
  const bool in = lane.Login(reply) == LoginOutcome::kVerified;
  if (!in) std::fprintf(stderr, "lanes_bench: lane %zu: %s\n", index + 1, lane.LastError().c_str());
  if (state.loggedIn.fetch_add(1) + 1 == state.lanes) state.allLoggedIn.Set();
  if (!in || platform::WaitForEvents({&state.flatOut, &stop}, platform::kInfinite) != 0) return in;
  std::chrono::nanoseconds elapsed{};
  auto roundTrip = [&](std::vector<double>& samples) {
    if (!lane.RoundTrip(kSale, reply, &elapsed) || reply.fields.status != "Approved") {
      std::fprintf(stderr, "lanes_bench: lane %zu: %s\n", index + 1,
                   lane.LastError().empty() ? reply.fields.text.c_str() : lane.LastError().c_str());
      return false;
    }
    samples.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
    return true;
  };
  const double cpuBefore = ThreadCpuSeconds();
  while (!state.paced.IsSet()) {
    if (!roundTrip(state.flatOutMs[index])) return false;
  }
  const double pacedCpuBefore = ThreadCpuSeconds();
  state.flatOutLaneCpu[index] = pacedCpuBefore - cpuBefore;
  // Paced lanes keep a schedule of their own, spread over the interval, so
  // that they do not send in one burst; the idle phase ends the waits.
  const auto interval = std::chrono::milliseconds(state.pacedIntervalMs);
  auto next = Clock::now() + interval * static_cast<int64_t>(index) / static_cast<int64_t>(state.lanes);
  while (!state.idle.IsSet()) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
    if (wait.count() > 0 && state.idle.Wait(static_cast<uint32_t>(wait.count()))) break;
    if (!roundTrip(state.pacedMs[index])) return false;
    next = std::max(next + interval, Clock::now());
  }
  state.pacedLaneCpu[index] = ThreadCpuSeconds() - pacedCpuBefore;
  platform::WaitForEvents({&state.done, &stop}, platform::kInfinite);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const auto phaseTime = std::chrono::milliseconds(static_cast<int64_t>((seconds > 0 ? seconds : 5.0) * 1000));

  testsupport::TempDir work(true);
  std::filesystem::create_directory("VEMORAL_LOGS");
  TheCryptoService.SetKeyFolder(work.Path() + "/keys");
  if (!StoreMerchantParameters() || !TheCryptoService.Start()) {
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
  CBenchState state(argc > 3 && std::atoi(argv[3]) > 0 ? static_cast<size_t>(std::atoi(argv[3])) : kDefaultLanes);
  if (argc > 2 && std::atoi(argv[2]) > 0) state.pacedIntervalMs = static_cast<uint32_t>(std::atoi(argv[2]));
  CLaneFleet fleet(state.lanes, options);
  int result = 0;
  platform::CWorker lanes([&](platform::CWorkerContext& context) {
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
    const auto flatStart = Clock::now();
    const double flatCpuBefore = ProcessCpuSeconds();
    state.flatOut.Set();
    Pause(phaseTime);
    state.paced.Set();
    const double flatCpu = ProcessCpuSeconds() - flatCpuBefore;
    const std::chrono::duration<double> flatSeconds = Clock::now() - flatStart;
    const double pacedCpuBefore = ProcessCpuSeconds();
    Pause(phaseTime);
    state.idle.Set();
    Pause(std::chrono::milliseconds(1000));  // the last round trips end
    const double pacedCpu = ProcessCpuSeconds() - pacedCpuBefore;
    const double cpuBefore = ProcessCpuSeconds();
    const auto idleStart = Clock::now();
    Pause(phaseTime);
    const double idleCpu = ProcessCpuSeconds() - cpuBefore;
    const std::chrono::duration<double> idleSeconds = Clock::now() - idleStart;
    const double residentMb = StatusMegabytes("VmRSS");
    const double peakMb = StatusMegabytes("VmHWM");

    const std::vector<double> flat = All(state.flatOutMs);
    const std::vector<double> paced = All(state.pacedMs);
    const double rate = static_cast<double>(flat.size()) / flatSeconds.count();
    const double idleShare = 100.0 * idleCpu / idleSeconds.count();
    std::printf("%zu lanes logged in; %zu failures\n", state.lanes, state.failed.load());
    std::printf("flat out: %zu requests in %.2f s = %.0f requests/s (target >= 15000); "
                "round trip p50 %.3f ms, p99 %.3f ms\n",
                flat.size(), flatSeconds.count(), rate, Percentile(flat, 0.5), Percentile(flat, 0.99));
    // The CPU each request costs the host (the process less the lanes'
    // threads), and the rate the machine's cores could give the host alone:
    // the machine may be shared with other work while this runs.
    double laneCpu = 0;
    for (double seconds : state.flatOutLaneCpu) laneCpu += seconds;
    const double requests = std::max<double>(1, static_cast<double>(flat.size()));
    const double hostUs = 1e6 * (flatCpu - laneCpu) / requests;
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("flat out: %.2f cores busy; CPU per request %.0f us for the host, %.0f us for the lanes; "
                "%u cores would give the host %.0f requests/s\n",
                flatCpu / flatSeconds.count(), hostUs, 1e6 * laneCpu / requests, cores,
                hostUs > 0 ? 1e6 * cores / hostUs : 0.0);
    std::printf("paced (one request per lane every %u ms): %zu requests; round trip p50 %.3f ms (target <= 1), "
                "p99 %.3f ms (target <= 5)\n",
                state.pacedIntervalMs, paced.size(), Percentile(paced, 0.5), Percentile(paced, 0.99));
    // At this rate the host's fixed costs per wake-up and per log batch
    // weigh more than flat out, where everything comes in batches.
    double pacedLaneCpu = 0;
    for (double seconds : state.pacedLaneCpu) pacedLaneCpu += seconds;
    std::printf("paced: CPU per request %.0f us for the host\n",
                1e6 * (pacedCpu - pacedLaneCpu) / std::max<double>(1, static_cast<double>(paced.size())));
    std::printf("idle: %.2f %% of one core over %.1f s (target < 2)\n", idleShare, idleSeconds.count());
    std::printf("resident memory: %.1f MB with the lanes logged in, %.1f MB after the load, %.1f MB at most "
                "(target < 100)\n",
                loggedInMb, residentMb, peakMb);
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
