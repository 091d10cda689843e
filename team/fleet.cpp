/*
 * Runs git for many repositories side by side and works out the state of their generated outputs.
 * Jobs are small state machines: the scheduler asks for the next git command, runs it and hands
 * the result back, up to a set number at a time. A repository is first cloned and read into a
 * Repo, then the standards its submodules name are cloned once per URL, then override documents
 * held in submodules are added, and only then can outputs be evaluated. Failures in cloning or
 * reading a repository are kept as text in its Repo, and those of a standards clone in its
 * Standards, so one failure does not stop the others. Reads of standards texts throw ReadFailure
 * instead, which the caller must handle.
 */
#include "fleet.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <system_error>
#include <unordered_set>

#include "names.h"
#include "paths.h"
#include "text.h"
#include "url_policy.h"

namespace rw::team::fleet {

// At least one slot is kept: with none, run would have jobs waiting, never start one and never
// end.
Scheduler::Scheduler(std::size_t parallel) : parallel_(parallel == 0 ? 1 : parallel) {}

// The job is held by pointer and must outlive run. A done callback may add more jobs, since run
// looks at the queue again after each step; with first they go ahead of those already waiting.
void Scheduler::add(Job* job, std::function<void()> done, bool first) {
  if (first) {
    waiting_.emplace_front(job, std::move(done));
  } else {
    waiting_.emplace_back(job, std::move(done));
  }
}

// Fills the free slots from the queue, takes a program that has ended and gives its result to its
// job, until nothing runs and nothing waits. A job moves straight on to its next command and keeps
// its slot, so jobs begun are finished before more are opened.
void Scheduler::run() {
  platform::Programs programs;
  std::map<int, std::pair<Job*, std::function<void()>>> running;
  // Starts the job's next command; a job that has none is done.
  auto step = [&](Job* job, std::function<void()> done, const platform::ProgramResult* last) {
    std::optional<Command> command;
    // Running out of memory costs this one job: it is told through abandon, the command is
    // cleared, and its done callback still runs below, so whoever waits for the job is not left
    // hanging.
    try {
      command = job->next(last);
    } catch (const std::bad_alloc&) {
      command.reset();
      job->abandon("out of memory while reading it");
    }
    if (command) {
      running[programs.start("git", command->args, std::move(command->input))] = {job,
                                                                                  std::move(done)};
    } else if (done) {
      done();
    }
  };
  for (;;) {
    // A job that ends at once, such as one with a refused URL, takes no slot, so the loop goes on
    // to the next one waiting. Its callback may have added jobs, which the condition sees too.
    while (running.size() < parallel_ && !waiting_.empty()) {
      std::pair<Job*, std::function<void()>> next = std::move(waiting_.front());
      waiting_.pop_front();
      step(next.first, std::move(next.second), nullptr);
    }
    std::optional<std::pair<int, platform::ProgramResult>> ended = programs.next();
    if (!ended) {
      if (waiting_.empty()) break;
      continue;
    }
    auto found = running.find(ended->first);
    if (found == running.end()) continue;
    std::pair<Job*, std::function<void()>> job = std::move(found->second);
    // Removed before the step, which enters the job again under the number of its next command.
    running.erase(found);
    step(job.first, std::move(job.second), &ended->second);
  }
}

void runJobs(const std::vector<Job*>& jobs, std::size_t parallel) {
  Scheduler scheduler(parallel);
  for (Job* job : jobs)
    scheduler.add(job);
  scheduler.run();
}

std::size_t defaultJobs() {
  return platform::processorCount();
}

// Accepts 1 to 9999 in plain digits: "8" gives 8, while "0", "-1", "+2" and "10000" give nothing.
// The limit of 4 characters is tested before std::stoi, which would throw on a number too large
// for an int.
std::optional<std::size_t> jobsOf(const std::string& value) {
  if (value.empty() || value.size() > 4 ||
      value.find_first_not_of("0123456789") != std::string::npos || std::stoi(value) < 1)
    return std::nullopt;
  return static_cast<std::size_t>(std::stoi(value));
}

// Changes the process's own environment, which the git programs inherit, so it must run before the
// first of them starts. Git gives its hooks variables such as GIT_DIR and GIT_INDEX_FILE; left in
// place, they would point commands meant for another repository at the one being committed to.
void prepareEnvironment() {
  // What `git rev-parse --local-env-vars` names, and what else could point git elsewhere.
  for (const char* name :
       {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
        "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_COMMON_DIR", "GIT_NAMESPACE", "GIT_PREFIX",
        "GIT_IMPLICIT_WORK_TREE", "GIT_GRAFT_FILE", "GIT_SHALLOW_FILE", "GIT_INTERNAL_SUPER_PREFIX",
        "GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_EXTERNAL_DIFF",
        "GIT_SSH_COMMAND_FROM_REPO", "GIT_QUARANTINE_PATH", "GIT_PROTOCOL"})
    platform::setEnvironment(name, std::nullopt);
  // Git fails instead of waiting for a name or password that nobody may be there to type,
  // replacement refs do not change what a commit holds, and reading commands such as status do not
  // take the index lock for an optional refresh.
  platform::setEnvironment("GIT_TERMINAL_PROMPT", std::string("0"));
  platform::setEnvironment("GIT_NO_REPLACE_OBJECTS", std::string("1"));
  platform::setEnvironment("GIT_PAGER", std::string("cat"));
  platform::setEnvironment("GIT_OPTIONAL_LOCKS", std::string("0"));
}

// Makes a directory under the system's temporary one. On failure path_ stays empty, which is also
// what the destructor tests.
Workspace::Workspace() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return;
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::filesystem::path dir = base / ("rulewright-team-" + std::to_string(platform::now()) +
                                              "-" + std::to_string(random() % 1000000));
    // create_directory returns false for a directory that already exists, so one made by another
    // process is not taken over; another random name is tried, 16 times at most.
    if (std::filesystem::create_directory(dir, ec) && !ec) {
      path_ = dir.generic_string();
      platform::removeOnStop(path_);
      // Stays empty. gitOptions points core.hooksPath at it, so git finds no hook to run.
      hooks_ = path_ + "/no-hooks";
      std::filesystem::create_directory(hooks_, ec);
      return;
    }
  }
}

