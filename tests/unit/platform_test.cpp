// The platform layer against the real system. One table of cases holds what both
// platforms must do alike (missing files and folders, a directory, a device, a NUL in a
// path, a replacement that fails, directory creation); each platform's own behaviour
// follows: permission bits and symbolic links on POSIX systems; Unicode names, long
// paths, attributes and the process runner on Windows (run under Wine on Linux).
#include "platform.h"
#include "replace_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#ifndef RULEWRIGHT_FAKE_GIT
#error "the tests of the process runner need the fake git (tests/e2e/CMakeLists.txt)"
#endif
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace rw {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

#ifdef _WIN32
constexpr char kSeparator = '\\';
constexpr char kDevice[] = "NUL";
#else
constexpr char kSeparator = '/';
constexpr char kDevice[] = "/dev/null";
#endif

std::string utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path fromUtf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

#ifdef _WIN32
// Removes a folder and everything in it, also below MAX_PATH and read-only files, without
// recursion.
void removeTree(const fs::path& top) {
  const std::wstring root = top.wstring();
  const std::wstring prefix = root.compare(0, 4, L"\\\\?\\") == 0 ? L"" : L"\\\\?\\";
  std::vector<std::wstring> pending{prefix + root};
  std::vector<std::wstring> folders;
  while (!pending.empty()) {
    const std::wstring folder = pending.back();
    pending.pop_back();
    folders.push_back(folder);
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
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
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    ::RemoveDirectoryW(it->c_str());
}

// Makes a replacement of the file fail: the file is held open without sharing, so the
// rename over it is refused; nothing may be left beside it.
class FailingReplacement {
 public:
  explicit FailingReplacement(const std::string& file)
      : held_(::CreateFileW(fromUtf8(file).wstring().c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(held_, INVALID_HANDLE_VALUE);
  }
  ~FailingReplacement() {
    if (held_ != INVALID_HANDLE_VALUE) ::CloseHandle(held_);
  }

 private:
  HANDLE held_;
};
#else
void removeTree(const fs::path& top) {
  fs::remove_all(top);
}

// Makes a replacement of the file fail while its temporary file is written: a file-size
// limit of one byte (which binds root too), with the signal of the limit ignored.
class FailingReplacement {
 public:
  explicit FailingReplacement(const std::string& /*file*/) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    savedHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved_;
    tiny.rlim_cur = 1;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  }
  ~FailingReplacement() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, savedHandler_);
  }

 private:
  struct rlimit saved_ {};
  void (*savedHandler_)(int) = SIG_DFL;
};
#endif

// A fresh folder below the temporary directory, removed afterwards.
class Platform : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path base = fs::temp_directory_path();
    std::random_device random;
    for (unsigned attempt = 0;; ++attempt) {
      dir_ = base / ("rulewright-platform-" + std::to_string(random()));
      if (fs::create_directory(dir_)) break;
      ASSERT_LT(attempt, 100u);
    }
  }
  void TearDown() override { removeTree(dir_); }

  // A path in the folder; "/" in `name` becomes the platform's separator.
  std::string path(std::string name) const {
    for (char& c : name)
      if (c == '/') c = kSeparator;
    return utf8(dir_) + kSeparator + name;
  }

  std::string read(const std::string& file) {
    std::string error;
    return platform::readFile(file, error).value_or("<" + error + ">");
  }

  // Everything in the folder: relative names with "/", file contents, "<dir>" for folders.
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      const std::string name = utf8(entry.path().lexically_relative(dir_).generic_u8string());
      std::string error;
      entries[name] = entry.is_directory()
                          ? "<dir>"
                          : platform::readFile(utf8(entry.path()), error).value_or(error);
    }
    return entries;
  }

  fs::path dir_;
};

// --- Shared by both platforms ----------------------------------------------------------

enum class Kind {
  Missing,        // absent.md
  MissingFolder,  // absent/x.md
  UnderFile,      // file.md/x.md
  File,           // file.md, holding "old"
  Folder,         // folder
  Device,         // the null device
  NulInName,      // file.md, a NUL, ".md"
  HeldFile,       // file.md, with its replacement made to fail
};

enum class Op { Status, Read, Write, Replace, MakeDirectories };

struct Case {
  const char* label;
  Kind kind;
  Op op;
  bool succeeds;  // Status: the path exists
  // A failure's message is "<errorOp> <path>: <message>"; nullptr: the system's wording.
  const char* errorOp;
  const char* message;
  // Entries of the folder that change or appear ("<dir>" for a folder); nothing else may.
  std::vector<std::pair<std::string, std::string>> changes;
};

constexpr char kNew[] = "new content";

