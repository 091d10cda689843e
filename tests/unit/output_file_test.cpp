/*
 * Runs a table of cases through outputPathFor and compares each returned string; the table depends
 * on the platform, the loop does not.
 */
#include "output_file.h"

#include <gtest/gtest.h>

namespace rw {
namespace {

TEST(OutputFile, PathIsUnderTheProjectRootAndAbsolute) {
  struct Case {
    const char* root;
    const char* configured;
    const char* cwd;
    const char* expected;
  };
#ifdef _WIN32
  // A configured path with a drive is appended whole below the root, and forward slashes come out
  // as backslashes.
  const Case cases[] = {
      {"C:\\P", "AGENTS.md", "C:\\cwd", "C:\\P\\AGENTS.md"},
      {"C:\\P", ".github/copilot-instructions.md", "", "C:\\P\\.github\\copilot-instructions.md"},
      {"C:\\P", "C:/elsewhere/x.md", "C:\\cwd", "C:\\P\\C:\\elsewhere\\x.md"},
      {"C:\\P", "../x.md", "C:\\cwd", "C:\\x.md"},
      {"P", "AGENTS.md", "D:\\cwd", "D:\\cwd\\P\\AGENTS.md"},
      {"P", "AGENTS.md", "", ""},
  };
#else
  // The cwd matters only for a relative root: P in /cwd gives /cwd/P/AGENTS.md, and an empty cwd
  // then gives an empty result.
  const Case cases[] = {
      {"/P", "AGENTS.md", "/cwd", "/P/AGENTS.md"},
      {"/P", ".github/copilot-instructions.md", "", "/P/.github/copilot-instructions.md"},
      {"/P", "/elsewhere/x.md", "/cwd", "/P/elsewhere/x.md"},
      {"/P", "../x.md", "/cwd", "/x.md"},
      {"/P", "", "/cwd", "/P"},
      {"P", "AGENTS.md", "/cwd", "/cwd/P/AGENTS.md"},
      {"", "AGENTS.md", "/cwd", "/cwd/AGENTS.md"},
      {"P", "AGENTS.md", "", ""},
  };
#endif
  for (const Case& c : cases) {
    EXPECT_EQ(outputPathFor(c.root, c.configured, c.cwd), c.expected)
        << c.root << " + " << c.configured << " in " << c.cwd;
  }
}

}  // namespace
}  // namespace rw
