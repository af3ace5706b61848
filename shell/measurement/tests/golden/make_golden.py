#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the golden records of the measurement tests and their expected rows (cases.txt).

Each record is what the module's converter gives for a described input: 14-bit codes (2.06 V full
scale) of tones, harmonics, a DC offset and 0.6 code rms of noise, rounded and clipped as the
converter does, stored as little-endian int16 (<name>.ch1.i16, <name>.ch2.i16). The expected rows
come from reference.py (numpy least squares and window definitions, see there), never from the
product. The tolerances are stated per row below; the injected truth is kept beside each expected
value so that the accuracy of the reference itself can be read off cases.txt too.

Run from anywhere: /usr/bin/python3 shell/measurement/tests/golden/make_golden.py
"""
import os
import numpy as np
import reference as ref

HERE = os.path.dirname(os.path.abspath(__file__))
DT = 2e-9
LSB = 2.06 / 16384
NOISE_CODES = 0.6

# Tolerances: frequency within a hundredth of a bin; the converter figures within 0.05 dB of IEEE
# 1241's windowed route (the same definition on another path), and within 0.3 dB plus three standard
# deviations of the noise estimate of its least-squares route where the harmonics counted stand 20 dB
# above the noise in their lobes; phase within 0.05 degree; band power within 0.01 dB.
TOL = {"freq": 0.01, "period": 0.01, "thd": 0.05, "snr": 0.05, "sinad": 0.05, "sfdr": 0.05,
       "sfdr-all": 0.05, "phase": 0.05, "band": 0.01, "density": 0.01}


def level_volts(dbm):
    return np.sqrt(2 * 0.05 * 10 ** (dbm / 10))  # peak volts of a sine into 50 ohm


def record(n, rng, tones, dc=0.0, extra_noise=0.0):
    """tones: list of (frequency Hz, dBm, phase degrees)."""
    t = np.arange(n) * DT
    v = np.full(n, dc)
    for f, dbm, ph in tones:
        v += level_volts(dbm) * np.cos(2 * np.pi * f * t + np.radians(ph))
    v += rng.normal(0, extra_noise, n)
    codes = np.round(v / LSB + rng.normal(0, NOISE_CODES, n))
    return np.clip(codes, -8192, 8191).astype("<i2")


def tone_with_harmonics(f, dbm, ph, harmonics=()):
    out = [(f, dbm, ph)]
    for h, dbc in enumerate(harmonics, start=2):
        out.append((h * f, dbm + dbc, h * ph))
    return out


def bins(n, c):
    return c / (n * DT)


CASES = []


def case(name, n, ch1, ch2, rows, band=0, seed=1, dc=(0.0, 0.0), extra=(0.0, 0.0), truth=None):
    CASES.append(dict(name=name, n=n, ch1=ch1, ch2=ch2, rows=rows, band=band, seed=seed, dc=dc,
                      extra=extra, truth=truth or {}))


ALL = ["freq", "period", "thd", "snr", "sinad", "sfdr", "sfdr-all"]
# The panel's default packet with the bench's tones.
case("n1024_5mhz", 1024, [(5e6, 0, 10)], [(6e6, 0, 70)], ALL, truth={"freq": 5e6})
# A tone four bins from DC: the 4-term window, the 2nd harmonic's lobe on the fundamental's.
case("n1024_2mhz", 1024, [(2e6, 0, 0)], [(6e6, 0, 0)], ALL, truth={"freq": 2e6})
# Under four bins from DC the windows cannot keep the tone from its image: the tone is fitted.
case("n65536_30khz", 65536, tone_with_harmonics(30e3, 0, 0, (-60, -65)), [(6e6, 0, 0)],
     ["freq", "thd", "snr", "sinad", "sfdr"],
     truth={"freq": 30e3, "thd": 10 * np.log10(10 ** -6 + 10 ** -6.5)})
case("n1024_low", 1024, tone_with_harmonics(bins(1024, 2.3), -2, 30, (-50,)), [(bins(1024, 2.3), -2, 67)],
     ["freq", "phase", "thd", "snr", "sinad"], truth={"freq": bins(1024, 2.3), "phase": -37.0})
# Not one and a half cycles in the record: nothing tells the tone from the offset.
case("n4096_cycle", 4096, [(bins(4096, 1.2), 0, 0)], [(6e6, 0, 0)], ["freq", "snr"])
case("n1024_10mhz", 1024, [(10.37e6, 0, 0)], [(10.37e6, 0, 37)], ["freq", "period", "phase"],
     truth={"freq": 10.37e6, "phase": -37.0})
# The same with 0.35 V of DC under the 0 dBm tone: nothing but the mean may change.
case("n1024_dc", 1024, [(10.37e6, 0, 0)], [(10.37e6, 0, 37)], ["freq", "phase", "snr", "sinad", "sfdr"],
     dc=(0.35, -0.2), truth={"freq": 10.37e6, "phase": -37.0})
case("n65536_clean", 65536, [(12.3456789e6, 0, 0)], [(6e6, 0, 0)], ALL, truth={"freq": 12.3456789e6})
# Half a bin, splitter 37 degrees, noise: the peaks may fall in neighbouring bins.
for seed in range(1, 7):
    f = bins(4096, 200.5)
    case(f"n4096_halfbin_s{seed}", 4096, [(f, -3, 20 * seed)], [(f * (1 + 2e-7), -3, 20 * seed + 37)],
         ["freq", "phase"], seed=seed, extra=(2e-4, 2e-4), truth={"freq": f, "phase": -37.0})
case("n65536_harm", 65536, tone_with_harmonics(7.1e6, 0, 0, (-60, -70, -75, -80)), [(6e6, 0, 0)],
     ALL + ["band:7.1e6:1e6", "density:20e6:2e6"],
     truth={"freq": 7.1e6, "thd": 10 * np.log10(sum(10 ** (d / 10) for d in (-60, -70, -75, -80))),
            "sfdr-all": 60.0})
case("n4096_nyquist", 4096, [(bins(4096, 2048 - 10.3), -1, 0)], [(6e6, 0, 0)], ALL,
     truth={"freq": bins(4096, 2048 - 10.3)})
# The upper band: a 300 MHz input is seen at 200 MHz and reported at its true frequency.
case("n8192_upper", 8192, [(200.123e6, 0, 0)], [(200.123e6, 0, 50)], ["freq", "phase", "snr", "sfdr-all"],
     band=5, truth={"freq": 299.877e6, "phase": 50.0})
# A quarter of the sampling rate: the 3rd and 5th fold onto the fundamental, the 4th onto DC, the 2nd
# onto Nyquist; THD has nothing left to count.
case("n4096_fs4", 4096, tone_with_harmonics(125e6 - bins(4096, 0.25), 0, 0, (-50, -55, -60, -65)),
     [(6e6, 0, 0)], ["freq", "thd", "snr", "sinad"], truth={"freq": 125e6 - bins(4096, 0.25)})
case("n2048_noise", 2048, [], [(6e6, 0, 0)], ["freq", "thd", "phase"], extra=(1e-3, 0.0))
case("n16384_low", 16384, tone_with_harmonics(33.3e6, -40, 0, (-30,)), [(6e6, 0, 0)], ALL,
     truth={"freq": 33.3e6, "thd": -30.0})
case("n32768_deep", 32768, tone_with_harmonics(21.7e6, -1, 0, (-55, -62)), [(6e6, 0, 0)],
     ["thd", "snr", "sinad", "sfdr", "sfdr-all"], seed=5,
     truth={"thd": 10 * np.log10(10 ** -5.5 + 10 ** -6.2), "sfdr-all": 55.0, "sfdr": None})


def expected(c, k, x, xo):
    """Expected values of channel k's rows: a number, or None for '-'."""
    n = c["n"]
    upper = c["band"] >= 5
    has_tone = bool(c["ch1" if k == 1 else "ch2"])
    out = {}
    cbin = None
    if has_tone:
        cbin, f, *_ = ref.tone(x, DT, upper)
    q = None
    left = None
    for row in c["rows"]:
        key = row.split(":")[0]
        if key in ("freq", "period"):
            if cbin is None or cbin < 1.5 or cbin > n / 2 - 1.5:
                out[row] = None
            else:
                out[row] = f if key == "freq" else 1 / f
        elif key == "phase":
            if cbin is None or not c["ch2" if k == 1 else "ch1"]:
                out[row] = None
            else:
                d = ref.phase_degrees(x, xo)
                out[row] = -d if upper else d
        elif key in ("thd", "snr", "sinad", "sfdr", "sfdr-all"):
            if cbin is None or cbin < 1.5 or cbin > n / 2 - 1.5:
                out[row] = None
                continue
            if cbin < 4 or cbin > n / 2 - 4:
                # too near an edge for the windows: the fit alone, and no SFDR
                fq = ref.fitted_quality(x, cbin)
                out[row] = None if key.startswith("sfdr") else fq[key]
                left = fq["left_out"]
                continue
            if q is None:
                q = ref.quality(x, DT)
            out[row] = q[key]
            if key == "thd" and len(q["left_out"]) == 4:
                out[row] = None  # no harmonic counts: the table's dash
            elif key == "thd" and not q["thd_resolved"]:
                out[row] = "unresolved"
            if key in ("thd", "snr", "sinad") and out[row] not in (None, "unresolved"):
                ls = q["ls"][key]
                # The least-squares route within 0.3 dB plus three standard deviations of the windowed
                # noise estimate (SNR, SINAD) or of the harmonics' share of the noise (THD).
                out[row] = (out[row], ls, 0.3 + 3 * q["noise_spread_db"])
        elif key in ("band", "density"):
            _, centre, span = row.split(":")
            out[row] = ref.band_dbm(x * 1.0, float(centre), float(span), DT, key == "density", upper)
    return out, left if left is not None else (q or {}).get("left_out", {})


