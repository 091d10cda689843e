// The entry point of the team program: the table of its commands (each in a file of its
// own), the help printed from it, and the check of every command line against it.
#pragma once

#include <string>
#include <vector>

namespace rw::team {

// Runs `rulewright-team` with its arguments (after the program name); returns the exit
// code: 0 when all is well, 1 when the commit or the check must stop, 2 on bad usage.
int runTeam(const std::vector<std::string>& args);

}  // namespace rw::team
