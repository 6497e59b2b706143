#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# The polling loop's cost, guarded without any timing: callgrind's exact
# instruction counts per cycle in the module's own code, against ceilings of
# about twice the figures at the time the guard was set (33, 51, 67 and 103
# instructions).  A change that makes the loop heavier fails here; one that
# has a reason to raises the ceiling with it, in this file.
#
#   scripts/cost-guard.sh        (needs scripts/setup.sh --bench)
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A ceiling=([idle]=66 [mfk-idle]=102 [key]=134 [mfk-tap]=206)
declare -A what=([idle]="idle cycle, multi-function key off" [mfk-idle]="idle cycle, multi-function key on"
                 [key]="key cycle (press and release)" [mfk-tap]="multi-function tap cycle")

cmake --preset bench > /dev/null
cmake --build --preset bench -j "${JOBS:-$(nproc)}" --target keypad_measure > /dev/null
out=build/bench/cost-guard
mkdir -p "$out"

status=0
while IFS=$'\t' read -r kind ir cs; do
  verdict=ok
  awk -v a="$ir" -v b="${ceiling[$kind]}" 'BEGIN { exit !(a <= b) }' || { verdict="OVER THE CEILING"; status=1; }
  printf 'cost-guard: %-40s %7s instructions in the module (ceiling %s; + %s in pthread_setcancelstate): %s\n' \
    "${what[$kind]}" "$ir" "${ceiling[$kind]}" "$cs" "$verdict"
done < <(scripts/callgrind-cycles.sh build/bench/bench "$out" 2000 idle mfk-idle key mfk-tap)
exit $status
