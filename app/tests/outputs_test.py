#!/usr/bin/python3
"""The intro's outputs and command line as a clumsy or hostile user meets them.

  outputs_test.py INTRO offline   every case without a window
  outputs_test.py INTRO window    the window's cases, on an X server of its own

Each case is a command, the exit status it must end with, the gist of its
message on standard error, and the files that must and must not exist
afterwards. After every case no temporary file (*.partial) is left, and no
FIFO or device has been replaced. Runs are short (a start at the last scene,
a stop soon after a seek). Groups: refusals before the run; runs that write;
names and links (special files by type, long names, dangling links, hard
links, /dev/shm); runs cut short (signals, a second signal, two runs into one
folder, a full disk during frames); an ordinary user's (thread limits,
another user's and read-only files, a sticky folder); the asset tools. A full
disk is a small tmpfs where this runs as root and may mount one; the ordinary
user is made with useradd where this runs as root (and removed again);
elsewhere those cases are skipped with a note (a file size limit and
/dev/full still make write errors). Exits 77 when the window's cases cannot
run (no Xvfb).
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from testlib import XServer, check, failures, say  # noqa: E402


def run(args, stdin=None, stdout=subprocess.PIPE, limit=None, signal_after=None, signals=(),
        program=None, user=None, nproc=None, close_stdout=False):
    """Runs the intro (or `program`); returns (exit status, standard output, standard error).

    `signals`: (signal, seconds to wait before it) in turn; `user`: (uid, gid) to
    run as; `nproc`: that user's limit on processes and threads."""
    def preexec():
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        if user is not None:
            os.setgroups([])
            os.setgid(user[1])
            os.setuid(user[0])
        if nproc is not None:
            resource.setrlimit(resource.RLIMIT_NPROC, (nproc, nproc))
        if close_stdout:
            os.close(1)
    env = None
    if nproc is not None:
        # A sanitized build's leak check needs a thread of its own.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                   ":detect_leaks=0")
    proc = subprocess.Popen([program or INTRO] + args, stdin=stdin or subprocess.DEVNULL,
                            stdout=None if close_stdout else stdout, stderr=subprocess.PIPE,
                            preexec_fn=preexec, env=env)
    for sig, delay in ([signal_after] if signal_after else []) + list(signals):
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
             and not l.startswith("sideways-intro: stop requested")
             and not l.startswith("sideways-intro: a lossless recording at")]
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


def mount_full_disk(size="1m"):
    """A small tmpfs, or None (with the reason said)."""
    if os.geteuid() != 0 or shutil.which("mount") is None:
        say("note: not root; the full-disk cases are skipped")
        return None
    path = tempfile.mkdtemp(prefix="intro-full-")
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", path],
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
    # Screenshots alone: the run stops after the last one, and says where.
    _, out, err = case("screenshots alone", ["--headless", "--screenshot", "1:early.png",
                                             "--timeline", "early.txt"], 0,
                       exists=["early.png", "early.txt"])
    check(re.search(r"^1\.\d+ stopped\n\Z", open("early.txt").read(), re.M) is not None and
          b"after the last screenshot" in err, "screenshots alone: the run did not stop after them")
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

    # A recording with the offline outputs beside it: the same hashes as alone
    # (INTRO_RECORD=0: a build without the recorder).
    if os.environ.get("INTRO_RECORD") == "0":
        say("note: a build without --record; the recording's case is skipped")
    elif shutil.which("ffmpeg"):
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

    names_and_links()
    cut_short()
    ordinary_user()
    tools()
    hostile_words()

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


def whole_prefix(folder):
    """The number of frames in `folder` when they are frame 0 to N-1, else None."""
    if not os.path.isdir(folder):
        return None
    names = sorted(os.listdir(folder))
    want = [f"frame_{i:06d}.png" for i in range(len(names))]
    return len(names) if names == want else None


