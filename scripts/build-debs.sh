#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
#
# The board side's Debian packages (debian/), for this machine's
# architecture and cross-built for armhf, each from a copy of the working
# tree (dpkg-buildpackage writes next to the source); then lintian (no
# error, no warning) and hardening-check on the shipped libraries.
#
#   scripts/build-debs.sh [--out DIR] [--no-checks] [ARCH...]
#       ARCH: default this machine's and armhf (make deb)
#       --out DIR: the results there instead of build/debs
#       --no-checks: the packages only, no lintian, no hardening-check (the
#                    board tests' package run)
#
# Results in build/debs/: the .deb, .changes and .buildinfo files (and the
# source package of the native build), lintian.txt, hardening.txt.  The
# package builds run with the project's warnings as errors
# (KEYPAD_WERROR=ON; debian/rules keeps them off for distributions).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd -P)
out=$src/build/debs
checks=1

say() { echo "build-debs: $*"; }
die() { echo "build-debs: $*" >&2; exit 1; }

arches=()
while [ $# -gt 0 ]; do
  case $1 in
    --out) [ $# -ge 2 ] || die "--out needs a directory"; out=$(realpath -m "$2"); shift 2 ;;
    --no-checks) checks=0; shift ;;
    -*) die "unknown option '$1' (use --out DIR, --no-checks)" ;;
    *) arches+=("$1"); shift ;;
  esac
done
native=$(dpkg --print-architecture)
[ ${#arches[@]} -gt 0 ] || arches=("$native" armhf)

tools=(dpkg-buildpackage dh)
[ $checks -eq 0 ] || tools+=(lintian hardening-check)
for t in "${tools[@]}"; do
  command -v "$t" >/dev/null || { scripts/setup.sh --deb >/dev/null; break; }
done
for a in "${arches[@]}"; do
  case $a in
    "$native") ;;
    armhf) scripts/setup-arm.sh >/dev/null ;;
    *) die "no cross build for '$a' (this machine: $native; cross: armhf)" ;;
  esac
done
for t in "${tools[@]}"; do
  command -v "$t" >/dev/null || die "$t missing after installation"
done

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
mkdir -p "$out"
work=$(mktemp -d "$out/work.XXXXXX")
trap 'rm -rf "$work"' EXIT

built=()
for a in "${arches[@]}"; do
  tree=$work/$a/kyvorkeypad-$version
  mkdir -p "$tree"
  # The working tree as git sees it: tracked and new files, no build trees
  # (outside a git checkout: everything but build trees).
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
      tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$tree"
  else
    tar --exclude='./build*' -cf - . | tar -xf - -C "$tree"
  fi
  rm -f "$out"/*_"$a".deb "$out"/*_"$a".changes "$out"/*_"$a".buildinfo
  say "$a: dpkg-buildpackage (log: $out/build-$a.log)"
  if [ "$a" = "$native" ]; then
    # Source and binary packages.
    args=(-us -uc)
  else
    args=(-us -uc -B -a"$a" -Pcross,nocheck)
  fi
  (cd "$tree" && KEYPAD_WERROR=ON DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" \
     dpkg-buildpackage "${args[@]}") >"$out/build-$a.log" 2>&1 ||
    { tail -n 40 "$out/build-$a.log" >&2; die "$a: dpkg-buildpackage failed (log: $out/build-$a.log)"; }
  for f in "$work/$a"/*.deb "$work/$a"/*.changes "$work/$a"/*.buildinfo "$work/$a"/*.dsc "$work/$a"/*.tar.*; do
    [ -e "$f" ] && mv "$f" "$out/"
  done
  built+=("$out/kyvorkeypad_${version}_$a.changes")
done

if [ $checks -eq 0 ]; then
  say "done: $(cd "$out" && ls ./*.deb | sed 's|^\./||' | tr '\n' ' ')"
  exit 0
fi

# lintian: every tag of severity warning or error fails (overrides only
# with a written reason, in debian/*.lintian-overrides).
say "lintian ${built[*]##*/}"
set +e
lintian --fail-on error,warning --display-info --info "${built[@]}" >"$out/lintian.txt" 2>&1
lrc=$?
set -e
cat "$out/lintian.txt"
[ $lrc -eq 0 ] || die "lintian found errors or warnings (exit $lrc): $out/lintian.txt"

# hardening-check on the libraries each package ships: the stack protector,
# _FORTIFY_SOURCE, RELRO and BIND_NOW.  Not control-flow protection: Debian
# 12's C start files carry no CET property, so no library linked here has
# it (Debian's own DirectFB drivers neither).
: >"$out/hardening.txt"
hrc=0
for a in "${arches[@]}"; do
  x=$work/x-$a
  dpkg-deb -x "$out/libdirectfb-kyvorkeypad-bridge_${version}_$a.deb" "$x"
  while IFS= read -r -d '' so; do
    hardening-check --nocfprotection "$so" >>"$out/hardening.txt" 2>&1 || hrc=1
  done < <(find "$x" -name '*.so' -type f -print0 | sort -z)
done
sed "s|$work/x-||" "$out/hardening.txt"
[ $hrc -eq 0 ] || die "hardening-check failed: $out/hardening.txt"
say "done: $(cd "$out" && ls ./*.deb | sed 's|^\./||' | tr '\n' ' ')"
