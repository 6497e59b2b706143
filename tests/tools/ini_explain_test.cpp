// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keypad-ini's reading of a configuration file: the scanner against
// iniparser 4.1 itself, the number conversions against the C library, and
// the explanations of the surprises.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

extern "C" {
#include <iniparser.h>
}

#include "ini_explain.h"
#include "keypad_host_probe.h"

namespace keypad_demo {
namespace {

// Checks scan_ini, explain_ini and the number emulation against iniparser, the C library and
// written-out answers. Text goes through scan_ini, which splits it into entries and says whether
// iniparser would refuse it, then through explain_ini, which turns the scan and a width of long
// into a record, a selection and findings. The scanner and strtol tests compare with the real
// libraries; the later ones build on both and use tables of expected records and messages. The
// width is a parameter because the same digits can read differently at 32 and 64 bits; this
// constant is the running machine's own.
constexpr int kLongBits = static_cast<int>(sizeof(long) * 8);

// Swallows iniparser's complaints: several cases are broken on purpose, and the library's default
// callback would print each one to standard error.
int quiet_errors(const char*, ...) { return 0; }

// Writes text byte for byte, NULs included, to a new file and returns its path; the caller unlinks
// it. mkstemp() puts the unique name into path itself, hence the writable data(). The checks are
// EXPECT because ASSERT returns without a value, which a function returning a string does not
// allow.
std::string temp_file(const std::string& text) {
  std::string path = ::testing::TempDir() + "/ini_explain_XXXXXX";
  const int fd = mkstemp(path.data());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  return path;
}

// The dictionary the scanner says iniparser builds: name -> value (none for
// a section header).
std::map<std::string, std::optional<std::string>> scanned(const IniScan& scan) {
  // Filled in file order, so a later line overwrites an earlier one of the same name: of 'a = 1'
  // and 'a = 2' in one section only 2 stays. A header can also erase a key: [MultiFuncKeypad:k2]
  // has the same full name as key k2 of [MultiFuncKeypad], so that entry turns from a value into
  // none.
  std::map<std::string, std::optional<std::string>> m;
  for (const auto& l : scan.lines) {
    if (l.kind == IniLine::Kind::Section) m[l.section] = std::nullopt;
    if (l.kind == IniLine::Kind::Value) m[l.section + ":" + l.key] = l.value;
  }
  return m;
}

TEST(IniScan, AgreesWithIniparser) {
  // Holds for the whole process, not for one load, and stays in place after this test.
  iniparser_set_error_callback(quiet_errors);
  // 4 + 1018 = 1022 characters, the longest line iniparser takes. The cases use it and a line one
  // character longer, each both before a line feed and at the end of the file.
  const std::string kLong1022 = "k = " + std::string(1018, 'v');
  // No case states its result, since iniparser supplies it at run time. The text with a NUL is
  // built with its length, 21, because a string made from the bare literal would end at the NUL.
  // The 1015 'w' continue 'a = 1 ', whose backslash is dropped, so the joined line has 6 + 1015 =
  // 1021 characters, just within the limit.
  const std::string cases[] = {
      "glob = 1\n[MultiFuncKeypad]\n  Key A = \"x y\" ; c\nk2 = 0x15 # c\nk3 =\nk4 = \"\"\nk5 = \"abc\n[]\nk6=1\n"
      "k7 = a \\\n  b\nk8 = a=b\nk9 = 'q'\n[MultiFuncKeypad:k2]\n",
      "[ Multi Func ]\nA=1\n[a]b]\nB = 2\n[ ]\nC = 3\n",
      "[s]\na=\nb = ;\nc = #\nd = ''\ne = '' ; x\nf = \"\" x\ng = ' '\nh = \" a \"\ni = \" \n",
      "[s]\na = 1\na = 2\n[t]\na = 3\n[S]\na = 4\n",
      "[s]\r\n\ta\t=\t1\t\r\nb = 2 \r\n\r\n",
      "[s]\n" + kLong1022 + "\nafter = 1\n",
      "[s]\n" + kLong1022 + "v\nafter = 1\n",
      "[s]\n" + kLong1022,
      "[s]\n" + kLong1022 + "v",
      "[s]\na = 1 \\\n 2\nb = x\\\n\\\ny\n",
      "[s]\na = 1\nb = 2 \\\n",
      "[s]\na = 1 \\\n" + std::string(1015, 'w') + "\n",
      "[s]\na = 1\nx",
      "[s]\na = 1\nx\n",
      "[s]\n=x\n",
      "[s]\nnoequals\n",
      "[s\na=1\n",
      "# c\n; c\n  # c\n[s]\na = 1 ; c\n  ; c\n",
      std::string("[s]\na = 1\0junk\nb = 2\n", 21),
      "[]\na = 1\n",
      "[longname]\n[]\na = 1\n",
      "a=1\n[s]\nb=2\n",
      "[s]\na = \"x\" y\nb = 'it''s'\nc = \"\nd = \"\"\n",
      "[SeC]\nKeY = VaLuE\n",
      "\n\n\n",
      "",
      "[MultiFuncKeypad]\nMultiFuncKeypadSelect = 2\nMultiFuncTimebound = 3\nu8NorvikKeycode_1 = 0x10\n"
      "u8NorvikKeycode_2 = 0x15\nu8OriKeycode_2 = 21\nu8ExtKeycode_2 = 0x2A\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 200));
    const std::string path = temp_file(text);
    dictionary* d = iniparser_load(path.c_str());
    const IniScan scan = scan_ini(text);
    // Agreement on refusal comes first: a refused file has no dictionary, so nothing further could
    // be compared.
    ASSERT_EQ(scan.refused, d == nullptr);
    if (d) {
      const auto want = scanned(scan);
      std::size_t keys = 0;
      // size is the number of slots allocated, not of entries, so slots without a key have to be
      // passed over.
      for (ssize_t i = 0; i < d->size; ++i) {
        if (!d->key[i]) continue;
        ++keys;
        SCOPED_TRACE(d->key[i]);
        const auto it = want.find(d->key[i]);
        ASSERT_NE(it, want.end());
        // iniparser stores a header as a name with a null value. That differs from an empty
        // string: 'k3 =' has a value of no characters, [s] has none at all.
        if (d->val[i]) {
          ASSERT_TRUE(it->second.has_value());
          EXPECT_EQ(*it->second, d->val[i]);
        } else {
          EXPECT_FALSE(it->second.has_value());
        }
      }
      // The loop proves that each iniparser entry was scanned; equal counts add the reverse, that
      // the scanner invented none. This works because names are unique on both sides.
      EXPECT_EQ(keys, want.size());
      iniparser_freedict(d);
    }
    unlink(path.c_str());
  }
}

TEST(IniScan, LinesAndKinds) {
  const IniScan s = scan_ini("; c\n[Sec]\nKey = \"v\" ; c\na = 1 \\\n  2\nbad\n");
  ASSERT_EQ(s.lines.size(), 4u);
  EXPECT_EQ(s.lines[0].kind, IniLine::Kind::Section);
  EXPECT_EQ(s.lines[0].line, 2);
  // name keeps the spelling of the file for use in messages, while section and key hold the
  // lower-case form under which iniparser stores them.
  EXPECT_EQ(s.lines[0].name, "Sec");
  EXPECT_EQ(s.lines[0].section, "sec");
  EXPECT_EQ(s.lines[1].key, "key");
  EXPECT_EQ(s.lines[1].name, "Key");
  EXPECT_TRUE(s.lines[1].quoted);
  EXPECT_EQ(s.lines[2].line, 4);
  EXPECT_EQ(s.lines[2].last_line, 5);
  // The backslash and the line feed go, but the blanks around them stay: one before the backslash
  // and two of indent make three.
  EXPECT_EQ(s.lines[2].value, "1   2");
  EXPECT_EQ(s.lines[3].kind, IniLine::Kind::Error);
  EXPECT_EQ(s.lines[3].line, 6);
  // One bad line refuses the whole file, yet the entries before it are still listed and can be
  // explained.
  EXPECT_TRUE(s.refused);
}

TEST(IniNumbers, StrtolAsTheCLibrary) {
  // Base 0 lets the prefix choose the base: '025' is octal and '0x15' hexadecimal, both 21, while
  // '08' stops at the 8 and gives 0. '0x' without a hex digit gives 0 with just the '0' consumed.
  const char* texts[] = {"0x15", "0X15", "21", "025", "08", "-1", "0x1FF", "256", "12abc", "abc", "", "  7", "+5",
                         "-", "0x", "0xg", "0x1g", "99999999999999999999", "-99999999999999999999", "2147483648",
                         "-2147483649", "4294967297", "0x7fffffffffffffff", "0x8000000000000000", "1e3", "\t-0x10",
                         "- 5", "00", "0777", "9223372036854775807", "-9223372036854775808", "0xFFFFFFFF"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    char* end;
    // strtol() sets errno on overflow but never clears it, so without this the range error of one
    // text would be seen again at the next.
    errno = 0;
    const long want = std::strtol(t, &end, 0);
    const bool range = errno == ERANGE;
    const StrtolResult got = emulate_strtol(t, kLongBits);
    EXPECT_EQ(got.value, want);
    // Without digits strtol() puts end back at the start of the text, before blanks and sign, so
    // '- 5' must compare as 0. got.end counts only when any is set.
    EXPECT_EQ(got.any ? got.end : 0, static_cast<std::size_t>(end - t));
    EXPECT_EQ(got.saturated, range);
    // The long is narrowed to int here. With 64 bits 0xFFFFFFFF is read exactly and becomes -1;
    // with 32 bits it stops at INT_MAX before the narrowing.
    EXPECT_EQ(emulate_getint(t, kLongBits), static_cast<int>(want));
  }
  // The other width: what iniparser reads on the device (32-bit long) and on
  // a 64-bit desktop.
  EXPECT_EQ(emulate_getint("4294967297", 64), 1);
  // 4294967297 is 2^32 + 1: 64 bits hold it and the cut to int leaves 1, whereas 32 bits cannot,
  // so the reading stops at the limit. Passing the width as a fixed number tests both answers on
  // one machine.
  EXPECT_EQ(emulate_getint("4294967297", 32), INT_MAX);
  EXPECT_EQ(emulate_getint("-4294967297", 32), INT_MIN);
  EXPECT_EQ(emulate_getint("99999999999999999999", 64), -1);  // LONG_MAX, cut to 32 bits
  EXPECT_EQ(emulate_getint("-1", 32), -1);
}

TEST(IniNumbers, CodesAsTheLoaderReadsThem) {
  // A code is the low byte of a reading that stops at the 32-bit limits, whatever the machine:
  // 4294967297 becomes 0x7FFFFFFF and so 0xFF, where a 64-bit reading would leave 1. The lower
  // limit, 0x80000000, ends in 0x00. Text that is no number reads as 0, but an empty value gives
  // 0xFF.
  struct Case {
    const char* text;
    int code;
  } cases[] = {{"0x15", 0x15}, {"0X15", 0x15}, {"21", 0x15}, {"025", 0x15}, {"-1", 0xFF},
               {"0x1FF", 0xFF}, {"256", 0x00}, {"12abc", 0x0C}, {"abc", 0x00}, {"08", 0x00},
               {"99999999999999999999", 0xFF}, {"-99999999999999999999", 0x00}, {"4294967297", 0xFF},
               {"-2147483648", 0x00}, {"2147483647", 0xFF}, {"", 0xFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string s = c.text;
    EXPECT_EQ(emulate_code(&s), c.code);
  }
  // A null pointer stands for a key that the file does not have; it gives the same 0xFF as an
  // empty value.
  EXPECT_EQ(emulate_code(nullptr), 0xFF);
}

// Scan and explanation in one step. The numbers in the table of the Records test fit 32 bits, so
// the answers there are the same for either width of long.
MultiFuncKeyInfo read_record(const std::string& text) { return explain_ini(scan_ini(text), kLongBits).record; }

TEST(IniReading, Records) {
  const std::string sec = "[MultiFuncKeypad]\n";
  // The bound is seconds x 1,000,000 in 32 unsigned bits. 4294 still fits; 4295 wraps to
  // 4295000000 - 4294967296 = 32704; an absent bound reads as -1 and gives 4293967296. An empty
  // bound gives 0, yet an empty code gives 0xFF like an absent one. A selection outside 1 to 4, or
  // one broken line, gives the off record whatever else the file sets.
  struct Case {
    std::string text;
    MultiFuncKeyInfo want;
  } cases[] = {
      {"", KEYPAD_MFK_OFF_RECORD},
      {"[Other]\nMultiFuncKeypadSelect = 1\n", KEYPAD_MFK_OFF_RECORD},
      {sec + "MultiFuncTimebound = 1\n", KEYPAD_MFK_OFF_RECORD},
      {sec + "MultiFuncKeypadSelect = 0\nMultiFuncTimebound = 1\n", KEYPAD_MFK_OFF_RECORD},
      {sec + "MultiFuncKeypadSelect = -1\n", KEYPAD_MFK_OFF_RECORD},
      {sec + "MultiFuncKeypadSelect = 5\n", KEYPAD_MFK_OFF_RECORD},
      {sec + "MultiFuncKeypadSelect = 100\n", KEYPAD_MFK_OFF_RECORD},
      {sec + "MultiFuncKeypadSelect = 1\nbroken line\n", KEYPAD_MFK_OFF_RECORD},
      {sec + "MultiFuncKeypadSelect = 4\nMultiFuncTimebound = 2\nu8NorvikKeycode_1 = 1\n",
       {1, 2000000, 0xFF, 0xFF, 0xFF}},
      {sec + "MultiFuncKeypadSelect = 4\nu8NorvikKeycode_4 = 1\nu8OriKeycode_4 = 2\nu8ExtKeycode_4 = 3\n",
       {1, 4293967296u, 1, 2, 3}},
      {sec + "MultiFuncKeypadSelect = 2\nMultiFuncTimebound = 3\nu8NorvikKeycode_1 = 0x10\n"
             "u8NorvikKeycode_2 = 0x15\nu8OriKeycode_2 = 21\nu8ExtKeycode_2 = 0x2A\n",
       {1, 3000000, 0x15, 0x15, 0x2A}},
      {sec + "MultiFuncKeypadSelect = 1\nMultiFuncTimebound = 4294\n", {1, 4294000000u, 0xFF, 0xFF, 0xFF}},
      {sec + "MultiFuncKeypadSelect = 1\nMultiFuncTimebound = 4295\n", {1, 32704, 0xFF, 0xFF, 0xFF}},
      {sec + "MultiFuncKeypadSelect = 1\nMultiFuncTimebound = -2\n", {1, 4292967296u, 0xFF, 0xFF, 0xFF}},
      {sec + "MultiFuncKeypadSelect = 1\nMultiFuncTimebound =\nu8OriKeycode_1 =\n", {1, 0, 0xFF, 0xFF, 0xFF}},
      {"[multifunckeypad]\nmultifunckeypadselect = 1\nU8ORIKEYCODE_1 = 7\n", {1, 4293967296u, 0xFF, 7, 0xFF}},
      {sec + "MultiFuncKeypadSelect = 1\nu8OriKeycode_1 = 7\n[MultiFuncKeypad:u8OriKeycode_1]\n",
       {1, 4293967296u, 0xFF, 0xFF, 0xFF}},
      {sec + "MultiFuncKeypadSelect = \"1\"\nu8OriKeycode_1 = '0x16'\n", {1, 4293967296u, 0xFF, 0x16, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const MultiFuncKeyInfo r = read_record(c.text);
    // Compared member by member, so that a failure names the one that differs.
    EXPECT_EQ(r.bEnable, c.want.bEnable);
    EXPECT_EQ(r.u32TimeBound, c.want.u32TimeBound);
    EXPECT_EQ(r.u8NorvikKeycode, c.want.u8NorvikKeycode);
    EXPECT_EQ(r.u8OriKeycode, c.want.u8OriKeycode);
    EXPECT_EQ(r.u8ExtKeycode, c.want.u8ExtKeycode);
  }
}

// The findings for a file, "LINE W|N text", one a string.
std::vector<std::string> findings(const std::string& text, int bits = kLongBits) {
  std::vector<std::string> out;
  for (const auto& f : explain_ini(scan_ini(text), bits).findings)
    out.push_back(std::to_string(f.line) + (f.warning ? " W " : " N ") + f.text);
  return out;
}

// Searches inside each finding instead of comparing it whole, so a case may give just the
// beginning of a message, as '3 N bound 0:' does. An empty list gives false.
bool has(const std::vector<std::string>& v, const std::string& s) {
  for (const auto& x : v)
    if (x.find(s) != std::string::npos) return true;
  return false;
}

TEST(IniReading, ExplainsWhatASurpriseIs) {
  const std::string sec = "[MultiFuncKeypad]\n";
  struct Case {
    std::string text;
    std::string finding;
  } cases[] = {
      {sec + "MultiFuncKeypadSelect = 1\nu8OriKeycode_1 = 08\n",
       "3 W u8OriKeycode_1 = '08': a leading 0 makes the number octal, and the number ends before '8': it reads as "
       "'0' = 0"},
      {sec + "MultiFuncKeypadSelect = 1\nu8OriKeycode_1 = 025\n",
       "3 W u8OriKeycode_1 = '025': a leading 0 makes the number octal: it reads as '025' = 21"},
      {sec + "MultiFuncKeypadSelect = 1\nu8OriKeycode_1 = 12abc\n",
       "3 W u8OriKeycode_1 = '12abc': the number ends before 'abc': it reads as '12' = 12"},
      {sec + "MultiFuncKeypadSelect = 1\nu8OriKeycode_1 = abc\n", "3 W u8OriKeycode_1 = 'abc' is no number"},
      {sec + "MultiFuncKeypadSelect = 1\nu8OriKeycode_1 = 256\n",
       "3 W u8OriKeycode_1 = '256': only the low 8 bits count: 256 gives 0x00"},
      {sec + "MultiFuncKeypadSelect = 1\nu8OriKeycode_1 = 99999999999\n",
       "3 W u8OriKeycode_1 = '99999999999' lies beyond the signed 32-bit range: the module takes the limit 2147483647"},
      {sec + "MultiFuncKeypadSelect = 1\nu8OriKeycode_1 =\n",
       "3 W u8OriKeycode_1 is empty, which counts as absent: 0xFF, no code"},
      {sec + "MultiFuncKeypadSelect = 1\nu8OriKeycode_1 = 0\n", "3 W code 0x00 is never dispatched"},
      {sec + "MultiFuncKeypadSelect = 1\nu8OriKeycode_1 = 0xFF\n", "3 N 0xFF means no code"},
      {sec + "MultiFuncKeypadSelect = 1\nu8NorvikKeycode_1 = 255\n", "3 N trigger 0xFF: the timing begins only"},
      {sec + "MultiFuncKeypadSelect = 1\nu8OriKeycode_1 = 1\nu8OriKeycode_1 = 2\n",
       "3 W u8OriKeycode_1 is set again at line 4: the last one wins"},
      {sec + "MultiFuncKeypadSelect = 1\nu8OriKeycode_2 = 1\n",
       "3 N u8OriKeycode_2 is not read: set 2 is not in force (the selection is 1)"},
      {sec + "MultiFuncKeypadSelect = 0\nu8OriKeycode_1 = 1\n", "3 N u8OriKeycode_1 is not read: the feature is off"},
      {sec + "MultiFuncKeypadSelect = 1\nu8OriKeycode_01 = 1\n", "3 W 'u8OriKeycode_01' is never read"},
      {sec + "MultiFuncKeypadSelect = 1\nu8OriKeycode_5 = 1\n", "3 W 'u8OriKeycode_5' is never read"},
      {sec + "MultiFuncKeypadSelect = 1\nu8OriKeyCode1 = 1\n",
       "3 W unknown key 'u8OriKeyCode1' in [MultiFuncKeypad]: the module never reads it (did you mean u8OriKeycode_1?)"},
      {sec + "MultiFuncKeypadSelect = 1\nmultifunctimebound = 2\n",
       "3 N iniparser folds key names to lower case: 'multifunctimebound' is MultiFuncTimebound"},
      {"[MULTIFUNCKEYPAD]\nMultiFuncKeypadSelect = 1\n",
       "1 N [MULTIFUNCKEYPAD] is the section the module reads (iniparser folds names to lower case)"},
      {sec + "MultiFuncKeypadSelect = 1\n" + sec + "u8OriKeycode_1 = 1\n",
       "3 W [MultiFuncKeypad] again (first at line 1): iniparser merges both"},
      {"MultiFuncKeypadSelect = 1\n" + sec,
       "1 W MultiFuncKeypadSelect lies before any section, not in [MultiFuncKeypad]: the module does not read it"},
      {"[Other]\nu8OriKeycode_1 = 1\n",
       "2 W u8OriKeycode_1 lies in [Other], not in [MultiFuncKeypad]: the module does not read it"},
      {"[Other]\nx = 1\n", "1 N [Other] is not read by the module"},
      {"[Other]\nx = 1\n", "0 W no [MultiFuncKeypad] section: the feature is off"},
      {sec + "MultiFuncTimebound = 1\n", "0 W MultiFuncKeypadSelect is absent: it reads as -1, and the feature is off"},
      {sec + "MultiFuncKeypadSelect = 7\n", "2 W selection 7 is out of range (1 to 4 select a set): the feature is off"},
      {sec + "MultiFuncKeypadSelect = 0\n", "2 N selection 0 switches the feature off"},
      {sec + "MultiFuncKeypadSelect =\n", "2 W MultiFuncKeypadSelect is empty: iniparser reads it as 0"},

      {sec + "MultiFuncKeypadSelect = 1\n",
       "0 W MultiFuncTimebound is absent: it reads as -1, which gives the bound 4293967296 us (4293.967296 s)"},
      {sec + "MultiFuncKeypadSelect = 1\nMultiFuncTimebound = 4295\n",
       "3 W MultiFuncTimebound 4295 s does not fit the module's 32-bit microseconds: 4295 x 1,000,000 mod 2^32 gives "
       "the bound 32704 us (32.704 ms)"},
      {sec + "MultiFuncKeypadSelect = 1\nMultiFuncTimebound = 0\n", "3 N bound 0:"},
      {sec + "MultiFuncKeypadSelect = 1\nMultiFuncTimebound = 1.5\n",
       "3 W MultiFuncTimebound = '1.5': the number ends before '.5': it reads as '1' = 1"},
      {sec + "MultiFuncKeypadSelect = 0\nMultiFuncTimebound = 1\n",
       "3 N MultiFuncTimebound is not read: the feature is off"},
      {sec + "MultiFuncKeypadSelect = 1\n", "0 W u8NorvikKeycode_1 is absent: the trigger is 0xFF"},
      {sec + "MultiFuncKeypadSelect = 1\nu8OriKeycode_1 = \"0x16\"\n",
       "3 N iniparser removes the quotes: the value is '0x16'"},
      {sec + "MultiFuncKeypadSelect = 1\nbroken\n",
       "3 W syntax error: 'broken' is neither '[section]', 'key = value' nor a comment, so iniparser refuses the whole "
       "file"},
      {sec + "MultiFuncKeypadSelect = 1\nbroken\n", "0 W iniparser would load no dictionary from this file"},
      {sec + "k = " + std::string(1100, 'v') + "\n",
       "2 W line longer than iniparser's 1022 characters: iniparser refuses the whole file"},
      {"[]\n" + sec, "1 W '[]' names no section"},
      // What the eye does not see, named as the cause.
      {"\xEF\xBB\xBF" + sec + "MultiFuncKeypadSelect = 1\n",
       "1 W the file begins with a UTF-8 byte-order mark (bytes EF BB BF)"},
      {"[MultiFuncKeypad]\rMultiFuncKeypadSelect = 1\r",
       "1 W a carriage return (CR) inside the line: iniparser ends lines only at a line feed (LF)"},
      {sec + "MultiFuncKeypadSelect = 1 \\\n\nu8OriKeycode_1 = 4 \\\nu8ExtKeycode_1 = 5\n",
       "4 W the line ends in a backslash, so iniparser joins line 5 to it: 'u8OriKeycode_1 = 4 u8ExtKeycode_1 = 5'"},
      {sec + "MultiFuncKeypadSelect = 2\nMultiFuncTimebound = 3\nu8NorvikKeycode_2 = 0x15\nu8OriKeycode_2 = 0x16\n"
             "u8ExtKeycode_2 = 0x17\n",
       "0 N the feature is on with set 2: trigger 0x15, a tap gives 0x16, a hold of 3 s gives 0x17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 200));
    const auto f = findings(c.text);
    // A failure prints the whole list, which shows whether the finding is missing or only worded
    // differently.
    EXPECT_TRUE(has(f, c.finding)) << ::testing::PrintToString(f);
  }
  // Numbers beyond 32 bits read by a 64-bit and by a 32-bit iniparser.
  EXPECT_TRUE(has(findings(sec + "MultiFuncKeypadSelect = 4294967297\n", 64),
                  "2 W MultiFuncKeypadSelect = '4294967297' does not fit 32 bits: iniparser reads 1 where long has 64 "
                  "bits, and 2147483647 on the device (32-bit long)"));
  // The same file at the other width: the message begins with the reading at the width asked for,
  // so 2147483647 comes first here and 1 second.
  EXPECT_TRUE(has(findings(sec + "MultiFuncKeypadSelect = 4294967297\n", 32),
                  "iniparser reads 2147483647 on the device (32-bit long), and 1 where long has 64 bits"));
}

// A report reads top to bottom: its findings in the order of the lines they
// are about (the file as a whole last), each section named as the file
// spells it, each time in one unit.
TEST(IniReading, FindingsInLineOrderSectionsAsSpeltOneUnitPerFigure) {
  const std::string text =
      "[MULTIFUNCKEYPAD]\nMultiFuncKeypadSelect = 1 \\\nfoo = 1\nMultiFuncTimebound = 4294\n"
      "[Other]\nu8OriKeycode_1 = 0x16\n";
  const IniReading r = explain_ini(scan_ini(text), 32);
  int last = 0;
  for (const Finding& f : r.findings) {
    const int line = f.line ? f.line : INT_MAX;
    EXPECT_LE(last, line) << f.line << ": " << f.text;
    last = line;
  }
  const auto f = findings(text);
  EXPECT_TRUE(has(f, "2 W the line ends in a backslash, so iniparser joins line 3 to it")) << ::testing::PrintToString(f);
  EXPECT_TRUE(has(f, "6 W u8OriKeycode_1 lies in [Other], not in [MULTIFUNCKEYPAD]: the module does not read it"))
      << ::testing::PrintToString(f);
  EXPECT_TRUE(has(findings("[multifunckeypad]\nMultiFuncKeypadSelect = 1\nbar = 1\n"),
                  "3 W unknown key 'bar' in [multifunckeypad]: the module never reads it"));
  // The bound: seconds beside the microseconds, as in every other message.
  EXPECT_EQ(format_record({1, 4293967296u, 0x15, 0x16, 0x17}).find("minutes"), std::string::npos);
  // This is the bound that an absent MultiFuncTimebound gives. It is over 71 minutes long, a size
  // at which a switch to a larger unit would show.
  EXPECT_NE(format_record({1, 4293967296u, 0x15, 0x16, 0x17}).find("4293967296 us (4293.967296 s)"),
            std::string::npos);
}

TEST(IniReading, InvisibleThingsThatChangeNothingAreNotWarned) {
  // The CR of a CRLF stands at the end of the line and is dropped with the trailing blanks; a CR
  // inside a line, by contrast, draws a warning.
  const std::string on = "[MultiFuncKeypad]\r\nMultiFuncKeypadSelect = 1\r\nMultiFuncTimebound = 1\r\n";
  // The first of these lines is 26 bytes long with its CRLF. The substr(26) below skips exactly
  // that line, to put the same key with a trailing backslash in its place, so a change to its
  // length must change the 26 too.
  const std::string codes = "u8NorvikKeycode_1 = 0x15\r\nu8OriKeycode_1 = 0x16\r\nu8ExtKeycode_1 = 0x17\r\n";
  // CRLF line ends, a backslash before a blank line or at the end of the file.
  for (const std::string& t : {on + codes, on + "u8NorvikKeycode_1 = 0x15 \\\n\n" + codes.substr(26),
                               on + codes + "; end \\\n"}) {
    SCOPED_TRACE(t);
    const IniReading r = explain_ini(scan_ini(t), 32);
    EXPECT_EQ(r.warnings(), 0) << ::testing::PrintToString(findings(t));
  }
}

TEST(IniReading, AFileThatMeansWhatItSaysHasNoWarning) {
  // Two things in this file go unread, a code of set 2 and the section [Other]. They give notes,
  // which warnings() does not count, so the result is still 0.
  const IniReading r = explain_ini(scan_ini("; the example\n[MultiFuncKeypad]\nMultiFuncKeypadSelect = 1 ; set 1\n"
                                            "MultiFuncTimebound = 1\nu8NorvikKeycode_1 = 0x15\nu8OriKeycode_1 = 0x16\n"
                                            "u8ExtKeycode_1 = 0x17\nu8OriKeycode_2 = 0x30\n[Other]\nx = y\n"),
                                   kLongBits);
  EXPECT_EQ(r.warnings(), 0) << ::testing::PrintToString(findings(""));
  EXPECT_EQ(r.select, 1);
  EXPECT_EQ(format_finding("f.ini", {3, true, "x"}), "f.ini:3: warning: x");
  EXPECT_EQ(format_finding("f.ini", {0, false, "y"}), "f.ini: note: y");
}

}  // namespace
}  // namespace keypad_demo
