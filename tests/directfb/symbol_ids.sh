#!/usr/bin/env bash
# Regenerate platform/host/keypad_host_symbol_ids.inc from the real input core:
# every key symbol of DirectFB's table through keypad-dfb-app (the bridge in
# Debian's DirectFB 1.7), and the identifier the core gave each key event.
#   tests/directfb/symbol_ids.sh [BUILD_DIR]      (default build/default)
set -euo pipefail
cd "$(dirname "$0")/../.."
app=${1:-build/default}/tools/keypad-dfb-app/keypad-dfb-app
inc=platform/host/keypad_host_symbol_ids.inc
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
names=$(pkg-config --variable=includedir directfb)/directfb/directfb_keynames.h
grep -oE '\{ DIKS_[A-Z0-9_]+, "[^"]+" \}' "$names" | sed -E 's/\{ DIKS_([A-Z0-9_]+), .*/\1/' | grep -vx NULL > "$tmp/names"
split -l 250 "$tmp/names" "$tmp/chunk."
for c in "$tmp"/chunk.*; do
  awk '{ printf "%d %s\n", NR, $1 }' "$c" > "$c.keymap"
  awk '{ printf "press %d\n", NR }' "$c" > "$c.keys"
  "$app" --no-time -k "$c.keymap" "$c.keys" 2> /dev/null | awk '$2 == "KEYPRESS" { print $8, $10 }'
done | awk '$2 != "UNKNOWN"' | sort -u > "$tmp/map"
{
  echo "// keypad_host_symbol_ids.inc - the key identifier DirectFB's input core (1.7.7,"
  echo "// observed through the bridge) gives a key event whose keymap entry has no"
  echo "// identifier (DIKI_UNKNOWN), by the entry's symbol.  Symbols not listed"
  echo "// keep DIKI_UNKNOWN.  Regenerate with tests/directfb/symbol_ids.sh."
  awk '{ printf "{DIKS_%s, DIKI_%s},\n", $1, $2 }' "$tmp/map"
} > "$inc"
echo "symbol_ids.sh: $(wc -l < "$tmp/map") symbols with an identifier -> $inc"
