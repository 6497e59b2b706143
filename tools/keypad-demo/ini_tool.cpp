// ini_tool.cpp - keypad-ini: the record the module loads from a
// configuration file, and why.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <cstdio>

#include "demo.h"
#include "ini_explain.h"
#include "textutil.h"

namespace keypad_demo {

int run_ini(const std::string& module, const std::string& file, FILE* out, FILE* err) {
  std::string text, e;
  struct stat st;
  if (!check_readable(file, &e) || stat(file.c_str(), &st) != 0) {
    std::fprintf(err, "keypad-ini: %s: cannot read: %s\n", file.c_str(), e.c_str());
    return kExitUsage;
  }
  // A FIFO or a device would block or never end; the module takes anything
  // but a regular file for no file, and so does this reading.
  const bool regular = S_ISREG(st.st_mode);
  if (regular && !read_file(file, &text, &e)) {
    std::fprintf(err, "keypad-ini: %s\n", e.c_str());
    return kExitUsage;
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
    using LoadFn = MultiFuncKeyInfo (*)();
    auto load = reinterpret_cast<LoadFn>(dlsym(host.module_handle(), "keypad_LoadMultiFuncKeyInfo"));
    if (!load) {
      std::fprintf(err, "keypad-ini: the module %s exports no keypad_LoadMultiFuncKeyInfo\n", path.c_str());
      return kExitRuntime;
    }
    host.set_ini_path(file);
    std::fflush(err);
    rec = load();
    host.unload();
  }

  IniReading reading;
  if (!regular) {
    reading.record = MultiFuncKeyInfo{0, 0, 0xFF, 0xFF, 0xFF};
    reading.findings.push_back({0, true, "not a regular file: the module takes it for no file, the feature is off"});
  } else if (text.size() > kIniMaxBytes) {
    reading.record = MultiFuncKeyInfo{0, 0, 0xFF, 0xFF, 0xFF};
    reading.findings.push_back({0, true, "larger than " + std::to_string(kIniMaxBytes) +
                                             " bytes: the module reads no file this large, the feature is off"});
  } else {
    reading = explain_ini(scan_ini(text), static_cast<int>(sizeof(long) * 8));
  }
  const MultiFuncKeyInfo& exp = reading.record;
  if (exp.bEnable != rec.bEnable || exp.u32TimeBound != rec.u32TimeBound ||
      exp.u8NorvikKeycode != rec.u8NorvikKeycode || exp.u8OriKeycode != rec.u8OriKeycode ||
      exp.u8ExtKeycode != rec.u8ExtKeycode) {
    reading.findings.push_back(
        {0, true, "the module loads another record than this reading explains; it expected:\n" + format_record(exp)});
  }

  std::fprintf(out, "%s: keypad_LoadMultiFuncKeyInfo() loads\n%s", file.c_str(), format_record(rec).c_str());
  for (const auto& f : reading.findings) std::fprintf(out, "%s\n", format_finding(file, f).c_str());
  const int n = reading.warnings();
  std::fprintf(out, "%s: %d warning%s\n", file.c_str(), n, n == 1 ? "" : "s");
  std::fflush(out);
  return n ? kExitWarnings : kExitOk;
}

}  // namespace keypad_demo
