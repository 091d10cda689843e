#!/usr/bin/env python3
"""Runs the recipes of docs/ci.md and docs/adopting.md, as written, against scratch git
repositories.

The commands are taken from the documents themselves: every fenced code block that follows
a line "<!-- recipe: NAME -->" is a recipe, and each document's set of recipes is fixed
here, so a recipe that stops working, or a document that loses one, fails this test.

0. Every relative link of README.md and docs/*.md leads to a file and heading that exist.
1. docs/adopting.md, from an empty directory: the standards repository, the three ways of
   taking it in, the configuration, the first run, the commit, the check, the workflow
   (whose action's steps run in order on a depth-1 checkout, in two jobs of one runner
   system as root without sudo: the first builds and saves the tool in the cache, the
   second restores it and builds nothing; the cache key follows the action's files), the
   hook of the pre-commit framework, the push to the (empty) server repository, a second
   configuration found without being listed, a second project, and the roll-out of a
   release to the two projects, of which the one whose override the release locks is left
   as it was and listed. A teammate with the plain git hook, who pulls the roll-out without
   updating the submodule, commits a file outside the project, but a change of an override
   or a `commit -a` is stopped with the commands that mend it, and those commands work;
   another with submodule.recurse gets the new standards with the pull.
2. docs/ci.md, on a clone of that project: the framework's hook installed for both
   stages, tried with `try-repo --all-files`, stopping a hand edit and a commit whose
   outputs it regenerated until they are staged as its message says; a move forward; a
   merge conflict in the outputs resolved as the guide says; a move back with the trailer;
   a return to a release left before without it, stopped. CI (the guide's commands for
   another CI system, on a depth-1 clone of a pushed branch) passes the history of those
   commits, fails a commit that moves the standards back silently, and a dependency bot's
   bump of the pointer alone, naming the commands of the guide, which then make it pass.
   A monorepo of two services, regenerated and checked per service. The strict dry run.
3. Line ends: the example project (standards inside it) cloned with core.autocrlf=true
   passes the check with LF outputs; Rulewright's repository cloned so has the bytes of
   its commit, and the framework runs the hook by reference to that clone. Every
   .gitattributes rule the guides write names files of the project.

The build under test is installed with `cmake --install` into a scratch prefix, whose bin
directory comes first on PATH. The URLs https://git.example.com/acme/... name bare
repositories in the scratch directory (url.<base>.insteadOf in the scratch HOME's git
configuration); Rulewright's repository there holds the commit the build was made from,
which must be a commit of the source tree's repository, so that the hook's pin and the
installed program agree. Needs git, pre-commit and python3-yaml (scripts/packages.txt).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import yaml

from packaging_checks import Failures

STAMP = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")
BASE_URL = "https://git.example.com/acme/"
RULEWRIGHT_URL = BASE_URL + "rulewright.git"
OUTPUTS = ["AGENTS.md", ".github/copilot-instructions.md", ".vscode/settings.json", ".gitignore"]

CI_RECIPES = {"submodule-recurse", "pre-commit-config", "pre-commit-try", "git-hook",
              "action-workflow", "ci-other", "move-forward", "move-back", "bot-bump",
              "monorepo", "merge-conflict", "strict-dry-run", "gitattributes-project",
              "gitattributes-standards", "pre-commit-autoupdate", "revert-bump",
              "rebase-conflict"}
ADOPTING_RECIPES = {"adopt-standards", "adopt-init", "adopt-submodule", "adopt-config", "adopt-first-run",
                    "adopt-commit", "adopt-check", "adopt-workflow", "adopt-hook",
                    "adopt-second-config", "adopt-release", "adopt-rollout", "adopt-bump",
                    "adopt-status", "adopt-copy", "adopt-push", "adopt-ledger",
                    "adopt-copy-stamp", "adopt-copy-example", "adopt-try-copy"}


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def recipes(path):
    """Maps each recipe name of the Markdown file to its code block's text."""
    found = {}
    lines = read(path).split("\n")
    for i, line in enumerate(lines):
        match = re.fullmatch(r"<!-- recipe: ([a-z0-9-]+) -->", line)
        if not match:
            continue
        name = match.group(1)
        if name in found:
            raise SystemExit("%s: recipe %s appears twice" % (path, name))
        if i + 1 >= len(lines) or not lines[i + 1].startswith("```"):
            raise SystemExit("%s: recipe %s is not followed by a code block" % (path, name))
        end = lines.index("```", i + 2)
        found[name] = "\n".join(lines[i + 2:end]) + "\n"
    return found


