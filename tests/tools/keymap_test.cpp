// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// The keymap file and the demo's key-symbol callback.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <string>

#include "keymap.h"

namespace keypad_demo {
namespace {

TEST(Keymap, GoodLines) {
  struct Case {
    const char* line;
    int code;
    unsigned symbol;
    char key;
  } cases[] = {
      {"0x15 VOLUME_UP", 0x15, DIKS_VOLUME_UP, 0},
      {"21 DIKS_VOLUME_UP", 21, DIKS_VOLUME_UP, 0},
      {"  0X0a\tvolume_down   # the comment", 10, DIKS_VOLUME_DOWN, 0},
      {"255 a", 255, DIKS_SMALL_A, 0},
      {"0 U+00E9", 0, 0xE9, 0},
      {"1 \xC3\xA9", 1, 0xE9, 0},
      {"2 0", 2, DIKS_0, 0},
      {"007 OK +", 7, DIKS_OK, '+'},  // leading zeros stay decimal
      {"0x30 NULL x", 0x30, 0, 'x'},
      {"3 TAB\t-   #", 3, DIKS_TAB, '-'},
      {"4 CUSTOM255\r", 4, DIKS_CUSTOM255, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Keymap km;
    std::string err;
    ASSERT_TRUE(parse_keymap(c.line, "k", &km, &err)) << err;
    EXPECT_EQ(static_cast<unsigned>(km.symbol[c.code]), c.symbol);
    EXPECT_EQ(km.line[c.code], 1);
    EXPECT_EQ(km.key[c.code], c.key);
    // Counted by line and not by symbol, because NULL is symbol 0 and '0x30 NULL x' still maps its
    // code. A total of 1 shows that no other code was set as well.
    int mapped = 0;
    for (int i = 0; i < 256; ++i) mapped += km.line[i] != 0;
    EXPECT_EQ(mapped, 1);
  }
}

TEST(Keymap, BadLinesNameTheirPlace) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"0x100 OK", "k:1: key code 0x100 is out of range 0..255"},
      {"-1 OK", "k:1: key code -1 is out of range 0..255"},
      {"256 OK", "k:1: key code 256 is out of range 0..255"},
      {"x15 OK", "k:1: bad key code 'x15': expected 0..255, decimal or 0x hex"},
      {"0x OK", "k:1: bad key code '0x': expected 0..255, decimal or 0x hex"},
      {"1.5 OK", "k:1: bad key code '1.5': expected 0..255, decimal or 0x hex"},
      {"VOLUME_UP 0x15", "k:1: bad key code 'VOLUME_UP': expected 0..255, decimal or 0x hex"},
      {"12", "k:1: key code 12 has no symbol (expected 'CODE SYMBOL')"},
      {"12 # NUMBER_SIGN is written by name", "k:1: key code 12 has no symbol (expected 'CODE SYMBOL')"},
      {"12 VOLUMEUP", "k:1: unknown key symbol 'VOLUMEUP' (did you mean VOLUME_UP?)"},
      {"12 FROBNICATE", "k:1: unknown key symbol 'FROBNICATE'"},
      {"12 U+110000", "k:1: unknown key symbol 'U+110000'"},
      {"12 OK xy", "k:1: bad key 'xy': the live mode's key is one printable character"},
      {"12 OK p", "k:1: key 'p' is taken: in live mode 'p' pauses and 'q' quits"},
      {"12 OK q", "k:1: key 'q' is taken: in live mode 'p' pauses and 'q' quits"},
      {"12 OK + extra", "k:1: unexpected 'extra' after the key"},
      {"# a comment\n\n  \n0x0A VOLUME_UP\r\n0x0B VOLUME_DOWN\n10 MUTE\n",
       "k:6: code 0x0A is already mapped at line 4"},
      {"1 OK +\n2 BACK +", "k:2: key '+' is already bound at line 1"},
      {"1 OK\n2 " + std::string(2000, 'A'), "k:2: the line is 2002 bytes long, more than the 1024 a line may have"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Keymap km;
    km.symbol[9] = DIKS_OK;  // left untouched by a failed parse
    std::string err;
    EXPECT_FALSE(parse_keymap(c.text, "k", &km, &err));
    EXPECT_EQ(err, c.error);
    // A parser that emptied the table before the whole text had proved good would leave 0 here.
    EXPECT_EQ(km.symbol[9], DIKS_OK);
  }
}

TEST(Keymap, WholeFile) {
  Keymap km;
  std::string err;
  ASSERT_TRUE(parse_keymap("# keys\n0x0A VOLUME_UP +\n\n0x01 OK\n0x02 OK\n0x30 NULL x\n", "k", &km, &err)) << err;
  EXPECT_EQ(km.size(), 3);  // NULL is no key
  EXPECT_EQ(km.line[0x01], 4);
  EXPECT_EQ(km.code_of(DIKS_OK), 0x01);  // the lowest code of a symbol
  EXPECT_EQ(km.code_of(DIKS_VOLUME_UP), 0x0A);
  // 0x30 is mapped to NULL, yet a search for NULL finds no code; its key 'x' still leads to 0x30.
  EXPECT_EQ(km.code_of(DIKS_NULL), -1);
  EXPECT_EQ(km.code_of(DIKS_MUTE), -1);
  EXPECT_EQ(km.code_of_key('+'), 0x0A);
  EXPECT_EQ(km.code_of_key('x'), 0x30);
  EXPECT_EQ(km.code_of_key('y'), -1);
  // 0 marks a code without a key. If it were matched like a key, the search would return the first
  // code that has none.
  EXPECT_EQ(km.code_of_key(0), -1);

  // A successful parse replaces the table instead of adding to it, so an empty text leaves nothing
  // of the entries above.
  EXPECT_TRUE(parse_keymap("", "k", &km, &err));
  EXPECT_EQ(km.size(), 0);
}

TEST(Keymap, CallbackAnswersFromTheInstalledTable) {
  Keymap km;
  std::string err;
  ASSERT_TRUE(parse_keymap("0 OK\n0x15 VOLUME_UP\n255 MUTE\n0x30 NULL\n", "k", &km, &err)) << err;
  install_keymap(km);
  EXPECT_EQ(keymap_callback(0), DIKS_OK);
  EXPECT_EQ(keymap_callback(0x15), DIKS_VOLUME_UP);
  EXPECT_EQ(keymap_callback(255), DIKS_MUTE);
  EXPECT_EQ(keymap_callback(0x30), DIKS_NULL);
  EXPECT_EQ(keymap_callback(0x16), DIKS_NULL);
  // -1 and 256 lie just outside the table, next to its two mapped ends, 0 and 255.
  EXPECT_EQ(keymap_callback(-1), DIKS_NULL);
  EXPECT_EQ(keymap_callback(256), DIKS_NULL);
  EXPECT_EQ(keymap_callback(0x115), DIKS_NULL);  // not folded to 0x15
  // The empty table takes the place of the old one, so no mapping of this test outlives it.
  install_keymap(Keymap{});
  EXPECT_EQ(keymap_callback(0x15), DIKS_NULL);
}

TEST(Keymap, LoadNamesTheFile) {
  Keymap km;
  std::string err;
  EXPECT_FALSE(load_keymap("/nonexistent/x.keymap", &km, &err));
  EXPECT_EQ(err, "/nonexistent/x.keymap: cannot read: No such file or directory");
  // A device is refused unread (it might never end, or block).
  EXPECT_FALSE(load_keymap("/dev/zero", &km, &err));
  EXPECT_EQ(err, "/dev/zero: cannot read: a character device, not a regular file");
  EXPECT_FALSE(load_keymap("/", &km, &err));
  EXPECT_EQ(err, "/: cannot read: Is a directory");
  // A socket is named for what it is.
  const std::string sock = ::testing::TempDir() + "/keymap_" + std::to_string(getpid()) + ".sock";
  // bind() below creates the socket's file. No listen() is needed, as only the type of the file
  // matters.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_FALSE(load_keymap(sock, &km, &err));
  EXPECT_EQ(err, sock + ": cannot read: a socket, not a regular file");
  close(fd);
  // close() leaves the socket's name in the directory, so it has to be unlinked as well.
  unlink(sock.c_str());
}

TEST(Keymap, Integers) {
  long long v;
  EXPECT_TRUE(parse_integer("0x1f", 0, 255, &v));
  EXPECT_EQ(v, 31);
  // Decimal in spite of the leading 0, unlike in the INI file, where 010 is octal and means 8.
  EXPECT_TRUE(parse_integer("010", 0, 255, &v));
  EXPECT_EQ(v, 10);
  // The digits alone are 2147483648, one more than INT32_MAX, so the range has to be judged with
  // the sign applied.
  EXPECT_TRUE(parse_integer("-0x80000000", INT32_MIN, INT32_MAX, &v, true));
  EXPECT_EQ(v, INT32_MIN);
  EXPECT_FALSE(parse_integer("-1", INT32_MIN, INT32_MAX, &v));  // no sign unless allowed
  EXPECT_FALSE(parse_integer("+", -10, 10, &v, true));
  EXPECT_FALSE(parse_integer("0x", 0, 10, &v));
  // More digits than a long long can hold must be refused, not wrapped round into the range.
  EXPECT_FALSE(parse_integer("99999999999999999999999", 0, LLONG_MAX / 2, &v));
  // The whole text has to be the number: even one trailing blank refuses it.
  EXPECT_FALSE(parse_integer("1 ", 0, 10, &v));
}

}  // namespace
}  // namespace keypad_demo
