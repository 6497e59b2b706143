// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// live.cpp - keypad-demo --live: keys typed on the terminal held down on the
// SAR keypad stand-in, in real time.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "demo.h"
#include "drvSAR.h"
#include "keynames.h"
#include "live_keys.h"
#include "textutil.h"

namespace keypad_demo {
namespace {

uint64_t mono_us() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// One entry of the recording: a run of equal reads, or a host request.
struct Rec {
  enum Kind { Reads, Pause, Resume, Idle } kind;
  int result = 0, key = kLeave, repeat = kLeave;
  uint64_t count = 0;
};

// What the keypad reports, decided by the keyboard; read by the polling
// thread through the SAR stand-in's source hook.
struct Keypad {
  std::mutex m;
  LiveKeys keys;
  bool recording = false;
  std::vector<Rec> rec;
};
Keypad g_pad;

void record(int result, int k, int r);

// The multi-function key seen from the reads.  Each read comes before the
// stage of its cycle; the stage's decision is taken from the globals after
// it: at a dispatch of that cycle (so that a decision is printed before the
// press it caused), else at the next cycle's read.  Used on the polling
// thread only.
struct MfkWatch {
  Session* session = nullptr;
  bool pending = false;         // a read whose stage is not yet explained
  KeypadTimingSnapshot before;  // the globals at that read (before its stage)
  uint64_t cycle = 0;           // its cycle (1 = the first read after the open)
  int64_t t_us = 0;             // and its time
  int result = 0, key = kLeave, repeat = kLeave;
};
MfkWatch g_watch;

// Explain the pending read's stage from the globals after it.
void watch_resolve() {
  Session* s = g_watch.session;
  if (!s || !g_watch.pending) return;
  g_watch.pending = false;
  const KeypadTimingSnapshot now = keypad_host::read_timing(s->api());
  const MfkDecision d = decide_mfk(s->mfk(), g_watch.before, now, true, g_watch.result, g_watch.key, g_watch.repeat);
  if (d.cmd == MfkDecision::Wait || d.cmd == MfkDecision::None) return;
  const int kb = g_watch.key != kLeave ? g_watch.key : 0xFF;
  int code;
  const std::string t = s->mfk_text(d, now, kb, true, &code);
  s->count_decision(d);
  s->line_at(g_watch.t_us, std::to_string(g_watch.cycle), "mfk   " + t);
}

void watch_read(int result, int key, int repeat) {
  Session* s = g_watch.session;
  if (!s || !s->mfk().bEnable) return;
  const uint64_t cycle = s->host().cycles() + 1;
  // The stage of the cycle before, unless a cycle without a read (paused)
  // came between: its stage went unseen.
  if (g_watch.pending && g_watch.cycle + 1 == cycle) watch_resolve();
  g_watch.pending = true;
  g_watch.before = keypad_host::read_timing(s->api());
  g_watch.cycle = cycle;
  g_watch.t_us = s->now_rel();
  g_watch.result = result;
  g_watch.key = key;
  g_watch.repeat = repeat;
}

// At a dispatch: the stage of the dispatching cycle has run.
void watch_event(const keypad_host::Event& e) {
  if (g_watch.pending && g_watch.cycle == e.cycle + 1) watch_resolve();
}

int pad_source(void*, uint8_t* key, uint8_t* repeat) {
  int result = 0, k = kLeave, r = kLeave;
  {
    std::lock_guard<std::mutex> g(g_pad.m);
    int code, rep;
    if (g_pad.keys.report(mono_us(), &code, &rep)) {
      *key = static_cast<uint8_t>(code);
      *repeat = static_cast<uint8_t>(rep);
      result = 1;
      k = code;
      r = rep;
    }
    record(result, k, r);
  }
  watch_read(result, k, r);
  return result;
}

// Called with g_pad.m held.
void record(int result, int k, int r) {
  if (g_pad.recording) {
    auto& v = g_pad.rec;
    if (!v.empty() && v.back().kind == Rec::Reads && v.back().result == result && v.back().key == k &&
        v.back().repeat == r)
      ++v.back().count;
    else
      v.push_back({Rec::Reads, result, k, r, 1});
  }
}

void pad_push(const Rec& r) {
  std::lock_guard<std::mutex> g(g_pad.m);
  if (g_pad.recording) g_pad.rec.push_back(r);
}

termios g_saved;
termios g_raw_settings;
bool g_raw = false;
volatile sig_atomic_t g_quit = 0;
volatile sig_atomic_t g_stop = 0;       // SIGTSTP from outside (kill, the shell)
volatile sig_atomic_t g_continued = 0;  // SIGCONT: after a stop the terminal may be cooked

void restore_terminal() {
  if (g_raw) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    g_raw = false;
  }
}

void on_signal(int) { g_quit = 1; }
void on_stop(int) { g_stop = 1; }
void on_continue(int) { g_continued = 1; }

// Ctrl-Z (raw mode reads it as a byte), or SIGTSTP: the terminal restored
// and the process stopped as a job is; at SIGCONT (fg, bg) raw mode again.
void suspend_job() {
  g_stop = 0;
  restore_terminal();
  std::fflush(stdout);
  struct sigaction dfl {}, old {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &old);
  raise(SIGTSTP);  // returns at SIGCONT
  sigaction(SIGTSTP, &old, nullptr);
}

// Raw mode again, after a stop (by Ctrl-Z, SIGTSTP or SIGSTOP: a shell
// resets the terminal of a job it stops).
void reenter_raw() {
  g_continued = 0;
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_raw_settings) == 0) g_raw = true;
}

