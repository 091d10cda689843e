#include "targets.h"

#include "editor_settings.h"
#include "paths.h"
#include "platform.h"

namespace rw {
namespace {

constexpr unsigned kFileMode = 0644;
constexpr unsigned kDirectoryMode = 0755;

void printLine(std::string line) {
  line += '\n';
  platform::writeStdout(line);
}

}  // namespace

std::string outputPathFor(const std::string& projectRoot, const std::string& configuredPath) {
  std::string joined = paths::join(projectRoot, configuredPath);
  if (paths::isAbsolute(joined)) return paths::clean(joined);
  return paths::absolute(joined, platform::currentDirectory());
}

bool writeOutput(std::string_view label, const std::string& outputPath, std::string_view text,
                 bool dryRun) {
  if (dryRun) {
    printLine("  --- " + std::string(label) + " (dry-run) ---");
    platform::writeStdout(text);
    printLine("  --- end ---\n");
    return false;
  }
  platform::makeDirectories(paths::directory(outputPath), kDirectoryMode);
  std::string error;
  if (!platform::writeFile(outputPath, text, kFileMode, error)) {
    printLine("  [ERR]  " + std::string(label) + ": " + error);
    return false;
  }
  printLine("  [WRITE] " + std::string(label));
  return true;
}

int writeOutputs(const std::vector<FileBlock>& fileBlocks, const TemplateMap& templateMap,
                 const Vars& vars, const std::map<std::string, OutputConfig>& outputs,
                 const std::string& projectRoot, bool dryRun) {
  int filesWritten = 0;
  for (const char* type : {"agents", "copilot", "vscode"}) {
    auto entry = outputs.find(type);
    if (entry == outputs.end() || !entry->second.Enabled) continue;
    const OutputConfig& outputCfg = entry->second;

    if (std::string_view(type) == "vscode") {
      if (updateEditorSettings(outputCfg, projectRoot, dryRun)) ++filesWritten;
      continue;
    }

    auto templatePath = templateMap.find(type);
    if (templatePath == templateMap.end() ||
        platform::status(templatePath->second) != platform::Status::Exists) {
      printLine(std::string("  [SKIP] Template not found for output type \"") + type + "\"");
      continue;
    }
    std::string text;
    std::string error;
    if (!emit(fileBlocks, templatePath->second, vars, text, error)) {
      printLine("  [ERR]  " + outputCfg.Path + ": " + error);
      continue;
    }
    if (writeOutput(outputCfg.Path, outputPathFor(projectRoot, outputCfg.Path), text, dryRun)) {
      ++filesWritten;
    }
  }
  return filesWritten;
}

}  // namespace rw
