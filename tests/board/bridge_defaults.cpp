// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// The bridge on its board defaults, inside DirectFB's own tools (Debian's
// libdirectfb-bin: dfbinfo, dfbdumpinput), run from a board build's staged
// install: no KYVORKEYPAD_* setting, so the bridge reads the installed
// keymap, the keypad through the SAR library the module links (board_sar.c:
// keys in real time, on a schedule), at real pace.
//
//   bridge_defaults STOCK BRIDGE SARDIR EMULATOR DFBINFO DFBDUMPINPUT KEYMAP
//
// STOCK: the stock DirectFB module directory; BRIDGE: the staged bridge;
// SARDIR: the directory of the board's libdrvSAR.so (the loader's path on the
// board); EMULATOR: the command that runs the tools ("" natively, else e.g.
// "qemu-arm -L /").  DirectFB's module directory is made for the run on tmpfs
// (its 32-bit readdir fails on ext4 under qemu-user): links to the stock
// systems/, wm/ and interfaces/, no graphics driver, and the staged bridge
// alone in inputdrivers/, as a board's module directory holds it.  KEYMAP:
// the installed keymap; a last dfbinfo runs with it moved away, and the
// bridge must say which file it wanted and that the keypad is off.
//
// The keys come in real time, so they are checked by content and order
// only: each scheduled key of the keymap arrives as one or more press and
// release pairs with its code and symbol, in the schedule's order, and
// nothing else.  The one bound (kHangGuard) only turns a hang into a failure.
#include <directfb.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "private_module_dir.h"

extern char** environ;

namespace {

constexpr int kHangGuard = 300;  // seconds

// What board_sar.c reports, in order, and what the installed keymap makes
// of it (0x30 there is in no keymap: no event).
struct Key {
  unsigned code;
  DFBInputDeviceKeySymbol symbol;
  const char* name;
};
const Key kCycle[] = {
    {0x03, DIKS_CURSOR_UP, "CURSOR_UP"}, {0x04, DIKS_CURSOR_DOWN, "CURSOR_DOWN"}, {0x01, DIKS_OK, "OK"},
    {0x0A, DIKS_VOLUME_UP, "VOLUME_UP"}, {0x0C, DIKS_CHANNEL_UP, "CHANNEL_UP"},
};
constexpr size_t kKeys = sizeof(kCycle) / sizeof(kCycle[0]);

const char kStatus[] = "\n*** Open Keypad Device: Enable, Input Interval: 10000 \n";

int failures = 0;
void fail(const std::string& what) {
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  failures++;
}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}


