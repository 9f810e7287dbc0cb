#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <vector>

#include "hscrypt.h"
#include "tkbits.h"
#include "tkmix.h"
#include "znum.h"
#include "ztrans.h"

namespace znum_test {

#include "zvectors.inc"

using testkit::BitsOf;
using testkit::DoubleOf;
TEST(Pow10, TableAndSquaring) {
  EXPECT_EQ(zpow10(0), 1.0);
  EXPECT_EQ(zpow10(17), 1e17);
  EXPECT_EQ(zpow10(-3), 1.0 / 1000.0);
  EXPECT_EQ(zpow10(8), 1e8);
  EXPECT_EQ(zpow10(22), 1e22);
  EXPECT_EQ(zpow10(400), INFINITY);
  EXPECT_EQ(BitsOf(zpow10(-400)), 0u);
  EXPECT_EQ(zpow10(INT32_MIN), 0.0);
  EXPECT_TRUE(std::isfinite(zpow10(308)));
  EXPECT_GT(zpow10(-308), 0.0);
}

TEST(ExpB2, SplitsLikeFrexp) {
  int e = 99;
  EXPECT_EQ(zexpb2(8.0, &e), 0.5);
  EXPECT_EQ(e, 4);
  EXPECT_EQ(zexpb2(0.0, &e), 0.0);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(zexpb2(-0.75, &e), -0.75);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(zexpb2(std::ldexp(1.0, -1074), &e), 0.5);
  EXPECT_EQ(e, -1073);
  EXPECT_EQ(BitsOf(zexpb2(DoubleOf(Z_MISS_BITS_DOT), &e)), Z_MISS_BITS_DOT);
  EXPECT_EQ(e, 0);
}

TEST(Power, TableOfCases) {
  const double dot = DoubleOf(Z_MISS_BITS_DOT);
  struct Case {
    double x, y, want;
    int rc;
  };
  const Case cases[] = {
      {0, 2, 0, 0},
      {0, 0, dot, 3},
      {0, -1, dot, 3},
      {-8, 1.0 / 3.0, dot, 2},
      {-2, 3, -8, 0},
      {-2, 2, 4, 0},
      {-2, -1, -0.5, 0},
      {1, 1e300, 1, 0},
      {-1, 1e300, dot, 2},
      {-1, 3, -1, 0},
      {-1, 4, 1, 0},
      {10, 400, dot, 1},
      {10, -400, 0, 0},
      {0.5, 1e200, 0, 0},
      {0.5, -1e200, dot, 1},
      {3, 1e200, dot, 1},
      {7, 1, 7, 0},
      {7, 0, 1, 0},
      {2, 10, 1024, 0},
      {2, -2, 0.25, 0},
      {1.5, 10, 57.6650390625, 0},
      {1.5, 100.5, std::pow(1.5, 100.5), 0},
      {2, 0.5, std::pow(2.0, 0.5), 0},
      {INFINITY, 2, dot, 1},
      {INFINITY, -2, 0, 0},
      {-INFINITY, 0.5, dot, 2},
      {dot, 2, dot, 2},
      {2, dot, dot, 2},
  };
  for (const Case& c : cases) {
    int rc = -1;
    double r = zpower(c.x, c.y, &rc);
    EXPECT_EQ(rc, c.rc) << c.x << "^" << c.y;
    EXPECT_EQ(BitsOf(r), BitsOf(c.want)) << c.x << "^" << c.y << " = " << r;
  }
}

TEST(Power, TrapsStayQuietAndTheCallersModeIsKept) {
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  int rc;
  double dot = DoubleOf(Z_MISS_BITS_DOT);
  double a = zpow10(400), b = zpow10(-400), c = zpower(dot, 2, &rc), d = zpower(10, -300, &rc),
         e = zpower(1.0000001, 7e9, &rc), f = zpow10(-308), g = zpow10(-320), h = zpow10(308);
  int enabled = fegetexcept();
  fedisableexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(enabled, FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  EXPECT_EQ(a, INFINITY);
  EXPECT_EQ(b, 0.0);
  EXPECT_EQ(BitsOf(c), Z_MISS_BITS_DOT);
  EXPECT_GT(d, 0.0);
  EXPECT_TRUE(std::isfinite(e));
  EXPECT_GT(f, 0.0);
  EXPECT_EQ(g, 0.0);  // 10^320 overflows, its reciprocal is 0
  EXPECT_TRUE(std::isfinite(h));
}

TEST(Uniform, StepsTheGeneratorExactly) {
  int64_t seed = 1;
  EXPECT_EQ(zranuni(&seed), 397204094.0 / 2147483647.0);
  EXPECT_EQ(seed, 397204094);
  for (const RanCase& c : kRan) {
    int64_t s = c.seed;
    double r = zranuni(&s);
    EXPECT_EQ(s, c.next) << c.seed;
    EXPECT_EQ(r, (double)c.next / 2147483647.0);
    EXPECT_GT(r, 0.0);
    EXPECT_LT(r, 1.0);
  }
}

// Every seed from 1 to 2^31 - 2, in slices: seed s must give a * s mod m,
// which the reference keeps by adding a (mod m) from one seed to the next.
// The whole range (RYXO_TEST_EXHAUSTIVE=1) takes 25 s of processor time
// under the sanitizers (minutes on a busy machine); by default each slice
// checks its two ends and windows at places that change with the run's
// seed, 1.2% of the slice in all.
class UniformAllSeeds : public ::testing::TestWithParam<int> {};

// Seeds [lo, hi) against the reference; the first wrong one, or 0.
uint32_t FirstWrongSeed(uint32_t lo, uint32_t hi, uint32_t* bad) {
  const uint32_t m = HS_RAN_MODULUS, a = HS_RAN_MULTIPLIER;
  uint32_t want = (uint32_t)((uint64_t)a * lo % m);
  uint32_t first_bad = 0;
  for (uint32_t s = lo; s < hi; s++) {
    uint32_t got = hsran32step((int32_t)s);
    uint32_t got6 = hsran32v6step(s);
    if (got != want || got6 != want) {
      if (!*bad) first_bad = s;
      ++*bad;
    }
    want += a;
    if (want >= m) want -= m;
  }
  return first_bad;
}

TEST_P(UniformAllSeeds, EverySeedOfTheSlice) {
  constexpr uint32_t kSlices = 8;
  const uint32_t m = HS_RAN_MODULUS;
  const uint32_t lo = 1 + (uint32_t)((uint64_t)(m - 1) * (uint32_t)GetParam() / kSlices);
  const uint32_t hi = 1 + (uint32_t)((uint64_t)(m - 1) * ((uint32_t)GetParam() + 1) / kSlices);
  uint32_t bad = 0, first_bad = 0;
  if (testkit::Exhaustive()) {
    first_bad = FirstWrongSeed(lo, hi, &bad);
  } else {
    // The slice's first and last 2^16 seeds, and 2^16 at a place of each
    // of 48 equal parts of it that changes with the run's seed.
    constexpr uint32_t kWindow = 1u << 16, kParts = 48;
    const uint32_t part = (hi - lo) / kParts;
    std::vector<uint32_t> starts = {lo, hi - kWindow};
    for (uint32_t w = 0; w < kParts; w++)
      starts.push_back(lo + w * part +
                       (uint32_t)(testkit::Mix(testkit::TestSeed() * kSlices + (uint64_t)GetParam(), w) %
                                  (part - kWindow)));
    for (uint32_t s : starts) {
      const uint32_t f = FirstWrongSeed(s, s + kWindow, &bad);
      if (!first_bad) first_bad = f;
    }
    // The parts' windows alone, which do not overlap, cover 1% of the slice.
    EXPECT_GE((uint64_t)kParts * kWindow * 100, (uint64_t)(hi - lo));
  }
  EXPECT_EQ(bad, 0u) << "first wrong seed " << first_bad;
}

INSTANTIATE_TEST_SUITE_P(Slices, UniformAllSeeds, ::testing::Range(0, 8));

TEST(Missing, TestedByTopBits) {
  for (int c = 0; c < 128; c++) EXPECT_EQ(zmiss(missing_tbl.value[c]), 1);
  EXPECT_EQ(zmiss(DoubleOf(0xFFFF000000000001ull)), 1);
  EXPECT_EQ(zmiss(DoubleOf(0x7FF8000000000000ull)), 0);
  EXPECT_EQ(zmiss(DoubleOf(0xFFF8000000000000ull)), 0);
  EXPECT_EQ(zmiss(INFINITY), 0);
  EXPECT_EQ(zmiss(-INFINITY), 0);
  EXPECT_EQ(zmiss(0.0), 0);
  EXPECT_EQ(BitsOf(zmissv('b')), Z_MISS_BITS_A - 0x10000000000ull);
  EXPECT_EQ(BitsOf(zmissv('3')), Z_MISS_BITS_DOT);
  EXPECT_EQ(BitsOf(zmissv('-')), Z_MISS_BITS_UNDERSCORE);
  EXPECT_EQ(BitsOf(zmissv(-1)), 0u);
  EXPECT_EQ(BitsOf(zmissv(128)), Z_MISS_BITS_DOT);
  EXPECT_EQ(BitsOf(zmissv(-2)), Z_MISS_BITS_DOT);
}

}  // namespace znum_test
