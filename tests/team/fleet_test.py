#!/usr/bin/env python3
"""`rulewright-team status` and `rulewright-team rollout` end to end, against local bare
repositories that the test makes: a standards repository with the releases v1.0.0 to
v1.3.0, and a table of application repositories (current, behind, stale, edited by hand,
overriding a locked section, a monorepo with two configurations, two configurations in one
root, an output missing, no configuration, one that does not exist, and three hostile
ones: a .gitmodules URL that begins with "-", an ext:: URL and a path with "..").

status is checked in its three formats (the JSON field by field, the Markdown table's rows,
the text table's totals); rollout forward and back over the server repositories (a refused
push among them), with --dry-run, and on the current checkout with and without --commit.
Every command that docs/fleet.md shows under a `<!-- recipe: NAME -->` line is run here.

Usage: fleet_test.py --team BIN --rulewright BIN --source-dir DIR
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import yaml

from sandbox import CONFIG_CLAUDE, Failures, Sandbox

CONFIG = """{
  "projectName": "%s",
  "basePath": "%s",
  "outputs": { "vscode": null }
}
"""
PRIVATE_MARKER = "PRIVATE-MARKER: text of the operator's own standards"
LOCKED_OVERRIDE = "# Coding\n\n## Naming\n\n- Short names are fine everywhere.\n"
PLAIN_OVERRIDE = "# Testing\n\n## Speed\n\n- Every test runs in a second.\n"

# The application repositories: name -> (release of the pointer, layout, what happens after
# the outputs were generated). The state and the row of each are what status must say.
APPS = {
    "current": ("v1.3.0", "one", None),
    "behind": ("v1.1.0", "one", None),
    "stale": ("v1.1.0", "one", "bump-only"),          # pointer moved to v1.2.0 alone
    "edited": ("v1.3.0", "one", "edit"),              # a line added to AGENTS.md by hand
    "locked": ("v1.3.0", "locked", None),             # overrides the locked "Naming"
    "monorepo": ("v1.3.0", "monorepo", None),
    "two": ("v1.3.0", "two", None),                   # .ai/config.json and .ai/claude.json
    "missing": ("v1.3.0", "one", "delete"),           # AGENTS.md not committed
    "none": (None, "none", None),
    "unfiltered": ("v1.2.0", "one", None),            # a server that does not filter blobs
    "refused": ("v1.1.0", "one", None),               # its server refuses every push
    "relative": ("v1.3.0", "one", "relative-url"),    # .gitmodules: url = ../standards.git
}
HOSTILE = {
    "dash-url": '[submodule "standards"]\n\tpath = standards\n\turl = --upload-pack=touch %s\n',
    "ext-url": '[submodule "standards"]\n\tpath = standards\n\turl = ext::sh -c touch%% %s\n',
    "dotdot-path": '[submodule "standards"]\n\tpath = ../../escape\n\turl = %s\n',
}

# What status says of each: repository -> [(config, state, version, behind, outputs states,
# overrides, lockAttempts)]; an error row has config None or the error's words.
EXPECTED = {
    "current": [(".ai/config.json", "fresh", "v1.3.0", 0, ["fresh", "fresh", "fresh"], 0, 0)],
    "behind": [(".ai/config.json", "behind", "v1.1.0", 2, ["fresh", "fresh", "fresh"], 0, 0)],
    "stale": [(".ai/config.json", "stale", "v1.2.0", 1, ["stale", "stale", "fresh"], 0, 0)],
    "edited": [(".ai/config.json", "edited", "v1.3.0", 0, ["edited", "fresh", "fresh"], 0, 0)],
    "locked": [(".ai/config.json", "fresh", "v1.3.0", 0, ["fresh", "fresh", "fresh"], 2, 1)],
    "monorepo": [("services/billing/.ai/config.json", "fresh", "v1.3.0", 0,
                  ["fresh", "fresh", "fresh"], 0, 0),
                 ("services/ledger/.ai/config.json", "fresh", "v1.3.0", 0,
                  ["fresh", "fresh", "fresh"], 0, 0)],
    "two": [(".ai/claude.json", "fresh", "v1.3.0", 0, ["fresh", "fresh"], 0, 0),
            (".ai/config.json", "fresh", "v1.3.0", 0, ["fresh", "fresh", "fresh"], 0, 0)],
    "missing": [(".ai/config.json", "missing", "v1.3.0", 0, ["missing", "fresh", "fresh"], 0, 0)],
    "unfiltered": [(".ai/config.json", "behind", "v1.2.0", 1, ["fresh", "fresh", "fresh"], 0, 0)],
    "refused": [(".ai/config.json", "behind", "v1.1.0", 2, ["fresh", "fresh", "fresh"], 0, 0)],
    "relative": [(".ai/config.json", "fresh", "v1.3.0", 0, ["fresh", "fresh", "fresh"], 0, 0)],
}
# Repositories that other people control, each trying one thing: name -> (what the
# repository holds, the words of its error row, None where its row is no error but must
# keep every format whole). "{private}" is a repository of the operator's, outside the
# servers' directory, that no repository may have read.
CONFIG_TEXT = """{
  "projectName": "x",
  "basePath": "%s",
  "coreFiles": %s,
  "outputs": { "vscode": null, "agents": { "path": %s } }
}
"""
OUTSIDE = [
    ("private-file-url", {"url": "file://{private}"}, "not in the same place"),
    ("private-path", {"url": "{private}"}, "not in the same place"),
    ("climbs", {"url": "../" * 12 + "private/private.git"}, "climbs above the root"),
    ("newline-output", {"config": CONFIG_TEXT % (
        "standards", '["coding"]', '"AGENTS.md\\n.github/workflows/evil.yml"')},
     "control character"),
    ("newline-topic", {"config": CONFIG_TEXT % (
        "standards", '["coding\\nsecurity", "coding"]', '"AGENTS.md"')}, "control character"),
    ("huge-agents", {"files": {"AGENTS.md": "# Huge\n" + "x" * (3 << 20)}},
     "larger than the limit"),
    ("many-topics", {"config": CONFIG_TEXT % (
        "standards", json.dumps(["coding"] * 5000), '"AGENTS.md"')}, "bytes in all"),
    ("terminal-names", {"dir": b"odd\x1b]0;owned\x07"}, "control character"),
    ("markup-names", {"dir": b"a |<img src=x>&\xff"}, None),
]

ERRORS = {
    "none": "no configuration",
    "absent": "cannot fetch",
    "dash-url": "",          # refused by git's check of what it fetches, or by the program
    "ext-url": "ext::",
    "dotdot-path": "leads out of the repository",
}


class World(Sandbox):
    def __init__(self, args, tmp):
        super().__init__(args, tmp, merge_stderr=False)
        self.toolTmp = self.path("tool-tmp")
        os.makedirs(self.toolTmp)
        self.env["TMPDIR"] = self.toolTmp
        self.servers = self.path("servers")
        os.makedirs(self.servers)
        self.standards = self.make_standards()
        # Tags that name a tree and a blob: no release, however new their names.
        tree = self.git(self.standards, "rev-parse", "v1.3.0^{tree}").stdout.strip()
        blob = self.git(self.standards, "rev-parse", "v1.3.0:core/coding.md").stdout.strip()
        self.git(self.standards, "tag", "v10.0.0", tree)
        self.git(self.standards, "tag", "-a", "-m", "blob", "v11.0.0", blob)
        self.marker = self.path("hostile-marker")
        self.private = self.make_private()

    def bare(self, work, name, allow_filter=True):
        origin = os.path.join(self.servers, name + ".git")
        self.git(self.tmp, "clone", "-q", "--bare", work, origin)
        if allow_filter:
            self.git(origin, "config", "uploadpack.allowFilter", "true")
        return origin

    def make_standards(self):
        return self.bare(self.standards_work(), "standards")

    def make_app(self, name, release, layout, after):
        work = self.path("work", name)
        os.makedirs(work)
        self.git(work, "init", "-q")
        self.write(work, "README.md", "%s\n" % name)
        configs = []
        if layout != "none":
            self.git(work, "submodule", "add", "-q", self.standards, "standards")
            self.git(os.path.join(work, "standards"), "checkout", "-q", release)
            if layout == "monorepo":
                for service in ("billing", "ledger"):
                    rel = "services/%s/.ai/config.json" % service
                    self.write(work, rel, CONFIG % (service, "../../standards"))
                    configs.append(rel)
            else:
                self.write(work, ".ai/config.json", CONFIG % (name, "standards"))
                configs.append(".ai/config.json")
            if layout == "two":
                self.write(work, ".ai/claude.json", CONFIG_CLAUDE)
                configs.append(".ai/claude.json")
            if layout == "locked":
                self.write(work, ".ai/overrides/coding.md", LOCKED_OVERRIDE)
                self.write(work, ".ai/overrides/testing.md", PLAIN_OVERRIDE)
        self.write(work, ".gitattributes", "*.md text eol=lf\n")
        self.git(work, "add", "-A")
        for config in configs:
            self.run(work, "rulewright", "--config", config)
        self.git(work, "add", "-A")
        self.git(work, "commit", "-qm", "Start")
        if after == "bump-only":
            self.git(os.path.join(work, "standards"), "checkout", "-q", "v1.2.0")
            self.git(work, "commit", "-qam", "Bump the standards alone")
        elif after == "edit":
            with open(os.path.join(work, "AGENTS.md"), "a") as f:
                f.write("\nA line written by hand.\n")
            self.git(work, "commit", "-qam", "Edit AGENTS.md by hand")
        elif after == "relative-url":
            self.git(work, "config", "-f", ".gitmodules", "submodule.standards.url",
                     "../standards.git")
            self.git(work, "commit", "-qam", "The standards by a relative URL")
        elif after == "delete":
            self.git(work, "rm", "-q", "AGENTS.md")
            self.git(work, "commit", "-qm", "Drop AGENTS.md")
        return self.bare(work, name, allow_filter=(name != "unfiltered"))

    def make_hostile(self, name, gitmodules):
        work = self.path("work", name)
        os.makedirs(work)
        self.git(work, "init", "-q")
        self.write(work, ".ai/config.json", CONFIG % (name, "standards"))
        head = self.git(self.standards, "rev-parse", "v1.3.0").stdout.strip()
        self.git(work, "update-index", "--add", "--cacheinfo", "160000,%s,standards" % head)
        self.write(work, ".gitmodules", gitmodules)
        self.git(work, "add", "-A")
        self.git(work, "commit", "-qm", "Hostile")
        return self.bare(work, name)

    def make_outside(self, name, holds):
        """A repository of OUTSIDE: the pointer "standards" at v1.3.0 (of the private
        repository where it names that one: a rollout to v1.3.0 would push its text), and
        what it holds."""
        work = self.path("work", name)
        os.makedirs(work)
        self.git(work, "init", "-q")
        url = holds.get("url", self.standards)
        source = self.private if "{private}" in url else self.standards
        head = self.git(source, "rev-parse", "v1.3.0").stdout.strip()
        url = url.replace("{private}", self.private)
        self.write(work, ".gitmodules",
                   '[submodule "standards"]\n\tpath = standards\n\turl = %s\n' % url)
        config = holds.get("config", CONFIG_TEXT % ("standards", '["coding"]', '"AGENTS.md"'))
        top = holds.get("dir")
        if top:
            os.makedirs(os.path.join(os.fsencode(work), top, b".ai"))
            with open(os.path.join(os.fsencode(work), top, b".ai", b"config.json"), "w") as fh:
                fh.write(config.replace('"standards"', '"../standards"'))
        else:
            self.write(work, ".ai/config.json", config)
        for rel, text in holds.get("files", {}).items():
            self.write(work, rel, text)
        self.git(work, "add", "-A")
        self.git(work, "update-index", "--add", "--cacheinfo", "160000,%s,standards" % head)
        self.git(work, "commit", "-qm", "Outside")
        return "file://" + self.bare(work, name)

    def make_private(self):
        """The operator's own standards, outside the servers: the releases, each with a line
        no repository may carry."""
        work = self.path("private-work")
        shutil.copytree(self.path("standards-work"), work)
        with open(os.path.join(work, "core", "coding.md"), "a") as fh:
            fh.write("\n## Private\n\n%s\n" % PRIVATE_MARKER)
        self.git(work, "commit", "-qam", "Private")
        self.git(work, "tag", "-f", "v1.3.0")
        origin = self.path("private", "private.git")
        self.git(self.tmp, "clone", "-q", "--bare", work, origin)
        return origin

    def team_run(self, cwd, *args, check=False, input=None, env=None):
        return self.run(cwd, self.team, *args, check=check, input=input, env=env)


def snapshot(root, skip):
    """Every file below root (but the directory `skip`), with its size and time."""
    out = {}
    for base, dirs, files in os.walk(root):
        if os.path.abspath(base).startswith(os.path.abspath(skip)):
            continue
        for name in files:
            full = os.path.join(base, name)
            st = os.lstat(full)
            out[full] = (st.st_size, st.st_mtime_ns)
    return out


def local(url):
    """The directory of a repository named by a path or a file:// URL."""
    return url[len("file://"):] if url.startswith("file://") else url


