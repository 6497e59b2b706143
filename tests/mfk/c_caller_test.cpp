// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// The module called from C through its public header.
#include <cstddef>

#include "c_caller.h"
#include "mfk_test.h"

namespace {

using CCaller = mfk_test::MfkTest;

// The record as the C++ compiler lays it out: the same numbers c_caller.c
// asserts for the C compiler, so the two agree at compile time.
static_assert(offsetof(MultiFuncKeyInfo, bEnable) == 0);
static_assert(offsetof(MultiFuncKeyInfo, u32TimeBound) == 4);
static_assert(offsetof(MultiFuncKeyInfo, u8NorvikKeycode) == 8);
static_assert(offsetof(MultiFuncKeyInfo, u8OriKeycode) == 9);
static_assert(offsetof(MultiFuncKeyInfo, u8ExtKeycode) == 10);
static_assert(sizeof(MultiFuncKeyInfo) == 12 && alignof(MultiFuncKeyInfo) == 4);

TEST_F(CCaller, LoadsAndControlsThroughTheHeader) {
  write_ini(
      "[MultiFuncKeypad]\nMultiFuncKeypadSelect = 3\nMultiFuncTimebound = 4295\n"
      "u8NorvikKeycode_3 = 0x81\nu8OriKeycode_3 = 0x7F\nu8ExtKeycode_3 = 0xFE\n");
  const CExpect want{1, 32704u, 0x81, 0x7F, 0xFE};
  char err[200] = "";
  EXPECT_EQ(c_caller_run(host.module_handle(), &want, err, sizeof err), 1) << err;
}

TEST_F(CCaller, OffRecordThroughTheHeader) {
  host.set_ini_path(ini_.missing_path());
  const CExpect want = KEYPAD_MFK_OFF_RECORD;
  char err[200] = "";
  EXPECT_EQ(c_caller_run(host.module_handle(), &want, err, sizeof err), 1) << err;
}

}  // namespace
