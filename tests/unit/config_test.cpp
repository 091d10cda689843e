/*
 * Checks how a JSON configuration becomes settings and how the project root is derived from the
 * configuration's path. The load helper decodes a text, then lays the result over the defaults, so
 * a test sees the final settings; errorOf takes texts that must be refused and returns the
 * message. The tests cover absent, null and empty values, key matching, error positions and both
 * path styles.
 */
#include "config.h"

#include <gtest/gtest.h>

namespace rw {
namespace {

Config load(const std::string& text) {
  FileConfig file;
  std::string error;
  EXPECT_TRUE(decodeConfig(text, file, error)) << text << " -> " << error;
  // The defaults must be in place first, since the overlay changes just what the file sets.
  Config cfg = defaultConfig();
  overlay(cfg, file);
  return cfg;
}

std::string errorOf(const std::string& text) {
  FileConfig file;
  std::string error;
  EXPECT_FALSE(decodeConfig(text, file, error)) << text;
  return error;
}

TEST(Config, EmptyObjectAndNullGiveTheDefaults) {
  // A top-level null counts as an empty object, and white space around the text is accepted.
  for (const char* text : {"{}", "null", " \n{ }\n"}) {
    Config cfg = load(text);
    EXPECT_EQ(cfg.ProjectName, "Orvane Project");
    EXPECT_EQ(cfg.CoreFiles.size(), 5u);
    EXPECT_EQ(cfg.Outputs.size(), 3u);
    for (const auto& [type, path] : {std::pair{"agents", "AGENTS.md"},
                                     {"copilot", ".github/copilot-instructions.md"},
                                     {"vscode", ".vscode/settings.json"}}) {
      EXPECT_TRUE(cfg.Outputs[type].Enabled) << type;
      EXPECT_EQ(cfg.Outputs[type].Path, path) << type;
    }
    EXPECT_TRUE(cfg.Outputs["agents"].InstructionFiles.empty());
    EXPECT_EQ(cfg.Outputs["vscode"].InstructionFiles,
              std::vector<std::string>{".ai/base/core/git.md"});
    EXPECT_FALSE(cfg.Strict);
  }
}

TEST(Config, OverlayRules) {
  // An empty string or a null leaves the default, but a single blank is a value and replaces it.
  // An empty array also replaces, unlike a null one, which the next check shows keeps the five
  // defaults.
  Config cfg = load(R"({"projectName": "", "projectDescription": " ", "basePath": null,
                        "coreFiles": [], "strict": false})");
  EXPECT_EQ(cfg.ProjectName, "Orvane Project");
  EXPECT_EQ(cfg.ProjectDescription, " ");
  EXPECT_EQ(cfg.BasePath, ".ai/base");
  EXPECT_TRUE(cfg.CoreFiles.empty());

  EXPECT_EQ(load(R"({"coreFiles": null})").CoreFiles.size(), 5u);
  // Repeated entries are kept, in order.
  EXPECT_EQ(load(R"({"coreFiles": ["a", "a"]})").CoreFiles, (std::vector<std::string>{"a", "a"}));
  EXPECT_TRUE(load(R"({"strict": true})").Strict);
}

TEST(Config, OutputEntriesReplaceWhole) {
  // An entry is not merged with its default: agents gives only a path and so ends up disabled, and
  // a null entry becomes a disabled one with no path. Output names are case-sensitive, so Agents
  // is an entry of its own beside agents.
  Config cfg = load(R"({"outputs": {"agents": {"path": "A.md"}, "copilot": null,
                                    "Agents": {"enabled": true, "path": "X"},
                                    "extra": {"enabled": true}}})");
  EXPECT_FALSE(cfg.Outputs["agents"].Enabled);
  EXPECT_EQ(cfg.Outputs["agents"].Path, "A.md");
  EXPECT_FALSE(cfg.Outputs["copilot"].Enabled);
  EXPECT_EQ(cfg.Outputs["copilot"].Path, "");
  EXPECT_TRUE(cfg.Outputs["vscode"].Enabled);
  EXPECT_TRUE(cfg.Outputs["Agents"].Enabled);
  // The three default names plus Agents and extra; the null copilot entry still counts.
  EXPECT_EQ(cfg.Outputs.size(), 5u);

  cfg = load(R"({"outputs": {"vscode": {"enabled": true, "path": "s.json"}}})");
  // The default has one instruction file here, and replacing the entry drops it.
  EXPECT_TRUE(cfg.Outputs["vscode"].InstructionFiles.empty());
  EXPECT_EQ(load(R"({"outputs": {}})").Outputs["agents"].Path, "AGENTS.md");
}

