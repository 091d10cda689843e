// The team program's pure parts: the project model found in a tree, the rule for moving
// the standards, the trailer, and the comparison of an output with the generated text.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "freshness.h"
#include "json.h"
#include "model.h"
#include "moves.h"
#include "readers.h"

namespace rw::team {
namespace {

Listing treeOf(const std::vector<std::pair<std::string, std::string>>& files) {
  Listing tree;
  for (const auto& [path, mode] : files)
    tree[path] = Entry{mode, std::string(40, mode == "160000" ? 'c' : 'b'), path};
  return tree;
}

Model modelOf(const Listing& tree, const std::map<std::string, std::string>& texts) {
  const std::vector<std::string> candidates = configCandidates(tree);
  std::vector<std::optional<std::string>> read;
  for (const std::string& path : candidates) {
    auto found = texts.find(path);
    read.push_back(found == texts.end() ? std::optional<std::string>("{}") : found->second);
  }
  return buildModel(tree, read, candidates);
}

std::vector<std::string> outputPaths(const Project& project) {
  std::vector<std::string> out;
  for (const Output& output : project.Outputs)
    out.push_back(output.Path);
  return out;
}

TEST(TeamModel, ConfigurationsAreTheJsonFilesDirectlyInAnAiDirectory) {
  const Listing tree = treeOf({{".ai/config.json", "100644"},
                               {".ai/claude.json", "100644"},
                               {".ai/notes.md", "100644"},
                               {".ai/base/.ai/config.json", "100644"},  // inside the standards
                               {".ai/sub/x.json", "100644"},
                               {"services/billing/.ai/config.json", "100755"},
                               {"services/ai/config.json", "100644"},
                               {"link/.ai/config.json", "120000"},
                               {"standards", "160000"}});
  const Model model = modelOf(tree, {});
  std::vector<std::string> found;
  for (const Project& project : model.Projects)
    found.push_back(project.ConfigPath);
  EXPECT_EQ(found, (std::vector<std::string>{".ai/claude.json", ".ai/config.json",
                                             "services/billing/.ai/config.json"}));
  ASSERT_EQ(model.Pointers.size(), 1u);
  EXPECT_EQ(model.Pointers[0].Path, "standards");
}

TEST(TeamModel, RootsOutputsAndPointersAsTheGeneratorResolvesThem) {
  struct Case {
    std::string config;
    std::string text;
    std::string root, base, baseInPointer;
    bool inPointer;
    std::vector<std::string> outputs;
  };
  const std::vector<Case> cases = {
      {".ai/config.json",
       R"({"basePath": "standards"})",
       "",
       "standards",
       "",
       true,
       {"AGENTS.md", ".github/copilot-instructions.md", ".vscode/settings.json", ".gitignore"}},
      {"services/billing/.ai/config.json",
       R"({"basePath": "../../vendor/standards/base"})",
       "services/billing",
       "vendor/standards/base",
       "base",
       true,
       {"services/billing/AGENTS.md", "services/billing/.github/copilot-instructions.md",
        "services/billing/.vscode/settings.json", "services/billing/.gitignore"}},
      {".ai/claude.json",
       R"({"outputs": {"agents": {"enabled": true, "path": "CLAUDE.md"}, "copilot": null,
           "vscode": {"enabled": false}}})",
       "",
       ".ai/base",
       "",
       false,
       {"CLAUDE.md", ".gitignore"}},
      // An absolute path lies below the root, as in the generator.
      {"app/.ai/config.json",
       R"({"basePath": "/std", "outputs": {"agents": {"enabled": true,
           "path": "/docs/AGENTS.md"}}})",
       "app",
       "app/std",
       "",
       false,
       {"app/docs/AGENTS.md", "app/.github/copilot-instructions.md", "app/.vscode/settings.json",
        "app/.gitignore"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    const Listing tree =
        treeOf({{c.config, "100644"}, {"standards", "160000"}, {"vendor/standards", "160000"}});
    const Model model = modelOf(tree, {{c.config, c.text}});
    ASSERT_EQ(model.Projects.size(), 1u);
    const Project& project = model.Projects[0];
    EXPECT_TRUE(project.Problems.empty()) << project.Problems[0];
    EXPECT_EQ(project.Root, c.root);
    EXPECT_EQ(project.BaseDir, c.base);
    EXPECT_EQ(project.PointerIndex.has_value(), c.inPointer);
    EXPECT_EQ(project.BaseInPointer, c.baseInPointer);
    EXPECT_EQ(outputPaths(project), c.outputs);
  }
}

