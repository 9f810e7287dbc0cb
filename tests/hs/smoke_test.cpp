/*
 * Checks how a 32-bit status code splits into error flag, group and number.
 */
#include <gtest/gtest.h>

#include "hs.h"
#include "testkit.h"

TEST(StatusCode, FieldsOfTheCode) {
  struct Case {
    hs_int32_t rc;
    bool err;
    int group;
    int number;
  };
  // Number is 200 times the second-lowest byte plus the lowest: 0x0407 gives 4 * 200 + 7 = 807.
  const Case cases[] = {
      {(hs_int32_t)0x80010003, true, 1, 3},
      {(hs_int32_t)0x80000407, true, 0, 807},
      {(hs_int32_t)0x00040031, false, 4, 49},
      {(hs_int32_t)0x80000216, true, 0, 422},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hsrciserr(c.rc), c.err) << std::hex << c.rc;
    EXPECT_EQ(hsrcgroup(c.rc), c.group) << std::hex << c.rc;
    EXPECT_EQ(hsrcnumber(c.rc), c.number) << std::hex << c.rc;
  }
}
