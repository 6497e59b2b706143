#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# Build the benchmarks (the "bench" preset, Release, build/bench), run them
# all and print one table of the figures and their goals, also written to
# build/bench/bench-table.md.
#
#   scripts/bench.sh            the whole set (about two minutes), and the
#                               armhf figures in the Arm VM (a few minutes more)
#   QUICK=1 scripts/bench.sh    shorter runs, for a look (noisier), no Arm VM
#   ARM_VM=0|1                  leave the Arm VM run out, or make it also QUICK
#
# The Arm VM run is scripts/test-arm-vm.sh's (KEYPAD_VM_JOB=run): the armhf
# keypad_measure on a real 32-bit Arm kernel, for the wall clock's cost per
# read each way and the polling thread's CPU per cycle at 1 ms.
# Needs valgrind (callgrind) and Google Benchmark: scripts/setup.sh --bench.
# The polling thread's CPU figures are real-time measurements and move with
# the machine's load; run on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
out=build/bench
bin=$out/bench

command -v valgrind > /dev/null || { echo "bench.sh: valgrind is not installed (scripts/setup.sh --bench)" >&2; exit 2; }

cmake --preset bench > /dev/null
cmake --build --preset bench -j "$jobs" > /dev/null

if [ "${QUICK:-0}" = 1 ]; then
  cpu10=6 cpu0=2 cycles=5000 allocs=10000 samples=300 opens=50 min_time=0.1 cpuvm=4 arm_vm=${ARM_VM:-0}
else
  cpu10=20 cpu0=5 cycles=10000 allocs=20000 samples=2000 opens=200 min_time=0.5 cpuvm=12 arm_vm=${ARM_VM:-1}
fi
case $arm_vm in 0|1) ;; *) echo "bench.sh: ARM_VM must be 0 or 1 (not '$arm_vm')" >&2; exit 2;; esac

results=$out/results.tsv
: > "$results"
measure() { "$bin/keypad_measure" "$@" >> "$results"; }

echo "bench: polling thread CPU time per cycle (${cpu10} s at 10 ms, ${cpu0} s at 0 us, each with the multi-function key off and on)" >&2
for mfk in 0 1; do
  measure cpu 10000 "$cpu10" "$mfk"
  measure cpu 0 "$cpu0" "$mfk"
done

echo "bench: instructions per cycle in the module (callgrind, $cycles and $((2 * cycles)) stepped cycles)" >&2
scripts/callgrind-cycles.sh "$bin" "$out" "$cycles" idle key mfk-idle mfk-tap |
  while IFS=$'\t' read -r kind ir cs; do
    printf 'ir.%s\t%s\nir.%s.n\t%d\ncs.%s\t%s\n' "$kind" "$ir" "$kind" "$cycles" "$kind" "$cs"
  done >> "$results"

echo "bench: heap allocations per cycle ($allocs cycles each)" >&2
measure alloc "$allocs"
echo "bench: key latency ($samples presses each)" >&2
measure latency "$samples"
echo "bench: close and open" >&2
measure close
measure open "$opens"

echo "bench: Google Benchmark (keymap query, setter, loader, controller)" >&2
"$bin/keypad_bench" --benchmark_min_time="$min_time" --benchmark_out="$out/keypad_bench.csv" \
  --benchmark_out_format=csv > "$out/keypad_bench.txt" 2>&1
