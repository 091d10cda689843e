// The operating-system services the tool needs, behind one small interface.
// CMake builds one of two implementations: platform_posix.cpp (Linux, macOS) or
// platform_windows.cpp. replaceFile's policy is shared, in replace_file.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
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

// On Status::Failed, `error` names the operation and the path, as readFile's errors do
// ("stat /p/x.md: Permission denied"). Only Missing means that there is no file: every
// file a run reads takes Failed as a failure to read it.
Status status(const std::string& path, std::string& error);

inline Status status(const std::string& path) {
  std::string error;
  return status(path, error);
}

// True when a status query of the path succeeds (a directory counts). Not for the files a
// run reads: they tell Missing from Failed.
inline bool fileExists(const std::string& path) {
  return status(path) == Status::Exists;
}

// Reads the whole file into `content`, in place of what it held; its storage is used again
// where it is large enough. On failure returns false and sets `error` to a message naming
// the operation and the path, for example "read /p/x.md: Is a directory". Only regular
// files are read; anything else (a FIFO, a device) is refused without blocking.
bool readFile(const std::string& path, std::string& content, std::string& error);

// The same, as a new string; nothing on failure.
inline std::optional<std::string> readFile(const std::string& path, std::string& error) {
  std::string content;
  if (!readFile(path, content, error)) return std::nullopt;
  return content;
}

// Writes the concatenation of `pieces` as the whole new content of the file, creating it
// with `mode` (subject to the process umask), or writing over an existing file from its
// start and cutting it after the new bytes, also when the writing stops partway (it keeps
// its permissions). No byte-order mark, no line-end conversion. No output is written
// this way (they are replaced, below) but, on Windows, one that a symbolic link to a
// missing file names (replace_file.cpp).
bool writeFile(const std::string& path, std::span<const std::string_view> pieces, unsigned mode,
               std::string& error);

inline bool writeFile(const std::string& path, std::string_view data, unsigned mode,
                      std::string& error) {
  return writeFile(path, std::span<const std::string_view>(&data, 1), mode, error);
}

// What a replacement tells besides its outcome.
struct ReplaceNotes {
  // The files "<name>.rulewright-..." that stood beside the file before the replacement
  // began (left by a run that was stopped, or that could not remove them): named, never
  // removed.
  std::vector<std::string> leftBeside;
  // Where the new text was written whole and yet a file of the replacement's own stays
  // beside it (its removal failed): which, and why. The replacement still succeeded.
  std::string warning;
};

// Replaces the file at `path` with the concatenation of `pieces`, so that after a stop at
// any step the file holds its whole old or its whole new text (written over in place, at
// most followed by line feeds), and a failure leaves the old text. A symbolic link stays:
// the file it names is replaced, or created (with `mode`, less the umask) where it does
// not exist yet. The rules, what is kept on each system, and the wording of `error` (the
// operation, the file that failed, what was kept) are in ARCHITECTURE.md, "The
// replacement". No byte-order mark, no line-end conversion.
bool replaceFile(const std::string& path, std::span<const std::string_view> pieces, unsigned mode,
                 std::string& error, ReplaceNotes& notes);

inline bool replaceFile(const std::string& path, std::string_view data, unsigned mode,
                        std::string& error, ReplaceNotes& notes) {
  return replaceFile(path, std::span<const std::string_view>(&data, 1), mode, error, notes);
}

inline bool replaceFile(const std::string& path, std::string_view data, unsigned mode,
                        std::string& error) {
  ReplaceNotes notes;
  return replaceFile(path, data, mode, error, notes);
}

// The files "<name>.rulewright-..." beside the file that `path` names (links followed), as
// a replacement names them in ReplaceNotes::leftBeside: for an output that a run leaves as
// it is. Nothing where there are none or the folder cannot be read.
std::vector<std::string> filesLeftBeside(const std::string& path);

// Creates `path` and every missing directory above it with `mode`. Returns false on
// failure; callers that let the following write report the failure ignore it.
bool makeDirectories(const std::string& path, unsigned mode);

// The current working directory, or an empty string when it cannot be determined.
std::string currentDirectory();

// Runs `program`, looked up by name on the executable search path (never in the
// current directory), with `args` as separate arguments and no shell. Standard input
// is the null device, standard output is captured into `output`, standard error is
// discarded. Returns true when the program started and exited with status 0.
bool runProgram(const std::string& program, const std::vector<std::string>& args,
                std::string& output);

// The same, with `input` given to the program as its standard input (the null device
// when there is none). The input is written while the output is read, so any sizes work.
bool runProgram(const std::string& program, const std::vector<std::string>& args,
                std::optional<std::string_view> input, std::string& output);

// Programs running at the same time, all watched from this one thread: the team program
// fetches many repositories at once this way. Each is started as runProgram starts one
// (by name on the search path, no shell), with its standard error captured as well.
struct ProgramResult {
  bool ok = false;     // started, and exited with status 0
  std::string output;  // standard output
  std::string errors;  // standard error
};

class Programs {
 public:
  Programs();
  ~Programs();  // waits for those still running
  Programs(const Programs&) = delete;
  Programs& operator=(const Programs&) = delete;

  // Starts a program, with `input` on its standard input (else the null device); returns
  // its number. One that cannot start ends at once, without success.
  int start(const std::string& program, const std::vector<std::string>& args,
            std::optional<std::string> input = std::nullopt);
  // Waits for the next program to end and returns its number and result; nothing when
  // none is left. (On Windows the programs run one after another, each in start.)
  std::optional<std::pair<int, ProgramResult>> next();
  std::size_t running() const;

  struct State;

 private:
  State* state_;
};

// Sets (or, with nothing, removes) a variable of the environment that programs started
// from now on inherit.
void setEnvironment(const std::string& name, const std::optional<std::string>& value);

// The value of a variable of the environment, as UTF-8; nothing when it is not set.
std::optional<std::string> environment(const std::string& name);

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

// From now on, an interrupt or a request to end (SIGINT and SIGTERM; Ctrl-C, Ctrl-Break and
// the console closed on Windows) ends the process with 130 or 143, once the programs it
// started are ended and `directory` is removed with all it holds. An empty `directory`
// gives the signals their default again. The team program's temporary directory uses it.
void removeOnStop(const std::string& directory);

// The arguments after the program's own name, as UTF-8 byte strings.
std::vector<std::string> arguments(int argc, char** argv);

// The number of processors this process may run on: those of its CPU affinity where the
// system keeps one (Linux, Windows), else those online; at least 1.
unsigned processorCount();

// Standard input, read to its end; nothing when it cannot be read.
std::optional<std::string> readStandardInput();

}  // namespace rw::platform
