# Writes the version of the source tree, SOURCE_DIR, to OUTPUT (one line), leaving OUTPUT
# untouched when it already says so: `git describe --always --dirty` where SOURCE_DIR is the
# top of a git checkout (a commit, or a tag with the commits since it), else VERSION, the
# project's version (a source archive). Run at every build by the target rulewright_version;
# installed as <prefix>/share/rulewright/version. HEADER, a C++ header for rulewright-team,
# gets the version and the full commit the tree is: that of the checkout, or in a source
# archive made by `git archive` the one cmake/source-commit names (export-subst fills it in).
# The hook compares that commit with the one it is pinned to. The header also gets the
# repository the tree was cloned from (its remote origin, an http(s) URL without the user
# and password it may carry, a local path made absolute), or REPOSITORY where given: the
# repository `rulewright-team init` names in the hook configuration it writes.
#
#   cmake -DSOURCE_DIR=<dir> -DOUTPUT=<file> -DHEADER=<file> -DVERSION=<version>
#         [-DREPOSITORY=<url>] -P cmake/Version.cmake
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
    execute_process(COMMAND ${RW_GIT} -C ${SOURCE_DIR} rev-parse HEAD
                    OUTPUT_VARIABLE rw_commit RESULT_VARIABLE rw_result
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT rw_result EQUAL 0)
      set(rw_commit "")
    endif()
    execute_process(COMMAND ${RW_GIT} -C ${SOURCE_DIR} config --get remote.origin.url
                    OUTPUT_VARIABLE rw_origin RESULT_VARIABLE rw_result
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT rw_result EQUAL 0)
      set(rw_origin "")
    endif()
  endif()
endif()
if(DEFINED REPOSITORY AND NOT REPOSITORY STREQUAL "")
  set(rw_origin "${REPOSITORY}")
elseif(NOT DEFINED rw_origin)
  set(rw_origin "")
elseif(rw_origin MATCHES "^[Hh][Tt][Tt][Pp][Ss]?://")
  # A token in the URL never goes into the program, nor into a project's files.
  string(REGEX REPLACE "^([A-Za-z]+://)[^/@]*@" "\\1" rw_origin "${rw_origin}")
elseif(NOT rw_origin STREQUAL "" AND NOT rw_origin MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://"
       AND NOT rw_origin MATCHES "^[^/]+:")
  # A path, relative to the checkout where git keeps it so.
  file(REAL_PATH "${rw_origin}" rw_origin BASE_DIRECTORY "${SOURCE_DIR}")
endif()
string(REPLACE "\\" "\\\\" rw_origin_literal "${rw_origin}")
string(REPLACE "\"" "\\\"" rw_origin_literal "${rw_origin_literal}")
if(NOT DEFINED rw_commit AND EXISTS "${SOURCE_DIR}/cmake/source-commit")
  file(STRINGS "${SOURCE_DIR}/cmake/source-commit" rw_archived LIMIT_COUNT 1)
  if(rw_archived MATCHES "^[0-9a-f]+$")
    set(rw_commit "${rw_archived}")
  endif()
endif()
if(NOT DEFINED rw_commit)
  set(rw_commit "")
endif()
if(DEFINED HEADER)
  file(WRITE "${HEADER}.new"
       "// Written by cmake/Version.cmake at every build.\n#pragma once\n"
       "inline constexpr const char* kBuiltVersion = \"${rw_version}\";\n"
       "inline constexpr const char* kBuiltFrom = \"${rw_commit}\";\n"
       "inline constexpr const char* kBuiltRepository = \"${rw_origin_literal}\";\n")
  file(COPY_FILE "${HEADER}.new" "${HEADER}" ONLY_IF_DIFFERENT)
  file(REMOVE "${HEADER}.new")
endif()
file(WRITE "${OUTPUT}.new" "${rw_version}\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
