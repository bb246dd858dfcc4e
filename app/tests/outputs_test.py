#!/usr/bin/python3
"""The intro's outputs and command line as a clumsy or hostile user meets them.

  outputs_test.py INTRO offline   every case without a window
  outputs_test.py INTRO window    the window's cases, on an X server of its own

Each case is a command, the exit status it must end with, the gist of its
message on standard error, and the files that must and must not exist
afterwards. After every case no temporary file (*.partial) is left, and no
FIFO or device has been replaced. Runs are short (a start at the last scene,
a stop soon after a seek). A full disk is a 1 MB tmpfs where this runs as
root and may mount one; elsewhere those cases are skipped with a note (a file
size limit and /dev/full still make write errors). Exits 77 when the window's
cases cannot run (no Xvfb).
"""
import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

INTRO = os.path.abspath(sys.argv[1])
MODE = sys.argv[2] if len(sys.argv) > 2 else "offline"
CLOSING = "Yet Another Sideways Production!"
TIMEOUT = 30  # a hang is a failure, not a stuck test

failures = []


def say(*args):
    print(*args, flush=True)


def check(ok, what):
    if not ok:
        failures.append(what)
        say("FAILED:", what)
    return ok


def run(args, stdin=None, stdout=subprocess.PIPE, limit=None, signal_after=None,
        prefix=(), close_stdout=False):
    """Runs the intro; returns (exit status, standard output, standard error)."""
    def preexec():
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        if close_stdout:
            os.close(1)
    proc = subprocess.Popen(list(prefix) + [INTRO] + args, stdin=stdin or subprocess.DEVNULL,
                            stdout=None if close_stdout else stdout, stderr=subprocess.PIPE,
                            preexec_fn=preexec)
    if signal_after:
        sig, delay = signal_after
        time.sleep(delay)
        proc.send_signal(sig)
    try:
        out, err = proc.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        return "hang", out or b"", err
    return proc.returncode, out or b"", err


def files_left(folder):
    found = []
    for root, _, names in os.walk(folder):
        found += [os.path.join(root, n) for n in names if ".partial" in n]
    return found


def case(name, args, status, gist="", exists=(), absent=(), stdout_gist=None, **kw):
    """One row of the table; the files are relative to the work folder."""
    for f in list(exists) + list(absent):
        if os.path.isfile(f) and not os.path.islink(f):
            os.remove(f)
    started = time.monotonic()
    rc, out, err = run(args, **kw)
    seconds = time.monotonic() - started
    err_text = err.decode(errors="replace")
    lines = [l for l in err_text.splitlines()
             if l and CLOSING not in l and "Please keep in mind" not in l
             and not l.startswith("sideways-intro: stop requested")]
    ok = check(rc == status, f"{name}: exit {rc}, wanted {status} ({err_text.strip()[-300:]})")
    if gist:
        ok &= check(re.search(gist, err_text) is not None,
                    f"{name}: message {err_text.strip()!r} lacks {gist!r}")
    if status in (1, 2):
        ok &= check(len(lines) == 1, f"{name}: {len(lines)} lines of message: {lines}")
    for f in exists:
        ok &= check(os.path.exists(f), f"{name}: {f} is missing")
    for f in absent:
        ok &= check(not os.path.lexists(f), f"{name}: {f} was left")
    if stdout_gist is not None:
        ok &= check(re.search(stdout_gist, out.decode(errors="replace")) is not None,
                    f"{name}: standard output {out[:200]!r} lacks {stdout_gist!r}")
    left = files_left(".")
    ok &= check(not left, f"{name}: temporary files left: {left}")
    for f in left:
        os.remove(f)
    if ok:
        say(f"ok: {name} ({seconds:.2f} s): exit {rc}" + (f": {lines[0]}" if lines else ""))
    return rc, out, err


def mount_full_disk():
    """A 1 MB tmpfs, or None (with the reason said)."""
    if os.geteuid() != 0 or shutil.which("mount") is None:
        say("note: not root; the full-disk cases are skipped")
        return None
    path = tempfile.mkdtemp(prefix="intro-full-")
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", path],
                       capture_output=True)
    if r.returncode != 0:
        say("note: cannot mount a tmpfs here; the full-disk cases are skipped:",
            r.stderr.decode().strip())
        os.rmdir(path)
        return None
    return path


