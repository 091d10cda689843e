// The standards history over a fake git: the move rule's answers, the tags and commits it
// fetches once when it lacks them, a failed fetch in git's words, and releases counted
// within their prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "fake_git.h"
#include "fleet.h"
#include "history.h"

namespace rw::team {
namespace {

std::string sha(char c) {
  return std::string(40, c);
}

// A standards repository a - b - c - d, and e branching off b; tags v1.0.0 on a, v1.1.0 on
// b, v1.2.0 on c. Its origin also has d, tagged v1.3.0: it arrives with a fetch, unless
// the fetch fails.
struct Repository {
  std::set<char> have = {'a', 'b', 'c', 'e'};
  std::map<std::string, char> tags = {{"v1.0.0", 'a'}, {"v1.1.0", 'b'}, {"v1.2.0", 'c'}};
  bool fetchFails = false;
  // Tags that count as no release: of a tree, of a blob, annotated of a tree.
  std::map<std::string, std::string> otherTags = {
      {"v9.0.0", "tree "}, {"v9.1.0", "blob "}, {"v9.2.0", "tag tree"}};

  // The nearest commit that both a and b descend from.
  char mergeBase(char a, char b) const {
    static const std::map<char, char> parent = {{'b', 'a'}, {'c', 'b'}, {'d', 'c'}, {'e', 'b'}};
    std::set<char> ofA;
    for (char at = a;; at = parent.at(at)) {
      ofA.insert(at);
      if (parent.count(at) == 0) break;
    }
    for (char at = b;; at = parent.at(at)) {
      if (ofA.count(at) != 0) return at;
    }
  }

