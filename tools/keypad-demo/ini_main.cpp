// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keypad-ini FILE: what the keypad module loads from a configuration file
// given as its /config/keypadCode.ini, and why.  The same as
// "keypad-demo ini FILE".
#include <unistd.h>

#include <cstdio>

#include "demo.h"
#include "keypad_runtime.h"

KEYPAD_GUARD_STDIO_AT_START();

int main(int argc, char** argv) {
  // As keypad-demo: a failed write of standard output fails in a flush.
  static char out_buffer[1 << 16];
  if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  return keypad_demo::ini_command(argc - 1, argv + 1, "keypad-ini");
}
