// Lane message decryption: DecryptWithPeerKey of a typical 600-byte request
// (an RSA unwrap of the lane's key blob, then RC4), from 1 and from 8 threads.
// The calls share no lock while they work, so 8 threads should go about as
// many times faster as there are free cores. Target: at least 10,000 messages
// a second from one thread.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "lanesim/LaneCrypto.h"
#include "../tests/support/TempDir.h"
#include "core/CryptoService.h"
#include "core/LogWriter.h"

namespace {

struct CBenchSetup {
  CBenchSetup() : work(true) {
    std::filesystem::create_directory("VEMORAL_LOGS");
    TheCryptoService.SetKeyFolder(work.Path() + "/keys");
    ready = TheCryptoService.Start(GetLogWriter()) && lane.LoadPublicKeyText(TheCryptoService.PublicKeyText());
    std::string request = "TStream=Transaction\x1CTranType=Credit\x1CTranCode=Sale\x1C";
    while (request.size() < 600) request += "Field=Value0123456789\x1C";
    request.resize(600);
    plain = request;
    hex = lane.EncryptToHex(request);
  }
  ~CBenchSetup() { TheCryptoService.Stop(); }

  testsupport::TempDir work;
  lanesim::CLaneCrypto lane;
  std::string plain;
  std::string hex;
  bool ready = false;
};

CBenchSetup& Setup() {
  static CBenchSetup setup;
  return setup;
}

void BM_DecryptWithPeerKey(benchmark::State& state) {
  CBenchSetup& setup = Setup();
  if (!setup.ready) {
    state.SkipWithError("the crypto service did not start");
    return;
  }
  const auto& blob = setup.lane.KeyBlob();
  std::string out;
  for (auto _ : state) {
    if (!TheCryptoService.DecryptWithPeerKey(blob.data(), static_cast<uint32_t>(blob.size()), setup.hex, out)) {
      state.SkipWithError("decryption failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  if (out != setup.plain && state.thread_index() == 0 && state.iterations() > 0) {
    state.SkipWithError("wrong plain text");
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DecryptWithPeerKey)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
