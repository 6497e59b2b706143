// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keypad_host.cpp - the desktop DirectFB input core (see keypad_host.h).
//
// What DirectFB's side of an input driver needs from the process lives here:
// the registry of input-driver modules (dfb_input_modules), the configuration
// record (dfb_config) and the event dispatch (dfb_input_dispatch).  The host
// core (platform/standin/hostcore) loads the module, whose constructor registers
// through real libdirect, and rebinds the imports that decide how its polling
// loop meets the world; this file is the input core around it.

#include "host_state.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <direct/messages.h>
#include <direct/modules.h>
}

#ifndef KEYPAD_HOST_MODULE_PATH
#define KEYPAD_HOST_MODULE_PATH "libdirectfb_kyvorkeypad.so"
#endif

// ---------------------------------------------------------------------------
// What DirectFB's core defines for its input drivers.

namespace {
// The keypad fields by name: where they lie in the record is the headers'.
constinit DFBConfig g_config = [] {
  DFBConfig config{};
  config.keypad_interval = KEYPAD_DEFAULT_INTERVAL_US;
  return config;
}();
}

extern "C" {
DEFINE_MODULE_DIRECTORY(dfb_input_modules, "inputdrivers", DFB_INPUT_DRIVER_ABI_VERSION);
DFBConfig* dfb_config = &g_config;
}

