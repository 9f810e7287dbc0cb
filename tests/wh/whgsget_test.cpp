// Grouped aggregation: the merge, resolution and delivery of the groups
// (checked against an independent reference computed here, with one and
// four thread records, with and without spills), the row of an empty
// summary, HAVING and ORDER BY, distinct overflows, long rows, failing
// readers and callbacks; and the metascan (answers from index statistics)
// over the recording fake index.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <fenv.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hsnum.h"
#include "tkbits.h"
#include "tkstorage.h"
#include "whfakeix.h"
#include "whgs.h"
#include "whgskit.h"

namespace whgsget_test {

using namespace whtest;
using namespace whgskit;

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new WhEnv);

const double kMiss = Miss('.');
constexpr int X = 1, S = 2, Y = 3, Z = 4;
bool IsMiss(double d) { return (testkit::BitsOf(d) >> 48) == 0xFFFF; }

// What the delivery callback received.
struct Sink {
  int32_t projlen = 0;
  std::vector<std::string> rows;
  int calls = 0;
  int key_size = -1;
  int fail_at = 0;  // the call that fails (from 1), 0: none
  hs_int32_t fail_rc = (hs_int32_t)0x80000777;
};

int Store(void* rows, int n, SR_PARMS* p, void* cb) {
  Sink* s = (Sink*)cb;
  s->calls++;
  if (s->fail_at && s->calls == s->fail_at) return s->fail_rc;
  s->key_size = p->key_size;
  EXPECT_GE(p->aux_size, s->projlen);
  int64_t stride = (int64_t)p->key_size + p->aux_size;
  for (int i = 0; i < n; i++)
    s->rows.emplace_back((const char*)rows + i * stride + p->key_size, (size_t)s->projlen);
  return 0;
}

double Num(const std::string& row, int off) {
  double d;
  memcpy(&d, row.data() + off, 8);
  return d;
}

// Rows of one thread fed to the handle in batches, traps on.
hs_int32_t Feed(WHGS_HANDLE* h, int thr, const std::string& rows, int batch = 200) {
  Traps traps;
  int n = (int)(rows.size() / kRowLen);
  for (int i = 0; i < n; i += batch) {
    int k = std::min(batch, n - i);
    hs_int32_t rc = whgsaggr(h, thr, rows.data() + (size_t)i * kRowLen, kRowLen, k);
    if (rc != 0) return rc;
  }
  return 0;
}

hs_int32_t Deliver(WHGS_HANDLE* h, Sink* s) {
  s->projlen = h->proj_len;
  Traps traps;
  return whgsgetr(h, Store, s);
}

// Spill files only: no extra areas for any thread.
void ForceSpills(WHGS_HANDLE* h) {
  h->ztpool.max_osa = 0;
  for (int j = 0; j < h->nthreads; j++) h->thrd_data[j].max_osa = 0;
}

class WhgsGet : public testkit::StorageEnv {};

// ------------------------------------------------------------ the oracle
// One row of the random table, as the reference sees it.
struct Src {
  double x, y, z;
  std::string s;
};

// The statistics of one group computed the plain way.
struct Ref {
  double rows = 0;
  std::vector<double> xs;
  std::set<double> zs;
};

// Byte-sortable form of a number: the order the merge delivers groups in.
std::string SortKey(double d) {
  std::string k(8, '\0');
  memcpy(&k[0], &d, 8);
  hscsdbl(&k[0], 8);
  return k;
}

struct OracleCase {
  const char* what;
  bool twokeys;
  int threads;
  bool spill;
  double binbuf;  // BINBUFSIZE, 0: unset
  int rows = 12000;
  int yvalues = 700;      // distinct values of the first key
  double rowcache = 0;    // GRPBYROWCACHE, 0: unset
  bool cachespills = false;  // the node areas GRPBYROWCACHE gives run out
};

