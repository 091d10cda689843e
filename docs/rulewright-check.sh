#!/bin/sh
# Runs rulewright for a git hook or a CI job, in the root of the repository it is called in.
# It stops (exit code 1) when a submodule is not at the commit the project records, when
# the change moves a standards submodule back to an older commit, when the configuration
# is missing, does not match the schema or cannot be read, when rulewright fails (strict
# mode is on) or reports a skipped or failed topic, template or output, when an output was
# edited by hand, and, in CI, when the committed outputs are out of date. An output whose
# only change is the text of its time stamp ({{timestamp}}), or a version stamp
# ({{baseVersion}}) that names the same standards content, gets its committed or staged
# text back: such a change alone never counts.
#
#   rulewright-check.sh [--check | --stage] [--config PATH]... [OUTPUT...]
#
#   --check  for CI: fail when an output is not committed or differs from the commit, or
#            when the commit moves the standards back against the commit it builds on.
#   --stage  for a plain git pre-commit hook: add the outputs that changed to the commit.
#   (none)   for the pre-commit framework: outputs that changed stay changed in the working
#            tree, and the framework stops the commit ("files were modified by this hook").
#   --config the configuration files to run, in order; default: the blank-separated list
#            in RULEWRIGHT_CONFIGS, else .ai/config.json.
#   OUTPUT   the outputs the project commits; default: those the configurations write
#            (what rulewright --dry-run shows) and .gitignore.
#
# A move of a standards submodule back to an older commit passes when RULEWRIGHT_MOVE_BACK=1
# is set in the environment or, for --check, is a line of the commit's message.
# The configuration is checked against Rulewright's JSON Schema, config.schema.json: the
# one in RULEWRIGHT_SCHEMA, else the one installed with rulewright
# (<prefix>/share/doc/rulewright/schema), else the one of the source tree this script is
# in; by a hook only when a configuration file differs from HEAD. The check needs python3
# with its jsonschema module (Debian: python3-jsonschema); --check fails without them, a
# hook leaves the check to CI. Run from a clone of Rulewright's repository (the hook of the
# pre-commit framework), it stops when the installed rulewright records another commit
# (<prefix>/share/rulewright/version). The report goes to a temporary file and is shown
# only when something is wrong.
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
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z'
case "$0" in */*) here=${0%/*} ;; *) here=. ;; esac
here=$(cd "$here" && pwd)
# This script in Rulewright's own repository (the hook's clone of it), not a copy.
source=
[ ! -f "$here/../.pre-commit-hooks.yaml" ] || [ ! -f "$here/../CMakeLists.txt" ] ||
  source=${here%/*}

top=$(git rev-parse --show-toplevel) && cd "$top" || exit 1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

install_hint() {
  echo "  Install it from ${source:-a checkout of Rulewright's repository} (README.md," \
    "Installing; docs/ci.md, Git hooks):" >&2
  echo "  cmake -S ${source:-.} -B ${source:-.}/build -G Ninja -DCMAKE_BUILD_TYPE=Release" \
    "-DRULEWRIGHT_TESTS=OFF && cmake --build ${source:-.}/build &&" \
    "cmake --install ${source:-.}/build --prefix ${1:-/usr/local}" >&2
}
if ! tool=$(command -v rulewright); then
  echo "rulewright: not found on PATH; this check runs it." >&2
  install_hint
  exit 1
fi
# The installed rulewright records the commit or release it was built from; the hook runs
# the check script of the commit its configuration pins, and CI builds that commit.
prefix=${tool%/*}
prefix=${prefix%/*}
if [ -n "$source" ] && [ "$mode" != check ] && [ -f "$prefix/share/rulewright/version" ]; then
  read -r installed < "$prefix/share/rulewright/version"
  # The commit the hook runs from, then the one the installed version names (if known).
  pinned=$(git -C "$source" rev-parse HEAD "${installed:-?}^{commit}" 2> /dev/null)
  built=${pinned#*
}
  pinned=${pinned%%
*}
  if [ -n "$pinned" ] && [ "$built" != "$pinned" ]; then
    echo "rulewright: the installed rulewright ($tool) is $installed, the hook is pinned to" \
      "$pinned: the outputs may differ from those of CI, which builds the pinned commit." >&2
    install_hint "$prefix"
    exit 1
  fi
fi

# The submodules whose commit changes, as "OLD NEW PATH" lines: what is staged against
# HEAD (a hook), or what this commit changes against its first parent (--check), which is
# fetched when the checkout is shallow.
moved() {
  if [ "$mode" = check ]; then
    if ! git rev-parse -q --verify HEAD^1 > /dev/null &&
        [ "$(git rev-parse --is-shallow-repository)" = true ]; then
      git fetch -q --deepen=1 origin "$(git rev-parse HEAD)" > /dev/null 2>&1
    fi
    git rev-parse -q --verify HEAD^1 > /dev/null || return 0
    git diff --raw --no-abbrev --no-renames HEAD^1 HEAD
  else
    git diff --cached --raw --no-abbrev --no-renames
  fi | sed -n 's/^:160000 160000 \([0-9a-f]*\) \([0-9a-f]*\) M	\(.*\)$/\1 \2 \3/p'
}
# Whether a move back is meant: RULEWRIGHT_MOVE_BACK=1 in the environment, or for --check a
# line of the message of a commit that the check's commit brings in.
move_back_meant() {
  [ "${RULEWRIGHT_MOVE_BACK:-}" = 1 ] && return 0
  [ "$mode" = check ] && git log --format=%B HEAD^1..HEAD | grep -qx 'RULEWRIGHT_MOVE_BACK=1'
}
if [ -f .gitmodules ]; then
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
  # A submodule moved back to an older commit: after a pull that moved it on, a
  # `git commit -a` stages the old checkout.
  moved > "$work/moved"
  while read -r old new path; do
    git -C "$path" merge-base --is-ancestor "$new" "$old" 2> /dev/null || continue
    move_back_meant && break
    from=$(git -C "$path" describe --tags --always "$old")
    to=$(git -C "$path" describe --tags --always "$new")
    if [ "$mode" = check ]; then
      echo "rulewright: this change moves the standards in $path back, from $from (in the" \
        "commit it builds on) to $to, an older commit." >&2
      echo "  To move them back on purpose, add the line RULEWRIGHT_MOVE_BACK=1 to the commit" \
        "message (docs/ci.md)." >&2
    else
      echo "rulewright: this commit moves the standards in $path back, from $from (HEAD) to" \
        "$to (staged), an older commit." >&2
      echo "  After a pull, update the submodule instead:" \
        "git reset -q -- $path && git submodule update --init -- $path" >&2
      echo "  To move them back on purpose: RULEWRIGHT_MOVE_BACK=1 git commit ..." \
        "-m RULEWRIGHT_MOVE_BACK=1 (docs/ci.md)" >&2
    fi
    exit 1
  done < "$work/moved"
fi

# The configuration is checked against the schema in CI, and by a hook when it changed.
validate=yes
if [ "$mode" != check ] && [ -z "$(git status --porcelain --untracked-files=all -- $configs)" ]
then
  validate=
fi
schema=${RULEWRIGHT_SCHEMA:-}
if [ -n "$validate" ] && [ -z "$schema" ]; then
  for schema in "$prefix/share/doc/rulewright/schema/config.schema.json" \
      "$here/../schema/config.schema.json" ""; do
    [ -z "$schema" ] || [ ! -f "$schema" ] || break
  done
fi
code=0
[ -z "$validate" ] || [ -n "$schema" ] || code=3
if [ -n "$validate" ] && [ -n "$schema" ]; then
  python3 - "$schema" $configs <<'EOF'
import json
import re
import sys

try:
    import jsonschema
except ImportError:
    sys.exit(3)

schema_path = sys.argv[1]
with open(schema_path, encoding="utf-8") as f:
    validator = jsonschema.Draft7Validator(json.load(f))
failed = False
for config_path in sys.argv[2:]:
    try:
        with open(config_path, encoding="utf-8") as f:
            config = json.load(f)
    except (OSError, ValueError):
        continue  # missing or not JSON: the check or rulewright itself names it
    errors = sorted(validator.iter_errors(config), key=lambda e: [str(p) for p in e.absolute_path])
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
    if errors:
        print("rulewright: %s does not match the schema %s (see above)" % (
            config_path, schema_path), file=sys.stderr)
        failed = True
sys.exit(1 if failed else 0)
EOF
  code=$?
fi
case "$code" in
  0) ;;
  1) exit 1 ;;
  *)
    if [ "$mode" = check ]; then
      echo "rulewright: the configuration cannot be checked against the schema: it needs" \
        "python3 with jsonschema (Debian: python3-jsonschema) and config.schema.json" \
        "(set RULEWRIGHT_SCHEMA)" >&2
      exit 1
    fi ;;
esac

for config in $configs; do
  if [ ! -f "$config" ]; then
    echo "rulewright: no $config in $(pwd)" >&2
    exit 1
  fi
done
# The outputs: those given, else those the configurations write, and .gitignore.
if [ "$#" -eq 0 ]; then
  for config in $configs; do
    rulewright --dry-run --config "$config" 2> /dev/null
  done | sed -n '/^  --- .* (dry-run) ---$/{s/^  --- //;s/ (dry-run) ---$//;s#^\./##;p;}' \
    > "$work/outputs"
  echo .gitignore >> "$work/outputs"
  while IFS= read -r file; do
    for known in "$@"; do [ "$known" != "$file" ] || continue 2; done
    set -- "$@" "$file"
  done < "$work/outputs"
fi

# Writes the file $1 to $2 with the time stamps blanked and carriage returns left out, or
# removes $2 when there is no $1.
mask() {
  if [ -f "$1" ]; then tr -d '\r' < "$1" | sed -E "s/$stamp/(time stamp)/g" > "$2"
  elif [ -e "$2" ]; then rm -f "$2"; fi
}
same() {
  [ -f "$1" ] && [ -f "$2" ] && cmp -s "$1" "$2"
}

# The outputs as they are before the run, to tell a hand edit from a regenerated text:
# those that differ from the index are copied, the others are the staged text.
unstaged=$(git diff --name-only --no-renames -- "$@")
n=0
for file in "$@"; do
  n=$((n + 1))
  case "
$unstaged
" in
    *"
$file
"*) [ ! -f "$file" ] || cp "$file" "$work/before.$n" ;;
  esac
done

n=0
for config in $configs; do
  n=$((n + 1))
  log=$work/log.$n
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

# The version stamps ({{baseVersion}}: git describe of the base directory) of the masked
# text in $1 where the masked text in $2, which has the stamp $3 in their place, has them;
# nothing and exit code 1 when the texts differ in anything else.
old_stamps() {
  awk -v s="$3" '
      NR == FNR { a[FNR] = $0; na = FNR; next }
      { nb = FNR }
      $0 == a[FNR] { next }
      {
        line = $0; old = a[FNR]
        if (index(line, s) == 0) { bad = 1; exit }
        while ((p = index(line, s)) > 0) {
          pre = substr(line, 1, p - 1)
          if (substr(old, 1, length(pre)) != pre) { bad = 1; exit }
          old = substr(old, length(pre) + 1); line = substr(line, p + length(s))
          q = index(line, s); rest = q ? substr(line, 1, q - 1) : line
          for (e = 1; e <= length(old); e++) {
            tail = q ? substr(old, e + 1, length(rest)) : substr(old, e + 1)
            if (tail == rest) break
          }
          stamp = substr(old, 1, e)
          if (e > length(old) || stamp ~ /[[:space:]]/) { bad = 1; exit }
          found[stamp] = 1; old = substr(old, e + 1)
        }
        if (old != line) { bad = 1; exit }
      }
      END {
        if (bad || na != nb) exit 1
        for (stamp in found) print stamp
      }' "$1" "$2"
}
# Whether the standards named by the stamp $1 hold what the base directory $2 holds now.
# Standards kept in the project's own repository are named by the commit on which the
# outputs were generated: they hold the content of that commit or of the one after it.
same_standards() {
  git -C "$2" diff --quiet "$1" -- . 2> /dev/null && return 0
  [ "$(git -C "$2" rev-parse --show-toplevel 2> /dev/null)" = "$top" ] || return 1
  next=$(git -C "$2" rev-list --reverse --ancestry-path "$1..HEAD" 2> /dev/null | head -n 1)
  [ -n "$next" ] && git -C "$2" diff --quiet "$next" -- . 2> /dev/null
}
# How the masked text in $1 (committed or staged) differs from the masked generated one in
# $2 in its version stamp: sets from and to, and returns 0 when only the stamp differs. The
# stamp counts as the same when both name the same standards content (then to = from).
stamp_change() {
  from= to=
  [ -f "$1" ] && [ -f "$2" ] || return 1
  if [ ! -f "$work/bases" ]; then
    # Each base directory of the runs, with its stamp as rulewright gives it.
    sed -n 's/^  Base: //p' "$work"/log.* | while IFS= read -r base; do
      printf '%s\n%s\n' "$base" "$(git -C "$base" describe --tags --always 2> /dev/null)"
    done > "$work/bases"
  fi
  while IFS= read -r base && IFS= read -r to; do
    [ -n "$to" ] || continue
    stamps=$(old_stamps "$1" "$2" "$to") || continue
    [ -n "$stamps" ] || continue
    # shellcheck disable=SC2086
    from=$(echo $stamps)
    for old in $stamps; do
      same_standards "$old" "$base" || return 0
    done
    to=$from
    return 0
  done < "$work/bases"
  from= to=
  return 1
}

# The state of the outputs after the run ("XY PATH" lines: X the index against HEAD, Y the
# working tree against the index, ?? not tracked, !! ignored).
states="
$(git status --porcelain --ignored --untracked-files=all -- "$@")
"
status=0
n=0
for file in "$@"; do
  n=$((n + 1))
  before=$work/before.$n
  staged=$work/staged
  case "$states" in
    *"
"?[!\ ]" $file
"*) ;;
    *)
      # Tracked, and the index holds what the run wrote and what was there before it.
      [ ! -f "$file" ] || [ -f "$before" ] || continue ;;
  esac
  git show ":$file" > "$staged" 2> /dev/null || rm -f "$staged"
  # The committed text, where the index holds another.
  committed=$staged
  m_committed=$work/m.staged
  case "$states" in
    *"
"[!\ ?!]?" $file
"*)
      committed=$work/committed
      m_committed=$work/m.committed
      git show "HEAD:$file" > "$committed" 2> /dev/null || rm -f "$committed" ;;
  esac
  mask "$file" "$work/m.file"
  mask "$staged" "$work/m.staged"
  mask "$before" "$work/m.before"  # without a copy, the text before the run was the staged one
  # A text of a tracked Markdown output, in the working tree or the index, that is neither
  # the committed one nor what rulewright generates was written by hand: it is put back,
  # never lost. The settings file and .gitignore keep what was written into them by hand.
  edited=
  case "$file" in *.md) markdown=yes ;; *) markdown= ;; esac
  if [ -n "$markdown" ] && [ -f "$staged" ] && [ -f "$file" ]; then
    [ "$committed" = "$staged" ] || mask "$committed" "$work/m.committed"
    for text in "$work/m.before" "$work/m.staged"; do
      [ -f "$text" ] || continue
      same "$text" "$work/m.file" && continue
      same "$text" "$m_committed" && continue
      stamp_change "$text" "$work/m.file" && [ "$from" = "$to" ] && continue
      edited=yes
    done
  fi
  if [ -n "$edited" ]; then
    if [ -f "$before" ]; then cp "$before" "$file"; else cp "$staged" "$file"; fi
    echo "$file was edited by hand, and rulewright would overwrite the edit (kept as it is)." >&2
    echo "  $file is generated from the standards: put the change into an override document" >&2
    echo "  (.ai/overrides/<topic>.md) or into the standards, then run rulewright." >&2
    echo "  To drop the edit: git checkout HEAD -- $file" >&2
    status=1
    continue
  fi
  if [ -f "$staged" ]; then
    if same "$work/m.file" "$work/m.staged"; then
      git checkout -q -- "$file"
      continue
    fi
    if stamp_change "$work/m.staged" "$work/m.file"; then
      if [ "$from" = "$to" ]; then
        git checkout -q -- "$file"  # the same standards under another name
        continue
      fi
      case "$mode" in
        check)
          echo "$file differs only in its version stamp: it was generated from the standards" \
            "$from, rulewright generates it from $to: run rulewright and commit it" >&2
          status=1 ;;
        stage) git add -- "$file" ;;
        *) echo "$file: version stamp $from changed to $to (other standards)" >&2 ;;
      esac
      continue
    fi
    case "$mode" in
      check)
        diff -u --label "$file (committed)" --label "$file (generated)" \
          "$work/m.staged" "$work/m.file" >&2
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
