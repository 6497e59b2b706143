// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keypad_MultiFuncKey_Ctrl called directly: the byte it writes, its result
// and the globals it changes, for each command.
#include "mfk_test.h"

namespace {

using mfk_test::MfkTest;
using mfk_test::Timing;

struct CtrlCase {
  const char* what;
  int cmd;
  unsigned char byte;
  int result;
  Timing after;  // from the globals below
};
void PrintTo(const CtrlCase& c, std::ostream* os) { *os << c.what; }

// The globals before each call: all distinct and nonzero.
constexpr Timing kBefore{7, 1111, 2222, 3333, 1};
// Only the three code fields are read.
constexpr MultiFuncKeyInfo kInfo{0, 0, 0x11, 0x22, 0x33};

// The command numbers are what a caller compiled against the header passes;
// the rows "zero" and "five" below are their neighbours.
static_assert(MFK_BEGIN == 1 && MFK_SHORT == 2 && MFK_LONG == 3 && MFK_WAIT == 4);

class Ctrl : public MfkTest, public ::testing::WithParamInterface<CtrlCase> {};

TEST_P(Ctrl, Command) {
  const CtrlCase& c = GetParam();
  set_timing(kBefore);
  unsigned char byte = 0xA5;
  EXPECT_EQ(x.multi_func_key_ctrl(c.cmd, kInfo, &byte), c.result);
  EXPECT_EQ(byte, c.byte);
  EXPECT_EQ(timing(), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Ctrl,
    ::testing::Values(CtrlCase{"zero", 0, 0x00, 0, kBefore},
                      CtrlCase{"begin", MFK_BEGIN, 0x00, 0, Timing{1, 3333, 2222, 3333, 1}},
                      CtrlCase{"short", MFK_SHORT, 0x22, 1, Timing{0, 0, 0, 3333, 1}},
                      CtrlCase{"long", MFK_LONG, 0x33, 1, Timing{0, 0, 0, 3333, 1}},
                      CtrlCase{"wait", MFK_WAIT, 0x11, 0, kBefore},
                      CtrlCase{"five", 5, 0x00, 0, kBefore},
                      CtrlCase{"minus1", -1, 0x00, 0, kBefore},
                      CtrlCase{"intMax", 0x7fffffff, 0x00, 0, kBefore}));

}  // namespace
