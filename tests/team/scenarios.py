#!/usr/bin/env python3
"""The team workflow end to end, as teams use it: local bare repositories for the standards
(tags v1.0.0 to v1.3.0) and for the applications, which hold the standards as a submodule;
teammates' clones with the hooks installed (a plain git hook pair, or the pre-commit
framework with the hook of this repository by reference); CI as a depth-1 checkout of what
was pushed, as the GitHub Action makes it, running `rulewright-team check`.

The scenarios form a table: a project layout (one configuration, two in one root, a
monorepo with two roots, standards kept in the repository), a move of the standards
(forward, back with the trailer, back by accident with `commit -a`, a return to a withdrawn
release, a bot's bump of the pointer alone, a marked move back merged with --no-ff) and a
clone (default, core.autocrlf=true, no submodule.recurse). Only the cells that differ are
run. Each scenario states the exit codes, the first line of what the program says, and
what the origin holds afterwards.

Usage: scenarios.py --team BIN --rulewright BIN --source-dir DIR
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from sandbox import CONFIG_CLAUDE, Failures, Sandbox

CONFIG_ONE = """{
  "projectName": "Billing",
  "basePath": "standards",
  "outputs": {
    "vscode": { "enabled": true, "path": ".vscode/settings.json",
                "instructionFiles": ["standards/core/git.md"] }
  }
}
"""
CONFIG_SERVICE = """{
  "projectName": "%s",
  "basePath": "../../standards",
  "outputs": { "vscode": null }
}
"""
CONFIG_IN_REPO = """{
  "projectName": "Billing",
  "outputs": { "vscode": null }
}
"""


class World(Sandbox):
    def __init__(self, args, tmp):
        super().__init__(args, tmp, merge_stderr=True)
        self.env["PRE_COMMIT_HOME"] = self.path("pre-commit-cache")
        self.env["CMAKE_BUILD_PARALLEL_LEVEL"] = "4"  # a hook's build on a shared machine
        self.standards = self.path("standards.git")
        self.git(self.tmp, "clone", "-q", "--bare", self.standards_work(), self.standards)
        self.serial = 0

    def make_app(self, layout):
        """An application repository at v1.1.0 with fresh outputs, pushed to its origin."""
        self.serial += 1
        name = "app%d-%s" % (self.serial, layout)
        work = self.path(name + "-init")
        os.makedirs(work)
        self.git(work, "init", "-q")
        if layout == "in-repo":
            shutil.copytree(os.path.join(self.source, "examples", "demo", ".ai", "base"),
                            os.path.join(work, ".ai", "base"))
            self.write(work, ".ai/config.json", CONFIG_IN_REPO)
            configs = [".ai/config.json"]
        else:
            self.git(work, "submodule", "add", "-q", self.standards, "standards")
            self.git(os.path.join(work, "standards"), "checkout", "-q", "v1.1.0")
            if layout == "monorepo":
                configs = []
                for service in ("billing", "ledger"):
                    rel = "services/%s/.ai/config.json" % service
                    self.write(work, rel, CONFIG_SERVICE % service.capitalize())
                    configs.append(rel)
            else:
                self.write(work, ".ai/config.json", CONFIG_ONE)
                configs = [".ai/config.json"]
                if layout == "two":
                    self.write(work, ".ai/claude.json", CONFIG_CLAUDE)
                    configs.append(".ai/claude.json")
        self.write(work, ".gitattributes", "*.md text eol=lf\n")
        self.write(work, "README.md", "Billing\n")
        self.git(work, "add", "-A")
        for config in configs:
            self.run(work, "rulewright", "--config", config)
        self.git(work, "add", "-A")
        self.git(work, "commit", "-qm", "Start")
        origin = self.path(name + ".git")
        self.git(self.tmp, "clone", "-q", "--bare", work, origin)
        return origin, configs

    def clone(self, origin, who, autocrlf=False, recurse=True, hooks="git", rev=None,
              install="both"):
        target = self.path("%s-%s-%d" % (os.path.basename(origin)[:-4], who, self.serial))
        self.serial += 1
        opts = ["-c", "core.autocrlf=true"] if autocrlf else []
        self.git(self.tmp, "clone", "-q", *opts, "--recurse-submodules", origin, target)
        if recurse:
            self.git(target, "config", "submodule.recurse", "true")
        if hooks == "git":
            hookdir = os.path.join(target, ".git", "hooks")
            self.write(hookdir, "pre-commit", "#!/bin/sh\nexec rulewright-team hook --stage\n")
            self.write(hookdir, "commit-msg", "#!/bin/sh\nexec rulewright-team hook \"$1\"\n")
            os.chmod(os.path.join(hookdir, "pre-commit"), 0o755)
            os.chmod(os.path.join(hookdir, "commit-msg"), 0o755)
        elif hooks == "framework":
            # "habit": a configuration written before it named both stages, and a plain
            # `pre-commit install`.
            self.tool_repository()
            self.pin(target, rev or self.tool_rev, both_stages=install != "habit")
            self.git(target, "add", ".pre-commit-config.yaml")
            self.git(target, "commit", "-qm", "Hook", "--no-verify")
            if install in ("plain", "habit"):
                self.run(target, "pre-commit", "install")
            else:
                self.run(target, "pre-commit", "install", "--hook-type", "pre-commit",
                         "--hook-type", "commit-msg")
        return target

    def pin(self, repo, rev, both_stages=True):
        """The hook configuration, pinned to a commit of the tool's repository."""
        tool = self.tool_repository()
        self.write(repo, ".pre-commit-config.yaml",
                   ("default_install_hook_types: [pre-commit, commit-msg]\n" if both_stages else "") +
                   "repos:\n  - repo: %s\n    rev: %s\n    hooks:\n      - id: rulewright\n" % (tool, rev))

    def tool_repository(self):
        """This source tree's commit as a bare repository: the hook by reference."""
        bare = self.path("rulewright.git")
        if not os.path.exists(bare):
            self.git(self.tmp, "clone", "-q", "--bare", "--no-local", self.source, bare)
            # The commit the program under test was built from, as it names it.
            version = self.run(self.tmp, "rulewright-team", "--version").stdout
            self.tool_rev = re.search(r"\(commit ([0-9a-f]{40})\)", version).group(1)
        return bare

    def another_tool_commit(self):
        """A second commit of the tool's repository, after the one under test, on its
        default branch: no program on PATH was built from it."""
        bare = self.tool_repository()
        work = self.path("rulewright-next")
        if not os.path.exists(work):
            branch = self.git(bare, "symbolic-ref", "HEAD").stdout.strip()
            self.git(self.tmp, "clone", "-q", bare, work)
            self.git(work, "checkout", "-q", "--detach", self.tool_rev)
            self.git(work, "commit", "-q", "--allow-empty", "-m", "Another commit of the tool")
            self.git(work, "push", "-q", "-f", "origin", "HEAD:" + branch)
        return self.head(work)

    def commit(self, repo, message, all_files=False, extra=()):
        args = ["commit", "-q"] + (["-a"] if all_files else []) + list(extra)
        path = os.path.join(repo, ".git", "scenario-message")
        with open(path, "w") as f:
            f.write(message)
        return self.git(repo, *args, "-F", path, check=False)

    def move(self, repo, tag, path="standards"):
        self.git(os.path.join(repo, path), "checkout", "-q", tag)
        self.git(repo, "add", path)

    def ci(self, origin, branch="main", since=None, autocrlf=False):
        """A depth-1 checkout of what was pushed, as the action makes it (with
        core.autocrlf=true as on a Windows runner), and the check."""
        self.serial += 1
        target = self.path("ci-%d" % self.serial)
        opts = ["-c", "core.autocrlf=true"] if autocrlf else []
        self.git(self.tmp, "clone", "-q", *opts, "--depth", "1", "--branch", branch,
                 "file://" + origin, target)
        self.git(target, "submodule", "update", "-q", "--init", "--depth", "1")
        self.git(target, "submodule", "foreach", "--quiet", "--recursive",
                 "git fetch --quiet --tags --depth=2147483647 origin")
        self.last_ci = target
        args = ["rulewright-team", "check"] + (["--since", since] if since else [])
        return self.run(target, *args, check=False)

    def head(self, repo, ref="HEAD"):
        return self.git(repo, "rev-parse", ref).stdout.strip()


