// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// The multi-function stage of the polling loop, cycle by cycle on the host's
// clock: what reaches DirectFB, and the five timing globals.
#include <vector>

#include "kernel_model.h"
#include "mfk_test.h"

namespace {

using mfk_test::MfkTest;
using mfk_test::Timing;
namespace keymap = keypad_test::keymap;
using keypad_test::symbol_of;

constexpr int T = 0x10;  // the multi-function key
constexpr int S = 0x20;  // its short-press code
constexpr int L = 0x30;  // its long-press code
constexpr int K = 0x40;  // another key
constexpr int kNone = 0xff;
constexpr uint32_t kInterval = 10000;
constexpr uint64_t kSecond = 1000000;

using Codes = std::vector<int>;

class Stage : public MfkTest {
 protected:
  // The feature on with trigger, codes and bound (a MultiFuncTimebound
  // line), and the device open with a callback that accepts T, S, L and K.
  void open_with(const std::string& bound_line = "MultiFuncTimebound = 1", int trigger = T, int short_code = S,
                 int long_code = L) {
    char codes[160];
    std::snprintf(codes, sizeof codes, "u8NorvikKeycode_1 = %d\nu8OriKeycode_1 = %d\nu8ExtKeycode_1 = %d\n", trigger,
                  short_code, long_code);
    write_ini("[MultiFuncKeypad]\nMultiFuncKeypadSelect = 1\n" + bound_line + "\n" + codes);
    for (int c : {T, S, L, K}) keymap::set(c, symbol_of(c));
    ASSERT_NO_FATAL_FAILURE(open_polling(kInterval));
  }

  // One cycle whose read reports (result, key, repeat): the codes it
  // dispatched, each checked to be a press followed by its release.
  Codes cycle(int result, int key, int repeat) {
    sar_stub_push(result, key, repeat);
    EXPECT_TRUE(host.step());
    return take_codes();
  }
  // A cycle without a key: the read result 0, the bytes as the loop set them.
  Codes no_key() { return cycle(0, SAR_STUB_LEAVE, SAR_STUB_LEAVE); }

  Codes take_codes() {
    const auto ev = host.events();
    Codes codes;
    for (size_t i = seen_; i < ev.size(); i += 2) {
      const DFBInputEvent& press = ev[i].received;
      EXPECT_EQ(press.type, DIET_KEYPRESS);
      codes.push_back(press.key_code);
      if (i + 1 >= ev.size()) {
        ADD_FAILURE() << "a press without its release";
        break;
      }
      EXPECT_EQ(ev[i + 1].received.type, DIET_KEYRELEASE);
      EXPECT_EQ(ev[i + 1].received.key_code, press.key_code);
    }
    seen_ = ev.size();
    return codes;
  }

  // The host clock such that the next cycle's time stamp is t.
  void next_cycle_at(uint64_t t) { host.set_time_us(t - kInterval); }

  size_t seen_ = 0;
};

// ---- the decision table while timing ----

enum class Outcome { Short, Long, Wait };

struct RowCase {
  const char* what;
  int begin_repeat;  // repeat byte of the cycle that began the timing: the previous repeat
  int64_t past_bound;  // the deciding cycle's elapsed time minus the bound
  int result, key, repeat;
  Outcome outcome;
};
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.what; }

class DecisionTable : public Stage, public ::testing::WithParamInterface<RowCase> {};

