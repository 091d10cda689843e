#!/usr/bin/env python3
"""CPU cost and programs started per commit of the hook and the CI check.

    python3 bench/check_cost.py [--runs N] [--command 'CMD...']

Makes a scratch git repository from examples/demo (its override of a locked section taken
out, so that strict mode passes) and one that holds the same standards as a submodule,
commits each with its outputs, and for each kind of commit runs the hook N times (default
15), each from the committed project:

    standards  a rule added to a standards document and staged (the outputs change)
    ignore     a line added to .gitignore and staged
    config     the configuration changed and staged
    pointer    the standards submodule moved to a newer commit (submodule project only)
    CI check   `check` on the committed project

It prints the median user+system CPU time of the command and every program it starts
(from the kernel's accounting of waited-for children), and the number of programs started
(execve calls seen by strace, when strace is installed). The command is
`rulewright-team hook --stage` (`check` for the CI row) from PATH; --command names another
command for the hook, with {mode} standing for hook or check. Not a test: the figures
depend on the machine.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile

ENV = {"GIT_AUTHOR_NAME": "bench", "GIT_AUTHOR_EMAIL": "bench@example.invalid",
       "GIT_COMMITTER_NAME": "bench", "GIT_COMMITTER_EMAIL": "bench@example.invalid"}


def git(cwd, *args):
    subprocess.run(["git", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=dict(os.environ, **ENV))


def cpu_of(cmd, cwd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, **ENV))
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def programs_of(cmd, cwd, work):
    if shutil.which("strace") is None:
        return None
    log = os.path.join(work, "strace.log")
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=execve", "-e", "signal=none", "-o", log] + cmd,
                   cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=dict(os.environ, **ENV))
    with open(log) as f:
        return sum(1 for line in f if "execve(" in line and "= 0" in line)


def make_projects(source, work):
    demo = os.path.join(work, "demo")
    shutil.copytree(os.path.join(source, "examples", "demo"), demo)
    coding = os.path.join(demo, ".ai", "overrides", "coding.md")
    with open(coding) as f:
        lines = f.read().split("\n## ")
    with open(coding, "w") as f:
        f.write("\n## ".join(part for part in lines if not part.startswith("Naming")))
    git(demo, "init", "-q")
    subprocess.run(["rulewright"], cwd=demo, stdout=subprocess.DEVNULL, check=True)
    git(demo, "add", "-A")
    git(demo, "commit", "-qm", "project")
    subprocess.run(["rulewright"], cwd=demo, stdout=subprocess.DEVNULL, check=True)
    git(demo, "add", "-A")
    git(demo, "commit", "-qm", "stamp")

    standards = os.path.join(work, "standards")
    shutil.copytree(os.path.join(demo, ".ai", "base"), standards)
    git(standards, "init", "-q")
    git(standards, "add", "-A")
    git(standards, "commit", "-qm", "v1")
    git(standards, "tag", "v1.0.0")
    with open(os.path.join(standards, "core", "testing.md"), "a") as f:
        f.write("- A rule of release 1.1.\n")
    git(standards, "commit", "-qam", "v1.1")
    git(standards, "tag", "v1.1.0")
    app = os.path.join(work, "app")
    shutil.copytree(demo, app, ignore=shutil.ignore_patterns(".git", "base"))
    git(app, "init", "-q")
    git(app, "-c", "protocol.file.allow=always", "submodule", "add", "-q", standards, "standards")
    git(os.path.join(app, "standards"), "checkout", "-q", "v1.0.0")
    config = os.path.join(app, ".ai", "config.json")
    with open(config) as f:
        text = f.read().replace('"basePath": ".ai/base"', '"basePath": "standards"')
    with open(config, "w") as f:
        f.write(text.replace(".ai/base/core/git.md", "standards/core/git.md"))
    git(app, "add", "-A")
    subprocess.run(["rulewright"], cwd=app, stdout=subprocess.DEVNULL, check=True)
    git(app, "add", "-A")
    git(app, "commit", "-qm", "project")
    return demo, app


def append(path, line):
    with open(path, "a") as f:
        f.write(line + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--command", default="rulewright-team {mode}")
    args = parser.parse_args()
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with tempfile.TemporaryDirectory() as work:
        demo, app = make_projects(source, work)
        changes = {
            "standards": lambda root: (append(os.path.join(root, ".ai/base/core/testing.md"), "- Benchmark rule."),
                                       git(root, "add", "-A")),
            "ignore": lambda root: (append(os.path.join(root, ".gitignore"), "*.bench"), git(root, "add", "-A")),
            "config": lambda root: (subprocess.run(["sed", "-i", 's/"strict": false/"strict": true/',
                                                   os.path.join(root, ".ai/config.json")]),
                                    git(root, "add", "-A")),
            "pointer": lambda root: (git(os.path.join(root, "standards"), "checkout", "-q", "v1.1.0"),
                                     git(root, "add", "standards")),
            "CI check": lambda root: None,
        }
        rows = [("example project", demo, ["standards", "ignore", "config", "CI check"]),
                ("submodule project", app, ["pointer", "ignore", "CI check"])]
        print("command: %s" % args.command)
        for label, root, kinds in rows:
            for kind in kinds:
                mode = "check" if kind == "CI check" else "hook --stage"
                cmd = args.command.format(mode=mode).split()
                times = []
                programs = None
                for run in range(args.runs + 1):
                    git(root, "reset", "-q", "--hard", "HEAD")
                    git(root, "submodule", "update", "-q") if root == app else None
                    changes[kind](root)
                    if run == 0:
                        programs = programs_of(cmd, root, work)
                        continue
                    times.append(cpu_of(cmd, root))
                print("%-18s %-10s %.3f s CPU (median of %d), %s programs" %
                      (label, kind, statistics.median(times), args.runs,
                       "?" if programs is None else programs))


if __name__ == "__main__":
    sys.exit(main())