namespace keypad_host {

namespace {

// The one host of the process; the dispatch and the core's hooks reach it here.
Host::State* g_state = nullptr;

// ---------------------------------------------------------------------------
// What the host core tells this host.

void on_sleep_begun(void* ctx, uint32_t us) {
  auto* s = static_cast<Host::State*>(ctx);
  std::lock_guard<std::mutex> g(s->m);
  s->sleeps.push_back(us);
}

void on_thread_created(void* ctx, const KhcThreadCreate* t) {
  auto* s = static_cast<Host::State*>(ctx);
  std::lock_guard<std::mutex> g(s->m);
  s->creates.push_back({t->type, t->name ? t->name : "", t->arg, t->created != 0, t->handle, t->tid});
}

int on_warning(void* ctx, const char* func, const char* file, int line, const char* format, const char* text) {
  auto* s = static_cast<Host::State*>(ctx);
  std::lock_guard<std::mutex> g(s->m);
  s->warnings.push_back({func ? func : "", file ? file : "", text ? text : "", line, format ? format : ""});
  return s->print_warnings;
}

void on_config(void* ctx, KhcConfigStage stage) {
  auto* s = static_cast<Host::State*>(ctx);
  std::function<void(TestHost::ConfigStage)> hook;
  {
    std::lock_guard<std::mutex> g(s->m);
    hook = s->config_hook;
  }
  if (hook) hook(stage == KHC_CONFIG_OPENED ? TestHost::ConfigStage::Opened : TestHost::ConfigStage::Parsing);
}

constexpr KhcHooks kHooks = {on_sleep_begun, on_thread_created, on_warning, on_config};

// ---------------------------------------------------------------------------
// The input core's completion of an event, as DirectFB's core (1.7.7, checked
// through the bridge) does it for a key event that carries only its hardware
// code: time stamp, the keymap entry's identifier (or, when it has none, the
// one the symbol stands for) and base symbol, and the device's modifier and
// lock state after the key, with their flags.

struct SymbolId {
  DFBInputDeviceKeySymbol symbol;
  DFBInputDeviceKeyIdentifier id;
};
constexpr SymbolId kSymbolIds[] = {
#include "keypad_host_symbol_ids.inc"
};

DFBInputDeviceKeyIdentifier id_of_symbol(DFBInputDeviceKeySymbol symbol) {
  for (const auto& e : kSymbolIds)
    if (e.symbol == symbol) return e.id;
  return DIKI_UNKNOWN;
}

unsigned modifier_of(DFBInputDeviceKeyIdentifier id) {
  switch (id) {
    case DIKI_SHIFT_L: case DIKI_SHIFT_R: return DIMM_SHIFT;
    case DIKI_CONTROL_L: case DIKI_CONTROL_R: return DIMM_CONTROL;
    case DIKI_ALT_L: return DIMM_ALT;
    case DIKI_ALT_R: return DIMM_ALTGR;
    case DIKI_META_L: case DIKI_META_R: return DIMM_META;
    case DIKI_SUPER_L: case DIKI_SUPER_R: return DIMM_SUPER;
    case DIKI_HYPER_L: case DIKI_HYPER_R: return DIMM_HYPER;
    default: return 0;
  }
}

unsigned lock_of(DFBInputDeviceKeyIdentifier id) {
  switch (id) {
    case DIKI_CAPS_LOCK: return DILS_CAPS;
    case DIKI_NUM_LOCK: return DILS_NUM;
    case DIKI_SCROLL_LOCK: return DILS_SCROLL;
    default: return 0;
  }
}

void complete_event(Host::State* s, CoreInputDevice* device, DFBInputEvent* e, uint64_t now) {
  e->clazz = DFEC_INPUT;
  e->device_id = device ? device->id : 0;

  if (!(e->flags & DIEF_TIMESTAMP)) {
    e->timestamp.tv_sec = static_cast<time_t>(now / 1000000u);
    e->timestamp.tv_usec = static_cast<suseconds_t>(now % 1000000u);
    e->flags = static_cast<DFBInputEventFlags>(e->flags | DIEF_TIMESTAMP);
  }

  if (e->type != DIET_KEYPRESS && e->type != DIET_KEYRELEASE) return;

  if (e->flags & DIEF_KEYCODE) {
    const long index = static_cast<long>(e->key_code) - s->min_keycode;
    if (index >= 0 && index < static_cast<long>(s->keymap_entries.size())) {
      const DFBInputDeviceKeymapEntry& entry = s->keymap_entries[static_cast<size_t>(index)];
      if (!(e->flags & DIEF_KEYID)) {
        e->key_id = entry.identifier;
        e->flags = static_cast<DFBInputEventFlags>(e->flags | DIEF_KEYID);
      }
      if (!(e->flags & DIEF_KEYSYMBOL)) {
        e->key_symbol = entry.symbols[DIKSI_BASE];
        e->flags = static_cast<DFBInputEventFlags>(e->flags | DIEF_KEYSYMBOL);
      }
      if (e->key_id == DIKI_UNKNOWN) e->key_id = id_of_symbol(e->key_symbol);
    }
  }

  // The device's state: a modifier is down from its press to its release, a
  // lock toggles at its press.  The event carries the state after it.
  const unsigned mod = modifier_of(e->key_id);
  if (e->type == DIET_KEYPRESS) {
    s->modifiers |= mod;
    s->locks ^= lock_of(e->key_id);
  } else {
    s->modifiers &= ~mod;
  }
  if (!(e->flags & DIEF_MODIFIERS)) e->modifiers = static_cast<DFBInputDeviceModifierMask>(s->modifiers);
  if (!(e->flags & DIEF_LOCKS)) e->locks = static_cast<DFBInputDeviceLockState>(s->locks);
  e->flags = static_cast<DFBInputEventFlags>(e->flags | DIEF_MODIFIERS | DIEF_LOCKS);
}

}  // namespace

bool ModuleExports::complete() const {
  return ctor && dtor && set_keypad_conf && load_multi_func_key_info && multi_func_key_ctrl && bMultiFuncKeyHandling &&
         u64BeginTime && u64ElapsedTime && u64CurrentTime && preRepeat;
}

KeypadTimingSnapshot read_timing(const ModuleExports& x) { return khc_read_timing(&x); }

void write_timing(const ModuleExports& x, const KeypadTimingSnapshot& t) { khc_write_timing(&x, &t); }

Host::Host() : s_(new State) {
  if (g_state) {
    std::fprintf(stderr, "keypad_host: only one Host per process\n");
    std::abort();
  }
  g_state = s_;
  std::memset(&s_->driver_info, kDriverInfoFill, sizeof(s_->driver_info));
  std::memset(&s_->device_info, kDeviceInfoFill, sizeof(s_->device_info));
  khc_set_hooks(&kHooks, s_);
}

Host::~Host() {
  unload();
  khc_set_hooks(nullptr, nullptr);
  g_state = nullptr;
  delete s_;
}

bool Host::load(const std::string& module_path, Pace pace, std::string* error) {
  {
    std::lock_guard<std::mutex> g(s_->m);
    s_->reset_records();
  }
  char err[4096] = "";
  if (khc_load(module_path.c_str(), pace == Pace::Stepped ? KHC_PACE_STEPPED : KHC_PACE_REAL, &dfb_input_modules,
               err, sizeof err) != 0) {
    if (error) *error = err;
    return false;
  }
  std::lock_guard<std::mutex> g(s_->m);
  s_->funcs = static_cast<const InputDriverFuncs*>(khc_module_entry()->funcs);
  return true;
}

bool Host::unload(std::string* error) {
  close();
  {
    std::lock_guard<std::mutex> g(s_->m);
    if (!s_->funcs) return true;
    s_->funcs = nullptr;
  }
  if (khc_unload(&dfb_input_modules) != 0) {
    if (error) *error = "\"keypad_input\" is still registered after the module was unloaded";
    return false;
  }
  return true;
}

bool Host::loaded() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->funcs != nullptr;
}

