#!/usr/bin/env python3
"""Builds the Debian package and the tarball of the build with cpack, into a temporary
directory, and checks them.

1. The file names are the ones the README names.
2. The .deb holds both programs, usr/bin/rulewright and usr/bin/rulewright-team, each with
   its manual page, its description names the second, and its guides hold no script. The
   manual pages name /usr/share/doc/rulewright, the tarball's /usr/local/share/doc/rulewright.
3. The .deb carries the licence in Debian's form (usr/share/doc/rulewright/copyright,
   naming the MIT licence as "Expat") and a changelog compressed without a name or time
   stamp (usr/share/doc/rulewright/changelog.gz); its Maintainer has an e-mail address.
4. lintian reports nothing: no error and no warning; the tags the package overrides carry
   their reasons in cmake/debian/lintian-overrides.

Needs dpkg-deb and lintian (scripts/packages.txt); without them the test fails.
"""

import argparse
import gzip
import os
import re
import shutil
import tarfile
import tempfile

from packaging_checks import fail, run, text



def deb_member(deb, path, work):
    """The bytes of one file of the package's data."""
    extract = os.path.join(work, "extract")
    if not os.path.isdir(extract):
        result = run(["dpkg-deb", "-x", deb, extract])
        if result.returncode != 0:
            fail("dpkg-deb -x failed:\n" + text(result))
    full = os.path.join(extract, path)
    if not os.path.isfile(full):
        fail("the package has no " + path)
    with open(full, "rb") as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()

    for program, package in (("dpkg-deb", "dpkg"), ("lintian", "lintian")):
        if shutil.which(program) is None:
            fail("%s not found (Debian package %s, listed in scripts/packages.txt)" %
                 (program, package))

    with open(os.path.join(args.source_dir, "README.md"), encoding="utf-8") as f:
        readme = f.read()

    with tempfile.TemporaryDirectory(prefix="rulewright-deb-") as work:
        out = os.path.join(work, "packages")
        command = [args.cpack, "-G", "DEB;TGZ", "-B", out,
                   "--config", os.path.join(args.build_dir, "CPackConfig.cmake")]
        result = run(command, timeout=600)
        if result.returncode != 0:
            fail("cpack failed:\n" + text(result))
        built = sorted(name for name in os.listdir(out)
                       if name.endswith((".deb", ".tar.gz")))
        print("built: " + ", ".join(built))
        debs = [name for name in built if name.endswith(".deb")]
        tarballs = [name for name in built if name.endswith(".tar.gz")]
        if len(debs) != 1 or len(tarballs) != 1:
            fail("expected one .deb and one .tar.gz, found " + ", ".join(built))
        expected_deb = re.compile(r"rulewright_%s_[a-z0-9]+\.deb$" % re.escape(args.version))
        if not expected_deb.match(debs[0]):
            fail("unexpected package name " + debs[0])
        for name in built:
            if name not in readme:
                fail("README.md does not name the package as cpack makes it: " + name)

        deb = os.path.join(out, debs[0])
        result = run(["dpkg-deb", "-f", deb, "Maintainer", "Description", "Version"])
        control = text(result)
        print(control)
        if not re.search(r"^Maintainer: [^<>\n]+ <[^<>@\s]+@[^<>\s]+>$", control, re.M):
            fail("the Maintainer field has no e-mail address")
        if re.search(r"^ \.\S", control, re.M):
            fail("a line of the description starts with a dot (a control statement)")

        for program in ("rulewright", "rulewright-team"):
            deb_member(deb, "usr/bin/" + program, work)
            deb_member(deb, "usr/share/man/man1/%s.1.gz" % program, work)
        if "rulewright-team" not in control:
            fail("the package's description does not name rulewright-team")
        doc = "usr/share/doc/rulewright/"
        scripts = [name for name in os.listdir(os.path.join(work, "extract", doc, "docs"))
                   if not name.endswith((".md", ".png"))]
        if scripts:
            fail("the package's guides hold other files than documents: %s" % scripts)
        copyright_text = deb_member(deb, doc + "copyright", work).decode("utf-8")
        for needed in ("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
                       "License: Expat", "Permission is hereby granted"):
            if needed not in copyright_text:
                fail("the copyright file lacks %r:\n%s" % (needed, copyright_text))
        changelog = deb_member(deb, doc + "changelog.gz", work)
        # gzip -n: no file name (flag bit 3) and no modification time (bytes 4 to 7).
        if changelog[:2] != b"\x1f\x8b" or changelog[3] & 0x08 or changelog[4:8] != b"\0\0\0\0":
            fail("changelog.gz is not compressed with gzip -n")
        first = gzip.decompress(changelog).decode("utf-8").split("\n", 1)[0]
        if not first.startswith("rulewright (%s) " % args.version):
            fail("the changelog's first entry is not for version %s: %r" % (args.version, first))

        with tarfile.open(os.path.join(out, tarballs[0])) as tar:
            names = tar.getnames()
            # The manual pages name the documentation directory where each is unpacked:
            # /usr/share/doc for the package, /usr/local/share/doc for the tarball.
            pages = {"package": gzip.decompress(deb_member(
                         deb, "usr/share/man/man1/rulewright.1.gz", work)),
                     "tarball": gzip.decompress(tar.extractfile(next(
                         name for name in names if name.endswith("/rulewright.1.gz"))).read())}
        for kind, expected in (("package", "/usr/share/doc/rulewright"),
                               ("tarball", "/usr/local/share/doc/rulewright")):
            named = set(re.findall(r"(/[^\s()]*share/doc/rulewright)\b",
                                   pages[kind].decode("utf-8").replace("\\-", "-")))
            if named != {expected}:
                fail("the %s's manual page names %s, expected %s" % (kind, sorted(named),
                                                                      expected))
        for program in ("rulewright", "rulewright-team"):
            if not any(name.endswith("/bin/" + program) for name in names):
                fail("the tarball has no bin/%s: %s" % (program, ", ".join(names[:20])))

        result = run(["lintian", "--tag-display-limit", "0", deb])
        report = text(result)
        print(report)
        # Overridden tags (each with its reason in cmake/debian/lintian-overrides) are not
        # shown; anything else is a fault.
        complaints = [line for line in report.splitlines() if re.match(r"[EWIX]: ", line)]
        if result.returncode != 0 or complaints:
            fail("lintian complains:\n" + report)
    print("PASS: the Debian package and the tarball are complete; lintian is clean")


if __name__ == "__main__":
    main()
