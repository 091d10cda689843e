/*
 * Pins the exact bytes that two functions give for an editor settings file that must carry one key
 * listing instruction files. settingsText takes the current text, or nullopt when there is none,
 * and yields both an outcome and the text. Strict JSON comes back sorted and laid out afresh. Text
 * with comments or trailing commas instead gets the in-place edit that commentedSettingsText
 * returns on its own, or nullopt when it cannot make one. The table tests feed results back in,
 * since a second run must change nothing.
 */
#include "settings_text.h"

#include <gtest/gtest.h>

namespace rw {
namespace {

const std::vector<std::string> kDefaultFiles = {".ai/base/core/git.md"};
// The whole text when no other setting is there to keep: two-space steps, LF line ends and a final
// line feed. Outcomes expects the same bytes for "null", for blank text and for an object holding
// only this key.
const std::string kKeyOnly =
    "{\n"
    "  \"github.copilot.chat.commitMessageGeneration.instructions\": [\n"
    "    {\n"
    "      \"file\": \".ai/base/core/git.md\"\n"
    "    }\n"
    "  ]\n"
    "}\n";

TEST(EditorSettings, WithoutAFile) {
  std::string text;
  // nullopt stands for no file and gives Write; an existing but empty text gives Overwrite in
  // Outcomes, though the resulting text is the same.
  EXPECT_EQ(settingsText(std::nullopt, kDefaultFiles, text), SettingsOutcome::Write);
  EXPECT_EQ(text, kKeyOnly);
}

TEST(EditorSettings, KeepsOtherSettingsSortedAndEscaped) {
  std::string text;
  // The members are out of order on purpose, and the numbers are spelled in forms the writer
  // changes: 4.0 comes back as 4 and 1e21 as 1e+21.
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
  // An old value of the key need not be a list: 5 is simply replaced. A root that is neither an
  // object nor null is refused, and so is 1e400, which is valid JSON grammar but too large for a
  // double.
  const Case cases[] = {
      {"null", SettingsOutcome::Write},
      {" \r\n\tnull\n", SettingsOutcome::Write},
      {"{\"github.copilot.chat.commitMessageGeneration.instructions\": 5}", SettingsOutcome::Write},
      {"", SettingsOutcome::Overwrite},
      {" \n\t\r\n", SettingsOutcome::Overwrite},
      {"[1, 2]", SettingsOutcome::LeaveUnchanged},
      {"\"text\"", SettingsOutcome::LeaveUnchanged},
      {"{\"a\": 1e400}", SettingsOutcome::LeaveUnchanged},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(settingsText(std::string(c.existing), kDefaultFiles, text), c.outcome) << c.existing;
    if (c.outcome == SettingsOutcome::LeaveUnchanged) {
      EXPECT_EQ(text, "");
    } else {
      // Write and Overwrite differ only in the outcome, not in the text.
      EXPECT_EQ(text, kKeyOnly) << c.existing;
    }
  }
}

TEST(EditorSettings, EntriesAreTakenAsConfigured) {
  std::string text;
  // Repeated and empty entries stay, in the order given. Backslashes are escaped for JSON but not
  // turned into slashes.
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

// The table's texts write the instructions key as @KEY@ and its value for git.md, laid
// out at the indentation "  " + "  " with LF, as @VALUE@.
std::string expand(std::string text) {
  const std::pair<std::string_view, std::string_view> names[] = {
      {"@KEY@", "\"github.copilot.chat.commitMessageGeneration.instructions\""},
      {"@VALUE@", "[\n    {\n      \"file\": \"git.md\"\n    }\n  ]"}};
  for (const auto& [name, value] : names) {
    // Each search starts again from the beginning. The loop ends because neither replacement
    // contains a marker; one that held its own name would be found again without end.
    for (std::size_t at; (at = text.find(name)) != std::string::npos;)
      text.replace(at, name.size(), value);
  }
  return text;
}

TEST(EditorSettings, CommentedFilesKeepEveryOtherByte) {
  struct Case {
    const char* name;
    const char* existing;
    const char* expected;
  };
  const Case cases[] = {
      {"a comment above every setting, a trailing comma",
       "{\n  // Editor\n  \"editor.tabSize\": 2,\n  // Line ends\n  \"files.eol\": \"\\n\",\n}\n",
       "{\n  // Editor\n  \"editor.tabSize\": 2,\n  // Line ends\n  \"files.eol\": \"\\n\",\n"
       "  @KEY@: @VALUE@,\n}\n"},
      {"comments on the last member's line, a commented-out setting after it",
       "{\n  /* Format */\n  \"editor.formatOnSave\": true, /* on */\n"
       "  \"editor.rulers\": [80, 1e2] /* a */ // two\n  // \"editor.tabSize\": 8,\n}",
       "{\n  /* Format */\n  \"editor.formatOnSave\": true, /* on */\n"
       "  \"editor.rulers\": [80, 1e2], /* a */ // two\n  @KEY@: @VALUE@\n"
       "  // \"editor.tabSize\": 8,\n}"},
      {"tabs and CR LF", "{\r\n\t// tabs\r\n\t\"a\": {\r\n\t\t\"b\": 1\r\n\t}\r\n}\r\n",
       "{\r\n\t// tabs\r\n\t\"a\": {\r\n\t\t\"b\": 1\r\n\t},\r\n"
       "\t@KEY@: [\r\n\t\t{\r\n\t\t\t\"file\": \"git.md\"\r\n\t\t}\r\n\t]\r\n}\r\n"},
      {"a byte-order mark, four spaces, the key first with comments in its value",
       "\xEF\xBB\xBF{\n    @KEY@: [ // old\n        \"old.md\" /* gone */\n    ], // kept\n"
       "    \"b\": \"\\u00e9\",\n}",
       "\xEF\xBB\xBF{\n    @KEY@: [\n        {\n            \"file\": \"git.md\"\n        }\n"
       "    ], // kept\n    \"b\": \"\\u00e9\",\n}"},
      {"an object holding only a comment", "{\n  // nothing yet\n}\n",
       "{\n  // nothing yet\n  @KEY@: @VALUE@\n}\n"},
      {"an object holding only a comment on its line", "{ /* empty */ }",
       "{ /* empty */ \n  @KEY@: @VALUE@\n}"},
      {"the key twice, a nested key of the name, comment marks in strings",
       "{\n  @KEY@: \"first\", // stays\n  \"url\": \"http://x/*y*/\",\n"
       "  \"nested\": {@KEY@: 1},\n  @KEY@: /* old */ null, // after\n}\n",
       "{\n  @KEY@: \"first\", // stays\n  \"url\": \"http://x/*y*/\",\n"
       "  \"nested\": {@KEY@: 1},\n  @KEY@: /* old */ @VALUE@, // after\n}\n"},
      {"the key only, on one line", "{@KEY@: 5, /* c */}",
       "{@KEY@: [\n  {\n    \"file\": \"git.md\"\n  }\n], /* c */}"},
      {"one line, the key absent", "// one line\n{\"a\": 1} // end",
       "// one line\n{\"a\": 1,\n  @KEY@: @VALUE@\n} // end"},
      {"an indented object, members in one line with it", "  {\"a\": 1, } ",
       "  {\"a\": 1, \n    @KEY@: [\n      {\n        \"file\": \"git.md\"\n      }\n    ],\n  } "},
  };
  for (const Case& c : cases) {
    const std::string existing = expand(c.existing);
    const std::string expected = expand(c.expected);
    std::optional<std::string> edited = commentedSettingsText(existing, {"git.md"});
    // Must be an ASSERT, as the next line dereferences the optional; a failure here ends the test
    // without trying the later cases.
    ASSERT_TRUE(edited) << c.name;
    EXPECT_EQ(*edited, expected) << c.name;
    // Editing the expected text must return it unchanged, so repeated runs neither add a second
    // key nor shift the layout.
    EXPECT_EQ(commentedSettingsText(expected, {"git.md"}), expected) << c.name << ": second edit";
    std::string text;
    // Each input has a comment or a trailing comma, so settingsText must take the in-place edit
    // rather than sort the members.
    EXPECT_EQ(settingsText(existing, {"git.md"}, text), SettingsOutcome::Write) << c.name;
    EXPECT_EQ(text, expected) << c.name;
  }
}

// New lines take the file's own indentation, found over all its lines as an editor finds
// it, and its line ends.
TEST(EditorSettings, CommentedFilesLayNewLinesOutAsTheFileDoes) {
  struct Case {
    const char* name;
    const char* existing;
    const char* expected;
  };
  // Lines inside comments count towards the indentation too. In the most-often case the indents
  // run 6, 2, 4, 6, 4, 2, 2, whose neighbours differ by two more often than by four or six, so the
  // step is two. In the last case the CR LF pairs stand only inside the replaced value, and the
  // new lines end in a bare carriage return like the rest.
  const Case cases[] = {
      {"the only indented line a tab-indented comment", "{\n\t/* c */\n}",
       "{\n\t/* c */\n\t@KEY@: [\n\t\t{\n\t\t\t\"file\": \"git.md\"\n\t\t}\n\t]\n}"},
      {"mostly tabs, the last members four spaces: their own unit below them",
       "{\n\t// tabs\n\t\"a\": 1,\n\t\"b\": {\n\t\t\"c\": 2\n\t},\n    \"d\": 3,\n    \"e\": 4\n}",
       "{\n\t// tabs\n\t\"a\": 1,\n\t\"b\": {\n\t\t\"c\": 2\n\t},\n    \"d\": 3,\n    \"e\": 4,\n"
       "    @KEY@: [\n        {\n            \"file\": \"git.md\"\n        }\n    ]\n}"},
      {"mostly tabs, the key's member four spaces",
       "{\n\t// tabs\n\t\"a\": 1,\n    @KEY@: 5,\n\t\"b\": {\n\t\t\"c\": 2\n\t}\n}",
       "{\n\t// tabs\n\t\"a\": 1,\n    @KEY@: [\n        {\n            \"file\": \"git.md\"\n"
       "        }\n    ],\n\t\"b\": {\n\t\t\"c\": 2\n\t}\n}"},
      {"as many tabs as spaces, the last member on a line after another: the step of spaces",
       "{\"a\": 1, // four\n\t\"b\": {\n    \"c\": 1,\n    \"d\": 2\n\t}, \"e\": 3}",
       "{\"a\": 1, // four\n\t\"b\": {\n    \"c\": 1,\n    \"d\": 2\n\t}, \"e\": 3,\n"
       "    @KEY@: [\n        {\n            \"file\": \"git.md\"\n        }\n    ]\n}"},
      {"mostly tabs, the last member on a line after another: a tab",
       "{\"a\": 1, /* tabs\n\tone\n\t\ttwo\n  */ \"b\": 2}",
       "{\"a\": 1, /* tabs\n\tone\n\t\ttwo\n  */ \"b\": 2,\n\t@KEY@: [\n\t\t{\n\t\t\t\"file\": "
       "\"git.md\"\n\t\t}\n\t]\n}"},
      {"the step of spaces found most often, not the first member's",
       "{\n      \"first\": 1, // aligned\n  \"a\": {\n    \"b\": {\n      \"c\": 1\n    }\n  },\n"
       "  \"d\": 2\n}",
       "{\n      \"first\": 1, // aligned\n  \"a\": {\n    \"b\": {\n      \"c\": 1\n    }\n  },\n"
       "  \"d\": 2,\n  @KEY@: @VALUE@\n}"},
      {"steps of spaces as many of each: the first found, and the same in the next edit",
       "{\n  \"a\": [ // c\n   {\n      \"f\": 1\n    }\n ]\n}\n",
       "{\n  \"a\": [ // c\n   {\n      \"f\": 1\n    }\n ],\n  @KEY@: @VALUE@\n}\n"},
      {"bare carriage returns, the key added", "{\r\t// c\r\t\"a\": 1\r}\r",
       "{\r\t// c\r\t\"a\": 1,\r\t@KEY@: [\r\t\t{\r\t\t\t\"file\": \"git.md\"\r\t\t}\r\t]\r}\r"},
      {"bare carriage returns, the key's value replaced", "{\r    // c\r    @KEY@: [\r\n\r\n]\r}",
       "{\r    // c\r    @KEY@: [\r        {\r            \"file\": \"git.md\"\r        }\r    "
       "]\r}"},
  };
  for (const Case& c : cases) {
    const std::string existing = expand(c.existing);
    const std::string expected = expand(c.expected);
    // The optional is compared directly: nullopt equals no string, so a refused edit fails here
    // without being dereferenced.
    EXPECT_EQ(commentedSettingsText(existing, {"git.md"}), expected) << c.name;
    EXPECT_EQ(commentedSettingsText(expected, {"git.md"}), expected) << c.name << ": second edit";
  }
}

TEST(EditorSettings, CommentedValueInTheWritersForm) {
  // Escapes as the writer's, one entry per file in order; an empty list is "[]".
  EXPECT_EQ(commentedSettingsText("// c\n{\"a\": 1}", {"docs/R&D.md", "a\"b\\c", "a.md"}),
            expand("// c\n{\"a\": 1,\n  @KEY@: [\n    {\n      \"file\": \"docs/R\\u0026D.md\"\n"
                   "    },\n    {\n      \"file\": \"a\\\"b\\\\c\"\n    },\n"
                   "    {\n      \"file\": \"a.md\"\n    }\n  ]\n}"));
  // An empty list replaces the old value with "[]" on the same line; the key itself stays.
  EXPECT_EQ(commentedSettingsText(expand("// c\n{@KEY@: 1}"), {}), expand("// c\n{@KEY@: []}"));
}

TEST(EditorSettings, NeitherStrictNorCommentedIsLeftUnchanged) {
  // Comments and trailing commas are the only liberties taken: an unclosed comment, text after the
  // object, single quotes, bare keys and a doubled comma are all refused. A null root is accepted
  // on its own in Outcomes, but not below a comment.
  for (const char* existing :
       {"{\n  /* open\n  \"a\": 1\n}", "// c\n[1, 2,]", "// c\n{\"a\": 1} x", "{'a': 1}", "{a: 1}",
        "// c\n{\"a\": 1e400}", "// only a comment\n", "{\"a\": 1,,}", "// c\nnull"}) {
    EXPECT_FALSE(commentedSettingsText(existing, kDefaultFiles)) << existing;
    // Starts non-empty so that the last check proves a refusal clears the text instead of leaving
    // what the caller had in it.
    std::string text = "x";
    EXPECT_EQ(settingsText(std::string(existing), kDefaultFiles, text),
              SettingsOutcome::LeaveUnchanged)
        << existing;
    EXPECT_EQ(text, "");
  }
}

}  // namespace
}  // namespace rw
