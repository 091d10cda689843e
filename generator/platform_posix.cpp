// POSIX implementation of the platform interface (Linux, macOS).
#include <errno.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform.h"

extern char** environ;

namespace rw::platform {
namespace {

// Files of this size and more are read into memory obtained with its pages present, at
// least one huge page (docs/performance.md tells how the size was chosen: below it, the
// huge page costs more than the small pages it spares); smaller ones into the heap.
constexpr std::size_t kMappedBufferBytes = std::size_t{256} << 10;
constexpr std::size_t kPageBytes = 4096;
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Memory for `bytes` bytes (a multiple of the page size) whose pages are all present
// before the first write, so that filling it costs no page fault per page; where the
// system allows, backed by huge pages (the start aligned to their size), which on a
// virtual machine also spares the hypervisor the work for every small page. Null when
// this is not available here.
char* mapPresent(std::size_t bytes) {
#if defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_WRITE)
  const std::size_t reserved = bytes + kHugePageBytes;
  void* memory =
      ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  char* raw = static_cast<char*>(memory);
  const auto address = reinterpret_cast<std::uintptr_t>(raw);
  char* start = raw + ((kHugePageBytes - address % kHugePageBytes) % kHugePageBytes);
  if (start > raw) ::munmap(raw, static_cast<std::size_t>(start - raw));
  const std::size_t after = static_cast<std::size_t>(raw + reserved - (start + bytes));
  if (after > 0) ::munmap(start + bytes, after);
  ::madvise(start, bytes, MADV_HUGEPAGE);  // a hint: small pages do too
  if (::madvise(start, bytes, MADV_POPULATE_WRITE) != 0) {
    ::munmap(start, bytes);
    return nullptr;
  }
  return start;
#else
  (void)bytes;
  return nullptr;
#endif
}

std::string describe(const char* operation, const std::string& path, int error) {
  std::string message = operation;
  message += ' ';
  message += path;
  message += ": ";
  message += strerror(error);
  return message;
}

// True when the path can be handed to the system without being cut short at a NUL.
bool usable(const std::string& path) {
  return path.find('\0') == std::string::npos;
}

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// An open file descriptor, closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and returns what close() returned (errno tells the failure).
  int close() { return ::close(release()); }

 private:
  int fd_;
};

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes the pieces in order with gathered writes, resuming after partial writes.
bool writeAllPieces(int fd, PieceLists text) {
  constexpr std::size_t kBatch = IOV_MAX < 1024 ? IOV_MAX : 1024;
  std::vector<struct iovec> batch;
  batch.reserve(kBatch);
  for (std::span<const std::string_view> pieces : text) {
    std::size_t next = 0;
    std::size_t skip = 0;  // bytes of pieces[next] already written
    while (next < pieces.size()) {
      batch.clear();
      for (std::size_t i = next; i < pieces.size() && batch.size() < kBatch; ++i) {
        std::string_view piece = pieces[i];
        if (i == next) piece.remove_prefix(skip);
        if (piece.empty()) continue;
        batch.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});
      }
      if (batch.empty()) break;
      ssize_t n = ::writev(fd, batch.data(), static_cast<int>(batch.size()));
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      // Advance past what was written.
      std::size_t written = static_cast<std::size_t>(n);
      while (next < pieces.size()) {
        std::size_t left = pieces[next].size() - skip;
        if (written < left) {
          skip += written;
          break;
        }
        written -= left;
        skip = 0;
        ++next;
      }
    }
  }
  return true;
}

// Clears O_NONBLOCK, which was only wanted so that opening a FIFO cannot block.
void makeBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Opens the file for writing its new content, creating it with `mode` where missing and
// changing nothing in an existing one.
Fd openForWriting(const std::string& path, unsigned mode) {
  return Fd(openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC,
                         static_cast<mode_t>(mode)));
}

}  // namespace

Status status(const std::string& path) {
  if (!usable(path)) return Status::Missing;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return Status::Exists;
  return (errno == ENOENT || errno == ENOTDIR) ? Status::Missing : Status::Failed;
}

