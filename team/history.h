// The history of a standards repository, the one every command asks: a submodule's own
// repository on a checkout, or a clone in the program's workspace. What a commit is called
// (`describe`), what a version stamp names (`resolve`), whether two commits hold the same
// files (`same`), its blobs (`read`), whether it has a commit (`has`), how many releases a
// commit lacks (`behind`), and how two commits are related (it is the `Ancestry` of the
// move rule). Where it lacks a commit or a tag it fetches from its origin once, and keeps
// why a fetch failed for the message that names it.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git.h"
#include "moves.h"

namespace rw::team {

// A release tag: what stands before its numbers ("v", "dept-", "") and the numbers
// ("dept-1.2.0": "dept-", 1 2 0). Nothing for a tag without them ("latest", "v1.3.0-rc1").
struct Release {
  std::string Prefix;
  std::vector<long> Numbers;
};
std::optional<Release> releaseOf(std::string_view tag);

// The release tags among `tags`, by prefix, each prefix's oldest release first.
std::vector<std::string> releases(const std::vector<std::string>& tags);

// How many of the releases are newer than the newest of `included` with the same prefix:
// releases are compared within their prefix only. Without any release included, every
// release counts.
int behind(const std::vector<std::string>& releases, const std::vector<std::string>& included);

// Whether a name may be handed to git as a name of a commit (in the input of cat-file, or
// after --end-of-options): the characters of tag names and `git describe`, not beginning
// with "-" or ".", no "..", at most 200 characters.
bool plainRevision(std::string_view name);

class History : public Ancestry {
 public:
  // `name`: how messages name it (its URL, or the submodule's path).
  History(std::unique_ptr<Git> git, std::string name, bool canFetch)
      : git_(std::move(git)), name_(std::move(name)), canFetch_(canFetch) {}

  const std::string& name() const { return name_; }
  const Git& git() const { return *git_; }

  // Reads its tags.
  void load();
  // Whether it holds the commit (40 hex digits), fetched when it lacks it.
  bool has(const std::string& sha);
  // The version stamp of a commit (a sha, or "HEAD"): `git describe --tags --always`, else
  // the commit's first 12 digits ("unknown" for a name that is no sha).
  std::string describe(const std::string& sha);
  // The same for many commits, those not asked before in one process.
  void describeAll(const std::vector<std::string>& shas);
  // The commit a version stamp or tag names (fetched when it lacks it); empty when none.
  std::string resolve(const std::string& name);
  // Whether the files `paths` (all of it when empty) are the same at two commits, each
  // named by a sha or a version stamp.
  bool same(const std::string& a, const std::string& b, const std::vector<std::string>& paths);
  // How many releases it has that are newer than those a commit holds, within their
  // prefix; and the newest release with the prefix of the commit's own.
  int behind(const std::string& sha);
  std::string newest(const std::string& sha);
  // The blobs named by "<commit>:<path>".
  std::optional<std::vector<std::optional<std::string>>> read(
      const std::vector<std::string>& names) {
    return git_->read(names);
  }
  // The largest blob read (0: no limit); with one, `read` asks the sizes first.
  void limitFileSize(std::size_t bytes) { maxFileSize_ = bytes; }
  // The blobs, none larger than the limit: nothing when git fails; `tooLarge` names the
  // first larger than the limit, and then nothing is read.
  std::optional<std::vector<std::optional<std::string>>> read(const std::vector<std::string>& names,
                                                              std::string& tooLarge);
  // What many version stamps or tags name, those not asked before in one process (no
  // fetch).
  void resolveAll(const std::vector<std::string>& names);
  // That process in two halves, for a caller that runs it: the names of `names` it asks
  // (once each), and the input of `cat-file --batch-check=%(objectname)` for them (empty:
  // none to ask); then what it printed (nothing when it failed) taken as their answers.
  std::vector<std::string> unresolved(const std::vector<std::string>& names) const;
  static std::string resolveInput(const std::vector<std::string>& asked);
  void takeResolved(const std::vector<std::string>& asked, const std::optional<std::string>& out);
  std::optional<bool> isAncestor(const std::string& ancestor, const std::string& commit) override;

  // Why the last fetch from its origin failed, in git's words; empty when none failed.
  const std::string& fetchError() const { return fetchError_; }

 private:
  bool fetch();
  std::optional<std::string> mergeBase(const std::string& a, const std::string& b);
  std::vector<std::string> included(const std::string& sha);

  std::unique_ptr<Git> git_;
  std::string name_;
  bool canFetch_;
  bool fetched_ = false;
  std::size_t maxFileSize_ = 0;
  std::string fetchError_;
  std::vector<std::string> releases_;
  std::map<std::string, std::string> describes_, resolved_;
  std::map<std::string, std::vector<std::string>> included_;
  std::map<std::string, bool> has_, same_;
  std::map<std::string, std::optional<std::string>> mergeBases_;  // by pair of commits
};

}  // namespace rw::team
