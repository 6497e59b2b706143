// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// The DirectFB records the module fills, as the device's DirectFB lays them
// out for 32-bit Arm (EABI, hard-float, the C library's default 32-bit
// time_t and long).  Compiled with the module's own options and headers:
// a change to the module's build that would move a field the module writes
// (-D_TIME_BITS=64 grows the events' struct timeval from 8 to 16 bytes and
// shifts key_code from 24 to 32) fails the build here.
#include <cstddef>
#include <sys/time.h>

#include <directfb.h>

extern "C" {
#include <core/input.h>
}

static_assert(sizeof(time_t) == 4 && sizeof(long) == 4, "the device's C library: 32-bit time_t and long");
static_assert(sizeof(struct timeval) == 8);

// DFBInputEvent: the module writes type, flags and key_code, and hands over
// the whole record (timestamp included) for the core to complete.
static_assert(sizeof(DFBInputEvent) == 72);
static_assert(offsetof(DFBInputEvent, clazz) == 0);
static_assert(offsetof(DFBInputEvent, type) == 4 && sizeof(DFBInputEvent::type) == 4);
static_assert(offsetof(DFBInputEvent, device_id) == 8);
static_assert(offsetof(DFBInputEvent, flags) == 12 && sizeof(DFBInputEvent::flags) == 4);
static_assert(offsetof(DFBInputEvent, timestamp) == 16 && sizeof(DFBInputEvent::timestamp) == 8);
static_assert(offsetof(DFBInputEvent, key_code) == 24 && sizeof(DFBInputEvent::key_code) == 4);
static_assert(offsetof(DFBInputEvent, key_id) == 28);
static_assert(offsetof(DFBInputEvent, key_symbol) == 32);
static_assert(offsetof(DFBInputEvent, modifiers) == 36);
static_assert(offsetof(DFBInputEvent, locks) == 40);

// InputDeviceInfo: the open fills the preferred id and the description.
static_assert(sizeof(InputDeviceInfo) == 108);
static_assert(offsetof(InputDeviceInfo, prefered_id) == 0);
static_assert(offsetof(InputDeviceInfo, desc) == 4 && sizeof(DFBInputDeviceDescription) == 104);
static_assert(offsetof(DFBInputDeviceDescription, type) == 0);
static_assert(offsetof(DFBInputDeviceDescription, caps) == 4);
static_assert(offsetof(DFBInputDeviceDescription, min_keycode) == 8);
static_assert(offsetof(DFBInputDeviceDescription, max_keycode) == 12);
static_assert(offsetof(DFBInputDeviceDescription, name) == 24 && sizeof(DFBInputDeviceDescription::name) == 32);
static_assert(offsetof(DFBInputDeviceDescription, vendor) == 56 && sizeof(DFBInputDeviceDescription::vendor) == 40);

// InputDriverInfo: the version and the two names.
static_assert(sizeof(InputDriverInfo) == 120);
static_assert(offsetof(InputDriverInfo, version) == 0 && sizeof(InputDriverInfo::version) == 8);
static_assert(offsetof(InputDriverInfo, name) == 8 && sizeof(InputDriverInfo::name) == 48);
static_assert(offsetof(InputDriverInfo, vendor) == 56 && sizeof(InputDriverInfo::vendor) == 64);

// DFBInputDeviceKeymapEntry: the keymap answer reads code and writes
// identifier, locks and the first symbol.
static_assert(sizeof(DFBInputDeviceKeymapEntry) == 28);
static_assert(offsetof(DFBInputDeviceKeymapEntry, code) == 0);
static_assert(offsetof(DFBInputDeviceKeymapEntry, locks) == 4);
static_assert(offsetof(DFBInputDeviceKeymapEntry, identifier) == 8);
static_assert(offsetof(DFBInputDeviceKeymapEntry, symbols) == 12 && sizeof(DFBInputDeviceKeymapEntry::symbols) == 16);
