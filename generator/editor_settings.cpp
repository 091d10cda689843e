#include "editor_settings.h"

#include "json.h"
#include "output_file.h"
#include "platform.h"
#include "report.h"

namespace rw {
namespace {

bool onlyJsonWhiteSpace(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

}  // namespace

SettingsOutcome settingsText(const std::optional<std::string>& existing,
                             const std::vector<std::string>& instructionFiles, std::string& text) {
  SettingsOutcome outcome = SettingsOutcome::Write;
  json::Value settings = json::Value::object();
  if (existing) {
    std::string error;
    std::optional<json::Value> parsed = json::read(*existing, error);
    if (parsed && parsed->kind == json::Kind::Object) {
      settings = std::move(*parsed);
    } else if (parsed && parsed->kind == json::Kind::Null) {
      // Nothing to keep.
    } else if (onlyJsonWhiteSpace(*existing)) {
      outcome = SettingsOutcome::Overwrite;
    } else {
      text.clear();
      return SettingsOutcome::LeaveUnchanged;
    }
  }

  json::Value entries = json::Value::array();
  entries.items.reserve(instructionFiles.size());
  for (const std::string& file : instructionFiles) {
    json::Value entry = json::Value::object();
    entry.set("file", json::Value::string(file));
    entries.items.push_back(std::move(entry));
  }
  settings.set(std::string(kInstructionsKey), std::move(entries));
  text = json::write(settings);
  text += '\n';
  return outcome;
}

bool updateEditorSettings(const OutputConfig& outputCfg, const std::string& projectRoot,
                          const std::string& cwd, bool dryRun) {
  const std::string outputPath = outputPathFor(projectRoot, outputCfg.Path, cwd);
  if (outputCfg.InstructionFiles.empty()) {
    report::noInstructionFiles();
    return false;
  }

  std::optional<std::string> existing;
  if (platform::fileExists(outputPath)) {
    std::string error;
    existing = platform::readFile(outputPath, error);
    if (!existing) {
      // A file that cannot be read is never replaced: its settings would be lost.
      report::error(outputCfg.Path, error);
      return false;
    }
  }

  std::string text;
  switch (settingsText(existing, outputCfg.InstructionFiles, text)) {
    case SettingsOutcome::LeaveUnchanged:
      report::settingsLeftUnchanged(outputCfg.Path);
      return false;
    case SettingsOutcome::Overwrite:
      report::settingsOverwritten(outputCfg.Path);
      break;
    case SettingsOutcome::Write:
      break;
  }
  // The file holds the user's other settings: it is replaced only by a complete new one.
  return writeOutput(outputCfg.Path, outputPath, text, dryRun, WriteMode::Replace);
}

}  // namespace rw
