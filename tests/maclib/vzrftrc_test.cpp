/*
 * Checks that vzrftrc rebuilds bit for bit the same double as hsrftrc from values cut by hscftrc
 * to 0 through 8 bytes, then checks one fixed two-byte value.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "hsnum.h"
#include "vzrftrc.h"

TEST(Vzrftrc, SameAsTheHostSupportReader) {
  const double values[] = {1.0, 0.1, -2.5e300, 0.0};
  for (double v : values) {
    for (int len = 0; len <= 8; len++) {
      unsigned char b[8];
      hscftrc(v, b, len);
      double a = 9, h = 9;
      EXPECT_EQ(vzrftrc(b, len, &a), 0);
      hsrftrc(b, len, &h);
      EXPECT_EQ(memcmp(&a, &h, 8), 0) << v << " " << len;
    }
  }
  // The two highest bytes of 1.0, which is 0x3FF0 followed by zeros, in little-endian order.
  unsigned char b[2] = {0xF0, 0x3F};
  double d;
  vzrftrc(b, 2, &d);
  EXPECT_EQ(d, 1.0);
}