const Case kCases[] = {
    {"missing file", Kind::Missing, Op::Status, false, nullptr, nullptr, {}},
    {"missing file", Kind::Missing, Op::Read, false, "open", nullptr, {}},
    {"missing file", Kind::Missing, Op::Write, true, nullptr, nullptr, {{"absent.md", kNew}}},
    {"missing file", Kind::Missing, Op::Replace, true, nullptr, nullptr, {{"absent.md", kNew}}},
    {"missing file",
     Kind::Missing,
     Op::MakeDirectories,
     true,
     nullptr,
     nullptr,
     {{"absent.md", "<dir>"}}},
    {"missing folder", Kind::MissingFolder, Op::Status, false, nullptr, nullptr, {}},
    {"missing folder", Kind::MissingFolder, Op::Read, false, "open", nullptr, {}},
    {"missing folder", Kind::MissingFolder, Op::Write, false, "open", nullptr, {}},
    {"missing folder", Kind::MissingFolder, Op::Replace, false, "create", nullptr, {}},
    {"missing folder",
     Kind::MissingFolder,
     Op::MakeDirectories,
     true,
     nullptr,
     nullptr,
     {{"absent", "<dir>"}, {"absent/x.md", "<dir>"}}},
    {"file above", Kind::UnderFile, Op::Status, false, nullptr, nullptr, {}},
    {"file above", Kind::UnderFile, Op::Read, false, "open", nullptr, {}},
    {"file above", Kind::UnderFile, Op::Write, false, "open", nullptr, {}},
    {"file above", Kind::UnderFile, Op::MakeDirectories, false, nullptr, nullptr, {}},
    {"file", Kind::File, Op::Status, true, nullptr, nullptr, {}},
    {"file", Kind::File, Op::Read, true, nullptr, nullptr, {}},
    {"file", Kind::File, Op::Write, true, nullptr, nullptr, {{"file.md", kNew}}},
    {"file", Kind::File, Op::Replace, true, nullptr, nullptr, {{"file.md", kNew}}},
    {"file", Kind::File, Op::MakeDirectories, false, nullptr, nullptr, {}},
    {"folder", Kind::Folder, Op::Status, true, nullptr, nullptr, {}},
    {"folder", Kind::Folder, Op::Read, false, "read", "Is a directory", {}},
    {"folder", Kind::Folder, Op::Write, false, "open", "Is a directory", {}},
    {"folder", Kind::Folder, Op::Replace, false, "open", "Is a directory", {}},
    {"folder", Kind::Folder, Op::MakeDirectories, true, nullptr, nullptr, {}},
    {"device", Kind::Device, Op::Read, false, "read", "not a regular file", {}},
    {"device", Kind::Device, Op::Write, true, nullptr, nullptr, {}},
    {"NUL in the name", Kind::NulInName, Op::Status, false, nullptr, nullptr, {}},
    {"NUL in the name", Kind::NulInName, Op::Read, false, "open", nullptr, {}},
    {"NUL in the name", Kind::NulInName, Op::Write, false, "open", nullptr, {}},
    {"NUL in the name", Kind::NulInName, Op::Replace, false, "open", nullptr, {}},
    {"NUL in the name", Kind::NulInName, Op::MakeDirectories, false, nullptr, nullptr, {}},
    // The old file stays whole and no temporary file is left (the operation named in the
    // message depends on the step that failed).
    {"failing replacement", Kind::HeldFile, Op::Replace, false, nullptr, nullptr, {}},
#ifndef _WIN32
    // A write that stops partway over a longer file leaves what it wrote and nothing of
    // the older text, as truncating the file first would.
    {"failing write",
     Kind::HeldFile,
     Op::Write,
     false,
     "write",
     "File too large",
     {{"file.md", std::string(kNew).substr(0, 1)}}},
#endif
};

const char* name(Op op) {
  switch (op) {
    case Op::Status:
      return "status";
    case Op::Read:
      return "readFile";
    case Op::Write:
      return "writeFile";
    case Op::Replace:
      return "replaceFile";
    case Op::MakeDirectories:
      return "makeDirectories";
  }
  return "?";
}

TEST_F(Platform, SharedCases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.label) + ", " + name(c.op));
    removeTree(dir_);
    ASSERT_TRUE(fs::create_directory(dir_));
    std::string error;
    ASSERT_TRUE(platform::writeFile(path("file.md"), "old", 0644, error)) << error;
    ASSERT_TRUE(fs::create_directory(dir_ / "folder"));
    std::map<std::string, std::string> expected = tree();
    for (const auto& [entry, content] : c.changes)
      expected[entry] = content;

    std::string target;
    switch (c.kind) {
      case Kind::Missing:
        target = path("absent.md");
        break;
      case Kind::MissingFolder:
        target = path("absent/x.md");
        break;
      case Kind::UnderFile:
        target = path("file.md/x.md");
        break;
      case Kind::File:
      case Kind::HeldFile:
        target = path("file.md");
        break;
      case Kind::Folder:
        target = path("folder");
        break;
      case Kind::Device:
        target = kDevice;
        break;
      case Kind::NulInName:
        target = path("file.md") + "\0.md"s;
        break;
    }

    bool succeeded = false;
    error.clear();
    {
      std::optional<FailingReplacement> fault;
      if (c.kind == Kind::HeldFile) fault.emplace(target);
      switch (c.op) {
        case Op::Status:
          succeeded = platform::status(target) == platform::Status::Exists;
          if (!succeeded) {
            EXPECT_EQ(platform::status(target), platform::Status::Missing);
          }
          break;
        case Op::Read: {
          std::optional<std::string> content = platform::readFile(target, error);
          succeeded = content.has_value();
          if (succeeded) {
            EXPECT_EQ(*content, "old");
          }
          break;
        }
        case Op::Write:
          succeeded = platform::writeFile(target, kNew, 0644, error);
          break;
        case Op::Replace:
          succeeded = platform::replaceFile(target, kNew, 0644, error);
          break;
        case Op::MakeDirectories:
          succeeded = platform::makeDirectories(target, 0755);
          break;
      }
    }
    EXPECT_EQ(succeeded, c.succeeds) << error;
    if (!succeeded && c.op != Op::Status && c.op != Op::MakeDirectories) {
      const std::string separator = ": ";
      const std::size_t colon = error.find(separator, target.size());
      ASSERT_NE(colon, std::string::npos) << error;
      std::string text = error.substr(colon + separator.size());
      if (c.op == Op::Replace) {
        // A replacement's error ends by saying what the file holds.
        const std::size_t kept = text.find("; ");
        ASSERT_NE(kept, std::string::npos) << error;
        EXPECT_TRUE(text.ends_with("; nothing was changed") ||
                    text.ends_with("; no file was created") ||
                    text.ends_with("; the file keeps its old text"))
            << error;
        text.resize(kept);
      }
      if (c.errorOp != nullptr) {
        // A replacement names the file that failed: the target, or the new file beside it.
        const std::string failed = error.substr(0, colon);
        EXPECT_TRUE(
            failed == c.errorOp + " "s + target ||
            (c.op == Op::Replace && failed.starts_with(c.errorOp + " "s + target + ".rulewright-")))
            << error;
      }
      if (c.message != nullptr) {
        EXPECT_EQ(text, c.message);
      }
      EXPECT_FALSE(text.empty());
      EXPECT_NE(text.back(), '\n');  // the system's message without its line end
      EXPECT_NE(text.back(), '\r');
    }
    EXPECT_EQ(tree(), expected);
  }
}