TEST_P(DecisionTable, Row) {
  const RowCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(open_with("MultiFuncTimebound = 1"));
  EXPECT_EQ(cycle(1, T, c.begin_repeat), Codes{});
  const Timing begun = timing();
  ASSERT_EQ(begun.handling, 1);
  ASSERT_EQ(begun.pre_repeat, c.begin_repeat);

  const uint64_t now = begun.begin + kSecond + static_cast<uint64_t>(c.past_bound);
  next_cycle_at(now);
  const Codes codes = cycle(c.result, c.key, c.repeat);
  const uint8_t repeat = static_cast<uint8_t>(c.repeat);
  switch (c.outcome) {
    case Outcome::Short:
      EXPECT_EQ(codes, Codes{S});
      EXPECT_EQ(timing(), (Timing{0, 0, 0, now, repeat}));
      break;
    case Outcome::Long:
      EXPECT_EQ(codes, Codes{L});
      EXPECT_EQ(timing(), (Timing{0, 0, 0, now, repeat}));
      break;
    case Outcome::Wait:
      EXPECT_EQ(codes, Codes{});
      EXPECT_EQ(timing(), (Timing{1, begun.begin, now - begun.begin, now, repeat}));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DecisionTable,
    ::testing::Values(
        // Row 1: a repeat report ends the timing long, whatever else.
        RowCase{"row1RepeatOfTrigger", 0, -500000, 1, T, 1, Outcome::Long},
        RowCase{"row1RepeatOfOtherKey", 0, -500000, 1, K, 1, Outcome::Long},
        RowCase{"row1RepeatByte2", 0, -500000, 1, T, 2, Outcome::Long},
        RowCase{"row1ReadResult0", 0, -500000, 0, kNone, 1, Outcome::Long},
        // Row 2: a key byte other than the trigger ends it short, also past the bound.
        RowCase{"row2OtherKey", 0, -500000, 1, K, 0, Outcome::Short},
        RowCase{"row2OtherKeyPastBound", 0, 500000, 1, K, 0, Outcome::Short},
        RowCase{"row2NoKey", 0, -500000, 0, kNone, 0, Outcome::Short},
        RowCase{"row2KeyZero", 0, -500000, 1, 0, 0, Outcome::Short},
        // Row 3: the trigger at or past the bound: long; the read result is not consulted.
        RowCase{"row3AtBound", 0, 0, 1, T, 0, Outcome::Long},
        RowCase{"row3PastBound", 0, 1, 1, T, 0, Outcome::Long},
        RowCase{"row3BeforeRow4", 1, 0, 1, T, 0, Outcome::Long},
        RowCase{"row3ReadResult0", 0, 0, 0, T, 0, Outcome::Long},
        // Row 4: below the bound after a repeat report: short.
        RowCase{"row4", 1, -1, 1, T, 0, Outcome::Short},
        // Row 5: below the bound, no repeat: keep timing.
        RowCase{"row5", 0, -1, 1, T, 0, Outcome::Wait},
        RowCase{"row5ReadResult0", 0, -1, 0, T, 0, Outcome::Wait}));

// ---- idle ----

struct IdleCase {
  const char* what;
  int result, key, repeat;
  bool begins;
  Codes codes;
};
void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.what; }

class Idle : public Stage, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(Idle, Cycle) {
  const IdleCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(open_with());
  next_cycle_at(keypad_host::kEpochUs + 777);
  EXPECT_EQ(cycle(c.result, c.key, c.repeat), c.codes);
  const uint64_t now = keypad_host::kEpochUs + 777;
  const uint8_t repeat = static_cast<uint8_t>(c.repeat);
  if (c.begins)
    EXPECT_EQ(timing(), (Timing{1, now, 0, now, repeat}));
  else
    EXPECT_EQ(timing(), (Timing{0, 0, 0, now, repeat}));
}

INSTANTIATE_TEST_SUITE_P(Events, Idle,
                         ::testing::Values(IdleCase{"trigger", 1, T, 0, true, {}},
                                           IdleCase{"triggerRepeat", 1, T, 1, true, {}},
                                           IdleCase{"otherKey", 1, K, 0, false, {K}},
                                           IdleCase{"otherKeyRepeat", 1, K, 1, false, {K}},
                                           IdleCase{"triggerResult0", 0, T, 0, false, {}},
                                           IdleCase{"triggerResult2", 2, T, 0, false, {}},
                                           IdleCase{"noKey", 0, kNone, 0, false, {}}));

