// Regression tests for faults found by fuzzing and by the hostile-input tests.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "paths.h"
#include "platform.h"

namespace rw {
namespace {

using namespace std::string_literals;

struct PathCase {
  const char* input;
  const char* expected;
};

// Cleaning is idempotent, and it never turns the first element of a relative path into
// a volume name: "a\..\C:" is the element "C:" in the current directory, not the drive.
TEST(Regression, WindowsCleanNeverMakesAVolumeName) {
  const char* const inputs[] = {"a\\..\\C:", "a/../C:", "x\\..\\C:foo",
                                "a/../c:/d", ".\\C:",   "3:/../C:\\.\\:"};
  for (const char* input : inputs) {
    const std::string once = paths::clean(input, paths::kWindows);
    EXPECT_EQ(paths::clean(once, paths::kWindows), once) << input;
    EXPECT_FALSE(once.size() >= 2 && once[1] == ':') << input << " -> " << once;
    EXPECT_FALSE(paths::isAbsolute(once, paths::kWindows)) << input << " -> " << once;
  }
}

// A UNC volume name alone is already clean: nothing is appended to it.
TEST(Regression, WindowsCleanKeepsAUncVolumeAlone) {
  const PathCase cases[] = {
      {"\\\\server\\share", "\\\\server\\share"},
      {"//server/share", "\\\\server\\share"},
      {"\\\\server\\share\\", "\\\\server\\share\\"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(paths::clean(c.input, paths::kWindows), c.expected) << c.input;
    EXPECT_EQ(paths::clean(c.expected, paths::kWindows), c.expected) << c.input;
  }
}

#ifndef _WIN32
// A path with a NUL byte (a topic name or an output path configured with "\u0000")
// names no file. It must not be cut short at the NUL and so reach another file: the
// configuration itself, for an output path ".ai/config.json\u0000.md".
class RegressionPathWithNul : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rulewright-regression-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    existing_ = dir_ + "/config.json";
    std::string error;
    ASSERT_TRUE(platform::writeFile(existing_, "{}", 0644, error)) << error;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string contents(const std::string& path) {
    std::string error;
    return platform::readFile(path, error).value_or("<unreadable: " + error + ">");
  }

  std::string dir_;
  std::string existing_;
};

TEST_F(RegressionPathWithNul, NamesNoFile) {
  const std::string withNul = existing_ + "\0.md"s;
  EXPECT_EQ(platform::status(withNul), platform::Status::Missing);

  std::string error;
  EXPECT_FALSE(platform::readFile(withNul, error).has_value());
  EXPECT_FALSE(error.empty());

  error.clear();
  EXPECT_FALSE(platform::writeFile(withNul, "overwritten", 0644, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(contents(existing_), "{}");

  EXPECT_FALSE(platform::makeDirectories(dir_ + "/sub\0dir"s, 0755));
  EXPECT_EQ(platform::status(dir_ + "/sub"), platform::Status::Missing);
}

#endif  // _WIN32

}  // namespace
}  // namespace rw
