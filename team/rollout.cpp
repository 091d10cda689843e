#include "rollout.h"

namespace rw::team {

int runRollout(const std::vector<std::string>&) {
  return 2;
}

}  // namespace rw::team
