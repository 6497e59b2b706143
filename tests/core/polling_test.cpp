// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// The polling thread without the multi-function key: one sleep and one read
// per cycle, the filter, and a press and a release per accepted code.
#include "keypad_test.h"

namespace {

using keypad_host::Event;
using keypad_test::ModuleTest;
using keypad_test::symbol_of;
namespace keymap = keypad_test::keymap;

using Polling = ModuleTest;

// Each cycle sleeps the interval first, then reads once; the first read
// comes one interval after the open.
TEST_F(Polling, OneSleepThenOneReadPerCycle) {
  ASSERT_NO_FATAL_FAILURE(open_polling(10000));
  EXPECT_EQ(sar_stub_reads(), 0u);
  EXPECT_EQ(host.cycles(), 0u);
  const uint64_t t0 = host.now_us();
  EXPECT_EQ(t0, keypad_host::kEpochUs);
  for (unsigned i = 1; i <= 3; i++) {
    ASSERT_TRUE(host.step());
    EXPECT_EQ(sar_stub_reads(), i);
    EXPECT_EQ(host.cycles(), i);
    EXPECT_EQ(host.now_us(), t0 + 10000u * i);
  }
  EXPECT_EQ(host.sleeps().size(), 4u);
}

// Cycles that run before the open marks the device active read nothing.
TEST_F(Polling, CyclesBeforeTheOpenMarksTheDeviceActiveReadNothing) {
  keymap::set(0x10, symbol_of(0x10));
  sar_stub_push(1, 0x10, 0);
  host.cycles_during_thread_create(3);
  ASSERT_NO_FATAL_FAILURE(open_polling());
  EXPECT_EQ(host.cycles(), 3u);
  EXPECT_EQ(sar_stub_reads(), 0u);
  EXPECT_EQ(sar_stub_pending(), 1u);
  EXPECT_TRUE(host.events().empty());
  ASSERT_TRUE(host.step());
  EXPECT_EQ(sar_stub_reads(), 1u);
  EXPECT_EQ(host.events().size(), 2u);
}

struct ReadCase {
  const char* what;
  int result, key;
  bool asks_callback;  // the callback is asked about the key
  bool dispatches;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }


class Filter : public ModuleTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Filter, OneRead) {
  const ReadCase& c = GetParam();
  keymap::set(0x10, symbol_of(0x10));
  keymap::set(0x00, symbol_of(0x00));
  keymap::set(0xff, symbol_of(0xff));
  ASSERT_NO_FATAL_FAILURE(open_polling());
  const unsigned calls_at_open = keymap::calls_total();  // the keymap read
  sar_stub_push(c.result, c.key, 0);
  ASSERT_TRUE(host.step());
  EXPECT_EQ(keymap::calls_total() - calls_at_open, c.asks_callback ? 1u : 0u);
  EXPECT_EQ(host.events().size(), c.dispatches ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, Filter,
    ::testing::Values(ReadCase{"accepted", 1, 0x10, true, true},
                      ReadCase{"code0", 1, 0x00, false, false},
                      ReadCase{"codeFF", 1, 0xff, false, false},
                      ReadCase{"callbackAnswers0", 1, 0x11, true, false},
                      ReadCase{"result0", 0, 0x10, false, false},
                      ReadCase{"result2", 2, 0x10, false, false},
                      ReadCase{"resultMinus1", -1, 0x10, false, false},
                      // A read that reports a key but leaves the key byte: 0xff.
                      ReadCase{"keyByteLeft", 1, SAR_STUB_LEAVE, false, false}),
    [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.what); });

