#include "readers.h"

#include "text.h"

namespace rw::team {
namespace {

std::string_view fileName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string withCommas(std::size_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t i = digits.size(); i > 3; i -= 3)
    digits.insert(i - 3, ",");
  return digits;
}

// Tracks fenced code blocks line by line: a line of three or more backticks or tildes
// opens one, and a line of at least as many of the same character closes it.
class Fences {
 public:
  // Whether `line` is code (a fence line or inside a block).
  bool code(std::string_view line) {
    std::size_t indent = 0;
    while (indent < line.size() && indent < 3 && line[indent] == ' ')
      ++indent;
    const std::string_view rest = line.substr(indent);
    const char c = rest.empty() ? '\0' : rest[0];
    std::size_t run = 0;
    while (run < rest.size() && rest[run] == c)
      ++run;
    const bool fence = (c == '`' || c == '~') && run >= 3;
    if (open_ == 0) {
      if (fence) {
        open_ = run;
        char_ = c;
      }
      return fence;
    }
    if (fence && c == char_ && run >= open_ && text::trim(rest.substr(run)).empty()) open_ = 0;
    return true;
  }

 private:
  std::size_t open_ = 0;
  char char_ = '\0';
};

}  // namespace

std::vector<std::string> readLimitNotes(std::string_view path, std::string_view text) {
  std::vector<std::string> notes;
  for (const ReadLimit& limit : kReadLimits) {
    if (fileName(path) != limit.FileName || text.size() <= limit.Bytes) continue;
    // The topics: every "## " line, with where it starts.
    std::string past;
    std::string cut;
    std::size_t at = 0;
    std::string previous;
    Fences fences;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      const std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
      if (!fences.code(line) && line.substr(0, 3) == "## ") {
        const std::string title(text::trim(line.substr(3)));
        if (at >= limit.Bytes) {
          if (past.empty() && !previous.empty() && cut.empty()) cut = previous;
          past += (past.empty() ? "" : ", ") + text::quote(title);
        }
        previous = title;
      }
      if (end == std::string_view::npos) break;
      at = end + 1;
    }
    if (past.empty() && !previous.empty()) cut = previous;
    std::string note = std::string(path) + " is " + withCommas(text.size()) + " bytes, and " +
                       std::string(limit.Assistant) + " reads the first " +
                       withCommas(limit.Bytes) + " by default (" + std::string(limit.Setting) + ")";
    if (!cut.empty()) note += ": it reads " + text::quote(cut) + " only in part";
    if (!past.empty()) note += (cut.empty() ? ": " : ", and ") + std::string("not ") + past;
    notes.push_back(std::move(note));
  }
  return notes;
}

std::optional<std::string> claudeImportNote(std::string_view agentsPath,
                                            std::string_view claudePath, std::string_view claude) {
  const std::string wanted = "@" + std::string(fileName(agentsPath));
  Fences fences;
  for (std::size_t at = 0; at <= claude.size();) {
    const std::size_t end = claude.find('\n', at);
    const std::string_view line = text::trim(
        claude.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (!fences.code(line) && (line == wanted || line == "@./" + std::string(fileName(agentsPath))))
      return std::nullopt;
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return std::string(claudePath) + " does not import the generated " + std::string(agentsPath) +
         ": Claude Code reads CLAUDE.md and not AGENTS.md; add the line " + wanted + " to " +
         std::string(claudePath);
}

}  // namespace rw::team
