#!/usr/bin/env bash
# setup-debian.sh as an ordinary user without sudo meets it: a fake
# dpkg-query says which packages are installed, a fake id says the user is
# not root, a fake sudo asks for a password, a fake apt-get records a call.
set -euo pipefail
setup=$(realpath "$(dirname "$0")/../setup-debian.sh")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat > "$work/bin/dpkg-query" <<'SH'
#!/bin/sh
# dpkg-query -W -f=FORMAT PACKAGE: installed unless listed in $MISSING.
for p in $MISSING; do [ "$p" = "$3" ] && exit 1; done
printf 'install ok installed'
SH
printf '#!/bin/sh\necho 1000\n' > "$work/bin/id"
printf '#!/bin/sh\necho "a password is required" >&2\nexit 1\n' > "$work/bin/sudo"
printf '#!/bin/sh\necho "apt-get $*" >> "$APT_LOG"\n' > "$work/bin/apt-get"
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH" APT_LOG="$work/apt.log"
failures=0
case_() {  # NAME STATUS MISSING ARGS -- EXPECTED_TEXT...
  local name=$1 want=$2 missing=$3 mode=$4
  shift 4
  local rc=0
  MISSING=$missing "$setup" $mode > "$work/out" 2>&1 || rc=$?
  local ok=1
  [ "$rc" = "$want" ] || ok=0
  for text in "$@"; do grep -qF -- "$text" "$work/out" || ok=0; done
  [ ! -e "$APT_LOG" ] || ok=0
  if [ $ok = 0 ]; then
    echo "FAILED: $name (exit $rc, expected $want):"
    sed 's/^/  /' "$work/out"
    [ -e "$APT_LOG" ] && echo "  and it ran: $(cat "$APT_LOG")"
    failures=$((failures + 1))
  fi
  rm -f "$APT_LOG"
}
case_ "nothing missing" 0 "" ""
[ ! -s "$work/out" ] || { echo "FAILED: nothing missing, yet it said: $(cat "$work/out")"; failures=$((failures + 1)); }
case_ "the window's and the recording's libraries missing" 0 "libsdl2-dev libavcodec-dev" "" \
  "missing Debian packages: libsdl2-dev libavcodec-dev" \
  "To install them: sudo apt-get install libsdl2-dev libavcodec-dev" \
  "Going on without: the window, --record."
case_ "the tests' tools missing" 0 "xvfb chromium" --test \
  "To install them: sudo apt-get install xvfb chromium" "Going on without: the window's tests, the page's test."
case_ "a compiler missing" 1 "g++ libsdl2-dev" "" \
  "To install them: sudo apt-get install g++ libsdl2-dev" "Cannot go on without g++."
case_ "emscripten missing for the page" 1 "emscripten" --web \
  "To install them: sudo apt-get install emscripten" "Cannot go on without emscripten."
case_ "an unknown option" 2 "" --bogus "unknown option --bogus"
[ $failures -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "setup-debian.sh without root: 6 cases passed"
