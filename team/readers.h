// What the major assistants read of the instruction files by default, in one table, and
// the notes for outputs that go past it: the next rule is one row.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rw::team {

// An assistant that reads only the first bytes of a file of this name.
struct ReadLimit {
  std::string_view Assistant;
  std::string_view FileName;  // the output's file name, without its directory
  std::size_t Bytes;
  std::string_view Setting;  // what the user can set to read more
};

// Codex: AGENTS.md files up to project_doc_max_bytes together, 32 KiB by default
// (docs/outputs.md cites the vendor's page).
inline constexpr ReadLimit kReadLimits[] = {
    {"Codex", "AGENTS.md", 32768, "project_doc_max_bytes"},
};

// The notes for one generated Markdown output at `path` holding `text`: for each limit it
// exceeds, the assistant, the limit and the topics (level-2 headings) that fall past it.
std::vector<std::string> readLimitNotes(std::string_view path, std::string_view text);

// The note for a CLAUDE.md that the project does not generate, beside a generated
// AGENTS.md at `agentsPath`, when it does not import it with a line "@AGENTS.md": Claude
// Code reads CLAUDE.md and not AGENTS.md. `claude` is its text; nothing when all is well.
std::optional<std::string> claudeImportNote(std::string_view agentsPath,
                                            std::string_view claudePath, std::string_view claude);

}  // namespace rw::team
