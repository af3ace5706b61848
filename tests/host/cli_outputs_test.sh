#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tarq-cli acquire writes both of its files only if the whole acquisition succeeded: after a failure
# the files that were there are as they were, and nothing lies beside them.
#   cli_outputs_test.sh tarq-cli scratch-folder
set -uo pipefail
cli=$1
dir=$2/cli-outputs-$$
rm -rf "$dir"
mkdir -p "$dir/state" "$dir/out"
trap 'rm -rf "$dir"' EXIT
# The built-in bench, its flash state in the scratch folder.
unset TARQ_BENCH
# Module locks in a folder of this test's own: other tests use the same simulated modules at once.
export XDG_STATE_HOME=$dir/state TARQ_LANG=en TARQ_LOCK_DIR=$dir/locks
acquire=("$cli" acquire PXI0::1::INSTR 1 --packets 1 --samples 1024 --presamples 0 --format 1)
out=$dir/out

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# The output folder holds exactly the names given (hidden ones included).
holds() {
  local got
  got=$(cd "$out" && ls -A | tr '\n' ' ')
  [ "$got" = "$* " ] || fail "the folder holds '$got', not '$* '"
}

# 1024 volts of each channel, 8 KiB per file.
"${acquire[@]}" --out "$out/ch1.bin" --out2 "$out/ch2.bin" >/dev/null || fail "the acquisition failed"
[ "$(stat -c %s "$out/ch1.bin")" = 8192 ] && [ "$(stat -c %s "$out/ch2.bin")" = 8192 ] || fail "file sizes"
holds ch1.bin ch2.bin

# A full disk (a file size limit of 4 KiB, which stops root too): an error, the old files kept.
printf old1 >"$out/ch1.bin"
printf old2 >"$out/ch2.bin"
(trap '' XFSZ; ulimit -f 4; exec "${acquire[@]}" --out "$out/ch1.bin" --out2 "$out/ch2.bin") >/dev/null 2>&1
rc=$?
[ $rc = 1 ] || fail "exit code $rc on a full disk, not 1"
[ "$(cat "$out/ch1.bin")" = old1 ] && [ "$(cat "$out/ch2.bin")" = old2 ] || fail "an old file was changed"
holds ch1.bin ch2.bin

# The second file cannot be made: the first does not appear either.
"${acquire[@]}" --out "$out/new.bin" --out2 "$dir/missing/ch2.bin" >/dev/null 2>&1
rc=$?
[ $rc = 1 ] || fail "exit code $rc for a missing folder, not 1"
holds ch1.bin ch2.bin
echo "tarq-cli acquire: all or nothing"
