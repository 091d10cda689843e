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

// The closing fences of one character in a document that no later one at least as long
// follows, in order, with their offsets: their lengths fall, so the first of them after a
// line is the longest closing fence after it. An opening fence is closed where a later
// closing fence of its character is at least as long, so one look tells, and no opening
// fence makes the parse read ahead. Since their lengths differ, they are few: at most
// about the square root of twice the document's size.
class ClosingFences {
 public:
  // Notes the closing fences of `mark` from the line at `from` on. Only a line holding
  // three of them in a row can be one: they are looked for, not the lines.
  void find(std::string_view markdown, std::size_t from, char mark) {
    std::size_t at = findRun(markdown, mark, from);
    while (at != std::string_view::npos) {
      std::size_t start = at;
      while (start > 0 && at - start < 3 && markdown[start - 1] == ' ')
        --start;
      const std::size_t newline = markdown.find('\n', at);
      if (start == 0 || markdown[start - 1] == '\n') {
        std::string_view line = markdown.substr(
            start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
        // A carriage return directly before a line feed belongs to the line end.
        if (newline != std::string_view::npos && line.back() == '\r') line.remove_suffix(1);
        const Fence fence = closingFence(line);
        if (fence.length != 0) {
          while (!fences_.empty() && fences_.back().second <= fence.length)
            fences_.pop_back();
          fences_.emplace_back(start, fence.length);
        }
      }
      if (newline == std::string_view::npos) break;
      at = findRun(markdown, mark, newline + 1);
    }
  }

  // Whether a closing fence at least `length` long follows the line at `start`; asked with
  // growing offsets.
  bool closedAfter(std::size_t start, std::size_t length) {
    while (next_ < fences_.size() && fences_[next_].first <= start)
      ++next_;
    return next_ < fences_.size() && fences_[next_].second >= length;
  }

 private:
  std::vector<std::pair<std::size_t, std::size_t>> fences_;  // offset, length
  std::size_t next_ = 0;
};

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

  // A fenced code block that is closed is content whole, fences included; an opening
  // fence that nothing closes is an ordinary content line. The closing fences from the
  // first opening fence on are found when it is met.
  std::array<ClosingFences, 2> closing;  // backticks, tildes
  bool closingFound = false;
  Fence fence;  // the fenced code block that the line stands in, if any

  std::size_t start = 0;
  while (true) {
    std::size_t newline = markdown.find('\n', start);
    std::string_view line = markdown.substr(
        start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    // A carriage return directly before a line feed belongs to the line end.
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }

    const bool fenced = fence.length != 0;
    if (!fenced && isTitleLine(line)) {
      result.FileTitle = std::string(text::trim(line.substr(2)));
      ++result.TitleLines;
    } else if (!fenced && isHeadingLine(line)) {
      if (haveCurrent) finishCurrent();
      current = Section{std::string(text::trim(line.substr(3))), std::string(), false,
                        std::string(sourceFile)};
      haveCurrent = true;
      justCreated = true;
    } else if (!fenced && justCreated && isLockMarker(line)) {
      current.IsLocked = true;
      justCreated = false;
    } else {
      justCreated = false;
      if (haveCurrent) {
        content.append(line);
        content += '\n';
      } else if (const std::string_view kept = text::trim(line); !kept.empty()) {
        if (result.LinesLeftOut++ == 0) result.FirstLineLeftOut = std::string(kept);
      }
      if (fenced) {
        const Fence close = closingFence(line);
        if (close.mark == fence.mark && close.length >= fence.length) fence = Fence();
      } else if (const Fence open = openingFence(line); open.length != 0) {
        if (!closingFound) {
          closing[0].find(markdown, start, '`');
          closing[1].find(markdown, start, '~');
          closingFound = true;
        }
        if (closing[open.mark == '~'].closedAfter(start, open.length)) fence = open;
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
