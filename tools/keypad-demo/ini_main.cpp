// keypad-ini FILE: what the keypad module loads from a configuration file
// given as its /config/keypadCode.ini, and why.
#include <cstdio>
#include <cstring>
#include <string>

#include "demo.h"
#include "keypad_host.h"
#include "textutil.h"

#ifndef KEYPAD_VERSION
#define KEYPAD_VERSION "0.69"
#endif

namespace {

const char kUsage[] =
    "usage: keypad-ini [--module PATH] FILE\n"
    "\n"
    "Loads the keypad module in the desktop host with FILE in the place of its\n"
    "configuration file /config/keypadCode.ini, prints the record that the\n"
    "module's keypad_LoadMultiFuncKeyInfo() returns, and explains each line the\n"
    "way iniparser 4.1 and the loader read it.\n"
    "\n"
    "  --module PATH  the module to load (default: the built one; or $KEYPAD_MODULE)\n"
    "  -h, --help     this text\n"
    "\n"
    "Exit status: 0 the file means what it seems to; 1 it has warnings;\n"
    "2 usage error or unreadable file; 3 the module could not be loaded.\n";

int usage_error(const std::string& what) {
  std::fprintf(stderr, "keypad-ini: %s\nTry 'keypad-ini --help'.\n", what.c_str());
  return keypad_demo::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::string module, file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("keypad-ini %s\nmodule %s\n", KEYPAD_VERSION, keypad_host::Host::default_module_path().c_str());
      return 0;
    }
    if (a == "--module" || a == "-m") {
      if (i + 1 >= argc) return usage_error(a + " needs a path");
      module = argv[++i];
    } else if (a.rfind("--module=", 0) == 0) {
      module = a.substr(9);
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return usage_error("unknown option '" + keypad_demo::printable(a) + "'");
    } else if (file.empty()) {
      file = a;
    } else {
      return usage_error("one file at a time ('" + keypad_demo::printable(a) + "' is a second)");
    }
  }
  if (file.empty()) return usage_error("no file given");
  return keypad_demo::run_ini(module, file, stdout, stderr);
}
