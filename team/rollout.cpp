/*
 * Moves standards submodules to a release tag and regenerates the outputs that depend on them, in
 * clones of the named repositories or in the current checkout. runRollout() parses the options and
 * picks the path. Both paths load a model, wrap their way of reading in a Source and hand it to
 * safePlan(), which works out a Change in memory. The server path then builds a commit with git
 * plumbing and pushes it; the checkout path checks out the submodules, replaces files and commits
 * when asked. A failed plan carries its step and error in the Change, and nothing of it is
 * applied.
 */
#include "rollout.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <set>

#include "console.h"
#include "fleet.h"
#include "freshness.h"
#include "git.h"
#include "model.h"
#include "moves.h"
#include "names.h"
#include "paths.h"
#include "platform.h"
#include "text.h"
#include "url_policy.h"
#include "version_stamp.h"

namespace rw::team {
namespace {

using namespace fleet;

// The parsed command line, shared by both paths. An empty `tag` is refused before either path
// starts, and an empty `branch` stands for "standards/<tag>" unless --push is given. `reason`
// keeps "not given" apart from a text, so plan() can ask for it just when a move goes back.
struct Options {
  std::string tag;
  std::string branch;
  bool pushDefault = false;
  std::optional<std::string> reason;
  bool dryRun = false;
  bool commit = false;
  bool strict = false;  // a lock warning stops a repository, whatever its configuration says
  std::size_t jobs = defaultJobs();
  Limits limits;
  std::vector<std::string> submodules;  // the pointers to move (--submodule); empty: all
  std::vector<std::string> repositories;
};

// A git command run to its end, here and now.
platform::ProgramResult runNow(const Command& command) {
  platform::Programs programs;
  programs.start("git", command.args, command.input);
  std::optional<std::pair<int, platform::ProgramResult>> ended = programs.next();
  // When next() has no ended program to hand over, the caller gets a default-constructed result
  // and needs no optional of its own.
  return ended ? std::move(ended->second) : platform::ProgramResult{};
}

// The commits the history moved a pointer away from: `git log --format= --raw` of it.
std::set<std::string> leftCommits(std::string_view log, const std::string& path) {
  std::set<std::string> left;
  for (std::string_view line : text::lines(log)) {
    const std::optional<GitlinkChange> change = gitlinkChange(line);
    // An empty `From` has no commit to record. For moves A to B and B to C the set holds A and B
    // but not C, the present pointer; a further move from C back to B adds C as well.
    if (change && change->Path == path && !change->From.empty()) left.insert(change->From);
  }
  return left;
}

// What the rollout does to one repository, or the step at which it cannot.
struct Change {
  // `from` and `to` are the commit ids git works with; the two versions are for messages alone.
  struct Move {
    std::string path, from, to, fromVersion, toVersion;
    MoveKind kind = MoveKind::Forward;
  };
  std::vector<Move> moves;
  struct Write {
    std::string path, text, mode;
    std::optional<Generated::File> generated;  // what it is generated as, with the marks
    std::string version;                       // the version stamp it takes
    // Whether `existing` is this text but for its time stamp.
    bool ownText(std::string_view existing) const {
      // Without a generated record there are no marks to judge by, so just the identical text
      // counts as its own.
      if (!generated) return existing == text;
      Generated::File file = *generated;
      file.Existing = std::string(existing);
      // Judges a copy of the record that has `existing` as its present content. Fresh is the same
      // verdict by which plan() leaves an output out of the writes.
      return judge(file, version, [](const std::string&) { return false; }).state ==
             OutputState::Fresh;
    }
  };
  std::vector<Write> writes;
  std::vector<std::string> warnings;  // the lock warnings of the new standards, "<config>: ..."
  // Set when at least one move needs the trailer. messageFor() then dereferences the reason, which
  // plan() has made sure is there.
  bool back = false;
  std::string step, error;
  // The empty step is what marks success, so fail() must be given a nonempty step name.
  bool failed() const { return !step.empty(); }
  void fail(std::string s, std::string e) {
    step = std::move(s);
    error = std::move(e);
  }
};

// What a repository reads, for the plan.
struct Source {
  // The callbacks let one plan() serve both paths. `refused` may stay unset, as it does for a
  // checkout, and plan() tests it before the call; the others are called without a test and must
  // be set. The callers' lambdas capture by reference, so a Source must not outlive the model,
  // listing and maps behind it.
  const Model* model = nullptr;
  const Listing* tree = nullptr;
  std::function<std::optional<std::string>(const std::string&)> file;
  std::function<Standards*(const Pointer&)> standards;
  // Why the standards a pointer names may not be read; empty when they may.
  std::function<std::string(const Pointer&)> refused;
  std::function<std::set<std::string>(const Pointer&)> left;
};

std::string messageFor(const Options& opt, bool back) {
  // judgeBranch() recognises an earlier run by the opening words of this line, so the two must
  // change together.
  std::string message = "Engineering standards " + opt.tag + "\n";
  // The blank line puts the trailer in a paragraph of its own, where git looks for trailers. With
  // tag v2 and reason "broken rule" the last line reads "Standards-Move-Back: broken rule". A true
  // `back` requires a reason; plan() fails first when there is none.
  if (back) message += "\n" + std::string(kMoveBackTrailer) + ": " + *opt.reason + "\n";
  return message;
}

// Moves the pointers that hold standards to the tag and regenerates every configuration,
// in memory: the moves, the texts to write, or why not.
Change plan(const Source& source, const Options& opt) {
  // Works in a fixed order: check the configurations, choose the pointers, resolve the tag in
  // each, classify the moves, then generate. Each failure returns at once, so a returned Change
  // that failed may hold moves or writes that must not be applied.
  Change change;
  const Model& model = *source.model;
  if (model.Projects.empty()) {
    change.fail("read",
                "no configuration (the configurations are the tracked .json files directly in "
                "a .ai directory)");
    return change;
  }
  // One faulty configuration stops the whole repository before a pointer is looked at, so the
  // others are not moved without it.
  for (const Project& project : model.Projects) {
    if (!project.Problems.empty()) {
      change.fail("check", project.ConfigPath + ": " + joined(project.Problems, "; "));
      return change;
    }
  }
  // The pointers and their moves.
  std::set<std::size_t> used;
  // A set, because several configurations can share a pointer that is to be moved once. A
  // submodule that holds nothing but overrides is not collected here, so the tag does not move it.
  for (const Project& project : model.Projects) {
    if (project.PointerIndex) used.insert(*project.PointerIndex);
  }
  if (used.empty()) {
    change.fail("move", "no configuration reads its standards from a submodule");
    return change;
  }
  // With an allow-list, the pointers whose standards are not on it stay as they are, with
  // the configurations that read them; without one, such a pointer stops the repository.
  std::set<std::size_t> kept;
  std::string keptWhy;
  for (std::size_t index : used) {
    const std::string why = source.refused ? source.refused(model.Pointers[index]) : "";
    if (why.empty()) continue;
    // With a single pointer in use, its own refusal is the answer even under an allow-list, as
    // nothing would be left to move.
    if (opt.limits.allowed.empty() || used.size() == 1) {
      change.fail("move", why);
      return change;
    }
    kept.insert(index);
    keptWhy = why;
  }
  // Reached with two or more pointers that were all refused; the message gives the reason of the
  // last one.
  if (kept.size() == used.size()) {
    change.fail("move", keptWhy);
    return change;
  }
  // A tag moves the standards repositories that have it; where several have it (shared
  // tag names), --submodule chooses.
  std::map<std::size_t, std::string> target;
  std::vector<std::string> lacking, having;
  for (std::size_t index : used) {
    if (kept.count(index) != 0) continue;
    const Pointer& pointer = model.Pointers[index];
    // Pointers that --submodule does not name are passed over here without a word. A name that
    // matches no pointer in use is reported after the loop.
    if (!opt.submodules.empty() && std::find(opt.submodules.begin(), opt.submodules.end(),
                                             pointer.Path) == opt.submodules.end())
      continue;
    Standards* standards = source.standards(pointer);
    // Standards that cannot be read stop the plan at once, unlike a missing tag, which just puts
    // the pointer on `lacking`.
    if (!standards || !standards->error.empty()) {
      change.fail("move", standards ? standards->error
                                    : "the standards submodule " + pointer.Path +
                                          " has no repository to read (no URL in .gitmodules, "
                                          "or not checked out)");
      return change;
    }
    History& history = *standards->repo;
    const std::string to = history.resolve(opt.tag);
    // Not a failure yet: with two standards repositories of which one has the tag, that one moves
    // and the other stays. The text gathered here is shown when no pointer has the tag.
    if (to.empty()) {
      lacking.push_back(
          pointer.Path + " (" + history.name() +
          (history.fetchError().empty()
               ? std::string(")")
               : "; fetching its tags failed: " + history.fetchError() +
                     "; where the standards repository moved, take its new URL: git submodule "
                     "sync -- " +
                     pointer.Path + ")"));
      continue;
    }
    target[index] = to;
    having.push_back(pointer.Path);
  }
  // Compared with all pointers in use, the refused ones included, so this message is kept for
  // paths that no configuration reads its standards from.
  for (const std::string& path : opt.submodules) {
    if (std::none_of(used.begin(), used.end(),
                     [&](std::size_t i) { return model.Pointers[i].Path == path; })) {
      change.fail("move",
                  "--submodule " + path + " is no standards submodule a configuration reads");
      return change;
    }
  }
  if (target.empty()) {
    change.fail("move", opt.tag + " is not a tag of the standards in " + joined(lacking, ", "));
    return change;
  }
  if (having.size() > 1 && opt.submodules.empty()) {
    // What counts is the number of repositories, not of pointers. Pointers that share one History
    // object resolve the tag to the same commit, so they move together without a question; the set
    // of addresses shrinks to one for them.
    std::set<const History*> repos;
    for (const auto& [index, to] : target)
      repos.insert(source.standards(model.Pointers[index])->repo.get());
    if (repos.size() > 1) {
      change.fail("move", opt.tag + " is a tag of the standards in " + joined(having, " and ") +
                              ": choose the one to move with --submodule " + having.front());
      return change;
    }
  }
  for (const auto& [index, to] : target) {
    const Pointer& pointer = model.Pointers[index];
    History& history = *source.standards(pointer)->repo;
    // A pointer already at the tag makes no move but stays in `target`, so its configurations are
    // still regenerated where their outputs are out of date.
    if (to == pointer.Sha) continue;
    // The fields are filled by position and must keep the order of Change::Move. Where the history
    // lacks the old commit, the first 12 characters of its id stand in for a version. The history
    // itself answers the ancestry questions of classifyMove().
    Change::Move move{
        pointer.Path,
        pointer.Sha,
        to,
        history.has(pointer.Sha) ? history.describe(pointer.Sha) : pointer.Sha.substr(0, 12),
        history.describe(to),
        classifyMove(pointer.Sha, to, source.left(pointer), history)};
    if (needsTrailer(move.kind)) change.back = true;
    change.moves.push_back(std::move(move));
  }
  // Refused before anything is generated. The message names the first move that needs the trailer;
  // `change.back` is set just when there is one, so the search finds it. Return has its own
  // wording because such a commit can lie ahead of the present one.
  if (change.back && !opt.reason) {
    const Change::Move& move =
        *std::find_if(change.moves.begin(), change.moves.end(),
                      [](const Change::Move& m) { return needsTrailer(m.kind); });
    change.fail(
        "check",
        "moving " + move.path + " from " + move.fromVersion + " to " + move.toVersion +
            (move.kind == MoveKind::Return ? " returns to a release it left" : " moves back") +
            ": give --reason TEXT, written as the trailer \"" + std::string(kMoveBackTrailer) +
            ": TEXT\"");
    return change;
  }
  // Each configuration: its outputs as they stand must hold nothing written by hand; then
  // what it generates from the new standards.
  const std::string timestamp = formatTimestamp(platform::now());
  std::map<std::string, std::string> written;  // path -> text, read by a later configuration
  auto file = [&](const std::string& path) -> std::optional<std::string> {
    auto found = written.find(path);
    if (found != written.end()) return found->second;
    return source.file(path);
  };
  // After the move: override documents in a submodule the tag moves are read at the tag.
  auto fileAfter = [&](const std::string& path) -> std::optional<std::string> {
    // For a submodule at "rules" that moves to commit C, the path "rules/api.md" is read as
    // "C:api.md", the +1 dropping the slash. The submodule's own path is passed over, since no
    // name would follow that slash. `target` holds just pointers whose standards were found, so
    // the pointer fetched here is not null.
    for (const auto& [index, to] : target) {
      const Pointer& pointer = model.Pointers[index];
      if (!within(path, pointer.Path) || path == pointer.Path) continue;
      Standards* standards = source.standards(pointer);
      const std::string name = to + ":" + path.substr(pointer.Path.size() + 1);
      standards->fetch({name});
      return standards->texts[name];
    }
    return file(path);
  };
  for (const Project& project : model.Projects) {
    // Standards kept in the repository itself, and pointers the tag does not move, stay
    // as they are (their check is the CI check's).
    const bool moved =
        project.PointerIndex &&
        (target.count(*project.PointerIndex) != 0 ||
         (project.OverridesPointerIndex && target.count(*project.OverridesPointerIndex) != 0));
    if (!moved) continue;
    Standards* standards = nullptr;
    std::string from, to, fromVersion, toVersion;
    {
      const Pointer& pointer = model.Pointers[*project.PointerIndex];
      standards = source.standards(pointer);
      from = pointer.Sha;
      auto moving = target.find(*project.PointerIndex);
      // When just the overrides' submodule is in `target`, the standards stay at the recorded
      // commit and `to` equals `from`.
      to = moving != target.end() ? moving->second : pointer.Sha;
      toVersion = standards->repo->describe(to);
      fromVersion = standards->repo->has(from) ? standards->repo->describe(from) : std::string();
    }
    // Judges the present outputs against the old standards, since comparing them with the new ones
    // could not tell a hand edit from a change the release brings. This needs the old commit, so
    // it runs where the history holds it.
    if (standards->repo->has(from)) {
      const Evaluation before =
          evaluate(project, standards, from, fromVersion, file, readBound(opt.limits.maxFileSize));
      // `states` runs parallel to `generated.Files`: index f means the same output in both.
      for (std::size_t f = 0; f < before.generated.Files.size(); ++f) {
        if (before.states[f] != OutputState::Edited) continue;
        const std::string& path = before.generated.Files[f].Target->Path;
        change.fail("check",
                    path + " was edited by hand, and regenerating it would drop the edit: " +
                        "move the change into an override document (" +
                        (project.OverridesDir.empty() ? std::string(".") : project.OverridesDir) +
                        "/<topic>.md) and regenerate, or drop it");
        return change;
      }
    }
    // Reads through `fileAfter`, so overrides that move with the tag are taken from the same
    // release as the standards. Reading them through `file` would mix new standards with old
    // overrides.
    const Evaluation after =
        evaluate(project, standards, to, toVersion, fileAfter, readBound(opt.limits.maxFileSize));
    if (!after.generated.Problems.empty()) {
      change.fail("regenerate", project.ConfigPath + ": " + joined(after.generated.Problems, "; "));
      return change;
    }
    // Gathered before the strict check, so both callers can print the warnings even when strict
    // mode then fails the change.
    for (const std::string& warning : after.generated.LockWarnings)
      change.warnings.push_back(project.ConfigPath + ": " + warning);
    // Either side can switch strict mode on; --strict cannot be switched off by a configuration.
    // The error quotes the first warning, the list above holds them all.
    if (!after.generated.LockWarnings.empty() && (project.Settings.Strict || opt.strict)) {
      change.fail("check", project.ConfigPath + ": " + after.generated.LockWarnings.front() +
                               " (strict mode is on: move the override's text into a section "
                               "of its own or drop it)");
      return change;
    }
    for (std::size_t f = 0; f < after.generated.Files.size(); ++f) {
      // A fresh output is not written, so a second run does not produce a change made of nothing
      // but a new time stamp.
      if (after.states[f] == OutputState::Fresh) continue;
      const Generated::File& generatedFile = after.generated.Files[f];
      const std::string& path = generatedFile.Target->Path;
      auto entry = source.tree->find(path);
      // An output that is executable in the tree stays so; one with another mode, or a new one, is
      // written as 100644.
      const std::string mode = entry != source.tree->end() && entry->second.Mode == "100755"
                                   ? std::string("100755")
                                   : std::string("100644");
      const std::string text = fillStamps(generatedFile.Text, toVersion, timestamp);
      written[path] = text;
      // Two configurations can write the same path. The later text replaces the earlier, which
      // keeps the path once in the list; the mode needs no update because it depends on the path
      // alone.
      auto same = std::find_if(change.writes.begin(), change.writes.end(),
                               [&](const Change::Write& w) { return w.path == path; });
      if (same != change.writes.end()) {
        same->text = text;
        same->generated = generatedFile;
        same->version = toVersion;
      } else {
        change.writes.push_back(Change::Write{path, text, mode, generatedFile, toVersion});
      }
    }
  }
  return change;
}

// Where --reason was given and no move of the change goes back: a trailer on this commit
// mends nothing, so it is said, with how to mend a move made earlier.
std::optional<std::string> unusedReason(const Change& change, const Options& opt) {
  // Nothing is said where a move goes back, because messageFor() then puts the reason into the
  // commit message.
  if (!opt.reason || change.back) return std::nullopt;
  return "--reason is not used: no move of this change goes back. Where an earlier commit "
         "moved the standards back without the line \"" +
         std::string(kMoveBackTrailer) +
         ": <reason>\", a new commit cannot mend it: reword that commit (git rebase -i "
         "<the commit before it>) and push the branch again";
}

// The plan, where a read that fails or memory that runs out is the repository's failure.
Change safePlan(const Source& source, const Options& opt) {
  try {
    return plan(source, opt);
  } catch (const ReadFailure& failed) {
    // Starts from a new Change, since the one plan() was filling is lost with the exception. Other
    // exceptions are not caught here. In a run over many repositories this lets the remaining ones
    // go on.
    Change change;
    change.fail("read", failed.message);
    return change;
  } catch (const std::bad_alloc&) {
    Change change;
    change.fail("read", "out of memory while reading it");
    return change;
  }
}

// Gives one line for reports. A move of "std" from 1.0 to 1.1 with one write reads "std 1.0 ->
// 1.1; regenerates AGENTS.md"; a move that goes back also shows its trailer and reason.
std::string describeChange(const Change& change, const Options& opt) {
  std::vector<std::string> parts;
  for (const Change::Move& move : change.moves) {
    parts.push_back(move.path + " " + move.fromVersion + " -> " + move.toVersion +
                    (needsTrailer(move.kind) ? " (back: " + std::string(kMoveBackTrailer) + ": " +
                                                   opt.reason.value_or("") + ")"
                                             : std::string()));
  }
  std::vector<std::string> paths;
  for (const Change::Write& write : change.writes)
    paths.push_back(write.path);
  if (!paths.empty()) parts.push_back("regenerates " + joined(paths, ", "));
  if (parts.empty()) return "already at " + opt.tag + ", nothing to change";
  return joined(parts, "; ");
}

// --- Repositories on their servers ------------------------------------------------------

struct Target {
  // Carries one repository through the server path. `moved` means more than a push: nothing to
  // change, the same move already on the branch and a finished dry run set it too, and the exit
  // code depends on it. An empty `lease` asks for a plain push.
  Repo repo;
  Change change;
  std::string commit;  // the commit made, to push
  std::string branch;  // where it goes
  std::string lease;   // the commit an earlier run left on the branch, pushed over
  bool moved = false;
  bool already = false;  // the branch holds the same move already
};

// A branch that already exists on the server: one commit of this tool on the default
// branch (an earlier run) with the same pointers is the same move, done; one on an older
// commit of the default branch, or with other pointers, is updated, with a lease; any
// other commit on it is someone's work, and the branch is refused.
bool judgeBranch(Target& target, Workspace& ws) {
  const std::string& dir = target.repo.dir;
  const platform::ProgramResult remote =
      runNow(gitIn(ws, dir, {"ls-remote", "origin", "refs/heads/" + target.branch}));
  if (!remote.ok) {
    target.change.fail("push", failure(remote, "git ls-remote failed"));
    return false;
  }
  // ls-remote prints the commit id, a tab and the ref name, so the first 40 characters are the id.
  // No output means the server has no such branch.
  const std::string tip(text::trim(remote.output).substr(0, 40));
  if (tip.empty()) return true;  // a new branch
  // Fetches into a ref of the tool's own, with "+" so that it may be overwritten. HEAD stays on
  // the default branch, so the range HEAD..branch below lists just the commits the branch adds.
  // The blobs are left out because commits and trees are enough to judge it.
  platform::ProgramResult step =
      runNow(gitIn(ws, dir,
                   {"fetch", "-q", "--no-tags", "--filter=blob:none", "origin",
                    "+refs/heads/" + target.branch + ":refs/rulewright/branch"}));
  if (step.ok)
    step =
        runNow(gitIn(ws, dir, {"log", "--format=%H%x1f%P%x1f%s", "HEAD..refs/rulewright/branch"}));
  if (!step.ok) {
    target.change.fail("push", failure(step, "git cannot read the branch " + target.branch));
    return false;
  }
  // These views, and the fields cut from them, point into `step.output`, so `step` must not be
  // assigned again while they are in use.
  std::vector<std::string_view> commits;
  for (std::string_view line : text::lines(step.output)) {
    if (!text::trim(line).empty()) commits.push_back(line);
  }
  std::vector<std::string_view> fields;
  // Splits the log line at the byte 0x1f into id, parents and subject. With no commit, or more
  // than one, `fields` stays empty and the branch is refused below.
  if (commits.size() == 1) {
    std::string_view rest = commits[0];
    for (std::size_t at; (at = rest.find('\x1f')) != std::string_view::npos;
         rest.remove_prefix(at + 1))
      fields.push_back(rest.substr(0, at));
    fields.push_back(rest);
  }
  // A space among the parents means a merge, which a rollout never makes. One commit with no
  // second parent and the subject messageFor() writes is taken for an earlier run's.
  const bool ours = fields.size() == 3 && fields[1].find(' ') == std::string_view::npos &&
                    fields[2].rfind("Engineering standards ", 0) == 0;
  if (!ours) {
    target.change.fail("push", "the branch " + target.branch + " exists with " +
                                   (commits.empty() ? std::string("no commit of its own")
                                                    : "commits that are not a rollout's") +
                                   ": name another with --branch NAME, or remove it");
    return false;
  }
  platform::ProgramResult head = runNow(gitIn(ws, dir, {"rev-parse", "HEAD"}));
  // The parent of the branch's commit must be the present default commit; otherwise the branch was
  // made on an older state and has to be rebuilt.
  bool same = std::string(text::trim(head.output)) == fields[1];
  for (const Change::Move& move : target.change.moves) {
    if (!same) break;
    // "<ref>:<path>" names the tree entry, which for a submodule is the commit it is pinned to, so
    // it can be compared with the target of the move.
    const platform::ProgramResult entry =
        runNow(gitIn(ws, dir, {"rev-parse", "refs/rulewright/branch:" + move.path}));
    same = std::string(text::trim(entry.output)) == move.to;
  }
  if (same) {
    target.already = true;
  } else {
    // Records the commit this judgement rests on. If someone pushes to the branch in the meantime,
    // the lease no longer matches and git rejects the push.
    target.lease = tip;
  }
  return true;
}

// Pushes the commit made, once.
class PushJob : public Job {
 public:
  // Keeps references, so the target and the workspace must outlive the job and the vector of
  // targets must not be resized.
  PushJob(Target& target, const Workspace& ws) : target_(target), ws_(ws) {}
  std::optional<Command> next(const platform::ProgramResult* last) override {
    // Called without a result, next() hands out the push; called with the push's result, it notes
    // success or failure in the target and returns nothing, which ends the job.
    if (last) {
      if (last->ok) {
        target_.moved = true;
      } else {
        target_.change.fail("push", failure(*last, "git push failed"));
      }
      return std::nullopt;
    }
    std::vector<std::string> args = {"push", "-q", "--no-verify"};
    // Allows the branch to be replaced while it still stands at the commit judgeBranch() saw.
    // Without a lease git accepts just a new branch or a fast-forward.
    if (!target_.lease.empty())
      args.push_back("--force-with-lease=refs/heads/" + target_.branch + ":" + target_.lease);
    args.insert(args.end(), {"origin", target_.commit + ":refs/heads/" + target_.branch});
    return gitIn(ws_, target_.repo.dir, std::move(args));
  }

