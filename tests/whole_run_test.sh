#!/usr/bin/env bash
# Checks of the whole presentation, run as a user runs the program.
#   whole_run_test.sh INTRO determinism INTRO_B
#                               two builds (say -O0 and -O2) render the same
#                               frames and the same sound, bit for bit
#   whole_run_test.sh INTRO sanitizers
#                               a build with -DINTRO_SANITIZE=ON reports
#                               nothing over a whole run with every output,
#                               six early stops, a recording and the window
#                               interrupted
#   whole_run_test.sh INTRO valgrind
#                               a whole run and an early stop under Valgrind's
#                               memcheck: no error, no leak
#   whole_run_test.sh INTRO offline-exit
#                               a stop at 20 points of the offline run, and
#                               Ctrl+C at 20 moments of it
#   whole_run_test.sh INTRO record-exit
#                               Ctrl+C at 20 points of a recording
#   whole_run_test.sh INTRO window-exit
#                               the window closed, or Ctrl+C, at a few points
# An early end must come within EXIT_LIMIT_MS of the request (1000 by default:
# at once, with room for a busy machine; bench_early_exit runs the same checks
# against 100 ms for the figures), with exit code 130 (0 for a closed window), the terminal's settings as they were and
# no output file half-written. A busy 2-core machine, for the limit's margin:
#   stress-ng --cpu 2 --taskset 2,3 & taskset -c 2,3 whole_run_test.sh INTRO record-exit The program runs on a terminal of its own (a
# pseudo-terminal), Ctrl+C is typed on that terminal, and its settings (what
# stty -g prints) are compared before and after.
# Exits 77 (skipped) when a tool it needs is missing.
set -euo pipefail
intro=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
what=$2
other=${3:+$(realpath "$3")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export INTRO="$intro" WORK="$work" EXIT_LIMIT_MS="${EXIT_LIMIT_MS:-1000}"

need() { command -v "$1" >/dev/null || { echo "skipped: $1 is not installed"; exit 77; }; }
# (Read whole: grep -q would end the pipe early and fail it under pipefail.)
sanitized() { [[ "$(ldd "$intro")" == *libasan* ]]; }

# The checks of early ends are in early_exit.py, beside this script.
export PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}" PYTHONDONTWRITEBYTECODE=1

case "$what" in
determinism)
  "$intro" --headless --frame-hashes a.txt >/dev/null
  "$other" --headless --frame-hashes b.txt >/dev/null
  frames=$(grep -c "^[0-9]" a.txt)
  if ! cmp -s a.txt b.txt; then
    diff a.txt b.txt | head -5
    echo "the two builds differ: $(diff a.txt b.txt | grep -c '^<') of $frames frames and the sound line compared"
    exit 1
  fi
  echo "$frames frames and the sound identical between the two builds"
  ;;

sanitizers)
  sanitized || { echo "skipped: not a build with -DINTRO_SANITIZE=ON"; exit 77; }
  end=$("$intro" --headless --timeline - | awk '$2 == "end" {print $1}')
  export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  shots=()
  for k in 1 2 3 4 5 6 7; do shots+=(--screenshot "$(python3 -c "print($end * $k / 8)"):s$k.png"); done
  "$intro" --headless --frame-hashes h.txt --wav a.wav "${shots[@]}" > out.txt 2> err.txt \
    || { cat err.txt; echo "the whole run failed"; exit 1; }
  [ ! -s err.txt ] || { cat err.txt; echo "the whole run reported errors"; exit 1; }
  grep -q "only a 32kb intro" out.txt
  # An early end takes another way out of every scene in progress.
  for at in $(python3 -c "print(*(round($end * (k + 0.5) / 6, 3) for k in range(6)))"); do
    rc=0
    "$intro" --headless --wav b.wav --stop-at "$at" > /dev/null 2> err.txt || rc=$?
    sed -i '/^sideways-intro: stop requested/d' err.txt
    [ "$rc" = 130 ] && [ ! -s err.txt ] || { cat err.txt; echo "stop at $at s: exit $rc"; exit 1; }
  done
  echo "a whole run with every output and 6 early ends: no error, no leak"
  if command -v ffmpeg >/dev/null; then
    # SIGINT twice once the recording is under way (as timeout(1) delivers it).
    python3 - "$end" <<'PY'
import subprocess, sys
from early_exit import *
seek = round(float(sys.argv[1]) / 2, 2)
run = Run([INTRO, "--record", "r.mkv", "--size", "320x240", "--seek", str(seek)])
started = run.wait_until(lambda t: "recording [" in t, 300)
run.sigint_twice()
rc = run.finish(300)
errors = [l for l in run.text().replace("\r", "\n").split("\n")
          if l.strip() and not l.startswith(("recording [", "sideways-intro: a lossless recording at",
                                             "sideways-intro: r.mkv: the first "))]
