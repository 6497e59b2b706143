// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// ini_explain.cpp - iniparser 4.1's and the loader's reading of the
// multi-function key's configuration file, explained line by line.
#include "ini_explain.h"

#include <cctype>
#include <climits>
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "keynames.h"
#include "textutil.h"

namespace keypad_demo {
namespace {

constexpr std::size_t kLineSize = 1024;  // iniparser's ASCIILINESZ

// The cast is needed because isspace() is undefined for negative values, which a plain char above
// 0x7F can be.
bool space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string strip(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// iniparser_line() on one logical line; appends what it finds.
void parse_logical(const std::string& raw, int first, int last, std::string* section, IniScan* out) {
  const std::string s = strip(raw);
  if (s.empty() || s[0] == '#' || s[0] == ';') return;
  IniLine l;
  l.line = first;
  l.last_line = last;
  l.text = s;
  if (s[0] == '[' && s.back() == ']') {
    l.kind = IniLine::Kind::Section;
    // The first ']' ends the name, whatever follows: "[a]b]" names the section "a". The search
    // cannot fail, because the line is known to end in ']'.
    const std::size_t close = s.find(']', 1);
    if (close == 1) {
      // sscanf matches nothing: the section buffer keeps its old content,
      // which strlwc() then cuts to the length of this line less one.
      l.empty_header = true;
      // Worked example: after "[Keypad]" the buffer holds "keypad"; a line "[]" has two
      // characters, so the buffer is cut to one and the keys that follow belong to section "k".
      if (section->size() > s.size() - 1) section->resize(s.size() - 1);
    } else {
      l.name = strip(s.substr(1, close - 1));
      *section = lower(l.name);
    }
    l.section = *section;
    out->lines.push_back(std::move(l));
    return;
  }
  const std::size_t eq = s.find('=');
  // A line without '=' or with nothing before it makes the whole file refused. The scan still goes
  // on, so that later lines with the same trouble are reported too.
  if (eq == std::string::npos || eq == 0) {
    l.kind = IniLine::Kind::Error;
    out->lines.push_back(std::move(l));
    out->refused = true;
    return;
  }
  l.kind = IniLine::Kind::Value;
  l.name = strip(s.substr(0, eq));
  l.key = lower(l.name);
  l.section = *section;
  std::size_t v = eq + 1;
  while (v < s.size() && space(s[v])) ++v;
  const std::string_view after = std::string_view(s).substr(v);
  // In quotes ';' and '#' belong to the value: "a;b" followed by a comment gives a;b. Without a
  // closing quote the rest of the line is taken. An empty pair of quotes fails the test on the
  // second character and is handled as unquoted text below.
  if (after.size() > 1 && (after[0] == '"' || after[0] == '\'') && after[1] != after[0]) {
    const std::size_t end = after.find(after[0], 1);
    l.value = std::string(after.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    l.quoted = true;
  } else if (!after.empty() && after[0] != ';' && after[0] != '#') {
    // Unquoted text ends at the first comment sign, so "5 ; seconds" gives "5". A value that
    // starts with such a sign never gets here and stays empty.
    l.value = strip(after.substr(0, after.find_first_of(";#")));
    if (l.value == "\"\"" || l.value == "''") l.value.clear();
  }
  out->lines.push_back(std::move(l));
}

}  // namespace

// Splits the text into physical lines, joins those that end in a backslash and hands each logical
// line to parse_logical(), which carries the section from one call to the next. A line too long,
// or one cut by a NUL, ends the scan at once with refused set.
IniScan scan_ini(std::string_view text) {
  IniScan out;
  std::string section;
  std::string pending;  // the text before a backslash, waiting for its next line
  // The first physical line of a joined group, 0 when none is open. It is needed beside pending,
  // which is empty after a line that holds nothing but a backslash.
  int pending_line = 0;
  int lineno = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    const bool has_nl = nl != std::string_view::npos;
    if (!has_nl) nl = text.size();
    std::string_view content = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++lineno;
    if (lineno == 1 && content.substr(0, 3) == "\xEF\xBB\xBF") out.bom = true;
    {
      // A CR with text after it on the same line (a trailing CR of a CRLF
      // file is a blank at the end, which iniparser strips).
      const std::size_t cr = content.find('\r');
      if (cr != std::string_view::npos) {
        std::size_t k = cr;
        while (k < content.size() && space(content[k])) ++k;
        if (k < content.size() && content[k] != '\0') {
          std::string head = strip(content.substr(0, 72));
          if (content.size() > 72) head += "...";
          out.cr_lines.push_back({lineno, head});
        }
      }
    }
    if (!pending.empty() || pending_line) {
      std::size_t k = 0;
      while (k < content.size() && space(content[k])) ++k;
      // A blank line after a backslash adds nothing to the text, so no join is reported for it.
      if (k < content.size()) {
        std::string joined = strip(pending + std::string(content.substr(0, std::min<std::size_t>(content.size(), kLineSize))));
        out.joins.push_back({lineno - 1, lineno, joined});
      }
    }
    // fgets() into the rest of the 1024-byte line buffer.
    if (content.size() + pending.size() > kLineSize - 2) {
      IniLine l;
      l.kind = IniLine::Kind::TooLong;
      l.line = pending_line ? pending_line : lineno;
      l.last_line = lineno;
      out.lines.push_back(std::move(l));
      out.refused = true;
      return out;
    }
    std::string line = pending + std::string(content) + (has_nl ? "\n" : "");
    const std::size_t nul = line.find('\0');
    if (nul != std::string::npos) {
      // strlen() ends the line there; unless the file ends too, the line
      // then looks cut, and iniparser gives up as for a line too long.
      if (has_nl) {
        IniLine l;
        l.kind = IniLine::Kind::TooLong;
        l.nul = true;
        l.line = pending_line ? pending_line : lineno;
        l.last_line = lineno;
        out.lines.push_back(std::move(l));
        out.refused = true;
        return out;
      }
      line.resize(nul);
    }
    // Skips a bare line feed, and also a single character at the end of a file that has no final
    // line feed. An open group keeps its pending_line.
    if (line.size() <= 1) continue;
    while (!line.empty() && space(line.back())) line.pop_back();
    // Blanks after the backslash are already gone, so they do not stop a join. The line includes
    // what was pending before, which is why pending is replaced and not extended. If the file ends
    // here, the held text is never parsed.
    if (!line.empty() && line.back() == '\\') {
      line.pop_back();
      if (!pending_line) pending_line = lineno;
      pending = line;
      continue;
    }
    parse_logical(line, pending_line ? pending_line : lineno, lineno, &section, &out);
    pending.clear();
    pending_line = 0;
  }
  return out;
}

// Follows strtol() with base 0 for a long of the given width: blanks, a sign, a prefix, digits.
// Any width but 32 is taken as 64 bits. The result also tells where the number ended and whether
// it hit a limit, which the warnings need.
StrtolResult emulate_strtol(std::string_view t, int long_bits) {
  StrtolResult r;
  std::size_t i = 0;
  while (i < t.size() && space(t[i])) ++i;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    neg = t[i] == '-';
    ++i;
  }
  auto digit = [](char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    return d >= 0 && d < base ? d : -1;
  };
  int base = 10;
  if (i < t.size() && t[i] == '0') {
    // The prefix counts only with a hexadecimal digit after it. "0xg" is therefore the octal
    // number 0 that ends before the "x".
    if (i + 2 < t.size() && (t[i + 1] == 'x' || t[i + 1] == 'X') && digit(t[i + 2], 16) >= 0) {
      base = 16;
      i += 2;
    } else {
      // The leading 0 is not skipped, so it counts as a digit and a plain "0" is a number, not a
      // text without one.
      base = 8;
    }
  }
  r.base = base;
  const long long max = long_bits == 32 ? INT32_MAX : LLONG_MAX;
  const long long min = long_bits == 32 ? INT32_MIN : LLONG_MIN;
  unsigned long long mag = 0;
  bool over = false;
  const unsigned long long limit = neg ? static_cast<unsigned long long>(max) + 1 : static_cast<unsigned long long>(max);
  std::size_t j = i;
  while (j < t.size()) {
    const int d = digit(t[j], base);
    if (d < 0) break;
    if (!over) {
      // Tests before multiplying, so mag cannot overflow. For "2147483648" with 32 bits the last
      // step has mag 214748364 and digit 8: (2147483647 - 8) / 10 is 214748363, which is smaller,
      // so the value saturates. With a minus sign the limit is one higher and the number fits.
      if (mag > (limit - static_cast<unsigned>(d)) / static_cast<unsigned>(base)) over = true;
      else mag = mag * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    // Digits are consumed even after saturation, so that the end lies behind the whole number and
    // no digit is reported as left-over text.
    ++j;
  }
  // Without digits the end goes back to 0, before any blanks and sign, as strtol() leaves its end
  // pointer at the start of the text.
  if (j == i) {
    r.value = 0;
    r.end = 0;
    r.any = false;
    return r;
  }
  r.any = true;
  r.end = j;
  r.saturated = over;
  // The negation is done on the unsigned magnitude, because negating the smallest long long as a
  // signed value would overflow.
  if (over) r.value = neg ? min : max;
  else r.value = neg ? static_cast<long long>(0 - mag) : static_cast<long long>(mag);
  return r;
}

// The width matters here. "4294967297" is 2^32 + 1: with 64 bits the low half gives 1, while with
// 32 bits the number saturates first and gives 2147483647.
int emulate_getint(std::string_view value, int long_bits) {
  const StrtolResult r = emulate_strtol(value, long_bits);
  // (int) of a long: the low 32 bits, as GCC converts.
  return static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(r.value)));
}

