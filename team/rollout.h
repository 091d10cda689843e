// `rulewright-team rollout --to TAG`: moves every standards pointer of each repository to a
// release, regenerates every configuration found, checks the result, commits it with a
// message that names the release (and the move-back trailer when it moves back) and
// pushes a branch or the default branch; without a repository, the same on the current
// checkout, committed only when asked.
#pragma once

#include <string>
#include <vector>

namespace rw::team {

// The arguments after "rollout"; the exit code: 0 when every repository was moved, 1 when
// any was not, 2 on bad usage.
int runRollout(const std::vector<std::string>& args);

}  // namespace rw::team
