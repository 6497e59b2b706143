// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// The demo's reading of the multi-function stage (decide_mfk) against the
// module itself: every combination of what decides a cycle, driven through
// the stepped host, must be explained as the module acted.  A change to the
// module's decision table that the demo does not follow fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "keypad_test.h"
#include "mfk_view.h"
#include "script.h"

namespace keypad_demo {
namespace {

namespace keymap = keypad_test::keymap;

constexpr int T = 0x10, S = 0x20, L = 0x30, K = 0x40;
constexpr uint32_t kInterval = 10000;
constexpr uint32_t kBound = 1000000;
constexpr uint64_t kNow = keypad_host::kEpochUs + 3 * kBound;  // the deciding cycle's time of day

// The deciding cycle's elapsed time against the bound; Behind: the clock
// went back behind the begin (the difference wraps).
enum class Elapsed { Below, At, Above, Behind };

struct Case {
  int trigger;
  bool timing;        // bMultiFuncKeyHandling 1 before the cycle
  uint8_t pre_repeat; // the cycle before's repeat byte
  int counted;        // repeat reports the repeat counter holds (0, 1, 2)
  Elapsed elapsed;
  bool paused;        // the cycle reads nothing
  int result, key, repeat;  // the read (key and repeat may be kLeave)
};

std::string describe(const Case& c) {
  static const char* const kElapsed[] = {"below", "at", "above", "behind"};
  char buf[200];
  std::snprintf(buf, sizeof buf,
                "trigger 0x%02X, %s, pre_repeat %u, counted %d, elapsed %s the bound, %s, read (%d, %d, %d)", c.trigger,
                c.timing ? "timing" : "idle", c.pre_repeat, c.counted, kElapsed[static_cast<int>(c.elapsed)],
                c.paused ? "paused" : "live", c.result, c.key, c.repeat);
  return buf;
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (int trigger : {T, 0xFF})
    for (bool timing : {false, true})
      for (uint8_t pre : {0, 1})
        for (int counted : {0, 1, 2})
          for (Elapsed e : {Elapsed::Below, Elapsed::At, Elapsed::Above, Elapsed::Behind}) {
            if (!timing && e != Elapsed::Below) continue;  // idle: no time is held
            // Paused, the read's outcome never matters: one case.
            cases.push_back({trigger, timing, pre, counted, e, true, 1, trigger, 0});
            for (int result : {0, 1, 2})
              for (int key : {trigger, K, 0xFF, kLeave})
                for (int repeat : {0, 1, kLeave}) {
                  if (trigger == 0xFF && key == 0xFF) continue;  // the same as the trigger
                  cases.push_back({trigger, timing, pre, counted, e, false, result, key, repeat});
                }
          }
  return cases;
}

class MfkViewAgainstModule : public keypad_test::ModuleTest {
 protected:
  void open_with(int trigger) {
    if (host.is_open()) host.close();
    char text[256];
    std::snprintf(text, sizeof text,
                  "[MultiFuncKeypad]\nMultiFuncKeypadSelect = 1\nMultiFuncTimebound = 1\n"
                  "u8NorvikKeycode_1 = %d\nu8OriKeycode_1 = %d\nu8ExtKeycode_1 = %d\n",
                  trigger, S, L);
    ini_.write(text);
    host.set_ini_path(ini_.path());
    info_ = host.exports().load_multi_func_key_info();
    ASSERT_EQ(info_.bEnable, 1);
    ASSERT_EQ(info_.u8NorvikKeycode, trigger);
    for (int c : {T, S, L, K}) keymap::set(c, keypad_test::symbol_of(c));
    keypad_test::QuietStdout quiet;
    ASSERT_NO_FATAL_FAILURE(open_polling(kInterval));
  }

  void read_once(int result, int key, int repeat) {
    sar_stub_push(result, key, repeat);
    ASSERT_TRUE(host.step());
  }