def first_line(text):
    for line in text.splitlines():
        if line.startswith("rulewright-team:") or "[FAIL]" in line:
            return re.sub(r"\b[0-9a-f]{12,40}\b", "<commit>", line)
    return ""


def generated_by_rulewright(world, repo, config):
    """What rulewright itself writes for a configuration, on a copy of the work tree."""
    copy = world.path("copy-%d" % world.serial)
    world.serial += 1
    shutil.copytree(repo, copy, symlinks=True)
    world.run(copy, "rulewright", "--config", config)
    return copy


def same_but_time(a, b, commits=False):
    """The same texts but for the time stamps (and, with `commits`, the version stamps that
    name commits of the project: standards kept in the repository)."""
    stamp = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")
    if a is None or b is None:
        return False
    a, b = stamp.sub("T", a), stamp.sub("T", b)
    if commits:
        a, b = (re.sub(r"\b[0-9a-f]{7,40}\b", "C", t) for t in (a, b))
    return a == b


# --- The scenarios ----------------------------------------------------------------------

def forward(world, f, layout, clone_kind):
    """A move of the standards to v1.2.0, committed through the hook: the hook regenerates
    and stages every configuration the pointer feeds, the origin's CI is green, and the
    outputs are what rulewright writes."""
    origin, configs = world.make_app(layout)
    dev = world.clone(origin, "dev", autocrlf=(clone_kind == "autocrlf"),
                      recurse=(clone_kind != "no-recurse"))
    before = world.head(dev)
    if layout == "in-repo":
        with open(os.path.join(dev, ".ai/base/core/coding.md"), "a") as fh:
            fh.write("\n## Rule 9\n\nA rule of the project's own standards.\n")
        world.git(dev, "add", "-A")
    else:
        world.move(dev, "v1.2.0")
    done = world.commit(dev, "Engineering standards v1.2.0")
    f.check(done.returncode == 0, "%s/%s forward: the commit fails:\n%s" % (layout, clone_kind, done.stdout))
    f.check("regenerated and staged" in done.stdout,
            "%s/%s forward: the hook does not say it regenerated:\n%s" % (layout, clone_kind, done.stdout))
    status = world.git(dev, "status", "--porcelain").stdout
    f.check(status == "", "%s/%s forward: the work tree is left changed: %r" % (layout, clone_kind, status))
    for config in configs:
        copy = generated_by_rulewright(world, dev, config)
        for out in ("AGENTS.md", "CLAUDE.md", ".github/copilot-instructions.md"):
            rel = os.path.join(os.path.dirname(os.path.dirname(config)), out)
            want = world.read(copy, rel)
            got = world.read(dev, rel)
            if want is not None or got is not None:
                got = got.replace("\r\n", "\n") if got else got
                f.check(same_but_time(want, got, layout == "in-repo"), "%s/%s forward: %s differs from rulewright's" %
                        (layout, clone_kind, rel))
    world.git(dev, "push", "-q", "origin", "main")
    ci = world.ci(origin, since=before, autocrlf=(clone_kind == "autocrlf"))
    f.check(ci.returncode == 0, "%s/%s forward: CI fails:\n%s" % (layout, clone_kind, ci.stdout))
    # Another commit right away: nothing more changes, whatever the time stamps.
    world.write(dev, "README.md", "Billing, again\n")
    again = world.commit(dev, "README", all_files=True)
    f.check(again.returncode == 0 and world.git(dev, "status", "--porcelain").stdout == "",
            "%s/%s: the hook does not settle:\n%s" % (layout, clone_kind, again.stdout))
    if layout == "monorepo":
        # A commit of one service touches only that service.
        world.write(dev, "services/billing/.ai/overrides/coding.md", "## Rule 1\n\nBilling's own.\n")
        world.git(dev, "add", "-A")
        ledger = world.read(dev, "services/ledger/AGENTS.md")
        one = world.commit(dev, "Billing's rule")
        f.check(one.returncode == 0, "monorepo: a billing commit fails:\n%s" % one.stdout)
        f.check(world.read(dev, "services/ledger/AGENTS.md") == ledger,
                "monorepo: a billing commit rewrote ledger's AGENTS.md")
        changed = world.git(dev, "show", "--name-only", "--format=", "HEAD").stdout.split()
        f.check(changed == ["services/billing/.ai/overrides/coding.md",
                            "services/billing/.github/copilot-instructions.md", "services/billing/AGENTS.md"],
                "monorepo: the billing commit holds %s" % changed)


def back_with_trailer(world, f, layout, clone_kind):
    """A deliberate move back: stopped without the trailer, passed with it, and CI green on
    the origin; the same move without the trailer, pushed past the hook, is red in CI."""
    origin, configs = world.make_app(layout)
    dev = world.clone(origin, "dev", recurse=(clone_kind != "no-recurse"))
    before = world.head(dev)
    # Past the hook, on a branch: CI stops it.
    world.git(dev, "checkout", "-q", "-b", "unmarked")
    world.move(dev, "v1.0.0")
    for config in configs:
        world.run(dev, "rulewright", "--config", config)
    world.git(dev, "add", "-A")
    world.commit(dev, "Back, unmarked", extra=["--no-verify"])
    world.git(dev, "push", "-q", "origin", "unmarked")
    red = world.ci(origin, branch="unmarked", since=before)
    f.check(red.returncode == 1 and "needs the line \"Standards-Move-Back: <reason>\"" in red.stdout,
            "back: CI passes an unmarked move back:\n%s" % red.stdout)
    world.git(dev, "checkout", "-q", "main")
    world.git(dev, "submodule", "update", "-q")
    world.move(dev, "v1.0.0")
    plain = world.commit(dev, "Standards back to v1.0.0")
    f.check(plain.returncode != 0, "back: a move back without the trailer passes the hook")
    f.check("rulewright-team: This commit moves the standards in standards from v1.1.0 back to v1.0.0, "
            "an older commit." in plain.stdout, "back: the hook's message: %s" % plain.stdout)
    f.check("Standards-Move-Back: back to v1.0.0 because ..." in plain.stdout,
            "back: the hook does not give the trailer to add:\n%s" % plain.stdout)
    marked = world.commit(dev, "Standards back to v1.0.0\n\nStandards-Move-Back: v1.1.0 breaks the build\n")
    f.check(marked.returncode == 0, "back: the move back with the trailer fails:\n%s" % marked.stdout)
    world.git(dev, "push", "-q", "origin", "main")
    ci = world.ci(origin, since=before)
    f.check(ci.returncode == 0, "back: CI fails on a marked move back:\n%s" % ci.stdout)


def merged_move_back(world, f, layout, clone_kind):
    """A marked move back on a branch, merged with --no-ff: green on the branch and on main."""
    origin, _ = world.make_app(layout)
    dev = world.clone(origin, "dev")
    world.git(dev, "checkout", "-q", "-b", "withdraw")
    world.move(dev, "v1.0.0")
    done = world.commit(dev, "Back\n\nStandards-Move-Back: v1.1.0 is withdrawn\n")
    f.check(done.returncode == 0, "merge: the marked commit fails:\n%s" % done.stdout)
    world.git(dev, "push", "-q", "origin", "withdraw")
    f.check(world.ci(origin, branch="withdraw").returncode == 0, "merge: CI red on the branch")
    world.git(dev, "checkout", "-q", "main")
    world.git(dev, "merge", "-q", "--no-ff", "-m", "Merge withdraw", "withdraw")
    world.git(dev, "push", "-q", "origin", "main")
    ci = world.ci(origin)
    f.check(ci.returncode == 0, "merge: CI red on main after a --no-ff merge:\n%s" % ci.stdout)


