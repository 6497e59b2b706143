#!/bin/busybox sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# The job inside the Arm VM of scripts/test-arm-vm.sh, run as its first
# process (PID 1) from the project tree at its own path ($keypad_tree, from
# the kernel command line).  Reads build/arm-vm-job (written by the host
# script), runs it, prints "keypad-vm: result status=N ..." on the console
# and powers the VM off.
bb=/bin/busybox
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TMPDIR=/tmp LC_ALL=C
$bb mount -t proc proc /proc
$bb mount -t sysfs sys /sys
$bb mount -t devtmpfs dev /dev
$bb mkdir -p /dev/pts /dev/shm
$bb mount -t devpts devpts /dev/pts
$bb mount -t tmpfs tmpfs /dev/shm
# What a booted system's /dev has beside the device nodes (udev makes them):
# /dev/fd and the three standard streams.
$bb ln -sf /proc/self/fd /dev/fd
$bb ln -sf /proc/self/fd/0 /dev/stdin
$bb ln -sf /proc/self/fd/1 /dev/stdout
$bb ln -sf /proc/self/fd/2 /dev/stderr
# /tmp and /run are tmpfs already, mounted by the initramfs below the tree.
read -r booted _ </proc/uptime
echo "keypad-vm: booted in $booted s ($($bb nproc) CPUs, kernel $($bb uname -r))"

tree=$keypad_tree
cd "$tree" || { echo "keypad-vm: result status=1 no project tree at '$tree'"; $bb poweroff -f; }
. build/arm-vm-job
# The kernel starts at 1970 (it refuses an RTC value past 2038): take the
# host's time.
$bb date -u -s "@$now" >/dev/null
ldconfig

finish() {
  read -r up _ </proc/uptime
  echo "keypad-vm: result $* uptime=${up}s"
  sync
  $bb poweroff -f
  $bb sleep 60
}

# The moment a 32-bit time_t rolls over: 2038-01-19 03:14:08 UTC.
rollover=2147483648

# The clock.  Debian 12's armhf date (busybox's and coreutils') has a 32-bit
# time_t and cannot show a time past the rollover: the time shown is the
# one set plus the uptime since.
set_clock() {
  $bb date -u -s "@$1" >/dev/null || echo "keypad-vm: cannot set the clock to @$1 (a time past the rollover: set one before it and wait)"
  read -r u _ </proc/uptime
  clock_set=$1 clock_up=${u%.*}
}
show_clock() {
  read -r u _ </proc/uptime
  t=$((clock_set + ${u%.*} - clock_up))
  if [ $t -lt $rollover ]; then
    echo "$(date -u -d "@$t" '+%F %T') UTC"
  else
    echo "2038-01-19 03:14:08 UTC + $((t - rollover)) s"
  fi
}

# Across the rollover: the multi-function tests a minute before it; a
# real-pace hold of the multi-function key (3 s) that begins two seconds
# before it; the multi-function tests again, wholly past it (their
# configuration files now carry post-2038 stamps, and one of them is
# stamped 2040).  Past the rollover Debian 12's ctest refuses its own
# post-2038 Testing/ files, and its programs cannot even stat a file
# created then: the test programs run directly, from files stamped before
# it (the tree is mounted noatime, so reading them keeps their stamps).
rollover_step() {
  echo "keypad-vm: rollover: $(show_clock): $*"
  "$@"
  r=$?
  echo "keypad-vm: rollover: $(show_clock): status $r"
  [ $r -eq 0 ] || rc=1
}
rollover_run() {
  rc=0
  mfk=build/armhf-vm/tests/mfk/mfk_tests
  set_clock $((rollover - 60))
  rollover_step $mfk --gtest_brief=1
  set_clock $((rollover - 2))
  rollover_step env KEYPAD_HOLD_ACROSS_US=${rollover}000000 build/armhf-vm/tests/realclock/realclock_tests
  rollover_step $mfk --gtest_brief=1
  return $rc
}

# The armhf package installed with dpkg -i, as on a board whose image holds
# the vendor's libdrvSAR.so in /usr/lib, and used on the bridge's defaults
# by Debian's own dfbinfo and dfbdumpinput (no KYVORKEYPAD_* set).
package_run() {
  deb=$(echo build/debs/libdirectfb-kyvorkeypad-bridge_*_armhf.deb)
  echo "keypad-vm: package: dpkg -i ${deb##*/}"
  dpkg -i "$deb" || return 1
  dpkg-query -W -f='${Package} ${Version} ${Status}\n' libdirectfb-kyvorkeypad-bridge
  dpkg-query -W -f='${Status}' libdirectfb-kyvorkeypad-bridge | $bb grep -q 'install ok installed' || return 1
  $bb cp build/board-sar/libdrvSAR.so /usr/lib/libdrvSAR.so && ldconfig || return 1
  dfb=/usr/lib/arm-linux-gnueabihf/directfb-1.7-7
  (cd /tmp && "$tree/build/armhf-vm/tests/board/bridge_defaults" "$dfb" \
     "$dfb/inputdrivers/libdirectfb_kyvorkeypad_bridge.so" /usr/lib "" /usr/bin/dfbinfo /usr/bin/dfbdumpinput \
     /etc/directfb/kyvorkeypad.keymap)
  r=$?
  echo "keypad-vm: package: status $r"
  return $r
}

eval "set -- $ctest_args"
case $job in
  suite)
    t0=$($bb date +%s)
    ctest --preset armhf-vm -j "$smp" "$@"
    suite=$?
    t1=$($bb date +%s)
    echo "keypad-vm: the suite took $((t1 - t0)) s (status $suite)"
    # Before the rollover run: it leaves the clock past 2038, where
    # Debian 12's armhf dpkg cannot work.
    package_run
    package=$?
    rollover_run
    roll=$?
    status=0
    [ $suite -eq 0 ] && [ $roll -eq 0 ] && [ $package -eq 0 ] || status=1
    finish "status=$status suite=$suite rollover=$roll package=$package suite_seconds=$((t1 - t0))"
    ;;
  package)
    package_run
    r=$?
    finish "status=$r package=$r"
    ;;
  rollover)
    rollover_run
    roll=$?
    finish "status=$roll rollover=$roll"
    ;;
  run)
    # KEYPAD_VM_RUN: one command, at the clock KEYPAD_VM_CLOCK (seconds
    # since the epoch, before the rollover; default: the host's).
    [ -z "$clock" ] || set_clock "$clock"
    sh -c "$run"
    r=$?
    finish "status=$r run=$r"
    ;;
  stress)
    pass=0 fail=0 i=1
    t0=$($bb date +%s)
    while [ $i -le "$repeat" ]; do
      if ctest --preset armhf-vm -L stress -j "$smp" "$@" >/tmp/stress.log 2>&1; then
        pass=$((pass + 1))
        echo "keypad-vm: stress run $i: passed ($($bb grep 'tests passed' /tmp/stress.log))"
      else
        fail=$((fail + 1))
        echo "keypad-vm: stress run $i: FAILED"
        $bb cat /tmp/stress.log
      fi
      i=$((i + 1))
    done
    t1=$($bb date +%s)
    status=0
    [ $fail -eq 0 ] || status=1
    finish "status=$status stress_passed=$pass stress_failed=$fail stress_seconds=$((t1 - t0))"
    ;;
esac
finish "status=1 unknown job '$job'"
