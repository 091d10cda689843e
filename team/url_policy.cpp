/*
 * Decides whether a repository may take its standards from a given URL. parse splits a URL, scp
 * form or local path into the same parts, and normalized turns them into one comparable text
 * without user info. refusal compares these texts, against the allow-list if there is one and
 * otherwise against the repository's own place, and returns either nothing or the message to show.
 * Separately, resolve makes a relative URL absolute against a base, and withoutCredentials cleans
 * text before it is shown.
 */
#include "url_policy.h"

#include <algorithm>

#include "text.h"

namespace rw::team::urls {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale and other bytes stay as
// they are.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return out;
}

// The scp form: a ":" before any "/", and not a drive letter ("C:/", "C:\").
bool scpForm(std::string_view url) {
  const std::size_t colon = url.find(':');
  // A colon in first place leaves no host before it, so such a text is not the scp form.
  if (colon == std::string_view::npos || colon == 0) return false;
  if (url.substr(0, colon).find('/') != std::string_view::npos) return false;
  return !(colon == 1 && url.size() > 2 && (url[2] == '/' || url[2] == '\\'));
}

// "C:/x" is absolute, "C:x" is not: it depends on the current directory of that drive.
bool absoluteLocal(std::string_view path) {
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return true;
  return path.size() > 2 && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

// The path with "." and ".." taken out; nothing when ".." climbs above the root.
std::optional<std::string> cleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    // Doubled and trailing slashes make empty parts, which drop out here: "/a//b/./c/" becomes
    // "/a/b/c". Two spellings of one path thus compare equal.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "/a/../../b" ends here: the second ".." finds nothing left to remove.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out.append(part);
  }
  return out.empty() ? std::string("/") : out;
}

// "/team/app" gives "/team"; "/app" gives "/", as the root is its own parent.
std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Messages quote URLs through this function, so a password in one does not reach the output.
std::string shown(std::string_view url) {
  return text::quote(withoutCredentials(url));
}

}  // namespace

Url parse(std::string_view url) {
  Url out;
  const std::size_t scheme = url.find("://");
  if (scheme != std::string_view::npos && scheme > 0 &&
      url.substr(0, scheme).find_first_of("/\\@") == std::string_view::npos) {
    out.scheme = lower(url.substr(0, scheme));
    std::string_view rest = url.substr(scheme + 3);
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    out.path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      out.userInfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    out.host = lower(authority);
    if (out.scheme == "file" && out.host == "localhost") out.host.clear();
    return out;
  }
  if (scpForm(url)) {
    out.scheme = "scp";
    const std::size_t colon = url.find(':');
    std::string_view host = url.substr(0, colon);
    const std::size_t at = host.rfind('@');
    if (at != std::string_view::npos) {
      out.userInfo = std::string(host.substr(0, at));
      host.remove_prefix(at + 1);
    }
    out.host = lower(host);
    out.path = std::string(url.substr(colon + 1));
    return out;
  }
  // Whatever is left is a local path, with backslashes turned so that it compares equal to the
  // same path written with slashes.
  out.scheme = "file";
  out.path = std::string(url);
  std::replace(out.path.begin(), out.path.end(), '\\', '/');
  return out;
}

std::string withoutCredentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t at = text.find("://"); at != std::string_view::npos;
       at = text.find("://", at + 3)) {
    const std::size_t start = at + 3;
    if (start < done) continue;
    const std::size_t end = text.find_first_of("/?#\"'<> \t\r\n", start);
    const std::string_view authority =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::size_t user = authority.rfind('@');
    if (user == std::string_view::npos) continue;
    out.append(text.substr(done, start - done));
    done = start + user + 1;
  }
  out.append(text.substr(done));
  return out;
}

