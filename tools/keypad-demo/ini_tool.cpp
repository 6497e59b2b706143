// ini_tool.cpp - keypad-ini: the record the module loads from a
// configuration file, and why.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <cstdio>

#include "demo.h"
#include "ini_explain.h"
#include "textutil.h"

#ifndef KEYPAD_VERSION
#define KEYPAD_VERSION "0.69"
#endif

namespace keypad_demo {
namespace {
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

void print_usage(const std::string& prog) {
  std::printf(
      "usage: %s [--module PATH] FILE\n"
      "\n"
      "Loads the keypad module in the desktop host with FILE in the place of its\n"
      "configuration file /config/keypadCode.ini, prints the record that the\n"
      "module's keypad_LoadMultiFuncKeyInfo() returns, and explains each line the\n"
      "way iniparser 4.1 and the loader read it.\n"
      "\n"
      "  --module PATH  the module to load (default: the built one; or $KEYPAD_MODULE)\n"
      "  --version      the version, and the module loaded by default\n"
      "  -h, --help     this text\n"
      "\n"
      "Exit status: 0 the file means what it seems to; 1 it has warnings;\n"
      "2 usage error or unreadable file; 3 the module could not be loaded.\n",
      prog.c_str());
}
}  // namespace

int ini_command(int argc, char** argv, const std::string& prog) {
  auto usage_error = [&prog](const std::string& what) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", prog.c_str(), what.c_str(), prog.c_str());
    return kExitUsage;
  };
  std::string module, file;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      print_usage(prog);
      return kExitOk;
    }
    if (a == "--version") {
      std::printf("keypad-ini %s\nmodule %s\n", KEYPAD_VERSION, keypad_host::Host::default_module_path().c_str());
      return kExitOk;
    }
    if (a == "--module" || a == "-m") {
      if (i + 1 >= argc) return usage_error(a + " needs a path");
      module = argv[++i];
    } else if (a.rfind("--module=", 0) == 0) {
      module = a.substr(9);
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return usage_error("unknown option '" + printable(a) + "'");
    } else if (file.empty()) {
      file = a;
    } else {
      return usage_error("one file at a time ('" + printable(a) + "' is a second)");
    }
  }
  if (file.empty()) return usage_error("no file given");
  return run_ini(module, file, stdout, stderr);
}

int run_ini(const std::string& module, const std::string& file, FILE* out, FILE* err) {
  const std::string name = printable(file);
  std::string text, e;
  struct stat st;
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
    if (e.find(": larger than ") == std::string::npos) {
      std::fprintf(err, "keypad-ini: %s\n", printable(e).c_str());
      return kExitUsage;
    }
    too_big = true;
  }

  // The record comes from the module's own loader, reading this file at the
  // path it always opens.
  MultiFuncKeyInfo rec;
  {
    keypad_host::Host host;
    const std::string path = module.empty() ? keypad_host::Host::default_module_path() : module;
    if (!host.load(path, keypad_host::Pace::Stepped, &e)) {
      std::fprintf(err, "keypad-ini: cannot load the module %s: %s\n", path.c_str(), e.c_str());
      return kExitRuntime;
    }
    const auto load = host.exports().load_multi_func_key_info;
    if (!load) {
      std::fprintf(err, "keypad-ini: the module %s exports no keypad_LoadMultiFuncKeyInfo\n", path.c_str());
      return kExitRuntime;
    }
    host.set_ini_path(file);
    std::fflush(err);
    rec = load();
    host.unload();
  }

  // Two readings: the device's (32-bit long), which is the answer, and this
  // machine's, which is what the module just loaded here.
  constexpr int kHereBits = static_cast<int>(sizeof(long) * 8);
  IniReading device, here;
  if (!regular || too_big) {
    device.record = keypad_host::kOffRecord;
    device.findings.push_back(
        {0, true,
         !regular ? std::string(S_ISDIR(st.st_mode) ? "a directory" : S_ISFIFO(st.st_mode) ? "a FIFO" : "a device") +
                        ", not a regular file: the module takes it for no file, the feature is off"
                  : "larger than " + std::to_string(KEYPAD_INI_MAX_BYTES) +
                        " bytes: the module reads no file this large, the feature is off"});
    here = device;
  } else {
    const IniScan scan = scan_ini(text);
    device = explain_ini(scan, kDeviceLongBits);
    here = kHereBits == kDeviceLongBits ? device : explain_ini(scan, kHereBits);
  }
  IniReading& shown = device;
  if (!same_record(here.record, rec)) {
    shown.findings.push_back({0, true,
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
  for (const auto& f : shown.findings) std::fprintf(out, "%s\n", format_finding(file, f).c_str());
  if (differs) {
    std::fprintf(out, "%s\n",
                 format_finding(file, {0, true,
                                       "on this desktop (" + std::to_string(kHereBits) +
                                           "-bit long) the module loads another record, which the device never "
                                           "does:\n" + trimmed(format_record(rec))})
                     .c_str());
  }
  const int n = shown.warnings() + (differs ? 1 : 0);
  std::fprintf(out, "%s: %d warning%s\n", name.c_str(), n, n == 1 ? "" : "s");
  std::fflush(out);
  return n ? kExitWarnings : kExitOk;
}

}  // namespace keypad_demo
