// Standards documents: splitting a Markdown document into level-2 sections, and
// merging a project's override sections into the base sections under locks.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace rw {

// The text of one field of a section. Usually a view into the bytes of the document the
// section came from, which the caller keeps for as long as the section is used; only a
// text that differs from the document (lines that ended in a carriage return and a line
// feed, lines cut apart by a title line) has storage of its own, shared by every copy of
// the section. It reads like a std::string_view.
class SectionText : public std::string_view {
 public:
  using std::string_view::string_view;
  SectionText() = default;
  // Refers to `text`, which must outlive every copy.
  SectionText(std::string_view text) : std::string_view(text) {}
  // Takes `text` over as storage of its own.
  SectionText(std::string&& text);

  // True when the text has storage of its own instead of referring to a document.
  bool ownsText() const { return owned_ != nullptr; }

 private:
  std::shared_ptr<const std::string> owned_;
};

struct Section {
  SectionText Heading;
  SectionText Content;
  bool IsLocked = false;
  SectionText SourceFile;
};

struct ParseResult {
  std::string FileTitle;
  std::vector<Section> Sections;
};

struct FileBlock {
  std::string FileTitle;
  std::vector<Section> Sections;
};

// The sections refer to the bytes of `markdown`, which must outlive them: a temporary
// string is refused.
ParseResult parse(std::string_view markdown, std::string_view sourceFile);
template <class T>
requires std::is_same_v<T, std::string> ParseResult parse(T&& markdown, std::string_view sourceFile)
= delete;

struct MergeResult {
  std::vector<Section> merged;
  std::vector<std::string> warnings;
};

MergeResult merge(const std::vector<Section>& base, const std::vector<Section>& override);
// The same, taking the base sections over instead of copying them.
MergeResult merge(std::vector<Section>&& base, const std::vector<Section>& override);

// The warning for an override aimed at a locked base section.
std::string lockWarning(const Section& baseSection);

}  // namespace rw
