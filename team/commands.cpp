/*
 * Holds the table of commands and turns a command line into a call of one of them. The table is
 * the single source for the help text, for the lookup of a command and for the check of its
 * options and operands, so an option missing from its row is refused before the command runs. A
 * command line goes through version and help first, then the lookup, then the check, and the
 * command gets its arguments without its own name. Usage errors end with 2 before any command has
 * started, and otherwise the command's own exit code is passed on.
 */
#include "commands.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "check.h"
#include "console.h"
#include "init.h"
#include "platform.h"
#include "rollout.h"
#include "status.h"
#include "team_build.h"

namespace rw::team {
namespace {

// The commands, each with its options: what `--help` prints, and what every command line
// is checked against before the command reads it.
struct OptionRow {
  std::string_view name;
  // A value name here does more than show in the help: argumentError takes the next argument as
  // the option's value whenever this is not empty.
  std::string_view value;  // empty for a flag
  std::string_view help;
};
struct CommandRow {
  std::string_view name;
  std::string_view operands;  // as the usage line shows them; empty: none
  // The count argumentError enforces; the text in operands is for display and limits nothing.
  // SIZE_MAX stands for no limit.
  std::size_t maxOperands;
  std::string_view summary;
  std::vector<OptionRow> options;
  // Called with the arguments after the command's name, once argumentError has accepted them.
  int (*run)(const std::vector<std::string>&);
};

// The table is built on the first call and lives until the program ends, so the row pointers that
// findCommand hands out stay valid. Options shared by several commands are defined once above the
// table and copied into each row that lists them.
const std::vector<CommandRow>& commandTable() {
  static const OptionRow kStrict = {"--strict", "", "a lock warning fails it, as \"strict\": true"};
  static const OptionRow kNotes = {"--fail-on-notes", "",
                                   "a note on what an assistant will not read fails it"};
  static const OptionRow kConfig = {"--config", "PATH",
                                    "only this configuration (repeatable; default: all)"};
  static const OptionRow kJobs = {"--jobs", "N",
                                  "git processes at a time (default: the processors)"};
  static const OptionRow kStandards = {"--standards", "URL",
                                       "the standards repository, in place of .gitmodules' URL"};
  static const OptionRow kAllow = {"--allow-standards", "URL",
                                   "follow a standards URL of .gitmodules only where it is on "
                                   "this list (a URL or prefix; repeatable; default: the "
                                   "repository's own scheme, host and parent path)"};
  static const OptionRow kAllowFile = {"--allow-standards-file", "FILE",
                                       "the same, one URL or prefix a line of FILE"};
  static const OptionRow kMaxFile = {"--max-file-size", "BYTES",
                                     "a larger file fails its row unread (K, M or G after the "
                                     "number; default: 16M)"};
  static const std::vector<CommandRow> table = {
      {"hook",
       "[MESSAGE_FILE]",
       1,
       "the git hook: regenerate what a commit changes; with MESSAGE_FILE, judge the moves of "
       "the standards against the commit message",
       {{"--stage", "", "stage what it regenerates (a plain pre-commit hook)"},
        kStrict,
        kNotes,
        kConfig,
        {"--pinned", "COMMIT", "the commit the hook is pinned to"},
        {"--hook-source", "DIR", "the checkout of the pinned commit"}},
       runHook},
      {"check",
       "",
       0,
       "the CI check: every output up to date and every move of the standards explained",
       {kStrict,
        kNotes,
        {"--since", "COMMIT", "judge the commits after COMMIT (default: what HEAD brings in)"},
        kConfig},
       runCheck},
      {"status",
       "REPOSITORY...",
       SIZE_MAX,
       "one row per configuration of each repository: its standards, how far behind, its "
       "outputs",
       {{"--format", "text|markdown|json", "the form of the report (default: text)"},
        kStandards,
        kAllow,
        kAllowFile,
        kMaxFile,
        kJobs,
        {"--behind-ok", "", "a row merely behind does not make the exit code 1"}},
       runStatus},
      {"rollout",
       "[REPOSITORY...]",
       SIZE_MAX,
       "move the standards to a release and regenerate every configuration, in the "
       "repositories named or in the current checkout",
       {{"--to", "TAG", "the release to move to"},
        {"--branch", "NAME", "push to this branch (default: standards/TAG)"},
        {"--push", "", "push to the default branch"},
        {"--reason", "TEXT", "why the move goes back, written as the trailer"},
        {"--strict", "", "a lock warning stops a repository"},
        {"--dry-run", "", "say what it would do, change nothing"},
        {"--commit", "", "on the current checkout: commit the move"},
        {"--submodule", "PATH",
         "move this standards submodule only, where several have the tag (repeatable)"},
        kStandards,
        kAllow,
        kAllowFile,
        kMaxFile,
        kJobs},
       runRollout},
      {"init",
       "",
       0,
       "set a project up in this repository: the standards as a submodule at a release, the "
       "configuration, the outputs, the hook, .gitattributes and the CI workflow",
       {{"--standards", "URL", "the standards repository"},
        {"--to", "TAG", "the release to start at"},
        {"--hook-repo", "URL",
         "the team's copy of Rulewright (default: the one this was built from)"},
        {"--path", "DIR", "where the submodule goes (default: standards)"},
        {"--name", "NAME", "the project's name (default: the repository's directory)"}},
       runInit},
  };
  return table;
}

// Builds the line from the row: options in brackets in table order, then the operands. An option
// with a value shows as [--since COMMIT], a flag as [--strict].
std::string usageLine(const CommandRow& command) {
  std::string line = "rulewright-team " + std::string(command.name);
  for (const OptionRow& option : command.options)
    line += " [" + std::string(option.name) +
            (option.value.empty() ? std::string() : " " + std::string(option.value)) + "]";
  if (!command.operands.empty()) line += " " + std::string(command.operands);
  return line;
}

// With null, lists the commands and then the options of each; with a row, shows that command
// alone, its summary included. The row is recognised by its address, so the pointer must come from
// findCommand and not from a copy of a row.
std::string helpText(const CommandRow* only) {
  std::string text;
  if (!only) {
    text +=
        "usage: rulewright-team COMMAND [OPTION]... (rulewright-team help COMMAND for its "
        "options)\n\nCommands:\n";
    // Summaries line up at a column of 10 after the indent: "check" gets 5 spaces, "rollout" gets
    // 3. The subtraction is unsigned, so a command name must not be longer than 10 characters.
    for (const CommandRow& command : commandTable())
      text += "  " + std::string(command.name) + std::string(10 - command.name.size(), ' ') +
              std::string(command.summary) + "\n";
    text +=
        "  help      this text, or a command's options\n"
        "  --version the version and the commit it was built from\n";
  }
  for (const CommandRow& command : commandTable()) {
    if (only && only != &command) continue;
    text += (only ? std::string("usage: ") : std::string("\n")) + usageLine(command) + "\n";
    if (only) text += "  " + std::string(command.summary) + "\n";
    for (const OptionRow& option : command.options) {
      std::string left = std::string(option.name) +
                         (option.value.empty() ? std::string() : " " + std::string(option.value));
      // Option texts start 24 characters after the indent where they fit: "--strict" has 8 and
      // gets 16 spaces. A longer left side, such as "--format text|markdown|json" with 27, gets
      // one space, so the two columns never touch.
      text += "  " + left + std::string(left.size() < 24 ? 24 - left.size() : 1, ' ') +
              std::string(option.help) + "\n";
    }
  }
  return text;
}

// Matches the whole name, with no abbreviations, and returns null for a name not in the table.
const CommandRow* findCommand(std::string_view name) {
  for (const CommandRow& command : commandTable()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Checks a command's arguments against its row: every option known, every value given,
// no more operands than it takes. The error, naming what is wrong; empty when none is.
std::string argumentError(const CommandRow& command, const std::vector<std::string>& args) {
  const std::string see = " (rulewright-team help " + std::string(command.name) + ")";
  std::size_t operands = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // Everything after "--" counts as an operand, even where it begins with a dash. With 4
      // arguments and "--" at index 1, that adds 2.
      operands += args.size() - i - 1;
      break;
    }
    // A lone "-" is too short to be an option and counts as an operand.
    if (arg.size() > 1 && arg[0] == '-') {
      auto option = std::find_if(command.options.begin(), command.options.end(),
                                 [&](const OptionRow& o) { return o.name == arg; });
      if (option == command.options.end())
        return "unknown option " + arg + " for " + std::string(command.name) + see;
      // The index moves on only for an option that takes a value, which steps over the value
      // unread. In "--since --strict", "--strict" is therefore the value of "--since" and not a
      // flag.
      if (!option->value.empty() && ++i >= args.size())
        return arg + " needs a value (" + std::string(option->value) + ")" + see;
      continue;
    }
    ++operands;
  }
  // The first pass only counts; this second one walks the arguments again to name the operand that
  // goes over the limit. For "hook a b" the limit is 1, so the message names b.
  if (operands > command.maxOperands) {
    for (std::size_t i = 0, seen = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (arg.size() > 1 && arg[0] == '-') {
        auto option = std::find_if(command.options.begin(), command.options.end(),
                                   [&](const OptionRow& o) { return o.name == arg; });
        // The option's value is stepped over here as well, or it would be taken for an operand and
        // named in the message.
        if (option != command.options.end() && !option->value.empty()) ++i;
        continue;
      }
      // The wording "takes one" fits a limit of 1, the only limit in the table besides none at all
      // and SIZE_MAX, which no count exceeds. A row with a limit of 2 would need another text.
      if (++seen > command.maxOperands)
        return std::string(command.name) +
               (command.maxOperands == 0 ? " takes no operand"
                                         : " takes one " + std::string(command.operands)) +
               ", and was given " + arg + see;
    }
  }
  return std::string();
}

}  // namespace

int runTeam(const std::vector<std::string>& args) {
  // The version is given only when it is the sole argument; with more after it, "--version" is
  // looked up as a command and refused as unknown.
  if (args.size() == 1 && args[0] == "--version") {
    console::plain("rulewright-team " + std::string(kBuiltVersion) + " (" +
                   (std::string(kBuiltFrom).empty() ? std::string("commit unknown")
                                                    : "commit " + std::string(kBuiltFrom)) +
                   ")\n");
    return 0;
  }
  auto usageError = [](const std::string& why) {
    console::error(why);
    return 2;
  };
  if (args.empty()) {
    platform::writeStderr(helpText(nullptr));  // no command: the help, as an error
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    if (args.size() == 1) {
      console::plain(helpText(nullptr));
      return 0;
    }
    const CommandRow* command = findCommand(args[1]);
    // Both mistakes of a help request end here: "help nope" names the unknown command, while "help
    // check status" finds the first and says that help takes one command. An unknown first name is
    // reported even where more names follow.
    if (!command || args.size() > 2)
      return usageError(command ? "help takes one command"
                                : "unknown command " + args[1] + " (rulewright-team help)");
    console::plain(helpText(command));
    return 0;
  }
  const CommandRow* command = findCommand(args[0]);
  if (!command) return usageError("unknown command " + args[0] + " (rulewright-team help)");
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // Looked for before the arguments are checked, so that help is shown even on a command line with
  // wrong options. It counts at any position after the command, also where it would be an option's
  // value.
  if (std::find(rest.begin(), rest.end(), "--help") != rest.end()) {
    console::plain(helpText(command));
    return 0;
  }
  const std::string error = argumentError(*command, rest);
  if (!error.empty()) return usageError(error);
  // Memory that runs out where no row can take it ends the command with a message, and the
  // temporary directory is removed on the way out.
  try {
    return command->run(rest);
  } catch (const std::bad_alloc&) {
    console::error("out of memory");
    return 1;
  }
}

}  // namespace rw::team
