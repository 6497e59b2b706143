// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// The configuration file replaced while the module loads it, the way tools
// that rewrite a configuration file do: rewritten in place, a refused file
// renamed in, a FIFO renamed in, a symbolic link to /dev/zero renamed in.
// Whatever the moment, the load prints nothing, never blocks, and gives the
// record of one of the files involved (a file that cannot be loaded gives
// the off record).
//
// The exact cases make the replacement at the worst moments, through the
// host's hook into the load: right after the module opened the file, and
// when it hands the file to iniparser.  The concurrent cases run loads
// against a replacing thread for a bounded count.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>

#include "kernel_model.h"
#include "keypad_host_probe.h"
#include "keypad_test.h"
#include "stress_util.h"

namespace {

using Host = keypad_host::TestHost;
using keypad_host::Pace;
using namespace keypad_stress;

// Two loadable files whose every prefix that the load may see while one
// replaces the other in place is either the whole file or a file without
// its selection (the off record): the selection comes last.
const char kFileA[] =
    "[MultiFuncKeypad]\n"
    "MultiFuncTimebound = 1\n"
    "u8NorvikKeycode_1 = 0x30\n"
    "u8OriKeycode_1 = 0x31\n"
    "u8ExtKeycode_1 = 0x32\n"
    "MultiFuncKeypadSelect = 1\n";
const char kFileB[] =
    "[MultiFuncKeypad]\n"
    "MultiFuncTimebound = 2\n"
    "u8NorvikKeycode_2 = 0x40\n"
    "u8OriKeycode_2 = 0x41\n"
    "u8ExtKeycode_2 = 0x42\n"
    "MultiFuncKeypadSelect = 2\n";
// One that iniparser refuses, loudly and many times over; its selection
// comes last too, so that a prefix of it is refused or off.
std::string refused_file() {
  std::string text = "[MultiFuncKeypad]\n";
  for (int i = 0; i < 50; i++) text += "no key on this line\n";
  return text + "MultiFuncKeypadSelect = 1\n";
}

const MultiFuncKeyInfo kRecordA = {1, 1000000, 0x30, 0x31, 0x32};
const MultiFuncKeyInfo kRecordB = {1, 2000000, 0x40, 0x41, 0x42};
constexpr MultiFuncKeyInfo kOff = KEYPAD_MFK_OFF_RECORD;

using keypad_host::same_record;

std::string describe(const MultiFuncKeyInfo& r) {
  char buf[96];
  std::snprintf(buf, sizeof(buf), "{%u, %u, 0x%02x, 0x%02x, 0x%02x}", r.bEnable, r.u32TimeBound, r.u8NorvikKeycode,
                r.u8OriKeycode, r.u8ExtKeycode);
  return buf;
}

void write_file(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  const ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;
  ::close(fd);
}

// One replacement pattern: replace(i) puts its i-th state at the path.
struct Pattern {
  const char* name;
  void (*replace)(const std::string& dir, const std::string& path, unsigned i);
};

// Truncated and written again, in one write: A, B, the refused file, in turn.
void in_place(const std::string&, const std::string& path, unsigned i) {
  write_file(path, i % 3 == 0 ? std::string(kFileA) : i % 3 == 1 ? refused_file() : std::string(kFileB));
}

void rename_in(const std::string& dir, const std::string& path, unsigned i, void (*make_odd)(const std::string&)) {
  const std::string next = dir + "/next";
  ::unlink(next.c_str());
  if (i % 2)
    make_odd(next);
  else
    write_file(next, kFileA);
  ::rename(next.c_str(), path.c_str());
}

void refused_in(const std::string& dir, const std::string& path, unsigned i) {
  rename_in(dir, path, i, [](const std::string& p) { write_file(p, refused_file()); });
}
void fifo_in(const std::string& dir, const std::string& path, unsigned i) {
  rename_in(dir, path, i, [](const std::string& p) { ::mkfifo(p.c_str(), 0644); });
}
void dev_zero_in(const std::string& dir, const std::string& path, unsigned i) {
  rename_in(dir, path, i, [](const std::string& p) {
    if (::symlink("/dev/zero", p.c_str()) != 0) ADD_FAILURE() << p << ": " << std::strerror(errno);
  });
}

void PrintTo(const Pattern& p, std::ostream* os) { *os << p.name; }

const Pattern kPatterns[] = {
    {"rewritten_in_place", in_place},
    {"refused_file_renamed_in", refused_in},
    {"fifo_renamed_in", fifo_in},
    {"link_to_dev_zero_renamed_in", dev_zero_in},
};

using LoadFn = MultiFuncKeyInfo (*)();

// Loads completed by the body that bounded() runs; each one is progress.
std::atomic<uint64_t> g_loads_done{0};

// Runs body on a thread of its own and waits for it as long as it makes
// progress: a guard against one load that blocks for good, not a limit on
// the whole body's work.  Such a load cannot be interrupted: the process
// reports it and ends, instead of hanging the suite.  limit is far beyond
// what one load takes on any machine.
void bounded(std::chrono::seconds limit, const std::function<void()>& body, FdCapture* capture) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread t([&] {
    body();
    std::lock_guard<std::mutex> g(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> l(m);
  bool stalled = false;
  for (uint64_t seen = g_loads_done.load();;) {
    if (cv.wait_for(l, limit, [&] { return done; })) break;
    const uint64_t now = g_loads_done.load();
    if (now == seen) {
      stalled = true;
      break;
    }
    seen = now;
  }
  if (stalled) {
    const std::string out = capture ? capture->finish() : "";
    std::fprintf(stderr, "FATAL: a configuration load did not return within %lld s (%zu bytes printed meanwhile)\n",
                 static_cast<long long>(limit.count()), out.size());
    std::fflush(stderr);
    std::_Exit(1);
  }
  l.unlock();
  t.join();
}

class LoaderRace : public ::testing::TestWithParam<Pattern> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load(Host::default_module_path(), Pace::Stepped, &error)) << error;
    load = host.exports().load_multi_func_key_info;
    ASSERT_NE(load, nullptr);
    host.set_ini_path(file.path());
    dir = file.path().substr(0, file.path().rfind('/'));
  }
  void TearDown() override {
    host.on_config(nullptr);
    ::unlink((dir + "/next").c_str());
    host.unload();
  }

