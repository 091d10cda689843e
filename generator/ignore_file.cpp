/*
 * Makes sure a project's .gitignore lists two executable names, and writes nothing when both are
 * already there. updateGitignore reads the file, hands its text to gitignoreUpdate, which only
 * works on strings, and then replaces the file with the text it gets back. A missing file counts
 * as empty text, while one whose status or content cannot be read ends the run of this step with a
 * report.
 */
#include "ignore_file.h"

#include <array>
#include <unordered_set>

#include "paths.h"
#include "platform.h"
#include "report.h"
#include "text.h"

namespace rw {
namespace {

constexpr std::array<std::string_view, 2> kGitignoreEntries = {"rulewright", "rulewright.exe"};
constexpr std::string_view kSectionComment = "# Rulewright (binary)";

}  // namespace

std::optional<std::string> gitignoreUpdate(std::string_view existing, int& added) {
  added = 0;
  // Carriage-return line-feed pairs become line feeds.
  std::string content;
  content.reserve(existing.size() + 64);
  for (std::size_t i = 0; i < existing.size(); ++i) {
    // A carriage return that no line feed follows is kept. When entries are added, the whole file
    // is therefore written back with line feed endings.
    if (existing[i] == '\r' && i + 1 < existing.size() && existing[i + 1] == '\n') continue;
    content += existing[i];
  }

  // The views point into `content`, so it must not change until the lookups below are done.
  std::unordered_set<std::string_view> present;
  std::size_t start = 0;
  while (true) {
    std::size_t newline = content.find('\n', start);
    std::string_view line(content.data() + start,
                          (newline == std::string::npos ? content.size() : newline) - start);
    // Trimming lets an indented entry match, but the whole line must be equal: "/rulewright" does
    // not count as "rulewright".
    present.insert(text::trim(line));
    if (newline == std::string::npos) break;
    start = newline + 1;
  }

  std::string section;
  for (std::string_view entry : kGitignoreEntries) {
    if (present.contains(entry)) continue;
    section.append(entry);
    section += '\n';
    ++added;
  }
  if (added == 0) return std::nullopt;

  // Text "a" becomes "a", a blank line, the section comment and then the missing entries.
  if (content.empty() || content.back() != '\n') content += '\n';
  content += '\n';
  content.append(kSectionComment);
  content += '\n';
  content += section;
  return content;
}

void updateGitignore(const std::string& projectRoot) {
  const std::string gitignorePath = paths::join(projectRoot, ".gitignore");
  std::string existing;
  // Only a plain "does not exist" means no file: one whose status fails for another reason
  // is not read, and is never replaced by the new section alone.
  std::string error;
  switch (platform::status(gitignorePath, error)) {
    case platform::Status::Missing:
      break;
    case platform::Status::Failed:
      report::ignoreFileUnreadable(error);
      return;
    case platform::Status::Exists: {
      std::optional<std::string> text = platform::readFile(gitignorePath, error);
      if (!text) {
        report::ignoreFileUnreadable(error);
        return;
      }
      existing = std::move(*text);
      break;
    }
  }

  int added = 0;
  std::optional<std::string> content = gitignoreUpdate(existing, added);
  if (!content) {
    // Not written: what a stopped run left beside it is named all the same.
    for (const std::string& file : platform::filesLeftBeside(gitignorePath))
      report::leftBeside(".gitignore", file);
    return;
  }

  platform::ReplaceNotes notes;
  const bool written = platform::replaceFile(gitignorePath, *content, 0644, error, notes);
  // Leftover files are reported whether or not the replacement succeeded.
  for (const std::string& file : notes.leftBeside)
    report::leftBeside(".gitignore", file);
  if (written) report::ignoreFileWritten(added);
  if (!notes.warning.empty()) report::outputWarning(".gitignore", notes.warning);
  if (!written) report::ignoreFileNotUpdated(error);
}

}  // namespace rw
