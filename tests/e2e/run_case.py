#!/usr/bin/env python3
"""Runs one end-to-end case of rulewright and compares the result byte for byte.

A case is a directory (see README.md in this folder). What its runs share:

  input-from    the name of a shared input below inputs/ next to this script, copied
                into the project root first (absent: none)
  input/        the initial project tree, laid over the shared input
  setup.sh      shell script run in the project root before the tool
  git           the fake git to use instead of fake-git/git next to this script

What one run holds, in the case's directory for its own run and in runs/NAME/ for a
further run (--run NAME):

  args          one argument per line (absent: no arguments); @ROOT@ is replaced
  cwd           directory below the project root to run in (absent: the root)
  path          PATH for the run, entries separated by ':'; @BIN@ names the folder
                that holds the fake git, @EMPTY@ an empty folder (absent:
                "@BIN@:/usr/bin:/bin")
  expected/     stdout, stderr (absent: empty), exit_code, tree/ (the files and
                directories that the run changes or adds; every other one must be
                left as it was); name.PLATFORM overrides name with --platform

With --platform, args.PLATFORM, cwd.PLATFORM, path.PLATFORM and setup.sh.PLATFORM
also take the place of the plain files. With --platform windows the fake git is the
Windows program given by --fake-git (fake-git/git.cpp), installed as git.exe and
driven by a rules file: the case's git.windows, or fake-git/git.windows. Paths that
the tool sees (@ROOT@ in the arguments and in the rules, the PATH entries) are then
written in Windows form: under Wine the Unix root is the drive Z:, and the PATH of
the run reaches the tool through WINEPATH. Without a stdout.windows or stderr.windows
the expected output is the plain one with the separators of the paths below the root
written as backslashes (see windows_report).

In input/ and expected/tree/ a file named .e2e-empty-dir stands for an empty
directory (git cannot hold one); the marker itself is no part of the tree.

Before the comparison the project root's path is written @ROOT@ and every time
stamp of the form YYYY-MM-DDTHH:MM:SSZ is written @TIMESTAMP@, in the console
output and in file contents. Time stamps that the run produced (those not already
in the input) must also be the current UTC time and all be the same.
"""

import argparse
import calendar
import difflib
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED_INPUTS = os.path.join(HERE, "inputs")
DEFAULT_GIT = os.path.join(HERE, "fake-git", "git")
DEFAULT_GIT_RULES = os.path.join(HERE, "fake-git", "git.windows")
DEFAULT_PATH = "@BIN@:/usr/bin:/bin"
EMPTY_DIR_MARKER = ".e2e-empty-dir"
TIMESTAMP_RE = re.compile(rb"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")
RUN_TIMEOUT = 120
# Variables passed through to the tool so that sanitizer builds and an emulator
# wrapper keep working; nothing else of the caller's environment reaches the run.
PASS_THROUGH_PREFIXES = ("ASAN_", "UBSAN_", "LSAN_", "WINE")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_text_if_exists(path):
    if os.path.exists(path):
        with open(path, "r", encoding="utf-8") as f:
            return f.read()
    return None


def parse_args_file(text):
    """One argument per line; an empty line is an empty argument."""
    if text is None or text == "":
        return []
    if text.endswith("\n"):
        text = text[:-1]
    return text.split("\n")


# ---------------------------------------------------------------------------
# Trees


def copy_input(src, dst):
    """Copies the input tree, turning empty-directory markers into directories. A file
    or link of `src` takes the place of one already at its path in `dst`."""
    for dirpath, dirnames, filenames in os.walk(src):
        dirnames.sort()
        rel = os.path.relpath(dirpath, src)
        target_dir = dst if rel == "." else os.path.join(dst, rel)
        os.makedirs(target_dir, exist_ok=True)
        for name in sorted(filenames):
            if name == EMPTY_DIR_MARKER:
                continue
            source = os.path.join(dirpath, name)
            target = os.path.join(target_dir, name)
            if os.path.lexists(target) and not os.path.isdir(target):
                os.remove(target)
            if os.path.islink(source):
                os.symlink(os.readlink(source), target)
            else:
                shutil.copyfile(source, target)
                shutil.copymode(source, target)


