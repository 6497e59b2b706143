// live.cpp - keypad-demo --live: keys typed on the terminal held down on the
// SAR keypad stand-in, in real time.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "demo.h"
#include "drvSAR.h"
#include "keynames.h"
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
  int key = -1;            // the code held down
  uint64_t until_us = 0;   // held until then (monotonic)
  bool repeat = false;     // held on by the terminal's auto-repeat
  bool recording = false;
  std::vector<Rec> rec;
};
Keypad g_pad;

void record(int result, int k, int r);

// The multi-function key seen from the reads: each read comes before the
// stage of its cycle, so the globals at one read are those after the stage
// of the cycle before.  Used on the polling thread only.
struct MfkWatch {
  Session* session = nullptr;
  bool have = false;
  MfkGlobals before;
  uint64_t cycle = 0;
  int result = 0, key = kLeave, repeat = kLeave;
};
MfkWatch g_watch;

void watch_read(int result, int key, int repeat) {
  Session* s = g_watch.session;
  if (!s || !s->mfk().bEnable) return;
  const MfkGlobals now = read_mfk_globals(s->api());
  const uint64_t cycle = s->host().cycles();
  // Cycles without a read (paused) in between: their stages went unseen.
  if (g_watch.have && cycle == g_watch.cycle + 1) {
    const MfkDecision d =
        decide_mfk(s->mfk(), g_watch.before, now, true, g_watch.result, g_watch.key, g_watch.repeat);
    const int kb = g_watch.key != kLeave ? g_watch.key : 0xFF;
    int code;
    if (d.cmd != MfkDecision::Wait && d.cmd != MfkDecision::None) s->line("mfk   " + s->mfk_text(d, now, kb, true, &code));
  }
  g_watch.have = true;
  g_watch.before = now;
  g_watch.cycle = cycle;
  g_watch.result = result;
  g_watch.key = key;
  g_watch.repeat = repeat;
}

