#!/usr/bin/env python3
"""Checks the build's link graph and the sources' includes: no cycle, no
library or program linking one of its own layer or one above it, and no
file including a header of a higher layer.

    scripts/check-layers.py [BUILD_DIR]

Configures a fresh tree in a temporary folder (or reads BUILD_DIR's
configuration) with `cmake --graphviz` and reads the graph it writes; reads
the `#include "..."` lines of every source under the layered folders.
"""
import os
import re
import subprocess
import sys
import tempfile

# The intro's libraries, then the hosts' and the programs, lowest first. A
# target may link only targets of lower layers (and anything that is not
# listed here: system and test libraries, the tools).
LAYERS = [
    ["intro_platform", "intro_assets"],       # the emulated PC; the stored data
    ["intro_services", "intro_music"],        # what every scene uses; the player
    ["intro_graphics"],                       # the drawing page, triangles, 3D math
    ["intro_effects", "intro_scene3d"],       # the scenes
    ["intro_sequence"],                       # the order of the scenes, the entry
    ["intro_io"],                             # the hosts' files and pictures
    ["intro_run"],                            # one run of the intro, for every host
    ["intro_viewer"],                         # what the window and the page share
    ["intro_record", "intro_window",          # the video (its loader; the recorder
     "sideways-intro-record"],                # module); the window
    ["intro_offline"],                        # the offline outputs, beside a video
    ["sideways-intro", "modrender"],          # the programs
]
LAYER = {name: i for i, names in enumerate(LAYERS) for name in names}

# The source folders by layer, lowest first: a file may include headers of
# its own folder and of lower layers only (tests beside their code count as
# their folder). The intro's folders never include a host's header.
FOLDER_LAYERS = [
    ["platform", "assets"],
    ["music", "scene3d", "driver", "effects"],
    ["app/io"],
    ["app/run"],
    ["app/viewer"],
    ["app/record", "app/window", "app/web"],
    ["app/offline"],
    ["app/modrender", "app"],
]
FOLDER_LAYER = {name: i for i, names in enumerate(FOLDER_LAYERS) for name in names}
INTRO_FOLDERS = {"platform", "assets", "music", "scene3d", "driver", "effects"}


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


def folder_of(path):
    """The layered folder a file (relative to the source tree) belongs to."""
    parts = path.split("/")
    for n in (2, 1):
        name = "/".join(parts[:n])
        if len(parts) > n and name in FOLDER_LAYER:
            return name
    return None


def include_faults(source):
    faults = []
    include = re.compile(r'\s*#\s*include\s+"([^"]+)"')
    for top in sorted({f.split("/")[0] for f in FOLDER_LAYER}):
        for root, _, files in os.walk(os.path.join(source, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".cc")):
                    continue
                path = os.path.relpath(os.path.join(root, name), source)
                here = folder_of(path)
                if here is None:
                    continue
                for number, line in enumerate(open(os.path.join(source, path)), 1):
                    m = include.match(line)
                    if not m:
                        continue
                    there = folder_of(m.group(1))
                    if there is None or there == here:
                        continue
                    if here in INTRO_FOLDERS and there.startswith("app"):
                        faults.append(f"{path}:{number} includes the host's {m.group(1)}")
                    elif FOLDER_LAYER[there] > FOLDER_LAYER[here] or (
                            FOLDER_LAYER[there] == FOLDER_LAYER[here] and here.startswith("app")):
                        faults.append(f"{path}:{number} ({here}) includes {m.group(1)} ({there})")
    return faults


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
    faults += include_faults(source)
    for f in faults:
        print("layers:", f, file=sys.stderr)
    if faults:
        return 1
    print(f"layers: {len(nodes)} targets, no cycle, "
          f"{sum(len(d) for d in graph.values())} links, none upwards; no include upwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
