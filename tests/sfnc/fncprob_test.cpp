// The probability and quantile functions through the registry, with the
// floating-point traps on as in a client thread: values against mpmath's
// (fncprob.inc, written by gen_fncprob.py), the ordered argument checks
// with the argument they mark, the statuses 0, 1 and 256 (never 256 + k),
// routine failures without a mark, the integer rounding of counts, and the
// quantiles' round trips through the distribution functions.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "fnc.h"
#include "fncprob.h"
#include "fnctest.h"
#include "zspec.h"

namespace fncprob_test {

constexpr int kTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr uint64_t kDotBits = 0xFFFFFE0000000000ull;

#include "fncprob.inc"

std::vector<Arg> Nums(const std::vector<double>& v) {
  std::vector<Arg> a;
  for (double d : v) a.push_back(N(d));
  return a;
}

std::string Show(const char* fn, const std::vector<Arg>& args) {
  std::string s = fn;
  s += "(";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) s += ", ";
    if (args[i].kind == Arg::kOut)
      s += "<out>";
    else if (fncismiss(args[i].d))
      s += ".";
    else
      s += std::to_string(args[i].d);
  }
  return s + ")";
}

TEST(FncProb, ValuesAgreeWithReference) {
  for (const ValueCase& c : kValues) {
    Site s(Nums(c.args));
    const std::string what = Show(c.fn, Nums(c.args));
    EXPECT_EQ(TrappedCall(s, c.fn), 0) << what;
    const double got = *s.num();
    ASSERT_FALSE(fncnotfinite(got)) << what;
    EXPECT_LE(std::fabs(got - c.want), c.tol * std::fabs(c.want)) << what << " gave " << got << " want " << c.want;
    for (size_t k = 1; k <= c.args.size(); ++k) EXPECT_EQ(s.Flags((int)k), 0) << what;
  }
}

// Outcomes: the status and the argument marked (0: none).  Values where
// they are exact.
struct Case {
  const char* fn;
  std::vector<Arg> args;
  int rc;
  int marked;
  double want;  // compared exactly when rc is 0 and want is not NaN
};

const double kAny = std::numeric_limits<double>::quiet_NaN();