probe = subprocess.run(["ffprobe", "-v", "error", "r.mkv"], capture_output=True, text=True)
if not (started and rc == 130 and not errors and probe.returncode == 0 and not probe.stderr):
    print("\n".join(errors), probe.stderr)
    print(f"interrupted recording: exit {rc}, {'started' if started else 'never started'}")
    raise SystemExit(1)
PY
    echo "a recording interrupted: no error, no leak"
  fi
  if command -v Xvfb >/dev/null; then
    # SDL's libraries (D-Bus, X11, the GL driver) keep allocations at exit:
    # the window is checked for memory errors and undefined behaviour only.
    # The intro's own status is kept from inside the X server's run.
    rm -f window-rc.txt
    ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 SDL_AUDIODRIVER=dummy \
      "$here/with_xvfb.sh" sh -c \
      'timeout --preserve-status -s INT 4 "$0" --window 640x480 --seek "$1"; echo $? > window-rc.txt' \
      "$intro" "$(python3 -c "print($end / 2)")" > /dev/null 2> err.txt || true
    rc=$(cat window-rc.txt 2>/dev/null || echo none)
    [ "$rc" = 130 ] && ! grep -q "Sanitizer\|runtime error" err.txt \
      || { cat err.txt; echo "window: exit $rc"; exit 1; }
    echo "the window interrupted: no memory error, no undefined behaviour"
  fi
  ;;

valgrind)
  need valgrind
  ! sanitized || { echo "skipped: a sanitizer build does not run under Valgrind"; exit 77; }
  end=$("$intro" --headless --timeline - | awk '$2 == "end" {print $1}')
  vg=(valgrind -q --error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect,possible
      --errors-for-leak-kinds=definite,indirect,possible)
  start=$(date +%s.%N)
  "${vg[@]}" "$intro" --headless --frame-hashes h.txt --wav a.wav \
    --screenshot "$(python3 -c "print($end / 2)"):s.png" > out.txt 2> err.txt \
    || { cat err.txt; echo "the whole run under memcheck failed"; exit 1; }
  whole=$(python3 -c "print(f'{$(date +%s.%N) - $start:.1f}')")
  [ ! -s err.txt ] || { cat err.txt; echo "memcheck reported errors"; exit 1; }
  grep -q "only a 32kb intro" out.txt
  at=$(python3 -c "print(round($end * 0.6, 3))")
  rc=0
  "${vg[@]}" "$intro" --headless --wav b.wav --stop-at "$at" > /dev/null 2> err.txt || rc=$?
  sed -i '/^sideways-intro: stop requested/d' err.txt
  [ "$rc" = 130 ] && [ ! -s err.txt ] || { cat err.txt; echo "stop at $at s: exit $rc"; exit 1; }
  echo "memcheck: a whole run ($whole s) and one stopped at $at s: no error, no leak"
  ;;

offline-exit)
  ! sanitized || { echo "skipped: timed in a build without sanitizers (see the sanitizers check)"; exit 77; }
  python3 - <<'PY'
import os, re, subprocess, time
from early_exit import *

end = end_time()
points = [round(end * (k + 0.5) / 20, 3) for k in range(20)]
latencies = []
for at in points:
    d = os.path.join(os.environ["WORK"], f"stop{at}")
    os.mkdir(d)
    run = Run([INTRO, "--headless", "--wav", f"{d}/sound.wav", "--frame-hashes", f"{d}/h.txt",
               "--screenshot", f"{at / 2}:{d}/before.png",
               "--screenshot", f"{at + 0.5}:{d}/after.png", "--stop-at", str(at)])
    rc = run.finish()
    m = re.search(r"stop requested at ([0-9.]+) s \(host clock ([0-9]+) ns\)", run.text())
    if not check(m is not None, f"stop at {at}: no stop request seen (exit {rc})"):
        continue
    reached, asked_ns = float(m.group(1)), int(m.group(2))
    check(at <= reached < at + 0.05, f"stop at {at}: requested at {reached} s")
    check(rc == 130, f"stop at {at}: exit {rc}")
    ms = run.latency_ms(asked_ns)
    latencies.append((ms, f"at {reached:.3f} s"))
    check(ms * 1e6 < LIMIT_NS, f"stop at {at}: ended {ms:.1f} ms after the request")
    check(run.terminal_sane(), f"stop at {at}: terminal settings changed")
    names = outputs_whole(d)
    check("before.png" in names and "after.png" not in names,
          f"stop at {at}: pictures {names}")
print(f"virtual stop points: {', '.join(map(str, points))} of {end} s")
summary("stop at a virtual time", latencies)

