#!/usr/bin/env python3
"""Two builds of rulewright timed against each other, interleaved, on one core.

On the example project and on 1 MB of standards (bench/run.py's generated projects, with
header templates that name `{{baseVersion}}` and no `{{timestamp}}`), each build is run in
turn, round after round, pinned to one processor, in two states:

  unchanged  the outputs already hold what the run writes (a run before left them)
  changed    before each run (untimed) the two Markdown outputs get a stale last line, the
             settings file loses the instructions key and .gitignore its entries, so the
             run replaces all four

It prints the median CPU time (user + system, from wait4) of each build and the ratio, and
for this build the parts of a run on the example: the process alone (an empty project, no
`git`), `git describe` alone, and the run with its outputs unchanged and changed (the
difference is what replacing them costs).

    python3 bench/compare_builds.py --tool build/rulewright --base /tmp/base/build/rulewright
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run as bench  # noqa: E402  (bench/run.py: the generated projects)

OUTPUTS = ("AGENTS.md", ".github/copilot-instructions.md", ".vscode/settings.json", ".gitignore")


def without_timestamp(root: Path):
    for name in ("agents-header.md", "copilot-header.md"):
        path = root / ".ai/base/templates" / name
        text = path.read_text().replace(", generated {{timestamp}}", "")
        path.write_text(text)


def cpu_of(tool: Path, root: Path, cpu: int, command=None, env=None) -> float:
    # The runner itself is pinned (main), and children inherit it: a preexec_fn would make
    # the start a fork whose copy of the runner counts as the child's time.
    p = subprocess.Popen(command or [str(tool)], cwd=root, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(p.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{tool} failed in {root}")
    return usage.ru_utime + usage.ru_stime


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", type=Path, required=True)
    ap.add_argument("--base", type=Path, required=True, help="the build to compare against")
    ap.add_argument("--rounds", type=int, default=41)
    ap.add_argument("--cpu", type=int, default=max(os.sched_getaffinity(0)))
    ap.add_argument("--seed", type=int, default=20240501)
    args = ap.parse_args()
    builds = {"tool": args.tool.resolve(), "base": args.base.resolve()}
    os.sched_setaffinity(0, {args.cpu})

    class Only:
        only = ["example", "1mb"]

    rows = []
    parts = {}
    with tempfile.TemporaryDirectory(prefix="rulewright-compare-") as work:
        for shape in bench.shapes(Only):
            root = Path(work) / shape.name
            bench.generate(shape, root, args.seed)
            without_timestamp(root)
            # The outputs as a first run leaves them, and a stale version of each.
            cpu_of(builds["tool"], root, args.cpu)
            fresh = {rel: (root / rel).read_bytes() for rel in OUTPUTS}
            stale = dict(fresh)
            for rel in OUTPUTS[:2]:
                stale[rel] = fresh[rel] + b"A stale last line.\n"
            stale[".vscode/settings.json"] = bench.SETTINGS.encode()
            stale[".gitignore"] = b"/build/\n*.o\n"
            for state in ("unchanged", "changed"):
                times = {name: [] for name in builds}
                for i in range(args.rounds):
                    order = list(builds) if i % 2 == 0 else list(reversed(builds))
                    for name in order:
                        if state == "changed":
                            for rel, data in stale.items():
                                (root / rel).write_bytes(data)
                        times[name].append(cpu_of(builds[name], root, args.cpu))
                        if state == "unchanged":
                            for rel, data in fresh.items():
                                assert (root / rel).read_bytes() == data, rel
                medians = {name: statistics.median(t) * 1000 for name, t in times.items()}
                rows.append((shape.label, state, medians["base"], medians["tool"],
                             medians["tool"] / medians["base"]))
                if shape.name == "example":
                    parts[f"the run, outputs {state}"] = medians["tool"]
            if shape.name == "example":
                describe = ["git", "-C", str(root / ".ai/base"), "describe", "--tags", "--always"]
                parts["git describe"] = statistics.median(
                    cpu_of(builds["tool"], root, args.cpu, describe)
                    for _ in range(args.rounds)) * 1000
                empty = Path(work) / "empty"
                (empty / ".ai").mkdir(parents=True)
                (empty / ".ai/config.json").write_text(
                    '{"coreFiles": [], "outputs": {"agents": null, "copilot": null, '
                    '"vscode": null}}')
                (empty / ".gitignore").write_text("rulewright\nrulewright.exe\n")
                no_git = {"PATH": str(empty)}
                parts["process start and exit (no documents, no outputs, no git)"] = \
                    statistics.median(cpu_of(builds["tool"], empty, args.cpu, env=no_git)
                                      for _ in range(args.rounds)) * 1000
    print(f"{args.rounds} rounds, pinned to processor {args.cpu}; CPU time, median")
    print("| project | outputs | base, ms | this build, ms | ratio |")
    print("|---|---|---|---|---|")
    for label, state, base, tool, ratio in rows:
        print(f"| {label} | {state} | {base:.2f} | {tool:.2f} | {ratio:.2f} |")
    print()
    print("| the example, this build | CPU, ms |")
    print("|---|---|")
    for name, value in parts.items():
        print(f"| {name} | {value:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
