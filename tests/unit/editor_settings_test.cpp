#include "editor_settings.h"

#include <gtest/gtest.h>

namespace rw {
namespace {

const std::vector<std::string> kDefaultFiles = {".ai/base/core/git.md"};
// The whole file when nothing but the key is written: two-space steps, LF line ends and one final
// newline.
const std::string kKeyOnly =
    "{\n"
    "  \"github.copilot.chat.commitMessageGeneration.instructions\": [\n"
    "    {\n"
    "      \"file\": \".ai/base/core/git.md\"\n"
    "    }\n"
    "  ]\n"
    "}\n";

// No file and an empty file are told apart: nullopt gives Write here, while an empty string gives
// Overwrite in `Outcomes`, though the resulting text is the same.
TEST(EditorSettings, WithoutAFile) {
  std::string text;
  EXPECT_EQ(settingsText(std::nullopt, kDefaultFiles, text), SettingsOutcome::Write);
  EXPECT_EQ(text, kKeyOnly);
}

// Keys are sorted by their bytes, so "Zeta" comes before "a<b" ('Z' is 0x5A, 'a' is 0x61). Values
// are written afresh rather than copied: 4.0 becomes 4 and 1e21 becomes 1e+21, while `<` and `&`
// are written as escapes.
TEST(EditorSettings, KeepsOtherSettingsSortedAndEscaped) {
  std::string text;
  const std::string existing =
      R"({"files.eol": "\n", "editor.tabSize": 4.0, "Zeta": true, "a<b": [], "z": {},)"
      R"( "n": 1e21})";
  EXPECT_EQ(settingsText(existing, {".ai/base/core/git.md", "docs/R&D.md"}, text),
            SettingsOutcome::Write);
  EXPECT_EQ(text,
            "{\n"
            "  \"Zeta\": true,\n"
            "  \"a\\u003cb\": [],\n"
            "  \"editor.tabSize\": 4,\n"
            "  \"files.eol\": \"\\n\",\n"
            "  \"github.copilot.chat.commitMessageGeneration.instructions\": [\n"
            "    {\n"
            "      \"file\": \".ai/base/core/git.md\"\n"
            "    },\n"
            "    {\n"
            "      \"file\": \"docs/R\\u0026D.md\"\n"
            "    }\n"
            "  ],\n"
            "  \"n\": 1e+21,\n"
            "  \"z\": {}\n"
            "}\n");
  // Running again on the result gives the same bytes.
  std::string again;
  EXPECT_EQ(settingsText(text, {".ai/base/core/git.md", "docs/R&D.md"}, again),
            SettingsOutcome::Write);
  EXPECT_EQ(again, text);
}

TEST(EditorSettings, Outcomes) {
  struct Case {
    const char* existing;
    SettingsOutcome outcome;
  };
  const Case cases[] = {
      {"null", SettingsOutcome::Write},
      {" \r\n\tnull\n", SettingsOutcome::Write},
      {"{\"github.copilot.chat.commitMessageGeneration.instructions\": 5}", SettingsOutcome::Write},
      {"", SettingsOutcome::Overwrite},
      {" \n\t\r\n", SettingsOutcome::Overwrite},
      {"[1, 2]", SettingsOutcome::LeaveUnchanged},
      {"\"text\"", SettingsOutcome::LeaveUnchanged},
      {"{\n  // comment\n  \"a\": 1,\n}", SettingsOutcome::LeaveUnchanged},
      {"\xEF\xBB\xBF{}", SettingsOutcome::LeaveUnchanged},
      {"{\"a\": 1e400}", SettingsOutcome::LeaveUnchanged},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(settingsText(std::string(c.existing), kDefaultFiles, text), c.outcome) << c.existing;
    if (c.outcome == SettingsOutcome::LeaveUnchanged) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_EQ(text, kKeyOnly) << c.existing;
    }
  }
}

// The list is not cleaned up: a duplicate, an empty name and a path with backslashes each get
// their own entry, in the order given. Only JSON escaping applies, which doubles each backslash.
TEST(EditorSettings, EntriesAreTakenAsConfigured) {
  std::string text;
  settingsText(std::nullopt, {"a.md", "a.md", "", "C:\\x\\y.md"}, text);
  EXPECT_EQ(text,
            "{\n"
            "  \"github.copilot.chat.commitMessageGeneration.instructions\": [\n"
            "    {\n      \"file\": \"a.md\"\n    },\n"
            "    {\n      \"file\": \"a.md\"\n    },\n"
            "    {\n      \"file\": \"\"\n    },\n"
            "    {\n      \"file\": \"C:\\\\x\\\\y.md\"\n    }\n"
            "  ]\n"
            "}\n");
}

}  // namespace
}  // namespace rw
