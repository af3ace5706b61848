#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The main job: builds the software and opens the front panel (tarq-panel) on the simulated bench (or
# the bench file named by TARQ_BENCH). With a display the panel and the bench window open; without one
# the panel runs offscreen, makes one acquisition with both channels on, its main window is saved as
# tarq-panel.png, and the script says so.
#   bash scripts/run.sh [resource [position]]     the front panel
#   bash scripts/run.sh --cli [arguments...]      tarq-cli instead (bash scripts/run.sh --cli help)
set -euo pipefail
cd "$(dirname "$0")/.."
# The first build on a fresh machine takes minutes: its progress is shown, one line per step.
echo "building (build/release) ..." >&2
bash scripts/build.sh 2>&1 | while IFS= read -r line; do
    case $line in
        \[*/*\]* | *error* | *FAILED*) echo "${line:0:110}" >&2 ;;
    esac
done
[ -x build/release/bin/tarq-panel ] || { echo "the build failed" >&2; exit 1; }
if [ "${1:-}" = "--cli" ]; then
    shift
    exec build/release/bin/tarq-cli "$@"
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec build/release/bin/tarq-panel "$@"
fi
echo "no display: the panel runs offscreen, makes one acquisition and its picture is saved" >&2
exec build/release/bin/tarq-panel "$@" --shot "$PWD/tarq-panel.png" --acquire