Workspace::~Workspace() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  // The path is unregistered after the removal, so that a stop halfway through still finds it
  // registered.
  platform::removeOnStop(std::string());
}

// Only makes up a path and creates nothing. The counter keeps two paths with the same stem apart:
// 0-standards.git, then 1-standards.git.
std::string Workspace::fresh(std::string_view stem) {
  return path_ + "/" + std::to_string(count_++) + "-" + std::string(stem);
}

// These go before git's subcommand, and settings given with -c win over those in configuration
// files. They turn off what could run programs or ask questions: hooks, the file system monitor,
// the ext and fd transports, askpass and background maintenance. Received objects are checked,
// except that zero-padded file modes, found in some old histories, do not fail a fetch.
std::vector<std::string> Workspace::gitOptions() const {
  return {"--no-pager",
          "--no-replace-objects",
          "--literal-pathspecs",
          "-c",
          "core.hooksPath=" + hooks_,
          "-c",
          "core.fsmonitor=false",
          "-c",
          "protocol.ext.allow=never",
          "-c",
          "protocol.fd.allow=never",
          "-c",
          "transfer.fsckObjects=true",
          "-c",
          "fetch.fsck.zeroPaddedFilemode=ignore",
          "-c",
          "submodule.recurse=false",
          "-c",
          "fetch.recurseSubmodules=false",
          "-c",
          "core.askPass=",
          "-c",
          "credential.interactive=false",
          "-c",
          "gc.auto=0",
          "-c",
          "maintenance.auto=false"};
}

// For a work tree, git changes into the directory and finds the repository itself; otherwise the
// directory is named as the repository, as the bare clones here need, and git does not search for
// one.
Command gitIn(const Workspace& ws, const std::string& dir, std::vector<std::string> args,
              bool workTree) {
  Command command;
  command.args = ws.gitOptions();
  if (workTree) {
    command.args.insert(command.args.end(), {"-C", dir});
  } else {
    command.args.push_back("--git-dir=" + dir);
  }
  command.args.insert(command.args.end(), args.begin(), args.end());
  return command;
}

// Returns the reason for refusing a URL, worded to follow "refused", or nothing when it may go to
// git.
std::optional<std::string> refusedUrl(std::string_view url) {
  if (url.empty()) return std::string("an empty URL");
  if (url.front() == '-')
    return std::string("a URL that begins with \"-\" (it would be an option)");
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return std::string("a URL with a control character");
  }
  const std::size_t helper = url.find("::");
  if (helper != std::string_view::npos &&
      url.substr(0, helper).find_first_of("/:@") == std::string_view::npos)
    return "a URL of the remote helper \"" + std::string(url.substr(0, helper)) +
           "::\" (it runs a program)";
  return std::nullopt;
}

// One repository a line, added after those already in the list; blank lines and lines that begin
// with "#" are skipped. Input that cannot be read adds nothing.
void repositoriesFromInput(std::vector<std::string>& into) {
  const std::string input = platform::readStandardInput().value_or(std::string());
  for (std::string_view line : text::lines(input)) {
    const std::string_view name = text::trim(line);
    if (!name.empty() && name.front() != '#') into.emplace_back(name);
  }
}

// Makes an existing local path absolute, so that it still holds when git runs in another
// directory. A form such as host:path that names no existing file stays as it is. So does a text
// with a leading dash, which refusedUrl must still see: with a directory in front, the dash would
// no longer come first.
std::string repositoryUrl(const std::string& given) {
  if (given.find("://") != std::string::npos || given.empty() || given.front() == '-') return given;
  if (!platform::fileExists(given)) return given;
  return paths::isAbsolute(given) ? given : paths::join(platform::currentDirectory(), given);
}

