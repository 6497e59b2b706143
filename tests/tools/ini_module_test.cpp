// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keypad-ini's reading of a file against the module's own loader: the
// record it explains is the record the module loads, on this machine and
// with the host reading integers as the device's 32-bit long does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <iterator>
#include <ostream>
#include <string>

#include "ini_explain.h"
#include "keypad_host_probe.h"

namespace keypad_demo {
namespace {

class IniAgainstModule : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(host_.load(keypad_host::TestHost::default_module_path(), keypad_host::Pace::Stepped, &err)) << err;
    load_ = host_.exports().load_multi_func_key_info;
    ASSERT_NE(load_, nullptr);
    path_ = ::testing::TempDir() + "/ini_module_" + std::to_string(getpid()) + ".ini";
  }
  void TearDown() override { unlink(path_.c_str()); }

  void check(const std::string& text) {
    SCOPED_TRACE(text.substr(0, 200));
    FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    host_.set_ini_path(path_);
    // This machine's reading, and the device's (the host reading the
    // module's integers as a 32-bit long does, as the demo runs it).
    constexpr int kHere = static_cast<int>(sizeof(long) * 8);
    for (const int bits : {kHere, kDeviceLongBits}) {
      if (bits == kDeviceLongBits && kHere == kDeviceLongBits) break;  // one reading on a 32-bit machine
      SCOPED_TRACE(bits);
      host_.set_long_bits(bits == kDeviceLongBits ? kDeviceLongBits : 0);
      const MultiFuncKeyInfo m = load_();
      const MultiFuncKeyInfo r = explain_ini(scan_ini(text), bits).record;
      EXPECT_EQ(r.bEnable, m.bEnable);
      EXPECT_EQ(r.u32TimeBound, m.u32TimeBound);
      EXPECT_EQ(r.u8NorvikKeycode, m.u8NorvikKeycode);
      EXPECT_EQ(r.u8OriKeycode, m.u8OriKeycode);
      EXPECT_EQ(r.u8ExtKeycode, m.u8ExtKeycode);
    }
    host_.set_long_bits(0);
  }

  keypad_host::TestHost host_;
  MultiFuncKeyInfo (*load_)() = nullptr;
  std::string path_;
};

TEST_F(IniAgainstModule, SameRecord) {
  const std::string sec = "[MultiFuncKeypad]\n";
  const std::string on = sec + "MultiFuncKeypadSelect = 1\n";
  const std::string texts[] = {
      "",
      "\n",
      "[Other]\nMultiFuncKeypadSelect = 1\n",
      sec + "MultiFuncKeypadSelect = 0\n",
      sec + "MultiFuncKeypadSelect = -1\n",
      sec + "MultiFuncKeypadSelect = 5\n",
      sec + "MultiFuncKeypadSelect = 4294967297\n",
      sec + "MultiFuncKeypadSelect = 0x2\nu8OriKeycode_2 = 9\n",
      sec + "MultiFuncKeypadSelect = 02\nu8OriKeycode_2 = 9\n",
      sec + "MultiFuncKeypadSelect = 2abc\nu8OriKeycode_2 = 9\n",
      sec + "MultiFuncKeypadSelect =\n",
      on,
      on + "MultiFuncTimebound = 0\n",
      on + "MultiFuncTimebound = 4294\n",
      on + "MultiFuncTimebound = 4295\n",
      on + "MultiFuncTimebound = -2\n",
      on + "MultiFuncTimebound = 99999999999\n",
      on + "MultiFuncTimebound =\n",
      on + "u8NorvikKeycode_1 = 0x15\nu8OriKeycode_1 = 025\nu8ExtKeycode_1 = 08\n",
      on + "u8NorvikKeycode_1 = -1\nu8OriKeycode_1 = 0x1FF\nu8ExtKeycode_1 = 256\n",
      on + "u8NorvikKeycode_1 = 12abc\nu8OriKeycode_1 = abc\nu8ExtKeycode_1 =\n",
      on + "u8NorvikKeycode_1 = 99999999999\nu8OriKeycode_1 = -99999999999\nu8ExtKeycode_1 = \"7\"\n",
      on + "U8NORVIKKEYCODE_1 = 3\n[multifunckeypad]\nu8OriKeycode_1 = 4\n",
      on + "u8OriKeycode_1 = 4\n[MultiFuncKeypad:u8OriKeycode_1]\n",
      on + "u8OriKeycode_1 = 4\nbroken\n",
      on + "u8OriKeycode_1 = 4 \\\n5\n",
      on + "u8OriKeycode_1 = 4 ; five\nu8ExtKeycode_1 = '6' # x\n",
      on + "k = " + std::string(1030, 'v') + "\n",
      on + std::string("u8OriKeycode_1 = 4\0x\n", 21),
      "MultiFuncKeypadSelect = 1\n" + sec + "u8OriKeycode_1 = 4\n",
      "[]\n" + on,
      "\xEF\xBB\xBF" + on + "u8OriKeycode_1 = 4\n",
      "\xEF\xBB\xBF\n" + on,
      "[MultiFuncKeypad]\rMultiFuncKeypadSelect = 1\ru8OriKeycode_1 = 4\r",
      on + "MultiFuncTimebound = 1 \\\nu8OriKeycode_1 = 4\n",
      sec + "MultiFuncKeypadSelect = 2\nMultiFuncTimebound = 3\nu8NorvikKeycode_1 = 0x10\n"
            "u8NorvikKeycode_2 = 0x15\nu8OriKeycode_2 = 21\nu8ExtKeycode_2 = 0x2A\n",
  };
  for (const auto& t : texts) check(t);
}

