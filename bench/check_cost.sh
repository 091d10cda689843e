#!/bin/bash
# CPU cost of the check script (docs/rulewright-check.sh) per commit, as a hook runs it.
#
#   bash bench/check_cost.sh [RUNS] [SCRIPT]
#
# Makes a scratch git repository from examples/demo (its override of a locked section
# taken out, so that strict mode passes), commits it with its outputs, and runs SCRIPT
# (default: docs/rulewright-check.sh of this tree) RUNS times (default 10) in hook mode for
# each of two kinds of commit:
#
#   standards    a rule added to a standards document and staged (the outputs change)
#   ignore       a line added to .gitignore and staged (the outputs keep their text but for
#                the version stamp, a commit of the project, which names the same standards)
#   config       the configuration changed and staged (the schema check runs)
#
# and once more in CI mode (--check) on the committed project. Each run starts from the
# committed project. Prints the user+sys CPU seconds of each run (the script and every
# program it starts) and their median. rulewright must be on PATH (for example
# PATH=$PWD/build:$PATH). Not a test: the figure depends on the machine.
set -eu
runs=${1:-10}
source=$(cd "$(dirname "$0")/.." && pwd)
script=$(realpath "${2:-$source/docs/rulewright-check.sh}")
export RULEWRIGHT_SCHEMA=${RULEWRIGHT_SCHEMA:-$source/schema/config.schema.json}
command -v rulewright > /dev/null || { echo "rulewright is not on PATH" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=bench@example.invalid
export GIT_COMMITTER_NAME=bench GIT_COMMITTER_EMAIL=bench@example.invalid
project=$work/project
cp -R "$source/examples/demo" "$project"
cd "$project"
# The example overrides a locked section on purpose; strict mode would stop at once.
sed -i '/^## Naming$/,/^## /{/^## Naming$/d;/^## /!d}' .ai/overrides/coding.md
git init -q
rulewright > /dev/null
git add -A
git commit -q -m project
rulewright > /dev/null  # the version stamp names a commit now
git add -A
git commit -q -m stamp

# Runs the command given, prints its user+sys CPU seconds.
cpu() {
  /usr/bin/time -f '%U %S' -o "$work/time" "$@" > /dev/null 2>&1 || true
  tail -n 1 "$work/time" | awk '{ printf "%.3f\n", $1 + $2 }'
}
median() {
  sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f", m }'
}

measure() {
  local label=$1 change=$2; shift 2
  : > "$work/times"
  for _ in $(seq "$runs"); do
    git reset -q --hard HEAD
    $change
    cpu sh "$script" "$@" >> "$work/times"
  done
  printf '%-10s %s s median over %s runs (runs: %s)\n' "$label" "$(median < "$work/times")" \
    "$runs" "$(tr '\n' ' ' < "$work/times")"
}
standards() {
  echo "- Rule added for the benchmark." >> .ai/base/core/testing.md
  git add .ai/base/core/testing.md
}
ignore() {
  echo "*.bench" >> .gitignore
  git add .gitignore
}
config() {
  sed -i 's/"strict": false/"strict": true/' .ai/config.json
  git add .ai/config.json
}
nothing() { :; }

echo "check script: $script"
measure standards standards
measure ignore ignore
measure config config
measure "CI check" nothing --check
