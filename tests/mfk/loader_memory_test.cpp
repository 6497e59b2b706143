// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
//
// The loader near the end of the process's memory.  iniparser checks none
// of its own allocations; the loader hands it a copy of a few lines and
// makes sure, with an allocation of its own, that the memory for it is
// there.  In every case the loader gives the file's record or the off
// record, prints nothing, and the process lives.
#include <dlfcn.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mfk_test.h"
#include "stress_util.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEYPAD_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KEYPAD_SANITIZER_ALLOCATOR 1
#endif
#endif
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define KEYPAD_UNDER_VALGRIND() (RUNNING_ON_VALGRIND != 0)
#else
#define KEYPAD_UNDER_VALGRIND() false
#endif

namespace {

using mfk_test::kOff;
using mfk_test::MfkTest;
using mfk_test::on;

using LoaderMemory = MfkTest;

using mfk_test::kTypical;
using mfk_test::kTypicalRecord;
using mfk_test::largest_file_of_keys;

// The keys the module reads, each with the longest value a line holds:
// the most that iniparser is ever given.
std::string longest_values_file() {
  std::string text = "[MultiFuncKeypad]\nMultiFuncKeypadSelect=\"1" + std::string(990, ' ') + "\"\n";
  for (const char* key : {"MultiFuncTimebound", "u8NorvikKeycode_1", "u8OriKeycode_1", "u8ExtKeycode_1"})
    text += std::string(key) + "=\"0x15" + std::string(1022 - std::strlen(key) - 7, ' ') + "\"\n";
  return text;
}

TEST_F(LoaderMemory, NoMemoryForTheLoadIsNoFileAndSilent) {
  write_ini(kTypical);
  host.fail_next_malloc();
  EXPECT_EQ(load_quietly(), kOff);
  EXPECT_EQ(load_quietly(), kTypicalRecord);
}

// iniparser's own allocations while the module loads, through its imports.
struct IniparserHeap {
  static inline unsigned calls = 0;
  static inline size_t live = 0, peak = 0;
  static void took(void* p) {
    if (!p) return;
    calls++;
    live += malloc_usable_size(p);
    if (live > peak) peak = live;
  }
  static void* malloc_(size_t n) {
    void* p = std::malloc(n);
    took(p);
    return p;
  }
  static void* calloc_(size_t n, size_t size) {
    void* p = std::calloc(n, size);
    took(p);
    return p;
  }
  static void free_(void* p) {
    if (p) live -= malloc_usable_size(p);
    std::free(p);
  }
};

// What the loader keeps free for iniparser (the module's kIniparserNeeds),
// less what glibc's fopen() takes beside iniparser's own: its stream and a
// buffer of a page.
constexpr size_t kReserved = 24 * 1024;
constexpr size_t kStdio = 8 * 1024;

TEST_F(LoaderMemory, IniparsersAllocationsAreFewAndFitWhatTheLoaderKeepsFree) {
  void* lib = dlopen("libiniparser.so.1", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr) << "iniparser is not loaded";
  ASSERT_GT(keypad_host::patch_import(lib, "malloc", reinterpret_cast<void*>(IniparserHeap::malloc_)), 0);
  ASSERT_GT(keypad_host::patch_import(lib, "calloc", reinterpret_cast<void*>(IniparserHeap::calloc_)), 0);
  ASSERT_GT(keypad_host::patch_import(lib, "free", reinterpret_cast<void*>(IniparserHeap::free_)), 0);
  for (const std::string& text : {kTypical, largest_file_of_keys(), longest_values_file()}) {
    IniparserHeap::calls = 0;
    IniparserHeap::live = IniparserHeap::peak = 0;
    write_ini(text);
    const MultiFuncKeyInfo r = load_quietly();
    EXPECT_TRUE(r.bEnable);
    EXPECT_LE(IniparserHeap::calls, 24u) << "iniparser allocated once per key of the file";
    EXPECT_LE(IniparserHeap::peak + kStdio, kReserved) << "iniparser needs more than the loader keeps free";
    EXPECT_EQ(IniparserHeap::live, 0u);
    RecordProperty("iniparser_allocations_" + std::to_string(text.size()), static_cast<int>(IniparserHeap::calls));
    RecordProperty("iniparser_peak_bytes_" + std::to_string(text.size()), static_cast<int>(IniparserHeap::peak));
  }
  keypad_host::patch_import(lib, "malloc", reinterpret_cast<void*>(std::malloc));
  keypad_host::patch_import(lib, "calloc", reinterpret_cast<void*>(std::calloc));
  keypad_host::patch_import(lib, "free", reinterpret_cast<void*>(std::free));
  dlclose(lib);
}

// Blocks that fill the heap of a child, and their number.
constexpr size_t kBlock = 2048;
constexpr size_t kMaxBlocks = 1 << 17;
void* g_blocks[kMaxBlocks];
size_t g_filled = 0;

// The allocator that replaces malloc in this process, where one does (its
// own heap is no heap a test can fill); null where malloc is glibc's.
const char* foreign_allocator() {
#ifdef KEYPAD_SANITIZER_ALLOCATOR
  return "the sanitizer's allocator";
#else
  return KEYPAD_UNDER_VALGRIND() ? "valgrind's allocator" : nullptr;
#endif
}

// In a child: a real address-space limit a little above what the process
// maps, and the heap filled under it with blocks of `block` bytes but for a
// hole of `hole` of them.  0 when done; 3 when no limit could be set, 4 when
// the limit is not in force (an emulator).
int fill_heap_but(size_t hole, size_t block = kBlock) {
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  struct rlimit limit;
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (16u << 20);
  if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) return 3;
  size_t n = 0;
  while (n < kMaxBlocks && (g_blocks[n] = std::malloc(block)) != nullptr) n++;
  if (n == kMaxBlocks) return 4;
  for (size_t i = 0; i < hole && i < n; i++) std::free(g_blocks[--n]);
  g_filled = n;
  return 0;
}

