// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// Every entry point of the module at once, while the polling loop runs at
// interval 0 on real time: three threads replace the key-symbol callback and
// the interval, one asks the keymap, one pauses and resumes the device, one
// reads the five multi-function globals; the keypad reports a key in every
// read, the multi-function key among them.  Then closes that land while each
// of these is under way.
//
// Built for ThreadSanitizer: the settings, `active` and the five globals are
// shared without a lock by design and must be atomics, never a race.  Under
// ASan it shows a freed record touched by a late polling thread.
//
// What the checks on the polling thread's side are (all exact):
// - No event without a fresh approval: every key press was, in the same
//   cycle, approved by one of the test's callbacks (called by the module with
//   that very code).  Built-in callback in force (null configured): nothing is
//   approved, so nothing may be dispatched.
// - The null takes effect at the next filter.  A null stored and fenced when
//   the keypad had been read R times: a callback call from any cycle that read
//   after that (read number above R) and before the next non-null store began
//   is a fault.  The cycle in flight (read R) may still use the old callback.
// - Every press is followed by its release, in the same cycle and with the
//   same code; a press whose release is missing counts, and there may be at
//   most as many as pauses and closes requested.
// - A pause takes effect at the thread's next read of `active`: a pause stored
//   and fenced after R reads, then a wait of several cycles: at most one more
//   read (the one in flight).
// - Keymap answers: always one of the configured callbacks' symbols for the
//   code, or 0; exactly the expected one for a query made wholly while the
//   test knows which callback is in force.
// - No event after a close returned: the thread was joined.
//
// The fences: the test stores (through the module), then issues a seq_cst
// fence, then loads the read count; the keypad read (on the polling thread)
// increments the count and issues a seq_cst fence before the module goes on.
// The module's own accesses are relaxed atomics; the two fences order them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drvSAR.h"
#include "keypad_host_probe.h"
#include "keypad_test.h"
#include "stress_util.h"

namespace {

using keypad_host::Event;
using Host = keypad_host::TestHost;
using keypad_host::Pace;
using namespace keypad_stress;

// The multi-function key 0x30 yields 0x31 when tapped, 0x32 when held (the
// bound is 0: the first cycle after the press that still reports it).
constexpr uint8_t kTrigger = 0x30;

const char kIni[] =
    "[MultiFuncKeypad]\n"
    "MultiFuncKeypadSelect = 1\n"
    "MultiFuncTimebound = 0\n"
    "u8NorvikKeycode_1 = 0x30\n"
    "u8OriKeycode_1 = 0x31\n"
    "u8ExtKeycode_1 = 0x32\n";

// ---- the polling thread's side ----

// Set on every thread of the test itself (the test body, the workers, the
// readers).  Any other thread that calls the callback or dispatches is the
// module's polling thread.  (It is told apart this way, not by its keypad
// reads: a timing of the multi-function key that outlived a close is
// resolved by the next thread's first cycle, which may come before the open
// has marked the device active and so dispatch before any read of its own.)
thread_local bool t_test_thread = false;
inline bool on_poller() { return !t_test_thread; }
thread_local uint64_t t_cycle = 0;   // number of the latest keypad read

std::atomic<uint64_t> g_reads{0};

// Written on the polling thread only (its callback calls and dispatches);
// read by the test after a close, which joined that thread.
struct PollerLog {
  uint64_t calls = 0, approvals = 0, presses = 0, releases = 0, missing_releases = 0;
  std::vector<uint64_t> call_cycles;  // read number of every callback call
  bool approval_pending = false;
  uint64_t approval_cycle = 0;
  int approval_code = 0;
  bool open_press = false;
  uint64_t press_cycle = 0;
  int press_code = 0;
  unsigned violations = 0;
  std::string first_violation;