 private:
  Target& target_;
  const Workspace& ws_;
};

// The commit of a change, made in the repository's clone with git's plumbing (no work
// tree, so no filter or hook of the repository runs): the new blobs, an index from HEAD
// with the pointers and outputs replaced, its tree, a commit on HEAD.
bool commitChange(Target& target, Workspace& ws, const Options& opt) {
  const std::string& dir = target.repo.dir;
  // The entries NUL-separated (`update-index -z`), so no name can end an entry early.
  std::string indexInfo;
  // Each entry is mode, space, object id, tab, path and a NUL. The gitlink mode makes it a
  // submodule pointer, and git records the commit id without needing that commit in this
  // repository.
  for (const Change::Move& move : target.change.moves)
    indexInfo += std::string(kGitlinkMode) + " " + move.to + "\t" + move.path + '\0';
  if (!target.change.writes.empty()) {
    std::string paths;
    for (const Change::Write& write : target.change.writes) {
      // --stdin-paths takes file names, one to a line, so each text first goes into a workspace
      // file and a single process hashes them all. The 0644 is for this temporary file; the mode
      // in the tree comes from `write.mode`.
      const std::string file = ws.fresh("blob");
      std::string error;
      if (!platform::writeFile(file, write.text, 0644, error)) {
        target.change.fail("commit", error);
        return false;
      }
      paths += file + "\n";
    }
    Command hash = gitIn(ws, dir, {"hash-object", "-w", "--no-filters", "--stdin-paths"});
    hash.input = paths;
    const platform::ProgramResult hashed = runNow(hash);
    if (!hashed.ok) {
      target.change.fail("commit", failure(hashed, "git hash-object failed"));
      return false;
    }
    // hash-object prints one id per line in the order of the paths it was given, so the first id
    // belongs to the first write. Both loops must therefore walk `writes` in the same order.
    std::string_view shas = hashed.output;
    for (const Change::Write& write : target.change.writes) {
      const std::size_t end = shas.find('\n');
      indexInfo += write.mode + " " + std::string(shas.substr(0, end)) + "\t" + write.path + '\0';
      shas.remove_prefix(end == std::string_view::npos ? shas.size() : end + 1);
    }
  }
  // The index must be filled from HEAD before the entries are put in, or the new tree would lack
  // the repository's other files. Each step runs just when the one before succeeded, so `result`
  // ends up holding the words of the step that failed.
  platform::ProgramResult result = runNow(gitIn(ws, dir, {"read-tree", "HEAD"}));
  if (result.ok) {
    Command update = gitIn(ws, dir, {"update-index", "-z", "--index-info"});
    update.input = indexInfo;
    result = runNow(update);
  }
  if (result.ok) result = runNow(gitIn(ws, dir, {"write-tree"}));
  if (!result.ok) {
    target.change.fail("commit", failure(result, "git cannot write the tree"));
    return false;
  }
  const std::string tree(text::trim(result.output));
  const std::string message = messageFor(opt, target.change.back);
  // Reads the finished message back through the parser of the trailer rule, so that no commit is
  // made whose trailer that rule would not find.
  if (target.change.back && !moveBackReason(message)) {
    target.change.fail("check", "the message lacks its trailer");
    return false;
  }
  // Makes a commit with HEAD as its one parent and moves no ref. Its id in `target.commit` is the
  // sole handle on it, and the push names it by that id.
  Command commit = gitIn(ws, dir, {"commit-tree", tree, "-p", "HEAD", "-F", "-"});
  commit.input = message;
  result = runNow(commit);
  if (!result.ok) {
    target.change.fail("commit", failure(result, "git commit-tree failed"));
    return false;
  }
  target.commit = std::string(text::trim(result.output));
  return true;
}

std::string defaultBranch(const std::string& dir) {
  std::string error;
  std::optional<std::string> head = platform::readFile(dir + "/HEAD", error);
  std::string_view text = head ? text::trim(*head) : std::string_view();
  // "ref: refs/heads/main" gives "main", the prefix being 16 characters long. A HEAD that names no
  // branch, or a file that cannot be read, gives "", which the caller reports as an unknown
  // default branch.
  if (text.rfind("ref: refs/heads/", 0) != 0) return std::string();
  return std::string(text.substr(16));
}

// Runs in phases: read all repositories, get their standards, plan and commit one repository after
// another, then push. A repository that fails drops out with its error while the others go on, and
// the exit code is 1 unless all of them count as moved.
int rolloutRepositories(const Options& opt) {
  prepareEnvironment();
  Workspace ws;
  if (!ws.ok()) {
    console::error("cannot make a temporary directory");
    return 1;
  }
  // Sized once and not grown afterwards, because the push jobs hold references to its elements.
  std::vector<Target> targets(opt.repositories.size());
  std::vector<std::unique_ptr<Job>> owned;
  std::vector<Job*> jobs;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    targets[i].repo.given = opt.repositories[i];
    targets[i].repo.url = repositoryUrl(opt.repositories[i]);
    targets[i].repo.dir = ws.fresh("repository.git");
    // `owned` keeps the jobs alive while `jobs` lists the plain pointers that runJobs() takes;
    // both must be filled and emptied together.
    owned.push_back(readJob(targets[i].repo, ws, opt.limits.maxFileSize, true));
    jobs.push_back(owned.back().get());
  }
  runJobs(jobs, opt.jobs);
  // Copied after the jobs have run, when the repositories have been read, so that the standards
  // they name can be fetched for all of them in one go.
  std::vector<Repo> repos;
  for (const Target& target : targets)
    repos.push_back(target.repo);
  // Looked up by URL below, so repositories that name the same standards URL share one entry.
  std::map<std::string, Standards> standards = cloneStandards(repos, opt.limits, ws, opt.jobs);

