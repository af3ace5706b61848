#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One program per module, as two tarq-cli processes meet: while one acquires from a module, a second
# that connects to it is refused with the holder's program and pid (exit 1) and another position is
# free; once the holder is gone (killed, so the system lets go of its lock) the module can be used.
#   cli_module_lock_test.sh tarq-cli scratch-folder
set -uo pipefail
# Output is matched with grep reading all of it, never grep -q: under pipefail the writer of a pipe
# that grep -q left early dies of SIGPIPE now and then, and the check fails on a match.
cli=$1
dir=$2/cli-lock-$$
rm -rf "$dir"
mkdir -p "$dir/state"
holder=
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$dir"' EXIT
# Module locks in a folder of this test's own: other tests use the same simulated modules at once.
export XDG_STATE_HOME=$dir/state TARQ_LANG=en TARQ_LOCK_DIR=$dir/locks

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Acquisitions a million times slower: the holder waits for its packet for a minute.
cat >"$dir/slow.bench" <<BENCH
[bench]
time_factor = 1000000
state_directory = $dir/state
[carrier PXI0::1::INSTR]
module 1 = tarq serial=1001
module 2 = tarq serial=1002
BENCH
export TARQ_BENCH=$dir/slow.bench
"$cli" acquire PXI0::1::INSTR 1 --packets 1 --samples 1048576 --format 5 --out "$dir/words.bin" >/dev/null 2>&1 &
holder=$!
lock="$dir/locks/pxi0%3a%3a1%3a%3ainstr-1.lock"
for _ in $(seq 200); do
  [ "$(cat "$lock" 2>/dev/null)" = "$holder tarq-cli" ] && break
  sleep 0.05
done
[ "$(cat "$lock" 2>/dev/null)" = "$holder tarq-cli" ] || fail "the holder's lock file: $(cat "$lock" 2>&1)"

out=$("$cli" connect PXI0::1::INSTR 1 2>&1; echo "rc=$?")
printf '%s\n' "$out" | grep -x >/dev/null "nextarq_connect: The module is in use by tarq-cli, pid $holder (0xBFFC0890)" ||
  fail "second program not refused with the holder named: $out"
[ "$(printf '%s\n' "$out" | tail -1)" = "rc=1" ] || fail "exit status of the refusal"
out=$(TARQ_LANG= LANG=C "$cli" connect PXI0::1::INSTR 1 2>&1)
printf '%s\n' "$out" | grep -x >/dev/null "nextarq_connect: Модуль занят программой tarq-cli, pid $holder (0xBFFC0890)" ||
  fail "Russian refusal: $out"
"$cli" connect PXI0::1::INSTR 2 >/dev/null 2>&1 || fail "another position was refused"

kill -KILL "$holder"
wait "$holder" 2>/dev/null
holder=
"$cli" connect PXI0::1::INSTR 1 >/dev/null 2>"$dir/err.txt" || fail "module still refused after its holder died: $(cat "$dir/err.txt")"
echo "tarq-cli: one program per module"