ModuleExports Host::exports() const {
  ModuleExports x;
  if (const KhcExports* e = khc_exports()) static_cast<KhcExports&>(x) = *e;
  return x;
}

std::string installed_path(const char* env, const char* relative, const char* probe, const std::string& built) {
  const char* set = env ? std::getenv(env) : nullptr;
  if (set && *set) return set;
  Dl_info info;
  if (relative && dladdr(reinterpret_cast<void*>(&installed_path), &info) && info.dli_fname) {
    const std::string lib = info.dli_fname;
    const size_t slash = lib.rfind('/');
    const std::string path = lib.substr(0, slash + 1) + relative;
    const std::string check = probe ? path + "/" + probe : path;
    if (slash != std::string::npos && access(check.c_str(), F_OK) == 0) {
      char* full = realpath(path.c_str(), nullptr);
      const std::string found = full ? full : path;
      std::free(full);
      return found;
    }
  }
  return built;
}

std::string Host::default_module_path() {
#ifdef KEYPAD_HOST_INSTALLED_MODULE
  return installed_path("KEYPAD_MODULE", KEYPAD_HOST_INSTALLED_MODULE, nullptr, KEYPAD_HOST_MODULE_PATH);
#else
  return installed_path("KEYPAD_MODULE", nullptr, nullptr, KEYPAD_HOST_MODULE_PATH);
#endif
}

void Host::set_config(KeypadKeymapFunc callback, uint32_t interval_us) {
  std::lock_guard<std::mutex> g(s_->m);
  __atomic_store_n(&g_config.keypad_callback, callback, __ATOMIC_SEQ_CST);
  __atomic_store_n(&g_config.keypad_interval, interval_us, __ATOMIC_SEQ_CST);
}

