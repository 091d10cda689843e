# status and rollout of many repositories, end to end against local bare repositories
# (POSIX shell, git; not under a Windows wrapper): include() from tests/team/CMakeLists.txt.
if(NOT WIN32)
  add_test(NAME team.fleet
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/team/fleet_test.py
                   --team $<TARGET_FILE:rulewright-team>
                   --rulewright $<TARGET_FILE:rulewright>
                   --source-dir ${PROJECT_SOURCE_DIR})
  set_tests_properties(team.fleet PROPERTIES LABELS team TIMEOUT 600)
endif()
