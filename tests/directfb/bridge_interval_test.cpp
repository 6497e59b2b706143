// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// The polling interval's reader (platform/board/runtime), the bridge's
// KYVORKEYPAD_INTERVAL and the tools' --interval: the same numbers as
// keypad-demo's script durations, read exactly, plus a plain number of
// microseconds and blanks around the number and before the unit; the
// interval is a 32-bit microsecond count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "keypad_runtime.h"
#include "script.h"  // keypad-demo's parse_duration

namespace {

struct Case {
  const char* text;
  int64_t us;  // -1: refused
};

// Where binary floating point goes wrong (1.001 ms is 1000.9999... us as a
// double), the units, zeros that say nothing, and the ends of the range.
const Case kCases[] = {
    {"10000", 10000},      {"0", 0},
    {"250us", 250},        {"10ms", 10000},
    {"0.5s", 500000},      {"1.5 s", 1500000},
    {"25 ms", 25000},      {"10\tms", 10000},
    {"1.001ms", 1001},     {"0.000123s", 123},
    {"2.345ms", 2345},     {"0.001ms", 1},
    {"4294.967295s", 4294967295},
    {"0001ms", 1000},      {"1.500000000ms", 1500},
    {"4294967295", 4294967295},
    {"4294967296", -1},    {"4294.967296s", -1},
    {"99999999999999999999", -1},
    {"1.0001ms", -1},      {"0.0000001s", -1},
    {"0.5us", -1},         {"1.5", -1},
    {"", -1},              {"ms", -1},
    {".5s", -1},           {"5.s", -1},
    {"1.2.3ms", -1},       {"-1", -1},
    {"+10", -1},           {"1e4", -1},
    {"0x10", -1},          {"10 min", -1},
    {"10msx", -1},         {"10 ", 10},
    {" 10", 10},           {"10 cycles", -1},
    {"inf", -1},           {"nan", -1},
    // Where the tools' --interval read otherwise before it had this reader:
    // they wanted a unit, no blank, and said "not cycles".
    {"10", 10},            {"1.5\ts", 1500000},
    {" 2ms ", 2000},       {"3cycles", -1},
    {"1 cycle", -1},
};

TEST(BridgeInterval, ReadsExactly) {
  for (const Case& c : kCases) {
    uint32_t us = 12345;
    char why[256] = "";
    const bool ok = keypad_parse_interval(c.text, &us, why, sizeof why) == 0;
    if (c.us < 0) {
      EXPECT_FALSE(ok) << "'" << c.text << "' read as " << us;
      EXPECT_NE(std::string(why).find(std::string("'") + c.text + "'"), std::string::npos) << why;
    } else {
      EXPECT_TRUE(ok) << "'" << c.text << "': " << why;
      EXPECT_EQ(us, static_cast<uint32_t>(c.us)) << "'" << c.text << "'";
    }
  }
}

TEST(BridgeInterval, SaysWhatIsWrong) {
  char why[256];
  uint32_t us;
  ASSERT_NE(keypad_parse_interval("1.0001ms", &us, why, sizeof why), 0);
  EXPECT_STREQ(why, "duration '1.0001ms' is not a whole number of microseconds");
  ASSERT_NE(keypad_parse_interval("4294967296us", &us, why, sizeof why), 0);
  EXPECT_STREQ(why, "duration '4294967296us' is too long (more than 4294967295 us)");
  ASSERT_NE(keypad_parse_interval("10 min", &us, why, sizeof why), 0);
  EXPECT_STREQ(why, "bad unit 'min' in '10 min': expected us, ms or s");
}

// Every number with a time unit that keypad-demo reads, the bridge reads to
// the same microseconds (up to the 32-bit limit), and what one refuses the
// other refuses.
TEST(BridgeInterval, AgreesWithKeypadDemo) {
  const char* numbers[] = {"0", "1", "7", "10", "0.1", "0.01", "0.001", "0.0001", "0.000001", "0.0000001",
                           "1.001", "1.0001", "2.5", "0.000123", "123.456789", "4294", "4294.967295",
                           "4294.967296", "4294967", "4294967.295", "4294967.296", "4294967295",
                           "4294967296", "00010", "1.000000000000", "12345678901", ".5", "5.", "1..2"};
  const char* units[] = {"us", "ms", "s"};
  int accepted = 0, refused = 0;
  for (const char* n : numbers)
    for (const char* u : units) {
      const std::string text = std::string(n) + u;
      keypad_demo::Duration d;
      std::string demo_why;
      const bool demo_ok = keypad_demo::parse_duration(text, &d, &demo_why) && d.value <= UINT32_MAX;
      uint32_t us = 0;
      char why[256] = "";
      const bool ok = keypad_parse_interval(text.c_str(), &us, why, sizeof why) == 0;
      EXPECT_EQ(ok, demo_ok) << text << ": bridge " << (ok ? std::to_string(us) : why) << ", demo "
                             << (demo_ok ? std::to_string(d.value) : demo_why);
      if (ok && demo_ok) {
        EXPECT_EQ(us, d.value) << text;
      }
      (ok ? accepted : refused)++;
    }
  // The table holds both outcomes, so the agreement means something either way.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
