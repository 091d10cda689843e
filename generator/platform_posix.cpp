// The platform interface on POSIX systems (Linux, macOS), and the steps of a replacement.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform.h"
#include "replace_file.h"

extern char** environ;

namespace rw::platform {
namespace {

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

// Writes the pieces in order with gathered writes (one call where they fit in one),
// resuming after partial writes: from `offset` on, or at the file's position where it is
// negative. False with errno set.
bool writeAllPieces(int fd, std::span<const std::string_view> pieces, off_t offset = -1) {
  constexpr std::size_t kBatch = IOV_MAX < 1024 ? IOV_MAX : 1024;
  std::vector<struct iovec> batch;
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
    const int count = static_cast<int>(batch.size());
    const ssize_t n =
        offset < 0 ? ::writev(fd, batch.data(), count) : ::pwritev(fd, batch.data(), count, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (offset >= 0) offset += n;
    // Advance past what was written.
    std::size_t written = static_cast<std::size_t>(n);
    while (next < pieces.size()) {
      const std::size_t left = pieces[next].size() - skip;
      if (written < left) {
        skip += written;
        break;
      }
      written -= left;
      skip = 0;
      ++next;
    }
  }
  return true;
}

// Reads the open file from where it stands to its end into `content`, in place of what it
// held: into one buffer of `size` bytes and one more, which shows the end without growing;
// it grows only if the file grew meanwhile. False with errno set.
bool readToEnd(int fd, std::size_t size, std::string& content) {
  content.resize(size + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(filled * 2);
    const ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  content.resize(filled);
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

Status status(const std::string& path, std::string& error) {
  if (!usable(path)) return Status::Missing;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return Status::Exists;
  if (errno == ENOENT || errno == ENOTDIR) return Status::Missing;
  error = describe("stat", path, errno);
  return Status::Failed;
}

bool readFile(const std::string& path, std::string& content, std::string& error) {
  if (!usable(path)) {
    error = describe("open", path, EINVAL);
    return false;
  }
  Fd fd(openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    error = describe("open", path, errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    error = describe("read", path, errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = describe("read", path, EISDIR);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "read " + path + ": not a regular file";
    return false;
  }
  makeBlocking(fd.get());
  if (!readToEnd(fd.get(), static_cast<std::size_t>(st.st_size), content)) {
    error = describe("read", path, errno);
    return false;
  }
  return true;
}

bool writeFile(const std::string& path, std::span<const std::string_view> pieces, unsigned mode,
               std::string& error) {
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
  const bool wrote = writeAllPieces(fd.get(), pieces);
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

// --- The steps of a replacement (replace_file.h) ---------------------------------------

namespace replacing {

const Error kTooManyLinks = ELOOP;
const Error kIsDirectory = EISDIR;
const Error kNotRegular = EINVAL;

std::string describe(const char* operation, const std::string& path, Error code) {
  return platform::describe(operation, path, static_cast<int>(code));
}

namespace {

Error lastError() {
  return static_cast<Error>(errno);
}

#if defined(__linux__)
// Gives `to` every extended attribute of `from` (user attributes, and the access control
// list, which is one). False where one cannot be read or given.
bool copyAttributes(const std::string& from, int to) {
  std::string names;
  for (;;) {
    const ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size < 0) return errno == ENOTSUP;  // a file system without them
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = size == 0 ? 0 : ::listxattr(from.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return false;  // ERANGE: the list grew in between
  }
  std::string value;
  for (std::size_t start = 0; start < names.size();) {
    const char* name = names.c_str() + start;
    start += std::strlen(name) + 1;
    const ssize_t size = ::getxattr(from.c_str(), name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::getxattr(from.c_str(), name, value.data(), value.size());
    if (got != size || ::fsetxattr(to, name, value.data(), value.size(), 0) != 0) return false;
  }
  return true;
}
#else
// Elsewhere extended attributes are not carried over (ARCHITECTURE.md).
bool copyAttributes(const std::string&, int) {
  return true;
}
#endif

class SystemSteps final : public Steps {
 public:
  Error checkPath(const std::string& path) override { return usable(path) ? 0 : EINVAL; }

  Error readLink(const std::string& name, std::string& next) override {
    next.clear();
    // The buffer grows until the link's text fits with room to spare: a text that fills
    // it may have been cut short.
    std::string link(256, '\0');
    for (;;) {
      const ssize_t size = ::readlink(name.c_str(), link.data(), link.size());
      if (size < 0) return errno == EINVAL || errno == ENOENT ? 0 : lastError();
      if (static_cast<std::size_t>(size) < link.size()) {
        link.resize(static_cast<std::size_t>(size));
        break;
      }
      link.resize(link.size() * 2);
    }
    // A relative link is taken from the directory that holds it.
    next = link.starts_with('/') ? link : name.substr(0, name.rfind('/') + 1) + link;
    return 0;
  }

  Error inspect(const std::string& name, Found& found) override {
    struct stat st;
    found = Found{};
    if (::stat(name.c_str(), &st) != 0) return errno == ENOENT ? 0 : lastError();
    found.kind = S_ISREG(st.st_mode)   ? Found::Regular
                 : S_ISDIR(st.st_mode) ? Found::Directory
                                       : Found::Other;
    found.links = static_cast<std::uint32_t>(st.st_nlink);
    found.size = static_cast<std::uint64_t>(st.st_size);
    return 0;
  }

  Error listBeside(const std::string& target, std::vector<std::string>& names) override {
    names.clear();
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string prefix = target.substr(slash + 1) + kBeside;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return lastError();
    while (const struct dirent* entry = ::readdir(dir)) {
      const std::string_view name(entry->d_name);
      if (name.starts_with(prefix))
        names.push_back(target.substr(0, slash + 1) + std::string(name));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return 0;
  }

  Error createBeside(Open which, const std::string& target, std::string& name) override {
    name = target + kBeside + "XXXXXX";
    std::string chosen = name;
    Fd created(::mkostemp(chosen.data(), O_CLOEXEC));  // mode 0600
    if (!created.valid()) return lastError();
    name = std::move(chosen);
    file(which) = std::move(created);
    return 0;
  }

  Error giveMode(Open which, unsigned mode) override {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return ::fchmod(fd(which), static_cast<mode_t>(mode) & ~mask) == 0 ? 0 : lastError();
  }

  bool carryOver(const std::string& target, Open which) override {
    struct stat st;
    struct stat own;
    if (::stat(target.c_str(), &st) != 0 || ::fstat(fd(which), &own) != 0) return false;
    // The owner and group, where the process may give them; a file that would change
    // hands is written in place instead.
    if ((own.st_uid != st.st_uid || own.st_gid != st.st_gid) &&
        ::fchown(fd(which), st.st_uid, st.st_gid) != 0) {
      return false;
    }
    return ::fchmod(fd(which), st.st_mode & 07777) == 0 && copyAttributes(target, fd(which));
  }

  Error readChunks(const std::string& name,
                   const std::function<bool(std::string_view)>& take) override {
    // Not blocking, and only a regular file (where the flag means nothing): something else
    // put there since it was inspected is refused instead of waited for.
    Fd opened(openRetrying(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!opened.valid() || ::fstat(opened.get(), &st) != 0) return lastError();
    if (!S_ISREG(st.st_mode)) return kNotRegular;
    char buffer[kChunk];
    for (;;) {
      const ssize_t n = ::read(opened.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return lastError();
      if (n == 0 || !take(std::string_view(buffer, static_cast<std::size_t>(n)))) return 0;
    }
  }

  Error openExisting(const std::string& name) override {
    Fd opened(openRetrying(name.c_str(), O_RDWR | O_CLOEXEC));
    if (!opened.valid()) return lastError();
    file(Open::Target) = std::move(opened);
    return 0;
  }

  Error readAll(Open which, std::string& content) override {
    struct stat st;
    const bool done = ::lseek(fd(which), 0, SEEK_SET) == 0 && ::fstat(fd(which), &st) == 0 &&
                      readToEnd(fd(which), static_cast<std::size_t>(st.st_size), content);
    return done ? 0 : lastError();
  }

  Error write(Open which, std::uint64_t offset, std::span<const std::string_view> pieces) override {
    return writeAllPieces(fd(which), pieces, static_cast<off_t>(offset)) ? 0 : lastError();
  }

  Error truncate(Open which, std::uint64_t size) override {
    return ::ftruncate(fd(which), static_cast<off_t>(size)) == 0 ? 0 : lastError();
  }

  Error sync(Open which) override { return ::fsync(fd(which)) == 0 ? 0 : lastError(); }

  Error close(Open which) override {
    Fd& open = file(which);
    if (!open.valid()) return 0;
    return open.close() == 0 || errno == EINTR ? 0 : lastError();
  }

  Error moveTo(const std::string& from, const std::string& to, bool /*replace*/) override {
    // The links were followed, so a name that shows nothing holds nothing: a rename serves.
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : lastError();
  }

  bool nameTaken(Error /*code*/) override { return false; }

  Error remove(const std::string& name) override {
    return ::unlink(name.c_str()) == 0 ? 0 : lastError();
  }

 private:
  static constexpr char kBeside[] = ".rulewright-";

  Fd& file(Open which) { return files_[static_cast<std::size_t>(which)]; }
  int fd(Open which) { return file(which).get(); }

  Fd files_[3];
};

}  // namespace

std::unique_ptr<Steps> systemSteps() {
  return std::make_unique<SystemSteps>();
}

}  // namespace replacing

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

// A started program: its process, the read end of its standard output and, where it is
// given text on its standard input, the write end of that.
struct Child {
  pid_t pid;
  Fd output;
  Fd input;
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

// A pipe whose two ends are closed in any other program the tool starts.
bool closedOnExec(int fds[2]) {
#if defined(__APPLE__)
  // No pipe2 here. The tool starts one program at a time, so no other can inherit the
  // ends before they are marked.
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
#else
  return ::pipe2(fds, O_CLOEXEC) == 0;
#endif
}

// What a stop signal ends and removes (removeOnStop), read in its handler: the programs
// running, and the directory, with the arguments of the rm that removes it made beforehand.
namespace stop {
constexpr int kMaxChildren = 1024;
volatile sig_atomic_t children[kMaxChildren];
char directory[PATH_MAX + 1];
char rmName[] = "rm";
char rmFlags[] = "-rf";
char rmEnd[] = "--";
char* rmArgs[] = {rmName, rmFlags, rmEnd, directory, nullptr};

void track(pid_t pid) {
  for (volatile sig_atomic_t& slot : children) {
    if (slot == 0) {
      slot = static_cast<sig_atomic_t>(pid);
      return;
    }
  }
}

void untrack(pid_t pid) {
  for (volatile sig_atomic_t& slot : children) {
    if (slot == static_cast<sig_atomic_t>(pid)) slot = 0;
  }
}

// Only calls that are safe in a signal handler. The programs get the same signal, so that
// git removes the lock files it holds (in a checkout of the user's too) before it ends.
extern "C" void onSignal(int signal) {
  for (volatile sig_atomic_t& slot : children) {
    if (slot > 0) ::kill(static_cast<pid_t>(slot), signal);
  }
  for (volatile sig_atomic_t& slot : children) {
    if (slot > 0) ::waitpid(static_cast<pid_t>(slot), nullptr, 0);
  }
  if (directory[0] != '\0') {
    const pid_t pid = ::fork();
    if (pid == 0) {
      char* environment[] = {nullptr};
      ::execve("/bin/rm", rmArgs, environment);
      ::execve("/usr/bin/rm", rmArgs, environment);
      ::_exit(127);
    }
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
  ::_exit(128 + signal);
}
}  // namespace stop

// Starts `executable` with `args` (its own name as given in `program`), standard input
// from the null device or, with `withInput`, from a pipe, standard output into a pipe and
// standard error discarded.
std::optional<Child> spawn(const std::string& executable, const std::string& program,
                           const std::vector<std::string>& args, bool withInput,
                           Fd* errors = nullptr) {
  // Both ends are closed in any other program the tool starts; the child's standard output
  // is a copy of the write end, which stays open in it.
  int pipeFds[2];
  if (!closedOnExec(pipeFds)) return std::nullopt;
  Fd readEnd(pipeFds[0]);
  Fd writeEnd(pipeFds[1]);
  Fd inputRead;
  Fd inputWrite;
  if (withInput) {
    if (!closedOnExec(pipeFds)) return std::nullopt;
    inputRead.reset(pipeFds[0]);
    inputWrite.reset(pipeFds[1]);
    ::fcntl(inputWrite.get(), F_SETFL, ::fcntl(inputWrite.get(), F_GETFL) | O_NONBLOCK);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (withInput) {
    posix_spawn_file_actions_adddup2(&actions, inputRead.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
  Fd errorsWrite;
  if (errors) {
    // Standard error into a pipe of its own (Programs).
    if (!closedOnExec(pipeFds)) {
      posix_spawn_file_actions_destroy(&actions);
      return std::nullopt;
    }
    errors->reset(pipeFds[0]);
    errorsWrite.reset(pipeFds[1]);
    posix_spawn_file_actions_adddup2(&actions, errorsWrite.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }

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
  stop::track(pid);
  // The write end is closed on return: then only the child holds it, and the reads end
  // when the child does.
  return Child{pid, std::move(readEnd), std::move(inputWrite)};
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

// Writes `input` to the program's standard input while reading its output, so that
// neither waits on the other whatever their sizes, then reads the output to its end.
// False when a read fails; a program that stops reading its input early only loses the
// rest of it.
bool exchange(Child& child, std::string_view input, std::string& output) {
  char chunk[65536];
  while (child.input.valid()) {
    if (input.empty()) {
      child.input.reset();
      break;
    }
    struct pollfd fds[2] = {{child.input.get(), POLLOUT, 0}, {child.output.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      child.input.reset();
    } else if (fds[0].revents & POLLOUT) {
      ssize_t n = ::write(child.input.get(), input.data(), input.size());
      if (n > 0) {
        input.remove_prefix(static_cast<size_t>(n));
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        child.input.reset();
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n = ::read(child.output.get(), chunk, sizeof chunk);
      if (n < 0 && errno != EINTR) return false;
      if (n == 0) {
        child.input.reset();
        return true;
      }
      if (n > 0) output.append(chunk, static_cast<size_t>(n));
    }
  }
  return drainOutput(child.output, output);
}

// Waits for the program to end. True when it exited with status 0.
bool waitForExit(pid_t pid) {
  int waitStatus = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &waitStatus, 0);
  } while (waited < 0 && errno == EINTR);
  stop::untrack(pid);
  return waited == pid && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

}  // namespace

bool runProgram(const std::string& program, const std::vector<std::string>& args,
                std::string& output) {
  return runProgram(program, args, std::nullopt, output);
}

bool runProgram(const std::string& program, const std::vector<std::string>& args,
                std::optional<std::string_view> input, std::string& output) {
  output.clear();
  for (const std::string& arg : args) {
    if (!usable(arg)) return false;
  }
  const std::string executable = findOnPath(program);
  if (executable.empty()) return false;
  std::optional<Child> child = spawn(executable, program, args, input.has_value());
  if (!child) return false;
  const bool drained =
      input ? exchange(*child, *input, output) : drainOutput(child->output, output);
  child->output.reset();
  const bool exitedWell = waitForExit(child->pid);
  return drained && exitedWell;
}

// Programs: each running one with the ends of its pipes still open, and what it wrote.
struct Programs::State {
  struct Running {
    int id = 0;
    pid_t pid = -1;
    Fd output, errors, input;
    std::string pending;  // input not yet written
    std::size_t written = 0;
    ProgramResult result;
  };
  std::vector<Running> running;
  std::vector<std::pair<int, ProgramResult>> ended;  // could not start
  int nextId = 0;
};

Programs::Programs() : state_(new State) {}

Programs::~Programs() {
  while (next()) {
  }
  delete state_;
}

std::size_t Programs::running() const {
  return state_->running.size() + state_->ended.size();
}

int Programs::start(const std::string& program, const std::vector<std::string>& args,
                    std::optional<std::string> input) {
  const int id = state_->nextId++;
  State::Running run;
  run.id = id;
  const std::string executable = findOnPath(program);
  bool usableArgs = true;
  for (const std::string& arg : args)
    usableArgs = usableArgs && usable(arg);
  std::optional<Child> child;
  if (usableArgs && !executable.empty())
    child = spawn(executable, program, args, input.has_value(), &run.errors);
  if (!child) {
    ProgramResult failed;
    failed.errors = program + " could not be started";
    state_->ended.emplace_back(id, std::move(failed));
    return id;
  }
  run.pid = child->pid;
  run.output = std::move(child->output);
  run.input = std::move(child->input);
  run.pending = input.value_or(std::string());
  ::fcntl(run.output.get(), F_SETFL, ::fcntl(run.output.get(), F_GETFL) | O_NONBLOCK);
  ::fcntl(run.errors.get(), F_SETFL, ::fcntl(run.errors.get(), F_GETFL) | O_NONBLOCK);
  state_->running.push_back(std::move(run));
  return id;
}

std::optional<std::pair<int, ProgramResult>> Programs::next() {
  if (!state_->ended.empty()) {
    std::pair<int, ProgramResult> first = std::move(state_->ended.front());
    state_->ended.erase(state_->ended.begin());
    return first;
  }
  std::vector<State::Running>& all = state_->running;
  char chunk[65536];
  while (!all.empty()) {
    // One whose output and errors are at their end has ended: wait for it.
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].output.valid() || all[i].errors.valid()) continue;
      all[i].input.reset();
      all[i].result.ok = waitForExit(all[i].pid);
      std::pair<int, ProgramResult> done(all[i].id, std::move(all[i].result));
      all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
      return done;
    }
    std::vector<struct pollfd> fds;
    std::vector<std::pair<std::size_t, int>> owners;  // program, 0 output / 1 errors / 2 input
    for (std::size_t i = 0; i < all.size(); ++i) {
      State::Running& run = all[i];
      if (run.input.valid() && run.written == run.pending.size()) run.input.reset();
      if (run.output.valid()) {
        fds.push_back({run.output.get(), POLLIN, 0});
        owners.emplace_back(i, 0);
      }
      if (run.errors.valid()) {
        fds.push_back({run.errors.get(), POLLIN, 0});
        owners.emplace_back(i, 1);
      }
      if (run.input.valid()) {
        fds.push_back({run.input.get(), POLLOUT, 0});
        owners.emplace_back(i, 2);
      }
    }
    if (::poll(fds.data(), static_cast<nfds_t>(fds.size()), -1) < 0) {
      if (errno == EINTR) continue;
      for (State::Running& run : all) {
        run.output.reset();
        run.errors.reset();
      }
      continue;
    }
    for (std::size_t f = 0; f < fds.size(); ++f) {
      if (fds[f].revents == 0) continue;
      State::Running& run = all[owners[f].first];
      if (owners[f].second == 2) {
        const ssize_t n = ::write(run.input.get(), run.pending.data() + run.written,
                                  run.pending.size() - run.written);
        if (n > 0) {
          run.written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
          run.input.reset();  // it stopped reading: it loses the rest
        }
        continue;
      }
      Fd& from = owners[f].second == 0 ? run.output : run.errors;
      std::string& into = owners[f].second == 0 ? run.result.output : run.result.errors;
      const ssize_t n = ::read(from.get(), chunk, sizeof chunk);
      if (n > 0) {
        into.append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        from.reset();
      }
    }
  }
  return std::nullopt;
}

void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::optional<std::string> environment(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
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

void removeOnStop(const std::string& directory) {
  struct sigaction action {};
  sigfillset(&action.sa_mask);
  if (directory.empty() || directory.size() > PATH_MAX ||
      directory.find('\0') != std::string::npos) {
    action.sa_handler = SIG_DFL;
  } else {
    std::memcpy(stop::directory, directory.c_str(), directory.size() + 1);
    action.sa_handler = stop::onSignal;
  }
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  if (action.sa_handler == SIG_DFL) stop::directory[0] = '\0';
}

std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
  return args;
}

unsigned processorCount() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

std::optional<std::string> readStandardInput() {
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(0, buffer, sizeof buffer);
    if (got == 0) return text;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace rw::platform