// Absent and empty both give 0xFF, but a text without a number gives 0. Otherwise the value is
// limited to 32 bits and its low 8 bits are kept: "300" gives 0x2C, and "3000000000" becomes
// 2147483647 and so 0xFF.
uint8_t emulate_code(const std::string* text) {
  if (!text || text->empty()) return 0xFF;
  long long v = emulate_strtol(*text, 64).value;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<uint8_t>(static_cast<int32_t>(v));
}

int IniReading::warnings() const {
  int n = 0;
  for (const auto& f : findings) n += f.warning;
  return n;
}

namespace {

// Lower case, because the scan folds section and key names before they are compared with these.
// The two arrays below share one index, the role of a code key.
const char* const kSection = "multifunckeypad";
const char* const kCodeKeys[3] = {"u8norvikkeycode_", "u8orikeycode_", "u8extkeycode_"};
const char* const kCodeNames[3] = {"u8NorvikKeycode_", "u8OriKeycode_", "u8ExtKeycode_"};

std::string q(std::string_view s) { return "'" + std::string(s) + "'"; }

// The bound in microseconds and as every other message of a report gives a
// time (format_duration), so that one figure has one unit throughout.
std::string bound_text(uint32_t us) {
  std::string s = std::to_string(us) + " us";
  if (us) s += " (" + format_duration(us) + ")";
  return s;
}

// The canonical spelling of a key the module reads, or "" when it reads none
// by that (lower-case) name.  *code_role: 0..2 for a code key, -1 otherwise;
// *set: the set number text of a code key.
std::string module_key(const std::string& key, int* code_role, std::string* set) {
  *code_role = -1;
  if (key == "multifunckeypadselect") return "MultiFuncKeypadSelect";
  if (key == "multifunctimebound") return "MultiFuncTimebound";
  for (int r = 0; r < 3; ++r) {
    const std::string p = kCodeKeys[r];
    // The bare prefix is no key, as something must follow it. What follows is not checked here:
    // "u8orikeycode_01" is accepted with the set "01", and explain_value() rejects it through
    // valid_set().
    if (key.size() > p.size() && key.compare(0, p.size(), p) == 0) {
      *code_role = r;
      *set = key.substr(p.size());
      return kCodeNames[r] + *set;
    }
  }
  return "";
}

bool valid_set(const std::string& s) { return s.size() == 1 && s[0] >= '1' && s[0] <= '4'; }

// Collects the findings for one scan. It keeps a reference to the scan, and its dictionary points
// at the scan's lines, so the scan must stay alive and unchanged. r_ only grows, which makes an
// object good for a single run().
class Explainer {
 public:
  Explainer(const IniScan& scan, int long_bits) : scan_(scan), bits_(long_bits) {}
  // The findings in line order (those about the whole file last); within a
  // line, what the eye does not see first.
  IniReading run() {
    IniReading r = explain();
    std::stable_sort(r.findings.begin(), r.findings.end(), [](const Finding& a, const Finding& b) {
      return (a.line ? a.line : INT_MAX) < (b.line ? b.line : INT_MAX);
    });
    return r;
  }

