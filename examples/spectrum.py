#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Acquires one packet of both channels of a TARQ module and saves their spectrum as a picture.

    PYTHONPATH=build/release/python /usr/bin/python3 examples/spectrum.py [resource] [position] [out.png]

The defaults are the built-in bench's module (PXI0::1::INSTR, position 1) and spectrum.png. The picture
needs matplotlib (Debian: python3-matplotlib); without it the spectrum is saved as CSV beside the name
given (spectrum.csv), and the script says so.
"""
import sys

import numpy as np

import tarq


def main():
    resource = sys.argv[1] if len(sys.argv) > 1 else "PXI0::1::INSTR"
    position = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    out = sys.argv[3] if len(sys.argv) > 3 else "spectrum.png"
    with tarq.open(resource, position) as m:
        m.configure(packets=1, samples=65536, presamples=0, band=0, trigger="software")
        ch1, ch2 = m.acquire(timeout=10)
        rows = tarq.measure(ch1[0], ch2[0], rows=["freq", "rms", "thd"])
        serial = m.serial
    spectra = [tarq.spectrum(ch[0]) for ch in (ch1, ch2)]
    for k, (hz, dbm) in enumerate(spectra, 1):
        r = rows[k]
        print(f"channel {k}: {r['freq'] / 1e6:.6f} MHz, {r['rms']:.4f} V rms, THD {r['thd']:.1f} dB, "
              f"peak {dbm.max():.2f} dBm at {hz[dbm.argmax()] / 1e6:.3f} MHz")
    try:
        import matplotlib
        matplotlib.use("Agg")  # a file, no display needed
        import matplotlib.pyplot as plt
    except ImportError:
        csv = out.rsplit(".", 1)[0] + ".csv"
        hz = spectra[0][0]
        np.savetxt(csv, np.column_stack([hz, spectra[0][1], spectra[1][1]]), delimiter=",",
                   header="frequency_hz,ch1_dbm,ch2_dbm", comments="")
        print(f"matplotlib is not installed (Debian: python3-matplotlib): spectrum saved as {csv}")
        return
    fig, ax = plt.subplots(figsize=(10, 5))
    for k, (hz, dbm) in enumerate(spectra, 1):
        ax.plot(hz / 1e6, dbm, linewidth=0.7, label=f"channel {k}")
    ax.set_xlabel("frequency, MHz")
    ax.set_ylabel("dBm")
    ax.set_title(f"TARQ {serial} at {resource} position {position}: 65536 samples, Blackman window")
    ax.set_ylim(max(-160.0, min(d.min() for _, d in spectra)), 10)
    ax.grid(True, alpha=0.3)
    ax.legend()
    fig.savefig(out, dpi=100, bbox_inches="tight")
    print(f"saved {out}")


if __name__ == "__main__":
    main()
