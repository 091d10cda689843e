#include "standards.h"

#include <unordered_map>
#include <unordered_set>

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
  // line feed at the end removed.
  auto finishCurrent = [&] {
    std::string& content = current.Content;
    content.resize(content.find_last_not_of('\n') + 1);  // npos + 1 is 0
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
        current.Content.append(line);
        current.Content += '\n';
      }
    }

    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  if (haveCurrent) finishCurrent();
  return result;
}

MergeResult merge(const std::vector<Section>& base, const std::vector<Section>& override) {
  return merge(std::vector<Section>(base), override);
}

MergeResult merge(std::vector<Section>&& base, const std::vector<Section>& override) {
  MergeResult result;
  if (override.empty()) {
    result.merged = std::move(base);
    return result;
  }

  std::unordered_map<std::string_view, const Section*> overrideMap;
  overrideMap.reserve(override.size());
  for (const Section& section : override)
    overrideMap[section.Heading] = &section;

  // The base sections' own list becomes the result: an override section takes the place
  // of the base section it aims at, unless that one is locked; the other override sections
  // follow. The headings aimed at are noted.
  std::unordered_set<std::string_view> consumed;
  for (Section& section : base) {
    auto found = overrideMap.find(section.Heading);
    if (found == overrideMap.end()) continue;
    consumed.insert(found->first);
    if (section.IsLocked) {
      result.warnings.push_back(lockWarning(section));
    } else {
      section = *found->second;
    }
  }
  std::size_t added = 0;
  for (const Section& section : override)
    added += consumed.contains(section.Heading) ? 0 : 1;
  base.reserve(base.size() + added);
  for (const Section& section : override) {
    if (!consumed.contains(section.Heading)) base.push_back(section);
  }
  result.merged = std::move(base);
  return result;
}

std::string lockWarning(const Section& baseSection) {
  return report::lockWarning(baseSection.Heading, baseSection.SourceFile);
}

}  // namespace rw
