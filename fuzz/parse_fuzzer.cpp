// The section parser on any document: the shape of every field, one section per
// heading line, and the same result with Windows line ends and with a leading
// byte-order mark.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "standards.h"
#include "text.h"

namespace {

constexpr std::string_view kLabel = "core/coding.md";

bool sameResult(const rw::ParseResult& a, const rw::ParseResult& b) {
  if (a.FileTitle != b.FileTitle || a.Sections.size() != b.Sections.size()) return false;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view markdown(reinterpret_cast<const char*>(data), size);
  const rw::ParseResult result = rw::parse(markdown, kLabel);

  // Lines and heading lines, counted on the text as the parser sees it.
  std::string_view body = markdown;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  const std::string normalised = withoutCarriageReturnLineFeeds(body);
  std::size_t lines = 1;
  std::size_t headingLines = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = normalised.find('\n', start);
    const std::string_view line =
        std::string_view(normalised)
            .substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.size() > 3 && line.substr(0, 3) == "## ") ++headingLines;
    if (end == std::string::npos) break;
    ++lines;
    start = end + 1;
  }

  RW_FUZZ_CHECK(result.Sections.size() <= lines);
  RW_FUZZ_CHECK(result.Sections.size() == headingLines);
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