def accidental_back(world, f, layout, clone_kind):
    """A teammate without submodule.recurse pulls a move forward and commits with -a: the
    stale checkout of the submodule would move the standards back. Stopped, and nothing
    reaches the origin; with submodule.recurse the pull moves the submodule and the commit
    passes."""
    origin, _ = world.make_app(layout)
    lead = world.clone(origin, "lead")
    mate = world.clone(origin, "mate", recurse=(clone_kind != "no-recurse"))
    world.move(lead, "v1.2.0")
    world.commit(lead, "Engineering standards v1.2.0")
    world.git(lead, "push", "-q", "origin", "main")
    world.git(mate, "pull", "-q", "--no-rebase")
    if clone_kind == "no-recurse":
        # A change of the project while the submodule stays at the old commit.
        world.write(mate, ".ai/overrides/git.md", "## Commits\n\nOurs.\n")
        world.git(mate, "add", ".ai/overrides/git.md")
        stale = world.commit(mate, "Our commits")
        f.check(stale.returncode != 0 and first_line(stale.stdout) ==
                "rulewright-team: the standards submodule standards is at v1.1.0, and this commit would "
                "record v1.2.0." and "git submodule update --init -- standards" in stale.stdout,
                "stale submodule:\n%s" % stale.stdout)
        world.git(mate, "reset", "-q", "--", ".ai/overrides/git.md")
        os.remove(os.path.join(mate, ".ai/overrides/git.md"))
    world.write(mate, "README.md", "Billing: more\n")
    done = world.commit(mate, "README: more", all_files=True)
    if clone_kind == "no-recurse":
        f.check(done.returncode != 0, "accidental: commit -a moving the standards back passes")
        f.check("git reset -q -- standards && git submodule update --init -- standards" in done.stdout,
                "accidental: no restore command:\n%s" % done.stdout)
        f.check(world.head(mate) == world.head(lead), "accidental: a commit was made")
        # Mended as the message says, the same commit goes through with the README alone,
        # also when the time stamps of a new run would differ.
        time.sleep(1.1)
        world.git(mate, "reset", "-q", "--", "standards")
        world.git(mate, "submodule", "update", "-q", "--init", "--", "standards")
        mended = world.commit(mate, "README: more", all_files=True)
        changed = world.git(mate, "show", "--name-only", "--format=", "HEAD").stdout.split()
        f.check(mended.returncode == 0 and changed == ["README.md"],
                "accidental: mended, the commit %s holds %s:\n%s" % (mended.returncode, changed, mended.stdout))
    else:
        f.check(done.returncode == 0, "accidental (recurse): the commit fails:\n%s" % done.stdout)


def withdrawn_return(world, f, layout, clone_kind):
    """v1.2.0 rolled out, then withdrawn (back to v1.1.0 with the trailer). A teammate still
    at v1.2.0 without submodule.recurse pulls and commits with -a: the move to v1.2.0 goes
    forward, to a release the project left, and is stopped; in CI too, when pushed past the
    hook."""
    origin, _ = world.make_app(layout)
    lead = world.clone(origin, "lead")
    world.move(lead, "v1.2.0")
    world.commit(lead, "Engineering standards v1.2.0")
    world.git(lead, "push", "-q", "origin", "main")
    mate = world.clone(origin, "mate", recurse=False, autocrlf=(clone_kind == "autocrlf"))
    world.move(lead, "v1.1.0")
    done = world.commit(lead, "Back to v1.1.0\n\nStandards-Move-Back: v1.2.0 is withdrawn\n")
    f.check(done.returncode == 0, "withdrawn: the marked move back fails:\n%s" % done.stdout)
    world.git(lead, "push", "-q", "origin", "main")
    world.git(mate, "pull", "-q", "--no-rebase")
    world.write(mate, "README.md", "Billing: more\n")
    first = world.commit(mate, "README: more", all_files=True)
    f.check(first.returncode != 0, "withdrawn: the return to v1.2.0 passes the hook")
    f.check("rulewright-team: This commit moves the standards in standards from v1.1.0 to v1.2.0, which "
            "this project moved away from before" in first.stdout, "withdrawn: message:\n%s" % first.stdout)
    again = world.commit(mate, "README: more", all_files=True)
    f.check(again.returncode != 0, "withdrawn: a second attempt passes")
    # Past the hook, CI is red and names the commit.
    world.commit(mate, "README: more", all_files=True, extra=["--no-verify"])
    before = world.head(lead)
    world.git(mate, "push", "-q", "origin", "main")
    ci = world.ci(origin, since=before)
    f.check(ci.returncode == 1 and "which this project moved away from before" in ci.stdout,
            "withdrawn: CI does not stop the return:\n%s" % ci.stdout)


def bot_bump(world, f, layout, clone_kind):
    """A dependency bot's commit moves only the pointer: CI names the steps that mend it."""
    origin, configs = world.make_app(layout)
    bot = world.clone(origin, "bot", hooks=None)
    world.move(bot, "v1.3.0")
    world.commit(bot, "Bump standards from v1.1.0 to v1.3.0")
    world.git(bot, "push", "-q", "origin", "main:bump")
    ci = world.ci(origin, branch="bump")
    f.check(ci.returncode == 1, "bot: CI passes a bump without outputs")
    want = ("rulewright-team: %s was not regenerated after the standards moved to v1.3.0 "
            "(a bump of the submodule alone)." % ("AGENTS.md" if layout != "monorepo"
                                                 else "services/billing/AGENTS.md"))
    f.check(first_line(ci.stdout) == want, "bot: CI says %r, not %r" % (first_line(ci.stdout), want))
    f.check("git submodule update --init -- standards && rulewright --config %s" % configs[0] in ci.stdout,
            "bot: CI does not name the steps:\n%s" % ci.stdout)
    f.check("a change made by hand" not in ci.stdout, "bot: CI speaks of a change by hand")


def hand_edit(world, f, layout, clone_kind):
    """An output edited by hand: the hook stops and keeps it; CI says where such a change belongs."""
    origin, _ = world.make_app(layout)
    dev = world.clone(origin, "dev", autocrlf=(clone_kind == "autocrlf"))
    agents = world.read(dev, "AGENTS.md")
    world.write(dev, "AGENTS.md", agents + "My own rule.\n")
    world.git(dev, "add", "AGENTS.md")
    done = world.commit(dev, "My rule")
    f.check(done.returncode != 0, "hand edit: the hook passes it")
    f.check(first_line(done.stdout) == "rulewright-team: AGENTS.md was edited by hand, and regenerating "
            "it would overwrite the edit (kept as it is).", "hand edit: %s" % done.stdout)
    f.check(world.read(dev, "AGENTS.md").replace("\r\n", "\n") == (agents + "My own rule.\n").replace("\r\n", "\n"),
            "hand edit: the edit is lost")
    world.commit(dev, "My rule", extra=["--no-verify"])
    world.git(dev, "push", "-q", "origin", "main")
    ci = world.ci(origin, autocrlf=(clone_kind == "autocrlf"))
    f.check(ci.returncode == 1 and "belongs in an override document" in ci.stdout,
            "hand edit: CI:\n%s" % ci.stdout)
    # Committed past the hook, the edit stops the next commit of the project's sources too,
    # as CI and status judge it, and stays.
    world.write(dev, ".ai/overrides/security.md", "## Secrets\n\nMine.\n")
    world.git(dev, "add", ".ai/overrides/security.md")
    later = world.commit(dev, "Our rule on secrets")
    f.check(later.returncode != 0 and "AGENTS.md was edited by hand" in later.stdout,
            "hand edit: a later commit passes the committed edit:\n%s" % later.stdout)
    f.check("My own rule." in world.read(dev, "AGENTS.md"), "hand edit: the committed edit is lost")
    world.git(dev, "reset", "-q", "--", ".ai/overrides/security.md")
    os.remove(os.path.join(dev, ".ai/overrides/security.md"))
    # A version stamp written as an option of git is no option: nothing is written.
    target = world.path("written-by-a-stamp")
    world.write(dev, "AGENTS.md", agents.replace("v1.1.0", "--output=" + target))
    world.commit(dev, "A stamp of my own", all_files=True, extra=["--no-verify"])
    world.git(dev, "push", "-q", "origin", "main")
    ci = world.ci(origin)
    f.check(ci.returncode == 1 and not os.path.exists(target),
            "hand edit: a stamp became an option of git:\n%s" % ci.stdout)


