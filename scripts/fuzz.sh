#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) in their
# own tree, build/fuzz, with the parsers they reach and nothing else; then runs each target over its
# seed corpus (fuzz/corpus/<target>) and fuzzes it for the given seconds (default 60). New inputs go
# to build/fuzz/corpus/<target>, a failing input to build/fuzz/artifacts/. Stops at the first
# failure. Usage: scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
tree=build/fuzz

CC=clang CXX=clang++ cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARQ_FUZZ=ON -DTARQ_TESTS=OFF -DTARQ_BENCHMARKS=OFF >/dev/null
cmake --build "$tree" -j "$(nproc)" --target fuzz_targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
mkdir -p "$tree/artifacts"
# Scratch files on tmpfs where there is one: the ini writer syncs every file it writes.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ]; then export TMPDIR=/dev/shm; else export TMPDIR=${TMPDIR:-/tmp}; fi
# Leaks are checked; a contract broken or a sanitizer report aborts with the input kept.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0
for t in "${targets[@]}"; do
  exe="$tree/bin/${t}_fuzz"
  seeds="fuzz/corpus/$t"
  work="$tree/corpus/$t"
  mkdir -p "$work"
  options=(-rss_limit_mb=2048 -timeout=20 -artifact_prefix="$tree/artifacts/${t}-")
  case "$t" in
    flash_state) options+=(-max_len=140000) ;; # a whole sector is 64 KiB
    waveform_file) options+=(-max_len=16400) ;; # one packet of 1024 samples in volts
    *) options+=(-max_len=16384) ;;
  esac
  # Every seed once (a seed that fails is a regression), then the bounded run.
  "$exe" "${options[@]}" -runs=0 "$seeds" >"$tree/$t.seeds.log" 2>&1 ||
    { tail -40 "$tree/$t.seeds.log"; echo "fuzz: $t fails on its seed corpus"; exit 1; }
  "$exe" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 "$work" "$seeds" >"$tree/$t.log" 2>&1 ||
    { tail -60 "$tree/$t.log"; echo "fuzz: $t found a fault (input in $tree/artifacts/)"; exit 1; }
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$tree/$t.log")
  echo "fuzz: $t: ${runs:-?} executions in ${seconds} s, no finding"
done