  void violation(const std::string& what) {
    if (violations++ == 0) first_violation = what;
  }
};
PollerLog g_log;
std::atomic<bool> g_closed{false};  // set once a close returned, cleared before the next open

// The key each read reports: codes 1..199 in turn (the filter drops every
// fifth by the callbacks' answer), the trigger among them, a repeat report
// every seventh read, and now and then a code of 0 or 0xff or no key.
int keypad_source(void*, uint8_t* key, uint8_t* repeat) {
  const uint64_t n = g_reads.fetch_add(1) + 1;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  t_cycle = n;
  *repeat = n % 7 == 0 ? 1 : 0;
  switch (n % 50) {
    case 11: *key = 0; return 1;
    case 23: *key = 0xff; return 1;
    case 37: return 0;
    default: break;
  }
  *key = n % 10 == 3 ? kTrigger : static_cast<uint8_t>(1 + n % 199);
  return 1;
}

// The symbol callback<k> answers for a code: none for every fifth code.
int symbol_for(int k, int code) { return code % 5 == 0 ? 0 : 0x1000 * k + code; }

void note_call(int code, int answer) {
  PollerLog& L = g_log;
  L.calls++;
  L.call_cycles.push_back(t_cycle);
  if (answer == 0) return;
  L.approvals++;
  L.approval_pending = true;
  L.approval_cycle = t_cycle;
  L.approval_code = code;
}

template <int K>
DFBInputDeviceKeySymbol callback(int code) {
  const int s = symbol_for(K, code);
  if (on_poller()) note_call(code, s);
  return static_cast<DFBInputDeviceKeySymbol>(s);
}

constexpr KeypadKeymapFunc kCallbacks[] = {callback<1>, callback<2>, callback<3>};

void on_event(const Event& e) {
  PollerLog& L = g_log;
  const DFBInputEvent& ev = e.received;
  if (!on_poller()) L.violation("an event dispatched from a thread of the test");
  if (g_closed.load()) L.violation("an event after the close returned");
  if (ev.flags != DIEF_KEYCODE) L.violation("an event whose flags are not DIEF_KEYCODE alone");
  const int code = ev.key_code;
  if (ev.type == DIET_KEYPRESS) {
    if (L.open_press) L.missing_releases++;
    if (!L.approval_pending || L.approval_cycle != t_cycle || L.approval_code != code)
      L.violation("a press of code " + std::to_string(code) + " in read " + std::to_string(t_cycle) +
                  " that no configured callback approved in that cycle");
    L.approval_pending = false;
    L.open_press = true;
    L.press_cycle = t_cycle;
    L.press_code = code;
    L.presses++;
  } else if (ev.type == DIET_KEYRELEASE) {
    if (!L.open_press || L.press_cycle != t_cycle || L.press_code != code)
      L.violation("a release of code " + std::to_string(code) + " in read " + std::to_string(t_cycle) +
                  " that does not follow its press");
    L.open_press = false;
    L.releases++;
  } else {
    L.violation("an event of type " + std::to_string(ev.type));
  }
}

// ---- the test's side ----

// The workers give the processor away now and then: valgrind runs one
// thread at a time and would otherwise leave the polling thread starved
// behind a worker that never makes a system call.
inline void every_so_often_yield(unsigned i) {
  if (i % 61 == 60) sched_yield();  // 61: out of step with the setters' period of 4
}

// Work for the worker threads in rounds: each gated worker works from the
// start of a round until the controller ends it, then waits for the next.
class Rounds {
 public:
  // Worker: wait for a round after `*round`; false when stopping.
  bool next(unsigned* round) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return stop_ || round_ > *round; });
    if (stop_) return false;
    *round = round_;
    return true;
  }
  bool over() const { return over_.load(std::memory_order_relaxed); }
  void finished() {
    std::lock_guard<std::mutex> g(m_);
    finished_++;
    cv_.notify_all();
  }
  // Controller.
  void start() {
    std::lock_guard<std::mutex> g(m_);
    finished_ = 0;
    over_.store(false);
    round_++;
    cv_.notify_all();
  }
  void end(unsigned workers) {
    over_.store(true);
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return finished_ >= workers; });
  }
  void stop() {
    std::lock_guard<std::mutex> g(m_);
    stop_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::atomic<bool> over_{true};
  unsigned round_ = 0, finished_ = 0;
  bool stop_ = false;
};

// What the keymap may answer.  epoch: odd while the test does not know the
// callback in force; 4n: the built-in one (null configured); 4n+2: callback<1>.
std::atomic<uint64_t> g_epoch{1};
void set_epoch(uint64_t phase) {  // phase 0, 1 or 2
  const uint64_t e = g_epoch.load();
  g_epoch.store((e / 4 + 1) * 4 + phase);
}