const Case kCases[] = {
    // PROBBNML: all successes is 1 without a call; the ordered checks.
    {"PROBBNML", {N(0.3), N(5), N(5)}, 0, 0, 1.0},
    {"PROBBNML", {N(0.3), N(5), N(6)}, 256, 3, 0},
    {"PROBBNML", {N(0.3), N(0), N(0)}, 256, 2, 0},
    {"PROBBNML", {N(-0.1), N(0), N(9)}, 256, 1, 0},
    {"PROBBNML", {N(0.3), N(4.5), N(1)}, 256, 2, 0},
    {"PROBBNML", {N(0.3), N(5), N(-1)}, 256, 3, 0},
    {"PROBBNML", {N(0.3), N(5.0000000000001), N(4.9999999999999)}, 0, 0, 1.0},
    {"PROBBNML", {N(1), N(5), N(2)}, 0, 0, 0.0},
    {"PROBBNML", {N(0), N(5), N(2)}, 0, 0, 1.0},
    // POISSON: R(-1e-13) = 0 and n counts as 0; R(-3) = -2 is no integer.
    {"POISSON", {N(2), N(-1e-13)}, 0, 0, kAny},
    {"POISSON", {N(2), N(-3)}, 256, 2, 0},
    {"POISSON", {N(-1), N(3)}, 256, 1, 0},
    {"POISSON", {N(2), N(2.5)}, 256, 2, 0},
    {"POISSON", {N(0), N(3)}, 0, 0, 1.0},
    // PROBHYPR: the fractions from the fourth argument back.
    {"PROBHYPR", {N(10), N(5), N(3.5), N(2.5)}, 256, 4, 0},
    {"PROBHYPR", {N(10), N(5.5), N(3.5), N(2)}, 256, 3, 0},
    {"PROBHYPR", {N(10.5), N(5), N(3), N(2)}, 256, 1, 0},
    {"PROBHYPR", {N(10), N(5), N(3), N(2.0000000000001)}, 256, 4, 0},
    // Counts out of range are the routine's: no mark.
    {"PROBHYPR", {N(10), N(11), N(3), N(2)}, 256, 0, 0},
    {"PROBHYPR", {N(10), N(5), N(3), N(2), N(-1)}, 256, 0, 0},
    {"PROBHYPR", {N(10), N(5), N(3), N(3)}, 0, 0, 1.0},
    // PROBNEGB: n need not be whole.
    {"PROBNEGB", {N(0.5), N(2.5), N(3)}, 0, 0, kAny},
    {"PROBNEGB", {N(0.5), N(0), N(3)}, 256, 2, 0},
    {"PROBNEGB", {N(0.5), N(2), N(-2)}, 256, 3, 0},
    {"PROBNEGB", {N(1.5), N(-2), N(-2)}, 256, 1, 0},
    // CINV: nc 0 by default; p = 1 refused; the ranges in order.
    {"CINV", {N(1), N(3)}, 256, 1, 0},
    {"CINV", {N(0.5), N(0)}, 256, 2, 0},
    {"CINV", {N(0.5), N(3), N(-1)}, 256, 3, 0},
    {"CINV", {N(0), N(3), N(2)}, 0, 0, 0.0},
    // FINV: the handler lets p = 0.9999995 through, the routine refuses.
    {"FINV", {N(0.9999995), N(3), N(4)}, 256, 0, 0},
    {"FINV", {N(0.5), N(0.3), N(4)}, 256, 0, 0},
    {"FINV", {N(0.5), N(-1), N(4)}, 256, 2, 0},
    {"FINV", {N(0.5), N(3), N(0)}, 256, 3, 0},
    {"FINV", {N(0.5), N(3), N(4), N(-0.5)}, 256, 4, 0},
    {"FINV", {N(1), N(3), N(4)}, 256, 1, 0},
    // TINV: nc of either sign; p strictly inside (0, 1).
    {"TINV", {N(0.5), N(5), N(-2)}, 0, 0, kAny},
    {"TINV", {N(0), N(5)}, 256, 1, 0},
    {"TINV", {N(1), N(5)}, 256, 1, 0},
    {"TINV", {N(0.5), N(0)}, 256, 2, 0},
    // PROBT: only df is checked, whatever t is.
    {"PROBT", {N(1), N(-1)}, 256, 2, 0},
    {"PROBT", {N(-1e300), N(-1)}, 256, 2, 0},
    {"PROBT", {N(0), N(5), N(-2)}, 0, 0, kAny},
    // The integration refuses df below 0.5: no mark.
    {"PROBT", {N(-1), N(0.3), N(1)}, 256, 0, 0},
    // PROBIT and PROBNORM.
    {"PROBIT", {N(0)}, 256, 0, 0},
    {"PROBIT", {N(1)}, 256, 0, 0},
    {"PROBIT", {N(-0.5)}, 256, 0, 0},
    {"PROBIT", {N(0.5)}, 0, 0, 0.0},
    {"PROBNORM", {N(0)}, 0, 0, 0.5},
    {"PROBNORM", {N(HUGE_VAL)}, 0, 0, 1.0},
    {"PROBNORM", {N(-HUGE_VAL)}, 0, 0, 0.0},
    {"PROBNORM", {N(kNaN)}, 256, 0, 0},
    // The others' ranges.
    {"BETAINV", {N(1.5), N(2), N(3)}, 256, 1, 0},
    {"BETAINV", {N(0.5), N(0), N(3)}, 256, 2, 0},
    {"BETAINV", {N(0.5), N(2), N(-3)}, 256, 3, 0},
    {"BETAINV", {N(1), N(2), N(3)}, 0, 0, 1.0},
    {"GAMINV", {N(1), N(2)}, 256, 1, 0},
    {"GAMINV", {N(0.5), N(0)}, 256, 2, 0},
    {"GAMINV", {N(0), N(2)}, 0, 0, 0.0},
    {"PROBBETA", {N(1.1), N(2), N(3)}, 256, 1, 0},
    {"PROBBETA", {N(0.5), N(-2), N(3)}, 256, 2, 0},
    {"PROBBETA", {N(0.5), N(2), N(0)}, 256, 3, 0},
    {"PROBBETA", {N(1), N(2), N(3)}, 0, 0, 1.0},
    {"PROBCHI", {N(-1), N(2)}, 256, 1, 0},
    {"PROBCHI", {N(1), N(0)}, 256, 2, 0},
    {"PROBCHI", {N(1), N(2), N(-1)}, 256, 3, 0},
    {"PROBCHI", {N(0), N(2), N(3)}, 0, 0, 0.0},
    {"PROBF", {N(-1), N(2), N(3)}, 256, 1, 0},
    {"PROBF", {N(1), N(0), N(3)}, 256, 2, 0},
    {"PROBF", {N(1), N(2), N(-3)}, 256, 3, 0},
    {"PROBF", {N(1), N(2), N(3), N(-1)}, 256, 4, 0},
    {"PROBF", {N(0), N(2), N(3), N(1)}, 0, 0, 0.0},
    {"PROBGAM", {N(-1), N(2)}, 256, 1, 0},
    {"PROBGAM", {N(1), N(0)}, 256, 2, 0},
    {"PROBGAM", {N(0), N(2)}, 0, 0, 0.0},
    // No number that is not a missing value: its own check fails.
    {"PROBBETA", {N(kNaN), N(2), N(3)}, 256, 1, 0},
    {"PROBCHI", {N(1), N(HUGE_VAL)}, 256, 2, 0},
    {"PROBT", {N(kNaN), N(3)}, 256, 1, 0},
    {"PROBT", {N(1), N(3), N(kNaN)}, 256, 3, 0},
    {"TINV", {N(0.5), N(3), N(-HUGE_VAL)}, 256, 3, 0},
    {"PROBHYPR", {N(10), N(5), N(3), N(2), N(kNaN)}, 256, 5, 0},
    // A missing argument anywhere: 1 before any range check, no mark.
    {"PROBBNML", {N(-5), N(0.5), N(Dot())}, 1, 0, 0},
    {"POISSON", {N(Dot()), N(-3)}, 1, 0, 0},
    {"PROBHYPR", {N(10), N(5), N(3.5), N(2.5), N(MissLetter('A'))}, 1, 0, 0},
    {"CINV", {N(2), N(-1), N(Dot())}, 1, 0, 0},
    {"FINV", {N(2), Out(), N(4)}, 1, 0, 0},
    {"TINV", {N(Dot()), N(0)}, 1, 0, 0},
    {"PROBT", {N(1), N(-1), N(Dot())}, 1, 0, 0},
    {"PROBIT", {N(Dot())}, 1, 0, 0},
    {"PROBNORM", {N(MissLetter('Z'))}, 1, 0, 0},
    {"BETAINV", {N(7), N(Dot()), N(-1)}, 1, 0, 0},
    {"GAMINV", {N(7), N(Dot())}, 1, 0, 0},
    {"PROBGAM", {Out(), N(-1)}, 1, 0, 0},
    {"PROBNEGB", {N(2), N(0), N(Dot())}, 1, 0, 0},
    {"PROBF", {N(1), N(2), N(3), N(Dot())}, 1, 0, 0},
    {"PROBBETA", {N(Dot()), N(2), N(3)}, 1, 0, 0},
};

