"""Helpers of tests/whole_run_test.sh for the checks of early ends: the
program on a pseudo-terminal of its own, Ctrl+C typed there, a stop at a
virtual time, and the checks of what is left behind (exit code, exit time,
the terminal's settings, no half-written file).

Reads INTRO (the program) and EXIT_LIMIT_MS from the environment."""
import fcntl, os, pty, re, select, signal, struct, subprocess, sys, termios, threading, time, wave, zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testlib import check, failures, say  # noqa: E402

INTRO = os.environ["INTRO"]
LIMIT_NS = int(os.environ["EXIT_LIMIT_MS"]) * 1_000_000

def end_time():
    """Virtual time of the run's end, from --timeline."""
    out = subprocess.run([INTRO, "--headless", "--timeline", "-"], capture_output=True, text=True,
                         check=True).stdout
    return float(re.search(r"^([0-9.]+) end$", out, re.M).group(1))

class Run:
    """The program on a terminal of its own, as when started from a shell."""

    def __init__(self, argv, env=None):
        self.master, self.slave = pty.openpty()
        self.tty_before = termios.tcgetattr(self.slave)
        self.out = b""
        self.cond = threading.Condition()
        self.exit_ns = None
        self.signal_ns = None
        def controlling_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        self.start_ns = time.monotonic_ns()
        self.proc = subprocess.Popen(argv, stdin=self.slave, stdout=self.slave,
                                     stderr=self.slave, env=env, start_new_session=True,
                                     preexec_fn=controlling_terminal)
        threading.Thread(target=self._wait, daemon=True).start()
        threading.Thread(target=self._read, daemon=True).start()

    def _wait(self):
        self.proc.wait()
        now = time.monotonic_ns()
        with self.cond:
            self.exit_ns = now
            self.cond.notify_all()

    def _read(self):
        while True:
            ready, _, _ = select.select([self.master], [], [], 0.02)
            if ready:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    return
                with self.cond:
                    self.out += data
                    self.cond.notify_all()
            elif self.exit_ns is not None:
                return

    def text(self):
        with self.cond:
            return self.out.decode(errors="replace")

    def wait_until(self, predicate, timeout):
        """Waits until predicate(output) holds; False on a timeout or an end."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while not predicate(self.out.decode(errors="replace")):
                left = deadline - time.monotonic()
                if left <= 0 or self.exit_ns is not None:
                    return False
                self.cond.wait(left)
            return True

    def ctrl_c(self):
        self.signal_ns = time.monotonic_ns()
        os.write(self.master, b"\x03")

    def sigint_twice(self):
        """SIGINT to the process and again a moment later, as timeout(1) sends
        one to its command and then one to the whole group."""
        self.signal_ns = time.monotonic_ns()
        os.kill(self.proc.pid, signal.SIGINT)
        time.sleep(0.002)
        os.kill(self.proc.pid, signal.SIGINT)

    def finish(self, timeout=60):
        """Waits for the end; returns the exit code as a shell reports it."""
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            check(False, f"{self.proc.args} did not end within {timeout} s")
        with self.cond:
            while self.exit_ns is None:
                self.cond.wait()
        time.sleep(0.03)  # the last output
        self.tty_after = termios.tcgetattr(self.slave)
        os.close(self.slave)
        os.close(self.master)
        rc = self.proc.returncode
        return 128 - rc if rc < 0 else rc

    def latency_ms(self, since_ns=None):
        return (self.exit_ns - (since_ns if since_ns is not None else self.signal_ns)) / 1e6

    def terminal_sane(self):
        return self.tty_before == self.tty_after

def png_complete(path):
    """A PNG with every chunk's CRC right, ending in IEND."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return False
    pos = 8
    while pos + 12 <= len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        (crc,) = struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])
        if len(body) != n or zlib.crc32(kind + body) != crc:
            return False
        pos += 12 + n
        if kind == b"IEND":
            return pos == len(data)
    return False

def wav_complete(path):
    with wave.open(path) as w:
        expected = 44 + w.getnframes() * w.getnchannels() * w.getsampwidth()
    return os.path.getsize(path) == expected

def outputs_whole(folder):
    """No file in `folder` is half-written; returns the names found."""
    names = sorted(os.listdir(folder))
    for name in names:
        path = os.path.join(folder, name)
        check(not name.endswith(".partial"), f"{path} left behind")
        if name.endswith(".png"):
            check(png_complete(path), f"{path} is not a complete PNG")
        elif name.endswith(".wav"):
            check(wav_complete(path), f"{path} is not a complete WAV")
        elif name.endswith(".txt"):
            check(open(path).read().split("\n")[-2].startswith("audio "),
                  f"{path} has no sound hash at its end")
    return names

def summary(label, latencies):
    """latencies: (milliseconds, where) pairs."""
    if latencies:
        lat = sorted(latencies)
        print(f"{label}: {len(lat)} early ends, exit after the request in {lat[0][0]:.1f} .. "
              f"{lat[-1][0]:.1f} ms (median {lat[len(lat) // 2][0]:.1f} ms, slowest {lat[-1][1]})",
              flush=True)

def done():
    if failures:
        print(f"{len(failures)} failures")
        raise SystemExit(1)
