#!/usr/bin/env python3
"""Checks that the program's include graph follows its layers (ARCHITECTURE.md).

Reads every `#include "..."` line of generator/ and maps each file to its unit
(foo.h and foo.cpp are the unit foo; platform_posix.cpp, platform_windows.cpp and
replace_file.h/.cpp belong to the unit platform). A unit may include a unit of a lower layer, or of its own layer
when that unit comes earlier in the layer's list below, so the graph cannot hold a
cycle; a depth-first search checks that as well. The list of layers in ARCHITECTURE.md
(beside GENERATOR_DIR) must name the same units in the same order: in each numbered item of
its "Layers" section, the units written in backquotes outside parentheses. Exits with 1 and
names every offending include and every difference. Usage: check_includes.py [GENERATOR_DIR]
"""
import os
import re
import sys

# Layers from the bottom up; within a layer, a unit may include the ones before it.
LAYERS = [
    ("generic helpers", ["text", "json", "paths"]),
    ("platform", ["windows_strings", "platform"]),
    ("report", ["report"]),
    ("domain", ["output_types", "config", "standards", "assembly", "settings_text",
                "version_stamp", "ignore_file"]),
    ("output stage", ["output_file", "editor_settings", "targets"]),
    ("driver", ["driver", "main"]),
]
FILE_UNITS = {
    "platform_posix": "platform",
    "platform_windows": "platform",
    "replace_file": "platform",
    "unicode_printable": "text",
}

# The team program (team/, beside the generator's directory): its units in order, each of
# which may include the ones before it and these units of the generator, whose pure parts
# it computes the outputs with; nothing of the generator includes a team unit.
TEAM_UNITS = ["git", "names", "escape", "url_policy", "model", "moves", "history", "stage_record",
              "freshness", "readers", "console", "fleet", "status", "rollout", "check", "init",
              "commands", "main"]
TEAM_MAY_USE = {"text", "json", "paths", "windows_strings", "platform", "output_types", "config",
                "standards", "assembly", "settings_text", "version_stamp", "ignore_file"}

RANK = {}
for layer_index, (_, units) in enumerate(LAYERS):
    for unit_index, unit in enumerate(units):
        RANK[unit] = (layer_index, unit_index)


def unit_of(file_name):
    stem = file_name.split(".", 1)[0]
    return FILE_UNITS.get(stem, stem)


# A unit or one of its files as ARCHITECTURE.md writes it: `text`, `platform.h`,
# `platform_posix.cpp`.
UNIT_NAME_RE = re.compile(r"`([a-z_]+(?:\.(?:h|cpp|inc))?)`")


def documented_layers(text):
    """The units of each numbered item of the "## Layers" section, in order of first
    mention, leaving out what stands in parentheses."""
    section = re.search(r"^## Layers\n(.*?)(?=^## )", text, re.M | re.S)
    if not section:
        return None
    items = re.split(r"^\d+\. ", section.group(1), flags=re.M)[1:]
    layers = []
    for item in items:
        outside = item
        while True:
            shorter = re.sub(r"\([^()]*\)", "", outside)
            if shorter == outside:
                break
            outside = shorter
        units = []
        for name in UNIT_NAME_RE.findall(outside):
            unit = unit_of(name)
            if unit not in units:
                units.append(unit)
        layers.append(units)
    return layers


def check_document(path, problems):
    try:
        with open(path, encoding="utf-8") as document:
            layers = documented_layers(document.read())
    except OSError as error:
        problems.append(f"{path}: {error.strerror}")
        return
    if layers is None:
        problems.append(f"{path}: no \"## Layers\" section")
        return
    expected = [units for _, units in LAYERS]
    if layers != expected:
        problems.append(f"{path}: the layers differ from this script's:")
        for number in range(max(len(layers), len(expected))):
            doc = layers[number] if number < len(layers) else []
            script = expected[number] if number < len(expected) else []
            if doc != script:
                problems.append(f"  layer {number + 1}: document {', '.join(doc) or '-'}; "
                                f"script {', '.join(script) or '-'}")


def documented_team_units(text):
    """The units of the table in "## The team program", in order: its first column."""
    section = re.search(r"^## The team program\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not section:
        return None
    return re.findall(r"^\| `([a-z_]+)` \|", section.group(1), re.M)


def check_team_document(path, problems):
    try:
        with open(path, encoding="utf-8") as document:
            units = documented_team_units(document.read())
    except OSError as error:
        problems.append(f"{path}: {error.strerror}")
        return
    if units != TEAM_UNITS:
        problems.append(f"{path}: the team program's units differ from this script's: document "
                        f"{', '.join(units or []) or '-'}; script {', '.join(TEAM_UNITS)}")


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "generator")
    graph = {}
    problems = []
    check_document(os.path.join(directory, "..", "ARCHITECTURE.md"), problems)
    check_team_document(os.path.join(directory, "..", "ARCHITECTURE.md"), problems)
    for name in sorted(os.listdir(directory)):
        if not name.endswith((".h", ".cpp", ".inc")):
            continue
        unit = unit_of(name)
        if unit not in RANK:
            problems.append(f"{name}: unit {unit} is in no layer")
            continue
        with open(os.path.join(directory, name), encoding="utf-8") as source:
            for number, line in enumerate(source, 1):
                match = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                if not match:
                    continue
                target = unit_of(os.path.basename(match.group(1)))
                if target == unit:
                    continue
                if target not in RANK:
                    problems.append(f"{name}:{number}: includes {match.group(1)}, in no layer")
                    continue
                graph.setdefault(unit, set()).add(target)
                if RANK[target] >= RANK[unit]:
                    problems.append(
                        f"{name}:{number}: {unit} ({LAYERS[RANK[unit][0]][0]}) may not "
                        f"include {target} ({LAYERS[RANK[target][0]][0]})")

    # Independent of the ranks: no cycle.
    state = {}

    def visit(node, path):
        state[node] = "open"
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                problems.append("cycle: " + " -> ".join(path + [node, nxt]))
            elif nxt not in state:
                visit(nxt, path + [node])
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node, [])

    team = os.path.join(directory, "..", "team")
    for name in sorted(os.listdir(team)) if os.path.isdir(team) else []:
        if not name.endswith((".h", ".cpp")):
            continue
        unit = name.split(".", 1)[0]
        if unit not in TEAM_UNITS:
            problems.append(f"team/{name}: unit {unit} is not in the team program's list")
            continue
        with open(os.path.join(team, name), encoding="utf-8") as source:
            for number, line in enumerate(source, 1):
                match = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                if not match:
                    continue
                target = match.group(1).split(".", 1)[0]
                if target == unit or target == "team_build":
                    continue
                if target in TEAM_UNITS:
                    if TEAM_UNITS.index(target) >= TEAM_UNITS.index(unit):
                        problems.append(f"team/{name}:{number}: {unit} may not include {target}")
                elif unit_of(target) not in TEAM_MAY_USE:
                    problems.append(f"team/{name}:{number}: the team program may not include {match.group(1)}")

    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"include graph of {len(RANK)} units: layered as ARCHITECTURE.md lists them, no cycle; "
          f"the team program's {len(TEAM_UNITS)} units, listed as ARCHITECTURE.md lists them, "
          f"use none of the generator's report, output stage or driver")
    return 0


if __name__ == "__main__":
    sys.exit(main())
