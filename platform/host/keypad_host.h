// keypad_host.h - a desktop DirectFB input core for the keypad module.
//
// Does the input core's side of the device's DirectFB the way DirectFB does:
// opens the module file with dlopen so that its constructor registers through
// real libdirect into dfb_input_modules, finds the entry by name and ABI,
// calls GetAvailable, GetDriverInfo and OpenDevice, reads the keymap for
// min_keycode..max_keycode through GetKeymapEntry, and completes and hands on
// every event the module dispatches.  It also owns what the module's polling
// loop sees of the world (the sleep, the time of day, the allocator, thread
// creation), so that tests and the demo can step the loop cycle by cycle on a
// virtual clock and inject faults, without any hook in the module.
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
#include <initializer_list>
#include <utility>
#include <mutex>
#include <string>
#include <vector>

#include <directfb.h>

extern "C" {
#include <core/input.h>
#include <misc/conf.h>
}

#include "kyvorkeypad.h"

namespace keypad_host {

// The DirectFB result codes the host's DirectFB (1.4 line) answers.
enum : int {
  kOk = KEYPAD_DFB_OK,
  kUnsupported = KEYPAD_DFB_UNSUPPORTED,
  kInvArg = KEYPAD_DFB_INVARG,
  kNoSystemMemory = KEYPAD_DFB_NOSYSTEMMEMORY
};

// Name of a result code ("DFB_OK", "DFB_UNSUPPORTED", ...), "DFBResult(N)" otherwise.
std::string result_name(int result);

// The virtual clock's start, set at every load: 2026-01-01T00:00:00Z, in
// microseconds since the epoch.
constexpr uint64_t kEpochUs = 1767225600ull * 1000000ull;

// The path of the module's configuration file, as the module opens it.
constexpr const char* kConfigIniPath = "/config/keypadCode.ini";

// Fill bytes the host writes into the records before it hands them to the
// module, so that a test can tell a field the module wrote from one it left.
constexpr unsigned char kDriverInfoFill = 0xA5;   // InputDriverInfo before GetDriverInfo
constexpr unsigned char kDeviceInfoFill = 0x5A;   // InputDeviceInfo before OpenDevice
constexpr unsigned char kKeymapEntryFill = 0xC3;  // DFBInputDeviceKeymapEntry before GetKeymapEntry
// What the host leaves in a time record when a clock read fails.
constexpr unsigned char kUnwrittenTimeFill = 0x5A;
// The driver-data pointer before OpenDevice (it keeps this when the open fails).
constexpr uintptr_t kDriverDataFill = 0x5A5A5A5Au;

// One event as the module handed it to dfb_input_dispatch, and as the input
// core passed it on after completing it.
struct Event {
  DFBInputEvent received;   // the module's record, as it was at the call
  DFBInputEvent delivered;  // after the core's time stamp, key id and symbol
  uint64_t time_us;         // host clock at dispatch (virtual in stepped mode)
  uint64_t cycle;           // polling cycles completed before this dispatch
};

// A call the module made to direct_messages_warn.
struct Warning {
  std::string func, file, text;  // text: the message as formatted
  int line;
  std::string format;            // the format argument as passed
};

// The module's exported surface, its ten names, looked up in a loaded
// module (null where a name is missing).
struct ModuleExports {
  void (*ctor)(void) = nullptr;
  void (*dtor)(void) = nullptr;
  void (*set_keypad_conf)(KeypadKeymapFunc, uint32_t) = nullptr;
  MultiFuncKeyInfo (*load_multi_func_key_info)(void) = nullptr;
  int (*multi_func_key_ctrl)(int, MultiFuncKeyInfo, unsigned char*) = nullptr;
  uint8_t* bMultiFuncKeyHandling = nullptr;
  uint64_t* u64BeginTime = nullptr;
  uint64_t* u64ElapsedTime = nullptr;
  uint64_t* u64CurrentTime = nullptr;
  uint8_t* preRepeat = nullptr;
  bool complete() const;
};
ModuleExports module_exports(void* dl_handle);

// The five timing globals at one moment, each read whole.
using TimingGlobals = KeypadTimingSnapshot;
TimingGlobals read_timing(const ModuleExports& x);
void write_timing(const ModuleExports& x, const TimingGlobals& t);

// The record of a configuration that leaves the multi-function key off.
constexpr MultiFuncKeyInfo kOffRecord = KEYPAD_MFK_OFF_RECORD;

// Two records alike, field by field (the C record has padding: no memcmp).
inline bool same_record(const MultiFuncKeyInfo& a, const MultiFuncKeyInfo& b) {
  return a.bEnable == b.bEnable && a.u32TimeBound == b.u32TimeBound && a.u8NorvikKeycode == b.u8NorvikKeycode &&
         a.u8OriKeycode == b.u8OriKeycode && a.u8ExtKeycode == b.u8ExtKeycode;
}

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
  // ABI 7 and binds the module's imports of usleep, gettimeofday, syscall, calloc,
  // free, direct_thread_create, direct_thread_cancel, direct_messages_warn,
  // iniparser_load, iniparser_getint, fopen, open, memfd_create and pipe2 to the host.  false with *error set when the file does not load
  // or registers nothing usable (then nothing stays loaded).  Resets the
  // virtual clock to kEpochUs and every counter and record of the host.
  bool load(const std::string& module_path, Pace pace, std::string* error);
  // Closes an open device, then dlclose.  false (with *error) when the
  // module's registry entry outlived the unload.
  bool unload(std::string* error = nullptr);
  bool loaded() const;
  const InputDriverFuncs* funcs() const;         // the registered table
  const DirectModuleEntry* module_entry() const;  // its registry entry
  void* module_handle() const;                   // the dlopen handle
  ModuleExports exports() const;                 // the loaded module's exports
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
  // no module is loaded or a device is already open.  Clears sleeps() and
  // cycles() (events() is kept; clear_events() clears it).
  int open(unsigned number = 0);
  void close();  // CloseDevice; returns when the module's close returned
  bool is_open() const;
  void* driver_data() const;  // after a failed open: what the pointer holds
  CoreInputDevice* device();  // the device record the host passes the module
  const InputDriverInfo& driver_info() const;
  const InputDeviceInfo& device_info() const;
  // The keymap read at open: symbol per code min..max (index = code).
  const std::vector<DFBInputDeviceKeySymbol>& keymap() const;
  // Call GetKeymapEntry now for any code (the entry is pre-filled with
  // kKeymapEntryFill, its code set).
  DFBInputDeviceKeymapEntry keymap_entry(int code) const;
  // Slot 11: the device control request.  kUnsupported when the slot is
  // null; -1 when no device is open.
  int ioctl(uint32_t request, int32_t arg);
  // Read the open device's active byte.  The device record's layout is
  // fixed (device, thread, active: DeviceRecord below); the host reads the
  // byte there, and a core test checks that the module's record has that
  // shape.
  uint8_t device_active() const;

