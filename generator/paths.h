// Path joining and cleaning with a platform's rules, independent of the host.
#pragma once

#include <string>
#include <string_view>

namespace rw::paths {

struct Style {
  char separator;  // '/' or '\\'
  bool windows;    // forward slashes count as separators; volume names are kept
};

inline constexpr Style kPosix{'/', false};
inline constexpr Style kWindows{'\\', true};

#ifdef _WIN32
inline constexpr Style kNative = kWindows;
#else
inline constexpr Style kNative = kPosix;
#endif

// Lexical cleaning: separators collapse, "." elements drop, ".." removes the
// element before it (and is dropped right after the root), no trailing separator;
// an empty result is ".". On Windows forward slashes become backslashes and a volume
// name ("C:", "\\\\host\\share") is kept.
std::string clean(std::string_view path, Style style = kNative);

// Joins the non-empty parts with one separator and cleans the result. The later
// parts always go below the first, even when they are absolute themselves.
// Returns "" when every part is empty.
std::string join(std::string_view a, std::string_view b, Style style = kNative);
std::string join(std::string_view a, std::string_view b, std::string_view c, Style style = kNative);

bool isAbsolute(std::string_view path, Style style = kNative);

// Absolute form of `path`: cleaned when absolute, else joined to `cwd`. Returns ""
// when `path` is relative and `cwd` is empty.
std::string absolute(std::string_view path, std::string_view cwd, Style style = kNative);

// Everything but the last element, cleaned ("." when there is no directory part).
std::string directory(std::string_view path, Style style = kNative);

}  // namespace rw::paths