def configuration_faults(world, f, layout, clone_kind):
    """An unknown key and strict mode as the configuration says."""
    origin, _ = world.make_app(layout)
    dev = world.clone(origin, "dev")
    config = world.read(dev, ".ai/config.json")
    world.write(dev, ".ai/config.json", config.replace('"basePath"', '"stict": true,\n  "basePath"'))
    world.git(dev, "add", "-A")
    done = world.commit(dev, "Strict")
    f.check(done.returncode != 0 and '.ai/config.json: line 3, column 3: unknown key "stict" '
            "(rulewright ignores it)" in done.stdout, "unknown key:\n%s" % done.stdout)
    world.git(dev, "checkout", "-q", "HEAD", "--", ".ai/config.json")
    # A lock warning: shown in every mode, a failure only where the configuration is strict.
    world.write(dev, ".ai/overrides/security.md", "## Secrets\n\nMine.\n")
    world.git(dev, "add", "-A")
    lenient = world.commit(dev, "Override a locked section")
    warning = '  [WARN] LOCKED section "Secrets" cannot be overridden (source: core/security.md).'
    f.check(lenient.returncode == 0 and warning in lenient.stdout, "lock, lenient:\n%s" % lenient.stdout)
    world.write(dev, ".ai/config.json", config.replace('"basePath"', '"strict": true,\n  "basePath"'))
    world.git(dev, "add", "-A")
    strict = world.commit(dev, "Strict")
    f.check(strict.returncode != 0 and warning in strict.stdout and
            'strict mode is on ("strict": true)' in strict.stdout, "lock, strict:\n%s" % strict.stdout)


def framework(world, f, layout, clone_kind):
    """The hook by reference through the pre-commit framework: a move forward stops once
    with the regenerated outputs in the work tree and passes when they are staged; a move
    back needs the trailer at the commit-msg stage; try-repo with --all-files runs it."""
    origin, _ = world.make_app(layout)
    dev = world.clone(origin, "dev", hooks="framework")
    world.move(dev, "v1.2.0")
    first = world.commit(dev, "Engineering standards v1.2.0")
    f.check(first.returncode != 0 and "files were modified by this hook" in first.stdout,
            "framework: the first attempt:\n%s" % first.stdout)
    world.git(dev, "add", "-A")
    second = world.commit(dev, "Engineering standards v1.2.0")
    f.check(second.returncode == 0, "framework: the second attempt:\n%s" % second.stdout)
    world.move(dev, "v1.0.0")
    world.run(dev, "rulewright", "--config", ".ai/config.json")
    world.git(dev, "add", "-A")
    back = world.commit(dev, "Back")
    f.check(back.returncode != 0 and "Standards-Move-Back" in back.stdout, "framework: back:\n%s" % back.stdout)
    marked = world.commit(dev, "Back\n\nStandards-Move-Back: v1.2.0 is withdrawn\n")
    f.check(marked.returncode == 0, "framework: marked back:\n%s" % marked.stdout)
    tried = world.run(dev, "pre-commit", "try-repo", world.tool_repository(), "rulewright", "--ref",
                      world.tool_rev, "--all-files", check=False)
    f.check(tried.returncode == 0 and re.search(r"^rulewright\.+Passed$", tried.stdout, re.M) is not None,
            "framework: try-repo:\n%s" % tried.stdout)
    installs(world, f, dev)


def installs(world, f, dev):
    """The hook's script uses a program on PATH built from the commit it is pinned to; where
    there is none and the machine cannot build one, it names the Debian packages. A source
    archive of the pinned commit records that commit."""
    script = os.path.join("scripts", "rulewright-hook")
    bare = world.tool_repository()
    current = world.path("rulewright-current")
    world.git(world.tmp, "clone", "-q", bare, current)
    world.git(current, "checkout", "-q", "--detach", world.tool_rev)
    same = world.run(dev, os.path.join(current, script), check=False)
    f.check(same.returncode == 0 and not os.path.exists(os.path.join(current, ".rulewright")),
            "pinned to the installed commit:\n%s" % same.stdout)
    # A machine with a shell and its tools, but no compiler, CMake, Ninja or program.
    bare_bin = world.path("bare-bin")
    os.makedirs(bare_bin, exist_ok=True)
    for tool in ("uname", "cat", "mkdir", "rm", "cp", "mv", "tail", "sleep"):
        os.symlink(shutil.which(tool), os.path.join(bare_bin, tool))
    missing = world.run(dev, os.path.join(current, script), check=False, env={"PATH": bare_bin})
    f.check(missing.returncode == 1 and
            "apt-get install -y --no-install-recommends cmake ninja-build g++" in missing.stdout and
            world.tool_rev in missing.stdout,
            "no program and nothing to build it with:\n%s" % missing.stdout)
    # A source archive of the pinned commit says which commit it is.
    archive = world.path("archive")
    os.makedirs(archive)
    tar = subprocess.run(["git", "-C", current, "archive", "--format=tar", "HEAD", "cmake"],
                         stdout=subprocess.PIPE, check=True).stdout
    subprocess.run(["tar", "-x", "-C", archive], input=tar, check=True)
    header = os.path.join(archive, "team_build.h")
    world.run(archive, "cmake", "-DSOURCE_DIR=" + archive, "-DOUTPUT=" + os.path.join(archive, "version"),
              "-DHEADER=" + header, "-DVERSION=0.0.0", "-P", os.path.join(archive, "cmake", "Version.cmake"))
    f.check('kBuiltFrom = "%s"' % world.tool_rev in world.read(archive, "team_build.h"),
            "the archive's build does not name its commit:\n%s" % world.read(archive, "team_build.h"))


def two_pins(world, f, layout, clone_kind):
    """Two repositories pinned to two commits of the tool: the one pinned to the commit of
    the program on PATH uses it, the other builds its own once in the framework's checkout
    and uses that at every later commit; both commit side by side, and after `pre-commit
    autoupdate` moves the first to the other commit, it uses that build."""
    next_rev = world.another_tool_commit()
    on_path = world.clone(world.make_app(layout)[0], "path", hooks="framework")
    other = world.clone(world.make_app(layout)[0], "other", hooks="framework", rev=next_rev)
    timings = []
    for repo, tag in ((other, "v1.2.0"), (on_path, "v1.2.0"), (other, "v1.3.0"), (on_path, "v1.3.0")):
        world.move(repo, tag)
        start = time.monotonic()
        first = world.commit(repo, "Engineering standards " + tag)
        timings.append(time.monotonic() - start)
        world.git(repo, "add", "-A")
        second = world.commit(repo, "Engineering standards " + tag)
        f.check(first.returncode != 0 and "regenerated" in first.stdout and second.returncode == 0,
                "two pins: %s to %s:\n%s\n%s" % (os.path.basename(repo), tag, first.stdout, second.stdout))
    builds = [d for d in os.listdir(world.env["PRE_COMMIT_HOME"])
              if os.path.exists(os.path.join(world.env["PRE_COMMIT_HOME"], d, ".rulewright", "rulewright-team"))]
    f.check(len(builds) == 1, "two pins: %d builds in the cache, not the one of the other pin" % len(builds))
    if builds:
        built = os.path.join(world.env["PRE_COMMIT_HOME"], builds[0], ".rulewright", "rulewright-team")
        version = world.run(world.tmp, built, "--version").stdout
        f.check("(commit %s)" % next_rev in version, "two pins: the build is of another commit: " + version)
    print("     two pins: first commit %.1f s (builds), later %.2f s, %.2f s, %.2f s" % tuple(timings))
    updated = world.run(on_path, "pre-commit", "autoupdate", "--bleeding-edge", check=False)
    f.check(next_rev in world.read(on_path, ".pre-commit-config.yaml"),
            "two pins: autoupdate does not move rev:\n%s" % updated.stdout)
    world.git(on_path, "add", ".pre-commit-config.yaml")
    world.move(on_path, "v1.2.0")
    back = world.commit(on_path, "Autoupdate\n\nStandards-Move-Back: v1.3.0 is withdrawn\n")
    world.git(on_path, "add", "-A")
    back = world.commit(on_path, "Autoupdate\n\nStandards-Move-Back: v1.3.0 is withdrawn\n")
    f.check(back.returncode == 0 and "building rulewright-team" not in back.stdout,
            "two pins: after autoupdate:\n%s" % back.stdout)


