// The standards history over a fake git: the move rule's answers, the tags and commits it
// fetches once when it lacks them, a failed fetch in git's words, and releases counted
// within their prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "fake_git.h"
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

  bool ancestor(char a, char b) const {
    static const std::map<char, char> parent = {{'b', 'a'}, {'c', 'b'}, {'d', 'c'}, {'e', 'b'}};
    for (char at = b;; at = parent.at(at)) {
      if (at == a) return true;
      if (parent.count(at) == 0) return false;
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
    } else if (verb == "merge-base") {
      r.ok = ancestor(args[2][0], args[3][0]);
    } else if (verb == "for-each-ref") {
      for (const auto& [tag, commit] : tags)
        r.output += tag + "\n";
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

}  // namespace
}  // namespace rw::team
