// What `rulewright-team init` adds to files a project may already have: the hook in a
// hook configuration, line-end rules in .gitattributes; and the action's name of a
// repository.
#include <gtest/gtest.h>

#include "init.h"

namespace rw::team {
namespace {

struct HookCase {
  const char* name;
  const char* existing;
  const char* want;  // nullptr: refused
};

TEST(InitHook, AddsTheHookAndBothStages) {
  const HookCase cases[] = {
      {"no file", "",
       "default_install_hook_types: [pre-commit, commit-msg]\nrepos:\n  - repo: "
       "https://git.example.com/acme/rulewright.git\n    rev: 0123\n    hooks:\n      - id: "
       "rulewright\n"},
      {"another hook, entries at column 0, CRLF", "repos:\r\n- repo: local\r\n  hooks: []\r\n",
       "default_install_hook_types: [pre-commit, commit-msg]\nrepos:\n- repo: "
       "https://git.example.com/acme/rulewright.git\n  rev: 0123\n  hooks:\n    - id: "
       "rulewright\n- repo: local\n  hooks: []\n"},
      {"empty list, stages in brackets", "default_install_hook_types: [pre-push]\nrepos: []\n",
       "default_install_hook_types: [pre-push, pre-commit, commit-msg]\nrepos:\n  - repo: "
       "https://git.example.com/acme/rulewright.git\n    rev: 0123\n    hooks:\n      - id: "
       "rulewright\n"},
      {"stages one a line",
       "default_install_hook_types:\n  - pre-commit\nrepos:\n  # ours\n  - repo: local\n",
       "default_install_hook_types:\n  - pre-commit\n  - commit-msg\nrepos:\n  - repo: "
       "https://git.example.com/acme/rulewright.git\n    rev: 0123\n    hooks:\n      - id: "
       "rulewright\n  # ours\n  - repo: local\n"},
      {"the hook already there", "repos:\n  - repo: x\n    hooks:\n      - id: rulewright\n",
       nullptr},
      {"no repos list", "fail_fast: true\n", nullptr},
      {"repos in brackets", "repos: [{repo: local, hooks: []}]\n", nullptr},
  };
  for (const HookCase& c : cases) {
    std::string why;
    const std::optional<std::string> got =
        withHook(c.existing, "https://git.example.com/acme/rulewright.git", "0123", why);
    if (c.want == nullptr) {
      EXPECT_FALSE(got) << c.name << ": " << *got;
      EXPECT_FALSE(why.empty()) << c.name;
    } else {
      EXPECT_EQ(got.value_or("(refused: " + why + ")"), c.want) << c.name;
    }
  }
}

TEST(InitAttributes, AppendsOnlyTheMissingRules) {
  const std::vector<std::string> rules = {"AGENTS.md text eol=lf", ".gitignore text eol=lf"};
  EXPECT_EQ(withLines("", rules), "AGENTS.md text eol=lf\n.gitignore text eol=lf\n");
  EXPECT_EQ(withLines("*.png binary\r\nAGENTS.md text eol=lf\r\n", rules),
            "*.png binary\r\nAGENTS.md text eol=lf\r\n.gitignore text eol=lf\n");
  EXPECT_EQ(withLines("*.png binary", rules),
            "*.png binary\nAGENTS.md text eol=lf\n.gitignore text eol=lf\n");
}

TEST(InitAction, NamesTheOwnerAndTheRepository) {
  EXPECT_EQ(actionName("https://git.example.com/acme/rulewright.git"), "acme/rulewright");
  EXPECT_EQ(actionName("git@git.example.com:acme/rulewright.git/"), "acme/rulewright");
  EXPECT_EQ(actionName("/srv/git/rulewright"), "git/rulewright");
  EXPECT_EQ(actionName("rulewright.git"), "rulewright");
}

}  // namespace
}  // namespace rw::team
