// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keypad-demo --live's keypad: what the reads report while a person types,
// taps or holds a key on a terminal with an ordinary auto-repeat (the first
// repeat after 500 ms, then one every 33 ms).  The times are given: nothing
// here runs in real time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live_keys.h"

namespace keypad_demo {
namespace {

constexpr uint64_t kMs = 1000;

// The reads of a 10 ms polling loop from 0 to `end`, as runs "CODE/REPEAT xN"
// ("-" for no key), after the characters typed at the given times.
std::string reads(LiveKeys k, const std::vector<std::pair<uint64_t, int>>& typed, uint64_t end) {
  std::string out, last;
  int n = 0;
  std::size_t next = 0;
  for (uint64_t t = 0; t < end; t += 10 * kMs) {
    while (next < typed.size() && typed[next].first <= t) {
      k.typed(typed[next].second, typed[next].first);
      ++next;
    }
    int code, rep;
    const std::string r = k.report(t, &code, &rep) ? std::to_string(code) + "/" + std::to_string(rep) : "-";
    if (r != last && n) out += last + " x" + std::to_string(n) + " ", n = 0;
    last = r;
    ++n;
  }
  return out + last + " x" + std::to_string(n);
}

// A key held from `from` for `ms`: the first character, then the terminal's
// repeats.
std::vector<std::pair<uint64_t, int>> held(int code, uint64_t from, uint64_t ms) {
  std::vector<std::pair<uint64_t, int>> v{{from, code}};
  for (uint64_t t = 500; t <= ms; t += 33) v.push_back({from + t * kMs, code});
  return v;
}

struct LiveCase {
  const char* what;
  LiveKeys keys;
  std::vector<std::pair<uint64_t, int>> typed;
  uint64_t end;
  const char* reads;
};
void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.what; }

LiveKeys with(uint64_t LiveKeys::*field, uint64_t us) {
  LiveKeys k;
  k.*field = us;
  return k;
}

class Live : public ::testing::TestWithParam<LiveCase> {};

TEST_P(Live, Reads) {
  const LiveCase& c = GetParam();
  EXPECT_EQ(reads(c.keys, c.typed, c.end), c.reads);
}

INSTANTIATE_TEST_SUITE_P(
    LiveKeys, Live,
    ::testing::Values(
        // examples/mfk.ini: a hold of 1 s is long; a tap must stay below it.
        LiveCase{"tapShorterThanTheExampleBound", {}, {{0, 0x15}}, 1000 * kMs, "21/0 x60 - x40"},
        // Held 1.5 s: down from the first character until a gap after the
        // last repeat, never let go before the terminal's first repeat, no
        // flag.
        LiveCase{"heldIsOneRunWithoutAGapOrTheFlag", {}, held(0x15, 0, 1500), 2000 * kMs, "21/0 x169 - x31"},
        LiveCase{"repeatFlagAfterTheGivenTime", with(&LiveKeys::repeat_after_us, 1000 * kMs), held(0x15, 0, 1500),
                 2000 * kMs, "21/0 x100 21/1 x69 - x31"},
        LiveCase{"anotherKeyReplacesTheOneDown", {}, {{0, 0x15}, {200 * kMs, 0x0A}}, 1000 * kMs,
                 "21/0 x20 10/0 x60 - x20"},
        // A hold shorter than the repeat delay lets go before the first
        // repeat: a held key is two presses.
        LiveCase{"shortHoldLetsGoBeforeTheFirstRepeat", with(&LiveKeys::hold_us, 150 * kMs), held(0x15, 0, 700),
                 1000 * kMs, "21/0 x15 - x35 21/0 x40 - x10"}),
    [](const ::testing::TestParamInfo<LiveCase>& i) { return std::string(i.param.what); });

// What the terminal sends, key by key: one key for each character or
// sequence, never a byte of one on its own.
TEST(TerminalKeys, EachSequenceIsOneKey) {
  struct Case {
    const char* bytes;
    std::vector<std::string> labels;
    DFBInputDeviceKeySymbol first_symbol;
  };
  const Case cases[] = {
      {"a", {"'a'"}, DIKS_NULL},
      {"\xC3\xA9", {"'\xC3\xA9'"}, static_cast<DFBInputDeviceKeySymbol>(0xE9)},
      {"\xE2\x82\xAC+", {"'\xE2\x82\xAC'", "'+'"}, static_cast<DFBInputDeviceKeySymbol>(0x20AC)},
      {"\x1bOP", {"F1"}, DIKS_F1},
      {"\x1b[11~", {"F1"}, DIKS_F1},
      {"\x1b[[A", {"F1"}, DIKS_F1},
      {"\x1b[24~", {"F12"}, DIKS_F12},
      {"\x1b[A\x1b[B", {"Up", "Down"}, DIKS_CURSOR_UP},
      {"\x1b[5~", {"PageUp"}, DIKS_PAGE_UP},
      {"\x1b[99~", {"bytes 1B 5B 39 39 7E"}, DIKS_NULL},
      {"\x1b", {"Escape"}, DIKS_ESCAPE},
      {"\x03", {"Ctrl-C"}, DIKS_NULL},
      {"\xE9x", {"byte E9 (no UTF-8)", "'x'"}, DIKS_NULL},
      {"\xC3", {"byte C3 (no UTF-8)"}, DIKS_NULL},
      // A key with modifiers is the key, named with them.
      {"\x1b[15;2~", {"Shift-F5"}, DIKS_F5},
      {"\x1b[1;5P", {"Ctrl-F1"}, DIKS_F1},
      {"\x1b[1;3A", {"Alt-Up"}, DIKS_CURSOR_UP},
      {"\x1b[1;6C", {"Ctrl-Shift-Right"}, DIKS_CURSOR_RIGHT},
      {"\x1b[Z", {"Shift-Tab"}, DIKS_TAB},
      {"\x1b" "a", {"Alt-'a'"}, DIKS_NULL},
      {"\x1b[1;9Z", {"bytes 1B 5B 31 3B 39 5A"}, DIKS_NULL},
  };
  for (const Case& c : cases) {
    const std::string b = c.bytes;
    const auto keys = decode_terminal(reinterpret_cast<const unsigned char*>(b.data()), b.size());
    std::vector<std::string> labels;
    for (const auto& k : keys) labels.push_back(k.label);
    EXPECT_EQ(labels, c.labels) << b;
    // Modified: a key named with its modifiers (not a control character, "Ctrl-C").
    for (const auto& k : keys) {
      const std::string& l = k.label;
      const bool named = l.rfind("Shift-", 0) == 0 || l.rfind("Alt-", 0) == 0 || (l.rfind("Ctrl-", 0) == 0 && l.size() > 6);
      EXPECT_EQ(k.modified, named) << l;
    }
    if (!keys.empty()) {
      EXPECT_EQ(keys[0].sym[0], c.first_symbol) << b;
    }
  }
}

}  // namespace
}  // namespace keypad_demo
