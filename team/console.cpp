/*
 * Gives each message its prefix and its stream, and takes URL credentials out of what is printed.
 * The one-line forms go through a shared helper that also escapes unprintable characters and ends
 * the line, while whole texts such as help and reports keep their line breaks. A usage error is
 * printed as an ordinary error and returns the exit code for the caller to pass on.
 */
#include "console.h"

#include <string>

#include "escape.h"
#include "platform.h"
#include "url_policy.h"

namespace rw::team::console {
namespace {

// No line shows a URL's user information (a token, a password) or a control character
// that a repository's names or git's messages carry.
void line(bool toError, std::string_view prefix, std::string_view text) {
  // Prefix and text are joined before the cleaning, because a prefix can hold a repository's name
  // or URL. The line end is added afterwards, or it would be escaped too.
  std::string out =
      escape::inLine(urls::withoutCredentials(std::string(prefix) + std::string(text)));
  out.push_back('\n');
  if (toError) {
    platform::writeStderr(out);
  } else {
    platform::writeStdout(out);
  }
}

}  // namespace

void error(std::string_view text) {
  line(true, "rulewright-team: ", text);
}

void hint(std::string_view text) {
  line(true, "  ", text);
}

void said(std::string_view text) {
  line(false, "rulewright-team: ", text);
}

void detail(std::string_view text) {
  line(false, "  ", text);
}

void warning(std::string_view text) {
  line(false, "  [WARN] ", text);
}

void note(std::string_view text) {
  line(false, "  [NOTE] ", text);
}

void ofRepository(std::string_view repository, std::string_view text) {
  line(false, std::string(repository) + ": ", text);
}

void notDone(std::string_view repository, std::string_view text) {
  line(true, "  " + std::string(repository) + ": ", text);
}

void plain(std::string_view text) {
  // Nothing is escaped and no line end is added here, so the caller brings a finished text with
  // its own.
  platform::writeStdout(urls::withoutCredentials(text));
}

int usage(std::string_view text, std::string_view command) {
  error(std::string(text) + " (rulewright-team help" +
        (command.empty() ? std::string() : " " + std::string(command)) + ")");
  return 2;
}

}  // namespace rw::team::console
