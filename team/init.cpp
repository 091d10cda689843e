/*
 * Sets up a repository in a single run, in two phases. The first phase only reads: it checks the
 * arguments, looks for files in the way, works out the new hook configuration and asks the remote
 * for the tag. The second adds the submodule, writes the configuration, generates the outputs
 * through buildModel and generate, then writes the hook, attribute and workflow files. withHook,
 * withLines and actionName turn text into text and touch no file, so runInit can call them before
 * it changes anything. A failure in the second phase leaves the earlier steps in place and lists
 * them.
 */
#include "init.h"

#include <algorithm>
#include <optional>

#include "console.h"
#include "freshness.h"
#include "git.h"
#include "json.h"
#include "model.h"
#include "paths.h"
#include "platform.h"
#include "team_build.h"
#include "text.h"
#include "version_stamp.h"

namespace rw::team {
namespace {

// Paths from the top of the repository, with forward slashes. They are joined to `top` for file
// access and used as they stand in messages and git arguments.
constexpr std::string_view kConfigPath = ".ai/config.json";
constexpr std::string_view kHookConfig = ".pre-commit-config.yaml";
constexpr std::string_view kAttributes = ".gitattributes";
constexpr std::string_view kWorkflow = ".github/workflows/instructions.yml";
constexpr std::string_view kCommitMessage = "Instruction files for AI coding assistants";

// Git in the repository `top`, with what it says on standard error kept for the message.
bool git(const std::string& top, const std::vector<std::string>& args, std::string& output,
         std::string& errors) {
  platform::ProgramResult result = SystemGit(top).call(args);
  output = std::move(result.output);
  // Trimmed so that callers can test for an empty text before they append it to a message. The
  // output keeps its line end, and callers that want one value trim it themselves.
  errors = std::string(text::trim(result.errors));
  return result.ok;
}

// Counts spaces only, so a tab ends the indentation. A line of nothing but spaces comes back
// whole, because the search then gives npos.
std::string indentOf(std::string_view line) {
  return std::string(line.substr(0, line.find_first_not_of(' ')));
}

// A top-level key's line: "key:" at the start, then nothing, a value or a comment.
bool isKey(std::string_view line, std::string_view key) {
  // The size is tested before the character after the key is read. An indented key does not match,
  // since the comparison starts at column 0.
  return line.substr(0, key.size()) == key && line.size() > key.size() && line[key.size()] == ':';
}

// withHook compares and rebuilds lines without the carriage return, so a file with CRLF line ends
// comes out with LF.
std::string_view withoutCr(std::string_view line) {
  return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

// A text quoted for the shell, where it holds anything but the safe characters.
std::string shellWord(std::string_view word) {
  // An empty word takes the quoted path and becomes '', which keeps its place as an argument.
  if (!word.empty() &&
      word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                             "._/+-=:@,") == std::string_view::npos)
    return std::string(word);
  std::string quoted = "'";
  // Inside single quotes the shell has no escape, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : word)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// An empty string means "not given", which is why runInit refuses an empty value on the command
// line. Only `path` starts with a default.
struct Options {
  std::string standards, tag, hookRepo, path = "standards", name;
};

}  // namespace

// Edits line by line rather than through a YAML parser, which keeps the comments and order of the
// existing file. Each refusal sets `why` and returns before any text is built.
std::optional<std::string> withHook(std::string_view existing, std::string_view repo,
                                    std::string_view rev, std::string& why) {
  const std::string types = "default_install_hook_types: [pre-commit, commit-msg]";
  // The keys after "repo" must line up with it, two columns past the dash: with an indent of two
  // spaces, "rev:" stands at column 4 and "- id:" at column 6. The text ends in a line end, which
  // the insertions below take off again.
  auto entry = [&](const std::string& indent) {
    return indent + "- repo: " + std::string(repo) + "\n" + indent + "  rev: " + std::string(rev) +
           "\n" + indent + "  hooks:\n" + indent + "    - id: rulewright\n";
  };
  // runInit passes an empty text for a file that is not there, so this branch produces the
  // complete new file.
  if (existing.empty()) return types + "\nrepos:\n" + entry("  ");
  std::vector<std::string> lines;
  for (std::string_view line : text::lines(existing))
    lines.emplace_back(withoutCr(line));
  for (const std::string& line : lines) {
    std::string_view item = text::trim(line);
    // With the dash removed, an id that opens a list item and an id on a line of its own compare
    // alike. A commented-out hook still starts with # and does not count.
    if (item.substr(0, 2) == "- ") item = text::trim(item.substr(2));
    if (item == "id: rulewright" || item == "id: \"rulewright\"" || item == "id: 'rulewright'") {
      why = "it already has the hook rulewright";
      return std::nullopt;
    }
  }
  // The entry goes first under "repos:", at the indentation of the entries there.
  auto repos = std::find_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return isKey(l, "repos"); });
  if (repos == lines.end()) {
    why = "it has no list \"repos:\" to add the hook to";
    return std::nullopt;
  }
  // 6 is the length of "repos:", and isKey has made sure that the line is at least that long.
  const std::string value(text::trim(repos->substr(6)));
  // An empty list in brackets cannot take entries on the lines below it, so the key is first
  // reduced to a bare "repos:".
  if (value == "[]") {
    *repos = "repos:";
    std::string text = entry("  ");
    // The rebuild at the end adds a line end to each element, so the entry's own last one would
    // leave a blank line.
    text.pop_back();
    lines.insert(repos + 1, text);
  } else if (value.empty() || value[0] == '#') {
    std::string indent = "  ";
    // Entries of one YAML list must share a column, so the first real line after the key decides
    // the indentation. "- repo: x" at column 0 gives an empty indent; another key or the end of
    // the file leaves the two spaces.
    for (auto next = repos + 1; next != lines.end(); ++next) {
      std::string_view t = text::trim(*next);
      if (t.empty() || t[0] == '#') continue;
      if (t.substr(0, 1) == "-") indent = indentOf(*next);
      break;
    }
    std::string text = entry(indent);
    text.pop_back();
    // The entry is one element holding several lines. Inserting it invalidates `repos`, so the
    // search for the stages key has to come after this point.
    lines.insert(repos + 1, text);
  } else {
    why = "its \"repos:\" is not a list of entries on lines of their own";
    return std::nullopt;
  }
  // Both stages installed by a plain `pre-commit install`.
  auto stages = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return isKey(l, "default_install_hook_types");
  });
  if (stages == lines.end()) {
    lines.insert(lines.begin(), types);
  } else {
    // 27 is the length of "default_install_hook_types:", again covered by isKey.
    const std::string given(text::trim(stages->substr(27)));
    // The list in brackets is taken apart and written again with the missing stages at its end:
    // [pre-commit] becomes [pre-commit, commit-msg], and names already there keep their order. The
    // size test keeps a lone bracket out and the subtraction below from wrapping.
    if (given.size() >= 2 && given.front() == '[' && given.back() == ']') {
      std::vector<std::string> names;
      std::string_view list(given);
      list = list.substr(1, list.size() - 2);
      while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view name = text::trim(list.substr(0, comma));
        if (!name.empty()) names.emplace_back(name);
        // The last name has no comma after it; the list is then emptied, which ends the loop.
        // Empty pieces, as after a trailing comma, were dropped above.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      }
      for (const char* wanted : {"pre-commit", "commit-msg"}) {
        if (std::find(names.begin(), names.end(), wanted) == names.end())
          names.emplace_back(wanted);
      }
      *stages = "default_install_hook_types: [" + joined(names, ", ") + "]";
    } else {
      // The list with one entry a line: `end` stops at the first line that is no entry, which is
      // also where missing stages go.
      bool pre = false, msg = false;
      auto end = stages + 1;
      for (; end != lines.end(); ++end) {
        std::string_view t = text::trim(*end);
        if (t.substr(0, 1) != "-") break;
        t = text::trim(t.substr(1));
        pre = pre || t == "pre-commit";
        msg = msg || t == "commit-msg";
      }
      // A value on the key's line with no entries below it is a form this cannot extend. No value
      // and no entries is an empty key, and both stages are added under it.
      if (end == stages + 1 && !given.empty()) {
        why = "its default_install_hook_types is neither a list in brackets nor one entry a line";
        return std::nullopt;
      }
      // Read before the insertions, which invalidate `stages`.
      const std::string indent = end == stages + 1 ? std::string("  ") : indentOf(*(stages + 1));
      // insert returns the new element, so a missing pre-commit lands in front of commit-msg when
      // both are added.
      if (!msg) end = lines.insert(end, indent + "- commit-msg");
      if (!pre) lines.insert(end, indent + "- pre-commit");
    }
  }
  // Each line gets a line end, including a last line that had none.
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

