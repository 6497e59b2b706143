// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keypad_bench - Google Benchmark of the calls that other code makes into the
// module: the keymap query (GetKeymapEntry, as the input core makes it at
// open and at will), driver_set_keypad_conf, the configuration loader on a
// typical file, on the largest accepted one and on a missing one, and the
// multi-function controller.  The module is loaded through the desktop host;
// no device is open, so no polling thread competes.  Last, in real time, a
// close that comes as the polling thread begins its start-up load (the close
// waits for the rest of the load).
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "bench_support.h"
#include "keypad_host_probe.h"

using Host = keypad_host::TestHost;
using namespace keypad_bench;

namespace {

Host* g_host = nullptr;
TempIni* g_ini = nullptr;
TempIni* g_largest = nullptr;
TempIni* g_comments = nullptr;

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

void BM_LoadLargestFile(benchmark::State& state) {
  Exports x = exports_of(*g_host);
  g_host->set_ini_path(g_largest->path());
  for (auto _ : state) {
    MultiFuncKeyInfo info = x.load_multi_func_key_info();
    benchmark::DoNotOptimize(info);
  }
  if (!x.load_multi_func_key_info().bEnable) state.SkipWithError("the largest file did not enable the feature");
  unsigned keys = 0;
  largest_ini(&keys);
  state.SetLabel("keys=" + std::to_string(keys));
}
BENCHMARK(BM_LoadLargestFile)->Unit(benchmark::kMicrosecond);

void BM_LoadCommentFile(benchmark::State& state) {
  Exports x = exports_of(*g_host);
  g_host->set_ini_path(g_comments->path());
  for (auto _ : state) {
    MultiFuncKeyInfo info = x.load_multi_func_key_info();
    benchmark::DoNotOptimize(info);
  }
  if (!x.load_multi_func_key_info().bEnable) state.SkipWithError("the file of comments did not enable the feature");
}
BENCHMARK(BM_LoadCommentFile)->Unit(benchmark::kMicrosecond);

// Open (real time), wait until the polling thread has opened the
// configuration file, then time the close alone.  Counter max_us: the
// longest close.
void BM_CloseDuringLoad(benchmark::State& state, TempIni* const* file) {
  using Stage = Host::ConfigStage;
  g_host->unload();
  load(*g_host, keypad_host::Pace::Real);
  g_host->set_config(keymap, 10000);
  g_host->set_ini_path((*file)->path());
  std::atomic<bool> loading{false};
  g_host->on_config([&](Stage stage) {
    if (stage == Stage::Opened) loading.store(true);
  });
  double longest = 0;
  for (auto _ : state) {
    loading.store(false);
    {
      QuietStdout quiet;
      if (g_host->open() != KEYPAD_DFB_OK) state.SkipWithError("open failed");
    }
    while (!loading.load()) sched_yield();
    const uint64_t t0 = now_ns();
    g_host->close();
    const double s = static_cast<double>(now_ns() - t0) / 1e9;
    state.SetIterationTime(s);
    longest = std::max(longest, s);
  }
  state.SetLabel("max_us=" + std::to_string(longest * 1e6));
  g_host->on_config(nullptr);
  g_host->unload();
  load(*g_host, keypad_host::Pace::Stepped);
}
BENCHMARK_CAPTURE(BM_CloseDuringLoad, typical, &g_ini)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CloseDuringLoad, comments, &g_comments)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CloseDuringLoad, largest, &g_largest)->UseManualTime()->Unit(benchmark::kMicrosecond);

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
  TempIni largest(largest_ini());
  TempIni comments(comments_ini());
  g_host = &host;
  g_comments = &comments;
  g_ini = &ini;
  g_largest = &largest;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_host = nullptr;
  g_ini = nullptr;
  g_largest = nullptr;
  g_comments = nullptr;
  return 0;
}