int pad_source(void*, uint8_t* key, uint8_t* repeat) {
  int result = 0, k = kLeave, r = kLeave;
  {
    std::lock_guard<std::mutex> g(g_pad.m);
    if (g_pad.key >= 0 && mono_us() < g_pad.until_us) {
      *key = static_cast<uint8_t>(g_pad.key);
      *repeat = g_pad.repeat ? 1 : 0;
      result = 1;
      k = g_pad.key;
      r = *repeat;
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
bool g_raw = false;
volatile sig_atomic_t g_quit = 0;

void restore_terminal() {
  if (g_raw) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    g_raw = false;
  }
}

void on_signal(int) { g_quit = 1; }

// A typed key: its character, or the symbols a special key stands for.
struct Typed {
  std::string label;
  char c = 0;
  DFBInputDeviceKeySymbol alt[2] = {DIKS_NULL, DIKS_NULL};
};

int code_for(const Keymap& km, const Typed& t) {
  if (t.c) {
    const int k = km.code_of_key(t.c);
    if (k >= 0) return k;
    DFBInputDeviceKeySymbol s;
    if (parse_key_symbol(std::string(1, t.c), &s)) {
      const int c = km.code_of(s);
      if (c >= 0) return c;
    }
  }
  for (auto s : t.alt)
    if (s != DIKS_NULL && km.code_of(s) >= 0) return km.code_of(s);
  return -1;
}

// Split what the terminal sent into keys.
std::vector<Typed> decode(const unsigned char* b, std::size_t n) {
  std::vector<Typed> out;
  for (std::size_t i = 0; i < n; ++i) {
    Typed t;
    const unsigned char c = b[i];
    if (c == 0x1B && i + 2 < n + 0 && (b[i + 1] == '[' || b[i + 1] == 'O')) {
      const unsigned char f = b[i + 2];
      i += 2;
      const char* names[] = {"Up", "Down", "Right", "Left"};
      const DFBInputDeviceKeySymbol syms[] = {DIKS_CURSOR_UP, DIKS_CURSOR_DOWN, DIKS_CURSOR_RIGHT, DIKS_CURSOR_LEFT};
      if (f >= 'A' && f <= 'D') {
        t.label = names[f - 'A'];
        t.alt[0] = syms[f - 'A'];
      } else {
        // Another sequence (function keys ...): skip up to its final byte.
        while (i < n && !(b[i] >= 0x40 && b[i] <= 0x7E)) ++i;
        continue;
      }
    } else if (c == 0x1B) {
      t.label = "Escape";
      t.alt[0] = DIKS_ESCAPE;
      t.alt[1] = DIKS_EXIT;
    } else if (c == '\r' || c == '\n') {
      t.label = "Enter";
      t.alt[0] = DIKS_RETURN;
      t.alt[1] = DIKS_OK;
    } else if (c == '\t') {
      t.label = "Tab";
      t.alt[0] = DIKS_TAB;
    } else if (c == 0x7F || c == 0x08) {
      t.label = "Backspace";
      t.alt[0] = DIKS_BACKSPACE;
      t.alt[1] = DIKS_BACK;
    } else if (c >= 0x20 && c < 0x7F) {
      t.c = static_cast<char>(c);
      t.label = std::string("'") + t.c + "'";
    } else {
      t.c = static_cast<char>(c);  // control characters: only q-like ones matter
      t.label = "Ctrl-" + std::string(1, static_cast<char>(c + '@'));
    }
    out.push_back(t);
  }
  return out;
}

bool write_recording(const std::string& path, const Options& opt, const std::vector<Rec>& rec, std::string* err) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    *err = path + ": cannot write";
    return false;
  }
  std::fprintf(f, "# Recorded by keypad-demo --live: the keypad's reads, one line per run of equal\n");
  std::fprintf(f, "# reads (RESULT KEY REPEAT xCOUNT), and the pauses.\n");
  std::fprintf(f, "# Replay: keypad-demo --keymap %s %s\n", opt.keymap.c_str(), path.c_str());
  if (!opt.ini.empty()) {
    char* abs = realpath(opt.ini.c_str(), nullptr);
    std::fprintf(f, "ini %s\n", abs ? abs : opt.ini.c_str());
    std::free(abs);
  }
  std::fprintf(f, "interval %s\nopen\n", format_duration(opt.interval_us).c_str());
  bool in_trace = false;
  for (const Rec& r : rec) {
    if (r.kind == Rec::Reads) {
      if (!in_trace) std::fprintf(f, "trace\n");
      in_trace = true;
      std::fprintf(f, "%d %s %s", r.result, r.key == kLeave ? "-" : hex_code(r.key).c_str(),
                   r.repeat == kLeave ? "-" : std::to_string(r.repeat).c_str());
      if (r.count != 1) std::fprintf(f, " x%llu", static_cast<unsigned long long>(r.count));
      std::fprintf(f, "\n");
      continue;
    }
    if (in_trace) std::fprintf(f, "end\n");
    in_trace = false;
    if (r.kind == Rec::Pause) std::fprintf(f, "pause\n");
    if (r.kind == Rec::Resume) std::fprintf(f, "resume\n");
    if (r.kind == Rec::Idle && r.count) std::fprintf(f, "idle %llu cycles\n", static_cast<unsigned long long>(r.count));
  }
  if (in_trace) std::fprintf(f, "end\n");
  std::fprintf(f, "close\n");
  const bool ok = std::fclose(f) == 0;
  if (!ok) *err = path + ": cannot write";
  return ok;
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
  std::atexit(restore_terminal);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  // What can be typed.
  std::string keys;
  for (int c = 0; c < 256; ++c) {
    std::string k;
    if (keymap.key[c]) k = std::string(1, keymap.key[c]);
    else if (keymap.symbol[c] >= 0x21 && keymap.symbol[c] < 0x7F && keymap.symbol[c] != 'p' && keymap.symbol[c] != 'q')
      k = std::string(1, static_cast<char>(keymap.symbol[c]));
    else if (keymap.symbol[c] >= DIKS_CURSOR_LEFT && keymap.symbol[c] <= DIKS_CURSOR_DOWN) k = "arrow";
    else if (keymap.symbol[c] == DIKS_OK || keymap.symbol[c] == DIKS_RETURN) k = "Enter";
    else if (keymap.symbol[c] == DIKS_BACK || keymap.symbol[c] == DIKS_BACKSPACE) k = "Backspace";
    if (!k.empty()) keys += " " + k + "=" + hex_code(c);
  }
  s.raw("# keypad-demo --live: keys held " + format_duration(opt.hold_us) + " each; 'p' pauses or resumes, 'q' quits");
  s.raw("# keys:" + (keys.empty() ? std::string(" none (the keymap binds no key)") : keys));

  {
    std::lock_guard<std::mutex> g(g_pad.m);
    g_pad.recording = !opt.record.empty();
    g_pad.rec.clear();
  }
  s.host().on_event([&s](const keypad_host::Event& e) { s.print_event(e); });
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
  while (!g_quit) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int n = poll(&p, 1, 10);
    if (n > 0 && (p.revents & (POLLHUP | POLLERR))) break;
    if (n > 0) {
      unsigned char buf[64];
      const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
      if (got <= 0) break;
      for (const Typed& t : decode(buf, static_cast<std::size_t>(got))) {
        if (t.c == 'q' || t.c == 0x03 || t.c == 0x04) {
          g_quit = 1;
          break;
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
          s.line("key " + t.label + " is bound to no code");
          continue;
        }
        std::lock_guard<std::mutex> g(g_pad.m);
        const uint64_t now = mono_us();
        // The same key again while it is down: the terminal's auto-repeat,
        // so the keypad reports it as a repeat.
        g_pad.repeat = g_pad.key == code && now < g_pad.until_us;
        g_pad.key = code;
        g_pad.until_us = now + opt.hold_us;
      }
    }
  }

  s.set_counts(s.host().cycles(), sar_stub_reads());
  sar_stub_set_source(nullptr, nullptr);
  s.host().on_event({});
  s.do_close();  // the polling thread has ended: nothing reads g_watch now
  g_watch.session = nullptr;
  restore_terminal();
  if (!opt.record.empty()) {
    std::vector<Rec> rec;
    {
      std::lock_guard<std::mutex> g(g_pad.m);
      g_pad.recording = false;
      rec.swap(g_pad.rec);
    }
    if (!write_recording(opt.record, opt, rec, &err)) {
      std::fprintf(stderr, "keypad-demo: --record: %s\n", err.c_str());
      return kExitRuntime;
    }
    s.raw("# recorded to " + opt.record);
  }
  s.summary();
  return kExitOk;
}

}  // namespace keypad_demo
