// The commands over the project of the current repository: the hook of a commit (for the
// pre-commit framework, or a plain git hook that stages what it regenerates) and the CI
// check of the commits a change brings in.
#pragma once

#include <string>
#include <vector>

namespace rw::team {

// `hook` and `check` with their arguments (after the command's name, already checked
// against the table of commands); the exit code: 0 when all is well, 1 when the commit or
// the check must stop, 2 on a message file that is none.
int runHook(const std::vector<std::string>& args);
int runCheck(const std::vector<std::string>& args);

}  // namespace rw::team
