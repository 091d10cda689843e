/*
 * Parses release tags and answers questions about the commits of one repository by running git and
 * keeping the answers in maps. The free functions at the top turn a tag into a prefix and numbers,
 * and the counting and ordering of releases rest on that. A lookup goes to its map first and then
 * to git; has() and resolve() may also trigger the single fetch and ask again. A successful fetch
 * empties four of the maps and reloads the tags, so an answer is stored only after that step. The
 * release list is empty until load() has run.
 */
#include "history.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "names.h"
#include "text.h"

namespace rw::team {
namespace {

// Lowercase and full length only: a shortened or uppercase id does not pass, nor does a 64-digit
// one.
bool hex40(std::string_view s) {
  return s.size() == 40 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::vector<std::string> nonEmptyLines(std::string_view out) {
  std::vector<std::string> lines;
  for (std::string_view line : text::lines(out)) {
    line = text::trim(line);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

}  // namespace

// Works from the end of the tag backwards. "dept-v1.2.0" gives the numbers "1.2.0" and the prefix
// "dept-v", which is cut to "dept-"; "latest" ends in no digit and gives nothing.
std::optional<Release> releaseOf(std::string_view tag) {
  // The numbers are the tag's end: digits and dots after the last character that is
  // neither.
  std::size_t start = tag.size();
  while (start > 0 && ((tag[start - 1] >= '0' && tag[start - 1] <= '9') || tag[start - 1] == '.'))
    --start;
  std::string_view numbers = tag.substr(start);
  // A dot right after the prefix belongs to the prefix's own name, not to the numbers.
  while (!numbers.empty() && numbers.front() == '.') {
    numbers.remove_prefix(1);
    ++start;
  }
  if (numbers.empty()) return std::nullopt;
  // A prefix holds no digit (so "v1.3.0-rc1" is none), and a "v" before the numbers is
  // the same release as none ("v1.2.0" and "1.2.0", "dept-v1.2" and "dept-1.2").
  std::string_view prefix = tag.substr(0, start);
  if (prefix.find_first_of("0123456789") != std::string_view::npos) return std::nullopt;
  // The "v" is dropped only when it stands alone or follows a separator, so "rev1.2" keeps the
  // prefix "rev".
  if (!prefix.empty() && (prefix.back() == 'v' || prefix.back() == 'V') &&
      (prefix.size() == 1 || prefix[prefix.size() - 2] == '-' || prefix[prefix.size() - 2] == '_' ||
       prefix[prefix.size() - 2] == '/'))
    prefix.remove_suffix(1);
  Release release;
  release.Prefix = std::string(prefix);
  while (true) {
    const std::size_t dot = numbers.find('.');
    const std::string_view part = numbers.substr(0, dot);
    // An empty part comes from a doubled or trailing dot, as in "1..2" or "1.2.". At most nine
    // digits keeps the value within a 32-bit long, so strtol cannot overflow.
    if (part.empty() || part.size() > 9) return std::nullopt;
    release.Numbers.push_back(std::strtol(std::string(part).c_str(), nullptr, 10));
    if (dot == std::string_view::npos) break;
    numbers.remove_prefix(dot + 1);
  }
  return release;
}

std::vector<std::string> releases(const std::vector<std::string>& tags) {
  // The sort key is prefix, then numbers, then the tag's own text. Numbers compare as integers, so
  // 1.10 comes after 1.9, and "1.2.0" and "v1.2.0", equal in the first two, still get a fixed
  // order.
  std::vector<std::pair<std::pair<std::string, std::vector<long>>, std::string>> found;
  for (const std::string& tag : tags) {
    if (std::optional<Release> release = releaseOf(tag))
      found.push_back({{release->Prefix, release->Numbers}, tag});
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [key, tag] : found)
    out.push_back(std::move(tag));
  return out;
}

// With v1.0, v1.1, v1.2 and dept-1.0 as releases and v1.1 included, the map holds 1.1 under the
// empty prefix. Only v1.2 is counted, because dept-1.0 has a prefix that nothing included shares.
int behind(const std::vector<std::string>& releases, const std::vector<std::string>& included) {
  std::map<std::string, std::vector<long>> newest;  // by prefix
  for (const std::string& tag : included) {
    std::optional<Release> release = releaseOf(tag);
    if (!release) continue;
    auto found = newest.find(release->Prefix);
    if (found == newest.end() || found->second < release->Numbers)
      newest[release->Prefix] = release->Numbers;
  }
  int count = 0;
  for (const std::string& tag : releases) {
    const std::optional<Release> release = releaseOf(tag);
    if (!release) continue;
    if (newest.empty()) {
      ++count;
      continue;
    }
    auto found = newest.find(release->Prefix);
    if (found != newest.end() && found->second < release->Numbers) ++count;
  }
  return count;
}

// Blanks, line feeds, ":" and "^" are outside the allowed set. Callers rely on this when they
// append "^{commit}", write one name per line or join two names with a blank into a map key.
bool plainRevision(std::string_view name) {
  return !name.empty() && name[0] != '-' && name[0] != '.' && name.size() <= 200 &&
         name.find("..") == std::string_view::npos &&
         name.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._/+-") ==
             std::string_view::npos;
}

bool History::fetch() {
  if (!canFetch_ || fetched_) return false;
  // Set before git runs, so a failed attempt also uses up the one fetch.
  fetched_ = true;
  const platform::ProgramResult result = git_->call({"fetch", "-q", "--tags", "origin"});
  fetchError_ = result.ok ? std::string() : gitWords(result);
  if (result.ok) {
    // New objects and tags can turn a remembered "missing" into a hit and change which tags a
    // commit holds or how two commits relate, so these answers must be asked afresh.
    has_.clear();
    resolved_.clear();
    included_.clear();
    mergeBases_.clear();
    load();
  }
  return result.ok;
}

void History::load() {
  std::string out;
  // Emptied first, so a failed listing leaves no releases rather than the old ones.
  releases_.clear();
  // Only a tag that names a commit, or an annotated tag of a commit, is a release.
  if (git_->run(
          {"for-each-ref", "--format=%(objecttype) %(*objecttype) %(refname:strip=2)", "refs/tags"},
          out)) {
    std::vector<std::string> tags;
    for (const std::string& line : nonEmptyLines(out)) {
      // The second field is empty for a tag that is not annotated, so "commit  v1.0" has its
      // blanks at 6 and 7 and an empty middle, while "tag commit v1.0" has them at 3 and 10.
      const std::size_t first = line.find(' ');
      const std::size_t second =
          first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
      if (second != std::string::npos &&
          names::peelsToCommit(std::string_view(line).substr(0, first),
                               std::string_view(line).substr(first + 1, second - first - 1)))
        tags.push_back(line.substr(second + 1));
    }
    releases_ = releases(tags);
  }
}

std::vector<std::string> History::unresolved(const std::vector<std::string>& names) const {
  std::vector<std::string> asked;
  std::set<std::string> seen;
  for (const std::string& name : names) {
    // The insertion stands last, so a name enters the set only when it is really asked; the order
    // of first appearance is kept, which takeResolved() needs to pair the answers.
    if (plainRevision(name) && resolved_.count(name) == 0 && seen.insert(name).second)
      asked.push_back(name);
  }
  return asked;
}

std::string History::resolveInput(const std::vector<std::string>& asked) {
  std::string input;
  for (const std::string& name : asked)
    input += name + "^{commit}\n";  // a plain revision holds no line feed
  return input;
}

// Answers are matched to names by position, so `asked` must be the same list, in the same order,
// that resolveInput() was given.
void History::takeResolved(const std::vector<std::string>& asked,
                           const std::optional<std::string>& out) {
  const std::optional<std::vector<std::string>> ids =
      out ? parseObjectIds(*out, asked.size()) : std::nullopt;
  if (!ids) return;  // each asked again alone
  // A name it lacks is asked again alone where a fetch may still bring it; else it is none.
  const bool final = !canFetch_ || fetched_;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    if (hex40((*ids)[i])) {
      resolved_[asked[i]] = (*ids)[i];
    } else if (final) {
      resolved_[asked[i]] = std::string();
    }
  }
}

void History::resolveAll(const std::vector<std::string>& names) {
  const std::vector<std::string> asked = unresolved(names);
  if (asked.empty()) return;
  std::string out;
  const bool ok = git_->run({"cat-file", "--batch-check=%(objectname)"}, out, resolveInput(asked));
  takeResolved(asked, ok ? std::optional<std::string>(std::move(out)) : std::nullopt);
}

std::optional<std::vector<std::optional<std::string>>> History::read(
    const std::vector<std::string>& names, std::string& tooLarge) {
  if (maxFileSize_ == 0) return git_->read(names);
  std::string input;
  for (const std::string& name : names) {
    // A line feed would turn one name into two requests and shift the answers after it.
    if (name.find('\n') != std::string::npos) return std::nullopt;
    input += name + "\n";
  }
  std::string out;
  if (!git_->run({"cat-file", "--batch-check"}, out, input)) return std::nullopt;
  const std::optional<std::vector<std::optional<std::size_t>>> sizes =
      parseSizes(out, names.size());
  if (!sizes) return std::nullopt;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A missing object has no size and passes here; the read below then returns nothing for it.
    // `tooLarge` is written only in this branch, so it stays as the caller left it when git fails.
    if ((*sizes)[i] && *(*sizes)[i] > maxFileSize_) {
      // The name shown is what follows the first colon: "abc:docs/a.md" gives "docs/a.md". Without
      // a colon, npos + 1 wraps to 0 and the whole name is used.
      tooLarge = names::tooLarge(std::string_view(names[i]).substr(names[i].find(':') + 1),
                                 *(*sizes)[i], maxFileSize_);
      return std::nullopt;
    }
  }
  return git_->read(names);
}

bool History::has(const std::string& sha) {
  if (!hex40(sha)) return false;
  auto found = has_.find(sha);
  if (found != has_.end()) return found->second;
  std::string ignored;
  // The "^{commit}" suffix makes the id of a blob or tree count as absent, though the object
  // exists.
  bool present = git_->run({"cat-file", "-e", sha + "^{commit}"}, ignored);
  if (!present && fetch()) present = git_->run({"cat-file", "-e", sha + "^{commit}"}, ignored);
  // Written through the key, not through `found`: the fetch may have cleared the map and made that
  // iterator invalid.
  has_[sha] = present;
  return present;
}

std::string History::describe(const std::string& sha) {
  auto found = describes_.find(sha);
  if (found != describes_.end()) return found->second;
  std::string out;
  const std::string version =
      plainRevision(sha) &&
              git_->run({"describe", "--tags", "--always", "--end-of-options", sha}, out)
          ? std::string(text::trim(out))
      : hex40(sha) ? sha.substr(0, 12)
                   : std::string("unknown");
  describes_[sha] = version;
  return version;
}

void History::describeAll(const std::vector<std::string>& shas) {
  std::vector<std::string> args = {"describe", "--tags", "--always", "--end-of-options"};
  std::set<std::string> seen;
  for (const std::string& sha : shas) {
    if (hex40(sha) && describes_.count(sha) == 0 && seen.insert(sha).second) args.push_back(sha);
  }
  // Four fixed arguments come first, so a size of 6 means at least two commits.
  if (args.size() < 6) return;  // none, or one: asked alone when it is needed
  std::string out;
  if (!git_->run(args, out)) return;  // each asked again alone
  const std::vector<std::string> names = nonEmptyLines(out);
  // Git prints one line per commit, in order. With another count the lines cannot be paired, and
  // nothing is stored. For two commits, names[1] belongs to args[5].
  if (names.size() != args.size() - 4) return;
  for (std::size_t i = 0; i < names.size(); ++i)
    describes_[args[i + 4]] = names[i];
}

std::string History::resolve(const std::string& name) {
  if (!plainRevision(name)) return std::string();
  auto found = resolved_.find(name);
  if (found != resolved_.end()) return found->second;
  auto ask = [&] {
    std::optional<std::vector<std::string>> ids = git_->objectIds({name + "^{commit}"});
    return ids && ids->size() == 1 && hex40((*ids)[0]) ? (*ids)[0] : std::string();
  };
  std::string sha = ask();
  if (sha.empty() && fetch()) sha = ask();
  // An empty answer is kept too, so an unknown name does not start git again on the next call.
  resolved_[name] = sha;
  return sha;
}

bool History::same(const std::string& a, const std::string& b,
                   const std::vector<std::string>& paths) {
  if (!plainRevision(a) || !plainRevision(b)) return false;
  if (a == b) return true;
  // The key follows the order given: the same commits swapped, or the same paths in another order,
  // are asked and stored separately.
  std::string key = a + " " + b;
  for (const std::string& path : paths)
    key += "\n" + path;
  auto found = same_.find(key);
  if (found != same_.end()) return found->second;
  // --quiet reports through the exit status alone, 0 for no difference. Literal pathspecs keep
  // characters such as "*" in a path from acting as patterns, and the two --no options keep
  // configured diff drivers and text conversions out of the comparison.
  std::vector<std::string> args = {"--literal-pathspecs",
                                   "diff",
                                   "--quiet",
                                   "--no-ext-diff",
                                   "--no-textconv",
                                   "--end-of-options",
                                   a,
                                   b,
                                   "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  std::string ignored;
  // A git that fails gives the same false as a real difference.
  const bool result = git_->run(args, ignored);
  same_[key] = result;
  return result;
}

std::vector<std::string> History::included(const std::string& sha) {
  auto found = included_.find(sha);
  if (found != included_.end()) return found->second;
  std::string out;
  std::vector<std::string> tags;
  // A name that is no full sha, or a failed listing, yields an empty list, and behind() then
  // counts every release.
  if (hex40(sha) && git_->run({"tag", "--list", "--merged", sha}, out)) tags = nonEmptyLines(out);
  included_[sha] = tags;
  return tags;
}

int History::behind(const std::string& sha) {
  // Qualified because the member of the same name would otherwise hide the free function.
  return rw::team::behind(releases_, included(sha));
}

// Takes the prefix from the last release tag listed for the commit. Since releases_ runs from
// oldest to newest within a prefix, the last match wins. If the commit holds no release, the
// result is the last entry of the whole list, or empty when there is none.
std::string History::newest(const std::string& sha) {
  std::string prefix;
  bool any = false;
  for (const std::string& tag : included(sha)) {
    if (std::optional<Release> release = releaseOf(tag)) {
      prefix = release->Prefix;
      any = true;
    }
  }
  std::string newest;
  for (const std::string& tag : releases_) {
    // The dereference relies on releases() having kept only tags that releaseOf() can parse.
    if (!any || releaseOf(tag)->Prefix == prefix) newest = tag;
  }
  return newest;
}

std::optional<std::string> History::mergeBase(const std::string& a, const std::string& b) {
  // The smaller id goes first, so both orders of a pair share one entry.
  const std::string key = a < b ? a + " " + b : b + " " + a;
  auto found = mergeBases_.find(key);
  if (found != mergeBases_.end()) return found->second;
  // One process answers both directions of a pair; no common commit at all (unrelated
  // histories) is an answer too, a commit it lacks (fetched once) none.
  auto ask = [&]() -> std::optional<std::string> {
    std::string out;
    if (!git_->run({"merge-base", "--all", "--end-of-options", a, b}, out)) return std::nullopt;
    // --all may print several bases, one per line; only the first is kept.
    return std::string(text::trim(out.substr(0, out.find('\n'))));
  };
  std::optional<std::string> base;
  if (hex40(a) && hex40(b)) {
    base = ask();
    // Git fails both for a missing commit and for unrelated histories. has() tells them apart and
    // may fetch, hence the second ask; if that fails with both commits present, the empty string
    // records "no common commit", while no value means unknown.
    if (!base && has(a) && has(b)) base = ask().value_or(std::string());
  }
  mergeBases_[key] = base;
  return base;
}

std::optional<bool> History::isAncestor(const std::string& ancestor, const std::string& commit) {
  const std::optional<std::string> base = mergeBase(ancestor, commit);
  if (!base) return std::nullopt;
  // A commit is an ancestor exactly when it is itself the merge base. The empty base of unrelated
  // histories never equals a sha, so it gives false rather than nothing.
  return *base == ancestor;
}

}  // namespace rw::team
