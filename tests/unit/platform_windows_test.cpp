// The Windows platform layer against the real Win32 API (run under Wine on Linux).
#ifdef _WIN32
#include <windows.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform.h"

namespace rw {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// On Windows path::string() converts to a narrow code page and can lose characters, so the text
// goes through u8string(), and its char8_t units are copied one by one into the std::string that
// the platform functions take.
std::string utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The u8string type tells fs::path that the bytes are UTF-8; a plain std::string would be read in
// the narrow code page.
fs::path fromUtf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// Removes a folder and everything in it, also below MAX_PATH, without recursion.
void removeTree(const std::wstring& root) {
  // The prefix lifts the MAX_PATH limit but also turns off path clean-up, so root must be absolute
  // and use backslashes. A root that already has it is left alone.
  const std::wstring prefix = root.compare(0, 4, L"\\\\?\\") == 0 ? L"" : L"\\\\?\\";
  std::vector<std::wstring> pending{prefix + root};
  // Folders are noted as they are taken from the stack, so a parent stands before everything found
  // inside it.
  std::vector<std::wstring> folders;
  while (!pending.empty()) {
    const std::wstring folder = pending.back();
    pending.pop_back();
    folders.push_back(folder);
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    // A folder that cannot be listed is already in the list, so its removal is still tried below.
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      const std::wstring name = found.cFileName;
      // Without this the walk would enter the same folder again and climb into its parent. In a
      // do-while loop, continue still runs the FindNextFileW condition.
      if (name == L"." || name == L"..") continue;
      // The attributes are reset before deletion because DeleteFileW refuses a read-only file.
      const std::wstring full = folder + L"\\" + name;
      ::SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        pending.push_back(full);
      } else {
        ::DeleteFileW(full.c_str());
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  // RemoveDirectoryW takes only empty folders, so the list is walked backwards: root, a, a\b is
  // removed as a\b, a, root.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    ::RemoveDirectoryW(it->c_str());
}

// A fresh folder below the temporary directory, removed afterwards.
class WindowsPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path base = fs::temp_directory_path();
    for (unsigned attempt = 0;; ++attempt) {
      dir_ = base / ("rulewright-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                     std::to_string(attempt));
      // create_directory returns false if the folder exists, so a leftover of an earlier run with
      // the same process id is passed over and the next number tried. The limit is checked only
      // after such a miss.
      if (fs::create_directory(dir_)) break;
      ASSERT_LT(attempt, 1000u);
    }
  }
  void TearDown() override { removeTree(dir_.wstring()); }

  // Joined as plain bytes rather than through fs::path, so a NUL or invalid UTF-8 in the name
  // reaches the platform functions unchanged.
  std::string path(const std::string& name) const { return utf8(dir_) + "\\" + name; }

  // A failure comes back as the message in angle brackets, so a comparison with the expected
  // content fails and shows the reason. readFile runs before the argument of value_or is built, so
  // the message is already set.
  std::string read(const std::string& file) {
    std::string error;
    return platform::readFile(file, error).value_or("<" + error + ">");
  }

  // The iteration order is unspecified; comparing with a list is reliable only while one entry is
  // expected, as in the tests here.
  std::vector<std::wstring> names() const {
    std::vector<std::wstring> found;
    for (const auto& entry : fs::directory_iterator(dir_))
      found.push_back(entry.path().filename().wstring());
    return found;
  }

  fs::path dir_;
};

TEST_F(WindowsPlatform, ReadsAndRewritesFilesByteForByte) {
  const std::string file = path("out.md");
  // The s suffix keeps the text after the NUL. Both kinds of line end and a byte-order mark would
  // show up a text-mode translation in either direction.
  const std::string content = "line\r\nfeed only\n\xEF\xBB\xBF\0end"s;
  std::string error;
  ASSERT_TRUE(platform::writeFile(file, content, 0644, error)) << error;
  EXPECT_EQ(read(file), content);

  // A shorter text leaves nothing of the longer one behind.
  ASSERT_TRUE(platform::writeFile(file, "short", 0644, error)) << error;
  EXPECT_EQ(read(file), "short");
  EXPECT_EQ(platform::status(file), platform::Status::Exists);
}

TEST_F(WindowsPlatform, NamesAreUnicode) {
  // The literal is split because a hex escape takes every hex digit that follows: the b and e of
  // "bersicht" would become part of \x9C.
  const std::string name =
      "\xC3\x9C"
      "bersicht \xE2\x82\xAC \xF0\x9F\x93\x9D.md";  // Übersicht € 📝
  std::string error;
  ASSERT_TRUE(platform::writeFile(path(name), "x", 0644, error)) << error;
  // The name is checked through the file system library too, since a wrong conversion made alike
  // in writing and reading would pass the read below.
  EXPECT_EQ(names(), std::vector<std::wstring>{L"\u00DCbersicht \u20AC \U0001F4DD.md"});
  EXPECT_EQ(read(path(name)), "x");
}

TEST_F(WindowsPlatform, DirectoriesAreReportedAsSuch) {
  const std::string sub = path("sub");
  ASSERT_TRUE(fs::create_directory(fromUtf8(sub)));
  std::string error;
  EXPECT_FALSE(platform::readFile(sub, error).has_value());
  EXPECT_EQ(error, "read " + sub + ": Is a directory");
  EXPECT_FALSE(platform::writeFile(sub, "x", 0644, error));
  EXPECT_EQ(error, "open " + sub + ": Is a directory");
  EXPECT_FALSE(platform::replaceFile(sub, "x", 0644, error));
  EXPECT_EQ(error, "open " + sub + ": Is a directory");
  EXPECT_EQ(platform::status(sub), platform::Status::Exists);
}

// NUL names a device from any folder and can be opened, reading as empty; without a check of the
// file type the result would be empty content instead of an error.
TEST_F(WindowsPlatform, DevicesAreNotRead) {
  std::string error;
  EXPECT_FALSE(platform::readFile("NUL", error).has_value());
  EXPECT_EQ(error, "read NUL: not a regular file");
}

TEST_F(WindowsPlatform, MissingFilesAndFolders) {
  EXPECT_EQ(platform::status(path("none")), platform::Status::Missing);
  // Windows has a different error code for a missing parent folder than for a missing file; both
  // must count as Missing.
  EXPECT_EQ(platform::status(path("none\\deeper\\x.md")), platform::Status::Missing);
  std::string error;
  EXPECT_FALSE(platform::readFile(path("none"), error).has_value());
  // rfind with position 0 tests for a prefix. What follows is the system's own text, which varies
  // with its language.
  EXPECT_EQ(error.rfind("open " + path("none") + ": ", 0), 0u) << error;
  EXPECT_FALSE(platform::writeFile(path("none\\x.md"), "x", 0644, error));
  EXPECT_EQ(error.rfind("open " + path("none\\x.md") + ": ", 0), 0u) << error;
  // The system's message, without its line end.
  EXPECT_NE(error.back(), '\n');
  EXPECT_NE(error.back(), '\r');
}

// A NUL character or bytes that are not UTF-8 cannot be part of a Windows file name: such
// a path names no file, and is never cut short or mended into the name of another one.
TEST_F(WindowsPlatform, PathsNoFileCanHave) {
  std::string error;
  ASSERT_TRUE(platform::writeFile(path("config.json"), "{}", 0644, error)) << error;
  // Each path turns into config.json if it is cut at the NUL or its invalid byte is dropped: \xFF
  // never occurs in UTF-8, and \xC3 needs a continuation byte where j stands.
  for (const std::string& bad :
       {path("config.json") + "\0.md"s, path("config.json\xFF"), path("config.\xC3json")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(platform::status(bad), platform::Status::Missing);
    EXPECT_FALSE(platform::readFile(bad, error).has_value());
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(platform::writeFile(bad, "overwritten", 0644, error));
    EXPECT_FALSE(platform::replaceFile(bad, "overwritten", 0644, error));
    EXPECT_FALSE(platform::makeDirectories(bad + "\\sub", 0755));
  }
  EXPECT_EQ(read(path("config.json")), "{}");
  // Also catches a new file or folder created under a mended name.
  EXPECT_EQ(names(), std::vector<std::wstring>{L"config.json"});
}

TEST_F(WindowsPlatform, MakesEachMissingFolder) {
  const std::string deep = path("a\\b\\c");
  EXPECT_TRUE(platform::makeDirectories(deep, 0755));
  EXPECT_TRUE(fs::is_directory(fromUtf8(deep)));
  EXPECT_TRUE(platform::makeDirectories(deep, 0755));  // already there

  std::string error;
  ASSERT_TRUE(platform::writeFile(path("file"), "x", 0644, error)) << error;
  // A file in the way is a failure, both as a parent and as the last element; only an existing
  // folder counts as success.
  EXPECT_FALSE(platform::makeDirectories(path("file\\sub"), 0755));
  EXPECT_FALSE(platform::makeDirectories(path("file"), 0755));
}

TEST_F(WindowsPlatform, PathsLongerThanMaxPath) {
  std::string deep = utf8(dir_);
  // MAX_PATH is 260, so the path grows to at least 520 bytes in steps of 26, while each single
  // name stays far below the file system's own limit.
  while (deep.size() < 2 * MAX_PATH)
    deep += "\\a-rather-long-folder-name";
  ASSERT_TRUE(platform::makeDirectories(deep, 0755));
  const std::string file = deep + "\\AGENTS.md";
  std::string error;
  ASSERT_TRUE(platform::writeFile(file, "deep", 0644, error)) << error;
  EXPECT_EQ(platform::status(file), platform::Status::Exists);
  EXPECT_EQ(read(file), "deep");
  ASSERT_TRUE(platform::replaceFile(file, "deeper", 0644, error)) << error;
  EXPECT_EQ(read(file), "deeper");
}

TEST_F(WindowsPlatform, RewritingKeepsAttributes) {
  const std::string file = path("settings.json");
  std::string error;
  ASSERT_TRUE(platform::writeFile(file, "old and long", 0644, error)) << error;
  const std::wstring wide = fromUtf8(file).wstring();
  // Windows denies opening a hidden file with CREATE_ALWAYS unless the hidden attribute is passed
  // as well, so a rewrite has to allow for it.
  ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN));

