#!/usr/bin/env bash
# with_xvfb.sh COMMAND...: COMMAND on an X server of its own (Xvfb, 1024x768,
# or XVFB_SCREEN as Xvfb's -screen takes it, e.g. 2560x1600x24; on a display
# number it picks itself), with COMMAND's exit status. Says on
# which display the server runs, or that it did not start (exit 1, with what
# the server said), on standard error; exits 77 (skipped) when Xvfb is not installed.
# COMMAND gets a configuration folder of its own (XDG_CONFIG_HOME), so that
# what the window remembers is never the user's.
set -uo pipefail
command -v Xvfb >/dev/null || { echo "skipped: Xvfb is not installed"; exit 77; }
dir=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
# The server writes its display's number and a newline to the file once it
# accepts connections.
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1024x768x24}" -nolisten tcp 3> "$dir/display" 2> "$dir/log" &
server=$!
for _ in $(seq 600); do  # up to a minute on a busy machine
  [ -s "$dir/display" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
display=$(head -n 1 "$dir/display")
if [ -z "$display" ] || ! kill -0 "$server" 2>/dev/null; then
  echo "Xvfb did not start:" >&2
  cat "$dir/log" >&2
  exit 1
fi
echo "Xvfb started on :$display" >&2
mkdir "$dir/config"
DISPLAY=":$display" XDG_CONFIG_HOME="$dir/config" "$@"
