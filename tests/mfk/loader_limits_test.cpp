// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// The loader under the process's limits and on older kernels: a file-size
// limit below the file's size or lowered during the load, reads shorter
// than asked, standard streams closed, a kernel without memory files (the file
// rewritten in place while it loads), a pipe's write end held elsewhere, and
// descriptors taken by another thread while iniparser opens its file; and
// children exec'd during the load.  In every case the loader gives the
// record of the checked file or the off record, prints nothing, and the
// process lives.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kernel_model.h"
#include "mfk_test.h"

namespace {

using mfk_test::kOff;
using mfk_test::MfkTest;
using mfk_test::on;
using Stage = keypad_host::TestHost::ConfigStage;

using LoaderLimits = MfkTest;

using mfk_test::kTypical;
using mfk_test::kTypicalRecord;
using mfk_test::largest_file_of_comments;

// Another loadable file, and one iniparser refuses with a message.
const std::string kOther =
    "[MultiFuncKeypad]\nMultiFuncKeypadSelect = 2\nMultiFuncTimebound = 1\n"
    "u8NorvikKeycode_2 = 0x40\nu8OriKeycode_2 = 0x41\nu8ExtKeycode_2 = 0x42\n";
const std::string kRefused = kTypical + "this line has no equals sign\n";

// ---- a file-size limit below the file's size ----

enum class Disposition { Default, Ignored, Blocked };

struct SizeLimitCase {
  const char* what;
  Disposition sigxfsz;
  bool largest;
  rlim_t limit;  // RLIMIT_FSIZE's soft limit, bytes
};
void PrintTo(const SizeLimitCase& c, std::ostream* os) { *os << c.what; }

class FileSizeLimit : public LoaderLimits, public ::testing::WithParamInterface<SizeLimitCase> {};

using mfk_test::ChildRun;
using mfk_test::in_child;

void expect_lived(const ChildRun& run) {
  ASSERT_FALSE(run.signalled) << "the loader's process ended by signal " << run.signal << " ("
                              << strsignal(run.signal) << ")";
  EXPECT_EQ(run.status, 0) << "the record of the file did not load, or the child's check failed";
  EXPECT_EQ(run.printed, "");
}

void set_sigxfsz(Disposition d) {
  if (d == Disposition::Ignored) signal(SIGXFSZ, SIG_IGN);
  if (d == Disposition::Blocked) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }
}

