// Git as the team program asks it: one process per question, with no shell, and the
// listings and object contents it prints read into records.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace rw::team {

// One entry of a tree or of the index.
struct Entry {
  std::string Mode;  // "100644", "100755", "120000", "160000" (a submodule's commit)
  std::string Sha;
  std::string Path;  // relative to the top of the repository, with forward slashes
};

inline constexpr std::string_view kGitlinkMode = "160000";

// A tree or the index, by path.
using Listing = std::map<std::string, Entry>;

// `git ls-files -s -z`: "<mode> <sha> <stage>\t<path>\0"; entries of a merge conflict
// (stage 1 to 3) are returned in `conflicted`.
Listing parseIndex(std::string_view text, std::vector<std::string>* conflicted = nullptr);

// `git ls-tree -r -z <tree>`: "<mode> <type> <sha>\t<path>\0".
Listing parseTree(std::string_view text);

// `git cat-file --batch` answers for `count` requests, in order: the content of each blob,
// nothing for a missing object or one that is not a blob. Nothing at all when the output
// is cut short.
std::optional<std::vector<std::optional<std::string>>> parseBatch(std::string_view text,
                                                                  std::size_t count);

// The same, read as the output arrives, in pieces of any size: each blob goes into a
// buffer of its own, of the size its header announces, and the output is never held
// whole. Memory that runs out while it reads makes the answer nothing, and outOfMemory().
class BatchReader {
 public:
  explicit BatchReader(std::size_t count) : count_(count) {}
  void feed(std::string_view piece);
  // The answers, once the output has ended.
  std::optional<std::vector<std::optional<std::string>>> finish();
  bool outOfMemory() const { return outOfMemory_; }

 private:
  void header();

  std::size_t count_;
  std::vector<std::optional<std::string>> out_;
  std::string header_;         // the header line so far
  std::size_t remaining_ = 0;  // bytes of the current content and its line feed still due
  bool inContent_ = false;
  bool keep_ = false;  // the current content is a blob's
  bool broken_ = false;
  bool outOfMemory_ = false;
};

// The sizes `cat-file --batch-check` prints for `count` names, in order (nothing for a
// missing object or one that is not a blob); nothing at all when its output is cut short.
std::optional<std::vector<std::optional<std::size_t>>> parseSizes(std::string_view text,
                                                                  std::size_t count);

// The object ids `cat-file --batch-check=%(objectname)` prints for `count` names, in order
// (an empty one for a missing object); nothing at all when its output is cut short.
std::optional<std::vector<std::string>> parseObjectIds(std::string_view text, std::size_t count);

// The fields of a line that blanks separate.
std::vector<std::string_view> fieldsOf(std::string_view line);

// A change of a submodule's commit, from a line of `--raw` output
// (":<old mode> <new mode> <old> <new> <status>\t<path>"): the commits before and after,
// each empty where that side is no submodule. Nothing for any other line.
struct GitlinkChange {
  std::string Path;
  std::string From;
  std::string To;
};
std::optional<GitlinkChange> gitlinkChange(std::string_view line);

// What git said when it failed: every line of its standard error, joined by blanks
// ("git gave no reason" when it said nothing).
std::string gitWords(const platform::ProgramResult& result);

// Where git's words name a lock file that already exists (".../index.lock': File exists"),
// the fix: that lock is left by a git that stopped, to be removed when no other git runs.
// Nothing for other words.
std::optional<std::string> staleLockFix(std::string_view words);

// The parts with `with` between them.
std::string joined(const std::vector<std::string>& parts, std::string_view with);

// A repository as the team program asks it: one git process per question. The one seam
// between the team's rules and git: the units take a `Git&`, and unit tests hand them a
// fake that answers from a table.
class Git {
 public:
  virtual ~Git() = default;

  // Runs git with `args` after the repository options: whether it exited with status 0,
  // what it printed and its standard error (git's own words for a failure).
  virtual platform::ProgramResult call(const std::vector<std::string>& args,
                                       std::optional<std::string_view> input = {}) const = 0;

  // The same, with only what it printed. True on exit status 0.
  bool run(const std::vector<std::string>& args, std::string& out,
           std::optional<std::string_view> input = std::nullopt) const;

  // The blobs named by `names` ("<sha>", ":<path>", "<commit>:<path>"), one process.
  std::optional<std::vector<std::optional<std::string>>> read(
      const std::vector<std::string>& names) const;

  // The same, one process that also reads the objects of the repositories whose object
  // directories are `alternates` (a submodule's, whose commits the names may name): the
  // directories are handed to git through GIT_ALTERNATE_OBJECT_DIRECTORIES, after any the
  // environment already names. Nothing when git fails or a directory cannot be named so.
  std::optional<std::vector<std::optional<std::string>>> read(
      const std::vector<std::string>& names, const std::vector<std::string>& alternates) const;

  // Runs git as call() does, its standard output handed to `sink` in pieces (the result's
  // output empty). This one hands it over whole once git has ended.
  virtual platform::ProgramResult stream(const std::vector<std::string>& args,
                                         std::optional<std::string_view> input,
                                         const std::function<void(std::string_view)>& sink) const;

  // The object ids that `names` name, one process; an empty one for a missing object.
  std::optional<std::vector<std::string>> objectIds(const std::vector<std::string>& names) const;
};

// The git of this system, started for one repository.
class SystemGit : public Git {
 public:
  // `top` is the top of the work tree; `gitDir`, when given, the repository itself, passed
  // as --git-dir (a submodule's repository).
  explicit SystemGit(std::string top, std::string gitDir = std::string());
  platform::ProgramResult call(const std::vector<std::string>& args,
                               std::optional<std::string_view> input = {}) const override;
  // Hands the output over as it arrives.
  platform::ProgramResult stream(const std::vector<std::string>& args,
                                 std::optional<std::string_view> input,
                                 const std::function<void(std::string_view)>& sink) const override;

 private:
  std::vector<std::string> arguments(const std::vector<std::string>& args) const;

  std::string top_;
  std::string gitDir_;
};

}  // namespace rw::team
