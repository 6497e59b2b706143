// keypad_host.cpp - the desktop DirectFB input core (see keypad_host.h).
//
// What DirectFB's side of an input driver needs from the process lives here:
// the registry of input-driver modules (dfb_input_modules), the configuration
// record (dfb_config) and the event dispatch (dfb_input_dispatch).  The module
// is loaded with dlopen; its constructor registers through real libdirect.
// After the load the host rewrites the module's GOT slots of the few C
// library and libdirect functions that decide how its polling loop meets the
// world, so that the loop can be stepped on a virtual clock and faults can be
// injected from outside.

#include "keypad_host.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <type_traits>

extern "C" {
#include <direct/list.h>
#include <direct/messages.h>
#include <direct/modules.h>
#include <direct/thread.h>

#include <iniparser.h>
}

#ifndef KEYPAD_HOST_MODULE_PATH
#define KEYPAD_HOST_MODULE_PATH "libdirectfb_kyvorkeypad.so"
#endif

// ---------------------------------------------------------------------------
// What DirectFB's core defines for its input drivers.

namespace {
// Starts with no callback and a polling interval of 10000 microseconds; set_config() stores other
// values here, and dfb_config below points at this record.
DFBConfig g_config = {nullptr, 10000};
}

extern "C" {
// The directory and the pointer need C linkage and these exact names, since the loaded module
// looks them up as plain symbols in the process.
DEFINE_MODULE_DIRECTORY(dfb_input_modules, "inputdrivers", DFB_INPUT_DRIVER_ABI_VERSION);
DFBConfig* dfb_config = &g_config;
}

// The input core's device record.
struct __DFB_CoreInputDevice {
  unsigned int id;        // the device id DirectFB assigned (the preferred one)
  // Lets dfb_input_dispatch get from the device back to the host's state. Host::open() sets it
  // before OpenDevice; a device without it falls back to g_state.
  keypad_host::Host::State* host;
};

namespace keypad_host {

namespace {

constexpr const char* kModuleName = "keypad_input";

using Clock = std::chrono::steady_clock;

// The time of day, also past 2038 where time_t has 32 bits (there the C
// library's gettimeofday fails; the kernel's clock_gettime64 does not).
uint64_t real_time_us() {
#if defined(SYS_clock_gettime64)
  // Skipped where time_t has 64 bits. The kernel writes two 64-bit words, seconds and nanoseconds,
  // hence the plain int64_t pair; if the call fails, the gettimeofday path below still answers.
  if (sizeof(time_t) < 8) {
    int64_t ts[2];
    if (::syscall(SYS_clock_gettime64, CLOCK_REALTIME, ts) == 0)
      return static_cast<uint64_t>(ts[0]) * 1000000u + static_cast<uint64_t>(ts[1]) / 1000u;
  }
#endif
  struct timeval tv = {};
  ::gettimeofday(&tv, nullptr);
  // The cast comes before the multiplication so that the product has 64 bits: 1700000000 seconds
  // are 1700000000000000 us, far beyond a 32-bit time_t.
  return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

}  // namespace

// One polling thread started through the host's direct_thread_create.
struct Trampoline {
  Host::State* host;
  DirectThreadMainFunc main;
  void* arg;
  // Guarded by State::m. The creating thread waits for it, so that tid is filled in and the thread
  // is counted in running before the module gets its handle.
  bool started = false;
  int tid = 0;
  std::atomic<bool> ended{false};
};

// One mutex guards nearly all of this and one condition variable serves every wait, so wake-ups
// use notify_all and each waiter tests its own condition. The mutex is not recursive and the
// replacement functions take it themselves: release it before calling into the module, a
// subscriber or a hook.
struct Host::State {
  mutable std::mutex m;
  std::condition_variable cv;

  // module
  void* handle = nullptr;
  const DirectModuleEntry* entry = nullptr;
  const InputDriverFuncs* funcs = nullptr;
  Pace pace = Pace::Stepped;

  // device
  CoreInputDevice device{};
  bool open = false;
  // Holds the fill value until OpenDevice writes its own, so a driver that leaves the pointer
  // alone can be told from one that sets it to null.
  void* driver_data = reinterpret_cast<void*>(kDriverDataFill);
  InputDriverInfo driver_info;
  InputDeviceInfo device_info;
  std::vector<DFBInputDeviceKeySymbol> keymap;
  std::vector<DFBInputDeviceKeymapEntry> keymap_entries;
  // The key code that keymap_entries[0] stands for; complete_event subtracts it to get an index.
  int min_keycode = 0;
  // The input core's state of the open device (reset at every open).
  unsigned modifiers = 0;
  unsigned locks = 0;
  // Calls under way from other threads that use the device record
  // (ioctl, device_active); the close waits for them before the module
  // frees the record.
  unsigned device_calls = 0;

  // stepping
  sem_t release;
  bool sem_ready = false;
  // Written also by a thread's cancellation clean-up: atomic, so that they
  // stay exact for tools that lose sight of locks taken while a cancelled
  // thread unwinds.
  std::atomic<bool> sleeping{false};
  // Counts sleeps in both paces, while the list of lengths below grows in stepped pace only.
  uint64_t sleeps_begun = 0;  // since open
  std::vector<uint32_t> sleeps;
  // The virtual clock. It moves when a stepped sleep ends, and through set_time_us() and
  // advance_us(); it stands still while the module's loop works.
  uint64_t clock_us = kEpochUs;
  bool no_time64 = false;   // kernel_without_time64()
  bool fail_clock = false;  // fail_clock_reads()
  unsigned clock_reads = 0;
  unsigned step_timeout_ms = 10000;
  unsigned cycles_in_create = 0;

  // events
  std::vector<Event> events;
  std::vector<std::function<void(const Event&)>> subscribers;

  // configuration file
  std::string ini_path;
  int long_bits = 0;  // set_long_bits(): 0 this machine's reading
  std::function<void(Host::ConfigStage)> config_hook;
  bool proc_hidden = false;
  unsigned cancels = 0;
  // kernel features and descriptors
  bool no_memory_files = false;
  bool hold_pipe_writers = false;
  std::vector<int> held_pipe_writers;

  // faults and observation
  unsigned fail_calloc = 0;
  // Like fail_calloc, a countdown: each refused call takes one off, and at zero the calls go
  // through again.
  unsigned fail_thread = 0;
  std::vector<Warning> warnings;
  bool print_warnings = false;
  std::vector<ThreadCreate> creates;
  // A thread keeps a raw pointer to its record, so each lives on the heap at a fixed address and
  // stays until unload() finds no thread running.
  std::list<std::unique_ptr<Trampoline>> trampolines;
  // Threads between the entry of trampoline_main and trampoline_end. Waits test it for zero so
  // that they do not sit out the timeout for a thread that is gone.
  std::atomic<unsigned> running{0};
  unsigned callocs = 0;
  unsigned frees = 0;

  Clock::duration timeout() const { return std::chrono::milliseconds(step_timeout_ms); }

  // A cycle runs from one sleep to the next, so the first sleep completes none: 0 or 1 sleeps
  // begun give 0 cycles, 4 give 3.
  uint64_t cycles_locked() const { return sleeps_begun > 0 ? sleeps_begun - 1 : 0; }

  uint64_t now_locked() const { return pace == Pace::Stepped ? clock_us : real_time_us(); }

  // Waits (releasing the lock) until the polling thread sleeps or no
  // polling thread runs any more.  true when it sleeps.
  bool wait_sleeping(std::unique_lock<std::mutex>& l) {
    // With running at 0 this returns at once, also for a thread that has not reached
    // trampoline_main yet. That is why host_direct_thread_create waits for started before it comes
    // here. The result tells a sleeping thread from a timeout or an ended one.
    cv.wait_for(l, timeout(), [&] { return sleeping || running == 0; });
    return sleeping;
  }

