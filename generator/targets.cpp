#include "targets.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "editor_settings.h"
#include "output_file.h"
#include "output_types.h"
#include "platform.h"
#include "report.h"

namespace rw {
namespace {

// One Markdown output of the run, from its template to its report line.
struct MarkdownOutput {
  const OutputType* type = nullptr;
  const OutputConfig* config = nullptr;
  std::string path;
  std::string header;                // the filled template; `text` refers to it
  std::optional<MarkdownText> text;  // none when the template was missing or unreadable
  bool templateMissing = false;
  std::optional<std::string> error;  // why the template could not be read or the file written
};

// True when the outputs whose text is ready are files of their own, each named by one of
// them only (through links or letter case, two paths can name one file).
bool separateFiles(const std::vector<MarkdownOutput>& batch) {
  std::vector<platform::FileId> files;
  for (const MarkdownOutput& output : batch) {
    if (!output.text) continue;
    const std::optional<platform::FileId> file = outputFileId(output.path);
    if (!file || std::find(files.begin(), files.end(), *file) != files.end()) return false;
    files.push_back(*file);
  }
  return true;
}

// A body of fewer bytes than this is written by this thread alone: for it, starting a
// thread costs more than it saves.
constexpr std::size_t kTogetherBytes = std::size_t{1} << 20;

// Writes the outputs whose text is ready, in their order. When the body is large and they
// are separate files, they are written at the same time, each but the last in a thread of
// its own: a write mostly copies the shared body into the system's file cache.
void writeTogether(std::vector<MarkdownOutput>& batch) {
  auto write = [](MarkdownOutput& output) {
    const auto lists = output.text->lists();
    output.error = writeOutputFile(output.path, lists, WriteMode::Overwrite);
  };
  std::size_t ready = 0;
  std::size_t largest = 0;
  for (const MarkdownOutput& output : batch) {
    if (!output.text) continue;
    ++ready;
    largest = std::max(largest, output.text->bodySize);
  }
  if (ready < 2 || largest < kTogetherBytes || !separateFiles(batch)) {
    for (MarkdownOutput& output : batch) {
      if (output.text) write(output);
    }
    return;
  }
  std::vector<std::thread> threads;
  MarkdownOutput* previous = nullptr;
  for (MarkdownOutput& output : batch) {
    if (!output.text) continue;
    if (previous != nullptr) {
      try {
        threads.emplace_back(write, std::ref(*previous));
      } catch (const std::system_error&) {
        write(*previous);  // no thread to be had: this one now
      }
    }
    previous = &output;
  }
  write(*previous);
  for (std::thread& thread : threads)
    thread.join();
}

// Delivers the batch, then prints its lines in the order of the outputs; returns the
// number of files written.
int deliver(std::vector<MarkdownOutput>& batch, bool dryRun) {
  if (!dryRun) writeTogether(batch);
  int filesWritten = 0;
  for (const MarkdownOutput& output : batch) {
    if (output.templateMissing) {
      report::templateNotFound(output.type->Name);
    } else if (!output.text) {
      report::error(output.config->Path, *output.error);
    } else if (dryRun) {
      report::dryRun(output.config->Path, output.text->lists());
    } else if (reportWrite(output.config->Path, output.error)) {
      ++filesWritten;
    }
  }
  batch.clear();
  return filesWritten;
}

}  // namespace

int writeOutputs(const std::vector<FileBlock>& fileBlocks, const TemplateMap& templateMap,
                 const Vars& vars, const std::map<std::string, OutputConfig>& outputs,
                 const std::string& projectRoot, const std::string& cwd, bool dryRun) {
  int filesWritten = 0;
  std::optional<MarkdownPieces> body;
  // Markdown outputs that follow one another are written together. The texts refer to
  // the headers inside the entries, so the entries must not move: room for all is made
  // at once.
  std::vector<MarkdownOutput> batch;
  batch.reserve(kOutputTypes.size());
  for (const OutputType& type : kOutputTypes) {
    auto entry = outputs.find(std::string(type.Name));
    if (entry == outputs.end() || !entry->second.Enabled) continue;
    const OutputConfig& outputCfg = entry->second;

    if (type.Kind == OutputKind::Settings) {
      filesWritten += deliver(batch, dryRun);
      if (updateEditorSettings(outputCfg, projectRoot, cwd, dryRun)) ++filesWritten;
      continue;
    }

    MarkdownOutput& output = batch.emplace_back();
    output.type = &type;
    output.config = &outputCfg;
    auto templatePath = templateMap.find(std::string(type.Name));
    if (templatePath == templateMap.end() || !platform::fileExists(templatePath->second)) {
      output.templateMissing = true;
      continue;
    }
    // The body is the same for every Markdown output; it is laid out once.
    if (!body) body.emplace(fileBlocks);
    std::string error;
    output.text = emit(*body, templatePath->second, vars, output.header, error);
    if (!output.text) {
      output.error = std::move(error);
      continue;
    }
    output.path = outputPathFor(projectRoot, outputCfg.Path, cwd);
  }
  return filesWritten + deliver(batch, dryRun);
}

}  // namespace rw
