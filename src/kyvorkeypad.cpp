// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * kyvorkeypad.cpp - DirectFB input driver for the Kyvor SoC's SAR keypad.
 *
 * Registers as "keypad_input" and offers one keyboard device.  One polling
 * thread per open device reads the keypad through the SoC's SAR library,
 * asks the key-symbol callback whether each code is a key of this keypad, and
 * dispatches every accepted code as a key press followed by a key release.
 * A multi-function key (tap = one code, hold = another) is configured in
 * /config/keypadCode.ini.
 *
 * No lock is taken anywhere.  The values shared between threads (the three
 * keypad settings, the device's active flag and the multi-function timing
 * globals) are each one indivisible value, stored and loaded whole through
 * std::atomic_ref with relaxed ordering: a reader sees the old or the new
 * value, and nothing orders them against each other.
 *
 * The file follows a key's path: the settings and the device record; the
 * polling thread (sleep, read, repeat counter, multi-function stage, filter,
 * dispatch); the driver entry points in the order of the driver table (open,
 * keymap, close, device request); registration; and last the reading of the
 * configuration file, which the thread does once when it starts.
 *
 * Plain functions and records, C linkage for everything exported, no
 * exceptions, no RTTI, no heap use outside open and the configuration load,
 * no run-time dependency on the C++ library.
 */

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <directfb.h>

extern "C" {
#include <direct/messages.h>
#include <direct/modules.h>
#include <direct/thread.h>

#include <core/input.h>
#include <misc/conf.h>

#include <iniparser.h>
}

#include "kyvorkeypad.h"

#define KEYPAD_EXPORT __attribute__((visibility("default")))

/* The SoC's SAR keypad library (libdrvSAR.so): the one call the driver makes. */
extern "C" int KDrv_SAR_Kpd_GetKeyCode(uint8_t *pu8Key, uint8_t *pu8Repeat);

namespace {

/* Result codes as the device's DirectFB numbers them, whichever DirectFB
 * headers the module is compiled against. */
constexpr DFBResult kResultOk           = static_cast<DFBResult>(KEYPAD_DFB_OK);
constexpr DFBResult kResultUnsupported  = static_cast<DFBResult>(KEYPAD_DFB_UNSUPPORTED);
constexpr DFBResult kResultInvArg       = static_cast<DFBResult>(KEYPAD_DFB_INVARG);
constexpr DFBResult kResultNoSysMemory  = static_cast<DFBResult>(KEYPAD_DFB_NOSYSTEMMEMORY);

constexpr unsigned    kInputDriverAbi   = 7;
constexpr const char *kModuleName       = "keypad_input";
constexpr uint32_t    kDefaultInterval  = KEYPAD_DEFAULT_INTERVAL_US;
constexpr uint8_t     kNoKey            = 0xff;

constexpr const char *kIniPath          = "/config/keypadCode.ini";

static_assert(KEYPAD_IOC_SET_ACTIVE == 0x40044407u,
              "KEYPAD_IOC_SET_ACTIVE must be _IOW('D', 7, 4 bytes)");

/* Shared values: one indivisible load or store each. */

template <typename T>
inline T load_shared(T &v)
{
     static_assert(std::atomic_ref<T>::is_always_lock_free);
     return std::atomic_ref<T>(v).load(std::memory_order_relaxed);
}

template <typename T, typename U>
inline void store_shared(T &v, U value)
{
     static_assert(std::atomic_ref<T>::is_always_lock_free);
     std::atomic_ref<T>(v).store(static_cast<T>(value), std::memory_order_relaxed);
}

/* ========================================================================
 * Settings and the device record
 * ======================================================================== */

DFBInputDeviceKeySymbol keypad_default_keymap(int /*code*/)
{
     return static_cast<DFBInputDeviceKeySymbol>(0);
}

/* The callback in force; never null. */
alignas(std::atomic_ref<KeypadKeymapFunc>::required_alignment)
KeypadKeymapFunc pfnKeypadKeymap = keypad_default_keymap;

/* Pause before each keypad read, microseconds. */
alignas(std::atomic_ref<uint32_t>::required_alignment)
uint32_t u32InputInterval = kDefaultInterval;

/* 1 once the latest setter call received a callback. */
uint8_t bKeypadEnable = 0;

/* The device record. */

struct KeypadData {
     CoreInputDevice *device;   /* where the polling thread dispatches */
     DirectThread    *thread;   /* the polling thread, or null */
     uint8_t          active;   /* 1: read and dispatch; 0: paused */
};

}  // namespace

/* The setter of the three settings: the open calls it, and so may any code
   in the process, at any time. */
extern "C" KEYPAD_EXPORT void driver_set_keypad_conf(KeypadKeymapFunc callback, uint32_t interval)
{
     if (callback) {
          store_shared(pfnKeypadKeymap, callback);
          store_shared(bKeypadEnable, 1);
     }
     else {
          store_shared(pfnKeypadKeymap, keypad_default_keymap);
          store_shared(bKeypadEnable, 0);
     }
     store_shared(u32InputInterval, interval);
}

/* The multi-function key's timing state (exported). */

extern "C" {
KEYPAD_EXPORT uint8_t bMultiFuncKeyHandling = 0;
alignas(8) KEYPAD_EXPORT uint64_t u64BeginTime = 0;
alignas(8) KEYPAD_EXPORT uint64_t u64ElapsedTime = 0;
alignas(8) KEYPAD_EXPORT uint64_t u64CurrentTime = 0;
KEYPAD_EXPORT uint8_t preRepeat = 0;
}

/* ========================================================================
 * The polling thread: sleep, read, repeat counter, multi-function stage,
 * filter, dispatch
 * ======================================================================== */

namespace {

int multi_func_stage(const MultiFuncKeyInfo &info, uint64_t u64Bound,
                     int result, uint8_t *pu8Key, uint8_t u8Repeat);

/*
 * The polling thread.  It ends only by the close's cancellation, and only
 * where the loop says: at its cancellation point or in its sleep.  Everywhere
 * else cancellation is disabled, so that a close can never end the thread
 * inside the configuration load (with a file or a dictionary open) or inside
 * the host's key-symbol callback or dispatch (with whatever they hold); a
 * close that comes while the thread is there takes effect at the next
 * cancellation point.  The thread therefore holds nothing when it ends.
 */
void *keypad_event_thread(DirectThread *thread, void *arg)
{
     int cancel_state;
     pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);

     KeypadData *data = static_cast<KeypadData *>(arg);

     DFBInputEvent evt;
     memset(&evt, 0, sizeof(evt));

     const MultiFuncKeyInfo mfk      = keypad_LoadMultiFuncKeyInfo();
     const uint64_t         u64Bound = mfk.u32TimeBound;

