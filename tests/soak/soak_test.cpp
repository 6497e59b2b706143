// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// The soak: everything a UI process may do to the module at once, for a
// bounded time, with a configuration file present.  On the test's main
// thread the device is opened and closed in a loop; meanwhile two threads
// call driver_set_keypad_conf (null callbacks and swaps between two
// callbacks), one asks the keymap, one pauses and resumes the device.  The
// keypad reports a key, the multi-function key among them, in every read.
//
// An open that races a setter storing a null callback starts no polling
// thread, as it should (the callback it took is null); so does an open whose
// thread start the host fails, which the soak injects at the first open of
// every round and every kInjectEvery opens after, and holds open until the
// pauser has checked it, so that the path is taken in every run and not only
// by chance.  The soak knows, per open,
// whether a polling thread runs: the pause check waits for cycles only from
// an open that has one.
//
// It fails on a crash or a hang (a watchdog ends the process, with its
// message on the log's standard error and the faults seen so far), on
// descriptor or heap growth between the first and the last round, on an
// event after a close returned, on a keypad read while the device was
// paused (beyond the one read that may be in flight when the pause is
// stored), on a keymap answer that no configured callback gives, and on any
// byte the module prints beyond its status line.
//
// Bounded: KEYPAD_SOAK_SECONDS per interval (default 30), in rounds of about
// five seconds, each on a host of its own so that the host's own logs do not
// count as growth.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
using Clock = std::chrono::steady_clock;

DFBInputDeviceKeySymbol callback_a(int code) { return accept_all(code); }
DFBInputDeviceKeySymbol callback_b(int code) {
  return code % 5 == 0 ? static_cast<DFBInputDeviceKeySymbol>(0) : static_cast<DFBInputDeviceKeySymbol>(0x2000 + code);
}

std::atomic<uint64_t> g_reads{0};

int keypad_source(void*, uint8_t* key, uint8_t* repeat) {
  const uint64_t n = g_reads.fetch_add(1) + 1;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  *repeat = n % 11 == 0 ? 1 : 0;
  *key = n % 7 == 0 ? 0x30 : static_cast<uint8_t>(1 + n % 200);
  return 1;
}

// The first open of every round and every kInjectEvery-th after it: the
// host fails the thread start.
constexpr unsigned kInjectEvery = 256;

// What went wrong, counted from any thread; the first of each kind kept.
struct Faults {
  std::mutex m;
  std::vector<std::string> first;
  std::atomic<unsigned> count{0};
  void add(const std::string& what) {
    if (count++ < 20) {
      std::lock_guard<std::mutex> g(m);
      first.push_back(what);
    }
  }
};

// Where the soak is, for the watchdog's message: plain text constants,
// stored whole.
std::atomic<const char*> g_opener_at{"starting"};
std::atomic<const char*> g_pauser_at{"starting"};
std::atomic<unsigned> g_round{0};

unsigned soak_seconds() {
  const char* env = std::getenv("KEYPAD_SOAK_SECONDS");
  const int n = env ? std::atoi(env) : 30;
  return n > 0 ? static_cast<unsigned>(n) : 30;
}

struct RoundFigures {
  std::atomic<uint64_t> opens{0}, opens_without_thread{0}, injected{0}, pauses{0}, pauses_without_thread{0},
      keymap_queries{0}, setter_calls{0}, events{0};
};

