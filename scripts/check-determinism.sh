#!/usr/bin/env bash
# The frames and the sound of two builds of the intro, compared bit for bit.
#   scripts/check-determinism.sh [BUILD_A [BUILD_B]]
# Defaults: build (Release) and build-o0 (Debug at -O0). A folder that is not
# configured yet is configured by its name: *o0* at -O0, *o2* at -O2, others
# as Release; both are brought up to date before the comparison.
set -euo pipefail
cd "$(dirname "$0")/.."
a=${1:-build}
b=${2:-build-o0}
for dir in "$a" "$b"; do
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    case "$dir" in
      *o0*) flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O0) ;;
      *o2*) flags=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG") ;;
      *) flags=(-DCMAKE_BUILD_TYPE=Release) ;;
    esac
    cmake -S . -B "$dir" "${flags[@]}" >/dev/null
  fi
  cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target sideways-intro >/dev/null
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$dir/CMakeCache.txt")
  echo "$dir: $type, $(sed -n "s/^CMAKE_CXX_FLAGS_${type^^}:[A-Z]*=//p" "$dir/CMakeCache.txt")" \
       "$(sed -n 's/^CMAKE_CXX_FLAGS:[A-Z]*=//p' "$dir/CMakeCache.txt")"
done
tests/whole_run_test.sh "$a/bin/sideways-intro" determinism "$b/bin/sideways-intro"
