// A whole credit Sale as the host runs it, from 1 and from 8 threads: the
// lane's encrypted message -> SetRequest (unwrap the lane's key, decrypt,
// parse) -> a copy for the processor link -> BuildHostRequest -> the
// processor's approval -> ParseHostResponse (reply fields, the response
// document, its log line, the encrypted lane frame).
//
// Targets: 8 threads at least 5 times as fast as 1 thread (the line
// "8 threads / 1 thread" after the table) and at least 5 times 4,300 Sales a
// second, the 8-thread rate before the crypto service stopped serialising
// its callers.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "lanesim/LaneCrypto.h"
#include "../tests/support/TempDir.h"
#include "core/CryptoService.h"
#include "core/LogWriter.h"
#include "parameters/ParamSettings.h"
#include "parameters/ParameterStore.h"
#include "transaction/Request.h"

namespace {

const std::string FS = "\x1C";

std::string WithFS(std::string text) {
  for (char& c : text) {
    if (c == '|') c = FS[0];
  }
  return text;
}

// The merchant of the round-trip tests, its keyed Sale of 12.34 and the
// processor's approval of it.
const std::string kSale = WithFS(
    "TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|TranCode=Sale|InvoiceNo=inv001|RefNo=17|"
    "OperatorID=OP7|Memo=Table 4|Purchase=12.34|AcctNo=4111111111111111|ExpDate=1225|CVVData=123");
const std::string kApproval = WithFS(
    "HDR|APPROVED  ||240315000123||240315143022000|Y|A1B2C3|1234||aY12345 6789||M||") + "\x03";

struct CSaleSetup {
  CSaleSetup() : work(true) {
    std::filesystem::create_directory("VEMORAL_LOGS");
    CParamSettings settings;
    settings.BuildDefaults();
    CParamSet set = settings.GetParamSet();
    bool ok = set.Entry(1).SetValue("123456") && set.Entry(2).SetValue("123456789012") &&
              set.Entry(3).SetValue("N") && set.Entry(4).SetValue("0") && set.Entry(17).SetValue("0") &&
              set.Entry(20).SetValue("N");
    settings.SetParamSet(set);
    ok = ok && TheParameterStore.StoreParameters(settings);
    TheCryptoService.SetKeyFolder(work.Path() + "/keys");
    ready = ok && TheCryptoService.Start(GetLogWriter()) && lane.LoadPublicKeyText(TheCryptoService.PublicKeyText());
    message = "T1" + FS + "200\x02\x11" + lane.KeyBlobHex() + "\x12" + lane.EncryptToHex(kSale);
  }
  ~CSaleSetup() {
    TheCryptoService.Stop();
    GetLogWriter()->Flush(10000);
  }

  testsupport::TempDir work;
  lanesim::CLaneCrypto lane;
  std::string message;
  bool ready = false;
};

CSaleSetup& Setup() {
  static CSaleSetup setup;
  return setup;
}

std::atomic<int> nextSequenceId{1};

// One Sale; false when any step did not give what the lane expects.
bool RunSale(const CSaleSetup& setup) {
  CRequest received;
  received.SetRequest(setup.message);
  if (received.EnvelopeMode != CRequest::kModeProcess) return false;
  received.ClientName = "LANE-1";
  received.State = RequestState::kQueued;
  received.SequenceId = nextSequenceId.fetch_add(1) % 999999 + 1;

  CRequest sent = received;  // the processor link's copy
  if (!sent.BuildHostRequest(nullptr)) return false;
  sent.Reply.ProcessorReply = kApproval;
  sent.State = RequestState::kAnsweredOverIp;
  sent.ParseHostResponse(nullptr);
  const std::string frame = sent.GetResponse();
  return sent.Reply.Approved && frame.compare(0, 5, FS + "200\x02") == 0;
}

void BM_CreditSale(benchmark::State& state) {
  CSaleSetup& setup = Setup();
  if (!setup.ready) {
    state.SkipWithError("the crypto service or the parameters did not start");
    return;
  }
  if (state.thread_index() == 0) {
    std::string document;
    CRequest check;
    check.SetRequest(setup.message);
    check.BuildHostRequest(nullptr);
    check.Reply.ProcessorReply = kApproval;
    check.ParseHostResponse(nullptr);
    const std::string frame = check.GetResponse();
    if (frame.size() < 6 || !setup.lane.DecryptHex(frame.substr(5, frame.size() - 6), document) ||
        document.find("<CmdStatus>Approved</CmdStatus>") == std::string::npos) {
      state.SkipWithError("the lane cannot read the approval");
    }
  }
  for (auto _ : state) {
    if (!RunSale(setup)) {
      state.SkipWithError("a Sale failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CreditSale)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

// The table as usual, then the 8-thread rate over the 1-thread rate.
class CRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto rate = run.counters.find("items_per_second");
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && rate != run.counters.end()) {
        rates_[run.threads] = rate->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (rates_.count(1) != 0 && rates_.count(8) != 0 && rates_[1] > 0) {
      std::printf("Sales a second: 1 thread %.0f, 8 threads %.0f; 8 threads / 1 thread = %.2f\n", rates_[1],
                  rates_[8], rates_[8] / rates_[1]);
    }
  }

 private:
  std::map<int, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
