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

// The content of the section being built. Its content lines joined by line feeds, with
// the line feeds at the end removed, is most often a stretch of the document itself: then
// the section refers to it. Only when a line that counts ended in something other than a
// bare line feed (a carriage return and a line feed), or a skipped line (a title line)
// stands between two content lines, is the text copied into storage of its own.
class ContentBuilder {
 public:
  explicit ContentBuilder(std::string_view document) : document_(document) {}

  // Starts the content of a new section.
  void reset() {
    begin_ = kNone;
    lastFilledEnd_ = kNone;
    linesAfterFilled_ = 0;
    nextStart_ = kNone;
    broken_ = false;
    owning_ = false;
    owned_.clear();
  }

  // Appends a line that ends at `line.end()`; `endsWithLineFeed` tells whether the
  // document holds a bare line feed right there.
  void appendLine(std::string_view line, bool endsWithLineFeed) {
    const std::size_t start = static_cast<std::size_t>(line.data() - document_.data());
    const std::size_t end = start + line.size();
    if (begin_ == kNone) {
      begin_ = start;
    } else if (start != nextStart_) {
      // Not the line that follows the previous one in the document: the text is copied
      // as soon as a line that is not empty comes (empty lines at the end would go anyway).
      broken_ = true;
    }
    if (broken_ && !line.empty() && !owning_) startOwning();
    if (owning_) {
      owned_.append(line);
      owned_ += '\n';
      return;
    }
    if (line.empty()) {
      ++linesAfterFilled_;
    } else {
      lastFilledEnd_ = end;
      linesAfterFilled_ = 0;
    }
    nextStart_ = endsWithLineFeed ? end + 1 : kNone;
  }

  // True when the lines from `start` on can be taken as they stand with `appendRun`.
  bool takesRunAt(std::size_t start) const {
    return !owning_ && !broken_ && (begin_ == kNone || start == nextStart_);
  }

  // Appends every line of the document from `start` (a line start) to `end`, which is
  // either the start of a later line or the end of the document, as `appendLine` would
  // one by one: lines that end in bare line feeds, and at the end of the document a last
  // line without one (empty when the document ends in a line feed).
  void appendRun(std::size_t start, std::size_t end) {
    const bool toTheEnd = end == document_.size();
    if (begin_ == kNone) begin_ = start;
    std::size_t filledEnd = end;
    while (filledEnd > start && document_[filledEnd - 1] == '\n')
      --filledEnd;
    // Every line feed after the last line that is not empty ends an empty line, except
    // the one that ends that line; at the end of the document an empty last line follows.
    const std::size_t lineFeeds = end - filledEnd;
    const std::size_t emptyLines = lineFeeds + (toTheEnd && lineFeeds > 0 ? 1 : 0);
    if (filledEnd > start) {
      lastFilledEnd_ = filledEnd;
      linesAfterFilled_ = emptyLines - (lineFeeds > 0 ? 1 : 0);
    } else {
      linesAfterFilled_ += emptyLines;
    }
    nextStart_ = toTheEnd ? kNone : end;
  }

  // Completes the section: its content loses every line feed at its end.
  SectionText finish() {
    if (owning_) {
      std::size_t end = owned_.size();
      while (end > 0 && owned_[end - 1] == '\n')
        --end;
      owned_.resize(end);
      return SectionText(std::move(owned_));
    }
    if (lastFilledEnd_ == kNone) return SectionText();
    return SectionText::within(document_, begin_, lastFilledEnd_ - begin_);
  }

 private:
  static constexpr std::size_t kNone = std::string_view::npos;

  // The lines so far, as their joined text, become storage of the section's own.
  void startOwning() {
    owning_ = true;
    owned_.clear();
    if (lastFilledEnd_ != kNone) {
      owned_.append(document_.substr(begin_, lastFilledEnd_ - begin_));
      owned_ += '\n';
    }
    owned_.append(linesAfterFilled_, '\n');
  }

  std::string_view document_;
  std::size_t begin_ = kNone;          // where the first content line starts
  std::size_t lastFilledEnd_ = kNone;  // where the last line that is not empty ends
  std::size_t linesAfterFilled_ = 0;   // empty lines after it (or in all, before it)
  std::size_t nextStart_ = kNone;      // where the next line must start to follow on
  bool broken_ = false;                // a line did not follow its predecessor
  bool owning_ = false;
  std::string owned_;
};
// The start of the first line after `from` (itself a line start) that begins with '#'.
std::size_t nextLineStartingWithNumberSign(std::string_view document, std::size_t from) {
  std::size_t at = from;
  while (true) {
    at = document.find('#', at + 1);
    if (at == std::string_view::npos || document[at - 1] == '\n') return at;
  }
}

}  // namespace

SectionText::SectionText(std::string&& text)
    : bits_(reinterpret_cast<std::uintptr_t>(new Storage{1, std::move(text)})) {
  static_cast<std::string_view&>(*this) = storage()->text;
}

SectionText SectionText::within(std::string_view document, std::size_t start, std::size_t size) {
  SectionText text(document.substr(start, size));
  const std::size_t end = start + size;
  if (start > 0 && document[start - 1] == '\n') text.bits_ |= kLineFeedBefore;
  if (end + 2 <= document.size() && document[end] == '\n' && document[end + 1] == '\n') {
    text.bits_ |= kLineFeedsAfter;
  }
  return text;
}

ParseResult parse(std::string_view markdown, std::string_view sourceFile) {
  // A leading byte-order mark is not part of the first line.
  if (startsWith(markdown, kByteOrderMark)) markdown.remove_prefix(kByteOrderMark.size());

  ParseResult result;
  const SectionText label(std::string{sourceFile});  // one copy for all sections
  Section current;
  ContentBuilder content(markdown);
  bool haveCurrent = false;
  bool justCreated = false;
  auto finishCurrent = [&] {
    current.Content = content.finish();
    result.Sections.push_back(std::move(current));
  };

  // The lines up to the next one that starts with a number sign are all content lines (or
  // dropped lines before the first heading). Without a carriage return among them they are
  // taken as one run; with one, line by line up to `lineByLineUntil`.
  std::size_t lineByLineUntil = 0;

  std::size_t start = 0;
  while (true) {
    if (start >= lineByLineUntil && !justCreated && start < markdown.size() &&
        markdown[start] != '#' && (!haveCurrent || content.takesRunAt(start))) {
      const std::size_t next = nextLineStartingWithNumberSign(markdown, start);
      const std::size_t end = next == std::string_view::npos ? markdown.size() : next;
      if (markdown.substr(start, end - start).find('\r') == std::string_view::npos) {
        if (haveCurrent) content.appendRun(start, end);
        if (next == std::string_view::npos) break;
        start = next;
        continue;
      }
      lineByLineUntil = end;
    }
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
      if (haveCurrent) finishCurrent();
      current = Section{SectionText(text::trim(line.substr(3))), SectionText(), false, label};
      content.reset();
      haveCurrent = true;
      justCreated = true;
    } else if (justCreated && isLockMarker(line)) {
      current.IsLocked = true;
      justCreated = false;
    } else {
      justCreated = false;
      if (haveCurrent) content.appendLine(line, bareLineFeed);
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
