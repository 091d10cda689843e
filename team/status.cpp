#include "status.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "fleet.h"
#include "freshness.h"
#include "git.h"
#include "json.h"
#include "model.h"
#include "paths.h"
#include "platform.h"
#include "text.h"

namespace rw::team {
namespace {

using namespace fleet;

constexpr std::string_view kUsage =
    "usage: rulewright-team status [--format text|markdown|json] [--standards URL] [--jobs N] "
    "REPOSITORY...\n"
    "       (REPOSITORY is a git URL or a local path; - reads them one a line from standard "
    "input)\n";

// One repository as read from its server: the tree of its default branch and the texts of
// the files its configurations read.
struct Repo {
  std::string given;
  std::string url;
  std::string dir;
  std::string error;
  Listing tree;
  Model model;
  std::vector<Submodule> submodules;
  std::map<std::string, std::optional<std::string>> files;  // by path
};

bool isBlob(const Entry& entry) {
  return entry.Mode == "100644" || entry.Mode == "100755";
}

bool promisor(const std::string& dir) {
  std::string error;
  std::optional<std::string> config = platform::readFile(dir + "/config", error);
  return config && config->find("promisor = true") != std::string::npos;
}

// Fetches a repository's default branch at depth 1 without its blobs (where the server
// filters), then the blobs of the configurations and .gitmodules, then those the
// configurations read.
class ReadJob : public Job {
 public:
  ReadJob(Repo& repo, const Workspace& ws) : repo_(repo), ws_(ws) {}

  std::optional<Command> next(const platform::ProgramResult* last) override {
    switch (step_) {
      case 0: {
        if (std::optional<std::string> why = refusedUrl(repo_.url)) {
          repo_.error = "refused " + *why;
          return std::nullopt;
        }
        step_ = 1;
        Command clone;
        clone.args = ws_.gitOptions();
        clone.args.insert(clone.args.end(),
                          {"clone", "--bare", "-q", "--template=", "--no-tags", "--single-branch",
                           "--depth", "1", "--filter=blob:none", "--", repo_.url, repo_.dir});
        return clone;
      }
      case 1:
        if (!last->ok) return fail("cannot fetch: " + failure(*last, "git clone failed"));
        step_ = 2;
        return gitIn(ws_, repo_.dir, {"ls-tree", "-r", "-z", "--full-tree", "HEAD"});
      case 2: {
        if (!last->ok) return fail("the default branch has no commit");
        repo_.tree = parseTree(last->output);
        candidates_ = configCandidates(repo_.tree);
        std::vector<std::string> paths = candidates_;
        paths.push_back(".gitmodules");
        return want(paths);
      }
      case 3:  // the blobs fetched
        if (!last->ok) return fail("cannot fetch files: " + failure(*last, "git fetch failed"));
        return read();
      case 4: {  // the blobs read
        std::optional<std::vector<std::optional<std::string>>> texts =
            last->ok ? parseBatch(last->output, pending_.size()) : std::nullopt;
        if (!texts) return fail("git cannot read the files of the repository");
        for (std::size_t i = 0; i < pending_.size(); ++i)
          repo_.files[pending_[i]] = std::move((*texts)[i]);
        pending_.clear();
        if (round_ == 1) return std::nullopt;
        round_ = 1;
        return model();
      }
    }
    return std::nullopt;
  }

 private:
  std::optional<Command> fail(std::string message) {
    repo_.error = std::move(message);
    return std::nullopt;
  }

  // Asks for the texts of `paths` that are blobs of the tree; the others have none.
  std::optional<Command> want(const std::vector<std::string>& paths) {
    std::vector<std::string> shas;
    for (const std::string& path : paths) {
      if (repo_.files.count(path) != 0) continue;
      auto found = repo_.tree.find(path);
      if (found == repo_.tree.end() || !isBlob(found->second)) {
        repo_.files[path] = std::nullopt;
        continue;
      }
      if (std::find(pending_.begin(), pending_.end(), path) != pending_.end()) continue;
      pending_.push_back(path);
      shas.push_back(found->second.Sha);
    }
    if (pending_.empty()) return round_ == 1 ? std::nullopt : model();
    if (!promisor(repo_.dir)) return read();
    step_ = 3;
    std::vector<std::string> args = {
        "fetch", "-q", "--no-tags", "--no-write-fetch-head", "--filter=blob:none", "origin"};
    args.insert(args.end(), shas.begin(), shas.end());
    return gitIn(ws_, repo_.dir, args);
  }

