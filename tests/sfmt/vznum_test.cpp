// The digit generators on their edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "numtest.h"
#include "vznum.h"

namespace vznum_test {

std::string Ff(double x, int w, int* zro) {
  char buf[80];
  memset(buf, '#', sizeof buf);
  wzfmff(x, w, zro, buf);
  EXPECT_EQ(buf[w > 0 ? w : 0], '#');
  return std::string(buf, w > 0 ? (size_t)w : 0);
}

std::string If(double x, int* n) {
  char buf[VZ_MAXIDIG + 8];
  memset(buf, '#', sizeof buf);
  *n = wzfmif(x, buf);
  const int len = *n > 0 ? *n : 0;
  EXPECT_EQ(buf[len], '#');
  return std::string(buf, (size_t)len);
}

TEST(Wzfmff, Table) {
  int zro = -1;
  EXPECT_EQ(Ff(0.125, 5, &zro), "12500");
  EXPECT_EQ(zro, 3);
  EXPECT_EQ(Ff(-1.25, 2, &zro), "75");  // the distance above -2
  EXPECT_EQ(zro, 2);
  EXPECT_EQ(Ff(0.5, 1, &zro), "5");
  EXPECT_EQ(Ff(0.1, 20, &zro), "10000000000000000555");
  EXPECT_EQ(zro, 20);
  EXPECT_EQ(Ff(1.0 / 3.0, 17, &zro), "33333333333333331");
  // Integral values, zero, infinities and missing values: all "0".
  for (double x : {0.0, -0.0, 7.0, -7.0, 1e300, (double)INFINITY, (double)-INFINITY, DoubleOf(kDot),
                   DoubleOf(MissBits('A')), DoubleOf(0x7FF8000000000000ull)}) {
    zro = -1;
    EXPECT_EQ(Ff(x, 6, &zro), "000000") << x;
    EXPECT_EQ(zro, 0) << x;
  }
  EXPECT_EQ(Ff(0.5, 0, &zro), "");
  EXPECT_EQ(zro, 0);
  // A negative value just below 0: its distance above -1 rounds to 1; the
  // digits are those of the largest double below 1, not a shift by a
  // negative count.
  for (double x : {-5e-324, -1e-300, -1e-17}) {
    EXPECT_EQ(Ff(x, 20, &zro), "99999999999999988897") << x;
    EXPECT_EQ(zro, 20) << x;
  }
  // A fraction of 2^-30: thirty digits of leading zeros and digits after.
  EXPECT_EQ(Ff(std::ldexp(1.0, -30), 20, &zro), "00000000093132257461");
}

TEST(Wzfmif, Table) {
  int n = 0;
  EXPECT_EQ(If(0.5, &n), "");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(If(-5, &n), "");
  EXPECT_EQ(If(DoubleOf(0x7FF8000000000000ull), &n), "");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(If(DoubleOf(kDot), &n), "");
  EXPECT_EQ(If(1234567890123.0, &n), "1234567890123");
  EXPECT_EQ(n, 13);
  EXPECT_EQ(If(1.0, &n), "1");
  EXPECT_EQ(If(9.99, &n), "9");
  EXPECT_EQ(If(std::ldexp(1.0, 64), &n), "18446744073709551616");
  EXPECT_EQ(If(1e36, &n), "1000000000000000042420637374017961984");
  EXPECT_EQ(n, VZ_MAXIDIG);
  EXPECT_EQ(If(std::nextafter(std::ldexp(1.0, 120), 0.0), &n), "1329227995784915725329854470603931648");
  // 2^120 and above, infinities: nothing, -1.
  EXPECT_EQ(If(std::ldexp(1.0, 120), &n), "");
  EXPECT_EQ(n, -1);
  EXPECT_EQ(If(INFINITY, &n), "");
  EXPECT_EQ(n, -1);
}

}  // namespace vznum_test
