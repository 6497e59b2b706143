// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// 10,000 opens and closes of the keypad device, each with its polling thread
// running: some closes land while the thread sleeps, some while it reads or
// dispatches (interval 0), after zero, one or two keypad reads.
//
// What it checks:
// - every close returns with its polling thread ended and joined (the host
//   counts running threads; the process's thread count is back where it was);
// - the module frees every record it allocates (the host counts the module's
//   calloc and free calls);
// - memory is flat: the process's heap in use and its resident size after the
//   10,000 are those after the warm-up, within a slack far below what one
//   lost record per open would add (10,000 x 32 bytes);
// - under ASan, LeakSanitizer at exit finds nothing, and no freed record is
//   ever touched; under valgrind, memcheck does the same (scripts/valgrind.sh).
//
// The 10,000 opens run on a host of their own, loaded after a warm-up host
// (200 opens) was unloaded, and memory is compared between the two unloads,
// with no host alive: the host keeps a log of every thread it started, and
// that log is the host's, not the module's.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "drvSAR.h"
#include "keypad_host_probe.h"
#include "keypad_test.h"
#include "stress_util.h"

namespace {

using Host = keypad_host::TestHost;
using keypad_host::Pace;
using namespace keypad_stress;

constexpr unsigned kWarmUp = 200;
constexpr unsigned kOpens = 10000;

std::atomic<uint64_t> g_reads{0};

// Every read reports a key, so that cycles that get that far dispatch.
int reads_a_key(void*, uint8_t* key, uint8_t* repeat) {
  const uint64_t n = g_reads.fetch_add(1) + 1;
  *key = static_cast<uint8_t>(0x20 + n % 16);
  *repeat = 0;
  return 1;
}

// One host, `count` opens and closes; false (with a failure recorded) when
// something went wrong.  *tids: the kernel ids of the polling threads.
bool open_close_batch(unsigned count, const keypad_test::TempFile& ini, std::vector<int>* tids) {
  Host host;
  std::string error;
  if (!load_real(host, ini.path())) return false;
  sar_stub_set_source(reads_a_key, nullptr);

  for (unsigned i = 0; i < count; i++) {
    // Even opens poll at interval 0 (the close meets the thread anywhere in
    // its cycle), odd ones at 500 us (mostly asleep).
    host.set_config(accept_all, i % 2 ? 500 : 0);
    int result;
    {
      QuietStdout quiet;  // its status line
      result = host.open();
    }
    if (result != KEYPAD_DFB_OK) {
      ADD_FAILURE() << "open " << i << ": result " << result;
      return false;
    }
    const uint64_t reads = g_reads.load();
    const unsigned want = i % 3;
    if (!wait_until([&] { return g_reads.load() >= reads + want; })) {
      ADD_FAILURE() << "open " << i << ": the polling thread made no " << want << " reads";
      return false;
    }
    host.close();
    if (host.threads_running() != 0) {
      ADD_FAILURE() << "close " << i << " returned with its polling thread still running";
      return false;
    }
    host.clear_events();
  }

  EXPECT_EQ(host.callocs(), count) << "one record per open";
  EXPECT_EQ(host.frees(), count) << "every record freed at its close";
  const auto creates = host.thread_creates();
  EXPECT_EQ(creates.size(), count);
  for (const auto& c : creates) {
    EXPECT_TRUE(c.created);
    tids->push_back(c.tid);
  }

  sar_stub_reset();
  if (!host.unload(&error)) {
    ADD_FAILURE() << error;
    return false;
  }
  return !::testing::Test::HasFailure();
}

TEST(OpenCloseStress, TenThousandWithThePollingThreadRunning) {
  quiet_libdirect_info();
  const auto start = std::chrono::steady_clock::now();
  // With a configuration file present, so that closes also meet the thread
  // in its start-up load (the multi-function key is 0x30: not among the
  // keys read here, so every read still dispatches).
  keypad_test::TempFile ini(kTypicalIni);
  size_t heap_base = 0, rss_base = 0, heap_end = 0, rss_end = 0;
  std::vector<int> tids;
  tids.reserve(kOpens);  // before the heap's base figure
  ASSERT_TRUE(open_close_batch(kWarmUp, ini, &tids));
  // After the warm-up (the sanitizers start a thread of their own once the
  // process has started one), and once the kernel removed every warm-up
  // polling thread: a thread just joined is still counted for a moment.
  ASSERT_TRUE(threads_gone(tids)) << "a warm-up polling thread outlived its close";
  const unsigned threads_before = thread_count();
  heap_base = heap_in_use();
  rss_base = rss_bytes();
  const unsigned fds_base = open_fds();
  tids.clear();
  ASSERT_TRUE(open_close_batch(kOpens, ini, &tids));
  EXPECT_EQ(open_fds(), fds_base) << "descriptors left open over " << kOpens << " opens";
  heap_end = heap_in_use();
  rss_end = rss_bytes();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("[ stress   ] %u opens and closes in %.1f s (%s): heap %zu -> %zu bytes, RSS %zu -> %zu KiB\n",
              kOpens, secs, instrumentation_name(), heap_base, heap_end,
              rss_base / 1024, rss_end / 1024);

  // Every close returned with its thread ended (the host's count, exact, is
  // checked at each close).  Once the kernel removed each of the 10,000
  // polling threads, the process has exactly the threads it had after the
  // warm-up: no fewer, no more (no thread started behind the host's back).
  EXPECT_EQ(tids.size(), kOpens);
  ASSERT_TRUE(threads_gone(tids)) << "a polling thread outlived its close";
  EXPECT_EQ(thread_count(), threads_before) << "the process's threads changed over " << kOpens << " opens";

  // One lost record per open would be 10,000 x 32 bytes; a lost DirectThread
  // more.  The slack covers the dynamic loader's bookkeeping of one more
  // dlopen and dlclose (about 1 KiB, released at exit).
  constexpr size_t kHeapSlack = 16 * 1024;
  if (instrumentation() != Instrumentation::Valgrind) {
    EXPECT_LE(heap_end, heap_base + kHeapSlack) << "the heap grew over " << kOpens << " opens";
  }

  // A polling thread that is never joined keeps its stack: at least a few
  // pages each.  The sanitizers hold freed memory in quarantine and shadow,
  // and valgrind serves memory its own way, so only the plain build counts.
  // Under user-mode emulation the resident size is the emulator's, which
  // keeps some memory for every guest thread it ever ran (qemu-arm 7.2:
  // about 170 KiB each), so it says nothing about the module there; the
  // heap and thread checks above still hold.
  constexpr size_t kRssSlack = 4 * 1024 * 1024;
  if (instrumentation() == Instrumentation::None && !KEYPAD_UNDER_EMULATOR) {
    EXPECT_LE(rss_end, rss_base + kRssSlack) << "the resident size grew over " << kOpens << " opens";
  }
}

}  // namespace