  std::optional<Command> read() {
    step_ = 4;
    std::string input;
    for (const std::string& path : pending_)
      input += repo_.tree.at(path).Sha + "\n";
    Command command = gitIn(ws_, repo_.dir, {"cat-file", "--batch"});
    command.input = std::move(input);
    return command;
  }

  // The model from the configurations read; then the files its configurations read.
  std::optional<Command> model() {
    round_ = 1;
    std::vector<std::optional<std::string>> texts;
    for (const std::string& path : candidates_)
      texts.push_back(repo_.files[path]);
    repo_.model = buildModel(repo_.tree, texts, candidates_);
    if (const std::optional<std::string>& gitmodules = repo_.files[".gitmodules"]) {
      repo_.submodules = parseGitmodules(*gitmodules);
      const std::string problem = gitmodulesProblem(repo_.submodules);
      if (!problem.empty()) return fail(problem);
    }
    std::vector<std::string> paths;
    for (const Project& project : repo_.model.Projects) {
      for (const Request& request : requests(project)) {
        if (!request.InPointer) paths.push_back(request.Path);
      }
    }
    return want(paths);
  }

  Repo& repo_;
  const Workspace& ws_;
  int step_ = 0;
  int round_ = 0;  // 0: the configurations, 1: what they read
  std::vector<std::string> candidates_;
  std::vector<std::string> pending_;  // paths whose blobs are asked for
};

// Clones a standards repository whole (it is small, and its history and tags tell the
// releases).
class CloneJob : public Job {
 public:
  CloneJob(const std::string& url, const std::string& dir, const Workspace& ws, std::string& error)
      : url_(url), dir_(dir), ws_(ws), error_(error) {}
  std::optional<Command> next(const platform::ProgramResult* last) override {
    if (last) {
      if (!last->ok) error_ = "cannot fetch the standards " + url_ + ": " + failure(*last, "");
      return std::nullopt;
    }
    if (std::optional<std::string> why = refusedUrl(url_)) {
      error_ = "refused the standards URL: " + *why;
      return std::nullopt;
    }
    Command clone;
    clone.args = ws_.gitOptions();
    clone.args.insert(clone.args.end(), {"clone", "--bare", "-q", "--template=", "--", url_, dir_});
    return clone;
  }

 private:
  std::string url_, dir_;
  const Workspace& ws_;
  std::string& error_;
};

struct Row {
  std::string repository;
  std::optional<std::string> config;
  std::string pointerPath, standardsUrl, commit, version, newest;
  std::optional<int> behind;
  std::vector<std::pair<std::string, OutputState>> outputs;
  std::vector<std::string> overrideTopics;
  std::vector<std::string> lockWarnings;
  std::string error;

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

struct Standards {
  std::unique_ptr<StandardsRepo> repo;
  std::string error;
  std::map<std::string, std::optional<std::string>> texts;  // by "<sha>:<path>"