// Exit 0 when the record is the file's and nothing was printed, 1 for
// another record, 2 when something was printed.
TEST_P(FileSizeLimit, TheRecordLoadsAndTheProcessLives) {
  const SizeLimitCase& c = GetParam();
  const std::string text = c.largest ? largest_file_of_comments() : kTypical;
  write_ini(text);
  ASSERT_EQ(x.load_multi_func_key_info(), kTypicalRecord);

  expect_lived(in_child([&] {
    set_sigxfsz(c.sigxfsz);
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = c.limit;
    setrlimit(RLIMIT_FSIZE, &limit);
    return x.load_multi_func_key_info() == kTypicalRecord ? 0 : 1;
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSizeLimit,
    ::testing::Values(SizeLimitCase{"typical_zero_limit", Disposition::Default, false, 0},
                      SizeLimitCase{"typical_limit_below_size", Disposition::Default, false, 100},
                      SizeLimitCase{"typical_signal_ignored", Disposition::Ignored, false, 100},
                      SizeLimitCase{"typical_signal_blocked", Disposition::Blocked, false, 100},
                      SizeLimitCase{"largest_limit_below_size", Disposition::Default, true, KEYPAD_INI_MAX_BYTES - 1},
                      SizeLimitCase{"largest_signal_ignored", Disposition::Ignored, true, 4096},
                      SizeLimitCase{"largest_signal_blocked", Disposition::Blocked, true, 0}),
    [](const ::testing::TestParamInfo<SizeLimitCase>& i) { return std::string(i.param.what); });

// Another thread lowers the file-size limit right after the loader read
// it: the memory file's write fails instead of raising SIGXFSZ, the copy
// goes to a pipe, and the thread's signal mask and the process's pending
// signals are as they were.
TEST_F(LoaderLimits, AFileSizeLimitLoweredAfterItsReadNeitherKillsNorLeavesASignal) {
  for (const Disposition d : {Disposition::Default, Disposition::Blocked}) {
    SCOPED_TRACE(d == Disposition::Default ? "SIGXFSZ as it comes" : "SIGXFSZ blocked by the application");
    write_ini(largest_file_of_comments());
    expect_lived(in_child([&] {
      set_sigxfsz(d);
      sigset_t mask_before, mask_after, pending;
      pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
      host.lower_fsize_once_read(10);
      const MultiFuncKeyInfo r = x.load_multi_func_key_info();
      pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
      sigpending(&pending);
      if (sigismember(&pending, SIGXFSZ)) return 3;
      if (sigismember(&mask_before, SIGXFSZ) != sigismember(&mask_after, SIGXFSZ)) return 4;
      struct sigaction now;
      sigaction(SIGXFSZ, nullptr, &now);
      if (now.sa_handler != SIG_DFL) return 5;
      return r == kTypicalRecord ? 0 : 1;
    }));
  }
}

// The pipe copy: a kernel without memory files.
constexpr kernel_model::Release kOldKernel = kernel_model::kWithoutMemoryFiles;

// A file system that answers reads shorter than asked: the largest file
// still loads, through a memory file and through a pipe.
TEST_F(LoaderLimits, ShortReadsStillLoadTheLargestFile) {
  const auto check = [&](const char* copy) {
    for (const unsigned bytes : {1u, 1000u, 1023u}) {
      SCOPED_TRACE(std::string(copy) + ", reads of " + std::to_string(bytes));
      host.short_config_reads(bytes);
      write_ini(largest_file_of_comments());
      EXPECT_EQ(load_quietly(), kTypicalRecord);
      write_ini(kRefused);
      EXPECT_EQ(load_quietly(), kOff);
    }
    host.short_config_reads(0);
  };
  check("memory file");
  KEYPAD_ON_KERNEL(kOldKernel, [&] { check("pipe"); });
}

// With standard input, output or error closed, no descriptor of the loader
// takes their numbers: what another thread writes to standard error while
// iniparser reads cannot land in the copy.
TEST_F(LoaderLimits, TheLoadersDescriptorsLeaveTheStandardNumbersFree) {
  const auto check = [&](const char* copy) {
    for (const std::vector<int>& closed : {std::vector<int>{1, 2}, std::vector<int>{0, 2}, std::vector<int>{0, 1, 2}}) {
      SCOPED_TRACE(std::string(copy) + ", closed: " + std::to_string(closed[0]) +
                   " " + std::to_string(closed[1]) + (closed.size() > 2 ? " 2" : ""));
      write_ini(kTypical);
      expect_lived(in_child([&] {
        bool taken = false;
        host.on_config([&](Stage stage) {
          if (stage != Stage::Parsing) return;
          for (int fd : closed) taken = taken || fcntl(fd, F_GETFD) != -1;
          const char junk[] = "[MultiFuncKeypad]\nMultiFuncKeypadSelect = 0\n";
          const ssize_t n = ::write(STDERR_FILENO, junk, sizeof junk - 1);
          (void)n;
        });
        for (int fd : closed) ::close(fd);
        const MultiFuncKeyInfo r = x.load_multi_func_key_info();
        if (taken) return 3;
        return r == kTypicalRecord ? 0 : 1;
      }));
    }
  };
  check("memory file");
  KEYPAD_ON_KERNEL(kOldKernel, [&] { check("pipe"); });
}

// ---- a kernel without memory files ----


struct RewriteCase {
  const char* what;
  std::string rewritten;  // what the file becomes while iniparser is about to read
};
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.what; }

class WithoutMemoryFiles : public LoaderLimits, public ::testing::WithParamInterface<RewriteCase> {};

void rewrite_in_place(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return;
  const ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;
  ::close(fd);
}

// The file rewritten in place after the check, before the parse: iniparser
// still reads the checked bytes.
TEST_P(WithoutMemoryFiles, IniparserReadsTheCheckedBytes) {
  write_ini(kTypical);
  const std::string path = ini_.path();
  const std::string rewritten = GetParam().rewritten;
  KEYPAD_ON_KERNEL(kOldKernel, [&] {
    host.on_config([&](Stage stage) {
      if (stage == Stage::Parsing) rewrite_in_place(path, rewritten);
    });
    EXPECT_EQ(load_quietly(), kTypicalRecord);
  });
}

INSTANTIATE_TEST_SUITE_P(Rewrites, WithoutMemoryFiles,
                         ::testing::Values(RewriteCase{"refused_file", kRefused}, RewriteCase{"other_file", kOther},
                                           RewriteCase{"emptied", ""}),
                         [](const ::testing::TestParamInfo<RewriteCase>& i) { return std::string(i.param.what); });

TEST_F(LoaderLimits, WithoutMemoryFilesTheLargestFileLoads) {
  KEYPAD_ON_KERNEL(kOldKernel, [&] {
    write_ini(largest_file_of_comments());
    EXPECT_EQ(load_quietly(), kTypicalRecord);
    write_ini(kRefused);
    EXPECT_EQ(load_quietly(), kOff);
  });
}

TEST_F(LoaderLimits, WithoutMemoryFilesOrProcTheFeatureIsOff) {
  write_ini(kTypical);
  KEYPAD_ON_KERNEL(kOldKernel, [&] {
    host.hide_proc(true);
    EXPECT_EQ(load_quietly(), kOff);
  });
}

// A pipe's reader waits at its end while a write end is open anywhere (a
// child forked while the copy was made): the loader does not hand such a
// copy to iniparser, which would wait for good.
TEST_F(LoaderLimits, APipeWhoseWriteEndIsHeldElsewhereIsNotParsed) {
  write_ini(kTypical);
  KEYPAD_ON_KERNEL(kOldKernel, [&] {
    host.hold_pipe_writers(true);
    bool parsed_with_writer = false;
    host.on_config([&](Stage stage) {
      // Should it come to this, let iniparser end rather than hang the test.
      if (stage == Stage::Parsing && host.release_pipe_writers() > 0) parsed_with_writer = true;
    });
    EXPECT_EQ(load_quietly(), kOff);
    EXPECT_FALSE(parsed_with_writer) << "iniparser was handed a pipe that another process could still write";
    host.on_config(nullptr);
    EXPECT_EQ(host.release_pipe_writers(), 1u) << "the loader made no pipe";
    host.hold_pipe_writers(false);
    EXPECT_EQ(load_quietly(), kTypicalRecord);
  });
}

// ---- descriptors taken while iniparser opens its file ----

// The process left with exactly `free_fds` free descriptors: every hole below
// the highest open descriptor filled, the soft limit just above.  Undone by
// the destructor.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(unsigned free_fds) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) return;
    held_.push_back(null);
    int highest = null;
    for (int fd = 0; fd < 4096; fd++)
      if (fcntl(fd, F_GETFD) != -1) highest = fd;
    for (int fd = 0; fd < highest; fd++)
      if (fcntl(fd, F_GETFD) == -1 && dup2(null, fd) == fd) held_.push_back(fd);
    struct rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(highest) + 1 + free_fds;
    ok_ = setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }
  ~DescriptorLimit() {
    setrlimit(RLIMIT_NOFILE, &saved_);
    for (int fd : held_) ::close(fd);
  }
  bool ok() const { return ok_; }

 private:
  struct rlimit saved_;
  std::vector<int> held_;
  bool ok_ = false;
};

