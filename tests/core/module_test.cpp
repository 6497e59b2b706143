// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// Registration at load, removal at unload, the driver function table and the
// driver and device descriptions.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "import_guard.h"
#include "keypad_test.h"

namespace {

using Host = keypad_host::TestHost;
using keypad_test::capture_stdout;
using keypad_test::ModuleTest;

const DirectModuleEntry* registered_entry() {
  for (DirectLink* l = dfb_input_modules.entries; l; l = l->next) {
    const auto* e = reinterpret_cast<const DirectModuleEntry*>(l);
    if (e->name && std::strcmp(e->name, "keypad_input") == 0) return e;
  }
  return nullptr;
}

// Loading through dlopen(RTLD_NOW) resolves every reference of the module
// against the host and the libraries it needs: a mangled or missing name
// fails here.
TEST(ModuleFile, DlopenNowResolvesAndRegisters) {
  const std::string path = Host::default_module_path();
  ASSERT_EQ(registered_entry(), nullptr);
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  const DirectModuleEntry* e = registered_entry();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->loaded);
  EXPECT_FALSE(e->disabled);
  EXPECT_NE(e->funcs, nullptr);
  EXPECT_EQ(e->directory, &dfb_input_modules);
  EXPECT_EQ(dlclose(h), 0);
  EXPECT_EQ(registered_entry(), nullptr);
}

TEST(ModuleFile, HostReportsFilesThatRegisterNothing) {
  Host host;
  std::string error;
  EXPECT_FALSE(host.load("/nonexistent/libdirectfb_kyvorkeypad.so", keypad_host::Pace::Stepped, &error));
  EXPECT_NE(error.find("/nonexistent/libdirectfb_kyvorkeypad.so"), std::string::npos) << error;
  EXPECT_FALSE(host.loaded());

  // A library that loads but registers no input driver.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&sar_stub_reset), &info), 0);
  error.clear();
  EXPECT_FALSE(host.load(info.dli_fname, keypad_host::Pace::Stepped, &error));
  EXPECT_NE(error.find("keypad_input"), std::string::npos) << error;
  EXPECT_FALSE(host.loaded());
}

// Every import of the module is either bound to the host after the load
// (the loop's sleep and clock, allocation, thread start and cancel, the
// warning, the configuration file's open) or listed in the host core's
// table as left alone, with its reason.  A new call in the module that could
// escape the virtual clock, the fault injection or the configuration
// redirection fails here until the core binds it or lists it.  The bridge's
// device-side host is held to the same table (tests/directfb).
TEST(ModuleFile, EveryImportIsBoundByTheHostOrHarmless) {
  Host host;
  std::string error;
  ASSERT_TRUE(host.load(Host::default_module_path(), keypad_host::Pace::Stepped, &error)) << error;
  host.set_ini_path("/nonexistent/keypadCode.ini");
  const std::vector<std::string> imports = keypad_host::imported_names(host.module_handle());
  const std::vector<std::string> bound = host.bound_imports();
  ASSERT_FALSE(imports.empty());
  EXPECT_NE(std::find(bound.begin(), bound.end(), "usleep"), bound.end());
  for (const std::string& name : keypad_test::unguarded_imports(imports, bound))
    ADD_FAILURE() << "the module imports " << name << ", which the host neither binds nor lists as harmless";
  // Each row of the table is a reason, not a blank.
  size_t n = 0;
  const KhcImport* rows = khc_imports(&n);
  for (size_t i = 0; i < n; i++) EXPECT_TRUE(rows[i].why && *rows[i].why) << rows[i].name;
}

using DeviceRecord = ModuleTest;

// The device record has the shape the device's host relies on (and this
// host reads the active byte through): the device, the thread, active.
TEST_F(DeviceRecord, Shape) {
  ASSERT_NO_FATAL_FAILURE(open_polling());
  const auto* record = static_cast<const keypad_host::DeviceRecord*>(host.driver_data());
  const auto creates = host.thread_creates();
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].arg, host.driver_data()) << "the thread's argument is the record";
  EXPECT_EQ(record->device, host.device());
  EXPECT_EQ(static_cast<void*>(record->thread), creates[0].handle);
  EXPECT_EQ(record->active, 1);
  ASSERT_EQ(host.ioctl(KEYPAD_IOC_SET_ACTIVE, 0), KEYPAD_DFB_OK);
  EXPECT_EQ(record->active, 0);
  EXPECT_EQ(host.device_active(), 0);
}

