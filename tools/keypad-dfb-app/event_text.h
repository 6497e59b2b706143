// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// event_text.h - DirectFB input devices and events as text, one line each,
// every field by name: the transcripts of keypad-dfb-app, and the same
// records from the desktop host for the differential test.
#pragma once

#include <string>

#include <directfb.h>

namespace keypad_dfb {

// "device 0x11 "keypadKeypad" vendor "Kyvor" type KEYBOARD caps KEYS keycodes 0..255"
std::string device_text(unsigned id, const DFBInputDeviceDescription& desc);

// "KEYPRESS device 0x11 code 0x0A symbol VOLUME_UP id UNKNOWN flags KEYCODE|KEYID|KEYSYMBOL
//  modifiers 0x0 locks 0x0 time 1767225600.010000" (time "-" when !with_time)
std::string event_text(const DFBInputEvent& e, bool with_time);

// Names from DirectFB's own tables; "0x..." for what they do not name.
std::string key_id_name(DFBInputDeviceKeyIdentifier id);
std::string event_flags_text(unsigned flags);
std::string event_type_name(DFBInputEventType type);

}  // namespace keypad_dfb
