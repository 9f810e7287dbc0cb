// Adaptive integration, the incomplete gamma function, the central
// quantiles and the hypergeometric distribution functions: against
// mpmath's values (zprob.inc, written by gen_prob.py), exact counts,
// round trips through the distribution functions, and the edge cases,
// all with the floating-point traps on.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "spectest.h"
#include "zspec.h"

namespace zprob_test {

using namespace spectest;

#include "zprob.inc"

// ------------------------------------------------------------ integration

struct Gauss {
  double shift = 0;  // e^shift * e^(-x^2/2), scaled by e^-nshft when set
  shrdarg* block = nullptr;
  int calls = 0;
  int fail_at = -1;  // the call that fails
};

int GaussF(double x, void* user, double* v) {
  Gauss* g = static_cast<Gauss*>(user);
  if (g->calls++ == g->fail_at) return 1;
  double e = g->shift - x * x / 2;
  if (g->block && g->block->fscale) {
    if (e > g->block->nshft) g->block->nshft = (int)std::trunc(e);
    e -= g->block->nshft;
  }
  *v = std::exp(e);
  return 0;
}

shrdarg Block(int type, double peak, double sigma, Gauss* g) {
  shrdarg s{};
  s.eps = 1e-12;
  s.i_type = type;
  s.c_type = 0;
  s.cycles = 20;
  s.peak = peak;
  s.sigma = sigma;
  s.cntnu = 1;
  s.base = 2.718281828459045;
  s.userptr = g;
  s.fentry = GaussF;
  return s;
}

TEST(Hrdys, GaussianOverTheRealLine) {
  Gauss g;
  shrdarg s = Block(1, 0, 1, &g);
  g.block = &s;
  double r = 0;
  int rc = -1;
  Trapped([&] { rc = zhrdys(&s, &r); });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(Near(r, std::sqrt(2 * M_PI), 1e-12));
  EXPECT_GE(s.acycles, 1);
  EXPECT_LE(s.acycles, 4);
}

TEST(Hrdys, HalfLineAndInterval) {
  // Over [1, inf): sqrt(pi / 2) erfc(1 / sqrt(2)).
  Gauss g;
  shrdarg s = Block(2, 1.5, 0.5, &g);
  g.block = &s;
  s.a = 1;
  double r = 0;
  int rc = -1;
  Trapped([&] { rc = zhrdys(&s, &r); });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(Near(r, std::sqrt(M_PI / 2) * std::erfc(1 / std::sqrt(2.0)), 1e-12));
  // Over [-1, 2]: sqrt(pi / 2) (erf(2 / sqrt 2) + erf(1 / sqrt 2)).
  Gauss g2;
  shrdarg s2 = Block(3, 0, 0.5, &g2);
  g2.block = &s2;
  s2.a = -1;
  s2.b = 2;
  Trapped([&] { rc = zhrdys(&s2, &r); });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(
      Near(r, std::sqrt(M_PI / 2) * (std::erf(2 / std::sqrt(2.0)) + std::erf(1 / std::sqrt(2.0))), 1e-11));
}

TEST(Hrdys, PeakOnTheUpperLimitIsTakenAsOne) {
  Gauss g;
  shrdarg s = Block(3, 2, 0.5, &g);
  g.block = &s;
  s.a = -1;
  s.b = 2;
  double r = 0;
  Trapped([&] { EXPECT_EQ(zhrdys(&s, &r), 0); });
  // The mapped peak t = 1 is the midpoint (a + b) / 2 of the range.
  EXPECT_TRUE(Near(r, std::sqrt(M_PI / 2) * (std::erf(2 / std::sqrt(2.0)) + std::erf(1 / std::sqrt(2.0))), 1e-11));
  Gauss g2;
  shrdarg s2 = Block(3, 2, 0.5, &g2);
  g2.block = &s2;
  s2.a = -1;
  s2.b = 2;
  s2.cycles = 0;
  Trapped([&] { EXPECT_EQ(zhrdys(&s2, &r), 1); });
  EXPECT_EQ(s2.peak, 1.0);
}

TEST(Hrdys, FailingIntegrandWritesNoResult) {
  for (int at : {0, 1, 5, 40}) {
    Gauss g;
    g.fail_at = at;
    shrdarg s = Block(1, 0, 1, &g);
    g.block = &s;
    double r = 12345;
    int rc = -1;
    Trapped([&] { rc = zhrdys(&s, &r); });
    EXPECT_EQ(rc, 1) << at;
    EXPECT_EQ(r, 12345) << at;
  }
}

TEST(Hrdys, NoCyclesAndVanishingPeakFail) {
  Gauss g;
  shrdarg s = Block(1, 0, 1, &g);
  g.block = &s;
  s.cycles = 0;
  double r = 12345;
  Trapped([&] { EXPECT_EQ(zhrdys(&s, &r), 1); });
  EXPECT_EQ(r, 12345);
  Gauss g2;
  shrdarg s2 = Block(1, 100, 1, &g2);  // e^-5000 at the peak
  g2.block = &s2;
  Trapped([&] { EXPECT_EQ(zhrdys(&s2, &r), 1); });
  EXPECT_EQ(r, 12345);
}

TEST(Hrdys, ScaledIntegrandFollowsTheRisingExponent) {
  // e^(1000 - x^2/2): the peak node sets nshft to 1000, and a peak given
  // off-centre makes it rise again during the sweep.
  Gauss g;
  g.shift = 1000;
  shrdarg s = Block(1, -3, 1, &g);
  g.block = &s;
  s.fscale = 1;
  s.nshft = -2147483647;
  s.oshft = -100000;
  s.c_type = 1;
  double r = 0;
  int rc = -1;
  Trapped([&] { rc = zhrdys(&s, &r); });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(s.nshft, 1000);
  EXPECT_TRUE(Near(std::log(r) + s.nshft, 1000 + 0.5 * std::log(2 * M_PI), 1e-11));
}

// ------------------------------------------------------- incomplete gamma

TEST(IncompleteGamma, AgreesWithReference) {
  for (const GamCase& c : kGam) {
    double p = 0, q = 0, d = 0;
    int rc = -1;
    Trapped([&] { rc = zigamma(c.z, c.a, &p, &q, &d); });
    ASSERT_EQ(rc, 0) << c.z << " " << c.a;
    EXPECT_TRUE(Near(p, c.p, c.tol_p)) << "P(" << c.a << ", " << c.z << ")";
    EXPECT_TRUE(Near(q, c.q, c.tol_q)) << "Q(" << c.a << ", " << c.z << ")";
    EXPECT_TRUE(Near(d, c.dens, c.tol_d)) << "density(" << c.a << ", " << c.z << ")";
  }
}

TEST(IncompleteGamma, LogarithmsAgreeWithReference) {
  for (const GamCase& c : kGam) {
    ARGGAM g{};
    g.z = c.z;
    g.a = c.a;
    g.eps = 0;
    int rc = -1;
    Trapped([&] { rc = zloggam(&g); });
    ASSERT_EQ(rc, 0) << c.z << " " << c.a;
    EXPECT_EQ(g.a, c.a);
    EXPECT_EQ(g.eps, 5.551115123125783e-16);
    if (std::isfinite(c.lp)) {
      EXPECT_TRUE(Near(g.lpl, c.lp, c.tol_lp)) << "ln P(" << c.a << ", " << c.z << ")";
    }
    if (std::isfinite(c.lq)) {
      EXPECT_TRUE(Near(g.lpr, c.lq, c.tol_lq)) << "ln Q(" << c.a << ", " << c.z << ")";
    }
    EXPECT_TRUE(Near(g.ldens, c.ld, c.tol_ld)) << "ln density(" << c.a << ", " << c.z << ")";
    // Where both tails are representable, the logarithms are theirs.
    double p, q, d;
    Trapped([&] { zigamma(c.z, c.a, &p, &q, &d); });
    if (c.p > 1e-300 && c.q > 1e-300 && c.tol_p < 1e-6 * c.p && c.tol_q < 1e-6 * c.q) {
      EXPECT_TRUE(Near(g.lpl, std::log(p), c.tol_lp + c.tol_p / c.p)) << c.z << " " << c.a;
      EXPECT_TRUE(Near(g.lpr, std::log(q), c.tol_lq + c.tol_q / c.q)) << c.z << " " << c.a;
    }
  }
}

TEST(IncompleteGamma, EdgeCases) {
  struct Case {
    double z, a, p, q, d;
  };
  const Case cases[] = {
      {0, 3, 0, 1, 0}, {0, 1, 0, 1, 1}, {5, 0, 1, 0, 0}, {0, 0.5, 0, 1, 0},
      {1, 1, 1 - std::exp(-1.0), std::exp(-1.0), std::exp(-1.0)},
      {10, 2, 1 - 11 * std::exp(-10.0), 11 * std::exp(-10.0), 10 * std::exp(-10.0)},
  };
  for (const Case& c : cases) {
    double p = 9, q = 9, d = 9;
    Trapped([&] { EXPECT_EQ(zigamma(c.z, c.a, &p, &q, &d), 0); });
    EXPECT_TRUE(Near(p, c.p, 4e-16)) << c.z << " " << c.a;
    EXPECT_TRUE(Near(q, c.q, 4e-16 * (c.q + 1e-300) + (c.q > 0.5 ? 2e-16 : 0))) << c.z << " " << c.a;
    EXPECT_TRUE(Near(d, c.d, 4e-16 * c.d)) << c.z << " " << c.a;
  }
  for (const std::pair<double, double>& c : {std::pair{1.0, -1.0}, {-1.0, 2.0}, {kNaN, 2.0}, {1.0, kNaN}, {HUGE_VAL, 2.0}}) {
    const double z = c.first, a = c.second;
    double p = 9, q = 9, d = 9;
    Trapped([&] { EXPECT_EQ(zigamma(z, a, &p, &q, &d), 1); });
    EXPECT_EQ(p, -2);
    EXPECT_EQ(q, -2);
    EXPECT_EQ(d, 0);
  }
}

TEST(IncompleteGamma, LogarithmicFormMethodsAndEdges) {
  struct Case {
    double z, a;
    int method;
  };
  // Series, asymptotic series, upper and lower fractions, Wilson-Hilferty
  // and integration (the series cannot settle near the mean of a shape of
  // 100000 within its 919 terms).
  const Case cases[] = {{1, 1, 0},     {1e5, 2, 1},   {10, 2, 3},   {2e7 * 0.5, 2e7, 4},
                        {2e7, 2e7, 2}, {2.001e7, 2e7, 2}, {1e5, 1e5, 5}, {0.5, 0.3, 0}};
  for (const Case& c : cases) {
    ARGGAM g{};
    g.z = c.z;
    g.a = c.a;
    g.eps = 1e-14;
    Trapped([&] { EXPECT_EQ(zloggam(&g), 0) << c.z << " " << c.a; });
    EXPECT_EQ(g.method, c.method) << c.z << " " << c.a;
    EXPECT_EQ(g.a, c.a);
    EXPECT_EQ(g.eps, 1e-14);
    // The log density is the gamma density's whichever method ran (the
    // normal approximation leaves it alone).
    double ld = 0;
    Trapped([&] { EXPECT_EQ(zldngam(c.z, c.a, &ld), 0); });
    EXPECT_TRUE(Near(g.ldens, ld, 1e-9 * std::fabs(ld) + 1e-13)) << c.z << " " << c.a;
    EXPECT_LE(g.lpl, 0);
    EXPECT_LE(g.lpr, 0);
  }
  // Near the mean of a shape of 2e7 the tails are those of the normal
  // approximation, and the density is about 1 / sqrt(2 pi a).
  {
    ARGGAM g{};
    g.z = 2e7;
    g.a = 2e7;
    Trapped([&] { EXPECT_EQ(zloggam(&g), 0); });
    EXPECT_TRUE(Near(g.ldens, -0.5 * std::log(2 * M_PI * 2e7), 1e-6));
    EXPECT_TRUE(Near(std::exp(g.lpl), 0.5 + 1 / (3 * std::sqrt(2 * M_PI * 2e7)), 1e-8));
  }
  // A shape below 1 comes back unchanged whichever method ran.
  for (double z : {0.01, 0.5, 3.0, 40.0, 60.0}) {
    ARGGAM g{};
    g.z = z;
    g.a = 0.5;
    Trapped([&] { EXPECT_EQ(zloggam(&g), 0) << z; });
    EXPECT_EQ(g.a, 0.5) << z;
    EXPECT_TRUE(Near(std::exp(g.lpl), std::erf(std::sqrt(z)), 1e-14)) << z;
  }
  ARGGAM g{};
  g.z = 0;
  g.a = 3;
  Trapped([&] { EXPECT_EQ(zloggam(&g), 0); });
  EXPECT_EQ(g.lpl, -1.7976931348623157e308);
  EXPECT_EQ(g.lpr, 0);
  EXPECT_EQ(g.ldens, -1.7976931348623157e308);
  g.a = 1;
  Trapped([&] { EXPECT_EQ(zloggam(&g), 0); });
  EXPECT_EQ(g.ldens, 0);
  g.a = 0.5;
  Trapped([&] { EXPECT_EQ(zloggam(&g), 0); });
  EXPECT_EQ(g.ldens, 1.7976931348623157e308);
  for (const std::pair<double, double>& c : {std::pair{-1.0, 2.0}, {1.0, 1e-10}, {1.0, -2.0}, {kNaN, 1.0}}) {
    const double z = c.first, a = c.second;
    ARGGAM b{};
    b.z = z;
    b.a = a;
    Trapped([&] { EXPECT_EQ(zloggam(&b), 1) << z << " " << a; });
  }
}

TEST(IncompleteGamma, LogDensity) {
  double ld = 7;
  Trapped([&] { EXPECT_EQ(zldngam(0, 1, &ld), 0); });
  EXPECT_EQ(ld, 0);
  Trapped([&] { EXPECT_EQ(zldngam(0, 2, &ld), 0); });
  EXPECT_EQ(BitsOf(ld), kDot);
  ld = 7;
  Trapped([&] { EXPECT_EQ(zldngam(-1, 2, &ld), 1); });
  Trapped([&] { EXPECT_EQ(zldngam(1, 0, &ld), 1); });
  EXPECT_EQ(ld, 7);
  Trapped([&] { EXPECT_EQ(zldngam(2, 3, &ld), 0); });
  EXPECT_TRUE(Near(ld, 2 * std::log(2.0) - 2 - std::log(2.0), 1e-15));
}

// --------------------------------------------------------------- quantiles

std::vector<double> ProbGrid() {
  std::vector<double> ps;
  for (double p : {1e-12, 1e-10, 1e-8, 1e-6, 1e-4, 1e-3, 0.01, 0.05, 0.1, 0.2, 0.3, 0.4, 0.4995, 0.5, 0.5004}) {
    ps.push_back(p);
    if (p != 0.5) ps.push_back(1 - p);
  }
  return ps;
}

TEST(Probit, AgreesWithReference) {
  for (const ProbitCase& c : kProbit) {
    double z = 0;
    Trapped([&] { z = zprobit(c.p); });
    EXPECT_TRUE(Near(z, c.want, c.tol)) << "probit(" << c.p << ")";
  }
}

TEST(Probit, EndsSymmetryAndFarTail) {
  Trapped([] {
    EXPECT_EQ(zprobit(0.0), -std::sqrt(2 * 708.3964185));
    EXPECT_EQ(zprobit(1.0), 7.941345326170997);
    EXPECT_LT(std::fabs(zprobit(0.5)), 1e-15);
    for (double p : {1e-16, 1e-10, 0.001, 0.01, 0.0100001, 0.2, 0.4999}) {
      const double q = 1 - p;
      EXPECT_EQ(zprobit(q), -zprobit(1 - q)) << p;
    }
    const double z = zprobit(1e-17);
    EXPECT_EQ(z, szprobit(1e-17));
    EXPECT_TRUE(Near(zprbnrm(z), 1e-17, 1e-27));
  });
}

TEST(Probit, FarTailIsBounded) {
  // In the subnormal range Phi cannot come within 1e-12 of p: Newton's
  // steps are cut off after 100 passes and the quantile is missing, or
  // they land exactly; either way the call returns.
  for (double p : {1e-310, 1e-315, 1e-320, 5e-324}) {
    double z = 0;
    Trapped([&] { z = zprobit(p); });
    if (BitsOf(z) != kDot) {
      EXPECT_TRUE(std::isfinite(z)) << p;
      EXPECT_LT(z, -37.0) << p;
    }
  }
}

TEST(Probit, RoundTrip) {
  for (double p : ProbGrid()) {
    double z = 0, back = 0;
    Trapped([&] {
      z = zprobit(p);
      back = p <= 0.5 ? zprbnrm(z) : zprbnrm(-z);
    });
    const double s = p <= 0.5 ? p : 1 - p;
    EXPECT_TRUE(Near(back, s, 1e-14 * s * (1 + z * z))) << p;
  }
}

TEST(BetaQuantile, RoundTrip) {
  // Above 1/2 the routine solves the exchanged problem and returns one
  // minus its root, whose rounding near 1 no round trip can undo: there
  // the result must be exactly that, and the exchanged problem is checked
  // in its own right below 1/2.
  const double shapes[] = {0.5, 1, 2, 7.5, 40};
  for (double a : shapes) {
    for (double b : shapes) {
      for (double p : ProbGrid()) {
        double x = 0, back = 0, d = 0;
        int rc = -1;
        Trapped([&] {
          rc = zprobin(p, a, b, &x);
          if (rc == 0) zibeta(x, a, b, &back, &d);
        });
        ASSERT_EQ(rc, 0) << p << " " << a << " " << b;
        ASSERT_GE(x, 0);
        ASSERT_LE(x, 1);
        if (p > 0.5) {
          double y = 0;
          Trapped([&] { EXPECT_EQ(zprobin(1 - p, b, a, &y), 0); });
          EXPECT_EQ(x, 1 - y) << p << " " << a << " " << b;
          continue;
        }
        // The steps stop once within 1e-7 of p and take one more: Halley's
        // or Newton's step leaves far less than 1e-9.
        EXPECT_TRUE(Near(back, p, 1e-9 * p + 4e-16)) << p << " " << a << " " << b;
      }
    }
  }
}

TEST(BetaQuantile, EndsAndExchange) {
  double x = 5;
  Trapped([&] {
    EXPECT_EQ(zprobin(0, 3, 4, &x), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(zprobin(1, 0.2, 9, &x), 0);
    EXPECT_EQ(x, 1);
    for (auto [a, b] : {std::pair{2.0, 5.0}, {0.5, 3.0}, {1.0, 1.0}, {30.0, 0.7}}) {
      double y = 0;
      EXPECT_EQ(zprobin(0.7, a, b, &x), 0);
      EXPECT_EQ(zprobin(1 - 0.7, b, a, &y), 0);
      EXPECT_EQ(x, 1 - y) << a << " " << b;
    }
    // An incomplete beta function that fails: -1 and status 1.
    EXPECT_EQ(zprobin(0.3, -1, 2, &x), 1);
    EXPECT_EQ(x, -1);
  });
}

TEST(ChiQuantile, RoundTrip) {
  for (double df : {0.5, 1.0, 2.0, 5.0, 30.0, 200.0, 5000.0}) {
    for (double p : ProbGrid()) {
      double q = 0, lo = 0, up = 0, d = 0;
      int rc = -1;
      Trapped([&] {
        rc = zqc(p, df, &q);
        if (rc == 0) zigamma(q / 2, df / 2, &lo, &up, &d);
      });
      ASSERT_EQ(rc, 0) << p << " " << df;
      const double s = p <= 0.5 ? p : 1 - p;
      const double got = p <= 0.5 ? lo : up;
      EXPECT_TRUE(Near(got, s, 1e-9 * s + 4e-16)) << p << " " << df;
    }
  }
}

TEST(ChiQuantile, EdgesLeaveTheResultOnFailure) {
  double q = 5;
  Trapped([&] {
    EXPECT_EQ(zqc(0, 3, &q), 0);
    EXPECT_EQ(q, 0);
    q = 5;
    EXPECT_EQ(zqc(1, 3, &q), 1);
    EXPECT_EQ(zqc(0.5, 0, &q), 1);
    EXPECT_EQ(zqc(-0.1, 3, &q), 1);
    EXPECT_EQ(zqc(kNaN, 3, &q), 1);
    EXPECT_EQ(q, 5);
    // The median of chi-square with 2 degrees of freedom is 2 ln 2.
    EXPECT_EQ(zqc(0.5, 2, &q), 0);
    EXPECT_TRUE(Near(q, 2 * std::log(2.0), 1e-12));
  });
}

// P(T <= t) for Student's t, the smaller tail for t of either sign.
double TTail(double t, double df) {
  double p, d;
  zibeta(df / (df + t * t), df / 2, 0.5, &p, &d);
  return p / 2;
}

TEST(TQuantile, RoundTrip) {
  for (double df : {1.0, 2.0, 5.0, 10.0, 30.0, 1000.0, 0.6}) {
    for (double p : ProbGrid()) {
      double t = 0, tail = 0;
      int rc = -1;
      Trapped([&] {
        rc = zqt(p, df, &t);
        tail = TTail(t, df);
      });
      ASSERT_EQ(rc, 0) << p << " " << df;
      EXPECT_EQ(t < 0, p < 0.5) << p << " " << df;
      const double s = p <= 0.5 ? p : 1 - p;
      EXPECT_TRUE(Near(tail, s, 1e-9 * s + 4e-16)) << p << " " << df;
    }
  }
}

TEST(TQuantile, MedianSymmetryAndFailures) {
  double q = 5, r = 0;
  Trapped([&] {
    EXPECT_EQ(zqt(0.5, 10, &q), 0);
    EXPECT_EQ(q, 0);
    EXPECT_EQ(zqt(0.975, 10, &q), 0);
    EXPECT_EQ(zqt(0.025, 10, &r), 0);
    EXPECT_GT(q, 0);
    EXPECT_TRUE(Near(r, -q, 1e-13 * q));
    EXPECT_TRUE(Near(q, 2.2281388519649385, 1e-9));
    // Near the median, by the series step: one degree of freedom is the
    // Cauchy distribution, t = tan(pi (p - 1/2)).
    EXPECT_EQ(zqt(0.5008, 1, &q), 0);
    EXPECT_TRUE(Near(q, std::tan(M_PI * (0.5008 - 0.5)), 1e-10 * q));
    EXPECT_EQ(zqt(1, 10, &q), 1);
    EXPECT_EQ(zqt(0, 10, &q), 1);
    EXPECT_EQ(zqt(0.3, 0, &q), 1);
    EXPECT_EQ(zqt(0.3, HUGE_VAL, &q), 1);
  });
}

// ---------------------------------------------------------- hypergeometric

// C(n, k) exactly for n <= 60.
uint64_t Choose(int n, int k) {
  if (k < 0 || k > n) return 0;
  uint64_t r = 1;
  for (int i = 1; i <= k; ++i) r = r * (uint64_t)(n - k + i) / (uint64_t)i;
  return r;
}

TEST(Hypergeometric, ExactForSmallPopulations) {
  for (int nn = 1; nn <= 30; ++nn) {
    for (int n = 0; n <= nn; ++n) {
      for (int k = 0; k <= nn; ++k) {
        const int lo = std::max(0, n + k - nn), hi = std::min(n, k);
        const uint64_t den = Choose(nn, k);
        uint64_t num = 0;
        for (int x = lo; x <= hi; ++x) {
          num += Choose(n, x) * Choose(nn - n, k - x);
          const long double want = (long double)num / (long double)den;
          const double small = (double)std::min(want, 1 - want);
          double p = -1;
          int rc = -1;
          Trapped([&] { rc = zhypr(nn, n, k, x, &p); });
          ASSERT_EQ(rc, 0) << nn << " " << n << " " << k << " " << x;
          ASSERT_TRUE(Near(p, (double)want, 1e-12 * small + 4 * kEps)) << nn << " " << n << " " << k << " " << x;
        }
      }
    }
  }
}

TEST(Hypergeometric, OddsRatioAgainstDirectSums) {
  for (double orr : {0.2, 1.0, 1.05, 3.0, 40.0}) {
    for (int nn = 1; nn <= 20; ++nn) {
      for (int n = 0; n <= nn; ++n) {
        for (int k = 0; k <= nn; ++k) {
          const int lo = std::max(0, n + k - nn), hi = std::min(n, k);
          long double w[64];
          long double all = 0;
          for (int x = lo; x <= hi; ++x) {
            w[x] = (long double)Choose(n, x) * Choose(nn - n, k - x) * powl(orr, x - lo);
            all += w[x];
          }
          long double below = 0;
          for (int x = lo; x <= hi; ++x) {
            below += w[x];
            const long double want = below / all;
            const double small = (double)std::min(want, (all - below) / all);
            double p = -1;
            int rc = -1;
            Trapped([&] { rc = zhypror(nn, n, k, x, orr, &p); });
            ASSERT_EQ(rc, 0) << nn << " " << n << " " << k << " " << x << " " << orr;
            ASSERT_TRUE(Near(p, (double)want, 1e-12 * small + 4 * kEps))
                << nn << " " << n << " " << k << " " << x << " " << orr;
          }
        }
      }
    }
  }
}

TEST(Hypergeometric, LargerPopulationsAgreeWithReference) {
  for (const HyprCase& c : kHypr) {
    double p = -1;
    int rc = -1;
    Trapped([&] { rc = c.orr == 0 ? zhypr(c.nn, c.n, c.k, c.x, &p) : zhypror(c.nn, c.n, c.k, c.x, c.orr, &p); });
    ASSERT_EQ(rc, 0) << c.nn << " " << c.n << " " << c.k << " " << c.x << " " << c.orr;
    EXPECT_TRUE(Near(p, c.want, c.tol)) << c.nn << " " << c.n << " " << c.k << " " << c.x << " " << c.orr;
    if (c.orr == 0) {
      double q = -1;
      Trapped([&] { rc = zhypror(c.nn, c.n, c.k, c.x, 1.0, &q); });
      EXPECT_EQ(rc, 0);
      EXPECT_TRUE(Near(q, c.want, c.tol + 1e-12 * std::min(c.want, 1 - c.want)));
    }
  }
}

TEST(Hypergeometric, EdgeCasesAndBadCounts) {
  double p = -1;
  Trapped([&] {
    EXPECT_EQ(zhypr(10, 5, 5, 5, &p), 0);
    EXPECT_EQ(p, 1);
    EXPECT_EQ(zhypr(10, 3, 4, 0, &p), 0);
    EXPECT_TRUE(Near(p, 35.0 / 210.0, 8 * kEps * p));
    double q = -1;
    EXPECT_EQ(zhypr(10.9, 3.2, 4.7, 0.5, &q), 0);
    EXPECT_EQ(q, p);
    EXPECT_EQ(zhypror(10, 3, 4, 1, 1, &p), 0);
    EXPECT_EQ(zhypr(10, 3, 4, 1, &q), 0);
    EXPECT_TRUE(Near(p, q, 1e-14));
    EXPECT_EQ(zhypror(10, 3, 4, 1, 1.05, &p), 0);
    EXPECT_GT(p, 0);
    EXPECT_LT(p, q);
    EXPECT_EQ(zhypror(10, 5, 5, 5, 7, &p), 0);
    EXPECT_EQ(p, 1);
  });
  struct Bad {
    double nn, n, k, x, orr;
  };
  const Bad bad[] = {
      {10, 5, 5, 6, 1},   {10, 8, 5, 2, 1},    {1e16, 1, 1, 0, 1},  {0, 0, 0, 0, 1},   {-3, 1, 1, 0, 1},
      {10, -1, 2, 0, 1},  {10, 2, -1, 0, 1},   {10, 11, 2, 0, 1},   {10, 2, 11, 0, 1}, {10, 3, 4, -1, 1},
      {kNaN, 3, 4, 0, 1}, {10, kNaN, 4, 0, 1}, {10, 3, 4, kNaN, 1}, {HUGE_VAL, 3, 4, 0, 1},
  };
  for (const Bad& b : bad) {
    double r = 0, s = 0;
    Trapped([&] {
      EXPECT_EQ(zhypr(b.nn, b.n, b.k, b.x, &r), 1) << b.nn << " " << b.n << " " << b.k << " " << b.x;
      EXPECT_EQ(zhypror(b.nn, b.n, b.k, b.x, b.orr, &s), 1) << b.nn << " " << b.n << " " << b.k << " " << b.x;
    });
    EXPECT_EQ(BitsOf(r), kDot);
    EXPECT_EQ(BitsOf(s), kDot);
  }
  for (double orr : {0.0, -1.0, kNaN, HUGE_VAL}) {
    double r = 0;
    Trapped([&] { EXPECT_EQ(zhypror(10, 3, 4, 1, orr, &r), 1) << orr; });
    EXPECT_EQ(BitsOf(r), kDot);
  }
}

TEST(Hypergeometric, HugePopulations) {
  // Half of the population marked and half drawn: the distribution is
  // symmetric, and normal to within about z^4 / sd^2.  The log-gamma
  // values of such counts are themselves off by units: the point
  // probability must not be built from them.
  struct Case {
    int bits;
    double z;
  };
  for (const Case c : {Case{44, -4}, {44, -0.6}, {44, 0}, {44, 0.3}, {44, 2}, {52, -6}}) {
    const double nn = std::ldexp(1.0, c.bits), half = nn / 2, mean = nn / 4;
    const double sd = std::sqrt(half * 0.25 * (nn - half) / (nn - 1));
    const double x = std::floor(mean + c.z * sd);
    double p = -1;
    int rc = -1;
    Trapped([&] { rc = zhypr(nn, half, half, x, &p); });
    ASSERT_EQ(rc, 0) << c.bits << " " << c.z;
    const double want = 0.5 * std::erfc(-(x + 0.5 - mean) / sd / std::sqrt(2.0));
    EXPECT_TRUE(Near(p, want, 1e-9 * std::min(want, 1 - want))) << c.bits << " " << c.z;
  }
  // A population of 10^12 with a sample of 2 * 10^5: the central form and
  // the odds-ratio form at odds 1 reach the same value by different roads
  // (point probability from the point itself, terms from the mode).
  for (double x : {59000.0, 59700.0, 60000.0, 60400.0, 61000.0}) {
    double p = -1, q = -1;
    Trapped([&] {
      EXPECT_EQ(zhypr(1e12, 3e11, 2e5, x, &p), 0);
      EXPECT_EQ(zhypror(1e12, 3e11, 2e5, x, 1.0, &q), 0);
    });
    EXPECT_TRUE(Near(p, q, 1e-11 * std::min(q, 1 - q))) << x;
  }
}

TEST(Hypergeometric, OddsRatioWorkIsBoundedForHugePopulations) {
  const double nn = std::ldexp(1.0, 52), half = std::ldexp(1.0, 51);
  double p = -1;
  int rc = -1;
  // Far below the mode the sum is 0 (1 on the reflected side) at once.
  Trapped([&] { rc = zhypror(nn, half, half, 0, 1.5, &p); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(p, 0);
  Trapped([&] { rc = zhypror(nn, half, half, half - 1, 1.5, &p); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(p, 1);
  // Near the mode the bulk alone is some 10^8 terms: refused.
  Trapped([&] { rc = zhypror(nn, half, half, std::ldexp(1.0, 50), 1.0, &p); });
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(BitsOf(p), kDot);
  // A population of 10^8 is summed.
  Trapped([&] { rc = zhypror(1e8, 5e7, 5e7, 25e6, 1.0, &p); });
  EXPECT_EQ(rc, 0);
  EXPECT_GT(p, 0.5);
  EXPECT_LT(p, 0.51);
}

}  // namespace zprob_test
