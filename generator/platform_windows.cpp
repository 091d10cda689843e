// The platform interface on Windows, and the steps of a replacement.
//
// Paths and arguments are UTF-8 inside the program and UTF-16 at the Win32 API, which is
// always called in its wide-character form. The console streams are written as bytes
// (no text-mode translation), except on a real console, which gets the text as UTF-16.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "paths.h"
#include "platform.h"
#include "replace_file.h"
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
  // Without its line end and its final full stop: the text is joined to more of a message
  // ("Access is denied; the file keeps its old text").
  while (!text.empty() && std::wcschr(L" \t\r\n.", text.back()) != nullptr)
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
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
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

Status status(const std::string& path, std::string& error) {
  std::wstring wide;
  DWORD code = 0;
  if (!filePath(path, wide, code)) return Status::Missing;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return Status::Exists;
  code = ::GetLastError();
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:   // a name no file can have, such as "C:\p\D:\x"
    case ERROR_INVALID_DRIVE:  // no such drive
    case ERROR_BAD_NETPATH:    // no such server
    case ERROR_BAD_NET_NAME:   // no such share
      return Status::Missing;
    default:
      error = describe("stat", path, code);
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

// --- The steps of a replacement (replace_file.h) ---------------------------------------

namespace replacing {

// Codes of the program's own, apart from the system's (bit 29 marks them).
constexpr Error kOwnCode = 1u << 29;
const Error kTooManyLinks = ERROR_CANT_RESOLVE_FILENAME;
const Error kIsDirectory = kOwnCode | 1;
const Error kNotRegular = kOwnCode | 2;

std::string describe(const char* operation, const std::string& path, Error code) {
  if (code == kIsDirectory) return platform::describe(operation, path, kIsADirectory);
  if (code == kNotRegular) return platform::describe(operation, path, kNotARegularFile);
  return platform::describe(operation, path, static_cast<DWORD>(code));
}

namespace {

std::wstring wideName(const std::string& name) {
  std::wstring wide;
  DWORD code = 0;
  filePath(name, wide, code);
  return wide;
}

bool isMissing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Opens a name with no access to its data, following links, for its information.
Handle openToInspect(const std::wstring& wide, DWORD access = 0) {
  return Handle(::CreateFileW(wide.c_str(), access,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// True when the file has data streams other than its text, which stay with the old
// file in a rename. Where they cannot be listed, there are none: a volume without streams
// (FAT) on Windows, and Wine, which implements no listing.
bool hasOtherStreams(const std::wstring& wide) {
  WIN32_FIND_STREAM_DATA stream;
  const HANDLE search = ::FindFirstStreamW(wide.c_str(), FindStreamInfoStandard, &stream, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    return code != ERROR_HANDLE_EOF && code != ERROR_CALL_NOT_IMPLEMENTED &&
           code != ERROR_INVALID_FUNCTION && code != ERROR_NOT_SUPPORTED;
  }
  bool other = false;
  do {
    other = std::wcscmp(stream.cStreamName, L"::$DATA") != 0;
  } while (!other && ::FindNextStreamW(search, &stream));
  ::FindClose(search);
  return other;
}

// Gives `to` the owner and the access control list of `from`.
// True when both access lists hold the same entries in the same order (or both are none).
bool sameAcl(PACL a, PACL b) {
  if (a == nullptr || b == nullptr) return a == b;
  ACL_SIZE_INFORMATION sizeA{};
  ACL_SIZE_INFORMATION sizeB{};
  if (!::GetAclInformation(a, &sizeA, sizeof sizeA, AclSizeInformation) ||
      !::GetAclInformation(b, &sizeB, sizeof sizeB, AclSizeInformation)) {
    return false;
  }
  return sizeA.AclBytesInUse == sizeB.AclBytesInUse && std::memcmp(a, b, sizeA.AclBytesInUse) == 0;
}

bool copySecurity(HANDLE from, HANDLE to) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR held = nullptr;
  if (::GetSecurityInfo(from, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &held) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  bool copied = ::GetSecurityDescriptorControl(held, &control, &revision);
  // What the new file was given at its creation (from its folder, as the old one was).
  PSID ownOwner = nullptr;
  PACL ownDacl = nullptr;
  PSECURITY_DESCRIPTOR own = nullptr;
  copied = copied && ::GetSecurityInfo(
                         to, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                         &ownOwner, nullptr, &ownDacl, nullptr, &own) == ERROR_SUCCESS;
  SECURITY_DESCRIPTOR_CONTROL ownControl = 0;
  copied = copied && ::GetSecurityDescriptorControl(own, &ownControl, &revision);
  // The access list only where it differs: set again, the same list is not always the same
  // file (under Wine it becomes other permission bits on the host).
  if (copied && !(sameAcl(dacl, ownDacl) &&
                  (control & SE_DACL_PROTECTED) == (ownControl & SE_DACL_PROTECTED))) {
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
    what |= (control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                          : UNPROTECTED_DACL_SECURITY_INFORMATION;
    copied = ::SetSecurityInfo(to, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr) ==
             ERROR_SUCCESS;
  }
  // The owner, where it differs and the process may give it.
  copied = copied && (::EqualSid(owner, ownOwner) ||
                      ::SetSecurityInfo(to, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner,
                                        nullptr, nullptr, nullptr) == ERROR_SUCCESS);
  if (own != nullptr) ::LocalFree(own);
  ::LocalFree(held);
  return copied;
}

constexpr wchar_t kBeside[] = L".rulewright-";

class SystemSteps final : public Steps {
 public:
  Error checkPath(const std::string& path) override {
    std::wstring wide;
    DWORD code = 0;
    return filePath(path, wide, code) ? 0 : code;
  }

  // The system gives the final name of a file at once, through any chain of links: where
  // it differs from the name asked for, that is the next name, and it is final itself.
  // Every existing file is asked, not only one marked as a link: Windows marks a symbolic
  // link as a reparse point, Wine marks none, and asking a file that is no link costs one
  // open more.
  Error readLink(const std::string& name, std::string& next) override {
    next.clear();
    const std::wstring wide = wideName(name);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = ::GetLastError();
      return isMissing(code) ? 0 : code;
    }
    Handle file = openToInspect(wide);
    if (!file.valid()) {
      // A link to a file that does not exist yet: the name is written through.
      const DWORD code = ::GetLastError();
      return isMissing(code) ? 0 : code;
    }
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = ::GetFinalPathNameByHandleW(file.get(), buffer.data(),
                                                       static_cast<DWORD>(buffer.size()), 0);
      if (length == 0) {
        // No final name: a file that is no reparse point is no link, on Windows as under
        // Wine (which gives no final name to a long path).
        const DWORD code = ::GetLastError();
        return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? code : 0;
      }
      if (length < buffer.size()) {
        buffer.resize(length);
        break;
      }
      buffer.resize(length);  // the size it needs, with its terminating NUL
    }
    if (buffer != wide && buffer != windows::longPathForm(wide)) next = narrow(buffer);
    return 0;
  }

  Error inspect(const std::string& name, Found& found) override {
    found = Found{};
    Handle file = openToInspect(wideName(name));
    if (!file.valid()) {
      const DWORD code = ::GetLastError();
      return isMissing(code) ? 0 : code;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
      found.kind = Found::Other;
    } else if (!::GetFileInformationByHandle(file.get(), &info)) {
      return ::GetLastError();
    } else {
      found.kind =
          (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Found::Directory : Found::Regular;
      found.links = info.nNumberOfLinks;
      found.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    }
    return 0;
  }

  Error listBeside(const std::string& target, std::vector<std::string>& names) override {
    names.clear();
    const std::size_t folder = target.find_last_of("\\/") + 1;  // 0 where there is none
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW((wideName(target) + kBeside + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      return isMissing(code) || code == ERROR_NO_MORE_FILES ? 0 : code;
    }
    do {
      names.push_back(target.substr(0, folder) + narrow(found.cFileName));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    std::sort(names.begin(), names.end());
    return 0;
  }

  Error createBeside(Open which, const std::string& target, std::string& name) override {
    const std::wstring wide = wideName(target);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      const std::wstring candidate = wide + kBeside + std::to_wstring(::GetCurrentProcessId()) +
                                     L"-" + std::to_wstring(::GetTickCount64() + attempt);
      name = narrow(candidate);
      Handle created(::CreateFileW(candidate.c_str(),
                                   GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC, 0,
                                   nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (created.valid()) {
        file(which) = std::move(created);
        return 0;
      }
      if (::GetLastError() != ERROR_FILE_EXISTS) return ::GetLastError();
    }
    return ERROR_FILE_EXISTS;
  }

  Error giveMode(Open /*which*/, unsigned /*mode*/) override {
    return 0;  // Windows has no permission bits
  }

  bool carryOver(const std::string& target, Open which) override {
    const std::wstring wide = wideName(target);
    Handle old = openToInspect(wide, READ_CONTROL | FILE_READ_ATTRIBUTES);
    FILE_BASIC_INFO basic;
    if (!old.valid() ||
        !::GetFileInformationByHandleEx(old.get(), FileBasicInfo, &basic, sizeof basic)) {
      return false;
    }
    // Read-only is not given to the new file: the system refuses to move a file over a
    // read-only one, which is so never replaced.
    if (hasOtherStreams(wide) || !copySecurity(old.get(), handle(which))) return false;
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO fresh{};  // times of 0 stay as they are
    fresh.FileAttributes =
        (basic.FileAttributes & kKept) ? (basic.FileAttributes & kKept) : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(handle(which), FileBasicInfo, &fresh, sizeof fresh);
  }

  Error readChunks(const std::string& name,
                   const std::function<bool(std::string_view)>& take) override {
    Handle opened(::CreateFileW(wideName(name).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!opened.valid()) return ::GetLastError();
    std::vector<char> buffer(kChunk);
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(opened.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                      nullptr)) {
        return ::GetLastError();
      }
      if (got == 0 || !take(std::string_view(buffer.data(), got))) return 0;
    }
  }

  Error openExisting(const std::string& name) override {
    Handle opened(::CreateFileW(wideName(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    if (!opened.valid()) return ::GetLastError();
    file(Open::Target) = std::move(opened);
    return 0;
  }

  Error readAll(Open which, std::string& content) override {
    LARGE_INTEGER start{};
    LARGE_INTEGER size{};
    if (!::SetFilePointerEx(handle(which), start, nullptr, FILE_BEGIN) ||
        !::GetFileSizeEx(handle(which), &size) ||
        !readToEnd(handle(which), static_cast<std::size_t>(size.QuadPart), content)) {
      return ::GetLastError();
    }
    return 0;
  }

  // WriteFile takes one buffer: several pieces are joined first, so that the text goes in
  // one write.
  Error write(Open which, std::uint64_t offset, std::span<const std::string_view> pieces) override {
    std::string joined;
    std::string_view data = pieces.empty() ? std::string_view() : pieces[0];
    if (pieces.size() > 1) {
      for (std::string_view piece : pieces)
        joined.append(piece);
      data = joined;
    }
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(handle(which), at, nullptr, FILE_BEGIN)) return ::GetLastError();
    while (!data.empty()) {
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size(), kMaxWrite));
      DWORD written = 0;
      if (!::WriteFile(handle(which), data.data(), piece, &written, nullptr)) {
        return ::GetLastError();
      }
      if (written == 0) return ERROR_WRITE_FAULT;
      data.remove_prefix(written);
    }
    return 0;
  }

  Error truncate(Open which, std::uint64_t size) override {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFilePointerEx(handle(which), at, nullptr, FILE_BEGIN) &&
                   ::SetEndOfFile(handle(which))
               ? 0
               : ::GetLastError();
  }

  Error sync(Open which) override {
    return ::FlushFileBuffers(handle(which)) ? 0 : ::GetLastError();
  }

  Error close(Open which) override {
    Handle& open = file(which);
    if (!open.valid()) return 0;
    return ::CloseHandle(open.release()) ? 0 : ::GetLastError();
  }

  Error moveTo(const std::string& from, const std::string& to, bool replace) override {
    const std::wstring wideTo = wideName(to);
    if (!replace) {
      // Windows refuses to move a file without MOVEFILE_REPLACE_EXISTING to a name that a
      // symbolic link to a missing file holds (ERROR_ALREADY_EXISTS); Wine shows no such
      // link and renames over it. A file created new there and closed at once, which
      // removes it again, keeps Windows's refusal under Wine: where it cannot be created,
      // the name is taken.
      Handle probe(::CreateFileW(wideTo.c_str(), DELETE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
      if (!probe.valid()) return ::GetLastError();
    } else if (const DWORD attributes = ::GetFileAttributesW(wideTo.c_str());
               attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      // Windows refuses to move a file over a read-only one (ERROR_ACCESS_DENIED); Wine
      // moves it. Refused here, the read-only file keeps its text under Wine too.
      return ERROR_ACCESS_DENIED;
    }
    // One step that replaces: the name never stands empty (ReplaceFileW renames the old
    // file away first, under Wine).
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    return ::MoveFileExW(wideName(from).c_str(), wideTo.c_str(), flags) ? 0 : ::GetLastError();
  }

  bool nameTaken(Error code) override {
    return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
  }

  Error remove(const std::string& name) override {
    return ::DeleteFileW(wideName(name).c_str()) ? 0 : ::GetLastError();
  }

 private:
  // The most one WriteFile is given.
  static constexpr std::size_t kMaxWrite = 1u << 30;

  Handle& file(Open which) { return files_[static_cast<std::size_t>(which)]; }
  HANDLE handle(Open which) { return file(which).get(); }

  Handle files_[3];
};

}  // namespace

std::unique_ptr<Steps> systemSteps() {
  return std::make_unique<SystemSteps>();
}

}  // namespace replacing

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

// A pipe for a program's standard input that holds all of `text`, written before the
// program starts: a pipe's buffer is as large as asked for, so the write never waits on
// the reader, and the tool needs no second thread to feed it. The read end is inherited.
Handle inputPipe(std::string_view text) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readRaw = nullptr;
  HANDLE writeRaw = nullptr;
  if (text.size() > 0x7fffffff) return Handle();
  if (!::CreatePipe(&readRaw, &writeRaw, &inherit, static_cast<DWORD>(text.size()) + 1))
    return Handle();
  Handle readEnd(readRaw);
  Handle writeEnd(writeRaw);
  ::SetHandleInformation(writeEnd.get(), HANDLE_FLAG_INHERIT, 0);
  while (!text.empty()) {
    DWORD wrote = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    if (!::WriteFile(writeEnd.get(), text.data(), ask, &wrote, nullptr) || wrote == 0)
      return Handle();
    text.remove_prefix(wrote);
  }
  return readEnd;
}

// Starts `executable` with `commandLine` and the three handles as its standard input,
// output and error, which it inherits, and no other handle of the tool. The process, or
// no handle when it could not start.
Handle createProcess(const std::wstring& executable, std::wstring& commandLine, const Handle& input,
                     const Handle& output, const Handle& errors) {
  HANDLE inherited[3] = {input.get(), output.get(), errors.get()};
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
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = errors.get();
  if (haveList) startup.lpAttributeList = list;

  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof process);
  // The program is named by its absolute path, so Windows searches nothing itself.
  const BOOL started = ::CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr,
                                        TRUE, haveList ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr,
                                        nullptr, &startup.StartupInfo, &process);
  if (haveList) ::DeleteProcThreadAttributeList(list);
  if (!started) return Handle();
  ::CloseHandle(process.hThread);
  return Handle(process.hProcess);
}

// Starts `executable` with the command line `commandLine`, standard input from the null
// device or from `text`, standard output into a pipe and standard error discarded. The
// child inherits these three handles and no other handle of the tool.
std::optional<Child> startProgram(const std::wstring& executable, std::wstring commandLine,
                                  std::optional<std::string_view> text) {
  Handle input = text ? inputPipe(*text) : openNul(GENERIC_READ);
  Handle errors = openNul(GENERIC_WRITE);
  if (!input.valid() || !errors.valid()) return std::nullopt;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readRaw = nullptr;
  HANDLE writeRaw = nullptr;
  if (!::CreatePipe(&readRaw, &writeRaw, &inherit, 0)) return std::nullopt;
  Handle readEnd(readRaw);
  Handle writeEnd(writeRaw);
  ::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

  Handle process = createProcess(executable, commandLine, input, writeEnd, errors);
  if (!process.valid()) return std::nullopt;
  // The write end is closed on return: then only the child holds it, and the reads end
  // when the child does.
  return Child{std::move(process), std::move(readEnd)};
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
  return runProgram(program, args, std::nullopt, output);
}

bool runProgram(const std::string& program, const std::vector<std::string>& args,
                std::optional<std::string_view> input, std::string& output) {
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
  std::optional<Child> child =
      startProgram(executable, windows::commandLine(executable, wideArgs), input);
  if (!child) return false;
  const bool drained = drainOutput(child->output, output);
  child->output.reset();
  const bool exitedWell = waitForExit(child->process);
  return drained && exitedWell;
}

// Programs: each running one writes its output and errors into files of its own (deleted
// when closed), its input written before it starts (inputPipe); next waits for any of the
// processes to end and then reads its files. Anonymous pipes cannot be waited on together,
// files can simply be read afterwards.
namespace {

// A temporary file the child inherits for writing, deleted when its last handle closes.
Handle temporaryFile() {
  std::wstring dir(MAX_PATH + 1, L'\0');
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
  if (length == 0 || length > dir.size()) return Handle();
  dir.resize(length);
  std::wstring name(MAX_PATH + 1, L'\0');
  if (::GetTempFileNameW(dir.c_str(), L"rwt", 0, name.data()) == 0) return Handle();
  name.resize(std::wcslen(name.c_str()));
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                              nullptr));
}

bool readBack(const Handle& file, std::string& into) {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN)) return false;
  char chunk[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) return false;
    if (got == 0) return true;
    into.append(chunk, got);
  }
}

}  // namespace

