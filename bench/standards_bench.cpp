// Parsing standards documents and merging override sections, in bytes of document text.
#include <benchmark/benchmark.h>

#include "standards.h"
#include "synthetic.h"

namespace {

using rw::bench::baseDocument;
using rw::bench::overrideDocument;

// Arguments: document bytes, section bytes.
void documentSizes(benchmark::internal::Benchmark* b) {
  b->Args({64 << 10, 2048})->Args({1 << 20, 2048})->Args({16 << 20, 2048});
  b->Args({1 << 20, 100})->Args({16 << 20, 100});
  b->ArgNames({"bytes", "section"})->Unit(benchmark::kMillisecond);
}

void BM_Parse(benchmark::State& state) {
  const auto doc = baseDocument(1, static_cast<std::size_t>(state.range(0)),
                                static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    rw::ParseResult result = rw::parse(doc.text, "core/coding.md");
    benchmark::DoNotOptimize(result.Sections.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(doc.text.size()));
  state.counters["sections"] = static_cast<double>(doc.sections);
}
BENCHMARK(BM_Parse)->Apply(documentSizes);

// Lines under one heading, about 5 bytes each with the line feed: plain list items,
// opening fences that nothing closes, both fence characters in turn, long with an info
// string and short (some closed, some not), and HTML blocks unclosed and closed. Argument:
// the number of lines.
std::string fenceDocument(const char* const* cycle, std::size_t cycleLength, std::size_t lines) {
  std::string doc = "# Coding\n## Fences\n";
  for (std::size_t i = 0; i < lines; ++i) {
    doc += cycle[i % cycleLength];
    doc += '\n';
  }
  return doc + "## Last\nEnd.\n";
}

const char* const kNoFences[] = {"- xx"};
const char* const kUnclosedFences[] = {"```x"};
const char* const kFencesInTurn[] = {"````x", "~~~~x", "```", "~~~"};
// HTML blocks: openings that nothing closes, and comments and <pre> blocks in turn.
const char* const kUnclosedHtml[] = {"<!--", "<pre"};
const char* const kHtmlInTurn[] = {"<!--", "-->", "<pre>", "</pre>"};

template <std::size_t N>
void BM_ParseFences(benchmark::State& state, const char* const (&cycle)[N]) {
  const std::string doc = fenceDocument(cycle, N, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    rw::ParseResult result = rw::parse(doc, "core/coding.md");
    benchmark::DoNotOptimize(result.Sections.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(doc.size()));
}
void fenceLines(benchmark::internal::Benchmark* b) {
  b->Arg(100000)->Arg(1000000)->ArgName("lines")->Unit(benchmark::kMillisecond);
}
BENCHMARK_CAPTURE(BM_ParseFences, no_fences, kNoFences)->Apply(fenceLines);
BENCHMARK_CAPTURE(BM_ParseFences, unclosed_fences, kUnclosedFences)->Apply(fenceLines);
BENCHMARK_CAPTURE(BM_ParseFences, fences_in_turn, kFencesInTurn)->Apply(fenceLines);
BENCHMARK_CAPTURE(BM_ParseFences, unclosed_html, kUnclosedHtml)->Apply(fenceLines);
BENCHMARK_CAPTURE(BM_ParseFences, html_in_turn, kHtmlInTurn)->Apply(fenceLines);

void BM_Merge(benchmark::State& state) {
  const auto sectionBytes = static_cast<std::size_t>(state.range(1));
  const auto base = baseDocument(1, static_cast<std::size_t>(state.range(0)), sectionBytes);
  const auto override = overrideDocument(2, base.sections, sectionBytes);
  const rw::ParseResult baseParsed = rw::parse(base.text, "core/coding.md");
  const rw::ParseResult overrideParsed = rw::parse(override.text, "overrides/coding.md");
  std::size_t warnings = 0;
  for (auto _ : state) {
    // The copies of both lists are timed with the merge.
    rw::MergeResult result = rw::merge(std::vector<rw::Section>(baseParsed.Sections),
                                       std::vector<rw::Section>(overrideParsed.Sections));
    warnings = result.warnings.size();
    benchmark::DoNotOptimize(result.merged.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(base.text.size() + override.text.size()));
  state.counters["warnings"] = static_cast<double>(warnings);
}
BENCHMARK(BM_Merge)->Apply(documentSizes);

// The merge as the run calls it: the sections are handed over, not copied. The copy
// that each iteration needs is made outside the timed region.
void BM_MergeTakingBase(benchmark::State& state) {
  const auto sectionBytes = static_cast<std::size_t>(state.range(1));
  const auto base = baseDocument(1, static_cast<std::size_t>(state.range(0)), sectionBytes);
  const auto override = overrideDocument(2, base.sections, sectionBytes);
  const rw::ParseResult baseParsed = rw::parse(base.text, "core/coding.md");
  const rw::ParseResult overrideParsed = rw::parse(override.text, "overrides/coding.md");
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<rw::Section> sections = baseParsed.Sections;
    std::vector<rw::Section> overrideSections = overrideParsed.Sections;
    state.ResumeTiming();
    rw::MergeResult result = rw::merge(std::move(sections), std::move(overrideSections));
    benchmark::DoNotOptimize(result.merged.data());
    state.PauseTiming();
    result = rw::MergeResult();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(base.text.size() + override.text.size()));
}
BENCHMARK(BM_MergeTakingBase)->Apply(documentSizes);

}  // namespace
