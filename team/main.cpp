// rulewright-team: the hook and the CI check of a project's instruction files.
#include "commands.h"
#include "platform.h"

int main(int argc, char** argv) {
  rw::platform::prepareProcess();
  return rw::team::runTeam(rw::platform::arguments(argc, argv));
}
