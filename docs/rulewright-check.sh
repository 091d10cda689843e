#!/bin/sh
# Runs rulewright for a git hook or a CI job, in the root of the repository it is called in.
# It stops (exit code 1) when a submodule is not at the commit the project records, when
# the configuration is missing, does not match the schema or cannot be read, when
# rulewright fails (strict mode is on) or reports a skipped or failed topic, template or
# output, when an output was edited by hand, and, in CI, when the committed outputs are out
# of date. An output whose only change is the text of its time stamp ({{timestamp}}) gets
# its committed or staged text back: such a change alone never counts. A changed version
# stamp ({{baseVersion}}) counts like any other change.
#
#   rulewright-check.sh [--check | --stage] [--config PATH]... [OUTPUT...]
#
#   --check  for CI: fail when an output is not committed or differs from the commit.
#   --stage  for a plain git pre-commit hook: add the outputs that changed to the commit.
#   (none)   for the pre-commit framework: outputs that changed stay changed in the working
#            tree, and the framework stops the commit ("files were modified by this hook").
#   --config the configuration files to run, in order; default: the blank-separated list
#            in RULEWRIGHT_CONFIGS, else .ai/config.json.
#   OUTPUT   the outputs the project commits; default: AGENTS.md
#            .github/copilot-instructions.md .vscode/settings.json .gitignore
#
# The configuration is checked against Rulewright's JSON Schema, config.schema.json: the
# one in RULEWRIGHT_SCHEMA, else the one installed with rulewright
# (<prefix>/share/doc/rulewright/schema), else the one of the source tree this script is
# in. The check needs python3 with its jsonschema module (Debian: python3-jsonschema);
# --check fails without them, a hook leaves the check to CI. The report goes to a
# temporary file and is shown only when something is wrong.
set -u
mode=hook
configs=${RULEWRIGHT_CONFIGS:-.ai/config.json}
given=
while [ "$#" -gt 0 ]; do
  case "$1" in
    --check) mode=check; shift ;;
    --stage) mode=stage; shift ;;
    --config)
      [ "$#" -ge 2 ] || { echo "rulewright-check: --config needs a path" >&2; exit 1; }
      given="$given $2"; shift 2 ;;
    *) break ;;
  esac
done
[ -z "$given" ] || configs=$given
[ "$#" -gt 0 ] || set -- AGENTS.md .github/copilot-instructions.md .vscode/settings.json .gitignore
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z'
here=$(cd "$(dirname "$0")" && pwd)

cd "$(git rev-parse --show-toplevel)" || exit 1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
log=$work/log

# A submodule that is not at the commit the project records (+), not checked out (-) or
# in a merge conflict (U) would give outputs of other standards than the project's.
stale=$(git submodule status --recursive 2>/dev/null | grep '^[-+U]')
if [ -n "$stale" ]; then
  echo "$stale" >&2
  echo "rulewright: a submodule is not at the commit this project records (marked above)." >&2
  echo "Run: git submodule update --init --recursive" >&2
  echo "(or stage it, git add PATH, when you moved it on purpose)" >&2
  exit 1
fi

schema=${RULEWRIGHT_SCHEMA:-}
if [ -z "$schema" ]; then
  tool=$(command -v rulewright)
  for schema in "$(dirname "$tool")/../share/doc/rulewright/schema/config.schema.json" \
      "$here/../schema/config.schema.json" ""; do
    [ -z "$schema" ] || [ ! -f "$schema" ] || break
  done
fi
validator=yes
if [ -z "$schema" ] || ! python3 -c 'import jsonschema' > /dev/null 2>&1; then
  validator=
  if [ "$mode" = check ]; then
    echo "rulewright: the configuration cannot be checked against the schema: it needs" \
      "python3 with jsonschema (Debian: python3-jsonschema) and config.schema.json" \
      "(set RULEWRIGHT_SCHEMA)" >&2
    exit 1
  fi
fi

# Reads the file $1 with the time stamps blanked and carriage returns left out.
masked() {
  tr -d '\r' < "$1" | sed -E "s/$stamp/(time stamp)/g"
}
same() {
  masked "$1" > "$work/a" && masked "$2" > "$work/b" && cmp -s "$work/a" "$work/b"
}

# The outputs as they are before the run, to tell a hand edit from a regenerated text.
n=0
for file in "$@"; do
  n=$((n + 1))
  rm -f "$work/before.$n"
  [ ! -f "$file" ] || cp "$file" "$work/before.$n"
done

for config in $configs; do
  if [ ! -f "$config" ]; then
    echo "rulewright: no $config in $(pwd)" >&2
    exit 1
  fi
  if [ -n "$validator" ] && ! python3 - "$schema" "$config" <<'EOF'
import json
import re
import sys

import jsonschema

schema_path, config_path = sys.argv[1], sys.argv[2]
with open(schema_path, encoding="utf-8") as f:
    schema = json.load(f)
try:
    with open(config_path, encoding="utf-8") as f:
        config = json.load(f)
except ValueError:
    sys.exit(0)  # not JSON: rulewright itself names the place
errors = sorted(jsonschema.Draft7Validator(schema).iter_errors(config),
                key=lambda e: [str(p) for p in e.absolute_path])
for error in errors:
    where = ".".join(str(p) for p in error.absolute_path) or "top level"
    message = error.message
    if error.validator == "additionalProperties" and isinstance(error.instance, dict):
        known = error.schema.get("properties", {})
        patterns = error.schema.get("patternProperties", {})
        unknown = [key for key in error.instance if key not in known and
                   not any(re.search(p, key) for p in patterns)]
        message = "unknown key %s (rulewright would ignore it)" % ", ".join(
            repr(key) for key in unknown)
    print("%s: %s: %s" % (config_path, where, message), file=sys.stderr)
sys.exit(1 if errors else 0)
EOF
  then
    echo "rulewright: $config does not match the schema $schema (see above)" >&2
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
n=0
for file in "$@"; do
  n=$((n + 1))
  before=$work/before.$n
  committed=$work/committed
  staged=$work/staged
  git show "HEAD:$file" > "$committed" 2> /dev/null || rm -f "$committed"
  git show ":$file" > "$staged" 2> /dev/null || rm -f "$staged"
  # A text of a tracked Markdown output, in the working tree or the index, that is neither
  # the committed one nor what rulewright generates was written by hand: it is put back,
  # never lost. The settings file and .gitignore keep what was written into them by hand.
  edited=
  case "$file" in *.md) markdown=yes ;; *) markdown= ;; esac
  if [ -n "$markdown" ] && [ -f "$staged" ] && [ -f "$file" ]; then
    for text in "$before" "$staged"; do
      [ -f "$text" ] || continue
      same "$text" "$file" && continue
      [ -f "$committed" ] && same "$text" "$committed" && continue
      edited=yes
    done
  fi
  if [ -n "$edited" ]; then
    cp "$before" "$file" 2> /dev/null || rm -f "$file"
    echo "$file was edited by hand, and rulewright would overwrite the edit (kept as it is)." >&2
    echo "  $file is generated from the standards: put the change into an override document" >&2
    echo "  (.ai/overrides/<topic>.md) or into the standards, then run rulewright." >&2
    echo "  To drop the edit: git checkout HEAD -- $file" >&2
    status=1
    continue
  fi
  if [ -f "$staged" ]; then
    if same "$file" "$staged"; then
      git checkout -q -- "$file"
      continue
    fi
    case "$mode" in
      check)
        git --no-pager diff -- "$file" >&2
        echo "$file is not what rulewright generates: run rulewright and commit it" \
          "(a change made by hand belongs in an override document)" >&2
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