TEST_F(WhgsGet, AgainstIndependentReference) {
  const OracleCase cases[] = {
      {"one key, one thread", false, 1, false, 0},
      {"one key, one thread, spills", false, 1, true, 0},
      {"two keys, four threads", true, 4, false, 0},
      {"two keys, four threads, spills", true, 4, true, 0},
      {"one key, four threads, spills, tiny bin buffers", false, 4, true, 10},
      // Enough groups in memory per thread that the threads' runs are
      // sorted side by side; with two keys many share their first words.
      {"one key, four threads, many groups", false, 4, false, 0, 90000, 400000, 64e6},
      {"two keys, two threads, many groups", true, 2, false, 0, 90000, 6000, 64e6},
      // A table grown to thousands of groups is spilled and filled again,
      // several times per thread.
      {"one key, two threads, many groups, spills", false, 2, false, 0, 120000, 60000, 1, true},
      {"two keys, one thread, many groups, spills, tiny bin buffers", true, 1, false, 10, 90000,
       9000, 1, true},
      // Many threads with many groups in memory, their runs sorted side by
      // side.
      {"one key, twelve threads, many groups", false, 12, false, 0, 210000, 4000000, 64e6},
  };
  const char* words[] = {"apple", "fig", "kiwi", "pear", ""};
  for (const OracleCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.binbuf > 0) SetSize("BINBUFSIZE", c.binbuf);
    if (c.rowcache > 0) SetSize("GRPBYROWCACHE", c.rowcache);
    std::mt19937 rng(1234);
    const int kRows = c.rows;
    std::vector<Src> src;
    for (int i = 0; i < kRows; i++) {
      Src r;
      r.y = rng() % 29 == 0 ? kMiss : (double)(rng() % (unsigned)c.yvalues) - 100;
      r.s = words[rng() % 5];
      r.x = rng() % 10 == 0 ? kMiss : (double)((int)(rng() % 4001) - 2000) / 4;
      r.z = rng() % 8 == 0 ? kMiss : (double)(rng() % 13);
      src.push_back(r);
    }
    std::vector<Sel> sel = {{"", Y}};
    std::vector<int32_t> grp = {Y};
    if (c.twokeys) {
      sel.push_back({"", S});
      grp.push_back(S);
    }
    int base = (int)sel.size();
    for (Sel a : std::vector<Sel>{{"COUNT", 0},
                                  {"COUNT", X},
                                  {"SUM", X},
                                  {"AVG", X},
                                  {"MIN", X},
                                  {"MAX", X},
                                  {"STD", X},
                                  {"COUNTD", Z},
                                  {"SUMD", Z},
                                  {"NMISS", X}})
      sel.push_back(a);
    FakeTable t;
    Plan p = MakePlan(t.vars, sel, grp, {});
    Gs g;
    Build(&g, &t, &p, c.threads);
    ASSERT_EQ(g.rc, 0) << g.Err();
    if (c.spill) ForceSpills(g.h);
    std::vector<std::string> parts((size_t)c.threads);
    for (int i = 0; i < kRows; i++)
      parts[(size_t)(i % c.threads)] +=
          Row().Num(X, src[i].x).Num(Y, src[i].y).Num(Z, src[i].z).Chr(S, src[i].s).b;
    std::vector<std::thread> ths;
    std::vector<hs_int32_t> rcs((size_t)c.threads, -1);
    for (int j = 0; j < c.threads; j++)
      ths.emplace_back([&, j] { rcs[(size_t)j] = Feed(g.h, j, parts[(size_t)j]); });
    for (auto& th : ths) th.join();
    for (hs_int32_t rc : rcs) ASSERT_EQ(rc, 0);
    if (c.spill || c.cachespills) {
      int spills = 0;
      for (int j = 0; j < c.threads; j++) spills += g.h->thrd_data[j].nflushes;
      EXPECT_GE(spills, c.threads);
    }

    std::map<std::string, Ref> ref;
    for (const Src& r : src) {
      std::string s = r.s;
      s.resize(10, ' ');
      Ref& a = ref[SortKey(r.y) + (c.twokeys ? s : "")];
      a.rows++;
      if (!IsMiss(r.x)) a.xs.push_back(r.x);
      if (!IsMiss(r.z)) a.zs.insert(r.z);
    }
    Sink sink;
    ASSERT_EQ(Deliver(g.h, &sink), 0);
    ASSERT_EQ(sink.rows.size(), ref.size());
    EXPECT_EQ(g.h->nrecsout, (int32_t)ref.size());
    EXPECT_EQ(sink.key_size, 0);
    size_t i = 0;
    for (const auto& kv : ref) {
      const std::string& row = sink.rows[i++];
      const Ref& a = kv.second;
      std::string key = SortKey(Num(row, 0));
      if (c.twokeys) key += row.substr(8, 10);
      ASSERT_EQ(key, kv.first) << "group " << i;
      auto col = [&](int k) { return Num(row, p.cols[(size_t)(base + k)].off); };
      double n = (double)a.xs.size(), sum = 0, lo = 0, hi = 0;
      for (double x : a.xs) sum += x;
      if (n > 0) {
        lo = *std::min_element(a.xs.begin(), a.xs.end());
        hi = *std::max_element(a.xs.begin(), a.xs.end());
      }
      EXPECT_EQ(col(0), a.rows);
      EXPECT_EQ(col(1), n);
      if (n == 0) {
        for (int k : {2, 3, 4, 5, 6}) EXPECT_TRUE(IsMiss(col(k))) << k;
      } else {
        EXPECT_EQ(col(2), sum);
        EXPECT_EQ(col(3), sum / n);
        EXPECT_EQ(col(4), lo);
        EXPECT_EQ(col(5), hi);
        if (n < 2) {
          EXPECT_TRUE(IsMiss(col(6)));
        } else {
          double mean = sum / n, css = 0;
          for (double x : a.xs) css += (x - mean) * (x - mean);
          double sd = std::sqrt(css / (n - 1));
          EXPECT_NEAR(col(6), sd, 1e-9 * std::max(1.0, sd));
        }
      }
      EXPECT_EQ(col(7), (double)a.zs.size());
      double sumd = 0;
      for (double z : a.zs) sumd += z;
      if (a.zs.empty())
        EXPECT_TRUE(IsMiss(col(8)));
      else
        EXPECT_EQ(col(8), sumd);
      EXPECT_EQ(col(9), a.rows - n);
    }
  }
}