  // n whole cycles; the lock is released while the thread runs.
  bool step_locked(std::unique_lock<std::mutex>& l, unsigned n) {
    for (unsigned i = 0; i < n; i++) {
      if (!sleeping && !wait_sleeping(l)) return false;
      // From the first sleep (sleeps_begun 1) the target is 2: the post lets the thread wake, run
      // its loop body and begin sleep 2. The flag is cleared here and not by the thread, otherwise
      // the next round could take the old sleep for a new one and post twice.
      const uint64_t target = sleeps_begun + 1;
      sleeping = false;
      sem_post(&release);
      if (!cv.wait_for(l, timeout(), [&] { return sleeps_begun >= target || running == 0; }))
        return false;
      // The wait also ends when the last thread does; then no new sleep began and the cycle was
      // not completed.
      if (sleeps_begun < target) return false;
    }
    return true;
  }
};

namespace {

// The one host of the process; the replacement functions reach it here.
Host::State* g_state = nullptr;

// Walk dfb_input_modules for the module's entry.
const DirectModuleEntry* find_entry(bool usable_only) {
  // The cast relies on a module entry beginning with its list link. load() uses both forms of the
  // search: the strict one to find a driver it can use, the loose one to tell a refused
  // registration from none at all.
  for (DirectLink* l = dfb_input_modules.entries; l; l = l->next) {
    const auto* e = reinterpret_cast<const DirectModuleEntry*>(l);
    if (!e->name || std::strcmp(e->name, kModuleName) != 0) continue;
    if (usable_only && (!e->loaded || e->disabled || !e->funcs)) continue;
    return e;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The module's view of the world.

extern "C" int host_usleep_stepped(useconds_t us) {
  Host::State* s = g_state;
  {
    std::lock_guard<std::mutex> g(s->m);
    s->sleeps.push_back(static_cast<uint32_t>(us));
    // The count, the flag and the wake-up happen under one lock, so a waiting step_locked() or
    // open() sees them together.
    s->sleeps_begun++;
    s->sleeping = true;
    s->cv.notify_all();
  }
  // The close cancels the thread here: no lock is held while it waits.
  while (sem_wait(&s->release) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> g(s->m);
    // Time moves only once the sleep is released, and by exactly the length asked for: a sleep of
    // 10000 begun at T ends at T + 10000, however long the real wait was. A thread cancelled in
    // sem_wait does not get here, so its last sleep adds nothing.
    s->clock_us += us;
  }
  return 0;
}

// Real pace: the sleep is counted so that cycles() works, but the sleeping flag stays false, as
// nobody steps this thread.
extern "C" int host_usleep_real(useconds_t us) {
  Host::State* s = g_state;
  {
    std::lock_guard<std::mutex> g(s->m);
    s->sleeps_begun++;
  }
  return ::usleep(us);
}

// The C library's gettimeofday on the virtual clock.  Where time_t has 32
// bits, from 2038-01-19 03:14:08 UTC on it fails with EOVERFLOW, as glibc's
// does; a failing read leaves the record as an unwritten one may be, filled
// with kUnwrittenTimeFill bytes (glibc writes nothing).
extern "C" int host_gettimeofday(struct timeval* tv, void* tz) {
  uint64_t t;
  bool fail;
  {
    // Everything is copied in one go, so time and fault setting belong together; a failing read
    // counts as a read too.
    std::lock_guard<std::mutex> g(g_state->m);
    t = g_state->clock_us;
    fail = g_state->fail_clock;
    g_state->clock_reads++;
  }
  int err = fail ? EINVAL : 0;
  // Second 2147483647 can still be told with 32 bits, 2147483648 is the first that fails. An error
  // asked for by fail_clock_reads() comes first and stays EINVAL.
  if (!err && sizeof(time_t) < 8 && t / 1000000u > static_cast<uint64_t>(INT32_MAX)) err = EOVERFLOW;
  if (err) {
    if (tv) std::memset(tv, kUnwrittenTimeFill, sizeof(*tv));
    errno = err;
    return -1;
  }
  if (tv) {
    tv->tv_sec = static_cast<time_t>(t / 1000000u);
    tv->tv_usec = static_cast<suseconds_t>(t % 1000000u);
  }
  if (tz) std::memset(tz, 0, sizeof(struct timezone));
  return 0;
}

// The module's raw system calls.  The kernel's clock_gettime64 (where the
// module's time_t has 32 bits, its clock) answers the virtual clock in
// stepped pace; under kernel_without_time64() it and statx fail with ENOSYS,
// as on a kernel before Linux 5.1 and 4.11; under fail_clock_reads() the
// clock fails (EINVAL, the record filled as unwritten).  Everything else
// goes to the kernel, with the six argument words as they came.
extern "C" long host_syscall(long number, ...) {
  va_list ap;
  va_start(ap, number);
  long a[6];
  for (long& x : a) x = va_arg(ap, long);
  va_end(ap);
  // On targets that define neither of the two system call numbers below, these are set and not
  // read, hence the attribute.
  [[maybe_unused]] bool old_kernel, fail, stepped;
  [[maybe_unused]] uint64_t t;
  {
    std::lock_guard<std::mutex> g(g_state->m);
    old_kernel = g_state->no_time64;
    fail = g_state->fail_clock;
    stepped = g_state->pace == Pace::Stepped;
    t = g_state->clock_us;
  }
#if defined(SYS_clock_gettime64)
  // Only the real-time clock is answered here; other clock ids go on to the kernel.
  if (number == SYS_clock_gettime64 && a[0] == CLOCK_REALTIME) {
    {
      std::lock_guard<std::mutex> g(g_state->m);
      g_state->clock_reads++;
    }
    auto* ts = reinterpret_cast<int64_t*>(a[1]);
    // Tested before the injected failure: a kernel that lacks the call reports ENOSYS and does not
    // touch the record, so nothing is filled in.
    if (old_kernel) {
      errno = ENOSYS;
      return -1;
    }
    if (fail) {
      if (ts) std::memset(ts, kUnwrittenTimeFill, 2 * sizeof(int64_t));
      errno = EINVAL;
      return -1;
    }
    // In real pace, or with a null record, control falls through to the kernel's own answer at the
    // end.
    if (stepped && ts) {
      ts[0] = static_cast<int64_t>(t / 1000000u);
      // Microseconds become nanoseconds: a clock of 1500250 us gives 1 second and 500250000 ns.
      ts[1] = static_cast<int64_t>(t % 1000000u) * 1000;
      return 0;
    }
  }
#endif
#if defined(SYS_statx)
  if (number == SYS_statx && old_kernel) {
    errno = ENOSYS;
    return -1;
  }
#endif
  return ::syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// Reached only through the module's own slot, so allocations made by the host or by other
// libraries are not counted. A refused call is counted as well, which means callocs can exceed the
// blocks really handed out.
extern "C" void* host_calloc(size_t n, size_t size) {
  {
    std::lock_guard<std::mutex> g(g_state->m);
    g_state->callocs++;
    if (g_state->fail_calloc > 0) {
      g_state->fail_calloc--;
      errno = ENOMEM;
      return nullptr;
    }
  }
  return std::calloc(n, size);
}

// Counts the call even for a null pointer, which std::free then ignores.
extern "C" void host_free(void* p) {
  {
    std::lock_guard<std::mutex> g(g_state->m);
    g_state->frees++;
  }
  std::free(p);
}

// Defined in C and declared here by hand, so both declarations must be kept alike. It calls the
// function with the two arguments and runs the clean-up on a normal return as well as on
// cancellation.
extern "C" void* keypad_host_call_with_cleanup(void* (*)(void*, void*), void*, void*, void (*)(void*), void*);
// Runs exactly once per started thread, at its return or its cancellation. It takes the state's
// lock, so the thread must not be holding that lock at a point where it can be cancelled. The
// wake-up frees those waiting for a cycle that will not come.
extern "C" void trampoline_end(void* arg) {
  auto* t = static_cast<Trampoline*>(arg);
  Host::State* s = t->host;
  std::lock_guard<std::mutex> g(s->m);
  t->ended = true;
  s->running--;
  s->sleeping = false;
  s->cv.notify_all();
}

void* trampoline_main(DirectThread* thread, void* arg) {
  auto* t = static_cast<Trampoline*>(arg);
  {
    Host::State* s = t->host;
    std::lock_guard<std::mutex> g(s->m);
    // Started and running change under one lock, so a creator that sees started also sees the
    // thread counted.
    t->started = true;
    t->tid = static_cast<int>(::syscall(SYS_gettid));
    s->running++;
    s->cv.notify_all();
  }
  // The module's main function gets the real thread handle and its own argument, as if libdirect
  // had started it directly; the trampoline goes only to the clean-up.
  return keypad_host_call_with_cleanup(reinterpret_cast<void* (*)(void*, void*)>(t->main), thread, t->arg, trampoline_end, t);
}

extern "C" DirectThread* host_direct_thread_create(DirectThreadType type, DirectThreadMainFunc main,
                                                    void* arg, const char* name) {
  Host::State* s = g_state;
  Trampoline* t;
  size_t index;
  {
    std::lock_guard<std::mutex> g(s->m);
    // Recorded before anything can fail, so thread_creates() also shows refused attempts, with
    // created still false.
    s->creates.push_back({static_cast<int>(type), name ? name : "", arg, false, nullptr});
    // An index and not a reference: the lock is released below and the vector may move its
    // elements when another creation is added.
    index = s->creates.size() - 1;
    if (s->fail_thread > 0) {
      s->fail_thread--;
      return nullptr;
    }
    s->trampolines.push_back(std::make_unique<Trampoline>());
    t = s->trampolines.back().get();
    t->host = s;
    t->main = main;
    t->arg = arg;
  }

  // Called without the lock, because the new thread takes it first thing in trampoline_main and
  // the creator waits for that. If the creation fails, the trampoline simply stays in the list
  // until unload().
  DirectThread* thread = direct_thread_create(type, trampoline_main, t, name);

  std::unique_lock<std::mutex> l(s->m);
  if (!thread) return nullptr;
  s->creates[index].created = true;
  s->creates[index].handle = thread;
  s->cv.wait_for(l, s->timeout(), [&] { return t->started; });
  s->creates[index].tid = t->tid;
  // The module's call has not returned yet, so it does not have its thread handle while these
  // cycles run. This makes a polling loop that overtakes its creator repeatable.
  if (s->pace == Pace::Stepped && s->cycles_in_create > 0) {
    const unsigned n = s->cycles_in_create;
    if (s->wait_sleeping(l)) s->step_locked(l, n);
  }
  return thread;
}

extern "C" void host_direct_thread_cancel(DirectThread* thread) {
  // The request is made before it is counted, so when wait_cancels() returns, the thread has
  // already been told to end.
  direct_thread_cancel(thread);
  std::lock_guard<std::mutex> g(g_state->m);
  g_state->cancels++;
  g_state->cv.notify_all();
}

extern "C" void host_direct_messages_warn(const char* func, const char* file, int line,
                                          const char* format, ...) {
  std::string text;
  if (format) {
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    va_copy(ap2, ap);
    // The first pass only measures the text and uses up ap, so the second needs its own copy. Room
    // for one more character is added for the terminating zero and cut off again afterwards.
    const int n = std::vsnprintf(nullptr, 0, format, ap);
    if (n > 0) {
      text.resize(static_cast<size_t>(n) + 1);
      std::vsnprintf(text.data(), text.size(), format, ap2);
      text.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    va_end(ap);
  }
  bool print;
  {
    std::lock_guard<std::mutex> g(g_state->m);
    g_state->warnings.push_back({func ? func : "", file ? file : "", text, line, format ? format : ""});
    print = g_state->print_warnings;
  }
  // The text is already formatted; passing it through "%s" keeps percent signs in it from being
  // read as conversions. The host's own import is not rewritten, so this reaches the real
  // libdirect function.
  if (print) direct_messages_warn(func, file, line, "%s", text.c_str());
}

// The path to open instead of `path`.
const char* redirect(const char* path, std::string* keep) {
  // Only the exact configuration path is replaced, any other comes back unchanged. The caller's
  // string owns the replacement, so the result is valid no longer than that string.
  if (!path || std::strcmp(path, kConfigIniPath) != 0) return path;
  std::lock_guard<std::mutex> g(g_state->m);
  if (g_state->ini_path.empty()) return path;
  *keep = g_state->ini_path;
  return keep->c_str();
}

// Under hide_proc(): a path under /proc/ is one that does not exist.
bool proc_hidden_path(const char* path) {
  // Compares the first six characters: "/proc/self/maps" is hidden, "/proc" itself is not.
  if (!path || std::strncmp(path, "/proc/", 6) != 0) return false;
  std::lock_guard<std::mutex> g(g_state->m);
  return g_state->proc_hidden;
}

// The test's hook into the configuration load, if any.
void config_hook(Host::ConfigStage stage) {
  // Copied out and called without the lock, so that the hook may itself call the host's methods.
  std::function<void(Host::ConfigStage)> hook;
  {
    std::lock_guard<std::mutex> g(g_state->m);
    hook = g_state->config_hook;
  }
  if (hook) hook(stage);
}

// Gets the path the module asked for, not the redirected one, and reports only opens that
// succeeded.
void config_opened(const char* path, int fd) {
  if (fd >= 0 && path && std::strcmp(path, kConfigIniPath) == 0) config_hook(Host::ConfigStage::Opened);
}

extern "C" dictionary* host_iniparser_load(const char* path) {
  // The hook runs before the redirection is looked up, so a change of file or of path made in it
  // already counts for this load.
  config_hook(Host::ConfigStage::Parsing);
  std::string keep;
  // A path that does not exist is handed on in place of the hidden one, so the failure is
  // iniparser's own.
  if (proc_hidden_path(path)) return iniparser_load("/nonexistent/proc");
  return iniparser_load(redirect(path, &keep));
}

// iniparser 4.1's iniparser_getint() is (int)strtol(value, NULL, 0): the
// number saturates at the limits of the C library's long before the cut to
// int.  With set_long_bits(32) it reads as on a 32-bit device; else as
// iniparser itself does here.
extern "C" int host_iniparser_getint(const dictionary* d, const char* key, int notfound) {
  int bits;
  {
    std::lock_guard<std::mutex> g(g_state->m);
    bits = g_state->long_bits;
  }
  if (bits != 32 || sizeof(long) * 8 == 32) return iniparser_getint(d, key, notfound);
  // Passed as the default and compared by address, it tells a missing key from every value a file
  // can hold.
  char* const absent = reinterpret_cast<char*>(-1);  // iniparser's INI_INVALID_KEY
  const char* str = iniparser_getstring(d, key, absent);
  if (str == absent) return notfound;
  if (!str) return iniparser_getint(d, key, notfound);
  // Parsed with 64 bits, then held to the 32-bit limits: "3000000000" gives 2147483647, where a
  // 64-bit long cut down to int would give -1294967296. Base 0 also accepts hexadecimal and octal,
  // as strtol does.
  long long v = std::strtoll(str, nullptr, 0);
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<int>(v);
}

// Only redirects: the Opened stage is reported by the two open functions, not by this one.
extern "C" FILE* host_fopen(const char* path, const char* mode) {
  std::string keep;
  return std::fopen(redirect(path, &keep), mode);
}

extern "C" FILE* host_fopen64(const char* path, const char* mode) {
  std::string keep;
  return ::fopen64(redirect(path, &keep), mode);
}

mode_t open_mode(int flags, va_list ap) {
  // The caller passes a mode only when a file may be created, so it is read only then. O_TMPFILE
  // consists of several bits, one of them O_DIRECTORY's; without the comparison against the whole
  // value, opening a directory would look like creating a file.
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) return static_cast<mode_t>(va_arg(ap, int));
  return 0;
}

extern "C" int host_open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = open_mode(flags, ap);
  va_end(ap);
  // Refused before the real call, with the error the kernel gives for a missing file; nothing is
  // opened and no hook runs.
  if (proc_hidden_path(path)) {
    errno = ENOENT;
    return -1;
  }
  std::string keep;
  const int fd = ::open(redirect(path, &keep), flags, mode);
  config_opened(path, fd);
  return fd;
}

extern "C" int host_open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = open_mode(flags, ap);
  va_end(ap);
  if (proc_hidden_path(path)) {
    errno = ENOENT;
    return -1;
  }
  std::string keep;
  const int fd = ::open64(redirect(path, &keep), flags, mode);
  config_opened(path, fd);
  return fd;
}

// The module's memory file: refused as by a kernel before 3.17 when the test
// says so.
extern "C" int host_memfd_create(const char* name, unsigned flags) {
  {
    std::lock_guard<std::mutex> g(g_state->m);
    if (g_state->no_memory_files) {
      errno = ENOSYS;
      return -1;
    }
  }
  return ::memfd_create(name, flags);
}

// The module's pipes; under hold_pipe_writers() the host keeps a duplicate
// of each write end, as a child forked at that moment would.
extern "C" int host_pipe2(int fds[2], int flags) {
  const int r = ::pipe2(fds, flags);
  if (r != 0) return r;
  std::lock_guard<std::mutex> g(g_state->m);
  if (g_state->hold_pipe_writers) {
    // While the copy is open, a reader of the pipe sees no end of file even after the module
    // closes its own write end. release_pipe_writers() closes the copies; if the duplication
    // fails, the module's pipe still works as usual.
    const int copy = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) g_state->held_pipe_writers.push_back(copy);
  }
  return r;
}

// ---------------------------------------------------------------------------
// The input core's completion of an event, as DirectFB's core (1.7.7, checked
// through the bridge) does it for a key event that carries only its hardware
// code: time stamp, the keymap entry's identifier (or, when it has none, the
// one the symbol stands for) and base symbol, and the device's modifier and
// lock state after the key, with their flags.

struct SymbolId {
  DFBInputDeviceKeySymbol symbol;
  DFBInputDeviceKeyIdentifier id;
};
constexpr SymbolId kSymbolIds[] = {
#include "keypad_host_symbol_ids.inc"
};

DFBInputDeviceKeyIdentifier id_of_symbol(DFBInputDeviceKeySymbol symbol) {
  // The first match wins, so for a symbol listed twice the earlier row decides.
  for (const auto& e : kSymbolIds)
    if (e.symbol == symbol) return e.id;
  return DIKI_UNKNOWN;
}

// Zero for any other key, which leaves the state untouched in complete_event. Left and right
// Shift, Control, Meta, Super and Hyper share one bit per pair; only the two Alt keys differ.
unsigned modifier_of(DFBInputDeviceKeyIdentifier id) {
  switch (id) {
    case DIKI_SHIFT_L: case DIKI_SHIFT_R: return DIMM_SHIFT;
    case DIKI_CONTROL_L: case DIKI_CONTROL_R: return DIMM_CONTROL;
    case DIKI_ALT_L: return DIMM_ALT;
    case DIKI_ALT_R: return DIMM_ALTGR;
    case DIKI_META_L: case DIKI_META_R: return DIMM_META;
    case DIKI_SUPER_L: case DIKI_SUPER_R: return DIMM_SUPER;
    case DIKI_HYPER_L: case DIKI_HYPER_R: return DIMM_HYPER;
    default: return 0;
  }
}

unsigned lock_of(DFBInputDeviceKeyIdentifier id) {
  switch (id) {
    case DIKI_CAPS_LOCK: return DILS_CAPS;
    case DIKI_NUM_LOCK: return DILS_NUM;
    case DIKI_SCROLL_LOCK: return DILS_SCROLL;
    default: return 0;
  }
}

// Needs the state's lock held, as it reads the keymap and changes the modifier and lock state. It
// edits the event in place and fills most fields only where the driver did not set their flag, so
// what the driver supplied stays.
void complete_event(Host::State* s, CoreInputDevice* device, DFBInputEvent* e, uint64_t now) {
  e->clazz = DFEC_INPUT;
  e->device_id = device ? device->id : 0;

  if (!(e->flags & DIEF_TIMESTAMP)) {
    e->timestamp.tv_sec = static_cast<time_t>(now / 1000000u);
    e->timestamp.tv_usec = static_cast<suseconds_t>(now % 1000000u);
    e->flags = static_cast<DFBInputEventFlags>(e->flags | DIEF_TIMESTAMP);
  }

  // Other events end here with class, device id and time stamp; they do not touch the modifier
  // state.
  if (e->type != DIET_KEYPRESS && e->type != DIET_KEYRELEASE) return;

  if (e->flags & DIEF_KEYCODE) {
    // Signed, so that a code below the minimum gives a negative index and is passed over. With a
    // minimum of 1, code 5 is entry 4.
    const long index = static_cast<long>(e->key_code) - s->min_keycode;
    if (index >= 0 && index < static_cast<long>(s->keymap_entries.size())) {
      const DFBInputDeviceKeymapEntry& entry = s->keymap_entries[static_cast<size_t>(index)];
      if (!(e->flags & DIEF_KEYID)) {
        e->key_id = entry.identifier;
        e->flags = static_cast<DFBInputEventFlags>(e->flags | DIEF_KEYID);
      }
      if (!(e->flags & DIEF_KEYSYMBOL)) {
        e->key_symbol = entry.symbols[DIKSI_BASE];
        e->flags = static_cast<DFBInputEventFlags>(e->flags | DIEF_KEYSYMBOL);
      }
      // Has to follow the symbol's completion, since the identifier is derived from it. It also
      // applies where the driver itself sent an unknown identifier.
      if (e->key_id == DIKI_UNKNOWN) e->key_id = id_of_symbol(e->key_symbol);
    }
  }

  // The device's state: a modifier is down from its press to its release, a
  // lock toggles at its press.  The event carries the state after it.
  const unsigned mod = modifier_of(e->key_id);
  if (e->type == DIET_KEYPRESS) {
    s->modifiers |= mod;
    s->locks ^= lock_of(e->key_id);
  } else {
    s->modifiers &= ~mod;
  }
  // The state above is updated in any case; a driver that sends its own modifiers only overrides
  // what this event reports.
  if (!(e->flags & DIEF_MODIFIERS)) e->modifiers = static_cast<DFBInputDeviceModifierMask>(s->modifiers);
  if (!(e->flags & DIEF_LOCKS)) e->locks = static_cast<DFBInputDeviceLockState>(s->locks);
  e->flags = static_cast<DFBInputEventFlags>(e->flags | DIEF_MODIFIERS | DIEF_LOCKS);
}

// ---------------------------------------------------------------------------
// GOT rewriting.

#if __ELF_NATIVE_CLASS == 64
#define KH_R_SYM(i) ELF64_R_SYM(i)
#define KH_R_TYPE(i) ELF64_R_TYPE(i)
#else
#define KH_R_SYM(i) ELF32_R_SYM(i)
#define KH_R_TYPE(i) ELF32_R_TYPE(i)
#endif

// True for the two kinds of relocation whose slot holds nothing but a symbol's address: one for
// calls through the PLT, one for addresses taken through the GOT. Only such a slot can be
// overwritten with a plain function pointer.
bool slot_reloc(unsigned type) {
#if defined(__x86_64__)
  return type == R_X86_64_JUMP_SLOT || type == R_X86_64_GLOB_DAT;
#elif defined(__i386__)
  return type == R_386_JMP_SLOT || type == R_386_GLOB_DAT;
#elif defined(__arm__)
  return type == R_ARM_JUMP_SLOT || type == R_ARM_GLOB_DAT;
#elif defined(__aarch64__)
  return type == R_AARCH64_JUMP_SLOT || type == R_AARCH64_GLOB_DAT;
#else
#error "keypad_host: GOT relocation types of this architecture are not known"
#endif
}

struct RelroSearch {
  ElfW(Addr) base;
  const ElfW(Dyn)* dyn;
  // An empty range, which contains no slot, stands for an object without a RELRO segment.
  ElfW(Addr) start = 0, end = 0;
  bool found = false;
};

int find_relro(struct dl_phdr_info* info, size_t, void* data) {
  auto* r = static_cast<RelroSearch*>(data);
  // The load address alone does not identify an object, so the address of its dynamic section has
  // to match as well. Returning 1 ends dl_iterate_phdr's walk, 0 lets it go on.
  if (info->dlpi_addr != r->base) return 0;
  bool ours = false;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    if (p.p_type == PT_DYNAMIC && info->dlpi_addr + p.p_vaddr == reinterpret_cast<ElfW(Addr)>(r->dyn))
      ours = true;
  }
  if (!ours) return 0;
  r->found = true;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    if (p.p_type == PT_GNU_RELRO) {
      r->start = info->dlpi_addr + p.p_vaddr;
      r->end = r->start + p.p_memsz;
    }
  }
  return 1;
}

bool write_slot(void** slot, void* value, const RelroSearch& relro) {
  const long page = sysconf(_SC_PAGESIZE);
  const auto addr = reinterpret_cast<uintptr_t>(slot);
  // Protection works on whole pages, so the range is widened to them. With 4096-byte pages, an
  // 8-byte slot at 0x5ff8 lies wholly in the page at 0x5000 and the length is 0x1000; a slot
  // across a boundary would get two pages.
  const uintptr_t first = addr & ~static_cast<uintptr_t>(page - 1);
  const uintptr_t last = (addr + sizeof(void*) - 1) & ~static_cast<uintptr_t>(page - 1);
  const size_t len = last - first + static_cast<size_t>(page);
  void* p = reinterpret_cast<void*>(first);
  // The loader makes RELRO pages read-only once it has relocated them, so a store without this
  // would fault.
  if (mprotect(p, len, PROT_READ | PROT_WRITE) != 0) return false;
  __atomic_store_n(slot, value, __ATOMIC_SEQ_CST);
  // Only a slot inside the RELRO range gets its write protection back. Other GOT pages were
  // writable before and have to stay so.
  const bool read_only = relro.start <= addr && addr < relro.end;
  if (read_only) mprotect(p, len, PROT_READ);
  return true;
}

}  // namespace