// One round: a host of its own, the workers against it for `length`.
void round(uint32_t interval, const std::string& ini_path, Clock::duration length, Faults& faults,
           RoundFigures& figures) {
  Host host;
  std::string error;
  if (!load_real(host, ini_path)) return;
  host.set_config(callback_a, interval);
  const auto set_conf = host.exports().set_keypad_conf;
  if (!set_conf) {
    faults.add("no driver_set_keypad_conf");
    return;
  }
  sar_stub_set_source(keypad_source, nullptr);

  std::atomic<bool> closed{true};  // a close returned, no open since
  std::atomic<uint64_t> events{0};
  host.on_event([&](const Event&) {
    events++;
    if (closed) faults.add("an event after the close returned");
  });

  std::mutex device;  // held by the opener around open and close, by the pauser around its check
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;

  for (int t = 0; t < 2; t++) {
    workers.emplace_back([&, t] {
      const KeypadKeymapFunc cbs[] = {nullptr, callback_a, nullptr, callback_b};
      for (unsigned i = t; !stop; i++) {
        set_conf(cbs[i % 4], interval);
        figures.setter_calls++;
        if (i % 64 == 0) std::this_thread::yield();
      }
    });
  }
  workers.emplace_back([&] {
    for (int code = 0; !stop; code = (code + 1) % 256) {
      const DFBInputDeviceKeySymbol s = host.keymap_entry(code).symbols[0];
      if (s != 0 && s != callback_a(code) && s != callback_b(code))
        faults.add("keymap answer " + std::to_string(s) + " for code " + std::to_string(code));
      figures.keymap_queries++;
    }
  });
  std::atomic<uint64_t> opens{0};
  // Whether the open in force started a polling thread (set by the opener
  // under `device`, read by the pauser under it).
  bool polling = false;
  // The open the opener holds until the pauser has checked it, and the
  // latest open the pauser checked.
  std::atomic<uint64_t> check_wanted{0}, checked_open{0};
  workers.emplace_back([&] {
    // One pause, checked, every fourth open and at every open the opener
    // holds for it: the opener is never starved, and most opens run live.
    for (uint64_t checked = 0; !stop;) {
      if (opens.load() < checked + 4 && check_wanted.load() <= checked) {
        std::this_thread::yield();
        continue;
      }
      std::lock_guard<std::mutex> g(device);
      checked = opens.load();
      g_pauser_at = "pausing";
      if (host.is_open()) {
        if (host.ioctl(KEYPAD_IOC_SET_ACTIVE, 0) != KEYPAD_DFB_OK) faults.add("pause refused");
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const uint64_t reads = g_reads.load();
        if (polling) {
          // Three whole cycles after the pause was stored.
          g_pauser_at = "waiting for three cycles while paused";
          const uint64_t cycles = host.cycles();
          if (!wait_until([&] { return host.cycles() >= cycles + 3; }))
            faults.add("the polling thread stopped cycling");
        } else {
          // No polling thread: nothing may read the keypad at all.
          std::this_thread::yield();
          figures.pauses_without_thread++;
        }
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const uint64_t after = g_reads.load();
        if (after > reads + (polling ? 1 : 0))
          faults.add("the keypad was read " + std::to_string(after - reads) + " times while paused" +
                     (polling ? "" : ", with no polling thread"));
        if (host.ioctl(KEYPAD_IOC_SET_ACTIVE, 1) != KEYPAD_DFB_OK) faults.add("resume refused");
        figures.pauses++;
      }
      g_pauser_at = "idle";
      checked_open = checked;
    }
  });

  const auto end = Clock::now() + length;
  for (unsigned i = 0; Clock::now() < end; i++) {
    const bool inject = i % kInjectEvery == 0;
    uint64_t number;
    {
      std::lock_guard<std::mutex> g(device);
      g_opener_at = "opening";
      closed = false;
      if (inject) host.fail_next_thread_create();
      if (host.open() != KEYPAD_DFB_OK) faults.add("open failed");
      // The previous close joined its thread: a thread running now is this
      // open's.
      polling = host.threads_running() != 0;
      if (inject && polling) faults.add("an open whose thread start failed runs a polling thread");
      figures.opens++;
      if (!polling) figures.opens_without_thread++;
      if (inject) figures.injected++;
      number = ++opens;
    }
    if (inject) {
      // Held open until the pauser checked it.
      g_opener_at = "waiting for the pauser's check of an open without a polling thread";
      check_wanted = number;
      if (!wait_until([&] { return checked_open.load() >= number; }, std::chrono::milliseconds(60000)))
        faults.add("the pauser never checked an open without a polling thread");
    } else {
      // Let it run for up to seven reads (or none), then close.
      g_opener_at = "waiting for reads";
      const uint64_t reads = g_reads.load();
      if (!wait_until([&] {
            return g_reads.load() >= reads + i % 8 || host.device_active() == 0 || host.threads_running() == 0;
          }))
        faults.add("the polling thread made no reads");
    }
    {
      std::lock_guard<std::mutex> g(device);
      g_opener_at = "closing";
      host.close();
      closed = true;
      if (host.threads_running() != 0) faults.add("a close returned with its polling thread running");
    }
  }
  g_opener_at = "ending the round";

  stop = true;
  for (auto& w : workers) w.join();
  figures.events += events;
  host.on_event(nullptr);
  sar_stub_reset();
  if (!host.unload(&error)) faults.add("unload: " + error);
}

