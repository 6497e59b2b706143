// keypad-ini FILE: what the keypad module loads from a configuration file
// given as its /config/keypadCode.ini, and why.
#include <cstdio>
#include <cstring>
#include <string>

#include "demo.h"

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

}  // namespace

int main(int argc, char** argv) {
  std::string module, file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--module" && i + 1 < argc) {
      module = argv[++i];
    } else if (a.rfind("--module=", 0) == 0) {
      module = a.substr(9);
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "keypad-ini: unknown option '%s'\n%s", a.c_str(), kUsage);
      return keypad_demo::kExitUsage;
    } else if (file.empty()) {
      file = a;
    } else {
      std::fprintf(stderr, "keypad-ini: one file at a time ('%s' is a second)\n%s", a.c_str(), kUsage);
      return keypad_demo::kExitUsage;
    }
  }
  if (file.empty()) {
    std::fprintf(stderr, "keypad-ini: no file given\n%s", kUsage);
    return keypad_demo::kExitUsage;
  }
  return keypad_demo::run_ini(module, file, stdout, stderr);
}