namespace {

// Every relocation of a loaded object that refers to a symbol: the symbol,
// the relocation's type and the address it relocates.
using RelocVisitor = std::function<void(const ElfW(Sym)& sym, const char* name, unsigned type, void** where,
                                        const RelroSearch& relro)>;

// Reads the object's dynamic section as the loader left it in memory, not the file. It returns
// false without a visit when there is no handle, or no symbol or string table.
bool walk_relocations(void* dl_handle, const RelocVisitor& visit) {
  struct link_map* lm = nullptr;
  if (!dl_handle || dlinfo(dl_handle, RTLD_DI_LINKMAP, &lm) != 0 || !lm) return false;

  const ElfW(Addr) base = lm->l_addr;
  // The loader relocates the d_ptr values of the dynamic section in place on
  // most targets; an offset below the load address is not yet relocated.
  auto ptr = [base](ElfW(Addr) p) { return p < base ? p + base : p; };

  const ElfW(Sym)* symtab = nullptr;
  const char* strtab = nullptr;
  ElfW(Addr) jmprel = 0, rela = 0, rel = 0;
  size_t pltrelsz = 0, relasz = 0, relsz = 0;
  ElfW(Sxword) pltrel = 0;
  size_t relaent = sizeof(ElfW(Rela)), relent = sizeof(ElfW(Rel));

  for (const ElfW(Dyn)* d = lm->l_ld; d->d_tag != DT_NULL; d++) {
    switch (d->d_tag) {
      case DT_SYMTAB: symtab = reinterpret_cast<const ElfW(Sym)*>(ptr(d->d_un.d_ptr)); break;
      case DT_STRTAB: strtab = reinterpret_cast<const char*>(ptr(d->d_un.d_ptr)); break;
      case DT_JMPREL: jmprel = ptr(d->d_un.d_ptr); break;
      case DT_PLTRELSZ: pltrelsz = d->d_un.d_val; break;
      case DT_PLTREL: pltrel = static_cast<ElfW(Sxword)>(d->d_un.d_val); break;
      case DT_RELA: rela = ptr(d->d_un.d_ptr); break;
      case DT_RELASZ: relasz = d->d_un.d_val; break;
      case DT_RELAENT: relaent = d->d_un.d_val; break;
      case DT_REL: rel = ptr(d->d_un.d_ptr); break;
      case DT_RELSZ: relsz = d->d_un.d_val; break;
      case DT_RELENT: relent = d->d_un.d_val; break;
      default: break;
    }
  }
  if (!symtab || !strtab) return false;

  RelroSearch relro{base, lm->l_ld};
  dl_iterate_phdr(find_relro, &relro);

  auto consider = [&](ElfW(Addr) offset, decltype(ElfW(Rel){}.r_info) info) {
    const size_t sym = KH_R_SYM(info);
    // Index 0 is the reserved empty symbol: the relocation only adjusts an address and has no name
    // to match.
    if (sym == 0) return;
    visit(symtab[sym], strtab + symtab[sym].st_name, static_cast<unsigned>(KH_R_TYPE(info)),
          reinterpret_cast<void**>(base + offset), relro);
  };
  auto walk_rela = [&](ElfW(Addr) table, size_t size) {
    if (!table || relaent == 0) return;
    // The step is the entry size the object states, while the test makes sure that a whole record
    // still fits.
    for (size_t off = 0; off + sizeof(ElfW(Rela)) <= size; off += relaent) {
      const auto* r = reinterpret_cast<const ElfW(Rela)*>(table + off);
      consider(r->r_offset, r->r_info);
    }
  };
  auto walk_rel = [&](ElfW(Addr) table, size_t size) {
    if (!table || relent == 0) return;
    for (size_t off = 0; off + sizeof(ElfW(Rel)) <= size; off += relent) {
      const auto* r = reinterpret_cast<const ElfW(Rel)*>(table + off);
      consider(r->r_offset, r->r_info);
    }
  };

  // The PLT's table can have either layout, and DT_PLTREL tells which. The other two tables have
  // their layout fixed by their tags, and a missing one is a zero address that the walkers pass
  // over.
  if (pltrel == DT_RELA)
    walk_rela(jmprel, pltrelsz);
  else if (pltrel == DT_REL)
    walk_rel(jmprel, pltrelsz);
  walk_rela(rela, relasz);
  walk_rel(rel, relsz);
  return true;
}

}  // namespace

