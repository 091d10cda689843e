# Run at install time (install(CODE)): writes the manual pages with the documentation
# directory of the prefix they are installed under, compressed where gzip was found, and
# installs them. The pages of the build (man/<program>.1 in the build directory) name the
# Debian package's directory, /usr/share/doc/rulewright, as the source pages do.
#
#   RW_MAN_PAGES  the build's pages          RW_MAN_DIR  where they go (under the prefix)
#   RW_DOC_DIR    the documentation directory (under the prefix, or absolute)
#   RW_WORK_DIR   a directory of the build   RW_GZIP     gzip, or empty
#
# A relocatable archive (cpack -G TGZ) names the place its unpacking puts it: the CPack
# project file sets the environment variable RULEWRIGHT_MAN_DOCDIR for it.
if(DEFINED ENV{RULEWRIGHT_MAN_DOCDIR})
  set(rw_doc "$ENV{RULEWRIGHT_MAN_DOCDIR}")
elseif(IS_ABSOLUTE "${RW_DOC_DIR}")
  set(rw_doc "${RW_DOC_DIR}")
else()
  set(rw_doc "${CMAKE_INSTALL_PREFIX}/${RW_DOC_DIR}")
endif()
cmake_path(NORMAL_PATH rw_doc)
string(REGEX REPLACE "/$" "" rw_doc "${rw_doc}")
# In the page's text a backslash is \e and a hyphen \-.
string(REPLACE "\\" "\\e" rw_doc_roff "${rw_doc}")
string(REPLACE "-" "\\-" rw_doc_roff "${rw_doc_roff}")
# A directory of this install's own: installs to other prefixes may run at the same time.
string(MD5 rw_key "${CMAKE_INSTALL_PREFIX}|$ENV{DESTDIR}")
string(RANDOM LENGTH 8 rw_tag)
set(rw_work "${RW_WORK_DIR}/${rw_key}-${rw_tag}")
file(MAKE_DIRECTORY "${rw_work}")
set(rw_installed)
foreach(rw_page IN LISTS RW_MAN_PAGES)
  get_filename_component(rw_name "${rw_page}" NAME)
  file(READ "${rw_page}" rw_text)
  string(REPLACE "/usr/share/doc/rulewright" "${rw_doc_roff}" rw_text "${rw_text}")
  set(rw_out "${rw_work}/${rw_name}")
  file(WRITE "${rw_out}" "${rw_text}")
  if(RW_GZIP)
    # Reproducibly: no name, no time stamp.
    execute_process(COMMAND "${RW_GZIP}" -9 -n -f "${rw_out}" RESULT_VARIABLE rw_status)
    if(NOT rw_status EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${rw_out}")
    endif()
    set(rw_out "${rw_out}.gz")
  endif()
  list(APPEND rw_installed "${rw_out}")
endforeach()
file(INSTALL ${rw_installed} DESTINATION "${CMAKE_INSTALL_PREFIX}/${RW_MAN_DIR}/man1")
file(REMOVE_RECURSE "${rw_work}")
