// One finished output delivered: written to its file, or shown under dry-run. Used by the
// output stage for the Markdown outputs and by the settings output for the settings file;
// the ignore file names what was left beside it with the same report lines.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace rw {

// The absolute file-system path of an output configured as `configuredPath`: joined to
// the project root and, when that is relative, to the working directory `cwd`.
std::string outputPathFor(const std::string& projectRoot, const std::string& configuredPath,
                          const std::string& cwd);

// Delivers one finished text: shows it between frame lines under dry-run, otherwise
// creates the directory chain and replaces the file (platform::replaceFile), naming any
// file an earlier run left beside it. Returns true when the file holds the new text.
bool writeOutput(std::string_view label, const std::string& outputPath,
                 std::span<const std::string_view> pieces, bool dryRun);

inline bool writeOutput(std::string_view label, const std::string& outputPath,
                        std::string_view text, bool dryRun) {
  return writeOutput(label, outputPath, std::span<const std::string_view>(&text, 1), dryRun);
}

}  // namespace rw