int code_for(const Keymap& km, const TypedKey& t) {
  if (t.c) {
    const int k = km.code_of_key(t.c);
    if (k >= 0) return k;
    DFBInputDeviceKeySymbol s;
    if (parse_key_symbol(std::string(1, t.c), &s)) {
      const int c = km.code_of(s);
      if (c >= 0) return c;
    }
  }
  for (auto s : t.sym)
    if (s != DIKS_NULL && km.code_of(s) >= 0) return km.code_of(s);
  return -1;
}

// The recording as a key script; `replay` names the file it is saved in.
std::string recording_text(const std::string& replay, const Options& opt, const std::vector<Rec>& rec) {
  std::string o;
  auto put = [&o](const char* fmt, auto... a) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, a...);
    o += buf;
  };
  o += "# Recorded by keypad-demo --live: the keypad's reads, one line per run of equal\n";
  o += "# reads (RESULT KEY REPEAT xCOUNT), and the pauses.\n";
  o += "# Replay: keypad-demo --keymap " + opt.keymap + " " + replay + "\n";
  if (!opt.ini.empty()) {
    char* abs = realpath(opt.ini.c_str(), nullptr);
    o += "ini " + std::string(abs ? abs : opt.ini.c_str()) + "\n";
    std::free(abs);
  }
  put("interval %s\nopen\n", format_duration(opt.interval_us).c_str());
  bool in_trace = false;
  for (const Rec& r : rec) {
    if (r.kind == Rec::Reads) {
      if (!in_trace) o += "trace\n";
      in_trace = true;
      put("%d %s %s", r.result, r.key == kLeave ? "-" : hex_code(r.key).c_str(),
                   r.repeat == kLeave ? "-" : std::to_string(r.repeat).c_str());
      if (r.count != 1) put(" x%llu", static_cast<unsigned long long>(r.count));
      o += "\n";
      continue;
    }
    if (in_trace) o += "end\n";
    in_trace = false;
    if (r.kind == Rec::Pause) o += "pause\n";
    if (r.kind == Rec::Resume) o += "resume\n";
    if (r.kind == Rec::Idle && r.count) put("idle %llu cycles\n", static_cast<unsigned long long>(r.count));
  }
  if (in_trace) o += "end\n";
  o += "close\n";
  return o;
}

bool write_recording(const std::string& path, const Options& opt, const std::vector<Rec>& rec, std::string* err) {
  return write_output(path, recording_text(path, opt, rec), err);
}


