# SPDX-License-Identifier: GPL-3.0-or-later
"""Fixtures of the SCPI server's tests: tarq-scpi of the tree under test started on a free port (never
5025) with a module-lock folder and flash state of this suite, PyVISA's pure-Python backend as the
client, and the server's clean end (SIGTERM, exit status 0) checked after every test."""
import os
import signal
import subprocess
import sys
import tempfile

import pytest

_scratch = os.environ.get("TARQ_TEST_SCRATCH") or tempfile.gettempdir()
os.makedirs(_scratch, exist_ok=True)
_state = tempfile.mkdtemp(prefix="remote-state-", dir=_scratch)
os.environ["XDG_STATE_HOME"] = _state
# Module locks of this suite apart from the other test programs running beside it.
os.environ["TARQ_LOCK_DIR"] = os.path.join(_state, "locks")
os.environ["TARQ_LANG"] = "en"
os.environ.pop("TARQ_BENCH", None)

import pyvisa  # noqa: E402

RESOURCE = "PXI0::1::INSTR"
HERE = os.path.dirname(os.path.abspath(__file__))


def pytest_configure(config):
    config.addinivalue_line("markers", "errors: error and bad-input cases, also run against the sanitized server")
    config.addinivalue_line("markers", "release: needs the release tree (the Python module, tarq-cli)")


class Server:
    """A running tarq-scpi: its port, its process, and PyVISA sessions opened on it."""

    def __init__(self, bench=None, position=1):
        env = dict(os.environ)
        if bench:
            env["TARQ_BENCH"] = os.path.join(HERE, bench)
        self.process = subprocess.Popen(
            [os.environ["TARQ_SCPI"], RESOURCE, str(position), "--listen", "127.0.0.1:0"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        line = self.process.stdout.readline()
        if not line.startswith("listening on "):
            self.process.kill()
            raise AssertionError(f"tarq-scpi did not start: {line!r} {self.process.stderr.read()}")
        self.address = line.split()[-1]
        self.port = int(self.address.rsplit(":", 1)[1])
        self.resource = f"TCPIP0::127.0.0.1::{self.port}::SOCKET"
        self.manager = pyvisa.ResourceManager("@py")
        self.sessions = []

    def open(self, timeout_ms=20000):
        s = self.manager.open_resource(self.resource, read_termination="\n", write_termination="\n")
        s.timeout = timeout_ms
        self.sessions.append(s)
        return s

    def stop(self):
        """SIGTERM; the server must end by itself with status 0 (the sanitized one: no leak, no fault)."""
        for s in self.sessions:
            try:
                s.close()
            except Exception:
                pass
        self.sessions = []
        self.manager.close()
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            _, err = self.process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()
            raise AssertionError("tarq-scpi did not end on SIGTERM")
        assert self.process.returncode == 0, err
        return err


@pytest.fixture
def start_server():
    """Starts tarq-scpi (optionally on a bench file of this folder); every server started is stopped
    and must end cleanly."""
    started = []

    def start(bench=None, position=1):
        s = Server(bench, position)
        started.append(s)
        return s

    yield start
    for s in started:
        s.stop()


@pytest.fixture
def server(start_server):
    return start_server()


@pytest.fixture
def scope(server):
    """One PyVISA session on a fresh server of the built-in bench."""
    return server.open()


def errors(session):
    """Every entry of the error queue, oldest first, up to 0,"No error"."""
    out = []
    for _ in range(20):
        e = session.query("SYST:ERR?")
        if e.startswith("0,"):
            return out
        out.append(e)
    raise AssertionError("the error queue does not empty")


@pytest.fixture
def python():
    """Runs a script in a fresh interpreter (a fresh bench: its first acquisition) and returns its
    stdout."""

    def run(script):
        r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=dict(os.environ))
        assert r.returncode == 0, r.stderr
        return r.stdout

    return run
