// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// Where a close may end the polling thread: at its cancellation point or in
// its sleep, and nowhere else.  A close that comes while the thread is inside
// the configuration load or inside the host's key-symbol callback takes
// effect once the thread is back at its cancellation point, so that it ends
// holding nothing: no descriptor, no dictionary, no lock of the callback's.
//
// The exact cases hold the thread at the worst moment through the host (the
// configuration file just opened; the callback inside a cancellation point),
// issue the close from another thread, and let the thread go on only once the
// module has asked for the cancellation.  The loop cases close right after
// each open, many times, on real time, with a configuration file of each kind
// present, and compare descriptors and heap before and after.
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "drvSAR.h"
#include "keypad_host_probe.h"
#include "keypad_test.h"
#include "stress_util.h"

namespace {

using Host = keypad_host::TestHost;
using keypad_host::Pace;
using namespace keypad_stress;

void sem_wait_all(sem_t* s) {
  while (sem_wait(s) != 0 && errno == EINTR) {
  }
}

struct IniKind {
  const char* name;
  std::string (*content)();
};

void PrintTo(const IniKind& k, std::ostream* os) { *os << k.name << " file"; }

const IniKind kKinds[] = {
    {"typical", [] { return std::string(kTypicalIni); }},
    {"60 KB", large_ini},
    {"refused", refused_ini},
};

class CloseDuringLoad : public ::testing::TestWithParam<IniKind> {};

// The close is asked for while the module holds the configuration file open
// (the host blocks the thread in a cancellation point right after the open);
// the thread must finish the load, close the file and end at its own
// cancellation point.
TEST_P(CloseDuringLoad, TheThreadEndsAfterTheLoadHoldingNoDescriptor) {
  quiet_libdirect_info();
  keypad_test::TempFile ini(GetParam().content());
  Host host;
  std::string error;
  ASSERT_TRUE(host.load(Host::default_module_path(), Pace::Real, &error)) << error;
  host.set_ini_path(ini.path());
  host.set_config(accept_all, 1000000);  // then the thread sleeps a second

  sem_t in_load, go;
  sem_init(&in_load, 0, 0);
  sem_init(&go, 0, 0);
  std::atomic<bool> held{false};
  host.on_config([&](Host::ConfigStage stage) {
    if (stage != Host::ConfigStage::Opened || held.exchange(true)) return;
    sem_post(&in_load);
    sem_wait_all(&go);  // a cancellation point
  });

  const unsigned fds_before = open_fds();
  {
    QuietStdout quiet;
    ASSERT_EQ(host.open(), KEYPAD_DFB_OK);
  }
  sem_wait_all(&in_load);
  std::thread closer([&] { host.close(); });
  const bool asked = host.wait_cancels(1);
  sem_post(&go);
  closer.join();
  EXPECT_TRUE(asked) << "the close did not cancel the polling thread";

  EXPECT_EQ(host.threads_running(), 0u);
  EXPECT_EQ(open_fds(), fds_before) << "the polling thread ended with the configuration file open";
  host.on_config(nullptr);
  ASSERT_TRUE(host.unload(&error)) << error;
  sem_destroy(&in_load);
  sem_destroy(&go);
}

// Opens and closes, each close right after its open, while the thread is in
// the load or has just left it.  Descriptors and heap after the batch are
// those after a warm-up batch (compared with no host alive: the host keeps a
// log of every thread it started).
bool open_close_batch(const keypad_test::TempFile& ini, unsigned count) {
  Host host;
  std::string error;
  if (!load_real(host, ini.path())) return false;
  host.set_config(accept_all, 200);
  for (unsigned i = 0; i < count; i++) {
    int result;
    {
      QuietStdout quiet;
      result = host.open();
    }
    if (result != KEYPAD_DFB_OK) {
      ADD_FAILURE() << "open " << i << ": result " << result;
      return false;
    }
    host.close();
  }
  if (!host.unload(&error)) {
    ADD_FAILURE() << error;
    return false;
  }
  return true;
}

TEST_P(CloseDuringLoad, ManyClosesLeaveDescriptorsAndHeapFlat) {
  quiet_libdirect_info();
  keypad_test::TempFile ini(GetParam().content());
  const bool slow = KEYPAD_UNDER_EMULATOR || instrumentation() != Instrumentation::None;
  const unsigned count = slow ? 150 : 1500;

  ASSERT_TRUE(open_close_batch(ini, 30));
  const unsigned fds_before = open_fds();
  const size_t heap_before = heap_in_use();
  ASSERT_TRUE(open_close_batch(ini, count));
  const unsigned fds_after = open_fds();
  const size_t heap_after = heap_in_use();

  std::printf("[ stress   ] %s file, %u closes right after the open: descriptors %u -> %u, heap %zu -> %zu bytes\n",
              GetParam().name, count, fds_before, fds_after, heap_before, heap_after);
  EXPECT_EQ(fds_after, fds_before) << "configuration files left open by cancelled polling threads";
  // A lost dictionary of the typical file is more than 1 KiB, of the large
  // one far more; the slack covers the loader's bookkeeping of a dlopen.
  if (instrumentation() != Instrumentation::Valgrind) {
    EXPECT_LE(heap_after, heap_before + 16 * 1024);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CloseDuringLoad, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<IniKind>& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// A callback that takes a lock the C way (no destructor would release it on
// a cancellation) and, holding it, waits in a cancellation point for the test.
pthread_mutex_t g_callback_lock = PTHREAD_MUTEX_INITIALIZER;
sem_t g_in_callback, g_callback_go;
std::atomic<bool> g_armed{false};

DFBInputDeviceKeySymbol locking_callback(int code) {
  if (!g_armed.exchange(false)) return accept_all(code);
  pthread_mutex_lock(&g_callback_lock);
  sem_post(&g_in_callback);
  sem_wait_all(&g_callback_go);
  pthread_mutex_unlock(&g_callback_lock);
  return accept_all(code);
}

int key_0x20(void*, uint8_t* key, uint8_t* repeat) {
  *key = 0x20;
  *repeat = 0;
  return 1;
}

TEST(CloseDuringCallback, TheCallbacksLockIsFreeAfterTheClose) {
  quiet_libdirect_info();
  keypad_test::TempFile no_ini;
  Host host;
  std::string error;
  ASSERT_TRUE(host.load(Host::default_module_path(), Pace::Real, &error)) << error;
  host.set_ini_path(no_ini.missing_path());
  host.set_config(locking_callback, 1000);
  sar_stub_set_source(key_0x20, nullptr);
  sem_init(&g_in_callback, 0, 0);
  sem_init(&g_callback_go, 0, 0);

  {
    QuietStdout quiet;
    ASSERT_EQ(host.open(), KEYPAD_DFB_OK);
  }
  g_armed = true;  // the keymap read at open is done: the next call is the thread's
  sem_wait_all(&g_in_callback);
  std::thread closer([&] { host.close(); });
  const bool asked = host.wait_cancels(1);
  sem_post(&g_callback_go);
  closer.join();
  EXPECT_TRUE(asked) << "the close did not cancel the polling thread";

  const bool free_lock = pthread_mutex_trylock(&g_callback_lock) == 0;
  EXPECT_TRUE(free_lock) << "the polling thread ended inside the callback, holding its lock";
  if (free_lock) pthread_mutex_unlock(&g_callback_lock);
  // The next keymap query takes the lock as usual.
  g_armed = false;
  EXPECT_EQ(host.keymap_entry(0x20).symbols[0], accept_all(0x20));

  sar_stub_reset();
  ASSERT_TRUE(host.unload(&error)) << error;
  sem_destroy(&g_in_callback);
  sem_destroy(&g_callback_go);
}

}  // namespace
