#!/usr/bin/env bash
# make deb: the Debian package (debian/, debhelper), built from a copy of the
# source tree in OUT (default build-deb/), so that the build's files and the
# .deb stay out of the tree and its parent. Prints the package's path last.
#   scripts/make-deb.sh [OUT]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build-deb}")
for tool in dpkg-buildpackage dh dpkg-parsechangelog; do
  command -v "$tool" >/dev/null || {
    echo "make deb: $tool is missing (sudo apt-get install dpkg-dev debhelper)" >&2
    exit 1
  }
done
version=$(dpkg-parsechangelog -S Version)
project=$(sed -n 's/^project(sideways_intro VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$version" = "$project" ] || {
  echo "make deb: debian/changelog says $version, CMakeLists.txt $project" >&2
  exit 1
}
src="$out/sideways-intro-$version"
rm -rf "$src"
mkdir -p "$src"
# The tree's own files: those git knows (with changes not yet committed),
# or everything but the build folders outside a repository.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$src"
else
  tar --exclude='./build*' -cf - . | tar -xf - -C "$src"
fi
echo "make deb: building sideways-intro $version in $src"
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" \
  dpkg-buildpackage -b -us -uc > "$out/build.log" 2>&1) || {
  tail -30 "$out/build.log" >&2
  echo "make deb: the package's build failed (the whole log: $out/build.log)" >&2
  exit 1
}
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb="$out/sideways-intro_${version}_$arch.deb"
[ -f "$deb" ] || { echo "make deb: no $deb was made" >&2; exit 1; }
echo "$deb"
