#include "output_file.h"

#include "paths.h"
#include "platform.h"
#include "report.h"
#include "text.h"

namespace rw {
namespace {

constexpr unsigned kFileMode = 0644;
constexpr unsigned kDirectoryMode = 0755;

}  // namespace

std::string outputPathFor(const std::string& projectRoot, const std::string& configuredPath,
                          const std::string& cwd) {
  std::string joined = paths::join(projectRoot, configuredPath);
  if (paths::isAbsolute(joined)) return joined;  // the usual case: already clean
  return paths::absolute(joined, cwd);
}

std::optional<std::string> writeOutputFile(const std::string& outputPath, PieceLists output,
                                           WriteMode mode) {
  platform::makeDirectories(paths::directory(outputPath), kDirectoryMode);
  std::string error;
  bool written;
  if (mode == WriteMode::Replace) {
    std::string joined;
    text::appendPieces(joined, output);
    written = platform::replaceFile(outputPath, joined, kFileMode, error);
  } else {
    written = platform::writeFile(outputPath, output, kFileMode, error);
  }
  if (written) return std::nullopt;
  return error;
}

std::optional<platform::FileId> outputFileId(const std::string& outputPath) {
  platform::makeDirectories(paths::directory(outputPath), kDirectoryMode);
  return platform::fileForWriting(outputPath, kFileMode);
}

bool reportWrite(std::string_view label, const std::optional<std::string>& error) {
  if (error) {
    report::error(label, *error);
    return false;
  }
  report::written(label);
  return true;
}

bool writeOutput(std::string_view label, const std::string& outputPath, PieceLists text,
                 bool dryRun, WriteMode mode) {
  if (dryRun) {
    report::dryRun(label, text);
    return false;
  }
  return reportWrite(label, writeOutputFile(outputPath, text, mode));
}

}  // namespace rw