// A small reader for git's configuration format, enough for the path and url of each submodule.
// Lines it does not understand are skipped, and a value that is missing stays empty for
// gitmodulesProblem to judge.
std::vector<Submodule> parseGitmodules(std::string_view text) {
  std::vector<Submodule> out;
  bool inSubmodule = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text::trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      // Any header ends the submodule before it, so the keys of another kind of section are not
      // added to the last submodule.
      inSubmodule = false;
      const std::size_t close = line.rfind(']');
      if (close == std::string_view::npos) continue;
      std::string_view head = text::trim(line.substr(1, close - 1));
      if (head.rfind("submodule", 0) != 0) continue;
      std::string_view name = text::trim(head.substr(9));
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
      out.push_back(Submodule{std::string(name), {}, {}});
      inSubmodule = true;
      continue;
    }
    if (!inSubmodule) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(text::trim(line.substr(0, eq)));
    // Git's configuration keys ignore case, so "URL" and "url" are the same key.
    std::transform(key.begin(), key.end(), key.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    std::string_view value = text::trim(line.substr(eq + 1));
    // A comment after the value, outside quotes; quotes around it.
    std::string unquoted;
    bool quoted = false;
    // Quotes switch a state and are dropped; "#" or ";" begins a comment only outside them. From
    // "a#b" in quotes followed by # note, the loop keeps a#b and a blank, and the loop below
    // removes the blank.
    for (std::size_t i = 0; i < value.size(); ++i) {
      const char c = value[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && (c == '#' || c == ';')) {
        break;
      } else if (c == '\\' && i + 1 < value.size()) {
        const char e = value[++i];
        unquoted += e == 't' ? '\t' : e == 'n' ? '\n' : e;
      } else {
        unquoted += c;
      }
    }
    while (!unquoted.empty() && (unquoted.back() == ' ' || unquoted.back() == '\t'))
      unquoted.pop_back();
    // A key given twice in a section keeps its last value.
    if (key == "path") out.back().path = unquoted;
    if (key == "url") out.back().url = unquoted;
  }
  return out;
}

// Returns the first problem found, or an empty text. One bad submodule is enough to stop the
// repository, even where no project uses it, and an empty URL counts as bad too.
std::string gitmodulesProblem(const std::vector<Submodule>& submodules) {
  for (const Submodule& sub : submodules) {
    const std::string where = ".gitmodules: submodule \"" + sub.name + "\": ";
    std::string_view path = sub.path;
    bool outside = path.empty() || path.front() == '/' || path.front() == '-' ||
                   path.find('\\') != std::string_view::npos;
    // Looks at the path part by part, so "a/../b" is refused for its middle part while "a..b"
    // passes. A part named .git is refused because it would reach into git's own directory.
    while (!outside && !path.empty()) {
      const std::size_t slash = path.find('/');
      const std::string_view part = path.substr(0, slash);
      if (part == ".." || part == "." || part == ".git") outside = true;
      path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    }
    if (outside) return where + "the path \"" + sub.path + "\" leads out of the repository";
    if (std::optional<std::string> why = refusedUrl(sub.url)) return where + "refused " + *why;
  }
  return std::string();
}

// Handles the option at i where it is one of the four limits: 0 means not one of them, 1 means
// taken, with i left on its value so that the caller's own increment moves past it, and -1 means a
// failure described in error. The allow options add up, while a later --standards or
// --max-file-size replaces the one before.
int limitOption(const std::vector<std::string>& args, std::size_t& i, Limits& limits,
                std::string& error) {
  const std::string& arg = args[i];
  if (arg != "--standards" && arg != "--allow-standards" && arg != "--allow-standards-file" &&
      arg != "--max-file-size")
    return 0;
  if (i + 1 >= args.size()) {
    error = arg + " needs a value";
    return -1;
  }
  const std::string& value = args[++i];
  if (arg == "--standards") {
    limits.named = repositoryUrl(value);
  } else if (arg == "--allow-standards") {
    limits.allowed.push_back(repositoryUrl(value));
  } else if (arg == "--allow-standards-file") {
    std::optional<std::string> text = platform::readFile(value, error);
    if (!text) {
      error = "--allow-standards-file: " + error;
      return -1;
    }
    for (std::string_view line : text::lines(*text)) {
      const std::string_view entry = text::trim(line);
      if (!entry.empty() && entry.front() != '#')
        limits.allowed.push_back(repositoryUrl(std::string(entry)));
    }
  } else {
    // "2K" leaves the number 2 and the unit 1024, so the limit is 2048 bytes. Lower-case units
    // stay in the number and fail the test for digits. The length is tested before std::stoull,
    // which throws on a number out of its range.
    std::string_view number = value;
    std::size_t unit = 1;
    if (!number.empty() && std::string_view("KMG").find(number.back()) != std::string_view::npos) {
      unit = number.back() == 'K'   ? std::size_t{1} << 10
             : number.back() == 'M' ? std::size_t{1} << 20
                                    : std::size_t{1} << 30;
      number.remove_suffix(1);
    }
    if (number.empty() || number.size() > 12 ||
        number.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoull(std::string(number)) == 0) {
      error =
          "--max-file-size takes a number of bytes from 1, with K, M or G after it for "
          "KiB, MiB or GiB";
      return -1;
    }
    limits.maxFileSize = static_cast<std::size_t>(std::stoull(std::string(number))) * unit;
  }
  return 1;
}

