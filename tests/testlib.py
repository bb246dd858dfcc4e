"""What the project's Python tests share: the list of failures with check()
and say(), a skip for a missing tool, an X server of the test's own (Xvfb on
a free display, found by the server itself, checked to have started; its
environment gives the programs a configuration folder of their own, so that
no test reads or writes the user's), the
environment of the window's sound (SDL's disk driver into a file, or none),
the window's present log, and the rows of the player's trace that an
inspector's row is checked against.

A test beside its code imports it with

    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "<up to the top>", "tests"))
    from testlib import check, say, ...
"""
import os
import shutil
import subprocess
import sys
import tempfile

# Exit status of a test that cannot run here (ctest's SKIP_RETURN_CODE).
SKIPPED = 77

failures = []


def say(*args):
    print(*args, flush=True)


def check(ok, what):
    """Notes a failure when `ok` is false; returns `ok`."""
    if not ok:
        failures.append(what)
        say("FAILED:", what)
    return ok


def need(*tools):
    """Skips the test (exit 77) when a program it needs is not installed."""
    for tool in tools:
        if shutil.which(tool) is None:
            say(f"skipped: {tool} is not installed")
            sys.exit(SKIPPED)


def finish(label=""):
    """Ends the test: exit 1 when a check failed."""
    say(f"{label + ': ' if label else ''}"
        f"{'failed: ' + str(len(failures)) if failures else 'passed'}")
    sys.exit(1 if failures else 0)


class XServer:
    """Xvfb on a free display, found by the server itself (-displayfd). A
    server that does not start ends the test with its reason."""

    def __init__(self, size=(1024, 768)):
        need("Xvfb")
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{size[0]}x{size[1]}x24",
             "-nolisten", "tcp"], pass_fds=(w,), stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        os.close(w)
        with os.fdopen(r, "rb") as f:
            number = f.readline().decode().strip()
        if not number:
            self.proc.wait()
            why = self.proc.stderr.read().decode(errors="replace").strip().splitlines()
            sys.exit(f"Xvfb did not start (exit {self.proc.returncode}"
                     f"{': ' + why[-1] if why else ''})")
        self.proc.stderr.close()
        self.display = ":" + number
        self.config = tempfile.mkdtemp(prefix="xdg-config.")
        self.env = dict(os.environ, DISPLAY=self.display, XDG_CONFIG_HOME=self.config)
        say(f"Xvfb on {self.display}")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.config, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()


def sound_env(env, device_file=None):
    """`env` with the window's sound going to `device_file` through SDL's disk
    driver (which plays in real time), or to no device without a file."""
    if device_file is None:
        return dict(env, SDL_AUDIODRIVER="dummy")
    return dict(env, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=device_file)


def read_present_log(path, start_ns=0):
    """The window's --present-log as rows: host seconds since `start_ns`, the
    frame's virtual seconds, its retrace, x, y, w, h of its rectangle and the
    frame's width and height (its "# ..." lines left out)."""
    rows = []
    if not os.path.exists(path):
        return rows
    with open(path) as f:
        for line in f:
            if line.startswith("#"):  # a note, such as a message on the picture
                continue
            v = line.split()
            rows.append([(int(v[0]) - start_ns) / 1e9, float(v[1])] + [int(a) for a in v[2:]])
    return rows


def trace_rows(intro, work, seconds):
    """[(music seconds, order, row)] of the rows the intro's player reads in
    its first `seconds`, from the trace of modrender (beside `intro`), written
    into the folder `work`: a row tick reads row ROW - 1; a pattern begins at
    the position before the next (POS - 1), and its rows keep it (a last row's
    position jump changes POS, not that row's position)."""
    trace = os.path.join(work, "trace.txt")
    modrender = os.path.join(os.path.dirname(intro), "modrender")
    subprocess.run([modrender, "--stored", os.path.join(work, "music.wav"), "--seconds",
                    str(seconds), "--trace", trace], check=True, capture_output=True)
    rows, order = [], -1
    with open(trace) as f:
        for line in f:
            parts = line.split()
            if line.startswith("#") or parts[2] != "row":
                continue
            pos, row = int(parts[3]), int(parts[4]) - 1
            if row == 0:
                order = pos - 1
            rows.append((float(parts[1]), order, row))
    return rows


def rows_read_by(rows, seconds, lead):
    """The (order, row) pairs the player may have read last by the intro's
    virtual time `seconds`, its music having started within `lead` seconds of
    power-on (trace_rows' rows)."""
    near = {(o, r) for at, o, r in rows if seconds - lead <= at <= seconds + 1e-6}
    before = [(o, r) for at, o, r in rows if at <= seconds - lead]
    if before:
        near.add(before[-1])
    return near
