// The reversal ledger: the time to owe one more reversal (its entry sealed,
// appended and synced) with 10, 1,000 and 10,000 reversals already owed; it
// should not grow with the number owed. And, for the reference, one 1 KB
// append with fdatasync on the same disk, made here directly. And how long a
// settle takes to reach the disk when nothing else is going on.
//
// The ledger lives in a fresh folder under the temp directory, removed at the
// end. The reversals already owed are put there through a file system whose
// syncs do nothing (quickly), then the ledger is started afresh on the real
// one, as a host start would.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../tests/support/NoSyncFileSystem.h"
#include "../tests/support/PowerCutFileSystem.h"
#include "../tests/support/TempDir.h"
#include "lanes/records/ReversalLedger.h"
#include "platform/File.h"

namespace {


CRequest Sale(int64_t n) {
  CRequest r;
  r.TranCode = TranCode::kSale;
  r.TranCodeText = "Sale";
  r.EnvelopeMode = CRequest::kModeProcess;
  r.ClientName = "10.0.0.7:0412";
  r.MerchantID = "123456789012";
  r.InvoiceNo = "INV" + std::to_string(n);
  r.AcctNo = "4111111111111111";
  r.ExpDate = "1225";
  r.CardType = "VISA";
  r.Amounts.Authorize = "1234";
  r.Amounts.Purchase = "12.34";
  return r;
}

void OweOneMore(benchmark::State& state) {
  testsupport::TempDir work;
  const std::string keys = work.Path() + "/keys";
  {
    testsupport::CNoSyncFileSystem quick;
    CReversalLedger filling(work.Path(), keys, nullptr, quick);
    filling.Load();
    for (int64_t n = 0; n < state.range(0); ++n) filling.OweReversal(Sale(n), "4021");
  }
  CReversalLedger ledger(work.Path(), keys, nullptr);
  ledger.Load();
  int64_t n = state.range(0);
  for (auto _ : state) {
    if (ledger.OweReversal(Sale(n++), "4021") != CReversalLedger::OweResult::kOwed) {
      state.SkipWithError("the reversal was not owed");
      break;
    }
  }
  state.counters["owed_at_end"] = ledger.GetOwedCount();
}
BENCHMARK(OweOneMore)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Iterations(300);

// The reference: what one synced append of an entry's size costs on this disk.
void SyncedAppendReference(benchmark::State& state) {
  testsupport::TempDir work;
  const std::string path = work.Path() + "/reference.dat";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const std::string entry(1100, 'x');
  for (auto _ : state) {
    if (::write(fd, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size()) || ::fdatasync(fd) != 0) {
      state.SkipWithError("the reference append failed");
      break;
    }
  }
  ::close(fd);
}
BENCHMARK(SyncedAppendReference)->Unit(benchmark::kMicrosecond)->Iterations(300);

// The window a power cut may fall in: from a lane's receipt of its approval
// (its settle follows at once) until the settle is on the disk, at a quiet
// pace (one sale, then a pause), where no other sale's sync carries it and
// the writer's own thread takes one. Its median and 99th percentile in
// milliseconds; SyncedAppendReference is one synced append on the same disk.
void SettleReachesTheDisk(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  testsupport::TempDir work;
  const std::string ledgerPath = CReversalLedger::LedgerPath(work.Path());
  std::mutex mutex;
  std::condition_variable synced;
  std::map<size_t, Clock::time_point> started;
  // Each good sync of the file, or of its folder (a file written afresh is
  // on the disk once its folder is): its start and end.
  std::vector<std::pair<Clock::time_point, Clock::time_point>> syncs;
  const auto durable = [&](testsupport::FileCall call, const std::string& path) {
    return call == testsupport::FileCall::kSync && (path == ledgerPath || path == work.Path());
  };
  // The real disk, its calls timed (it watches no folder).
  testsupport::CPowerCutFileSystem files({});
  files.BeforeEachCall([&](testsupport::FileCall call, size_t number, const std::string& path) -> uint32_t {
    if (durable(call, path)) {
      std::lock_guard<std::mutex> lock(mutex);
      started[number] = Clock::now();
    }
    return 0;
  });
  files.AfterEachCall([&](testsupport::FileCall call, size_t number, const std::string& path, uint32_t code) {
    if (!durable(call, path) || code != 0) return;
    std::lock_guard<std::mutex> lock(mutex);
    syncs.emplace_back(started[number], Clock::now());
    synced.notify_all();
  });
  CReversalLedger ledger(work.Path(), work.Path() + "/keys", nullptr, files);
  ledger.Load();
  std::vector<double> windows;
  int64_t n = 0;
  for (auto _ : state) {
    CRequest sale = Sale(n++);
    sale.State = RequestState::kAnsweredOverIp;
    std::string failure;
    if (!ledger.Open(sale, failure)) {
      state.SkipWithError("the sale was not opened");
      break;
    }
    const Clock::time_point receipt = Clock::now();
    ledger.Settle(sale);
    // The first sync begun since carries it: the settle's write is the first
    // call after the receipt (or, when the file is due to be written afresh,
    // it is in the new file the folder's sync makes durable).
    std::unique_lock<std::mutex> lock(mutex);
    const auto onDisk = [&] { return !syncs.empty() && syncs.back().first >= receipt; };
    if (!synced.wait_for(lock, std::chrono::seconds(10), onDisk)) {
      state.SkipWithError("the settle never reached the disk");
      break;
    }
    windows.push_back(std::chrono::duration<double, std::milli>(syncs.back().second - receipt).count());
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the pace: nothing else comes
  }
  std::sort(windows.begin(), windows.end());
  if (!windows.empty()) {
    state.counters["window_p50_ms"] = windows[windows.size() / 2];
    state.counters["window_p99_ms"] = windows[std::min(windows.size() - 1, windows.size() * 99 / 100)];
  }
  state.counters["sync_soon_ms"] = CLedgerWriterSettings::kDefaultSyncSoonMs;
}
BENCHMARK(SettleReachesTheDisk)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
