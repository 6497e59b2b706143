#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# Install what the project needs on a Debian 12 machine, only where missing.
#   scripts/setup.sh            build, demo and tests (host)
#   scripts/setup.sh --fuzz     also clang's libFuzzer and sanitizer runtimes
#   scripts/setup.sh --bench    also Google Benchmark and valgrind
#   scripts/setup.sh --all      all of the above
#   scripts/setup.sh --vm       also what boots the Arm VM (scripts/test-arm-vm.sh)
#   scripts/setup.sh --deb      also what builds and checks the Debian packages (scripts/build-debs.sh)
set -euo pipefail

# debhelper: the board tests build the board's Debian package (board.package).
want=(cmake make g++ gcc pkg-config libdirectfb-dev libiniparser-dev libgtest-dev libgmock-dev binutils debhelper)
for arg in "$@"; do
  case "$arg" in
    --fuzz)  want+=(clang libclang-rt-14-dev) ;;
    --bench) want+=(libbenchmark-dev valgrind) ;;
    --all)   want+=(clang libclang-rt-14-dev libbenchmark-dev valgrind) ;;
    --vm)    want+=(qemu-system-arm busybox-static e2fsprogs) ;;
    --deb)   want+=(debhelper dpkg-dev lintian devscripts) ;;
    *) echo "setup.sh: unknown option '$arg' (use --fuzz, --bench, --all, --vm or --deb)" >&2; exit 2 ;;
  esac
done

arch=$(dpkg --print-architecture)
missing=()
for p in "${want[@]}"; do
  # Multi-arch -dev packages may be installed for another architecture too:
  # ask for this machine's own; debhelper and the like are for all.
  for a in "$arch" all; do
    dpkg-query -W -f='${Status}' "$p:$a" 2>/dev/null | grep -q 'install ok installed' && continue 2
  done
  missing+=("$p:$arch")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi

# The board tests (CTest label board): the cross toolchain, qemu-arm,
# DirectFB's own tools and the armhf sysroot (cached after the first run).
"$(dirname "$0")/setup-board.sh"
