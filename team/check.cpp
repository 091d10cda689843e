#include "check.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>

#include "console.h"
#include "fleet.h"
#include "freshness.h"
#include "git.h"
#include "history.h"
#include "json.h"
#include "model.h"
#include "moves.h"
#include "paths.h"
#include "platform.h"
#include "readers.h"
#include "stage_record.h"
#include "team_build.h"
#include "text.h"
#include "version_stamp.h"

namespace rw::team {
namespace {

enum class Mode { Hook, Stage, Check };

struct Options {
  Mode mode = Mode::Hook;
  bool strict = false;
  std::string messageFile;  // the hook at the commit-msg stage
  std::string since;        // the check: the commit the change builds on
  std::string pinned;       // the hook: the commit of the hook's own clone, and its path
  std::string hookSource;
  bool failOnNotes = false;
  std::vector<std::string> configs;  // narrows the model to these configurations
};

std::string shortSha(const std::string& sha) {
  return sha.substr(0, 12);
}

// The repository of a submodule checked out at `path` below `top`: its ".git" directory,
// or the one its ".git" file names. Empty when it is not checked out.
std::string submoduleGitDir(const std::string& top, const std::string& path) {
  const std::string dotGit = paths::join(paths::join(top, path), ".git");
  std::string error;
  std::optional<std::string> file = platform::readFile(dotGit, error);
  if (!file) return platform::fileExists(paths::join(dotGit, "HEAD")) ? dotGit : std::string();
  std::string_view text = text::trim(*file);
  if (text.rfind("gitdir:", 0) != 0) return std::string();
  std::string dir(text::trim(text.substr(7)));
  return paths::isAbsolute(dir) ? paths::clean(dir) : paths::join(paths::join(top, path), dir);
}

// One commit of the project's history that moved standards pointers.
struct PointerCommit {
  std::string sha;
  std::string message;
  std::vector<GitlinkChange> moves;
};

// `git log --format=%x1e%H%x1f%B%x1f --raw --no-abbrev`: the commits, newest first.
std::vector<PointerCommit> parseLog(std::string_view text) {
  std::vector<PointerCommit> commits;
  std::size_t at = 0;
  while ((at = text.find('\x1e', at)) != std::string_view::npos) {
    ++at;
    const std::size_t shaEnd = text.find('\x1f', at);
    const std::size_t msgEnd =
        shaEnd == std::string_view::npos ? shaEnd : text.find('\x1f', shaEnd + 1);
    if (msgEnd == std::string_view::npos) break;
    PointerCommit commit;
    commit.sha = std::string(text.substr(at, shaEnd - at));
    commit.message = std::string(text.substr(shaEnd + 1, msgEnd - shaEnd - 1));
    std::size_t next = text.find('\x1e', msgEnd);
    std::string_view raw =
        text.substr(msgEnd + 1, next == std::string_view::npos ? next : next - msgEnd - 1);
    for (std::string_view line : text::lines(raw)) {
      if (std::optional<GitlinkChange> change = gitlinkChange(line))
        commit.moves.push_back(std::move(*change));
    }
    commits.push_back(std::move(commit));
    at = msgEnd;
  }
  return commits;
}

// The first line at which an existing text differs from the generated one in more than
// its stamps, for the message of an output out of date. `generated` holds the marks;
// `filled` is the same text with the stamps filled in.
std::string firstDifference(std::string_view existing, std::string_view generated,
                            std::string_view filled) {
  const std::vector<std::string_view> have = text::lines(existing);
  const std::vector<std::string_view> want = text::lines(generated);
  const std::vector<std::string_view> shown = text::lines(filled);
  std::size_t i = 0;
  while (i < have.size() && i < want.size() && stampsOf(have[i], want[i]))
    ++i;
  auto quoted = [](const std::vector<std::string_view>& all, std::size_t at) {
    if (at >= all.size()) return std::string("(the end)");
    std::string out;
    json::appendQuoted(out, all[at]);
    return out;
  };
  return "line " + std::to_string(i + 1) + ": committed " + quoted(have, i) + ", generated " +
         quoted(shown, i);
}

// The texts the hook wrote into the work tree, by path: a staged text that the hook wrote
// itself (from other standards, before a commit was stopped) is no edit by hand. Kept in
// the repository's own directory, the last few per path.
class Written {
 public:
  explicit Written(std::string file) : file_(std::move(file)) {
    std::string error;
    const std::string text = platform::readFile(file_, error).value_or(std::string());
    for (std::string_view line : text::lines(text)) {
      if (line.size() > 17 && line[16] == ' ')
        entries_.emplace_back(line.substr(17), line.substr(0, 16));
    }
  }
  bool knows(const std::string& path, std::string_view text) const {
    const std::string d = textDigest(text);
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const auto& e) { return e.first == path && e.second == d; });
  }
  void add(const std::string& path, std::string_view text) {
    entries_.emplace_back(path, textDigest(text));
    changed_ = true;
  }
  void save() {
    if (!changed_) return;
    std::map<std::string, int> kept;
    std::string out;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (++kept[it->first] <= 4) out.insert(0, it->second + " " + it->first + "\n");
    }
    std::string error;
    platform::writeFile(file_, out, 0644, error);
  }

 private:
  std::string file_;
  std::vector<std::pair<std::string, std::string>> entries_;
  bool changed_ = false;
};

class Run {
 public:
  explicit Run(Options options) : opt_(std::move(options)) {}
  int go();

