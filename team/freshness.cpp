/*
 * Works out in memory what a project's configuration would write, and sorts each output found on
 * disk by how it differs from that. requests() names the files to read; the caller loads them and
 * hands the texts, in that same order, to generate(), whose results carry marks where the version
 * and time stamps belong. stampsOf() matches an existing text against such a marked text, and
 * evaluateOutput() builds on it to choose a state, going on to single lines when the whole text
 * does not match. fillStamps() puts real values in place of the marks. Nothing is kept between
 * calls.
 */
#include "freshness.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "assembly.h"
#include "ignore_file.h"
#include "paths.h"
#include "settings_text.h"
#include "standards.h"
#include "text.h"

namespace rw::team {
namespace {

// Puts the standards' base directory before `below`: the one inside the pointer when the project
// has a pointer, else the one from the top of the repository. An empty base adds no slash, so
// "core/a.md" stays as it is, while base "std" gives "std/core/a.md".
std::string inPointer(const Project& project, std::string_view below) {
  const std::string& base = project.PointerIndex ? project.BaseInPointer : project.BaseDir;
  return base.empty() ? std::string(below) : base + "/" + std::string(below);
}

// Checks only the first 20 characters, where 'd' in the shape stands for a digit and every other
// character for itself. Text may follow, since stampsOf() passes all that remains of the existing
// text.
bool isTimestamp(std::string_view s) {
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (s.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != kShape[i]) return false;
  }
  return true;
}

// Decides where a version stamp must end in stampsOf(). The characters are compared directly, so
// no locale takes part and a byte above 0x7F counts as part of the word.
bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

// The order built here is a contract with generate(), which takes the texts by position and not by
// path. A request added, dropped or moved here needs the same change there, or later texts land in
// the wrong role.
std::vector<Request> requests(const Project& project) {
  std::vector<Request> out;
  const bool pointer = project.PointerIndex.has_value();
  for (const std::string& topic : project.Settings.CoreFiles) {
    out.push_back(Request{pointer, inPointer(project, "core/" + topic + ".md"), std::nullopt, {}});
    const std::string name = topic + ".md";
    const std::string path =
        paths::join(project.OverridesDir.empty() ? "." : project.OverridesDir, name, paths::kPosix);
    const std::string inOverrides =
        project.OverridesInPointer.empty() ? name : project.OverridesInPointer + "/" + name;
    // Three places are possible for an override. With no submodule it is a plain path from the
    // top; in the standards' own submodule it is a path inside the pointer; in another submodule
    // the request carries both the path from the top and the submodule's index with the path
    // there. A project without a standards pointer but with overrides in a submodule takes the
    // last case, as an empty index never equals a set one.
    if (!project.OverridesPointerIndex) {
      out.push_back(Request{false, path, std::nullopt, {}});
    } else if (project.OverridesPointerIndex == project.PointerIndex) {
      out.push_back(Request{true, inOverrides, std::nullopt, {}});  // they move with the standards
    } else {
      out.push_back(Request{false, path, project.OverridesPointerIndex, inOverrides});
    }
  }
  for (const Output& output : project.Outputs) {
    if (output.Type && output.Type->Kind == OutputKind::Markdown)
      out.push_back(Request{pointer,
                            inPointer(project, std::string(kTemplateDirectory) + "/" +
                                                   std::string(output.Type->TemplateFile)),
                            std::nullopt,
                            {}});
  }
  // Every output is requested, whatever its type, because its present text is merged into or
  // compared with later.
  for (const Output& output : project.Outputs)
    out.push_back(Request{false, output.Path, std::nullopt, {}});
  return out;
}

// Uses the same paths as the base and template requests of requests(), but leaves out overrides
// and outputs, so a change in those does not count as a change of standards. Two Markdown outputs
// with one template list it twice.
std::vector<std::string> standardsRead(const Project& project) {
  std::vector<std::string> out;
  for (const std::string& topic : project.Settings.CoreFiles)
    out.push_back(inPointer(project, "core/" + topic + ".md"));
  for (const Output& output : project.Outputs) {
    if (output.Type && output.Type->Kind == OutputKind::Markdown)
      out.push_back(inPointer(
          project, std::string(kTemplateDirectory) + "/" + std::string(output.Type->TemplateFile)));
  }
  return out;
}

// Goes on after a problem: a missing base document drops only its topic, and an output that cannot
// be built is left out of Files. Each File points at its Output inside `project`, so `project`
// must outlive the result.
Generated generate(const Project& project, const std::vector<std::optional<std::string>>& texts) {
  Generated out;
  std::size_t next = 0;
  // Hands out the next text in the order of requests(). Past the end it gives an empty optional,
  // so a list that is too short reads as missing files.
  auto take = [&]() -> const std::optional<std::string>& {
    static const std::optional<std::string> none;
    return next < texts.size() ? texts[next++] : (++next, none);
  };
  std::vector<FileBlock> blocks;
  for (const std::string& topic : project.Settings.CoreFiles) {
    const std::string fileName = topic + ".md";
    // Both texts are taken before the base is checked. Skipping the override of a missing base
    // would shift every later text by one.
    const std::optional<std::string>& base = take();
    const std::optional<std::string>& override = take();
    if (!base) {
      out.Problems.push_back("core/" + fileName + " not found in " + project.BaseDir);
      continue;
    }
    ParseResult baseParsed = parse(*base, "core/" + fileName);
    FileBlock block{std::move(baseParsed.FileTitle), {}};
    if (override) {
      ParseResult overrideParsed = parse(*override, "overrides/" + fileName);
      MergeResult merged =
          merge(std::move(baseParsed.Sections), std::move(overrideParsed.Sections));
      for (std::string& warning : merged.warnings)
        out.LockWarnings.push_back(std::move(warning));
      block.Sections = std::move(merged.merged);
    } else {
      block.Sections = std::move(baseParsed.Sections);
    }
    blocks.push_back(std::move(block));
  }
  // The templates of all Markdown outputs come before the first output's text, so they are taken
  // in a pass of their own and kept by output until the loop below needs them.
  std::map<const Output*, const std::optional<std::string>*> templates;
  for (const Output& output : project.Outputs) {
    if (output.Type && output.Type->Kind == OutputKind::Markdown) templates[&output] = &take();
  }
  MarkdownPieces body(blocks);
  // The marks are passed as if they were the version and the time, so replaceVars() leaves them
  // where the stamps would stand.
  const Vars vars = buildVars(project.Settings.ProjectName, project.Settings.ProjectDescription,
                              std::string(kVersionMark), std::string(kTimeMark));
  for (const Output& output : project.Outputs) {
    // The existing text is taken before any `continue` below, which keeps the position right for
    // the next output.
    Generated::File file{&output, std::string(), take()};
    // An output without a type is the ignore file. When gitignoreUpdate() returns nothing, the
    // present text stands as the generated one, so an existing file then compares as fresh.
    if (output.Type == nullptr) {
      int added = 0;
      std::optional<std::string> text =
          gitignoreUpdate(file.Existing.value_or(std::string()), added);
      file.Text = text ? *text : file.Existing.value_or(std::string());
    } else if (output.Type->Kind == OutputKind::Markdown) {
      const std::optional<std::string>& tmpl = *templates[&output];
      if (!tmpl) {
        out.Problems.push_back("template " + std::string(output.Type->TemplateFile) +
                               " not found in " + project.BaseDir + "/" +
                               std::string(kTemplateDirectory) + " for " + output.Path);
        continue;
      }
      const std::string header = replaceVars(*tmpl, vars);
      for (std::string_view piece : body.with(header))
        file.Text += piece;
    } else {
      if (output.InstructionFiles.empty()) {
        out.Problems.push_back(output.Path +
                               " lists no instruction files (switch the output off with \"" +
                               std::string(output.Type->Name) + "\": null)");
        continue;
      }
      if (settingsText(file.Existing, output.InstructionFiles, file.Text) ==
          SettingsOutcome::LeaveUnchanged) {
        out.Problems.push_back(output.Path +
                               " is neither JSON nor JSON with comments holding an object");
        continue;
      }
    }
    out.Files.push_back(std::move(file));
  }
  return out;
}

// Goes through the text once and never searches what it has inserted, so a mark inside a value is
// not replaced. With version "v2", "a", the version mark and "b" give "av2b": "a" is copied, "v2"
// added, and the search resumes 9 characters after the mark's start. A '\x01' that opens neither
// mark is copied as it is.
std::string fillStamps(std::string_view text, std::string_view version,
                       std::string_view timestamp) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t mark = text.find('\x01', at);
    if (mark == std::string_view::npos) break;
    std::string_view rest = text.substr(mark);
    if (rest.substr(0, kVersionMark.size()) == kVersionMark) {
      out.append(text.substr(at, mark - at)).append(version);
      at = mark + kVersionMark.size();
    } else if (rest.substr(0, kTimeMark.size()) == kTimeMark) {
      out.append(text.substr(at, mark - at)).append(timestamp);
      at = mark + kTimeMark.size();
    } else {
      out.append(text.substr(at, mark + 1 - at));
      at = mark + 1;
    }
  }
  out.append(text.substr(at));
  return out;
}

