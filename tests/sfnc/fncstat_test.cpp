// The descriptive statistics through the registry, with the floating-point
// traps on: random lists with missing values against exact references
// (fncstat.inc, written by gen_stats.py), the cases the functions' rules
// single out, and ORDINAL's selection on long lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fnc.h"
#include "fnctest.h"
#include "zstr.h"

namespace fncstat_test {

#include "fncstat.inc"

constexpr int kTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;
// A double with these bits is a NaN, so == could never match it; tests that expect a missing
// result compare the bits instead.
constexpr uint64_t kDotBits = 0xFFFFFE0000000000ull;
// Distinct from a missing value: N counts it as a value, while SUM refuses it with 256 + k.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The lists hold raw bits, so missing values and the last bit of each number reach the call
// unchanged.
std::vector<Arg> ArgsOf(const StatList& l) {
  std::vector<Arg> a;
  for (int i = 0; i < l.n; ++i) a.push_back(N(DoubleOf(l.bits[i])));
  return a;
}

// Each reference picks its list by index. With status 0 the result must lie within the reference's
// own absolute tolerance; with any other status it must be the missing value. A result that is not
// finite ends the whole walk, so later references are not tried.
void CheckRefs(const StatList* lists, const StatRef* refs, size_t nrefs) {
  for (size_t i = 0; i < nrefs; ++i) {
    const StatRef& c = refs[i];
    Site s(ArgsOf(lists[c.list]));
    const int rc = TrappedCall(s, c.fn);
    const std::string at = std::string(c.fn) + " of list " + std::to_string(c.list);
    EXPECT_EQ(rc, c.rc) << at;
    if (c.rc == 0) {
      ASSERT_FALSE(fncnotfinite(*s.num())) << at;
      EXPECT_LE(std::fabs(*s.num() - c.want), c.tol) << at << ": got " << *s.num() << " want " << c.want;
    } else {
      EXPECT_EQ(BitsOf(*s.num()), kDotBits) << at;
    }
  }
}

TEST(FncStat, RandomListsAgainstExactValues) { CheckRefs(kLists, kStatRefs, std::size(kStatRefs)); }

TEST(FncStat, DerivativesAgainstExactValues) { CheckRefs(kPairLists, kPairRefs, std::size(kPairRefs)); }

// The rank goes first and the list follows, so rank k is checked against entry k - 1 of the sorted
// list with the same index. A rank that falls on a missing value still returns status 0.
TEST(FncStat, OrdinalOfEveryRank) {
  for (size_t li = 0; li < std::size(kLists); ++li) {
    const StatList& l = kLists[li];
    for (int k = 1; k <= l.n; ++k) {
      std::vector<Arg> a{N(k)};
      for (const Arg& x : ArgsOf(l)) a.push_back(x);
      Site s(a);
      ASSERT_EQ(TrappedCall(s, "ORDINAL"), 0) << li << " " << k;
      const double want = DoubleOf(kSorted[li].bits[k - 1]);
      if (fncismiss(want))
        EXPECT_EQ(BitsOf(*s.num()), kDotBits) << li << " " << k;
      else
        EXPECT_EQ(*s.num(), want) << li << " " << k;
    }
  }
}

// want counts only when rc is 0, and may itself be missing there. flagged is the 1-based argument
// that must carry the mark, 0 for none; where it is k, rc is 256 + k.
struct Case {
  const char* fn;
  std::vector<Arg> args;
  int rc;
  double want;
  int flagged;
};

// The largest finite double. A list whose only value is -kBig gives MAX status 1, as if it held no
// value, and kBig does the same to MIN.
const double kBig = 1.7976931348623157e308;

const Case kCases[] = {
    {"SUM", {N(Dot()), N(Dot())}, 1, 0, 0},
    {"SUM", {N(1), N(Dot()), N(2.5)}, 0, 3.5, 0},
    {"SUM", {N(1e308), N(1e308)}, 2, 0, 0},
    {"N", {N(Dot()), N(1), N(MissLetter('Q'))}, 0, 1, 0},
    {"NMISS", {N(Dot()), N(1), N(MissLetter('Q'))}, 0, 2, 0},
    {"N", {N(kNaN), N(1)}, 0, 2, 0},
    {"MEAN", {N(1e15 + 1), N(1e15 + 2), N(1e15 + 3)}, 0, 1e15 + 2, 0},
    {"MEAN", {N(Dot())}, 1, 0, 0},
    {"MEAN", {N(7)}, 0, 7, 0},
    {"VAR", {N(5), N(Dot())}, 1, 0, 0},
    {"VAR", {N(1), N(Dot()), N(3)}, 0, 2, 0},
    {"STD", {N(1), N(3)}, 0, std::sqrt(2.0), 0},
    {"STDERR", {N(1), N(3)}, 0, 1, 0},
    {"CSS", {N(4)}, 0, 0, 0},
    {"CSS", {N(Dot()), N(Dot())}, 1, 0, 0},
    {"CV", {N(-1), N(1)}, 1, 0, 0},
    {"CV", {N(1), N(3)}, 0, 70.71067811865476, 0},
    {"CV", {N(1)}, 1, 0, 0},
    {"SKEWNESS", {N(1), N(1), N(1)}, 256, 0, 0},
    {"SKEWNESS", {N(1), N(2)}, 1, 0, 0},
    {"SKEWNESS", {N(1), N(2), N(3)}, 0, 0, 0},
    {"KURTOSIS", {N(1), N(2), N(3)}, 1, 0, 0},
    {"KURTOSIS", {N(2), N(2), N(2), N(2)}, 256, 0, 0},
    {"USS", {N(3), N(Dot()), N(4)}, 0, 25, 0},
    {"USS", {N(Dot()), N(Dot())}, 1, 0, 0},
    {"MAX", {N(-kBig), N(Dot())}, 1, 0, 0},
    {"MAX", {N(-5), N(Dot()), N(-7)}, 0, -5, 0},
    {"MIN", {N(kBig), N(Dot())}, 1, 0, 0},
    {"MIN", {N(-5), N(Dot()), N(-7)}, 0, -7, 0},
    {"RANGE", {N(5), N(Dot())}, 0, 0, 0},
    {"RANGE", {N(Dot()), N(Dot())}, 1, 0, 0},
    {"RANGE", {N(-1e308), N(1e308)}, 2, 0, 0},
    {"FNONMISS", {N(Dot()), N(7), N(8)}, 0, 7, 0},
    {"FNONMISS", {N(Dot()), N(Dot())}, 1, 0, 0},
    // No number, not missing: argument k, 256 + k.
    {"SUM", {N(1), N(kNaN), N(HUGE_VAL)}, 258, 0, 2},
    {"VAR", {N(1), N(2), N(-HUGE_VAL)}, 259, 0, 3},
    {"MEAN", {N(HUGE_VAL), N(2), N(kNaN)}, 257, 0, 1},
    {"MAX", {N(1), N(kNaN)}, 258, 0, 2},
    {"FNONMISS", {N(Dot()), N(kNaN), N(1)}, 258, 0, 2},
    // ORDINAL: missing values rank lowest; k is truncated.
    {"ORDINAL", {N(2), N(5), N(Dot()), N(3)}, 0, 3, 0},
    {"ORDINAL", {N(1), N(5), N(Dot()), N(3)}, 0, Dot(), 0},
    {"ORDINAL", {N(1), N(5), N(MissLetter('B')), N(3)}, 0, Dot(), 0},
    {"ORDINAL", {N(4), N(5), N(Dot()), N(3)}, 257, 0, 1},
    {"ORDINAL", {N(0.5), N(1), N(2)}, 257, 0, 1},
    {"ORDINAL", {N(2.9), N(4), N(1), N(3)}, 0, 3, 0},
    {"ORDINAL", {N(3.5), N(4), N(1), N(3)}, 257, 0, 1},
    {"ORDINAL", {N(Dot()), N(4), N(1)}, 257, 0, 1},
    {"ORDINAL", {N(kNaN), N(4), N(1)}, 257, 0, 1},
    {"ORDINAL", {N(1), N(4), N(kNaN)}, 259, 0, 3},
    {"ORDINAL", {N(3), N(-0.5), N(HUGE_VAL), N(2)}, 259, 0, 3},
    // Derivatives over (d, x) pairs.
    {"DSUM", {N(1), N(10), N(2), N(20)}, 0, 3, 0},
    {"DSUM", {N(1), N(Dot()), N(2), N(20)}, 0, 2, 0},
    {"DSUM", {N(Dot()), N(10), N(2), N(20)}, 1, 0, 0},
    {"DSUM", {N(1), N(Dot())}, 1, 0, 0},
    {"DSUM", {N(1e305), N(1)}, 2, 0, 0},
    {"DSUM", {N(1), N(kNaN)}, 258, 0, 2},
    {"DMEAN", {N(1), N(10), N(2), N(20), N(99)}, 0, 1.5, 0},
    {"DMAX", {N(1), N(10), N(2), N(20)}, 0, 2, 0},
    {"DMAX", {N(1), N(20), N(2), N(20)}, 0, 1, 0},
    {"DMAX", {N(Dot()), N(20), N(2), N(10)}, 0, Dot(), 0},
    {"DMAX", {N(1), N(-kBig)}, 1, 0, 0},
    {"DMIN", {N(1), N(10), N(2), N(20)}, 0, 1, 0},
    {"DMIN", {N(1), N(kBig), N(2), N(Dot())}, 1, 0, 0},
    {"DRANGE", {N(1), N(10), N(2), N(20)}, 0, 1, 0},
    {"DRANGE", {N(1), N(10), N(Dot()), N(20)}, 1, 0, 0},
    {"DRANGE", {N(1), N(Dot()), N(2), N(Dot())}, 1, 0, 0},
    {"DRANGE", {N(9e307), N(10), N(2), N(20)}, 2, 0, 0},
    {"DRANGE", {N(5), N(-kBig)}, 0, 0, 0},
    {"DVAR", {N(1), N(10), N(2), N(20)}, 0, 10, 0},
    {"DSTD", {N(1), N(10), N(2), N(20)}, 0, 10 * 0.5 / 7.0710678118654755, 0},
    {"DSTDERR", {N(1), N(10), N(2), N(20)}, 0, 10 * 0.5 / 7.0710678118654755 / std::sqrt(2.0), 0},
    {"DCSS", {N(1), N(10), N(2), N(20)}, 0, 10, 0},
    {"DUSS", {N(1), N(10), N(2), N(20)}, 0, 100, 0},
    {"DCSS", {N(1), N(10), N(Dot()), N(20)}, 1, 0, 0},
    {"DVAR", {N(1), N(10)}, 1, 0, 0},
    {"DUSS", {N(1), N(10)}, 0, 20, 0},
    {"DSTD", {N(1), N(10), N(2), N(10)}, 2, 0, 0},
    {"DUSS", {N(1), N(2e152)}, 256, 0, 0},
    {"DCSS", {N(2e152), N(1)}, 256, 0, 0},
    {"DVAR", {N(1), N(kNaN)}, 256, 0, 0},
};

// Reads just the numeric member, so it suits tables without character or output arguments.
std::string Show(const Case& c) {
  std::string s = std::string(c.fn) + "(";
  for (size_t i = 0; i < c.args.size(); ++i) {
    if (i) s += ", ";
    s += fncismiss(c.args[i].d) ? std::string(".") : std::to_string(c.args[i].d);
  }
  return s + ")";
}

TEST(FncStat, Table) {
  for (const Case& c : kCases) {
    Site s(c.args);
    EXPECT_EQ(TrappedCall(s, c.fn), c.rc) << Show(c);
    // The tolerance is relative, a little under two units in the last place at 1.0, so an expected
    // 0 must be met exactly.
    if (c.rc == 0 && !fncismiss(c.want)) {
      EXPECT_LE(std::fabs(*s.num() - c.want), 4e-16 * std::fabs(c.want)) << Show(c) << " gave " << *s.num();
    } else {
      EXPECT_EQ(BitsOf(*s.num()), kDotBits) << Show(c);
    }
    // Every argument is looked at, so a mark on the wrong one fails as well as a lacking one.
    for (size_t k = 1; k <= c.args.size(); ++k)
      EXPECT_EQ(s.Flags((int)k), (int)k == c.flagged ? 1 : 0) << Show(c) << " argument " << k;
  }
}

// MEAN of 1e15 + 1, 1e15 + 2, 1e15 + 3 is (1e15 + 3) + (-1 - 2) / 3: exact.
TEST(FncStat, ShiftedMeanIsExact) {
  Site s({N(1e15 + 1), N(1e15 + 2), N(1e15 + 3)});
  ASSERT_EQ(s.Call("MEAN"), 0);
  EXPECT_EQ(*s.num(), 1e15 + 2);
  Site v({N(1e15 + 1), N(1e15 + 2), N(1e15 + 3)});
  ASSERT_EQ(v.Call("VAR"), 0);
  // The deviations are -1, 0 and 1, so the variance is 2 / 2; an error in the shifted mean would
  // show here.
  EXPECT_EQ(*v.num(), 1.0);
}

// ORDINAL beyond 32767 values, and with many equal values (missing ones
// among them): the selection agrees with a full sort.
TEST(FncStat, OrdinalOnLongLists) {
  // The fixed seed gives the same lists on every run.
  std::mt19937 rng(7);
  for (int round = 0; round < 3; ++round) {
    const int m = 40000 + round * 10000;
    std::vector<double> values(m);
    for (int i = 0; i < m; ++i) {
      const unsigned r = rng() % 10;
      // About three in ten are ".", one in ten is .A, and the rest are whole numbers from 0 to 49,
      // so each value repeats many times. The last round is all ones, the extreme case of ties.
      values[i] = round == 2 ? 1.0 : r < 3 ? Dot() : r < 4 ? MissLetter('A') : (double)(rng() % 50);
    }
    std::vector<double> sorted = values;
    // Missing values are NaNs, for which < is no valid sort order, so the sort needs a comparison
    // that ranks them.
    std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return zcomoff(&a, &b, -8, 0) < 0; });
    // Both ends, the middle, and the ranks on either side of the largest signed 16-bit number.
    for (int k : {1, 2, 32767, 32768, 35000, m / 2, m - 1, m}) {
      std::vector<Arg> a{N(k)};
      for (double v : values) a.push_back(N(v));
      Site s(a);
      ASSERT_EQ(TrappedCall(s, "ORDINAL"), 0) << m << " " << k;
      const double want = sorted[k - 1];
      // .A comes back as plain "." too: the letter is not kept in the result.
      if (fncismiss(want))
        EXPECT_EQ(BitsOf(*s.num()), kDotBits) << m << " " << k;
      else
        EXPECT_EQ(*s.num(), want) << m << " " << k;
    }
  }
}

