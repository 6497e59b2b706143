#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# Instructions per polling cycle, counted by callgrind on the stepped loop:
# the difference between runs of 2N and N cycles, divided by N, so that the
# open and the close drop out.  Exact and repeatable for the same binaries.
#
#   scripts/callgrind-cycles.sh BENCH_BIN_DIR OUT_DIR N KIND...
#
# KIND: idle, key, mfk-idle, mfk-tap (see bench/keypad_measure.cpp).
# Prints one line per kind: KIND, the module's own instructions per cycle,
# and those of libc's pthread_setcancelstate (the polling thread's
# cancellation window; in key cycles the host's dispatch adds its own).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$1 out=$2 n=$3
shift 3
for kind in "$@"; do
  ir=() cs=()
  for cycles in "$n" $((2 * n)); do
    cg=$out/callgrind.$kind.$cycles.out
    valgrind --tool=callgrind --callgrind-out-file="$cg" "$bin/keypad_measure" cycles "$cycles" "$kind" > /dev/null 2> "$cg.log" ||
      { echo "callgrind-cycles.sh: callgrind run failed, see $cg.log" >&2; exit 1; }
    ir+=("$(awk -v object=libdirectfb_kyvorkeypad.so -f "$here/bench/callgrind_self.awk" "$cg")")
    cs+=("$(awk -v object=libc.so.6 -v fname=pthread_setcancelstate -f "$here/bench/callgrind_self.awk" "$cg")")
  done
  awk -v k="$kind" -v n="$n" -v a="${ir[0]}" -v b="${ir[1]}" -v c="${cs[0]}" -v d="${cs[1]}" \
    'BEGIN { printf "%s\t%.2f\t%.2f\n", k, (b - a) / n, (d - c) / n }'
done
