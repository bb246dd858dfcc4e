#!/usr/bin/env bash
# modrender from the command line: bad input gets exit code 2, a one-line
# message and no output file; the stored module renders to the length asked,
# and its trace has a row every 60 ms (speed 3 at 50 ticks a second); by
# default one pass of the song, as its trace shows it; pipes in and out.
#   modrender_test.sh MODRENDER STORED_MODULE
set -euo pipefail
modrender=$1
stored=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fails=0
expect_refusal() {  # description, then the arguments
  local what=$1
  shift
  set +e
  "$modrender" "$@" > out.txt 2> err.txt
  local rc=$?
  set -e
  local lines
  lines=$(wc -l < err.txt)
  if [ "$rc" -ne 2 ] || [ "$lines" -ne 1 ] || ls out.* 2>/dev/null | grep -qv out.txt; then
    echo "FAIL: $what: exit $rc, $lines lines on stderr: $(cat err.txt)"
    fails=$((fails + 1))
  else
    echo "ok: $what: $(cat err.txt)"
  fi
  rm -f out.wav out.flac .out.wav.*.partial
}

head -c 2000 "$stored" > truncated.mod
python3 - "$stored" <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
open("signature.mod", "wb").write(d[:1080] + b"6CHN" + d[1084:])
many = bytearray(d); many[952] = 63  # order entry 63: 64 patterns
open("patterns.mod", "wb").write(many)
long = bytearray(d); long[20 + 22:20 + 24] = (40000).to_bytes(2, "big")
open("longsample.mod", "wb").write(long)
PY
mkdir adir
expect_refusal "missing file" missing.mod out.wav
expect_refusal "directory" adir out.wav
expect_refusal "truncated" truncated.mod out.wav
expect_refusal "wrong signature" signature.mod out.wav
expect_refusal "64 patterns" patterns.mod out.wav
expect_refusal "sample of 40000 words" longsample.mod out.wav
expect_refusal "unknown option" --stored out.wav --loud
expect_refusal "bad seconds" --stored out.wav --seconds -3
expect_refusal "zero seconds" --stored out.wav --seconds 0
grep -q "more than 0 and at most 36000" err.txt || { echo "FAIL: the range of --seconds"; fails=$((fails + 1)); }
expect_refusal "bad loops" --stored out.wav --loops 0
expect_refusal "seconds and loops" --stored out.wav --seconds 3 --loops 2
expect_refusal "an option twice" --stored out.wav --rate 44100 --rate=22050
cp "$stored" song.wav
ln -s song.wav link.wav
ln song.wav hard.wav
expect_refusal "output is the input" song.wav song.wav
expect_refusal "output is the input through a link" song.wav link.wav
expect_refusal "output is the input through a hard link" song.wav hard.wav
expect_refusal "trace is the input" song.wav out.wav --trace hard.wav
cmp -s song.wav "$stored" || { echo "FAIL: the input was changed"; fails=$((fails + 1)); }
expect_refusal "bad rate" --stored out.wav --rate 100
expect_refusal "output type" --stored out.mp3
expect_refusal "no output" --stored
expect_refusal "an empty trace name" --stored out.wav --trace=
expect_refusal "a hexadecimal rate" --stored out.wav --rate 0xBB80
expect_refusal "a rate with a space" --stored out.wav --rate " 48000"
for flag in --version -h; do
  "$modrender" $flag > out.txt || { echo "FAIL: $flag"; fails=$((fails + 1)); }
  grep -q modrender out.txt || { echo "FAIL: $flag says nothing of modrender"; fails=$((fails + 1)); }
done
"$modrender" --help | grep -q -- "--version" || { echo "FAIL: --help lacks --version"; fails=$((fails + 1)); }
expect_refusal "a WAV stream over 4 GiB" --stored - --seconds 36000 --rate 192000
grep -q "at most 4 GiB" err.txt || { echo "FAIL: the WAV stream's limit"; fails=$((fails + 1)); }
set +e
"$modrender" --stored - --seconds 1 > out.txt 2> err.txt >&-
rc=$?
set -e
if [ "$rc" -ne 2 ] || ! grep -q "closed" err.txt; then
  echo "FAIL: standard output closed: exit $rc: $(cat err.txt)"
  fails=$((fails + 1))
else
  echo "ok: standard output closed: $(cat err.txt)"
fi

# A trace that cannot be written (a full device): exit 1, one line, neither
# output nor temporary file left.
set +e
"$modrender" --stored out.wav --seconds 2 --trace /dev/full 2> err.txt
rc=$?
set -e
if [ "$rc" -ne 1 ] || [ "$(wc -l < err.txt)" -ne 1 ] || [ -e out.wav ] ||
   compgen -G ".*.partial" > /dev/null; then
  echo "FAIL: trace to a full device: exit $rc: $(cat err.txt) $(ls -A)"
  fails=$((fails + 1))
else
  echo "ok: trace to a full device: $(cat err.txt)"
fi

