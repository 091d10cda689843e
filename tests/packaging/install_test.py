#!/usr/bin/env python3
"""Installs the build into a temporary prefix and runs the installed binary.

1. `cmake --install BUILD --prefix TMP` must succeed and put every file where the
   packages expect it: both programs (rulewright and rulewright-team), their manual pages
   (not on Windows), the README, the guides of docs/ and nothing else there, the
   configuration schema and the example project.
2. The manual pages, installed and as in the source tree, must render without warnings
   and without placeholders (when groff is present); the installed ones name the version
   and the documentation directory of the prefix, and rulewright-team's names every option
   of its usage in its SYNOPSIS and OPTIONS.
3. The installed binary, run in a temporary copy of examples/demo, must exit with 0,
   write AGENTS.md with the example's project name filled in and note nothing left out.
4. The install records which commit or release it is (<datadir>/rulewright/version): a
   commit of the source tree where it is a git checkout, else the project's version; the
   installed rulewright-team names the same in its --version line.
"""

import argparse
import gzip
import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile

from packaging_checks import fail, run


def installed_files(prefix):
    found = set()
    for dirpath, _, filenames in os.walk(prefix):
        for name in filenames:
            found.add(os.path.relpath(os.path.join(dirpath, name), prefix).replace(os.sep, "/"))
    return found


def expected_files(args):
    docdir = args.docdir
    expected = {
        args.bindir + "/rulewright" + args.exe_suffix,
        args.bindir + "/rulewright-team" + args.exe_suffix,
        args.datadir + "/rulewright/version",
        docdir + "/README.md",
        docdir + "/schema/config.schema.json",
        docdir + "/examples/demo/.ai/config.json",
    }
    if args.debian_docs:
        expected |= {docdir + "/copyright", docdir + "/changelog.gz"}
    docs = os.path.join(args.source_dir, "docs")
    for name in sorted(os.listdir(docs)):
        if name.endswith((".md", ".png")):
            expected.add(docdir + "/docs/" + name)
    return expected


def check_guides(args, found):
    """docs/ holds the guides and their figures, nothing else (no script of old)."""
    expected = {f for f in expected_files(args) if f.startswith(args.docdir + "/docs/")}
    installed = {f for f in found if f.startswith(args.docdir + "/docs/")}
    if installed != expected:
        fail("the installed docs/ differs from the guides: extra %s, missing %s" % (
            sorted(installed - expected), sorted(expected - installed)))


def man_page(args, found, program):
    """The installed manual page: compressed where gzip was found at build time."""
    pages = [args.mandir + "/man1/" + program + ".1" + ext for ext in (".gz", "")]
    present = [page for page in pages if page in found]
    if len(present) != 1:
        fail("expected one of %s installed, found %s" % (pages, present))
    return present[0]


def render_man_page(data, label):
    """The page as groff renders it for a terminal, or None without groff."""
    groff = shutil.which("groff")
    if groff is None:
        print("note: groff not found, the manual page is not rendered")
        return None
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
    result = run([groff, "-man", "-ww", "-Tutf8", "-P-cbou"], input=data, env=env)
    if result.returncode != 0 or result.stderr:
        fail("%s renders with problems:\n%s" % (label, result.stderr.decode(errors="replace")))
    return result.stdout.decode("utf-8", errors="replace")


