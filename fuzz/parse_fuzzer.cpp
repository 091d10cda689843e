// The section parser on any document: the shape of every field, the title and one
// section per heading line outside closed code fences, the title lines and the lines left
// out before the first heading (read here the long way), and the same result with Windows
// line ends and with a leading byte-order mark.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "standards.h"
#include "text.h"

namespace {

constexpr std::string_view kLabel = "core/coding.md";

bool sameResult(const rw::ParseResult& a, const rw::ParseResult& b) {
  if (a.FileTitle != b.FileTitle || a.Sections.size() != b.Sections.size() ||
      a.TitleLines != b.TitleLines || a.LinesLeftOut != b.LinesLeftOut ||
      a.FirstLineLeftOut != b.FirstLineLeftOut) {
    return false;
  }
  for (std::size_t i = 0; i < a.Sections.size(); ++i) {
    const rw::Section& x = a.Sections[i];
    const rw::Section& y = b.Sections[i];
    if (x.Heading != y.Heading || x.Content != y.Content || x.IsLocked != y.IsLocked ||
        x.SourceFile != y.SourceFile) {
      return false;
    }
  }
  return true;
}

// Windows line ends: a carriage return put before every line feed.
std::string withCarriageReturns(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Every carriage return directly before a line feed (or before such a carriage return)
// removed.
std::string withoutCarriageReturnsAtLineEnds(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\n') {
      while (!out.empty() && out.back() == '\r')
        out.pop_back();
    }
    out += c;
  }
  return out;
}

std::string withoutCarriageReturnLineFeeds(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

// A fence line read the plain way: at most three spaces, then three or more of one of
// '`' and '~'; `after` is the rest of the line.
bool fenceLine(std::string_view line, char& mark, std::size_t& length, std::string_view& after) {
  const std::size_t indent = line.find_first_not_of(' ');
  if (indent == std::string_view::npos || indent > 3) return false;
  mark = line[indent];
  if (mark != '`' && mark != '~') return false;
  length = 0;
  while (indent + length < line.size() && line[indent + length] == mark)
    ++length;
  after = line.substr(indent + length);
  return length >= 3;
}

// For each line, whether it stands in a closed code fence: each opening fence outside one
// looks ahead for its closing fence, line by line.
std::vector<bool> fencedLines(const std::vector<std::string_view>& lines) {
  std::vector<bool> fenced(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    char mark = 0;
    std::size_t length = 0;
    std::string_view info;
    if (!fenceLine(lines[i], mark, length, info)) continue;
    if (mark == '`' && info.find('`') != std::string_view::npos) continue;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      char closeMark = 0;
      std::size_t closeLength = 0;
      std::string_view rest;
      if (fenceLine(lines[j], closeMark, closeLength, rest) && closeMark == mark &&
          closeLength >= length && rest.find_first_not_of(" \t") == std::string_view::npos) {
        for (std::size_t k = i; k <= j; ++k)
          fenced[k] = true;
        i = j;
        break;
      }
    }
  }
  return fenced;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view markdown(reinterpret_cast<const char*>(data), size);
  const rw::ParseResult result = rw::parse(markdown, kLabel);

  // Lines, the title and the headings, read on the text as the parser sees it.
  std::string_view body = markdown;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  const std::string normalised = withoutCarriageReturnLineFeeds(body);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = normalised.find('\n', start);
    lines.push_back(std::string_view(normalised)
                        .substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::vector<bool> fenced = fencedLines(lines);
  std::string title;
  std::size_t titleLines = 0;
  std::vector<std::string_view> headings;
  std::vector<std::string_view> leftOut;  // before the first heading, trimmed
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool isTitle = !fenced[i] && lines[i].size() > 2 && lines[i].substr(0, 2) == "# ";
    const bool isHeading = !fenced[i] && lines[i].size() > 3 && lines[i].substr(0, 3) == "## ";
    if (headings.empty() && !isTitle && !isHeading && !rw::text::trim(lines[i]).empty()) {
      leftOut.push_back(rw::text::trim(lines[i]));
    }
    if (isTitle) {
      title = rw::text::trim(lines[i].substr(2));
      ++titleLines;
    }
    if (isHeading) headings.push_back(rw::text::trim(lines[i].substr(3)));
  }

  RW_FUZZ_CHECK(result.Sections.size() <= lines.size());
  RW_FUZZ_CHECK(result.Sections.size() == headings.size());
  for (std::size_t i = 0; i < headings.size(); ++i)
    RW_FUZZ_CHECK(result.Sections[i].Heading == headings[i]);
  RW_FUZZ_CHECK(result.FileTitle == title);
  RW_FUZZ_CHECK(result.TitleLines == titleLines);
  RW_FUZZ_CHECK(result.LinesLeftOut == leftOut.size());
  RW_FUZZ_CHECK(result.FirstLineLeftOut == (leftOut.empty() ? std::string_view() : leftOut[0]));
  RW_FUZZ_CHECK(result.FileTitle.find('\n') == std::string::npos);
  RW_FUZZ_CHECK(rw::text::trim(result.FileTitle) == result.FileTitle);
  std::size_t contentBytes = 0;
  for (const rw::Section& section : result.Sections) {
    RW_FUZZ_CHECK(section.Content.empty() || section.Content.back() != '\n');
    RW_FUZZ_CHECK(section.Heading.find('\n') == std::string::npos);
    RW_FUZZ_CHECK(rw::text::trim(section.Heading) == section.Heading);
    RW_FUZZ_CHECK(section.SourceFile == kLabel);
    contentBytes += section.Content.size() + section.Heading.size();
  }
  RW_FUZZ_CHECK(contentBytes <= size);

  // A document without carriage returns at line ends reads the same with Windows line
  // ends; a byte-order mark is not text.
  const std::string bare = withoutCarriageReturnsAtLineEnds(markdown);
  const std::string windows = withCarriageReturns(bare);
  RW_FUZZ_CHECK(sameResult(rw::parse(windows, kLabel), rw::parse(bare, kLabel)));
  if (markdown.substr(0, 3) != "\xEF\xBB\xBF") {
    const std::string marked = "\xEF\xBB\xBF" + std::string(markdown);
    RW_FUZZ_CHECK(sameResult(rw::parse(marked, kLabel), result));
  }
  return 0;
}
