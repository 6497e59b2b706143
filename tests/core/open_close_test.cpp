// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// Every path through the open and the close: the status lines byte for
// byte, the failed allocation's warning, the thread start and its failure,
// and the close that waits for the polling thread.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "keypad_test.h"

namespace {

using Host = keypad_host::TestHost;
using keypad_test::capture_stdout;
using keypad_test::ModuleTest;
using keypad_test::symbol_of;
namespace keymap = keypad_test::keymap;

const char kNotOpened[] = "\n*** Open Keypad Device not opened\n";

DFBInputDeviceKeySymbol other_keymap(int code) { return static_cast<DFBInputDeviceKeySymbol>(0x2000 + code); }

using Open = ModuleTest;

struct IntervalCase {
  uint32_t interval;
  const char* line;
};

void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.interval; }


class OpenWithCallback : public ModuleTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(OpenWithCallback, StartsThePollingThreadAndPrintsTheInterval) {
  host.set_config(keymap::table, GetParam().interval);
  int result = -1;
  const std::string out = capture_stdout([&] { result = host.open(); });
  ASSERT_EQ(result, KEYPAD_DFB_OK);
  EXPECT_EQ(out, GetParam().line);

  const auto creates = host.thread_creates();
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].type, DTT_INPUT);
  EXPECT_EQ(creates[0].name, "keypad Input");
  EXPECT_EQ(creates[0].arg, host.driver_data());
  EXPECT_TRUE(creates[0].created);
  EXPECT_EQ(host.threads_running(), 1u);
  EXPECT_EQ(host.device_active(), 1);
  EXPECT_EQ(host.callocs(), 1u);
  EXPECT_TRUE(host.warnings().empty());
  EXPECT_EQ(host.sleeps(), std::vector<uint32_t>{GetParam().interval});
}

INSTANTIATE_TEST_SUITE_P(
    Intervals, OpenWithCallback,
    ::testing::Values(IntervalCase{10000, "\n*** Open Keypad Device: Enable, Input Interval: 10000 \n"},
                      IntervalCase{0, "\n*** Open Keypad Device: Enable, Input Interval: 0 \n"},
                      IntervalCase{4294967295u, "\n*** Open Keypad Device: Enable, Input Interval: 4294967295 \n"}),
    [](const ::testing::TestParamInfo<IntervalCase>& i) { return "us" + std::to_string(i.param.interval); });

// No callback configured: no thread, the "not opened" line, and still a
// device with its record, active, answering symbol 0.
TEST_F(Open, WithoutCallback) {
  set_keypad_conf(other_keymap, 10000);
  host.set_config(nullptr, 25000);
  int result = -1;
  const std::string out = capture_stdout([&] { result = host.open(); });
  ASSERT_EQ(result, KEYPAD_DFB_OK);
  EXPECT_EQ(out, kNotOpened);
  EXPECT_TRUE(host.thread_creates().empty());
  EXPECT_EQ(host.threads_running(), 0u);
  EXPECT_NE(host.driver_data(), reinterpret_cast<void*>(keypad_host::kDriverDataFill));
  EXPECT_NE(host.driver_data(), nullptr);
  EXPECT_EQ(host.device_active(), 1);
  EXPECT_EQ(host.device_info().prefered_id, 17u);
  for (DFBInputDeviceKeySymbol s : host.keymap()) ASSERT_EQ(static_cast<int>(s), 0);

  EXPECT_EQ(capture_stdout([&] { host.close(); }), "");
  EXPECT_EQ(host.frees(), 1u);
}

// The thread cannot be created: the same line and outcome as without a
// callback; the close frees the record and makes no thread call.
TEST_F(Open, ThreadCreationFails) {
  host.set_config(keymap::table, 10000);
  host.fail_next_thread_create();
  int result = -1;
  const std::string out = capture_stdout([&] { result = host.open(); });
  ASSERT_EQ(result, KEYPAD_DFB_OK);
  EXPECT_EQ(out, kNotOpened);
  const auto creates = host.thread_creates();
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].name, "keypad Input");
  EXPECT_FALSE(creates[0].created);
  EXPECT_EQ(host.threads_running(), 0u);
  EXPECT_EQ(host.device_active(), 1);

  host.close();
  EXPECT_EQ(host.frees(), 1u);
  EXPECT_EQ(host.thread_creates().size(), 1u);
}

