// The module called from C through its public header.
#include <cstddef>

#include "c_caller.h"
#include "mfk_test.h"

namespace {

using CCaller = mfk_test::MfkTest;

TEST(CLayout, MatchesCxx) {
  CLayout c;
  c_caller_layout(&c);
  EXPECT_EQ(c.size, sizeof(MultiFuncKeyInfo));
  EXPECT_EQ(c.align, alignof(MultiFuncKeyInfo));
  EXPECT_EQ(c.off_enable, offsetof(MultiFuncKeyInfo, bEnable));
  EXPECT_EQ(c.off_bound, offsetof(MultiFuncKeyInfo, u32TimeBound));
  EXPECT_EQ(c.off_norvik, offsetof(MultiFuncKeyInfo, u8NorvikKeycode));
  EXPECT_EQ(c.off_ori, offsetof(MultiFuncKeyInfo, u8OriKeycode));
  EXPECT_EQ(c.off_ext, offsetof(MultiFuncKeyInfo, u8ExtKeycode));
}

TEST_F(CCaller, LoadsAndControlsThroughTheHeader) {
  write_ini(
      "[MultiFuncKeypad]\nMultiFuncKeypadSelect = 3\nMultiFuncTimebound = 4295\n"
      "u8NorvikKeycode_3 = 0x81\nu8OriKeycode_3 = 0x7F\nu8ExtKeycode_3 = 0xFE\n");
  const CExpect want{1, 32704u, 0x81, 0x7F, 0xFE};
  char err[200] = "";
  EXPECT_EQ(c_caller_run(host.module_handle(), &want, err, sizeof err), 1) << err;
}

TEST_F(CCaller, OffRecordThroughTheHeader) {
  host.set_ini_path(ini_.missing_path());
  const CExpect want = KEYPAD_MFK_OFF_RECORD;
  char err[200] = "";
  EXPECT_EQ(c_caller_run(host.module_handle(), &want, err, sizeof err), 1) << err;
}

}  // namespace