// Removes every status line of the module's opens; what is left was printed
// by someone else.
std::string without_status_lines(const std::string& out, uint32_t interval) {
  const std::string enabled = "\n*** Open Keypad Device: Enable, Input Interval: " + std::to_string(interval) + " \n";
  const std::string not_opened = "\n*** Open Keypad Device not opened\n";
  std::string rest;
  for (size_t i = 0; i < out.size();) {
    if (out.compare(i, enabled.size(), enabled) == 0) {
      i += enabled.size();
    } else if (out.compare(i, not_opened.size(), not_opened) == 0) {
      i += not_opened.size();
    } else {
      rest += out[i++];
    }
  }
  return rest;
}

class Soak : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Soak, EverythingAtOnceWithAConfigurationFile) {
  quiet_libdirect_info();
  const uint32_t interval = GetParam();
  const unsigned seconds = soak_seconds();
  const unsigned rounds = seconds >= 10 ? seconds / 5 : 2;
  const auto length = std::chrono::milliseconds(seconds * 1000 / rounds);
  keypad_test::TempFile ini(kTypicalIni);

  Faults faults;
  RoundFigures figures;

  // A hang anywhere ends the process, with a word, instead of the suite.
  // Standard error is captured below, so the word goes to a copy of the
  // log's own standard error.
  const int log_fd = dup(STDERR_FILENO);
  ASSERT_GE(log_fd, 0);
  std::atomic<bool> finished{false};
  std::thread watchdog([&, seconds] {
    const auto limit = Clock::now() + std::chrono::seconds(seconds + 120);
    while (!finished) {
      if (Clock::now() > limit) {
        std::string text = "FATAL: the soak hung: interval " + std::to_string(interval) + " us, round " +
                           std::to_string(g_round.load() + 1) + " of " + std::to_string(rounds) + ", " +
                           std::to_string(figures.opens.load()) + " opens; the opener: " + g_opener_at.load() +
                           "; the pauser: " + g_pauser_at.load() + "; " + std::to_string(faults.count.load()) +
                           " faults\n";
        if (faults.m.try_lock()) {
          for (const auto& f : faults.first) text += "  " + f + "\n";
          faults.m.unlock();
        }
        for (size_t done = 0; done < text.size();) {
          const ssize_t n = write(log_fd, text.data() + done, text.size() - done);
          if (n <= 0) break;
          done += static_cast<size_t>(n);
        }
        std::_Exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  unsigned fds_base = 0;
  size_t heap_base = 0;
  FdCapture capture({STDOUT_FILENO, STDERR_FILENO});
  for (unsigned r = 0; r < rounds; r++) {
    g_round = r;
    round(interval, ini.path(), length, faults, figures);
    if (r == 0) {
      fds_base = open_fds();
      heap_base = heap_in_use();
    }
  }
  const unsigned fds_end = open_fds();
  const size_t heap_end = heap_in_use();
  const std::string out = capture.finish();
  finished = true;
  watchdog.join();
  close(log_fd);

  auto n = [](const std::atomic<uint64_t>& v) { return static_cast<unsigned long long>(v.load()); };
  std::printf("[ soak     ] interval %u us, %u s in %u rounds: %llu opens (%llu without a polling thread, %llu of "
              "them injected), %llu events, %llu pauses (%llu without a polling thread), %llu keymap queries, "
              "%llu setter calls; descriptors %u -> %u, heap %zu -> %zu bytes\n",
              interval, seconds, rounds, n(figures.opens), n(figures.opens_without_thread), n(figures.injected),
              n(figures.events), n(figures.pauses), n(figures.pauses_without_thread), n(figures.keymap_queries),
              n(figures.setter_calls), fds_base, fds_end, heap_base, heap_end);

  EXPECT_EQ(faults.count.load(), 0u);
  for (const auto& f : faults.first) ADD_FAILURE() << f;
  EXPECT_EQ(fds_end, fds_base) << "descriptors grew";
  if (instrumentation() != Instrumentation::Valgrind) {
    // Each round loads and unloads the module once; the dynamic loader
    // keeps a little of each dlopen until exit (one to two KiB).  A lost
    // record per open would be tens of thousands of records a round.
    EXPECT_LE(heap_end, heap_base + 16 * 1024 + rounds * 4 * 1024) << "the heap grew";
  }
  const std::string rest = without_status_lines(out, interval);
  EXPECT_EQ(rest.size(), 0u) << "printed beyond the status lines: " << rest.substr(0, 300);
  EXPECT_GT(figures.opens.load(), rounds) << "the soak did nothing";
  EXPECT_GT(figures.pauses_without_thread.load(), 0u) << "no pause met an open without a polling thread";
}

INSTANTIATE_TEST_SUITE_P(Intervals, Soak, ::testing::Values(0u, 1000u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                           return "interval_" + std::to_string(i.param) + "us";
                         });

}  // namespace