// Lines are compared trimmed, so an indented copy of a rule counts as present and a second run
// adds nothing. The views in `have` point into `existing`, not into `text`, and stay valid while
// `text` grows.
std::string withLines(std::string_view existing, const std::vector<std::string>& wanted) {
  std::string text(existing);
  std::vector<std::string_view> have;
  for (std::string_view line : text::lines(existing))
    have.push_back(text::trim(line));
  for (const std::string& line : wanted) {
    if (std::find(have.begin(), have.end(), line) != have.end()) continue;
    // Without this, the first added rule would be glued to a last line that has no line end.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += line + "\n";
  }
  return text;
}

std::string actionName(std::string_view repo) {
  std::string_view rest = repo;
  while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\'))
    rest.remove_suffix(1);
  // The size test keeps a name that consists of ".git" alone from becoming empty.
  if (rest.size() > 4 && rest.substr(rest.size() - 4) == ".git") rest.remove_suffix(4);
  // The colon is a separator too, for the short form host:acme/rulewright.git. The first cut gives
  // "host:acme" and "rulewright", the second takes "acme" out of the former. A bare name has
  // nothing above it and is returned without an owner.
  auto cut = [](std::string_view s) {
    const std::size_t at = s.find_last_of("/\\:");
    return at == std::string_view::npos ? std::pair{std::string_view(), s}
                                        : std::pair{s.substr(0, at), s.substr(at + 1)};
  };
  const auto [above, name] = cut(rest);
  const auto [ignored, owner] = cut(above);
  return owner.empty() ? std::string(name) : std::string(owner) + "/" + std::string(name);
}

