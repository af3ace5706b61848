# SPDX-License-Identifier: GPL-3.0-or-later
"""tarq-scpi driven as a test rack drives it: PyVISA with its pure-Python backend over raw TCP."""
import json
import os
import pathlib
import re
import signal
import socket
import subprocess
import sys
import time

import numpy as np
import pytest

from conftest import RESOURCE, errors


# ---- settings and the IEEE 488.2 commands --------------------------------------------------------

@pytest.mark.errors
def test_identity_and_status_commands(scope):
    maker, model, serial, version = scope.query("*IDN?").split(",")
    assert (maker, model, serial) == ("TARQ", "TARQ-1", "1001")
    assert version.count(".") == 2
    assert scope.query("SYST:VERS?") == "1999.0"
    assert scope.query("*OPC?") == "1"
    assert scope.query("*ESE 36;*ESE?;*SRE 32;*SRE?") == "36;32"
    scope.write("*OPC")
    assert scope.query("*ESR?") == "1"
    assert scope.query("*ESR?") == "0"
    scope.write("FOO")  # a command error: ESR bit 5, which ESE lets into STB bit 5 and SRE into bit 6
    assert int(scope.query("*STB?")) == 4 | 32 | 64
    scope.write("*CLS")
    assert scope.query("*STB?") == "0"
    assert scope.query("STAT:QUES?") == "0"
    assert scope.query("*TST?") == "0"


SETTINGS = [
    # command, query, answer
    ("ACQ:PACKETS 3", "ACQ:PACK?", "3"),
    ("acq:poin 8192", "ACQuire:POINts?", "8192"),
    ("ACQ:PRES 64", "ACQ:PRES?", "64"),
    ("ACQ:BAND 4", "ACQ:BAND?", "4"),
    ("CHAN2:STAT OFF", "CHAN2:STAT?", "0"),
    ("CHANNEL1:STATE 1", "CHAN1:STAT?", "1"),
    ("CHAN1:GAIN 6.25", "CHAN1:GAIN?", "6.25E+00"),
    ("TRIG:SOUR ch2", "TRIG:SOUR?", "CH2"),
    ("TRIGger:SOURce CARRier", "TRIG:SOUR?", "CARR"),
    ("TRIG:SLOP POS", "TRIG:SLOP?", "POS"),
    ("TRIG:SLOPE negative", "TRIG:SLOP?", "NEG"),
    ("TRIG:LEV -12.5", "TRIG:LEV?", "-1.25E+01"),
    ("FORM INT,16", "FORM?", "INT,16"),
    ("FORM:DATA REAL,32", "FORM:DATA?", "REAL,32"),
    ("FORM:BORD NORM", "FORM:BORD?", "NORM"),
]


@pytest.mark.errors
def test_settings_read_back(scope):
    for command, query, answer in SETTINGS:
        scope.write(command)
        assert scope.query(query) == answer, command
    # Joined units, a relative header continuing the path of the one before, a leading ':'.
    assert scope.query("ACQ:PACK 2;POIN 2048;:ACQ:PACK?;POIN?") == "2;2048"
    assert errors(scope) == []
    # *RST: the driver's defaults and this connection's formats.
    scope.write("*RST")
    assert scope.query("FORM?;:FORM:BORD?") == "REAL,64;SWAP"
    assert scope.query("CHAN2:STAT?") == "1"
    assert scope.query("ACQ:PACK?") == "1"


# ---- errors: each read back, and a refused command changes nothing -------------------------------

