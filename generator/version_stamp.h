// The version stamp of the base directory, taken from git, and the run's time stamp.
#pragma once

#include <cstdint>
#include <string>

namespace rw {

// "git describe --tags --always" in `dir`, else "git rev-parse --short HEAD", trimmed of
// white space; "unknown" when both fail. Prints nothing.
std::string gitVersion(const std::string& dir);

// RFC 3339 UTC time to whole seconds: "YYYY-MM-DDTHH:MM:SSZ".
std::string formatTimestamp(std::int64_t secondsSinceEpoch);

}  // namespace rw
