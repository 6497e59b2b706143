// The bridge reads keymaps with its own C reader (platform/bridge/keymap.c):
// on the same files it must map the same codes to the same symbols as
// keypad-demo's reader, and refuse the same lines with the same message
// (keypad-demo adds a "did you mean" hint to unknown symbols).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "keymap.h"  // keypad-demo's (tools/keypad-demo)

// platform/bridge/keymap.h (same file name as the demo's header).
extern "C" int bridge_keymap_load(const char* file, int32_t symbols[256], char* err, size_t errlen);

namespace {

struct Case {
  const char* name;
  const char* text;
};

const Case kCases[] = {
    {"names", "0x01 OK\n0x0A VOLUME_UP +\n10 DIKS_volume_down\n011 menu n # decimal 11\n"},
    {"characters", "1 a\n2 +\n3 \xc3\xa9\n4 U+00E9\n5 u+41\n6 0\n"},
    {"null and comments", "# only a comment\n\n0x30 NULL x\n0xFF POWER#tail\n"},
    {"crlf", "1 OK\r\n2 BACK\r\n"},
    {"bad code", "1 OK\nzz OK\n"},
    {"code out of range", "256 OK\n"},
    {"negative code", "-1 OK\n"},
    {"signed code", "+7 OK\n"},
    {"two signs", "+-5 OK\n"},
    {"hex out of range", "0x100 OK\n"},
    {"no symbol", "0x01\n"},
    {"unknown symbol", "1 VOLUMEUP\n"},
    {"twice", "1 OK\n2 BACK\n0x01 MENU\n"},
    {"bad key", "1 OK ab\n"},
    {"key p", "1 OK p\n"},
    {"key twice", "1 OK k\n2 BACK k\n"},
    {"extra", "1 OK k extra\n"},
    {"above U+FFFF", "1 U+10000\n"},
    {"control character", "1 \x01\n"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BridgeKeymap : public ::testing::TestWithParam<Case> {};

TEST_P(BridgeKeymap, ReadsAsTheDemoReads) {
  const Case& c = GetParam();
  // One file per case and process: CTest runs the cases side by side.
  std::string name = c.name;
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  const std::string path = ::testing::TempDir() + "bridge_keymap." + name + "." + std::to_string(getpid()) + ".keymap";
  { std::ofstream(path, std::ios::binary) << c.text; }

  keypad_demo::Keymap demo;
  std::string demo_err;
  const bool demo_ok = keypad_demo::parse_keymap(c.text, path, &demo, &demo_err);

  int32_t symbols[256];
  char err[1024] = "";
  const bool bridge_ok = bridge_keymap_load(path.c_str(), symbols, err, sizeof err) == 0;

  ASSERT_EQ(bridge_ok, demo_ok) << "bridge: " << err << "\ndemo: " << demo_err;
  if (demo_ok) {
    for (int code = 0; code < 256; code++) EXPECT_EQ(symbols[code], static_cast<int32_t>(demo.symbol[code])) << code;
  } else {
    const std::string hintless = demo_err.substr(0, demo_err.find(" (did you mean"));
    EXPECT_EQ(std::string(err), hintless);
  }
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, BridgeKeymap, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(BridgeKeymapFile, MissingFileNamesIt) {
  int32_t symbols[256];
  char err[1024] = "";
  EXPECT_NE(bridge_keymap_load("/nonexistent/k.keymap", symbols, err, sizeof err), 0);
  EXPECT_EQ(std::string(err), "/nonexistent/k.keymap: cannot read: No such file or directory");
}

}  // namespace