def main():
    lines = ["# Golden measurement cases, written by make_golden.py from reference.py (numpy); do not edit.",
             "# record <name> <samples> <band> <volts per code> <channel 1 file> <channel 2 file>",
             "# expect <name> <channel> <row> <value or -> <tolerance> [ls <value> <tolerance>] [truth <value>]",
             "#   ls: THD, SNR, SINAD by least squares, with the statistical spread between the two routes",
             "#   tolerance in bins for freq and period, dB for THD/SNR/SINAD/SFDR and band rows, degrees",
             "#   for phase; '-' expects the table's dash", "# note <name> <channel> <harmonic> <why>"]
    for c in CASES:
        rng = np.random.default_rng(c["seed"])
        n = c["n"]
        codes = [record(n, rng, c["ch1"], c["dc"][0], c["extra"][0]),
                 record(n, rng, c["ch2"], c["dc"][1], c["extra"][1])]
        files = []
        for k in (1, 2):
            fn = f"{c['name']}.ch{k}.i16"
            codes[k - 1].tofile(os.path.join(HERE, fn))
            files.append(fn)
        lines.append(f"record {c['name']} {n} {c['band']} {LSB!r} {files[0]} {files[1]}")
        volts = [codes[0].astype(float) * LSB, codes[1].astype(float) * LSB]
        for k in (1, 2):
            vals, left = expected(c, k, volts[k - 1], volts[2 - k])
            for row, v in vals.items():
                key = row.split(":")[0]
                tol = TOL[key]
                if key in ("freq", "period") and v is not None:
                    # a hundredth of a bin in Hz; for the period the same through d(1/f) = df / f^2
                    df = 1 / (n * DT)
                    f = v if key == "freq" else 1 / v
                    tol = tol * df if key == "freq" else tol * df / f ** 2
                if v == "unresolved":
                    lines.append(f"# {c['name']} {k} {row}: harmonics within 20 dB of the noise in their "
                                 "lobes, not compared")
                    continue
                ls = ""
                if isinstance(v, tuple):
                    v, lsv, lstol = v
                    ls = f" ls {lsv!r} {lstol!r}"
                text = "-" if v is None else repr(float(v))
                truth = c["truth"].get(key) if k == 1 else None
                extra = f" truth {truth!r}" if truth is not None else ""
                lines.append(f"expect {c['name']} {k} {row} {text} {tol!r}{ls}{extra}")
            for h, why in sorted(left.items()):
                if any(r.split(":")[0] in ("thd", "snr", "sinad") for r in c["rows"]):
                    lines.append(f"note {c['name']} {k} {h} {why}")
    with open(os.path.join(HERE, "cases.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
