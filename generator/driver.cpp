#include "driver.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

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

// One core topic as read, parsed and merged, and what the report says of it.
struct Topic {
  enum class Outcome { BaseMissing, BaseUnreadable, BaseOnly, Merged, OverrideUnreadable };
  Outcome outcome = Outcome::BaseMissing;
  std::string fileName;
  std::string error;  // why a document could not be read
  std::size_t baseSections = 0;
  std::size_t overrideSections = 0;
  std::optional<FileBlock> block;  // none when the base document is missing or unreadable
  std::vector<std::string> warnings;
  std::vector<platform::FileBytes> documents;  // the bytes the sections refer to
};

// Where one core topic's documents are.
struct TopicFiles {
  std::string fileName;  // the topic's name and ".md"
  std::string baseFile;
  std::string overrideFile;
};

// Reads and parses one topic's documents and merges them, printing nothing. The sections
// refer to the documents' bytes, which the topic keeps.
Topic loadTopic(const TopicFiles& files) {
  Topic topic;
  std::vector<platform::FileBytes>& documents = topic.documents;
  topic.fileName = files.fileName;
  const std::string& baseFile = files.baseFile;
  if (!platform::fileExists(baseFile)) {
    topic.outcome = Topic::Outcome::BaseMissing;
    return topic;
  }
  std::optional<platform::FileBytes> baseContent = platform::readFileBytes(baseFile, topic.error);
  if (!baseContent) {
    topic.outcome = Topic::Outcome::BaseUnreadable;
    return topic;
  }
  documents.push_back(std::move(*baseContent));
  ParseResult baseParsed = parse(documents.back().view(), "core/" + topic.fileName);
  topic.baseSections = baseParsed.Sections.size();
  FileBlock& block = topic.block.emplace(FileBlock{std::move(baseParsed.FileTitle), {}});

  const std::string& overrideFile = files.overrideFile;
  if (!platform::fileExists(overrideFile)) {
    topic.outcome = Topic::Outcome::BaseOnly;
    block.Sections = std::move(baseParsed.Sections);
  } else if (std::optional<platform::FileBytes> overrideContent =
                 platform::readFileBytes(overrideFile, topic.error)) {
    documents.push_back(std::move(*overrideContent));
    ParseResult overrideParsed = parse(documents.back().view(), "overrides/" + topic.fileName);
    topic.outcome = Topic::Outcome::Merged;
    topic.overrideSections = overrideParsed.Sections.size();
    MergeResult result = merge(std::move(baseParsed.Sections), overrideParsed.Sections);
    topic.warnings = std::move(result.warnings);
    block.Sections = std::move(result.merged);
  } else {
    topic.outcome = Topic::Outcome::OverrideUnreadable;
    block.Sections = std::move(baseParsed.Sections);
  }
  return topic;
}

// Documents of fewer bytes than this in all are loaded by this thread alone: for them,
// starting a thread costs more than it saves.
constexpr std::uint64_t kSideBySideBytes = std::uint64_t{1} << 20;

// Loads every topic. Topics have nothing in common, so large ones are loaded side by side:
// this thread and, where the machine has more cores, others take the next topic in turn.
std::vector<Topic> loadTopics(const std::vector<std::string>& names, const std::string& basePath,
                              const std::string& overridesPath) {
  std::vector<TopicFiles> files;
  files.reserve(names.size());
  std::uint64_t bytes = 0;
  for (const std::string& name : names) {
    const std::string fileName = name + ".md";
    TopicFiles& topic = files.emplace_back(TopicFiles{
        fileName, paths::join(basePath, "core", fileName), paths::join(overridesPath, fileName)});
    bytes += platform::fileSize(topic.baseFile) + platform::fileSize(topic.overrideFile);
  }

  std::vector<Topic> topics(names.size());
  std::atomic<std::size_t> next{0};
  std::mutex failureLock;
  std::exception_ptr failure;
  auto work = [&] {
    try {
      for (std::size_t i = next++; i < names.size(); i = next++)
        topics[i] = loadTopic(files[i]);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // Enough bytes mean at least one topic.
  const std::size_t helpers = bytes < kSideBySideBytes ? 0 : std::min(names.size(), cores) - 1;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: fewer take the topics
    }
  }
  work();
  for (std::thread& thread : threads)
    thread.join();
  if (failure) std::rethrow_exception(failure);
  return topics;
}

// Prints the topic's line: exactly one for every topic.
void reportTopic(const Topic& topic) {
  switch (topic.outcome) {
    case Topic::Outcome::BaseMissing:
      report::baseMissing(topic.fileName);
      break;
    case Topic::Outcome::BaseUnreadable:
      report::error("core/" + topic.fileName, topic.error);
      break;
    case Topic::Outcome::BaseOnly:
      report::baseOnly(topic.fileName, topic.baseSections);
      break;
    case Topic::Outcome::Merged:
      report::merged(topic.fileName, topic.baseSections, topic.overrideSections);
      break;
    case Topic::Outcome::OverrideUnreadable:
      report::error("overrides/" + topic.fileName, topic.error);
      break;
  }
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
  if (strict) cfg.Strict = true;

  const std::string projectRoot = projectRootFor(configPath);
  const std::string basePath = paths::absolute(paths::join(projectRoot, cfg.BasePath), cwd);
  const std::string overridesPath =
      paths::absolute(paths::join(projectRoot, cfg.OverridesPath), cwd);

  // git describes the base while the documents are read; its answer is awaited before
  // the first line of the banner.
  PendingVersion version(basePath);
  // The topics keep the documents' bytes, which the sections refer to, for the run.
  std::vector<Topic> topics = loadTopics(cfg.CoreFiles, basePath, overridesPath);
  // What parsing and merging needed for a while goes back before the outputs take theirs.
  platform::releaseFreedMemory();

  const std::string baseVersion = version.get();
  const std::string timestamp = formatTimestamp(platform::now());

  report::blankLine();
  report::banner();
  report::project(cfg.ProjectName);
  report::base(basePath);
  report::overrides(overridesPath);
  report::blankLine();

  std::vector<FileBlock> fileBlocks;
  std::vector<std::string> allWarnings;
  for (Topic& topic : topics) {
    reportTopic(topic);
    if (topic.block) fileBlocks.push_back(std::move(*topic.block));
    for (std::string& warning : topic.warnings)
      allWarnings.push_back(std::move(warning));
  }

  if (!allWarnings.empty()) {
    report::blankLine();
    for (const std::string& warning : allWarnings)
      report::warning(warning);
  }

  const TemplateMap templateMap = buildTemplateMap(basePath);
  const Vars vars = buildVars(cfg.ProjectName, cfg.ProjectDescription, baseVersion, timestamp);

  report::blankLine();
  const int filesWritten =
      writeOutputs(fileBlocks, templateMap, vars, cfg.Outputs, projectRoot, cwd, dryRun);

  updateGitignore(projectRoot);

  std::size_t totalSections = 0;
  for (const FileBlock& block : fileBlocks)
    totalSections += block.Sections.size();

  report::blankLine();
  report::summary(filesWritten, totalSections, allWarnings.size());
  if (cfg.Strict && !allWarnings.empty()) {
    report::strictFailure();
    return 1;
  }
  report::blankLine();
  return 0;
}

}  // namespace rw
