# SPDX-License-Identifier: GPL-3.0-or-later
"""The example of docs/python.md runs as written, and examples/spectrum.py leaves its picture (or, without
matplotlib, its CSV)."""
import ast
import os
import pathlib
import re
import subprocess
import sys

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def _run(args, cwd):
    r = subprocess.run([sys.executable, *args], capture_output=True, text=True, cwd=cwd, env=dict(os.environ))
    assert r.returncode == 0, r.stderr
    return r.stdout


def test_the_documented_example_runs_as_written(tmp_path):
    text = (SOURCE / "docs" / "python.md").read_text()
    example = re.search(r"^```python\n(.*?)^```$", text, re.S | re.M).group(1)
    (tmp_path / "example.py").write_text(example)
    lines = _run(["example.py"], tmp_path).splitlines()
    assert ast.literal_eval(lines[0]) == [{"resource": "PXI0::1::INSTR", "position": 1, "type": "TARQ"}]
    assert lines[1] == "1001 (1, 65536) 2e-09"
    rows = ast.literal_eval(lines[2])
    assert abs(rows[1]["rms"] - 0.2236) < 0.003 and abs(rows[2]["freq"] - 6e6) < 10
    assert re.fullmatch(r"peak -?0\.\d\d dBm at 4\.99\d MHz", lines[3]), lines[3]


def test_the_spectrum_example_saves_its_picture(tmp_path):
    out = _run([str(SOURCE / "examples" / "spectrum.py"), "PXI0::1::INSTR", "1", "plot.png"], tmp_path)
    assert "channel 1: 5.000000 MHz" in out and "channel 2: 6.000000 MHz" in out, out
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        csv = (tmp_path / "plot.csv").read_text().splitlines()
        assert csv[0] == "frequency_hz,ch1_dbm,ch2_dbm" and len(csv) == 1 + 65536 // 2
    else:
        assert (tmp_path / "plot.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
