#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# The desktop host's key identifier table, platform/standin/host/keypad_host_symbol_ids.inc,
# from the real input core: every key symbol of DirectFB's table pressed
# through keypad-dfb-app (the bridge in Debian's DirectFB 1.7), and the
# identifier the core gave each key event.
#
#   tests/directfb/symbol_ids.sh [BUILD_DIR]          regenerate the file (default build/default)
#   tests/directfb/symbol_ids.sh --check [BUILD_DIR]  change nothing; fail when the file is not
#                                                     what the real core gives now, or when the
#                                                     desktop host (host_events) completes any of
#                                                     these events otherwise than the real core
#                                                     (CTest directfb.symbol_ids)
#
# SYMBOL_IDS_APP and SYMBOL_IDS_HOST, when set, are the two programs' commands
# (','-separated words, e.g. with an emulator in front) instead of BUILD_DIR's;
# SYMBOL_IDS_KEYNAMES, DirectFB's directfb_keynames.h (default: pkg-config's).
set -euo pipefail
cd "$(dirname "$0")/../.."
check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
build=${1:-build/default}
IFS=, read -r -a app <<< "${SYMBOL_IDS_APP:-$build/tools/keypad-dfb-app/keypad-dfb-app}"
IFS=, read -r -a host <<< "${SYMBOL_IDS_HOST:-$build/tests/directfb/host_events}"
inc=platform/standin/host/keypad_host_symbol_ids.inc
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
names=${SYMBOL_IDS_KEYNAMES:-$(pkg-config --variable=includedir directfb)/directfb/directfb_keynames.h}
grep -oE '\{ DIKS_[A-Z0-9_]+, "[^"]+" \}' "$names" | sed -E 's/\{ DIKS_([A-Z0-9_]+), .*/\1/' | grep -vx NULL > "$tmp/names"
[ -s "$tmp/names" ] || { echo "symbol_ids.sh: no key symbol names in $names" >&2; exit 2; }
split -l 250 "$tmp/names" "$tmp/chunk."
# Each event as both print it; the buffer's GLOBAL flag and the device line's
# max_axis/max_button differ by design (see differential.cmake).
events() { awk '$2 ~ /^KEY/ { sub(/\|GLOBAL/, ""); print }'; }
for c in "$tmp"/chunk.*; do
  awk '{ printf "%d %s\n", NR, $1 }' "$c" > "$c.keymap"
  awk '{ printf "press %d\n", NR }' "$c" > "$c.keys"
  "${app[@]}" --no-time -k "$c.keymap" "$c.keys" 2> "$c.app.err" | events > "$c.app" ||
    { echo "symbol_ids.sh: keypad-dfb-app failed:" >&2; cat "$c.app.err" >&2; exit 2; }
  [ -s "$c.app" ] || { echo "symbol_ids.sh: no event through DirectFB:" >&2; cat "$c.app.err" >&2; exit 2; }
  if [ "$check" = 1 ]; then
    "${host[@]}" "$c.keymap" "$c.keys" 2> "$c.host.err" | events > "$c.host" ||
      { echo "symbol_ids.sh: host_events failed:" >&2; cat "$c.host.err" >&2; exit 2; }
    if ! diff -u --label "real DirectFB" --label "desktop host" "$c.app" "$c.host" > "$c.diff"; then
      echo "symbol_ids.sh: the desktop host completes key events otherwise than the real core:" >&2
      head -40 "$c.diff" >&2
      exit 1
    fi
  fi
  awk '$2 == "KEYPRESS" { print $8, $10 }' "$c.app" >> "$tmp/pairs"
done
awk '$2 != "UNKNOWN"' "$tmp/pairs" | sort -u > "$tmp/map"
{
  echo "// SPDX-License-Identifier: LGPL-2.1-or-later"
  echo "// Copyright (C) 2026 the kyvorkeypad authors"
  echo "// keypad_host_symbol_ids.inc - the key identifier DirectFB's input core (1.7.7,"
  echo "// observed through the bridge) gives a key event whose keymap entry has no"
  echo "// identifier (DIKI_UNKNOWN), by the entry's symbol.  Symbols not listed"
  echo "// keep DIKI_UNKNOWN.  Regenerate with tests/directfb/symbol_ids.sh."
  awk '{ printf "{DIKS_%s, DIKI_%s},\n", $1, $2 }' "$tmp/map"
} > "$tmp/inc"
if [ "$check" = 1 ]; then
  if ! diff -u --label "$inc" --label "from the real core" "$inc" "$tmp/inc" >&2; then
    echo "symbol_ids.sh: $inc is not what the real core gives (above); regenerate: tests/directfb/symbol_ids.sh" >&2
    exit 1
  fi
  echo "symbol_ids.sh: $(wc -l < "$tmp/names") symbols pressed, $(wc -l < "$tmp/map") with an identifier: $inc is the real core's, and the desktop host's events are the same"
else
  cp "$tmp/inc" "$inc"
  echo "symbol_ids.sh: $(wc -l < "$tmp/map") symbols with an identifier -> $inc"
fi
