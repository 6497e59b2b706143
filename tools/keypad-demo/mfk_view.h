// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// mfk_view.h - the multi-function key's decisions as the demo explains
// them: reconstructed, cycle by cycle, from what the keypad reported and the
// module's five exported timing globals before and after the cycle.
#pragma once

#include <cstdint>

#include "kyvorkeypad.h"

namespace keypad_demo {

// The decision the multi-function stage takes in one cycle, reconstructed
// from what the keypad reported and the globals before and after it.
struct MfkDecision {
  enum Cmd { None, Begin, Short, Long, Wait } cmd = None;
  int row = 0;              // row of the decision table while timing (1..5)
  uint64_t elapsed = 0;     // while timing: microseconds since the begin
  bool counter_fired = false;  // the repeat counter turned a 0 into a 1
  bool consistent = true;   // the globals after the cycle agree with it
};
// result/key/repeat: what the keypad was to report in the cycle (key and
// repeat may be kLeave); read: whether the loop read the keypad at all.
MfkDecision decide_mfk(const MultiFuncKeyInfo& info, const KeypadTimingSnapshot& before,
                       const KeypadTimingSnapshot& after, bool read, int32_t result, int key, int repeat);

}  // namespace keypad_demo
