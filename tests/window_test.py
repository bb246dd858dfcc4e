#!/usr/bin/python3
"""End-to-end checks of the window as a player, each on an X server of its own.

  window_test.py INTRO pacing       frames at their own times on the sound device's
                                    clock (and on the host clock when muted)
  window_test.py INTRO first-frame  the first frame soon after the start, for a seek
                                    and every scene
  window_test.py INTRO rectangle    the one 4:3 rectangle at several window sizes and
                                    scalings, black around it
  window_test.py INTRO keys         pause, seeks, scenes, mute, F12 and Esc
  window_test.py INTRO replay       a key seek's sound and pictures as the offline run's
  window_test.py INTRO outside      the window destroyed from outside, the display lost
  window_test.py INTRO volume       --volume scales the card's sound by the cube of it
  window_test.py INTRO pulse        with a fresh PulseAudio server, moving pictures from the
                                    start while the server starts its stream
  window_test.py INTRO end          --keep-open stays until a key, --loop starts again
  window_test.py INTRO message      the short message on the picture after a seek
  window_test.py INTRO steps        frame steps while paused (. and ,) and a second's
                                    (Shift+Left/Right): the offline frames of those times
  window_test.py INTRO help         the keys' help (? and F1) shown and taken away
  window_test.py INTRO remember     the size, place and volume kept for the next run, not
                                    with --no-remember; a damaged file, a place off the
                                    displays, a folder that cannot be written
  window_test.py INTRO still-message  paused, a second message replaces the first on the picture
  window_test.py INTRO held         a seek key pressed 60 times settles on its target at once;
                                    held down, the picture follows it, then plays on
  window_test.py INTRO inspector    I opens and closes the inspector; the rows it shows are
                                    the player's trace's (modrender --stored --trace) and its
                                    scenes the timeline's at the frames' times; F12 takes it

The window writes what it presents to --present-log: per new frame the host's
CLOCK_MONOTONIC just before the present (Python's time.monotonic_ns()), the
frame's virtual time, its retrace, its rectangle in the window and its size,
then "# frame SECONDS HASH" with the frame's line of --frame-hashes;
"# message NS TEXT" for each short message it puts on the picture;
"# inspector NS open|closed" and, while it is open, "# inspector NS row
SECONDS ORDER PATTERN ROW SCENE" for each new row or scene the inspector
shows, with the virtual time of the frame it shows it for.
Each window has a configuration folder of its own (XDG_CONFIG_HOME).
The sound goes through SDL's disk driver into a file, which grows as the
device plays. Timing bounds hold on a busy 2-core machine; the figures are
printed. Exits 77 (skipped) when a tool it needs is missing. With
WINDOW_TEST_KEEP=1 the work folder (logs, device files, pictures) is kept.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import wave

REFRESH_HZ = 25175000 / 359200  # the VGA's retrace
CROSSFADE = 128                 # device frames: a seek's sound fades in over what played
FRAME_S = 1 / REFRESH_HZ
RATE = 48000                    # device frames per second, 4 bytes each
SCREEN = (1280, 1024)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testlib import (XServer, check, failures, need, read_present_log, rows_read_by,  # noqa: E402
                     say, sound_env, trace_rows)


try:
    import numpy as np
except ImportError:
    say("skipped: python3-numpy is not installed")
    sys.exit(77)

if len(sys.argv) != 3:
    sys.exit(__doc__)
INTRO = os.path.realpath(sys.argv[1])
WHAT = sys.argv[2]
WORK = None  # the work folder, made once the tools are there


def intro_output(*args):
    return subprocess.run([INTRO, *args], capture_output=True, text=True, check=True).stdout


def scene_starts():
    """[(seconds, name)] of a whole run, from --timeline."""
    out = intro_output("--headless", "--timeline", "-")
    starts = [(float(t), n) for t, n in re.findall(r"^([0-9.]+) ([a-z]+)$", out, re.M)]
    assert starts and starts[-1][1] == "end", out
    return starts


def decode_png(path):
    """An RGB picture as an array of H x W x 3."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0", path],
                           capture_output=True, text=True, check=True).stdout
    w, h = map(int, probe.strip().split(","))
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                          "rgb24", "-"], capture_output=True, check=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(h, w, 3)


def offline_picture(seconds, name, *args):
    """The offline screenshot at a virtual time (by default at the VGA's resolution)."""
    path = os.path.join(WORK, name)
    intro_output("--headless", *(args or ["--native"]), "--screenshot", f"{seconds}:{path}")
    return decode_png(path)


def offline_sound():
    """The whole run's sound offline, as frames x 2 of int16."""
    path = os.path.join(WORK, "offline.wav")
    if not os.path.exists(path):
        intro_output("--headless", "--wav", path)
    with wave.open(path) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (2, 2, RATE)
        return np.frombuffer(w.readframes(w.getnframes()), "<i2").reshape(-1, 2)


def leading_silence(frames):
    loud = np.flatnonzero(np.any(frames != 0, axis=1))
    return int(loud[0]) if len(loud) else len(frames)


WINDOW = object()  # the window's id in Run.xdotool's arguments


