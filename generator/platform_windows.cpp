// Windows implementation of the platform interface.
//
// Paths and arguments are UTF-8 inside the program and UTF-16 at the Win32 API, which is
// always called in its wide-character form. The console streams are written as bytes
// (no text-mode translation), except on a real console, which gets the text as UTF-16.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <utility>

#include "paths.h"
#include "platform.h"
#include "windows_strings.h"

namespace rw::platform {
namespace {

using windows::isSeparator;
// Below this length a path needs no long-path prefix (MAX_PATH less room for a file
// name of 8.3 form, which CreateDirectoryW insists on).
constexpr std::size_t kShortPathLimit = MAX_PATH - 12;
constexpr DWORD kChunk = 1u << 20;

// UTF-8 to UTF-16. Bytes that are not valid UTF-8 become U+FFFD.
std::wstring widen(std::string_view text) {
  if (text.empty()) return std::wstring();
  int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  if (length > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          length);
  }
  return wide;
}

// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                     nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
  if (length > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                          length, nullptr, nullptr);
  }
  return text;
}

// The system's text for an error code, without the line end it comes with.
std::string systemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length > 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && std::wcschr(L" \t\r\n", text.back()) != nullptr)
    text.pop_back();
  if (text.empty()) return "error " + std::to_string(code);
  return narrow(text);
}

std::string describe(const char* operation, const std::string& path, const std::string& message) {
  return std::string(operation) + ' ' + path + ": " + message;
}

std::string describe(const char* operation, const std::string& path, DWORD code) {
  return describe(operation, path, systemMessage(code));
}

// The same wording as on POSIX systems, where the error texts come from strerror.
constexpr char kIsADirectory[] = "Is a directory";
constexpr char kNotARegularFile[] = "not a regular file";

// Converts a path for the wide-character file API. A path that no file can have (a NUL
// character, bytes that are not UTF-8) gives an error code instead. A long absolute path
// gets the prefix that lifts the MAX_PATH limit.
bool filePath(const std::string& path, std::wstring& wide, DWORD& error) {
  if (path.find('\0') != std::string::npos) {
    error = ERROR_INVALID_NAME;
    return false;
  }
  if (!path.empty() && ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                             static_cast<int>(path.size()), nullptr, 0) == 0) {
    error = ERROR_NO_UNICODE_TRANSLATION;
    return false;
  }
  wide = widen(path);
  if (wide.size() < kShortPathLimit || !paths::isAbsolute(path, paths::kWindows)) return true;
  if (wide.starts_with(windows::kLongPathPrefix)) return true;
  // The prefix turns off the system's own cleaning of the path: clean it here.
  wide = windows::longPathForm(widen(paths::clean(path, paths::kWindows)));
  return true;
}

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    reset(std::exchange(other.handle_, INVALID_HANDLE_VALUE));
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

bool isDirectory(const std::wstring& wide) {
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool writeAll(HANDLE handle, std::string_view data) {
  while (!data.empty()) {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size(), kChunk));
    DWORD written = 0;
    if (!::WriteFile(handle, data.data(), piece, &written, nullptr)) return false;
    if (written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

// Standard output and standard error: bytes unchanged to a file or pipe, line feeds
// stay bare. A console shows text, not bytes, so it is given the text as UTF-16.
void writeStream(DWORD which, std::string_view bytes) {
  HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || bytes.empty()) return;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    std::wstring text = widen(bytes);
    std::wstring_view rest(text);
    while (!rest.empty()) {
      DWORD piece = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
      DWORD written = 0;
      if (!::WriteConsoleW(handle, rest.data(), piece, &written, nullptr) || written == 0) return;
      rest.remove_prefix(written);
    }
    return;
  }
  writeAll(handle, bytes);
}

