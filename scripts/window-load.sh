#!/usr/bin/env bash
# The window under load, as a listener hears it: the whole intro in a window
# under Xvfb, its sound through a PulseAudio null sink whose monitor is
# recorded, (1) on a calm machine, (2) at nice 10 and (3) at nice 0 against
# one busy process per processor (stress-ng), RUNS whole runs each (default 3).
# Per run it prints the window's own figures (--stats) and what the
# recording shows (scripts/window-load.py): the silences heard over 20 ms
# after the first 5 s, the picture changes missed, how far the picture was
# from its sound; then the figures of each case side by side.
#   scripts/window-load.sh [INTRO] [SECONDS]
# SECONDS plays from the end minus that long (default: the whole run).
# RUNS=N sets the runs a case (3); CASES some of calm, nice10 and nice0 (all
# three, in that order); CPUS=LIST (taskset's form, e.g. 10-14) runs all of
# it, the load, the servers and the intro, on those processors only; BUSY=N
# the busy processes (one a processor); WINDOW_LOAD_KEEP=DIR keeps each
# run's recording, present log and figures there. Run it as the user to
# measure: an ordinary one cannot raise its threads' priority unless
# RealtimeKit runs (the script says whether it does).
# Needs Xvfb, pulseaudio, pulseaudio-utils, stress-ng and python3-numpy
# (Debian packages). Not a test: the figures are for reading.
set -euo pipefail
if [ -n "${CPUS:-}" ] && [ -z "${WINDOW_LOAD_PINNED:-}" ]; then
  command -v taskset >/dev/null || { echo "CPUS needs taskset" >&2; exit 2; }
  taskset -c "$CPUS" true 2>/dev/null || { echo "CPUS=$CPUS: no such processors" >&2; exit 2; }
  WINDOW_LOAD_PINNED=1 exec taskset -c "$CPUS" "$0" "$@"
fi
cases=${CASES:-calm nice10 nice0}
for c in $cases; do
  case $c in calm | nice10 | nice0) ;; *) echo "CASES: $c is none of calm, nice10, nice0" >&2; exit 2 ;; esac
done
cores=$(nproc)  # the processors this script may use
busy=${BUSY:-$cores}
[[ $busy =~ ^[1-9][0-9]*$ ]] || { echo "BUSY=$busy is not a number of processes" >&2; exit 2; }
intro=$(realpath "${1:-build/bin/sideways-intro}")
seconds=${2:-}
runs=${RUNS:-3}
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb pulseaudio pactl parec stress-ng; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
/usr/bin/python3 -c 'import numpy' 2>/dev/null || { echo "needs python3-numpy" >&2; exit 2; }
work=$(mktemp -d)
export PULSE_RUNTIME_PATH="$work/pulse" XDG_RUNTIME_DIR="$work"
mkdir -p "$PULSE_RUNTIME_PATH"
load="" recorder=""
cleanup() {
  [ -n "$recorder" ] && kill "$recorder" 2>/dev/null || true
  [ -n "$load" ] && kill "$load" 2>/dev/null || true
  pulseaudio --kill 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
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
"$intro" --headless --quiet --wav "$work/offline.wav" >/dev/null
rtkit=no
if command -v busctl >/dev/null && busctl --system status org.freedesktop.RealtimeKit1 \
  >/dev/null 2>&1; then
  rtkit=yes
fi
echo "user $(id -un) (uid $(id -u)); RealtimeKit running: $rtkit; $cores processors, $busy busy processes; $runs runs a case"

declare -A summary
run() {  # LABEL NICE LOAD
  local label=$1 niceness=$2 loaded=$3 i
  for i in $(seq "$runs"); do
    load=""
    if [ "$loaded" = yes ]; then
      stress-ng --cpu "$busy" --quiet & load=$!
      sleep 1
    fi
    /usr/bin/python3 "$here/window-load.py" record "$work/rec" & recorder=$!
    sleep 0.3
    SDL_AUDIODRIVER=pulseaudio "$here/../tests/with_xvfb.sh" \
      nice -n "$niceness" "$intro" --window 800x600 --stats "${seek[@]}" \
      --present-log "$work/presents.txt" > /dev/null 2> "$work/stats.txt" || true
    sleep 0.3
    kill "$recorder"; wait "$recorder" 2>/dev/null || true; recorder=""
    [ -n "$load" ] && { kill "$load"; wait "$load" 2>/dev/null || true; load=""; }
    echo "== $label, run $i"
    grep '^sideways-intro: ' "$work/stats.txt" | grep -v 'captured' || true
    /usr/bin/python3 "$here/present-grid.py" "$work/presents.txt" || true
    local heard
    heard=$(/usr/bin/python3 "$here/window-load.py" analyse "$work/rec" "$work/presents.txt" \
      "$work/stats.txt" "$work/offline.wav")
    echo "$heard"
    summary[$label]+="  run $i: $heard"$'\n'
    if [ -n "${WINDOW_LOAD_KEEP:-}" ]; then  # the run's files, for a second look
      local keep="$WINDOW_LOAD_KEEP/${label%%,*}-$i"
      mkdir -p "$keep" && cp "$work/rec.raw" "$work/rec.times" "$work/presents.txt" \
        "$work/stats.txt" "$keep/"
    fi
  done
}

labels=()
for c in $cases; do
  case $c in
    calm) labels+=("calm machine"); run "calm machine" 0 no ;;
    nice10) labels+=("nice 10, $busy busy processes"); run "nice 10, $busy busy processes" 10 yes ;;
    nice0) labels+=("nice 0, $busy busy processes"); run "nice 0, $busy busy processes" 0 yes ;;
  esac
done
echo
echo "== summary ($(id -un), RealtimeKit: $rtkit)"
for label in "${labels[@]}"; do
  echo "$label"
  printf '%s' "${summary[$label]}"
done
