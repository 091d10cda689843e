#include "paths.h"

#include <vector>

namespace rw::paths {
namespace {

bool isSeparator(char c, Style style) {
  return c == '/' || (style.windows && c == '\\');
}

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Length of the volume name at the start of a Windows path: "C:" or "\\host\share".
std::size_t volumeLength(std::string_view path, Style style) {
  if (!style.windows) return 0;
  if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) return 2;
  if (path.size() >= 5 && isSeparator(path[0], style) && isSeparator(path[1], style) &&
      !isSeparator(path[2], style) && path[2] != '.') {
    std::size_t host = 2;
    while (host < path.size() && !isSeparator(path[host], style))
      ++host;
    if (host + 1 < path.size() && !isSeparator(path[host + 1], style)) {
      std::size_t share = host + 1;
      while (share < path.size() && !isSeparator(path[share], style))
        ++share;
      return share;
    }
  }
  return 0;
}

}  // namespace

std::string clean(std::string_view path, Style style) {
  std::size_t volume = volumeLength(path, style);
  std::string result;
  result.reserve(path.size() + 1);
  for (std::size_t i = 0; i < volume; ++i) {
    result += isSeparator(path[i], style) ? style.separator : path[i];
  }
  std::string_view rest = path.substr(volume);
  bool rooted = !rest.empty() && isSeparator(rest.front(), style);

  // Element boundaries in `result` after the volume (and root separator).
  std::vector<std::size_t> starts;
  if (rooted) result += style.separator;
  const std::size_t base = result.size();
  std::size_t dotdotFloor = 0;  // number of leading ".." elements that cannot be removed

  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(rest[i], style))
      ++i;
    std::size_t j = i;
    while (j < rest.size() && !isSeparator(rest[j], style))
      ++j;
    std::string_view element = rest.substr(i, j - i);
    i = j;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (starts.size() > dotdotFloor) {
        result.resize(starts.back() > base ? starts.back() - 1 : base);
        starts.pop_back();
        continue;
      }
      if (rooted) continue;
      ++dotdotFloor;
    }
    if (result.size() > base) result += style.separator;
    starts.push_back(result.size());
    result.append(element);
  }
  if (result.size() == base && !rooted) {
    if (volume > 2) return result;  // a bare share name, "\\host\share"
    result += '.';
  }
  // A relative Windows path whose first element holds a colon would read as a volume
  // name ("a\..\C:" is the file "C:" here, not the drive): keep it relative.
  if (style.windows && volume == 0 && !rooted) {
    for (char c : result) {
      if (c == style.separator) break;
      if (c == ':') {
        result.insert(0, std::string{'.', style.separator});
        break;
      }
    }
  }
  return result;
}

std::string join(std::string_view a, std::string_view b, Style style) {
  if (a.empty() && b.empty()) return std::string();
  if (a.empty()) return clean(b, style);
  if (b.empty()) return clean(a, style);
  std::string joined;
  joined.reserve(a.size() + b.size() + 1);
  joined.append(a);
  joined += style.separator;
  joined.append(b);
  return clean(joined, style);
}

std::string join(std::string_view a, std::string_view b, std::string_view c, Style style) {
  return join(join(a, b, style), c, style);
}

bool isAbsolute(std::string_view path, Style style) {
  if (!style.windows) return !path.empty() && path.front() == '/';
  std::size_t volume = volumeLength(path, style);
  if (volume > 2) return true;  // UNC
  return volume == 2 && path.size() > 2 && isSeparator(path[2], style);
}

std::string absolute(std::string_view path, std::string_view cwd, Style style) {
  if (isAbsolute(path, style)) return clean(path, style);
  if (cwd.empty()) return std::string();
  // On Windows a path with a root but no volume ("\x") is on the current volume.
  if (style.windows && !path.empty() && isSeparator(path.front(), style)) {
    return clean(std::string(cwd.substr(0, volumeLength(cwd, style))) + std::string(path), style);
  }
  return join(cwd, path, style);
}

std::string directory(std::string_view path, Style style) {
  std::size_t volume = volumeLength(path, style);
  std::size_t last = path.size();
  while (last > volume && !isSeparator(path[last - 1], style))
    --last;
  std::string dir = clean(path.substr(volume, last - volume), style);
  if (dir == "." && volume > 2) return std::string(path.substr(0, volume));
  std::string result(path.substr(0, volume));
  for (char& c : result) {
    if (isSeparator(c, style)) c = style.separator;
  }
  return result + dir;
}

}  // namespace rw::paths