  platform::ProgramResult answer(const std::vector<std::string>& args,
                                 std::optional<std::string_view> input) {
    platform::ProgramResult r;
    auto known = [&](const std::string& s) { return s.size() == 40 && have.count(s[0]) != 0; };
    const std::string& verb = args[0];
    if (verb == "fetch") {
      if (fetchFails) {
        r.errors = "fatal: '/srv/old/standards.git' does not appear to be a git repository\n";
        return r;
      }
      have.insert('d');
      tags["v1.3.0"] = 'd';
      r.ok = true;
    } else if (verb == "cat-file" && args[1] == "-e") {
      r.ok = known(args[2].substr(0, 40));
    } else if (verb == "cat-file") {  // --batch-check=%(objectname)
      std::string name(input->substr(0, input->find('^')));
      auto tag = tags.find(name);
      r.output = tag != tags.end() ? sha(tag->second) + "\n" : name + "^{commit} missing\n";
      r.ok = true;
    } else if (verb == "merge-base") {  // --all --end-of-options A B
      r.ok = known(args[3]) && known(args[4]);
      if (r.ok) r.output = sha(mergeBase(args[3][0], args[4][0])) + "\n";
    } else if (verb == "for-each-ref") {  // %(objecttype) %(*objecttype) %(refname)
      for (const auto& [tag, commit] : tags)
        r.output += "commit  " + tag + "\n";
      for (const auto& [tag, types] : otherTags)
        r.output += types + " " + tag + "\n";
      r.ok = true;
    }
    return r;
  }
};

TEST(TeamHistory, TheMoveRuleFetchesWhatTheHistoryLacksOnce) {
  struct Case {
    const char* name;
    bool canFetch, fetchFails;
    std::string tagSha;  // what v1.3.0 resolves to
    MoveKind kind;       // of a move from c to d
    std::string fetchError;
  };
  const std::vector<Case> cases = {
      {"a tag released after the clone", true, false, sha('d'), MoveKind::Forward, ""},
      {"the origin moved", true, true, "", MoveKind::Unknown,
       "fatal: '/srv/old/standards.git' does not appear to be a git repository"},
      {"a clone that holds all there is", false, false, "", MoveKind::Unknown, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repository repo;
    repo.fetchFails = c.fetchFails;
    std::vector<std::vector<std::string>> calls;
    History history(
        std::make_unique<FakeGit>(
            [&](const auto& args, auto input) { return repo.answer(args, input); }, &calls),
        "standards", c.canFetch);
    history.load();
    EXPECT_EQ(history.newest(sha('c')), "v1.2.0");  // no tag of a tree or a blob
    EXPECT_EQ(history.resolve("v1.3.0"), c.tagSha);
    EXPECT_EQ(classifyMove(sha('c'), sha('d'), {}, history), c.kind);
    EXPECT_EQ(history.fetchError(), c.fetchError);
    // Moves between commits it has need no fetch; it never fetches twice.
    EXPECT_EQ(classifyMove(sha('b'), sha('c'), {}, history), MoveKind::Forward);
    EXPECT_EQ(classifyMove(sha('c'), sha('b'), {}, history), MoveKind::Back);
    EXPECT_EQ(classifyMove(sha('c'), sha('e'), {}, history), MoveKind::Sideways);
    EXPECT_EQ(classifyMove(sha('b'), sha('c'), {sha('c')}, history), MoveKind::Return);
    const auto fetches = std::count_if(calls.begin(), calls.end(),
                                       [](const auto& args) { return args[0] == "fetch"; });
    EXPECT_EQ(fetches, c.canFetch ? 1 : 0);
    // A name that git could take as an option never reaches it.
    const std::size_t before = calls.size();
    EXPECT_EQ(history.resolve("--upload-pack=x"), "");
    EXPECT_EQ(calls.size(), before);
  }
}

TEST(TeamHistory, ManyStampsResolvedInOneProcess) {
  Repository repo;
  repo.tags["v1.0.0-3-gabc"] = 'a';
  std::vector<std::vector<std::string>> calls;
  auto answer = [&](const std::vector<std::string>& args, std::optional<std::string_view> input) {
    if (args[0] != "cat-file" || args[1] == "-e") return repo.answer(args, input);
    platform::ProgramResult r;  // one line per name asked
    for (std::string_view names = *input; !names.empty();) {
      const std::size_t end = names.find('\n');
      const std::string name(names.substr(0, names.find('^')));
      auto tag = repo.tags.find(name);
      r.output += tag != repo.tags.end() ? sha(tag->second) + "\n" : name + " missing\n";
      names.remove_prefix(end + 1);
    }
    r.ok = true;
    return r;
  };
  History history(std::make_unique<FakeGit>(answer, &calls), "standards", false);
  history.resolveAll({"v1.0.0", "v1.1.0", "v1.0.0-3-gabc", "no-such-stamp", "v1.0.0", "--x"});
  EXPECT_EQ(history.resolve("v1.1.0"), sha('b'));
  EXPECT_EQ(history.resolve("v1.0.0-3-gabc"), sha('a'));
  EXPECT_EQ(history.resolve("no-such-stamp"), "");
  EXPECT_EQ(calls.size(), 1u) << "a process per stamp";
}

TEST(TeamHistory, ReleasesWithAnyPrefixCountWithinTheirPrefix) {
  const std::vector<std::string> all = releases({"dept-1.10.0", "v1.2.0", "dept-1.2.0", "latest",
                                                 "v1.3.0-rc1", "1.4", "dept-v1.9", "v1.0.0"});
  EXPECT_EQ(all, (std::vector<std::string>{"v1.0.0", "v1.2.0", "1.4", "dept-1.2.0", "dept-v1.9",
                                           "dept-1.10.0"}));
  struct Case {
    std::vector<std::string> included;
    int behind;
  };
  const std::vector<Case> cases = {
      {{"v1.0.0"}, 2},                // v1.2.0 and 1.4: "v" or not, one line of releases
      {{"dept-1.2.0"}, 2},            // the department's own, not the company's
      {{"dept-1.2.0", "v1.2.0"}, 3},  // each within its prefix
      {{"latest"}, 6},                // no release included: all count
      {{}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.included));
    EXPECT_EQ(behind(all, c.included), c.behind);
  }
}

// The evaluation of a project's outputs over the standards of a fake git: commits A
// (v1.1.0), B (v1.1.1: only a README changed) and C (v1.2.0: a rule more).
namespace evaluation {

std::map<std::string, std::string> filesAt(char commit) {
  std::map<std::string, std::string> files = {
      {"core/coding.md", "# Coding\n\n## Naming\n\nShort names.\n"},
      {"templates/agents-header.md",
       "# Agents\n\n(version {{baseVersion}}, generated {{timestamp}})\n"},
      {"README.md", "How to propose a rule.\n"},
  };
  if (commit != 'a') files["README.md"] += "And how to review one.\n";
  if (commit == 'c') files["core/coding.md"] += "\n## Errors\n\nNever swallowed.\n";
  return files;
}

platform::ProgramResult answer(const std::vector<std::string>& args,
                               std::optional<std::string_view> input) {
  platform::ProgramResult r;
  r.ok = true;
  static const std::map<std::string, char> tags = {
      {"v1.1.0", 'a'}, {"v1.1.1", 'b'}, {"v1.2.0", 'c'}};
  auto lines = [&] {
    std::vector<std::string> out;
    std::string_view rest = input.value_or("");
    for (std::size_t at; (at = rest.find('\n')) != std::string_view::npos;
         rest.remove_prefix(at + 1))
      out.emplace_back(rest.substr(0, at));
    return out;
  };
  if (args[0] == "cat-file" && args[1] == "--batch") {  // "<commit>:<path>"
    for (const std::string& name : lines()) {
      const auto files = filesAt(name[0]);
      auto found = files.find(name.substr(41));
      if (found == files.end()) {
        r.output += name + " missing\n";
      } else {
        r.output += sha('f') + " blob " + std::to_string(found->second.size()) + "\n" +
                    found->second + "\n";
      }
    }
  } else if (args[0] == "cat-file") {  // a stamp's commit
    const std::string name = lines()[0].substr(0, lines()[0].find('^'));
    r.output = tags.count(name) ? sha(tags.at(name)) + "\n" : name + "^{commit} missing\n";
  } else if (args[1] == "diff") {  // "... --end-of-options A B -- PATH..."
    const auto from = std::find(args.begin(), args.end(), "--end-of-options") + 1;
    const auto a = filesAt(tags.count(*from) ? tags.at(*from) : (*from)[0]);
    const auto b = filesAt(tags.count(from[1]) ? tags.at(from[1]) : from[1][0]);
    std::vector<std::string> paths(from + 3, args.end());
    if (paths.empty()) {  // the whole tree
      for (const auto& [path, text] : a)
        paths.push_back(path);
    }
    for (auto path = paths.begin(); path != paths.end(); ++path) {
      auto x = a.find(*path), y = b.find(*path);
      if ((x == a.end()) != (y == b.end()) || (x != a.end() && x->second != y->second))
        r.ok = false;
    }
  } else {
    r.ok = false;
  }
  return r;
}

}  // namespace evaluation

TEST(TeamEvaluation, AnOutputsStateOverTheStandardsHistory) {
  Listing tree;
  tree[".ai/config.json"] = Entry{"100644", sha('1'), ".ai/config.json"};
  tree["standards"] = Entry{"160000", sha('c'), "standards"};
  const std::vector<std::string> candidates = configCandidates(tree);
  const Model model = buildModel(
      tree, {R"({"basePath": "standards", "coreFiles": ["coding"], "outputs": {"copilot": null,
          "vscode": null}})"},
      candidates);
  ASSERT_EQ(model.Projects.size(), 1u);
  const Project& project = model.Projects[0];
  ASSERT_TRUE(project.Problems.empty()) << project.Problems[0];
  fleet::Standards standards;
  standards.repo =
      std::make_unique<History>(std::make_unique<FakeGit>(evaluation::answer), "standards", false);
  // AGENTS.md as the generator writes it from the standards at a commit, stamped.
  auto agentsAt = [&](char commit, const std::string& stamp) {
    const fleet::Evaluation at = fleet::evaluate(project, &standards, sha(commit), stamp,
                                                 [](const std::string&) { return std::nullopt; });
    return fillStamps(at.generated.Files[0].Text, stamp, "2027-01-01T00:00:00Z");
  };
  struct Case {
    const char* name;
    std::optional<std::string> agents;
    char commit;
    std::string version;
    OutputState state;
  };
  const std::vector<Case> cases = {
      {"generated now", agentsAt('c', "v1.2.0"), 'c', "v1.2.0", OutputState::Fresh},
      {"a README-only release later", agentsAt('a', "v1.1.0"), 'b', "v1.1.1", OutputState::Fresh},
      {"a release with a rule more", agentsAt('a', "v1.1.0"), 'c', "v1.2.0", OutputState::Stale},
      {"a line written by hand", agentsAt('c', "v1.2.0") + "Mine.\n", 'c', "v1.2.0",
       OutputState::Edited},
      {"not there", std::nullopt, 'c', "v1.2.0", OutputState::Missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fleet::Evaluation evaluation =
        fleet::evaluate(project, &standards, sha(c.commit), c.version,
                        [&](const std::string& path) -> std::optional<std::string> {
                          if (path == "AGENTS.md") return c.agents;
                          return std::nullopt;
                        });
    ASSERT_EQ(evaluation.states.size(), 2u);  // AGENTS.md and .gitignore
    EXPECT_EQ(evaluation.states[0], c.state);
  }
}

// The one evaluation every command judges by: a text with only lines the generator writes,
// now or from the earlier standards its caller knows, is stale; a line of anyone else's is
// an edit; the earlier generations are asked for only when the text needs them.
TEST(TeamEvaluation, EditedToldFromStaleByTheGenerationsKnown) {
  Listing tree;
  tree[".ai/config.json"] = Entry{"100644", sha('1'), ".ai/config.json"};
  const Model model = buildModel(tree, {R"({"coreFiles": ["coding"], "outputs": {"copilot": null,
          "vscode": null}})"},
                                 configCandidates(tree));
  ASSERT_EQ(model.Projects.size(), 1u);
  const std::vector<Output>& outputs = model.Projects[0].Outputs;
  const auto agents = std::find_if(outputs.begin(), outputs.end(),
                                   [](const Output& o) { return o.Path == "AGENTS.md"; });
  const auto ignore = std::find_if(outputs.begin(), outputs.end(),
                                   [](const Output& o) { return o.Path == ".gitignore"; });
  ASSERT_TRUE(agents != outputs.end() && ignore != outputs.end());
  const std::string now = "# Rules\n\nVersion " + std::string(kVersionMark) + ".\n- One.\n";
  const std::string before = "# Rules\n\nVersion " + std::string(kVersionMark) + ".\n- Zero.\n";
  struct Case {
    const char* name;
    const Output* target;
    std::string existing;
    OutputState state;
    bool asked;  // whether the earlier generations were needed
  };
  const std::vector<Case> cases = {
      {"generated now", &*agents, "# Rules\n\nVersion v2.\n- One.\n", OutputState::Fresh, false},
      {"a line dropped", &*agents, "# Rules\n\nVersion v2.\n", OutputState::Stale, false},
      {"generated before", &*agents, "# Rules\n\nVersion v1.\n- Zero.\n", OutputState::Stale, true},
      {"a line of its own", &*agents, "# Rules\n\nVersion v1.\n- Zero.\nMine.\n",
       OutputState::Edited, true},
      {"the ignore file", &*ignore, "mine\n", OutputState::Stale, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Generated::File file{c.target, c.target == &*agents ? now : "ours\n", c.existing};
    std::vector<std::string> askedWith;
    bool asked = false;
    const Verdict verdict = evaluateOutput(
        file, "v2", [](const std::string&) { return false; },
        [&](const std::vector<std::string>& stamps) {
          asked = true;
          askedWith = stamps;
          return std::vector<std::string>{before};
        });
    EXPECT_EQ(verdict.state, c.state);
    EXPECT_EQ(asked, c.asked);
    if (asked) {
      EXPECT_EQ(askedWith, std::vector<std::string>{"v1"});
    }
  }
}

}  // namespace
}  // namespace rw::team

