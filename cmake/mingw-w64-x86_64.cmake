# Cross-compiles the tool for 64-bit Windows with Debian's MinGW-w64 (posix thread model)
# and runs the Windows programs of the build (test discovery, tests) under Wine.
#
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Debian packages: g++-mingw-w64-x86-64-posix, wine64 (scripts/windows-packages.txt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RULEWRIGHT_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RULEWRIGHT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RULEWRIGHT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${RULEWRIGHT_MINGW_TRIPLET}-windres)

# Headers and libraries come from the MinGW-w64 tree only, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${RULEWRIGHT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: no libgcc, libstdc++ or winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Debian's wine64 package installs its loader outside PATH; the wine package adds
# /usr/bin/wine. Either serves.
find_program(RULEWRIGHT_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
# Wine is started with address-space randomisation off (setarch -R, util-linux): Debian's
# wine64 has no preloader and its loader sits at a fixed address, so a randomised heap
# can take the place of the shared user data page, and about one start in several
# thousand then fails with exit code 1 and no output.
find_program(RULEWRIGHT_SETARCH setarch NO_CMAKE_FIND_ROOT_PATH)
if(RULEWRIGHT_WINE AND RULEWRIGHT_SETARCH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RULEWRIGHT_SETARCH} -R ${RULEWRIGHT_WINE})
elseif(RULEWRIGHT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RULEWRIGHT_WINE})
endif()