     /* Repeat reports since the counter last fired.  Kept unsigned so that
        counting wraps instead of overflowing; compared as signed. */
     uint32_t u32RepeatCount = 0;

     for (;;) {
          uint8_t u8Key    = kNoKey;
          uint8_t u8Repeat = 0;
          int     result   = 0;

          pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &cancel_state);
          direct_thread_testcancel(thread);

          usleep(load_shared(u32InputInterval));
          pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);

          if (load_shared(data->active)) {
               result = KDrv_SAR_Kpd_GetKeyCode(&u8Key, &u8Repeat);

               if (u8Repeat == 1) {
                    u32RepeatCount++;
               }
               else if (static_cast<int32_t>(u32RepeatCount) > 1 && u8Repeat == 0) {
                    u8Repeat       = 1;
                    u32RepeatCount = 0;
               }
          }

          if (mfk.bEnable)
               result = multi_func_stage(mfk, u64Bound, result, &u8Key, u8Repeat);

          if (result != 1)
               continue;
          if (u8Key == 0 || u8Key == kNoKey)
               continue;
          if (load_shared(pfnKeypadKeymap)(u8Key) == 0)
               continue;

          evt.type     = DIET_KEYPRESS;
          evt.flags    = DIEF_KEYCODE;
          evt.key_code = u8Key;

          if (!load_shared(data->active))
               continue;

          dfb_input_dispatch(data->device, &evt);

          evt.type     = DIET_KEYRELEASE;
          evt.flags    = DIEF_KEYCODE;
          evt.key_code = u8Key;

          if (load_shared(data->active))
               dfb_input_dispatch(data->device, &evt);
     }

     return nullptr;
}

/*
 * The wall clock in microseconds since the epoch, into *us; false, with *us
 * untouched, when it cannot be read.
 *
 * gettimeofday() comes first: the C library serves it from the kernel's
 * vDSO, without entering the kernel, for a fraction of a system call's cost.
 * Where time_t has 64 bits that serves for any clock value.  Where it has 32
 * bits (32-bit Arm C libraries, the device's among them) the C library reads
 * the kernel's 64-bit clock and, from 2038-01-19 03:14:08 UTC on, fails
 * (EOVERFLOW, the timeval unwritten); only then is the kernel's own 64-bit
 * call, clock_gettime64 (Linux 5.1 on), asked through the raw system call,
 * whatever the C library knows of it.  On a kernel without that call the C
 * library's read falls back to the kernel's 32-bit clock and hands over a
 * seconds field that has wrapped, as an older C library does on any kernel:
 * there the seconds are taken as unsigned (the kernel's clock is never before
 * 1970), which reads right until 2106.
 *
 * Only the clock read is 64 bits wide: the module's own records (the
 * events' struct timeval among them) keep the C library's default time_t,
 * the layout of the device's DirectFB.
 */
bool wall_clock_us(uint64_t *us)
{
     struct timeval tv;
     if (gettimeofday(&tv, nullptr) == 0) {
          uint64_t sec;
          if constexpr (sizeof(time_t) < 8)
               sec = static_cast<uint32_t>(tv.tv_sec);    /* unsigned: see above */
          else
               sec = static_cast<uint64_t>(tv.tv_sec);
          *us = sec * 1000000u + static_cast<uint64_t>(tv.tv_usec);
          return true;
     }

     if constexpr (sizeof(time_t) < 8) {
#if defined(__NR_clock_gettime64)
          struct {
               int64_t tv_sec;
               int64_t tv_nsec;
          } ts;                                     /* the kernel's __kernel_timespec */

          if (errno == EOVERFLOW && syscall(__NR_clock_gettime64, CLOCK_REALTIME, &ts) == 0) {
               /* tv_nsec is below 10^9: a 32-bit division (no libgcc call) */
               *us = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint32_t>(ts.tv_nsec) / 1000u;
               return true;
          }
#endif
     }
     return false;
}

/*
 * The multi-function stage of one cycle: may replace the read result and the
 * key byte.  Runs only while the held configuration has the feature on.
 */
int multi_func_stage(const MultiFuncKeyInfo &info, uint64_t u64Bound,
                     int result, uint8_t *pu8Key, uint8_t u8Repeat)
{
     /*
      * A clock that cannot be read leaves u64CurrentTime at the last good
      * reading (only this thread writes it).  The cycle then counts as no
      * time at all: a timing under way does not grow towards its bound while
      * the clock fails, so a failure never makes a long press out of a tap;
      * a release still gives the short code, a repeat report the long one.
      * Nothing unwritten is ever taken for a time.
      */
     uint64_t now;
     if (wall_clock_us(&now))
          store_shared(u64CurrentTime, now);

     if (load_shared(bMultiFuncKeyHandling) == 1) {
          const uint64_t elapsed = load_shared(u64CurrentTime) - load_shared(u64BeginTime);
          store_shared(u64ElapsedTime, elapsed);

          int cmd;
          if (u8Repeat != 0)
               cmd = MFK_LONG;
          else if (*pu8Key != info.u8NorvikKeycode)
               cmd = MFK_SHORT;
          else if (load_shared(u64ElapsedTime) >= u64Bound)
               cmd = MFK_LONG;
          else if (load_shared(preRepeat) != 0)
               cmd = MFK_SHORT;
          else
               cmd = MFK_WAIT;

          result = keypad_MultiFuncKey_Ctrl(cmd, info, pu8Key);
     }
     else if (result == 1 && *pu8Key == info.u8NorvikKeycode) {
          result = keypad_MultiFuncKey_Ctrl(MFK_BEGIN, info, pu8Key);
     }

     store_shared(preRepeat, u8Repeat);

     return result;
}

}  // namespace

/*
 * The multi-function key's controller: the stage above calls it with the
 * command it chose; exported, so that other code can drive it too.
 */
extern "C" KEYPAD_EXPORT int keypad_MultiFuncKey_Ctrl(int cmd, MultiFuncKeyInfo info, unsigned char *pu8Keycode)
{
     switch (cmd) {
          case MFK_BEGIN:
               store_shared(u64BeginTime, load_shared(u64CurrentTime));
               store_shared(bMultiFuncKeyHandling, 1);
               *pu8Keycode = 0;
               return 0;

          case MFK_SHORT:
          case MFK_LONG:
               store_shared(u64ElapsedTime, 0);
               store_shared(u64BeginTime, 0);
               store_shared(bMultiFuncKeyHandling, 0);
               *pu8Keycode = (cmd == MFK_SHORT) ? info.u8OriKeycode : info.u8ExtKeycode;
               return 1;

          case MFK_WAIT:
               *pu8Keycode = info.u8NorvikKeycode;
               return 0;

          default:
               *pu8Keycode = 0;
               return 0;
     }
}

