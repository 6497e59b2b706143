// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keymap.cpp - the keymap file and the demo's key-symbol callback.
#include "keymap.h"

#include <atomic>
#include <climits>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "keynames.h"
#include "keypad_runtime.h"
#include "textutil.h"

namespace keypad_demo {

int Keymap::code_of(DFBInputDeviceKeySymbol s) const {
  // Zero marks an unmapped code, so searching for it would return the first code that is not a
  // key.
  if (s == 0) return -1;
  for (int c = 0; c < 256; ++c)
    if (symbol[c] == s) return c;
  return -1;
}

int Keymap::code_of_key(char c) const {
  // Codes without a bound character hold 0 in `key`, so a NUL must not match them.
  if (!c) return -1;
  for (int k = 0; k < 256; ++k)
    if (key[k] == c) return k;
  return -1;
}

int Keymap::size() const {
  int n = 0;
  for (auto s : symbol) n += s != 0;
  return n;
}

// `*value` is written only on success, so a caller's earlier value survives a false return.
bool parse_integer(std::string_view t, long long lo, long long hi, long long* value, bool allow_sign) {
  bool neg = false;
  if (allow_sign && !t.empty() && (t[0] == '-' || t[0] == '+')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  // Also catches a lone sign: "-" with allow_sign is empty once the sign is removed.
  if (t.empty()) return false;
  unsigned base = 10;
  // A bare "0x" is too short for this branch, stays decimal and fails at the 'x'. "0x1F" becomes
  // "1F" in base 16: 1 * 16 + 15 = 31.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  unsigned long long v = 0;
  for (char c : t) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    v = v * base + d;
    // Tested after each digit, so v is at most 2^40 before the next step and v * 16 + 15 cannot
    // wrap, however long the text. It also keeps the negation below in range.
    if (v > (1ull << 40)) return false;  // far beyond any range asked for
  }
  const long long s = neg ? -static_cast<long long>(v) : static_cast<long long>(v);
  if (s < lo || s > hi) return false;
  *value = s;
  return true;
}

namespace {
// DirectFB's key names as the demo reads them, for the shared reader.
int read_symbol(void*, const char* text, int32_t* symbol) {
  DFBInputDeviceKeySymbol s;
  if (!parse_key_symbol(text, &s)) return 0;
  *symbol = static_cast<int32_t>(s);
  return 1;
}
void symbol_hint(void*, const char* text, char* buf, std::size_t len) {
  std::snprintf(buf, len, "%s", closest_key_symbol_name(text).c_str());
}
const KeypadSymbolReader kReader = {read_symbol, symbol_hint, nullptr};
}  // namespace

bool parse_keymap(std::string_view text, const std::string& file, Keymap* out, std::string* error) {
  KeypadKeymap km;
  char err[2048];
  // Parsing fills the local `km`, so a failure leaves `*out` as it was.
  if (keypad_keymap_parse(text.data(), text.size(), file.c_str(), &kReader, &km, err, sizeof err) != 0) {
    *error = err;
    return false;
  }
  // All 256 entries are replaced, so nothing from an earlier keymap in `*out` remains.
  for (int c = 0; c < 256; ++c) {
    out->symbol[c] = static_cast<DFBInputDeviceKeySymbol>(km.symbol[c]);
    out->line[c] = km.line[c];
    out->key[c] = km.key[c];
  }
  return true;
}

bool load_keymap(const std::string& path, Keymap* out, std::string* error) {
  std::string text;
  if (!read_file(path, &text, error)) return false;
  return parse_keymap(text, path, out, error);
}

namespace {
// Read by the module's polling thread and keymap queries; written only
// before an open.  Relaxed atomics keep a reader from ever seeing a torn value.
std::atomic<int32_t> g_table[256];
}  // namespace

void install_keymap(const Keymap& keymap) {
  // Each entry is atomic, but the table as a whole is not: a reader running during this loop could
  // see old and new entries mixed.
  for (int c = 0; c < 256; ++c) g_table[c].store(static_cast<int32_t>(keymap.symbol[c]), std::memory_order_relaxed);
}

DFBInputDeviceKeySymbol keymap_callback(int code) {
  // Keeps the index inside the table; an out-of-range code gets the same 0 as an unmapped one.
  if (code < 0 || code > 255) return static_cast<DFBInputDeviceKeySymbol>(0);
  return static_cast<DFBInputDeviceKeySymbol>(g_table[code].load(std::memory_order_relaxed));
}

}  // namespace keypad_demo
