// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// live_keys.h - what the SAR keypad reports in keypad-demo --live, decided by
// the keys typed on the terminal.
//
// A terminal sends a character when a key goes down and, while it is held,
// sends it again and again (its auto-repeat: the first repeat after about
// half a second, then some 30 a second); it never says when the key goes up.
// So a typed key stays down for `hold_us` (longer than the terminal's repeat
// delay, so that a held key is not let go before its first repeat), and
// each repeat keeps it down for `gap_us` more (longer than the time between
// two repeats).  While it is down, the keypad reports it at every read; the
// reads carry the repeat flag once the key has been down for
// `repeat_after_us` (never, by default: the multi-function key's bound then
// decides a hold, as with examples/mfk.ini).  The keypad reports one key at
// a time: another key typed replaces the one down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <directfb_keyboard.h>

namespace keypad_demo {

// A key typed on the terminal, as the bytes it sent tell it: a printable
// ASCII character (c), a control character (c, label "Ctrl-C"), a UTF-8
// character (its symbol, label "'é'"), a special key (Enter, the arrows,
// F1-F12, Home ...: the symbols it stands for, its name as label), or what
// is none of these (label "bytes 1B 5B 39 39 7E": bound to nothing).
//
// A key with modifiers (xterm's CSI 1;M X and CSI N;M ~, Shift-Tab, ESC
// before a character for Alt) is the key itself, and says so: its label
// names the modifiers ("Shift-F5", "Ctrl-F1", "Alt-Up", "Alt-'a'") and
// `modified` is set; the keypad has no modifier keys.
struct TypedKey {
  std::string label;
  char c = 0;  // the ASCII byte, 0 for others
  DFBInputDeviceKeySymbol sym[2] = {DIKS_NULL, DIKS_NULL};
  bool modified = false;
};

// The name of the terminal key that types `sym` ("F1", "Home"), or null.
const char* special_key_name(DFBInputDeviceKeySymbol sym);

// What one read of the terminal sent, key by key.
std::vector<TypedKey> decode_terminal(const unsigned char* bytes, std::size_t n);

struct LiveKeys {
  static constexpr uint64_t kNever = UINT64_MAX;
  uint64_t hold_us = 600000;
  uint64_t gap_us = 200000;
  uint64_t repeat_after_us = kNever;

  // A character for `code` arrived at `now_us`.  True when it pressed the
  // key, false when it was the terminal's repeat of the key already down.
  bool typed(int code, uint64_t now_us);
  // What a read at `now_us` reports: false for no key, else the code and
  // the repeat flag.
  bool report(uint64_t now_us, int* code, int* repeat) const;

 private:
  int key_ = -1;
  uint64_t down_since_ = 0, until_ = 0;
};

}  // namespace keypad_demo
