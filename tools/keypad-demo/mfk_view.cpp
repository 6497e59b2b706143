// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// mfk_view.cpp - the multi-function stage's decision table, replayed from
// the outside for the demo's explanations.
#include "mfk_view.h"

#include "script.h"

namespace keypad_demo {

MfkDecision decide_mfk(const MultiFuncKeyInfo& info, const KeypadTimingSnapshot& g0, const KeypadTimingSnapshot& g1,
                       bool read, int32_t result, int key, int repeat) {
  MfkDecision d;
  const int kb = read && key != kLeave ? key : 0xFF;  // the loop sets 0xFF before each read
  const int32_t r = read ? result : 0;
  const uint8_t rep = g1.pre_repeat;  // the cycle's repeat byte, after the repeat counter
  // The loop zeroes the repeat byte before each read; a 1 after a read that
  // left it at 0 is the repeat counter's.
  const int fed_repeat = read && repeat != kLeave ? repeat : 0;
  d.counter_fired = read && fed_repeat == 0 && rep == 1;
  if (g0.handling == 1) {
    d.elapsed = g1.current - g0.begin;
    if (rep != 0) d.cmd = MfkDecision::Long, d.row = 1;
    else if (kb != info.u8NorvikKeycode) d.cmd = MfkDecision::Short, d.row = 2;
    else if (d.elapsed >= info.u32TimeBound) d.cmd = MfkDecision::Long, d.row = 3;
    else if (g0.pre_repeat != 0) d.cmd = MfkDecision::Short, d.row = 4;
    else d.cmd = MfkDecision::Wait, d.row = 5;
    if (d.cmd == MfkDecision::Wait) d.consistent = g1.handling == 1 && g1.elapsed == d.elapsed;
    else d.consistent = g1.handling == 0 && g1.begin == 0 && g1.elapsed == 0;
  } else if (r == 1 && kb == info.u8NorvikKeycode) {
    d.cmd = MfkDecision::Begin;
    d.consistent = g1.handling == 1 && g1.begin == g1.current;
  } else {
    d.consistent = g1.handling == g0.handling && g1.begin == g0.begin;
  }
  return d;
}

}  // namespace keypad_demo
