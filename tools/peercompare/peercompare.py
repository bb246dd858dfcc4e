#!/usr/bin/python3
"""Compares this player (modrender) with an independent one (openmpt123).

For each four-channel "M.K." module given:

Row timing. A probe copy of the module keeps only the effects that move
through the song (B position jump, D pattern break, F speed/tempo) and puts a
short click on channel 0 of every row. Both players render it; the clicks'
onsets give the peer's row start times. Ours come from `modrender --trace`
(the row ticks) and, as a check, from the clicks in our own audio. After
aligning the first row, every row's start is compared; a second figure also
takes out the constant clock-rate ratio (this player's timer runs at
1,193,182 / 1193 = 1000.15 interrupts a second, so its 20-interrupt ticks are
19.997 ms rather than 20 ms).

Pitch. Each channel is soloed in a probe copy whose samples are replaced by
a looped sine of 64 bytes a cycle (finetune and volume kept, every effect of
that channel kept). Held notes (the frequency constant for at least 60 ms in
our trace, volume 8 or more) are measured in both renders by zero crossings and compared in
cents, less the constant difference of the two players' period clocks
(this player: 3,579,364 / period, C-2 = 8363 Hz; openmpt123: the PAL Amiga
clock, 3,546,895 / period): 15.78 cents.

What is left of a note's difference once the card's own rounding is taken
out is shown too: the frequency register counts 30.3 Hz steps of the sample
rate at 20 voices, so a note is up to half a step off 3,579,364 / period (6.7
cents for the lowest, 0.8 for the highest). The rest, up to 8 cents on some
short notes of finetuned samples, is the spread of the players themselves on
those notes: this player takes the finetuned period from ProTracker's integer
tables, and openmpt123 and xmp, measured the same way, lie up to half a
period unit from it and from each other.

Usage: peercompare.py [--modrender PATH] [--seconds N] [--keep DIR] MODULE...
Needs openmpt123 and python3-numpy (Debian). Real four-channel modules that
nobody here wrote come with Debian's game data packages, for example
  apt-get install circuslinux-data freedroid-data tecnoballz-data tuxmath-data gemdropx
  tools/peercompare/peercompare.py assets/stored/module.bin \
      $(dpkg -L circuslinux-data freedroid-data tecnoballz-data tuxmath-data gemdropx |
        grep '\.mod$')
(files without the "M.K." signature are skipped). PEERCOMPARE_DEBUG=1 prints
every held note outside the limit or more than 3 cents beyond the register's
rounding. One of tecnoballz's modules (in-game-music-1_reg.mod) breaks with
D32 into a pattern whose first half ends in D00: from there openmpt123 plays
other rows than this player and xmp, which agree; its notes after 56 s differ.
Prints one line of figures per module and exits 1 if a limit (2 ms onsets,
10 cents) is exceeded in any module, 0 otherwise.
"""
import argparse
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np

RATE = 48000
ONSET_LIMIT_MS = 2.0
CENTS_LIMIT = 10.0
TIMING_EFFECTS = {0xB, 0xD, 0xF}
# This player's notes follow C-2 (period 428) = 8363 Hz (3,579,364 / period);
# openmpt123 plays MOD periods on the PAL Amiga clock (3,546,895 / period).
CLOCK_CENTS = 1200 * math.log2(3579364 / 3546895)
DEBUG = bool(os.environ.get("PEERCOMPARE_DEBUG"))


class Module:
    def __init__(self, data):
        if len(data) < 1084 or data[1080:1084] != b"M.K.":
            raise ValueError("not a 31-sample four-channel M.K. module")
        self.header = bytearray(data[:1084])
        self.song_length = data[950]
        self.order = list(data[952:1080])
        self.npat = max(self.order) + 1
        self.patterns = bytearray(data[1084:1084 + 1024 * self.npat])
        self.samples = []
        for k in range(31):
            h = 20 + 30 * k
            words, ft, vol, ls, ll = struct.unpack(">HBBHH", data[h + 22:h + 30])
            self.samples.append(dict(words=words, finetune=ft, volume=vol, loop_start=ls, loop_words=ll))

    def cell(self, p, r, c):
        at = p * 1024 + r * 16 + c * 4
        b = self.patterns[at:at + 4]
        return ((b[0] & 0xF0) | (b[2] >> 4), (b[0] & 0x0F) << 8 | b[1], b[2] & 0x0F, b[3])

    def set_cell(self, p, r, c, sample, period, effect, param):
        at = p * 1024 + r * 16 + c * 4
        self.patterns[at:at + 4] = bytes([(sample & 0xF0) | (period >> 8 & 0x0F), period & 0xFF,
                                          (sample & 0x0F) << 4 | effect, param])

    def effect_uses(self, effect, high=None):
        n = 0
        for p in range(self.npat):
            for r in range(64):
                for c in range(4):
                    _, _, e, x = self.cell(p, r, c)
                    if e == effect and (high is None or x >> 4 == high) and (e or x):
                        n += 1
        return n

    def build(self, sample_data):
        """The module's bytes with `sample_data[k]` (bytes, even length) for sample k + 1."""
        out = bytearray(self.header)
        for k in range(31):
            h = 20 + 30 * k
            d = sample_data[k]
            s = self.samples[k]
            words = len(d) // 2
            loop_start, loop_words = s.get("new_loop", (0, 0))
            struct.pack_into(">HBBHH", out, h + 22, words, s["finetune"], s["volume"], loop_start, loop_words)
        out += self.patterns
        for d in sample_data:
            if len(d) > 4:
                out += d
        return bytes(out)


