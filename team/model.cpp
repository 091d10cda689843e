/*
 * Turns a listing of a git tree into the projects configured in it. loadModel picks the
 * candidates, reads their texts and hands both to buildModel, which works from its arguments
 * alone. For each candidate that lays the settings over the defaults, resolves the paths from the
 * top of the repository, ties directories to the submodules holding them, and finally drops
 * configurations that belong to someone's standards. What is wrong with a configuration is
 * collected in its project instead of ending the work. touches then answers, from the finished
 * model, whether a path concerns a project.
 */
#include "model.h"

#include <algorithm>
#include <map>
#include <set>

#include "json.h"
#include "names.h"
#include "paths.h"

namespace rw::team {
namespace {

// A name listed here is merely not reported by unknownKeys; reading its value is up to
// decodeConfig.
constexpr std::string_view kTopLevelKeys[] = {"$schema",  "projectName",   "projectDescription",
                                              "basePath", "overridesPath", "coreFiles",
                                              "outputs",  "strict"};
constexpr std::string_view kOutputKeys[] = {"enabled", "path", "instructionFiles"};

// Folds ASCII letters only and ignores the locale; other bytes must be equal. "BasePath" matches
// "basePath".
bool equalFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The length is deduced from the array, so a key can be added to either list with no count to
// update.
template <std::size_t N>
bool known(const std::string_view (&keys)[N], std::string_view key) {
  for (std::string_view k : keys) {
    if (equalFolded(k, key)) return true;
  }
  return false;
}

// A path of the configuration joined to the project root, from the top of the repository;
// nothing when it leads out of the repository.
std::optional<std::string> resolve(std::string_view root, std::string_view configured) {
  // From the root "app", "../standards" gives "standards", while "../../x" gives "../x" and is
  // refused below.
  const std::string joined = paths::join(root.empty() ? "." : root, configured, paths::kPosix);
  // The top of the repository is written as an empty string, the form in which `within` expects
  // it.
  if (joined == "." || joined.empty()) return std::string();
  if (joined == ".." || joined.rfind("../", 0) == 0) return std::nullopt;
  return joined;
}

}  // namespace

// An empty directory is the top and holds everything. Otherwise the prefix must end at a slash or
// at the end of the path, so "standards2/a" is not within "standards".
bool within(std::string_view path, std::string_view dir) {
  if (dir.empty()) return true;
  if (path.size() < dir.size() || path.substr(0, dir.size()) != dir) return false;
  return path.size() == dir.size() || path[dir.size()] == '/';
}

std::vector<std::string_view> knownTopLevelKeys() {
  return {std::begin(kTopLevelKeys), std::end(kTopLevelKeys)};
}

std::vector<std::string_view> knownOutputKeys() {
  return {std::begin(kOutputKeys), std::end(kOutputKeys)};
}

std::vector<std::string> configCandidates(const Listing& tree) {
  std::vector<std::string> out;
  for (const auto& [path, entry] : tree) {
    // Regular files only: symbolic links and submodules have other modes.
    if (entry.Mode != "100644" && entry.Mode != "100755") continue;
    if (path.size() < 5 || path.compare(path.size() - 5, 5, ".json") != 0) continue;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) continue;
    // Finds the start of the last directory's name. In "app/.ai/config.json" the slashes are at 7
    // and 3, so the name is the 3 characters from 4, ".ai". With no second slash it starts at 0.
    const std::size_t dirStart = path.rfind('/', slash - 1);
    const std::string_view dir =
        std::string_view(path).substr(dirStart == std::string::npos ? 0 : dirStart + 1,
                                      slash - (dirStart == std::string::npos ? 0 : dirStart + 1));
    // The file's own name does not matter, but it must lie directly in ".ai", not deeper.
    if (dir == ".ai") out.push_back(path);
  }
  return out;
}

