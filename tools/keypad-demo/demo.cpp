// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// demo.cpp - the demo's session: runs key scripts against the module in the
// desktop host, stepping the polling loop cycle by cycle.
#include "demo.h"

#include <sys/stat.h>

#include <cinttypes>

extern "C" {
#include <direct/conf.h>
}

#include "drvSAR.h"
#include "ini_explain.h"
#include "keynames.h"
#include "textutil.h"

namespace keypad_demo {

using keypad_host::Event;
using keypad_host::Host;

// Keeps references to the options and the keymap, so the caller's objects must outlive the
// session. The interval and the configuration path are copied, because script steps change them
// while the options stay as given.
Session::Session(const Options& opt, const Keymap& keymap, FILE* out)
    : opt_(opt), keymap_(keymap), out_(out), interval_(opt.interval_us), ini_(opt.ini) {}

Session::~Session() {
  sar_stub_reset();
  host_.unload();
}

// Goes from a path to a session that do_open() can use: keymap, load, exports, long width, path
// and configuration, in that order. After a false result the exports in api_ are not ready for
// use.
bool Session::load(keypad_host::Pace pace, std::string* error) {
  install_keymap(keymap_);
  // libdirect's info lines ("Started 'keypad Input'") are not the module's.
  direct_config->quiet = static_cast<DirectMessageType>(direct_config->quiet | DMT_INFO);
  sar_stub_reset();
  const std::string path = opt_.module.empty() ? Host::default_module_path() : opt_.module;
  if (std::string why; !check_loadable(path, &why)) {
    *error = printable(path) + ": " + why;
    return false;
  }
  if (!host_.load(path, pace, error)) return false;
  api_ = host_.exports();
  if (!api_.complete()) {
    *error = "the module does not export all of its ten names";
    return false;
  }
  t0_ = host_.now_us();
  // The module reads its configuration as on the device, whose long has 32
  // bits, unless the desktop's reading is asked for.
  host_.set_long_bits(opt_.desktop_long ? 0 : kDeviceLongBits);
  host_.set_ini_path(ini_.empty() ? "/dev/null" : ini_);
  host_.set_config(callback(), interval_);
  return true;
}

// Time since the load with the script's clock steps taken out. Example: 2 s after the load the
// clock is set 5 s ahead; the host then reads t0_ + 7 s, clock_shift_ is 5 s, and the result is
// still 2 s.
int64_t Session::now_rel() const {
  return static_cast<int64_t>(host_.now_us() - t0_) - clock_shift_;
}

std::string Session::cycle_label() const { return host_.is_open() ? std::to_string(host_.cycles()) : "-"; }

void Session::line_at(int64_t t_us, const std::string& cycle, const std::string& text) {
  // The lock keeps a line whole when several threads print. raw() takes the same non-recursive
  // lock, so neither may call the other while holding it.
  std::lock_guard<std::mutex> g(out_lock_);
  std::fprintf(out_, "%12s %6s  %s\n", format_seconds(t_us).c_str(), cycle.c_str(), text.c_str());
  flush_output(out_);
}

void Session::line(const std::string& text) { line_at(now_rel(), cycle_label(), text); }

void Session::raw(const std::string& text) {
  std::lock_guard<std::mutex> g(out_lock_);
  std::fprintf(out_, "%s\n", text.c_str());
  flush_output(out_);
}

std::string Session::code_label(int code) const {
  std::string s = hex_code(code);
  // The mask keeps the index within 0 to 255 even for a code such as -1; the symbol found is used
  // only if the code itself lies in that range.
  const DFBInputDeviceKeySymbol sym = keymap_.symbol[code & 0xFF];
  if (code >= 0 && code <= 255 && sym) s += " " + key_symbol_label(sym);
  return s;
}

// Prints an event at its own time and cycle, since the step that produced it is already over; a
// stored cycle 0 is shown as 1. The press and release totals for summary() grow here.
void Session::print_event(const Event& e) {
  const char* kind = e.received.type == DIET_KEYPRESS     ? "press  "
                     : e.received.type == DIET_KEYRELEASE ? "release"
                                                          : "event  ";
  const int code = e.received.key_code;
  DFBInputDeviceKeySymbol sym = (e.delivered.flags & DIEF_KEYSYMBOL) ? e.delivered.key_symbol : keymap_callback(code);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s  0x%02X %s", kind, static_cast<unsigned>(code) & 0xFFFFFFFFu,
                key_symbol_label(sym).c_str());
  if (e.received.type == DIET_KEYPRESS) ++presses_;
  if (e.received.type == DIET_KEYRELEASE) ++releases_;
  line_at(static_cast<int64_t>(e.time_us - t0_) - clock_shift_, std::to_string(e.cycle + 1), buf);
}

