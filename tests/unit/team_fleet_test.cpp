// The pieces of status and rollout that decide without a server: what may be given to git,
// submodule URLs and paths, releases and how far behind, edited against stale, and programs
// run at the same time from one thread.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <map>
#include <set>

#include "fleet.h"
#include "platform.h"

namespace rw::team::fleet {
namespace {

TEST(FleetUrls, RefusedAreThoseGitCouldTakeAsAnOptionOrAProgram) {
  struct Case {
    const char* url;
    bool refused;
  };
  const Case cases[] = {
      {"https://git.example.com/team/billing.git", false},
      {"git@git.example.com:team/billing.git", false},
      {"ssh://git@host/-x.git", false},
      {"/srv/git/billing.git", false},
      {"file:///srv/git/billing.git", false},
      {"--upload-pack=touch /tmp/x", true},
      {"-oProxyCommand=x", true},
      {"ext::sh -c touch% /tmp/x", true},
      {"fd::3", true},
      {"transport::whatever", true},
      {"https://host/a\nb", true},
      {"", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusedUrl(c.url).has_value(), c.refused) << c.url;
}

TEST(FleetGitmodules, EntriesAndTheirProblems) {
  // The parser has to skip the comment line, drop the quotes and the "; note" after a url, ignore
  // the path under [core], and take "Path" for "path", since git's config keys have no case.
  const std::vector<Submodule> subs = parseGitmodules(
      "# a comment\n[submodule \"standards\"]\n\tpath = standards\n\turl = \"../s.git\" ; note\n"
      "[core]\n\tpath = ignored\n[submodule \"docs\"]\n\tPath = vendor/docs\n\turl = x\n");
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0].name, "standards");
  EXPECT_EQ(subs[0].path, "standards");
  EXPECT_EQ(subs[0].url, "../s.git");
  EXPECT_EQ(subs[1].path, "vendor/docs");
  EXPECT_EQ(gitmodulesProblem(subs), "");
  struct Case {
    const char* path;
    const char* url;
    const char* words;
  };
  // Each row breaks one rule, so the words looked for tell which check answered. "a/.git/hooks"
  // stays inside the tree and still counts as leading out.
  const Case cases[] = {
      {"../escape", "x", "leads out"},    {"a/../../b", "x", "leads out"},
      {"/abs", "x", "leads out"},         {"-opt", "x", "leads out"},
      {"a/.git/hooks", "x", "leads out"}, {"standards", "--upload-pack=x", "begins with"},
      {"standards", "ext::sh", "ext::"},
  };
  for (const Case& c : cases) {
    const std::string problem = gitmodulesProblem({Submodule{"s", c.path, c.url}});
    EXPECT_NE(problem.find(c.words), std::string::npos)
        << c.path << " " << c.url << ": " << problem;
  }
}

TEST(FleetReleases, BehindCountsTheReleasesNewerThanTheNewestIncluded) {
  const std::vector<std::string> all =
      releases({"v1.10.0", "v1.2.0", "latest", "v1.0.0", "v1.3.0-rc1", "1.9"});
  // "latest" and the "-rc1" tag are dropped. The rest sort by number, not by text, so 1.9 stands
  // before v1.10.0, and each keeps its spelling with or without the "v".
  EXPECT_EQ(all, (std::vector<std::string>{"v1.0.0", "v1.2.0", "1.9", "v1.10.0"}));
  // The newest included is v1.2.0, the second of four, which leaves 1.9 and v1.10.0.
  EXPECT_EQ(behind(all, {"v1.0.0", "v1.2.0"}), 2);
  EXPECT_EQ(behind(all, {"v1.0.0", "v1.2.0", "1.9", "v1.10.0"}), 0);
  EXPECT_EQ(behind(all, {"latest"}), 4);  // no release included
  EXPECT_EQ(behind(all, {}), 4);
}

TEST(FleetStamps, TheVersionStampIsFoundByWhatStandsAroundTheMark) {
  const std::string generated = std::string("# X\n\n(version ") + std::string(kVersionMark) +
                                ", generated " + std::string(kTimeMark) + ").\nBody\n";
  // The text before the mark, "(version ", and after it, ", generated ", enclose the stamp, so it
  // is found although the body differs.
  EXPECT_EQ(versionStampsIn("# X\n\n(version v1.1.0-3-gabc, generated 2026-01-01T00:00:00Z).\n",
                            generated),
            (std::vector<std::string>{"v1.1.0-3-gabc"}));
  EXPECT_TRUE(versionStampsIn("nothing like it\n", generated).empty());
  // A stamp that holds what follows the mark ("v1.2.0" before ".").
  EXPECT_EQ(versionStampsIn("Standards version v1.2.0.\n",
                            "Standards version " + std::string(kVersionMark) + ".\n"),
            (std::vector<std::string>{"v1.2.0"}));
  for (const char* plain : {"v1.2.0", "v1.1.0-3-g0123abc", "0123abcd", "release/2"})
    EXPECT_TRUE(plainRevision(plain)) << plain;
  // Besides options, git's revision syntax is refused: a reflog entry, a search in commit
  // messages, a range, as well as a space and the empty name.
  for (const char* odd : {"--output=x", "HEAD@{1}", ":/fix", "a..b", "v1 x", ""})
    EXPECT_FALSE(plainRevision(odd)) << odd;
}

TEST(FleetEdited, AnOutputIsEditedWhenALineIsNoneTheGeneratorWrites) {
  const std::string now = std::string("# T\n(version ") + std::string(kVersionMark) +
                          ")\n## A\n\nRule A.\n## B\n\nRule B.\n";
  const std::string before =
      std::string("# T\n(version ") + std::string(kVersionMark) + ")\n## A\n\nRule A, older.\n";
  struct Case {
    const char* existing;
    bool stale;
  };
  // Each line is looked up in both generations, with the mark standing for whatever version is
  // there. "Rule A, older." is found in the second one; "Rule A, mine." is in neither, so that
  // text counts as edited. Lines that are absent do not matter, as with section B.
  const Case cases[] = {
      {"# T\n(version v1.1.0)\n## A\n\nRule A, older.\n", true},  // an older release
      {"# T\n(version v1.1.0)\n## A\n\nRule A.\n", true},         // a section missing
      {"# T\n(version v1.1.0)\n## A\n\nRule A.\r\n", true},       // CRLF
      {"# T\n(version v1.1.0)\n## A\n\nRule A, mine.\n", false},  // a line by hand
      {"# T!\n(version v1.1.0)\n## A\n\nRule A.\n", false},       // the header changed
  };
  for (const Case& c : cases)
    EXPECT_EQ(onlyGeneratedLines(c.existing, {now, before}), c.stale) << c.existing;
}

// The programs are git's, which the Windows test run under Wine does not have.
#ifndef _WIN32
TEST(FleetPrograms, ManyAtOnceEachWithItsOwnInputOutputAndErrors) {
  platform::Programs programs;
  std::map<int, std::string> inputs;
  for (int i = 0; i < 6; ++i) {
    // A large input for some: written while the outputs of all are read.
    std::string input(i % 2 ? 300000 : 10, static_cast<char>('a' + i));
    // Programs may end in any order, so the id from start is what ties a result to its input. Each
    // input repeats its own letter, so a mix-up would give another hash.
    inputs[programs.start("git", {"hash-object", "--stdin"}, input)] = input;
  }
  const int failing = programs.start("git", {"no-such-command"});
  // A program that cannot be started still gets an id, and its failure comes out of next() with a
  // reason, like that of a git that ran and failed.
  const int missing = programs.start("no-such-program-anywhere", {});
  std::set<int> seen;
  // next() gives nothing once no program is left, which ends the loop.
  while (std::optional<std::pair<int, platform::ProgramResult>> ended = programs.next()) {
    seen.insert(ended->first);
    const platform::ProgramResult& result = ended->second;
    if (ended->first == failing || ended->first == missing) {
      EXPECT_FALSE(result.ok);
      EXPECT_FALSE(result.errors.empty());
      continue;
    }
    std::string expected;
    ASSERT_TRUE(
        platform::runProgram("git", {"hash-object", "--stdin"}, inputs[ended->first], expected));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.output, expected);
  }
  // Six hashes and two failures, each under an id of its own.
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_EQ(programs.running(), 0u);
}
#endif

}  // namespace
}  // namespace rw::team::fleet

#if defined(__linux__)
namespace rw::team::fleet {
namespace {

TEST(FleetJobs, TheDefaultIsTheProcessorsThisProcessMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  // The first processor of the current mask is taken, not simply number 0, which a container or
  // taskset may have excluded; setting a mask without a permitted processor fails.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  // Read while the mask holds one processor; the full mask is put back before the checks, so that
  // later tests in this process do not run on one.
  const std::size_t jobs = defaultJobs();
  ::sched_setaffinity(0, sizeof all, &all);
  EXPECT_EQ(jobs, 1u);
  // The second call must follow the restored mask, so a count remembered from the first call would
  // fail here on a machine with more than one processor.
  EXPECT_EQ(defaultJobs(), static_cast<std::size_t>(CPU_COUNT(&all)));
}

}  // namespace
}  // namespace rw::team::fleet
#endif