struct Programs::State {
  struct Running {
    int id = 0;
    Handle process, output, errors;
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
  run.output = temporaryFile();
  run.errors = temporaryFile();
  Handle in = input ? inputPipe(*input) : openNul(GENERIC_READ);
  const std::wstring executable = findOnPath(program);
  bool usable = run.output.valid() && run.errors.valid() && in.valid() && !executable.empty();
  std::vector<std::wstring> wideArgs;
  for (const std::string& arg : args) {
    usable = usable && arg.find('\0') == std::string::npos;
    wideArgs.push_back(widen(arg));
  }
  if (usable) {
    std::wstring commandLine = windows::commandLine(executable, wideArgs);
    run.process = createProcess(executable, commandLine, in, run.output, run.errors);
    usable = run.process.valid();
  }
  if (!usable) {
    ProgramResult failed;
    failed.errors = program + " could not be started";
    state_->ended.emplace_back(id, std::move(failed));
    return id;
  }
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
  if (all.empty()) return std::nullopt;
  std::vector<HANDLE> handles;
  for (std::size_t i = 0; i < all.size() && i < MAXIMUM_WAIT_OBJECTS; ++i)
    handles.push_back(all[i].process.get());
  const DWORD waited =
      ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
  std::size_t index = 0;
  if (waited >= WAIT_OBJECT_0 && waited < WAIT_OBJECT_0 + handles.size()) {
    index = waited - WAIT_OBJECT_0;
  } else {
    ::WaitForSingleObject(handles[0], INFINITE);  // the wait failed: take the first in turn
  }
  State::Running run = std::move(all[index]);
  all.erase(all.begin() + static_cast<std::ptrdiff_t>(index));
  ProgramResult result;
  DWORD exitCode = 1;
  result.ok = ::GetExitCodeProcess(run.process.get(), &exitCode) && exitCode == 0;
  if (!readBack(run.output, result.output)) result.ok = false;
  readBack(run.errors, result.errors);
  return std::pair<int, ProgramResult>(run.id, std::move(result));
}

void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
  ::SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
}