class Sandbox:
    """A scratch directory with HOME, PATH and git set up for the recipes, and the team's
    git server: bare repositories under server/acme, which the URLs of the guides name."""

    def __init__(self, work, bin_dir, source_dir, failures):
        self.work = work
        self.source_dir = source_dir
        self.bin_dir = bin_dir
        self.failures = failures
        self.home = os.path.join(work, "home")
        self.server = os.path.join(work, "server", "acme")
        os.makedirs(self.server)
        self.env = {
            "PATH": bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "PRE_COMMIT_HOME": os.path.join(work, "pre-commit-cache"),
            "LC_ALL": "C",
            "TMPDIR": os.path.join(work, "tmp"),
            "RUNNER_TEMP": os.path.join(work, "runner-temp"),
            "GIT_AUTHOR_NAME": "Recipe Test", "GIT_AUTHOR_EMAIL": "recipes@example.invalid",
            "GIT_COMMITTER_NAME": "Recipe Test",
            "GIT_COMMITTER_EMAIL": "recipes@example.invalid",
            "GIT_CONFIG_NOSYSTEM": "1",
        }
        # The server's URLs lead to the scratch server (file://, so that clones behave as
        # from a remote: --depth works, nothing is linked).
        write(os.path.join(self.home, ".gitconfig"),
              '[url "file://%s/"]\n\tinsteadOf = %s\n[protocol "file"]\n\tallow = always\n'
              '[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n'
              '[user]\n\tname = Recipe Test\n\temail = recipes@example.invalid\n' % (
                  self.server, BASE_URL))
        os.makedirs(self.env["TMPDIR"])
        os.makedirs(self.env["RUNNER_TEMP"])

    def run(self, command, cwd, shell=("sh", "-e"), extra_env=None):
        """Runs a recipe's text with the shell; returns (exit code, stdout + stderr)."""
        env = dict(self.env)
        env.update(extra_env or {})
        result = subprocess.run(list(shell) + ["-c", command], cwd=cwd, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=900)
        return result.returncode, result.stdout.decode(errors="replace")

    def step(self, recipe, name, cwd, expect_ok=True):
        """Runs a recipe of a guide; a failure (or an unexpected success) is recorded."""
        code, output = self.run(recipe, cwd=cwd)
        ok = (code == 0) == expect_ok
        if self.failures.expect(ok, "%s: exit code %d:\n%s" % (name, code, output)):
            print("ok   %s" % name)
        return output

    def git(self, repo, *args, check=True):
        result = subprocess.run(["git", "-C", repo] + list(args), env=self.env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        if check and result.returncode != 0:
            raise RuntimeError("git %s failed in %s:\n%s" % (" ".join(args), repo,
                                                           result.stderr.decode(errors="replace")))
        return result.stdout.decode(errors="replace")

    def commit(self, repo, *args):
        """git commit with the arguments given; returns (whether HEAD moved, the output)."""
        head = self.git(repo, "rev-parse", "-q", "--verify", "HEAD", check=False).strip()
        code, output = self.run("git commit -q " + " ".join(quote(a) for a in args), cwd=repo)
        return self.git(repo, "rev-parse", "HEAD").strip() != head, output

    def changed(self, repo, rev="HEAD"):
        """The paths that the commit rev changes against its first parent."""
        return set(self.git(repo, "diff", "--name-only", rev + "^1", rev).split())

    def clone(self, url, target, *args):
        subprocess.run(["git", "clone", "-q"] + list(args) + [url, target], env=self.env,
                       check=True, capture_output=True, timeout=300)
        return target

    def bare(self, repo, name):
        """Puts the repository on the server as acme/<name>.git, as its origin."""
        url = BASE_URL + name + ".git"
        subprocess.run(["git", "init", "-q", "--bare", os.path.join(self.server, name + ".git")],
                       env=self.env, check=True, capture_output=True)
        self.git(repo, "remote", "add", "origin", url)
        self.git(repo, "push", "-q", "-u", "origin", "HEAD:main")
        return url

    def make_tool_server(self):
        """Rulewright's repository on the team's server: the commit the installed build was
        made from, pushed from the source tree's repository."""
        team = os.path.join(self.bin_dir, "rulewright-team")
        result = subprocess.run([team, "--version"], env=self.env, capture_output=True)
        match = re.search(r"\(commit ([0-9a-f]{40})\)", result.stdout.decode(errors="replace"))
        if not match:
            raise SystemExit("rulewright-team --version names no commit: %r" % result.stdout)
        server = os.path.join(self.server, "rulewright.git")
        subprocess.run(["git", "init", "-q", "--bare", server], env=self.env, check=True)
        push = subprocess.run(["git", "-C", self.source_dir, "push", "--no-verify", "-q",
                               "file://" + server, match.group(1) + ":refs/heads/main"],
                              env=self.env, capture_output=True)
        if push.returncode != 0:
            raise SystemExit("the build was made from commit %s, which the repository of %s "
                             "cannot give (build from a git checkout):\n%s" % (
                                 match.group(1), self.source_dir, push.stderr.decode()))
        return match.group(1)


def quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def untracked(box, root):
    status = box.git(root, "status", "--porcelain", "--untracked-files=all")
    return [line for line in status.split("\n") if line.startswith("??")]


def clean(box, root):
    return box.git(root, "status", "--porcelain", "--untracked-files=no") == ""


# --- docs/adopting.md ---------------------------------------------------------------------

def check_adopting(box, ci, adopting, failures):
    """The guide from an empty directory. Returns the paths of the project billing, of
    shop (billing's clone before the second configuration, for docs/ci.md) and of the
    copied example project."""
    src = os.path.join(box.home, "src")
    billing = os.path.join(src, "billing")
    ledger = os.path.join(src, "ledger")
    standards = os.path.join(src, "standards")
    subprocess.run(["git", "init", "-q", "--bare", os.path.join(box.server, "standards.git")],
                   env=box.env, check=True)

    def step(name, cwd=None, expect_ok=True):
        return box.step(adopting[name], "adopting, " + name, cwd or box.home, expect_ok)

    step("adopt-standards")
    # The short way, in a repository of its own: one commit of what init wrote is checked
    # green, and the hook is installed for both stages.
    output = step("adopt-init")
    payments = os.path.join(src, "payments")
    failures.expect("up to date" in output and "v1.0.0" in read(os.path.join(payments, "AGENTS.md"))
                    and os.path.isfile(os.path.join(payments, ".git", "hooks", "commit-msg")) and
                    clean(box, payments),
                    "adopting: init does not set the project up for one commit:\n" + output)
    # The other two starts, each in an empty project directory.
    copy = os.path.join(box.work, "copy-project")
    os.makedirs(copy)
    step("adopt-copy", cwd=copy)
    step("adopt-copy-stamp", cwd=copy)
    failures.expect("{{baseVersion}}" not in read(os.path.join(copy, ".ai", "base", "templates",
                                                               "agents-header.md")),
                    "adopting: the copy's template still has {{baseVersion}}")
    failures.expect(os.path.isfile(os.path.join(copy, ".ai", "base", "core", "coding.md")) and
                    not os.path.exists(os.path.join(copy, ".ai", "base", ".git")),
                    "adopting: the copy of the standards is not in .ai/base")
    example = os.path.join(box.work, "example-project")
    os.makedirs(example)
    step("adopt-copy-example", cwd=example)
    code, output = box.run("rulewright", cwd=example)
    failures.expect("[WRITE] AGENTS.md" in output and "[SKIP]" not in output and
                    "No config found" not in output,
                    "adopting: a run on the copied example does not write:\n" + output)
    step("adopt-submodule")
    failures.expect(box.git(os.path.join(billing, "standards"), "describe", "--tags").strip()
                    == "v1.0.0", "adopting: the submodule is not at v1.0.0")
    step("adopt-config")
    before = sorted(os.listdir(billing))
    output = step("adopt-try-copy")
    failures.expect("  [WRITE] AGENTS.md" in output and "\nAGENTS.md\n" in output and
                    "[SKIP]" not in output,
                    "adopting: the run on a copy does not write the copy's outputs:\n" + output)
    failures.expect(sorted(os.listdir(billing)) == before and
                    not os.path.exists(os.path.join(src, "billing-try")),
                    "adopting: the run on a copy changes the project or leaves the copy behind")
    output = step("adopt-first-run")
    failures.expect("  --- AGENTS.md (dry-run) ---" in output and "  [WRITE] AGENTS.md" in output
                    and "[SKIP]" not in output and "No config found" not in output,
                    "adopting: the first run does not report as the guide says:\n" + output)
    failures.expect("version v1.0.0)" in read(os.path.join(billing, "AGENTS.md")),
                    "adopting: AGENTS.md does not carry the stamp v1.0.0")
    step("adopt-commit")
    check_gitattributes_rules(box, billing, failures)
    output = step("adopt-check")
    failures.expect("rulewright-team: 4 outputs of .ai/config.json up to date (standards: "
                    "standards at v1.0.0)" in output,
                    "adopting: the check does not say what it checked:\n" + output)

    # The workflow and the hook that the guide writes are those of docs/ci.md.
    step("adopt-workflow")
    code, output = box.run(ci["action-workflow"] + "cat .github/workflows/instructions.yml\n",
                           cwd=box.env["TMPDIR"])
    failures.expect(output.endswith(read(os.path.join(billing, ".github", "workflows",
                                                      "instructions.yml"))),
                    "adopting: the workflow differs from the one of docs/ci.md:\n" + output)
    output = step("adopt-hook")
    failures.expect("rulewright" in output and "Passed" in output and
                    os.path.isfile(os.path.join(billing, ".git", "hooks", "commit-msg")),
                    "adopting: the hook is not installed for both stages, or did not run on "
                    "its own commit:\n" + output)
    scratch = os.path.join(box.work, "hook-config")
    os.makedirs(scratch)
    box.git(scratch, "init", "-q")
    code, output = box.run(ci["pre-commit-config"] + "cat .pre-commit-config.yaml\n",
                           cwd=scratch)
    failures.expect(output.endswith(read(os.path.join(billing, ".pre-commit-config.yaml"))),
                    "adopting: the hook's configuration differs from the one of docs/ci.md")
    before_push = box.git(billing, "rev-parse", "HEAD").strip()
    server_repo(box, "billing")
    step("adopt-push")
    failures.expect(box.git(box.server, "--git-dir", "billing.git", "rev-parse", "main").strip()
                    == before_push, "adopting: the push does not put billing on the server")
    # The project of docs/ci.md: a clone of billing at this point, on the server as shop.
    shop = box.clone(BASE_URL + "billing.git", os.path.join(src, "shop"), "--recurse-submodules")
    box.git(shop, "remote", "remove", "origin")
    box.bare(shop, "shop")

    # A second configuration: found by the hook (its commit passes through it), the check
    # and the action without a list.
    output = step("adopt-second-config")
    writes = [line for line in output.split("\n") if "[WRITE]" in line]
    failures.expect(writes == ["  [WRITE] CLAUDE.md"],
                    "adopting: the second configuration writes %s" % writes)
    failures.expect("\n  [WRITE] CLAUDE.md\n" in read(os.path.join(box.source_dir, "docs",
                                                                   "adopting.md")),
                    "adopting: the guide does not show the report line of the second run")
    claude = os.path.join(billing, "CLAUDE.md")
    failures.expect(os.path.isfile(claude) and STAMP.sub("", read(claude)) ==
                    STAMP.sub("", read(os.path.join(billing, "AGENTS.md"))),
                    "adopting: CLAUDE.md does not hold what AGENTS.md holds")
    failures.expect(box.changed(billing) == {".ai/claude.json", "CLAUDE.md"},
                    "adopting: the second configuration's commit holds %s" %
                    box.changed(billing))
    code, output = box.run("rulewright-team check", cwd=billing)
    failures.expect(code == 0 and "of .ai/claude.json, .ai/config.json up to date" in output,
                    "adopting: the check does not find both configurations:\n" + output)
    failures.expect(box.git(billing, "status", "-sb").startswith("## main...origin/main\n"),
                    "adopting: the second configuration's commit is not pushed: " +
                    box.git(billing, "status", "-sb"))

    # A second project on the server, which overrides a section that the next release
    # locks; its own repository has a tag with the name of that release.
    server_repo(box, "ledger")
    step("adopt-ledger")
    code, output = box.run("rulewright-team check", cwd=ledger)
    failures.expect(code == 0 and clean(box, ledger) and not untracked(box, ledger),
                    "adopting: the ledger's commit does not pass its check or leaves files "
                    "out:\n" + output + box.git(ledger, "status", "--porcelain"))
    box.git(ledger, "tag", "v1.1.0")
    box.git(ledger, "push", "-q", "origin", "v1.1.0")

    # Teammates of billing: one with the plain git hook, one with submodule.recurse.
    mate = box.clone(BASE_URL + "billing.git", os.path.join(src, "billing-mate"),
                     "--recurse-submodules")
    box.step(ci["git-hook"], "ci, git-hook", mate)
    mate2 = box.clone(BASE_URL + "billing.git", os.path.join(src, "billing-mate2"),
                      "--recurse-submodules")
    box.step(ci["submodule-recurse"], "ci, submodule-recurse", mate2)

    # The release: a new rule, and a lock on the section the ledger overrides.
    testing = os.path.join(standards, "core", "testing.md")
    write(testing, read(testing) + "- Test data is built by factories, never copied.\n")
    coding = os.path.join(standards, "core", "coding.md")
    write(coding, read(coding).replace("## Error handling\n",
                                       "## Error handling\n<!-- LOCKED -->\n", 1))
    step("adopt-release", cwd=standards)
    servers = {name: box.git(box.server, "--git-dir", name + ".git", "show-ref")
               for name in ("billing", "ledger")}
    heads = box.git(billing, "rev-parse", "HEAD").strip()
    output = step("adopt-rollout", expect_ok=False)
    box.git(billing, "pull", "-q")
    box.git(billing, "submodule", "update", "-q", "--init")
    failures.expect(box.git(billing, "rev-parse", "HEAD~1").strip() == heads and
                    {"standards", "AGENTS.md", ".github/copilot-instructions.md", "CLAUDE.md"}
                    <= box.changed(billing) and
                    box.git(billing, "log", "-1", "--format=%s").strip() ==
                    "Engineering standards v1.1.0",
                    "adopting: the roll-out commit of billing does not carry every output: %s"
                    % box.changed(billing))
    agents = read(os.path.join(billing, "AGENTS.md"))
    failures.expect("Test data is built by factories" in agents and "version v1.1.0)" in agents
                    and clean(box, billing),
                    "adopting: billing does not hold v1.1.0 after the roll-out, or has "
                    "uncommitted changes")
    code, check = box.run("rulewright-team check", cwd=billing)
    failures.expect(code == 0, "adopting: the rolled-out billing fails its check:\n" + check)
    failures.expect(box.git(box.server, "--git-dir", "ledger.git", "show-ref") == servers["ledger"],
                    "adopting: the failed roll-out changed the ledger on its server")
    failures.expect("ledger.git" in output.split("billing.git")[-1] and "check" in output and
                    "LOCKED section" in output,
                    "adopting: the roll-out does not list the ledger with its step and why:\n" + output)

    # One checkout bumped by hand, and where every project stands.
    bump = box.clone(BASE_URL + "ledger.git", os.path.join(src, "ledger-bump"))
    step("adopt-bump", cwd=bump)
    failures.expect(box.git(bump, "log", "-1", "--format=%s").strip() == "Engineering standards v1.1.0"
                    and box.git(os.path.join(bump, "standards"), "describe", "--tags").strip() == "v1.1.0"
                    and clean(box, bump),
                    "adopting: the bump of one checkout does not commit v1.1.0")
    status = step("adopt-status", expect_ok=False)
    failures.expect(re.search(r"billing.*\bfresh\b", status) is not None and
                    re.search(r"ledger.*\bbehind\b", status) is not None,
                    "adopting: status does not show billing fresh and ledger behind:\n" + status)

    # The teammate without submodule.recurse pulls, and `commit -a` stages the old
    # checkout of the submodule: the hook stops it with the mending commands, and after
    # them the same commit goes through with its own change alone.
    box.git(mate, "pull", "-q")
    # Before the submodule is updated: a commit of a file outside the project goes through,
    # one of an override document stops with the mending commands (as the guide says).
    for path, text, goes in (("NOTES.txt", "Notes.\n", True),
                             (".ai/overrides/security.md", "# Security\n\n## Keys\n\n- None.\n",
                              False)):
        write(os.path.join(mate, path), text)
        box.git(mate, "add", path)
        moved, output = box.commit(mate, "-m", "Add " + path)
        failures.expect(moved == goes and (goes or "git submodule update --init" in output),
                        "adopting: before the submodule update, a commit of %s %s:\n%s" % (
                            path, "goes through" if moved else "stops", output))
        if not moved:
            box.git(mate, "reset", "-q", "--", path)
            os.remove(os.path.join(mate, path))
    write(os.path.join(mate, ".gitattributes"), read(os.path.join(mate, ".gitattributes")) +
          "*.png binary\n")
    moved, output = box.commit(mate, "-am", "Attributes: images")
    mend = "git reset -q -- standards && git submodule update --init -- standards"
    failures.expect(not moved and "v1.1.0" in output and "v1.0.0" in output and mend in output,
                    "adopting: a teammate's commit -a after a pull %s:\n%s" % (
                        "moves the standards back" if moved else
                        "stops without naming both versions and the mending commands", output))
    if not moved:
        box.run(mend, cwd=mate)
        moved, output = box.commit(mate, "-am", "Attributes: images")
        failures.expect(moved and box.changed(mate) == {".gitattributes"} and clean(box, mate),
                        "adopting: after the mending commands, the teammate's commit -a %s "
                        "(changes %s):\n%s" % ("goes through" if moved else "still stops",
                                               box.changed(mate) if moved else "-", output))
    box.git(mate2, "pull", "-q")
    failures.expect(box.git(os.path.join(mate2, "standards"), "describe", "--tags").strip()
                    == "v1.1.0", "adopting: with submodule.recurse the pull does not move the "
                    "submodule to v1.1.0")
    # The plain git hook adds the outputs it regenerates to the commit.
    box.step(ci["git-hook"], "ci, git-hook in a second clone", mate2)
    write(os.path.join(mate2, ".ai", "overrides", "testing.md"),
          "# Testing\n\n## Fixtures\n\n- Fixtures live beside their tests.\n")
    box.git(mate2, "add", ".ai/overrides/testing.md")
    moved, output = box.commit(mate2, "-m", "Testing: fixtures")
    failures.expect(moved and {"AGENTS.md", ".github/copilot-instructions.md", "CLAUDE.md"} <=
                    box.changed(mate2) and clean(box, mate2) and
                    "regenerated and staged" in output,
                    "adopting: the plain git hook does not add the regenerated outputs to the "
                    "commit:\n" + output)
    print("ok   adopting: teammates after the roll-out")

    run_workflow(box, billing, before_push, failures)
    return billing, shop, example


# --- docs/ci.md ---------------------------------------------------------------------------

def ci_run(box, ci, branch, label, passes, named=()):
    """CI as the guide's commands for another CI system run it: on a depth-1 clone of the
    branch of acme/shop.git, whose origin/main is the base of the change."""
    root = os.path.join(box.work, "ci-" + branch)
    shutil.rmtree(root, ignore_errors=True)
    box.clone(BASE_URL + "shop.git", root, "--depth=1", "--no-single-branch", "-b", branch)
    code, output = box.run(ci["ci-other"], cwd=root)
    ok = (code == 0) == passes and all(text in output for text in named)
    if box.failures.expect(ok, "ci, %s: CI %s (exit code %d%s):\n%s" % (
            label, "fails" if passes else "passes", code,
            ", expected to name %s" % (named,) if named else "", output)):
        print("ok   ci, %s: CI %s" % (label, "passes" if passes else "fails"))
    return output


def check_framework_hook(box, ci, shop, failures):
    """The framework's hook on a clone of the guide's project: installed by the recipe,
    tried on the whole project, stopping a hand edit and a commit whose outputs it
    regenerated until they are staged as its message says."""
    committed = read(os.path.join(shop, ".pre-commit-config.yaml"))
    box.step(ci["pre-commit-config"], "ci, pre-commit-config", shop)
    failures.expect(read(os.path.join(shop, ".pre-commit-config.yaml")) == committed and
                    os.path.isfile(os.path.join(shop, ".git", "hooks", "commit-msg")),
                    "ci: pre-commit-config does not write the committed configuration or does "
                    "not install the commit-msg stage")
    output = box.step(ci["pre-commit-try"], "ci, pre-commit-try", shop)
    failures.expect("4 outputs of .ai/config.json up to date" in output,
                    "ci, pre-commit-try: with --all-files the hook does not check the "
                    "project:\n" + output)

    agents = os.path.join(shop, "AGENTS.md")
    write(agents, read(agents) + "- A rule written into the output by hand.\n")
    box.git(shop, "add", "AGENTS.md")
    moved, output = box.commit(shop, "-m", "Hand edit")
    failures.expect(not moved and "edited by hand" in output and "override document" in output
                    and "by hand." in read(agents),
                    "ci: a commit of a hand-edited AGENTS.md %s, or the edit is lost:\n%s" % (
                        "goes through" if moved else "stops unexplained", output))
    box.git(shop, "reset", "-q", "--hard")
    box.git(os.path.join(box.server, "rulewright.git"), "tag", "v0.1.0", "main")
    box.step(ci["pre-commit-autoupdate"], "ci, pre-commit-autoupdate", shop)
    failures.expect("rev: v0.1.0" in read(os.path.join(shop, ".pre-commit-config.yaml")) and
                    "uses: acme/rulewright@v0.1.0" in
                    read(os.path.join(shop, ".github", "workflows", "instructions.yml")) and
                    clean(box, shop),
                    "ci: autoupdate does not move the hook's and the workflow's pins together")

    # A topic branch: an override of the section "Speed", which the next release changes
    # too (so that the merge below conflicts in the outputs); the first commit stops with
    # the outputs regenerated, the one after the `git add` its message names passes.
    box.git(shop, "checkout", "-q", "-b", "topic")
    write(os.path.join(shop, ".ai", "overrides", "testing.md"),
          "# Testing\n\n## Speed\n\n- Amounts are integers of cents.\n")
    box.git(shop, "add", ".ai/overrides/testing.md")
    moved, output = box.commit(shop, "-m", "Testing: money")
    named = re.search(r"stage them \((git add [^)]*)\) and commit again", output)
    failures.expect(not moved and named and "AGENTS.md" in named.group(1),
                    "ci: the hook does not stop a commit whose outputs it regenerated, naming "
                    "the git add:\n" + output)
    if named:
        box.run(named.group(1), cwd=shop)
    moved, output = box.commit(shop, "-m", "Testing: money")
    failures.expect(moved and {"AGENTS.md", ".github/copilot-instructions.md"} <=
                    box.changed(shop) and clean(box, shop),
                    "ci: the commit after staging the regenerated outputs fails:\n" + output)
    print("ok   ci: the framework's hook")


def check_moves(box, ci, shop, failures):
    """Moving forward, a merge conflict in the outputs, moving back with the trailer and a
    return without it, with the framework's hook; then CI on the pushed history."""
    box.git(shop, "checkout", "-q", "main")
    box.step(ci["move-forward"], "ci, move-forward", shop)
    failures.expect({"standards", "AGENTS.md", ".github/copilot-instructions.md"} <=
                    box.changed(shop) and
                    "version v1.1.0)" in box.git(shop, "show", "HEAD:AGENTS.md"),
                    "ci: the move forward does not commit the pointer with its outputs")
    box.step(ci["revert-bump"], "ci, revert-bump", shop)
    failures.expect(re.search(r"version v1\.0\.0\b", box.git(shop, "show", "HEAD:AGENTS.md")) and
                    "Standards-Move-Back:" in box.git(shop, "log", "-1", "--format=%B") and
                    clean(box, shop),
                    "ci: the revert of the bump is not committed with its outputs and trailer")
    box.git(shop, "reset", "-q", "--hard", "HEAD~1")
    box.git(shop, "submodule", "update", "-q")

    # The topic branch rebased onto the move: a conflict in the outputs, resolved as the
    # guide says.
    box.git(shop, "checkout", "-q", "-b", "topic-rebased", "topic")
    code, output = box.run("git rebase -q main", cwd=shop)
    failures.expect(code != 0, "ci: rebasing the topic branch gives no conflict:\n" + output)
    box.step(ci["rebase-conflict"], "ci, rebase-conflict", shop)
    agents = box.git(shop, "show", "HEAD:AGENTS.md")
    failures.expect(box.git(shop, "rev-parse", "HEAD~1").strip() ==
                    box.git(shop, "rev-parse", "main").strip() and
                    "Amounts are integers of cents" in agents and re.search(r"version v1\.1\.0\b", agents) and
                    clean(box, shop),
                    "ci: the rebased commit does not hold both sides regenerated:\n" + agents)
    box.git(shop, "checkout", "-q", "main")
    box.git(shop, "branch", "-q", "-D", "topic-rebased")

    code, output = box.run("git merge -q topic", cwd=shop)
    conflicted = box.git(shop, "diff", "--name-only", "--diff-filter=U").split()
    failures.expect(code != 0 and "AGENTS.md" in conflicted,
                    "ci: merging the topic branch gives no conflict in AGENTS.md (%s):\n%s" % (
                        conflicted, output))
    box.step(ci["merge-conflict"], "ci, merge-conflict", shop)
    agents = box.git(shop, "show", "HEAD:AGENTS.md")
    failures.expect(box.git(shop, "rev-parse", "-q", "--verify", "HEAD^2", check=False) and
                    "Amounts are integers of cents" in agents and
                    "version v1.1.0)" in agents and "<<<<<<<" not in agents
                    and clean(box, shop),
                    "ci: the merge commit does not hold both sides regenerated:\n" + agents)

    box.step(ci["move-back"], "ci, move-back", shop)
    failures.expect("version v1.0.0)" in box.git(shop, "show", "HEAD:AGENTS.md") and
                    "Standards-Move-Back: v1.1.0 is withdrawn" in
                    box.git(shop, "log", "-1", "--format=%B"),
                    "ci: the move back is not committed with its outputs and trailer")
    # The return to the release left before, without the trailer, is stopped.
    code, output = box.run("git -C standards checkout -q v1.1.0 && git add standards && "
                           "rulewright-team hook --stage", cwd=shop)
    moved, output = box.commit(shop, "-m", "Standards v1.1.0 again")
    failures.expect(not moved and "Standards-Move-Back:" in output,
                    "ci: a return to v1.1.0 without the trailer %s:\n%s" % (
                        "goes through" if moved else "stops unexplained", output))
    box.git(shop, "reset", "-q", "--hard")
    box.git(shop, "submodule", "update", "-q")

    # CI on the branch that brings all of it (a --no-ff merge, a move back with its
    # trailer in a commit before the tip); a commit that moves back silently fails.
    box.git(shop, "push", "-q", "origin", "HEAD:refs/heads/change")
    ci_run(box, ci, "change", "a change with a merge and a move back", True,
           ["up to date"])
    code, output = box.run("git -C standards checkout -q v1.1.0 && git add standards && "
                           "rulewright-team hook --stage && "
                           "git commit -q --no-verify -m 'Standards v1.1.0 again' && "
                           "git push -q origin HEAD:refs/heads/silent", cwd=shop)
    ci_run(box, ci, "silent", "a silent return to v1.1.0", False,
           ["v1.1.0", "Standards-Move-Back:"])
    box.git(shop, "reset", "-q", "--hard", "HEAD~1")
    box.git(shop, "submodule", "update", "-q")


def check_bot_bump(box, ci, adopting, standards, failures):
    """A bot moves the pointer alone to a new release, in a project with two
    configurations (the second one of docs/adopting.md): CI names the commands of the
    guide, which then regenerate both and make it pass."""
    # A rule in a section that no project overrides.
    testing = os.path.join(standards, "core", "testing.md")
    write(testing, read(testing).replace("## What to test\n\n", "## What to test\n\n"
                                         "- Every test names the rule it checks.\n", 1))
    box.git(standards, "commit", "-q", "-am", "A rule")
    box.git(standards, "tag", "v1.2.0")
    box.git(standards, "push", "-q", "origin", "HEAD", "v1.2.0")
    bot = box.clone(BASE_URL + "shop.git", os.path.join(box.work, "bot"), "-b", "change",
                    "--recurse-submodules")
    code, output = box.run(adopting["adopt-second-config"].replace("cd ~/src/billing\n", ""),
                           cwd=bot)
    failures.expect(code == 0, "ci, bot-bump: the second configuration fails:\n" + output)
    box.run("git -C standards fetch -q --tags && git -C standards checkout -q v1.2.0 && "
            "git add standards && git commit -q --no-verify -m 'Bump standards to v1.2.0' && "
            "git push -q origin HEAD:refs/heads/bot", cwd=bot)
    ci_run(box, ci, "bot", "a bot's bump of the pointer alone", False,
           ["bump of the submodule alone", "git submodule update --init", "rulewright",
            "CLAUDE.md", "AGENTS.md"])
    dev = box.clone(BASE_URL + "shop.git", os.path.join(box.work, "bot-dev"), "-b", "bot")
    box.step(ci["bot-bump"], "ci, bot-bump", dev)
    failures.expect({"AGENTS.md", "CLAUDE.md", ".github/copilot-instructions.md"} <=
                    box.changed(dev) and clean(box, dev),
                    "ci, bot-bump: the commit holds %s" % sorted(box.changed(dev)))
    box.git(dev, "push", "-q", "origin", "HEAD:bot")
    ci_run(box, ci, "bot", "the bot's bump with the regenerated outputs", True, ["v1.2.0"])


def check_monorepo(box, ci, failures):
    """Two services of one repository: found, regenerated and checked per service."""
    mono = os.path.join(box.work, "mono")
    os.makedirs(mono)
    box.git(mono, "init", "-q")
    box.git(mono, "submodule", "add", "-q", BASE_URL + "standards.git", "standards")
    box.git(os.path.join(mono, "standards"), "checkout", "-q", "v1.0.0")
    box.git(mono, "add", "standards")
    box.step(ci["monorepo"], "ci, monorepo", mono)
    files = set(box.git(mono, "ls-files").split())
    failures.expect({"services/billing/AGENTS.md", "services/ledger/AGENTS.md",
                     "services/billing/.gitignore", "services/ledger/.gitignore"} <= files and
                    "AGENTS.md" not in files and clean(box, mono),
                    "ci, monorepo: the commit holds %s" % sorted(files))
    code, output = box.run("rulewright-team check", cwd=mono)
    failures.expect(code == 0 and "services/billing/.ai/config.json, services/ledger/.ai/"
                    "config.json up to date" in output,
                    "ci, monorepo: the check does not pass both services:\n" + output)
    write(os.path.join(mono, "services", "billing", ".ai", "overrides", "testing.md"),
          "# Testing\n\n## Money\n\n- Amounts are integers of cents.\n")
    box.git(mono, "add", "services")
    code, output = box.run("rulewright-team hook --stage", cwd=mono)
    failures.expect(code == 0 and "services/billing/AGENTS.md" in output and
                    "ledger" not in output,
                    "ci, monorepo: a change of billing alone regenerates more or less than "
                    "billing:\n" + output)
    code, output = box.run("rulewright --config services/billing/.ai/config.json", cwd=mono)
    failures.expect(code == 0 and "[WRITE]" in output and "[SKIP]" not in output and
                    "Amounts are integers of cents" in read(os.path.join(
                        mono, "services", "billing", "AGENTS.md")),
                    "ci, monorepo: rulewright --config does not regenerate billing:\n" + output)


def check_strict_dry_run(box, ci, billing, example, failures):
    """Passes on the project; fails on the example, whose override aims at a locked
    section; writes no output."""
    box.step(ci["strict-dry-run"], "ci, strict-dry-run", billing)
    before = read(os.path.join(example, "AGENTS.md"))
    box.step(ci["strict-dry-run"], "ci, strict-dry-run on a lock violation", example,
             expect_ok=False)
    failures.expect(read(os.path.join(example, "AGENTS.md")) == before,
                    "ci: the strict dry run writes an output")


def check_line_ends(box, ci, failures):
    """The example project, committed with its outputs, cloned with core.autocrlf=true:
    the check passes and the outputs have LF line ends. Rulewright's repository cloned so
    has the bytes of its commit, and the framework runs the hook by reference to it."""
    label = "line ends"
    template = os.path.join(box.source_dir, "examples", "demo")
    attributes = read(os.path.join(template, ".gitattributes")).split("\n")
    for line in ci["gitattributes-project"].strip().split("\n"):
        failures.expect(line in attributes, "%s: examples/demo/.gitattributes lacks %r" % (
            label, line))
    failures.expect(read(os.path.join(template, ".ai", "base", ".gitattributes")).split("\n")[-2]
                    == ci["gitattributes-standards"].strip(),
                    "%s: the example's base directory lacks the standards' .gitattributes" % label)
    # Committed first, so that the outputs' version stamp names a commit of the project.
    root = os.path.join(box.work, "demo-repo")
    shutil.copytree(template, root, symlinks=True)
    box.git(root, "init", "-q")
    box.git(root, "add", "-A")
    box.git(root, "commit", "-q", "-m", "Demo")
    code, output = box.run("rulewright > /dev/null && git add -A && git commit -q -m Outputs",
                           cwd=root)
    failures.expect(code == 0, "%s: the example cannot be committed:\n%s" % (label, output))
    check_gitattributes_rules(box, root, failures)
    crlf = ("-c", "core.autocrlf=true")
    windows = os.path.join(box.work, "demo-windows")
    subprocess.run(["git"] + list(crlf) + ["clone", "-q", "--config", "core.autocrlf=true",
                                          root, windows], env=box.env, check=True)
    code, output = box.run("rulewright-team check", cwd=windows)
    failures.expect(code == 0, "%s: the check fails on a core.autocrlf=true clone:\n%s" % (
        label, output))
    for name in OUTPUTS + [".ai/base/templates/agents-header.md"]:
        with open(os.path.join(windows, name), "rb") as f:
            failures.expect(b"\r" not in f.read(), "%s: %s has CR line ends" % (label, name))

    tool = os.path.join(box.work, "rulewright-crlf")
    plain = os.path.join(box.work, "rulewright-plain")
    subprocess.run(["git"] + list(crlf) + ["clone", "-q", "--config", "core.autocrlf=true",
                                          RULEWRIGHT_URL, tool], env=box.env, check=True)
    box.clone(RULEWRIGHT_URL, plain)
    differ = []
    for name in box.git(plain, "ls-files", "-z").split("\0"):
        path = os.path.join(plain, name)
        if name and not os.path.islink(path):
            with open(path, "rb") as mine, open(os.path.join(tool, name), "rb") as theirs:
                if mine.read() != theirs.read():
                    differ.append(name)
    failures.expect(not differ, "%s: Rulewright's files differ from the commit in a "
                    "core.autocrlf=true clone: %s" % (label, differ[:20]))
    write(os.path.join(root, ".pre-commit-config.yaml"),
          "repos:\n  - repo: %s\n    rev: %s\n    hooks:\n      - id: rulewright\n" % (
              tool, box.git(tool, "rev-parse", "HEAD").strip()))
    box.git(root, "add", ".pre-commit-config.yaml")
    box.git(root, "commit", "-q", "-m", "Hook")
    box.run("pre-commit install --hook-type pre-commit --hook-type commit-msg", cwd=root)
    path = os.path.join(root, ".ai", "base", "core", "testing.md")
    write(path, read(path) + "- A rule of this test.\n")
    box.git(root, "add", "-A")
    moved, output = box.commit(root, "-m", "Standards")
    failures.expect(not moved and "AGENTS.md" in box.git(root, "diff", "--name-only"),
                    "%s: the hook by reference to the autocrlf clone does not regenerate the "
                    "outputs:\n%s" % (label, output))
    box.git(root, "add", "-A")
    moved, output = box.commit(root, "-m", "Standards")
    failures.expect(moved, "%s: the commit with the regenerated outputs fails:\n%s" % (
        label, output))
    print("ok   %s" % label)


# --- The workflow: the action's steps in order, as a runner runs them ----------------------

def action_definition(box):
    """action.yml of this repository, parsed, with its shape checked: a composite action
    whose steps run bash (but the cache's) and whose inputs have defaults."""
    with open(os.path.join(box.source_dir, "action.yml"), encoding="utf-8") as f:
        action = yaml.safe_load(f)
    runs = action["runs"]
    if runs.get("using") != "composite" or not runs.get("steps"):
        raise SystemExit("action.yml is not a composite action with steps")
    for step in runs["steps"]:
        if is_cache_step(step):
            continue
        if step.get("shell") != "bash" or "run" not in step or "name" not in step:
            raise SystemExit("action.yml: a step without name, shell: bash and run: %r" % step)
    for name, declared in action.get("inputs", {}).items():
        if "default" not in declared or "description" not in declared:
            raise SystemExit("action.yml: input %s lacks a description or default" % name)
    return action


def input_default(text, context):
    """An input's default: a text, or an expression ${{ a || b }} of names of the event."""
    match = re.fullmatch(r"\$\{\{\s*(.*?)\s*\}\}", str(text))
    if not match:
        return str(text)
    for name in (part.strip() for part in match.group(1).split("||")):
        if name not in context:
            raise SystemExit("action.yml: an input's default uses %s, unknown to this test" %
                             name)
        if context[name]:
            return context[name]
    return ""


# GitHub runs "shell: bash" steps with: bash --noprofile --norc -eo pipefail {0}
ACTIONS_BASH = ("bash", "--noprofile", "--norc", "-eo", "pipefail")

# The commands a job finds on the runner in place of the real ones. The job runs as root
# (id -u says 0) without sudo, and ninja is missing: the action has to install it.
# apt-get installs nothing: it logs its call and checks that each package named is one
# Debian has and that is installed here (scripts/packages.txt lists them); for ninja-build
# it puts the real ninja on PATH. cmake logs its call, to tell a build from a restore.
RUNNER_MISSING = ("rulewright", "rulewright-team", "sudo", "ninja", "id")
RUNNER_STUBS = {
    "id": '#!/bin/sh\n[ "$1" = -u ] && [ "$#" = 1 ] && { echo 0; exit 0; }\n'
          'exec "$REAL_ID" "$@"\n',
    "apt-get": '#!/bin/sh\necho "apt-get $*" >> "$JOB_LOG"\n[ "$1" = install ] || exit 0\n'
               'shift\nfor p in "$@"; do\n'
               '  case "$p" in -*) continue ;; esac\n'
               '  dpkg-query -W -f=\'${Status}\\n\' "$p" | grep -q "install ok installed" ||'
               ' { echo "apt-get stub: $p is not installed" >&2; exit 1; }\n'
               '  [ "$p" != ninja-build ] || ln -sf "$REAL_NINJA" "$(dirname "$0")/ninja"\n'
               'done\n',
    "cmake": '#!/bin/sh\necho "cmake $*" >> "$JOB_LOG"\nexec "$REAL_CMAKE" "$@"\n',
}


def run_workflow(box, billing, before, failures):
    """Runs the workflow the guide wrote as GitHub would for a push whose previous commit
    is `before`: checks the project out as actions/checkout does (depth 1, submodules),
    takes the action it names from Rulewright's repository at the commit it names, and
    runs the action's steps in order."""
    with open(os.path.join(billing, ".github", "workflows", "instructions.yml"),
              encoding="utf-8") as f:
        workflow = yaml.safe_load(f)
    steps = workflow["jobs"]["instructions"]["steps"]
    failures.expect(steps[0].get("uses") == "actions/checkout@v4" and
                    steps[0].get("with", {}).get("submodules") is True,
                    "adopting: the workflow does not check the submodules out first: %r" % steps)
    match = re.fullmatch(r"acme/rulewright@([0-9a-f]{40})", steps[-1].get("uses", ""))
    if not failures.expect(match is not None, "adopting: the workflow does not use the action "
                           "of acme/rulewright at a commit: %r" % steps[-1]):
        return
    run = os.path.join(box.work, "runner")
    checkout = os.path.join(run, "work", "billing")
    action_path = os.path.join(run, "actions", "rulewright")
    box.clone(BASE_URL + "billing.git", checkout, "--depth=1")
    box.git(checkout, "submodule", "update", "-q", "--init", "--depth=1")
    box.clone(RULEWRIGHT_URL, action_path)
    box.git(action_path, "checkout", "-q", match.group(1))
    action = action_definition(box)
    event = {"github.event.before": before, "github.event.pull_request.base.sha": ""}
    inputs = {name: input_default(declared["default"], event)
              for name, declared in action["inputs"].items()}
    given = steps[-1].get("with") or {}
    failures.expect(set(given) <= set(inputs), "adopting: the workflow gives the action "
                    "inputs it does not have: %s" % sorted(given))
    inputs.update(given)
    check_action_cache(box, action, inputs, checkout, action_path, run, failures)


def is_cache_step(step):
    return str(step.get("uses", "")).startswith("actions/cache@") and "name" in step


def expression(text, context, where):
    """The text of an action's field with each ${{ NAME }} filled in from context."""
    def value(match):
        if match.group(1) not in context:
            raise SystemExit("action.yml: %s uses ${{ %s }}, unknown to this test" % (
                where, match.group(1)))
        return context[match.group(1)]
    return re.sub(r"\$\{\{\s*([A-Za-z0-9_.-]+)\s*\}\}", value, str(text))


class ActionsCache:
    """The cache of actions/cache: a step restores the directory saved under its key, if
    any; a job that succeeds saves the directories whose key it missed."""

    def __init__(self, store):
        self.store = store

    def restore(self, key, path):
        saved = os.path.join(self.store, key)
        if not os.path.isdir(saved):
            return False
        shutil.copytree(saved, path, symlinks=True, dirs_exist_ok=True)
        return True

    def save(self, key, path):
        if os.path.isdir(path) and not os.path.isdir(os.path.join(self.store, key)):
            shutil.copytree(path, os.path.join(self.store, key), symlinks=True)

    def keys(self):
        return sorted(os.listdir(self.store)) if os.path.isdir(self.store) else []


def runner_path(job):
    """PATH of a job: the stubs, then the commands of this system but those the runner
    lacks, each linked into one directory."""
    stubs = os.path.join(job, "stubs")
    system = os.path.join(job, "system")
    os.makedirs(stubs)
    os.makedirs(system)
    for directory in os.environ.get("PATH", "/usr/bin:/bin").split(os.pathsep):
        if not os.path.isdir(directory):
            continue
        for name in os.listdir(directory):
            link = os.path.join(system, name)
            target = os.path.join(directory, name)
            if name not in RUNNER_MISSING and not os.path.lexists(link) and \
                    os.path.isfile(target) and os.access(target, os.X_OK):
                os.symlink(target, link)
    for name, text in RUNNER_STUBS.items():
        write(os.path.join(stubs, name), text)
        os.chmod(os.path.join(stubs, name), 0o755)
    return stubs, os.pathsep.join([stubs, system])


def run_action_job(box, action, inputs, checkout, action_path, job, temp, cache):
    """Runs the action's steps in order as a runner runs them in a fresh job, with the
    given cache. Returns (the output of the step that failed or None, the seconds of each
    step, the outputs of the steps, the log of apt-get and cmake calls)."""
    _, path = runner_path(job)
    shutil.rmtree(temp, ignore_errors=True)
    os.makedirs(temp)
    log = os.path.join(job, "commands.log")
    write(log, "")
    github_path = os.path.join(job, "github-path")
    write(github_path, "")
    context = {"runner.temp": temp, "runner.os": "Linux", "runner.arch": "X64",
               "github.action_path": action_path}
    context.update({"inputs." + name: value for name, value in inputs.items()})
    seconds, outputs, missed = {}, {}, []
    for number, step in enumerate(action["runs"]["steps"]):
        start = time.monotonic()
        if is_cache_step(step):
            given = {k: expression(v, context, step["name"]) for k, v in step["with"].items()}
            hit = cache.restore(given["key"], given["path"])
            if not hit:
                missed.append((given["key"], given["path"]))
            values, output = {"cache-hit": "true" if hit else "false"}, ""
        else:
            if "${{" in step["run"]:
                raise SystemExit("action.yml: step %r uses an expression in run:" % step["name"])
            env = {k: expression(v, context, step["name"])
                   for k, v in (step.get("env") or {}).items()}
            step_output = os.path.join(job, "output-%d" % number)
            write(step_output, "")
            added = [p for p in read(github_path).split("\n") if p]
            env.update({"GITHUB_ACTION_PATH": action_path, "RUNNER_TEMP": temp,
                        "GITHUB_PATH": github_path, "GITHUB_OUTPUT": step_output,
                        "RUNNER_OS": "Linux", "RUNNER_ARCH": "X64", "JOB_LOG": log,
                        "REAL_ID": shutil.which("id"), "REAL_CMAKE": shutil.which("cmake"),
                        "REAL_NINJA": shutil.which("ninja") or "ninja",
                        "PATH": os.pathsep.join(list(reversed(added)) + [path])})
            code, output = box.run(step["run"], cwd=checkout, shell=ACTIONS_BASH, extra_env=env)
            if code != 0:
                return "step %r, exit code %d:\n%s" % (step["name"], code, output[-3000:]), \
                    seconds, outputs, read(log)
            values = dict(line.split("=", 1) for line in read(step_output).split("\n") if line)
        if step.get("id"):
            context.update({"steps.%s.outputs.%s" % (step["id"], k): v
                            for k, v in values.items()})
        seconds[step["name"]] = time.monotonic() - start
        outputs[step["name"]] = output
    # The post step of actions/cache, after a job that succeeded.
    for key, path in missed:
        cache.save(key, path)
    return None, seconds, outputs, read(log)


def check_action_cache(box, action, inputs, checkout, action_path, run, failures):
    """Two jobs of the workflow on runners of one system, as root without sudo: the first
    misses the cache, builds Rulewright and saves it; the second restores it and builds
    nothing. The cache key follows the action's files."""
    cache = ActionsCache(os.path.join(run, "cache"))
    # Every job of a runner has the same temporary directory, emptied before the job.
    temp = os.path.join(run, "temp")
    # The install: the steps up to the one that builds.
    names = [step["name"] for step in action["runs"]["steps"]]
    builds = [step["name"] for step in action["runs"]["steps"] if "cmake" in step.get("run", "")]
    install = names[:names.index(builds[0]) + 1] if builds else names
    figures = []
    for number, warm in ((1, False), (2, True)):
        label = "adopting: action, job %d (%s cache)" % (number, "warm" if warm else "cold")
        job = os.path.join(run, "job-%d" % number)
        failed, seconds, outputs, log = run_action_job(box, action, inputs, checkout,
                                                       action_path, job, temp, cache)
        if not failures.expect(failed is None, "%s fails at the %s" % (label, failed)):
            return
        failures.expect(box.git(checkout, "status", "--porcelain") == "",
                        "%s leaves changes in the checkout" % label)
        last = outputs[action["runs"]["steps"][-1]["name"]]
        failures.expect("of .ai/claude.json, .ai/config.json up to date" in last,
                        "%s: the check does not say it checked both configurations:\n%s" % (
                            label, last))
        built = [line for line in log.split("\n") if line.startswith("cmake --build")]
        if warm:
            failures.expect(log == "", "%s builds or installs packages although the cache "
                            "holds the build:\n%s" % (label, log))
        else:
            failures.expect(built and "ninja-build" in log and
                            len(cache.keys()) == 1 and os.path.isfile(os.path.join(
                                cache.store, (cache.keys() or [""])[0], "bin", "rulewright-team")),
                            "%s does not build, install the missing ninja-build or save the "
                            "installed tool in the cache (cache: %s):\n%s" % (
                                label, cache.keys(), log))
        figures.append(sum(seconds[name] for name in install))
        print("ok   %s: %s" % (label, ", ".join("%s %.1f s" % (name, value)
                                                for name, value in seconds.items())))
    if len(figures) == 2:
        print("ok   adopting: action install with a cold cache %.1f s, warm %.1f s" % (
            figures[0], figures[1]))

    # The key: the same for the same files, another one when the action's files change.
    key_step = next((step for step in action["runs"]["steps"] if step.get("id") and
                     "GITHUB_OUTPUT" in step.get("run", "")), None)
    if not failures.expect(key_step is not None, "adopting: the action has no step that "
                           "makes the cache key"):
        return
    changed = os.path.join(run, "actions", "rulewright-changed")
    shutil.copytree(action_path, changed, symlinks=True)
    path = os.path.join(changed, "generator", "main.cpp")
    write(path, read(path) + "// another commit\n")
    keys = []
    for number, where in enumerate((action_path, action_path, changed)):
        output = os.path.join(run, "key-output-%d" % number)
        write(output, "")
        code, text = box.run(key_step["run"], cwd=checkout, shell=ACTIONS_BASH, extra_env={
            "GITHUB_ACTION_PATH": where, "GITHUB_OUTPUT": output, "RUNNER_OS": "Linux",
            "RUNNER_ARCH": "X64"})
        keys.append(read(output) if code == 0 else "failed: " + text)
    failures.expect(keys[0] == keys[1] != keys[2] and keys[0].startswith("key="),
                    "adopting: the cache key does not follow the action's files: %s" % keys)
    print("ok   adopting: the cache key follows the action's files")

def server_repo(box, name):
    """The empty repository acme/<name> that the guide has the reader create on the
    server."""
    subprocess.run(["git", "init", "-q", "--bare", os.path.join(box.server, name + ".git")],
                   env=box.env, check=True, capture_output=True)


def check_gitattributes_rules(box, project, failures):
    """Each rule that the commit recipe writes into .gitattributes names files the project
    has."""
    for line in read(os.path.join(project, ".gitattributes")).split("\n"):
        pattern = line.split(" ")[0]
        if pattern and not pattern.startswith("#"):
            failures.expect(box.git(project, "ls-files", "--", ":(glob)" + pattern) != "",
                            "adopting: .gitattributes has a rule for %s, which the project "
                            "does not have" % pattern)


def check_rev_recipes(box, adopting, failures):
    """The commit that the workflow and the hook pin is one commit, also when the
    repository of Rulewright is not bare (ls-remote then lists refs/remotes/origin/HEAD
    too)."""
    checkout = os.path.join(box.work, "rulewright-checkout")
    box.clone(RULEWRIGHT_URL, checkout)
    head = box.git(checkout, "rev-parse", "HEAD")
    for name in ("adopt-workflow", "adopt-hook"):
        line = next((line for line in adopting[name].split("\n")
                     if line.startswith("rev=")), "")
        code, output = box.run(line.replace(RULEWRIGHT_URL, checkout) +
                               '\nprintf "%s\\n" "$rev"\n', cwd=box.home)
        failures.expect(code == 0 and output == head, "adopting, %s: rev is %r for a "
                        "repository whose HEAD is %s" % (name, output, head.strip()))


def check_settings_statement(box, failures):
    """What the guide says of the settings file, in both ways: a plain JSON file is
    re-sorted with two-space indentation, one with comments is edited in place; the other
    settings are kept."""
    text = adopting_text(box)
    paragraph = text[text.index("## Before the first run"):text.index("## 1. ")]
    failures.expect("re-sorted" in paragraph and "with comments" in paragraph and
                    "in place" in paragraph,
                    "adopting: the guide does not say how each kind of settings file is kept")
    cases = [("plain", '{"zeta": 1, "alpha": {"y": 2, "b": 3}}\n',
              lambda new: new.startswith('{\n  "alpha": {\n    "b": 3,\n    "y": 2\n  },\n') and
              '\n  "zeta": 1' in new),
             ("with comments", '{\n  // mine\n  "zeta": 1,\n  "alpha": 2, // two\n}\n',
              lambda new: new.startswith('{\n  // mine\n  "zeta": 1,\n  "alpha": 2, // two\n'))]
    for name, original, kept in cases:
        root = os.path.join(box.work, "settings-" + name.replace(" ", "-"))
        shutil.copytree(os.path.join(box.source_dir, "examples", "demo"), root, symlinks=True)
        write(os.path.join(root, ".vscode", "settings.json"), original)
        code, output = box.run("rulewright > /dev/null", cwd=root)
        new = read(os.path.join(root, ".vscode", "settings.json"))
        failures.expect(code == 0 and kept(new) and "instructions" in new,
                        "adopting: the settings file %s becomes:\n%s" % (name, new))


_ADOPTING = {}


def adopting_text(box):
    if "text" not in _ADOPTING:
        _ADOPTING["text"] = read(os.path.join(box.source_dir, "docs", "adopting.md"))
    return _ADOPTING["text"]


def heading_anchors(path):
    anchors = set()
    for line in read(path).split("\n"):
        match = re.match(r"^#+ (.*)$", line)
        if match:
            title = re.sub(r"[^\w\- ]", "", match.group(1).strip().lower())
            anchors.add(title.replace(" ", "-"))
    return anchors


def check_links(source_dir, failures):
    """Every relative link of the README and the guides names a file that exists and, for
    a Markdown file, a heading that it has."""
    documents = ["README.md"] + ["docs/" + name for name in
                                 sorted(os.listdir(os.path.join(source_dir, "docs")))
                                 if name.endswith(".md")]
    for document in documents:
        path = os.path.join(source_dir, document)
        text = re.sub(r"```.*?```", "", read(path), flags=re.S)
        for link in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"^[a-z]+:", link):
                continue
            target, _, anchor = link.partition("#")
            target = os.path.normpath(os.path.join(os.path.dirname(path), target)) \
                if target else path
            if not failures.expect(os.path.exists(target), "%s links to %s, which does not exist"
                                   % (document, link)):
                continue
            if anchor and target.endswith(".md"):
                failures.expect(anchor in heading_anchors(target),
                                "%s links to %s, which has no such heading" % (document, link))