 private:
  bool locate();
  bool loadModel();
  bool checkPointersCheckedOut();
  bool judgeMoves();
  // What the projects read, by object name: the project's tree in one batch ("HEAD:<path>",
  // or ":<path>" for the index), each pointer's in another ("<commit>:<path>").
  using Texts = std::map<std::string, std::optional<std::string>>;
  struct Reads {
    Texts project;
    std::map<std::size_t, Texts> pointer;
    std::vector<std::pair<std::string, std::string>> claudes;  // an AGENTS.md, its CLAUDE.md
    std::map<std::size_t, std::string> versions;               // per pointer, its version stamp
  };
  // Where a project's request is read: in a pointer (its index) or in the project's tree,
  // and its object name there; with `before`, as the commit before the change held it.
  std::pair<std::optional<std::size_t>, std::string> whereRead(const Project& project,
                                                               const Request& request,
                                                               bool before = false) const;
  // The commit a pointer recorded before the change.
  std::string pointerBefore(std::size_t index) const {
    auto found = pointerBefore_.find(model_.Pointers[index].Path);
    return found != pointerBefore_.end() && !found->second.empty() ? found->second
                                                                   : model_.Pointers[index].Sha;
  }
  std::map<std::string, std::string> pointerBefore_;  // by path, for the pointers it moves
  // The commit before the change, whose outputs tell an edit from a change of the sources.
  std::string previous() const { return opt_.mode == Mode::Check ? "HEAD^1" : "HEAD"; }
  bool readFiles(Reads& reads);
  bool sameContent(const Project& project, const std::string& stamp);
  bool compareOutputs();
  // The read-limit notes on what an assistant reads in the work tree: the generated
  // outputs and the files that the index (hook) or HEAD (check) lists that are read with
  // one of them, each as the work tree holds it, or, for an output the work tree lacks, as
  // generated.
  // Has git ignore the files "<output>.rulewright-*" (in <git dir>/info/exclude); whether
  // it does.
  bool ignoreLeftBeside();
  std::vector<std::string> readLimitNotesOf(
      const std::vector<std::pair<std::string, std::string>>& generated) const;

  std::string objectName(const std::string& path) const {
    return (opt_.mode == Mode::Check ? "HEAD:" : ":") + path;
  }
  // The history of a pointer's standards, its submodule's own repository.
  History& history(std::size_t index);
  const std::string& describe(std::size_t pointer, const std::string& commit) {
    described_[commit] = history(pointer).describe(commit);
    return described_[commit];
  }
  std::map<std::string, std::string> described_;

  Options opt_;
  std::string top_;
  std::string gitDir_;
  std::vector<std::string> mergeHeads_;  // the commits a merge in progress merges
  // Those, and the commit a rebase, cherry-pick or revert in progress replays: a staged
  // output that holds the text of one of them was taken from a side, not edited.
  std::vector<std::string> sideHeads_;
  bool shallow_ = false;
  std::optional<SystemGit> git_;
  Listing tree_;      // the index (hook) or HEAD (check)
  Listing headTree_;  // HEAD (hook)
  Model model_;
  std::vector<const Project*> projects_;  // those this run checks
  std::map<std::size_t, std::unique_ptr<History>> histories_;
  std::set<std::size_t> pointersUsed_;
  std::vector<std::string> movedPointers_;  // paths of pointers this change moves
  bool failed_ = false;
  std::vector<std::string> summary_;
  std::string hooksDir_;                   // where git looks for the hooks
  std::vector<RecordedMove> unexplained_;  // the moves that need the message's trailer
  bool judged_ = false;                    // the moves of the commit are known
  int goOn();
  bool judgeFromRecord(int& code);
  void saveRecord();
  std::string outputsOf(std::size_t pointer) const;
};

// A move that needs the trailer and lacks it, in the words of the hook at the commit-msg
// stage and of the check.
void reportUnexplained(const RecordedMove& move, const std::string& where, bool check) {
  console::error(where + " moves the standards in " + move.Path + " from " + move.From + " " +
                 move.What + ".");
  if (check) {
    console::hint("A move like this needs the line \"" + std::string(kMoveBackTrailer) +
                  ": <reason>\" in the message of the commit that makes it, for example:");
  } else {
    // The outputs the hook regenerated from the moved standards go back too.
    console::hint(
        "After a pull, restore the standards the project records instead: git reset -q -- " +
        move.Path + " && git submodule update --init -- " + move.Path +
        (move.Outputs.empty() ? std::string() : " && git checkout HEAD -- " + move.Outputs));
    console::hint("To make the move on purpose, end the commit message with the line:");
  }
  console::hint(std::string(kMoveBackTrailer) + ": back to " + move.To + " because ...");
}

// The outputs of the configurations that read a pointer's standards, as the commands that
// restore them name them.
std::string Run::outputsOf(std::size_t pointer) const {
  std::string outputs;
  for (const Project& project : model_.Projects) {
    if (project.PointerIndex != pointer) continue;
    for (const Output& output : project.Outputs) {
      if (output.Type && headTree_.count(output.Path) != 0)
        outputs += (outputs.empty() ? "" : " ") + output.Path;
    }
  }
  return outputs;
}

// The commit-msg stage after a pre-commit stage that recorded its moves for this index:
// the message judged against the record, with no git program.
bool Run::judgeFromRecord(int& code) {
  const std::string cwd = platform::currentDirectory();
  const std::string gitDir = hookGitDir(cwd);
  if (gitDir.empty()) return false;
  std::string error;
  const std::optional<std::string> text = platform::readFile(stageRecordPath(gitDir), error);
  if (!text) return false;
  const std::optional<StageRecord> record = parseStageRecord(*text);
  if (!record || record->Key != stageKey(gitDir, cwd)) return false;
  std::optional<std::string> message;
  if (!record->Moves.empty()) {
    message = platform::readFile(opt_.messageFile, error);
    if (!message) {
      console::error(error);
      code = 1;
      return true;
    }
  }
  code = 0;
  for (const RecordedMove& move : record->Moves) {
    if (moveBackReason(*message)) continue;
    reportUnexplained(move, "This commit", false);
    code = 1;
  }
  return true;
}

// What the commit-msg stage needs, keyed by the index as the pre-commit stage leaves it.
void Run::saveRecord() {
  std::string error;
  const std::string path = stageRecordPath(gitDir_);
  const std::string key = stageKey(gitDir_, platform::currentDirectory());
  const std::optional<std::string> text =
      key.empty() ? std::nullopt : formatStageRecord(StageRecord{key, unexplained_});
  if (!text || !platform::replaceFile(path, *text, 0644, error)) {
    // No record, or a stale one, makes the commit-msg stage read the repository itself.
    if (platform::fileExists(path)) platform::writeFile(path, std::string_view(), 0644, error);
  }
}

History& Run::history(std::size_t index) {
  std::unique_ptr<History>& found = histories_[index];
  if (!found) {
    const std::string& path = model_.Pointers[index].Path;
    found = std::make_unique<History>(
        std::make_unique<SystemGit>(paths::join(top_, path), submoduleGitDir(top_, path)), path,
        false);
  }
  return *found;
}