// Reads the open file from where it stands to its end into `content`, in place of what it
// held: into one buffer of `size` bytes and one more, which shows the end without growing;
// it grows only if the file grew meanwhile. False with the system's error code set.
bool readToEnd(HANDLE file, std::size_t size, std::string& content) {
  content.resize(size + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(filled * 2);
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(content.size() - filled, kChunk));
    if (!::ReadFile(file, content.data() + filled, wanted, &got, nullptr)) return false;
    if (got == 0) break;
    filled += got;
  }
  content.resize(filled);
  return true;
}

}  // namespace

Status status(const std::string& path) {
  std::wstring wide;
  DWORD error = 0;
  if (!filePath(path, wide, error)) return Status::Missing;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return Status::Exists;
  switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:   // a name no file can have, such as "C:\p\D:\x"
    case ERROR_INVALID_DRIVE:  // no such drive
    case ERROR_BAD_NETPATH:    // no such server
    case ERROR_BAD_NET_NAME:   // no such share
      return Status::Missing;
    default:
      return Status::Failed;
  }
}

bool readFile(const std::string& path, std::string& content, std::string& error) {
  std::wstring wide;
  DWORD code = 0;
  if (!filePath(path, wide, code)) {
    error = describe("open", path, code);
    return false;
  }
  // Backup semantics let a directory be opened too, so that it is reported as one.
  Handle file(::CreateFileW(
      wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) {
    error = describe("open", path, ::GetLastError());
    return false;
  }
  // Devices (NUL, CON, a reserved name such as "aux.md") and pipes are refused.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    error = describe("read", path, kNotARegularFile);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    error = describe("read", path, ::GetLastError());
    return false;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = describe("read", path, kIsADirectory);
    return false;
  }
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size >= std::string().max_size()) {
    error = describe("read", path, ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (!readToEnd(file.get(), static_cast<std::size_t>(size), content)) {
    error = describe("read", path, ::GetLastError());
    return false;
  }
  return true;
}

namespace {

// Opens the file for writing its new content, creating it where missing and changing
// nothing in an existing one. OPEN_ALWAYS and cutting after the write, rather than
// CREATE_ALWAYS: an existing file keeps its attributes (hidden, for instance: CREATE_ALWAYS
// refuses hidden files), its security settings and its other streams. Windows has no
// permission bits.
Handle openForWriting(const std::wstring& wide) {
  return Handle(::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Writes the pieces into the open file from its start and cuts what is left of a longer
// earlier content after them, also when the writing stops partway (not possible, nor
// needed, on a device). False with the system's error code set on failure.
bool writeOver(HANDLE file, std::span<const std::string_view> pieces) {
  const bool disk = ::GetFileType(file) == FILE_TYPE_DISK;
  LARGE_INTEGER start{};
  if (disk && !::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
  for (std::string_view piece : pieces) {
    if (!writeAll(file, piece)) {
      const DWORD code = ::GetLastError();
      if (disk) ::SetEndOfFile(file);
      ::SetLastError(code);
      return false;
    }
  }
  return !disk || ::SetEndOfFile(file);
}

}  // namespace

bool writeFile(const std::string& path, std::span<const std::string_view> pieces, unsigned /*mode*/,
               std::string& error) {
  std::wstring wide;
  DWORD code = 0;
  if (!filePath(path, wide, code)) {
    error = describe("open", path, code);
    return false;
  }
  Handle file = openForWriting(wide);
  if (!file.valid()) {
    code = ::GetLastError();
    if (code == ERROR_ACCESS_DENIED && isDirectory(wide)) {
      error = describe("open", path, kIsADirectory);
    } else {
      error = describe("open", path, code);
    }
    return false;
  }
  if (!writeOver(file.get(), pieces)) {
    error = describe("write", path, ::GetLastError());
    return false;
  }
  return true;
}

namespace {

// The file a symbolic link (or other name surrogate) finally names, as a long path.
bool finalPath(const std::wstring& wide, std::wstring& target) {
  Handle file(::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return false;
  DWORD needed = ::GetFinalPathNameByHandleW(file.get(), nullptr, 0, VOLUME_NAME_DOS);
  if (needed == 0) return false;
  std::wstring buffer(needed, L'\0');
  DWORD length = ::GetFinalPathNameByHandleW(file.get(), buffer.data(), needed, VOLUME_NAME_DOS);
  if (length == 0 || length >= needed) return false;
  buffer.resize(length);
  target = std::move(buffer);
  return true;
}

// How many names (hard links) the file has; 0 when that cannot be told.
DWORD linkCount(const std::wstring& wide) {
  Handle file(::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info)) return 0;
  return info.nNumberOfLinks;
}

// A new file beside `target`, under a name nobody else uses, open for writing.
Handle createBeside(const std::wstring& target, std::wstring& name) {
  Handle file;
  for (unsigned attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
    name = target + L".rulewright-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(::GetTickCount64() + attempt);
    file.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return file;
}

// Replaces the text of a file that has other names too (hard links), which a new file in
// its place would take from it: the file itself is written over. Its old text is first
// stored in a copy beside it; when the new text cannot be written whole, the old one is
// written back, and where that fails too the copy stays and the error names it.
bool rewriteInPlace(const std::string& path, const std::wstring& target, std::string_view data,
                    std::string& error) {
  Handle file(::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    error = describe("open", path, ::GetLastError());
    return false;
  }
  std::string old;
  if (!readToEnd(file.get(), 0, old)) {
    error = describe("read", path, ::GetLastError());
    return false;
  }
  std::wstring copyName;
  Handle copy = createBeside(target, copyName);
  const std::string_view oldText = old;
  if (!copy.valid() || !writeAll(copy.get(), oldText) || !::FlushFileBuffers(copy.get())) {
    error = describe("write", path, ::GetLastError());
    copy.reset();
    ::DeleteFileW(copyName.c_str());
    return false;
  }
  copy.reset();
  if (writeOver(file.get(), std::span<const std::string_view>(&data, 1)) &&
      ::FlushFileBuffers(file.get())) {
    ::DeleteFileW(copyName.c_str());
    return true;
  }
  error = describe("write", path, ::GetLastError());
  if (writeOver(file.get(), std::span<const std::string_view>(&oldText, 1))) {
    ::DeleteFileW(copyName.c_str());
  } else {
    error += "; its old text is in " + narrow(copyName);
  }
  return false;
}

}  // namespace

bool replaceFile(const std::string& path, std::string_view data, unsigned mode,
                 std::string& error) {
  std::wstring target;
  DWORD code = 0;
  if (!filePath(path, target, code)) {
    error = describe("open", path, code);
    return false;
  }
  // A symbolic link stays: the file it names is replaced.
  DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    std::wstring resolved;
    if (finalPath(target, resolved)) {
      target = std::move(resolved);
      attributes = ::GetFileAttributesW(target.c_str());
    } else {
      code = ::GetLastError();
      if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
        error = describe("open", path, code);
        return false;
      }
      attributes = INVALID_FILE_ATTRIBUTES;  // a link to a file that does not exist yet
    }
  }
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // A new file: there is no old text to lose, and a plain write creates it, also where
    // the path is a link to it (which Wine does not show as a link when the file is
    // missing). A write that fails leaves the part written.
    return writeFile(path, std::span<const std::string_view>(&data, 1), mode, error);
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = describe("open", path, kIsADirectory);
    return false;
  }
  if (linkCount(target) > 1) return rewriteInPlace(path, target, data, error);

  {
    // A file that another program holds open without sharing its deletion cannot be
    // replaced. ReplaceFileW would fail as well, but Wine's then leaves a temporary file
    // of its own (rf*.tmp) beside it: ask first for the access a replacement needs.
    Handle old(::CreateFileW(target.c_str(), DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!old.valid()) {
      error = describe("rename", path, ::GetLastError());
      return false;
    }
  }

  // A new file beside the old one, under a name nobody else uses.
  std::wstring temporary;
  Handle file = createBeside(target, temporary);
  if (!file.valid()) {
    error = describe("open", path, ::GetLastError());
    return false;
  }
  auto abandon = [&](const char* operation, DWORD failure) {
    file.reset();
    ::DeleteFileW(temporary.c_str());
    error = describe(operation, path, failure);
    return false;
  };
  if (!writeAll(file.get(), data)) return abandon("write", ::GetLastError());
  if (!::FlushFileBuffers(file.get())) return abandon("write", ::GetLastError());
  file.reset();
  // ReplaceFileW keeps the old file's attributes, security settings and streams.
  if (!::ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                      REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                      nullptr)) {
    return abandon("rename", ::GetLastError());
  }
  // ReplaceFileW carries the attributes over on Windows, not under Wine: set them again.
  constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if (attributes & kKept) ::SetFileAttributesW(target.c_str(), attributes & kKept);
  return true;
}

bool makeDirectories(const std::string& path, unsigned /*mode*/) {
  if (path.empty()) return false;
  std::wstring wide;
  DWORD code = 0;
  if (!filePath(path, wide, code)) return false;
  if (isDirectory(wide)) return true;
  // Create each missing element from the top down.
  const std::size_t root = windows::rootLength(wide);
  for (std::size_t pos = root; pos <= wide.size(); ++pos) {
    if (pos < wide.size() && !isSeparator(wide[pos])) continue;
    if (pos == root) continue;
    const std::wstring prefix = wide.substr(0, pos);
    if (!::CreateDirectoryW(prefix.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS &&
        !isDirectory(prefix)) {
      return false;
    }
  }
  return isDirectory(wide);
}

std::string currentDirectory() {
  DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
  for (int attempt = 0; attempt < 4 && needed > 0; ++attempt) {
    std::wstring buffer(needed, L'\0');
    DWORD length = ::GetCurrentDirectoryW(needed, buffer.data());
    if (length == 0) return std::string();
    if (length < needed) {
      buffer.resize(length);
      return narrow(buffer);
    }
    needed = length;  // the directory changed in between and grew
  }
  return std::string();
}

namespace {

std::wstring environmentVariable(const wchar_t* name) {
  DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return std::wstring();
  std::wstring value(needed, L'\0');
  DWORD length = ::GetEnvironmentVariableW(name, value.data(), needed);
  if (length == 0 || length >= needed) return std::wstring();
  value.resize(length);
  return value;
}

// Finds `program` in the directories of PATH, trying the extensions of PATHEXT in their
// order within each directory. Only absolute directories are searched, so an empty
// entry, "." or a relative entry never selects a file of the current directory; neither
// the current directory nor the tool's own directory is searched first, as Windows
// would do for a bare name.
std::wstring findOnPath(const std::string& program) {
  const std::vector<std::wstring> extensions =
      windows::programExtensions(environmentVariable(L"PATHEXT"));
  const std::wstring name = widen(program);
  for (const std::wstring& directory : windows::splitList(environmentVariable(L"PATH"))) {
    const std::string directoryText = narrow(directory);
    if (!paths::isAbsolute(directoryText, paths::kWindows)) continue;
    for (const std::wstring& extension : extensions) {
      const std::string candidate =
          paths::join(directoryText, narrow(name + extension), paths::kWindows);
      std::wstring wide;
      DWORD code = 0;
      if (!filePath(candidate, wide, code)) continue;
      DWORD attributes = ::GetFileAttributesW(wide.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return wide;
      }
    }
  }
  return std::wstring();
}

Handle openNul(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A started program: its process and the read end of its standard output.
struct Child {
  Handle process;
  Handle output;
};

// Starts `executable` with the command line `commandLine`, standard input from the null
// device, standard output into a pipe and standard error discarded. The child inherits
// these three handles and no other handle of the tool.
std::optional<Child> startProgram(const std::wstring& executable, std::wstring commandLine) {
  Handle input = openNul(GENERIC_READ);
  Handle errors = openNul(GENERIC_WRITE);
  if (!input.valid() || !errors.valid()) return std::nullopt;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readRaw = nullptr;
  HANDLE writeRaw = nullptr;
  if (!::CreatePipe(&readRaw, &writeRaw, &inherit, 0)) return std::nullopt;
  Handle readEnd(readRaw);
  Handle writeEnd(writeRaw);
  ::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

  HANDLE inherited[3] = {input.get(), writeEnd.get(), errors.get()};
  SIZE_T listSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<unsigned char> listBuffer(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuffer.data());
  bool haveList = listSize > 0 && ::InitializeProcThreadAttributeList(list, 1, 0, &listSize);
  if (haveList && !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                               inherited, sizeof inherited, nullptr, nullptr)) {
    ::DeleteProcThreadAttributeList(list);
    haveList = false;
  }

  STARTUPINFOEXW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.StartupInfo.cb = haveList ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = writeEnd.get();
  startup.StartupInfo.hStdError = errors.get();
  if (haveList) startup.lpAttributeList = list;

  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof process);
  // The program is named by its absolute path, so Windows searches nothing itself.
  const BOOL started = ::CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr,
                                        TRUE, haveList ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr,
                                        nullptr, &startup.StartupInfo, &process);
  if (haveList) ::DeleteProcThreadAttributeList(list);
  if (!started) return std::nullopt;
  ::CloseHandle(process.hThread);
  // The write end is closed on return: then only the child holds it, and the reads end
  // when the child does.
  return Child{Handle(process.hProcess), std::move(readEnd)};
}

// Reads the program's output to its end. False when a read fails.
bool drainOutput(const Handle& from, std::string& output) {
  char chunk[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(from.get(), chunk, sizeof chunk, &got, nullptr)) {
      return ::GetLastError() == ERROR_BROKEN_PIPE;  // the end of the output
    }
    output.append(chunk, got);
  }
}

// Waits for the program to end. True when it exited with status 0.
bool waitForExit(const Handle& process) {
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return false;
  DWORD exitCode = 1;
  return ::GetExitCodeProcess(process.get(), &exitCode) && exitCode == 0;
}

}  // namespace

