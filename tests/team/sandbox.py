"""What the team program's end-to-end tests share: a scratch directory with the programs
under test first on PATH, a HOME and git identity of its own and no GIT_* variables of the
caller, and the standards repository with the releases v1.0.0 to v1.3.0."""

import os
import shutil
import subprocess

ENV_BASE = {
    "GIT_AUTHOR_NAME": "Dev", "GIT_AUTHOR_EMAIL": "dev@example.com",
    "GIT_COMMITTER_NAME": "Dev", "GIT_COMMITTER_EMAIL": "dev@example.com",
    "GIT_CONFIG_NOSYSTEM": "1", "LC_ALL": "C",
}

# A second configuration beside .ai/config.json: CLAUDE.md from the same standards.
CONFIG_CLAUDE = """{
  "projectName": "Billing",
  "basePath": "standards",
  "outputs": {
    "agents": { "enabled": true, "path": "CLAUDE.md" },
    "copilot": null,
    "vscode": null
  }
}
"""


class Failures:
    def __init__(self):
        self.items = []

    def check(self, condition, what):
        if not condition:
            self.items.append(what)
        return condition


class Sandbox:
    def __init__(self, args, tmp, merge_stderr):
        self.tmp = tmp
        self.merge_stderr = merge_stderr
        self.team = os.path.abspath(args.team)
        self.rulewright = os.path.abspath(args.rulewright)
        self.source = os.path.abspath(args.source_dir)
        bindir = self.path("bin")
        os.makedirs(bindir)
        for exe in (self.team, self.rulewright):
            os.symlink(exe, os.path.join(bindir, os.path.basename(exe)))
        home = self.path("home")
        os.makedirs(home)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
        self.env.update(ENV_BASE)
        self.env["HOME"] = home
        self.env["PATH"] = bindir + os.pathsep + self.env.get("PATH", "")
        self.git(home, "config", "--global", "protocol.file.allow", "always")
        self.git(home, "config", "--global", "init.defaultBranch", "main")
        self.git(home, "config", "--global", "advice.detachedHead", "false")

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def run(self, cwd, *cmd, env=None, check=True, input=None):
        full = dict(self.env)
        full.update(env or {})
        proc = subprocess.run(list(cmd), cwd=cwd, env=full, input=input, text=True,
                              stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT if self.merge_stderr else subprocess.PIPE)
        if check and proc.returncode != 0:
            raise RuntimeError("%s in %s: exit %d\n%s%s" % (" ".join(cmd), cwd, proc.returncode,
                                                            proc.stdout, proc.stderr or ""))
        return proc

    def git(self, cwd, *args, **kw):
        return self.run(cwd, "git", *args, **kw)

    def write(self, root, rel, text):
        full = os.path.join(root, rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", newline="") as f:
            f.write(text)

    def read(self, root, rel):
        full = os.path.join(root, rel)
        if not os.path.exists(full):
            return None
        with open(full, newline="") as f:
            return f.read()

    def standards_work(self):
        """The standards' own repository: the example's base directory, tagged v1.0.0, and
        a rule more in core/coding.md for each of v1.1.0, v1.2.0 and v1.3.0."""
        work = self.path("standards-work")
        shutil.copytree(os.path.join(self.source, "examples", "demo", ".ai", "base"), work)
        # The headers carry the time stamp, which the hook and the check must keep or look
        # past (the example's own headers carry only the version stamp).
        for name, line in (("agents-header.md", "Generated {{timestamp}} from {{baseVersion}}."),
                           ("copilot-header.md", "Generated {{timestamp}}.")):
            with open(os.path.join(work, "templates", name), "a") as f:
                f.write("\n" + line + "\n")
        self.git(work, "init", "-q")
        self.git(work, "add", "-A")
        self.git(work, "commit", "-qm", "Standards 1.0")
        self.git(work, "tag", "v1.0.0")
        for minor in (1, 2, 3):
            with open(os.path.join(work, "core", "coding.md"), "a") as f:
                f.write("\n## Rule %d\n\nRule %d of release 1.%d.\n" % (minor, minor, minor))
            self.git(work, "commit", "-qam", "Standards 1.%d" % minor)
            self.git(work, "tag", "v1.%d.0" % minor)
        return work
