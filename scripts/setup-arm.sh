#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# Install what the armhf build needs on a Debian 12 machine, only where
# missing: the cross compilers, qemu-arm, and the armhf (multiarch) builds of
# the libraries the module and the tests link.  Safe to run again; runs
# apt-get update only when something is to be installed.
#   scripts/setup-arm.sh          standalone, or through scripts/setup.sh (scripts/setup-board.sh runs it)
set -euo pipefail

host_pkgs=(crossbuild-essential-armhf qemu-user binutils cmake make pkgconf)
arm_pkgs=(libdirectfb-dev libiniparser-dev libgtest-dev libgmock-dev pkgconf)  # pkgconf:armhf: arm-linux-gnueabihf-pkg-config

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
arch=$(dpkg --print-architecture)
for p in "${host_pkgs[@]}"; do
  installed "$p:$arch" || installed "$p:all" || installed "$p" || missing+=("$p")
done
for p in "${arm_pkgs[@]}"; do
  installed "$p:armhf" || missing+=("$p:armhf")
done

# The armhf packages need the architecture in dpkg; the package lists must
# then be fetched again to know them.
need_update=0
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  echo "setup-arm: adding the armhf architecture"
  $sudo dpkg --add-architecture armhf
  need_update=1
fi

if [ ${#missing[@]} -gt 0 ]; then
  # Lists that do not know armhf yet also need an update.
  if [ $need_update -eq 0 ] && ! apt-cache show libc6:armhf >/dev/null 2>&1; then
    need_update=1
  fi
  if [ $need_update -eq 1 ] || ! apt-cache show "${missing[@]}" >/dev/null 2>&1; then
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
  fi
  echo "setup-arm: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi

# qemu-arm runs the armhf programs through the armhf loader that
# libc6:armhf installs.
for f in /lib/ld-linux-armhf.so.3 "$(command -v qemu-arm || true)" "$(command -v arm-linux-gnueabihf-g++ || true)"; do
  if [ -z "$f" ] || [ ! -e "$f" ]; then
    echo "setup-arm: ${f:-qemu-arm or arm-linux-gnueabihf-g++} missing after installation" >&2
    exit 1
  fi
done