def snapshot(root, skip_markers):
    """Maps every path below root (with '/' separators) to an entry:
    ('dir',), ('file', bytes), ('link', target bytes) or ('other', kind)."""
    entries = {}
    stack = [""]
    while stack:
        rel_dir = stack.pop()
        full_dir = os.path.join(root, rel_dir) if rel_dir else root
        for name in sorted(os.listdir(full_dir)):
            if skip_markers and name == EMPTY_DIR_MARKER:
                continue
            rel = rel_dir + "/" + name if rel_dir else name
            full = os.path.join(full_dir, name)
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                entries[rel] = ("link", os.fsencode(os.readlink(full)))
            elif stat.S_ISDIR(st.st_mode):
                entries[rel] = ("dir",)
                stack.append(rel)
            elif stat.S_ISREG(st.st_mode):
                entries[rel] = ("file", read_bytes(full))
            elif stat.S_ISFIFO(st.st_mode):
                entries[rel] = ("other", "fifo")
            else:
                entries[rel] = ("other", "special")
    return entries


def write_tree(entries, dst):
    """Writes a snapshot as an expected tree, marking empty directories."""
    if os.path.isdir(dst):
        shutil.rmtree(dst)
    os.makedirs(dst)
    for rel, entry in sorted(entries.items()):
        full = os.path.join(dst, *rel.split("/"))
        if entry[0] == "dir":
            os.makedirs(full, exist_ok=True)
        elif entry[0] == "file":
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(entry[1])
        elif entry[0] == "link":
            os.makedirs(os.path.dirname(full), exist_ok=True)
            os.symlink(os.fsdecode(entry[1]), full)
        else:
            raise SystemExit("cannot store %s (%s) in an expected tree" % (rel, entry[1]))
    for rel, entry in entries.items():
        if entry[0] == "dir":
            full = os.path.join(dst, *rel.split("/"))
            if not os.listdir(full):
                open(os.path.join(full, EMPTY_DIR_MARKER), "wb").close()


def listing(entries):
    lines = []
    for rel in sorted(entries):
        entry = entries[rel]
        if entry[0] == "dir":
            lines.append("dir   %s/" % rel)
        elif entry[0] == "file":
            lines.append("file  %s" % rel)
        elif entry[0] == "link":
            lines.append("link  %s -> %s" % (rel, os.fsdecode(entry[1])))
        else:
            lines.append("%s  %s" % (entry[1], rel))
    return lines


# ---------------------------------------------------------------------------
# Normalisation and diffs


# A path below the root in a report line: from @ROOT@ up to the end of the line or to
# the ": " or ", " that follows the path.
ROOT_PATH_RE = re.compile(rb"@ROOT@[^\n]*?(?=: |, |\n|\Z)")


def windows_report(data):
    """The Windows form of a report: forward slashes in the paths below the root become
    backslashes. Everything else (relative names as configured, messages) stays."""
    return ROOT_PATH_RE.sub(lambda m: m.group(0).replace(b"/", b"\\"), data)


def normalise(data, root_forms):
    for form in root_forms:
        data = data.replace(form, b"@ROOT@")
    return TIMESTAMP_RE.sub(b"@TIMESTAMP@", data)


def visible_lines(data):
    """Splits bytes into display lines that show every byte: carriage returns,
    control characters and invalid UTF-8 are escaped, a missing final line feed
    is marked."""
    out = []
    pieces = data.split(b"\n")
    raws = [piece + b"\n" for piece in pieces[:-1]]
    if pieces[-1]:
        raws.append(pieces[-1])
    for raw in raws:
        has_lf = raw.endswith(b"\n")
        body = raw[:-1] if has_lf else raw
        text = body.decode("utf-8", errors="backslashreplace")
        shown = []
        for ch in text:
            code = ord(ch)
            if ch == "\r":
                shown.append("\\r")
            elif (code < 0x20 and ch != "\t") or code == 0x7F:
                shown.append("\\x%02x" % code)
            elif ch == "\ufeff":
                shown.append("\\ufeff")
            else:
                shown.append(ch)
        line = "".join(shown)
        if not has_lf:
            line += "  <-- no line feed at the end"
        out.append(line)
    return out


def unified(expected, actual, name):
    return "\n".join(
        difflib.unified_diff(
            visible_lines(expected) if isinstance(expected, bytes) else expected,
            visible_lines(actual) if isinstance(actual, bytes) else actual,
            fromfile="expected " + name,
            tofile="actual " + name,
            lineterm="",
        )
    )


# ---------------------------------------------------------------------------
# The run


def install_git(source, bin_dir, root, name="git"):
    script = read_bytes(source).replace(b"@ROOT@", os.fsencode(root))
    target = os.path.join(bin_dir, name)
    with open(target, "wb") as f:
        f.write(script)
    os.chmod(target, 0o755)


def windows_form(path):
    """A path of this machine as a Windows program sees it: unchanged on Windows,
    on the drive Z: (Wine's view of the Unix root) elsewhere."""
    if os.name == "nt":
        return path
    return "Z:" + path.replace("/", "\\")


