#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the hosts need, if any
# is missing (as root, or through sudo).
set -euo pipefail
packages=(cmake g++ make pkg-config libsdl2-dev libpng-dev libsndfile1-dev libgtest-dev
          libbenchmark-dev libavcodec-dev libavformat-dev libavutil-dev ffmpeg
          libxxhash-dev)
# The page (make web): emscripten, and Python for make serve-web.
web=(emscripten python3)
if [ "${1:-}" = "--web" ]; then
  packages=("${web[@]}")
fi
if [ "${1:-}" = "--test" ]; then
  packages+=(xvfb xauth xdotool sox openmpt123 clang libclang-rt-14-dev valgrind python3-numpy
             hyperfine clang-format "${web[@]}" chromium chromium-driver python3-selenium
             python3-pil)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install ${missing[*]}" >&2; exit 1; }
  sudo=sudo
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
