#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each of them for a given time.
#
#   scripts/fuzz.sh [--merge] [SECONDS_PER_TARGET] [TARGET...]
#
# SECONDS_PER_TARGET defaults to 60; TARGET is a name such as json or fuzz_json
# (default: every target). Each target starts from its committed corpus in
# fuzz/corpus/fuzz_<name> (read only) and keeps what it finds in
# <build>/fuzz-work/<target>/, crash inputs in <build>/fuzz-work/<target>/artifacts/.
# With --merge, the inputs that add coverage are minimised into the committed corpus
# (libFuzzer -merge=1). The build directory is build-fuzz, or $RULEWRIGHT_FUZZ_BUILD.
# Exits with 1 when any target found a crash, a hang or a broken invariant.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

merge=0
if [[ "${1:-}" == "--merge" ]]; then
  merge=1
  shift
fi
seconds="${1:-60}"
shift || true
all=(json settings config parse merge replace_vars paths quote command_line)
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")

bash "$root/scripts/deps.sh" "$root/scripts/fuzz-packages.txt"

build="${RULEWRIGHT_FUZZ_BUILD:-$root/build-fuzz}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DRULEWRIGHT_FUZZ=ON -DRULEWRIGHT_TESTS=OFF >/dev/null
names=()
for t in "${targets[@]}"; do names+=("fuzz_${t#fuzz_}"); done
cmake --build "$build" --target "${names[@]}"

dictionary() {
  case "$1" in
    fuzz_json | fuzz_config) echo "$root/fuzz/dict/json.dict" ;;
    fuzz_settings) echo "$root/fuzz/dict/settings.dict" ;;
    fuzz_parse | fuzz_merge) echo "$root/fuzz/dict/markdown.dict" ;;
    fuzz_replace_vars) echo "$root/fuzz/dict/placeholders.dict" ;;
    fuzz_paths) echo "$root/fuzz/dict/paths.dict" ;;
    fuzz_command_line) echo "$root/fuzz/dict/command_line.dict" ;;
  esac
}

failed=()
for name in "${names[@]}"; do
  seeds="$root/fuzz/corpus/$name"
  work="$build/fuzz-work/$name"
  mkdir -p "$work/corpus" "$work/artifacts" "$seeds"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$work/artifacts/")
  dict="$(dictionary "$name")"
  [[ -n "$dict" ]] && options+=(-dict="$dict")
  echo "== $name: $seconds s"
  if ! "$build/fuzz/$name" "${options[@]}" "$work/corpus" "$seeds" >"$work/log" 2>&1; then
    failed+=("$name")
    echo "$name FAILED; the end of $work/log:"
    tail -n 40 "$work/log"
    continue
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/log" || true
  if ((merge)); then
    "$build/fuzz/$name" -merge=1 -use_counters=0 -timeout=10 "$seeds" "$work/corpus" >>"$work/log" 2>&1
    echo "   corpus: $(find "$seeds" -type f | wc -l) files"
  fi
done

if ((${#failed[@]})); then
  echo "Fuzzing found problems in: ${failed[*]}" >&2
  exit 1
fi
echo "Fuzzing finished without findings."
