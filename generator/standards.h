// Standards documents: splitting a Markdown document into level-2 sections, and
// merging a project's override sections into the base sections under locks.
#pragma once

#include <array>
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

// The blocks of a Markdown text that are content whole, so that no line inside one is a
// title, a section heading or a lock marker: a fenced code block, an HTML comment from its
// "<!--" line to the line holding "-->", and a <pre>, <script>, <style> or <textarea>
// block from its opening line to the line holding a closing tag of the four. Each opens on
// a line indented by at most three spaces. One that nothing closes is no block: its opening
// line is an ordinary line, and the lines after it are read as without it. The lines are
// asked in order; what closes a block of each kind is looked for once, when the first of
// that kind opens, so a text is read a few times at most whatever it holds.
class Blocks {
 public:
  explicit Blocks(std::string_view text) : text_(text) {}

  // Whether the line of the text at offset `start`, `line` without its line end, belongs to
  // a closed block, its opening and closing lines included.
  bool contains(std::string_view line, std::size_t start);

 private:
  enum class Kind { None, Fence, Comment, Tag };
  void findClosingFences(std::size_t from);
  std::string_view text_;
  Kind open_ = Kind::None;
  char fenceMark_ = 0;
  std::size_t fenceLength_ = 0;
  // What closes each kind is looked for once, from the first line that opens one of it on.
  bool fencesFound_ = false;
  bool commentEndFound_ = false;
  bool tagEndFound_ = false;
  // The closing fences of each character that no later one at least as long follows, with
  // their offsets, in order (their lengths fall); the next one to look at of each.
  std::array<std::vector<std::pair<std::size_t, std::size_t>>, 2> fences_;
  std::array<std::size_t, 2> nextFence_{};
  // The offset just past the last "-->" and the last closing tag of the four, or 0.
  std::size_t lastCommentEnd_ = 0;
  std::size_t lastTagEnd_ = 0;
};

// A document's title and sections, and what of it no section carries, counted in the same
// pass for the report's notes.
struct ParseResult {
  std::string FileTitle;
  std::vector<Section> Sections;
  // The lines of YAML front matter (a first line "---", up to a line "---" or "..."), both
  // fence lines included; never read for a title or a section.
  std::size_t FrontMatterLines = 0;
  // The lines before the first section heading that are neither blank nor title lines, the
  // lines of a closed block there among them, front matter aside; and the start of the first
  // of them, trimmed: its first text::kQuotedCodePoints code points and one more when it has
  // more, so that a note can show that it is cut without holding the whole line.
  std::size_t LinesLeftOut = 0;
  std::string FirstLineLeftOut;
  // Every title line outside closed blocks; the last of them gives FileTitle.
  std::size_t TitleLines = 0;
};

// A heading that more than one section of a list has, and how many have it.
struct RepeatedHeading {
  std::string_view Heading;
  std::size_t Count;
};

// The headings held by more than one of `sections`, in the order they first appear.
std::vector<RepeatedHeading> repeatedHeadings(const std::vector<Section>& sections);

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