// Timing means bMultiFuncKeyHandling exactly 1; any other value is idle.
TEST_F(Stage, HandlingOtherThanOneIsIdle) {
  ASSERT_NO_FATAL_FAILURE(open_with());
  set_timing(Timing{2, 5, 6, 7, 0});
  EXPECT_EQ(cycle(1, K, 0), Codes{K});
  EXPECT_EQ(timing().handling, 2);
  EXPECT_EQ(timing().begin, 5u);
  EXPECT_EQ(timing().elapsed, 6u);
  EXPECT_EQ(cycle(1, T, 0), Codes{});
  EXPECT_EQ(timing().handling, 1);
}

// ---- scenarios ----

struct Step {
  int result, key, repeat;
  Codes codes;  // dispatched in that cycle
};

struct Scenario {
  const char* what;
  const char* bound_line;
  std::vector<Step> steps;
};
void PrintTo(const Scenario& c, std::ostream* os) { *os << c.what; }

class Scenarios : public Stage, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Scenarios, Cycles) {
  ASSERT_NO_FATAL_FAILURE(open_with(GetParam().bound_line));
  size_t n = 0;
  for (const Step& s : GetParam().steps) {
    EXPECT_EQ(cycle(s.result, s.key, s.repeat), s.codes) << "cycle " << ++n;
  }
}

const char* const k1s = "MultiFuncTimebound = 1";

INSTANTIATE_TEST_SUITE_P(
    Keys, Scenarios,
    ::testing::Values(
        // S goes out at the first cycle that no longer reports T, once.
        Scenario{"tap", k1s, {{1, T, 0, {}}, {0, kNone, 0, {S}}, {0, kNone, 0, {}}}},
        Scenario{"tapOverSeveralCycles", k1s, {{1, T, 0, {}}, {1, T, 0, {}}, {1, T, 0, {}}, {0, kNone, 0, {S}}}},
        // The other key takes S's place and is not dispatched itself.
        Scenario{"anotherKeyWhileTiming", k1s, {{1, T, 0, {}}, {1, K, 0, {S}}, {1, K, 0, {K}}}},
        Scenario{"repeatOfAnotherKeyWhileTiming", k1s, {{1, T, 0, {}}, {1, K, 1, {L}}}},
        // A repeat report ends a timing long, the next one (idle) begins one.
        Scenario{"holdWithRepeats",
                 k1s,
                 {{1, T, 0, {}}, {1, T, 1, {L}}, {1, T, 1, {}}, {1, T, 1, {L}}, {1, T, 1, {}}, {1, T, 1, {L}}}},
        Scenario{"timingBegunByRepeat", k1s, {{1, T, 1, {}}, {1, T, 0, {S}}}},
        // Two counted repeat reports: the release cycle carries a repeat byte of 1.
        Scenario{"releaseAfterTwoCountedRepeats",
                 k1s,
                 {{1, T, 0, {}}, {1, T, 1, {L}}, {1, T, 1, {}}, {0, kNone, 0, {L}}}},
        Scenario{"releaseAfterOneCountedRepeat",
                 k1s,
                 {{1, T, 0, {}}, {1, T, 1, {L}}, {1, T, 0, {}}, {0, kNone, 0, {S}}}},
        // Bound 0: the cycle after the begin is long unless another key or none comes.
        Scenario{"boundZero",
                 "MultiFuncTimebound = 0",
                 {{1, T, 0, {}},
                  {1, T, 0, {L}},
                  {1, T, 0, {}},
                  {1, K, 0, {S}},
                  {1, T, 0, {}},
                  {0, kNone, 0, {S}},
                  {1, T, 0, {}},
                  {1, K, 1, {L}}}}));

// Held without repeat reports: L once the elapsed time reaches the bound,
// then a new timing, and L again a bound later.
TEST_F(Stage, HoldWithoutRepeatReports) {
  ASSERT_NO_FATAL_FAILURE(open_with("MultiFuncTimebound = 1"));
  const unsigned per_bound = kSecond / kInterval;
  for (int round = 0; round < 2; round++) {
    EXPECT_EQ(cycle(1, T, 0), Codes{});
    const uint64_t begin = timing().begin;
    for (unsigned i = 1; i < per_bound; i++) {
      ASSERT_EQ(cycle(1, T, 0), Codes{}) << "cycle " << i;
      EXPECT_EQ(timing().elapsed, uint64_t{i} * kInterval);
    }
    EXPECT_EQ(timing().elapsed, kSecond - kInterval);
    EXPECT_EQ(cycle(1, T, 0), Codes{L});
    EXPECT_EQ(timing().current - begin, kSecond);
  }
}