REFUSED = [
    # command, error entry, the query whose answer must not change
    ("ACQ:FOO 1", '-113,"Undefined header"', None),
    ("ACQ:PACK?:X", '-113,"Undefined header"', None),
    ("*IDN 1", '-113,"Undefined header"', None),
    ("ACQ:PACK", '-109,"Missing parameter"', "ACQ:PACK?"),
    ("ACQ:PACK 9000", '-222,"Data out of range"', "ACQ:PACK?"),
    ("ACQ:PACK 0", '-222,"Data out of range"', "ACQ:PACK?"),
    ("ACQ:PACK 2.5", '-104,"Data type error"', "ACQ:PACK?"),
    ("ACQ:PACK two", '-104,"Data type error"', "ACQ:PACK?"),
    ("ACQ:PACK 1,2", '-108,"Parameter not allowed"', "ACQ:PACK?"),
    ("ACQ:POIN 1000", '-222,"Data out of range"', "ACQ:POIN?"),
    ("ACQ:POIN 1500", '-222,"Data out of range;a multiple of 1024"', "ACQ:POIN?"),
    ("ACQ:POIN nan", '-222,"Data out of range"', "ACQ:POIN?"),
    ("ACQ:PRES 12", '-222,"Data out of range;a multiple of 8"', "ACQ:PRES?"),
    ("ACQ:PRES 2048", '-221,"Settings conflict;presamples above points - 8"', "ACQ:PRES?"),
    ("ACQ:BAND 5", '-222,"Data out of range"', "ACQ:BAND?"),
    ("CHAN3:STAT ON", '-113,"Undefined header"', None),
    ("CHAN1:STAT MAYBE", '-224,"Illegal parameter value"', "CHAN1:STAT?"),
    ("CHAN1:GAIN 0.3", '-222,"Data out of range;steps of 0.25 dB"', "CHAN1:GAIN?"),
    ("CHAN1:GAIN inf", '-222,"Data out of range"', "CHAN1:GAIN?"),
    ("CHAN1:GAIN 1e999", '-222,"Data out of range"', "CHAN1:GAIN?"),
    ("TRIG:LEV 3", '-222,"Data out of range"', "TRIG:LEV?"),
    ("TRIG:SOUR EXT", '-224,"Illegal parameter value"', "TRIG:SOUR?"),
    ("FORM REAL,16", '-224,"Illegal parameter value;REAL,64, REAL,32 or INTeger,16"', "FORM?"),
    ("FETC:WAV? CH3", '-224,"Illegal parameter value;CH1 or CH2"', None),
    ("FETC:WAV? CH1", '-230,"Data corrupt or stale;no acquisition"', None),
    ("FETC:RMS? CH1", '-230,"Data corrupt or stale;no acquisition"', None),
    ("FETC:POW? CH1", '-109,"Missing parameter"', None),
    ("FETC:POW? CH1,0", '-222,"Data out of range;the load must be above 0 ohm"', None),
    ("TEST:RAM? 7", '-222,"Data out of range"', None),
]


@pytest.mark.errors
def test_refused_commands_change_nothing(scope):
    scope.write("ACQ:POIN 2048;PACK 1")
    for command, entry, check in REFUSED:
        before = scope.query(check) if check else None
        scope.write(command)
        assert errors(scope) == [entry], command
        if check:
            assert scope.query(check) == before, command


@pytest.mark.errors
def test_error_queue_overflows_into_350_and_long_lines_are_skipped(server):
    scope = server.open()
    for _ in range(20):
        scope.write("NOPE")
    entries = errors(scope)
    assert len(entries) == 16
    assert entries[:15] == ['-113,"Undefined header"'] * 15 and entries[15] == '-350,"Queue overflow"'
    # A line over 64 KiB is skipped as a whole; the connection goes on.
    scope.write("ACQ:PACK 2;" + "X" * (70 * 1024) + ";ACQ:PACK 3")
    assert scope.query("*IDN?").startswith("TARQ,")
    assert errors(scope) == ['-223,"Too much data"']
    assert scope.query("ACQ:PACK?") == "1"
    # Binary junk and control characters are refused as headers.
    with socket.create_connection(("127.0.0.1", server.port)) as raw:
        raw.sendall(b"\x00\xff\x01;;*IDN?\n")
        assert raw.makefile("rb").readline().startswith(b"TARQ,")


@pytest.mark.errors
def test_hardware_missing_on_a_module_without_gain_control(start_server):
    scope = start_server("small.bench").open()
    scope.write("CHAN1:GAIN 3")
    assert errors(scope) == ['-241,"Hardware missing"']
    scope.write("CHAN2:GAIN?")
    assert errors(scope) == ['-241,"Hardware missing"']


# ---- acquisition ----------------------------------------------------------------------------------

