// The editor settings output: one setting of the workspace settings file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"

namespace rw {

inline constexpr std::string_view kInstructionsKey =
    "github.copilot.chat.commitMessageGeneration.instructions";

enum class SettingsOutcome {
  Write,           // write the text
  Overwrite,       // the file held only white space: write the text after a warning
  LeaveUnchanged,  // the file holds something that is not a JSON object or null
};

// Computes the new settings text (with its final line feed) from the existing file's
// text (nullopt when there is no file) and the configured instruction files.
SettingsOutcome settingsText(const std::optional<std::string>& existing,
                             const std::vector<std::string>& instructionFiles, std::string& text);

// Produces the vscode output; returns true when the settings file was written. `cwd` is
// the working directory the run started in.
bool updateEditorSettings(const OutputConfig& outputCfg, const std::string& projectRoot,
                          const std::string& cwd, bool dryRun);

}  // namespace rw
