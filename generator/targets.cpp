#include "targets.h"

#include <optional>

#include "editor_settings.h"
#include "paths.h"
#include "platform.h"

namespace rw {
namespace {

constexpr unsigned kFileMode = 0644;
constexpr unsigned kDirectoryMode = 0755;

}  // namespace

std::string outputPathFor(const std::string& projectRoot, const std::string& configuredPath) {
  std::string joined = paths::join(projectRoot, configuredPath);
  if (paths::isAbsolute(joined)) return joined;  // the usual case: no need for the cwd
  return paths::absolute(joined, platform::currentDirectory());
}

bool writeOutput(std::string_view label, const std::string& outputPath,
                 std::span<const std::string_view> pieces, bool dryRun, WriteMode mode) {
  if (dryRun) {
    std::string frame = "  --- " + std::string(label) + " (dry-run) ---\n";
    for (std::string_view piece : pieces)
      frame.append(piece);
    frame.append("  --- end ---\n\n");
    platform::writeStdout(frame);
    return false;
  }
  platform::makeDirectories(paths::directory(outputPath), kDirectoryMode);
  std::string error;
  bool written;
  if (mode == WriteMode::Replace) {
    std::string text;
    for (std::string_view piece : pieces)
      text.append(piece);
    written = platform::replaceFile(outputPath, text, kFileMode, error);
  } else {
    written = platform::writeFile(outputPath, pieces, kFileMode, error);
  }
  if (!written) {
    platform::printLine("  [ERR]  " + std::string(label) + ": " + error);
    return false;
  }
  platform::printLine("  [WRITE] " + std::string(label));
  return true;
}

int writeOutputs(const std::vector<FileBlock>& fileBlocks, const TemplateMap& templateMap,
                 const Vars& vars, const std::map<std::string, OutputConfig>& outputs,
                 const std::string& projectRoot, bool dryRun) {
  int filesWritten = 0;
  std::optional<MarkdownPieces> pieces;
  for (const char* type : {"agents", "copilot", "vscode"}) {
    auto entry = outputs.find(type);
    if (entry == outputs.end() || !entry->second.Enabled) continue;
    const OutputConfig& outputCfg = entry->second;

    if (std::string_view(type) == "vscode") {
      if (updateEditorSettings(outputCfg, projectRoot, dryRun)) ++filesWritten;
      continue;
    }

    auto templatePath = templateMap.find(type);
    if (templatePath == templateMap.end() || !platform::fileExists(templatePath->second)) {
      platform::printLine(std::string("  [SKIP] Template not found for output type \"") + type +
                          "\"");
      continue;
    }
    std::string header;
    std::string error;
    if (!readHeader(templatePath->second, vars, header, error)) {
      platform::printLine("  [ERR]  " + outputCfg.Path + ": " + error);
      continue;
    }
    // The body is the same for every Markdown output; it is laid out once.
    if (!pieces) pieces.emplace(fileBlocks);
    if (writeOutput(outputCfg.Path, outputPathFor(projectRoot, outputCfg.Path),
                    pieces->with(header), dryRun)) {
      ++filesWritten;
    }
  }
  return filesWritten;
}

}  // namespace rw
