// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// The bridge reads keymaps with its own C reader (platform/board/bridge/keymap.c):
// on the same files it must map the same codes to the same symbols as
// keypad-demo's reader, and refuse the same lines with the same message
// (keypad-demo adds a "did you mean" hint to unknown symbols).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "keymap.h"  // keypad-demo's (tools/keypad-demo)

// platform/board/bridge/keymap.h (same file name as the demo's header).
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
    {"vertical tab and form feed", "1\vOK\n2\fBACK\n"},
};

// Lines at and beyond the 1024 bytes a line may have (not counting its '\n'
// and a '\r' before it).  A reader with a fixed line buffer would cut the
// longest into pieces and read the tail of a comment as a line of its own.
std::string comment_line(size_t bytes) { return "#" + std::string(bytes - 1, 'x'); }
const std::string kLine1024 = comment_line(1024) + "\n1 OK\n";
const std::string kLine1024Crlf = comment_line(1024) + "\r\n1 OK\n";
const std::string kLine1025 = "1 OK\n" + comment_line(1025) + "\n2 BACK\n";
const std::string kLineWithMapping = "# " + std::string(5000, 'x') + " 3 MENU\n1 OK\n";
const Case kLongLines[] = {
    {"line of 1024 bytes", kLine1024.c_str()},
    {"line of 1024 bytes and CR", kLine1024Crlf.c_str()},
    {"line of 1025 bytes", kLine1025.c_str()},
    {"comment of 5000 bytes", kLineWithMapping.c_str()},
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

std::string case_name(const ::testing::TestParamInfo<Case>& i) {
  std::string n = i.param.name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}
INSTANTIATE_TEST_SUITE_P(Files, BridgeKeymap, ::testing::ValuesIn(kCases), case_name);
INSTANTIATE_TEST_SUITE_P(LongLines, BridgeKeymap, ::testing::ValuesIn(kLongLines), case_name);

TEST(BridgeKeymapFile, MissingFileNamesIt) {
  int32_t symbols[256];
  char err[1024] = "";
  EXPECT_NE(bridge_keymap_load("/nonexistent/k.keymap", symbols, err, sizeof err), 0);
  EXPECT_EQ(std::string(err), "/nonexistent/k.keymap: cannot read: No such file or directory");
}

std::string load_error(const std::string& path) {
  int32_t symbols[256];
  char err[1024] = "";
  if (bridge_keymap_load(path.c_str(), symbols, err, sizeof err) == 0) return "(loaded)";
  return err;
}

// The file kinds the bridge refuses unread, with the message DirectFB then
// prints: a keymap is a regular file of at most 4 MiB (keypad-demo's limit).
// Before they were refused, /dev/zero kept DirectFBCreate reading forever, a
// FIFO blocked it until a writer came, a directory read as an empty keymap.
TEST(BridgeKeymapFile, RefusesWhatIsNotARegularFileUnread) {
  const std::string dir = ::testing::TempDir() + "bridge_keymap_kinds." + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string fifo = dir + "/fifo.keymap";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  EXPECT_EQ(load_error(dir), dir + ": cannot read: Is a directory");
  EXPECT_EQ(load_error(fifo), fifo + ": cannot read: a FIFO, not a regular file");
  EXPECT_EQ(load_error("/dev/zero"), "/dev/zero: cannot read: a character device, not a regular file");
  EXPECT_EQ(load_error("/dev/null"), "/dev/null: cannot read: a character device, not a regular file");

  // keypad-demo says the same of a directory.
  keypad_demo::Keymap demo;
  std::string demo_err;
  EXPECT_FALSE(keypad_demo::load_keymap(dir, &demo, &demo_err));
  EXPECT_EQ(load_error(dir), demo_err);

  std::remove(fifo.c_str());
  rmdir(dir.c_str());
}

TEST(BridgeKeymapFile, AtMostFourMebibytes) {
  const std::string path = ::testing::TempDir() + "bridge_keymap_size." + std::to_string(getpid()) + ".keymap";
  // 4096 comment lines of 1024 bytes with their '\n': exactly 4 MiB.
  std::string text;
  for (int i = 0; i < 4096; i++) text += comment_line(1023) + "\n";
  ASSERT_EQ(text.size(), 4u << 20);
  { std::ofstream(path, std::ios::binary) << text; }
  EXPECT_EQ(load_error(path), "(loaded)");

  { std::ofstream(path, std::ios::binary | std::ios::app) << "\n"; }
  EXPECT_EQ(load_error(path), path + ": cannot read: larger than 4194304 bytes");
  keypad_demo::Keymap demo;
  std::string demo_err;
  EXPECT_FALSE(keypad_demo::load_keymap(path, &demo, &demo_err));
  EXPECT_EQ(load_error(path), demo_err);
  std::remove(path.c_str());
}

}  // namespace
