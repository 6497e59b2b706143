// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// ini_tool.cpp - keypad-ini: the record the module loads from a
// configuration file, and why.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <cstdio>

#include "demo.h"
#include "ini_explain.h"
#include "textutil.h"

#ifndef KEYPAD_VERSION
// Fallback for builds that do not define the version themselves; a definition given on the
// compiler's command line wins.
#define KEYPAD_VERSION "0.69"
#endif

namespace keypad_demo {
namespace {
// Strips trailing newlines only, not blanks. A record placed at the end of a finding goes through
// here, because the finding is printed with a newline of its own and would otherwise leave an
// empty line.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

void print_usage(const std::string& prog) {
  std::printf(
      "usage: %s [OPTIONS] FILE\n"
      "\n"
      "Loads the keypad module (libdirectfb_kyvorkeypad.so) in the desktop DirectFB\n"
      "host with FILE in the place of its configuration file /config/keypadCode.ini,\n"
      "prints the record that the module's keypad_LoadMultiFuncKeyInfo() returns on\n"
      "the device (32-bit long), and explains each line the way iniparser 4.1 and\n"
      "the loader read it.  FILE '-' reads standard input.\n"
      "\n"
      "options:\n"
      "  -m, --module PATH   the module to load (default: $KEYPAD_MODULE, else the one\n"
      "                      installed with the tools, PREFIX/lib/kyvorkeypad/\n"
      "                      inputdrivers/libdirectfb_kyvorkeypad.so, else the built one)\n"
      "  -h, --help          this text\n"
      "      --version       the version, and the module it uses\n"
      "  --                  the end of the options (a FILE that begins with '-')\n"
      "\n"
      "Exit status: 0 the file means what it seems to; 1 it has warnings; 2 bad\n"
      "command line, a file that cannot be read, or output that cannot be written;\n"
      "3 the module could not be loaded.\n",
      prog.c_str());
}
}  // namespace

// Parses the options and hands the file to run_ini(). argv must point one past the program's name
// inside a larger array, as main() passes it, because the reader is built from argv - 1 and argc +
// 1.
int ini_command(int argc, char** argv, const std::string& prog) {
  // The message may quote an argument as typed, so it goes through printable() before it reaches
  // the terminal.
  auto usage_error = [&prog](const std::string& what) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", prog.c_str(), printable(what).c_str(), prog.c_str());
    return kExitUsage;
  };
  std::string module, file;
  bool given = false;
  // argv[0] is taken for the program's name, as main()'s is.
  ArgReader args(argc + 1, argv - 1, {{"help", 'h', false}, {"version", 0, false}, {"module", 'm', true}});
  while (args.next()) {
    const std::string a = args.arg();
    if (a == "--help") {
      print_usage(prog);
      // Help and version act as soon as they are met: arguments after them are not looked at, and
      // no file is needed.
      return finish_output(prog, stdout);
    } else if (a == "--version") {
      std::printf("%s %s\nmodule %s\n", prog.c_str(), KEYPAD_VERSION,
                  keypad_host::Host::default_module_path().c_str());
      return finish_output(prog, stdout);
    } else if (a == "--module") {
      if (!args.take(&module)) return usage_error(a + " needs a path");
    } else if (const std::string error = args.operand(&file, &given, "file"); !error.empty()) {
      return usage_error(error);
    }
  }
  // Checked before the missing file, so that a bad option is reported as such and not as "no file
  // given".
  if (!args.error().empty()) return usage_error(args.error());
  if (!given) return usage_error("no file given");
  const int rc = run_ini(module, file, stdout, stderr);
  const int out = finish_output(prog, stdout);
  // A failed write of the output outranks the result: a run that found warnings but could not
  // print them returns the output error, not the warning status.
  return out ? out : rc;
}

namespace {
// Declared ahead because run_ini() calls it before its definition. file is the path opened; shown
// is the name used in messages.
int run_ini_as(const std::string& module, const std::string& file, const std::string& shown, FILE* out, FILE* err);
}  // namespace

int run_ini(const std::string& module, const std::string& file, FILE* out, FILE* err) {
  if (file != "-") return run_ini_as(module, file, file, out, err);
  // Standard input is read whole, bounded, into a private file that the
  // module then loads as it loads any.
  std::string text, e;
  if (!read_file("-", &text, &e)) {
    std::fprintf(err, "keypad-ini: %s\n", e.c_str());
    return kExitUsage;
  }
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset and falls back to /tmp.
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/keypad-ini-stdin-XXXXXX";
  // mkstemp() replaces the X characters in place, so from here on path holds the real name of the
  // file it created.
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    std::fprintf(err, "keypad-ini: <stdin>: cannot keep a copy in %s: %s\n", path.c_str(), std::strerror(errno));
    return kExitUsage;
  }
  bool written = true;
  // write() may take only part of the data. With 5000 bytes and a first write of 4096, at becomes
  // 4096 and the next call offers the remaining 904. Empty input skips the loop and leaves written
  // true, so an empty file is explained.
  for (std::size_t at = 0; written && at < text.size();) {
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 ends the loop as a failure; going on would repeat the same write without
    // progress.
    written = n > 0;
    if (written) at += static_cast<std::size_t>(n);
  }
  // close() may change errno, so the cause of a failed write is kept first.
  const int saved = errno;
  close(fd);
  int rc;
  if (!written) {
    std::fprintf(err, "keypad-ini: <stdin>: cannot keep a copy in %s: %s\n", path.c_str(), std::strerror(saved));
    rc = kExitUsage;
  } else {
    rc = run_ini_as(module, path, "<stdin>", out, err);
  }
  // Removed only after run_ini_as() has returned, since the module opens the copy by its path.
  // Both branches above reach this line.
  unlink(path.c_str());
  return rc;
}

