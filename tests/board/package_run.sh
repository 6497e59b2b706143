#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
#
# The board package of this machine's architecture, installed and used:
#
#   package_run.sh DEB ROOT SARDIR BRIDGE_DEFAULTS
#
# DEB is extracted into ROOT and laid over this machine's /usr and /etc
# (overlayfs, in a mount namespace of this run alone: the machine's own
# DirectFB never sees the bridge), so that the package's files are where
# the bridge's compiled-in defaults name them.  Then BRIDGE_DEFAULTS (the
# board label's run in Debian's dfbinfo and dfbdumpinput) on the installed
# bridge, with the board-like libdrvSAR.so in SARDIR: the keypad listed,
# every scheduled key pressed and released in order.
set -eu
[ $# -eq 4 ] || { echo "usage: package_run.sh DEB ROOT SARDIR BRIDGE_DEFAULTS" >&2; exit 2; }
deb=$1 root=$2 sardir=$3 check=$4
rm -rf "$root"
mkdir -p "$root/pkg" "$root/etc"
dpkg-deb -x "$deb" "$root/pkg"
ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
dfb=/usr/lib/$ma/directfb-1.7-7
[ -f "$root/pkg$dfb/inputdrivers/libdirectfb_kyvorkeypad_bridge.so" ] ||
  { echo "package_run: $deb holds no bridge in $dfb/inputdrivers" >&2; exit 1; }
# Root, or root of a user namespace of its own.
userns=
[ "$(id -u)" -eq 0 ] || userns=--map-root-user
export root dfb sardir check
exec unshare $userns --mount --propagation private sh -c '
  set -e
  mount -t overlay overlay -o "lowerdir=$root/pkg/usr:/usr" /usr
  # /etc writable (the run moves the keymap away once), on a tmpfs of
  # this namespace.
  mount -t tmpfs tmpfs "$root/etc"
  mkdir "$root/etc/upper" "$root/etc/work"
  mount -t overlay overlay -o "lowerdir=$root/pkg/etc:/etc,upperdir=$root/etc/upper,workdir=$root/etc/work" /etc
  cd "$root"
  exec "$check" "$dfb" "$dfb/inputdrivers/libdirectfb_kyvorkeypad_bridge.so" "$sardir" "" \
    /usr/bin/dfbinfo /usr/bin/dfbdumpinput /etc/directfb/kyvorkeypad.keymap'
