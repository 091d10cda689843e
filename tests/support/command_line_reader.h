// A reader of Windows command lines by the rules of the Microsoft C runtime (the same as
// CommandLineToArgvW's for everything the quoting writes), for the tests and the fuzz
// target of the quoting in generator/windows_strings.h. Written from the rules alone:
//
// - Arguments are separated by blanks (space or tab).
// - The first argument, the program's name, ends at the first blank outside quotes;
//   quotes only switch quoting on and off there, backslashes are plain characters.
// - After it, quotes switch quoting on and off (a quoted part may be embedded in an
//   argument), and inside quotes a doubled quote stands for one literal quote.
// - Backslashes are plain characters unless a quote follows them: then 2n backslashes
//   give n and the quote switches quoting; 2n + 1 give n and a literal quote.
// - A line that ends inside quotes ends the last argument there.
//
// The C runtime versions and CommandLineToArgvW differ only in a doubled quote inside
// quotes, which the quoting never writes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rw::test_support {

inline bool isBlank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

inline std::vector<std::wstring> readCommandLine(std::wstring_view line) {
  std::vector<std::wstring> args;
  std::size_t pos = 0;

  // The program's name.
  std::wstring program;
  bool quoted = false;
  while (pos < line.size() && (quoted || !isBlank(line[pos]))) {
    if (line[pos] == L'"') {
      quoted = !quoted;
    } else {
      program += line[pos];
    }
    ++pos;
  }
  args.push_back(std::move(program));

  for (;;) {
    while (pos < line.size() && isBlank(line[pos]))
      ++pos;
    if (pos == line.size()) return args;
    std::wstring arg;
    quoted = false;
    while (pos < line.size() && (quoted || !isBlank(line[pos]))) {
      std::size_t backslashes = 0;
      while (pos < line.size() && line[pos] == L'\\') {
        ++backslashes;
        ++pos;
      }
      if (pos < line.size() && line[pos] == L'"') {
        arg.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          arg += L'"';  // escaped
        } else if (quoted && pos + 1 < line.size() && line[pos + 1] == L'"') {
          arg += L'"';  // doubled inside quotes
          ++pos;
        } else {
          quoted = !quoted;
        }
        ++pos;
        continue;
      }
      arg.append(backslashes, L'\\');
      if (backslashes == 0 && pos < line.size()) {
        arg += line[pos];
        ++pos;
      }
    }
    args.push_back(std::move(arg));
  }
}

}  // namespace rw::test_support
