// The interest, annuity and cash-flow functions through the registry, with
// the floating-point traps on: each unknown of COMPOUND, MORT and SAVING
// against the closed forms, the rate searches, the missing-argument counts,
// and IRR, INTRR, NPV and NETPV over short series.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <vector>

#include "fnc.h"
#include "fnctest.h"

namespace fncfin_test {

// With these enabled, an invalid operation, a division by zero, an overflow or an underflow raises
// SIGFPE instead of passing on a NaN, infinity or tiny number unseen.
constexpr int kTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;
const double M = Dot();  // a missing argument

// The status and result only; tests that also look at argument marks must keep the Site itself.
struct Result {
  int rc;
  double v;
};

// Runs one function on numeric arguments with the traps on. The result is copied before the site
// goes out of scope and is returned for failing calls as well.
Result Call(const char* fn, const std::vector<double>& args) {
  std::vector<Arg> a;
  for (double d : args) a.push_back(N(d));
  Site s(a);
  const int rc = TrappedCall(s, fn);
  return {rc, *s.num()};
}

// Tells "." by its bits: it is a NaN, so == would not match it, and a plain NaN must not pass for
// it.
bool IsDot(double v) { return BitsOf(v) == BitsOf(Dot()); }

struct Case {
  const char* fn;
  std::vector<double> args;
  double want;
  double tol;  // relative
};

// The one argument passed as M is the unknown to be solved from the other three, and the rows take
// each position in turn except the MORT and SAVING rates of zero, which are extra cases.
TEST(FncFin, SolvesEachUnknown) {
  const double p88 = 1000 * 0.01 / (1 - std::pow(1.01, -12));  // MORT payment
  // Solves 1000 = 100 * (1 - 1.01^-n) / 0.01 for n: 1.01^-n must be 0.9, so n is -ln 0.9 / ln
  // 1.01, about 10.588.
  const double n10 = -std::log(1 - 0.01 * 1000 / 100) / std::log(1.01);
  // SAVING counts each payment from the start of its period: 100 at 10 percent over 2 periods is
  // 100 * 1.21 + 100 * 1.1 = 231. A zero rate turns the annuity into a plain product or quotient,
  // as in 1000 / 12. Ten payments of 100 repay 1000 exactly, so that MORT rate must come out as 0.
  // The rates of MORT and SAVING get wider tolerances than the unknowns with a direct formula.
  const std::vector<Case> cases = {
      {"COMPOUND", {100, M, 0.1, 2}, 121, 1e-13},
      {"COMPOUND", {M, 121, 0.1, 2}, 100, 1e-13},
      {"COMPOUND", {100, 121, M, 2}, 0.1, 1e-12},
      {"COMPOUND", {100, 121, 0.1, M}, 2, 1e-12},
      {"COMPOUND", {250, M, 0.035, 7.5}, 250 * std::pow(1.035, 7.5), 1e-13},
      {"MORT", {1000, M, 0.01, 12}, p88, 1e-12},
      {"MORT", {1000, M, 0, 12}, 1000.0 / 12, 1e-13},
      {"MORT", {M, 100, 0, 12}, 1200, 1e-13},
      {"MORT", {M, p88, 0.01, 12}, 1000, 1e-12},
      {"MORT", {1000, 100, 0.01, M}, n10, 1e-12},
      {"MORT", {1000, p88, M, 12}, 0.01, 1e-7},
      {"MORT", {1000, 100, M, 10}, 0, 0},
      {"SAVING", {M, 100, 0.1, 2}, 231, 1e-13},
      {"SAVING", {M, 100, 0, 2}, 200, 1e-13},
      {"SAVING", {231, M, 0.1, 2}, 100, 1e-13},
      {"SAVING", {231, 100, 0.1, M}, 2, 1e-12},
      {"SAVING", {231, 100, M, 2}, 0.1, 1e-8},
      {"SAVING", {M, 50, 0.07, 10.5}, 50 * (std::pow(1.07, 11.5) - 1.07) / 0.07, 1e-12},
  };
  for (const Case& c : cases) {
    const Result r = Call(c.fn, c.args);
    ASSERT_EQ(r.rc, 0) << c.fn << " want " << c.want;
    EXPECT_NEAR(r.v, c.want, c.tol * std::fabs(c.want) + 1e-12) << c.fn << " want " << c.want;
  }
  // Checks the two closed forms against known figures, so that an error in the test's own formulas
  // shows up here.
  EXPECT_NEAR(p88, 88.8488, 1e-4);
  EXPECT_NEAR(n10, 10.588, 1e-3);
}

// Builds the final amount from a known rate and asks SAVING for that rate back.
TEST(FncFin, SavingRateRoundTrips) {
  for (double r : {0.001, 0.02, 0.1, 0.35}) {
    // The longest term is 30 periods for rates below 0.2 and 8 for 0.35.
    for (double n : {1.0, 5.0, r < 0.2 ? 30.0 : 8.0}) {
      // The sum of the payments with interest, each paid at the start of its period; for n = 1 it
      // reduces to 75 * (1 + r).
      const double f = 75 * (std::pow(1 + r, n + 1) - (1 + r)) / r;
      const Result got = Call("SAVING", {f, 75, M, n});
      ASSERT_EQ(got.rc, 0) << r << " " << n;
      EXPECT_NEAR(got.v, r, 1e-7) << n;
    }
  }
}

// The same for MORT: the payment is worked out from a known rate and the rate is then the unknown.
TEST(FncFin, MortRateRoundTrips) {
  for (double r : {0.002, 0.0128, 0.05}) {
    for (double n : {6.0, 60.0, 360.0}) {
      // For a rate of 0.05 and 6 periods this is 250 / (1 - 1.05^-6), about 985.09.
      const double pay = 5000 * r / (1 - std::pow(1 + r, -n));
      const Result got = Call("MORT", {5000, pay, M, n});
      ASSERT_EQ(got.rc, 0) << r << " " << n;
      EXPECT_NEAR(got.v, r, 1e-8) << n;
    }
  }
}

// The functions report a wrong number of missing arguments differently: COMPOUND gives 1, MORT and
// SAVING give 256. A NaN that is not a missing value gives 256 plus the argument's number, so 257
// for the first and 259 for the third.
TEST(FncFin, Failures) {
  struct Bad {
    const char* fn;
    std::vector<double> args;
    int rc;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Bad> cases = {
      {"COMPOUND", {100, 121, 0.1, 2}, 1},       // none missing
      {"COMPOUND", {100, M, M, 2}, 1},           // two missing
      {"MORT", {1000, 100, 0.01, 12}, 256},
      {"MORT", {M, M, 0.01, 12}, 256},
      {"SAVING", {231, 100, 0.1, 2}, 256},
      {"SAVING", {M, M, M, M}, 256},
      {"COMPOUND", {100, 90, -0.1, M}, 256},     // ln(1 + r) negative
      {"COMPOUND", {-5, M, 0.1, 2}, 256},
      {"MORT", {1000, 10, 0.01, M}, 256},        // the payment only covers interest
      {"MORT", {1000, M, -1, 12}, 256},
      {"MORT", {1000, 100, M, 0}, 256},
      {"SAVING", {100, 10, 0, M}, 256},          // no periods at a zero rate
      {"SAVING", {M, 100, 1e200, 2}, 256},
      {"COMPOUND", {nan, M, 0.1, 2}, 257},
      {"MORT", {1000, M, nan, 12}, 259},
  };
  for (const Bad& c : cases) {
    const Result r = Call(c.fn, c.args);
    EXPECT_EQ(r.rc, c.rc) << c.fn << " " << c.args[0] << "," << c.args[1] << "," << c.args[2];
    EXPECT_TRUE(IsDot(r.v)) << c.fn;
  }
}

TEST(FncFin, CashFlows) {
  // The payment that repays 1000 in 12 months at 1 percent a month, so the rate of the monthly
  // series is known beforehand.
  const double pay = 88.8487886783416;
  // The first element is the number of periods in a year, not a flow; the outlay and the payments
  // follow it.
  std::vector<double> monthly = {12, -1000};
  for (int i = 0; i < 12; ++i) monthly.push_back(pay);
  // A missing flow still takes up its period: 110 two periods after -100 gives sqrt(1.1) - 1. A
  // frequency of 0 means continuous compounding, hence ln 1.1 and the exp terms. With frequency 2
  // a yearly 0.21 discounts each period by 1.1. IRR and NPV work in percent where INTRR and NETPV
  // use fractions.
  const std::vector<Case> cases = {
      {"INTRR", {1, -100, 110}, 0.1, 1e-9},
      {"IRR", {1, -100, 110}, 10, 1e-9},
      {"INTRR", {0, -100, 110}, std::log(1.1), 1e-9},
      {"INTRR", {1, 0, -100, 110}, 0.1, 1e-9},
      {"INTRR", {1, -100, M, 110}, std::sqrt(1.1) - 1, 1e-8},
      {"INTRR", {1, -100, 90}, -0.1, 1e-9},
      {"INTRR", {2, -100, 110}, 1.1 * 1.1 - 1, 1e-9},
      {"IRR", monthly, 100 * (std::pow(1.01, 12) - 1), 1e-8},
      {"NETPV", {0.1, 1, -100, 110}, 0, 0},
      {"NPV", {10, 1, -100, 110}, 0, 0},
      {"NETPV", {0, 1, -100, 110}, 10, 1e-13},
      {"NETPV", {0.1, 1, -100, M}, -100, 1e-13},
      {"NETPV", {0.05, 0, -100, 60, 60}, -100 + 60 * std::exp(-0.05) + 60 * std::exp(-0.1), 1e-13},
      {"NETPV", {0.21, 2, -100, 60, 60}, -100 + 60 / 1.1 + 60 / 1.21, 1e-12},
  };
  for (const Case& c : cases) {
    const Result r = Call(c.fn, c.args);
    ASSERT_EQ(r.rc, 0) << c.fn << " want " << c.want;
    EXPECT_NEAR(r.v, c.want, c.tol * std::fabs(c.want) + 1e-12) << c.fn << " want " << c.want;
  }
  // Pins the yearly rate expected of the monthly series to a plain figure.
  EXPECT_NEAR(100 * (std::pow(1.01, 12) - 1), 12.6825, 1e-4);
}

// Makes its calls itself, because Call returns no argument marks and these rows check them.
TEST(FncFin, CashFlowFailures) {
  struct Bad {
    const char* fn;
    std::vector<double> args;
    int rc;
    int marked;  // argument marked, 0 none
  };
  // Some rows differ from a successful one by a single value: with a missing flow, INTRR fails at
  // frequency 0 but not at 1, and NETPV fails at rate 0 but not at 0.1.
  const std::vector<Bad> cases = {
      {"INTRR", {0, -100, M, 110}, 1, 0},
      {"INTRR", {1, 100, 110}, 256, 0},    // no root
      {"INTRR", {-1, -100, 110}, 256, 1},
      {"IRR", {M, -100, 110}, 256, 1},
      {"INTRR", {1, 0, 110}, 256, 0},      // one flow left
      {"NETPV", {0, 1, -100, M}, 1, 0},
      {"NETPV", {M, 1, -100, 110}, 1, 0},
      {"NETPV", {0.1, 1, M, M}, 256, 0},   // no flow present
      {"NETPV", {-0.1, 1, -100, 110}, 256, 0},
      {"NPV", {10, -1, -100, 110}, 256, 2},
      {"NETPV", {0.1, 1, 2e152, 110}, 256, 0},
  };
  for (const Bad& c : cases) {
    std::vector<Arg> a;
    for (double d : c.args) a.push_back(N(d));
    Site s(a);
    // Clears flags left by earlier arithmetic, so that no old exception is pending when the traps
    // go on.
    feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(kTraps);
    const int rc = s.Call(c.fn);
    // The traps go off before the checks, so that arithmetic in the test framework cannot raise a
    // signal.
    fedisableexcept(kTraps);
    EXPECT_EQ(rc, c.rc) << c.fn << " " << c.args[0] << "," << c.args[1];
    EXPECT_TRUE(IsDot(*s.num())) << c.fn;
    for (int k = 1; k <= (int)c.args.size(); ++k) EXPECT_EQ(s.Flags(k), k == c.marked ? 1 : 0) << c.fn << " arg " << k;
  }
}

}  // namespace fncfin_test
