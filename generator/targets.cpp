/*
 * Takes the known output types one at a time, in table order, and handles those that the
 * configuration holds and enables. Settings go straight to the editor settings update; the others
 * need a template that exists and can be examined, then an emitted text, then a write. A failure
 * at one step is reported and ends that output alone, so the later ones are still tried.
 */
#include "targets.h"

#include <optional>

#include "editor_settings.h"
#include "output_file.h"
#include "output_types.h"
#include "platform.h"
#include "report.h"

namespace rw {

int writeOutputs(const std::vector<FileBlock>& fileBlocks, const TemplateMap& templateMap,
                 const Vars& vars, const std::map<std::string, OutputConfig>& outputs,
                 const std::string& projectRoot, const std::string& cwd, bool dryRun) {
  int filesWritten = 0;
  // Stays empty until an output first gets past its template checks, so a run without one lays out
  // no body.
  std::optional<MarkdownPieces> body;
  for (const OutputType& type : kOutputTypes) {
    auto entry = outputs.find(std::string(type.Name));
    if (entry == outputs.end() || !entry->second.Enabled) continue;
    const OutputConfig& outputCfg = entry->second;

    if (type.Kind == OutputKind::Settings) {
      if (updateEditorSettings(outputCfg, projectRoot, cwd, dryRun)) ++filesWritten;
      continue;
    }

    auto templatePath = templateMap.find(std::string(type.Name));
    std::string error;
    // A type without a template entry counts as Missing like an absent file, so after the two
    // checks below templatePath is a valid iterator.
    const platform::Status templateStatus = templatePath == templateMap.end()
                                                ? platform::Status::Missing
                                                : platform::status(templatePath->second, error);
    if (templateStatus == platform::Status::Missing) {
      report::templateNotFound(type.Name);
      continue;
    }
    if (templateStatus == platform::Status::Failed) {
      report::error(outputCfg.Path, error);
      continue;
    }
    // The body is the same for every Markdown output; it is laid out once.
    if (!body) body.emplace(fileBlocks);
    std::string header;
    const auto text = emit(*body, templatePath->second, vars, header, error);
    if (!text) {
      report::error(outputCfg.Path, error);
      continue;
    }
    if (writeOutput(outputCfg.Path, outputPathFor(projectRoot, outputCfg.Path, cwd), *text,
                    dryRun)) {
      ++filesWritten;
    }
  }
  return filesWritten;
}

}  // namespace rw
