// Which repositories a repository may name as its standards, and URLs as they are shown.
// A repository that other people control names its standards in .gitmodules; the team
// program follows such a URL only where the operator allowed it: on the allow-list, or
// without one in the same place as the repository itself. Nothing here runs git or
// touches a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rw::team::urls {

// A repository's URL as git reads one: "scheme://[user-info@]host/path", the scp form
// "[user@]host:path", or a local path.
struct Url {
  std::string scheme;    // lower case; "file" for a local path, "scp" for the scp form
  std::string userInfo;  // what stands before the host's "@" (a user name, a token)
  std::string host;      // lower case, with its port; empty for a local path
  std::string path;      // from its first "/" (the scp form: all after the ":")
  bool local() const { return scheme == "file"; }
};
Url parse(std::string_view url);

// The text with the user information of every URL in it removed
// ("https://user:token@host/x" -> "https://host/x"); the scp form's user name stays.
std::string withoutCredentials(std::string_view text);

// A submodule's URL resolved against the URL of the repository that holds it, as git
// does for "./" and "../"; nothing when it climbs above the root of that URL (the host,
// or "/" for a local path). Any other URL as it is.
std::optional<std::string> resolve(std::string_view base, std::string_view url);

// The URL in the form the allow-list is matched in: without credentials, scheme and host
// in lower case, a local path as "file://" and the path, "." and ".." taken out of the
// path; nothing (and `why`) for one whose path climbs above its root, holds an encoded
// "." or "/", or is a relative local path.
std::optional<std::string> normalized(std::string_view url, std::string* why = nullptr);

// Whether `url` is an entry of `allowed` or lies below one (an entry that ends in "/" or
// ":", or the URL going on with "/"; an entry without ".git" matches the URL with it).
bool onList(std::string_view url, const std::vector<std::string>& allowed);

// Why the repository `repository` may not have its standards read from `standards`, where
// `allowed` is the operator's allow-list (empty: only the same scheme, host and parent path
// as the repository's); nothing when it may. A local path or file:// URL is followed only
// for a repository that was itself named by one. The words name the URL and the option
// that would allow it.
std::optional<std::string> refusal(std::string_view repository, std::string_view standards,
                                   const std::vector<std::string>& allowed);

}  // namespace rw::team::urls
