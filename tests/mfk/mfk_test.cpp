// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
#include "mfk_test.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

void PrintTo(const MultiFuncKeyInfo& r, std::ostream* os) {
  // Ten digits for each %u and two per code make 67 characters, so 96 leave room for the
  // terminator.
  char buf[96];
  std::snprintf(buf, sizeof buf, "{bEnable %u, u32TimeBound %u, codes 0x%02X 0x%02X 0x%02X}", r.bEnable,
                r.u32TimeBound, r.u8NorvikKeycode, r.u8OriKeycode, r.u8ExtKeycode);
  *os << buf;
}

// The casts print a byte-wide field as a number; streamed directly, 1 would come out as a control
// character.
void PrintTo(const KeypadTimingSnapshot& t, std::ostream* os) {
  *os << "{handling " << unsigned(t.handling) << ", begin " << t.begin << ", elapsed " << t.elapsed << ", current "
      << t.current << ", preRepeat " << unsigned(t.pre_repeat) << "}";
}

namespace mfk_test {

const std::string kTypical =
    "[MultiFuncKeypad]\nMultiFuncKeypadSelect = 1\nMultiFuncTimebound = 3\n"
    "u8NorvikKeycode_1 = 0x15\nu8OriKeycode_1 = 0x16\nu8ExtKeycode_1 = 0x17\n";
const MultiFuncKeyInfo kTypicalRecord = on(3000000, 0x15, 0x16, 0x17);

std::string largest_file_of_comments() {
  std::string text = kTypical;
  while (text.size() + 64 <= KEYPAD_INI_MAX_BYTES) text += "; " + std::string(61, 'c') + "\n";
  text += "; " + std::string(KEYPAD_INI_MAX_BYTES - text.size() - 3, 'c') + "\n";
  return text;
}

ChildRun in_child(const std::function<int()>& fn) {
  ChildRun run;
  int out[2];
  if (pipe(out) != 0) return run;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    const int status = fn();
    std::fflush(nullptr);
    _exit(status);
  }
  ::close(out[1]);
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) run.printed.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return run;
  run.signalled = WIFSIGNALED(status);
  run.signal = run.signalled ? WTERMSIG(status) : 0;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string largest_file_of_keys() {
  std::string text = kTypical + "[Padding]\n";
  for (unsigned n = 0; text.size() + 12 < KEYPAD_INI_MAX_BYTES; n++) text += "k" + std::to_string(n) + "=1\n";
  return text;
}

void MfkTest::SetUp() {
  ModuleTest::SetUp();
  // A fatal failure in the base SetUp only returns from that function, so without this check the
  // lookup would still run.
  if (HasFatalFailure()) return;
  x = host.exports();
  ASSERT_TRUE(x.complete());
}

MultiFuncKeyInfo MfkTest::load_quietly() {
  MultiFuncKeyInfo r{};
  // The record leaves through the captured reference, since capture_output returns the streams'
  // text.
  const Output o = capture_output([&] { r = x.load_multi_func_key_info(); });
  // EXPECT, because ASSERT cannot be used in a function that returns a value; the record is
  // returned even after a mismatch.
  EXPECT_EQ(o.out, "") << "the loader wrote to standard output";
  EXPECT_EQ(o.err, "") << "the loader wrote to standard error";
  return r;
}

// The polling thread, the only writer, is parked in its sleep (or absent)
// whenever a test looks.
Timing MfkTest::timing() const { return keypad_host::read_timing(x); }

void MfkTest::set_timing(const Timing& t) { keypad_host::write_timing(x, t); }

}  // namespace mfk_test