// ------------------------------------------------- batches of rows
// Rows folded a batch at a time deliver exactly what the same rows fed one
// at a time deliver (every row its own batch): every aggregate kind, with
// and without weights, missing values of several kinds, infinities, sums
// and squares that overflow, numeric, character and mixed keys, and
// spills that fall inside a batch.
TEST_F(WhgsGet, BatchesDeliverWhatRowsOneAtATimeDo) {
  struct Case {
    const char* what;
    std::vector<int32_t> grp;
    int rows;
    int groups;
    bool spill;
  };
  const Case cases[] = {
      {"numeric key", {Y}, 3000, 40, false},
      {"character key", {S}, 3000, 6, false},
      {"short numeric and character keys", {Z, S}, 3000, 40, false},
      {"numeric key, spills", {Y}, 6000, 2500, true},
      {"two numeric keys, spills", {Y, X}, 5000, 1500, true},
  };
  const double xs[] = {1.5,       -2,         0.0,       -0.0,     Miss('.'), Miss('A'),
                       1.7e308,   1.6e308,    -1.7e308,  1e200,    4.25,      HUGE_VAL,
                       -1e-300,   Miss('_'),  1e154,     7};
  const char* const words[] = {"pear", "", "apple", "Apple", "fig", "\x80\xff"};
  const std::vector<Sel> aggs = {
      {"COUNT", 0},    {"COUNT", X},  {"N", Y},       {"NMISS", X},    {"SUM", X},
      {"SUM", X, Y},   {"UWSUM", X, Y}, {"USS", X},   {"USS", X, Y},   {"MIN", X},
      {"MAX", Z},      {"MIN", S},    {"MAX", S},     {"AVG", X},      {"CSS", Y},
      {"VAR", X},      {"STD", X, Y}, {"STDERR", Z},  {"RANGE", X},    {"FREQ", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Sel> sel;
    for (int32_t k : c.grp) sel.push_back({"", k});
    for (const Sel& a : aggs) sel.push_back(a);
    std::mt19937 rng(99);
    std::string rows;
    for (int i = 0; i < c.rows; i++) {
      unsigned k = rng() % (unsigned)c.groups;
      rows += Row()
                  .Num(Y, k % 3 == 0 ? xs[k % 16] : (double)k - c.groups / 2)
                  .Num(X, xs[rng() % 16])
                  .Num(Z, (double)(k % 23) - 11)
                  .Chr(S, words[k % 6])
                  .b;
    }
    FakeTable t;
    std::vector<std::string> got[2];
    std::string msgs[2];
    for (int way = 0; way < 2; way++) {
      Plan p = MakePlan(t.vars, sel, c.grp, {});
      Gs g;
      Build(&g, &t, &p);
      ASSERT_EQ(g.rc, 0) << g.Err();
      if (c.spill) ForceSpills(g.h);
      ASSERT_EQ(Feed(g.h, 0, rows, way == 0 ? 1 : 1000), 0);
      if (c.spill) {
        EXPECT_GE(g.h->thrd_data[0].nflushes, 2);
      }
      Sink sink;
      ASSERT_EQ(Deliver(g.h, &sink), 0);
      got[way] = sink.rows;
      char* text = nullptr;
      int32_t len = 0;
      ASSERT_EQ(whgsmsg(g.h, &text, &len), 0);
      msgs[way].assign(text ? text : "", (size_t)len);
    }
    ASSERT_EQ(got[0].size(), got[1].size());
    EXPECT_GE(got[0].size(), (size_t)std::min(c.groups, 6));
    for (size_t i = 0; i < got[0].size(); i++) ASSERT_EQ(got[0][i], got[1][i]) << "group " << i;
    EXPECT_EQ(msgs[0], msgs[1]);
    EXPECT_NE(msgs[0].find("overflow"), std::string::npos);
  }
}

// ------------------------------------------------------- empty summaries
TEST_F(WhgsGet, EmptySummaryDeliversOneRowOnlyWithoutGroupByOrHaving) {
  FakeTable t;
  std::vector<Sel> sel = {{"COUNT", 0}, {"COUNT", X}, {"SUM", X},   {"MIN", S},
                          {"NMISS", X}, {"COUNTD", Z}, {"STD", X}, {"FREQ", 0}};
  {
    Plan p = MakePlan(t.vars, sel, {}, {});
    Gs g;
    Build(&g, &t, &p);
    ASSERT_EQ(g.rc, 0) << g.Err();
    Sink sink;
    ASSERT_EQ(Deliver(g.h, &sink), 0);
    ASSERT_EQ(sink.rows.size(), 1u);
    const std::string& r = sink.rows[0];
    EXPECT_EQ(Num(r, p.cols[0].off), 0);
    EXPECT_EQ(Num(r, p.cols[1].off), 0);
    EXPECT_TRUE(IsMiss(Num(r, p.cols[2].off)));
    EXPECT_EQ(r.substr((size_t)p.cols[3].off, 10), std::string(10, ' '));
    EXPECT_EQ(Num(r, p.cols[4].off), 0);
    EXPECT_EQ(Num(r, p.cols[5].off), 0);
    EXPECT_TRUE(IsMiss(Num(r, p.cols[6].off)));
    EXPECT_EQ(Num(r, p.cols[7].off), 0);
    EXPECT_EQ(g.h->nrecsout, 1);
    // Once per handle.
    EXPECT_EQ(whgsgetr(g.h, Store, &sink), WH_RC_INVALID);
    EXPECT_EQ(sink.rows.size(), 1u);
  }
  {
    Plan p = MakePlan(t.vars, {{"", Y}, {"COUNT", 0}}, {Y}, {});
    Gs g;
    Build(&g, &t, &p);
    ASSERT_EQ(g.rc, 0);
    Sink sink;
    ASSERT_EQ(Deliver(g.h, &sink), 0);
    EXPECT_EQ(sink.rows.size(), 0u);
  }
  {
    WhNode n = WhName("#000001#", 8, 0);
    n.offset = 0;
    std::string having = WhEncode(WhOp(SQL_CGE, {n, WhNum(0)}), V9());
    Plan p = MakePlan(t.vars, {{"COUNT", 0}}, {}, {});
    Gs g;
    Build(&g, &t, &p, 1, 0, having);
    ASSERT_EQ(g.rc, 0) << g.Err();
    Sink sink;
    ASSERT_EQ(Deliver(g.h, &sink), 0);
    EXPECT_EQ(sink.rows.size(), 0u);
  }
}

// ------------------------------------------------- HAVING and ORDER BY
// SUM(x) by y, HAVING SUM(x) > 100: groups failing it are neither
// delivered nor counted; ORDER BY the sum descending goes through the sort.
TEST_F(WhgsGet, HavingAndOrderByAnAggregate) {
  for (bool sorted : {false, true}) {
    SCOPED_TRACE(sorted ? "sorted" : "key order");
    FakeTable t;
    WhNode n = WhName("#000002#", 8, 0);
    n.offset = 8;
    std::string having = WhEncode(WhOp(SQL_CGT, {n, WhNum(100)}), V9());
    Plan p = MakePlan(t.vars, {{"", Y}, {"SUM", X}, {"COUNT", 0}}, {Y},
                      sorted ? std::vector<int32_t>{-2} : std::vector<int32_t>{});
    Gs g;
    Build(&g, &t, &p, 2, 0, having);
    ASSERT_EQ(g.rc, 0) << g.Err();
    EXPECT_EQ((g.h->flags.load() & WHGS_F_SORT) != 0, sorted);
    ForceSpills(g.h);
    std::map<double, double> sums;
    std::string rows[2];
    for (int i = 0; i < 3000; i++) {
      double y = i % 300, x = (i * 37) % 23;
      rows[i % 2] += Row().Num(X, x).Num(Y, y).b;
      sums[y] += x;
    }
    ASSERT_EQ(Feed(g.h, 0, rows[0]), 0);
    ASSERT_EQ(Feed(g.h, 1, rows[1]), 0);
    std::vector<std::pair<double, double>> want;  // (sum, y)
    for (auto& kv : sums)
      if (kv.second > 100) want.push_back({kv.second, kv.first});
    ASSERT_GT(want.size(), 10u);
    ASSERT_LT(want.size(), sums.size());
    Sink sink;
    ASSERT_EQ(Deliver(g.h, &sink), 0);
    ASSERT_EQ(sink.rows.size(), want.size());
    EXPECT_EQ(g.h->nrecsout, (int32_t)want.size());
    if (sorted) {
      EXPECT_GT(sink.key_size, 0);
      std::stable_sort(want.begin(), want.end(),
                       [](auto& a, auto& b) { return a.first > b.first; });
    } else {
      EXPECT_EQ(sink.key_size, 0);
    }
    for (size_t i = 0; i < want.size(); i++) {
      EXPECT_EQ(Num(sink.rows[i], 8), want[i].first) << i;
      if (!sorted) {
        EXPECT_EQ(Num(sink.rows[i], 0), want[i].second) << i;
      }
      EXPECT_EQ(Num(sink.rows[i], 16), 10) << i;
      EXPECT_EQ(sums[Num(sink.rows[i], 0)], Num(sink.rows[i], 8)) << i;
    }
  }
}

// A HAVING name that names no select column is refused when the handle is
// made.
TEST_F(WhgsGet, HavingNameOutsideTheSelectList) {
  FakeTable t;
  WhNode n = WhName("#000009#", 8, 0);
  n.offset = 72;
  std::string having = WhEncode(WhOp(SQL_CGT, {n, WhNum(1)}), V9());
  Plan p = MakePlan(t.vars, {{"", Y}, {"SUM", X}}, {Y}, {});
  Gs g;
  Build(&g, &t, &p, 1, 0, having);
  EXPECT_EQ(g.rc, WH_RC_ARGS);
  EXPECT_NE(g.Err().find("not in select list"), std::string::npos) << g.Err();
}

// ------------------------------------------------- distinct overflows
// SUMD and AVGD of a group whose distinct values overflow are missing with
// a warning; the next group's distinct sums are intact.
TEST_F(WhgsGet, DistinctOverflowStaysInItsGroup) {
  for (double first : {1.0, 2.0}) {
    FakeTable t;
    Plan p = MakePlan(t.vars, {{"", Y}, {"SUMD", X}, {"AVGD", X}, {"COUNTD", X}}, {Y}, {});
    Gs g;
    Build(&g, &t, &p, 2);
    ASSERT_EQ(g.rc, 0) << g.Err();
    double big = first == 1.0 ? 1.0 : 2.0;  // the group that overflows
    double small = 3.0 - big;
    std::string r0 = Row().Num(Y, big).Num(X, 1e308).b + Row().Num(Y, small).Num(X, 1).b +
                     Row().Num(Y, big).Num(X, 1e308).b;
    std::string r1 = Row().Num(Y, big).Num(X, 1.5e308).b + Row().Num(Y, small).Num(X, 2).b +
                     Row().Num(Y, small).Num(X, 2).b + Row().Num(Y, small).Num(X, kMiss).b;
    ASSERT_EQ(Feed(g.h, 0, r0), 0);
    ASSERT_EQ(Feed(g.h, 1, r1), 0);
    Sink sink;
    ASSERT_EQ(Deliver(g.h, &sink), 0);
    ASSERT_EQ(sink.rows.size(), 2u);
    for (const std::string& r : sink.rows) {
      if (Num(r, 0) == big) {
        EXPECT_TRUE(IsMiss(Num(r, 8)));
        EXPECT_TRUE(IsMiss(Num(r, 16)));
        EXPECT_EQ(Num(r, 24), 2);
      } else {
        EXPECT_EQ(Num(r, 8), 3);
        EXPECT_EQ(Num(r, 16), 1.5);
        EXPECT_EQ(Num(r, 24), 2);
      }
    }
    char* msg = nullptr;
    int32_t len = 0;
    ASSERT_EQ(whgsmsg(g.h, &msg, &len), 0);
    ASSERT_NE(msg, nullptr);
    std::string m(msg, (size_t)len);
    EXPECT_NE(m.find("SUMD(x) could not be computed"), std::string::npos) << m;
    EXPECT_NE(m.find("AVGD(x) could not be computed"), std::string::npos) << m;
  }
}

// ------------------------------------------------------------ bad input
// Rows longer than the 64 KiB fill buffer and records longer than half the
// merge buffer still move, one at a time.
TEST_F(WhgsGet, RowsLongerThanTheBuffers) {
  const int kLong = 70000;
  LongKeyVars lv(kLong);
  DA_NAMESTR* vars = lv.vars;
  Plan p = MakePlan(vars, {{"", 1}, {"SUM", 2}}, {1}, {});
  Gs g;
  g.rc = whgsvtinit(nullptr, &p.m, p.cols.data(), 2, vars, p.grp.data(), nullptr, nullptr, 0, 1,
                    &g.h, &g.err);
  ASSERT_EQ(g.rc, 0) << g.Err();
  ForceSpills(g.h);
  const int rl = kLong + 8;
  std::string rows;
  std::map<std::string, double> want;
  for (int i = 0; i < 12; i++) {
    std::string r((size_t)rl, ' ');
    r[0] = (char)('a' + i % 5);
    double v = i;
    memcpy(&r[(size_t)kLong], &v, 8);
    rows += r;
    want[r.substr(0, (size_t)kLong)] += v;
  }
  ASSERT_EQ(whgsaggr(g.h, 0, rows.data(), rl, 12), 0);
  EXPECT_GE(g.h->thrd_data[0].nflushes, 2);
  Sink sink;
  ASSERT_EQ(Deliver(g.h, &sink), 0);
  ASSERT_EQ(sink.rows.size(), want.size());
  size_t i = 0;
  for (auto& kv : want) {
    EXPECT_EQ(sink.rows[i].substr(0, (size_t)kLong), kv.first);
    EXPECT_EQ(Num(sink.rows[i], kLong), kv.second);
    i++;
  }
  EXPECT_EQ(sink.calls, (int)want.size());  // one row per buffer
}

// Many groups on small rows: the delivery callback fails on its second
// buffer (unsorted) or its first (sorted); its status comes back and the
// rows of the first buffer stay delivered.
TEST_F(WhgsGet, CallbackFailureStopsDelivery) {
  for (bool sorted : {false, true}) {
    SCOPED_TRACE(sorted ? "sorted" : "key order");
    FakeTable t;
    Plan p = MakePlan(t.vars, {{"", Y}, {"COUNT", 0}}, {Y},
                      sorted ? std::vector<int32_t>{-1} : std::vector<int32_t>{});
    Gs g;
    Build(&g, &t, &p);
    ASSERT_EQ(g.rc, 0);
    std::string rows;
    for (int i = 0; i < 10000; i++) rows += Row().Num(Y, i).b;
    ASSERT_EQ(Feed(g.h, 0, rows, 1000), 0);
    Sink sink;
    sink.fail_at = sorted ? 1 : 2;
    EXPECT_EQ(Deliver(g.h, &sink), sink.fail_rc);
    if (!sorted) {
      EXPECT_EQ(sink.rows.size(), (size_t)(65536 / 16));
      for (size_t i = 0; i < sink.rows.size(); i++) EXPECT_EQ(Num(sink.rows[i], 0), (double)i);
    } else {
      EXPECT_EQ(sink.rows.size(), 0u);
    }
  }
}

// A spill file cut short: the merge's reader fails, its status ends the
// delivery, and what was delivered before stays.
TEST_F(WhgsGet, BinReadFailureStopsDelivery) {
  SetSize("BINBUFSIZE", 16);  // one record a read
  FakeTable t;
  Plan p = MakePlan(t.vars, {{"", Y}, {"COUNT", 0}}, {Y}, {});
  Gs g;
  Build(&g, &t, &p);
  ASSERT_EQ(g.rc, 0);
  ForceSpills(g.h);
  std::string rows;
  for (int i = 0; i < 9000; i++) rows += Row().Num(Y, i).b;
  ASSERT_EQ(Feed(g.h, 0, rows, 1000), 0);
  WHGS_BIN* b = g.h->thrd_data[0].lastbin;  // the bin at the end of the file
  ASSERT_NE(b, nullptr);
  ASSERT_GE(g.h->thrd_data[0].nflushes, 2);
  b->lastrow += 50;  // records past the end of the file
  Sink sink;
  EXPECT_EQ(Deliver(g.h, &sink), SR_RC_READ);
  EXPECT_GT(sink.rows.size(), 0u);
  EXPECT_LT(sink.rows.size(), (size_t)9000);
  for (size_t i = 0; i < sink.rows.size(); i++) EXPECT_EQ(Num(sink.rows[i], 0), (double)i);
}

// ------------------------------------------------------------- metascan
// Rows 1 to 10 of the fake table with x = the row number, x indexed; the
// index (with its value tree, unless `keyflags` says otherwise) reports
// the statistics of its keys.
struct MetaTable : IxTable {
  FakeIndexDef* ix;
  explicit MetaTable(uint32_t keyflags = DA_KF_IDX | DA_KF_HYB) : IxTable(4, 10) {
    keystats = true;
    ix = Index("IX", {X}, keyflags);
    for (int r = 1; r <= 10; r++) Row(ix, r, {std::to_string(r)});
    MinMax(ix, "1", "10");
    Stats(X, 1, 10);
  }
};

// Plans the WHERE with the grouping handle as the WHERE-set request does,
// decides at read start, and delivers.
struct MetaRead {
  WH_HANDLE* wh = nullptr;
  int32_t flags = 0;
  hs_int32_t planrc = -1;
  MetaRead(IxTable& t, WHGS_HANDLE* gs, const WhNode* clause) {
    if (!clause) return;
    std::string bytes = WhEncode(*clause);
    int32_t threads = 4;
    planrc = whinit(nullptr, bytes.data(), (int64_t)bytes.size(), &t.fid, 0, &threads, &flags,
                    nullptr, 0, nullptr, nullptr, gs, &wh);
  }
  ~MetaRead() {
    if (wh) whterm(wh);
  }
  MetaRead(const MetaRead&) = delete;
  MetaRead& operator=(const MetaRead&) = delete;
};

TEST_F(WhgsGet, MetascanRowCountWithoutWhere) {
  MetaTable t;
  t.Delete(3);
  Plan p = MakePlan(t.vars, {{"COUNT", 0}}, {}, {}, -1, GS_MF_METASCAN);
  Gs g;
  Build(&g, &t, &p, 2, 1);
  ASSERT_EQ(g.rc, 0) << g.Err();
  EXPECT_EQ(g.h->flags.load() & (WHGS_F_ROWCNT | WHGS_F_ALLIDX), WHGS_F_ROWCNT);
  int32_t is = -1;
  ASSERT_EQ(whgsismetascan(g.h, nullptr, &t.fid, 0, &is), 0);
  EXPECT_EQ(is, 1);
  EXPECT_TRUE(g.h->flags.load() & WHGS_F_METASCAN);
  EXPECT_TRUE(t.Calls("gscan").empty());
  Sink sink;
  ASSERT_EQ(Deliver(g.h, &sink), 0);
  ASSERT_EQ(sink.rows.size(), 1u);
  EXPECT_EQ(Num(sink.rows[0], 0), 9);  // live rows
  char* msg = nullptr;
  int32_t len = 0;
  ASSERT_EQ(whgsmsg(g.h, &msg, &len), 0);
  EXPECT_EQ(std::string(msg, (size_t)len), "\nRYXO_NOTE: Metascan used to resolve this query.\n");
}

// Without WHERE every statistic comes from a scan of the whole index.
TEST_F(WhgsGet, MetascanWholeIndexStatistics) {
  MetaTable t;
  Plan p = MakePlan(t.vars,
                    {{"MIN", X},
                     {"MAX", X},
                     {"RANGE", X},
                     {"SUM", X},
                     {"AVG", X},
                     {"STD", X},
                     {"COUNT", X},
                     {"COUNT", 0},
                     {"USS", X},
                     {"COUNTD", X},
                     {"SUMD", X}},
                    {}, {}, -1, GS_MF_METASCAN);
  Gs g;
  Build(&g, &t, &p, 1, 1);
  ASSERT_EQ(g.rc, 0) << g.Err();
  EXPECT_EQ(g.h->flags.load() & (WHGS_F_ROWCNT | WHGS_F_ALLIDX), WHGS_F_ROWCNT | WHGS_F_ALLIDX);
  int32_t is = -1;
  ASSERT_EQ(whgsismetascan(g.h, nullptr, &t.fid, 0, &is), 0);
  ASSERT_EQ(is, 1);
  std::vector<IxCall> calls = t.Calls("gscan");
  ASSERT_EQ(calls.size(), 1u);  // one scan serves every column of x
  EXPECT_EQ(calls[0].op, -1);
  EXPECT_EQ(calls[0].op2, -1);
  EXPECT_EQ(t.opens, t.closes);
  Sink sink;
  ASSERT_EQ(Deliver(g.h, &sink), 0);
  ASSERT_EQ(sink.rows.size(), 1u);
  const std::string& r = sink.rows[0];
  double want[] = {1, 10, 9, 55, 5.5, std::sqrt(82.5 / 9), 10, 10, 385, 10, 55};
  for (int k = 0; k < 11; k++) EXPECT_NEAR(Num(r, 8 * k), want[k], 1e-12) << k;
}

// MIN and MAX with "x > 5" on the indexed column: EVAL5 statistics over
// the selected range; other clauses read rows.
TEST_F(WhgsGet, MetascanWithWhere) {
  struct Case {
    const char* what;
    WhNode clause;
    bool meta;
  };
  WhNode x = WhName("x", 8, X), y = WhName("y", 8, Y);
  const Case cases[] = {
      {"x > 5", WhOp(SQL_CGT, {x, WhNum(5)}), true},
      {"y > 5, another column", WhOp(SQL_CGT, {y, WhNum(5)}), false},
      {"x > 5 and x < 9", WhOp(SQL_LAND, {WhOp(SQL_CGT, {x, WhNum(5)}), WhOp(SQL_CLT, {x, WhNum(9)})}),
       false},
      {"x > 5 and y > 1", WhOp(SQL_LAND, {WhOp(SQL_CGT, {x, WhNum(5)}), WhOp(SQL_CGT, {y, WhNum(1)})}),
       false},
      {"x > 20, always false", WhOp(SQL_CGT, {x, WhNum(20)}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MetaTable t;
    Plan p = MakePlan(t.vars, {{"MIN", X}, {"MAX", X}, {"COUNT", X}}, {}, {}, -1, GS_MF_METASCAN);
    Gs g;
    Build(&g, &t, &p, 1, 1);
    ASSERT_EQ(g.rc, 0) << g.Err();
    MetaRead rd(t, g.h, &c.clause);
    ASSERT_GE(rd.planrc, 0);
    int32_t is = -1;
    ASSERT_EQ(whgsismetascan(g.h, rd.wh, &t.fid, rd.flags, &is), 0);
    EXPECT_EQ(is, c.meta ? 1 : 0);
    if (!c.meta) {
      EXPECT_TRUE(t.Calls("gscan").empty());
      EXPECT_FALSE(g.h->flags.load() & WHGS_F_METASCAN);
      continue;
    }
    EXPECT_TRUE(rd.flags & WH_EVAL5);
    std::vector<IxCall> calls = t.Calls("gscan");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, IX_GT);
    EXPECT_EQ(calls[0].key, NumKey(5));
    Sink sink;
    ASSERT_EQ(Deliver(g.h, &sink), 0);
    ASSERT_EQ(sink.rows.size(), 1u);
    EXPECT_EQ(Num(sink.rows[0], 0), 6);
    EXPECT_EQ(Num(sink.rows[0], 8), 10);
    EXPECT_EQ(Num(sink.rows[0], 16), 5);
  }
}

// What refuses metascan when the handle is made: a distinct statistic on a
// table whose header carries flag 0x80, a plain column, a column without
// index, GROUP BY, an index without value tree.
TEST_F(WhgsGet, MetascanRefusals) {
  struct Case {
    const char* what;
    std::vector<Sel> sel;
    std::vector<int32_t> grp;
    uint32_t hdrflags;
  };
  const Case cases[] = {
      {"COUNTD, header flag 0x80", {{"COUNTD", X}}, {}, 0x80},
      {"a plain column", {{"", Y}, {"MIN", X}}, {}, 0},
      {"no index on y", {{"SUM", Y}}, {}, 0},
      {"GROUP BY", {{"", Y}, {"COUNT", 0}}, {Y}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MetaTable t;
    t.xoe.flags = c.hdrflags;
    Plan p = MakePlan(t.vars, c.sel, c.grp, {}, -1, GS_MF_METASCAN);
    Gs g;
    Build(&g, &t, &p, 1, 1);
    ASSERT_EQ(g.rc, 0) << g.Err();
    EXPECT_EQ(g.h->flags.load() & (WHGS_F_ROWCNT | WHGS_F_ALLIDX), 0);
    int32_t is = -1;
    ASSERT_EQ(whgsismetascan(g.h, nullptr, &t.fid, 0, &is), 0);
    EXPECT_EQ(is, 0);
  }
  // An index without its value tree (the B-tree alone) keeps no value
  // statistics: the rows are read instead.
  for (const char* f : {"SUM", "MIN", "COUNT"}) {
    SCOPED_TRACE(std::string(f) + " over an index without value tree");
    MetaTable bt(DA_KF_IDX);
    Plan p = MakePlan(bt.vars, {{f, X}}, {}, {}, -1, GS_MF_METASCAN);
    Gs g;
    Build(&g, &bt, &p, 1, 1);
    ASSERT_EQ(g.rc, 0) << g.Err();
    EXPECT_EQ(g.h->flags.load() & WHGS_F_ALLIDX, 0);
    int32_t is = -1;
    ASSERT_EQ(whgsismetascan(g.h, nullptr, &bt.fid, 0, &is), 0);
    EXPECT_EQ(is, 0);
  }
  // Without header flag 0x80 COUNTD is answered.
  MetaTable t;
  Plan p = MakePlan(t.vars, {{"COUNTD", X}}, {}, {}, -1, GS_MF_METASCAN);
  Gs g;
  Build(&g, &t, &p, 1, 1);
  EXPECT_TRUE(g.h->flags.load() & WHGS_F_ALLIDX);
}

// Failures of the index open and of its statistics scan come back from the
// decision.
TEST_F(WhgsGet, MetascanIndexFailures) {
  for (int which = 0; which < 2; which++) {
    MetaTable t;
    Plan p = MakePlan(t.vars, {{"SUM", X}}, {}, {}, -1, GS_MF_METASCAN);
    Gs g;
    Build(&g, &t, &p, 1, 1);
    ASSERT_EQ(g.rc, 0);
    if (which == 0)
      t.fail_open = (hs_int32_t)0x80000511;
    else
      t.fail_gscan = (hs_int32_t)0x80000512;
    int32_t is = -1;
    EXPECT_EQ(whgsismetascan(g.h, nullptr, &t.fid, 0, &is), which ? (hs_int32_t)0x80000512
                                                                     : (hs_int32_t)0x80000511);
    EXPECT_EQ(is, 0);
    EXPECT_EQ(t.opens, t.closes);
  }
}

// A row count whose WHERE the index answers alone counts the rows the read
// selects (accumulation only counts); an aggregate that needs statistics
// over such a WHERE reads rows.
TEST_F(WhgsGet, MetascanCountsIndexSelectedRows) {
  MetaTable t;
  WhNode clause = WhOp(SQL_CGT, {WhName("x", 8, X), WhNum(5)});
  Plan p = MakePlan(t.vars, {{"COUNT", 0}}, {}, {}, -1, GS_MF_METASCAN);
  Gs g;
  Build(&g, &t, &p, 2, 1);
  ASSERT_EQ(g.rc, 0);
  MetaRead rd(t, g.h, &clause);
  ASSERT_GE(rd.planrc, 0);
  EXPECT_TRUE(g.h->flags.load() & WHGS_F_IDXONLY);
  int32_t is = -1;
  ASSERT_EQ(whgsismetascan(g.h, rd.wh, &t.fid, rd.flags, &is), 0);
  ASSERT_EQ(is, 1);
  // Two evaluation threads hand over their selected rows.
  std::string rows = Row().b + Row().b + Row().b;
  ASSERT_EQ(whgsaggr(g.h, 0, rows.data(), kRowLen, 3), 0);
  ASSERT_EQ(whgsaggr(g.h, 1, rows.data(), kRowLen, 2), 0);
  EXPECT_EQ(g.h->thrd_data[0].zavltree, nullptr);
  Sink sink;
  ASSERT_EQ(Deliver(g.h, &sink), 0);
  ASSERT_EQ(sink.rows.size(), 1u);
  EXPECT_EQ(Num(sink.rows[0], 0), 5);
}

}  // namespace whgsget_test