namespace {

// A record in words, for the line that compares two readings.
std::string record_words(const MultiFuncKeyInfo& r) {
  if (!r.bEnable) return "the feature off";
  return "the feature on (trigger " + hex_code(r.u8NorvikKeycode) + ", a tap " + hex_code(r.u8OriKeycode) +
         ", a hold of " + format_duration(r.u32TimeBound) + " " + hex_code(r.u8ExtKeycode) + ")";
}

}  // namespace

// Looks first at what the file system says, then at this program's own reading of the text. The
// result starts with a colon because do_open() puts it straight after the file name.
std::string Session::mfk_off_reason(const std::string& path) const {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return ": the file cannot be read";
  if (!S_ISREG(st.st_mode))
    return std::string(S_ISDIR(st.st_mode) ? ": a directory" : S_ISFIFO(st.st_mode) ? ": a FIFO" : ": a device") +
           ", not a regular file: the module takes it for no file";
  std::string text, e;
  // The two failures are told apart by the wording of read_file()'s message, so changing the
  // phrase ": larger than " there would turn the size reason into "cannot be read".
  if (!read_file(path, &text, &e, KEYPAD_INI_MAX_BYTES))
    return e.find(": larger than ") != std::string::npos
               ? ": larger than " + std::to_string(KEYPAD_INI_MAX_BYTES) + " bytes: the module reads no file this large"
               : ": the file cannot be read";
  const IniReading r = explain_ini(scan_ini(text), opt_.desktop_long ? static_cast<int>(sizeof(long) * 8)
                                                                     : kDeviceLongBits);
  // The first warning names the cause; a plain selection 0 is a note.
  const Finding* why = nullptr;
  // The findings come sorted by line with those about the whole file last, so this picks the
  // warning nearest the top.
  for (const Finding& f : r.findings)
    if (f.warning && !why) why = &f;
  for (const Finding& f : r.findings)
    if (!why && f.text.find("off") != std::string::npos) why = &f;
  if (!why) return ": the loader's record is off";
  std::string t = why->text.substr(0, why->text.find('\n'));
  return (why->line ? ":" + std::to_string(why->line) : std::string()) + ": " + t;
}

