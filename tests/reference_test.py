#!/usr/bin/env python3
"""The whole default run against its committed reference: a hash of every
frame and one of the sound (tests/reference/frame_hashes.txt, as
`sideways-intro --headless --frame-hashes` writes them).

    tests/reference_test.py INTRO            compare a fresh run with the reference
    tests/reference_test.py INTRO --update   write the fresh run as the reference

On a difference it names the first frame that differs, its time and its
scene, how many frames differ in each scene, and whether the sound differs.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE = os.path.join(HERE, "reference", "frame_hashes.txt")


def read_hashes(path):
    frames, sound = {}, None
    with open(path) as f:
        for line in f:
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue  # the header line names the hash
            if fields[0] == "audio":
                sound = fields[1]
            else:
                frames[int(fields[0])] = (float(fields[1]), fields[2])
    return frames, sound


def scene_at(timeline, seconds):
    name = "start"
    for at, scene in timeline:
        if at <= seconds + 1e-9:
            name = scene
    return name


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    intro, update = sys.argv[1], "--update" in sys.argv[2:]
    with tempfile.TemporaryDirectory() as tmp:
        fresh = os.path.join(tmp, "frame_hashes.txt")
        run = subprocess.run([intro, "--headless", "--timeline", "-", "--frame-hashes", fresh],
                             stdout=subprocess.PIPE, text=True, check=True)
        timeline = []
        for line in run.stdout.splitlines():
            fields = line.split()
            if len(fields) == 2:
                try:
                    timeline.append((float(fields[0]), fields[1]))
                except ValueError:
                    pass  # the closing lines
        if update:
            with open(fresh) as src, open(REFERENCE, "w") as dst:
                dst.write(src.read())
            print(f"reference: {REFERENCE} written")
            return 0
        got_frames, got_sound = read_hashes(fresh)
    want_frames, want_sound = read_hashes(REFERENCE)

    faults = []
    if len(got_frames) != len(want_frames):
        faults.append(f"{len(got_frames)} frames, the reference has {len(want_frames)}")
    differing = [n for n in sorted(set(got_frames) | set(want_frames))
                 if got_frames.get(n) != want_frames.get(n)]
    if differing:
        first = differing[0]
        at = (got_frames.get(first) or want_frames.get(first))[0]
        faults.append(f"first differing frame: {first} at {at:.6f} s, in the scene "
                      f"'{scene_at(timeline, at)}'")
        per_scene = {}
        for n in differing:
            t = (got_frames.get(n) or want_frames.get(n))[0]
            s = scene_at(timeline, t)
            per_scene[s] = per_scene.get(s, 0) + 1
        faults.append("differing frames by scene: " +
                      ", ".join(f"{s} {c}" for s, c in per_scene.items()))
    if got_sound != want_sound:
        faults.append(f"the sound differs: {got_sound}, the reference has {want_sound}")
    if faults:
        for f in faults:
            print("reference:", f, file=sys.stderr)
        print("reference: if the change is meant, update the reference with\n"
              f"  {sys.argv[0]} {intro} --update\n"
              "and commit tests/reference/frame_hashes.txt with the change", file=sys.stderr)
        return 1
    print(f"reference: {len(got_frames)} frames and the sound as committed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
