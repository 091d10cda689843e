#!/bin/sh
# Runs rulewright for a git hook or a CI job, in the root of the repository it is called in.
# It stops (exit code 1) when the configuration is missing or wrong, when rulewright fails
# (strict mode is on) or reports a skipped or failed topic, template or output, and, in CI,
# when the committed outputs are out of date. An output whose only change is a line with
# the time stamp ({{timestamp}}, and {{baseVersion}} when it stands on the same line) gets
# its committed or staged text back: such a change alone never counts.
#
#   rulewright-check.sh [--check | --stage] [OUTPUT...]
#
#   --check  for CI: fail when an output is not committed or differs from the commit.
#   --stage  for a plain git pre-commit hook: add the outputs that changed to the commit.
#   (none)   for the pre-commit framework: outputs that changed stay changed in the working
#            tree, and the framework stops the commit ("files were modified by this hook").
#   OUTPUT   the outputs the project commits;
#            default: AGENTS.md .github/copilot-instructions.md .gitignore
#
# RULEWRIGHT_CONFIGS names the configuration files to run, in order, separated by blanks;
# default: .ai/config.json. The report goes to a temporary file and is shown only when
# something is wrong.
set -u
mode=hook
case "${1:-}" in
  --check) mode=check; shift ;;
  --stage) mode=stage; shift ;;
esac
[ "$#" -gt 0 ] || set -- AGENTS.md .github/copilot-instructions.md .gitignore
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z'

cd "$(git rev-parse --show-toplevel)" || exit 1
log=$(mktemp) || exit 1
trap 'rm -f "$log"' EXIT
for config in ${RULEWRIGHT_CONFIGS:-.ai/config.json}; do
  if [ ! -f "$config" ]; then
    echo "rulewright: no $config in $(pwd)" >&2
    exit 1
  fi
  if ! rulewright --strict --config "$config" > "$log"; then
    cat "$log" >&2
    echo "rulewright --config $config failed (report above)" >&2
    exit 1
  fi
  if grep -E '^No config found|^  \[(SKIP|ERR)\]|^  \[WARN\] Could not' "$log" > /dev/null; then
    cat "$log" >&2
    echo "rulewright --config $config reported problems (report above)" >&2
    exit 1
  fi
done
status=0
for file in "$@"; do
  if git ls-files --error-unmatch -- "$file" > /dev/null 2>&1; then
    if git diff --quiet -I "$stamp" -- "$file"; then
      git checkout -q -- "$file"
      continue
    fi
    case "$mode" in
      check)
        git --no-pager diff -- "$file" >&2
        echo "$file is out of date: run rulewright and commit it" >&2
        status=1 ;;
      stage) git add -- "$file" ;;
    esac
  elif [ "$mode" = check ]; then
    echo "$file is not committed: run rulewright and commit it" >&2
    status=1
  elif [ "$mode" = stage ] && [ -e "$file" ]; then
    git add -- "$file"
  fi
done
exit "$status"
