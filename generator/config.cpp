/*
 * Builds the run's settings by laying a JSON file over built-in defaults. loadConfig fills the
 * defaults, checks and reads the file, has decodeConfig turn the text into a FileConfig, and
 * applies that with overlay. Decoding goes into a separate record, so a file that fails halfway
 * changes none of the defaults. An absent or null member counts as not given, while a member of
 * the wrong kind stops decoding with its position in the text.
 */
#include "config.h"

#include "json.h"
#include "output_types.h"
#include "platform.h"

namespace rw {
namespace {

// Bytes outside A to Z pass through unchanged, so letters beyond ASCII must match byte for byte.
char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// The member for a record key: the exact key, else the last key that equals it
// without regard to ASCII letter case.
const json::Value* field(const json::Value& object, std::string_view key) {
  if (const json::Value* exact = object.find(key)) return exact;
  const json::Value* folded = nullptr;
  for (const json::Member& member : object.members) {
    if (equalIgnoringAsciiCase(member.key, key)) folded = &member.value;
  }
  return folded;
}

// Walks the parsed JSON tree and copies members into the configuration records. Each reader
// returns false once something has the wrong kind, and the callers chain on that, so decoding ends
// at the first problem. The text is held as a view for working out positions and must outlive the
// decoder.
class Decoder {
 public:
  explicit Decoder(std::string_view text) : text_(text) {}

  // Returns false in every case so that a reader can report and give up in one statement. The
  // first message is kept; a later call doesn't overwrite it.
  bool fail(const json::Value& value, const std::string& name, const char* expected) {
    if (error_.empty()) {
      error_ = json::position(text_, value.offset) + ": " + name + ": expected " + expected +
               ", found " + json::kindName(value.kind);
    }
    return false;
  }

  // Absent and null both succeed and leave `out` as it was, which overlay later sees as an empty
  // string, meaning not given.
  bool string(const json::Value* value, const std::string& name, std::string& out) {
    if (value == nullptr || value->kind == json::Kind::Null) return true;
    return item(*value, name, out);
  }

  // A list item must be a string; null is not one.
  bool item(const json::Value& value, const std::string& name, std::string& out) {
    if (value.kind != json::Kind::String) return fail(value, name, "a string");
    out = value.stringValue;
    return true;
  }

  bool boolean(const json::Value* value, const std::string& name, bool& out) {
    if (value == nullptr || value->kind == json::Kind::Null) return true;
    if (value->kind != json::Kind::Bool) return fail(*value, name, "true or false");
    out = value->boolValue;
    return true;
  }

  // `given` tells an empty list from none: [] sets it and null does not. It is set after the last
  // item, so a list that fails partway never counts as given.
  bool list(const json::Value* value, const std::string& name, std::vector<std::string>& out,
            bool* given) {
    if (value == nullptr || value->kind == json::Kind::Null) return true;
    if (value->kind != json::Kind::Array) return fail(*value, name, "an array");
    out.clear();
    out.reserve(value->items.size());
    for (std::size_t i = 0; i < value->items.size(); ++i) {
      out.emplace_back();
      // The index goes into the name, so a number as second entry of coreFiles is reported as
      // "coreFiles[1]: expected a string".
      if (!item(value->items[i], name + "[" + std::to_string(i) + "]", out.back())) {
        return false;
      }
    }
    if (given != nullptr) *given = true;
    return true;
  }

  // A null entry succeeds with `out` untouched. Fields left out keep the OutputConfig initial
  // values, so an entry without "enabled" is a disabled one.
  bool output(const json::Value& value, const std::string& name, OutputConfig& out) {
    if (value.kind == json::Kind::Null) return true;
    if (value.kind != json::Kind::Object) return fail(value, name, "an object");
    return boolean(field(value, "enabled"), name + ".enabled", out.Enabled) &&
           string(field(value, "path"), name + ".path", out.Path) &&
           list(field(value, "instructionFiles"), name + ".instructionFiles", out.InstructionFiles,
                nullptr);
  }

  bool outputs(const json::Value* value, std::map<std::string, OutputConfig>& out) {
    if (value == nullptr || value->kind == json::Kind::Null) return true;
    if (value->kind != json::Kind::Object) return fail(*value, "outputs", "an object");
    for (const json::Member& member : value->members) {
      // A fresh entry per member keeps fields of one output from leaking into the next; if a key
      // comes twice, the later entry replaces the earlier one whole.
      OutputConfig entry;
      if (!output(member.value, "outputs." + member.key, entry)) return false;
      out[member.key] = std::move(entry);
    }
    return true;
  }

