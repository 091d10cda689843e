# Installation layout and packages.
#
#   cmake --install <build> [--prefix <dir>]
#     bin/rulewright                               the program
#     bin/rulewright-team                          the hook and CI check of a project
#     share/man/man1/rulewright.1(.gz)             the manual pages (not on Windows)
#     share/man/man1/rulewright-team.1(.gz)
#     share/doc/rulewright/README.md               overview
#     share/doc/rulewright/copyright               licence (MIT), Debian's format (not on Windows)
#     share/doc/rulewright/changelog.gz            release history, Debian's format (not on Windows)
#     share/lintian/overrides/rulewright           what lintian must not take for a fault
#                                                  (not on Windows)
#     share/doc/rulewright/docs/*.md               user guides
#     share/doc/rulewright/schema/config.schema.json  JSON Schema of .ai/config.json
#     share/doc/rulewright/examples/demo/          the example project
#
# The documentation keeps the layout of the source tree, so that links between the
# guides and the example's "$schema" reference work in both places.
#
#   cpack -G DEB | TGZ    (Linux)      cpack -G ZIP    (Windows: rulewright-<version>-win64.zip)

include(GNUInstallDirs)

set(rw_default_maintainer "Rulewright developers <maintainers@rulewright.invalid>")
set(RULEWRIGHT_PACKAGE_MAINTAINER "${rw_default_maintainer}"
    CACHE STRING "Maintainer named in the packages' metadata: a name and an address, \"Name <address>\"")
if(NOT RULEWRIGHT_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<> ]+>$")
  # Debian wants a name and an e-mail address. A build directory configured before the
  # address was part of the default still holds the bare name: that one is replaced quietly.
  if(NOT RULEWRIGHT_PACKAGE_MAINTAINER STREQUAL "Rulewright developers")
    message(WARNING "RULEWRIGHT_PACKAGE_MAINTAINER is \"${RULEWRIGHT_PACKAGE_MAINTAINER}\", "
                    "not \"Name <address>\"; using \"${rw_default_maintainer}\"")
  endif()
  set_property(CACHE RULEWRIGHT_PACKAGE_MAINTAINER PROPERTY VALUE "${rw_default_maintainer}")
endif()

# --- Install rules -----------------------------------------------------------------