TEST(ModuleLoad, RegistersAtLoadAndDoesNothingElse) {
  Host host;
  std::string error;
  bool ok = false;
  const std::string out = capture_stdout([&] {
    ok = host.load(Host::default_module_path(), keypad_host::Pace::Stepped, &error);
  });
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(out, "");

  const DirectModuleEntry* e = registered_entry();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e, host.module_entry());
  EXPECT_EQ(e->funcs, host.funcs());
  EXPECT_EQ(dfb_input_modules.abi_version, 7u);
  EXPECT_FALSE(e->disabled);

  EXPECT_EQ(host.threads_running(), 0u);
  EXPECT_TRUE(host.thread_creates().empty());
  EXPECT_EQ(host.callocs(), 0u);
  EXPECT_TRUE(host.warnings().empty());

  ASSERT_TRUE(host.unload(&error)) << error;
  EXPECT_EQ(registered_entry(), nullptr);
  // The file is gone from the process, not just unregistered.
  EXPECT_EQ(dlopen(Host::default_module_path().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(ModuleLoad, ReloadRegistersAgain) {
  Host host;
  std::string error;
  for (int i = 0; i < 2; i++) {
    ASSERT_TRUE(host.load(Host::default_module_path(), keypad_host::Pace::Stepped, &error)) << error;
    EXPECT_NE(registered_entry(), nullptr);
    ASSERT_TRUE(host.unload(&error)) << error;
    EXPECT_EQ(registered_entry(), nullptr);
  }
}

// A load starts from the host core's default settings, whatever the load
// before it was given: every setting, through the host's own faces, then a
// reload, then the core's record whole and an open that the faults of the
// previous load do not reach.
TEST(ModuleLoad, ReloadResetsEverySetting) {
  sar_stub_reset();
  keypad_test::keymap::reset();
  Host host;
  std::string error;
  ASSERT_TRUE(host.load(Host::default_module_path(), keypad_host::Pace::Stepped, &error)) << error;
  host.set_ini_path("/nonexistent/keypadCode.ini");
  host.set_long_bits(32);
  host.set_step_timeout_ms(1);
  host.fail_clock_reads(true);
  host.hide_proc(true);
  host.fail_next_malloc(3);
  host.short_config_reads(7);
  host.lower_fsize_once_read(100);
  host.hold_pipe_writers(true);
  host.fail_next_calloc(3);
  host.fail_next_thread_create(3);
  host.cycles_during_thread_create(2);
  const KhcSettings set = khc_settings();
  EXPECT_STREQ(set.ini_path, "/nonexistent/keypadCode.ini");
  EXPECT_EQ(set.long_bits, 32);
  EXPECT_EQ(set.timeout_ms, 1u);
  EXPECT_EQ(set.fail_next_calloc, 3u);
  ASSERT_TRUE(host.unload(&error)) << error;

  ASSERT_TRUE(host.load(Host::default_module_path(), keypad_host::Pace::Stepped, &error)) << error;
  const KhcSettings defaults = KHC_DEFAULT_SETTINGS;
  const KhcSettings after = khc_settings();
  EXPECT_TRUE(after.ini_path == nullptr || *after.ini_path == '\0') << after.ini_path;
  EXPECT_EQ(after.long_bits, defaults.long_bits);
  EXPECT_EQ(after.fail_clock_reads, defaults.fail_clock_reads);
  EXPECT_EQ(after.hide_proc, defaults.hide_proc);
  EXPECT_EQ(after.fail_next_malloc, defaults.fail_next_malloc);
  EXPECT_EQ(after.short_config_reads, defaults.short_config_reads);
  EXPECT_EQ(after.lower_fsize_once_read, defaults.lower_fsize_once_read);
  EXPECT_EQ(after.hold_pipe_writers, defaults.hold_pipe_writers);
  EXPECT_EQ(after.fail_next_calloc, defaults.fail_next_calloc);
  EXPECT_EQ(after.fail_next_thread_create, defaults.fail_next_thread_create);
  EXPECT_EQ(after.cycles_during_thread_create, defaults.cycles_during_thread_create);
  EXPECT_EQ(after.timeout_ms, KHC_DEFAULT_TIMEOUT_MS);

  host.set_ini_path("/nonexistent/keypadCode.ini");
  host.set_config(keypad_test::keymap::table, 10000);
  ASSERT_EQ(host.open(), KEYPAD_DFB_OK);
  EXPECT_EQ(host.threads_running(), 1u);
  EXPECT_TRUE(host.step(1));
  host.close();
  ASSERT_TRUE(host.unload(&error)) << error;
}

using DriverTable = ModuleTest;

// One device, whether or not it is open (after a close the module is as
// before the open).
TEST_F(DriverTable, GetAvailableAnswersOneOpenOrNot) {
  const InputDriverFuncs* f = host.funcs();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetAvailable(), 1);
  ASSERT_NO_FATAL_FAILURE(open_polling());
  EXPECT_EQ(f->GetAvailable(), 1) << "while the device is open";
}

// The host's slots 6 to 10 by position: their names and types are the
// host's (platform/standin/directfb and platform/standin/directfb-1.4 differ
// in both).
template <size_t N>
auto host_slot(const InputDriverFuncs& f) {
  const auto& [s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11] = f;
  return std::get<N - 6>(std::make_tuple(s6, s7, s8, s9, s10));
}

// A call of slot `fn` with every argument made from one value: a pointer
// holding `pointer`, a number `number`.
template <typename R, typename... A>
int call_slot(R (*fn)(A...), [[maybe_unused]] void* pointer, [[maybe_unused]] int number) {
  [[maybe_unused]] auto arg = []<typename T>(void* p, int n) {
    if constexpr (std::is_pointer_v<T>)
      return static_cast<T>(p);
    else
      return static_cast<T>(n);
  };
  return static_cast<int>(fn(arg.template operator()<A>(pointer, number)...));
}

TEST_F(DriverTable, HostSlotsAnswerTheirConstants) {
  const InputDriverFuncs* f = host.funcs();
  ASSERT_NE(f, nullptr);
  ASSERT_NE(host_slot<6>(*f), nullptr);
  ASSERT_NE(host_slot<7>(*f), nullptr);
  ASSERT_NE(host_slot<8>(*f), nullptr);
  ASSERT_NE(host_slot<9>(*f), nullptr);
  EXPECT_EQ(host_slot<10>(*f), nullptr);
  EXPECT_NE(f->DeviceIoctl, nullptr);

  // Whatever they are given: the stubs read none of their arguments.
  KeypadIoctlData req{KEYPAD_IOC_SET_ACTIVE, 0};
  void* junk = reinterpret_cast<void*>(uintptr_t{0x10});
  struct Args {
    void* pointer;
    int number;
  };
  const Args args[] = {{nullptr, 0}, {&req, 1}, {host.device(), -1}, {junk, 0x7fffffff}};
  for (const Args& a : args) {
    EXPECT_EQ(call_slot(host_slot<6>(*f), a.pointer, a.number), KEYPAD_DFB_UNSUPPORTED);
    EXPECT_EQ(call_slot(host_slot<7>(*f), a.pointer, a.number), KEYPAD_DFB_OK);
    EXPECT_EQ(call_slot(host_slot<8>(*f), a.pointer, a.number), KEYPAD_DFB_UNSUPPORTED);
    EXPECT_EQ(call_slot(host_slot<9>(*f), a.pointer, a.number), KEYPAD_DFB_UNSUPPORTED);
  }
  EXPECT_EQ(req.u32Request, KEYPAD_IOC_SET_ACTIVE);
  EXPECT_EQ(req.s32Arg, 0);
}

// The driver description, whatever the record held before: each string
// ends within its field, and every call writes the same.  The vendor is
// what DirectFB prints of it ("DirectFB/Input: keypadKeypad 0.69 (Kyvor
// Semiconductor.)", which the directfb cases require); the name it does not
// print, and the version it prints may be the bridge's (which fills in the
// same 0.69 before the module writes).
TEST_F(DriverTable, DriverInfo) {
  const InputDriverFuncs* f = host.funcs();
  InputDriverInfo filled, zeroed;
  std::memset(&filled, keypad_host::kDriverInfoFill, sizeof filled);
  std::memset(&zeroed, 0, sizeof zeroed);
  f->GetDriverInfo(&filled);
  f->GetDriverInfo(&zeroed);
  ASSERT_LT(strnlen(filled.name, sizeof filled.name), sizeof filled.name);
  ASSERT_LT(strnlen(filled.vendor, sizeof filled.vendor), sizeof filled.vendor);
  EXPECT_STREQ(filled.name, "keypad Keypad Driver");
  EXPECT_STREQ(zeroed.name, filled.name);
  EXPECT_STREQ(zeroed.vendor, filled.vendor);
  for (const InputDriverInfo* info : {&filled, &zeroed}) {
    EXPECT_EQ(info->version.major, 0);
    EXPECT_EQ(info->version.minor, 69);
  }
}

class DeviceInfo : public ModuleTest, public ::testing::WithParamInterface<unsigned> {};

// Every device number yields the same device.
TEST_P(DeviceInfo, FilledAtOpen) {
  host.set_config(keypad_test::keymap::table, 10000);
  ASSERT_EQ(host.open(GetParam()), KEYPAD_DFB_OK);
  const InputDeviceInfo& d = host.device_info();
  EXPECT_EQ(d.prefered_id, 17u);
  EXPECT_EQ(d.desc.type, DIDTF_KEYBOARD);
  EXPECT_EQ(static_cast<int>(d.desc.caps), 1);
  EXPECT_EQ(d.desc.min_keycode, 0);
  EXPECT_EQ(d.desc.max_keycode, 255);
  EXPECT_EQ(std::memcmp(d.desc.name, "keypadKeypad", sizeof "keypadKeypad"), 0);
  EXPECT_EQ(std::memcmp(d.desc.vendor, "Kyvor", sizeof "Kyvor"), 0);

  // max_axis and max_button keep what the host put there.
  unsigned char fill[sizeof d.desc.max_axis];
  std::memset(fill, keypad_host::kDeviceInfoFill, sizeof fill);
  EXPECT_EQ(std::memcmp(&d.desc.max_axis, fill, sizeof d.desc.max_axis), 0);
  EXPECT_EQ(std::memcmp(&d.desc.max_button, fill, sizeof d.desc.max_button), 0);

  EXPECT_EQ(host.threads_running(), 1u);
  EXPECT_EQ(host.device_active(), 1);
  EXPECT_EQ(host.keymap().size(), 256u);
}

INSTANTIATE_TEST_SUITE_P(Numbers, DeviceInfo, ::testing::Values(0u, 3u));

}  // namespace