// Walks both texts in step, `at` in the existing one and `from` in the generated one. Each round
// finds the next mark, settles the stamp of the mark before it, then requires the literal piece
// between them. Equal stamps fall together in the set, and a generated text without version marks
// gives an empty set on a match, which differs from no match.
std::optional<std::set<std::string>> stampsOf(std::string_view existing,
                                              std::string_view generated) {
  std::set<std::string> versions;
  // Splits the generated text at its marks: each literal piece must follow in the existing
  // text, with a time stamp or a version stamp where a mark stands.
  std::size_t at = 0;        // in existing
  std::size_t from = 0;      // in generated
  std::string_view pending;  // the mark before the current literal piece, if any
  for (;;) {
    std::size_t mark = generated.find('\x01', from);
    // A '\x01' that opens neither mark is ordinary text and stays in the literal piece, as in
    // fillStamps().
    while (mark != std::string_view::npos &&
           generated.substr(mark, kVersionMark.size()) != kVersionMark &&
           generated.substr(mark, kTimeMark.size()) != kTimeMark)
      mark = generated.find('\x01', mark + 1);
    const std::string_view literal = generated.substr(
        from, mark == std::string_view::npos ? std::string_view::npos : mark - from);
    if (pending == kTimeMark) {
      if (!isTimestamp(existing.substr(at))) return std::nullopt;
      // The length of the shape that isTimestamp() has just checked.
      at += 20;
    } else if (pending == kVersionMark) {
      // The stamp is a word: it ends at the last place within the word where the literal
      // piece follows, so that a stamp may hold the piece's first characters ("v1.2.0"
      // before ".").
      std::size_t end = std::string_view::npos;
      // Starting at `at + 1` means a stamp has at least one character. When the mark ends the
      // generated text the literal is empty and fits everywhere, so the stamp runs to the end of
      // the word.
      for (std::size_t candidate = at + 1;
           candidate <= existing.size() && !blank(existing[candidate - 1]); ++candidate) {
        if (existing.compare(candidate, literal.size(), literal) == 0) end = candidate;
      }
      if (end == std::string_view::npos) return std::nullopt;
      versions.insert(std::string(existing.substr(at, end - at)));
      at = end;
    }
    if (existing.compare(at, literal.size(), literal) != 0) return std::nullopt;
    at += literal.size();
    if (mark == std::string_view::npos) break;
    pending = generated.substr(mark, generated.substr(mark, kVersionMark.size()) == kVersionMark
                                         ? kVersionMark.size()
                                         : kTimeMark.size());
    from = mark + pending.size();
  }
  // Text left over after the last literal piece is a difference too.
  if (at != existing.size()) return std::nullopt;
  return versions;
}

