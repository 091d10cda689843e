#!/usr/bin/env python3
"""Checks that the program's include graph follows its layers (ARCHITECTURE.md).

Reads every `#include "..."` line of generator/ and maps each file to its unit
(foo.h and foo.cpp are the unit foo; platform_posix.cpp, platform_windows.cpp and
replace_file.h/.cpp belong to the unit platform). A unit may include a unit of a lower layer, or of its own layer
when that unit comes earlier in the layer's list below, so the graph cannot hold a
cycle; a depth-first search checks that as well. Exits with 1 and names every
offending include. Usage: check_includes.py [GENERATOR_DIR]
"""
import os
import re
import sys

# Layers from the bottom up; within a layer, a unit may include the ones before it.
LAYERS = [
    ("generic helpers", ["text", "json", "paths"]),
    ("platform", ["windows_strings", "platform"]),
    ("report", ["report"]),
    ("domain", ["output_types", "config", "standards", "assembly", "version_stamp",
                "ignore_file"]),
    ("output stage", ["output_file", "editor_settings", "targets"]),
    ("driver", ["driver", "main"]),
]
FILE_UNITS = {
    "platform_posix": "platform",
    "platform_windows": "platform",
    "replace_file": "platform",
    "unicode_printable": "text",
}

RANK = {}
for layer_index, (_, units) in enumerate(LAYERS):
    for unit_index, unit in enumerate(units):
        RANK[unit] = (layer_index, unit_index)


def unit_of(file_name):
    stem = file_name.split(".", 1)[0]
    return FILE_UNITS.get(stem, stem)


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "generator")
    graph = {}
    problems = []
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

    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"include graph of {len(RANK)} units: layered, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
