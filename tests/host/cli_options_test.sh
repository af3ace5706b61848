#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tarq-cli list --json is the listing scripts read (the same carriers and positions as the text), and
# every command refuses an argument it does not take (exit status 2, the argument named, nothing on
# stdout) instead of ignoring it.
#   cli_options_test.sh tarq-cli scratch-folder
set -uo pipefail
cli=$1
dir=$2/cli-options-$$
rm -rf "$dir"
mkdir -p "$dir/state"
trap 'rm -rf "$dir"' EXIT
export XDG_STATE_HOME=$dir/state TARQ_LANG=en TARQ_LOCK_DIR=$dir/locks

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A bench with a foreign module, an empty position and a carrier that cannot be opened.
cat >"$dir/list.bench" <<'BENCH'
[carrier PXI0::1::INSTR]
module 1 = tarq serial=1001
module 2 = other type=0x21
[carrier PXI0::2::INSTR]
refuses_open = yes
BENCH
TARQ_BENCH=$dir/list.bench "$cli" list --json >"$dir/list.json" || fail "list --json failed"
/usr/bin/python3 - "$dir/list.json" <<'PY' || fail "list --json: $(cat "$dir/list.json")"
import json, sys
d = json.load(open(sys.argv[1]))
assert [c["resource"] for c in d] == ["PXI0::1::INSTR", "PXI0::2::INSTR"], d
first, second = d
assert first["status"] == 0 and first["error"] is None and first["memory_words"] > 0
assert [(p["position"], p["present"], p["type"]) for p in first["positions"]] == \
    [(1, True, "TARQ"), (2, True, 0x21), (3, False, None), (4, False, None)], first
assert second["status"] < 0 and second["error"] and second["positions"] == [], second
PY
TARQ_BENCH=$dir/list.bench "$cli" list >"$dir/list.txt" || fail "list failed"
grep -q "position 2: mezzanine of type 0x21" "$dir/list.txt" || fail "list: $(cat "$dir/list.txt")"

unset TARQ_BENCH
for args in "list --bogus" "list --json extra" "connect PXI0::1::INSTR 1 --bogus" \
  "selftest PXI0::1::INSTR 1 --plug" "reftest PXI0::1::INSTR 1 2 --plug --bogus" "reftest PXI0::1::INSTR 1 2 --bogus" \
  "acquire PXI0::1::INSTR 1 --format 1 --out x --bogus 1" "measure PXI0::1::INSTR 1 --bogus 1" \
  "measure --in x.f64 --samples 8 --bogus 1" "ramtest PXI0::1::INSTR 1 --kind 1 --bogus 1" \
  "calibrate PXI0::1::INSTR 1 --channel 1 --generator G --bogus" "coefficients PXI0::1::INSTR 1 --bogus" \
  "plans 1024 --bogus"; do
  # shellcheck disable=SC2086
  "$cli" $args >"$dir/out.txt" 2>"$dir/err.txt"
  rc=$?
  [ $rc = 2 ] || fail "exit status $rc for '$args', not 2"
  [ ! -s "$dir/out.txt" ] || fail "output for '$args': $(cat "$dir/out.txt")"
  grep -q -- "--bogus\|--plug\|extra" "$dir/err.txt" || fail "'$args' does not name the option: $(cat "$dir/err.txt")"
done
echo "ok"