// Changes only this one object's slots, so the host and all other libraries go on calling the real
// function. Returns how many slots were written; 0 means that the module does not import the name
// or that no slot could be changed.
int patch_import(void* dl_handle, const char* name, void* replacement) {
  int written = 0;
  if (!name) return 0;
  walk_relocations(dl_handle, [&](const ElfW(Sym)&, const char* sym, unsigned type, void** where,
                                  const RelroSearch& relro) {
    if (slot_reloc(type) && std::strcmp(sym, name) == 0 && write_slot(where, replacement, relro)) written++;
  });
  return written;
}

std::vector<std::string> imported_names(void* dl_handle) {
  std::vector<std::string> names;
  walk_relocations(dl_handle, [&](const ElfW(Sym)& sym, const char* name, unsigned, void**, const RelroSearch&) {
    // An undefined section index marks a symbol that the object expects from elsewhere; its own
    // exported symbols also appear in relocations and are left out.
    if (sym.st_shndx == SHN_UNDEF && *name) names.push_back(name);
  });
  // Several relocations can name one symbol, and std::unique drops only neighbours, so the sort
  // has to come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// ---------------------------------------------------------------------------

FdCapture::FdCapture(std::initializer_list<int> fds) {
  // Text already buffered belongs to the old destination and has to leave before the descriptors
  // are switched.
  std::fflush(nullptr);
  char name[] = "/tmp/keypad_capture_XXXXXX";
  file_ = mkstemp(name);
  if (file_ < 0) return;
  // Without a name the file lives only as long as its descriptor, so nothing is left in /tmp even
  // if the process dies.
  unlink(name);
  for (int fd : fds) {
    saved_.emplace_back(fd, dup(fd));
    dup2(file_, fd);
  }
}

FdCapture::~FdCapture() { finish(); }

std::string FdCapture::finish() {
  std::string text;
  if (file_ < 0) return text;
  // What the captured code left in stdio buffers goes into the file now; after the descriptors are
  // restored it would come out on the real output.
  std::fflush(nullptr);
  for (const auto& [fd, copy] : saved_) {
    dup2(copy, fd);
    ::close(copy);
  }
  saved_.clear();
  // The redirected descriptors share this file's position, which stands at the end after the
  // writing.
  lseek(file_, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = read(file_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(file_);
  // Marks the capture as finished, so the destructor's call, or a second one, returns an empty
  // string and does nothing.
  file_ = -1;
  return text;
}

Output capture_output(const std::function<void()>& fn) {
  FdCapture out({STDOUT_FILENO});
  FdCapture err({STDERR_FILENO});
  fn();
  Output o;
  // Undone in the reverse order of their set-up. If fn throws, the two destructors restore the
  // descriptors in that order too.
  o.err = err.finish();
  o.out = out.finish();
  return o;
}

bool ModuleExports::complete() const {
  // All or nothing: read_timing() and write_timing() follow the pointers after this one test.
  return ctor && dtor && set_keypad_conf && load_multi_func_key_info && multi_func_key_ctrl && bMultiFuncKeyHandling &&
         u64BeginTime && u64ElapsedTime && u64CurrentTime && preRepeat;
}

ModuleExports module_exports(void* h) {
  ModuleExports x;
  if (!h) return x;
  // The slot's type is deduced from each field, so one helper serves functions and variables
  // alike. A name the module does not export leaves its field null.
  auto fn = [h](auto& slot, const char* name) { slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(h, name)); };
  fn(x.ctor, "directfb_keypad_input_ctor");
  fn(x.dtor, "directfb_keypad_input_dtor");
  fn(x.set_keypad_conf, "driver_set_keypad_conf");
  fn(x.load_multi_func_key_info, "keypad_LoadMultiFuncKeyInfo");
  fn(x.multi_func_key_ctrl, "keypad_MultiFuncKey_Ctrl");
  fn(x.bMultiFuncKeyHandling, "bMultiFuncKeyHandling");
  fn(x.u64BeginTime, "u64BeginTime");
  fn(x.u64ElapsedTime, "u64ElapsedTime");
  fn(x.u64CurrentTime, "u64CurrentTime");
  fn(x.preRepeat, "preRepeat");
  return x;
}

TimingGlobals read_timing(const ModuleExports& x) {
  TimingGlobals t;
  if (!x.complete()) return t;
  // Each value is loaded atomically, but the five together are no snapshot: the polling thread may
  // write between two loads. For a consistent set it has to be asleep.
  t.handling = __atomic_load_n(x.bMultiFuncKeyHandling, __ATOMIC_SEQ_CST);
  t.begin = __atomic_load_n(x.u64BeginTime, __ATOMIC_SEQ_CST);
  t.elapsed = __atomic_load_n(x.u64ElapsedTime, __ATOMIC_SEQ_CST);
  t.current = __atomic_load_n(x.u64CurrentTime, __ATOMIC_SEQ_CST);
  t.pre_repeat = __atomic_load_n(x.preRepeat, __ATOMIC_SEQ_CST);
  return t;
}

void write_timing(const ModuleExports& x, const TimingGlobals& t) {
  if (!x.complete()) return;
  __atomic_store_n(x.bMultiFuncKeyHandling, t.handling, __ATOMIC_SEQ_CST);
  __atomic_store_n(x.u64BeginTime, t.begin, __ATOMIC_SEQ_CST);
  __atomic_store_n(x.u64ElapsedTime, t.elapsed, __ATOMIC_SEQ_CST);
  __atomic_store_n(x.u64CurrentTime, t.current, __ATOMIC_SEQ_CST);
  __atomic_store_n(x.preRepeat, t.pre_repeat, __ATOMIC_SEQ_CST);
}

QuietStdout::QuietStdout() {
  // Earlier output still goes to the real stdout; the destructor flushes again before it restores,
  // so that the unwanted text ends in /dev/null.
  std::fflush(stdout);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  saved_ = dup(STDOUT_FILENO);
  dup2(null, STDOUT_FILENO);
  ::close(null);
}

QuietStdout::~QuietStdout() {
  if (saved_ < 0) return;
  std::fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
}

std::string result_name(int result) {
  const char* name = keypad_dfb_result_name(result);
  // A code without a name is shown by its number, 7 for instance as "DFBResult(7)".
  return name ? name : "DFBResult(" + std::to_string(result) + ")";
}

Host::Host() : s_(new State) {
  // The replacement functions have the signatures of the library calls and no room for a host
  // argument. They all go through g_state, so a second host would take over the first one's
  // module.
  if (g_state) {
    std::fprintf(stderr, "keypad_host: only one Host per process\n");
    std::abort();
  }
  g_state = s_;
  sem_init(&s_->release, 0, 0);
  s_->sem_ready = true;
  std::memset(&s_->driver_info, kDriverInfoFill, sizeof(s_->driver_info));
  std::memset(&s_->device_info, kDeviceInfoFill, sizeof(s_->device_info));
}

Host::~Host() {
  // Comes first: it closes the device and unloads the module while the semaphore and the state,
  // which the polling thread uses, still exist.
  unload();
  sem_destroy(&s_->release);
  g_state = nullptr;
  delete s_;
}

namespace {

// What the host binds the module's imports to: in stepped pace, in real
// pace (null: the module's own binding stays).
struct Rebinding {
  const char* name;
  void* stepped;
  void* real;
};

// Built at the first call and shared by load(), which patches the names, and rebound_imports(),
// which lists them whether or not a given module imports them.
const std::vector<Rebinding>& rebindings() {
  auto fn = [](auto f) { return reinterpret_cast<void*>(f); };
  static const std::vector<Rebinding> table = {
      {"usleep", fn(host_usleep_stepped), fn(host_usleep_real)},
      {"gettimeofday", fn(host_gettimeofday), nullptr},
      {"__gettimeofday64", fn(host_gettimeofday), nullptr},
      {"syscall", fn(host_syscall), fn(host_syscall)},
      {"calloc", fn(host_calloc), fn(host_calloc)},
      {"free", fn(host_free), fn(host_free)},
      {"direct_thread_create", fn(host_direct_thread_create), fn(host_direct_thread_create)},
      {"direct_thread_cancel", fn(host_direct_thread_cancel), fn(host_direct_thread_cancel)},
      {"direct_messages_warn", fn(host_direct_messages_warn), fn(host_direct_messages_warn)},
      {"iniparser_load", fn(host_iniparser_load), fn(host_iniparser_load)},
      {"iniparser_getint", fn(host_iniparser_getint), fn(host_iniparser_getint)},
      {"fopen", fn(host_fopen), fn(host_fopen)},
      {"fopen64", fn(host_fopen64), fn(host_fopen64)},
      {"open", fn(host_open), fn(host_open)},
      {"open64", fn(host_open64), fn(host_open64)},
      {"memfd_create", fn(host_memfd_create), fn(host_memfd_create)},
      {"pipe2", fn(host_pipe2), fn(host_pipe2)},
  };
  return table;
}

}  // namespace

std::vector<std::string> rebound_imports() {
  std::vector<std::string> names;
  for (const Rebinding& r : rebindings()) names.push_back(r.name);
  return names;
}

bool Host::load(const std::string& module_path, Pace pace, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  {
    std::lock_guard<std::mutex> g(s_->m);
    if (s_->handle) return fail(module_path + ": a module is already loaded");
    // Counters, clock, hooks and injected faults start afresh, so a test has to set them after
    // load(). The redirected path, the long size, the step timeout, the subscribers and the
    // printing of warnings stay as they were.
    s_->pace = pace;
    s_->clock_us = kEpochUs;
    s_->no_time64 = s_->fail_clock = false;
    s_->clock_reads = 0;
    s_->sleeps.clear();
    s_->sleeps_begun = 0;
    s_->sleeping = false;
    s_->events.clear();
    s_->warnings.clear();
    s_->creates.clear();
    s_->callocs = s_->frees = 0;
    s_->fail_calloc = s_->fail_thread = 0;
    s_->cycles_in_create = 0;
    s_->cancels = 0;
    s_->config_hook = nullptr;
    s_->proc_hidden = false;
    s_->no_memory_files = false;
    s_->hold_pipe_writers = false;
  }
  // Takes the lock itself, hence after the block above.
  release_pipe_writers();
  // A post left over from an earlier module would let the first sleep through without a step.
  while (sem_trywait(&s_->release) == 0) {
  }

  const DirectModuleEntry* before = find_entry(false);
  // RTLD_NOW binds every function now. With lazy binding, the first call of a function could write
  // the real address over a slot patched below.
  void* handle = dlopen(module_path.c_str(), RTLD_NOW);
  if (!handle) {
    const char* e = dlerror();
    return fail(e ? e : module_path + ": dlopen failed");
  }
  const DirectModuleEntry* entry = find_entry(true);
  // An entry that was there before dlopen does not count, as it did not come from this load.
  if (!entry || entry == before) {
    // Looked up before dlclose, which may run the module's destructor and take the entry out of
    // the directory.
    const DirectModuleEntry* any = find_entry(false);
    dlclose(handle);
    if (any && any != before)
      return fail(module_path + ": \"keypad_input\" registered but is disabled (ABI other than " +
                  std::to_string(DFB_INPUT_DRIVER_ABI_VERSION) + "?) or has no functions");
    return fail(module_path + ": registered no usable \"keypad_input\" input driver");
  }

  // The module's constructor has run by now with the real functions; all that the driver functions
  // call later goes through the replacements.
  for (const Rebinding& r : rebindings()) {
    void* fn = pace == Pace::Stepped ? r.stepped : r.real;
    const int slots = fn ? patch_import(handle, r.name, fn) : 0;
    // The one import that stepped pace cannot do without, since every cycle is measured and
    // released in it. For the others zero slots are fine.
    if (pace == Pace::Stepped && slots == 0 && std::strcmp(r.name, "usleep") == 0) {
      dlclose(handle);
      return fail(module_path + ": does not import usleep, its polling loop cannot be stepped");
    }
  }

  std::lock_guard<std::mutex> g(s_->m);
  s_->handle = handle;
  s_->entry = entry;
  s_->funcs = static_cast<const InputDriverFuncs*>(entry->funcs);
  return true;
}

bool Host::unload(std::string* error) {
  close();
  void* handle;
  {
    std::lock_guard<std::mutex> g(s_->m);
    handle = s_->handle;
    if (!handle) return true;
    // Cleared under the lock before the module goes, so that loaded() and funcs() do not hand out
    // something about to vanish. dlclose itself runs without the lock, because the module's
    // destructor may call replaced functions that take it.
    s_->handle = nullptr;
    s_->entry = nullptr;
    s_->funcs = nullptr;
  }
  dlclose(handle);
  {
    std::lock_guard<std::mutex> g(s_->m);
    // A thread still running uses its record, so the records are kept in that case.
    if (s_->running == 0) s_->trampolines.clear();
  }
  if (find_entry(false)) {
    if (error) *error = "\"keypad_input\" is still registered after the module was unloaded";
    return false;
  }
  return true;
}

bool Host::loaded() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->handle != nullptr;
}

const InputDriverFuncs* Host::funcs() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->funcs;
}

