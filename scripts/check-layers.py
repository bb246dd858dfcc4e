#!/usr/bin/env python3
"""Checks the build's link graph: no cycle, and no intro library linking a
library of its own layer or one above it.

    scripts/check-layers.py [BUILD_DIR]

Configures a fresh tree in a temporary folder (or reads BUILD_DIR's
configuration) with `cmake --graphviz` and reads the graph it writes.
"""
import os
import re
import subprocess
import sys
import tempfile

# The intro's libraries, lowest first. A library may link only libraries of
# lower layers (and anything that is not listed here: system and test
# libraries).
LAYERS = [
    ["intro_platform", "intro_assets"],       # the emulated PC; the stored data
    ["intro_services", "intro_music"],        # what every scene uses; the player
    ["intro_graphics"],                       # the drawing page, triangles, 3D math
    ["intro_effects", "intro_scene3d"],       # the scenes
    ["intro_sequence"],                       # the order of the scenes, the entry
]
LAYER = {name: i for i, names in enumerate(LAYERS) for name in names}


def read_graph(dot):
    names, edges = {}, {}
    for line in open(dot):
        m = re.match(r'\s*"(node\d+)" \[ label = "([^"]+)"', line)
        if m:
            names[m.group(1)] = m.group(2)
        m = re.match(r'\s*"(node\d+)" -> "(node\d+)"', line)
        if m:
            edges.setdefault(m.group(1), set()).add(m.group(2))
    return {names[a]: {names[b] for b in bs} for a, bs in edges.items()}, set(names.values())


def find_cycle(graph, nodes):
    state = {}
    for start in sorted(nodes):
        if start in state:
            continue
        stack = [(start, iter(sorted(graph.get(start, ()))))]
        path = [start]
        state[start] = 1
        while stack:
            node, children = stack[-1]
            child = next(children, None)
            if child is None:
                state[node] = 2
                stack.pop()
                path.pop()
            elif state.get(child) == 1:
                return path[path.index(child):] + [child]
            elif child not in state:
                state[child] = 1
                path.append(child)
                stack.append((child, iter(sorted(graph.get(child, ())))))
    return None


def main():
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with tempfile.TemporaryDirectory() as tmp:
        build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(tmp, "build")
        dot = os.path.join(tmp, "deps.dot")
        subprocess.run(["cmake", "-S", source, "-B", build, "--graphviz=" + dot],
                       check=True, stdout=subprocess.DEVNULL)
        graph, nodes = read_graph(dot)
    faults = []
    cycle = find_cycle(graph, nodes)
    if cycle:
        faults.append("link cycle: " + " -> ".join(cycle))
    for name in sorted(LAYER):
        if name not in nodes:
            faults.append(f"{name}: no such target")
    for target, deps in sorted(graph.items()):
        if target not in LAYER:
            continue
        for dep in sorted(deps):
            if dep in LAYER and LAYER[dep] >= LAYER[target]:
                faults.append(f"{target} (layer {LAYER[target]}) links {dep} (layer {LAYER[dep]})")
    for f in faults:
        print("layers:", f, file=sys.stderr)
    if faults:
        return 1
    print(f"layers: {len(nodes)} targets, no cycle, "
          f"{sum(len(d) for d in graph.values())} links, none upwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