// Loads the record itself before the open, because the mfk lines and decide_mfk() work from this
// copy. Only a negative result fails the step; any other result than KEYPAD_DFB_OK is printed and
// the script goes on.
bool Session::do_open(unsigned number, std::string* error) {
  mfk_ = api_.load_multi_func_key_info();  // the same file that the polling thread loads at its start
  // The other long's reading of the same file, for the line that says so.
  MultiFuncKeyInfo other = mfk_;
  // The long width is switched for this one load and put back before the open. Left switched, the
  // polling thread would load the other reading at its start while mfk_ held this one.
  if (!ini_.empty()) {
    host_.set_long_bits(opt_.desktop_long ? kDeviceLongBits : 0);
    other = api_.load_multi_func_key_info();
    host_.set_long_bits(opt_.desktop_long ? 0 : kDeviceLongBits);
  }
  host_.clear_events();
  // The module writes to stdout by itself. Flushing out_ before the open and stdout after it keeps
  // the lines in the order in which they arose.
  flush_output(out_);
  const int r = host_.open(number);
  flush_output(stdout);  // the module's status line
  if (r < 0) {
    *error = "the host could not open the device";
    return false;
  }
  thread_ = host_.threads_running() > 0;
  no_thread_said_ = false;
  pic_.opens.push_back(now_rel());
  std::string t = "open -> " + result_text(r);
  if (r == KEYPAD_DFB_OK) {
    t += thread_ ? ": polling thread \"keypad Input\" runs, interval " + format_duration(interval_)
                 : ": no polling thread (no key-symbol callback), no key will be read";
  }
  line(t);
  // True only for a file that the two widths read differently, for instance a selection of
  // 4294967297, which is 1 with 64 bits but 2147483647, out of range, with 32.
  if (!same_record(mfk_, other)) {
    const std::string here = std::to_string(sizeof(long) * 8) + "-bit long";
    const std::string file = printable(ini_);
    if (opt_.desktop_long)
      line("mfk   desktop reading (" + here + ", --desktop-long): " + file + " loads " + record_words(mfk_) +
           "; the device (32-bit long) loads " + record_words(other) + " (keypad-ini " + file + " explains)");
    else
      line("mfk   device reading (32-bit long): " + file + " loads " + record_words(mfk_) + "; this desktop's " +
           here + " would load " + record_words(other) + " (--desktop-long runs with that; keypad-ini " + file +
           " explains)");
  }
  if (!mfk_.bEnable && !ini_.empty() && r == KEYPAD_DFB_OK && thread_)
    line("mfk   off: " + printable(ini_) + printable(mfk_off_reason(ini_)) + " (keypad-ini " +
         printable(ini_) + " explains)");
  if (mfk_.bEnable) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "mfk   on: trigger %s; a tap gives %s, a hold of %s gives %s",
                  code_label(mfk_.u8NorvikKeycode).c_str(), code_label(mfk_.u8OriKeycode).c_str(),
                  format_duration(mfk_.u32TimeBound).c_str(), code_label(mfk_.u8ExtKeycode).c_str());
    line(buf);
    pic_.info = mfk_;
    pic_.interval_us = interval_;
  }
  return true;
}

// Clearing thread_ matters for cycles that follow a close: run_cycles() then only lets the time
// pass.
void Session::do_close() {
  host_.close();
  thread_ = false;
}

int Session::do_ioctl(uint32_t request, int32_t arg, const std::string& what) {
  const int r = host_.ioctl(request, arg);
  std::string t = what + " -> " + result_text(r);
  if (host_.is_open()) t += host_.device_active() ? " (active 1: live)" : " (active 0: paused)";
  line(t);
  return r;
}