  // The read jobs are finished; emptying both lists keeps runJobs() from being given them again
  // along with the pushes.
  owned.clear();
  jobs.clear();
  for (Target& target : targets) {
    Repo& repo = target.repo;
    if (!repo.error.empty()) {
      target.change.fail("clone", repo.error);
      continue;
    }
    readOverridesInSubmodules(repo, standards, opt.limits);
    if (!repo.error.empty()) {
      target.change.fail("read", repo.error);
      continue;
    }
    // Its lambdas refer to this turn's `repo`, and safePlan() below is their one user, so the
    // Source ends with the turn.
    Source source;
    source.model = &repo.model;
    source.tree = &repo.tree;
    source.file = [&](const std::string& path) { return repo.files[path]; };
    source.standards = [&](const Pointer& pointer) -> Standards* {
      const std::string url = standardsUrlOf(repo, pointer, opt.limits).url;
      auto found = standards.find(url);
      return found == standards.end() ? nullptr : &found->second;
    };
    source.refused = [&](const Pointer& pointer) {
      return standardsUrlOf(repo, pointer, opt.limits).error;
    };
    // Runs git log for the history of this one path up to HEAD. --no-abbrev matters because
    // classifyMove() looks the tag's full commit id up in the set.
    source.left = [&](const Pointer& pointer) {
      const platform::ProgramResult log = runNow(gitIn(
          ws, repo.dir, {"log", "--format=", "--raw", "--no-abbrev", "HEAD", "--", pointer.Path}));
      return leftCommits(log.output, pointer.Path);
    };
    target.change = safePlan(source, opt);
    for (const std::string& warning : target.change.warnings)
      console::ofRepository(repo.given, "[WARN] " + warning);
    if (std::optional<std::string> note = unusedReason(target.change, opt))
      console::ofRepository(repo.given, *note);
    if (target.change.failed()) continue;
    // Already at the tag with fresh outputs: this counts as moved, so that running a finished
    // rollout again succeeds.
    if (target.change.moves.empty() && target.change.writes.empty()) {
      target.moved = true;
      console::ofRepository(repo.given, describeChange(target.change, opt));
      continue;
    }
    target.branch = opt.pushDefault ? defaultBranch(repo.dir)
                                    : (opt.branch.empty() ? "standards/" + opt.tag : opt.branch);
    if (target.branch.empty()) {
      target.change.fail("push", "the default branch is not known");
      continue;
    }
    // Just a rollout branch is judged. A push to the default branch goes without a lease, so git
    // rejects it if that branch has moved on since the clone.
    if (!opt.pushDefault && !judgeBranch(target, ws)) continue;
    // `commit` stays empty here, which keeps the closing loop from reporting a push.
    if (target.already) {
      target.moved = true;
      console::ofRepository(
          repo.given, "already on " + target.branch + ": " + describeChange(target.change, opt));
      continue;
    }
    if (!commitChange(target, ws, opt)) continue;
    // A dry run stops after the commit has been made in the temporary clone, so trouble in
    // building the tree or the message shows up here too.
    if (opt.dryRun) {
      console::ofRepository(repo.given, "would push " + target.commit.substr(0, 12) + " to " +
                                            target.branch + ": " +
                                            describeChange(target.change, opt));
      target.moved = true;
      continue;
    }
    owned.push_back(std::make_unique<PushJob>(target, ws));
    jobs.push_back(owned.back().get());
  }
  // The push jobs write `moved` or the failure into their targets, so the results can be counted
  // once this returns.
  runJobs(jobs, opt.jobs);
  std::size_t moved = 0;
  for (const Target& target : targets) {
    if (!target.moved) continue;
    ++moved;
    // Repositories with nothing to do, an equal branch or a dry run have had their line already;
    // this one is for real pushes.
    if (!target.commit.empty() && !opt.dryRun)
      console::ofRepository(target.repo.given,
                            "pushed " + target.commit.substr(0, 12) + " to " + target.branch +
                                (target.lease.empty() ? std::string()
                                                      : " (over " + target.lease.substr(0, 12) +
                                                            ", an earlier run's)") +
                                ": " + describeChange(target.change, opt));
  }
  console::plain(std::to_string(moved) + " of " + std::to_string(targets.size()) +
                 (targets.size() == 1 ? " repository " : " repositories ") +
                 (opt.dryRun ? "would move to " : "moved to ") + opt.tag +
                 (opt.dryRun ? " (dry run: nothing was pushed)" : ""));
  if (moved == targets.size()) return 0;
  console::error("not moved (each left as it was on its server):");
  for (const Target& target : targets) {
    if (!target.moved)
      console::hint(target.repo.given + ": " + target.change.step + ": " + target.change.error);
  }
  return 1;
}

// --- The current checkout ---------------------------------------------------------------

int rolloutCheckout(const Options& opt) {
  Workspace ws;  // for the empty hooks directory of the git commands in the submodules
  if (!ws.ok()) {
    console::error("cannot make a temporary directory");
    return 1;
  }
  // Asked from the current directory, which may lie deep in the tree. The git commands after it
  // start at the top, because the paths in the model are relative to it.
  SystemGit here(".");
  std::string text;
  if (!here.run({"rev-parse", "--show-toplevel"}, text)) {
    console::error(
        "not in a git work tree (run it in the repository of the project, or "
        "name the repositories)");
    return 1;
  }
  const std::string top(text::trim(text));
  prepareEnvironment();
  SystemGit git(top);
  std::string listing;
  if (!git.run({"ls-files", "-s", "-z"}, listing)) {
    console::error("git cannot read the index");
    return 1;
  }
  std::vector<std::string> conflicted;
  // A path in conflict has several versions in the index and no single text to plan from, so the
  // run stops here.
  const Listing tree = parseIndex(listing, &conflicted);
  if (!conflicted.empty()) {
    console::error("the index has conflicts (" + joined(conflicted, ", ") +
                   "): resolve them first");
    return 1;
  }
  std::optional<Model> loaded = loadModel(git, tree);
  if (!loaded) {
    console::error("git cannot read the configuration files");
    return 1;
  }
  Model model = std::move(*loaded);
  // What HEAD records: a move staged and not committed (a run stopped before its commit,
  // or a pointer staged by hand) is judged from HEAD's pointer and committed with the rest.
  Listing headTree;
  // If HEAD cannot be listed, as before a first commit, `headTree` stays empty and the pointers
  // keep the ids of the index.
  if (git.run({"ls-tree", "-r", "-z", "--full-tree", "HEAD"}, listing))
    headTree = parseTree(listing);
  for (Pointer& pointer : model.Pointers) {
    auto head = headTree.find(pointer.Path);
    // Replaced just where HEAD holds a submodule at this path; a pointer that is new in the index
    // keeps its staged id.
    if (head != headTree.end() && head->second.Mode == kGitlinkMode) pointer.Sha = head->second.Sha;
  }
  std::vector<std::string> staged;  // pointers and outputs the index holds other than HEAD
  auto stagedChange = [&](const std::string& path) {
    auto index = tree.find(path);
    auto head = headTree.find(path);
    // True when the path is on one side only, or on both with another id or mode. The first part
    // guards the second: once it is false and the index has the path, HEAD has it too, so `head`
    // may be dereferenced.
    const bool differs = (index == tree.end()) != (head == headTree.end()) ||
                         (index != tree.end() && (index->second.Sha != head->second.Sha ||
                                                  index->second.Mode != head->second.Mode));
    if (differs && std::find(staged.begin(), staged.end(), path) == staged.end())
      staged.push_back(path);
  };
  for (const Pointer& pointer : model.Pointers)
    stagedChange(pointer.Path);
  for (const Project& project : model.Projects) {
    for (const Output& output : project.Outputs)
      stagedChange(output.Path);
  }
  // The project's files as staged, read in one process.
  std::vector<std::string> paths;
  for (const Project& project : model.Projects) {
    for (const Request& request : requests(project)) {
      // Requests inside a standards submodule are left out, since the index holds a commit there
      // and no file; their texts come from the submodule's own repository.
      if (!request.InPointer && tree.count(request.Path) != 0) paths.push_back(request.Path);
    }
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::vector<std::string> objectNames;
  // ":path" is git's name for the staged blob, so the plan is made from what is staged and not
  // from the work tree.
  for (const std::string& path : paths)
    objectNames.push_back(":" + path);
  std::optional<std::vector<std::optional<std::string>>> stagedTexts = git.read(objectNames);
  if (!stagedTexts) {
    console::error("git cannot read the project's files");
    return 1;
  }
  std::map<std::string, std::optional<std::string>> files;
  // Pairs by position, so the texts must come back in the order of `objectNames`; a file that
  // could not be read keeps its place as an empty optional.
  for (std::size_t i = 0; i < paths.size(); ++i)
    files[paths[i]] = (*stagedTexts)[i];
  // The standards: each pointer's own repository, as checked out.
  std::map<std::string, Standards> standards;
  for (const Pointer& pointer : model.Pointers) {
    Standards& entry = standards[pointer.Path];
    std::string gitDir;
    SystemGit sub(paths::join(top, pointer.Path));
    // In a submodule directory that is not checked out, git climbs up and finds the project's own
    // repository. Comparing with the top's .git catches this; otherwise the project's history
    // would be taken for that of the standards.
    if (!sub.run({"rev-parse", "--absolute-git-dir"}, gitDir) ||
        paths::clean(std::string(text::trim(gitDir))) == paths::clean(top + "/.git")) {
      // Just noted for now, with `repo` left null: plan() reports it if it needs this pointer, and
      // a submodule it does not need stops nothing.
      entry.error = "the standards submodule " + pointer.Path +
                    " is not checked out: git submodule update --init -- " + pointer.Path;
      continue;
    }
    const std::string dir(text::trim(gitDir));
    entry.repo =
        std::make_unique<History>(std::make_unique<SystemGit>(dir, dir), pointer.Path, true);
    entry.repo->load();
  }
  // Override documents in a submodule of their own, as staged.
  for (const Project& project : model.Projects) {
    for (const Request& request : requests(project)) {
      if (!request.Overrides) continue;
      const Pointer& pointer = model.Pointers[*request.Overrides];
      Standards& entry = standards.at(pointer.Path);
      if (!entry.repo) {  // without them the outputs would lose the overrides
        console::error(
            "the submodule " + pointer.Path +
            " of override documents is not checked out: git submodule update --init -- " +
            pointer.Path);
        return 1;
      }
      // Takes the id from the index and not from `pointer.Sha`, which was set back to HEAD's
      // above, so overrides staged at a new commit are read at that commit.
      const std::string name = tree.at(pointer.Path).Sha + ":" + request.InOverrides;
      entry.fetch({name});
      files[request.Path] = entry.texts[name];
    }
  }
  Source source;
  source.model = &model;
  source.tree = &tree;
  source.file = [&](const std::string& path) -> std::optional<std::string> {
    auto found = files.find(path);
    return found == files.end() ? std::nullopt : found->second;
  };
  // Each pointer was given an entry above, even one that is not checked out, so at() finds it and
  // plan() learns of trouble from `error`.
  source.standards = [&](const Pointer& pointer) -> Standards* {
    return &standards.at(pointer.Path);
  };
  // `refused` stays unset, so plan() refuses no pointer; runRollout() does not accept the options
  // that limit standards URLs for a checkout.
  source.left = [&](const Pointer& pointer) {
    std::string log;
    git.run({"log", "--format=", "--raw", "--no-abbrev", "HEAD", "--", pointer.Path}, log);
    return leftCommits(log, pointer.Path);
  };
  Change change = safePlan(source, opt);
  for (const std::string& warning : change.warnings)
    console::warning(warning);
  const std::optional<std::string> unused = unusedReason(change, opt);
  if (unused) console::said(*unused);
  if (change.failed()) {
    console::error("not moved: " + change.step + ": " + change.error);
    return 1;
  }
  // Work-tree changes not staged are never overwritten; the text an earlier run wrote there
  // (what the new standards generate, but for its time stamp) is its own, and is kept. No
  // file is written through a link that leads out of the work tree.
  for (Change::Write& write : change.writes) {
    // This pass looks at every file before the first submodule or output is touched, so a refusal
    // leaves the checkout as it was.
    if (std::optional<std::string> why = outsideWorkTree(top, write.path)) {
      console::error("not moved: " + *why);
      return 1;
    }
    std::string error;
    std::optional<std::string> current = platform::readFile(paths::join(top, write.path), error);
    std::optional<std::string> indexed = source.file(write.path);
    // Carriage returns are dropped for the comparison, so a work tree with CRLF line ends is not
    // taken for an edit: "a\r\nb" compares as "a\nb".
    std::string plain = current.value_or(std::string());
    plain.erase(std::remove(plain.begin(), plain.end(), '\r'), plain.end());
    if (current && write.ownText(plain)) {
      // Takes over the bytes on disk, so the writing loop finds no difference and the file keeps
      // its time stamp and line ends.
      write.text = *current;
      continue;
    }
    // Tells an unstaged change by the file being on one side only, or by another text. A file
    // missing from both sides is a new output and may be written.
    if (current.has_value() != indexed.has_value() || (indexed && plain != *indexed)) {
      console::error(
          "not moved: " + write.path +
          " has changes that are not staged (kept as they are): stage them or drop them (git "
          "checkout -- " +
          write.path + "), then run it again");
      return 1;
    }
  }
  const std::string what = describeChange(change, opt);
  if (opt.dryRun) {
    console::said("would move: " + what + (opt.commit ? " and commit it" : "") +
                  " (dry run: nothing changed)");
    return 0;
  }
  if (change.moves.empty() && change.writes.empty()) {
    console::said(what);
    // Nothing to do is a success, except when a reason was given in vain: the exit code then tells
    // a script that the earlier move has not been mended.
    return unused ? 1 : 0;
  }
  std::vector<std::string> changed;
  // The submodules come before the outputs. If a step fails, those already checked out stay at the
  // tag; the next run still plans from HEAD's pointers, makes the same moves again and accepts
  // outputs this run has written.
  for (const Change::Move& move : change.moves) {
    const platform::ProgramResult checkout = runNow(
        gitIn(ws, paths::join(top, move.path), {"checkout", "-q", "--detach", move.to}, true));
    if (!checkout.ok) {
      // A checkout stopped before may have left its lock: git's words, and the fix.
      const std::string words = gitWords(checkout);
      console::error("not moved: move: git checkout in " + move.path + " failed: " + words);
      if (std::optional<std::string> fix = staleLockFix(words)) console::hint(*fix);
      return 1;
    }
    changed.push_back(move.path);
  }
  for (const Change::Write& write : change.writes) {
    const std::string path = paths::join(top, write.path);
    std::string error;
    platform::makeDirectories(paths::directory(path), 0755);
    const std::optional<std::string> current = platform::readFile(path, error);
    // A file whose text is already right is not replaced, yet its path goes into `changed`, so it
    // is committed along with the pointers.
    if ((!current || *current != write.text) &&
        !platform::replaceFile(path, write.text, 0644, error)) {
      console::error("not moved: regenerate: " + error);
      return 1;
    }
    changed.push_back(write.path);
  }
  if (!opt.commit) {
    console::said(
        what + "; review and commit: git add -- " + joined(changed, " ") +
        " && git commit -F <message> (the message \"Engineering standards " + opt.tag + "\"" +
        (change.back ? ", with the trailer " + std::string(kMoveBackTrailer) + ": <reason>" : "") +
        "), or run it with --commit");
    return 0;
  }
  // With what an earlier run (or the person) staged of the move, so that the commit
  // records the pointers and the outputs together.
  for (const std::string& path : staged) {
    if (std::find(changed.begin(), changed.end(), path) == changed.end()) changed.push_back(path);
  }
  // For a submodule, git add records the commit checked out there, which is why the checkouts had
  // to come first. The "--" keeps a path with a leading dash from being read as an option.
  std::vector<std::string> add = {"add", "--"};
  add.insert(add.end(), changed.begin(), changed.end());
  const platform::ProgramResult added = git.call(add);
  if (!added.ok) {
    const std::string words = gitWords(added);
    console::error("not committed: git add failed: " + words);
    if (std::optional<std::string> fix = staleLockFix(words)) console::hint(*fix);
    return 1;
  }
  // The project's own hooks run: the commit is made in the person's own checkout.
  std::vector<std::string> commit = {"commit", "-q", "-F", "-", "--"};
  // Naming the paths limits the commit to them, so other things the person has staged stay staged
  // and out of it.
  commit.insert(commit.end(), changed.begin(), changed.end());
  platform::Programs programs;
  std::vector<std::string> args = {"-C", top};
  args.insert(args.end(), commit.begin(), commit.end());
  programs.start("git", args, messageFor(opt, change.back));
  std::optional<std::pair<int, platform::ProgramResult>> done = programs.next();
  if (!done || !done->second.ok) {
    console::error("not committed: " + (done ? failure(done->second, "git commit failed")
                                             : std::string("git commit failed")));
    return 1;
  }
  std::string head;
  git.run({"rev-parse", "--short=12", "HEAD"}, head);
  console::said("committed " + std::string(text::trim(head)) + " \"Engineering standards " +
                opt.tag + "\": " + what);
  return 0;
}

}  // namespace

// Reads the arguments, then checks their combinations, then starts one of the two paths: no
// repository named means the current checkout. Usage errors return before either path begins. An
// option that lacks its value fails the `hasValue` test and can end up as an unknown option.
int runRollout(const std::vector<std::string>& args) {
  Options opt;
  std::string error;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--to" && hasValue) {
      opt.tag = args[++i];
    } else if (arg == "--branch" && hasValue) {
      opt.branch = args[++i];
    } else if (arg == "--push") {
      opt.pushDefault = true;
    } else if (arg == "--reason" && hasValue) {
      // Trimmed first, so a reason of nothing but blanks becomes empty and is refused below.
      opt.reason = std::string(text::trim(args[++i]));
    } else if (arg == "--dry-run") {
      opt.dryRun = true;
    } else if (arg == "--strict") {
      opt.strict = true;
    } else if (arg == "--commit") {
      opt.commit = true;
    } else if (arg == "--submodule" && hasValue) {
      // Brought into one form, because plan() compares it with the pointer's path as plain text.
      opt.submodules.push_back(paths::clean(args[++i], paths::kPosix));
    } else if (int taken = limitOption(args, i, opt.limits, error)) {
      // A negative answer carries an error, zero means the option is not one of these, and a
      // positive one means it was taken.
      if (taken < 0) return console::usage(error, "rollout");
    } else if (arg == "--jobs" && hasValue) {
      const std::optional<std::size_t> n = jobsOf(args[++i]);
      if (!n) return console::usage("--jobs takes a number from 1", "rollout");
      opt.jobs = *n;
    } else if (arg == "-") {
      repositoriesFromInput(opt.repositories);
      // Returns here because an empty list would otherwise mean the current checkout, which "-"
      // did not ask for.
      if (opt.repositories.empty()) return 2;
    } else if (arg == "--") {
      // Everything after "--" is a repository, even with a leading dash, so the loop has nothing
      // left to read.
      opt.repositories.insert(opt.repositories.end(),
                              args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (!arg.empty() && arg[0] == '-') {
      return console::usage("unknown option " + arg + " for rollout", "rollout");
    } else {
      opt.repositories.push_back(arg);
    }
  }
  auto usage = [&](std::string_view why) { return console::usage(why, "rollout"); };
  if (opt.tag.empty()) return usage("rollout needs --to TAG");
  // The tag goes into git commands and, without --branch, into the name of the branch, so anything
  // but a plain name is refused.
  if (!plainRevision(opt.tag)) return usage("--to takes a tag name");
  if (!opt.branch.empty() && (opt.pushDefault || !plainRevision(opt.branch)))
    return usage(opt.pushDefault ? "--branch and --push exclude each other"
                                 : "--branch takes a branch name");
  // The trailer is a single line: moveBackReason() would read just the first line of a longer
  // reason.
  if (opt.reason && (opt.reason->empty() || opt.reason->find('\n') != std::string::npos))
    return usage("--reason takes one line of text");
  if (opt.repositories.empty()) {
    // Options that belong to the other path are refused and not ignored, so nobody takes them to
    // have had an effect.
    if (!opt.branch.empty() || opt.pushDefault)
      return usage("--branch and --push are for repositories on their servers");
    if (!opt.limits.allowed.empty() || !opt.limits.named.empty())
      return usage("--standards and --allow-standards are for repositories on their servers");
    return rolloutCheckout(opt);
  }
  if (opt.commit)
    return usage("--commit is for the current checkout (repositories are always committed)");
  return rolloutRepositories(opt);
}

}  // namespace rw::team
