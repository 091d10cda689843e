// Standards documents: splitting a Markdown document into level-2 sections, and
// merging a project's override sections into the base sections under locks.
#pragma once

#include <cstddef>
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

// A document's title and sections, and what of it no section carries, counted in the same
// pass for the report's notes.
struct ParseResult {
  std::string FileTitle;
  std::vector<Section> Sections;
  // The lines before the first section heading that are neither blank nor title lines, the
  // lines of a closed code fence there among them, and the first of them, trimmed.
  std::size_t LinesLeftOut = 0;
  std::string FirstLineLeftOut;
  // Every title line outside closed code fences; the last of them gives FileTitle.
  std::size_t TitleLines = 0;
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
