// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// ini_fuzz.cpp - differential fuzzing of the module's configuration loader
// against iniparser itself.
//
// Each input becomes the configuration file.  The module hands iniparser a
// copy of the keys it reads alone; the record must still be the one of the
// whole file.  The module's own
// keypad_LoadMultiFuncKeyInfo (the instrumented build of the module, loaded
// through the desktop host, its configuration path redirected to the file)
// reads it; so does iniparser_load, here, with an error callback that
// records instead of printing.  A finding is:
//   - the loader handed the file to iniparser although iniparser reports on
//     it (the device would print), or kept it from iniparser although
//     iniparser takes it silently;
//   - the record differs from the one computed here from iniparser's
//     dictionary;
//   - a crash, a hang or a sanitizer report anywhere on the way.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ini_reference.h"
#include "keypad_host_probe.h"

extern "C" {
#include <iniparser.h>
}

namespace {

// Files above this size count as no file for the loader (it does not read
// them); the fuzzer's inputs stay below it.
constexpr size_t kLoaderMaxBytes = KEYPAD_INI_MAX_BYTES;

keypad_host::TestHost* g_host;
MultiFuncKeyInfo (*g_load)(void);
std::string g_path;

int g_reports;       // iniparser error callback calls
int g_module_loads;  // the module's iniparser_load calls
std::string g_last_report;

int capture_report(const char* format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  g_reports++;
  g_last_report = buf;
  return 0;
}

// Stands in for the module's import of iniparser_load: counts the call.  The
// module hands iniparser the copy it checked, through its descriptor's path
// (/proc/self/fd/N); the host redirected the module's open of the fixed path
// to the fuzzer's file, so that copy holds the fuzzer's bytes.
extern "C" dictionary* module_iniparser_load(const char* path) {
  g_module_loads++;
  if (std::strncmp(path, "/proc/self/fd/", 14) != 0) {
    std::fprintf(stderr, "ini_fuzz: the module loads \"%s\", not the checked copy\n", path);
    std::abort();
  }
  // The copy holds the module's keys alone: at most a section line and
  // five entries, each no longer than an iniparser line.
  struct stat st;
  if (stat(path, &st) == 0 && st.st_size > 6 * 1024) {
    std::fprintf(stderr, "ini_fuzz: the copy iniparser reads has %lld bytes\n", static_cast<long long>(st.st_size));
    std::abort();
  }
  return iniparser_load(path);
}

[[noreturn]] void finding(const char* what, const MultiFuncKeyInfo* got, const MultiFuncKeyInfo* want) {
  std::fprintf(stderr, "ini_fuzz: %s\n", what);
  if (!g_last_report.empty()) std::fprintf(stderr, "  iniparser said: %s", g_last_report.c_str());
  auto print = [](const char* name, const MultiFuncKeyInfo* r) {
    if (r)
      std::fprintf(stderr, "  %s {%u, %u, 0x%02X, 0x%02X, 0x%02X}\n", name, r->bEnable, r->u32TimeBound,
                   r->u8NorvikKeycode, r->u8OriKeycode, r->u8ExtKeycode);
  };
  print("module:  ", got);
  print("expected:", want);
  std::abort();
}

using ini_reference::record;
using keypad_host::same_record;

void write_file(const uint8_t* data, size_t size) {
  const int fd = ::open(g_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror("ini_fuzz: cannot write the input file");
    std::abort();
  }
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) {
      std::perror("ini_fuzz: cannot write the input file");
      std::abort();
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  ::close(fd);
}

void remove_file() { ::unlink(g_path.c_str()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  g_path = std::string(dir) + "/keypad_ini_fuzz." + std::to_string(getpid()) + ".ini";
  std::atexit(remove_file);

  // Allowed here, never in the module: iniparser's reports are counted.
  iniparser_set_error_callback(capture_report);

  const char* module = std::getenv("KEYPAD_MODULE");
  if (!module || !*module) module = KEYPAD_INI_FUZZ_MODULE;
  g_host = new keypad_host::TestHost;
  std::string error;
  if (!g_host->load(module, keypad_host::Pace::Stepped, &error)) {
    std::fprintf(stderr, "ini_fuzz: cannot load %s: %s\n", module, error.c_str());
    std::abort();
  }
  g_host->set_ini_path(g_path);  // the loader's own open of the file
  if (keypad_host::patch_import(g_host->module_handle(), "iniparser_load",
                                reinterpret_cast<void*>(module_iniparser_load)) == 0) {
    std::fprintf(stderr, "ini_fuzz: the module does not import iniparser_load\n");
    std::abort();
  }
  g_load = g_host->exports().load_multi_func_key_info;
  if (!g_load) {
    std::fprintf(stderr, "ini_fuzz: keypad_LoadMultiFuncKeyInfo not found\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  write_file(data, size);

  g_reports = 0;
  g_last_report.clear();
  dictionary* d = iniparser_load(g_path.c_str());
  const bool reports = g_reports > 0;
  const MultiFuncKeyInfo want = record(d);
  if (d) iniparser_freedict(d);
  if (reports && d) finding("iniparser reported and still gave a dictionary", nullptr, nullptr);

  g_reports = 0;
  g_module_loads = 0;
  const MultiFuncKeyInfo got = g_load();

  if (g_reports > 0) finding("the loader let iniparser report on the file", &got, &want);
  if (size <= kLoaderMaxBytes) {
    if (reports && g_module_loads > 0) finding("the loader's check missed what iniparser reports", &got, &want);
    if (!reports && g_module_loads == 0)
      finding("the loader refused a file that iniparser takes silently", &got, &want);
  } else if (g_module_loads > 0) {
    finding("the loader handed a file above its size limit to iniparser", &got, &want);
  }
  if (g_module_loads > 0 && !same_record(got, want)) finding("the record differs from iniparser's dictionary", &got, &want);
  if (g_module_loads == 0 && !same_record(got, KEYPAD_MFK_OFF_RECORD))
    finding("the loader refused the file but did not give the off record", &got, &want);
  return 0;
}