def init_empty(world, f, layout, clone_kind):
    """`init` in an empty repository: one commit of what it wrote passes a depth-1 CI
    clone's check and the framework's hook, installed by a plain `pre-commit install`; a
    second `init` names every file it would write over and changes nothing; a release the
    standards lack changes nothing either."""
    tool = world.tool_repository()
    work = world.path("init-%d" % world.serial)
    world.serial += 1
    os.makedirs(work)
    world.git(work, "init", "-q")
    args = ["rulewright-team", "init", "--standards", world.standards, "--hook-repo", tool,
            "--name", "Billing"]
    missing = world.run(work, *args, "--to", "v9.9.9", check=False)
    f.check(missing.returncode == 1 and "has no tag v9.9.9" in missing.stdout and
            os.listdir(work) == [".git"], "init: a missing release:\n%s" % missing.stdout)
    done = world.run(work, *args, "--to", "v1.1.0", check=False)
    f.check(done.returncode == 0 and "  git add " in done.stdout, "init:\n%s" % done.stdout)
    agents = world.read(work, "AGENTS.md") or ""
    f.check("v1.1.0" in agents and "unknown" not in agents, "init: AGENTS.md's stamp:\n%s" % agents)
    hook_config = world.read(work, ".pre-commit-config.yaml") or ""
    f.check(hook_config == "default_install_hook_types: [pre-commit, commit-msg]\nrepos:\n  - repo: %s\n"
            "    rev: %s\n    hooks:\n      - id: rulewright\n" % (tool, world.tool_rev),
            "init: the hook configuration:\n%s" % hook_config)
    workflow = world.read(work, ".github/workflows/instructions.yml") or ""
    f.check(workflow.endswith("      - uses: %s@%s\n" % ("rulewright", world.tool_rev)) or
            ("/rulewright@%s\n" % world.tool_rev) in workflow, "init: the workflow:\n%s" % workflow)
    world.run(work, "sh", "-c", "git add -A && git commit -qm Start")
    world.run(work, "pre-commit", "install")
    f.check(os.path.exists(os.path.join(work, ".git", "hooks", "commit-msg")),
            "init: a plain pre-commit install does not install the commit-msg stage")
    world.write(work, "README.md", "Billing\n")
    world.git(work, "add", "README.md")
    readme = world.commit(work, "README")
    f.check(readme.returncode == 0, "init: a commit through the hook:\n%s" % readme.stdout)
    origin = world.path("init-%d.git" % world.serial)
    world.git(world.tmp, "clone", "-q", "--bare", work, origin)
    ci = world.ci(origin)
    f.check(ci.returncode == 0 and "up to date" in ci.stdout, "init: CI:\n%s" % ci.stdout)
    status = world.git(work, "status", "--porcelain").stdout
    again = world.run(work, *args, "--to", "v1.2.0", check=False)
    named = [line.strip() for line in again.stdout.splitlines()[1:5]]
    f.check(again.returncode == 1 and named == ["standards", ".ai/config.json", "AGENTS.md",
                                               ".github/copilot-instructions.md"] and
            ".pre-commit-config.yaml (it already has the hook rulewright)" in again.stdout and
            world.git(work, "status", "--porcelain").stdout == status,
            "init over a set-up project:\n%s" % again.stdout)


def habit_install(world, f, layout, clone_kind):
    """A teammate's habit: a configuration from before it named both stages and a plain
    `pre-commit install` (or a plain git hook for the pre-commit stage alone), a pull
    without the submodule and `commit -am`, which would move the standards back. Each stop
    names what to run; done as it says, the commit lands with the README alone and CI is
    green."""
    framework = clone_kind == "framework"
    origin, _ = world.make_app(layout)
    lead = world.clone(origin, "lead")
    mate = world.clone(origin, "mate", recurse=False, hooks="framework" if framework else "git",
                       install="habit")
    if not framework:
        os.remove(os.path.join(mate, ".git", "hooks", "commit-msg"))
    world.git(mate, "push", "-q", "origin", "main")
    world.git(lead, "pull", "-q", "--no-rebase")
    world.move(lead, "v1.2.0")
    world.commit(lead, "Engineering standards v1.2.0")
    world.git(lead, "push", "-q", "origin", "main")
    world.git(mate, "pull", "-q", "--no-rebase")
    before = world.head(mate)
    world.write(mate, "README.md", "Billing: more\n")
    said = []

    def attempt(what, expect_ok=False):
        done = world.commit(mate, "README: more", all_files=True)
        said.append(done.stdout)
        ok = f.check((done.returncode == 0) == expect_ok and (expect_ok or world.head(mate) == before),
                     "habit, %s: exit %d:\n%s" % (what, done.returncode, done.stdout))
        return done.stdout if ok else ""

    stopped = attempt("no commit-msg stage")
    command = re.search(r"Install that stage: (.*)$", stopped, re.M)
    wanted = ("pre-commit install --hook-type commit-msg" if framework else
              "printf '#!/bin/sh\\nexec rulewright-team hook \"$1\"\\n' > %s/.git/hooks/commit-msg" % mate)
    if not f.check(command is not None and command.group(1).startswith(wanted),
                   "habit: the stop does not name the command:\n%s" % stopped):
        return
    world.run(mate, "sh", "-c", command.group(1))
    if framework:
        regenerated = attempt("the outputs regenerated")
        add = re.search(r"stage them \((git add [^)]*)\)", regenerated)
        if not f.check(add is not None, "habit: no git add named:\n%s" % regenerated):
            return
        world.run(mate, "sh", "-c", add.group(1))
    unexplained = attempt("the commit-msg stage")
    restore = re.search(r"restore the standards the project records instead: (.*)$", unexplained, re.M)
    if not f.check(restore is not None and "git checkout HEAD -- AGENTS.md" in restore.group(1),
                   "habit: no restore command:\n%s" % unexplained):
        return
    world.run(mate, "sh", "-c", restore.group(1))
    attempt("after the restore", expect_ok=True)
    changed = world.git(mate, "show", "--name-only", "--format=", "HEAD").stdout.split()
    f.check(changed == ["README.md"], "habit: the commit holds %s" % changed)
    world.git(mate, "push", "-q", "origin", "main")
    ci = world.ci(origin, since=before)
    f.check(ci.returncode == 0, "habit: CI:\n%s" % ci.stdout)


