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

MergeResult merge(const std::vector<Section>& base, const std::vector<Section>& override);
// The same, taking the sections over instead of copying them.
MergeResult merge(std::vector<Section>&& base, std::vector<Section>&& override);

// The warning for an override aimed at a locked base section.
std::string lockWarning(const Section& baseSection);

}  // namespace rw