// A generated set of files: every selection with every bound, each code
// text in each of the three code fields of the set in force (and of another
// set), written in each line shape.  One test per selection (792 files
// each), so that the work of each is bounded, whatever the machine.
struct Selection {
  const char* name;  // the test's name
  const char* text;  // MultiFuncKeypadSelect's value, or "<absent>"
};
const Selection kSelections[] = {{"absent", "<absent>"}, {"empty", ""},     {"0", "0"},
                                 {"1", "1"},             {"2", "2"},        {"4", "4"},
                                 {"5", "5"},             {"minus1", "-1"},  {"02", "02"},
                                 {"0x2", "0x2"},         {"1abc", "1abc"},  {"4294967297", "4294967297"}};

void PrintTo(const Selection& s, std::ostream* os) { *os << "MultiFuncKeypadSelect " << s.text; }

class GeneratedFiles : public IniAgainstModule, public ::testing::WithParamInterface<Selection> {};

TEST_P(GeneratedFiles, SameRecord) {
  const std::string sel = GetParam().text;
  const std::string bounds[] = {"<absent>", "", "0", "1", "4294", "4295", "-2", "99999999999", "1.5", "0x10", "010"};
  const std::string codes[] = {"0x15", "21", "025", "08", "-1", "0x1FF", "256", "abc", "", "'7'", "\"0x16\"", "12abc"};
  // A line: key, value -> text.
  using Shape = std::string (*)(const std::string&, const std::string&);
  const Shape shapes[] = {
      [](const std::string& k, const std::string& v) { return k + " = " + v + "\n"; },
      [](const std::string& k, const std::string& v) { return k + "=" + v + "\n"; },
      [](const std::string& k, const std::string& v) { return "  " + k + "\t=  " + v + "   ; a comment\n"; },
      [](const std::string& k, const std::string& v) { return k + " = " + v + " # a comment\n"; },
      [](const std::string& k, const std::string& v) {
        std::string u = k;
        for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return u + " = " + v + "\n";
      },
      [](const std::string& k, const std::string& v) { return k + " = " + v + "\n\n; between\n"; },
  };
  const size_t n = std::size(codes);
  unsigned files = 0;
  for (const auto& bound : bounds)
    for (const Shape shape : shapes)
      for (size_t i = 0; i < n; ++i) {
        std::string t = "[MultiFuncKeypad]\n";
        if (sel != "<absent>") t += shape("MultiFuncKeypadSelect", sel);
        if (bound != "<absent>") t += shape("MultiFuncTimebound", bound);
        for (const char* set : {"1", "2"}) {
          const size_t at = set[0] == '1' ? i : n - 1 - i;
          t += shape(std::string("u8NorvikKeycode_") + set, codes[at]);
          t += shape(std::string("u8OriKeycode_") + set, codes[(at + 1) % n]);
          t += shape(std::string("u8ExtKeycode_") + set, codes[(at + 2) % n]);
        }
        check(t);
        ++files;
        if (HasFailure()) return;  // the first file that differs is enough
      }
  RecordProperty("files", static_cast<int>(files));
}

INSTANTIATE_TEST_SUITE_P(Selection, GeneratedFiles, ::testing::ValuesIn(kSelections),
                         [](const ::testing::TestParamInfo<Selection>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace keypad_demo