std::vector<std::string> unknownKeys(std::string_view text) {
  std::vector<std::string> out;
  std::string error;
  std::optional<json::Value> root = json::read(text, json::Dialect::Strict, error);
  // A text that does not parse gives no keys to report; buildModel takes the reason from
  // decodeConfig instead.
  if (!root || root->kind != json::Kind::Object) return out;
  // The place of a member's key: its opening quote, found back from the value over the
  // colon and the closing quote.
  auto keyOffset = [&](const json::Member& member) {
    // In {"a" : 1} the value is at 7. Going back over blanks and the colon at 5 leads to the
    // closing quote at 3, and the search from there finds the opening one at 1. Where the text
    // does not have this shape, the value's own place is used.
    std::size_t at = member.value.offset;
    auto skipBlanks = [&] {
      while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t' || text[at - 1] == '\n' ||
                        text[at - 1] == '\r'))
        --at;
    };
    skipBlanks();
    if (at == 0 || text[at - 1] != ':') return member.value.offset;
    --at;
    skipBlanks();
    if (at == 0 || text[at - 1] != '"') return member.value.offset;
    --at;  // the closing quote
    while (at > 0) {
      --at;
      if (text[at] != '"') continue;
      // A quote after an odd number of backslashes is escaped and belongs to the key. After an
      // even number the backslashes escape each other, and the quote opens the key.
      std::size_t backslashes = 0;
      while (backslashes < at && text[at - 1 - backslashes] == '\\')
        ++backslashes;
      if (backslashes % 2 == 0) return at;
    }
    return member.value.offset;
  };
  auto unknown = [&](const json::Member& member, std::string_view where) {
    std::string line = json::position(text, keyOffset(member)) + ": unknown key ";
    json::appendQuoted(line, member.key);
    if (!where.empty()) line += " in " + std::string(where);
    line += " (rulewright ignores it)";
    out.push_back(std::move(line));
  };
  for (const json::Member& member : root->members) {
    if (!known(kTopLevelKeys, member.key)) {
      unknown(member, "");
      continue;
    }
    if (!equalFolded(member.key, "outputs") || member.value.kind != json::Kind::Object) continue;
    for (const json::Member& type : member.value.members) {
      // Compared exactly, unlike the keys around it, because buildModel looks the outputs up under
      // exactly these names.
      const bool isType = std::any_of(kOutputTypes.begin(), kOutputTypes.end(),
                                      [&](const OutputType& t) { return t.Name == type.key; });
      if (!isType) {
        unknown(type, "outputs");
        continue;
      }
      if (type.value.kind != json::Kind::Object) continue;
      for (const json::Member& key : type.value.members) {
        if (!known(kOutputKeys, key.key)) unknown(key, "outputs." + type.key);
      }
    }
  }
  return out;
}

