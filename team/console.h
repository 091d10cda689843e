// Every line the team program prints, in one voice: what went wrong ("rulewright-team:
// ..." on standard error) with what to run under it ("  ..."), what it did or found
// ("rulewright-team: ..." on standard output), warnings and notes ("  [WARN] ...",
// "  [NOTE] ..."), and the lines of a report over many repositories ("<repository>: ...").
// The commands word the texts; this unit alone gives them their form and their stream, and
// shows no URL's user information and no control character in any line.
#pragma once

#include <string_view>

namespace rw::team::console {

// What stops the command, on standard error.
void error(std::string_view text);
// What to run about the error above it, on standard error, indented.
void hint(std::string_view text);
// What the command did or found, on standard output.
void said(std::string_view text);
// More about the line above it, on standard output, indented.
void detail(std::string_view text);
// A warning and a note, on standard output, indented under what they concern.
void warning(std::string_view text);
void note(std::string_view text);
// A line of a report over many repositories, on standard output (or, for what was not
// done, standard error): "<repository>: <text>".
void ofRepository(std::string_view repository, std::string_view text);
void notDone(std::string_view repository, std::string_view text);
// A text as it is (its formats escape what they hold), without any URL's user
// information: a report (status's table, JSON), the help, the version.
void plain(std::string_view text);
// A command line that cannot be run: the error, the help to read, exit code 2.
int usage(std::string_view text, std::string_view command = {});

}  // namespace rw::team::console