// Returns nothing when the path stays in the work tree, else the reason not to write.
// weakly_canonical follows links in the part of the path that exists and accepts a rest that does
// not, so an output that is still to be created can be tested as well.
std::optional<std::string> outsideWorkTree(const std::string& top, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(fs::path(top), ec);
  if (ec) return "cannot resolve the work tree " + text::quote(top) + ": " + ec.message();
  const fs::path full = fs::weakly_canonical(fs::path(top) / fs::path(path), ec);
  if (ec) return "cannot resolve " + text::quote(path) + ": " + ec.message();
  // Compared component by component and not as text: /w/ab is not inside /w/a, though its text
  // begins the same. The path is inside when the root's components are used up first.
  auto [inRoot, inFull] = std::mismatch(root.begin(), root.end(), full.begin(), full.end());
  if (inRoot == root.end()) return std::nullopt;
  return text::quote(path) + " leads out of the work tree through a link (to " +
         text::quote(full.generic_string()) + "): not written";
}

// Picks one line of git's error output: the last rejection of a push, else the last "fatal:" or
// "error:" line, else the last line of any kind, else the fallback. Lines from the server are
// collected apart, up to 20, and put after the choice, since they often hold the real reason, such
// as a hook's refusal.
std::string failure(const platform::ProgramResult& result, std::string_view fallback) {
  std::string last;
  std::string chosen;
  std::string rejected;  // a push's "! [remote rejected] ... (reason)"
  std::string server;    // the server's own lines, "remote: ...", each quoted
  int serverLines = 0;
  for (std::string_view line : text::lines(result.errors)) {
    std::string_view trimmed = text::trim(line);
    if (trimmed.empty()) continue;
    if (trimmed.rfind("remote:", 0) == 0) {
      const std::string_view said = text::trim(trimmed.substr(7));
      if (!said.empty() && serverLines < 20)
        server += (serverLines++ == 0 ? "; the server says: " : ", ") + text::quote(said);
      continue;
    }
    last = std::string(trimmed);
    if (trimmed.find("rejected]") != std::string_view::npos) {
      rejected = std::string(trimmed);
    } else if (trimmed.rfind("fatal:", 0) == 0 || trimmed.rfind("error:", 0) == 0) {
      chosen = std::string(trimmed);
    }
  }
  if (!rejected.empty()) return rejected + server;
  if (!chosen.empty()) return chosen + server;
  if (!last.empty()) return last + server;
  return std::string(fallback) + server;
}

namespace {

// The modes of a regular and an executable file. A symbolic link is stored as a blob too, but its
// content is the path it points to, so it is not read as a file; submodules and other modes are
// left out as well.
bool isBlob(const Entry& entry) {
  return entry.Mode == "100644" || entry.Mode == "100755";
}

// Tells from the clone's configuration whether blobs may still be absent and have to be fetched. A
// configuration that cannot be read counts as no.
bool promisor(const std::string& dir) {
  std::string error;
  std::optional<std::string> config = platform::readFile(dir + "/config", error);
  return config && config->find("promisor = true") != std::string::npos;
}

// Fetches a repository's default branch at depth 1 without its blobs (where the server
// filters), then the blobs of the configurations and .gitmodules, then those the
// configurations read.
class ReadJob : public Job {
 public:
  // `history`: the whole history of the default branch (without blobs), not its last
  // commit alone.
  ReadJob(Repo& repo, const Workspace& ws, std::size_t maxFileSize, bool history = false)
      : repo_(repo), ws_(ws), maxFileSize_(maxFileSize), history_(history) {}

  void abandon(const std::string& why) override { repo_.error = why; }

