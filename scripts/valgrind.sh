#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# valgrind memcheck over the whole test suite.
#
#   scripts/valgrind.sh [CTEST_ARGS...]      e.g. scripts/valgrind.sh -L stress
#
# Builds the default tree build/default (the "default" preset, as `make
# test` does: no sanitizer, RelWithDebInfo) and runs every CTest test of it
# under memcheck (ctest -T memcheck), following the project's own programs
# that a test starts (the tools run by the tools tests) but not the
# system's (cmake, sh, readelf).  A test passes only if memcheck finds no error and nothing
# definitely lost; after the run every memcheck log is read once more, so
# that a finding in a child whose exit status a test does not look at still
# fails the run.  No suppression is needed: libdirect, iniparser, glibc and
# GoogleTest leave nothing definitely lost and no error in these programs.
#
# JOBS (default: nproc) tests run at once.  Not at the same time as another
# ctest run in build/default: the tests write into the tree.  Exit status 0:
# all clean.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
build=build/default

command -v valgrind > /dev/null || { echo "valgrind.sh: valgrind is not installed (scripts/setup.sh --bench)" >&2; exit 2; }

cmake --preset default
cmake --build --preset default -j "$jobs"

opts=(
  --error-exitcode=1
  --leak-check=full
  --errors-for-leak-kinds=definite
  --show-leak-kinds=definite
  --fair-sched=yes
  --num-callers=40
  --trace-children=yes
  "--trace-children-skip=/usr/*,/bin/*,/sbin/*"
)

logs=$build/Testing/Temporary
rm -f "$logs"/MemoryChecker.*.log

status=0
# Not the soak (its own run), nor the directfb label: that runs Debian's
# DirectFB 1.7.7 itself, whose own allocations at exit memcheck would count,
# with a second link namespace; nor the board label (nested CMake builds
# and DirectFB's own tools).
ctest --test-dir "$build" -T memcheck -j "$jobs" --output-on-failure -LE 'soak|directfb|board' \
  --overwrite "MemoryCheckCommandOptions=${opts[*]}" "$@" || status=1

# Every process memcheck watched, the test programs' children included.
found=0
shopt -s nullglob
for log in "$logs"/MemoryChecker.*.log; do
  if grep -qE '== ERROR SUMMARY: [1-9]|definitely lost: [1-9]' "$log"; then
    echo "valgrind.sh: memcheck findings in $log:" >&2
    grep -E '== (ERROR SUMMARY|   definitely lost|Invalid|Conditional|Use of uninit|Syscall param|Mismatched)|== [ ]+(at|by) ' "$log" | head -n 40 >&2
    found=1
  fi
done
n=$(ls "$logs"/MemoryChecker.*.log 2> /dev/null | wc -l)
if [ "$found" -ne 0 ]; then
  status=1
elif [ "$n" -eq 0 ]; then
  echo "valgrind.sh: no memcheck log was written" >&2
  status=1
else
  echo "valgrind.sh: $n memcheck logs, no error and nothing definitely lost"
fi
exit $status