void release_heap() {
  while (g_filled > 0) std::free(g_blocks[--g_filled]);
}

// The file's record (0), the off record (1) or another (2), of a load in a
// full heap but for a hole of `hole` blocks.
int load_in_a_full_heap(const mfk_test::Exports& x, size_t hole) {
  if (const int status = fill_heap_but(hole)) return status;
  const MultiFuncKeyInfo r = x.load_multi_func_key_info();
  return r == kTypicalRecord ? 0 : r == kOff ? 1 : 2;
}

TEST_F(LoaderMemory, UnderAnAddressSpaceLimitTheProcessLivesAndStaysSilent) {
  if (const char* why = foreign_allocator()) GTEST_SKIP() << why << " does not run under an address-space limit";
  write_ini(largest_file_of_keys());
  ASSERT_EQ(load_quietly(), kTypicalRecord);
  unsigned loaded = 0;
  for (size_t hole = 0; hole <= 40; hole++) {
    SCOPED_TRACE("a hole of " + std::to_string(hole * kBlock) + " bytes");
    const mfk_test::ChildRun run = mfk_test::in_child([&] { return load_in_a_full_heap(x, hole); });
    ASSERT_FALSE(run.signalled) << "ended by signal " << run.signal << " (" << strsignal(run.signal) << ")";
    if (hole == 0 && run.status == 4) GTEST_SKIP() << "the address-space limit is not in force (an emulator)";
    ASSERT_GE(run.status, 0);
    ASSERT_LE(run.status, 1) << "the child could not fill its heap, or the record was another";
    EXPECT_EQ(run.printed, "");
    if (run.status == 0) loaded++;
  }
  EXPECT_GT(loaded, 0u) << "no hole was large enough for the load";
}

// ---- the load on the polling thread, with the process's one malloc arena ----
//
// GLIBC_TUNABLES=glibc.malloc.arena_max=1, common on embedded boards, puts
// the polling thread's allocations in the arena every other thread uses.
// The tunable is read at the process's start, so the test runs itself again
// with it.  Each child fills the heap the moment the module has opened the
// file (on the polling thread, the open's own thread waiting in the thread
// start), and gives it back at the loop's first sleep: the load alone meets
// the full heap.

constexpr char kOneArena[] = "glibc.malloc.arena_max=1";
constexpr uint32_t kInterval = 10000;
constexpr int kTrigger = 0x15, kTap = 0x16;  // kTypical's set 1
constexpr int kNoKey = 0xff;
// The holes: 0 to 74.5 KiB, in steps of a block of 512 bytes.
constexpr size_t kFineBlock = 512;
constexpr size_t kHoles = 150;

size_t g_hole = 0;
int g_fill = -1;  // fill_heap_but's answer; -1 before the file was opened
int (*g_host_sleep)(useconds_t) = nullptr;

void fill_once_opened(keypad_host::TestHost::ConfigStage stage) {
  if (stage == keypad_host::TestHost::ConfigStage::Opened && g_fill < 0) g_fill = fill_heap_but(g_hole, kFineBlock);
}

int release_then_sleep(useconds_t us) {
  release_heap();
  return g_host_sleep(us);
}