def refs(world, origin):
    return world.git(local(origin), "for-each-ref", "--format=%(refname) %(objectname)").stdout


# --- status -----------------------------------------------------------------------------

def check_status(world, f, urls):
    names = list(urls)
    given = [urls[n] for n in names]
    before = snapshot(world.tmp, world.toolTmp)
    proc = world.team_run(world.tmp, "status", "--format", "json", *given)
    f.check(proc.returncode == 1, "status --format json exits %d, not 1:\n%s" %
            (proc.returncode, proc.stderr))
    rows = json.loads(proc.stdout)
    f.check(snapshot(world.tmp, world.toolTmp) == before,
            "status changed files outside its temporary directory")
    f.check(os.listdir(world.toolTmp) == [], "status leaves its temporary directory behind: %s"
            % os.listdir(world.toolTmp))
    f.check(not os.path.exists(world.marker), "a hostile repository ran a program")
    by_repo = {}
    for row in rows:
        for key in ("repository", "config", "state", "standards", "newest", "behind", "outputs",
                    "overrides", "overrideTopics", "lockAttempts", "lockWarnings", "error"):
            f.check(key in row, "a JSON row has no %r: %r" % (key, row))
        by_repo.setdefault(row["repository"], []).append(row)
    f.check([r["repository"] for r in rows] ==
            [u for n in names for u in [urls[n]] * len(EXPECTED.get(n, [None]))],
            "the rows are not one per configuration in the order given: %r" %
            [r["repository"] for r in rows])
    for name in names:
        got = by_repo.get(urls[name], [])
        if name in EXPECTED:
            want = EXPECTED[name]
            f.check(len(got) == len(want), "%s: %d rows, not %d" % (name, len(got), len(want)))
            for row, (config, state, version, behind, outputs, overrides, locks) in zip(got, want):
                what = "%s %s" % (name, config)
                f.check(row["config"] == config, "%s: config %r" % (what, row["config"]))
                f.check(row["state"] == state, "%s: state %r, not %r (%r)" %
                        (what, row["state"], state, row))
                f.check(row["error"] is None, "%s: error %r" % (what, row["error"]))
                std = row["standards"] or {}
                f.check(std.get("version") == version, "%s: version %r" % (what, std))
                f.check(std.get("path") == "standards", "%s: pointer path %r" % (what, std))
                # A relative URL resolved against the repository's own.
                url = "file://" + world.standards if name == "relative" else world.standards
                f.check(std.get("url") == url, "%s: standards URL %r" % (what, std))
                f.check(re.fullmatch(r"[0-9a-f]{40}", std.get("commit", "")) is not None,
                        "%s: commit %r" % (what, std))
                f.check(row["behind"] == behind, "%s: behind %r, not %r" % (what, row["behind"], behind))
                f.check(row["newest"] == "v1.3.0", "%s: newest %r" % (what, row["newest"]))
                f.check([o["state"] for o in row["outputs"]] == outputs,
                        "%s: outputs %r, not %r" % (what, row["outputs"], outputs))
                f.check(row["overrides"] == overrides and len(row["overrideTopics"]) == overrides,
                        "%s: overrides %r %r" % (what, row["overrides"], row["overrideTopics"]))
                f.check(row["lockAttempts"] == locks and len(row["lockWarnings"]) == locks,
                        "%s: lockAttempts %r %r" % (what, row["lockAttempts"], row["lockWarnings"]))
                if locks:
                    f.check("Naming" in row["lockWarnings"][0],
                            "%s: the lock warning does not name the section: %r" %
                            (what, row["lockWarnings"]))
        else:
            f.check(len(got) == 1, "%s: %d rows, not one" % (name, len(got)))
            if got:
                row = got[0]
                f.check(row["state"] == "failed" and row["error"] and ERRORS[name] in row["error"],
                        "%s: not a failed row naming %r: %r" % (name, ERRORS[name], row))
    # Markdown: a row per configuration, the error in the row.
    md = world.team_run(world.tmp, "status", "--format", "markdown", "--jobs", "1", *given)
    f.check(md.returncode == 1, "status --format markdown exits %d" % md.returncode)
    table = [line for line in md.stdout.splitlines() if line.startswith("| ")]
    f.check(table[0].startswith("| Repository | Configuration | State |"),
            "the Markdown table's head: %r" % table[:1])
    body = [[c.strip() for c in line.strip("|").split(" | ")] for line in table[1:]]
    f.check(len(body) == len(rows), "the Markdown table has %d rows, the JSON %d" %
            (len(body), len(rows)))
    for cells, row in zip(body, rows):
        f.check(cells[0] == row["repository"] and cells[2] == row["state"],
                "Markdown row %r against %r" % (cells, row))
        if row["state"] == "failed":
            f.check(cells[7].startswith("error: "), "Markdown error row %r" % cells)
    f.check(md.stdout.replace("\t", "") == md.stdout and "|---|" in md.stdout,
            "the Markdown table has no separator line")
    # Text: the totals.
    text = world.team_run(world.tmp, "status", *given)
    counts = {}
    for row in rows:
        counts[row["state"]] = counts.get(row["state"], 0) + 1
    last = text.stdout.strip().splitlines()[-1]
    f.check(last.startswith("%d rows in %d repositories:" % (len(rows), len(names))),
            "text totals: %r" % last)
    for state, n in counts.items():
        f.check("%d %s" % (n, state) in last, "text totals lack %d %s: %r" % (n, state, last))
    # Repositories from standard input; all fresh exits 0; bad usage 2.
    ok = world.team_run(world.tmp, "status", "-", input="%s\n\n%s\n" % (urls["current"], urls["two"]))
    f.check(ok.returncode == 0, "status of fresh repositories exits %d:\n%s%s" %
            (ok.returncode, ok.stdout, ok.stderr))
    f.check(ok.stdout.strip().splitlines()[-1] == "3 rows in 2 repositories: 3 fresh",
            "status of fresh repositories: %r" % ok.stdout)
    # --behind-ok: a row merely behind passes, every other state still fails.
    for given_names, code in ((["current", "behind", "unfiltered"], 0), (["behind", "stale"], 1),
                              (["behind", "missing"], 1), (["behind", "none"], 1)):
        proc = world.team_run(world.tmp, "status", "--behind-ok", *[urls[n] for n in given_names])
        f.check(proc.returncode == code, "status --behind-ok of %s exits %d, not %d:\n%s%s" %
                (given_names, proc.returncode, code, proc.stdout, proc.stderr))
    for bad in (["status"], ["status", "--format", "yaml", urls["current"]],
                ["status", "--jobs", "0", urls["current"]], ["status", "--what"]):
        f.check(world.team_run(world.tmp, *bad).returncode == 2, "%r does not exit 2" % bad)
    # Variables that would point git elsewhere (as in a hook's environment) change nothing.
    odd = world.team_run(world.tmp, "status", "--format", "json", urls["current"],
                         env={"GIT_DIR": local(urls["behind"]), "GIT_WORK_TREE": world.tmp,
                              "GIT_INDEX_FILE": world.path("no-index"),
                              "GIT_OBJECT_DIRECTORY": world.path("no-objects")})
    f.check(odd.returncode == 0 and json.loads(odd.stdout)[0]["state"] == "fresh",
            "status with GIT_DIR and the like set: %s%s" % (odd.stdout, odd.stderr))
    # --standards names the standards repository for every pointer.
    named = world.team_run(world.tmp, "status", "--format", "json", "--standards",
                           "file://" + world.standards, urls["behind"])
    row = json.loads(named.stdout)[0]
    f.check(row["standards"]["url"] == "file://" + world.standards and row["behind"] == 2,
            "status --standards: %r" % row)