  // Each call gets the result of the command chosen by the call before; step_ says which that was.
  // The order is clone (1), tree (2), fetch of the blobs (3, skipped in a clone that is not
  // partial), their sizes (5) and their contents (4). The last three run once for the
  // configurations and again for the files these name. Returning nothing ends the job, with
  // repo_.error set if it failed.
  std::optional<Command> next(const platform::ProgramResult* last) override {
    switch (step_) {
      case 0: {
        // Judged before the URL reaches a git command line.
        if (std::optional<std::string> why = refusedUrl(repo_.url)) {
          repo_.error = "refused " + *why;
          return std::nullopt;
        }
        step_ = 1;
        Command clone;
        clone.args = ws_.gitOptions();
        clone.args.insert(clone.args.end(), {"clone", "--bare", "-q", "--template=", "--no-tags",
                                             "--single-branch", "--filter=blob:none"});
        // The move rule reads the pointers' history: all of it, not the last commit alone.
        if (!history_) clone.args.insert(clone.args.end(), {"--depth", "1"});
        clone.args.insert(clone.args.end(), {"--", repo_.url, repo_.dir});
        return clone;
      }
      case 1:
        if (!last->ok) return fail("cannot fetch: " + failure(*last, "git clone failed"));
        step_ = 2;
        return gitIn(ws_, repo_.dir, {"ls-tree", "-r", "-z", "--full-tree", "HEAD"});
      case 2: {
        if (!last->ok) return fail("the default branch has no commit");
        repo_.tree = parseTree(last->output);
        candidates_ = configCandidates(repo_.tree);
        std::vector<std::string> paths = candidates_;
        paths.push_back(".gitmodules");
        // What the configurations will most likely read, in the same fetch: the outputs at
        // their default places and the Markdown files beside them in .ai (the overrides).
        // Anything else they name is fetched once they are read.
        std::set<std::string> dirs;  // each .ai directory looked through once
        for (const std::string& config : candidates_) {
          const std::string ai = config.substr(0, config.rfind('/'));
          if (!dirs.insert(ai).second) continue;
          // Cuts ".ai" off and keeps the slash: for "sub/.ai" the root is "sub/", so AGENTS.md
          // becomes "sub/AGENTS.md"; for ".ai" at the top the root is empty.
          const std::string root = ai.size() > 3 ? ai.substr(0, ai.size() - 3) : std::string();
          for (const char* name : {"AGENTS.md", "CLAUDE.md", ".gitignore",
                                   ".github/copilot-instructions.md", ".vscode/settings.json"})
            paths.push_back(root + name);
          // The tree is sorted by path, so the files under one directory lie together and the walk
          // can stop at the first path outside it.
          for (auto at = repo_.tree.lower_bound(ai + "/");
               at != repo_.tree.end() && within(at->first, ai); ++at) {
            if (at->first.size() > 3 && at->first.compare(at->first.size() - 3, 3, ".md") == 0)
              paths.push_back(at->first);
          }
        }
        return want(paths);
      }
      case 3:  // the blobs fetched
        if (!last->ok) return fail("cannot fetch files: " + failure(*last, "git fetch failed"));
        return sizes();
      case 5: {  // their sizes: none is read when one is too large
        std::optional<std::vector<std::optional<std::size_t>>> found =
            last->ok ? parseSizes(last->output, pending_.size()) : std::nullopt;
        if (!found) return fail("git cannot read the files of the repository");
        // Sizes come back in the order of pending_. The whole batch is checked before any content
        // is asked for, so an oversized file is never loaded into memory.
        for (std::size_t i = 0; i < pending_.size(); ++i) {
          if ((*found)[i] && *(*found)[i] > maxFileSize_)
            return fail(names::tooLarge(pending_[i], *(*found)[i], maxFileSize_));
        }
        return read();
      }
      case 4: {  // the blobs read
        std::optional<std::vector<std::optional<std::string>>> texts =
            last->ok ? parseBatch(last->output, pending_.size()) : std::nullopt;
        if (!texts) return fail("git cannot read the files of the repository");
        for (std::size_t i = 0; i < pending_.size(); ++i)
          repo_.files[pending_[i]] = std::move((*texts)[i]);
        pending_.clear();
        // After the second round there is nothing left to ask for. After the first, the
        // configurations are in repo_.files and the model can be built from them.
        if (round_ == 1) return std::nullopt;
        round_ = 1;
        return model();
      }
    }
    return std::nullopt;
  }

 private:
  std::optional<Command> fail(std::string message) {
    repo_.error = std::move(message);
    return std::nullopt;
  }

  // Asks for the texts of `paths` that are blobs of the tree; the others have none.
  std::optional<Command> want(const std::vector<std::string>& paths) {
    std::vector<std::string> shas;
    for (const std::string& path : paths) {
      // Texts from the first round are not read again; the second round asks only for what the
      // guess there did not cover.
      if (repo_.files.count(path) != 0) continue;
      auto found = repo_.tree.find(path);
      if (found == repo_.tree.end() || !isBlob(found->second)) {
        // Recorded as having no text, so that a later look finds the answer and the path is not
        // asked for again.
        repo_.files[path] = std::nullopt;
        continue;
      }
      if (!asked_.insert(path).second) continue;
      pending_.push_back(path);
      shas.push_back(found->second.Sha);
    }
    asked_.clear();
    // With nothing to read, the first round goes directly to the model, which calls back here with
    // round_ at 1; the second round then ends the job, so the two cannot call each other without
    // end.
    if (pending_.empty()) return round_ == 1 ? std::nullopt : model();
    if (!promisor(repo_.dir)) return sizes();
    step_ = 3;
    // As git's own fetch of missing objects in a partial clone: no negotiation (the shallow
    // commit would be offered and its absent parents then missed), the names on the input.
    Command fetch = gitIn(ws_, repo_.dir,
                          {"-c", "fetch.negotiationAlgorithm=noop", "fetch", "-q", "--no-tags",
                           "--no-write-fetch-head", "--recurse-submodules=no", "--filter=blob:none",
                           "--stdin", "origin"});
    std::string names;
    for (const std::string& sha : shas)
      names += sha + "\n";
    fetch.input = std::move(names);
    return fetch;
  }