TEST(TeamModel, ProblemsOfAConfigurationWithTheirPlaces) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\n  \"stict\": true\n}",
       "line 2, column 3: unknown key \"stict\" (rulewright ignores it)"},
      {"{\"overridePath\": \"x\"}",
       "line 1, column 2: unknown key \"overridePath\" (rulewright ignores it)"},
      {"{\"outputs\": {\"Agents\": {}}}",
       "line 1, column 14: unknown key \"Agents\" in outputs (rulewright ignores it)"},
      {"{\"outputs\": {\"agents\": {\"file\": \"A.md\"}}}",
       "line 1, column 25: unknown key \"file\" in outputs.agents (rulewright ignores it)"},
      {"{\"strict\": \"yes\"}",
       "line 1, column 12: strict: expected true or false, found a string"},
      {"{\"basePath\": \"../../x\"}", "basePath leads out of the repository"},
      {"{\"strict\": tru}", "line 1, column 15: "},
  };
  for (const auto& [text, problem] : cases) {
    SCOPED_TRACE(text);
    const Model model =
        modelOf(treeOf({{".ai/config.json", "100644"}}), {{".ai/config.json", text}});
    ASSERT_EQ(model.Projects.size(), 1u);
    ASSERT_FALSE(model.Projects[0].Problems.empty());
    EXPECT_EQ(model.Projects[0].Problems[0].substr(0, problem.size()), problem);
  }
  // Keys in another letter case are the generator's keys, as it reads them.
  const Model folded =
      modelOf(treeOf({{".ai/config.json", "100644"}}),
              {{".ai/config.json", R"({"ProjectName": "x", "STRICT": false, "$schema": "s"})"}});
  EXPECT_TRUE(folded.Projects[0].Problems.empty());
}

