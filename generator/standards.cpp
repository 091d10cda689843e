#include "standards.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "report.h"
#include "text.h"

namespace rw {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// "# " followed by at least one more byte.
bool isTitleLine(std::string_view line) {
  return line.size() > 2 && line[0] == '#' && line[1] == ' ';
}

// "## " followed by at least one more byte.
bool isHeadingLine(std::string_view line) {
  return line.size() > 3 && line[0] == '#' && line[1] == '#' && line[2] == ' ';
}

// Space, tab, form feed and carriage return: the white space allowed inside the marker.
bool isMarkerSpace(char c) {
  return c == ' ' || c == '\t' || c == '\f' || c == '\r';
}

// "<!--", optional marker space, "LOCKED", optional marker space, "-->", tested on the
// line trimmed of white space.
bool isLockMarker(std::string_view line) {
  std::string_view s = text::trim(line);
  if (!startsWith(s, "<!--")) return false;
  s.remove_prefix(4);
  while (!s.empty() && isMarkerSpace(s.front()))
    s.remove_prefix(1);
  if (!startsWith(s, "LOCKED")) return false;
  s.remove_prefix(6);
  while (!s.empty() && isMarkerSpace(s.front()))
    s.remove_prefix(1);
  return s == "-->";
}

// A fence line: its character (a backtick or a tilde) and the length of its run of them.
// A length of 0 stands for a line that is no fence.
struct Fence {
  char mark = 0;
  std::size_t length = 0;
};

// Up to three spaces, then a run of at least three backticks or tildes: the fence, and in
// `rest` what follows the run.
Fence fenceRun(std::string_view line, std::string_view& rest) {
  if (line.empty() || (line[0] != ' ' && line[0] != '`' && line[0] != '~')) return Fence();
  std::size_t begin = 0;
  while (begin < 3 && begin < line.size() && line[begin] == ' ')
    ++begin;
  if (begin == line.size() || (line[begin] != '`' && line[begin] != '~')) return Fence();
  const char mark = line[begin];
  const std::size_t end = std::min(line.find_first_not_of(mark, begin), line.size());
  if (end - begin < 3) return Fence();
  rest = line.substr(end);
  return Fence{mark, end - begin};
}

// An opening fence: after backticks, its info string holds no backtick.
Fence openingFence(std::string_view line) {
  std::string_view info;
  const Fence fence = fenceRun(line, info);
  if (fence.mark == '`' && info.find('`') != std::string_view::npos) return Fence();
  return fence;
}

// A closing fence: nothing but spaces and tabs after the run.
Fence closingFence(std::string_view line) {
  std::string_view rest;
  const Fence fence = fenceRun(line, rest);
  if (rest.find_first_not_of(" \t") != std::string_view::npos) return Fence();
  return fence;
}

// The offset of the next three `mark` in a row from `from` on. (Looking for the one
// character first is many times faster than looking for the three.)
std::size_t findRun(std::string_view s, char mark, std::size_t from) {
  for (std::size_t at = s.find(mark, from); at != std::string_view::npos;
       at = s.find(mark, at + 1)) {
    if (at + 2 < s.size() && s[at + 1] == mark && s[at + 2] == mark) return at;
  }
  return std::string_view::npos;
}

// A carriage return directly before a line feed belongs to the line end.
std::string_view lineAt(std::string_view text, std::size_t start, std::size_t newline) {
  std::string_view line = text.substr(
      start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
  if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return line;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `s` starts with the lower-case `word`, in any case.
bool startsWithNoCase(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(s[i]) != word[i]) return false;
  }
  return true;
}

constexpr std::array<std::string_view, 4> kBlockTags = {"pre", "script", "style", "textarea"};

// The offset just past the last closing tag of the four ("</pre>" in any case, ...) in `s`
// from `from` on, or 0 when there is none.
std::size_t lastClosingTagEnd(std::string_view s, std::size_t from) {
  std::size_t end = 0;
  for (std::size_t at = s.find("</", from); at != std::string_view::npos;
       at = s.find("</", at + 2)) {
    const std::string_view rest = s.substr(at + 2);
    for (std::string_view tag : kBlockTags) {
      if (startsWithNoCase(rest, tag) && rest.size() > tag.size() && rest[tag.size()] == '>') {
        end = at + 2 + tag.size() + 1;
        break;
      }
    }
  }
  return end;
}

// What an HTML block opening on `line` is: an HTML comment, one of the four blocks, or
// none.
enum class HtmlOpening { None, Comment, Tag };

HtmlOpening htmlOpening(std::string_view line) {
  std::size_t indent = 0;
  while (indent < 3 && indent < line.size() && line[indent] == ' ')
    ++indent;
  const std::string_view s = line.substr(indent);
  if (s.empty() || s[0] != '<') return HtmlOpening::None;
  if (startsWith(s, "<!--")) return HtmlOpening::Comment;
  for (std::string_view tag : kBlockTags) {
    if (!startsWithNoCase(s.substr(1), tag)) continue;
    if (s.size() == tag.size() + 1) return HtmlOpening::Tag;
    const char next = s[tag.size() + 1];
    if (next == ' ' || next == '\t' || next == '>') return HtmlOpening::Tag;
  }
  return HtmlOpening::None;
}

}  // namespace