TEST_F(Platform, ReadsAndRewritesFilesByteForByte) {
  const std::string file = path("out.md");
  const std::string content = "line\r\nfeed only\n\xEF\xBB\xBF\0end"s;
  std::string error;
  ASSERT_TRUE(platform::writeFile(file, content, 0644, error)) << error;
  EXPECT_EQ(read(file), content);

  // A shorter text leaves nothing of the longer one behind; pieces are written in order.
  const std::string_view pieces[] = {"x", "", "yz"};
  ASSERT_TRUE(platform::writeFile(file, pieces, 0644, error)) << error;
  EXPECT_EQ(read(file), "xyz");
  ASSERT_TRUE(platform::replaceFile(file, content, 0644, error)) << error;
  EXPECT_EQ(read(file), content);
}

TEST_F(Platform, CurrentDirectoryAndClock) {
  EXPECT_EQ(fromUtf8(platform::currentDirectory()), fs::current_path());

  // Seconds since 1970 in UTC, like the C library's clock.
  const std::int64_t before = std::time(nullptr);
  const std::int64_t now = platform::now();
  const std::int64_t after = std::time(nullptr);
  EXPECT_GE(now, before - 1);
  EXPECT_LE(now, after + 1);
}

// --- A replacement stopped or failing at each of its steps ----------------------------

using platform::replacing::Error;
using platform::replacing::Open;

// Thrown by the tests' stepper to stop a replacement where it stands, as the end of the
// process would: no clean-up runs.
struct Stopped {};

const char* openName(Open which) {
  switch (which) {
    case Open::Target:
      return "target";
    case Open::Temporary:
      return "temporary";
    case Open::Copy:
      return "copy";
  }
  return "?";
}

// The system's steps, failing (or stopping) the replacement at its `at`-th step and at
// every step named in `failing` ("carryOver", "write target": the step, and the file
// for those that take one).
class Stepper final : public platform::replacing::Steps {
 public:
  int at = -1;
  bool stop = false;
  std::set<std::string> failing;
  std::set<std::string> failingOnce;  // the same, the first time only
  int steps = 0;
  std::string last;  // the name of the last step taken

  Error checkPath(const std::string& path) override {
    return step("checkPath", [&] { return real_->checkPath(path); });
  }
  Error readLink(const std::string& name, std::string& next) override {
    return step("readLink", [&] { return real_->readLink(name, next); });
  }
  Error inspect(const std::string& name, platform::replacing::Found& found) override {
    return step("inspect", [&] { return real_->inspect(name, found); });
  }
  Error listBeside(const std::string& target, std::vector<std::string>& names) override {
    return step("listBeside", [&] { return real_->listBeside(target, names); });
  }
  Error createBeside(Open which, const std::string& target, std::string& name) override {
    name = target + ".rulewright-(not created)";  // where the step fails
    return step("createBeside", which, [&] { return real_->createBeside(which, target, name); });
  }
  Error giveMode(Open which, unsigned mode) override {
    return step("giveMode", which, [&] { return real_->giveMode(which, mode); });
  }
  bool carryOver(const std::string& target, Open which) override {
    return step("carryOver", [&] { return real_->carryOver(target, which) ? 0 : kFault; }) == 0;
  }
  Error readChunks(const std::string& name,
                   const std::function<bool(std::string_view)>& take) override {
    return step("readChunks", [&] { return real_->readChunks(name, take); });
  }
  Error openExisting(const std::string& name) override {
    return step("openExisting", [&] { return real_->openExisting(name); });
  }
  Error readAll(Open which, std::string& content) override {
    return step("readAll", which, [&] { return real_->readAll(which, content); });
  }
  Error write(Open which, std::uint64_t offset, std::span<const std::string_view> pieces) override {
    return step("write", which, [&] { return real_->write(which, offset, pieces); });
  }
  Error truncate(Open which, std::uint64_t size) override {
    return step("truncate", which, [&] { return real_->truncate(which, size); });
  }
  Error sync(Open which) override {
    return step("sync", which, [&] { return real_->sync(which); });
  }
  Error close(Open which) override {
    return step("close", which, [&] { return real_->close(which); });
  }
  Error moveTo(const std::string& from, const std::string& to, bool replace) override {
    return step("moveTo", [&] { return real_->moveTo(from, to, replace); });
  }
  bool nameTaken(Error code) override { return real_->nameTaken(code); }
  Error remove(const std::string& name) override {
    return step("remove", [&] { return real_->remove(name); });
  }

