#!/usr/bin/env python3
"""Checks schema/config.schema.json against real configurations and against the tool.

1. The schema is itself a valid JSON Schema.
2. examples/demo/.ai/config.json is valid.
3. Every configuration of the end-to-end cases (each config.json below a case's input/
   or the shared input it takes, and the file each run's arguments point the tool at)
   that is JSON is valid, apart from
   keys that the tool ignores (some cases misspell keys on purpose), except in
   cases where the tool rejects the configuration ("Error parsing config", exit code 1):
   there the file the tool reads must be invalid for the schema as well.
4. A table of configurations is run through the real binary: the schema must accept
   those that the tool reads whole, and reject, with one error each, those that the tool
   rejects and those in which it ignores a misspelled key (base_path, stict, an output
   type Agents, ...), so that an editor shows the mistake.

Uses Debian's python3-jsonschema (scripts/packages.txt); without it the test fails.
"""

import argparse
import json
import math
import os
import shlex
import subprocess
import sys
import tempfile

from packaging_checks import Failures

SYSTEM_PYTHON = "/usr/bin/python3"

try:
    import jsonschema
except ImportError:
    # The interpreter CMake found may not be the system one that carries the package.
    if (os.path.exists(SYSTEM_PYTHON) and os.path.realpath(sys.executable) !=
            os.path.realpath(SYSTEM_PYTHON) and not os.environ.get("RULEWRIGHT_SCHEMA_REEXEC")):
        os.environ["RULEWRIGHT_SCHEMA_REEXEC"] = "1"
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON] + sys.argv)
    sys.exit("the python module jsonschema is not available (Debian: python3-jsonschema)")

# Configurations and what the tool makes of them:
#   VALID   the tool reads every key of it; the schema must accept it.
#   INVALID the tool rejects it ("Error parsing config"); the schema must reject it, with
#           exactly one error, since each holds one mistake.
#   (TYPO, same) the tool accepts it but ignores a misspelled key: its report under
#           --dry-run is the one for `same`, the configuration without that key. The
#           schema must reject it with exactly one error, so that an editor shows the typo.
VALID, INVALID = "valid", "invalid"


def TYPO(same):
    return ("typo", same)


TABLE = [
    ("{}", VALID),
    ("null", VALID),
    ('{"$schema": "config.schema.json"}', VALID),
    ('{"projectName": null, "projectDescription": "", "basePath": "../shared/base"}', VALID),
    ('{"BasePath": "b", "STRICT": true, "OverridesPath": "o"}', VALID),
    ('{"coreFiles": []}', VALID),
    ('{"coreFiles": null}', VALID),
    ('{"outputs": null}', VALID),
    ('{"outputs": {"copilot": null, "agents": {"enabled": true, "path": "CAPS.md"}}}', VALID),
    ('{"outputs": {"vscode": {"Enabled": true, "PATH": "s.json", "instructionfiles": []}}}',
     VALID),
    ('{"outputs": {"agents": {"enabled": null, "path": null, "instructionFiles": null}}}', VALID),
    ('{"Outputs": {"vscode": {"enabled": true, "path": "s.json", "instructionFiles": ["g.md"]}}}',
     VALID),
    ('{"strict": null}', VALID),
    # Misspelled keys and output types: the tool ignores them without a word.
    ('{"base_path": "elsewhere"}', TYPO("{}")),
    ('{"overridePath": "elsewhere"}', TYPO("{}")),
    ('{"coreFile": ["coding"]}', TYPO("{}")),
    ('{"stict": true}', TYPO("{}")),
    ('{"unknown": [1, {"x": null}]}', TYPO("{}")),
    ('{"outputs": {"Agents": {"enabled": true, "path": "CAPS.md"}}}', TYPO("{}")),
    ('{"outputs": {"vscode": {"enabled": true, "path": ".vscode/settings.json",'
     ' "instructionsFiles": ["docs/git.md"]}}}',
     TYPO('{"outputs": {"vscode": {"enabled": true, "path": ".vscode/settings.json"}}}')),
    ('{"outputs": {"agents": {"enabled": true, "path": "AGENTS.md", "paths": "A.md"}}}',
     TYPO('{"outputs": {"agents": {"enabled": true, "path": "AGENTS.md"}}}')),
    # A key in another letter case is ignored, unread, when the documented spelling is
    # present; the schema checks it as the key it would fill.
    ('{"strict": false, "Strict": "yes"}', TYPO('{"strict": false}')),
    ("[]", INVALID),
    ('"text"', INVALID),
    ('{"strict": "true"}', INVALID),
    ('{"strict": 1}', INVALID),
    ('{"Strict": "yes"}', INVALID),
    ('{"projectName": 5}', INVALID),
    ('{"basePath": ["a"]}', INVALID),
    ('{"coreFiles": "coding"}', INVALID),
    ('{"coreFiles": ["coding", 2]}', INVALID),
    ('{"COREFILES": {"coding": true}}', INVALID),
    ('{"outputs": []}', INVALID),
    ('{"outputs": {"agents": true}}', INVALID),
    ('{"outputs": {"agents": {"enabled": "yes"}}}', INVALID),
    ('{"outputs": {"agents": {"path": 1}}}', INVALID),
    ('{"outputs": {"vscode": {"instructionFiles": ".ai/base/core/git.md"}}}', INVALID),
    ('{"outputs": {"vscode": {"instructionFiles": [{"file": "x.md"}]}}}', INVALID),
    ('{"OutPuts": {"agents": {"ENABLED": 0}}}', INVALID),
]


