// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// The keypad settings: the key-symbol callback, the polling interval and
// whether a callback is configured, seen through the keymap query and the
// polling thread's sleeps and dispatches.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "keypad_test.h"

namespace {

using keypad_test::ModuleTest;
using keypad_test::symbol_of;
namespace keymap = keypad_test::keymap;

DFBInputDeviceKeySymbol other_keymap(int code) { return static_cast<DFBInputDeviceKeySymbol>(0x2000 + code); }

// Accepts every code and keeps the latest code it was asked about.
std::atomic<int> g_last_code{0};
DFBInputDeviceKeySymbol echo_keymap(int code) {
  g_last_code.store(code);
  return DIKS_SMALL_X;
}

using Settings = ModuleTest;

// Before any open: the built-in callback answers 0 for every code, and the
// entry's other fields are the fixed ones.
TEST_F(Settings, BuiltInCallbackBeforeAnyOpen) {
  for (int code : {0, 1, 5, 254, 255}) {
    const DFBInputDeviceKeymapEntry e = host.keymap_entry(code);
    EXPECT_EQ(e.code, code);
    EXPECT_EQ(e.identifier, DIKI_UNKNOWN);
    EXPECT_EQ(static_cast<int>(e.locks), 0);
    EXPECT_EQ(static_cast<int>(e.symbols[DIKSI_BASE]), 0) << "code " << code;
    // Only the base symbol is written.
    unsigned char fill[sizeof e.symbols[1]];
    std::memset(fill, keypad_host::kKeymapEntryFill, sizeof fill);
    EXPECT_EQ(std::memcmp(&e.symbols[1], fill, sizeof fill), 0);
  }
}

TEST_F(Settings, SetterReplacesTheCallbackAndNullRestoresTheBuiltIn) {
  set_keypad_conf(other_keymap, 1234);
  EXPECT_EQ(host.keymap_entry(5).symbols[DIKSI_BASE], other_keymap(5));
  set_keypad_conf(nullptr, 1234);
  EXPECT_EQ(static_cast<int>(host.keymap_entry(5).symbols[DIKSI_BASE]), 0);
}

// The code is passed on unchanged, without a range check.
TEST_F(Settings, KeymapQueryOutsideTheDeviceRange) {
  set_keypad_conf(echo_keymap, 10000);
  for (int code : {-1, 256, 300, 0x12345, INT32_MIN}) {
    const DFBInputDeviceKeymapEntry e = host.keymap_entry(code);
    EXPECT_EQ(g_last_code.load(), code);
    EXPECT_EQ(e.code, code);
    EXPECT_EQ(e.symbols[DIKSI_BASE], DIKS_SMALL_X);
    EXPECT_EQ(e.identifier, DIKI_UNKNOWN);
  }
}

// A setter call before an open lasts until that open: the open applies the
// host configuration's callback and interval.
TEST_F(Settings, OpenOverwritesAnEarlierSetterCall) {
  set_keypad_conf(other_keymap, 777);
  keymap::set(5, symbol_of(5));
  ASSERT_NO_FATAL_FAILURE(open_polling(20000));
  EXPECT_EQ(host.keymap()[5], symbol_of(5));
  EXPECT_EQ(host.keymap_entry(6).symbols[DIKSI_BASE], 0);
  ASSERT_TRUE(host.step(2));
  EXPECT_EQ(host.sleeps(), (std::vector<uint32_t>{20000, 20000, 20000}));
}

// A new interval governs the thread's next sleep, 0 and very large values
// included; the virtual clock moves by each sleep.
TEST_F(Settings, NewIntervalAtTheNextSleep) {
  ASSERT_NO_FATAL_FAILURE(open_polling(10000));
  ASSERT_TRUE(host.step());
  set_keypad_conf(keymap::table, 0);
  ASSERT_TRUE(host.step());
  set_keypad_conf(keymap::table, 4294967295u);
  ASSERT_TRUE(host.step());
  set_keypad_conf(nullptr, 3);  // a null callback still stores the interval
  const uint64_t before = host.now_us();
  ASSERT_TRUE(host.step());
  EXPECT_EQ(host.now_us() - before, 4294967295u);
  ASSERT_TRUE(host.step());
  EXPECT_EQ(host.sleeps(), (std::vector<uint32_t>{10000, 10000, 0, 4294967295u, 3, 3}));
}

// A new callback judges the next code; a null callback leaves the thread
// polling at the interval in force, dispatching nothing, and the keymap
// query answering 0.
TEST_F(Settings, NewCallbackAtTheNextCode) {
  keymap::set(0x10, symbol_of(0x10));
  ASSERT_NO_FATAL_FAILURE(open_polling());
  sar_stub_set_idle(1, 0x20, 0);  // every read reports 0x20
  const unsigned calls_at_open = keymap::calls(0x20);  // the keymap read

  ASSERT_TRUE(host.step());
  EXPECT_TRUE(host.events().empty());  // the table does not know 0x20
  EXPECT_EQ(keymap::calls(0x20), calls_at_open + 1);

  set_keypad_conf(echo_keymap, 10000);
  ASSERT_TRUE(host.step());
  ASSERT_EQ(host.events().size(), 2u);
  EXPECT_EQ(keymap::calls(0x20), calls_at_open + 1);

  set_keypad_conf(nullptr, 5000);
  const uint64_t reads = sar_stub_reads();
  ASSERT_TRUE(host.step(3));
  EXPECT_EQ(sar_stub_reads(), reads + 3);
  EXPECT_EQ(host.events().size(), 2u);
  EXPECT_EQ(host.threads_running(), 1u);
  EXPECT_EQ(host.sleeps().back(), 5000u);
  EXPECT_EQ(static_cast<int>(host.keymap_entry(0x10).symbols[DIKSI_BASE]), 0);
}

// The flag is read only at open: a callback given later to a device opened
// without one starts no thread.
TEST_F(Settings, SetterStartsNoThreadOnADeviceOpenedWithoutCallback) {
  host.set_config(nullptr, 10000);
  ASSERT_EQ(host.open(), KEYPAD_DFB_OK);
  set_keypad_conf(keymap::table, 10000);
  EXPECT_EQ(host.threads_running(), 0u);
  EXPECT_TRUE(host.thread_creates().empty());
  EXPECT_FALSE(host.step());
}

// Closing the device leaves the settings; the next open applies the host
// configuration again.
TEST_F(Settings, CloseKeepsTheSettingsAndTheNextOpenReappliesTheConfiguration) {
  ASSERT_NO_FATAL_FAILURE(open_polling());
  set_keypad_conf(other_keymap, 4444);
  host.close();
  EXPECT_EQ(host.keymap_entry(7).symbols[DIKSI_BASE], other_keymap(7));

  keymap::set(7, symbol_of(7));
  ASSERT_NO_FATAL_FAILURE(open_polling(30000));
  EXPECT_EQ(host.keymap_entry(7).symbols[DIKSI_BASE], symbol_of(7));
  EXPECT_EQ(host.sleeps(), std::vector<uint32_t>{30000});
}

}  // namespace