std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find(' ', i);
    if (j == std::string::npos) j = s.size();
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string read_file(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

struct Run {
  std::string out, err;
  int status = -1;
  bool hung = false;
};

// Runs a tool with the board's environment; stdout through a pipe, handed to
// `enough` as it grows: once it answers true the tool is stopped (SIGTERM).
template <typename Enough>
Run run(const std::vector<std::string>& cmd, const std::string& moddir, const std::string& sardir,
        const std::string& errfile, Enough enough) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    const std::string v = *e;
    if (v.rfind("KYVORKEYPAD_", 0) == 0 || v.rfind("DFBARGS=", 0) == 0 || v.rfind("LD_LIBRARY_PATH=", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.push_back("DFBARGS=system=dummy,module-dir=" + moddir);
  env.push_back("LD_LIBRARY_PATH=" + sardir);
  std::vector<char*> argv, envp;
  for (auto& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  Run r;
  int p[2];
  if (pipe(p) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    const int fd = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, 2);
    close(p[0]);
    close(p[1]);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(p[1]);
  const double deadline = now() + kHangGuard;
  bool stopped = false;
  for (;;) {
    const double left = deadline - now();
    if (left <= 0) {
      r.hung = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd f = {p[0], POLLIN, 0};
    if (poll(&f, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    char buf[8192];
    const ssize_t n = read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
    if (!stopped && enough(r.out)) {
      kill(pid, SIGTERM);
      stopped = true;
    }
  }
  close(p[0]);
  waitpid(pid, &r.status, 0);
  r.err = read_file(errfile);
  return r;
}

struct KeyEvent {
  bool press;
  unsigned code;
  int symbol;
  unsigned flags;
};

// The key events in dfbdumpinput's records after the module's status line.
std::vector<KeyEvent> events(const std::string& out) {
  std::vector<KeyEvent> ev;
  const size_t skip = out.rfind(kStatus, 0) == 0 ? sizeof kStatus - 1 : 0;
  for (size_t at = skip; at + sizeof(DFBInputEvent) <= out.size(); at += sizeof(DFBInputEvent)) {
    DFBInputEvent e;
    std::memcpy(&e, out.data() + at, sizeof e);
    if (e.clazz != DFEC_INPUT || (e.type != DIET_KEYPRESS && e.type != DIET_KEYRELEASE)) continue;
    // The tool's event buffer may have come between a press and its release.
    if (ev.empty() && e.type == DIET_KEYRELEASE) continue;
    ev.push_back({e.type == DIET_KEYPRESS, static_cast<unsigned>(e.key_code), static_cast<int>(e.key_symbol),
                  static_cast<unsigned>(e.flags)});
  }
  return ev;
}

// Runs of one code (a key read once or more: press/release pairs).
std::vector<unsigned> runs(const std::vector<KeyEvent>& ev) {
  std::vector<unsigned> r;
  for (auto& e : ev)
    if (r.empty() || r.back() != e.code) r.push_back(e.code);
  return r;
}

size_t index_of(unsigned code) {
  for (size_t i = 0; i < kKeys; i++)
    if (kCycle[i].code == code) return i;
  return kKeys;
}

// A whole cycle of the schedule, from its first key to its last key's release.
bool whole_cycle(const std::string& out) {
  const auto ev = events(out);
  const auto r = runs(ev);
  for (size_t i = 0; i + kKeys <= r.size(); i++) {
    if (r[i] != kCycle[0].code) continue;
    bool all = true;
    for (size_t k = 0; k < kKeys && all; k++) all = r[i + k] == kCycle[k].code;
    if (all && !ev.empty() && !ev.back().press && ev.back().code == kCycle[kKeys - 1].code) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: bridge_defaults STOCK BRIDGE SARDIR EMULATOR DFBINFO DFBDUMPINPUT KEYMAP\n");
    return 2;
  }
  const std::string stock = argv[1], bridge = argv[2], sardir = argv[3];
  const auto emulator = split(argv[4]);

  kyvorkeypad_bridge_support::PrivateModuleDir dir;
  kyvorkeypad_bridge_support::ModuleDirPlace place;
  place.prefix = "kyvorkeypad-board-";
  place.link_name = "libdirectfb_kyvorkeypad_bridge.so";
  std::string mirror_error;
  if (!dir.make(stock, {bridge}, &mirror_error, place)) {
    std::fprintf(stderr, "cannot make DirectFB's module directory: %s\n", mirror_error.c_str());
    return 1;
  }
  const std::string moddir = dir.path();

  auto cmd = [&](const char* tool) {
    auto c = emulator;
    c.push_back(tool);
    return c;
  };

  // ---- dfbinfo: the device as DirectFB lists it ----
  const Run info = run(cmd(argv[5]), moddir, sardir, "dfbinfo.err", [](const std::string&) { return false; });
  std::printf("==== dfbinfo (exit %d) standard output:\n%s==== standard error:\n%s\n",
              WIFEXITED(info.status) ? WEXITSTATUS(info.status) : 128 + WTERMSIG(info.status), info.out.c_str(),
              info.err.c_str());
  if (info.hung) fail("dfbinfo did not end");
  if (!WIFEXITED(info.status) || WEXITSTATUS(info.status) != 0) fail("dfbinfo did not exit 0");
  if (info.out.rfind(kStatus, 0) != 0) fail("dfbinfo's output does not begin with the module's status line");
  for (const char* want : {"keypadKeypad", "   Type: KEYBOARD \n", "   Caps: KEYS \n", "   Min. Keycode: 0\n",
                           "   Max. Keycode: 255\n"}) {
    const size_t dev = info.out.find("Input (");
    if (dev == std::string::npos || info.out.find(want, dev) == std::string::npos)
      fail(std::string("dfbinfo lists no keypad input device with '") + want + "'");
  }
  if (info.err.find("(*) DirectFB/Input: keypadKeypad 0.69 (Kyvor Semiconductor.)") == std::string::npos)
    fail("DirectFB did not register the keypad device");
  if (info.err.find("Kyvorkeypad/Bridge") != std::string::npos) fail("the bridge complained");

  // ---- dfbdumpinput: the events, until one whole cycle of the schedule ----
  const Run dump = run(cmd(argv[6]), moddir, sardir, "dfbdumpinput.err", whole_cycle);

  const auto ev = events(dump.out);
  std::printf("==== dfbdumpinput: %zu bytes, %zu key events; standard error:\n%s\n", dump.out.size(), ev.size(),
              dump.err.c_str());
  if (dump.hung) fail("no whole cycle of the schedule within the hang guard");
  if (dump.out.rfind(kStatus, 0) != 0)
    fail("dfbdumpinput's output does not begin with the module's status line");
  if (dump.err.find("Kyvorkeypad/Bridge") != std::string::npos) fail("the bridge complained");

  // Press and release alternate, each pair of one code, each with the
  // keymap's symbol and the hardware code.
  for (size_t i = 0; i < ev.size(); i++) {
    const auto& e = ev[i];
    const size_t k = index_of(e.code);
    if (k == kKeys) {
      fail("an event of code " + std::to_string(e.code) + ", which the schedule does not give (or the keymap refuses)");
      continue;
    }
    if (e.symbol != kCycle[k].symbol) fail(std::string("code ") + std::to_string(e.code) + ": not " + kCycle[k].name);
    if (!(e.flags & DIEF_KEYCODE)) fail("an event without its key code");
    if (e.press != (i % 2 == 0) || (!e.press && ev[i - 1].code != e.code))
      fail("event " + std::to_string(i) + " breaks the press/release pairs");
  }
  // The codes in the schedule's order: a slice of the endless cycle (the tool
  // may have attached within a cycle), holding at least one whole one.
  const auto r = runs(ev);
  std::printf("keys in order:");
  for (unsigned c : r) {
    const size_t k = index_of(c);
    std::printf(" %s", k < kKeys ? kCycle[k].name : "?");
  }
  std::printf("\n");
  for (size_t i = 1; i < r.size(); i++)
    if (index_of(r[i]) != (index_of(r[i - 1]) + 1) % kKeys)
      fail("key " + std::to_string(i) + " out of the schedule's order");
  if (!whole_cycle(dump.out)) fail("no whole cycle of the schedule");

  // ---- no keymap installed: one message, naming the file, the keypad off ----
  const std::string keymap = argv[7], away = keymap + ".away";
  Run bare;
  if (std::rename(keymap.c_str(), away.c_str()) != 0) {
    fail(keymap + ": " + std::strerror(errno));
  } else {
    bare = run(cmd(argv[5]), moddir, sardir, "dfbinfo-nokeymap.err", [](const std::string&) { return false; });
    if (std::rename(away.c_str(), keymap.c_str()) != 0) fail(keymap + ": not restored");
    std::printf("==== dfbinfo without %s (exit %d), the bridge's messages:\n", keymap.c_str(),
                WIFEXITED(bare.status) ? WEXITSTATUS(bare.status) : 128 + WTERMSIG(bare.status));
    const std::string note = "(*) Kyvorkeypad/Bridge: no keymap " + keymap +
                             " (No such file or directory): no key-symbol callback, the keypad is off "
                             "(KYVORKEYPAD_KEYMAP names another file)\n";
    size_t at = 0, n = 0;
    while ((at = bare.err.find("Kyvorkeypad/Bridge", at)) != std::string::npos) {
      const size_t end = bare.err.find('\n', at);
      std::printf("%s\n", bare.err.substr(at, end - at).c_str());
      at = end;
      n++;
    }
    if (bare.hung || !WIFEXITED(bare.status) || WEXITSTATUS(bare.status) != 0) fail("dfbinfo without a keymap failed");
    if (n != 1 || bare.err.find(note) == std::string::npos) fail("not the one message: " + note);
    if (bare.out.rfind("\n*** Open Keypad Device not opened\n", 0) != 0) fail("the module opened without a keymap");
  }

  if (failures) return 1;
  std::printf("the board's defaults: the keypad listed, every scheduled key pressed and released in order\n");
  return 0;
}