def check_man_page(path, source_path, version, program, docdir):
    """The installed page names the version and the documentation directory of the prefix
    it is installed under, docdir; the source page, read with `man -l`, shows no
    placeholder. Both pages of rulewright show the dry-run frame lines with their own
    spacing."""
    data = read_bytes(path)
    if path.endswith(".gz"):
        data = gzip.decompress(data)
    for label, page in (("the installed manual page " + program, data),
                        ("man/%s.1" % program, read_bytes(source_path))):
        text = render_man_page(page, label)
        if text is None:
            return
        if re.search(r"@[A-Za-z_]+@", text):
            fail("%s shows a placeholder:\n%s" % (label, text))
        for frame in ("  --- path (dry-run) ---", "  --- end ---") * (program == "rulewright"):
            if not re.search("^ +" + re.escape(frame.strip()) + "$", text, re.M):
                fail("%s does not show the frame line %r as one line with single spaces" %
                     (label, frame))
        if label.startswith("the installed"):
            # In the page's source (the rendering may break a long path).
            source = page.decode("utf-8").replace("\\-", "-").replace("\\e", "\\")
            named = set(re.findall(r"(/[^\s()]*share/doc/rulewright)\b", source))
            if named != {docdir}:
                fail("%s names the documentation directories %s, expected %s" % (
                    label, sorted(named), docdir))
        footer = text.rstrip("\n").rsplit("\n", 1)[-1]
        if label.startswith("the installed") and version and program + " " + version not in footer:
            fail("the installed manual page does not name version %s in its footer: %r" %
                 (version, footer))


def check_man_options(page, team, wrapper):
    """Every option that rulewright-team's usage names, for every command, is in the
    installed page's SYNOPSIS and has an entry in its OPTIONS."""
    usage = ""
    for args in ([], ["--help"], ["status"], ["rollout"], ["status", "--help"],
                 ["rollout", "--help"]):
        result = run(shlex.split(wrapper) + [team] + args, stdin=subprocess.DEVNULL)
        usage += (result.stdout + result.stderr).decode(errors="replace")
    options = set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", usage)) - {"--help"}
    if not options:
        fail("rulewright-team prints no usage with options:\n" + usage)
    source = page.decode("utf-8").replace("\\-", "-")
    sections = dict(re.findall(r"^\.SH (\S+)\n(.*?)(?=^\.SH |\Z)", source, re.M | re.S))
    for name in ("SYNOPSIS", "OPTIONS"):
        if name not in sections:
            fail("the installed manual page of rulewright-team has no %s" % name)
    entries = set(re.findall(r"^\.TP\n\.B[IR]? (--[a-z-]+)", sections["OPTIONS"], re.M))
    lacking = sorted(o for o in options if o not in sections["SYNOPSIS"] or o not in entries)
    if lacking:
        fail("the installed manual page of rulewright-team lacks in its SYNOPSIS or OPTIONS: "
             + ", ".join(lacking))


