/*
 * Resolves an output's path and delivers its text, turning the platform layer's results into
 * report lines.
 */
#include "output_file.h"

#include "paths.h"
#include "platform.h"
#include "report.h"

namespace rw {
namespace {

constexpr unsigned kFileMode = 0644;
constexpr unsigned kDirectoryMode = 0755;

}  // namespace

std::string outputPathFor(const std::string& projectRoot, const std::string& configuredPath,
                          const std::string& cwd) {
  // An absolute configuredPath still lands below the root: on POSIX, "/p" and "/x.md" give
  // "/p/x.md".
  std::string joined = paths::join(projectRoot, configuredPath);
  if (paths::isAbsolute(joined)) return joined;  // the usual case: already clean
  return paths::absolute(joined, cwd);
}

bool writeOutput(std::string_view label, const std::string& outputPath,
                 std::span<const std::string_view> pieces, bool dryRun) {
  if (dryRun) {
    report::dryRun(label, pieces);
    // False here means that nothing was written, not that something failed.
    return false;
  }
  // The result is ignored: without the directory the replacement below fails, and its error is
  // reported.
  platform::makeDirectories(paths::directory(outputPath), kDirectoryMode);
  std::string error;
  platform::ReplaceNotes notes;
  const bool written = platform::replaceFile(outputPath, pieces, kFileMode, error, notes);
  for (const std::string& file : notes.leftBeside)
    report::leftBeside(label, file);
  if (written) report::written(label);
  // A warning can accompany success, so it is tested apart from the outcome.
  if (!notes.warning.empty()) report::outputWarning(label, notes.warning);
  if (!written) report::error(label, error);
  return written;
}

}  // namespace rw
