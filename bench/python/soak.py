#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The Python twin of tarq_soak: open, configure, acquire both channels and close, over and over, with
the process's resident memory, open descriptors, threads and the bench's open sessions sampled after
each cycle. What counts is growth after the warm-up (the first tenth, where numpy's and the analysis
library's caches fill): printed, and the script fails (exit 1) when memory grows beyond the noise
allowance or any count grows at all.

    PYTHONPATH=build/release/python:build/release/python-tests /usr/bin/python3 bench/python/soak.py [cycles]
"""
import os
import sys
import time

import tarq
import tarq_bench_control as bench

MEMORY_ALLOWANCE_KIB = 2048  # allocator pools and page-granular noise


def sample():
    rss = threads = 0
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return rss, len(os.listdir("/proc/self/fd")), threads, len(bench.open_sessions())


def main():
    cycles = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    samples = []
    start = time.monotonic()
    for _ in range(cycles):
        with tarq.open("PXI0::1::INSTR", 1) as m:
            m.configure(samples=16384, presamples=0, band=0, trigger="software")
            ch1, ch2 = m.acquire(timeout=10)
            assert ch1.shape == ch2.shape == (1, 16384)
        del ch1, ch2
        samples.append(sample())
    seconds = time.monotonic() - start
    warm, last = samples[len(samples) // 10], samples[-1]
    peak = max(s[0] for s in samples)
    print(f"{cycles} open/acquire/close cycles in {seconds:.1f} s: RSS {warm[0]} KiB after warm-up, {last[0]} KiB "
          f"at the end ({last[0] - warm[0]:+d} KiB), peak {peak} KiB; fds {warm[1]} -> {last[1]}; threads "
          f"{warm[2]} -> {last[2]}; sessions {warm[3]} -> {last[3]} (most {max(s[3] for s in samples)})")
    grew = [what for what, i in (("fds", 1), ("threads", 2), ("sessions", 3)) if last[i] > warm[i]]
    if last[0] - warm[0] > MEMORY_ALLOWANCE_KIB:
        grew.append("memory")
    if last[3] != 0:
        grew.append("sessions left open")
    if grew:
        print("soak: grew: " + ", ".join(grew), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