# Ctrl+C typed at moments spread over the first 80 % of the host time an
# offline run takes (a run may come out a little faster than the measured one).
t0 = time.monotonic()
subprocess.run([INTRO, "--headless", "--wav", os.path.join(os.environ["WORK"], "whole.wav")],
               check=True, capture_output=True)
length = time.monotonic() - t0
latencies, codes, over = [], [], 0
for k in range(20):
    offset = 0.8 * length * (k + 0.5) / 20  # inside the run, whatever its speed this time
    d = os.path.join(os.environ["WORK"], f"sigint{k}")
    os.mkdir(d)
    run = Run([INTRO, "--headless", "--wav", f"{d}/sound.wav",
               "--screenshot", f"{end * 0.5}:{d}/middle.png"])
    time.sleep(max(0.0, run.start_ns / 1e9 + offset - time.monotonic()))
    run.ctrl_c()
    rc = run.finish()
    codes.append(rc)
    check(run.terminal_sane(), f"Ctrl+C {offset * 1000:.0f} ms in: terminal settings changed")
    names = outputs_whole(d)
    if rc == 0 and "only a 32kb intro" in run.text() and run.latency_ms() * 1e6 < LIMIT_NS:
        # This run was quicker than the measured one (a busy machine's runs
        # vary): it was over, or ending with its files whole, when the Ctrl+C
        # came.
        over += 1
        check(names == ["middle.png", "sound.wav"], f"a whole run: files {names}")
        continue
    ms = run.latency_ms()
    latencies.append((ms, f"{offset * 1000:.0f} ms in"))
    check(rc == 130, f"Ctrl+C {offset * 1000:.0f} ms in: exit {rc}")
    check(ms * 1e6 < LIMIT_NS, f"Ctrl+C {offset * 1000:.0f} ms in: ended after {ms:.1f} ms")
check(over <= 10, f"{over} of 20 runs were over before their Ctrl+C")
print(f"Ctrl+C over the {length * 1000:.0f} ms of an offline run: exit codes {sorted(set(codes))}"
      f"{f', {over} runs over before it' if over else ''}")
summary("Ctrl+C", latencies)
done()
PY
  ;;

record-exit)
  ! sanitized || { echo "skipped: timed in a build without sanitizers (see the sanitizers check)"; exit 77; }
  need ffmpeg; need ffprobe
  python3 - <<'PY'
import glob, json, os, re, subprocess
from early_exit import *

def progress(text):
    done = re.findall(r"\] +([0-9.]+) s ", text)
    return float(done[-1]) if done else -1.0

def temp_folder(pid):
    """The recorder's temporary folder, from the files it has open."""
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if "/intro-record-" in target:
            return os.path.dirname(target)
    return None

def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                          "stream=codec_type,duration:format=duration", "-of", "json", path],
                         capture_output=True, text=True)
    return json.loads(out.stdout) if out.returncode == 0 else None

def interrupt(at, seek, extra, label, twice=False):
    d = os.path.join(os.environ["WORK"], f"rec{at}{'x2' if twice else ''}")
    os.mkdir(d)
    out = f"{d}/out.mkv"
    run = Run([INTRO, "--record", out, "--seek", str(seek)] + extra)
    reached = run.wait_until(lambda t: progress(t) >= at, 300)
    tmp = temp_folder(run.proc.pid) if reached else None
    if twice:
        run.sigint_twice()
    else:
        run.ctrl_c()
    shown = progress(run.text())
    rc = run.finish()
    if not check(reached, f"{label}: the recording never reached {at} s (exit {rc})"):
        return None
    ms = run.latency_ms()
    check(rc == 130, f"{label}: exit {rc}")
    check(ms * 1e6 < LIMIT_NS, f"{label}: ended {ms:.0f} ms after Ctrl+C")
    check(run.terminal_sane(), f"{label}: terminal settings changed")
    check(tmp is None or not os.path.exists(tmp), f"{label}: {tmp} left behind")
    check(outputs_whole(d) == ["out.mkv"], f"{label}: files {os.listdir(d)}")
    info = probe(out)
    if not check(info is not None, f"{label}: ffprobe cannot read the file"):
        return ms
    kinds = sorted(s["codec_type"] for s in info["streams"])
    length = float(info["format"]["duration"])
    check(kinds == ["audio", "video"], f"{label}: streams {kinds}")
    check(at - seek - 0.1 <= length <= shown - seek + 3.0,
          f"{label}: {length:.2f} s recorded from {seek} s, Ctrl+C at {shown} s")
    decode = subprocess.run(["ffmpeg", "-v", "error", "-i", out, "-f", "null", "-"],
                            capture_output=True, text=True)
    check(decode.returncode == 0 and not decode.stderr.strip(),
          f"{label}: the file does not decode: {decode.stderr.strip()[:200]}")
    return ms

