// Standards documents: splitting a Markdown document into level-2 sections, and
// merging a project's override sections into the base sections under locks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rw {

struct Section {
  std::string Heading;
  std::string Content;
  bool IsLocked = false;
  std::string SourceFile;
};

struct ParseResult {
  std::string FileTitle;
  std::vector<Section> Sections;
};

struct FileBlock {
  std::string FileTitle;
  std::vector<Section> Sections;
};

ParseResult parse(std::string_view markdown, std::string_view sourceFile);

struct MergeResult {
  std::vector<Section> merged;
  std::vector<std::string> warnings;
};

// The base sections with the override sections laid over them, a locked base section kept
// with a warning. Both lists are taken over, never copied.
MergeResult merge(std::vector<Section>&& base, std::vector<Section>&& override);

// The warning for an override aimed at a locked base section.
std::string lockWarning(const Section& baseSection);

}  // namespace rw
