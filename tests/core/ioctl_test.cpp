// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// The device control request: which codes and arguments are accepted, what
// they do to the active flag, and what the polling thread does while paused.
#include <linux/ioctl.h>

#include <cstdint>

#include "keypad_test.h"

namespace {

using keypad_test::ModuleTest;
using keypad_test::symbol_of;
namespace keymap = keypad_test::keymap;

constexpr int kKeep = -1;  // active keeps its value

struct RequestCase {
  const char* what;
  uint32_t request;
  int32_t arg;
  int result;
  int active;  // 0, 1 or kKeep
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.what; }


constexpr uint32_t kSetActive = KEYPAD_IOC_SET_ACTIVE;
// The code the device's host sends; the rows below are its neighbours in
// type, number, size and direction.
static_assert(kSetActive == 0x40044407u && kSetActive == _IOW('D', 7, int32_t));

class Request : public ModuleTest, public ::testing::WithParamInterface<RequestCase> {};

// Each case from a live and from a paused device, on a device with a thread.
TEST_P(Request, ResultAndActive) {
  const RequestCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(open_polling());
  for (int start : {1, 0}) {
    ASSERT_EQ(host.ioctl(kSetActive, start), KEYPAD_DFB_OK);
    ASSERT_EQ(host.device_active(), start);
    EXPECT_EQ(host.ioctl(c.request, c.arg), c.result) << "from active " << start;
    EXPECT_EQ(host.device_active(), c.active == kKeep ? start : c.active) << "from active " << start;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Request,
    ::testing::Values(
        RequestCase{"resume", kSetActive, 1, KEYPAD_DFB_OK, 1},
        RequestCase{"pause", kSetActive, 0, KEYPAD_DFB_OK, 0},
        // Any positive argument stores 1, never the argument itself.
        RequestCase{"arg2", kSetActive, 2, KEYPAD_DFB_OK, 1},
        RequestCase{"arg256", kSetActive, 256, KEYPAD_DFB_OK, 1},
        RequestCase{"argLowByte0", kSetActive, 0x01000000, KEYPAD_DFB_OK, 1},
        RequestCase{"argMax", kSetActive, INT32_MAX, KEYPAD_DFB_OK, 1},
        RequestCase{"argMinus1", kSetActive, -1, KEYPAD_DFB_INVARG, kKeep},
        RequestCase{"argMin", kSetActive, INT32_MIN, KEYPAD_DFB_INVARG, kKeep},
        // Type 'D', another number, size or direction: unsupported, the
        // argument not looked at.
        RequestCase{"number8", _IOW('D', 8, int32_t), 1, KEYPAD_DFB_UNSUPPORTED, kKeep},
        RequestCase{"number8NegativeArg", _IOW('D', 8, int32_t), -1, KEYPAD_DFB_UNSUPPORTED, kKeep},
        RequestCase{"number0", _IOW('D', 0, int32_t), 0, KEYPAD_DFB_UNSUPPORTED, kKeep},
        RequestCase{"readDirection", _IOR('D', 7, int32_t), 1, KEYPAD_DFB_UNSUPPORTED, kKeep},
        RequestCase{"readDirectionNegativeArg", _IOR('D', 7, int32_t), INT32_MIN, KEYPAD_DFB_UNSUPPORTED, kKeep},
        RequestCase{"readWrite", _IOWR('D', 7, int32_t), 0, KEYPAD_DFB_UNSUPPORTED, kKeep},
        RequestCase{"noDirection", _IO('D', 7), 0, KEYPAD_DFB_UNSUPPORTED, kKeep},
        RequestCase{"size2", _IOW('D', 7, int16_t), 0, KEYPAD_DFB_UNSUPPORTED, kKeep},
        RequestCase{"size8", _IOW('D', 7, int64_t), 1, KEYPAD_DFB_UNSUPPORTED, kKeep},
        RequestCase{"allOtherBits", 0xffff44ffu, 1, KEYPAD_DFB_UNSUPPORTED, kKeep},
        // Another type: invalid, even with number 7, the argument not looked at.
        RequestCase{"code0", 0, 1, KEYPAD_DFB_INVARG, kKeep},
        RequestCase{"typeE", _IOW('E', 7, int32_t), 1, KEYPAD_DFB_INVARG, kKeep},
        RequestCase{"typeLowerD", _IOW('d', 7, int32_t), 0, KEYPAD_DFB_INVARG, kKeep},
        RequestCase{"typeInNumberByte", 0x40040444u, 0, KEYPAD_DFB_INVARG, kKeep},
        RequestCase{"typeInSizeBits", 0x40440007u, 0, KEYPAD_DFB_INVARG, kKeep},
        RequestCase{"otherTypeNegativeArg", _IOW('E', 7, int32_t), -1, KEYPAD_DFB_INVARG, kKeep}),
    [](const ::testing::TestParamInfo<RequestCase>& i) { return std::string(i.param.what); });

// A request without its record: invalid, and nothing is touched (a live
// and a paused device keep their state).
using NullRequest = ModuleTest;

TEST_F(NullRequest, RecordMissingIsInvalid) {
  ASSERT_NO_FATAL_FAILURE(open_polling());
  const InputDriverFuncs* funcs = host.funcs();
  ASSERT_NE(funcs->DeviceIoctl, nullptr);
  for (int start : {1, 0}) {
    ASSERT_EQ(host.ioctl(kSetActive, start), KEYPAD_DFB_OK);
    EXPECT_EQ(funcs->DeviceIoctl(host.device(), host.driver_data(), nullptr), KEYPAD_DFB_INVARG);
    EXPECT_EQ(host.device_active(), start);
  }
}

using Pause = ModuleTest;

// Paused: the thread goes on sleeping at its interval but reads nothing and
// dispatches nothing; a resume reads again from the next cycle.
TEST_F(Pause, NoReadsNoEventsUntilTheResume) {
  keymap::set(0x10, symbol_of(0x10));
  ASSERT_NO_FATAL_FAILURE(open_polling(10000));
  sar_stub_set_idle(1, 0x10, 0);
  ASSERT_TRUE(host.step());
  ASSERT_EQ(sar_stub_reads(), 1u);
  ASSERT_EQ(host.events().size(), 2u);

  ASSERT_EQ(host.ioctl(kSetActive, 0), KEYPAD_DFB_OK);
  ASSERT_EQ(host.ioctl(kSetActive, 0), KEYPAD_DFB_OK);  // pausing twice is accepted
  ASSERT_TRUE(host.step(4));
  EXPECT_EQ(sar_stub_reads(), 1u);
  EXPECT_EQ(host.events().size(), 2u);
  EXPECT_EQ(host.sleeps(), std::vector<uint32_t>(6, 10000));
  EXPECT_EQ(host.threads_running(), 1u);

  ASSERT_EQ(host.ioctl(kSetActive, 7), KEYPAD_DFB_OK);
  ASSERT_TRUE(host.step());
  EXPECT_EQ(sar_stub_reads(), 2u);
  ASSERT_EQ(host.events().size(), 4u);
  EXPECT_EQ(host.events()[2].cycle, 5u);
}

// A pause that lands between the press and the release withholds the
// release; the next cycles read nothing.
TEST_F(Pause, BetweenPressAndReleaseWithholdsTheRelease) {
  keymap::set(0x10, symbol_of(0x10));
  ASSERT_NO_FATAL_FAILURE(open_polling());
  host.on_event([this](const keypad_host::Event& e) {
    if (e.received.type == DIET_KEYPRESS) host.ioctl(kSetActive, 0);
  });
  sar_stub_push(1, 0x10, 0);
  sar_stub_push(1, 0x10, 0);
  ASSERT_TRUE(host.step(2));
  const auto ev = host.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].received.type, DIET_KEYPRESS);
  EXPECT_EQ(sar_stub_reads(), 1u);
  EXPECT_EQ(host.device_active(), 0);
}