  // ---- stepping (Pace::Stepped) ----
  // Release the polling thread from its sleep and wait until it sleeps again:
  // one whole cycle (read, multi-function stage, filter, dispatch).  Returns
  // false when the thread did not come back within a generous time-out (a
  // hang), or when no polling thread waits in its sleep, so a test fails
  // instead of hanging.
  bool step(unsigned cycles = 1);
  uint64_t cycles() const;                  // completed cycles since open
  // The interval of every sleep begun since open (stepped mode only).
  std::vector<uint32_t> sleeps() const;
  bool thread_sleeping() const;             // the thread waits in its sleep
  void set_step_timeout_ms(unsigned ms);    // default 10000

  // The virtual clock, microseconds since the epoch; advanced by every sleep
  // by its interval when the sleep ends.  set_time() may move it anywhere,
  // also backwards.  In real mode now_us() is the time of day.
  uint64_t now_us() const;
  void set_time_us(uint64_t t);
  void advance_us(uint64_t dt);
  // In stepped pace the module's clock is the virtual one, through either
  // of its reads: gettimeofday and (where time_t has 32 bits) the kernel's
  // clock_gettime64 through syscall.  Where the build's time_t has 32 bits
  // the host's gettimeofday fails from 2038-01-19 03:14:08 UTC on
  // (EOVERFLOW, the record left unwritten), as the C library's does.
  //
  // As a kernel before Linux 5.1 (no clock_gettime64) and 4.11 (no statx):
  // the module's system calls for them fail with ENOSYS (both paces).
  void kernel_without_time64(bool on);
  // Every clock read of the module fails (gettimeofday, clock_gettime64:
  // -1, EINVAL), its record filled with kUnwrittenTimeFill bytes, as an
  // unwritten record may hold anything (stepped pace; in real pace only
  // the clock_gettime64 read is the host's).
  void fail_clock_reads(bool on);
  // The module's clock reads since load (gettimeofday, clock_gettime64).
  unsigned clock_reads() const;