ModuleExports Host::exports() const { return module_exports(module_handle()); }

const DirectModuleEntry* Host::module_entry() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->entry;
}

void* Host::module_handle() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->handle;
}

std::string Host::default_module_path() {
  // A non-empty variable wins over the installed place, and that one over the path built in.
  const char* env = std::getenv("KEYPAD_MODULE");
  if (env && *env) return env;
#ifdef KEYPAD_HOST_INSTALLED_MODULE
  // Installed: the module's place relative to this library's.
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&Host::default_module_path), &info) && info.dli_fname) {
    const std::string lib = info.dli_fname;
    // Keeps the directory with its slash: "/opt/lib/a.so" gives "/opt/lib/". Without any slash the
    // directory is empty, which the test below turns down.
    const std::string path = lib.substr(0, lib.rfind('/') + 1) + KEYPAD_HOST_INSTALLED_MODULE;
    if (lib.find('/') != std::string::npos && access(path.c_str(), F_OK) == 0) {
      char* full = realpath(path.c_str(), nullptr);
      const std::string found = full ? full : path;
      std::free(full);
      return found;
    }
  }
#endif
  return KEYPAD_HOST_MODULE_PATH;
}

void Host::set_config(KeypadKeymapFunc callback, uint32_t interval_us) {
  std::lock_guard<std::mutex> g(s_->m);
  // Two separate atomic stores: a reader that does not hold this mutex can see the new callback
  // together with the old interval.
  __atomic_store_n(&g_config.keypad_callback, callback, __ATOMIC_SEQ_CST);
  __atomic_store_n(&g_config.keypad_interval, interval_us, __ATOMIC_SEQ_CST);
}