  ASSERT_TRUE(platform::writeFile(file, "new", 0644, error)) << error;
  EXPECT_EQ(read(file), "new");
  EXPECT_TRUE(::GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_HIDDEN);

  ASSERT_TRUE(platform::replaceFile(file, "newer", 0644, error)) << error;
  EXPECT_EQ(read(file), "newer");
  EXPECT_TRUE(::GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(names(), std::vector<std::wstring>{L"settings.json"});  // no temporary file left
}

TEST_F(WindowsPlatform, CurrentDirectoryAndClock) {
  wchar_t buffer[4096];
  DWORD length = ::GetCurrentDirectoryW(4096, buffer);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(fromUtf8(platform::currentDirectory()).wstring(), std::wstring(buffer, length));

  // Seconds since 1970 in UTC, like the C library's clock.
  const std::int64_t before = std::time(nullptr);
  // Taken between two readings of the C clock; the extra second on each side allows for clocks
  // that tick over at slightly different moments.
  const std::int64_t now = platform::now();
  const std::int64_t after = std::time(nullptr);
  EXPECT_GE(now, before - 1);
  EXPECT_LE(now, after + 1);
}

// The process runner, with the end-to-end tests' fake git (fake-git/git.cpp) copied into
// the test folder and told by its rules file what to print.
class WindowsRunProgram : public WindowsPlatform {
 protected:
  void SetUp() override {
    WindowsPlatform::SetUp();
#ifndef RULEWRIGHT_FAKE_GIT
    GTEST_SKIP() << "the fake git program is not built";
#else
    ASSERT_TRUE(fs::create_directory(dir_ / "bin"));
    fs::copy_file(RULEWRIGHT_FAKE_GIT, dir_ / "bin" / "git.exe");
    // The default rule answers any command with status 0 and the argument count, then the
    // arguments, each part followed by a bar: {"x"} gives "1|x|".
    rules("other 0 @ARGS@\n");
    savedPath_ = variable(L"PATH");
    savedPathExt_ = variable(L"PATHEXT");
    // With bin as the only entry, an installed git cannot be found instead of the fake one.
    setVariable(L"PATH", (dir_ / "bin").wstring());
#endif
  }
  void TearDown() override {
    setVariable(L"PATH", savedPath_);
    setVariable(L"PATHEXT", savedPathExt_);
    WindowsPlatform::TearDown();
  }

