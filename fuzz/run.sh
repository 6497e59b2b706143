#!/usr/bin/env bash
# Run a fuzz target for a while, from its seed corpus.
#
#   fuzz/run.sh TARGET SECONDS [BUILD_DIR]
#
# TARGET: a name NAME with fuzz/NAME_fuzz.cpp (e.g. "ini"), or "all" for
# every one in turn.  BUILD_DIR: the clang build with KEYPAD_BUILD_FUZZ=ON
# (default: $KEYPAD_FUZZ_BUILD_DIR, else build/fuzz).  The seed corpus
# fuzz/corpus/NAME is only read; what the run adds goes to
# BUILD_DIR/fuzz-corpus/NAME, and an input that fails to
# BUILD_DIR/fuzz-artifacts/NAME/.  Extra libFuzzer flags for a target come
# from fuzz/NAME.flags (paths relative to fuzz/).  Exit status: 0 when no
# target found anything, 1 when one did, 2 on a usage or setup error.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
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
  seeds=()
  [ -d "$here/corpus/$name" ] && seeds=("$here/corpus/$name")
  flags=()
  [ -f "$here/$name.flags" ] && read -r -a flags < "$here/$name.flags"

  echo "== $name: ${seconds}s (log: $log)"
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
