#!/usr/bin/env python3
"""The run stopped at each of its file-changing system calls, and given an error on its
writes, syncs, renames and opens, on Linux (strace's fault injection). Each case is one
CTest test, faults.<kind>-<variant> (label faults):

  kill-<variant>    for every call of the run to one of SYSCALLS, a fresh project and a
                    run killed (SIGKILL) as it makes that call, before the call is done;
  errors-<variant>  for every call to one of the calls of ERRORS (the opens: of the
                    outputs and the files beside them; the writes: not the console's),
                    each error in turn, a fresh project and a run in which that one call
                    fails with the error;
  status-plain      for every status query of a file in the project (STATUS_CALLS), each
                    of STATUS_ERRORS in turn: only "does not exist" means missing, so the
                    file is read as failed: it is named on an error line and unchanged (an
                    output may instead be replaced whole and reported written), the settings
                    file never loses its other settings, and only the configuration's
                    failure ends the run with exit code 1.

The project has all four outputs (AGENTS.md, .github/copilot-instructions.md,
.vscode/settings.json, .gitignore), existing, in one variant: plain files, files with a
second name (a hard link) and a longer old text than the new one (or, hard-link-longer,
a shorter one: the file gets room first), symbolic links to
files in another folder, or read-only files with an extended attribute. After the stop or the error each output
holds its whole old text or its whole new text (after a stop at most followed by line
feeds), under every name, with its kind, mode and extended attributes, and is reported
written exactly when it holds its new text; any other new file is a
"<name>.rulewright-..." beside an output that holds its old text, its new text or
nothing, and a run that was not stopped names it. A second run then writes every output
whole, names each file left beside one once, and removes none of them.

Usage: run_faults.py --binary PATH --case NAME [--strace PATH]; --list names the cases.
"""
import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

VARIANTS = ("plain", "hard-link", "hard-link-longer", "symbolic-link", "read-only")
OUTPUTS = ("AGENTS.md", ".github/copilot-instructions.md", ".vscode/settings.json", ".gitignore")
# The calls that change a file, a name or what a later call writes (an open creates or
# cuts, a close may report a failed write); and the console's writes, which are writes.
SYSCALLS = ("openat", "write", "writev", "pwrite64", "pwritev", "ftruncate", "fsync",
            "fdatasync", "fchmod", "fchown", "fsetxattr", "close", "rename", "renameat",
            "renameat2", "unlink", "unlinkat", "mkdir")
# Each call with the errors it is given.
ERRORS = (("write", ("ENOSPC", "EIO")), ("pwritev", ("ENOSPC", "EIO")),
          ("ftruncate", ("EIO",)), ("fsync", ("EIO", "ENOSPC")),
          ("rename", ("EXDEV", "EACCES", "EPERM")), ("openat", ("EACCES", "ENOSPC")),
          ("unlink", ("EACCES", "EBUSY")), ("fchmod", ("EPERM",)), ("fsetxattr", ("EPERM",)))

# The status queries, and the errors they are given.
STATUS_CALLS = ("newfstatat", "stat", "statx")
STATUS_ERRORS = ("EACCES", "EIO")

OLD = {
    "AGENTS.md": b"# Old agents file\n\nOld text.\n",
    ".github/copilot-instructions.md": b"# Old copilot file\n\nOld text.\n",
    ".vscode/settings.json": b'{"editor.tabSize": 4}\n',
    ".gitignore": b"# Build output\nbuild/\n",
}
# A longer old text than the new one, for the variant with a second name: the file is
# written over in place and cut.
LONG_OLD = {
    "AGENTS.md": b"# Old agents file\n\n" + b"An old line that the new text does not keep.\n" * 80,
    ".github/copilot-instructions.md": b"# Old copilot file\n\n" + b"Old line.\n" * 300,
    # Written anew in the writer's form, without the blanks.
    ".vscode/settings.json": b'{\n  "editor.tabSize": 4' + b" " * 2000 + b'\n}\n',
    # Written with line feeds for the carriage returns and line feeds.
    ".gitignore": b"# Build output\r\n" + b"".join(b"build%d/\r\n" % i for i in range(100)),
}


