// The noncentral t distribution and the noncentral quantiles: the lower
// tail, both tails in logarithms and the log density against mpmath's
// values (ztncdist.inc, written by gen_tncdist.py, which says how each
// tolerance is made), the central and normal cases against the routines
// they reduce to bit for bit, the failures the routines report, and the
// quantiles by round trips through their distribution functions, all with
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

namespace ztncdist_test {

using namespace spectest;

#include "ztncdist.inc"

// ------------------------------------------------------------ zplbtnc

TEST(NoncentralT, AgreesWithReference) {
  int seen[4] = {0, 0, 0, 0};
  int negative_t = 0, positive_t = 0;
  for (const TncCase& c : kTnc) {
    double p = 0;
    int rc = -1;
    Trapped([&] { rc = zplbtnc(c.t, c.df, c.nc, &p); });
    ASSERT_EQ(rc, 0) << c.t << " " << c.df << " " << c.nc;
    EXPECT_TRUE(Near(p, c.p, c.tol_p)) << "P(T <= " << c.t << "; " << c.df << ", " << c.nc << ") branch "
                                       << c.branch;
    EXPECT_GE(p, 0);
    EXPECT_LE(p, 1);
    ++seen[c.branch];
    if (c.branch >= 2) (c.t < 0 ? negative_t : positive_t)++;
  }
  // Every way of computing it ran, and t of either sign reached the series
  // and the integration.
  for (int b = 0; b < 4; ++b) EXPECT_GT(seen[b], 0) << b;
  EXPECT_GT(negative_t, 0);
  EXPECT_GT(positive_t, 0);
}

TEST(NoncentralT, ZeroPointIsTheNormalForAnyDf) {
  for (double nc : {-25.0, -3.0, 0.0, 0.5, 3.0, 40.0}) {
    for (double df : {-2.0, 0.0, 0.3, 1.0, 1e6}) {
      double p = 0;
      int rc = -1;
      Trapped([&] { rc = zplbtnc(0.0, df, nc, &p); });
      EXPECT_EQ(rc, 0) << df << " " << nc;
      EXPECT_EQ(BitsOf(p), BitsOf(zprbnrm(-nc))) << df << " " << nc;
    }
  }
}

TEST(NoncentralT, CentralCaseIsTheBetaValue) {
  for (double df : {0.2, 1.0, 3.0, 50.0}) {
    for (double t : {-40.0, -2.0, -0.1, 0.1, 2.0, 40.0}) {
      double p = 0, i = 0, d = 0;
      int rc = -1;
      Trapped([&] {
        rc = zplbtnc(t, df, 0.0, &p);
        EXPECT_EQ(zibeta(df / (df + t * t), df / 2, 0.5, &i, &d), 0);
      });
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(BitsOf(p), BitsOf(t > 0 ? 1 - i / 2 : i / 2)) << t << " " << df;
    }
  }
}

TEST(NoncentralT, Failures) {
  struct Bad {
    double t, df, nc;
  };
  // The integration refuses df below 0.5 (t < 0 with nc > 0, or nc > 20);
  // the series refuses t^2 so large against df that 1 - x < 1e-15; the
  // central case a df the beta function refuses; no number anywhere.
  const Bad bad[] = {{-1, 0.3, 1},  {2, 0.49, 21}, {1e9, 1, 1},   {-1e9, 1, -3}, {1, 0, 0},
                     {1, -1, 0},    {kNaN, 3, 1},  {1, kNaN, 1},  {1, 3, kNaN},  {1, 3, HUGE_VAL},
                     {HUGE_VAL, 3, 1}};
  for (const Bad& b : bad) {
    double p = 0.25;
    int rc = -1;
    Trapped([&] { rc = zplbtnc(b.t, b.df, b.nc, &p); });
    EXPECT_EQ(rc, 1) << b.t << " " << b.df << " " << b.nc;
    EXPECT_EQ(BitsOf(p), kDot) << b.t << " " << b.df << " " << b.nc;
  }
  // df below 0.5 is fine in the series.
  double p = 0;
  Trapped([&] { EXPECT_EQ(zplbtnc(1, 0.3, 1, &p), 0); });
}

TEST(NoncentralT, TinyNoncentralityAndTinyPoint) {
  // A noncentrality whose square leaves the doubles: the odd terms' weights
  // are all zero and the value is the central one.
  double p = 0, c = 0;
  Trapped([&] {
    EXPECT_EQ(zplbtnc(1.5, 4, 1e-300, &p), 0);
    EXPECT_EQ(zplbtnc(1.5, 4, 0, &c), 0);
  });
  EXPECT_TRUE(Near(p, c, 4 * kEps));
  // A point whose square leaves the doubles: Phi(-nc) plus nothing.
  Trapped([&] { EXPECT_EQ(zplbtnc(1e-170, 4, 1.0, &p), 0); });
  EXPECT_TRUE(Near(p, zprbnrm(-1.0), 4 * kEps));
}

TEST(NoncentralT, StaysWithinZeroAndOne) {
  for (double df : {0.6, 1.0, 2.5, 7.0, 200.0}) {
    for (double nc : {-30.0, -19.5, -1.0, 0.25, 5.0, 19.9, 20.1, 35.0}) {
      for (double t = -60; t <= 60; t += 2.5) {
        double p = -1;
        int rc = -1;
        Trapped([&] { rc = zplbtnc(t, df, nc, &p); });
        if (rc != 0) continue;
        EXPECT_GE(p, 0) << t << " " << df << " " << nc;
        EXPECT_LE(p, 1) << t << " " << df << " " << nc;
      }
    }
  }
}

TEST(NoncentralT, IncreasesInT) {
  for (double nc : {-25.0, -3.0, 0.5, 3.0, 19.0, 25.0}) {
    double last = 0;
    for (double t = -30; t <= 30; t += 0.75) {
      double p = 0;
      int rc = -1;
      Trapped([&] { rc = zplbtnc(t, 10, nc, &p); });
      ASSERT_EQ(rc, 0) << t << " " << nc;
      EXPECT_GE(p, last - 1e-13) << t << " " << nc;
      last = p;
    }
  }
}

// ------------------------------------------------------------- zlogtnc

TEST(NoncentralT, LogarithmsAgreeWithReference) {
  int compared = 0;
  for (const TncCase& c : kTnc) {
    ARGTNC q{};
    q.t = c.t;
    q.df = c.df;
    q.nc = c.nc;
    q.eps = 1e-13;
    q.flag = 3;
    int rc = -1;
    Trapped([&] { rc = zlogtnc(&q); });
    ASSERT_EQ(rc, 0) << c.t << " " << c.df << " " << c.nc;
    // t and nc come back as given.
    EXPECT_EQ(BitsOf(q.t), BitsOf(c.t));
    EXPECT_EQ(BitsOf(q.nc), BitsOf(c.nc));
    if (c.tol_lp >= 0) {
      EXPECT_TRUE(Near(q.lpl, c.lpl, c.tol_lp))
          << "ln P(" << c.t << "; " << c.df << ", " << c.nc << ")";
      ++compared;
    }
    if (c.tol_lq >= 0) {
      EXPECT_TRUE(Near(q.lpr, c.lpr, c.tol_lq))
          << "ln Q(" << c.t << "; " << c.df << ", " << c.nc << ")";
    }
    EXPECT_TRUE(Near(q.ldens, c.ldens, c.tol_ld)) << "ln f(" << c.t << "; " << c.df << ", " << c.nc << ")";
  }
  EXPECT_GT(compared, 100);
}

TEST(NoncentralT, LogFormAtZeroIgnoresTheFlag) {
  ARGTNC q{};
  q.t = 0;
  q.df = 5;
  q.nc = -1.5;
  q.eps = 1e-13;
  q.flag = 0;
  q.lpl = q.lpr = q.ldens = 99;
  Trapped([&] { EXPECT_EQ(zlogtnc(&q), 0); });
  double lpl, lpr, ld, dens;
  Trapped([&] {
    EXPECT_EQ(zlognrm(1.5, &lpl, &lpr, &ld), 0);
    EXPECT_EQ(zldntnc(0, 5, -1.5, &dens), 0);
  });
  EXPECT_EQ(BitsOf(q.lpl), BitsOf(lpl));
  EXPECT_EQ(BitsOf(q.lpr), BitsOf(lpr));
  EXPECT_EQ(BitsOf(q.ldens), BitsOf(dens));
}

TEST(NoncentralT, LogFormReflectsANegativeNoncentrality) {
  // P(T <= t; nc) = P(T >= -t; -nc): the tails exchange.
  ARGTNC a{}, b{};
  a.t = 1.7;
  a.df = 6;
  a.nc = -2.5;
  b.t = -1.7;
  b.df = 6;
  b.nc = 2.5;
  a.eps = b.eps = 1e-13;
  a.flag = b.flag = 3;
  Trapped([&] {
    EXPECT_EQ(zlogtnc(&a), 0);
    EXPECT_EQ(zlogtnc(&b), 0);
  });
  EXPECT_EQ(BitsOf(a.lpl), BitsOf(b.lpr));
  EXPECT_EQ(BitsOf(a.lpr), BitsOf(b.lpl));
  EXPECT_EQ(BitsOf(a.ldens), BitsOf(b.ldens));
  EXPECT_EQ(a.t, 1.7);
  EXPECT_EQ(a.nc, -2.5);
  EXPECT_EQ(a.swtch, 1);
  // Density only: the same value, t and nc back as given.
  ARGTNC d{};
  d.t = 1.7;
  d.df = 6;
  d.nc = -2.5;
  d.eps = 1e-13;
  d.flag = 2;
  Trapped([&] { EXPECT_EQ(zlogtnc(&d), 0); });
  EXPECT_EQ(BitsOf(d.ldens), BitsOf(a.ldens));
  EXPECT_EQ(d.t, 1.7);
  EXPECT_EQ(d.nc, -2.5);
}

TEST(NoncentralT, LogFormFailures) {
  ARGTNC q{};
  q.t = 1;
  q.df = 0.3;  // integration below 0.5
  q.nc = 1;
  q.flag = 3;
  Trapped([&] { EXPECT_NE(zlogtnc(&q), 0); });
  q.df = 4294967296.0;
  Trapped([&] { EXPECT_NE(zlogtnc(&q), 0); });
  q.df = 3;
  q.t = kNaN;
  Trapped([&] { EXPECT_NE(zlogtnc(&q), 0); });
}

TEST(NoncentralT, DensityUsesTheSeriesBelowTwo) {
  // Below |nc| = 2 the series gives the density when it can (the table
  // holds its values against the reference).
  for (double nc : {-1.9, -0.5, 0.3, 1.5}) {
    for (double t : {-4.0, -0.7, 0.4, 2.5, 9.0}) {
      for (double df : {1.0, 4.0, 30.0}) {
        double ser = 0, ld = 0;
        int rc = -1;
        Trapped([&] {
          rc = zldnser(t, df, nc, &ser);
          EXPECT_EQ(zldntnc(t, df, nc, &ld), 0);
        });
        if (rc == 0) {
          EXPECT_EQ(BitsOf(ser), BitsOf(ld)) << t << " " << df << " " << nc;
        }
      }
    }
  }
}

TEST(NoncentralT, DensityFallsBackToIntegration) {
  // Opposite signs far out with many degrees of freedom: the alternating
  // series cancels below its floor and says so; zldntnc then integrates.
  // The references are mpmath's (gen_tncdist.py's quadrature and bound).
  struct D {
    double t, df, nc, ldens, tol;
  };
  const D ds[] = {{-10, 100, 1.9, -50.75897074219982, 1.1012911676499049e-11},
                  {-20, 100, 1.5, -96.33419021697156, 1.1038758471524797e-11}};
  for (const D& d : ds) {
    double ser = 0, ld = 0;
    int rs = -1, rd = -1;
    Trapped([&] {
      rs = zldnser(d.t, d.df, d.nc, &ser);
      rd = zldntnc(d.t, d.df, d.nc, &ld);
    });
    EXPECT_EQ(rs, 1) << d.t;
    EXPECT_EQ(rd, 0) << d.t;
    EXPECT_TRUE(Near(ld, d.ldens, d.tol)) << d.t;
  }
}

// -------------------------------------------------------------- quantiles

double CncLower(double x, double df, double nc) {
  double pl = 0, pr = 0;
  EXPECT_EQ(zplbcnc(x, df, nc, &pl, &pr), 0);
  return pl;
}

TEST(NoncentralQuantiles, ChiSquareRoundTrip) {
  // (Below df = 1 the distribution function rises like x^(df/2) near 0 and
  // the plain secant used for p in [0.1, 0.9] may not settle in its 30
  // steps: a failure the handler reports.)
  for (double df : {1.0, 2.0, 3.0, 10.0, 100.0}) {
    for (double nc : {0.5, 5.0, 50.0, 300.0}) {
      for (double p : {1e-4, 0.01, 0.05, 0.1, 0.3, 0.5, 0.7, 0.9, 0.95, 0.99, 0.9999}) {
        double q = 0, back = 0;
        int rc = -1;
        Trapped([&] {
          rc = zqcnc(p, df, nc, &q);
          if (rc == 0) back = CncLower(q, df, nc);
        });
        ASSERT_EQ(rc, 0) << p << " " << df << " " << nc;
        EXPECT_TRUE(Near(back, p, 1e-6 * p)) << "CINV(" << p << ", " << df << ", " << nc << ") = " << q;
      }
    }
  }
}

TEST(NoncentralQuantiles, FRoundTrip) {
  for (double ndf : {0.5, 1.0, 3.0, 10.0, 100.0}) {
    for (double ddf : {1.0, 4.0, 30.0, 200.0}) {
      for (double nc : {0.5, 5.0, 50.0}) {
        for (double p : {1e-4, 0.01, 0.1, 0.5, 0.9, 0.99, 0.999}) {
          double q = 0, back = 0;
          int rc = -1;
          Trapped([&] {
            rc = zqfnc(p, ndf, ddf, nc, &q);
            if (rc == 0) {
              EXPECT_EQ(zplbfnc(q, ndf, ddf, nc, &back), 0);
            }
          });
          ASSERT_EQ(rc, 0) << p << " " << ndf << " " << ddf << " " << nc;
          EXPECT_TRUE(Near(back, p, 1e-6 * p)) << "FINV(" << p << ", " << ndf << ", " << ddf << ", " << nc
                                               << ") = " << q;
        }
      }
    }
  }
}

TEST(NoncentralQuantiles, TRoundTrip) {
  for (double df : {1.0, 3.0, 5.0, 10.0, 11.0, 50.0}) {
    for (double nc : {-10.0, -3.0, -0.5, 0.5, 3.0, 10.0}) {
      for (double p : {1e-4, 0.01, 0.1, 0.5, 0.9, 0.99, 0.9999}) {
        double q = 0, back = 0;
        int rc = -1;
        Trapped([&] {
          rc = zqtnc(p, df, nc, &q);
          if (rc == 0) {
            EXPECT_EQ(zplbtnc(q, df, nc, &back), 0);
          }
        });
        ASSERT_EQ(rc, 0) << p << " " << df << " " << nc;
        EXPECT_TRUE(Near(back, p, 1e-6 * p)) << "TINV(" << p << ", " << df << ", " << nc << ") = " << q;
      }
    }
  }
}

TEST(NoncentralQuantiles, CentralWithoutSecantSteps) {
  for (double p : {0.001, 0.2, 0.5, 0.8, 0.999}) {
    for (double df : {0.7, 3.0, 40.0}) {
      double a = 0, b = 0;
      Trapped([&] {
        EXPECT_EQ(zqcnc(p, df, 0, &a), 0);
        EXPECT_EQ(zqc(p, df, &b), 0);
      });
      EXPECT_EQ(BitsOf(a), BitsOf(b)) << p << " " << df;
      Trapped([&] {
        EXPECT_EQ(zqtnc(p, df, 0, &a), 0);
        EXPECT_EQ(zqt(p, df, &b), 0);
      });
      EXPECT_EQ(BitsOf(a), BitsOf(b)) << p << " " << df;
      double x = 0;
      Trapped([&] {
        EXPECT_EQ(zqfnc(p * 0.99, df, 5, 0, &a), 0);
        EXPECT_EQ(zprobin(p * 0.99, df / 2, 2.5, &x), 0);
      });
      EXPECT_EQ(BitsOf(a), BitsOf(x * 5 / (df * (1 - x)))) << p << " " << df;
    }
  }
}

TEST(NoncentralQuantiles, LimitsAndRefusals) {
  double q = 7;
  Trapped([&] {
    EXPECT_EQ(zqcnc(0, 3, 2, &q), 0);
    EXPECT_EQ(q, 0);
    q = 7;
    EXPECT_EQ(zqfnc(0, 3, 4, 2, &q), 0);
    EXPECT_EQ(q, 0);
  });
  struct F {
    double p, ndf, ddf, nc;
  };
  // The F quantile refuses what FINV lets through: p from 1 - 1e-6 on, ndf
  // up to 0.4, ddf up to 0.9; and it leaves *q alone.
  const F refused[] = {{0.9999995, 3, 4, 0}, {0.999999, 3, 4, 1}, {0.5, 0.4, 4, 1}, {0.5, 3, 0.9, 1},
                       {0.5, 3, 4, -1},      {-0.1, 3, 4, 1},      {kNaN, 3, 4, 1}};
  for (const F& f : refused) {
    q = 7;
    Trapped([&] { EXPECT_EQ(zqfnc(f.p, f.ndf, f.ddf, f.nc, &q), 1) << f.p << " " << f.ndf << " " << f.ddf; });
    EXPECT_EQ(q, 7);
  }
  Trapped([&] {
    EXPECT_EQ(zqcnc(1, 3, 2, &q), 1);
    EXPECT_EQ(zqcnc(0.5, 0, 2, &q), 1);
    EXPECT_EQ(zqcnc(0.5, 3, -1, &q), 1);
    EXPECT_EQ(zqtnc(0, 3, 1, &q), 1);
    EXPECT_EQ(zqtnc(1, 3, 1, &q), 1);
    EXPECT_EQ(zqtnc(0.5, 0, 1, &q), 1);
    EXPECT_EQ(zqtnc(0.5, 3, kNaN, &q), 1);
  });
}

TEST(NoncentralQuantiles, TStartsOnEitherSide) {
  // df = 5, nc = -3: p below Phi(3) starts left of the origin, above it
  // right; both come back to p.
  const double phi = zprbnrm(3.0);
  for (double p : {0.3, phi - 1e-4, phi + 1e-4, 0.99995}) {
    double q = 0, back = 0;
    Trapped([&] {
      ASSERT_EQ(zqtnc(p, 5, -3, &q), 0) << p;
      EXPECT_EQ(zplbtnc(q, 5, -3, &back), 0);
    });
    const double lo = p < 1 - p ? p : 1 - p;
    EXPECT_TRUE(Near(back, p, 1e-6 * lo)) << p << " " << q;
  }
}

TEST(NoncentralQuantiles, TEndsOnHardProblems) {
  // Far tails and tiny df: every call ends, with a value or a failure,
  // and a value comes back to its p.
  const double ps[] = {1e-300, 1e-17, 1e-9, 0.999999999, 1 - 1e-15};
  for (double p : ps) {
    for (double df : {0.1, 0.5, 2.0, 1e5}) {
      for (double nc : {-40.0, -1.0, 2.0, 40.0}) {
        double q = 0, back = 0;
        int rc = -1;
        Trapped([&] { rc = zqtnc(p, df, nc, &q); });
        if (rc != 0) continue;
        EXPECT_TRUE(std::isfinite(q)) << p << " " << df << " " << nc;
        Trapped([&] { EXPECT_EQ(zplbtnc(q, df, nc, &back), 0); });
        const double lo = p < 1 - p ? p : 1 - p;
        EXPECT_TRUE(Near(back, p, 2e-6 * lo + 4 * kEps)) << p << " " << df << " " << nc << " " << q;
      }
    }
  }
}

TEST(NoncentralT, ThreadsShareNothing) {
  struct Result {
    double p, lpl, lpr, ldens, q;
  };
  auto run = [](double nc, Result* r) {
    ARGTNC a{};
    a.t = 1.3;
    a.df = 7;
    a.nc = nc;
    a.eps = 1e-13;
    a.flag = 3;
    int rc = zplbtnc(-1.3, 7, nc, &r->p) | zlogtnc(&a) | zqtnc(0.3, 7, nc, &r->q);
    r->lpl = a.lpl;
    r->lpr = a.lpr;
    r->ldens = a.ldens;
    return rc;
  };
  const double ncs[] = {-4.0, 0.7, 6.0, 25.0};
  Result alone[4];
  for (int i = 0; i < 4; ++i) ASSERT_EQ(run(ncs[i], &alone[i]), 0) << ncs[i];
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

}  // namespace ztncdist_test
