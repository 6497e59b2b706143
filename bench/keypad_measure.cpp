// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keypad_measure - the module's figures that need a running polling thread.
//
//   keypad_measure cpu INTERVAL_US SECONDS MFK   polling thread's CPU per cycle
//                                                against a bare usleep loop
//   keypad_measure alloc CYCLES                  heap allocations per cycle
//   keypad_measure latency SAMPLES               keypad read -> press, release
//   keypad_measure close                         time for a close to return
//   keypad_measure open COUNT                    time for an open to return
//   keypad_measure cycles N KIND                 N stepped cycles (for callgrind);
//                                                KIND: idle key mfk-idle mfk-tap
//   keypad_measure clock CALLS                   the cost of one wall-clock read,
//                                                each way the module could read it
//
// Prints one line per figure: NAME <tab> VALUE (times in microseconds unless
// the name says otherwise).  MFK: 0 = the multi-function key off (no
// configuration file), 1 = on (a typical file).  The module is loaded through
// the desktop host; on the real-time runs its usleep is bound back to the C
// library's, as on the device.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "drvSAR.h"
#include "keypad_host_probe.h"

using Host = keypad_host::TestHost;
using keypad_host::Pace;
using namespace keypad_bench;

// ---------------------------------------------------------------------------
// Every heap allocation of the process, counted while `on` (this executable
// defines the allocator's entry points, so the module, the host, libdirect
// and the C library all come here).  Allocations on the polling thread are
// told apart by whether they happen inside the host's event dispatch (the
// input core's work, not the module's).

namespace counting {
std::atomic<bool> on{false};
std::atomic<uint64_t> total{0}, poller{0}, poller_in_dispatch{0};
}  // namespace counting

thread_local bool t_poller = false;       // set by the keypad read
thread_local bool t_in_dispatch = false;  // inside dfb_input_dispatch

static inline void note_allocation() {
  if (!counting::on.load(std::memory_order_relaxed)) return;
  counting::total.fetch_add(1, std::memory_order_relaxed);
  if (t_poller) (t_in_dispatch ? counting::poller_in_dispatch : counting::poller).fetch_add(1, std::memory_order_relaxed);
}

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
void __libc_free(void*);

void* malloc(size_t n) noexcept {
  note_allocation();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) noexcept {
  note_allocation();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) noexcept {
  note_allocation();
  return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n) noexcept {
  note_allocation();
  return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) noexcept {
  note_allocation();
  return __libc_memalign(a, n);
}
int posix_memalign(void** p, size_t a, size_t n) noexcept {
  note_allocation();
  void* r = __libc_memalign(a, n);
  if (!r) return ENOMEM;
  *p = r;
  return 0;
}
void* valloc(size_t n) noexcept {
  note_allocation();
  return __libc_valloc(n);
}
void* pvalloc(size_t n) noexcept {
  note_allocation();
  return __libc_pvalloc(n);
}
void free(void* p) noexcept { __libc_free(p); }
}

// ---------------------------------------------------------------------------

namespace {

void result(const std::string& name, double value) { std::printf("%s\t%.6g\n", name.c_str(), value); }

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "keypad_measure: %s\n", what.c_str());
  std::exit(1);
}

template <typename Pred>
void wait_for(Pred pred, const char* what, int seconds = 30) {
  const uint64_t end = now_ns() + static_cast<uint64_t>(seconds) * 1000000000u;
  while (!pred()) {
    if (now_ns() > end) die(std::string("timed out waiting for ") + what);
    usleep(200);
  }
}

// A thread's CPU time, read through its CPU clock (pthread_getcpuclockid).
uint64_t cpu_ns(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}