 private:
  static constexpr Error kFault = 5;  // EIO on POSIX systems, ERROR_ACCESS_DENIED on Windows

  template <class Run>
  Error step(std::string name, Run run) {
    last = name;
    if (failing.count(name) || failingOnce.erase(name)) return kFault;
    if (steps++ == at) {
      if (stop) throw Stopped{};
      return kFault;
    }
    return run();
  }
  template <class Run>
  Error step(const char* name, Open which, Run run) {
    return step(std::string(name) + " " + openName(which), run);
  }

  std::unique_ptr<platform::replacing::Steps> real_ = platform::replacing::systemSteps();
};

// True when `text` is `whole` followed by nothing but line feeds, the most a stop leaves
// after a text written in place.
bool holds(const std::string& text, std::string_view whole) {
  return text.starts_with(whole) && text.find_first_not_of('\n', whole.size()) == std::string::npos;
}

enum class Start {
  OneName,     // settings.json, holding the old text
  TwoNames,    // settings.json and second.json, one file
  Missing,     // no file yet
  NotCarried,  // settings.json, and what it has cannot all be given to a new file
};

constexpr char kOldText[] = "{\n  \"old\": true\n}\n";
constexpr char kNewText[] = "{\n  \"new\": true,\n  \"longer\": \"than the old text\"\n}\n";
constexpr char kShortText[] = "{}\n";

struct StepCase {
  const char* label;
  Start start;
  const char* text;  // the new text
  const char* last;  // the last step of a replacement that nothing stops: which way it went
};

const StepCase kStepCases[] = {
    {"a file with one name", Start::OneName, kNewText, "moveTo"},
    {"a file with two names", Start::TwoNames, kNewText, "remove"},
    {"a file with two names and a shorter new text", Start::TwoNames, kShortText, "remove"},
    {"a new file", Start::Missing, kNewText, "moveTo"},
    {"a file whose owner or attributes cannot be carried over", Start::NotCarried, kShortText,
     "remove"},
    {"a file that already holds the new text", Start::OneName, kOldText, "readChunks"},
    {"a file with two names that already holds the new text", Start::TwoNames, kOldText,
     "readChunks"},
};

// At every step, failing or stopped: the file holds its whole old or its whole new text
// (both names alike; written in place, at most followed by line feeds); a failure names in
// its error every file it leaves beside it, a success in its warning; and a second
// replacement succeeds, names what the first one left and leaves it alone.
TEST_F(Platform, ReplacementFailingOrStoppedAtEachStep) {
  for (const StepCase& c : kStepCases) {
    for (const bool stop : {false, true}) {
      bool reachedEnd = false;
      for (int at = 0; !reachedEnd; ++at) {
        SCOPED_TRACE(std::string(c.label) + (stop ? ", stopped" : ", failing") + " at step " +
                     std::to_string(at));
        ASSERT_LT(at, 40);
        removeTree(dir_);
        ASSERT_TRUE(fs::create_directory(dir_));
        const std::string file = path("settings.json");
        std::string error;
        if (c.start != Start::Missing) {
          ASSERT_TRUE(platform::writeFile(file, kOldText, 0644, error)) << error;
        }
        if (c.start == Start::TwoNames) fs::create_hard_link(file, dir_ / "second.json");
        const std::map<std::string, std::string> before = tree();

        bool succeeded = false;
        bool stopped = false;
        platform::ReplaceNotes notes;
        {
          // The files the steps hold open are closed when they end, as at the end of the
          // process (Windows lets no other open read them before).
          Stepper stepper;
          stepper.at = at;
          stepper.stop = stop;
          if (c.start == Start::NotCarried) stepper.failing.insert("carryOver");
          try {
            const std::string_view text = c.text;
            succeeded =
                platform::replacing::replaceFile(stepper, file, {&text, 1}, 0644, error, notes);
          } catch (const Stopped&) {
            stopped = true;
          }
          reachedEnd = stepper.steps <= at;
          if (reachedEnd) {
            EXPECT_EQ(stepper.last, c.last);
          }
        }

        std::map<std::string, std::string> after = tree();
        const std::string text = after.count("settings.json") ? after["settings.json"] : "";
        if (c.start == Start::Missing && text.empty()) {
          EXPECT_FALSE(succeeded);
        } else {
          EXPECT_TRUE(holds(text, kOldText) || holds(text, c.text)) << text;
        }
        if (succeeded) {
          EXPECT_EQ(text, c.text);
        } else if (!stopped) {
          EXPECT_TRUE(holds(text, c.start == Start::Missing ? "" : kOldText)) << text;
        }
        if (c.start == Start::TwoNames) {
          EXPECT_EQ(after["second.json"], text);
        }
        if (!stopped) {
          EXPECT_EQ(succeeded, error.empty()) << error;
        }
        // What is left beside the file.
        std::map<std::string, std::string> left;
        for (const auto& [name, content] : after) {
          if (name == "settings.json" || before.count(name)) continue;
          left[name] = content;
          if (!stopped) {
            EXPECT_NE((error + notes.warning).find(path(name)), std::string::npos)
                << name << " not in: " << error << notes.warning;
          }
          EXPECT_TRUE(content == kOldText || content == c.text || content.empty()) << content;
        }

        ASSERT_TRUE(platform::replaceFile(file, "newer", 0644, error, notes)) << error;
        std::map<std::string, std::string> again = tree();
        EXPECT_EQ(again["settings.json"], "newer");
        if (c.start == Start::TwoNames) {
          EXPECT_EQ(again["second.json"], "newer");
        }
        std::vector<std::string> named;
        for (const auto& [name, content] : left) {
          EXPECT_EQ(again[name], content) << name;
          named.push_back(path(name));
        }
        EXPECT_EQ(notes.leftBeside, named);
        EXPECT_EQ(again.size(),
                  before.size() + left.size() + (before.count("settings.json") ? 0 : 1));
      }
    }
  }
}