  // Bring the module to the case's state: the repeat counter holding
  // `counted` reports, the globals as the case has them, the clock so that
  // the next cycle's time of day is kNow.
  void prepare(const Case& c) {
    const auto x = host.exports();
    keypad_host::write_timing(x, KeypadTimingSnapshot{0, 0, 0, kNow - 10 * kBound, 0});
    // Two repeat reports and a report without: the counter fires and holds 0
    // whatever it held; then `counted` reports.  Another key, the stage idle.
    ASSERT_NO_FATAL_FAILURE(read_once(1, K, 1));
    ASSERT_NO_FATAL_FAILURE(read_once(1, K, 1));
    ASSERT_NO_FATAL_FAILURE(read_once(1, K, 0));
    for (int i = 0; i < c.counted; ++i) ASSERT_NO_FATAL_FAILURE(read_once(1, K, 1));
    uint64_t begin = 0;
    switch (c.elapsed) {
      case Elapsed::Below: begin = kNow - (kBound - 1); break;
      case Elapsed::At: begin = kNow - kBound; break;
      case Elapsed::Above: begin = kNow - (kBound + 1); break;
      case Elapsed::Behind: begin = kNow + 1; break;
    }
    if (!c.timing) begin = 0;
    keypad_host::write_timing(x, KeypadTimingSnapshot{static_cast<uint8_t>(c.timing), begin, 12345, kNow - kInterval,
                                                      c.pre_repeat});
    host.set_time_us(kNow - kInterval);
    if (c.paused) {
      ASSERT_EQ(host.ioctl(KEYPAD_IOC_SET_ACTIVE, 0), KEYPAD_DFB_OK);
    }
    host.clear_events();
  }

  void check(const Case& c) {
    SCOPED_TRACE(describe(c));
    ASSERT_NO_FATAL_FAILURE(prepare(c));
    const auto x = host.exports();
    const KeypadTimingSnapshot before = keypad_host::read_timing(x);
    const uint64_t reads = sar_stub_reads();
    if (!c.paused) sar_stub_push(c.result, c.key, c.repeat);
    ASSERT_TRUE(host.step());
    const bool read = sar_stub_reads() != reads;
    ASSERT_EQ(read, !c.paused);
    const KeypadTimingSnapshot after = keypad_host::read_timing(x);
    std::vector<int> codes;
    for (const auto& e : host.events())
      if (e.received.type == DIET_KEYPRESS) codes.push_back(e.received.key_code);
    if (c.paused) {
      ASSERT_EQ(host.ioctl(KEYPAD_IOC_SET_ACTIVE, 1), KEYPAD_DFB_OK);
    }

    const MfkDecision d = decide_mfk(info_, before, after, read, c.result, c.key, c.repeat);
    // The globals after the cycle are those of the decision the demo names.
    EXPECT_TRUE(d.consistent) << "decision " << d.cmd << " row " << d.row << "; after: handling "
                              << int{after.handling} << ", begin " << after.begin << ", elapsed " << after.elapsed;
    // What went out is what the decision gives.
    const int kb = read && c.key != kLeave ? c.key : 0xFF;
    std::vector<int> want;
    if (!c.paused) {
      if (d.cmd == MfkDecision::Short) want = {S};
      else if (d.cmd == MfkDecision::Long) want = {L};
      else if (d.cmd == MfkDecision::None && c.result == 1 && kb != 0xFF) want = {kb};
    }
    EXPECT_EQ(codes, want) << "decision " << d.cmd << " row " << d.row;
    // The repeat flag set by the counter, as the demo infers it.
    const bool fed_repeat = read && c.repeat == 1;
    EXPECT_EQ(d.counter_fired, read && !fed_repeat && c.counted >= 2);
    if (c.timing) {
      EXPECT_EQ(d.elapsed, kNow - before.begin);
    }
    decisions_.insert({d.cmd, d.row});
    fired_.insert(d.counter_fired);
  }

  keypad_test::TempFile ini_;
  MultiFuncKeyInfo info_{};
  // What the cases led to: the decisions (command, row), and whether the
  // repeat counter fired.
  std::set<std::pair<int, int>> decisions_;
  std::set<bool> fired_;
};

TEST_F(MfkViewAgainstModule, EveryCombination) {
  const std::vector<Case> cases = all_cases();
  int trigger = -1;
  for (const Case& c : cases) {
    if (c.trigger != trigger) {
      ASSERT_NO_FATAL_FAILURE(open_with(c.trigger));
      trigger = c.trigger;
    }
    check(c);
    if (HasFatalFailure()) return;
  }
  // The cases reach every row of the decision table while timing, the begin
  // and no decision, and the repeat counter both fires and does not.
  const std::set<std::pair<int, int>> table{{MfkDecision::None, 0},  {MfkDecision::Begin, 0}, {MfkDecision::Long, 1},
                                            {MfkDecision::Short, 2}, {MfkDecision::Long, 3},  {MfkDecision::Short, 4},
                                            {MfkDecision::Wait, 5}};
  EXPECT_EQ(decisions_, table);
  EXPECT_EQ(fired_, (std::set<bool>{false, true}));
  RecordProperty("cases", static_cast<int>(cases.size()));
}

}  // namespace
}  // namespace keypad_demo
