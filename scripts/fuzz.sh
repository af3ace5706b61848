#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) in their
# own tree, build/fuzz, with the parsers they reach and nothing else; then runs each target over its
# seed corpus (fuzz/corpus/<target>) and fuzzes it. New inputs go to build/fuzz/corpus/<target>, a
# failing input to build/fuzz/artifacts/.
#
#   scripts/fuzz.sh [seconds] [target...]
#       each target in turn for the given seconds (default 60); stops at the first failure
#   scripts/fuzz.sh --split budget [--merge] [target...]
#       the budget in seconds shared by every target (or those named), two at a time in the
#       background: each gets 2 x budget / targets seconds, and the run ends within about the budget.
#       Every target runs whatever another found; the figures of each (executions, coverage, corpus)
#       are printed at the end. --merge then adds to fuzz/corpus/<target> the new inputs that reach
#       edges the seeds do not (libFuzzer's merge keeps a small such set), to be committed.
set -euo pipefail
cd "$(dirname "$0")/.."
split=0
merge=0
if [ "${1:-}" = "--split" ]; then
  split=1
  budget=${2:?"--split needs a budget in seconds"}
  shift 2
  if [ "${1:-}" = "--merge" ]; then
    merge=1
    shift
  fi
else
  seconds=${1:-60}
  shift || true
fi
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

options_of() {
  local t=$1
  options=(-rss_limit_mb=2048 -timeout=20 -artifact_prefix="$tree/artifacts/${t}-")
  case "$t" in
    flash_state) options+=(-max_len=140000) ;; # a whole sector is 64 KiB
    waveform_file) options+=(-max_len=16400) ;; # one packet of 1024 samples in volts
    *) options+=(-max_len=16384) ;;
  esac
}

# One target: every seed once (a seed that fails is a regression), then the bounded run. Its output goes
# to $tree/<target>.log; the status says whether it stayed clean.
fuzz_target() {
  local t=$1 time=$2
  local exe="$tree/bin/${t}_fuzz" seeds="fuzz/corpus/$t" work="$tree/corpus/$t"
  mkdir -p "$work"
  options_of "$t"
  if ! "$exe" "${options[@]}" -runs=0 "$seeds" >"$tree/$t.seeds.log" 2>&1; then
    tail -40 "$tree/$t.seeds.log"
    echo "fuzz: $t fails on its seed corpus"
    return 1
  fi
  if ! "$exe" "${options[@]}" -max_total_time="$time" -print_final_stats=1 "$work" "$seeds" >"$tree/$t.log" 2>&1; then
    tail -60 "$tree/$t.log"
    echo "fuzz: $t found a fault (input in $tree/artifacts/)"
    return 1
  fi
}

# "<executions> executions, coverage <cov> edges, <ft> features, corpus <n> inputs" from a target's log.
figures() {
  local log=$1
  local runs done_line
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE ' "$log" | tail -1)
  [ -n "$done_line" ] || done_line=$(grep -E '^#[0-9]+[[:space:]]+(INITED|NEW|REDUCE|pulse)' "$log" | tail -1)
  local cov ft corp
  cov=$(printf '%s\n' "$done_line" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(printf '%s\n' "$done_line" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  corp=$(printf '%s\n' "$done_line" | sed -n 's/.* corp: \([0-9]*\).*/\1/p')
  echo "${runs:-?} executions, coverage ${cov:-?} edges, ${ft:-?} features, corpus ${corp:-?} inputs"
}

if [ $split -eq 0 ]; then
  for t in "${targets[@]}"; do
    fuzz_target "$t" "$seconds" || exit 1
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$tree/$t.log")
    echo "fuzz: $t: ${runs:-?} executions in ${seconds} s, no finding"
  done
  exit 0
fi

[[ $budget =~ ^[0-9]+$ ]] && [ "$budget" -gt 0 ] || { echo "fuzz: the budget is a whole number of seconds" >&2; exit 2; }
per=$((2 * budget / ${#targets[@]}))
[ $per -ge 1 ] || per=1
echo "fuzz: ${#targets[@]} targets, two at a time, $per s each (budget $budget s)"
declare -A job_of=()
failed=()
# Collects one finished job; a target that fails is reported and the others go on.
reap() {
  local pid status=0
  wait -n -p pid || status=$?
  local t=${job_of[$pid]}
  unset "job_of[$pid]"
  if [ $status -eq 0 ]; then
    echo "fuzz: $t: $(figures "$tree/$t.log"), no finding"
  else
    failed+=("$t")
    cat "$tree/$t.split.log"
  fi
}
for t in "${targets[@]}"; do
  while [ ${#job_of[@]} -ge 2 ]; do reap; done
  fuzz_target "$t" "$per" >"$tree/$t.split.log" 2>&1 &
  job_of[$!]=$t
done
while [ ${#job_of[@]} -gt 0 ]; do reap; done

if [ $merge -eq 1 ]; then
  for t in "${targets[@]}"; do
    [[ " ${failed[*]} " == *" $t "* ]] && continue
    options_of "$t"
    before=$(find "fuzz/corpus/$t" -type f | wc -l)
    # Edges only (no hit counts): an input is kept for code the seeds never reach, not for reaching
    # known code more often.
    "$tree/bin/${t}_fuzz" "${options[@]}" -use_counters=0 -merge=1 "fuzz/corpus/$t" "$tree/corpus/$t" \
      >"$tree/$t.merge.log" 2>&1 ||
      { tail -20 "$tree/$t.merge.log"; echo "fuzz: $t: merge failed"; failed+=("$t"); continue; }
    after=$(find "fuzz/corpus/$t" -type f | wc -l)
    echo "fuzz: $t: $((after - before)) inputs that add coverage merged into fuzz/corpus/$t"
  done
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}"
  exit 1
fi