TEST(FncProb, ChecksStatusesAndMarks) {
  for (const Case& c : kCases) {
    Site s(c.args);
    const std::string what = Show(c.fn, c.args);
    EXPECT_EQ(TrappedCall(s, c.fn), c.rc) << what;
    if (c.rc == 0) {
      ASSERT_FALSE(fncnotfinite(*s.num())) << what;
      if (!std::isnan(c.want)) {
        EXPECT_EQ(*s.num(), c.want) << what;
      }
    } else {
      EXPECT_EQ(BitsOf(*s.num()), kDotBits) << what;
    }
    for (size_t k = 1; k <= c.args.size(); ++k)
      EXPECT_EQ(s.Flags((int)k), (int)k == c.marked ? 1 : 0) << what << " argument " << k;
  }
}

TEST(FncProb, IntegerRounding) {
  struct R {
    double v, r;
    bool whole;
  };
  const R rs[] = {{2.5, 3, false},
                  {-2.5, -2, false},
                  {-3, -2, false},
                  {3, 3, true},
                  {0, 0, true},
                  {-1e-13, 0, true},
                  {4.0000000000005, 4, true},
                  {3.999999999999, 4, false},
                  {9007199254740992.0, 9007199254740992.0, true},
                  {-9007199254740994.0, -9007199254740994.0, true},
                  {9007199254740991.0, 9007199254740991.0, true}};
  for (const R& r : rs) {
    EXPECT_EQ(fncsub::Round53(r.v), r.r) << r.v;
    EXPECT_EQ(fncsub::Whole(r.v), r.whole) << r.v;
  }
}

