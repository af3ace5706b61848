#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that C and C++ sources follow .clang-format.
#   check_format.sh            every tracked source
#   check_format.sh <commit>   the sources changed since that commit (committed or not)
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check_format: clang-format is not installed" >&2; exit 1; }
if [ $# -gt 0 ]; then
  files=$( { git diff --name-only --diff-filter=d "$1" --; git ls-files --others --exclude-standard; } | sort -u)
else
  files=$(git ls-files)
fi
files=$(printf '%s\n' "$files" | grep -E '\.(c|cc|cpp|h|hpp)$' || true)
[ -n "$files" ] || exit 0
bad=()
for f in $files; do
  [ -f "$f" ] || continue
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  printf 'check_format: not formatted (clang-format -i <file>):\n' >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check_format: $(printf '%s\n' $files | wc -l) files formatted"