int Host::open(unsigned number) {
  const InputDriverFuncs* funcs;
  size_t creates_before;
  {
    std::lock_guard<std::mutex> g(s_->m);
    if (!s_->funcs || s_->open) return -1;
    funcs = s_->funcs;
    s_->sleeps.clear();
    s_->sleeps_begun = 0;
    s_->sleeping = false;
    // Marks where this open's thread creations begin; the end of the function looks only at those.
    creates_before = s_->creates.size();
    std::memset(&s_->driver_info, kDriverInfoFill, sizeof(s_->driver_info));
    std::memset(&s_->device_info, kDeviceInfoFill, sizeof(s_->device_info));
    s_->driver_data = reinterpret_cast<void*>(kDriverDataFill);
    s_->device.id = 0;
    s_->device.host = s_;
    s_->keymap.clear();
    s_->keymap_entries.clear();
    s_->modifiers = 0;
    s_->locks = 0;
  }
  {
    std::lock_guard<std::mutex> g(s_->m);
    // With a thread still running, a pending post may be meant for it, so the semaphore is emptied
    // only when there is none.
    if (s_->running == 0)
      while (sem_trywait(&s_->release) == 0) {
      }
  }

  if (funcs->GetAvailable() < 1) return kUnsupported;

  InputDriverInfo driver_info;
  // The driver writes into local copies, as it is called without the lock; they are published
  // together once OpenDevice has returned.
  std::memset(&driver_info, kDriverInfoFill, sizeof(driver_info));
  funcs->GetDriverInfo(&driver_info);

  InputDeviceInfo device_info;
  std::memset(&device_info, kDeviceInfoFill, sizeof(device_info));
  void* driver_data = reinterpret_cast<void*>(kDriverDataFill);
  const int result = funcs->OpenDevice(&s_->device, number, &device_info, &driver_data);

  std::unique_lock<std::mutex> l(s_->m);
  s_->driver_info = driver_info;
  s_->device_info = device_info;
  s_->driver_data = driver_data;
  // The records stay readable after a failed open, but the device does not count as open, so
  // close() will not call CloseDevice.
  if (result != kOk) return result;
  s_->open = true;
  // Taken from the driver only now; events dispatched while OpenDevice was still running carry
  // device id 0.
  s_->device.id = device_info.prefered_id;

  const int min = device_info.desc.min_keycode;
  const int max = device_info.desc.max_keycode;
  s_->min_keycode = min;
  std::vector<DFBInputDeviceKeymapEntry> entries;
  // A driver without a usable range gets an empty keymap. Codes 0 to 127 give 128 entries, and the
  // limit allows at most 65536. The lock is released for the loop because GetKeymapEntry is module
  // code and may reach a replacement function.
  if (min >= 0 && max >= min && max - min < 65536) {
    l.unlock();
    entries.resize(static_cast<size_t>(max - min + 1));
    for (int code = min; code <= max; code++) {
      DFBInputDeviceKeymapEntry& e = entries[static_cast<size_t>(code - min)];
      std::memset(&e, 0, sizeof(e));
      e.code = code;
      funcs->GetKeymapEntry(&s_->device, driver_data, &e);
    }
    l.lock();
  }
  s_->keymap_entries = entries;
  s_->keymap.clear();
  for (const auto& e : entries) s_->keymap.push_back(e.symbols[DIKSI_BASE]);

  bool started = false;
  for (size_t i = creates_before; i < s_->creates.size(); i++) started |= s_->creates[i].created;
  // When open() returns in stepped pace, the thread has normally reached its first sleep, so
  // step(1) runs exactly one cycle from a known place. Without a thread created by this open there
  // is nothing to wait for.
  if (started && s_->pace == Pace::Stepped) s_->wait_sleeping(l);
  return result;
}