# name -> time in ns; a label KEY=VALUE -> NAME.KEY
awk -F, 'NR > 1 && $1 ~ /^"BM_/ {
  name = $1; gsub(/"/, "", name)
  t = $3; u = $5
  if (u == "us") t *= 1000; else if (u == "ms") t *= 1000000; else if (u == "s") t *= 1000000000
  printf "gb.%s\t%g\n", name, t
  label = $8; gsub(/"/, "", label)
  if (split(label, kv, "=") == 2) printf "gb.%s.%s\t%s\n", name, kv[1], kv[2]
}' "$out/keypad_bench.csv" >> "$results"

echo "bench: keypad read -> GetEvent through Debian's DirectFB 1.7 and the bridge ($samples keys each, real time, 1 ms interval; keys back to back and one every 5 intervals)" >&2
for mfk in 0 1; do
  ini=()
  [ "$mfk" = 1 ] && ini=(--ini examples/mfk.ini)
  "$bin/keypad_dfb_latency" --keys "$samples" --interval 1000 --gap 5 "${ini[@]}" 2> "$out/dfb-latency.$mfk.log" >> "$results"
done

if [ "$arm_vm" = 1 ]; then
  echo "bench: armhf in the Arm VM: wall clock reads, polling thread CPU per cycle at 1 ms (${cpuvm} s each, multi-function key off and on)" >&2
  cmake --preset armhf-vm -DKEYPAD_BUILD_BENCH=ON > /dev/null
  # In the guest: the figures on the console, each line marked (a figure
  # that did not come is named missing by the table below).
  run='{ printf "kernel\t%s\n" "$(uname -r)"; @M@ clock 20000 && @M@ cpu 1000 @S@ 0 && @M@ cpu 1000 @S@ 1; } | sed "s/^/keypad-bench: /"'
  run=${run//@M@/build/armhf-vm/bench/keypad_measure}
  run=${run//@S@/$cpuvm}
  vm_log=$out/arm-vm.serial.log
  if ! KEYPAD_VM_JOB=run KEYPAD_VM_LOG=$vm_log JOBS=$jobs KEYPAD_VM_RUN=$run \
       scripts/test-arm-vm.sh > "$out/arm-vm.out" 2>&1; then
    echo "bench.sh: the Arm VM run failed: $out/arm-vm.out, $vm_log" >&2
    exit 1
  fi
  tr -d '\r' < "$vm_log" | sed -n 's/^keypad-bench: /armhf./p' >> "$results"
fi

# ---- the table ----
table=$out/bench-table.md
awk -F'\t' '
  { v[$1] = $2 }
  # Every figure the table names must have been measured: a missing one
  # fails the run (the table is whole or the script says what is missing).
  function g(k) { if (!(k in v)) missing[k] = 1; return v[k] }
  function f(x, d) { return sprintf("%." d "f", x) }
  function us(ns) { return (ns >= 1000000) ? f(ns / 1000000, 2) " ms" : (ns >= 1000) ? f(ns / 1000, 2) " us" : f(ns, 1) " ns" }
  function row(fig, val, goal, res) { printf "| %s | %s | %s | %s |\n", fig, val, goal, res }
  # pre: "" for this machine, "armhf." for the Arm VM run.
  function cpu(iv, m, label, goal, pre,    k, r, res) {
    k = pre "cpu." iv ".mfk" m
    r = g(k ".ratio")
    res = "-"
    if (goal != "") {
      if (r <= 1.05) res = "met"
      else if (r <= g(k ".control_q3")) res = "within the noise (see control)"
      else res = "**NOT met**"
    }
    row((pre ? "armhf in the Arm VM: " : "") "CPU per cycle, polling thread / bare usleep loop, " label ", multi-function key " (m ? "on" : "off"),
        f(r, 3) " (rounds IQR " f(g(k ".ratio_q1"), 2) "-" f(g(k ".ratio_q3"), 2) "; median round " us(g(k ".poll_ns")) " vs " us(g(k ".bare_ns")) \
        "; control " f(g(k ".control"), 3) ", IQR " f(g(k ".control_q1"), 2) "-" f(g(k ".control_q3"), 2) "; " g(k ".cycles") " cycles)",
        goal == "" ? "-" : goal, res)
  }
  function ir(k, label, goal, limit) {
    # In idle cycles libc pthread_setcancelstate runs only for the cancellation
    # window of the module; in key cycles the dispatch of the host calls it too.
    # (No apostrophe anywhere in this program: it is one single-quoted word.)
    row("Instructions in the module per " label " (callgrind)", f(g("ir." k), 1) \
        (k ~ /idle/ ? " (+ " f(g("cs." k), 1) " in libc pthread_setcancelstate: the cancellation window)" : ""),
        goal, limit == "" ? "-" : (g("ir." k) < limit ? "met" : "**NOT met**"))
  }
  function alloc(m, kind, label,    k, own, all) {
    k = "alloc.mfk" m "." kind
    own = g(k ".poller") / g(k ".cycles")
    all = g(k ".total") / g(k ".cycles")
    row("Heap allocations per " label " cycle after open, multi-function key " (m ? "on" : "off") " (" g(k ".cycles") " cycles)",
        f(own, 4) " by the module and the stand-ins; " f(all, 4) " in the process (" g(k ".dispatch") " in the host'"'"'s event log)",
        "0", own == 0 ? "met" : "**NOT met**")
  }
  function lat(m,    k) {
    k = "latency.mfk" m
    row("Keypad read -> press at a dispatch subscriber, multi-function key " (m ? "on" : "off"),
        "median " f(g(k ".press.p50"), 2) " us, p99 " f(g(k ".press.p99"), 2) " us (at dfb_input_dispatch: " f(g(k ".press_entry.p50"), 2) " / " f(g(k ".press_entry.p99"), 2) " us; " g(k ".press.n") " keys)", "-", "-")
    row("Keypad read -> release at a dispatch subscriber, multi-function key " (m ? "on" : "off"),
        "median " f(g(k ".release.p50"), 2) " us, p99 " f(g(k ".release.p99"), 2) " us (at dfb_input_dispatch: " f(g(k ".release_entry.p50"), 2) " / " f(g(k ".release_entry.p99"), 2) " us)", "-", "-")
  }
  # w: b2b (the next key as soon as the previous release arrived: the best
  # case) or isolated (one key every few intervals, as a keypad sees them).
  function dfb(w, m,    k, label, goal, res) {
    k = "dfb." w ".mfk" m
    label = (w == "b2b") ? "keys back to back (best case)" : "isolated keys (one every " g(k ".gap_us") / 1000 " intervals)"
    goal = "-"; res = "-"
    if (w == "isolated") { goal = "p99 < 1 polling interval (1 ms)"; res = g(k ".press.p99") < 1000 ? "met" : "**NOT met**" }
    row("Keypad read -> GetEvent in a DirectFB 1.7 application (bridge, real core), " label ", press, multi-function key " (m ? "on" : "off"),
        "median " f(g(k ".press.p50"), 2) " us, p99 " f(g(k ".press.p99"), 2) " us (" g(k ".n") " keys)", goal, res)
    row("Keypad read -> GetEvent in a DirectFB 1.7 application (bridge, real core), " label ", release, multi-function key " (m ? "on" : "off"),
        "median " f(g(k ".release.p50"), 2) " us, p99 " f(g(k ".release.p99"), 2) " us", "-", "-")
  }
  # The wall clock on armhf (a 32-bit time_t), each way the module could
  # read it, and what the read costs the polling cycle that makes it.
  function armhf(    vd) {
    if (!("armhf.kernel" in v)) {
      row("armhf in the Arm VM: wall clock read, CPU per cycle at 1 ms", "not measured (QUICK=1 or ARM_VM=0)", "-", "-")
      return
    }
    vd = g("armhf.clock.vdso64_ns")
    row("armhf in the Arm VM (Linux " g("armhf.kernel") "), one wall clock read: gettimeofday (the read of the module, through the vDSO) / the clock_gettime64 system call (its read past 2038 only) / the clock_gettime64 of the vDSO called directly",
        us(g("armhf.clock.gettimeofday_ns")) " / " us(g("armhf.clock.syscall_ns")) " / " (vd < 0 ? "none" : us(vd)), "-", "-")
    cpu(1000, 0, "1 ms", "", "armhf.")
    cpu(1000, 1, "1 ms (a clock read per cycle)", "", "armhf.")
  }
  function closing(iv, label,    k) {
    k = "close." iv
    row("Time for a close to return, interval " label " (thread asleep in usleep)",
        "median " f(g(k ".p50"), 0) " us, max " f(g(k ".max"), 0) " us (" g(k ".n") " closes)", "< 1 ms",
        g(k ".max") < 1000 ? "met" : "**NOT met**")
  }
  function closing_load(which, label,    k) {
    k = "gb.BM_CloseDuringLoad/" which "/manual_time"
    row("Time for a close to return when it comes as the polling thread begins its start-up load (real time), " label,
        "mean " us(g(k)) ", max " us(g(k ".max_us") * 1000) " (the close waits for the rest of the load)", "-", "-")
  }
  END {
    print "| Figure | Measured | Goal | Result |"
    print "|---|---|---|---|"
    cpu(10000, 0, "10 ms", "<= 1.05")
    cpu(10000, 1, "10 ms", "<= 1.05")
    cpu(0, 0, "0 us", "")
    cpu(0, 1, "0 us", "")
    armhf()
    ir("idle", "idle cycle, multi-function key off", "< 100", 100)
    ir("mfk-idle", "idle cycle, multi-function key on", "< 100", 100)
    ir("key", "key cycle (press and release dispatched), key off", "-", "")
    ir("mfk-tap", "cycle of a multi-function tap (begin, then short code dispatched)", "-", "")
    alloc(0, "idle", "idle"); alloc(0, "key", "key")
    alloc(1, "idle", "idle"); alloc(1, "key", "multi-function tap")
    lat(0); lat(1)
    dfb("b2b", 0); dfb("isolated", 0); dfb("b2b", 1); dfb("isolated", 1)
    closing(10000, "10 ms"); closing(1000000, "1 s")
    row("Time for an open to return (OpenDevice with the thread start, and the 256 keymap entries)",
        "median " f(g("open.p50"), 0) " us, p99 " f(g("open.p99"), 0) " us (" g("open.n") " opens)", "-", "-")
    row("Keymap query (GetKeymapEntry with the callback)", us(g("gb.BM_KeymapEntry")) " (all 256: " us(g("gb.BM_KeymapAll256")) ")", "-", "-")
    row("driver_set_keypad_conf", us(g("gb.BM_SetKeypadConf")), "-", "-")
    row("keypad_MultiFuncKey_Ctrl (MFK_WAIT)", us(g("gb.BM_MultiFuncKeyCtrlWait")), "-", "-")
    row("Loader, typical /config/keypadCode.ini (23 lines, 4 sets)", us(g("gb.BM_LoadTypicalFile")), "-", "-")
    row("Loader, 64 KiB of comments (the typical file padded with comment lines)", us(g("gb.BM_LoadCommentFile")), "-", "-")
    row("Loader, largest accepted file (64 KiB of keys: the typical file and " g("gb.BM_LoadLargestFile.keys") " short keys)", us(g("gb.BM_LoadLargestFile")), "-", "-")
    worst = g("gb.BM_LoadLargestFile") > g("gb.BM_LoadCommentFile") ? g("gb.BM_LoadLargestFile") : g("gb.BM_LoadCommentFile")
    row("Loader, the worst accepted file less the typical one", us(worst - g("gb.BM_LoadTypicalFile")), "< 1 ms",
        worst - g("gb.BM_LoadTypicalFile") < 1000000 ? "met" : "**NOT met**")
    row("Loader, no file", us(g("gb.BM_LoadMissingFile")), "-", "-")
    closing_load("typical", "typical file")
    closing_load("comments", "64 KiB of comments")
    closing_load("largest", "64 KiB of keys")
    for (k in missing) { printf "bench.sh: no figure %s in the results\n", k > "/dev/stderr"; bad = 1 }
    if (bad) exit 1
  }' "$results" > "$table"

{
  echo
  echo "Benchmarks of libdirectfb_kyvorkeypad.so ($(uname -m), $(nproc) cores, $(date -u +%Y-%m-%dT%H:%MZ))"
  echo
  cat "$table"
  echo
  echo "CPU ratio: median of one-second rounds, each against two bare loops at random phases; control: one bare loop against the other (the machine's noise)."
  echo "Raw figures: $results; Google Benchmark: $out/keypad_bench.txt; callgrind profiles: $out/callgrind.*.out."
} | tee "$out/bench-report.txt"
