#include "readers.h"

#include <algorithm>

#include "standards.h"
#include "text.h"

namespace rw::team {
namespace {

std::string_view fileName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The directory of a path from the root, "" for the root itself.
std::string_view directoryOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Whether the directory `outer` is `inner` or holds it.
bool holds(std::string_view outer, std::string_view inner) {
  return outer.empty() || inner == outer ||
         (inner.size() > outer.size() && inner.substr(0, outer.size()) == outer &&
          inner[outer.size()] == '/');
}

std::string withCommas(std::size_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t i = digits.size(); i > 3; i -= 3)
    digits.insert(i - 3, ",");
  return digits;
}

// Calls `visit(line, start)` for each line of `text`, without its line end (a carriage
// return before the line feed belongs to it), with its offset.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    std::string_view line =
        text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    visit(line, at);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
}

// `path` joined to the directory `dir` and cleaned of "." and ".."; nothing when it leaves
// the root, or names a home or absolute path.
std::optional<std::string> resolve(std::string_view dir, std::string_view path) {
  if (path.empty() || path[0] == '/' || path[0] == '~' || path[0] == '\\') return std::nullopt;
  std::vector<std::string_view> parts;
  auto add = [&](std::string_view s) {
    while (!s.empty()) {
      const std::size_t slash = s.find('/');
      const std::string_view part = s.substr(0, slash);
      if (part == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      if (slash == std::string_view::npos) break;
      s.remove_prefix(slash + 1);
    }
    return true;
  };
  if (!add(dir) || !add(path)) return std::nullopt;
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// The columns of white space a line starts with, a tab taking it to the next multiple of 4.
std::size_t indentColumns(std::string_view line) {
  std::size_t columns = 0;
  for (char c : line) {
    if (c == ' ') {
      ++columns;
    } else if (c == '\t') {
      columns += 4 - columns % 4;
    } else {
      break;
    }
  }
  return columns;
}

// A list item's line: "-", "*" or "+", or up to nine digits and "." or ")", then white
// space or the line's end, after at most three columns of indentation.
bool isListItem(std::string_view line) {
  const std::size_t begin = line.find_first_not_of(" \t");
  if (begin == std::string_view::npos || indentColumns(line) > 3) return false;
  std::size_t end = begin;
  if (line[begin] == '-' || line[begin] == '*' || line[begin] == '+') {
    end = begin + 1;
  } else {
    while (end < line.size() && end - begin < 9 && line[end] >= '0' && line[end] <= '9')
      ++end;
    if (end == begin || end == line.size() || (line[end] != '.' && line[end] != ')')) return false;
    ++end;
  }
  return end == line.size() || line[end] == ' ' || line[end] == '\t';
}

// Whether a line outside blocks holds an import of `target`: its code spans and HTML
// comments skipped, each "@" at its start or after white space begins a path.
bool lineImports(std::string_view line, std::string_view dir, std::string_view target) {
  for (std::size_t at = 0; at < line.size();) {
    const char c = line[at];
    if (c == '`') {
      std::size_t run = line.find_first_not_of('`', at);
      if (run == std::string_view::npos) run = line.size();
      const std::size_t length = run - at;
      // A code span closes at the next run of as many backticks, no more and no fewer.
      std::size_t close = run;
      while ((close = line.find('`', close)) != std::string_view::npos) {
        std::size_t closeEnd = line.find_first_not_of('`', close);
        if (closeEnd == std::string_view::npos) closeEnd = line.size();
        if (closeEnd - close == length) break;
        close = closeEnd;
      }
      at = close == std::string_view::npos ? run : close + length;
      continue;
    }
    if (line.substr(at, 4) == "<!--") {
      const std::size_t close = line.find("-->", at + 4);
      if (close != std::string_view::npos) {
        at = close + 3;
        continue;
      }
    }
    if (c == '@' && (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t')) {
      std::size_t end = line.find_first_of(" \t", at);
      if (end == std::string_view::npos) end = line.size();
      if (resolve(dir, line.substr(at + 1, end - at - 1)) == target) return true;
      at = end;
      continue;
    }
    ++at;
  }
  return false;
}

}  // namespace

bool hasReadLimit(std::string_view path) {
  return std::any_of(std::begin(kReadLimits), std::end(kReadLimits),
                     [&](const ReadLimit& limit) { return fileName(path) == limit.FileName; });
}

bool readTogether(std::string_view a, std::string_view b) {
  return fileName(a) == fileName(b) &&
         (holds(directoryOf(a), directoryOf(b)) || holds(directoryOf(b), directoryOf(a)));
}

std::vector<std::string> readLimitNotes(std::span<const ReadFile> files) {
  std::vector<std::string> notes;
  for (const ReadLimit& limit : kReadLimits) {
    std::vector<const ReadFile*> named;
    for (const ReadFile& file : files) {
      if (fileName(file.Path) == limit.FileName) named.push_back(&file);
    }
    std::sort(named.begin(), named.end(),
              [](const ReadFile* a, const ReadFile* b) { return a->Path < b->Path; });
    for (const ReadFile* last : named) {
      // The chain down to the directory of `last`, the root first.
      const std::string_view dir = directoryOf(last->Path);
      std::vector<const ReadFile*> chain;
      for (const ReadFile* file : named) {
        if (holds(directoryOf(file->Path), dir)) chain.push_back(file);
      }
      std::sort(chain.begin(), chain.end(), [](const ReadFile* a, const ReadFile* b) {
        return directoryOf(a->Path).size() < directoryOf(b->Path).size();
      });
      std::size_t total = 0;
      bool generated = false;
      for (const ReadFile* file : chain) {
        total += file->Text.size();
        generated = generated || file->Generated;
      }
      if (!generated || total <= limit.Bytes) continue;

      // The topics: every "## " line outside blocks, with where it starts in the chain.
      std::string past;
      std::string cut;
      std::string previous;
      std::size_t offset = 0;
      for (const ReadFile* file : chain) {
        Blocks blocks(file->Text);
        forEachLine(file->Text, [&](std::string_view line, std::size_t start) {
          if (blocks.contains(line, start) || line.size() <= 3 || line.substr(0, 3) != "## ")
            return;
          const std::string title(text::trim(line.substr(3)));
          if (offset + start >= limit.Bytes) {
            if (past.empty() && !previous.empty() && cut.empty()) cut = previous;
            past += (past.empty() ? "" : ", ") + text::quoteCut(title);
          }
          previous = title;
        });
        offset += file->Text.size();
      }
      if (past.empty() && !previous.empty()) cut = previous;
      std::string note;
      if (chain.size() == 1) {
        note = std::string(last->Path) + " is " + withCommas(total) + " bytes";
      } else {
        for (std::size_t i = 0; i < chain.size(); ++i)
          note += (i == 0                  ? ""
                   : i + 1 == chain.size() ? " and "
                                           : ", ") +
                  std::string(chain[i]->Path);
        note += ", which " + std::string(limit.Assistant) + " reads together in " +
                std::string(dir) + ", are " + withCommas(total) + " bytes";
      }
      note += ", and " + std::string(limit.Assistant) + " reads the first " +
              withCommas(limit.Bytes) + " by default (" + std::string(limit.Setting) + ")";
      if (!cut.empty()) note += ": it reads " + text::quoteCut(cut) + " only in part";
      if (!past.empty()) note += (cut.empty() ? ": " : ", and ") + std::string("not ") + past;
      notes.push_back(std::move(note));
    }
  }
  return notes;
}

bool importsFile(std::string_view claudePath, std::string_view claude, std::string_view target) {
  const std::string_view dir = directoryOf(claudePath);
  Blocks blocks(claude);
  bool afterBlank = true;       // the line before was blank, or there was none
  bool inIndentedCode = false;  // the line before was indented code
  bool inList = false;          // a list item came since the last line at the margin
  bool found = false;
  forEachLine(claude, [&](std::string_view line, std::size_t start) {
    if (found) return;
    const bool inBlock = blocks.contains(line, start);
    const bool blank = line.find_first_not_of(" \t") == std::string_view::npos;
    if (inBlock) {
      afterBlank = inIndentedCode = false;
      return;
    }
    if (blank) {
      afterBlank = true;
      return;
    }
    const std::size_t indent = indentColumns(line);
    // An indented code block: four columns in, not after a paragraph's line, nor in a list.
    if (indent >= 4 && !inList && (afterBlank || inIndentedCode)) {
      inIndentedCode = true;
      afterBlank = false;
      return;
    }
    if (isListItem(line)) {
      inList = true;
    } else if (indent == 0 && afterBlank) {
      inList = false;
    }
    afterBlank = inIndentedCode = false;
    found = lineImports(line, dir, target);
  });
  return found;
}

std::optional<std::string> claudeImportNote(std::string_view agentsPath,
                                            std::string_view claudePath, std::string_view claude) {
  if (importsFile(claudePath, claude, agentsPath)) return std::nullopt;
  const std::string wanted = "@" + std::string(fileName(agentsPath));
  return std::string(claudePath) + " does not import the generated " + std::string(agentsPath) +
         ": Claude Code reads CLAUDE.md and not AGENTS.md; add the line " + wanted + " to " +
         std::string(claudePath);
}

}  // namespace rw::team
