// Two documents (a base and an override) and a header template, split from the input
// by FuzzedDataProvider: merge them and lay out an output. The merge must follow its
// rules section by section (its length is the number of base sections plus the number
// of override sections whose heading no base section has); the text gathered from the
// pieces that the outputs are written from must equal this target's own layout, built
// step by step from the blocks, for every header that one layout of the body serves.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assembly.h"
#include "fuzz_check.h"
#include "standards.h"

namespace {

bool same(const rw::Section& a, const rw::Section& b) {
  return a.Heading == b.Heading && a.Content == b.Content && a.IsLocked == b.IsLocked &&
         a.SourceFile == b.SourceFile;
}

void checkMerge(const std::vector<rw::Section>& base, const std::vector<rw::Section>& override,
                const rw::MergeResult& result) {
  std::set<std::string> baseHeadings;
  for (const rw::Section& s : base)
    baseHeadings.emplace(s.Heading);
  std::map<std::string, const rw::Section*> lastOverride;
  for (const rw::Section& s : override)
    lastOverride[std::string(s.Heading)] = &s;

  std::size_t added = 0;
  for (const rw::Section& s : override)
    added += baseHeadings.count(std::string(s.Heading)) == 0 ? 1 : 0;
  RW_FUZZ_CHECK(result.merged.size() == base.size() + added);

  std::size_t warning = 0;
  for (std::size_t i = 0; i < base.size(); ++i) {
    auto found = lastOverride.find(std::string(base[i].Heading));
    if (found == lastOverride.end()) {
      RW_FUZZ_CHECK(same(result.merged[i], base[i]));
    } else if (base[i].IsLocked) {
      RW_FUZZ_CHECK(same(result.merged[i], base[i]));
      RW_FUZZ_CHECK(warning < result.warnings.size());
      RW_FUZZ_CHECK(result.warnings[warning] == rw::lockWarning(base[i]));
      ++warning;
    } else {
      RW_FUZZ_CHECK(same(result.merged[i], *found->second));
    }
  }
  RW_FUZZ_CHECK(warning == result.warnings.size());
  std::size_t next = base.size();
  for (const rw::Section& s : override) {
    if (baseHeadings.count(std::string(s.Heading)) != 0) continue;
    RW_FUZZ_CHECK(same(result.merged[next], s));
    ++next;
  }
}

// The layout of an output, built the long way.
std::string layout(const std::string& header, const std::vector<rw::FileBlock>& blocks) {
  std::string out = header + "\n";
  for (const rw::FileBlock& block : blocks) {
    if (!block.FileTitle.empty()) out += "\n## " + block.FileTitle + "\n\n";
    for (const rw::Section& s : block.Sections) {
      out += "### ";
      out += s.Heading;
      out += "\n";
      if (!s.Content.empty()) {
        out += s.Content;
        out += "\n";
      }
      out += "\n";
    }
  }
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string templateText = provider.ConsumeRandomLengthString();
  const std::string baseText = provider.ConsumeRandomLengthString();
  const std::string overrideText = provider.ConsumeRemainingBytesAsString();

  const rw::ParseResult base = rw::parse(baseText, "core/coding.md");
  const rw::ParseResult override = rw::parse(overrideText, "overrides/coding.md");
  // The merge takes the sections over: it is given copies, and checked against the originals.
  const rw::MergeResult result = rw::merge(std::vector<rw::Section>(base.Sections),
                                           std::vector<rw::Section>(override.Sections));
  checkMerge(base.Sections, override.Sections, result);

  // The merged topic, then the override document's sections as a block without a title;
  // and lists of blocks without sections, where the end of the header is the end.
  const std::vector<std::vector<rw::FileBlock>> lists{
      {{base.FileTitle, result.merged}, {"", override.Sections}},
      {},
      {{"", {}}},
      {{base.FileTitle, {}}, {override.FileTitle, {}}},
  };
  const rw::Vars vars = rw::buildVars("Demo {{timestamp}}", "", "v1.2.3", "2024-01-02T03:04:05Z");
  for (const std::vector<rw::FileBlock>& blocks : lists) {
    // The texts gathered from the pieces, as emit hands them to the write: one layout of the
    // body serves every header in turn, as it serves every Markdown output of a run.
    rw::MarkdownPieces body(blocks);
    const std::string otherTemplate = "Other\r\n\n" + templateText;
    for (const std::string* t : {&templateText, &otherTemplate, &templateText}) {
      const std::string filled = rw::replaceVars(*t, vars);
      std::string gathered;
      for (std::string_view piece : body.with(filled))
        gathered.append(piece);
      RW_FUZZ_CHECK(gathered == layout(filled, blocks));
      RW_FUZZ_CHECK(gathered.back() == '\n');
      RW_FUZZ_CHECK(gathered.size() == 1 || gathered[gathered.size() - 2] != '\n');
    }
  }
  return 0;
}