def names_and_links():
    """Special files by their type, links followed, names that fit."""
    end = ["--headless", "--seek", "89"]
    os.symlink("loop2.wav", "loop1.wav")
    os.symlink("loop1.wav", "loop2.wav")
    long_name = "n" * 251 + ".wav"  # 255 bytes: the most a name holds
    too_long = "n" * 252 + ".wav"
    deep = "/".join(["d" * 200] * 21) + "/x.wav"  # over PATH_MAX
    os.mkdir("D")
    os.mkfifo("fifo.mp4")
    for name, args, gist, absent in [
        ("a loop of links", ["--wav", "loop1.wav"], "loop of symbolic links", []),
        ("a name of 256 bytes", ["--wav", too_long], "too long", [too_long]),
        ("a path over PATH_MAX", ["--wav", deep], "too long", []),
        ("a newline in a name", ["--wav", "no/a\nb.wav"], r"'no/a\\nb\.wav'", []),
        ("a frame name inside --frames", ["--frames", "D", "--frame-hashes",
                                         "D/frame_000003.png"], "inside the --frames", []),
        ("a screenshot inside --frames", ["--frames", "D", "--screenshot", "90:D/../D/x.png"],
         "inside the --frames", []),
        ("an .mp4 to a FIFO", ["--record", "fifo.mp4"], "seek", []),
        ("a video larger than FFmpeg takes", ["--record", "big.mkv", "--size", "16384x16384"],
         "too large for a video", ["big.mkv"]),
        ("a refused recording makes no folder", ["--frames", "n1/a/b", "--record", "r.mkv",
                                                 "--size", "321x241"], "even", ["n1", "r.mkv"]),
        ("a refused name makes no folder", ["--frames", "n1/a/b", "--wav", too_long], "too long",
         ["n1"]),
    ]:
        case(name, args, 2, gist, absent=absent)
    check(not os.listdir("D"), "a refused run wrote into D")
    case("a seek past the end makes no folder", ["--headless", "--seek", "200", "--frames",
                                                 "n1/a/b"], 1, "before the start", absent=["n1"])
    case("--wav - with standard output closed", end + ["--wav", "-"], 2, "closed",
         close_stdout=True)

    case("a name of 255 bytes", end + ["--wav", long_name], 0, exists=[long_name])
    shot = "s" * 251 + ".png"
    case("a screenshot of 255 bytes", end + ["--screenshot", "90:" + shot], 0, exists=[shot])
    os.remove(long_name)
    os.remove(shot)
    os.mkdir("sub")
    os.symlink("sub/t.wav", "dangling.wav")
    case("a dangling link", end + ["--wav", "dangling.wav"], 0, exists=["sub/t.wav"])
    check(os.path.islink("dangling.wav"), "the dangling link was replaced")
    with open("h1.wav", "wb") as f:
        f.write(b"old")
    os.link("h1.wav", "h2.wav")
    case("a hard-linked file", end + ["--wav", "h1.wav"], 0)
    check(os.stat("h1.wav").st_nlink == 2 and open("h2.wav", "rb").read(4) == b"RIFF",
          "a hard-linked file lost its link")

    # A regular file under /dev or /proc is a file: replaced whole at the end,
    # so a cut-short run leaves it as it was.
    shm = f"/dev/shm/intro-outputs-{os.getpid()}.wav"
    if os.path.isdir("/dev/shm"):
        try:
            for where in (shm, "/proc/self/cwd/cwd.wav"):
                path = where if where == shm else "cwd.wav"
                with open(path, "wb") as f:
                    f.write(b"old")
                # (With frames, which keep the run going long enough.)
                case(f"{where} cut short", ["--headless", "--wav", where, "--frame-hashes",
                                            "hashes.txt", "--frames", f"fr{len(path)}"], 143,
                     signal_after=(signal.SIGTERM, 0.5))
                check(open(path, "rb").read() == b"old", f"{where}: the old file was changed")
                check(not [n for n in os.listdir(os.path.dirname(os.path.abspath(path)))
                           if ".partial" in n], f"{where}: temporary files left")
                case(f"{where} written", end + ["--wav", where], 0)
                check(open(path, "rb").read(4) == b"RIFF", f"{where}: no WAV file")
        finally:
            if os.path.exists(shm):
                os.remove(shm)


