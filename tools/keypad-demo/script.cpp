// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// script.cpp - the key script parser.
#include "script.h"

#include "keypad_runtime.h"

#include <climits>
#include <cstdio>

#include "keynames.h"
#include "textutil.h"

namespace keypad_demo {
namespace {

// This cap keeps later arithmetic in range. to_cycles() adds an interval of up to 32 bits to such
// a value in uint64_t, and 'clock' negates it as int64_t.
constexpr uint64_t kMaxMicroseconds = 1000000000000000ull;  // about 31 years

// Decides whether a second word belongs to the number before it. 'cycles' counts as a unit even
// where cycles are not allowed, so that the runtime's parser gets the whole duration and words the
// refusal.
bool is_unit(std::string_view u) {
  return u == "us" || u == "ms" || u == "s" || u == "cycle" || u == "cycles";
}

// A loose test: "1.2.3" passes too. It merely tells duration() that a unit may follow as a
// separate word; keypad_parse_duration() judges the number itself.
bool is_number_text(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  return true;
}

// Candidates for the spelling hint. Parser::command() does not dispatch through this table, so a
// new command needs an entry here as well as a branch there.
const char* const kCommands[] = {"open",  "close", "interval", "callback", "ini",   "press", "hold", "idle",
                                 "cycle", "trace", "end",      "pause",    "resume", "ioctl", "clock", "echo"};

// Suggests a command at most two edits away, or returns an empty string. Words of one or two
// letters get no hint, since two edits could turn them into almost anything. On a tie the earlier
// table entry wins.
std::string closest_command(std::string_view word) {
  std::size_t best = SIZE_MAX;
  const char* name = nullptr;
  for (const char* c : kCommands) {
    const std::size_t d = edit_distance(word, c);
    if (d < best) {
      best = d;
      name = c;
    }
  }
  if (name && best > 0 && best <= 2 && word.size() > 2) return name;
  return {};
}

// Turns script text into a flat list of actions in one pass. run() feeds each line to command(),
// or to trace_line() inside a 'trace' block; these read fields with the helpers below and append
// through add(). The interval and the device's state are tracked as they will stand when the run
// reaches the line, so times become cycle counts here and a misplaced open or close is found
// before anything runs. The first error ends the parse.
class Parser {
 public:
  // The file name and environment are held by reference and must outlive the parser. The interval
  // starts at the environment's value until an 'interval' line replaces it.
  Parser(const std::string& file, const ScriptEnv& env, Script* out, std::string* error)
      : file_(file), env_(env), out_(out), error_(error), interval_(env.interval_us) {}

  bool run(std::string_view text);

 private:
  // Never and Closed are kept apart because need_device() opens the device unasked only if the
  // script has not opened it before; after an explicit 'close' it demands an explicit 'open'.
  enum class Dev { Never, Open, Closed };

  // Returns false so that callers can write "return fail(...)" and pass the error straight up.
  bool fail(const std::string& what) {
    *error_ = file_ + ":" + std::to_string(line_) + ": " + what;
    return false;
  }
  // For errors noticed later than the line that caused them, such as a 'trace' still unclosed at
  // the end of the text.
  bool fail_at(int line, const std::string& what) {
    *error_ = file_ + ":" + std::to_string(line) + ": " + what;
    return false;
  }

  bool command(const std::vector<Token>& t);
  bool trace_line(const std::vector<Token>& t);
  bool need_device(std::string_view what);
  bool no_more(const std::vector<Token>& t, std::size_t i, std::string_view after);

  // Readers of one field; each advances *i past what it read.
  bool key(const std::vector<Token>& t, std::size_t* i, int* code, std::string* label);
  bool duration(const std::vector<Token>& t, std::size_t* i, std::string_view what, Duration* d,
                bool interval = false);
  // Converts with the interval in force at the current line; a later 'interval' does not change
  // cycles already counted.
  bool to_cycles(const Duration& d, std::string_view what, uint64_t* cycles);
  bool raw_outcome(const std::vector<Token>& t, std::size_t i, int32_t* result, int* keyb, int* rep,
                   uint64_t* count);

