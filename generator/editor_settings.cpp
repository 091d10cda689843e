#include "editor_settings.h"

#include "output_file.h"
#include "platform.h"
#include "report.h"

namespace rw {

bool updateEditorSettings(const OutputConfig& outputCfg, const std::string& projectRoot,
                          const std::string& cwd, bool dryRun) {
  const std::string outputPath = outputPathFor(projectRoot, outputCfg.Path, cwd);
  if (outputCfg.InstructionFiles.empty()) {
    report::noInstructionFiles();
    return false;
  }

  // A file that cannot be read is never replaced: its settings would be lost. Only one that
  // does not exist starts empty; a status that fails for another reason is a failed read.
  std::optional<std::string> existing;
  std::string error;
  const platform::Status status = platform::status(outputPath, error);
  if (status != platform::Status::Missing) {
    if (status == platform::Status::Exists) existing = platform::readFile(outputPath, error);
    if (!existing) {
      report::error(outputCfg.Path, error);
      return false;
    }
  }

  std::string text;
  switch (settingsText(existing, outputCfg.InstructionFiles, text)) {
    case SettingsOutcome::LeaveUnchanged:
      // What a stopped run left beside it may be the settings as they were.
      if (!dryRun) {
        for (const std::string& file : platform::filesLeftBeside(outputPath))
          report::leftBeside(outputCfg.Path, file);
      }
      report::settingsLeftUnchanged(outputCfg.Path);
      return false;
    case SettingsOutcome::Overwrite:
      report::settingsOverwritten(outputCfg.Path);
      break;
    case SettingsOutcome::Write:
      break;
  }
  // The file holds the user's other settings: it is replaced only by a complete new one.
  return writeOutput(outputCfg.Path, outputPath, text, dryRun);
}

}  // namespace rw
