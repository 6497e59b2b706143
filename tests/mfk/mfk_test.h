// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// mfk_test.h - what the multi-function key tests share: the module's loader,
// controller and timing globals looked up in the loaded module, the record's
// comparison, and a capture of both standard streams.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "keypad_test.h"

inline bool operator==(const MultiFuncKeyInfo& a, const MultiFuncKeyInfo& b) {
  return keypad_host::same_record(a, b);
}

void PrintTo(const MultiFuncKeyInfo& r, std::ostream* os);
void PrintTo(const KeypadTimingSnapshot& t, std::ostream* os);

namespace mfk_test {

// The record of a configuration that leaves the feature off.
constexpr MultiFuncKeyInfo kOff = KEYPAD_MFK_OFF_RECORD;

inline MultiFuncKeyInfo on(uint32_t bound, uint8_t trigger, uint8_t short_code, uint8_t long_code) {
  return MultiFuncKeyInfo{1, bound, trigger, short_code, long_code};
}

// A typical file (set 1, a 3 s bound) and its record; the largest files
// the loader accepts: the typical file padded with comment lines, and the
// typical file followed by as many short keys as fit.
extern const std::string kTypical;
extern const MultiFuncKeyInfo kTypicalRecord;
std::string largest_file_of_comments();
std::string largest_file_of_keys();

// What a child process made of a load: how it ended and what it printed.
struct ChildRun {
  bool signalled = false;
  int signal = 0;
  int status = -1;  // the exit status
  std::string printed;
};

// fn run in a child process of its own (limits, signal masks and
// dispositions are process-wide), its standard output and error captured;
// its answer is the child's exit status.
ChildRun in_child(const std::function<int()>& fn);

using keypad_test::capture_output;
using keypad_test::Output;
using Exports = keypad_host::ModuleExports;
using Timing = KeypadTimingSnapshot;

// The module loaded through the host (ModuleTest), with its exports at hand.
class MfkTest : public keypad_test::ModuleTest {
 protected:
  void SetUp() override;

  // Write `content` as the configuration file the module reads.
  void write_ini(const std::string& content) {
    ini_.write(content);
    host.set_ini_path(ini_.path());
  }
  // Call the module's loader, checking that it printed nothing.
  MultiFuncKeyInfo load_quietly();
  Timing timing() const;
  void set_timing(const Timing& t);

  Exports x;
  keypad_test::TempFile ini_;
};

}  // namespace mfk_test
