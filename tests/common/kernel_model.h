// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
//
// kernel_model.h - an older Linux kernel as the process sees one: a child
// process whose system calls newer than the modelled release answer ENOSYS
// (a seccomp filter), so that the C library's own fallbacks run as well as
// the module's.
#pragma once

#include <functional>
#include <string>

namespace kernel_model {

// A Linux release, by major and minor number.
struct Release {
  int major, minor;
};

// The generations the suite models: each the last release before a system
// call that the module or its C library makes.
inline constexpr Release kWithoutMemoryFiles{3, 16};  // memfd_create came with 3.17
inline constexpr Release kWithoutStatx{4, 10};        // statx: 4.11
inline constexpr Release kWithoutTime64{5, 0};        // clock_gettime64 and the other 64-bit time calls: 5.1

// "Linux 4.10 (statx, ... answer ENOSYS)": for messages.
std::string describe(Release release);

enum class Run { Done, NoFilter };

// Runs fn in a forked child on the kernel `release`: the seccomp filter is
// in force for the whole child (installed before fn starts any thread) and
// denies, with ENOSYS, every system call of the model's table
// (kernel_model.cpp) that came after the release and that this machine
// numbers.  A gtest failure inside fn, or the child's death by a
// signal, fails the calling test (fn's own messages appear in the child's
// output).  NoFilter: no filter could be installed here (qemu-user runs no
// seccomp filter of its guest); fn did not run.  No descriptor, thread or
// memory of the child survives it: fn's effects stay in the child.
Run run_on(Release release, const std::function<void()>& fn);

}  // namespace kernel_model

// In a test body: fn on the kernel `release`, or the test skipped where no
// filter can be installed.
#define KEYPAD_ON_KERNEL(release, fn)                                                        \
  do {                                                                                     \
    if (::kernel_model::run_on(release, fn) == ::kernel_model::Run::NoFilter)              \
      GTEST_SKIP() << "no seccomp filter can be installed here (qemu-user?): "             \
                   << ::kernel_model::describe(release) << " not modelled";                \
  } while (0)
