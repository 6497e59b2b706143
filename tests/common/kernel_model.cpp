// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
//
// kernel_model.cpp - the older kernel's system calls denied by a seccomp
// filter in a forked child (see kernel_model.h).
#include "kernel_model.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace kernel_model {
namespace {

// The system calls a kernel generation lacks, by the release that brought
// them: those that this process, the module or the C library make (the C
// library falls back from most of them to an older call).  The 64-bit time
// calls exist only where time_t was 32 bits wide.  Not rseq (4.18): the C
// library registers it as a process starts, and a thread that cannot
// register it in a process that did is fatal to the process, so a forked
// child keeps it.
struct Call {
  const char* name;
  long nr;
  Release since;
};

const Call kCalls[] = {
#ifdef SYS_memfd_create
    {"memfd_create", SYS_memfd_create, {3, 17}},
#endif
#ifdef SYS_getrandom
    {"getrandom", SYS_getrandom, {3, 17}},
#endif
#ifdef SYS_copy_file_range
    {"copy_file_range", SYS_copy_file_range, {4, 5}},
#endif
#ifdef SYS_preadv2
    {"preadv2", SYS_preadv2, {4, 6}},
#endif
#ifdef SYS_pwritev2
    {"pwritev2", SYS_pwritev2, {4, 6}},
#endif
#ifdef SYS_statx
    {"statx", SYS_statx, {4, 11}},
#endif
#ifdef SYS_clock_gettime64
    {"clock_gettime64", SYS_clock_gettime64, {5, 1}},
#endif
#ifdef SYS_clock_getres_time64
    {"clock_getres_time64", SYS_clock_getres_time64, {5, 1}},
#endif
#ifdef SYS_clock_nanosleep_time64
    {"clock_nanosleep_time64", SYS_clock_nanosleep_time64, {5, 1}},
#endif
#ifdef SYS_futex_time64
    {"futex_time64", SYS_futex_time64, {5, 1}},
#endif
#ifdef SYS_utimensat_time64
    {"utimensat_time64", SYS_utimensat_time64, {5, 1}},
#endif
#ifdef SYS_ppoll_time64
    {"ppoll_time64", SYS_ppoll_time64, {5, 1}},
#endif
#ifdef SYS_pselect6_time64
    {"pselect6_time64", SYS_pselect6_time64, {5, 1}},
#endif
#ifdef SYS_rt_sigtimedwait_time64
    {"rt_sigtimedwait_time64", SYS_rt_sigtimedwait_time64, {5, 1}},
#endif
#ifdef SYS_timer_settime64
    {"timer_settime64", SYS_timer_settime64, {5, 1}},
#endif
#ifdef SYS_timerfd_settime64
    {"timerfd_settime64", SYS_timerfd_settime64, {5, 1}},
#endif
#ifdef SYS_clone3
    {"clone3", SYS_clone3, {5, 3}},
#endif
#ifdef SYS_pidfd_open
    {"pidfd_open", SYS_pidfd_open, {5, 3}},
#endif
#ifdef SYS_openat2
    {"openat2", SYS_openat2, {5, 6}},
#endif
#ifdef SYS_faccessat2
    {"faccessat2", SYS_faccessat2, {5, 8}},
#endif
#ifdef SYS_close_range
    {"close_range", SYS_close_range, {5, 9}},
#endif
#ifdef SYS_epoll_pwait2
    {"epoll_pwait2", SYS_epoll_pwait2, {5, 11}},
#endif
#ifdef SYS_futex_waitv
    {"futex_waitv", SYS_futex_waitv, {5, 16}},
#endif
#ifdef SYS_fchmodat2
    {"fchmodat2", SYS_fchmodat2, {6, 6}},
#endif
};

bool after(Release a, Release b) { return a.major != b.major ? a.major > b.major : a.minor > b.minor; }

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr unsigned kArch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr unsigned kArch = AUDIT_ARCH_ARM;
#else
#error "kernel_model: no seccomp architecture for this machine"
#endif

// A number that is no system call on any machine: the filter answers it
// with kCanaryErrno, so that the child can see the filter in force (an
// emulator that ignored the filter would answer ENOSYS).
constexpr unsigned kCanary = 999999;
constexpr int kCanaryErrno = EDOM;

constexpr int kExitNoFilter = 77;

bool install(Release release) {
  std::vector<sock_filter> prog = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kCanary, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | kCanaryErrno),
  };
  std::vector<long> denied;
  for (const Call& c : kCalls)
    if (after(c.since, release)) denied.push_back(c.nr);
  // Each denied number jumps over the rest and the allow to the ENOSYS answer.
  for (size_t i = 0; i < denied.size(); i++)
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(denied[i]),
                            static_cast<unsigned char>(denied.size() - i), 0));
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));

  sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  // The child has one thread; TSYNC would extend the filter to any other.
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &fprog) != 0 &&
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog, 0, 0) != 0)
    return false;
  return syscall(kCanary) == -1 && errno == kCanaryErrno;
}

int failed_parts() {
  const ::testing::TestResult* r = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int n = 0;
  for (int i = 0; i < r->total_part_count(); i++) n += r->GetTestPartResult(i).failed() ? 1 : 0;
  return n;
}

}  // namespace

std::string describe(Release release) {
  std::string s = "Linux " + std::to_string(release.major) + "." + std::to_string(release.minor) + " (";
  const char* sep = "";
  for (const Call& c : kCalls)
    if (after(c.since, release)) {
      s += sep;
      s += c.name;
      sep = ", ";
    }
  return s + " answer ENOSYS)";
}

Run run_on(Release release, const std::function<void()>& fn) {
  std::fflush(nullptr);
  const int failed_before = failed_parts();
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    return Run::Done;
  }
  if (pid == 0) {
    if (!install(release)) _exit(kExitNoFilter);
    fn();
    std::fflush(nullptr);
    _exit(failed_parts() > failed_before ? 1 : 0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kExitNoFilter) return Run::NoFilter;
  if (WIFSIGNALED(status))
    ADD_FAILURE() << "on " << describe(release) << ": the child ended by signal " << WTERMSIG(status) << " ("
                  << strsignal(WTERMSIG(status)) << ")";
  else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    ADD_FAILURE() << "on " << describe(release) << ": failed in the child (its messages are above)";
  return Run::Done;
}

}  // namespace kernel_model
