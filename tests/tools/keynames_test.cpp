// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// DirectFB's key-name table and the symbol notations of keymaps and scripts.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "keynames.h"

namespace keypad_demo {
namespace {

// Each name must parse in three spellings: as listed, with the DIKS_ prefix, and in lower case.
// Several names may share one symbol; seen lets the reverse lookup be checked only at the first of
// them.
TEST(KeyNames, EveryTableNameReadsBackToItsSymbol) {
  const std::size_t n = key_symbol_count();
  // Without this floor a nearly empty table would pass the loop unnoticed, and an empty one would
  // make n - 1 below wrap around.
  ASSERT_GT(n, 400u);
  std::set<int> seen;
  for (std::size_t i = 0; i < n; ++i) {
    const char* name;
    const DFBInputDeviceKeySymbol sym = key_symbol_at(i, &name);
    SCOPED_TRACE(name);
    DFBInputDeviceKeySymbol got = DIKS_NULL;
    ASSERT_TRUE(parse_key_symbol(name, &got));
    EXPECT_EQ(got, sym);
    ASSERT_TRUE(parse_key_symbol(std::string("DIKS_") + name, &got));
    EXPECT_EQ(got, sym);
    std::string lower = name;
    // tolower is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(parse_key_symbol(lower, &got));
    EXPECT_EQ(got, sym);
    // The name printed for a symbol is the table's first name for it.
    if (seen.insert(sym).second) {
      EXPECT_STREQ(key_symbol_name(sym), name);
      EXPECT_EQ(key_symbol_label(sym), name);
    }
  }
  const char* last;
  EXPECT_EQ(key_symbol_at(n - 1, &last), DIKS_NULL);
  EXPECT_STREQ(last, "NULL");
}

TEST(KeyNames, Notations) {
  struct Case {
    const char* text;
    unsigned symbol;
  } cases[] = {
      {"VOLUME_UP", DIKS_VOLUME_UP},   {"DIKS_VOLUME_UP", DIKS_VOLUME_UP}, {"diks_volume_up", DIKS_VOLUME_UP},
      {"a", DIKS_SMALL_A},             {"A", DIKS_CAPITAL_A},             {"+", DIKS_PLUS_SIGN},
      {"7", DIKS_7},                   {"\xC3\xA9", 0xE9},                {"\xE2\x82\xAC", 0x20AC},
      {"U+00E9", 0xE9},                {"u+41", 'A'},                     {"U+FFFF", 0xFFFF},
      {"U+F04C", DIKS_VOLUME_UP},      {"NULL", 0},                       {"F12", DIKS_F12},
      {"CUSTOM255", DIKS_CUSTOM255},
  };
  // Names ignore case, but a single letter keeps it. UTF-8 yields its code point: C3 A9 gives
  // (0x03 << 6) | 0x29 = 0xE9.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // "NULL" parses to this same starting value, so for that case only the return value shows
    // success.
    DFBInputDeviceKeySymbol got = DIKS_NULL;
    ASSERT_TRUE(parse_key_symbol(c.text, &got));
    EXPECT_EQ(static_cast<unsigned>(got), c.symbol);
  }
  // Symbols end at 0xFFFF, so U+10000 and the four-byte character fail. C0 80 is an overlong form,
  // ED A0 80 a surrogate, and a lone C3 is cut short.
  const char* bad[] = {"", "U+", "U+10000", "U+10FFFF", "U+1234567", "U+12G4", "\xF0\x9F\x98\x80", "\x01", "\x7F", "xy", "VOLUME UP",
                       "\xC3", "\xC0\x80", "\xED\xA0\x80", "\xC3\xA9x", "DIKS_", "SMALL_"};
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    DFBInputDeviceKeySymbol got;
    EXPECT_FALSE(parse_key_symbol(b, &got));
  }
}

TEST(KeyNames, LabelsOfSymbolsWithoutName) {
  EXPECT_EQ(key_symbol_label(static_cast<DFBInputDeviceKeySymbol>(0xE9)), "U+00E9");
  EXPECT_EQ(key_symbol_label(static_cast<DFBInputDeviceKeySymbol>(0x20AC)), "U+20AC");
  // A nameless symbol in the special range is labelled as plain hex, not as a character.
  EXPECT_EQ(key_symbol_label(static_cast<DFBInputDeviceKeySymbol>(DFB_KEY(SPECIAL, 0xFF))), "0xF0FF");
  EXPECT_EQ(key_symbol_name(static_cast<DFBInputDeviceKeySymbol>(0xE9)), nullptr);
}

TEST(KeyNames, ClosestName) {
  // One edit away: the underscore is missing.
  EXPECT_EQ(closest_key_symbol_name("VOLUMEUP"), "VOLUME_UP");
  EXPECT_EQ(closest_key_symbol_name("cursor_upp"), "CURSOR_UP");
  EXPECT_EQ(closest_key_symbol_name("DIKS_CHANEL_UP"), "CHANNEL_UP");
  EXPECT_EQ(closest_key_symbol_name("VOLUME_UP"), "");  // exact: nothing to suggest
  EXPECT_EQ(closest_key_symbol_name("xyzzy"), "");
  EXPECT_EQ(closest_key_symbol_name("ab"), "");
}

}  // namespace
}  // namespace keypad_demo
