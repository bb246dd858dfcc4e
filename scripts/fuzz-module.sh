#!/usr/bin/env bash
# Fuzzes the readers of outside input with libFuzzer for SECONDS in all
# (default 60), each target for its share of the time: the module loader and
# the player (music/fuzz, three fifths), the command line (app/run/fuzz) and
# window.conf (app/window/fuzz). Two builds with clang: BUILD_DIR (default
# build-fuzz), the explore build with the fuzzer's coverage only, where the
# fuzzing runs; and BUILD_DIR-asan, the same under AddressSanitizer and
# UndefinedBehaviorSanitizer, which then replays every target's corpus and
# findings. Each target starts from the inputs in its folder's corpus/
# (the module's also from the stored module) and from what earlier runs in
# BUILD_DIR kept, and is given its folder's dictionary.
#
# Exits non-zero on a finding: an input that crashes, hangs, leaks or fails
# one of the target's checks in either build. The explore build saves its
# findings in BUILD_DIR/findings/TARGET/ (crash-*, timeout-*, oom-*; emptied
# at the start of the target's run), which the sanitizers' build then runs
# again for their report; the sanitizers' build names the input of its own.
#   scripts/fuzz-module.sh [SECONDS] [BUILD_DIR]
# FUZZ_TARGETS="fuzz_module ..." fuzzes only those, sharing the time;
# FUZZ_JOBS=N runs N fuzzing processes a target side by side (libFuzzer's
# -fork); JOBS=N builds with N jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build-fuzz}
asan="$build-asan"
jobs=${JOBS:-$(nproc)}

# Each target: its folder, its longest input and its weight in the time.
declare -A folder=([fuzz_module]=music/fuzz [fuzz_options]=app/run/fuzz
                   [fuzz_window_memory]=app/window/fuzz)
declare -A max_len=([fuzz_module]=70000 [fuzz_options]=1024 [fuzz_window_memory]=4096)
declare -A weight=([fuzz_module]=3 [fuzz_options]=1 [fuzz_window_memory]=1)
read -r -a targets <<<"${FUZZ_TARGETS:-fuzz_module fuzz_options fuzz_window_memory}"
total=0
for t in "${targets[@]}"; do
  if [ -z "${folder[$t]:-}" ]; then
    echo "fuzz-module: no fuzz target $t (there are: ${!folder[*]})" >&2
    exit 2
  fi
  total=$((total + weight[$t]))
done

for dir in "$build" "$asan"; do
  sanitize=OFF
  if [ "$dir" = "$asan" ]; then sanitize=ON; fi
  CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINTRO_FUZZ=ON \
    -DINTRO_SANITIZE=$sanitize >/dev/null
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
done

fork=()
if [ "${FUZZ_JOBS:-1}" -gt 1 ]; then fork=(-fork="$FUZZ_JOBS"); fi
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for t in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$t" findings="$build/findings/$t"
  seeds="$build/fuzz-seeds/$t"
  rm -rf "$findings" "$seeds"
  mkdir -p "$corpus" "$findings" "$seeds"
  shopt -s nullglob
  for f in "${folder[$t]}"/corpus/*; do cp "$f" "$seeds/"; done
  shopt -u nullglob
  if [ "$t" = fuzz_module ]; then cp assets/stored/module.bin "$seeds/stored-module"; fi
  share=$((seconds * weight[$t] / total))
  if [ "$share" -lt 1 ]; then share=1; fi
  common=(-max_len="${max_len[$t]}" -timeout=20 -rss_limit_mb=4096
          -dict="${folder[$t]}/${t#fuzz_}.dict" -artifact_prefix="$findings/")
  echo "fuzz-module: $t for ${share} s"
  if ! "$build/bin/$t" "${common[@]}" -max_total_time="$share" -print_final_stats=1 "${fork[@]}" \
    "$corpus" "$seeds"; then
    failed+=("$t")
  fi
  # The corpus and the findings again, under the sanitizers.
  echo "fuzz-module: $t's corpus under the sanitizers"
  if ! "$asan/bin/$t" "${common[@]}" -runs=0 "$corpus" "$seeds"; then
    failed+=("$t (sanitizers)")
  fi
  shopt -s nullglob
  found=("$findings"/*)
  shopt -u nullglob
  if [ "${#found[@]}" -gt 0 ]; then
    echo "fuzz-module: $t's findings under the sanitizers: ${found[*]}"
    "$asan/bin/$t" "${common[@]}" "${found[@]}" || true
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz-module: findings in ${failed[*]} (inputs in $build/findings/)" >&2
  exit 1
fi
echo "fuzz-module: no finding in ${targets[*]}"