bool Run::locate() {
  SystemGit here(".");
  std::string text;
  if (!here.run({"rev-parse", "--show-toplevel", "--absolute-git-dir", "--is-shallow-repository",
                 "--git-path", "hooks"},
                text)) {
    console::error("not in a git work tree (run it in the repository of the project)");
    return false;
  }
  const std::vector<std::string_view> lines = text::lines(text);
  if (lines.size() < 4) return false;
  top_ = lines[0];
  gitDir_ = lines[1];
  shallow_ = lines[2] == "true";
  // Relative to where git was asked, the current directory.
  hooksDir_ = paths::isAbsolute(std::string(lines[3]))
                  ? std::string(lines[3])
                  : paths::join(platform::currentDirectory(), std::string(lines[3]));
  git_.emplace(top_);
  std::string error;
  if (opt_.mode != Mode::Check) {
    if (std::optional<std::string> heads =
            platform::readFile(paths::join(gitDir_, "MERGE_HEAD"), error)) {
      for (std::string_view line : text::lines(*heads)) {
        if (!text::trim(line).empty()) mergeHeads_.emplace_back(text::trim(line));
      }
    }
    sideHeads_ = mergeHeads_;
    for (const char* name : {"REBASE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD"}) {
      if (std::optional<std::string> head = platform::readFile(paths::join(gitDir_, name), error);
          head && !text::trim(*head).empty())
        sideHeads_.emplace_back(text::trim(*head));
    }
  }
  // The check reads the history of the change and of the standards' stamps: a shallow
  // checkout (a CI job's depth 1) first fetches what it lacks.
  if (opt_.mode == Mode::Check && shallow_) {
    std::string ignored;
    if (!git_->run({"fetch", "-q", "--unshallow", "--no-tags", "origin"}, ignored))
      console::said(
          "the shallow checkout could not fetch its history from origin; moves of "
          "the "
          "standards are judged on what it has");
  }
  return true;
}

bool Run::loadModel() {
  std::string listing;
  if (opt_.mode == Mode::Check) {
    if (!git_->run({"ls-tree", "-r", "-z", "--full-tree", "HEAD"}, listing)) {
      console::error("the repository has no commit to check");
      return false;
    }
    tree_ = parseTree(listing);
  } else {
    if (!git_->run({"ls-files", "-s", "-z"}, listing)) {
      console::error("git cannot read the index");
      return false;
    }
    tree_ = parseIndex(listing);
    if (git_->run({"ls-tree", "-r", "-z", "--full-tree", "HEAD"}, listing))
      headTree_ = parseTree(listing);
  }
  std::optional<Model> model = team::loadModel(*git_, tree_);
  if (!model) {
    console::error("git cannot read the configuration files");
    return false;
  }
  model_ = std::move(*model);
  for (const std::string& wanted : opt_.configs) {
    const std::string path = paths::clean(wanted, paths::kPosix);
    if (std::none_of(model_.Projects.begin(), model_.Projects.end(),
                     [&](const Project& p) { return p.ConfigPath == path; })) {
      console::error(path +
                     " is not a configuration of this repository (the configurations are the " +
                     "tracked .json files directly in a .ai directory" +
                     (model_.Projects.empty() ? std::string(")") : ", here: " + [&] {
                       std::string names;
                       for (const Project& p : model_.Projects)
                         names += (names.empty() ? "" : ", ") + p.ConfigPath;
                       return names;
                     }() + ")"));
      return false;
    }
  }
  // The changed paths: what the index holds against HEAD.
  std::set<std::string> changed;
  if (opt_.mode != Mode::Check) {
    for (const auto& [path, entry] : tree_) {
      auto old = headTree_.find(path);
      if (old == headTree_.end() || old->second.Sha != entry.Sha || old->second.Mode != entry.Mode)
        changed.insert(path);
    }
    for (const auto& [path, entry] : headTree_) {
      if (tree_.count(path) == 0) changed.insert(path);
    }
  }
  for (const Project& project : model_.Projects) {
    if (!opt_.configs.empty() && std::find(opt_.configs.begin(), opt_.configs.end(),
                                           project.ConfigPath) == opt_.configs.end())
      continue;
    // With nothing staged (the framework's run over all files, `pre-commit try-repo`),
    // the hook checks every project.
    if (opt_.mode != Mode::Check && !changed.empty() &&
        std::none_of(changed.begin(), changed.end(),
                     [&](const std::string& path) { return touches(model_, project, path); }))
      continue;
    projects_.push_back(&project);
    if (project.PointerIndex) pointersUsed_.insert(*project.PointerIndex);
    if (project.OverridesPointerIndex) pointersUsed_.insert(*project.OverridesPointerIndex);
  }
  return true;
}

bool Run::checkPointersCheckedOut() {
  bool ok = true;
  for (std::size_t index : pointersUsed_) {
    const Pointer& pointer = model_.Pointers[index];
    const std::string gitDir = submoduleGitDir(top_, pointer.Path);
    if (gitDir.empty()) {
      console::error("the standards submodule " + pointer.Path + " is not checked out.");
      console::hint("Run: git submodule update --init -- " + pointer.Path);
      ok = false;
      continue;
    }
    const std::string head = headCommit(gitDir);
    if (head != pointer.Sha) {
      const std::string recorded = describe(index, pointer.Sha);
      const std::string checkedOut =
          head.empty() ? std::string("an unknown commit") : describe(index, head);
      console::error(
          "the standards submodule " + pointer.Path + " is at " + checkedOut + ", and this " +
          (opt_.mode == Mode::Check ? "commit records " : "commit would record ") + recorded + ".");
      if (opt_.mode == Mode::Check) {
        console::hint(
            "Check out the submodules at the recorded commits: git submodule update --init "
            "--recursive");
      } else {
        console::hint(
            "To use what the project records (after a pull): git submodule update --init -- " +
            pointer.Path);
        console::hint("To move the standards to " + checkedOut + " on purpose: git add " +
                      pointer.Path);
      }
      ok = false;
    }
  }
  return ok;
}

