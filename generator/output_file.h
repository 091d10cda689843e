// One finished output delivered: written to its file, or shown under dry-run. Used by the
// output stage for the Markdown outputs and by the settings output for the settings file.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace rw {

// The absolute file-system path of an output configured as `configuredPath`: joined to
// the project root and, when that is relative, to the working directory `cwd`.
std::string outputPathFor(const std::string& projectRoot, const std::string& configuredPath,
                          const std::string& cwd);

// How an output file is written.
enum class WriteMode {
  Overwrite,  // written over in place and cut after the new bytes (generated files)
  Replace,    // written beside and moved into place, so a failure never loses the old file
};

// Delivers one finished text: shows it between frame lines under dry-run, otherwise
// creates the directory chain and writes the file. Returns true when a file was written.
bool writeOutput(std::string_view label, const std::string& outputPath,
                 std::span<const std::string_view> pieces, bool dryRun,
                 WriteMode mode = WriteMode::Overwrite);

inline bool writeOutput(std::string_view label, const std::string& outputPath,
                        std::string_view text, bool dryRun, WriteMode mode = WriteMode::Overwrite) {
  return writeOutput(label, outputPath, std::span<const std::string_view>(&text, 1), dryRun, mode);
}

}  // namespace rw
