// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// The key script: what each line becomes, and the error for each bad line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keymap.h"
#include "script.h"

namespace keypad_demo {
namespace {

// The entries are picked for their edge cases. A and a differ only in case, 0x30 maps to NULL and
// so counts as no key, and the symbol 1 has code 0x31, so that 'press 1' can show that a number is
// read as a code.
const char kKeymap[] =
    "0x01 OK\n0x0A VOLUME_UP\n0x0B VOLUME_DOWN\n0x15 MODE\n0x30 NULL\n0x41 A\n0x61 a\n0x31 1\n";

// One action as a short text: "open", "close*" (added by the parser),
// "cycles RESULT KEY REPEAT xN", "interval US", "ioctl REQ ARG" ...
std::string dump(const Action& a) {
  std::string s;
  char buf[96];
  switch (a.op) {
    // Device 0 is printed without its number, so a plain "open" stands for device 0 in the
    // expected lists.
    case Op::Open: s = "open" + (a.device ? " " + std::to_string(a.device) : std::string()); break;
    case Op::Close: s = "close"; break;
    case Op::Interval: s = "interval " + std::to_string(a.interval_us); break;
    case Op::Callback: s = a.use_keymap ? "callback keymap" : "callback none"; break;
    case Op::Ini: s = "ini " + (a.path.empty() ? std::string("none") : a.path); break;
    case Op::Cycles:
      // kLeave marks a value the read does not set. It is printed as "-", the same sign a script
      // uses for it in 'cycle' and 'trace' lines.
      std::snprintf(buf, sizeof buf, "cycles %d %s %s x%llu", a.result,
                    a.key == kLeave ? "-" : std::to_string(a.key).c_str(),
                    a.repeat == kLeave ? "-" : std::to_string(a.repeat).c_str(),
                    static_cast<unsigned long long>(a.count));
      s = buf;
      break;
    case Op::Ioctl:
      std::snprintf(buf, sizeof buf, "ioctl 0x%08X %d", a.request, a.arg);
      s = buf;
      break;
    case Op::Clock: s = "clock " + std::to_string(a.delta_us); break;
    case Op::Echo: s = "echo " + a.text; break;
  }
  // The star tells an open or close that the parser added from one written in the script; without
  // it the tests could not tell the two apart.
  if (a.implicit) s += "*";
  return s;
}

// Gives the tests a parsed keymap and two ways to run a script: parse() for scripts that must be
// accepted and error() for those that must be refused. A test may change env_ before it calls
// either, since the fixture is built anew for each test.
class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    // A fatal failure in SetUp keeps the test body from running, so a broken keymap shows up once
    // here and not as a string of unknown keys.
    ASSERT_TRUE(parse_keymap(kKeymap, "km", &km_, &err)) << err;
    // env_ holds only a pointer, so km_ has to live as long as env_ is in use; both are members of
    // the fixture.
    env_.keymap = &km_;
  }
  // A refused script is reported with its message but does not stop the test: the function still
  // returns the actions that were stored, and the caller's comparison then fails as well.
  std::vector<std::string> parse(const std::string& text) {
    Script s;
    std::string err;
    EXPECT_TRUE(parse_script(text, "t", env_, &s, &err)) << err;
    std::vector<std::string> out;
    for (const auto& a : s.actions) out.push_back(dump(a));
    return out;
  }
  // Returns the message for an exact comparison. Its "t:LINE:" prefix starts with the script name
  // passed here.
  std::string error(const std::string& text) {
    Script s;
    std::string err;
    EXPECT_FALSE(parse_script(text, "t", env_, &s, &err));
    return err;
  }
  Keymap km_;
  ScriptEnv env_;
};

using V = std::vector<std::string>;