def make_project(root, variant):
    """The project in `root`, its outputs as the variant has them."""
    def write(rel, data):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    write(".ai/config.json", b'{"projectName": "Faults", "coreFiles": ["coding"], "outputs": {'
          b'"agents": {"enabled": true, "path": "AGENTS.md"},'
          b'"copilot": {"enabled": true, "path": ".github/copilot-instructions.md"},'
          b'"vscode": {"enabled": true, "path": ".vscode/settings.json",'
          b' "instructionFiles": [".ai/base/core/coding.md"]}}}')
    write(".ai/base/templates/agents-header.md", b"# {{projectName}}\n")
    write(".ai/base/templates/copilot-header.md", b"Copilot for {{projectName}}\n")
    write(".ai/base/core/coding.md", b"# Coding\n## Naming\nNames.\n## Errors\nSay what.\n")
    old = LONG_OLD if variant == "hard-link" else OLD
    for rel in OUTPUTS:
        if variant == "symbolic-link":
            shared = os.path.join("shared", rel.replace("/", "-"))
            write(shared, old[rel])
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            os.symlink(os.path.relpath(os.path.join(root, shared),
                                       os.path.dirname(os.path.join(root, rel))),
                       os.path.join(root, rel))
            continue
        path = write(rel, old[rel])
        if variant.startswith("hard-link"):
            os.makedirs(os.path.join(root, "shared"), exist_ok=True)
            os.link(path, os.path.join(root, "shared", rel.replace("/", "-")))
        elif variant == "read-only":
            try:  # an extended attribute too, where the file system has them
                os.setxattr(path, "user.rulewright.note", b"kept")
            except OSError:
                pass
            os.chmod(path, 0o444)
    return old


def snapshot(root):
    """Every entry below the root: (kind, mode, link text or content, extended
    attributes)."""
    entries = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                entries[rel] = ("link", 0, os.readlink(path).encode(), ())
            elif stat.S_ISDIR(st.st_mode):
                entries[rel] = ("dir", 0, b"", ())
            else:
                with open(path, "rb") as f:
                    data = f.read()
                attributes = tuple(sorted((name, os.getxattr(path, name))
                                          for name in os.listxattr(path)))
                entries[rel] = ("file", stat.S_IMODE(st.st_mode), data, attributes)
    return entries


def holds(data, whole, stopped):
    """`data` is `whole`, after a stop at most followed by line feeds."""
    if not stopped:
        return data == whole
    return data.startswith(whole) and data[len(whole):].strip(b"\n") == b""


def blank_lines_joined(data):
    """`data` with every run of blank lines made one, and none at its end."""
    return re.sub(rb"\n\n+", b"\n\n", data).rstrip(b"\n")


