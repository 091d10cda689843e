// The string rules of the Windows platform layer that need no Windows system: quoting of
// a command line, the lists of the search path and of program extensions, and the root of
// a path. Built and tested on every host; platform_windows.cpp uses them with the Win32
// API. Text is UTF-16 there (wchar_t); on other hosts wchar_t is wider, and the rules,
// which only look at ASCII characters, are the same.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rw::windows {

inline constexpr std::wstring_view kLongPathPrefix = L"\\\\?\\";
inline constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

inline bool isSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// Appends one argument to a command line, quoted so that CommandLineToArgvW and the C
// runtime give it back unchanged: an argument that is empty or holds blanks or quotes is
// put in quotes; inside them, backslashes are doubled where a quote follows them (an inner
// one, escaped as \", or the closing one). Other backslashes stay single.
void appendQuoted(std::wstring& line, std::wstring_view argument);

// The command line that starts `program` with `args`: each quoted, separated by one space.
// The program's name is quoted by the same rule (a file name holds no quote and does not
// end in a backslash, so the different reading of the first argument gives it back too).
std::wstring commandLine(std::wstring_view program, std::span<const std::wstring> args);

// The entries of a semicolon-separated list such as PATH or PATHEXT, in order. Quotes
// are left out and a semicolon between them is part of the entry (a directory with a
// semicolon in its name is written "C:\a;b"); empty entries are left out.
std::vector<std::wstring> splitList(std::wstring_view list);

// True for the extensions that CreateProcessW starts by itself, ".exe" and ".com" in any
// case. Batch files (.bat, .cmd) would go through cmd.exe, whose own quoting rules can
// turn an argument into a command: they are never started.
bool isProgramExtension(std::wstring_view extension);

// The extensions to try after a program's name, in the order of PATHEXT (its default
// ".COM;.EXE;.BAT;.CMD" when it is empty or unset), keeping only program extensions.
std::vector<std::wstring> programExtensions(std::wstring_view pathExt);

// Length of the part of a path that is no directory to create: the long-path prefix, the
// volume ("C:", "\\host\share") and the root separator.
std::size_t rootLength(std::wstring_view path);

// An absolute, cleaned path in the form that lifts the MAX_PATH limit: "\\?\" before a
// drive path, "\\?\UNC\" in place of the two leading separators of a network path.
std::wstring longPathForm(std::wstring_view path);

}  // namespace rw::windows