std::optional<std::string> environment(const std::string& name) {
  const std::wstring wide = widen(name);
  const DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  if (got >= size) return std::nullopt;  // changed between the two calls
  value.resize(got);
  return narrow(value);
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

namespace {

// The directory a stop removes (removeOnStop), set before the handler is.
std::wstring stopDirectory;

// Runs in a thread of its own while the program goes on: removes the directory (a program
// that holds a file in it ends at the same Ctrl-C, so it is tried again a while) and ends
// the process.
BOOL WINAPI onConsoleStop(DWORD event) {
  const UINT code = event == CTRL_C_EVENT ? 130 : 143;
  for (int attempt = 0; attempt < 50 && !stopDirectory.empty(); ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(stopDirectory), ec);
    if (!ec && !std::filesystem::exists(std::filesystem::path(stopDirectory), ec)) break;
    ::Sleep(100);
  }
  ::ExitProcess(code);
  return TRUE;
}

}  // namespace

void removeOnStop(const std::string& directory) {
  if (directory.empty()) {
    ::SetConsoleCtrlHandler(onConsoleStop, FALSE);
    stopDirectory.clear();
    return;
  }
  stopDirectory = widen(directory);
  ::SetConsoleCtrlHandler(onConsoleStop, TRUE);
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

unsigned processorCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    for (; process != 0; process &= process - 1)
      ++count;
    return count;
  }
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1u;
}

std::optional<std::string> readStandardInput() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == INVALID_HANDLE_VALUE || input == nullptr) return std::nullopt;
  std::string text;
  char buffer[65536];
  while (true) {
    DWORD got = 0;
    if (!::ReadFile(input, buffer, sizeof buffer, &got, nullptr)) {
      // The end of a pipe is an error of its own.
      if (::GetLastError() == ERROR_BROKEN_PIPE) return text;
      return std::nullopt;
    }
    if (got == 0) return text;
    text.append(buffer, got);
  }
}

}  // namespace rw::platform