// Paused while timing: the cycle reads nothing, so its key byte 0xff ends
// the timing short, and S is not dispatched since the device is paused.
TEST_F(Stage, PausedWhileTiming) {
  ASSERT_NO_FATAL_FAILURE(open_with());
  EXPECT_EQ(cycle(1, T, 0), Codes{});
  ASSERT_EQ(host.ioctl(KEYPAD_IOC_SET_ACTIVE, 0), KEYPAD_DFB_OK);
  const uint64_t reads = sar_stub_reads();
  ASSERT_TRUE(host.step());
  EXPECT_EQ(take_codes(), Codes{});
  EXPECT_EQ(sar_stub_reads(), reads);
  EXPECT_EQ(timing().handling, 0);
  EXPECT_EQ(timing().begin, 0u);
  // Nothing was kept back for the resume.
  ASSERT_EQ(host.ioctl(KEYPAD_IOC_SET_ACTIVE, 1), KEYPAD_DFB_OK);
  EXPECT_EQ(no_key(), Codes{});
  EXPECT_EQ(cycle(1, K, 0), Codes{K});
}

// Trigger 0xff: only a read that returns 1 with 0xff begins a timing, and
// the paused cycles count as the trigger held.
TEST_F(Stage, Trigger0xFF) {
  ASSERT_NO_FATAL_FAILURE(open_with("MultiFuncTimebound = 1", kNone));
  EXPECT_EQ(cycle(1, K, 0), Codes{K});
  EXPECT_EQ(cycle(1, T, 0), Codes{T});
  EXPECT_EQ(no_key(), Codes{});
  EXPECT_EQ(timing().handling, 0);

  EXPECT_EQ(cycle(1, kNone, 0), Codes{});
  ASSERT_EQ(timing().handling, 1);
  ASSERT_EQ(host.ioctl(KEYPAD_IOC_SET_ACTIVE, 0), KEYPAD_DFB_OK);
  ASSERT_TRUE(host.step(5));
  EXPECT_EQ(take_codes(), Codes{});
  EXPECT_EQ(timing().handling, 1);
  EXPECT_EQ(timing().elapsed, 5u * kInterval);
  ASSERT_EQ(host.ioctl(KEYPAD_IOC_SET_ACTIVE, 1), KEYPAD_DFB_OK);
  EXPECT_EQ(no_key(), Codes{});  // a read without a key leaves the byte at 0xff: held
  EXPECT_EQ(cycle(1, K, 0), Codes{S});
  EXPECT_EQ(timing().handling, 0);

  // Held past the bound while paused: L is chosen but not dispatched.
  EXPECT_EQ(cycle(1, kNone, 0), Codes{});
  ASSERT_EQ(host.ioctl(KEYPAD_IOC_SET_ACTIVE, 0), KEYPAD_DFB_OK);
  next_cycle_at(timing().begin + kSecond);
  ASSERT_TRUE(host.step());
  EXPECT_EQ(take_codes(), Codes{});
  EXPECT_EQ(timing().handling, 0);
}

// The wall clock set back while timing: the elapsed time wraps round to a
// huge value, at or above any bound; 64 bits wide, also when set back by
// 2^32 microseconds.  And a timing longer than 2^32 microseconds.
TEST_F(Stage, ElapsedTimeIs64BitsAndWraps) {
  ASSERT_NO_FATAL_FAILURE(open_with(""));  // the largest bound the file can give
  for (uint64_t back : {uint64_t{1}, uint64_t{1} << 32}) {
    EXPECT_EQ(cycle(1, T, 0), Codes{});
    const uint64_t begin = timing().begin;
    next_cycle_at(begin - back);
    EXPECT_EQ(cycle(1, T, 0), Codes{L}) << "set back by " << back;
    EXPECT_EQ(timing().current, begin - back);
  }
  EXPECT_EQ(cycle(1, T, 0), Codes{});
  next_cycle_at(timing().begin + (uint64_t{1} << 32) + 5);
  EXPECT_EQ(cycle(1, T, 0), Codes{L});
}