class Run:
    """One window of the intro on an X server, its sound through the disk driver."""

    def __init__(self, x, name, args, size=(800, 600), sound=True, env=None):
        self.x, self.name = x, name
        self.dir = os.path.join(WORK, name)
        os.makedirs(self.dir)
        self.log = os.path.join(self.dir, "presents.txt")
        self.device = os.path.join(self.dir, "device.raw")
        # What the window remembers stays with this run, unless `env` says.
        config = dict(XDG_CONFIG_HOME=os.path.join(self.dir, "config"))
        env = dict(sound_env(x.env, self.device if sound else None), **dict(config, **(env or {})))
        self.err_path = os.path.join(self.dir, "stderr.txt")
        self.wid = None
        self.exit_ns = None
        with open(self.err_path, "w") as err:
            self.start_ns = time.monotonic_ns()
            self.proc = subprocess.Popen(
                [INTRO, *(["--window", f"{size[0]}x{size[1]}"] if size else []),
                 "--present-log", self.log, *args],
                env=env, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=err)
        self.waiter = threading.Thread(target=self._wait, daemon=True)
        self.waiter.start()

    def _wait(self):
        self.proc.wait()
        self.exit_ns = time.monotonic_ns()

    def since_start(self, ns):
        return (ns - self.start_ns) / 1e9

    def window(self, timeout=60):
        """The window's X id, once it is mapped and answers: this process's (its
        _NET_WM_PID), not one an earlier run's is still closing on a busy machine.
        SDL may open a first window and replace it at once by another (for
        OpenGL), so the newest of them counts once it has stayed for a moment,
        and xdotool() looks again should it go all the same."""
        deadline = time.monotonic() + timeout
        candidate = None
        while self.wid is None:
            found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid",
                                    str(self.proc.pid), "--name", "Sideways"], env=self.x.env,
                                   capture_output=True, text=True, timeout=timeout).stdout.split()
            newest = max(found, key=int, default=None)
            answers = newest is not None and subprocess.run(
                ["xdotool", "getwindowname", newest], env=self.x.env,
                capture_output=True).returncode == 0
            if answers and newest == candidate:
                self.wid = newest
                break
            candidate = newest if answers else None
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.finish(1)
                raise SystemExit(f"{self.name}: no window within {timeout} s: {self.notes()}")
            time.sleep(0.2)
        return self.wid

    def xdotool(self, *args, timeout=60):
        """Runs xdotool with the window's id for WINDOW in `args`; a window that has
        gone (the one SDL replaced) is looked for again, within `timeout` s."""
        deadline = time.monotonic() + timeout
        while True:
            command = ["xdotool", *[self.window() if a is WINDOW else a for a in args]]
            r = subprocess.run(command, env=self.x.env, capture_output=True, text=True)
            if r.returncode == 0:
                return r.stdout
            if ("BadWindow" not in r.stderr or time.monotonic() > deadline or
                    self.proc.poll() is not None):
                raise subprocess.CalledProcessError(r.returncode, command, r.stdout, r.stderr)
            self.wid = None

    def geometry(self):
        out = self.xdotool("getwindowgeometry", "--shell", WINDOW)
        g = dict(line.split("=") for line in out.split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def key(self, name):
        """Types a key into the window; returns the host time just before."""
        self.window()
        ns = time.monotonic_ns()
        self.xdotool("key", "--window", WINDOW, name)
        return ns

    def sleep_until(self, seconds_after_start):
        time.sleep(max(0.0, seconds_after_start - self.since_start(time.monotonic_ns())))

    def device_size(self):
        try:
            return os.stat(self.device).st_size // 4 * 4
        except FileNotFoundError:
            return 0

    def device_frames(self, begin, end):
        """What the device played between two of its sizes, as frames x 2."""
        with open(self.device, "rb") as f:
            f.seek(begin)
            return np.frombuffer(f.read(end - begin), "<i2").reshape(-1, 2)

    def finish(self, timeout=30):
        """The exit status, once the program has ended (killed after timeout s)."""
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            check(False, f"{self.name}: still running {timeout} s later; killed")
            rc = None
        self.waiter.join()
        return rc

    def notes(self):
        """The program's stderr without the disk driver's warnings."""
        with open(self.err_path) as f:
            return [l.rstrip("\n") for l in f if not l.startswith("CRITICAL:")]

    def presents(self):
        """The present log as columns: host s since the start, virtual s, retrace,
        x, y, w, h, frame width, frame height."""
        return np.array(read_present_log(self.log, self.start_ns), dtype=float).reshape(-1, 9)


    def log_notes(self, kind):
        """The rest of each "# KIND ..." line of the present log."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [l[len(kind) + 3:].rstrip("\n") for l in f if l.startswith(f"# {kind} ")]

    def frames(self):
        """[(virtual seconds as --frame-hashes writes them, hash)] of the frames presented."""
        return [tuple(n.split()[:2]) for n in self.log_notes("frame")]

    def key_for_frame(self, name, timeout=20):
        """Types a key, then waits for the next frames presented; returns them (or [])."""
        n = len(self.frames())
        self.key(name)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            f = self.frames()
            if len(f) > n:
                time.sleep(0.15)  # a frame that should not follow has its chance
                return self.frames()[n:]
            time.sleep(0.01)
        return []

    def messages(self):
        """[(host s since the start, text)] of the short messages on the picture."""
        out = []
        for n in self.log_notes("message"):
            ns, text = n.split(" ", 1)
            out.append(((int(ns) - self.start_ns) / 1e9, text))
        return out


def fitted_rect(w, h, fw, fh, scale):
    """Where a frame of fw x fh goes in a window of w x h: the same 4:3 rectangle for
    every frame; with integer the largest 400 * k lines high, 4:3 at that height."""
    rw, rh = (h * 4 // 3, h) if w * 3 > h * 4 else (w, w * 3 // 4)
    x, y = (w - rw) // 2, (h - rh) // 2
    if scale != "integer" or rh < 400:
        return x, y, rw, rh
    ih = rh // 400 * 400
    iw = min(rw, ih * 4 // 3)
    return x + (rw - iw) // 2, y + (rh - ih) // 2, iw, ih


def jump_after(p, ns_s):
    """The first discontinuity of virtual time after a host time: (from, to), the
    virtual times of the frames either side of it."""
    host, virt = p[:, 0], p[:, 1]
    for i in range(len(p) - 1):
        dh, dv = host[i + 1] - host[i], virt[i + 1] - virt[i]
        if host[i + 1] > ns_s and abs(dv - dh) > 0.3 + 0.1 * dh:
            return virt[i], virt[i + 1]
    return None


def shown_at(p, t):
    """The virtual time of the frame on screen at host time t (s since the start)."""
    i = np.searchsorted(p[:, 0], t) - 1
    return p[i, 1] if i >= 0 else None


# --- pacing ---------------------------------------------------------------------------------

def local_fit(x, y, at, half):
    m = np.abs(x - at) <= half
    if m.sum() < 5:
        return None
    return np.polyfit(x[m], y[m], 1)


def pacing_figures(label, p):
    """Fits the presents after the first against the frame clock; returns the rate
    (virtual against host seconds), checks the spread and the late frames."""
    host, virt = p[1:, 0], p[1:, 1]
    if not check(len(host) >= 100, f"{label}: only {len(host)} presents"):
        return None
    b, a = np.polyfit(virt, host, 1)
    line = np.abs(host - (a + b * virt)) * 1e3
    # The clock may drift slowly with the device's own pace: the due time of a
    # frame is the line through the presents of a second around it.
    due = np.full(len(virt), np.nan)
    for i, v in enumerate(virt):
        fit = local_fit(virt, host, v, 0.5)
        if fit is not None:
            due[i] = np.polyval(fit, v)
    off = np.abs(host - due)[~np.isnan(due)] * 1e3
    late = [(virt[i], (host[i] - due[i + 1]) * 1e3) for i in range(len(virt) - 1)
            if host[i] > due[i + 1]]
    say(f"{label}: {len(host)} presents over {virt[-1] - virt[0]:.2f} s; rate {1 / b:.5f}; "
        f"off one line: 95% within {np.percentile(line, 95):.3f} ms, at most {line.max():.3f} ms; "
        f"off the local line: 95% within {np.percentile(off, 95):.3f} ms, at most "
        f"{off.max():.3f} ms; {len(late)} shown after their successor was due")
    for v, ms in late:
        say(f"  the frame of {v:.3f} s was shown {ms:.2f} ms after its successor was due")
    check(np.percentile(off, 95) <= 4.0,
          f"{label}: presents 95% within {np.percentile(off, 95):.2f} ms of their times (limit 4)")
    check(len(late) <= 5, f"{label}: {len(late)} frames shown after their successor was due")
    return 1 / b


def test_pacing():
    starts = scene_starts()
    end = starts[-1][0]
    with XServer(SCREEN) as x:
        # With sound: the device's clock. SDL's disk driver sleeps whole
        # milliseconds per buffer, so it plays a few percent off real time and
        # its pace wanders with the load; the frames must follow it. The file's
        # size is sampled as it grows.
        run = Run(x, "sound", ["--seek", f"{end - 11:.3f}", "--stats"])
        growth = []
        while run.proc.poll() is None:
            size = run.device_size()
            if not growth or size != growth[-1][1]:
                growth.append((time.monotonic_ns(), size))
            time.sleep(0.0005)
        rc = run.finish()
        for note in run.notes():
            if note.startswith("sideways-intro: "):
                say("  " + note)
        check(rc == 0, f"sound: exit {rc}")
        p = run.presents()
        rate = pacing_figures("with sound", p)
        with open(os.path.join(run.dir, "device-growth.txt"), "w") as f:
            f.writelines(f"{ns} {size}\n" for ns, size in growth)
        g = np.array([((ns - run.start_ns) / 1e9, size / 4 / RATE) for ns, size in growth[1:]])
        host, virt = p[1:, 0], p[1:, 1]
        if rate:
            g = g[(g[:, 0] >= host[0] - 0.5) & (g[:, 0] <= host[-1] + 0.5)]
        if rate and check(len(g) > 100, f"sound: the device file grew {len(g)} times"):
            # The device's own pace, and the sound heard when each frame was
            # presented (from the device's position around then).
            dev_rate = np.polyfit(g[:, 0], g[:, 1], 1)[0]
            heard = np.array([np.polyval(local_fit(g[:, 0], g[:, 1], t, 0.5), t) for t in host])
            lead = virt - heard
            spread = np.abs(lead - np.median(lead)) * 1e3
            say(f"with sound: the device plays {dev_rate:.5f} x real time, the frames "
                f"{rate / dev_rate:.5f} x the device; picture against sound: 95% within "
                f"{np.percentile(spread, 95):.2f} ms of its median, at most {spread.max():.2f} ms")
            check(abs(rate / dev_rate - 1) < 0.005,
                  f"sound: frames at {rate:.5f} x real time, the device at {dev_rate:.5f}")
            check(np.percentile(spread, 95) <= 15,
                  f"sound: picture against sound 95% within {np.percentile(spread, 95):.2f} ms "
                  "(limit 15)")

        # Muted: the host's clock, at the VGA's own rate.
        run = Run(x, "mute", ["--seek", f"{end - 5:.3f}", "--mute"], sound=False)
        rc = run.finish()
        check(rc == 0, f"mute: exit {rc}")
        rate = pacing_figures("muted", run.presents())
        if rate:
            check(abs(rate - 1) < 0.001, f"muted: frames at {rate:.5f} x real time, expected 1")


# --- first frame ----------------------------------------------------------------------------

FIRST_FRAME_LIMIT_S = 1.5   # 0.3 on a calm machine


def test_first_frame():
    # From power-on the first frame shown is the run's first, however long the
    # window takes to open.
    cases = [("power-on", [], 0.0), ("seek 60", ["--seek", "60"], 60.0)]
    cases += [(name, ["--start-at", name], t) for t, name in scene_starts()]
    figures = []
    with XServer(SCREEN) as x:
        for label, args, target in cases:
            run = Run(x, label.replace(" ", "_"), args + ["--stats"])
            run.window()
            # The log is written in blocks: read it once the run is over.
            run.sleep_until(FIRST_FRAME_LIMIT_S + 0.1)
            quit_ns = run.key("Escape")
            rc = run.finish()
            check(rc == 0, f"{label}: exit {rc} after Esc")
            p = run.presents()
            own = next((n for n in run.notes() if "first frame after" in n), "")
            if not check(len(p) > 0 and p[0, 0] < run.since_start(quit_ns),
                         f"{label}: no frame within {FIRST_FRAME_LIMIT_S + 0.1} s"):
                continue
            first, shown = p[0, 0], p[0, 1]
            figures.append((first, label))
            say(f"{label}: first frame {first * 1e3:.0f} ms after the start, at {shown:.3f} s "
                f"(intro's own figure: {own.split('first frame after ')[-1].split(';')[0]})")
            check(first <= FIRST_FRAME_LIMIT_S,
                  f"{label}: first frame after {first:.3f} s (limit {FIRST_FRAME_LIMIT_S})")
            check(target <= shown + 1e-6 <= target + 2 * FRAME_S,
                  f"{label}: first frame at {shown:.4f} s, expected the one at {target} s")
            if label == "power-on" and len(p) > 1:
                # The title fades in with every frame: the next ones follow on.
                check(p[1, 1] - shown <= 2 * FRAME_S + 1e-6,
                      f"power-on: the frame after the first at {p[1, 1]:.4f} s, after "
                      f"{(p[1, 1] - shown) / FRAME_S:.0f} frames")
    if figures:
        times = sorted(f for f, _ in figures)
        say(f"first frame: median {times[len(times) // 2] * 1e3:.0f} ms, at most "
            f"{times[-1] * 1e3:.0f} ms ({max(figures)[1]}); {sum(t > 0.3 for t in times)} of "
            f"{len(times)} above 0.3 s")


# --- the picture's rectangle ----------------------------------------------------------------

def grab(run):
    """The window's pixels as the X server has them."""
    x0, y0, w, h = run.geometry()
    raw = subprocess.run(["ffmpeg", "-v", "error", "-f", "x11grab", "-draw_mouse", "0",
                          "-video_size", f"{w}x{h}", "-i", f"{run.x.display}+{x0},{y0}",
                          "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         env=run.x.env, capture_output=True, check=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(h, w, 3)


def check_picture(label, shot, frame, rect):
    """The window's pixels against the frame drawn in rect: black outside, the
    frame's colours at the centres of its pixels inside."""
    x, y, w, h = rect
    fh, fw = frame.shape[:2]
    outside = np.ones(shot.shape[:2], bool)
    outside[y:y + h, x:x + w] = False
    lit_outside = int(np.any(shot[outside] != 0, axis=1).sum())
    cx = x + (2 * np.arange(fw) + 1) * w // (2 * fw)
    cy = y + (2 * np.arange(fh) + 1) * h // (2 * fh)
    centres = shot[cy][:, cx].astype(int)
    lit = np.any(frame != 0, axis=2)
    dark = int((lit & np.all(centres == 0, axis=2)).sum())
    close = np.all(np.abs(centres - frame) <= 8, axis=2)
    say(f"{label}: {lit_outside} lit pixels outside {w}x{h}+{x}+{y}; of the frame's "
        f"{fw * fh} pixels ({int(lit.sum())} lit) {int(close.sum())} match at their centres, "
        f"{dark} lit ones show black")
    check(lit_outside == 0, f"{label}: {lit_outside} pixels outside the rectangle are not black")
    check(dark == 0, f"{label}: {dark} of the frame's lit pixels are black in the window")
    check(close.mean() >= 0.98, f"{label}: only {close.mean():.1%} of the frame's pixels shown")


def check_sharp_columns(label, shot, frame, rect):
    """Sharp scaling as the CPU scaler draws it: of each source pixel inside the
    frame, every output column (and row) farther than half the ramp (e / n of a pixel,
    e the pixels left over) from its edges shows its colour: k = out // n pure columns
    for every inner source pixel, however the rectangle falls."""
    x, y, w, h = rect
    fh, fw = frame.shape[:2]

    def pure(out, n):
        """Output pixels (indices) that must show source pixel c, per c."""
        span, ramp = out / n, out / n - out // n
        centres = np.arange(out) + 0.5
        c = np.floor(centres / span).astype(int)
        into = centres - c * span
        inner = (into >= ramp / 2) | (c == 0)
        inner &= (span - into >= ramp / 2) | (c == n - 1)
        return c, inner

    cx, px = pure(w, fw)
    cy, py = pure(h, fh)
    # Rows whose centre lies in the middle of their source row, all columns.
    rows = np.flatnonzero(py)
    got = shot[y + rows][:, x:x + w].astype(int)
    want = frame[cy[rows]][:, cx].astype(int)
    # Source pixels whose centre shows another colour (the frame on screen may
    # differ from the offline one in a few pixels) are left out.
    mx = x + (2 * np.arange(fw) + 1) * w // (2 * fw)
    my = y + (2 * np.arange(fh) + 1) * h // (2 * fh)
    same = np.all(np.abs(shot[my][:, mx].astype(int) - frame.astype(int)) <= 3, axis=2)
    bad = np.any(np.abs(got - want) > 3, axis=2) & px[None, :] & same[cy[rows]][:, cx]
    widths = np.bincount(cx[px], minlength=fw)[1:-1]
    say(f"{label}: {int(bad.sum())} of {int(px.sum()) * len(rows)} pure pixels off their "
        f"source pixel's colour ({int((~same).sum())} source pixels left out); inner source "
        f"columns {widths.min()}..{widths.max()} pure columns wide")
    check(bad.sum() <= len(rows),
          f"{label}: {int(bad.sum())} pixels that must be pure are blends or wrong")


def test_rectangle():
    starts = dict((n, t) for t, n in scene_starts())
    # The window draws into its surface where OpenGL is drawn on the CPU, as
    # here; INTRO_RENDERER=gpu takes the SDL renderer's path all the same.
    cases = [((800, 600), "sharp", ""), ((1000, 750), "sharp", ""), ((1024, 700), "sharp", ""),
             ((700, 800), "sharp", ""), ((1024, 700), "nearest", ""),
             ((1000, 750), "integer", ""), ((1024, 700), "integer", ""),
             ((1280, 960), "integer", ""), ((1000, 750), "sharp", "gpu"),
             ((1024, 700), "integer", "gpu"), ((1000, 750), "crt", ""), ((1000, 750), "crt", "gpu")]
    with XServer(SCREEN) as x:
        for size, scale, renderer in cases:
            label = f"{size[0]}x{size[1]} {scale}" + (f" {renderer}" if renderer else "")
            # The plasma fills the whole frame; 5 s on, the cube's end and then
            # the closing text screen.
            run = Run(x, label.replace(" ", "_"),
                      ["--seek", f"{starts['cube'] - 1:.3f}", "--scale", scale], size=size,
                      env={"INTRO_RENDERER": renderer} if renderer else None)
            run.window()
            deadline = time.monotonic() + 10
            while not grab(run).any() and time.monotonic() < deadline:
                pass
            pause = run.since_start(run.key("space"))
            time.sleep(0.3)
            t0 = run.since_start(time.monotonic_ns())
            shot = grab(run)
            t1 = run.since_start(time.monotonic_ns())
            run.key("space")
            time.sleep(0.2)
            run.key("Right")
            time.sleep(2.0)
            run.key("Escape")
            rc = run.finish()
            check(rc == 0, f"{label}: exit {rc}")
            p = run.presents()
            check(not np.any((p[:, 0] > pause + 0.1) & (p[:, 0] < t1)),
                  f"{label}: frames presented while paused")
            for fw, fh in ((320, 200), (640, 400)):
                want = fitted_rect(*size, fw, fh, scale)
                rects = {tuple(int(v) for v in r) for r in p[(p[:, 7] == fw) & (p[:, 8] == fh), 3:7]}
                say(f"{label}: {fw}x{fh} frames drawn in {sorted(rects)}, expected {want}")
                check(rects == {want}, f"{label}: {fw}x{fh} frames in {sorted(rects)}, "
                      f"expected {want}")
            shown = shown_at(p, t0)
            i = np.searchsorted(p[:, 0], t0) - 1
            if check(shown is not None and p[i, 7] == 320,
                     f"{label}: no graphics frame on screen at the grab"):
                frame = offline_picture(f"{shown - 1e-6:.9f}", f"{run.name}.png")
                rect = fitted_rect(*size, 320, 200, scale)
                if scale == "crt":
                    # The monitor's look changes every pixel's level; nothing lies
                    # outside its rectangle.
                    x0, y0, w0, h0 = rect
                    outside = np.ones(shot.shape[:2], bool)
                    outside[y0:y0 + h0, x0:x0 + w0] = False
                    lit = int(np.any(shot[outside] != 0, axis=1).sum())
                    check(lit == 0, f"{label}: {lit} pixels outside the rectangle are lit")
                else:
                    check_picture(f"{label}, the frame of {shown:.3f} s", shot, frame, rect)
                if scale in ("sharp", "integer"):
                    check_sharp_columns(f"{label}, the frame of {shown:.3f} s", shot, frame, rect)


# --- keys -----------------------------------------------------------------------------------

def test_keys():
    starts = scene_starts()
    times = [t for t, _ in starts]

    def next_start(v):
        return next(t for t in times if t > v + 1e-6)

    def page_up_target(v):
        cur = max(t for t in times if t <= v + 1e-6)
        earlier = [t for t in times if t < cur]
        return cur if v - cur >= 2 or not earlier else earlier[-1]

    with XServer(SCREEN) as x:
        shots = os.path.join(WORK, "shots")
        os.mkdir(shots)
        # In the face scene, where every frame differs from the one before.
        run = Run(x, "keys", ["--seek", "12", "--capture-dir", shots])
        run.window()
        run.sleep_until(1.3)
        k, sizes = {}, {}

        def press(name, wait, tag=None):
            k[tag or name] = run.since_start(run.key(name))
            time.sleep(wait)

        def size(tag):
            sizes[tag] = run.device_size()

        size("pause")
        press("space", 0.3, "pause")
        size("paused")
        time.sleep(0.8)
        size("resume")
        press("space", 0.7, "resume")
        press("Right", 0.6)
        press("Left", 0.6)
        press("Next", 0.6)
        press("Prior", 3.0, "Prior early")
        press("Prior", 0.6, "Prior late")
        press("m", 0.3, "mute")
        size("muted")
        time.sleep(0.5)
        size("unmute")
        press("m", 0.4, "unmute")
        size("unmuted")
        time.sleep(0.3)
        size("unmuted later")
        press("F12", 0.4)
        press("Home", 0.7)
        press("Escape", 0)
        rc = run.finish()
        quit_ms = (run.exit_ns - run.start_ns) / 1e6 - k["Escape"] * 1e3
        check(rc == 0, f"keys: exit {rc} after Esc")
        say(f"Esc: the program ended {quit_ms:.0f} ms after the key")
        check(quit_ms < 1000, f"keys: the program ended {quit_ms:.0f} ms after Esc")
        p = run.presents()

        # Pause: no frame while paused, and the frame after it is the successor
        # of the one before.
        held = p[(p[:, 0] > k["pause"] + 0.1) & (p[:, 0] < k["resume"])]
        near = np.flatnonzero((p[:, 0] > k["pause"] - 0.3) & (p[:, 0] < k["resume"] + 0.5))
        if check(len(near) > 2, "pause: no frames around the pause"):
            i = near[np.argmax(np.diff(p[near, 0]))]
            gap, moved = p[i + 1, 0] - p[i, 0], p[i + 1, 1] - p[i, 1]
            say(f"pause of {k['resume'] - k['pause']:.2f} s: {len(held)} frames while paused, "
                f"a gap of {gap:.2f} s between presents, virtual time moved {moved * 1e3:.1f} ms")
            check(len(held) == 0, f"pause: {len(held)} frames presented while paused")
            check(gap >= k["resume"] - k["pause"] - 0.1, f"pause: a gap of only {gap:.2f} s")
            check(0 < moved <= 1.5 * FRAME_S, f"pause: virtual time moved {moved:.3f} s")

        # The device plays silence while paused or muted, sound otherwise.
        for what, lo, hi, silent in (
                ("before the pause", max(0, sizes["pause"] - 2 * RATE), sizes["pause"], False),
                ("paused", sizes["paused"], sizes["resume"], True),
                ("muted", sizes["muted"], sizes["unmute"], True),
                ("unmuted", sizes["unmuted"], sizes["unmuted later"], False)):
            d = run.device_frames(lo, hi)
            loud = int(np.any(d != 0, axis=1).sum())
            say(f"device {what}: {len(d) / RATE * 1e3:.0f} ms played, {loud} frames not silent")
            check(len(d) >= RATE // 5, f"device {what}: only {len(d)} frames played")
            check((loud == 0) if silent else (loud > len(d) // 4),
                  f"device {what}: {loud} of {len(d)} frames not silent")

        # Seeks: where the frames go on from.
        for key, target, what in (("Right", lambda v: v + 5, "5 s on"),
                                  ("Left", lambda v: v - 5, "5 s back"),
                                  ("Next", next_start, "the next scene"),
                                  ("Prior early", page_up_target, "the scene before"),
                                  ("Prior late", page_up_target, "this scene's start"),
                                  ("Home", lambda v: 0.0, "the start")):
            j = jump_after(p, k[key])
            if not check(j is not None, f"{key}: the frames never jumped"):
                continue
            frm, to = j
            want = target(frm)
            say(f"{key}: from {frm:.3f} s to {to:.3f} s ({what}: {want:.3f} s)")
            check(want - 2 * FRAME_S <= to <= want + 2 * FRAME_S,
                  f"{key}: from {frm:.3f} s to {to:.3f} s, expected {what} at {want:.3f} s")

        check_capture("F12", run, shots, p, k["F12"])


def check_capture(label, run, shots, p, key_s):
    """F12: one file, named by the time of the frame shown at the key, whose pixels are
    the offline screenshot's at that time."""
    names = os.listdir(shots)
    noted = [n.split("sideways-intro: screenshot ", 1)[1] for n in run.notes()
             if n.startswith("sideways-intro: screenshot ")]
    if not check(len(names) == 1 and re.fullmatch(r"intro-\d{3}\.\d{3}\.png", names[0]),
                 f"{label}: files {names}"):
        return
    check(noted == [os.path.join(shots, names[0])], f"{label}: noted {noted}")
    at = names[0][6:13]
    on_screen = shown_at(p, key_s)
    say(f"{label}: {names[0]}; on screen at the key: the frame of {on_screen:.4f} s")
    check(on_screen - 0.001 <= float(at) <= on_screen + 3 * FRAME_S,
          f"{label}: {names[0]} is not the frame shown ({on_screen:.4f} s)")
    window = decode_png(os.path.join(shots, names[0]))
    offline = offline_picture(at, f"offline-{label}.png", "--size", "1600x1200")
    differ = int(np.any(window != offline, axis=2).sum()) if window.shape == offline.shape \
        else -1
    say(f"{label}: {window.shape[1]}x{window.shape[0]}, {differ} pixels differ from the "
        f"offline screenshot at {at} s")
    check(differ == 0, f"{label}: {differ} pixels differ from the offline screenshot")


def device_index_of(dev, block):
    """Where `block` (frames x 2) first lies in the device's frames, or None."""
    def words(f):  # one 32-bit word a frame
        u = f.astype(np.uint16).astype(np.uint32)
        return u[:, 0] << 16 | u[:, 1]

    d, b = words(dev), words(block)
    for i in np.flatnonzero(d[:len(d) - len(b) + 1] == b[0]):
        if np.array_equal(d[i:i + len(b)], b):
            return int(i)
    return None


# --- replays --------------------------------------------------------------------------------

def test_replay():
    """A key seek replays the machine from power-on: from the target on the device
    plays the offline run's samples at the same virtual times, bit for bit, and F12
    after several seeks is the offline screenshot of its time."""
    sound = offline_sound()
    with XServer(SCREEN) as x:
        shots = os.path.join(WORK, "shots")
        os.mkdir(shots)
        # From the flight, whose terrain and typing depend on everything before.
        run = Run(x, "replay", ["--seek", "44", "--capture-dir", shots])
        run.window()
        run.sleep_until(1.5)
        k, sizes = {}, {}

        def press(name, wait, tag=None):
            tag = tag or name
            sizes[tag] = run.device_size()
            k[tag] = run.since_start(run.key(name))
            time.sleep(wait)

        press("Left", 2.0)  # 5 s back, into the flight's start
        press("Home", 2.0)  # the start
        for i in range(4):  # the credits, the face, the terrain, the flight
            press("Next", 0.8, f"Next {i + 1}")
        time.sleep(0.7)
        press("F12", 0.4)
        press("Escape", 0)
        rc = run.finish()
        check(rc == 0, f"replay: exit {rc}")
        p = run.presents()
        dev = run.device_frames(0, run.device_size())

        for key, until in (("Left", "Home"), ("Home", "Next 1")):
            j = jump_after(p, k[key])
            if not check(j is not None, f"{key}: the frames never jumped"):
                continue
            # The target's samples (within one), after the new run's first ones,
            # which fade in over what played before.
            first = int(np.ceil(j[1] * RATE)) + 1 + CROSSFADE
            lo = max(0, sizes[key] // 4 - RATE // 2)
            at = device_index_of(dev[lo:sizes[until] // 4], sound[first:first + RATE // 10])
            if not check(at is not None, f"{key}: the offline sound at {j[1]:.3f} s is nowhere "
                         "in what the device played after the key"):
                continue
            at += lo
            n = min(RATE, len(dev) - at, len(sound) - first)
            same = int(np.all(dev[at:at + n] == sound[first:first + n], axis=1).sum())
            say(f"{key}: to {j[1]:.3f} s; the device plays the offline sound from there on: "
                f"{same} of {n} frames equal")
            check(n >= RATE // 2 and same == n,
                  f"{key}: {n - same} of {n} device frames differ from the offline sound")
        # The seek back leaves no silence longer than one device buffer: what
        # played goes on until the replay's sound starts.
        d = run.device_frames(sizes["Left"], sizes["Home"])
        zero = np.concatenate(([0], np.all(d == 0, axis=1).astype(np.int8), [0]))
        runs = np.flatnonzero(np.diff(zero) == -1) - np.flatnonzero(np.diff(zero) == 1)
        longest = int(runs.max()) if len(runs) else 0
        say(f"Left: the longest silence the device played after the key: {longest} frames")
        check(longest <= 512, f"Left: a silence of {longest} frames after the seek (limit 512)")
        check_capture("F12 after seeks", run, shots, p, k["F12"])


# --- the window ended from outside ----------------------------------------------------------

def test_outside():
    cases = (("windowclose", "sideways-intro: the window was closed from outside; stopped"),
             ("X server killed", "sideways-intro: the display connection was lost; stopped"))
    for how, note in cases:
        with XServer(SCREEN) as x:
            run = Run(x, how.replace(" ", "_"), ["--seek", "30", "--stats"])
            run.window()
            run.sleep_until(1.0)
            ns = time.monotonic_ns()
            if how == "windowclose":
                run.xdotool("windowclose", WINDOW)
            else:
                x.kill()
            rc = run.finish(10)
            ms = (run.exit_ns - ns) / 1e6 if run.exit_ns else float("nan")
            notes = run.notes()
            say(f"{how}: exit {rc} after {ms:.0f} ms; stderr: {notes}")
            check(rc == 0, f"{how}: exit {rc}")
            check(ms < 1000, f"{how}: ended {ms:.0f} ms later")
            figures = [n for n in notes if n != note]
            check(notes[:1] == [note], f"{how}: stderr {notes}, expected {note!r} first")
            check(any("frames shown" in n for n in figures) and
                  any("silences heard" in n for n in figures),
                  f"{how}: --stats not printed: {figures}")


# --- volume ---------------------------------------------------------------------------------

def test_volume():
    sound = offline_sound()
    with XServer(SCREEN) as x:
        for volume in (50, 80):
            gain = (volume / 100) ** 3
            run = Run(x, f"volume{volume}", ["--volume", str(volume)])
            run.window()
            run.sleep_until(3.0)
            run.key("Escape")
            rc = run.finish()
            check(rc == 0, f"volume {volume}: exit {rc}")
            dev = run.device_frames(0, run.device_size())
            # The device plays silence from its opening to the run's start, and the
            # card's quietest first samples are silent once scaled down.
            start = leading_silence(dev)
            if not check(len(dev) - start >= RATE, f"volume {volume}: "
                         f"{(len(dev) - start) / RATE:.2f} s of sound from the device"):
                continue
            # A loaded machine may starve the device now and then: it then plays
            # silence, and what follows comes that much later. Each stretch of
            # sound between such gaps is found in the card's sound on its own and
            # compared there.
            compared, worst, pos = 0, 0.0, leading_silence(sound) - start
            for a, b in sound_stretches(dev, start):
                at = locate(dev[a:b], sound, gain, a + pos - RATE // 2, a + pos + RATE // 10)
                pos = at - a
                err = np.abs(dev[a:b] - sound[at:at + b - a] * gain).max()
                worst = max(worst, err)
                compared += b - a
            say(f"volume {volume}: {compared / RATE:.2f} s of sound compared; the device against "
                f"the card's sound times {gain:.6f}: at most {worst:.2f} apart")
            check(compared >= RATE, f"volume {volume}: only {compared / RATE:.2f} s compared")
            check(worst <= 1 + 1e-9, f"volume {volume}: the device's samples are up to "
                  f"{worst:.2f} from the card's times {gain}")


def sound_stretches(frames, start, gap=32, shortest=2048):
    """(begin, end) of the stretches of sound from `start` on, between runs of
    at least `gap` silent frames (an underrun, or a quiet moment of the music);
    those shorter than `shortest` are left out."""
    loud = np.flatnonzero(np.any(frames[start:] != 0, axis=1)) + start
    if not len(loud):
        return []
    cuts = np.flatnonzero(np.diff(loud) > gap)
    begins, ends = np.r_[loud[0], loud[cuts + 1]], np.r_[loud[cuts], loud[-1]] + 1
    return [(a, b) for a, b in zip(begins, ends) if b - a >= shortest]


def locate(stretch, sound, gain, lo, hi):
    """Where in `sound` (times `gain`) `stretch` starts, searched from lo to hi:
    the best match of the two by cross-correlation."""
    lo, hi = max(0, lo), min(len(sound) - len(stretch), hi)
    if hi < lo:
        return lo
    a = stretch.sum(axis=1).astype(float)
    w = sound[lo:hi + len(a)].sum(axis=1).astype(float) * gain
    n = 1 << int(len(w) + len(a)).bit_length()
    corr = np.fft.irfft(np.fft.rfft(w, n) * np.conj(np.fft.rfft(a, n)), n)[:hi - lo + 1]
    return lo + int(np.argmax(corr))


# --- a fresh sound server ---------------------------------------------------------------------

class PulseServer:
    """A PulseAudio server of its own with a null sink, started for one run: its
    stream starts a second or two after the device is opened."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(dir=WORK, prefix="pulse.")
        self.env = {"PULSE_RUNTIME_PATH": self.dir, "XDG_RUNTIME_DIR": self.dir,
                    "SDL_AUDIODRIVER": "pulseaudio", "HOME": self.dir}
        env = dict(os.environ, **self.env)
        subprocess.run(["pulseaudio", "-D", "-n", "--exit-idle-time=-1", "--log-target=stderr",
                        "--load=module-null-sink sink_name=null rate=48000",
                        "--load=module-native-protocol-unix"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        for _ in range(100):
            if subprocess.run(["pactl", "info"], env=env, capture_output=True).returncode == 0:
                break
            time.sleep(0.05)
        self.live_env = env

    def kill(self):
        subprocess.run(["pulseaudio", "--kill"], env=self.live_env, capture_output=True)


MOVING_LIMIT_S = 0.3


def test_pulse():
    """From the first frame on the picture moves: no present gap over 0.3 s while
    the server starts its stream, and the frames' virtual time keeps up with the host
    clock across the hand-over to the device's clock."""
    need("pulseaudio", "pactl")
    with XServer(SCREEN) as x:
        for label, args in (("start", []), ("seek", ["--seek", "60"])):
            server = PulseServer()
            try:
                run = Run(x, f"pulse_{label}", args + ["--stats"], env=server.env)
                run.window()
                run.sleep_until(4.0)
                run.key("Escape")
                rc = run.finish()
            finally:
                server.kill()
            check(rc == 0, f"pulse {label}: exit {rc}")
            for note in run.notes():
                if note.startswith("sideways-intro: "):
                    say("  " + note)
            p = run.presents()
            if not check(len(p) > 10, f"pulse {label}: only {len(p)} frames presented"):
                continue
            first = p[0, 0]
            early = p[p[:, 0] < first + 3.0]
            gaps = np.diff(early[:, 0])
            # Virtual time against host time over the first 3 s: steady, no
            # freeze and no jump at the hand-over.
            lag = (early[:, 1] - early[0, 1]) - (early[:, 0] - first)
            say(f"pulse {label}: first frame {first * 1e3:.0f} ms after the start; in the next "
                f"3 s {len(early)} frames, the longest gap {gaps.max() * 1e3:.0f} ms, virtual "
                f"against host time {lag.min() * 1e3:+.0f}..{lag.max() * 1e3:+.0f} ms")
            check(first <= FIRST_FRAME_LIMIT_S,
                  f"pulse {label}: first frame after {first:.3f} s (limit {FIRST_FRAME_LIMIT_S})")
            check(gaps.max() <= MOVING_LIMIT_S,
                  f"pulse {label}: the picture stood still {gaps.max():.3f} s "
                  f"(limit {MOVING_LIMIT_S})")
            # A device that starts within 0.2 s plays all of the sound: the
            # picture waits that long for it at most.
            check(lag.max() - lag.min() <= 0.25,
                  f"pulse {label}: the picture's time wandered {(lag.max() - lag.min()):.3f} s "
                  "from the host clock")


# --- the end ----------------------------------------------------------------------------------

def test_end():
    end = scene_starts()[-1][0]
    with XServer(SCREEN) as x:
        # --keep-open: still there well after the closing screen's 3 s, with the
        # message; a key then closes it at once.
        run = Run(x, "keep_open", ["--seek", f"{end - 1:.3f}", "--keep-open"], sound=False)
        run.window()
        run.sleep_until(7.0)
        alive = run.proc.poll() is None
        # Seeks from the closing screen: Right past the end a few times, then
        # Home, which plays on from the start.
        for _ in range(3):
            run.key("Right")
            time.sleep(0.15)
        home = run.since_start(run.key("Home"))
        time.sleep(3.0)
        p = run.presents()
        # From the first frame of the start on (the closing screen may be
        # presented once more before it).
        after = p[p[:, 0] > home]
        after = after[np.argmax(after[:, 1] < 0.5):] if np.any(after[:, 1] < 0.5) else after[:0]
        played = after[-1, 1] - after[0, 1] if len(after) else 0
        say(f"keep-open: Right 3 times after the end, then Home: {played:.2f} s played in 3 s "
            f"from {after[0, 1] if len(after) else float('nan'):.3f} s")
        check(len(after) and played > 2.0,
              f"keep-open: Home after the end played {played:.2f} s in 3 s")
        # End: the closing screen again, kept open until a key.
        run.key("End")
        time.sleep(4.5)
        alive = alive and run.proc.poll() is None
        ns = run.key("Return")
        rc = run.finish(10)
        ms = (run.exit_ns - ns) / 1e6 if run.exit_ns else float("nan")
        said = [t for _, t in run.messages()]
        say(f"keep-open: running 7 s on: {alive}; messages {said}; exit {rc} {ms:.0f} ms after "
            "a key")
        check(alive, "keep-open: the window closed by itself")
        check(rc == 0 and ms < 1000, f"keep-open: exit {rc} {ms:.0f} ms after a key")
        check(any("a key closes" in t for t in said), f"keep-open: messages {said}")

        # --loop: after the end, the frames start again from power-on.
        # (The title's picture stands still for 3 s: the credits show it went on.)
        run = Run(x, "loop", ["--seek", f"{end - 1:.3f}", "--loop"], sound=False)
        run.window()
        run.sleep_until(11.0)
        run.key("Escape")
        rc = run.finish(10)
        p = run.presents()
        back = np.flatnonzero(np.diff(p[:, 1]) < -10) if len(p) > 1 else []
        say(f"loop: {len(p)} frames; virtual time went back at {[p[i + 1, 0] for i in back]} "
            f"s to {[p[i + 1, 1] for i in back]} s")
        check(rc == 0, f"loop: exit {rc}")
        check(len(back) == 1 and p[back[0] + 1, 1] < 1.0 and p[-1, 1] > 3.2,
              "loop: the run did not start again from power-on and go on")


# --- the message on the picture -----------------------------------------------------------------

def test_message():
    """After a seek (while paused, so the frame stays) the message gives the time and
    the scene, near the bottom of the picture, and goes after its time."""
    starts = scene_starts()
    with XServer(SCREEN) as x:
        run = Run(x, "message", ["--seek", "20"], sound=False)
        run.window()
        run.sleep_until(1.0)
        run.key("space")
        time.sleep(1.8)  # the pause's own message has gone
        key = run.since_start(run.key("Right"))
        # The picture is grabbed as soon as the seek's message is given, and
        # again once its 1.5 s are over.
        def seek_message():
            return next((at for at, t in run.messages() if at >= key - 0.05 and t != "seeking"),
                        None)

        deadline = time.monotonic() + 10
        while seek_message() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        given = seek_message() or key
        with_message = grab(run)
        grabbed = run.since_start(time.monotonic_ns())
        time.sleep(max(0.0, given + 2.0 - run.since_start(time.monotonic_ns())))
        without = grab(run)
        run.key("Escape")
        rc = run.finish()
        check(rc == 0, f"message: exit {rc}")
        said = run.messages()
        after = [t for at, t in said if at >= key - 0.05]
        p = run.presents()
        j = p[p[:, 0] >= key]
        target = j[0, 1] if len(j) else None
        scene = max((t, n) for t, n in starts if target is not None and t <= target + 1e-6)[1]
        say(f"message: after Right at {key:.2f} s: {after}; the frame then {target} s ({scene})")
        check(len(after) >= 2 and after[0] == "seeking" and target is not None and
              after[1] == f"{target:.1f} s  {scene}", f"message: {after}, expected seeking, "
              f"then the target's time and scene")
        diff = np.any(with_message != without, axis=2)
        ys, xs = np.nonzero(diff)
        h, w = diff.shape
        say(f"message: {int(diff.sum())} pixels changed when it went, in "
            f"x {xs.min() if len(xs) else '-'}..{xs.max() if len(xs) else '-'}, "
            f"y {ys.min() if len(ys) else '-'}..{ys.max() if len(ys) else '-'} of {w}x{h}")
        if grabbed - given > 1.3:
            say(f"message: the grab took until {grabbed - given:.2f} s after the message; its "
                "pixels not checked")
        else:
            check(len(xs) > 100 and ys.min() > h // 2 and
                  abs((xs.min() + xs.max()) / 2 - w / 2) < 8,
                  "message: not drawn near the bottom, centred, then gone")


def test_still_message():
    """Paused, a second volume key while the first's message is up shows the second's:
    the picture stays, the message does not."""
    with XServer(SCREEN) as x:
        run = Run(x, "still", ["--seek", "20"], sound=False)
        run.window()
        run.sleep_until(1.0)
        run.key("space")
        time.sleep(1.8)  # the pause's own message has gone
        run.key("minus")
        time.sleep(0.4)
        first = grab(run)
        run.key("minus")
        time.sleep(0.4)
        second = grab(run)
        run.key("Escape")
        rc = run.finish()
        said = [t for _, t in run.messages()]
        changed = int(np.any(first != second, axis=2).sum())
        say(f"still message: {said[-2:]}; {changed} pixels changed between them")
        check(rc == 0, f"still message: exit {rc}")
        check(said[-2:] == ["volume 95%", "volume 90%"], f"still message: messages {said}")
        check(changed > 20, "still message: the second message was not drawn")


def test_held():
    """A seek key pressed 60 times in 1.5 s: the seeks merge, the picture settles
    on the target within half a second of the last press and plays on; a key held
    down (auto-repeat) scrubs, and play goes on from where it is let go."""
    with XServer(SCREEN) as x:
        run = Run(x, "held", ["--seek", "2"], sound=True)
        run.window()
        run.sleep_until(1.5)
        first = run.since_start(time.monotonic_ns())
        run.xdotool("key", "--window", WINDOW, "--repeat", "60", "--delay", "25", "shift+Right")
        last = run.since_start(time.monotonic_ns())
        time.sleep(2.0)
        p = run.presents()
        jumps = np.flatnonzero(np.abs(np.diff(p[:, 1]) - np.diff(p[:, 0])) > 0.5)
        settled = p[jumps[-1] + 1] if len(jumps) else None
        before = p[p[:, 0] < first]
        t0 = before[-1, 1] if len(before) else 2.0
        tail = p[p[:, 0] > last + 0.5]
        say(f"held: 60 presses of Shift+Right in {last - first:.2f} s; {len(jumps)} jumps, the "
            f"last at {settled[0] - last if settled is not None else float('nan'):+.3f} s from "
            f"the last press, to {settled[1] if settled is not None else float('nan'):.3f} s")
        check(settled is not None and settled[0] - last < 0.5,
              "held: the picture did not settle within 0.5 s of the last press")
        # Each press counts from the seek under way, or from the picture while
        # it plays between them.
        check(settled is not None and
              t0 + 60 - 0.05 <= settled[1] <= t0 + 60 + (last - first) + 0.2,
              f"held: the presses from {t0:.2f} s did not add up to 60 s on")
        check(len(tail) > 20 and tail[-1, 1] - tail[0, 1] > 1.0,
              "held: after the presses the picture does not play on")
        # Held down: the picture follows the auto-repeat, silent, then plays on
        # from where the key is let go.
        # (The X server's auto-repeat: its first after 660 ms, then 25 a second.)
        run.key("Home")
        time.sleep(0.5)
        down = run.since_start(time.monotonic_ns())
        run.xdotool("keydown", "--window", WINDOW, "shift+Right")
        time.sleep(2.0)
        up = run.since_start(time.monotonic_ns())
        run.xdotool("keyup", "--window", WINDOW, "shift+Right")
        time.sleep(1.5)
        p = run.presents()
        held = p[(p[:, 0] > down + 0.8) & (p[:, 0] < up)]
        shown_at_up = held[-1, 1] if len(held) else float("nan")
        after = p[p[:, 0] > up + 0.3]
        say(f"held: Shift+Right held for {up - down:.2f} s: {len(held)} pictures from "
            f"{held[0, 1] if len(held) else float('nan'):.2f} s to {shown_at_up:.2f} s; then "
            f"{after[-1, 1] - after[0, 1] if len(after) else 0:.2f} s played in 1.2 s")
        check(len(held) >= 20 * (up - down - 0.8), "held: fewer than 20 pictures a second while "
              "the key was held")
        check(len(after) > 20 and after[0, 1] >= shown_at_up - 0.05 and
              after[-1, 1] - after[0, 1] > 0.8, "held: play did not go on from the picture shown")
        run.key("Escape")
        rc = run.finish()
        check(rc == 0, f"held: exit {rc}")


# --- frame steps ----------------------------------------------------------------------------

def offline_hashes():
    """[(seconds, hash)] of every frame of the offline run, as --frame-hashes writes them."""
    path = os.path.join(WORK, "hashes.txt")
    intro_output("--headless", "--frame-hashes", path)
    with open(path) as f:
        return [tuple(l.split()[1:3]) for l in f if l[0].isdigit()]


def test_steps():
    """Paused, . and , show the offline frames of the next and the previous frame
    times, Shift+Right and Shift+Left those a second on and back; . while playing
    pauses first; play resumes from the frame stepped to."""
    offline = offline_hashes()
    index = {t: i for i, (t, _) in enumerate(offline)}
    with XServer(SCREEN) as x:
        # In the face scene, where every frame differs from the one before.
        run = Run(x, "steps", ["--seek", "12"])
        run.window()
        run.sleep_until(1.5)
        run.key("space")
        time.sleep(0.5)
        steps = []  # (key, the frame before, the frames presented after it)
        for key in ["period"] * 4 + ["comma"] * 2 + ["shift+Right", "shift+Left", "period"]:
            before = run.frames()[-1]
            steps.append((key, before, run.key_for_frame(key)))
        # Play resumes from the frame shown, then . pauses and steps.
        shown = run.frames()[-1]
        resumed = run.key_for_frame("space")
        time.sleep(0.5)
        run.key("period")
        time.sleep(0.5)
        stepped = run.frames()
        time.sleep(0.5)
        held = len(run.frames()) - len(stepped)
        run.key("Escape")
        rc = run.finish()
        check(rc == 0, f"steps: exit {rc}")

        def offline_index(t, label):
            check(t in index, f"{label}: {t} s is no frame time of the offline run")
            return index.get(t)

        for key, (t0, _), shown_after in steps:
            label = f"steps: {key} from {t0} s"
            if not check(len(shown_after) == 1,
                         f"{label}: {len(shown_after)} frames presented, {shown_after}"):
                continue
            t, h = shown_after[0]
            i0, i = offline_index(t0, label), offline_index(t, label)
            if i0 is None or i is None:
                continue
            if key in ("period", "comma"):
                want = i0 + (1 if key == "period" else -1)
            else:
                to = float(t0) + (1 if key == "shift+Right" else -1)
                want = next(j for j, (tj, _) in enumerate(offline) if float(tj) >= to - 1e-6)
            say(f"{label}: the frame of {t} s ({i - i0:+d} frames), offline {offline[want][0]} s")
            check(i == want, f"{label}: the frame of {t} s, expected {offline[want][0]} s")
            check(h == offline[i][1], f"{label}: the frame of {t} s has hash {h}, offline "
                  f"{offline[i][1]}")
        # After the steps, play resumes from the frame shown, and goes on.
        later = [f for f in run.frames() if float(f[0]) > float(shown[0])]
        say(f"steps: resumed at {shown[0]} s: next {resumed[:1]}; {len(later)} frames later")
        check(bool(resumed) and float(shown[0]) <= float(resumed[0][0]) <= float(shown[0]) + 0.1,
              f"steps: play resumed at {resumed[:1]}, not at the frame shown {shown[0]} s")
        check(len(later) > 20, f"steps: only {len(later)} frames after the resume")
        # . while playing: paused on the frame after the one shown before.
        a, b = (index.get(t) for t, _ in stepped[-2:])
        say(f"steps: . while playing: {stepped[-2][0]} s, then {stepped[-1][0]} s and "
            f"{held} frames more")
        check(a is not None and b == a + 1 and stepped[-1][1] == offline[b][1] and held == 0,
              f"steps: . while playing ended on {stepped[-2:]}, then {held} frames more")


# --- the keys' help ---------------------------------------------------------------------------

def test_help():
    """? shows the keys over the picture and takes them away again; so do F1 and Esc,
    and Esc then quits no more than that."""
    with XServer(SCREEN) as x:
        run = Run(x, "help", ["--seek", "20"], sound=False)
        run.window()
        run.sleep_until(1.0)
        run.key("space")
        time.sleep(1.8)  # the pause's message has gone
        plain = grab(run)
        shots = {}
        for key in ("question", "question", "F1", "Escape"):
            run.key(key)
            time.sleep(0.4)
            shots.setdefault(key, []).append(grab(run))
        alive = run.proc.poll() is None
        run.key("Escape")
        rc = run.finish()
        check(rc == 0, f"help: exit {rc}")
        check(alive, "help: Esc with the help shown ended the program")
        h, w = plain.shape[:2]
        for label, shot, shown in (("?", shots["question"][0], True),
                                   ("? again", shots["question"][1], False),
                                   ("F1", shots["F1"][0], True),
                                   ("Esc", shots["Escape"][0], False)):
            diff = np.any(shot != plain, axis=2)
            ys, xs = np.nonzero(diff)
            say(f"help: after {label}: {int(diff.sum())} pixels differ from the paused picture")
            if shown:
                check(diff.sum() > 5000 and abs((ys.min() + ys.max()) / 2 - h / 2) < h / 8 and
                      abs((xs.min() + xs.max()) / 2 - w / 2) < w / 8,
                      f"help: after {label}: no text in the middle of the picture")
            else:
                check(diff.sum() == 0, f"help: after {label}: the help is still shown")


# --- what the window remembers ---------------------------------------------------------------

def test_remember():
    """The size, place, volume and mute of one run are the next run's (the window's
    own options win), not with --no-remember; a damaged file, a place on no display
    and a folder that cannot be written each give one warning and a normal start."""
    with XServer(SCREEN) as x:
        config = os.path.join(WORK, "config")
        env = dict(XDG_CONFIG_HOME=config)
        path = os.path.join(config, "sideways-intro", "window.conf")

        def kept():
            with open(path) as f:
                return dict(l.strip().split("=", 1) for l in f if "=" in l)

        def ended(run, label):
            run.key("Escape")
            rc = run.finish()
            check(rc == 0, f"remember: {label}: exit {rc}")
            return [n for n in run.notes() if n.startswith("sideways-intro:")]

        first = Run(x, "first", ["--seek", "20"], size=(640, 480), sound=False, env=env)
        first.window()
        time.sleep(0.5)
        first.xdotool("windowmove", "--sync", WINDOW, "50", "70")
        for key in ("minus", "minus", "minus", "m"):
            first.key(key)
        time.sleep(0.3)
        where = first.geometry()
        notes = ended(first, "first")
        check(os.path.exists(path), f"remember: no {path} after the first run")
        memory = kept() if os.path.exists(path) else {}
        say(f"remember: the first run at {where}: {memory}; said {notes}")
        check(memory.get("volume") == "85" and memory.get("muted") == "1" and
              (memory.get("width"), memory.get("height")) == ("640", "480") and
              (int(memory.get("x", -1)), int(memory.get("y", -1))) == where[:2],
              f"remember: kept {memory}, expected the window at {where}, volume 85, muted")
        check(notes == [], f"remember: the first run said {notes}")
        mode = os.stat(os.path.dirname(path)).st_mode & 0o777
        check(mode in (0o755, 0o775), f"remember: the folder's mode {oct(mode)}")

        # The second start: the same place, size and volume (the file written at its
        # end, untouched by keys, says what it started with); sound muted.
        second = Run(x, "second", ["--seek", "20"], size=None, env=env)
        second.window()
        time.sleep(1.5)
        again = second.geometry()
        size = second.device_size()
        notes = ended(second, "second")
        d = second.device_frames(0, size)
        loud = int(np.any(d != 0, axis=1).sum())
        say(f"remember: the second run at {again}, {loud} of {len(d)} device frames not silent; "
            f"kept {kept()}")
        check(again == where, f"remember: the second run at {again}, the first at {where}")
        check(len(d) > RATE // 2 and loud == 0, f"remember: the second run not muted: {loud} "
              f"of {len(d)} frames not silent")
        check(kept() == memory, f"remember: the second run kept {kept()}, not {memory}")
        check(notes == [], f"remember: the second run said {notes}")

        # --no-remember: neither read (the default size, centred) nor written.
        stamp = os.stat(path).st_mtime_ns
        third = Run(x, "no_remember", ["--seek", "20", "--no-remember"], size=None,
                    sound=False, env=env)
        third.window()
        time.sleep(0.5)
        third.key("plus")
        plain = third.geometry()
        ended(third, "--no-remember")
        say(f"remember: with --no-remember at {plain}")
        check(plain[2:] != (640, 480), f"remember: --no-remember started at {plain}")
        check(os.stat(path).st_mtime_ns == stamp and kept() == memory,
              "remember: --no-remember wrote the file")

        # The window's options win: --window and --volume.
        given = Run(x, "given", ["--seek", "20", "--volume", "40"], size=(720, 540),
                    sound=False, env=env)
        given.window()
        time.sleep(0.5)
        size = given.geometry()[2:]
        ended(given, "given")
        check(size == (720, 540), f"remember: --window 720x540 gave {size}")
        check(kept().get("volume") == "40", f"remember: --volume 40 then kept {kept()}")

        # A damaged file, a place on no display, a folder that cannot be written.
        for label, text, want in (
                ("damaged", "version=1\nwidth=\u00e9\n\x00", "is damaged"),
                ("off the displays", "version=1\nx=9000\ny=9000\nwidth=640\nheight=480\n"
                 "volume=50\nmuted=0\n", "is on no display now")):
            with open(path, "w") as f:
                f.write(text)
            run = Run(x, label.replace(" ", "_"), ["--seek", "20"], size=None, sound=False,
                      env=env)
            run.window()
            time.sleep(0.5)
            gx, gy, gw, gh = run.geometry()
            notes = ended(run, label)
            say(f"remember: {label}: at {(gx, gy, gw, gh)}; said {notes}")
            check(len(notes) == 1 and want in notes[0], f"remember: {label}: said {notes}")
            check(0 <= gx and gx + gw <= SCREEN[0] and 0 <= gy and gy + gh <= SCREEN[1],
                  f"remember: {label}: the window at {(gx, gy, gw, gh)}, off the screen")
        blocked = os.path.join(WORK, "blocked")
        with open(blocked, "w") as f:
            f.write("a file where the configuration's folder would be\n")
        run = Run(x, "unwritable", ["--seek", "20"], sound=False,
                  env=dict(XDG_CONFIG_HOME=blocked))
        run.window()
        time.sleep(0.5)
        notes = ended(run, "unwritable")
        say(f"remember: a configuration folder that is a file: said {notes}")
        check(len(notes) == 1 and "not kept" in notes[0], f"remember: unwritable: said {notes}")


# --- the inspector -----------------------------------------------------------------------------

def inspector_lines(log):
    """[(host s, kind, fields)] of the log's inspector lines."""
    out = []
    with open(log) as f:
        for line in f:
            if line.startswith("# inspector "):
                ns, kind, *rest = line.split()[2:]
                out.append((int(ns), kind, rest))
    return out


def test_inspector():
    """I opens the inspector and I closes it; the row it shows for a frame is the one
    the player's trace has read by the frame's time (the music starts before the
    title, within its first frames), its scene the timeline's; F12 while it is open
    takes the panel with the picture."""
    starts = scene_starts()
    music_lead = starts[0][0] + 0.002  # the music starts between power-on and this
    rows = trace_rows(INTRO, WORK, 60)
    with XServer(SCREEN) as x:
        run = Run(x, "inspector", ["--seek", "44"], sound=False)
        run.window()
        run.sleep_until(1.5)
        opened = run.key("i")
        time.sleep(3.0)
        run.key("F12")
        time.sleep(0.5)
        closed = run.key("i")
        time.sleep(0.8)
        run.key("Escape")
        rc = run.finish()
        check(rc == 0, f"inspector: exit {rc}")
        lines = inspector_lines(run.log)
        kinds = [k for _, k, _ in lines]
        shown = [(ns, fields) for ns, k, fields in lines if k == "row"]
        say(f"inspector: {kinds.count('open')} open, {kinds.count('closed')} closed, "
            f"{len(shown)} rows shown")
        check(kinds[:1] == ["open"] and kinds[-1:] == ["closed"] and kinds.count("open") == 1,
              f"inspector: not opened once and closed by I: {kinds[:3]} .. {kinds[-2:]}")
        check(len(shown) >= 20, f"inspector: {len(shown)} rows shown in 3 s")
        check(all(opened <= ns <= closed + 200_000_000 for ns, _ in shown),
              "inspector: rows logged while it was closed")
        wrong = []
        for _, (seconds, order, pattern, row, scene) in shown:
            t = float(seconds)
            near = rows_read_by(rows, t, music_lead)
            expected_scene = max((s, n) for s, n in starts if s <= t + 1e-6)[1]
            if (int(order), int(row)) not in near or scene != expected_scene:
                wrong.append((t, order, pattern, row, scene, sorted(near), expected_scene))
        say(f"inspector: first {shown[0][1] if shown else None}, last "
            f"{shown[-1][1] if shown else None}")
        check(not wrong, f"inspector: rows or scenes not the trace's and the timeline's: "
              f"{wrong[:3]}")
        shots = [f for f in os.listdir(run.dir) if f.startswith("intro-") and f.endswith(".png")]
        check(len(shots) == 1, f"inspector: F12 wrote {shots}")
        if shots:
            shot = decode_png(os.path.join(run.dir, shots[0]))
            h, w, _ = shot.shape
            # The panel's headings (yellow) at the picture's right.
            heading = np.all(shot == (0xFF, 0xE0, 0x60), axis=2)
            ys, xs = np.nonzero(heading)
            say(f"inspector: {shots[0]}: {len(xs)} heading pixels, x from "
                f"{xs.min() if len(xs) else '-'} of {w}")
            check(len(xs) > 500 and xs.min() > w // 3, "inspector: F12 did not take the panel")


TESTS = {"pacing": test_pacing, "first-frame": test_first_frame, "rectangle": test_rectangle,
         "keys": test_keys, "replay": test_replay, "outside": test_outside,
         "volume": test_volume, "pulse": test_pulse, "end": test_end, "message": test_message,
         "steps": test_steps, "help": test_help, "remember": test_remember,
         "inspector": test_inspector, "still-message": test_still_message, "held": test_held}

if __name__ == "__main__":
    if WHAT not in TESTS:
        sys.exit(f"unknown check {WHAT}; one of {', '.join(TESTS)}")
    need("Xvfb", "xdotool", "ffmpeg", "ffprobe")
    WORK = tempfile.mkdtemp(prefix="window_test.")
    started = time.monotonic()
    try:
        TESTS[WHAT]()
    finally:
        if os.environ.get("WINDOW_TEST_KEEP"):
            say(f"kept {WORK}")
        else:
            shutil.rmtree(WORK, ignore_errors=True)
    say(f"{WHAT}: {time.monotonic() - started:.1f} s, "
        f"{'failed: ' + str(len(failures)) if failures else 'passed'}")
    sys.exit(1 if failures else 0)
