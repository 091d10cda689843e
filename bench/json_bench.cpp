// Reading and writing JSON texts shaped like editor settings files, and editing one with
// comments in place, in bytes of text.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "json.h"
#include "settings_text.h"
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

// The in-place edit of a settings file with comments (the key added last), the file laid
// out one member a line (lines:1) or all on one line (lines:0). Its throughput stays the
// same as the file grows: the edit, the finding of the file's indentation and line ends
// included, is linear.
void BM_CommentedSettingsEdit(benchmark::State& state) {
  std::string text =
      "// settings\n" + rw::bench::settingsJson(3, static_cast<std::size_t>(state.range(0)));
  if (state.range(1) == 0) std::replace(text.begin() + 12, text.end(), '\n', ' ');
  const std::vector<std::string> files = {".ai/base/core/git.md"};
  for (auto _ : state) {
    std::optional<std::string> edited = rw::commentedSettingsText(text, files);
    if (!edited) {
      state.SkipWithError("not edited");
      break;
    }
    benchmark::DoNotOptimize(edited->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CommentedSettingsEdit)
    ->ArgsProduct({{64 << 10, 1 << 20, 16 << 20}, {1, 0}})
    ->ArgNames({"bytes", "lines"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
