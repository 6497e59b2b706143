// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// ini_explain.h - how iniparser 4.1 and the module's loader read a
// configuration file, line by line, for keypad-ini's explanations.
//
// The scanner follows iniparser_load(): physical lines of at most 1022
// characters, a trailing backslash joining the next line, blanks stripped,
// ';' and '#' comment lines, "[section]" lines, and the four forms of
// "key = value" (double quotes, single quotes, plain up to ';' or '#', and an
// empty value); any other line is a syntax error, and one syntax error makes
// iniparser refuse the whole file.  Section and key names are folded to lower
// case.  The record that the module loads is always taken from the module
// itself; the reading here explains it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kyvorkeypad.h"

namespace keypad_demo {

struct IniLine {
  enum class Kind { Section, Value, Error, TooLong };
  Kind kind = Kind::Value;
  int line = 0;            // first physical line
  int last_line = 0;       // last physical line (a backslash joins lines)
  std::string text;        // the logical line as iniparser parses it (stripped)
  std::string section;     // lower case; for a Value, the section it lies in
  std::string name;        // Section: the name as written; Value: the key as written
  std::string key;         // Value: lower case
  std::string value;       // Value: the value iniparser stores
  bool quoted = false;     // the value was written in quotes
  bool empty_header = false;  // "[]": iniparser keeps (part of) the section before it
  bool nul = false;        // TooLong: a NUL byte, which iniparser takes for a cut line
};

struct IniScan {
  std::vector<IniLine> lines;  // sections, values and errors, in file order
  bool refused = false;        // iniparser_load() gives no dictionary
  // What changes the meaning of lines without showing: a UTF-8 byte-order
  // mark at the start (part of line 1 for iniparser), carriage returns that
  // do not end a line (CR-only line ends: iniparser ends lines at LF only),
  // and backslashes that join the next non-blank line.
  bool bom = false;
  struct CrLine {
    int line;          // a physical line with text after a CR
    std::string text;  // its start, as iniparser reads it
  };
  std::vector<CrLine> cr_lines;
  struct Join {
    int line;          // the line that ends in a backslash
    int next;          // the line joined to it
    std::string text;  // the logical line they make, as far as it goes
  };
  std::vector<Join> joins;
};

IniScan scan_ini(std::string_view text);

// strtol(text, NULL, 0) as glibc does it, for a long of 32 or 64 bits.
struct StrtolResult {
  long long value = 0;    // saturated to the long's range
  std::size_t end = 0;    // index of the first character not converted
  bool any = false;       // at least one digit was converted
  bool saturated = false; // the number did not fit the long
  int base = 10;          // 8, 10 or 16 as the prefix chose
};
StrtolResult emulate_strtol(std::string_view text, int long_bits);

// iniparser 4.1's iniparser_getint(): (int)strtol(value, NULL, 0).
int emulate_getint(std::string_view value, int long_bits);

// The module's reading of a code text: strtol base 0 held as a signed 32-bit
// value (nearer limit beyond it), low 8 bits; null or empty: 0xFF.
uint8_t emulate_code(const std::string* text);

struct Finding {
  int line = 0;          // 0: about the file as a whole
  bool warning = false;  // false: a note
  std::string text;
};

struct IniReading {
  MultiFuncKeyInfo record{};   // what this reading expects the module to load
  int select = -1;             // the selection as read
  std::vector<Finding> findings;
  int warnings() const;
};

// The width of long on the device the module is built for.
constexpr int kDeviceLongBits = 32;

// Explain a scanned file.  long_bits is the width of long on the machine the
// module runs on (it decides how iniparser reads numbers beyond 32 bits);
// the explanation is the device's when it is kDeviceLongBits.
IniReading explain_ini(const IniScan& scan, int long_bits);

// "file:line: warning: text" / "file: note: text".
std::string format_finding(const std::string& file, const Finding& f);

// The record, one field a line, as keypad-ini prints it.
std::string format_record(const MultiFuncKeyInfo& r);

}  // namespace keypad_demo
