// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// stress_util.h - what the stress tests share: the memory figures of the
// process, the build's instrumentation, // exports, standard output parked while thousands of opens print their
// status line, and a deadline that turns a hang into a failure.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sched.h>

#include "keypad_host_probe.h"
#include "output_capture.h"

namespace keypad_stress {

// How the running binary is instrumented.
enum class Instrumentation { None, Address, Thread, Valgrind };
Instrumentation instrumentation();
const char* instrumentation_name();

// Bytes of heap in use by the process: the allocator's own figure (the
// sanitizer allocator's under ASan and TSan, glibc's mallinfo2() otherwise).
// Under valgrind the figure is not the process's (valgrind serves every
// allocation); its leak check does the job there.
size_t heap_in_use();

// Resident set size of the process, bytes (/proc/self/statm).
size_t rss_bytes();

// Threads of the process (/proc/self/status, "Threads:").  A thread that
// was just joined may still be listed for a moment: pthread_join() returns
// once the kernel cleared the thread's id word at its exit, before the
// kernel has removed the thread.
unsigned thread_count();
// Waits until none of the kernel thread ids in tids is a thread of the
// process any more (/proc/self/task/TID gone), so that a count taken next
// is exact; false when one is still there after the hang guard (a thread
// that never ended).
bool threads_gone(const std::vector<int>& tids);

// Open file descriptors of the process (/proc/self/fd).
unsigned open_fds();

// Standard output and standard error both sent to one file (see FdCapture).
using keypad_test::FdCapture;

// Load the module into `host` on real time, with the configuration file
// redirected to ini_path; false (with a failure recorded) when it does not
// load.
bool load_real(keypad_host::TestHost& host, const std::string& ini_path);

// A key-symbol callback that accepts every code: 0x1000 + code.
DFBInputDeviceKeySymbol accept_all(int code);

// A small INI file of the multi-function key: set 1, trigger 0x30, short
// 0x31, long 0x32, bound 1 s.
extern const char kTypicalIni[];
// About 60 KB, loadable: the typical file padded with comments and keys.
std::string large_ini();
// One that iniparser refuses (a syntax error on its last line).
std::string refused_ini();

using Exports = keypad_host::ModuleExports;

// libdirect announces every thread it starts ("Direct/Thread: Started ...")
// on standard error; for thousands of polling threads that says nothing.
// Turns its info messages off for the process.
void quiet_libdirect_info();

using keypad_test::QuietStdout;

// Monotonic deadline.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds budget) : end_(std::chrono::steady_clock::now() + budget) {}
  bool passed() const { return std::chrono::steady_clock::now() >= end_; }

 private:
  std::chrono::steady_clock::time_point end_;
};

// Spin (yielding) until pred() holds or the deadline passes; pred()'s last answer.
template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds budget = std::chrono::milliseconds(20000)) {
  const Deadline d(budget);
  while (!pred()) {
    if (d.passed()) return pred();
    sched_yield();
  }
  return true;
}

}  // namespace keypad_stress
