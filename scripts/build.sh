#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Release build of everything into build/release (installs missing packages first).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
