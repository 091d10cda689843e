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

// The content of the section being built: text already in `Content`, followed by a run of
// document bytes not yet copied, so that a section whose lines stand together in the
// document is copied once.
class ContentBuilder {
 public:
  explicit ContentBuilder(std::string_view document) : document_(document) {}

  // Appends a line that ends at `end`; `endsWithLineFeed` tells whether the document
  // holds a bare line feed right there, so the line and that line feed can be taken as
  // they stand.
  void appendLine(Section& section, std::string_view line, bool endsWithLineFeed) {
    const std::size_t start = static_cast<std::size_t>(line.data() - document_.data());
    if (endsWithLineFeed) {
      if (runLength_ > 0 && runStart_ + runLength_ == start) {
        runLength_ += line.size() + 1;
        return;
      }
      flush(section);
      runStart_ = start;
      runLength_ = line.size() + 1;
      return;
    }
    flush(section);
    section.Content.append(line);
    section.Content += '\n';
  }

  // Completes the section: its content loses every line feed at its end.
  void finish(Section& section, std::vector<Section>& sections) {
    flush(section);
    std::string& content = section.Content;
    std::size_t end = content.size();
    while (end > 0 && content[end - 1] == '\n')
      --end;
    content.resize(end);
    sections.push_back(std::move(section));
  }

 private:
  void flush(Section& section) {
    if (runLength_ == 0) return;
    section.Content.append(document_.substr(runStart_, runLength_));
    runLength_ = 0;
  }

  std::string_view document_;
  std::size_t runStart_ = 0;
  std::size_t runLength_ = 0;
};

}  // namespace

ParseResult parse(std::string_view markdown, std::string_view sourceFile) {
  // A leading byte-order mark is not part of the first line.
  if (startsWith(markdown, kByteOrderMark)) markdown.remove_prefix(kByteOrderMark.size());

  ParseResult result;
  Section current;
  ContentBuilder content(markdown);
  bool haveCurrent = false;
  bool justCreated = false;

  std::size_t start = 0;
  while (true) {
    std::size_t newline = markdown.find('\n', start);
    std::string_view line = markdown.substr(
        start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    // A carriage return directly before a line feed belongs to the line end.
    bool bareLineFeed = newline != std::string_view::npos;
    if (bareLineFeed && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      bareLineFeed = false;
    }

    if (isTitleLine(line)) {
      result.FileTitle = std::string(text::trim(line.substr(2)));
    } else if (isHeadingLine(line)) {
      if (haveCurrent) content.finish(current, result.Sections);
      current = Section{std::string(text::trim(line.substr(3))), std::string(), false,
                        std::string(sourceFile)};
      haveCurrent = true;
      justCreated = true;
    } else if (justCreated && isLockMarker(line)) {
      current.IsLocked = true;
      justCreated = false;
    } else {
      justCreated = false;
      if (haveCurrent) content.appendLine(current, line, bareLineFeed);
    }

    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  if (haveCurrent) content.finish(current, result.Sections);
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

  std::unordered_set<std::string_view> consumed;
  result.merged.reserve(base.size() + override.size());
  for (Section& section : base) {
    auto found = overrideMap.find(section.Heading);
    if (found == overrideMap.end()) {
      result.merged.push_back(std::move(section));
    } else if (section.IsLocked) {
      result.warnings.push_back(lockWarning(section));
      consumed.insert(found->first);
      result.merged.push_back(std::move(section));
    } else {
      consumed.insert(found->first);
      result.merged.push_back(*found->second);
    }
  }
  for (const Section& section : override) {
    if (!consumed.contains(section.Heading)) result.merged.push_back(section);
  }
  return result;
}

std::string lockWarning(const Section& baseSection) {
  return report::lockWarning(baseSection.Heading, baseSection.SourceFile);
}

}  // namespace rw