// Works line by line, so stamps are found even when other parts of the text have changed. The
// result keeps the order in which stamps are first met, without repeats.
std::vector<std::string> versionStampsIn(std::string_view existing, std::string_view generated) {
  // Each line of the existing text that is a line of the generated one but for its stamps,
  // read by the one rule of where a stamp ends (stampsOf).
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  const std::vector<std::string_view> lines = text::lines(existing);
  for (std::string_view line : text::lines(generated)) {
    if (line.find(kVersionMark) == std::string_view::npos) continue;
    for (std::string_view candidate : lines) {
      const std::optional<std::set<std::string>> stamps = stampsOf(candidate, line);
      if (!stamps) continue;
      for (const std::string& stamp : *stamps) {
        if (!stamp.empty() && seen.insert(stamp).second) out.push_back(stamp);
      }
    }
  }
  return out;
}

// Tests membership only: lines that are missing, repeated or in another order do not make the
// answer false. A trailing carriage return is dropped on both sides, so line endings alone do not
// count as an edit. The sets hold views into `generated`, which must stay unchanged meanwhile.
bool onlyGeneratedLines(std::string_view existing, const std::vector<std::string>& generated) {
  std::unordered_set<std::string_view> plain;
  std::vector<std::string_view> marked;
  for (const std::string& text : generated) {
    for (std::string_view line : text::lines(text)) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.find('\x01') == std::string_view::npos) {
        plain.insert(line);
      } else {
        marked.push_back(line);
      }
    }
  }
  for (std::string_view line : text::lines(existing)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The cheap lookup comes first; only a line that is not found there is matched against each
    // marked line in turn.
    if (plain.count(line) != 0) continue;
    if (std::any_of(marked.begin(), marked.end(),
                    [&](std::string_view m) { return stampsOf(line, m).has_value(); }))
      continue;
    return false;
  }
  return true;
}

