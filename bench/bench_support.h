// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// bench_support.h - what the two benchmark programs share: the module loaded
// through the desktop host, its exports, a key-symbol callback, a typical
// configuration file, a monotonic clock and order statistics.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "keypad_host_probe.h"
#include "output_capture.h"

namespace keypad_bench {

// A typical /config/keypadCode.ini: the feature on with set 1 of four, the
// multi-function key 0x15 (short 0x15, long 0x46), a 3 s bound, comments.
extern const char kTypicalIni[];
constexpr uint8_t kTrigger = 0x15;

// The largest file the loader accepts (KEYPAD_INI_MAX_BYTES) that costs
// iniparser the most: the typical file, then as many short keys as fit
// (iniparser's time grows with the square of its entries).  keys: how many.
std::string largest_ini(unsigned* keys = nullptr);

// The typical file padded with comment lines to KEYPAD_INI_MAX_BYTES: the
// most bytes the loader reads, with no entry beyond the typical ones.
std::string comments_ini();

// A file in a fresh temporary directory, removed with the object.
class TempIni {
 public:
  explicit TempIni(const std::string& content);
  ~TempIni();
  TempIni(const TempIni&) = delete;
  TempIni& operator=(const TempIni&) = delete;
  const std::string& path() const { return path_; }
  std::string missing() const { return dir_ + "/missing.ini"; }

 private:
  std::string dir_, path_;
};

// The module's exports, from the loaded module (dies with a message when
// one is missing).
using Exports = keypad_host::ModuleExports;
Exports exports_of(const keypad_host::TestHost& host);

// Load the module into `host` (dies with a message when it does not load);
// libdirect's per-thread info lines are turned off.
void load(keypad_host::TestHost& host, keypad_host::Pace pace);

// A key-symbol callback: every code but 0 is a key, symbol 0x1000 + code.
DFBInputDeviceKeySymbol keymap(int code);

// The module's usleep import bound back to the C library's, as on the
// device (the host's real-time sleep also counts the cycles, under a lock).
void use_libc_usleep(const keypad_host::TestHost& host);

using keypad_test::QuietStdout;

uint64_t now_ns();  // CLOCK_MONOTONIC

// The q-quantile (0..1) of `v` (sorted in place); 0 when empty.
double quantile(std::vector<double>& v, double q);

}  // namespace keypad_bench
