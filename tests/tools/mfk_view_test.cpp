// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// The demo's reconstruction of the multi-function stage's decisions.
#include <gtest/gtest.h>

#include "mfk_view.h"
#include "script.h"

namespace keypad_demo {
namespace {

// The bound of 1000000 and the trigger 0x15 are what the cases below turn on: a timing begun at
// kT0 still waits at kT0 + 999999 and becomes a long press at kT0 + 1000000.
constexpr MultiFuncKeyInfo kInfo{1, 1000000, 0x15, 0x16, 0x17};
// Well above zero, so that the case with the clock set back can use kT0 - 1 as a plausible time.
constexpr uint64_t kT0 = 5000000;

KeypadTimingSnapshot idle_at(uint64_t now, uint8_t pre = 0) { return {0, 0, 0, now, pre}; }
// elapsed is what the snapshot claims and need not equal now - begin. The table passes 90 for a
// timing that is 100 old, which shows that the expected values do not come from this field.
KeypadTimingSnapshot timing(uint64_t begin, uint64_t now, uint64_t elapsed, uint8_t pre = 0) {
  return {1, begin, elapsed, now, pre};
}

TEST(MfkView, DecisionTable) {
  struct Case {
    const char* what;
    // The expected elapsed is after.now - before.begin in unsigned arithmetic: a release at kT0 +
    // 300 gives 300, and a clock set back to kT0 - 1 wraps to UINT64_MAX, which is past the bound
    // and so gives a long press.
    KeypadTimingSnapshot before, after;
    bool read;
    int32_t result;
    int key, repeat;
    MfkDecision::Cmd cmd;
    // Row 0 stands for a cycle that started idle; rows 1 to 5 are the outcomes while a timing
    // runs.
    int row;
    uint64_t elapsed;
  } cases[] = {
      {"idle, the trigger read: begin", idle_at(kT0), timing(kT0 + 10, kT0 + 10, 0), true, 1, 0x15, 0,
       MfkDecision::Begin, 0, 0},
      {"idle, another key: nothing", idle_at(kT0), idle_at(kT0 + 10), true, 1, 0x0A, 0, MfkDecision::None, 0, 0},
      {"idle, the trigger with result 0: nothing", idle_at(kT0), idle_at(kT0 + 10), true, 0, 0x15, 0,
       MfkDecision::None, 0, 0},
      {"timing, a repeat report: long (row 1)", timing(kT0, kT0 + 100, 90), {0, 0, 0, kT0 + 200, 1}, true, 1, 0x15, 1,
       MfkDecision::Long, 1, 200},
      {"timing, released: short (row 2)", timing(kT0, kT0 + 100, 90), {0, 0, 0, kT0 + 300, 0}, true, 0, kLeave, kLeave,
       MfkDecision::Short, 2, 300},
      {"timing, another key: short (row 2)", timing(kT0, kT0 + 100, 90), {0, 0, 0, kT0 + 300, 0}, true, 1, 0x0A, 0,
       MfkDecision::Short, 2, 300},
      {"timing, no read (paused): short (row 2)", timing(kT0, kT0 + 100, 90), {0, 0, 0, kT0 + 300, 0}, false, 1, 0x15,
       0, MfkDecision::Short, 2, 300},
      {"timing, held to the bound: long (row 3)", timing(kT0, kT0 + 100, 90), {0, 0, 0, kT0 + 1000000, 0}, true, 1,
       0x15, 0, MfkDecision::Long, 3, 1000000},
      {"timing, the clock set back: long (row 3)", timing(kT0, kT0 + 100, 90), {0, 0, 0, kT0 - 1, 0}, true, 1, 0x15, 0,
       MfkDecision::Long, 3, UINT64_MAX},
      {"timing, after a repeat report: short (row 4)", timing(kT0, kT0 + 100, 90, 1), {0, 0, 0, kT0 + 200, 0}, true, 1,
       0x15, 0, MfkDecision::Short, 4, 200},
      {"timing, held below the bound: wait (row 5)", timing(kT0, kT0 + 100, 90), timing(kT0, kT0 + 999999, 999999),
       true, 1, 0x15, 0, MfkDecision::Wait, 5, 999999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MfkDecision d = decide_mfk(kInfo, c.before, c.after, c.read, c.result, c.key, c.repeat);
    EXPECT_EQ(d.cmd, c.cmd);
    EXPECT_EQ(d.row, c.row);
    // With row 0 no timing was running before the cycle, so there is no begin to measure from and
    // elapsed is not compared.
    if (c.row) {
      EXPECT_EQ(d.elapsed, c.elapsed);
    }
    EXPECT_TRUE(d.consistent);
  }
}

TEST(MfkView, RepeatCounterAndConsistency) {
  // A read that left the repeat byte at 0 but the cycle carried 1: the
  // module's repeat counter fired.
  MfkDecision d = decide_mfk(kInfo, timing(kT0, kT0, 0), {0, 0, 0, kT0 + 100, 1}, true, 0, kLeave, kLeave);
  // The read returned 0 and set no repeat byte, yet the snapshot after it holds 1, so the 1 cannot
  // have come from the read.
  EXPECT_TRUE(d.counter_fired);
  EXPECT_EQ(d.row, 1);
  d = decide_mfk(kInfo, timing(kT0, kT0, 0), {0, 0, 0, kT0 + 100, 1}, true, 1, 0x15, 1);
  // Same snapshots, but here the read itself delivered repeat 1, which explains the byte.
  EXPECT_FALSE(d.counter_fired);
  // Globals that contradict the table are flagged.
  d = decide_mfk(kInfo, timing(kT0, kT0, 0), timing(kT0, kT0 + 100, 100), true, 0, kLeave, kLeave);
  // The command follows from the read (released, so short); the snapshot after it still shows a
  // running timing, and that only clears consistent.
  EXPECT_EQ(d.cmd, MfkDecision::Short);
  EXPECT_FALSE(d.consistent);
  d = decide_mfk(kInfo, timing(kT0, kT0, 0), timing(kT0, kT0 + 100, 7), true, 1, 0x15, 0);
  EXPECT_EQ(d.cmd, MfkDecision::Wait);
  // The snapshot claims 7 elapsed where now - begin is 100.
  EXPECT_FALSE(d.consistent);
  d = decide_mfk(kInfo, idle_at(kT0), timing(kT0, kT0 + 100, 0), true, 1, 0x0A, 0);
  EXPECT_EQ(d.cmd, MfkDecision::None);
  // Another key was read while idle, which begins nothing, yet the snapshot after it shows a
  // timing.
  EXPECT_FALSE(d.consistent);
  // A trigger of 0xFF: a cycle without a read is no begin (its result is 0).
  const MultiFuncKeyInfo ff{1, 1000000, 0xFF, 0x16, 0x17};
  d = decide_mfk(ff, idle_at(kT0), idle_at(kT0 + 100), false, 1, 0x15, 0);
  EXPECT_EQ(d.cmd, MfkDecision::None);
  d = decide_mfk(ff, timing(kT0, kT0, 0), timing(kT0, kT0 + 100, 100), false, 1, 0x15, 0);
  // An unread cycle ends a timing as short when the trigger is 0x15, but it counts as still
  // holding a trigger of 0xFF, so the timing goes on.
  EXPECT_EQ(d.cmd, MfkDecision::Wait);
}

}  // namespace
}  // namespace keypad_demo
