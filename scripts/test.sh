#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything and runs every test twice over: under AddressSanitizer and
# UndefinedBehaviorSanitizer with leak checking (the Qt parts included), then in the shipped
# (release) build with the benchmarks; then each fuzz target over its seeds and for 5 s (a clang
# tree of the parsers and fuzz targets only).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARQ_SANITIZE=ON -DTARQ_GUI=ON -DTARQ_BENCHMARKS=OFF >/dev/null
cmake --build build/asan -j "$jobs"
# Suppressions: only Qt's and the platform's one-time allocations (tests/sanitizers/lsan.supp).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure --no-tests=error

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --output-on-failure --no-tests=error
# The Python module's pytest suite runs among them (pytest's exit 5, nothing collected, fails it); a
# release tree without it fails the run too.
ctest --test-dir build/release -N -R '^Python\.Suite$' | grep -q 'Total Tests: 1' ||
  { echo "test: the Python suite (Python.Suite) is missing from build/release" >&2; exit 1; }
# So do the SCPI server's PyVISA suites: every case in the release tree, the error and bad-input cases
# against the sanitized server.
ctest --test-dir build/release -N -R '^Remote\.Suite$' | grep -q 'Total Tests: 1' ||
  { echo "test: the SCPI server's suite (Remote.Suite) is missing from build/release" >&2; exit 1; }
ctest --test-dir build/asan -N -R '^Remote\.Errors$' | grep -q 'Total Tests: 1' ||
  { echo "test: the SCPI server's error cases (Remote.Errors) are missing from build/asan" >&2; exit 1; }

bash scripts/fuzz.sh 5
echo "all tests passed"