  // One object name a line, in the order of pending_. The answers are matched to the paths by
  // position alone, so this order must not change between the question and the reading of its
  // answer.
  std::string names() const {
    std::string input;
    for (const std::string& path : pending_)
      input += repo_.tree.at(path).Sha + "\n";
    return input;
  }

  // Asks for the sizes without the contents, as the step before read.
  std::optional<Command> sizes() {
    step_ = 5;
    Command command = gitIn(ws_, repo_.dir, {"cat-file", "--batch-check"});
    command.input = names();
    return command;
  }

  std::optional<Command> read() {
    step_ = 4;
    Command command = gitIn(ws_, repo_.dir, {"cat-file", "--batch"});
    command.input = names();
    return command;
  }

  // The model from the configurations read; then the files its configurations read.
  std::optional<Command> model() {
    // Set before want is called at the end, which would otherwise call this method again when
    // there is nothing to read.
    round_ = 1;
    std::vector<std::optional<std::string>> texts;
    for (const std::string& path : candidates_)
      texts.push_back(repo_.files[path]);
    repo_.model = buildModel(repo_.tree, texts, candidates_);
    if (const std::optional<std::string>& gitmodules = repo_.files[".gitmodules"]) {
      repo_.submodules = parseGitmodules(*gitmodules);
      // Checked before the submodules are used to find a standards URL; a problem ends the job
      // with the repository marked as failed.
      const std::string problem = gitmodulesProblem(repo_.submodules);
      if (!problem.empty()) return fail(problem);
    }
    std::vector<std::string> paths;
    for (const Project& project : repo_.model.Projects) {
      for (const Request& request : requests(project)) {
        // Texts that live in a submodule are not in this repository's tree. Those of the standards
        // are read later by textsAt, the override documents by readOverridesInSubmodules.
        if (!request.InPointer && !request.Overrides) paths.push_back(request.Path);
      }
    }
    return want(paths);
  }

  // The repository and the workspace are held by reference and must outlive the job; results go
  // directly into the Repo.
  Repo& repo_;
  const Workspace& ws_;
  std::size_t maxFileSize_;
  bool history_;
  int step_ = 0;
  int round_ = 0;  // 0: the configurations, 1: what they read
  std::vector<std::string> candidates_;
  std::vector<std::string> pending_;  // paths whose blobs are asked for
  std::set<std::string> asked_;       // the same, to look up
};

// Clones a standards repository whole (it is small, and its history and tags tell the
// releases).
class CloneJob : public Job {
 public:
  CloneJob(const std::string& url, const std::string& dir, const Workspace& ws, std::string& error)
      : url_(url), dir_(dir), ws_(ws), error_(error) {}
  // Called twice at most: first without a result, to give the clone command, then with its result,
  // to record a failure. There is no depth or filter here, so later reads of old commits find what
  // they need.
  std::optional<Command> next(const platform::ProgramResult* last) override {
    if (last) {
      if (!last->ok) error_ = "cannot fetch the standards " + url_ + ": " + failure(*last, "");
      return std::nullopt;
    }
    if (std::optional<std::string> why = refusedUrl(url_)) {
      error_ = "refused the standards URL: " + *why;
      return std::nullopt;
    }
    Command clone;
    clone.args = ws_.gitOptions();
    clone.args.insert(clone.args.end(), {"clone", "--bare", "-q", "--template=", "--", url_, dir_});
    return clone;
  }

 private:
  std::string url_, dir_;
  const Workspace& ws_;
  std::string& error_;
};

}  // namespace

std::unique_ptr<Job> readJob(Repo& repo, const Workspace& ws, std::size_t maxFileSize,
                             bool history) {
  return std::make_unique<ReadJob>(repo, ws, maxFileSize, history);
}

// One state for each generated file, in the same order. An output that differs in its version
// stamp alone is reported as stale, so callers do not see a separate state for it.
std::vector<OutputState> outputStates(
    const Generated& generated, const std::string& version,
    const std::function<bool(const std::string&)>& sameStandards,
    const std::function<std::optional<Generated>(const std::string&)>& earlier) {
  std::vector<OutputState> out;
  for (const Generated::File& file : generated.Files) {
    const OutputState state =
        evaluateOutput(file, version, sameStandards, [&](const std::vector<std::string>& stamps) {
          std::vector<std::string> texts;
          for (const std::string& stamp : stamps) {
            if (std::optional<Generated> before = earlier(stamp)) {
              for (const Generated::File& old : before->Files) {
                if (old.Target->Path == file.Target->Path) texts.push_back(old.Text);
              }
            }
          }
          return texts;
        }).state;
    out.push_back(state == OutputState::StampOnly ? OutputState::Stale : state);
  }
  return out;
}

// Keeps one entry for each request, in order, with an empty one where there is no text, because
// the generator pairs texts and requests by position.
std::vector<std::optional<std::string>> requestTexts(
    const std::vector<Request>& wanted,
    const std::function<std::optional<std::string>(const Request&)>& text) {
  std::vector<std::optional<std::string>> out;
  out.reserve(wanted.size());
  for (const Request& request : wanted)
    out.push_back(text(request));
  return out;
}

