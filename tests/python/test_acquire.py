# SPDX-License-Identifier: GPL-3.0-or-later
"""Acquisition into numpy arrays: the data tarq-cli writes, bit for bit; codes and switched-off
channels; the record's description; a trigger that never comes (time-out, Ctrl-C)."""
import datetime
import signal
import threading
import time

import numpy as np
import pytest

import tarq
import tarq_bench_control as bench
from conftest import RESOURCE

# The same driver calls as tarq-cli acquire with these options, in a fresh process (the bench's
# noise and phases follow the process's count of acquisitions: both make the first one).
ACQUIRE = """
import json, sys, tarq
with tarq.open("PXI0::1::INSTR", 1) as m:
    m.configure(band=0, packets=2, samples=4096, presamples=0, trigger="software", slope="rising", level_dbm=0)
    ch1, ch2 = m.acquire(codes={codes})
    assert ch1.flags.c_contiguous and ch1.flags.writeable and ch1.shape == (2, 4096)
# The arrays outlive the module.
open(sys.argv[0] + ".1", "wb").write(ch1.tobytes())
open(sys.argv[0] + ".2", "wb").write(ch2.tobytes())
"""


@pytest.mark.parametrize("codes, fmt, dtype", [(False, 1, np.float64), (True, 3, np.int16)])
def test_acquire_equals_tarq_cli_bit_for_bit(cli, python, tmp_path, codes, fmt, dtype):
    env = {"XDG_STATE_HOME": str(tmp_path / "state")}
    stem = tmp_path / "py"
    python(ACQUIRE.format(codes=codes).replace("sys.argv[0]", repr(str(stem))), env=env)
    cli("acquire", RESOURCE, 1, "--band", 0, "--packets", 2, "--samples", 4096, "--presamples", 0,
        "--count", 2, "--format", fmt, "--out", tmp_path / "c1", "--out2", tmp_path / "c2", env=env)
    for k in (1, 2):
        ours = (tmp_path / f"py.{k}").read_bytes()
        assert len(ours) == 2 * 4096 * np.dtype(dtype).itemsize
        assert ours == (tmp_path / f"c{k}").read_bytes(), f"channel {k}"


def test_codes_volts_channels_and_last_record(module):
    module.configure(packets=3, samples=2048, presamples=256, trigger="software", band=0)
    ch1, ch2 = module.acquire()
    assert ch1.dtype == np.float64 and ch1.shape == ch2.shape == (3, 2048)
    assert 0.3 < np.abs(ch1).max() < 0.35  # 0 dBm: 0.316 V peak
    r = module.last_record
    assert r["dt"] == 2e-9 and (r["packets"], r["samples"], r["presamples"]) == (3, 2048, 256)
    assert r["trigger_index"] == (0, 0, 0) and r["first_sample_time"] == 0.0  # the software trigger
    assert r["serial"] == 1001 and r["band"] == 0 and not r["codes"]
    assert r["coefficients"]["gain"][0] == pytest.approx(module.coefficients[0, 0, 0])
    age = datetime.datetime.now(datetime.timezone.utc) - r["time"]
    assert datetime.timedelta(0) <= age < datetime.timedelta(seconds=30)
    module.configure(channels=(False, True))
    a, b = module.acquire(codes=True)
    assert a is None and b.dtype == np.int16 and b.shape == (3, 2048)
    assert module.last_record["codes"] and module.last_record["coefficients"] is None
    module.configure(channels=(False, False))
    with pytest.raises(ValueError):
        module.acquire()
    with pytest.raises(ValueError):
        module.acquire(timeout=-1)


def test_a_missing_trigger_ends_at_the_timeout(module):
    module.configure(samples=1024, trigger="sync")
    start = time.monotonic()
    with pytest.raises(tarq.Error) as e:
        module.acquire(timeout=0.3)
    assert 0.3 <= time.monotonic() - start < 5
    assert e.value.status == bench.ERROR_TIMEOUT and str(e.value) == bench.driver_text(bench.ERROR_TIMEOUT, 1)
    # The module keeps its settings and acquires again.
    assert module.settings["trigger"] == "sync"
    with pytest.raises(tarq.Error) as e:
        module.measure(["rms"], timeout=0.1)
    assert e.value.status == bench.ERROR_TIMEOUT
    module.configure(trigger="software")
    assert module.acquire(timeout=5)[0].shape == (1, 1024)


def _interrupt_soon(delay=0.3):
    main = threading.main_thread().ident
    timer = threading.Timer(delay, signal.pthread_kill, (main, signal.SIGINT))
    timer.start()
    return timer


def test_ctrl_c_stops_a_waiting_acquisition(module):
    module.configure(samples=1024, trigger="sync")
    before = module.settings
    timer = _interrupt_soon()  # the timer's thread runs only while acquire has let the GIL go
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        module.acquire()
    timer.join()
    assert time.monotonic() - start < 5
    assert module.settings == before
    module.configure(trigger="software")
    assert module.acquire(timeout=5)[1].shape == (1, 1024)


def test_arrays_a_script_holds_are_never_refilled(module):
    # The module refills only arrays nothing refers to any more: not one the script holds, nor one a
    # view of which is alive.
    module.configure(samples=1024, trigger="software")
    held, _ = module.acquire()
    kept = held.copy()
    view = module.acquire()[0][0, :10]
    kept_view = view.copy()
    for _ in range(6):
        module.acquire()
    module.acquire(codes=True)
    assert np.array_equal(held, kept) and np.array_equal(view, kept_view)
    # A dropped pair is filled again: the data is new.
    first = module.acquire()[0].copy()
    assert not np.array_equal(module.acquire()[0], first)
