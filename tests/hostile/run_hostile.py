#!/usr/bin/env python3
"""Runs rulewright on inputs nobody planned for, and on every failure path.

Each case builds a project in a temporary directory, runs the real binary there under
a time limit and checks the documented report lines and resulting files, that the run
did not crash (no signal, no sanitizer report) and did not hang. Every run prints its
wall time and the tool's peak resident memory, as GNU time (/usr/bin/time, Debian
package time) measures it; without GNU time the figure from wait4 is only an upper
bound, since a forked child inherits the runner's own high-water mark.

Two tables of cases:

  hostile.*       huge, deep, broken and strange inputs: the documented line or result;
  nothing-lost.*  one fault each: no configuration, document or template is changed
                  (bytes and modification time), and a settings or ignore file ends up
                  holding at least what it held.

  windows.*       (Windows only) what Windows users meet: non-ASCII, UNC and long
                  paths, CRLF files, backslash paths, git.exe beside git.bat/git.cmd.

  run_hostile.py --binary build/rulewright --case hostile.deep-configuration
  run_hostile.py --binary build/rulewright            # every case
  run_hostile.py --list

--scale small (used for sanitizer builds) shrinks the huge inputs tenfold.

--platform windows runs a Windows build through --wrapper (Wine: "setarch -R wine64",
address-space randomisation off, as every Wine start of the tests). There the
nothing-lost checks compare the Windows attributes of the settings and ignore files
(read-only, hidden, system, archive) instead of permission bits, with windows_helper.exe
(--helper), which also holds files open without sharing; --fake-git is the end-to-end
tests' Windows fake git. Cases without a meaning on Windows (FIFOs, symbolic links) are
listed with the reason by --platform windows --list-skipped. A file that denies reading
by its access rights cannot be made under Wine (which keeps no Windows security, and the
tests run as root); the cases of files held open without sharing show the same outcome.
Wine's background services must be running before the first case (scripts/
test-windows.sh starts them; the runner starts them too): a service started by a case
would hold its output pipes open.

Only the Python 3 standard library is used.
"""

import argparse
import contextlib
import hashlib
import json
import os
import re
import resource
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

RUN_TIMEOUT = 300
GNU_TIME = "/usr/bin/time"
MIB = 1024 * 1024
EM_DASH = "\u2014".encode()
INSTRUCTIONS_KEY = "github.copilot.chat.commitMessageGeneration.instructions"
PASS_THROUGH_PREFIXES = ("ASAN_", "UBSAN_", "LSAN_")
SANITIZER_REPORT = re.compile(rb"ERROR: (Address|Leak)Sanitizer|runtime error:")

PLATFORMS = ("posix", "windows")
CASES = {}  # name -> {platform: function}

# Cases that have no meaning on Windows, with the reason; the Windows run lists them
# and runs its own cases for the same faults (see the "Windows" section below).
WINDOWS_SKIPPED = {}


def case(name, platforms=PLATFORMS):
    def register(function):
        for platform in platforms:
            CASES.setdefault(name, {})[platform] = function
        return function

    return register


def posix_only(name, reason):
    WINDOWS_SKIPPED[name] = reason


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# ---------------------------------------------------------------------------
# Projects and runs


class Run:
    def __init__(self, stdout, stderr, code, seconds, peak):
        self.stdout = stdout
        self.stderr = stderr
        self.code = code
        self.seconds = seconds
        self.peak = peak


class Reader(threading.Thread):
    """Reads a pipe to its end."""

    def __init__(self, pipe):
        super().__init__(daemon=True)
        self.pipe = pipe
        self.chunks = []
        self.start()

    def run(self):
        with self.pipe:
            while True:
                chunk = self.pipe.read(MIB)
                if not chunk:
                    return
                self.chunks.append(chunk)

    def result(self):
        self.join()
        return b"".join(self.chunks)