// Reads the object names not yet in texts, all in one go, each name once. On failure it throws
// before texts is changed, so a later call can try the same names again.
void Standards::fetch(const std::vector<std::string>& objectNames) {
  std::vector<std::string> missing;
  std::set<std::string_view> seen;
  for (const std::string& objectName : objectNames) {
    if (texts.count(objectName) == 0 && seen.insert(objectName).second)
      missing.push_back(objectName);
  }
  if (missing.empty()) return;
  std::string large;
  std::optional<std::vector<std::optional<std::string>>> read = repo->read(missing, large);
  // A read that fails answers nothing: no text is kept as missing for other rows.
  if (!read || read->size() != missing.size())
    throw ReadFailure{large.empty() ? "git cannot read the files of the standards " +
                                          text::quote(repo->name())
                                    : "the standards " + text::quote(repo->name()) + ": " + large};
  for (std::size_t i = 0; i < missing.size(); ++i)
    texts[missing[i]] = std::move((*read)[i]);
}

// A URL named on the command line wins and is not held against the allowed list. Otherwise the
// submodule whose path equals the pointer's gives the URL, which is resolved against the
// repository's own and then judged. The result holds either a URL or an error.
StandardsUrl standardsUrlOf(const Repo& repo, const Pointer& pointer, const Limits& limits) {
  if (!limits.named.empty()) return StandardsUrl{limits.named, {}};
  for (const Submodule& sub : repo.submodules) {
    if (sub.path != pointer.Path) continue;
    const std::optional<std::string> url = urls::resolve(repo.url, sub.url);
    if (!url)
      return StandardsUrl{{},
                          "the standards URL " + text::quote(sub.url) + " of the submodule " +
                              text::quote(pointer.Path) +
                              " climbs above the root of the repository's URL: name the "
                              "standards with --standards URL"};
    if (std::optional<std::string> why = urls::refusal(repo.url, *url, limits.allowed))
      return StandardsUrl{{}, *why};
    return StandardsUrl{*url, {}};
  }
  return StandardsUrl{
      {}, "the standards submodule " + text::quote(pointer.Path) + " has no URL in .gitmodules"};
}

// The set of URLs to clone for one repository, without duplicates. A pointer whose URL is refused
// or missing adds nothing here; the error comes up again when standardsUrlOf is called for that
// pointer.
std::set<std::string> standardsUrls(const Repo& repo, const Limits& limits) {
  std::set<std::string> urls;
  if (!repo.error.empty()) return urls;
  // A copy without the named URL: --standards replaces the standards, but override documents must
  // still come from the submodule's own URL.
  Limits own = limits;
  own.named.clear();
  for (const Project& project : repo.model.Projects) {
    if (project.PointerIndex) {
      const std::string url =
          standardsUrlOf(repo, repo.model.Pointers[*project.PointerIndex], limits).url;
      if (!url.empty()) urls.insert(url);
    }
    // A submodule of override documents is cloned the same way (never --standards).
    if (project.OverridesPointerIndex && project.OverridesPointerIndex != project.PointerIndex) {
      const std::string url =
          standardsUrlOf(repo, repo.model.Pointers[*project.OverridesPointerIndex], own).url;
      if (!url.empty()) urls.insert(url);
    }
  }
  return urls;
}

// Prepares the history over a directory that does not exist yet; the returned job fills it.
// Nothing may be loaded from source.repo before that job has run, and source must stay in place
// until then, because the job writes its error there.
std::unique_ptr<Job> standardsClone(Standards& source, const std::string& url, Workspace& ws,
                                    std::size_t maxFileSize) {
  const std::string dir = ws.fresh("standards.git");
  source.repo = std::make_unique<History>(std::make_unique<SystemGit>(dir, dir), url, false);
  source.repo->limitFileSize(maxFileSize);
  return std::make_unique<CloneJob>(url, dir, ws, source.error);
}

std::map<std::string, Standards> cloneStandards(const std::vector<Repo>& repos,
                                                const Limits& limits, Workspace& ws,
                                                std::size_t jobs) {
  std::map<std::string, Standards> standards;
  // All entries are made before the jobs, so repositories with the same URL share one clone.
  // Entries of a std::map do not move, which the references kept by the jobs rely on.
  for (const Repo& repo : repos) {
    for (const std::string& url : standardsUrls(repo, limits))
      standards[url];
  }
  std::vector<std::unique_ptr<Job>> owned;
  std::vector<Job*> clones;
  for (auto& [url, source] : standards) {
    owned.push_back(standardsClone(source, url, ws, limits.maxFileSize));
    clones.push_back(owned.back().get());
  }
  runJobs(clones, jobs);
  for (auto& [url, source] : standards) {
    // The history is loaded only where the clone succeeded. ready is set in both cases: it says
    // that the attempt is over, not that it went well, so error must be looked at as well.
    if (source.error.empty()) source.repo->load();
    source.ready = true;
  }
  return standards;
}

