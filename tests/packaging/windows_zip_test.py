#!/usr/bin/env python3
"""The Windows release archive: builds it with `cpack -G ZIP` from the cross build,
checks its name and contents (both programs, the guides without a script), unpacks it
into a scratch folder and runs the unpacked rulewright.exe (under Wine, through --wrapper)
on a copy of examples/demo, and rulewright-team.exe --version.

  windows_zip_test.py --build-dir build-windows --source-dir . --version 0.1.0 \\
      --wrapper "setarch -R wine64"

Only the Python 3 standard library is used.
"""

import argparse
import os
import shlex
import shutil
import subprocess
import tempfile
import zipfile

from packaging_checks import fail


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--wrapper", default="", help="command that runs Windows programs")
    args = parser.parse_args()

    name = "rulewright-%s-win64" % args.version
    with tempfile.TemporaryDirectory(prefix="rulewright-zip-") as work:
        packages = os.path.join(work, "packages")
        result = subprocess.run(
            [args.cpack, "-G", "ZIP", "--config",
             os.path.join(args.build_dir, "CPackConfig.cmake"), "-B", packages],
            stdin=subprocess.DEVNULL, capture_output=True)
        if result.returncode != 0:
            fail("cpack -G ZIP failed:\n" + result.stdout.decode(errors="replace") +
                 result.stderr.decode(errors="replace"))
        archive = os.path.join(packages, name + ".zip")
        if not os.path.isfile(archive):
            fail("no %s.zip; cpack made: %s" % (name, ", ".join(sorted(os.listdir(packages)))))

        with zipfile.ZipFile(archive) as zip_file:
            members = {info.filename.rstrip("/") for info in zip_file.infolist()}
            doc = name + "/share/doc/rulewright/"
            expected = {name + "/bin/rulewright.exe", name + "/bin/rulewright-team.exe",
                        doc + "README.md", doc + "LICENSE",
                        doc + "schema/config.schema.json", doc + "examples/demo/.ai/config.json"}
            guides = sorted(f for f in os.listdir(os.path.join(args.source_dir, "docs"))
                            if f.endswith(".md"))
            expected |= {doc + "docs/" + guide for guide in guides}
            stray = sorted(m for m in members if m.startswith(doc + "docs/") and
                           not m.endswith((".md", ".png")))
            if stray:
                fail("the archive's guides hold other files than documents: %s" % stray)
            missing = sorted(expected - members)
            if missing:
                fail("not in the archive: " + ", ".join(missing) + "\nin it: " +
                     ", ".join(sorted(members)))
            unpacked = os.path.join(work, "unpacked")
            zip_file.extractall(unpacked)
        print("%s.zip: %d entries, %d bytes" % (name, len(members), os.path.getsize(archive)))

        exe = os.path.join(unpacked, name, "bin", "rulewright.exe")
        project = os.path.join(work, "project")
        shutil.copytree(os.path.join(args.source_dir, "examples", "demo"), project)
        result = subprocess.run(shlex.split(args.wrapper) + [exe], cwd=project,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        stdout = result.stdout.decode(errors="replace")
        print(stdout + result.stderr.decode(errors="replace"))
        if result.returncode != 0:
            fail("the unpacked rulewright.exe exited with %d" % result.returncode)
        for rel in ("AGENTS.md", ".github/copilot-instructions.md", ".vscode/settings.json",
                    ".gitignore"):
            if not os.path.isfile(os.path.join(project, rel)):
                fail("the unpacked rulewright.exe did not write " + rel)
            if "[WRITE] " + rel not in stdout:
                fail("the report does not name %s as written" % rel)
        with open(os.path.join(project, ".gitignore"), "rb") as f:
            if b"\nrulewright.exe\n" not in f.read():
                fail(".gitignore does not list rulewright.exe")
        team = os.path.join(unpacked, name, "bin", "rulewright-team.exe")
        result = subprocess.run(shlex.split(args.wrapper) + [team, "--version"],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        line = result.stdout.decode(errors="replace").strip()
        if result.returncode != 0 or not line.startswith("rulewright-team "):
            fail("the unpacked rulewright-team.exe --version says %r (exit code %d)" % (
                line, result.returncode))
    print("PASS: built %s.zip, unpacked it and ran rulewright.exe on the example" % name)


if __name__ == "__main__":
    main()
