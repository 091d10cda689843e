// The configuration record, its defaults, and reading it from JSON.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "paths.h"

namespace rw {

// The configuration file read when the command line names none, relative to the working
// directory.
inline constexpr std::string_view kDefaultConfigPath = ".ai/config.json";

struct OutputConfig {
  bool Enabled = false;
  std::string Path;
  std::vector<std::string> InstructionFiles;
};

struct Config {
  std::string ProjectName;
  std::string ProjectDescription;
  std::string BasePath;
  std::string OverridesPath;
  std::vector<std::string> CoreFiles;
  std::map<std::string, OutputConfig> Outputs;
  bool Strict = false;
};

Config defaultConfig();

// The project root that belongs to a configuration file path: its directory, without a
// last element ".ai" or a final ".ai" in its name.
std::string projectRootFor(std::string_view configPath, paths::Style style = paths::kNative);

// A configuration file as decoded, before it is laid over the defaults.
struct FileConfig {
  Config values;              // fields the file leaves out are empty
  bool hasCoreFiles = false;  // `coreFiles` held a list (possibly empty)
};

// Decodes the text of a configuration file. On failure returns false and sets `error`
// to "line L, column C: <what>".
bool decodeConfig(std::string_view text, FileConfig& out, std::string& error);

// Lays a decoded file over `cfg` by the overlay rules.
void overlay(Config& cfg, const FileConfig& file);

enum class LoadOutcome { Loaded, Missing, ReadError, ParseError };

// Loads the configuration at `configPath` over the defaults. Prints nothing; the
// caller reports the outcome. `error` holds the message for ReadError and ParseError.
LoadOutcome loadConfig(const std::string& configPath, Config& cfg, std::string& error);

}  // namespace rw
