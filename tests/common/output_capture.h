// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// output_capture.h - what a process's standard output and error receive,
// for tests and benchmarks that run the module or a tool in-process.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace keypad_test {

// What standard output and standard error (fds 1 and 2, through stdio or
// not) received while fn ran; stdio is flushed before and after.
struct Output {
  std::string out, err;
};
Output capture_output(const std::function<void()>& fn);

// Descriptors sent into one unlinked temporary file while the object lives
// (stdio flushed first); finish() restores them and answers what was
// written to any of them, in order.  The building block of
// capture_output(), for a capture that spans more than one call.
class FdCapture {
 public:
  explicit FdCapture(std::initializer_list<int> fds);
  ~FdCapture();
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;
  std::string finish();
  bool ok() const { return file_ >= 0; }

 private:
  std::vector<std::pair<int, int>> saved_;  // (fd, its saved copy)
  int file_ = -1;
};

// Standard output parked on /dev/null while the object lives (for opens whose
// status line would only be noise).
class QuietStdout {
 public:
  QuietStdout();
  ~QuietStdout();
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace keypad_test
