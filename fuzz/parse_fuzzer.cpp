// The section parser on any document: the shape of every field, the title and one
// section per heading line outside closed blocks (code fences, HTML) and front matter, the title
// lines and the lines left out before the first heading (read here the long way), and the same
// result with Windows line ends and with a leading byte-order mark.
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
      a.FirstLineLeftOut != b.FirstLineLeftOut || a.FrontMatterLines != b.FrontMatterLines) {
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

std::string lowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool holdsClosingTag(std::string_view line) {
  const std::string l = lowerCase(line);
  for (const char* tag : {"</pre>", "</script>", "</style>", "</textarea>"}) {
    if (l.find(tag) != std::string::npos) return true;
  }
  return false;
}

// What an HTML block opening on a line is: 'c' a comment, 't' one of the four tags, 0 none.
char htmlOpening(std::string_view line) {
  std::size_t indent = 0;
  while (indent < 3 && indent < line.size() && line[indent] == ' ')
    ++indent;
  const std::string l = lowerCase(line.substr(indent));
  if (l.rfind("<!--", 0) == 0) return 'c';
  for (const std::string tag : {"<pre", "<script", "<style", "<textarea"}) {
    if (l.rfind(tag, 0) != 0) continue;
    if (l.size() == tag.size() || l[tag.size()] == ' ' || l[tag.size()] == '\t' ||
        l[tag.size()] == '>')
      return 't';
  }
  return 0;
}

// For each line, whether it stands in a closed block: each opening line outside one looks
// ahead for what closes it, line by line.
std::vector<bool> blockLines(const std::vector<std::string_view>& lines, std::size_t from) {
  std::vector<bool> inBlock(lines.size(), false);
  for (std::size_t i = from; i < lines.size(); ++i) {
    char mark = 0;
    std::size_t length = 0;
    std::string_view info;
    std::size_t close = lines.size();
    if (fenceLine(lines[i], mark, length, info)) {
      if (mark == '`' && info.find('`') != std::string_view::npos) continue;
      for (std::size_t j = i + 1; j < lines.size() && close == lines.size(); ++j) {
        char closeMark = 0;
        std::size_t closeLength = 0;
        std::string_view rest;
        if (fenceLine(lines[j], closeMark, closeLength, rest) && closeMark == mark &&
            closeLength >= length && rest.find_first_not_of(" \t") == std::string_view::npos)
          close = j;
      }
    } else if (const char kind = htmlOpening(lines[i]); kind != 0) {
      auto closes = [&](std::string_view line) {
        return kind == 'c' ? line.find("-->") != std::string_view::npos : holdsClosingTag(line);
      };
      if (closes(lines[i])) continue;
      for (std::size_t j = i + 1; j < lines.size() && close == lines.size(); ++j) {
        if (closes(lines[j])) close = j;
      }
    }
    if (close == lines.size()) continue;
    for (std::size_t k = i; k <= close; ++k)
      inBlock[k] = true;
    i = close;
  }
  return inBlock;
}

// The number of lines of the front matter the lines start with, or 0.
std::size_t frontMatterLines(const std::vector<std::string_view>& lines) {
  auto fence = [](std::string_view line, std::string_view mark) {
    return line.substr(0, 3) == mark && line.find_first_not_of(" \t", 3) == std::string_view::npos;
  };
  if (lines.size() < 2 || !fence(lines[0], "---")) return 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (fence(lines[i], "---") || fence(lines[i], "...")) return i + 1;
  }
  return 0;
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
  const std::size_t frontMatter = frontMatterLines(lines);
  const std::vector<bool> fenced = blockLines(lines, frontMatter);
  std::string title;
  std::size_t titleLines = 0;
  std::vector<std::string_view> headings;
  std::vector<std::string_view> leftOut;  // before the first heading, trimmed
  for (std::size_t i = frontMatter; i < lines.size(); ++i) {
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
  RW_FUZZ_CHECK(result.FrontMatterLines == frontMatter);
  RW_FUZZ_CHECK(result.FirstLineLeftOut ==
                (leftOut.empty()
                     ? std::string_view()
                     : rw::text::firstCodePoints(leftOut[0], rw::text::kQuotedCodePoints + 1)));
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
