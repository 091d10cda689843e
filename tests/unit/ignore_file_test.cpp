/*
 * Checks that `gitignoreUpdate` appends whichever of the two binary names an ignore text lacks,
 * under one heading, and reports how many it added, or returns no text when both are there.
 */
#include "ignore_file.h"

#include <gtest/gtest.h>

namespace rw {
namespace {

TEST(Gitignore, ResultingFiles) {
  struct Case {
    const char* existing;
    const char* expected;  // nullptr: nothing to write
    int added;
  };
  // A line counts only if it equals the name once surrounding blanks are removed; patterns, other
  // case and comments do not. When text is written, CR LF becomes LF, but a CR inside a line
  // stays.
  const Case cases[] = {
      {"", "\n\n# Rulewright (binary)\nrulewright\nrulewright.exe\n", 2},
      {"bin/\n", "bin/\n\n# Rulewright (binary)\nrulewright\nrulewright.exe\n", 2},
      {"bin/", "bin/\n\n# Rulewright (binary)\nrulewright\nrulewright.exe\n", 2},
      {"rulewright\n", "rulewright\n\n# Rulewright (binary)\nrulewright.exe\n", 1},
      {"rulewright\nrulewright.exe\n", nullptr, 0},
      {" \trulewright \nrulewright.exe\t", nullptr, 0},
      {"a\r\nrulewright.exe\r\n", "a\nrulewright.exe\n\n# Rulewright (binary)\nrulewright\n", 1},
      {"a\rb\r\n", "a\rb\n\n# Rulewright (binary)\nrulewright\nrulewright.exe\n", 2},
      {"/rulewright\nrulewright*\nRulewright\n# rulewright\nrulewright.exe\n",
       "/rulewright\nrulewright*\nRulewright\n# rulewright\nrulewright.exe\n\n# Rulewright "
       "(binary)\nrulewright\n",
       1},
  };
  for (const Case& c : cases) {
    // Starts at a value no row expects, so an unset count fails.
    int added = -1;
    std::optional<std::string> result = gitignoreUpdate(c.existing, added);
    EXPECT_EQ(added, c.added) << c.existing;
    if (c.expected == nullptr) {
      EXPECT_FALSE(result.has_value()) << c.existing;
    } else {
      ASSERT_TRUE(result.has_value()) << c.existing;
      EXPECT_EQ(*result, c.expected);
    }
  }
}

}  // namespace
}  // namespace rw