// Only a Stale verdict on a Markdown output is looked at further. Stale also means that the file
// exists, since judge() returns Missing first, and this is what allows Existing to be dereferenced
// below.
Verdict evaluateOutput(const Generated::File& file, const std::string& version,
                       const std::function<bool(const std::string&)>& sameStandards,
                       const EarlierTexts& earlier) {
  Verdict verdict = judge(file, version, sameStandards);
  if (verdict.state != OutputState::Stale || !file.Target->Type ||
      file.Target->Type->Kind != OutputKind::Markdown)
    return verdict;
  std::vector<std::string> texts = {file.Text};
  // The present text is tried alone first, so `earlier` is called only when some line is not
  // explained by it. The second try uses the present and earlier texts together, so a file that
  // mixes lines of several generations stays Stale.
  if (!onlyGeneratedLines(*file.Existing, texts)) {
    for (std::string& text : earlier(versionStampsIn(*file.Existing, file.Text)))
      texts.push_back(std::move(text));
    if (!onlyGeneratedLines(*file.Existing, texts)) verdict.state = OutputState::Edited;
  }
  return verdict;
}

}  // namespace rw::team

namespace rw::team {

std::string_view stateName(OutputState state) {
  // Without a default case, compilers that warn about unhandled enumerators point here when a
  // state is added. The return after the switch serves only a value outside the enumerators.
  switch (state) {
    case OutputState::Fresh:
      return "fresh";
    case OutputState::StampOnly:
    case OutputState::Stale:
      return "stale";
    case OutputState::Edited:
      return "edited";
    case OutputState::Missing:
      return "missing";
  }
  return "missing";
}

}  // namespace rw::team
