// The version stamp of the base directory, taken from git, and the run's time stamp.
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"

namespace rw {

// "git describe --tags --always" in `dir`, else "git rev-parse --short HEAD", trimmed of
// white space; "unknown" when both fail. Prints nothing.
std::string gitVersion(const std::string& dir);

// The same stamp, asked of git while the run goes on: the first command starts when the
// object is made, and `get` waits for it (running the second one if it failed).
class PendingVersion {
 public:
  explicit PendingVersion(std::string dir);
  // The stamp, as `gitVersion` gives it. Once only.
  std::string get();

 private:
  std::string dir_;
  platform::StartedProgram describe_;
};

// RFC 3339 UTC time to whole seconds: "YYYY-MM-DDTHH:MM:SSZ".
std::string formatTimestamp(std::int64_t secondsSinceEpoch);

}  // namespace rw
