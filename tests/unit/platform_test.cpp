#include "platform.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace rw {
namespace {

class FileWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rulewright-platform-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string read(const std::string& path) {
    std::string error;
    return platform::readFile(path, error).value_or("<" + error + ">");
  }
  std::size_t entries() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_),
                                                  std::filesystem::directory_iterator()));
  }

  std::string dir_;
};

TEST_F(FileWrites, KeepsPermissionsAndFollowsLinks) {
  const std::string file = dir_ + "/settings.json";
  const std::string link = dir_ + "/link.json";
  std::string error;
  ASSERT_TRUE(platform::writeFile(file, "old", 0600, error));
  ::chmod(file.c_str(), 0600);
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);

  ASSERT_TRUE(platform::replaceFile(link, "new", 0644, error)) << error;
  EXPECT_EQ(read(file), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(), 2u);  // no temporary file left behind
}

TEST_F(FileWrites, WriteFileCreatesWithTheModeAndKeepsAnExistingFilesMode) {
  const std::string fresh = dir_ + "/fresh.md";
  const std::string kept = dir_ + "/kept.md";
  std::string error;
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(platform::writeFile(fresh, "a\r\nb", 0644, error)) << error;
  ASSERT_TRUE(platform::writeFile(kept, "long old text", 0600, error)) << error;
  ::chmod(kept.c_str(), 0600);
  const std::string_view pieces[] = {"x", "", "yz"};
  ASSERT_TRUE(platform::writeFile(kept, pieces, 0644, error)) << error;
  ::umask(mask);

  struct stat st;
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read(fresh), "a\r\nb");  // bytes as given, no line-end conversion
  EXPECT_EQ(read(kept), "xyz");      // truncated, then written whole
}

TEST_F(FileWrites, CreatesNewFilesAndRefusesDirectories) {
  std::string error;
  ASSERT_TRUE(platform::replaceFile(dir_ + "/new", "x", 0644, error)) << error;
  EXPECT_EQ(read(dir_ + "/new"), "x");

  std::filesystem::create_directory(dir_ + "/sub");
  EXPECT_FALSE(platform::replaceFile(dir_ + "/sub", "x", 0644, error));
  EXPECT_EQ(error, "open " + dir_ + "/sub: Is a directory");
  EXPECT_FALSE(platform::replaceFile(dir_ + "/missing/x", "x", 0644, error));
  EXPECT_EQ(entries(), 2u);
}

}  // namespace
}  // namespace rw
#endif
