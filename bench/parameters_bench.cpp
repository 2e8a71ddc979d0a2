// How long a reader holds the parameter store: one GetParameters copy, alone
// and with readers on other threads; and one parse of a downloaded block.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "parameters/ParamDownloadParser.h"
#include "parameters/ParameterStore.h"

namespace {

// Keeps everything in memory so the benchmark measures the store, not a disk.
class MemoryMedium : public CParamMedium {
 public:
  ReadOutcome Read(std::string& text, CParamMediumError&) override {
    text = text_;
    return text_.empty() ? ReadOutcome::kMissing : ReadOutcome::kRead;
  }
  bool Write(const std::string& text, CParamMediumError&) override {
    text_ = text;
    return true;
  }

 private:
  std::string text_;
};

CParameterStore& LoadedStore() {
  static CParameterStore* store = [] {
    auto* s = new CParameterStore(std::make_unique<MemoryMedium>());
    s->LoadParameters();
    return s;
  }();
  return *store;
}

void BM_GetParametersValueOf(benchmark::State& state) {
  CParameterStore& store = LoadedStore();
  for (auto _ : state) {
    std::string value = store.GetParameters().GetParamSet().ValueOf(4);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_GetParametersValueOf)->Threads(1)->Threads(4)->UseRealTime();

std::string ValidBlock() {
  const CParamSet set = LoadedStore().GetParameters().GetParamSet();
  std::string block;
  for (int n = 0; n <= 24; ++n) {
    const CParamEntry& e = *set.Find(n);
    const CParamType& t = e.GetType();
    if (!block.empty()) block += '\x1C';
    block += std::to_string(n) + "=P|" + t.GetTypeCode() + "|" + std::to_string(t.GetMinLength()) +
             "|" + std::to_string(t.GetMaxLength()) + "|" + e.GetValue();
  }
  return block;
}

void BM_ParseDownloadedBlock(benchmark::State& state) {
  const std::string block = ValidBlock();
  const CParamSet definitions = LoadedStore().GetParameters().GetParamSet();
  for (auto _ : state) {
    CParamDownloadParser parser;
    CParamSet output;
    bool ok = parser.Parse(block, output, definitions);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_ParseDownloadedBlock);

}  // namespace

BENCHMARK_MAIN();
