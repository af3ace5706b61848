# SPDX-License-Identifier: GPL-3.0-or-later
"""Finding and opening modules, their settings, and what every wrong use raises."""
import json

import numpy as np
import pytest

import tarq
import tarq_bench_control as bench
from conftest import RESOURCE


def test_instruments_list_what_tarq_cli_lists(cli, tmp_path, python):
    assert tarq.instruments() == [{"resource": RESOURCE, "position": 1, "type": "TARQ"}]
    # A bench with a foreign module and an empty carrier: the same positions as tarq-cli list --json.
    bench_file = tmp_path / "two.bench"
    bench_file.write_text(
        "[carrier PXI0::1::INSTR]\nmodule 1 = tarq serial=1001\nmodule 3 = other type=0x21\n"
        "[carrier PXI0::2::INSTR]\n")
    env = {"TARQ_BENCH": str(bench_file)}
    listed = python("import json, tarq; print(json.dumps(tarq.instruments()))", env=env)
    carriers = json.loads(cli("list", "--json", env=env).stdout)
    expected = [{"resource": c["resource"], "position": p["position"], "type": p["type"]}
                for c in carriers for p in c["positions"] if p["present"]]
    assert listed == expected == [{"resource": RESOURCE, "position": 1, "type": "TARQ"},
                                  {"resource": RESOURCE, "position": 3, "type": 0x21}]
    assert [c["resource"] for c in carriers] == [RESOURCE, "PXI0::2::INSTR"]
    # Looking at the modules opened no session that stays.
    assert bench.open_sessions() == []


def test_open_close_and_sessions():
    assert bench.open_sessions() == []
    m = tarq.open(RESOURCE, 1)
    assert bench.open_sessions() != []
    assert m.serial == 1001 and m.revision == "1" and not m.closed
    assert repr(m) == "<tarq.Module TARQ at PXI0::1::INSTR position 1, serial 1001, revision 1>"
    m.close()
    assert bench.open_sessions() == [] and m.closed
    m.close()  # a second close does nothing
    assert repr(m).endswith("closed>")
    # A with block closes on an exception too.
    with pytest.raises(ZeroDivisionError):
        with tarq.open(RESOURCE, 1) as inside:
            1 / 0
    assert inside.closed and bench.open_sessions() == []


@pytest.mark.parametrize("call", [
    lambda m: m.settings, lambda m: m.serial, lambda m: m.acquire(), lambda m: m.configure(samples=1024),
    lambda m: m.measure(["rms"]), lambda m: m.selftest(), lambda m: m.ramtest(4), lambda m: m.coefficients,
    lambda m: m.write_coefficients(np.ones((2, 2, 10))), lambda m: m.calibrate(1, "TCPIP0::127.0.0.1::1::SOCKET"),
])
def test_a_closed_module_raises_the_drivers_error(call):
    m = tarq.open(RESOURCE, 1)
    m.close()
    with pytest.raises(tarq.Error) as e:
        call(m)
    assert e.value.status == bench.ERROR_NO_RECORD
    assert str(e.value) == bench.driver_text(bench.ERROR_NO_RECORD, 1)


def test_open_failures_raise_and_leave_nothing_open():
    with pytest.raises(tarq.Error) as e:
        tarq.open(RESOURCE, 2)  # an empty position
    assert e.value.status < 0 and str(e.value)
    with pytest.raises(tarq.Error):
        tarq.open("PXI9::9::INSTR", 1)
    with pytest.raises(ValueError):
        tarq.open(RESOURCE, 5)
    assert bench.open_sessions() == []


def test_configure_and_settings_read_back(module):
    module.configure(packets=3, samples=4096, presamples=512, band=1, trigger="ch2", slope="falling",
                     level_dbm=-12.5, gain_db=(2.5, None), channels=(True, False))
    assert module.settings == {"packets": 3, "samples": 4096, "presamples": 512, "band": 1, "trigger": "ch2",
                               "slope": "falling", "level_dbm": -12.5, "gain_db": (2.5, 0.0),
                               "channels": (True, False)}
    module.configure(samples=8192)  # the rest stays
    s = module.settings
    assert (s["packets"], s["samples"], s["presamples"], s["trigger"]) == (3, 8192, 512, "ch2")
    module.configure(band=7)  # an upper band, as the panel sets it
    assert module.settings["band"] == 7