def load_json(data):
    """Parses bytes as the tool's reader does, or returns (False, reason).

    Invalid UTF-8 becomes U+FFFD as in the tool; NaN, Infinity and numbers beyond the
    double range are errors; so is a byte-order mark (json.loads rejects it)."""
    text = data.decode("utf-8", errors="replace")

    def number(literal):
        value = float(literal)
        if math.isinf(value):
            raise ValueError("number out of range: " + literal[:20])
        return value

    def constant(name):
        raise ValueError("not JSON: " + name)

    try:
        return True, json.loads(text, parse_float=number, parse_int=number,
                                parse_constant=constant)
    except (ValueError, RecursionError) as error:
        return False, str(error)[:200]


def describe(error):
    return "%s: %s" % ("/".join(str(p) for p in error.absolute_path) or "(top)", error.message)


def schema_errors(validator, value, keep_unknown_keys=True):
    """The schema's errors for the value; without those about unknown keys (which the tool
    ignores) when keep_unknown_keys is false."""
    return [describe(error) for error in validator.iter_errors(value)
            if keep_unknown_keys or error.validator != "additionalProperties"]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_text(path, default=None):
    if not os.path.isfile(path):
        return default
    return read_bytes(path).decode("utf-8", errors="replace")


def input_layers(case_dir):
    """The folders whose trees make up a case's project, in the order they are laid over
    each other: the shared input that input-from names (tests/e2e/inputs), then input/."""
    layers = []
    shared = (read_text(os.path.join(case_dir, "input-from"), "") or "").strip()
    if shared:
        layers.append(os.path.join(os.path.dirname(os.path.dirname(case_dir)), "inputs", shared))
    layers.append(os.path.join(case_dir, "input"))
    return [layer for layer in layers if os.path.isdir(layer)]


def case_runs(case_dir):
    """The case's own run (its folder) and the folders of its further runs (runs/*)."""
    runs_dir = os.path.join(case_dir, "runs")
    runs = [case_dir]
    if os.path.isdir(runs_dir):
        runs += [os.path.join(runs_dir, name) for name in sorted(os.listdir(runs_dir))]
    return runs


def config_read_by_case(case_dir, run_dir, input_dir):
    """The configuration file that a run reads, by the tool's argument rules, with the
    project at `input_dir`."""
    args_text = read_text(os.path.join(run_dir, "args"), "")
    if args_text.endswith("\n"):
        args_text = args_text[:-1]
    args = args_text.split("\n") if args_text else []
    args = [arg.replace("@ROOT@", input_dir) for arg in args]
    value = ""
    for i in range(len(args) - 1):
        if args[i] == "--config":
            value = args[i + 1]
            break
    if not value:
        value = ".ai/config.json"
    cwd = (read_text(os.path.join(run_dir, "cwd"), "") or "").strip()
    return os.path.normpath(os.path.join(input_dir, cwd, value))


def check_file(validator, path, label, failures, expect_valid):
    if not os.path.isfile(path):
        return
    ok, value = load_json(read_bytes(path))
    if not ok:
        print("skip %s: not JSON for the tool (%s)" % (label, value))
        return
    # The end-to-end cases spell keys wrongly on purpose, to show that the tool ignores
    # them; the schema reports such keys (the table below checks that), so they are left
    # out here.
    errors = schema_errors(validator, value, keep_unknown_keys=not expect_valid)
    if expect_valid and errors:
        failures.add("%s is valid for the tool but not for the schema:\n  %s" %
                     (label, "\n  ".join(errors)))
    elif not expect_valid and not errors:
        failures.add("%s is rejected by the tool but accepted by the schema" % label)
    else:
        print("ok   %s (%s)" % (label, "valid" if expect_valid else "invalid, as for the tool"))


