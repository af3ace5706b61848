#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The accuracy table of docs/measurements.md: the product's rows (tarq-cli measure --in) against the
numpy reference (reference.py) and the injected truth, over record lengths and tone positions.

Usage: /usr/bin/python3 shell/measurement/tests/golden/accuracy.py build/release/bin/tarq-cli [lengths...]
Prints a Markdown table: for each record length and tone position the worst error of each row over
three seeds against the reference (make_golden.expected: the rows the golden tests expect), and after
a slash against the injected truth (frequency, phase, THD) or, for SNR and SINAD, against IEEE 1241's
least-squares route; "-" where both give the table's dash, inf where only one does, n/c where the
harmonics lie within 20 dB of the noise in their lobes (THD not compared with the reference). Records
are written to a scratch folder and removed afterwards.
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

import make_golden as g

ROWS = "freq,phase,thd,snr,sinad,sfdr,sfdr-all"
HARMONICS = (-60, -70, -75, -80)


def positions(n):
    """(label, bin of the tone, band)."""
    return [("few cycles (2.7 bins)", 2.7, 0), ("low (12.3 bins)", 12.3, 0), ("half bin", n / 8 + 0.5, 0),
            ("middle", 0.37 * n / 2 + 0.21, 0),
            ("near Nyquist", n / 2 - 12.7, 0), ("upper band", 0.29 * n / 2 + 0.4, 5)]


def measure(cli, files, n, band):
    out = subprocess.run([cli, "measure", "--in", files[0], "--in2", files[1], "--samples", str(n), "--band",
                          str(band), "--rows", ROWS, "--json"], capture_output=True, text=True,
                         env=dict(os.environ, TARQ_LANG="en"))
    if out.returncode != 0:
        raise SystemExit(f"tarq-cli failed: {out.stderr}")
    rows = json.loads(out.stdout)["channels"][0]["rows"]
    return {r["key"]: r["value"] for r in rows}


KEYS = ["freq", "phase", "thd", "snr", "sinad", "sfdr", "sfdr-all"]
HEAD = {"freq": "frequency, bins", "phase": "phase, °", "thd": "THD, dB", "snr": "SNR, dB",
        "sinad": "SINAD, dB", "sfdr": "SFDR, dB", "sfdr-all": "SFDR all, dB"}


def main():
    cli = sys.argv[1]
    lengths = [int(a) for a in sys.argv[2:]] or [1024, 8192, 65536, 262144]
    truth_thd = 10 * np.log10(sum(10 ** (d / 10) for d in HARMONICS))
    worst = {}

    def note(n, label, key, err, truth):
        # A number outranks a dash or "n/c": the worst measured error is what the cell shows.
        w = worst.setdefault((n, label, key), [None, None])
        for i, e in enumerate((err, truth)):
            if e is None:
                continue
            if isinstance(e, str):
                if w[i] is None:
                    w[i] = e
            else:
                w[i] = e if w[i] is None or isinstance(w[i], str) else max(w[i], e)

    with tempfile.TemporaryDirectory() as scratch:
        for n in lengths:
            df = 1 / (n * g.DT)
            for label, c, band in positions(n):
                upper = band >= 5
                for seed in (1, 2, 3):
                    rng = np.random.default_rng(seed)
                    f = c * df
                    ph = 40.0 * seed
                    case = {"n": n, "band": band, "rows": KEYS,
                            "ch1": g.tone_with_harmonics(f, -1, ph, HARMONICS),
                            "ch2": g.tone_with_harmonics(f, -1, ph + 37, HARMONICS)}
                    v = [g.record(n, rng, case["ch1"], 0.2).astype(float) * g.LSB,
                         g.record(n, rng, case["ch2"], -0.1).astype(float) * g.LSB]
                    files = [os.path.join(scratch, f"ch{k}.f64") for k in (1, 2)]
                    for k in (0, 1):
                        v[k].astype("<f8").tofile(files[k])
                    got = measure(cli, files, n, band)
                    want, _ = g.expected(case, 1, v[0], v[1])
                    truth = {"freq": (1 / g.DT - f) if upper else f, "phase": 37.0 if upper else -37.0,
                             "thd": truth_thd}
                    for key in KEYS:
                        ref_value = want[key][0] if isinstance(want[key], tuple) else want[key]
                        second = want[key][1] if isinstance(want[key], tuple) else truth.get(key)
                        if ref_value == "unresolved":
                            err = "n/c"
                        elif got[key] is None or ref_value is None:
                            err = "-" if got[key] is None and ref_value is None else float("inf")
                        else:
                            err = abs(got[key] - ref_value)
                        terr = abs(got[key] - second) if second is not None and got[key] is not None else None
                        if key == "freq":
                            err = err / df if isinstance(err, float) else err
                            terr = terr / df if terr is not None else None
                        note(n, label, key, err, terr)
    fmt = lambda e: e if isinstance(e, str) else f"{e:.2g}"
    print("| samples | tone | " + " | ".join(HEAD[k] for k in KEYS) + " |")
    print("|---|---|" + "---|" * len(KEYS))
    for n in lengths:
        for label, _, _ in positions(n):
            cells = []
            for key in KEYS:
                a, b = worst[(n, label, key)]
                cells.append(fmt(a) + (f" / {fmt(b)}" if b is not None else ""))
            print(f"| {n:,} | {label} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