@pytest.mark.errors
def test_waveform_blocks_and_preamble(scope):
    scope.write("ACQ:POIN 2048;PACK 2;PRES 0;BAND 0;:TRIG:SOUR SOFT")
    assert scope.query("INIT;*OPC?") == "1"
    assert scope.query("WAV:PRE?") == "0,2048,2,2E-09,0,0,0"
    v = scope.query_binary_values("FETC:WAV? CH1", datatype="d", container=np.array)
    assert v.shape == (2048,) and np.isfinite(v).all() and np.ptp(v) > 0.1
    part = scope.query_binary_values("FETC:WAV? CH1,1,100,16", datatype="d", container=np.array)
    assert np.array_equal(part, v[100:116])
    p2 = scope.query_binary_values("FETC:WAV? CH1,2", datatype="d", container=np.array)
    assert not np.array_equal(p2, v)
    scope.write("FORM REAL,32")
    assert np.array_equal(scope.query_binary_values("FETC:WAV? CH1", datatype="f", container=np.array),
                          v.astype(np.float32))
    scope.write("FORM REAL,64;:FORM:BORD NORM")
    assert np.array_equal(scope.query_binary_values("FETC:WAV? CH1", datatype="d", is_big_endian=True,
                                                    container=np.array), v)
    scope.write("FETC:WAV? CH1,3")
    assert errors(scope) == ['-222,"Data out of range;packet"']
    scope.write("FETC:WAV? CH1,1,2040,16")
    assert errors(scope) == ['-222,"Data out of range;first + count above the points"']
    # A block above 999,999,999 bytes is refused before anything is read: ask for a range (125,000,704
    # samples are the fewest whole kilo-samples whose float64 block is longer).
    scope.write("ACQ:PACK 1;POIN 125000704")
    assert scope.query("INIT;*OPC?") == "1"
    scope.write("FETC:WAV? CH1")
    assert errors(scope) == ['-223,"Too much data;ask for a range"']


@pytest.mark.errors
def test_abort_from_a_second_client_while_the_first_waits(server):
    first, second = server.open(), server.open()
    # The synchronisation input carries nothing on the built-in bench: the module waits.
    first.write("TRIG:SOUR SYNC;:INIT")
    assert second.query("STAT:OPER?") == "16"
    # A setting changed under the running acquisition is refused, and changes nothing.
    second.write("ACQ:POIN 4096")
    assert errors(second) == ['-221,"Settings conflict"']
    second.write("INIT")
    assert errors(second) == ['-213,"Init ignored"']
    first.write("*OPC?")  # parks the first connection only
    assert second.query("*IDN?").startswith("TARQ,")
    time.sleep(0.2)
    second.write("ABOR")
    assert first.read() == "1"
    assert first.query("ACQ:POIN?") == "1024"
    first.write("FETC:WAV? CH1")
    assert errors(first) == ['-230,"Data corrupt or stale;no acquisition"']
    # Per connection: formats and error queues.
    first.write("FORM INT,16;NOPE")
    assert second.query("FORM?") == "REAL,64"
    assert errors(second) == []
    assert errors(first) == ['-113,"Undefined header"']


@pytest.mark.errors
def test_clients_that_vanish_or_never_read_hold_no_one(server):
    scope = server.open()
    scope.write("ACQ:POIN 4194304")
    assert scope.query("INIT;*OPC?") == "1"
    # A client that asks for 32 MiB and never reads; another killed while its reply streams.
    lazy = socket.create_connection(("127.0.0.1", server.port))
    lazy.sendall(b"FETC:WAV? CH1\n" * 4)
    script = ("import socket,sys;s=socket.create_connection(('127.0.0.1',%d));s.sendall(b'FETC:WAV? CH1\\n');"
              "s.recv(65536);print('got',flush=True);sys.stdin.read()" % server.port)
    killed = subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    assert killed.stdout.readline().strip() == "got"
    killed.send_signal(signal.SIGKILL)
    killed.wait()
    assert scope.query("*IDN?").startswith("TARQ,")
    assert len(scope.query_binary_values("FETC:WAV? CH2,1,0,1000", datatype="d")) == 1000
    lazy.close()
    assert scope.query("*OPC?") == "1"


@pytest.mark.errors
def test_a_ninth_connection_is_refused(server):
    sockets = [socket.create_connection(("127.0.0.1", server.port)) for _ in range(8)]
    for s in sockets:
        s.sendall(b"*OPC?\n")
        assert s.makefile("rb").readline() == b"1\n"
    ninth = socket.create_connection(("127.0.0.1", server.port))
    ninth.settimeout(10)
    try:
        assert ninth.recv(100) == b""  # closed at once, nothing said
    except ConnectionResetError:
        pass  # or reset, when the close meets bytes of ours in flight
    ninth.close()
    sockets.pop().close()
    time.sleep(0.1)
    scope = server.open()
    assert scope.query("*IDN?").startswith("TARQ,")
    for s in sockets:
        s.close()


@pytest.mark.errors
def test_the_module_is_held_until_the_server_ends(start_server):
    first = start_server()
    second = subprocess.run([os.environ["TARQ_SCPI"], RESOURCE, "1", "--listen", "127.0.0.1:0"],
                            capture_output=True, text=True, timeout=60)
    assert second.returncode == 1
    assert "in use by tarq-scpi" in second.stderr
    first.stop()
    again = start_server()
    assert again.open().query("*IDN?").startswith("TARQ,")
    for args in (["x"], [RESOURCE, "5"], [RESOURCE, "1", "--listen", "localhost"],
                 [RESOURCE, "1", "--listen", "127.0.0.1:70000"]):
        r = subprocess.run([os.environ["TARQ_SCPI"], *args], capture_output=True, text=True, timeout=60)
        assert r.returncode == 2, args


