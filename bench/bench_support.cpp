// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
#include "bench_support.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

extern "C" {
#include <direct/conf.h>
}

namespace keypad_bench {

// Builds the configuration texts the benchmarks feed to the module, and wraps module loading,
// timing and order statistics. Both padded texts start from the typical one below, and TempIni
// puts a text on disk so that its path can be given to the host. load() must come before
// exports_of() and use_libc_usleep(), which work on the loaded module. A setup step found to have
// failed ends the process with status 2.
const char kTypicalIni[] =
    "; Front panel keypad: the power key doubles as the standby key.\n"
    "[MultiFuncKeypad]\n"
    "; 1 to 4 selects a set below; 0 turns the feature off\n"
    "MultiFuncKeypadSelect = 1\n"
    "; seconds the key must be held for its long code\n"
    "MultiFuncTimebound = 3\n"
    "\n"
    "; set 1: power / standby\n"
    "u8NorvikKeycode_1 = 0x15\n"
    "u8OriKeycode_1    = 0x15\n"
    "u8ExtKeycode_1    = 0x46\n"
    "; set 2: menu / setup\n"
    "u8NorvikKeycode_2 = 0x1C\n"
    "u8OriKeycode_2    = 0x1C\n"
    "u8ExtKeycode_2    = 0x47\n"
    "; set 3: source / factory menu\n"
    "u8NorvikKeycode_3 = 0x0B\n"
    "u8OriKeycode_3    = 0x0B\n"
    "u8ExtKeycode_3    = 0x48\n"
    "; set 4: OK / lock\n"
    "u8NorvikKeycode_4 = 0x28\n"
    "u8OriKeycode_4    = 0x28\n"
    "u8ExtKeycode_4    = 0x49\n";

std::string largest_ini(unsigned* keys) {
  std::string text = kTypicalIni;
  text += "[Padding]\n";
  unsigned n = 0;
  for (;;) {
    const std::string key = std::to_string(n);
    // A key line takes key.size() + 4 bytes; the other 2 are kept for the ';' and newline of the
    // closing comment, so fill below cannot wrap under zero.
    if (text.size() + key.size() + 4 + 2 > KEYPAD_INI_MAX_BYTES) break;
    text.append(1, 'k').append(key).append("=1\n");
    n++;
  }
  const size_t fill = KEYPAD_INI_MAX_BYTES - text.size() - 2;
  text.append(1, ';').append(fill, 'c').append(1, '\n');
  if (keys) *keys = n;
  return text;
}

std::string comments_ini() {
  // Each line is 2 + 61 + 1 = 64 bytes, so fewer than 64 stay free after the loop.
  std::string text = kTypicalIni;
  while (text.size() + 64 <= KEYPAD_INI_MAX_BYTES) text.append("; ").append(61, 'c').append(1, '\n');
  text.append("; ").append(KEYPAD_INI_MAX_BYTES - text.size() - 3, 'c').append(1, '\n');
  return text;
}

TempIni::TempIni(const std::string& content) {
  char tmpl[] = "/tmp/keypad_bench_XXXXXX";
  const char* d = mkdtemp(tmpl);
  if (!d) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  dir_ = d;
  path_ = dir_ + "/keypadCode.ini";
  // The temporary stream closes at the end of this statement, so the content is flushed before a
  // reader gets the path.
  std::ofstream(path_, std::ios::binary) << content;
}

TempIni::~TempIni() {
  // The file goes first, because rmdir removes only an empty directory.
  unlink(path_.c_str());
  rmdir(dir_.c_str());
}

Exports exports_of(const keypad_host::TestHost& host) {
  const Exports e = host.exports();
  if (!e.complete()) {
    std::fprintf(stderr, "bench: the module lacks an export\n");
    std::exit(2);
  }
  return e;
}

void load(keypad_host::TestHost& host, keypad_host::Pace pace) {
  direct_config->quiet = static_cast<DirectMessageType>(direct_config->quiet | DMT_INFO);
  std::string error;
  if (!host.load(keypad_host::TestHost::default_module_path(), pace, &error)) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    std::exit(2);
  }
}

DFBInputDeviceKeySymbol keymap(int code) {
  return static_cast<DFBInputDeviceKeySymbol>(code == 0 ? 0 : 0x1000 + code);
}

void use_libc_usleep(const keypad_host::TestHost& host) {
  if (keypad_host::patch_import(host.module_handle(), "usleep", reinterpret_cast<void*>(&::usleep)) == 0) {
    std::fprintf(stderr, "bench: the module does not import usleep\n");
    std::exit(2);
  }
}


uint64_t now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened before the multiplication, as 5 s in nanoseconds already exceeds 32 bits.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

double quantile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Nearest rank, halves rounded up: 4 values at q 0.5 give 1.5 + 0.5, index 2.
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

}  // namespace keypad_bench
