#!/usr/bin/env bash
# Fuzzes the module loader, the player and modrender's trace lines
# (music/fuzz/fuzz_module.cpp) for SECONDS (default 60) under
# AddressSanitizer and UndefinedBehaviorSanitizer, seeded with the stored
# module. Exits non-zero on a finding, which libFuzzer
# saves as crash-* in the build folder.
#   scripts/fuzz-module.sh [SECONDS] [BUILD_DIR]
# FUZZ_JOBS=N runs N fuzzing processes side by side (libFuzzer's -fork).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build-fuzz}
CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINTRO_FUZZ=ON -DINTRO_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_module
corpus="$build/fuzz-corpus"
mkdir -p "$corpus"
cp assets/stored/module.bin "$corpus/stored-module"
cd "$build"
fork=()
if [ "${FUZZ_JOBS:-1}" -gt 1 ]; then fork=(-fork="$FUZZ_JOBS"); fi
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ./bin/fuzz_module -max_total_time="$seconds" -max_len=70000 -timeout=30 -rss_limit_mb=4096 \
  -print_final_stats=1 "${fork[@]}" fuzz-corpus