# --- Repositories other people control -------------------------------------------------

def run_bytes(world, cwd, *cmd, env=None):
    full = dict(world.env)
    full.update(env or {})
    return subprocess.run(list(cmd), cwd=cwd, env=full, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)


def traced(world, *args):
    """The team program run under strace where there is one: its result, and the files it
    and its git processes opened for writing or changed, and every file they opened."""
    trace = world.path("trace-%d" % len(os.listdir(world.tmp)))
    cmd = [world.team, *args]
    if shutil.which("strace"):
        cmd = ["strace", "-f", "-qq", "-s", "4096", "-o", trace, "-e",
               "trace=open,openat,creat,mkdir,mkdirat,rename,renameat,renameat2,unlink,"
               "unlinkat,symlink,symlinkat,link,linkat", *cmd]
    proc = run_bytes(world, world.tmp, *cmd)
    opened, changed = [], []
    if os.path.exists(trace):
        with open(trace, errors="replace") as fh:
            for line in fh:
                paths = re.findall(r'"((?:[^"\\]|\\.)*)"', line)
                opened.extend(paths)
                if not paths or "= -1" in line:
                    continue
                if re.search(r"\b(link|rename|symlink)", line):
                    changed.append(paths[-1])  # the new name; the first is read
                elif not re.search(r"\bopen(at)?\(", line) or \
                        re.search(r"O_WRONLY|O_RDWR|O_CREAT", line):
                    changed.append(paths[0])
        os.remove(trace)
    return proc, opened, changed