// Puts a decision into words without changing the session. *code stays -1 unless the decision is
// Long or Short, which is how mfk_cycle() knows that a code was given; kb is 0xFF when there is no
// key byte.
std::string Session::mfk_text(const MfkDecision& d, const KeypadTimingSnapshot& g1, int kb, bool read,
                              int* code) const {
  const uint32_t bound = mfk_.u32TimeBound;
  std::string t;
  *code = -1;
  switch (d.cmd) {
    case MfkDecision::None:
      break;
    case MfkDecision::Begin:
      t = "begin: trigger " + code_label(mfk_.u8NorvikKeycode) + " read" +
          (g1.pre_repeat ? " (a repeat report)" : "") + "; timing against the bound of " + format_duration(bound);
      break;
    case MfkDecision::Wait: {
      constexpr int kWidth = 20;
      int n = kWidth;
      // The bar fills in proportion: 250000 us against a bound of 1000000 us gives 5 marks and 15
      // dots. From the bound on it stays full, and as elapsed < bound implies a bound above 0, the
      // division has no zero case.
      if (d.elapsed < bound) n = static_cast<int>(static_cast<long double>(d.elapsed) * kWidth / bound);
      t = "[" + std::string(static_cast<std::size_t>(n), '#') + std::string(static_cast<std::size_t>(kWidth - n), '.') +
          "] " + format_duration(d.elapsed) + " / " + format_duration(bound) + " held";
      break;
    }
    case MfkDecision::Long:
      *code = mfk_.u8ExtKeycode;
      if (d.row == 1)
        t = "long: a repeat report after " + format_duration(d.elapsed) +
            (d.counter_fired ? " (the repeat counter set the flag: it had counted two repeat reports or more)" : "");
      else if (d.elapsed > (UINT64_MAX >> 1))
        t = "long: the wall clock went back " + format_duration(0 - d.elapsed) +
            " behind the begin, so the elapsed time wraps to " + std::to_string(d.elapsed) + " us >= " +
            format_duration(bound);
      else
        t = "long: held " + format_duration(d.elapsed) + " >= " + format_duration(bound);
      break;
    case MfkDecision::Short:
      *code = mfk_.u8OriKeycode;
      if (d.row == 4)
        t = "short: the cycle before was a repeat report, after " + format_duration(d.elapsed) + " < " +
            format_duration(bound);
      else if (kb == 0xFF)
        // Only a read of the trigger is held against the bound: a release
        // is short however long the trigger was held.
        t = std::string(read ? "short: released" : "short: no read (device paused)") + " after " +
            format_duration(d.elapsed) +
            (d.elapsed < bound ? " < " + format_duration(bound)
                               : " (the bound of " + format_duration(bound) + " is held only against reads of the trigger)");
      else
        t = "short: another key, " + code_label(kb) + ", read after " + format_duration(d.elapsed);
      break;
  }
  if (*code >= 0) {
    t += " -> " + code_label(*code);
    if (d.row == 2 && kb != 0xFF) t += " in its place";
  }
  if (!d.consistent) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "%s[unexpected: after the cycle the module holds bMultiFuncKeyHandling %u, u64ElapsedTime %" PRIu64
                  "]",
                  t.empty() ? "" : " ", g1.handling, g1.elapsed);
    t += buf;
  }
  return t;
}

// Takes the timing state before (g0) and after (g1) one cycle, words the decision, counts it and
// records a sample for the picture. run_cycles() calls it before printing the cycle's events, so
// the mfk line stands above them.
void Session::mfk_cycle(const KeypadTimingSnapshot& g0, const KeypadTimingSnapshot& g1, bool read,
                        const Action& a, const std::vector<Event>& events) {
  const MfkDecision d = decide_mfk(mfk_, g0, g1, read, a.result, a.key, a.repeat);
  const int kb = read && a.key != kLeave ? a.key : 0xFF;
  if (d.cmd != MfkDecision::None || g0.handling || g1.handling) mfk_took_part_ = true;
  MfkSample s;
  s.t_us = now_rel();
  // A read whose result is not 1 counts as the trigger or as a key only if a timing was already
  // running before the cycle.
  s.trigger = read && kb == mfk_.u8NorvikKeycode && (a.result == 1 || g0.handling == 1);
  if (read && !s.trigger && kb != 0xFF && (a.result == 1 || g0.handling == 1)) s.key = kb;
  s.repeat = g1.pre_repeat != 0;
  s.paused = !read;
  s.timing = g1.handling == 1;
  s.by_repeat = d.cmd == MfkDecision::Long && d.row == 1;
  if (d.cmd == MfkDecision::Short && d.row == 2 && kb != 0xFF) s.replaced = kb;
  int code;
  std::string t = mfk_text(d, g1, kb, read, &code);
  if (code >= 0) {
    bool sent = false;
    // A decision is not yet an event: its code counts as dispatched only if a press with that code
    // is among this cycle's events.
    for (const auto& e : events) sent |= e.received.type == DIET_KEYPRESS && e.received.key_code == code;
    if (!sent) {
      // The order matters: the pause and the two codes that are never dispatched are ruled out
      // first, so that the callback is named only for what remains.
      if (!host_.device_active()) t += " (not dispatched: the device is paused)";
      else if (code == 0xFF) t += " (not dispatched: 0xFF is no code)";
      else if (code == 0x00) t += " (not dispatched: code 0x00 never is)";
      else t += " (not dispatched: the callback refuses it)";
    }
    if (d.cmd == MfkDecision::Short) ++shorts_;
    else ++longs_;
    s.emitted = code;
    s.long_press = d.cmd == MfkDecision::Long;
    s.dispatched = sent;
  }
  if (!t.empty()) line("mfk   " + t);
  if (!opt_.svg.empty()) pic_.samples.push_back(s);
}