  // The texts of `specs`, read in one process for those not read yet.
  void fetch(const std::vector<std::string>& specs) {
    std::vector<std::string> missing;
    for (const std::string& spec : specs) {
      if (texts.count(spec) == 0 &&
          std::find(missing.begin(), missing.end(), spec) == missing.end())
        missing.push_back(spec);
    }
    if (missing.empty()) return;
    std::optional<std::vector<std::optional<std::string>>> read = repo->read(missing);
    for (std::size_t i = 0; i < missing.size(); ++i)
      texts[missing[i]] = read && i < read->size() ? (*read)[i] : std::nullopt;
  }
};

std::string join(const std::vector<std::string>& parts, std::string_view with) {
  std::string out;
  for (const std::string& part : parts)
    out += (out.empty() ? "" : std::string(with)) + part;
  return out;
}

std::string outputsText(const Row& row) {
  if (!row.error.empty()) return "error: " + row.error;
  if (row.outputs.empty()) return "-";
  std::vector<std::string> notFresh;
  for (const auto& [path, state] : row.outputs) {
    if (state != OutputState::Fresh) notFresh.push_back(path + " " + std::string(stateName(state)));
  }
  if (notFresh.empty()) return "fresh";
  return join(notFresh, ", ");
}

std::string overridesText(const Row& row) {
  if (!row.error.empty() && !row.config) return "-";
  if (row.overrideTopics.empty()) return "0";
  return std::to_string(row.overrideTopics.size()) + " (" + join(row.overrideTopics, ", ") + ")";
}

std::string standardsText(const Row& row) {
  if (row.version.empty()) return row.pointerPath.empty() && row.config ? "in repository" : "-";
  return row.version;
}

std::string behindText(const Row& row) {
  if (!row.behind) return "-";
  return std::to_string(*row.behind) + (row.newest.empty() ? "" : " (newest " + row.newest + ")");
}

std::string totals(const std::vector<Row>& rows, std::size_t repositories) {
  std::map<std::string, int> counts;
  for (const Row& row : rows)
    ++counts[row.state()];
  std::string line = std::to_string(rows.size()) + (rows.size() == 1 ? " row" : " rows") + " in " +
                     std::to_string(repositories) +
                     (repositories == 1 ? " repository" : " repositories") + ":";
  bool first = true;
  for (const char* state : {"fresh", "behind", "stale", "edited", "missing", "failed"}) {
    auto found = counts.find(state);
    if (found == counts.end()) continue;
    line += std::string(first ? " " : ", ") + std::to_string(found->second) + " " + state;
    first = false;
  }
  return line;
}

std::string textReport(const std::vector<Row>& rows, std::size_t repositories) {
  std::vector<std::vector<std::string>> cells = {
      {"REPOSITORY", "CONFIG", "STATE", "STANDARDS", "BEHIND", "OVERRIDES", "LOCKED", "OUTPUTS"}};
  for (const Row& row : rows) {
    cells.push_back({row.repository, row.config.value_or("-"), row.state(), standardsText(row),
                     behindText(row), overridesText(row), std::to_string(row.lockWarnings.size()),
                     outputsText(row)});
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
      if (c + 1 < line.size()) text += std::string(widths[c] - line[c].size() + 2, ' ');
    }
    out += text + "\n";
  }
  for (const Row& row : rows) {
    for (const std::string& warning : row.lockWarnings)
      out += row.repository + " " + row.config.value_or("") + ": [WARN] " + warning + "\n";
  }
  out += totals(rows, repositories) + "\n";
  return out;
}

std::string cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n' || c == '\r') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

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
  bool any = false;
  for (const Row& row : rows) {
    for (const std::string& warning : row.lockWarnings) {
      if (!any) out += "\nLocked sections that projects try to override:\n\n";
      any = true;
      out += "- " + cell(row.repository) + " `" + cell(row.config.value_or("")) +
             "`: " + cell(warning) + "\n";
    }
  }
  return out;
}

std::string quoted(std::string_view text) {
  std::string out;
  json::appendQuoted(out, text);
  return out;
}

std::string jsonReport(const std::vector<Row>& rows) {
  std::string out = "[";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    out += r == 0 ? "\n  {" : ",\n  {";
    out += "\"repository\": " + quoted(row.repository);
    out += ", \"config\": " + (row.config ? quoted(*row.config) : std::string("null"));
    out += ", \"state\": " + quoted(row.state());
    if (row.commit.empty()) {
      out += ", \"standards\": null";
    } else {
      out += ", \"standards\": {\"path\": " + quoted(row.pointerPath) +
             ", \"url\": " + quoted(row.standardsUrl) + ", \"commit\": " + quoted(row.commit) +
             ", \"version\": " + quoted(row.version) + "}";
    }
    out += ", \"newest\": " + (row.newest.empty() ? std::string("null") : quoted(row.newest));
    out += ", \"behind\": " + (row.behind ? std::to_string(*row.behind) : std::string("null"));
    out += ", \"outputs\": [";
    for (std::size_t o = 0; o < row.outputs.size(); ++o) {
      out += (o == 0 ? "{" : ", {") + std::string("\"path\": ") + quoted(row.outputs[o].first) +
             ", \"state\": " + quoted(stateName(row.outputs[o].second)) + "}";
    }
    out += "], \"overrides\": " + std::to_string(row.overrideTopics.size());
    out += ", \"overrideTopics\": [";
    for (std::size_t t = 0; t < row.overrideTopics.size(); ++t)
      out += (t == 0 ? "" : ", ") + quoted(row.overrideTopics[t]);
    out += "], \"lockAttempts\": " + std::to_string(row.lockWarnings.size());
    out += ", \"lockWarnings\": [";
    for (std::size_t w = 0; w < row.lockWarnings.size(); ++w)
      out += (w == 0 ? "" : ", ") + quoted(row.lockWarnings[w]);
    out += "], \"error\": " + (row.error.empty() ? std::string("null") : quoted(row.error)) + "}";
  }
  out += rows.empty() ? "]\n" : "\n]\n";
  return out;
}

