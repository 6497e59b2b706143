// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// event_text.cpp - DirectFB input devices and events as text (event_text.h).
#include "event_text.h"

#include <cstdio>

#include <directfb_keynames.h>
#include <directfb_strings.h>

#include "keynames.h"

namespace keypad_dfb {

namespace {

// Each macro from DirectFB's headers defines an array of value and name pairs. In the unnamed
// namespace the arrays stay private to this source.
DirectFBKeyIdentifierNames(g_key_ids);
DirectFBInputDeviceTypeFlagsNames(g_types);
DirectFBInputDeviceCapabilitiesNames(g_caps);

// width is the least number of digits after "0x": hex(5, 2) gives "0x05", hex(5) gives "0x5".
std::string hex(unsigned v, int width = 0) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*X", width, v);
  return buf;
}

struct FlagName {
  unsigned flag;
  const char* name;
};

// Bit names joined with '|', leftover bits in hex; "NONE" for 0.
template <typename Table, typename Bit>
std::string bits(unsigned v, const Table& table, Bit bit_of) {
  if (v == 0) return "NONE";
  std::string out;
  for (const auto& e : table) {
    // The tables name their value field differently (flag, type, capability), so the caller's
    // bit_of picks it out.
    const unsigned bit = static_cast<unsigned>(bit_of(e));
    // A single bit ANDed with itself minus one is 0; a mask such as 0x6 leaves 0x6 & 0x5 = 0x4 and
    // is skipped, so it can't swallow the bits it combines.
    if (bit == 0 || (bit & (bit - 1)) != 0) continue;  // NONE and ALL-style entries
    if (v & bit) {
      if (!out.empty()) out += "|";
      out += e.name;
      // Clearing each named bit leaves only the unnamed ones for the hex tail: 0x5 with only 0x1
      // named "A" gives "A|0x4".
      v &= ~bit;
    }
  }
  if (v) {
    if (!out.empty()) out += "|";
    out += hex(v);
  }
  return out;
}

// Names come out in this table's order; a flag without an entry here shows up as hex.
const FlagName g_event_flags[] = {
    {DIEF_TIMESTAMP, "TIMESTAMP"}, {DIEF_AXISABS, "AXISABS"},   {DIEF_AXISREL, "AXISREL"},
    {DIEF_KEYCODE, "KEYCODE"},     {DIEF_KEYID, "KEYID"},       {DIEF_KEYSYMBOL, "KEYSYMBOL"},
    {DIEF_MODIFIERS, "MODIFIERS"}, {DIEF_LOCKS, "LOCKS"},       {DIEF_BUTTONS, "BUTTONS"},
    {DIEF_GLOBAL, "GLOBAL"},       {DIEF_REPEAT, "REPEAT"},     {DIEF_FOLLOW, "FOLLOW"},
    {DIEF_MIN, "MIN"},             {DIEF_MAX, "MAX"},
};

}  // namespace

std::string key_id_name(DFBInputDeviceKeyIdentifier id) {
  if (id == DIKI_UNKNOWN) return "UNKNOWN";
  for (const auto& e : g_key_ids)
    if (e.identifier == id) return e.name;
  return hex(static_cast<unsigned>(id));
}

std::string event_flags_text(unsigned flags) { return bits(flags, g_event_flags, [](const FlagName& e) { return e.flag; }); }

std::string event_type_name(DFBInputEventType type) {
  switch (type) {
    case DIET_KEYPRESS: return "KEYPRESS";
    case DIET_KEYRELEASE: return "KEYRELEASE";
    case DIET_BUTTONPRESS: return "BUTTONPRESS";
    case DIET_BUTTONRELEASE: return "BUTTONRELEASE";
    case DIET_AXISMOTION: return "AXISMOTION";
    default: return "TYPE(" + std::to_string(static_cast<int>(type)) + ")";
  }
}

std::string device_text(unsigned id, const DFBInputDeviceDescription& d) {
  std::string s = "device " + hex(id, 2) + " \"" + std::string(d.name) + "\" vendor \"" + std::string(d.vendor) + "\"";
  s += " type " + bits(static_cast<unsigned>(d.type), g_types, [](const auto& e) { return e.type; });
  s += " caps " + bits(static_cast<unsigned>(d.caps), g_caps, [](const auto& e) { return e.capability; });
  s += " keycodes " + std::to_string(d.min_keycode) + ".." + std::to_string(d.max_keycode);
  s += " max_axis " + std::to_string(static_cast<int>(d.max_axis)) + " max_button " + std::to_string(static_cast<int>(d.max_button));
  return s;
}

std::string event_text(const DFBInputEvent& e, bool with_time) {
  char code[16];
  // A key_code of -1 prints as 0xFFFFFFFF, ten characters and the terminator, which fits code.
  std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(e.key_code));
  std::string s = event_type_name(e.type);
  // KEYPRESS gets two blanks and KEYRELEASE is ten long already, so the fields after both line up.
  s.resize(10, ' ');
  s += " device " + hex(e.device_id, 2);
  s += std::string(" code ") + code;
  s += " symbol " + keypad_demo::key_symbol_label(e.key_symbol);
  s += " id " + key_id_name(e.key_id);
  s += " flags " + event_flags_text(static_cast<unsigned>(e.flags));
  s += " modifiers " + hex(static_cast<unsigned>(e.modifiers));
  s += " locks " + hex(static_cast<unsigned>(e.locks));
  if (with_time) {
    char t[48];
    // Microseconds need their leading zeros: 10000 prints as ".010000". Two 20-character numbers
    // would fill t exactly, terminator included.
    std::snprintf(t, sizeof t, " time %lld.%06ld", static_cast<long long>(e.timestamp.tv_sec),
                  static_cast<long>(e.timestamp.tv_usec));
    s += t;
  } else {
    // The field stays, with a fixed value, so that records of different runs can be compared as
    // text.
    s += " time -";
  }
  return s;
}

}  // namespace keypad_dfb