struct PressureCase {
  const char* what;
  unsigned free_fds;      // before the load
  unsigned taken;         // descriptors another thread takes as iniparser is called
  MultiFuncKeyInfo want;
};
void PrintTo(const PressureCase& c, std::ostream* os) { *os << c.what; }

class DescriptorPressure : public LoaderLimits, public ::testing::WithParamInterface<PressureCase> {};

TEST_P(DescriptorPressure, NothingIsPrinted) {
  const PressureCase& c = GetParam();
  const auto check = [&](const char* copy) {
    SCOPED_TRACE(copy);
    write_ini(kTypical);
    std::vector<int> taken;
    host.on_config([&](Stage stage) {
      if (stage != Stage::Parsing) return;
      for (unsigned i = 0; i < c.taken; i++) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) taken.push_back(fd);
      }
    });
    MultiFuncKeyInfo r{};
    std::string printed;
    {
      keypad_test::FdCapture capture({STDOUT_FILENO, STDERR_FILENO});
      ASSERT_TRUE(capture.ok());
      {
        DescriptorLimit limit(c.free_fds);
        ASSERT_TRUE(limit.ok());
        r = x.load_multi_func_key_info();
        for (int fd : taken) ::close(fd);
      }
      printed = capture.finish();
    }
    host.on_config(nullptr);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(r, c.want);
  };
  check("memory file");
  KEYPAD_ON_KERNEL(kOldKernel, [&] { check("pipe"); });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptorPressure,
    ::testing::Values(PressureCase{"none_free", 0, 0, kOff}, PressureCase{"one_free", 1, 0, kOff},
                      PressureCase{"three_free_two_taken", 3, 2, kOff},
                      // A load needs the copy and eight more held free for
                      // iniparser's open: with fewer, off, silently.
                      PressureCase{"eight_free_none_taken", 8, 0, kOff},
                      PressureCase{"nine_free_none_taken", 9, 0, kTypicalRecord},
                      // Up to seven taken meanwhile still leave iniparser one.
                      PressureCase{"nine_free_seven_taken", 9, 7, kTypicalRecord},
                      PressureCase{"ten_free_one_taken", 10, 1, kTypicalRecord}),
    [](const ::testing::TestParamInfo<PressureCase>& i) { return std::string(i.param.what); });

