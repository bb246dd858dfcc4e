#!/usr/bin/env bash
# The Debian package as a user gets it: built (make deb), checked by lintian
# (no error), installed with its dependencies, run (a screenshot offline and
# a short recording, through the installed recorder), its desktop entry and
# software centres' entry validated, and removed, leaving none of its files.
# Installing needs root (CI runs it so); exits 77 (skipped) with a note when
# the packaging tools are missing, when not root, or when the package is
# already installed here (it is not replaced).
#   scripts/deb-test.sh [OUT]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-deb}
skip() { echo "skipped: $*"; exit 77; }
for tool in dpkg-buildpackage dh lintian; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (sudo apt-get install dpkg-dev debhelper lintian)"
done
[ "$(id -u)" -eq 0 ] || skip "installing the package needs root"
if dpkg-query -W -f='${Status}' sideways-intro 2>/dev/null | grep -q "install ok installed"; then
  skip "sideways-intro is installed on this machine already; it is not replaced"
fi
deb=$(scripts/make-deb.sh "$out" | tail -n 1)
echo "built $deb ($(du -k "$deb" | cut -f1) KB)"
rc=0
lintian --fail-on error "$deb" > "$out/lintian.txt" 2>&1 || rc=$?
grep -v "running with root privileges" "$out/lintian.txt" || true
[ $rc -eq 0 ] || { echo "lintian reports errors"; exit 1; }
echo "lintian: no error"

work=$(mktemp -d)
cleanup() {
  dpkg-query -W sideways-intro >/dev/null 2>&1 && dpkg --purge sideways-intro >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$(realpath "$deb")" \
  > "$work/install.log" 2>&1 || { cat "$work/install.log"; echo "the package did not install"; exit 1; }
dpkg -L sideways-intro > "$work/files.txt"
echo "installed: $(wc -l < "$work/files.txt") paths"
failed=0
fail() { echo "FAILED: $*"; failed=1; }

cd "$work"
[ "$(command -v sideways-intro)" = /usr/bin/sideways-intro ] || fail "sideways-intro is not /usr/bin/sideways-intro"
/usr/bin/sideways-intro --headless --screenshot 44.2:shot.png > run.txt 2> err.txt ||
  fail "the headless run failed: $(cat err.txt)"
size=$(python3 -c "import struct; d = open('shot.png', 'rb').read(24); print(*struct.unpack('>II', d[16:24]))" 2>/dev/null || true)
[ "$size" = "1600 1200" ] || fail "the screenshot is not a 1600x1200 PNG (${size:-none})"
grep -q "after the last screenshot" err.txt || fail "the screenshot's run did not end with it"
# A whole run, to the intro's closing text.
/usr/bin/sideways-intro --headless > run.txt 2> err.txt || fail "the whole run failed: $(cat err.txt)"
grep -q "only a 32kb intro" run.txt || fail "the run did not reach its closing text"
/usr/bin/sideways-intro --record clip.mkv --size 320x240 --seek 90 > /dev/null 2> err.txt ||
  fail "the installed recorder failed: $(cat err.txt)"
[ -s clip.mkv ] || fail "no recording was written"
/usr/bin/modrender --stored music.wav --seconds 2 > /dev/null 2> err.txt || fail "modrender failed: $(cat err.txt)"
man -w sideways-intro > /dev/null 2>&1 || fail "man sideways-intro finds no page"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate /usr/share/applications/sideways-intro.desktop || fail "the desktop entry"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net /usr/share/metainfo/*sideways_intro*.metainfo.xml > av.txt 2>&1 ||
    fail "the metainfo: $(cat av.txt)"
fi
echo "ran: a screenshot, a recording and modrender from the installed programs"

dpkg --purge sideways-intro > /dev/null
left=$(while read -r path; do [ -f "$path" ] && echo "$path"; done < files.txt || true)
[ -z "$left" ] || fail "left after removal: $left"
command -v sideways-intro > /dev/null && fail "sideways-intro is still on the PATH"
[ $failed -eq 0 ] || exit 1
echo "removed: none of its files left"
