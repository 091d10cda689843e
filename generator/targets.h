// The output stage: the Markdown outputs and the editor settings, written or shown.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assembly.h"
#include "config.h"
#include "standards.h"

namespace rw {

// The absolute file-system path of an output configured as `configuredPath`.
std::string outputPathFor(const std::string& projectRoot, const std::string& configuredPath);

// How an output file is written.
enum class WriteMode {
  Overwrite,  // truncated and rewritten in place (generated files)
  Replace,    // written beside and moved into place, so a failure never loses the old file
};

// Delivers one finished text: shows it between frame lines under dry-run, otherwise
// creates the directory chain and writes the file. Returns true when a file was written.
bool writeOutput(std::string_view label, const std::string& outputPath,
                 std::span<const std::string_view> pieces, bool dryRun,
                 WriteMode mode = WriteMode::Overwrite);

inline bool writeOutput(std::string_view label, const std::string& outputPath,
                        std::string_view text, bool dryRun, WriteMode mode = WriteMode::Overwrite) {
  return writeOutput(label, outputPath, std::span<const std::string_view>(&text, 1), dryRun, mode);
}

// Produces the agents, copilot and vscode outputs in this order; returns the number of
// files written.
int writeOutputs(const std::vector<FileBlock>& fileBlocks, const TemplateMap& templateMap,
                 const Vars& vars, const std::map<std::string, OutputConfig>& outputs,
                 const std::string& projectRoot, bool dryRun);

}  // namespace rw