// Up to the check of the tag, a plain return is enough, as nothing has changed. From the submodule
// on, failures go through `stopped`, so a new step that writes belongs after that lambda and
// should add its line to `done`.
int runInit(const std::vector<std::string>& args) {
  Options opt;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Points at the field that takes the next argument; null marks an unknown name. An option
    // given twice keeps the last value.
    std::string* into = arg == "--standards"   ? &opt.standards
                        : arg == "--to"        ? &opt.tag
                        : arg == "--hook-repo" ? &opt.hookRepo
                        : arg == "--path"      ? &opt.path
                        : arg == "--name"      ? &opt.name
                                               : nullptr;
    if (into == nullptr || i + 1 >= args.size() || args[i + 1].empty()) {
      return console::usage(into == nullptr ? "unknown argument " + arg : arg + " needs a value",
                            "init");
    }
    *into = args[++i];
  }
  if (opt.standards.empty() || opt.tag.empty()) {
    return console::usage("init needs --standards and --to", "init");
  }
  // Named to git as given: never as an option of it.
  for (const std::string* value : {&opt.standards, &opt.tag, &opt.hookRepo}) {
    if (!value->empty() && (*value)[0] == '-') {
      console::error(*value + " names no repository or release");
      return 2;
    }
  }
  const std::string dir = paths::clean(opt.path, paths::kPosix);
  // The tests use the cleaned `dir`, while the message shows what was typed. ".ai" is refused
  // because the configuration goes there, and "../" is compared with its slash so that a name such
  // as "..shared" passes.
  if (paths::isAbsolute(dir, paths::kPosix) || dir == "." || dir == ".." ||
      dir.rfind("../", 0) == 0 || dir == ".ai" || dir.rfind(".ai/", 0) == 0) {
    console::error("--path " + opt.path +
                   " is no directory inside the repository for the standards");
    return 2;
  }
  const std::string hookRepo = opt.hookRepo.empty() ? std::string(kBuiltRepository) : opt.hookRepo;
  const std::string rev(kBuiltFrom);
  // A full SHA-1 commit id has 40 hexadecimal digits, so a shorter text cannot be one. The same id
  // pins both the hook and the CI action.
  if (rev.size() < 40) {
    console::error(
        "this rulewright-team does not know the commit it was built from, "
        "which the hook configuration pins: run the init of one built from a checkout of "
        "your team's copy of Rulewright");
    return 1;
  }
  if (hookRepo.empty()) {
    console::error(
        "this rulewright-team does not know the repository it was built "
        "from: name your team's copy of Rulewright with --hook-repo URL");
    return 2;
  }

  std::string text, errors;
  // The one git call made in the current directory; the later ones run in `top` or the submodule,
  // so init also works from a subdirectory.
  if (!git(".", {"rev-parse", "--show-toplevel"}, text, errors)) {
    console::error("not in a git work tree (run git init first)");
    return 1;
  }
  const std::string top(text::trim(text));
  std::string name = opt.name;
  if (name.empty()) {
    const std::string parent = paths::directory(top, paths::kPosix);
    name = top.substr(parent == "." || parent.size() >= top.size() ? 0 : parent.size() + 1);
    if (!name.empty() && name[0] == '/') name.erase(0, 1);
  }

  // Nothing is written over: every file it would write is looked for first.
  std::vector<std::string> present;
  const std::vector<std::string> writes = {
      dir,
      std::string(kConfigPath),
      "AGENTS.md",
      ".github/copilot-instructions.md",
      std::string(kWorkflow),
  };
  for (const std::string& path : writes) {
    // A directory in the way counts as much as a file. The hits are collected rather than reported
    // one at a time, so a single run names them together.
    if (platform::status(paths::join(top, path)) != platform::Status::Missing)
      present.push_back(path);
  }
  std::string error;
  const std::string hookPath = paths::join(top, std::string(kHookConfig));
  const std::optional<std::string> hookExisting = platform::readFile(hookPath, error);
  std::string why;
  // Worked out here although it is written near the end: a hook file of an unsupported shape must
  // stop the run before the submodule is added.
  const std::optional<std::string> hookText =
      withHook(hookExisting.value_or(std::string()), hookRepo, rev, why);
  if (!hookText) present.push_back(std::string(kHookConfig) + " (" + why + ")");
  if (!present.empty()) {
    console::error("init writes no file that exists; these do:");
    for (const std::string& path : present)
      console::hint("" + path);
    console::hint("Move them aside, or set the project up by hand (docs/adopting.md).");
    return 1;
  }

  // The release, asked of the standards repository before anything changes.
  if (!git(top, {"ls-remote", "--tags", opt.standards, "refs/tags/" + opt.tag}, text, errors)) {
    console::error("cannot read the standards repository " + opt.standards +
                   (errors.empty() ? std::string() : ": " + errors));
    return 1;
  }
  // git ls-remote succeeds even when no ref matches, so an empty output is what tells that the tag
  // is missing.
  if (text::trim(text).empty()) {
    console::error(opt.standards + " has no tag " + opt.tag + " (git ls-remote --tags " +
                   shellWord(opt.standards) + " lists its tags)");
    return 1;
  }

  std::vector<std::string> done;
  // Returns the exit code, so that a step can end the run with `return stopped(...)`. It holds
  // `done` by reference and sees the steps recorded up to the call.
  auto stopped = [&](const std::string& what) {
    console::error(what);
    if (!done.empty()) console::hint("Done before it stopped: " + joined(done, "; "));
    return 1;
  };
  if (!git(top, {"submodule", "add", "-q", "--", opt.standards, dir}, text, errors))
    return stopped("git submodule add " + opt.standards + " " + dir + " failed" +
                   (errors.empty() ? std::string() : ": " + errors));
  done.push_back("added the submodule " + dir);
  const std::string sub = paths::join(top, dir);
  // The full ref name keeps a branch of the same name from being taken. HEAD is read afterwards
  // because it gives the commit, where an annotated tag would give the tag object.
  if (!git(sub, {"checkout", "-q", "--detach", "refs/tags/" + opt.tag}, text, errors) ||
      !git(sub, {"rev-parse", "HEAD"}, text, errors))
    return stopped("cannot check out " + opt.tag + " in " + dir +
                   (errors.empty() ? std::string() : ": " + errors));
  const std::string commit(text::trim(text));
  // git submodule add staged the commit it cloned at; staging again records the commit of the tag.
  if (!git(top, {"add", "--", dir}, text, errors))
    return stopped("git add " + dir + " failed" + (errors.empty() ? std::string() : ": " + errors));

  // The fixed parts are written by hand, but the name and the paths go through appendQuoted, so a
  // quote in the project name still gives valid JSON.
  std::string config = "{\n  \"projectName\": ";
  json::appendQuoted(config, name);
  config += ",\n  \"basePath\": ";
  json::appendQuoted(config, dir);
  config +=
      ",\n  \"outputs\": {\n    \"vscode\": {\n      \"enabled\": true,\n      \"path\": "
      "\".vscode/settings.json\",\n      \"instructionFiles\": [";
  json::appendQuoted(config, dir + "/core/git.md");
  config += "]\n    }\n  }\n}\n";
  platform::makeDirectories(paths::join(top, ".ai"), 0755);
  if (!platform::writeFile(paths::join(top, std::string(kConfigPath)), config, 0644, error))
    return stopped(error);
  done.push_back("wrote " + std::string(kConfigPath));

  // The outputs, from the release's own files, stamped with its tag.
  Listing tree;
  // A listing made by hand, with just the two entries buildModel needs: the submodule at its
  // commit and the configuration. The latter's id can stay empty because its text is passed in
  // directly.
  tree[dir] = Entry{std::string(kGitlinkMode), commit, dir};
  tree[std::string(kConfigPath)] = Entry{"100644", std::string(), std::string(kConfigPath)};
  Model model = buildModel(tree, {config}, {std::string(kConfigPath)});
  if (model.Projects.size() != 1 || !model.Projects[0].Problems.empty())
    return stopped("the configuration it wrote cannot be read");
  const Project& project = model.Projects[0];
  const SystemGit standards(sub);
  std::vector<std::string> names;
  for (const Request& request : requests(project)) {
    // "commit:path" names a file inside the submodule as of that commit, so the work tree there
    // plays no part.
    if (request.InPointer) names.push_back(commit + ":" + request.Path);
  }
  std::optional<std::vector<std::optional<std::string>>> read = standards.read(names);
  if (!read) return stopped("git cannot read the standards in " + dir);
  std::vector<std::optional<std::string>> texts;
  std::size_t next = 0;
  // Goes through the requests in the same order as above and takes the next answer for each one in
  // the submodule. `texts` thus has one element for each request, in step with them.
  for (const Request& request : requests(project)) {
    if (request.InPointer) {
      texts.push_back((*read)[next++]);
    } else {
      texts.push_back(platform::readFile(paths::join(top, request.Path), error));
    }
  }
  const Generated generated = generate(project, texts);
  // Whether the repository holds usable standards shows only here, with the submodule already
  // added.
  if (!generated.Problems.empty()) {
    std::string problems;
    for (const std::string& problem : generated.Problems)
      problems += (problems.empty() ? "" : "; ") + problem;
    return stopped(opt.standards + " at " + opt.tag +
                   " is not a standards repository: " + problems);
  }
  // Taken once, so that the generated files carry the same time.
  const std::string timestamp = formatTimestamp(platform::now());
  std::vector<std::string> outputs;
  for (const Generated::File& file : generated.Files) {
    const std::string path = paths::join(top, file.Target->Path);
    platform::makeDirectories(paths::directory(path), 0755);
    if (!platform::replaceFile(path, fillStamps(file.Text, opt.tag, timestamp), 0644, error))
      return stopped(error);
    outputs.push_back(file.Target->Path);
  }
  done.push_back("generated " + joined(outputs, ", "));

  if (!platform::writeFile(hookPath, *hookText, 0644, error)) return stopped(error);
  done.push_back((hookExisting ? "added the hook to " : "wrote ") + std::string(kHookConfig));
  const std::string attributesPath = paths::join(top, std::string(kAttributes));
  const std::optional<std::string> attributes = platform::readFile(attributesPath, error);
  // Fixed line ends keep git from converting these files at checkout, whatever a clone's own
  // settings say. An output AGENTS.md gives the rule "AGENTS.md text eol=lf".
  std::vector<std::string> rules = {".ai/** text eol=lf"};
  for (const std::string& output : outputs)
    rules.push_back(output + " text eol=lf");
  if (!platform::writeFile(attributesPath, withLines(attributes.value_or(std::string()), rules),
                           0644, error))
    return stopped(error);
  done.push_back((attributes ? "added the line-end rules to " : "wrote ") +
                 std::string(kAttributes));
  // The checkout leaves submodules empty unless asked, and the standards live in one.
  const std::string workflow =
      "name: Instruction files\non: [push, pull_request]\njobs:\n  instructions:\n"
      "    runs-on: ubuntu-24.04\n    steps:\n      - uses: actions/checkout@v4\n"
      "        with:\n          submodules: true\n      - uses: " +
      actionName(hookRepo) + "@" + rev + "\n";
  platform::makeDirectories(paths::directory(paths::join(top, std::string(kWorkflow))), 0755);
  if (!platform::writeFile(paths::join(top, std::string(kWorkflow)), workflow, 0644, error))
    return stopped(error);

  console::said("added " + opt.standards + " as the submodule " + dir + " at " + opt.tag);
  console::said("wrote " + std::string(kConfigPath) + " (project " + name + ")");
  console::said("generated " + joined(outputs, ", ") + " from the standards " + opt.tag);
  console::said("" + std::string(hookExisting ? "added to " : "wrote ") + std::string(kHookConfig) +
                ": the hook of " + hookRepo + " at " + rev + ", for the commit and its message");
  console::said("" + std::string(attributes ? "added to " : "wrote ") + std::string(kAttributes) +
                ": LF line ends for the configuration and the outputs");
  console::said("wrote " + std::string(kWorkflow) + ": the check in CI (" + actionName(hookRepo) +
                "@" + rev.substr(0, 12) + ")");
  // The program commits nothing itself; this is the list for the command it prints. The paths come
  // from options and outputs, hence the quoting below.
  std::vector<std::string> toAdd = {
      ".gitmodules",         dir, ".ai", std::string(kHookConfig), std::string(kAttributes),
      std::string(kWorkflow)};
  toAdd.insert(toAdd.end(), outputs.begin(), outputs.end());
  std::string words;
  for (const std::string& path : toAdd)
    words += " " + shellWord(path);
  console::said("commit it, in one commit:");
  console::detail("git add" + words + " && git commit -m " +
                  shellWord(std::string(kCommitMessage)));
  // Git does not copy installed hooks to a clone, so this step is needed in each one.
  console::said("then, in this clone and in every teammate's: pre-commit install");
  return 0;
}

}  // namespace rw::team
