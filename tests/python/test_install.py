# SPDX-License-Identifier: GPL-3.0-or-later
"""cmake --install puts the module and the libraries it needs under a prefix, and the module found
there loads them from there by its run path; no Qt is loaded."""
import json
import os
import pathlib
import subprocess
import sys

PROBE = """
import json, tarq
with tarq.open("PXI0::1::INSTR", 1) as m:
    ch1, _ = m.acquire()
maps = {line.split()[-1] for line in open("/proc/self/maps") if ".so" in line}
print(json.dumps({"file": tarq.__file__, "shape": list(ch1.shape), "libraries": sorted(maps)}))
"""


def _probe(pythonpath, tmp_path):
    env = dict(os.environ, PYTHONPATH=pythonpath, XDG_STATE_HOME=str(tmp_path / "state"))
    env.pop("LD_LIBRARY_PATH", None)
    r = subprocess.run([sys.executable, "-c", PROBE], capture_output=True, text=True, env=env, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def test_installed_module_loads_its_libraries_from_the_prefix(tmp_path):
    build = pathlib.Path(os.environ["TARQ_BUILD_DIR"])
    destdir = tmp_path / "root"
    r = subprocess.run([os.environ["TARQ_CMAKE"], "--install", str(build), "--prefix", "/opt/tarq"],
                       capture_output=True, text=True, env=dict(os.environ, DESTDIR=str(destdir)))
    assert r.returncode == 0, r.stderr
    prefix = destdir / "opt" / "tarq"
    site = prefix / "lib" / "python3" / "dist-packages"
    got = _probe(str(site), tmp_path)
    assert pathlib.Path(got["file"]).parent == site and got["shape"] == [1, 1024]
    ours = [p for p in got["libraries"] if "/libnextarq" in p or "/libnexhost" in p or "/libtarq" in p
            or "/librssmb" in p]
    assert ours and all(p.startswith(str(prefix / "lib") + "/") for p in ours), ours
    assert not any("Qt" in p for p in got["libraries"])


def test_the_built_module_loads_no_qt(tmp_path):
    got = _probe(os.environ["PYTHONPATH"], tmp_path)
    assert not any("Qt" in p or "tarq_ui" in p or p.endswith("/libtarq.so") for p in got["libraries"])