// `texts` and `candidates` go together by index. A text that is absent, or a candidate past the
// end of `texts`, still gives a project, with a problem saying so.
Model buildModel(const Listing& tree, const std::vector<std::optional<std::string>>& texts,
                 const std::vector<std::string>& candidates) {
  Model model;
  for (const auto& [path, entry] : tree) {
    if (entry.Mode == kGitlinkMode) model.Pointers.push_back(Pointer{path, entry.Sha});
  }
  // The keys are views of the paths in model.Pointers, so the map is filled once that vector is
  // complete and the vector must not change while the map is in use.
  std::map<std::string_view, std::size_t, std::less<>> pointerAt;
  for (std::size_t p = 0; p < model.Pointers.size(); ++p)
    pointerAt.emplace(model.Pointers[p].Path, p);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Project project;
    project.ConfigPath = candidates[i];
    project.Root = projectRootFor(candidates[i], paths::kPosix);
    if (project.Root == ".") project.Root.clear();
    // The defaults are in place before decoding, so the steps below have settings to work with
    // even when the text cannot be read.
    project.Settings = defaultConfig();
    // The conditional yields a temporary copy, which the reference keeps alive to the end of this
    // pass.
    const std::optional<std::string>& text = i < texts.size() ? texts[i] : std::nullopt;
    if (!text) {
      project.Problems.push_back("cannot be read from git");
    } else {
      FileConfig file;
      std::string error;
      if (decodeConfig(*text, file, error)) {
        overlay(project.Settings, file);
      } else {
        project.Problems.push_back(error);
      }
      // Runs after a failed decoding as well, so one pass reports both kinds of problem.
      for (std::string& problem : unknownKeys(*text))
        project.Problems.push_back(std::move(problem));
    }
    const Config& cfg = project.Settings;
    // A name with a control character would end a line of git's input or of a report.
    auto checked = [&](const std::string& what, const std::string& name) {
      if (std::optional<std::string> why = names::problem(name))
        project.Problems.push_back(what + ": " + *why);
    };
    checked("the configuration's path", project.ConfigPath);
    checked("basePath", cfg.BasePath);
    checked("overridesPath", cfg.OverridesPath);
    {
      // A topic listed twice is checked once, and the first bad one ends the loop, so a project
      // gets at most one problem for coreFiles.
      std::set<std::string_view> seen;
      for (const std::string& topic : cfg.CoreFiles) {
        if (seen.insert(topic).second && names::problem(topic)) {
          checked("coreFiles", topic);
          break;
        }
      }
    }
    for (const auto& [name, output] : cfg.Outputs) {
      checked("outputs." + name + ".path", output.Path);
      for (const std::string& file : output.InstructionFiles)
        checked("outputs." + name + ".instructionFiles", file);
    }
    std::optional<std::string> base = resolve(project.Root, cfg.BasePath);
    std::optional<std::string> overrides = resolve(project.Root, cfg.OverridesPath);
    if (!base) project.Problems.push_back("basePath leads out of the repository");
    if (!overrides) project.Problems.push_back("overridesPath leads out of the repository");
    // A path that leads out ends up empty, just like the top of the repository. `within` then
    // holds for any path, so touches answers yes throughout for such a project. The code below
    // tests `base` itself to tell the two cases apart.
    project.BaseDir = base.value_or(std::string());
    project.OverridesDir = overrides.value_or(std::string());
    // The added 1 skips the slash: "vendor/std/base" below "vendor/std" is "base". Equal paths
    // give an empty string.
    auto below = [](const std::string& path, const std::string& top) {
      return path.size() > top.size() ? path.substr(top.size() + 1) : std::string();
    };
    // The pointer that holds a directory: the directory or one above it, looked up by path.
    auto pointerOf = [&](const std::string& path) -> std::optional<std::size_t> {
      // Tries "a/b/c", then "a/b", then "a", so the innermost submodule wins. An empty path never
      // enters the loop and has no pointer.
      for (std::string_view dir = path; !dir.empty();) {
        auto found = pointerAt.find(dir);
        if (found != pointerAt.end()) return found->second;
        const std::size_t slash = dir.rfind('/');
        dir = slash == std::string_view::npos ? std::string_view() : dir.substr(0, slash);
      }
      return std::nullopt;
    };
    if (base) {
      project.PointerIndex = pointerOf(*base);
      if (project.PointerIndex)
        project.BaseInPointer = below(*base, model.Pointers[*project.PointerIndex].Path);
    }
    if (overrides) {
      project.OverridesPointerIndex = pointerOf(*overrides);
      if (project.OverridesPointerIndex)
        project.OverridesInPointer =
            below(*overrides, model.Pointers[*project.OverridesPointerIndex].Path);
    }
    // Goes by the order of kOutputTypes, not that of the configuration, which keeps the order of
    // the outputs fixed.
    for (const OutputType& type : kOutputTypes) {
      auto found = cfg.Outputs.find(std::string(type.Name));
      if (found == cfg.Outputs.end() || !found->second.Enabled) continue;
      std::optional<std::string> path = resolve(project.Root, found->second.Path);
      // An empty path is the top of the repository, which cannot be a file to write.
      if (!path || path->empty()) {
        project.Problems.push_back("outputs." + std::string(type.Name) +
                                   ".path names no file of the repository");
        continue;
      }
      project.Outputs.push_back(Output{&type, *path, found->second.InstructionFiles});
    }
    // The project's .gitignore is an output without a type, so code that goes through Outputs has
    // to expect a null there.
    project.Outputs.push_back(
        Output{nullptr, project.Root.empty() ? ".gitignore" : project.Root + "/.gitignore", {}});
    model.Projects.push_back(std::move(project));
  }
  // A configuration inside another's standards directory, or inside a submodule, belongs
  // to the standards: each directory above it looked up by path.
  std::map<std::string, std::size_t, std::less<>> baseDirs;  // how many name it
  // The count matters when projects share a directory: if two name "standards", it is another's
  // directory for either of them, even though each also names it itself.
  for (const Project& project : model.Projects) {
    if (!project.BaseDir.empty()) ++baseDirs[project.BaseDir];
  }
  std::vector<Project> kept;
  for (Project& project : model.Projects) {
    bool inside = false;
    for (std::string_view dir = project.ConfigPath; !inside && !dir.empty();) {
      auto base = baseDirs.find(dir);
      // Its own standards directory does not count (a configuration inside it is odd,
      // but the generator reads it).
      if (base != baseDirs.end() && (base->first != project.BaseDir || base->second > 1))
        inside = true;
      // Any directory above the file that is a submodule is enough, whether or not a project uses
      // it.
      if (pointerAt.count(dir) != 0) inside = true;
      const std::size_t slash = dir.rfind('/');
      dir = slash == std::string_view::npos ? std::string_view() : dir.substr(0, slash);
    }
    // baseDirs owns its keys, so moving a project out does not disturb the lookups for the rest.
    // The pointer indices stay right too, since only projects are dropped.
    if (!inside) kept.push_back(std::move(project));
  }
  model.Projects = std::move(kept);
  return model;
}