// A pause that lands after the read and before the press check: neither
// event is dispatched.
struct PauseDuringRead {
  keypad_host::TestHost* host;
};

int read_and_pause(void* ctx, uint8_t* key, uint8_t* repeat) {
  static_cast<PauseDuringRead*>(ctx)->host->ioctl(KEYPAD_IOC_SET_ACTIVE, 0);
  *key = 0x10;
  *repeat = 0;
  return 1;
}

TEST_F(Pause, BeforeThePressCheckWithholdsBothEvents) {
  keymap::set(0x10, symbol_of(0x10));
  ASSERT_NO_FATAL_FAILURE(open_polling());
  PauseDuringRead ctx{&host};
  sar_stub_set_source(read_and_pause, &ctx);
  ASSERT_TRUE(host.step());
  EXPECT_EQ(sar_stub_reads(), 1u);
  EXPECT_EQ(keymap::calls(0x10), 2u);  // the keymap read at open and the filter
  EXPECT_TRUE(host.events().empty());
  EXPECT_EQ(host.device_active(), 0);
}

// A device opened without a polling thread accepts the request all the
// same; only the flag changes.
TEST_F(Pause, DeviceWithoutThreadAcceptsTheRequest) {
  host.set_config(nullptr, 10000);
  ASSERT_EQ(host.open(), KEYPAD_DFB_OK);
  EXPECT_EQ(host.ioctl(kSetActive, 0), KEYPAD_DFB_OK);
  EXPECT_EQ(host.device_active(), 0);
  EXPECT_EQ(host.ioctl(kSetActive, 1), KEYPAD_DFB_OK);
  EXPECT_EQ(host.device_active(), 1);
  EXPECT_EQ(host.ioctl(kSetActive, -1), KEYPAD_DFB_INVARG);
  EXPECT_EQ(host.threads_running(), 0u);
  EXPECT_EQ(sar_stub_reads(), 0u);
}

// Closing a paused device works as closing a live one.
TEST_F(Pause, CloseWhilePaused) {
  ASSERT_NO_FATAL_FAILURE(open_polling());
  ASSERT_EQ(host.ioctl(kSetActive, 0), KEYPAD_DFB_OK);
  ASSERT_TRUE(host.step());
  host.close();
  EXPECT_EQ(host.threads_running(), 0u);
  EXPECT_EQ(host.frees(), 1u);
}

}  // namespace