def check_e2e_cases(validator, cases_dir, failures):
    if not os.path.isdir(cases_dir):
        print("note: no end-to-end cases at " + cases_dir)
        return
    for case in sorted(os.listdir(cases_dir)):
        case_dir = os.path.join(cases_dir, case)
        layers = input_layers(case_dir)
        if not layers:
            continue
        # The project as a run sees it: each file from the last layer that holds it.
        files = {}
        for layer in layers:
            for dirpath, _, filenames in os.walk(layer):
                for name in filenames:
                    path = os.path.join(dirpath, name)
                    files[os.path.relpath(path, layer)] = path
        # A relative name within the project, for the tool's argument rules.
        project = os.path.join(os.sep, "project")
        for run_dir in case_runs(case_dir):
            label = case if run_dir == case_dir else "%s-%s" % (case, os.path.basename(run_dir))
            exit_code = (read_text(os.path.join(run_dir, "expected", "exit_code"), "0")).strip()
            stderr = read_text(os.path.join(run_dir, "expected", "stderr"), "")
            rejected = exit_code == "1" and "Error parsing config" in stderr
            read_rel = os.path.relpath(config_read_by_case(case_dir, run_dir, project), project)
            if rejected:
                if read_rel in files:
                    check_file(validator, files[read_rel], "%s: %s" % (label, read_rel),
                               failures, expect_valid=False)
                continue
            candidates = {rel for rel in files if os.path.basename(rel) == "config.json"}
            if read_rel in files:
                candidates.add(read_rel)
            for rel in sorted(candidates):
                check_file(validator, files[rel], "%s: %s" % (label, rel), failures,
                           expect_valid=True)


def run_tool(binary, wrapper, text, work):
    """Runs the tool on the configuration under --dry-run in a fresh project directory.
    Returns None when it rejects the configuration, else its report."""
    project = tempfile.mkdtemp(dir=work)
    config = os.path.join(project, "config.json")
    with open(config, "w", encoding="utf-8") as f:
        f.write(text)
    result = subprocess.run(shlex.split(wrapper) + [binary, "--config", config, "--dry-run"],
                            cwd=project, capture_output=True, stdin=subprocess.DEVNULL,
                            timeout=120)
    stderr = result.stderr.decode(errors="replace")
    if "Error parsing config" in stderr:
        return None
    if result.returncode != 0 or stderr:
        raise RuntimeError("unexpected run for %s: exit %d, %s" % (text, result.returncode, stderr))
    # The report names the project directory, which differs from run to run; under Wine
    # the tool sees it on the drive Z: with backslashes.
    report = result.stdout.decode(errors="replace")
    for form in ("Z:" + project.replace("/", "\\"), project):
        report = report.replace(form, "<project>")
    return report


def check_table(validator, binary, wrapper, failures):
    with tempfile.TemporaryDirectory(prefix="rulewright-schema-") as work:
        for text, verdict in TABLE:
            report = run_tool(binary, wrapper, text, work)
            errors = schema_errors(validator, json.loads(text))
            if verdict == VALID:
                if report is None:
                    failures.add("the tool rejects %s; the table says it accepts it" % text)
                elif errors:
                    failures.add("the tool accepts %s, the schema does not: %s" % (text, errors))
                else:
                    print("ok   table: %s (valid)" % text)
                continue
            if verdict == INVALID:
                if report is not None:
                    failures.add("the tool accepts %s; the table says it rejects it" % text)
                    continue
            else:
                same = verdict[1]
                if report is None:
                    failures.add("the tool rejects %s; the table says it ignores a key" % text)
                    continue
                if report != run_tool(binary, wrapper, same, work):
                    failures.add("the tool does not ignore the misspelled key of %s: its report "
                                 "differs from the one for %s" % (text, same))
                    continue
            if len(errors) != 1:
                failures.add("the schema should report %s with exactly one error, it gives %d: %s"
                             % (text, len(errors), errors))
            else:
                print("ok   table: %s (%s: %s)" % (text, "invalid" if verdict == INVALID
                                                     else "ignored by the tool", errors[0][:90]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--binary", help="the rulewright binary, for the table")
    parser.add_argument("--wrapper", default="", help="command that runs the binary")
    args = parser.parse_args()

    schema_path = os.path.join(args.source_dir, "schema", "config.schema.json")
    schema = json.loads(read_bytes(schema_path).decode("utf-8"))
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    print("schema: %s (%s)" % (schema_path, validator_class.__name__))

    failures = Failures()
    example = os.path.join(args.source_dir, "examples", "demo", ".ai", "config.json")
    if not os.path.isfile(example):
        failures.add("missing " + example)
    else:
        check_file(validator, example, "examples/demo/.ai/config.json", failures, True)
        ok, value = load_json(read_bytes(example))
        if not ok or not isinstance(value, dict) or "$schema" not in value:
            failures.add("examples/demo/.ai/config.json does not name the schema with \"$schema\"")

    check_e2e_cases(validator, os.path.join(args.source_dir, "tests", "e2e", "cases"), failures)
    if args.binary:
        check_table(validator, os.path.abspath(args.binary), args.wrapper, failures)

    failures.finish("the configurations and the schema agree")


if __name__ == "__main__":
    main()