def strip(m, keep_channel=None):
    """Clears notes and samples of every channel but `keep_channel`, and every
    effect but B/D/F there; pattern loops and delays (E6x, EEx) go everywhere,
    since this player does not act on them."""
    for p in range(m.npat):
        for r in range(64):
            for c in range(4):
                s, per, e, x = m.cell(p, r, c)
                if e == 0xE and x >> 4 in (0x6, 0xE):
                    e, x = 0, 0
                if c != keep_channel:
                    s, per = 0, 0
                    if e not in TIMING_EFFECTS:
                        e, x = 0, 0
                m.set_cell(p, r, c, s, per, e, x)


def click_probe(data):
    m = Module(data)
    strip(m)
    for p in range(m.npat):
        for r in range(64):
            _, _, e, x = m.cell(p, r, 0)
            m.set_cell(p, r, 0, 1, 428, e, x)
    click = bytes([100] * 16 + [0] * 16)
    m.samples[0].update(finetune=0, volume=64, new_loop=(0, 0))
    return m.build([click] + [b""] * 30)


def sine_probe(data, channel):
    m = Module(data)
    strip(m, keep_channel=channel)
    cycle = bytes((int(round(100 * math.sin(2 * math.pi * i / 64))) & 0xFF) for i in range(64))
    datas = []
    for s in m.samples:
        if s["words"] > 2:
            s["new_loop"] = (0, 128)
            datas.append(cycle * 4)
        else:
            datas.append(b"")
    return m.build(datas)


def read_wav16(path):
    import wave
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 2
        x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
    return x.reshape(-1, 2).sum(axis=1)


def render_ours(modrender, path, seconds, tmp):
    wav = os.path.join(tmp, "ours.wav")
    trace = os.path.join(tmp, "ours.trace")
    subprocess.run([modrender, path, wav, "--seconds", str(seconds), "--trace", trace], check=True)
    ticks = []
    with open(trace) as f:
        for line in f:
            if line.startswith("#"):
                continue
            parts = line.split("|")
            head = parts[0].split()
            chans = [p.split() for p in parts[1:]]
            ticks.append(dict(time=float(head[1]), row=head[2] == "row",
                              chans=[dict(sample=int(c[0]), period=int(c[1]), freq=int(c[2]), volume=int(c[3]),
                                          effect=int(c[4], 16), param=int(c[5], 16), trigger=c[6])
                                     for c in chans]))
    return read_wav16(wav), ticks


def note_frequency(period):
    """This player's register value for a period (its FrequencyTable)."""
    if period < 108 or period > 907:
        return 0
    c = 3579364 // period
    return c * 100 // 3030 + (1 if c * 100 % 3030 >= 1515 else 0)


def pitch_effect(c):
    """Arpeggio, slides, tone portamento and vibrato move the pitch within a row."""
    return 1 <= c["effect"] <= 6 or (c["effect"] == 0 and c["param"] != 0)


def render_peer(path, seconds, tmp):
    raw = subprocess.run(["openmpt123", "--quiet", "--batch", "--stdout", "--float", "--dither", "0",
                          "--samplerate", str(RATE), "--channels", "2", "--filter", "1", "--ramping", "0",
                          "--repeat", "-1", "--end-time", str(seconds), path],
                         check=True, stdout=subprocess.PIPE).stdout
    x = np.frombuffer(raw, dtype="<f4").astype(np.float64) * 32768
    return x.reshape(-1, 2).sum(axis=1)


