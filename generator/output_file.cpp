/*
 * Resolves an output's absolute path and, in a separate call, either shows its pieces under
 * dry-run or creates the directories, writes the file and reports the outcome.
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
  std::string joined = paths::join(projectRoot, configuredPath);
  if (paths::isAbsolute(joined)) return joined;  // the usual case: already clean
  // A relative root ends up here: root "proj", path "AGENTS.md" and cwd "/w" give
  // "/w/proj/AGENTS.md".
  return paths::absolute(joined, cwd);
}

bool writeOutput(std::string_view label, const std::string& outputPath,
                 std::span<const std::string_view> pieces, bool dryRun, WriteMode mode) {
  if (dryRun) {
    report::dryRun(label, pieces);
    // False means no file was written, the same result as a failed write below.
    return false;
  }
  platform::makeDirectories(paths::directory(outputPath), kDirectoryMode);
  std::string error;
  bool written;
  if (mode == WriteMode::Replace) {
    // replaceFile takes one contiguous text, so the pieces are joined first.
    std::string text;
    for (std::string_view piece : pieces)
      text.append(piece);
    written = platform::replaceFile(outputPath, text, kFileMode, error);
  } else {
    written = platform::writeFile(outputPath, pieces, kFileMode, error);
  }
  if (!written) {
    report::error(label, error);
    return false;
  }
  report::written(label);
  return true;
}

}  // namespace rw
