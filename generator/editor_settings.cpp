#include "editor_settings.h"

#include "json.h"
#include "output_file.h"
#include "platform.h"
#include "report.h"

namespace rw {
namespace {

bool onlyJsonWhiteSpace(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::size_t lineStart(std::string_view text, std::size_t pos) {
  const std::size_t feed = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
  return feed == std::string_view::npos ? 0 : feed + 1;
}

// The blanks that start the line holding `pos`.
std::string_view lineIndent(std::string_view text, std::size_t pos) {
  const std::size_t start = lineStart(text, pos);
  std::size_t end = start;
  while (end < pos && isBlank(text[end]))
    ++end;
  return text.substr(start, end - start);
}

// The first position from `pos` on that is not a blank.
std::size_t skipBlanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && isBlank(text[pos]))
    ++pos;
  return pos;
}

// Only blanks before `pos` on its line (looking back no further than the blanks).
bool beginsLine(std::string_view text, std::size_t pos) {
  while (pos > 0 && isBlank(text[pos - 1]))
    --pos;
  return pos == 0 || text[pos - 1] == '\n';
}

// CR LF when most line ends of the text outside `skip` are CR LF, else LF.
std::string_view lineEnd(std::string_view text, json::Span skip) {
  std::size_t feeds = 0;
  std::size_t crlf = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == skip.begin) i = skip.end;
    if (i < text.size() && text[i] == '\n') {
      ++feeds;
      if (i > 0 && text[i - 1] == '\r') ++crlf;
    }
  }
  return crlf * 2 > feeds ? "\r\n" : "\n";
}

// One level of indentation: what the first member that starts its line has beyond the
// indentation of the object's line; two spaces when no member shows it.
std::string indentUnit(std::string_view text, const json::CommentedText& doc,
                       std::string_view objectIndent) {
  for (const json::SpannedMember& member : doc.members) {
    if (!beginsLine(text, member.keySpan.begin)) continue;
    const std::string_view indent = lineIndent(text, member.keySpan.begin);
    if (indent.size() > objectIndent.size() && indent.starts_with(objectIndent)) {
      return std::string(indent.substr(objectIndent.size()));
    }
  }
  return "  ";
}

// The writer's form of the list, each line after the first starting with `indent`.
void appendInstructions(std::string& out, const std::vector<std::string>& instructionFiles,
                        std::string_view indent, std::string_view unit, std::string_view eol) {
  if (instructionFiles.empty()) {
    out += "[]";
    return;
  }
  auto newLine = [&](int levels) {
    out += eol;
    out += indent;
    for (int i = 0; i < levels; ++i)
      out += unit;
  };
  out += '[';
  for (std::size_t i = 0; i < instructionFiles.size(); ++i) {
    if (i > 0) out += ',';
    newLine(1);
    out += '{';
    newLine(2);
    json::appendQuoted(out, "file");
    out += ": ";
    json::appendQuoted(out, instructionFiles[i]);
    newLine(1);
    out += '}';
  }
  newLine(0);
  out += ']';
}

}  // namespace

