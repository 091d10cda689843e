#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target into fuzz/corpus/<target>/.

The seeds come from the end-to-end cases (their own and their shared inputs), the example
project and, for the JSON
reader, the JSON parsing conformance files (tests/data/json-conformance/test_parsing, or
--conformance DIR). Each seed is named by the hash of its bytes, so running this again
adds nothing twice. Targets that split their input with FuzzedDataProvider get their
seeds in that encoding.
"""
import argparse
import hashlib
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"
MAX_SEED = 8192


def save(target, data):
    if len(data) > MAX_SEED:
        return  # deep nesting and the like are the hostile-input tests' business
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / ("seed-" + hashlib.sha1(data).hexdigest()[:16])).write_bytes(data)


def fdp_string(data):
    """The encoding that FuzzedDataProvider::ConsumeRandomLengthString reads back."""
    return data.replace(b"\\", b"\\\\") + b"\\\n"


def fdp_tail(values):
    """Bytes that the provider's integral reads take from the end, in reading order."""
    return bytes(reversed(values))


def project_inputs():
    """(input folder, config, documents by topic, templates) of every example project."""
    e2e = ROOT / "tests" / "e2e"
    folders = sorted(p for p in (e2e / "cases").glob("*/input"))
    folders += sorted(p for p in (e2e / "inputs").glob("*") if p.is_dir())  # shared inputs
    folders.append(ROOT / "examples" / "demo")
    for folder in folders:
        yield folder


def read_files(folder, pattern):
    return [p.read_bytes() for p in sorted(folder.glob(pattern)) if p.is_file()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--conformance", default=str(ROOT / "tests" / "data" / "json-conformance" /
                                                      "test_parsing"))
    args = parser.parse_args()

    headings = set()
    for folder in project_inputs():
        configs = read_files(folder, ".ai/**/config.json") + read_files(folder, "*.json")
        settings = read_files(folder, ".vscode/settings.json")
        for data in configs:
            save("fuzz_json", data)
            save("fuzz_config", data)
        for data in settings:
            save("fuzz_json", data)
            save("fuzz_settings", data)
        templates = read_files(folder, "**/templates/*.md")
        for data in templates:
            # The four placeholder values, each with a known name.
            values = [b"Demo", b"A demo {{timestamp}}", b"v1.2.3", b"2024-01-02T03:04:05Z"]
            front = b"".join(fdp_string(v) for v in values)
            tail = [4] + [b for i in range(4) for b in (1, i)]
            save("fuzz_replace_vars", front + data + fdp_tail(tail))
        for base in sorted((folder / ".ai" / "base" / "core").glob("*.md")):
            if not base.is_file():
                continue
            data = base.read_bytes()
            save("fuzz_parse", data)
            override = folder / ".ai" / "overrides" / base.name
            template = templates[0] if templates else b"# {{projectName}}\n"
            other = override.read_bytes() if override.is_file() else b""
            save("fuzz_merge", fdp_string(template) + fdp_string(data) + other)
            for line in (data + b"\n" + other).split(b"\n"):
                if line.startswith(b"## "):
                    headings.add(line[3:].strip())
        for override in sorted((folder / ".ai" / "overrides").glob("*.md")):
            if override.is_file():
                save("fuzz_parse", override.read_bytes())

    # Settings files of JSON with comments, as teams write them.
    key = b'"github.copilot.chat.commitMessageGeneration.instructions"'
    for data in [b'{\n  // only a comment\n}\n', b'{ /* c */ }',
                 b'{\r\n\t"a": 1, // one\r\n\t' + key + b': [], /* x */\r\n}\r\n',
                 b'\xef\xbb\xbf{"a": [1,],} // end',
                 b'{\n    ' + key + b': 1,\n    "n": {' + key + b': 2},\n    ' + key +
                 b': /* old */ [ // x\n    ]\n}']:
        save("fuzz_settings", data)

    for heading in sorted(headings):
        save("fuzz_quote", heading)
    for special in [b"Tab\there", b"\x00\x07\x7f", b"\xff\xfe", b"no\xc2\xa0break",
                    b"\xe2\x80\xa8", b"\xf0\x9f\x98\x80 smile", b"\xf3\xa0\x80\x81",
                    b"\xed\xa0\x80", b"quote \" and \\"]:
        save("fuzz_quote", special)

    for a, b in [(b"", b""), (b"/work/proj", b".ai/base"), (b"a//b///c/", b"../x"),
                 (b"/a/b/../c", b"/abs/../../d"), (b"C:\\a\\b\\..\\c\\", b"D:/x/./y"),
                 (b"\\\\host\\share\\x\\..\\y", b"..\\..\\.."), (b"C:", b"a\\..\\C:"),
                 (b"/P/.ai/config.json", b"settings.ai/config.json"),
                 (b"C:/P/x.ai/.ai/config.json", b"//server/share"), (b"..", b"../.")]:
        save("fuzz_paths", fdp_string(a) + b)

    # Program name, then arguments: blanks, quotes, backslashes before a quote and at the end.
    for words in [[b"git", b"-C", b"C:\\work dir\\", b"describe"], [b"p", b""],
                  [b"C:\\Program Files\\Git\\cmd\\git.exe", b"say \"hi\"", b"\\\""],
                  [b"p", b"a\\\\\"b c", b"tab\there", b"\xc3\xbc\xe2\x82\xac"]]:
        save("fuzz_command_line", b"".join(fdp_string(w) for w in words))

    conformance = pathlib.Path(args.conformance)
    for path in sorted(conformance.glob("*.json")):
        save("fuzz_json", path.read_bytes())
        if path.name.startswith("y_"):
            save("fuzz_config", path.read_bytes())


if __name__ == "__main__":
    main()