int Host::open(unsigned number) {
  const InputDriverFuncs* funcs;
  size_t creates_before;
  {
    std::lock_guard<std::mutex> g(s_->m);
    if (!s_->funcs || s_->open) return -1;
    funcs = s_->funcs;
    s_->sleeps.clear();
    creates_before = s_->creates.size();
    std::memset(&s_->driver_info, kDriverInfoFill, sizeof(s_->driver_info));
    std::memset(&s_->device_info, kDeviceInfoFill, sizeof(s_->device_info));
    s_->driver_data = reinterpret_cast<void*>(kDriverDataFill);
    s_->device.id = 0;
    s_->device.host = s_;
    s_->keymap.clear();
    s_->keymap_entries.clear();
    s_->modifiers = 0;
    s_->locks = 0;
  }
  khc_device_opening();

  if (funcs->GetAvailable() < 1) return KEYPAD_DFB_UNSUPPORTED;

  InputDriverInfo driver_info;
  std::memset(&driver_info, kDriverInfoFill, sizeof(driver_info));
  funcs->GetDriverInfo(&driver_info);

  InputDeviceInfo device_info;
  std::memset(&device_info, kDeviceInfoFill, sizeof(device_info));
  void* driver_data = reinterpret_cast<void*>(kDriverDataFill);
  const int result = funcs->OpenDevice(&s_->device, number, &device_info, &driver_data);

  std::unique_lock<std::mutex> l(s_->m);
  s_->driver_info = driver_info;
  s_->device_info = device_info;
  s_->driver_data = driver_data;
  if (result != KEYPAD_DFB_OK) return result;
  s_->open = true;
  s_->device.id = device_info.prefered_id;

  const int min = device_info.desc.min_keycode;
  const int max = device_info.desc.max_keycode;
  s_->min_keycode = min;
  std::vector<DFBInputDeviceKeymapEntry> entries;
  if (min >= 0 && max >= min && max - min < 65536) {
    l.unlock();
    entries.resize(static_cast<size_t>(max - min + 1));
    for (int code = min; code <= max; code++) {
      DFBInputDeviceKeymapEntry& e = entries[static_cast<size_t>(code - min)];
      std::memset(&e, 0, sizeof(e));
      e.code = code;
      funcs->GetKeymapEntry(&s_->device, driver_data, &e);
    }
    l.lock();
  }
  s_->keymap_entries = entries;
  s_->keymap.clear();
  for (const auto& e : entries) s_->keymap.push_back(e.symbols[DIKSI_BASE]);

  bool started = false;
  for (size_t i = creates_before; i < s_->creates.size(); i++) started |= s_->creates[i].created;
  const bool wait = started && khc_pace() == KHC_PACE_STEPPED;
  l.unlock();
  // No lock of this host while the core waits: the thread's sleep reports here.
  if (wait) khc_wait_sleeping();
  return result;
}

void Host::close() {
  const InputDriverFuncs* funcs;
  void* driver_data;
  {
    std::unique_lock<std::mutex> l(s_->m);
    if (!s_->open) return;
    s_->open = false;  // no new call reaches the record from here on
    s_->cv.wait(l, [&] { return s_->device_calls == 0; });
    funcs = s_->funcs;
    driver_data = s_->driver_data;
  }
  funcs->CloseDevice(driver_data);
  khc_device_closed();
}

bool Host::is_open() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->open;
}

const InputDriverInfo& Host::driver_info() const { return s_->driver_info; }

const InputDeviceInfo& Host::device_info() const { return s_->device_info; }

const std::vector<DFBInputDeviceKeySymbol>& Host::keymap() const { return s_->keymap; }

DFBInputDeviceKeymapEntry Host::keymap_entry(int code) const {
  DFBInputDeviceKeymapEntry e;
  std::memset(&e, kKeymapEntryFill, sizeof(e));
  e.code = code;
  const InputDriverFuncs* funcs;
  void* driver_data;
  {
    std::lock_guard<std::mutex> g(s_->m);
    funcs = s_->funcs;
    driver_data = s_->open ? s_->driver_data : nullptr;
  }
  if (funcs) funcs->GetKeymapEntry(&s_->device, driver_data, &e);
  return e;
}

namespace {

// Set while the polling thread is inside dfb_input_dispatch: a subscriber's
// call needs no guard there, since the close joins that thread before the
// record is freed (and waiting for it would never end).
thread_local bool t_in_dispatch = false;

}  // namespace

// A call that uses the open device's record from a thread of the host's
// caller: the close waits until it is over before the module frees it.
class Host::DeviceCall {
 public:
  explicit DeviceCall(State* s) : s_(s) {
    std::lock_guard<std::mutex> g(s_->m);
    if (!s_->open) return;
    ok_ = true;
    funcs_ = s_->funcs;
    driver_data_ = s_->driver_data;
    counted_ = !t_in_dispatch;
    if (counted_) s_->device_calls++;
  }
  ~DeviceCall() {
    if (!counted_) return;
    std::lock_guard<std::mutex> g(s_->m);
    s_->device_calls--;
    s_->cv.notify_all();
  }
  DeviceCall(const DeviceCall&) = delete;
  DeviceCall& operator=(const DeviceCall&) = delete;

