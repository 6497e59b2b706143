// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keypad_dfb_latency - keypad read -> GetEvent through Debian's DirectFB 1.7
// and the bridge input driver, in real time, for two workloads:
//
//   back-to-back  the next key is queued as soon as the previous release
//                 has arrived: the polling thread reads it at its next cycle,
//                 while DirectFB's threads are still warm (a best case);
//   isolated      the next key is queued only GAP polling intervals after
//                 the previous release, as a keypad's presses come: every
//                 thread on the way has been asleep for some intervals.
//
//   keypad_dfb_latency [--keys N] [--interval T] [--gap N] [--ini FILE]
//                      [--workload back-to-back|isolated|both]
//
// Defaults: 2000 keys, 1000 us, gap 5 intervals, no configuration file (the
// multi-function key off; --ini examples/mfk.ini turns it on, and the key
// sent, VOLUME_UP 0x0A, is not its trigger), both workloads.
//
// The time of a key is taken in the module's namespace as the SAR read
// returns it, the arrival as this application's GetEvent returns the event
// (CLOCK_MONOTONIC on both sides).  Prints one line per figure, NAME <tab>
// VALUE (microseconds), as keypad_measure does:
//   dfb.WORKLOAD.mfkM.press.p50 / .p99, .release.p50 / .p99, .n, .gap_us
// with WORKLOAD b2b or isolated and M 0 or 1.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "keypad_runtime.h"

#include <directfb.h>

#include "kyvorkeypad_bridge_test.h"
#include "private_module_dir.h"

#ifndef LATENCY_MODULE
#define LATENCY_MODULE "libdirectfb_kyvorkeypad.so"
#endif
#ifndef LATENCY_DEVHOST
#define LATENCY_DEVHOST "libkyvorkeypad_devhost.so"
#endif
#ifndef LATENCY_BRIDGE
#define LATENCY_BRIDGE "libdirectfb_kyvorkeypad_bridge.so"
#endif
#ifndef LATENCY_STOCK_MODULES
#define LATENCY_STOCK_MODULES "/usr/lib/directfb-1.7-7"
#endif

namespace {

constexpr int kKey = 0x0A;  // VOLUME_UP in the keymap written below

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "keypad_dfb_latency: %s\n", what.c_str());
  std::exit(1);
}

uint64_t mono_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void sleep_until(uint64_t t_ns) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(t_ns / 1000000000u);
  ts.tv_nsec = static_cast<long>(t_ns % 1000000000u);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * q))];
}

void result(const std::string& name, double value) { std::printf("%s\t%.2f\n", name.c_str(), value); }
void count(const std::string& name, uint64_t value) { std::printf("%s\t%" PRIu64 "\n", name.c_str(), value); }

struct Run {
  IDirectFBEventBuffer* events;
  const KyvorkeypadBridgeFeed* feed;
  uint32_t interval_us;
};

// One key: queue it for the next read, wait for its press and release.
// Returns the read's time and the two arrivals.
void one_key(const Run& r, unsigned i, uint64_t* read_ns, uint64_t got[2]) {
  r.feed->push(1, kKey, 0);
  for (int k = 0; k < 2; k++) {
    // The bound only turns a lost event into an error instead of a hang.
    if (r.events->WaitForEventWithTimeout(r.events, 60, 0) != DFB_OK)
      die("key " + std::to_string(i + 1) + ": no event within 60 s");
    DFBEvent e;
    r.events->GetEvent(r.events, &e);
    got[k] = mono_ns();
    if (e.clazz != DFEC_INPUT || e.input.type != (k ? DIET_KEYRELEASE : DIET_KEYPRESS))
      die("key " + std::to_string(i + 1) + ": an event out of order");
  }
  KyvorkeypadBridgeRead reads[16];
  const size_t n = r.feed->take_reads(reads, 16);
  if (n != 1) die("key " + std::to_string(i + 1) + ": " + std::to_string(n) + " key reads for one key");
  *read_ns = reads[0].read_ns;
}

