// Cleaning and joining paths with POSIX and Windows rules: cleaning twice changes
// nothing, a join is clean, and a clean path has the documented shape.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "fuzz_check.h"
#include "paths.h"

namespace {

using rw::paths::Style;

// Empty elements are kept: "a//b" gives "a", "", "b", and an empty path gives one empty element.
// checkCleanPosix depends on this to notice doubled and trailing slashes. The views point into the
// characters behind path.
std::vector<std::string_view> elements(std::string_view path, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find(separator, start);
    // When no separator is left, end is npos, which as a count makes substr take the whole rest.
    out.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// A clean POSIX path: "." alone, or "/" alone, or elements without empty or "." ones,
// with ".." only in a leading run of a relative path.
void checkCleanPosix(const std::string& path) {
  RW_FUZZ_CHECK(!path.empty());
  if (path == "." || path == "/") return;
  const bool rooted = path.front() == '/';
  // Only one root slash is dropped, so "//a" still leaves an empty first element, which the check
  // below rejects.
  const std::vector<std::string_view> parts =
      elements(std::string_view(path).substr(rooted ? 1 : 0), '/');
  // Starting as false for a rooted path makes "/../a" fail, while "../../a" passes. Once an
  // ordinary element is seen it stays false, so "a/.." fails.
  bool leading = !rooted;
  for (std::string_view part : parts) {
    RW_FUZZ_CHECK(!part.empty());
    RW_FUZZ_CHECK(part != ".");
    if (part == "..") {
      RW_FUZZ_CHECK(leading);
    } else {
      leading = false;
    }
  }
}

void checkStyle(const std::string& a, const std::string& b, Style style) {
  for (const std::string* input : {&a, &b}) {
    const std::string once = rw::paths::clean(*input, style);
    const std::string twice = rw::paths::clean(once, style);
    if (once != twice) {
      std::fprintf(stderr, "clean(\"%s\") = \"%s\", clean of that = \"%s\"\n", input->c_str(),
                   once.c_str(), twice.c_str());
    }
    RW_FUZZ_CHECK(once == twice);
    RW_FUZZ_CHECK(rw::paths::isAbsolute(once, style) == rw::paths::isAbsolute(*input, style));
    if (style.windows) {
      // For Windows rules only the separator is checked here, not the shape of the elements.
      RW_FUZZ_CHECK(once.find('/') == std::string::npos);
    } else {
      checkCleanPosix(once);
    }
  }

  const std::string joined = rw::paths::join(a, b, style);
  RW_FUZZ_CHECK(joined.empty() == (a.empty() && b.empty()));
  if (!joined.empty()) RW_FUZZ_CHECK(rw::paths::clean(joined, style) == joined);

  const std::string root = style.windows ? "C:\\work" : "/work";
  // The root is absolute in the chosen style, so the result must be absolute for any a, empty or
  // relative included.
  RW_FUZZ_CHECK(rw::paths::isAbsolute(rw::paths::absolute(a, root, style), style));
  (void)rw::paths::directory(a, style);
  (void)rw::projectRootFor(a, style);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  // This must come before the next call, which takes all the bytes that are left.
  const std::string a = provider.ConsumeRandomLengthString(256);
  const std::string b = provider.ConsumeRemainingBytesAsString();
  checkStyle(a, b, rw::paths::kPosix);
  checkStyle(a, b, rw::paths::kWindows);
  return 0;
}
