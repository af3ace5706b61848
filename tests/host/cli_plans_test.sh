#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tarq-cli plans measures the FFT plans of the lengths it is given and stores them in the wisdom file
# under $XDG_CACHE_HOME (whatever TARQ_FFTW_WISDOM says: storing them is its purpose); by default the
# panel's packet length of the current folder. Bad lengths and limits are refused before anything is
# measured. The one-shot commands start no background measuring: a measurement leaves no wisdom file.
#   cli_plans_test.sh tarq-cli scratch-folder
set -uo pipefail
# Output is matched with grep reading all of it, never grep -q: under pipefail the writer of a pipe
# that grep -q left early dies of SIGPIPE now and then, and the check fails on a match.
cli=$1
dir=$2/cli-plans-$$
rm -rf "$dir"
mkdir -p "$dir/state" "$dir/work"
trap 'rm -rf "$dir"' EXIT
export XDG_STATE_HOME=$dir/state TARQ_LANG=en TARQ_LOCK_DIR=$dir/locks XDG_CACHE_HOME=$dir/cache
wisdom=$dir/cache/tarq/fftw3-wisdom

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cd "$dir/work" || fail "no work folder"
"$cli" plans --seconds 5 4620 6144 >out.txt 2>err.txt || fail "plans: $(cat out.txt err.txt)"
[ "$(cat out.txt | cut -d, -f1)" = "$(printf '4620: plan measured\n6144: plan measured')" ] ||
  fail "plans output: $(cat out.txt)"
[ ! -s err.txt ] || fail "plans wrote errors: $(cat err.txt)"
head -c 17 "$wisdom" | grep >/dev/null "^tarq-fftw-wisdom " || fail "no wisdom file written"

# No length: the panel's packet length here, 1024 without a tarq.cfg.
"$cli" plans --seconds 5 >out.txt 2>err.txt || fail "plans without lengths: $(cat out.txt err.txt)"
grep -q "^1024: plan measured" out.txt || fail "default length: $(cat out.txt)"

for args in "plans 1" "plans 0" "plans 33554432" "plans 4096x" "plans -5" "plans --seconds 0 4096" \
  "plans --seconds x 4096" "plans --seconds" "plans 4096 --bogus"; do
  # shellcheck disable=SC2086
  "$cli" $args >out.txt 2>err.txt
  rc=$?
  [ $rc = 2 ] || fail "exit status $rc for '$args', not 2"
  [ ! -s out.txt ] || fail "output for '$args': $(cat out.txt)"
  [ -s err.txt ] || fail "no message for '$args'"
done

# A one-shot measurement with wisdom and the library's default measuring: nothing is measured in the
# background, so nothing is written.
rm -rf "$dir/cache"
TARQ_FFTW_WISDOM=1 env -u TARQ_FFTW_MEASURE_SECONDS "$cli" measure PXI0::1::INSTR 1 --samples 36864 \
  --rows thd >out.txt 2>err.txt || fail "measure: $(cat out.txt err.txt)"
[ ! -e "$wisdom" ] || fail "a one-shot measurement measured plans in the background"
echo "ok"
