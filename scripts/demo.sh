#!/usr/bin/env bash
# Builds the tool and runs it on a temporary copy of examples/demo, then shows what it
# produced. The checkout stays unchanged.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh" "$root/scripts/demo-packages.txt"

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRULEWRIGHT_TESTS=OFF >/dev/null
cmake --build "$root/build" --target rulewright

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -R "$root/examples/demo/." "$work/"
# Make the base directory a tagged repository, as a shared standards checkout would be,
# so that the outputs carry its version.
if command -v git >/dev/null; then
  git -C "$work/.ai/base" init -q
  git -C "$work/.ai/base" add -A
  git -C "$work/.ai/base" -c user.name=demo -c user.email=demo@example.invalid commit -qm "Standards"
  git -C "$work/.ai/base" tag standards-1.4.0
fi

echo "== rulewright in $work"
(cd "$work" && "$root/build/rulewright")

for f in AGENTS.md .github/copilot-instructions.md .vscode/settings.json .gitignore; do
  if [[ -f "$work/$f" ]]; then
    echo
    echo "== $f"
    cat "$work/$f"
  fi
done