namespace {

/* ========================================================================
 * Driver entry points, in the order of the driver table
 * ======================================================================== */

int driver_get_available(void)
{
     return 1;
}

void driver_get_info(InputDriverInfo *info)
{
     info->version.major = 0;
     info->version.minor = 69;

     snprintf(info->name, DFB_INPUT_DRIVER_INFO_NAME_LENGTH, "keypad Keypad Driver");
     snprintf(info->vendor, DFB_INPUT_DRIVER_INFO_VENDOR_LENGTH, "Kyvor Semiconductor.");
}

DFBResult driver_open_device(CoreInputDevice *device, unsigned int /*number*/,
                             InputDeviceInfo *info, void **driver_data)
{
     info->prefered_id      = 0x11;
     info->desc.type        = DIDTF_KEYBOARD;
     info->desc.caps        = DICAPS_KEYS;
     info->desc.min_keycode = 0;
     info->desc.max_keycode = 255;
     snprintf(info->desc.name, DFB_INPUT_DEVICE_DESC_NAME_LENGTH, "keypadKeypad");
     snprintf(info->desc.vendor, DFB_INPUT_DEVICE_DESC_VENDOR_LENGTH, "Kyvor");

     KeypadData *data = static_cast<KeypadData *>(calloc(1, sizeof(KeypadData)));
     if (!data) {
          /* Function, file and line are fixed text on purpose, not
             __func__, __FILE__ and __LINE__: the warning reads the same
             whatever the layout or location of this file. */
          direct_messages_warn("driver_open_device", "./src/kyvorkeypad", 508, "out of memory");
          return kResultNoSysMemory;
     }

     data->device = device;

     driver_set_keypad_conf(dfb_config->keypad_callback, dfb_config->keypad_interval);

     if (load_shared(bKeypadEnable) == 1) {
          data->thread = direct_thread_create(DTT_INPUT, keypad_event_thread, data, "keypad Input");
          if (!data->thread)
               puts("\n*** Open Keypad Device not opened");
          else
               printf("\n*** Open Keypad Device: %s, Input Interval: %u \n", "Enable",
                      static_cast<unsigned>(load_shared(u32InputInterval)));
     }
     else {
          puts("\n*** Open Keypad Device not opened");
     }

     store_shared(data->active, 1);

     *driver_data = data;

     return kResultOk;
}

DFBResult driver_get_keymap_entry(CoreInputDevice * /*device*/, void * /*driver_data*/,
                                  DFBInputDeviceKeymapEntry *entry)
{
     entry->identifier = DIKI_UNKNOWN;
     entry->locks      = static_cast<DFBInputDeviceLockState>(0);
     entry->symbols[0] = load_shared(pfnKeypadKeymap)(entry->code);

     return kResultOk;
}

void driver_close_device(void *driver_data)
{
     KeypadData *data = static_cast<KeypadData *>(driver_data);

     if (data->thread) {
          direct_thread_cancel(data->thread);
          direct_thread_join(data->thread);
          direct_thread_destroy(data->thread);
     }

     free(data);
}

DFBResult driver_device_ioctl(CoreInputDevice * /*device*/, void *driver_data, void *arg)
{
     KeypadData            *data = static_cast<KeypadData *>(driver_data);
     const KeypadIoctlData *req  = static_cast<const KeypadIoctlData *>(arg);

     /* A request without its record is no request. */
     if (!req)
          return kResultInvArg;

     const uint32_t request = req->u32Request;

     if (((request >> 8) & 0xff) != 'D')
          return kResultInvArg;

     if (request != KEYPAD_IOC_SET_ACTIVE)
          return kResultUnsupported;

     const int32_t value = req->s32Arg;
     if (value < 0)
          return kResultInvArg;

     store_shared(data->active, value != 0 ? 1 : 0);

     return kResultOk;
}

}  // namespace

/* ========================================================================
 * Registration
 * ======================================================================== */

namespace {

/*
 * The host's table must be the device's: eleven function pointers.  Counted
 * as the initializers it takes, each convertible to any pointer: eleven fit,
 * twelve do not.
 */
struct AnyPointer {
     template <typename T> operator T *() const;
};

template <typename T, size_t... I>
constexpr bool takes_initializers(std::index_sequence<I...>)
{
     return requires { T{(static_cast<void>(I), AnyPointer{})...}; };
}

constexpr bool kElevenSlots =
     takes_initializers<InputDriverFuncs>(std::make_index_sequence<11>()) &&
     !takes_initializers<InputDriverFuncs>(std::make_index_sequence<12>()) &&
     sizeof(InputDriverFuncs) == 11 * sizeof(void (*)());

static_assert(kElevenSlots,
              "the host's InputDriverFuncs is not the device's table of eleven function pointers "
              "(DirectFB's five, the host's slots 6 to 10, the device control request in slot 11): "
              "a DirectFB core with another table crashes with this module (a stock DirectFB 1.4 "
              "has twelve slots: it reads a twelfth past the module's table at start and calls "
              "slot 11 as its StopHotplug at shutdown)");

/*
 * The type the host declares for slot N (6 to 10), found by position: the
 * host's names and types of these slots are its own.
 */
template <size_t N, typename Table>
constexpr auto host_slot(const Table &table)
{
     if constexpr (kElevenSlots) {
          const auto &[s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11] = table;
          static_cast<void>(s1), static_cast<void>(s2), static_cast<void>(s3);
          static_cast<void>(s4), static_cast<void>(s5), static_cast<void>(s11);
          if constexpr (N == 6)
               return s6;
          else if constexpr (N == 7)
               return s7;
          else if constexpr (N == 8)
               return s8;
          else if constexpr (N == 9)
               return s9;
          else
               return s10;
     }
     else {
          return nullptr;     /* refused above: nothing more to say */
     }
}

template <size_t N>
using HostSlot = decltype(host_slot<N, InputDriverFuncs>(std::declval<const InputDriverFuncs &>()));

/*
 * A stub of a host slot: a function of exactly the slot's type that reads
 * none of its arguments and answers a fixed result code, as the slot's
 * result type.
 */
template <typename Slot, int Answer>
struct SlotStub {
     static constexpr std::nullptr_t fn = nullptr;     /* no such slot */
};

template <typename R, typename... Args, int Answer>
struct SlotStub<R (*)(Args...), Answer> {
     static R fn(Args...)
     {
          return static_cast<R>(Answer);
     }
};

/* What stands for a refused table, so that the refusal is the one error. */
struct RefusedTable {
     template <typename... T> constexpr RefusedTable(const T &...) {}
};

/*
 * The driver table.  Slots 1 to 5 are DirectFB's; slots 6 to 11 are the
 * device host's own, filled by position: their names in the host's tree are
 * not ours to assume, and the stubs in slots 6 to 9 take their types.
 */
const std::conditional_t<kElevenSlots, InputDriverFuncs, RefusedTable> driver_funcs = {
     driver_get_available,
     driver_get_info,
     driver_open_device,
     driver_get_keymap_entry,
     driver_close_device,
     SlotStub<HostSlot<6>, KEYPAD_DFB_UNSUPPORTED>::fn, /* 6 */
     SlotStub<HostSlot<7>, KEYPAD_DFB_OK>::fn,          /* 7 */
     SlotStub<HostSlot<8>, KEYPAD_DFB_UNSUPPORTED>::fn, /* 8 */
     SlotStub<HostSlot<9>, KEYPAD_DFB_UNSUPPORTED>::fn, /* 9 */
     nullptr,                                           /* 10 */
     driver_device_ioctl,                               /* 11: device control request */
};

}  // namespace