// A press then a release, in the same cycle, each carrying the hardware code
// alone: flags exactly DIEF_KEYCODE at every dispatch, also after the core
// completed the record of the dispatch before; codes above 127 unsigned.
TEST_F(Polling, PressThenReleaseCarryingTheCodeAlone) {
  for (int code : {0x10, 0x80, 0xfe}) keymap::set(code, symbol_of(code));
  ASSERT_NO_FATAL_FAILURE(open_polling());
  sar_stub_push(1, 0x10, 0);
  sar_stub_push(1, 0x80, 0);
  sar_stub_push(0, SAR_STUB_LEAVE, SAR_STUB_LEAVE);
  sar_stub_push(1, 0xfe, 1);
  ASSERT_TRUE(host.step(4));

  const std::vector<Event> ev = host.events();
  ASSERT_EQ(ev.size(), 6u);
  const int codes[] = {0x10, 0x80, 0xfe};
  const uint64_t cycles[] = {0, 1, 3};
  for (size_t i = 0; i < ev.size(); i++) {
    const DFBInputEvent& r = ev[i].received;
    const int code = codes[i / 2];
    EXPECT_EQ(r.type, i % 2 == 0 ? DIET_KEYPRESS : DIET_KEYRELEASE) << i;
    EXPECT_EQ(r.flags, DIEF_KEYCODE) << i;
    EXPECT_EQ(r.key_code, code) << i;
    EXPECT_EQ(ev[i].cycle, cycles[i / 2]) << i;

    // What the core passed on: completed from its keymap and clock.
    const DFBInputEvent& d = ev[i].delivered;
    EXPECT_EQ(d.type, r.type);
    EXPECT_EQ(d.clazz, DFEC_INPUT);
    EXPECT_EQ(d.device_id, 17u);
    // With the modifier and lock state, as DirectFB's own core passes it on.
    EXPECT_EQ(d.flags, DIEF_KEYCODE | DIEF_KEYID | DIEF_KEYSYMBOL | DIEF_TIMESTAMP | DIEF_MODIFIERS | DIEF_LOCKS);
    EXPECT_EQ(d.key_code, code);
    EXPECT_EQ(d.key_id, DIKI_UNKNOWN);
    EXPECT_EQ(d.key_symbol, symbol_of(code));
    EXPECT_EQ(ev[i].time_us, keypad_host::kEpochUs + 10000u * (cycles[i / 2] + 1));
    EXPECT_EQ(static_cast<uint64_t>(d.timestamp.tv_sec) * 1000000u + static_cast<uint64_t>(d.timestamp.tv_usec),
              ev[i].time_us);
  }
}

// Without the multi-function key, n consecutive reads of a key give n pairs,
// whatever the repeat byte: no debounce, no repeat suppression.
class RepeatByte : public ModuleTest, public ::testing::WithParamInterface<std::vector<int>> {};

TEST_P(RepeatByte, EveryReadGivesAPair) {
  keymap::set(0x21, symbol_of(0x21));
  ASSERT_NO_FATAL_FAILURE(open_polling());
  const std::vector<int>& repeats = GetParam();
  for (int r : repeats) sar_stub_push(1, 0x21, r);
  ASSERT_TRUE(host.step(static_cast<unsigned>(repeats.size()) + 1));
  const std::vector<Event> ev = host.events();
  ASSERT_EQ(ev.size(), 2 * repeats.size());
  for (size_t i = 0; i < ev.size(); i++) {
    EXPECT_EQ(ev[i].received.type, i % 2 == 0 ? DIET_KEYPRESS : DIET_KEYRELEASE);
    EXPECT_EQ(ev[i].received.key_code, 0x21);
    EXPECT_EQ(ev[i].cycle, i / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Patterns, RepeatByte,
                         ::testing::Values(std::vector<int>(5, 0), std::vector<int>(5, 1),
                                           std::vector<int>{0, 1, 1, 1, 0, 0, 1, 0},
                                           std::vector<int>{2, 2, 0, 255}),
                         [](const ::testing::TestParamInfo<std::vector<int>>& i) {
                           std::string name = "r";
                           for (int r : i.param) name += std::to_string(r);
                           return name;
                         });

}  // namespace
