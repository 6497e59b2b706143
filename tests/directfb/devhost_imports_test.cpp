// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// The test build of the bridge's device-side host, held to the host core's
// import table as the desktop host is
// (ModuleFile.EveryImportIsBoundByTheHostOrHarmless): loaded into a link
// namespace of its own, as the bridge loads it, it binds or lists every
// import of the module.  And the installed devhost's own definitions, which
// the module's imports resolve to by ordinary linking.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devhost.h"
#include "devhost_test.h"
#include "import_guard.h"

namespace {

void add_name(void* ctx, const char* name) { static_cast<std::vector<std::string>*>(ctx)->push_back(name); }

TEST(DevhostImports, EveryImportIsBoundByTheHostOrHarmless) {
  void* ns = dlmopen(LM_ID_NEWLM, KEYPAD_DEVHOST, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(ns, nullptr) << dlerror();
  auto get = reinterpret_cast<const KdhApi* (*)()>(dlsym(ns, "kdh_api"));
  ASSERT_NE(get, nullptr) << dlerror();
  const KdhApi* api = get();
  ASSERT_EQ(api->version, KDH_API_VERSION);
  auto get_test = reinterpret_cast<const KdhTestApi* (*)()>(dlsym(ns, "kdh_test_api"));
  ASSERT_NE(get_test, nullptr) << dlerror();
  const KdhTestApi* test = get_test();
  ASSERT_EQ(test->version, KDH_TEST_API_VERSION);

  char err[1024] = "";
  test->configure(KDH_PACE_STEPPED, KDH_SAR_KEYPAD, "/nonexistent/keypadCode.ini");
  ASSERT_EQ(api->load(KEYPAD_MODULE, 0, err, sizeof err), 0) << err;
  std::vector<std::string> bound;
  const size_t count = test->bound_imports(add_name, &bound);
  EXPECT_EQ(count, bound.size());
  EXPECT_NE(std::find(bound.begin(), bound.end(), "usleep"), bound.end());

  // The module as that namespace holds it.
  Lmid_t lmid = 0;
  ASSERT_EQ(dlinfo(ns, RTLD_DI_LMID, &lmid), 0) << dlerror();
  void* module = dlmopen(lmid, KEYPAD_MODULE, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr) << dlerror();
  std::vector<std::string> imports;
  ASSERT_TRUE(khc_imported_names(module, add_name, &imports));
  dlclose(module);
  std::sort(imports.begin(), imports.end());
  imports.erase(std::unique(imports.begin(), imports.end()), imports.end());
  ASSERT_FALSE(imports.empty());
  for (const std::string& name : keypad_test::unguarded_imports(imports, bound))
    ADD_FAILURE() << "the module imports " << name
                  << ", which the device-side host neither binds nor lists as harmless";
  api->unload();
}

// The installed devhost is the namespace's first object, so the module's
// iniparser_getint is the devhost's: the configuration's numbers read with
// the device's 32-bit long when the bridge asks for it (KYVORKEYPAD_LONG=32),
// else as iniparser reads them with this machine's long.
TEST(InstalledDevhost, ReadsTheConfigurationWithTheLongAskedFor) {
  char path[] = "/tmp/devhost-long-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string ini =
      "[k]\nbig = 4294967297\nsmall = -4294967297\nmax = 0x7fffffff\nplain = 12\n";
  ASSERT_EQ(write(fd, ini.data(), ini.size()), static_cast<ssize_t>(ini.size()));
  close(fd);

  void* ns = dlmopen(LM_ID_NEWLM, KEYPAD_INSTALLED_DEVHOST, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(ns, nullptr) << dlerror();
  auto get = reinterpret_cast<const KdhApi* (*)()>(dlsym(ns, "kdh_api"));
  ASSERT_NE(get, nullptr) << dlerror();
  EXPECT_EQ(dlsym(ns, "kdh_test_api"), nullptr);
  const KdhApi* api = get();
  using Load = void* (*)(const char*);
  using GetInt = int (*)(const void*, const char*, int);
  using Free = void (*)(void*);
  auto load = reinterpret_cast<Load>(dlsym(ns, "iniparser_load"));
  auto getint = reinterpret_cast<GetInt>(dlsym(ns, "iniparser_getint"));
  auto freedict = reinterpret_cast<Free>(dlsym(ns, "iniparser_freedict"));
  ASSERT_TRUE(load && getint && freedict);
  Dl_info where{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(getint), &where), 0);
  EXPECT_NE(std::string(where.dli_fname).find("libkyvorkeypad_devhost.so"), std::string::npos) << where.dli_fname;

  struct Case {
    const char* key;
    int device, native;
  };
  const bool wide = sizeof(long) > 4;
  const Case cases[] = {
      {"k:big", INT_MAX, wide ? 1 : INT_MAX},
      {"k:small", INT_MIN, wide ? -1 : INT_MIN},
      {"k:max", INT_MAX, INT_MAX},
      {"k:plain", 12, 12},
      {"k:absent", -7, -7},
  };
  for (int bits : {32, 0}) {
    char err[1024] = "";
    ASSERT_EQ(api->load(KEYPAD_MODULE, bits, err, sizeof err), 0) << err;
    void* d = load(path);
    ASSERT_NE(d, nullptr);
    for (const Case& c : cases)
      EXPECT_EQ(getint(d, c.key, -7), bits == 32 ? c.device : c.native) << c.key << " with long_bits " << bits;
    freedict(d);
    api->unload();
  }
  unlink(path);
}

}  // namespace