// ---- children exec'd during the load ----

// What a child exec'd now holds beyond standard input, output and error:
// the targets of its descriptors, from `ls -l /proc/self/fd` run in it
// (less the directory ls itself reads).
std::vector<std::string> descriptors_of_an_exec_child() {
  std::vector<std::string> targets;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {"pipe failed"};
  const pid_t pid = fork();
  if (pid < 0) return {"fork failed"};
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    execl("/bin/ls", "ls", "-l", "/proc/self/fd", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const size_t name = line.rfind(' ', arrow - 1);
    const std::string fd = line.substr(name + 1, arrow - name - 1);
    const std::string target = line.substr(arrow + 4);
    if (fd == "0" || fd == "1" || fd == "2" || (target.rfind("/proc/", 0) == 0 && target.size() > 3 &&
                                                target.compare(target.size() - 3, 3, "/fd") == 0))
      continue;
    targets.push_back(target);
  }
  std::sort(targets.begin(), targets.end());
  return targets;
}

// The loader's own descriptors (the configuration file, the memory file or
// the pipe) are close-on-exec: a child exec'd while the file is open, or as
// iniparser is called, inherits nothing that a child exec'd before the load
// does not.  (iniparser's own descriptor, opened inside iniparser_load, is
// not the loader's to mark.)
TEST_F(LoaderLimits, AChildExecdDuringTheLoadInheritsNoDescriptorOfTheLoader) {
  const std::vector<std::string> before = descriptors_of_an_exec_child();
  const auto check = [&](const char* copy) {
    SCOPED_TRACE(copy);
    write_ini(kTypical);
    std::vector<std::vector<std::string>> seen;
    host.on_config([&](Stage) { seen.push_back(descriptors_of_an_exec_child()); });
    // Not through load_quietly(): its capture's own descriptors would be
    // inherited too.
    EXPECT_EQ(x.load_multi_func_key_info(), kTypicalRecord);
    host.on_config(nullptr);
    ASSERT_EQ(seen.size(), 2u) << "the host's two stages of the load";
    for (const auto& during : seen)
      EXPECT_EQ(during, before) << "a child exec'd during the load inherited another descriptor";
  };
  check("memory file");
  KEYPAD_ON_KERNEL(kOldKernel, [&] { check("pipe"); });
}

}  // namespace
