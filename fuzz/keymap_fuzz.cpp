// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keymap_fuzz.cpp - keypad-demo's keymap parser.
//
// Each input is a keymap file.  A finding is a crash, a hang or a sanitizer
// report, or a broken promise of the parser:
//   - an error is "fuzz.keymap:LINE: text" with LINE within the input;
//   - a parsed keymap gives every mapped code its line, the callback answers
//     what the table holds, code_of() and code_of_key() find codes that hold
//     what was asked, and the keymap written back as text parses to the
//     same table.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "keymap.h"
#include "keynames.h"

namespace {

using namespace keypad_demo;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "keymap_fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

std::size_t line_count(std::string_view t) {
  std::size_t n = 0;
  for (char c : t) n += c == '\n';
  return n + (!t.empty() && t.back() != '\n');
}

// The keymap as a file: "CODE NAME|U+XXXX [KEY]" lines.
std::string write_back(const Keymap& k) {
  std::string out;
  char buf[64];
  for (int c = 0; c < 256; ++c) {
    if (!k.line[c]) continue;
    const char* name = key_symbol_name(k.symbol[c]);
    if (name) std::snprintf(buf, sizeof buf, "%d %s", c, name);
    else std::snprintf(buf, sizeof buf, "%d U+%X", c, static_cast<unsigned>(k.symbol[c]));
    out += buf;
    if (k.key[c]) out += std::string(" ") + k.key[c];
    out += "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Keymap k;
  std::string err;
  if (!parse_keymap(text, "fuzz.keymap", &k, &err)) {
    const std::string prefix = "fuzz.keymap:";
    if (err.compare(0, prefix.size(), prefix) != 0) fail("error without the file name", err);
    char* end;
    const unsigned long line = std::strtoul(err.c_str() + prefix.size(), &end, 10);
    if (*end != ':' || line == 0 || line > line_count(text)) fail("error without a line of the input", err);
    return 0;
  }
  install_keymap(k);
  for (int c = 0; c < 256; ++c) {
    if (k.line[c] < 0 || static_cast<std::size_t>(k.line[c]) > line_count(text)) fail("bad line", std::to_string(c));
    if (!k.line[c] && (k.symbol[c] || k.key[c])) fail("an unmapped code holds something", std::to_string(c));
    if (keymap_callback(c) != k.symbol[c]) fail("the callback disagrees", std::to_string(c));
    if (k.symbol[c]) {
      const int first = k.code_of(k.symbol[c]);
      if (first < 0 || first > c || k.symbol[first] != k.symbol[c]) fail("code_of", std::to_string(c));
    }
    if (k.key[c] && k.code_of_key(k.key[c]) != c) fail("code_of_key", std::to_string(c));
  }
  Keymap again;
  const std::string back = write_back(k);
  if (!parse_keymap(back, "again", &again, &err)) fail("the keymap written back does not parse", err + "\n" + back);
  if (again.symbol != k.symbol || again.key != k.key) fail("the keymap written back reads otherwise", back);
  return 0;
}
