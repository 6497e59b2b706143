// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// bridge_probe: a DirectFB 1.7 application that starts DirectFB with the
// bridge input driver under the KYVORKEYPAD_* settings it is given (it sets
// none of them), then runs the commands of its command line and prints what
// the bridge, the module and the core did.  The bridge's settings tests
// (bridge_case.cmake) check its output.
//
//   bridge_probe [--bridge FILE] [--also FILE]... [COMMAND]...
//
//   --bridge FILE    the bridge (default: the test build); the installed
//                    build has no test table: its state prints '-' for
//                    what only the test build counts, and the commands of
//                    the test table (push, step, reads, fault, clock) say
//                    "no test table"
//   --also FILE      another input driver next to the bridge in the private
//                    inputdrivers directory
// Commands:
//   state            the bridge's state (one line)
//   devices          the input devices DirectFB registered
//   push CODE        the SAR stand-in's feed: one read of CODE
//   step N           N polling cycles (stepped pace), then the state
//   reads            the key reads since the last 'reads'
//   suspend, resume  IDirectFB::Suspend() / Resume()
//   driver-suspend, driver-resume
//                    the bridge driver's own Suspend / Resume slots, called
//                    directly, with the device open
//   fault calloc|thread   the host fails the next open's allocation / thread
//   set-conf keymap|none US   driver_set_keypad_conf through the bridge
//   clock US         move the module's time of day (stepped pace)
//
// Exit status: 0 (also when DirectFB has no bridge: "state: no bridge");
// 2 bad command line; 3 DirectFB failed.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <directfb.h>

#include <direct/modules.h>

#include "event_text.h"
#include "kyvorkeypad_abi.h"
#include "kyvorkeypad_bridge_test.h"
#include "private_module_dir.h"

#ifndef PROBE_BRIDGE
#define PROBE_BRIDGE "libdirectfb_kyvorkeypad_bridge.so"
#endif
#ifndef PROBE_STOCK_MODULES
#define PROBE_STOCK_MODULES "/usr/lib/directfb-1.7-7"
#endif

// The core's registry of input drivers (libdirectfb) and the 1.7 driver
// table's first slots, as core/input.h has them.
extern "C" DirectModuleDir dfb_input_modules;
struct DriverSlots {
  int (*GetAvailable)(void);
  void (*GetDriverInfo)(void*);
  DFBResult (*OpenDevice)(void*, unsigned, void*, void**);
  DFBResult (*GetKeymapEntry)(void*, void*, DFBInputDeviceKeymapEntry*);
  void (*CloseDevice)(void*);
  DFBResult (*Suspend)(void);
  DFBResult (*Resume)(void);
};