std::optional<std::string> commentedSettingsText(std::string_view existing,
                                                 const std::vector<std::string>& instructionFiles) {
  std::string error;
  std::optional<json::CommentedText> doc = json::readCommented(existing, error);
  if (!doc || doc->value.kind != json::Kind::Object) return std::nullopt;

  const std::size_t open = doc->valueSpan.begin;
  const std::size_t close = doc->valueSpan.end - 1;
  const std::string_view objectIndent = lineIndent(existing, open);
  const std::string unit = indentUnit(existing, *doc, objectIndent);
  std::string text;

  // The key is present: the value of its last occurrence, the one that counts, is replaced.
  for (std::size_t i = doc->members.size(); i-- > 0;) {
    const json::SpannedMember& member = doc->members[i];
    if (member.key != kInstructionsKey) continue;
    const json::Span old = member.valueSpan;
    text.reserve(existing.size() + 128);
    text.append(existing.substr(0, old.begin));
    appendInstructions(text, instructionFiles, lineIndent(existing, member.keySpan.begin), unit,
                       lineEnd(existing, old));
    text.append(existing.substr(old.end));
    return text;
  }

  // The key is absent: the member comes last, after the comments on the line where the
  // last member ends (or, in an object without members, after its last comment).
  const std::string_view eol = lineEnd(existing, json::Span{});
  std::size_t after = open + 1;
  std::size_t comma = json::kNoComma;  // where a comma must be added
  bool trailingComma = false;
  std::string memberIndent = std::string(objectIndent) + unit;
  if (!doc->members.empty()) {
    const json::SpannedMember& last = doc->members.back();
    if (last.comma != json::kNoComma) {
      after = last.comma + 1;
      trailingComma = true;
    } else {
      after = last.valueSpan.end;
      comma = after;
    }
    if (beginsLine(existing, last.keySpan.begin)) {
      memberIndent = lineIndent(existing, last.keySpan.begin);
    }
  } else {
    for (const json::Span& comment : doc->comments) {
      if (comment.begin > open && comment.end <= close) after = comment.end;
    }
  }
  std::size_t at = after;
  auto comment = doc->comments.begin();
  while (true) {
    while (comment != doc->comments.end() && comment->begin < at)
      ++comment;
    if (comment == doc->comments.end() || comment->begin != skipBlanks(existing, at)) break;
    at = comment->end;
  }
  // A closing brace on the same line goes to a line of its own, after the new member.
  const std::size_t next = skipBlanks(existing, at);
  const bool braceFollows = next == close;
  if (braceFollows) at = next;

  text.reserve(existing.size() + 128);
  text.append(existing.substr(0, at));
  if (comma != json::kNoComma) text.insert(comma, 1, ',');
  text += eol;
  text += memberIndent;
  json::appendQuoted(text, kInstructionsKey);
  text += ": ";
  appendInstructions(text, instructionFiles, memberIndent, unit, eol);
  if (trailingComma) text += ',';
  if (braceFollows) {
    text += eol;
    text += objectIndent;
  }
  text.append(existing.substr(at));
  return text;
}

SettingsOutcome settingsText(const std::optional<std::string>& existing,
                             const std::vector<std::string>& instructionFiles, std::string& text) {
  SettingsOutcome outcome = SettingsOutcome::Write;
  json::Value settings = json::Value::object();
  if (existing) {
    std::string error;
    std::optional<json::Value> parsed = json::read(*existing, json::Dialect::Strict, error);
    if (parsed && parsed->kind == json::Kind::Object) {
      settings = std::move(*parsed);
    } else if (parsed && parsed->kind == json::Kind::Null) {
      // Nothing to keep.
    } else if (onlyJsonWhiteSpace(*existing)) {
      outcome = SettingsOutcome::Overwrite;
    } else if (std::optional<std::string> edited =
                   commentedSettingsText(*existing, instructionFiles)) {
      // Comments, trailing commas or a byte-order mark: the writer would drop them, so
      // only the one value is changed in the text.
      text = std::move(*edited);
      return SettingsOutcome::Write;
    } else {
      text.clear();
      return SettingsOutcome::LeaveUnchanged;
    }
  }

  json::Value entries = json::Value::array();
  entries.items.reserve(instructionFiles.size());
  for (const std::string& file : instructionFiles) {
    json::Value entry = json::Value::object();
    entry.set("file", json::Value::string(file));
    entries.items.push_back(std::move(entry));
  }
  settings.set(std::string(kInstructionsKey), std::move(entries));
  text = json::write(settings);
  text += '\n';
  return outcome;
}

bool updateEditorSettings(const OutputConfig& outputCfg, const std::string& projectRoot,
                          const std::string& cwd, bool dryRun) {
  const std::string outputPath = outputPathFor(projectRoot, outputCfg.Path, cwd);
  if (outputCfg.InstructionFiles.empty()) {
    report::noInstructionFiles();
    return false;
  }

  std::optional<std::string> existing;
  if (platform::fileExists(outputPath)) {
    std::string error;
    existing = platform::readFile(outputPath, error);
    if (!existing) {
      // A file that cannot be read is never replaced: its settings would be lost.
      report::error(outputCfg.Path, error);
      return false;
    }
  }

  std::string text;
  switch (settingsText(existing, outputCfg.InstructionFiles, text)) {
    case SettingsOutcome::LeaveUnchanged:
      report::settingsLeftUnchanged(outputCfg.Path);
      return false;
    case SettingsOutcome::Overwrite:
      report::settingsOverwritten(outputCfg.Path);
      break;
    case SettingsOutcome::Write:
      break;
  }
  // The file holds the user's other settings: it is replaced only by a complete new one.
  return writeOutput(outputCfg.Path, outputPath, text, dryRun, WriteMode::Replace);
}

}  // namespace rw
