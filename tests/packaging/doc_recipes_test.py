#!/usr/bin/env python3
"""Runs the recipes of docs/ci.md and docs/adopting.md against scratch git repositories.

The commands are taken from the documents themselves: every fenced code block that follows
a line "<!-- recipe: NAME -->" is a recipe. A recipe that stops working, or a document that
loses one, fails this test.

0. Every relative link of README.md and docs/*.md leads to a file and heading that exist.
1. docs/ci.md, against a project made from examples/demo (standards inside the project,
   once with {{timestamp}} and {{baseVersion}} on one line of the header templates, once
   without either): the GitHub Actions step, the check script (docs/rulewright-check.sh,
   shown in full in the document) and the steps of the GitHub Actions job must pass on an
   up-to-date project and fail without the configuration, with a mistyped --config, with
   the standards or a template missing, with an [ERR] or "[WARN] Could not" line, with
   stale or uncommitted outputs, on a lock violation and on a configuration error. The
   pre-commit recipes (a plain git hook, and the pre-commit framework, whose rule "the hook
   must not modify files" is applied here) must regenerate the outputs when the standards
   change and then let the next commit pass, again and again, and stop a commit that
   rulewright cannot generate cleanly.
2. docs/adopting.md, from an empty directory: the standards repository, a project taking
   it in as a submodule, the first run, the commit, the CI check and workflow, the hook, a
   second configuration file whose agents output is CLAUDE.md, and the roll-out of a
   standards release to two projects, one of which must refuse it.

Only Python's standard library and git are used. The rulewright binary under test is put
first on PATH under the name "rulewright"; /usr/share/doc/rulewright in the documents
stands for the source tree, whose documentation has the installed layout; the standards
repository's URL stands for a bare repository in the scratch directory.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

from packaging_checks import Failures

STAMP = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")
OLD_STAMP = "2000-01-01T00:00:00Z"
DOC_DIR = "/usr/share/doc/rulewright"
STANDARDS_URL = "https://git.example.com/acme/standards.git"

CI_RECIPES = {"strict-dry-run", "actions-step", "copy-check-script", "check-script",
              "check-two-configs", "actions-job", "git-hook", "pre-commit-config"}
ADOPTING_RECIPES = {"adopt-standards", "adopt-submodule", "adopt-config", "adopt-first-run",
                    "adopt-commit", "adopt-check", "adopt-workflow", "adopt-hook",
                    "adopt-second-config", "adopt-second-check", "adopt-release",
                    "adopt-rollout", "adopt-copy", "adopt-copy-example", "adopt-try-copy"}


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


def yaml_steps(text):
    """The steps of a GitHub Actions job or a single step, as dictionaries with the keys
    name, uses, shell and run. Only the forms the documents use are read: "- key: value"
    items, plain values and "run: |" blocks."""
    steps = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if re.match(r"^ *- (name|uses|run|shell):", line):
            steps.append({})
        if steps:
            step = steps[-1]
            key_match = re.match(r"^ *(?:- )?(name|uses|run|shell): ?(.*)$", line)
            if key_match:
                key, value = key_match.group(1), key_match.group(2)
                if key == "run" and value == "|":
                    body_indent = None
                    body = []
                    i += 1
                    while i < len(lines):
                        current = lines[i]
                        if current.strip() == "":
                            body.append("")
                            i += 1
                            continue
                        indent = len(current) - len(current.lstrip(" "))
                        if body_indent is None:
                            body_indent = indent
                        if indent < body_indent:
                            break
                        body.append(current[body_indent:])
                        i += 1
                    step["run"] = "\n".join(body).rstrip("\n") + "\n"
                    continue
                step[key] = value
        i += 1
    return steps


class Sandbox:
    """A scratch directory with HOME, PATH and git set up for the recipes."""

    def __init__(self, work, binary, source_dir):
        self.work = work
        self.source_dir = source_dir
        self.home = os.path.join(work, "home")
        os.makedirs(self.home)
        bin_dir = os.path.join(work, "bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.abspath(binary), os.path.join(bin_dir, "rulewright"))
        self.server = os.path.join(work, "server", "acme", "standards.git")
        self.env = {
            "PATH": bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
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
        return (text.replace(DOC_DIR, self.source_dir)
                .replace(STANDARDS_URL, self.server))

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


# --- docs/ci.md ---------------------------------------------------------------------------

def make_ci_project(box, ci, root, with_stamp):
    """A committed, up-to-date project made from examples/demo, with the check script."""
    shutil.copytree(os.path.join(box.source_dir, "examples", "demo"), root, symlinks=True)
    # The example overrides a locked section on purpose; a project that passes strict mode
    # does not.
    overrides = os.path.join(root, ".ai", "overrides", "coding.md")
    text = read(overrides)
    write(overrides, re.sub(r"## Naming\n.*?(?=\n## )", "", text, flags=re.S))
    templates = os.path.join(root, ".ai", "base", "templates")
    for name in os.listdir(templates):
        path = os.path.join(templates, name)
        text = read(path)
        if not with_stamp:
            # The line with both placeholders goes.
            text = re.sub(r"[^\n]*\{\{timestamp\}\}[^\n]*\n", "", text)
            if "{{timestamp}}" in text or "{{baseVersion}}" in text:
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
    box.git(root, "add", "-A")
    box.git(root, "reset", "-q", "--", ".vscode")  # personal settings stay uncommitted
    box.git(root, "commit", "-q", "-m", "Project with instruction files")


def commit_all(box, root, message):
    box.git(root, "add", "-A", "--", ".")
    box.git(root, "reset", "-q", "--", ".vscode")
    box.git(root, "commit", "-q", "-m", message)


def break_standards_missing(box, root):
    # The standards are a submodule that was not checked out: an empty directory.
    shutil.rmtree(os.path.join(root, ".ai", "base"))
    os.makedirs(os.path.join(root, ".ai", "base"))


def break_stale(box, root):
    path = os.path.join(root, ".ai", "base", "core", "testing.md")
    write(path, read(path) + "- A rule added without regenerating the outputs.\n")
    commit_all(box, root, "Standards changed, outputs not regenerated")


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


# (case, what it does to the project, whether the checks pass). Without {{timestamp}} in
# the templates only the cases that compare outputs are run again.
STAMP_CASES = {"up to date", "stale outputs", "outputs not committed"}
CHECK_CASES = [
    ("up to date", no_change, True),
    ("no configuration file", break_no_config, False),
    ("standards missing", break_standards_missing, False),
    ("header template missing", break_template_missing, False),
    ("header template unreadable ([ERR])", break_template_unreadable, False),
    ("settings file with comments", settings_with_comments, True),
    ("settings file with an unclosed comment ([WARN] Could not)", break_settings_unreadable,
     False),
    ("stale outputs", break_stale, False),
    ("outputs not committed", break_uncommitted, False),
    ("override of a locked section", break_locked, False),
    ("configuration error", break_config_error, False),
]


def ci_checks(box, ci):
    """The CI recipes as (name, shell command, shell, the command with a mistyped
    configuration path or None, the command as run in the subdirectory src or None)."""
    step = yaml_steps(ci["actions-step"])
    if len(step) != 1 or step[0].get("shell") != "bash" or "run" not in step[0]:
        raise SystemExit("the actions-step recipe is not one step with shell: bash and run")
    job_runs = [s["run"] for s in yaml_steps(ci["actions-job"])
                if "run" in s and "uses" not in s and s.get("name") != "Install rulewright"]
    if job_runs != ["sh scripts/rulewright-check.sh --check"]:
        raise SystemExit("the actions-job recipe runs %r after installing" % job_runs)
    # GitHub runs "shell: bash" steps with: bash --noprofile --norc -eo pipefail {0}
    bash = ("bash", "--noprofile", "--norc", "-eo", "pipefail")
    run = step[0]["run"]
    return [
        ("actions-step", run, bash, run.replace(".ai/config.json", ".ai/confg.json"), run),
        ("check-script", "sh scripts/rulewright-check.sh --check", ("sh", "-e"), None,
         "sh ../scripts/rulewright-check.sh --check"),
        ("actions-job", job_runs[0], ("bash", "-e"), None, None),
    ]


def untracked(box, root):
    """Untracked files other than the personal settings file."""
    status = box.git(root, "status", "--porcelain", "--untracked-files=all")
    return [line for line in status.split("\n")
            if line.startswith("??") and line != "?? .vscode/settings.json"]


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
        for case, mutate, passes in CHECK_CASES:
            if not with_stamp and case not in STAMP_CASES:
                continue
            for name, command, shell, _, _ in checks:
                if name == "actions-job" and case != "up to date":
                    continue  # its one step is the check script's command, checked here
                root = fresh()
                mutate(box, root)
                before = untracked(box, root)
                code, output = box.run(command, cwd=root, shell=shell)
                label = "%s, %s: %s" % (variant, case, name)
                if failures.expect((code == 0) == passes, "%s %s (exit code %d):\n%s" % (
                        label, "fails" if passes else "passes", code, output)):
                    print("ok   %s (exit code %d)" % (label, code))
                failures.expect(untracked(box, root) == before,
                                "%s leaves files in the project: %s" % (label,
                                                                         untracked(box, root)))
                if passes and code == 0 and name != "actions-step":
                    # The script puts back outputs whose only change is the time stamp.
                    status = box.git(root, "status", "--porcelain", "--untracked-files=no")
                    failures.expect(status == "", "%s leaves changes behind:\n%s" % (label, status))

        # A mistyped --config path, and a run in a subdirectory.
        for name, command, shell, mistyped, in_subdirectory in checks:
            if not with_stamp or name == "actions-job":
                continue
            root = fresh()
            if mistyped is None:
                code, output = box.run(command, cwd=root, shell=shell,
                                       extra_env={"RULEWRIGHT_CONFIGS": ".ai/confg.json"})
            else:
                code, output = box.run(mistyped, cwd=root, shell=shell)
            failures.expect(code != 0, "%s: %s passes with a mistyped configuration path:\n%s"
                            % (variant, name, output))
            if in_subdirectory is None:
                continue
            # The step must fail there; the script runs in the repository's root.
            code, output = box.run(in_subdirectory, cwd=os.path.join(root, "src"), shell=shell)
            expected_pass = name != "actions-step"
            failures.expect((code == 0) == expected_pass,
                            "%s: %s run in a subdirectory %s:\n%s" % (
                                variant, name, "fails" if expected_pass else "passes", output))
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


def change_standards(box, root, n):
    path = os.path.join(root, ".ai", "base", "core", "testing.md")
    write(path, read(path) + "- Rule number %d of this test.\n" % n)
    box.git(root, "add", "--", path)


def check_pre_commit_framework(box, ci, root, variant, failures):
    """Applies the pre-commit framework's rules to the hook of the configuration recipe:
    the hook must exit with 0 and must not change the working tree."""
    config = ci["pre-commit-config"]
    entry = re.search(r"^\s*entry: (.+)$", config, re.M).group(1)
    failures.expect(re.search(r"^\s*pass_filenames: false$", config, re.M) is not None,
                    "pre-commit-config does not set pass_filenames: false")
    failures.expect(re.search(r"^\s*always_run: true$", config, re.M) is not None,
                    "pre-commit-config does not set always_run: true")

    def attempt():
        before = box.git(root, "diff")
        code, output = box.run(entry, cwd=root)
        modified = box.git(root, "diff") != before
        return code == 0 and not modified, code, modified, output

    label = "%s: pre-commit framework" % variant
    for round_ in range(1, 4):
        change_standards(box, root, round_)
        ok, code, modified, output = attempt()
        failures.expect(code == 0 and modified,
                        "%s, round %d: a change of the standards should pass the run and modify "
                        "the outputs (exit code %d, modified %s):\n%s" % (label, round_, code,
                                                                         modified, output))
        box.git(root, "add", "AGENTS.md", ".github/copilot-instructions.md")
        ok, code, modified, output = attempt()
        failures.expect(ok, "%s, round %d: the commit repeated after staging the outputs fails "
                        "(exit code %d, modified %s):\n%s" % (label, round_, code, modified,
                                                              output))
        box.git(root, "commit", "-q", "-m", "Round %d" % round_)
        ok, code, modified, output = attempt()
        failures.expect(ok, "%s, round %d: a commit without changes fails (exit code %d, "
                        "modified %s):\n%s" % (label, round_, code, modified, output))
    agents = read(os.path.join(root, "AGENTS.md"))
    failures.expect("Rule number 3 of this test." in agents,
                    "%s: the committed AGENTS.md lacks the last change" % label)
    break_locked(box, root)
    ok, code, modified, output = attempt()
    failures.expect(code != 0, "%s: the hook passes a lock violation" % label)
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
    path = os.path.join(root, ".ai", "overrides", "coding.md")
    write(path, read(path) + "\n## Naming\n\n- Short names are fine.\n")
    box.git(root, "add", "--", path)
    head = box.git(root, "rev-parse", "HEAD").strip()
    result = subprocess.run(["git", "-C", root, "commit", "-q", "-m", "Lock violation"],
                            env=box.env, capture_output=True, stdin=subprocess.DEVNULL)
    failures.expect(result.returncode != 0 and box.git(root, "rev-parse", "HEAD").strip() == head,
                    "%s: a commit with a lock violation goes through" % label)
    print("ok   %s" % label)


# --- docs/adopting.md ---------------------------------------------------------------------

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
    step("adopt-check")

    # The workflow that the guide writes is the job of docs/ci.md, and its check step passes.
    step("adopt-workflow")
    workflow = read(os.path.join(billing, ".github", "workflows", "instructions.yml"))
    failures.expect(workflow == ci["actions-job"],
                    "adopting: the workflow differs from the job in docs/ci.md")
    for s in yaml_steps(workflow):
        if "run" in s and "uses" not in s and s.get("name") != "Install rulewright":
            code, output = box.run(s["run"], cwd=billing, shell=("bash", "-e"))
            failures.expect(code == 0, "adopting: workflow step %r fails:\n%s" % (s.get("name"),
                                                                                  output))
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
    code, output = box.run("sh scripts/rulewright-check.sh --check", cwd=ledger)
    failures.expect(code == 0, "adopting: the ledger does not pass its check:\n" + output)

    # The release: a new rule, and a lock on the section the ledger overrides.
    testing = os.path.join(standards, "core", "testing.md")
    write(testing, read(testing) + "- Test data is built by factories, never copied.\n")
    coding = os.path.join(standards, "core", "coding.md")
    text = read(coding)
    write(coding, text.replace("## Error handling\n", "## Error handling\n<!-- LOCKED -->\n", 1))
    step("adopt-release")
    heads = {repo: box.git(repo, "rev-parse", "HEAD").strip() for repo in (billing, ledger)}
    output = step("adopt-rollout")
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
    parser.add_argument("--binary", required=True)
    args = parser.parse_args()
    for program in ("git", "sh", "bash"):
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
        box = Sandbox(work, args.binary, source_dir)
        check_ci_recipes(box, ci, failures)
        check_adopting(box, ci, adopting, failures)

    failures.finish("every recipe of docs/ci.md and docs/adopting.md works as written")


if __name__ == "__main__":
    main()
