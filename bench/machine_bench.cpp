// The machine's cost of memory: writing bytes into memory the process has never touched
// (every page is a first-touch page fault) against writing into memory it already holds.
// The tool keeps its documents and outputs in memory, so this rate bounds it on large
// inputs; the numbers explain the end-to-end results rather than measure the tool.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <cstring>
#include <memory>

namespace {

void memorySizes(benchmark::internal::Benchmark* b) {
  b->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20)->ArgName("bytes")->Unit(benchmark::kMillisecond);
}

void BM_FreshMemory(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    // A mapping of its own, given back at the end, so every iteration touches new pages
    // (the allocator would recycle a freed block).
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    std::memset(block, 'x', size);
    benchmark::DoNotOptimize(block);
    benchmark::ClobberMemory();
    munmap(block, size);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FreshMemory)->Apply(memorySizes);

void BM_WarmMemory(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::unique_ptr<char[]> block(new char[size]);
  std::memset(block.get(), 'y', size);
  for (auto _ : state) {
    std::memset(block.get(), 'x', size);
    benchmark::DoNotOptimize(block.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WarmMemory)->Apply(memorySizes);

}  // namespace