def search_path(path_text, folders, windows):
    """The PATH of a run from a case's ':'-separated entries, with @BIN@ and @EMPTY@
    replaced. For Windows the separator is ';' and absolute entries are given in
    Windows form; relative and empty entries stay as they are."""
    entries = []
    for entry in path_text.split(":"):
        absolute = entry.startswith(("/",) + tuple(folders))
        for name, folder in folders.items():
            entry = entry.replace(name, folder)
        entries.append(windows_form(entry) if windows and absolute else entry)
    return (";" if windows else ":").join(entries)


def case_file(folder, name, platform):
    """The file `name` of a case or run folder, or its platform-specific variant where
    that exists."""
    base = os.path.join(folder, name)
    if platform:
        specific = base + "." + platform
        if os.path.exists(specific):
            return specific
    return base


def resolve_wrapper(wrapper):
    if not wrapper:
        return []
    words = shlex.split(wrapper)
    found = shutil.which(words[0])
    if found:
        words[0] = found
    return words


def expected_file(run_dir, name, platform):
    base = os.path.join(run_dir, "expected", name)
    if platform:
        specific = base + "." + platform
        if os.path.exists(specific):
            return specific
    return base


def expected_output(run_dir, name, platform):
    """The expected stdout or stderr: the platform's own file, or the plain one (absent:
    empty), which for Windows is turned into its Windows form."""
    path = expected_file(run_dir, name, platform)
    data = read_bytes(path) if os.path.exists(path) else b""
    if platform == "windows" and not path.endswith("." + platform):
        data = windows_report(data)
    return data


def normalised_tree(entries, root_forms):
    out = {}
    for rel, entry in entries.items():
        if entry[0] in ("file", "link"):
            out[rel] = (entry[0], normalise(entry[1], root_forms))
        else:
            out[rel] = entry
    return out


def changes_from(before, after):
    """The entries of `after` that are not in `before` as they are there."""
    return {rel: entry for rel, entry in after.items() if before.get(rel) != entry}


def check_timestamps(actual_blobs, input_blobs, started, finished):
    """Time stamps the run produced must be the current UTC time, all the same."""
    known = set()
    for blob in input_blobs:
        known.update(TIMESTAMP_RE.findall(blob))
    fresh = set()
    for blob in actual_blobs:
        for stamp in TIMESTAMP_RE.findall(blob):
            if stamp not in known:
                fresh.add(stamp)
    problems = []
    for stamp in sorted(fresh):
        text = stamp.decode("ascii")
        try:
            seconds = calendar.timegm(time.strptime(text, "%Y-%m-%dT%H:%M:%SZ"))
        except ValueError:
            problems.append("time stamp %s is not a valid date and time" % text)
            continue
        if not (int(started) - 2 <= seconds <= int(finished) + 2):
            problems.append(
                "time stamp %s is not the current UTC time (the run took place between %s and %s)"
                % (
                    text,
                    time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(started)),
                    time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(finished)),
                )
            )
    if len(fresh) > 1:
        problems.append(
            "the run wrote more than one time stamp: %s"
            % ", ".join(s.decode("ascii") for s in sorted(fresh))
        )
    return problems


def shared_input(case_dir):
    """The shared input that the case's input-from names, or None. Raises ValueError
    when the name is not a folder below inputs/."""
    text = read_text_if_exists(os.path.join(case_dir, "input-from"))
    if text is None:
        return None
    name = text.strip()
    folder = os.path.join(SHARED_INPUTS, name)
    plain = name and os.path.basename(name) == name and name not in (".", "..")
    if not plain or not os.path.isdir(folder):
        raise ValueError("input-from names %r, which is no folder of %s" % (name, SHARED_INPUTS))
    return folder


def run_case(opts):
    case_dir = os.path.abspath(opts.case)
    case_name = os.path.basename(os.path.normpath(case_dir))
    run_dir = case_dir
    if opts.run:
        run_dir = os.path.join(case_dir, "runs", opts.run)
        case_name += "-" + opts.run
        if os.path.basename(opts.run) != opts.run or not os.path.isdir(run_dir):
            print("FAIL %s: the case has no run %s (runs/%s/)" % (case_name, opts.run, opts.run))
            return 1
    binary = os.path.abspath(opts.binary)
    if not os.path.exists(binary):
        print("FAIL %s: binary %s does not exist" % (case_name, binary))
        return 1

    tmp = os.path.realpath(tempfile.mkdtemp(prefix="rw-e2e-"))
    try:
        return run_in(tmp, case_dir, run_dir, case_name, binary, opts)
    finally:
        if opts.keep:
            print("kept the run's directory: %s" % tmp)
        else:
            shutil.rmtree(tmp, ignore_errors=True)