struct KeymapCheck {
  std::atomic<uint64_t> queries{0}, exact{0}, wrong{0};
  std::atomic<bool> stop{false};
  std::string first_wrong;  // written by the querying thread only

  void run(Host& host) {
    t_test_thread = true;
    for (unsigned i = 0; !stop.load(); i++) {
      every_so_often_yield(i);
      const int code = static_cast<int>(i * 7 % 256);
      const uint64_t e1 = g_epoch.load();
      const DFBInputDeviceKeymapEntry entry = host.keymap_entry(code);
      std::atomic_thread_fence(std::memory_order_acquire);
      const uint64_t e2 = g_epoch.load();
      queries++;
      const int s = static_cast<int>(entry.symbols[DIKSI_BASE]);
      bool ok = entry.identifier == DIKI_UNKNOWN && entry.locks == 0 &&
                (s == 0 || s == symbol_for(1, code) || s == symbol_for(2, code) || s == symbol_for(3, code));
      if (e1 == e2 && e1 % 2 == 0) {
        exact++;
        ok = ok && s == (e1 % 4 == 0 ? 0 : symbol_for(1, code));
      }
      if (!ok && wrong++ == 0)
        first_wrong = "code " + std::to_string(code) + " answered symbol " + std::to_string(s) + " in epoch " +
                      std::to_string(e1) + "/" + std::to_string(e2);
    }
  }
};

// Reads the five multi-function globals the way other code of the process
// may: atomically, with no lock.  Flags must hold 0 or 1.
struct GlobalsReader {
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> reads{0}, bad{0};

  void run(const Exports& x) {
    t_test_thread = true;
    while (!stop.load()) {
      const uint8_t handling = __atomic_load_n(x.bMultiFuncKeyHandling, __ATOMIC_RELAXED);
      const uint8_t pre = __atomic_load_n(x.preRepeat, __ATOMIC_RELAXED);
      const uint64_t begin = __atomic_load_n(x.u64BeginTime, __ATOMIC_RELAXED);
      const uint64_t now = __atomic_load_n(x.u64CurrentTime, __ATOMIC_RELAXED);
      const uint64_t elapsed = __atomic_load_n(x.u64ElapsedTime, __ATOMIC_RELAXED);
      (void)begin;
      (void)now;
      (void)elapsed;
      if (handling > 1 || pre > 1) bad++;
      reads++;
      sched_yield();
    }
  }
};

class ChurnStress : public ::testing::Test {
 protected:
  void SetUp() override {
    t_test_thread = true;
    quiet_libdirect_info();
    g_reads.store(0);
    g_log = PollerLog();
    g_log.call_cycles.reserve(1 << 16);
    g_closed.store(false);
    g_epoch.store(1);
    sar_stub_reset();
    sar_stub_set_source(keypad_source, nullptr);
    std::string error;
    ASSERT_TRUE(host.load(Host::default_module_path(), Pace::Real, &error)) << error;
    host.set_ini_path(ini.path());
    x = host.exports();
    ASSERT_TRUE(x.complete());
    host.on_event(on_event);
  }

  void TearDown() override {
    host.close();
    host.on_event({});
    std::string error;
    EXPECT_TRUE(host.unload(&error)) << error;
    sar_stub_reset();
  }

  // Open with callback<1> at interval 0; true when the thread runs.
  bool open() {
    g_closed.store(false);
    host.set_config(kCallbacks[0], 0);
    int result;
    {
      QuietStdout quiet;
      result = host.open();
    }
    EXPECT_EQ(result, KEYPAD_DFB_OK);
    return result == KEYPAD_DFB_OK && host.threads_running() == 1;
  }

  void close() {
    host.close();
    g_closed.store(true);
    EXPECT_EQ(host.threads_running(), 0u) << "the close returned before its polling thread ended";
  }

