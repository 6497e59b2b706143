// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keypad_host.h - a desktop DirectFB input core for the keypad module.
//
// Does the input core's side of the device's DirectFB the way DirectFB does:
// opens the module file with dlopen so that its constructor registers through
// real libdirect into dfb_input_modules, finds the entry by name and ABI,
// calls GetAvailable, GetDriverInfo and OpenDevice, reads the keymap for
// min_keycode..max_keycode through GetKeymapEntry, and completes and hands on
// every event the module dispatches.  The host core (platform/standin/hostcore) owns
// what the module's polling loop sees of the world (the sleep, the time of
// day, the allocator, thread creation), so that the tools and tests can step
// the loop cycle by cycle on a virtual clock, without any hook in the module.
//
// This header is the tools' runtime: load, open, close, step, events and
// settings.  Tests and benchmarks reach the faults and probes through
// keypad_host_probe.h (keypad_host::TestHost).
//
// One Host per process at a time (the module's settings are process-wide,
// and so are dfb_input_modules and dfb_config).
//
// Every member may be called from any thread.  Two exceptions: a subscriber
// (on_event) runs on the polling thread inside its dispatch and must not call
// step(), close(), unload() or open(); and only one thread at a time should
// step.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <directfb.h>

extern "C" {
#include <core/input.h>
#include <misc/conf.h>
}

#include "host_core.h"
#include "kyvorkeypad.h"

namespace keypad_host {

// Result codes, the request code, the off record and the timing snapshot:
// kyvorkeypad_abi.h (KEYPAD_DFB_OK, ...), as the module and every caller
// name them.

// The virtual clock's start, set at every load: 2026-01-01T00:00:00Z, in
// microseconds since the epoch.
constexpr uint64_t kEpochUs = KHC_EPOCH_US;

// The path of the module's configuration file, as the module opens it.
constexpr const char* kConfigIniPath = KHC_CONFIG_INI_PATH;

// One event as the module handed it to dfb_input_dispatch, and as the input
// core passed it on after completing it.
struct Event {
  DFBInputEvent received;   // the module's record, as it was at the call
  DFBInputEvent delivered;  // after the core's time stamp, key id and symbol
  uint64_t time_us;         // host clock at dispatch (virtual in stepped mode)
  uint64_t cycle;           // polling cycles completed before this dispatch
};

// The module's exported surface, its ten names, as the host core found them
// in the loaded module (null where a name is missing).
struct ModuleExports : KhcExports {
  ModuleExports() : KhcExports{} {}
  bool complete() const;
};

// The five timing globals at one moment, each read whole.
KeypadTimingSnapshot read_timing(const ModuleExports& x);
void write_timing(const ModuleExports& x, const KeypadTimingSnapshot& t);

// Two records alike, field by field (the C record has padding: no memcmp).
inline bool same_record(const MultiFuncKeyInfo& a, const MultiFuncKeyInfo& b) {
  return a.bEnable == b.bEnable && a.u32TimeBound == b.u32TimeBound && a.u8NorvikKeycode == b.u8NorvikKeycode &&
         a.u8OriKeycode == b.u8OriKeycode && a.u8ExtKeycode == b.u8ExtKeycode;
}

// A place of an installed tree, found from where this library is: the
// environment variable `env` when it is set and not empty; else `relative`
// (to this library's directory), made absolute, when `probe` (a path
// inside it; null: the place itself) exists there; else `built`, the build
// tree's.  A tree installed anywhere finds its own parts.
std::string installed_path(const char* env, const char* relative, const char* probe, const std::string& built);

enum class Pace {
  Stepped,  // the loop's sleep blocks until step(); time is virtual
  Real,     // real usleep and gettimeofday
};

class Host {
 public:
  Host();
  ~Host();  // closes an open device and unloads the module
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // ---- module ----
  // dlopen(path, RTLD_NOW); finds "keypad_input" in dfb_input_modules with
  // ABI 7 and binds the module's imports to the host core (its table:
  // khc_imports()).  false with *error set when the file does not load or
  // registers nothing usable (then nothing stays loaded).  Resets the
  // virtual clock to kEpochUs and every counter and record of the host.
  bool load(const std::string& module_path, Pace pace, std::string* error);
  // Closes an open device, then dlclose.  false (with *error) when the
  // module's registry entry outlived the unload.
  bool unload(std::string* error = nullptr);
  bool loaded() const;
  ModuleExports exports() const;  // the loaded module's exports
  // The module: installed, the one at its install place relative to this
  // library's; else the build tree's module/libdirectfb_kyvorkeypad.so.  The
  // environment variable KEYPAD_MODULE overrides both.
  static std::string default_module_path();