# ---- the same numbers as the driver and tarq-cli ---------------------------------------------------

@pytest.mark.release
def test_waveform_equals_the_driver_record(start_server, python):
    """The server's first acquisition is the bench's first in its process, as a fresh script's is."""
    server = start_server()
    scope = server.open()
    scope.write("ACQ:POIN 8192;PACK 2;PRES 0;BAND 0;:TRIG:SOUR SOFT")
    assert scope.query("INIT;*OPC?") == "1"
    volts = [scope.query_binary_values(f"FETC:WAV? CH{k},{p}", datatype="d", container=np.array)
             for k in (1, 2) for p in (1, 2)]
    scope.write("FORM INT,16")
    codes = [scope.query_binary_values(f"FETC:WAV? CH{k},{p}", datatype="h", container=np.array)
             for k in (1, 2) for p in (1, 2)]
    server.stop()
    for kind, got in (("False", volts), ("True", codes)):
        out = python(f"""
import tarq, sys
with tarq.open("{RESOURCE}", 1) as m:
    m.configure(samples=8192, packets=2, presamples=0, band=0, trigger="software")
    ch1, ch2 = m.acquire(codes={kind})
    sys.stdout.write((ch1.tobytes() + ch2.tobytes()).hex())
""")
        raw = bytes.fromhex(out)
        want = np.frombuffer(raw, dtype=got[0].dtype).reshape(4, 8192)
        for i in range(4):
            assert np.array_equal(got[i], want[i]), (kind, i)


@pytest.mark.release
def test_rows_equal_tarq_cli_measure(scope, tmp_path):
    scope.write("ACQ:POIN 16384;BAND 0")
    assert scope.query("INIT;*OPC?") == "1"
    ch1 = scope.query_binary_values("FETC:WAV? CH1", datatype="d", container=np.array)
    path = tmp_path / "ch1.f64"
    ch1.astype("<f8").tofile(path)
    rows = {"RMS": "rms", "FREQ": "freq", "PTP": "pp", "MEAN": "mean", "THD": "thd", "SNR": "snr",
            "POW": "power:50", "BAND": "band:5e6:1e6"}
    args = {"POW": ",50", "BAND": ",5e6,1e6"}
    r = subprocess.run([os.environ["TARQ_CLI"], "measure", "--in", str(path), "--samples", "16384", "--band", "0",
                        "--rows", ",".join(rows.values()), "--json"], capture_output=True, text=True,
                       env=dict(os.environ, TARQ_LANG="en"))
    assert r.returncode == 0, r.stderr
    cli = {row["key"]: row["value"] for row in json.loads(r.stdout)["channels"][0]["rows"]}
    for header, row in rows.items():
        got = float(scope.query(f"FETC:{header}? CH1{args.get(header, '')}"))
        assert got == cli[row.split(":")[0]], header
    # MEASure acquires anew: the same tone, another record.
    assert abs(float(scope.query("MEAS:FREQ? CH2")) - 6e6) < 1e3
    assert scope.query("MEAS:PHAS:RAD? CH1") != ""
    # A row the table shows as "-" (a band beyond the record's): SCPI's not-a-number.
    assert scope.query("FETC:BAND? CH1,400e6,1e6") == "9.91E37"
    assert len(scope.query_binary_values("READ:WAV? CH1", datatype="d")) == 16384


@pytest.mark.release
def test_ram_test_and_its_protocol(scope):
    scope.write("ACQ:PACK 2;POIN 4096")
    assert scope.query("TEST:RAM? 3") == "0"
    protocol = scope.query_binary_values("TEST:RAM:PROT?", datatype="B", container=bytes).decode()
    assert protocol.startswith(">> ") and "<< " in protocol and protocol.count("\n") >= 1
    assert scope.query("ACQ:PACK?;POIN?") == "2;4096"


def test_the_documented_example_runs_as_written(server, tmp_path):
    text = (pathlib.Path(__file__).resolve().parents[2] / "docs" / "remote.md").read_text()
    example = re.search(r"^```python\n(.*?)^```$", text, re.S | re.M).group(1)
    (tmp_path / "example.py").write_text(example.replace("::5025::", f"::{server.port}::"))
    r = subprocess.run([sys.executable, "example.py"], capture_output=True, text=True, cwd=tmp_path,
                       env=dict(os.environ))
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("TARQ,TARQ-1,1001,")
