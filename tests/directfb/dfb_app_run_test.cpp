// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keypad-dfb-app as a person runs it: stopped by a signal in the middle of a
// run, killed, given a DirectFB system that cannot run here, and its command
// line's --help, --version and unreadable keymap.
//
// A signal is sent once the application has printed a known line, and while
// it cannot have finished: the rest of its output is far larger than a pipe
// holds, so it waits in a write until this test reads on.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "emulator_words.h"

namespace {

std::vector<std::string> emulator() { return keypad_test::emulator_words(KEYPAD_DFB_APP_EMULATOR); }

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The private module directories of process `pid` (keypad-dfb-PID-XXXXXX)
// in the places the application makes them.
std::vector<std::string> dirs_of(pid_t pid) {
  std::vector<std::string> found;
  const std::string prefix = "keypad-dfb-" + std::to_string(pid) + "-";
  const char* t = std::getenv("TMPDIR");
  const char* r = std::getenv("KEYPAD_DFB_RUN_DIR");
  for (const std::string& base :
       {std::string("/dev/shm"), std::string(t && *t ? t : "/tmp"), std::string(r && *r ? r : "/dev/shm")}) {
    if (DIR* d = opendir(base.c_str())) {
      while (dirent* e = readdir(d))
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) found.push_back(base + "/" + e->d_name);
      closedir(d);
    }
  }
  return found;
}