// Writing the new text over a file with two names fails, and writing the old one back
// fails too: the copy beside it stays, holds the old text, and the error names it.
TEST_F(Platform, ReplacementInPlaceFailingTwiceLeavesTheCopyNamed) {
  const std::string file = path("settings.json");
  std::string error;
  ASSERT_TRUE(platform::writeFile(file, kOldText, 0644, error)) << error;
  fs::create_hard_link(file, dir_ / "second.json");
  platform::ReplaceNotes notes;
  {
    Stepper stepper;
    stepper.failing.insert("write target");
    const std::string_view text = kNewText;
    EXPECT_FALSE(platform::replacing::replaceFile(stepper, file, {&text, 1}, 0644, error, notes));
  }

  std::map<std::string, std::string> entries = tree();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries["settings.json"], kOldText);
  entries.erase("settings.json");
  entries.erase("second.json");
  const auto& [copy, content] = *entries.begin();
  EXPECT_EQ(content, kOldText);
  EXPECT_TRUE(error.starts_with("write " + file + ": ")) << error;
  EXPECT_TRUE(error.ends_with("; its old text is in " + path(copy))) << error;

  // A later run names the copy and leaves it alone.
  ASSERT_TRUE(platform::replaceFile(file, kNewText, 0644, error, notes)) << error;
  EXPECT_EQ(notes.leftBeside, std::vector<std::string>{path(copy)});
  EXPECT_EQ(read(path(copy)), kOldText);
  EXPECT_EQ(read(path("second.json")), kNewText);
}

// The messages name the operation that failed and the file it failed on, and say what
// the file holds; a copy that cannot be removed after the new text was written whole is
// a warning of a replacement that succeeded.
struct MessageCase {
  const char* label;
  bool twoNames;
  const char* failing;  // the first time
  const char* operation;
  const char* failed;  // the file named: "settings.json" or "beside" (the file of its own)
  const char* kept;    // how the error ends
};

const MessageCase kMessageCases[] = {
    {"the new file's sync", false, "sync temporary", "sync", "beside",
     "; the file keeps its old text"},
    {"the new file's creation", false, "createBeside temporary", "create", "beside",
     "; the file keeps its old text"},
    {"the new file's rename", false, "moveTo", "rename", "beside", "; the file keeps its old text"},
    {"the sync in place", true, "sync target", "sync", "settings.json",
     "; its old text was written back"},
    {"the copy's write", true, "write copy", "write", "beside", "; the file keeps its old text"},
};

TEST_F(Platform, ReplacementMessagesNameTheOperationAndTheFile) {
  for (const MessageCase& c : kMessageCases) {
    SCOPED_TRACE(c.label);
    removeTree(dir_);
    ASSERT_TRUE(fs::create_directory(dir_));
    const std::string file = path("settings.json");
    std::string error;
    ASSERT_TRUE(platform::writeFile(file, kOldText, 0644, error)) << error;
    if (c.twoNames) fs::create_hard_link(file, dir_ / "second.json");
    Stepper stepper;
    stepper.failingOnce.insert(c.failing);
    platform::ReplaceNotes notes;
    const std::string_view text = kNewText;
    EXPECT_FALSE(platform::replacing::replaceFile(stepper, file, {&text, 1}, 0644, error, notes));
    const std::string failed = c.failed == "beside"s ? file + ".rulewright-" : file + ":";
    EXPECT_TRUE(error.starts_with(c.operation + " "s + failed)) << error;
    EXPECT_TRUE(error.ends_with(c.kept)) << error;
    // The system's text is joined to the rest without its own full stop.
    EXPECT_EQ(error.find(".;"), std::string::npos) << error;
    EXPECT_EQ(read(file), kOldText);
    EXPECT_EQ(tree().size(), c.twoNames ? 2u : 1u);  // nothing left beside it
  }

  // The copy cannot be removed after the new text was written in place.
  removeTree(dir_);
  ASSERT_TRUE(fs::create_directory(dir_));
  const std::string file = path("settings.json");
  std::string error;
  ASSERT_TRUE(platform::writeFile(file, kOldText, 0644, error)) << error;
  fs::create_hard_link(file, dir_ / "second.json");
  Stepper stepper;
  stepper.failing.insert("remove");
  platform::ReplaceNotes notes;
  const std::string_view text = kNewText;
  EXPECT_TRUE(platform::replacing::replaceFile(stepper, file, {&text, 1}, 0644, error, notes))
      << error;
  EXPECT_EQ(error, "");
  EXPECT_TRUE(notes.warning.starts_with("remove " + file + ".rulewright-")) << notes.warning;
  EXPECT_TRUE(notes.warning.ends_with("; it stays, holding the old text")) << notes.warning;
  EXPECT_EQ(read(file), kNewText);
  EXPECT_EQ(tree().size(), 3u);
}

