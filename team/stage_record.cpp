/*
 * Ties a commit's message check to the index that was judged before it. One hook stage takes
 * stageKey, attaches its moves and stores what formatStageRecord returns; a later stage parses
 * that text and compares its key with a newly taken one. The key changes with the index, HEAD or a
 * merge in progress, so an outdated record does not match. Everything is read straight from files
 * in the repository's directory, and a failure comes back as an empty string or nothing, not as an
 * exception raised here.
 */
#include "stage_record.h"

#include <cstdint>

#include "paths.h"
#include "platform.h"
#include "text.h"

namespace rw::team {
namespace {

// parseStageRecord wants this line exactly, so a change of the layout needs a change here too: a
// text in another layout is then no record at all.
constexpr std::string_view kHeader = "rulewright-team stage record 1";

// Two digits a byte, high half first. The loop variable is unsigned because a negative char would
// index outside kHex.
std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string trimmed(std::string_view s) {
  return std::string(text::trim(s));
}

// The directory a ".git" file or GIT_DIR names, from `base`.
std::string resolved(const std::string& base, std::string dir) {
  return paths::isAbsolute(dir) ? paths::clean(dir) : paths::join(base, dir);
}

}  // namespace

// The xor comes before the multiplication, as FNV-1a demands, and the product wraps modulo 2^64.
// Digits are filled in from the right over zeros, so a small value keeps its leading zeros and the
// length stays 16.
std::string textDigest(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4)
    out[static_cast<std::size_t>(i)] = kHex[h & 15];
  return out;
}

std::string stageRecordPath(const std::string& gitDir) {
  return paths::join(gitDir, "rulewright-team-stage");
}

// A detached HEAD holds the commit itself and is returned as it stands; otherwise the ref it names
// is looked up in each directory in turn.
std::string headCommit(const std::string& gitDir) {
  std::string error;
  std::optional<std::string> head = platform::readFile(paths::join(gitDir, "HEAD"), error);
  if (!head) return std::string();
  std::string text = trimmed(*head);
  if (text.rfind("ref: ", 0) != 0) return text;
  const std::string ref = trimmed(text.substr(5));
  // A linked work tree keeps its own HEAD but shares branches through the directory that
  // "commondir" names, usually relative to gitDir.
  std::vector<std::string> dirs = {gitDir};
  if (std::optional<std::string> common =
          platform::readFile(paths::join(gitDir, "commondir"), error))
    dirs.push_back(resolved(gitDir, trimmed(*common)));
  for (const std::string& dir : dirs) {
    // The loose file goes before packed-refs: git leaves an old packed entry in place when it
    // updates a ref, so the packed one may be out of date.
    if (std::optional<std::string> loose = platform::readFile(paths::join(dir, ref), error))
      return trimmed(*loose);
    if (std::optional<std::string> packed =
            platform::readFile(paths::join(dir, "packed-refs"), error)) {
      for (std::string_view line : text::lines(*packed)) {
        // A packed line is 40 digits, a blank and the ref name, so the name starts at 41. The size
        // test keeps substr within the line and passes over "^" lines, which are 41 long.
        if (line.size() > 41 && line.substr(41) == ref) return std::string(line.substr(0, 40));
      }
    }
  }
  return std::string();
}

std::string stageKey(const std::string& gitDir, const std::string& cwd) {
  const std::optional<std::string> named = platform::environment("GIT_INDEX_FILE");
  const std::string index =
      named && !named->empty() ? resolved(cwd, *named) : paths::join(gitDir, "index");
  std::string error;
  const std::optional<std::string> bytes = platform::readFile(index, error);
  const std::string head = headCommit(gitDir);
  // The size test also keeps the subtraction of 20 below from wrapping. An empty key stands for
  // "cannot tell", and parseStageRecord refuses a record that has one.
  if (!bytes || bytes->size() < 32 || head.empty()) return std::string();
  // The index ends with the checksum of all before it, unless git was told to skip it.
  std::string_view tail = std::string_view(*bytes).substr(bytes->size() - 20);
  // A tail of zeros says nothing about the content: without the digest instead, two such indexes
  // of equal size would get the same key.
  const bool checksum = tail.find_first_not_of('\0') != std::string_view::npos;
  // A merge in progress takes the pointers of the commits it merges without judging them.
  const std::optional<std::string> merging =
      platform::readFile(paths::join(gitDir, "MERGE_HEAD"), error);
  // Parts are parted by blanks: checksum or digest, size, HEAD and, during a merge, a digest of
  // MERGE_HEAD. Starting or ending a merge therefore changes the key even if the index stays the
  // same.
  return (checksum ? hex(tail) : textDigest(*bytes)) + " " + std::to_string(bytes->size()) + " " +
         head + (merging ? " " + textDigest(*merging) : std::string());
}

// One move a line, five fields parted by tabs. There is no escaping, so a single field with a tab
// or line break gives up the whole record rather than write one that would be split wrongly.
std::optional<std::string> formatStageRecord(const StageRecord& record) {
  std::string out = std::string(kHeader) + "\n" + record.Key + "\n";
  for (const RecordedMove& move : record.Moves) {
    for (const std::string* field : {&move.Path, &move.From, &move.What, &move.To, &move.Outputs}) {
      if (field->find_first_of("\t\n\r") != std::string::npos) return std::nullopt;
    }
    out += move.Path + "\t" + move.From + "\t" + move.What + "\t" + move.To + "\t" + move.Outputs +
           "\n";
  }
  return out;
}

// All or nothing: one malformed line discards the record. A header and key without moves are valid
// and mean that no move was recorded.
std::optional<StageRecord> parseStageRecord(std::string_view text) {
  const std::vector<std::string_view> lines = text::lines(text);
  if (lines.size() < 2 || lines[0] != kHeader || lines[1].empty()) return std::nullopt;
  StageRecord record;
  record.Key = std::string(lines[1]);
  for (std::size_t i = 2; i < lines.size(); ++i) {
    std::vector<std::string> fields;
    std::string_view rest = lines[i];
    // Empty fields are kept, so "a", tab, tab, "b" gives three. On the last field tab is npos, and
    // substr then takes all that is left.
    for (;;) {
      const std::size_t tab = rest.find('\t');
      fields.emplace_back(rest.substr(0, tab));
      if (tab == std::string_view::npos) break;
      rest = rest.substr(tab + 1);
    }
    if (fields.size() != 5 || fields[0].empty()) return std::nullopt;
    record.Moves.push_back(RecordedMove{fields[0], fields[1], fields[2], fields[3], fields[4]});
  }
  return record;
}

// GIT_DIR wins when it is set and not empty. A ".git" that reads as a file must start with
// "gitdir:"; a directory counts only if it holds a HEAD.
std::string hookGitDir(const std::string& cwd) {
  if (const std::optional<std::string> named = platform::environment("GIT_DIR");
      named && !named->empty())
    return resolved(cwd, *named);
  const std::string dotGit = paths::join(cwd, ".git");
  std::string error;
  if (std::optional<std::string> file = platform::readFile(dotGit, error)) {
    const std::string line = trimmed(*file);
    if (line.rfind("gitdir:", 0) != 0) return std::string();
    return resolved(cwd, trimmed(line.substr(7)));
  }
  return platform::fileExists(paths::join(dotGit, "HEAD")) ? dotGit : std::string();
}

}  // namespace rw::team
