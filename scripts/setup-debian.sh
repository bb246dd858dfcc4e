#!/usr/bin/env bash
# Installs the Debian packages that make's targets need, if any is missing:
#   setup-debian.sh          the build (make, make run)
#   setup-debian.sh --test   and the tests' tools (make test)
#   setup-debian.sh --web    the page (make web)
#   setup-debian.sh --deb    the Debian package (make deb)
# As root, or through sudo when it asks for no password. Otherwise it says
# once which packages are missing and the line that installs them, then goes
# on when the build can do without them (a build without the window, the
# recording or the tests' tools); it stops (status 1) only when one the
# target cannot do without is missing.
set -euo pipefail
mode=${1:-}
case "$mode" in
"" | --test | --web | --deb) ;;
-h | --help) sed -n '2,11s/^# \{0,1\}//p' "$0"; exit 0 ;;
*) echo "setup-debian.sh: unknown option $mode (see --help)" >&2; exit 2 ;;
esac

# What each package gives; a package of `required` the target cannot do without.
declare -A gives=(
  [libsdl2-dev]="the window" [libavcodec-dev]="--record" [libavformat-dev]="--record"
  [libavutil-dev]="--record" [libgtest-dev]="the tests" [libbenchmark-dev]="the benchmarks"
  [ffmpeg]="the recording's tests" [xvfb]="the window's tests" [xauth]="the window's tests"
  [xdotool]="the window's tests" [sox]="the sound's tests" [openmpt123]="modrender's comparisons"
  [clang]="the fuzzer" [libclang-rt-14-dev]="the fuzzer" [valgrind]="the memcheck test"
  [python3-numpy]="the window's tests" [hyperfine]="the benchmarks" [clang-format]="the format check"
  [emscripten]="the page" [chromium]="the page's test" [chromium-driver]="the page's test"
  [python3-selenium]="the page's test" [python3-pil]="the page's test"
  [pulseaudio]="the window's sound-server test" [pulseaudio-utils]="the window's sound-server test"
  [dpkg-dev]="the package" [debhelper]="the package" [lintian]="the package's test"
  [appstream]="the metadata's check" [desktop-file-utils]="the metadata's check"
  [stress-ng]="the window's tests and the early ends' timings on a loaded machine"
  [acl]="the outputs' ACL cases" [attr]="the outputs' attribute tools"
)
build=(cmake g++ make pkg-config libpng-dev libsndfile1-dev libxxhash-dev)
required=("${build[@]}")
optional=(libsdl2-dev libavcodec-dev libavformat-dev libavutil-dev libgtest-dev libbenchmark-dev)
case "$mode" in
--test)
  required+=(libgtest-dev python3)
  optional+=(ffmpeg xvfb xauth xdotool sox openmpt123 clang libclang-rt-14-dev valgrind
             python3-numpy hyperfine clang-format emscripten chromium chromium-driver
             python3-selenium python3-pil pulseaudio pulseaudio-utils dpkg-dev debhelper lintian
             appstream desktop-file-utils stress-ng acl attr)
  ;;
--web) required=(emscripten python3 libxxhash-dev) optional=() ;;
--deb)
  required+=(dpkg-dev debhelper libsdl2-dev libavcodec-dev libavformat-dev libavutil-dev)
  optional=(lintian appstream desktop-file-utils)
  ;;
esac

if ! command -v dpkg-query >/dev/null; then
  echo "setup: not a Debian system; install these or their equivalents yourself: ${required[*]}"
  exit 0
fi
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing_of() {  # NAMES...: those not installed, each once
  local p seen=" "
  for p in "$@"; do
    [[ "$seen" == *" $p "* ]] && continue
    seen+="$p "
    installed "$p" || echo "$p"
  done
}
mapfile -t missing < <(missing_of "${required[@]}" "${optional[@]}")
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  sudo=(sudo)
fi
if [ "$(id -u)" -eq 0 ] || [ ${#sudo[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if "${sudo[@]}" apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
      "${missing[@]}"; then
    exit 0
  fi
  echo "setup: apt-get could not install them all" >&2
  mapfile -t missing < <(missing_of "${required[@]}" "${optional[@]}")
  [ ${#missing[@]} -eq 0 ] && exit 0
fi

mapfile -t stopping < <(missing_of "${required[@]}")
without=""
for p in "${missing[@]}"; do
  what=${gives[$p]:-}
  [ -n "$what" ] && [[ "$without" != *"$what"* ]] && without+="${without:+, }$what"
done
{
  echo "setup: missing Debian packages: ${missing[*]}"
  echo "  To install them: sudo apt-get install ${missing[*]}"
  if [ ${#stopping[@]} -gt 0 ]; then
    echo "  Cannot go on without ${stopping[*]}."
  elif [ -n "$without" ]; then
    echo "  Going on without: $without."
  fi
} >&2
[ ${#stopping[@]} -eq 0 ]