std::optional<std::string> resolve(std::string_view base, std::string_view url) {
  if (url.rfind("./", 0) != 0 && url.rfind("../", 0) != 0) return std::string(url);
  std::string result(base);
  // Otherwise the first "../" would remove just the empty part after a trailing slash and not the
  // last name.
  while (!result.empty() && result.back() == '/')
    result.pop_back();
  // What no "../" may take away: "scheme://host", "host:" of the scp form, "/" of a path.
  std::size_t root = 0;
  const std::size_t scheme = result.find("://");
  if (scheme != std::string::npos) {
    const std::size_t slash = result.find('/', scheme + 3);
    root = slash == std::string::npos ? result.size() : slash;
  } else if (scpForm(result)) {
    root = result.find(':') + 1;
  } else if (!result.empty() && result.front() == '/') {
    root = 0;
  } else if (absoluteLocal(result)) {
    root = 2;
  } else {
    return std::nullopt;  // a relative base: the result would depend on the directory
  }
  std::string_view rest = url;
  for (;;) {
    if (rest.rfind("./", 0) == 0) {
      rest.remove_prefix(2);
    } else if (rest.rfind("../", 0) == 0) {
      rest.remove_prefix(3);
      const std::size_t cut = result.find_last_of('/');
      if (cut != std::string::npos && cut >= root) {
        result.resize(cut);
      } else if (result.size() > root) {
        // For a base with no slash after its root: "git@h:app" with "../rules" is cut to "git@h:"
        // and gives "git@h:rules". One more "../" finds only the root and yields nothing.
        result.resize(root);
      } else {
        return std::nullopt;
      }
    } else {
      break;
    }
  }
  // Only leading steps were resolved above. A ".." further in is refused, since it could climb out
  // of the place just worked out.
  if (rest.find("/../") != std::string_view::npos || rest == ".." || rest.rfind("../", 0) == 0 ||
      (rest.size() >= 3 && rest.substr(rest.size() - 3) == "/.."))
    return std::nullopt;
  // After "host:" a slash would turn a path relative to the login directory into an absolute one.
  if (!result.empty() && result.back() == ':') return result + std::string(rest);
  return result + "/" + std::string(rest);
}

std::optional<std::string> normalized(std::string_view url, std::string* why) {
  auto fail = [&](const char* reason) -> std::optional<std::string> {
    if (why) *why = reason;
    return std::nullopt;
  };
  const Url parts = parse(url);
  if (parts.local() && parts.host.empty() && !absoluteLocal(parts.path))
    return fail("a relative path (it would be read from the current directory)");
  if (!parts.local()) {
    // A server may decode these after the comparison here, so "%2e%2e" could lead elsewhere than
    // the text suggests. Lowering the path first finds "%2E" as well.
    const std::string path = lower(parts.path);
    if (path.find("%2e") != std::string::npos || path.find("%2f") != std::string::npos ||
        path.find("%5c") != std::string::npos || path.find('\\') != std::string::npos)
      return fail("an encoded \".\" or \"/\" in its path");
  }
  std::string path = parts.path;
  if (parts.scheme == "scp" && (path.empty() || path.front() != '/')) path = "/" + path;
  const std::optional<std::string> clean = cleanPath(path);
  if (!clean) return fail("a path that climbs above its root");
  return parts.scheme + "://" + parts.host + *clean;
}

// An entry covers its own URL, that URL with ".git" added, and whatever lies below it. An entry
// that cannot be normalized matches nothing.
bool onList(std::string_view url, const std::vector<std::string>& allowed) {
  const std::optional<std::string> have = normalized(url);
  if (!have) return false;
  for (const std::string& entry : allowed) {
    std::optional<std::string> want = normalized(entry);
    if (!want) continue;
    const bool open = entry.back() == '/' || entry.back() == ':';
    if (open && want->back() != '/') *want += "/";
    if (*have == *want || *have == *want + ".git") return true;
    if (have->size() > want->size() && have->compare(0, want->size(), *want) == 0 &&
        (want->back() == '/' || (*have)[want->size()] == '/'))
      return true;
  }
  return false;
}

// Nothing means that the URL may be used; otherwise the text says why not and which option helps.
std::optional<std::string> refusal(std::string_view repository, std::string_view standards,
                                   const std::vector<std::string>& allowed) {
  const std::string what = "the standards URL " + shown(standards);
  const Url repo = parse(repository);
  const Url source = parse(standards);
  // Stands before the allow-list, so no entry there can let a repository named by a URL point at
  // local files.
  if (source.local() && !repo.local())
    return what +
           " is a local path or file:// URL, which a repository named by a URL may "
           "not name: name the standards with --standards " +
           shown(standards);
  std::string why;
  const std::optional<std::string> have = normalized(standards, &why);
  if (!have) return what + " is refused: " + why + "; name the standards with --standards URL";
  // A list that is not empty replaces the rule of the same place: even a neighbour of the
  // repository must then be on it.
  if (!allowed.empty()) {
    if (onList(standards, allowed)) return std::nullopt;
    return what + " is not on the allow-list: allow it with --allow-standards " + shown(standards);
  }
  const std::optional<std::string> home = normalized(repository);
  if (home && repo.scheme == source.scheme && repo.host == source.host &&
      parentOf(home->substr(home->find("://") + 3 + repo.host.size())) ==
          parentOf(have->substr(have->find("://") + 3 + source.host.size())))
    return std::nullopt;
  return what +
         " is not in the same place as the repository (the same scheme, host and "
         "parent path): allow it with --allow-standards " +
         shown(standards);
}

}  // namespace rw::team::urls