def check_outside(world, f, urls):
    """Each repository of OUTSIDE gets its error row, the others keep theirs, nothing is
    read from the operator's private repository or written outside the temporary
    directory, every format stays whole, and rollout pushes none of them."""
    names = ["current", "behind"] + [name for name, _, _ in OUTSIDE] + ["token"]
    given = [urls[n] for n in names]
    alone = json.loads(world.team_run(world.tmp, "status", "--format", "json", urls["current"],
                                      urls["behind"]).stdout)
    proc, opened, changed = traced(world, "status", "--format", "json", "--max-file-size", "1M",
                                   *given)
    f.check(proc.returncode == 1, "status of outside repositories exits %d: %s" %
            (proc.returncode, proc.stderr))
    try:
        rows = json.loads(proc.stdout.decode("utf-8"))  # strict: invalid UTF-8 fails here
    except ValueError as error:
        f.check(False, "status JSON of outside repositories: %s: %r" % (error, proc.stdout))
        return
    by = {}
    for row in rows:
        by.setdefault(row["repository"], []).append(row)
    f.check(by.get(urls["current"]) == alone[:1] and by.get(urls["behind"]) == alone[1:],
            "the other rows changed beside outside repositories:\n%r\n%r" % (rows, alone))
    for name, holds, words in OUTSIDE + [("token", None, "cannot fetch")]:
        got = by.get(urls[name].replace("x-token:s3cret@", ""), [])
        if words is None:
            f.check(len(got) == 1 and got[0]["state"] == "missing",
                    "%s: row %r" % (name, got))
            continue
        f.check(len(got) == 1 and got[0]["state"] == "failed" and words in (got[0]["error"] or ""),
                "%s: not a failed row naming %r: %r" % (name, words, got))
        if name.startswith("private"):
            f.check("--allow-standards" in got[0]["error"],
                    "%s: the error names no option: %r" % (name, got[0]["error"]))
    private = os.path.dirname(world.private)
    f.check(not any(p.startswith(private) for p in opened),
            "status opened the private repository: %r" % [p for p in opened if private in p])
    allowed = (world.toolTmp, "/dev/", "/proc/", "/sys/")
    outside = [p for p in changed if p.startswith("/") and not p.startswith(allowed)]
    f.check(outside == [], "status wrote outside its temporary directory: %r" % outside[:5])
    f.check(os.listdir(world.toolTmp) == [], "status leaves its temporary directory")
    for fmt in ("markdown", "text"):
        shown = run_bytes(world, world.tmp, world.team, "status", "--format", fmt,
                          "--max-file-size", "1M", *given).stdout
        for bad in (b"\x1b", b"\x07", b"s3cret") + ((b"<img",) if fmt == "markdown" else ()):
            f.check(bad not in shown, "status --format %s shows %r:\n%r" % (fmt, bad, shown))
        shown.decode("utf-8")
        if fmt == "markdown":
            table = [l for l in shown.split(b"\n") if l.startswith(b"| ")]
            f.check(len(table) == len(rows) + 1, "the Markdown table has %d rows for %d" %
                    (len(table) - 1, len(rows)))
        else:
            lines = shown.decode().strip().split("\n")
            f.check(len(lines) == len(rows) + 2, "the text table has %d lines for %d rows" %
                    (len(lines), len(rows)))
    # The allow-list replaces the place of the repository: the private standards then count,
    # the servers' own do not.
    listed = json.loads(world.team_run(
        world.tmp, "status", "--format", "json", "--allow-standards",
        os.path.dirname(world.private) + "/", urls["private-file-url"], urls["behind"]).stdout)
    f.check(listed[0]["error"] is None and
            listed[0]["standards"]["url"] == "file://" + world.private and
            "allow-list" in (listed[1]["error"] or ""), "status --allow-standards: %r" % listed)
    # Rollout: every outside repository listed with its error, none of them changed on its
    # server, the fresh one moved.
    fresh = world.make_app("outside-neighbour", "v1.1.0", "one", None)
    movers = [fresh] + [urls[name] for name, _, words in OUTSIDE if words] + [urls["token"]]
    before = {u: refs(world, u) for u in movers if "s3cret" not in u}
    out = world.team_run(world.tmp, "rollout", "--to", "v1.3.0", "--max-file-size", "1M", *movers)
    f.check(out.returncode == 1, "rollout of outside repositories exits %d:\n%s%s" %
            (out.returncode, out.stdout, out.stderr))
    f.check("s3cret" not in out.stdout + out.stderr, "rollout shows the token")
    for url, was in before.items():
        now = refs(world, url)
        if url == fresh:
            f.check("refs/heads/standards/v1.3.0" in now, "rollout did not move its neighbour")
        else:
            f.check(now == was, "rollout changed %s on its server" % url)
            f.check(re.search(r"^  %s: \w+: " % re.escape(url), out.stderr, re.M),
                    "rollout does not list %s:\n%s" % (url, out.stderr))
    for url in before:
        log = world.git(local(url), "log", "-p", "--all", check=False).stdout
        f.check(PRIVATE_MARKER not in log, "%s carries the private text" % url)
    check_allowed_rollout(world, f)


