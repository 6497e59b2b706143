// keymap.cpp - the keymap file and the demo's key-symbol callback.
#include "keymap.h"

#include <atomic>
#include <climits>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "keynames.h"
#include "textutil.h"

namespace keypad_demo {

// Scans codes upward, so when two codes share a symbol the lower one is returned.
int Keymap::code_of(DFBInputDeviceKeySymbol s) const {
  // Unmapped codes also hold 0, so without this test a search for NULL would return the first code
  // that is no key.
  if (s == 0) return -1;
  for (int c = 0; c < 256; ++c)
    if (symbol[c] == s) return c;
  return -1;
}

// At most one code can match in a keymap from parse_keymap(), which refuses a key that is already
// bound.
int Keymap::code_of_key(char c) const {
  if (!c) return -1;
  for (int k = 0; k < 256; ++k)
    if (key[k] == c) return k;
  return -1;
}

int Keymap::size() const {
  int n = 0;
  for (auto s : symbol) n += s != 0;
  return n;
}

// *value is written only on success, so a caller's variable keeps its old content when the text is
// refused.
bool parse_integer(std::string_view t, long long lo, long long hi, long long* value, bool allow_sign) {
  bool neg = false;
  if (allow_sign && !t.empty() && (t[0] == '-' || t[0] == '+')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return false;
  unsigned base = 10;
  // A bare "0x" is too short for this branch, stays decimal and fails at the 'x'.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  unsigned long long v = 0;
  for (char c : t) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    v = v * base + d;
    // Testing after each digit keeps v at 2^40 or less before the next step, so v * 16 + 15 cannot
    // wrap and the signed conversion and negation below are exact.
    if (v > (1ull << 40)) return false;  // far beyond any range asked for
  }
  const long long s = neg ? -static_cast<long long>(v) : static_cast<long long>(v);
  if (s < lo || s > hi) return false;
  *value = s;
  return true;
}

bool parse_keymap(std::string_view text, const std::string& file, Keymap* out, std::string* error) {
  // Filled locally and copied to *out only after the last line passes, so a failed parse leaves
  // the caller's keymap as it was.
  Keymap km;
  int lineno = 0;
  for (std::string_view raw : split_lines(text)) {
    ++lineno;
    auto fail = [&](const std::string& what) {
      *error = file + ":" + std::to_string(lineno) + ": " + what;
      return false;
    };
    if (raw.size() > kMaxLineBytes) return fail(long_line_error(raw.size()));
    const std::vector<Token> tok = tokenize(raw);
    if (tok.empty()) continue;
    long long code;
    if (!parse_integer(tok[0].text, 0, 255, &code)) {
      long long any;
      // A second, wider and signed parse only picks the message: "300" or "-1" is a number out of
      // range, "abc" is no number at all.
      if (parse_integer(tok[0].text, LLONG_MIN / 2, LLONG_MAX / 2, &any, true))
        return fail("key code " + std::string(tok[0].text) + " is out of range 0..255");
      return fail("bad key code '" + std::string(tok[0].text) + "': expected 0..255, decimal or 0x hex");
    }
    if (tok.size() < 2) return fail("key code " + std::string(tok[0].text) + " has no symbol (expected 'CODE SYMBOL')");
    DFBInputDeviceKeySymbol sym;
    if (!parse_key_symbol(tok[1].text, &sym)) {
      std::string what = "unknown key symbol '" + std::string(tok[1].text) + "'";
      const std::string hint = closest_key_symbol_name(tok[1].text);
      if (!hint.empty()) what += " (did you mean " + hint + "?)";
      return fail(what);
    }
    // Line numbers start at 1, so a nonzero entry marks the code as taken. Testing symbol instead
    // would miss a code already mapped to NULL, whose symbol is 0.
    if (km.line[code])
      return fail("code " + hex_code(static_cast<int>(code)) + " is already mapped at line " + std::to_string(km.line[code]));
    char key = 0;
    if (tok.size() > 2) {
      const std::string_view k = tok[2].text;
      if (k.size() != 1 || k[0] < 0x21 || k[0] > 0x7E)
        return fail("bad key '" + std::string(k) + "': the live mode's key is one printable character");
      if (k[0] == 'p' || k[0] == 'q')
        return fail(std::string("key '") + k[0] + "' is taken: in live mode 'p' pauses and 'q' quits");
      // km holds just the lines above this one, so a match is an earlier binding and its line
      // number is set.
      const int other = km.code_of_key(k[0]);
      if (other >= 0)
        return fail(std::string("key '") + k[0] + "' is already bound at line " + std::to_string(km.line[other]));
      key = k[0];
    }
    if (tok.size() > 3) return fail("unexpected '" + std::string(tok[3].text) + "' after the key");
    km.symbol[code] = sym;
    km.line[code] = lineno;
    km.key[code] = key;
  }
  *out = km;
  return true;
}

bool load_keymap(const std::string& path, Keymap* out, std::string* error) {
  std::string text;
  if (!read_file(path, &text, error)) return false;
  return parse_keymap(text, path, out, error);
}

namespace {
// Read by the module's polling thread and keymap queries; written only
// before an open.  Relaxed atomics keep a reader from ever seeing a torn value.
std::atomic<int32_t> g_table[256];
}  // namespace

// Overwrites all 256 entries, so codes absent from the new keymap go back to 0. Entries are stored
// one by one: a reader running meanwhile could see a mix of two keymaps.
void install_keymap(const Keymap& keymap) {
  for (int c = 0; c < 256; ++c) g_table[c].store(static_cast<int32_t>(keymap.symbol[c]), std::memory_order_relaxed);
}

DFBInputDeviceKeySymbol keymap_callback(int code) {
  // Checked before indexing; an out-of-range code gets the same 0 as an unlisted one. The static
  // table starts zeroed, so before any install every code answers 0.
  if (code < 0 || code > 255) return static_cast<DFBInputDeviceKeySymbol>(0);
  return static_cast<DFBInputDeviceKeySymbol>(g_table[code].load(std::memory_order_relaxed));
}

}  // namespace keypad_demo
