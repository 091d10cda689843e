/*
 * Compares the strings returned by clean, join and absolute with literals. The path style is an
 * argument, so both the POSIX and the Windows rules are tested on either platform.
 */
#include "paths.h"

#include <gtest/gtest.h>

namespace rw::paths {
namespace {

struct PathCase {
  const char* input;
  const char* expected;
};

TEST(Paths, CleanPosix) {
  // A .. removes the name before it, vanishes at the root, and stays when no name is left: in
  // a/../.. the first cancels a and the second remains.
  const PathCase cases[] = {
      {"", "."},
      {".", "."},
      {"a//b///c/", "a/b/c"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"/..", "/"},
      {"a/../..", ".."},
      {"../../a/b/../c", "../../a/c"},
      {"a/b/../../..", ".."},
      {"//", "/"},
      {"a\\b", "a\\b"},
  };
  for (const PathCase& c : cases)
    EXPECT_EQ(clean(c.input, kPosix), c.expected) << c.input;
}

TEST(Paths, CleanWindows) {
  const PathCase cases[] = {
      {"C:\\a\\b\\..\\c\\", "C:\\a\\c"},
      {"C:/a/./b", "C:\\a\\b"},
      {"a/b\\c", "a\\b\\c"},
      {"C:\\..", "C:\\"},
      {"\\\\host\\share\\x\\..\\y", "\\\\host\\share\\y"},
      {"", "."},
  };
  for (const PathCase& c : cases)
    EXPECT_EQ(clean(c.input, kWindows), c.expected) << c.input;
}

TEST(Paths, JoinKeepsTheSecondPartBelowTheFirst) {
  EXPECT_EQ(join("/p/app", "../shared/base", kPosix), "/p/shared/base");
  EXPECT_EQ(join("/p", "/etc/base", kPosix), "/p/etc/base");
  EXPECT_EQ(join("/p", "", kPosix), "/p");
  EXPECT_EQ(join("", ".ai/base", kPosix), ".ai/base");
  // Empty parts are skipped, so two of them give an empty string, not the . that clean gives for
  // empty input.
  EXPECT_EQ(join("", "", kPosix), "");
  EXPECT_EQ(join("/p", "templates", "agents-header.md", kPosix), "/p/templates/agents-header.md");
  EXPECT_EQ(join("C:\\p", "D:/base", kWindows), "C:\\p\\D:\\base");
  EXPECT_EQ(join("C:\\p", ".ai/base", kWindows), "C:\\p\\.ai\\base");
}

TEST(Paths, Absolute) {
  EXPECT_EQ(absolute(".ai/config.json", "/home/u/proj", kPosix), "/home/u/proj/.ai/config.json");
  EXPECT_EQ(absolute("/x/../y", "/cwd", kPosix), "/y");
  // A relative path with no cwd cannot be made absolute; the empty result says so.
  EXPECT_EQ(absolute("rel", "", kPosix), "");
  EXPECT_EQ(absolute("C:\\x\\..\\y", "C:\\cwd", kWindows), "C:\\y");
  EXPECT_EQ(absolute("cfg.json", "C:\\cwd", kWindows), "C:\\cwd\\cfg.json");
}

}  // namespace
}  // namespace rw::paths