  bool allowed(const MultiFuncKeyInfo& r) const { return same_record(r, kRecordA) || same_record(r, kRecordB) || same_record(r, kOff); }
  void replaced_while_loading(bool memory_files);

  Host host;
  keypad_test::TempFile file{kFileA};
  std::string dir;
  LoadFn load = nullptr;
};

// The replacement made exactly once per load, at each of the two moments.
TEST_P(LoaderRace, ReplacedAtTheWorstMoments) {
  for (const auto stage : {Host::ConfigStage::Opened, Host::ConfigStage::Parsing}) {
    for (unsigned state = 1; state <= 2; state++) {  // from A to the odd file, then back from it
      GetParam().replace(dir, file.path(), state - 1);
      std::atomic<bool> replaced{false};
      host.on_config([&](Host::ConfigStage s) {
        if (s == stage && !replaced.exchange(true)) GetParam().replace(dir, file.path(), state);
      });
      MultiFuncKeyInfo r{};
      FdCapture capture({STDOUT_FILENO, STDERR_FILENO});
      bounded(std::chrono::seconds(20), [&] { r = load(); }, &capture);
      const std::string out = capture.finish();
      host.on_config(nullptr);
      const char* at = stage == Host::ConfigStage::Opened ? "after the open" : "before iniparser";
      EXPECT_EQ(out.size(), 0u) << "replaced " << at << " (state " << state << "), printed: " << out.substr(0, 200);
      EXPECT_TRUE(allowed(r)) << "replaced " << at << " (state " << state << "): " << describe(r);
    }
  }
}

// Loads against a thread that keeps replacing the file, for a bounded count;
// on a kernel with memory files or (in a child on an older kernel) without.
void LoaderRace::replaced_while_loading(bool memory_files) {
  const bool slow = KEYPAD_UNDER_EMULATOR || instrumentation() != Instrumentation::None;
  const unsigned loads = slow ? 1000 : 20000;
  std::atomic<bool> stop{false};
  unsigned bad = 0;
  std::string first_bad;
  double slowest_ms = 0;

  FdCapture capture({STDOUT_FILENO, STDERR_FILENO});
  std::thread replacer([&] {
    for (unsigned i = 0; !stop; i++) GetParam().replace(dir, file.path(), i);
  });
  bounded(std::chrono::seconds(20),
          [&] {
            for (unsigned i = 0; i < loads; i++) {
              const auto t0 = std::chrono::steady_clock::now();
              const MultiFuncKeyInfo r = load();
              const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
              if (ms > slowest_ms) slowest_ms = ms;
              if (!allowed(r) && bad++ == 0) first_bad = describe(r);
              g_loads_done++;
            }
          },
          &capture);
  stop = true;
  replacer.join();
  const std::string out = capture.finish();

  std::printf("[ stress   ] %s%s: %u loads, slowest %.2f ms, %zu bytes printed\n", GetParam().name,
              memory_files ? "" : " (no memory files)", loads, slowest_ms, out.size());
  EXPECT_EQ(out.size(), 0u) << "first bytes: " << out.substr(0, 200);
  EXPECT_EQ(bad, 0u) << "a record of no file involved, first: " << first_bad;
  // Generous: a load takes well under a millisecond; one that read a device
  // or waited for a FIFO's writer would not come back at all.
  EXPECT_LT(slowest_ms, 10000.0);
}

TEST_P(LoaderRace, ReplacedWhileLoading) { replaced_while_loading(true); }

TEST_P(LoaderRace, ReplacedWhileLoadingWithoutMemoryFiles) {
  KEYPAD_ON_KERNEL(kernel_model::kWithoutMemoryFiles, [&] { replaced_while_loading(false); });
}

INSTANTIATE_TEST_SUITE_P(Patterns, LoaderRace, ::testing::ValuesIn(kPatterns),
                         [](const ::testing::TestParamInfo<Pattern>& info) { return std::string(info.param.name); });

// Without /proc the checked bytes cannot be handed to iniparser by path: the
// feature stays off, and nothing is printed.
TEST(LoaderWithoutProc, GivesTheOffRecordSilently) {
  Host host;
  std::string error;
  ASSERT_TRUE(host.load(Host::default_module_path(), Pace::Stepped, &error)) << error;
  const LoadFn load = host.exports().load_multi_func_key_info;
  ASSERT_NE(load, nullptr);
  keypad_test::TempFile file(kFileA);
  host.set_ini_path(file.path());
  EXPECT_TRUE(same_record(load(), kRecordA)) << "with /proc";
  host.hide_proc(true);
  MultiFuncKeyInfo r{};
  FdCapture capture({STDOUT_FILENO, STDERR_FILENO});
  r = load();
  EXPECT_EQ(capture.finish(), "");
  EXPECT_TRUE(same_record(r, kOff)) << describe(r);
  host.unload();
}

}  // namespace
