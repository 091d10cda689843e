#!/usr/bin/env python3
"""Programs started by each stage of the hook, per kind of commit.

    python3 bench/hook_stages.py [--command 'rulewright-team']

On the project of bench/check_cost.py that holds its standards as a submodule, for each
kind of commit, staged as a developer stages it:

    unrelated  a README added (touches no configuration, standards or output)
    override   an override document changed (the outputs change, no pointer moves)
    forward    the standards submodule moved to a newer release
    back       the submodule moved back to an older release (the message has the trailer)

it runs the two stages as git runs them for a commit: `hook --stage` (the pre-commit
stage, which stages the outputs it regenerates), then `hook MESSAGE_FILE` (the commit-msg
stage), and counts with strace the git programs each starts, and all programs. Needs
strace. Not a test: the counts are figures to keep an eye on.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_cost import ENV, append, git, make_projects  # noqa: E402


def programs(cmd, cwd, work):
    log = os.path.join(work, "strace.log")
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=execve", "-e", "signal=none", "-o", log] + cmd,
                   cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=dict(os.environ, **ENV))
    with open(log) as f:
        started = [line for line in f if "execve(" in line and "= 0" in line][1:]  # not the hook itself
    return sum(1 for line in started if '/git"' in line or 'execve("git"' in line), len(started)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--command", default="rulewright-team")
    args = parser.parse_args()
    if shutil.which("strace") is None:
        print("strace is not installed")
        return 1
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with tempfile.TemporaryDirectory() as work:
        _, app = make_projects(source, work)
        hook = os.path.join(app, ".git", "hooks", "commit-msg")
        with open(hook, "w") as f:
            f.write('#!/bin/sh\nexec %s hook "$1"\n' % args.command)
        os.chmod(hook, 0o755)
        standards = os.path.join(app, "standards")
        git(standards, "checkout", "-q", "v1.1.0")
        git(app, "add", "standards")
        subprocess.run([args.command, "hook", "--stage"], cwd=app, stdout=subprocess.DEVNULL)
        git(app, "commit", "-qm", "v1.1.0")
        message = os.path.join(work, "message")
        changes = {
            "unrelated": lambda: (append(os.path.join(app, "README.md"), "More."), git(app, "add", "-A")),
            "override": lambda: (append(os.path.join(app, ".ai/overrides/testing.md"), "- A bench rule."),
                                 git(app, "add", "-A")),
            "back": lambda: (git(standards, "checkout", "-q", "v1.0.0"), git(app, "add", "standards")),
            "forward": None,
        }
        print("%-10s %-22s %-22s" % ("commit", "pre-commit stage", "commit-msg stage"))
        for kind, change in changes.items():
            git(app, "reset", "-q", "--hard", "HEAD")
            git(app, "submodule", "update", "-q")
            if kind == "forward":
                # Forward from v1.0.0: the project first goes back, with its reason.
                git(standards, "checkout", "-q", "v1.0.0")
                git(app, "add", "standards")
                subprocess.run([args.command, "hook", "--stage"], cwd=app, stdout=subprocess.DEVNULL)
                git(app, "commit", "-qm", "back", "-m", "Standards-Move-Back: bench")
                git(standards, "checkout", "-q", "v1.1.0")
                git(app, "add", "standards")
            else:
                change()
            with open(message, "w") as f:
                f.write("A commit\n\nStandards-Move-Back: bench\n")
            pre = programs([args.command, "hook", "--stage"], app, work)
            msg = programs([args.command, "hook", message], app, work)
            print("%-10s %2d git, %2d in all       %2d git, %2d in all" % (kind, pre[0], pre[1], msg[0], msg[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
