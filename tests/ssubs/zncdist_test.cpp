// The modified Bessel function of the first kind and the noncentral
// chi-square and F distributions: against mpmath's values (zncdist.inc,
// written by gen_ncdist.py, which says how each tolerance is made), the
// central cases against the central routines bit for bit, the series
// against the integration where both apply, and the edge cases, all with
// the floating-point traps on.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "spectest.h"
#include "zspec.h"

namespace zncdist_test {

using namespace spectest;

#include "zncdist.inc"

constexpr double kBig = 1.7976931348623157e308;
constexpr double kLogZero = -1.3407807929943e154;

IBESSEL Bess(double x, double nu, int kode) {
  IBESSEL b{};
  b.x = x;
  b.nu = nu;
  b.kode = kode;
  return b;
}

// ------------------------------------------------------------------ Bessel

TEST(Bessel, LogarithmAgreesWithReference) {
  for (const BessCase& c : kBess) {
    IBESSEL b = Bess(c.x, c.nu, 2);
    int rc = -1;
    Trapped([&] { rc = zibess(&b); });
    EXPECT_EQ(rc, 0) << c.x << " " << c.nu;
    EXPECT_EQ(b.perror, 0);
    EXPECT_TRUE(Near(b.pbessel, c.lni, c.tol)) << "ln I_" << c.nu << "(" << c.x << ") method " << c.method;
    // Hankel's expansion alone works without the factor e^x.
    EXPECT_EQ(b.expx, c.method == 1 ? 1 : 0) << c.x << " " << c.nu;
  }
}

TEST(Bessel, ValueAndScaledValue) {
  for (const BessCase& c : kBess) {
    IBESSEL v = Bess(c.x, c.nu, 0), s = Bess(c.x, c.nu, 1);
    int rv = -1, rs = -1;
    Trapped([&] {
      rv = zibess(&v);
      rs = zibess(&s);
    });
    // e^l to the relative error of l, plus the rounding of exp.
    const double rel = c.tol + 2 * kEps;
    const double scaled = c.lni - c.x;
    ASSERT_LT(scaled, 709) << c.x << " " << c.nu;
    EXPECT_EQ(rs, 0) << c.x << " " << c.nu;
    EXPECT_TRUE(Near(s.pbessel, std::exp(scaled), rel * std::exp(scaled) + 1e-300)) << c.x << " " << c.nu;
    if (c.lni < 709.78271289338) {
      EXPECT_EQ(rv, 0) << c.x << " " << c.nu;
      EXPECT_TRUE(Near(v.pbessel, std::exp(c.lni), rel * std::exp(c.lni) + 1e-300)) << c.x << " " << c.nu;
    } else {
      // The value would overflow: the logarithm is given with perror set.
      EXPECT_EQ(rv, 1) << c.x << " " << c.nu;
      EXPECT_EQ(v.perror, 1);
      EXPECT_TRUE(Near(v.pbessel, c.lni, c.tol)) << c.x << " " << c.nu;
    }
  }
}

TEST(Bessel, KnownValuesAndMethods) {
  IBESSEL b = Bess(1, 0, 0);
  Trapped([&] { EXPECT_EQ(zibess(&b), 0); });
  EXPECT_TRUE(Near(b.pbessel, 1.2660658777520084, 2 * kEps * 1.27));
  // I_(1/2)(x) = sqrt(2 / (pi x)) sinh x, by the recurrence at x = 10.
  b = Bess(10, 0.5, 0);
  Trapped([&] { EXPECT_EQ(zibess(&b), 0); });
  EXPECT_TRUE(Near(b.pbessel, std::sqrt(2 / (M_PI * 10)) * std::sinh(10.0), 1e-14 * b.pbessel));
  // x = 10, order 2.5: 24 steps down from order 26.5, started by the series
  // at orders 27.5 and 26.5.
  b = Bess(10, 2.5, 2);
  Trapped([&] { EXPECT_EQ(zibess(&b), 0); });
  EXPECT_EQ(b.ntarget, 26);
  EXPECT_EQ(b.intnu, 2);
  EXPECT_EQ(b.dn, 0.5);
  EXPECT_EQ(b.xa, 0.2);
  EXPECT_EQ(b.ntarget - b.intnu, 24);
  EXPECT_TRUE(Near(b.b0, kBess[1].lni, kBess[1].tol));  // order 27.5
  EXPECT_TRUE(Near(b.b1, kBess[0].lni, kBess[0].tol));  // order 26.5
  // Above x = 12 the recurrence starts from Debye's expansion at orders
  // dn + 36 and dn + 35.
  b = Bess(16, 20, 2);
  Trapped([&] { EXPECT_EQ(zibess(&b), 0); });
  EXPECT_EQ(b.ntarget, 35);
  // e^-100 I_1(100) without overflow, and I_1(100) itself.
  b = Bess(100, 1, 1);
  Trapped([&] { EXPECT_EQ(zibess(&b), 0); });
  EXPECT_EQ(b.expx, 1);
  EXPECT_TRUE(Near(b.pbessel, 0.03974415302513025, 2e-12 * 0.04));
  b = Bess(100, 1, 0);
  Trapped([&] { EXPECT_EQ(zibess(&b), 0); });
  EXPECT_TRUE(std::isfinite(b.pbessel));
  EXPECT_TRUE(Near(b.pbessel, 1.0683693903381625e42, 2e-12 * 1.07e42));
  // x = 800: the value overflows (perror 1, the logarithm kept); scaled it
  // does not.
  b = Bess(800, 0, 0);
  Trapped([&] { EXPECT_EQ(zibess(&b), 1); });
  EXPECT_EQ(b.perror, 1);
  EXPECT_GT(b.pbessel, 709.78271289338);
  EXPECT_LT(b.pbessel, 800);
  b = Bess(800, 0, 1);
  Trapped([&] { EXPECT_EQ(zibess(&b), 0); });
  EXPECT_TRUE(Near(b.pbessel, 0.014106945005869185, 2e-12 * 0.0142));
}

TEST(Bessel, ZeroArgumentAndBadArguments) {
  struct Case {
    double nu;
    int kode;
    double want;
  };
  for (const Case& c : {Case{0, 0, 1}, {0, 2, 0}, {0, 1, 1}, {1, 0, 0}, {1, 2, kLogZero}, {2.5, 1, 0}}) {
    IBESSEL b = Bess(0, c.nu, c.kode);
    Trapped([&] { EXPECT_EQ(zibess(&b), 0) << c.nu << " " << c.kode; });
    EXPECT_EQ(b.pbessel, c.want) << c.nu << " " << c.kode;
    EXPECT_EQ(b.perror, 0);
  }
  for (const std::pair<double, double>& c :
       {std::pair{-1.0, 0.0}, {1.0, -0.5}, {kNaN, 1.0}, {1.0, kNaN}, {HUGE_VAL, 1.0}, {1.0, -HUGE_VAL}}) {
    const double x = c.first, nu = c.second;
    for (int kode : {0, 1, 2}) {
      IBESSEL b = Bess(x, nu, kode);
      Trapped([&] { EXPECT_EQ(zibess(&b), 1) << x << " " << nu; });
      EXPECT_EQ(b.perror, 1);
      EXPECT_EQ(b.pbessel, -kBig);
    }
  }
}

TEST(Bessel, NegativeOrdersByTheRecurrence) {
  for (double x : {0.3, 1.0, 5.0, 20.0, 150.0}) {
    // I_(-1/2)(x) = sqrt(2 / (pi x)) cosh x, from orders 1/2 and 3/2.
    IBESSEL b = Bess(x, -0.5, 2);
    Trapped([&] { EXPECT_EQ(zbess(&b), 0) << x; });
    EXPECT_EQ(b.nu, -0.5);
    const double want = 0.5 * std::log(2 / (M_PI * x)) + x + std::log1p(std::exp(-2 * x)) - std::log(2.0);
    EXPECT_TRUE(Near(b.pbessel, want, 1e-14 * (1 + std::fabs(want)) + 8 * kEps * x + (x >= 17 ? 3e-12 : 0))) << x;
    // The other forms from the same logarithm.
    IBESSEL v = Bess(x, -0.5, 0), s = Bess(x, -0.5, 1);
    Trapped([&] {
      EXPECT_EQ(zbess(&v), 0);
      EXPECT_EQ(zbess(&s), 0);
    });
    EXPECT_TRUE(Near(v.pbessel, std::exp(want), 4e-12 * std::exp(want))) << x;
    EXPECT_TRUE(Near(s.pbessel, std::exp(want - x), 4e-12 * std::exp(want - x))) << x;
    // Order -1 is order 1; order 0 and above is zibess itself.
    IBESSEL m1 = Bess(x, -1, 2), p1 = Bess(x, 1, 2), z = Bess(x, 0.7, 2), y = Bess(x, 0.7, 2);
    Trapped([&] {
      EXPECT_EQ(zbess(&m1), 0);
      EXPECT_EQ(zibess(&p1), 0);
      EXPECT_EQ(zbess(&z), 0);
      EXPECT_EQ(zibess(&y), 0);
    });
    EXPECT_EQ(m1.pbessel, p1.pbessel) << x;
    EXPECT_EQ(m1.nu, -1);
    EXPECT_EQ(BitsOf(z.pbessel), BitsOf(y.pbessel)) << x;
  }
  // Orders in (-1, 0) are infinite at 0; below -1 the routine refuses.
  IBESSEL b = Bess(0, -0.5, 2);
  Trapped([&] { EXPECT_EQ(zbess(&b), 1); });
  EXPECT_EQ(b.pbessel, kBig);
  EXPECT_EQ(b.nu, -0.5);
  b = Bess(0, -1, 2);
  Trapped([&] { EXPECT_EQ(zbess(&b), 0); });
  EXPECT_EQ(b.pbessel, kLogZero);
  b = Bess(1, -1.5, 2);
  Trapped([&] { EXPECT_EQ(zbess(&b), 1); });
  EXPECT_EQ(b.nu, -1.5);
}

// -------------------------------------------------- noncentral chi-square

TEST(NoncentralChiSquare, AgreesWithReference) {
  for (const CncCase& c : kCnc) {
    double pl = 0, pr = 0;
    int rc = -1;
    Trapped([&] { rc = zplbcnc(c.x, c.df, c.nc, &pl, &pr); });
    ASSERT_EQ(rc, 0) << c.x << " " << c.df << " " << c.nc;
    EXPECT_TRUE(Near(pl, c.pl, c.tol_p)) << "P(" << c.x << "; " << c.df << ", " << c.nc << ")";
    EXPECT_TRUE(Near(pr, c.pr, c.tol_p + kEps)) << "Q(" << c.x << "; " << c.df << ", " << c.nc << ")";
    if (c.nc > 0) {
      EXPECT_EQ(pr, 1 - pl);
    }
    EXPECT_GE(pl, 0);
    EXPECT_LE(pl, 1);
    if (c.nc == 0) {
      // The central values exactly as the incomplete gamma function gives
      // them.
      double p, q, d;
      Trapped([&] { EXPECT_EQ(zigamma(c.x / 2, c.df / 2, &p, &q, &d), 0); });
      EXPECT_EQ(BitsOf(pl), BitsOf(p)) << c.x << " " << c.df;
      EXPECT_EQ(BitsOf(pr), BitsOf(q)) << c.x << " " << c.df;
    }
  }
}

TEST(NoncentralChiSquare, LogarithmsAgreeWithReference) {
  for (const CncCase& c : kCnc) {
    ARGCNC a{};
    a.x = c.x;
    a.df = c.df;
    a.nc = c.nc;
    a.flag = 3;
    int rc = -1;
    Trapped([&] { rc = zlogcnc(&a); });
    ASSERT_EQ(rc, 0) << c.x << " " << c.df << " " << c.nc;
    EXPECT_EQ(a.eps, 5 * 1.110223024625157e-16);
    EXPECT_TRUE(Near(a.lpl, c.lpl, c.tol_lp)) << "ln P(" << c.x << "; " << c.df << ", " << c.nc << ")";
    EXPECT_TRUE(Near(a.lpr, c.lpr, c.tol_lq)) << "ln Q(" << c.x << "; " << c.df << ", " << c.nc << ")";
    EXPECT_TRUE(Near(a.ldens, c.ldens, c.tol_ld)) << "ln f(" << c.x << "; " << c.df << ", " << c.nc << ")";
    // The two tails make one.
    EXPECT_TRUE(Near(std::exp(a.lpl) + std::exp(a.lpr), 1, 4 * kEps)) << c.x << " " << c.df << " " << c.nc;
    // The density is zldncnc's (without noncentrality the log form takes
    // it from the incomplete gamma function's record instead).
    double ld = 0;
    Trapped([&] { EXPECT_EQ(zldncnc(c.x, c.df, c.nc, &ld), 0); });
    if (c.nc > 0) {
      EXPECT_EQ(BitsOf(ld), BitsOf(a.ldens)) << c.x << " " << c.df << " " << c.nc;
    }
    EXPECT_TRUE(Near(ld, c.ldens, c.tol_ld)) << c.x << " " << c.df << " " << c.nc;
  }
}

TEST(NoncentralChiSquare, SeriesAndIntegrationAgree) {
  // Between noncentralities 100 and 500 both ways work: the series in
  // logarithms and the integral of the density over either tail.
  for (double nc : {100.0, 250.0, 500.0}) {
    for (double df : {0.7, 1.0, 4.0, 30.0}) {
      const double mean = df + nc, sd = std::sqrt(2 * (df + 2 * nc));
      for (double k : {-2.5, -1.0, 0.0, 1.5, 4.0}) {
        ARGCNC s{};
        s.x = mean + k * sd;
        s.df = df;
        s.nc = nc;
        s.eps = 5 * 1.110223024625157e-16;
        ARGCNC lo = s, up = s;
        lo.left = 1;
        up.left = 0;
        Trapped([&] {
          EXPECT_EQ(zsercnc(&s), 0) << nc << " " << df << " " << k;
          EXPECT_EQ(zintcnc(&lo), 0) << nc << " " << df << " " << k;
          EXPECT_EQ(zintcnc(&up), 0) << nc << " " << df << " " << k;
        });
        EXPECT_EQ(lo.qs, nullptr);
        // The integrated tail to about 1e-13 of itself (gen_ncdist.py);
        // the other through ln(1 - e^v).
        const double pl = std::exp(s.lpl), pr = std::exp(s.lpr);
        const double e = 2e-13 + 16 * 1.1e-16 * (s.x + nc + std::sqrt(nc * s.x));
        EXPECT_TRUE(Near(lo.lpl, s.lpl, e)) << nc << " " << df << " " << k;
        EXPECT_TRUE(Near(lo.lpr, s.lpr, e * pl / pr + 4 * kEps / pr)) << nc << " " << df << " " << k;
        EXPECT_TRUE(Near(up.lpr, s.lpr, e)) << nc << " " << df << " " << k;
        EXPECT_TRUE(Near(up.lpl, s.lpl, e * pr / pl + 4 * kEps / pl)) << nc << " " << df << " " << k;
      }
    }
  }
}

TEST(NoncentralChiSquare, LogFormChoosesItsWay) {
  // Up to 500 the series (bit for bit), above it the integral.
  for (double nc : {5.0, 499.0, 501.0, 3000.0}) {
    ARGCNC q{};
    q.x = nc * 0.95;
    q.df = 3;
    q.nc = nc;
    q.flag = 1;
    q.ldens = 7;
    ARGCNC direct = q;
    Trapped([&] { EXPECT_EQ(zlogcnc(&q), 0); });
    EXPECT_EQ(q.ldens, 7);  // not asked for
    direct.eps = q.eps;
    direct.left = q.left;
    Trapped([&] { EXPECT_EQ(nc <= 500 ? zsercnc(&direct) : zintcnc(&direct), 0); });
    EXPECT_EQ(BitsOf(q.lpl), BitsOf(direct.lpl)) << nc;
    EXPECT_EQ(BitsOf(q.lpr), BitsOf(direct.lpr)) << nc;
  }
  // The density alone; nothing at all (1 and no field written); a given
  // eps above the least one is kept.
  ARGCNC q{};
  q.x = 12;
  q.df = 3;
  q.nc = 9;
  q.flag = 2;
  q.lpl = q.lpr = 7;
  q.eps = 1e-10;
  Trapped([&] { EXPECT_EQ(zlogcnc(&q), 0); });
  EXPECT_EQ(q.lpl, 7);
  EXPECT_EQ(q.eps, 1e-10);
  double ld;
  Trapped([&] { EXPECT_EQ(zldncnc(12, 3, 9, &ld), 0); });
  EXPECT_EQ(q.ldens, ld);
  q.flag = 0;
  q.ldens = 7;
  Trapped([&] { EXPECT_EQ(zlogcnc(&q), 1); });
  EXPECT_EQ(q.lpl, 7);
  EXPECT_EQ(q.lpr, 7);
  EXPECT_EQ(q.ldens, 7);
  // Without noncentrality every field is filled whatever flag asks.
  q.nc = 0;
  Trapped([&] { EXPECT_EQ(zlogcnc(&q), 0); });
  ARGGAM g{};
  g.z = 6;
  g.a = 1.5;
  g.eps = 1e-10;
  Trapped([&] { EXPECT_EQ(zloggam(&g), 0); });
  EXPECT_EQ(q.lpl, g.lpl);
  EXPECT_EQ(q.lpr, g.lpr);
  EXPECT_EQ(q.ldens, g.ldens - 0.6931471805599453);
}

TEST(NoncentralChiSquare, Limits) {
  double pl = 9, pr = 9;
  Trapped([&] { EXPECT_EQ(zplbcnc(0, 3, 2, &pl, &pr), 0); });
  EXPECT_EQ(pl, 0);
  EXPECT_EQ(pr, 1);
  struct Bad {
    double x, df, nc;
  };
  // Bad arguments, and a start index above 2^31 - 1 (nc above about
  // 4.3e9): both outputs missing.
  for (const Bad& b : {Bad{-1, 3, 2}, {1, 0, 2}, {1, -1, 2}, {1, 3, -1}, {kNaN, 3, 2}, {1, kNaN, 2}, {1, 3, kNaN},
                       {1e10, 3, 1e10}, {1, 3, HUGE_VAL}}) {
    pl = pr = 9;
    Trapped([&] { EXPECT_EQ(zplbcnc(b.x, b.df, b.nc, &pl, &pr), 1) << b.x << " " << b.df << " " << b.nc; });
    EXPECT_EQ(BitsOf(pl), kDot) << b.x << " " << b.df << " " << b.nc;
    EXPECT_EQ(BitsOf(pr), kDot) << b.x << " " << b.df << " " << b.nc;
  }
  // Just below that the index is taken; the mixture is then far too wide
  // for 1000 terms: -1, with the central values of the start in the
  // outputs.
  Trapped([&] { EXPECT_EQ(zplbcnc(4.29e9, 3, 4.29e9, &pl, &pr), -1); });
  EXPECT_GT(pl, 0);
  EXPECT_LT(pl, 1);
  // Far below the bulk the central term underflows: 1, with the central
  // values (of the starting shape) in the outputs.
  Trapped([&] { EXPECT_EQ(zplbcnc(1, 3, 5000, &pl, &pr), 1); });
  EXPECT_EQ(pl, 0);
  EXPECT_EQ(pr, 1);
  // A Poisson mixture too wide for 1000 terms: -1, the central values kept.
  Trapped([&] { EXPECT_EQ(zplbcnc(1e6, 3, 1e6, &pl, &pr), -1); });
  EXPECT_GT(pl, 0);
  EXPECT_LT(pl, 1);
  EXPECT_EQ(pr, 1 - pl);
}

TEST(NoncentralChiSquare, LogFormLimitsAndDensity) {
  struct Bad3 {
    double x, df, nc;
  };
  for (const Bad3& bad : {Bad3{0, 3, 2}, {-1, 3, 2}, {1, 1e-9, 2}, {1, 3, -2}, {kNaN, 3, 2}, {1, 3, HUGE_VAL}}) {
    ARGCNC q{};
    q.x = bad.x;
    q.df = bad.df;
    q.nc = bad.nc;
    q.flag = 3;
    q.lpl = q.lpr = q.ldens = 7;
    Trapped([&] { EXPECT_EQ(zlogcnc(&q), 1) << bad.x << " " << bad.df << " " << bad.nc; });
    EXPECT_EQ(q.lpl, 7);
    EXPECT_EQ(q.lpr, 7);
    EXPECT_EQ(q.ldens, 7);
  }
  // The integration refuses what it cannot integrate.
  ARGCNC q{};
  q.x = 1;
  q.df = 3;
  q.eps = 1e-14;
  Trapped([&] { EXPECT_EQ(zintcnc(&q), 1); });
  // The log density: central at nc = 0; at 0 finite for df = 2 alone.
  double ld = 7, g = 0;
  Trapped([&] {
    EXPECT_EQ(zldncnc(5, 3, 0, &ld), 0);
    EXPECT_EQ(zldngam(2.5, 1.5, &g), 0);
  });
  EXPECT_EQ(ld, g - 0.6931471805599453);
  Trapped([&] { EXPECT_EQ(zldncnc(0, 2, 6, &ld), 0); });
  EXPECT_EQ(ld, -3 - 0.6931471805599453);
  Trapped([&] { EXPECT_EQ(zldncnc(0, 3, 6, &ld), 0); });
  EXPECT_EQ(BitsOf(ld), kDot);
  Trapped([&] { EXPECT_EQ(zldncnc(0, 1, 0, &ld), 0); });
  EXPECT_EQ(BitsOf(ld), kDot);
  for (const Bad3& b : {Bad3{-1, 3, 2}, {1, 0, 2}, {1, 3, -2}, {kNaN, 3, 2}}) {
    ld = 7;
    Trapped([&] { EXPECT_EQ(zldncnc(b.x, b.df, b.nc, &ld), 1); });
    EXPECT_EQ(ld, 7);
  }
}

// ------------------------------------------------------------ noncentral F

TEST(NoncentralF, AgreesWithReference) {
  for (const FncCase& c : kFnc) {
    double p = 9;
    int rc = -1;
    Trapped([&] { rc = zplbfnc(c.x, c.ndf, c.ddf, c.nc, &p); });
    ASSERT_EQ(rc, 0) << c.x << " " << c.ndf << " " << c.ddf << " " << c.nc;
    EXPECT_TRUE(Near(p, c.pl, c.tol_p)) << "P(" << c.x << "; " << c.ndf << ", " << c.ddf << ", " << c.nc << ")";
    if (c.nc == 0) {
      double b, d;
      const double v = c.ndf < c.ddf ? (c.ndf / c.ddf) * c.x * (1 / (1 + (c.ndf / c.ddf) * c.x))
                                     : c.x / (c.ddf / c.ndf + c.x);
      Trapped([&] { EXPECT_EQ(zibeta(v, c.ndf / 2, c.ddf / 2, &b, &d), 0); });
      EXPECT_EQ(BitsOf(p), BitsOf(b)) << c.x << " " << c.ndf << " " << c.ddf;
    }
  }
}

TEST(NoncentralF, LogarithmsAgreeWithReference) {
  for (const FncCase& c : kFnc) {
    ARGFNC a{};
    a.x = c.x;
    a.ndf = c.ndf;
    a.ddf = c.ddf;
    a.nc = c.nc;
    a.flag = 3;
    int rc = -1;
    Trapped([&] { rc = zlogfnc(&a); });
    ASSERT_EQ(rc, 0) << c.x << " " << c.ndf << " " << c.ddf << " " << c.nc;
    EXPECT_TRUE(Near(a.lpl, c.lpl, c.tol_lp)) << "ln P " << c.x << " " << c.ndf << " " << c.ddf << " " << c.nc;
    EXPECT_TRUE(Near(a.lpr, c.lpr, c.tol_lq)) << "ln Q " << c.x << " " << c.ndf << " " << c.ddf << " " << c.nc;
    EXPECT_TRUE(Near(a.ldens, c.ldens, c.tol_ld)) << "ln f " << c.x << " " << c.ndf << " " << c.ddf << " " << c.nc;
    EXPECT_TRUE(Near(std::exp(a.lpl) + std::exp(a.lpr), 1, 4 * kEps)) << c.x << " " << c.ndf << " " << c.ddf;
    double ld = 0;
    Trapped([&] { EXPECT_EQ(zldnfnc(c.x, c.ndf, c.ddf, c.nc, &ld), 0); });
    EXPECT_TRUE(Near(ld, c.ldens, c.tol_ld)) << c.x << " " << c.ndf << " " << c.ddf << " " << c.nc;
  }
}

TEST(NoncentralF, SeriesAndIntegrationAgree) {
  for (double nc : {100.0, 250.0, 500.0}) {
    for (const std::pair<double, double>& dfs : {std::pair{1.0, 10.0}, {4.0, 4.0}, {10.0, 60.0}, {30.0, 3.0}}) {
      const double ndf = dfs.first, ddf = dfs.second;
      const double c = (ndf + nc) / ndf;
      for (double r : {0.5, 0.8, 1.0, 1.3, 2.0}) {
        ARGFNC s{};
        s.x = c * r;
        s.ndf = ndf;
        s.ddf = ddf;
        s.nc = nc;
        ARGFNC lo = s, up = s;
        lo.left = 1;
        up.left = 0;
        Trapped([&] {
          EXPECT_EQ(zserfnc(&s), 0) << nc << " " << ndf << " " << ddf << " " << r;
          EXPECT_EQ(zintfnc(&lo), 0) << nc << " " << ndf << " " << ddf << " " << r;
          EXPECT_EQ(zintfnc(&up), 0) << nc << " " << ndf << " " << ddf << " " << r;
        });
        EXPECT_EQ(s.eps, 5 * 1.110223024625157e-16);
        const double pl = std::exp(s.lpl), pr = std::exp(s.lpr);
        const double e = 2e-13 + 16 * 1.1e-16 * (ndf + 2 * nc + 2 * ddf + std::sqrt(nc * (ndf + nc)));
        EXPECT_TRUE(Near(lo.lpl, s.lpl, e)) << nc << " " << ndf << " " << ddf << " " << r;
        EXPECT_TRUE(Near(lo.lpr, s.lpr, e * pl / pr + 4 * kEps / pr)) << nc << " " << ndf << " " << ddf << " " << r;
        EXPECT_TRUE(Near(up.lpr, s.lpr, e)) << nc << " " << ndf << " " << ddf << " " << r;
        EXPECT_TRUE(Near(up.lpl, s.lpl, e * pr / pl + 4 * kEps / pl)) << nc << " " << ndf << " " << ddf << " " << r;
      }
    }
  }
}

TEST(NoncentralF, LogFormChoosesItsWay) {
  for (double nc : {5.0, 500.0, 501.0, 4000.0}) {
    ARGFNC q{};
    q.x = (3 + nc) / 3;
    q.ndf = 3;
    q.ddf = 20;
    q.nc = nc;
    q.flag = 1;
    q.ldens = 7;
    ARGFNC direct = q;
    Trapped([&] { EXPECT_EQ(zlogfnc(&q), 0); });
    EXPECT_EQ(q.ldens, 7);
    direct.left = q.left;
    Trapped([&] { EXPECT_EQ(nc <= 500 ? zserfnc(&direct) : zintfnc(&direct), 0); });
    EXPECT_EQ(BitsOf(q.lpl), BitsOf(direct.lpl)) << nc;
    EXPECT_EQ(BitsOf(q.lpr), BitsOf(direct.lpr)) << nc;
  }
  ARGFNC q{};
  q.x = 2;
  q.ndf = 3;
  q.ddf = 8;
  q.nc = 4;
  q.lpl = q.lpr = q.ldens = 7;
  Trapped([&] { EXPECT_EQ(zlogfnc(&q), 1); });  // nothing asked for
  EXPECT_EQ(q.lpl, 7);
  EXPECT_EQ(q.ldens, 7);
  // Central: the beta routine's values, exchanged above the median.
  for (double x : {0.3, 5.0}) {
    q.x = x;
    q.nc = 0;
    q.flag = 3;
    q.eps = 0;
    Trapped([&] { EXPECT_EQ(zlogfnc(&q), 0); });
    double p, d;
    const double v = 3 * x / (3 * x + 8);
    Trapped([&] { zibeta(v, 1.5, 4, &p, &d); });
    EXPECT_TRUE(Near(q.lpl, std::log(p), 1e-14)) << x;
    EXPECT_TRUE(Near(q.lpr, std::log1p(-p), 1e-14 / (1 - p))) << x;
    double ld;
    Trapped([&] { EXPECT_EQ(zldnfnc(x, 3, 8, 0, &ld), 0); });
    EXPECT_TRUE(Near(q.ldens, ld, 1e-14)) << x;
  }
}

TEST(NoncentralF, Limits) {
  double p = 9;
  Trapped([&] { EXPECT_EQ(zplbfnc(0, 3, 8, 2, &p), 0); });
  EXPECT_EQ(p, 0);
  struct Bad {
    double t, n, d, nc;
  };
  for (const Bad& b : {Bad{-1, 3, 8, 2}, {1, 0, 8, 2}, {1, 3, 0, 2}, {1, 3, 8, -1}, {kNaN, 3, 8, 2}, {1, kNaN, 8, 2},
                       {1, 3, 8, kNaN}, {HUGE_VAL, 3, 8, 2}, {2, 3, 8, 4e9}}) {
    p = 9;
    Trapped([&] { EXPECT_EQ(zplbfnc(b.t, b.n, b.d, b.nc, &p), 1) << b.t << " " << b.n << " " << b.d << " " << b.nc; });
    EXPECT_EQ(p, 0) << b.t << " " << b.n << " " << b.d << " " << b.nc;
  }
  // 1.16 nc / 2 just below 2^31: the index is taken, the weight at it
  // counts as 0.
  Trapped([&] { EXPECT_EQ(zplbfnc(2, 3, 8, 3.7e9, &p), 1); });
  EXPECT_EQ(p, 0);
  // Not clipped: near 1 the sum may pass it by rounding, never by more.
  for (double t : {300.0, 1000.0, 3000.0}) {
    Trapped([&] { EXPECT_EQ(zplbfnc(t, 3, 40, 20, &p), 0); });
    EXPECT_LT(std::fabs(p - 1), 1e-9) << t;
  }
}

TEST(NoncentralF, LogFormLimits) {
  struct Bad {
    double x, n, d, nc;
  };
  for (const Bad& b : {Bad{1, 0.0009765625, 8, 2}, {1, 3, 0.0009765625, 2}, {1, 9007199254740994.0, 8, 2},
                       {1, 3, 9007199254740994.0, 2}, {-1, 3, 8, 2}, {1, 3, 8, -2}, {kNaN, 3, 8, 2}}) {
    ARGFNC q{};
    q.x = b.x;
    q.ndf = b.n;
    q.ddf = b.d;
    q.nc = b.nc;
    q.flag = 3;
    q.lpl = q.lpr = q.ldens = 7;
    Trapped([&] { EXPECT_EQ(zlogfnc(&q), 1) << b.x << " " << b.n << " " << b.d << " " << b.nc; });
    EXPECT_EQ(q.lpl, 7);
    EXPECT_EQ(q.ldens, 7);
  }
  // At x = 0: no series, no integration; the density by the numerator's
  // degrees of freedom.
  struct Zero {
    double ndf, ldens;
  };
  for (const Zero& z : {Zero{1.5, kBig}, {2, -3}, {2.5, -kBig}}) {
    ARGFNC q{};
    q.ndf = z.ndf;
    q.ddf = 8;
    q.nc = 6;
    q.flag = 3;
    Trapped([&] { EXPECT_EQ(zlogfnc(&q), 0); });
    EXPECT_EQ(q.lpl, -kBig);
    EXPECT_EQ(q.lpr, 0);
    EXPECT_EQ(q.ldens, z.ldens) << z.ndf;
  }
  // Just above 2^-10 the degrees of freedom are taken.
  ARGFNC q{};
  q.x = 1;
  q.ndf = 0.001;
  q.ddf = 8;
  q.nc = 2;
  q.flag = 1;
  Trapped([&] { EXPECT_EQ(zlogfnc(&q), 0); });
  EXPECT_TRUE(Near(std::exp(q.lpl) + std::exp(q.lpr), 1, 4 * kEps));
}

TEST(NoncentralF, LogDensity) {
  double ld = 7;
  // At 0 without noncentrality: "." unless ndf = 2 (density 1).
  Trapped([&] { EXPECT_EQ(zldnfnc(0, 3, 8, 0, &ld), 0); });
  EXPECT_EQ(BitsOf(ld), kDot);
  Trapped([&] { EXPECT_EQ(zldnfnc(0, 1, 8, 0, &ld), 0); });
  EXPECT_EQ(BitsOf(ld), kDot);
  Trapped([&] { EXPECT_EQ(zldnfnc(0, 2, 8, 0, &ld), 0); });
  EXPECT_TRUE(Near(ld, 0, 4 * kEps));
  Trapped([&] { EXPECT_EQ(zldnfnc(0, 2, 20, 0, &ld), 0); });
  EXPECT_TRUE(Near(ld, 0, 4 * kEps));
  // With it, e^-nc/2 of that.
  Trapped([&] { EXPECT_EQ(zldnfnc(0, 2, 8, 6, &ld), 0); });
  EXPECT_TRUE(Near(ld, -3, 4 * kEps * 3));
  Trapped([&] { EXPECT_EQ(zldnfnc(0, 4, 8, 6, &ld), 0); });
  EXPECT_EQ(BitsOf(ld), kDot);
  struct Bad {
    double x, ndf, ddf, nc;
  };
  for (const Bad& c : {Bad{-1, 3, 8, 2}, {1, 0, 8, 2}, {1, 3, 0, 2}, {1, 3, 8, -1}, {kNaN, 3, 8, 2}}) {
    ld = 7;
    Trapped([&] { EXPECT_EQ(zldnfnc(c.x, c.ndf, c.ddf, c.nc, &ld), 1); });
    EXPECT_EQ(ld, 7);
  }
  // The sum runs out from the mixture's largest term, where the beta
  // variable times nc/2 is large: a start far below it would need more
  // than 1000 terms (or overflow) before reaching it.
  for (const FncCase& c : kFnc) {
    if (c.nc < 5000) continue;
    Trapped([&] { EXPECT_EQ(zldnfnc(c.x, c.ndf, c.ddf, c.nc, &ld), 0); });
    EXPECT_TRUE(Near(ld, c.ldens, c.tol_ld)) << c.x << " " << c.ndf << " " << c.ddf;
  }
}

// ------------------------------------------------------------ re-entrance

TEST(NoncentralDistributions, ThreadsShareNothing) {
  // The routines keep their state in their records and on the stack:
  // threads running them at once get the values one thread gets alone.
  struct Result {
    double pl, pr, lpl, lpr, ldens, pf, flpl, flpr;
  };
  auto run = [](double nc, Result* r) {
    ARGCNC c{};
    c.x = nc * 1.1 + 3;
    c.df = 3;
    c.nc = nc;
    c.flag = 3;
    ARGFNC f{};
    f.x = 1.2 * (3 + nc) / 3;
    f.ndf = 3;
    f.ddf = 12;
    f.nc = nc;
    f.flag = 3;
    int rc = zplbcnc(c.x, 3, nc, &r->pl, &r->pr) | zlogcnc(&c) | zplbfnc(f.x, 3, 12, nc, &r->pf) | zlogfnc(&f);
    r->lpl = c.lpl;
    r->lpr = c.lpr;
    r->ldens = c.ldens;
    r->flpl = f.lpl;
    r->flpr = f.lpr;
    return rc;
  };
  const double ncs[] = {2.0, 80.0, 400.0, 900.0};
  Result alone[4];
  for (int i = 0; i < 4; ++i) ASSERT_EQ(run(ncs[i], &alone[i]), 0);
  Result together[4][3];
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 3; ++k) threads.emplace_back([&, i, k] { run(ncs[i], &together[i][k]); });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(std::memcmp(&alone[i], &together[i][k], sizeof(Result)), 0) << ncs[i] << " " << k;
    }
  }
}

}  // namespace zncdist_test
