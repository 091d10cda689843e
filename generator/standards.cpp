#include "standards.h"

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

  std::size_t start = 0;
  while (true) {
    std::size_t newline = markdown.find('\n', start);
    std::string_view line = markdown.substr(
        start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    // A carriage return directly before a line feed belongs to the line end.
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }

    if (isTitleLine(line)) {
      result.FileTitle = std::string(text::trim(line.substr(2)));
    } else if (isHeadingLine(line)) {
      if (haveCurrent) finishCurrent();
      current = Section{std::string(text::trim(line.substr(3))), std::string(), false,
                        std::string(sourceFile)};
      haveCurrent = true;
      justCreated = true;
    } else if (justCreated && isLockMarker(line)) {
      current.IsLocked = true;
      justCreated = false;
    } else {
      justCreated = false;
      if (haveCurrent) {
        content.append(line);
        content += '\n';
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
