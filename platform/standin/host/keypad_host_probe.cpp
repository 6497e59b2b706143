// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keypad_host_probe.cpp - the test face of the desktop host (see
// keypad_host_probe.h): the host core's faults and counters, and what this
// host recorded of the module's calls.
#include "host_state.h"

#include <algorithm>

namespace keypad_host {

// Reads back what the host recorded and passes fault settings on to the C core. The recorded lists
// live in the shared state s_ and are copied out under its mutex m, so a caller keeps a stable
// snapshot while another thread goes on recording. Counters come from a fresh khc_counters()
// snapshot, and each fault setter edits one KhcSettings field through change_settings(). The last
// two functions work on a loaded object's handle and need no TestHost.
const InputDriverFuncs* TestHost::funcs() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->funcs;
}

const DirectModuleEntry* TestHost::module_entry() const { return khc_module_entry(); }

void* TestHost::module_handle() const { return khc_module_handle(); }

// Only the address of a member is taken, so no lock is needed. The host state keeps ownership, and
// the pointer must not outlive it.
CoreInputDevice* TestHost::device() { return &s_->device; }

void* TestHost::driver_data() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->driver_data;
}

std::vector<uint32_t> TestHost::sleeps() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->sleeps;
}

std::vector<std::string> TestHost::bound_imports() const {
  std::vector<std::string> names;
  // The lambda captures nothing, because it has to convert to the core's plain function pointer;
  // the vector travels through ctx instead.
  khc_bound_imports([](void* ctx, const char* name) { static_cast<std::vector<std::string>*>(ctx)->push_back(name); },
                    &names);
  return names;
}

void TestHost::fail_clock_reads(bool on) {
  change_settings([on](KhcSettings& s) { s.fail_clock_reads = on; });
}

unsigned TestHost::clock_reads() const { return khc_counters().clock_reads; }

void TestHost::on_config(std::function<void(ConfigStage)> fn) {
  std::lock_guard<std::mutex> g(s_->m);
  s_->config_hook = std::move(fn);
}

void TestHost::hide_proc(bool hidden) {
  change_settings([hidden](KhcSettings& s) { s.hide_proc = hidden; });
}

void TestHost::hold_pipe_writers(bool hold) {
  change_settings([hold](KhcSettings& s) { s.hold_pipe_writers = hold; });
}

// Closes the copies held at this moment and leaves the setting as it was, so later pipes are held
// again while it is on.
unsigned TestHost::release_pipe_writers() { return khc_release_pipe_writers(); }

void TestHost::fail_next_calloc(unsigned count) {
  change_settings([count](KhcSettings& s) { s.fail_next_calloc = count; });
}

void TestHost::fail_next_malloc(unsigned count) {
  change_settings([count](KhcSettings& s) { s.fail_next_malloc = count; });
}

void TestHost::short_config_reads(unsigned bytes) {
  change_settings([bytes](KhcSettings& s) { s.short_config_reads = bytes; });
}

void TestHost::lower_fsize_once_read(long long bytes) {
  change_settings([bytes](KhcSettings& s) { s.lower_fsize_once_read = bytes; });
}

void TestHost::fail_next_thread_create(unsigned count) {
  change_settings([count](KhcSettings& s) { s.fail_next_thread_create = count; });
}

std::vector<Warning> TestHost::warnings() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->warnings;
}

void TestHost::print_warnings(bool on) {
  std::lock_guard<std::mutex> g(s_->m);
  s_->print_warnings = on;
}

std::vector<TestHost::ThreadCreate> TestHost::thread_creates() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->creates;
}

unsigned TestHost::cancels() const { return khc_counters().cancels; }

bool TestHost::wait_cancels(unsigned n) const { return khc_wait_cancels(n) != 0; }

void TestHost::cycles_during_thread_create(unsigned n) {
  change_settings([n](KhcSettings& s) { s.cycles_during_thread_create = n; });
}

unsigned TestHost::callocs() const { return khc_counters().callocs; }

unsigned TestHost::frees() const { return khc_counters().frees; }

int patch_import(void* dl_handle, const char* name, void* replacement) {
  return khc_patch_import(dl_handle, name, replacement);
}

std::vector<std::string> imported_names(void* dl_handle) {
  std::vector<std::string> names;
  khc_imported_names(
      dl_handle, [](void* ctx, const char* name) { static_cast<std::vector<std::string>*>(ctx)->push_back(name); },
      &names);
  // A name may be reported more than once, and std::unique drops only neighbouring repeats, so the
  // sort has to come first: free, calloc, free becomes calloc, free, free and then calloc, free.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace keypad_host
