// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// script_fuzz.cpp - keypad-demo's key script parser.
//
// Each input is a key script, parsed with the default example's keymap and
// without one.  A finding is a crash, a hang or a sanitizer report, or a
// broken promise of the parser:
//   - an error is "fuzz.keys:LINE: text" with LINE within the input;
//   - a parsed script runs at most the limit of cycles, its total is the sum
//     of its actions, every Cycles action stays within one line's limit and
//     holds bytes a read can report, and the device is opened before it is
//     used and closed at the end;
//   - parsing the same input again gives the same result.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "keymap.h"
#include "script.h"

namespace {

using namespace keypad_demo;

const char kKeymap[] =
    "0x01 OK\n0x02 BACK\n0x03 CURSOR_UP\n0x04 CURSOR_DOWN\n0x0A VOLUME_UP +\n0x0B VOLUME_DOWN -\n"
    "0x15 MODE m\n0x16 MENU n\n0x17 POWER o\n0x30 NULL x\n0x61 a\n0x31 1\n";

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "script_fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

std::size_t line_count(std::string_view t) {
  std::size_t n = 0;
  for (char c : t) n += c == '\n';
  return n + (!t.empty() && t.back() != '\n');
}

void check(std::string_view text, const ScriptEnv& env) {
  Script s;
  std::string err;
  const bool ok = parse_script(text, "fuzz.keys", env, &s, &err);
  Script s2;
  std::string err2;
  if (parse_script(text, "fuzz.keys", env, &s2, &err2) != ok || err2 != err ||
      s2.actions.size() != s.actions.size() || s2.cycles != s.cycles)
    fail("a second parse differs", err);
  if (!ok) {
    const std::string prefix = "fuzz.keys:";
    if (err.compare(0, prefix.size(), prefix) != 0) fail("error without the file name", err);
    char* end;
    const unsigned long line = std::strtoul(err.c_str() + prefix.size(), &end, 10);
    if (*end != ':' || line == 0 || line > line_count(text)) fail("error without a line of the input", err);
    return;
  }
  uint64_t total = 0;
  bool open = false;
  for (const Action& a : s.actions) {
    if (a.line < 0 || static_cast<std::size_t>(a.line) > line_count(text)) fail("action without its line", a.text);
    switch (a.op) {
      case Op::Open:
        if (open) fail("opened twice", a.text);
        open = true;
        break;
      case Op::Close:
        if (!open) fail("closed while closed", a.text);
        open = false;
        break;
      case Op::Cycles:
      case Op::Ioctl:
        if (!open) fail("device used while closed", a.text);
        if (a.op == Op::Cycles) {
          if (a.count > kMaxCyclesPerLine) fail("a line runs too long", a.text);
          if (a.key != kLeave && (a.key < 0 || a.key > 255)) fail("key byte out of range", a.text);
          if (a.repeat != kLeave && (a.repeat < 0 || a.repeat > 255)) fail("repeat byte out of range", a.text);
          total += a.count;
        }
        break;
      default:
        break;
    }
  }
  if (open) fail("the device stays open at the end", "");
  if (total != s.cycles || total > kMaxCyclesPerScript) fail("cycle count", std::to_string(total));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Keymap keymap = [] {
    Keymap k;
    std::string err;
    if (!parse_keymap(kKeymap, "fuzz.keymap", &k, &err)) fail("the fuzzer's keymap", err);
    return k;
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ScriptEnv env;
  env.keymap = &keymap;
  check(text, env);
  env.keymap = nullptr;
  env.interval_us = 0;  // durations in time then need cycles
  check(text, env);
  return 0;
}
