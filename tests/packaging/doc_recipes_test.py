#!/usr/bin/env python3
"""Runs the recipes of docs/ci.md and docs/adopting.md against scratch git repositories.

The commands are taken from the documents themselves: every fenced code block that follows
a line "<!-- recipe: NAME -->" is a recipe. A recipe that stops working, or a document that
loses one, fails this test.

0. Every relative link of README.md and docs/*.md leads to a file and heading that exist.
1. docs/ci.md, against a project made from examples/demo (standards inside the project,
   once with {{timestamp}} in the header templates, once without): the check script
   (docs/rulewright-check.sh, shown in full in the document, copied into the project) and
   the check step of the GitHub Action (action.yml) must pass on an up-to-date project and
   fail without the configuration, with a mistyped --config or configuration key, with the
   standards or a template missing, with an [ERR] or "[WARN] Could not" line, with stale
   or uncommitted outputs, with a changed version stamp, on a lock violation and on a
   configuration error. The hooks (a plain git hook, and the pre-commit framework with the
   hook of .pre-commit-hooks.yaml, taken from a clone of this repository, also through
   `pre-commit try-repo`) must regenerate the outputs when the standards change and then
   let the next commit pass, again and again, and stop a commit that rulewright cannot
   generate cleanly or that would lose a hand edit of an output. A clone made with
   core.autocrlf=true passes the check and has outputs with LF line ends only.
2. docs/adopting.md, from an empty directory: the standards repository, a project taking
   it in as a submodule, the first run, the commit, the CI check, the workflow (whose
   action's steps are run in order on a checkout made as actions/checkout makes it), the
   hook, a second configuration file whose agents output is CLAUDE.md, the roll-out of
   standards releases to two projects (one refuses them on a lock and must be left as it
   was, its submodule once not checked out, once checked out, and listed at the end), and a
   teammate whose submodule stayed behind after a pull. The action runs in two jobs on
   runners of one system, as root without sudo: the first misses the cache, builds and
   saves the tool, the second restores it and builds nothing; its cache key follows the
   action's files. The commit the workflow and the hook pin is one commit also for a
   repository with a checkout; every .gitattributes rule names files of the project; the
   settings file is kept as the guide says, plain or with comments.
3. Rulewright's repository cloned with core.autocrlf=true has the bytes of its commit, and
   the pre-commit framework runs the hook by reference to that clone.

The build under test is installed with `cmake --install` into a scratch prefix, whose bin
directory comes first on PATH, so that every path a recipe derives from the program's place
is checked. The URLs of the standards repository and of Rulewright's repository stand for
bare repositories in the scratch directory; the latter is made from this source tree.
Needs git, pre-commit and python3-yaml (scripts/packages.txt).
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
OLD_STAMP = "2000-01-01T00:00:00Z"
STANDARDS_URL = "https://git.example.com/acme/standards.git"
RULEWRIGHT_URL = "https://git.example.com/acme/rulewright.git"
OUTPUTS = ["AGENTS.md", ".github/copilot-instructions.md", ".vscode/settings.json", ".gitignore"]

CI_RECIPES = {"strict-dry-run", "submodule-recurse", "action-workflow", "pre-commit-config",
              "pre-commit-try", "git-hook", "copy-check-script", "check-script",
              "check-two-configs", "gitattributes-project", "gitattributes-standards"}
ADOPTING_RECIPES = {"adopt-standards", "adopt-submodule", "adopt-config", "adopt-first-run",
                    "adopt-commit", "adopt-check", "adopt-workflow", "adopt-hook",
                    "adopt-second-config", "adopt-second-check", "adopt-release",
                    "adopt-rollout", "adopt-copy", "adopt-copy-stamp", "adopt-copy-example",
                    "adopt-try-copy"}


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
    """A scratch directory with HOME, PATH and git set up for the recipes."""

    def __init__(self, work, bin_dir, source_dir):
        self.work = work
        self.source_dir = source_dir
        self.home = os.path.join(work, "home")
        os.makedirs(self.home)
        self.server = os.path.join(work, "server", "acme", "standards.git")
        self.tool_server = os.path.join(work, "server", "acme", "rulewright.git")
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
            # A submodule from a local path, which stands for the server here.
            "GIT_CONFIG_COUNT": "2",
            "GIT_CONFIG_KEY_0": "protocol.file.allow", "GIT_CONFIG_VALUE_0": "always",
            "GIT_CONFIG_KEY_1": "init.defaultBranch", "GIT_CONFIG_VALUE_1": "main",
        }
        os.makedirs(self.env["TMPDIR"])
        os.makedirs(self.env["RUNNER_TEMP"])

    def localise(self, text):
        return text.replace(STANDARDS_URL, self.server).replace(RULEWRIGHT_URL, self.tool_server)

    def run(self, command, cwd, shell=("sh", "-e"), extra_env=None):
        """Runs a recipe's text with the shell; returns (exit code, stdout + stderr)."""
        env = dict(self.env)
        env.update(extra_env or {})
        result = subprocess.run(list(shell) + ["-c", self.localise(command)], cwd=cwd, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=300)
        return result.returncode, result.stdout.decode(errors="replace")

    def git(self, repo, *args, check=True):
        result = subprocess.run(["git", "-C", repo] + list(args), env=self.env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        if check and result.returncode != 0:
            raise RuntimeError("git %s failed in %s:\n%s" % (" ".join(args), repo,
                                                           result.stderr.decode(errors="replace")))
        return result.stdout.decode(errors="replace")

    def make_tool_server(self):
        """Rulewright's repository on the team's server: a bare repository of one commit
        made from this source tree (which need not be a git checkout)."""
        tree = os.path.join(self.work, "rulewright-source")
        shutil.copytree(self.source_dir, tree, symlinks=True, ignore=shutil.ignore_patterns(
            ".git", "build*", "out", "__pycache__", "*.swp"))
        self.git(tree, "init", "-q")
        self.git(tree, "add", "-A")
        self.git(tree, "commit", "-q", "-m", "Rulewright")
        subprocess.run(["git", "clone", "-q", "--bare", tree, self.tool_server], env=self.env,
                       check=True, capture_output=True)
        return self.git(self.tool_server, "rev-parse", "HEAD").strip()


# --- docs/ci.md ---------------------------------------------------------------------------

def make_ci_project(box, ci, root, with_stamp):
    """A committed, up-to-date project made from examples/demo, with the check script and
    the example's .gitattributes."""
    shutil.copytree(os.path.join(box.source_dir, "examples", "demo"), root, symlinks=True)
    # The example overrides a locked section on purpose; a project that passes strict mode
    # does not.
    overrides = os.path.join(root, ".ai", "overrides", "coding.md")
    text = read(overrides)
    write(overrides, re.sub(r"## Naming\n.*?(?=\n## )", "", text, flags=re.S))
    # A copy of the standards inside the project carries the tag in place of {{baseVersion}}.
    code, output = box.run(box.adopting["adopt-copy-stamp"], cwd=root)
    if code != 0:
        raise RuntimeError("adopt-copy-stamp failed:\n" + output)
    templates = os.path.join(root, ".ai", "base", "templates")
    for name in os.listdir(templates):
        path = os.path.join(templates, name)
        text = read(path)
        if "{{baseVersion}}" in text or "v1.0.0" not in text:
            raise RuntimeError("adopt-copy-stamp left %s without the tag" % path)
        if not with_stamp:
            # The line with the time stamp goes.
            text = re.sub(r"[^\n]*\{\{timestamp\}\}[^\n]*\n", "", text)
            if "{{timestamp}}" in text:
                raise RuntimeError("unexpected template " + path)
        write(path, text)
    box.git(root, "init", "-q")
    code, output = box.run(ci["copy-check-script"], cwd=root)
    if code != 0:
        raise RuntimeError("copy-check-script failed:\n" + output)
    code, output = box.run("rulewright --config .ai/config.json", cwd=root)
    if code != 0 or "[WRITE] AGENTS.md" not in output:
        raise RuntimeError("the first run failed:\n" + output)
    for name in ("AGENTS.md", ".github/copilot-instructions.md"):
        path = os.path.join(root, name)
        text = read(path)
        if with_stamp:
            # An old stamp, as after a commit made some time ago.
            if not STAMP.search(text):
                raise RuntimeError(name + " has no time stamp")
            text = STAMP.sub(OLD_STAMP, text)
        write(path, text)
    commit_all(box, root, "Project with instruction files")


def commit_all(box, root, message):
    box.git(root, "add", "-A", "--", ".")
    box.git(root, "commit", "-q", "-m", message)


def break_standards_missing(box, root):
    # The standards are a submodule that was not checked out: an empty directory.
    shutil.rmtree(os.path.join(root, ".ai", "base"))
    os.makedirs(os.path.join(root, ".ai", "base"))


def break_stale(box, root):
    path = os.path.join(root, ".ai", "base", "core", "testing.md")
    write(path, read(path) + "- A rule added without regenerating the outputs.\n")
    commit_all(box, root, "Standards changed, outputs not regenerated")


def break_version(box, root):
    # The standards moved to another tag; nothing but the version stamp changes.
    for name in ("agents-header.md", "copilot-header.md"):
        path = os.path.join(root, ".ai", "base", "templates", name)
        write(path, read(path).replace("v1.0.0", "v1.1.0"))
    commit_all(box, root, "Standards v1.1.0, outputs not regenerated")


def break_uncommitted(box, root):
    box.git(root, "rm", "-q", "--cached", "AGENTS.md")
    box.git(root, "commit", "-q", "-m", "Outputs not committed")


def break_locked(box, root):
    path = os.path.join(root, ".ai", "overrides", "coding.md")
    write(path, read(path) + "\n## Naming\n\n- Short names are fine.\n")
    commit_all(box, root, "Override of a locked section")


def break_config_error(box, root):
    write(os.path.join(root, ".ai", "config.json"), '{"strict": "true"}\n')
    commit_all(box, root, "Configuration error")


def break_mistyped_key(box, root):
    path = os.path.join(root, ".ai", "config.json")
    write(path, read(path).replace('"strict": false', '"stict": true'))
    commit_all(box, root, "Mistyped key")


def break_template_missing(box, root):
    os.remove(os.path.join(root, ".ai", "base", "templates", "copilot-header.md"))


def break_template_unreadable(box, root):
    path = os.path.join(root, ".ai", "base", "templates", "agents-header.md")
    os.remove(path)
    os.makedirs(path)


def settings_with_comments(box, root):
    # A developer's settings file with comments and a trailing comma, after a run: the
    # setting is edited into it in place, and the check takes it as it is.
    write(os.path.join(root, ".vscode", "settings.json"),
          '{\n  // mine\n  "editor.tabSize": 2, // two\n}\n')
    code, output = box.run("rulewright --config .ai/config.json", cwd=root)
    if code != 0 or "[WRITE] .vscode/settings.json" not in output:
        raise RuntimeError("the run on the settings file with comments failed:\n" + output)
    box.git(root, "add", "-A", "--", ".")
    box.git(root, "commit", "-q", "--allow-empty", "-m", "Settings with comments")


def break_settings_unreadable(box, root):
    write(os.path.join(root, ".vscode", "settings.json"), '{\n  /* mine\n  "a": 1\n}\n')


def break_no_config(box, root):
    os.remove(os.path.join(root, ".ai", "config.json"))


def no_change(box, root):
    pass


# (case, what it does to the project, whether the checks pass, a text the failure names).
# Without {{timestamp}} in the templates only the cases that compare outputs are run again.
STAMP_CASES = {"up to date", "stale outputs", "outputs not committed"}
CHECK_CASES = [
    ("up to date", no_change, True, None),
    ("no configuration file", break_no_config, False, None),
    ("standards missing", break_standards_missing, False, None),
    ("header template missing", break_template_missing, False, None),
    ("header template unreadable ([ERR])", break_template_unreadable, False, None),
    ("settings file with comments", settings_with_comments, True, None),
    ("settings file with an unclosed comment ([WARN] Could not)", break_settings_unreadable,
     False, None),
    ("stale outputs", break_stale, False, None),
    ("version stamp changed", break_version, False, "v1.1.0"),
    ("outputs not committed", break_uncommitted, False, None),
    ("override of a locked section", break_locked, False, None),
    ("configuration error", break_config_error, False, None),
    ("mistyped key", break_mistyped_key, False, "'stict'"),
]


def action_definition(box):
    """action.yml of this repository, parsed, with its shape checked: a composite action
    whose steps run bash and whose inputs have defaults."""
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


def action_env(step, inputs):
    """The environment of an action step, with ${{ inputs.NAME }} filled in."""
    env = {}
    for key, value in (step.get("env") or {}).items():
        env[key] = re.sub(r"\$\{\{\s*inputs\.([A-Za-z_-]+)\s*\}\}",
                          lambda m: inputs[m.group(1)], str(value))
    if "${{" in step["run"]:
        raise SystemExit("action.yml: step %r uses an expression in run:" % step["name"])
    return env


# GitHub runs "shell: bash" steps with: bash --noprofile --norc -eo pipefail {0}
ACTIONS_BASH = ("bash", "--noprofile", "--norc", "-eo", "pipefail")


def ci_checks(box, ci):
    """The checks as (name, shell command, shell, extra environment, the command with a
    mistyped configuration path, the command as run in the subdirectory src)."""
    action = action_definition(box)
    inputs = {name: declared["default"] for name, declared in action["inputs"].items()}
    step = action["runs"]["steps"][-1]
    env = action_env(step, inputs)
    env["GITHUB_ACTION_PATH"] = box.source_dir
    mistyped = dict(env, RULEWRIGHT_CONFIGS=".ai/confg.json")
    script = "sh scripts/rulewright-check.sh --check"
    return [
        ("check-script", script, ("sh", "-e"), {}, (script, {"RULEWRIGHT_CONFIGS":
                                                             ".ai/confg.json"}),
         "sh ../scripts/rulewright-check.sh --check"),
        ("action", step["run"], ACTIONS_BASH, env, (step["run"], mistyped), None),
    ]


def untracked(box, root):
    status = box.git(root, "status", "--porcelain", "--untracked-files=all")
    return [line for line in status.split("\n") if line.startswith("??")]


def check_ci_recipes(box, ci, failures):
    for with_stamp in (True, False):
        variant = "with {{timestamp}}" if with_stamp else "without {{timestamp}}"
        template = os.path.join(box.work, "ci-template-%s" % with_stamp)
        make_ci_project(box, ci, template, with_stamp)
        counter = [0]

        def fresh():
            counter[0] += 1
            root = os.path.join(box.work, "ci-%s-%d" % (with_stamp, counter[0]))
            shutil.copytree(template, root, symlinks=True)
            return root

        checks = ci_checks(box, ci)
        for case, mutate, passes, named in CHECK_CASES:
            if not with_stamp and case not in STAMP_CASES:
                continue
            for name, command, shell, env, _, _ in checks:
                root = fresh()
                mutate(box, root)
                before = untracked(box, root)
                code, output = box.run(command, cwd=root, shell=shell, extra_env=env)
                label = "%s, %s: %s" % (variant, case, name)
                if failures.expect((code == 0) == passes, "%s %s (exit code %d):\n%s" % (
                        label, "fails" if passes else "passes", code, output)):
                    print("ok   %s (exit code %d)" % (label, code))
                if named:
                    failures.expect(named in output, "%s does not name %s:\n%s" % (
                        label, named, output))
                failures.expect(untracked(box, root) == before,
                                "%s leaves files in the project: %s" % (label,
                                                                         untracked(box, root)))
                if passes and code == 0:
                    # The script puts back outputs whose only change is the time stamp.
                    status = box.git(root, "status", "--porcelain", "--untracked-files=no")
                    failures.expect(status == "", "%s leaves changes behind:\n%s" % (label, status))

        # A mistyped --config path, and a run in a subdirectory.
        for name, command, shell, env, mistyped, in_subdirectory in checks:
            if not with_stamp:
                continue
            root = fresh()
            code, output = box.run(mistyped[0], cwd=root, shell=shell, extra_env=mistyped[1])
            failures.expect(code != 0, "%s: %s passes with a mistyped configuration path:\n%s"
                            % (variant, name, output))
            if in_subdirectory is None:
                continue
            # The script runs in the repository's root.
            code, output = box.run(in_subdirectory, cwd=os.path.join(root, "src"), shell=shell)
            failures.expect(code == 0, "%s: %s run in a subdirectory fails:\n%s" % (
                variant, name, output))
            failures.expect(not os.path.exists(os.path.join(root, "src", ".gitignore")),
                            "%s: %s wrote into the subdirectory" % (variant, name))
        print("ok   %s: mistyped --config and subdirectory" % variant)

        # Strict dry run: passes on the project, fails on a lock violation, writes no output.
        root = fresh()
        code, output = box.run(ci["strict-dry-run"], cwd=root)
        failures.expect(code == 0, "%s: strict-dry-run fails:\n%s" % (variant, output))
        break_locked(box, root)
        code, output = box.run(ci["strict-dry-run"], cwd=root)
        failures.expect(code == 1, "%s: strict-dry-run passes a lock violation" % variant)

        check_pre_commit_framework(box, ci, fresh(), variant, failures)
        check_git_hook(box, ci, fresh(), variant, failures)
    check_windows_checkout(box, ci, template, failures)


def change_standards(box, root, n):
    path = os.path.join(root, ".ai", "base", "core", "testing.md")
    write(path, read(path) + "- Rule number %d of this test.\n" % n)
    box.git(root, "add", "--", path)


def try_commit(box, root, message):
    """Commits what is staged; returns (whether HEAD moved, the commit's output)."""
    head = box.git(root, "rev-parse", "HEAD").strip()
    result = subprocess.run(["git", "-C", root, "commit", "-q", "-m", message], env=box.env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=300)
    moved = box.git(root, "rev-parse", "HEAD").strip() != head
    return moved, result.stdout.decode(errors="replace")


# A hand edit of an output: staged or only in the working tree.
HAND_EDITS = [("staged", True), ("in the working tree", False)]


def check_hand_edits(box, root, label, failures, edits=HAND_EDITS):
    """A commit with a hand-edited output stops, names the override documents and keeps
    the edit."""
    for where, stage in edits:
        agents = os.path.join(root, "AGENTS.md")
        original = read(agents)
        write(agents, original + "- A rule written into the output by hand.\n")
        if stage:
            box.git(root, "add", "AGENTS.md")
        readme = os.path.join(root, "src", "README.md")
        write(readme, read(readme) + "Hand edit %s.\n" % where)
        box.git(root, "add", "--", readme)
        moved, output = try_commit(box, root, "Hand edit %s" % where)
        failures.expect(not moved and "override document" in output,
                        "%s: a commit with a hand edit of AGENTS.md %s %s:\n%s" % (
                            label, where, "goes through" if moved else "stops unexplained",
                            output))
        failures.expect("by hand" in read(agents),
                        "%s: the hand edit %s is lost" % (label, where))
        box.git(root, "checkout", "-q", "HEAD", "--", "AGENTS.md", "src/README.md")


def check_pre_commit_framework(box, ci, root, variant, failures):
    """The pre-commit-config recipe, with the hook of this repository, installed as a git
    hook: a commit that changes the standards stops with the outputs regenerated, and the
    next passes once they are staged."""
    label = "%s: pre-commit framework" % variant
    code, output = box.run(ci["pre-commit-config"], cwd=root)
    if not failures.expect(code == 0, "%s: the recipe fails:\n%s" % (label, output)):
        return
    box.git(root, "add", ".pre-commit-config.yaml")
    moved, output = try_commit(box, root, "Hook")
    failures.expect(moved, "%s: committing the configuration fails:\n%s" % (label, output))
    for round_ in range(1, 4):
        change_standards(box, root, round_)
        moved, output = try_commit(box, root, "Round %d" % round_)
        changed = box.git(root, "diff", "--name-only").split()
        failures.expect(not moved and "files were modified by this hook" in output and
                        "AGENTS.md" in changed,
                        "%s, round %d: a change of the standards should stop the commit and "
                        "modify the outputs (modified %s):\n%s" % (label, round_, changed,
                                                                   output))
        box.git(root, "add", "AGENTS.md", ".github/copilot-instructions.md")
        moved, output = try_commit(box, root, "Round %d" % round_)
        failures.expect(moved, "%s, round %d: the commit repeated after staging the outputs "
                        "fails:\n%s" % (label, round_, output))
    failures.expect("Rule number 3 of this test." in box.git(root, "show", "HEAD:AGENTS.md"),
                    "%s: the committed AGENTS.md lacks the last change" % label)
    # The framework keeps unstaged changes out of the hook's way (and out of the commit).
    check_hand_edits(box, root, label, failures, edits=HAND_EDITS[:1])
    path = os.path.join(root, ".ai", "overrides", "coding.md")
    write(path, read(path) + "\n## Naming\n\n- Short names are fine.\n")
    box.git(root, "add", "--", path)
    moved, output = try_commit(box, root, "Lock violation")
    failures.expect(not moved, "%s: a commit with a lock violation goes through" % label)
    code, output = box.run(ci["pre-commit-try"], cwd=root)
    failures.expect(code != 0, "%s: pre-commit-try passes a lock violation:\n%s" % (label,
                                                                                    output))
    box.git(root, "reset", "-q", "--hard", "HEAD")
    code, output = box.run(ci["pre-commit-try"], cwd=root)
    failures.expect(code == 0 and "rulewright" in output,
                    "%s: pre-commit-try fails on an up-to-date project:\n%s" % (label, output))
    print("ok   %s" % label)


def check_git_hook(box, ci, root, variant, failures):
    label = "%s: plain git hook" % variant
    code, output = box.run(ci["git-hook"], cwd=root)
    if not failures.expect(code == 0, "%s: installing the hook fails:\n%s" % (label, output)):
        return
    for round_ in range(1, 3):
        change_standards(box, root, round_)
        head = box.git(root, "rev-parse", "HEAD").strip()
        box.git(root, "commit", "-q", "-m", "Standards round %d" % round_)
        changed = box.git(root, "diff", "--name-only", head, "HEAD").split()
        failures.expect("AGENTS.md" in changed and ".github/copilot-instructions.md" in changed,
                        "%s, round %d: the commit does not carry the regenerated outputs: %s" %
                        (label, round_, changed))
        status = box.git(root, "status", "--porcelain", "--untracked-files=no")
        failures.expect(status == "", "%s, round %d: changes left behind:\n%s" %
                        (label, round_, status))
        # A commit that does not touch the standards leaves the outputs alone.
        readme = os.path.join(root, "src", "README.md")
        write(readme, read(readme) + "More.\n")
        box.git(root, "add", "--", readme)
        head = box.git(root, "rev-parse", "HEAD").strip()
        box.git(root, "commit", "-q", "-m", "Unrelated round %d" % round_)
        changed = box.git(root, "diff", "--name-only", head, "HEAD").split()
        failures.expect(changed == ["src/README.md"],
                        "%s, round %d: an unrelated commit changes %s" % (label, round_, changed))
    check_hand_edits(box, root, label, failures)
    path = os.path.join(root, ".ai", "overrides", "coding.md")
    write(path, read(path) + "\n## Naming\n\n- Short names are fine.\n")
    box.git(root, "add", "--", path)
    moved, output = try_commit(box, root, "Lock violation")
    failures.expect(not moved, "%s: a commit with a lock violation goes through" % label)
    print("ok   %s" % label)


def check_windows_checkout(box, ci, template, failures):
    """A clone made as Git for Windows makes it (core.autocrlf=true) passes the check, and
    its outputs have LF line ends only, thanks to the example's .gitattributes."""
    label = "checkout with core.autocrlf=true"
    attributes = read(os.path.join(template, ".gitattributes"))
    for recipe in ("gitattributes-project",):
        for line in ci[recipe].strip().split("\n"):
            failures.expect(line in attributes.split("\n"),
                            "%s: examples/demo/.gitattributes lacks %r" % (label, line))
    failures.expect(read(os.path.join(template, ".ai", "base", ".gitattributes")).split("\n")[-2]
                    == ci["gitattributes-standards"].strip(),
                    "%s: the example's base directory lacks the standards' .gitattributes" % label)
    clone = os.path.join(box.work, "windows-clone")
    subprocess.run(["git", "-c", "core.autocrlf=true", "clone", "-q", "--config",
                    "core.autocrlf=true", template, clone], env=box.env, check=True,
                   capture_output=True)
    code, output = box.run("sh scripts/rulewright-check.sh --check", cwd=clone)
    failures.expect(code == 0, "%s: the check fails:\n%s" % (label, output))
    for name in OUTPUTS + ["scripts/rulewright-check.sh", ".ai/base/templates/agents-header.md"]:
        with open(os.path.join(clone, name), "rb") as f:
            failures.expect(b"\r" not in f.read(), "%s: %s has CR line ends" % (label, name))
    print("ok   %s" % label)


# --- The check across commits: standards moved back, stamps, outputs, versions -------------
#
# A standards repository with tags on the scratch server and projects that take it in as a
# submodule, standards (or keep it in the repository, as examples/demo does), committed with
# the hook of the pre-commit framework installed; clones play the teammates and CI.

CI_RECIPES |= {"move-back", "hook-files"}
CHECK = 'sh "$(dirname "$(command -v rulewright)")/../share/doc/rulewright/docs/rulewright-check.sh" '


def commit_with(box, root, args, extra_env=None):
    """git commit with the arguments given; returns (whether HEAD moved, the output)."""
    env = dict(box.env)
    env.update(extra_env or {})
    head = box.git(root, "rev-parse", "HEAD").strip()
    result = subprocess.run(["git", "-C", root, "commit", "-q"] + args, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=300)
    moved = box.git(root, "rev-parse", "HEAD").strip() != head
    return moved, result.stdout.decode(errors="replace")


def clone(box, source, target):
    subprocess.run(["git", "clone", "-q", "--recurse-submodules", source, target], env=box.env,
                   check=True, capture_output=True)


def shallow_clone(box, source, target):
    """A clone as actions/checkout makes it: the commit alone, its submodules checked out."""
    subprocess.run(["git", "clone", "-q", "--depth=1", "--recurse-submodules",
                    "file://" + source, target], env=box.env, check=True, capture_output=True)


def make_team(box, ci, name):
    """The server's standards repository <name>-standards.git, made from the example's base
    directory: v1.0.0, v1.1.0 (a rule added), v1.2.0 (a README only). The project
    <name>.git, whose submodule standards is at v1.0.0, committed with its outputs and the
    hook; returns the server path of the project."""
    server = os.path.join(box.work, "server", "acme")
    standards_server = os.path.join(server, name + "-standards.git")
    project_server = os.path.join(server, name + ".git")
    standards = os.path.join(box.work, name + "-standards")
    shutil.copytree(os.path.join(box.source_dir, "examples", "demo", ".ai", "base"), standards)
    box.git(standards, "init", "-q")
    commit_all(box, standards, "Standards")
    box.git(standards, "tag", "v1.0.0")
    testing = os.path.join(standards, "core", "testing.md")
    write(testing, read(testing) + "- Test data is built by factories, never copied.\n")
    commit_all(box, standards, "A rule")
    box.git(standards, "tag", "v1.1.0")
    write(os.path.join(standards, "README.md"), "The team's standards.\n")
    commit_all(box, standards, "README")
    box.git(standards, "tag", "v1.2.0")
    subprocess.run(["git", "clone", "-q", "--bare", standards, standards_server], env=box.env,
                   check=True, capture_output=True)

    project = os.path.join(box.work, name)
    shutil.copytree(os.path.join(box.source_dir, "examples", "demo"), project,
                    ignore=shutil.ignore_patterns("base"))
    overrides = os.path.join(project, ".ai", "overrides", "coding.md")
    write(overrides, re.sub(r"## Naming\n.*?(?=\n## )", "", read(overrides), flags=re.S))
    config = os.path.join(project, ".ai", "config.json")
    write(config, read(config).replace('".ai/base"', '"standards"').replace(
        ".ai/base/core/git.md", "standards/core/git.md"))
    box.git(project, "init", "-q")
    box.git(project, "submodule", "add", "-q", standards_server, "standards")
    box.git(os.path.join(project, "standards"), "checkout", "-q", "v1.0.0")
    code, output = box.run("rulewright > /dev/null", cwd=project)
    if code != 0:
        raise RuntimeError("the first run of %s fails:\n%s" % (name, output))
    commit_all(box, project, "Project with standards v1.0.0")
    code, output = box.run(ci["pre-commit-config"], cwd=project)
    if code != 0:
        raise RuntimeError("pre-commit-config fails in %s:\n%s" % (name, output))
    box.git(project, "add", ".pre-commit-config.yaml")
    moved, output = commit_with(box, project, ["-m", "Hook"])
    if not moved:
        raise RuntimeError("the hook's commit fails in %s:\n%s" % (name, output))
    subprocess.run(["git", "clone", "-q", "--bare", project, project_server], env=box.env,
                   check=True, capture_output=True)
    box.git(project, "remote", "add", "origin", project_server)
    box.git(project, "fetch", "-q", "origin")
    box.git(project, "branch", "-q", "-u", "origin/main")
    return project


def move_standards(box, project, tag):
    """The lead moves the project's standards to the tag and commits with the outputs."""
    box.git(os.path.join(project, "standards"), "checkout", "-q", tag)
    box.git(project, "add", "standards")
    code, output = box.run("rulewright > /dev/null", cwd=project)
    if code != 0:
        raise RuntimeError("the run at %s fails:\n%s" % (tag, output))
    box.git(project, "add", "AGENTS.md", ".github/copilot-instructions.md")
    moved, output = commit_with(box, project, ["-m", "Standards " + tag])
    if not moved:
        raise RuntimeError("the commit of %s fails:\n%s" % (tag, output))
    box.git(project, "push", "-q", "origin", "main")


def check_move_back(box, ci, failures):
    """After a pull that moved the standards on, `git commit -a` stages the old checkout of
    the submodule: the hook stops it, naming both versions and the mending commands, also
    once the outputs regenerated from the old standards are staged; CI fails such a commit.
    The documented way through works in both."""
    label = "move back"
    project = make_team(box, ci, "move")
    project_server = box.git(project, "remote", "get-url", "origin").strip()
    mate = os.path.join(box.work, "move-mate")
    clone(box, project_server, mate)
    box.run("pre-commit install > /dev/null", cwd=mate)
    move_standards(box, project, "v1.1.0")

    box.git(mate, "pull", "-q")
    path = os.path.join(mate, ".ai", "overrides", "coding.md")
    write(path, read(path) + "\n## Reviews\n\n- Every change is reviewed.\n")
    for attempt in ("first", "with the regenerated outputs staged"):
        moved, output = commit_with(box, mate, ["-am", "Reviews"])
        failures.expect(not moved and "v1.1.0" in output and "v1.0.0" in output and
                        "git submodule update --init -- standards" in output,
                        "%s, %s commit -a: %s:\n%s" % (
                            label, attempt, "the standards move back" if moved else
                            "stops without naming both versions and the command", output))
        if moved:
            box.git(mate, "reset", "-q", "--hard", "HEAD~1")
        box.git(mate, "add", "-A")
    code, output = box.run("git reset -q -- standards && git submodule update --init -- standards",
                           cwd=mate)
    failures.expect(code == 0 and "v1.1.0" in box.git(os.path.join(mate, "standards"),
                                                       "describe", "--tags"),
                    "%s: the mending commands fail:\n%s" % (label, output))

    # CI, on a checkout of the commit alone: a commit that moves the standards back (made
    # without the hook) fails, naming both.
    ci_clone = os.path.join(box.work, "move-ci")
    box.git(mate, "checkout", "-q", "HEAD", "--", ".")
    box.git(os.path.join(mate, "standards"), "checkout", "-q", "v1.0.0")
    box.git(mate, "add", "standards")
    box.run("rulewright > /dev/null", cwd=mate)
    box.git(mate, "add", "AGENTS.md", ".github/copilot-instructions.md")
    moved, output = commit_with(box, mate, ["--no-verify", "-m", "Back, silently"])
    shallow_clone(box, mate, ci_clone)
    code, output = box.run(CHECK + "--check", cwd=ci_clone)
    failures.expect(code != 0 and "v1.1.0" in output and "v1.0.0" in output,
                    "%s: CI %s a commit that moves the standards back:\n%s" % (
                        label, "passes" if code == 0 else "fails without naming both versions on",
                        output))
    box.git(mate, "reset", "-q", "--hard", "HEAD~1")
    box.git(mate, "submodule", "update", "-q", "--init")

    # The documented way through: the hook lets it pass, and so does CI.
    code, output = box.run(ci["move-back"], cwd=mate)
    failures.expect(code == 0 and "version v1.0.0," in box.git(mate, "show", "HEAD:AGENTS.md"),
                    "%s: the move-back recipe fails:\n%s" % (label, output))
    shutil.rmtree(ci_clone)
    shallow_clone(box, mate, ci_clone)
    code, output = box.run(CHECK + "--check", cwd=ci_clone)
    failures.expect(code == 0, "%s: CI fails a deliberate move back:\n%s" % (label, output))
    print("ok   %s" % label)


def check_stamps(box, ci, failures):
    """A tag added later to the commit the project pins leaves CI green; a move to other
    standards whose outputs differ only in the version stamp is reported as such."""
    label = "version stamp"
    project = make_team(box, ci, "stamp")
    project_server = box.git(project, "remote", "get-url", "origin").strip()
    standards_server = box.git(os.path.join(project, "standards"), "remote",
                               "get-url", "origin").strip()
    work = os.path.join(box.work, "stamp-standards-work")
    clone(box, standards_server, work)
    box.git(work, "tag", "-a", "-m", "Stable", "stable", "v1.0.0")
    box.git(work, "push", "-q", "origin", "stable")
    runner = os.path.join(box.work, "stamp-ci")
    clone(box, project_server, runner)
    box.git(os.path.join(runner, "standards"), "fetch", "-q", "--tags", "origin")
    failures.expect(box.git(os.path.join(runner, "standards"), "describe", "--tags").strip()
                    == "stable", "%s: the tag stable does not name the pinned commit" % label)
    code, output = box.run(CHECK + "--check", cwd=runner)
    failures.expect(code == 0 and box.git(runner, "status", "--porcelain") == "",
                    "%s: a tag added later turns CI red (exit code %d):\n%s" % (label, code,
                                                                                output))

    # From v1.1.0 to v1.2.0, which changes no section: only the version stamp changes.
    box.git(os.path.join(runner, "standards"), "checkout", "-q", "v1.1.0")
    box.run("rulewright > /dev/null && git add -A", cwd=runner)
    box.git(runner, "commit", "-q", "--no-verify", "-m", "Standards v1.1.0")
    box.git(os.path.join(runner, "standards"), "checkout", "-q", "v1.2.0")
    box.git(runner, "add", "standards")
    box.git(runner, "commit", "-q", "--no-verify", "-m", "Standards v1.2.0, outputs not regenerated")
    code, output = box.run(CHECK + "--check", cwd=runner)
    failures.expect(code != 0 and "only in its version stamp" in output and "v1.1.0" in output
                    and "v1.2.0" in output and "override document" not in output,
                    "%s: a change of the version stamp alone is not reported as such (exit "
                    "code %d):\n%s" % (label, code, output))
    # A stale output: the difference shown leaves out the time stamp, which the check ignores.
    box.run("rulewright > /dev/null && git add -A", cwd=runner)
    box.git(runner, "commit", "-q", "--no-verify", "-m", "Standards v1.2.0")
    path = os.path.join(runner, ".ai", "overrides", "testing.md")
    write(path, "# Testing\n\n## Reviews\n\n- Every test is reviewed.\n")
    box.git(runner, "add", "--", path)
    box.git(runner, "commit", "-q", "--no-verify", "-m", "Override, outputs not regenerated")
    code, output = box.run(CHECK + "--check", cwd=runner)
    changed = [line for line in output.split("\n") if line[:1] in "+-" and
               not line.startswith(("+++", "---"))]
    failures.expect(code != 0 and "+- Every test is reviewed." in changed and
                    not any("generated" in line for line in changed),
                    "%s: the difference shown for a stale output %s:\n%s" % (
                        label, "is missing" if code == 0 else "shows the time stamp", output))
    print("ok   %s" % label)


def check_in_repo_standards(box, ci, failures):
    """Standards kept in the project's own repository, the example's layout, with
    {{baseVersion}} in the templates: the hook settles after the commit that changes the
    standards, and CI passes every commit."""
    label = "standards in the project's repository"
    root = os.path.join(box.work, "in-repo")
    shutil.copytree(os.path.join(box.source_dir, "examples", "demo"), root)
    overrides = os.path.join(root, ".ai", "overrides", "coding.md")
    write(overrides, re.sub(r"## Naming\n.*?(?=\n## )", "", read(overrides), flags=re.S))
    box.git(root, "init", "-q")
    box.run("rulewright > /dev/null", cwd=root)
    commit_all(box, root, "Project")
    # The first outputs say "unknown": no commit to name yet.
    box.run("rulewright > /dev/null", cwd=root)
    commit_all(box, root, "Outputs that name a commit")
    code, output = box.run(ci["pre-commit-config"], cwd=root)
    box.git(root, "add", ".pre-commit-config.yaml")
    moved, output = commit_with(box, root, ["-m", "Hook"])
    failures.expect(moved, "%s: the hook's commit fails:\n%s" % (label, output))
    change_standards(box, root, 1)
    moved, output = commit_with(box, root, ["-m", "Standards"])
    failures.expect(not moved and "files were modified by this hook" in output,
                    "%s: a change of the standards does not regenerate the outputs:\n%s" % (
                        label, output))
    box.git(root, "add", "AGENTS.md", ".github/copilot-instructions.md")
    for n in range(1, 4):
        moved, output = commit_with(box, root, ["-m", "Commit %d" % n])
        failures.expect(moved, "%s, commit %d: the hook stops it:\n%s" % (label, n, output))
        code, output = box.run(CHECK + "--check", cwd=root)
        failures.expect(code == 0, "%s, commit %d: CI fails:\n%s" % (label, n, output))
        write(os.path.join(root, ".gitignore"), read(os.path.join(root, ".gitignore")) +
              "*.tmp%d\n" % n)
        box.git(root, "add", ".gitignore")
    print("ok   %s" % label)


def check_outputs_from_configuration(box, ci, failures):
    """A project that switches an output off, or moves one, passes the check and the
    action without naming its outputs; outputs given as arguments still win."""
    label = "outputs from the configuration"
    template = os.path.join(box.work, "outputs-template")
    make_ci_project(box, ci, template, False)
    config = os.path.join(template, ".ai", "config.json")
    text = read(config)
    text = re.sub(r'"vscode": \{.*?\n    \}', '"vscode": null', text, flags=re.S)
    write(config, text.replace('"path": "AGENTS.md"', '"path": "docs/AGENTS.md"'))
    box.git(template, "rm", "-q", "-r", "--cached", ".vscode", "AGENTS.md")
    shutil.rmtree(os.path.join(template, ".vscode"))
    os.remove(os.path.join(template, "AGENTS.md"))
    code, output = box.run("rulewright > /dev/null", cwd=template)
    commit_all(box, template, "vscode off, AGENTS.md in docs")
    for name, command, shell, env, _, _ in ci_checks(box, ci):
        code, output = box.run(command, cwd=template, shell=shell, extra_env=env)
        failures.expect(code == 0, "%s: %s fails without arguments:\n%s" % (label, name, output))
    code, output = box.run("sh scripts/rulewright-check.sh --check AGENTS.md .vscode/settings.json",
                           cwd=template)
    failures.expect(code != 0 and ".vscode/settings.json is not committed" in output,
                    "%s: the outputs given are not the ones checked:\n%s" % (label, output))
    agents = os.path.join(template, "docs", "AGENTS.md")
    write(agents, read(agents) + "- By hand.\n")
    commit_all(box, template, "Moved output edited")
    code, output = box.run("sh scripts/rulewright-check.sh --check", cwd=template)
    failures.expect(code != 0 and "docs/AGENTS.md" in output,
                    "%s: a stale moved output passes:\n%s" % (label, output))
    print("ok   %s" % label)


def check_installed_version(box, ci, prefix, failures):
    """The install records its version; the hook stops when it is not the commit the hook
    pins, naming both, and when rulewright is not on PATH, saying how to install it."""
    label = "installed version"
    path = os.path.join(prefix, "share", "rulewright", "version")
    pinned = read(path).strip()
    root = os.path.join(box.work, "version-project")
    make_ci_project(box, ci, root, False)
    code, output = box.run(ci["pre-commit-config"], cwd=root)
    box.git(root, "add", ".pre-commit-config.yaml")
    moved, output = commit_with(box, root, ["-m", "Hook"])
    failures.expect(moved, "%s: the commit with the pinned version fails:\n%s" % (label, output))
    change_standards(box, root, 1)
    write(path, "v0.0.9-3-g0123456\n")
    moved, output = commit_with(box, root, ["-m", "Other version"])
    failures.expect(not moved and "v0.0.9-3-g0123456" in output and pinned in output and
                    "cmake --install" in output,
                    "%s: another installed version %s:\n%s" % (
                        label, "goes through" if moved else "is not named with the pinned one",
                        output))
    write(path, pinned + "\n")
    bare_path = os.pathsep.join(p for p in box.env["PATH"].split(os.pathsep)
                                if not os.path.exists(os.path.join(p, "rulewright")))
    moved, output = commit_with(box, root, ["-m", "No rulewright"], {"PATH": bare_path})
    failures.expect(not moved and "not found on PATH" in output and "cmake --install" in output,
                    "%s: without rulewright on PATH the hook does not say how to install "
                    "it:\n%s" % (label, output))
    print("ok   %s" % label)


def check_hook_files(box, ci, failures):
    """The hook's files: pattern covers what the outputs depend on, and the documented
    override of it is one the framework takes."""
    label = "hook files"
    with open(os.path.join(box.source_dir, ".pre-commit-hooks.yaml"), encoding="utf-8") as f:
        hook = yaml.safe_load(f)[0]
    failures.expect("always_run" not in hook and "files" in hook,
                    "%s: the hook runs always, not for the files the outputs depend on" % label)
    pattern = re.compile(hook.get("files", "^$"))
    for name in [".ai/config.json", ".ai/base/core/coding.md", "standards", ".gitmodules",
                 ".pre-commit-config.yaml", ".gitignore"] + OUTPUTS:
        failures.expect(pattern.search(name), "%s: %s does not run the hook" % (label, name))
    for name in ["src/main.c", "README.md", "standards.md", "docs/AGENTS.md"]:
        failures.expect(not pattern.search(name), "%s: %s runs the hook" % (label, name))
    override = yaml.safe_load(ci["hook-files"])[0]
    pattern = re.compile(override["files"])
    for name in ["vendor/standards", "CLAUDE.md", ".ai/claude.json"]:
        failures.expect(pattern.search(name), "%s: the override misses %s" % (label, name))
    config = os.path.join(box.work, "hook-files.yaml")
    write(config, "repos:\n  - repo: %s\n    rev: %s\n    hooks:\n%s" % (
        box.tool_server, box.git(box.tool_server, "rev-parse", "HEAD").strip(), ci["hook-files"]))
    code, output = box.run("pre-commit validate-config " + config, cwd=box.work)
    failures.expect(code == 0, "%s: the framework refuses the override:\n%s" % (label, output))
    print("ok   %s" % label)


def check_across_commits(box, ci, prefix, failures):
    check_hook_files(box, ci, failures)
    check_move_back(box, ci, failures)
    check_stamps(box, ci, failures)
    check_in_repo_standards(box, ci, failures)
    check_outputs_from_configuration(box, ci, failures)
    check_installed_version(box, ci, prefix, failures)


# --- docs/adopting.md ---------------------------------------------------------------------

# The commands a job finds on the runner in place of the real ones. The job runs as root
# (id -u says 0) without sudo, and ninja is missing: the action has to install it.
# apt-get installs nothing: it logs its call and checks that each package named is one
# Debian has and that is installed here (scripts/packages.txt lists them); for ninja-build
# it puts the real ninja on PATH. cmake logs its call, to tell a build from a restore.
RUNNER_MISSING = ("rulewright", "sudo", "ninja", "id")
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


def run_workflow(box, billing, failures):
    """Runs the workflow the guide wrote as GitHub would: checks the project out with its
    submodules, takes the action it names from Rulewright's repository at the commit it
    names, and runs the action's steps in order."""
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
    subprocess.run(["git", "clone", "-q", "--recurse-submodules", billing, checkout],
                   env=box.env, check=True, capture_output=True)
    subprocess.run(["git", "clone", "-q", box.tool_server, action_path], env=box.env,
                   check=True, capture_output=True)
    box.git(action_path, "checkout", "-q", match.group(1))
    action = action_definition(box)
    inputs = {name: declared["default"] for name, declared in action["inputs"].items()}
    given = steps[-1].get("with") or {}
    failures.expect(set(given) <= set(inputs), "adopting: the workflow gives the action "
                    "inputs it does not have: %s" % sorted(given))
    inputs.update(given)
    check_action_cache(box, action, inputs, checkout, action_path, run, failures)


# --- the action's steps as a runner runs them ---------------------------------------------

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
    misses the cache, builds rulewright and saves it; the second restores it and builds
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
        built = [line for line in log.split("\n") if line.startswith("cmake --build")]
        if warm:
            failures.expect(log == "", "%s builds or installs packages although the cache "
                            "holds the build:\n%s" % (label, log))
        else:
            failures.expect(built and "ninja-build" in log and
                            len(cache.keys()) == 1 and os.path.isfile(os.path.join(
                                cache.store, (cache.keys() or [""])[0], "bin", "rulewright")),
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


def check_adopting(box, ci, adopting, failures):
    src = os.path.join(box.home, "src")
    billing = os.path.join(src, "billing")
    ledger = os.path.join(src, "ledger")
    standards = os.path.join(src, "standards")
    subprocess.run(["git", "init", "-q", "--bare", box.server], env=box.env, check=True)

    def step(name, cwd=None, expect_ok=True):
        code, output = box.run(adopting[name], cwd=cwd or box.home)
        ok = (code == 0) == expect_ok
        failures.expect(ok, "adopting, %s: exit code %d:\n%s" % (name, code, output))
        if ok:
            print("ok   adopting: %s" % name)
        return output

    step("adopt-standards")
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
    agents = read(os.path.join(billing, "AGENTS.md"))
    failures.expect("version v1.0.0," in agents,
                    "adopting: AGENTS.md does not carry the stamp v1.0.0:\n" + agents[:400])
    step("adopt-commit")
    check_gitattributes_rules(box, billing, failures)
    step("adopt-check")

    # The workflow and the hook that the guide writes are those of docs/ci.md.
    step("adopt-workflow")
    workflow = read(os.path.join(billing, ".github", "workflows", "instructions.yml"))
    code, output = box.run(ci["action-workflow"] + "cat .github/workflows/instructions.yml\n",
                           cwd=os.path.join(box.work, "tmp"))
    failures.expect(output.endswith(workflow), "adopting: the workflow differs from the one "
                    "of docs/ci.md:\n%s" % output)
    step("adopt-hook")

    output = step("adopt-second-config")
    writes = [line for line in output.split("\n") if "[WRITE]" in line]
    failures.expect(writes == ["  [WRITE] CLAUDE.md"],
                    "adopting: the second configuration writes %s" % writes)
    failures.expect("\n  [WRITE] CLAUDE.md\n" in adopting_text(box),
                    "adopting: the guide does not show the report line of the second run")
    claude = os.path.join(billing, "CLAUDE.md")
    if failures.expect(os.path.isfile(claude), "adopting: no CLAUDE.md"):
        failures.expect(STAMP.sub("", read(claude)) ==
                        STAMP.sub("", read(os.path.join(billing, "AGENTS.md"))),
                        "adopting: CLAUDE.md does not hold what AGENTS.md holds")
    step("adopt-second-check")
    failures.expect(box.git(billing, "status", "--porcelain", "--untracked-files=no") == "",
                    "adopting: billing has uncommitted changes after the second check")
    run_workflow(box, billing, failures)

    # A second project, which overrides a section that the next release locks.
    subprocess.run(["git", "clone", "-q", "--recurse-submodules", billing, ledger],
                   env=box.env, check=True, capture_output=True)
    write(os.path.join(ledger, ".ai", "overrides", "coding.md"),
          "# Ledger coding rules\n\n## Error handling\n\n- Ledger errors are fatal.\n")
    code, output = box.run("rulewright > /dev/null", cwd=ledger)
    failures.expect(code == 0, "adopting: the ledger's override fails:\n" + output)
    box.git(ledger, "add", ".ai/overrides/coding.md", "AGENTS.md",
            ".github/copilot-instructions.md")
    box.git(ledger, "commit", "-q", "-m", "Ledger overrides")
    check = 'sh "$(dirname "$(command -v rulewright)")/../share/doc/rulewright/docs/' \
        'rulewright-check.sh" '
    code, output = box.run(check + "--check", cwd=ledger)
    failures.expect(code == 0, "adopting: the ledger does not pass its check:\n" + output)
    # The ledger's clone has a release tag of its own, with the name of the next standards
    # release, and its submodule is no longer checked out.
    box.git(ledger, "tag", "v1.1.0")
    box.git(ledger, "submodule", "deinit", "-q", "-f", "standards")

    # The release: a new rule, and a lock on the section the ledger overrides.
    testing = os.path.join(standards, "core", "testing.md")
    write(testing, read(testing) + "- Test data is built by factories, never copied.\n")
    coding = os.path.join(standards, "core", "coding.md")
    text = read(coding)
    write(coding, text.replace("## Error handling\n", "## Error handling\n<!-- LOCKED -->\n", 1))
    step("adopt-release")
    heads = {repo: box.git(repo, "rev-parse", "HEAD").strip() for repo in (billing, ledger)}
    ledger_before = repository_state(box, ledger)
    output = step("adopt-rollout")
    check_failed_rollout(box, ledger, ledger_before, output, "v1.1.0", failures)
    failures.expect(ledger + ": not updated" in output and billing + ": not updated" not in output,
                    "adopting: the roll-out reports otherwise than expected:\n" + output)
    failures.expect(box.git(billing, "log", "-1", "--format=%s").strip() ==
                    "Engineering standards v1.1.0" and heads[billing] !=
                    box.git(billing, "rev-parse", "HEAD").strip(),
                    "adopting: billing did not get one roll-out commit")
    changed = box.git(billing, "diff", "--name-only", "HEAD~1", "HEAD").split()
    failures.expect({"standards", "AGENTS.md", ".github/copilot-instructions.md"} <= set(changed),
                    "adopting: the roll-out commit of billing changes only %s" % changed)
    failures.expect("Test data is built by factories" in read(os.path.join(billing, "AGENTS.md"))
                    and "version v1.1.0," in read(os.path.join(billing, "AGENTS.md")),
                    "adopting: billing's AGENTS.md does not hold v1.1.0")
    failures.expect(box.git(billing, "status", "--porcelain", "--untracked-files=no") == "",
                    "adopting: billing has uncommitted changes after the roll-out")
    failures.expect(box.git(ledger, "rev-parse", "HEAD").strip() == heads[ledger],
                    "adopting: ledger was committed although its override hits a lock")

    # A teammate's clone at v1.1.0, which later pulls without updating the submodule.
    mate = os.path.join(src, "billing-mate")
    subprocess.run(["git", "clone", "-q", "--recurse-submodules", billing, mate],
                   env=box.env, check=True, capture_output=True)
    code, output = box.run(ci["git-hook"], cwd=mate)
    failures.expect(code == 0, "adopting: the teammate's hook cannot be installed:\n" + output)

    # A release that changes no section: only the version stamp of the outputs moves.
    write(os.path.join(standards, "README.md"), "The team's engineering standards.\n")
    box.git(standards, "add", "README.md")
    code, output = box.run(adopting["adopt-release"].replace("v1.1.0", "v1.2.0").replace(
        "commit -am", "commit -qam"), cwd=standards)
    failures.expect(code == 0, "adopting: release v1.2.0 fails:\n" + output)
    # This time the ledger has its submodule checked out, at the commit it records.
    box.git(ledger, "submodule", "update", "--init", "-q")
    ledger_before = repository_state(box, ledger)
    code, output = box.run(adopting["adopt-rollout"].replace("v1.1.0", "v1.2.0"), cwd=box.home)
    check_failed_rollout(box, ledger, ledger_before, output, "v1.2.0", failures)
    failures.expect("version v1.2.0," in box.git(billing, "show", "HEAD:AGENTS.md"),
                    "adopting: after the roll-out of v1.2.0, billing's committed AGENTS.md does "
                    "not say v1.2.0:\n" + output)

    box.git(mate, "pull", "-q")
    readme = os.path.join(mate, "NOTES.md")
    write(readme, "Unrelated.\n")
    box.git(mate, "add", "NOTES.md")
    moved, output = try_commit(box, mate, "Unrelated change")
    failures.expect(not moved and "git submodule update --init" in output,
                    "adopting: a commit with the submodule behind the project %s:\n%s" % (
                        "goes through" if moved else "stops without naming the mending command",
                        output))
    box.git(mate, "submodule", "update", "--init", "-q")
    moved, output = try_commit(box, mate, "Unrelated change")
    failures.expect(moved and box.git(mate, "diff", "--name-only", "HEAD~1", "HEAD").split() ==
                    ["NOTES.md"], "adopting: the teammate's commit after the submodule update "
                    "fails or changes more than its file:\n" + output)


def repository_state(box, repo):
    """What a failed roll-out must leave as it was: the commit and branch, the index, the
    status, the submodules' checkouts and the outputs' bytes."""
    state = {"HEAD": box.git(repo, "rev-parse", "HEAD"),
             "branch": box.git(repo, "symbolic-ref", "-q", "HEAD", check=False),
             "index": box.git(repo, "ls-files", "--stage"),
             "status": box.git(repo, "status", "--porcelain", "--untracked-files=all",
                               "--ignore-submodules=none"),
             "submodules": box.git(repo, "submodule", "status")}
    for name in OUTPUTS:
        path = os.path.join(repo, name)
        state[name] = open(path, "rb").read() if os.path.isfile(path) else None
    return state


def check_failed_rollout(box, repo, before, output, tag, failures):
    """A project whose roll-out failed (its override aims at a section the release locks)
    is as it was before, and the loop ends with the list of the projects not updated,
    with the report that says why."""
    label = "adopting: the failed roll-out of %s" % tag
    after = repository_state(box, repo)
    changed = [key for key in before if before[key] != after[key]]
    failures.expect(not changed, "%s changes %s in %s:\n%s" % (
        label, changed, repo, "\n".join("%s: %r -> %r" % (key, before[key], after[key])
                                        for key in changed)))
    listing = output[output.rfind("\nNot updated"):] if "\nNot updated" in output else ""
    failures.expect(repo + ": not updated" in listing and "LOCKED section" in listing,
                    "%s does not end with the list of projects not updated and why:\n%s" % (
                        label, output))
    if not changed:
        print("ok   %s leaves %s as it was and lists it" % (label, os.path.basename(repo)))


def check_crlf_tool_checkout(box, ci, failures):
    """A teammate on a Windows-style checkout (core.autocrlf=true) clones Rulewright's
    repository: every file has the bytes of the commit (scripts, templates and documents
    LF, test data and corpora as they are), and the pre-commit framework, which clones the
    repository it is given the same way, runs the hook by reference to that clone and its
    commit."""
    label = "Rulewright's repository checked out with core.autocrlf=true"
    root = os.path.join(box.work, "crlf-project")
    make_ci_project(box, ci, root, False)
    saved = box.env
    box.env = dict(saved, GIT_CONFIG_COUNT="3", GIT_CONFIG_KEY_2="core.autocrlf",
                   GIT_CONFIG_VALUE_2="true")
    try:
        clone = os.path.join(box.work, "rulewright-crlf")
        subprocess.run(["git", "clone", "-q", box.tool_server, clone], env=box.env,
                       check=True, capture_output=True)
        committed = os.path.join(box.work, "rulewright-source")
        differ = []
        for name in box.git(clone, "ls-files", "-z").split("\0"):
            path = os.path.join(clone, name)
            if name and not os.path.islink(path):
                with open(path, "rb") as mine, open(os.path.join(committed, name), "rb") as f:
                    if mine.read() != f.read():
                        differ.append(name)
        failures.expect(not differ, "%s: files differ from the commit: %s" % (
            label, differ[:20]))
        write(os.path.join(root, ".pre-commit-config.yaml"),
              "repos:\n  - repo: %s\n    rev: %s\n    hooks:\n      - id: rulewright\n" % (
                  clone, box.git(clone, "rev-parse", "HEAD").strip()))
        box.git(root, "add", ".pre-commit-config.yaml")
        box.git(root, "commit", "-q", "-m", "Hook")
        code, output = box.run("pre-commit install", cwd=root)
        failures.expect(code == 0, "%s: pre-commit install fails:\n%s" % (label, output))
        change_standards(box, root, 1)
        moved, output = try_commit(box, root, "Standards")
        failures.expect(not moved and "files were modified by this hook" in output and
                        "AGENTS.md" in box.git(root, "diff", "--name-only"),
                        "%s: the hook does not regenerate the outputs of a change of the "
                        "standards:\n%s" % (label, output))
        box.git(root, "add", "AGENTS.md", ".github/copilot-instructions.md")
        moved, output = try_commit(box, root, "Standards")
        failures.expect(moved, "%s: the commit with the regenerated outputs fails:\n%s" % (
            label, output))
    finally:
        box.env = saved
    print("ok   %s" % label)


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
    subprocess.run(["git", "clone", "-q", box.tool_server, checkout], env=box.env,
                   check=True, capture_output=True)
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
    script = read(os.path.join(source_dir, "docs", "rulewright-check.sh"))
    failures.expect(ci.get("check-script") == script,
                    "docs/ci.md does not show docs/rulewright-check.sh as it is")
    if failures.messages:
        sys.exit(1)

    with tempfile.TemporaryDirectory(prefix="rulewright-recipes-") as work:
        # The README's install, into a scratch prefix in place of /usr/local.
        prefix = os.path.join(work, "usr", "local")
        command = [args.cmake, "--install", args.build_dir, "--prefix", prefix]
        if args.config:
            command += ["--config", args.config]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        box = Sandbox(work, os.path.join(prefix, "bin"), source_dir)
        box.adopting = adopting
        # The install is the build of the commit the hooks pin.
        write(os.path.join(prefix, "share", "rulewright", "version"),
              box.make_tool_server() + "\n")
        check_ci_recipes(box, ci, failures)
        check_across_commits(box, ci, prefix, failures)
        check_adopting(box, ci, adopting, failures)
        check_crlf_tool_checkout(box, ci, failures)
        check_rev_recipes(box, adopting, failures)
        check_settings_statement(box, failures)

    failures.finish("every recipe of docs/ci.md and docs/adopting.md works as written")


if __name__ == "__main__":
    main()
