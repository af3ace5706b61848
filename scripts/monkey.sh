#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the front panel's monkey (shell/tests/monkey_test.cpp) for longer than the test suite does, in
# the sanitized tree (build/asan, configured and built as scripts/test.sh does): seeds one after
# another, each of STEPS steps, until SECONDS are used; then prints its figures (seeds, steps, faults
# injected, Stops during operations and the longest unwinding, refused commands checked). A failure
# prints the seed and step and how to replay it:
#   build/asan/bin/shell_monkey_test --seed N --steps M [--verbose]
#
#   scripts/monkey.sh SECONDS [FIRST_SEED] [STEPS]
#       FIRST_SEED: default from the clock, so that each run tries new seeds; STEPS: default 300
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?"usage: scripts/monkey.sh SECONDS [FIRST_SEED] [STEPS]"}
seed=${2:-$(date +%s)}
steps=${3:-300}
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARQ_SANITIZE=ON -DTARQ_GUI=ON -DTARQ_BENCHMARKS=OFF >/dev/null
cmake --build build/asan -j "$(nproc)" --target shell_monkey_test
mkdir -p build/asan/scratch
echo "monkey: ${seconds} s from seed ${seed}, ${steps} steps a seed"
# An allocation of more than 4 GiB, or a process past 12 GB, is reported with its stack, the seed and
# the step instead of the machine's out-of-memory killer ending the run without a word.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:max_allocation_size_mb=4096:hard_rss_limit_mb=12000 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0 \
  QT_QPA_PLATFORM=offscreen TARQ_FFTW_WISDOM=0 TARQ_FFTW_MEASURE_SECONDS=0 \
  TARQ_TEST_SCRATCH=$PWD/build/asan/scratch \
  build/asan/bin/shell_monkey_test --seed "$seed" --steps "$steps" --seconds "$seconds"
