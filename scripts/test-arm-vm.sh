#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# The armhf suite on a real 32-bit Arm Linux kernel: boot Debian 12's armhf
# kernel in a full-system emulator (qemu-system-arm, virt, Cortex-A15) on a
# Debian armhf userland made from the archive's packages, and run the whole
# armhf build's suite natively inside it (CTest, every label but soak).
# Then, in the same VM, the clock is set to just before the 32-bit time_t
# rollover (2038-01-19 03:14:08 UTC) and the multi-function tests and a
# real-pace hold of the multi-function key are run across it.  Before that, the
# armhf Debian package (scripts/build-debs.sh) is installed into the VM's
# root with dpkg -i and used as a board uses it: Debian's own dfbinfo and
# dfbdumpinput on the bridge's defaults, with a board-like libdrvSAR.so in
# /usr/lib (tests/board/board_sar.c), the keypad listed and every scheduled
# key pressed and released in order (tests/board/bridge_defaults).
#
#   scripts/test-arm-vm.sh [ctest arguments...]     e.g. -L mfk, -R polling
#
# Environment:
#   KEYPAD_VM_SMP      virtual CPUs (default 4)
#   KEYPAD_VM_TIMEOUT  seconds for the whole VM run, boot to power-off (default 2400)
#   KEYPAD_VM_JOB      suite (default): the suite, the package run, the rollover run;
#                      rollover: the rollover run alone;
#                      package: the package run alone;
#                      stress: the stress label KEYPAD_VM_REPEAT times (default 20);
#                      run: the shell command KEYPAD_VM_RUN in the tree, with the
#                      clock at KEYPAD_VM_CLOCK (seconds since the epoch) if set
#   KEYPAD_VM_LOG      the serial console's copy (default build/arm-vm/serial.log;
#                      give each of several runs at once its own)
#   JOBS               build parallelism (default: nproc)
#
# Installs what it needs from Debian's packages where missing
# (scripts/setup.sh --vm: qemu-system-arm, busybox-static, e2fsprogs;
# scripts/setup-arm.sh: the armhf build's) and downloads the VM's kernel and
# userland packages with apt into build/arm-vm/, which a later run reuses.  The serial console is shown and kept in
# build/arm-vm/serial.log.  Exits with the status of the guest's runs
# (0: everything passed).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd -P)

smp=${KEYPAD_VM_SMP:-4}
vm_timeout=${KEYPAD_VM_TIMEOUT:-2400}
job=${KEYPAD_VM_JOB:-suite}
repeat=${KEYPAD_VM_REPEAT:-20}
jobs=${JOBS:-$(nproc)}
cache=$src/build/arm-vm
log=${KEYPAD_VM_LOG:-$cache/serial.log}
start=$(date +%s)

say() { echo "test-arm-vm: $*"; }
die() { echo "test-arm-vm: $*" >&2; exit 1; }

case $job in suite|rollover|package|stress|run) ;; *) die "KEYPAD_VM_JOB must be suite, rollover, package, stress or run (not '$job')";; esac

# ---- the machine's packages -------------------------------------------------
scripts/setup.sh --vm
scripts/setup-arm.sh
PATH=$PATH:/usr/sbin:/sbin
for t in qemu-system-arm busybox mke2fs readelf dpkg-deb apt-get timeout gzip; do
  command -v "$t" >/dev/null || die "$t missing after installation"
done

# ---- the armhf tree, built to run natively (no emulator) ------------------
cmake --preset armhf-vm
cmake --build --preset armhf-vm -j "$jobs"
# The armhf package, for the package run.
case $job in suite|package) scripts/build-debs.sh armhf ;; esac
built=$(date +%s)

# ---- the VM's packages: the kernel and a userland --------------------------
# The userland is apt's dependency closure of these packages on an empty
# armhf system: what the suite runs (ctest and cmake, readelf, diff, a shell,
# bash, grep, sed and awk for the project's own scripts) and what the module and tests load
# (DirectFB 1.7.7, iniparser), and what the package run uses (dpkg,
# DirectFB's dfbinfo and dfbdumpinput).
guest_pkgs=(busybox-static dash bash coreutils diffutils grep sed mawk libc-bin cmake binutils
            binutils-arm-linux-gnueabihf libdirectfb-1.7-7 libiniparser1 dpkg libdirectfb-bin)