TEST(Config, KeyMatching) {
  // Field names match in any letter case, inside an output entry too, but an underscore makes a
  // different name. Were base_path taken as the same key, its later value would replace b1.
  Config cfg = load(R"({"BasePath": "b1", "base_path": "ignored", "PROJECTNAME": "N",
                        "OUTPUTS": {"agents": {"PATH": "p", "Enabled": true}}})");
  EXPECT_EQ(cfg.BasePath, "b1");
  EXPECT_EQ(cfg.ProjectName, "N");
  EXPECT_EQ(cfg.Outputs["agents"].Path, "p");
  EXPECT_TRUE(cfg.Outputs["agents"].Enabled);
  // The exact key wins over a key in other letter case, wherever they stand.
  EXPECT_EQ(load(R"({"projectName": "exact", "ProjectName": "folded"})").ProjectName, "exact");
  // A repeated key keeps its last value.
  EXPECT_EQ(load(R"({"projectName": "one", "projectName": "two"})").ProjectName, "two");
}

TEST(Config, WrongKindsAreErrorsWithTheirPosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"{\n  \"strict\": \"true\"\n}",
       "line 2, column 13: strict: expected true or false, found a string"},
      {R"({"strict": 1})", "line 1, column 12: strict: expected true or false, found a number"},
      {R"({"projectName": 5})",
       "line 1, column 17: projectName: expected a string, found a number"},
      {R"({"coreFiles": "coding"})",
       "line 1, column 15: coreFiles: expected an array, found a string"},
      {R"({"coreFiles": ["a", 2]})",
       "line 1, column 21: coreFiles[1]: expected a string, found a number"},
      {R"({"outputs": []})", "line 1, column 13: outputs: expected an object, found an array"},
      {R"({"outputs": {"agents": true}})",
       "line 1, column 24: outputs.agents: expected an object, found a boolean"},
      {R"({"outputs": {"vscode": {"instructionFiles": [{}]}}})",
       "line 1, column 46: outputs.vscode.instructionFiles[0]: expected a string, found an object"},
      {"[]", "line 1, column 1: the configuration must be an object, found an array"},
      {R"({"coreFiles": [null]})",
       "line 1, column 16: coreFiles[0]: expected a string, found null"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(errorOf(c.text), c.error);
  // Syntax errors come from the reader with their position.
  EXPECT_EQ(errorOf("{\"a\": 1,}").rfind("line 1, column ", 0), 0u);
  // An empty text is an error, unlike an empty object, and so is a byte order mark before the
  // object. Only the presence of a message is checked, which leaves its wording free.
  EXPECT_FALSE(errorOf("").empty());
  EXPECT_FALSE(errorOf("\xEF\xBB\xBF{}").empty());
}

struct RootCase {
  const char* input;
  const char* expected;
};

TEST(Config, ProjectRootForConfigFile) {
  // The expected root is the file's directory without a trailing .ai, even where that is just the
  // end of a longer name. In the fourth case two come off: /P/x.ai/.ai leads to /P/x. The match is
  // case-sensitive, so .AI stays, and the root directory remains itself.
  const RootCase posix[] = {
      {"/P/.ai/config.json", "/P"},
      {"/P/config.json", "/P"},
      {"/P/settings.ai/config.json", "/P/settings"},
      {"/P/x.ai/.ai/config.json", "/P/x"},
      {"/P/.AI/config.json", "/P/.AI"},
      {"/config.json", "/"},
  };
  for (const RootCase& c : posix)
    EXPECT_EQ(projectRootFor(c.input, paths::kPosix), c.expected);

  // The path style is an argument, so these cases run on any host. Forward slashes in the input
  // come back as backslashes.
  const RootCase windows[] = {
      {"C:\\P\\.ai\\config.json", "C:\\P"},
      {"C:\\P\\settings.ai\\config.json", "C:\\P\\settings"},
      {"C:/P/x.ai/.ai/config.json", "C:\\P\\x"},
  };
  for (const RootCase& c : windows)
    EXPECT_EQ(projectRootFor(c.input, paths::kWindows), c.expected);
}

}  // namespace
}  // namespace rw