// Runs the action cycle by cycle: set the stub, take a snapshot, step, take another, collect the
// events. The two snapshots must enclose a single step, or a decision could not be tied to its
// cycle.
bool Session::run_cycles(const Action& a, std::string* error) {
  uint64_t reads_here = 0, events_here = 0;
  mfk_took_part_ = false;
  for (uint64_t k = 0; k < a.count; ++k) {
    if (!thread_) {
      // Nothing polls: the time passes all the same.
      if (!no_thread_said_) line("no polling thread: the keypad is not read");
      no_thread_said_ = true;
      // The remaining cycles pass in one go: 50 cycles at 20000 us advance the clock by 1000000
      // us. cycles_ is not raised, as nothing was polled.
      host_.advance_us(static_cast<uint64_t>(a.count - k) * interval_);
      return true;
    }
    sar_stub_set_idle(a.result, a.key, a.repeat);
    const KeypadTimingSnapshot g0 = keypad_host::read_timing(api_);
    const uint64_t reads = sar_stub_reads();
    if (!host_.step(1)) {
      *error = "the polling thread did not come back from cycle " + std::to_string(host_.cycles() + 1);
      return false;
    }
    const bool read = sar_stub_reads() != reads;
    const KeypadTimingSnapshot g1 = keypad_host::read_timing(api_);
    const std::vector<Event> events = host_.events();
    // Emptied after each step, so that the copy holds the events of one cycle and none is printed
    // twice.
    host_.clear_events();
    ++cycles_;
    reads_ += read;
    reads_here += read;
    if (mfk_.bEnable) mfk_cycle(g0, g1, read, a, events);
    events_here += events.size();
    for (const auto& e : events) {
      print_event(e);
      if (!opt_.svg.empty() && e.received.type == DIET_KEYPRESS)
        pic_.presses.emplace_back(static_cast<int64_t>(e.time_us - t0_) - clock_shift_, e.received.key_code);
    }
  }
  sar_stub_set_idle(0, SAR_STUB_LEAVE, SAR_STUB_LEAVE);
  const std::string times = std::to_string(reads_here) + (reads_here == 1 ? " read" : " reads");
  // Explains silence once the cycles are over: no read because of the pause, or reads without an
  // event. The second line is left out if the multi-function stage acted, since mfk_cycle() has
  // then reported on it.
  if (a.count && !reads_here && !host_.device_active() && a.result == 1) {
    line("no read in " + std::to_string(a.count) + (a.count == 1 ? " cycle" : " cycles") + ": the device is paused");
  } else if (reads_here && !events_here && a.result == 1 && a.key != kLeave && !mfk_took_part_) {
    if (const std::string why = no_event_reason(a.key); !why.empty()) line(times + ", no event: " + why);
  }
  return true;
}

std::string Session::no_event_reason(int code) const {
  if (code == 0x00 || code == 0xFF) return "code " + hex_code(code) + " is never dispatched (the callback is not asked)";
  if (!callback()) return "no key-symbol callback is set, and the built-in one answers 0";
  if (!keymap_callback(code)) return "the key-symbol callback answers 0 for " + hex_code(code);
  return "";
}

