# SPDX-License-Identifier: GPL-3.0-or-later
"""Measurements as tarq-cli measure computes them, and the panel's spectrum."""
import json

import numpy as np
import pytest

import tarq
from conftest import RESOURCE

ROWS = ["rms", "mean", "pp", "freq", "period", "phase", "thd", "snr", "sinad", "sfdr", "sfdr-all", "xmax",
        "power:50", "ratio:0.5", "band:5e6:1e6", "density:6e6:2e6"]


def _cli_rows(output):
    d = json.loads(output)
    return {c["channel"]: {ROWS[i]: r["value"] for i, r in enumerate(c["rows"])} for c in d["channels"]}


def test_measure_on_arrays_equals_tarq_cli_measure_in(module, cli, tmp_path):
    module.configure(samples=8192, presamples=0, band=0)
    ch1, ch2 = module.acquire()
    ch1[0].tofile(tmp_path / "ch1.f64")
    ch2[0].tofile(tmp_path / "ch2.f64")
    ours = tarq.measure(ch1[0], ch2[0], rows=ROWS)
    theirs = _cli_rows(cli("measure", "--in", tmp_path / "ch1.f64", "--in2", tmp_path / "ch2.f64",
                           "--samples", 8192, "--rows", ",".join(ROWS), "--json").stdout)
    assert ours == theirs
    assert list(ours[1]) == ROWS and ours[1]["phase"] is None  # 5 and 6 MHz: no phase, "-"
    assert ours[1]["freq"] == pytest.approx(5e6, rel=1e-4)
    # One channel, an upper band, another dt.
    one = tarq.measure(ch1[0], rows=["freq", "rms"], band=7)
    theirs = json.loads(cli("measure", "--in", tmp_path / "ch1.f64", "--samples", 8192, "--band", 7,
                            "--rows", "freq,rms", "--json").stdout)
    assert one[1] == {"freq": theirs["channels"][0]["rows"][0]["value"], "rms": theirs["channels"][0]["rows"][1]["value"]}
    assert one[2] == {"freq": None, "rms": None}
    # Samples 4 ns apart: the 5 MHz tone reads as 2.5 MHz.
    assert tarq.measure(ch1[0], rows=["period"], dt=4e-9)[1]["period"] == pytest.approx(4e-7, rel=1e-3)


def test_module_measure_equals_tarq_cli_measure(cli, python, tmp_path):
    env = {"XDG_STATE_HOME": str(tmp_path / "state")}
    ours = python(f"""
import json, tarq
with tarq.open("PXI0::1::INSTR", 1) as m:
    m.configure(band=0, packets=1, samples=65536, presamples=0, trigger="software", slope="rising", level_dbm=0)
    print(json.dumps(m.measure({ROWS!r})))
""", env=env)
    theirs = _cli_rows(cli("measure", RESOURCE, 1, "--samples", 65536, "--rows", ",".join(ROWS), "--json",
                           env=env).stdout)
    assert {int(k): v for k, v in ours.items()} == theirs


@pytest.mark.parametrize("rows, error", [
    (["rms", "rms"], ValueError), (["power:50", "power:50.0"], ValueError), (["bogus"], ValueError),
    (["power"], ValueError), (["rms,freq"], ValueError), ([], ValueError), ("rms", TypeError), ([1], TypeError),
])
def test_bad_rows_are_refused(rows, error):
    with pytest.raises(error):
        tarq.measure(np.zeros(1024), rows=rows)


def test_bad_arrays_are_refused():
    for args, kwargs, error in [((np.zeros((2, 1024)),), {}, ValueError), ((np.zeros(0),), {}, ValueError),
                                ((np.zeros(1024), np.zeros(512)), {}, ValueError), (("x",), {}, TypeError),
                                ((np.zeros(1024),), {"band": 10}, ValueError), ((np.zeros(1024),), {"dt": 0}, ValueError)]:
        with pytest.raises(error):
            tarq.measure(*args, **kwargs)


def test_default_rows():
    r = tarq.measure(np.sin(np.arange(4096) * 0.1))
    assert list(r[1]) == tarq.DEFAULT_ROWS == ["mean", "max", "min", "pp", "rms", "freq", "period", "phase"]


def test_spectrum():
    n, dt = 8192, 2e-9
    f0 = 300 * 1 / (n * dt)  # on a bin
    x = np.sqrt(2) * 0.2236 * np.sin(2 * np.pi * f0 * dt * np.arange(n))  # 0 dBm
    for window in tarq.WINDOWS:
        hz, dbm = tarq.spectrum(x, window=window)
        assert hz.shape == dbm.shape == (n // 2,) and hz[1] == pytest.approx(1 / (n * dt))
        assert hz[np.argmax(dbm)] == pytest.approx(f0)
        assert dbm.max() == pytest.approx(0.0, abs=0.05 if window in ("none", "flattop") else 1.6), window
    hz, _ = tarq.spectrum(x, band=5)
    assert hz[0] > 250e6
    with pytest.raises(ValueError):
        tarq.spectrum(x, window="kaiser")
    with pytest.raises(ValueError):
        tarq.spectrum(np.zeros((2, 8)))
