// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// output_capture.cpp - see output_capture.h.
#include "output_capture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

namespace keypad_test {

FdCapture::FdCapture(std::initializer_list<int> fds) {
  std::fflush(nullptr);
  char name[] = "/tmp/keypad_capture_XXXXXX";
  file_ = mkstemp(name);
  if (file_ < 0) return;
  // The open descriptor keeps the file alive without its name, so no exit path has to delete it.
  unlink(name);
  for (int fd : fds) {
    saved_.emplace_back(fd, dup(fd));
    // Duplicates share one file offset, so writes through several descriptors append instead of
    // overwriting each other.
    dup2(file_, fd);
  }
}

FdCapture::~FdCapture() { finish(); }

std::string FdCapture::finish() {
  std::string text;
  if (file_ < 0) return text;
  std::fflush(nullptr);
  for (const auto& [fd, copy] : saved_) {
    dup2(copy, fd);
    ::close(copy);
  }
  saved_.clear();
  // The shared offset stands after the last captured byte; without the rewind the loop would read
  // nothing.
  lseek(file_, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = read(file_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(file_);
  // A second call, such as the destructor's after an explicit finish(), now returns an empty
  // string at once.
  file_ = -1;
  return text;
}

Output capture_output(const std::function<void()>& fn) {
  FdCapture out({STDOUT_FILENO});
  FdCapture err({STDERR_FILENO});
  fn();
  Output o;
  o.err = err.finish();
  o.out = out.finish();
  return o;
}

QuietStdout::QuietStdout() {
  std::fflush(stdout);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  saved_ = dup(STDOUT_FILENO);
  dup2(null, STDOUT_FILENO);
  ::close(null);
}

QuietStdout::~QuietStdout() {
  if (saved_ < 0) return;
  // Text still buffered must drain into /dev/null before the restore, or it would surface on the
  // real output.
  std::fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
}

}  // namespace keypad_test