bool Run::judgeMoves() {
  // The paths of the pointers, and the commits that move them.
  std::vector<std::string> pointerPaths;
  for (const Pointer& pointer : model_.Pointers)
    pointerPaths.push_back(pointer.Path);
  if (pointerPaths.empty()) return true;
  auto indexOf = [&](const std::string& path) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < model_.Pointers.size(); ++i)
      if (model_.Pointers[i].Path == path) return i;
    return std::nullopt;
  };

  struct Pending {
    std::string sha;  // the commit; empty for the commit being made
    std::string message;
    bool haveMessage = false;
    GitlinkChange move;
  };
  std::vector<Pending> pending;
  std::set<std::string> range;

  if (opt_.mode == Mode::Check) {
    std::vector<std::string> args = {"rev-list"};
    std::string base = opt_.since;
    std::string parents;
    // A push that makes a branch names no commit before it (all zeros), and a force push
    // one that may be gone: then the change is what HEAD brings in over its first parent,
    // and it says so. Any other name that names no commit (a typo, a branch not fetched)
    // fails the check.
    const bool sha =
        base.size() == 40 && base.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!base.empty() && (base[0] == '-' || !git_->run({"rev-parse", "-q", "--verify",
                                                        "--end-of-options", base + "^{commit}"},
                                                       parents))) {
      if (!sha) {
        console::error(
            "--since " + base +
            " names no commit of this repository: name one it has (a branch of the remote "
            "needs its fetch first: git fetch origin <branch>)");
        return false;
      }
      console::said(
          "" +
          (base.find_first_not_of('0') == std::string::npos
               ? "--since names no commit (a new branch)"
               : "--since " + base + " is not a commit of this repository (a force push?)") +
          "; checking what HEAD brings in over its first parent");
      base.clear();
    }
    if (base.empty() && git_->run({"rev-parse", "-q", "--verify", "HEAD^1"}, parents))
      base = "HEAD^1";
    args.push_back(base.empty() ? std::string("HEAD") : base + "..HEAD");
    std::string list;
    if (!git_->run(args, list)) {
      console::error("git cannot list the commits of the change (" + args.back() +
                     "); in a shallow checkout fetch its history first (git fetch --unshallow)");
      return false;
    }
    for (std::string_view line : text::lines(list)) {
      if (!line.empty()) range.emplace(line);
    }
  } else {
    // A merge in progress takes the pointer of a commit it merges: that commit's own move
    // was judged when it was made, and CI judges it again.
    std::set<std::string> merged;
    for (const std::string& head : mergeHeads_) {
      std::string listing;
      std::vector<std::string> treeArgs = {"ls-tree", "-z", head, "--"};
      treeArgs.insert(treeArgs.end(), pointerPaths.begin(), pointerPaths.end());
      if (git_->run(treeArgs, listing)) {
        for (const auto& [path, entry] : parseTree(listing))
          merged.insert(path + " " + entry.Sha);
      }
    }
    for (const Pointer& pointer : model_.Pointers) {
      if (merged.count(pointer.Path + " " + pointer.Sha) != 0) continue;
      auto old = headTree_.find(pointer.Path);
      const std::string from = old != headTree_.end() && old->second.Mode == kGitlinkMode
                                   ? old->second.Sha
                                   : std::string();
      if (from == pointer.Sha) continue;
      Pending p;
      p.move = GitlinkChange{pointer.Path, from, pointer.Sha};
      if (!opt_.messageFile.empty()) {
        std::string error;
        std::optional<std::string> message = platform::readFile(opt_.messageFile, error);
        if (!message) {
          console::error(error);
          return false;
        }
        p.message = *message;
        p.haveMessage = true;
      }
      pending.push_back(std::move(p));
    }
    if (pending.empty()) return true;
  }

  // The history of the pointers, newest first: which commits the project moved away from.
  std::vector<std::string> logArgs = {
      "log", "--format=%x1e%H%x1f%B%x1f", "--raw", "--no-abbrev", "--no-renames", "HEAD", "--"};
  logArgs.insert(logArgs.end(), pointerPaths.begin(), pointerPaths.end());
  std::string logText;
  std::vector<PointerCommit> history;
  if (!headTree_.empty() || opt_.mode == Mode::Check) {
    if (git_->run(logArgs, logText)) history = parseLog(logText);
  }
  std::map<std::string, std::set<std::string>> left;  // by pointer path
  std::vector<Pending> ordered;
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    for (const GitlinkChange& move : it->moves) {
      if (range.count(it->sha) != 0)
        ordered.push_back(Pending{it->sha, it->message, true, move});
      else if (!move.From.empty() && move.From != move.To)
        left[move.Path].insert(move.From);
    }
  }
  for (Pending& p : pending)
    ordered.push_back(std::move(p));

  // What the moves' commits are called, each pointer's asked in one process.
  std::map<std::size_t, std::vector<std::string>> toDescribe;
  for (const Pending& p : ordered) {
    if (const std::optional<std::size_t> index = indexOf(p.move.Path); index && !p.move.To.empty())
      toDescribe[*index].insert(toDescribe[*index].end(), {p.move.To, p.move.From});
  }
  for (const auto& [index, shas] : toDescribe)
    Run::history(index).describeAll(shas);

  bool ok = true;
  std::set<std::string> leftSoFar;
  for (const Pending& p : ordered) {
    if (p.move.To.empty()) continue;  // a pointer removed
    const std::optional<std::size_t> index = indexOf(p.move.Path);
    if (!index) continue;
    movedPointers_.push_back(p.move.Path);
    pointerBefore_.emplace(p.move.Path, p.move.From);
    std::set<std::string>& l = left[p.move.Path];
    const MoveKind kind = classifyMove(p.move.From, p.move.To, l, Run::history(*index));
    if (!p.move.From.empty() && p.move.From != p.move.To) l.insert(p.move.From);
    const std::string to = describe(*index, p.move.To);
    const std::string from = p.move.From.empty() ? std::string() : describe(*index, p.move.From);
    if (kind == MoveKind::Unknown) {
      console::error("cannot tell how " + p.move.Path + " moves from " + from + " to " + to +
                     ": the standards repository lacks one of them.");
      console::hint("Fetch its history: git -C " + p.move.Path + " fetch --tags origin");
      ok = false;
      continue;
    }
    if (!needsTrailer(kind)) continue;
    const std::optional<std::string> reason =
        p.haveMessage ? moveBackReason(p.message) : std::nullopt;
    if (reason) continue;
    const std::string what =
        kind == MoveKind::Return
            ? "to " + to + ", which this project moved away from before (a withdrawn release?)"
        : kind == MoveKind::Back ? "back to " + to + ", an older commit"
                                 : "to " + to + ", not a newer commit";
    const std::string where = p.sha.empty() ? "This commit" : "Commit " + shortSha(p.sha);
    const RecordedMove recorded{p.move.Path, from, what, to,
                                opt_.mode == Mode::Check ? std::string() : outputsOf(*index)};
    if (!p.haveMessage) {
      // The hook before the message is written: the commit-msg stage decides, where one
      // will run. (Run by hand rather than by a commit, which names its index to the
      // hooks, it only says what the commit will need.)
      const std::string commitMsg = paths::join(hooksDir_, "commit-msg");
      if (platform::environment("GIT_INDEX_FILE") && !platform::fileExists(commitMsg)) {
        console::error("this commit moves the standards in " + p.move.Path + " from " + from + " " +
                       what + ", and no commit-msg hook is installed (" + commitMsg +
                       ") to read the line \"" + std::string(kMoveBackTrailer) +
                       ": <reason>\" that such a move needs.");
        console::hint(opt_.mode == Mode::Hook
                          ? std::string("Install that stage: pre-commit install --hook-type "
                                        "commit-msg")
                          : "Install that stage: printf '#!/bin/sh\\nexec rulewright-team hook "
                            "\"$1\"\\n' > " +
                                commitMsg + " && chmod +x " + commitMsg);
        console::hint(
            "After a pull, restore the standards the project records instead: git reset -q -- " +
            p.move.Path + " && git submodule update --init -- " + p.move.Path);
        ok = false;
        continue;
      }
      console::said("this commit moves the standards in " + p.move.Path + " from " + from + " " +
                    what + ".");
      console::detail("On purpose: the commit message needs the line \"" +
                      std::string(kMoveBackTrailer) +
                      ": <reason>\". After a pull, restore instead: git reset -q -- " +
                      p.move.Path + " && git submodule update --init -- " + p.move.Path);
      unexplained_.push_back(recorded);
      continue;
    }
    reportUnexplained(recorded, where, opt_.mode == Mode::Check);
    ok = false;
  }
  return ok;
}

