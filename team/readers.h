// What the major assistants read of the instruction files by default, in one table, and
// the notes for outputs that go past it: the next rule is one row. Files are read as the
// generator's parser reads a standards document: a line in a closed code fence or HTML
// block (standards.h, Blocks) is no heading and no import.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rw::team {

// An assistant that reads the files of this name from the repository's root down to the
// directory it works in, together, and only their first bytes.
struct ReadLimit {
  std::string_view Assistant;
  std::string_view FileName;  // the file's name, without its directory
  std::size_t Bytes;
  std::string_view Setting;  // what the user can set to read more
};

// Codex: AGENTS.md files from the root down, up to project_doc_max_bytes together, 32 KiB by
// default (docs/outputs.md cites the vendor's page).
inline constexpr ReadLimit kReadLimits[] = {
    {"Codex", "AGENTS.md", 32768, "project_doc_max_bytes"},
};

// Whether a file at `path` is one that a read limit counts.
bool hasReadLimit(std::string_view path);

// Whether two such files are read together: the directory of one holds the other.
bool readTogether(std::string_view a, std::string_view b);

// One file an assistant reads: its path from the repository's root, with forward slashes,
// and its bytes as the work tree holds them, line ends included.
struct ReadFile {
  std::string_view Path;
  std::string_view Text;
  bool Generated;  // an output of a configuration
};

// The notes for the files of a repository that a read limit counts: for each directory
// holding one, the chain of them from the root down to it, when the chain holds a generated
// output and is larger than the limit: its size, the limit, and the topics (level-2
// headings) that fall past it. Files in any order; notes in the order of their paths.
std::vector<std::string> readLimitNotes(std::span<const ReadFile> files);

// Whether `claude`, the text of the CLAUDE.md at `claudePath`, imports the file at `target`
// (both paths from the repository's root): a token "@path" at the start of a line or after
// white space, outside code spans, code blocks (fenced, indented) and HTML comments, whose
// path, up to the next white space, names `target` relative to the CLAUDE.md's directory.
bool importsFile(std::string_view claudePath, std::string_view claude, std::string_view target);

// The note for a CLAUDE.md that the project does not generate, beside a generated
// AGENTS.md at `agentsPath`, when it does not import it: Claude Code reads CLAUDE.md and not
// AGENTS.md. `claude` is its text; nothing when all is well.
std::optional<std::string> claudeImportNote(std::string_view agentsPath,
                                            std::string_view claudePath, std::string_view claude);

}  // namespace rw::team
