// The replacement of a user's file (platform::replaceFile), inside the platform unit:
// replace_file.cpp holds the one policy for both systems, over the small steps declared
// here, which platform_posix.cpp and platform_windows.cpp implement. Only the platform
// unit and its tests include this header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// An open file (a descriptor or a handle), closed when it goes out of scope.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();
  bool valid() const { return native_ != kNone; }
  // Closes now; the error of the close, if any.
  Error close();

  static constexpr std::intptr_t kNone = -1;
  std::intptr_t native_ = kNone;
};

// Sets `next` to the name that the symbolic link `name` leads to (relative to the link's
// folder where the link is relative), or to "" where `name` is no link or does not exist.
// Links to links are followed by calling again.
Error readLink(const std::string& name, std::string& next);

// What is at a name, links not followed further.
struct Found {
  enum Kind { Missing, Regular, Directory, Other } kind = Missing;
  std::uint32_t links = 0;  // how many names the file has
};
Error inspect(const std::string& name, Found& found);

// Creates a file beside `target` under a name nobody else uses ("<target>.rulewright-..."),
// open for writing and reading (on POSIX systems with mode 0600 until `giveMode` or
// `carryOver` is applied to it).
Error createBeside(const std::string& target, std::string& name, File& file);

// Gives a new file the permissions of a new file created with `mode` (POSIX: less the
// umask; nothing on Windows).
Error giveMode(File& file, unsigned mode);

// Gives `file` everything of the existing file `target` that replacing one by the other
// would lose and a plain write keeps: POSIX: mode bits, owner and group, extended
// attributes on Linux (an access control list is one); Windows: attributes but read-only,
// owner, access control list, and the file must have no other data streams. False where
// any of it cannot be given.
bool carryOver(const std::string& target, File& file);

// Opens an existing file for reading and writing it in place.
Error openExisting(const std::string& name, File& file);

// Reads the whole file from its start.
Error readAll(File& file, std::string& content);

// Writes `data` from the file's start, cuts the file after it and waits until it is
// stored. A write that stops partway leaves the part written.
Error writeOver(File& file, std::string_view data);

// Gives the file `from` the name `to` in one step, replacing a file of that name where
// `replace` is set (never a read-only one). Without `replace`, Windows fails where a name
// is taken although nothing shows there (nameTaken tells); POSIX systems, where the
// links were followed, rename.
Error moveTo(const std::string& from, const std::string& to, bool replace);

// True when a moveTo without `replace` failed because something stands at the name.
bool nameTaken(Error code);

Error remove(const std::string& name);

// A path that names no file of the system (a NUL byte; on Windows, bytes that are not
// UTF-8) gives the error code to report for it.
Error checkPath(const std::string& path);

// The steps of a replacement, in the order they can come.
enum class Step {
  FollowLink,
  Inspect,
  CreateTemporary,
  CarryOver,  // its failure is no error: the file is written in place
  WriteTemporary,
  CloseTemporary,
  MoveTemporary,
  RemoveTemporary,
  OpenTarget,
  ReadOld,
  CreateCopy,
  WriteCopy,
  CloseCopy,
  WriteNew,
  WriteBack,
  RemoveCopy,
};

// Called by the tests before each step: a code other than 0 makes the step fail with it
// without being done; throwing stops the replacement there, as the end of the process
// would (no clean-up runs).
using Fault = Error (*)(Step step, void* context);

bool replaceFile(const std::string& path, std::string_view data, unsigned mode, std::string& error,
                 Fault fault, void* context);

}  // namespace rw::platform::replacing
