// The bridge's device-side host, held to the host core's import table as the
// desktop host is (ModuleFile.EveryImportIsBoundByTheHostOrHarmless): loaded
// into a link namespace of its own, as the bridge loads it, it binds or
// lists every import of the module.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devhost.h"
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

  char err[1024] = "";
  ASSERT_EQ(api->load(KEYPAD_MODULE, KDH_PACE_STEPPED, KDH_SAR_KEYPAD, "/nonexistent/keypadCode.ini", err, sizeof err),
            0)
      << err;
  std::vector<std::string> bound;
  const size_t count = api->bound_imports(add_name, &bound);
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

}  // namespace