bool runProgram(const std::string& program, const std::vector<std::string>& args,
                std::string& output) {
  output.clear();
  // A NUL character would cut the command line short.
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) return false;
  }
  const std::wstring executable = findOnPath(program);
  if (executable.empty()) return false;

  std::vector<std::wstring> wideArgs;
  wideArgs.reserve(args.size());
  for (const std::string& arg : args)
    wideArgs.push_back(widen(arg));
  std::optional<Child> child = startProgram(executable, windows::commandLine(executable, wideArgs));
  if (!child) return false;
  const bool drained = drainOutput(child->output, output);
  child->output.reset();
  const bool exitedWell = waitForExit(child->process);
  return drained && exitedWell;
}

std::int64_t now() {
  FILETIME time;
  ::GetSystemTimeAsFileTime(&time);
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // 100-nanosecond ticks since 1601-01-01, UTC.
  constexpr std::uint64_t kTicksPerSecond = 10000000;
  constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
  return static_cast<std::int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970;
}

void writeStdout(std::string_view bytes) {
  writeStream(STD_OUTPUT_HANDLE, bytes);
}

void writeStderr(std::string_view bytes) {
  writeStream(STD_ERROR_HANDLE, bytes);
}

void prepareProcess() {
  // A drive without a medium gives an error, not a dialog box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    for (int i = 1; i < argc; ++i)
      args.emplace_back(argv[i]);
    return args;
  }
  for (int i = 1; i < count; ++i)
    args.push_back(narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

}  // namespace rw::platform