end = end_time()
# Points in the intro: the 3 s of the closing screen after it are one picture
# held, stored once, and over in a few milliseconds of host time.
points = [round(end * (k + 0.5) / 20, 2) for k in range(20)]
latencies = []
for at in points:
    seek = max(0.0, round(at - 1.5, 2))
    # Small pictures, but in the last scenes the full size: a small
    # recording of them ends before its first progress line (a quarter of a
    # second) shows the point.
    size = ["--size", "320x240"] if at < end - 15 else []
    ms = interrupt(at, seek, size, f"Ctrl+C at {at} s")
    if ms is not None:
        latencies.append((ms, f"at {at} s"))
print(f"recording interrupted at {', '.join(map(str, points))} s (from 1.5 s before)")
summary("Ctrl+C while recording", latencies)
# A long recording at the default size.
at = round(end / 2, 1)
ms = interrupt(at, 0, [], f"Ctrl+C at {at} s of a 1600x1200 recording")
if ms is not None:
    print(f"Ctrl+C at {at} s of a 1600x1200 recording from the start: ended after {ms:.0f} ms")
# One interrupt delivered twice is still one: the file is finished.
ms = interrupt(at, at - 1.5, ["--size", "320x240"], f"SIGINT twice at {at} s", twice=True)
if ms is not None:
    print(f"SIGINT twice at {at} s: ended after {ms:.0f} ms with the file whole")
done()
PY
  ;;

window-exit)
  ! sanitized || { echo "skipped: timed in a build without sanitizers (see the sanitizers check)"; exit 77; }
  need Xvfb
  cat > window.py <<'PY'
import ctypes, os, re, time
from early_exit import *

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]

class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                           ctypes.POINTER(ctypes.c_uint)]
x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_void_p)]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                           ctypes.POINTER(XEvent)]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XFree.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(None)

def intro_window():
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    x11.XQueryTree(display, x11.XDefaultRootWindow(display), ctypes.byref(root),
                   ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count))
    found = None
    for i in range(count.value):
        name = ctypes.c_void_p()
        if x11.XFetchName(display, children[i], ctypes.byref(name)) and name.value:
            if b"32 KB intro" in ctypes.string_at(name.value):
                found = children[i]
            x11.XFree(name)
    if children:
        x11.XFree(children)
    return found

def close_window(window):
    """What a window manager sends when the user clicks the close button."""
    ev = XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = window
    ev.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(ev))
    x11.XFlush(display)

end = end_time()
env = dict(os.environ, SDL_AUDIODRIVER="dummy")
points = [1.0, round(end * 0.3, 2), round(end * 0.55, 2), round(end * 0.8, 2), round(end + 1.5, 2)]
# With sound the machine keeps pace with the audio device, muted with the
# host's clock.
ways = (("close", 0, []), ("ctrl+c", 130, []), ("close", 0, ["--mute"]), ("ctrl+c", 130, ["--mute"]))
latencies = {"close": [], "ctrl+c": []}
for at in points:
    for how, expect, mute in ways:
        d = os.path.join(os.environ["WORK"], f"win{at}{how}{len(mute)}")
        os.mkdir(d)
        seek = [] if at < 2 else ["--seek", str(round(at - 0.5, 2))]
        run = Run([INTRO, "--window", "640x480", "--capture", f"{at}:{d}/shown.png"] + seek + mute,
                  env)
        seen = run.wait_until(lambda t: "captured the frame of" in t, 60)
        label = f"{how} at {at} s{' (muted)' if mute else ''}"
        if seen:
            if how == "close":
                window = intro_window()
                check(window is not None, f"{label}: no window")
                run.signal_ns = time.monotonic_ns()
                close_window(window)
            else:
                run.ctrl_c()
        rc = run.finish()
        if not check(seen, f"{label}: the window never showed {at} s (exit {rc}): {run.text()}"):
            continue
        ms = run.latency_ms()
        latencies[how].append((ms, label))
        check(rc == expect, f"{label}: exit {rc}, expected {expect}")
        check(ms * 1e6 < LIMIT_NS, f"{label}: ended {ms:.1f} ms after the request")
        check(run.terminal_sane(), f"{label}: terminal settings changed")
        check(outputs_whole(d) == ["shown.png"], f"{label}: files {os.listdir(d)}")
print(f"window ended at {', '.join(map(str, points))} s (of {end} s and the closing screen)")
summary("window closed", latencies["close"])
summary("Ctrl+C in the window's terminal", latencies["ctrl+c"])
done()
PY
  "$here/with_xvfb.sh" python3 window.py
  ;;

*) echo "unknown check $what" >&2; exit 2 ;;
esac
