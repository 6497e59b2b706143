#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# Remove what an install (make install, cmake --install) put under PREFIX,
# by the list that install left there, share/kyvorkeypad/install_manifest.txt
# (paths relative to the prefix), and then the directories it leaves empty.
# Another install, into another prefix or staging directory, keeps its own
# list and is not touched.
#
#   scripts/uninstall.sh PREFIX        PREFIX with DESTDIR before it, if the install had one
set -euo pipefail
if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: scripts/uninstall.sh PREFIX" >&2
  exit 2
fi
prefix=${1%/}
[ -n "$prefix" ] || prefix=/
manifest=$prefix/share/kyvorkeypad/install_manifest.txt
if [ ! -f "$manifest" ]; then
  echo "uninstall.sh: $manifest: no install manifest (nothing was installed there, or it was removed)" >&2
  exit 2
fi
mapfile -t files < "$manifest"
n=0 skipped=0
for i in "${!files[@]}"; do
  f=${files[$i]}
  case /$f/ in
    //|*/../*|*/./*|///*)
      echo "uninstall.sh: $manifest:$((i + 1)): '$f' is not a path under the prefix: left alone" >&2
      skipped=$((skipped + 1))
      continue ;;
  esac
  if [ -e "$prefix/$f" ] || [ -L "$prefix/$f" ]; then
    rm -f -- "$prefix/$f"
    n=$((n + 1))
  fi
done
for f in "${files[@]}"; do
  d=$(dirname -- "$f")
  while [ "$d" != . ] && [ "$d" != / ]; do
    rmdir -- "$prefix/$d" 2> /dev/null || break
    d=$(dirname -- "$d")
  done
done
echo "uninstall.sh: removed $n files under $prefix"
[ "$skipped" = 0 ]
