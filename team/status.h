// `rulewright-team status`: for each of many repositories, at its default branch, each
// configuration with the release of the standards it uses, how far behind the newest
// release that is, the state of its outputs, its override documents and the locked
// sections it tries to override. Fetched without a full clone, a bounded number at a time.
#pragma once

#include <string>
#include <vector>

namespace rw::team {

// The arguments after "status"; the exit code: 0 when every configuration is fresh and
// on the newest release, 1 when any is not or a repository failed, 2 on bad usage.
int runStatus(const std::vector<std::string>& args);

}  // namespace rw::team