def merge_conflict(world, f, layout, clone_kind):
    """Two branches change what the outputs are made of: the merge (or, for the clone kind
    "rebase", the rebase) conflicts in the generated files. Taking either side, updating the
    submodule and committing (or staging what the hook regenerates and going on with the
    rebase) regenerates them from the merged inputs; no side counts as an edit by hand, and
    CI is green."""
    origin, configs = world.make_app(layout)
    lead = world.clone(origin, "lead")
    mate = world.clone(origin, "mate", recurse=(clone_kind != "no-recurse"))
    # Each side's outputs get a time stamp of its own, on the line of the version stamp.
    time.sleep(1.1)
    world.move(lead, "v1.2.0")
    world.commit(lead, "Engineering standards v1.2.0")
    world.git(lead, "push", "-q", "origin", "main")
    time.sleep(1.1)
    world.write(mate, ".ai/overrides/coding.md", "## Rule 1\n\nOur own first rule.\n")
    world.git(mate, "add", "-A")
    world.commit(mate, "Our rule")
    before = world.head(lead)
    rebase = clone_kind == "rebase"
    if rebase:
        # Rebased in another clone than the one that made the commit: its hook never
        # wrote the replayed commit's outputs.
        world.git(mate, "push", "-q", "origin", "HEAD:refs/heads/rule")
        mate = world.clone(origin, "rebaser")
        world.git(mate, "checkout", "-q", "rule")
        world.git(mate, "submodule", "update", "-q", "--init")
        pulled = world.git(mate, "rebase", "-q", "origin/main", check=False)
    else:
        pulled = world.git(mate, "pull", "-q", "--no-rebase", check=False)
    f.check(pulled.returncode != 0, "conflict: the pull merges the outputs cleanly")
    outputs = ["AGENTS.md", ".github/copilot-instructions.md"]
    world.git(mate, "checkout", "--theirs", "--", *outputs)
    world.git(mate, "submodule", "update", "-q", "--init")
    world.git(mate, "add", "-A")
    if rebase:
        staged = world.run(mate, "rulewright-team", "hook", "--stage", check=False)
        done = world.run(mate, "git", "rebase", "--continue", env={"GIT_EDITOR": "true"}, check=False)
        f.check(staged.returncode == 0 and done.returncode == 0 and
                world.head(mate, "HEAD~1") == before,
                "conflict: the rebase:\n%s\n%s" % (staged.stdout, done.stdout))
    else:
        done = world.git(mate, "commit", "-q", "--no-edit", check=False)
        f.check(done.returncode == 0 and "regenerated and staged" in done.stdout,
                "conflict: the merge commit:\n%s" % done.stdout)
    f.check(world.git(mate, "status", "--porcelain").stdout == "", "conflict: the work tree is left changed")
    world.git(mate, "push", "-q", "origin", "HEAD:main")
    ci = world.ci(origin, since=before)
    f.check(ci.returncode == 0, "conflict: CI after the merge:\n%s" % ci.stdout)


def assistant_notes(world, f, layout, clone_kind):
    """What an assistant will not read: an AGENTS.md past Codex's default budget, and a
    CLAUDE.md of the project's own that does not import the generated AGENTS.md. Notes
    never fail a commit or a check; --fail-on-notes makes the check fail on them."""
    origin, _ = world.make_app(layout)
    dev = world.clone(origin, "dev")
    world.write(dev, ".ai/overrides/testing.md", "## Fixtures\n\n" + "- Keep fixtures small.\n" * 2000)
    world.write(dev, "CLAUDE.md", "# Billing\n\nSee AGENTS.md.\n")
    world.git(dev, "add", "-A")
    done = world.commit(dev, "Many fixture rules")
    f.check(done.returncode == 0, "notes: the commit fails:\n%s" % done.stdout)
    size = len(world.read(dev, "AGENTS.md").encode())
    budget = ("  [NOTE] AGENTS.md is {:,} bytes, and Codex reads the first 32,768 by default "
              "(project_doc_max_bytes): it reads \"Testing Standards\" only in part, and not \"Git Conventions\""
              .format(size))
    claude = ("  [NOTE] CLAUDE.md does not import the generated AGENTS.md: Claude Code reads CLAUDE.md and not "
              "AGENTS.md; add the line @AGENTS.md to CLAUDE.md")
    f.check(budget in done.stdout and claude in done.stdout, "notes: the hook says:\n%s\nnot\n%s" % (done.stdout, budget))
    world.git(dev, "push", "-q", "origin", "main")
    ci = world.ci(origin)
    f.check(ci.returncode == 0 and budget in ci.stdout, "notes: CI:\n%s" % ci.stdout)
    strict = world.run(world.last_ci, "rulewright-team", "check", "--fail-on-notes", check=False)
    f.check(strict.returncode == 1 and "--fail-on-notes" in strict.stdout, "notes: --fail-on-notes:\n%s" % strict.stdout)
    world.write(dev, "CLAUDE.md", "# Billing\n\n@AGENTS.md\n")
    world.git(dev, "add", "-A")
    imported = world.commit(dev, "Import")
    f.check(imported.returncode == 0 and "CLAUDE.md does not import" not in imported.stdout,
            "notes: an importing CLAUDE.md:\n%s" % imported.stdout)


def checkout_behind(world, f, layout, clone_kind):
    """A release tagged on the server after the submodule was cloned: rollout on the
    checkout fetches it and moves, the first time; with the standards moved to a new URL,
    the fetch fails and the message names it and `git submodule sync`."""
    origin, configs = world.make_app(layout)
    dev = world.clone(origin, "dev")
    work = world.path("standards-later-%d" % world.serial)
    world.git(world.tmp, "clone", "-q", world.standards, work)
    with open(os.path.join(work, "core", "coding.md"), "a") as fh:
        fh.write("\n## Rule 4\n\nRule 4 of release 1.4.\n")
    world.git(work, "commit", "-qam", "Standards 1.4")
    world.git(work, "tag", "v1.4.0")
    world.git(work, "push", "-q", "origin", "HEAD:refs/heads/master", "v1.4.0")
    moved = world.run(dev, "rulewright-team", "rollout", "--to", "v1.4.0", "--commit", check=False)
    f.check(moved.returncode == 0 and "committed" in moved.stdout,
            "checkout behind: rollout to a newer tag fails:\n%s" % moved.stdout)
    world.git(dev, "push", "-q", "origin", "main")
    ci = world.ci(origin)
    f.check(ci.returncode == 0, "checkout behind: CI fails after the rollout:\n%s" % ci.stdout)
    # The standards moved: the submodule's origin is gone.
    world.git(os.path.join(dev, "standards"), "remote", "set-url", "origin",
              world.path("moved-away.git"))
    gone = world.run(dev, "rulewright-team", "rollout", "--to", "v1.5.0", check=False)
    f.check(gone.returncode == 1 and "fetching its tags failed" in gone.stdout
            and "git submodule sync -- standards" in gone.stdout,
            "checkout behind: a failed fetch is not named with its fix:\n%s" % gone.stdout)


def stale_lock(world, f, layout, clone_kind):
    """A stale .git/index.lock: the hook names git's words and how to remove it; files a
    stopped replacement left beside an output are named."""
    origin, configs = world.make_app(layout)
    dev = world.clone(origin, "dev")
    world.move(dev, "v1.2.0")
    world.write(dev, "AGENTS.md.rulewright-x1", "half\n")
    world.write(dev, ".git/index.lock", "")
    hook = world.run(dev, "rulewright-team", "hook", "--stage", check=False)
    f.check(hook.returncode == 1 and "index.lock': File exists" in hook.stdout
            and "rm " in hook.stdout,
            "stale lock: the hook does not name the lock with git's words:\n%s" % hook.stdout)
    f.check("AGENTS.md.rulewright-x1 was left beside AGENTS.md" in hook.stdout,
            "stale lock: the file left beside AGENTS.md is not named:\n%s" % hook.stdout)
    f.check("AGENTS.md.rulewright-x1" not in world.git(dev, "status", "--porcelain").stdout,
            "stale lock: git does not ignore the file left beside AGENTS.md")
    os.remove(os.path.join(dev, ".git/index.lock"))
    again = world.run(dev, "rulewright-team", "hook", "--stage", check=False)
    f.check(again.returncode == 0, "stale lock: the hook fails once the lock is gone:\n%s" % again.stdout)