mkdir -p "$cache/debs"
empty_status=$cache/empty-status
: >"$empty_status"
apt_armhf=(-o Dir::State::status="$empty_status" -o APT::Architecture=armhf
           -o APT::Architectures::=armhf -o Debug::NoLocking=1)
closure=$(apt-get -s "${apt_armhf[@]}" install --no-install-recommends "${guest_pkgs[@]}" 2>&1 |
  sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) [^[]*\[\([a-z0-9]*\)\]).*$/\1:\3=\2/p' | sed 's/:all=/=/' | sort) ||
  die "apt could not resolve the guest's packages (${guest_pkgs[*]}) for armhf"
[ -n "$closure" ] || die "apt resolved no guest packages for armhf; are armhf package lists present (apt-get update)?"
kernel_pkg=$(apt-cache depends linux-image-armmp-lpae:armhf 2>/dev/null |
  sed -n 's/^ *Depends: \(linux-image-[0-9][^ :]*\).*/\1/p' | head -n1)
[ -n "$kernel_pkg" ] || die "no armhf kernel package (linux-image-armmp-lpae:armhf) in apt's lists"
kver=${kernel_pkg#linux-image-}
closure="$closure
$kernel_pkg:armhf"
if [ "$closure" != "$(cat "$cache/debs/closure.txt" 2>/dev/null)" ]; then
  say "downloading $(echo "$closure" | wc -l) armhf packages into $cache/debs"
  rm -rf "$cache/debs" && mkdir -p "$cache/debs"
  (cd "$cache/debs" && apt-get download -q $closure) || die "apt-get download failed"
  echo "$closure" >"$cache/debs/closure.txt"
  rm -f "$cache/root.img" "$cache/initrd.img"
fi

# ---- kernel and initramfs ---------------------------------------------------
kdir=$cache/kernel
vmlinuz=$kdir/boot/vmlinuz-$kver
# Made again when the way it is made changes: raise initrd_recipe with any
# change below.
initrd_recipe=2
[ "$(cat "$cache/initrd.recipe" 2>/dev/null)" = "$initrd_recipe" ] || rm -f "$cache/initrd.img"
if [ ! -f "$cache/initrd.img" ] || [ ! -f "$vmlinuz" ]; then
  say "kernel $kver: extracting, initramfs"
  rm -rf "$kdir" "$cache/initrd"
  mkdir -p "$kdir" "$cache/initrd/bin"
  dpkg-deb -x "$cache/debs/${kernel_pkg}_"*_armhf.deb "$kdir"
  moddir=$kdir/lib/modules/$kver
  # The modules the initramfs loads, dependencies first (from each
  # module's own .modinfo: no depmod needed on this machine).
  declare -A seen=()
  order=()
  add_module() {
    local name=$1 f deps d
    [ -z "${seen[$name]:-}" ] || return 0
    seen[$name]=1
    f=$(find "$moddir/kernel" \( -name "$name.ko" -o -name "${name//_/-}.ko" \) -print -quit)
    [ -n "$f" ] || die "kernel module $name not found in $kernel_pkg"
    deps=$(readelf -p .modinfo "$f" | sed -n 's/.*depends=//p')
    for d in ${deps//,/ }; do add_module "$d"; done
    order+=("${f#"$moddir"/}")
  }
  for m in virtio_mmio virtio_blk crc32c_generic ext4; do add_module "$m"; done
  for m in "${order[@]}"; do
    mkdir -p "$cache/initrd/modules/$(dirname "$m")"
    cp "$moddir/$m" "$cache/initrd/modules/$m"
  done
  printf '%s\n' "${order[@]}" >"$cache/initrd/modules/order"
  dpkg-deb --fsys-tarfile "$cache/debs/busybox-static_"*_armhf.deb | tar -xO ./bin/busybox >"$cache/initrd/bin/busybox"
  chmod 755 "$cache/initrd/bin/busybox"
  cat >"$cache/initrd/init" <<'EOF'
#!/bin/busybox sh
# Load the disk drivers, mount the userland and the project tree, hand over.
/bin/busybox mkdir -p /proc /dev /root
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t devtmpfs dev /dev
for m in $(/bin/busybox cat /modules/order); do /bin/busybox insmod /modules/$m; done
for i in 1 2 3 4 5 6 7 8 9 10; do
  r=$(/bin/busybox findfs LABEL=keypad-root 2>/dev/null) && t=$(/bin/busybox findfs LABEL=keypad-tree 2>/dev/null) && break
  /bin/busybox sleep 1
done
[ -n "$r" ] && [ -n "$t" ] || { echo "keypad-vm: the disks did not appear"; /bin/busybox poweroff -f; }
/bin/busybox mount -t ext4 "$r" /root
# The userland's scratch file systems come before the tree, so that a tree
# that lives below /tmp or /run (a CI clone, say) stays visible on top.
/bin/busybox mkdir -p /root/tmp /root/run
/bin/busybox mount -t tmpfs tmpfs /root/tmp
/bin/busybox mount -t tmpfs tmpfs /root/run
/bin/busybox mkdir -p "/root$keypad_tree"
/bin/busybox mount -t ext4 -o noatime "$t" "/root$keypad_tree"
/bin/busybox umount /proc /dev
exec /bin/busybox switch_root /root /bin/busybox sh "$keypad_tree/scripts/arm-vm-guest.sh"
EOF
  chmod 755 "$cache/initrd/init"
  (cd "$cache/initrd" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$cache/initrd.img.tmp"
  mv "$cache/initrd.img.tmp" "$cache/initrd.img"
  echo "$initrd_recipe" >"$cache/initrd.recipe"
fi

# ---- the userland image -----------------------------------------------------
# Made again when the packages change (above) or when the way it is made
# does: raise userland_recipe with any change below.
userland_recipe=3
if [ "$(cat "$cache/root.recipe" 2>/dev/null)" != "$userland_recipe" ]; then
  rm -f "$cache/root.img"
fi
if [ ! -f "$cache/root.img" ]; then
  say "userland: extracting $(ls "$cache/debs"/*.deb | grep -vc linux-image) packages"
  rootdir=$cache/root
  rm -rf "$rootdir" && mkdir -p "$rootdir"
  # Each package extracted.  DirectFB's and iniparser's, with what they
  # need (apt's closure of the two), are also recorded as installed in
  # dpkg's database (control fields and file list), so that dpkg -i in the
  # guest checks the board package's dependencies against them.  (Not every
  # package: extracted, not configured, some would be half-installed to
  # dpkg, e.g. usrmerge's conversion.)
  recorded=" $(apt-get -s "${apt_armhf[@]}" install --no-install-recommends libdirectfb-1.7-7 libiniparser1 2>&1 |
    sed -n 's/^Inst \([^ ]*\) .*/\1/p' | tr '\n' ' ') "
  db=$rootdir/var/lib/dpkg
  mkdir -p "$db/info" "$db/updates" "$db/triggers"
  : >"$db/available"
  : >"$db/status"
  for d in "$cache/debs"/*.deb; do
    case $d in */linux-image-*) continue;; esac
    dpkg-deb -x "$d" "$rootdir"
    name=$(dpkg-deb -f "$d" Package)
    case $recorded in *" $name "*) ;; *) continue;; esac
    [ "$(dpkg-deb -f "$d" Multi-Arch)" != same ] || name=$name:$(dpkg-deb -f "$d" Architecture)
    { dpkg-deb -f "$d"; echo "Status: install ok installed"; echo; } >>"$db/status"
    dpkg-deb -c "$d" | awk '{ p = $6; sub(/^\./, "", p); sub(/\/$/, "", p); print (p == "" ? "/." : p) }' \
      >"$db/info/$name.list"
  done
  mkdir -p "$rootdir"/{proc,sys,dev,tmp,run,root,etc,usr/local/bin}
  ln -sf dash "$rootdir/bin/sh"
  # What the packages' maintainer scripts would set up (update-alternatives),
  # which extracting them does not run.
  [ -e "$rootdir/usr/bin/awk" ] || ln -sf mawk "$rootdir/usr/bin/awk"
  echo 'root:x:0:0:root:/root:/bin/sh' >"$rootdir/etc/passwd"
  echo 'root:x:0:' >"$rootdir/etc/group"
  mb=$(( $(du -sm "$rootdir" | cut -f1) + 200 ))
  mke2fs -q -t ext4 -L keypad-root -d "$rootdir" "$cache/root.img.tmp" "${mb}M"
  mv "$cache/root.img.tmp" "$cache/root.img"
  echo "$userland_recipe" >"$cache/root.recipe"
  rm -rf "$rootdir"
