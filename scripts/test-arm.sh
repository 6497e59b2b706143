#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# The whole test suite for the device's ISA: cross-build for Debian armhf
# (ARMv7, EABI5, hard-float) and run every test under qemu-arm through CTest;
# then the core, mfk and directfb labels against the DirectFB 1.4 layout.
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

# The core, mfk and directfb labels against the DirectFB 1.4 layout
# (platform/standin/directfb-1.4): the module and both hosts built again.
cmake --preset armhf-directfb-1.4
cmake --build --preset armhf-directfb-1.4 -j "$jobs"
set +e
ctest --preset armhf-directfb-1.4 -j "$jobs" "$@"
rc14=$?
set -e
[ $rc -ne 0 ] || rc=$rc14

end=$(date +%s)
echo "test-arm: build $((built - start)) s, tests under qemu-arm (and the 1.4 layout's build) $((end - built)) s, total $((end - start)) s"
exit $rc
