#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tarq-cli ramtest prints the test panel's protocol lines and says the verdict in its exit status:
# 0 PASS, 3 FAIL (here a module whose acquisitions never end in time, and memory faults a bench file
# places), 1 no module, 2 bad arguments; a bench file that is not a regular file is refused.
#   cli_ramtest_test.sh tarq-cli scratch-folder
set -uo pipefail
# Output is matched with grep reading all of it, never grep -q: under pipefail the writer of a pipe
# that grep -q left early dies of SIGPIPE now and then, and the check fails on a match.
cli=$1
dir=$2/cli-ramtest-$$
rm -rf "$dir"
mkdir -p "$dir/state"
trap 'rm -rf "$dir"' EXIT
unset TARQ_BENCH
# Module locks in a folder of this test's own: other tests use the same simulated modules at once.
export XDG_STATE_HOME=$dir/state TARQ_LANG=en TARQ_LOCK_DIR=$dir/locks

fail() {
  echo "FAIL: $*" >&2
  [ -n "${out:-}" ] && echo "$out" >&2
  exit 1
}
stamp='[0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}'

# A pattern test on sound memory: the begin and end lines, nothing between, an empty line after.
out=$("$cli" ramtest PXI0::1::INSTR 1 --kind 1 --packets 2 --samples 4096; echo "rc=$?")
printf '%s\n' "$out" | sed -n 1p | grep -E >/dev/null "^>> Test \"running 1\" \* $stamp \*$" || fail "begin line"
printf '%s\n' "$out" | sed -n 2p | grep -E >/dev/null "^<< Test \"running 1\" - PASS \* $stamp \*$" || fail "end line"
[ "$(printf '%s\n' "$out" | sed -n 3p)" = "" ] || fail "no empty line after the test"
[ "$(printf '%s\n' "$out" | tail -1)" = "rc=0" ] || fail "exit status of a pass"

# Russian by default.
out=$(TARQ_LANG= LANG=C "$cli" ramtest PXI0::1::INSTR 1 --kind 4 --packets 1 --samples 1024)
printf '%s\n' "$out" | grep -E >/dev/null "^<< Чтение данных из ОЗУ - НОРМА \* $stamp \*$" || fail "Russian end line"

# A module whose acquisitions take a million times longer: the volume test gives up and fails.
cat >"$dir/slow.bench" <<BENCH
[bench]
time_factor = 1000000
state_directory = $dir/state
[carrier PXI0::1::INSTR]
module 1 = tarq serial=1001 version=1
BENCH
out=$(TARQ_BENCH=$dir/slow.bench "$cli" ramtest PXI0::1::INSTR 1 --kind volume --packets 1 --samples 1048576; echo "rc=$?")
printf '%s\n' "$out" | grep >/dev/null "^The acquisition did not end within" || fail "no message of the failure"
printf '%s\n' "$out" | grep -E >/dev/null "^<< RAM volume test - FAIL \* $stamp \*$" || fail "volume end line"
[ "$(printf '%s\n' "$out" | tail -1)" = "rc=3" ] || fail "exit status of a failure"

# Faults placed by a bench file are reported at their module word addresses: bit 31 stuck high at word
# 5 of packet 3 (2048-sample packets start every 2^19 words), and an alias that makes packet 1's word
# 100 read what packet 2's word 100 was written.
cat >"$dir/faults.bench" <<BENCH
[bench]
state_directory = $dir/state
[carrier PXI0::1::INSTR]
module 1 = tarq serial=1001 stuck=0x100005:0x80000000:1
module 2 = tarq serial=1002 alias=100:0x80064
BENCH
out=$(TARQ_BENCH=$dir/faults.bench "$cli" ramtest PXI0::1::INSTR 1 --kind 3 --packets 4 --samples 2048; echo "rc=$?")
printf '%s\n' "$out" | grep -x >/dev/null "Packet: 3" || fail "stuck bit: packet"
printf '%s\n' "$out" | grep -x >/dev/null "Module word address: 0x00100005 (1048581)" || fail "stuck bit: module address"
printf '%s\n' "$out" | grep -x >/dev/null "Read data:    0x80001005" || fail "stuck bit: read word"
[ "$(printf '%s\n' "$out" | tail -1)" = "rc=3" ] || fail "stuck bit: exit status"
out=$(TARQ_BENCH=$dir/faults.bench "$cli" ramtest PXI0::1::INSTR 2 --kind 3 --packets 4 --samples 2048; echo "rc=$?")
printf '%s\n' "$out" | grep -x >/dev/null "Module word address: 0x00000064 (100)" || fail "alias: module address"
printf '%s\n' "$out" | grep -x >/dev/null "Read data:    0x00000864" || fail "alias: read word"
[ "$(printf '%s\n' "$out" | tail -1)" = "rc=3" ] || fail "alias: exit status"

# TARQ_BENCH naming something other than a regular file is refused by name (exit 2), a FIFO without
# waiting for a writer.
mkfifo "$dir/bench.fifo"
for path in "$dir" "$dir/bench.fifo"; do
  out=$(TARQ_BENCH=$path timeout 20 "$cli" list 2>&1; echo "rc=$?")
  printf '%s\n' "$out" | grep -F >/dev/null "Bench file error: $path: not a regular file" || fail "$path not refused"
  [ "$(printf '%s\n' "$out" | tail -1)" = "rc=2" ] || fail "$path: exit status"
done

# No module at position 2; arguments that are not a test.
out=$("$cli" ramtest PXI0::1::INSTR 2 --kind 0 2>&1; echo "rc=$?")
[ "$(printf '%s\n' "$out" | tail -1)" = "rc=1" ] || fail "exit status without a module"
for args in "1 --kind 5" "1 --kind" "5 --kind 0" "1" "1 --kind 0 --samples 12x" "1 --kind 0 --packets 0" "1 --bogus 1"; do
  out=$("$cli" ramtest PXI0::1::INSTR $args 2>&1; echo "rc=$?")
  [ "$(printf '%s\n' "$out" | tail -1)" = "rc=2" ] || fail "exit status for '$args'"
done
echo "tarq-cli ramtest: protocol and exit status"