std::optional<Model> loadModel(const Git& git, const Listing& tree) {
  const std::vector<std::string> candidates = configCandidates(tree);
  std::vector<std::string> shas;
  // The ids follow the order of the candidates, which is how buildModel matches texts to paths.
  // `at` finds each one because the candidates come from this same tree.
  for (const std::string& path : candidates)
    shas.push_back(tree.at(path).Sha);
  std::optional<std::vector<std::optional<std::string>>> texts = git.read(shas);
  // No result at all means the reading as a whole failed. A single text that is absent goes on to
  // buildModel and becomes a problem of its project.
  if (!texts) return std::nullopt;
  return buildModel(tree, *texts, candidates);
}

bool touches(const Model& model, const Project& project, std::string_view path) {
  // .gitmodules concerns each project, as it says where the submodules are and what they point to.
  if (path == project.ConfigPath || path == ".gitmodules") return true;
  if (within(path, project.BaseDir) || within(path, project.OverridesDir)) return true;
  // A new commit of a submodule shows up as a change of the submodule's own path. With the base at
  // "vendor/std/base", the path "vendor/std" is above it, and the test with `within` would miss
  // it.
  for (const std::optional<std::size_t>& pointer :
       {project.PointerIndex, project.OverridesPointerIndex}) {
    if (pointer && path == model.Pointers[*pointer].Path) return true;
  }
  for (const Output& output : project.Outputs) {
    if (path == output.Path) return true;
  }
  // Instruction files may lie outside the standards directory. They are resolved from the project
  // root like the other paths, and one that leads out of the repository matches nothing.
  for (const Output& output : project.Outputs) {
    for (const std::string& file : output.InstructionFiles) {
      if (auto resolved = resolve(project.Root, file); resolved && *resolved == path) return true;
    }
  }
  return false;
}

}  // namespace rw::team
