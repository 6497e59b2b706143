/*
 * Makes failed comparisons readable and gives the tests quiet access to the loaded module; SetUp
 * must fill x before the loader or timing helpers use it.
 */
#include "mfk_test.h"

#include <unistd.h>

#include <cstdio>

void PrintTo(const MultiFuncKeyInfo& r, std::ostream* os) {
  // Ten digits for each %u and two per code make 67 characters, so 96 leave room for the
  // terminator.
  char buf[96];
  std::snprintf(buf, sizeof buf, "{bEnable %u, u32TimeBound %u, codes 0x%02X 0x%02X 0x%02X}", r.bEnable,
                r.u32TimeBound, r.u8NorvikKeycode, r.u8OriKeycode, r.u8ExtKeycode);
  *os << buf;
}

// The casts print a byte-wide field as a number; streamed directly, 1 would come out as a control
// character.
void PrintTo(const KeypadTimingSnapshot& t, std::ostream* os) {
  *os << "{handling " << unsigned(t.handling) << ", begin " << t.begin << ", elapsed " << t.elapsed << ", current "
      << t.current << ", preRepeat " << unsigned(t.pre_repeat) << "}";
}

namespace mfk_test {

void MfkTest::SetUp() {
  ModuleTest::SetUp();
  // A fatal failure in the base SetUp only returns from that function, so without this check the
  // lookup would still run.
  if (HasFatalFailure()) return;
  x = host.exports();
  ASSERT_TRUE(x.complete());
}

MultiFuncKeyInfo MfkTest::load_quietly() {
  MultiFuncKeyInfo r{};
  // The record leaves through the captured reference, since capture_output returns the streams'
  // text.
  const Output o = capture_output([&] { r = x.load_multi_func_key_info(); });
  // EXPECT, because ASSERT cannot be used in a function that returns a value; the record is
  // returned even after a mismatch.
  EXPECT_EQ(o.out, "") << "the loader wrote to standard output";
  EXPECT_EQ(o.err, "") << "the loader wrote to standard error";
  return r;
}

// The polling thread, the only writer, is parked in its sleep (or absent)
// whenever a test looks.
Timing MfkTest::timing() const { return keypad_host::read_timing(x); }

void MfkTest::set_timing(const Timing& t) { keypad_host::write_timing(x, t); }

}  // namespace mfk_test
