// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keypad_host_probe.h - the desktop host's face for tests and benchmarks:
// the runtime of keypad_host.h plus the faults the host injects and what it
// observes of the module (its calls, its records, its imports).
//
// The faults are done by the host, from outside: the module has no hooks.
// Every fault and setting here is reset by the next load.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "keypad_host.h"

namespace keypad_host {

// Fill bytes the host writes into the records before it hands them to the
// module, so that a test can tell a field the module wrote from one it left.
constexpr unsigned char kDriverInfoFill = 0xA5;   // InputDriverInfo before GetDriverInfo
constexpr unsigned char kDeviceInfoFill = 0x5A;   // InputDeviceInfo before OpenDevice
constexpr unsigned char kKeymapEntryFill = 0xC3;  // DFBInputDeviceKeymapEntry before GetKeymapEntry
// What the host leaves in a time record when a clock read fails.
constexpr unsigned char kUnwrittenTimeFill = KHC_UNWRITTEN_TIME_FILL;
// The driver-data pointer before OpenDevice (it keeps this when the open fails).
constexpr uintptr_t kDriverDataFill = 0x5A5A5A5Au;

// A call the module made to direct_messages_warn.
struct Warning {
  std::string func, file, text;  // text: the message as formatted
  int line;
  std::string format;            // the format argument as passed
};

// The module's device record as the device's host and this one know it:
// the DirectFB device, the polling thread's handle, the active byte.
struct DeviceRecord {
  CoreInputDevice* device;
  DirectThread* thread;
  uint8_t active;
};

class TestHost : public Host {
 public:
  // ---- what the host hands the module ----
  const InputDriverFuncs* funcs() const;         // the registered table
  const DirectModuleEntry* module_entry() const;  // its registry entry
  void* module_handle() const;                   // the dlopen handle
  CoreInputDevice* device();  // the device record the host passes the module
  void* driver_data() const;  // after a failed open: what the pointer holds
  // The interval of every sleep begun since open (stepped mode only).
  std::vector<uint32_t> sleeps() const;
  // The module's imports the host core bound at this load.
  std::vector<std::string> bound_imports() const;

  // ---- the clock ----
  // Every clock read of the module fails (gettimeofday, clock_gettime64:
  // -1, EINVAL), its record filled with kUnwrittenTimeFill bytes, as an
  // unwritten record may hold anything (stepped pace; in real pace only
  // the clock_gettime64 read is the host's).
  void fail_clock_reads(bool on);
  // The module's clock reads since load (gettimeofday, clock_gettime64).
  unsigned clock_reads() const;

  // ---- the configuration file ----
  // A test's hook into the module's configuration load, called on the
  // thread that loads: Opened right after the module's open of the
  // configuration file succeeded (its descriptor is open, nothing read yet),
  // Parsing when the module calls iniparser_load, before iniparser opens
  // anything.  A test may block there, in a cancellation point, to land a
  // close inside the load, or change the file to race the load.  An empty
  // function removes it.
  enum class ConfigStage { Opened, Parsing };
  void on_config(std::function<void(ConfigStage)> fn);
  // As if /proc were not mounted: the module's opens of paths under /proc/
  // fail (ENOENT), and so do iniparser's.
  void hide_proc(bool hidden);
  // While on, the host keeps a duplicate of the write end of every pipe the
  // module makes (pipe2), as a child that another thread forked at that
  // moment would, until release_pipe_writers() (or the next load), which
  // answers how many it closed.
  void hold_pipe_writers(bool hold);
  unsigned release_pipe_writers();

  // ---- faults and observation ----
  void fail_next_calloc(unsigned count = 1);        // the module's next calloc(s) return null
  void fail_next_malloc(unsigned count = 1);        // the configuration load's next malloc(s) return null
  void short_config_reads(unsigned bytes);          // each read of the configuration file answers at most this
  void lower_fsize_once_read(long long bytes);      // RLIMIT_FSIZE set so once the module has read it
  void fail_next_thread_create(unsigned count = 1);  // direct_thread_create returns null
  std::vector<Warning> warnings() const;
  // Forward the module's warnings to libdirect too (so they print); default off.
  void print_warnings(bool on);
  // The module's direct_thread_create calls, in order.
  struct ThreadCreate {
    int type;          // DirectThreadType
    std::string name;
    void* arg;
    bool created;      // a thread was started (false: failed or injected failure)
    void* handle;      // the DirectThread handed back to the module (null when none)
    int tid = 0;       // the thread's kernel id (0 when none was started)
  };
  std::vector<ThreadCreate> thread_creates() const;
  // The module's direct_thread_cancel calls since load; wait_cancels() waits
  // (up to the step time-out) until at least n were made, and answers
  // whether they were.
  unsigned cancels() const;
  bool wait_cancels(unsigned n) const;
  // In stepped mode: run n whole cycles inside the module's thread creation,
  // before the open goes on (and so before it marks the device active).
  void cycles_during_thread_create(unsigned n);
  unsigned callocs() const;          // calloc calls by the module
  unsigned frees() const;            // free calls by the module
};

// Replace one imported function of a loaded object: every GOT slot of the
// object that refers to symbol `name` is pointed at `replacement`.  Returns
// the number of slots written (0: the object does not import it).
int patch_import(void* dl_handle, const char* name, void* replacement);

// The undefined symbols that a loaded object's relocations refer to (its
// imports), sorted, each once.
std::vector<std::string> imported_names(void* dl_handle);

}  // namespace keypad_host