// A time becomes cycles through the interval in force at that line, 10 ms until an 'interval' line
// changes it, and is rounded up: 50 ms is 5 cycles, but 100 ms after 'interval 30ms' is 4. A hold
// with repeat-after is split in two actions: 50 ms with a delay of 20 ms gives 2 cycles with
// repeat 0 and 3 with repeat 1. A delay of 0 leaves only the second part.
TEST_F(ScriptTest, KeysAndDurationsBecomeCycles) {
  struct Case {
    const char* script;
    V actions;  // between the implicit open and close
  } cases[] = {
      {"press VOLUME_UP", {"cycles 1 10 0 x1"}},
      {"press 0x0A 30ms", {"cycles 1 10 0 x3"}},
      {"press 10 30 ms", {"cycles 1 10 0 x3"}},
      {"press 10 35ms", {"cycles 1 10 0 x4"}},  // whole cycles that cover the time
      {"press 10 1.5s", {"cycles 1 10 0 x150"}},
      {"press 10 10001us", {"cycles 1 10 0 x2"}},
      {"press 10 3cycles", {"cycles 1 10 0 x3"}},
      {"press 10 1 cycle", {"cycles 1 10 0 x1"}},
      {"press a", {"cycles 1 97 0 x1"}},
      {"press A", {"cycles 1 65 0 x1"}},
      {"press U+0061", {"cycles 1 97 0 x1"}},
      {"press DIKS_OK", {"cycles 1 1 0 x1"}},
      {"press 1", {"cycles 1 1 0 x1"}},  // a number is a code, never the symbol '1'
      {"press 0x30", {"cycles 1 48 0 x1"}},  // a code the callback refuses
      {"press 255", {"cycles 1 255 0 x1"}},
      {"hold MODE 50ms repeat-after 20ms", {"cycles 1 21 0 x2", "cycles 1 21 1 x3"}},
      {"hold MODE 50ms repeat-after 0ms", {"cycles 1 21 1 x5"}},
      {"hold MODE 50ms", {"cycles 1 21 0 x5"}},
      {"hold MODE 4cycles repeat-after 1cycle", {"cycles 1 21 0 x1", "cycles 1 21 1 x3"}},
      {"idle", {"cycles 0 - - x1"}},
      {"idle 0ms", {"cycles 0 - - x0"}},
      {"idle 1s", {"cycles 0 - - x100"}},
      {"interval 25ms\npress 10 50ms", {"interval 25000", "cycles 1 10 0 x2"}},
      {"interval 30ms\npress 10 100ms", {"interval 30000", "cycles 1 10 0 x4"}},
      {"interval 0ms\npress 10 3cycles", {"interval 0", "cycles 1 10 0 x3"}},
      {"interval 4294967295us", {"interval 4294967295"}},
      // A number alone is microseconds, as --interval reads it.
      {"interval 1500\npress 10 3ms", {"interval 1500", "cycles 1 10 0 x2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    V want;
    // The case with the largest interval has no command that uses the device, so it gets no
    // implicit open or close. It is recognized by its text, so another case without device use
    // would have to be matched here too.
    const bool device = std::string(c.script).find("interval 4294967295") == std::string::npos;
    std::vector<std::string> got = parse(c.script);
    if (device) {
      // The first command that needs the device opens it; the end closes it.
      bool interval_first = std::string(c.script).rfind("interval", 0) == 0;
      // Setting the interval does not need the device, so this action comes before the implicit
      // open: 'interval 25ms' and a press give interval, open*, cycles, close*.
      if (interval_first) want.push_back(c.actions[0]);
      want.push_back("open*");
      // Starts at 1 when the interval action has already been added, or it would be expected
      // twice.
      for (std::size_t i = interval_first ? 1 : 0; i < c.actions.size(); ++i) want.push_back(c.actions[i]);
      want.push_back("close*");
    } else {
      want = c.actions;
    }
    EXPECT_EQ(got, want);
  }
}

TEST_F(ScriptTest, RawOutcomesAndTrace) {
  // The outcome's fields are independent of each other: a failed read (-1) may still carry a key
  // and a repeat byte. The result is taken as a 32-bit pattern, so 0x80000000 becomes -2147483648.
  EXPECT_EQ(parse("cycle 1 0x15 0\ncycle 0 - -\ncycle -1 MODE 7 x5\ncycle 0x80000000 255 255\n"),
            (V{"open*", "cycles 1 21 0 x1", "cycles 0 - - x1", "cycles -1 21 7 x5", "cycles -2147483648 255 255 x1",
               "close*"}));
  // Each outcome line of a trace becomes the same kind of action as a 'cycle' line, with blank
  // lines and comments skipped. The idle after 'end' has the same outcome as the trace's last line
  // but stays an action of its own.
  EXPECT_EQ(parse("trace   # recorded\n1 0x0A 0 x3\n\n# a comment\n0 - - x2\nend\nidle"),
            (V{"open*", "cycles 1 10 0 x3", "cycles 0 - - x2", "cycles 0 - - x1", "close*"}));
}

TEST_F(ScriptTest, DeviceAndHostCommands) {
  // pause and resume are the active-state request with 0 and 1, the same code that the name
  // KEYPAD_IOC_SET_ACTIVE stands for. Only the last close has a star: the script closes the first
  // open itself, while 'open 3' is still open at the end. A clock step may have spaces between
  // sign, number and unit.
  EXPECT_EQ(parse("callback none\ninterval 20ms\nini none\nopen\nclose\nopen 3\npause\nresume\n"
                  "ioctl 0x40044408 -5\nioctl KEYPAD_IOC_SET_ACTIVE 1000\nclock -5s\nclock + 1 ms\n"),
            (V{"callback none", "interval 20000", "ini none", "open", "close", "open 3", "ioctl 0x40044407 0",
               "ioctl 0x40044407 1", "ioctl 0x40044408 -5", "ioctl 0x40044407 1000", "clock -5000000", "clock 1000",
               "close*"}));
  // No command needs the device: it is never opened.
  EXPECT_EQ(parse("# nothing\n\necho hi\n"), (V{"echo hi"}));
  // The comment and the spaces at both ends go, but the three spaces between the words stay.
  EXPECT_EQ(parse("echo  two   words  # and a comment"), (V{"echo two   words"}));
}

TEST_F(ScriptTest, IniPathsAreRelativeToTheScript) {
  env_.base_dir = "examples";
  std::vector<std::string> checked;
  // Stands in for the file system, so the test needs no real files. It fills in why even when it
  // accepts a path, so the parser has to go by the return value; the text shows up only in the
  // error for missing.ini.
  env_.check_file = [&](const std::string& p, std::string* why) {
    checked.push_back(p);
    *why = "No such file or directory";
    return p != "examples/missing.ini";
  };
  EXPECT_EQ(parse("ini mfk.ini\nini /abs/x.ini"), (V{"ini examples/mfk.ini", "ini /abs/x.ini"}));
  // Each path is checked once, in script order and after base_dir has been put in front; an
  // absolute path is left as it is.
  EXPECT_EQ(checked, (V{"examples/mfk.ini", "/abs/x.ini"}));
  // The line is 2 because the empty first line counts, and the message names the joined path, not
  // the one written in the script.
  EXPECT_EQ(error("\nini missing.ini"), "t:2: cannot read 'examples/missing.ini': No such file or directory");
}

TEST_F(ScriptTest, TextsPrintedForLines) {
  Script s;
  std::string err;
  // Fatal on failure, since everything below reads the parsed actions.
  ASSERT_TRUE(parse_script("press VOLUME_UP 30ms\nhold MODE 50ms repeat-after 20ms\npress 0x30\n"
                           "idle 100ms\ninterval 25ms\ntrace\n1 1 0 x4\nend\nioctl 0x40044408 1\n",
                           "t", env_, &s, &err))
      << err;
  V texts;
  for (const auto& a : s.actions) texts.push_back(std::to_string(a.line) + " " + a.text);
  EXPECT_EQ(texts, (V{"0 open (before the first use of the device)",
                      "1 press 0x0A VOLUME_UP for 30 ms (3 cycles)",
                      "2 hold 0x15 MODE for 50 ms (5 cycles), repeat flag from cycle 3",
                      "2 ",
                      "3 press 0x30 (no key) for 1 cycle",
                      "4 idle 100 ms (10 cycles)",
                      "5 interval 25 ms (25000 us)",
                      "7 trace (line 6): 4 cycles",
                      "9 ioctl 0x40044408 (_IOW 'D' 8, 4 bytes) 1",
                      "0 close (end of script)"}));
  // In line order: the press of 30 ms, the hold, the press without a duration, the idle and the
  // trace, 23 in all. The interval, the ioctl and the implicit open and close run no cycles.
  EXPECT_EQ(s.cycles, 3u + 5 + 1 + 10 + 4);
}

// Errors are compared in full, so a changed wording has to be changed here too. Some rows also fix
// which check comes first: a hold of 1 s with a repeat delay of 20000 s fails on the 100000 cycles
// a line may run, not on the delay being longer than the hold. An unclosed trace is reported at
// its 'trace' line, but a bad outcome at its own line with the block's line added.
TEST_F(ScriptTest, BadLinesNameTheirPlace) {
  struct Case {
    // A std::string rather than a const char*, because the row for the length limit is put
    // together at run time: "echo " and 1100 characters make 1105 bytes.
    std::string script;
    std::string error;  // empty: the line is good
  } cases[] = {
      {"presss 10", "t:1: unknown command 'presss' (did you mean 'press'?)"},
      {"# c\n\nfrobnicate", "t:3: unknown command 'frobnicate'"},
      {"press", "t:1: missing key (a code 0..255 or a key symbol)"},
      {"press 256", "t:1: key code 256 is out of range 0..255"},
      {"press -1", "t:1: key code -1 is out of range 0..255"},
      {"press VOLUMEUP", "t:1: unknown key 'VOLUMEUP': expected a code 0..255 or a key symbol (did you mean VOLUME_UP?)"},
      {"press PLAY", "t:1: key PLAY is not in the keymap: give its code instead"},
      {"press NULL", "t:1: key NULL is not in the keymap: give its code instead"},
      {"press 10 300", "t:1: duration '300' needs a unit: us, ms, s or cycles"},
      {"press 10 3h", "t:1: bad unit 'h' in '3h': expected us, ms, s or cycles"},
      {"press 10 ms", "t:1: bad duration 'ms': expected a number and a unit (us, ms, s, cycles)"},
      {"press 10 1..5s", "t:1: bad duration '1..5s': expected a number and a unit (us, ms, s, cycles)"},
      {"press 10 .5s", "t:1: bad duration '.5s': expected a number and a unit (us, ms, s, cycles)"},
      {"press 10 0ms", "t:1: 'press' needs a duration above 0"},
      {"press 10 0.5us", "t:1: duration '0.5us' is not a whole number of microseconds"},
      {"press 10 1.5cycles", "t:1: '1.5cycles': a number of cycles is a whole number"},
      {"press 10 99999999999999999s", "t:1: duration '99999999999999999s' is too long (more than 1000000000000000 us)"},
      {"press 10 1.000000000000s", ""},  // zeros that say nothing are no error
      {"press 10 00000000000000000001ms", ""},
      {"press 10 30ms extra", "t:1: unexpected 'extra' after the duration"},
      {"press 10 repeat-after 1s", "t:1: 'repeat-after' belongs to 'hold': hold KEY D repeat-after R"},
      {"hold 10", "t:1: 'hold' needs a duration: hold KEY D [repeat-after R]"},
      {"hold 10 repeat-after 1s", "t:1: 'hold' needs a duration: hold KEY D [repeat-after R]"},
      {"hold 10 1s repeat-after", "t:1: missing delay after 'repeat-after'"},
      {"hold 10 1s repeat-before 1s", "t:1: unexpected 'repeat-before' after the hold"},
      {"press 10 5", "t:1: duration '5' needs a unit: us, ms, s or cycles"},
      {"interval", "t:1: missing interval"},
      {"interval 3cycles", "t:1: bad unit 'cycles' in '3cycles': expected us, ms or s"},
      {"interval 4295s", "t:1: duration '4295s' is too long (more than 4294967295 us)"},
      {"interval 0ms\npress 10 30ms",
       "t:2: the interval is 0 (line 1), so a time such as 30 ms makes no number of cycles: write the duration in "
       "cycles (e.g. '5 cycles')"},
      {"press 10 1.00000000001s", "t:1: duration '1.00000000001s' is not a whole number of microseconds"},
      {"hold MODE 50ms repeat-after 1s",
       "t:1: 'repeat-after' 1 s is not shorter than the hold (5 cycles): no report would carry the repeat flag; "
       "shorten it, or drop it for a hold without repeats"},
      {"hold MODE 5cycles repeat-after 5cycles",
       "t:1: 'repeat-after' 5 cycles is not shorter than the hold (5 cycles): no report would carry the repeat flag; "
       "shorten it, or drop it for a hold without repeats"},
      {"press 10\necho " + std::string(1100, 'x'), "t:2: the line is 1105 bytes long, more than the 1024 a line may have"},
      {"idle 20000s", "t:1: the duration is 2000000 cycles, more than the 100000 a line may run"},
      {"hold 10 1s repeat-after 20000s", "t:1: the repeat delay is 2000000 cycles, more than the 100000 a line may run"},
      {"cycle 1 0x15", "t:1: expected 'RESULT KEY REPEAT [xN]'"},
      {"cycle x 0x15 0", "t:1: bad read result 'x': expected a 32-bit integer"},
      {"cycle 0x100000000 0x15 0", "t:1: bad read result '0x100000000': expected a 32-bit integer"},
      {"cycle 1 0x15 256", "t:1: bad repeat byte '256': expected 0..255 or '-'"},
      {"cycle 1 PLAY 0", "t:1: key PLAY is not in the keymap: give its code instead"},
      {"cycle 1 0x15 0 5", "t:1: unexpected '5' after the outcome (a count is written x1..100000)"},
      {"cycle 1 0x15 0 x0", "t:1: unexpected 'x0' after the outcome (a count is written x1..100000)"},
      {"cycle 1 0x15 0 x2 x3", "t:1: unexpected 'x3' after the count"},
      {"trace\n1 2 0\n", "t:1: 'trace' has no matching 'end'"},
      {"trace\n1 2 0\npress 10\nend",
       "t:3: expected 'RESULT KEY REPEAT [xN]' (inside the 'trace' block of line 1; close it with 'end')"},
      {"trace\npress 10 30ms\nend",
       "t:2: bad read result 'press': expected a 32-bit integer (inside the 'trace' block of line 1; close it with "
       "'end')"},
      {"trace\nend extra", "t:2: unexpected 'extra' after 'end'"},
      {"end", "t:1: 'end' without 'trace'"},
      {"trace extra", "t:1: unexpected 'extra' after 'trace' (its outcomes follow on the next lines)"},
      {"open\nopen", "t:2: the device is already open (line 1)"},
      {"press 10\nopen", "t:2: the device is already open (line 1)"},
      {"close", "t:1: the device is not open"},
      {"open\nclose\nclose", "t:3: the device is not open"},
      {"open\nclose\n\npress 10", "t:4: 'press' needs an open device, and line 2 closed it; add 'open' first"},
      {"open\nclose\npause", "t:3: 'pause' needs an open device, and line 2 closed it; add 'open' first"},
      {"open x", "t:1: bad device number 'x'"},
      {"open 1 2", "t:1: unexpected '2' after 'open'"},
      {"close now", "t:1: unexpected 'now' after 'close'"},
      {"pause 1", "t:1: unexpected '1' after 'pause'"},
      {"callback maybe", "t:1: 'callback' takes 'keymap' or 'none'"},
      {"callback none keymap", "t:1: unexpected 'keymap' after 'callback none'"},
      {"ini", "t:1: 'ini' takes a file name or 'none'"},
      {"ini a.ini b.ini", "t:1: unexpected 'b.ini' after the file name"},
      {"ioctl 1", "t:1: 'ioctl' takes a request and an argument: ioctl 0x40044407 1"},
      {"ioctl 0x1FFFFFFFF 1", "t:1: bad request '0x1FFFFFFFF': expected a 32-bit code, decimal or 0x hex"},
      {"ioctl -1 1", "t:1: bad request '-1': expected a 32-bit code, decimal or 0x hex"},
      {"ioctl 1 2147483648", "t:1: bad argument '2147483648': expected a signed 32-bit integer"},
      {"ioctl 1 2 3", "t:1: unexpected '3' after the argument"},
      {"clock 5s", "t:1: 'clock' takes +D or -D, e.g. 'clock -5s'"},
      {"clock +3cycles", "t:1: 'clock' moves the clock by a time (us, ms or s), not cycles"},
      {"clock -", "t:1: missing time after 'clock'"},
      {"clock +5s later", "t:1: unexpected 'later' after the time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // parse() itself expects success, so a good line needs no comparison and its actions are
    // dropped.
    if (c.error.empty()) parse(c.script);
    else EXPECT_EQ(error(c.script), c.error);
  }
}

TEST_F(ScriptTest, LineNumbersCountEveryLine) {
  EXPECT_EQ(error("# one\r\n\r\n   \r\npress 10\r\npresss 10\r\n"), "t:5: unknown command 'presss' (did you mean 'press'?)");
  // The good first line does not save the script: one bad line fails the whole parse.
  EXPECT_EQ(error("press 10\npress 10 5"), "t:2: duration '5' needs a unit: us, ms, s or cycles");
}

TEST_F(ScriptTest, ScriptLengthIsBounded) {
  std::string s;
  // 1000 s at the default 10 ms is 100,000 cycles, the most one line may run, so the two lines
  // together reach the script's limit of 200,000 exactly.
  for (int i = 0; i < 2; ++i) s += "idle 1000s\n";  // 100,000 cycles each
  // Reaching the limit is still accepted: the implicit open, the two idles and the implicit close
  // make 4 actions.
  EXPECT_EQ(parse(s).size(), 4u);
  // One cycle more makes 200,001, and the error names the line that crossed the limit.
  EXPECT_EQ(error(s + "idle\n"), "t:3: the script runs for more than 200000 cycles");
  // The limit for one line is checked on the cycles, not the time: 1001 s is 100,100 cycles.
  EXPECT_EQ(error("idle 1001s\n"), "t:1: the duration is 100100 cycles, more than the 100000 a line may run");
  EXPECT_EQ(error("cycle 1 0x15 0 x100001\n"),
            "t:1: unexpected 'x100001' after the outcome (a count is written x1..100000)");
}

TEST_F(ScriptTest, WithoutAKeymapOnlyCodes) {
  // A null keymap is allowed and means that no symbol has a code.
  env_.keymap = nullptr;
  EXPECT_EQ(parse("press 10"), (V{"open*", "cycles 1 10 0 x1", "close*"}));
  // OK is still known as a key symbol, so the message asks for its code and does not call the key
  // unknown.
  EXPECT_EQ(error("press OK"), "t:1: key OK is not in the keymap: give its code instead");
}

TEST(Duration, Forms) {
  struct Case {
    const char* text;
    // Microseconds, or a plain count when cycles is set; no interval is applied at this level. The
    // value needs 64 bits: 4294.967296 s is 4294967296 us, one more than a 32-bit number can hold.
    uint64_t value;
    bool cycles;
  } good[] = {{"0us", 0, false},         {"1us", 1, false},          {"1ms", 1000, false},
              {"1s", 1000000, false},     {"1.5s", 1500000, false},   {"0.001ms", 1, false},
              {"2.25ms", 2250, false},    {"7cycles", 7, true},       {"1cycle", 1, true},
              {"4294.967296s", 4294967296, false}, {"10 ms", 10000, false},
              {"3 cycles", 3, true}};
  for (const auto& c : good) {
    SCOPED_TRACE(c.text);
    Duration d;
    std::string why;
    // Fatal, because d means nothing after a failed parse; the first form that fails therefore
    // ends the whole test.
    ASSERT_TRUE(parse_duration(c.text, &d, &why)) << why;
    EXPECT_EQ(d.value, c.value);
    EXPECT_EQ(d.cycles, c.cycles);
  }
  // A number without a unit is refused here, although an 'interval' line accepts one. 0.0001ms is
  // a tenth of a microsecond and so not a whole number of them, and 1.0cycles fails on its point
  // even though its value is whole.
  const char* bad[] = {"", "s", "10", "1e3ms", "-1ms", "1.ms", "1.2.3s", "10msec", "0.0001ms", "1.0cycles"};
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    Duration d;
    std::string why;
    EXPECT_FALSE(parse_duration(b, &d, &why));
    // A failure has to give a reason as well, since callers show that text to the user.
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace
}  // namespace keypad_demo
