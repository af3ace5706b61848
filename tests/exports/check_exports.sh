#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every symbol a shared library exports must be declared in one of the public headers given, and the
# library must export at least one: internals stay hidden, and a broken version script is noticed.
#   check_exports.sh library.so header...
set -euo pipefail
lib=$1
shift
names=$(nm -D --defined-only "$lib" | awk 'NF == 3 { print $3 }' | c++filt |
  sed -E 's/\(.*$//; s/\[abi:[^]]*\]//g; s/^.*:://' | sort -u)
[ -n "$names" ] || { echo "$lib exports nothing" >&2; exit 1; }
bad=0
for name in $names; do
  grep -q -w -F -- "$name" "$@" || { echo "$lib exports $name, which no public header declares" >&2; bad=1; }
done
[ $bad -eq 0 ] && echo "$lib: $(printf '%s\n' $names | wc -l) exported names, all declared"
exit $bad
