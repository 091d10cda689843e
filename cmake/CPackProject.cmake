# Read by cpack for each generator. The tarball is relocatable: its manual pages name the
# documentation directory where the README's unpacking puts it (into /usr/local).
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(ENV{RULEWRIGHT_MAN_DOCDIR} "/usr/local/share/doc/rulewright")
else()
  unset(ENV{RULEWRIGHT_MAN_DOCDIR})
endif()
