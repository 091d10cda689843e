#!/usr/bin/env python3
"""End-to-end benchmark of rulewright against the floor of its work.

Generates synthetic projects (deterministic from --seed) in a temporary directory, builds
rulewright in Release mode, and times, interleaved in one session:

  rulewright    the tool, run in the project root with its configuration
  copy floor    `cat` of every document and template the tool reads into each of the
                two Markdown output paths: the bytes a run must read and write anyway
  git describe  `git -C <base> describe --tags --always` alone, the one external command
                every run waits for

The tool and the copy floor are timed twice: with their outputs already present (as left by
the previous run) and with fresh outputs (both Markdown outputs removed, untimed, before the
run).

It prints medians, ratios, peak resident memory (/usr/bin/time -v), a scaling table and
the Google Benchmark microbenchmarks, checks the performance targets, and draws
docs/performance-scaling.png with gnuplot. Python 3 standard library only. Run as root
on Debian to have missing packages installed.

    python3 bench/run.py                     # everything, default run counts
    python3 bench/run.py --runs 3 --no-micro  # quicker
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
TOPICS = ["coding", "architecture", "security", "testing", "git"]
# Share of the project's base bytes per topic.
TOPIC_WEIGHTS = {"coding": 0.3, "architecture": 0.2, "security": 0.2, "testing": 0.2, "git": 0.1}
PACKAGES = ["cmake", "ninja-build", "g++", "git", "libbenchmark-dev", "time", "gnuplot-nox"]
MB = 1_000_000
MARKDOWN_OUTPUTS = ("AGENTS.md", ".github/copilot-instructions.md")
FRESH = ", fresh outputs"

WORDS = (
    "always never prefer avoid tests errors names modules review commit branch secrets inputs "
    "outputs logging metrics cache retry timeout queue schema version release document small "
    "clear explicit checked isolated pure stable service library boundary contract owner "
    "deadline budget latency handler request response payload token session migration rollback "
    "feature flag config default value type interface struct function method closure context "
    "déjà-vu naïve café"
).split()


# ---------------------------------------------------------------------------------------
# Synthetic projects


@dataclass
class Shape:
    """One synthetic project."""

    name: str
    label: str
    base_bytes: int = 0  # base documents in all, spread over the topics by weight
    base_sections: int = 0  # alternatively: this many base sections in all
    section_bytes: int = 2000
    override_topics: tuple = tuple(TOPICS)
    scale: str = ""  # "1x", "10x", "100x" for the scaling table
    preamble: str = ""  # one line of these bytes between the coding document's title and
    # its first section, which the report notes, quoting its start


@dataclass
class Project:
    shape: Shape
    root: Path
    inputs: list = field(default_factory=list)  # every file the tool reads for Markdown
    input_bytes: int = 0  # all files the tool reads
    documents: int = 0
    digest: str = ""
    sections: int = 0
    warnings: int = 0
    output_bytes: int = 0


class Writer:
    """Standards documents from a seeded generator: bullet lines, blank lines, numbered
    lists, fenced code, level-3 headings and lines with trailing spaces, so that every
    branch of the parser is taken."""

    def __init__(self, seed: int):
        self.rng = random.Random(seed)
        self.pool = [self._line() for _ in range(4096)]
        self.mean = sum(map(len, self.pool)) / len(self.pool)

    def _line(self) -> str:
        rng = self.rng
        words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(5, 16)))
        kind = rng.randrange(20)
        if kind == 0:
            return "\n"
        if kind == 1:
            return f"```sh\nmake check  // {words}\n```\n"
        if kind == 2:
            return f"### {words.capitalize()}\n"
        if kind == 3:
            return f"{rng.randint(1, 9)}. {words.capitalize()}.  \n"
        return f"- {words.capitalize()}.\n"

    def body(self, size: int) -> str:
        k = max(1, round(size / self.mean))
        k = self.rng.randint(max(1, k // 2), k + k // 2)
        return "".join(self.rng.choices(self.pool, k=k))

    def heading(self, topic: str, i: int) -> str:
        return f"{topic.capitalize()} rule {i}: {self.rng.choice(WORDS)} {self.rng.choice(WORDS)}"


# Which sections are locked, replaced by an override, or added by it (index i of the
# base section). One base section in 40 is a locked one that the override aims at (a
# lock warning), one in 40 is locked and left alone, one in 5 is replaced, and the
# override adds a new section for every 10 base sections.
def is_locked(i: int) -> bool:
    return i % 40 in (0, 13)


def is_overridden(i: int) -> bool:
    return i % 40 == 0 or i % 5 == 1


def is_addition_point(i: int) -> bool:
    return i % 10 == 0


def write_topic(w: Writer, topic: str, sections: int, section_bytes: int, override: bool):
    headings = [w.heading(topic, i) for i in range(sections)]
    base = [f"# {topic.capitalize()} Standards\n\nShared rules for every project of the team.\n\n"]
    for i, heading in enumerate(headings):
        base.append(f"## {heading}\n")
        if is_locked(i):
            base.append("<!-- LOCKED -->\n")
        elif i % 7 == 3:
            base.append("\n")  # a blank line first: kept as a leading line feed
        base.append(w.body(section_bytes))
        base.append("\n")
    if not override:
        return "".join(base), None
    over = [f"# Project {topic}\n\nProject-specific rules.\n\n"]
    for i, heading in enumerate(headings):
        if is_overridden(i):
            over.append(f"## {heading}\n{w.body(section_bytes)}\n")
        if is_addition_point(i):
            over.append(f"## Project {topic} rule {i}\n{w.body(section_bytes)}\n")
    return "".join(base), "".join(over)


AGENTS_HEADER = """# {{projectName}}: instructions for AI coding agents

