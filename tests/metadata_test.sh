#!/usr/bin/env bash
# The desktop's files as the software centres and docks read them: the
# desktop entry and the AppStream entry validate, the release they name is
# the program's version, and the icon they name is there at every size.
#   metadata_test.sh INTRO METAINFO SOURCE_DIR
# Skipped (77) when desktop-file-validate or appstreamcli is missing.
set -euo pipefail
intro=$1 metainfo=$2 src=$3
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
failed=0
fail() { echo "FAILED: $*"; failed=1; }
desktop="$src/docs/sideways-intro.desktop"
desktop-file-validate "$desktop" || fail "the desktop entry does not validate"
report=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "the metainfo: $report"
version=$("$intro" --version | awk 'NR == 1 {print $2}')
release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n 1)
[ "$version" = "$release" ] || fail "the metainfo's release is $release, the program's version $version"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ "$(sed -n 's|.*<icon type="stock">\(.*\)</icon>.*|\1|p' "$metainfo")" = "$icon" ] ||
  fail "the metainfo's icon is not the desktop entry's ($icon)"
for size in 16 32 48 64 128 256; do
  [ -f "$src/docs/icons/${size}x$size/apps/$icon.png" ] || fail "no $icon.png at ${size}x$size"
done
[ -f "$src/docs/icons/scalable/apps/$icon.svg" ] || fail "no scalable $icon.svg"
[ "$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")" = "$(basename "$intro")" ] ||
  fail "the desktop entry does not run $(basename "$intro")"
[ "$(sed -n 's/^StartupWMClass=//p' "$desktop")" = "$(basename "$intro")" ] ||
  fail "the desktop entry's window class is not the program's name (the window's class)"
[ $failed -eq 0 ] || exit 1
echo "desktop entry and metainfo valid, release $release, icon $icon at 6 sizes and as SVG"