std::pair<std::optional<std::size_t>, std::string> Run::whereRead(const Project& project,
                                                                  const Request& request,
                                                                  bool before) const {
  auto at = [&](std::size_t index) {
    return before ? pointerBefore(index) : model_.Pointers[index].Sha;
  };
  if (request.Overrides)
    return {request.Overrides, at(*request.Overrides) + ":" + request.InOverrides};
  if (request.InPointer)
    return {project.PointerIndex, at(*project.PointerIndex) + ":" + request.Path};
  return {std::nullopt, before ? previous() + ":" + request.Path : objectName(request.Path)};
}

namespace {

// The texts of `names`, read in one batch, by name.
std::optional<std::map<std::string, std::optional<std::string>>> readByName(
    const std::set<std::string>& names,
    const std::function<std::optional<std::vector<std::optional<std::string>>>(
        const std::vector<std::string>&)>& read) {
  const std::vector<std::string> list(names.begin(), names.end());
  std::optional<std::vector<std::optional<std::string>>> texts = read(list);
  if (!texts || texts->size() != list.size()) return std::nullopt;
  std::map<std::string, std::optional<std::string>> out;
  for (std::size_t i = 0; i < list.size(); ++i)
    out.emplace(list[i], std::move((*texts)[i]));
  return out;
}

}  // namespace

bool Run::readFiles(Reads& reads) {
  // Everything the projects read, from the project's tree and from each pointer.
  std::set<std::string> projectNames;
  std::map<std::size_t, std::set<std::string>> pointerNames;
  for (const Project* project : projects_) {
    // What it reads, and what it read before the change (which the outputs before it were
    // generated from), in the same batches.
    for (const Request& request : requests(*project)) {
      for (bool before : {false, true}) {
        auto [pointer, name] = whereRead(*project, request, before);
        (pointer ? pointerNames[*pointer] : projectNames).insert(std::move(name));
      }
    }
    for (const Output& output : project->Outputs) {
      for (const std::string& head : sideHeads_)
        projectNames.insert(head + ":" + output.Path);
    }
  }
  // A CLAUDE.md beside a generated AGENTS.md that no configuration generates.
  for (const Project* project : projects_) {
    for (const Output& output : project->Outputs) {
      if (!output.Type || output.Type->Kind != OutputKind::Markdown) continue;
      const std::string dir = paths::directory(output.Path, paths::kPosix);
      const std::string name = output.Path.substr(dir == "." ? 0 : dir.size() + 1);
      if (name != "AGENTS.md") continue;
      const std::string claude = dir == "." ? std::string("CLAUDE.md") : dir + "/CLAUDE.md";
      auto entry = tree_.find(claude);
      if (entry == tree_.end() || entry->second.Mode == "120000") continue;
      const bool generated =
          std::any_of(model_.Projects.begin(), model_.Projects.end(), [&](const Project& p) {
            return std::any_of(p.Outputs.begin(), p.Outputs.end(),
                               [&](const Output& o) { return o.Path == claude; });
          });
      if (generated) continue;
      reads.claudes.emplace_back(output.Path, claude);
      projectNames.insert(objectName(claude));
    }
  }
  // One process reads the project's files and the standards of its submodules, their
  // object directories lent to it; each alone only where one cannot be lent.
  std::vector<std::string> alternates;
  std::set<std::string> all = projectNames;
  for (const auto& [index, names] : pointerNames) {
    const std::string gitDir = submoduleGitDir(top_, model_.Pointers[index].Path);
    const std::string objects = gitDir.empty() ? gitDir : paths::join(gitDir, "objects");
    if (objects.empty() || !platform::fileExists(objects) ||
        platform::fileExists(paths::join(gitDir, "commondir"))) {
      alternates.clear();
      break;
    }
    alternates.push_back(objects);
    all.insert(names.begin(), names.end());
  }
  std::optional<Texts> together;
  if (!alternates.empty()) {
    together = readByName(
        all, [&](const std::vector<std::string>& list) { return git_->read(list, alternates); });
  }
  auto some = [&](const std::set<std::string>& names) {
    Texts out;
    for (const std::string& name : names)
      out.emplace(name, (*together)[name]);
    return out;
  };
  if (together) {
    reads.project = some(projectNames);
    for (const auto& [index, names] : pointerNames)
      reads.pointer[index] = some(names);
  } else {
    std::optional<Texts> projectTexts = readByName(
        projectNames, [&](const std::vector<std::string>& names) { return git_->read(names); });
    if (!projectTexts) {
      console::error("git cannot read the project's files");
      return false;
    }
    reads.project = std::move(*projectTexts);
  }
  for (auto& [index, names] : pointerNames) {
    if (reads.pointer.count(index) == 0) {
      std::optional<Texts> texts = readByName(
          names,
          [&, i = index](const std::vector<std::string>& list) { return history(i).read(list); });
      if (!texts) {
        console::error("git cannot read the standards in " + model_.Pointers[index].Path +
                       ": git submodule update --init -- " + model_.Pointers[index].Path);
        return false;
      }
      reads.pointer[index] = std::move(*texts);
    }
    // The version stamp is the standards' (a submodule of override documents has none).
    if (std::any_of(projects_.begin(), projects_.end(),
                    [&, i = index](const Project* p) { return p->PointerIndex == i; }))
      reads.versions[index] = describe(index, model_.Pointers[index].Sha);
  }
  return true;
}