def test_the_samples_configured_have_their_measured_plan_before_any_transform(python):
    # A fresh interpreter with background measuring on (a few seconds at most) and no wisdom file; the
    # analysis library the module loaded is asked, through its C interface, what it holds.
    state = python("""
import ctypes, json, tarq
with tarq.open("PXI0::1::INSTR", 1) as m:
    path = next(line.split()[-1] for line in open("/proc/self/maps") if "libtarq_analysis" in line)
    lib = ctypes.CDLL(path)
    lib.TarqAnalysisPlanState.argtypes = [ctypes.c_int64]
    lib.TarqAnalysisWaitForBackgroundPlanning()
    before = lib.TarqAnalysisPlanState(5120)
    m.configure(samples=5120)
    lib.TarqAnalysisWaitForBackgroundPlanning()
    after = lib.TarqAnalysisPlanState(5120)
    try:
        m.configure(samples=6144, presamples=6144)  # refused: nothing is planned for it
    except ValueError:
        pass
    lib.TarqAnalysisWaitForBackgroundPlanning()
    print(json.dumps([before, after, lib.TarqAnalysisPlanState(6144)]))
""", env={"TARQ_FFTW_MEASURE_SECONDS": "5", "TARQ_FFTW_WISDOM": "0"})
    none, measured = 0, 2  # TARQ_PLAN_NONE, TARQ_PLAN_MEASURED
    assert state == [none, measured, none]


@pytest.mark.parametrize("kwargs, error", [
    ({"packets": 0}, ValueError), ({"packets": 8193}, ValueError), ({"packets": 1.0}, TypeError),
    ({"packets": True}, TypeError), ({"samples": 1000 + 4}, ValueError), ({"samples": 0}, ValueError),
    ({"packets": 8192, "samples": 1 << 20}, ValueError), ({"presamples": 12}, ValueError),
    ({"samples": 1024, "presamples": 1024}, ValueError), ({"band": 10}, ValueError), ({"band": -1}, ValueError),
    ({"band": "0"}, TypeError), ({"trigger": "ch3"}, ValueError), ({"trigger": 1}, TypeError),
    ({"slope": "up"}, ValueError), ({"slope": 1}, TypeError), ({"level_dbm": 1.0}, ValueError),
    ({"level_dbm": -40.5}, ValueError), ({"level_dbm": float("nan")}, ValueError), ({"level_dbm": "0"}, TypeError),
    ({"gain_db": (0.1, 0)}, ValueError), ({"gain_db": (21, 0)}, ValueError), ({"gain_db": 3}, TypeError),
    ({"gain_db": (1, 2, 3)}, ValueError), ({"channels": (1, 0)}, TypeError), ({"channels": (True,)}, ValueError),
    # One bad value among good ones: nothing is sent.
    ({"samples": 2048, "band": 3, "trigger": "nowhere"}, ValueError),
])
def test_configure_checks_before_touching_the_module(module, kwargs, error):
    before = module.settings
    with pytest.raises(error):
        module.configure(**kwargs)
    assert module.settings == before


def test_errors_speak_the_language_of_tarq_cli(module, monkeypatch):
    # The carrier's stream fails: the driver's status of the read, and its text.
    bench.set_faults(read_stream_status=bench.ERROR_READ)
    for lang, language in (("en", 1), ("ru", 0)):
        monkeypatch.setenv("TARQ_LANG", lang)
        with pytest.raises(tarq.Error) as e:
            module.acquire()
        assert e.value.status == bench.ERROR_FIFO_READ and e.value.function == "nextarq_readData"
        assert str(e.value) == bench.driver_text(bench.ERROR_FIFO_READ, language)
    # LANG when TARQ_LANG is not set.
    monkeypatch.delenv("TARQ_LANG")
    monkeypatch.setenv("LANG", "en_GB.UTF-8")
    with pytest.raises(tarq.Error) as e:
        module.acquire()
    assert str(e.value) == bench.driver_text(bench.ERROR_FIFO_READ, 1)
    assert isinstance(e.value, Exception) and e.value.status < 0


def test_help_and_docstrings():
    for thing in (tarq, tarq.open, tarq.instruments, tarq.measure, tarq.spectrum, tarq.Error, tarq.Module,
                  tarq.Module.acquire, tarq.Module.configure, tarq.Module.measure, tarq.Module.calibrate,
                  tarq.Module.ramtest, tarq.Module.selftest, tarq.Module.write_coefficients):
        assert thing.__doc__ and len(thing.__doc__) > 40, thing


def test_a_module_without_gain_control_warns(tmp_path):
    bench_file = tmp_path / "v0.bench"
    bench_file.write_text("[bench]\nstate_directory = " + str(tmp_path) + "\n"
                          "[carrier PXI0::1::INSTR]\nmodule 1 = tarq serial=1001 version=0\n")
    bench.load_bench_file(str(bench_file))
    with tarq.open(RESOURCE, 1) as m:
        assert m.revision == "0"
        with pytest.warns(UserWarning) as w:
            m.configure(gain_db=(6, 6), samples=2048)
        assert str(w[0].message) == bench.driver_text(bench.WARN_NOT_SUPPORTED, 1)
        assert m.settings["gain_db"] == (None, None) and m.settings["samples"] == 2048
