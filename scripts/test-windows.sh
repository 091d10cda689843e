#!/usr/bin/env bash
# Cross-builds the Windows binary with MinGW-w64 and runs every test under Wine: the
# unit tests (unit_tests.exe), the end-to-end suite against rulewright.exe, the
# hostile-input and nothing-lost cases (tests/hostile, --platform windows) and the
# packaging tests, among them the release archive (cpack -G ZIP, unpacked and run).
#
#   bash scripts/test-windows.sh [build-dir]     (default: build-windows)
#
# Wine runs in a private prefix in a temporary folder, with one wineserver kept
# running for the whole build and test run, so that each case starts quickly.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-windows}"
jobs="$(nproc 2>/dev/null || echo 2)"
started=$SECONDS

bash "$root/scripts/deps.sh" "$root/scripts/windows-packages.txt"
installed=$SECONDS

# Debian's wine64 package keeps its programs in /usr/lib/wine; the wine package adds
# wrappers on PATH.
find_wine_program() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then
      command -v "$name"
      return
    fi
    if [[ -x "/usr/lib/wine/$name" ]]; then
      echo "/usr/lib/wine/$name"
      return
    fi
  done
  echo "scripts/test-windows.sh: none of $* found (Debian package wine64)" >&2
  exit 1
}
wine="$(find_wine_program wine64 wine)"
wineserver="$(find_wine_program wineserver64 wineserver)"

# Every Wine program runs with address-space randomisation off: Debian's wine64 has no
# preloader, its loader sits at a fixed address, and a randomised heap start can take the
# place of the shared user data page ("failed to map the shared user data", exit code 1,
# no output), about once in several thousand starts. Children inherit the setting, so
# the server, the prefix's services and every test run under it.
no_aslr=(setarch -R)

wine_home="$(mktemp -d "${TMPDIR:-/tmp}/rulewright-wine-XXXXXX")"
export WINEPREFIX="$wine_home/prefix"
export WINEDEBUG=-all
# No offer to install Mono or Gecko while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WINEPATH

stop_wine() {
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
  rm -rf "$wine_home"
}
trap stop_wine EXIT

echo "== Wine prefix $WINEPREFIX"
mkdir -p "$WINEPREFIX"
# One server for the whole run (-p: it stays when the last program ends). The prefix
# is made, and Wine's background services are started, before any test runs, with
# their output to /dev/null: a service started inside a test would keep that test's
# output pipes open.
"${no_aslr[@]}" "$wineserver" -p
"${no_aslr[@]}" "$wine" wineboot --init >/dev/null 2>&1

echo "== cross-build for Windows"
# -O2 as in the Linux test build (GCC 12 at -O3 warns falsely about std::string copies).
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DRULEWRIGHT_WERROR=ON >/dev/null
"${no_aslr[@]}" cmake --build "$build"
built=$SECONDS

echo "== unit and end-to-end tests under Wine"
status=0
"${no_aslr[@]}" ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?

finished=$SECONDS
echo "== Windows part: $((finished - installed)) s" \
  "(Wine prefix and build $((built - installed)) s, tests $((finished - built)) s;" \
  "package installation $((installed - started)) s more)"
exit "$status"