// Whether the standards that a version stamp names hold what the project's standards
// directory holds now.
bool Run::sameContent(const Project& project, const std::string& stamp) {
  // The stamp comes from a committed text, which anyone who opens a pull request writes:
  // only a name of the shape git describes gives to a commit reaches git, never an option.
  if (!plainRevision(stamp)) return false;
  const std::optional<std::size_t> pointer = project.PointerIndex;
  const std::vector<std::string> read = standardsRead(project);
  if (pointer) return history(*pointer).same(stamp, model_.Pointers[*pointer].Sha, read);
  std::string ignored;
  std::vector<std::string> args = {"--literal-pathspecs", "diff", "--quiet"};
  if (opt_.mode == Mode::Check) {
    args.insert(args.end(), {"--end-of-options", stamp, "HEAD"});
  } else {
    args.insert(args.end(), {"--cached", "--end-of-options", stamp});
  }
  args.push_back("--");
  args.insert(args.end(), read.begin(), read.end());
  if (git_->run(args, ignored)) return true;
  // Generated on the commit before the one that changed the standards: the stamp
  // names the commit the outputs were made on.
  std::string next;
  if (!git_->run({"rev-list", "--reverse", "--ancestry-path", "--end-of-options", stamp + "..HEAD"},
                 next))
    return false;
  next = next.substr(0, next.find('\n'));
  if (next.empty()) return false;
  args[opt_.mode == Mode::Check ? 4 : 5] = next;
  return git_->run(args, ignored);
}

