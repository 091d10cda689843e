/*
 * Reads many repositories and reports one row per configuration. runStatus parses the arguments
 * and gives the scheduler one read job per repository; when a repository arrives, each standards
 * URL not seen before gets one clone, shared by all that name it. A repository whose standards are
 * not ready is parked and taken up again when they are. rowsOf and rowOf then turn it into rows,
 * after which its data is dropped. Once the scheduler has run dry, the rows are printed as text,
 * Markdown or JSON, and their states decide the exit code.
 */
#include "status.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <system_error>

#include "console.h"
#include "escape.h"
#include "fleet.h"
#include "freshness.h"
#include "git.h"
#include "model.h"
#include "paths.h"
#include "platform.h"
#include "text.h"
#include "url_policy.h"

namespace rw::team {
namespace {

using namespace fleet;

// One configuration, or a whole repository that gave none, in which case config is empty and error
// says why. rowsOf fills failed rows by position, so a field added, removed or moved here must be
// changed in those initializers too.
struct Row {
  std::string repository;
  std::optional<std::string> config;
  std::string pointerPath, standardsUrl, commit, version, newest;
  std::optional<int> behind;
  std::vector<std::pair<std::string, OutputState>> outputs;
  std::vector<std::string> overrideTopics;
  std::vector<std::string> lockWarnings;
  std::string error;

