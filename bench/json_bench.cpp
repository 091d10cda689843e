// Reading and writing JSON texts shaped like editor settings files, in bytes of text.
#include <benchmark/benchmark.h>

#include "json.h"
#include "synthetic.h"

namespace {

void jsonSizes(benchmark::internal::Benchmark* b) {
  b->Arg(4 << 10)->Arg(1 << 20)->Arg(16 << 20)->ArgName("bytes");
}

void BM_JsonRead(benchmark::State& state) {
  const std::string text = rw::bench::settingsJson(3, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string error;
    std::optional<rw::json::Value> value = rw::json::read(text, rw::json::Dialect::Strict, error);
    if (!value) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(value->members.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_JsonRead)->Apply(jsonSizes);

void BM_JsonWrite(benchmark::State& state) {
  const std::string text = rw::bench::settingsJson(3, static_cast<std::size_t>(state.range(0)));
  std::string error;
  std::optional<rw::json::Value> value = rw::json::read(text, rw::json::Dialect::Strict, error);
  if (!value) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::size_t size = 0;
  for (auto _ : state) {
    std::string written = rw::json::write(*value);
    size = written.size();
    benchmark::DoNotOptimize(written.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}
BENCHMARK(BM_JsonWrite)->Apply(jsonSizes);

}  // namespace
