#!/bin/sh
# page_size.sh DIR FILE...: the page's files and their total, gzip-compressed
# as a web server sends them; fails above the page's budget of 1 MB.
set -eu
dir=$1
shift
total=0
for f in "$@"; do
  n=$(gzip -9c "$dir/$f" | wc -c)
  total=$((total + n))
done
echo "web: the page is $total bytes gzip-compressed ($*), of 1048576"
[ "$total" -le 1048576 ] || { echo "web: the page is over its budget" >&2; exit 1; }