  // The worst finding wins: failed, then edited, stale, missing, behind, fresh. A row with one
  // stale and one edited output, three releases behind, is "edited". An unknown distance counts as
  // not behind.
  std::string state() const {
    if (!error.empty()) return "failed";
    for (OutputState s : {OutputState::Edited, OutputState::Stale, OutputState::Missing}) {
      for (const auto& [path, state] : outputs) {
        if (state == s) return std::string(stateName(s));
      }
    }
    if (behind && *behind > 0) return "behind";
    return "fresh";
  }
};

// Names just the outputs that need attention, each with its state; "fresh" stands for all of them
// being fresh and "-" for a row without outputs.
std::string outputsText(const Row& row) {
  if (!row.error.empty()) return "error: " + row.error;
  if (row.outputs.empty()) return "-";
  std::vector<std::string> notFresh;
  for (const auto& [path, state] : row.outputs) {
    if (state != OutputState::Fresh) notFresh.push_back(path + " " + std::string(stateName(state)));
  }
  if (notFresh.empty()) return "fresh";
  return joined(notFresh, ", ");
}

// The dash is for a row that failed before a configuration was known. Otherwise the number comes
// first, then the topics, as in "2 (naming, tests)".
std::string overridesText(const Row& row) {
  if (!row.error.empty() && !row.config) return "-";
  if (row.overrideTopics.empty()) return "0";
  return std::to_string(row.overrideTopics.size()) + " (" + joined(row.overrideTopics, ", ") + ")";
}

// A configuration without a pointer keeps its standards in the repository itself. With a pointer
// but no version, the cell is a dash.
std::string standardsText(const Row& row) {
  if (row.version.empty()) return row.pointerPath.empty() && row.config ? "in repository" : "-";
  return row.version;
}

// For example "3 (newest v1.4.0)". Zero is a known distance and is printed, while a dash means
// that none was worked out.
std::string behindText(const Row& row) {
  if (!row.behind) return "-";
  return std::to_string(*row.behind) + (row.newest.empty() ? "" : " (newest " + row.newest + ")");
}

// Gives a line such as "3 rows in 2 repositories: 2 fresh, 1 failed", leaving out states that no
// row has.
std::string totals(const std::vector<Row>& rows, std::size_t repositories) {
  std::map<std::string, int> counts;
  for (const Row& row : rows)
    ++counts[row.state()];
  std::string line = std::to_string(rows.size()) + (rows.size() == 1 ? " row" : " rows") + " in " +
                     std::to_string(repositories) +
                     (repositories == 1 ? " repository" : " repositories") + ":";
  bool first = true;
  // This fixes the order of the summary. A state that state() can return but that is absent here
  // would count among the rows without being named, so the two must be kept in step.
  for (const char* state : {"fresh", "behind", "stale", "edited", "missing", "failed"}) {
    auto found = counts.find(state);
    if (found == counts.end()) continue;
    line += std::string(first ? " " : ", ") + std::to_string(found->second) + " " + state;
    first = false;
  }
  return line;
}

// Cells are escaped before they are measured, since escaping can change their length and the
// columns must fit what is printed.
std::string textReport(const std::vector<Row>& rows, std::size_t repositories) {
  std::vector<std::vector<std::string>> cells = {
      {"REPOSITORY", "CONFIG", "STATE", "STANDARDS", "BEHIND", "OVERRIDES", "LOCKED", "OUTPUTS"}};
  for (const Row& row : rows) {
    cells.push_back({escape::text(row.repository), escape::text(row.config.value_or("-")),
                     row.state(), escape::text(standardsText(row)), escape::text(behindText(row)),
                     escape::text(overridesText(row)), std::to_string(row.lockWarnings.size()),
                     escape::text(outputsText(row))});
  }
  std::vector<std::size_t> widths(cells[0].size(), 0);
  for (const auto& line : cells) {
    for (std::size_t c = 0; c < line.size(); ++c)
      widths[c] = std::max(widths[c], line[c].size());
  }
  std::string out;
  for (const auto& line : cells) {
    std::string text;
    for (std::size_t c = 0; c < line.size(); ++c) {
      text += line[c];
      // Two blanks part the columns. The subtraction cannot wrap, because widths[c] is the largest
      // size in that column, and the last column gets no padding, so lines do not end in blanks.
      if (c + 1 < line.size()) text += std::string(widths[c] - line[c].size() + 2, ' ');
    }
    out += text + "\n";
  }
  // The table gives just the number of lock warnings; their wording follows here, one line each
  // with the repository and configuration.
  for (const Row& row : rows) {
    for (const std::string& warning : row.lockWarnings)
      out += escape::text(row.repository) + " " + escape::text(row.config.value_or("")) +
             ": [WARN] " + escape::text(warning) + "\n";
  }
  out += totals(rows, repositories) + "\n";
  return out;
}

std::string cell(std::string_view text) {
  return escape::markdown(text);
}

// Every value that comes from a repository goes through cell, since a raw "|" or line break would
// break the table apart.
std::string markdownReport(const std::vector<Row>& rows, std::size_t repositories) {
  std::string out =
      "| Repository | Configuration | State | Standards | Behind | Overrides | Locked sections "
      "overridden | Outputs |\n"
      "|---|---|---|---|---|---|---|---|\n";
  for (const Row& row : rows) {
    out += "| " + cell(row.repository) + " | " + cell(row.config.value_or("-")) + " | " +
           cell(row.state()) + " | " + cell(standardsText(row)) + " | " + cell(behindText(row)) +
           " | " + cell(overridesText(row)) + " | " + std::to_string(row.lockWarnings.size()) +
           " | " + cell(outputsText(row)) + " |\n";
  }
  out += "\n" + totals(rows, repositories) + "\n";
  // Puts the heading before the first warning only, so a report without warnings has no empty
  // section.
  bool any = false;
  for (const Row& row : rows) {
    for (const std::string& warning : row.lockWarnings) {
      if (!any) out += "\nLocked sections that projects try to override:\n\n";
      any = true;
      out += "- " + cell(row.repository) + " " + cell(row.config.value_or("")) + ": " +
             cell(warning) + "\n";
    }
  }
  return out;
}

std::string jsonText(std::string_view text) {
  return escape::json(text);
}

// Each row carries the same keys, with null where a value is unknown, so a reader need not test
// whether a key is there.
std::string jsonReport(const std::vector<Row>& rows) {
  std::string out = "[";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    out += r == 0 ? "\n  {" : ",\n  {";
    out += "\"repository\": " + jsonText(row.repository);
    out += ", \"config\": " + (row.config ? jsonText(*row.config) : std::string("null"));
    out += ", \"state\": " + jsonText(row.state());
    // The commit is set only after it was found in the standards clone. A row that failed earlier
    // has null here, even where its pointer's path or URL was already known.
    if (row.commit.empty()) {
      out += ", \"standards\": null";
    } else {
      out += ", \"standards\": {\"path\": " + jsonText(row.pointerPath) +
             ", \"url\": " + jsonText(row.standardsUrl) + ", \"commit\": " + jsonText(row.commit) +
             ", \"version\": " + jsonText(row.version) + "}";
    }
    out += ", \"newest\": " + (row.newest.empty() ? std::string("null") : jsonText(row.newest));
    out += ", \"behind\": " + (row.behind ? std::to_string(*row.behind) : std::string("null"));
    out += ", \"outputs\": [";
    for (std::size_t o = 0; o < row.outputs.size(); ++o) {
      out += (o == 0 ? "{" : ", {") + std::string("\"path\": ") + jsonText(row.outputs[o].first) +
             ", \"state\": " + jsonText(stateName(row.outputs[o].second)) + "}";
    }
    out += "], \"overrides\": " + std::to_string(row.overrideTopics.size());
    out += ", \"overrideTopics\": [";
    for (std::size_t t = 0; t < row.overrideTopics.size(); ++t)
      out += (t == 0 ? "" : ", ") + jsonText(row.overrideTopics[t]);
    out += "], \"lockAttempts\": " + std::to_string(row.lockWarnings.size());
    out += ", \"lockWarnings\": [";
    for (std::size_t w = 0; w < row.lockWarnings.size(); ++w)
      out += (w == 0 ? "" : ", ") + jsonText(row.lockWarnings[w]);
    out += "], \"error\": " + (row.error.empty() ? std::string("null") : jsonText(row.error)) + "}";
  }
  // With no rows the bracket closes at once and gives "[]"; otherwise it closes on a line of its
  // own.
  out += rows.empty() ? "]\n" : "\n]\n";
  return out;
}

// The rows of one repository read.
void rowOf(Repo& repo, const Project& project, std::map<std::string, Standards>& standards,
           const Limits& limits, Row& row);

// Adds at least one row for a repository whatever happens to it, so a failed or empty one still
// shows up in the report and in the exit code.
void rowsOf(Repo& repo, std::map<std::string, Standards>& standards, const Limits& limits,
            std::vector<Row>& rows) {
  if (!repo.error.empty()) {
    rows.push_back(Row{repo.given, std::nullopt, {}, {}, {}, {}, {}, {}, {}, {}, {}, repo.error});
    return;
  }
  // Having no configuration is an error, not an empty success: the row's state becomes "failed".
  if (repo.model.Projects.empty()) {
    Row row;
    row.repository = repo.given;
    row.error =
        "no configuration (the configurations are the tracked .json files directly in a .ai "
        "directory)";
    rows.push_back(std::move(row));
    return;
  }
  for (const Project& project : repo.model.Projects) {
    Row row;
    row.repository = repo.given;
    row.config = project.ConfigPath;
    try {
      rowOf(repo, project, standards, limits, row);
    } catch (const ReadFailure& failed) {
      // The row is replaced as a whole, because rowOf may have filled part of it before the read
      // failed. The other configurations of the repository still get their rows.
      row = Row{repo.given, project.ConfigPath, {}, {}, {}, {}, {}, {}, {}, {}, {}, failed.message};
    } catch (const std::bad_alloc&) {
      row = Row{repo.given, project.ConfigPath,
                {},         {},
                {},         {},
                {},         {},
                {},         {},
                {},         "out of memory while reading it"};
    }
    rows.push_back(std::move(row));
  }
}

// The row of one configuration; throws ReadFailure where a read fails.
void rowOf(Repo& repo, const Project& project, std::map<std::string, Standards>& standards,
           const Limits& limits, Row& row) {
  // A configuration with problems of its own is not evaluated; the problems joined by "; " become
  // its error.
  if (!project.Problems.empty()) {
    row.error = joined(project.Problems, "; ");
    return;
  }
  // Without a pointer, source stays null and sha empty, and evaluate is called with them like
  // that.
  Standards* source = nullptr;
  std::string sha;
  if (project.PointerIndex) {
    const Pointer& pointer = repo.model.Pointers[*project.PointerIndex];
    row.pointerPath = pointer.Path;
    sha = pointer.Sha;
    const StandardsUrl found = standardsUrlOf(repo, pointer, limits);
    if (!found.error.empty()) {
      row.error = found.error;
      return;
    }
    const std::string& url = found.url;
    row.standardsUrl = url;
    // at() throws for an unknown URL. The entry exists because arrived enters each URL from
    // standardsUrls before finish leads here, so that function must cover whatever standardsUrlOf
    // can return.
    source = &standards.at(url);
    if (!source->error.empty()) {
      row.error = source->error;
      return;
    }
    // Has to come before describe, behind and newest, which are asked about this very commit. The
    // message shortens it to 12 digits.
    if (!source->repo->has(sha)) {
      row.error = "the standards commit " + sha.substr(0, 12) + " is not in " + url;
      return;
    }
    row.commit = sha;
    row.version = source->repo->describe(sha);
    row.behind = source->repo->behind(sha);
    row.newest = source->repo->newest(sha);
  }
  const Evaluation evaluation = evaluate(
      project, source, sha, row.version, [&](const std::string& path) { return repo.files[path]; },
      readBound(limits.maxFileSize));
  const std::vector<std::optional<std::string>>& texts = evaluation.texts;
  // texts holds two entries for each core file, the second being its override: topic 0 is at index
  // 1, topic 1 at index 3. An entry without a value means that there is no override.
  for (std::size_t t = 0; t < project.Settings.CoreFiles.size(); ++t) {
    if (texts[2 * t + 1]) row.overrideTopics.push_back(project.Settings.CoreFiles[t]);
  }
  const Generated& generated = evaluation.generated;
  const std::vector<OutputState>& states = evaluation.states;
  row.lockWarnings = generated.LockWarnings;
  // Does not return: the outputs are still recorded, so JSON shows their states beside the error,
  // while state() answers "failed".
  if (!generated.Problems.empty()) row.error = joined(generated.Problems, "; ");
  // states runs parallel to generated.Files, so index f must mean the same output in both.
  for (std::size_t f = 0; f < generated.Files.size(); ++f)
    row.outputs.emplace_back(generated.Files[f].Target->Path, states[f]);
}

}  // namespace