def cut_short():
    """Signals and failures: what stays is whole, and said."""
    for sig in (signal.SIGQUIT, signal.SIGALRM, signal.SIGUSR1):
        case(f"{sig.name} during a run", ["--headless", "--frame-hashes", "h.txt", "--wav",
                                          "a.wav", "--frames", f"fr{sig.name}"], 128 + sig,
             absent=["h.txt", "a.wav"], signal_after=(sig, 0.5))
    _, _, err = case("SIGTERM during --frames", ["--headless", "--frames", "fs"], 143,
                     r"fs: the first \d+ frames", signal_after=(signal.SIGTERM, 1.0))
    n = whole_prefix("fs")
    check(n is not None and n > 0 and f"the first {n} frames".encode() in err,
          f"SIGTERM during --frames: {n} frames kept, or not as said")
    shutil.rmtree("fs")
    # A second signal a second later ends the run at once: the frames still in
    # flight go. (The run is held stopped between the two.)
    _, _, err = case("a second signal during --frames", ["--headless", "--frames", "fs"], 143,
                     r"fs: the first \d+ frames",
                     signals=[(signal.SIGTERM, 1.0), (signal.SIGSTOP, 0), (signal.SIGTERM, 1.2),
                              (signal.SIGCONT, 0)])
    n = whole_prefix("fs")
    check(n is not None and f"the first {n} frames".encode() in err,
          f"a second signal: the frames are not a whole prefix, or not as said ({n})")
    shutil.rmtree("fs")
    # Two runs into one new folder: one has it, the other is refused.
    procs = [subprocess.Popen([INTRO, "--headless", "--seek", "80", "--size", "80x60",
                               "--frames", "two"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE) for _ in range(2)]
    errors = [p.communicate(timeout=TIMEOUT)[1] for p in procs]
    codes = sorted(p.returncode for p in procs)
    check(codes == [0, 2] and whole_prefix("two"), f"two runs, one folder: exits {codes}, "
          f"frames {whole_prefix('two')}: {errors}")
    say(f"ok: two runs, one folder: exits {codes}")
    if shutil.which("ffprobe"):
        _, _, err = case("SIGTERM during --record", ["--headless", "--record", "cut.mkv",
                                                     "--size", "320x240"], 143,
                         r"cut\.mkv: the first [\d.]+ s", exists=["cut.mkv"],
                         signal_after=(signal.SIGTERM, 1.0))
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                                "-of", "csv=p=0", "cut.mkv"], capture_output=True, text=True)
        said = re.search(rb"the first ([\d.]+) s", err)
        check(probe.returncode == 0 and said and
              abs(float(probe.stdout) - float(said.group(1))) < 0.2,
              f"a cut-short recording: ffprobe {probe.stdout.strip()!r} {probe.stderr!r}")
        os.symlink("/dev/stdout", "so.mkv")
        rc, out, _ = run(["--headless", "--seek", "90", "--record", "so.mkv", "--size",
                          "160x120"])
        check(rc == 0 and out[:4] == b"\x1a\x45\xdf\xa3" and CLOSING.encode() not in out,
              f"--record to a link to standard output: exit {rc}, the intro's text in it")
        say("ok: --record to a link to standard output")
    full = mount_full_disk("3m")
    if full:
        try:
            _, _, err = case("a full disk during --frames", ["--headless", "--seek", "80",
                                                             "--frames", f"{full}/fr"], 1,
                             r"frame_\d+\.png: No space left on device; .*the first \d+ frames")
            n = whole_prefix(f"{full}/fr")
            first = re.search(rb"frame_(\d+)\.png", err)
            check(n is not None and first and int(first.group(1)) == n,
                  f"a full disk during --frames: {n} frames kept, the first failure "
                  f"{first and first.group(1)}")
            check(not files_left(full), "a full disk during --frames: temporary files left")
        finally:
            subprocess.run(["umount", full])
            os.rmdir(full)