// The live keys, one header line each: how to type the key, its code and
// symbol.
std::vector<std::string> key_lines(const Keymap& keymap) {
  std::vector<std::string> out;
  for (int c = 0; c < 256; ++c) {
    const DFBInputDeviceKeySymbol sym = keymap.symbol[c];
    if (!sym) continue;
    std::vector<std::string> ways;
    if (keymap.key[c]) ways.push_back(std::string("'") + keymap.key[c] + "'");
    if (sym >= 0x21 && sym < 0x7F && sym != 'p' && sym != 'q' && keymap.code_of_key(static_cast<char>(sym)) < 0 &&
        keymap.code_of(sym) == c)
      ways.push_back(std::string("'") + static_cast<char>(sym) + "'");
    // A character beyond ASCII, as UTF-8; a function key, Home ... by name.
    if (sym >= 0xA0 && sym < 0xD800 && keymap.code_of(sym) == c) {
      std::string u;
      if (sym < 0x800) {
        u += static_cast<char>(0xC0 | (sym >> 6));
      } else {
        u += static_cast<char>(0xE0 | (sym >> 12));
        u += static_cast<char>(0x80 | ((sym >> 6) & 0x3F));
      }
      u += static_cast<char>(0x80 | (sym & 0x3F));
      ways.push_back("'" + u + "'");
    }
    if (const char* name = special_key_name(sym); name && keymap.code_of(sym) == c) ways.push_back(name);
    static const struct {
      DFBInputDeviceKeySymbol a, b;
      const char* name;
    } kSpecial[] = {{DIKS_CURSOR_UP, DIKS_NULL, "Up"},        {DIKS_CURSOR_DOWN, DIKS_NULL, "Down"},
                    {DIKS_CURSOR_LEFT, DIKS_NULL, "Left"},    {DIKS_CURSOR_RIGHT, DIKS_NULL, "Right"},
                    {DIKS_RETURN, DIKS_OK, "Enter"},          {DIKS_TAB, DIKS_NULL, "Tab"},
                    {DIKS_BACKSPACE, DIKS_BACK, "Backspace"}, {DIKS_ESCAPE, DIKS_EXIT, "Escape"}};
    for (const auto& k : kSpecial) {
      // The special key presses its first symbol the keymap has, at its lowest code.
      const int first = keymap.code_of(k.a) >= 0 ? keymap.code_of(k.a) : k.b ? keymap.code_of(k.b) : -1;
      if (first == c) ways.push_back(k.name);
    }
    if (ways.empty()) continue;
    std::string w;
    for (const auto& x : ways) w += (w.empty() ? "" : " or ") + x;
    // Padded to 16 characters, not bytes: 'é' is one.
    std::size_t chars = 0;
    for (const char ch : w) chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    if (chars < 16) w.append(16 - chars, ' ');
    out.push_back("#   " + w + " " + hex_code(c) + " " + key_symbol_label(sym));
  }
  return out;
}

// The recording, where it was asked for; else in a file of its own named on
// standard error, else on standard output: a session is never lost.
int save_recording(Session& s, const Options& opt, const std::vector<Rec>& rec) {
  std::string err;
  if (write_recording(opt.record, opt, rec, &err)) {
    s.raw("# recorded to " + printable(opt.record));
    return kExitOk;
  }
  const char* tmp = std::getenv("TMPDIR");
  const std::string fallback =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/keypad-demo-recording-" + std::to_string(getpid()) + ".keys";
  std::string err2;
  if (write_recording(fallback, opt, rec, &err2)) {
    std::fprintf(stderr, "keypad-demo: --record: %s; the recording is saved in %s instead\n", printable(err).c_str(),
                 fallback.c_str());
    s.raw("# recorded to " + fallback);
    return kExitUsage;
  }
  std::fprintf(stderr, "keypad-demo: --record: %s; and %s; the recording follows on standard output\n",
               printable(err).c_str(), err2.c_str());
  std::fputs(recording_text("FILE (this text, saved)", opt, rec).c_str(), stdout);
  return kExitUsage;
}

}  // namespace

