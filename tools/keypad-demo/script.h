// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// script.h - the key script: what the keypad reports, cycle by cycle, and
// what the host does meanwhile.  Written by hand, or recorded by the demo.
//
// One command per line; '#' begins a comment; blank lines are ignored.
//
//   open [N]                       open the device (GetAvailable, GetDriverInfo, OpenDevice N)
//   close                          close it
//   interval D                     polling interval: the host configuration's
//                                  keypad_interval before an open, driver_set_keypad_conf after
//   callback keymap|none           key-symbol callback, the same way
//   ini FILE|none                  the module's /config/keypadCode.ini from the next open on
//   press K [D]                    the keypad reports K for D (default one cycle), repeat flag 0
//   hold K D [repeat-after R]      reports K for D; reports after the first R carry repeat flag 1
//   idle [D]                       no key for D (default one cycle)
//   cycle RESULT KEY REPEAT [xN]   one raw read outcome (N times)
//   trace ... end                  a block of raw outcomes, one "RESULT KEY REPEAT [xN]" a line
//   pause | resume                 KEYPAD_IOC_SET_ACTIVE with 0 | 1
//   ioctl REQUEST ARG              any device control request
//   clock +D | -D                  move the wall clock (the module's time of day)
//   echo TEXT                      print TEXT
//
// K is a code (0..255, decimal or 0x hex) or a key symbol that the keymap
// maps to a code (VOLUME_UP, 'a', U+0061 ...).  D is a number with a unit:
// us, ms, s (fractions allowed: 1.5s) or cycles; the interval's may be a
// number alone, microseconds, as --interval reads it; a time becomes
// ceil(D / interval) cycles with the interval in force at that line.  In raw
// outcomes KEY and REPEAT may be '-': the read leaves that byte as it was.
//
// The first command that needs the device opens it when the script has not
// opened it before; a script that ends with the device open closes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "keymap.h"
#include "kyvorkeypad_abi.h"

namespace keypad_demo {

enum class Op {
  Open,      // device
  Close,
  Interval,  // interval_us
  Callback,  // use_keymap
  Ini,       // path ("" = none)
  Cycles,    // result, key, repeat, count
  Ioctl,     // request, arg
  Clock,     // delta_us
  Echo,      // text
};

constexpr int kLeave = -1;  // a byte the read leaves untouched

struct Action {
  Op op = Op::Echo;
  int line = 0;          // line of the script; 0 for the closing close
  std::string text;      // what to print when the action starts; empty: nothing
  bool implicit = false; // added by the parser (open before first use, close at the end)

  unsigned device = 0;        // Open
  uint32_t interval_us = 0;   // Interval
  bool use_keymap = true;     // Callback
  std::string path;           // Ini
  int32_t result = 0;         // Cycles: read result
  int key = kLeave;           // Cycles: key byte, or kLeave
  int repeat = kLeave;        // Cycles: repeat byte, or kLeave
  uint64_t count = 0;         // Cycles: number of cycles
  uint32_t request = 0;       // Ioctl
  int32_t arg = 0;            // Ioctl
  int64_t delta_us = 0;       // Clock
};

struct Script {
  std::vector<Action> actions;
  uint64_t cycles = 0;  // all Cycles actions together
};

struct ScriptEnv {
  const Keymap* keymap = nullptr;  // resolves key symbols; null: codes only
  uint32_t interval_us = KEYPAD_DEFAULT_INTERVAL_US;    // the interval in force before the first 'interval'
  std::string base_dir;            // 'ini' paths are relative to this ("" = as written)
  // Checks that an 'ini' file can be read; null: not checked.
  std::function<bool(const std::string& path, std::string* why)> check_file;
};

// Limits, so that a slip ("idle 10000s") cannot run for hours.
constexpr uint64_t kMaxCyclesPerLine = 100000;
constexpr uint64_t kMaxCyclesPerScript = 200000;

// Parse a whole script.  On error, *error is "file:line: what is wrong".
bool parse_script(std::string_view text, const std::string& file, const ScriptEnv& env, Script* out,
                  std::string* error);

// A duration token as scripts write it ("300ms", "1.5s", "3cycles", and the
// same with a blank between number and unit, given as two texts).
// Returns false with *why set when the text is no duration.
struct Duration {
  uint64_t value = 0;  // microseconds, or cycles
  bool cycles = false;
};
bool parse_duration(std::string_view number_and_unit, Duration* out, std::string* why);

// What a script's actions do on one host: the desktop host (keypad-demo)
// or DirectFB through the bridge (keypad-dfb-app).  Each step is given the
// action and its line as the run prints it ("> 12: press 0x0A ..."), and
// says whether the run goes on.
enum class Step { Next, End, Fail };
class ScriptHost {
 public:
  virtual Step open(const Action& a, const std::string& head, std::string* error) = 0;
  virtual Step close(const Action& a, const std::string& head) = 0;
  virtual Step set_conf(const Action& a, const std::string& head) = 0;  // Interval, Callback
  virtual Step ini(const Action& a, const std::string& head) = 0;
  virtual Step cycles(const Action& a, const std::string& head, std::string* error) = 0;
  virtual Step ioctl(const Action& a, const std::string& head) = 0;
  virtual Step clock(const Action& a, const std::string& head) = 0;
  // An 'echo' line, "== TEXT", its text made safe for a terminal.
  virtual void echo(const std::string& line) = 0;
  // Before each line of the script: true to end the run there (a signal).
  virtual bool stop_before(const Action&) { return false; }

 protected:
  ~ScriptHost() = default;
};

// An action's line as a run prints it: "> 12: press 0x0A VOLUME_UP for 30
// ms (3 cycles)", its text made safe for a terminal.
std::string action_head(const Action& a);
// An 'echo' action's line: "== TEXT", made safe the same way.
std::string echo_line(const Action& a);

// The one script runner: the actions from `first` on, each on `host`.
// True when the run got to its end or a step ended it; false with *error
// when a step failed.
bool run_script(const Script& script, std::size_t first, ScriptHost& host, std::string* error);

}  // namespace keypad_demo