namespace {

void out(const std::string& line) {
  std::fflush(stdout);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

const DriverSlots* bridge_slots() {
  for (DirectLink* l = dfb_input_modules.entries; l; l = l->next) {
    const DirectModuleEntry* e = reinterpret_cast<const DirectModuleEntry*>(l);
    if (e->name && std::strcmp(e->name, "kyvorkeypad_bridge") == 0) return static_cast<const DriverSlots*>(e->funcs);
  }
  return nullptr;
}

std::string result_1_4(int r) {
  if (r == -1) return "none";
  const char* name = keypad_dfb_result_name(r);
  return name ? name : std::to_string(r);
}

void print_state(const KyvorkeypadBridge* b, const KyvorkeypadBridgeTest* t) {
  // DirectFB unloads a driver that offers no device.
  if (!b) return out("state: no bridge (DirectFB unloaded the driver: it offered no device)");
  const KyvorkeypadBridgeFullState s = kyvorkeypad_bridge_full_state(b, t);
  const auto test_field = [t](uint64_t v) { return t ? std::to_string(v) : std::string("-"); };
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "state: loaded %d open %d opens %u closes %u last_open %s stepped %s threads %s events %" PRIu64
                " suspends %u resumes %u last_suspend %s last_resume %s cycles %s",
                s.loaded, s.open, s.opens, s.closes, result_1_4(s.last_open_result).c_str(),
                test_field(s.stepped).c_str(), test_field(s.threads_running).c_str(), s.events, s.suspends,
                s.resumes, result_1_4(s.last_suspend).c_str(), result_1_4(s.last_resume).c_str(),
                test_field(s.cycles).c_str());
  out(buf);
}

DFBEnumerationResult device_cb(DFBInputDeviceID id, DFBInputDeviceDescription desc, void* ctx) {
  static_cast<std::vector<std::string>*>(ctx)->push_back(keypad_dfb::device_text(id, desc));
  return DFENUM_OK;
}

int usage(const std::string& what) {
  std::fprintf(stderr, "bridge_probe: %s\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> drivers = {PROBE_BRIDGE};
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--bridge") == 0) {
    drivers[0] = argv[i + 1];
    i += 2;
  }
  for (; i + 1 < argc && std::strcmp(argv[i], "--also") == 0; i += 2) drivers.push_back(argv[i + 1]);
  const std::vector<std::string> commands(argv + i, argv + argc);

  kyvorkeypad_bridge_support::PrivateModuleDir dir;
  std::string err;
  if (!dir.make(PROBE_STOCK_MODULES, drivers, &err)) {
    std::fprintf(stderr, "bridge_probe: cannot make a module directory: %s\n", err.c_str());
    return 3;
  }
  int dargc = 1;
  char* dargv[] = {argv[0], nullptr};
  char** pargv = dargv;
  if (DirectFBInit(&dargc, &pargv) != DFB_OK) {
    return 3;
  }
  DirectFBSetOption("system", "dummy");
  DirectFBSetOption("module-dir", dir.path().c_str());
  DirectFBSetOption("no-banner", nullptr);

  IDirectFB* dfb = nullptr;
  std::fflush(stdout);
  const DFBResult r = DirectFBCreate(&dfb);
  std::fflush(stdout);
  if (r != DFB_OK) {
    out(std::string("DirectFBCreate -> ") + DirectFBErrorString(r));
    return 3;
  }
  void* handle = dlopen("libdirectfb_kyvorkeypad_bridge.so", RTLD_NOW | RTLD_NOLOAD);
  auto get = handle ? reinterpret_cast<const KyvorkeypadBridge* (*)()>(dlsym(handle, "kyvorkeypad_bridge")) : nullptr;
  const KyvorkeypadBridge* b = get ? get() : nullptr;
  auto get_test =
      handle ? reinterpret_cast<const KyvorkeypadBridgeTest* (*)()>(dlsym(handle, "kyvorkeypad_bridge_test")) : nullptr;
  const KyvorkeypadBridgeTest* t = get_test ? get_test() : nullptr;
  if (b && (b->version != KYVORKEYPAD_BRIDGE_VERSION || (t && t->version != KYVORKEYPAD_BRIDGE_TEST_VERSION))) {
    out("the bridge has version " + std::to_string(b->version) +
        (t ? ", its test table " + std::to_string(t->version) : std::string()));
    dfb->Release(dfb);
    return 3;
  }

  // The events the polling cycles dispatch are read before the next command:
  // DirectFB 1.7.7 may crash when it is released while events are still on
  // their way through its dispatch thread.  (Global: under the dummy system
  // no event reaches a buffer that is not.)
  IDirectFBEventBuffer* events = nullptr;
  if (dfb->CreateInputEventBuffer(dfb, DICAPS_KEYS, DFB_TRUE, &events) != DFB_OK) {
    out("CreateInputEventBuffer failed");
    dfb->Release(dfb);
    return 3;
  }

  int rc = 0;
  for (size_t c = 0; c < commands.size() && rc == 0; c++) {
    const std::string& cmd = commands[c];
    const bool has_arg = c + 1 < commands.size();
    if (cmd == "state") {
      print_state(b, t);
    } else if (cmd == "devices") {
      std::vector<std::string> lines;
      dfb->EnumInputDevices(dfb, device_cb, &lines);
      if (lines.empty()) out("no input device");
      for (const auto& l : lines) out(l);
    } else if (!b || (!t && (cmd == "push" || cmd == "step" || cmd == "reads" || cmd == "fault" || cmd == "clock"))) {
      out(cmd + (b ? ": no test table" : ": no bridge"));
      c += has_arg && (cmd == "push" || cmd == "step" || cmd == "fault" || cmd == "clock");
      c += c + 2 < commands.size() && cmd == "set-conf" ? 2 : 0;
    } else if (cmd == "push" && has_arg) {
      const int key = std::atoi(commands[++c].c_str());
      if (const KyvorkeypadBridgeFeed* f = t->feed()) f->push(1, key, 0);
    } else if (cmd == "step" && has_arg) {
      const unsigned n = static_cast<unsigned>(std::atoi(commands[++c].c_str()));
      KyvorkeypadBridgeState st;
      b->state(&st);
      const uint64_t before = st.events;
      // The bounds only turn a polling thread that never comes back, or an
      // event that never arrives, into an error instead of a hang.
      out("step " + std::to_string(n) + " -> " + (t->feed() && t->feed()->step(n, 120000) == 0 ? "done" : "not stepped"));
      b->state(&st);
      for (uint64_t k = before; k < st.events; k++) {
        int waited = 0;
        while (events->HasEvent(events) != DFB_OK && waited++ < 1200000) usleep(100);
        DFBEvent e;
        if (events->GetEvent(events, &e) != DFB_OK || e.clazz != DFEC_INPUT) {
          out("an event the module dispatched did not arrive");
          rc = 3;
          break;
        }
        out("  " + keypad_dfb::event_text(e.input, false));
      }
      print_state(b, t);
    } else if (cmd == "reads") {
      KyvorkeypadBridgeRead reads[64];
      const size_t n = t->feed() ? t->feed()->take_reads(reads, 64) : 0;
      std::string line = "reads: " + std::to_string(n);
      for (size_t k = 0; k < n; k++) line += " " + std::to_string(reads[k].key);
      out(line);
    } else if (cmd == "suspend" || cmd == "resume") {
      const DFBResult res = cmd == "suspend" ? dfb->Suspend(dfb) : dfb->Resume(dfb);
      out("IDirectFB::" + std::string(cmd == "suspend" ? "Suspend" : "Resume") + " -> " + DirectFBErrorString(res));
    } else if (cmd == "driver-suspend" || cmd == "driver-resume") {
      const DriverSlots* slots = bridge_slots();
      if (!slots) {
        out("the bridge is not in DirectFB's input drivers");
        rc = 3;
        break;
      }
      const DFBResult res = cmd == "driver-suspend" ? slots->Suspend() : slots->Resume();
      out("driver " + std::string(cmd == "driver-suspend" ? "Suspend" : "Resume") + " -> " + DirectFBErrorString(res));
    } else if (cmd == "fault" && has_arg) {
      const std::string what = commands[++c];
      if (what != "calloc" && what != "thread") {
        rc = usage("fault: calloc or thread");
        break;
      }
      t->fault(what == "calloc" ? KYVORKEYPAD_BRIDGE_FAULT_CALLOC : KYVORKEYPAD_BRIDGE_FAULT_THREAD);
    } else if (cmd == "set-conf" && c + 2 < commands.size()) {
      const bool keymap = commands[c + 1] == "keymap";
      b->set_conf(keymap, static_cast<uint32_t>(std::strtoul(commands[c + 2].c_str(), nullptr, 10)));
      c += 2;
    } else if (cmd == "clock" && has_arg) {
      const int64_t dt = std::strtoll(commands[++c].c_str(), nullptr, 10);
      if (const KyvorkeypadBridgeFeed* f = t->feed()) f->advance_clock(dt);
    } else {
      rc = usage("unknown command '" + cmd + "'");
    }
  }

  events->Release(events);
  dfb->Release(dfb);
  std::fflush(stdout);
  print_state(b, t);
  if (handle) dlclose(handle);
  return rc;
}
