// `rulewright-team init`: sets a project up in the repository it runs in, from nothing to
// the one commit that a CI check passes: the standards as a submodule at a release, the
// configuration, the outputs generated from that release, the hook configuration pinned
// to this program's own commit, the line-end rules and the CI workflow.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rw::team {

// The arguments after "init"; the exit code: 0 when the project is set up, 1 when it
// could not be (an existing file named, a release that is not there, a failed step), 2 on
// bad usage.
int runInit(const std::vector<std::string>& args);

// The hook configuration with the hook of `repo` at `rev` added: a new file when `existing`
// is empty, else the same text with the hook's entry first under `repos:` and both stages
// in `default_install_hook_types`. Nothing when the text already names the hook or its
// shape is not one this can add to; `why` says which.
std::optional<std::string> withHook(std::string_view existing, std::string_view repo,
                                    std::string_view rev, std::string& why);

// `existing` with each of `lines` that it lacks appended (a .gitattributes).
std::string withLines(std::string_view existing, const std::vector<std::string>& lines);

// The name of the action at a repository's URL or path: its last two parts, without
// ".git" ("https://git.example.com/acme/rulewright.git" gives "acme/rulewright").
std::string actionName(std::string_view repo);

}  // namespace rw::team
