// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// live_keys.cpp - the keypad as keypad-demo --live feeds it from the terminal.
#include "live_keys.h"

#include "keypad_runtime.h"

#include <algorithm>
#include <cstdio>

namespace keypad_demo {

// Keeps the keypad's live state from typed characters and turns raw terminal bytes into those
// keys. decode_terminal splits one read into TypedKey entries, and typed() then moves the end of
// the current press, which report() compares with the time of each read. With the default times a
// key typed at 0 is down until 600000; a repeat at 500000 moves that to 700000, while one at
// 100000 leaves it, since the end never moves back. Another code, or the same one at or after the
// end, starts a new press.
bool LiveKeys::typed(int code, uint64_t now) {
  if (code == key_ && now < until_) {
    until_ = std::max(until_, now + gap_us);
    return false;
  }
  key_ = code;
  down_since_ = now;
  until_ = now + hold_us;
  return true;
}

bool LiveKeys::report(uint64_t now, int* code, int* repeat) const {
  // The end is exclusive here as in typed(), so at until_ itself the key is up and the next
  // character is a press. An expired key stays in key_, and only the time hides it. The last test
  // keeps the unsigned subtraction below from wrapping, and on false the outputs are left
  // untouched.
  if (key_ < 0 || now >= until_ || now < down_since_) return false;
  *code = key_;
  *repeat = repeat_after_us != kNever && now - down_since_ >= repeat_after_us ? 1 : 0;
  return true;
}

namespace {

std::string bytes_label(const unsigned char* b, std::size_t n) {
  std::string l = n == 1 ? "byte" : "bytes";
  for (std::size_t i = 0; i < n; ++i) {
    // Two hex digits and the terminating null fit in the four bytes.
    char h[4];
    std::snprintf(h, sizeof h, "%02X", b[i]);
    l += std::string(" ") + h;
  }
  return l;
}

// One row of the lookup table: seq is matched whole, a goes to TypedKey::sym[0] and b to sym[1]. A
// key has one row for each spelling terminals use, and those rows share name and symbol.
struct Special {
  const char* seq;  // after ESC
  const char* name;
  DFBInputDeviceKeySymbol a, b;
};
// xterm's and the Linux console's sequences (what tmux and most terminals send).
const Special kSpecials[] = {
    {"[A", "Up", DIKS_CURSOR_UP, DIKS_NULL},      {"OA", "Up", DIKS_CURSOR_UP, DIKS_NULL},
    {"[B", "Down", DIKS_CURSOR_DOWN, DIKS_NULL},  {"OB", "Down", DIKS_CURSOR_DOWN, DIKS_NULL},
    {"[C", "Right", DIKS_CURSOR_RIGHT, DIKS_NULL}, {"OC", "Right", DIKS_CURSOR_RIGHT, DIKS_NULL},
    {"[D", "Left", DIKS_CURSOR_LEFT, DIKS_NULL},  {"OD", "Left", DIKS_CURSOR_LEFT, DIKS_NULL},
    {"OP", "F1", DIKS_F1, DIKS_NULL},             {"OQ", "F2", DIKS_F2, DIKS_NULL},
    {"OR", "F3", DIKS_F3, DIKS_NULL},             {"OS", "F4", DIKS_F4, DIKS_NULL},
    {"[11~", "F1", DIKS_F1, DIKS_NULL},           {"[12~", "F2", DIKS_F2, DIKS_NULL},
    {"[13~", "F3", DIKS_F3, DIKS_NULL},           {"[14~", "F4", DIKS_F4, DIKS_NULL},
    {"[[A", "F1", DIKS_F1, DIKS_NULL},            {"[[B", "F2", DIKS_F2, DIKS_NULL},
    {"[[C", "F3", DIKS_F3, DIKS_NULL},            {"[[D", "F4", DIKS_F4, DIKS_NULL},
    {"[[E", "F5", DIKS_F5, DIKS_NULL},            {"[15~", "F5", DIKS_F5, DIKS_NULL},
    {"[17~", "F6", DIKS_F6, DIKS_NULL},           {"[18~", "F7", DIKS_F7, DIKS_NULL},
    {"[19~", "F8", DIKS_F8, DIKS_NULL},           {"[20~", "F9", DIKS_F9, DIKS_NULL},
    {"[21~", "F10", DIKS_F10, DIKS_NULL},         {"[23~", "F11", DIKS_F11, DIKS_NULL},
    {"[24~", "F12", DIKS_F12, DIKS_NULL},         {"[H", "Home", DIKS_HOME, DIKS_NULL},
    {"OH", "Home", DIKS_HOME, DIKS_NULL},         {"[1~", "Home", DIKS_HOME, DIKS_NULL},
    {"[F", "End", DIKS_END, DIKS_NULL},           {"OF", "End", DIKS_END, DIKS_NULL},
    {"[4~", "End", DIKS_END, DIKS_NULL},          {"[2~", "Insert", DIKS_INSERT, DIKS_NULL},
    {"[3~", "Delete", DIKS_DELETE, DIKS_NULL},    {"[5~", "PageUp", DIKS_PAGE_UP, DIKS_NULL},
    {"[6~", "PageDown", DIKS_PAGE_DOWN, DIKS_NULL},
};

// xterm's modifier parameter M: 1 + Shift 1, Alt 2, Ctrl 4, Meta 8.
std::string modifier_names(unsigned m) {
  // The order is fixed whatever the bits: m = 5 gives "Ctrl-Shift-".
  std::string o;
  if (m & 8) o += "Meta-";
  if (m & 4) o += "Ctrl-";
  if (m & 2) o += "Alt-";
  if (m & 1) o += "Shift-";
  return o;
}

// A CSI sequence (after ESC) with a modifier parameter, "[15;2~" or
// "[1;5P", as the key without it ("[15~", "OP"); *mods set.  The sequence
// itself otherwise.
std::string without_modifier(const std::string& seq, unsigned* mods) {
  *mods = 0;
  const std::size_t semi = seq.find(';');
  if (seq.size() < 4 || seq[0] != '[' || semi == std::string::npos) return seq;
  // For "[15;2~" semi is 3, so first is "15" and m is "2". If the sequence ends at the semicolon
  // the length wraps, substr stops at the end, and the empty m is turned away below.
  const std::string first = seq.substr(1, semi - 1), m = seq.substr(semi + 1, seq.size() - semi - 2);
  const char final = seq.back();
  // At most two digits get through, so stoul can neither throw nor overflow.
  if (m.empty() || m.size() > 2 || m.find_first_not_of("0123456789") != std::string::npos) return seq;
  const unsigned v = static_cast<unsigned>(std::stoul(m));
  // 1 means no modifier and 16 is 1 plus all four bits; anything else leaves *mods at 0.
  if (v < 2 || v > 16) return seq;
  *mods = v - 1;
  if (final == '~') return "[" + first + "~";
  // *mods is already set here, but no table row holds a semicolon, so decode_terminal labels the
  // sequence by its bytes and ignores the modifiers.
  if (first != "1") return seq;
  // The table knows these keys as "OP" to "OS", not "[P", hence the change of prefix: "[1;5P"
  // becomes "OP".
  if (final >= 'P' && final <= 'S') return std::string("O") + final;  // F1-F4
  return std::string("[") + final;
}

}  // namespace

const char* special_key_name(DFBInputDeviceKeySymbol sym) {
  if (sym >= DIKS_CURSOR_LEFT && sym <= DIKS_CURSOR_DOWN) return nullptr;  // the header names the arrows itself
  // The first row with the symbol wins, and the pointer is to a string literal, so it stays valid.
  for (const Special& s : kSpecials)
    if (s.a == sym && sym != DIKS_TAB) return s.name;
  return nullptr;
}

std::vector<TypedKey> decode_terminal(const unsigned char* b, std::size_t n) {
  std::vector<TypedKey> out;
  // Each pass consumes at least one byte, so the loop ends; empty input gives an empty list.
  for (std::size_t i = 0; i < n;) {
    TypedKey t;
    const unsigned char c = b[i];
    if (c == 0x1B && i + 1 < n && (b[i + 1] == '[' || b[i + 1] == 'O')) {
      // A sequence: CSI (ESC [ params final) or SS3 (ESC O final); the Linux
      // console's F1-F5 are ESC [ [ A-E.
      std::size_t j = i + 2;
      // Without this step the second '[' would count as the final byte, and the letter after it
      // would become a key of its own.
      if (b[i + 1] == '[' && j < n && b[j] == '[') ++j;
      if (b[i + 1] == '[')
        while (j < n && b[j] >= 0x20 && b[j] < 0x40) ++j;
      // ESC [ 1 5 ~ at i = 0 stops with j = 4, so len is 5 and seq is "[15~". A sequence cut off
      // by the end of the read takes all the bytes left.
      const std::size_t len = j < n ? j + 1 - i : n - i;  // through its final byte
      const std::string seq(reinterpret_cast<const char*>(b + i + 1), len - 1);
      unsigned mods = 0;
      // "[Z" is Shift-Tab and carries no parameter, so its modifier is set by hand.
      const std::string base = seq == "[Z" ? (mods = 1, std::string("\t")) : without_modifier(seq, &mods);
      t.label = "";
      if (base == "\t") {
        t.label = "Tab";
        t.sym[0] = DIKS_TAB;
      }
      for (const Special& s : kSpecials)
        if (base == s.seq) {
          t.label = s.name;
          t.sym[0] = s.a;
          t.sym[1] = s.b;
        }
      if (t.label.empty()) t.label = bytes_label(b + i, len);
      else if (mods) t.label = modifier_names(mods) + t.label, t.modified = true;
      out.push_back(t);
      i += len;
      continue;
    }
    uint32_t cp = 0;
    std::size_t len = 1;
    // '[' and 'O' after ESC never get here: the branch above takes them as the start of a
    // sequence.
    if (c == 0x1B && i + 1 < n && b[i + 1] >= 0x20 && b[i + 1] < 0x7F) {
      // Alt with a character: the terminal sends ESC before it.
      t.c = static_cast<char>(b[i + 1]);
      t.label = std::string("Alt-'") + t.c + "'";
      t.modified = true;
      len = 2;
    } else if (c == 0x1B) {
      // Also reached when ESC is followed by a control or non-ASCII byte; only the ESC is
      // consumed, and the next pass decodes the rest.
      t.label = "Escape";
      t.sym[0] = DIKS_ESCAPE;
      t.sym[1] = DIKS_EXIT;
    } else if (c == '\r' || c == '\n') {
      // Two symbols are given because a keymap may map either of them.
      t.label = "Enter";
      t.sym[0] = DIKS_RETURN;
      t.sym[1] = DIKS_OK;
    } else if (c == '\t') {
      t.label = "Tab";
      t.sym[0] = DIKS_TAB;
    } else if (c == 0x7F || c == 0x08) {
      t.label = "Backspace";
      t.sym[0] = DIKS_BACKSPACE;
      t.sym[1] = DIKS_BACK;
    } else if (c >= 0x20 && c < 0x7F) {
      t.c = static_cast<char>(c);
      t.label = std::string("'") + t.c + "'";
    } else if (c < 0x20) {
      t.c = static_cast<char>(c);  // Ctrl-C and Ctrl-D quit
      // Adding '@' turns the control code into its letter: 0x03 gives "Ctrl-C". Tab, Enter,
      // Backspace and Escape were taken above.
      t.label = std::string("Ctrl-") + static_cast<char>(c + '@');
    } else if ((len = keypad_utf8_decode(b + i, n - i, &cp)) != 0) {
      // DirectFB's symbols are Unicode below 0x10000 (its 16-bit values).
      t.label = "'" + std::string(reinterpret_cast<const char*>(b + i), len) + "'";
      // A character above that range keeps its label but gets no symbol.
      if (cp < 0x10000) t.sym[0] = static_cast<DFBInputDeviceKeySymbol>(cp);
    } else {
      // The failed decode left len at 0, which would stall the loop; one byte is skipped instead.
      len = 1;
      t.label = bytes_label(b + i, 1) + " (no UTF-8)";
    }
    out.push_back(t);
    i += len;
  }
  return out;
}

}  // namespace keypad_demo