def run_in(tmp, case_dir, run_dir, case_name, binary, opts):
    """Runs the run of `run_dir` (the case's own directory, or one of its runs/) on the
    input of `case_dir`."""
    root = os.path.join(tmp, "root")
    bin_dir = os.path.join(tmp, "bin")
    empty_dir = os.path.join(tmp, "empty")
    home = os.path.join(tmp, "home")
    for d in (root, bin_dir, empty_dir, home):
        os.makedirs(d)

    try:
        shared = shared_input(case_dir)
    except ValueError as error:
        print("FAIL %s: %s" % (case_name, error))
        return 1
    if shared:
        copy_input(shared, root)
    input_dir = os.path.join(case_dir, "input")
    if os.path.isdir(input_dir):
        copy_input(input_dir, root)

    windows = opts.platform == "windows"
    # The root as the tool sees it.
    tool_root = windows_form(root) if windows else root
    case_git = os.path.join(case_dir, "git")
    if windows:
        rules = case_git + ".windows"
        if not os.path.exists(rules):
            if os.path.exists(case_git):
                print("FAIL %s: the case has a git script but no git.windows rules" % case_name)
                return 1
            rules = DEFAULT_GIT_RULES
        if not opts.fake_git:
            print("FAIL %s: --platform windows needs --fake-git" % case_name)
            return 1
        shutil.copyfile(opts.fake_git, os.path.join(bin_dir, "git.exe"))
        install_git(rules, bin_dir, tool_root, name="git.rules")
    else:
        install_git(case_git if os.path.exists(case_git) else DEFAULT_GIT, bin_dir, root)

    setup = case_file(case_dir, "setup.sh", opts.platform)
    if os.path.exists(setup):
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "LC_ALL": "C", "ROOT": root}
        result = subprocess.run(["/bin/sh", setup], cwd=root, env=env)
        if result.returncode != 0:
            print("FAIL %s: setup.sh ended with exit code %d" % (case_name, result.returncode))
            return 1

    before = snapshot(root, skip_markers=False)

    args_text = read_text_if_exists(case_file(run_dir, "args", opts.platform))
    args = [a.replace("@ROOT@", tool_root) for a in parse_args_file(args_text)]
    cwd_text = read_text_if_exists(case_file(run_dir, "cwd", opts.platform))
    cwd = os.path.join(root, cwd_text.strip()) if cwd_text and cwd_text.strip() else root
    path_text = read_text_if_exists(case_file(run_dir, "path", opts.platform))
    path_text = path_text.strip("\n") if path_text is not None else DEFAULT_PATH
    folders = {"@BIN@": bin_dir, "@EMPTY@": empty_dir}
    path_value = search_path(path_text, folders, windows=False)

    env = {"PATH": path_value, "HOME": home, "LC_ALL": "C", "TZ": "Asia/Tokyo"}
    for key, value in os.environ.items():
        if key.startswith(PASS_THROUGH_PREFIXES):
            env[key] = value
    if windows:
        windows_path = search_path(path_text, folders, windows=True)
        if os.name == "nt":
            env["PATH"] = windows_path
        else:
            # Wine builds the Windows PATH from WINEPATH and its own system folders; the
            # Unix PATH is only for Wine itself.
            env["WINEPATH"] = windows_path
            env["PATH"] = "/usr/bin:/bin"

    command = resolve_wrapper(opts.wrapper) + [binary] + args
    started = time.time()
    try:
        result = subprocess.run(
            command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT
        )
    except subprocess.TimeoutExpired:
        print("FAIL %s: the run did not end within %d seconds" % (case_name, RUN_TIMEOUT))
        return 1
    finished = time.time()

    after = snapshot(root, skip_markers=False)

    root_b = os.fsencode(root)
    root_forms = [b"Z:" + root_b.replace(b"/", b"\\"), root_b]

    input_blobs = [e[1] for e in before.values() if e[0] == "file"]
    actual_blobs = [result.stdout, result.stderr] + [e[1] for e in after.values() if e[0] == "file"]
    problems = check_timestamps(actual_blobs, input_blobs, started, finished)

    actual_stdout = normalise(result.stdout, root_forms)
    actual_stderr = normalise(result.stderr, root_forms)
    before_tree = normalised_tree(before, root_forms)
    actual_tree = normalised_tree(after, root_forms)

    if opts.update:
        return update_case(run_dir, case_name, opts.platform, actual_stdout, actual_stderr,
                           result.returncode, changes_from(before_tree, actual_tree), problems)

    failures = []
    exp_stdout = expected_output(run_dir, "stdout", opts.platform)
    if exp_stdout != actual_stdout:
        failures.append("standard output differs:\n" + unified(exp_stdout, actual_stdout, "stdout"))
    exp_stderr = expected_output(run_dir, "stderr", opts.platform)
    if exp_stderr != actual_stderr:
        failures.append("standard error differs:\n" + unified(exp_stderr, actual_stderr, "stderr"))
    exp_code_path = expected_file(run_dir, "exit_code", opts.platform)
    if not os.path.exists(exp_code_path):
        failures.append("the case has no expected/exit_code")
    else:
        exp_code = int(read_bytes(exp_code_path).decode("ascii").strip())
        if exp_code != result.returncode:
            failures.append("exit code: expected %d, actual %d" % (exp_code, result.returncode))

    # The tree before the run, with what expected/tree says changed or appeared.
    exp_tree_dir = expected_file(run_dir, "tree", opts.platform)
    expected_tree = dict(before_tree)
    if os.path.isdir(exp_tree_dir):
        expected_tree.update(snapshot(exp_tree_dir, skip_markers=True))
    if listing(expected_tree) != listing(actual_tree):
        failures.append(
            "the set of files and directories differs:\n"
            + unified(listing(expected_tree), listing(actual_tree), "tree")
        )
    for rel in sorted(set(expected_tree) & set(actual_tree)):
        exp, act = expected_tree[rel], actual_tree[rel]
        if exp != act and exp[0] == act[0]:
            failures.append("file %s differs:\n%s" % (rel, unified(exp[1], act[1], rel)))

    failures.extend(problems)
    if failures:
        print("FAIL %s" % case_name)
        for failure in failures:
            print("")
            print(failure)
        return 1
    print("PASS %s" % case_name)
    return 0