 private:
  IniReading explain();
  // The module's section as the file spells it first ("[MULTIFUNCKEYPAD]"),
  // else as the module names it.
  std::string module_section() const {
    return "[" + (module_section_name_.empty() ? std::string("MultiFuncKeypad") : module_section_name_) + "]";
  }
  void note(int line, std::string t) { r_.findings.push_back({line, false, std::move(t)}); }
  void warn(int line, std::string t) { r_.findings.push_back({line, true, std::move(t)}); }

  // How a text reads as a number; warnings for whatever a reader would not
  // expect.  Returns the strtol result for the given long width.
  StrtolResult number(int line, const std::string& name, const std::string& v, int bits, const char* zero_means);
  void explain_value(const IniLine& l);
  // A number that iniparser reads one way with this reading's long and
  // another with the other width.
  std::string long_width_text(const char* name, const std::string& v, int here, int there) const {
    const int other = bits_ == 64 ? 32 : 64;
    auto where = [](int bits) {
      return bits == kDeviceLongBits ? std::string("on the device (32-bit long)")
                                     : "where long has " + std::to_string(bits) + " bits";
    };
    return std::string(name) + " = " + q(v) + " does not fit 32 bits: iniparser reads " + std::to_string(here) + " " +
           where(bits_) + ", and " + std::to_string(there) + " " + where(other);
  }
  void explain_code(const IniLine& l, int role);

