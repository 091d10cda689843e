/*
 * Turns the events of a generator run into lines of text for the console. Most functions hand
 * their parts to one of the two print overloads, which join them through line and pass the result
 * to standard output in one call; the tagged overload puts the text from lead in front. Only the
 * two config errors go to standard error, and lockWarning prints nothing but returns its text. No
 * state is kept here, so the order of the output is the order of the calls.
 */
#include "report.h"

#include <initializer_list>

#include "platform.h"
#include "text.h"

namespace rw::report {
namespace {

// The tags of the progress lines, with their indentation and the spaces after them.
enum class Tag { Skip, Err, Base, Merge, Note, Warn, Write, Fail };

// The spaces after a tag align related lines: ERR is padded to the 9 characters of SKIP, NOTE,
// WARN and FAIL, and BASE to the 10 of MERGE and WRITE.
std::string_view lead(Tag tag) {
  switch (tag) {
    case Tag::Skip:
      return "  [SKIP] ";
    case Tag::Err:
      return "  [ERR]  ";
    case Tag::Base:
      return "  [BASE]  ";
    case Tag::Merge:
      return "  [MERGE] ";
    case Tag::Note:
      return "  [NOTE] ";
    case Tag::Warn:
      return "  [WARN] ";
    case Tag::Write:
      return "  [WRITE] ";
    case Tag::Fail:
      return "  [FAIL] ";
  }
  // Reached only by a value that is none of the enumerators; the line then has no tag.
  return {};
}

// The em dash between a name and what is said about it.
constexpr std::string_view kDash = " \xE2\x80\x94 ";

// A line ended by its line feed: `lead`, then the parts.
std::string line(std::string_view lead, std::initializer_list<std::string_view> parts) {
  // The parameter hides the function of the same name here. The parts are views, which need to
  // live only until this copy is made, so callers may pass temporaries such as the result of
  // std::to_string.
  std::string text(lead);
  for (std::string_view part : parts)
    text.append(part);
  text += '\n';
  return text;
}

void print(std::initializer_list<std::string_view> parts) {
  platform::writeStdout(line({}, parts));
}

void print(Tag tag, std::initializer_list<std::string_view> parts) {
  platform::writeStdout(line(lead(tag), parts));
}

}  // namespace

void blankLine() {
  platform::writeStdout("\n");
}

void configMissing(std::string_view configPath) {
  print({"No config found at ", configPath, ", using defaults."});
}

void configReadError(std::string_view error) {
  platform::writeStderr(line("Error reading config: ", {error}));
}

void configParseError(std::string_view error) {
  platform::writeStderr(line("Error parsing config: ", {error}));
}

void banner() {
  print({"  Rulewright"});
}

void project(std::string_view projectName) {
  print({"  Project: ", projectName});
}

void base(std::string_view basePath) {
  print({"  Base: ", basePath});
}

void overrides(std::string_view overridesPath) {
  print({"  Overrides: ", overridesPath});
}

// The folder is added here, so the name comes without it: "a.md" is reported as "core/a.md".
void baseMissing(std::string_view fileName) {
  print(Tag::Skip, {"core/", fileName, " not found in base"});
}

void baseOnly(std::string_view fileName, std::size_t sections) {
  print(Tag::Base, {fileName, kDash, std::to_string(sections), " sections"});
}

// For "a.md" with 5 and 2 the text after the tag is "a.md — 5 base + 2 override sections".
void merged(std::string_view fileName, std::size_t baseSections, std::size_t overrideSections) {
  print(Tag::Merge, {fileName, kDash, std::to_string(baseSections), " base + ",
                     std::to_string(overrideSections), " override sections"});
}

void linesLeftOut(std::string_view label, std::size_t lines, std::string_view firstLine) {
  print(Tag::Note,
        {label, kDash, std::to_string(lines),
         " line(s) before the first section left out, the first: ", text::quoteCut(firstLine)});
}

void frontMatterLeftOut(std::string_view label, std::size_t lines) {
  print(Tag::Note, {label, kDash, std::to_string(lines), " line(s) of front matter left out"});
}

// The count leaves out the title that is kept: of three title lines, 2 are reported, and `title`
// is the last one.
void titleLinesLeftOut(std::string_view label, std::size_t lines, std::string_view title) {
  print(Tag::Note,
        {label, kDash, std::to_string(lines),
         " more title line(s) left out, only the last is the title: ", text::quoteCut(title)});
}

void noSections(std::string_view label) {
  print(Tag::Note, {label, kDash, "no sections: no \"## \" heading outside code fences"});
}

void noTitle(std::string_view label) {
  print(Tag::Note, {label, kDash, "no title: the topic gets no heading in the outputs"});
}

void repeatedHeading(std::string_view label, std::string_view heading, std::size_t sections) {
  print(Tag::Note,
        {label, kDash, std::to_string(sections), " sections headed ", text::quoteCut(heading),
         ": an override section of that heading takes the place of each"});
}

// Goes to standard output with the other progress lines, unlike the config errors.
void error(std::string_view label, std::string_view message) {
  print(Tag::Err, {label, ": ", message});
}

void warning(std::string_view text) {
  print(Tag::Warn, {text});
}

void templateNotFound(std::string_view outputType) {
  print(Tag::Skip, {"Template not found for output type \"", outputType, "\""});
}

// The pieces are joined with nothing between them, so the end marker gets a line of its own only
// where the last text ends with a line feed.
void dryRun(std::string_view label, std::span<const std::string_view> pieces) {
  // One write for the frame and the text.
  std::string frame = line("  --- ", {label, " (dry-run) ---"});
  for (std::string_view piece : pieces)
    frame.append(piece);
  // The second line feed leaves a blank line before whatever is printed next.
  frame.append("  --- end ---\n\n");
  platform::writeStdout(frame);
}

void written(std::string_view label) {
  print(Tag::Write, {label});
}

void leftBeside(std::string_view label, std::string_view file) {
  print(Tag::Warn, {label, ": ", file,
                    " was left beside it by an earlier run (kept: check it, then delete it)"});
}

void outputWarning(std::string_view label, std::string_view message) {
  print(Tag::Warn, {label, ": ", message});
}

void noInstructionFiles() {
  print(Tag::Skip, {"vscode", kDash, "no instructionFiles configured"});
}

void settingsLeftUnchanged(std::string_view label) {
  print(Tag::Warn, {"Could not parse existing ", label, ", leaving it unchanged"});
}

void settingsOverwritten(std::string_view label) {
  print(Tag::Warn, {"Could not parse existing ", label, ", overwriting"});
}

void ignoreFileUnreadable(std::string_view error) {
  print(Tag::Warn, {"Could not read .gitignore: ", error});
}

void ignoreFileNotUpdated(std::string_view error) {
  print(Tag::Warn, {"Could not update .gitignore: ", error});
}

void ignoreFileWritten(int added) {
  print(Tag::Write, {".gitignore (added ", std::to_string(added), " entries)"});
}

void summary(int filesWritten, std::size_t sections, std::size_t warnings) {
  print({"  Done. ", std::to_string(filesWritten), " file(s) written, ", std::to_string(sections),
         " sections, ", std::to_string(warnings), " warning(s)."});
}

// Only prints the line; ending the program with that code is left to the caller.
void strictFailure() {
  print(Tag::Fail, {"Strict mode enabled", kDash, "exiting with code 1."});
}

// The text has neither tag nor line feed, the form that warning takes, which adds both.
std::string lockWarning(std::string_view heading, std::string_view sourceFile) {
  return "LOCKED section " + text::quote(heading) +
         " cannot be overridden (source: " + std::string(sourceFile) + "). Base version retained.";
}

}  // namespace rw::report