def update_case(run_dir, case_name, platform, stdout, stderr, code, changes, problems):
    suffix = "." + platform if platform else ""
    expected = os.path.join(run_dir, "expected")
    os.makedirs(expected, exist_ok=True)

    def put(name, data):
        path = os.path.join(expected, name + suffix)
        if data is None:
            if os.path.exists(path):
                os.remove(path)
            return
        with open(path, "wb") as f:
            f.write(data)

    def plain(name):
        path = os.path.join(expected, name)
        return read_bytes(path) if os.path.exists(path) else None

    tree = changes
    if platform:
        # A platform's files are kept only where they differ from the plain ones (for
        # Windows, from the Windows form of the plain output).
        def derived(name):
            data = plain(name) or b""
            return windows_report(data) if platform == "windows" else data

        stdout = None if stdout == derived("stdout") else stdout
        stderr = None if stderr == derived("stderr") else stderr
        if code == int((plain("exit_code") or b"-1").decode("ascii").strip()):
            code = None
        plain_tree = os.path.join(expected, "tree")
        plain_changes = snapshot(plain_tree, skip_markers=True) if os.path.isdir(plain_tree) else {}
        if plain_changes == tree:
            tree = None

    put("stdout", stdout)
    put("stderr", stderr if stderr or platform else None)
    put("exit_code", None if code is None else b"%d\n" % code)
    # Only what changed or appeared; no folder when nothing did.
    tree_dir = os.path.join(expected, "tree" + suffix)
    if tree:
        write_tree(tree, tree_dir)
    elif os.path.isdir(tree_dir):
        shutil.rmtree(tree_dir)
    print("UPDATED %s (review the changes before keeping them)" % case_name)
    for problem in problems:
        print("  note: " + problem)
    return 0


def main():
    parser = argparse.ArgumentParser(description="Runs one end-to-end case of rulewright.")
    parser.add_argument("--binary", required=True, help="the rulewright executable")
    parser.add_argument("--case", required=True, help="the case directory")
    parser.add_argument("--run", default="", help="run runs/RUN of the case instead of its own run")
    parser.add_argument("--wrapper", default="", help="command that runs the binary, e.g. wine")
    parser.add_argument("--platform", default="", help="prefer expected files with this suffix")
    parser.add_argument("--fake-git", default="", help="the Windows fake git program (git.exe)")
    parser.add_argument("--update", action="store_true", help="rewrite the expected files from the result")
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    opts = parser.parse_args()
    sys.exit(run_case(opts))


if __name__ == "__main__":
    main()