TEST(TeamModel, ACommitTouchesOnlyTheProjectsItChanges) {
  const Listing tree = treeOf({{"services/billing/.ai/config.json", "100644"},
                               {"services/ledger/.ai/config.json", "100644"},
                               {"standards", "160000"}});
  const std::string config = R"({"basePath": "../../standards"})";
  const Model model = modelOf(tree, {{"services/billing/.ai/config.json", config},
                                     {"services/ledger/.ai/config.json", config}});
  ASSERT_EQ(model.Projects.size(), 2u);
  const Project& billing = model.Projects[0];
  const Project& ledger = model.Projects[1];
  struct Case {
    std::string path;
    bool billing, ledger;
  };
  for (const Case& c : std::vector<Case>{{"services/billing/.ai/overrides/coding.md", true, false},
                                         {"services/billing/AGENTS.md", true, false},
                                         {"services/ledger/.gitignore", false, true},
                                         {"services/billing/src/main.cpp", false, false},
                                         {"standards", true, true},
                                         {".gitmodules", true, true},
                                         {"README.md", false, false}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(touches(model, billing, c.path), c.billing);
    EXPECT_EQ(touches(model, ledger, c.path), c.ledger);
  }
}

// A history of the standards: a - b - c - d, and x branching off b.
class FakeAncestry : public Ancestry {
 public:
  std::optional<bool> isAncestor(const std::string& ancestor, const std::string& commit) override {
    static const std::map<std::string, std::string> parent = {
        {"b", "a"}, {"c", "b"}, {"d", "c"}, {"x", "b"}};
    if (!known(ancestor) || !known(commit)) return std::nullopt;
    for (std::string at = commit;; at = parent.at(at)) {
      if (at == ancestor) return true;
      if (parent.count(at) == 0) return false;
    }
  }
  static bool known(const std::string& c) {
    return c == "a" || c == "b" || c == "c" || c == "d" || c == "x";
  }
};

TEST(TeamMoves, OnlyAMoveForwardToACommitNeverLeftNeedsNoTrailer) {
  struct Case {
    std::string from, to;
    std::set<std::string> left;
    MoveKind kind;
  };
  const std::vector<Case> cases = {
      {"b", "d", {}, MoveKind::Forward},
      {"", "c", {}, MoveKind::Forward},  // a new pointer
      {"d", "b", {}, MoveKind::Back},
      {"c", "x", {}, MoveKind::Sideways},
      {"b", "c", {"c"}, MoveKind::Return},  // forward, to a withdrawn release
      {"", "c", {"c"}, MoveKind::Return},
      {"b", "q", {}, MoveKind::Unknown},  // an object the repository lacks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    FakeAncestry ancestry;
    const MoveKind kind = classifyMove(c.from, c.to, c.left, ancestry);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(needsTrailer(kind), c.kind != MoveKind::Forward && c.kind != MoveKind::Unknown);
  }
}

TEST(TeamGit, ASubmodulesChangeInARawLine) {
  const std::string a(40, 'a'), b(40, 'b'), zero(40, '0');
  struct Case {
    std::string line;
    std::optional<GitlinkChange> change;
  };
  const std::vector<Case> cases = {
      {":160000 160000 " + a + " " + b + " M\tstandards", GitlinkChange{"standards", a, b}},
      {":000000 160000 " + zero + " " + b + " A\tvendor/std", GitlinkChange{"vendor/std", "", b}},
      {":160000 000000 " + a + " " + zero + " D\tstandards", GitlinkChange{"standards", a, ""}},
      {":100644 160000 " + a + " " + b + " T\tx", GitlinkChange{"x", "", b}},  // a file became one
      {":100644 100644 " + a + " " + b + " M\tAGENTS.md", std::nullopt},
      {"160000 160000 " + a + " " + b + " M\tstandards", std::nullopt},
      {":160000 160000 " + a + " M standards", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<GitlinkChange> got = gitlinkChange(c.line);
    ASSERT_EQ(got.has_value(), c.change.has_value());
    if (got) {
      EXPECT_EQ(got->Path, c.change->Path);
      EXPECT_EQ(got->From, c.change->From);
      EXPECT_EQ(got->To, c.change->To);
    }
  }
}

// The batch output arrives in pieces of any size: cut anywhere (in a header, in a blob, on
// the line feed after it), it gives the answers the whole output gives.
TEST(TeamGit, ABatchReadInPiecesOfAnySize) {
  const std::string a(40, 'a'), b(40, 'b'), t(40, 'c');
  using Answers = std::vector<std::optional<std::string>>;
  struct Case {
    std::string output;
    std::size_t count;
    std::optional<Answers> answers;
  };
  const std::vector<Case> cases = {
      // Two blobs whose line feeds a piece may split from them, one empty, one missing, a
      // tree between them.
      {a + " blob 6\nx\ny\nz\n\n" + b + " blob 0\n\nnope missing\n" + t + " tree 3\n\n\n\n" + a +
           " blob 2\n\n\n\n",
       5, Answers{"x\ny\nz\n", "", std::nullopt, std::nullopt, "\n\n"}},
      {a + " blob 6\nx\ny\nz\n", 1, std::nullopt},                 // cut short before its line feed
      {a + " blob 6\nx\ny\n", 1, std::nullopt},                    // cut short in the blob
      {a + " blob 1\nx\n" + b + " blo", 2, std::nullopt},          // cut short in a header
      {a + " blob 1\nx\n" + b + " blob 1\ny\n", 1, Answers{"x"}},  // more than asked
  };
  for (const Case& c : cases) {
    for (std::size_t size = 1; size <= c.output.size(); ++size) {
      SCOPED_TRACE(c.output + " in pieces of " + std::to_string(size));
      BatchReader reader(c.count);
      for (std::size_t at = 0; at < c.output.size(); at += size)
        reader.feed(std::string_view(c.output).substr(at, size));
      EXPECT_EQ(reader.finish(), c.answers);
      EXPECT_FALSE(reader.outOfMemory());
    }
  }
}

TEST(TeamMoves, TheTrailerAndItsReason) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Standards back\n\nStandards-Move-Back: v1.2.0 is withdrawn\n", "v1.2.0 is withdrawn"},
      {"x\r\n\r\nstandards-move-back:  reasons  \r\n", "reasons"},
      {"x\n\nStandards-Move-Back:\n", std::nullopt},
      {"x\n\nStandards-Move-Back v1\n", std::nullopt},
      {"RULEWRIGHT_MOVE_BACK=1\n", std::nullopt},
      {"Standards-Move-Back-Later: x\n", std::nullopt},
  };
  for (const auto& [message, reason] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(moveBackReason(message), reason);
  }
}