def command_line(world, f, layout, clone_kind):
    """Help on standard output with exit 0; an unknown command, an unknown option, a
    missing value and a stray word named with exit 2; --since says when it falls back and
    fails on a name that is no commit."""
    origin, configs = world.make_app(layout)
    dev = world.clone(origin, "dev")
    env = dict(world.env)
    cases = [
        (["--help"], 0, "rollout   move the standards"),
        (["help", "check"], 0, "--since COMMIT"),
        (["status", "--help"], 0, "--format text|markdown|json"),
        (["stauts"], 2, "unknown command stauts"),
        (["check", "--sine", "x"], 2, "unknown option --sine for check"),
        (["check", "--since"], 2, "--since needs a value (COMMIT)"),
        (["hook", "stage"], 2, "did you mean --stage?"),
        (["check", "extra"], 2, "check takes no operand, and was given extra"),
        (["check", "--since", "origin/mian"], 1, "--since origin/mian names no commit"),
        (["check", "--since", "0" * 40], 0, "--since names no commit (a new branch)"),
    ]
    for args, code, words in cases:
        proc = subprocess.run(["rulewright-team"] + args, cwd=dev, env=env, text=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        stream = proc.stdout if code == 0 else proc.stdout + proc.stderr
        f.check(proc.returncode == code and words in stream,
                "command line %s: exit %d, stdout %r, stderr %r" % (args, proc.returncode,
                                                                   proc.stdout, proc.stderr))
        if code == 0 and args[-1] != "0" * 40:
            f.check(proc.stderr == "", "command line %s: help on standard error" % args)


def stopped_commit(world, f, layout, clone_kind):
    """rollout --commit on a checkout after a run that stopped short: it knows the texts it
    wrote, resumes a move staged and not committed, and commits the pointer with its
    outputs; the origin's CI is green."""
    cases = [
        ("its own run without --commit", lambda dev: world.run(
            dev, "rulewright-team", "rollout", "--to", "v1.2.0")),
        ("stopped after its git add", lambda dev: (world.run(
            dev, "rulewright-team", "rollout", "--to", "v1.2.0"), world.git(dev, "add", "-A"))),
        ("the pointer staged by hand", lambda dev: world.move(dev, "v1.2.0")),
    ]
    for name, before in cases:
        origin, configs = world.make_app(layout)
        dev = world.clone(origin, "dev")
        before(dev)
        done = world.run(dev, "rulewright-team", "rollout", "--to", "v1.2.0", "--commit",
                         check=False)
        f.check(done.returncode == 0 and "committed" in done.stdout,
                "stopped commit, %s: --commit fails:\n%s" % (name, done.stdout))
        status = world.git(dev, "status", "--porcelain", "--ignore-submodules=none").stdout
        f.check(status == "", "stopped commit, %s: left %r" % (name, status))
        world.git(dev, "push", "-q", "origin", "main")
        ci = world.ci(origin)
        f.check(ci.returncode == 0, "stopped commit, %s: CI fails:\n%s" % (name, ci.stdout))


CONFIG_COMPANY = """{
  "projectName": "Billing",
  "basePath": "standards",
  "overridesPath": "dept/overrides",
  "outputs": { "vscode": null }
}
"""
CONFIG_DEPARTMENT = """{
  "projectName": "Billing",
  "basePath": "dept",
  "outputs": {
    "agents": { "enabled": true, "path": "CLAUDE.md" },
    "copilot": null,
    "vscode": null
  }
}
"""


def two_standards(world, f, layout, clone_kind):
    """A company's standards and a department's (releases dept-1.0.0 to dept-1.3.0, which
    also holds the overrides the company's configuration reads): the check reads the
    overrides from their submodule; a tag moves only the repository that has it, and with
    a tag name both share, --submodule chooses; status counts each one's releases."""
    work = world.path("dept-work")
    shutil.copytree(os.path.join(world.source, "examples", "demo", ".ai", "base"), work)
    world.write(work, "overrides/coding.md", "## Department\n\nRelease 1.0 of the department.\n")
    world.git(work, "init", "-q")
    world.git(work, "add", "-A")
    world.git(work, "commit", "-qm", "Department 1.0")
    world.git(work, "tag", "dept-1.0.0")
    for minor in (1, 2, 3):
        world.write(work, "overrides/coding.md",
                    "## Department\n\nRelease 1.%d of the department.\n" % minor)
        world.git(work, "commit", "-qam", "Department 1.%d" % minor)
        world.git(work, "tag", "dept-1.%d.0" % minor)
    dept = world.path("dept.git")
    world.git(world.tmp, "clone", "-q", "--bare", work, dept)
    app = world.path("app-two-standards-init")
    os.makedirs(app)
    world.git(app, "init", "-q")
    world.git(app, "submodule", "add", "-q", world.standards, "standards")
    world.git(os.path.join(app, "standards"), "checkout", "-q", "v1.1.0")
    world.git(app, "submodule", "add", "-q", dept, "dept")
    world.git(os.path.join(app, "dept"), "checkout", "-q", "dept-1.1.0")
    world.write(app, ".ai/config.json", CONFIG_COMPANY)
    world.write(app, ".ai/claude.json", CONFIG_DEPARTMENT)
    world.write(app, ".gitattributes", "*.md text eol=lf\n")
    world.git(app, "add", "-A")
    for config in (".ai/config.json", ".ai/claude.json"):
        world.run(app, "rulewright", "--config", config)
    world.git(app, "add", "-A")
    world.git(app, "commit", "-qm", "Start")
    origin = world.path("app-two-standards.git")
    world.git(world.tmp, "clone", "-q", "--bare", app, origin)
    f.check("Release 1.1 of the department." in world.read(app, "AGENTS.md"),
            "two standards: the fixture's AGENTS.md lacks the department's override")
    ci = world.ci(origin)
    f.check(ci.returncode == 0, "two standards: CI fails on a fresh project:\n%s" % ci.stdout)
    dev = world.clone(origin, "dev")
    moved = world.run(dev, "rulewright-team", "rollout", "--to", "dept-1.2.0", "--commit",
                      check=False)
    f.check(moved.returncode == 0, "two standards: rollout to the department's tag:\n%s" % moved.stdout)
    f.check("Release 1.2 of the department." in (world.read(dev, "AGENTS.md") or ""),
            "two standards: AGENTS.md does not take the department's new override")
    f.check(world.git(dev, "rev-parse", "HEAD:standards").stdout ==
            world.git(world.standards, "rev-parse", "v1.1.0^{commit}").stdout,
            "two standards: the company's standards moved with the department's tag")
    # A tag name both repositories have.
    world.git(work, "tag", "v1.2.0", "dept-1.3.0")
    world.git(work, "push", "-q", dept, "v1.2.0")
    shared = world.run(dev, "rulewright-team", "rollout", "--to", "v1.2.0", check=False)
    f.check(shared.returncode == 1 and "--submodule" in shared.stdout,
            "two standards: a shared tag name moves without a choice:\n%s" % shared.stdout)
    chosen = world.run(dev, "rulewright-team", "rollout", "--to", "v1.2.0", "--submodule",
                       "standards", "--commit", check=False)
    f.check(chosen.returncode == 0, "two standards: --submodule standards:\n%s" % chosen.stdout)
    world.git(dev, "push", "-q", "origin", "main")
    ci = world.ci(origin)
    f.check(ci.returncode == 0, "two standards: CI fails after the rollouts:\n%s" % ci.stdout)
    rows = json.loads(world.run(world.tmp, "rulewright-team", "status", "--format", "json",
                                origin, check=False).stdout)
    # The company's releases after v1.2.0 (another scenario may have tagged one more).
    newer = sorted(t for t in world.git(world.standards, "tag", "--list", "v*").stdout.split()
                   if t > "v1.2.0")
    f.check([(r["config"], r["standards"]["version"], r["behind"], r["newest"], r["state"])
             for r in rows] ==
            [(".ai/claude.json", "dept-1.2.0", 1, "dept-1.3.0", "behind"),
             (".ai/config.json", "v1.2.0", len(newer), newer[-1], "behind")],
            "two standards: status rows %r" % rows)


def release_kinds(world, f, layout, clone_kind):
    """Two releases after v1.1.0 of standards of their own: v1.1.1 changes only a README
    that no configuration reads, so a bump of the pointer alone keeps CI green; v1.1.2
    locks the section the project overrides, which rollout always warns of, and --strict
    refuses."""
    work = world.path("standards-kinds")
    world.git(world.tmp, "clone", "-q", "--branch", "v1.1.0", world.standards, work)
    world.git(work, "checkout", "-q", "-b", "kinds")
    world.write(work, "README.md", "How to propose a rule.\n")
    world.git(work, "add", "-A")
    world.git(work, "commit", "-qm", "README")
    world.git(work, "tag", "v1.1.1")
    path = os.path.join(work, "core", "coding.md")
    with open(path) as fh:
        text = fh.read()
    with open(path, "w") as fh:
        fh.write(text.replace("## Error handling\n", "## Error handling\n<!-- LOCKED -->\n"))
    world.git(work, "commit", "-qam", "Lock error handling")
    world.git(work, "tag", "v1.1.2")
    standards = world.path("standards-kinds.git")
    world.git(world.tmp, "clone", "-q", "--bare", work, standards)
    app = world.path("app-kinds-init")
    os.makedirs(app)
    world.git(app, "init", "-q")
    world.git(app, "submodule", "add", "-q", standards, "standards")
    world.git(os.path.join(app, "standards"), "checkout", "-q", "v1.1.0")
    world.write(app, ".ai/config.json", CONFIG_ONE)
    world.write(app, ".ai/overrides/coding.md", "# Coding\n\n## Error handling\n\nOurs.\n")
    world.write(app, ".gitattributes", "*.md text eol=lf\n")
    world.git(app, "add", "-A")
    world.run(app, "rulewright", "--config", ".ai/config.json")
    world.git(app, "add", "-A")
    world.git(app, "commit", "-qm", "Start")
    origin = world.path("app-kinds.git")
    world.git(world.tmp, "clone", "-q", "--bare", app, origin)
    dev = world.clone(origin, "dev")
    world.git(os.path.join(dev, "standards"), "checkout", "-q", "v1.1.1")
    world.git(dev, "commit", "-qam", "Bump the standards alone", "--no-verify")
    world.git(dev, "push", "-q", "origin", "main")
    ci = world.ci(origin)
    f.check(ci.returncode == 0, "release kinds: a README-only release turns CI red:\n%s" % ci.stdout)
    for strict, code in (([], 0), (["--strict"], 1)):
        dry = world.run(dev, "rulewright-team", "rollout", "--to", "v1.1.2", "--dry-run", *strict,
                        check=False)
        f.check(dry.returncode == code and "[WARN] .ai/config.json:" in dry.stdout
                and "Error handling" in dry.stdout,
                "release kinds: rollout %s over a newly locked section:\n%s" % (strict, dry.stdout))
    # A reason that no move of the change needs is said, not dropped.
    reason = world.run(dev, "rulewright-team", "rollout", "--to", "v1.1.1", "--commit",
                       "--reason", "Pinned", check=False)
    f.check(reason.returncode == 1 and "--reason is not used" in reason.stdout,
            "release kinds: an unused --reason:\n%s" % reason.stdout)


def notes_as_read(world, f, layout, clone_kind):
    """The size notes count what Codex reads: the file in the work tree with its line ends,
    and the AGENTS.md files from the root down to a directory, together; the output's own
    stamp, whatever its length, is what is counted."""
    origin, configs = world.make_app(layout)
    dev = world.clone(origin, "dev")
    rule = "- Keep fixtures small.\n"
    world.write(dev, ".ai/overrides/testing.md", "## Fixtures\n\n" + rule)
    world.run(dev, "rulewright", "--config", configs[0])
    one = open(os.path.join(dev, "AGENTS.md"), "rb").read()
    world.git(dev, "checkout", "-q", "--", ".")
    # Just within the limit with bare line feeds, past it with CR LF.
    count = 1 + (32768 - len(one)) // len(rule)
    world.write(dev, ".ai/overrides/testing.md", "## Fixtures\n\n" + rule * count)
    world.git(dev, "add", "-A")
    done = world.commit(dev, "Fixture rules")
    lf = open(os.path.join(dev, "AGENTS.md"), "rb").read()
    f.check(done.returncode == 0 and len(lf) <= 32768 and "[NOTE]" not in done.stdout,
            "as read: %d bytes, the commit:\n%s" % (len(lf), done.stdout))
    # A directory's own AGENTS.md, read after the root's (a commit that adds only it leaves
    # the hook nothing to check; CI checks every project).
    service = "# Service\n\n## Deploys\n\nDeploy on Tuesdays.\n"
    world.write(dev, "svc/AGENTS.md", service)
    world.git(dev, "add", "-A")
    world.commit(dev, "Service rules")
    world.git(dev, "push", "-q", "origin", "main")
    ci = world.ci(origin)
    chain = ("  [NOTE] AGENTS.md and svc/AGENTS.md, which Codex reads together in svc, are {:,} bytes, "
             "and Codex reads the first 32,768 by default (project_doc_max_bytes)".format(len(lf) + len(service)))
    f.check(ci.returncode == 0 and chain in ci.stdout and "[NOTE] AGENTS.md is" not in ci.stdout,
            "as read: the chain, CI says:\n%s\nnot\n%s" % (ci.stdout, chain))
    # Checked out with Windows line ends.
    world.write(dev, ".gitattributes", "*.md text eol=crlf\n")
    world.git(dev, "add", "-A")
    world.commit(dev, "Windows line ends")
    world.git(dev, "push", "-q", "origin", "main")
    ci = world.ci(origin)
    crlf = open(os.path.join(world.last_ci, "AGENTS.md"), "rb").read()
    budget = "  [NOTE] AGENTS.md is {:,} bytes, and Codex reads the first 32,768".format(len(crlf))
    f.check(ci.returncode == 0 and crlf.count(b"\r\n") > 1000 and budget in ci.stdout,
            "as read: CI with CR LF:\n%s\nnot\n%s" % (ci.stdout, budget))


SCENARIOS = [
    # (move, project layout, clone)
    (forward, "one", "default"),
    (forward, "one", "autocrlf"),
    (forward, "two", "default"),
    (forward, "monorepo", "no-recurse"),
    (forward, "in-repo", "default"),
    (back_with_trailer, "one", "default"),
    (back_with_trailer, "monorepo", "default"),
    (merged_move_back, "one", "default"),
    (accidental_back, "one", "no-recurse"),
    (accidental_back, "two", "default"),
    (withdrawn_return, "one", "no-recurse"),
    (withdrawn_return, "two", "autocrlf"),
    (bot_bump, "one", "default"),
    (bot_bump, "monorepo", "default"),
    (hand_edit, "one", "autocrlf"),
    (configuration_faults, "one", "default"),
    (framework, "one", "default"),
    (two_pins, "one", "default"),
    (init_empty, "one", "default"),
    (habit_install, "one", "framework"),
    (habit_install, "one", "plain hooks"),
    (merge_conflict, "one", "no-recurse"),
    (merge_conflict, "one", "rebase"),
    (assistant_notes, "one", "default"),
    (checkout_behind, "one", "default"),
    (stale_lock, "one", "default"),
    (stopped_commit, "two", "default"),
    (two_standards, "two", "default"),
    (release_kinds, "one", "default"),
    (command_line, "one", "default"),
    (notes_as_read, "one", "default"),
    (notes_as_read, "in-repo", "default"),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--team", required=True)
    parser.add_argument("--rulewright", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    failures = Failures()
    with tempfile.TemporaryDirectory(prefix="rw-team-") as tmp:
        world = World(args, tmp)
        for scenario, layout, clone_kind in SCENARIOS:
            label = "%s/%s/%s" % (scenario.__name__, layout, clone_kind)
            if args.only and args.only not in label:
                continue
            before = len(failures.items)
            try:
                scenario(world, failures, layout, clone_kind)
            except Exception as e:  # a step that should work did not
                failures.items.append("%s: %s" % (label, e))
            print("%s %s" % ("ok  " if len(failures.items) == before else "FAIL", label))
    for item in failures.items:
        print("\n" + item)
    passed = sum(1 for _ in SCENARIOS) if not args.only else 0
    print("\n%d failed" % len(failures.items) if failures.items else "\nall scenarios passed")
    return 1 if failures.items else 0


if __name__ == "__main__":
    sys.exit(main())