// A code that the filter drops delivers nothing, and the timing ends all the
// same: no short code configured, and a long code the callback refuses.
TEST_F(Stage, UndeliverableCodesStillEndTheTiming) {
  ASSERT_NO_FATAL_FAILURE(open_with("MultiFuncTimebound = 1", T, kNone, 0x50));
  EXPECT_EQ(cycle(1, T, 0), Codes{});
  EXPECT_EQ(no_key(), Codes{});
  EXPECT_EQ(timing().handling, 0);
  EXPECT_EQ(cycle(1, T, 0), Codes{});
  const unsigned asked = keymap::calls(0x50);  // the keymap read at open asked too
  EXPECT_EQ(cycle(1, T, 1), Codes{});
  EXPECT_EQ(keymap::calls(0x50), asked + 1);
  EXPECT_EQ(timing().handling, 0);
}

// A timing outlives the close; the next thread's first cycle resolves it,
// measured from the old begin time.
TEST_F(Stage, TimingOutlivesTheClose) {
  ASSERT_NO_FATAL_FAILURE(open_with("MultiFuncTimebound = 1"));
  EXPECT_EQ(cycle(1, T, 0), Codes{});
  const Timing at_close = timing();
  ASSERT_EQ(at_close.handling, 1);
  host.close();
  EXPECT_EQ(timing(), at_close);

  host.advance_us(300000);
  ASSERT_NO_FATAL_FAILURE(open_polling(kInterval));
  EXPECT_EQ(timing(), at_close);  // the start of the thread resets nothing
  EXPECT_EQ(cycle(1, T, 0), Codes{});
  EXPECT_EQ(timing().handling, 1);
  EXPECT_EQ(timing().begin, at_close.begin);
  EXPECT_EQ(timing().elapsed, 300000u + kInterval);
  host.close();

  // Reopened past the bound: the first cycle ends it long.
  host.advance_us(kSecond);
  ASSERT_NO_FATAL_FAILURE(open_polling(kInterval));
  EXPECT_EQ(cycle(1, T, 0), Codes{L});
  EXPECT_EQ(timing().handling, 0);
}

// A thread that loaded the feature off never runs the stage: the globals
// stay as they are, the trigger is an ordinary key.
TEST_F(Stage, FeatureOffLeavesTheGlobals) {
  ASSERT_NO_FATAL_FAILURE(open_with());
  EXPECT_EQ(cycle(1, T, 0), Codes{});
  host.close();
  const Timing left = timing();
  write_ini("[MultiFuncKeypad]\nMultiFuncKeypadSelect = 0\n");
  ASSERT_NO_FATAL_FAILURE(open_polling(kInterval));
  EXPECT_EQ(cycle(1, T, 0), Codes{T});
  EXPECT_EQ(cycle(1, K, 1), Codes{K});
  EXPECT_EQ(no_key(), Codes{});
  EXPECT_EQ(timing(), left);
}

// ---- the clock past 2038 and a clock that fails ----

// The first microsecond that a 32-bit time_t cannot hold: 2038-01-19
// 03:14:08 UTC.
constexpr uint64_t kRollover = (uint64_t{1} << 31) * kSecond;