TEST(TeamFreshness, TheStampsOfAnExistingText) {
  const std::string generated = "# P\nBase: " + std::string(kVersionMark) + ", at " +
                                std::string(kTimeMark) + "\n\n## Coding\n\nbody " +
                                std::string(kVersionMark) + "\n";
  struct Case {
    std::string existing;
    std::optional<std::set<std::string>> stamps;
  };
  const std::vector<Case> cases = {
      {"# P\nBase: v1.1.0, at 2026-01-02T03:04:05Z\n\n## Coding\n\nbody v1.1.0\n",
       std::set<std::string>{"v1.1.0"}},
      {"# P\nBase: v1.0.0-2-gabc, at 1999-12-31T23:59:59Z\n\n## Coding\n\nbody v1.1.0\n",
       std::set<std::string>{"v1.0.0-2-gabc", "v1.1.0"}},
      {"# P\nBase: v1.1.0, at 2026-01-02\n\n## Coding\n\nbody v1.1.0\n",
       std::nullopt},  // no time stamp
      {"# P\nBase: v1.1.0, at 2026-01-02T03:04:05Z\n\n## Coding\n\nbody v1.1.0\nx\n",
       std::nullopt},  // a line more
      {"# P\nBase: , at 2026-01-02T03:04:05Z\n\n## Coding\n\nbody v1.1.0\n",
       std::nullopt},  // no version
      {"# P\nBase: v1 1, at 2026-01-02T03:04:05Z\n\n## Coding\n\nbody v1.1.0\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing);
    EXPECT_EQ(stampsOf(c.existing, generated), c.stamps);
  }
  // A version stamp followed by characters it holds itself, as in a header without the time
  // stamp: the stamp is the longest that the rest follows.
  const std::string versionLine = "Standards version " + std::string(kVersionMark) + ".";
  EXPECT_EQ(stampsOf("Standards version v1.2.0.", versionLine), std::set<std::string>{"v1.2.0"});
  EXPECT_EQ(stampsOf("Standards version v1.2.0-3-gabc1234.", versionLine),
            std::set<std::string>{"v1.2.0-3-gabc1234"});
  EXPECT_EQ(stampsOf("Standards version v1.2.0", versionLine), std::nullopt);
  EXPECT_EQ(fillStamps(generated, "v2", "2027-01-01T00:00:00Z"),
            "# P\nBase: v2, at 2027-01-01T00:00:00Z\n\n## Coding\n\nbody v2\n");
}

std::vector<std::string> notesOn(std::initializer_list<ReadFile> files) {
  return readLimitNotes(std::vector<ReadFile>(files));
}

TEST(TeamReaders, WhatCodexReadsOfAGeneratedAgentsFile) {
  const std::string head = "# P\n\n## Coding\n\n" + std::string(20000, 'c') + "\n## Security\n\n";
  const std::string big = head + std::string(20000, 's') + "\n## Testing\n\nt\n## Git\n\ng\n";
  EXPECT_EQ(notesOn({{"AGENTS.md", big, true}}),
            (std::vector<std::string>{
                "AGENTS.md is 40,055 bytes, and Codex reads the first 32,768 by default "
                "(project_doc_max_bytes): it reads \"Security\" only in part, and not "
                "\"Testing\", \"Git\""}));
  EXPECT_EQ(notesOn({{"services/a/AGENTS.md", head + std::string(20000, 's'), true}}),
            (std::vector<std::string>{
                "services/a/AGENTS.md is 40,030 bytes, and Codex reads the first 32,768 by "
                "default (project_doc_max_bytes): it reads \"Security\" only in part"}));
  // Headings in a code block or an HTML comment are no topics.
  const std::string hidden =
      head + std::string(20000, 's') + "\n<!--\n## Withdrawn\n-->\n```\n## Sample\n```\n## Git\n";
  EXPECT_EQ(notesOn({{"AGENTS.md", hidden, true}}),
            (std::vector<std::string>{"AGENTS.md is 40,078 bytes, and Codex reads the first "
                                      "32,768 by default (project_doc_max_bytes): it reads "
                                      "\"Security\" only in part, and not \"Git\""}));
  EXPECT_TRUE(notesOn({{"AGENTS.md", std::string(32768, 'x'), true}}).empty());
  EXPECT_TRUE(notesOn({{"CLAUDE.md", big, true}}).empty());   // no limit known for it
  EXPECT_TRUE(notesOn({{"AGENTS.md", big, false}}).empty());  // none of the project's
}

// The bytes counted are the file's as the work tree holds them: Windows line ends too.
TEST(TeamReaders, TheWorkTreesLineEndsCount) {
  std::string lines;
  for (int i = 0; i < 1400; ++i)
    lines += "- Keep fixtures small.\n";           // 23 bytes
  const std::string lf = "## Fixtures\n" + lines;  // 32,212 bytes in 1,401 lines
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_TRUE(notesOn({{"AGENTS.md", lf, true}}).empty());
  EXPECT_EQ(notesOn({{"AGENTS.md", crlf, true}}),
            (std::vector<std::string>{"AGENTS.md is 33,613 bytes, and Codex reads the first "
                                      "32,768 by default (project_doc_max_bytes): it reads "
                                      "\"Fixtures\" only in part"}));
}

// Codex reads the files from the root down to the directory it works in, together.
TEST(TeamReaders, TheChainFromTheRootToEachDirectory) {
  const std::string root = "# P\n\n## Coding\n\n" + std::string(20000, 'c') + "\n";
  const std::string svc = "## Service rules\n\n" + std::string(20000, 's') + "\n## Deploys\n";
  const std::string chain =
      "AGENTS.md and svc/AGENTS.md, which Codex reads together in svc, are 40,047 bytes, and "
      "Codex reads the first 32,768 by default (project_doc_max_bytes): it reads \"Service "
      "rules\" only in part, and not \"Deploys\"";
  EXPECT_EQ(notesOn({{"svc/AGENTS.md", svc, false}, {"AGENTS.md", root, true}}),
            (std::vector<std::string>{chain}));
  EXPECT_EQ(notesOn({{"AGENTS.md", root, false}, {"svc/AGENTS.md", svc, true}}),
            (std::vector<std::string>{chain}));
  // Siblings and a directory whose name only begins the same are not in the chain; nor is
  // a chain of files the project does not generate.
  EXPECT_TRUE(notesOn({{"svc/AGENTS.md", svc, true},
                       {"svc2/AGENTS.md", svc, false},
                       {"web/AGENTS.md", root, false}})
                  .empty());
  EXPECT_TRUE(notesOn({{"AGENTS.md", root, false}, {"svc/AGENTS.md", svc, false}}).empty());
  EXPECT_TRUE(readTogether("AGENTS.md", "svc/a/AGENTS.md"));
  EXPECT_TRUE(readTogether("svc/a/AGENTS.md", "svc/AGENTS.md"));
  EXPECT_FALSE(readTogether("svc/AGENTS.md", "svc2/AGENTS.md"));
  EXPECT_FALSE(readTogether("svc/AGENTS.md", "web/AGENTS.md"));
  // Three deep, the middle one hand-written: every level named, in order.
  const std::vector<std::string> deep = notesOn(
      {{"a/b/AGENTS.md", "## B\n", true}, {"AGENTS.md", root, true}, {"a/AGENTS.md", svc, false}});
  ASSERT_EQ(deep.size(), 2u);
  EXPECT_EQ(deep[0].rfind("AGENTS.md and a/AGENTS.md, which Codex reads together in a, are", 0),
            0u);
  EXPECT_EQ(deep[1].rfind("AGENTS.md, a/AGENTS.md and a/b/AGENTS.md, which Codex reads together in "
                          "a/b, are 40,",
                          0),
            0u);
}

// A CLAUDE.md imports a file with "@path" as Claude Code reads it: anywhere in a line at
// the start of a word, not in code or comments, relative to the CLAUDE.md.
TEST(TeamReaders, ACLAUDEFileBesideAGeneratedAgentsFileImportsIt) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"# Claude\n\n@AGENTS.md\n", true},
      {"@./AGENTS.md\r\n", true},
      {"  @AGENTS.md  \n", true},
      {"See @AGENTS.md for the standards.\n", true},  // inline
      {"- Standards: @AGENTS.md\n", true},            // a list item
      {"1. @AGENTS.md\n", true},
      {"- Standards:\n\n    @AGENTS.md\n", true},  // indented, but in the list
      {"Text\n    @AGENTS.md\n", true},            // a paragraph's line, not code
      {"@../app/AGENTS.md\n", false},              // another directory
      {"@docs/../AGENTS.md\n", true},
      {"See AGENTS.md.\n", false},
      {"mail@AGENTS.md\n", false},  // not at a word's start
      {"```\n@AGENTS.md\n```\n", false},
      {"~~~ md\n@AGENTS.md\n~~~\n", false},
      {"Intro\n\n    @AGENTS.md\n", false},  // an indented code block
      {"\t@AGENTS.md\n", false},
      {"Use `@AGENTS.md` to import.\n", false},  // a code span
      {"Use ``a ` @AGENTS.md`` to import.\n", false},
      {"Use ` @AGENTS.md\n", true},  // a lone backtick is text
      {"<!-- @AGENTS.md -->\n", false},
      {"<!--\nimport:\n@AGENTS.md\n-->\n", false},
      {"<!--\n@AGENTS.md\n", true},  // a comment nothing closes changes nothing
      {"@AGENTS.md.bak\n", false},
      {"@AGENTS.md.\n", false},  // the path runs to the next white space
      {"", false},
  };
  for (const auto& [text, imports] : cases) {
    SCOPED_TRACE(text);
    const std::optional<std::string> note = claudeImportNote("AGENTS.md", "CLAUDE.md", text);
    EXPECT_EQ(!note.has_value(), imports);
    if (note) {
      EXPECT_EQ(
          *note,
          "CLAUDE.md does not import the generated AGENTS.md: Claude Code reads CLAUDE.md and not "
          "AGENTS.md; add the line @AGENTS.md to CLAUDE.md");
    }
  }
  // Relative to the CLAUDE.md's own directory.
  EXPECT_TRUE(importsFile("app/CLAUDE.md", "@AGENTS.md\n", "app/AGENTS.md"));
  EXPECT_TRUE(importsFile("app/CLAUDE.md", "@../app/AGENTS.md\n", "app/AGENTS.md"));
  EXPECT_FALSE(importsFile("app/CLAUDE.md", "@AGENTS.md\n", "AGENTS.md"));
  EXPECT_FALSE(importsFile("CLAUDE.md", "@../AGENTS.md\n", "AGENTS.md"));  // above the root
}

