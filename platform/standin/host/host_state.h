// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// host_state.h - the desktop host's own state (internal to libkeypad_host):
// what DirectFB's input core keeps of the open device, the events, and what
// the host records of the module's calls.  The module's world (clock, sleep,
// faults) is the host core's.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "keypad_host_probe.h"

// The input core's device record.
struct __DFB_CoreInputDevice {
  unsigned int id;        // the device id DirectFB assigned (the preferred one)
  keypad_host::Host::State* host;
};

namespace keypad_host {

// The host core's settings with the fields `change` assigns: read whole,
// changed, set whole.
template <class Change>
int change_settings(Change change) {
  KhcSettings s = khc_settings();
  change(s);
  return khc_set_settings(&s);
}

struct Host::State {
  mutable std::mutex m;
  std::condition_variable cv;

  // module
  const InputDriverFuncs* funcs = nullptr;  // null: no module loaded

  // device
  CoreInputDevice device{};
  bool open = false;
  void* driver_data = reinterpret_cast<void*>(kDriverDataFill);
  InputDriverInfo driver_info;
  InputDeviceInfo device_info;
  std::vector<DFBInputDeviceKeySymbol> keymap;
  std::vector<DFBInputDeviceKeymapEntry> keymap_entries;
  int min_keycode = 0;
  // The input core's state of the open device (reset at every open).
  unsigned modifiers = 0;
  unsigned locks = 0;
  // Calls under way from other threads that use the device record
  // (ioctl, device_active); the close waits for them before the module
  // frees the record.
  unsigned device_calls = 0;

  // what the host records
  std::vector<uint32_t> sleeps;  // since open
  std::vector<Event> events;
  std::vector<std::function<void(const Event&)>> subscribers;
  std::function<void(TestHost::ConfigStage)> config_hook;
  std::vector<Warning> warnings;
  bool print_warnings = false;
  std::vector<TestHost::ThreadCreate> creates;

  // What a new load starts from.
  void reset_records() {
    sleeps.clear();
    events.clear();
    warnings.clear();
    creates.clear();
    config_hook = nullptr;
  }
};

}  // namespace keypad_host