install(TARGETS rulewright rulewright-team RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Which commit or release the installed program is, beside it: <prefix>/share/rulewright/
# version, written at every build (cmake/Version.cmake).
set(rw_version_file ${CMAKE_CURRENT_BINARY_DIR}/rulewright-version)
set(rw_build_header ${CMAKE_CURRENT_BINARY_DIR}/team_build/team_build.h)
set(RULEWRIGHT_SOURCE_URL "" CACHE STRING
    "The repository that `rulewright-team init` names for the hook; default: the checkout's origin")
add_custom_target(rulewright_version ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${rw_version_file}
          -DHEADER=${rw_build_header} -DREPOSITORY=${RULEWRIGHT_SOURCE_URL}
          -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/Version.cmake
  BYPRODUCTS ${rw_version_file} ${rw_build_header}
  COMMENT "Recording the version of the source tree"
  VERBATIM)
install(FILES ${rw_version_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/rulewright RENAME version)

if(NOT WIN32)
  find_program(RULEWRIGHT_GZIP gzip)
  mark_as_advanced(RULEWRIGHT_GZIP)
endif()

if(NOT WIN32)
  # The installed manual pages name the version in their footers: the program's name on the
  # .TH line of the source becomes "<name> <version>". The source pages carry no version,
  # so that `man -l man/rulewright.1` shows no placeholder, and name the Debian package's
  # documentation directory, /usr/share/doc/rulewright.
  set(rw_man_pages)
  foreach(rw_program rulewright rulewright-team)
    string(TOUPPER "${rw_program}" rw_program_upper)
    set(rw_man_source ${CMAKE_CURRENT_BINARY_DIR}/man/${rw_program}.1)
    set(rw_man_input ${PROJECT_SOURCE_DIR}/man/${rw_program}.1)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${rw_man_input})
    file(READ ${rw_man_input} rw_man_text)
    set(rw_man_th ".TH ${rw_program_upper} 1 \"\" \"${rw_program}\"")
    string(FIND "${rw_man_text}" "${rw_man_th}" rw_man_th_at)
    if(rw_man_th_at EQUAL -1)
      message(FATAL_ERROR "man/${rw_program}.1: no line starting with ${rw_man_th}")
    endif()
    string(REPLACE "${rw_man_th}"
           ".TH ${rw_program_upper} 1 \"\" \"${rw_program} ${PROJECT_VERSION}\""
           rw_man_text "${rw_man_text}")
    file(CONFIGURE OUTPUT ${rw_man_source} CONTENT "${rw_man_text}" @ONLY)
    list(APPEND rw_man_pages ${rw_man_source})
  endforeach()
  # The installed pages name the documentation directory of the prefix they are installed
  # under (cmake --install --prefix, or the package's), so they are written at install time.
  install(CODE "
    set(RW_MAN_PAGES \"${rw_man_pages}\")
    set(RW_MAN_DIR \"${CMAKE_INSTALL_MANDIR}\")
    set(RW_DOC_DIR \"${CMAKE_INSTALL_DOCDIR}\")
    set(RW_WORK_DIR \"${CMAKE_CURRENT_BINARY_DIR}/man/installed\")
    set(RW_GZIP \"${RULEWRIGHT_GZIP}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallManPages.cmake\")")
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(NOT WIN32)
  # The licence and the release history in the places and forms Debian expects:
  # share/doc/rulewright/copyright (machine-readable, the text of LICENSE) and
  # share/doc/rulewright/changelog.gz.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE rw_license)
  if(NOT rw_license MATCHES "Copyright \\(c\\) ([^\n]+)\n")
    message(FATAL_ERROR "LICENSE: no line \"Copyright (c) <year> <holder>\"")
  endif()
  set(RULEWRIGHT_COPYRIGHT "${CMAKE_MATCH_1}")
  string(FIND "${rw_license}" "Permission is hereby granted" rw_grant_at)
  if(rw_grant_at EQUAL -1)
    message(FATAL_ERROR "LICENSE: not the MIT licence text this package declares")
  endif()
  string(SUBSTRING "${rw_license}" ${rw_grant_at} -1 rw_license)
  string(STRIP "${rw_license}" rw_license)
  # In the copyright file the licence text is indented by one space, an empty line is " .".
  string(REPLACE "\n\n" "\n.\n" rw_license "${rw_license}")
  string(REPLACE "\n" "\n " rw_license "${rw_license}")
  set(RULEWRIGHT_LICENSE_TEXT " ${rw_license}")
  set(rw_copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${rw_copyright} @ONLY)

  set(rw_changelog_source ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${rw_changelog_source} @ONLY)
  file(STRINGS ${rw_changelog_source} rw_changelog_top LIMIT_COUNT 1)
  if(NOT rw_changelog_top MATCHES "^rulewright \\(${PROJECT_VERSION}\\) ")
    message(WARNING "cmake/debian/changelog.in has no entry for version ${PROJECT_VERSION} "
                    "at its top: ${rw_changelog_top}")
  endif()
  if(RULEWRIGHT_GZIP)
    # Compressed reproducibly (-n: no name, no time stamp), as the manual page.
    set(rw_changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
    add_custom_command(
      OUTPUT ${rw_changelog}
      COMMAND ${RULEWRIGHT_GZIP} -9 -n -c ${rw_changelog_source} > ${rw_changelog}
      DEPENDS ${rw_changelog_source}
      COMMENT "Compressing the changelog"
      VERBATIM)
  else()
    set(rw_changelog ${rw_changelog_source})
  endif()
  add_custom_target(rulewright_changelog ALL DEPENDS ${rw_changelog})
  install(FILES ${rw_copyright} ${rw_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
if(NOT WIN32)
  # What lintian must not take for a fault, each with its reason: the example's
  # .gitattributes, and for a program linked statically and position-independent (which
  # needs no shared library) the library without prerequisites lintian takes it for.
  set(rw_lintian_sources ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides)
  if(RULEWRIGHT_STATIC_PIE)
    list(APPEND rw_lintian_sources ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides-static-pie)
  endif()
  set(rw_lintian_text "")
  foreach(rw_lintian_source IN LISTS rw_lintian_sources)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${rw_lintian_source})
    file(READ ${rw_lintian_source} rw_lintian_part)
    string(APPEND rw_lintian_text "${rw_lintian_part}")
  endforeach()
  set(rw_lintian_overrides ${CMAKE_CURRENT_BINARY_DIR}/debian/lintian-overrides)
  file(CONFIGURE OUTPUT ${rw_lintian_overrides} CONTENT "${rw_lintian_text}")
  install(FILES ${rw_lintian_overrides}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME rulewright)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(FILES ${PROJECT_SOURCE_DIR}/schema/config.schema.json
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/schema)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/demo
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# --- Packages ----------------------------------------------------------------------

set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME rulewright)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Rulewright")
set(CPACK_PACKAGE_CONTACT "${RULEWRIGHT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "generate AI assistant instruction files from shared Markdown standards")
# Lines of at most 80 characters, as Debian's control files want them; no line may start
# with a dot, which Debian reads as a control statement.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Rulewright reads a team's engineering standards, kept as Markdown documents"
  "in a shared base directory, merges each project's override sections into"
  "them (except sections that the base locks) and writes the instruction files"
  "AGENTS.md and .github/copilot-instructions.md and the commit-message"
  "instructions setting of .vscode/settings.json. Strict mode turns an override"
  "of a locked section into a failing exit code for continuous integration."
  "The companion program rulewright-team is the pre-commit hook and the CI"
  "check: it finds the project's configurations itself, compares the committed"
  "outputs with what they generate, and stops a move of the standards back"
  "that the commit message does not explain.")
string(REGEX MATCH "(^|\n)[. ]" rw_bad_line_start "${CPACK_PACKAGE_DESCRIPTION}")
if(rw_bad_line_start)
  message(FATAL_ERROR "CPACK_PACKAGE_DESCRIPTION: no line may start with a dot or a blank")
endif()
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RPM_PACKAGE_LICENSE "MIT")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  # The release archive for Windows, rulewright-<version>-win64.zip: one folder of that
  # name holding bin/rulewright.exe, bin/rulewright-team.exe and share/doc/rulewright/
  # with the README, the licence, the guides, the schema and the example project.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR ZIP)
  # CPack names only Visual C++ builds win64; MinGW-w64 builds are 64-bit as well.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
else()
  set(CPACK_GENERATOR DEB TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
endif()

# Debian package
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RULEWRIGHT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The version stamp of the outputs comes from git; without it the stamp is "unknown".
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS git)
find_program(RULEWRIGHT_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(RULEWRIGHT_DPKG_SHLIBDEPS)
if(RULEWRIGHT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# Per generator: where the tarball's manual pages say the documentation is.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackProject.cmake)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/" "/out/" "\\.swp$")

include(CPack)
