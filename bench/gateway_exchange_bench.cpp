// One request to the processor gateway as a request worker makes it: TCP
// connect, TLS handshake, the BinaryMsgReq exchange and close_notify, against
// the gateway simulator on 127.0.0.1 answering at once. With a kept session
// per endpoint (the normal case: every request after the first resumes) and
// with a full handshake each time (a fresh credential per request), from 1
// and from 8 threads. The simulator runs in the same process, so the figures
// are those of both sides together.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "../tests/support/TempDir.h"
#include "core/LogWriter.h"
#include "gatewaysim/GatewaySimulator.h"
#include "parameters/ParameterStore.h"
#include "processor/GatewayTlsConnection.h"
#include "transaction/Request.h"

namespace {

struct CBenchSetup {
  CBenchSetup() : work(true), simulator(authority) {
    std::filesystem::create_directory("VEMORAL_LOGS");
    CParamSettings settings;
    settings.BuildDefaults();
    ready = TheParameterStore.StoreParameters(settings) && simulator.Start();
    trust.trustedCaPem = authority.CertificatePem();
    provider = std::make_unique<CSspiProvider>(trust);
    ready = ready && provider->Load();
    const CHostEndpoint endpoint{"localhost", std::to_string(simulator.Port())};
    selector = std::make_unique<CHostSelector>(endpoint, endpoint);
    const std::string fs = "\x1C";
    request.SequenceId = 42;
    request.Reply.ProcessorRequest = "*02000042000042" + fs + "123456M1" + fs + "D1C003000" + fs + "212100202000" + fs +
                                     "4111111111111111=2512101" + fs + "1000" + fs + fs + "aY" + fs + fs + "aR" + fs +
                                     fs + fs + fs + fs;
  }

  testsupport::TempDir work;
  testca::CTestCertificateAuthority authority;
  gatewaysim::CGatewaySimulator simulator;
  platform::CTlsClientOptions trust;
  std::unique_ptr<CSspiProvider> provider;
  std::unique_ptr<CHostSelector> selector;
  platform::CEvent hostStop{true, false};
  CRequest request;
  bool ready = false;
};

CBenchSetup& Setup() {
  static CBenchSetup setup;
  return setup;
}

bool OneExchange(CBenchSetup& setup, const CSspiProvider& provider) {
  CGatewayTlsConnection connection(provider, *setup.selector, TheParameterStore, setup.hostStop, GetLogWriter());
  if (!connection.ConnectWithFailover(false)) return false;
  connection.BuildRequest(setup.request);
  return connection.Exchange();
}

void BM_ExchangeResumed(benchmark::State& state) {
  CBenchSetup& setup = Setup();
  if (!setup.ready) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    if (!OneExchange(setup, *setup.provider)) {
      state.SkipWithError("exchange failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExchangeResumed)->Threads(1)->Threads(8)->UseRealTime();

void BM_ExchangeFullHandshake(benchmark::State& state) {
  CBenchSetup& setup = Setup();
  if (!setup.ready) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    CSspiProvider fresh(setup.trust);
    if (!fresh.Load() || !OneExchange(setup, fresh)) {
      state.SkipWithError("exchange failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExchangeFullHandshake)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
