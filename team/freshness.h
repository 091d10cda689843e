// What a project's configuration generates, computed in memory with the generator's own
// units from the texts of a tree, and how a committed or staged output compares with it.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"

namespace rw::team {

// A file that the generation of a project reads: a path inside the standards pointer
// (when the project has one and the file is a standards file) or from the top of the
// repository.
struct Request {
  bool InPointer = false;
  std::string Path;
  // An override document in a submodule other than the standards' (`Overrides` its index
  // in the model, `InOverrides` its path there); `Path` is then its path from the top.
  std::optional<std::size_t> Overrides;
  std::string InOverrides;
};

// The files a project's generation reads, in this order: for each topic its base and its
// override document, the header template of each Markdown output, then each output.
std::vector<Request> requests(const Project& project);

// The standards files a project reads (its topics' base documents and its templates), by
// their paths in the pointer, or in the repository where the standards lie there: what
// "the same standards" compares.
std::vector<std::string> standardsRead(const Project& project);

// Stand-ins for the values of {{baseVersion}} and {{timestamp}} in a generated text, so
// that one text tells where the stamps stand.
inline constexpr std::string_view kVersionMark = "\x01version\x01";
inline constexpr std::string_view kTimeMark = "\x01time\x01";

struct Generated {
  struct File {
    const Output* Target = nullptr;
    // The text the generator writes, with the two marks in place of the stamps, and the
    // text it finds there now (nothing when the file does not exist).
    std::string Text;
    std::optional<std::string> Existing;
  };
  std::vector<File> Files;
  std::vector<std::string> LockWarnings;  // the generator's lock warnings, in its words
  std::vector<std::string> Problems;      // what the generator would report as skipped or failed
};

// The generation of a project from the texts of its requests (in the order of requests();
// nothing for a missing file).
Generated generate(const Project& project, const std::vector<std::optional<std::string>>& texts);

// The text with the stamps filled in.
std::string fillStamps(std::string_view text, std::string_view version, std::string_view timestamp);

// How an existing text compares with a generated one: nothing when it differs in more than
// the stamps; else the version stamps it holds where the generated one has the mark (any
// time stamp is accepted where the generated one has its mark).
std::optional<std::set<std::string>> stampsOf(std::string_view existing,
                                              std::string_view generated);

// The state of an output against what its configuration generates: the one set every
// command judges and reports in.
enum class OutputState {
  Fresh,      // the same, but for the time stamp and a version stamp of the same standards
  StampOnly,  // the same but for a version stamp that names other standards
  Stale,      // other text, every line of it one the generator writes (regenerating loses nothing)
  Edited,     // other text, with a line the generator never writes (written by hand)
  Missing,    // no such file
};

// Its word in the reports: "fresh", "stale" (a stamp of other standards too), "edited",
// "missing".
std::string_view stateName(OutputState state);

struct Verdict {
  OutputState state = OutputState::Missing;
  std::string stamp;  // StampOnly: the version stamp the existing text holds
};

// Judges one generated file, whose standards the version stamp `version` names now;
// `sameStandards(stamp)` tells whether the standards that another stamp names hold the
// same content (asked only for stamps other than `version`).
template <typename SameStandards>
Verdict judge(const Generated::File& file, const std::string& version,
              SameStandards&& sameStandards) {
  if (!file.Existing) return Verdict{OutputState::Missing, {}};
  if (!file.Target->Type || file.Target->Type->Kind != OutputKind::Markdown)
    return Verdict{*file.Existing == file.Text ? OutputState::Fresh : OutputState::Stale, {}};
  std::optional<std::set<std::string>> stamps = stampsOf(*file.Existing, file.Text);
  if (!stamps) return Verdict{OutputState::Stale, {}};
  for (const std::string& stamp : *stamps) {
    if (stamp != version && !sameStandards(stamp)) return Verdict{OutputState::StampOnly, stamp};
  }
  return Verdict{OutputState::Fresh, {}};
}

// The version stamps an output holds where the generated text has its version mark:
// found on the lines of the generated text that hold the mark, by what stands before and
// after it.
std::vector<std::string> versionStampsIn(std::string_view existing, std::string_view generated);

// Whether every line of `existing` is a line of one of the generated texts, a line with
// a stamp mark standing for any stamp. An output that differs only by such lines is
// stale (regenerating loses nothing); one with any other line was edited.
bool onlyGeneratedLines(std::string_view existing, const std::vector<std::string>& generated);

// The texts the same output was generated as from earlier standards that the caller
// knows, given the version stamps the existing text holds.
using EarlierTexts = std::function<std::vector<std::string>(const std::vector<std::string>&)>;

// The one evaluation of an output, which every command judges by: judge's verdict, and
// where a Markdown output differs in more than its stamps, Edited when it holds a line the
// generator writes neither now nor from the earlier standards (`earlier`, asked only
// then), else Stale. The settings and the ignore file are merged into what they hold, so
// they are never edited.
Verdict evaluateOutput(const Generated::File& file, const std::string& version,
                       const std::function<bool(const std::string&)>& sameStandards,
                       const EarlierTexts& earlier);

}  // namespace rw::team
