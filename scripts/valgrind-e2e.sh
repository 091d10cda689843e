#!/usr/bin/env bash
# Runs the end-to-end cases with the tool under valgrind's memcheck. A memory error or
# a leak makes valgrind exit with 99 and print its report on standard error, so the
# case fails. The build directory is build-valgrind, or the first argument.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-valgrind}"
if ! command -v valgrind >/dev/null; then
  echo "valgrind is not installed (apt-get install valgrind)" >&2
  exit 1
fi
wrapper="valgrind --quiet --error-exitcode=99 --leak-check=full"
wrapper+=" --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRULEWRIGHT_E2E_WRAPPER="$wrapper" >/dev/null
cmake --build "$build" --target rulewright
ctest --test-dir "$build" -L e2e --output-on-failure -j "$(nproc 2>/dev/null || echo 2)"