// The rows of one repository read.
void rowsOf(Repo& repo, std::map<std::string, Standards>& standards,
            const std::string& standardsUrl, std::vector<Row>& rows) {
  if (!repo.error.empty()) {
    rows.push_back(Row{repo.given, std::nullopt, {}, {}, {}, {}, {}, {}, {}, {}, {}, repo.error});
    return;
  }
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
    if (!project.Problems.empty()) {
      row.error = join(project.Problems, "; ");
      rows.push_back(std::move(row));
      continue;
    }
    Standards* source = nullptr;
    std::string sha;
    if (project.PointerIndex) {
      const Pointer& pointer = repo.model.Pointers[*project.PointerIndex];
      row.pointerPath = pointer.Path;
      sha = pointer.Sha;
      std::string url = standardsUrl;
      if (url.empty()) {
        for (const Submodule& sub : repo.submodules) {
          if (sub.path == pointer.Path) url = resolveUrl(repo.url, sub.url);
        }
      }
      if (url.empty()) {
        row.error = "the standards submodule " + pointer.Path + " has no URL in .gitmodules";
        rows.push_back(std::move(row));
        continue;
      }
      row.standardsUrl = url;
      source = &standards.at(url);
      if (!source->error.empty()) {
        row.error = source->error;
        rows.push_back(std::move(row));
        continue;
      }
      if (!source->repo->has(sha)) {
        row.error = "the standards commit " + sha.substr(0, 12) + " is not in " + url;
        rows.push_back(std::move(row));
        continue;
      }
      row.commit = sha;
      row.version = source->repo->describe(sha);
      row.behind = source->repo->behind(sha);
      row.newest = source->repo->newest();
    }
    const std::vector<Request> wanted = requests(project);
    auto textsAt = [&](const std::string& at) {
      std::vector<std::string> specs;
      for (const Request& request : wanted) {
        if (request.InPointer) specs.push_back(at + ":" + request.Path);
      }
      if (source) source->fetch(specs);
      return requestTexts(wanted, [&](const Request& request) -> std::optional<std::string> {
        if (request.InPointer) return source->texts[at + ":" + request.Path];
        return repo.files[request.Path];
      });
    };
    const std::vector<std::optional<std::string>> texts = textsAt(sha);
    for (std::size_t t = 0; t < project.Settings.CoreFiles.size(); ++t) {
      if (texts[2 * t + 1]) row.overrideTopics.push_back(project.Settings.CoreFiles[t]);
    }
    const Generated generated = generate(project, texts);
    row.lockWarnings = generated.LockWarnings;
    if (!generated.Problems.empty()) row.error = join(generated.Problems, "; ");
    const std::string base = project.BaseInPointer;
    auto sameStandards = [&](const std::string& stamp) {
      if (!source) return true;  // standards in the repository: any stamp of the same text
      const std::string other = source->repo->resolve(stamp);
      return !other.empty() && source->repo->same(other, sha, base);
    };
    auto earlier = [&](const std::string& stamp) -> std::optional<Generated> {
      if (!source) return std::nullopt;
      const std::string other = source->repo->resolve(stamp);
      if (other.empty() || other == sha) return std::nullopt;
      return generate(project, textsAt(other));
    };
    const std::vector<OutputState> states =
        outputStates(generated, row.version, sameStandards, earlier);
    for (std::size_t f = 0; f < generated.Files.size(); ++f)
      row.outputs.emplace_back(generated.Files[f].Target->Path, states[f]);
    rows.push_back(std::move(row));
  }
}

}  // namespace