// The file's identity: its inode number, or its file ID on Windows.
std::uint64_t identity(const std::string& file) {
#ifdef _WIN32
  HANDLE handle = ::CreateFileW(fromUtf8(file).wstring().c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  ::GetFileInformationByHandle(handle, &info);
  ::CloseHandle(handle);
  return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
#else
  struct stat st {};
  ::stat(file.c_str(), &st);
  return st.st_ino;
#endif
}

// A file that already holds the new text, whole or in pieces, is left as it is: the same
// file, with its time; a text that differs in any byte replaces it.
TEST_F(Platform, ReplacementLeavesAFileHoldingTheNewTextAsItIs) {
  struct Case {
    const char* label;
    std::string old;
    std::vector<std::string_view> pieces;
    bool untouched;
  };
  std::string big;
  for (int i = 0; big.size() < 200000; ++i)
    big += "Line " + std::to_string(i) + " of a long output.\n";
  const std::string_view bigView(big);
  const Case cases[] = {
      {"the same text", "# Title\n\nText.\n", {"# Title\n\nText.\n"}, true},
      {"the same text in pieces", "# Title\n\nText.\n", {"# Title\n", "", "\nText.\n"}, true},
      {"an empty file and no text", "", {}, true},
      {"one other byte", "# Title\n\nText.\n", {"# Title\n\nText!\n"}, false},
      {"one other byte in the last piece", "# Title\n\nText.\n", {"# Title\n", "\nText!\n"}, false},
      {"a longer text that begins with the old one", "# Title\n", {"# Title\n", "More.\n"}, false},
      {"a shorter text", "# Title\n\nText.\n", {"# Title\n"}, false},
      // Longer than one chunk of the comparison, in pieces that cross its chunks.
      {"a long text in pieces", big, {bigView.substr(0, 70001), bigView.substr(70001)}, true},
      {"a long text with its last byte other",
       big,
       {bigView.substr(0, 70001), bigView.substr(70001, big.size() - 70002), "!"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string file = path("AGENTS.md");
    std::string error;
    ASSERT_TRUE(platform::writeFile(file, c.old, 0644, error)) << error;
    fs::last_write_time(fromUtf8(file), fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto past = fs::last_write_time(fromUtf8(file));  // as the file system holds it
    const std::uint64_t before = identity(file);

    platform::ReplaceNotes notes;
    ASSERT_TRUE(platform::replaceFile(file, c.pieces, 0644, error, notes)) << error;
    std::string joined;
    for (std::string_view piece : c.pieces)
      joined.append(piece);
    EXPECT_EQ(read(file), joined);
    EXPECT_EQ(fs::last_write_time(fromUtf8(file)) == past, c.untouched);
    if (c.untouched) {
      EXPECT_EQ(identity(file), before);
    }
    EXPECT_EQ(tree().size(), 1u);
    removeTree(dir_);
    ASSERT_TRUE(fs::create_directory(dir_));
  }
}

#ifndef _WIN32
// --- POSIX systems: permission bits and symbolic links ---------------------------------

TEST_F(Platform, ReplacementKeepsPermissionsAndFollowsLinks) {
  const std::string file = path("settings.json");
  const std::string link = path("link.json");
  std::string error;
  ASSERT_TRUE(platform::writeFile(file, "old", 0600, error));
  ::chmod(file.c_str(), 0600);
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);

  ASSERT_TRUE(platform::replaceFile(link, "new", 0644, error)) << error;
  EXPECT_EQ(read(file), "new");
  EXPECT_TRUE(fs::is_symlink(link));
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(tree().size(), 2u);  // no temporary file left behind
}

// A link to a file that is not there yet gets that file, relative to the link's folder;
// a file with a second name keeps it, and both names see the new text. When the new text
// cannot be written whole over a file with two names, the old text is put back.
TEST_F(Platform, ReplacementKeepsLinksToMissingFilesAndSecondNames) {
  std::string error;
  ASSERT_TRUE(fs::create_directory(dir_ / "shared"));
  ASSERT_EQ(::symlink("shared/target.json", path("dangling.json").c_str()), 0);
  ASSERT_TRUE(platform::replaceFile(path("dangling.json"), "made", 0644, error)) << error;
  EXPECT_TRUE(fs::is_symlink(path("dangling.json")));
  EXPECT_EQ(read(path("shared/target.json")), "made");

  const std::string file = path("settings.json");
  const std::string second = path("shared/settings.json");
  ASSERT_TRUE(platform::writeFile(file, "old", 0600, error));
  ASSERT_EQ(::link(file.c_str(), second.c_str()), 0);
  ASSERT_TRUE(platform::replaceFile(file, "new text", 0644, error)) << error;
  EXPECT_EQ(read(second), "new text");
  EXPECT_EQ(fs::hard_link_count(file), 2u);

  {
    // Room for the old text in the copy beside it, not for the new one.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*savedHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_FALSE(platform::replaceFile(file, "a much longer new text", 0644, error));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, savedHandler);
  }
  EXPECT_EQ(error, "write " + file + ": File too large; its old text was written back");
  EXPECT_EQ(read(second), "new text");
  EXPECT_EQ(fs::hard_link_count(file), 2u);
  EXPECT_EQ(tree().size(), 5u);  // a folder and four names: no copy left behind
}

// The owner, the group and the extended attributes go over to the new file where the
// process may give them (root may give any owner). A process that may not give the owner
// writes the file in place, which keeps it.
TEST_F(Platform, ReplacementKeepsOwnerAndExtendedAttributes) {
  const std::string file = path("settings.json");
  std::string error;
  ASSERT_TRUE(platform::writeFile(file, "old", 0666, error)) << error;
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(::setxattr(file.c_str(), "user.rulewright.note", "kept", 4, 0), 0);
  const bool root = ::geteuid() == 0;
  constexpr uid_t kOwner = 4242;
  constexpr gid_t kGroup = 4343;
  if (root) {
    ASSERT_EQ(::chown(file.c_str(), kOwner, kGroup), 0);
  }
  struct stat before;
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  ASSERT_TRUE(platform::replaceFile(file, "new", 0644, error)) << error;
  struct stat after;
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  char note[8] = {};
  EXPECT_EQ(::getxattr(file.c_str(), "user.rulewright.note", note, sizeof note), 4);
  EXPECT_STREQ(note, "kept");

  // Another user (root becomes one; else the step that gives the owner fails) may write
  // the file but not make a file of its owner's: the file is written where it is.
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  if (root) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string childError;
      const bool ok = ::setgid(kOwner + 1) == 0 && ::setuid(kOwner + 1) == 0 &&
                      platform::replaceFile(file, "newer", 0644, childError);
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  } else {
    Stepper stepper;
    stepper.failing.insert("carryOver");
    platform::ReplaceNotes notes;
    const std::string_view text = "newer";
    ASSERT_TRUE(platform::replacing::replaceFile(stepper, file, {&text, 1}, 0644, error, notes))
        << error;
  }
  struct stat inPlace;
  ASSERT_EQ(::stat(file.c_str(), &inPlace), 0);
  EXPECT_EQ(inPlace.st_ino, after.st_ino);
  EXPECT_EQ(inPlace.st_uid, before.st_uid);
  EXPECT_EQ(inPlace.st_gid, before.st_gid);
  EXPECT_EQ(read(file), "newer");
  EXPECT_EQ(tree().size(), 1u);  // no copy left beside it
}

// A link's text longer than a first read takes is read whole.
TEST_F(Platform, ReplacementFollowsALongLink) {
  ASSERT_TRUE(fs::create_directory(dir_ / "d"));
  std::string text;
  while (text.size() < 1000)
    text += "d/../";
  text += "target.json";
  ASSERT_EQ(::symlink(text.c_str(), path("link.json").c_str()), 0);
  std::string error;
  ASSERT_TRUE(platform::replaceFile(path("link.json"), "made", 0644, error)) << error;
  ASSERT_TRUE(platform::replaceFile(path("link.json"), "replaced", 0644, error)) << error;
  EXPECT_TRUE(fs::is_symlink(path("link.json")));
  EXPECT_EQ(read(path("target.json")), "replaced");
  EXPECT_EQ(tree().size(), 3u);
}

TEST_F(Platform, WriteFileCreatesWithTheModeAndKeepsAnExistingFilesMode) {
  const std::string fresh = path("fresh.md");
  const std::string kept = path("kept.md");
  std::string error;
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(platform::writeFile(fresh, "a\r\nb", 0644, error)) << error;
  ASSERT_TRUE(platform::writeFile(kept, "long old text", 0600, error)) << error;
  ::chmod(kept.c_str(), 0600);
  ASSERT_TRUE(platform::writeFile(kept, "xyz", 0644, error)) << error;
  ::umask(mask);

  struct stat st;
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read(fresh), "a\r\nb");  // bytes as given, no line-end conversion
  EXPECT_EQ(read(kept), "xyz");      // truncated, then written whole
}

#else
// --- Windows: names, long paths, attributes, the process runner ------------------------

std::vector<std::wstring> names(const fs::path& folder) {
  std::vector<std::wstring> found;
  for (const auto& entry : fs::directory_iterator(folder))
    found.push_back(entry.path().filename().wstring());
  return found;
}

TEST_F(Platform, NamesAreUnicode) {
  const std::string name =
      "\xC3\x9C"
      "bersicht \xE2\x82\xAC \xF0\x9F\x93\x9D.md";  // Übersicht € 📝
  std::string error;
  ASSERT_TRUE(platform::writeFile(path(name), "x", 0644, error)) << error;
  EXPECT_EQ(names(dir_), std::vector<std::wstring>{L"\u00DCbersicht \u20AC \U0001F4DD.md"});
  EXPECT_EQ(read(path(name)), "x");
}

// Bytes that are not UTF-8 cannot be part of a Windows file name: such a path names no
// file, and is never mended into the name of another one.
TEST_F(Platform, NamesThatAreNotUtf8NameNoFile) {
  std::string error;
  ASSERT_TRUE(platform::writeFile(path("config.json"), "{}", 0644, error)) << error;
  for (const std::string& bad : {path("config.json\xFF"), path("config.\xC3json")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(platform::status(bad), platform::Status::Missing);
    EXPECT_FALSE(platform::readFile(bad, error).has_value());
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(platform::writeFile(bad, "overwritten", 0644, error));
    EXPECT_FALSE(platform::replaceFile(bad, "overwritten", 0644, error));
    EXPECT_FALSE(platform::makeDirectories(bad + "\\sub", 0755));
  }
  EXPECT_EQ(read(path("config.json")), "{}");
  EXPECT_EQ(names(dir_), std::vector<std::wstring>{L"config.json"});
}

TEST_F(Platform, PathsLongerThanMaxPath) {
  std::string deep = utf8(dir_);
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

TEST_F(Platform, RewritingKeepsAttributes) {
  const std::string file = path("settings.json");
  std::string error;
  ASSERT_TRUE(platform::writeFile(file, "old and long", 0644, error)) << error;
  const std::wstring wide = fromUtf8(file).wstring();
  ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN));

  ASSERT_TRUE(platform::writeFile(file, "new", 0644, error)) << error;
  EXPECT_EQ(read(file), "new");
  EXPECT_TRUE(::GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_HIDDEN);

  ASSERT_TRUE(platform::replaceFile(file, "newer", 0644, error)) << error;
  EXPECT_EQ(read(file), "newer");
  EXPECT_TRUE(::GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(names(dir_), std::vector<std::wstring>{L"settings.json"});  // no temporary file
}

// The process runner, with the end-to-end tests' fake git (fake-git/git.cpp) copied into
// the test folder and told by its rules file what to print.
class RunProgram : public Platform {
 protected:
  void SetUp() override {
    Platform::SetUp();
    ASSERT_TRUE(fs::create_directory(dir_ / "bin"));
    fs::copy_file(RULEWRIGHT_FAKE_GIT, dir_ / "bin" / "git.exe");
    rules("other 0 @ARGS@\n");
    savedPath_ = variable(L"PATH");
    savedPathExt_ = variable(L"PATHEXT");
    setVariable(L"PATH", (dir_ / "bin").wstring());
  }
  void TearDown() override {
    setVariable(L"PATH", savedPath_);
    setVariable(L"PATHEXT", savedPathExt_);
    Platform::TearDown();
  }

  void rules(const std::string& text, const char* folder = "bin") {
    std::string error;
    ASSERT_TRUE(platform::writeFile(path(folder) + "\\git.rules", text, 0644, error)) << error;
  }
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

TEST_F(RunProgram, ArgumentsArriveUnchanged) {
  // Blanks, quotes, backslashes before a quote or at the end, an empty argument.
  const std::vector<std::string> args = {
      "-C",   "C:\\",       "a b",
      "",     "say \"hi\"", "back\\\\slash\\",
      "\\\"", "tab\there",  "\xC3\xBC\xE2\x82\xAC",
  };
  std::string output;
  ASSERT_TRUE(platform::runProgram("git", args, output));
  std::string expected = std::to_string(args.size()) + "|";
  for (const std::string& arg : args)
    expected += arg + "|";
  EXPECT_EQ(output, expected);
}

TEST_F(RunProgram, ExitStatusAndOutput) {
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
  EXPECT_FALSE(platform::runProgram("git", {"-C"s, "d\0x"s}, output));
  EXPECT_EQ(output, "");
}

// Text given to the program's standard input arrives whole, small or larger than any pipe
// buffer of the system's own choosing.
TEST_F(RunProgram, InputArrivesWhole) {
  rules("stdin\nother 0 in:\n");
  for (std::size_t size : {std::size_t(0), std::size_t(5), std::size_t(3) << 20}) {
    const std::string input(size, 'y');
    std::string output;
    ASSERT_TRUE(platform::runProgram("git", {"cat-file"}, input, output)) << size;
    EXPECT_EQ(output, "in:" + input) << size;
  }
}

TEST_F(RunProgram, LargeOutputIsReadWhileTheProgramRuns) {
  const std::string big(4 << 20, 'x');
  rules("other 0 " + big + "\n");
  std::string output;
  ASSERT_TRUE(platform::runProgram("git", {"log"}, output));
  EXPECT_EQ(output, big);
}

TEST_F(RunProgram, OnlyAbsolutePathEntriesAreSearched) {
  // A git.exe in the current directory and in a relative folder is never started.
  ASSERT_TRUE(fs::create_directory(dir_ / "rel"));
  fs::copy_file(dir_ / "bin" / "git.exe", dir_ / "git.exe");
  fs::copy_file(dir_ / "bin" / "git.exe", dir_ / "rel" / "git.exe");
  rules("other 0 local\n", ".");
  rules("other 0 local\n", "rel");
  const fs::path saved = fs::current_path();
  fs::current_path(dir_);
  std::string output;
  setVariable(L"PATH", L".;;rel;\\rel;" + (dir_ / "empty").wstring());
  EXPECT_FALSE(platform::runProgram("git", {}, output));
  setVariable(L"PATH", L"rel;\"" + (dir_ / "bin").wstring() + L"\"");
  EXPECT_TRUE(platform::runProgram("git", {"x"}, output));
  EXPECT_EQ(output, "1|x|");
  fs::current_path(saved);
}

TEST_F(RunProgram, ExtensionsFromPathExt) {
  // Earlier folders hold a git.bat and a folder named git.exe; both are passed over.
  ASSERT_TRUE(fs::create_directories(dir_ / "first" / "git.exe"));
  std::string error;
  ASSERT_TRUE(platform::writeFile(path("first") + "\\git.bat", "@echo bat\r\n", 0644, error));
  setVariable(L"PATH", (dir_ / "first").wstring() + L";" + (dir_ / "bin").wstring());
  std::string output;
  setVariable(L"PATHEXT", L".BAT;.Exe");
  EXPECT_TRUE(platform::runProgram("git", {"x"}, output));
  EXPECT_EQ(output, "1|x|");
  setVariable(L"PATHEXT", L"");  // unset: .COM;.EXE;.BAT;.CMD
  EXPECT_TRUE(platform::runProgram("git", {"y"}, output));
  EXPECT_EQ(output, "1|y|");
  setVariable(L"PATHEXT", L".BAT;.CMD");
  EXPECT_FALSE(platform::runProgram("git", {"z"}, output));
}
#endif

}  // namespace
}  // namespace rw
