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
# Every C and C++ file of the project except the generated table, which its generator
# writes and a unit test checks.
mapfile -t sources < <(cd "$root" && find bench fuzz generator tests tools -type f \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.cc' -o -name '*.hpp' \) | sort)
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