{{projectDescription}}

These instructions are generated from the team's shared engineering standards
(version {{baseVersion}}, generated {{timestamp}}). Do not edit this file by hand:
change the standards or the project's overrides and run the generator again.
"""

COPILOT_HEADER = """# Copilot instructions for {{projectName}}

{{projectDescription}}

Standards version {{baseVersion}}, generated {{timestamp}}.
"""

SETTINGS = """{
  "editor.formatOnSave": true,
  "editor.rulers": [100],
  "files.exclude": { "**/build*": true, "**/.cache": true },
  "cmake.generator": "Ninja"
}
"""


def git(args: list, cwd: Path):
    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null",
               GIT_AUTHOR_DATE="2024-05-01T12:00:00Z", GIT_COMMITTER_DATE="2024-05-01T12:00:00Z")
    subprocess.run(["git", "-c", "user.name=Bench", "-c", "user.email=bench@example.invalid",
                    "-c", "init.defaultBranch=main", *args],
                   cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL)


def generate(shape: Shape, root: Path, seed: int) -> Project:
    """Writes one project below `root` and makes its base directory a git repository
    with an annotated tag and one commit after it."""
    w = Writer(seed)
    ai = root / ".ai"
    core, templates, overrides = ai / "base/core", ai / "base/templates", ai / "overrides"
    for d in (core, templates, overrides, root / ".vscode", root / "src"):
        d.mkdir(parents=True, exist_ok=True)
    project = Project(shape, root)
    digest = hashlib.sha256()

    def put(path: Path, text: str, is_input: bool = True):
        data = text.encode()
        path.write_bytes(data)
        digest.update(data)
        project.input_bytes += len(data)
        if is_input:
            project.inputs.append(path)

    for topic in TOPICS:
        if shape.base_sections:
            sections = shape.base_sections // len(TOPICS)
        else:
            sections = max(1, round(shape.base_bytes * TOPIC_WEIGHTS[topic] / shape.section_bytes))
        base, over = write_topic(w, topic, sections, shape.section_bytes,
                                 topic in shape.override_topics)
        if shape.preamble and topic == "coding":
            title, rest = base.split("\n", 1)
            base = f"{title}\n{shape.preamble}\n{rest}"
        put(core / f"{topic}.md", base)
        project.documents += 1
        if over is not None:
            put(overrides / f"{topic}.md", over)
            project.documents += 1
    put(templates / "agents-header.md", AGENTS_HEADER)
    put(templates / "copilot-header.md", COPILOT_HEADER)

    config = {
        "projectName": f"Bench {shape.name}",
        "projectDescription": "A synthetic project for measuring the generator.",
        "basePath": ".ai/base",
        "overridesPath": ".ai/overrides",
        "coreFiles": TOPICS,
        "outputs": {
            "agents": {"enabled": True, "path": "AGENTS.md"},
            "copilot": {"enabled": True, "path": ".github/copilot-instructions.md"},
            "vscode": {"enabled": True, "path": ".vscode/settings.json",
                       "instructionFiles": [".ai/base/core/git.md", ".ai/base/core/coding.md"]},
        },
        "strict": False,
    }
    put(ai / "config.json", json.dumps(config, indent=2) + "\n", is_input=False)
    put(root / ".vscode/settings.json", SETTINGS, is_input=False)
    put(root / ".gitignore", "/build/\n*.o\n", is_input=False)
    put(root / "src/README.md", "The project's code would live here.\n", is_input=False)

    base = ai / "base"
    git(["init", "-q"], base)
    git(["add", "-A"], base)
    git(["commit", "-q", "-m", "Team standards"], base)
    git(["tag", "-a", "v2.3.0", "-m", "Standards 2.3.0"], base)
    (base / "CHANGES.md").write_text("- Clarified the review rules.\n")
    git(["add", "-A"], base)
    git(["commit", "-q", "-m", "Clarify the review rules"], base)
    project.digest = digest.hexdigest()[:12]
    return project


def shapes(args) -> list:
    example = Shape("example", "example", base_bytes=1_800, section_bytes=100,
                   override_topics=("coding",))
    # The override documents add about 32% to the base documents' bytes (a fifth of the
    # base sections replaced, one new section per ten), so the base gets 1/1.32 of the size.
    sized = [
        Shape("1mb", "1 MB", base_bytes=int(1 * MB / 1.32), scale="1x"),
        Shape("10mb", "10 MB", base_bytes=int(10 * MB / 1.32), scale="10x"),
        Shape("100mb", "100 MB", base_bytes=int(100 * MB / 1.32), scale="100x"),
    ]
    small = Shape("sections100k", "100,000 sections", base_sections=100_000, section_bytes=100)
    # A line of 10 MB before the first section, of text and of ESC bytes (each quoted as
    # four characters): the note that quotes it stays one short line.
    preambles = [
        Shape("preamble10mb", "10 MB preamble line", base_bytes=1_800, section_bytes=100,
              override_topics=("coding",), preamble="x" * (10 * MB)),
        Shape("escapes10mb", "10 MB line of ESC bytes", base_bytes=1_800, section_bytes=100,
              override_topics=("coding",), preamble="\x1b" * (10 * MB)),
    ]
    chosen = [example, *sized, small, *preambles]
    if args.only:
        chosen = [s for s in chosen if s.name in args.only]
    return chosen


# ---------------------------------------------------------------------------------------
# Running


def sh(cmd: list, **kw) -> subprocess.CompletedProcess:
    return subprocess.run(cmd, check=True, **kw)


def have_package(name: str) -> bool:
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", name], capture_output=True, text=True)
    return "install ok installed" in r.stdout


def ensure_packages(extra: list):
    if not shutil.which("dpkg-query"):
        return
    missing = [p for p in PACKAGES + extra if not have_package(p)]
    if not missing:
        return
    if os.geteuid() != 0:
        print(f"warning: missing packages {' '.join(missing)} (run as root to install them)")
        return
    print(f"Installing: {' '.join(missing)}")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    sh(["apt-get", "update", "-qq"], env=env)
    sh(["apt-get", "install", "-y", "-qq", "--no-install-recommends", *missing], env=env,
       stdout=subprocess.DEVNULL)


def build(build_dir: Path):
    # Built as the release packages are: linked statically on Linux with g++.
    static = (["-DRULEWRIGHT_STATIC_LINK=ON"]
              if platform.system() == "Linux" and shutil.which("g++") else [])
    sh(["cmake", "-S", str(REPO), "-B", str(build_dir), "-G", "Ninja",
        "-DCMAKE_BUILD_TYPE=Release", "-DRULEWRIGHT_BENCHMARKS=ON", "-DRULEWRIGHT_TESTS=OFF",
        *static], stdout=subprocess.DEVNULL)
    sh(["cmake", "--build", str(build_dir), "--target", "rulewright", "rulewright_bench"])


class Commands:
    """The three timed commands for one project."""

    def __init__(self, tool: Path, project: Project):
        self.project = project
        root = project.root
        files = [str(p.relative_to(root)) for p in project.inputs]
        self.by_name = {
            "rulewright": [str(tool)],
            "copy floor": ["sh", "-c",
                           'cat "$@" > AGENTS.md && cat "$@" > .github/copilot-instructions.md',
                           "sh", *files],
            "git describe": ["git", "-C", str(root / ".ai/base"), "describe", "--tags",
                             "--always"],
        }

    def time(self, name: str) -> tuple:
        """Wall time and CPU time (user + system, the command's children included) of
        one run, in seconds. A name ending in FRESH runs the command after removing the
        Markdown outputs."""
        if name.endswith(FRESH):
            for output in MARKDOWN_OUTPUTS:
                (self.project.root / output).unlink(missing_ok=True)
            name = name[:-len(FRESH)]
        t0 = time.perf_counter()
        p = subprocess.Popen(self.by_name[name], cwd=self.project.root,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        elapsed = time.perf_counter() - t0
        p.returncode = os.waitstatus_to_exitcode(status)
        if p.returncode != 0:
            sys.exit(f"{name} failed in {self.project.root} (exit {p.returncode})")
        return elapsed, usage.ru_utime + usage.ru_stime

    def memory(self, name: str) -> tuple:
        """Maximum resident set size in bytes and minor page faults, as /usr/bin/time -v
        reports them."""
        with tempfile.NamedTemporaryFile("r") as out:
            subprocess.run(["/usr/bin/time", "-v", "-o", out.name, *self.by_name[name]],
                           cwd=self.project.root, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=True)
            fields = dict(line.strip().rsplit(": ", 1) for line in out.read().splitlines()
                          if ": " in line)
        return (int(fields["Maximum resident set size (kbytes)"]) * 1024,
                int(fields["Minor (reclaiming a frame) page faults"]))


def first_run(tool: Path, project: Project):
    """The untimed warm-up: checks that the run does real work and records its counts."""
    r = subprocess.run([str(tool)], cwd=project.root, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"rulewright failed on {project.shape.name}:\n{r.stdout}{r.stderr}")
    done = [l for l in r.stdout.splitlines() if l.strip().startswith("Done.")]
    if not done:
        sys.exit(f"no summary line from rulewright on {project.shape.name}:\n{r.stdout}")
    # "  Done. 3 file(s) written, 1234 sections, 12 warning(s)."
    parts = done[-1].replace(",", " ").split()
    written, project.sections, project.warnings = int(parts[1]), int(parts[4]), int(parts[6])
    if written != 3:
        sys.exit(f"rulewright wrote {written} files on {project.shape.name}:\n{r.stdout}")
    project.output_bytes = sum((project.root / p).stat().st_size
                               for p in ("AGENTS.md", ".github/copilot-instructions.md"))


# ---------------------------------------------------------------------------------------
# Reporting


def ms(seconds: float) -> str:
    return f"{seconds * 1000:.1f}" if seconds < 10 else f"{seconds * 1000:.0f}"


def mb(n: float) -> str:
    return f"{n / MB:.3f}" if n < MB else f"{n / MB:.1f}"


def table(header: list, rows: list) -> str:
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def machine() -> str:
    cpu = "unknown CPU"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    debian = Path("/etc/debian_version")
    system = f"Debian {debian.read_text().strip()}" if debian.exists() else platform.platform()
    gxx = subprocess.run(["g++", "--version"], capture_output=True, text=True).stdout
    gitv = subprocess.run(["git", "--version"], capture_output=True, text=True).stdout.strip()
    mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    return (f"{os.cpu_count()} cores ({cpu}), {mem / 2**30:.0f} GiB RAM, {system}, "
            f"Linux {platform.release()}, {gxx.splitlines()[0] if gxx else 'g++ ?'}, {gitv}")


def git_head() -> str:
    r = subprocess.run(["git", "-C", str(REPO), "log", "-1", "--format=%h %s"],
                       capture_output=True, text=True)
    return f"checkout at {r.stdout.strip()}" if r.returncode == 0 else "checkout of unknown version"


def plot(results: list, path: Path, work: Path) -> bool:
    if not shutil.which("gnuplot"):
        print("warning: gnuplot not found, no plot drawn")
        return False
    rows = [r for r in results if r["shape"].scale or r["shape"].name == "example"]
    data = work / "scaling.dat"
    with data.open("w") as f:
        f.write("# input_MB rulewright_ms copy_floor_ms git_describe_ms\n")
        for r in sorted(rows, key=lambda r: r["project"].input_bytes):
            f.write(f"{r['project'].input_bytes / MB} {r['median']['rulewright'] * 1000} "
                    f"{r['median']['copy floor'] * 1000} {r['median']['git describe'] * 1000}\n")
    extra = ""
    small = [r for r in results if r["shape"].name == "sections100k"]
    if small:
        points = work / "sections.dat"
        r = small[0]
        points.write_text(f"{r['project'].input_bytes / MB} {r['median']['rulewright'] * 1000} "
                          f"{r['median']['copy floor'] * 1000}\n")
        extra = (f', \\\n     "{points}" using 1:2 with points pt 9 ps 1.6 lc rgb "#7b2cbf" '
                 f'title "rulewright, 100,000 small sections", \\\n'
                 f'     "{points}" using 1:3 with points pt 4 ps 1.6 lc rgb "#1b9e77" '
                 f'title "copy floor, 100,000 small sections"')
    script = work / "scaling.gp"
    script.write_text(f"""
set terminal pngcairo size 900,560 font "sans,11"
set output "{path}"
set title "rulewright against the copy floor (median wall time, warm cache)"
set xlabel "input documents and templates (MB)"
set ylabel "wall time (ms)"
set logscale xy
set grid xtics ytics lc rgb "#bbbbbb"
set key top left
set format x "%g"
set format y "%g"
plot "{data}" using 1:2 with linespoints lw 2 pt 7 lc rgb "#7b2cbf" title "rulewright", \\
     "{data}" using 1:3 with linespoints lw 2 pt 5 lc rgb "#1b9e77" \\
         title "copy floor (cat into both outputs)", \\
     "{data}" using 1:4 with linespoints lw 1 pt 1 dt 2 lc rgb "#377eb8" \\
         title "git describe alone"{extra}
""")
    r = subprocess.run(["gnuplot", str(script)], capture_output=True, text=True)
    if r.returncode != 0:
        print(f"warning: gnuplot failed: {r.stderr.strip()}")
        return False
    return True


def microbenchmarks(binary: Path, min_time: float, out: Path) -> str:
    raw = out / "micro.json"
    sh([str(binary), f"--benchmark_min_time={min_time}", "--benchmark_format=json",
        f"--benchmark_out={raw}", "--benchmark_out_format=json"], stdout=subprocess.DEVNULL)
    rows = []
    for b in json.loads(raw.read_text())["benchmarks"]:
        if b.get("error_occurred"):
            rows.append([b["name"], "error: " + b.get("error_message", ""), "", ""])
            continue
        unit = b.get("time_unit", "ns")
        rows.append([f"`{b['name']}`", f"{b.get('bytes_per_second', 0) / MB:,.0f}",
                     f"{b['cpu_time']:.3g} {unit}", f"{b['real_time']:.3g} {unit}",
                     b["iterations"]])
    return table(["benchmark", "MB/s (CPU time)", "CPU time per call", "wall time per call",
                  "iterations"], rows)


def profile(tool: Path, project: Project, out: Path) -> str:
    if not shutil.which("valgrind"):
        return "valgrind not found: no profile"
    data = out / "callgrind.out"
    sh(["valgrind", "--tool=callgrind", f"--callgrind-out-file={data}", str(tool)],
       cwd=project.root, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    parts = []
    for inclusive in ("no", "yes"):
        r = sh(["callgrind_annotate", f"--inclusive={inclusive}", "--threshold=99", str(data)],
               capture_output=True, text=True)
        rows = []
        for line in r.stdout.splitlines():
            # "1,234 (12.34%)  file:function(args) [object]" -> share and function name
            if "%)" not in line or "PROGRAM TOTALS" in line:
                continue
            count, rest = line.split("(", 1)
            share, where = rest.split(")", 1)
            name = where.strip().rsplit(" [", 1)[0]  # drop the object file
            name = name.replace("(anonymous namespace)", "{anon}")
            name = name.split(":", 1)[-1] if not name.startswith("???") else name[4:]
            name = name.split("(")[0].replace("{anon}", "(anonymous namespace)")
            if not name or name.startswith("0x"):
                continue  # the loader's and libc's frames below main
            if len(name) > 90:
                name = name[:87] + "..."
            rows.append(f"{share:>7}  {count.strip():>14}  {name}")
        title = "self cost" if inclusive == "no" else "inclusive cost"
        parts.append(f"instructions, {title}:\n" + "\n".join(rows[:25]))
    return "\n\n".join(parts)


# ---------------------------------------------------------------------------------------


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--seed", type=int, default=20240501, help="generator seed")
    ap.add_argument("--runs", type=int, default=7, help="timed runs of each command per project")
    ap.add_argument("--small-runs", type=int, default=41,
                    help="timed runs for the example project, where a run takes milliseconds")
    ap.add_argument("--only", nargs="*", help="project names: example 1mb 10mb 100mb sections100k "
                    "preamble10mb escapes10mb")
    ap.add_argument("--build-dir", type=Path, default=REPO / "build-bench")
    ap.add_argument("--skip-build", action="store_true")
    ap.add_argument("--tool", type=Path,
                    help="measure this rulewright binary instead of the Release build")
    ap.add_argument("--no-micro", action="store_true", help="skip the microbenchmarks")
    ap.add_argument("--micro-min-time", type=float, default=0.2,
                    help="seconds per microbenchmark (Google Benchmark's min_time)")
    ap.add_argument("--profile", metavar="PROJECT", nargs="?", const="10mb",
                    help="run the tool once under callgrind on PROJECT (default 10mb)")
    ap.add_argument("--plot", type=Path, default=REPO / "docs/performance-scaling.png")
    ap.add_argument("--out", type=Path, help="keep the results (tables, data, raw JSON) here")
    ap.add_argument("--keep", action="store_true", help="keep the generated projects")
    ap.add_argument("--check", action="store_true",
                    help="exit with status 2 when a target is missed")
    args = ap.parse_args()

    ensure_packages(["valgrind"] if args.profile else [])
    if not args.skip_build:
        build(args.build_dir)
    tool = (args.tool or args.build_dir / "rulewright").resolve()
    if not tool.exists():
        sys.exit(f"{tool} is missing; build first or drop --skip-build")

    work = Path(tempfile.mkdtemp(prefix="rulewright-bench-"))
    out = args.out or work / "results"
    out.mkdir(parents=True, exist_ok=True)
    report = []

    def say(text: str = ""):
        print(text, flush=True)
        report.append(text)

    try:
        say(f"Machine: {machine()}")
        say(f"Tool: {tool} ({git_head()})")
        say(f"Seed {args.seed}; {args.runs} timed runs per command "
            f"({args.small_runs} for the example project); projects in {work}")
        projects = []
        for i, shape in enumerate(shapes(args)):
            t0 = time.perf_counter()
            p = generate(shape, work / shape.name, args.seed + i)
            first_run(tool, p)
            projects.append(p)
            print(f"  generated {shape.label}: {mb(p.input_bytes)} MB "
                  f"({time.perf_counter() - t0:.1f} s)", flush=True)

        say("\n## Projects\n")
        say(table(["project", "documents", "input MB", "sections written", "lock warnings",
                   "Markdown output MB", "sha256 of inputs"],
                  [[p.shape.label, p.documents, mb(p.input_bytes), p.sections, p.warnings,
                    mb(p.output_bytes), f"`{p.digest}`"] for p in projects]))

        # Interleaved timing: project by project, each round runs the three commands in a
        # rotating order, so drift over the session touches all of them alike. Dirty pages
        # of the previous project are flushed first, so that its writeback does not land
        # on the next one.
        names = ["rulewright", "copy floor", "rulewright" + FRESH, "copy floor" + FRESH,
                 "git describe"]
        commands = [Commands(tool, p) for p in projects]
        wall = {id(c): {n: [] for n in names} for c in commands}
        cpu = {id(c): {n: [] for n in names} for c in commands}
        load_before = os.getloadavg()
        for c in commands:
            os.sync()
            wanted = args.small_runs if c.project.shape.name == "example" else args.runs
            for r in range(wanted):
                for k in range(len(names)):
                    n = names[(r + k) % len(names)]
                    w, u = c.time(n)
                    wall[id(c)][n].append(w)
                    cpu[id(c)][n].append(u)
        load_after = os.getloadavg()
        results = []
        for c in commands:
            mem = {n: c.memory(n) for n in names if not n.endswith(FRESH)}
            results.append({
                "shape": c.project.shape,
                "project": c.project,
                "median": {n: statistics.median(wall[id(c)][n]) for n in names},
                "min": {n: min(wall[id(c)][n]) for n in names},
                "cpu": {n: statistics.median(cpu[id(c)][n]) for n in names},
                "rss": {n: m[0] for n, m in mem.items()},
                "faults": {n: m[1] for n, m in mem.items()},
                "runs": len(wall[id(c)]["rulewright"]),
            })
        say(f"\nLoad average (1 min) {load_before[0]:.2f} before the timed runs, "
            f"{load_after[0]:.2f} after.")

        say("\n## Wall time (median of the runs, ms) and peak memory\n")
        rows = []
        for r in results:
            p, med = r["project"], r["median"]
            limit = 2 * p.input_bytes + 10 * MB
            rows.append([p.shape.label, r["runs"], ms(med["rulewright"]), ms(med["copy floor"]),
                         f"{med['rulewright'] / med['copy floor']:.2f}",
                         ms(med["rulewright" + FRESH]), ms(med["copy floor" + FRESH]),
                         f"{med['rulewright' + FRESH] / med['copy floor' + FRESH]:.2f}",
                         ms(med["git describe"]),
                         f"{med['rulewright'] / med['git describe']:.2f}",
                         mb(r["rss"]["rulewright"]), mb(limit)])
        say(table(["project", "runs", "rulewright", "copy floor", "× copy floor",
                   "rulewright, fresh outputs", "copy floor, fresh outputs",
                   "× copy floor, fresh", "git describe", "× git describe", "peak RSS MB",
                   "RSS limit MB"], rows))

        say("\n## CPU time (user + system, median, ms) and page faults\n")
        rows = []
        for r in results:
            p, c = r["project"], r["cpu"]
            rows.append([p.shape.label, ms(c["rulewright"]), ms(c["copy floor"]),
                         f"{c['rulewright'] / c['copy floor']:.2f}",
                         ms(c["rulewright" + FRESH]), ms(c["copy floor" + FRESH]),
                         f"{c['rulewright' + FRESH] / c['copy floor' + FRESH]:.2f}",
                         ms(c["git describe"]), f"{c['rulewright'] / c['git describe']:.2f}",
                         r["faults"]["rulewright"], r["faults"]["copy floor"]])
        say(table(["project", "rulewright", "copy floor", "× copy floor",
                   "rulewright, fresh outputs", "copy floor, fresh outputs",
                   "× copy floor, fresh", "git describe", "× git describe",
                   "rulewright minor faults", "copy floor minor faults"], rows))

        scaled = sorted((r for r in results if r["shape"].scale),
                        key=lambda r: r["project"].input_bytes)
        if scaled:
            say("\n## Scaling\n")
            rows, prev = [], None
            for r in scaled:
                p, med = r["project"], r["median"]
                step = (f"{med['rulewright'] / prev['median']['rulewright']:.2f}" if prev else "")
                floor_step = (f"{med['copy floor'] / prev['median']['copy floor']:.2f}"
                              if prev else "")
                size_step = (f"{p.input_bytes / prev['project'].input_bytes:.2f}" if prev else "")
                rows.append([r["shape"].scale, mb(p.input_bytes), size_step, ms(med["rulewright"]),
                             step, ms(med["copy floor"]), floor_step,
                             f"{p.input_bytes / MB / med['rulewright']:.0f}",
                             mb(r["rss"]["rulewright"])])
                prev = r
            say(table(["input", "MB", "size × previous", "rulewright ms", "time × previous",
                       "copy floor ms", "floor × previous", "MB/s", "peak RSS MB"], rows))

        # Targets.
        say("\n## Targets\n")
        by = {r["shape"].name: r for r in results}
        checks = []
        # The copy floor ratios, with the outputs present and with fresh outputs.
        for name, label, limit in (("100mb", "100 MB", 2.5), ("10mb", "10 MB", 1.5),
                                   ("1mb", "1 MB", 1.5)):
            if name not in by:
                continue
            m = by[name]["median"]
            for suffix, outputs in (("", "outputs present"), (FRESH, "fresh outputs")):
                q = m["rulewright" + suffix] / m["copy floor" + suffix]
                checks.append([f"{label} project within {limit:g}× the copy floor, {outputs}",
                               f"{q:.2f}×", q <= limit])
        for a, b in (("1mb", "10mb"), ("10mb", "100mb")):
            if a in by and b in by:
                size = by[b]["project"].input_bytes / by[a]["project"].input_bytes
                q = by[b]["median"]["rulewright"] / by[a]["median"]["rulewright"]
                # 10× the input within 11× the time, for the measured size ratio.
                checks.append([f"{by[a]['shape'].label} → {by[b]['shape'].label} "
                               f"({size:.2f}× input) within {1.1 * size:.1f}× time",
                               f"{q:.2f}×", q <= 1.1 * size])
        for r in results:
            p = r["project"]
            limit = 2 * p.input_bytes + 10 * MB
            checks.append([f"{p.shape.label}: peak RSS ≤ 2 × input + 10 MB ({mb(limit)} MB)",
                           f"{mb(r['rss']['rulewright'])} MB", r["rss"]["rulewright"] <= limit])
        if "example" in by:
            m = by["example"]["median"]
            q = m["rulewright"] / m["git describe"]
            checks.append(["example project within 2× `git describe` alone", f"{q:.2f}×", q <= 2])
        say(table(["target", "measured", "reached"],
                  [[c[0], c[1], "yes" if c[2] else "**no**"] for c in checks]))

        if not args.no_micro:
            say("\n## Microbenchmarks\n")
            say(microbenchmarks(args.build_dir / "bench/rulewright_bench",
                                args.micro_min_time, out))

        if args.profile:
            chosen = [p for p in projects if p.shape.name == args.profile]
            if chosen:
                say(f"\n## callgrind, {chosen[0].shape.label} project\n")
                say("```\n" + profile(tool, chosen[0], out) + "\n```")

        if plot(results, args.plot, out):
            say(f"\nPlot: {args.plot}")
        (out / "report.md").write_text("\n".join(report) + "\n")
        (out / "results.json").write_text(json.dumps([
            {"project": r["shape"].name, "input_bytes": r["project"].input_bytes,
             "output_bytes": r["project"].output_bytes, "sections": r["project"].sections,
             "warnings": r["project"].warnings, "runs": r["runs"],
             "median_s": r["median"], "min_s": r["min"], "cpu_median_s": r["cpu"],
             "peak_rss_bytes": r["rss"], "minor_faults": r["faults"]}
            for r in results], indent=2) + "\n")
        if args.out:
            print(f"Results in {out}")
        missed = [c[0] for c in checks if not c[2]]
        if missed and args.check:
            return 2
        return 0
    finally:
        if args.keep:
            print(f"Projects kept in {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
