// The operating-system services the tool needs, behind one small interface.
// platform_posix.cpp implements it for Linux and macOS; a Windows build adds
// platform_windows.cpp with the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rw::platform {

// A path that holds a NUL byte names no file: every function below treats it as
// missing or refuses it, and never cuts it short.

// Outcome of a status query.
enum class Status {
  Exists,   // the query succeeded (file, directory or anything else)
  Missing,  // the path or a directory above it does not exist
  Failed,   // the query failed for another reason (for example a denied access)
};

Status status(const std::string& path);

// True when a status query of the path succeeds (a directory counts); any failure
// counts as missing.
inline bool fileExists(const std::string& path) {
  return status(path) == Status::Exists;
}

// The size in bytes that a status query gives for the path (of what a link names); 0 when
// the query fails. Only a hint: the file may change before it is read.
std::uint64_t fileSize(const std::string& path);

// The bytes of a file read whole, in memory that belongs to this object and stays where
// it is until the object is destroyed: moving the object does not move the bytes, so
// views into them stay valid.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        mapped_(std::exchange(other.mapped_, false)) {}
  FileBytes& operator=(FileBytes&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() { release(); }

  std::string_view view() const { return std::string_view(data_, size_); }

  // Memory of at least `capacity` bytes, not filled with anything, in place of the old
  // (whose first size() bytes are kept). Large sizes get memory that is ready to be
  // written without a page fault for every page, where the system can give it (on Linux:
  // huge pages, at least one whole huge page). False when no memory is left.
  bool reserve(std::size_t capacity);
  // Room for more bytes after the first size() ones, and taking `count` of them as read.
  char* end() { return data_ + size_; }
  std::size_t room() const { return capacity_ - size_; }
  void grow(std::size_t count) { size_ += count; }

 private:
  void release();
  // Takes `data` (room for `capacity` bytes) in place of the old memory, keeping the
  // first size() bytes.
  void adopt(char* data, std::size_t capacity, bool mapped) {
    if (size_ > 0) std::memcpy(data, data_, size_);
    const std::size_t size = size_;
    release();
    data_ = data;
    size_ = size;
    capacity_ = capacity;
    mapped_ = mapped;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;  // obtained from the system as a whole (else from the heap)
};

// Reads the whole file. On failure returns nothing and sets `error` to a message
// naming the operation and the path, for example "read /p/x.md: Is a directory".
// Only regular files are read; anything else (a FIFO, a device) is refused without
// blocking.
std::optional<FileBytes> readFileBytes(const std::string& path, std::string& error);

// The same, as a string.
std::optional<std::string> readFile(const std::string& path, std::string& error);

// A text given as pieces, in lists: the pieces of each list in order, the lists in order.
using PieceLists = std::span<const std::span<const std::string_view>>;

// Writes the concatenation of `text` as the whole new content of the file, creating it
// with `mode` (subject to the process umask), or writing over an existing file from its
// start and cutting it after the new bytes, also when the writing stops partway (it keeps
// its permissions). No byte-order mark, no line-end conversion.
bool writeFile(const std::string& path, PieceLists text, unsigned mode, std::string& error);

inline bool writeFile(const std::string& path, std::span<const std::string_view> pieces,
                      unsigned mode, std::string& error) {
  return writeFile(path, PieceLists(&pieces, 1), mode, error);
}

inline bool writeFile(const std::string& path, std::string_view data, unsigned mode,
                      std::string& error) {
  return writeFile(path, std::span<const std::string_view>(&data, 1), mode, error);
}

// Which file a path names: two paths name the same file when their identities are equal.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileId&) const = default;
};

// Opens the file at `path` for writing as `writeFile` does, creating it with `mode` when it
// is missing but changing nothing in it, and tells which file it is. Nothing when it cannot
// be opened so.
std::optional<FileId> fileForWriting(const std::string& path, unsigned mode);

// Replaces the file at `path` with `data` so that a failure at any point leaves the old
// contents whole: the data goes to a new file in the same directory, which then takes
// the old file's place (keeping its permission bits; `mode` for a new file). A symbolic
// link is followed and the file it names is replaced.
bool replaceFile(const std::string& path, std::string_view data, unsigned mode, std::string& error);

// Creates `path` and every missing directory above it with `mode`. Returns false on
// failure; callers that let the following write report the failure ignore it.
bool makeDirectories(const std::string& path, unsigned mode);

// The current working directory, or an empty string when it cannot be determined.
std::string currentDirectory();

// A program started by `startProgram`, running alongside the tool until `finish` waits
// for it. One that is destroyed unfinished is waited for then, its output unread.
class StartedProgram {
 public:
  StartedProgram() = default;  // nothing started

  // Reads the program's standard output to its end into `output` and waits for it to
  // exit. True when it had started and exited with status 0. Once only.
  bool finish(std::string& output);

  struct Child;  // the process and the read end of its output, per platform

 private:
  // Ends a program that was not finished: its output is closed, and it is waited for.
  struct Ender {
    void operator()(Child* child) const;
  };
  friend StartedProgram startProgram(const std::string& program,
                                     const std::vector<std::string>& args);
  explicit StartedProgram(Child* child) : child_(child) {}

  std::unique_ptr<Child, Ender> child_;
};

// Starts `program`, looked up by name on the executable search path (never in the
// current directory), with `args` as separate arguments and no shell. Standard input
// is the null device, standard output goes to the tool, standard error is discarded.
// When the program cannot be started, `finish` reports the failure.
StartedProgram startProgram(const std::string& program, const std::vector<std::string>& args);

// Runs `program` as `startProgram` starts it and waits for it: its standard output is
// captured into `output`. Returns true when the program started and exited with status 0.
inline bool runProgram(const std::string& program, const std::vector<std::string>& args,
                       std::string& output) {
  return startProgram(program, args).finish(output);
}

// Hands the memory the process has freed back to the system, where the C library would
// keep it for later use (glibc); elsewhere nothing happens.
void releaseFreedMemory();

// Seconds since the epoch, UTC.
std::int64_t now();

// Writes bytes unchanged to standard output or standard error. The console report's lines
// are worded in report.cpp.
void writeStdout(std::string_view bytes);
void writeStderr(std::string_view bytes);

// Sets up the process for the run, once, before anything else: a write to a closed pipe
// fails with an error instead of ending the process (POSIX), and a drive without a
// medium gives an error instead of a dialog box (Windows).
void prepareProcess();

// The arguments after the program's own name, as UTF-8 byte strings.
std::vector<std::string> arguments(int argc, char** argv);

}  // namespace rw::platform