namespace {
// Loads the record through the module, builds a separate explanation from the text, and compares
// the two, so that a disagreement shows up as a warning instead of a wrong explanation.
int run_ini_as(const std::string& module, const std::string& file, const std::string& shown, FILE* out, FILE* err) {
  const std::string name = printable(shown);
  std::string text, e;
  struct stat st;
  // stat() follows symbolic links, so a link to a regular file is treated as a regular file.
  if (stat(file.c_str(), &st) != 0) {
    std::fprintf(err, "keypad-ini: %s: cannot read: %s\n", name.c_str(), std::strerror(errno));
    return kExitUsage;
  }
  // A directory, a FIFO or a device: the module takes anything but a regular
  // file for no file (a FIFO would block, a device might never end), and so
  // does this reading, without opening it.
  const bool regular = S_ISREG(st.st_mode);
  if (regular && !check_readable(file, &e)) {
    std::fprintf(err, "keypad-ini: %s: cannot read: %s\n", name.c_str(), e.c_str());
    return kExitUsage;
  }
  bool too_big = false;
  if (regular && !read_file(file, &text, &e, KEYPAD_INI_MAX_BYTES)) {
    // The size limit is told from other read errors by this piece of the message alone; rewording
    // it in read_file() would turn an oversized file into a usage error.
    if (e.find(": larger than ") == std::string::npos) {
      std::fprintf(err, "keypad-ini: %s\n", printable(e).c_str());
      return kExitUsage;
    }
    too_big = true;
  }

  // The record comes from the module's own loader, reading this file at the
  // path it always opens.
  MultiFuncKeyInfo rec, rec_device;
  {
    keypad_host::Host host;
    const std::string path = module.empty() ? keypad_host::Host::default_module_path() : module;
    if (!check_loadable(path, &e) || !host.load(path, keypad_host::Pace::Stepped, &e)) {
      std::fprintf(err, "keypad-ini: cannot load the module %s: %s\n", path.c_str(), e.c_str());
      return kExitRuntime;
    }
    const auto load = host.exports().load_multi_func_key_info;
    if (!load) {
      std::fprintf(err, "keypad-ini: the module %s exports no keypad_LoadMultiFuncKeyInfo\n", path.c_str());
      return kExitRuntime;
    }
    // Must come before load(), which takes no path argument.
    host.set_ini_path(file);
    std::fflush(err);
    rec = load();
    // And as the device reads it: the host answers the module's integer
    // reads as a 32-bit long does.
    host.set_long_bits(kDeviceLongBits);
    // The first call had to come before set_long_bits(), as rec stands for this machine's own
    // long.
    rec_device = load();
    host.unload();
  }

  // Two readings: the device's (32-bit long), which is the answer, and this
  // machine's, which is what the module just loaded here.
  constexpr int kHereBits = static_cast<int>(sizeof(long) * 8);
  IniReading device, here;
  if (!regular || too_big) {
    device.record = KEYPAD_MFK_OFF_RECORD;
    device.findings.push_back(
        {0, true,
         !regular ? std::string(S_ISDIR(st.st_mode) ? "a directory" : S_ISFIFO(st.st_mode) ? "a FIFO" : "a device") +
                        ", not a regular file: the module takes it for no file, the feature is off"
                  : "larger than " + std::to_string(KEYPAD_INI_MAX_BYTES) +
                        " bytes: the module reads no file this large, the feature is off"});
    // Copied before the comparisons below add findings to device.
    here = device;
  } else {
    const IniScan scan = scan_ini(text);
    device = explain_ini(scan, kDeviceLongBits);
    // The width matters beyond 32 bits: 4294967298 read with a 64-bit long and cut to int gives 2,
    // while a 32-bit long saturates to 2147483647.
    here = kHereBits == kDeviceLongBits ? device : explain_ini(scan, kHereBits);
  }
  // Only the device's findings are printed; here serves for its record alone, and a mismatch on
  // this machine is added to the device's list too.
  IniReading& reading = device;
  if (!same_record(device.record, rec_device)) {
    reading.findings.push_back({0, true,
                                "read as on the device (32-bit long), the module loads another record than this "
                                "reading explains; it expected:\n" +
                                    trimmed(format_record(device.record))});
  }
  if (!same_record(here.record, rec)) {
    reading.findings.push_back({0, true,
                              "the module loads another record than this reading explains; it expected:\n" +
                                  trimmed(format_record(here.record))});
  }
  const bool differs = !same_record(device.record, here.record);
  if (differs) {
    std::fprintf(out, "%s: keypad_LoadMultiFuncKeyInfo() loads on the device (32-bit long)\n%s", name.c_str(),
                 format_record(device.record).c_str());
  } else {
    std::fprintf(out, "%s: keypad_LoadMultiFuncKeyInfo() loads\n%s", name.c_str(), format_record(rec).c_str());
  }
  for (const auto& f : reading.findings) std::fprintf(out, "%s\n", format_finding(shown, f).c_str());
  if (differs) {
    std::fprintf(out, "%s\n",
                 format_finding(shown, {0, true,
                                       "on this desktop (" + std::to_string(kHereBits) +
                                           "-bit long) the module loads another record, which the device never "
                                           "does:\n" + trimmed(format_record(rec))})
                     .c_str());
  }
  // The desktop difference was printed directly and never put in findings, so it is added by hand:
  // two warnings there plus a difference make 3.
  const int n = reading.warnings() + (differs ? 1 : 0);
  std::fprintf(out, "%s: %d warning%s\n", name.c_str(), n, n == 1 ? "" : "s");
  flush_output(out);
  return n ? kExitWarnings : kExitOk;
}
}  // namespace

}  // namespace keypad_demo