// Needs a successful load() but no open. The loop loads each file without an early stop, and the
// session's own path is put back afterwards so that the next open is not affected.
bool Session::mfk_on_with(const std::vector<std::string>& inis) {
  bool on = false;
  for (const std::string& path : inis) {
    host_.set_ini_path(path.empty() ? "/dev/null" : path);
    on |= api_.load_multi_func_key_info().bEnable != 0;
  }
  host_.set_ini_path(ini_.empty() ? "/dev/null" : ini_);
  return on;
}

void Session::say(const Action& a, const std::string& head) {
  if (!opt_.quiet && !a.text.empty()) line(head);
}

Step Session::open(const Action& a, const std::string& head, std::string* error) {
  say(a, head);
  return do_open(a.device, error) ? Step::Next : Step::Fail;
}

Step Session::close(const Action& a, const std::string& head) {
  say(a, head);
  do_close();
  return Step::Next;
}

Step Session::set_conf(const Action& a, const std::string& head) {
  if (a.op == Op::Interval) interval_ = a.interval_us;
  else use_keymap_ = a.use_keymap;
  host_.set_config(callback(), interval_);
  // The host's configuration counts at the next open; a device that is already open has to be told
  // through the module's own function.
  if (host_.is_open()) api_.set_keypad_conf(callback(), interval_);
  if (!opt_.quiet) line(head + (host_.is_open() ? " (driver_set_keypad_conf)" : " (host configuration, read at open)"));
  return Step::Next;
}

// Changes the path for the next open; mfk_ keeps the record of the last open until do_open() runs
// again.
Step Session::ini(const Action& a, const std::string& head) {
  ini_ = a.path;
  host_.set_ini_path(ini_.empty() ? "/dev/null" : ini_);
  say(a, head);
  return Step::Next;
}

Step Session::cycles(const Action& a, const std::string& head, std::string* error) {
  say(a, head);
  return run_cycles(a, error) ? Step::Next : Step::Fail;
}

Step Session::ioctl(const Action& a, const std::string& head) {
  do_ioctl(a.request, a.arg, head);
  return Step::Next;
}

// Moves the host clock and adds the same amount to clock_shift_, so now_rel() gives the same time
// before and after. A step of -3 s works through the unsigned cast: the addition wraps and the
// clock lands 3 s earlier.
Step Session::clock(const Action& a, const std::string& head) {
  if (!opt_.svg.empty()) pic_.clock_steps.emplace_back(now_rel(), a.delta_us);
  host_.set_time_us(host_.now_us() + static_cast<uint64_t>(a.delta_us));
  clock_shift_ += a.delta_us;
  say(a, head);
  return Step::Next;
}

void Session::echo(const std::string& text) {
  if (!opt_.quiet && text != "== ") line(text);
}

// *code counts only when the result is false: it holds the runtime code from the start and still
// does on success. A picture that cannot be written changes it to the usage code.
bool Session::run(const Script& script, std::string* error, int* code) {
  *code = kExitRuntime;
  if (!run_script(script, 0, *this, error)) return false;
  if (!opt_.svg.empty()) {
    pic_.interval_us = interval_;
    if (!write_svg(opt_.svg, pic_, error)) {
      *error = "--svg: " + *error;
      *code = kExitUsage;
      return false;
    }
  }
  return true;
}

void Session::summary() {
  auto count = [](uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::string s = "# " + count(cycles_, "cycle", "cycles") + ", " + count(reads_, "read", "reads") + ", " +
                  count(presses_, "press", "presses") + ", " + count(releases_, "release", "releases");
  if (shorts_ || longs_)
    s += "; multi-function key: " + std::to_string(shorts_) + " short, " + std::to_string(longs_) + " long";
  raw(s);
}

}  // namespace keypad_demo
