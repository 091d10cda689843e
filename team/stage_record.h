// What the pre-commit stage of the hook leaves for the commit-msg stage in the repository's
// own directory: the moves of the standards that need the message's trailer, keyed by the
// index it judged and the commit it builds on. The commit-msg stage judges the message
// against the record, with no git program, where the key still matches, and reads the
// repository itself otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rw::team {

// A move that needs the trailer, worded as the message of an unexplained move names it.
struct RecordedMove {
  std::string Path;     // the pointer
  std::string From;     // the version it moves from
  std::string What;     // how it moves ("back to v1.0.0, an older commit")
  std::string To;       // the version it moves to
  std::string Outputs;  // the outputs regenerated from it, blank-separated
};

struct StageRecord {
  std::string Key;
  std::vector<RecordedMove> Moves;
};

// The file of the record in a repository's directory.
std::string stageRecordPath(const std::string& gitDir);

// The key of the index that a commit in `gitDir` is made from (the file that
// GIT_INDEX_FILE names, relative to `cwd`, else the directory's "index") and of its HEAD:
// the checksum that ends the index, or a digest of it all where it has none. Empty when
// either cannot be read.
std::string stageKey(const std::string& gitDir, const std::string& cwd);

// The record's text, and back; nothing for a text that is no record or a move whose
// words cannot be kept on one line.
std::optional<std::string> formatStageRecord(const StageRecord& record);
std::optional<StageRecord> parseStageRecord(std::string_view text);

// The repository's directory as the hook sees it without git: GIT_DIR, else the ".git"
// directory in `cwd` or the one its ".git" file names. Empty when there is none.
std::string hookGitDir(const std::string& cwd);

// A digest of a text (64-bit FNV-1a) in 16 hexadecimal digits, to know a text again.
std::string textDigest(std::string_view text);

// The commit a repository's HEAD names, read from its files (its own, then those of the
// main work tree's directory for a linked one); empty when it cannot tell.
std::string headCommit(const std::string& gitDir);

}  // namespace rw::team