def offline():
    os.mkdir("folder.wav")
    os.mkdir("old_frames")
    open("old_frames/frame_000000.png", "wb").close()
    os.mkfifo("pipe.wav")
    os.symlink("/dev/null", "null.wav")
    end = ["--headless", "--seek", "89"]  # the last seconds: well under a second

    # Refused before the run: exit 2, one line, nothing written.
    table = [
        ("WAV to a FLAC name", ["--wav", "a.flac"], "FLAC name", ["a.flac"]),
        ("PNG to a JPEG name", ["--screenshot", "5:x.jpg"], r"\.png name", ["x.jpg"]),
        ("a folder as the sound file", ["--wav", "folder.wav"], "folder", []),
        ("a folder as the screenshot", ["--screenshot", "5:" + os.getcwd()], "folder", []),
        ("a missing folder", ["--wav", "no/such/a.wav"], "does not exist", []),
        ("two outputs, one file", ["--wav", "a.wav", "--frame-hashes", "a.wav"], "both write",
         ["a.wav"]),
        ("two screenshots, one file", ["--screenshot", "5:s.png", "--screenshot", "6:s.png"],
         "twice", ["s.png"]),
        ("a repeated single-value option", ["--wav", "a.wav", "--wav", "b.wav"], "twice",
         ["a.wav", "b.wav"]),
        ("seek out of range", ["--seek", "36001"], "0 to 36000", []),
        ("size out of range", ["--size", "8x6"], "16x12 to 16384x16384", []),
        ("--native with --size", ["--native", "--size", "800x600"], "--native and --size", []),
        ("a window option offline", ["--headless", "--fullscreen"], "for the window", []),
        ("the window's capture offline", ["--wav", "a.wav", "--capture", "5:c.png"],
         "--screenshot", ["a.wav", "c.png"]),
        ("--quality without --record", ["--quality", "high"], "for --record", []),
        ("a screenshot before the start", ["--seek", "60", "--screenshot", "5:e.png"],
         "before the start", ["e.png"]),
        ("a flag with a value", ["--mute=yes"], "takes no value", []),
        ("a folder that holds frames", ["--frames", "old_frames"], "already holds frames", []),
        ("screenshots to standard output", ["--screenshot", "5:-"], "standard output", []),
        ("two outputs to standard output", ["--wav", "-", "--flac", "-"], "both write", []),
    ]
    for name, args, gist, absent in table:
        case(name, args, 2, gist, absent=absent)

    # Runs that write.
    case("--opt=value", ["--headless", "--seek=89", "--wav=a.wav"], 0, exists=["a.wav"])
    with open("a.wav", "rb") as f:
        check(f.read(4) == b"RIFF", "--opt=value: a.wav is no WAV file")
    whole = open("a.wav", "rb").read()
    case("standard output closed", end + ["--wav", "b.wav"], 0, exists=["b.wav"],
         close_stdout=True)
    check(open("b.wav", "rb").read() == whole,
          "standard output closed: the sound differs (the file took descriptor 1)")
    _, out, err = case("--wav - to a pipe", end + ["--wav", "-"], 0)
    check(out[:4] == b"RIFF" and len(out) > 100000 and CLOSING.encode() in err,
          "--wav -: no WAV stream on standard output, or the intro's text not on standard error")
    check(out[44:] == whole[44:], "--wav -: the streamed sound differs from the file's")
    got = {}
    reader = threading.Thread(target=lambda: got.update(data=open("pipe.wav", "rb").read()))
    reader.start()
    case("a FIFO written in place", end + ["--wav", "pipe.wav"], 0)
    reader.join(TIMEOUT)
    check(stat.S_ISFIFO(os.lstat("pipe.wav").st_mode), "the FIFO was replaced")
    check(got.get("data", b"")[:4] == b"RIFF", "the FIFO's reader got no WAV stream")
    case("a link to a device", end + ["--wav", "null.wav"], 0)
    check(os.path.islink("null.wav") and stat.S_ISCHR(os.stat("/dev/null").st_mode),
          "the link to /dev/null was replaced")
    os.symlink("/proc/self/fd/1", "fd1.wav")
    with open("so.wav", "wb") as so:
        case("a link to standard output (a file)", end + ["--wav", "fd1.wav"], 0, stdout=so)
    check(os.path.islink("fd1.wav") and open("so.wav", "rb").read() == whole,
          "a link to /proc/self/fd/1: replaced, or the sound not in the file behind it")
    case("a full device", end + ["--wav", "/dev/full"], 1, "cannot write /dev/full: No space")
    check(stat.S_ISCHR(os.stat("/dev/full").st_mode), "/dev/full was replaced")
    case("a file size limit", ["--headless", "--wav", "a.wav"], 1, "a.wav: File too large",
         absent=["a.wav"], limit=200000)
    case("a size limit on frames", ["--headless", "--seek", "89", "--frames", "fr"], 1,
         r"fr/frame_\d+\.png: File too large", limit=2000)
    shutil.rmtree("fr", ignore_errors=True)
    case("standard output full (the intro's text)", end, 1,
         "cannot write standard output", stdout=open("/dev/full", "wb"))
    for what in ("--help", "--version"):
        case(f"{what} to a full device", [what], 1, "standard output: No space",
             stdout=open("/dev/full", "wb"))
    case("a start at the last scene", ["--headless", "--start-at", "end", "--screenshot",
                                       "95:e.png"], 0, exists=["e.png"])
    case("a seek past the end", ["--headless", "--seek", "200", "--wav", "a.wav"], 1,
         "before the start point", absent=["a.wav"])
    _, out, err = case("--timeline to a file", end + ["--timeline", "t.txt"], 0,
                       exists=["t.txt"], stdout_gist=CLOSING)
    check(re.search(r"^\d+\.\d+ end$", open("t.txt").read(), re.M) is not None,
          "--timeline FILE: no line for the last scene")
    _, out, err = case("--timeline on standard error", end + ["--timeline"], 0)
    check(b" end\n" in err and b" end\n" not in out, "--timeline: the timeline is not alone "
          "on standard error")
    case("a seek starts the outputs", ["--headless", "--seek", "88", "--frame-hashes", "h.txt"],
         0, exists=["h.txt"])
    first = next(line for line in open("h.txt") if not line.startswith("#")).split()
    check(len(first) == 3 and 88 <= float(first[1]) < 88.1,
          f"--headless --seek 88: the first frame is {first}")

    # Signals: the run ends as for Ctrl+C, its unfinished outputs removed.
    for sig in (signal.SIGHUP, signal.SIGTERM, signal.SIGINT):
        # (With frames, which keep the run going long enough.)
        case(f"{sig.name} during a run", ["--headless", "--frame-hashes", "h.txt", "--wav",
                                          "a.wav", "--frames", f"fr{sig.name}"], 128 + sig,
             absent=["h.txt", "a.wav"], signal_after=(sig, 0.5))

    # Two runs writing one file: each has a temporary file of its own.
    procs = [subprocess.Popen([INTRO, "--headless", "--seek", "85", "--frame-hashes", "same.txt"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
             for _ in range(2)]
    codes = [p.wait(TIMEOUT) for p in procs]
    check(codes == [0, 0] and open("same.txt").read().endswith("\n") and not files_left("."),
          f"two runs, one output: exits {codes}")
    say("ok: two runs, one output" if codes == [0, 0] else "")

    # A recording with the offline outputs beside it: the same hashes as alone.
    if shutil.which("ffmpeg"):
        case("--record with --wav and --frame-hashes",
             end + ["--record", "r.mkv", "--size", "320x240", "--wav", "r.wav",
                    "--frame-hashes", "rh.txt"], 0, exists=["r.mkv", "r.wav", "rh.txt"])
        case("the same outputs alone", end + ["--wav", "w.wav", "--frame-hashes", "wh.txt"], 0,
             exists=["w.wav", "wh.txt"])
        check(open("rh.txt").read() == open("wh.txt").read(),
              "--record changes the frame hashes written beside it")
        check(open("r.wav", "rb").read() == open("w.wav", "rb").read(),
              "--record changes the sound written beside it")
    else:
        say("note: no ffmpeg; the recording's case is skipped")

    full = mount_full_disk()
    if full:
        try:
            for name, args in [("WAV", ["--wav", f"{full}/a.wav"]),
                               ("FLAC", ["--flac", f"{full}/a.flac"]),
                               ("frames", ["--seek", "89", "--frames", f"{full}/fr"]),
                               ("hashes", ["--frame-hashes", f"{full}/h.txt",
                                           "--wav", f"{full}/h.wav"])]:
                # The disk filled but for 20 KB: the first writes already fail.
                free = os.statvfs(full).f_bavail * os.statvfs(full).f_frsize
                with open(f"{full}/filler", "wb") as f:
                    f.write(b"\0" * max(0, free - 20000))
                case(f"a full disk ({name})", ["--headless"] + args, 1,
                     "No space left on device")
                os.remove(f"{full}/filler")
                check(not files_left(full), f"a full disk ({name}): temporary files left")
                left = [n for n in os.listdir(full) if n != "fr"]
                check(not left, f"a full disk ({name}): {left} left")
                shutil.rmtree(f"{full}/fr", ignore_errors=True)
        finally:
            subprocess.run(["umount", full])
            os.rmdir(full)


def window():
    if shutil.which("Xvfb") is None:
        say("skipped: Xvfb is not installed")
        sys.exit(77)
    r, w = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
                               "-nolisten", "tcp"], pass_fds=[w], stderr=subprocess.DEVNULL)
    os.close(w)
    display = os.read(r, 16).decode().strip()
    os.close(r)
    os.environ["DISPLAY"] = ":" + display
    # In a sanitized build: the display's libraries (D-Bus) keep allocations
    # to the end that the leak check would report as the intro's.
    os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    try:
        mute = ["--mute"]
        case("the window with standard output closed", ["--seek", "91"] + mute, 0,
             close_stdout=True)
        case("a capture past the end", ["--seek", "91", "--capture", "200:c.png"] + mute, 1,
             "was not taken", absent=["c.png"])
        case("a capture to a missing folder", ["--seek", "90", "--capture", "91:no/c.png"], 2,
             "does not exist")
        case("SIGHUP to the window", ["--seek", "80"] + mute, 129,
             signal_after=(signal.SIGHUP, 2.0))
    finally:
        server.terminate()
        server.wait()


work = tempfile.mkdtemp(prefix="intro-outputs-")
os.chdir(work)
try:
    {"offline": offline, "window": window}[MODE]()
finally:
    os.chdir("/")
    shutil.rmtree(work, ignore_errors=True)
if failures:
    say(f"{len(failures)} failed")
    sys.exit(1)
say("all passed")