class Project:
    """A project directory below a temporary folder, and runs of the tool in it."""

    def __init__(self, ctx, tmp):
        self.ctx = ctx
        self.tmp = tmp
        self.root = os.path.join(tmp, "root")
        self.empty = os.path.join(tmp, "empty")
        os.makedirs(self.root)
        os.makedirs(self.empty)

    def path(self, rel):
        return os.path.join(self.root, rel)

    def shown(self, rel=None):
        """A path below the root as the tool names it in its report (bytes): on Windows
        in Windows form, with backslashes."""
        full = self.root if rel is None else self.path(rel)
        return os.fsencode(self.ctx.tool_path(full))

    def write(self, rel, data):
        full = self.path(rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            if isinstance(data, str):
                data = data.encode()
            f.write(data)
        return full

    def config(self, value):
        """Writes .ai/config.json from a dict (as JSON) or from bytes."""
        if isinstance(value, dict):
            value = json.dumps(value, indent=2).encode()
        return self.write(".ai/config.json", value)

    def mkdir(self, rel):
        os.makedirs(self.path(rel), exist_ok=True)

    def fifo(self, rel):
        os.makedirs(os.path.dirname(self.path(rel)), exist_ok=True)
        os.mkfifo(self.path(rel))

    def symlink(self, rel, target):
        os.makedirs(os.path.dirname(self.path(rel)), exist_ok=True)
        os.symlink(target, self.path(rel))

    def read(self, rel):
        with open(self.path(rel), "rb") as f:
            return f.read()

    def run(self, *args, file_size_limit=None, label="run", cwd=None, search=None):
        """Runs the tool in the root (or `cwd`) with a clean environment and, unless
        `search` lists the folders of the search path, no git on it."""
        env = self.ctx.environment(self.tmp, search or [self.empty])

        def limit():
            # A write beyond the limit fails with EFBIG instead of ending the process.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

        # A forked child inherits the runner's memory high-water mark, so the peak is
        # taken by GNU time, which forks the tool from its own small process; without
        # it the figure from wait4 is only an upper bound.
        command = self.ctx.wrapper + [self.ctx.binary, *args]
        timing = os.path.join(self.tmp, "time")
        if os.access(GNU_TIME, os.X_OK):
            command = [GNU_TIME, "-f", "%M", "-o", timing] + command
        # Pipes, not files: a file-size limit must not reach the console output.
        started = time.monotonic()
        process = subprocess.Popen(
            command, cwd=cwd or self.root, env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
            preexec_fn=limit if file_size_limit else None)
        readers = [Reader(process.stdout), Reader(process.stderr)]
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() - started > self.ctx.timeout:
                os.killpg(process.pid, signal.SIGKILL)
                os.wait4(process.pid, 0)
                process.returncode = -signal.SIGKILL
                raise Failure(f"{label}: no end after {self.ctx.timeout} s (a hang?)")
            time.sleep(0.01)
        seconds = time.monotonic() - started
        stdout, stderr = (reader.result() for reader in readers)
        code = os.waitstatus_to_exitcode(status)
        process.returncode = code
        peak = f"at most {usage.ru_maxrss / 1024:.1f} MiB"
        if command[0] == GNU_TIME and code >= 0:
            with open(timing) as f:
                report = f.read().split("\n")
            killed = [line for line in report if line.startswith("Command terminated by signal")]
            if killed:
                code = -int(killed[0].split()[-1])
            else:
                peak = f"{int(report[-2]) / 1024:.1f} MiB"
        print(f"  {label}: exit {code}, {seconds:.2f} s, peak RSS {peak}")
        if code < 0:
            raise Failure(f"{label}: ended by signal {-code}\n{tail(stderr)}")
        if SANITIZER_REPORT.search(stderr):
            raise Failure(f"{label}: sanitizer report\n{tail(stderr)}")
        return Run(stdout, stderr, code, seconds, peak)


def tail(data, limit=3000):
    text = data[-limit:].decode("utf-8", "replace")
    return text


def lines_of(data):
    return data.split(b"\n")


def expect_lines(run, expected):
    """Each expected line (bytes) is a whole line of stdout, in this order."""
    lines = lines_of(run.stdout)
    at = 0
    for line in expected:
        try:
            at = lines.index(line, at) + 1
        except ValueError:
            shown = line if len(line) < 300 else line[:300] + b"..."
            raise Failure(f"line not found (in order): {shown!r}\nstdout:\n{tail(run.stdout)}")


def expect_line_prefix(run, prefix):
    check(any(line.startswith(prefix) for line in lines_of(run.stdout)),
          f"no line begins with {prefix!r}\nstdout:\n{tail(run.stdout)}")


def expect_exit(run, code):
    check(run.code == code, f"exit code {run.code}, expected {code}\nstderr:\n{tail(run.stderr)}")


def expect_done(run, files, sections, warnings):
    expect_lines(run, [f"  Done. {files} file(s) written, {sections} sections, "
                       f"{warnings} warning(s).".encode()])


def file_hash(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            chunk = f.read(MIB)
            if not chunk:
                return digest.hexdigest()
            digest.update(chunk)


def pieces_hash(pieces):
    digest = hashlib.sha256()
    for piece in pieces:
        digest.update(piece)
    return digest.hexdigest()


def markdown_pieces(header, blocks):
    """The assembled output, piece by piece: the filled header, then every block's title
    as a level-2 heading and every (heading, content) as a level-3 heading with its
    content; line feeds at the end trimmed to one."""
    pending = header + b"\n"
    for title, sections in blocks:
        if title:
            pending += b"\n## " + title + b"\n\n"
        for heading, content in sections:
            yield pending
            pending = b"### " + heading + b"\n"
            if content:
                yield pending
                pending = content + b"\n"
            pending += b"\n"
    yield pending.rstrip(b"\n") + b"\n"


def expect_file_pieces(project, rel, pieces):
    check(os.path.isfile(project.path(rel)), f"{rel} was not written")
    check(file_hash(project.path(rel)) == pieces_hash(pieces), f"{rel} differs from the expected")


def write_config(project, **values):
    """A configuration with only the given outputs enabled (default: agents)."""
    outputs = values.pop("outputs", {"agents": {"enabled": True, "path": "AGENTS.md"}})
    config = {"projectName": "Hostile", "outputs": outputs}
    for name in ("agents", "copilot", "vscode"):
        config["outputs"].setdefault(name, {"enabled": False})
    config.update(values)
    project.config(config)


HEADER = b"# {{projectName}} ({{baseVersion}})\n"
FILLED_HEADER = b"# Hostile (unknown)\n"


# ---------------------------------------------------------------------------
# Hostile inputs


def nested(depth, opening, closing, middle):
    return opening * depth + middle + closing * depth


@case("hostile.deep-configuration")
def deep_configuration(ctx, project):
    write_config(project)
    for depth, text, column in [
            (1_000_000, nested(1_000_000, b"[", b"]", b""), 10001),
            (1_000_000, nested(1_000_000, b'{"a":', b"}", b"1"), 50001),
            (10_001, nested(10_001, b"[", b"]", b""), 10001)]:
        project.config(text)
        run = project.run(label=f"{depth} levels")
        expect_exit(run, 1)
        check(run.stdout == b"", f"stdout not empty:\n{tail(run.stdout)}")
        check(run.stderr == f"Error parsing config: line 1, column {column}: nesting is deeper "
              "than 10000 levels\n".encode(), f"stderr: {tail(run.stderr)!r}")
        check(sorted(os.listdir(project.root)) == [".ai"], "something was written")
    # 10000 levels are allowed: the configuration holds an array of that depth in a key
    # that the tool ignores.
    project.config(b'{"projectName": "Deep", "deep": ' + nested(9_999, b"[", b"]", b"") + b"}")
    run = project.run(label="10000 levels")
    expect_exit(run, 0)
    expect_lines(run, [b"  Project: Deep"])


def deep_settings(depth):
    return nested(depth, b'{"a":', b"}", b"null")


def expected_deep_settings(depth):
    """The writer's form of deep_settings(depth) with the default instructions key."""
    out = [b"{\n"]
    for level in range(1, depth):
        out.append(b"  " * level + b'"a": {\n')
    out.append(b"  " * depth + b'"a": null\n')
    for level in range(depth - 1, 0, -1):
        out.append(b"  " * level + b"}" + (b",\n" if level == 1 else b"\n"))
    out.append(b'  "' + INSTRUCTIONS_KEY.encode() + b'": [\n    {\n'
               b'      "file": ".ai/base/core/git.md"\n    }\n  ]\n}\n')
    return b"".join(out)


@case("hostile.deep-settings")
def deep_settings_case(ctx, project):
    write_config(project, outputs={"vscode": {"enabled": True, "path": ".vscode/settings.json",
                                              "instructionFiles": [".ai/base/core/git.md"]}})
    project.write(".gitignore", b"rulewright\nrulewright.exe\n")
    for depth in (1_000_000, 10_001):
        text = deep_settings(depth)
        project.write(".vscode/settings.json", text)
        run = project.run(label=f"{depth} levels")
        expect_exit(run, 0)
        expect_lines(run, [b"  [WARN] Could not parse existing .vscode/settings.json, leaving "
                           b"it unchanged"])
        expect_done(run, 0, 0, 0)
        check(project.read(".vscode/settings.json") == text, "the settings file was changed")
    # The deepest file that reads is kept and written back whole.
    project.write(".vscode/settings.json", deep_settings(10_000))
    run = project.run(label="10000 levels")
    expect_exit(run, 0)
    expect_lines(run, [b"  [WRITE] .vscode/settings.json"])
    check(project.read(".vscode/settings.json") == expected_deep_settings(10_000),
          "the rewritten deep settings file is not as expected")


@case("hostile.huge-commented-settings")
def huge_commented_settings(ctx, project):
    """A settings file with comments of 200,000 members on one line: edited in place, with
    every member kept."""
    write_config(project, outputs={"vscode": {"enabled": True, "path": ".vscode/settings.json",
                                              "instructionFiles": [".ai/base/core/git.md"]}})
    project.write(".gitignore", b"rulewright\nrulewright.exe\n")
    count = 200_000 // ctx.shrink
    members = b", ".join(b'"k%d": [%d]' % (i, i) for i in range(count))
    text = b"// one line\n{" + members + b", /* last */}"
    project.write(".vscode/settings.json", text)
    run = project.run(label=f"{count} members")
    expect_exit(run, 0)
    expect_lines(run, [b"  [WRITE] .vscode/settings.json"])
    check(project.read(".vscode/settings.json") ==
          b"// one line\n{" + members + b", /* last */\n  \"" + INSTRUCTIONS_KEY.encode() +
          b'": [\n    {\n      "file": ".ai/base/core/git.md"\n    }\n  ],\n}',
          "the huge settings file is not as expected")


BODY_LINE = b"Use descriptive names; keep each function short and focused on one task.\n"


@case("hostile.huge-document")
def huge_document(ctx, project):
    """A 200 MB standards document with an override that replaces every tenth section."""
    target = 200 * MIB // ctx.shrink
    body = BODY_LINE * 860  # about 64 KB per section
    count = target // (len(body) + 16)
    write_config(project, coreFiles=["coding"],
                 outputs={"agents": {"enabled": True, "path": "AGENTS.md"},
                          "copilot": {"enabled": True, "path": ".github/copilot-instructions.md"}})
    project.write(".ai/base/templates/agents-header.md", HEADER)
    project.write(".ai/base/templates/copilot-header.md", b"Copilot\r\n")
    os.makedirs(project.path(".ai/base/core"))
    with open(project.path(".ai/base/core/coding.md"), "wb") as f:
        f.write(b"# Coding Standards\n\nShared rules.\n")
        for i in range(count):
            f.write(b"## Section %d\n" % i + body)
    override = b"".join(b"## Section %d\nOverride %d.\n" % (i, i) for i in range(0, count, 10))
    project.write(".ai/overrides/coding.md", override)
    print(f"  document: {os.path.getsize(project.path('.ai/base/core/coding.md')) / MIB:.0f} MiB,"
          f" {count} sections")

    run = project.run(label="huge document")
    expect_exit(run, 0)
    overrides = len(range(0, count, 10))
    expect_lines(run, [b"  [MERGE] coding.md " + EM_DASH + b" %d base + %d override sections"
                       % (count, overrides), b"  [WRITE] AGENTS.md",
                       b"  [WRITE] .github/copilot-instructions.md"])
    expect_done(run, 2, count, 0)
    content = body.rstrip(b"\n")
    sections = [(b"Section %d" % i, b"Override %d." % i if i % 10 == 0 else content)
                for i in range(count)]
    blocks = [(b"Coding Standards", sections)]
    expect_file_pieces(project, "AGENTS.md", markdown_pieces(FILLED_HEADER, blocks))
    expect_file_pieces(project, ".github/copilot-instructions.md",
                       markdown_pieces(b"Copilot\r\n", blocks))


def go_quote(text):
    """%q of a text of printable ASCII and printable non-ASCII characters."""
    return b'"' + text.replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"'


@case("hostile.long-line")
def long_line(ctx, project):
    """One 50 MB line: a locked heading that an override aims at, and a header template."""
    size = 50 * MIB // ctx.shrink
    unit = 'Naming "rules" \\ für alle '.encode()
    heading = unit * (size // len(unit)) + b"end"
    placeholder_unit = b"{{projectName}}" + b"y" * 1000
    template = placeholder_unit * (size // len(placeholder_unit))
    write_config(project, coreFiles=["coding"])
    project.write(".ai/base/templates/agents-header.md", template)
    project.write(".ai/base/core/coding.md", b"## " + heading + b"\n<!-- LOCKED -->\nBase.\n")
    project.write(".ai/overrides/coding.md", b"## " + heading + b"\nOverride.")

    run = project.run(label="50 MB line")
    expect_exit(run, 0)
    warning = (b"  [WARN] LOCKED section " + go_quote(heading) +
               b" cannot be overridden (source: core/coding.md). Base version retained.")
    expect_lines(run, [b"  [MERGE] coding.md " + EM_DASH + b" 1 base + 1 override sections",
                       warning, b"  [WRITE] AGENTS.md"])
    expect_done(run, 1, 1, 1)
    header = template.replace(b"{{projectName}}", b"Hostile")
    expect_file_pieces(project, "AGENTS.md",
                       markdown_pieces(header, [(b"", [(heading, b"Base.")])]))


@case("hostile.many-sections")
def many_sections(ctx, project):
    """100,000 sections; the override replaces every other one; every 1000th is locked."""
    count = 100_000
    write_config(project, coreFiles=["coding"],
                 outputs={"agents": {"enabled": True, "path": "AGENTS.md"},
                          "copilot": {"enabled": True, "path": "COPILOT.md"}})
    project.write(".ai/base/templates/agents-header.md", HEADER)
    project.write(".ai/base/templates/copilot-header.md", b"")
    base = [b"# Coding\n"]
    for i in range(count):
        base.append(b"## Section %d\n%sBase text %d.\n" %
                    (i, b"<!-- LOCKED -->\n" if i % 1000 == 0 else b"", i))
    project.write(".ai/base/core/coding.md", b"".join(base))
    project.write(".ai/overrides/coding.md",
                  b"".join(b"## Section %d\nOverride text %d.\n" % (i, i)
                           for i in range(0, count, 2)))

    run = project.run(label="100000 sections")
    expect_exit(run, 0)
    warnings = [b'  [WARN] LOCKED section "Section %d" cannot be overridden (source: '
                b"core/coding.md). Base version retained." % i for i in range(0, count, 1000)]
    expect_lines(run, [b"  [MERGE] coding.md " + EM_DASH + b" 100000 base + 50000 override "
                       b"sections", b""] + warnings + [b"", b"  [WRITE] AGENTS.md",
                                                       b"  [WRITE] COPILOT.md"])
    expect_done(run, 2, count, len(warnings))
    sections = []
    for i in range(count):
        replaced = i % 2 == 0 and i % 1000 != 0
        sections.append((b"Section %d" % i,
                         b"Override text %d." % i if replaced else b"Base text %d." % i))
    expect_file_pieces(project, "AGENTS.md",
                       markdown_pieces(FILLED_HEADER, [(b"Coding", sections)]))
    expect_file_pieces(project, "COPILOT.md", markdown_pieces(b"", [(b"Coding", sections)]))


@case("hostile.many-code-fences")
def many_code_fences(ctx, project):
    """100,000 opening fences that nothing closes ("```x"), and 100,000 lines of both fence
    characters in turn, long and short, unclosed and closed; a document as large without
    fences for comparison. No line is lost, and the heading after them still counts."""
    count = 100_000
    write_config(project, coreFiles=["coding"])
    project.write(".ai/base/templates/agents-header.md", HEADER)
    cycle = [b"````x", b"~~~~x", b"```", b"~~~"]
    for label, lines in [("no fences", [b"- xx"] * count),
                         ("unclosed fences", [b"```x"] * count),
                         ("fences in turn", [cycle[i % 4] for i in range(count)])]:
        content = b"\n".join(lines)
        project.write(".ai/base/core/coding.md",
                      b"# Coding\n## Fences\n" + content + b"\n## Last\nEnd.\n")
        run = project.run(label=f"{count} lines, {label}")
        expect_exit(run, 0)
        expect_lines(run, [b"  [BASE]  coding.md " + EM_DASH + b" 2 sections",
                           b"  [WRITE] AGENTS.md"])
        expect_done(run, 1, 2, 0)
        sections = [(b"Fences", content), (b"Last", b"End.")]
        expect_file_pieces(project, "AGENTS.md",
                           markdown_pieces(FILLED_HEADER, [(b"Coding", sections)]))


# Makes each topic long enough that the 10,000 topics hold more than 1 MiB together.
PADDING = b"Rules of this topic, written out at some length. " * 5


@case("hostile.many-topics")
def many_topics(ctx, project):
    """10,000 topics: odd ones have no base document, every fourth has an override. The
    topic lines and the outputs follow the configured order."""
    names = ["t%05d" % i for i in range(10_000)]
    write_config(project, coreFiles=names)
    project.write(".ai/base/templates/agents-header.md", HEADER)
    os.makedirs(project.path(".ai/base/core"))
    os.makedirs(project.path(".ai/overrides"))
    expected = []
    blocks = []
    for i, name in enumerate(names):
        md = name.encode() + b".md"
        if i % 2:
            expected.append(b"  [SKIP] core/" + md + b" not found in base")
            continue
        with open(project.path(".ai/base/core/" + name + ".md"), "wb") as f:
            f.write(b"# Topic %d\n## Rule\nBase %d. %s\n" % (i, i, PADDING))
        content = b"Base %d. %s" % (i, PADDING)
        if i % 4 == 0:
            with open(project.path(".ai/overrides/" + name + ".md"), "wb") as f:
                f.write(b"## Rule\nOverride %d.\n" % i)
            content = b"Override %d." % i
            expected.append(b"  [MERGE] " + md + b" " + EM_DASH + b" 1 base + 1 override sections")
        else:
            expected.append(b"  [BASE]  " + md + b" " + EM_DASH + b" 1 sections")
        blocks.append((b"Topic %d" % i, [(b"Rule", content)]))

    run = project.run(label="10000 topics")
    expect_exit(run, 0)
    lines = lines_of(run.stdout)
    start = lines.index(b"  Overrides: " + project.shown(".ai/overrides")) + 2
    check(lines[start:start + len(expected)] == expected, "the topic lines are not as expected")
    expect_done(run, 1, len(blocks), 0)
    expect_file_pieces(project, "AGENTS.md", markdown_pieces(FILLED_HEADER, blocks))


@case("hostile.nul-and-invalid-utf8")
def nul_and_invalid_utf8(ctx, project):
    """NUL bytes and bytes that are not UTF-8 pass through documents and templates; in
    headings they are quoted; in JSON strings they are escaped or replaced."""
    bad = b"\x00\xff\xfe\xc3(\xed\xa0\x80\xf4\x90\x80\x80"
    quoted = b"\\x00\\xff\\xfe\\xc3(\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80"
    # Raw invalid bytes inside a JSON string become U+FFFD, one per byte.
    project.config(b'{"projectName": "P\\u0000\xff\xc3(", "coreFiles": ["coding"], '
                   b'"outputs": {"copilot": {"enabled": false}}}')
    name = b"P\x00\xef\xbf\xbd\xef\xbf\xbd("
    template = b"\xff{{projectName}}\x00{{\xff}}\r\n"
    project.write(".ai/base/templates/agents-header.md", template)
    project.write(".ai/base/core/coding.md",
                  b"# Title " + bad + b"\n## Head " + bad + b"\n<!-- LOCKED -->\nBody " + bad +
                  b"\n## Plain\n\x00\n")
    project.write(".ai/overrides/coding.md",
                  b"## Head " + bad + b"\nIgnored\n## New\x00\n" + bad + b"\n")
    project.write(".vscode/settings.json", b'{"k\xff": "v\x80\xc0", "z": "\\u0000"}')

    run = project.run(label="NUL and invalid UTF-8")
    expect_exit(run, 0)
    expect_lines(run, [b"  Project: " + name,
                       b"  [MERGE] coding.md " + EM_DASH + b" 2 base + 2 override sections",
                       b"  [WARN] LOCKED section \"Head " + quoted +
                       b"\" cannot be overridden (source: core/coding.md). Base version retained.",
                       b"  [WRITE] AGENTS.md", b"  [WRITE] .vscode/settings.json"])
    expect_done(run, 2, 3, 1)
    header = b"\xff" + name + b"\x00{{\xff}}\r\n"
    expected = b"".join(markdown_pieces(header, [(b"Title " + bad, [
        (b"Head " + bad, b"Body " + bad), (b"Plain", b"\x00"), (b"New\x00", bad)])]))
    check(project.read("AGENTS.md") == expected, "AGENTS.md is not as expected")
    settings = project.read(".vscode/settings.json")
    check(b'"k\xef\xbf\xbd": "v\xef\xbf\xbd\xef\xbf\xbd"' in settings and
          b'"z": "\\u0000"' in settings, f"settings: {settings!r}")

    # A raw NUL byte is not JSON.
    project.config(b'{"projectName": "a\x00b"}')
    run = project.run(label="NUL in the configuration")
    expect_exit(run, 1)
    check(run.stderr == b"Error parsing config: line 1, column 19: NUL byte is not allowed\n",
          f"stderr: {run.stderr!r}")


@case("hostile.nul-in-configured-names")
def nul_in_configured_names(ctx, project):
    """A NUL byte (written \\u0000) in a topic name or output path names a file that
    cannot exist: it must not cut the path short and reach another file."""
    project.config(b'{"coreFiles": ["coding\\u0000"], "outputs": {'
                   b'"agents": {"enabled": true, "path": ".ai/config.json\\u0000.md"},'
                   b'"copilot": {"enabled": false}, "vscode": {"enabled": false}}}')
    config = project.read(".ai/config.json")
    project.write(".ai/base/templates/agents-header.md", HEADER)
    project.write(".ai/base/core/coding", b"## Not a topic document\n")
    run = project.run(label="NUL in names")
    expect_exit(run, 0)
    expect_lines(run, [b"  [SKIP] core/coding\x00.md not found in base"])
    expect_line_prefix(run, b"  [ERR]  .ai/config.json\x00.md: ")
    check(project.read(".ai/config.json") == config, "the configuration was overwritten")


@case("hostile.second-run-of-the-example")
def second_run_of_the_example(ctx, project):
    """The example project, whose headers carry no time stamp, run twice: the second run
    reports every output written as the first did, and leaves each as it is (the same file,
    the same modification time)."""
    example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                           "demo")
    shutil.copytree(example, project.root, dirs_exist_ok=True)
    first = project.run(label="first run")
    expect_exit(first, 0)
    outputs = ("AGENTS.md", ".github/copilot-instructions.md", ".vscode/settings.json",
               ".gitignore")
    before = {rel: os.stat(project.path(rel)) for rel in outputs}
    time.sleep(0.02)  # a rewrite would show in the modification time
    second = project.run(label="second run")
    expect_exit(second, 0)
    # The ignore file needs its entries only once; every other line is the same.
    check(second.stdout == re.sub(rb"  \[WRITE\] \.gitignore \(added 2 entries\)\n", b"",
                                  first.stdout),
          f"the reports differ:\n{first.stdout.decode()}\n{second.stdout.decode()}")
    expect_done(second, 3, 17, 1)
    for rel in outputs:
        after = os.stat(project.path(rel))
        check((after.st_ino, after.st_mtime_ns) == (before[rel].st_ino, before[rel].st_mtime_ns),
              f"{rel} was written again")


@case("hostile.unreadable-documents", platforms=("posix",))
def unreadable_documents(ctx, project):
    """Documents and a template that are a directory, a FIFO, a symbolic-link loop or a
    device: one line each, no hang. A link loop is a failure to read, never "not found"."""
    write_config(project, coreFiles=["coding", "architecture", "security", "testing", "git",
                                     "loop"])
    project.fifo(".ai/base/templates/agents-header.md")
    project.mkdir(".ai/base/core/coding.md")
    project.fifo(".ai/base/core/architecture.md")
    project.symlink(".ai/base/core/security.md", "security.md")
    project.write(".ai/base/core/testing.md", b"## Tests\nWrite them.\n")
    project.fifo(".ai/overrides/testing.md")
    project.symlink(".ai/base/core/git.md", "/dev/zero")
    project.symlink(".ai/base/core/loop.md", "loop-b.md")
    project.symlink(".ai/base/core/loop-b.md", "loop.md")
    core = project.path(".ai/base/core").encode()

    run = project.run(label="unreadable documents")
    expect_exit(run, 0)
    expect_lines(run, [
        b"  [ERR]  core/coding.md: read " + core + b"/coding.md: Is a directory",
        b"  [ERR]  core/architecture.md: read " + core + b"/architecture.md: not a regular file",
        b"  [ERR]  core/security.md: stat " + core + b"/security.md: Too many levels of "
        b"symbolic links",
        b"  [ERR]  overrides/testing.md: read " + project.path(".ai/overrides").encode() +
        b"/testing.md: not a regular file",
        b"  [ERR]  core/git.md: read " + core + b"/git.md: not a regular file",
        b"  [ERR]  core/loop.md: stat " + core + b"/loop.md: Too many levels of symbolic links",
        b"  [ERR]  AGENTS.md: read " + project.path(".ai/base/templates").encode() +
        b"/agents-header.md: not a regular file"])
    expect_done(run, 0, 1, 0)
    check(not os.path.lexists(project.path("AGENTS.md")), "AGENTS.md was written")

    # A configuration that is a FIFO or a link loop.
    os.remove(project.path(".ai/config.json"))
    project.fifo(".ai/config.json")
    run = project.run(label="configuration FIFO")
    expect_exit(run, 1)
    check(run.stderr == b"Error reading config: read " + project.path(".ai/config.json").encode()
          + b": not a regular file\n", f"stderr: {run.stderr!r}")
    os.remove(project.path(".ai/config.json"))
    project.symlink(".ai/config.json", "config.json")
    run = project.run(label="configuration link loop")
    expect_exit(run, 1)
    check(run.stderr == b"Error reading config: stat " + project.path(".ai/config.json").encode()
          + b": Too many levels of symbolic links\n", f"stderr: {run.stderr!r}")
    check(run.stdout == b"", f"stdout: {run.stdout!r}")


def outputs_not_files_project(project):
    """Three outputs whose paths cannot be files: AGENTS.md and the settings file are
    directories, and .github is a file."""
    write_config(project, coreFiles=["coding"],
                 outputs={"agents": {"enabled": True, "path": "AGENTS.md"},
                          "copilot": {"enabled": True, "path": ".github/copilot.md"},
                          "vscode": {"enabled": True, "path": ".vscode/settings.json",
                                     "instructionFiles": ["a.md"]}})
    project.write(".ai/base/templates/agents-header.md", HEADER)
    project.write(".ai/base/templates/copilot-header.md", HEADER)
    project.write(".ai/base/core/coding.md", b"## Rule\nText.\n")
    project.write("AGENTS.md/kept.txt", b"kept")
    project.write(".github", b"a file\n")
    project.write(".vscode/settings.json/kept.txt", b"kept")


@case("hostile.output-paths-not-files", platforms=("posix",))
def output_paths_not_files(ctx, project):
    """An output path that is a directory, one below a file, a settings path that is a
    directory, and a .gitignore that is a directory, a FIFO or a link loop."""
    outputs_not_files_project(project)
    root = project.root.encode()
    for kind in ("directory", "fifo", "loop"):
        gitignore = project.path(".gitignore")
        if os.path.isdir(gitignore):
            shutil.rmtree(gitignore)
        elif os.path.lexists(gitignore):
            os.remove(gitignore)
        if kind == "directory":
            project.write(".gitignore/kept.txt", b"kept")
            reason = b"read " + root + b"/.gitignore: Is a directory"
        elif kind == "fifo":
            project.fifo(".gitignore")
            reason = b"read " + root + b"/.gitignore: not a regular file"
        else:
            project.symlink(".gitignore", ".gitignore")
            reason = b"stat " + root + b"/.gitignore: Too many levels of symbolic links"
        run = project.run(label=f".gitignore {kind}")
        expect_exit(run, 0)
        expect_lines(run, [
            b"  [ERR]  AGENTS.md: open " + root + b"/AGENTS.md: Is a directory; nothing was changed",
            b"  [ERR]  .github/copilot.md: open " + root +
            b"/.github/copilot.md: Not a directory; nothing was changed",
            b"  [ERR]  .vscode/settings.json: read " + root +
            b"/.vscode/settings.json: Is a directory",
            b"  [WARN] Could not read .gitignore: " + reason])
        expect_done(run, 0, 1, 0)
        check(project.read("AGENTS.md/kept.txt") == b"kept", "AGENTS.md/ changed")
        check(project.read(".github") == b"a file\n", ".github changed")
        check(project.read(".vscode/settings.json/kept.txt") == b"kept", "settings dir changed")
        if kind == "directory":
            check(os.listdir(gitignore) == ["kept.txt"], ".gitignore/ changed")
        elif kind == "fifo":
            check(stat.S_ISFIFO(os.lstat(gitignore).st_mode), ".gitignore FIFO replaced")
        else:
            check(os.readlink(gitignore) == ".gitignore", ".gitignore link replaced")


# ---------------------------------------------------------------------------
# Nothing lost: one fault per case, then the same checks.

SETTINGS = (b'{\n  // editor settings\n  "editor.tabSize": 4,\n  "files.eol": "\\n",\n'
            b'  "nested": {"list": [1, 2.5, "x"], "flag": true}\n}\n')
SETTINGS_JSON = b'{"editor.tabSize": 4, "files.eol": "\\n", "nested": {"list": [1, 2.5, "x"]}}'
GITIGNORE = (b"# Build output\r\nbuild/\r\ndist/\r\n*.o\r\n\r\n# Dependencies\r\nnode_modules/\r\n"
             b"vendor/\r\n\r\n# Editors\r\n.idea/\r\n*.swp\r\n")


def rich_project(project, settings=SETTINGS_JSON, gitignore=GITIGNORE, config=None):
    """A project with every kind of input, and settings and ignore files worth keeping."""
    project.config(config if config is not None else {
        "projectName": "Kept",
        "coreFiles": ["coding", "testing", "git"],
        "outputs": {"vscode": {"enabled": True, "path": ".vscode/settings.json",
                               "instructionFiles": [".ai/base/core/git.md"]}}})
    project.write(".ai/base/templates/agents-header.md", b"# {{projectName}}\n")
    project.write(".ai/base/templates/copilot-header.md", b"Copilot {{baseVersion}}\n")
    project.write(".ai/base/core/coding.md",
                  b"# Coding\n## Naming\n<!-- LOCKED -->\nNames.\n## Errors\nBase.\n")
    project.write(".ai/base/core/testing.md", b"# Testing\n## Units\nTest.\n")
    project.write(".ai/base/core/git.md", b"# Git\n## Commits\nSmall.\n")
    project.write(".ai/overrides/coding.md", b"## Naming\nMine.\n## Errors\nOurs.\n")
    # Permission bits of their own on POSIX systems. Under Wine the files keep the bits of a
    # new file, which a replacement must leave as they are; other bits the access list of a
    # Windows file cannot carry there.
    if settings is not None:
        path = project.write(".vscode/settings.json", settings)
        if not project.ctx.windows:
            os.chmod(path, 0o640)
    if gitignore is not None:
        path = project.write(".gitignore", gitignore)
        if not project.ctx.windows:
            os.chmod(path, 0o600)


def input_files(project):
    """Every regular file below .ai/ with its bytes and modification time."""
    found = {}
    for folder, _, files in os.walk(project.path(".ai")):
        for name in files:
            full = os.path.join(folder, name)
            if stat.S_ISREG(os.lstat(full).st_mode):
                with open(full, "rb") as f:
                    found[full] = (f.read(), os.lstat(full).st_mtime_ns)
    return found


def read_if_file(path):
    """The bytes of a regular file, also through a symbolic link."""
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def json_object(data):
    try:
        value = json.loads(data.decode("utf-8"))
    except (ValueError, UnicodeDecodeError, RecursionError):
        return None
    return value if isinstance(value, dict) else None


def commented_object(data):
    """A settings file of JSON with comments, as the editor reads it: (the top-level object,
    the comments in order), or None when it is not one."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    if text.startswith("\ufeff"):
        text = text[1:]
    pieces, comments, last, i = [], [], None, 0
    while i < len(text):
        if text[i] == '"':
            end = i + 1
            while end < len(text) and text[end] != '"':
                end += 2 if text[end] == "\\" else 1
            piece = text[i:end + 1]
        elif text.startswith("//", i) or text.startswith("/*", i):
            if text[i + 1] == "/":
                end = min([j for j in (text.find("\n", i), text.find("\r", i)) if j >= 0],
                          default=len(text))
            else:
                end = text.find("*/", i + 2)
                if end < 0:
                    return None
                end += 2
            comments.append(text[i:end])
            pieces.append(" ")
            i = end
            continue
        else:
            piece = text[i]
            if piece in "}]" and last is not None and pieces[last] == ",":
                pieces[last] = " "  # a trailing comma
        if not piece.isspace():
            last = len(pieces)
        pieces.append(piece)
        i += len(piece)
    value = json_object("".join(pieces).encode("utf-8"))
    return None if value is None else (value, comments)


def kinds_and_modes(project):
    """File type and permission bits of the settings and ignore files, links not followed;
    and those of the file a link names. On Windows: their attributes (read-only, hidden,
    system, archive, ...), and under Wine also their permission bits on this host, which an
    access list given to a new file would change."""
    rels = (".vscode/settings.json", ".gitignore")
    if project.ctx.windows:
        attributes = project.ctx.attributes([project.path(rel) for rel in rels])
        modes = [stat.S_IMODE(os.stat(project.path(rel)).st_mode)
                 if os.name == "posix" and os.path.isfile(project.path(rel)) else None
                 for rel in rels]
        return {rel: None if attribute is None else (attribute, mode)
                for rel, attribute, mode in zip(rels, attributes, modes)}
    found = {}
    for rel in rels:
        try:
            found[rel] = (os.lstat(project.path(rel)).st_mode, os.stat(project.path(rel)).st_mode)
        except OSError:
            found[rel] = None
    return found


def leftovers(project, before_names, outputs):
    """Files that the run left beside the others, apart from the outputs: the temporary
    files of a replacement that did not complete must be gone."""
    found = []
    for folder, _, files in os.walk(project.root):
        for name in files:
            full = os.path.join(folder, name)
            if full not in before_names and os.path.relpath(full, project.root) not in outputs:
                found.append(os.path.relpath(full, project.root))
    return found


OUTPUTS = ("AGENTS.md", os.path.join(".github", "copilot-instructions.md"),
           os.path.join(".vscode", "settings.json"), ".gitignore")


def all_files(project):
    return {os.path.join(folder, name) for folder, _, files in os.walk(project.root)
            for name in files}


def check_nothing_lost(project, before_inputs, before_settings, before_gitignore, before_kinds):
    after_inputs = input_files(project)
    for path, (data, mtime) in before_inputs.items():
        check(path in after_inputs, f"{path} is gone")
        check(after_inputs[path][0] == data, f"{path} was changed")
        check(after_inputs[path][1] == mtime, f"{path} was rewritten")
    settings_path = project.path(".vscode/settings.json")
    if before_settings is not None:
        after = read_if_file(settings_path)
        check(after is not None, "the settings file is gone")
        old = json_object(before_settings)
        commented = commented_object(before_settings) if old is None else None
        if commented is not None and after != before_settings:
            # Edited in place: every setting and, outside the replaced value, every comment
            # is still there.
            old, old_comments = commented
            new = commented_object(after or b"")
            check(new is not None, f"the settings file no longer reads: {after[:200]!r}")
            for key, value in old.items():
                if key != INSTRUCTIONS_KEY:
                    check(new[0].get(key) == value, f"the setting {key!r} was lost")
            if INSTRUCTIONS_KEY not in old:
                check(new[1] == old_comments, f"comments were lost: {new[1]!r}")
        elif old is None:
            check(after == before_settings, "an unreadable settings file was changed")
        else:
            new = json_object(after)
            check(new is not None, f"the settings file no longer reads: {after[:200]!r}")
            for key, value in old.items():
                if key != INSTRUCTIONS_KEY:
                    check(new.get(key) == value, f"the setting {key!r} was lost")
    for rel, before in before_kinds.items():
        if before is not None:
            after = kinds_and_modes(project)[rel]
            check(after == before,
                  f"{rel} changed its kind, permission bits or attributes: {before} -> {after}")
    gitignore_path = project.path(".gitignore")
    if before_gitignore is not None:
        after = read_if_file(gitignore_path)
        check(after is not None, "the ignore file is gone")
        old = before_gitignore.replace(b"\r\n", b"\n")
        check(after == before_gitignore or after.startswith(old.rstrip(b"\n")),
              f"lines of the ignore file were lost: {after[:200]!r}")


def nothing_lost(ctx, project, args=(), exit_code=0, expected=(), prepare=None, hold=(),
                 unchanged=(), **run_options):
    """One run after `prepare`, with the files of `hold` held open by another program
    (Windows: (rel, share mode) pairs); `expected` are prefixes of report lines, in which
    @rel@ stands for a path as the tool names it; the files of `unchanged` must keep
    every byte."""
    if prepare:
        prepare(project)
    before_inputs = input_files(project)
    before_settings = read_if_file(project.path(".vscode/settings.json"))
    before_gitignore = read_if_file(project.path(".gitignore"))
    before_kinds = kinds_and_modes(project)
    before_unchanged = {rel: read_if_file(project.path(rel)) for rel in unchanged}
    before_names = all_files(project)
    time.sleep(0.02)  # a rewrite would show in the modification time
    with contextlib.ExitStack() as stack:
        for rel, share in hold:
            stack.enter_context(ctx.held(project.path(rel), share))
        run = project.run(*args, **run_options)
    expect_exit(run, exit_code)
    for prefix in expected:
        expect_line_prefix(run, shown_paths(project, prefix))
    check_nothing_lost(project, before_inputs, before_settings, before_gitignore, before_kinds)
    for rel, data in before_unchanged.items():
        check(read_if_file(project.path(rel)) == data, f"{rel} was changed")
    left = leftovers(project, before_names, OUTPUTS)
    check(not left, f"temporary files left behind: {left}")


def shown_paths(project, text):
    """`text` with every @rel@ replaced by that path as the tool names it."""
    return re.sub(rb"@([^@]*)@", lambda m: project.shown(m.group(1).decode()), text)


NOTHING_LOST = {
    "success": dict(expected=[b"  [WRITE] .vscode/settings.json", b"  [WRITE] .gitignore"]),
    "dry-run": dict(args=["--dry-run"], expected=[b"  --- .vscode/settings.json (dry-run) ---"]),
    "strict-with-warning": dict(args=["--strict"], exit_code=1,
                                expected=[b"  [FAIL] Strict mode enabled"]),
    "config-malformed": dict(
        prepare=lambda p: p.config(b'{"projectName": "Kept",}'), exit_code=1),
    "config-fifo": dict(
        prepare=lambda p: (os.remove(p.path(".ai/config.json")), p.fifo(".ai/config.json")),
        exit_code=1),
    "documents-unreadable": dict(
        prepare=lambda p: (os.remove(p.path(".ai/base/core/testing.md")),
                           p.mkdir(".ai/base/core/testing.md"),
                           os.remove(p.path(".ai/overrides/coding.md")),
                           p.fifo(".ai/overrides/coding.md")),
        expected=[b"  [ERR]  core/testing.md: ", b"  [ERR]  overrides/coding.md: "]),
    "templates-unreadable": dict(
        prepare=lambda p: (os.remove(p.path(".ai/base/templates/agents-header.md")),
                           p.fifo(".ai/base/templates/agents-header.md"),
                           os.remove(p.path(".ai/base/templates/copilot-header.md"))),
        expected=[b"  [ERR]  AGENTS.md: ", b'  [SKIP] Template not found for output type '
                                           b'"copilot"']),
    "outputs-not-writable": dict(
        prepare=lambda p: (p.mkdir("AGENTS.md"), p.write(".github", b"file\n")),
        expected=[b"  [ERR]  AGENTS.md: ", b"  [ERR]  .github/copilot-instructions.md: "]),
    # JSON with comments is edited in place; where the write fails, it keeps every byte.
    "settings-with-comments": dict(
        prepare=lambda p: p.write(".vscode/settings.json", SETTINGS),
        expected=[b"  [WRITE] .vscode/settings.json"]),
    "settings-with-comments-write-fails": dict(
        prepare=lambda p: p.write(".vscode/settings.json", SETTINGS),
        file_size_limit=64, unchanged=[".vscode/settings.json"],
        expected=[b"  [ERR]  .vscode/settings.json: "]),
    "settings-with-comments-unclosed": dict(
        prepare=lambda p: p.write(".vscode/settings.json", SETTINGS.replace(b"//", b"/*")),
        unchanged=[".vscode/settings.json"],
        expected=[b"  [WARN] Could not parse existing .vscode/settings.json, leaving it "
                  b"unchanged"]),
    "settings-too-deep": dict(
        prepare=lambda p: p.write(".vscode/settings.json", deep_settings(20_000)),
        expected=[b"  [WARN] Could not parse existing .vscode/settings.json, leaving it "
                  b"unchanged"]),
    "settings-fifo": dict(
        prepare=lambda p: (os.remove(p.path(".vscode/settings.json")),
                           p.fifo(".vscode/settings.json")),
        expected=[b"  [ERR]  .vscode/settings.json: "]),
    # Both files are links to shared files: the links stay, the files they name are
    # brought up to date.
    "settings-and-gitignore-links": dict(
        prepare=lambda p: [link_to_shared(p, rel) for rel in (".vscode/settings.json",
                                                               ".gitignore")],
        expected=[b"  [WRITE] .vscode/settings.json", b"  [WRITE] .gitignore"]),
    "gitignore-directory": dict(
        prepare=lambda p: (os.remove(p.path(".gitignore")), p.write(".gitignore/x", b"x")),
        expected=[b"  [WARN] Could not read .gitignore: "]),
    # Writes beyond 64 bytes fail (as on a full disk): each file being replaced must keep
    # what it held.
    "write-fails-midway": dict(
        file_size_limit=64,
        expected=[b"  [ERR]  AGENTS.md: ", b"  [ERR]  .vscode/settings.json: ",
                  b"  [WARN] Could not update .gitignore: "]),
    # What a Windows user meets instead of FIFOs and symbolic links (the first three
    # hold on POSIX systems too).
    "config-directory": dict(
        prepare=lambda p: (os.remove(p.path(".ai/config.json")), p.mkdir(".ai/config.json")),
        exit_code=1),
    "config-held-open": dict(
        platforms=("windows",), hold=[(".ai/config.json", "none")], exit_code=1),
    "documents-not-readable": dict(
        platforms=("windows",),
        prepare=lambda p: (os.remove(p.path(".ai/base/core/testing.md")),
                           p.mkdir(".ai/base/core/testing.md")),
        hold=[(".ai/overrides/coding.md", "none")],
        expected=[b"  [ERR]  core/testing.md: read @.ai/base/core/testing.md@: Is a directory",
                  b"  [ERR]  overrides/coding.md: open @.ai/overrides/coding.md@: "]),
    "templates-not-readable": dict(
        prepare=lambda p: (os.remove(p.path(".ai/base/templates/agents-header.md")),
                           p.mkdir(".ai/base/templates/agents-header.md"),
                           os.remove(p.path(".ai/base/templates/copilot-header.md"))),
        expected=[b"  [ERR]  AGENTS.md: read @.ai/base/templates/agents-header.md@: "
                  b"Is a directory",
                  b'  [SKIP] Template not found for output type "copilot"']),
    "settings-directory": dict(
        prepare=lambda p: (os.remove(p.path(".vscode/settings.json")),
                           p.write(".vscode/settings.json/kept", b"kept")),
        expected=[b"  [ERR]  .vscode/settings.json: read @.vscode/settings.json@: "
                  b"Is a directory"]),
    # Windows does not replace a read-only file: the report says so, and the file keeps
    # its bytes and its attributes (the Markdown outputs take the same replacement).
    "settings-and-gitignore-read-only": dict(
        platforms=("windows",),
        prepare=lambda p: (p.ctx.set_attributes(p.path(".vscode/settings.json"), 0x21),
                           p.ctx.set_attributes(p.path(".gitignore"), 0x23)),
        unchanged=[".vscode/settings.json", ".gitignore"],
        expected=[b"  [ERR]  .vscode/settings.json: rename @.vscode/settings.json@.rulewright-",
                  b"  [WARN] Could not update .gitignore: rename @.gitignore@.rulewright-"]),
    # Hidden and system files are replaced and keep their attributes.
    "settings-and-gitignore-hidden": dict(
        platforms=("windows",),
        prepare=lambda p: (p.ctx.set_attributes(p.path(".vscode/settings.json"), 0x22),
                           p.ctx.set_attributes(p.path(".gitignore"), 0x26)),
        expected=[b"  [WRITE] .vscode/settings.json", b"  [WRITE] .gitignore"]),
    # Held open by another program that shares nothing: neither file can be read.
    "settings-and-gitignore-held-open": dict(
        platforms=("windows",),
        hold=[(".vscode/settings.json", "none"), (".gitignore", "none")],
        unchanged=[".vscode/settings.json", ".gitignore"],
        expected=[b"  [ERR]  .vscode/settings.json: open @.vscode/settings.json@: ",
                  b"  [WARN] Could not read .gitignore: open @.gitignore@: "]),
    # Held open for reading, with reading shared: both are read, neither can be replaced.
    "settings-and-gitignore-held-for-reading": dict(
        platforms=("windows",),
        hold=[(".vscode/settings.json", "read"), (".gitignore", "read")],
        unchanged=[".vscode/settings.json", ".gitignore"],
        expected=[b"  [ERR]  .vscode/settings.json: rename @.vscode/settings.json@.rulewright-",
                  b"  [WARN] Could not update .gitignore: rename @.gitignore@.rulewright-"]),
}

posix_only("nothing-lost.config-fifo", "Windows has no FIFOs; see nothing-lost.config-directory "
           "and nothing-lost.config-held-open")
posix_only("nothing-lost.documents-unreadable", "FIFOs; see nothing-lost.documents-not-readable")
posix_only("nothing-lost.templates-unreadable", "FIFOs; see nothing-lost.templates-not-readable")
posix_only("nothing-lost.settings-fifo", "Windows has no FIFOs; see "
           "nothing-lost.settings-directory and nothing-lost.settings-and-gitignore-held-open")
posix_only("nothing-lost.settings-and-gitignore-links",
           "symbolic links: Wine shows a Unix link as the file it names, not as a Windows "
           "link, so the Windows link handling is not reached")
posix_only("hostile.unreadable-documents", "FIFOs, symbolic-link loops and /dev/zero; see "
           "windows.unreadable-documents")
posix_only("hostile.output-paths-not-files", "a .gitignore that is a FIFO or a link loop; see "
           "windows.output-paths-not-files")


def link_to_shared(project, rel):
    shared = os.path.join("shared", os.path.basename(rel))
    os.makedirs(project.path("shared"), exist_ok=True)
    os.rename(project.path(rel), project.path(shared))
    os.symlink(os.path.relpath(project.path(shared), os.path.dirname(project.path(rel))),
               project.path(rel))


def make_nothing_lost_case(options):
    def run_case(ctx, project):
        rich_project(project)
        nothing_lost(ctx, project, **options)

    return run_case


for _name, _options in NOTHING_LOST.items():
    _platforms = _options.pop("platforms", PLATFORMS)
    case("nothing-lost." + _name, _platforms)(make_nothing_lost_case(_options))
for _name in WINDOWS_SKIPPED:
    CASES[_name].pop("windows", None)


# ---------------------------------------------------------------------------
# Windows: the same faults where Windows has them, and what Windows users meet.


@case("windows.unreadable-documents", platforms=("windows",))
def windows_unreadable_documents(ctx, project):
    """Documents and a template that are a directory, or held open by another program
    that shares nothing: one line each, no hang, nothing written."""
    write_config(project, coreFiles=["coding", "testing", "git"])
    project.mkdir(".ai/base/templates/agents-header.md")
    project.mkdir(".ai/base/core/coding.md")
    project.write(".ai/base/core/testing.md", b"## Tests\nWrite them.\n")
    project.write(".ai/overrides/testing.md", b"## Tests\nMine.\n")
    project.write(".ai/base/core/git.md", b"## Commits\nSmall.\n")
    with ctx.held(project.path(".ai/overrides/testing.md"), "none"), \
            ctx.held(project.path(".ai/base/core/git.md"), "none"):
        run = project.run(label="unreadable documents")
    expect_exit(run, 0)
    expect_lines(run, [
        b"  [ERR]  core/coding.md: read " + project.shown(".ai/base/core/coding.md") +
        b": Is a directory"])
    expect_line_prefix(run, b"  [ERR]  overrides/testing.md: open " +
                       project.shown(".ai/overrides/testing.md") + b": ")
    expect_line_prefix(run, b"  [ERR]  core/git.md: open " +
                       project.shown(".ai/base/core/git.md") + b": ")
    expect_lines(run, [b"  [ERR]  AGENTS.md: read " +
                       project.shown(".ai/base/templates/agents-header.md") + b": Is a directory"])
    # The testing topic keeps its base section.
    expect_done(run, 0, 1, 0)
    check(not os.path.lexists(project.path("AGENTS.md")), "AGENTS.md was written")


@case("windows.output-paths-not-files", platforms=("windows",))
def windows_output_paths_not_files(ctx, project):
    """An output path that is a directory, one below a file, a settings path and a
    .gitignore that are directories."""
    outputs_not_files_project(project)
    project.write(".gitignore/kept.txt", b"kept")
    run = project.run(label="outputs not files")
    expect_exit(run, 0)
    expect_lines(run, [b"  [ERR]  AGENTS.md: open " + project.shown("AGENTS.md") +
                       b": Is a directory; nothing was changed"])
    # Below a file, Windows shows no file: the new file beside it is what cannot be made.
    expect_line_prefix(run, b"  [ERR]  .github/copilot.md: create " +
                       project.shown(".github/copilot.md") + b".rulewright-")
    expect_lines(run, [
        b"  [ERR]  .vscode/settings.json: read " + project.shown(".vscode/settings.json") +
        b": Is a directory",
        b"  [WARN] Could not read .gitignore: read " + project.shown(".gitignore") +
        b": Is a directory"])
    expect_done(run, 0, 1, 0)
    for rel in ("AGENTS.md/kept.txt", ".vscode/settings.json/kept.txt", ".gitignore/kept.txt"):
        check(project.read(rel) == b"kept", f"{rel} changed")
    check(project.read(".github") == b"a file\n", ".github changed")


def small_project(project, root=None, config=None):
    """One topic, the agents output and the settings file, in `root` (default: the
    project's root)."""
    root = root or project.root
    files = {
        ".ai/config.json": json.dumps(config or {
            "projectName": "Small", "coreFiles": ["coding"],
            "outputs": {"copilot": {"enabled": False}}}).encode(),
        ".ai/base/templates/agents-header.md": b"# {{projectName}} ({{baseVersion}})\n",
        ".ai/base/core/coding.md": b"# Coding\n## Naming\nNames.\n",
    }
    for rel, data in files.items():
        full = os.path.join(root, rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)


SMALL_AGENTS = b"# Small (%s)\n\n\n## Coding\n\n### Naming\nNames.\n"
SMALL_SETTINGS = (b'{\n  "' + INSTRUCTIONS_KEY.encode() + b'": [\n    {\n'
                  b'      "file": ".ai/base/core/git.md"\n    }\n  ]\n}\n')
NEW_GITIGNORE = b"\n\n# Rulewright (binary)\nrulewright\nrulewright.exe\n"


def expect_small_outputs(root, stamp=b"unknown"):
    def read(rel):
        with open(os.path.join(root, rel), "rb") as f:
            return f.read()
    check(read("AGENTS.md") == SMALL_AGENTS % stamp, f"AGENTS.md: {read('AGENTS.md')!r}")
    check(read(".vscode/settings.json") == SMALL_SETTINGS, "the settings file is not as expected")
    check(read(".gitignore") == NEW_GITIGNORE, f".gitignore: {read('.gitignore')!r}")


SMALL_REPORT = [b"  [BASE]  coding.md " + EM_DASH + b" 1 sections", b"  [WRITE] AGENTS.md",
                b"  [WRITE] .vscode/settings.json", b"  [WRITE] .gitignore (added 2 entries)"]


@case("windows.non-ascii-folder", platforms=("windows",))
def non_ascii_folder(ctx, project):
    """A project in a folder such as C:\\Projets\\Équipe-été\\repo, with a topic of a non-ASCII
    name."""
    root = os.path.join(project.root, "Projets", "\u00c9quipe-\u00e9t\u00e9", "repo")
    small_project(project, root, {"projectName": "Small", "coreFiles": ["s\u00e9curit\u00e9"],
                                  "outputs": {"copilot": {"enabled": False}}})
    os.rename(os.path.join(root, ".ai/base/core/coding.md"),
              os.path.join(root, ".ai/base/core/s\u00e9curit\u00e9.md"))
    run = project.run(label="non-ASCII folder", cwd=root)
    expect_exit(run, 0)
    expect_lines(run, [b"  Base: " + os.fsencode(ctx.tool_path(os.path.join(root, ".ai", "base"))),
                       "  [BASE]  s\u00e9curit\u00e9.md ".encode() + EM_DASH + b" 1 sections"]
                 + SMALL_REPORT[1:])
    expect_done(run, 2, 1, 0)
    expect_small_outputs(root)


@case("windows.unc-path", platforms=("windows",))
def unc_path(ctx, project):
    """A project named by a UNC path, \\\\localhost\\<share>\\repo. Wine serves a UNC path
    from the folder dosdevices/unc/<server>/<share> of its prefix: the share is a link
    there to the project's parent folder."""
    prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
    check(os.path.isdir(os.path.join(prefix, "dosdevices")), f"no Wine prefix at {prefix}")
    share = os.path.basename(project.tmp)
    server = os.path.join(prefix, "dosdevices", "unc", "localhost")
    os.makedirs(server, exist_ok=True)
    link = os.path.join(server, share)
    os.symlink(project.tmp, link)
    try:
        small_project(project)
        unc = "\\\\localhost\\" + share + "\\root"
        run = project.run("--config", unc + "\\.ai\\config.json", label="UNC path",
                          cwd=project.empty)
    finally:
        os.remove(link)
    expect_exit(run, 0)
    expect_lines(run, [b"  Base: " + unc.encode() + b"\\.ai\\base"] + SMALL_REPORT)
    expect_done(run, 2, 1, 0)
    expect_small_outputs(project.root)


@case("windows.long-path", platforms=("windows",))
def long_path(ctx, project):
    """A project whose folder has a path of more than 260 characters (MAX_PATH), with
    outputs in folders that do not exist yet."""
    root = project.root
    while len(ctx.tool_path(root)) < 300:
        root = os.path.join(root, "a-folder-with-a-rather-long-name")
    small_project(project, root)
    config = ctx.tool_path(os.path.join(root, ".ai", "config.json"))
    run = project.run("--config", config, label="long path")
    expect_exit(run, 0)
    expect_lines(run, [b"  Base: " + os.fsencode(ctx.tool_path(os.path.join(root, ".ai", "base")))]
                 + SMALL_REPORT)
    expect_done(run, 2, 1, 0)
    expect_small_outputs(root)
    # A second run replaces the settings file and finds the ignore entries.
    run = project.run("--config", config, label="long path, second run")
    expect_exit(run, 0)
    expect_lines(run, SMALL_REPORT[:3])
    check(b"[WRITE] .gitignore" not in run.stdout, "the ignore file was written again")
    expect_small_outputs(root)


@case("windows.crlf-files", platforms=("windows",))
def crlf_files(ctx, project):
    """A .gitignore and a settings file written by a Windows editor, with CRLF line ends:
    the settings are kept, the ignore file gets the missing entry and line feeds."""
    small_project(project)
    project.write(".gitignore", b"# Build\r\nbuild/\r\nrulewright\r\n")
    project.write(".vscode/settings.json",
                  b'{\r\n  "editor.tabSize": 4,\r\n  "files.eol": "\\r\\n"\r\n}\r\n')
    run = project.run(label="CRLF files")
    expect_exit(run, 0)
    expect_lines(run, SMALL_REPORT[:3] + [b"  [WRITE] .gitignore (added 1 entries)"])
    check(project.read(".gitignore") ==
          b"# Build\nbuild/\nrulewright\n\n# Rulewright (binary)\nrulewright.exe\n",
          f".gitignore: {project.read('.gitignore')!r}")
    check(project.read(".vscode/settings.json") ==
          b'{\n  "editor.tabSize": 4,\n  "files.eol": "\\r\\n",\n  "' +
          INSTRUCTIONS_KEY.encode() + b'": [\n    {\n      "file": ".ai/base/core/git.md"\n'
          b"    }\n  ]\n}\n", f"settings: {project.read('.vscode/settings.json')!r}")


@case("windows.backslash-paths", platforms=("windows",))
def backslash_paths(ctx, project):
    """A configuration written with Windows separators: the paths work, the report names
    the outputs as configured, and the instruction files go into the settings as
    written."""
    small_project(project, config={
        "projectName": "Small", "coreFiles": ["coding"], "basePath": "shared\\base",
        "outputs": {"agents": {"enabled": True, "path": "docs\\AGENTS.md"},
                    "copilot": {"enabled": False},
                    "vscode": {"enabled": True, "path": ".vscode\\settings.json",
                               "instructionFiles": ["shared\\base\\core\\git.md"]}}})
    os.rename(project.path(".ai/base"), project.path("shared"))
    os.makedirs(project.path("shared/base"), exist_ok=True)
    for rel in ("templates", "core"):
        os.rename(project.path("shared/" + rel), project.path("shared/base/" + rel))
    run = project.run(label="backslash paths")
    expect_exit(run, 0)
    expect_lines(run, [b"  Base: " + project.shown("shared/base"),
                       b"  [BASE]  coding.md " + EM_DASH + b" 1 sections",
                       b"  [WRITE] docs\\AGENTS.md", b"  [WRITE] .vscode\\settings.json"])
    check(project.read("docs/AGENTS.md") == SMALL_AGENTS % b"unknown", "docs/AGENTS.md")
    check(b'"file": "shared\\\\base\\\\core\\\\git.md"' in project.read(".vscode/settings.json"),
          f"settings: {project.read('.vscode/settings.json')!r}")


@case("windows.git-programs", platforms=("windows",))
def git_programs(ctx, project):
    """git.exe is found on PATH and started; a git.bat or git.cmd met earlier on PATH is
    never started (cmd.exe would run it, whose quoting lets an argument become a
    command), and with only those the stamp is "unknown"."""
    check(ctx.fake_git, "this case needs --fake-git")
    small_project(project)
    batch = os.path.join(project.tmp, "batch")
    programs = os.path.join(project.tmp, "programs")
    os.makedirs(batch)
    os.makedirs(programs)
    marker = os.path.join(project.tmp, "batch-ran")
    for name in ("git.bat", "git.cmd"):
        with open(os.path.join(batch, name), "wb") as f:
            f.write(b'@echo v6.6.6\r\n@echo ran> "' + os.fsencode(ctx.tool_path(marker)) +
                    b'"\r\n')
    shutil.copyfile(ctx.fake_git, os.path.join(programs, "git.exe"))
    with open(os.path.join(programs, "git.rules"), "wb") as f:
        f.write(b"describe 0 v7.7.7\\n\n")
    run = project.run(label="git.bat, git.cmd, then git.exe", search=[batch, programs])
    expect_exit(run, 0)
    check(project.read("AGENTS.md") == SMALL_AGENTS % b"v7.7.7", f"{project.read('AGENTS.md')!r}")
    run = project.run(label="git.bat and git.cmd only", search=[batch])
    expect_exit(run, 0)
    check(project.read("AGENTS.md") == SMALL_AGENTS % b"unknown", f"{project.read('AGENTS.md')!r}")
    check(not os.path.exists(marker), "a batch file was started")


# ---------------------------------------------------------------------------


class Context:
    def __init__(self, binary, shrink, timeout, platform="posix", wrapper=(), helper=None,
                 fake_git=None):
        self.binary = binary
        self.shrink = shrink
        self.timeout = timeout
        self.platform = platform
        self.windows = platform == "windows"
        self.wrapper = list(wrapper)
        self.helper = helper
        self.fake_git = fake_git

    def tool_path(self, path):
        """A path of this machine as the tool sees it: under Wine the Unix root is the
        drive Z:."""
        if self.windows and os.name != "nt":
            return "Z:" + path.replace("/", "\\")
        return path

    def environment(self, home, search):
        """The environment of a run: nothing of the caller's but the sanitizer and Wine
        settings. `search` are the folders of the executable search path; under Wine they
        reach the tool through WINEPATH, and PATH is Wine's own."""
        # Wine reads file names in the encoding of the locale: UTF-8, as most systems
        # have it, so that non-ASCII folder names are seen.
        env = {"HOME": home, "LC_ALL": "C.UTF-8" if self.windows else "C", "TZ": "UTC"}
        for key, value in os.environ.items():
            if key.startswith(PASS_THROUGH_PREFIXES) or (self.windows and key.startswith("WINE")):
                env[key] = value
        if self.windows and os.name != "nt":
            env["PATH"] = "/usr/bin:/bin"
            env["WINEPATH"] = ";".join(self.tool_path(folder) for folder in search)
        else:
            env["PATH"] = (";" if self.windows else ":").join(search)
        return env

    def helper_run(self, *args):
        """Runs the Windows helper program (windows_helper.cpp) to its end."""
        check(self.helper, "this case needs --helper")
        result = subprocess.run(self.wrapper + [self.helper, *args], env=self.environment(
            tempfile.gettempdir(), []), stdin=subprocess.DEVNULL, capture_output=True,
            timeout=120)
        check(result.returncode == 0, f"windows_helper {args[0]}: exit {result.returncode}\n"
              f"{tail(result.stderr)}")
        return result.stdout

    def attributes(self, paths):
        """The Windows attributes of each file (an int), or None for a missing one."""
        lines = self.helper_run("attributes", *[self.tool_path(p) for p in paths]).split()
        return [None if line == b"missing" else int(line, 16) for line in lines]

    def set_attributes(self, path, value):
        self.helper_run("set-attributes", "%x" % value, self.tool_path(path))

    @contextlib.contextmanager
    def held(self, path, share):
        """Keeps `path` open in another Windows process with the share mode `share`
        (none, read) for the length of the block."""
        check(self.helper, "this case needs --helper")
        process = subprocess.Popen(
            self.wrapper + [self.helper, "hold", share, self.tool_path(path)],
            env=self.environment(tempfile.gettempdir(), []), stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            ready = [None]
            reader = threading.Thread(target=lambda: ready.__setitem__(
                0, process.stdout.readline()), daemon=True)
            reader.start()
            reader.join(120)
            check(ready[0].rstrip() == b"held", f"windows_helper could not hold {path}: {ready[0]!r}")
            yield
        finally:
            process.stdin.close()
            try:
                process.wait(60)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
                raise Failure(f"windows_helper did not let go of {path}")
            process.stdout.close()


def run_one(ctx, name):
    print(f"{name}")
    if ctx.platform not in CASES[name]:
        print(f"skip {name}: {WINDOWS_SKIPPED.get(name, 'not a case on ' + ctx.platform)}")
        return None
    tmp = os.path.realpath(tempfile.mkdtemp(prefix="rulewright-hostile-"))
    try:
        CASES[name][ctx.platform](ctx, Project(ctx, tmp))
    except Failure as failure:
        print(f"FAIL {name}: {failure}")
        return False
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"ok   {name}")
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", help="the rulewright executable")
    parser.add_argument("--case", action="append", default=[], help="a case name (repeatable)")
    parser.add_argument("--list", action="store_true",
                        help="print the names of the platform's cases")
    parser.add_argument("--list-skipped", action="store_true",
                        help="print the cases that have no meaning on the platform, and why")
    parser.add_argument("--platform", choices=PLATFORMS, default="posix",
                        help="windows: run a Windows build, by --wrapper (for example wine)")
    parser.add_argument("--wrapper", default="", help="command that runs Windows programs")
    parser.add_argument("--helper", help="windows_helper.exe (Windows cases)")
    parser.add_argument("--fake-git", help="the Windows fake git of the end-to-end tests")
    parser.add_argument("--scale", choices=["full", "small"], default="full",
                        help="small: huge inputs a tenth of their size (sanitizer builds)")
    parser.add_argument("--timeout", type=int, default=RUN_TIMEOUT,
                        help="seconds one run of the tool may take")
    opts = parser.parse_args()
    if opts.list:
        print("\n".join(name for name, kinds in CASES.items() if opts.platform in kinds))
        return 0
    if opts.list_skipped:
        skipped = WINDOWS_SKIPPED if opts.platform == "windows" else {
            name: "a Windows case" for name, kinds in CASES.items() if "posix" not in kinds}
        print("\n".join(f"{name}: {reason}" for name, reason in skipped.items()))
        return 0
    if not opts.binary:
        parser.error("--binary is required")
    unknown = [name for name in opts.case if name not in CASES]
    if unknown:
        parser.error("unknown case: " + ", ".join(unknown))
    ctx = Context(os.path.abspath(opts.binary), 10 if opts.scale == "small" else 1, opts.timeout,
                  opts.platform, resolve_wrapper(opts.wrapper),
                  opts.helper and os.path.abspath(opts.helper),
                  opts.fake_git and os.path.abspath(opts.fake_git))
    if ctx.windows and ctx.wrapper:
        # Wine's services start with the first program of a fresh server and inherit its
        # output: they are started here, with their output to the null device.
        subprocess.run(ctx.wrapper + ["wineboot"], env=ctx.environment(tempfile.gettempdir(), []),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=600)
    names = opts.case or [name for name, kinds in CASES.items() if ctx.platform in kinds]
    results = [run_one(ctx, name) for name in names]
    if results and all(result is None for result in results):
        return SKIPPED
    return 0 if all(result is not False for result in results) else 1


SKIPPED = 77


def resolve_wrapper(wrapper):
    words = shlex.split(wrapper)
    if words:
        words[0] = shutil.which(words[0]) or words[0]
    return words


if __name__ == "__main__":
    sys.exit(main())
