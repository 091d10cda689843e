/*
 * Works on wide strings alone: it builds a command line one argument at a time, splits a list and
 * filters it down to the extensions that can be started, and measures or rewrites the front of a
 * path. No state is kept between calls; the command line grows in the string passed along.
 */
#include "windows_strings.h"

namespace rw::windows {

void appendQuoted(std::wstring& line, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // A run of backslashes is held back until the character after it is known. One backslash
      // before a quote becomes three: two for itself and one to escape the quote.
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  // The closing quote comes next, so a trailing run is doubled too; otherwise its last backslash
  // could escape that quote.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring commandLine(std::wstring_view program, std::span<const std::wstring> args) {
  std::wstring line;
  appendQuoted(line, program);
  for (const std::wstring& arg : args) {
    line += L' ';
    appendQuoted(line, arg);
  }
  return line;
}

std::vector<std::wstring> splitList(std::wstring_view list) {
  std::vector<std::wstring> items;
  std::wstring item;
  bool quoted = false;
  for (wchar_t c : list) {
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L';' && !quoted) {
      if (!item.empty()) items.push_back(std::move(item));
      // A moved-from string has no specified content, so it is emptied before the next entry is
      // collected.
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) items.push_back(std::move(item));
  return items;
}

namespace {

bool equalsIgnoringCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i] >= L'A' && a[i] <= L'Z' ? a[i] - L'A' + L'a' : a[i];
    wchar_t y = b[i] >= L'A' && b[i] <= L'Z' ? b[i] - L'A' + L'a' : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool isProgramExtension(std::wstring_view extension) {
  return equalsIgnoringCase(extension, L".exe") || equalsIgnoringCase(extension, L".com");
}

std::vector<std::wstring> programExtensions(std::wstring_view pathExt) {
  if (pathExt.empty()) pathExt = L".COM;.EXE;.BAT;.CMD";
  std::vector<std::wstring> extensions;
  for (std::wstring& extension : splitList(pathExt)) {
    if (isProgramExtension(extension)) extensions.push_back(std::move(extension));
  }
  return extensions;
}

std::size_t rootLength(std::wstring_view path) {
  std::size_t pos = 0;
  bool unc = false;
  // The UNC prefix begins with the plain long-path prefix, so it is tested first; otherwise the
  // root would end after four characters, before the server and the share.
  if (path.starts_with(kLongUncPrefix)) {
    pos = kLongUncPrefix.size();
    unc = true;
  } else if (path.starts_with(kLongPathPrefix)) {
    pos = kLongPathPrefix.size();
  } else if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    pos = 2;
    unc = true;
  }
  if (unc) {
    // The server and the share.
    for (int element = 0; element < 2; ++element) {
      while (pos < path.size() && !isSeparator(path[pos]))
        ++pos;
      if (pos < path.size()) ++pos;
    }
    // For \\host\share\dir this is 13, with the separator after the share included.
    return pos;
  }
  if (path.size() >= pos + 2 && path[pos + 1] == L':') pos += 2;
  if (pos < path.size() && isSeparator(path[pos])) ++pos;
  return pos;
}

std::wstring longPathForm(std::wstring_view path) {
  if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') {
    return std::wstring(kLongUncPrefix) + std::wstring(path.substr(2));
  }
  return std::wstring(kLongPathPrefix) + std::wstring(path);
}

}  // namespace rw::windows
