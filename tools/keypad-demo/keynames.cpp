// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keynames.cpp - DirectFB's key-symbol name table and the symbol notations.
#include "keynames.h"

#include "keypad_runtime.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include <directfb_keynames.h>

namespace keypad_demo {
namespace {

// DirectFB's own table: {symbol, name} pairs, ending with {DIKS_NULL, "NULL"}.
DirectFBKeySymbolNames(kSymbolNames);

constexpr std::size_t kSymbolNameCount = sizeof(kSymbolNames) / sizeof(kSymbolNames[0]);

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string_view strip_prefix(std::string_view text) {
  if (text.size() > 5 && iequal(text.substr(0, 5), "DIKS_")) return text.substr(5);
  return text;
}


}  // namespace

const char* key_symbol_name(DFBInputDeviceKeySymbol symbol) {
  for (const auto& e : kSymbolNames)
    if (e.symbol == symbol) return e.name;
  return nullptr;
}

std::string key_symbol_label(DFBInputDeviceKeySymbol symbol) {
  if (const char* name = key_symbol_name(symbol)) return name;
  char buf[16];
  const unsigned v = static_cast<unsigned>(symbol);
  if (DFB_KEY_TYPE(v) == DIKT_UNICODE)
    std::snprintf(buf, sizeof buf, "U+%04X", v);
  else
    std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

bool parse_key_symbol(std::string_view text, DFBInputDeviceKeySymbol* symbol) {
  if (text.empty()) return false;

  // A table name first: the table's "0".."9" are the digits themselves, so
  // a one-character text means the same either way.
  const std::string_view bare = strip_prefix(text);
  for (const auto& e : kSymbolNames) {
    if (iequal(bare, e.name) && (bare.size() > 1 || bare == e.name)) {
      *symbol = e.symbol;
      return true;
    }
  }

  // DirectFB's key symbols are 16-bit values (the Unicode characters of the
  // Basic Multilingual Plane below 0xF000 and its own keys above).
  uint32_t cp;
  if (!text.empty() &&
      keypad_utf8_decode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), &cp) == text.size()) {
    if (cp < 0x20 || cp == 0x7F || cp > 0xFFFF) return false;  // control characters: use their names
    *symbol = static_cast<DFBInputDeviceKeySymbol>(cp);
    return true;
  }

  if (text.size() >= 3 && text.size() <= 6 && (text[0] == 'U' || text[0] == 'u') && text[1] == '+') {
    uint32_t v = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
      const char c = text[i];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    if (v > 0xFFFF) return false;
    *symbol = static_cast<DFBInputDeviceKeySymbol>(v);
    return true;
  }
  return false;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      const bool same = std::toupper(static_cast<unsigned char>(a[i - 1])) ==
                        std::toupper(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

std::string closest_key_symbol_name(std::string_view text) {
  const std::string_view bare = strip_prefix(text);
  if (bare.size() < 3 || bare.size() > 64) return {};
  // Close enough to be a slip of the keyboard: a third of the name at most.
  const std::size_t allowed = std::max<std::size_t>(1, bare.size() / 3);
  std::size_t best = SIZE_MAX;
  const char* best_name = nullptr;
  for (const auto& e : kSymbolNames) {
    const std::size_t len = std::strlen(e.name);
    if (len + allowed < bare.size() || bare.size() + allowed < len) continue;  // too far apart anyway
    const std::size_t d = edit_distance(bare, e.name);
    if (d < best) {
      best = d;
      best_name = e.name;
    }
  }
  if (best_name && best > 0 && best <= allowed) return best_name;
  return {};
}

std::size_t key_symbol_count() { return kSymbolNameCount; }

DFBInputDeviceKeySymbol key_symbol_at(std::size_t i, const char** name) {
  *name = kSymbolNames[i].name;
  return kSymbolNames[i].symbol;
}

}  // namespace keypad_demo
