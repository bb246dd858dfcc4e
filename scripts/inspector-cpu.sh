#!/usr/bin/env bash
# The window's CPU with the inspector open, against the same stretch with it
# closed: SECONDS (default 30) of the intro from --seek FROM (default 40: the
# flight, the greetings, the rotozoomer; the patterns' rows change every
# 60 ms, the picture every frame) in a WxH window (by default the window's
# own size on Xvfb's 1024x768 screen: 869x652, the panel at its own size;
# with WxH, on a 2560x1600 screen, so that windows up to that size fit)
# under Xvfb, its sound to SDL's dummy device (which takes it in real time),
# drawn on the CPU into the window's surface as on any display without a
# GPU renderer. The
# figures are the process's user and system time over the stretch, from
# /proc, as a share of one core; the inspector is opened with the I key
# (xdotool) before the stretch begins.
#   scripts/inspector-cpu.sh [INTRO] [SECONDS] [FROM] [WxH]
# Needs Xvfb and xdotool (Debian packages). Not a test: the figures are for
# reading.
set -euo pipefail
intro=$(realpath "${1:-build/bin/sideways-intro}")
seconds=${2:-30}
from=${3:-40}
size=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
[[ $seconds =~ ^[0-9]+$ && $seconds -gt 0 ]] || { echo "SECONDS: a whole number above 0" >&2; exit 2; }

# One stretch on the X server of with_xvfb.sh: prints the share of a core.
measure() {  # OPEN(yes|no)
  XVFB_SCREEN=${size:+2560x1600x24} INTRO="$intro" SECONDS_="$seconds" FROM="$from" SIZE="$size" OPEN="$1" \
    "$here/../tests/with_xvfb.sh" bash -c '
    set -euo pipefail
    SDL_AUDIODRIVER=dummy "$INTRO" ${SIZE:+--window "$SIZE"} --seek "$FROM" --no-remember \
      >/dev/null 2>&1 &
    pid=$!
    trap "kill $pid 2>/dev/null || true" EXIT
    wid=$(xdotool search --sync --pid "$pid" --name Sideways | head -n 1)
    sleep 1
    [ "$OPEN" = yes ] && xdotool key --window "$wid" i
    sleep 0.5
    ticks() { awk "{print \$14 + \$15}" "/proc/$pid/stat"; }
    hz=$(getconf CLK_TCK)
    t0=$(date +%s.%N) c0=$(ticks)
    sleep "$SECONDS_"
    t1=$(date +%s.%N) c1=$(ticks)
    xdotool key --window "$wid" Escape
    wait "$pid" || true
    python3 -c "print(f\"{100 * ($c1 - $c0) / $hz / ($t1 - $t0):.1f}\")"
  ' 2>/dev/null
}

closed=$(measure no)
open=$(measure yes)
echo "the window (${size:-its own size}, ${seconds} s from ${from} s): ${closed} % of a core with the inspector closed, ${open} % with it open"
