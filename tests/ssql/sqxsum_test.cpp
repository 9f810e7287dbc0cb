// Summary accumulation and the grouped and ungrouped aggregation steps:
// the statistics against an independent long-double implementation, the
// overflow guards, and the steps run through the dispatcher over a scripted
// input (plain, remerged from the sort, remerged from a buffer).
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "../ssupio/xdskit.h"
#include "hs.h"
#include "hsnum.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxkit.h"
#include "sqxcg.h"
#include "sqxstr.h"
#include "sqxsumint.h"
#include "sqxval.h"
#include "ztrans.h"

namespace sqxsum_test {

double Bits(uint64_t b) { return std::bit_cast<double>(b); }
const double kDot = Bits(Z_MISS_BITS_DOT);
const double kUnder = Bits(Z_MISS_BITS_UNDERSCORE);
const double kMissA = Bits(Z_MISS_BITS_A);
const double kMissB = Bits(Z_MISS_BITS_A - (uint64_t{1} << 40));
const double kMissZ = Bits(Z_MISS_BITS_Z);

bool Miss(double v) { return (std::bit_cast<uint64_t>(v) >> 48) == 0xFFFF; }
uint64_t B(double v) { return std::bit_cast<uint64_t>(v); }

// Names (as indexes of the statistic table) of the statistics tested.
enum Name : int {
  kCountStar = 0, kCount = 1, kN = 3, kNmiss = 4, kAvg = 5, kMean = 6, kStd = 7, kMax = 8, kMin = 9,
  kRange = 10, kSum = 11, kVar = 12, kUss = 13, kCss = 14, kCv = 15, kStderr = 16, kT = 17, kPrt = 18,
  kSumwgt = 19,
};
const std::vector<int> kNumeric = {kCountStar, kN, kNmiss, kMean, kStd, kMax, kMin, kRange, kSum,
                                   kVar, kUss, kCss, kCv, kStderr, kT, kPrt, kSumwgt};

int32_t Pc(int name) { return (name << 8) | stattab[name].code; }

// ------------------------------------------------------------ the reference
// P(|T| > |t|) with df degrees of freedom, by Simpson's rule in long
// double over theta with t = sqrt(df) tan(theta), where the density becomes
// a multiple of cos(theta)^(df - 1).
long double TwoSided(long double t, long double df) {
  const long double c = std::exp(std::lgamma((df + 1) / 2) - std::lgamma(df / 2)) / std::sqrt(M_PIl);
  const long double a = std::atan(std::fabs(t) / std::sqrt(df));
  const int n = 20000;
  const long double h = a / n;
  auto f = [&](long double th) { return std::pow(std::cos(th), df - 1); };
  long double s = f(0) + f(a);
  for (int i = 1; i < n; ++i) s += f(i * h) * (i % 2 ? 4 : 2);
  return 1 - 2 * c * s * h / 3;
}

// Expected value of statistic `name` over v (missing values included).
double Expect(int name, const std::vector<double>& v) {
  std::vector<long double> x;
  double mx = 0, mn = 0;
  bool anymiss = false;
  double miss_max = 0, miss_min = 0;
  for (double d : v) {
    if (Miss(d)) {
      auto rank = [](double m) { return -(int)(signed char)((B(m) >> 40) & 0xFF); };
      if (!anymiss || rank(d) > rank(miss_max)) miss_max = d;
      if (!anymiss || rank(d) < rank(miss_min)) miss_min = d;
      anymiss = true;
      continue;
    }
    if (x.empty() || d > mx) mx = d;
    if (x.empty() || d < mn) mn = d;
    x.push_back(d);
  }
  const long double n = (long double)x.size();
  long double sum = 0, uss = 0;
  for (long double d : x) sum += d, uss += d * d;
  const long double mean = n > 0 ? sum / n : 0;
  long double css = 0;
  for (long double d : x) css += (d - mean) * (d - mean);
  const long double var = n > 1 ? css / (n - 1) : 0, sd = std::sqrt(var);
  switch (name) {
    case kCountStar: return (double)v.size();
    case kN: case kCount: return (double)n;
    case kNmiss: return (double)(v.size() - x.size());
    case kSumwgt: return n > 0 ? (double)n : kDot;
    case kMax: return !x.empty() ? mx : anymiss ? miss_max : kDot;
    case kMin: return !x.empty() ? mn : anymiss ? miss_min : kDot;
    default: break;
  }
  if (n == 0) return kDot;
  switch (name) {
    case kMean: case kAvg: return (double)mean;
    case kSum: return (double)sum;
    case kRange: return mx - mn;
    case kUss: return (double)uss;
    case kCss: return (double)css;
    default: break;
  }
  if (n < 2) return kDot;
  switch (name) {
    case kVar: return (double)var;
    case kStd: return (double)sd;
    case kCv: return mean > 0 ? (double)(100 * sd / mean) : kDot;
    case kStderr: return (double)(sd / std::sqrt(n));
    default: break;
  }
  if (sd == 0) return kDot;
  const long double t = mean * std::sqrt(n) / sd;
  return name == kT ? (double)t : (double)TwoSided(t, n - 1);
}

// Agreement of a result with the reference; a difference of 1e-9 of the
// scale of the values is allowed for the moments.
void Agree(int name, double got, double want, double scale, const std::string& what) {
  if (Miss(want) || Miss(got)) {
    EXPECT_EQ(B(got), B(want)) << what << ": " << stattab[name].name;
    return;
  }
  double tol = 1e-12 * std::max({std::fabs(want), 1.0});
  if (name == kCss || name == kVar || name == kStd || name == kCv || name == kT || name == kStderr)
    tol = 1e-9 * std::max({std::fabs(want), scale * 1e-6, 1e-300});
  if (name == kPrt) tol = 1e-7;
  EXPECT_NEAR(got, want, tol) << what << ": " << stattab[name].name;
}

// ------------------------------------------------------------ fixture
class Summary : public sqxkit::Steps {
 protected:
  // The statistics `names` of one numeric argument accumulated over v and
  // reduced: the results, the reduction's result in *rc and the log.
  std::vector<double> Reduce(const std::vector<double>& v, const std::vector<int>& names, int32_t* rc = nullptr,
                             std::vector<std::string>* log = nullptr) {
    SELM s{};
    s.d = SQLOC{0, 1, 8, 1};
    for (int name : names) s.stat_ss |= ss_stat[stattab[name].code];
    sqxsiss(gcb, &s, nullptr, 1, 0);
    for (double d : v) accum_work(&s, 1, s.stat_ss, 8, reinterpret_cast<const char*>(&d));
    std::vector<SFELM> f;
    for (size_t k = 0; k < names.size(); ++k) f.push_back({SQLOC{(int64_t)(8 * k), 0, 8, 1}, 0, Pc(names[k]), 0});
    std::vector<double> out(names.size(), -12345.0);
    SQSTEP u{};
    u.gcb = gcb;
    u.source[0] = reinterpret_cast<char*>(out.data());
    HookLines hook;
    const int32_t r = sqxsred(f.data(), (int32_t)f.size(), &s, 1, nullptr, 0, &u);
    if (rc) *rc = r;
    if (log) *log = hook.Texts();
    return out;
  }
  static int Said(const std::vector<std::string>& log, const std::string& part) {
    int n = 0;
    for (const std::string& l : log) n += l.find(part) != std::string::npos;
    return n;
  }
};

// ------------------------------------------------------------ accumulation

TEST_F(Summary, StatisticsAgreeWithAnIndependentImplementation) {
  std::mt19937_64 rng(131);
  std::normal_distribution<double> noise(0, 1);
  const std::vector<double> misses = {kDot, kUnder, kMissA, kMissZ};
  struct Case {
    const char* what;
    double centre, spread;
  };
  const Case cases[] = {{"around zero", 0, 10},       {"positive", 50, 3},      {"negative mean", -20, 5},
                        {"near 2e9, a few units", 2e9, 3}, {"datetimes", 1.9e9, 100}, {"tiny", 0, 1e-6},
                        {"large", 1e12, 1e6}};
  for (const Case& c : cases) {
    for (int g = 0; g < 40; ++g) {
      std::vector<double> v;
      const int n = g % 10 == 0 ? 1 : 2 + (int)(rng() % 30);
      const bool constant = g % 10 == 1;
      for (int i = 0; i < n; ++i)
        v.push_back(constant ? c.centre + 1 : std::round((c.centre + c.spread * noise(rng)) * 1e6) / 1e6);
      if (g % 3 == 0) v.insert(v.begin() + (long)(rng() % v.size()), misses[rng() % misses.size()]);
      if (g % 20 == 5) v.assign(3, kMissB);  // missing values only
      const std::string what = std::string(c.what) + " group " + std::to_string(g);
      const std::vector<double> got = Reduce(v, kNumeric);
      for (size_t k = 0; k < kNumeric.size(); ++k)
        Agree(kNumeric[k], got[k], Expect(kNumeric[k], v), std::fabs(c.centre) + c.spread, what);
    }
  }
}

TEST_F(Summary, VarianceOfValuesFarFromZeroKeepsItsDigits) {
  // Seconds from 1960 are near 2e9: the corrected sum of squares must come
  // from the shifted sums, not from the raw sum of squares.
  const std::vector<double> v = {1.9e9 + 1, 1.9e9 + 2, 1.9e9 + 3, 1.9e9 + 4, 1.9e9 + 7};
  const std::vector<double> got = Reduce(v, {kVar, kStd, kCss, kMean, kCv});
  EXPECT_NEAR(got[0], 5.3, 1e-9);
  EXPECT_NEAR(got[1], std::sqrt(5.3), 1e-9);
  EXPECT_NEAR(got[2], 21.2, 1e-9);
  EXPECT_EQ(got[3], 1.9e9 + 3.4);
  EXPECT_NEAR(got[4], 100 * std::sqrt(5.3) / (1.9e9 + 3.4), 1e-15);
  // The first value far from the others: the shift does not help, the
  // result must still be right.
  const std::vector<double> w = {0, 1e9, 1e9 + 1, 1e9 + 2};
  EXPECT_NEAR(Reduce(w, {kVar})[0], (double)Expect(kVar, w), 1e-9 * Expect(kVar, w));
}

TEST_F(Summary, OverflowGivesMessage500NamingTheFunctionAsWrittenAndMissing) {
  struct Case {
    const char* what;
    std::vector<double> v;
    int name;
    const char* said;  // the name in the message, or none
    double want;       // when no message
  };
  const double big = 1.5e308;
  const Case cases[] = {
      {"SUM of equal values beyond range", {big, big}, kSum, "SUM", 0},
      {"AVG of equal huge values is in range", {big, big}, kAvg, nullptr, big},
      {"MEAN of equal huge values", {big, big, big}, kMean, nullptr, big},
      {"SUM with a shifted sum beyond range", {-1.7e308, 1.7e308, 1.7e308}, kSum, "SUM", 0},
      {"AVG with a shifted sum beyond range", {-1.7e308, 1.7e308, 1.7e308}, kAvg, "AVG", 0},
      {"MEAN named as written", {-1.7e308, 1.7e308, 1.7e308}, kMean, "MEAN", 0},
      {"RANGE beyond range", {-1.7e308, 1.7e308}, kRange, "RANGE", 0},
      {"USS near 1e200", {1e200, 2e200}, kUss, "USS", 0},
      {"CSS near 1e200", {1e200, 2e200}, kCss, "CSS", 0},
      {"VAR near 1e200", {1e200, 2e200}, kVar, "VAR", 0},
      {"STD near 1e200", {1e200, 2e200}, kStd, "STD", 0},
      {"T near 1e200", {1e200, 2e200}, kT, "T", 0},
      {"MEAN near 1e200 works", {1e200, 2e200}, kMean, nullptr, 1.5e200},
      {"SUM near 1e200 works", {1e200, 2e200}, kSum, nullptr, 3e200},
      {"USS whose shifted square overflows", {0, 1.4e154 * 2}, kUss, "USS", 0},
      {"USS below the square bound but whose 2FS term overflows", {1.3e154, 1.3e154}, kUss, "USS", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t rc = 7;
    std::vector<std::string> log;
    const double got = Reduce(c.v, {c.name}, &rc, &log)[0];
    EXPECT_EQ(rc, 0) << "the step goes on";
    if (c.said) {
      EXPECT_EQ(B(got), B(kDot));
      ASSERT_EQ(Said(log, "overflowed"), 1);
      EXPECT_EQ(Said(log, std::string(" ") + c.said + " overflowed"), 1) << log[0];
    } else {
      EXPECT_EQ(Said(log, "overflowed"), 0);
      EXPECT_DOUBLE_EQ(got, c.want);
    }
  }
}

TEST_F(Summary, MissingValuesRanksAndSmallGroups) {
  struct Case {
    const char* what;
    std::vector<double> v;
    int name;
    double want;
  };
  const Case cases[] = {
      {"MAX of .A and .B", {kMissA, kMissB}, kMax, kMissB},
      {"MIN of ._ and .", {kDot, kUnder}, kMin, kUnder},
      {"MAX of .A and 3", {kMissA, 3}, kMax, 3},
      {"MIN of 3 and .Z", {3, kMissZ}, kMin, 3},
      {"MAX of nothing", {}, kMax, kDot},
      {"COUNT(*) counts missing values", {kDot, kMissA, 1}, kCountStar, 3},
      {"N does not", {kDot, kMissA, 1}, kN, 1},
      {"NMISS counts them", {kDot, kMissA, 1}, kNmiss, 2},
      {"AVG of missing values only", {kDot, kDot}, kAvg, kDot},
      {"SUM of missing values only", {kDot}, kSum, kDot},
      {"COUNT of missing values only", {kDot}, kN, 0},
      {"VAR of one value", {4}, kVar, kDot},
      {"STD of one value", {4}, kStd, kDot},
      {"CSS of one value", {4}, kCss, 0},
      {"VAR of two equal values", {4, 4}, kVar, 0},
      {"T of two equal values", {4, 4}, kT, kDot},
      {"PRT of two equal values", {4, 4}, kPrt, kDot},
      {"CV of a negative mean", {-1, -3}, kCv, kDot},
      {"CV of a zero mean", {-1, 1}, kCv, kDot},
      {"RANGE of missing values only", {kMissA}, kRange, kDot},
      {"minus zero sums to zero", {-0.0, 0.0}, kSum, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double got = Reduce(c.v, {c.name})[0];
    if (Miss(c.want))
      EXPECT_EQ(B(got), B(c.want));
    else
      EXPECT_EQ(got, c.want);
  }
}

TEST_F(Summary, CharacterMaximumAndMinimumIgnoreBlanksAndUseRawBytes) {
  SELM s{};
  s.d = SQLOC{0, 1, 3, 2};
  s.stat_ss = ss_stat[5] | ss_stat[6] | ss_stat[1] | ss_stat[2];
  char mx[3], mn[3];
  s.maxstr = mx;
  s.minstr = mn;
  std::vector<SFELM> f = {{SQLOC{0, 0, 3, 2}, 0, Pc(kMax), 0}, {SQLOC{3, 0, 3, 2}, 0, Pc(kMin), 0},
                          {SQLOC{8, 0, 8, 1}, 0, Pc(kN), 0},   {SQLOC{16, 0, 8, 1}, 0, Pc(kNmiss), 0}};
  char out[24];
  SQSTEP u{};
  u.gcb = gcb;
  u.source[0] = out;
  for (const std::vector<std::string>& vals :
       std::vector<std::vector<std::string>>{{"abc", "   ", "\xe9zz", "ABC", "b  "}, {"   ", "   "}}) {
    sqxsiss(gcb, &s, nullptr, 1, 0);
    for (const std::string& v : vals) accum_work(&s, 2, s.stat_ss, 3, v.data());
    memset(out, 'x', sizeof out);
    ASSERT_EQ(sqxsred(f.data(), 4, &s, 1, nullptr, 0, &u), 0);
    double n, nmiss;
    memcpy(&n, out + 8, 8);
    memcpy(&nmiss, out + 16, 8);
    if (vals.size() == 5) {
      EXPECT_EQ(std::string(out, 3), "\xe9zz") << "unsigned bytes, no collating table";
      EXPECT_EQ(std::string(out + 3, 3), "ABC");
      EXPECT_EQ(n, 4);
      EXPECT_EQ(nmiss, 1);
    } else {
      EXPECT_EQ(std::string(out, 6), "      ") << "no value: blanks";
      EXPECT_EQ(n, 0);
      EXPECT_EQ(nmiss, 2);
    }
  }
}

TEST_F(Summary, AnUnknownStatisticCodeFailsTheReduction) {
  SELM s{};
  s.stat_ss = 0x1FF;
  sqxsiss(gcb, &s, nullptr, 1, 0);
  double out[2];
  SQSTEP u{};
  u.gcb = gcb;
  u.source[0] = reinterpret_cast<char*>(out);
  for (int32_t pc : {17, 0x2FF, (8 << 8) | 40}) {
    SFELM f{SQLOC{0, 0, 8, 1}, 0, pc, 0};
    HookLines hook;
    EXPECT_EQ(sqxsred(&f, 1, &s, 1, nullptr, 0, &u), -1) << pc;
    EXPECT_EQ(Said(hook.Texts(), "code " + std::to_string(pc & 0xFF) + " is not known"), 1) << pc;
  }
}

// The quick shapes of the accumulation (COUNT(*) alone; SUM and AVG of an
// 8-byte number, with or without N) leave every accumulator exactly as the
// general fold does, over groups with missing values, a missing first
// value, no value at all, an overflow and a reset between groups; other
// shapes keep the general fold.
TEST_F(Summary, QuickShapesAccumulateAsTheGeneralFold) {
  const double big = 1.7976931348623157e308;
  const std::vector<std::vector<double>> groups = {
      {},
      {kDot},
      {kMissA, kUnder, kDot},
      {kDot, 2.5, kMissZ, -1.25, 1e10, -0.0, 3},
      {7},
      {big, big, 1, kDot},
      {-big, 1, -big, 5},
      {1e-300, 5e-324, -5e-324, 0.1, 0.2, 0.3},
  };
  struct Case {
    int32_t mask;
    SQLOC d;
    int32_t shape;
  };
  const int32_t sum = kSsWeight | kSsShift | kSsSum;
  const std::vector<Case> cases = {
      {kSsRows, SQLOC{0, 1, 8, 1}, kSelRows},
      {kSsRows, SQLOC{0, 1, 3, 2}, kSelRows},
      {sum, SQLOC{0, 1, 8, 1}, kSelSum},
      {sum | kSsN, SQLOC{0, 1, 8, 1}, kSelSum},
      {sum, SQLOC{0, 1, 4, 1}, kSelAny},             // a short number goes the general way
      {sum | kSsRows, SQLOC{0, 1, 8, 1}, kSelAny},
      {sum | kSsNmiss, SQLOC{0, 1, 8, 1}, kSelAny},
      {sum | kSsSquares, SQLOC{0, 1, 8, 1}, kSelAny},
      {kSsN, SQLOC{0, 1, 8, 1}, kSelAny},
      {kSsMax | kSsMin, SQLOC{0, 1, 8, 1}, kSelAny},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    SELM quick{}, plain{};
    quick.d = plain.d = c.d;
    quick.stat_ss = plain.stat_ss = c.mask;
    sqxsiss(gcb, &quick, nullptr, 1, 0);
    sqxsiss(gcb, &plain, nullptr, 1, 0);
    EXPECT_EQ(quick.shape, c.shape);
    plain.shape = kSelAny;
    char row[8];
    SQSTEP u{};
    u.gcb = gcb;
    u.source[1] = row;
    for (size_t g = 0; g < groups.size(); ++g) {
      SCOPED_TRACE(g);
      for (double v : groups[g]) {
        if (c.d.leng == 8) memcpy(row, &v, 8);
        else if (c.d.type == 1) hscftrc(v, row, c.d.leng);
        else memcpy(row, Miss(v) ? "   " : "abc", 3);
        int32_t rc = 0;
        ASSERT_EQ(sqxsacc(&quick, 1, nullptr, 0, &u, &rc), 0);
        ASSERT_EQ(sqxsacc(&plain, 1, nullptr, 0, &u, &rc), 0);
      }
      for (int k = 0; k < 10; ++k) EXPECT_EQ(B(quick.sstat[k]), B(plain.sstat[k])) << k;
      EXPECT_EQ(quick.missing, plain.missing);
      EXPECT_EQ(quick.exception, plain.exception);
      EXPECT_EQ(quick.f_missing, plain.f_missing);
      // The next group starts afresh (the group's reset).
      sqxsiss(gcb, &quick, nullptr, 1, 0);
      sqxsiss(gcb, &plain, nullptr, 1, 0);
      plain.shape = kSelAny;
    }
  }
}

// A batch of rows folded into their groups' accumulators at once leaves
// every accumulator bit for bit as folding the rows one after another
// does: groups interleaved in runs and singly, a group whose first values
// are missing, one that overflows its sum, one without rows; every shape
// of accumulator, COUNT(*) among them, and arguments at several offsets.
TEST_F(Summary, ABatchFoldsAsItsRowsOneAfterAnother) {
  const double big = 1.7976931348623157e308;
  // Each row: its group and its three numbers (at 0, 8 and 16).
  struct Row {
    int g;
    double x, y, z;
  };
  std::vector<Row> rows = {
      {0, 1.5, 2, kDot},  {1, kDot, 3, 0.1},    {1, kMissA, -4, 0.2}, {0, 2.25, 1e10, 0.3}, {2, big, 1, 5},
      {2, big, 2, 6},     {1, 7, kMissZ, -0.0}, {0, -3, 0.5, 1e-300}, {0, 4, -0.5, 5e-324}, {2, 1, 3, kUnder},
      {1, 1e308, 2, 3},   {0, kDot, kDot, kDot}, {2, -big, 4, 7},     {1, -1e308, 5, 8},
  };
  std::mt19937 rng(181);
  for (int i = 0; i < 300; ++i)
    rows.push_back({(int)(rng() % 3), (double)(int)(rng() % 2001) / 8 - 125, (double)(rng() % 97) / 10,
                    rng() % 13 == 0 ? kDot : (double)(int)(rng() % 51) - 25});
  const int32_t sum = kSsWeight | kSsShift | kSsSum;
  const std::vector<std::pair<int32_t, SQLOC>> sels = {
      {kSsRows, SQLOC{24, 1, 8, 1}},           {sum, SQLOC{0, 1, 8, 1}},
      {sum | kSsN, SQLOC{8, 1, 8, 1}},         {sum | kSsN, SQLOC{16, 1, 8, 1}},
      {sum | kSsSquares, SQLOC{0, 1, 8, 1}},   {kSsMax | kSsMin | kSsNmiss, SQLOC{16, 1, 8, 1}},
      {sum | kSsRows, SQLOC{8, 1, 8, 1}},      {sum, SQLOC{16, 1, 4, 1}},
  };
  const int32_t n = (int32_t)sels.size();
  constexpr int kGroups = 4;  // the last one has no row
  auto fresh = [&](std::vector<SELM>* g) {
    g->assign((size_t)n, SELM{});
    for (int32_t i = 0; i < n; ++i) {
      (*g)[(size_t)i].stat_ss = sels[(size_t)i].first;
      (*g)[(size_t)i].d = sels[(size_t)i].second;
    }
    sqxsiss(gcb, g->data(), nullptr, n, 0);
  };
  std::vector<std::vector<SELM>> one(kGroups), batch(kGroups);
  for (int g = 0; g < kGroups; ++g) {
    fresh(&one[(size_t)g]);
    fresh(&batch[(size_t)g]);
  }
  constexpr int64_t kStride = 40;
  std::vector<char> buf(rows.size() * kStride, 0);
  std::vector<SELM*> of;
  for (size_t r = 0; r < rows.size(); ++r) {
    char* at = buf.data() + r * kStride;
    memcpy(at, &rows[r].x, 8);
    memcpy(at + 8, &rows[r].y, 8);
    memcpy(at + 16, &rows[r].z, 8);
    of.push_back(batch[(size_t)rows[r].g].data());
    sqxsaccrow(one[(size_t)rows[r].g].data(), n, at);
  }
  // In two batches, the second starting inside a run of one group.
  const int32_t first = 9;
  sqxsaccrows(of.data(), first, n, buf.data(), kStride);
  sqxsaccrows(of.data() + first, (int32_t)rows.size() - first, n, buf.data() + first * kStride, kStride);
  for (int g = 0; g < kGroups; ++g)
    for (int32_t i = 0; i < n; ++i) {
      SCOPED_TRACE(testing::Message() << "group " << g << " accumulator " << i);
      const SELM& a = one[(size_t)g][(size_t)i];
      const SELM& b = batch[(size_t)g][(size_t)i];
      for (int k = 0; k < 10; ++k) EXPECT_EQ(B(b.sstat[k]), B(a.sstat[k])) << k;
      EXPECT_EQ(b.missing, a.missing);
      EXPECT_EQ(b.exception, a.exception);
      EXPECT_EQ(b.f_missing, a.f_missing);
    }
  EXPECT_NE(one[2][1].exception & kSsSum, 0);  // the overflow was there to keep
  EXPECT_EQ(one[0][0].sstat[0], (double)std::count_if(rows.begin(), rows.end(), [](const Row& r) { return r.g == 0; }));
}

// The sum's range guard, for the quick shape and the general fold alike:
// with d = x - F and M = 1.7976931348623157e308 - |d|, a d >= 0 with the
// sum above M, or a d < 0 with the sum below -M, sets the exception and
// leaves the sum; any other d is added, whatever its sign and however
// close the sum is to either end.  The reference below is that rule.
TEST_F(Summary, TheSumGuardTakesEachSignAsWritten) {
  const double big = 1.7976931348623157e308;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = Bits(0x7FF8000000000001ull);  // not a missing value
  const std::vector<std::vector<double>> groups = {
      {0, big, -big},                 // F 0: up to the top, then back
      {0, big, 1e292, -1e292},        // the top passed by a small step
      {0, -big, -1e292, 1e292},       // the bottom passed
      {0, 1e308, 1e308, -1e308, -1e308, -1e308},
      {-1e308, 1e308, 1e308, 1e308},  // F -1e308: the shifted values 2e308 overflow
      {1, 2, -3, 4, -5, 0.5, -0.25},  // signs changing on every value
      {0, inf},
      {0, -inf, 1},
      {0, 1, nan, 2},
      {nan, 1, 2},
      {5, -0.0, 0.0, -5},
  };
  for (int32_t shape : {kSelSum, kSelAny}) {
    for (size_t g = 0; g < groups.size(); ++g) {
      SCOPED_TRACE(testing::Message() << "shape " << shape << " group " << g);
      SELM s{};
      s.d = SQLOC{0, 1, 8, 1};
      s.stat_ss = kSsWeight | kSsShift | kSsSum;
      sqxsiss(gcb, &s, nullptr, 1, 0);
      ASSERT_EQ(s.shape, kSelSum);
      s.shape = shape;
      char row[8];
      SQSTEP u{};
      u.gcb = gcb;
      u.source[1] = row;
      double sum = 0, shift = 0;
      bool first = true, exception = false;
      for (double x : groups[g]) {
        memcpy(row, &x, 8);
        int32_t rc = 0;
        ASSERT_EQ(sqxsacc(&s, 1, nullptr, 0, &u, &rc), 0);
        if (first) {
          shift = x;
          sum = x - shift;
          first = false;
          continue;
        }
        if (exception) continue;
        const double d = x - shift;
        const double m = big - std::fabs(d);
        if ((d >= 0 && sum > m) || (d < 0 && sum < -m))
          exception = true;
        else
          sum += d;
      }
      EXPECT_EQ(B(s.sstat[7]), B(sum));
      EXPECT_EQ((s.exception & kSsSum) != 0, exception);
    }
  }
}

TEST_F(Summary, OverflowTests) {
  EXPECT_EQ(sqxsovp(0, 1e308), 0);
  EXPECT_EQ(sqxsovp(1e200, 1e100), 0);
  EXPECT_EQ(sqxsovp(1e200, 1e200), 1);
  EXPECT_EQ(sqxsovp(-1e200, 1e200), 1);
  EXPECT_EQ(sqxsovq(1, 0), 1);
  EXPECT_EQ(sqxsovq(0, 0), 1);
  EXPECT_EQ(sqxsovq(0, 5), 0);
  EXPECT_EQ(sqxsovq(1e300, 1e-100), 1);
  EXPECT_EQ(sqxsovq(1e300, 1e10), 0);
}

TEST_F(Summary, GroupKeysCompareAsTheSortOrderedThem) {
  // A number at 0 and three characters at 8.
  auto row = [](double n, const char* c) {
    std::string r(11, '\0');
    memcpy(&r[0], &n, 8);
    memcpy(&r[8], c, 3);
    return r;
  };
  const SORVDSTR vd[2] = {{0, 8, 1, 1}, {8, 3, 2, 1}};
  unsigned char upper[512];
  for (int i = 0; i < 256; ++i) upper[i] = upper[256 + i] = (unsigned char)toupper(i);
  struct Case {
    std::string a, b;
    bool xlat;
    bool same;
  };
  const Case cases[] = {
      {row(0.0, "abc"), row(-0.0, "abc"), false, true},
      {row(kDot, "abc"), row(kDot, "abc"), false, true},
      {row(kDot, "abc"), row(kMissA, "abc"), false, false},
      {row(kDot, "abc"), row(0.0, "abc"), false, false},
      {row(1, "abc"), row(1, "ABC"), false, false},
      {row(1, "abc"), row(1, "ABC"), true, true},
      {row(1, "abc"), row(1, "ABD"), true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sqxscbb(c.a.data(), c.b.data(), vd, 2, c.xlat ? upper : nullptr) == 0, c.same)
        << c.a.substr(8) << " " << c.b.substr(8) << " " << c.xlat;
}


// ------------------------------------------------------------ the steps

using sqxkit::Pack;

// An input row: the group number g at 0 (n), four characters c at 8, the
// argument x at 16.
using In = sqxkit::Row;

double NumAt(const std::string& row, size_t off) {
  double d;
  memcpy(&d, row.data() + off, 8);
  return d;
}

// How the grouped step gets its rows.
enum class Source { Feed, Sort, FilteredSort };

class Steps : public Summary {
 protected:
  void SetUp() override {
    Summary::SetUp();
    // The engine of the tests makes no member on the utility open mode:
    // the nameless member for the ungrouped step's detail rows is there.
    ASSERT_NO_FATAL_FAILURE(Make("LIBA", "", "UTILITY"));
  }
  SQLSYM* Sym(int16_t symtype = SQL_SYM_VAR) {
    auto* s = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
    s->symtype = symtype;
    s->namelen = 2;
    s->name[0] = 'S';
    s->name[1] = (char)('A' + nsyms++ % 26);
    return s;
  }
  SQLOP* Leaf(SQLSYM* sym, SQLOC d) {
    SQLOP* n = sqlaloc(gcb, SQL_SYM);
    n->u.symleaf.sym = sym;
    n->u.symleaf.d = d;
    sym->type = d.type;
    sym->leng = d.leng;
    return n;
  }
  // A step node with a map of `n` columns of the input row, source `src`.
  SQLOP* RowStep(int code, int16_t src, SQLSYM** syms) {
    SQLOP* op = sqlaloc(gcb, code);
    SQSTEP* u = sqxstep(gcb, op);
    const SQLOC cols[3] = {{0, src, 8, 1}, {8, src, 4, 2}, {16, src, 8, 1}};
    u->xsymn = 3;
    u->xsym = static_cast<SQXSYM*>(sqlmem(gcb, 3 * (int64_t)sizeof(SQXSYM), 0));
    for (int i = 0; i < 3; ++i) {
      if (!syms[i]) syms[i] = Sym();
      u->xsym[i] = SQXSYM{syms[i], cols[i], cols[i].offset};
    }
    u->bufleng = 24;
    return op;
  }

  // sink <- AGGR <- (SORT on g <-) feed.  The AGGR's row: g, the
  // statistics `names` over x (DISTINCT when `distinct`), and with
  // remerging x again; grouped by `by` (an offset in the input row: 0 g,
  // 8 c) unless `grouped` is false.
  void Plan(const std::vector<int>& names, int64_t attribs, Source src = Source::Feed, int64_t by = 0,
            const std::vector<bool>& distinct = {}) {
    nsyms = 0;
    SQLSYM* syms[3] = {nullptr, nullptr, nullptr};
    input = RowStep(SQL_FIL, 0, syms);
    U(input)->fun = sqxkit::Feed;
    memcpy(U(input)->name, "sqxfeed ", 8);
    SQLOP* below = input;
    if (src != Source::Feed) {
      sort = RowStep(SQL_SORT, 1, syms);
      U(sort)->fun = gcb->gfp.sqxsort;
      memcpy(U(sort)->name, "sqxsort ", 8);
      sqlset(gcb, sort, 1, input);
      const SQLOC key = by == 0 ? SQLOC{0, 1, 8, 1} : SQLOC{8, 1, 4, 2};
      sqlset(gcb, sort, 3, Node(SQL_ORDR, {Node(SQL_ASC, {Leaf(Sym(), key)})}));
      if (src == Source::FilteredSort) sqlset(gcb, sort, 2, Num(1));
      below = sort;
    }
    step = sqlaloc(gcb, SQL_AGGR);
    SQSTEP* u = sqxstep(gcb, step);
    u->attribs = attribs;
    const bool grouped = attribs & SQX_ATTR_GROUPBY;
    u->fun = grouped ? gcb->gfp.sqxsumg : gcb->gfp.sqxsumn;
    memcpy(u->name, grouped ? "sqxsumg " : "sqxsumn ", 8);
    sqlset(gcb, step, 1, below);
    if (grouped) {
      const SQLOC key = by == 0 ? SQLOC{0, 1, 8, 1} : SQLOC{8, 1, 4, 2};
      sqlset(gcb, step, 3, Node(SQL_ORDR, {Leaf(syms[by == 0 ? 0 : 1], key)}));
    }
    // Statistic results in the step's own buffer, one per 8 bytes.
    const int n = (int)names.size();
    u->source[0] = static_cast<char*>(sqlmem(gcb, 8 * n + 8, 0));
    SQLOP* tlst = sqlaloc(gcb, SQL_OBJ);
    SQLOP* slst = sqlaloc(gcb, SQL_SLST);
    SQLOP* dlst = sqlaloc(gcb, SQL_DLST);
    SQLSYM* arg[2] = {nullptr, nullptr};
    int32_t mask[2] = {0, 0};
    u->xsymn = 0;
    u->xsym = static_cast<SQXSYM*>(sqlmem(gcb, (n + 2) * (int64_t)sizeof(SQXSYM), 0));
    u->xsym[u->xsymn++] = SQXSYM{syms[by == 0 ? 0 : 1], by == 0 ? SQLOC{0, 1, 8, 1} : SQLOC{8, 1, 4, 2}, 0};
    for (int k = 0; k < n; ++k) {
      const bool dist = k < (int)distinct.size() && distinct[k];
      SQLSYM* st = Sym(SQL_SYM_STAT);
      st->u.stat.statpc = Pc(names[k]);
      st->u.stat.statdist = dist;
      SQLOP* l = Leaf(st, SQLOC{8 * k, 0, 8, 1});
      l->u.symleaf.stat_arg = 0;
      l->u.symleaf.stat_dist = dist;
      sqlset(gcb, tlst, -1, l);
      mask[dist] |= ss_stat[stattab[names[k]].code];
      arg[dist] = arg[dist] ? arg[dist] : Sym(SQL_SYM_SS);
      u->xsym[u->xsymn++] = SQXSYM{st, SQLOC{8 * k, 0, 8, 1}, 8 + 8 * (int64_t)k};
    }
    for (int d = 0; d < 2; ++d)
      if (arg[d]) {
        arg[d]->u.stat.stat_ss = mask[d];
        sqlset(gcb, d ? dlst : slst, -1, Leaf(arg[d], SQLOC{16, 1, 8, 1}));
      }
    u->bufleng = 8 + 8 * n;
    if (attribs & SQX_ATTR_REMERGE) {
      u->xsym[u->xsymn++] = SQXSYM{syms[2], SQLOC{16, 1, 8, 1}, u->bufleng};
      u->bufleng += 8;
    }
    sqlset(gcb, step, 7, tlst);
    if (arg[0]) sqlset(gcb, step, 8, slst);
    if (arg[1]) sqlset(gcb, step, 9, dlst);
    top = Top(step);
  }
  // The step's HAVING: statistic k greater than v (k -1: a condition the
  // interpreter cannot evaluate, which fails).
  void Having(int k, double v) {
    SQLOP* cond = k < 0 ? Node(SQL_CTEQ, {Leaf(Sym(), SQLOC{0, 1, 8, 1}), Num(1)})
                        : Node(SQL_CGT, {Leaf(U(step)->xsym[1 + k].sym, SQLOC{8 * k, 0, 8, 1}), Num(v)});
    Link(cond, nullptr);
    sqlset(gcb, step, 2, cond);
  }
  void Feed(const std::vector<In>& rows) {
    sqxkit::feed.rows.clear();
    for (const In& r : rows) sqxkit::feed.rows.push_back(Pack(r));
  }

  SQLOP *input = nullptr, *sort = nullptr, *step = nullptr, *top = nullptr;
  int nsyms = 0;
};

// Rows of groups of every size, in group order, with missing values of
// the argument and missing group keys.
std::vector<In> GroupedRows(int groups, int maxsize, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<In> rows;
  std::vector<double> keys = {kUnder, kDot, kMissA};
  for (int g = 0; g < groups; ++g) keys.push_back(g * 1.5 - 10);
  for (double k : keys) {
    const int n = 1 + (int)(rng() % (uint64_t)maxsize);
    for (int i = 0; i < n; ++i) {
      const uint64_t r = rng();
      const double x = r % 9 == 0 ? kDot : r % 13 == 0 ? kMissA : (double)(int64_t)(r % 1000) / 8 - 40;
      rows.push_back({k, "c", x});
    }
  }
  return rows;
}

// The input's values of x by group key (as bits).
std::map<uint64_t, std::vector<double>> ByGroup(const std::vector<In>& rows) {
  std::map<uint64_t, std::vector<double>> m;
  for (const In& r : rows) m[B(r.n == 0 ? 0.0 : r.n)].push_back(r.x);
  return m;
}

const std::vector<int> kGroupStats = {kCountStar, kN, kSum, kMean, kMax, kMin, kVar, kNmiss};

TEST_F(Steps, TheThreeGroupedModesGiveTheSameSummaries) {
  const std::vector<In> rows = GroupedRows(40, 12, 1);
  const auto groups = ByGroup(rows);
  struct Mode {
    const char* what;
    int64_t attribs;
    Source src;
  };
  const Mode modes[] = {{"plain over ordered rows", SQX_ATTR_GROUPBY, Source::Feed},
                        {"plain over a sort", SQX_ATTR_GROUPBY, Source::Sort},
                        {"remerged from the sort", SQX_ATTR_GROUPBY | SQX_ATTR_REMERGE, Source::Sort},
                        {"remerged from a buffer (filtered sort)", SQX_ATTR_GROUPBY | SQX_ATTR_REMERGE, Source::FilteredSort},
                        {"remerged from a buffer (ordered rows)", SQX_ATTR_GROUPBY | SQX_ATTR_REMERGE, Source::Feed}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.what);
    Again();
    std::vector<In> in = rows;
    if (m.src != Source::Feed) std::shuffle(in.begin(), in.end(), std::mt19937_64(5));
    Feed(in);
    Plan(kGroupStats, m.attribs, m.src);
    ASSERT_EQ(Run(), 1) << lastlog;
    const bool remerge = m.attribs & SQX_ATTR_REMERGE;
    ASSERT_EQ(sqxkit::got.size(), remerge ? rows.size() : groups.size());
    std::map<uint64_t, std::vector<double>> details;
    for (const std::string& r : sqxkit::got) {
      const double g = NumAt(r, 0);
      auto it = groups.find(B(g));
      ASSERT_NE(it, groups.end()) << g;
      for (size_t k = 0; k < kGroupStats.size(); ++k)
        Agree(kGroupStats[k], NumAt(r, 8 + 8 * k), Expect(kGroupStats[k], it->second), 100, "group");
      if (remerge) details[B(g)].push_back(NumAt(r, 8 + 8 * kGroupStats.size()));
    }
    if (remerge)
      for (auto& [g, v] : details) {
        std::vector<double> want = groups.at(g);
        auto order = [](double a, double b) { return B(a) < B(b); };
        std::sort(v.begin(), v.end(), order);
        std::sort(want.begin(), want.end(), order);
        std::vector<uint64_t> vb, wb;
        for (double d : v) vb.push_back(B(d));
        for (double d : want) wb.push_back(B(d));
        EXPECT_EQ(vb, wb) << "every detail row once";
      }
  }
}

// Straight over a sort, the plain grouped step reads the sorted rows in
// place from the sort itself: no row, one row, one group of many rows,
// many groups with missing keys and missing values (their rows in no
// order), each the same summaries, bit for bit, as over the rows already
// in group order; the sort is let go by the end of the run.
TEST_F(Steps, ASummaryStraightOverASortReadsTheSortedRowsInPlace) {
  const std::vector<int> stats = {kCountStar, kN, kSum, kMax, kMin, kNmiss};
  std::vector<In> big;
  for (int i = 0; i < 5000; ++i) big.push_back({2.5, "c", (double)(i * 37 % 1001) / 8});
  // The last input has more groups than are grouped as the rows arrive:
  // its rows are sorted and grouped as ever.
  const std::vector<std::vector<In>> inputs = {{}, {{3, "c", 4.5}}, {{kDot, "c", kMissA}}, big,
                                               GroupedRows(300, 40, 9), GroupedRows(70000, 2, 5)};
  for (size_t k = 0; k < inputs.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "input " << k << " of " << inputs[k].size() << " rows");
    std::vector<std::vector<std::string>> answers;
    for (Source src : {Source::Feed, Source::Sort}) {
      Again();
      std::vector<In> in = inputs[k];
      if (src == Source::Sort) std::shuffle(in.begin(), in.end(), std::mt19937_64(k));
      Feed(in);
      Plan(stats, SQX_ATTR_GROUPBY, src);
      ASSERT_EQ(Run(), 1) << lastlog;
      EXPECT_EQ(gcb->heldsorts, nullptr);
      answers.push_back(sqxkit::got);
    }
    EXPECT_EQ(answers[1].size(), ByGroup(inputs[k]).size());
    EXPECT_EQ(answers[1], answers[0]);
  }
}

// A run abandoned while the summary still reads from the sort (after its
// first group) ends no step: the sort stays held until the statement's
// end lets it go, its spill file and merge with it.  (More groups than are
// grouped as the rows arrive, so that the rows are sorted.)
TEST_F(Steps, ASortHeldByAnAbandonedRunGoesAtTheStatementsEnd) {
  std::vector<In> in = GroupedRows(70000, 1, 4);
  std::shuffle(in.begin(), in.end(), std::mt19937_64(4));
  Feed(in);
  Plan({kCountStar, kSum}, SQX_ATTR_GROUPBY, Source::Sort);
  sqxkit::at_row = [] { hsabort(SQX_RC_ERROR); };
  EXPECT_NE(Run(), 1);
  EXPECT_EQ(sqxkit::got.size(), 1u);
  EXPECT_NE(gcb->heldsorts, nullptr);
  sqlstt(gcb);
  EXPECT_EQ(gcb->heldsorts, nullptr);
  sqxkit::Clear();
  ASSERT_NO_FATAL_FAILURE(Begin());
}

TEST_F(Steps, MinusZeroAndZeroFormOneGroupMissingKindsSeparateOnes) {
  Feed({{-0.0, "", 1}, {0.0, "", 2}, {-0.0, "", 3}, {kDot, "", 4}, {kMissA, "", 5}, {kMissA, "", 6},
        {kUnder, "", 7}});
  for (Source src : {Source::Feed, Source::Sort}) {
    Again();
    Plan({kCountStar, kSum}, SQX_ATTR_GROUPBY, src);
    ASSERT_EQ(Run(), 1) << lastlog;
    std::map<uint64_t, std::pair<double, double>> got;
    for (const std::string& r : sqxkit::got) got[B(NumAt(r, 0) == 0 ? 0.0 : NumAt(r, 0))] = {NumAt(r, 8), NumAt(r, 16)};
    ASSERT_EQ(got.size(), 4u) << (src == Source::Sort ? "sorted" : "as fed");
    EXPECT_EQ(got[B(0.0)], std::make_pair(3.0, 6.0));
    EXPECT_EQ(got[B(kMissA)], std::make_pair(2.0, 11.0));
    EXPECT_EQ(got[B(kDot)], std::make_pair(1.0, 4.0));
    EXPECT_EQ(got[B(kUnder)], std::make_pair(1.0, 7.0));
  }
}

TEST_F(Steps, HavingSkipsWholeGroupsAndTheNextGroupIsRight) {
  // Sums 3, 30, 4, 40, 5: HAVING SUM > 10 keeps the second and fourth.
  Feed({{1, "", 1}, {1, "", 2}, {2, "", 10}, {2, "", 20}, {3, "", 4}, {4, "", 40}, {5, "", 2}, {5, "", 3}});
  struct Mode {
    int64_t attribs;
    Source src;
    size_t rows;
  };
  for (const Mode& m : {Mode{SQX_ATTR_GROUPBY, Source::Feed, 2}, Mode{SQX_ATTR_GROUPBY, Source::Sort, 2},
                        Mode{SQX_ATTR_GROUPBY | SQX_ATTR_REMERGE, Source::Sort, 3},
                        Mode{SQX_ATTR_GROUPBY | SQX_ATTR_REMERGE, Source::Feed, 3}}) {
    Again();
    Plan({kSum, kCountStar}, m.attribs, m.src);
    Having(0, 10);
    ASSERT_EQ(Run(), 1) << lastlog;
    ASSERT_EQ(sqxkit::got.size(), m.rows) << m.attribs;
    std::vector<std::pair<double, double>> got;
    for (const std::string& r : sqxkit::got) got.push_back({NumAt(r, 0), NumAt(r, 8)});
    EXPECT_EQ(got.front(), std::make_pair(2.0, 30.0));
    EXPECT_EQ(got.back(), std::make_pair(4.0, 40.0));
  }
}

TEST_F(Steps, AFailingHavingStopsTheStepInsteadOfPassingTheRow) {
  for (int64_t attribs : {SQX_ATTR_GROUPBY, SQX_ATTR_GROUPBY | SQX_ATTR_REMERGE, 0, SQX_ATTR_REMERGE}) {
    SCOPED_TRACE(attribs);
    Again();
    Feed({{1, "", 1}, {2, "", 2}});
    Plan({kSum}, attribs, Source::Feed);
    Having(-1, 0);
    EXPECT_EQ(Run(), SQX_RC_ERROR);
    EXPECT_TRUE(sqxkit::got.empty());
  }
}

TEST_F(Steps, EmptyInputs) {
  struct Case {
    int64_t attribs;
    size_t rows;
  };
  for (const Case& c : {Case{SQX_ATTR_GROUPBY, 0}, Case{SQX_ATTR_GROUPBY | SQX_ATTR_STATREF, 0},
                        Case{SQX_ATTR_GROUPBY | SQX_ATTR_REMERGE | SQX_ATTR_STATREF, 0}, Case{0, 0}, Case{SQX_ATTR_STATREF, 1},
                        Case{SQX_ATTR_STATREF | SQX_ATTR_REMERGE, 1}, Case{SQX_ATTR_REMERGE, 0}}) {
    SCOPED_TRACE(c.attribs);
    Again();
    sqxkit::feed.rows.clear();
    Plan({kCountStar, kSum}, c.attribs, Source::Feed);
    ASSERT_EQ(Run(), 1) << lastlog;
    ASSERT_EQ(sqxkit::got.size(), c.rows);
    if (!c.rows) continue;
    const std::string& r = sqxkit::got[0];
    EXPECT_EQ(NumAt(r, 8), 0) << "COUNT(*)";
    EXPECT_EQ(B(NumAt(r, 16)), B(kDot)) << "SUM";
    EXPECT_EQ(B(NumAt(r, 0)), B(kDot)) << "a detail column";
    if (c.attribs & SQX_ATTR_REMERGE) {
      EXPECT_EQ(B(NumAt(r, 24)), B(kDot));
    }
  }
}

TEST_F(Steps, UngroupedRemergeGivesEveryRowInOrderWithTheSummaries) {
  std::vector<In> rows;
  for (int i = 0; i < 3000; ++i) rows.push_back({(double)(i % 7), "", (double)(i * 37 % 1001)});
  Feed(rows);
  Plan({kSum, kCountStar, kMax}, SQX_ATTR_REMERGE | SQX_ATTR_STATREF, Source::Feed);
  Having(2, -1);  // MAX > -1: true for every row
  ASSERT_EQ(Run(), 1) << lastlog;
  ASSERT_EQ(sqxkit::got.size(), rows.size());
  double sum = 0, mx = 0;
  for (const In& r : rows) sum += r.x, mx = std::max(mx, r.x);
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& r = sqxkit::got[i];
    ASSERT_EQ(NumAt(r, 0), rows[i].n) << i;
    ASSERT_EQ(NumAt(r, 32), rows[i].x) << i;
    ASSERT_EQ(NumAt(r, 8), sum);
    ASSERT_EQ(NumAt(r, 16), 3000);
    ASSERT_EQ(NumAt(r, 24), mx);
  }
  // Without remerging: one row.
  Again();
  Plan({kSum, kCountStar}, SQX_ATTR_STATREF, Source::Feed);
  ASSERT_EQ(Run(), 1) << lastlog;
  ASSERT_EQ(sqxkit::got.size(), 1u);
  EXPECT_EQ(NumAt(sqxkit::got[0], 8), sum);
}

TEST_F(Steps, GroupsLargerThanAPageReplayFromTheBuffer) {
  // Two work pages: the groups' rows go through the dump file.
  std::vector<In> rows;
  for (int g = 0; g < 3; ++g)
    for (int i = 0; i < (g == 1 ? 7 : 9000); ++i) rows.push_back({(double)g, "", (double)(i + 1000 * g)});
  Feed(rows);
  snprintf(gcb->opt.details, sizeof gcb->opt.details, "xmempages=2");
  Plan({kCountStar, kSum}, SQX_ATTR_GROUPBY | SQX_ATTR_REMERGE, Source::Feed);
  ASSERT_EQ(Run(), 1) << lastlog;
  ASSERT_EQ(sqxkit::got.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& r = sqxkit::got[i];
    ASSERT_EQ(NumAt(r, 0), rows[i].n) << i;
    ASSERT_EQ(NumAt(r, 24), rows[i].x) << i << ": the buffer replays the group in order";
    const double n = rows[i].n == 1 ? 7 : 9000;
    ASSERT_EQ(NumAt(r, 8), n);
    ASSERT_EQ(NumAt(r, 16), n * (n - 1) / 2 + n * 1000 * rows[i].n);
  }
}

TEST_F(Steps, DistinctCountsEachValueOncePerGroup) {
  Feed({{1, "", 0.0}, {1, "", -0.0}, {1, "", 5}, {1, "", 5}, {1, "", kDot}, {2, "", 5}, {2, "", 5}, {2, "", 7},
        {3, "", kDot}});
  for (int64_t attribs : {SQX_ATTR_GROUPBY, SQX_ATTR_GROUPBY | SQX_ATTR_REMERGE}) {
    Again();
    // COUNT(DISTINCT x), SUM(DISTINCT x), COUNT(x).
    Plan({kCount, kSum, kCount}, attribs, Source::Sort, 0, {true, true, false});
    ASSERT_EQ(Run(), 1) << lastlog;
    std::map<double, std::vector<double>> got;
    for (const std::string& r : sqxkit::got) got[NumAt(r, 0)] = {NumAt(r, 8), NumAt(r, 16), NumAt(r, 24)};
    EXPECT_EQ(got[1], (std::vector<double>{2, 5, 4})) << "minus zero and zero are one value";
    EXPECT_EQ(got[2], (std::vector<double>{2, 12, 3})) << "5 was seen in group 1 already";
    ASSERT_EQ(got[3].size(), 3u);
    EXPECT_EQ(got[3][0], 0);
    EXPECT_EQ(B(got[3][1]), B(kDot));
  }
  // Ungrouped: over the whole input.
  Again();
  Plan({kCount}, SQX_ATTR_STATREF, Source::Feed, 0, {true});
  ASSERT_EQ(Run(), 1) << lastlog;
  ASSERT_EQ(sqxkit::got.size(), 1u);
  EXPECT_EQ(NumAt(sqxkit::got[0], 8), 3);
}

TEST_F(Steps, KeysThatSortTogetherUnderTheCollatingTableFormOneGroup) {
  // Upper and lower case sort as one under a case-folding table: the rows
  // of "ab" and "AB" arrive interleaved and must make one group.
  static unsigned char upper[512];
  for (int i = 0; i < 256; ++i) upper[i] = upper[256 + i] = (unsigned char)toupper(i);
  Feed({{0, "ab", 1}, {0, "b", 2}, {0, "AB", 1}, {0, "ab", 4}, {0, "Ab", 4}, {0, "B", 6}});
  for (bool distinct : {false, true}) {
    for (int64_t attribs : {SQX_ATTR_GROUPBY, SQX_ATTR_GROUPBY | SQX_ATTR_REMERGE}) {
      Again();
      gcb->opt.xlat = upper;
      Plan({kCountStar, kCount}, attribs, Source::Sort, 8, {false, distinct});
      ASSERT_EQ(Run(), 1) << lastlog;
      gcb->opt.xlat = nullptr;
      std::map<std::string, std::vector<std::pair<double, double>>> got;
      for (const std::string& r : sqxkit::got) {
        std::string k = r.substr(0, 4);
        for (char& ch : k) ch = (char)toupper(ch);
        got[k].push_back({NumAt(r, 8), NumAt(r, 16)});
      }
      ASSERT_EQ(got.size(), 2u) << distinct << " " << attribs;
      EXPECT_EQ(got["AB  "].size(), attribs & SQX_ATTR_REMERGE ? 4u : 1u);
      // COUNT(*) and COUNT(x), or COUNT(DISTINCT x): 1 and 4 twice each.
      EXPECT_EQ(got["AB  "][0], std::make_pair(4.0, distinct ? 2.0 : 4.0)) << distinct << " " << attribs;
      EXPECT_EQ(got["B   "][0], std::make_pair(2.0, 2.0));
    }
  }
}

TEST_F(Steps, AnActionNotServedIsReportedAndPassesTheResultOn) {
  for (int64_t attribs : {SQX_ATTR_GROUPBY, 0}) {
    Again();
    Plan({kSum}, attribs, Source::Feed);
    for (int32_t action : {(int32_t)SQX_EARLY, 42}) {
      HookLines hook;
      EXPECT_EQ(U(step)->fun(action, step, 7), 7);
      EXPECT_EQ(Said(hook.Texts(), "sent action " + std::to_string(action) + ", which it does not serve"), 1);
    }
  }
}

TEST_F(Steps, AReopenedStepGivesFreshSummaries) {
  // COUNT(DISTINCT x) finds every value again after the reopen: the
  // dictionaries are emptied; the remerged rows are those of the new scan.
  const std::vector<In> rows = {{1, "", 3}, {1, "", 3}, {1, "", 4}, {2, "", 4}, {2, "", kDot}, {3, "", 1}};
  struct Mode {
    const char* what;
    int64_t attribs;
    Source src;
  };
  const Mode modes[] = {{"grouped", SQX_ATTR_GROUPBY, Source::Feed},
                        {"grouped over a sort", SQX_ATTR_GROUPBY, Source::Sort},
                        {"remerged from the sort", SQX_ATTR_GROUPBY | SQX_ATTR_REMERGE, Source::Sort},
                        {"remerged from a buffer", SQX_ATTR_GROUPBY | SQX_ATTR_REMERGE, Source::Feed},
                        {"ungrouped", SQX_ATTR_STATREF, Source::Feed},
                        {"ungrouped remerged", SQX_ATTR_STATREF | SQX_ATTR_REMERGE, Source::Feed}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.what);
    Again();
    Feed(rows);
    Plan({kCount, kSum, kCountStar}, m.attribs, m.src, 0, {true, false, false});
    ASSERT_EQ(Run(), 1) << lastlog;
    const std::vector<std::string> once = sqxkit::got;
    ASSERT_FALSE(once.empty());
    Again();
    Plan({kCount, kSum, kCountStar}, m.attribs, m.src, 0, {true, false, false});
    sqxkit::reruns = 2;
    ASSERT_EQ(Run(), 1) << lastlog;
    ASSERT_EQ(sqxkit::got.size(), 3 * once.size());
    for (size_t i = 0; i < sqxkit::got.size(); ++i)
      EXPECT_EQ(sqxkit::got[i], once[i % once.size()]) << "scan " << i / once.size() << " row " << i % once.size();
  }
}

