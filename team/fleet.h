// What `status` and `rollout` share when they work on many repositories: git processes
// run a bounded number at a time from this one thread, a temporary directory of the
// program's own, git run so that nothing read from a repository becomes an option or
// widens what git runs or fetches, the standards repository's releases, and whether an
// output that differs from what is generated holds text written by hand.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "freshness.h"
#include "git.h"
#include "history.h"
#include "model.h"
#include "platform.h"

namespace rw::team::fleet {

// A git command: its arguments after "git", and its standard input.
struct Command {
  std::vector<std::string> args;
  std::optional<std::string> input;
};

// The work on one repository, as a sequence of git commands each chosen from the result
// of the one before.
class Job {
 public:
  virtual ~Job() = default;
  // The next command, given the result of the previous one (nullptr at the start);
  // nothing when the job is done.
  virtual std::optional<Command> next(const platform::ProgramResult* last) = 0;
  // The job cannot go on (memory ran out while it worked): it is done, with `why`.
  virtual void abandon(const std::string& why) { (void)why; }
};

// Runs jobs with at most `parallel` git processes at a time, from this one thread; a job's
// `done` may add more jobs.
class Scheduler {
 public:
  explicit Scheduler(std::size_t parallel);
  // `first`: before the jobs waiting (one that others wait for).
  void add(Job* job, std::function<void()> done = {}, bool first = false);
  // Until every job added, before or while it runs, is done.
  void run();

 private:
  std::size_t parallel_;
  std::deque<std::pair<Job*, std::function<void()>>> waiting_;
};

// Runs the jobs with at most `parallel` git processes at a time.
void runJobs(const std::vector<Job*>& jobs, std::size_t parallel);

// The default of --jobs: the number of processors.
std::size_t defaultJobs();

// The value of --jobs: a number from 1 to 9999; nothing for anything else.
std::optional<std::size_t> jobsOf(const std::string& value);

// Sets up the environment of every git process: none of the variables that point git at
// another repository, index or object store, no prompt for a password, no pager.
void prepareEnvironment();

// The program's own temporary directory, removed with all it holds at the end.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // A new name below it for a repository (not created).
  std::string fresh(std::string_view stem);
  // The options that go before every git command: no hooks (an empty directory), no file
  // system monitor, no protocol beyond git's defaults and never ext::, objects checked as
  // they arrive, no submodule fetched.
  std::vector<std::string> gitOptions() const;

 private:
  std::string path_;
  std::string hooks_;
  int count_ = 0;
};

// `git <options> --git-dir=<gitDir> <args>` (or `-C <dir>` when `workTree`).
Command gitIn(const Workspace& ws, const std::string& dir, std::vector<std::string> args,
              bool workTree = false);

// Why git must not be given `url` (a URL or path read from a repository or the command
// line): one that could be taken as an option, that names a remote helper ("ext::", any
// "<name>::"), or holds control characters. Nothing when it may be given, after "--".
std::optional<std::string> refusedUrl(std::string_view url);

// A repository named on the command line: a local path that exists becomes absolute.
std::string repositoryUrl(const std::string& given);

// The repositories named on standard input (`-` on the command line): one a line, blank
// lines and lines that start with '#' left out; appended to `into`.
void repositoriesFromInput(std::vector<std::string>& into);

// The entries of a .gitmodules file: [submodule "name"] with its path and url.
struct Submodule {
  std::string name, path, url;
};
std::vector<Submodule> parseGitmodules(std::string_view text);

// What is wrong with a repository's .gitmodules: a path that leads out of the
// repository or begins with "-", a URL refusedUrl refuses. Empty when nothing is.
std::string gitmodulesProblem(const std::vector<Submodule>& submodules);

// Why a team command may not write `path` (relative to the top of the work tree `top`):
// a link on the way, or the file itself, leads out of the work tree. Nothing when it may.
std::optional<std::string> outsideWorkTree(const std::string& top, const std::string& path);

// The message of a git process that failed: its last "fatal:" or "error:" line, else its
// last line, else `fallback`.
std::string failure(const platform::ProgramResult& result, std::string_view fallback);

// The largest file read from a repository or its standards, by default
// (--max-file-size): a larger one fails its repository's row unread.
inline constexpr std::size_t kDefaultMaxFileSize = std::size_t{16} << 20;

// Where the standards of the repositories may come from, and how much is read of them.
struct Limits {
  std::string named;                 // --standards: for every pointer
  std::vector<std::string> allowed;  // --allow-standards, --allow-standards-file
  std::size_t maxFileSize = kDefaultMaxFileSize;
};

// Takes the options that status and rollout share at args[i] (moving i past their
// values): 1 when it took one, 0 when args[i] is none of them, -1 (and `error`) when its
// value is wrong.
int limitOption(const std::vector<std::string>& args, std::size_t& i, Limits& limits,
                std::string& error);