  uint64_t reads_now() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return g_reads.load();
  }

  // Wait until the keypad has been read `n` more times than `from`.
  bool wait_reads(uint64_t from, uint64_t n) {
    const bool ok = wait_until([&] { return g_reads.load() >= from + n; });
    EXPECT_TRUE(ok) << "the polling loop stalled";
    return ok;
  }

  bool ioctl_ok(int32_t arg) {
    const int result = host.ioctl(KEYPAD_IOC_SET_ACTIVE, arg);
    EXPECT_EQ(result, KEYPAD_DFB_OK) << "KEYPAD_IOC_SET_ACTIVE " << arg;
    return result == KEYPAD_DFB_OK;
  }

  void expect_clean_log(uint64_t pauses_and_closes) {
    EXPECT_EQ(g_log.violations, 0u) << g_log.first_violation;
    EXPECT_LE(g_log.missing_releases, pauses_and_closes)
        << "presses without their release, beyond what pauses and closes explain";
    EXPECT_GT(g_log.presses, 0u) << "the run dispatched no key at all";
  }

  keypad_test::TempFile ini{kIni};
  Host host;
  Exports x;
};

TEST_F(ChurnStress, SettersKeymapPauseAndGlobalsAgainstTheLoop) {
  constexpr unsigned kRounds = 30;
  constexpr unsigned kReadsPerRound = 500;  // keypad reads while everything runs
  constexpr int kSetters = 3;

  ASSERT_TRUE(open());
  const auto start = std::chrono::steady_clock::now();

  Rounds rounds;
  std::atomic<uint64_t> pauses{0}, bad_ioctl{0}, setter_calls{0};
  std::vector<std::thread> workers;
  for (int k = 0; k < kSetters; k++) {
    workers.emplace_back([&, k] {
      t_test_thread = true;
      // Callbacks and intervals in turn, a null every fourth call.
      const uint32_t intervals[] = {0, 0, 1, 0, 2};
      unsigned round = 0, i = 0;
      while (rounds.next(&round)) {
        // Orders the controller's "callback unknown" mark before these
        // stores, for a keymap query that sees one of them.
        std::atomic_thread_fence(std::memory_order_release);
        for (; !rounds.over(); i++) {
          x.set_keypad_conf(i % 4 == 3 ? nullptr : kCallbacks[(k + i) % 3], intervals[i % 5]);
          setter_calls++;
          every_so_often_yield(i);
        }
        rounds.finished();
      }
    });
  }
  workers.emplace_back([&] {
    t_test_thread = true;
    unsigned round = 0;
    while (rounds.next(&round)) {
      for (int32_t n = 0; !rounds.over(); n = (n + 1) % 1000) {
        every_so_often_yield(static_cast<unsigned>(n));
        pauses++;
        if (host.ioctl(KEYPAD_IOC_SET_ACTIVE, 0) != KEYPAD_DFB_OK) bad_ioctl++;
        if (host.ioctl(KEYPAD_IOC_SET_ACTIVE, 1 + n) != KEYPAD_DFB_OK) bad_ioctl++;
        if (host.ioctl(KEYPAD_IOC_SET_ACTIVE, -1) != KEYPAD_DFB_INVARG) bad_ioctl++;
      }
      rounds.finished();
    }
  });
  KeymapCheck keymap;
  GlobalsReader globals;
  std::thread keymap_thread([&] { keymap.run(host); });
  std::thread globals_thread([&] { globals.run(x); });

  struct Window {
    uint64_t from, to;
  };
  std::vector<Window> null_windows;
  unsigned paused_reads_beyond = 0;

  // With the workers parked only this thread writes: a null, held for a
  // few reads, then callback<1>; then a pause, held for a few cycles.
  auto quiet_windows = [&] {
    if (!ioctl_ok(1)) return false;
    x.set_keypad_conf(nullptr, 0);
    const uint64_t rn = reads_now();
    set_epoch(0);
    if (!wait_reads(rn, 4)) return false;
    g_epoch.store(g_epoch.load() | 1);
    const uint64_t rnext = reads_now();
    null_windows.push_back({rn, rnext});
    std::atomic_thread_fence(std::memory_order_release);
    x.set_keypad_conf(kCallbacks[0], 0);
    set_epoch(2);

    const uint64_t cycles = host.cycles();
    if (!ioctl_ok(0)) return false;
    pauses++;
    const uint64_t rp = reads_now();
    const bool cycled = wait_until([&] { return host.cycles() >= cycles + 4; });
    EXPECT_TRUE(cycled) << "the polling loop stalled while paused";
    const uint64_t rr = reads_now();
    if (rr > rp + 1) paused_reads_beyond++;
    return cycled && ioctl_ok(1) && wait_reads(rr, 2);
  };

  for (unsigned r = 0; r < kRounds; r++) {
    // Everything at once.
    g_epoch.store(g_epoch.load() | 1);
    rounds.start();
    const bool ran = wait_reads(g_reads.load(), kReadsPerRound);
    rounds.end(kSetters + 1);
    if (!ran || !quiet_windows()) break;
    host.clear_events();
  }

  rounds.stop();
  for (auto& t : workers) t.join();
  keymap.stop.store(true);
  globals.stop.store(true);
  keymap_thread.join();
  globals_thread.join();
  close();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Callback calls from reads after a null took effect.
  unsigned calls_under_null = 0;
  std::string first_under_null;
  for (const uint64_t c : g_log.call_cycles) {
    for (const Window& w : null_windows) {
      if (c > w.from && c < w.to && calls_under_null++ == 0)
        first_under_null = "read " + std::to_string(c) + ", null stored after read " + std::to_string(w.from) +
                           ", next callback stored after read " + std::to_string(w.to);
    }
  }

  std::printf(
      "[ stress   ] %.1f s (%s): %llu setter calls, %llu reads, %llu callback calls, %llu presses, "
      "%llu releases, %llu missing (pauses %llu); %llu keymap queries (%llu exact); %llu global reads\n",
      secs, instrumentation_name(), static_cast<unsigned long long>(setter_calls.load()),
      static_cast<unsigned long long>(g_reads.load()),
      static_cast<unsigned long long>(g_log.calls), static_cast<unsigned long long>(g_log.presses),
      static_cast<unsigned long long>(g_log.releases), static_cast<unsigned long long>(g_log.missing_releases),
      static_cast<unsigned long long>(pauses.load()), static_cast<unsigned long long>(keymap.queries.load()),
      static_cast<unsigned long long>(keymap.exact.load()), static_cast<unsigned long long>(globals.reads.load()));

  expect_clean_log(pauses.load() + 1);
  EXPECT_EQ(calls_under_null, 0u) << "the module called a replaced callback after the null took effect: "
                                  << first_under_null;
  EXPECT_EQ(paused_reads_beyond, 0u) << "the keypad was read after a pause took effect";
  EXPECT_EQ(bad_ioctl.load(), 0u) << "a pause or resume request was answered wrongly";
  EXPECT_EQ(keymap.wrong.load(), 0u) << keymap.first_wrong;
  EXPECT_GT(keymap.exact.load(), 0u) << "no keymap query fell into a known window";
  EXPECT_EQ(globals.bad.load(), 0u) << "a multi-function flag held neither 0 nor 1";
}