TEST_F(Steps, AHavingStoppedAtASubqueryGoesOnWithTheSameGroup) {
  // HAVING SUM(x) > (SELECT v) over the groups 1 (sum 3), 2 (sum 10) and
  // 3 (sum 5), the rows handed to the step one by one.
  Plan({kSum}, SQX_ATTR_GROUPBY, Source::Feed);
  SQSTEP sub;
  char subrow[8];
  SQLOP* subc = SubqOver(&sub, subrow);
  SQLOP* cond = Node(SQL_CGT, {Leaf(U(step)->xsym[1].sym, SQLOC{0, 0, 8, 1}), subc});
  cond->u.node.arg[0]->nodeinfo = cond;
  sub.svparent = cond;
  sqlset(gcb, step, 2, cond);
  ASSERT_EQ(sqlcg(gcb), 0);
  ASSERT_EQ(sqxcgbd(gcb), 0);
  char out[16] = {};
  U(step)->buf = out;
  gcb->valstack = sqlmem(gcb, 10 * (int64_t)sizeof(VALSTACK), 0);
  gcb->val_len = 10;
  ASSERT_EQ(sqxsumg(-SQX_OPEN, step, 0), 0);
  auto fresh = [&] {
    gcb->stack = nullptr;
    gcb->valstack = sqlmem(gcb, 10 * (int64_t)sizeof(VALSTACK), 0);
  };
  // A row for the step, as its input would write it.
  auto row = [&](double g, double x) {
    fresh();
    const std::string r = Pack({g, "", x});
    memcpy(U(input)->buf, r.data(), 24);
    return sqxsumg(-SQX_GETREC, step, 0);
  };
  auto asks_input = [&] {
    auto* f = static_cast<SQXSTACK*>(gcb->stack);
    return f && f->op == input && f->action == SQX_GETREC;
  };
  auto resume = [&](double v) -> int32_t {
    auto* f = static_cast<SQXSTACK*>(gcb->stack);
    EXPECT_TRUE(f && f->op == subc && f->action == SQX_SUB_X);
    EXPECT_TRUE(f && f->next && f->next->op == step && f->next->action == SQX_SUBQR);
    fresh();
    memcpy(subrow, &v, 8);
    sub.nobs = 1;
    return sqxsumg(SQX_SUBQR, step, 1);
  };
  auto got = [&] { return std::make_pair(NumAt(std::string(out, 16), 0), NumAt(std::string(out, 16), 8)); };
  fresh();
  ASSERT_EQ(sqxsumg(SQX_GETREC, step, 0), 0);
  EXPECT_TRUE(asks_input());
  EXPECT_EQ(row(1, 1), 0);
  EXPECT_EQ(row(1, 2), 0);
  EXPECT_EQ(row(2, 10), SQX_RC_SUSPEND) << "group 1 waits for its value";
  EXPECT_EQ(resume(0.5), 0);
  EXPECT_EQ(got(), std::make_pair(1.0, 3.0));
  fresh();
  ASSERT_EQ(sqxsumg(SQX_GETREC, step, 0), 0);
  EXPECT_TRUE(asks_input());
  EXPECT_EQ(row(3, 5), SQX_RC_SUSPEND) << "group 2 waits";
  EXPECT_EQ(resume(20), 0) << "group 2 fails its HAVING";
  EXPECT_TRUE(asks_input()) << "the step reads on";
  fresh();
  EXPECT_EQ(sqxsumg(-SQX_GETREC, step, SQX_RC_EOF), SQX_RC_SUSPEND) << "the last group waits";
  EXPECT_EQ(resume(4), 0);
  EXPECT_EQ(got(), std::make_pair(3.0, 5.0)) << "group 3 accumulated after group 2 was skipped";
  fresh();
  EXPECT_EQ(sqxsumg(SQX_GETREC, step, 0), SQX_RC_EOF);
  sqxsumg(SQX_TERM, step, 0);
  sqxterm(gcb, U(step));
  sqxcgcl(gcb);
}

}  // namespace sqxsum_test