// One repository as read from its server: the tree of its default branch and the texts of
// the files its configurations read (nothing for one the tree does not hold).
struct Repo {
  std::string given;  // as named on the command line
  std::string url;
  std::string dir;    // its clone in the workspace
  std::string error;  // why it could not be read
  Listing tree;
  Model model;
  std::vector<Submodule> submodules;
  std::map<std::string, std::optional<std::string>> files;  // by path
};

// Clones a repository's default branch into repo.dir without its blobs (where the server
// filters them), at depth 1 or, with `history`, with all its commits; then fetches and
// reads the blobs of the configurations and of .gitmodules, then those the configurations
// read.
std::unique_ptr<Job> readJob(Repo& repo, const Workspace& ws, std::size_t maxFileSize,
                             bool history = false);

// A standards repository and the texts read from it, by "<commit>:<path>".
struct Standards {
  std::unique_ptr<History> repo;
  std::string error;   // why it could not be cloned
  bool ready = false;  // cloned (or failed) and its tags read
  std::map<std::string, std::optional<std::string>> texts;
  // Reads the texts of `objectNames` not read yet, in one process. A read that fails is
  // kept as no answer: it throws ReadFailure, for the row that asked alone.
  void fetch(const std::vector<std::string>& objectNames);
};

// A read that failed while one row was worked out: that row fails with its words.
struct ReadFailure {
  std::string message;
};

// The standards a pointer holds: `named` (--standards), or the submodule's URL in
// .gitmodules resolved against the repository's where the allow-list or the place of the
// repository allows it. `error` says why there is none to read.
struct StandardsUrl {
  std::string url;
  std::string error;
};
StandardsUrl standardsUrlOf(const Repo& repo, const Pointer& pointer, const Limits& limits);

// The URLs of the standards repositories a repository's configurations read and may be
// read: their standards submodules' (or `named`) and those of submodules of override
// documents.
std::set<std::string> standardsUrls(const Repo& repo, const Limits& limits);

// The clone of a standards repository into `source`: sets its repo, and its error when the
// clone fails (then load() it and set ready).
std::unique_ptr<Job> standardsClone(Standards& source, const std::string& url, Workspace& ws,
                                    std::size_t maxFileSize);

// Clones each standards repository that the repositories' configurations name and may
// read, once, whole (its history and tags tell the releases), a bounded number at a time.
std::map<std::string, Standards> cloneStandards(const std::vector<Repo>& repos,
                                                const Limits& limits, Workspace& ws,
                                                std::size_t jobs);

// The state of each generated file of a project: fresh, missing, or, where it differs,
// stale when every line is one the generator writes (now, or from the standards that a
// version stamp in it names: `earlier(stamp)`, nothing when unknown) and edited when not.
// Only Markdown outputs can be edited: the settings and the ignore file are merged into
// what they hold.
std::vector<OutputState> outputStates(
    const Generated& generated, const std::string& version,
    const std::function<bool(const std::string&)>& sameStandards,
    const std::function<std::optional<Generated>(const std::string&)>& earlier);

// The texts of a project's requests, from the standards (`inPointer`) and from the
// project's own files.
std::vector<std::optional<std::string>> requestTexts(
    const std::vector<Request>& wanted,
    const std::function<std::optional<std::string>(const Request&)>& text);

// The override documents that the repository's configurations read from a submodule of
// their own, from its clone in `standards` at the recorded commit, into repo.files (by
// their paths from the top; nothing for a document the submodule lacks). Where the
// submodule itself cannot be read, repo.error says so.
void readOverridesInSubmodules(Repo& repo, std::map<std::string, Standards>& standards,
                               const Limits& limits);

// The texts of a project's requests: the standards files from `source` at the commit
// `sha` (nothing: the standards lie in the repository), the others from `file`.
// `maxRead` (0: none) bounds the texts together, a topic listed many times counted each
// time: past it, ReadFailure.
std::vector<std::optional<std::string>> textsAt(
    const Project& project, Standards* source, const std::string& sha,
    const std::function<std::optional<std::string>(const std::string&)>& file,
    std::size_t maxRead = 0);

// What one configuration may read in all, for `maxRead`: four times the largest file.
inline std::size_t readBound(std::size_t maxFileSize) {
  return maxFileSize > SIZE_MAX / 4 ? SIZE_MAX : 4 * maxFileSize;
}

// What a project generates from the standards at `sha` (whose stamp is `version`), and the
// state of each of its outputs.
struct Evaluation {
  std::vector<std::optional<std::string>> texts;  // in the order of requests()
  Generated generated;
  std::vector<OutputState> states;  // one per generated file
};
Evaluation evaluate(const Project& project, Standards* source, const std::string& sha,
                    const std::string& version,
                    const std::function<std::optional<std::string>(const std::string&)>& file,
                    std::size_t maxRead = 0);

}  // namespace rw::team::fleet