void sleep_us(uint64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

// Keep the calling thread on one processor (-1: leave it).
void pin_to(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// A processor this process may run on: the last of its set.
int some_cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  int last = -1;
  for (int i = 0; i < CPU_SETSIZE; i++)
    if (CPU_ISSET(i, &set)) last = i;
  return last;
}

// What the keypad reports, decided on the polling thread at each read.
enum class Keys { Idle, Every, EveryOther, TriggerTaps };

struct Probe {
  std::atomic<int> pin_cpu{-1};  // the polling thread moves itself there at its first read
  std::atomic<Keys> keys{Keys::Idle};
  std::atomic<uint64_t> reads{0};
  std::atomic<bool> have_clock{false};
  clockid_t clock{};  // the polling thread's CPU clock
  uint64_t read_ns = 0;  // polling thread only: time the latest key was read
};
Probe g_probe;

int probe_source(void*, uint8_t* key, uint8_t* repeat) {
  Probe& p = g_probe;
  if (!t_poller) {
    t_poller = true;
    pin_to(p.pin_cpu.load());
    pthread_getcpuclockid(pthread_self(), &p.clock);
    p.have_clock.store(true, std::memory_order_release);
  }
  const uint64_t n = p.reads.fetch_add(1, std::memory_order_relaxed) + 1;
  switch (p.keys.load(std::memory_order_relaxed)) {
    case Keys::Idle:
      return 0;
    case Keys::Every:
      break;
    case Keys::EveryOther:
      if (n % 2) return 0;
      break;
    case Keys::TriggerTaps:  // press in one cycle, nothing the next: a tap
      if (n % 2) return 0;
      *key = kTrigger;
      *repeat = 0;
      return 1;
  }
  *key = 0x21;
  *repeat = 0;
  p.read_ns = now_ns();
  return 1;
}

// The module's dispatch, seen at its entry (the module hands the event over).
struct DispatchLog {
  std::vector<double> press_entry, release_entry, press_sub, release_sub;
};
DispatchLog g_dispatch;
std::atomic<bool> g_dispatch_on{false};

void probe_dispatch(CoreInputDevice* device, DFBInputEvent* event) {
  if (g_dispatch_on.load(std::memory_order_relaxed)) {
    const double us = static_cast<double>(now_ns() - g_probe.read_ns) / 1000.0;
    (event->type == DIET_KEYPRESS ? g_dispatch.press_entry : g_dispatch.release_entry).push_back(us);
  }
  t_in_dispatch = true;
  dfb_input_dispatch(device, event);
  t_in_dispatch = false;
}

void on_event(const keypad_host::Event& e) {
  if (!g_dispatch_on.load(std::memory_order_relaxed)) return;
  const double us = static_cast<double>(now_ns() - g_probe.read_ns) / 1000.0;
  (e.received.type == DIET_KEYPRESS ? g_dispatch.press_sub : g_dispatch.release_sub).push_back(us);
}

// A host with the module loaded in real time, the probe as the keypad, the
// multi-function key on or off.
struct RealHost {
  Host host;
  TempIni ini{kTypicalIni};

  explicit RealHost(bool mfk) {
    load(host, Pace::Real);
    host.set_ini_path(mfk ? ini.path() : ini.missing());
    use_libc_usleep(host);
    if (keypad_host::patch_import(host.module_handle(), "dfb_input_dispatch", reinterpret_cast<void*>(probe_dispatch)) ==
        0)
      die("the module does not import dfb_input_dispatch");
    sar_stub_reset();
    sar_stub_set_source(probe_source, nullptr);
    g_probe.keys.store(Keys::Idle);
    g_probe.have_clock.store(false);
  }
  ~RealHost() {
    host.close();
    host.unload();
    sar_stub_reset();
  }
  void open(uint32_t interval) {
    g_probe.have_clock.store(false);
    host.set_config(keymap, interval);
    int r;
    {
      QuietStdout quiet;
      r = host.open();
    }
    if (r != KEYPAD_DFB_OK || host.threads_running() != 1) die("the open started no polling thread");
  }
  void wait_reads(uint64_t n) {
    const uint64_t from = g_probe.reads.load();
    wait_for([&] { return g_probe.reads.load() >= from + n; }, "keypad reads");
  }
};

// ---------------------------------------------------------------------------

// The polling thread's CPU time per cycle against that of threads of this
// program that only call usleep(interval), over the same time, all on one
// processor.  Once the polling thread has made its first read (which takes
// its CPU clock), the keypad is the SAR stand-in's own idle outcome, so that
// nothing of the measuring runs in the polling thread: its cycle is the
// module's loop, libdirect's cancellation point, usleep and the SAR read.
// The CPU clocks are read from this thread (pthread_getcpuclockid) at the
// start and the end of each round; the cycles are the SAR library's read
// count and the bare loops' own.
//
// On a virtual machine the cost of one wake-up from a sleep of 10 ms varies
// by tens of percent with the phase of a thread against the rest of the
// system, so the run is cut into rounds of one second, and in each round two
// bare loops start at random phases.  A round's ratio: the polling thread's
// CPU time per cycle over the bare loops'.  The figure is the median round;
// the control is the same statistic for one bare loop against the other: how
// far apart two identical loops come out on this machine.
void measure_cpu(uint32_t interval, double seconds, bool mfk) {
  const int rounds = std::max(1, static_cast<int>(seconds + 0.5));
  const double round_s = seconds / rounds;
  RealHost h(mfk);
  const int cpu = some_cpu();
  g_probe.pin_cpu.store(cpu);
  h.open(interval);
  wait_for([] { return g_probe.have_clock.load(std::memory_order_acquire); }, "the first keypad read");
  sar_stub_set_source(nullptr, nullptr);
  sar_stub_set_idle(0, SAR_STUB_LEAVE, SAR_STUB_LEAVE);
  const clockid_t poll_clock = g_probe.clock;
  std::srand(7);

  std::vector<double> ratios, controls, polls, bares;
  double poll_sum = 0, bare_sum = 0;
  uint64_t poll_n = 0, bare_n = 0;
  for (int r = 0; r < rounds; r++) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> count[2] = {0, 0};
    std::vector<std::thread> bare;
    for (int j = 0; j < 2; j++) {
      const uint32_t offset = interval ? static_cast<uint32_t>(std::rand()) % interval : 0;
      bare.emplace_back([&, j, offset] {
        pin_to(cpu);
        if (offset) usleep(offset);
        while (!stop.load(std::memory_order_relaxed)) {
          usleep(interval);
          count[j].fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
    clockid_t bare_clock[2];
    for (int j = 0; j < 2; j++) pthread_getcpuclockid(bare[j].native_handle(), &bare_clock[j]);
    sleep_us(std::max<uint64_t>(20000, 2ull * interval));

    const uint64_t p0 = cpu_ns(poll_clock), n0 = sar_stub_reads();
    const uint64_t a0 = cpu_ns(bare_clock[0]), c0 = count[0].load();
    const uint64_t b0 = cpu_ns(bare_clock[1]), d0 = count[1].load();
    sleep_us(static_cast<uint64_t>(round_s * 1e6));
    const uint64_t p1 = cpu_ns(poll_clock), n1 = sar_stub_reads();
    const uint64_t a1 = cpu_ns(bare_clock[0]), c1 = count[0].load();
    const uint64_t b1 = cpu_ns(bare_clock[1]), d1 = count[1].load();
    stop.store(true);
    for (auto& t : bare) t.join();
    if (n1 - n0 < 5 || c1 - c0 < 5 || d1 - d0 < 5) die("too few cycles measured");

    const double pm = static_cast<double>(p1 - p0) / static_cast<double>(n1 - n0);
    const double am = static_cast<double>(a1 - a0) / static_cast<double>(c1 - c0);
    const double bm = static_cast<double>(b1 - b0) / static_cast<double>(d1 - d0);
    ratios.push_back(pm / ((am + bm) / 2));
    controls.push_back(bm / am);
    polls.push_back(pm);
    bares.push_back((am + bm) / 2);
    poll_sum += static_cast<double>(p1 - p0);
    poll_n += n1 - n0;
    bare_sum += static_cast<double>(a1 - a0 + b1 - b0);
    bare_n += c1 - c0 + d1 - d0;
  }

  const std::string k = "cpu." + std::to_string(interval) + ".mfk" + (mfk ? "1" : "0");
  // The median round, whose own figures are printed with its ratio: the
  // medians of the polling and bare figures come from different rounds and
  // would not give the ratio.
  std::vector<std::size_t> order(ratios.size());
  for (std::size_t i = 0; i < order.size(); i++) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ratios[a] < ratios[b]; });
  const std::size_t median = order[(order.size() - 1) / 2];
  result(k + ".poll_ns", polls[median]);
  result(k + ".bare_ns", bares[median]);
  result(k + ".ratio", ratios[median]);
  result(k + ".ratio_q1", quantile(ratios, 0.25));
  result(k + ".ratio_q3", quantile(ratios, 0.75));
  result(k + ".ratio_total", (poll_sum / static_cast<double>(poll_n)) / (bare_sum / static_cast<double>(bare_n)));
  result(k + ".control", quantile(controls, 0.5));
  result(k + ".control_q1", quantile(controls, 0.25));
  result(k + ".control_q3", quantile(controls, 0.75));
  result(k + ".cycles", static_cast<double>(poll_n));
  result(k + ".rounds", rounds);
}

void measure_alloc(uint64_t cycles) {
  for (const bool mfk : {false, true}) {
    RealHost h(mfk);
    h.open(0);
    h.wait_reads(1000);
    const std::string k = std::string("alloc.mfk") + (mfk ? "1" : "0");
    for (const Keys keys : {Keys::Idle, mfk ? Keys::TriggerTaps : Keys::Every}) {
      g_probe.keys.store(keys);
      h.wait_reads(100);
      h.host.clear_events();
      counting::total = counting::poller = counting::poller_in_dispatch = 0;
      const uint64_t r0 = g_probe.reads.load();
      counting::on.store(true);
      h.wait_reads(cycles);
      counting::on.store(false);
      const double n = static_cast<double>(g_probe.reads.load() - r0);
      const std::string kk = k + (keys == Keys::Idle ? ".idle" : ".key");
      result(kk + ".cycles", n);
      result(kk + ".events", static_cast<double>(h.host.events().size()));
      result(kk + ".total", static_cast<double>(counting::total.load()));
      result(kk + ".poller", static_cast<double>(counting::poller.load()));
      result(kk + ".dispatch", static_cast<double>(counting::poller_in_dispatch.load()));
    }
  }
}

void measure_latency(size_t samples) {
  for (const bool mfk : {false, true}) {
    RealHost h(mfk);
    h.host.on_event(on_event);
    g_dispatch = DispatchLog();
    for (auto* v : {&g_dispatch.press_entry, &g_dispatch.release_entry, &g_dispatch.press_sub, &g_dispatch.release_sub})
      v->reserve(samples + 16);
    g_probe.keys.store(Keys::EveryOther);
    h.open(1000);
    h.wait_reads(10);
    // Written and read on the polling thread; the close (join) hands the
    // samples to this thread.
    g_dispatch_on.store(true);
    h.wait_reads(2 * samples);
    h.host.close();
    g_dispatch_on.store(false);
    const std::string k = std::string("latency.mfk") + (mfk ? "1" : "0");
    std::vector<double>* v[] = {&g_dispatch.press_entry, &g_dispatch.release_entry, &g_dispatch.press_sub,
                                &g_dispatch.release_sub};
    const char* names[] = {".press_entry", ".release_entry", ".press", ".release"};
    for (int i = 0; i < 4; i++) {
      result(k + names[i] + ".n", static_cast<double>(v[i]->size()));
      result(k + names[i] + ".p50", quantile(*v[i], 0.5));
      result(k + names[i] + ".p99", quantile(*v[i], 0.99));
    }
  }
}

void measure_close() {
  RealHost h(false);
  std::srand(1);
  struct Case {
    uint32_t interval;
    unsigned count;
    bool after_first_read;
  };
  // At 1 s the thread is in its first sleep (the first read would come a
  // second after the open), or, for a few, in its second.
  const Case cases[] = {{10000, 100, true}, {1000000, 12, false}, {1000000, 3, true}};
  std::vector<double> at[2];
  for (const Case& c : cases) {
    for (unsigned i = 0; i < c.count; i++) {
      h.open(c.interval);
      if (c.after_first_read) h.wait_reads(1);
      sleep_us(c.interval == 10000 ? static_cast<uint64_t>(std::rand() % 10000)
                                   : 20000 + static_cast<uint64_t>(std::rand() % 80000));
      const uint64_t t0 = now_ns();
      h.host.close();
      at[c.interval == 10000 ? 0 : 1].push_back(static_cast<double>(now_ns() - t0) / 1000.0);
      if (h.host.threads_running() != 0) die("a close returned before its thread ended");
    }
  }
  const char* names[] = {"close.10000", "close.1000000"};
  for (int i = 0; i < 2; i++) {
    result(std::string(names[i]) + ".n", static_cast<double>(at[i].size()));
    result(std::string(names[i]) + ".p50", quantile(at[i], 0.5));
    result(std::string(names[i]) + ".max", quantile(at[i], 1.0));
  }
}

void measure_open(unsigned count) {
  RealHost h(false);
  std::vector<double> t;
  for (unsigned i = 0; i < count; i++) {
    h.host.set_config(keymap, 10000);
    const uint64_t t0 = now_ns();
    int r;
    {
      QuietStdout quiet;
      r = h.host.open();
    }
    t.push_back(static_cast<double>(now_ns() - t0) / 1000.0);
    if (r != KEYPAD_DFB_OK) die("open failed");
    h.host.close();
  }
  result("open.n", static_cast<double>(t.size()));
  result("open.p50", quantile(t, 0.5));
  result("open.p99", quantile(t, 0.99));
}

// N whole cycles on the host's virtual clock: what callgrind counts.
// The wall clock read CALLS times each way, nanoseconds per call (median of
// 5 runs): the C library's gettimeofday (the module's read; the vDSO where
// the kernel has one), the raw system call clock_gettime64 (clock_gettime
// where time_t has 64 bits: the module's read past 2038), and the vDSO's own
// 64-bit entry called directly (what glibc 2.34's __clock_gettime64 calls;
// -1 where the vDSO has none).
void measure_clock(unsigned calls) {
#if defined(SYS_clock_gettime64)
  const long raw_nr = SYS_clock_gettime64;
#else
  const long raw_nr = SYS_clock_gettime;
#endif
  using VdsoClock = int (*)(clockid_t, void*);
  VdsoClock vdso64 = nullptr;
  for (const char* name : {"linux-vdso.so.1", "linux-gate.so.1", "linux-vdso32.so.1"}) {
    if (void* h = dlopen(name, RTLD_LAZY | RTLD_NOLOAD)) {
      const char* entry = sizeof(time_t) < 8 ? "__vdso_clock_gettime64" : "__vdso_clock_gettime";
      vdso64 = reinterpret_cast<VdsoClock>(dlsym(h, entry));
      break;
    }
  }
  struct Way {
    const char* name;
    bool (*read)(void*);
    void* ctx;
  };
  const Way ways[] = {
      {"gettimeofday", [](void*) { struct timeval tv; return gettimeofday(&tv, nullptr) == 0; }, nullptr},
      {"syscall",
       [](void* nr) { int64_t ts[2]; return syscall(*static_cast<const long*>(nr), CLOCK_REALTIME, ts) == 0; },
       const_cast<long*>(&raw_nr)},
      {"vdso64", [](void* fn) { int64_t ts[2]; return reinterpret_cast<VdsoClock>(fn)(CLOCK_REALTIME, ts) == 0; },
       reinterpret_cast<void*>(vdso64)},
  };
  for (const Way& w : ways) {
    const std::string k = std::string("clock.") + w.name + "_ns";
    if (std::string(w.name) == "vdso64" && !vdso64) {
      result(k, -1);
      continue;
    }
    std::vector<double> runs;
    for (int r = 0; r < 5; r++) {
      const uint64_t t0 = now_ns();
      for (unsigned i = 0; i < calls; i++)
        if (!w.read(w.ctx)) die("a clock read failed");
      runs.push_back(static_cast<double>(now_ns() - t0) / calls);
    }
    result(k, quantile(runs, 0.5));
  }
}

void run_cycles(unsigned n, const std::string& kind) {
  Host host;
  load(host, Pace::Stepped);
  TempIni ini(kTypicalIni);
  const bool mfk = kind.rfind("mfk-", 0) == 0;
  host.set_ini_path(mfk ? ini.path() : ini.missing());
  sar_stub_reset();
  sar_stub_set_source(probe_source, nullptr);
  if (kind == "idle" || kind == "mfk-idle")
    g_probe.keys.store(Keys::Idle);
  else if (kind == "key")
    g_probe.keys.store(Keys::Every);
  else if (kind == "mfk-tap")
    g_probe.keys.store(Keys::TriggerTaps);
  else
    die("unknown kind '" + kind + "' (idle, key, mfk-idle, mfk-tap)");
  host.set_config(keymap, 10000);
  {
    QuietStdout quiet;
    if (host.open() != KEYPAD_DFB_OK) die("open failed");
  }
  for (unsigned i = 0; i < n; i++) {
    if (!host.step()) die("the polling thread did not come back");
    if (i % 1000 == 999) host.clear_events();
  }
  result("cycles." + kind + ".n", n);
  result("cycles." + kind + ".events", static_cast<double>(host.events().size()));
  host.close();
  host.unload();
  sar_stub_reset();
}

// `loads` loads of the typical file with exactly `free_fds` descriptors
// free (every hole below the highest open one filled, the soft limit just
// above) while another thread keeps taking `held` descriptors and giving
// them back: how many loads printed iniparser's "cannot open" line, and in
// how many the feature was on.
void measure_fd_pressure(unsigned free_fds, unsigned held, unsigned long loads) {
  Host host;
  load(host, Pace::Stepped);
  TempIni ini(kTypicalIni);
  host.set_ini_path(ini.path());
  const Exports x = exports_of(host);
  std::atomic<bool> stop{false};
  unsigned long on = 0;
  std::string printed;
  {
    keypad_test::FdCapture capture({STDERR_FILENO});
    if (!capture.ok()) die("no capture of standard error");
    struct rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    std::vector<int> filled;
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) die("no /dev/null");
    filled.push_back(null);
    int highest = null;
    for (int fd = 0; fd < 4096; fd++)
      if (fcntl(fd, F_GETFD) != -1) highest = fd;
    for (int fd = 0; fd < highest; fd++)
      if (fcntl(fd, F_GETFD) == -1 && dup2(null, fd) == fd) filled.push_back(fd);
    std::thread churner([&] {
      std::vector<int> fds;
      while (!stop.load(std::memory_order_relaxed)) {
        for (unsigned i = 0; i < held; i++) {
          const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
          if (fd >= 0) fds.push_back(fd);
        }
        for (int fd : fds) ::close(fd);
        fds.clear();
      }
    });
    struct rlimit limit = saved;
    limit.rlim_cur = static_cast<rlim_t>(highest) + 1 + free_fds;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) die("setrlimit failed");
    for (unsigned long i = 0; i < loads; i++) on += x.load_multi_func_key_info().bEnable;
    setrlimit(RLIMIT_NOFILE, &saved);
    stop.store(true);
    churner.join();
    for (int fd : filled) ::close(fd);
    printed = capture.finish();
  }
  unsigned long lines = 0;
  for (size_t at = 0; (at = printed.find("cannot open", at)) != std::string::npos; at++) lines++;
  const std::string k = "fdpressure." + std::to_string(free_fds) + "." + std::to_string(held);
  result(k + ".loads", static_cast<double>(loads));
  result(k + ".lines", static_cast<double>(lines));
  result(k + ".on", static_cast<double>(on));
  host.unload();
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: keypad_measure cpu INTERVAL_US SECONDS MFK | alloc CYCLES | latency SAMPLES | close |\n"
               "                      open COUNT | cycles N idle|key|mfk-idle|mfk-tap | clock CALLS |\n"
               "                      fdpressure FREE HELD LOADS\n");
  std::exit(2);
}

unsigned long number(const char* s) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(s, &end, 10);
  if (errno || end == s || *end) usage();
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage();
  const std::string what = argv[1];
  if (what == "cpu" && argc == 5)
    measure_cpu(static_cast<uint32_t>(number(argv[2])), std::atof(argv[3]), number(argv[4]) != 0);
  else if (what == "alloc" && argc == 3)
    measure_alloc(number(argv[2]));
  else if (what == "latency" && argc == 3)
    measure_latency(number(argv[2]));
  else if (what == "close" && argc == 2)
    measure_close();
  else if (what == "open" && argc == 3)
    measure_open(static_cast<unsigned>(number(argv[2])));
  else if (what == "clock" && argc == 3)
    measure_clock(static_cast<unsigned>(number(argv[2])));
  else if (what == "fdpressure" && argc == 5)
    measure_fd_pressure(static_cast<unsigned>(number(argv[2])), static_cast<unsigned>(number(argv[3])), number(argv[4]));
  else if (what == "cycles" && argc == 4)
    run_cycles(static_cast<unsigned>(number(argv[2])), argv[3]);
  else
    usage();
  return 0;
}
