#!/usr/bin/env bash
# make test's tests: every native test, then the page's test in a browser,
# whether or not the first part passed; one closing line says how each went
# and how many were skipped (a tool they need is missing: each says which).
#   scripts/run-tests.sh BUILD [JOBS]
set -uo pipefail
build=$1
jobs=${2:-$(nproc)}
cd "$build" || exit 1
log=$(mktemp)
trap 'rm -f "$log"' EXIT
run() {  # LOG_NAME CTEST_ARGS...
  local name=$1
  shift
  ctest --output-on-failure "$@" | tee "$log.$name"
  return "${PIPESTATUS[0]}"
}
verdict() {  # STATUS LOG_NAME
  local skipped
  skipped=$(grep -c '(Skipped)$' "$log.$2")
  [ "$1" -eq 0 ] && printf passed || printf FAILED
  [ "$skipped" -gt 0 ] && printf ' (%d skipped)' "$skipped"
  rm -f "$log.$2"
}
run native --no-tests=error -j "$jobs" -LE web
native=$?
run web -L web
web=$?
echo "make test: the native tests $(verdict $native native), the page's test $(verdict $web web)"
[ $native -eq 0 ] && [ $web -eq 0 ]
