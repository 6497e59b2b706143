// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// emulator_words.h - the words of a cross build's emulator command (for
// instance "qemu-arm -L /usr/arm-linux-gnueabihf"), as the tests that start
// a program put them in front of its path; empty for a native build.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace keypad_test {

inline std::vector<std::string> emulator_words(const std::string& command) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < command.size()) {
    const std::size_t j = command.find(' ', i);
    const std::string w = command.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (!w.empty()) words.push_back(w);
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return words;
}

}  // namespace keypad_test
