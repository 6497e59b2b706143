// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// host_events: a key script through the desktop host (platform/standin/host), printed
// as keypad-dfb-app prints what it receives through a real DirectFB: the
// device line and one line per event, with the cycle.  The differential test
// compares the two.
//
//   host_events KEYMAP SCRIPT [INI]

#include <cinttypes>
#include <cstdio>
#include <string>

#include "drvSAR.h"
#include "event_text.h"
#include "keymap.h"
#include "keynames.h"
#include "keypad_host.h"
#include "script.h"
#include "textutil.h"

using namespace keypad_demo;

// Exit status 2 means bad arguments or an unreadable or unparsable keymap or script, 3 a host or
// module failure, and 0 a script played to its end. A failed open is not an error: its result is
// printed and the script goes on.
int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: host_events KEYMAP SCRIPT [INI]\n");
    return 2;
  }
  std::string err, text;
  Keymap keymap;
  if (!load_keymap(argv[1], &keymap, &err) || !read_file(argv[2], &text, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 2;
  }
  ScriptEnv env;
  env.keymap = &keymap;
  const std::string script_path = argv[2];
  // The script's own directory: "keys/a.keys" gives "keys", and a bare "a.keys" gives the empty
  // string.
  env.base_dir = script_path.find('/') == std::string::npos ? "" : script_path.substr(0, script_path.rfind('/'));
  Script script;
  if (!parse_script(text, argv[2], env, &script, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 2;
  }
  // The callback is later handed over as a bare function with no keymap beside it, so the keymap
  // has to be installed before the first open.
  install_keymap(keymap);

  keypad_host::Host host;
  if (!host.load(keypad_host::Host::default_module_path(), keypad_host::Pace::Stepped, &err)) {
    std::fprintf(stderr, "host_events: %s\n", err.c_str());
    return 3;
  }
  host.set_ini_path(argc == 4 ? argv[3] : "/dev/null");
  const auto set_conf = host.exports().set_keypad_conf;
  if (!set_conf) {
    std::fprintf(stderr, "host_events: the module exports no driver_set_keypad_conf\n");
    return 3;
  }
  // These two outlive a close: a change made while the device is closed is only stored here, and
  // the next open passes it on.
  bool use_keymap = true;
  uint32_t interval = KEYPAD_DEFAULT_INTERVAL_US;
  // Index of the first event not yet printed. It is never reset, so each flush prints just what
  // was added since the last one.
  size_t seen = 0;
  auto flush_events = [&] {
    const auto ev = host.events();
    // Cycles are printed counting from 1: an event with cycle 0 shows as 1.
    for (; seen < ev.size(); seen++)
      std::printf("%6" PRIu64 "  %s\n", ev[seen].cycle + 1, keypad_dfb::event_text(ev[seen].delivered, false).c_str());
  };
  for (const Action& a : script.actions) {
    switch (a.op) {
      case Op::Open: {
        host.set_config(use_keymap ? keymap_callback : nullptr, interval);
        const int r = host.open(a.device);
        std::fflush(stdout);
        std::printf("open -> %s\n", result_text(r).c_str());
        if (r == KEYPAD_DFB_OK) {
          const DFBInputDeviceDescription& d = host.device_info().desc;
          std::printf("%s\n", keypad_dfb::device_text(host.device_info().prefered_id, d).c_str());
          const auto& km = host.keymap();
          std::string keys;
          int n = 0;
          for (size_t i = 0; i < km.size(); i++) {
            // Unmapped entries are skipped but still advance i, so the code stays min_keycode + i:
            // with a minimum of 0, entry 16 prints as 0x10.
            if (km[i] == DIKS_NULL) continue;
            char c[16];
            std::snprintf(c, sizeof c, "0x%02X", static_cast<unsigned>(d.min_keycode + static_cast<int>(i)));
            keys += std::string(n++ ? ", " : " ") + c + " " + key_symbol_label(km[i]);
          }
          std::printf("keymap (the core read %zu entries, codes %d..%d): %d keys%s\n", km.size(), d.min_keycode,
                      d.max_keycode, n, n ? (":" + keys).c_str() : "");
        }
        break;
      }
      case Op::Close: host.close(); break;
      case Op::Interval:
        interval = a.interval_us;
        if (host.is_open()) set_conf(use_keymap ? keymap_callback : nullptr, interval);
        break;
      case Op::Callback:
        use_keymap = a.use_keymap;
        if (host.is_open()) set_conf(use_keymap ? keymap_callback : nullptr, interval);
        break;
      case Op::Ini: host.set_ini_path(a.path.empty() ? "/dev/null" : a.path); break;
      case Op::Clock: host.advance_us(static_cast<uint64_t>(a.delta_us)); break;
      case Op::Ioctl: host.ioctl(a.request, a.arg); break;
      case Op::Echo: break;
      case Op::Cycles:
        // Without a sleeping polling thread, as after a failed open, there is nothing to step and
        // the action is skipped.
        if (!host.thread_sleeping()) break;
        sar_stub_set_idle(a.result, a.key, a.repeat);
        for (uint64_t c = 0; c < a.count; c++) {
          // One cycle per step, so that events are printed as they arrive and a stuck thread ends
          // the run at that cycle.
          if (!host.step(1)) {
            std::fprintf(stderr, "host_events: the polling thread did not come back from a cycle\n");
            return 3;
          }
          flush_events();
        }
        // This action's idle result, key and repeat must not outlast its cycles.
        sar_stub_set_idle(0, SAR_STUB_LEAVE, SAR_STUB_LEAVE);
        break;
    }
  }
  host.close();
  std::fflush(stdout);
  return 0;
}
