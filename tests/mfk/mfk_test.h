// mfk_test.h - what the multi-function key tests share: the module's loader,
// controller and timing globals looked up in the loaded module, the record's
// comparison, and a capture of both standard streams.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "keypad_test.h"

inline bool operator==(const MultiFuncKeyInfo& a, const MultiFuncKeyInfo& b) {
  return keypad_host::same_record(a, b);
}

void PrintTo(const MultiFuncKeyInfo& r, std::ostream* os);
void PrintTo(const KeypadTimingSnapshot& t, std::ostream* os);

namespace mfk_test {

// The record of a configuration that leaves the feature off.
constexpr MultiFuncKeyInfo kOff = KEYPAD_MFK_OFF_RECORD;

inline MultiFuncKeyInfo on(uint32_t bound, uint8_t trigger, uint8_t short_code, uint8_t long_code) {
  return MultiFuncKeyInfo{1, bound, trigger, short_code, long_code};
}

using keypad_test::capture_output;
using keypad_test::Output;
using Exports = keypad_host::ModuleExports;
using Timing = KeypadTimingSnapshot;

// The module loaded through the host (ModuleTest), with its exports at hand.
class MfkTest : public keypad_test::ModuleTest {
 protected:
  void SetUp() override;

  // Write `content` as the configuration file the module reads.
  void write_ini(const std::string& content) {
    ini_.write(content);
    host.set_ini_path(ini_.path());
  }
  // Call the module's loader, checking that it printed nothing.
  MultiFuncKeyInfo load_quietly();
  Timing timing() const;
  void set_timing(const Timing& t);

  Exports x;
  keypad_test::TempFile ini_;
};

}  // namespace mfk_test