std::uint64_t fileSize(const std::string& path) {
  struct stat st;
  if (!usable(path) || ::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

bool FileBytes::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  char* data = nullptr;
  bool mapped = false;
  if (capacity >= kMappedBufferBytes) {
    // Below one huge page the whole page is taken: at most 1.5 MiB more memory, and
    // none of the slow small pages.
    capacity = std::max(kHugePageBytes, (capacity + kPageBytes - 1) / kPageBytes * kPageBytes);
    data = mapPresent(capacity);
    mapped = data != nullptr;
  }
  if (!mapped) {
    data = static_cast<char*>(std::malloc(capacity));
    if (data == nullptr) return false;
  }
  adopt(data, capacity, mapped);
  return true;
}

void FileBytes::release() {
  if (data_ != nullptr) {
    if (mapped_) {
      ::munmap(data_, capacity_);
    } else {
      std::free(data_);
    }
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  mapped_ = false;
}

std::optional<FileBytes> readFileBytes(const std::string& path, std::string& error) {
  if (!usable(path)) {
    error = describe("open", path, EINVAL);
    return std::nullopt;
  }
  Fd fd(openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    error = describe("open", path, errno);
    return std::nullopt;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    error = describe("read", path, errno);
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    error = describe("read", path, EISDIR);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "read " + path + ": not a regular file";
    return std::nullopt;
  }
  makeBlocking(fd.get());
  // Read into a buffer of the file's size and one byte more, which shows the end without
  // growing; grow only if the file grew meanwhile.
  FileBytes content;
  std::size_t want = static_cast<std::size_t>(st.st_size) + 1;
  for (;;) {
    if (content.room() == 0 && !content.reserve(want)) {
      error = describe("read", path, ENOMEM);
      return std::nullopt;
    }
    want = content.view().size() * 2 + 65536;
    ssize_t n = ::read(fd.get(), content.end(), content.room());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = describe("read", path, errno);
      return std::nullopt;
    }
    if (n == 0) break;
    content.grow(static_cast<std::size_t>(n));
  }
  return content;
}

std::optional<std::string> readFile(const std::string& path, std::string& error) {
  std::optional<FileBytes> content = readFileBytes(path, error);
  if (!content) return std::nullopt;
  return std::string(content->view());
}

bool writeFile(const std::string& path, PieceLists text, unsigned mode, std::string& error) {
  if (!usable(path)) {
    error = describe("open", path, EINVAL);
    return false;
  }
  Fd fd = openForWriting(path, mode);
  if (!fd.valid()) {
    error = describe("open", path, errno);
    return false;
  }
  makeBlocking(fd.get());
  // An existing regular file is written over from its start and then cut after the new
  // bytes, also when the writing fails: the same file as truncating it first would leave,
  // but its pages and blocks are reused instead of given back and taken anew (and ext4
  // does not flush a file at its close for having been truncated to nothing).
  struct stat st;
  const off_t oldSize = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
  const bool wrote = writeAllPieces(fd.get(), text);
  const int writeError = errno;
  if (oldSize > 0) {
    const off_t end = ::lseek(fd.get(), 0, SEEK_CUR);
    if (end < 0 || (end < oldSize && ::ftruncate(fd.get(), end) != 0)) {
      if (wrote) {
        error = describe("truncate", path, errno);
        return false;
      }
    }
  }
  if (!wrote) {
    error = describe("write", path, writeError);
    return false;
  }
  if (fd.close() != 0 && errno != EINTR) {
    error = describe("close", path, errno);
    return false;
  }
  return true;
}

std::optional<FileId> fileForWriting(const std::string& path, unsigned mode) {
  if (!usable(path)) return std::nullopt;
  const Fd fd = openForWriting(path, mode);
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool replaceFile(const std::string& path, std::string_view data, unsigned mode,
                 std::string& error) {
  if (!usable(path)) {
    error = describe("open", path, EINVAL);
    return false;
  }
  // Replace the file a symbolic link names, not the link.
  std::string target = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
      error = describe("open", path, errno);
      return false;
    }
    target = resolved;
    std::free(resolved);
  }
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    error = describe("open", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return false;
  }

  std::string temporary = target + ".rulewright-XXXXXX";
  Fd fd(::mkstemp(temporary.data()));
  if (!fd.valid()) {
    error = describe("open", path, errno);
    return false;
  }
  ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
  auto abandon = [&](const char* operation, int code) {
    fd.reset();
    ::unlink(temporary.c_str());
    error = describe(operation, path, code);
    return false;
  };
  mode_t finalMode;
  if (exists) {
    finalMode = st.st_mode & 07777;
    // Keep the owner where allowed; otherwise the new file stays ours.
    [[maybe_unused]] int kept = ::fchown(fd.get(), st.st_uid, st.st_gid);
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    finalMode = static_cast<mode_t>(mode) & ~mask;
  }
  std::string_view piece = data;
  const std::span<const std::string_view> pieces(&piece, 1);
  if (!writeAllPieces(fd.get(), PieceLists(&pieces, 1))) {
    return abandon("write", errno);
  }
  if (::fchmod(fd.get(), finalMode) != 0) return abandon("chmod", errno);
  if (::fsync(fd.get()) != 0) return abandon("write", errno);
  if (fd.close() != 0) return abandon("close", errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon("rename", errno);
  return true;
}

bool makeDirectories(const std::string& path, unsigned mode) {
  if (path.empty() || !usable(path)) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Create each missing element from the top down.
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string prefix = path.substr(0, pos);
    if (prefix.empty()) continue;
    if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      return false;
    }
  }
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string currentDirectory() {
  std::string buffer(4096, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(strlen(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

// A started program: its process and the read end of its standard output.
struct StartedProgram::Child {
  pid_t pid;
  Fd output;
};

namespace {

// Finds `program` in the directories of PATH. Only absolute directories are searched,
// so an empty entry, "." or a relative entry never selects a file of the current
// directory.
std::string findOnPath(const std::string& program) {
  const char* pathEnv = ::getenv("PATH");
  if (pathEnv == nullptr) return std::string();
  std::string_view rest(pathEnv);
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += program;
      struct stat st;
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::string();
}

// Starts `executable` with `args` (its own name as given in `program`), standard input
// from the null device, standard output into a pipe and standard error discarded.
std::optional<StartedProgram::Child> spawn(const std::string& executable,
                                           const std::string& program,
                                           const std::vector<std::string>& args) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return std::nullopt;
  Fd readEnd(pipeFds[0]);
  Fd writeEnd(pipeFds[1]);
  ::fcntl(readEnd.get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(writeEnd.get(), F_SETFD, FD_CLOEXEC);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  // The tool ignores SIGPIPE for itself; the child gets the default back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int spawnError =
      posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawnError != 0) return std::nullopt;
  // The write end is closed on return: then only the child holds it, and the reads end
  // when the child does.
  return StartedProgram::Child{pid, std::move(readEnd)};
}

// Reads the program's output to its end. False when a read fails.
bool drainOutput(Fd& from, std::string& output) {
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(from.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    output.append(chunk, static_cast<size_t>(n));
  }
}

// Waits for the program to end. True when it exited with status 0.
bool waitForExit(pid_t pid) {
  int waitStatus = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &waitStatus, 0);
  } while (waited < 0 && errno == EINTR);
  return waited == pid && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

}  // namespace

void StartedProgram::Ender::operator()(Child* child) const {
  child->output.reset();  // a program still writing gets an error instead of waiting
  waitForExit(child->pid);
  delete child;
}

bool StartedProgram::finish(std::string& output) {
  output.clear();
  if (!child_) return false;
  const std::unique_ptr<Child> child(child_.release());
  const bool drained = drainOutput(child->output, output);
  child->output.reset();
  const bool exitedWell = waitForExit(child->pid);
  return drained && exitedWell;
}

StartedProgram startProgram(const std::string& program, const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (!usable(arg)) return StartedProgram();
  }
  std::string executable = findOnPath(program);
  if (executable.empty()) return StartedProgram();
  std::optional<StartedProgram::Child> child = spawn(executable, program, args);
  if (!child) return StartedProgram();
  return StartedProgram(new StartedProgram::Child(std::move(*child)));
}

void releaseFreedMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

std::int64_t now() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec);
}

void writeStdout(std::string_view bytes) {
  writeAll(1, bytes);
}

void writeStderr(std::string_view bytes) {
  writeAll(2, bytes);
}

void prepareProcess() {
  // A write to a closed pipe must end in an error, not in a signal.
  ::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
  return args;
}

}  // namespace rw::platform
