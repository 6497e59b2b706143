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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEYPAD_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KEYPAD_SANITIZER_ALLOCATOR 1
#endif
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

// Under a real address-space limit (in a child), the heap filled but for a
// hole of `hole` blocks: 0 for the file's record, 1 for the off record, 2
// for another.
int load_in_a_full_heap(const mfk_test::Exports& x, size_t hole) {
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
  while (n < kMaxBlocks && (g_blocks[n] = std::malloc(kBlock)) != nullptr) n++;
  if (n == kMaxBlocks) return 4;
  for (size_t i = 0; i < hole && i < n; i++) std::free(g_blocks[n - 1 - i]);
  const MultiFuncKeyInfo r = x.load_multi_func_key_info();
  return r == kTypicalRecord ? 0 : r == kOff ? 1 : 2;
}

TEST_F(LoaderMemory, UnderAnAddressSpaceLimitTheProcessLivesAndStaysSilent) {
#ifdef KEYPAD_SANITIZER_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator does not run under an address-space limit";
#endif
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

}  // namespace
