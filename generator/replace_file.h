// The replacement of an output (platform::replaceFile), inside the platform unit:
// replace_file.cpp holds the one policy for both systems (ARCHITECTURE.md, "The
// replacement"), which takes every step that touches the file system through the small
// interface `Steps` declared here. platform_posix.cpp and platform_windows.cpp each give
// theirs (systemSteps); the tests give one that wraps it and fails or stops at a chosen
// step. Only the platform unit and its tests include this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace rw::platform::replacing {

// The system's error code (errno, or GetLastError() on Windows); 0 means success.
using Error = std::uint32_t;

// Codes of the failures the replacement itself finds: too many links in a row, a
// directory, and something that is no regular file (a device).
extern const Error kTooManyLinks;
extern const Error kIsDirectory;
extern const Error kNotRegular;

// "<operation> <path>: <the system's text for the code>".
std::string describe(const char* operation, const std::string& path, Error code);

// What is at a name, links not followed further.
struct Found {
  enum Kind { Missing, Regular, Directory, Other } kind = Missing;
  std::uint32_t links = 0;  // how many names the file has
  std::uint64_t size = 0;   // a regular file's size in bytes
};

// The files a replacement holds open, at most one of each; the steps keep them and close
// any still open when they end.
enum class Open {
  Target,     // the file itself, written over in place
  Temporary,  // the new file beside it, moved over it
  Copy,       // the copy of its old text beside it, while it is written in place
};

// Every step of a replacement that touches the file system. Each returns the system's
// code (0: done); names are UTF-8 paths.
class Steps {
 public:
  virtual ~Steps() = default;

  // The code to report for a path that names no file of the system (a NUL byte; on
  // Windows, bytes that are not UTF-8), 0 for any other.
  virtual Error checkPath(const std::string& path) = 0;
  // Sets `next` to the name that the symbolic link `name` leads to (relative to the
  // link's folder where the link is relative), or to "" where `name` is no link or does
  // not exist. Links to links are followed by calling again.
  virtual Error readLink(const std::string& name, std::string& next) = 0;
  virtual Error inspect(const std::string& name, Found& found) = 0;
  // The files "<target>.rulewright-..." in the target's folder, as paths, in name order.
  virtual Error listBeside(const std::string& target, std::vector<std::string>& names) = 0;
  // Creates a file beside `target` under a name nobody else uses
  // ("<target>.rulewright-..."), open as `which` for writing and reading (on POSIX
  // systems with mode 0600 until giveMode or carryOver is applied to it). `name` is set
  // also on failure, to the name (or the pattern of the names) tried.
  virtual Error createBeside(Open which, const std::string& target, std::string& name) = 0;
  // Gives a new file the permissions of a file created with `mode` (POSIX: less the
  // umask; nothing on Windows).
  virtual Error giveMode(Open which, unsigned mode) = 0;
  // Gives the open file everything of the existing file `target` that replacing one by
  // the other would lose and a plain write keeps: POSIX: mode bits, owner and group,
  // extended attributes on Linux (an access control list is one); Windows: attributes but
  // read-only, owner, access control list, and the file must have no other data streams.
  // False where any of it cannot be given.
  virtual bool carryOver(const std::string& target, Open which) = 0;
  // Reads the existing file `name`, opened for reading only and closed again, in pieces
  // of at most kChunk bytes from its start, handing each to `take` until it returns false
  // or the file ends: to tell whether it already holds the new text without a buffer of
  // its size.
  static constexpr std::size_t kChunk = 64 * 1024;
  virtual Error readChunks(const std::string& name,
                           const std::function<bool(std::string_view)>& take) = 0;
  // Opens an existing file as Open::Target, for reading and writing it in place.
  virtual Error openExisting(const std::string& name) = 0;
  // Reads the whole open file from its start.
  virtual Error readAll(Open which, std::string& content) = 0;
  // Writes the pieces one after the other from `offset`, with as few writes as the
  // system allows (one, where it takes them all at once).
  virtual Error write(Open which, std::uint64_t offset,
                      std::span<const std::string_view> pieces) = 0;
  virtual Error truncate(Open which, std::uint64_t size) = 0;
  // Waits until what was written is stored.
  virtual Error sync(Open which) = 0;
  // Closes the file; closing one that is not open does nothing.
  virtual Error close(Open which) = 0;
  // Gives the file `from` the name `to` in one step, replacing a file of that name where
  // `replace` is set (never a read-only one). Without `replace`, Windows fails where a
  // name is taken although nothing shows there (nameTaken tells); POSIX systems, where
  // the links were followed, rename.
  virtual Error moveTo(const std::string& from, const std::string& to, bool replace) = 0;
  // True when a moveTo without `replace` failed because something stands at the name.
  virtual bool nameTaken(Error code) = 0;
  virtual Error remove(const std::string& name) = 0;
};

// The steps of this system, with no file open.
std::unique_ptr<Steps> systemSteps();

// platform::filesLeftBeside, every step taken through `steps`.
std::vector<std::string> filesLeftBeside(Steps& steps, const std::string& path);

// The replacement, every step taken through `steps`.
bool replaceFile(Steps& steps, const std::string& path, std::span<const std::string_view> pieces,
                 unsigned mode, std::string& error, ReplaceNotes& notes);

}  // namespace rw::platform::replacing