void Host::close() {
  const InputDriverFuncs* funcs;
  void* driver_data;
  {
    std::unique_lock<std::mutex> l(s_->m);
    if (!s_->open) return;
    s_->open = false;  // no new call reaches the record from here on
    // No time limit: a call that does not return holds up the close for as long as it lasts.
    s_->cv.wait(l, [&] { return s_->device_calls == 0; });
    funcs = s_->funcs;
    driver_data = s_->driver_data;
  }
  // Without the lock, since the ending thread needs it in trampoline_end, and a close that joins
  // the thread would otherwise never return.
  funcs->CloseDevice(driver_data);
  std::lock_guard<std::mutex> g(s_->m);
  s_->sleeping = false;
}

bool Host::is_open() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->open;
}

void* Host::driver_data() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->driver_data;
}

CoreInputDevice* Host::device() { return &s_->device; }

// This and the next two give references to the state's own data without the lock. The next open()
// rewrites that data, so copy what has to outlast it.
const InputDriverInfo& Host::driver_info() const { return s_->driver_info; }

const InputDeviceInfo& Host::device_info() const { return s_->device_info; }

const std::vector<DFBInputDeviceKeySymbol>& Host::keymap() const { return s_->keymap; }

DFBInputDeviceKeymapEntry Host::keymap_entry(int code) const {
  DFBInputDeviceKeymapEntry e;
  // Prefilled so that fields the driver leaves alone can be recognised. The call is made for a
  // closed device too, with a null record pointer.
  std::memset(&e, kKeymapEntryFill, sizeof(e));
  e.code = code;
  const InputDriverFuncs* funcs;
  void* driver_data;
  {
    std::lock_guard<std::mutex> g(s_->m);
    funcs = s_->funcs;
    driver_data = s_->open ? s_->driver_data : nullptr;
  }
  if (funcs) funcs->GetKeymapEntry(&s_->device, driver_data, &e);
  return e;
}