  // ---- the host configuration (dfb_config's two keypad fields) ----
  void set_config(KeypadKeymapFunc callback, uint32_t interval_us);

  // ---- device ----
  // GetAvailable, GetDriverInfo, OpenDevice(device number), then the keymap.
  // In stepped mode, when a polling thread was started, returns once that
  // thread waits in its first sleep.  Answers OpenDevice's result; -1 when
  // no module is loaded or a device is already open.  Clears cycles()
  // (events() is kept; clear_events() clears it).
  int open(unsigned number = 0);
  void close();  // CloseDevice; returns when the module's close returned
  bool is_open() const;
  const InputDriverInfo& driver_info() const;
  const InputDeviceInfo& device_info() const;
  // The keymap read at open: symbol per code min..max (index = code).
  const std::vector<DFBInputDeviceKeySymbol>& keymap() const;
  // Call GetKeymapEntry now for any code (the entry is pre-filled with
  // kKeymapEntryFill, its code set).
  DFBInputDeviceKeymapEntry keymap_entry(int code) const;
  // Slot 11: the device control request.  KEYPAD_DFB_UNSUPPORTED when the slot is
  // null; -1 when no device is open.
  int ioctl(uint32_t request, int32_t arg);
  // Read the open device's active byte.  The device record's layout is
  // fixed (device, thread, active: DeviceRecord in keypad_host_probe.h); the
  // host reads the byte there, and a core test checks that the module's
  // record has that shape.
  uint8_t device_active() const;
  unsigned threads_running() const;  // polling threads started and not yet ended

  // ---- stepping (Pace::Stepped) ----
  // Release the polling thread from its sleep and wait until it sleeps again:
  // one whole cycle (read, multi-function stage, filter, dispatch).  Returns
  // false when the thread did not come back within a generous time-out (a
  // hang), or when no polling thread waits in its sleep, so a caller fails
  // instead of hanging.
  bool step(unsigned cycles = 1);
  uint64_t cycles() const;                  // completed cycles since open
  bool thread_sleeping() const;             // the thread waits in its sleep
  void set_step_timeout_ms(unsigned ms);    // default 10000; a load resets it

  // The virtual clock, microseconds since the epoch; advanced by every sleep
  // by its interval when the sleep ends.  set_time() may move it anywhere,
  // also backwards.  In real mode now_us() is the time of day.  In stepped
  // pace the module's clock is the virtual one, through either of its
  // reads: gettimeofday and (where time_t has 32 bits) the kernel's
  // clock_gettime64 through syscall.  Where the build's time_t has 32 bits
  // the host's gettimeofday fails from 2038-01-19 03:14:08 UTC on
  // (EOVERFLOW, the record left unwritten), as the C library's does.
  uint64_t now_us() const;
  void set_time_us(uint64_t t);
  void advance_us(uint64_t dt);

  // ---- events ----
  std::vector<Event> events() const;
  void clear_events();
  // Adds a subscriber, called for each event on the polling thread inside
  // dispatch, after the event was recorded.  An empty function removes all.
  void on_event(std::function<void(const Event&)> fn);

  // ---- the configuration file ----
  // Both settings are the host core's, which every load resets: set them
  // after load().
  // Every path the module opens that equals "/config/keypadCode.ini" is
  // replaced by `path` (iniparser_load, fopen, open).  Empty: no redirection.
  void set_ini_path(const std::string& path);
  // How the module's iniparser_getint() reads a number: 32, as on the
  // device, whose long has 32 bits (strtol saturates at 2147483647 and
  // -2147483648 before iniparser's cut to int); 0 (the default), as
  // iniparser does on this machine.  Takes effect at the module's next read.
  void set_long_bits(int bits);

  struct State;

 protected:
  class DeviceCall;
  State* s_;
};

}  // namespace keypad_host
