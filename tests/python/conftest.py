# SPDX-License-Identifier: GPL-3.0-or-later
"""Fixtures of the tarq module's tests: a process of its own state (the module flash kept in a scratch
folder, English texts, the built-in bench), tarq-cli of the same tree to compare with, and a check after
every test that the bench has no session left open."""
import json
import os
import subprocess
import sys
import tempfile

import pytest

_scratch = os.environ.get("TARQ_TEST_SCRATCH") or tempfile.gettempdir()
os.makedirs(_scratch, exist_ok=True)
_state = tempfile.mkdtemp(prefix="python-state-", dir=_scratch)
os.environ["XDG_STATE_HOME"] = _state
# Module locks of this suite apart from the other test programs running beside it.
os.environ["TARQ_LOCK_DIR"] = os.path.join(_state, "locks")
os.environ["TARQ_LANG"] = "en"
os.environ.pop("TARQ_BENCH", None)

import tarq  # noqa: E402  (after the environment the bench reads on first use)
import tarq_bench_control as bench  # noqa: E402

RESOURCE = "PXI0::1::INSTR"


@pytest.fixture(autouse=True)
def clean_bench():
    """Every test starts on the built-in bench without faults and must leave no session open."""
    bench.default_bench()
    os.environ["TARQ_LANG"] = "en"
    yield
    assert bench.open_sessions() == []


@pytest.fixture
def module():
    with tarq.open(RESOURCE, 1) as m:
        yield m


@pytest.fixture
def cli():
    """Runs tarq-cli with the given arguments (English texts), returns the completed process."""
    path = os.environ["TARQ_CLI"]

    def run(*args, env=None, check=True):
        full = dict(os.environ, TARQ_LANG="en")
        full.update(env or {})
        r = subprocess.run([path, *map(str, args)], capture_output=True, text=True, env=full)
        if check and r.returncode != 0:
            raise AssertionError(f"tarq-cli {' '.join(map(str, args))}: {r.returncode}\n{r.stderr}")
        return r

    return run


@pytest.fixture
def python():
    """Runs a Python script in a fresh interpreter (a fresh bench: its first acquisition), returns
    its stdout parsed as JSON."""

    def run(script, env=None):
        full = dict(os.environ)
        full.update(env or {})
        r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=full)
        assert r.returncode == 0, r.stderr
        return json.loads(r.stdout) if r.stdout.strip() else None

    return run


def pytest_sessionfinish(session, exitstatus):
    """A skipped test is a test that did not show anything: the run fails (as pytest's exit 5, no test
    collected, does)."""
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if exitstatus == 0 and reporter is not None and reporter.stats.get("skipped"):
        session.exitstatus = 1
