#!/usr/bin/env python3
"""The window's figures as a listener hears them, from the sink's monitor.

  window-load.py record FILE     records the PulseAudio sink's monitor (parec) into
                                 FILE.raw until stopped (SIGTERM), with the host time
                                 (CLOCK_MONOTONIC) each block arrived in FILE.times
  window-load.py analyse FILE PRESENTS STATS OFFLINE.wav
                                 one line of figures for a run: the silences heard
                                 over 20 ms after the first 5 s of sound (where the
                                 offline run has sound), the picture changes missed
                                 (from --stats), and how far the frame on the screen
                                 was from the sound heard at each present

The recording is placed on the offline run's sound by correlation every quarter of
a second, which gives the virtual time heard at each recorded sample; the host time
of a sample comes from the blocks' arrivals: the sink's own rate fitted over them,
and the earliest arrival (their capture plus the least latency). Needs parec (pulseaudio-utils) and python3-numpy.
"""
import os
import signal
import subprocess
import sys
import time
import wave

import numpy as np

RATE = 48000
SETTLE_S = 5.0        # the first seconds of sound, left out
SILENCE_S = 0.020     # a silence heard longer than this counts
STEP = RATE // 4      # where the recording is placed on the offline sound
BLOCK = RATE // 20    # the stretch placed


def record(base):
    proc = subprocess.Popen(["parec", "-d", "null.monitor", "--raw", "--format=s16le",
                             f"--rate={RATE}", "--channels=2", "--latency-msec=5"],
                            stdout=subprocess.PIPE)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    total = 0
    with open(base + ".raw", "wb") as raw, open(base + ".times", "w") as times:
        fd = proc.stdout.fileno()
        while not stop:
            try:
                chunk = os.read(fd, 1 << 14)
            except InterruptedError:
                continue
            if not chunk:
                break
            now = time.monotonic_ns()
            raw.write(chunk)
            total += len(chunk)
            times.write(f"{now} {total}\n")
    proc.terminate()
    proc.wait()


def mono(frames):
    return frames.astype(np.float64).mean(axis=1)


def place(rec, off, at, guess, span):
    """Where rec[at:at + BLOCK] lies in off, searched within guess +- span; None when
    the stretch is silent or matches nothing well."""
    block = mono(rec[at:at + BLOCK])
    if np.abs(block).max() < 64:
        return None
    lo, hi = max(0, guess - span), min(len(off) - BLOCK, guess + span)
    if hi <= lo:
        return None
    region = mono(off[lo:hi + BLOCK])
    n = 1 << int(np.ceil(np.log2(len(region) + BLOCK)))
    corr = np.fft.irfft(np.fft.rfft(region, n) * np.conj(np.fft.rfft(block, n)), n)
    corr = corr[:hi - lo + 1]
    energy = np.convolve(region ** 2, np.ones(BLOCK), "valid")[:hi - lo + 1]
    score = corr / np.sqrt(np.maximum(energy, 1e-9) * (block ** 2).sum())
    k = int(np.argmax(score))
    return lo + k if score[k] > 0.95 else None


def analyse(base, presents_path, stats_path, offline_path):
    with wave.open(offline_path) as w:
        off = np.frombuffer(w.readframes(w.getnframes()), "<i2").reshape(-1, 2)
    rec = np.fromfile(base + ".raw", "<i2")
    rec = rec[:len(rec) // 2 * 2].reshape(-1, 2)
    arrivals = np.loadtxt(base + ".times", ndmin=2)
    # The recording's clock against the host's: the sink runs at its own rate,
    # a little off 48 kHz (fitted over the blocks' arrivals), and frame 0 was
    # captured at the earliest of arrival minus the frames before.
    arrived, frames = arrivals[:, 0] / 1e9, arrivals[:, 1] / 4
    per_frame = np.polyfit(frames, arrived, 1)[0] if len(frames) > 10 else 1 / RATE
    t0 = np.min(arrived - frames * per_frame)
    # The recording placed on the offline sound: pairs (recorded frame, offline frame).
    loud = np.flatnonzero(np.any(rec != 0, axis=1))
    if len(loud) == 0:
        print("no sound recorded")
        return
    pairs = []
    delta, misses = None, 0  # offline frame minus recorded frame, from the last placing
    for at in range(int(loud[0]), len(rec) - BLOCK, STEP):
        if delta is None or misses >= 8:  # lost: searched everywhere
            k = place(rec, off, at, len(off) // 2, len(off))
        else:
            k = place(rec, off, at, at + delta, RATE // 2)
        if k is None:
            misses += np.abs(rec[at:at + BLOCK]).max() >= 64
            continue
        pairs.append((at, k))
        delta, misses = k - at, 0
    if not pairs:
        print("the recording matches nowhere in the offline sound")
        return
    pairs = np.array(pairs)
    first_sound = pairs[0, 0]
    settled = first_sound + int(SETTLE_S * RATE)

    def offline_at(n):
        """The offline frame heard at recorded frame n (from the last placing)."""
        i = np.searchsorted(pairs[:, 0], n, side="right") - 1
        i = np.clip(i, 0, len(pairs) - 1)
        return pairs[i, 1] + (n - pairs[i, 0])

    # Silences heard: runs of zero frames in the recording where the offline
    # sound has sound.
    zero = np.all(rec == 0, axis=1).astype(np.int8)
    edges = np.diff(np.concatenate(([0], zero, [0])))
    starts, ends = np.flatnonzero(edges == 1), np.flatnonzero(edges == -1)
    silences = []
    for a, b in zip(starts, ends):
        if b - a < SILENCE_S * RATE or a < settled or b >= len(rec) - 1:
            continue
        o = offline_at(a)
        seg = off[max(0, o):max(0, o) + (b - a)]
        if len(seg) and np.any(seg != 0):
            silences.append((b - a) / RATE)
    # The picture against the sound at each present after the first 5 s.
    p = np.loadtxt(presents_path, ndmin=2)
    offsets = []
    for host_ns, virt in p[:, :2]:
        n = int(round((host_ns / 1e9 - t0) / per_frame))
        if n < settled or n >= len(rec):
            continue
        offsets.append(virt - offline_at(n) / RATE)
    offsets = np.abs(np.array(offsets)) * 1e3 if offsets else np.zeros(1)
    missed = changes = 0
    with open(stats_path) as f:
        for line in f:
            if "picture changes missed" in line:
                words = line.split()
                missed = int(words[words.index("picture") - 1])
                changes = int(line.split("(of ")[1].split(")")[0])
    share = 100.0 * missed / changes if changes else 0.0
    print(f"heard: {len(silences)} silences over {SILENCE_S * 1e3:.0f} ms after the first "
          f"{SETTLE_S:.0f} s (longest {max(silences, default=0) * 1e3:.0f} ms); picture changes "
          f"missed {share:.2f} % ({missed} of {changes}); picture to sound: median "
          f"{np.median(offsets):.1f} ms, 99% within {np.percentile(offsets, 99):.1f} ms, at most "
          f"{offsets.max():.1f} ms ({len(offsets)} presents)")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "record":
        record(sys.argv[2])
    elif len(sys.argv) == 6 and sys.argv[1] == "analyse":
        analyse(*sys.argv[2:])
    else:
        sys.exit(__doc__)