def ordinary_user():
    """What an ordinary user meets: thread limits, others' files, read-only files."""
    if os.geteuid() != 0 or shutil.which("useradd") is None:
        say("note: not root; the ordinary user's cases are skipped")
        return
    name = "sideways-test"
    made = subprocess.run(["id", name], capture_output=True).returncode != 0
    if made and subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                                "/usr/sbin/nologin", name], capture_output=True).returncode:
        say("note: cannot add a user; the ordinary user's cases are skipped")
        return
    try:
        import pwd
        entry = pwd.getpwnam(name)
        user = (entry.pw_uid, entry.pw_gid)
        if run(["--version"], user=user)[0] != 0:
            say("note: the program cannot run as another user here; those cases are skipped")
            return
        os.chmod(".", 0o755)
        os.mkdir("mine")
        os.chown("mine", *user)
        os.mkdir("sticky", 0o1777)
        os.chmod("sticky", 0o1777)
        with open("sticky/theirs.wav", "wb") as f:
            f.write(b"old")
        with open("sticky/shared.wav", "wb") as f:
            f.write(b"old")
        os.chmod("sticky/shared.wav", 0o666)
        with open("mine/ro.wav", "wb") as f:
            f.write(b"old")
        os.chown("mine/ro.wav", *user)
        os.chmod("mine/ro.wav", 0o444)
        end = ["--headless", "--seek", "89"]
        for what, path in [("another user's file", "sticky/theirs.wav"),
                           ("a read-only file", "mine/ro.wav")]:
            case(f"{what}, as an ordinary user", end + ["--wav", path], 2, "Permission denied",
                 user=user)
            check(open(path, "rb").read() == b"old", f"{what}: changed")
        case("another user's writable file in a sticky folder", end + ["--wav",
                                                                      "sticky/shared.wav"], 0,
             user=user)
        st = os.stat("sticky/shared.wav")
        check(open("sticky/shared.wav", "rb").read(4) == b"RIFF" and st.st_uid == 0 and
              stat.S_IMODE(st.st_mode) == 0o666, "the shared file's owner or mode changed")
        with open("mine/theirs.wav", "wb") as f:
            f.write(b"old")
        os.chown("mine/theirs.wav", *user)
        os.chmod("mine/theirs.wav", 0o640)
        case("root replacing a user's file", end + ["--wav", "mine/theirs.wav"], 0)
        st = os.stat("mine/theirs.wav")
        check(st.st_uid == user[0] and stat.S_IMODE(st.st_mode) == 0o640,
              "root made the user's file its own")
        for what, args in [("frames", ["--frames", "mine/fr", "--wav", "mine/w.wav"]),
                           ("a screenshot", ["--screenshot", "90:mine/s.png",
                                             "--flac", "mine/w.flac"])]:
            case(f"no thread to start ({what})", end + args, 1, "cannot start a thread",
                 absent=["mine/fr", "mine/w.wav", "mine/s.png", "mine/w.flac"], user=user,
                 nproc=1)
        if shutil.which("ffmpeg"):
            case("no thread to start (a recording)", end + ["--record", "mine/r.mkv", "--size",
                                                           "160x120"], 1, "cannot start",
                 absent=["mine/r.mkv"], user=user, nproc=1)
    finally:
        if made:
            subprocess.run(["userdel", name], capture_output=True)


def tools():
    """The asset generators: their own input is no output; a size limit leaves nothing."""
    bin_dir = os.path.dirname(INTRO)
    assets = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets")
    shutil.copy(os.path.join(assets, "face", "face.txt"), "face.txt")
    shutil.copy(os.path.join(assets, "caption_font", "caption_font.txt"), "font.txt")
    shutil.copy(os.path.join(assets, "text_font", "text8x8.txt"), "text.txt")
    os.symlink("font.txt", "font_link.bin")
    for name, program, args, keep in [
        ("facegen onto its input", "facegen", ["face.txt", "face.txt"], "face.txt"),
        ("assetgen onto its input through a link", "assetgen",
         ["font", "font.txt", "font_link.bin"], "font.txt"),
        ("textfont onto its input", "textfont", ["8", "text.txt", "text.txt"], "text.txt"),
    ]:
        before = open(keep, "rb").read()
        case(name, args, 2, "is the input", program=os.path.join(bin_dir, program))
        check(open(keep, "rb").read() == before, f"{name}: the input was changed")
    for name, program, args, out in [
        ("facegen", "facegen", ["face.txt", "face.bin"], "face.bin"),
        ("assetgen", "assetgen", ["font", "font.txt", "font.bin", "--preview", "font.png"],
         "font.bin"),
        ("textfont", "textfont", ["8", "text.txt", "text.bin"], "text.bin"),
    ]:
        case(f"{name} under a file size limit", args, 1, "File too large", absent=[out],
             program=os.path.join(bin_dir, program), limit=100)


def hostile_words():
    # A word of the command line with control characters, shown in a
    # refusal: escaped, so that the message stays one line (case() counts
    # its lines).
    table = [
        ("a stray word with a newline", ["a\nb"], r"unexpected word 'a\\nb'", []),
        ("an unknown option with a terminal escape", ["--lo\x1b[2Jud"],
         r"unknown option '--lo\\x1B\[2Jud'", []),
        ("a number with a carriage return", ["--seek", "5\r"], r"not '5\\x0D'", []),
        ("a screenshot before the start, its name with a newline",
         ["--seek", "60", "--screenshot", "5:e\n.png"], r"5:'e\\n\.png' lies before the start",
         ["e\n.png"]),
    ]
    for name, args, gist, absent in table:
        case(name, args, 2, gist, absent=absent)


def window():
    server = XServer()
    os.environ["DISPLAY"] = server.display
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
        server.kill()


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