  // ---- events ----
  std::vector<Event> events() const;
  void clear_events();
  // Adds a subscriber, called for each event on the polling thread inside
  // dispatch, after the event was recorded.  An empty function removes all.
  void on_event(std::function<void(const Event&)> fn);

  // ---- the configuration file ----
  // Every path the module opens that equals "/config/keypadCode.ini" is
  // replaced by `path` (iniparser_load, fopen, open).  Empty: no redirection.
  void set_ini_path(const std::string& path);
  // How the module's iniparser_getint() reads a number: 32, as on the
  // device, whose long has 32 bits (strtol saturates at 2147483647 and
  // -2147483648 before iniparser's cut to int); 0 (the default), as
  // iniparser does on this machine.  Takes effect at the module's next read.
  void set_long_bits(int bits);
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
  // As if the kernel had no memory files (before Linux 3.17): the module's
  // memfd_create fails with ENOSYS.
  void lack_memory_files(bool lacking);
  // While on, the host keeps a duplicate of the write end of every pipe the
  // module makes (pipe2), as a child that another thread forked at that
  // moment would, until release_pipe_writers() (or the next load), which
  // answers how many it closed.
  void hold_pipe_writers(bool hold);
  unsigned release_pipe_writers();

  // ---- fault injection and observation ----
  void fail_next_calloc(unsigned count = 1);        // the module's next calloc(s) return null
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
  unsigned threads_running() const;  // polling threads started and not yet ended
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

  struct State;

 private:
  class DeviceCall;
  State* s_;
};

// The module's device record as the device's host and this one know it:
// the DirectFB device, the polling thread's handle, the active byte.
struct DeviceRecord {
  CoreInputDevice* device;
  DirectThread* thread;
  uint8_t active;
};

// What standard output and standard error (fds 1 and 2, through stdio or
// not) received while fn ran; stdio is flushed before and after.
struct Output {
  std::string out, err;
};
Output capture_output(const std::function<void()>& fn);

// Descriptors sent into one unlinked temporary file while the object lives
// (stdio flushed first); finish() restores them and answers what was
// written to any of them, in order.  The building block of
// capture_output(), for a capture that spans more than one call.
class FdCapture {
 public:
  explicit FdCapture(std::initializer_list<int> fds);
  ~FdCapture();
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;
  std::string finish();
  bool ok() const { return file_ >= 0; }

 private:
  std::vector<std::pair<int, int>> saved_;  // (fd, its saved copy)
  int file_ = -1;
};

// Standard output parked on /dev/null while the object lives (for opens whose
// status line would only be noise).
class QuietStdout {
 public:
  QuietStdout();
  ~QuietStdout();
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

// Replace one imported function of a loaded object: every GOT slot of the
// object that refers to symbol `name` (jump slots and GOT entries) is pointed
// at `replacement`.  Returns the number of slots written (0: the object does
// not import it).
int patch_import(void* dl_handle, const char* name, void* replacement);

// The undefined symbols that a loaded object's relocations refer to (its
// imports), sorted, each once.
std::vector<std::string> imported_names(void* dl_handle);

// The module's imports that Host::load binds to the host (in stepped pace
// all of them; in real pace all but the clock's).
std::vector<std::string> rebound_imports();

}  // namespace keypad_host
