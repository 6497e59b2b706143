#!/usr/bin/env bash
# The whole test suite for the device's ISA: cross-build for Debian armhf
# (ARMv7, EABI5, hard-float) and run every test under qemu-arm through CTest.
#   scripts/test-arm.sh [ctest arguments...]     e.g. -L arm, -R polling
# JOBS (default: nproc) sets the build and test parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
start=$(date +%s)

scripts/setup-board.sh    # setup-arm.sh, and the board tests' sysroot
cmake --preset armhf
cmake --build --preset armhf -j "$jobs"
built=$(date +%s)

set +e
ctest --preset armhf -j "$jobs" "$@"
rc=$?
set -e

end=$(date +%s)
echo "test-arm: build $((built - start)) s, tests under qemu-arm $((end - built)) s, total $((end - start)) s"
exit $rc
