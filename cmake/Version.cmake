# Writes the version of the source tree, SOURCE_DIR, to OUTPUT (one line), leaving OUTPUT
# untouched when it already says so: `git describe --always --dirty` where SOURCE_DIR is the
# top of a git checkout (a commit, or a tag with the commits since it), else VERSION, the
# project's version (a source archive). Run at every build by the target rulewright_version;
# installed as <prefix>/share/rulewright/version, which the check script
# (docs/rulewright-check.sh) compares with the commit a hook pins.
#
#   cmake -DSOURCE_DIR=<dir> -DOUTPUT=<file> -DVERSION=<version> -P cmake/Version.cmake
set(rw_version "${VERSION}")
find_program(RW_GIT git)
if(RW_GIT)
  execute_process(COMMAND ${RW_GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE rw_top RESULT_VARIABLE rw_result
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  file(REAL_PATH "${SOURCE_DIR}" rw_source)
  if(rw_result EQUAL 0 AND NOT rw_top STREQUAL "")
    file(REAL_PATH "${rw_top}" rw_top)
  endif()
  if(rw_result EQUAL 0 AND rw_top STREQUAL rw_source)
    execute_process(COMMAND ${RW_GIT} -C ${SOURCE_DIR} describe --always --dirty
                    OUTPUT_VARIABLE rw_described RESULT_VARIABLE rw_result
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rw_result EQUAL 0 AND NOT rw_described STREQUAL "")
      set(rw_version "${rw_described}")
    endif()
  endif()
endif()
file(WRITE "${OUTPUT}.new" "${rw_version}\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