"$modrender" --stored out.wav --seconds 2.5 --trace trace.txt
python3 - <<'PY'
import wave
w = wave.open("out.wav")
assert (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (48000, 2, 2)
assert w.getnframes() == 120000, w.getnframes()
rows = [float(l.split()[1]) for l in open("trace.txt") if not l.startswith("#") and l.split()[2] == "row"]
gaps = [b - a for a, b in zip(rows, rows[1:])]
assert len(rows) > 30 and all(abs(g - 0.060) < 0.0002 for g in gaps), gaps[:5]
print(f"ok: 2.5 s rendered, {len(rows)} rows 60 ms apart")
PY
"$modrender" --stored out.flac --seconds 1 --rate 44100
python3 -c "import sys; d = open('out.flac', 'rb').read(4); sys.exit(0 if d == b'fLaC' else 1)"

# One pass by default: up to the row tick that reads a row already played;
# --loops 2 goes on to the next time that row comes round. Checked against
# the row ticks of a long trace.
"$modrender" --stored long.wav --seconds 300 --trace long.txt
"$modrender" --stored one.wav
"$modrender" --stored two.wav --loops=2 --rate=44100
python3 - "$stored" <<'PY'
import sys, wave
d = open(sys.argv[1], "rb").read()
length, restart = min(d[950], 128), d[951]
def key(pos, row):  # the row that a row tick reads next
    if row >= 64:
        pos = pos if pos < length else (restart if restart < 120 else 0)
        return (pos & 0x7F, 0)  # the stored module breaks to row 0 only
    return ((pos - 1) & 0x7F, row)
ticks = [l.split() for l in open("long.txt") if not l.startswith("#")]
rows = [(float(t[1]), key(int(t[3]), int(t[4]))) for t in ticks if t[2] == "row"]
read, loop, ends = set(), None, []
for (t, _), (_, k) in zip(rows, [(0, key(0, 64))] + rows):
    if loop is None and k in read: loop = k
    if k == loop: ends.append(t)
    read.add(k)
frames = lambda f: wave.open(f).getnframes()
one, two = frames("one.wav") / 48000, frames("two.wav") / 44100
assert abs(one - ends[0]) < 0.0011 and abs(two - ends[1]) < 0.0011, (one, two, ends[:2])
print(f"ok: one pass {one:.3f} s, two {two:.3f} s, as the trace has them")
PY

# A pass is rendered exactly as a fixed length of the same time is, whatever
# the measuring of the pass did first: the stored song, one and two passes,
# and two songs of its patterns that loop elsewhere (two positions, and four
# with a restart at position 1).
python3 - "$stored" <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
short = bytearray(d); short[950] = 2
open("short.mod", "wb").write(short)
restart = bytearray(d); restart[950], restart[951] = 4, 1
open("restart.mod", "wb").write(restart)
PY
same_as_seconds() {  # a rendered pass, then the arguments that rendered it
  local pass=$1
  shift
  local seconds
  seconds=$(python3 -c "import sys, wave; w = wave.open(sys.argv[1]); print(repr(w.getnframes() / w.getframerate()))" "$pass")
  "$modrender" "$@" fixed.wav --seconds "$seconds"
  if cmp -s "$pass" fixed.wav; then
    echo "ok: $pass is --seconds $seconds of $*"
  else
    echo "FAIL: $pass differs from --seconds $seconds of $*: $(cmp "$pass" fixed.wav)"
    fails=$((fails + 1))
  fi
}
same_as_seconds one.wav --stored
same_as_seconds two.wav --stored --rate 44100
"$modrender" short.mod short.wav --loops 2
same_as_seconds short.wav short.mod
"$modrender" restart.mod restart.wav
same_as_seconds restart.wav restart.mod

# Standard input and output: the same bytes as from a file.
"$modrender" --stored file.wav --seconds 1.5
"$modrender" - - --seconds 1.5 < "$stored" > pipe.wav
cmp file.wav pipe.wav && echo "ok: - in and out" || { echo "FAIL: - in and out differ"; fails=$((fails + 1)); }
# A closed pipe is a write error: exit 1, one line.
set +e
"$modrender" --stored - --seconds 60 2> err.txt | head -c 100 > /dev/null
rc=${PIPESTATUS[0]}
set -e
if [ "$rc" -ne 1 ] || [ "$(wc -l < err.txt)" -ne 1 ]; then
  echo "FAIL: closed pipe: exit $rc: $(cat err.txt)"
  fails=$((fails + 1))
else
  echo "ok: closed pipe: $(cat err.txt)"
fi

# Ctrl+C in the middle of a long render: exit 130, and neither the output nor
# its temporary file is left.
rm -f out.wav
"$modrender" --stored out.wav --seconds 36000 > /dev/null 2>&1 &
pid=$!
for _ in $(seq 100); do compgen -G ".out.wav.*.partial" > /dev/null && break; sleep 0.05; done
sleep 0.2
kill -INT "$pid"
rc=0
wait "$pid" || rc=$?
if [ "$rc" -ne 130 ] || [ -e out.wav ] || compgen -G ".out.wav.*.partial" > /dev/null; then
  echo "FAIL: interrupted render: exit $rc, files: $(ls)"
  fails=$((fails + 1))
else
  echo "ok: interrupted render: exit 130, nothing left"
fi
[ "$fails" -eq 0 ]
