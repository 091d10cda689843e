// Assembling the Markdown outputs and filling header templates, in bytes of output.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "assembly.h"
#include "standards.h"
#include "synthetic.h"

namespace {

constexpr const char* kTopics[] = {"coding", "architecture", "security", "testing", "git"};

// Five merged topics of about `bytes` bytes in all, as the run hands them to the output stage.
std::vector<rw::FileBlock> mergedBlocks(std::size_t bytes, std::size_t sectionBytes) {
  std::vector<rw::FileBlock> blocks;
  std::uint64_t seed = 1;
  for (const char* topic : kTopics) {
    const auto base = rw::bench::baseDocument(seed++, bytes / 5, sectionBytes);
    const auto override = rw::bench::overrideDocument(seed++, base.sections, sectionBytes);
    rw::ParseResult baseParsed = rw::parse(base.text, std::string("core/") + topic + ".md");
    rw::ParseResult overrideParsed =
        rw::parse(override.text, std::string("overrides/") + topic + ".md");
    rw::MergeResult merged =
        rw::merge(std::move(baseParsed.Sections), std::move(overrideParsed.Sections));
    blocks.push_back(rw::FileBlock{baseParsed.FileTitle, std::move(merged.merged)});
  }
  return blocks;
}

const char kTemplate[] =
    "# {{projectName}}\n\n{{projectDescription}}\n\n"
    "Generated from the team standards {{baseVersion}} at {{timestamp}}. Do not edit; "
    "{{owner}} keeps the {{ sources }}.\n";

rw::Vars benchVars() {
  return rw::buildVars("Ledgerline", "Double-entry bookkeeping service for small businesses.",
                       "v2.3.1-4-gdeadbee", "2024-05-01T12:00:00Z");
}

void BM_Assemble(benchmark::State& state) {
  const auto blocks = mergedBlocks(static_cast<std::size_t>(state.range(0)),
                                   static_cast<std::size_t>(state.range(1)));
  const rw::Vars vars = benchVars();
  std::size_t size = 0;
  for (auto _ : state) {
    // The whole text of an output: the body laid out, the template filled, the pieces joined.
    rw::MarkdownPieces body(blocks);
    const std::string header = rw::replaceVars(kTemplate, vars);
    std::string text;
    for (std::string_view piece : body.with(header))
      text.append(piece);
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}
BENCHMARK(BM_Assemble)
    ->Args({64 << 10, 2048})
    ->Args({1 << 20, 2048})
    ->Args({16 << 20, 2048})
    ->Args({16 << 20, 100})
    ->ArgNames({"bytes", "section"})
    ->Unit(benchmark::kMillisecond);

// emit: the template read from disk and filled in on every call, in front of a body laid out
// once per iteration, as a run lays it out once for both Markdown outputs. The pieces are not
// gathered and nothing is written: this is not the whole output stage.
void BM_Emit(benchmark::State& state) {
  const auto blocks = mergedBlocks(static_cast<std::size_t>(state.range(0)), 2048);
  const rw::Vars vars = benchVars();
  const std::filesystem::path templatePath =
      std::filesystem::temp_directory_path() / "rulewright-bench-agents-header.md";
  std::ofstream(templatePath, std::ios::binary) << kTemplate;
  std::size_t size = 0;
  for (auto _ : state) {
    rw::MarkdownPieces body(blocks);
    std::string header;
    std::string error;
    const auto pieces = rw::emit(body, templatePath.string(), vars, header, error);
    if (!pieces) {
      state.SkipWithError(error.c_str());
      break;
    }
    size = 0;
    for (std::string_view piece : *pieces)
      size += piece.size();
    benchmark::DoNotOptimize(pieces->data());
  }
  std::filesystem::remove(templatePath);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}
BENCHMARK(BM_Emit)->Arg(64 << 10)->Arg(16 << 20)->ArgName("bytes")->Unit(benchmark::kMillisecond);

// A header template of `range(0)` bytes, dense with placeholders known and unknown.
void BM_ReplaceVars(benchmark::State& state) {
  std::string tmpl;
  while (tmpl.size() < static_cast<std::size_t>(state.range(0)))
    tmpl += kTemplate;
  const rw::Vars vars = benchVars();
  for (auto _ : state) {
    std::string text = rw::replaceVars(tmpl, vars);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(tmpl.size()));
}
BENCHMARK(BM_ReplaceVars)->Arg(4 << 10)->Arg(1 << 20)->ArgName("bytes");

}  // namespace