  bool config(const json::Value& root, FileConfig& out) {
    Config& c = out.values;
    // The && chain runs in this order and stops at the first failure, which decides the error that
    // is reported when several members are wrong.
    return string(field(root, "projectName"), "projectName", c.ProjectName) &&
           string(field(root, "projectDescription"), "projectDescription", c.ProjectDescription) &&
           string(field(root, "basePath"), "basePath", c.BasePath) &&
           string(field(root, "overridesPath"), "overridesPath", c.OverridesPath) &&
           list(field(root, "coreFiles"), "coreFiles", c.CoreFiles, &out.hasCoreFiles) &&
           outputs(field(root, "outputs"), c.Outputs) &&
           boolean(field(root, "strict"), "strict", c.Strict);
  }

  const std::string& error() const { return error_; }

 private:
  std::string_view text_;
  std::string error_;
};

}  // namespace

Config defaultConfig() {
  Config cfg;
  cfg.ProjectName = "Orvane Project";
  cfg.BasePath = ".ai/base";
  cfg.OverridesPath = ".ai/overrides";
  cfg.CoreFiles = {"coding", "architecture", "security", "testing", "git"};
  for (const OutputType& type : kOutputTypes) {
    // Every known output type starts enabled. ProjectDescription is not set here and stays empty.
    cfg.Outputs[std::string(type.Name)] =
        OutputConfig{true, std::string(type.DefaultPath),
                     std::vector<std::string>(type.DefaultInstructionFiles.begin(),
                                              type.DefaultInstructionFiles.end())};
  }
  cfg.Strict = false;
  return cfg;
}

std::string projectRootFor(std::string_view configPath, paths::Style style) {
  std::string root = paths::directory(configPath, style);
  const std::string withSeparator = std::string(1, style.separator) + ".ai";
  // The separator is part of the match: directory "/p/.ai" becomes "/p", without a trailing
  // separator.
  if (root.size() >= 4 && root.compare(root.size() - 4, 4, withSeparator) == 0) {
    root.resize(root.size() - 4);
  }
  // Covers a directory that is just ".ai", as with a relative path, which becomes the empty
  // string.
  if (root.size() >= 3 && root.compare(root.size() - 3, 3, ".ai") == 0) {
    root.resize(root.size() - 3);
  }
  return root;
}

bool decodeConfig(std::string_view text, FileConfig& out, std::string& error) {
  out = FileConfig{};
  std::optional<json::Value> root = json::read(text, json::Dialect::Strict, error);
  if (!root) return false;
  // A top-level null is accepted as a file that gives nothing, so overlay then keeps all defaults.
  if (root->kind == json::Kind::Null) return true;
  Decoder decoder(text);
  if (root->kind != json::Kind::Object) {
    error = json::position(text, root->offset) + ": the configuration must be an object, found " +
            json::kindName(root->kind);
    return false;
  }
  if (!decoder.config(*root, out)) {
    error = decoder.error();
    // Fields decoded before the failure are dropped, so the caller never gets a half-filled
    // record.
    out = FileConfig{};
    return false;
  }
  return true;
}

// An empty string means not given, so a file can't blank out a default text. Lists of core files
// go by hasCoreFiles instead, which lets [] clear the default topics.
void overlay(Config& cfg, const FileConfig& file) {
  const Config& f = file.values;
  if (!f.ProjectName.empty()) cfg.ProjectName = f.ProjectName;
  if (!f.ProjectDescription.empty()) cfg.ProjectDescription = f.ProjectDescription;
  if (!f.BasePath.empty()) cfg.BasePath = f.BasePath;
  if (!f.OverridesPath.empty()) cfg.OverridesPath = f.OverridesPath;
  if (file.hasCoreFiles) cfg.CoreFiles = f.CoreFiles;
  // Entries are replaced whole, not field by field: one that gives just a path loses the default
  // instruction files and is disabled. Types the file doesn't name keep their defaults.
  for (const auto& [type, entry] : f.Outputs)
    cfg.Outputs[type] = entry;
  // The file can turn strict on; a false here is the same as leaving it out.
  if (f.Strict) cfg.Strict = true;
}

LoadOutcome loadConfig(const std::string& configPath, Config& cfg, std::string& error) {
  cfg = defaultConfig();
  // Only a file that does not exist means the defaults: one that cannot be checked is not
  // read as missing.
  switch (platform::status(configPath, error)) {
    case platform::Status::Missing:
      return LoadOutcome::Missing;
    case platform::Status::Failed:
      return LoadOutcome::ReadError;
    case platform::Status::Exists:
      break;
  }
  std::optional<std::string> text = platform::readFile(configPath, error);
  if (!text) return LoadOutcome::ReadError;
  FileConfig file;
  // `cfg` still holds the plain defaults when this returns, since overlay comes after a successful
  // decode.
  if (!decodeConfig(*text, file, error)) return LoadOutcome::ParseError;
  overlay(cfg, file);
  return LoadOutcome::Loaded;
}

}  // namespace rw
