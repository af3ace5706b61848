#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tarq-cli ramtest prints the test panel's protocol lines and says the verdict in its exit status:
# 0 PASS, 3 FAIL (here a module whose acquisitions never end in time), 1 no module, 2 bad arguments.
#   cli_ramtest_test.sh tarq-cli scratch-folder
set -uo pipefail
cli=$1
dir=$2/cli-ramtest-$$
rm -rf "$dir"
mkdir -p "$dir/state"
trap 'rm -rf "$dir"' EXIT
unset TARQ_BENCH
export XDG_STATE_HOME=$dir/state TARQ_LANG=en

fail() {
  echo "FAIL: $*" >&2
  [ -n "${out:-}" ] && echo "$out" >&2
  exit 1
}
stamp='[0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}'

# A pattern test on sound memory: the begin and end lines, nothing between, an empty line after.
out=$("$cli" ramtest PXI0::1::INSTR 1 --kind 1 --packets 2 --samples 4096; echo "rc=$?")
printf '%s\n' "$out" | sed -n 1p | grep -Eq "^>> Test \"running 1\" \* $stamp \*$" || fail "begin line"
printf '%s\n' "$out" | sed -n 2p | grep -Eq "^<< Test \"running 1\" - PASS \* $stamp \*$" || fail "end line"
[ "$(printf '%s\n' "$out" | sed -n 3p)" = "" ] || fail "no empty line after the test"
[ "$(printf '%s\n' "$out" | tail -1)" = "rc=0" ] || fail "exit status of a pass"

# Russian by default.
out=$(TARQ_LANG= LANG=C "$cli" ramtest PXI0::1::INSTR 1 --kind 4 --packets 1 --samples 1024)
printf '%s\n' "$out" | grep -Eq "^<< Чтение данных из ОЗУ - НОРМА \* $stamp \*$" || fail "Russian end line"

# A module whose acquisitions take a million times longer: the volume test gives up and fails.
cat >"$dir/slow.bench" <<BENCH
[bench]
time_factor = 1000000
state_directory = $dir/state
[carrier PXI0::1::INSTR]
module 1 = tarq serial=1001 version=1
BENCH
out=$(TARQ_BENCH=$dir/slow.bench "$cli" ramtest PXI0::1::INSTR 1 --kind volume --packets 1 --samples 1048576; echo "rc=$?")
printf '%s\n' "$out" | grep -q "^The acquisition did not end within" || fail "no message of the failure"
printf '%s\n' "$out" | grep -Eq "^<< RAM volume test - FAIL \* $stamp \*$" || fail "volume end line"
[ "$(printf '%s\n' "$out" | tail -1)" = "rc=3" ] || fail "exit status of a failure"

# No module at position 2; arguments that are not a test.
out=$("$cli" ramtest PXI0::1::INSTR 2 --kind 0 2>&1; echo "rc=$?")
[ "$(printf '%s\n' "$out" | tail -1)" = "rc=1" ] || fail "exit status without a module"
for args in "1 --kind 5" "1 --kind" "5 --kind 0" "1" "1 --kind 0 --samples 12x" "1 --kind 0 --packets 0" "1 --bogus 1"; do
  out=$("$cli" ramtest PXI0::1::INSTR $args 2>&1; echo "rc=$?")
  [ "$(printf '%s\n' "$out" | tail -1)" = "rc=2" ] || fail "exit status for '$args'"
done
echo "tarq-cli ramtest: protocol and exit status"