// The keys the team program accepts are those of the JSON Schema that editors use.
TEST(TeamModel, KnownKeysAreTheSchemasKeys) {
  std::ifstream file(std::string(RULEWRIGHT_SOURCE_DIR) + "/schema/config.schema.json");
  std::stringstream text;
  text << file.rdbuf();
  std::string error;
  std::optional<json::Value> schema = json::read(text.str(), json::Dialect::Strict, error);
  ASSERT_TRUE(schema) << error;
  auto names = [](const json::Value* object) {
    std::set<std::string> out;
    if (object)
      for (const json::Member& member : object->members)
        out.insert(member.key);
    return out;
  };
  auto known = [](const std::vector<std::string_view>& keys) {
    return std::set<std::string>(keys.begin(), keys.end());
  };
  EXPECT_EQ(names(schema->find("properties")), known(knownTopLevelKeys()));
  const json::Value* entry = schema->find("definitions")->find("outputEntry");
  EXPECT_EQ(names(entry->find("properties")), known(knownOutputKeys()));
  std::set<std::string> types;
  for (const OutputType& type : kOutputTypes)
    types.insert(std::string(type.Name));
  EXPECT_EQ(names(schema->find("properties")->find("outputs")->find("properties")), types);
}

}  // namespace
}  // namespace rw::team
