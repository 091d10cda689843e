// The run driver: one pass from the command line to the summary and the exit code.
#pragma once

#include <string>
#include <vector>

namespace rw {

// Runs the tool with the arguments after the program's name; returns the exit code.
int run(const std::vector<std::string>& args);

}  // namespace rw
