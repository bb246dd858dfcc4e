#!/usr/bin/env bash
# The window under load: the whole intro in a window under Xvfb, its sound
# through a PulseAudio null sink, (1) on a calm machine, (2) at nice 10 and
# (3) at nice 0 against one busy process per core; prints the window's own
# figures (--stats) and how evenly the frames were presented.
#   scripts/window-load.sh [INTRO] [SECONDS]
# SECONDS plays from the end minus that long (default: the whole run).
# Needs Xvfb, pulseaudio, stress-ng and python3-numpy (Debian packages).
set -euo pipefail
intro=$(realpath "${1:-build/bin/sideways-intro}")
seconds=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb pulseaudio pactl stress-ng; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
work=$(mktemp -d)
export PULSE_RUNTIME_PATH="$work/pulse" XDG_RUNTIME_DIR="$work"
mkdir -p "$PULSE_RUNTIME_PATH"
cleanup() {
  pulseaudio --kill 2>/dev/null || true
  [ -n "${load:-}" ] && kill "$load" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
pulseaudio -D -n --exit-idle-time=-1 --log-target=file:"$work/pulse.log" \
  --load="module-null-sink sink_name=null rate=48000" --load=module-native-protocol-unix \
  2>/dev/null
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { echo "PulseAudio did not start:" >&2; cat "$work/pulse.log" >&2; exit 1; }
echo "PulseAudio started, its null sink at 48 kHz"

seek=()
if [ -n "$seconds" ]; then
  end=$("$intro" --headless --timeline - | awk '$2 == "end" {print $1}')
  seek=(--seek "$(python3 -c "print(max(0, $end + 3 - $seconds))")")
fi
cores=$(nproc)

run() {  # LABEL NICE LOAD
  local label=$1 niceness=$2 busy=$3
  load=""
  if [ "$busy" = yes ]; then
    stress-ng --cpu "$cores" --quiet & load=$!
    sleep 1
  fi
  SDL_AUDIODRIVER=pulseaudio "$here/../tests/with_xvfb.sh" \
    nice -n "$niceness" "$intro" --window 800x600 --stats "${seek[@]}" \
    --present-log "$work/presents.txt" > /dev/null 2> "$work/stats.txt" || true
  [ -n "$load" ] && { kill "$load"; wait "$load" 2>/dev/null || true; load=""; }
  echo "== $label"
  grep '^sideways-intro: ' "$work/stats.txt" | grep -v 'captured'
  /usr/bin/python3 "$here/present-grid.py" "$work/presents.txt"
}

run "calm machine" 0 no
run "nice 10, $cores busy processes" 10 yes
run "nice 0, $cores busy processes" 0 yes