namespace rw::team {
namespace {

TEST(TeamGit, GitsWordsAndTheFixOfAStaleLock) {
  platform::ProgramResult failed;
  failed.errors =
      "fatal: Unable to create '/w/app/.git/index.lock': File exists.\n\nAnother git process "
      "seems to be running in this repository\n";
  const std::string words = gitWords(failed);
  EXPECT_EQ(words,
            "fatal: Unable to create '/w/app/.git/index.lock': File exists. Another git process "
            "seems to be running in this repository");
  EXPECT_EQ(staleLockFix(words),
            "if no other git is running, /w/app/.git/index.lock was left by one that stopped: "
            "remove it (rm '/w/app/.git/index.lock') and run it again");
  EXPECT_EQ(staleLockFix("fatal: not a git repository"), std::nullopt);
  EXPECT_EQ(gitWords(platform::ProgramResult{}), "git gave no reason");
}

// The objects of a submodule lent to one read: the directories after those the user's
// environment names, a directory that git would split or unquote refused before any
// process, and the environment as it was afterwards.
TEST(TeamGit, AReadWithAlternateObjectDirectories) {
#ifdef _WIN32
  const std::string sep = ";";
#else
  const std::string sep = ":";
#endif
  const std::string kVariable = "GIT_ALTERNATE_OBJECT_DIRECTORIES";
  struct Case {
    std::optional<std::string> before;
    std::vector<std::string> directories;
    std::optional<std::string> seen;  // by git; nothing: no git started
  };
  const Case cases[] = {
      {std::nullopt, {"/w/a/objects", "/w/b/objects"}, "/w/a/objects" + sep + "/w/b/objects"},
      {"/user/objects", {"/w/a/objects"}, "/user/objects" + sep + "/w/a/objects"},
      {"/user/objects", {"/w/a/objects", "/w/x" + sep + "y/objects"}, std::nullopt},
      {std::nullopt, {"\"/w/q/objects"}, std::nullopt},
  };
  for (const Case& c : cases) {
    platform::setEnvironment(kVariable, c.before);
    std::optional<std::optional<std::string>> seen;
    FakeGit git([&](const std::vector<std::string>&, std::optional<std::string_view>) {
      seen = platform::environment(kVariable);
      platform::ProgramResult r;
      r.ok = true;
      r.output = "0123 blob 2\nhi\n";
      return r;
    });
    const auto texts = git.read({"0123"}, c.directories);
    EXPECT_EQ(seen.has_value(), c.seen.has_value()) << c.directories.back();
    if (c.seen) {
      EXPECT_EQ(*seen, c.seen);
      ASSERT_TRUE(texts);
      EXPECT_EQ((*texts)[0], "hi");
    } else {
      EXPECT_FALSE(texts);
    }
    EXPECT_EQ(platform::environment(kVariable), c.before);
  }
  platform::setEnvironment(kVariable, std::nullopt);
}

}  // namespace
}  // namespace rw::team