DEPT_CONFIG = """{
  "projectName": "dept",
  "basePath": "dept",
  "outputs": { "agents": { "enabled": true, "path": "DEPT.md" }, "copilot": null, "vscode": null }
}
"""


def check_allowed_rollout(world, f):
    """Two standards repositories with the same tag names (a company's and a department's):
    with the department's alone on the allow-list, rollout moves that one and leaves the
    company's pointer and the configuration that reads it as they are."""
    dept = world.path("servers", "dept.git")
    world.git(world.tmp, "clone", "-q", "--bare", world.standards, dept)
    work = world.path("work", "two-standards")
    os.makedirs(work)
    world.git(work, "init", "-q")
    for path, url in (("standards", world.standards), ("dept", dept)):
        world.git(work, "submodule", "add", "-q", url, path)
        world.git(os.path.join(work, path), "checkout", "-q", "v1.1.0")
    world.write(work, ".ai/config.json", CONFIG % ("company", "standards"))
    world.write(work, ".ai/dept.json", DEPT_CONFIG)
    world.git(work, "add", "-A")
    for config in (".ai/config.json", ".ai/dept.json"):
        world.run(work, "rulewright", "--config", config)
    world.git(work, "add", "-A")
    world.git(work, "commit", "-qm", "Two standards")
    origin = "file://" + world.bare(work, "two-standards")
    both = world.team_run(world.tmp, "rollout", "--to", "v1.3.0", origin)
    f.check(both.returncode == 1 and "--submodule" in both.stderr,
            "rollout of two standards with one tag: %s%s" % (both.stdout, both.stderr))
    one = world.team_run(world.tmp, "rollout", "--to", "v1.3.0", "--allow-standards",
                         "file://" + dept, origin)
    f.check(one.returncode == 0, "rollout --allow-standards: %s%s" % (one.stdout, one.stderr))
    ref = "refs/heads/standards/v1.3.0"
    pointers = {p: world.git(local(origin), "rev-parse", "%s:%s" % (ref, p), check=False)
                .stdout.strip() for p in ("standards", "dept")}
    want = {"standards": world.git(world.standards, "rev-parse", "v1.1.0").stdout.strip(),
            "dept": world.git(dept, "rev-parse", "v1.3.0").stdout.strip()}
    f.check(pointers == want, "rollout --allow-standards moved %r, not %r" % (pointers, want))
    changed = world.git(local(origin), "diff", "--name-only", "main", ref, check=False).stdout
    f.check(changed.split() == ["DEPT.md", "dept"],
            "rollout --allow-standards changed %r" % changed)