void measure(const Run& r, const std::string& name, unsigned keys, unsigned gap) {
  std::vector<double> press, release;
  KyvorkeypadBridgeRead drain[16];
  while (r.feed->take_reads(drain, 16)) {
  }
  for (unsigned i = 0; i < keys; i++) {
    uint64_t read_ns, got[2];
    one_key(r, i, &read_ns, got);
    press.push_back(static_cast<double>(got[0] - read_ns) / 1000.0);
    release.push_back(static_cast<double>(got[1] - read_ns) / 1000.0);
    // Isolated: nothing is queued for GAP intervals after this key's read.
    if (gap) sleep_until(read_ns + uint64_t{gap} * r.interval_us * 1000u);
  }
  result(name + ".press.p50", quantile(press, 0.5));
  result(name + ".press.p99", quantile(press, 0.99));
  result(name + ".release.p50", quantile(release, 0.5));
  result(name + ".release.p99", quantile(release, 0.99));
  count(name + ".n", keys);
  count(name + ".gap_us", uint64_t{gap} * r.interval_us);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned keys = 2000, gap = 5;
  uint32_t interval_us = 1000;
  std::string ini, workload = "both";
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) die("usage: keypad_dfb_latency [--keys N] [--interval T] [--gap N] [--ini FILE] [--workload W]");
    if (a == "--keys") keys = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    else if (a == "--interval") {
      char why[256] = "";
      if (keypad_parse_interval(v, &interval_us, why, sizeof why) != 0) die(std::string("--interval: ") + why);
    }
    else if (a == "--gap") gap = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    else if (a == "--ini") ini = v;
    else if (a == "--workload") workload = v;
    else die("unknown option '" + a + "'");
    i++;
  }
  if (!keys || !gap || !interval_us || (workload != "both" && workload != "back-to-back" && workload != "isolated"))
    die("--keys, --interval and --gap are at least 1; --workload back-to-back, isolated or both");

  kyvorkeypad_bridge_support::PrivateModuleDir dir;
  std::string err;
  if (!dir.make(LATENCY_STOCK_MODULES, {LATENCY_BRIDGE}, &err)) die("cannot make a module directory: " + err);
  const std::string keymap = dir.path() + "/latency.keymap", empty = dir.path() + "/empty.ini";
  if (FILE* f = std::fopen(keymap.c_str(), "w")) {
    std::fprintf(f, "0x%02X VOLUME_UP\n", kKey);
    std::fclose(f);
  }
  if (FILE* f = std::fopen(empty.c_str(), "w")) std::fclose(f);

  setenv("KYVORKEYPAD_MODULE", LATENCY_MODULE, 1);
  setenv("KYVORKEYPAD_DEVHOST", LATENCY_DEVHOST, 1);
  setenv("KYVORKEYPAD_KEYMAP", keymap.c_str(), 1);
  setenv("KYVORKEYPAD_INTERVAL", std::to_string(interval_us).c_str(), 1);
  setenv("KYVORKEYPAD_SAR", "feed", 1);
  setenv("KYVORKEYPAD_PACE", "real", 1);
  setenv("KYVORKEYPAD_INI", ini.empty() ? empty.c_str() : ini.c_str(), 1);
  unsetenv("KYVORKEYPAD_FAULT");

  int dargc = 1;
  char* dargv[] = {argv[0], nullptr};
  char** pargv = dargv;
  if (DirectFBInit(&dargc, &pargv) != DFB_OK) die("DirectFBInit failed");
  DirectFBSetOption("system", "dummy");
  DirectFBSetOption("module-dir", dir.path().c_str());
  DirectFBSetOption("no-banner", nullptr);
  DirectFBSetOption("quiet", nullptr);
  IDirectFB* dfb = nullptr;
  // The module's status line goes to standard output: keep it off the figures.
  std::fflush(stdout);
  const int saved = dup(1);
  dup2(2, 1);
  const DFBResult created = DirectFBCreate(&dfb);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  if (created != DFB_OK) die(std::string("DirectFBCreate: ") + DirectFBErrorString(created));
  void* handle = dlopen("libdirectfb_kyvorkeypad_bridge.so", RTLD_NOW | RTLD_NOLOAD);
  auto get = handle ? reinterpret_cast<const KyvorkeypadBridge* (*)()>(dlsym(handle, "kyvorkeypad_bridge")) : nullptr;
  const KyvorkeypadBridge* bridge = get ? get() : nullptr;
  auto get_test =
      handle ? reinterpret_cast<const KyvorkeypadBridgeTest* (*)()>(dlsym(handle, "kyvorkeypad_bridge_test")) : nullptr;
  const KyvorkeypadBridgeTest* test = get_test ? get_test() : nullptr;
  if (!bridge || bridge->version != KYVORKEYPAD_BRIDGE_VERSION || !test ||
      test->version != KYVORKEYPAD_BRIDGE_TEST_VERSION)
    die("DirectFB has no keypad device from the test build of the bridge");
  const KyvorkeypadBridgeFullState st = kyvorkeypad_bridge_full_state(bridge, test);
  if (!st.open || !st.threads_running || !test->feed()) die("the bridge's device is not open with a polling thread");
  IDirectFBEventBuffer* events = nullptr;
  // Global: under the dummy system no event reaches a buffer that is not.
  if (dfb->CreateInputEventBuffer(dfb, DICAPS_KEYS, DFB_TRUE, &events) != DFB_OK) die("CreateInputEventBuffer failed");

  const Run run{events, test->feed(), interval_us};
  const std::string mfk = ini.empty() ? ".mfk0" : ".mfk1";
  // A few keys first, so that neither workload pays for the first ones.
  for (unsigned i = 0; i < 20; i++) {
    uint64_t read_ns, got[2];
    one_key(run, i, &read_ns, got);
  }
  if (workload != "isolated") measure(run, "dfb.b2b" + mfk, keys, 0);
  if (workload != "back-to-back") measure(run, "dfb.isolated" + mfk, keys, gap);
  std::fflush(stdout);

  events->Release(events);
  dfb->Release(dfb);
  dlclose(handle);
  return 0;
}