// The closing fences of each character that no later one at least as long follows: their
// lengths fall, so the first of them after a line is the longest closing fence after it,
// and an opening fence is closed where it is at least as long, which one look tells. Since
// their lengths differ, they are few: at most about the square root of twice the text's
// size. Only a line holding three fence characters in a row can be a fence: those are
// looked for, not the lines.
void Blocks::findClosingFences(std::size_t from) {
  fencesFound_ = true;
  for (const char mark : {'`', '~'}) {
    auto& fences = fences_[mark == '~'];
    std::size_t at = findRun(text_, mark, from);
    while (at != std::string_view::npos) {
      std::size_t start = at;
      while (start > 0 && at - start < 3 && text_[start - 1] == ' ')
        --start;
      const std::size_t newline = text_.find('\n', at);
      if (start == 0 || text_[start - 1] == '\n') {
        const Fence fence = closingFence(lineAt(text_, start, newline));
        if (fence.length != 0) {
          while (!fences.empty() && fences.back().second <= fence.length)
            fences.pop_back();
          fences.emplace_back(start, fence.length);
        }
      }
      if (newline == std::string_view::npos) break;
      at = findRun(text_, mark, newline + 1);
    }
  }
}

bool Blocks::contains(std::string_view line, std::size_t start) {
  // Most lines open nothing: a block opens with a space, a fence character or "<".
  if (open_ == Kind::None &&
      (line.empty() || (line[0] != ' ' && line[0] != '`' && line[0] != '~' && line[0] != '<')))
    return false;
  switch (open_) {
    case Kind::Fence: {
      const Fence close = closingFence(line);
      if (close.mark == fenceMark_ && close.length >= fenceLength_) open_ = Kind::None;
      return true;
    }
    case Kind::Comment:
      if (line.find("-->") != std::string_view::npos) open_ = Kind::None;
      return true;
    case Kind::Tag:
      if (lastClosingTagEnd(line, 0) != 0) open_ = Kind::None;
      return true;
    case Kind::None:
      break;
  }
  const std::size_t lineEnd = start + line.size();
  if (const Fence open = openingFence(line); open.length != 0) {
    if (!fencesFound_) findClosingFences(start);
    auto& fences = fences_[open.mark == '~'];
    std::size_t& next = nextFence_[open.mark == '~'];
    while (next < fences.size() && fences[next].first <= start)
      ++next;
    if (next == fences.size() || fences[next].second < open.length) return false;
    open_ = Kind::Fence;
    fenceMark_ = open.mark;
    fenceLength_ = open.length;
    return true;
  }
  switch (htmlOpening(line)) {
    case HtmlOpening::Comment:
      // A comment closed on its own line holds no line: a lock marker is one.
      if (line.find("-->") != std::string_view::npos) return false;
      if (!commentEndFound_) {
        commentEndFound_ = true;
        // Looked for forwards: a search for its first character is fast, one backwards not.
        for (std::size_t at = text_.find("-->", start); at != std::string_view::npos;
             at = text_.find("-->", at + 1))
          lastCommentEnd_ = at + 3;
      }
      if (lastCommentEnd_ <= lineEnd) return false;
      open_ = Kind::Comment;
      return true;
    case HtmlOpening::Tag:
      if (lastClosingTagEnd(line, 0) != 0) return false;
      if (!tagEndFound_) {
        tagEndFound_ = true;
        lastTagEnd_ = lastClosingTagEnd(text_, start);
      }
      if (lastTagEnd_ <= lineEnd) return false;
      open_ = Kind::Tag;
      return true;
    case HtmlOpening::None:
      return false;
  }
  return false;
}

std::vector<RepeatedHeading> repeatedHeadings(const std::vector<Section>& sections) {
  std::unordered_map<std::string_view, std::size_t> counts;
  counts.reserve(sections.size());
  for (const Section& section : sections)
    ++counts[section.Heading];
  std::vector<RepeatedHeading> repeated;
  for (const Section& section : sections) {
    auto found = counts.find(section.Heading);
    if (found->second > 1) {
      repeated.push_back(RepeatedHeading{found->first, found->second});
      found->second = 0;  // named once
    }
  }
  return repeated;
}

