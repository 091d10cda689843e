/*
 * Runs the generator from its command-line arguments to an exit code. The configuration comes
 * first, because the project root, the base and override paths and the topic list depend on it.
 * Each topic then adds one block and its merge warnings to two shared lists, and the outputs are
 * written from the finished blocks. A topic that can't be read is reported and skipped, while a
 * configuration that can't be read or decoded ends the run with 1.
 */
#include "driver.h"

#include "assembly.h"
#include "config.h"
#include "ignore_file.h"
#include "paths.h"
#include "platform.h"
#include "report.h"
#include "standards.h"
#include "targets.h"
#include "version_stamp.h"

namespace rw {
namespace {

// The first occurrence wins. A name in last place has no value behind it and gives the empty
// string, which run treats like a missing option.
std::string getArg(const std::vector<std::string>& args, std::string_view name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return std::string();
}

bool hasFlag(const std::vector<std::string>& args, std::string_view name) {
  for (const std::string& arg : args) {
    if (arg == name) return true;
  }
  return false;
}

// The notes on one parsed document, printed under its topic's line. An override document
// has no title wording: its title is never used, and one that is empty or holds only a
// title is a placeholder, in the format.
void reportNotes(const ParseResult& parsed, std::string_view label, bool isBase) {
  if (parsed.FrontMatterLines != 0) report::frontMatterLeftOut(label, parsed.FrontMatterLines);
  if (parsed.LinesLeftOut != 0) {
    report::linesLeftOut(label, parsed.LinesLeftOut, parsed.FirstLineLeftOut);
  }
  // The last title line is the one kept, so three title lines are reported as two left out, along
  // with the title that was used.
  if (isBase && parsed.TitleLines > 1)
    report::titleLinesLeftOut(label, parsed.TitleLines - 1, parsed.FileTitle);
  // An override without sections is mentioned only if it had text that was left out; a base
  // document without sections is always mentioned.
  if (parsed.Sections.empty() && (isBase || parsed.LinesLeftOut != 0)) report::noSections(label);
  if (!isBase) return;
  if (parsed.FileTitle.empty()) report::noTitle(label);
  for (const RepeatedHeading& repeated : repeatedHeadings(parsed.Sections))
    report::repeatedHeading(label, repeated.Heading, repeated.Count);
}

// Reads and parses one topic's documents, merges them, reports the topic with the notes on
// its documents and adds its block and warnings. `document` holds each document while it is
// parsed; one buffer serves every document of the run.
void processTopic(const std::string& name, const std::string& basePath,
                  const std::string& overridesPath, std::string& document,
                  std::vector<FileBlock>& fileBlocks, std::vector<std::string>& allWarnings) {
  const std::string fileName = name + ".md";
  const std::string baseFile = paths::join(basePath, "core", fileName);
  std::string error;
  const platform::Status baseStatus = platform::status(baseFile, error);
  // Without a base document the topic ends here: its override is not looked at and no block is
  // added.
  if (baseStatus == platform::Status::Missing) {
    report::baseMissing(fileName);
    return;
  }
  // A status that fails for another reason than a missing file is a failure to read it.
  if (baseStatus == platform::Status::Failed || !platform::readFile(baseFile, document, error)) {
    report::error("core/" + fileName, error);
    return;
  }
  ParseResult baseParsed = parse(document, "core/" + fileName);

  const std::string overrideFile = paths::join(overridesPath, fileName);
  std::vector<Section> sections;
  const platform::Status overrideStatus = platform::status(overrideFile, error);
  if (overrideStatus == platform::Status::Missing) {
    report::baseOnly(fileName, baseParsed.Sections.size());
    reportNotes(baseParsed, "core/" + fileName, true);
    sections = std::move(baseParsed.Sections);
  } else if (overrideStatus == platform::Status::Exists &&
             platform::readFile(overrideFile, document, error)) {
    ParseResult overrideParsed = parse(document, "overrides/" + fileName);
    // The counts and notes have to come before the merge, which moves the sections out of both
    // results.
    report::merged(fileName, baseParsed.Sections.size(), overrideParsed.Sections.size());
    reportNotes(baseParsed, "core/" + fileName, true);
    reportNotes(overrideParsed, "overrides/" + fileName, false);
    MergeResult result = merge(std::move(baseParsed.Sections), std::move(overrideParsed.Sections));
    for (std::string& warning : result.warnings)
      allWarnings.push_back(std::move(warning));
    sections = std::move(result.merged);
  } else {
    report::error("overrides/" + fileName, error);
    reportNotes(baseParsed, "core/" + fileName, true);
    sections = std::move(baseParsed.Sections);
  }
  // The title is moved last because reportNotes reads it in every branch above.
  fileBlocks.push_back(FileBlock{std::move(baseParsed.FileTitle), std::move(sections)});
}

}  // namespace

int run(const std::vector<std::string>& args) {
  const std::string cwd = platform::currentDirectory();
  std::string configArg = getArg(args, "--config");
  if (configArg.empty()) configArg = kDefaultConfigPath;
  const std::string configPath = paths::absolute(configArg, cwd);
  const bool strict = hasFlag(args, "--strict");
  const bool dryRun = hasFlag(args, "--dry-run");

  Config cfg;
  std::string error;
  switch (loadConfig(configPath, cfg, error)) {
    // A missing file is reported but doesn't stop the run; `cfg` then holds the defaults.
    case LoadOutcome::Missing:
      report::configMissing(configPath);
      break;
    case LoadOutcome::ReadError:
      report::configReadError(error);
      return 1;
    case LoadOutcome::ParseError:
      report::configParseError(error);
      return 1;
    case LoadOutcome::Loaded:
      break;
  }
  // Set after loadConfig, which resets `cfg` to the defaults and would wipe an earlier value. The
  // flag can turn strict on but not off.
  if (strict) cfg.Strict = true;

  const std::string projectRoot = projectRootFor(configPath);
  // Configured paths are taken relative to the project root, which comes from the place of the
  // configuration file and not from the working directory.
  const std::string basePath = paths::absolute(paths::join(projectRoot, cfg.BasePath), cwd);
  const std::string overridesPath =
      paths::absolute(paths::join(projectRoot, cfg.OverridesPath), cwd);

  const std::string baseVersion = gitVersion(basePath);
  const std::string timestamp = formatTimestamp(platform::now());

  report::blankLine();
  report::banner();
  report::project(cfg.ProjectName);
  report::base(basePath);
  report::overrides(overridesPath);
  report::blankLine();

  std::vector<FileBlock> fileBlocks;
  std::vector<std::string> allWarnings;
  {
    std::string document;  // gone before the outputs take their memory
    // Blocks are added in the order of CoreFiles, and a name listed twice is processed twice.
    for (const std::string& name : cfg.CoreFiles) {
      processTopic(name, basePath, overridesPath, document, fileBlocks, allWarnings);
    }
  }

  if (!allWarnings.empty()) {
    report::blankLine();
    for (const std::string& warning : allWarnings)
      report::warning(warning);
  }

  const TemplateMap templateMap = buildTemplateMap(basePath);
  const Vars vars = buildVars(cfg.ProjectName, cfg.ProjectDescription, baseVersion, timestamp);

  report::blankLine();
  // The blocks must be complete by now, since topics added later would not reach the outputs.
  const int filesWritten =
      writeOutputs(fileBlocks, templateMap, vars, cfg.Outputs, projectRoot, cwd, dryRun);

  updateGitignore(projectRoot);

  std::size_t totalSections = 0;
  for (const FileBlock& block : fileBlocks)
    totalSections += block.Sections.size();

  report::blankLine();
  report::summary(filesWritten, totalSections, allWarnings.size());
  // Strict changes the exit code, not the work: the outputs have been handled by this point and
  // stay as they are. allWarnings is filled by merges alone, so notes and read errors reported for
  // a topic don't count here.
  if (cfg.Strict && !allWarnings.empty()) {
    report::strictFailure();
    return 1;
  }
  report::blankLine();
  return 0;
}

}  // namespace rw
