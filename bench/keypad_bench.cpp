// keypad_bench - Google Benchmark of the calls that other code makes into the
// module: the keymap query (GetKeymapEntry, as the input core makes it at
// open and at will), driver_set_keypad_conf, the configuration loader on a
// typical file and on a missing one, and the multi-function controller.  The
// module is loaded through the desktop host; no device is open, so no
// polling thread competes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_support.h"
#include "keypad_host.h"

using keypad_host::Host;
using namespace keypad_bench;

namespace {

Host* g_host = nullptr;
TempIni* g_ini = nullptr;

void BM_KeymapEntry(benchmark::State& state) {
  const InputDriverFuncs* funcs = g_host->funcs();
  Exports x = exports_of(*g_host);
  x.set_keypad_conf(keymap, 10000);
  DFBInputDeviceKeymapEntry entry;
  std::memset(&entry, 0, sizeof entry);
  int code = 0;
  for (auto _ : state) {
    entry.code = code;
    funcs->GetKeymapEntry(g_host->device(), nullptr, &entry);
    benchmark::DoNotOptimize(entry.symbols[0]);
    code = (code + 1) & 0xff;
  }
}
BENCHMARK(BM_KeymapEntry);

// The 256 entries of the device's keymap, as the input core reads them at open.
void BM_KeymapAll256(benchmark::State& state) {
  const InputDriverFuncs* funcs = g_host->funcs();
  Exports x = exports_of(*g_host);
  x.set_keypad_conf(keymap, 10000);
  DFBInputDeviceKeymapEntry entry;
  std::memset(&entry, 0, sizeof entry);
  for (auto _ : state) {
    for (int code = 0; code < 256; code++) {
      entry.code = code;
      funcs->GetKeymapEntry(g_host->device(), nullptr, &entry);
      benchmark::DoNotOptimize(entry.symbols[0]);
    }
  }
}
BENCHMARK(BM_KeymapAll256);

void BM_SetKeypadConf(benchmark::State& state) {
  Exports x = exports_of(*g_host);
  uint32_t interval = 0;
  for (auto _ : state) {
    x.set_keypad_conf(keymap, interval++);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SetKeypadConf);

void BM_LoadTypicalFile(benchmark::State& state) {
  Exports x = exports_of(*g_host);
  g_host->set_ini_path(g_ini->path());
  for (auto _ : state) {
    MultiFuncKeyInfo info = x.load_multi_func_key_info();
    benchmark::DoNotOptimize(info);
  }
  if (!x.load_multi_func_key_info().bEnable) state.SkipWithError("the typical file did not enable the feature");
}
BENCHMARK(BM_LoadTypicalFile)->Unit(benchmark::kMicrosecond);

void BM_LoadMissingFile(benchmark::State& state) {
  Exports x = exports_of(*g_host);
  g_host->set_ini_path(g_ini->missing());
  for (auto _ : state) {
    MultiFuncKeyInfo info = x.load_multi_func_key_info();
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_LoadMissingFile)->Unit(benchmark::kMicrosecond);

void BM_MultiFuncKeyCtrlWait(benchmark::State& state) {
  Exports x = exports_of(*g_host);
  const MultiFuncKeyInfo info = {1, 3000000, kTrigger, 0x15, 0x46};
  unsigned char key = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x.multi_func_key_ctrl(4 /* MFK_WAIT */, info, &key));
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_MultiFuncKeyCtrlWait);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Host host;
  load(host, keypad_host::Pace::Stepped);
  TempIni ini(kTypicalIni);
  g_host = &host;
  g_ini = &ini;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_host = nullptr;
  g_ini = nullptr;
  return 0;
}