fi

# ---- the project tree at its own path ----------------------------------------
# The sources and the armhf-vm build tree, hard-linked into a staging
# directory and made into an ext4 image (test binaries carry build-tree run
# paths, CTest files absolute paths).  Not virtio-9p: the host's 64-bit
# ext4 directory offsets reach a 32-bit readdir as EOVERFLOW.
mkdir -p "$cache"
run_dir=$(mktemp -d "$cache/run.XXXXXX")
trap 'rm -rf "$run_dir"' EXIT
stage=$run_dir/tree
mkdir -p "$stage/build"
for e in "$src"/* "$src"/.[!.]*; do
  case ${e##*/} in build|.git|.|..) continue;; esac
  [ -e "$e" ] && cp -al "$e" "$stage/"
done
cp -al "$src/build/armhf-vm" "$stage/build/"
case $job in
  suite|package)
    mkdir -p "$stage/build/debs" "$stage/build/board-sar"
    cp -al "$src"/build/debs/libdirectfb-kyvorkeypad-bridge_*_armhf.deb "$stage/build/debs/"
    # The board's libdrvSAR.so, compiled as board_build.cmake compiles the
    # vendor's.
    arm-linux-gnueabihf-gcc -shared -fPIC -O2 -fvisibility=hidden -Wl,-soname,libdrvSAR.so \
      -o "$stage/build/board-sar/libdrvSAR.so" tests/board/board_sar.c
    ;;
