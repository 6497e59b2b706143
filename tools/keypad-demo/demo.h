// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// demo.h - the demo's session: the module loaded in the desktop host, the
// SAR stand-in fed, and every event and multi-function decision printed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "keymap.h"
#include "keypad_host.h"
#include "kyvorkeypad.h"
#include "mfk_view.h"
#include "script.h"
#include "svg.h"

namespace keypad_demo {

using keypad_host::same_record;

// Exit codes of the tools.
enum : int { kExitOk = 0, kExitWarnings = 1, kExitUsage = 2, kExitRuntime = 3 };

struct Options {
  std::string module;       // the .so; empty: the host's default
  std::string keymap;       // keymap file
  std::string ini;          // configuration file; empty: none (the feature is off)
  std::string script;       // key script; "-": standard input
  std::string svg;          // multi-function timeline picture; empty: none
  std::string record;       // live: write the session as a key script
  uint32_t interval_us = KEYPAD_DEFAULT_INTERVAL_US;
  uint64_t hold_us = 600000;  // live: how long a typed key stays down (LiveKeys)
  uint64_t repeat_after_us = UINT64_MAX;  // live: reads carry the repeat flag after this; never
  bool quiet = false;         // events and decisions only
  bool live = false;
  bool desktop_long = false;  // the module reads its configuration with this desktop's long, not the device's
};

// The desktop host's side of a script run (ScriptHost): the module in the
// desktop host, stepped, its output one line per event and decision.
class Session : private ScriptHost {
 public:
  Session(const Options& opt, const Keymap& keymap, FILE* out);
  ~Session();

  // Load the module (stepped or real pace) and find its exports.
  bool load(keypad_host::Pace pace, std::string* error);
  // Run a parsed script; false with *error and the exit code in *code on a
  // failure.
  bool run(const Script& script, std::string* error, int* code);
  // Whether one of these configuration files ("" = none) turns the
  // multi-function key on, as the module loads them.
  bool mfk_on_with(const std::vector<std::string>& inis);
  void summary();
  // Live mode counts what the host and the keypad saw.
  void set_counts(uint64_t cycles, uint64_t reads) { cycles_ = cycles, reads_ = reads; }
  // Count a multi-function decision for the summary (live mode).
  void count_decision(const MfkDecision& d) {
    if (d.cmd == MfkDecision::Short) ++shorts_;
    if (d.cmd == MfkDecision::Long) ++longs_;
  }

  keypad_host::Host& host() { return host_; }
  const keypad_host::ModuleExports& api() const { return api_; }

  // Output, one line each, "TIME CYCLE  TEXT".
  void line(const std::string& text);
  void line_at(int64_t t_us, const std::string& cycle, const std::string& text);
  void raw(const std::string& text);  // as it is, with a line end
  int64_t now_rel() const;            // virtual (or real) time since the load
  std::string cycle_label() const;

  // Shared with live mode.
  bool do_open(unsigned number, std::string* error);
  void do_close();
  int do_ioctl(uint32_t request, int32_t arg, const std::string& what);
  void print_event(const keypad_host::Event& e);
  KeypadKeymapFunc callback() const { return use_keymap_ ? keymap_callback : nullptr; }
  const MultiFuncKeyInfo& mfk() const { return mfk_; }
  std::string code_label(int code) const;
  // Why a read of `code` gives no event ("the key-symbol callback answers 0
  // for 0x30"); "" when it gives one.
  std::string no_event_reason(int code) const;
  // What a multi-function decision means, for one 'mfk' line; *code: the
  // code the stage gave, -1 for none.
  std::string mfk_text(const MfkDecision& d, const KeypadTimingSnapshot& after, int key_byte, bool read,
                       int* code) const;

 private:
  // The script's steps (ScriptHost).
  Step open(const Action& a, const std::string& head, std::string* error) override;
  Step close(const Action& a, const std::string& head) override;
  Step set_conf(const Action& a, const std::string& head) override;
  Step ini(const Action& a, const std::string& head) override;
  Step cycles(const Action& a, const std::string& head, std::string* error) override;
  Step ioctl(const Action& a, const std::string& head) override;
  Step clock(const Action& a, const std::string& head) override;
  void echo(const std::string& line) override;
  void say(const Action& a, const std::string& head);

  bool run_cycles(const Action& a, std::string* error);
  // Why a configuration file leaves the multi-function key off, to follow
  // its name (":2: MultiFuncKeypadSelect = ... does not fit 32 bits ...").
  std::string mfk_off_reason(const std::string& path) const;
  void mfk_cycle(const KeypadTimingSnapshot& before, const KeypadTimingSnapshot& after, bool read,
                 const Action& a, const std::vector<keypad_host::Event>& events);

  const Options& opt_;
  const Keymap& keymap_;
  FILE* out_;
  std::mutex out_lock_;
  keypad_host::Host host_;
  keypad_host::ModuleExports api_;
  uint64_t t0_ = 0;
  int64_t clock_shift_ = 0;
  uint32_t interval_;
  bool use_keymap_ = true;
  std::string ini_;
  MultiFuncKeyInfo mfk_ = KEYPAD_MFK_OFF_RECORD;
  bool thread_ = false;        // the open started a polling thread
  bool no_thread_said_ = false;
  bool mfk_took_part_ = false;  // the multi-function stage acted in the current line's cycles
  // Counters for the summary.
  uint64_t cycles_ = 0, reads_ = 0, presses_ = 0, releases_ = 0, shorts_ = 0, longs_ = 0;
  MfkPicture pic_;
};

// keypad-ini: explain a configuration file; returns the exit code.
int run_ini(const std::string& module, const std::string& file, FILE* out, FILE* err);
// The ini command's arguments (after its name) parsed and run: keypad-ini's
// main and "keypad-demo ini".  prog names the command in usage and errors.
int ini_command(int argc, char** argv, const std::string& prog);

// Live mode: returns the exit code.
int run_live(const Options& opt, const Keymap& keymap);

}  // namespace keypad_demo