// A close while each of these is under way: the setters and the keymap
// queries run throughout (the setters hold off only during the open and
// while the polling thread is made to sit inside the callback); a pause or a resume is issued right
// before the close, so that the thread has not yet seen it; and a close while
// the polling thread is inside the callback.  Every close returns with the
// thread joined, no event follows it, and no freed record is touched (ASan).
std::atomic<bool> g_slow_callback{false};
std::atomic<bool> g_in_callback{false};

DFBInputDeviceKeySymbol slow_callback(int code) {
  if (on_poller() && g_slow_callback.load()) {
    g_in_callback.store(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
    while (std::chrono::steady_clock::now() < until) {
    }
  }
  return callback<1>(code);
}

TEST_F(ChurnStress, CloseWhileEachIsUnderWay) {
  constexpr unsigned kCloses = 200;

  std::atomic<bool> stop{false}, hold{false};
  std::atomic<int> holding{0};
  std::vector<std::thread> setters;
  for (int k = 0; k < 2; k++) {
    setters.emplace_back([&, k] {
      t_test_thread = true;
      for (unsigned i = 0; !stop.load(); i++) {
        if (hold.load()) {
          holding++;
          while (hold.load() && !stop.load()) sched_yield();
          holding--;
        }
        x.set_keypad_conf(i % 4 == 3 ? nullptr : kCallbacks[(k + i) % 3], i % 3 == 0 ? 1 : 0);
        every_so_often_yield(i);
      }
    });
  }
  KeymapCheck keymap;
  GlobalsReader globals;
  std::thread keymap_thread([&] { keymap.run(host); });
  std::thread globals_thread([&] { globals.run(x); });

  // The setters hold off while the open sets and tests the settings: a
  // null stored between the two would leave the device without a thread.
  auto hold_setters = [&] {
    hold.store(true);
    return wait_until([&] { return holding.load() == 2; });
  };

  uint64_t pauses = 0;
  unsigned closes = 0, inside_callback = 0;
  auto one_close = [&](unsigned i) {
    if (!hold_setters() || !open()) return false;
    if (i % 4 != 3) hold.store(false);
    if (!wait_reads(g_reads.load(), 1 + i % 3)) return false;
    switch (i % 4) {
      case 0:  // the setters and the keymap queries alone
        break;
      case 1:  // a pause the thread has not seen yet
        if (!ioctl_ok(0)) return false;
        pauses++;
        break;
      case 2:  // a resume the thread has not seen yet
        if (!ioctl_ok(0)) return false;
        pauses++;
        if (!wait_until([&] { return host.cycles() >= 2; })) return false;
        if (!ioctl_ok(1)) return false;
        break;
      case 3:  // the polling thread inside the callback (the setters held)
        g_in_callback.store(false);
        g_slow_callback.store(true);
        x.set_keypad_conf(slow_callback, 0);
        if (!wait_until([&] { return g_in_callback.load(); })) {
          ADD_FAILURE() << "the polling thread never called the callback";
          return false;
        }
        inside_callback++;
        break;
    }
    close();
    closes++;
    g_slow_callback.store(false);
    hold.store(false);
    return true;
  };
  for (unsigned i = 0; i < kCloses; i++)
    if (!one_close(i)) break;

  stop.store(true);
  hold.store(false);
  for (auto& t : setters) t.join();
  keymap.stop.store(true);
  globals.stop.store(true);
  keymap_thread.join();
  globals_thread.join();

  std::printf(
      "[ stress   ] %u closes, %u inside the callback (%s): %llu reads, "
      "%llu presses, %llu missing releases; %llu keymap queries\n",
      closes, inside_callback, instrumentation_name(),
      static_cast<unsigned long long>(g_reads.load()), static_cast<unsigned long long>(g_log.presses),
      static_cast<unsigned long long>(g_log.missing_releases), static_cast<unsigned long long>(keymap.queries.load()));

  expect_clean_log(pauses + closes);
  EXPECT_GT(inside_callback, 0u);
  EXPECT_EQ(keymap.wrong.load(), 0u) << keymap.first_wrong;
  EXPECT_EQ(globals.bad.load(), 0u);
}

}  // namespace