// A hold of 3 s across the rollover, begun 1.5 s before it, with a bound of
// 3 s: every cycle's globals count on through the rollover, and the long
// code comes exactly at the bound, 1.5 s after it.  On a kernel with the
// 64-bit clock call, and where time_t has 64 bits on any.
TEST_F(Stage, HoldAcrossThe2038RolloverGivesTheLongCodeAtTheBound) {
  ASSERT_NO_FATAL_FAILURE(open_with("MultiFuncTimebound = 3"));
  const uint64_t begin = kRollover - 3 * kSecond / 2;
  next_cycle_at(begin);
  EXPECT_EQ(cycle(1, T, 0), Codes{});
  EXPECT_EQ(timing(), (Timing{1, begin, 0, begin, 0}));
  const int bound_cycle = static_cast<int>(3 * kSecond / kInterval);
  for (int i = 1; i < bound_cycle; i++) {
    ASSERT_EQ(cycle(1, T, 0), Codes{}) << "cycle " << i;
    const uint64_t held = static_cast<uint64_t>(i) * kInterval;
    ASSERT_EQ(timing(), (Timing{1, begin, held, begin + held, 0})) << "cycle " << i;
  }
  EXPECT_EQ(timing().current, kRollover + 3 * kSecond / 2 - kInterval);
  EXPECT_EQ(cycle(1, T, 0), Codes{L});
  EXPECT_EQ(timing(), (Timing{0, 0, 0, begin + 3 * kSecond, 0}));
  EXPECT_EQ(no_key(), Codes{});

  // A tap past the rollover is short, timed past it.
  EXPECT_EQ(cycle(1, T, 0), Codes{});
  EXPECT_EQ(timing().begin, begin + 3 * kSecond + 2 * kInterval);
  EXPECT_EQ(no_key(), Codes{S});
}

// A clock read that fails leaves u64CurrentTime at the last good reading:
// the cycle counts as no time, so a timing does not grow towards its bound
// while the clock fails (no long code is made out of a tap), and nothing
// unwritten is taken for a time.  Once the clock reads again the time held
// counts in full.
TEST_F(Stage, FailingClockKeepsTheLastGoodReading) {
  ASSERT_NO_FATAL_FAILURE(open_with("MultiFuncTimebound = 1"));
  EXPECT_EQ(cycle(1, T, 0), Codes{});
  const Timing begun = timing();
  ASSERT_EQ(begun.handling, 1);

  host.fail_clock_reads(true);
  const unsigned reads = host.clock_reads();
  for (int i = 0; i < 200; i++) ASSERT_EQ(cycle(1, T, 0), Codes{}) << "cycle " << i;  // 2 s held
  EXPECT_GT(host.clock_reads(), reads);
  EXPECT_EQ(timing(), (Timing{1, begun.begin, 0, begun.begin, 0}));
  EXPECT_EQ(no_key(), Codes{S});  // released: short
  EXPECT_EQ(timing(), (Timing{0, 0, 0, begun.begin, 0}));

  // A timing begun while the clock fails starts at the last good reading.
  EXPECT_EQ(cycle(1, T, 0), Codes{});
  EXPECT_EQ(timing().begin, begun.begin);
  host.fail_clock_reads(false);
  EXPECT_EQ(cycle(1, T, 0), Codes{L});
  EXPECT_EQ(timing().current, host.now_us());
}

// A 32-bit time_t's C library on a kernel without clock_gettime64 (before
// Linux 5.1): past the rollover its gettimeofday() falls back to the
// kernel's 32-bit clock, whose seconds wrap instead of failing; read as
// unsigned they count on, so a hold across the rollover is timed as on any
// kernel.  Where time_t has 64 bits gettimeofday() serves throughout.
TEST_F(Stage, KernelWithoutTheClockCall) {
  KEYPAD_ON_KERNEL(kernel_model::kWithoutTime64, [&] {
    ASSERT_NO_FATAL_FAILURE(open_with("MultiFuncTimebound = 1"));
    const uint64_t begin = kRollover - kSecond / 2;
    next_cycle_at(begin);
    EXPECT_EQ(cycle(1, T, 0), Codes{});
    EXPECT_EQ(timing().begin, begin);
    const int bound_cycle = static_cast<int>(kSecond / kInterval);
    for (int i = 1; i < bound_cycle; i++) {
      ASSERT_EQ(cycle(1, T, 0), Codes{}) << "cycle " << i;
      ASSERT_EQ(timing().current, begin + static_cast<uint64_t>(i) * kInterval) << "cycle " << i;
    }
    EXPECT_EQ(cycle(1, T, 0), Codes{L});
    EXPECT_EQ(timing().current, kRollover + kSecond / 2);
  });
}

}  // namespace