def check_signals(world, f, urls):
    """SIGINT and SIGTERM while the clones run: exit 130 and 143, no temporary directory."""
    slow = world.path("slow-bin")
    os.makedirs(slow, exist_ok=True)
    real = shutil.which("git", path=world.env["PATH"])
    with open(os.path.join(slow, "git"), "w") as fh:
        fh.write("#!/bin/sh\nsleep 0.5\nexec %s \"$@\"\n" % real)
    os.chmod(os.path.join(slow, "git"), 0o755)
    env = dict(world.env)
    env["PATH"] = slow + os.pathsep + env["PATH"]
    for sig, code in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
        proc = subprocess.Popen([world.team, "status", "--jobs", "2"] + [urls["current"]] * 8,
                                cwd=world.tmp, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        deadline = time.time() + 10
        while not os.listdir(world.toolTmp) and time.time() < deadline:
            time.sleep(0.05)
        time.sleep(0.7)
        proc.send_signal(sig)
        proc.communicate(timeout=30)
        f.check(proc.returncode == code, "status stopped by %s exits %d, not %d" %
                (sig.name, proc.returncode, code))
        f.check(os.listdir(world.toolTmp) == [], "status stopped by %s leaves %r" %
                (sig.name, os.listdir(world.toolTmp)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--team", required=True)
    parser.add_argument("--rulewright", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    tmp = tempfile.mkdtemp(prefix="rulewright-fleet-")
    f = Failures()
    try:
        world = World(args, tmp)
        urls = {}
        for name, (release, layout, after) in APPS.items():
            urls[name] = world.make_app(name, release, layout, after)
            # Most by file:// URL, where the server filters blobs; two by their paths.
            if name not in ("current", "none"):
                urls[name] = "file://" + urls[name]
        urls["absent"] = os.path.join(world.servers, "absent.git")
        for name, text in HOSTILE.items():
            argument = world.marker if name != "dotdot-path" else world.standards
            urls[name] = "file://" + world.make_hostile(name, text % argument)
        more = dict(urls)
        for name, holds, _ in OUTSIDE:
            more[name] = world.make_outside(name, holds)
        more["token"] = "https://x-token:s3cret@127.0.0.1:9/team/app.git"
        check_outside(world, f, more)
        check_signals(world, f, urls)
        check_status(world, f, urls)
        check_rollout(world, f, urls)
        check_recipes(world, f, urls)
    finally:
        if args.keep:
            print("kept", tmp)
        else:
            shutil.rmtree(tmp, ignore_errors=True)
    for item in f.items:
        print("FAIL:", item)
    if f.items:
        return 1
    print("fleet: all cases pass")
    return 0


# --- rollout ----------------------------------------------------------------------------

def message(world, origin, ref):
    return world.git(local(origin), "log", "-1", "--format=%B", ref).stdout


def ci_check(world, origin, ref):
    """A checkout of `ref` with its submodules, and the CI check of it against its parent."""
    world.serial = getattr(world, "serial", 0) + 1
    target = world.path("ci-%d" % world.serial)
    world.git(world.tmp, "clone", "-q", origin, target)
    world.git(target, "checkout", "-q", ref)
    world.git(target, "submodule", "update", "-q", "--init")
    return world.team_run(target, "check", "--since", "HEAD^1")


# The rollouts over servers, in order: (arguments, repositories, exit code, what becomes of
# each: ("branch", NAME, BACK) pushed there, ("default", BACK) pushed to the default branch,
# BACK telling whether the commit carries the move-back trailer, ("same",) nothing to do, or
# (STEP, WORDS) not moved, listed with its step). The last is a return to v1.3.0, which the
# repository's history left: a move back by the move rule.
ROLLOUTS = [
    (["--to", "v1.3.0", "--dry-run"], ["behind", "stale", "refused", "edited"], 1,
     [("dry",), ("dry",), ("dry",), ("check", "edited by hand")]),
    (["--to", "v1.3.0"], ["behind", "stale", "monorepo", "refused", "absent", "none"], 1,
     [("branch", "standards/v1.3.0", False), ("branch", "standards/v1.3.0", False), ("same",),
      ("push", 'pre-receive hook declined); the server says: "policy: no pushes by bots", "\\x1b[2J"'), ("clone", "cannot fetch"), ("read", "no configuration")]),
    (["--to", "v1.2.0", "--push"], ["current"], 1, [("check", "--reason")]),
    (["--to", "v1.2.0", "--push", "--reason", "v1.3.0 breaks the build"],
     ["current", "two", "monorepo"], 0, [("default", True), ("default", True), ("default", True)]),
    # A rerun to the same branches is done; a branch an earlier run left (another release)
    # is updated over that run's commit.
    (["--to", "v1.3.0"], ["behind", "stale"], 0, [("done", "standards/v1.3.0"),
                                                   ("done", "standards/v1.3.0")]),
    (["--to", "v1.2.0", "--branch", "bump/std"], ["behind"], 0, [("branch", "bump/std", False)]),
    (["--to", "v1.3.0", "--branch", "bump/std"], ["behind"], 0, [("branch", "bump/std", False)]),
    (["--to", "v1.3.0", "--push", "--branch", "x"], ["current"], 2, None),
    (["--to", "v1.3.0", "--branch", "bump/standards"], ["unfiltered", "relative"], 0,
     [("branch", "bump/standards", False), ("same",)]),
    (["--to", "v1.3.0", "--push"], ["current"], 1, [("check", "returns to a release it left")]),
    # The same repository by URL: its history is read, not its last commit alone.
    (["--to", "v1.3.0", "--push"], ["current-url"], 1,
     [("check", "returns to a release it left")]),
    (["--to", "v1.3.0", "--push", "--reason", "Fixed in v1.3.0"], ["current"], 0,
     [("default", True)]),
]


def check_rollout(world, f, urls):
    urls["current-url"] = "file://" + urls["current"]
    hook = os.path.join(local(urls["refused"]), "hooks", "pre-receive")
    with open(hook, "w") as fh:
        fh.write("#!/bin/sh\necho 'policy: no pushes by bots' >&2\nprintf '\\033[2J\\n' >&2\nexit 1\n")
    os.chmod(hook, 0o755)
    for args, names, code, fates in ROLLOUTS:
        what = "rollout %s %s" % (" ".join(args), " ".join(names))
        before = {n: refs(world, urls[n]) for n in names if os.path.exists(local(urls[n]))}
        heads = {n: world.git(local(urls[n]), "rev-parse", "HEAD").stdout.strip() for n in before}
        proc = world.team_run(world.tmp, "rollout", *args, *[urls[n] for n in names])
        f.check(proc.returncode == code, "%s: exit %d, not %d\n%s%s" %
                (what, proc.returncode, code, proc.stdout, proc.stderr))
        f.check(os.listdir(world.toolTmp) == [], "%s leaves its temporary directory" % what)
        for name, fate in zip(names, fates or []):
            after = refs(world, urls[name]) if name in before else None
            if fate[0] in ("same", "dry") or fate[0] not in ("branch", "default"):
                f.check(after == before.get(name), "%s: %s changed on its server" % (what, name))
            if fate[0] == "dry":
                f.check(re.search(re.escape(urls[name]) + r": would push [0-9a-f]{12} to ",
                                  proc.stdout), "%s: %s: no 'would push' line:\n%s" %
                        (what, name, proc.stdout))
            elif fate[0] == "same":
                f.check(urls[name] + ": already at" in proc.stdout, "%s: %s: %s" %
                        (what, name, proc.stdout))
            elif fate[0] == "done":
                f.check(after == before.get(name) and
                        "%s: already on %s" % (urls[name], fate[1]) in proc.stdout,
                        "%s: %s: not done on %s:\n%s%s" % (what, name, fate[1], proc.stdout,
                                                          proc.stderr))
            elif fate[0] in ("branch", "default"):
                ref = "refs/heads/" + (fate[1] if fate[0] == "branch" else "main")
                tag = args[args.index("--to") + 1]
                body = message(world, urls[name], ref)
                f.check(body.startswith("Engineering standards %s\n" % tag),
                        "%s: %s: message %r" % (what, name, body))
                reason = args[args.index("--reason") + 1] if "--reason" in args else None
                back = fate[-1]
                f.check(("Standards-Move-Back: %s" % reason in body) == back,
                        "%s: %s: the trailer, in %r" % (what, name, body))
                parent = world.git(local(urls[name]), "rev-parse", ref + "^1").stdout.strip()
                f.check(parent == heads[name], "%s: %s: not a commit on the default branch" %
                        (what, name))
                pointer = world.git(local(urls[name]), "rev-parse", ref + ":standards").stdout.strip()
                f.check(pointer == world.git(world.standards, "rev-parse", tag + "^{commit}")
                        .stdout.strip(), "%s: %s: the pointer is not at %s" % (what, name, tag))
                ci = ci_check(world, urls[name], ref.replace("refs/heads/", "origin/"))
                f.check(ci.returncode == 0, "%s: %s: CI fails on the result:\n%s%s" %
                        (what, name, ci.stdout, ci.stderr))
            else:
                f.check(re.search(r"^  %s: %s: .*%s" % (re.escape(urls[name]), fate[0],
                                                         re.escape(fate[1])),
                                  proc.stderr, re.M),
                        "%s: %s is not listed at %s with %r:\n%s" %
                        (what, name, fate[0], fate[1], proc.stderr))
    # A branch with a commit of someone else's is refused, and stays as it is.
    theirs = world.path("theirs")
    world.git(world.tmp, "clone", "-q", local(urls["behind"]), theirs)
    world.write(theirs, "NOTES.md", "Someone's work\n")
    world.git(theirs, "add", "-A")
    world.git(theirs, "commit", "-qm", "Someone's work")
    world.git(theirs, "push", "-q", "origin", "HEAD:refs/heads/standards/v1.2.0")
    before = refs(world, urls["behind"])
    proc = world.team_run(world.tmp, "rollout", "--to", "v1.2.0", urls["behind"])
    f.check(proc.returncode == 1 and refs(world, urls["behind"]) == before and
            "push: the branch standards/v1.2.0 exists with commits that are not a rollout's"
            in proc.stderr, "rollout to a branch with someone's commit:\n%s%s" %
            (proc.stdout, proc.stderr))
    # The repositories moved now say so in status.
    rows = json.loads(world.team_run(world.tmp, "status", "--format", "json", urls["current"],
                                     urls["two"]).stdout)
    f.check([(r["standards"]["version"], r["state"]) for r in rows] ==
            [("v1.3.0", "fresh"), ("v1.2.0", "behind"), ("v1.2.0", "behind")],
            "status after the rollouts: %r" % rows)
    check_checkout(world, f, urls)


def check_checkout(world, f, urls):
    """rollout on the current checkout: the pointer moved and the outputs regenerated in the
    work tree, committed only with --commit."""
    work = world.path("checkout")
    world.git(world.tmp, "clone", "-q", "--recurse-submodules", urls["behind"], work)
    head = world.git(work, "rev-parse", "HEAD").stdout.strip()
    agents = world.read(work, "AGENTS.md")
    dry = world.team_run(work, "rollout", "--to", "v1.3.0", "--dry-run")
    f.check(dry.returncode == 0 and "would move" in dry.stdout, "checkout --dry-run: %s%s" %
            (dry.stdout, dry.stderr))
    f.check(world.git(work, "status", "--porcelain").stdout == "" and
            world.read(work, "AGENTS.md") == agents, "checkout --dry-run changed the work tree")
    plain = world.team_run(work, "rollout", "--to", "v1.3.0")
    f.check(plain.returncode == 0, "checkout rollout: %s%s" % (plain.stdout, plain.stderr))
    f.check(world.git(work, "rev-parse", "HEAD").stdout.strip() == head,
            "checkout rollout without --commit made a commit")
    changed = sorted(l[3:] for l in world.git(work, "status", "--porcelain").stdout.splitlines())
    f.check(changed == [".github/copilot-instructions.md", "AGENTS.md", "standards"],
            "checkout rollout changes %r" % changed)
    f.check("version v1.3.0" in (world.read(work, "AGENTS.md") or ""),
            "checkout rollout: AGENTS.md does not name v1.3.0")
    world.git(work, "checkout", "-q", "--", "AGENTS.md", ".github/copilot-instructions.md")
    world.git(work, "submodule", "update", "-q")
    back = world.team_run(work, "rollout", "--to", "v1.0.0", "--commit")
    f.check(back.returncode == 1 and "--reason" in back.stderr and
            world.git(work, "status", "--porcelain").stdout == "",
            "checkout move back without --reason: %s%s" % (back.stdout, back.stderr))
    done = world.team_run(work, "rollout", "--to", "v1.0.0", "--commit", "--reason", "Pinned")
    f.check(done.returncode == 0, "checkout rollout --commit: %s%s" % (done.stdout, done.stderr))
    f.check(world.git(work, "log", "-1", "--format=%B").stdout ==
            "Engineering standards v1.0.0\n\nStandards-Move-Back: Pinned\n\n",
            "checkout rollout --commit: message %r" %
            world.git(work, "log", "-1", "--format=%B").stdout)
    f.check(world.git(work, "status", "--porcelain").stdout == "",
            "checkout rollout --commit leaves changes")
    check = world.team_run(work, "check", "--since", head)
    f.check(check.returncode == 0, "check after rollout --commit: %s%s" %
            (check.stdout, check.stderr))
    # A committed link that leads out of the work tree is never written through.
    away = world.path("away")
    os.makedirs(away)
    world.git(work, "rm", "-rq", ".github")
    os.symlink(away, os.path.join(work, ".github"))
    world.git(work, "add", ".github")
    world.git(work, "commit", "-qm", "A link out")
    linked = world.team_run(work, "rollout", "--to", "v1.3.0", "--reason", "Fixed")
    f.check(linked.returncode == 1 and "leads out of the work tree" in linked.stderr and
            os.listdir(away) == [], "rollout through a link out of the work tree: %s%s %r" %
            (linked.stdout, linked.stderr, os.listdir(away)))


# --- The recipes of docs/fleet.md ---------------------------------------------------------

def recipes(source):
    """name -> the shell text of each block under a `<!-- recipe: NAME -->` line (of a YAML
    block, the `run: |` step)."""
    with open(os.path.join(source, "docs", "fleet.md")) as fh:
        lines = fh.read().split("\n")
    out = {}
    i = 0
    while i < len(lines):
        m = re.match(r"<!-- recipe: ([\w-]+) -->", lines[i])
        i += 1
        if not m:
            continue
        while not lines[i].startswith("```"):
            i += 1
        kind = lines[i][3:].strip()
        i += 1
        block = []
        while not lines[i].startswith("```"):
            block.append(lines[i])
            i += 1
        if kind == "yaml":
            run = []
            for j, line in enumerate(block):
                if line.strip() == "run: |":
                    indent = None
                    for follow in block[j + 1:]:
                        lead = len(follow) - len(follow.lstrip())
                        if indent is None:
                            indent = lead
                        if follow.strip() and lead < indent:
                            break
                        run.append(follow[indent:])
            block = run
        out[m.group(1)] = "\n".join(block) + "\n"
    return out


# name -> (the directory it runs in: "list" beside repositories.txt, "clone" a checkout of
# the behind repository; its exit code; what it leaves).
RECIPES = {
    "status-summary": ("list", 1),             # a stale repository: red
    "status-json": ("list", 0),
    "status-allow-list": ("list", 0),
    "rollout-dry-run": ("list", 0),
    "rollout-loop": ("list", 0),
    "rollout-back": ("list", 0),
    "bump-checkout": ("clone", 0),
    "per-repository": ("clone", 0),
}


def run_status_job(world, f, cwd, recipe, summary):
    """The scheduled job of the standards repository: the recipe writes and commits the
    workflow, whose steps are a checkout, the action of Rulewright's repository pinned to a
    commit with check: false (it installs and checks nothing), and the steps that run
    commands, which run here in order. Returns the last step's process."""
    tool = world.path("rulewright-server.git")
    if not os.path.isdir(tool):
        world.git(world.tmp, "clone", "-q", "--bare", world.standards, tool)
    proc = world.run(cwd, "sh", "-ec", recipe, check=False, env={
        "GIT_CONFIG_COUNT": "1", "GIT_CONFIG_KEY_0": "url.file://%s.insteadOf" % tool,
        "GIT_CONFIG_VALUE_0": "https://git.example.com/acme/rulewright.git"})
    workflow = os.path.join(cwd, ".github", "workflows", "fleet-status.yml")
    if not f.check(proc.returncode == 0 and os.path.isfile(workflow) and
                   world.git(cwd, "status", "--porcelain").stdout == "",
                   "status-summary: the workflow is not written and committed:\n%s%s" % (
                       proc.stdout, proc.stderr)):
        return None
    with open(workflow) as fh:
        steps = yaml.safe_load(fh)["jobs"]["status"]["steps"]
    with open(os.path.join(world.source, "action.yml")) as fh:
        action_inputs = yaml.safe_load(fh)["inputs"]
    head = world.git(tool, "rev-parse", "HEAD").stdout.strip()
    uses = [step.get("uses", "") for step in steps]
    tool_step = next((step for step in steps if step.get("uses", "").startswith(
        "acme/rulewright@")), {})
    given = tool_step.get("with") or {}
    f.check(uses[0].startswith("actions/checkout@") and
            tool_step.get("uses") == "acme/rulewright@" + head and
            set(given) <= set(action_inputs) and str(given.get("check")).lower() == "false",
            "status-summary: the job does not check out, then install with the action at the "
            "pinned commit and check: false: %r" % steps)
    runs = [step for step in steps if "run" in step]
    f.check(runs and not any("rulewright-team check" in step["run"] for step in runs),
            "status-summary: the job runs a check: %r" % runs)
    proc = None
    for step in runs:
        env = {k: str(v).replace("${{ secrets.FLEET_TOKEN }}", "token")
               for k, v in (step.get("env") or {}).items()}
        env["GITHUB_STEP_SUMMARY"] = summary
        proc = world.run(cwd, "bash", "-eo", "pipefail", "-c", step["run"], check=False,
                         env=env)
        if proc.returncode != 0:
            break
    return proc


def check_recipes(world, f, urls):
    found = recipes(world.source)
    f.check(sorted(found) == sorted(RECIPES), "docs/fleet.md recipes %r, the test runs %r" %
            (sorted(found), sorted(RECIPES)))
    for name, (where, code) in RECIPES.items():
        if name not in found:
            continue
        serial = len(os.listdir(world.servers))
        fresh = {}
        for app in ("behind", "stale"):
            release, layout, after = APPS[app]
            fresh[app] = world.make_app("%s-%s-%d" % (name, app, serial), release, layout, after)
        cwd = world.path("recipe-" + name)
        os.makedirs(cwd)
        if where == "clone":
            os.rmdir(cwd)
            world.git(world.tmp, "clone", "-q", fresh["behind"], cwd)
        with open(os.path.join(cwd, "repositories.txt"), "w") as fh:
            fh.write("file://%s\n%s\n" % (fresh["behind"], fresh["stale"]))
        if name == "status-allow-list":
            with open(os.path.join(cwd, "allowed-standards.txt"), "w") as fh:
                fh.write("# The standards of the servers\nfile://%s/\n" % world.servers)
        summary = os.path.join(cwd, "summary.md")
        if name == "status-summary":
            world.git(cwd, "init", "-q")
            world.git(cwd, "add", "repositories.txt")
            world.git(cwd, "commit", "-q", "-m", "Repositories")
            proc = run_status_job(world, f, cwd, found[name], summary)
        else:
            proc = world.run(cwd, "sh", "-ec", found[name], check=False,
                             env={"GITHUB_STEP_SUMMARY": summary, "FLEET_TOKEN": "token"})
        f.check(proc is not None and proc.returncode == code, "recipe %s exits %s:\n%s%s" %
                (name, proc and proc.returncode, proc and proc.stdout, proc and proc.stderr))
        if name == "status-summary":
            text = world.read(cwd, "summary.md") or ""
            f.check(text.count("| file://") + text.count("| /") == 2 and "| behind |" in text
                    and "| stale |" in text, "recipe %s: the summary %r" % (name, text))
        elif name == "status-json":
            rows = json.loads(world.read(cwd, "status.json") or "[]")
            f.check([r["state"] for r in rows] == ["behind", "stale"],
                    "recipe %s: %r" % (name, rows))
        elif name == "status-allow-list":
            f.check("failed" not in proc.stdout and "2 rows in 2 repositories: 1 behind, 1 stale"
                    in proc.stdout, "recipe %s: %s" % (name, proc.stdout))
        elif name in ("rollout-loop", "rollout-dry-run"):
            branches = [refs(world, u).count("refs/heads/") for u in fresh.values()]
            f.check(branches == ([1, 1] if name == "rollout-dry-run" else [2, 2]),
                    "recipe %s: branches %r" % (name, branches))
        elif name == "rollout-back":
            bodies = [message(world, u, "main") for u in fresh.values()]
            f.check(all(b.startswith("Engineering standards v1.0.0\n\nStandards-Move-Back: ")
                        for b in bodies), "recipe %s: messages %r" % (name, bodies))
        elif name == "bump-checkout":
            f.check(world.git(cwd, "log", "-1", "--format=%s").stdout.startswith(
                "Engineering standards"), "recipe %s: no commit" % name)
        elif name == "per-repository":
            f.check(world.git(cwd, "status", "--porcelain").stdout.strip() != "",
                    "recipe %s: nothing changed in the work tree" % name)


if __name__ == "__main__":
    sys.exit(main())