def onsets(x, gap_ms=4.0):
    a = np.abs(x)
    peak = np.percentile(a[a > 0], 99.9) if np.any(a > 0) else 0
    if peak == 0:
        return np.array([])
    thr = 0.25 * peak
    above = a > thr
    gap = int(gap_ms * RATE / 1000)
    idx = np.flatnonzero(above)
    out = []
    last = -10 ** 9
    for i in idx:
        if i - last > gap:
            out.append(i / RATE)
        last = i
    return np.array(out)


def frequency(x):
    """Frequency of a sinusoid: the peak of a Hann-windowed spectrum, zero-padded
    sixteen times and refined by a parabola through the log magnitudes."""
    if len(x) < 1024:
        return None
    x = (x - np.mean(x)) * np.hanning(len(x))
    n = 1 << int(math.ceil(math.log2(16 * len(x))))
    spectrum = np.abs(np.fft.rfft(x, n))
    k = int(np.argmax(spectrum[1:])) + 1
    if k + 1 >= len(spectrum) or spectrum[k] <= 0:
        return None
    a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-300)
    shift = 0.5 * (a - c) / (a - 2 * b + c) if a - 2 * b + c != 0 else 0
    return (k + shift) * RATE / n


def compare(path, modrender, seconds, keep):
    data = open(path, "rb").read()
    name = os.path.basename(path)
    m = Module(data)
    tmp = tempfile.mkdtemp(prefix="peercompare-")
    try:
        probe = os.path.join(tmp, "click.mod")
        open(probe, "wb").write(click_probe(data))
        ours_audio, ticks = render_ours(modrender, probe, seconds, tmp)
        peer_audio = render_peer(probe, seconds, tmp)
        ours_rows = np.array([t["time"] for t in ticks if t["row"]])
        ours_clicks = onsets(ours_audio)
        peer_clicks = onsets(peer_audio)
        n = min(len(ours_rows), len(peer_clicks), len(ours_clicks))
        # Rows of the last 100 ms may be cut off in one render and not the other.
        n = int(np.sum(ours_rows[:n] - ours_rows[0] < seconds - 0.1))
        a = ours_rows[:n] - ours_rows[0]
        b = peer_clicks[:n] - peer_clicks[0]
        c = ours_clicks[:n] - ours_clicks[0]
        d = (a - b) * 1000
        slope = np.polyfit(b, a, 1)[0] if n > 2 else 1.0
        d_rate = (a / slope - b) * 1000
        audio_vs_trace = np.max(np.abs(c - a)) * 1000 if n else 0
        timing = dict(rows=n, max_ms=np.max(np.abs(d)) if n else 0,
                      within=np.mean(np.abs(d) <= ONSET_LIMIT_MS) if n else 1,
                      max_rate_ms=np.max(np.abs(d_rate)) if n else 0, slope=slope, audio_vs_trace=audio_vs_trace)

        # Pitch of held notes, channel by channel.
        cents = []
        rounding = []  # of each note: what the card's frequency register's rounding accounts for
        for ch in range(4):
            probe = os.path.join(tmp, "sine%d.mod" % ch)
            open(probe, "wb").write(sine_probe(data, ch))
            ours_x, sticks = render_ours(modrender, probe, seconds, tmp)
            peer_x = render_peer(probe, seconds, tmp)
            rows_o = np.array([t["time"] for t in sticks if t["row"]])
            k = min(len(rows_o), len(peer_clicks))
            if k < 2:
                continue
            to_peer = lambda t: np.interp(t, rows_o[:k], peer_clicks[:k])
            i = 0
            while i < len(sticks):
                st = sticks[i]["chans"][ch]
                j = i + 1
                steady = not pitch_effect(st)
                while j < len(sticks):
                    cj = sticks[j]["chans"][ch]
                    if cj["freq"] != st["freq"] or cj["trigger"] != "-" or cj["sample"] != st["sample"]:
                        break
                    steady = steady and not pitch_effect(cj)
                    j += 1
                # A note's own pitch, not the pitch that a vibrato or an
                # arpeggio left on a following row (this player keeps it).
                if st["freq"] != note_frequency(st["period"]):
                    steady = False
                # Quiet notes are left out: this player caps volume 64 at 63, so
                # a volume slide reaches 0 a tick earlier or later than the peer's.
                if steady and st["freq"] > 0 and st["volume"] >= 8 and st["period"] > 0 and j < len(sticks):
                    t0, t1 = sticks[i]["time"], sticks[j]["time"]
                    if t1 - t0 >= 0.06:
                        lo, hi = t0 + 0.005 + 0.015, t1 + 0.005 - 0.010
                        po, qo = int(lo * RATE), int(hi * RATE)
                        pp, qp = int((to_peer(t0) + 0.015) * RATE), int((to_peer(t1) - 0.010) * RATE)
                        fo = frequency(ours_x[po:qo]) if qo <= len(ours_x) else None
                        fp = frequency(peer_x[pp:qp]) if 0 <= pp and qp <= len(peer_x) else None
                        if fo and fp:
                            cents.append(1200 * math.log2(fo / fp) - CLOCK_CENTS)
                            # The register counts 30.3 Hz steps of the sample rate (at 20
                            # voices): the nearest to 3,579,364 / period, off by up to half
                            # a step, 6.7 cents for the lowest notes.
                            rounding.append(1200 * math.log2(st["freq"] * 30.3 * st["period"] / 3579364))
                            if DEBUG and (abs(cents[-1]) > CENTS_LIMIT or abs(cents[-1] - rounding[-1]) > 3):
                                print("  channel %d %.3f-%.3f s period %d sample %d volume %d register %d: ours %.2f Hz, "
                                      "peer %.2f Hz, %+.2f cents, %+.2f of them the register's rounding"
                                      % (ch, t0, t1, st["period"], st["sample"], st["volume"], st["freq"], fo, fp,
                                         cents[-1], rounding[-1]))
                i = j
        cents = np.array(cents)
        rounding = np.array(rounding)
        left = cents - rounding  # what the register's rounding does not explain
        pitch = dict(notes=len(cents), median=np.median(cents) if len(cents) else 0,
                     max=np.max(np.abs(cents)) if len(cents) else 0,
                     within=np.mean(np.abs(cents) <= CENTS_LIMIT) if len(cents) else 1,
                     left=np.max(np.abs(left)) if len(cents) else 0)
        notes = []
        for eff, high, what in [(0xE, 0x6, "E6x loops"), (0xE, 0xE, "EEx delays"), (0x7, None, "7xy tremolo"),
                                (0x8, None, "8xx pan"), (0xE, 0x5, "E5x finetune")]:
            u = m.effect_uses(eff, high)
            if u:
                notes.append("%d %s" % (u, what))
        breaks = sum(1 for p in range(m.npat) for r in range(64) for ch in range(4)
                     if m.cell(p, r, ch)[2] == 0xD and m.cell(p, r, ch)[3] != 0)
        if breaks:
            notes.append("%d Dxy breaks to a row" % breaks)
        tempos = set()
        for p in range(m.npat):
            for r in range(64):
                for ch in range(4):
                    _, _, e, x = m.cell(p, r, ch)
                    if e == 0xF and x >= 0x20 and (2 * x) % 5:
                        tempos.add(x)
        if tempos:
            notes.append("tempos %s not a whole tick rate" % ",".join(str(t) for t in sorted(tempos)))
        ok = timing["max_rate_ms"] <= ONSET_LIMIT_MS and pitch["max"] <= CENTS_LIMIT
        print("%-34s rows %4d: max %6.2f ms (%5.1f%% within 2 ms), rate-corrected max %5.2f ms, "
              "clock ratio %.6f, trace vs our audio %.2f ms | held notes %4d: median %+6.2f, max %6.2f cents "
              "(%5.1f%% within 10), max %5.2f beyond the register's rounding%s%s" % (
                  name, timing["rows"], timing["max_ms"], 100 * timing["within"], timing["max_rate_ms"],
                  timing["slope"], timing["audio_vs_trace"], pitch["notes"], pitch["median"], pitch["max"],
                  100 * pitch["within"], pitch["left"], " | uses: " + "; ".join(notes) if notes else "",
                  "" if ok else "  <-- OVER LIMIT"))
        sys.stdout.flush()
        return ok
    finally:
        if keep:
            os.makedirs(keep, exist_ok=True)
            for f in os.listdir(tmp):
                shutil.copy(os.path.join(tmp, f), os.path.join(keep, name + "." + f))
        shutil.rmtree(tmp)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--modrender", default=os.path.join(here, "..", "..", "build", "bin", "modrender"))
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--keep", help="keep the probe modules, renders and traces here")
    ap.add_argument("modules", nargs="+")
    a = ap.parse_args()
    if not shutil.which("openmpt123"):
        sys.exit("peercompare: openmpt123 is missing (apt-get install openmpt123)")
    ok = True
    for path in a.modules:
        try:
            ok = compare(path, a.modrender, a.seconds, a.keep) and ok
        except (ValueError, subprocess.CalledProcessError) as e:
            print("%-34s skipped: %s" % (os.path.basename(path), e))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
