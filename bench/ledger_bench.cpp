// The reversal ledger: the time to owe one more reversal (its entry sealed,
// appended and synced) with 10, 1,000 and 10,000 reversals already owed; it
// should not grow with the number owed. And, for the reference, one 1 KB
// append with fdatasync on the same disk, made here directly.
//
// The ledger lives in a fresh folder under the temp directory, removed at the
// end. The reversals already owed are put there through a file system whose
// syncs do nothing (quickly), then the ledger is started afresh on the real
// one, as a host start would.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "../tests/support/NoSyncFileSystem.h"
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

}  // namespace

BENCHMARK_MAIN();