int runStatus(const std::vector<std::string>& args) {
  std::string format = "text";
  std::string standardsUrl;
  std::size_t jobs = defaultJobs();
  std::vector<std::string> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--format" && hasValue) {
      format = args[++i];
      if (format != "text" && format != "markdown" && format != "json") {
        platform::writeStderr("rulewright-team: unknown format " + format + "\n" +
                              std::string(kUsage));
        return 2;
      }
    } else if (arg == "--standards" && hasValue) {
      standardsUrl = repositoryUrl(args[++i]);
    } else if (arg == "--jobs" && hasValue) {
      const std::string& n = args[++i];
      if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(n) < 1) {
        platform::writeStderr("rulewright-team: --jobs takes a number from 1\n");
        return 2;
      }
      jobs = static_cast<std::size_t>(std::stoi(n));
    } else if (arg == "-") {
      std::string line;
      while (std::getline(std::cin, line)) {
        std::string_view trimmed = text::trim(line);
        if (!trimmed.empty() && trimmed.front() != '#') given.emplace_back(trimmed);
      }
    } else if (arg == "--") {
      given.insert(given.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (!arg.empty() && arg[0] == '-') {
      platform::writeStderr("rulewright-team: unknown argument " + arg + "\n" +
                            std::string(kUsage));
      return 2;
    } else {
      given.push_back(arg);
    }
  }
  if (given.empty()) {
    platform::writeStderr(std::string(kUsage));
    return 2;
  }
  prepareEnvironment();
  Workspace ws;
  if (!ws.ok()) {
    platform::writeStderr("rulewright-team: cannot make a temporary directory\n");
    return 1;
  }
  std::vector<Repo> repos(given.size());
  std::vector<std::unique_ptr<Job>> readJobs;
  std::vector<Job*> pointers;
  for (std::size_t i = 0; i < given.size(); ++i) {
    repos[i].given = given[i];
    repos[i].url = repositoryUrl(given[i]);
    repos[i].dir = ws.fresh("repository.git");
    readJobs.push_back(std::make_unique<ReadJob>(repos[i], ws));
    pointers.push_back(readJobs.back().get());
  }
  runJobs(pointers, jobs);

  // The standards repositories the configurations name, each cloned once.
  std::map<std::string, Standards> standards;
  for (const Repo& repo : repos) {
    if (!repo.error.empty()) continue;
    for (const Project& project : repo.model.Projects) {
      if (!project.PointerIndex) continue;
      const std::string& path = repo.model.Pointers[*project.PointerIndex].Path;
      std::string url = standardsUrl;
      for (const Submodule& sub : repo.submodules) {
        if (url.empty() && sub.path == path) url = resolveUrl(repo.url, sub.url);
      }
      if (!url.empty() && standards.count(url) == 0) standards[url];
    }
  }
  std::vector<std::unique_ptr<Job>> cloneJobs;
  pointers.clear();
  for (auto& [url, source] : standards) {
    const std::string dir = ws.fresh("standards.git");
    source.repo = std::make_unique<StandardsRepo>(url, dir);
    cloneJobs.push_back(std::make_unique<CloneJob>(url, dir, ws, source.error));
    pointers.push_back(cloneJobs.back().get());
  }
  runJobs(pointers, jobs);
  for (auto& [url, source] : standards) {
    if (source.error.empty()) source.repo->load();
  }

  std::vector<Row> rows;
  for (Repo& repo : repos)
    rowsOf(repo, standards, standardsUrl, rows);
  if (format == "json") {
    platform::writeStdout(jsonReport(rows));
  } else if (format == "markdown") {
    platform::writeStdout(markdownReport(rows, repos.size()));
  } else {
    platform::writeStdout(textReport(rows, repos.size()));
  }
  const bool allFresh =
      std::all_of(rows.begin(), rows.end(), [](const Row& row) { return row.state() == "fresh"; });
  return allFresh ? 0 : 1;
}

}  // namespace rw::team
