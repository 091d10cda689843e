// The output stage: the Markdown outputs and the editor settings, written or shown.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "assembly.h"
#include "config.h"
#include "standards.h"

namespace rw {

// Produces the agents, copilot and vscode outputs in this order; returns the number of
// files written. `cwd` is the working directory the run started in.
int writeOutputs(const std::vector<FileBlock>& fileBlocks, const TemplateMap& templateMap,
                 const Vars& vars, const std::map<std::string, OutputConfig>& outputs,
                 const std::string& projectRoot, const std::string& cwd, bool dryRun);

}  // namespace rw
