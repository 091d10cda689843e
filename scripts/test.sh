#!/usr/bin/env bash
# Checks the formatting of the C++ sources, then builds the tool and runs every test: once
# in a normal build with warnings as errors, once built with AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh"
jobs="$(nproc 2>/dev/null || echo 2)"

run_suite() {
  local dir="$1"
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DRULEWRIGHT_WERROR=ON "$@" >/dev/null
  cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== formatting (clang-format, the repository's .clang-format)"
# Every C and C++ file the repository tracks, wherever it lies, except the generated table
# (generator/unicode_printable.inc), which its generator writes and a unit test checks.
mapfile -t sources < <(cd "$root" && git ls-files -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' \
  '*.hh' '*.hpp' '*.hxx' '*.inc' ':!:generator/unicode_printable.inc')
(cd "$root" && clang-format --dry-run -Werror "${sources[@]}")

echo "== build and test"
run_suite "$root/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== fuzz every target briefly"
bash "$root/scripts/fuzz.sh" 25

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DRULEWRIGHT_SANITIZE=ON

if [[ "${RULEWRIGHT_SKIP_WINDOWS:-}" != 1 ]]; then
  echo "== cross-build for Windows, test under Wine"
  bash "$root/scripts/test-windows.sh" "$root/build-windows"
fi
