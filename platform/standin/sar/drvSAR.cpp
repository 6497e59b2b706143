// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// libdrvSAR.so stand-in: the keypad read reports what its feed says.
#include "drvSAR.h"

#include <deque>
#include <mutex>

namespace {

// Keypad reads are answered from one mutex-guarded feed, which the extern "C" control functions
// fill and query. A read goes to the installed source if there is one, otherwise takes the oldest
// queued outcome, otherwise repeats the idle one. While a source is set, queued outcomes stay
// pending.
struct Outcome {
  int result;
  int key;
  int repeat;
};

struct Feed {
  std::mutex lock;
  std::deque<Outcome> queue;
  Outcome idle{0, SAR_STUB_LEAVE, SAR_STUB_LEAVE};
  SarStubSource source = nullptr;
  void* ctx = nullptr;
  uint64_t reads = 0;
};

Feed& feed() {
  static Feed f;
  return f;
}

void apply(const Outcome& o, uint8_t* key, uint8_t* repeat) {
  // Compared as a full int before narrowing: -1 leaves the caller's byte alone, while 255 is
  // stored as 0xff.
  if (o.key != SAR_STUB_LEAVE) *key = static_cast<uint8_t>(o.key);
  if (o.repeat != SAR_STUB_LEAVE) *repeat = static_cast<uint8_t>(o.repeat);
}

}  // namespace

extern "C" int KDrv_SAR_Kpd_GetKeyCode(uint8_t* pu8Key, uint8_t* pu8Repeat) {
  Feed& f = feed();
  SarStubSource source;
  void* ctx;
  Outcome o;
  {
    std::lock_guard<std::mutex> g(f.lock);
    // Counted before the outcome is chosen, so reads answered by a source count too.
    f.reads++;
    source = f.source;
    ctx = f.ctx;
    if (!source) {
      if (!f.queue.empty()) {
        o = f.queue.front();
        f.queue.pop_front();
      } else {
        o = f.idle;
      }
    }
  }
  // Runs with the lock released, so a source can push to or query the feed without deadlocking on
  // the non-recursive mutex. ctx must outlive any read still under way when the source is replaced
  // or reset.
  if (source) return source(ctx, pu8Key, pu8Repeat);
  apply(o, pu8Key, pu8Repeat);
  return o.result;
}

extern "C" void sar_stub_push(int result, int key, int repeat) {
  Feed& f = feed();
  std::lock_guard<std::mutex> g(f.lock);
  f.queue.push_back({result, key, repeat});
}

extern "C" void sar_stub_set_idle(int result, int key, int repeat) {
  Feed& f = feed();
  std::lock_guard<std::mutex> g(f.lock);
  f.idle = {result, key, repeat};
}

extern "C" void sar_stub_set_source(SarStubSource source, void* ctx) {
  Feed& f = feed();
  std::lock_guard<std::mutex> g(f.lock);
  f.source = source;
  f.ctx = ctx;
}

extern "C" uint64_t sar_stub_reads(void) {
  Feed& f = feed();
  std::lock_guard<std::mutex> g(f.lock);
  return f.reads;
}

extern "C" unsigned sar_stub_pending(void) {
  Feed& f = feed();
  std::lock_guard<std::mutex> g(f.lock);
  return static_cast<unsigned>(f.queue.size());
}

extern "C" void sar_stub_reset(void) {
  Feed& f = feed();
  std::lock_guard<std::mutex> g(f.lock);
  f.queue.clear();
  f.idle = {0, SAR_STUB_LEAVE, SAR_STUB_LEAVE};
  f.source = nullptr;
  f.ctx = nullptr;
  f.reads = 0;
}