  // Writes the rules beside the git.exe of the given folder, replacing earlier ones; "." is the
  // test folder itself. A failed ASSERT leaves only this helper, not the calling test.
  void rules(const std::string& text, const char* folder = "bin") {
    std::string error;
    ASSERT_TRUE(platform::writeFile(path(folder) + "\\git.rules", text, 0644, error)) << error;
  }
  // An unset variable gives length 0 and so an empty string, which setVariable turns back into an
  // unset one. The buffer holds the longest value Windows allows, 32767 characters and the NUL.
  static std::wstring variable(const wchar_t* name) {
    wchar_t buffer[32768];
    DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
    return std::wstring(buffer, length);
  }
  static void setVariable(const wchar_t* name, const std::wstring& value) {
    ::SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
  }

  std::wstring savedPath_;
  std::wstring savedPathExt_;
};

TEST_F(WindowsRunProgram, ArgumentsArriveUnchanged) {
  // Blanks, quotes, backslashes before a quote or at the end, an empty argument.
  const std::vector<std::string> args = {
      "-C",   "C:\\",       "a b",
      "",     "say \"hi\"", "back\\\\slash\\",
      "\\\"", "tab\there",  "\xC3\xBC\xE2\x82\xAC",
  };
  std::string output;
  // Windows hands a program one command line, so the arguments must be quoted and split again by
  // the receiver. An unescaped backslash at the end of a quoted argument would swallow the closing
  // quote.
  ASSERT_TRUE(platform::runProgram("git", args, output));
  std::string expected = std::to_string(args.size()) + "|";
  for (const std::string& arg : args)
    expected += arg + "|";
  EXPECT_EQ(output, expected);
}

TEST_F(WindowsRunProgram, ExitStatusAndOutput) {
  // The doubled backslashes put \r and \n into the rules file as escapes; the real line feed ends
  // a rule.
  rules(
      "stderr fatal: never seen\n"
      "describe 0 v1\\r\\n\n"
      "rev-parse 128 abc\\n\n");
  std::string output;
  EXPECT_TRUE(platform::runProgram("git", {"-C", "d", "describe", "--tags", "--always"}, output));
  EXPECT_EQ(output, "v1\r\n");
  EXPECT_FALSE(platform::runProgram("git", {"-C", "d", "rev-parse", "--short", "HEAD"}, output));
  EXPECT_FALSE(platform::runProgram("git", {"status"}, output));  // no rule: 128
  // An argument with a NUL character cannot be passed whole: the program is not run.
  rules("other 0 ran\\n\n");
  // The rule now lets any command succeed, so a call with the argument cut to "d" would return
  // true and print "ran".
  EXPECT_FALSE(platform::runProgram("git", {"-C"s, "d\0x"s}, output));
  EXPECT_EQ(output, "");
}

TEST_F(WindowsRunProgram, LargeOutputIsReadWhileTheProgramRuns) {
  // 4 MiB is far more than a pipe holds: a runner that waited for the exit before reading would
  // leave both sides waiting forever.
  const std::string big(4 << 20, 'x');
  rules("other 0 " + big + "\n");
  std::string output;
  ASSERT_TRUE(platform::runProgram("git", {"log"}, output));
  EXPECT_EQ(output, big);
}

TEST_F(WindowsRunProgram, OnlyAbsolutePathEntriesAreSearched) {
  // A git.exe in the current directory and in a relative folder is never started.
  ASSERT_TRUE(fs::create_directory(dir_ / "rel"));
  fs::copy_file(dir_ / "bin" / "git.exe", dir_ / "git.exe");
  fs::copy_file(dir_ / "bin" / "git.exe", dir_ / "rel" / "git.exe");
  rules("other 0 local\n", ".");
  rules("other 0 local\n", "rel");
  const fs::path saved = fs::current_path();
  fs::current_path(dir_);
  std::string output;
  // A dot, an empty entry, a relative folder, a rooted one without a drive, and an absolute folder
  // that does not exist: none may yield a program, though the decoys would succeed.
  setVariable(L"PATH", L".;;rel;\\rel;" + (dir_ / "empty").wstring());
  EXPECT_FALSE(platform::runProgram("git", {}, output));
  // Quotes around an entry are not part of its name. The output tells the git.exe in bin from the
  // decoy in rel, which prints "local".
  setVariable(L"PATH", L"rel;\"" + (dir_ / "bin").wstring() + L"\"");
  EXPECT_TRUE(platform::runProgram("git", {"x"}, output));
  EXPECT_EQ(output, "1|x|");
  // Windows does not remove a folder that is a process's current directory, so this must come
  // before TearDown.
  fs::current_path(saved);
}

TEST_F(WindowsRunProgram, ExtensionsFromPathExt) {
  // Earlier folders hold a git.bat and a folder named git.exe; both are passed over.
  ASSERT_TRUE(fs::create_directories(dir_ / "first" / "git.exe"));
  std::string error;
  ASSERT_TRUE(platform::writeFile(path("first") + "\\git.bat", "@echo bat\r\n", 0644, error));
  setVariable(L"PATH", (dir_ / "first").wstring() + L";" + (dir_ / "bin").wstring());
  std::string output;
  // The mixed case of .Exe must still match git.exe. Running the batch file would print "bat"
  // instead of the arguments.
  setVariable(L"PATHEXT", L".BAT;.Exe");
  EXPECT_TRUE(platform::runProgram("git", {"x"}, output));
  EXPECT_EQ(output, "1|x|");
  setVariable(L"PATHEXT", L"");  // unset: .COM;.EXE;.BAT;.CMD
  EXPECT_TRUE(platform::runProgram("git", {"y"}, output));
  EXPECT_EQ(output, "1|y|");
  setVariable(L"PATHEXT", L".BAT;.CMD");
  // Without .EXE in the list the git.exe in bin is no candidate, and the git.bat is still not run.
  EXPECT_FALSE(platform::runProgram("git", {"z"}, output));
}

}  // namespace
}  // namespace rw
#endif  // _WIN32
