// The special functions against mpmath's values (zspecial.inc, written by
// gen_special.py), their edge cases, and their behaviour with the
// floating-point traps on.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "sr.h"
#include "znum.h"
#include "spectest.h"
#include "zspec.h"

namespace zspec_test {

using namespace spectest;

#include "zspecial.inc"

TEST(Gamma, AgreesWithReference) {
  for (const SpecCase& c : kGamma) {
    double r = 0;
    // The status starts at -1, which no check accepts, so the test fails unless the call delivers
    // its own 0.
    int rc = -1;
    Trapped([&] { rc = zgamma(c.x, &r); });
    EXPECT_EQ(rc, 0) << c.x;
    EXPECT_TRUE(Near(r, c.want, c.tol)) << "Gamma(" << c.x << ")";
  }
}

TEST(Gamma, PolesAndOverflow) {
  // The expected status picks the check: with rc 1 the result must hold the kDot pattern, with rc
  // 0 it must be near want. A want of 0 beside rc 0 means that only the status is checked, as for
  // 171.6.
  struct Case {
    double x;
    int rc;
    double want;
  };
  // Gamma passes the largest double between 171.6 and 171.7, so these two must differ in status.
  // Not every refusal is a pole: Gamma(-200.5) is finite but far below the smallest double, and it
  // must still give status 1.
  const Case cases[] = {
      {1, 0, 1},        {2, 0, 1},           {0.5, 0, 1.7724538509055159}, {0, 1, 0}, {-1, 1, 0}, {-30, 1, 0},
      {171.6, 0, 0},    {171.7, 1, 0},       {200, 1, 0},                  {-200.5, 1, 0}, {-1e-300, 1, 0},
      {HUGE_VAL, 1, 0}, {-HUGE_VAL, 1, 0},   {kNaN, 1, 0},
  };
  for (const Case& c : cases) {
    double r = 0;
    int rc = -1;
    Trapped([&] { rc = zgamma(c.x, &r); });
    EXPECT_EQ(rc, c.rc) << c.x;
    // Bits are compared here, since a NaN pattern would not equal even itself under ==.
    if (c.rc) {
      EXPECT_EQ(BitsOf(r), kDot) << c.x;
    } else if (c.want) {
      EXPECT_TRUE(Near(r, c.want, 2e-16 * c.want)) << c.x;
    }
  }
  // Just below the overflow edge the value is finite and near the largest
  // double.
  double r = 0;
  Trapped([&] { EXPECT_EQ(zgamma(171.62, &r), 0); });
  EXPECT_GT(r, 1.7e308);
}

TEST(LnGamma, AgreesWithReference) {
  for (const SpecCase& c : kLnGamma) {
    double r = 0;
    Trapped([&] { r = zlgamma(c.x); });
    EXPECT_TRUE(Near(r, c.want, c.tol)) << "lnGamma(" << c.x << ")";
  }
}

TEST(LnGamma, ExactZerosSentinelAndTinyArguments) {
  Trapped([] {
    // Comparing the bits with 0 also rejects -0.0, which a comparison of doubles would accept.
    EXPECT_EQ(BitsOf(zlgamma(1.0)), 0u);
    EXPECT_EQ(BitsOf(zlgamma(2.0)), 0u);
    // There is no status here, so -99 marks an argument that is not a positive number. For
    // positive x, ln Gamma does not go below about -0.12, so the mark cannot be taken for a
    // result.
    EXPECT_EQ(zlgamma(0.0), -99.0);
    EXPECT_EQ(zlgamma(-2.5), -99.0);
    EXPECT_EQ(zlgamma(kNaN), -99.0);
    // Half-integers: ln of the reduction product plus ln Gamma(1.5).
    EXPECT_EQ(zlgamma(2.5), std::log(1.5) + -0.12078223763524522);
    // 1 / x would overflow here: -ln x to the last bit.
    EXPECT_EQ(zlgamma(1e-310), -std::log(1e-310));
    EXPECT_EQ(zlgamma(5e-324), -std::log(5e-324));
  });
}

TEST(Digamma, AgreesWithReference) {
  for (const SpecCase& c : kDigamma) {
    double r = 0;
    int rc = -1;
    Trapped([&] { rc = zdigama(c.x, &r); });
    EXPECT_EQ(rc, 0) << c.x;
    EXPECT_TRUE(Near(r, c.want, c.tol)) << "psi(" << c.x << ")";
  }
}

TEST(Digamma, PolesAndRange) {
  // The huge negative values are whole numbers, because doubles of that size have no fraction, and
  // so they are poles just as -2 is.
  for (double x : {0.0, -2.0, -30.0, -1e16, -1e300, kNaN, HUGE_VAL, -HUGE_VAL}) {
    double r = 0;
    int rc = -1;
    Trapped([&] { rc = zdigama(x, &r); });
    EXPECT_EQ(rc, 1) << x;
    EXPECT_EQ(BitsOf(r), kDot) << x;
  }
  double r = 0;
  Trapped([&] { EXPECT_EQ(zdigama(1.0, &r), 0); });
  EXPECT_TRUE(Near(r, -0.5772156649015329, 2e-16));
}

TEST(Trigamma, AgreesWithReference) {
  for (const SpecCase& c : kTrigamma) {
    double r = 0;
    int ier = -1;
    // The roles are the reverse of zdigama's: the value is returned and the status comes back
    // through the pointer.
    Trapped([&] { r = ztigama(c.x, &ier); });
    EXPECT_EQ(ier, 0) << c.x;
    EXPECT_TRUE(Near(r, c.want, c.tol)) << "psi'(" << c.x << ")";
  }
}

TEST(Trigamma, Poles) {
  // Every double below -2^52 is a whole number, and so a pole.
  for (double x : {0.0, -3.0, -30.0, -1e16, -1e300, kNaN, -HUGE_VAL}) {
    int ier = 0;
    double r = 0;
    Trapped([&] { r = ztigama(x, &ier); });
    EXPECT_EQ(ier, 1) << x;
    // A failure returns -1e35 here, not the kDot pattern that zgamma and zdigama store.
    EXPECT_EQ(r, -1e35) << x;
  }
  int ier = 1;
  double r = -1;
  Trapped([&] { r = ztigama(1e300, &ier); });
  EXPECT_EQ(ier, 0);
  // For large x the value is about 1 / x. Squaring 1e300 on the way would overflow, yet the result
  // must be exactly 1e-300.
  EXPECT_EQ(r, 1e-300);
}

// std::to_string prints six decimals, so a very small x shows as 0.000000 in a failure message.
std::string Where(const BetaCase& c) {
  return "I(" + std::to_string(c.x) + ", " + std::to_string(c.a) + ", " + std::to_string(c.b) + ")";
}

TEST(IncompleteBeta, AgreesWithReference) {
  for (const BetaCase& c : kBeta) {
    double p = 0, dens = 0;
    int rc = -9;
    Trapped([&] { rc = zibeta(c.x, c.a, c.b, &p, &dens); });
    const std::string at = Where(c);
    ASSERT_EQ(rc, 0) << at;
    EXPECT_TRUE(Near(p, c.p, c.tol)) << at;
    // The density carries the same log-density rounding (stored as 0 where
    // it underflows the exponent bound).
    if (dens != 0.0) {
      // The table's tolerance is for p itself; dividing by the smaller tail makes it relative. A
      // tolerance of 1e-15 with a smaller tail of 0.01 gives 1e-13. The cap of 1e-6 keeps the
      // check from going slack when a tail is tiny.
      const double rel = c.tol / (c.p < c.q ? c.p : c.q);
      EXPECT_TRUE(Near(dens, c.dens, (rel > 1e-6 ? 1e-6 : rel) * c.dens)) << at << " density";
    } else {
      EXPECT_LT(c.dens, 1e-300) << at;
    }
  }
}

TEST(IncompleteBeta, EdgeCases) {
  // Both outputs start at 7, which is no probability, so an output that a call leaves unwritten is
  // noticed.
  double p = 7, d = 7;
  // With both shapes 1 the distribution is uniform, so the tail equals x and the density is 1.
  Trapped([&] { EXPECT_EQ(zibeta(0.5, 1, 1, &p, &d), 0); });
  EXPECT_EQ(p, 0.5);
  EXPECT_EQ(d, 1.0);
  // The exchanged problem: 3x^2 - 2x^3 and 6x(1 - x).
  Trapped([&] { EXPECT_EQ(zibeta(0.9, 2, 2, &p, &d), 0); });
  // At x = 0.9 the two formulas give 2.43 - 1.458 = 0.972 and 6 * 0.9 * 0.1 = 0.54.
  EXPECT_TRUE(Near(p, 0.972, 2e-16));
  EXPECT_TRUE(Near(d, 0.54, 4e-16));
  Trapped([&] { EXPECT_EQ(zibeta(0.0, 3, 2, &p, &d), 0); });
  EXPECT_EQ(p, 0.0);
  EXPECT_EQ(d, 0.0);
  Trapped([&] { EXPECT_EQ(zibeta(1.0, 3, 2, &p, &d), 0); });
  EXPECT_EQ(p, 1.0);
  EXPECT_EQ(d, 0.0);
  for (double x : {1.2, -0.1, kNaN}) {
    p = d = 7;
    Trapped([&] { EXPECT_EQ(zibeta(x, 1, 1, &p, &d), -1) << x; });
    EXPECT_EQ(p, -1.0);
    EXPECT_EQ(d, 0.0);
  }
  for (double a : {0.0, -1.0, kNaN}) {
    Trapped([&] { EXPECT_EQ(zibeta(0.5, a, 1, &p, &d), -1) << a; });
    Trapped([&] { EXPECT_EQ(zibeta(0.5, 1, a, &p, &d), -1) << a; });
  }
  // Shapes above 2^53: status 1, nothing written.
  p = d = 7;
  Trapped([&] { EXPECT_EQ(zibeta(0.5, 1e16, 1, &p, &d), 1); });
  Trapped([&] { EXPECT_EQ(zibeta(0.5, 1, 1e16, &p, &d), 1); });
  EXPECT_EQ(p, 7.0);
  EXPECT_EQ(d, 7.0);
  // A log density below the exponent bound: the tail is 0 or 1.
  Trapped([&] { EXPECT_EQ(zibeta(0.001, 6000, 6000, &p, &d), 0); });
  // This distribution has mean 0.5 and standard deviation about 0.0046, so 0.001 and 0.999 both
  // lie more than 100 deviations out.
  EXPECT_EQ(p, 0.0);
  EXPECT_EQ(d, 0.0);
  Trapped([&] { EXPECT_EQ(zibeta(0.999, 6000, 6000, &p, &d), 0); });
  EXPECT_EQ(p, 1.0);
  // A density beyond the largest double: capped, the tail still right
  // (I_x(a, b) is about x^a / (a B(a, b)) there).
  Trapped([&] { EXPECT_EQ(zibeta(1e-320, 0.001, 2, &p, &d), 0); });
  EXPECT_EQ(d, 1.7976931348623157e308);
  // The expected value is formed in logarithms: x^a is 10^-0.32 and a B(a, b) is 1 / 1.001, so p
  // is about 0.479 although the density has overflowed.
  EXPECT_TRUE(Near(p, std::exp(0.001 * std::log(1e-320) - std::log(0.001) - zlbeta(0.001, 2)), 1e-12));
}

TEST(LogBeta, AgreesWithDirectForm) {
  for (const BetaCase& c : kBeta) {
    ARGBET q{};
    q.x = c.x;
    q.a = c.a;
    q.b = c.b;
    int rc = -9;
    Trapped([&] { rc = zlogbet(&q); });
    const std::string at = "ln " + Where(c);
    ASSERT_EQ(rc, 0) << at;
    // q.eps goes in as 0 and must come back raised to at least five times 2^-53.
    EXPECT_GE(q.eps, 5.0 * 1.110223024625157e-16);
    // The logarithms of the tails, to the tails' relative tolerance.
    if (c.p > 1e-300) {
      // An error dp in p becomes dp / p in ln p, hence the division by the tail; the 1e-15 allows
      // for rounding in the logarithms themselves.
      EXPECT_TRUE(Near(q.lpl, std::log(c.p), 2 * c.tol / c.p + 1e-15)) << at << " lower";
    }
    if (c.q > 1e-300) {
      EXPECT_TRUE(Near(q.lpr, std::log(c.q), 2 * c.tol / c.q + 1e-15)) << at << " upper";
    }
    EXPECT_LE(q.lpl, 0.0);
    EXPECT_LE(q.lpr, 0.0);
    double ld = 0;
    Trapped([&] { EXPECT_EQ(zldnbet(c.x, c.a, c.b, &ld), 0); });
    if (c.dens > 1e-300) {
      const double rel = c.tol / (c.p < c.q ? c.p : c.q);
      EXPECT_TRUE(Near(ld, std::log(c.dens), 2 * (rel > 1e-6 ? 1e-6 : rel) + 1e-15)) << at << " log density";
    }
  }
}

TEST(LogBeta, EndsAndInvalidArguments) {
  ARGBET q{};
  q.x = 0;
  q.a = 1;
  q.b = 3;
  q.eps = 1e-3;
  Trapped([&] { EXPECT_EQ(zlogbet(&q), 0); });
  // ln 0 has no finite value, so the empty tail is held at the most negative double while the full
  // one gives ln 1 = 0.
  EXPECT_EQ(q.lpl, -1.7976931348623157e308);
  EXPECT_EQ(q.lpr, 0.0);
  // With a = 1 the density is b (1 - x)^(b - 1), which is 3 at x = 0. The mirrored case below,
  // with b = 1, gives a x^(a - 1) = 4 at x = 1.
  EXPECT_EQ(q.ldens, std::log(3.0));
  EXPECT_EQ(q.eps, 1e-3);
  q = ARGBET{};
  q.x = 1;
  q.a = 4;
  q.b = 1;
  Trapped([&] { EXPECT_EQ(zlogbet(&q), 0); });
  EXPECT_EQ(q.lpl, 0.0);
  EXPECT_EQ(q.lpr, -1.7976931348623157e308);
  EXPECT_EQ(q.ldens, std::log(4.0));
  struct Bad {
    double x, a, b;
  };
  // The ends were accepted above where the density is positive. With shapes 2 and 3 it is 0 at
  // both ends, and zlogbet must return 1.
  for (const Bad& b : {Bad{0, 2, 3}, Bad{1, 2, 3}, Bad{-0.1, 2, 3}, Bad{1.1, 2, 3}, Bad{0.5, 0, 3}, Bad{0.5, 2, -1},
                       Bad{0.5, 1e16, 3}, Bad{kNaN, 2, 3}}) {
    q = ARGBET{};
    q.x = b.x;
    q.a = b.a;
    q.b = b.b;
    Trapped([&] { EXPECT_EQ(zlogbet(&q), 1) << b.x << " " << b.a << " " << b.b; });
  }
  double ld = 0;
  Trapped([&] {
    EXPECT_EQ(zldnbet(0, 1, 3, &ld), 0);
    EXPECT_EQ(ld, std::log(3.0));
    EXPECT_EQ(zldnbet(1, 2, 1, &ld), 0);
    EXPECT_EQ(ld, std::log(2.0));
    // zldnbet differs from zlogbet at such an end: a zero density gives status 0 and the kDot
    // pattern, and status 1 is for invalid arguments.
    EXPECT_EQ(zldnbet(0, 2, 3, &ld), 0);
    EXPECT_EQ(BitsOf(ld), kDot);
    EXPECT_EQ(zldnbet(-1, 2, 3, &ld), 1);
    EXPECT_EQ(zldnbet(0.5, 0, 3, &ld), 1);
  });
}

TEST(LnBeta, AgreesWithReference) {
  for (const TwoCase& c : kLnBeta) {
    double r = 0;
    Trapped([&] { r = zlbeta(c.x, c.y); });
    EXPECT_TRUE(Near(r, c.want, c.tol)) << "lnB(" << c.x << ", " << c.y << ")";
    // Exchanging the arguments must give the identical double, not merely a near one.
    Trapped([&] { EXPECT_EQ(zlbeta(c.y, c.x), r); });
  }
  Trapped([] {
    EXPECT_EQ(zlbeta(0, 1), 99.0);
    EXPECT_EQ(zlbeta(1, -2), 99.0);
    EXPECT_EQ(zlbeta(kNaN, 1), 99.0);
  });
}

TEST(SmallArgumentForms, AgreeWithReference) {
  for (const SpecCase& c : kStirling) {
    double r = 0;
    Trapped([&] { r = zlgbern(c.x); });
    EXPECT_TRUE(Near(r, c.want, c.tol)) << "S(" << c.x << ")";
  }
  for (const SpecCase& c : kLn1px) {
    double r = 0;
    Trapped([&] { r = zln1px(c.x); });
    EXPECT_TRUE(Near(r, c.want, c.tol)) << "ln(1 + " << c.x << ")";
  }
  for (const SpecCase& c : kExpm1) {
    double r = 0;
    Trapped([&] { r = zexpm1(c.x); });
    EXPECT_TRUE(Near(r, c.want, c.tol)) << "exp(" << c.x << ") - 1";
  }
  Trapped([] {
    // 1 + 1e-20 rounds to 1, so forming the sum first would give 0 in place of x.
    EXPECT_EQ(zln1px(1e-20), 1e-20);
    EXPECT_EQ(zexpm1(1e-20), 1e-20);
  });
}

TEST(ErrorFunction, AgreesWithReference) {
  for (const SpecCase& c : kErf) {
    double r = 0;
    Trapped([&] { r = zferf(c.x); });
    EXPECT_TRUE(Near(r, c.want, c.tol)) << "erf(" << c.x << ")";
  }
  for (const SpecCase& c : kErfc) {
    double r = 0;
    Trapped([&] { r = zferfc(c.x); });
    EXPECT_TRUE(Near(r, c.want, c.tol)) << "erfc(" << c.x << ")";
  }
}

TEST(ErrorFunction, SymmetriesAndLimits) {
  Trapped([] {
    EXPECT_EQ(BitsOf(zferf(0.0)), 0u);
    EXPECT_EQ(zferfc(0.0), 1.0);
    for (double x : {0.1, 0.46875, 0.5, 1.0, 3.0, 4.0, 4.5, 10.0}) {
      EXPECT_EQ(zferf(-x), -zferf(x)) << x;
      EXPECT_EQ(zferfc(-x), 2.0 - zferfc(x)) << x;
    }
    // erfc(30) is about 2.6e-393, below the smallest subnormal, so 0 is the right answer.
    EXPECT_EQ(zferfc(30.0), 0.0);
    EXPECT_EQ(zferfc(2000.0), 0.0);
    EXPECT_EQ(zferf(2000.0), 1.0);
    EXPECT_EQ(zferf(-2000.0), -1.0);
    EXPECT_EQ(zferfc(-2000.0), 2.0);
    EXPECT_EQ(zferfc(HUGE_VAL), 0.0);
    EXPECT_EQ(zferf(-HUGE_VAL), -1.0);
  });
}

TEST(Normal, DistributionFunction) {
  for (const SpecCase& c : kPhi) {
    double r = 0;
    Trapped([&] { r = zprbnrm(c.x); });
    EXPECT_TRUE(Near(r, c.want, c.tol)) << "Phi(" << c.x << ")";
  }
  Trapped([] { EXPECT_EQ(zprbnrm(0.0), 0.5); });
}

TEST(Normal, MillsRatio) {
  for (const SpecCase& c : kMills) {
    double r = 0;
    int rc = -1;
    Trapped([&] { rc = zmillsr(c.x, &r); });
    EXPECT_EQ(rc, 0) << c.x;
    EXPECT_TRUE(Near(r, c.want, c.tol)) << "R(" << c.x << ")";
  }
  double r = 0;
  Trapped([&] { EXPECT_EQ(zmillsr(-20.0, &r), 0); });
  // Far left of zero the ratio is nearly 1 over the normal density, sqrt(2 pi) e^(x^2 / 2), and
  // 0.9189385332046728 is ln sqrt(2 pi). At -40 the exponent would be about 801, past the limit of
  // doubles near 709.8.
  EXPECT_TRUE(Near(r, std::exp(200.0 + 0.9189385332046728), 1e-13 * r));
  // Beyond the largest double: status 1 with the largest double.
  Trapped([&] { EXPECT_EQ(zmillsr(-40.0, &r), 1); });
  EXPECT_EQ(r, 1.7976931348623157e308);
}

TEST(Normal, LogTails) {
  // The table holds two rows for each point, the lower tail and then the upper, so the loop steps
  // by 2 and i + 1 keeps the pair inside the table.
  for (size_t i = 0; i + 1 < std::size(kLogNormal); i += 2) {
    const double x = kLogNormal[i].x;
    double lpl = 0, lpr = 0, ld = 0;
    int rc = -1;
    Trapped([&] { rc = zlognrm(x, &lpl, &lpr, &ld); });
    EXPECT_EQ(rc, 0) << x;
    EXPECT_TRUE(Near(lpl, kLogNormal[i].want, kLogNormal[i].tol)) << "ln Phi(" << x << ")";
    EXPECT_TRUE(Near(lpr, kLogNormal[i + 1].want, kLogNormal[i + 1].tol)) << "ln (1 - Phi(" << x << "))";
    // The tolerance grows with x^2 because the rounding error of the leading term does.
    EXPECT_TRUE(Near(ld, -x * x / 2 - 0.9189385332046728, 1e-15 * (1 + x * x))) << x;
  }
  double lpl = 0, lpr = 0, ld = 0;
  Trapped([&] { EXPECT_EQ(zlognrm(0.0, &lpl, &lpr, &ld), 0); });
  EXPECT_EQ(lpl, std::log(0.5));
  EXPECT_EQ(lpr, std::log(0.5));
  EXPECT_EQ(ld, -0.9189385332046728);
  // Far out the density's logarithm is held at the most negative double.
  Trapped([&] { EXPECT_EQ(zlognrm(1e200, &lpl, &lpr, &ld), 0); });
  EXPECT_EQ(ld, -1.7976931348623157e308);
  EXPECT_EQ(lpr, -1.7976931348623157e308);
  EXPECT_EQ(lpl, 0.0);
}

TEST(Normal, InverseGaussian) {
  for (const TwoCase& c : kInvGauss) {
    double r = 0;
    Trapped([&] { r = zprbigs(c.x, c.y); });
    EXPECT_TRUE(Near(r, c.want, c.tol)) << "IG(" << c.x << ", " << c.y << ")";
  }
  Trapped([] {
    EXPECT_EQ(zprbigs(0.0, 2.0), 0.0);
    EXPECT_EQ(zprbigs(-1.0, 2.0), 0.0);
    EXPECT_EQ(BitsOf(zprbigs(1.0, 0.0)), kDot);
    EXPECT_EQ(BitsOf(zprbigs(1.0, -1.0)), kDot);
    EXPECT_EQ(BitsOf(zprbigs(kNaN, 1.0)), kDot);
    // Phi(0) + e^(2d) Phi(-2 sqrt d).
    EXPECT_TRUE(Near(zprbigs(1.0, 2.0), 0.5 + std::exp(4.0) * zprbnrm(-2.0 * std::sqrt(2.0)), 1e-15));
  });
}

TEST(Normal, TwoSidedTTail) {
  for (const TwoCase& c : kTTail) {
    double r = 0;
    Trapped([&] { r = zpgt2(c.x, (long)c.y); });
    EXPECT_TRUE(Near(r, c.want, c.tol)) << "t2 " << c.x << " df " << c.y;
  }
  Trapped([] {
    // At 0 the two tails cover everything. A negative t or df below 1 gives -2, which no
    // probability can be, so t has to be passed as a magnitude.
    EXPECT_EQ(zpgt2(0.0, 5), 1.0);
    EXPECT_EQ(zpgt2(4.0, -1), -2.0);
    EXPECT_EQ(zpgt2(4.0, 0), -2.0);
    EXPECT_EQ(zpgt2(-4.0, 3), -2.0);
  });
}

// The entry points mask the traps for their own work and leave the caller's
// mask and flags as they were.
TEST(Traps, EntryPointsLeaveTheEnvironmentAlone) {
  // The flags are cleared first, so that whatever is found raised at the end came from the calls
  // below.
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(kTraps);
  double r = 0, p = 0, d = 0;
  int ier = 0;
  (void)zgamma(171.7, &r);     // overflows inside
  (void)zgamma(-170.5, &r);    // a tiny result
  (void)zferfc(26.6);          // a subnormal result
  (void)zibeta(1e-320, 0.001, 2, &p, &d);
  (void)ztigama(1e-320, &ier);
  (void)zmillsr(-40.0, &r);
  (void)zlgamma(1e-320);
  const int enabled = fegetexcept();
  // Inexact is left out because ordinary rounding raises it. Mask and flags are both read before
  // fedisableexcept, which would change the mask being checked.
  const int raised = fetestexcept(FE_ALL_EXCEPT & ~FE_INEXACT);
  fedisableexcept(kTraps);
  EXPECT_EQ(enabled, kTraps);
  EXPECT_EQ(raised, 0);
}

TEST(Traps, MaskAndRestore) {
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_OVERFLOW);
  const unsigned csr = zfpmask();
  // volatile keeps the compiler from working out the product itself; the overflow has to happen at
  // run time, under the mask.
  volatile double big = 1e308;
  volatile double v = big * 10.0;  // would trap without the mask
  EXPECT_TRUE(std::isinf(v));
  zfprest(csr);
  EXPECT_EQ(fegetexcept(), FE_OVERFLOW);
  EXPECT_EQ(fetestexcept(FE_OVERFLOW), 0);
  fedisableexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(zisint(3.0), 1);
  EXPECT_EQ(zisint(-2e300), 1);
  // Infinity counts as whole but NaN does not, so a result of 1 does not mean the value is finite.
  EXPECT_EQ(zisint(HUGE_VAL), 1);
  EXPECT_EQ(zisint(2.5), 0);
  EXPECT_EQ(zisint(-1e-300), 0);
  EXPECT_EQ(zisint(kNaN), 0);
}

}  // namespace zspec_test