namespace {

// Set while the polling thread is inside dfb_input_dispatch: a subscriber's
// call needs no guard there, since the close joins that thread before the
// record is freed (and waiting for it would never end).
thread_local bool t_in_dispatch = false;

}  // namespace

// A call that uses the open device's record from a thread of the host's
// caller: the close waits until it is over before the module frees it.
class Host::DeviceCall {
 public:
  explicit DeviceCall(State* s) : s_(s) {
    std::lock_guard<std::mutex> g(s_->m);
    // Not open: ok() stays false, nothing is counted, and the caller must not use the pointers.
    if (!s_->open) return;
    ok_ = true;
    funcs_ = s_->funcs;
    driver_data_ = s_->driver_data;
    counted_ = !t_in_dispatch;
    if (counted_) s_->device_calls++;
  }
  // Wakes a close() that waits for the count to reach zero. Copying is forbidden because each copy
  // would take one off again.
  ~DeviceCall() {
    if (!counted_) return;
    std::lock_guard<std::mutex> g(s_->m);
    s_->device_calls--;
    s_->cv.notify_all();
  }
  DeviceCall(const DeviceCall&) = delete;
  DeviceCall& operator=(const DeviceCall&) = delete;

  bool ok() const { return ok_; }
  const InputDriverFuncs* funcs() const { return funcs_; }
  void* driver_data() const { return driver_data_; }

 private:
  State* s_;
  bool ok_ = false;
  bool counted_ = false;
  const InputDriverFuncs* funcs_ = nullptr;
  void* driver_data_ = nullptr;
};

int Host::ioctl(uint32_t request, int32_t arg) {
  DeviceCall call(s_);
  // -1 means that no device is open; kUnsupported, that the driver's table has no ioctl function.
  // Any other answer is the driver's own.
  if (!call.ok()) return -1;
  if (!call.funcs()->DeviceIoctl) return kUnsupported;
  KeypadIoctlData data;
  data.u32Request = request;
  data.s32Arg = arg;
  return call.funcs()->DeviceIoctl(&s_->device, call.driver_data(), &data);
}

uint8_t Host::device_active() const {
  DeviceCall call(s_);
  if (!call.ok()) return 0;
  // The record's layout is fixed (DeviceRecord); DeviceRecord.Shape checks it.
  auto* record = static_cast<DeviceRecord*>(call.driver_data());
  return __atomic_load_n(&record->active, __ATOMIC_SEQ_CST);
}

bool Host::step(unsigned n) {
  std::unique_lock<std::mutex> l(s_->m);
  // In real pace no thread waits for the semaphore, so the request is refused instead of leaving
  // posts behind.
  if (s_->pace != Pace::Stepped) return false;
  return s_->step_locked(l, n);
}

uint64_t Host::cycles() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->cycles_locked();
}

std::vector<uint32_t> Host::sleeps() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->sleeps;
}

bool Host::thread_sleeping() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->sleeping;
}

void Host::set_step_timeout_ms(unsigned ms) {
  std::lock_guard<std::mutex> g(s_->m);
  s_->step_timeout_ms = ms;
}

uint64_t Host::now_us() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->now_locked();
}

void Host::set_time_us(uint64_t t) {
  std::lock_guard<std::mutex> g(s_->m);
  s_->clock_us = t;
}

void Host::advance_us(uint64_t dt) {
  std::lock_guard<std::mutex> g(s_->m);
  // Wakes nobody: only the next clock reading changes. In real pace now_us() ignores this clock.
  s_->clock_us += dt;
}

void Host::kernel_without_time64(bool on) {
  std::lock_guard<std::mutex> g(s_->m);
  s_->no_time64 = on;
}

void Host::fail_clock_reads(bool on) {
  std::lock_guard<std::mutex> g(s_->m);
  s_->fail_clock = on;
}

unsigned Host::clock_reads() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->clock_reads;
}

std::vector<Event> Host::events() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->events;
}

void Host::clear_events() {
  std::lock_guard<std::mutex> g(s_->m);
  s_->events.clear();
}

void Host::on_event(std::function<void(const Event&)> fn) {
  std::lock_guard<std::mutex> g(s_->m);
  // An empty function removes all subscribers; there is no way to take out a single one.
  if (fn)
    s_->subscribers.push_back(std::move(fn));
  else
    s_->subscribers.clear();
}

void Host::set_ini_path(const std::string& path) {
  std::lock_guard<std::mutex> g(s_->m);
  s_->ini_path = path;
}

void Host::set_long_bits(int bits) {
  std::lock_guard<std::mutex> g(s_->m);
  s_->long_bits = bits;
}

void Host::on_config(std::function<void(ConfigStage)> fn) {
  std::lock_guard<std::mutex> g(s_->m);
  s_->config_hook = std::move(fn);
}

void Host::hide_proc(bool hidden) {
  std::lock_guard<std::mutex> g(s_->m);
  s_->proc_hidden = hidden;
}

void Host::lack_memory_files(bool lacking) {
  std::lock_guard<std::mutex> g(s_->m);
  s_->no_memory_files = lacking;
}

void Host::hold_pipe_writers(bool hold) {
  std::lock_guard<std::mutex> g(s_->m);
  s_->hold_pipe_writers = hold;
}

unsigned Host::release_pipe_writers() {
  std::vector<int> fds;
  {
    std::lock_guard<std::mutex> g(s_->m);
    // The list is taken over under the lock and closed outside it, so each descriptor is closed
    // once even if two callers meet here.
    fds.swap(s_->held_pipe_writers);
  }
  for (int fd : fds) ::close(fd);
  return static_cast<unsigned>(fds.size());
}

unsigned Host::cancels() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->cancels;
}

bool Host::wait_cancels(unsigned n) const {
  std::unique_lock<std::mutex> l(s_->m);
  // Counts from the last load(), not from this call, so it returns at once if n cancels have
  // already happened. False means the step timeout ran out.
  return s_->cv.wait_for(l, s_->timeout(), [&] { return s_->cancels >= n; });
}

void Host::fail_next_calloc(unsigned count) {
  std::lock_guard<std::mutex> g(s_->m);
  // Replaces a count still pending and does not add to it; 0 calls off the remaining failures.
  s_->fail_calloc = count;
}

void Host::fail_next_thread_create(unsigned count) {
  std::lock_guard<std::mutex> g(s_->m);
  s_->fail_thread = count;
}

std::vector<Warning> Host::warnings() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->warnings;
}

void Host::print_warnings(bool on) {
  std::lock_guard<std::mutex> g(s_->m);
  s_->print_warnings = on;
}

std::vector<Host::ThreadCreate> Host::thread_creates() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->creates;
}

unsigned Host::threads_running() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->running;
}

void Host::cycles_during_thread_create(unsigned n) {
  std::lock_guard<std::mutex> g(s_->m);
  // Applies to every later thread creation in stepped pace until it is set to 0 or a module is
  // loaded.
  s_->cycles_in_create = n;
}

unsigned Host::callocs() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->callocs;
}

unsigned Host::frees() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->frees;
}

}  // namespace keypad_host

// ---------------------------------------------------------------------------
// The event dispatch of the input core.

extern "C" void dfb_input_dispatch(CoreInputDevice* device, DFBInputEvent* event) {
  using namespace keypad_host;
  // The polling thread may be cancelled while it dispatches: the dispatch
  // runs to its end first, as DirectFB's does.
  int old_state;
  // Also keeps a cancellation from striking while the lock is held or a subscriber runs. A request
  // made meanwhile stays pending and acts after the old state is restored.
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state);

  Host::State* s = (device && device->host) ? device->host : g_state;
  std::vector<std::function<void(const Event&)>> subscribers;
  Event e;
  {
    std::lock_guard<std::mutex> g(s->m);
    // The event as the driver sent it, copied before complete_event changes it; delivered is the
    // copy taken afterwards. The same time serves the record and the time stamp.
    e.received = *event;
    e.time_us = s->now_locked();
    e.cycle = s->cycles_locked();
    complete_event(s, device, event, e.time_us);
    e.delivered = *event;
    s->events.push_back(e);
    // Copied so that the subscribers run without the lock and may call the host's methods. One
    // added or removed during the calls takes effect with the next event.
    subscribers = s->subscribers;
  }
  t_in_dispatch = true;
  for (auto& fn : subscribers) fn(e);
  t_in_dispatch = false;

  pthread_setcancelstate(old_state, nullptr);
}