TEST(FncProb, RoutinesBehindTheHandlers) {
  // POISSON(2, -1e-13) is e^-2 as the incomplete gamma function gives it.
  {
    Site s({N(2), N(-1e-13)});
    EXPECT_EQ(TrappedCall(s, "POISSON"), 0);
    double lo, up, d;
    ASSERT_EQ(zigamma(2, 1, &lo, &up, &d), 0);
    EXPECT_EQ(*s.num(), up);
    EXPECT_NEAR(*s.num(), std::exp(-2.0), 1e-15);
  }
  // The noncentrality defaults to 0: the same value with and without it.
  for (const char* fn : {"CINV", "PROBCHI"}) {
    Site a({N(0.5), N(3)}), b({N(0.5), N(3), N(0)});
    EXPECT_EQ(TrappedCall(a, fn), 0) << fn;
    EXPECT_EQ(TrappedCall(b, fn), 0) << fn;
    EXPECT_EQ(BitsOf(*a.num()), BitsOf(*b.num())) << fn;
  }
  for (const char* fn : {"FINV", "PROBF"}) {
    Site a({N(0.5), N(3), N(7)}), b({N(0.5), N(3), N(7), N(0)});
    EXPECT_EQ(TrappedCall(a, fn), 0) << fn;
    EXPECT_EQ(TrappedCall(b, fn), 0) << fn;
    EXPECT_EQ(BitsOf(*a.num()), BitsOf(*b.num())) << fn;
  }
  for (const char* fn : {"TINV", "PROBT"}) {
    Site a({N(0.7), N(3)}), b({N(0.7), N(3), N(0)});
    EXPECT_EQ(TrappedCall(a, fn), 0) << fn;
    EXPECT_EQ(TrappedCall(b, fn), 0) << fn;
    EXPECT_EQ(BitsOf(*a.num()), BitsOf(*b.num())) << fn;
  }
  // GAMINV is half the chi-square quantile with 2a degrees of freedom.
  {
    Site s({N(0.3), N(2.5)});
    EXPECT_EQ(TrappedCall(s, "GAMINV"), 0);
    double q = 0;
    ASSERT_EQ(zqc(0.3, 5, &q), 0);
    EXPECT_EQ(*s.num(), q / 2);
  }
  // PROBBNML is the incomplete beta function at 1 - p.
  {
    Site s({N(0.3), N(7), N(2)});
    EXPECT_EQ(TrappedCall(s, "PROBBNML"), 0);
    double v, d;
    ASSERT_EQ(zibeta(0.7, 5, 3, &v, &d), 0);
    EXPECT_EQ(*s.num(), v);
  }
  // PROBNORM(0) is 0.5 exactly, and symmetric elsewhere.
  {
    Site a({N(1.25)}), b({N(-1.25)});
    EXPECT_EQ(TrappedCall(a, "PROBNORM"), 0);
    EXPECT_EQ(TrappedCall(b, "PROBNORM"), 0);
    EXPECT_NEAR(*a.num() + *b.num(), 1.0, 2e-16);
  }
}

