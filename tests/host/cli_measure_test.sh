#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tarq-cli measure acquires a packet of both channels of the bench, or takes a stored packet
# (measure --in), and prints the measurement rows: JSON that a script can read, with numbers as
# numbers, "-" rows as null, the pass's messages and notes; the time rows count from the panel's
# origin; mistakes in the rows, options or files are refused with a message and their exit code.
#   cli_measure_test.sh tarq-cli scratch-folder
set -uo pipefail
# Output is matched with grep reading all of it, never grep -q: under pipefail the writer of a pipe
# that grep -q left early dies of SIGPIPE now and then, and the check fails on a match.
cli=$(realpath "$1")
dir=$2/cli-measure-$$
rm -rf "$dir"
mkdir -p "$dir/state"
trap 'rm -rf "$dir"' EXIT
unset TARQ_BENCH
# Module locks in a folder of this test's own: other tests use the same simulated modules at once.
export XDG_STATE_HOME=$dir/state TARQ_LANG=en TARQ_LOCK_DIR=$dir/locks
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
assert d["file"] is None and d["file2"] is None and d["packet"] == 1 and d["notes"] == [], d
assert [c["present"] for c in d["channels"]] == [True, True]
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
assert len(d["messages"]) == 1 and "Ratio,dB" in d["messages"][0], d["messages"]
# The band rows are named in English too.
assert (band["band"]["name"], band["density"]["name"]) == ("Band power,dBm", "Power density,dBm/Hz"), band
PY
grep -q "Ratio,dB" "$dir/err.txt" || fail "the message is not on stderr"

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
# X max and X min count from the panel's origin: the trigger, and with the software trigger the first
# sample, whatever pre-trigger length is programmed.
dt=2e-9
for case in "0 0 4096" "0 256 4096" "1 256 4096"; do
  read -r trigger pre n <<<"$case"
  "$cli" measure PXI0::1::INSTR 1 --samples "$n" --presamples "$pre" --trigger "$trigger" \
    --rows xmax,xmin --json >"$dir/x.json" 2>/dev/null || fail "measure xmax (trigger $trigger) failed"
  python3 - "$dir/x.json" "$trigger" "$pre" "$n" "$dt" <<'PY' || fail "X max/X min from the wrong origin ($case)"
import json, sys
d = json.load(open(sys.argv[1]))
trigger, pre, n, dt = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
left = 0.0 if trigger == 0 else -pre * dt
for c in d["channels"]:
    for r in c["rows"]:
        assert left <= r["value"] < left + n * dt, (sys.argv[2:], r)
PY
done

# Stored records: both channels of one acquisition as acquire --format 1 writes them (two packets),
# and the same packets as a .wfm file in volts, header and (channel 1, channel 2) pairs built here.
cd "$dir" || fail "no scratch folder"
"$cli" acquire PXI0::1::INSTR 1 --packets 2 --count 2 --samples 4096 --format 1 --out ch1.f64 \
  --out2 ch2.f64 >/dev/null || fail "acquire --format 1 failed"
python3 - <<'PY' || fail "could not build the .wfm files"
import array, struct
a, b = (array.array("d", open(f, "rb").read()) for f in ("ch1.f64", "ch2.f64"))
pairs = array.array("d", [0.0]) * (2 * len(a))
pairs[0::2], pairs[1::2] = a, b
def wfm(name, channel_set, unit, body):
    head = bytes([0x0E, 0x76, 0x00, 0x42, channel_set, 0, 0, unit]) + struct.pack("<HHI", 0, 2, 4096)
    open(name, "wb").write(head + body)
wfm("both.wfm", 2, 0, pairs.tobytes())
wfm("first.wfm", 0, 0, pairs.tobytes())
wfm("second.wfm", 1, 0, pairs.tobytes())
wfm("codes.wfm", 2, 1, bytes(4 * 2 * 4096))
wfm("cut.wfm", 2, 0, pairs.tobytes()[:-8])
# A tone at a fifth of the sampling rate: its 4th harmonic aliases onto it, its 5th onto 0 Hz.
import math, random
random.seed(1)
x = [0.5 * math.sin(0.4 * math.pi * i + 0.3) + 5e-5 * math.sin(0.8 * math.pi * i) + random.gauss(0, 1e-5)
     for i in range(4096)]
open("fifth.f64", "wb").write(array.array("d", x).tobytes())
open("odd.f64", "wb").write(array.array("d", [float("nan"), float("inf"), -float("inf"), 0.5] * 1024).tobytes())
open("empty.f64", "wb").close()
PY
mkdir folder folder.wfm
rows=rms,freq,period,xmax,xmin,pp,thd,sfdr-all,phase,band:5e6:1e6
for p in 1 2; do
  "$cli" measure --in both.wfm --packet $p --rows $rows --json >wfm$p.json 2>>err.log || fail "measure --in both.wfm failed"
  "$cli" measure --in ch1.f64 --in2 ch2.f64 --samples 4096 --packet $p --rows $rows --json >raw$p.json 2>>err.log ||
    fail "measure --in ch1.f64 --in2 ch2.f64 failed"
done
for set in first second; do
  "$cli" measure --in $set.wfm --packet 2 --rows $rows --json >$set.json 2>>err.log || fail "measure --in $set.wfm failed"
done
"$cli" measure --in ch1.f64 --samples 4096 --packet 2 --band 7 --rows $rows --json >one.json 2>>err.log ||
  fail "measure --in ch1.f64 failed"