int run_live(const Options& opt, const Keymap& keymap) {
  if (!isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "keypad-demo: --live reads keys from a terminal, and standard input is no terminal\n");
    return kExitUsage;
  }
  std::string err;
  Session s(opt, keymap, stdout);
  if (!s.load(keypad_host::Pace::Real, &err)) {
    std::fprintf(stderr, "keypad-demo: cannot load the module: %s\n", err.c_str());
    return kExitRuntime;
  }

  if (tcgetattr(STDIN_FILENO, &g_saved) != 0) {
    std::fprintf(stderr, "keypad-demo: --live: cannot read the terminal's settings\n");
    return kExitUsage;
  }
  termios raw = g_saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
    std::fprintf(stderr, "keypad-demo: --live: cannot set the terminal to raw mode\n");
    return kExitUsage;
  }
  g_raw = true;
  g_raw_settings = raw;
  std::atexit(restore_terminal);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = on_stop;
  sigaction(SIGTSTP, &sa, nullptr);
  sa.sa_handler = on_continue;
  sigaction(SIGCONT, &sa, nullptr);

  {
    std::lock_guard<std::mutex> g(g_pad.m);
    g_pad.keys = LiveKeys{};
    g_pad.keys.hold_us = opt.hold_us;
    g_pad.keys.repeat_after_us = opt.repeat_after_us;
    g_pad.recording = !opt.record.empty();
    g_pad.rec.clear();
  }
  const LiveKeys& k = g_pad.keys;
  s.raw("# keypad-demo --live: a typed key is down for " + format_duration(k.hold_us) +
        " (--hold), and as long as the terminal repeats it: hold a key down for a long press");
  s.raw(std::string("# its reads carry ") +
        (k.repeat_after_us == LiveKeys::kNever
             ? "no repeat flag (--repeat-after D: the flag after D held)"
             : "the repeat flag once it is held " + format_duration(k.repeat_after_us) + " (--repeat-after)") +
        "; 'p' pauses or resumes, 'q' quits");
  const std::vector<std::string> keys = key_lines(keymap);
  if (keys.empty()) s.raw("# keys: none (the keymap binds no key)");
  else s.raw("# keys:");
  for (const auto& l : keys) s.raw(l);

  s.host().on_event([&s](const keypad_host::Event& e) {
    watch_event(e);
    s.print_event(e);
  });
  g_watch = MfkWatch{};
  g_watch.session = &s;
  sar_stub_set_source(pad_source, nullptr);
  if (!s.do_open(0, &err)) {
    restore_terminal();
    std::fprintf(stderr, "keypad-demo: %s\n", err.c_str());
    return kExitRuntime;
  }

  bool paused = false;
  uint64_t paused_at = 0;
  auto stop_here = [&s] {
    suspend_job();
    reenter_raw();
    s.raw("# continued: the terminal is in raw mode again");
  };
  while (!g_quit) {
    if (g_stop) stop_here();
    if (g_continued) {
      reenter_raw();
      s.raw("# continued: the terminal is in raw mode again");
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int n = poll(&p, 1, 10);
    if (n > 0 && (p.revents & (POLLHUP | POLLERR))) break;
    if (n > 0) {
      unsigned char buf[64];
      const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
      if (got <= 0) break;
      for (const TypedKey& t : decode_terminal(buf, static_cast<std::size_t>(got))) {
        if (t.c == 'q' || t.c == 0x03 || t.c == 0x04) {
          g_quit = 1;
          break;
        }
        if (t.c == 0x1A) {  // Ctrl-Z
          stop_here();
          continue;
        }
        if (t.c == 'p') {
          paused = !paused;
          if (paused) {
            pad_push({Rec::Pause});
            paused_at = mono_us();
          } else {
            const uint64_t cycles = opt.interval_us ? (mono_us() - paused_at) / opt.interval_us : 0;
            pad_push({Rec::Idle, 0, kLeave, kLeave, cycles});
            pad_push({Rec::Resume});
          }
          s.do_ioctl(KEYPAD_IOC_SET_ACTIVE, paused ? 0 : 1,
                     paused ? "pause: KEYPAD_IOC_SET_ACTIVE 0" : "resume: KEYPAD_IOC_SET_ACTIVE 1");
          continue;
        }
        const int code = code_for(keymap, t);
        if (code < 0) {
          s.line("key " + printable(t.label) + " is bound to no code");
          continue;
        }
        bool pressed;
        {
          std::lock_guard<std::mutex> g(g_pad.m);
          pressed = g_pad.keys.typed(code, mono_us());
        }
        if (pressed && t.modified)
          s.line("key " + printable(t.label) + ": read as the key alone (" + s.code_label(code) +
                 "): the keypad has no modifier keys");
        if (pressed && paused)
          s.line("key " + printable(t.label) + " (" + s.code_label(code) +
                 "): the device is paused, the keypad is not read ('p' resumes)");
        else if (pressed && !(s.mfk().bEnable && code == s.mfk().u8NorvikKeycode))
          // What script mode says of reads that give no event.
          if (const std::string why = s.no_event_reason(code); !why.empty())
            s.line("key " + printable(t.label) + " (" + s.code_label(code) + "): the keypad reports it, no event: " +
                   why);
      }
    }
  }

  s.set_counts(s.host().cycles(), sar_stub_reads());
  sar_stub_set_source(nullptr, nullptr);
  s.host().on_event({});
  s.do_close();  // the polling thread has ended: nothing reads g_watch now
  watch_resolve();
  g_watch.session = nullptr;
  restore_terminal();
  int rc = kExitOk;
  if (!opt.record.empty()) {
    std::vector<Rec> rec;
    {
      std::lock_guard<std::mutex> g(g_pad.m);
      g_pad.recording = false;
      rec.swap(g_pad.rec);
    }
    rc = save_recording(s, opt, rec);
  }
  s.summary();
  return rc;
}

}  // namespace keypad_demo
