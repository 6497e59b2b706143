// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keypad-demo --live on a pseudo terminal: typed keys become key events,
// 'p' pauses and resumes, 'q' and Ctrl-C quit and restore the terminal, and
// the recording replays.  Waits are for output, each with a generous limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "emulator_words.h"

namespace {

// The command that runs the demo's executable: a cross build's emulator
// (qemu-arm ...) comes first.
std::vector<std::string> emulator() { return keypad_test::emulator_words(KEYPAD_DEMO_EMULATOR); }

class Live {
 public:
  explicit Live(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    termios t{};
    cfmakeraw(&t);
    t.c_lflag |= ICANON | ECHO | ISIG;  // a cooked terminal, as a shell leaves it
    t.c_oflag |= OPOST | ONLCR;
    pid_ = forkpty(&master_, nullptr, &t, nullptr);
    if (pid_ == 0) {
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<std::string> words = emulator();
      words.push_back(KEYPAD_DEMO);
      for (auto& a : args) words.push_back(a);
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Live() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool started() const { return pid_ > 0; }
  void signal(int sig) { kill(pid_, sig); }
  void type(const std::string& s) { ASSERT_EQ(write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // Wait until the output holds `text`; false after `seconds`.
  bool wait_for(const std::string& text, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (out_.find(text, seen_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (!pump(100)) break;
    }
    const std::size_t at = out_.find(text, seen_);
    if (at == std::string::npos) return false;
    seen_ = at + text.size();
    return true;
  }
  int wait_exit(int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      pump(50);
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        while (pump(50)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }
  termios settings() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }
  void set_settings(const termios& t) { tcsetattr(master_, TCSANOW, &t); }
  const std::string& output() const { return out_; }
  pid_t pid() const { return pid_; }

 private:
  // Waits up to ms for output and appends one read to out_. False means the end of the terminal; a
  // quiet interval returns true, so callers keep their own time limits.
  bool pump(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    // Once the child's side is closed and the buffer is empty, Linux fails this read with EIO
    // instead of returning 0, so both count as the end.
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int master_ = -1;
  // Set when wait_exit() has reaped the child; from then on pid_ must not be signalled.
  bool exited_ = false;
  std::string out_;
  // Offset in out_ just past the last text wait_for() matched.
  std::size_t seen_ = 0;
};

const std::string kKeymap = std::string(KEYPAD_EXAMPLES) + "/default.keymap";

// One session from header to quit, then a second run of the demo on the file it recorded. The
// inner block ends the first process and closes its terminal before the replay starts.
TEST(Live, KeysPauseQuitAndRecording) {
  const std::string rec = ::testing::TempDir() + "/live_" + std::to_string(getpid()) + ".keys";
  {
    Live live({"--live", "--keymap", kKeymap, "--hold", "50ms", "--record", rec});
    ASSERT_TRUE(live.started());
    ASSERT_TRUE(live.wait_for("# keypad-demo --live: a typed key is down for 50 ms (--hold), and as long as the "
                              "terminal repeats it: hold a key down for a long press")) << live.output();
    ASSERT_TRUE(live.wait_for("# keys:")) << live.output();
    // Each key with its code and symbol; the arrows by name.
    EXPECT_TRUE(live.wait_for("#   Up               0x03 CURSOR_UP\r\n")) << live.output();
    EXPECT_TRUE(live.wait_for("#   '+'              0x0A VOLUME_UP\r\n")) << live.output();
    // The device is open from here on, so the keys typed next reach a running session.
    EXPECT_TRUE(live.wait_for("*** Open Keypad Device: Enable, Input Interval: 10000 ")) << live.output();
    live.type("+");
    EXPECT_TRUE(live.wait_for("press    0x0A VOLUME_UP")) << live.output();
    EXPECT_TRUE(live.wait_for("release  0x0A VOLUME_UP")) << live.output();
    live.type("\x1b[A");  // the arrow key: CURSOR_UP
    EXPECT_TRUE(live.wait_for("press    0x03 CURSOR_UP")) << live.output();
    live.type("y");
    EXPECT_TRUE(live.wait_for("key 'y' is bound to no code")) << live.output();
    live.type("p");
    EXPECT_TRUE(live.wait_for("pause: KEYPAD_IOC_SET_ACTIVE 0 -> DFB_OK (active 0: paused)")) << live.output();
    live.type("-");  // a key typed while paused is answered
    EXPECT_TRUE(live.wait_for("key '-' (0x0B VOLUME_DOWN): the device is paused, the keypad is not read ('p' resumes)"))
        << live.output();
    live.type("p");
    EXPECT_TRUE(live.wait_for("resume: KEYPAD_IOC_SET_ACTIVE 1 -> DFB_OK (active 1: live)")) << live.output();
    live.type("q");
    EXPECT_EQ(live.wait_exit(), 0) << live.output();
    // Searches the whole output, not just what follows the last match, since wait_exit() does not
    // move the search position.
    EXPECT_NE(live.output().find("# recorded to " + rec), std::string::npos);
    const termios t = live.settings();
    EXPECT_TRUE(t.c_lflag & ICANON);  // the terminal is cooked again
    EXPECT_TRUE(t.c_lflag & ECHO);
    EXPECT_TRUE(t.c_lflag & ISIG);
  }
  // The recording replays, stepped, to the same keys.
  std::string cmd;
  for (const auto& w : emulator()) cmd += w + " ";
  // The shell joins standard error to the pipe, so a failure message lands in out and is shown by
  // the checks below.
  cmd += std::string(KEYPAD_DEMO) + " -q --keymap " + kKeymap + " " + rec + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << out;
  EXPECT_NE(out.find("press    0x0A VOLUME_UP"), std::string::npos) << out;
  EXPECT_NE(out.find("press    0x03 CURSOR_UP"), std::string::npos) << out;
  // The pause was recorded along with the keys and takes place again in the replay.
  EXPECT_NE(out.find("KEYPAD_IOC_SET_ACTIVE 0 -> DFB_OK"), std::string::npos) << out;
  unlink(rec.c_str());
}

// The "TIME CYCLE" of the first output line holding `text` at or after `from`.
std::pair<std::size_t, std::string> find_line(const std::string& out, const std::string& text, std::size_t from = 0) {
  const std::size_t at = out.find(text, from);
  if (at == std::string::npos) return {std::string::npos, ""};
  // With no newline before the match, rfind returns npos, and adding 1 wraps it to 0, the start of
  // the first line.
  const std::size_t start = out.rfind('\n', at) + 1;
  return {at, out.substr(start, at - start)};
}

// The tap holds code 0x15 for 300 ms, below the example file's bound of 1 s, so the decision is
// short and the event is 0x16 MENU instead of MODE.
TEST(Live, MultiFunctionDecisionComesBeforeItsPressInItsCycleAndIsCounted) {
  Live live({"--live", "--keymap", kKeymap, "--ini", std::string(KEYPAD_EXAMPLES) + "/mfk.ini", "--hold", "300ms"});
  ASSERT_TRUE(live.started());
  ASSERT_TRUE(live.wait_for("mfk   on: trigger 0x15 MODE")) << live.output();
  live.type("m");  // a tap
  // MENU is pressed once the key has been let go, so quitting before this line appears would cut
  // the decision off.
  ASSERT_TRUE(live.wait_for("press    0x16 MENU")) << live.output();
  live.type("q");
  EXPECT_EQ(live.wait_exit(), 0) << live.output();
  const std::string& out = live.output();
  const auto begin = find_line(out, "mfk   begin: trigger 0x15 MODE read");
  const auto decision = find_line(out, "mfk   short: released after ");
  const auto press = find_line(out, "press    0x16 MENU");
  ASSERT_NE(begin.first, std::string::npos) << out;
  ASSERT_NE(decision.first, std::string::npos) << out;
  // These are offsets into the output, so a smaller one means printed earlier.
  EXPECT_LT(begin.first, decision.first) << out;
  EXPECT_LT(decision.first, press.first) << out;
  // The same cycle; the decision's time is its cycle's read, not later than the press.
  const auto cycle = [](const std::string& head) { return head.substr(13, 6); };
  // The line heads have fixed columns: the time in the first 12 characters, the cycle in the 6
  // from column 13. A head shorter than 13 characters would make substr throw.
  EXPECT_EQ(cycle(decision.second), cycle(press.second)) << out;
  EXPECT_LE(std::stod(decision.second.substr(0, 12)), std::stod(press.second.substr(0, 12))) << out;
  EXPECT_NE(out.find("; multi-function key: 1 short, 0 long"), std::string::npos) << out;
}

TEST(Live, ARecordingThatCannotBeWrittenWhereAskedIsSavedElsewhere) {
  // mkdtemp writes the name it chose over the X's, so these must be writable arrays and not string
  // literals.
  char dir[] = "/tmp/live_rec_XXXXXX";
  char tmp[] = "/tmp/live_tmp_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_NE(mkdtemp(tmp), nullptr);
  const std::string asked = std::string(dir) + "/x.keys";
  // TMPDIR is given to the child alone and points to a directory of this test, so the fallback
  // file can be found and removed.
  Live live({"--live", "--keymap", kKeymap, "--hold", "50ms", "--record", asked}, {{"TMPDIR", tmp}});
  ASSERT_TRUE(live.started());
  ASSERT_TRUE(live.wait_for("open -> DFB_OK")) << live.output();
  // rmdir refuses a directory that is not empty, so this also shows that no recording file is
  // there while the session runs.
  ASSERT_EQ(rmdir(dir), 0);  // the place goes away during the session
  live.type("+");
  ASSERT_TRUE(live.wait_for("press    0x0A VOLUME_UP")) << live.output();
  live.type("q");
  // The status is 2 although the recording was saved: it is not where the user asked for it.
  EXPECT_EQ(live.wait_exit(), 2) << live.output();
  const std::string saved = std::string(tmp) + "/keypad-demo-recording-" + std::to_string(live.pid()) + ".keys";
  EXPECT_NE(live.output().find("keypad-demo: --record: " + asked + ": cannot write: No such file or directory; the "
                               "recording is saved in " + saved + " instead"),
            std::string::npos)
      << live.output();
  FILE* f = std::fopen(saved.c_str(), "r");
  ASSERT_NE(f, nullptr) << saved;
  char buf[8192];
  const std::size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  // The leading newline ties the match to the start of a line, so the same characters inside
  // another line do not count.
  EXPECT_NE(std::string(buf, n).find("\n1 0x0A 0"), std::string::npos) << std::string(buf, n);
  unlink(saved.c_str());
  rmdir(tmp);
}

// Keys beyond ASCII: a UTF-8 character, a function key, and a key bound to a
// code the callback refuses, each one readable line, explained as script
// mode explains it.
TEST(Live, NonAsciiFunctionKeysAndRefusedCodesAreExplained) {
  const std::string km = ::testing::TempDir() + "/live_keys_" + std::to_string(getpid()) + ".keymap";
  FILE* f = std::fopen(km.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Only + and x are named as keys in a third field. The é and F2 lines have none and are typed by
  // their symbol. NULL gives a code the keypad can report but the callback answers with 0.
  std::fputs("0x0A VOLUME_UP +\n0x20 \xC3\xA9\n0x31 F2\n0x30 NULL x\n", f);
  std::fclose(f);
  Live live({"--live", "--keymap", km, "--hold", "50ms"});
  ASSERT_TRUE(live.started());
  EXPECT_TRUE(live.wait_for("#   '\xC3\xA9'")) << live.output();  // the header lists what can be typed
  EXPECT_TRUE(live.wait_for("#   F2               0x31 F2\r\n")) << live.output();
  ASSERT_TRUE(live.wait_for("open -> DFB_OK")) << live.output();
  live.type("\xC3\xA9");
  // The symbol has no name in the table, so the event shows it in U+ form.
  EXPECT_TRUE(live.wait_for("press    0x20 U+00E9")) << live.output();
  live.type("\x1bOP");  // F1, which no line maps
  EXPECT_TRUE(live.wait_for("key F1 is bound to no code\r\n")) << live.output();
  live.type("\x1b[12~");  // F2, as the Linux console sends it
  EXPECT_TRUE(live.wait_for("press    0x31 F2")) << live.output();
  live.type("x");
  EXPECT_TRUE(live.wait_for("key 'x' (0x30): the keypad reports it, no event: the key-symbol callback answers 0 "
                            "for 0x30\r\n"))
      << live.output();
  live.type("\xE9");  // a byte that is no UTF-8
  EXPECT_TRUE(live.wait_for("key byte E9 (no UTF-8) is bound to no code")) << live.output();
  live.type("q");
  EXPECT_EQ(live.wait_exit(), 0) << live.output();
  // A control byte typed by itself is labelled Ctrl- and a letter. None was typed, so the label
  // would mean that an escape sequence had been split into single bytes.
  EXPECT_EQ(live.output().find("Ctrl-"), std::string::npos) << live.output();
  unlink(km.c_str());
}

// The byte 0x03 is typed as a key press would send it. Exit status 0 shows that the demo ended by
// itself: death by SIGINT would give 128 + 2 = 130.
TEST(Live, CtrlCQuitsAndRestoresTheTerminal) {
  Live live({"--live", "--keymap", kKeymap});
  ASSERT_TRUE(live.started());
  ASSERT_TRUE(live.wait_for("# keys:")) << live.output();
  ASSERT_TRUE(live.wait_for("open -> DFB_OK")) << live.output();
  live.type("\x03");
  EXPECT_EQ(live.wait_exit(), 0) << live.output();
  // The closing summary is printed on this way out too.
  EXPECT_NE(live.output().find(" presses, "), std::string::npos) << live.output();
  EXPECT_TRUE(live.settings().c_lflag & ICANON);
}

// Without a handler SIGTERM would end the process with 128 + 15 = 143 and leave the terminal as
// the session had set it. Status 0 and ICANON show an orderly exit.
TEST(Live, TerminateSignalQuitsCleanly) {
  Live live({"--live", "--keymap", kKeymap});
  ASSERT_TRUE(live.started());
  ASSERT_TRUE(live.wait_for("open -> DFB_OK")) << live.output();
  live.signal(SIGTERM);
  EXPECT_EQ(live.wait_exit(), 0) << live.output();
  EXPECT_TRUE(live.settings().c_lflag & ICANON);
}

// Nowhere to write it: the recording follows on standard output, and its
// Replay line names no file of this run (not /dev/stdout).
TEST(Live, ARecordingWrittenNowhereFollowsOnStandardOutput) {
  char dir[] = "/tmp/live_rec_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // The fallback's place (TMPDIR) is the same directory: it exists at the
  // start (a memory checker that runs the demo keeps its own files there).
  Live live({"--live", "--keymap", kKeymap, "--hold", "50ms", "--record", std::string(dir) + "/x.keys"},
            {{"TMPDIR", dir}});
  ASSERT_TRUE(live.started());
  ASSERT_TRUE(live.wait_for("open -> DFB_OK")) << live.output();
  std::error_code gone;
  std::filesystem::remove_all(dir, gone);  // the place goes away during the session
  ASSERT_FALSE(gone) << gone.message();
  live.type("q");
  EXPECT_EQ(live.wait_exit(), 2) << live.output();
  EXPECT_NE(live.output().find("the recording follows on standard output"), std::string::npos) << live.output();
  EXPECT_NE(live.output().find("# Replay: keypad-demo --keymap " + kKeymap + " FILE (this text, saved)"),
            std::string::npos)
      << live.output();
  EXPECT_EQ(live.output().find("/dev/stdout"), std::string::npos) << live.output();
}

// A job stopped and continued (SIGSTOP as a shell's Ctrl-Z leaves it, the
// shell resetting the terminal meanwhile): at SIGCONT raw mode again.
TEST(Live, AContinuedJobTakesRawModeAgain) {
  Live live({"--live", "--keymap", kKeymap, "--hold", "50ms"});
  ASSERT_TRUE(live.started());
  ASSERT_TRUE(live.wait_for("open -> DFB_OK")) << live.output();
  live.signal(SIGSTOP);
  int status = 0;
  ASSERT_EQ(waitpid(live.pid(), &status, WUNTRACED), live.pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  termios cooked = live.settings();
  cooked.c_lflag |= ICANON | ECHO | ISIG;
  live.set_settings(cooked);
  live.signal(SIGCONT);
  ASSERT_TRUE(live.wait_for("# continued: the terminal is in raw mode again")) << live.output();
  EXPECT_FALSE(live.settings().c_lflag & ICANON);
  live.type("+");  // typed keys are keys again, not a line
  EXPECT_TRUE(live.wait_for("press    0x0A VOLUME_UP")) << live.output();
  live.type("q");
  EXPECT_EQ(live.wait_exit(), 0) << live.output();
  EXPECT_TRUE(live.settings().c_lflag & ICANON);
}

// The header's keys line up by characters, a UTF-8 key's too.
TEST(Live, TheHeaderPadsByCharacters) {
  const std::string km = ::testing::TempDir() + "/live_utf8_" + std::to_string(getpid()) + ".keymap";
  FILE* f = std::fopen(km.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("0x01 U+00E9\n0x02 a\n", f);
  std::fclose(f);
  Live live({"--live", "--keymap", km, "--hold", "50ms"});
  ASSERT_TRUE(live.started());
  EXPECT_TRUE(live.wait_for("#   '\xC3\xA9'              0x01 ")) << live.output();
  EXPECT_TRUE(live.wait_for("#   'a'              0x02 ")) << live.output();
  live.type("q");
  EXPECT_EQ(live.wait_exit(), 0) << live.output();
  unlink(km.c_str());
}

}  // namespace