class Case:
    def __init__(self, binary, strace, variant, work):
        self.binary, self.strace, self.variant, self.work = binary, strace, variant, work
        self.empty = os.path.join(work, "empty")
        os.makedirs(self.empty, exist_ok=True)
        self.failures = []

    def environment(self):
        env = {"PATH": self.empty, "HOME": self.work, "LC_ALL": "C"}
        env.update({k: v for k, v in os.environ.items() if k.startswith(("ASAN_", "UBSAN_"))})
        # LeakSanitizer does not run under a tracer.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        return env

    def run(self, root, strace_args=None):
        command = [self.binary]
        if strace_args is not None:
            command = [self.strace, "-f", "-qq", "-o", os.devnull] + strace_args + command
        return subprocess.run(command, cwd=root, env=self.environment(), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)

    def fresh(self, name):
        root = os.path.join(self.work, name)
        if os.path.lexists(root):
            for folder, dirs, _ in os.walk(root):
                for d in dirs:
                    os.chmod(os.path.join(folder, d), 0o755)
            shutil.rmtree(root)
        os.makedirs(root)
        old = make_project(root, self.variant)
        return root, old

    def reference(self):
        """The new text of each output, from a run that nothing stops."""
        root, old = self.fresh("reference")
        run = self.run(root)
        new = {}
        for rel in OUTPUTS:
            with open(os.path.join(root, rel), "rb") as f:
                new[rel] = f.read()
        if run.returncode != 0 or b"[ERR]" in run.stdout:
            sys.exit(f"the run without faults failed:\n{run.stdout.decode()}")
        return old, new, snapshot(root)

    def count_calls(self):
        root, _ = self.fresh("count")
        log = os.path.join(self.work, "calls.log")
        subprocess.run([self.strace, "-f", "-qq", "-o", log, "-e", "trace=" + ",".join(SYSCALLS),
                        self.binary], cwd=root, env=self.environment(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        counts = {}
        self.output_opens = []  # the numbers of the opens of an output or a file beside it
        self.file_writes = []  # the numbers of the writes that are not the console's
        outputs = [os.path.basename(rel) for rel in OUTPUTS] + ["shared/"]
        with open(log) as f:
            for line in f:
                m = re.match(r"(?:\d+ +)?(\w+)\((?:AT_FDCWD, \"([^\"]*)\"|(\d+),)?", line)
                if m and m.group(1) in SYSCALLS:
                    counts[m.group(1)] = counts.get(m.group(1), 0) + 1
                    if m.group(1) == "openat" and any(o in (m.group(2) or "") for o in outputs):
                        self.output_opens.append(counts["openat"])
                    if m.group(1) == "write" and m.group(3) not in ("1", "2"):
                        self.file_writes.append(counts["write"])
        return counts

    def fail(self, where, message):
        self.failures.append(f"{where}: {message}")

    def check(self, where, root, run, old, new, before, stopped):
        after = snapshot(root)
        report = run.stdout
        for rel in OUTPUTS:
            entry = after.get(rel)
            if entry is None:
                self.fail(where, f"{rel} is gone")
                continue
            if before[rel][0] == "link":
                if entry != before[rel]:
                    self.fail(where, f"{rel} is no longer the same link")
                target = os.path.normpath(os.path.join(os.path.dirname(rel), entry[2].decode()))
                entry = after[target]
            data = entry[2]
            if not (holds(data, old[rel], stopped) or holds(data, new[rel], stopped)):
                self.fail(where, f"{rel} holds neither its old nor its new text: {data[:300]!r}")
            # An output that holds its new text is reported written, one that does not is not.
            written = re.search(rb"\[WRITE\] " + re.escape(rel.encode()) + rb"[ \n]", report)
            if not stopped and bool(written) != (data == new[rel]):
                self.fail(where, f"{rel} holds {'its new' if data == new[rel] else 'its old'} "
                          f"text, and the report says:\n{report.decode()}")
        for rel, entry in after.items():
            if rel in before:
                if before[rel][0] == "file" and (entry[:2], entry[3]) != (before[rel][:2],
                                                                          before[rel][3]):
                    self.fail(where, f"{rel} changed its kind, mode or extended attributes")
                if (self.variant.startswith("hard-link") and rel.startswith("shared" + os.sep) and
                        entry[2] != after[OUTPUTS[[r.replace("/", "-") for r in OUTPUTS]
                                                  .index(os.path.basename(rel))]][2]):
                    self.fail(where, f"{rel} and its other name differ")
                continue
            beside = [o for o in list(OUTPUTS) + [e for e in before if e.startswith("shared")]
                      if rel.startswith(o + ".rulewright-")]
            if not beside:
                self.fail(where, f"{rel} appeared")
                continue
            output = next((o for o in OUTPUTS if os.path.basename(beside[0]) in
                           (o, o.replace("/", "-"))), beside[0])
            if entry[2] not in (b"", old[output], new[output]):
                self.fail(where, f"{rel} holds neither old nor new text: {entry[2][:200]!r}")
            if not stopped and not any(os.path.realpath(m.decode()) ==
                                       os.path.realpath(os.path.join(root, rel))
                                       for m in re.findall(rb"/\S+\.rulewright-\w+", report)):
                self.fail(where, f"{rel} is left and not named:\n{report.decode()}")
        return after

    def second_run(self, where, root, new, left):
        run = self.run(root)
        if run.returncode != 0:
            self.fail(where, f"the second run exited with {run.returncode}")
        for rel in OUTPUTS:
            with open(os.path.join(root, rel), "rb") as f:
                data = f.read()
            # The line feeds a stop left after an old text stay, as blank lines, where the
            # next run keeps the file's lines (the ignore file).
            if data != new[rel] and blank_lines_joined(data) != blank_lines_joined(new[rel]):
                self.fail(where, f"the second run left {rel} without its new text: {data!r}")
        named = [os.path.realpath(m.group(1).decode()) for m in
                 re.finditer(rb": (\S+) was left beside it by an earlier run", run.stdout)]
        for rel, entry in left.items():
            if named.count(os.path.realpath(os.path.join(root, rel))) != 1:
                self.fail(where, f"the second run does not name {rel} once:\n"
                          f"{run.stdout.decode()}")
            if snapshot(root).get(rel) != entry:
                self.fail(where, f"the second run changed {rel}")
        if len(named) != len(left):
            self.fail(where, f"the second run names other files:\n{run.stdout.decode()}")
        if b"[ERR]" in run.stdout or b"Could not" in run.stdout:
            self.fail(where, f"the second run failed:\n{run.stdout.decode()}")

    def fault(self, where, strace_args, old, new, stopped):
        root, _ = self.fresh("run")
        before = snapshot(root)
        run = self.run(root, strace_args)
        # A sanitizer's own call that fails ends the run, as a stop would.
        stopped = stopped or run.returncode < 0 or b"Sanitizer" in run.stderr
        after = self.check(where, root, run, old, new, before, stopped)
        left = {rel: entry for rel, entry in after.items() if rel not in before}
        self.second_run(where, root, new, left)
        return run

    def status_calls(self):
        """The status queries of a run, in order: (call, its number among its kind, path)."""
        root, _ = self.fresh("count")
        log = os.path.join(self.work, "status.log")
        subprocess.run([self.strace, "-f", "-qq", "-o", log, "-e",
                        "trace=" + ",".join(STATUS_CALLS), self.binary], cwd=root,
                       env=self.environment(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        counts, calls = {}, []
        with open(log) as f:
            for line in f:
                # Every call counts (those of an open file too), as strace counts them.
                m = re.match(r'(?:\d+ +)?(\w+)\((?:(AT_FDCWD, )?"([^"]*)")?', line)
                if m and m.group(1) in STATUS_CALLS:
                    counts[m.group(1)] = counts.get(m.group(1), 0) + 1
                    if m.group(3):
                        calls.append((m.group(1), counts[m.group(1)], m.group(3)))
        return root, calls

    def status(self):
        old, new, _ = self.reference()
        count_root, calls = self.status_calls()
        injected = 0
        for call, n, path in calls:
            rel = os.path.relpath(path, count_root)
            if rel.startswith("..") or os.path.isdir(path):
                continue  # not a file of the project
            for error in STATUS_ERRORS:
                where = f"{error} at {call} #{n} ({rel})"
                root, _ = self.fresh("run")
                before = snapshot(root)
                run = self.run(root, ["-e", f"inject={call}:error={error}:when={n}"])
                injected += 1
                after = snapshot(root)
                report = run.stdout + run.stderr
                named = any(os.path.join(root, rel).encode() in line and
                            re.search(rb"\[ERR\]|\[WARN\] Could not|^Error reading", line)
                            for line in report.splitlines())
                if run.returncode != (1 if rel == ".ai/config.json" else 0):
                    self.fail(where, f"exit code {run.returncode}:\n{report.decode()}")
                if after[".vscode/settings.json"][2] not in (old[".vscode/settings.json"],
                                                             new[".vscode/settings.json"]):
                    self.fail(where, "the settings file lost its settings: "
                              f"{after['.vscode/settings.json'][2]!r}")
                written = re.search(rb"\[WRITE\] " + re.escape(rel.encode()) + rb"[ \n]", report)
                if rel in new and after[rel][2] == new[rel] and written:
                    continue  # an output replaced whole, as a run without the fault does
                if after.get(rel) != before.get(rel):
                    self.fail(where, f"{rel} changed: {after.get(rel)!r}")
                if not named:
                    self.fail(where, f"{rel} is not named on an error line:\n{report.decode()}")
        print(f"{self.variant}: {injected} failed status queries "
              f"({len(calls)} queries, {', '.join(STATUS_ERRORS)})")

    def kill(self):
        old, new, _ = self.reference()
        counts = self.count_calls()
        points = 0
        for call, count in sorted(counts.items()):
            for n in range(1, count + 1):
                self.fault(f"killed at {call} #{n}", ["-e", f"inject={call}:signal=KILL:when={n}"],
                           old, new, True)
                points += 1
        print(f"{self.variant}: killed at {points} calls "
              f"({', '.join(f'{c} {n}' for c, n in sorted(counts.items()))})")

    def errors(self):
        old, new, _ = self.reference()
        counts = self.count_calls()
        injected = 0
        for call, errors in ERRORS:
            for error in errors:
                # The opens of inputs fail too, and the run then writes other texts:
                # only the opens of the outputs are given errors.
                # The console's writes fail too, and then a line of the report is missing:
                # only the other writes are given errors.
                calls = (self.output_opens if call == "openat" else
                         self.file_writes if call == "write" else
                         range(1, counts.get(call, 0) + 1))
                for n in calls:
                    self.fault(f"{error} at {call} #{n}",
                               ["-e", f"inject={call}:error={error}:when={n}"], old, new, False)
                    injected += 1
        counts["openat"] = len(self.output_opens)
        counts["write"] = len(self.file_writes)
        print(f"{self.variant}: {injected} injected errors "
              f"({', '.join(f'{c} {counts.get(c, 0)}' for c, _ in ERRORS)} calls)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary")
    parser.add_argument("--case")
    parser.add_argument("--strace", default=shutil.which("strace"))
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    cases = [f"faults.{kind}-{variant}" for kind in ("kill", "errors") for variant in VARIANTS]
    cases.append("faults.status-plain")
    if args.list:
        print("\n".join(cases))
        return
    if args.case not in cases:
        sys.exit(f"no case {args.case}")
    if not args.strace:
        sys.exit("strace not found (Debian package strace, listed in scripts/packages.txt)")
    kind, variant = args.case[len("faults."):].split("-", 1)
    with tempfile.TemporaryDirectory(prefix="rulewright-faults-") as work:
        case = Case(os.path.abspath(args.binary), args.strace, variant, work)
        {"kill": case.kill, "errors": case.errors, "status": case.status}[kind]()
    for failure in case.failures[:20]:
        print("FAIL " + failure)
    if case.failures:
        print(f"{len(case.failures)} failures")
        sys.exit(1)


if __name__ == "__main__":
    main()
