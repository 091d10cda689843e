// One finished output delivered: written to its file, or shown under dry-run. Used by the
// output stage for the Markdown outputs and by the settings output for the settings file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform.h"

namespace rw {

// The absolute file-system path of an output configured as `configuredPath`: joined to
// the project root and, when that is relative, to the working directory `cwd`.
std::string outputPathFor(const std::string& projectRoot, const std::string& configuredPath,
                          const std::string& cwd);

// How an output file is written.
enum class WriteMode {
  Overwrite,  // truncated and rewritten in place (generated files)
  Replace,    // written beside and moved into place, so a failure never loses the old file
};

using platform::PieceLists;

// Writes one finished text without printing anything: creates the directory chain, then
// the file. Returns nothing when the file was written, else the error message. Safe to
// call from several threads at once for different files.
std::optional<std::string> writeOutputFile(const std::string& outputPath, PieceLists output,
                                           WriteMode mode);

// Creates the directory chain and the file, where missing, as `writeOutputFile` would, and
// tells which file the path names; nothing when that cannot be told.
std::optional<platform::FileId> outputFileId(const std::string& outputPath);

// Prints the line for a write that `writeOutputFile` returned `error` for; returns true
// when the file was written.
bool reportWrite(std::string_view label, const std::optional<std::string>& error);

// Delivers one finished text: shows it between frame lines under dry-run, otherwise
// creates the directory chain and writes the file. Returns true when a file was written.
bool writeOutput(std::string_view label, const std::string& outputPath, PieceLists text,
                 bool dryRun, WriteMode mode = WriteMode::Overwrite);

inline bool writeOutput(std::string_view label, const std::string& outputPath,
                        std::string_view text, bool dryRun, WriteMode mode = WriteMode::Overwrite) {
  const std::span<const std::string_view> pieces(&text, 1);
  return writeOutput(label, outputPath, PieceLists(&pieces, 1), dryRun, mode);
}

}  // namespace rw