extern "C" KEYPAD_EXPORT __attribute__((constructor)) void directfb_keypad_input_ctor(void)
{
     direct_modules_register(&dfb_input_modules, kInputDriverAbi, kModuleName, &driver_funcs);
}

extern "C" KEYPAD_EXPORT __attribute__((destructor)) void directfb_keypad_input_dtor(void)
{
     direct_modules_unregister(&dfb_input_modules, kModuleName);
}

/* ========================================================================
 * The configuration file
 * ======================================================================== */

namespace {

/*
 * An integer of the configuration file, or def when the key is absent.
 * iniparser keeps a section header as a key without a value, and its
 * iniparser_getint() dereferences that missing value: a file with a section
 * named like one of our keys ("[MultiFuncKeypad:MultiFuncTimebound]") would
 * crash the process.  Such a key counts as absent.
 */
int ini_int(dictionary *ini, const char *key, int def)
{
     if (!iniparser_getstring(ini, key, ""))
          return def;

     return iniparser_getint(ini, key, def);
}

/*
 * A code text of the configuration file: strtol base 0, held as a signed
 * 32-bit value (a text beyond that range gives the nearer limit, whatever the
 * width of long), of which the low 8 bits count.  Null or empty: no code.
 */
uint8_t ini_code(const char *text)
{
     if (!text || !text[0])
          return kNoKey;

     long value = strtol(text, nullptr, 0);
     if (value > INT32_MAX)
          value = INT32_MAX;
     else if (value < INT32_MIN)
          value = INT32_MIN;

     return static_cast<uint8_t>(static_cast<int32_t>(value));
}

/*
 * What iniparser_load() makes of the configuration file, as far as the
 * module reads it.
 *
 * iniparser 4.1 tells standard error about every file it refuses ("cannot
 * open", "input line too long", "syntax error") and then returns no
 * dictionary.  It checks none of its own allocations, and its load takes
 * time that grows with the square of the file's entries.  The only way to
 * quiet it is its error callback, which is process-wide and belongs to
 * whoever else in the UI process uses iniparser.  So the loader reads the
 * file once itself, exactly the way iniparser_load() does, and keeps what
 * iniparser's dictionary would hold for the keys the module reads (the
 * select key, the bound and the three codes of each set); a file that
 * iniparser would refuse gives the record of a refused file, off, without
 * the message.  iniparser is then handed a copy of those keys alone, written
 * so that it reads them back as they are: few lines, few allocations, the
 * same record.
 *
 * iniparser_load() reads with fgets() into a line of ASCIILINESZ (1024)
 * bytes and, per line: skips it when strlen() (which stops at a NUL byte)
 * is 0 or 1; refuses it as too long when it does not end in '\n' and the end
 * of the file was not met; trims white space and '\n' at its end; joins it
 * to the next line when it then ends in '\\' (the next read overwrites the
 * backslash); and otherwise classifies it (ini_take_line): empty, comment
 * ('#', ';'), section ('[' ... ']'), "key = value" (a key of at least one
 * character before the first '='), or else a syntax error.  A section line
 * sets the entry named like the section, without a value; a value line the
 * entry "section:key", both folded to lower case; a later line of the same
 * entry replaces the earlier one.
 *
 * Only a regular file of at most kIniMaxBytes is read at all.  A FIFO at the
 * path would block iniparser's fopen() (and so the polling thread) until
 * some writer came; a larger file counts as no file, and so does a read
 * error.
 */
constexpr int    kIniLineSize  = 1024;        /* iniparser's ASCIILINESZ */
constexpr size_t kIniMaxBytes  = KEYPAD_INI_MAX_BYTES;
constexpr size_t kIniChunkSize = 4096;
constexpr int    kIniSets      = 4;
constexpr int    kIniCodes     = 3;           /* trigger, tap, hold */
constexpr int    kIniKeys      = 2 + kIniSets * kIniCodes;

/*
 * What iniparser allocates while it loads the copy, at most: its stream and
 * the stream's buffer, the dictionary and its three tables of 128 entries,
 * one line at a time, and the name and the value of each of at most five
 * entries and two sections (measured in the tests, with room to spare).  The
 * loader's own working memory is at least this large and is freed just
 * before iniparser_load, so that iniparser finds the memory it needs in the
 * polling thread's heap; where it cannot be had, the file counts as none.
 */
constexpr size_t kIniparserNeeds = 24 * 1024;

/*
 * Descriptors held free for iniparser's open of the copy (see
 * keypad_LoadMultiFuncKeyInfo): another thread that takes fewer than this
 * many at once cannot make that open fail.  A load needs one more (the
 * copy); with fewer free the feature stays off.
 */
constexpr int kIniSpareFds = 8;

const char *const kIniSection = "MultiFuncKeypad";
const char *const kIniCodeKeys[kIniCodes] = { "u8NorvikKeycode_", "u8OriKeycode_", "u8ExtKeycode_" };

/* An entry of iniparser's dictionary, as the module reads it. */
enum class IniState : uint8_t { Absent, NoValue, Value };

struct IniEntry {
     char     key[40];                  /* as written in the copy: "u8OriKeycode_2" */
     char     name[64];                 /* as iniparser holds it: "multifunckeypad:u8orikeycode_2" */
     IniState state;
     char     value[kIniLineSize + 1];
};

/* The file as stdio would hand it to fgets(). */
struct IniStream {
     int           fd;
     size_t        pos;        /* next unread byte of buf */
     size_t        end;        /* end of the bytes in buf */
     size_t        total;      /* bytes read from the file so far */
     bool          eof;        /* a read met the end of the file (sticky, as in stdio) */
     bool          failed;     /* a read failed, or the file outgrew kIniMaxBytes */
     unsigned char buf[kIniChunkSize];
};

/*
 * isspace() and tolower() of the process's locale, as iniparser calls them,
 * asked once per load for each byte value (glibc answers the same for a
 * negative char as for its unsigned value).
 */
struct IniCtype {
     bool space[256];
     char lower[256];
};

/* The loader's working memory: one allocation, checked. */
struct IniLoad {
     IniCtype  ctype;
     IniStream stream;
     char      line[kIniLineSize + 1];             /* as iniparser_load() reads it */
     char      section[kIniLineSize + 1];
     bool      ours;                               /* a value line of the section may set an entry */
     char      key[kIniLineSize + 1];
     char      full[2 * kIniLineSize + 2];         /* "section:key" */
     IniEntry  entries[kIniKeys];
     char      copy[8 * (kIniLineSize + 1)];       /* what iniparser is to read */
};

/* write() until all n bytes are written; false on an error. */
bool ini_write_all(int fd, const char *bytes, size_t n)
{
     for (size_t done = 0; done < n;) {
          const ssize_t w = write(fd, bytes + done, n - done);
          if (w < 0) {
               if (errno == EINTR)
                    continue;
               return false;
          }
          done += static_cast<size_t>(w);
     }

     return true;
}

bool ini_refill(IniStream &s)
{
     if (s.eof || s.failed)
          return false;

     for (;;) {
          const ssize_t n = read(s.fd, s.buf, sizeof(s.buf));
          if (n > 0) {
               s.total += static_cast<size_t>(n);
               if (s.total > kIniMaxBytes) {
                    s.failed = true;
                    return false;
               }
               s.pos = 0;
               s.end = static_cast<size_t>(n);
               return true;
          }
          if (n == 0) {
               s.eof = true;
               return false;
          }
          if (errno != EINTR) {
               s.failed = true;
               return false;
          }
     }
}

/*
 * fgets(dst, n, file) as glibc does it: at most n - 1 bytes, up to and
 * including the first '\n', then a terminator; false when no byte was read.
 * The end of the file counts as met only when a further byte was wanted, so
 * a last line of exactly n - 1 bytes leaves it unmet.  (n is never below 2
 * here: a joined line keeps at most kIniLineSize - 2 bytes.)
 */
bool ini_gets(IniStream &s, char *dst, int n)
{
     int count = 0;

     while (count < n - 1) {
          if (s.pos == s.end && !ini_refill(s))
               break;

          const size_t avail = s.end - s.pos;
          const size_t want  = static_cast<size_t>(n - 1 - count);
          const size_t take  = avail < want ? avail : want;
          const void  *nl    = memchr(s.buf + s.pos, '\n', take);
          const size_t len   = nl ? static_cast<size_t>(static_cast<const unsigned char *>(nl) - (s.buf + s.pos)) + 1
                                  : take;
          memcpy(dst + count, s.buf + s.pos, len);
          s.pos += len;
          count += static_cast<int>(len);
          if (nl)
               break;
     }

     dst[count] = 0;

     return count > 0;
}

void ini_ctype(IniCtype &t)
{
     for (int c = 0; c < 256; c++) {
          t.space[c] = isspace(c) != 0;
          t.lower[c] = static_cast<char>(tolower(c));
     }
}

bool ini_space(const IniCtype &t, char c)
{
     return t.space[static_cast<unsigned char>(c)];
}

/* iniparser's strstrip(): white space cut at both ends, in place; the length left. */
size_t ini_strip(const IniCtype &t, char *s)
{
     const char *b = s;
     while (*b && ini_space(t, *b))
          b++;

     const char *e = b + strlen(b);
     while (e > b && ini_space(t, e[-1]))
          e--;

     const size_t n = static_cast<size_t>(e - b);
     memmove(s, b, n);
     s[n] = 0;

     return n;
}

/* iniparser's strlwc(s, s, len): folded to lower case as tolower() does in
   the process's locale, and cut to at most len - 1 bytes. */
void ini_lower(const IniCtype &t, char *s, size_t len)
{
     if (len == 0)
          return;

     size_t i = 0;
     for (; s[i] && i < len - 1; i++)
          s[i] = t.lower[static_cast<unsigned char>(s[i])];
     s[i] = 0;
}

/* The entry named full takes a value (or none: a section). */
void ini_set(IniLoad &l, const char *full, const char *value)
{
     for (IniEntry &e : l.entries) {
          if (strcmp(e.name, full) != 0)
               continue;
          if (value) {
               e.state = IniState::Value;
               memcpy(e.value, value, strlen(value) + 1);
          }
          else {
               e.state = IniState::NoValue;
          }
     }
}

/* Whether a value line of the current section can set an entry: the
   section and a ':' begin the name of one. */
bool ini_section_is_ours(const IniLoad &l)
{
     const size_t n = strlen(l.section);
     for (const IniEntry &e : l.entries)
          if (strncmp(e.name, l.section, n) == 0 && e.name[n] == ':')
               return true;

     return false;
}

/*
 * iniparser_line() and the dictionary's update, for a joined, end-trimmed
 * line (changed in place); false for a syntax error.  The line is stripped;
 * then '#' or ';' begins a comment; '[' ... ']' is a section, named by the
 * text up to the first ']' (sscanf "[%[^]]": "[]" leaves the section as it
 * was), stripped and folded; otherwise the key is the text before the first
 * '=', stripped and folded, and after the '=' and any white space the value
 * is: the text up to the next quote (or the end) after a '"' or '\'' that a
 * character other than the same quote follows; else the text up to ';' or
 * '#', stripped, where "" and '' count as empty; else empty.  A value line
 * of a section that no entry's name begins with only needs its '='.
 */
bool ini_take_line(IniLoad &l, char *line)
{
     char *s = line;
     while (*s && ini_space(l.ctype, *s))
          s++;
     char *e = s + strlen(s);
     while (e > s && ini_space(l.ctype, e[-1]))
          e--;
     *e = 0;
     const size_t len = static_cast<size_t>(e - s);

     if (len < 1 || s[0] == '#' || s[0] == ';')
          return true;

     if (s[0] == '[' && s[len - 1] == ']') {
          if (s[1] != ']') {
               const char  *close = static_cast<const char *>(memchr(s + 1, ']', len - 1));
               const size_t n     = static_cast<size_t>(close - (s + 1));
               memcpy(l.section, s + 1, n);
               l.section[n] = 0;
          }
          ini_strip(l.ctype, l.section);
          ini_lower(l.ctype, l.section, len);
          ini_set(l, l.section, nullptr);
          l.ours = ini_section_is_ours(l);
          return true;
     }

     char *eq = static_cast<char *>(memchr(s, '=', len));
     if (!eq || eq == s)
          return false;
     if (!l.ours)
          return true;

     const size_t klen = static_cast<size_t>(eq - s);
     memcpy(l.key, s, klen);
     l.key[klen] = 0;
     ini_strip(l.ctype, l.key);
     ini_lower(l.ctype, l.key, len);

     char *v = eq + 1;
     while (*v && ini_space(l.ctype, *v))
          v++;

     const char *value = v;
     if ((v[0] == '"' || v[0] == '\'') && v[1] && v[1] != v[0]) {
          char *quote = strchr(v + 1, v[0]);
          if (quote)
               *quote = 0;
          value = v + 1;
     }
     else if (v[0] && v[0] != ';' && v[0] != '#') {
          v[strcspn(v, ";#")] = 0;
          ini_strip(l.ctype, v);
          if (!strcmp(v, "\"\"") || !strcmp(v, "''"))
               v[0] = 0;
     }
     else {
          v[0] = 0;
     }

     const size_t slen = strlen(l.section);
     const size_t kl   = strlen(l.key);
     memcpy(l.full, l.section, slen);
     l.full[slen] = ':';
     memcpy(l.full + slen + 1, l.key, kl + 1);
     ini_set(l, l.full, value);

     return true;
}

/* The reading loop of iniparser_load(), the dictionary's entries kept in l:
   true when iniparser would load the file without a word. */
bool ini_read(IniLoad &l)
{
     IniStream &s = l.stream;
     char      *line = l.line;
     int        last = 0;

     l.section[0] = 0;
     l.ours       = ini_section_is_ours(l);

     for (;;) {
          const bool got = ini_gets(s, line + last, kIniLineSize - last);
          if (s.failed)
               return false;
          if (!got)
               return true;

          int len = static_cast<int>(strlen(line)) - 1;
          if (len <= 0)
               continue;                                  /* skipped; a joined line stays joined */

          if (line[len] != '\n' && !s.eof)
               return false;                              /* "input line too long" */

          while (len >= 0 && (line[len] == '\n' || ini_space(l.ctype, line[len])))
               line[len--] = 0;
          if (len < 0)
               len = 0;

          if (line[len] == '\\') {
               last = len;                                /* joined to the next line */
               continue;
          }
          last = 0;

          if (!ini_take_line(l, line))
               return false;                              /* "syntax error" */
     }
}

/* The names of the entries the module reads, as it asks iniparser for them. */
void ini_name_entries(IniLoad &l)
{
     int i = 0;
     for (const char *key : { "MultiFuncKeypadSelect", "MultiFuncTimebound" }) {
          snprintf(l.entries[i].key, sizeof(l.entries[i].key), "%s", key);
          i++;
     }
     for (int set = 1; set <= kIniSets; set++)
          for (const char *key : kIniCodeKeys) {
               snprintf(l.entries[i].key, sizeof(l.entries[i].key), "%s%d", key, set);
               i++;
          }
     for (IniEntry &e : l.entries) {
          snprintf(e.name, sizeof(e.name), "%s:%s", kIniSection, e.key);
          ini_lower(l.ctype, e.name, sizeof(e.name));
          e.state = IniState::Absent;
     }
}

/*
 * The copy that iniparser is to read: the entries the module will ask for
 * (the select key, the bound, and the codes of the selected set), each as
 * one line that iniparser reads back to the same entry.  An entry without a
 * value is a section line of its name, written first; each value a line
 * "key=value" of the section, the value quoted with a quote it does not
 * hold (closed where its last byte would otherwise be trimmed or join the
 * next line), or as it is where it holds both (it then came unquoted, so
 * it holds no ';' or '#' and no white space at its ends).  No line is longer
 * than the file's line that set the entry.  The length, or 0 when a line
 * would not fit (never for a file that iniparser loads).
 */
size_t ini_write_copy_text(IniLoad &l)
{
     const IniEntry &select = l.entries[0];
     const int       chosen = select.state == IniState::Value
                                   ? static_cast<int>(strtol(select.value, nullptr, 0)) : 0;

     char  *out  = l.copy;
     size_t used = 0;
     bool   any  = false;

     auto put = [&](const char *a, const char *b, const char *c, const char *d) -> bool {
          const int n = snprintf(out + used, sizeof(l.copy) - used, "%s%s%s%s\n", a, b, c, d);
          if (n < 0 || static_cast<size_t>(n) >= sizeof(l.copy) - used || n > kIniLineSize - 1)
               return false;
          used += static_cast<size_t>(n);
          return true;
     };

     for (int pass = 0; pass < 2; pass++) {
          for (int i = 0; i < kIniKeys; i++) {
               const IniEntry &e = l.entries[i];
               if (i >= 2 && (i - 2) / kIniCodes + 1 != chosen)
                    continue;
               if (pass == 0 && e.state == IniState::NoValue) {
                    char header[sizeof(e.name)];
                    snprintf(header, sizeof(header), "%s:%s", kIniSection, e.key);
                    if (!put("[", header, "]", ""))
                         return 0;
               }
               if (pass == 1 && e.state == IniState::Value) {
                    if (!any && !put("[", kIniSection, "]", ""))
                         return 0;
                    any = true;

                    const char  *v    = e.value;
                    const size_t n    = strlen(v);
                    const char   tail = n ? v[n - 1] : 0;
                    const bool   open_end = tail == '\\' || ini_space(l.ctype, tail);
                    bool         ok;
                    if (n == 0)
                         ok = put(e.key, "=", "", "");
                    else if (!strchr(v, '"'))
                         ok = put(e.key, "=\"", v, open_end ? "\"" : "");
                    else if (!strchr(v, '\''))
                         ok = put(e.key, "='", v, open_end ? "'" : "");
                    else
                         ok = put(e.key, "=", v, tail == '\\' ? ";" : "");
                    if (!ok)
                         return 0;
               }
          }
     }

     if (used == 0) {
          out[0] = '\n';                                 /* nothing to keep: one empty line */
          used   = 1;
     }

     return used;
}

/* An anonymous memory file, or -1 where the kernel has none. */
int ini_memory_file(void)
{
#if defined(MFD_CLOEXEC)
     return memfd_create("keypadCode.ini", MFD_CLOEXEC | MFD_ALLOW_SEALING);
#elif defined(__NR_memfd_create)
     /* The C library has no wrapper: the kernel's MFD_CLOEXEC | MFD_ALLOW_SEALING. */
     return static_cast<int>(syscall(__NR_memfd_create, "keypadCode.ini", 0x0001u | 0x0002u));
#else
     errno = ENOSYS;
     return -1;
#endif
}

/*
 * A descriptor of the loader's own, moved to 3 or above (close-on-exec).
 * With standard input, output or error closed, a new descriptor would take
 * its number, and whatever another thread writes to standard error would
 * land in the loader's copy.
 */
int ini_high(int fd)
{
     if (fd < 0 || fd > 2)
          return fd;

     const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
     close(fd);

     return high;
}

/*
 * Whether the open file fd is a regular file of at most kIniMaxBytes.
 *
 * Only its type and size count, so they are asked for in a way that cannot
 * fail on its time stamps: where time_t has 32 bits, the C library's fstat()
 * fails (EOVERFLOW) for a file with any time stamp from 2038-01-19 on (which
 * also befalls an old file once a read moves its access time there).  There
 * the kernel's statx (Linux 4.11 on) is asked through the raw system call,
 * for the type and the size alone; a kernel without it (ENOSYS) gets
 * fstat().  Where time_t has 64 bits, fstat() serves.
 */
bool ini_regular_size_ok(int fd)
{
     uint32_t mode = 0;       /* no type: refused, unless a call below answers */
     int64_t  size = -1;

     bool known = false;
#if defined(__NR_statx)
     if constexpr (sizeof(time_t) < 8) {
          /* The kernel's struct statx, as far as needed; 256 bytes in all. */
          struct {
               uint32_t      stx_mask;
               uint32_t      stx_blksize;
               uint64_t      stx_attributes;
               uint32_t      stx_nlink;
               uint32_t      stx_uid;
               uint32_t      stx_gid;
               uint16_t      stx_mode;
               uint16_t      spare0;
               uint64_t      stx_ino;
               uint64_t      stx_size;
               unsigned char rest[256 - 48];
          } stx;
          static_assert(sizeof(stx) == 256);

          constexpr unsigned kStatxType = 0x0001u, kStatxSize = 0x0200u;   /* STATX_TYPE, STATX_SIZE */
          constexpr int      kEmptyPath = 0x1000;                        /* AT_EMPTY_PATH */

          if (syscall(__NR_statx, fd, "", kEmptyPath, kStatxType | kStatxSize, &stx) == 0) {
               if ((stx.stx_mask & (kStatxType | kStatxSize)) != (kStatxType | kStatxSize))
                    return false;
               mode  = stx.stx_mode;
               size  = static_cast<int64_t>(stx.stx_size);
               known = true;
          }
          else if (errno != ENOSYS) {
               return false;
          }
     }
#endif
     if (!known) {
          struct stat st;
          if (fstat(fd, &st) != 0)
               return false;
          mode = st.st_mode;
          size = st.st_size;
     }

     return S_ISREG(mode) && size >= 0 && static_cast<uint64_t>(size) <= kIniMaxBytes;
}

/*
 * Where iniparser reads the copy (through /proc/self/fd): never the opened
 * file itself, which a rewrite in place between the read and the parse
 * would change under iniparser.
 *
 * - A sealed anonymous memory file (memfd_create, Linux 3.17), where the
 *   kernel has one and the process's file-size limit (RLIMIT_FSIZE) admits
 *   the copy.  A write into a memory file beyond that limit raises SIGXFSZ,
 *   which ends the process: the limit is about the files a process writes,
 *   so it must not cost the configuration it reads.  Another thread may
 *   lower the limit after it was read, so the write is made with SIGXFSZ
 *   blocked in this thread (ini_write_unsignalled); a write that fails so
 *   leaves the pipe.
 * - Otherwise a pipe (pipe2, Linux 2.6.27): its writes are not subject to
 *   the limit, and opening an anonymous pipe's /proc/self/fd entry never
 *   waits for a writer, unlike a named FIFO.  Its write end is non-blocking,
 *   so a copy that does not fit fails rather than blocks; the copy is one
 *   write of a few lines into the empty pipe (64 KiB by default; raised
 *   where it is smaller, F_SETPIPE_SZ, Linux 2.6.35; a user beyond
 *   pipe-user-pages-soft gets one-page pipes and may not raise them), and a
 *   copy that still does not fit counts as no file.  The write end is closed
 *   once the copy is made, so iniparser's reads end at the copy's end.
 *
 * A memory file rather than always a pipe: its end does not depend on who
 * else holds a descriptor (see ini_copy_done).
 */
struct IniCopy {
     int  read_fd;    /* what iniparser is to read */
     int  write_fd;   /* where the copy is written (the same memory file, or the pipe's write end) */
     bool pipe;
};

/* Whether the file-size limit admits a memory file of n bytes. */
bool ini_memory_copy_fits(size_t n)
{
     struct rlimit limit;
     if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
          return false;

     return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= n;
}

/*
 * n bytes written to a memory file, without SIGXFSZ: a write beyond the
 * file-size limit fails instead (EFBIG).  The signal is blocked in this
 * thread alone, and the one that write raised, if any, taken back; a
 * SIGXFSZ that was pending before is left as it was.  The signal's
 * disposition, which is the application's, is not touched.
 */
bool ini_write_unsignalled(int fd, const char *bytes, size_t n)
{
     sigset_t xfsz, old, pending;
     sigemptyset(&xfsz);
     sigaddset(&xfsz, SIGXFSZ);
     if (pthread_sigmask(SIG_BLOCK, &xfsz, &old) != 0)
          return false;

     const bool before = sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
     const bool ok     = !before && ini_write_all(fd, bytes, n);
     if (!before && !ok && sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
          const struct timespec now = { 0, 0 };
          while (sigtimedwait(&xfsz, nullptr, &now) < 0 && errno == EINTR) {
          }
     }

     pthread_sigmask(SIG_SETMASK, &old, nullptr);

     return ok;
}

bool ini_memory_copy(IniCopy &copy, const char *text, size_t n)
{
     if (!ini_memory_copy_fits(n))
          return false;

     const int mem = ini_high(ini_memory_file());
     if (mem < 0)
          return false;

     /* Empty, unless another thread wrote to it while it had a low number. */
     if (lseek(mem, 0, SEEK_END) != 0 || !ini_write_unsignalled(mem, text, n)) {
          close(mem);
          return false;
     }
#if defined(F_ADD_SEALS)
     fcntl(mem, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
#endif
     copy = { mem, -1, false };
     return true;
}

bool ini_pipe_copy(IniCopy &copy, const char *text, size_t n)
{
     int fds[2];
     if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
          return false;

     copy = { ini_high(fds[0]), ini_high(fds[1]), true };
     if (copy.read_fd < 0 || copy.write_fd < 0)
          return false;
#if defined(F_GETPIPE_SZ) && defined(F_SETPIPE_SZ)
     const int capacity = fcntl(copy.write_fd, F_GETPIPE_SZ);
     if (capacity >= 0 && static_cast<size_t>(capacity) < n)
          fcntl(copy.write_fd, F_SETPIPE_SZ, static_cast<int>(n));
#endif
     /* Empty, unless another thread wrote to it while it had a low number. */
     struct pollfd p;
     p.fd      = copy.read_fd;
     p.events  = POLLIN;
     p.revents = 0;
     if (poll(&p, 1, 0) != 0)
          return false;

     return ini_write_all(copy.write_fd, text, n);
}

void ini_close_copy(IniCopy &copy)
{
     if (copy.read_fd >= 0)
          close(copy.read_fd);
     if (copy.write_fd >= 0 && copy.write_fd != copy.read_fd)
          close(copy.write_fd);
     copy = { -1, -1, false };
}

/*
 * The copy is made: the pipe's write end closed.  true when iniparser's
 * reads will end at the copy's end without waiting: a pipe's reader waits
 * at its end while any write end is open anywhere, and a child forked by
 * another thread while the copy was made holds one until it execs or
 * exits.  poll() says whether any is left (POLLHUP: no writer); if one is,
 * the copy counts as none.
 */
bool ini_copy_done(IniCopy &copy)
{
     if (!copy.pipe)
          return true;

     close(copy.write_fd);
     copy.write_fd = -1;

     struct pollfd p;
     p.fd      = copy.read_fd;
     p.events  = POLLIN;
     p.revents = 0;

     return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

/*
 * The configuration file as iniparser is to read it: a descriptor of the
 * copy (a memory file or a pipe, above), or -1 when there is no file that
 * iniparser would load silently, no memory to read it or no copy of it can
 * be made.  On success *load is the loader's working memory, which the
 * caller frees.
 *
 * The file is opened once and read once, so what iniparser reads follows
 * from exactly the bytes that were checked, whatever happens to the path in
 * between (a rewrite in place, a rename, a FIFO or a device renamed in), on
 * every kernel.
 */
int ini_checked_file(IniLoad **load)
{
     *load = nullptr;

     const int src = ini_high(open(kIniPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
     if (src < 0)
          return -1;                                      /* "cannot open" */

     if (!ini_regular_size_ok(src)) {
          close(src);
          return -1;
     }

     constexpr size_t kSize = sizeof(IniLoad) > kIniparserNeeds ? sizeof(IniLoad) : kIniparserNeeds;
     IniLoad *l = static_cast<IniLoad *>(malloc(kSize));
     if (!l) {
          close(src);
          return -1;
     }
     l->stream.fd     = src;
     l->stream.pos    = 0;
     l->stream.end    = 0;
     l->stream.total  = 0;
     l->stream.eof    = false;
     l->stream.failed = false;
     ini_ctype(l->ctype);
     ini_name_entries(*l);

     const bool quiet = ini_read(*l);
     close(src);

     const size_t n    = quiet ? ini_write_copy_text(*l) : 0;
     IniCopy      copy = { -1, -1, false };
     const bool   made = n > 0 && (ini_memory_copy(copy, l->copy, n) || ini_pipe_copy(copy, l->copy, n));
     if (!made || !ini_copy_done(copy)) {
          ini_close_copy(copy);
          free(l);
          return -1;
     }

     *load = l;
     return copy.read_fd;
}

}  // namespace

extern "C" KEYPAD_EXPORT MultiFuncKeyInfo keypad_LoadMultiFuncKeyInfo(void)
{
     const MultiFuncKeyInfo off = { 0, 0, kNoKey, kNoKey, kNoKey };

     /* A file that iniparser would refuse is refused here, silently. */
     IniLoad  *load = nullptr;
     const int fd   = ini_checked_file(&load);
     if (fd < 0)
          return off;

     /*
      * iniparser opens a path: the copy's own, through /proc, and tells
      * standard error about a path it cannot open.  So the loader opens that
      * path itself first (the probe: /proc is mounted, the copy opens) and
      * beside it kIniSpareFds - 1 more descriptors (the reserve), and closes
      * them all just before iniparser_load: iniparser's open then finds
      * kIniSpareFds free descriptors where it needs one, and other threads
      * that take fewer than that in between still leave it its own.
      * Without /proc, or without room for the copy, the probe and the
      * reserve, the feature stays off, silently.
      *
      * iniparser 4.1 allows no better: it has no load from an open stream,
      * and a descriptor freed for its open is anyone's until that open.  At
      * a process's descriptor limit, kIniSpareFds or more descriptors taken
      * by other threads within those few instructions make iniparser print
      * its "cannot open" line.  Likewise iniparser opens without
      * close-on-exec: a child that another thread forks and execs during
      * iniparser_load (its open to its close) inherits one read-only
      * descriptor of the copy.  Every descriptor of the loader's own is
      * close-on-exec.
      *
      * The loader's working memory is freed last, just before the call: the
      * memory iniparser allocates is then there (see kIniparserNeeds).
      */
     char path[32];
     snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);

     int  spare[kIniSpareFds];
     int  held = 0;
     bool room = true;
     spare[held++] = ini_high(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
     room = spare[0] >= 0;
     while (room && held < kIniSpareFds) {
          spare[held] = fcntl(spare[0], F_DUPFD_CLOEXEC, 3);
          room        = spare[held++] >= 0;
     }
     for (int i = 0; i < held; i++)
          if (spare[i] >= 0)
               close(spare[i]);
     free(load);
     if (!room) {
          close(fd);
          return off;
     }

     dictionary *ini = iniparser_load(path);
     close(fd);
     if (!ini)
          return off;

     const int select = ini_int(ini, "MultiFuncKeypad:MultiFuncKeypadSelect", -1);
     if (static_cast<uint32_t>(select) > 4 || select == 0) {
          iniparser_freedict(ini);
          return off;
     }

     const int bound = ini_int(ini, "MultiFuncKeypad:MultiFuncTimebound", -1);

     char        name[64];
     const char *texts[3];

     snprintf(name, 63, "MultiFuncKeypad:u8NorvikKeycode_%d", select);
     texts[0] = iniparser_getstring(ini, name, nullptr);
     snprintf(name, 63, "MultiFuncKeypad:u8OriKeycode_%d", select);
     texts[1] = iniparser_getstring(ini, name, nullptr);
     snprintf(name, 63, "MultiFuncKeypad:u8ExtKeycode_%d", select);
     texts[2] = iniparser_getstring(ini, name, nullptr);

     MultiFuncKeyInfo info;
     info.bEnable         = 1;
     info.u32TimeBound    = static_cast<uint32_t>(bound) * 1000000u;
     info.u8NorvikKeycode = ini_code(texts[0]);
     info.u8OriKeycode    = ini_code(texts[1]);
     info.u8ExtKeycode    = ini_code(texts[2]);

     iniparser_freedict(ini);

     return info;
}
