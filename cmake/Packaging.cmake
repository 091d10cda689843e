# Installation layout and packages.
#
#   cmake --install <build> [--prefix <dir>]
#     bin/rulewright                               the program
#     share/man/man1/rulewright.1(.gz)             the manual page (not on Windows)
#     share/doc/rulewright/README.md               overview
#     share/doc/rulewright/docs/*.md               user guides
#     share/doc/rulewright/schema/config.schema.json  JSON Schema of .ai/config.json
#     share/doc/rulewright/examples/demo/          the example project
#
# The documentation keeps the layout of the source tree, so that links between the
# guides and the example's "$schema" reference work in both places.
#
#   cpack -G DEB | TGZ    (Linux)      cpack -G ZIP    (Windows: rulewright-<version>-win64.zip)

include(GNUInstallDirs)

set(RULEWRIGHT_PACKAGE_MAINTAINER "Rulewright developers"
    CACHE STRING "Maintainer named in the packages' metadata")

# --- Install rules -----------------------------------------------------------------

install(TARGETS rulewright RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(NOT WIN32)
  # The manual page carries the project's version.
  set(rw_man_source ${CMAKE_CURRENT_BINARY_DIR}/man/rulewright.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/rulewright.1 ${rw_man_source} @ONLY)
  find_program(RULEWRIGHT_GZIP gzip)
  mark_as_advanced(RULEWRIGHT_GZIP)
  if(RULEWRIGHT_GZIP)
    # Manual pages are installed compressed, reproducibly (-n: no name, no time stamp).
    set(rw_man_page ${rw_man_source}.gz)
    add_custom_command(
      OUTPUT ${rw_man_page}
      COMMAND ${RULEWRIGHT_GZIP} -9 -n -c ${rw_man_source} > ${rw_man_page}
      DEPENDS ${rw_man_source}
      COMMENT "Compressing the manual page"
      VERBATIM)
  else()
    set(rw_man_page ${rw_man_source})
  endif()
  add_custom_target(rulewright_man ALL DEPENDS ${rw_man_page})
  install(FILES ${rw_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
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
# Lines of at most 80 characters, as Debian's control files want them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Rulewright reads a team's engineering standards, kept as Markdown documents"
  "in a shared base directory, merges each project's override sections into"
  "them (except sections that the base locks) and writes AGENTS.md,"
  ".github/copilot-instructions.md and the commit-message instructions setting"
  "of .vscode/settings.json. Strict mode turns an override of a locked section"
  "into a failing exit code for continuous integration.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  # The release archive for Windows, rulewright-<version>-win64.zip: one folder of that
  # name holding bin/rulewright.exe and share/doc/rulewright/ with the README, the licence,
  # the guides, the schema and the example project.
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

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/" "/out/" "\\.swp$")

include(CPack)
