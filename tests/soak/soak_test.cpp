// The soak: everything a UI process may do to the module at once, for a
// bounded time, with a configuration file present.  On the test's main
// thread the device is opened and closed in a loop; meanwhile two threads
// call driver_set_keypad_conf (null callbacks and swaps between two
// callbacks), one asks the keymap, one pauses and resumes the device.  The
// keypad reports a key, the multi-function key among them, in every read.
//
// It fails on a crash or a hang (a watchdog ends the process), on descriptor
// or heap growth between the first and the last round, on an event after a
// close returned, on a keypad read while the device was paused (beyond the
// one read that may be in flight when the pause is stored), on a keymap
// answer that no configured callback gives, and on any byte the module
// prints beyond its status line.
//
// Bounded: KEYPAD_SOAK_SECONDS per interval (default 30), in rounds of about
// five seconds, each on a host of its own so that the host's own logs do not
// count as growth.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drvSAR.h"
#include "keypad_host.h"
#include "keypad_test.h"
#include "stress_util.h"

namespace {

using keypad_host::Event;
using keypad_host::Host;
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

unsigned soak_seconds() {
  const char* env = std::getenv("KEYPAD_SOAK_SECONDS");
  const int n = env ? std::atoi(env) : 30;
  return n > 0 ? static_cast<unsigned>(n) : 30;
}

struct RoundFigures {
  uint64_t opens = 0, pauses = 0, keymap_queries = 0, setter_calls = 0, events = 0;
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
  workers.emplace_back([&] {
    // One pause, checked, every fourth open: the opener is never starved,
    // and most opens run live.
    for (uint64_t checked = 0; !stop;) {
      if (opens.load() < checked + 4) {
        std::this_thread::yield();
        continue;
      }
      std::lock_guard<std::mutex> g(device);
      checked = opens.load();
      if (!host.is_open()) continue;
      if (host.ioctl(KEYPAD_IOC_SET_ACTIVE, 0) != keypad_host::kOk) faults.add("pause refused");
      std::atomic_thread_fence(std::memory_order_seq_cst);
      const uint64_t reads = g_reads.load();
      const uint64_t cycles = host.cycles();
      if (!wait_until([&] { return host.cycles() >= cycles + 3; })) faults.add("the polling thread stopped cycling");
      std::atomic_thread_fence(std::memory_order_seq_cst);
      const uint64_t after = g_reads.load();
      if (after > reads + 1) faults.add("the keypad was read " + std::to_string(after - reads) + " times while paused");
      if (host.ioctl(KEYPAD_IOC_SET_ACTIVE, 1) != keypad_host::kOk) faults.add("resume refused");
      figures.pauses++;
    }
  });

  const auto end = Clock::now() + length;
  for (unsigned i = 0; Clock::now() < end; i++) {
    {
      std::lock_guard<std::mutex> g(device);
      closed = false;
      if (host.open() != keypad_host::kOk) faults.add("open failed");
      figures.opens++;
      opens++;
    }
    // Let it run for up to seven reads (or none), then close.
    const uint64_t reads = g_reads.load();
    if (!wait_until([&] {
          return g_reads.load() >= reads + i % 8 || host.device_active() == 0 || host.threads_running() == 0;
        }))
      faults.add("the polling thread made no reads");
    {
      std::lock_guard<std::mutex> g(device);
      host.close();
      closed = true;
      if (host.threads_running() != 0) faults.add("a close returned with its polling thread running");
    }
  }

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

  // A hang anywhere ends the process, with a word, instead of the suite.
  std::atomic<bool> finished{false};
  std::thread watchdog([&, seconds] {
    const auto limit = Clock::now() + std::chrono::seconds(seconds + 120);
    while (!finished) {
      if (Clock::now() > limit) {
        std::fprintf(stderr, "FATAL: the soak hung\n");
        std::_Exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  Faults faults;
  RoundFigures figures;
  unsigned fds_base = 0;
  size_t heap_base = 0;
  FdCapture capture({STDOUT_FILENO, STDERR_FILENO});
  for (unsigned r = 0; r < rounds; r++) {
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

  std::printf("[ soak     ] interval %u us, %u s in %u rounds: %llu opens, %llu events, %llu pauses, %llu keymap queries, "
              "%llu setter calls; descriptors %u -> %u, heap %zu -> %zu bytes\n",
              interval, seconds, rounds, static_cast<unsigned long long>(figures.opens),
              static_cast<unsigned long long>(figures.events), static_cast<unsigned long long>(figures.pauses),
              static_cast<unsigned long long>(figures.keymap_queries),
              static_cast<unsigned long long>(figures.setter_calls), fds_base, fds_end, heap_base, heap_end);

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
  EXPECT_GT(figures.opens, rounds) << "the soak did nothing";
}

INSTANTIATE_TEST_SUITE_P(Intervals, Soak, ::testing::Values(0u, 1000u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                           return "interval_" + std::to_string(i.param) + "us";
                         });

}  // namespace