def check_version_file(path, source_dir, version):
    """One line: the project's version, or a commit of the source tree where it is a git
    checkout (git describe --always --dirty: a commit, or a tag with the commits since)."""
    text = read_bytes(path).decode("utf-8")
    if not text.endswith("\n") or text.count("\n") != 1:
        fail("%s is not one line: %r" % (path, text))
    recorded = text.strip()
    if recorded == version:
        return
    git = shutil.which("git")
    result = run([git, "-C", source_dir, "rev-parse", "--verify", "-q",
                  re.sub(r"-dirty$", "", recorded) + "^{commit}"]) if git else None
    if result is None or result.returncode != 0:
        fail("%s records %r, neither the version %s nor a commit of %s" % (
            path, recorded, version, source_dir))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--config", default="")
    parser.add_argument("--bindir", default="bin")
    parser.add_argument("--mandir", default="share/man")
    parser.add_argument("--docdir", default="share/doc/rulewright")
    parser.add_argument("--datadir", default="share")
    parser.add_argument("--no-man", action="store_true")
    parser.add_argument("--debian-docs", action="store_true",
                        help="expect the copyright file and changelog.gz in the docdir")
    parser.add_argument("--version", default="", help="the project's version")
    parser.add_argument("--exe-suffix", default="")
    parser.add_argument("--wrapper", default="", help="command that runs the binary (e.g. wine)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="rulewright-install-") as work:
        prefix = os.path.join(work, "prefix")
        command = [args.cmake, "--install", args.build_dir, "--prefix", prefix]
        if args.config:
            command += ["--config", args.config]
        result = run(command)
        if result.returncode != 0:
            fail("cmake --install failed:\n" + result.stdout.decode(errors="replace") +
                 result.stderr.decode(errors="replace"))

        found = installed_files(prefix)
        missing = sorted(expected_files(args) - found)
        if missing:
            fail("not installed: " + ", ".join(missing) + "\ninstalled: " + ", ".join(sorted(found)))
        # A build for Linux or macOS adds its lintian overrides.
        usual = (args.bindir + "/", args.mandir + "/", args.docdir + "/",
                 args.datadir + "/rulewright/")
        if args.debian_docs:
            usual += ("share/lintian/overrides/",)
        stray = sorted(f for f in found if not f.startswith(usual))
        if stray:
            fail("installed outside the usual places: " + ", ".join(stray))

        binary = os.path.join(prefix, args.bindir, "rulewright" + args.exe_suffix)
        if not args.exe_suffix and not os.access(binary, os.X_OK):
            fail(binary + " is not executable")
        check_guides(args, found)
        if not args.no_man:
            for program in ("rulewright", "rulewright-team"):
                check_man_page(os.path.join(prefix, man_page(args, found, program)),
                               os.path.join(args.source_dir, "man", program + ".1"),
                               args.version, program,
                               os.path.join(prefix, args.docdir))
            page = read_bytes(os.path.join(prefix, man_page(args, found, "rulewright-team")))
            check_man_options(gzip.decompress(page) if page[:2] == b"\x1f\x8b" else page,
                              os.path.join(prefix, args.bindir, "rulewright-team"),
                              args.wrapper)
        version_file = os.path.join(prefix, args.datadir, "rulewright", "version")
        check_version_file(version_file, args.source_dir, args.version)
        team = os.path.join(prefix, args.bindir, "rulewright-team" + args.exe_suffix)
        result = run(shlex.split(args.wrapper) + [team, "--version"], stdin=subprocess.DEVNULL)
        line = result.stdout.decode(errors="replace").strip()
        recorded = read_bytes(version_file).decode("utf-8").strip()
        if result.returncode != 0 or not line.startswith("rulewright-team %s (" % recorded):
            fail("the installed rulewright-team --version says %r (exit code %d), the install "
                 "records %r" % (line, result.returncode, recorded))
        schema_path = os.path.join(prefix, args.docdir, "schema", "config.schema.json")
        with open(schema_path, "rb") as f:
            json.loads(f.read().decode("utf-8"))

        project = os.path.join(work, "project")
        shutil.copytree(os.path.join(args.source_dir, "examples", "demo"), project, symlinks=True)
        with open(os.path.join(project, ".ai", "config.json"), "rb") as f:
            project_name = json.loads(f.read().decode("utf-8"))["projectName"]

        command = shlex.split(args.wrapper) + [binary]
        result = run(command, cwd=project, stdin=subprocess.DEVNULL)
        stdout = result.stdout.decode(errors="replace")
        print(stdout + result.stderr.decode(errors="replace"))
        if result.returncode != 0:
            fail("the installed binary exited with %d" % result.returncode)
        agents = os.path.join(project, "AGENTS.md")
        if not os.path.isfile(agents):
            fail("the installed binary did not write AGENTS.md")
        text = read_bytes(agents).decode("utf-8", errors="replace")
        if project_name not in text or "{{projectName}}" in text:
            fail("AGENTS.md does not carry the project name %r:\n%s" % (project_name, text))
        if "[WRITE] AGENTS.md" not in stdout:
            fail("the report does not name AGENTS.md as written")
        # The example's documents are in the format: nothing of them is left out, so the
        # projects that start from it get no note on every run.
        if "[NOTE]" in stdout:
            fail("the report notes text of the example that the outputs leave out")
    print("PASS: installed into a temporary prefix and ran the installed binary on the example")


if __name__ == "__main__":
    main()