// zselect takes a 1-based rank and returns the 0-based position of that value in the unsorted
// array: in {3, 1, 2} the smallest is at 1 and the largest at 0. A rank outside 1 to n, or an
// empty array, gives -1.
TEST(FncStat, SelectionRanges) {
  const double v[] = {3, 1, 2};
  EXPECT_EQ(zselect(v, 3, 0), -1);
  EXPECT_EQ(zselect(v, 3, 4), -1);
  EXPECT_EQ(zselect(v, 0, 1), -1);
  EXPECT_EQ(zselect(v, 3, 1), 1);
  EXPECT_EQ(zselect(v, 3, 2), 2);
  EXPECT_EQ(zselect(v, 3, 3), 0);
}

// The trailing 7 has no partner and is left out. mean and sd describe the x values, 10 and 20: sd
// is sqrt((25 + 25) / 1). dersum adds the derivatives, and deruss is 2 * (1 * 10 + 2 * 20).
TEST(FncStat, DerivativeSums) {
  Site s({N(1), N(10), N(2), N(20), N(7)});
  long nn = -1;
  double mean = 0, dersum = 0, sd = 0, deruss = 0;
  ASSERT_EQ(zfncdss(s.p(), 5, &nn, &mean, &dersum, &sd, &deruss), 0);
  EXPECT_EQ(nn, 2);
  EXPECT_EQ(mean, 15);
  EXPECT_EQ(dersum, 3);
  EXPECT_EQ(sd, std::sqrt(50.0));
  EXPECT_EQ(deruss, 100);
  // Only the pairs among the first k arguments.
  ASSERT_EQ(zfncdss(s.p(), 3, &nn, &mean, &dersum, &sd, &deruss), 0);
  EXPECT_EQ(nn, 1);
  EXPECT_EQ(mean, 10);
  // One pair is enough for a mean but not for a standard deviation, which comes back missing while
  // the call still returns 0.
  EXPECT_EQ(BitsOf(sd), kDotBits);
  // A missing derivative ends the walk with nothing counted.
  Site m({N(1), N(10), N(Dot()), N(20), N(3), N(30)});
  ASSERT_EQ(zfncdss(m.p(), 6, &nn, &mean, &dersum, &sd, &deruss), 0);
  // The complete first pair is dropped as well, and the return value stays 0, so a caller has to
  // look at the count.
  EXPECT_EQ(nn, 0);
  EXPECT_EQ(BitsOf(mean), kDotBits);
  EXPECT_EQ(BitsOf(dersum), kDotBits);
  // The square, 1.96e304, is still a finite double, so the refusal comes before any real overflow.
  // In the table above, DUSS with 2e152 ends in 256 without a mark.
  Site b({N(1), N(1.4e152)});
  EXPECT_EQ(zfncdss(b.p(), 2, &nn, &mean, &dersum, &sd, &deruss), 1);
}

}  // namespace fncstat_test