bool Run::ignoreLeftBeside() {
  // The repository's own list of ignored files, never the project's .gitignore: a file a
  // stopped replacement left is no one's to commit (git add -A).
  static constexpr std::string_view kPattern = "*.rulewright-*";
  const std::string info = paths::join(gitDir_, "info");
  const std::string exclude = paths::join(info, "exclude");
  std::string error;
  std::string text = platform::readFile(exclude, error).value_or(std::string());
  for (std::string_view line : text::lines(text)) {
    if (text::trim(line) == kPattern) return true;
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += std::string(kPattern) + "\n";
  platform::makeDirectories(info, 0755);
  return platform::replaceFile(exclude, text, 0644, error);
}

std::vector<std::string> Run::readLimitNotesOf(
    const std::vector<std::pair<std::string, std::string>>& generated) const {
  std::map<std::string, const std::string*> counted;  // path, the generated text if any
  for (const auto& [path, text] : generated)
    counted[path] = &text;
  for (const auto& [path, entry] : tree_) {
    if (!hasReadLimit(path) || counted.count(path) != 0) continue;
    if (std::any_of(generated.begin(), generated.end(),
                    [&](const auto& output) { return readTogether(path, output.first); }))
      counted.emplace(path, nullptr);
  }
  std::vector<std::string> texts;
  texts.reserve(counted.size());
  std::vector<ReadFile> files;
  for (const auto& [path, text] : counted) {
    std::string error;
    std::optional<std::string> read = platform::readFile(paths::join(top_, path), error);
    if (!read && !text) continue;
    texts.push_back(read ? std::move(*read) : *text);
    files.push_back(ReadFile{path, texts.back(), text != nullptr});
  }
  return readLimitNotes(files);
}

bool Run::compareOutputs() {
  Reads reads;
  if (!readFiles(reads)) return false;
  std::string ownVersion;  // the stamp of standards kept in the repository itself
  const std::string timestamp = formatTimestamp(platform::now());

  bool ok = true;
  std::vector<std::string> notes;  // what an assistant will not read
  for (const auto& [agents, claude] : reads.claudes) {
    if (const std::optional<std::string>& text = reads.project[objectName(claude)]) {
      if (std::optional<std::string> note = claudeImportNote(agents, claude, *text))
        notes.push_back(std::move(*note));
    }
  }
  std::vector<std::string> toWrite;  // texts regenerated into the work tree
  std::vector<std::pair<std::string, std::string>> generatedReads;  // path, generated text
  Written written(paths::join(gitDir_, "rulewright-team-written"));
  std::vector<std::string> checkedConfigs;
  std::size_t outputsChecked = 0;
  for (std::size_t p = 0; p < projects_.size(); ++p) {
    const Project& project = *projects_[p];
    std::vector<std::optional<std::string>> texts;
    for (const Request& request : requests(project)) {
      const auto [pointer, name] = whereRead(project, request);
      texts.push_back(pointer ? reads.pointer[*pointer][name] : reads.project[name]);
    }
    Generated generated = generate(project, texts);
    checkedConfigs.push_back(project.ConfigPath);
    for (const std::string& problem : generated.Problems) {
      console::error(project.ConfigPath + ": " + problem);
      ok = false;
    }
    for (const std::string& warning : generated.LockWarnings)
      console::warning(warning);
    if (!generated.LockWarnings.empty() && (project.Settings.Strict || opt_.strict)) {
      console::error(project.ConfigPath +
                     ": an override is aimed at a locked section, and strict mode " +
                     (opt_.strict ? std::string("is on (--strict)")
                                  : std::string("is on (\"strict\": true)")) +
                     ": move the override's text into a section of its own or drop it");
      ok = false;
    }
    std::string version;
    std::optional<std::size_t> pointer = project.PointerIndex;
    if (pointer) {
      version = reads.versions[*pointer];
    } else {
      if (ownVersion.empty())
        ownVersion = History(std::make_unique<SystemGit>(top_), top_, false).describe("HEAD");
      version = ownVersion;
    }
    auto sameStandards = [&](const std::string& stamp) { return sameContent(project, stamp); };
    const bool pointerMoved =
        pointer && std::find(movedPointers_.begin(), movedPointers_.end(),
                             model_.Pointers[*pointer].Path) != movedPointers_.end();
    // What the project generated before the change: a line of it is no edit by hand.
    std::optional<Generated> generatedBefore;
    for (const Generated::File& file : generated.Files) {
      const Output& output = *file.Target;
      ++outputsChecked;
      const std::optional<std::string>& before = reads.project[previous() + ":" + output.Path];
      const Verdict verdict =
          evaluateOutput(file, version, sameStandards, [&](const std::vector<std::string>&) {
            if (!generatedBefore) {
              std::vector<std::optional<std::string>> textsBefore;
              for (const Request& request : requests(project)) {
                const auto [in, name] = whereRead(project, request, true);
                textsBefore.push_back(in ? reads.pointer[*in][name] : reads.project[name]);
              }
              generatedBefore = generate(project, textsBefore);
            }
            std::vector<std::string> out;
            for (const Generated::File& old : generatedBefore->Files) {
              if (old.Target->Path == output.Path) out.push_back(old.Text);
            }
            return out;
          });
      const bool fresh = verdict.state == OutputState::Fresh;
      const std::string& stampNote = verdict.stamp;
      const std::string filled = fillStamps(file.Text, version, timestamp);
      if (output.Type && output.Type->Kind == OutputKind::Markdown && hasReadLimit(output.Path))
        generatedReads.emplace_back(output.Path, filled);
      // Files a stopped replacement left beside the output are named, never removed.
      if (opt_.mode != Mode::Check) {
        for (std::string left : platform::filesLeftBeside(paths::join(top_, output.Path))) {
          if (left.rfind(top_ + "/", 0) == 0) left.erase(0, top_.size() + 1);
          console::warning(left + " was left beside " + output.Path +
                           " by a run that was stopped: look at it, then remove it (it is none "
                           "of the project's files" +
                           (ignoreLeftBeside() ? ", and git ignores it: .git/info/exclude)" : ")"));
        }
      }
      if (fresh) continue;
      if (opt_.mode == Mode::Check) {
        ok = false;
        if (!file.Existing) {
          console::error(output.Path + " is not committed: run rulewright --config " +
                         project.ConfigPath + " and commit it");
        } else if (!stampNote.empty()) {
          console::error(
              output.Path + " differs only in its version stamp: it was generated from the " +
              "standards " + stampNote + ", and " + project.ConfigPath + " generates it from " +
              version + ": run rulewright --config " + project.ConfigPath + " and commit it");
        } else if (verdict.state != OutputState::Edited && pointerMoved && before &&
                   *before == *file.Existing) {
          console::error(output.Path + " was not regenerated after the standards moved to " +
                         version + " (a bump of the submodule alone).");
          console::hint("Run: git submodule update --init -- " + model_.Pointers[*pointer].Path +
                        " && rulewright --config " + project.ConfigPath + ", then commit " +
                        output.Path);
        } else if (verdict.state != OutputState::Edited && before && *before == *file.Existing) {
          console::error(output.Path +
                         " is out of date: the change altered what it is generated from; " +
                         "run rulewright --config " + project.ConfigPath + " and commit it (" +
                         firstDifference(*file.Existing, file.Text, filled) + ")");
        } else {
          console::error(output.Path + " is not what " + project.ConfigPath + " generates (" +
                         firstDifference(*file.Existing, file.Text, filled) + ").");
          console::hint("Run rulewright --config " + project.ConfigPath +
                        " and commit it; a change made by hand belongs in " +
                        "an override document (" +
                        (project.OverridesDir.empty() ? std::string(".") : project.OverridesDir) +
                        "/<topic>.md) or in the standards.");
        }
        continue;
      }
      // The hook: an edited text stays, unless it is one the hook wrote itself or, in a
      // merge (or a rebase), the text of either side.
      bool taken = false;
      for (const std::string& head : sideHeads_) {
        const std::optional<std::string>& side = reads.project[head + ":" + output.Path];
        taken = taken || (side && file.Existing && *side == *file.Existing);
      }
      if (verdict.state == OutputState::Edited && !taken &&
          !written.knows(output.Path, *file.Existing)) {
        ok = false;
        console::error(output.Path +
                       " was edited by hand, and regenerating it would overwrite the edit " +
                       "(kept as it is).");
        console::hint(
            "It is generated from the standards: put the change into an override document (" +
            (project.OverridesDir.empty() ? std::string(".") : project.OverridesDir) +
            "/<topic>.md) or into the standards. To drop the edit: " +
            (before && *before != *file.Existing
                 ? "git checkout HEAD -- " + output.Path
                 : "git rm -q -- " + output.Path + ", then commit again (it is written anew)"));
        continue;
      }
      const std::string path = paths::join(top_, output.Path);
      std::string error;
      if (opt_.mode == Mode::Stage) {
        // The work tree may hold changes that are not staged: they are not overwritten.
        std::optional<std::string> current = platform::readFile(path, error);
        std::string unstaged = current.value_or(std::string());
        unstaged.erase(std::remove(unstaged.begin(), unstaged.end(), '\r'), unstaged.end());
        // Its own text, written before a stopped run could stage it, is no change of anyone's.
        if (current && file.Existing && unstaged != *file.Existing &&
            !written.knows(output.Path, unstaged)) {
          ok = false;
          console::error(
              output.Path + " has changes that are not staged (kept as they are): stage " +
              "them or drop them (git checkout -- " + output.Path + "), then commit again");
          continue;
        }
      }
      // What the last commit holds, where it is what the project generates now but for
      // its stamps, rather than the same text with new stamps.
      std::string_view text = filled;
      if (before) {
        Generated::File committed = file;
        committed.Existing = before;
        if (judge(committed, version, sameStandards).state == OutputState::Fresh) text = *before;
      }
      if (std::optional<std::string> why = fleet::outsideWorkTree(top_, output.Path)) {
        ok = false;
        console::error(*why);
        continue;
      }
      platform::makeDirectories(paths::directory(path), 0755);
      if (!platform::replaceFile(path, text, 0644, error)) {
        ok = false;
        console::error(error);
        continue;
      }
      written.add(output.Path, text);
      toWrite.push_back(output.Path);
    }
  }
  written.save();
  for (std::string& note : readLimitNotesOf(generatedReads))
    notes.push_back(std::move(note));
  for (const std::string& note : notes)
    console::note(note);
  if (!notes.empty() && opt_.failOnNotes) {
    console::error("the notes above fail the check (--fail-on-notes)");
    ok = false;
  }
  if (!toWrite.empty()) {
    std::string names;
    for (const std::string& path : toWrite)
      names += (names.empty() ? "" : " ") + path;
    if (opt_.mode == Mode::Stage) {
      std::vector<std::string> args = {"add", "--"};
      args.insert(args.end(), toWrite.begin(), toWrite.end());
      const platform::ProgramResult added = git_->call(args);
      if (!added.ok) {
        // git's own words, and the fix of the usual cause: a lock left by a git that stopped.
        const std::string words = gitWords(added);
        console::error("git add failed for " + names + ": " + words);
        if (std::optional<std::string> fix = staleLockFix(words)) console::hint(*fix);
        ok = false;
      } else {
        console::said("regenerated and staged " + names);
      }
    } else {
      console::error("regenerated " + names + ": stage them (git add " + names +
                     ") and commit again");
      ok = false;
    }
  }
  if (ok) {
    std::string names;
    for (const std::string& c : checkedConfigs)
      names += (names.empty() ? "" : ", ") + c;
    std::string stamps;
    for (const auto& [index, version] : reads.versions)
      stamps += (stamps.empty() ? "" : ", ") + model_.Pointers[index].Path + " at " + version;
    summary_.push_back(std::to_string(outputsChecked) + " output" +
                       (outputsChecked == 1 ? "" : "s") + " of " + names +
                       (toWrite.empty() ? " up to date" : " up to date after regenerating") +
                       (stamps.empty() ? std::string() : " (standards: " + stamps + ")"));
  }
  return ok;
}

int Run::go() {
  if (!opt_.pinned.empty()) {
    const std::string built(kBuiltFrom);
    if (built.substr(0, std::min(built.size(), opt_.pinned.size())) !=
            opt_.pinned.substr(0, built.size()) ||
        built.size() < 7) {
      console::error("the installed rulewright-team is " + std::string(kBuiltVersion) +
                     " (commit " + (built.empty() ? std::string("unknown") : built) +
                     "), and the hook is pinned to " + opt_.pinned +
                     ": its results may differ from those of CI, which builds the pinned commit.");
      console::hint(
          "Install the pinned one (Debian: apt-get install -y cmake ninja-build g++ git):");
      const std::string src = opt_.hookSource.empty()
                                  ? std::string("<a checkout of the pinned commit>")
                                  : opt_.hookSource;
      console::hint(
          "cmake -S " + src + " -B " + src +
          "/build -G Ninja -DCMAKE_BUILD_TYPE=Release -DRULEWRIGHT_TESTS=OFF && cmake --build " +
          src + "/build && cmake --install " + src + "/build --prefix /usr/local");
      return 1;
    }
  }
  const bool messageStage = opt_.mode != Mode::Check && !opt_.messageFile.empty();
  int code = 0;
  if (messageStage && judgeFromRecord(code)) return code;
  code = goOn();
  if (judged_ && opt_.mode != Mode::Check && !messageStage) saveRecord();
  return code;
}

int Run::goOn() {
  if (!locate() || !loadModel()) return 1;
  bool ok = true;
  for (const Project* project : projects_) {
    for (const std::string& problem : project->Problems) {
      console::error(project->ConfigPath + ": " + problem);
      ok = false;
    }
  }
  if (!ok) {
    console::error(
        "the configuration above has errors (docs/configuration.md lists the "
        "keys)");
    return 1;
  }
  const bool messageStage = opt_.mode != Mode::Check && !opt_.messageFile.empty();
  if (opt_.mode == Mode::Check && model_.Projects.empty()) {
    console::error(
        "no configuration found: the configurations are the tracked .json files "
        "directly in a "
        ".ai directory (commit .ai/config.json)");
    return 1;
  }
  if (!messageStage && !checkPointersCheckedOut()) return 1;
  if (!judgeMoves()) return 1;
  judged_ = true;
  if (messageStage) return 0;
  if (projects_.empty()) {
    console::said(
        "nothing to check: the commit changes no configuration, standards or "
        "output");
    return 0;
  }
  if (!compareOutputs()) return 1;
  std::string line;
  for (const std::string& part : summary_)
    line += (line.empty() ? "" : "; ") + part;
  console::said(line);
  return 0;
}

int runHookOrCheck(Mode mode, const std::vector<std::string>& args) {
  Options opt;
  opt.mode = mode;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--strict") {
      opt.strict = true;
    } else if (arg == "--fail-on-notes") {
      opt.failOnNotes = true;
    } else if (arg == "--stage") {
      opt.mode = Mode::Stage;
    } else if (arg == "--config") {
      opt.configs.push_back(paths::clean(args[++i], paths::kPosix));
    } else if (arg == "--since") {
      opt.since = args[++i];
    } else if (arg == "--pinned") {
      opt.pinned = args[++i];
    } else if (arg == "--hook-source") {
      opt.hookSource = args[++i];
    } else {
      opt.messageFile = arg;
    }
  }
  // A message file is one git names; a word that names no file is a mistyped option.
  if (!opt.messageFile.empty() && !platform::fileExists(opt.messageFile)) {
    console::error("hook takes the file of a commit message, and " + opt.messageFile + " is none" +
                   (opt.messageFile == "stage" ? " (did you mean --stage?)" : "") +
                   " (rulewright-team help hook)");
    return 2;
  }
  return Run(std::move(opt)).go();
}

}  // namespace

int runHook(const std::vector<std::string>& args) {
  return runHookOrCheck(Mode::Hook, args);
}

int runCheck(const std::vector<std::string>& args) {
  return runHookOrCheck(Mode::Check, args);
}

}  // namespace rw::team
