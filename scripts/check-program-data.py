#!/usr/bin/env python3
"""Checks that no state of a run lives in a process global: every writable
variable of the intro's libraries is the program's data (listed in a
platform::ProgramData beside its definition, so that each machine has its
own copy) or one of the few process-wide objects named below.

    scripts/check-program-data.py BUILD_DIR

Reads the libraries' symbols with nm.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["driver", "effects", "scene3d", "music", "platform", "assets"]
LIBRARIES = ["intro_platform", "intro_assets", "intro_services", "intro_music",
             "intro_graphics", "intro_effects", "intro_scene3d", "intro_sequence"]

# Process-wide, not a run's: which machine and which player are current (the
# scopes' pointers), and tables and scratch that are made once from constants
# and never differ between runs.
PROCESS_WIDE = {
    "platform::detail::current_machine": "the current machine (MachineScope)",
    "platform::detail::current_board": "the current machine's board (MachineScope)",
    "music::detail::active_player": "the player the music code acts on (PlayerScope)",
    "scene3d::FacePoints()::points": "the face's point cloud, from the stored asset",
    "platform::kDotMasks": "the VGA's text-mode glyph masks, a constant table",
    "platform::(anonymous namespace)::T()::tables": "the card's volume and pan tables",
    "platform::(anonymous namespace)::ToOutput": "the mixing loop chosen for the processor",
    "platform::(anonymous namespace)::RenderChunk": "the mixing loop chosen for the processor",
    "platform::Resampler::FilterFor(long)::base": "the resampler's filter, from its formula",
    "platform::(anonymous namespace)::Variables()::registry": "the list of the program's data",
    "platform::(anonymous namespace)::NoMachineData()::image": "the program's data with no machine",
    "driver::BasePalette": "a constant table, computed once",
    "effects::ZoomTable": "a constant table, computed once",
}


def registered():
    """The names listed in the sources' ProgramData definitions, with their namespace."""
    names = set()
    for folder in FOLDERS:
        for base, _, files in os.walk(os.path.join(ROOT, folder)):
            for f in files:
                if not f.endswith(".cpp") or "/tests" in base or "/fuzz" in base:
                    continue
                text = open(os.path.join(base, f)).read()
                for m in re.finditer(r"ProgramData\s+k\w*\{([^}]*)\}", text):
                    names.update(n.strip() for n in m.group(1).split(","))
    return names


def writable_symbols(build):
    out = {}
    for lib in LIBRARIES:
        path = os.path.join(build, "lib", f"lib{lib}.a")
        if not os.path.exists(path):
            sys.exit(f"check-program-data: no {path}; build first")
        text = subprocess.run(["nm", "-C", "--defined-only", path], capture_output=True,
                              text=True, check=True).stdout
        for line in text.splitlines():
            parts = line.split(" ", 2)
            if len(parts) != 3 or parts[1] not in "bBdD":
                continue
            name = parts[2]
            if name.startswith(("guard variable", "vtable", "typeinfo", "__", ".")):
                continue
            out[name] = lib
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    listed = registered()
    problems = []
    for name, lib in sorted(writable_symbols(sys.argv[1]).items()):
        if name in PROCESS_WIDE:
            continue
        short = re.sub(r"^.*::", "", name)
        if short in listed:
            continue
        # Data the compiler keeps writable for relocations (tables of pointers
        # and string views) are constants of the source.
        if re.match(r"^\w+::(\(anonymous namespace\)::)?k[A-Z]\w*$", name):
            continue
        problems.append(f"{lib}: {name} is a process global: list it in the unit's "
                        "platform::ProgramData, or make it a constant")
    for p in problems:
        print("check-program-data:", p)
    if not problems:
        print(f"check-program-data: every writable variable of the intro is the program's "
              f"data ({len(listed)} listed) or process-wide ({len(PROCESS_WIDE)})")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