namespace {

// A line of YAML front matter's fence: `fence` and nothing after it but spaces and tabs.
bool isFrontMatterFence(std::string_view line, std::string_view fence) {
  return startsWith(line, fence) &&
         line.find_first_not_of(" \t", fence.size()) == std::string_view::npos;
}

// The offset just past the YAML front matter that `markdown` starts with, and its number
// of lines; 0 and 0 when it starts with none, or nothing closes it.
std::pair<std::size_t, std::size_t> frontMatter(std::string_view markdown) {
  std::size_t newline = markdown.find('\n');
  if (newline == std::string_view::npos || !isFrontMatterFence(lineAt(markdown, 0, newline), "---"))
    return {0, 0};
  std::size_t lines = 1;
  while (newline != std::string_view::npos) {
    const std::size_t start = newline + 1;
    newline = markdown.find('\n', start);
    const std::string_view line = lineAt(markdown, start, newline);
    ++lines;
    if (isFrontMatterFence(line, "---") || isFrontMatterFence(line, "...")) {
      return {newline == std::string_view::npos ? markdown.size() : newline + 1, lines};
    }
  }
  return {0, 0};
}

}  // namespace

ParseResult parse(std::string_view markdown, std::string_view sourceFile) {
  // A leading byte-order mark is not part of the first line.
  if (startsWith(markdown, kByteOrderMark)) markdown.remove_prefix(kByteOrderMark.size());

  ParseResult result;
  Section current;
  bool haveCurrent = false;
  bool justCreated = false;
  // A section's content is its content lines, each followed by a line feed, with every
  // line feed at the end removed. The lines gather in one buffer for all sections; each
  // content is then copied out at its final size.
  std::string content;
  auto finishCurrent = [&] {
    current.Content.assign(content, 0, content.find_last_not_of('\n') + 1);  // npos + 1 is 0
    content.clear();
    result.Sections.push_back(std::move(current));
  };

  // A closed block is content whole; front matter is read for nothing.
  Blocks blocks(markdown);
  const auto [frontMatterEnd, frontMatterLines] = frontMatter(markdown);
  result.FrontMatterLines = frontMatterLines;

  std::size_t start = frontMatterEnd;
  while (true) {
    const std::size_t newline = markdown.find('\n', start);
    const std::string_view line = lineAt(markdown, start, newline);

    const bool inBlock = blocks.contains(line, start);
    if (!inBlock && isTitleLine(line)) {
      result.FileTitle = std::string(text::trim(line.substr(2)));
      ++result.TitleLines;
    } else if (!inBlock && isHeadingLine(line)) {
      if (haveCurrent) finishCurrent();
      current = Section{std::string(text::trim(line.substr(3))), std::string(), false,
                        std::string(sourceFile)};
      haveCurrent = true;
      justCreated = true;
    } else if (!inBlock && justCreated && isLockMarker(line)) {
      current.IsLocked = true;
      justCreated = false;
    } else {
      justCreated = false;
      if (haveCurrent) {
        content.append(line);
        content += '\n';
      } else if (const std::string_view kept = text::trim(line); !kept.empty()) {
        if (result.LinesLeftOut++ == 0) {
          result.FirstLineLeftOut =
              std::string(text::firstCodePoints(kept, text::kQuotedCodePoints + 1));
        }
      }
    }

    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  if (haveCurrent) finishCurrent();
  return result;
}

MergeResult merge(std::vector<Section>&& base, std::vector<Section>&& override) {
  MergeResult result;
  if (override.empty()) {
    result.merged = std::move(base);
    return result;
  }

  std::unordered_map<std::string_view, Section*> overrideMap;
  overrideMap.reserve(override.size());
  for (Section& section : override)
    overrideMap[section.Heading] = &section;

  // The base sections' own list becomes the result: an override section takes the place
  // of the base section it aims at, unless that one is locked; the other override sections
  // follow. All is decided before any section moves, since the map refers to the override
  // sections' headings.
  std::unordered_set<std::string_view> consumed;
  std::vector<std::pair<Section*, std::size_t>> replaced;  // base section, override index
  for (Section& section : base) {
    auto found = overrideMap.find(section.Heading);
    if (found == overrideMap.end()) continue;
    consumed.insert(found->first);
    if (section.IsLocked) {
      result.warnings.push_back(lockWarning(section));
    } else {
      replaced.emplace_back(&section, static_cast<std::size_t>(found->second - override.data()));
    }
  }
  std::vector<std::size_t> added;
  for (std::size_t i = 0; i < override.size(); ++i) {
    if (!consumed.contains(override[i].Heading)) added.push_back(i);
  }
  // An override section aimed at a heading the base has twice takes both places: it is
  // copied into all but the last.
  std::vector<std::size_t> uses(override.size(), 0);
  for (const auto& [section, index] : replaced)
    ++uses[index];
  for (const auto& [section, index] : replaced) {
    if (--uses[index] == 0) {
      *section = std::move(override[index]);
    } else {
      *section = override[index];
    }
  }
  base.reserve(base.size() + added.size());
  for (std::size_t index : added)
    base.push_back(std::move(override[index]));
  result.merged = std::move(base);
  return result;
}

std::string lockWarning(const Section& baseSection) {
  return report::lockWarning(baseSection.Heading, baseSection.SourceFile);
}

}  // namespace rw
