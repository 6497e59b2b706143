#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# Run a fuzz target for a while, from its seed corpus.
#
#   fuzz/run.sh TARGET SECONDS [BUILD_DIR]
#
# TARGET: a name NAME with fuzz/NAME_fuzz.cpp (e.g. "ini"), or "all" for
# every one in turn.  BUILD_DIR: the clang build with KEYPAD_BUILD_FUZZ=ON
# (default: $KEYPAD_FUZZ_BUILD_DIR, else build/fuzz).  The seeds are the
# corpus's own inputs, fuzz/corpus/NAME, and the files of the tree that
# fuzz/NAME.seeds names (globs relative to the top directory, one a line, '#'
# comments: the examples and the tests' key scripts, keymaps and
# configuration files), copied afresh at each run into BUILD_DIR/fuzz-seeds/NAME
# so that the seeds are always today's files; both are only read.  What the
# run adds goes to BUILD_DIR/fuzz-corpus/NAME, and an input that fails to
# BUILD_DIR/fuzz-artifacts/NAME/.  Extra libFuzzer flags for a target come
# from fuzz/NAME.flags (paths relative to fuzz/).  Exit status: 0 when no
# target found anything, 1 when one did, 2 on a usage or setup error.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
usage() { echo "usage: fuzz/run.sh TARGET|all SECONDS [BUILD_DIR]" >&2; exit 2; }

[ $# -ge 2 ] && [ $# -le 3 ] || usage
target=$1
seconds=$2
build=${3:-${KEYPAD_FUZZ_BUILD_DIR:-$here/../build/fuzz}}
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz/run.sh: SECONDS must be a positive whole number, not '$seconds'" >&2; exit 2; }
[ -d "$build" ] || { echo "fuzz/run.sh: no build directory $build (configure with clang and -DKEYPAD_BUILD_FUZZ=ON)" >&2; exit 2; }
build=$(cd "$build" && pwd)

if [ "$target" = all ]; then
  names=()
  for src in "$here"/*_fuzz.cpp; do
    [ -e "$src" ] || continue
    n=$(basename "$src" _fuzz.cpp)
    names+=("$n")
  done
  [ ${#names[@]} -gt 0 ] || { echo "fuzz/run.sh: no fuzz targets in $here" >&2; exit 2; }
else
  names=("${target%_fuzz}")
  [ -e "$here/${names[0]}_fuzz.cpp" ] || { echo "fuzz/run.sh: unknown target '$target' (no fuzz/${names[0]}_fuzz.cpp)" >&2; exit 2; }
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# seed_from_tree NAME DIR: DIR emptied, then filled with the files that
# fuzz/NAME.seeds names, each under its path with '/' as '-' (two files of
# one name in two directories stay two).  A glob that matches nothing is an
# error: the seeds would otherwise thin out unseen when files move.
seed_from_tree() {
  local name=$1 dir=$2 list="$here/$1.seeds" line n=0 glob f found
  rm -rf "$dir" && mkdir -p "$dir" || return 1
  [ -f "$list" ] || return 0
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    line=${line%%#*}
    read -r glob _ <<< "$line" || true
    [ -n "$glob" ] || continue
    found=0
    for f in "$top"/$glob; do
      [ -f "$f" ] || continue
      rel=${f#"$top"/}
      cp "$f" "$dir/${rel//\//-}" || return 1
      found=1
    done
    if [ $found -eq 0 ]; then
      echo "fuzz/$name.seeds:$n: '$glob' matches no file" >&2
      return 1
    fi
  done < "$list"
}

status=0
for name in "${names[@]}"; do
  bin=$(find "$build" -type f -name "${name}_fuzz" -perm -u+x 2>/dev/null | head -n 1)
  if [ -z "$bin" ]; then
    echo "fuzz/run.sh: ${name}_fuzz is not built in $build" >&2
    exit 2
  fi
  work="$build/fuzz-corpus/$name"
  artifacts="$build/fuzz-artifacts/$name"
  log="$build/fuzz-logs/$name.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  tree_seeds="$build/fuzz-seeds/$name"
  seed_from_tree "$name" "$tree_seeds" || exit 2
  seeds=("$tree_seeds")
  [ -d "$here/corpus/$name" ] && seeds+=("$here/corpus/$name")
  flags=()
  [ -f "$here/$name.flags" ] && read -r -a flags < "$here/$name.flags"

  echo "== $name: ${seconds}s, $(find "${seeds[@]}" -type f | wc -l) seeds (log: $log)"
  start=$(date +%s)
  (cd "$here" && "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "${flags[@]}" "$work" "${seeds[@]}") > "$log" 2>&1
  rc=$?
  end=$(date +%s)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
  units=$(find "$work" -type f | wc -l)
  echo "   ${execs:-?} executions in $((end - start))s (${rate:-?}/s), ${cov:-cov: ?}, corpus $units units"
  if [ $rc -ne 0 ]; then
    echo "   FINDING (exit $rc): see $log and $artifacts/" >&2
    grep -E '^(ini_fuzz:|==[0-9]+==ERROR|SUMMARY:|  )' "$log" | head -n 20 >&2
    status=1
  fi
done
exit $status