class App {
 public:
  explicit App(const std::vector<std::string>& args) {
    char tmpl[] = "/tmp/keypad-dfb-run-test-XXXXXX";
    err_path_ = mkdtemp(tmpl) ? std::string(tmpl) + "/stderr" : "/tmp/keypad-dfb-run-test.stderr";
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      const int e = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(e, 2);
      std::vector<std::string> words = emulator();
      const char* other = std::getenv("KEYPAD_DFB_APP");  // another build of it
      words.push_back(other && *other ? other : KEYPAD_DFB_APP);
      for (const auto& a : args) words.push_back(a);
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~App() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    unlink(err_path_.c_str());
    rmdir(err_path_.substr(0, err_path_.rfind('/')).c_str());
  }
  pid_t pid() const { return pid_; }
  // Reads standard output until it holds `line` (a whole line); false at its end.
  bool read_until(const std::string& line) {
    for (;;) {
      const std::size_t at = text_.find("\n" + line + "\n");
      if (at != std::string::npos || text_.rfind(line + "\n", 0) == 0) return true;
      if (!pump()) return false;
    }
  }
  // Reads to the end and waits for the exit; the status as waitpid gives it.
  int finish() {
    while (pump()) {
    }
    waitpid(pid_, &status_, 0);
    return status_;
  }
  void signal(int sig) { kill(pid_, sig); }
  void kill_and_reap() {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  const std::string& out() const { return text_; }
  std::string err() const { return read_all(err_path_); }

 private:
  bool pump() {
    char buf[65536];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    text_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string text_, err_path_;
};

std::string last_line(const std::string& s) {
  std::string t = s;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const std::size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

// A script whose output after "== start" is megabytes: 40,000 events.  The
// runs' private module directories go to a directory of the test's own
// (KEYPAD_DFB_RUN_DIR): every start of keypad-dfb-app sweeps the directories
// of dead runs where it makes its own, so a run of another test at the same
// moment would otherwise sweep the one this test leaves on purpose.  On
// tmpfs, as the default place: DirectFB lists that directory, and a 32-bit
// readdir under qemu-user cannot hold the host's ext4 directory offsets.
class DfbAppStop : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/keypad-dfb-script-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/long.keys";
    struct stat st;
    const bool shm = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0;
    std::string runs = std::string(shm ? "/dev/shm" : dir_.c_str()) + "/keypad-dfb-stop-test-XXXXXX";
    ASSERT_NE(mkdtemp(runs.data()), nullptr);
    runs_ = runs;
    setenv("KEYPAD_DFB_RUN_DIR", runs_.c_str(), 1);
    std::ofstream(path_) << "press VOLUME_UP\necho start\nhold VOLUME_UP 20000cycles repeat-after 0cycles\n";
  }
  void TearDown() override {
    unsetenv("KEYPAD_DFB_RUN_DIR");
    unlink(path_.c_str());
    rmdir(runs_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, path_, runs_;
};

TEST_F(DfbAppStop, ASignalStopsTheRunThroughDirectFBsRelease) {
  for (const auto& [sig, name] : {std::pair<int, const char*>{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    App app({"--no-time", path_});
    ASSERT_TRUE(app.read_until("== start")) << app.err();
    EXPECT_EQ(dirs_of(app.pid()).size(), 1u) << "the run's private module directory";
    app.signal(sig);
    const int status = app.finish();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                   << app.err();
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_NE(app.out().find(std::string("\nstopped by ") + name + " "), std::string::npos) << last_line(app.out());
    EXPECT_NE(app.out().find("\nclose: DirectFB closed the device (1 of 1 open(s)), polling threads running: 0\n"),
              std::string::npos);
    EXPECT_EQ(last_line(app.out()).rfind("# ", 0), 0u) << last_line(app.out());
    EXPECT_EQ(app.out().find("did not come back"), std::string::npos);
    const std::string err = app.err();
    for (const char* bad : {"Caught signal", "Trap", "UNIMPLEMENTED", "keypad-dfb-app:"})
      EXPECT_EQ(err.find(bad), std::string::npos) << bad << " in\n" << err;
    EXPECT_TRUE(dirs_of(app.pid()).empty());
  }
}

TEST_F(DfbAppStop, TheNextStartRemovesTheDirectoryOfADeadRunOnly) {
  App killed({"--no-time", path_});
  ASSERT_TRUE(killed.read_until("== start"));
  killed.kill_and_reap();
  const std::vector<std::string> left = dirs_of(killed.pid());
  ASSERT_EQ(left.size(), 1u) << "a killed run leaves its directory";

  App running({"--no-time", path_});
  ASSERT_TRUE(running.read_until("== start"));

  App next({"--no-time", KEYPAD_SOURCE_DIR "/tests/directfb/fault.keys"});
  const int status = next.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << next.err();
  struct stat st;
  EXPECT_NE(lstat(left[0].c_str(), &st), 0) << left[0] << " is still there";
  EXPECT_EQ(dirs_of(running.pid()).size(), 1u) << "a live run's directory is kept";

  running.signal(SIGINT);
  const int rs = running.finish();
  EXPECT_TRUE(WIFEXITED(rs) && WEXITSTATUS(rs) == 130);
  EXPECT_TRUE(dirs_of(running.pid()).empty());
}

// DirectFB 1.7.7 crashes after a DirectFBCreate that failed in its system,
// so such a system is refused before.
TEST(DfbAppSystem, ASystemThatCannotRunHereIsRefusedBeforeDirectFBCreate) {
  // fbdev with a framebuffer device that no machine has, and with a device
  // that opens but is no framebuffer (1.7.7 would crash in it).
  const std::pair<const char*, const char*> cases[] = {
      {"x11", ""}, {"sdl", ""}, {"devmem", ""}, {"nosuchsystem", ""}, {"fbdev", "/nonexistent/fb9"},
      {"fbdev", "/dev/null"}};
  for (const auto& [sys, fb] : cases) {
    SCOPED_TRACE(std::string(sys) + " " + fb);
    App app({"--no-time", std::string("--dfb:system=") + sys + ",fbdev=" + (*fb ? fb : "/nonexistent/fb9")});
    const int status = app.finish();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    const std::string err = app.err();
    EXPECT_NE(err.find(std::string("keypad-dfb-app: DirectFB system '") + sys + "'"), std::string::npos) << err;
    EXPECT_NE(err.find("the default, dummy, runs anywhere"), std::string::npos) << err;
    EXPECT_EQ(err.find("DirectFBCreate"), std::string::npos) << err;
    EXPECT_TRUE(dirs_of(app.pid()).empty());
  }
}

// Real time: the keys are counted, whatever the cycles take.
TEST(DfbAppLatency, TheSummaryCountsThePairs) {
  App app({"--latency", "5", "--interval", "1ms"});
  const int status = app.finish();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app.err();
  EXPECT_NE(app.out().find("(5 keys, multi-function key off)\n"), std::string::npos) << app.out();
  const std::string last = last_line(app.out());
  EXPECT_EQ(last.rfind("# ", 0), 0u) << last;
  EXPECT_NE(last.find(" cycles, 5 presses, 5 releases"), std::string::npos) << last;
}

TEST(DfbAppCommandLine, HelpVersionAndAnUnreadableKeymap) {
  {
    App app({"--version"});
    const int status = app.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app.err();
    EXPECT_EQ(app.out().rfind("keypad-dfb-app 0.69\nmodule ", 0), 0u) << app.out();
    for (const char* l : {"\nbridge ", "\nexamples ", "\nDirectFB 1.7.7, modules "})
      EXPECT_NE(app.out().find(l), std::string::npos) << l;
  }
  {
    App app({"-h"});
    EXPECT_EQ(WEXITSTATUS(app.finish()), 0);
    EXPECT_NE(app.out().find("\n  -h, --help          this text\n"), std::string::npos) << app.out();
    EXPECT_NE(app.out().find("\n      --version       the version"), std::string::npos);
  }
  {
    App app({"-k", "/nonexistent/x.keymap"});
    EXPECT_EQ(WEXITSTATUS(app.finish()), 2);
    EXPECT_EQ(app.err().rfind("keypad-dfb-app: /nonexistent/x.keymap: cannot read: ", 0), 0u) << app.err();
  }
}

}  // namespace
