// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// The multi-function key on the machine's own clock: the module loaded in
// real pace (its gettimeofday is the C library's), the trigger held on the
// keypad stand-in until the module decides, for a bound of 3 s.  Every
// cycle's timing globals are kept, read on the polling thread at the read
// and at the dispatch, and printed.
//
// KEYPAD_HOLD_ACROSS_US=T (microseconds since the epoch) also requires that
// the timing began before T and was decided at or after it: the Arm VM run
// sets the clock two seconds before the 32-bit time_t rollover and passes
// T = 2038-01-19 03:14:08 UTC.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "keypad_test.h"

namespace {

using keypad_host::Event;
using Host = keypad_host::TestHost;
namespace keymap = keypad_test::keymap;

constexpr int kTrigger = 0x15, kShort = 0x16, kLong = 0x17;
constexpr uint64_t kBoundUs = 3'000'000;
// A module that never decides long is released after this much hold (by
// this program's own monotonic clock), so that it shows what it decides
// instead of holding forever.
constexpr auto kGiveUp = std::chrono::seconds(30);

struct Hold {
  keypad_host::ModuleExports x;
  std::chrono::steady_clock::time_point first_read;
  bool reading = false;
  std::atomic<bool> released{false};
  std::vector<KeypadTimingSnapshot> at_read;  // the globals as each read began (the cycle before's)
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<int, KeypadTimingSnapshot>> decided;  // each dispatched code with the globals then
};

Hold* g_hold = nullptr;

int hold_source(void*, uint8_t* key, uint8_t* repeat) {
  Hold& h = *g_hold;
  const auto now = std::chrono::steady_clock::now();
  if (!h.reading) {
    h.reading = true;
    h.first_read = now;
  }
  if (h.at_read.size() < h.at_read.capacity()) h.at_read.push_back(keypad_host::read_timing(h.x));
  if (now - h.first_read >= kGiveUp) h.released.store(true);
  if (h.released.load()) return 0;
  *key = kTrigger;
  *repeat = 0;
  return 1;
}

std::string stamp(uint64_t us) {
  const time_t s = static_cast<time_t>(us / 1000000);
  char when[64] = "";
  struct tm tm;
  if (gmtime_r(&s, &tm)) strftime(when, sizeof when, " (%Y-%m-%d %H:%M:%S UTC)", &tm);
  char out[128];
  snprintf(out, sizeof out, "%llu.%06llu%s", static_cast<unsigned long long>(us / 1000000),
           static_cast<unsigned long long>(us % 1000000), sizeof(time_t) >= 8 || us / 1000000 < 0x80000000ull ? when : "");
  return out;
}

void print(const char* what, const KeypadTimingSnapshot& t) {
  std::printf("  %-34s bMultiFuncKeyHandling %u  u64BeginTime %llu  u64ElapsedTime %llu  u64CurrentTime %llu = %s\n", what,
              t.handling, static_cast<unsigned long long>(t.begin), static_cast<unsigned long long>(t.elapsed),
              static_cast<unsigned long long>(t.current), stamp(t.current).c_str());
}

TEST(RealClock, HoldOfThreeSecondsGivesTheLongCodeAtTheBound) {
  uint64_t across = 0;
  if (const char* a = std::getenv("KEYPAD_HOLD_ACROSS_US")) across = std::strtoull(a, nullptr, 10);

  keypad_test::TempFile ini(
      "[MultiFuncKeypad]\nMultiFuncKeypadSelect = 1\nMultiFuncTimebound = 3\n"
      "u8NorvikKeycode_1 = 0x15\nu8OriKeycode_1 = 0x16\nu8ExtKeycode_1 = 0x17\n");
  keymap::reset();
  keymap::set(kShort, keypad_test::symbol_of(kShort));
  keymap::set(kLong, keypad_test::symbol_of(kLong));
  sar_stub_reset();

  Host host;
  std::string error;
  ASSERT_TRUE(host.load(Host::default_module_path(), keypad_host::Pace::Real, &error)) << error;
  host.set_ini_path(ini.path());
  Hold h;
  h.x = host.exports();
  ASSERT_TRUE(h.x.complete());
  h.at_read.reserve(20000);
  g_hold = &h;
  sar_stub_set_source(hold_source, nullptr);
  host.on_event([&h](const Event& e) {
    if (e.received.type != DIET_KEYPRESS) return;
    h.released.store(true);
    std::lock_guard<std::mutex> lock(h.m);
    h.decided.emplace_back(e.received.key_code, keypad_host::read_timing(h.x));
    h.cv.notify_all();
  });

  host.set_config(keymap::table, 10000);
  {
    keypad_test::QuietStdout quiet;
    ASSERT_EQ(host.open(), KEYPAD_DFB_OK);
  }
  {
    // The decision comes after the bound, or after kGiveUp of hold; this
    // wait only keeps a module that never dispatches from hanging the run.
    std::unique_lock<std::mutex> lock(h.m);
    h.cv.wait_for(lock, kGiveUp + std::chrono::seconds(120), [&h] { return !h.decided.empty(); });
  }
  host.close();
  sar_stub_set_source(nullptr, nullptr);
  ASSERT_TRUE(host.unload(&error)) << error;
  g_hold = nullptr;

  // The globals of the cycle that began the timing, of the cycles around
  // `across`, of the last cycle before the decision, and at the decision.
  std::printf("real-pace hold of 0x%02X, bound %llu us, %zu cycles read:\n", kTrigger,
              static_cast<unsigned long long>(kBoundUs), h.at_read.size());
  size_t begun = 0;
  while (begun < h.at_read.size() && h.at_read[begun].handling != 1) ++begun;
  const KeypadTimingSnapshot* last_before = nullptr;
  const KeypadTimingSnapshot* first_after = nullptr;
  for (size_t i = begun; i < h.at_read.size() && h.at_read[i].handling == 1; ++i) {
    if (i == begun) print("the timing began:", h.at_read[i]);
    if (across && h.at_read[i].current < across) last_before = &h.at_read[i];
    if (across && h.at_read[i].current >= across && !first_after) first_after = &h.at_read[i];
  }
  if (last_before) print("last cycle before the rollover:", *last_before);
  if (first_after) print("first cycle after it:", *first_after);
  std::vector<KeypadTimingSnapshot> timing;
  for (size_t i = begun; i < h.at_read.size() && h.at_read[i].handling == 1; ++i) timing.push_back(h.at_read[i]);
  if (!timing.empty()) print("last cycle before the decision:", timing.back());
  for (const auto& [code, t] : h.decided) {
    char what[64];
    snprintf(what, sizeof what, "dispatched 0x%02X (%s):", code,
             code == kLong ? "long" : code == kShort ? "short" : "?");
    print(what, t);
  }

  ASSERT_FALSE(timing.empty()) << "the trigger never began a timing";
  ASSERT_EQ(h.decided.size(), 1u) << "one code, the long one, for one hold";
  EXPECT_EQ(h.decided[0].first, kLong) << "a hold of the bound gives the long code";
  const uint64_t begin = timing.front().begin;
  const uint64_t decided_at = h.decided[0].second.current;
  // The stamps follow the clock: each cycle's at or after the one before,
  // and the decision one bound or more after the begin (but not a wrap).
  for (size_t i = 1; i < timing.size(); ++i) {
    EXPECT_GE(timing[i].current, timing[i - 1].current) << "cycle " << i << " of the timing";
    EXPECT_EQ(timing[i].elapsed, timing[i].current - begin) << "cycle " << i << " of the timing";
  }
  EXPECT_GE(decided_at - begin, kBoundUs);
  EXPECT_LT(decided_at - begin, kBoundUs + 60'000'000) << "the decision's stamp is the clock's, not a wrap";
  if (across) {
    EXPECT_LT(begin, across) << "the timing began before " << stamp(across);
    EXPECT_GE(decided_at, across) << "the decision came at or after " << stamp(across);
  }
}

}  // namespace
