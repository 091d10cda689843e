/*
 * Checks what writeOutputs leaves on disk when two output names lead to one file. Each case starts
 * from a fresh directory with two templates, joins the names through an equal path, a hard link or
 * a symbolic link, or keeps them apart, then calls writeOutputs once and compares whole files.
 * Joined names must both show the copilot text.
 */
#include "targets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "output_types.h"

namespace rw {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as written, so the comparison is exact on Windows too. A file that
// can't be opened reads as an empty string.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The Markdown outputs are written one after the other: two names of one file hold the
// last output.
TEST(WriteOutputs, OneFileUnderTwoNamesHoldsTheLastOutput) {
  enum class Alias { SamePath, HardLink, SymbolicLinkToMissingFile, None };
  struct Case {
    const char* name;
    Alias alias;
  };
  const Case cases[] = {
      {"same path", Alias::SamePath},
      {"hard link", Alias::HardLink},
#ifndef _WIN32
      {"symbolic link to a file not there yet", Alias::SymbolicLinkToMissingFile},
#endif
      {"separate files", Alias::None},
  };
  const fs::path dir =
      fs::temp_directory_path() /
      ("rulewright-targets-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A B.md left by the case before would make creating the next link fail.
    fs::remove_all(dir);
    fs::create_directories(dir / "templates");
    std::ofstream(dir / "templates" / "agents.md", std::ios::binary) << "# Agents\n";
    std::ofstream(dir / "templates" / "copilot.md", std::ios::binary) << "# Copilot\n";
    const TemplateMap templates = {{"agents", (dir / "templates" / "agents.md").string()},
                                   {"copilot", (dir / "templates" / "copilot.md").string()}};
    // The map sorts agents before copilot; the expectations rest on copilot being the later
    // output.
    std::map<std::string, OutputConfig> outputs = {{"agents", {true, "A.md", {}}},
                                                   {"copilot", {true, "B.md", {}}}};
    switch (c.alias) {
      case Alias::SamePath:
        outputs["copilot"].Path = "A.md";
        break;
      case Alias::HardLink:
        std::ofstream(dir / "A.md", std::ios::binary) << "an older and much longer text\n";
        fs::create_hard_link(dir / "A.md", dir / "B.md");
        break;
      case Alias::SymbolicLinkToMissingFile:
        // The relative target resolves from the link's own directory, so B.md leads to dir/A.md,
        // which is absent until an output is written.
        fs::create_symlink("A.md", dir / "B.md");
        break;
      case Alias::None:
        break;
    }
    const std::string content = "Text.";
    const std::vector<FileBlock> blocks = {{"Coding", {Section{"H", content, false, "s"}}}};
    const int written = writeOutputs(blocks, templates, {}, outputs, dir.string(), "", false);
    // Outputs are counted, not files: two even when both land in one.
    EXPECT_EQ(written, 2);
    const std::string body = "\n\n## Coding\n\n### H\n" + content + "\n";
    if (c.alias == Alias::None) {
      EXPECT_EQ(contents(dir / "A.md"), "# Agents\n" + body);
      EXPECT_EQ(contents(dir / "B.md"), "# Copilot\n" + body);
    } else {
      EXPECT_EQ(contents(dir / "A.md"), "# Copilot\n" + body);
      EXPECT_EQ(contents(dir / outputs["copilot"].Path), "# Copilot\n" + body);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace rw
