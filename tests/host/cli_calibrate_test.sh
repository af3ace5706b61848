#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tarq-cli calibrate calibrates channel 1 of a bench module with known gain and offset errors and a
# unity flash against the bench's simulated generator, prints the table and, with --write, stores it;
# a new process (tarq-cli coefficients) finds the stored block in the flash state, channel 2 untouched.
# Mistakes are refused before anything is touched; a silent generator ends the run without a write.
#   cli_calibrate_test.sh tarq-cli scratch-folder
set -uo pipefail
cli=$1
dir=$2/cli-calibrate-$$
rm -rf "$dir"
mkdir -p "$dir/state"
trap 'rm -rf "$dir"' EXIT
# Module locks in a folder of this test's own: other tests use the same simulated modules at once.
export XDG_STATE_HOME=$dir/state TARQ_LANG=en TARQ_LOCK_DIR=$dir/locks

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A free loopback port for the generator (the bench binds it in each tarq-cli process).
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
bench() {
  cat >"$dir/bench.txt" <<BENCH
[bench]
state_directory = $dir/state
[carrier PXI0::1::INSTR]
module 1 = tarq serial=2024 gain_error_1=0.06 offset_volts_1=0.014 flash=$1
[generator GEN]
port = $port
$2
[cables]
GEN/RF = PXI0::1::INSTR/1/CH1
BENCH
}
export TARQ_BENCH=$dir/bench.txt
generator=TCPIP0::127.0.0.1::$port::SOCKET

# Refused before anything is opened: exit 2.
bench unity ""
for bad in "--channel 3 --generator $generator" "--channel 1" "--generator $generator" \
  "--channel 1 --generator $generator --samples 100" "--channel 1 --generator $generator --bogus"; do
  # shellcheck disable=SC2086
  "$cli" calibrate PXI0::1::INSTR 1 $bad >"$dir/bad.txt" 2>/dev/null
  rc=$?
  [ $rc = 2 ] || fail "exit code $rc for '$bad', not 2"
  [ ! -s "$dir/bad.txt" ] || fail "output for '$bad'"
done

# A record too short for the gain's accuracy: refused before anything is opened, with the shortest
# record and the reason.
"$cli" calibrate PXI0::1::INSTR 1 --channel 1 --generator "$generator" --samples 64 >"$dir/bad.txt" 2>"$dir/err.txt"
rc=$?
[ $rc = 2 ] || fail "exit code $rc for --samples 64, not 2"
[ ! -s "$dir/bad.txt" ] || fail "output for --samples 64"
grep -q "at least 1024 samples" "$dir/err.txt" || fail "--samples 64: $(cat "$dir/err.txt")"

# The calibration with --write; the serial number of the stored block is kept.
"$cli" calibrate PXI0::1::INSTR 1 --channel 1 --generator "$generator" --write >"$dir/cal.txt" 2>"$dir/err.txt" ||
  fail "calibrate failed: $(cat "$dir/err.txt")"
grep -q "Coefficients stored in the flash, serial 2024" "$dir/cal.txt" || fail "not stored: $(cat "$dir/cal.txt")"

# A new process, on a bench that keeps the flash state, reads the stored block: channel 1 corrected in
# bands 0 to 4, unity above, channel 2 unity.
bench factory ""
"$cli" coefficients PXI0::1::INSTR 1 >"$dir/coef.txt" 2>"$dir/err.txt" || fail "coefficients failed: $(cat "$dir/err.txt")"
python3 - "$dir/cal.txt" "$dir/coef.txt" <<'PY' || fail "the stored table is not the calibration's"
import sys
def rows(path):
    out = []
    for line in open(path, encoding="utf-8"):
        parts = line.split()
        if len(parts) >= 5 and parts[-1].replace(".", "").replace("-", "").isdigit():
            try:
                out.append([float(p) for p in parts[-4:]])
            except ValueError:
                pass
    return out
cal, stored = rows(sys.argv[1]), rows(sys.argv[2])
assert len(cal) == 10 and len(stored) == 10, (cal, stored)
for b, (c, s) in enumerate(zip(cal, stored)):
    assert all(abs(x - y) < 1e-6 for x, y in zip(c, s)), (b, c, s)
    g1, o1, g2, o2 = s
    if b < 5:
        assert abs(g1 * 1.06 - 1) < 0.02, (b, g1)
        assert abs(o1 + 0.014 * g1) < 1.5e-3, (b, o1)
    else:
        assert g1 == 1 and o1 == 0, (b, g1, o1)
    assert g2 == 1 and o2 == 0, (b, g2, o2)
PY
grep -q "^Serial 2024$" "$dir/coef.txt" || fail "serial: $(cat "$dir/coef.txt")"

# flash=unity-once starts with unity coefficients only without a state file: the stored block stays.
bench unity-once ""
"$cli" coefficients PXI0::1::INSTR 1 >"$dir/coef-once.txt" 2>"$dir/err.txt" || fail "coefficients failed: $(cat "$dir/err.txt")"
cmp -s "$dir/coef.txt" "$dir/coef-once.txt" || fail "flash=unity-once lost the stored block"
bench factory ""

# Without --write nothing is stored: the flash state file stays as it is.
before=$(md5sum "$dir"/state/* 2>/dev/null | sort)
TARQ_LANG=ru LANG=C "$cli" calibrate PXI0::1::INSTR 1 --channel 1 --generator "$generator" >"$dir/cal-ru.txt" ||
  fail "calibrate (ru) failed"
grep -q "^Диапазон" "$dir/cal-ru.txt" || fail "Russian table: $(cat "$dir/cal-ru.txt")"
[ "$before" = "$(md5sum "$dir"/state/* 2>/dev/null | sort)" ] || fail "a calibration without --write changed the flash"

# A silent generator: the run ends with exit 1 and the flash unchanged.
bench factory "no_answer = yes"
"$cli" coefficients PXI0::1::INSTR 1 >"$dir/coef-before.txt" 2>/dev/null
"$cli" calibrate PXI0::1::INSTR 1 --channel 1 --generator "$generator" --write >"$dir/silent.txt" 2>"$dir/err.txt"
rc=$?
[ $rc = 1 ] || fail "silent generator: exit code $rc"
grep -q "Coefficients stored" "$dir/silent.txt" && fail "stored after a failed run"
"$cli" coefficients PXI0::1::INSTR 1 >"$dir/coef-after.txt" 2>/dev/null
cmp -s "$dir/coef-before.txt" "$dir/coef-after.txt" || fail "the flash changed after a failed run"

# A generator whose bench file queues an error: its first setting is refused and the generator's own
# error shown, nothing is stored.
bench factory 'queued_error = -241,"Hardware missing"'
"$cli" calibrate PXI0::1::INSTR 1 --channel 1 --generator "$generator" --write >"$dir/erroring.txt" 2>"$dir/err.txt"
rc=$?
[ $rc = 1 ] || fail "queued error: exit code $rc"
grep -q "^Secondary Error: 0xFFFFFF0F, Hardware missing$" "$dir/err.txt" || fail "queued error: $(cat "$dir/err.txt")"
grep -q "Coefficients stored" "$dir/erroring.txt" && fail "stored after a generator error"

# No generator listening at all.
"$cli" calibrate PXI0::1::INSTR 1 --channel 1 --generator TCPIP0::127.0.0.1::1::SOCKET >/dev/null 2>"$dir/err.txt"
[ $? = 1 ] || fail "no generator: not exit 1"
grep -q "No connection with the external signal generator" "$dir/err.txt" || fail "no generator: $(cat "$dir/err.txt")"
echo "cli calibrate: ok"
