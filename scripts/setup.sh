#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the project builds, tests and runs with, when any is missing.
# Used by both README commands and by CI; safe to run again (it does nothing when all are there).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libqcustomplot-dev libfftw3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth imagemagick fonts-dejavu-core python3-numpy locales clang-format
  # The Python module tarq (python/): pybind11 and Debian's Python with numpy, and its tests.
  pybind11-dev python3-dev python3-pytest
  # The SCPI server's tests drive it as a rack does: PyVISA with its pure-Python backend.
  python3-pyvisa python3-pyvisa-py
  # The compiler cache every build tree uses (CMakeLists.txt), so that a clone rebuilds in minutes.
  ccache
  # The fuzz targets: clang, and its runtime (libFuzzer and the sanitizers' libraries).
  clang libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# A Russian locale, so that tests can show that numbers are written with a decimal point whatever
# the user's locale is.
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
  echo "setup: generating the ru_RU.UTF-8 locale"
  "${sudo_cmd[@]}" localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
fi
# The compiler cache holds the three trees (sanitized, release, fuzz) of a few commits.
if command -v ccache >/dev/null; then
  ccache --max-size=12G >/dev/null
fi
