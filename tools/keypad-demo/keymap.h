// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keymap.h - the demo's keymap file: which symbol the key-symbol callback
// answers for each hardware key code.
//
//   # comment
//   CODE SYMBOL [KEY]   one mapping per line
//
// CODE is 0..255, decimal (leading zeros stay decimal) or 0x hex.  SYMBOL is
// a DirectFB key-symbol name ("VOLUME_UP", "DIKS_VOLUME_UP"), one character
// ("a") or U+XXXX; see parse_key_symbol().  A code not listed, or listed
// with NULL, is no key of the keypad: the callback answers 0 for it.  KEY,
// optional, is the character typed for that code in live mode (one printable
// ASCII character other than '#', 'p' and 'q').
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <directfb.h>

#include "kyvorkeypad.h"

namespace keypad_demo {

struct Keymap {
  std::array<DFBInputDeviceKeySymbol, 256> symbol{};  // by code; 0 = not a key
  std::array<int, 256> line{};                          // line of the mapping, 0 = none
  std::array<char, 256> key{};                          // live mode's key for the code, 0 = none

  // The lowest code whose symbol is `s`, or -1.  Codes mapped to NULL are
  // not keys and are never found.
  int code_of(DFBInputDeviceKeySymbol s) const;
  int size() const;  // codes mapped to a symbol other than NULL
  // The code bound to a typed character, or -1.
  int code_of_key(char c) const;
};

// Parse a whole keymap file.  On error, *error is "file:line: what is wrong"
// and false is returned.
bool parse_keymap(std::string_view text, const std::string& file, Keymap* out, std::string* error);

// Read and parse a keymap file; errors as above, or "file: cannot read: why".
bool load_keymap(const std::string& path, Keymap* out, std::string* error);

// The key-symbol callback is a plain function without a context pointer:
// it answers from one process-wide table, installed here before the device
// is opened.
void install_keymap(const Keymap& keymap);
DFBInputDeviceKeySymbol keymap_callback(int code);

// Parse a number as keymaps and key scripts write numbers: decimal or 0x
// hex, optionally negative when `allow_sign`; false when it is not a number
// or does not fit in [lo, hi].
bool parse_integer(std::string_view text, long long lo, long long hi, long long* value, bool allow_sign = false);

}  // namespace keypad_demo
