#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks the shell's boundaries by its #include lines:

- a feature's code (shell/<feature>/, not its tests) includes no other feature's private header (one in
  the other feature's folder rather than its include/ folder); the kernel's are everyone's;
- the panel's code includes no carrier-library header: it reaches the carrier through the driver and
  the Qt-free units (a unit is a source whose header is in its feature's include/ folder);
- the hosts (tarq-cli, the Python module, the SCPI server) and the fuzz targets include no private
  header of the shell at all: they have the Qt-free units' interfaces.

Tests of a feature may include other features' state headers to observe what a command did to them.

Usage: check_includes.py <source root>; prints each breach and exits with 1 when there is one.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
CARRIER_HEADERS = {"nexhost.h", "nexhost_bench.h"}
HOSTS = ["host", "python", "remote", "fuzz"]


def sources(top):
    for folder, dirs, files in os.walk(top):
        dirs.sort()
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                yield os.path.join(folder, name)


def includes(path):
    with open(path, encoding="utf-8") as f:
        return INCLUDE.findall(f.read())


def main():
    root = os.path.abspath(sys.argv[1])
    shell = os.path.join(root, "shell")
    features = sorted(d for d in os.listdir(shell)
                      if os.path.isdir(os.path.join(shell, d)) and d not in ("include", "tests"))
    # Private headers: those at the top of a feature's folder, by name.
    private = {}
    for feature in features:
        for name in os.listdir(os.path.join(shell, feature)):
            if name.endswith(".h"):
                private.setdefault(name, feature)
    breaches = []
    for feature in features:
        for path in sources(os.path.join(shell, feature)):
            rel = os.path.relpath(path, root)
            in_tests = "/tests/" in rel
            stem = os.path.splitext(os.path.basename(path))[0]
            unit = os.path.exists(os.path.join(shell, feature, "include", stem + ".h"))
            for header in includes(path):
                owner = private.get(header)
                if not in_tests and owner not in (None, feature, "kernel"):
                    breaches.append(f"{rel}: includes {header}, private to the feature {owner}")
                if not in_tests and not unit and header in CARRIER_HEADERS:
                    breaches.append(f"{rel}: includes the carrier library's {header}")
    for host in HOSTS:
        for path in sources(os.path.join(root, host)):
            rel = os.path.relpath(path, root)
            for header in includes(path):
                if header in private:
                    breaches.append(f"{rel}: includes {header}, private to the shell's {private[header]}")
    for b in breaches:
        print(b)
    checked = ", ".join(features)
    print(f"{len(breaches)} breach(es) in the features {checked} and the hosts {', '.join(HOSTS)}")
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
