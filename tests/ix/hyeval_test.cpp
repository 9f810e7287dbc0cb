// Hybrid index evaluation: every compare through the direct path (initseg)
// and the pre-evaluation path against the fixture's rows and against an SQL
// engine on random data, candidate segments with the segment ratio limit,
// the value cursor over deleted values and its high bound, the limits, the
// one-shot take of a pre-evaluated segment, and WHERE threads on one handle.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <atomic>
#include <thread>

#include "hytest.h"
#include "tksqlite.h"

namespace hyeval_test {

#include "hyfix.inc"

using namespace hytest;

const char* const kOps[] = {"=", "<>", ">", ">=", "<", "<="};

// The fixture's index in a table of 1280 rows.
struct FixTab : Tab {
  FixTab() : Tab(kHyFixL, kHyFixS, 1280) {
    SetMain(std::string((const char*)kHyMain, sizeof kHyMain));
    std::vector<Value> vals;
    for (const HyFixVal& v : kHyVals)
      vals.push_back(Value{v.key, Rec(v.data_loc, v.obs_data, v.seg_data, v.bits)});
    BuildTree(vals);
  }
};

// What a compare of the first v.size() bytes of the key gives.
bool Holds(const std::string& key, const std::string& v, int32_t op) {
  int c = memcmp(key.data(), v.data(), v.size());
  switch (op) {
    case IX_EQ:
      return c == 0;
    case IX_NE:
      return c != 0;
    case IX_GT:
      return c > 0;
    case IX_GE:
      return c >= 0;
    case IX_LT:
      return c < 0;
    default:
      return c <= 0;
  }
}

Rows FixWant(const std::string& v, int32_t op, hs_obsno_t numobs) {
  Rows out;
  if (op == IX_NE) {
    for (hs_obsno_t r = 1; r <= numobs; r++) out.insert(r);
    for (const HyFixVal& f : kHyVals)
      if (Holds(f.key, v, IX_EQ))
        for (int32_t i = 0; i < f.nrows; i++) out.erase(f.rows[i]);
    return out;
  }
  for (const HyFixVal& f : kHyVals)
    if (Holds(f.key, v, op)) out.insert(f.rows, f.rows + f.nrows);
  return out;
}

const std::vector<std::string> kFixProbes = {"aone", "bnc1", "ccp2", "dbl3", "eseg", "fdel",
                                             "gtwo", "hnin", "a",    "e",    "f",    "ez",
                                             "b",    "zzzz", "AAAA", "c",    "eseh", "gtwn"};

// A random table of 2000 rows in segments of 128: keys of three letters from
// "abc" (values over many segments, in segment lists) and a few rare keys
// from "d" on (single rows and single segments), every row with a key;
// some values in deleted form.  The same table in the SQL engine.
const int32_t kL = 3;
const int64_t kS = 128;
const int64_t kRows = 2000;
const int64_t kSegs = (kRows - 1) / kS + 1;

struct World {
  Tab tab{kL, kS, kRows};
  testkit::SqlOracle sql;
  std::map<std::string, std::vector<hs_obsno_t>> byval;
  std::vector<Value> vals;  // the value tree's values
  explicit World(int32_t chunk = 3, uint32_t seed = 27) {
    std::mt19937 rng(seed);
    sql.Exec("CREATE TABLE t(r INTEGER PRIMARY KEY, k TEXT)");
    sql.Exec("BEGIN");
    const char* rare[] = {"dab", "dac", "ddd", "eaa", "eab"};
    for (int64_t r = 1; r <= kRows; r++) {
      std::string k;
      if (rng() % 12 == 0) {
        k = rare[rng() % 5];
        // Rare keys stay within a few segments.
        if (k[0] == 'e' && r > 200) k = "ddd";
      } else {
        for (;;) {
          k.clear();
          for (int i = 0; i < kL; i++) k += (char)('a' + rng() % 3);
          if (k != "bab" && k.substr(0, 2) != "ca") break;
        }
      }
      byval[k].push_back(r);
      sql.Exec("INSERT INTO t VALUES(" + std::to_string(r) + ",'" + k + "')");
    }
    sql.Exec("COMMIT");
    // Values with no rows left, kept in deleted form.
    byval["bab"];
    byval["caa"];
    byval["zzz"];
    Writer w(kS, kL);
    w.chunk = chunk;
    for (auto& [k, rows] : byval) vals.push_back(Value{k, w.Add(rows)});
    tab.SetMain(w.Finish(kRows));
    tab.BuildTree(vals);
  }
  Rows Want(const std::string& v, int32_t op) {
    std::string col = (int32_t)v.size() < kL ? "substr(k,1," + std::to_string(v.size()) + ")" : "k";
    return sql.IntSet("SELECT r FROM t WHERE " + col + " " + kOps[op] + " ?", {v});
  }
};

const std::vector<std::string> kProbes = {"aaa", "abc", "bab", "bbb", "caa", "ccc", "a",  "ab",
                                          "b",   "c",   "zz",  "A",   "cbb", "dab", "dac", "ddd",
                                          "d",   "e",   "eab", "zzz", "ca",  "aa"};

// The segments a set of rows lies in.
std::set<int64_t> SegsOf(const Rows& rows, int64_t S) {
  std::set<int64_t> out;
  for (hs_obsno_t r : rows) out.insert((r - 1) / S);
  return out;
}

std::set<int64_t> CandSegs(ix_list_t l) {
  std::set<int64_t> out;
  for (hs_obsno_t r : ListRows(l)) out.insert(r - 1);
  return out;
}

TEST(IxHyEval, FixtureTermsMatchTheRows) {
  FixTab f;
  IX_INDEX_T* ix = f.Open();
  ASSERT_NE(ix, nullptr);
  size_t total = 0;
  for (const std::string& v : kFixProbes) {
    for (int32_t op = IX_EQ; op <= IX_LE; op++) {
      Rows want = FixWant(v, op, 1280);
      total += want.size();
      EXPECT_EQ(Direct(ix, v, op, kHyFixNsegs, kHyFixS), want) << "initseg: k " << kOps[op] << " " << v;
      EXPECT_EQ(Pre(ix, v, op, kHyFixNsegs, kHyFixS, 1280), want)
          << "preeval: k " << kOps[op] << " " << v;
    }
  }
  EXPECT_GT(total, 10000u);
  EXPECT_EQ(ix_common_close(ix), 0);
}

TEST(IxHyEval, TermsMatchSql) {
  World w;
  IX_INDEX_T* ix = w.tab.Open();
  ASSERT_NE(ix, nullptr);
  IXH_HEADER_R* hr = Hr(ix);
  EXPECT_GT(hr->disk.n_segl_values, 10);
  EXPECT_GT(hr->disk.n_chunks, 3 * hr->disk.n_segl_values);
  EXPECT_EQ(hr->disk.n_vdeletes, 3);
  size_t total = 0;
  for (const std::string& v : kProbes) {
    for (int32_t op = IX_EQ; op <= IX_LE; op++) {
      Rows want = w.Want(v, op);
      total += want.size();
      EXPECT_EQ(Direct(ix, v, op, kSegs, kS), want) << "initseg: k " << kOps[op] << " " << v;
      EXPECT_EQ(Pre(ix, v, op, kSegs, kS, kRows), want) << "preeval: k " << kOps[op] << " " << v;
    }
  }
  EXPECT_GT(total, 80000u);
  EXPECT_EQ(ix_common_close(ix), 0);
}

// count(*) of k IN (values) as a WHERE thread takes it: each segment's
// terms into one list, the list counted and cleared for the next segment
// (its segments reused), against the SQL engine; values of every stored
// form, deleted values and values that are absent.
TEST(IxHyEval, InListCountsMatchSql) {
  World w;
  IX_INDEX_T* ix = w.tab.Open();
  ASSERT_NE(ix, nullptr);
  const std::vector<std::vector<std::string>> sets = {
      {"aaa", "bbb", "ccc"}, {"dab", "ddd", "eab"}, {"bab", "caa", "abc"}, {"zzz", "bab"}, {"acb"}};
  for (const auto& vals : sets) {
    std::string in;
    for (const std::string& v : vals) in += (in.empty() ? "'" : ",'") + v + "'";
    SCOPED_TRACE(in);
    Rows want = w.sql.IntSet("SELECT r FROM t WHERE k IN (" + in + ")", {});
    ix_list_t list = nullptr;
    ASSERT_EQ(ixgetl(&list), 0);
    int64_t total = 0;
    for (int64_t s = 0; s < kSegs; s++) {
      for (const std::string& v : vals) {
        IX_SEGOP_T term = Term(v, IX_EQ, s * kS + 1);
        term.list = list;
        ASSERT_EQ(ix->fp.initseg(ix, &term, 0, 0), 0);
      }
      int64_t n = -1;
      ASSERT_EQ(ixcntl(list, &n), 0);
      total += n;
      ASSERT_EQ(ixclearl(list), 0);
    }
    EXPECT_EQ(total, (int64_t)want.size());
    ixfreel(list);
  }
  EXPECT_EQ(ix_common_close(ix), 0);
}

// The probes of a value set as the planner makes them, one after another on
// one open index: ascending members, a repeated one, members with no value
// or only deleted rows, and members before the first and after the last
// value.  Each probe adds to the candidate list and the statistics what it
// adds alone, and each member's pre-evaluation between them gives its rows.
TEST(IxHyEval, ValueSetProbesInARow) {
  World w;
  w.tab.t.fid.maxsegratio = 100;
  IX_INDEX_T* ix = w.tab.Open();
  ASSERT_NE(ix, nullptr);
  const std::vector<std::string> members = {"AAA", "aaa", "aab", "aab", "abc", "bab", "bac", "bbb",
                                            "caa", "cbb", "ccc", "dab", "ddd", "eab", "zzz", "~~~"};
  ix_list_t acc = nullptr;
  IX_SEGSTATS_T st = {};
  std::set<int64_t> segs;
  int64_t nrows = 0, nvalues = 0;
  for (const std::string& v : members) {
    SCOPED_TRACE(v);
    Rows want = w.Want(v, IX_EQ);
    IX_SEGOP_T term = Term(v, IX_EQ, 1);
    term.hy_list = acc;
    ASSERT_EQ(ix->fp.preseg(ix, &term, 1, &st), 0);
    acc = term.hy_list;
    ASSERT_NE(acc, nullptr);
    for (int64_t s : SegsOf(want, kS)) segs.insert(s);
    nrows += (int64_t)want.size();
    nvalues += want.empty() ? 0 : 1;
    EXPECT_EQ(CandSegs(acc), segs);
    EXPECT_EQ(st.nsegs, (int32_t)segs.size());
    EXPECT_EQ(st.nrows, nrows);
    EXPECT_EQ(st.nvalues, nvalues);
    EXPECT_EQ(Pre(ix, v, IX_EQ, kSegs, kS, kRows), want);
  }
  ixfreel(acc);
  EXPECT_EQ(ix_common_close(ix), 0);
}

// The planner probes a value set's keys for candidate segments and then
// pre-evaluates the same keys over the candidates: the second pass takes
// the values the first met, and gives what searching the tree again gives,
// for keys in order, repeated, missing, in deleted form and out of range;
// a pre-evaluation in another order, past the keys probed, or after a
// refresh searches the tree.
TEST(IxHyEval, PreevaluationAfterThePlanningProbesOfAValueSet) {
  World changed(3, 31);  // the same keys on other rows
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    size_t probed;  // keys probed before the pre-evaluation (the first ones)
    bool reverse;   // pre-evaluated last to first
    bool refresh;   // a refresh between the passes
    std::vector<std::string> other;  // pre-evaluated instead of the keys, when given
    bool change = false;             // the index rewritten (other rows) before that refresh
  };
  const std::vector<std::string> set = {"AAA", "aaa", "aab", "aab", "abc", "bab", "bac", "bbb",
                                        "caa", "cbb", "ccc", "dab", "ddd", "eab", "zzz", "~~~"};
  const std::vector<Case> cases = {{"every key, in order", set, set.size(), false, false, {}},
                                   {"rare keys", {"dab", "dac", "eaa", "eab"}, 4, false, false, {}},
                                   {"only missing keys", {"AAA", "bab", "caa", "~~~"}, 4, false, false, {}},
                                   {"half the keys probed", set, set.size() / 2, false, false, {}},
                                   {"pre-evaluated in reverse", set, set.size(), true, false, {}},
                                   {"a refresh in between", set, set.size(), false, true, {}},
                                   {"other keys pre-evaluated", {"aaa", "abc", "dab"}, 3, false, false,
                                    {"bbb", "ccc", "ddd"}},
                                   {"the index changed in between", set, set.size(), false, true, {}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w(3);
    w.tab.t.fid.maxsegratio = 100;
    IX_INDEX_T* ix = w.tab.Open();
    ASSERT_NE(ix, nullptr);
    IXH_HEADER_R* hr = (IXH_HEADER_R*)ix->ix_private;
    ix_list_t acc = nullptr;
    IX_SEGSTATS_T st = {};
    Rows want;
    for (size_t i = 0; i < c.probed; i++) {
      IX_SEGOP_T term = Term(c.keys[i], IX_EQ, 1);
      term.hy_list = acc;
      ASSERT_EQ(ix->fp.preseg(ix, &term, 1, &st), 0);
      acc = term.hy_list;
    }
    EXPECT_NE(hr->planmemo, nullptr);
    const std::vector<std::string>& pre = c.other.empty() ? c.keys : c.other;
    for (const std::string& k : pre) {
      Rows r = (c.change ? changed : w).Want(k, IX_EQ);
      want.insert(r.begin(), r.end());
    }
    if (c.change) {
      w.tab.SetMain(changed.tab.t.idx.bytes);
      w.tab.BuildTree(changed.vals);
    }
    if (c.refresh) {
      DA_IDX* main = &w.tab.t.idx.pub;
      main->thrno = -1;
      ASSERT_EQ(main->refreshcb(main, nullptr), 0);
    }
    // Over every segment when only some keys were probed (their list does
    // not hold the others' segments), else over the candidates.
    ix_list_t cand = c.probed == c.keys.size() && c.other.empty() && !c.change ? acc : nullptr;
    std::vector<std::string> order = pre;
    if (c.reverse) std::reverse(order.begin(), order.end());
    void* state = nullptr;
    for (const std::string& k : order) {
      if (cand) ixrwndl(cand);
      IX_SEGOP_T term = Term(k, IX_EQ, 1);
      term.list = cand;
      term.ixpriv = state;
      ASSERT_EQ(ix->fp.preeval(ix, &term), 0);
      state = term.ixpriv;
    }
    // Every key's values were taken, or the memo was given up.
    EXPECT_EQ(hr->planmemo, nullptr);
    Rows got;
    for (int64_t s = 0; s < kSegs; s++) {
      IX_SEGOP_T one = Term("", IX_EQ, s * kS + 1);
      one.ixpriv = state;
      ASSERT_EQ(ixgetl(&one.list), 0);
      ASSERT_EQ(ix->fp.preevallist(ix, &one, 0), 0);
      Rows r = ListRows(one.list);
      got.insert(r.begin(), r.end());
      ixfreel(one.list);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(ix->fp.preevalcln(ix, state), 0);
    ixfreel(acc);
    EXPECT_EQ(ix_common_close(ix), 0);
  }
}

TEST(IxHyEval, CandidateSegmentsAndStatistics) {
  World w;
  w.tab.t.fid.maxsegratio = 100;
  IX_INDEX_T* ix = w.tab.Open();
  ASSERT_NE(ix, nullptr);
  for (const std::string& v : kProbes) {
    for (int32_t op : {IX_EQ, IX_GT, IX_GE, IX_LT, IX_LE}) {
      Rows want = w.Want(v, op);
      IX_SEGOP_T term = Term(v, op, 1);
      IX_SEGSTATS_T st = {};
      ASSERT_EQ(ix->fp.preseg(ix, &term, 1, &st), 0);
      ASSERT_NE(term.hy_list, nullptr) << v << " " << op;
      std::set<int64_t> segs = SegsOf(want, kS);
      EXPECT_EQ(CandSegs(term.hy_list), segs) << "k " << kOps[op] << " " << v;
      EXPECT_EQ(st.nsegs, (int32_t)segs.size());
      EXPECT_EQ(st.nrows, (int64_t)want.size()) << "k " << kOps[op] << " " << v;
      EXPECT_EQ(st.segratio, (int32_t)((float)segs.size() / (float)kSegs * 100.0f));
      EXPECT_EQ(st.maxsegratio, 100);
      std::set<std::string> values;
      for (auto& [k, rows] : w.byval)
        if (!rows.empty() && Holds(k, v, op)) values.insert(k);
      EXPECT_EQ(st.nvalues, (int64_t)values.size()) << "k " << kOps[op] << " " << v;
      ixfreel(term.hy_list);
    }
  }
  // Several ranges OR-ed in one call.
  std::string a = "aab", b = "bbc", c = "dab", d = "eaa";
  IX_SEGOP_T lo[2] = {Term(a, IX_GE, 1), Term(c, IX_GT, 1)};
  IX_SEGOP_T hi[2] = {Term(b, IX_LE, 1), Term(d, IX_LT, 1)};
  IX_SEGSTATS_T st = {};
  ASSERT_EQ(ix->fp.prepnt(ix, lo, hi, 2, &st), 0);
  Rows want = w.sql.IntSet("SELECT r FROM t WHERE (k >= ? AND k <= ?) OR (k > ? AND k < ?)",
                          {a, b, c, d});
  EXPECT_EQ(CandSegs(lo[0].hy_list), SegsOf(want, kS));
  EXPECT_EQ(st.nrows, (int64_t)want.size());
  ixfreel(lo[0].hy_list);
  // A term that meets no value: an empty list and a ratio of 0.
  IX_SEGOP_T none = Term("bab", IX_EQ, 1);
  st = IX_SEGSTATS_T{};
  ASSERT_EQ(ix->fp.preseg(ix, &none, 1, &st), 0);
  ASSERT_NE(none.hy_list, nullptr);
  EXPECT_TRUE(CandSegs(none.hy_list).empty());
  EXPECT_EQ(st.segratio, 0);
  EXPECT_EQ(st.nvalues, 0);
  ixfreel(none.hy_list);
  EXPECT_EQ(ix_common_close(ix), 0);
}

TEST(IxHyEval, SegmentRatioLimit) {
  FixTab f;
  f.t.fid.maxsegratio = 20;  // of the fixture's 10 segments
  IX_INDEX_T* ix = f.Open();
  ASSERT_NE(ix, nullptr);
  struct Case {
    std::string v;
    int32_t op;
    bool kept;
    int32_t nsegs, segratio;
    int64_t nvalues, nrows;
  };
  const std::vector<Case> cases = {
      {"aone", IX_EQ, true, 1, 10, 1, 1},
      {"gtwo", IX_EQ, true, 2, 20, 1, 2},    // at the limit: kept
      {"gtwo", IX_GE, false, 3, 30, 2, 3},   // one more segment: dropped
      {"eseg", IX_EQ, false, 5, 50, 1, 16},  // the value's segments all count
  };
  for (const Case& c : cases) {
    IX_SEGOP_T term = Term(c.v, c.op, 1);
    IX_SEGSTATS_T st = {};
    ASSERT_EQ(ix->fp.preseg(ix, &term, 1, &st), 0);
    EXPECT_EQ(term.hy_list != nullptr, c.kept) << c.v;
    EXPECT_EQ(st.nsegs, c.nsegs) << c.v;
    EXPECT_EQ(st.segratio, c.segratio) << c.v;
    EXPECT_EQ(st.nvalues, c.nvalues) << c.v;
    EXPECT_EQ(st.nrows, c.nrows) << c.v;
    EXPECT_EQ(st.maxsegratio, 20);
    ixfreel(term.hy_list);
  }
  // Statistics passed in over the limit: no list, the counts still grow.
  IX_SEGOP_T term = Term("aone", IX_EQ, 1);
  IX_SEGSTATS_T st = {};
  st.segratio = 25;
  st.nvalues = 4;
  st.nrows = 9;
  ASSERT_EQ(ix->fp.preseg(ix, &term, 1, &st), 0);
  EXPECT_EQ(term.hy_list, nullptr);
  EXPECT_EQ(st.nvalues, 5);
  EXPECT_EQ(st.nrows, 10);
  EXPECT_EQ(st.nsegs, 0);
  // No term at all: an empty list, or none over the limit.
  IX_SEGOP_T empty = Term("", IX_EQ, 1);
  st = IX_SEGSTATS_T{};
  ASSERT_EQ(ix->fp.preseg(ix, &empty, 0, &st), 0);
  ASSERT_NE(empty.hy_list, nullptr);
  EXPECT_TRUE(CandSegs(empty.hy_list).empty());
  ixfreel(empty.hy_list);
  empty.hy_list = nullptr;
  st.segratio = 21;
  ASSERT_EQ(ix->fp.preseg(ix, &empty, 0, &st), 0);
  EXPECT_EQ(empty.hy_list, nullptr);
  EXPECT_EQ(ix_common_close(ix), 0);
}

TEST(IxHyEval, LimitZeroKeepsUnderOnePercent) {
  // 101 segments of 4 rows; one value in one of them.
  Tab t(2, 4, 404);
  Writer w(4, 2);
  std::vector<Value> vals = {{"aa", w.Add({7})}, {"bb", w.Add({9, 13})}};
  t.SetMain(w.Finish(404));
  t.BuildTree(vals);
  t.t.fid.maxsegratio = 0;
  IX_INDEX_T* ix = t.Open();
  ASSERT_NE(ix, nullptr);
  EXPECT_EQ(Hr(ix)->disk.n_segs, 101);
  IX_SEGOP_T term = Term("aa", IX_EQ, 1);
  IX_SEGSTATS_T st = {};
  ASSERT_EQ(ix->fp.preseg(ix, &term, 1, &st), 0);
  ASSERT_NE(term.hy_list, nullptr);
  EXPECT_EQ(st.segratio, 0);
  EXPECT_EQ(CandSegs(term.hy_list), (std::set<int64_t>{1}));
  ixfreel(term.hy_list);
  // Two segments make 1 percent: over the limit.
  IX_SEGOP_T two = Term("bb", IX_EQ, 1);
  st = IX_SEGSTATS_T{};
  ASSERT_EQ(ix->fp.preseg(ix, &two, 1, &st), 0);
  EXPECT_EQ(two.hy_list, nullptr);
  EXPECT_EQ(st.segratio, 1);
  EXPECT_EQ(ix_common_close(ix), 0);
}

TEST(IxHyEval, CursorPassesOverDeletedValues) {
  Tab t(2, 8, 16);
  Writer w(8, 2);
  std::vector<Value> vals = {{"A ", w.Add({1})},
                             {"B ", w.Add({2, 3})},
                             {"Bd", w.Add({})},
                             {"C ", w.Add({4})},
                             {"D ", w.Add({})},
                             {"E ", w.Add({12})}};
  t.SetMain(w.Finish(16));
  t.BuildTree(vals);
  IX_INDEX_T* ix = t.Open();
  ASSERT_NE(ix, nullptr);
  IXH_HEADER_R* hr = Hr(ix);
  ASSERT_EQ(ixhy_thread_tree(hr, 0), 0);
  IXH_GLOBAL_R* g = nullptr;
  ASSERT_EQ(ixhy_alloc_global(hr, &g), 0);
  int32_t exact = -1;
  // Above "B" (one byte): passes "B " and the deleted "Bd".
  ASSERT_EQ(ixhy_seq(hr, 0, g, "B", 1, IX_GT, &exact), 0);
  EXPECT_EQ(std::string(g->cur_val, 2), "C ");
  EXPECT_EQ(exact, 0);
  ASSERT_EQ(ixhy_seq(hr, 0, g, "B ", 2, IX_GT, &exact), 0);
  EXPECT_EQ(std::string(g->cur_val, 2), "C ");
  ASSERT_EQ(ixhy_seq(hr, 0, g, "B ", 2, IX_GE, &exact), 0);
  EXPECT_EQ(std::string(g->cur_val, 2), "B ");
  EXPECT_EQ(exact, 1);
  EXPECT_EQ(g->cur_data.obs_data, 2);
  // Next: over "Bd" to "C ", over "D " to "E ", then the end.
  ASSERT_EQ(ixhy_seq_next(hr, 0, g), 0);
  EXPECT_EQ(std::string(g->cur_val, 2), "C ");
  ASSERT_EQ(ixhy_seq_next(hr, 0, g), 0);
  EXPECT_EQ(std::string(g->cur_val, 2), "E ");
  EXPECT_EQ(ixhy_seq_next(hr, 0, g), 1);
  // With the deleted values.
  g->include_deleted = true;
  ASSERT_EQ(ixhy_seq(hr, 0, g, "B ", 2, IX_GE, &exact), 0);
  ASSERT_EQ(ixhy_seq_next(hr, 0, g), 0);
  EXPECT_EQ(std::string(g->cur_val, 2), "Bd");
  EXPECT_EQ(ixhy_rec_type(&g->cur_data), Bm_Deleted);
  g->include_deleted = false;
  // A low bound equal to an existing value and a high bound below it
  // (x >= "C " AND x < "C "): no value.
  g->hival = (char*)(g + 1);
  memcpy(g->hival, "C ", 2);
  g->hilen = 2;
  g->hicomp = IX_LT;
  EXPECT_EQ(ixhy_seq(hr, 0, g, "C ", 2, IX_GE, &exact), 1);
  EXPECT_FALSE(g->has_data);
  g->hicomp = IX_LE;
  ASSERT_EQ(ixhy_seq(hr, 0, g, "C ", 2, IX_GE, &exact), 0);
  EXPECT_EQ(std::string(g->cur_val, 2), "C ");
  EXPECT_EQ(ixhy_seq_next(hr, 0, g), 1);
  ixhy_cleanup_global(g);
  // The same through the segment slots.
  std::string c = "C ";
  IX_SEGOP_T lo = Term(c, IX_GE, 1), hi = Term(c, IX_LT, 1);
  ASSERT_EQ(ixgetl(&lo.list), 0);
  ASSERT_EQ(ix->fp.pnt(ix, &lo, &hi, 0, 0), 0);
  EXPECT_TRUE(ListRows(lo.list).empty());
  IX_SEGSTATS_T st = {};
  ASSERT_EQ(ix->fp.prepnt(ix, &lo, &hi, 1, &st), 0);
  EXPECT_EQ(st.nvalues, 0);
  ixfreel(lo.hy_list);
  ixfreel(lo.list);
  // Deleted values hold no rows.
  EXPECT_EQ(Direct(ix, "B", IX_EQ, 2, 8), (Rows{2, 3}));
  EXPECT_EQ(Direct(ix, "D", IX_LE, 2, 8), (Rows{1, 2, 3, 4}));
  EXPECT_EQ(ix_common_close(ix), 0);
}

TEST(IxHyEval, LimitsAndBadTerms) {
  FixTab f;
  IX_INDEX_T* ix = f.Open(3);
  ASSERT_NE(ix, nullptr);
  Rows r;
  EXPECT_EQ(Seg(ix, "aone", IX_EQ, 129, &r, 3), IX_RC_FAIL);
  EXPECT_EQ(Seg(ix, "aone", IX_EQ, 129, &r, -1), IX_RC_FAIL);
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(Seg(ix, "aone", IX_EQ, 129, &r, 2), 0);
  EXPECT_EQ(r, (Rows{140}));
  // A segment past the index's segments.
  EXPECT_EQ(Seg(ix, "aone", IX_EQ, 10 * kHyFixS + 1, nullptr), IXH_RC_NOSEG);
  // Compare codes.
  EXPECT_EQ(Seg(ix, "aone", 6, 1, nullptr), IXH_RC_COMPARE);
  std::string v = "aone";
  IX_SEGOP_T lo = Term(v, IX_LT, 1), hi = Term(v, IX_LE, 1);
  ASSERT_EQ(ixgetl(&lo.list), 0);
  EXPECT_EQ(ix->fp.pnt(ix, &lo, &hi, 0, 0), IXH_RC_COMPARE);
  lo.op = IX_GE;
  hi.op = IX_GE;
  EXPECT_EQ(ix->fp.pnt(ix, &lo, &hi, 0, 0), IXH_RC_COMPARE);
  EXPECT_EQ(ix->fp.preevalpnt(ix, &lo, &hi), IXH_RC_COMPARE);
  IX_SEGSTATS_T st = {};
  EXPECT_EQ(ix->fp.prepnt(ix, &lo, &hi, 1, &st), IXH_RC_COMPARE);
  // A value longer than the key.
  hi.op = IX_LE;
  std::string longer = "aone1";
  lo.value = hi.value = longer.data();
  lo.v_length = hi.v_length = 5;
  EXPECT_EQ(ix->fp.pnt(ix, &lo, &hi, 0, 0), IX_RC_FAIL);
  ixfreel(lo.list);
  EXPECT_EQ(ix_common_close(ix), 0);
}

TEST(IxHyEval, PreEvaluatedSegmentIsTakenOnce) {
  FixTab f;
  IX_INDEX_T* ix = f.Open();
  ASSERT_NE(ix, nullptr);
  IX_SEGOP_T term = Term("eseg", IX_EQ, 1);
  ASSERT_EQ(ix->fp.preeval(ix, &term), 0);
  ASSERT_NE(term.ixpriv, nullptr);
  IX_SEGOP_T one = term;
  ASSERT_EQ(ixgetl(&one.list), 0);
  one.segment = 8 * kHyFixS + 1;
  ASSERT_EQ(ix->fp.preevallist(ix, &one, 0), 0);
  Rows want(kHyVals[4].rows + 7, kHyVals[4].rows + 16);
  EXPECT_EQ(ListRows(one.list), want);
  // A second take of the same segment is refused, not answered with no rows.
  ixclearl(one.list);
  EXPECT_EQ(ix->fp.preevallist(ix, &one, 1), IX_RC_FAIL);
  // A segment without rows of the term gives an empty segment.
  one.segment = 3 * kHyFixS + 1;
  ixclearl(one.list);
  ASSERT_EQ(ix->fp.preevallist(ix, &one, 0), 0);
  EXPECT_TRUE(ListRows(one.list).empty());
  ixfreel(one.list);
  EXPECT_EQ(ix->fp.preevalcln(ix, term.ixpriv), 0);
  // Nothing matches: no tree, and every segment is empty.
  IX_SEGOP_T none = Term("bbbb", IX_EQ, 1);
  ASSERT_EQ(ix->fp.preeval(ix, &none), 0);
  EXPECT_EQ(none.ixpriv, nullptr);
  EXPECT_EQ(ix->fp.preevalcln(ix, nullptr), 0);
  EXPECT_EQ(ix_common_close(ix), 0);
}

TEST(IxHyEval, SingleRowsBeforeAndAfterTheBitmap) {
  // Bitmaps of 144 bytes keep 16 row numbers of a segment before they
  // switch to a bitmap; smaller ones use a bitmap from the first row.
  for (int64_t S : {int64_t(1152), int64_t(64)}) {
    Tab t(3, S, 2 * S);
    Writer w(S, 3);
    std::vector<Value> vals;
    for (int i = 0; i < 18; i++) {
      char k[16];
      snprintf(k, sizeof k, "k%02d", i);
      vals.push_back(Value{k, w.Add({(hs_obsno_t)(3 * i + 2)})});
    }
    vals.push_back(Value{"zzz", w.Add({S + 5})});
    t.SetMain(w.Finish(2 * S));
    t.BuildTree(vals);
    IX_INDEX_T* ix = t.Open();
    ASSERT_NE(ix, nullptr);
    EXPECT_EQ(Hr(ix)->max_glob_obsno, S == 1152 ? 16 : 0);
    for (int n : {16, 17, 18}) {
      char hi[16];
      snprintf(hi, sizeof hi, "k%02d", n - 1);
      Rows want;
      for (int i = 0; i < n; i++) want.insert(3 * i + 2);
      EXPECT_EQ(Pre(ix, hi, IX_LE, 2, S, 2 * S), want) << S << " " << n;
    }
    EXPECT_EQ(Pre(ix, "k", IX_GT, 2, S, 2 * S), (Rows{S + 5}));
    EXPECT_EQ(ix_common_close(ix), 0);
  }
}

TEST(IxHyEval, ChunksOfOneAndCandidateRestriction) {
  World w(1);
  IX_INDEX_T* ix = w.tab.Open();
  ASSERT_NE(ix, nullptr);
  for (const std::string& v : {std::string("abc"), std::string("b"), std::string("ddd")}) {
    Rows want = w.Want(v, IX_EQ);
    EXPECT_EQ(Direct(ix, v, IX_EQ, kSegs, kS), want) << v;
    EXPECT_EQ(Pre(ix, v, IX_EQ, kSegs, kS, kRows), want) << v;
  }
  // A candidate list restricts what the pre-evaluation collects.
  ix_list_t cand = nullptr;
  ASSERT_EQ(ixgetl(&cand), 0);
  for (int64_t s : {0, 3, 7}) ASSERT_EQ(ixadnum(cand, s + 1, kS), 0);
  IX_SEGOP_T term = Term("a", IX_EQ, 1);
  term.list = cand;
  ASSERT_EQ(ix->fp.preeval(ix, &term), 0);
  Rows got;
  for (int64_t s = 0; s < kSegs; s++) {
    IX_SEGOP_T one = term;
    ASSERT_EQ(ixgetl(&one.list), 0);
    one.segment = s * kS + 1;
    ASSERT_EQ(ix->fp.preevallist(ix, &one, 0), 0);
    Rows r = ListRows(one.list);
    got.insert(r.begin(), r.end());
    ixfreel(one.list);
  }
  ix->fp.preevalcln(ix, term.ixpriv);
  Rows want;
  for (hs_obsno_t r : w.Want("a", IX_EQ)) {
    int64_t s = (r - 1) / kS;
    if (s == 0 || s == 3 || s == 7) want.insert(r);
  }
  EXPECT_EQ(got, want);
  EXPECT_FALSE(want.empty());
  ixfreel(cand);
  EXPECT_EQ(ix_common_close(ix), 0);
}

TEST(IxHyEval, ThreadsOnOneHandle) {
  World w;
  const int32_t kThreads = 4;
  IX_INDEX_T* ix = w.tab.Open(kThreads);
  ASSERT_NE(ix, nullptr);
  std::vector<std::vector<Rows>> want(kThreads);
  for (int32_t t = 0; t < kThreads; t++)
    for (const std::string& v : kProbes) want[t].push_back(w.Want(v, (t + 1) % 6));
  std::vector<std::vector<Rows>> got(kThreads);
  std::vector<hs_int32_t> bad(kThreads, 0);
  std::vector<std::thread> th;
  for (int32_t t = 0; t < kThreads; t++) {
    th.emplace_back([&, t] {
      for (const std::string& v : kProbes) {
        Rows out;
        for (int64_t s = 0; s < kSegs; s++) {
          hs_int32_t rc = Seg(ix, v, (t + 1) % 6, s * kS + 1, &out, t);
          if (rc != 0) bad[t] = rc;
        }
        got[t].push_back(out);
      }
    });
  }
  for (auto& x : th) x.join();
  for (int32_t t = 0; t < kThreads; t++) {
    EXPECT_EQ(bad[t], 0) << t;
    EXPECT_EQ(got[t], want[t]) << t;
  }
  EXPECT_EQ(ix_common_close(ix), 0);
}

// WHERE threads 1 and 2 evaluate segments while another thread's
// refresh (for every thread) reads the header again.
TEST(IxHyEval, ThreadsBesideARefresh) {
  World w;
  IX_INDEX_T* ix = w.tab.Open(3);
  ASSERT_NE(ix, nullptr);
  DA_IDX* main = &w.tab.t.idx.pub;
  std::atomic<int> running{2};
  std::atomic<bool> go{false};
  std::vector<hs_int32_t> bad(3, 0);
  std::vector<Rows> got(3);
  std::vector<std::thread> th;
  for (int32_t t = 1; t <= 2; t++) {
    th.emplace_back([&, t] {
      // The evaluations start after the first refresh, so that on a busy
      // machine they cannot all end before this thread refreshes at all.
      while (!go) std::this_thread::yield();
      for (int round = 0; round < 3; round++)
        for (int64_t s = 0; s < kSegs; s++) {
          hs_int32_t rc = Seg(ix, "ddd", IX_EQ, s * kS + 1, &got[(size_t)t], t);
          if (rc != 0) bad[(size_t)t] = rc;
        }
      running--;
    });
  }
  int refreshes = 0;
  do {
    main->thrno = -1;
    if (main->refreshcb(main, nullptr) != 0) bad[0]++;
    refreshes++;
    go = true;
  } while (running > 0);
  for (auto& x : th) x.join();
  Rows want = w.Want("ddd", IX_EQ);
  for (int32_t t = 1; t <= 2; t++) {
    EXPECT_EQ(bad[(size_t)t], 0) << t;
    EXPECT_EQ(got[(size_t)t], want) << t;
  }
  EXPECT_EQ(bad[0], 0);
  EXPECT_GT(refreshes, 0);
  EXPECT_EQ(ix_common_close(ix), 0);
}

TEST(IxHyEval, UniqueIndex) {
  Tab t(2, 10, 30);
  Writer w(10, 2);
  w.unique = true;
  std::vector<Value> vals = {{"aa", w.Add({3})}, {"ab", w.Add({})}, {"ba", w.Add({11})},
                             {"bb", w.Add({30})}};
  t.SetMain(w.Finish(30));
  t.BuildTree(vals, 8);
  IX_INDEX_T* ix = t.Open();
  ASSERT_NE(ix, nullptr);
  EXPECT_EQ(Direct(ix, "a", IX_EQ, 3, 10), (Rows{3}));
  EXPECT_EQ(Direct(ix, "ab", IX_LE, 3, 10), (Rows{3}));
  EXPECT_EQ(Direct(ix, "b", IX_GE, 3, 10), (Rows{11, 30}));
  EXPECT_EQ(Pre(ix, "aa", IX_GT, 3, 10, 30), (Rows{11, 30}));
  IX_SEGOP_T term = Term("b", IX_EQ, 1);
  IX_SEGSTATS_T st = {};
  ASSERT_EQ(ix->fp.preseg(ix, &term, 1, &st), 0);
  EXPECT_EQ(st.nrows, 2);
  EXPECT_EQ(CandSegs(term.hy_list), (std::set<int64_t>{1, 2}));
  ixfreel(term.hy_list);
  EXPECT_EQ(ix_common_close(ix), 0);
}

}  // namespace hyeval_test
