#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "platform.h"

namespace rw {
namespace {

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
  return bytes;
}

class FileBytesRead : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("rulewright-file-bytes-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    return path.string();
  }

  std::filesystem::path dir_;
};

// Empty, small, page-sized and large files (above the size from which the memory is
// obtained with its pages present, and ending inside a huge page) come back byte for byte,
// and the bytes stay where they are when the object moves.
TEST_F(FileBytesRead, EverySizeComesBackWhole) {
  const std::size_t sizes[] = {
      0, 1, 4095, 4096, 65537, (1u << 20) - 1, 1u << 20, (2u << 20) + 1, (5u << 20) + 4097};
  for (std::size_t size : sizes) {
    const std::string bytes = pattern(size);
    const std::string path = write("doc-" + std::to_string(size) + ".md", bytes);
    std::string error;
    std::optional<platform::FileBytes> read = platform::readFileBytes(path, error);
    ASSERT_TRUE(read.has_value()) << size << ": " << error;
    EXPECT_TRUE(read->view() == bytes) << size;
    const char* where = read->view().data();
    platform::FileBytes moved = std::move(*read);
    EXPECT_EQ(moved.view().data(), where) << size;
    EXPECT_EQ(moved.view().size(), size);
    EXPECT_TRUE(read->view().empty());
    EXPECT_EQ(platform::readFile(path, error), bytes) << size;
  }
}

TEST_F(FileBytesRead, FailuresNameThePath) {
  std::string error;
  const std::string missing = (dir_ / "missing.md").string();
  EXPECT_FALSE(platform::readFileBytes(missing, error).has_value());
  EXPECT_EQ(error.rfind("open " + missing + ": ", 0), 0u) << error;
  EXPECT_FALSE(platform::readFileBytes(dir_.string(), error).has_value());
  EXPECT_EQ(error, "read " + dir_.string() + ": Is a directory");
}

// Growing keeps the bytes already read, from the heap into memory obtained whole.
TEST(FileBytes, GrowingKeepsTheBytes) {
  platform::FileBytes bytes;
  ASSERT_TRUE(bytes.reserve(3));
  std::memcpy(bytes.end(), "abc", 3);
  bytes.grow(3);
  EXPECT_EQ(bytes.room(), 0u);
  const std::string large = pattern(3u << 20);
  ASSERT_TRUE(bytes.reserve(3 + large.size()));
  EXPECT_GE(bytes.room(), large.size());
  std::memcpy(bytes.end(), large.data(), large.size());
  bytes.grow(large.size());
  EXPECT_TRUE(bytes.view() == "abc" + large);
  ASSERT_TRUE(bytes.reserve(10));  // never shrinks
  EXPECT_EQ(bytes.view().size(), 3 + large.size());

  platform::FileBytes other;
  other = std::move(bytes);
  EXPECT_EQ(other.view().substr(0, 3), "abc");
  EXPECT_TRUE(bytes.view().empty());
}

}  // namespace
}  // namespace rw