TEST(FncProb, QuantilesRoundTrip) {
  // CDF(quantile(p)) comes back to p within 1e-6 relative.
  struct Q {
    const char* inv;
    const char* cdf;
    std::vector<double> rest;  // the arguments after p (and after x)
  };
  const Q qs[] = {{"CINV", "PROBCHI", {3}},         {"CINV", "PROBCHI", {0.5, 7}}, {"CINV", "PROBCHI", {20, 40}},
                  {"FINV", "PROBF", {3, 12}},       {"FINV", "PROBF", {2, 9, 6}},  {"FINV", "PROBF", {30, 3, 1}},
                  {"TINV", "PROBT", {4}},           {"TINV", "PROBT", {4, -3}},    {"TINV", "PROBT", {30, 8}},
                  {"TINV", "PROBT", {1, 0.5}},      {"BETAINV", "PROBBETA", {2, 9}}, {"GAMINV", "PROBGAM", {4}}};
  for (const Q& q : qs) {
    for (double p : {0.001, 0.05, 0.3, 0.5, 0.8, 0.95, 0.999}) {
      std::vector<double> a{p};
      a.insert(a.end(), q.rest.begin(), q.rest.end());
      Site inv(Nums(a));
      ASSERT_EQ(TrappedCall(inv, q.inv), 0) << Show(q.inv, Nums(a));
      std::vector<double> b{*inv.num()};
      b.insert(b.end(), q.rest.begin(), q.rest.end());
      Site cdf(Nums(b));
      ASSERT_EQ(TrappedCall(cdf, q.cdf), 0) << Show(q.cdf, Nums(b));
      EXPECT_NEAR(*cdf.num(), p, 1e-6 * p) << Show(q.inv, Nums(a)) << " = " << *inv.num();
    }
  }
}

TEST(FncProb, QuantilesAlwaysEnd) {
  // Far tails and odd shapes reach the bounded loops from SQL: every call
  // returns, with a value or ".", 256 and no mark.
  const std::vector<std::vector<double>> tinv = {{1e-300, 0.6}, {1e-17, 1}, {1 - 1e-16, 0.7, 30}, {1e-12, 0.1, -40},
                                                 {0.5000001, 1e-3}, {0.4999, 2}, {1e-200, 3, 25}};
  for (const auto& a : tinv) {
    Site s(Nums(a));
    const int rc = TrappedCall(s, "TINV");
    EXPECT_TRUE(rc == 0 || rc == 256) << Show("TINV", Nums(a));
    if (rc != 0) {
      EXPECT_EQ(BitsOf(*s.num()), kDotBits);
    }
    for (size_t k = 1; k <= a.size(); ++k) EXPECT_EQ(s.Flags((int)k), 0) << Show("TINV", Nums(a));
  }
  for (double p : {1e-300, 1e-17, 4.9e-324, 1 - 1e-16}) {
    Site s({N(p)});
    EXPECT_EQ(TrappedCall(s, "PROBIT"), 0) << p;
    EXPECT_FALSE(fncnotfinite(*s.num())) << p;
  }
  for (const auto& a : std::vector<std::vector<double>>{{1e-300, 1e-3, 1e4}, {1 - 1e-15, 0.01}, {0.999, 1e5, 1e5}}) {
    Site s(Nums(a));
    const int rc = TrappedCall(s, "CINV");
    EXPECT_TRUE(rc == 0 || rc == 256) << Show("CINV", Nums(a));
  }
}

TEST(FncProb, ThreadsCallTheHandlersAtOnce) {
  auto run = [](std::vector<double>* out) {
    const char* fns[] = {"TINV", "PROBT", "CINV", "FINV"};
    const std::vector<double> args[] = {{0.3, 7, 2}, {1.1, 7, -2}, {0.8, 3, 4}, {0.6, 3, 9, 2}};
    for (int i = 0; i < 4; ++i) {
      Site s(Nums(args[i]));
      long h = 0;
      if (xfname(fns[i], (int)strlen(fns[i]), 'U', nullptr, &h) != 0) return;
      xfxfn(h, s.p(), s.num());
      out->push_back(*s.num());
    }
  };
  std::vector<double> alone;
  run(&alone);
  ASSERT_EQ(alone.size(), 4u);
  std::vector<std::vector<double>> got(6);
  std::vector<std::thread> threads;
  for (auto& g : got) threads.emplace_back([&run, &g] { run(&g); });
  for (std::thread& t : threads) t.join();
  for (const auto& g : got) {
    ASSERT_EQ(g.size(), alone.size());
    for (size_t i = 0; i < g.size(); ++i) EXPECT_EQ(BitsOf(g[i]), BitsOf(alone[i])) << i;
  }
}

}  // namespace fncprob_test
