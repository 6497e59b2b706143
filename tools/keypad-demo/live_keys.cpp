// live_keys.cpp - the keypad as keypad-demo --live feeds it from the terminal.
#include "live_keys.h"

#include <algorithm>

namespace keypad_demo {

bool LiveKeys::typed(int code, uint64_t now) {
  if (code == key_ && now < until_) {
    until_ = std::max(until_, now + gap_us);
    return false;
  }
  key_ = code;
  down_since_ = now;
  until_ = now + hold_us;
  return true;
}

bool LiveKeys::report(uint64_t now, int* code, int* repeat) const {
  if (key_ < 0 || now >= until_ || now < down_since_) return false;
  *code = key_;
  *repeat = repeat_after_us != kNever && now - down_since_ >= repeat_after_us ? 1 : 0;
  return true;
}

}  // namespace keypad_demo