// What one child made of the open: 0 the file's record, 1 the off record,
// 2 another, 3 or 4 as fill_heap_but, 5 the open failed, 6 a cycle did not
// come back.  The record is read from the loop: a tap of the trigger makes
// the tap code with the file's record, the trigger itself without one.
int open_in_a_full_heap(keypad_host::TestHost& host, size_t hole) {
  g_hole = hole;
  g_host_sleep = reinterpret_cast<int (*)(useconds_t)>(khc_import("usleep")->stepped);
  if (keypad_host::patch_import(host.module_handle(), "usleep", reinterpret_cast<void*>(release_then_sleep)) <= 0)
    return 6;
  host.on_config(fill_once_opened);
  host.cycles_during_thread_create(1);
  keypad_stress::quiet_libdirect_info();  // its line of the thread's start is the host's
  for (int code : {kTrigger, kTap}) keypad_test::keymap::set(code, keypad_test::symbol_of(code));
  host.set_config(keypad_test::keymap::table, kInterval);
  if (host.open() != KEYPAD_DFB_OK || host.threads_running() != 1) return 5;
  if (g_fill != 0) return g_fill < 0 ? 6 : g_fill;
  host.clear_events();
  sar_stub_push(1, kTrigger, 0);
  sar_stub_push(0, kNoKey, 0);
  if (!host.step(2)) return 6;
  std::string codes;
  for (const keypad_host::Event& e : host.events())
    if (e.received.type == DIET_KEYPRESS) codes += static_cast<char>(e.received.key_code);
  host.close();
  return codes == std::string(1, kTap) ? 0 : codes == std::string(1, kTrigger) ? 1 : 2;
}

TEST_F(LoaderMemory, ThroughTheOpenWithOneArenaThePollingThreadLivesAndStaysSilent) {
  if (const char* why = foreign_allocator()) GTEST_SKIP() << why << " does not run under an address-space limit";
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (!tunables || !std::strstr(tunables, kOneArena)) {
    const mfk_test::ChildRun probe = mfk_test::in_child([] { return fill_heap_but(0); });
    ASSERT_FALSE(probe.signalled);
    if (probe.status == 4) GTEST_SKIP() << "the address-space limit is not in force (an emulator)";
    ASSERT_EQ(probe.status, 0) << "no address-space limit could be set";
    char exe[4096];
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(len, 0);
    exe[len] = '\0';
    const ::testing::TestInfo* self = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + self->test_suite_name() + "." + self->name();
    const std::string with_one_arena = tunables && *tunables ? std::string(tunables) + ":" + kOneArena : kOneArena;
    const mfk_test::ChildRun run = mfk_test::in_child([&] {
      setenv("GLIBC_TUNABLES", with_one_arena.c_str(), 1);
      execl(exe, exe, filter.c_str(), static_cast<char*>(nullptr));
      return 127;
    });
    ASSERT_FALSE(run.signalled) << run.printed;
    ASSERT_EQ(run.status, 0) << run.printed;
    if (run.printed.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << run.printed;
    EXPECT_NE(run.printed.find("[  PASSED  ] 1 test"), std::string::npos) << run.printed;
    return;
  }

  const std::string status_line = "\n*** Open Keypad Device: Enable, Input Interval: " + std::to_string(kInterval) + " \n";
  for (const std::string& text : {kTypical, largest_file_of_keys()}) {
    SCOPED_TRACE("a file of " + std::to_string(text.size()) + " bytes");
    write_ini(text);
    unsigned died = 0, printed = 0, other = 0, off = 0, loaded = 0;
    for (size_t hole = 0; hole < kHoles; hole++) {
      SCOPED_TRACE("a hole of " + std::to_string(hole * kFineBlock) + " bytes");
      const mfk_test::ChildRun run = mfk_test::in_child([&] { return open_in_a_full_heap(host, hole); });
      EXPECT_FALSE(run.signalled) << "ended by signal " << run.signal << " (" << strsignal(run.signal) << ")";
      if (run.signalled) {
        died++;
        continue;
      }
      ASSERT_NE(run.status, 3) << "no address-space limit could be set";
      ASSERT_NE(run.status, 4) << "the address-space limit is not in force";
      ASSERT_NE(run.status, 5) << "the open failed";
      ASSERT_NE(run.status, 6) << "the polling loop did not come back";
      EXPECT_LE(run.status, 1) << "the loop ran with another record";
      EXPECT_EQ(run.printed, status_line);
      printed += run.printed != status_line;
      (run.status == 0 ? loaded : run.status == 1 ? off : other)++;
    }
    std::printf("a file of %zu bytes, %zu holes: %u died, %u printed, %u another record, %u off, %u the file's\n",
                text.size(), kHoles, died, printed, other, off, loaded);
    EXPECT_GT(loaded, 0u) << "no hole was large enough for the load";
  }
}

}  // namespace
