#!/usr/bin/env bash
# Makes the README's pictures from the program's own screenshots: one
# headless run, one --screenshot per line of docs/shots.txt
# ("SECONDS name caption..."), written to docs/img/NAME.png, and the gallery
# between the markers in README.md; and the program's icon at every size of
# the theme, from the badge's shape (docs/icons/). The PNG writer's settings are fixed and
# it writes no time stamp: a second run changes no byte.
set -euo pipefail
intro=${1:-build/bin/sideways-intro}
docs=${2:-docs}
list="$docs/shots.txt"
mkdir -p "$docs/img"
args=()
while read -r secs name caption; do
  [[ -z "$secs" || "$secs" == \#* ]] && continue
  args+=(--screenshot "$secs:$docs/img/$name.png")
done < "$list"
"$intro" --headless --size 800x600 "${args[@]}" >/dev/null
mkdir -p "$docs/icons"
"$(dirname "$intro")/assetgen" icons "$docs/icons"

gallery=$(mktemp)
{
  echo "<!-- gallery: made by make docs from docs/shots.txt -->"
  echo "| | |"
  echo "|---|---|"
  row=""
  n=0
  while read -r secs name caption; do
    [[ -z "$secs" || "$secs" == \#* ]] && continue
    cell="![$caption](docs/img/$name.png)<br>$caption ($secs s)"
    if (( n % 2 == 0 )); then row="| $cell "; else echo "$row| $cell |"; row=""; fi
    n=$((n + 1))
  done < "$list"
  [[ -n "$row" ]] && echo "$row| |"
  echo "<!-- end of gallery -->"
} > "$gallery"
python3 - "$gallery" <<'PY'
import re, sys
gallery = open(sys.argv[1]).read()
readme = open("README.md").read()
pattern = re.compile(r"<!-- gallery:.*?<!-- end of gallery -->\n", re.S)
if pattern.search(readme):
    readme = pattern.sub(lambda m: gallery, readme)
else:
    readme += "\n" + gallery
open("README.md", "w").write(readme)
PY
rm -f "$gallery"
echo "docs: $(ls "$docs/img" | wc -l) pictures in $docs/img, the icons in $docs/icons"
