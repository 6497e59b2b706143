// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
#include "stress_util.h"

#include <dirent.h>
#include <sys/stat.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEYPAD_STRESS_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KEYPAD_STRESS_SANITIZER_ALLOCATOR 1
#endif
#endif

#ifdef KEYPAD_STRESS_SANITIZER_ALLOCATOR
// The sanitizer allocator's figure (sanitizer/allocator_interface.h, which
// GCC does not ship).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#include <directfb.h>
extern "C" {
#include <direct/conf.h>
}

namespace keypad_stress {

void quiet_libdirect_info() {
  // OR-ing the bit in keeps whatever message types were already quiet; a plain assignment would
  // make those print again.
  direct_config->quiet = static_cast<DirectMessageType>(direct_config->quiet | DMT_INFO);
}

// A sanitizer build is settled by the preprocessor and returns before the environment is looked
// at. Valgrind runs an ordinary binary, so it can only be detected at run time.
Instrumentation instrumentation() {
#if defined(__SANITIZE_ADDRESS__)
  return Instrumentation::Address;
#elif defined(__SANITIZE_THREAD__)
  return Instrumentation::Thread;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return Instrumentation::Address;
#elif __has_feature(thread_sanitizer)
  return Instrumentation::Thread;
#endif
#endif
  // valgrind preloads its core into the program it runs.
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload && std::strstr(preload, "vgpreload")) return Instrumentation::Valgrind;
  return Instrumentation::None;
}

const char* instrumentation_name() {
  switch (instrumentation()) {
    case Instrumentation::Address: return "ASan";
    case Instrumentation::Thread: return "TSan";
    case Instrumentation::Valgrind: return "valgrind";
    case Instrumentation::None: break;
  }
  return "none";
}

size_t heap_in_use() {
#ifdef KEYPAD_STRESS_SANITIZER_ALLOCATOR
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 mi = mallinfo2();
  // glibc counts blocks it serves by mmap in hblkhd, not in uordblks, so without the second term a
  // large allocation would not show.
  return mi.uordblks + mi.hblkhd;
#endif
}

size_t rss_bytes() {
  std::ifstream f("/proc/self/statm");
  size_t pages = 0, resident = 0;
  f >> pages >> resident;
  // statm counts in pages, and its second field is the resident size. If the file cannot be read,
  // the result is 0.
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

unsigned thread_count() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    // The prefix is 8 characters long; stoul skips the tab after it, so "Threads:\t3" gives 3.
    if (line.rfind("Threads:", 0) == 0) return static_cast<unsigned>(std::stoul(line.substr(8)));
  }
  return 0;
}

// One deadline covers the whole list, not each id. Ids of zero or below are passed over, and an
// empty list gives true at once.
bool threads_gone(const std::vector<int>& tids) {
  // The kernel removes an ended thread without waiting for anything; the
  // guard only turns a thread that never ends into a failure.
  const Deadline guard(std::chrono::minutes(5));
  for (const int tid : tids) {
    if (tid <= 0) continue;
    const std::string path = "/proc/self/task/" + std::to_string(tid);
    struct stat st;
    while (stat(path.c_str(), &st) == 0) {
      if (guard.passed()) return false;
      sched_yield();
    }
  }
  return true;
}

unsigned open_fds() {
  unsigned n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return 0;
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  // With descriptors 0, 1 and 2 open, the listing shows four entries and the result is 3.
  return n - 1;  // the directory's own
}


// A failure is already recorded when this returns false, so the caller only has to stop. On
// success the host stays loaded, and unloading it is left to the caller.
bool load_real(keypad_host::TestHost& host, const std::string& ini_path) {
  std::string error;
  if (!host.load(keypad_host::TestHost::default_module_path(), keypad_host::Pace::Real, &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  host.set_ini_path(ini_path);
  return true;
}

// Distinct codes give distinct symbols: 0x20 becomes 0x1020.
DFBInputDeviceKeySymbol accept_all(int code) { return static_cast<DFBInputDeviceKeySymbol>(0x1000 + code); }

// The selection comes before the keycodes here, so a prefix of this text may select a key whose
// codes are still absent. The in-place rewriting cases need it last.
const char kTypicalIni[] =
    "[MultiFuncKeypad]\n"
    "MultiFuncKeypadSelect = 1\n"
    "MultiFuncTimebound = 1\n"
    "u8NorvikKeycode_1 = 0x30\n"
    "u8OriKeycode_1 = 0x31\n"
    "u8ExtKeycode_1 = 0x32\n";

std::string large_ini() {
  std::string text = kTypicalIni;
  // The size is tested before each append, so the text ends at 61440 bytes or slightly more. The
  // counter keeps every filler key different.
  for (int i = 0; text.size() < 60 * 1024; i++)
    text += "; padding line " + std::to_string(i) + " of a large configuration file\nfiller_" +
            std::to_string(i) + " = " + std::to_string(i) + "\n";
  return text;
}

std::string refused_ini() { return std::string(kTypicalIni) + "this line is no key\n"; }




}  // namespace keypad_stress
