# SPDX-License-Identifier: GPL-3.0-or-later
"""The self-test, the RAM tests, the coefficient table and the calibration from a script."""
import signal
import threading

import numpy as np
import pytest

import tarq
import tarq_bench_control as bench


def test_selftest(module):
    passed, protocol = module.selftest()
    assert passed is True and protocol


def test_ramtest_pass_fail_and_settings_restored(module):
    module.configure(packets=2, samples=2048, presamples=512, trigger="ch1")
    before = module.settings
    passed, protocol = module.ramtest(3, packets=4, samples=8192)
    assert passed and protocol.startswith(">> ") and "PASS" in protocol, protocol
    assert module.settings == before
    bench.set_faults(memory_stuck_mask=0x10)
    passed, protocol = module.ramtest(0, packets=2, samples=1024)
    assert not passed and "FAIL" in protocol, protocol
    assert module.settings == before
    for kind, error in (("x", TypeError), (5, ValueError), (-1, ValueError)):
        with pytest.raises(error):
            module.ramtest(kind)


def test_ctrl_c_stops_a_ram_test(module):
    before = module.settings
    main = threading.main_thread().ident
    timer = threading.Timer(0.5, signal.pthread_kill, (main, signal.SIGINT))
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        module.ramtest("volume")  # 100 packets of 21 million samples: minutes, without the stop
    timer.join()
    assert module.settings == before


def test_coefficients_write_and_read_back(module):
    table = module.coefficients
    assert table.shape == (2, 2, 10) and table.dtype == np.float64
    assert 0.9 < table[0, 0, 0] < 1.1  # channel 1, gain, band 0
    new = table.copy()
    new[1, 0, 2] *= 1.001
    new[0, 1, 4] = 0.002
    assert np.array_equal(module.write_coefficients(new, serial=4242), new)
    assert np.array_equal(module.coefficients, new) and module.serial == 4242
    for bad, error in ((np.zeros((2, 2, 10)), ValueError), (np.ones((2, 10)), ValueError), ("x", TypeError)):
        with pytest.raises(error):
            module.write_coefficients(bad)
    with pytest.raises(ValueError):
        module.write_coefficients(new, serial=0)
    assert np.array_equal(module.coefficients, new)


def test_calibrate_against_the_benchs_generator(tmp_path):
    bench_file = tmp_path / "gen.bench"
    bench_file.write_text("[bench]\nstate_directory = " + str(tmp_path) + "\n"
                          "[carrier PXI0::1::INSTR]\nmodule 1 = tarq serial=7 gain_error_1=0.05 offset_volts_1=0.02\n"
                          "[generator GEN]\n[cables]\nGEN/RF = PXI0::1::INSTR/1/CH1\n")
    bench.load_bench_file(str(bench_file))
    with tarq.open("PXI0::1::INSTR", 1) as m:
        before = m.coefficients
        table = m.calibrate(1, bench.generator_resource("GEN"), samples=1024)
        for band in range(5):
            gain, offset = bench.true_channel(0, band)
            assert table[0, 0, band] == pytest.approx(1 / gain, rel=1e-3)
            assert table[0, 1, band] == pytest.approx(-offset / gain, abs=1e-3)
        assert np.array_equal(table[1], before[1])  # channel 2 as it was
        assert np.array_equal(m.coefficients, before)  # nothing stored without write=True
        with pytest.raises(tarq.Error):
            m.calibrate(1, "TCPIP0::127.0.0.1::1::SOCKET")
        # A generator that refuses a setting: its own error, its output off, the coefficients kept.
        bench.set_generator_faults("GEN", queued_error='-241,"Hardware missing"')
        with pytest.raises(tarq.Error) as e:
            m.calibrate(1, bench.generator_resource("GEN"), samples=1024)
        assert "Hardware missing" in str(e.value) and e.value.status < 0
        assert not bench.generator_output("GEN") and np.array_equal(m.coefficients, before)
        with pytest.raises(ValueError):
            m.calibrate(3, bench.generator_resource("GEN"))
        stored = m.calibrate(1, bench.generator_resource("GEN"), samples=1024, write=True)
        assert np.array_equal(m.coefficients, stored)


def test_ctrl_c_stops_a_calibration_and_keeps_the_coefficients(tmp_path):
    bench_file = tmp_path / "gen.bench"
    bench_file.write_text("[bench]\nstate_directory = " + str(tmp_path) + "\n"
                          "[carrier PXI0::1::INSTR]\nmodule 1 = tarq serial=7 gain_error_1=0.05\n"
                          "[generator GEN]\n[cables]\nGEN/RF = PXI0::1::INSTR/1/CH1\n")
    bench.load_bench_file(str(bench_file))
    with tarq.open("PXI0::1::INSTR", 1) as m:
        before = m.coefficients
        m.configure(samples=4096, band=1)
        settings = m.settings
        main = threading.main_thread().ident
        timer = threading.Timer(0.5, signal.pthread_kill, (main, signal.SIGINT))  # steps take 0.2 s each
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            m.calibrate(1, bench.generator_resource("GEN"), samples=1024, write=True)
        timer.join()
        assert np.array_equal(m.coefficients, before)
        assert m.settings == settings
        # The session converts with the coefficients it had: a record reads as before the run.
        assert m.acquire()[0].shape == (1, 4096)