  bool ok() const { return ok_; }
  const InputDriverFuncs* funcs() const { return funcs_; }
  void* driver_data() const { return driver_data_; }

 private:
  State* s_;
  bool ok_ = false;
  bool counted_ = false;
  const InputDriverFuncs* funcs_ = nullptr;
  void* driver_data_ = nullptr;
};

int Host::ioctl(uint32_t request, int32_t arg) {
  DeviceCall call(s_);
  if (!call.ok()) return -1;
  if (!call.funcs()->DeviceIoctl) return KEYPAD_DFB_UNSUPPORTED;
  KeypadIoctlData data;
  data.u32Request = request;
  data.s32Arg = arg;
  return call.funcs()->DeviceIoctl(&s_->device, call.driver_data(), &data);
}

uint8_t Host::device_active() const {
  DeviceCall call(s_);
  if (!call.ok()) return 0;
  // The record's layout is fixed (DeviceRecord); DeviceRecord.Shape checks it.
  auto* record = static_cast<DeviceRecord*>(call.driver_data());
  return __atomic_load_n(&record->active, __ATOMIC_SEQ_CST);
}

unsigned Host::threads_running() const { return khc_counters().threads_running; }

bool Host::step(unsigned n) {
  if (khc_pace() != KHC_PACE_STEPPED || !loaded()) return false;
  return khc_step(n) == 0;
}

uint64_t Host::cycles() const {
  const uint64_t begun = khc_counters().sleeps_begun;
  return begun > 0 ? begun - 1 : 0;
}

bool Host::thread_sleeping() const { return khc_thread_sleeping() != 0; }

void Host::set_step_timeout_ms(unsigned ms) {
  change_settings([ms](KhcSettings& s) { s.timeout_ms = ms; });
}

uint64_t Host::now_us() const { return khc_now_us(); }

void Host::set_time_us(uint64_t t) { khc_set_time_us(t); }

void Host::advance_us(uint64_t dt) { khc_advance_us(static_cast<int64_t>(dt)); }

std::vector<Event> Host::events() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->events;
}

void Host::clear_events() {
  std::lock_guard<std::mutex> g(s_->m);
  s_->events.clear();
}

void Host::on_event(std::function<void(const Event&)> fn) {
  std::lock_guard<std::mutex> g(s_->m);
  if (fn)
    s_->subscribers.push_back(std::move(fn));
  else
    s_->subscribers.clear();
}

void Host::set_ini_path(const std::string& path) {
  change_settings([&path](KhcSettings& s) { s.ini_path = path.c_str(); });
}

void Host::set_long_bits(int bits) {
  change_settings([bits](KhcSettings& s) { s.long_bits = bits; });
}

}  // namespace keypad_host

// ---------------------------------------------------------------------------
// The event dispatch of the input core.

extern "C" void dfb_input_dispatch(CoreInputDevice* device, DFBInputEvent* event) {
  using namespace keypad_host;
  // The polling thread may be cancelled while it dispatches: the dispatch
  // runs to its end first, as DirectFB's does.
  int old_state;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state);

  Host::State* s = (device && device->host) ? device->host : g_state;
  std::vector<std::function<void(const Event&)>> subscribers;
  Event e;
  const uint64_t begun = khc_counters().sleeps_begun;
  e.time_us = khc_now_us();
  e.cycle = begun > 0 ? begun - 1 : 0;
  {
    std::lock_guard<std::mutex> g(s->m);
    e.received = *event;
    complete_event(s, device, event, e.time_us);
    e.delivered = *event;
    s->events.push_back(e);
    subscribers = s->subscribers;
  }
  t_in_dispatch = true;
  for (auto& fn : subscribers) fn(e);
  t_in_dispatch = false;

  pthread_setcancelstate(old_state, nullptr);
}