esac
cat >"$stage/build/arm-vm-job" <<EOF
job=$job
repeat=$repeat
smp=$smp
now=$(date -u +%s)
ctest_args="$([ $# -eq 0 ] || printf '%q ' "$@")"
run=$(printf '%q' "${KEYPAD_VM_RUN:-}")
clock=$(printf '%q' "${KEYPAD_VM_CLOCK:-}")
EOF
mb=$(( $(du -sm "$stage" | cut -f1) * 3 / 2 + 256 ))
mke2fs -q -t ext4 -L keypad-tree -d "$stage" "$run_dir/tree.img" "${mb}M"
rm -rf "$stage"
ready=$(date +%s)

# ---- boot and run -----------------------------------------------------------
say "booting ($smp CPUs, 2 GiB, job $job, at most $vm_timeout s); serial console in $log"
set +e
timeout -k 30 "$vm_timeout" qemu-system-arm -M virt -cpu cortex-a15 -smp "$smp" -m 2048 \
  -nic none -display none -monitor none -no-reboot \
  -kernel "$vmlinuz" -initrd "$cache/initrd.img" \
  -append "console=ttyAMA0 quiet panic=-1 keypad_tree=$src" \
  -drive "file=$cache/root.img,format=raw,if=none,id=root,snapshot=on" -device virtio-blk-device,drive=root \
  -drive "file=$run_dir/tree.img,format=raw,if=none,id=tree,snapshot=on" -device virtio-blk-device,drive=tree \
  -serial stdio </dev/null 2>&1 | tee "$log"
qrc=${PIPESTATUS[0]}
set -e
end=$(date +%s)

timing="build $((built - start)) s, images $((ready - built)) s, VM $((end - ready)) s, total $((end - start)) s"
if [ "$qrc" -eq 124 ] || [ "$qrc" -eq 137 ]; then
  say "the VM did not finish within $vm_timeout s (KEYPAD_VM_TIMEOUT); serial console: $log"
  exit 1
fi
result=$(tr -d '\r' <"$log" | sed -n 's/^keypad-vm: result \(.*\)$/\1/p' | tail -n1)
if [ -z "$result" ]; then
  say "the VM stopped (qemu status $qrc) without a result; serial console: $log"
  exit 1
fi
say "$result; $timing"
status=$(echo "$result" | sed -n 's/.*status=\([0-9]*\).*/\1/p')
[ "${status:-1}" -eq 0 ] || say "FAILED: $result; serial console: $log"
exit "${status:-1}"