  void add(Action a) {
    if (a.line == 0 && !a.implicit) a.line = line_;
    if (a.op == Op::Cycles) out_->cycles += a.count;
    out_->actions.push_back(std::move(a));
  }
  // The script's limit is tested before the action is stored; a total of exactly
  // kMaxCyclesPerScript still passes. The sum cannot wrap, because to_cycles() and raw_outcome()
  // hold each count to kMaxCyclesPerLine.
  bool add_cycles(int32_t result, int keyb, int rep, uint64_t count, std::string text) {
    if (out_->cycles + count > kMaxCyclesPerScript)
      return fail("the script runs for more than " + std::to_string(kMaxCyclesPerScript) + " cycles");
    Action a;
    a.op = Op::Cycles;
    a.result = result;
    a.key = keyb;
    a.repeat = rep;
    a.count = count;
    a.text = std::move(text);
    add(std::move(a));
    return true;
  }
  std::string cycles_text(uint64_t n) { return std::to_string(n) + (n == 1 ? " cycle" : " cycles"); }

  const std::string& file_;
  const ScriptEnv& env_;
  Script* out_;
  std::string* error_;
  uint32_t interval_;
  int interval_line_ = 0;  // line of the latest 'interval'; 0: the interval given from outside
  int line_ = 0;
  Dev dev_ = Dev::Never;
  int dev_line_ = 0;    // line of the latest open or close
  // Doubles as the mode switch in run(): while it is nonzero, lines are read as raw outcomes
  // instead of commands.
  int trace_line_ = 0;  // line of an unclosed 'trace'; 0 outside a block
  uint64_t trace_cycles_ = 0;
  std::size_t trace_first_ = 0;  // index of the block's first action
};

bool Parser::run(std::string_view text) {
  for (std::string_view raw : split_lines(text)) {
    // Counted before blank and comment lines are skipped, so that messages give the line as an
    // editor shows it.
    ++line_;
    if (raw.size() > kMaxLineBytes) return fail(long_line_error(raw.size()));
    const std::vector<Token> t = tokenize(raw);
    if (t.empty()) continue;
    if (trace_line_ ? !trace_line(t) : !command(t)) return false;
  }
  if (trace_line_) return fail_at(trace_line_, "'trace' has no matching 'end'");
  // The closing action is marked implicit before add() sees it; otherwise it would carry the
  // number of the script's last line.
  if (dev_ == Dev::Open) {
    Action a;
    a.op = Op::Close;
    a.implicit = true;
    a.text = "close (end of script)";
    add(std::move(a));
  }
  return true;
}

// i is the index of the first word not yet read. Commands call this before they store their
// action, so a line with surplus words is refused as a whole.
bool Parser::no_more(const std::vector<Token>& t, std::size_t i, std::string_view after) {
  if (i < t.size()) return fail("unexpected '" + std::string(t[i].text) + "' after " + std::string(after));
  return true;
}

// Must run before the caller appends its own action, because the implicit open has to come first
// in the list. Callers also put it after their syntax checks.
bool Parser::need_device(std::string_view what) {
  if (dev_ == Dev::Open) return true;
  if (dev_ == Dev::Closed)
    return fail("'" + std::string(what) + "' needs an open device, and line " + std::to_string(dev_line_) +
                " closed it; add 'open' first");
  Action a;
  a.op = Op::Open;
  a.implicit = true;
  a.text = "open (before the first use of the device)";
  add(std::move(a));
  dev_ = Dev::Open;
  // Remembers the line that caused the implicit open, so that a later 'open' can be refused with a
  // pointer to it.
  dev_line_ = line_;
  return true;
}

// Reads a key and builds the label shown in the run's output. The position moves on only when a
// key was read.
bool Parser::key(const std::vector<Token>& t, std::size_t* i, int* code, std::string* label) {
  if (*i >= t.size()) return fail("missing key (a code 0..255 or a key symbol)");
  const std::string_view s = t[*i].text;
  long long v;
  // Codes are tried before symbols, so a bare 5 means code 5 and not the digit key.
  if (parse_integer(s, 0, 255, &v)) {
    *code = static_cast<int>(v);
    *label = hex_code(*code);
    if (env_.keymap)
      *label += env_.keymap->symbol[*code] ? " " + key_symbol_label(env_.keymap->symbol[*code])
                                           : std::string(" (no key)");
    ++*i;
    return true;
  }
  // A second, much wider parse separates a number out of range from a misspelt name: 300 is
  // reported as out of range, not as an unknown key.
  if (parse_integer(s, LLONG_MIN / 2, LLONG_MAX / 2, &v, true))
    return fail("key code " + std::string(s) + " is out of range 0..255");
  DFBInputDeviceKeySymbol sym;
  if (!parse_key_symbol(s, &sym)) {
    std::string what = "unknown key '" + std::string(s) + "': expected a code 0..255 or a key symbol";
    const std::string hint = closest_key_symbol_name(s);
    if (!hint.empty()) what += " (did you mean " + hint + "?)";
    return fail(what);
  }
  // Without a keymap no symbol can be resolved, so even a valid name ends in the error below.
  const int c = env_.keymap ? env_.keymap->code_of(sym) : -1;
  if (c < 0) return fail("key " + key_symbol_label(sym) + " is not in the keymap: give its code instead");
  *code = c;
  *label = hex_code(c) + " " + key_symbol_label(sym);
  ++*i;
  return true;
}

bool parse_number_unit(std::string_view num, std::string_view unit, Duration* out, std::string* why,
                       unsigned flags = KEYPAD_DURATION_CYCLES, uint64_t max_us = kMaxMicroseconds) {
  // Number and unit are glued together again, so "1.5 s" and "1.5s" go through the same parser and
  // get the same verdict.
  const std::string whole = std::string(num) + std::string(unit);
  char reason[256];
  int cycles = 0;
  // A nonzero return means failure, with the explanation in reason. The cycles flag is copied out
  // only after success.
  if (keypad_parse_duration(whole.data(), whole.size(), flags, max_us, &out->value,
                            &cycles, reason, sizeof reason) != 0) {
    *why = reason;
    return false;
  }
  out->cycles = cycles != 0;
  return true;
}

}  // namespace

bool parse_duration(std::string_view text, Duration* out, std::string* why) {
  return parse_number_unit(text, "", out, why);
}

namespace {

// Reads one or two words. With interval set, cycles are refused, since an interval cannot be
// measured in itself.
bool Parser::duration(const std::vector<Token>& t, std::size_t* i, std::string_view what, Duration* d,
                      bool interval) {
  if (*i >= t.size()) return fail("missing " + std::string(what));
  std::string why;
  const unsigned flags = interval ? 0u : KEYPAD_DURATION_CYCLES;
  // The interval is stored in 32 bits; this bound is what makes the narrowing cast in the
  // 'interval' command lossless.
  const uint64_t max_us = interval ? UINT32_MAX : kMaxMicroseconds;
  bool ok;
  // Two words are joined only if the first is a plain number and the second a known unit. In "hold
  // 5 30ms repeat-after 10 ms" the 30ms therefore stands alone, while 10 and ms are taken
  // together.
  if (is_number_text(t[*i].text) && *i + 1 < t.size() && is_unit(t[*i + 1].text)) {
    ok = parse_number_unit(t[*i].text, t[*i + 1].text, d, &why, flags, max_us);
    *i += 2;
  } else {
    ok = parse_number_unit(t[*i].text, "", d, &why, flags, max_us);
    *i += 1;
  }
  if (!ok) return fail(why);
  return true;
}

bool Parser::to_cycles(const Duration& d, std::string_view what, uint64_t* cycles) {
  uint64_t n;
  if (d.cycles) {
    n = d.value;
  } else if (d.value == 0) {
    // Zero is handled before the interval is looked at, so a time of 0 converts even when the
    // interval is 0 and the division below would be impossible.
    n = 0;
  } else if (interval_ == 0) {
    return fail("the interval is 0 (" +
                (interval_line_ ? "line " + std::to_string(interval_line_) : std::string("--interval")) +
                "), so a time such as " + format_duration(d.value) + " makes no number of cycles: write " +
                std::string(what) + " in cycles (e.g. '5 cycles')");
  } else {
    // Rounds up, so a time that is not a multiple of the interval gets a last full cycle: 25 ms at
    // 10 ms gives (25000 + 9999) / 10000 = 3.
    n = (d.value + interval_ - 1) / interval_;
  }
  if (n > kMaxCyclesPerLine)
    return fail(std::string(what) + " is " + std::to_string(n) + " cycles, more than the " +
                std::to_string(kMaxCyclesPerLine) + " a line may run");
  *cycles = n;
  return true;
}

// Reads the outcome from word i on: 0 for a line in a 'trace' block, 1 after the word 'cycle'.
bool Parser::raw_outcome(const std::vector<Token>& t, std::size_t i, int32_t* result, int* keyb, int* rep,
                         uint64_t* count) {
  // This check covers the unguarded accesses to t[i] below, since result, key and repeat take one
  // word each.
  if (t.size() < i + 3) return fail("expected 'RESULT KEY REPEAT [xN]'");
  long long v;
  // The range spans signed and unsigned 32-bit notation, so -1 and 0xFFFFFFFF both end up as the
  // result -1.
  if (!parse_integer(t[i].text, INT32_MIN, UINT32_MAX, &v, true))
    return fail("bad read result '" + std::string(t[i].text) + "': expected a 32-bit integer");
  *result = static_cast<int32_t>(static_cast<uint32_t>(v));
  ++i;
  if (t[i].text == "-") {
    *keyb = kLeave;
    ++i;
  } else {
    std::string label;
    if (!key(t, &i, keyb, &label)) return false;
  }
  if (t[i].text == "-") {
    *rep = kLeave;
  } else if (parse_integer(t[i].text, 0, 255, &v)) {
    *rep = static_cast<int>(v);
  } else {
    return fail("bad repeat byte '" + std::string(t[i].text) + "': expected 0..255 or '-'");
  }
  ++i;
  *count = 1;
  if (i < t.size()) {
    const std::string_view s = t[i].text;
    // The count needs its x and at least one digit. x0 is refused, so a raw outcome stands for at
    // least one cycle.
    if (s.size() < 2 || s[0] != 'x' || !parse_integer(s.substr(1), 1, static_cast<long long>(kMaxCyclesPerLine), &v))
      return fail("unexpected '" + std::string(s) + "' after the outcome (a count is written x1.." +
                  std::to_string(kMaxCyclesPerLine) + ")");
    *count = static_cast<uint64_t>(v);
    ++i;
  }
  return no_more(t, i, "the count");
}

// "0x40044407 (KEYPAD_IOC_SET_ACTIVE)", "0x40044408 (_IOW 'D' 8, 4 bytes)".
std::string describe_request(uint32_t req) {
  char buf[96];
  if (req == KEYPAD_IOC_SET_ACTIVE) {
    std::snprintf(buf, sizeof buf, "0x%08X (KEYPAD_IOC_SET_ACTIVE)", req);
    return buf;
  }
  // Indexed by the request's top two bits, which can only be 0 to 3. For 0x40044408 they are 01,
  // giving _IOW; the next 14 bits give 4 bytes, then 0x44 is 'D' and the low byte is 8.
  static const char* const kDir[4] = {"_IO", "_IOW", "_IOR", "_IOWR"};
  const unsigned type = (req >> 8) & 0xFF;
  char tc[8];
  // Printable characters are quoted; the space, control bytes and anything from 0x7F up appear as
  // hex.
  if (type >= 0x21 && type < 0x7F) std::snprintf(tc, sizeof tc, "'%c'", static_cast<char>(type));
  else std::snprintf(tc, sizeof tc, "0x%02X", type);
  std::snprintf(buf, sizeof buf, "0x%08X (%s %s %u, %u bytes)", req, kDir[req >> 30], tc, req & 0xFF,
                (req >> 16) & 0x3FFF);
  return buf;
}

// Writes the outcome back in the script's own notation, with '-' for a byte left alone and the
// count dropped when it is 1.
std::string outcome_text(int32_t result, int keyb, int rep, uint64_t count) {
  std::string s = std::to_string(result) + " " + (keyb == kLeave ? std::string("-") : hex_code(keyb)) + " " +
                  (rep == kLeave ? std::string("-") : std::to_string(rep));
  if (count != 1) s += " x" + std::to_string(count);
  return s;
}

bool Parser::trace_line(const std::vector<Token>& t) {
  if (t[0].text == "end") {
    // An empty block has added no action, so trace_first_ then equals the list's size and there is
    // nothing to label.
    if (!no_more(t, 1, "'end'")) return false;
    // The block's first action announces the whole block.
    if (trace_first_ < out_->actions.size())
      out_->actions[trace_first_].text = "trace (line " + std::to_string(trace_line_) + "): " +
                                         cycles_text(trace_cycles_);
    trace_line_ = 0;
    return true;
  }
  int32_t r;
  int k, rep;
  uint64_t n;
  if (!raw_outcome(t, 0, &r, &k, &rep, &n)) {
    // The hint is added when the first word does not look like a number or '-', which suggests a
    // command written before the block was closed.
    if (!(t[0].text == "-" || t[0].text[0] == '-' || (t[0].text[0] >= '0' && t[0].text[0] <= '9')))
      *error_ += " (inside the 'trace' block of line " + std::to_string(trace_line_) + "; close it with 'end')";
    return false;
  }
  trace_cycles_ += n;
  // Outcomes are stored without text. The total is known only at 'end', which then writes the
  // heading into the block's first action.
  return add_cycles(r, k, rep, n, "");
}

bool Parser::command(const std::vector<Token>& t) {
  const std::string_view cmd = t[0].text;
  std::size_t i = 1;

  if (cmd == "open") {
    Action a;
    a.op = Op::Open;
    if (i < t.size()) {
      long long v;
      if (!parse_integer(t[i].text, 0, UINT32_MAX, &v))
        return fail("bad device number '" + std::string(t[i].text) + "'");
      a.device = static_cast<unsigned>(v);
      ++i;
    }
    if (!no_more(t, i, "'open'")) return false;
    // An implicit open counts too, so 'open' after a command that already needed the device is
    // refused.
    if (dev_ == Dev::Open)
      return fail("the device is already open (line " + std::to_string(dev_line_) + ")");
    a.text = a.device ? "open " + std::to_string(a.device) : "open";
    dev_ = Dev::Open;
    dev_line_ = line_;
    add(std::move(a));
    return true;
  }
  if (cmd == "close") {
    if (!no_more(t, i, "'close'")) return false;
    // Unlike commands that use the device, 'close' does not open it first; closing a device that
    // was never opened is an error.
    if (dev_ != Dev::Open) return fail("the device is not open");
    dev_ = Dev::Closed;
    dev_line_ = line_;
    Action a;
    a.op = Op::Close;
    a.text = "close";
    add(std::move(a));
    return true;
  }
  if (cmd == "interval") {
    Duration d;
    if (!duration(t, &i, "interval", &d, true) || !no_more(t, i, "the interval")) return false;
    // Updated during the parse as well as stored in an action: later lines need the value for
    // their cycle counts, and the host needs the action to apply it.
    interval_ = static_cast<uint32_t>(d.value);
    interval_line_ = line_;
    Action a;
    a.op = Op::Interval;
    a.interval_us = interval_;
    a.text = "interval " + format_duration(interval_) + " (" + std::to_string(interval_) + " us)";
    add(std::move(a));
    return true;
  }
  if (cmd == "callback") {
    if (i >= t.size() || (t[i].text != "keymap" && t[i].text != "none"))
      return fail("'callback' takes 'keymap' or 'none'");
    Action a;
    a.op = Op::Callback;
    a.use_keymap = t[i].text == "keymap";
    a.text = a.use_keymap ? "callback keymap" : "callback none";
    if (!no_more(t, i + 1, "'callback " + std::string(t[i].text) + "'")) return false;
    add(std::move(a));
    return true;
  }
  if (cmd == "ini") {
    if (i >= t.size()) return fail("'ini' takes a file name or 'none'");
    Action a;
    a.op = Op::Ini;
    // 'none' leaves the path empty, which means no file. A file really called none can be given as
    // ./none.
    if (t[i].text != "none") {
      std::string p(t[i].text);
      if (p[0] != '/' && !env_.base_dir.empty()) p = env_.base_dir + "/" + p;
      std::string why;
      // Tested while parsing, so an unreadable file is reported before the run has done anything.
      if (env_.check_file && !env_.check_file(p, &why)) return fail("cannot read '" + p + "': " + why);
      a.path = p;
    }
    if (!no_more(t, i + 1, "the file name")) return false;
    a.text = "ini " + std::string(t[i].text) + (dev_ == Dev::Open ? " (read at the next open)" : "");
    add(std::move(a));
    return true;
  }
  if (cmd == "press" || cmd == "hold") {
    int code;
    std::string label;
    if (!key(t, &i, &code, &label)) return false;
    // UINT64_MAX stands for no 'repeat-after'. It is larger than any permitted duration, so the
    // split below then yields no repeat part.
    uint64_t n = 1, r = UINT64_MAX;
    Duration d, rd;
    bool has_d = false;
    // 'repeat-after' is not taken for a duration here, which lets 'press' and 'hold' each give
    // their own message about it.
    if (i < t.size() && t[i].text != "repeat-after") {
      if (!duration(t, &i, "duration", &d) || !to_cycles(d, "the duration", &n)) return false;
      has_d = true;
    } else if (cmd == "hold") {
      return fail("'hold' needs a duration: hold KEY D [repeat-after R]");
    }
    if (cmd == "press" && i < t.size() && t[i].text == "repeat-after")
      return fail("'repeat-after' belongs to 'hold': hold KEY D repeat-after R");
    if (cmd == "hold" && i < t.size() && t[i].text == "repeat-after") {
      ++i;
      if (!duration(t, &i, "delay after 'repeat-after'", &rd) || !to_cycles(rd, "the repeat delay", &r)) return false;
      // Compared in cycles, after rounding. At an interval of 10 ms, a hold of 25 ms with a delay
      // of 21 ms is refused, because both come to 3 cycles.
      if (r >= n)
        return fail("'repeat-after' " + (rd.cycles ? cycles_text(r) : format_duration(rd.value)) +
                    " is not shorter than the hold (" + cycles_text(n) +
                    "): no report would carry the repeat flag; shorten it, or drop it for a hold without repeats");
    }
    if (!no_more(t, i, cmd == "press" ? "the duration" : "the hold")) return false;
    if (n == 0) return fail("'" + std::string(cmd) + "' needs a duration above 0");
    if (!need_device(cmd)) return false;
    std::string text = std::string(cmd) + " " + label;
    text += has_d ? " for " + (d.cycles ? cycles_text(n) : format_duration(d.value) + " (" + cycles_text(n) + ")")
                  : " for 1 cycle";
    // A hold becomes up to two actions. For 10 cycles with a delay of 3, the first 3 carry repeat
    // flag 0 and the other 7 carry flag 1, so the text says the flag starts at cycle 4.
    const uint64_t plain = r < n ? r : n;
    if (r != UINT64_MAX)
      text += r < n ? ", repeat flag from cycle " + std::to_string(r + 1) : ", no repeat report (the delay is as long)";
    if (plain > 0 && !add_cycles(1, code, 0, plain, text)) return false;
    // The text goes with whichever action comes first, so the line is announced once. With a delay
    // of 0 there is no plain part, and this action carries it.
    if (n > plain && !add_cycles(1, code, 1, n - plain, plain > 0 ? "" : text)) return false;
    return true;
  }
  if (cmd == "idle") {
    uint64_t n = 1;
    Duration d;
    bool has_d = false;
    if (i < t.size()) {
      if (!duration(t, &i, "duration", &d) || !to_cycles(d, "the duration", &n)) return false;
      has_d = true;
    }
    if (!no_more(t, i, "the duration") || !need_device(cmd)) return false;
    std::string text = "idle ";
    text += has_d && !d.cycles ? format_duration(d.value) + " (" + cycles_text(n) + ")" : cycles_text(n);
    // Reports result 0 and leaves both bytes untouched. Zero cycles are not refused here as they
    // are for 'press' and 'hold'.
    return add_cycles(0, kLeave, kLeave, n, text);
  }
  if (cmd == "cycle") {
    int32_t r;
    int k, rep;
    uint64_t n;
    if (!raw_outcome(t, 1, &r, &k, &rep, &n) || !need_device(cmd)) return false;
    return add_cycles(r, k, rep, n, "cycle " + outcome_text(r, k, rep, n));
  }
  if (cmd == "trace") {
    if (!no_more(t, i, "'trace' (its outcomes follow on the next lines)") || !need_device(cmd)) return false;
    trace_line_ = line_;
    trace_cycles_ = 0;
    // Taken after need_device(), which may have appended an implicit open; otherwise 'end' would
    // overwrite the text of that open.
    trace_first_ = out_->actions.size();
    return true;
  }
  if (cmd == "end") return fail("'end' without 'trace'");
  if (cmd == "pause" || cmd == "resume") {
    if (!no_more(t, i, "'" + std::string(cmd) + "'") || !need_device(cmd)) return false;
    Action a;
    a.op = Op::Ioctl;
    a.request = KEYPAD_IOC_SET_ACTIVE;
    a.arg = cmd == "pause" ? 0 : 1;
    a.text = std::string(cmd) + ": KEYPAD_IOC_SET_ACTIVE " + std::to_string(a.arg);
    add(std::move(a));
    return true;
  }
  if (cmd == "ioctl") {
    if (t.size() < 3) return fail("'ioctl' takes a request and an argument: ioctl 0x40044407 1");
    long long req, arg;
    if (t[1].text == "KEYPAD_IOC_SET_ACTIVE" || t[1].text == "SET_ACTIVE")
      req = KEYPAD_IOC_SET_ACTIVE;
    else if (!parse_integer(t[1].text, 0, UINT32_MAX, &req))
      return fail("bad request '" + std::string(t[1].text) + "': expected a 32-bit code, decimal or 0x hex");
    // The argument must fit a signed 32-bit integer, so all bits set is written -1; the unsigned
    // form accepted for read results is refused here.
    if (!parse_integer(t[2].text, INT32_MIN, INT32_MAX, &arg, true))
      return fail("bad argument '" + std::string(t[2].text) + "': expected a signed 32-bit integer");
    if (!no_more(t, 3, "the argument") || !need_device(cmd)) return false;
    Action a;
    a.op = Op::Ioctl;
    a.request = static_cast<uint32_t>(req);
    a.arg = static_cast<int32_t>(arg);
    a.text = "ioctl " + describe_request(a.request) + " " + std::to_string(a.arg);
    add(std::move(a));
    return true;
  }
  if (cmd == "clock") {
    if (i >= t.size() || (t[i].text[0] != '+' && t[i].text[0] != '-'))
      return fail("'clock' takes +D or -D, e.g. 'clock -5s'");
    const bool back = t[i].text[0] == '-';
    // Works on a copy of the words so that the sign can be cut off and the rest read as an
    // ordinary duration. A sign standing alone is dropped, which makes "- 5 s" equal to "-5s".
    std::vector<Token> rest(t.begin() + static_cast<std::ptrdiff_t>(i), t.end());
    rest[0].text.remove_prefix(1);
    if (rest[0].text.empty()) rest.erase(rest.begin());
    std::size_t j = 0;
    Duration d;
    if (!duration(rest, &j, "time after 'clock'", &d) || !no_more(rest, j, "the time")) return false;
    // duration() was allowed to accept cycles so that this clearer message can be given instead of
    // the general one.
    if (d.cycles) return fail("'clock' moves the clock by a time (us, ms or s), not cycles");
    Action a;
    a.op = Op::Clock;
    a.delta_us = back ? -static_cast<int64_t>(d.value) : static_cast<int64_t>(d.value);
    a.text = std::string("clock ") + (back ? "-" : "+") + format_duration(d.value);
    add(std::move(a));
    return true;
  }
  if (cmd == "echo") {
    Action a;
    a.op = Op::Echo;
    // The text as written, from the word after 'echo' to the comment.
    if (t.size() > 1) {
      // The words are views into the same line, so the span from the first to the last keeps the
      // blanks between them exactly as written.
      const char* from = t[1].text.data();
      const char* to = t.back().text.data() + t.back().text.size();
      a.text.assign(from, static_cast<std::size_t>(to - from));
    }
    add(std::move(a));
    return true;
  }
  std::string what = "unknown command '" + std::string(cmd) + "'";
  const std::string hint = closest_command(cmd);
  if (!hint.empty()) what += " (did you mean '" + hint + "'?)";
  return fail(what);
}

}  // namespace

bool parse_script(std::string_view text, const std::string& file, const ScriptEnv& env, Script* out,
                  std::string* error) {
  // Parsed into a local script that is moved out on success, so a failed parse leaves the caller's
  // *out as it was.
  Script s;
  Parser p(file, env, &s, error);
  if (!p.run(text)) return false;
  *out = std::move(s);
  return true;
}

std::string action_head(const Action& a) {
  return "> " + (a.line ? std::to_string(a.line) + ": " : std::string()) + printable(a.text);
}

std::string echo_line(const Action& a) { return "== " + printable(a.text); }

bool run_script(const Script& script, std::size_t first, ScriptHost& host, std::string* error) {
  for (std::size_t i = first; i < script.actions.size(); ++i) {
    const Action& a = script.actions[i];
    // Implicit actions are not asked about, so a stop cannot fall between an implicit open and the
    // action it was added for through that open. A stop counts as a normal end and returns true.
    if (a.line && host.stop_before(a)) return true;
    const std::string head = action_head(a);
    Step step = Step::Next;
    switch (a.op) {
      // Only open and cycles are handed the error pointer, so a host that fails in another step
      // has no message to pass through here.
      case Op::Open: step = host.open(a, head, error); break;
      case Op::Close: step = host.close(a, head); break;
      case Op::Interval:
      case Op::Callback: step = host.set_conf(a, head); break;
      case Op::Ini: step = host.ini(a, head); break;
      case Op::Cycles: step = host.cycles(a, head, error); break;
      case Op::Ioctl: step = host.ioctl(a, head); break;
      case Op::Clock: step = host.clock(a, head); break;
      case Op::Echo: host.echo(echo_line(a)); break;
    }
    if (step == Step::Fail) return false;
    // End finishes the run early but successfully; the remaining actions, including an implicit
    // close, are not carried out by this function.
    if (step == Step::End) return true;
  }
  return true;
}

}  // namespace keypad_demo