def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--config", default="")
    args = parser.parse_args()
    for program in ("git", "sh", "bash", "pre-commit"):
        if shutil.which(program) is None:
            raise SystemExit(program + " not found")

    source_dir = os.path.abspath(args.source_dir)
    ci = recipes(os.path.join(source_dir, "docs", "ci.md"))
    adopting = recipes(os.path.join(source_dir, "docs", "adopting.md"))
    failures = Failures()
    for doc, found, expected in (("docs/ci.md", ci, CI_RECIPES),
                                 ("docs/adopting.md", adopting, ADOPTING_RECIPES)):
        failures.expect(set(found) == expected, "%s has the recipes %s, expected %s" % (
            doc, sorted(found), sorted(expected)))
    check_links(source_dir, failures)
    if failures.messages:
        sys.exit(1)

    with tempfile.TemporaryDirectory(prefix="rulewright-recipes-") as work:
        # The README's install, into a scratch prefix in place of /usr/local.
        prefix = os.path.join(work, "usr", "local")
        command = [args.cmake, "--install", args.build_dir, "--prefix", prefix]
        if args.config:
            command += ["--config", args.config]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        # This team's headers carry the time stamp as well, which the hook and the check must
        # keep or look past, and which makes the merge of the CI guide conflict (the
        # example's own headers carry only the version stamp).
        templates = os.path.join(prefix, "share", "doc", "rulewright", "examples", "demo", ".ai",
                                 "base", "templates")
        for name in ("agents-header.md", "copilot-header.md"):
            with open(os.path.join(templates, name), "a") as f:
                f.write("\nGenerated {{timestamp}} from {{baseVersion}}.\n")
        box = Sandbox(work, os.path.join(prefix, "bin"), source_dir, failures)
        box.make_tool_server()
        billing, shop, example = check_adopting(box, ci, adopting, failures)
        check_framework_hook(box, ci, shop, failures)
        check_moves(box, ci, shop, failures)
        check_bot_bump(box, ci, adopting, os.path.join(box.home, "src", "standards"), failures)
        check_monorepo(box, ci, failures)
        check_strict_dry_run(box, ci, billing, example, failures)
        check_line_ends(box, ci, failures)
        check_rev_recipes(box, adopting, failures)
        check_settings_statement(box, failures)

    failures.finish("every recipe of docs/ci.md and docs/adopting.md works as written")


if __name__ == "__main__":
    main()
