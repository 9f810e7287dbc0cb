// The depreciation functions through the registry, with the floating-point
// traps on: the worked cases of each method, the argument marks and the
// statuses, the rate tables, and whole-period results of the
// straight-line, sum-of-years'-digits and declining-balance methods against
// an outside spreadsheet engine's values (fncdep.inc, written by
// gen_fncdep.py).
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <vector>

#include "fnc.h"
#include "fnctest.h"

namespace fncdep_test {

#include "fncdep.inc"

constexpr int kTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;
// The missing value ".", given a short name to keep the rows below readable.
const double M = Dot();

// What one call leaves behind. flags[k - 1] belongs to argument k, since the call site numbers its
// arguments from 1.
struct Got {
  int rc;
  double v;
  std::vector<int> flags;
};

// Runs one function on numeric arguments with the traps on and copies out the outcome, because the
// site that owns the result and flags ends with this function. The result is read whatever the
// status, so that failing calls can be checked too.
Got Call(const char* fn, const std::vector<double>& args) {
  std::vector<Arg> a;
  for (double d : args) a.push_back(N(d));
  Site s(a);
  const int rc = TrappedCall(s, fn);
  Got g{rc, *s.num(), {}};
  for (int k = 1; k <= (int)args.size(); ++k) g.flags.push_back(s.Flags(k));
  return g;
}

struct Case {
  const char* fn;
  std::vector<double> args;
  double want;
};

// DACC functions give the depreciation up to a period, DEP functions that of the period itself. At
// rate 2 over 10 years the yearly share is 0.2: 1000 loses 200, then 160, and DACCDB at 1.5 is 200
// + 160 / 2 = 280. DEPDBSL stays at 65.536 from period 6, as 327.68 * 0.2 equals 327.68 / 5.
// DEPTAB at 1.5 takes half of each neighbouring rate: 250 + 150 = 400.
TEST(FncDep, WorkedCases) {
  const std::vector<Case> cases = {
      {"DACCSL", {2, 1000, 5}, 400},
      {"DEPSL", {2, 1000, 5}, 200},
      {"DEPSL", {5.5, 1000, 5}, 100},
      {"DACCSL", {-1, 1000, 5}, 0},
      {"DACCSL", {7, 1000, 5}, 1000},
      {"DACCDB", {1, 1000, 10, 2}, 200},
      {"DEPDB", {2, 1000, 10, 2}, 160},
      {"DACCDB", {1.5, 1000, 10, 2}, 280},
      {"DACCDB", {0, 1000, 10, 2}, 0},
      {"DACCDB", {3, 1000, 2, 4}, 1000},
      {"DACCDBSL", {10, 1000, 10, 2}, 1000},
      {"DEPDBSL", {7, 1000, 10, 2}, 65.536},
      {"DEPDBSL", {6, 1000, 10, 2}, 65.536},
      {"DEPDBSL", {10, 1000, 10, 2}, 65.536},
      {"DACCDBSL", {3, 1000, 10, 2}, 1000 * (1 - 0.512)},
      {"DEPDBSL", {3, 1000, 10, 0.5}, 100},  // below straight-line: straight-line
      {"DACCSYD", {1, 1500, 5}, 500},
      {"DEPSYD", {5, 1500, 5}, 100},
      {"DACCSYD", {2.5, 1500, 5}, 1500 * (5 + 4 + 1.5) / 15},
      {"DACCTAB", {2, 1000, 0.5, 0.3, 0.2}, 800},
      {"DACCTAB", {1.5, 1000, 0.5, 0.3, 0.2}, 650},
      {"DACCTAB", {4, 1000, 0.5, 0.5}, 1000},
      {"DACCTAB", {-2, 1000, 0.5, 0.5}, 0},
      {"DEPTAB", {2, 1000, 0.5, 0.3, 0.2}, 300},
      {"DEPTAB", {1.5, 1000, 0.5, 0.3, 0.2}, 400},
      {"DEPTAB", {4, 1000, 0.5, 0.3, 0.2}, 0},
      {"DEPTAB", {3.5, 1000, 0.5, 0.3, 0.2}, 100},
      {"DEPTAB", {3, 1000, 0.1, 0.2, 0.7}, 700},
      {"DEPTAB", {4, 1000, 0.2, 0.4, 0.3, 0.1}, 100},  // sums to 1 + 2^-52 in doubles
  };
  for (const Case& c : cases) {
    const Got g = Call(c.fn, c.args);
    // Stops the test on a bad status, as the result would then be "." and no number to compare.
    ASSERT_EQ(g.rc, 0) << c.fn << " " << c.args[0];
    // The small fixed part of the tolerance is what admits rounding when the expected value is 0.
    EXPECT_NEAR(g.v, c.want, 1e-9 * std::fabs(c.want) + 1e-10) << c.fn << " " << c.args[0];
  }
}

// A refused call must give "." and mark at most one argument. The row with four missing values
// shows that the first bad argument is the one marked.
TEST(FncDep, Rejections) {
  // marked is the argument's number counted from 1, or 0 when no argument may be marked.
  struct Bad {
    const char* fn;
    std::vector<double> args;
    int rc;
    int marked;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The two table functions differ: DACCTAB marks nothing, even for a missing rate, while DEPTAB
  // marks the missing argument by its place in the call, so its second rate is argument 4. Rates
  // that sum to 1.3 or to 0.8 are refused.
  const std::vector<Bad> cases = {
      {"DACCDB", {0.5, 1000, 10, 10}, 1, 0},  // 0 to the power 0
      {"DACCDB", {1, 1000, 0, 2}, 256, 3},
      {"DACCDB", {1, 1000, 10, -1}, 256, 4},
      {"DACCDB", {M, M, M, M}, 256, 1},
      {"DEPDB", {1, M, 10, 2}, 256, 2},
      {"DEPDB", {1, 1000, 10, nan}, 256, 4},
      {"DACCDBSL", {2.5, 1000, 10, 2}, 256, 1},
      {"DACCDBSL", {2, 1000, 9.5, 2}, 256, 3},
      {"DEPDBSL", {-1, 1000, 10, 2}, 256, 1},
      {"DEPDBSL", {1, 1000, 10, 0}, 256, 4},
      {"DACCSL", {1, 1000, 0}, 256, 3},
      {"DEPSL", {M, 1000, 5}, 256, 1},
      {"DACCSYD", {1, 1e200, 5}, 256, 2},
      {"DEPSYD", {1, 1000, 1e103}, 256, 3},
      {"DACCTAB", {4, 1000, 0.5, 0.3}, 256, 0},
      {"DACCTAB", {1, 1000, M, 0.3}, 256, 0},
      {"DACCTAB", {M, 1000, 0.5, 0.3}, 256, 0},
      {"DEPTAB", {2, 1000, 0.7, 0.6}, 256, 0},
      {"DEPTAB", {1, 1000, 1.5}, 256, 0},
      {"DEPTAB", {M, 1000, 0.5}, 256, 1},
      {"DEPTAB", {1, M, 0.5}, 256, 2},
      {"DEPTAB", {1, 1000, 0.5, M}, 256, 4},
  };
  for (const Bad& c : cases) {
    const Got g = Call(c.fn, c.args);
    // The label reads the third argument, so a row needs at least three.
    EXPECT_EQ(g.rc, c.rc) << c.fn << " " << c.args[0] << "," << c.args[2];
    // Compared as bits, because "." is a NaN and == would fail even for the right value.
    EXPECT_EQ(BitsOf(g.v), BitsOf(Dot())) << c.fn;
    for (int k = 1; k <= (int)c.args.size(); ++k)
      EXPECT_EQ(g.flags[k - 1], k == c.marked ? 1 : 0) << c.fn << " arg " << k;
  }
}

// Whole periods against the outside engine: SLN, SYD, DDB (as DEPDB with
// rate 2, whose declining balance is the same until the last periods) and
// VDB (as DEPDBSL).
TEST(FncDep, AgreesWithSpreadsheet) {
  for (const DepRef& c : kDepRefs) {
    // A rate of 0 in the reference row stands for a method without one, so the call then has three
    // arguments instead of four.
    const Got use = c.rate != 0 ? Call(c.fn, {c.per, c.value, c.years, c.rate}) : Call(c.fn, {c.per, c.value, c.years});
    ASSERT_EQ(use.rc, 0) << c.fn << " " << c.per << " " << c.years;
    EXPECT_NEAR(use.v, c.want, 1e-9 * std::fabs(c.want) + 1e-9) << c.fn << " " << c.per << " " << c.years << " " << c.rate;
  }
}

}  // namespace fncdep_test
