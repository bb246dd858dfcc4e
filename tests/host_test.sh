#!/usr/bin/env bash
# End-to-end checks of the intro's hosts, as a user would run them.
#   host_test.sh INTRO determinism   three offline runs give the same frames and sound
#   host_test.sh INTRO window        the window under Xvfb shows and plays what the
#                                    offline run renders
#   host_test.sh INTRO record        a recording has the right length, rate, size and
#                                    sound, and its frames are the offline frames
# Exits 77 (skipped) when a tool it needs is missing.
set -euo pipefail
intro=$(realpath "$1")
what=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
here=$(dirname "$(realpath "$0")")

need() { command -v "$1" >/dev/null || { echo "skipped: $1 is not installed"; exit 77; }; }

# Pixel (x, y) of the 320x200 picture sampled at the centre of its block in an
# RGB image of W x H, compared with a native screenshot.
compare_picture() {  # big.rgb W H native.rgb
  python3 - "$@" <<'PY'
import sys
big, w, h, nat = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
a = open(big, "rb").read(); b = open(nat, "rb").read()
assert len(a) == w * h * 3 and len(b) == 320 * 200 * 3, (len(a), len(b))
bad = 0
for y in range(200):
    for x in range(320):
        bx = (2 * x + 1) * w // 640; by = (2 * y + 1) * h // 400
        if a[3 * (by * w + bx):3 * (by * w + bx) + 3] != b[3 * (y * 320 + x):3 * (y * 320 + x) + 3]:
            bad += 1
print(f"{bad} of 64000 pixels differ")
sys.exit(1 if bad else 0)
PY
}
to_rgb() { ffmpeg -v error -y -i "$1" -f rawvideo -pix_fmt rgb24 "$2"; }

# The window and recording checks look at pictures from the whole run.
whole_run() {
  "$intro" --headless --timeline - > whole_run.txt
  grep -q " cube$" whole_run.txt || { echo "skipped: the intro has no cube scene yet"; exit 77; }
}

case "$what" in
determinism)
  for i in 1 2 3; do "$intro" --headless --frame-hashes "h$i.txt" >/dev/null; done
  cmp h1.txt h2.txt && cmp h1.txt h3.txt
  echo "3 runs: $(grep -c "^[0-9]" h1.txt) frames and the sound identical"
  ;;
window)
  need Xvfb; need ffmpeg; whole_run
  t=20
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/device.raw" \
    "$here/with_xvfb.sh" \
    "$intro" --window 800x600 --capture "$t:$work/window.png" --stats 2> window.log >/dev/null \
    || status=$?
  grep -v '^CRITICAL' window.log >&2
  [ "${status:-0}" -eq 0 ] || { echo "the window run ended with status $status"; exit 1; }
  grep -q " 0 silences heard" window.log
  # A time just before the frame shown picks that frame offline too.
  shown=$(sed -n 's/.*captured the frame of \([0-9.]*\) s.*/\1/p' window.log)
  shown=$(python3 -c "print(f'{float(\"$shown\") - 1e-6:.9f}')")
  "$intro" --headless --native --wav offline.wav --screenshot "$shown:$work/offline.png" >/dev/null
  to_rgb window.png window.rgb
  to_rgb offline.png offline.rgb
  compare_picture window.rgb 800 600 offline.rgb
  python3 - <<'PY'
import wave
w = wave.open("offline.wav"); data = w.readframes(w.getnframes())
dev = open("device.raw", "rb").read()
# The device plays silence while it is paused, from its opening to the start
# of the run, and plays on (silence) after the run until it is closed.
def lead(b):  # frames of silence at the start
    i = next((k for k in range(0, len(b), 4) if b[k:k + 4] != bytes(4)), len(b))
    return i // 4
shift = lead(dev) - lead(data)
if shift > 0:
    dev = dev[4 * shift:]
n = min(len(dev), len(data))
assert n > 0.9 * len(data), (len(dev), len(data))
assert dev[:n] == data[:n], "the device received other sound than the offline run"
print(f"device received {len(dev) // 4} frames; the first {n // 4} equal the offline sound")
PY
  ;;
record)
  need ffmpeg; need ffprobe; whole_run
  "$intro" --record rec.mkv --size 800x600 >/dev/null
  end=$(awk '$2 == "end" {print $1}' whole_run.txt)
  ffprobe -v error -show_entries stream=codec_type,width,height,r_frame_rate,sample_rate \
    -show_entries format=duration -of default=nw=1 rec.mkv > probe.txt
  cat probe.txt
  grep -q "width=800" probe.txt && grep -q "height=600" probe.txt
  rate=$(sed -n 's/r_frame_rate=\([0-9]*\/[1-9][0-9]*\)/\1/p' probe.txt | head -1)
  python3 -c "import sys; sys.exit(0 if abs(eval('$rate') - 25175000 / 359200) < 0.01 else 1)" \
    || { echo "frame rate $rate, expected 70.086"; exit 1; }
  grep -q "codec_type=audio" probe.txt && grep -q "sample_rate=48000" probe.txt
  dur=$(sed -n 's/duration=//p' probe.txt)
  python3 -c "import sys; d, e = float('$dur'), float('$end'); sys.exit(0 if abs(d - (e + 3.0)) < 0.1 else 1)" \
    || { echo "duration $dur, expected the run ($end s) and 3 s of the closing screen"; exit 1; }
  frames=$(python3 -c "print(int(float('$end') * 70.086))")
  for k in $((frames / 7)) $((frames / 2)) $((frames * 6 / 7)); do
    secs=$(python3 -c "
num, den = 3579545 * 800 * 449, 3 * 25175000
clocks = ((($k * 449 + 412) * num) // (449 * den))
print(f'{clocks * 3 / 3579545 - 1e-6:.7f}')")
    "$intro" --headless --native --screenshot "$secs:$work/f$k.png" >/dev/null
    # The video holds each picture once, from its first frame's time: the
    # frames at the refresh's rate, as a player shows them.
    ffmpeg -v error -y -i rec.mkv -vf "fps=25175000/359200,select=eq(n\,$k)" -frames:v 1 \
      -f rawvideo -pix_fmt rgb24 v$k.rgb
    to_rgb f$k.png f$k.rgb
    echo -n "frame $k ($secs s): "
    compare_picture v$k.rgb 800 600 f$k.rgb
  done
  # A frame equal to the one before is not stored again.
  stored=$(ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets \
    -of default=nw=1:nk=1 rec.mkv)
  echo "$stored pictures stored for $frames frames"
  [ "$stored" -lt "$frames" ]
  # The playable video: 1280x1200 with pixels 5:4 wide, shown at 4:3.
  "$intro" --record rec.mp4 --seek 88 >/dev/null
  ffprobe -v error -select_streams v -show_entries stream=width,height,sample_aspect_ratio,r_frame_rate \
    -of default=nw=1 rec.mp4 > probe.txt
  cat probe.txt
  grep -qx "width=1280" probe.txt && grep -qx "height=1200" probe.txt &&
    grep -qx "sample_aspect_ratio=5:4" probe.txt && grep -qx "r_frame_rate=125875/1796" probe.txt
  ;;
*) echo "unknown check $what" >&2; exit 2 ;;
esac