python3 - <<'PY' || fail "the stored records were not measured as they are"
import json
d = {n: json.load(open(n + ".json")) for n in ("wfm1", "wfm2", "raw1", "raw2", "first", "second", "one")}
for p in (1, 2):
    w, r = d["wfm%d" % p], d["raw%d" % p]
    assert w["channels"] == r["channels"], p
    assert w["resource"] is None and w["position"] is None and w["file"] == "both.wfm", w
    assert w["file2"] is None and r["file"] == "ch1.f64" and r["file2"] == "ch2.f64", r
    for x in (w, r):
        assert x["packet"] == p and x["samples"] == 4096 and x["band"] == 0 and x["notes"] == [], x
    for c, f in zip(r["channels"], (5e6, 6e6)):
        rows = {x["key"]: x for x in c["rows"]}
        assert c["present"] and all(isinstance(rows[k]["value"], float) for k in
                                    ("rms", "period", "xmax", "xmin", "pp", "sfdr-all")), c
        assert abs(rows["rms"]["value"] - 0.2236) < 0.0023 and abs(rows["freq"]["value"] - f) < 2e5, rows
        # A record's origin is its first sample.
        assert 0 <= rows["xmax"]["value"] < 4096 * 2e-9 and 0 <= rows["xmin"]["value"] < 4096 * 2e-9
# The packet chosen is the one measured.
assert d["raw1"]["channels"] != d["raw2"]["channels"]
# A channel outside the file's set, or without --in2, is not measured; the other is as with both.
for name, present in (("first", [True, False]), ("second", [False, True]), ("one", [True, False])):
    x = d[name]
    assert [c["present"] for c in x["channels"]] == present, name
    for k, c in enumerate(x["channels"]):
        if present[k]:
            if name != "one":
                assert c["rows"] == d["raw2"]["channels"][k]["rows"], name
        else:
            assert all(r["value"] is None and r["text"] == "" for r in c["rows"]), name
# The band is the record's as given; the rows of the time domain do not depend on it.
assert d["one"]["band"] == 7
def timed(x):
    return [r["value"] for r in x["channels"][0]["rows"] if r["key"] in ("rms", "xmax", "xmin", "pp")]
assert timed(d["one"]) == timed(d["raw2"]) and len(timed(d["one"])) == 4
PY

# Notes: in the JSON and, after the rows, as "Note:" lines of the text; samples that are not numbers
# are measured too (their rows "-").
"$cli" measure --in fifth.f64 --samples 4096 --rows freq,thd --json >fifth.json || fail "fifth --json failed"
"$cli" measure --in fifth.f64 --samples 4096 --rows freq,thd >fifth.txt || fail "fifth (text) failed"
"$cli" measure --in odd.f64 --samples 4096 --rows $rows --json >odd.json 2>/dev/null || fail "odd.f64 failed"
python3 - <<'PY' || fail "notes: $(cat fifth.txt)"
import json
notes = json.load(open("fifth.json"))["notes"]
assert any("4th harmonic" in n for n in notes), notes
lines = open("fifth.txt", encoding="utf-8").read().splitlines()
assert lines[-len(notes):] == ["Note: " + n for n in notes], lines
assert not any(l.startswith("Note: ") for l in lines[:-len(notes)]), lines
odd = json.load(open("odd.json"))
assert "notes" in odd and odd["channels"][0]["present"], odd
PY
TARQ_LANG=ru "$cli" measure --in fifth.f64 --samples 4096 --rows thd | grep >/dev/null "^Примечание: Канал 1: " ||
  fail "no Russian note"

# Refused with a message on stderr, nothing on stdout: 2 for the command line, 1 for a file that
# cannot be read or used.
while IFS='|' read -r want text args; do
  # shellcheck disable=SC2086
  "$cli" measure $args >bad.txt 2>err.txt
  rc=$?
  [ $rc = "$want" ] || fail "exit code $rc for '$args', not $want: $(cat err.txt)"
  [ ! -s bad.txt ] || fail "output for '$args'"
  grep -qF -- "$text" err.txt || fail "'$args' says '$(cat err.txt)', not '$text'"
done <<'CASES'
1|No such file or directory|--in missing.f64 --samples 4096
1|missing or cannot be read|--in missing.wfm
1|not a regular file|--in folder --samples 8
1|missing or cannot be read|--in folder.wfm
1|does not match its header|--in cut.wfm
1|export the record in volts|--in codes.wfm
2|not a whole number of packets of 4096|--in empty.f64 --samples 4096
2|not a whole number of packets of 4095|--in ch1.f64 --samples 4095
2|no packet 3, the file holds 2|--in ch1.f64 --samples 4096 --packet 3
2|fifth.f64: no packet 2, the file holds 1|--in ch1.f64 --in2 fifth.f64 --samples 4096 --packet 2
2|no packet 3, the file holds 2|--in both.wfm --packet 3
2|--packet: 1 or more|--in both.wfm --packet 0
2|Invalid value of option --packet|--in both.wfm --packet x
2|needs --samples N|--in ch1.f64
2|--samples: 1 to 2147483647|--in ch1.f64 --samples 0
2|--samples is not for it|--in both.wfm --samples 4096
2|--in2 is not for it|--in both.wfm --in2 ch2.f64
2|not a .wfm file|--in ch1.f64 --in2 both.wfm --samples 4096
2|--band: 0 to 9|--in both.wfm --band 10
2|Acquisition option, not for a stored record: --trigger|--in both.wfm --trigger 1
2|Acquisition option, not for a stored record: --packets|--in both.wfm --packets 2
2|Acquisition option, not for a stored record: --first|--in both.wfm --first 2
2|Acquisition option, not for a stored record: --out|--in both.wfm --out x.f64
2|Unknown option: --bogus|--in both.wfm --bogus 1
2|Missing value of option: --in|--json --in
2|--in <file> is required|--json
2|Unknown measurement|--in both.wfm --rows bogus
2|Option of a stored record|PXI0::1::INSTR 1 --in both.wfm
CASES
echo "tarq-cli measure: rows as text and JSON, live and from stored records"
