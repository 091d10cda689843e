#include "settings_text.h"

#include <unordered_map>
#include <utility>

#include "json.h"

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

bool isLineEnd(char c) {
  return c == '\n' || c == '\r';
}

std::size_t lineStart(std::string_view text, std::size_t pos) {
  const std::size_t end = pos == 0 ? std::string_view::npos : text.find_last_of("\r\n", pos - 1);
  return end == std::string_view::npos ? 0 : end + 1;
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
  return pos == 0 || isLineEnd(text[pos - 1]);
}

// How a file lays out its lines, found as an editor finds it when it opens the file.
struct Layout {
  std::string_view eol;       // the most common line end: LF, CR LF or a bare CR
  std::size_t spaceStep = 0;  // the most common step of spaces; 0 when no line shows one
  std::string unit;           // one level of indentation for a line that has none
};

// A line that is not in the text yet: it starts after the line that holds `after`.
struct AddedLine {
  std::size_t after = std::string_view::npos;  // npos: none
  std::string_view indent;
};

// Every line of the text counts, comments included, but a line of blanks alone, a line that
// starts inside `skip` (the member being replaced) and none of their line ends; `added`
// counts as if it were there. A line indented by tabs (a tab anywhere in its indentation)
// and one indented by spaces alone each count for their kind; the unit is a tab when lines
// indented by tabs outnumber the others, else the step of spaces found most often (the
// first found on a tie) between a line indented by spaces and the line before it that is
// indented by spaces or not at all, where it goes deeper; two spaces when no line is
// indented. An edit adds only lines that `skip` leaves out in the next edit, or `added`:
// the next edit finds the same layout. One pass over the text.
Layout layoutOf(std::string_view text, json::Span skip, AddedLine added = {}) {
  std::size_t feeds = 0, crlf = 0, returns = 0;
  std::size_t tabLines = 0, spaceLines = 0;
  std::vector<std::pair<std::size_t, std::size_t>> steps;  // step, count; in the order found
  std::unordered_map<std::size_t, std::size_t> stepIndex;  // step -> its entry in `steps`
  std::size_t previousSpaces = 0;
  auto countLine = [&](std::string_view indent, bool blanksAlone) {
    if (indent.empty()) {
      previousSpaces = 0;
    } else if (blanksAlone) {
      // Blanks alone tell nothing.
    } else if (indent.find('\t') != std::string_view::npos) {
      ++tabLines;
    } else {
      ++spaceLines;
      if (indent.size() > previousSpaces) {
        const std::size_t step = indent.size() - previousSpaces;
        const auto [entry, isNew] = stepIndex.emplace(step, steps.size());
        if (isNew) steps.emplace_back(step, 0);
        ++steps[entry->second].second;
      }
      previousSpaces = indent.size();
    }
  };
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const bool counts = start < skip.begin || start >= skip.end;
    if (counts) {
      const std::size_t indentEnd = skipBlanks(text.substr(0, end), start);
      countLine(text.substr(start, indentEnd - start), indentEnd == end);
    }
    if (start <= added.after && added.after <= end) countLine(added.indent, false);
    if (end == text.size()) break;
    const bool endCounts = end < skip.begin || end >= skip.end;
    if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      crlf += endCounts ? 1 : 0;
      start = end + 2;
    } else {
      (text[end] == '\n' ? feeds : returns) += endCounts ? 1 : 0;
      start = end + 1;
    }
  }

  Layout layout;
  layout.eol = crlf > feeds && crlf >= returns     ? "\r\n"
               : returns > feeds && returns > crlf ? "\r"
                                                   : "\n";
  std::size_t most = 0;
  for (const auto& [step, count] : steps) {
    if (count > most) {
      most = count;
      layout.spaceStep = step;
    }
  }
  const bool tabs = tabLines > spaceLines;
  layout.unit.assign(tabs ? 1 : spaceLines > 0 ? layout.spaceStep : 2, tabs ? '\t' : ' ');
  return layout;
}

// One level of indentation below a member indented by `indent` in an object whose line is
// indented by `objectIndent`: the member's own kind, a tab after a tab, and after a space
// the file's step of spaces (when no other line shows one, what the member has beyond the
// object's line); the file's unit after no indentation.
std::string unitBelow(std::string_view indent, std::string_view objectIndent,
                      const Layout& layout) {
  if (indent.empty()) return layout.unit;
  if (indent.back() == '\t') return "\t";
  if (layout.spaceStep > 0) return std::string(layout.spaceStep, ' ');
  const bool deeper = indent.size() > objectIndent.size() && indent.starts_with(objectIndent);
  return std::string(deeper ? indent.size() - objectIndent.size() : indent.size(), ' ');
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
  std::string text;

  // The key is present: the value of its last occurrence, the one that counts, is replaced.
  for (std::size_t i = doc->members.size(); i-- > 0;) {
    const json::SpannedMember& member = doc->members[i];
    if (member.key != kInstructionsKey) continue;
    const json::Span old = member.valueSpan;
    // A member on a line of its own is left out whole: an edit that adds it leaves the lines
    // around it as they are.
    const std::size_t from = beginsLine(existing, member.keySpan.begin)
                                 ? lineStart(existing, member.keySpan.begin)
                                 : old.begin;
    const Layout layout = layoutOf(existing, json::Span{from, old.end});
    const std::string_view indent = lineIndent(existing, member.keySpan.begin);
    text.reserve(existing.size() + 128);
    text.append(existing.substr(0, old.begin));
    appendInstructions(text, instructionFiles, indent, unitBelow(indent, objectIndent, layout),
                       layout.eol);
    text.append(existing.substr(old.end));
    return text;
  }

  // The key is absent: the member comes last, after the comments on the line where the
  // last member ends (or, in an object without members, after its last comment).
  std::size_t after = open + 1;
  std::size_t comma = json::kNoComma;  // where a comma must be added
  bool trailingComma = false;
  const json::SpannedMember* last = doc->members.empty() ? nullptr : &doc->members.back();
  if (last) {
    if (last->comma != json::kNoComma) {
      after = last->comma + 1;
      trailingComma = true;
    } else {
      after = last->valueSpan.end;
      comma = after;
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

  // The layout as the next edit finds it: with the brace on a line of its own.
  const Layout layout =
      layoutOf(existing, json::Span{}, braceFollows ? AddedLine{at, objectIndent} : AddedLine{});
  const std::string_view eol = layout.eol;
  const std::string memberIndent = last && beginsLine(existing, last->keySpan.begin)
                                       ? std::string(lineIndent(existing, last->keySpan.begin))
                                       : std::string(objectIndent) + layout.unit;

  text.reserve(existing.size() + 128);
  text.append(existing.substr(0, at));
  if (comma != json::kNoComma) text.insert(comma, 1, ',');
  text += eol;
  text += memberIndent;
  json::appendQuoted(text, kInstructionsKey);
  text += ": ";
  appendInstructions(text, instructionFiles, memberIndent,
                     unitBelow(memberIndent, objectIndent, layout), eol);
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

}  // namespace rw
