#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# What the board tests (CTest label board) need: the armhf cross toolchain
# and qemu-arm (scripts/setup-arm.sh), Debian's stock DirectFB tools for this
# machine (libdirectfb-bin: dfbinfo, dfbdumpinput), and an armhf sysroot made
# from Debian's packages the way a board's build system has one: the .debs of
# libdirectfb-dev, libiniparser-dev, libc6-dev, libstdc++-12-dev and
# libdirectfb-bin (armhf) with their dependency closure, extracted into one
# directory.  The tests never download anything.
#
# Cached: the .debs and the sysroot live in
#   ${KEYPAD_SYSROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kyvorkeypad}
# (armhf-debs/, armhf-sysroot/); a second run finds the sysroot complete and
# returns at once.  Remove armhf-sysroot/ to make it again.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-arm.sh

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
arch=$(dpkg --print-architecture)
# libdirectfb-bin is not multi-arch: this machine's own; the armhf one goes
# into the sysroot only.
if ! dpkg-query -W -f='${Status}' "libdirectfb-bin:$arch" 2>/dev/null | grep -q 'install ok installed'; then
  echo "setup-board: installing libdirectfb-bin:$arch"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q \
    --no-install-recommends "libdirectfb-bin:$arch"
fi

cache=${KEYPAD_SYSROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kyvorkeypad}
debs=$cache/armhf-debs
root=$cache/armhf-sysroot
if [ -f "$root/.complete" ]; then
  exit 0
fi

top=(libdirectfb-dev:armhf libiniparser-dev:armhf libc6-dev:armhf libstdc++-12-dev:armhf libdirectfb-bin:armhf)
# Run-time only and large (GPU drivers and their compiler): nothing a build
# links or includes.
skip='^(libgl1-mesa-dri|libllvm[0-9]+|libz3-[0-9]+|libicu[0-9]+)(:armhf)?$'

closure() {
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
      --no-replaces --no-enhances "${top[@]}" 2>/dev/null |
    grep -v '^ ' | grep -v '^<' | sort -u
}
if ! apt-cache show libc6:armhf >/dev/null 2>&1; then
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
fi
# Each apt-cache call reads the whole package cache (about a second): ask
# once for the closure and once for the architectures of the names that came
# without one (this machine's, skipped, or architecture-independent).
mapfile -t names < <(closure)
pkgs=()
plain=()
for p in "${names[@]}"; do
  [[ $p =~ $skip ]] && continue
  case "$p" in
    *:armhf) pkgs+=("$p") ;;
    *:*) ;;
    *) plain+=("$p") ;;
  esac
done
if [ ${#plain[@]} -gt 0 ]; then
  while read -r p; do
    pkgs+=("$p")
  done < <(apt-cache show --no-all-versions "${plain[@]}" 2>/dev/null |
           awk '/^Package: /{p=$2} /^Architecture: all$/{print p}' | sort -u)
fi

mkdir -p "$debs"
need=()
for p in "${pkgs[@]}"; do
  n=${p%:armhf}
  ls "$debs/${n}_"*.deb >/dev/null 2>&1 || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "setup-board: fetching ${#need[@]} packages for the armhf sysroot into $debs"
  (cd "$debs" && apt-get -q download "${need[@]}")
fi

echo "setup-board: extracting the armhf sysroot into $root"
rm -rf "$root" "$root.tmp"
mkdir -p "$root.tmp"
for d in "$debs"/*.deb; do
  dpkg-deb -x "$d" "$root.tmp"
done
printf '%s\n' "${pkgs[@]}" > "$root.tmp/.complete"
mv "$root.tmp" "$root"
