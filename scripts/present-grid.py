#!/usr/bin/env python3
"""How evenly a window run presented its frames, from its --present-log.

Each line: host ns, the frame's virtual time, its retrace, its rectangle and
size. The presents after the first are fitted against the frame clock (host
time = a + b * virtual time); printed: the rate of the presentation against
the frame clock, how far presents stray from that line (95th percentile and
most), from a 70.086 Hz grid of free phase, and how many frames came late
while their successor was already due.
"""
import sys

import numpy as np

REFRESH_HZ = 25175000 / 359200

d = np.loadtxt(sys.argv[1], ndmin=2)
if len(d) < 20:
    sys.exit(f"{len(d)} presents: too few to judge")
host, virt = d[1:, 0] / 1e9, d[1:, 1]
slope, icpt = np.polyfit(virt, host, 1)
line = np.abs(host - (slope * virt + icpt)) * 1e3
grid = host - virt
grid = np.abs(grid - np.median(grid)) * 1e3
due_next = slope * virt[1:] + icpt
late = int(np.sum(host[:-1] > due_next))
print(f"presents: {len(host)}; {1 / slope:.5f} x the frame clock; "
      f"off its line: 95% within {np.percentile(line, 95):.3f} ms, at most {line.max():.3f} ms; "
      f"off a {REFRESH_HZ:.3f} Hz grid: 95% within {np.percentile(grid, 95):.3f} ms; "
      f"{late} shown after their successor was due")
