// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
#include "keypad_test.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace keypad_test {

std::string capture_stdout(const std::function<void()>& fn) { return capture_output(fn).out; }

// mkdtemp rewrites the X's in place, so the template is a writable array. On failure dir_ stays
// empty, which the destructor takes as nothing to remove.
TempFile::TempFile(const std::string& content, const std::string& name) {
  char tmpl[] = "/tmp/keypad_test_XXXXXX";
  const char* d = mkdtemp(tmpl);
  if (!d) {
    ADD_FAILURE() << "mkdtemp: cannot create a temporary directory";
    return;
  }
  dir_ = d;
  path_ = dir_ + "/" + name;
  write(content);
}

TempFile::~TempFile() {
  if (dir_.empty()) return;
  unlink(path_.c_str());
  // rmdir removes only an empty directory: one in which a test left another file stays behind.
  rmdir(dir_.c_str());
}

void TempFile::write(const std::string& content) const {
  std::ofstream f(path_, std::ios::binary | std::ios::trunc);
  f << content;
}

namespace keymap {
namespace {
// Atomic, so that the callback can run on one thread while a test sets symbols or reads counts on
// another.
std::array<std::atomic<int>, 256> g_symbols;
std::array<std::atomic<unsigned>, 256> g_calls;
std::atomic<int> g_out_of_range{0};
std::atomic<unsigned> g_total{0};
}  // namespace

void reset() {
  for (auto& s : g_symbols) s.store(0);
  for (auto& c : g_calls) c.store(0);
  g_out_of_range.store(0);
  g_total.store(0);
}

// A code outside 0..255 throws from at(): a negative one becomes a huge index.
void set(int code, DFBInputDeviceKeySymbol symbol) { g_symbols.at(static_cast<size_t>(code)).store(symbol); }

void set_out_of_range(DFBInputDeviceKeySymbol symbol) { g_out_of_range.store(symbol); }

// A code out of range counts in the total alone: after table(3) and table(256), calls(3) is 1 and
// calls_total() is 2.
DFBInputDeviceKeySymbol table(int code) {
  g_total++;
  if (code < 0 || code > 255) return static_cast<DFBInputDeviceKeySymbol>(g_out_of_range.load());
  g_calls[static_cast<size_t>(code)]++;
  return static_cast<DFBInputDeviceKeySymbol>(g_symbols[static_cast<size_t>(code)].load());
}

unsigned calls(int code) { return g_calls.at(static_cast<size_t>(code)).load(); }

unsigned calls_total() { return g_total.load(); }
}  // namespace keymap

void ModuleTest::SetUp() {
  sar_stub_reset();
  keymap::reset();
  std::string error;
  ASSERT_TRUE(host.load(keypad_host::TestHost::default_module_path(), keypad_host::Pace::Stepped, &error))
      << error;
  host.set_ini_path(ini_dir_.missing_path());
}

void ModuleTest::TearDown() {
  std::string error;
  // EXPECT, not ASSERT, so that a failed unload still lets the stub be reset for the next test.
  EXPECT_TRUE(host.unload(&error)) << error;
  EXPECT_EQ(host.threads_running(), 0u);
  sar_stub_reset();
}

void ModuleTest::set_keypad_conf(KeypadKeymapFunc callback, uint32_t interval) {
  const auto fn = host.exports().set_keypad_conf;
  ASSERT_NE(fn, nullptr) << "the module exports no driver_set_keypad_conf";
  fn(callback, interval);
}

// A failed ASSERT returns from this helper only; the calling test runs on unless it checks
// HasFatalFailure().
void ModuleTest::open_polling(uint32_t interval) {
  host.set_config(keymap::table, interval);
  ASSERT_EQ(host.open(), KEYPAD_DFB_OK);
  ASSERT_EQ(host.threads_running(), 1u);
  ASSERT_TRUE(host.thread_sleeping());
}

}  // namespace keypad_test