  struct Entry {
    const IniLine* line;  // the line that set it last
    bool has_value;       // false: a section header of that name (no value)
  };
  const Entry* find(const std::string& full) const {
    auto it = dict_.find(full);
    return it == dict_.end() ? nullptr : &it->second;
  }

  const IniScan& scan_;
  int bits_;
  IniReading r_;
  // Keyed by "section:key" in lower case, or by the section name alone for a header. The entries
  // point into scan_.lines.
  std::map<std::string, Entry> dict_;
  bool on_ = false;
  int select_ = -1;
  std::string section_name_;         // the header in force, as the file spells it
  std::string module_section_name_;  // the first header of the module's section, as spelt
};

// Warns about a text with no digits, an octal reading or text left behind the number. It does not
// decide the value in force: the callers work that out, and a plain decimal number passes without
// a word.
StrtolResult Explainer::number(int line, const std::string& name, const std::string& v, int bits,
                               const char* zero_means) {
  const StrtolResult s = emulate_strtol(v, bits);
  if (!s.any) {
    warn(line, name + " = " + q(v) + " is no number: it reads as 0" + zero_means);
    return s;
  }
  std::size_t start = 0;
  while (start < v.size() && space(v[start])) ++start;
  const std::string read = v.substr(start, s.end - start);
  const std::string rest = v.substr(s.end);
  std::size_t sign = read.find_first_not_of("+-");
  if (sign == std::string::npos) sign = read.size();
  // A lone "0" is also base 8 but surprises nobody, so more than one digit is required: "010"
  // reads as 8. The second test catches "08", which reads as 0 and stops before the 8.
  const bool octal = s.base == 8 && (read.size() - sign > 1 || (!rest.empty() && (rest[0] == '8' || rest[0] == '9')));
  std::string why;
  if (octal) why = "a leading 0 makes the number octal";
  if (!rest.empty()) why += std::string(why.empty() ? "" : ", and ") + "the number ends before " + q(rest);
  if (!why.empty())
    warn(line, name + " = " + q(v) + ": " + why + ": it reads as " + q(read) + " = " + std::to_string(s.value));
  return s;
}

// Takes the same steps as emulate_code(), with a message for each, so the two have to be changed
// together. The role is 0 for the trigger, 1 for the tap and 2 for the long press.
void Explainer::explain_code(const IniLine& l, int role) {
  const std::string name = l.name;
  static const char* const kRole[3] = {"the multi-function key (the trigger)", "a short press (tap) gives",
                                       "a long press gives"};
  if (l.value.empty()) {
    warn(l.line, name + " is empty, which counts as absent: 0xFF" +
                     std::string(role == 0 ? ", so the timing begins only on a read of code 0xFF"
                                           : ", no code: that press delivers no event"));
    return;
  }
  // Read with 64 bits whatever the report's own width, so that a number beyond 32 bits is still
  // visible as such before it is limited.
  const StrtolResult s = number(l.line, name, l.value, 64, "");
  long long v = s.value;
  if (s.any && (v > INT32_MAX || v < INT32_MIN)) {
    const long long lim = v > INT32_MAX ? INT32_MAX : INT32_MIN;
    warn(l.line, name + " = " + q(l.value) + " lies beyond the signed 32-bit range: the module takes the limit " +
                     std::to_string(lim));
    v = lim;
  }
  const uint8_t code = static_cast<uint8_t>(static_cast<int32_t>(v));
  if (s.any && (v < 0 || v > 255))
    warn(l.line, name + " = " + q(l.value) + ": only the low 8 bits count: " + std::to_string(v) + " gives " +
                     hex_code(code));
  std::string t = role == 0 ? std::string(kRole[0]) + " is " + hex_code(code) : std::string(kRole[role]) + " " + hex_code(code);
  note(l.line, t);
  if (code == 0x00) {
    warn(l.line, role == 0 ? "trigger 0x00: the timing begins only on a read of key code 0x00"
                           : "code 0x00 is never dispatched: that press delivers no event");
  } else if (code == 0xFF) {
    note(l.line, role == 0 ? "trigger 0xFF: the timing begins only on a read of code 0xFF, and while the "
                             "device is paused every cycle counts as the trigger held"
                           : "0xFF means no code: that press delivers no event");
  }
}

// Explains a key of the module's section. explain() calls it only for the line that wins, and
// after select_ and on_ are known, because the answers on the bound and the codes depend on both.
void Explainer::explain_value(const IniLine& l) {
  int role;
  std::string set;
  const std::string canon = module_key(l.key, &role, &set);
  if (canon.empty()) {
    std::string t = "unknown key " + q(l.name) + " in [" + section_name_ + "]: the module never reads it";
    static const char* const kKnown[] = {"MultiFuncKeypadSelect", "MultiFuncTimebound", "u8NorvikKeycode_1",
                                         "u8OriKeycode_1", "u8ExtKeycode_1"};
    std::size_t best = SIZE_MAX;
    const char* hint = nullptr;
    // The closest known name is offered if it is at most 4 edits away; between equally close names
    // the first in the list stays.
    for (const char* k : kKnown) {
      const std::size_t d = edit_distance(l.name, k);
      if (d < best) best = d, hint = k;
    }
    if (hint && best <= 4) t += std::string(" (did you mean ") + hint + "?)";
    warn(l.line, t);
    return;
  }
  if (l.name != canon) note(l.line, "iniparser folds key names to lower case: " + q(l.name) + " is " + canon);
  if (l.quoted) note(l.line, "iniparser removes the quotes: the value is " + q(l.value));

  if (role < 0 && canon == "MultiFuncKeypadSelect") {
    if (l.value.empty()) {
      warn(l.line, "MultiFuncKeypadSelect is empty: iniparser reads it as 0, which switches the feature off");
      return;
    }
    // Called for its warnings alone. The value comes from emulate_getint(), as in explain(), so
    // text and record cannot disagree.
    number(l.line, canon, l.value, bits_, ", which switches the feature off");
    const int here = emulate_getint(l.value, bits_);
    const int other_bits = bits_ == 64 ? 32 : 64;
    const int there = emulate_getint(l.value, other_bits);
    if (here != there) warn(l.line, long_width_text("MultiFuncKeypadSelect", l.value, here, there));
    if (here >= 1 && here <= 4)
      note(l.line, "set " + std::to_string(here) + " is in force: the module reads u8NorvikKeycode_" +
                       std::to_string(here) + ", u8OriKeycode_" + std::to_string(here) + " and u8ExtKeycode_" +
                       std::to_string(here));
    else if (here == 0)
      note(l.line, "selection 0 switches the feature off");
    else
      warn(l.line, "selection " + std::to_string(here) + " is out of range (1 to 4 select a set): the feature is off");
    return;
  }
  if (role < 0) {  // MultiFuncTimebound
    if (!on_) {
      note(l.line, "MultiFuncTimebound is not read: the feature is off");
      return;
    }
    int b = 0;
    if (l.value.empty()) {
      warn(l.line, "MultiFuncTimebound is empty: iniparser reads it as 0");
    } else {
      number(l.line, canon, l.value, bits_, "");
      b = emulate_getint(l.value, bits_);
      const int other_bits = bits_ == 64 ? 32 : 64;
      const int there = emulate_getint(l.value, other_bits);
      if (b != there) warn(l.line, long_width_text("MultiFuncTimebound", l.value, b, there));
    }
    // The product wraps at 2^32, as the record's field has 32 bits. 4294 s still fits as
    // 4294000000 us; 4295 s would be 4295000000 and leaves 32704 us.
    const uint32_t us = static_cast<uint32_t>(b) * 1000000u;
    if (b == 0)
      note(l.line, "bound 0: a tap that ends at the next read is short; a press still reported then is long");
    else if (b > 0 && b <= 4294)
      note(l.line, "the long-press bound is " + std::to_string(b) + " s = " + std::to_string(us) + " us");
    else
      warn(l.line, "MultiFuncTimebound " + std::to_string(b) +
                       " s does not fit the module's 32-bit microseconds: " + std::to_string(b) +
                       " x 1,000,000 mod 2^32 gives the bound " + bound_text(us));
    return;
  }
  // Comes before the test of on_, because a set number such as "5" or "01" is not read whatever
  // the selection is.
  if (!valid_set(set)) {
    warn(l.line, q(l.name) + " is never read: the sets are numbered 1 to 4, written without leading zeros (" +
                     std::string(kCodeNames[role]) + "1 ...)");
    return;
  }
  if (!on_) {
    note(l.line, l.name + " is not read: the feature is off");
    return;
  }
  if (set != std::to_string(select_)) {
    note(l.line, l.name + " is not read: set " + set + " is not in force (the selection is " +
                     std::to_string(select_) + ")");
    return;
  }
  explain_code(l, role);
}

// Works in passes: oddities of the text, a refused file, the dictionary, the record in force, the
// lines one after another, and last what is absent. The record has to come before the lines, since
// their explanations depend on the selection.
IniReading Explainer::explain() {
  r_.record = KEYPAD_MFK_OFF_RECORD;
  // What the eye does not see in the file, first: it explains what follows.
  if (scan_.bom)
    warn(1, "the file begins with a UTF-8 byte-order mark (bytes EF BB BF): iniparser takes it for text of line 1, "
            "so line 1 does not mean what it shows; save the file without the mark");
  for (const auto& c : scan_.cr_lines)
    warn(c.line, "a carriage return (CR) inside the line: iniparser ends lines only at a line feed (LF), so the "
                 "text after the CR is part of this line (a file with CR-only line ends is one long line): " +
                     q(c.text));
  for (const auto& j : scan_.joins)
    warn(j.line, "the line ends in a backslash, so iniparser joins line " + std::to_string(j.next) + " to it: " +
                     q(j.text));
  // Returns before a dictionary is built, so the record keeps the off value set at the top.
  if (scan_.refused) {
    for (const auto& l : scan_.lines) {
      if (l.kind == IniLine::Kind::Error)
        warn(l.line, "syntax error: " + q(l.text) +
                         " is neither '[section]', 'key = value' nor a comment, so iniparser refuses the whole file");
      else if (l.kind == IniLine::Kind::TooLong)
        warn(l.line, l.nul ? "a NUL byte in the line: iniparser takes the line for one too long and refuses the "
                             "whole file"
                           : "line longer than iniparser's 1022 characters: iniparser refuses the whole file");
    }
    warn(0, "iniparser would load no dictionary from this file (the module checks the file the same way first and "
            "does not hand it over): the module loads the off record, the feature is off");
    return r_;
  }

  // The dictionary as iniparser builds it: the last line of a name wins, and
  // a section header is an entry without a value.
  for (const auto& l : scan_.lines) {
    // Later lines overwrite earlier ones, which gives the last one its force. A header can also
    // replace a key: "[MultiFuncKeypad:MultiFuncKeypadSelect]" has the same name as that key and
    // leaves it without a value.
    if (l.kind == IniLine::Kind::Section) dict_[l.section] = {&l, false};
    else if (l.kind == IniLine::Kind::Value) dict_[l.section + ":" + l.key] = {&l, true};
  }
  // Null means absent or replaced by a header, while a key written with nothing after the '='
  // gives an empty text. The two lead to different numbers: -1 and 0 for the selection.
  auto text_of = [&](const std::string& full) -> const std::string* {
    const Entry* e = find(full);
    return e && e->has_value ? &e->line->value : nullptr;
  };
  const std::string sec = kSection;
  const std::string* sel = text_of(sec + ":multifunckeypadselect");
  select_ = sel ? emulate_getint(*sel, bits_) : -1;
  r_.select = select_;
  // The cast turns a negative selection into a large number, so -1 fails the first test; together
  // with the test for 0 this leaves 1 to 4.
  on_ = static_cast<uint32_t>(select_) <= 4 && select_ != 0;
  if (on_) {
    const std::string* tb = text_of(sec + ":multifunctimebound");
    const int b = tb ? emulate_getint(*tb, bits_) : -1;
    r_.record.bEnable = 1;
    // An absent bound is -1 and wraps as well: 4294967295 times 1000000, modulo 2^32, is
    // 4293967296 us.
    r_.record.u32TimeBound = static_cast<uint32_t>(b) * 1000000u;
    uint8_t* fields[3] = {&r_.record.u8NorvikKeycode, &r_.record.u8OriKeycode, &r_.record.u8ExtKeycode};
    for (int k = 0; k < 3; ++k) *fields[k] = emulate_code(text_of(sec + ":" + kCodeKeys[k] + std::to_string(select_)));
  }

  bool seen_section = false, seen_global = false;
  std::map<std::string, int> first_header;
  for (const auto& l : scan_.lines)
    if (l.kind == IniLine::Kind::Section && l.section == sec && !l.empty_header) {
      // Found ahead of the main pass, so that a warning about a key above the header can already
      // use the file's own spelling.
      module_section_name_ = l.name;
      break;
    }
  for (const auto& l : scan_.lines) {
    if (l.kind == IniLine::Kind::Section) {
      if (!l.empty_header) section_name_ = l.name;
      if (l.empty_header)
        warn(l.line, "'[]' names no section: iniparser goes on in the section " + q(l.section) +
                         " (what is left of the one before)");
      const auto it = first_header.find(l.section);
      const bool again = it != first_header.end();
      if (!again) first_header[l.section] = l.line;
      if (l.section == sec) {
        if (again) {
          warn(l.line, "[" + l.name + "] again (first at line " + std::to_string(it->second) +
                           "): iniparser merges both into one section, and a key set in both keeps its last value");
        } else {
          note(l.line, std::string("[") + l.name + "] is the section the module reads" +
                           (l.name != "MultiFuncKeypad" ? " (iniparser folds names to lower case)" : ""));
        }
        seen_section = true;
        continue;
      }
      int role;
      std::string set;
      // The prefix is the module's section name with a colon. Only a remainder that is one of the
      // module's keys gets the warning; other such sections are treated as unrelated ones.
      if (l.section.compare(0, sec.size() + 1, sec + ":") == 0 &&
          !module_key(l.section.substr(sec.size() + 1), &role, &set).empty()) {
        warn(l.line, "a section named like the key " + l.section.substr(sec.size() + 1) +
                         ": iniparser holds it as that key without a value, which the module takes as absent");
        continue;
      }
      if (!again && !l.empty_header) note(l.line, "[" + l.name + "] is not read by the module");
      continue;
    }
    if (l.kind != IniLine::Kind::Value) continue;
    // Outside the module's section a known key name earns a warning, as it was probably meant to
    // count. Other keys are passed over, except for a single note about those before the first
    // header.
    if (l.section != sec) {
      int role;
      std::string set;
      const std::string canon = module_key(l.key, &role, &set);
      const std::string where = l.section.empty() ? "before any section" : "in [" + section_name_ + "]";
      if (!canon.empty())
        warn(l.line, canon + " lies " + where + ", not in " + module_section() + ": the module does not read it");
      else if (l.section.empty() && !seen_global)
        note(l.line, "keys before the first section are not read by the module"), seen_global = true;
      continue;
    }
    seen_section = true;
    // Compares addresses, not contents, to see whether this very line is the one in the
    // dictionary; the loop must therefore go by reference. A line that lost gets this warning and
    // no explanation of its value.
    const Entry* e = find(l.section + ":" + l.key);
    if (e && e->line != &l) {
      warn(l.line, l.name + " is set again at line " + std::to_string(e->line->line) + ": the last one wins");
      continue;
    }
    explain_value(l);
  }

  // What the file does not say.
  if (!seen_section) {
    warn(0, "no [MultiFuncKeypad] section: the feature is off");
  } else if (!sel) {
    warn(0, "MultiFuncKeypadSelect is absent: it reads as -1, and the feature is off");
  }
  if (on_) {
    const std::string n = std::to_string(select_);
    // Only keys with no text at all are named here. A key that is present but empty has already
    // been explained at its own line.
    if (!text_of(sec + ":multifunctimebound"))
      warn(0, "MultiFuncTimebound is absent: it reads as -1, which gives the bound " +
                  bound_text(r_.record.u32TimeBound));
    static const char* const kAbsent[3] = {
        " is absent: the trigger is 0xFF, so the timing begins only on a read of code 0xFF",
        " is absent: 0xFF, a short press delivers no event", " is absent: 0xFF, a long press delivers no event"};
    for (int k = 0; k < 3; ++k)
      if (!text_of(sec + ":" + kCodeKeys[k] + n)) warn(0, std::string(kCodeNames[k]) + n + kAbsent[k]);
    const MultiFuncKeyInfo& rec = r_.record;
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "the feature is on with set %d: trigger 0x%02X, a tap gives 0x%02X, a hold of %s gives 0x%02X",
                  select_, rec.u8NorvikKeycode, rec.u8OriKeycode,
                  rec.u32TimeBound ? format_duration(rec.u32TimeBound).c_str() : "any length", rec.u8ExtKeycode);
    note(0, buf);
  } else {
    note(0, "the feature is off");
  }
  return r_;
}

}  // namespace

// The temporary object refers to the scan only during this call; the reading is returned by value.
IniReading explain_ini(const IniScan& scan, int long_bits) { return Explainer(scan, long_bits).run(); }

std::string format_finding(const std::string& file, const Finding& f) {
  // The texts quote the file: no byte of it reaches the terminal raw.
  return printable(file) + (f.line ? ":" + std::to_string(f.line) : std::string()) +
         (f.warning ? ": warning: " : ": note: ") + printable(f.text, true);
}

std::string format_record(const MultiFuncKeyInfo& r) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "  bEnable          %u\n"
                "  u32TimeBound     %s\n"
                "  u8NorvikKeycode  0x%02X\n"
                "  u8OriKeycode     0x%02X\n"
                "  u8ExtKeycode     0x%02X\n",
                r.bEnable, bound_text(r.u32TimeBound).c_str(), r.u8NorvikKeycode, r.u8OriKeycode, r.u8ExtKeycode);
  return buf;
}

}  // namespace keypad_demo