// The record cannot be allocated: one warning, DFB_NOSYSTEMMEMORY, the
// description filled, and nothing else touched.
TEST_F(Open, AllocationFails) {
  set_keypad_conf(other_keymap, 5555);
  keymap::set(9, symbol_of(9));
  host.set_config(keymap::table, 20000);
  host.fail_next_calloc();
  int result = -1;
  const std::string out = capture_stdout([&] { result = host.open(); });
  EXPECT_EQ(result, KEYPAD_DFB_NOSYSTEMMEMORY);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(host.is_open());
  EXPECT_EQ(host.driver_data(), reinterpret_cast<void*>(keypad_host::kDriverDataFill));
  EXPECT_EQ(host.callocs(), 1u);

  const auto warnings = host.warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].func, "driver_open_device");
  EXPECT_EQ(warnings[0].file, "./src/kyvorkeypad");
  EXPECT_EQ(warnings[0].line, 508);
  EXPECT_EQ(warnings[0].text, "out of memory");

  const InputDeviceInfo& d = host.device_info();
  EXPECT_EQ(d.prefered_id, 17u);
  EXPECT_EQ(d.desc.max_keycode, 255);
  EXPECT_EQ(std::memcmp(d.desc.name, "keypadKeypad", sizeof "keypadKeypad"), 0);

  // The settings are as the setter left them, and no thread was started.
  EXPECT_EQ(host.keymap_entry(9).symbols[DIKSI_BASE], other_keymap(9));
  EXPECT_TRUE(host.thread_creates().empty());
  EXPECT_EQ(host.threads_running(), 0u);

  // The next open works.
  ASSERT_NO_FATAL_FAILURE(open_polling(20000));
  EXPECT_EQ(host.keymap_entry(9).symbols[DIKSI_BASE], symbol_of(9));
  EXPECT_EQ(host.warnings().size(), 1u);
}

// The keymap that the host reads at open is the callback's answer per code.
TEST_F(Open, KeymapIsTheCallbacksAnswers) {
  keymap::set(1, symbol_of(1));
  keymap::set(5, DIKS_SMALL_A);
  keymap::set(254, symbol_of(254));
  keymap::set(255, symbol_of(255));
  ASSERT_NO_FATAL_FAILURE(open_polling());
  const auto& km = host.keymap();
  ASSERT_EQ(km.size(), 256u);
  for (int code = 0; code < 256; code++) {
    const int expected = (code == 1 || code == 254 || code == 255) ? symbol_of(code)
                         : code == 5                               ? DIKS_SMALL_A
                                                                   : 0;
    ASSERT_EQ(static_cast<int>(km[static_cast<size_t>(code)]), expected) << "code " << code;
  }
  const DFBInputDeviceKeymapEntry e = host.keymap_entry(5);
  EXPECT_EQ(e.identifier, DIKI_UNKNOWN);
  EXPECT_EQ(static_cast<int>(e.locks), 0);
  EXPECT_EQ(e.symbols[DIKSI_BASE], DIKS_SMALL_A);
}

using Close = ModuleTest;

// The close returns only once the polling thread has ended, and frees the
// record; a new open makes a new record and thread.
TEST_F(Close, WaitsForTheThreadAndFreesTheRecord) {
  ASSERT_NO_FATAL_FAILURE(open_polling());
  ASSERT_TRUE(host.step(2));
  EXPECT_EQ(capture_stdout([&] { host.close(); }), "");
  EXPECT_EQ(host.threads_running(), 0u);
  EXPECT_EQ(host.frees(), 1u);
  EXPECT_FALSE(host.step());

  ASSERT_NO_FATAL_FAILURE(open_polling());
  EXPECT_EQ(host.thread_creates().size(), 2u);
  EXPECT_EQ(host.callocs(), 2u);
  host.close();
  EXPECT_EQ(host.threads_running(), 0u);
  EXPECT_EQ(host.frees(), 2u);
}

// A close that comes while the thread is inside a dispatch waits for the
// dispatch to finish and the thread to end.
TEST_F(Close, WaitsForADispatchUnderWay) {
  keymap::set(0x10, symbol_of(0x10));
  ASSERT_NO_FATAL_FAILURE(open_polling());

  std::mutex m;
  std::condition_variable cv;
  bool in_dispatch = false, release = false;
  host.on_event([&](const keypad_host::Event&) {
    std::unique_lock<std::mutex> l(m);
    in_dispatch = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  });
  sar_stub_push(1, 0x10, 0);

  std::thread stepper([&] { host.step(); });
  {
    std::unique_lock<std::mutex> l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return in_dispatch; }));
  }
  std::thread closer([&] { host.close(); });
  {
    std::lock_guard<std::mutex> l(m);
    release = true;
    cv.notify_all();
  }
  closer.join();
  EXPECT_EQ(host.threads_running(), 0u);
  EXPECT_EQ(host.frees(), 1u);
  stepper.join();
  // The press ran to its end; the thread was cancelled after it.
  EXPECT_GE(host.events().size(), 1u);
}

// With the real sleep and clock as on the device.
TEST(CloseRealPace, WaitsForTheThread) {
  sar_stub_reset();
  keymap::reset();
  Host host;
  std::string error;
  ASSERT_TRUE(host.load(Host::default_module_path(), keypad_host::Pace::Real, &error)) << error;
  host.set_ini_path("/nonexistent/keypadCode.ini");
  host.set_config(keymap::table, 1000);
  ASSERT_EQ(host.open(), KEYPAD_DFB_OK);
  EXPECT_EQ(host.threads_running(), 1u);
  host.close();
  EXPECT_EQ(host.threads_running(), 0u);
  EXPECT_EQ(host.frees(), 1u);
  EXPECT_TRUE(host.unload(&error)) << error;
}

}  // namespace
