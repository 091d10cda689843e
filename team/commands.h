// The entry points of the team program over the one project model: the hook of a commit
// (for the pre-commit framework, or a plain git hook that stages what it regenerates) and
// the CI check of the commits a change brings in.
#pragma once

#include <string>
#include <vector>

namespace rw::team {

// Runs `rulewright-team` with its arguments (after the program name); returns the exit
// code: 0 when all is well, 1 when the commit or the check must stop, 2 on bad usage.
int runTeam(const std::vector<std::string>& args);

}  // namespace rw::team