namespace {

// Pause and resume requests from another thread while the device is opened
// and closed: each request reaches an open device's record or is refused by
// the host (no device), never a record that the close has freed (ASan) or
// is freeing (TSan).
TEST_F(ChurnStress, RequestsFromAnotherThreadAgainstTheClose) {
  constexpr unsigned kCloses = 200;

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> answered{0}, refused{0}, wrong{0};
  std::thread requests([&] {
    t_test_thread = true;
    for (unsigned i = 0; !stop.load(); i++) {
      const int result = host.ioctl(KEYPAD_IOC_SET_ACTIVE, static_cast<int32_t>(i & 1));
      if (result == KEYPAD_DFB_OK)
        answered++;
      else if (result == -1)
        refused++;
      else
        wrong++;
      (void)host.device_active();
      every_so_often_yield(i);
    }
  });

  // The requests may leave the device paused: wait for a cycle, not a read.
  for (unsigned i = 0; i < kCloses; i++) {
    if (!open()) break;
    if (!wait_until([&] { return host.cycles() >= 1; })) {
      ADD_FAILURE() << "the polling loop stalled";
      break;
    }
    close();
  }
  stop.store(true);
  requests.join();

  EXPECT_EQ(wrong.load(), 0u);
  EXPECT_GT(answered.load(), 0u) << "no request reached an open device";
}

}  // namespace
