// The editor settings output: one setting of the workspace settings file.
#pragma once

#include <string>

#include "config.h"
#include "settings_text.h"

namespace rw {

// Produces the vscode output; returns true when the settings file was written. `cwd` is
// the working directory the run started in.
bool updateEditorSettings(const OutputConfig& outputCfg, const std::string& projectRoot,
                          const std::string& cwd, bool dryRun);

}  // namespace rw