// Copies override documents from cloned submodules into repo.files, where they are then found like
// the repository's own. It needs the clones to be finished, and stops at the first failure with
// repo.error set.
void readOverridesInSubmodules(Repo& repo, std::map<std::string, Standards>& standards,
                               const Limits& limits) {
  if (!repo.error.empty()) return;
  Limits own = limits;
  own.named.clear();
  for (const Project& project : repo.model.Projects) {
    for (const Request& request : requests(project)) {
      if (!request.Overrides || repo.files.count(request.Path) != 0) continue;
      const Pointer& pointer = repo.model.Pointers[*request.Overrides];
      const StandardsUrl url = standardsUrlOf(repo, pointer, own);
      if (!url.error.empty()) {
        repo.error = url.error;
        return;
      }
      auto found = standards.find(url.url);
      // Without them the outputs would lose the overrides: the repository is not read.
      if (found == standards.end() || !found->second.repo || !found->second.error.empty() ||
          !found->second.repo->has(pointer.Sha)) {
        repo.error = "the submodule " + pointer.Path + " of override documents cannot be read" +
                     (found != standards.end() && !found->second.error.empty()
                          ? ": " + found->second.error
                          : std::string(" (no URL in .gitmodules, or its commit is not there)"));
        return;
      }
      // Git's form for a file in a commit, "commit:path", with the commit the repository pins, so
      // a later state of the submodule's branch has no effect.
      const std::string name = pointer.Sha + ":" + request.InOverrides;
      try {
        found->second.fetch({name});
      } catch (const ReadFailure& failed) {
        repo.error = failed.message;
        return;
      }
      repo.files[request.Path] = found->second.texts[name];
    }
  }
}

// Collects the texts a project needs, with the standards as they were at sha and everything else
// from file. The standards are fetched in one batch first, so the lookups below find them in
// source->texts. Without a source, file answers for those as well.
std::vector<std::optional<std::string>> textsAt(
    const Project& project, Standards* source, const std::string& sha,
    const std::function<std::optional<std::string>(const std::string&)>& file,
    std::size_t maxRead) {
  const std::vector<Request> wanted = requests(project);
  std::vector<std::string> objectNames;
  for (const Request& request : wanted) {
    if (request.InPointer && source) objectNames.push_back(sha + ":" + request.Path);
  }
  if (source) source->fetch(objectNames);
  std::size_t total = 0;
  return requestTexts(wanted, [&](const Request& request) -> std::optional<std::string> {
    std::optional<std::string> text =
        request.InPointer && source ? source->texts[sha + ":" + request.Path] : file(request.Path);
    // Counted for each request, before the text is kept: with a limit of 100 and two requests for
    // the same 60 bytes, the second brings the total to 120 and throws. A limit of 0 turns the
    // test off.
    total += text ? text->size() : 0;
    if (maxRead != 0 && total > maxRead)
      throw ReadFailure{text::quote(project.ConfigPath) + " reads more than " +
                        std::to_string(maxRead) +
                        " bytes in all, its topics counted each time they are listed (four "
                        "times --max-file-size): not read"};
    return text;
  });
}

// Generates the outputs from the texts at sha and compares them with what is there. The two
// lambdas serve outputs that carry another version stamp: one tells whether the standards this
// project reads were the same at that version, the other generates the outputs as of that version.
Evaluation evaluate(const Project& project, Standards* source, const std::string& sha,
                    const std::string& version,
                    const std::function<std::optional<std::string>(const std::string&)>& file,
                    std::size_t maxRead) {
  Evaluation out;
  out.texts = textsAt(project, source, sha, file, maxRead);
  out.generated = generate(project, out.texts);
  const std::vector<std::string> read = standardsRead(project);
  auto sameStandards = [&](const std::string& stamp) {
    if (!source) return true;  // standards in the repository: any stamp of the same text
    const std::string other = source->repo->resolve(stamp);
    return !other.empty() && source->repo->same(other, sha, read);
  };
  auto earlier = [&](const std::string& stamp) -> std::optional<Generated> {
    if (!source) return std::nullopt;
    const std::string other = source->repo->resolve(stamp);
    // A stamp that resolves to sha itself would only generate the current outputs again, so it is
    // answered with nothing, as is an unknown one.
    if (other.empty() || other == sha) return std::nullopt;
    // Old standards, but the project's own files as they are now, so the result shows what a
    // change of the standards alone would explain.
    return generate(project, textsAt(project, source, other, file, maxRead));
  };
  if (source) {
    // Every version stamp the outputs hold, resolved in one process.
    std::vector<std::string> stamps;
    for (const Generated::File& file : out.generated.Files) {
      if (!file.Existing) continue;
      for (std::string& stamp : versionStampsIn(*file.Existing, file.Text)) {
        // The current version needs no lookup. The others are resolved before outputStates, whose
        // lambdas then ask for them one by one.
        if (stamp != version) stamps.push_back(std::move(stamp));
      }
    }
    source->repo->resolveAll(stamps);
  }
  out.states = outputStates(out.generated, version, sameStandards, earlier);
  return out;
}

}  // namespace rw::team::fleet
