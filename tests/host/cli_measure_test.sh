#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tarq-cli measure acquires a packet of both channels of the bench and prints the measurement rows:
# JSON that a script can read, with numbers as numbers, "-" rows as null, and the pass's messages;
# mistakes in the rows or options are refused before anything is acquired.
#   cli_measure_test.sh tarq-cli scratch-folder
set -uo pipefail
cli=$1
dir=$2/cli-measure-$$
rm -rf "$dir"
mkdir -p "$dir/state"
trap 'rm -rf "$dir"' EXIT
unset TARQ_BENCH
export XDG_STATE_HOME=$dir/state TARQ_LANG=en
measure=("$cli" measure PXI0::1::INSTR 1 --samples 65536)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The built-in bench: 0 dBm at 5 MHz on channel 1 and at 6 MHz on channel 2.
"${measure[@]}" --rows rms,power:50,freq,phase,ratio:0,band:5e6:1e6,density:5e6:1e6 --json \
  >"$dir/out.json" 2>"$dir/err.txt" || fail "measure --json failed: $(cat "$dir/err.txt")"
python3 - "$dir/out.json" <<'PY' || fail "the JSON does not hold what was measured"
import json, sys
d = json.load(open(sys.argv[1]))
assert d["resource"] == "PXI0::1::INSTR" and d["position"] == 1 and d["samples"] == 65536, d
assert [c["channel"] for c in d["channels"]] == [1, 2]
df = 1 / (65536 * 2e-9)
for c, f in zip(d["channels"], (5e6, 6e6)):
    rows = {r["key"]: r for r in c["rows"]}
    assert [r["key"] for r in c["rows"]] == ["rms", "power", "freq", "phase", "ratio", "band", "density"]
    assert abs(rows["rms"]["value"] - 0.2236) < 0.2236 * 0.01, rows["rms"]
    assert rows["rms"]["unit"] == "V" and rows["rms"]["text"].endswith("E-3")
    assert abs(rows["power"]["value"] - 1e-3) < 2e-5 and rows["power"]["arguments"] == [50]
    assert abs(rows["freq"]["value"] - f) <= df, rows["freq"]
    # 5 and 6 MHz are not one frequency: no phase between them, and "-" rather than 0.
    assert rows["phase"]["value"] is None and rows["phase"]["text"] == "-"
    assert rows["ratio"]["value"] is None and rows["ratio"]["text"] == "-"
    assert rows["density"]["unit"] == "dBm/Hz"
band = {r["key"]: r for r in d["channels"][0]["rows"]}
assert abs(band["band"]["value"]) < 0.2 and abs(band["density"]["value"] + 60) < 0.2, band
# The zero reference voltage is said once for the pass, not once per channel.
assert len(d["messages"]) == 1 and "Regard,dB" in d["messages"][0], d["messages"]
PY
grep -q "Regard,dB" "$dir/err.txt" || fail "the message is not on stderr"

# Text in Russian by default, the units after the numbers.
TARQ_LANG=ru LANG=C "${measure[@]}" --rows rms,freq >"$dir/out.txt" || fail "measure (text) failed"
grep -q "^Канал 1$" "$dir/out.txt" && grep -q "Действ.знач.U,В .* В$" "$dir/out.txt" || fail "text output: $(cat "$dir/out.txt")"

# Refused before the acquisition: exit code 2, nothing on stdout.
for bad in "--rows bogus" "--rows power" "--rows power:50:1" "--rows rms,,freq" "--rows band:1e6:x" \
  "--rows ratio:nan" "--out file" "--samples -1" "--json --rows"; do
  # shellcheck disable=SC2086
  "${measure[@]}" $bad >"$dir/bad.txt" 2>/dev/null
  rc=$?
  [ $rc = 2 ] || fail "exit code $rc for '$bad', not 2"
  [ ! -s "$dir/bad.txt" ] || fail "output for '$bad'"
done
echo "tarq-cli measure: rows as text and JSON"
