// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keynames.h - DirectFB key-symbol names, from DirectFB's own table
// (directfb_keynames.h), and the symbol notations of the demo's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <directfb.h>

namespace keypad_demo {

// The name DirectFB gives a symbol ("VOLUME_UP", "SMALL_A", "NULL"), or null
// when the table has none.
const char* key_symbol_name(DFBInputDeviceKeySymbol symbol);

// For printing: the table's name, else "U+00E9" for a Unicode character and
// "0xF0AB" for any other value.  Never empty.
std::string key_symbol_label(DFBInputDeviceKeySymbol symbol);

// A symbol written in a keymap or a key script:
//   a table name, with or without the prefix "DIKS_", any letter case
//   ("VOLUME_UP", "DIKS_VOLUME_UP", "volume_up");
//   a single character, ASCII or one UTF-8 encoded character ("a", "+", "é"),
//   which stands for itself (DirectFB's Unicode symbols);
//   U+XXXX, 1 to 4 hex digits.
// Symbols are 16-bit values: characters beyond U+FFFF have none.
// Returns false when the text is none of these.
bool parse_key_symbol(std::string_view text, DFBInputDeviceKeySymbol* symbol);

// The table name closest to `text` (by edit distance, ignoring case and a
// "DIKS_" prefix), for "did you mean" hints; empty when nothing is close.
std::string closest_key_symbol_name(std::string_view text);

// The number of names in DirectFB's table and the i-th entry (for tests).
std::size_t key_symbol_count();
DFBInputDeviceKeySymbol key_symbol_at(std::size_t i, const char** name);

// Edit distance between two texts, ignoring ASCII letter case.
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace keypad_demo