// Arguments are checked in full before any job is made, so bad usage fetches nothing.
int runStatus(const std::vector<std::string>& args) {
  std::string format = "text";
  Limits limits;
  std::size_t jobs = defaultJobs();
  bool behindOk = false;  // a row that is merely behind does not make the exit code 1
  std::vector<std::string> given;
  std::string error;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An option that lacks its value at the end of the line fails this test and falls through to
    // the "unknown option" branch.
    const bool hasValue = i + 1 < args.size();
    if (arg == "--format" && hasValue) {
      format = args[++i];
      if (format != "text" && format != "markdown" && format != "json") {
        return console::usage("unknown format " + format, "status");
      }
    } else if (int taken = limitOption(args, i, limits, error)) {
      // A negative result is a bad value, explained in error; zero means that the option is not a
      // limit, and the branches below get to look at it.
      if (taken < 0) return console::usage(error, "status");
    } else if (arg == "--jobs" && hasValue) {
      const std::optional<std::size_t> n = jobsOf(args[++i]);
      if (!n) return console::usage("--jobs takes a number from 1", "status");
      jobs = *n;
    } else if (arg == "--behind-ok") {
      behindOk = true;
    } else if (arg == "-") {
      // Adds the repositories listed on the input. This must be tested before the branch for
      // unknown options, which would take a lone "-" as well.
      repositoriesFromInput(given);
    } else if (arg == "--") {
      // Everything after "--" is a repository, even if it starts with a dash.
      given.insert(given.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (!arg.empty() && arg[0] == '-') {
      return console::usage("unknown option " + arg + " for status", "status");
    } else {
      given.push_back(arg);
    }
  }
  if (given.empty()) return console::usage("status needs a REPOSITORY", "status");
  prepareEnvironment();
  Workspace ws;
  if (!ws.ok()) {
    console::error("cannot make a temporary directory");
    return 1;
  }
  // Each repository's rows are made as soon as it and the standards it names are read,
  // and what was read of it is then dropped: memory and disk stay bounded however many
  // repositories there are.
  std::vector<Repo> repos(given.size());
  // Indexed like the arguments, so the report keeps the order given, whatever order the jobs end
  // in.
  std::vector<std::vector<Row>> rowsOfRepo(given.size());
  std::map<std::string, Standards> standards;
  std::map<std::string, std::vector<std::size_t>> parked;  // repositories waiting for standards
  // The scheduler gets bare pointers, so the jobs are held here. Being declared before it, this
  // vector is also destroyed after it.
  std::vector<std::unique_ptr<Job>> owned;
  Scheduler scheduler(jobs);
  auto urlsOf = [&](const Repo& repo) { return standardsUrls(repo, limits); };
  // May run several times for one repository. If it needs A and B and neither is ready, it parks
  // under A; A's arrival calls this again, which parks it under B; B's arrival finally makes the
  // rows. It waits under one URL at a time, so the rows are made once.
  auto finish = [&](std::size_t i) {
    Repo& repo = repos[i];
    for (const std::string& url : urlsOf(repo)) {
      if (!standards[url].ready) {
        parked[url].push_back(i);
        return;
      }
    }
    // Gets the standards too, so it belongs after the loop that waits for them, and before rowsOf,
    // which evaluates what was read.
    readOverridesInSubmodules(repo, standards, limits);
    rowsOf(repo, standards, limits, rowsOfRepo[i]);
    // The rows hold their own copies of what they show, so the listing, model and files can go
    // now. The error code overload keeps a failed removal of the directory from ending the run.
    repo.tree = Listing();
    repo.model = Model();
    repo.submodules.clear();
    repo.files.clear();
    std::error_code ignored;
    std::filesystem::remove_all(repo.dir, ignored);
  };
  auto arrived = [&](std::size_t i) {
    for (const std::string& url : urlsOf(repos[i])) {
      // Only the first repository to name a URL adds the entry and starts the clone. Later ones
      // find it, ready or not, and finish parks them if needed.
      auto [entry, added] = standards.try_emplace(url);
      if (!added) continue;
      owned.push_back(standardsClone(entry->second, url, ws, limits.maxFileSize));
      scheduler.add(
          owned.back().get(),
          [&, url] {
            // url is captured by value, since the loop's reference is gone by the time this runs.
            // The locals captured by reference outlive it because the callbacks run within
            // scheduler.run().
            Standards& source = standards[url];
            if (source.error.empty()) source.repo->load();
            // Set even when the clone failed: otherwise the repositories waiting for it would
            // never get rows. rowOf then reports the source's error for them.
            source.ready = true;
            // The list is moved out and its entry erased before the loop, because finish may park
            // a repository under another URL and so change the map during the walk.
            std::vector<std::size_t> waiting = std::move(parked[url]);
            parked.erase(url);
            for (std::size_t j : waiting)
              finish(j);
          },
          true);
    }
    // Comes after the loop so that each URL has its entry. A repository that names no standards,
    // or whose standards are all ready, gets its rows at once.
    finish(i);
  };
  for (std::size_t i = 0; i < given.size(); ++i) {
    repos[i].given = given[i];
    repos[i].url = repositoryUrl(given[i]);
    repos[i].dir = ws.fresh("repository.git");
    owned.push_back(readJob(repos[i], ws, limits.maxFileSize));
    scheduler.add(owned.back().get(), [&, i] { arrived(i); });
  }
  // Jobs added by callbacks belong to the same run, so rowsOfRepo is complete only once this
  // returns.
  scheduler.run();
  std::vector<Row> rows;
  for (std::vector<Row>& some : rowsOfRepo) {
    for (Row& row : some)
      rows.push_back(std::move(row));
  }
  if (format == "json") {
    console::plain(jsonReport(rows));
  } else if (format == "markdown") {
    console::plain(markdownReport(rows, repos.size()));
  } else {
    console::plain(textReport(rows, repos.size()));
  }
  // --behind-ok forgives just the state "behind", which state() gives only when nothing worse was
  // found; a stale output in a row that is also behind still leads to 1.
  const bool allWell = std::all_of(rows.begin(), rows.end(), [&](const Row& row) {
    const std::string state = row.state();
    return state == "fresh" || (behindOk && state == "behind");
  });
  return allWell ? 0 : 1;
}

}  // namespace rw::team
