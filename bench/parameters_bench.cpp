// What a reader pays for the parameters: one snapshot of the set in force
// (GetParameters().GetParamSet(), the call every request makes), alone and
// with readers on other threads, with and without reading one value; and one
// parse of a downloaded block.
//
// Figures (Release, 8 shared cores, median real time per call, snapshot /
// snapshot with ValueOf): when a snapshot was a deep copy of the 25 entries,
// 2,650 / 2,250 ns from 1 thread and 2,900 / 2,400 ns from 8; with the
// entries shared and copied on write, 45 / 13 ns and 83 / 96 ns.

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
  bool KeepAside(const std::string&, std::string&, CParamMediumError&) override { return true; }

 private:
  std::string text_;
};

CParameterStore& LoadedStore() {
  static CParameterStore* store = [] {
    auto* s = new CParameterStore(std::make_unique<MemoryMedium>());
    s->LoadParameters(nullptr);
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
BENCHMARK(BM_GetParametersValueOf)->Threads(1)->Threads(8)->UseRealTime();

void BM_ParameterSnapshot(benchmark::State& state) {
  CParameterStore& store = LoadedStore();
  for (auto _ : state) {
    CParamSet snapshot = store.GetParameters().GetParamSet();
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_ParameterSnapshot)->Threads(1)->Threads(8)->UseRealTime();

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
