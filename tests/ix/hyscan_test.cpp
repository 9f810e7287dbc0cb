// Hybrid index scans, statistics and the value cursor: count, vallist,
// minnomiss, gcount and gscan (the sums against sequential additions, the
// counts and extremes against an SQL engine), the cursor's row batches,
// row lists and row ranges with grouping and row bounds, bad arguments,
// and the open index's mutex with several threads on the slot-0 users.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <cfloat>
#include <random>
#include <thread>

#include "hsnum.h"
#include "hytest.h"
#include "tkbits.h"
#include "tksqlite.h"

namespace hyscan_test {

using namespace hytest;

// Iteration goes by unsigned byte order of the keys, so values reach the writer and the tree in
// ascending key order whatever order a test lists them in.
typedef std::map<std::string, std::vector<hs_obsno_t>> ByVal;

// Writes the main component and the value tree of rows by value (values
// without rows in deleted form).
void Load(Tab& t, const ByVal& vals, hs_obsno_t numobs) {
  // Writer takes the segment size first and the key length second, the reverse of Tab's
  // constructor.
  Writer w(t.S, t.L);
  std::vector<Value> v;
  for (auto& [k, rows] : vals) {
    // The map is const, so the rows are sorted in a copy; a test may list them in any order.
    std::vector<hs_obsno_t> r = rows;
    std::sort(r.begin(), r.end());
    // Add returns the value's record, which goes into the tree. Finish must come after the last
    // Add, because it yields the main component those records belong to.
    v.push_back(Value{k, w.Add(r)});
  }
  t.SetMain(w.Finish(numobs));
  t.BuildTree(v);
}

// A numeric key of 8 bytes: the sortable form of d.
std::string Num(double d) {
  unsigned char b[8];
  // The double is converted in place by hscsdbl. The range tests rely on the byte order of the
  // result being the numeric order, so that -20 comes before -3 and both before 4.
  memcpy(b, &d, 8);
  hscsdbl(b, 8);
  // The length is given explicitly because the key can contain zero bytes.
  return std::string((const char*)b, 8);
}
// A missing value: the top two bytes 0xFF, then a tag.
std::string Miss(unsigned char tag) {
  // The tag lands in the third byte from the top: 0x2E gives the bits 0xFFFF2E0000000000. It goes
  // through the same conversion as a number, and the keys that result sort below the numbers,
  // which the scans of missing values below rely on.
  return Num(testkit::DoubleOf(0xFFFF000000000000ull | ((uint64_t)tag << 40)));
}
// The second argument is a count, not the last row: Span(5, 30) is rows 5 to 34.
std::vector<hs_obsno_t> Span(hs_obsno_t first, hs_obsno_t n) {
  std::vector<hs_obsno_t> r;
  for (hs_obsno_t i = 0; i < n; i++) r.push_back(first + i);
  return r;
}

struct NumTab : Tab {
  NumTab(int64_t S, hs_obsno_t numobs) : Tab(8, S, numobs) { skb.defcol.ntype = SKB_TNUM; }
};
struct CharTab : Tab {
  CharTab(int32_t L, int64_t S, hs_obsno_t numobs) : Tab(L, S, numobs) {
    skb.defcol.ntype = SKB_TCHAR;
  }
};

// The bound points into the caller's string and copies nothing, so the string must outlive the
// call that uses the bound. A null v gives an open bound: no value and length 0, but still a
// compare code.
IX_SEGOP_T Bound(const std::string* v, int32_t op) {
  IX_SEGOP_T b = {};
  b.value = v ? const_cast<char*>(v->data()) : nullptr;
  b.v_length = v ? (int32_t)v->size() : 0;
  b.op = op;
  return b;
}

// A zeroed record with the sums asked for as well. Tests that check just counts and extremes set
// 0x1 | 0x2 alone. A scan adds to what the record holds, so each independent check needs a new
// one.
IX_GSCAN All() {
  IX_GSCAN s = {};
  s.stats = 0x1 | 0x2 | 0x40 | 0x80 | 0x100 | 0x200;
  return s;
}

// A null lo or hi is passed as a null bound pointer, not as a bound without a value, and its
// compare code is then not used. gscan takes both forms; gcount refuses the null pointer.
hs_int32_t Scan(IX_INDEX_T* ix, const std::string* lo, int32_t loop, const std::string* hi,
                int32_t hiop, IX_GSCAN* s) {
  IX_SEGOP_T l = Bound(lo, loop), h = Bound(hi, hiop);
  return ix->fp.gscan(ix, lo ? &l : nullptr, hi ? &h : nullptr, s);
}

// ------------------------------------------------------------------ gscan
TEST(HyScan, GscanOneValueEverySum) {
  NumTab t(100, 300);
  // With 100 rows to a segment, the rows of 2 fall into three different segments. The value 7 lies
  // outside the scanned range and must not show in any total.
  Load(t, {{Num(2), {4, 150, 299}}, {Num(7), {1}}}, 300);
  IX_INDEX_T* ix = t.Open();
  ASSERT_NE(ix, nullptr);
  EXPECT_EQ(ix->fp.gscan, ixhygscan);
  std::string two = Num(2);
  IX_GSCAN s = All();
  ASSERT_EQ(Scan(ix, &two, IX_GE, &two, IX_LE, &s), 0);
  // sum and uss count every row (2 * 3 = 6 and 4 * 3 = 12), sumd and ussd each distinct value once
  // (2 and 4).
  EXPECT_EQ(s.sum, 6);
  EXPECT_EQ(s.sumd, 2);
  EXPECT_EQ(s.uss, 12);
  EXPECT_EQ(s.ussd, 4);
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(s.countd, 1);
  EXPECT_EQ(s.nmiss, 0);
  EXPECT_EQ(s.min, 2);
  EXPECT_EQ(s.max, 2);
  // All() does not set these two bits; the scan turns them on in the record.
  EXPECT_EQ(s.stats & 0x3000, 0x3000);
  EXPECT_EQ(s.sumexcp | s.sumdexcp | s.ussexcp | s.ussdexcp, 0);
  ix_common_close(ix);
}

TEST(HyScan, GscanOverflowFlags) {
  struct Case {
    double v;
    bool sums_added;
  } cases[] = {{1e200, true}, {-1e200, true}, {1e-200, true}};
  for (const Case& c : cases) {
    NumTab t(100, 10);
    Load(t, {{Num(c.v), {1, 2}}}, 10);
    IX_INDEX_T* ix = t.Open();
    ASSERT_NE(ix, nullptr);
    IX_GSCAN s = All();
    ASSERT_EQ(Scan(ix, nullptr, IX_GE, nullptr, IX_LE, &s), 0) << c.v;
    // The squares leave the doubles at either end: 1e200 squared is 1e400, above the largest
    // double, and 1e-200 squared is 1e-400, below the smallest. Both are flagged and the total
    // stays at 0 instead of becoming infinite or silently losing a term.
    EXPECT_EQ(s.ussexcp, 1) << c.v;
    EXPECT_EQ(s.ussdexcp, 1) << c.v;
    EXPECT_EQ(s.uss, 0) << c.v;
    EXPECT_EQ(s.ussd, 0) << c.v;
    EXPECT_EQ(s.sumdexcp, 0) << c.v;
    EXPECT_EQ(s.sumd, c.v) << c.v;
    // 1e-200 * 2 is representable.
    EXPECT_EQ(s.sumexcp, 0) << c.v;
    EXPECT_EQ(s.sum, c.v * 2) << c.v;
    EXPECT_EQ(s.count, 2);
    ix_common_close(ix);
  }
  // A sum that leaves the doubles: flagged, the totals before it kept.
  NumTab t(100, 10);
  Load(t, {{Num(1e308), {1, 2}}, {Num(1.5e308), {3}}}, 10);
  IX_INDEX_T* ix = t.Open();
  IX_GSCAN s = All();
  ASSERT_EQ(Scan(ix, nullptr, IX_GE, nullptr, IX_LE, &s), 0);
  EXPECT_EQ(s.sumexcp, 1);
  // The sum stays 0 even though the next value, 1.5e308 with one row, would fit by itself: once
  // flagged, a total takes no more values.
  EXPECT_EQ(s.sum, 0);  // 1e308 * 2 overflows at once
  EXPECT_EQ(s.sumdexcp, 1);
  // The distinct sum fails one value later: 1e308 is added, then 1.5e308 would make 2.5e308.
  // Extremes are not affected by the flags, so max still reaches the second value.
  EXPECT_EQ(s.sumd, 1e308);
  EXPECT_EQ(s.max, 1.5e308);
  ix_common_close(ix);
}

TEST(HyScan, GscanMissingOnlyRangeGrowsNmiss) {
  NumTab t(100, 50);
  Load(t, {{Miss(0x2E), {1, 2, 3}}, {Miss(0x41), {4}}, {Num(5), {5, 6}}}, 50);
  IX_INDEX_T* ix = t.Open();
  IX_GSCAN s = All();
  std::string five = Num(5);
  // Missing keys sort below 5, so this scan leaves them out and gives the record real counts and
  // extremes, which the next scan must not disturb.
  ASSERT_EQ(Scan(ix, &five, IX_GE, nullptr, IX_LE, &s), 0);
  IX_GSCAN before = s;
  // The greater of the two keys is taken so that the range covers both missing values, whichever
  // sorts last.
  std::string hi = std::max(Miss(0x2E), Miss(0x41));
  ASSERT_EQ(Scan(ix, nullptr, IX_GE, &hi, IX_LE, &s), 0);
  // 3 + 1 rows, all from the second scan.
  EXPECT_EQ(s.nmiss, 4);
  EXPECT_EQ(s.count, before.count);
  EXPECT_EQ(s.countd, before.countd);
  EXPECT_EQ(s.min, before.min);
  EXPECT_EQ(s.max, before.max);
  EXPECT_EQ(s.stats, before.stats);
  EXPECT_EQ(s.sum, 10);
  ix_common_close(ix);
}

// Random numeric values: two disjoint ranges into one record, the sums
// against additions one at a time in key order, the counts and extremes
// against the SQL engine.
TEST(HyScan, GscanTwoRangesAgainstSequentialSumsAndSql) {
  const int64_t S = 64, N = 3000;
  NumTab t(S, N);
  // A fixed seed gives the same table on every run.
  std::mt19937 rng(29);
  std::map<double, std::vector<hs_obsno_t>> byd;
  testkit::SqlOracle sql;
  sql.Exec("CREATE TABLE t(r INTEGER PRIMARY KEY, x REAL); BEGIN");
  for (hs_obsno_t r = 1; r <= N; r++) {
    // Eighths from -25 to 24.875, moved by 0.1. The shift makes the values inexact in binary, so
    // the order of additions can show in the last bits, and it keeps every value off the range
    // ends, which are whole numbers.
    double d = (double)((int)(rng() % 400) - 200) / 8.0 + 0.1;
    byd[d].push_back(r);
    char buf[64];
    // 17 significant digits are enough to identify a double; with fewer, the exact comparisons of
    // min and max below could fail.
    snprintf(buf, sizeof buf, "%.17g", d);
    sql.Exec("INSERT INTO t VALUES(" + std::to_string(r) + "," + buf + ")");
  }
  sql.Exec("COMMIT");
  ASSERT_FALSE(HasFailure());
  ByVal vals;
  for (auto& [d, rows] : byd) vals[Num(d)] = rows;
  Load(t, vals, N);
  IX_INDEX_T* ix = t.Open();
  struct Range {
    double lo, hi;
  } ranges[] = {{-20.0, -3.0}, {4.0, 11.0}};
  IX_GSCAN s = All();
  // These totals run on across both ranges, as the record s does.
  double sum = 0, sumd = 0, uss = 0, ussd = 0;
  for (const Range& rg : ranges) {
    std::string lo = Num(rg.lo), hi = Num(rg.hi);
    ASSERT_EQ(Scan(ix, &lo, IX_GT, &hi, IX_LE, &s), 0);
    for (auto& [d, rows] : byd) {
      if (!(d > rg.lo && d <= rg.hi)) continue;
      sumd += d;
      // The additions follow gscan's rounding, as the comparisons are exact: sum takes one product
      // per value, while uss adds the square once per row. Replacing the inner loop by a
      // multiplication could change the last bits.
      sum += d * (double)rows.size();
      ussd += d * d;
      for (size_t i = 0; i < rows.size(); i++) uss += d * d;
    }
  }
  EXPECT_EQ(s.sum, sum);
  EXPECT_EQ(s.sumd, sumd);
  EXPECT_EQ(s.uss, uss);
  EXPECT_EQ(s.ussd, ussd);
  int answers = 0;
  sql.Each(
      "SELECT count(*), count(DISTINCT x), min(x), max(x) FROM t WHERE "
      "(x > -20.0 AND x <= -3.0) OR (x > 4.0 AND x <= 11.0)",
      {}, [&](sqlite3_stmt* q) {
        answers++;
        EXPECT_EQ(s.count, (double)sqlite3_column_int64(q, 0));
        EXPECT_EQ(s.countd, (double)sqlite3_column_int64(q, 1));
        EXPECT_EQ(s.min, sqlite3_column_double(q, 2));
        EXPECT_EQ(s.max, sqlite3_column_double(q, 3));
      });
  // Without this, a query that returned no row would skip the checks in the callback and the test
  // would still pass.
  ASSERT_EQ(answers, 1);
  ix_common_close(ix);
}

// The metascan's range form (a key and an open bound, as the WHERE layer
// hands it for x < key) through the hybrid index's own gscan.
TEST(HyScan, MetascanRangeStatistic) {
  NumTab t(16, 100);
  ByVal vals;
  // Each of the values 0 to 9 gets 10 rows, so x < 4 covers the four values 0 to 3 and 40 rows.
  for (hs_obsno_t r = 1; r <= 100; r++) vals[Num((double)(r % 10))].push_back(r);
  Load(t, vals, 100);
  IX_INDEX_T* ix = t.Open();
  std::string key = Num(4);
  // Unlike in Scan, the open lower end is a real bound whose value is null.
  IX_SEGOP_T lo = {}, hi = {};
  lo.op = IX_GE;
  hi.value = key.data();
  hi.op = IX_LT;
  hi.v_length = 8;
  IX_GSCAN s = {};
  s.stats = 0x1 | 0x2;
  ASSERT_EQ(ix->fp.gscan(ix, &lo, &hi, &s), 0);
  EXPECT_EQ(s.count, 40);
  EXPECT_EQ(s.countd, 4);
  EXPECT_EQ(s.min, 0);
  EXPECT_EQ(s.max, 3);
  ix_common_close(ix);
}

TEST(HyScan, GscanCharacterKeys) {
  CharTab t(3, 10, 30);
  Load(t, {{"abc", {1, 2}}, {"abd", {3}}, {"xyz", {11, 12, 25}}}, 30);
  IX_INDEX_T* ix = t.Open();
  char mn[3], mx[3];
  IX_GSCAN s = {};
  s.stats = 0x1 | 0x2;
  // For character keys the extremes go to buffers of the caller, and both must be there before the
  // scan starts.
  EXPECT_EQ(Scan(ix, nullptr, IX_GE, nullptr, IX_LE, &s), IX_RC_NOMEM);  // no minc, maxc
  s.minc = mn;
  EXPECT_EQ(Scan(ix, nullptr, IX_GE, nullptr, IX_LE, &s), IX_RC_NOMEM);  // no maxc
  s.maxc = mx;
  std::string b = "abd", e = "xyz";
  // Two scans into one record: min stays from the first, max moves on with the second. The count
  // of 4 (1 + 3 rows) also shows that the two refused calls added nothing.
  ASSERT_EQ(Scan(ix, &b, IX_GE, &b, IX_LE, &s), 0);
  ASSERT_EQ(Scan(ix, &e, IX_GE, nullptr, IX_LE, &s), 0);
  EXPECT_EQ(std::string(mn, 3), "abd");
  EXPECT_EQ(std::string(mx, 3), "xyz");
  EXPECT_EQ(s.count, 4);
  EXPECT_EQ(s.countd, 2);
  ix_common_close(ix);
}

TEST(HyScan, BadCompareCodes) {
  NumTab t(10, 10);
  Load(t, {{Num(1), {1}}}, 10);
  IX_INDEX_T* ix = t.Open();
  std::string one = Num(1);
  IX_GSCAN s = All();
  int32_t n = -1;
  // A lower bound may be IX_GE or IX_GT and an upper one IX_LE or IX_LT; each pair breaks the rule
  // at one end.
  struct Case {
    int32_t lo, hi;
  } cases[] = {{IX_LT, IX_LE}, {IX_GE, IX_GT}, {IX_EQ, IX_LE}, {IX_GE, IX_NE}, {9, IX_LE}};
  for (const Case& c : cases) {
    EXPECT_EQ(Scan(ix, &one, c.lo, &one, c.hi, &s), IXH_RC_COMPARE);
    IX_SEGOP_T l = Bound(&one, c.lo), h = Bound(&one, c.hi);
    EXPECT_EQ(ix->fp.gcount(ix, &l, &h, &n), IXH_RC_COMPARE);
    EXPECT_EQ(ix->fp.gsetpnt(ix, one.data(), c.lo, 8, one.data(), c.hi, 8, 0), IXH_RC_COMPARE);
  }
  // The refused calls left the caller's count and record as they were.
  EXPECT_EQ(n, -1);
  EXPECT_EQ(s.count, 0);
  // gcount needs both bounds.
  IX_SEGOP_T l = Bound(nullptr, IX_GE);
  EXPECT_EQ(ix->fp.gcount(ix, &l, nullptr, &n), IXH_RC_COMPARE);
  ix_common_close(ix);
}

// ------------------------------------------------------------------ minnomiss, vallist
TEST(HyScan, MinNoMiss) {
  NumTab t(100, 50);
  Load(t, {{Miss(0x2E), {1, 2, 3}}, {Miss(0x41), {4, 5, 6, 7}}, {Num(-3), {8}}, {Num(9), {9}}},
       50);
  IX_INDEX_T* ix = t.Open();
  char buf[8];
  int64_t nm = -1, nv = -1;
  ASSERT_EQ(ix->fp.minnomiss(ix, buf, 8, &nm, &nv), 0);
  // The first number counts rows with a missing value (3 + 4), the second the distinct missing
  // values; the buffer gets the smallest value that is not missing.
  EXPECT_EQ(nm, 7);
  EXPECT_EQ(nv, 2);
  EXPECT_EQ(std::string(buf, 8), Num(-3));
  // The buffer must hold a whole key of 8 bytes. With no buffer at all the call still succeeds.
  EXPECT_EQ(ix->fp.minnomiss(ix, buf, 7, &nm, &nv), IX_RC_FAIL);
  EXPECT_EQ(ix->fp.minnomiss(ix, nullptr, 8, &nm, &nv), 0);
  ix_common_close(ix);

  NumTab all(100, 50);
  Load(all, {{Miss(0x2E), {1, 2, 3}}, {Miss(0x41), {4}}}, 50);
  ix = all.Open();
  // The fill pattern shows whether the buffer is written: with missing values only there is no
  // minimum to give, but the two counts are still set.
  memset(buf, 0x5A, 8);
  ASSERT_EQ(ix->fp.minnomiss(ix, buf, 8, &nm, &nv), 0);
  EXPECT_EQ(std::string(buf, 8), std::string(8, 0x5A));
  EXPECT_EQ(nm, 4);
  EXPECT_EQ(nv, 2);
  ix_common_close(ix);
}

TEST(HyScan, Vallist) {
  CharTab t(2, 10, 40);
  Load(t, {{"aa", {1}}, {"ab", {}}, {"ba", {2, 3}}, {"ca", Span(5, 30)}, {"zz", {40}}}, 40);
  IX_INDEX_T* ix = t.Open();
  int64_t n = -1;
  int32_t l = -1;
  char* up = (char*)ix->fp.vallist(ix, IX_ASCENDING, &n, &l);
  ASSERT_NE(up, nullptr);
  // "ab" has no rows and is left out. The result is n keys of l bytes end to end without
  // terminators, and the caller releases it with free.
  EXPECT_EQ(n, 4);
  EXPECT_EQ(l, 2);
  EXPECT_EQ(std::string(up, 8), "aabacazz");
  char* down = (char*)ix->fp.vallist(ix, IX_DESCENDING, &n, &l);
  ASSERT_NE(down, nullptr);
  std::string rev;
  // Turned round key by key, not byte by byte: "zzcabaaa".
  for (int i = 3; i >= 0; i--) rev += std::string(up + 2 * i, 2);
  EXPECT_EQ(std::string(down, 8), rev);
  free(up);
  free(down);
  ix_common_close(ix);

  CharTab none(2, 10, 40);
  Load(none, {{"ab", {}}}, 40);
  ix = none.Open();
  n = -1;
  l = -1;
  EXPECT_EQ(ix->fp.vallist(ix, IX_ASCENDING, &n, &l), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(l, 0);
  ix_common_close(ix);
}

// ------------------------------------------------------------------ count, gcount
TEST(HyScan, CountInSegment) {
  // The stored form depends on a value's place in key order, so a key added to this table can
  // change the form of those after it and with it what the cases cover.
  CharTab t(2, 1000, 4000);
  // The writer's stored forms go round plain, run-length, row list: "a1"
  // plain, "a2" run-length, "bl" a row list of 5 rows, "bm" plain; "ml" a
  // segment list (segment 0 run-length, 2 a single row, 3 a row list);
  // "sg" a single row.
  Load(t,
       {{"a1", {1, 2}},
        {"a2", {3, 4}},
        {"bl", {1001, 1020, 1050, 1060, 1099}},
        {"bm", Span(2001, 60)},
        {"ml", {1, 2, 3, 2500, 3001, 3002, 3003, 3004}},
        {"sg", {77}}},
       4000);
  IX_INDEX_T* ix = t.Open();
  // segbase is the first row of a segment: 1, 1001, 2001 or 3001 here. "ml" has rows in three of
  // the four segments and must give 0 for the one between; 9001 lies past the table.
  struct Case {
    const char* v;
    int64_t segbase;
    int32_t want;
  } cases[] = {{"bl", 1001, 5}, {"bl", 1, 0},    {"bm", 2001, 60}, {"sg", 1, 1},
               {"sg", 1001, 0}, {"ml", 1, 3},    {"ml", 2001, 1},  {"ml", 3001, 4},
               {"ml", 1001, 0}, {"zz", 1, 0},    {"b", 1001, 0},   {"a1", 1, 2},
               {"a2", 1, 2},    {"a2", 9001, 0}};
  for (const Case& c : cases) {
    std::string v = c.v;
    // The key is padded with blanks to the key length, so "b" asks for the value "b " and not for
    // a prefix: it finds nothing although "bl" has rows in that segment.
    v.resize(2, ' ');
    int32_t n = -1;
    EXPECT_EQ(ix->fp.count(ix, v.data(), c.segbase, &n), 0) << c.v;
    EXPECT_EQ(n, c.want) << c.v << " " << c.segbase;
  }
  ix_common_close(ix);
}

TEST(HyScan, GcountSumsIn64Bits) {
  CharTab t(1, 100, 1000);
  // Value records made by hand: gcount reads nothing but them.
  Writer w(100, 1);
  std::string main = w.Finish(1000);
  t.SetMain(main);
  uint32_t oneseg = ixhy_rec_bits(0, true, false, Bm_Not_Compressed);
  t.BuildTree({Value{"a", Rec(IXH_HEADER_SIZE + 1, 0x7fffffff, 8, oneseg)},
               Value{"b", Rec(0, 7, 0, ixhy_rec_bits(0, true, false, Bm_One_Bit_Set))},
               Value{"c", Rec(IXH_HEADER_SIZE + 1, 5, 8, oneseg)}});
  IX_INDEX_T* ix = t.Open();
  std::string a = "a", b = "b", c = "c";
  IX_SEGOP_T lo = Bound(nullptr, IX_GE), hi = Bound(nullptr, IX_LE);
  int32_t n = -1;
  // 2147483647 + 1 + 5 rows do not fit the 32-bit result, so the call fails and leaves n alone. In
  // the record of "b" the 7 is not a count: a single-row record counts as 1.
  EXPECT_EQ(ix->fp.gcount(ix, &lo, &hi, &n), IX_RC_FAIL);
  EXPECT_EQ(n, -1);
  hi = Bound(&a, IX_LE);
  ASSERT_EQ(ix->fp.gcount(ix, &lo, &hi, &n), 0);
  // The largest count that still fits is given.
  EXPECT_EQ(n, 0x7fffffff);
  lo = Bound(&a, IX_GT);
  hi = Bound(nullptr, IX_LE);
  ASSERT_EQ(ix->fp.gcount(ix, &lo, &hi, &n), 0);
  EXPECT_EQ(n, 6);
  ix_common_close(ix);
}

// ------------------------------------------------------------------ the value cursor
TEST(HyCursor, RoomOneGivesOneRowACall) {
  CharTab t(2, 100, 300);
  Load(t, {{"aa", {5, 150, 260}}, {"bb", {9}}}, 300);
  IX_INDEX_T* ix = t.Open();
  ASSERT_EQ(ix->fp.gsetpnt(ix, nullptr, IX_GE, 0, nullptr, IX_LE, 2, 0), 0);
  std::vector<std::pair<std::string, hs_obsno_t>> got;
  for (int i = 0; i < 4; i++) {
    hs_obsno_t r = 0;
    char v[2];
    // n is the room on the way in and the number of rows given on the way out, so it is set again
    // before each call.
    int32_t n = 1;
    ASSERT_EQ(ix->fp.ggetpnt(ix, nullptr, v, &r, &n), 0);
    ASSERT_EQ(n, 1);
    got.push_back({std::string(v, 2), r});
  }
  std::vector<std::pair<std::string, hs_obsno_t>> want = {
      {"aa", 5}, {"aa", 150}, {"aa", 260}, {"bb", 9}};
  EXPECT_EQ(got, want);
  hs_obsno_t r = 0;
  int32_t n = 1;
  ASSERT_EQ(ix->fp.ggetpnt(ix, nullptr, nullptr, &r, &n), 0);
  EXPECT_EQ(n, 0);
  // The fetch that finds the end also drops the cursor.
  EXPECT_EQ(Hr(ix)->global, nullptr);
  ix_common_close(ix);
}

TEST(HyCursor, RowBounds) {
  CharTab t(2, 100, 300);
  Load(t, {{"aa", {5, 15, 25}}, {"bb", {25}}}, 300);
  IX_INDEX_T* ix = t.Open();
  // Both ends belong to the bounds; of the rows of "aa" just 15 lies within.
  IX_BOUNDS_T b{10, 20};
  std::string aa = "aa", bb = "bb";
  ASSERT_EQ(ix->fp.gsetpnt(ix, aa.data(), IX_GE, 2, aa.data(), IX_LE, 2, 0), 0);
  hs_obsno_t rows[8];
  int32_t n = 8;
  ASSERT_EQ(ix->fp.ggetpnt(ix, &b, nullptr, rows, &n), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(rows[0], 15);
  // The fetch above has used up the range, so the list needs a new positioning.
  ASSERT_EQ(ix->fp.gsetpnt(ix, aa.data(), IX_GE, 2, aa.data(), IX_LE, 2, 0), 0);
  ix_list_t l = nullptr;
  char v[2];
  ASSERT_EQ(ix->fp.ggetlist(ix, &b, &l, v), 0);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(ListRows(l), Rows({15}));
  EXPECT_EQ(std::string(v, 2), "aa");
  ixfreel(l);
  // The single row 25.
  ASSERT_EQ(ix->fp.gsetpnt(ix, bb.data(), IX_GE, 2, bb.data(), IX_LE, 2, 0), 0);
  n = 8;
  ASSERT_EQ(ix->fp.ggetpnt(ix, &b, nullptr, rows, &n), 0);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(ix->fp.gsetpnt(ix, bb.data(), IX_GE, 2, bb.data(), IX_LE, 2, 0), 0);
  ASSERT_EQ(ix->fp.ggetlist(ix, &b, &l, nullptr), 0);
  // A value whose rows all lie outside the bounds gives an empty list, which must be freed; a null
  // list means that no group is left.
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(ListRows(l), Rows());
  ixfreel(l);
  ix_common_close(ix);
}

TEST(HyCursor, PrefixGroupsValues) {
  CharTab t(3, 100, 300);
  Load(t, {{"AAA", {1}}, {"ABX", {2, 3, 150}}, {"ABY", {4, 299}}, {"ACA", {7}}}, 300);
  IX_INDEX_T* ix = t.Open();
  // Bounds shorter than the key select by prefix, and the values that share the prefix form one
  // group.
  ASSERT_EQ(ix->fp.gsetpnt(ix, (void*)"AB", IX_GE, 2, (void*)"AB", IX_LE, 2, 0), 0);
  ix_list_t l = nullptr;
  char v[3] = {0, 0, 0};
  ASSERT_EQ(ix->fp.ggetlist(ix, nullptr, &l, v), 0);
  ASSERT_NE(l, nullptr);
  // The list is in row order across both values, where ggetpnt would give the rows value by value.
  // Only the two bytes of the prefix are checked in v.
  EXPECT_EQ(ListRows(l), Rows({2, 3, 4, 150, 299}));
  EXPECT_EQ(std::string(v, 2), "AB");
  ixfreel(l);
  // After the last group: a null list and status 0, twice.
  for (int i = 0; i < 2; i++) {
    // A non-null start value shows that the call itself writes the null.
    l = (ix_list_t)1;
    ASSERT_EQ(ix->fp.ggetlist(ix, nullptr, &l, v), 0);
    EXPECT_EQ(l, nullptr);
  }
  ASSERT_EQ(ix->fp.gsetrng(ix, (void*)"AB", IX_GE, (void*)"AB", IX_LE, 2), 0);
  int64_t lo = 0, hi = 0, cnt = 0;
  ASSERT_EQ(ix->fp.ggetrng(ix, 1, v, &lo, &hi, &cnt), 0);
  EXPECT_EQ(cnt, 5);
  EXPECT_EQ(lo, 2);
  EXPECT_EQ(hi, 299);
  ASSERT_EQ(ix->fp.ggetrng(ix, 1, v, &lo, &hi, &cnt), 0);
  EXPECT_EQ(cnt, 0);
  EXPECT_EQ(Hr(ix)->global, nullptr);
  // Ungrouped, the whole index value by value.
  ASSERT_EQ(ix->fp.gsetrng(ix, nullptr, IX_GE, nullptr, IX_LE, 0), 0);
  std::vector<std::string> vals;
  std::vector<int64_t> counts;
  for (;;) {
    // A count of 0 is the sign of the end; lo, hi and v are then not to be read.
    ASSERT_EQ(ix->fp.ggetrng(ix, 0, v, &lo, &hi, &cnt), 0);
    if (cnt == 0) break;
    vals.push_back(std::string(v, 3));
    counts.push_back(cnt);
  }
  EXPECT_EQ(vals, std::vector<std::string>({"AAA", "ABX", "ABY", "ACA"}));
  EXPECT_EQ(counts, std::vector<int64_t>({1, 3, 2, 1}));
  ix_common_close(ix);
}

TEST(HyCursor, RangeOverSegments) {
  CharTab t(1, 100, 480);
  Load(t, {{"v", {210, 250, 290, 420, 470}}}, 480);
  IX_INDEX_T* ix = t.Open();
  ASSERT_EQ(ix->fp.gsetrng(ix, (void*)"v", IX_GE, (void*)"v", IX_LE, 1), 0);
  int64_t lo = 0, hi = 0, cnt = 0;
  char v;
  ASSERT_EQ(ix->fp.ggetrng(ix, 0, &v, &lo, &hi, &cnt), 0);
  // With 0 as the second argument the range is that of the segments touched: 210 lies in 201 to
  // 300, and 470 in a segment starting at 401 that the table cuts off at 480. The count is exact
  // all the same. With 1, the first and last rows themselves are given.
  EXPECT_EQ(lo, 201);
  EXPECT_EQ(hi, 480);
  EXPECT_EQ(cnt, 5);
  ASSERT_EQ(ix->fp.gsetrng(ix, (void*)"v", IX_GE, (void*)"v", IX_LE, 1), 0);
  ASSERT_EQ(ix->fp.ggetrng(ix, 1, &v, &lo, &hi, &cnt), 0);
  EXPECT_EQ(lo, 210);
  EXPECT_EQ(hi, 470);
  ix_common_close(ix);
}

TEST(HyCursor, EmptyRangeAndBadBounds) {
  CharTab t(2, 100, 50);
  Load(t, {{"aa", {1, 2}}, {"cc", {3}}}, 50);
  IX_INDEX_T* ix = t.Open();
  // No key lies between the bounds, yet the positioning succeeds; the first fetch reports the
  // empty range.
  ASSERT_EQ(ix->fp.gsetpnt(ix, (void*)"bb", IX_GE, 2, (void*)"bz", IX_LE, 2, 0), 0);
  hs_obsno_t rows[4];
  int32_t n = 4;
  ASSERT_EQ(ix->fp.ggetpnt(ix, nullptr, nullptr, rows, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(Hr(ix)->global, nullptr);
  n = 4;
  ASSERT_EQ(ix->fp.ggetpnt(ix, nullptr, nullptr, rows, &n), 0);  // no cursor
  EXPECT_EQ(n, 0);
  // A bound longer than the key length of 2 is refused at either end.
  EXPECT_EQ(ix->fp.gsetpnt(ix, (void*)"aaa", IX_GE, 3, nullptr, IX_LE, 0, 0), IX_RC_FAIL);
  EXPECT_EQ(ix->fp.gsetpnt(ix, nullptr, IX_GE, 0, (void*)"aaa", IX_LE, 3, 0), IX_RC_FAIL);
  EXPECT_EQ(ix->fp.gsetrng(ix, (void*)"aa", IX_EQ, nullptr, IX_LE, 2), IXH_RC_COMPARE);
  ix_common_close(ix);
}

// Every row of a random table through ggetpnt in batches of 7, with the
// values: value order, then row order, as the rows by value say.
TEST(HyCursor, BatchesCoverTheTable) {
  const int64_t S = 32, N = 1500;
  CharTab t(2, S, N);
  std::mt19937 rng(31);
  ByVal vals;
  for (hs_obsno_t r = 1; r <= N; r++) {
    // Two of three rows choose their second letter from 3, the others from 20, which mixes values
    // with many rows and values with few.
    std::string k = {(char)('a' + rng() % 4), (char)('a' + rng() % (r % 3 ? 3 : 20))};
    vals[k].push_back(r);
  }
  // The second letter drawn never goes past 't', so this key cannot have rows already.
  vals["ax"];  // deleted form
  Load(t, vals, N);
  IX_INDEX_T* ix = t.Open();
  std::vector<std::pair<std::string, hs_obsno_t>> want, got;
  for (auto& [k, rows] : vals)
    for (hs_obsno_t r : rows) want.push_back({k, r});
  ASSERT_EQ(ix->fp.gsetpnt(ix, nullptr, IX_GE, 0, nullptr, IX_LE, 2, 0), 0);
  // The limit ends the test if the cursor never reports its end; 1500 rows need about 215 batches.
  for (int guard = 0; guard < 10000; guard++) {
    hs_obsno_t rows[7];
    // One key of 2 bytes for each of the 7 rows, repeated when rows share a value.
    char v[14];
    int32_t n = 7;
    ASSERT_EQ(ix->fp.ggetpnt(ix, nullptr, v, rows, &n), 0);
    if (n == 0) break;
    for (int32_t i = 0; i < n; i++) got.push_back({std::string(v + 2 * i, 2), rows[i]});
  }
  EXPECT_EQ(got, want);
  ix_common_close(ix);
}

// The slot-0 users on several threads at once, with segment evaluation on
// WHERE thread 0 and refreshes: the open index's mutex keeps them apart.
TEST(HyScan, SlotZeroUsersOnThreads) {
  const int64_t S = 32, N = 800;
  CharTab t(2, S, N);
  ByVal vals;
  for (hs_obsno_t r = 1; r <= N; r++) vals[std::string(1, (char)('a' + r % 5)) + "x"].push_back(r);
  Load(t, vals, N);
  IX_INDEX_T* ix = t.Open();
  Hr(ix)->iid->thrno = -1;
  // The threads only count failures; the check is made once after they have ended.
  std::atomic<int> bad{0};
  std::vector<std::thread> th;
  th.emplace_back([&] {
    for (int i = 0; i < 40; i++) {
      IX_GSCAN s = {};
      if (Scan(ix, nullptr, IX_GE, nullptr, IX_LE, &s) != 0 || s.count != N) bad++;
    }
  });
  th.emplace_back([&] {
    for (int i = 0; i < 40; i++) {
      IX_SEGOP_T lo = Bound(nullptr, IX_GE), hi = Bound(nullptr, IX_LE);
      int32_t n = 0;
      if (ix->fp.gcount(ix, &lo, &hi, &n) != 0 || n != N) bad++;
    }
  });
  th.emplace_back([&] {
    for (int i = 0; i < 20; i++) {
      // The cursor belongs to the open index, so just this thread positions and fetches; a second
      // one would move it under the first. With 16 of 800 rows fetched, each new positioning meets
      // a cursor still in use.
      if (ix->fp.gsetpnt(ix, nullptr, IX_GE, 0, nullptr, IX_LE, 0, 0) != 0) bad++;
      hs_obsno_t rows[16];
      int32_t n = 16;
      if (ix->fp.ggetpnt(ix, nullptr, nullptr, rows, &n) != 0) bad++;
    }
  });
  th.emplace_back([&] {
    for (int i = 0; i < 20; i++) {
      // 800 rows make 25 segments of 32, so the base always lies inside the table.
      Rows r;
      if (Seg(ix, "cx", IX_EQ, (i % 25) * S + 1, &r, 0) != 0) bad++;
    }
  });
  // The table does not change, so the refreshes must leave the other threads' answers as they are.
  th.emplace_back([&] {
    for (int i = 0; i < 20; i++)
      if (ixhy_refresh(Hr(ix)->iid, nullptr) != 0) bad++;
  });
  // The threads hold the index and the counter by reference, so they must end before the check and
  // the close.
  for (std::thread& x : th) x.join();
  EXPECT_EQ(bad.load(), 0);
  ix_common_close(ix);
}

}  // namespace hyscan_test
