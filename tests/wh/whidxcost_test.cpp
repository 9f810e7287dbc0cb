// Index planning and costing: the method choice with the near-unique
// shortcut, segment lists with their estimates and trace lines, costing
// (threads, moves to the row tree, FALSE), pre-evaluation over the segment
// list, an unusable index segment size, and metascan ranges (EVAL5), over
// the recording fake index.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testkit.h"
#include "whfakeix.h"
#include "whgs.h"

namespace whidxcost_test {

using namespace whtest;

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new WhEnv);

WhNode Op(int code, std::vector<WhNode> kids) { return WhOp(code, std::move(kids)); }
WhNode Nums(std::vector<double> v) {
  std::vector<WhNode> k;
  for (double d : v) k.push_back(WhNum(d));
  return WhOp(SQL_SET, std::move(k));
}
WhNode In(WhNode col, std::vector<double> v) { return Op(SQL_IN, {std::move(col), Nums(v)}); }
WhNode Cmp(int code, WhNode col, double d) { return Op(code, {std::move(col), WhNum(d)}); }
// A value set (SETN) of numbers.
WhNode ValueSet(std::vector<double> v) {
  WhNode n;
  n.code = SQL_SETN;
  n.setwidth = 8;
  n.nums = std::move(v);
  return n;
}
// Planner data hung on a tree node: the tests both read it and overwrite it to set up a costing
// case. It passes a null node through as null, so callers check the tree before they dereference
// the result.
wh_node_t* Info(SQLOP* n) { return n ? (wh_node_t*)n->nodeinfo : nullptr; }

// One planning over the table (with a grouping handle when given).
struct CPlan {
  // Starts at -1 so that a plan whose call wrote nothing cannot pass for a success, which is 0.
  hs_int32_t rc = -1;
  int32_t flags = -1;
  // Goes into whinit as the requested thread count and comes back as the planned one, which
  // costing may have lowered.
  int32_t threads;
  WH_HANDLE* wh = nullptr;
  std::string trace;
  // Encodes the clause and runs whinit with the trace going to a memory stream, so that tests can
  // search the planner's lines as text. It asserts nothing itself; each test checks rc, since some
  // expect failure.
  CPlan(IxTable& t, const WhNode& clause, int32_t iflags = 0, int32_t nthreads = 4,
        WHGS_HANDLE* gs = nullptr) {
    std::string bytes = WhEncode(clause);
    char* buf = nullptr;
    size_t len = 0;
    FILE* fp = open_memstream(&buf, &len);
    threads = nthreads;
    rc = whinit(nullptr, bytes.data(), (int64_t)bytes.size(), &t.fid, iflags, &threads, &flags, fp, 0,
                nullptr, nullptr, gs, &wh);
    // The stream must be closed before buf and len are read: open_memstream brings them up to date
    // only on a flush or close.
    fclose(fp);
    trace.assign(buf, len);
    free(buf);
    // The handle outlives the stream closed above, so its pointer is cleared; a later trace line
    // or a Traced would otherwise meet a dead stream.
    if (wh) wh->debugfp = nullptr;
  }
  // Ends the plan and checks that this succeeds. A failed plan leaves wh null and has nothing to
  // end. Tests declare the table, and a grouping handle if there is one, before the plan, so the
  // plan is destroyed first.
  ~CPlan() {
    if (wh) {
      EXPECT_EQ(whterm(wh), 0);
    }
  }
  // A copy would end the same handle twice.
  CPlan(const CPlan&) = delete;
  CPlan& operator=(const CPlan&) = delete;
};

// A trace stream on a handle for one step.
struct Traced {
  WH_HANDLE* wh;
  char* buf = nullptr;
  size_t len = 0;
  // Declare it after the CPlan it watches: it is then destroyed first and writes to a handle that
  // still exists.
  explicit Traced(WH_HANDLE* h) : wh(h) { wh->debugfp = open_memstream(&buf, &len); }
  std::string Text() {
    // Without the flush buf and len may lag behind what was printed. The stream stays open, so
    // further steps can still add to the text.
    fflush(wh->debugfp);
    return std::string(buf, len);
  }
  // Closing comes before the free, because the stream may still write to and reallocate the buffer
  // until it is closed.
  ~Traced() {
    fclose(wh->debugfp);
    wh->debugfp = nullptr;
    free(buf);
  }
};

// 1000 rows in segments of 100.  x: 1 in rows 1-100, 2 in 101-140, 3 in
// 501-510, the row number elsewhere.  y: 2 in rows 201-240, 1000 + the row
// number elsewhere.
struct CostTable : IxTable {
  FakeIndexDef* ix;
  FakeIndexDef* iy;
  // 1000 rows at 100 a segment make ten segments, so one segment is 10% of the table. The expected
  // ratios, row counts and thread counts in the tests below follow from this layout and must be
  // worked out again if it changes.
  CostTable() : IxTable(100, 1000) {
    ix = Index("IX", {1});
    iy = Index("IY", {3});
    for (int r = 1; r <= 1000; r++) {
      // Rows 2 and 3 fall under the first branch and hold 1, so the values 2 and 3 occur in their
      // own blocks alone: 40 rows in segment 1 and 10 rows in segment 5, counting from 0.
      int x = r <= 100 ? 1 : r <= 140 ? 2 : (r >= 501 && r <= 510) ? 3 : r;
      ix->rows.push_back({Key(ix, {std::to_string(x)}), r});
      iy->rows.push_back({Key(iy, {std::to_string(r >= 201 && r <= 240 ? 2 : 1000 + r)}), r});
    }
    // The entries were added in row order, which is not key order: x = 3 arrives at row 501, after
    // x = 141 to 500.
    std::sort(ix->rows.begin(), ix->rows.end());
    std::sort(iy->rows.begin(), iy->rows.end());
  }
  // Distinct values and rows of an index (its density is their ratio).
  void Stat(FakeIndexDef* d, int64_t numvals, int64_t highobs = 1000) {
    d->ks.keystat.numvals = numvals;
    d->ks.keystat.highobs = highobs;
  }
};

// ----------------------------------------------------------- the method
TEST(IxMethod, NearUniqueShortcut) {
  struct Case {
    const char* what;
    int64_t numvals;  // of IX, over 1000 rows
    int32_t iflags;
    int32_t flags;
  };
  // With costing the shortcut starts at a density of exactly 0.75: 750 values over 1000 rows
  // choose EVAL3, 700 choose EVAL1. The last case reaches EVAL3 at 0.7 by its planning flag
  // instead, without the near-unique mark.
  std::vector<Case> cases = {
      {"density 0.8 with costing", 800, WH_IF_COST, WH_ALL | WH_EVAL3 | WH_XTREE},
      {"density 0.75 with costing", 750, WH_IF_COST, WH_ALL | WH_EVAL3 | WH_XTREE},
      {"density 0.7 with costing", 700, WH_IF_COST, WH_ALL | WH_EVAL1 | WH_XTREE},
      {"density 0.8 without costing", 800, 0, WH_ALL | WH_EVAL1 | WH_XTREE},
      {"density 0.7 with the choice open", 700, WH_IF_EVAL34, WH_ALL | WH_EVAL3 | WH_XTREE},
  };
  for (const Case& c : cases) {
    CostTable t;
    t.Stat(t.ix, c.numvals);
    CPlan p(t, Cmp(SQL_CEQ, X(), 1), c.iflags);
    ASSERT_EQ(p.rc, 0) << c.what;
    EXPECT_EQ(p.flags, c.flags) << c.what << std::hex << " got 0x" << p.flags;
    wh_node_t* w = Info(p.wh->xtree);
    EXPECT_EQ(w->aicnts.total, 1);
    EXPECT_EQ(w->aicnts.eval3, 1);
    EXPECT_EQ(w->aicnts.eval4, 1);
    EXPECT_EQ(w->aicnts.eval2, 1);
    EXPECT_TRUE(w->idx.flags & WH_IDXF_SEGLIST);
    // The mark follows from the density alone. At 800 values without costing it is set as well,
    // although the method stays EVAL1.
    EXPECT_EQ((w->idx.flags & WH_IDXF_NEARUNIQ) != 0, c.numvals >= 750) << c.what;
    if (c.flags & WH_EVAL3) {
      EXPECT_EQ(p.wh->eval3, p.wh->xtree) << c.what;
    }
  }
}

// x has density 0.8 and y 0.1. The near-unique x alone is left to drive the index, and y must move
// to the row tree: dropping it would return rows with x = 1 and a wrong y.
TEST(IxMethod, NearUniqueChildKeepsTheConjunction) {
  CostTable t;
  t.Stat(t.ix, 800);
  t.Stat(t.iy, 100);
  CPlan p(t, Op(SQL_LAND, {Cmp(SQL_CEQ, Y(), 2), Cmp(SQL_CEQ, X(), 1)}), WH_IF_COST);
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.flags, WH_ALL | WH_EVAL2 | WH_EVAL3 | WH_XTREE) << std::hex << p.flags;
  ASSERT_NE(p.wh->xtree, nullptr);
  EXPECT_EQ(p.wh->xtree->code, SQL_CEQ);
  // nvar0 is the column number that the index definitions use: 1 for x, 3 for y.
  EXPECT_EQ(get_child(p.wh->xtree, 0)->u.vleaf.nvar0, 1) << "x stays in the index tree";
  EXPECT_EQ(p.wh->eval3, p.wh->xtree);
  ASSERT_NE(p.wh->tree, nullptr);
  EXPECT_EQ(p.wh->tree->code, SQL_CEQ);
  EXPECT_EQ(get_child(p.wh->tree, 0)->u.vleaf.nvar0, 3) << "y is tested row by row";
  EXPECT_NE(p.trace.find("whinit costing: wh-tree after near unique xtree pruning\n"), std::string::npos)
      << p.trace;
  // The row test still holds y = 2.
  int truth = -1;
  // Both rows have x = 1, so the differing answers can come only from the test on y.
  ASSERT_EQ(wheval2(p.wh, Row().Num(1, 1).Num(3, 2).data(), &truth), 0);
  EXPECT_EQ(truth, 1);
  ASSERT_EQ(wheval2(p.wh, Row().Num(1, 1).Num(3, 5).data(), &truth), 0);
  EXPECT_EQ(truth, 0);
}

// The equality count adds up over the children: three for the IN list, two for the NIN list and
// one for each comparison, 7 in all. The two negations add nothing to the eval4 count.
TEST(IxMethod, CountsOfListsAndNegations) {
  CostTable t;
  CPlan p(t, Op(SQL_LAND, {In(X(), {1, 2, 3}), Op(SQL_NIN, {Y(), Nums({4, 5})}),
                           Cmp(SQL_CNE, X(), 7), Cmp(SQL_CGT, Y(), 9)}));
  ASSERT_EQ(p.rc, 0);
  ASSERT_NE(p.wh->xtree, nullptr);
  wh_aicnts_t c = Info(p.wh->xtree)->aicnts;
  EXPECT_EQ(c.total, 4);
  EXPECT_EQ(c.eval2, 3 + 2 + 1 + 1);
  EXPECT_EQ(c.eval4, 2) << "the IN list and the ordered comparison";
  EXPECT_EQ(c.eval3, 0);
  EXPECT_TRUE(Info(p.wh->xtree)->idx.flags & WH_IDXF_SEGLIST) << "a LAND with one listing child";
}

// ----------------------------------------------------- gathered estimates
TEST(IxGather, Estimates) {
  struct Case {
    const char* what;
    WhNode clause;
    int64_t nrows, nvalues;
  };
  // x = 1 holds 100 rows, x = 2 and y = 2 hold 40 each. On one index the values cannot share a
  // row, so they add up to 140. Across two indexes rows may overlap: the LOR is expected at 120,
  // which is 100 + 40/2, and the LAND at 20, which is 40/2. CNE leaves nine of ten values, 900
  // rows. NIN of all ten is expected at the full 1000, not at 0.
  std::vector<Case> cases = {
      {"LOR on two indexes", Op(SQL_LOR, {Cmp(SQL_CEQ, X(), 1), Cmp(SQL_CEQ, Y(), 2)}), 120, 2},
      {"LOR on one index", Op(SQL_LOR, {Cmp(SQL_CEQ, X(), 1), Cmp(SQL_CEQ, X(), 2)}), 140, 2},
      {"LAND", Op(SQL_LAND, {Cmp(SQL_CEQ, X(), 1), Cmp(SQL_CEQ, Y(), 2)}), 20, 2},
      {"CNE over 10 values", Cmp(SQL_CNE, X(), 5), 900, 1},
      {"NIN of all 10 values", Op(SQL_NIN, {X(), Nums({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})}), 1000, 10},
  };
  for (const Case& c : cases) {
    CostTable t;
    t.seglists = true;
    // Ten distinct values over 1000 rows, set before planning; the CNE and NIN estimates depend on
    // it.
    t.Stat(t.ix, 10);
    CPlan p(t, c.clause);
    ASSERT_EQ(p.rc, 0) << c.what;
    ASSERT_NE(p.wh->xtree, nullptr) << c.what;
    ix_list_t l = nullptr;
    int32_t all = -1;
    // The last argument turns on costing, which fills in the row and value estimates checked
    // below.
    ASSERT_EQ(gatherseglists(p.wh, p.wh->xtree, &l, &all, 1), 0) << c.what;
    wh_node_t* w = Info(p.wh->xtree);
    EXPECT_EQ(w->segstats.nrows, c.nrows) << c.what;
    EXPECT_EQ(w->segstats.nvalues, c.nvalues) << c.what;
    // Rows per qualifying segment, in whole numbers; with no segments it is 0, which also keeps
    // the division from running.
    EXPECT_EQ(w->segrows, w->segstats.nsegs ? w->segstats.nrows / w->segstats.nsegs : 0) << c.what;
    // The two results must agree: a null list means every segment and sets all to 1, a list of
    // whatever length sets it to 0.
    EXPECT_EQ(all, l ? 0 : 1);
    ixfreel(l);
  }
}

TEST(IxGather, ListsThroughAndAndOr) {
  CostTable t;
  t.seglists = true;
  // LOR of a predicate without list and one with: every segment, and the
  // second is not probed.
  {
    CPlan p(t, Op(SQL_LOR, {Cmp(SQL_CNE, X(), 1), Cmp(SQL_CEQ, X(), 1)}));
    // A deliberately bogus non-null start value, so the check below proves that the call itself
    // stores null.
    ix_list_t l = (ix_list_t)1;
    int32_t all = 0;
    // Planning has already probed the index; clearing the record leaves only the calls made by the
    // gathering.
    t.calls.clear();
    ASSERT_EQ(gatherseglists(p.wh, p.wh->xtree, &l, &all, 0), 0);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(all, 1);
    // Once one side of a LOR needs every segment, the other side cannot narrow the result, so
    // probing it would be wasted work.
    EXPECT_TRUE(t.Calls("preseg").empty());
  }
  // The other order: the first child's list is released.
  {
    CPlan p(t, Op(SQL_LOR, {Cmp(SQL_CEQ, X(), 1), Cmp(SQL_CNE, X(), 1)}));
    ix_list_t l = nullptr;
    int32_t all = 0;
    t.calls.clear();
    ASSERT_EQ(gatherseglists(p.wh, p.wh->xtree, &l, &all, 0), 0);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(all, 1);
    // The equality was probed before the CNE turned the result into every segment. Its list must
    // not leak out as the answer, since that would lose the segments where only the CNE holds.
    EXPECT_EQ(t.Calls("preseg").size(), 1u);
  }
  // LAND: the listing child's segments.
  {
    CPlan p(t, Op(SQL_LAND, {Cmp(SQL_CNE, X(), 1), Cmp(SQL_CEQ, Y(), 2)}));
    ix_list_t l = nullptr;
    int32_t all = 1;
    ASSERT_EQ(gatherseglists(p.wh, p.wh->xtree, &l, &all, 0), 0);
    EXPECT_EQ(all, 0);
    // List entries are segment numbers plus one, so segment 2 appears as 3.
    EXPECT_EQ(Rows(l), (std::vector<hs_obsno_t>{3})) << "rows 201-240: segment 2";
    ixfreel(l);
  }
  // LOR and LAND of two lists: segments 0 and 1 (x = 2), 2 (y = 2).
  {
    CPlan p(t, Op(SQL_LOR, {Cmp(SQL_CEQ, X(), 2), Cmp(SQL_CEQ, Y(), 2)}));
    ix_list_t l = nullptr;
    int32_t all = 1;
    ASSERT_EQ(gatherseglists(p.wh, p.wh->xtree, &l, &all, 1), 0);
    // x = 2 lies in rows 101-140, which is entry 2, and y = 2 in rows 201-240, which is entry 3;
    // the LOR joins the two.
    EXPECT_EQ(Rows(l), (std::vector<hs_obsno_t>{2, 3}));
    EXPECT_EQ(Info(p.wh->xtree)->segstats.nsegs, 2);
    ixfreel(l);
  }
  {
    CPlan p(t, Op(SQL_LAND, {Cmp(SQL_CEQ, X(), 2), Cmp(SQL_CEQ, Y(), 2)}));
    ix_list_t l = nullptr;
    int32_t all = 1;
    ASSERT_EQ(gatherseglists(p.wh, p.wh->xtree, &l, &all, 1), 0);
    // An empty list is not the same as no list: here no segment can qualify, while null would mean
    // that all of them must be read. Code that treats the two alike turns a false clause into a
    // full scan.
    EXPECT_NE(l, nullptr);
    EXPECT_TRUE(Rows(l).empty());
    EXPECT_EQ(Info(p.wh->xtree)->segstats.nsegs, 0);
    ixfreel(l);
  }
}

// A value list whose probes have made the list "every segment" probes on
// only while costing counts values, up to 20000.
TEST(IxGather, ValueLimitOfLongLists) {
  // With a segment ratio limit of 0 the first probe already goes over it. Without costing the loop
  // stops there. With costing it goes on to count values and ends after the second probe, at 2 x
  // 10000 = 20000, with three of the five values left unprobed.
  for (int costing : {0, 1}) {
    CostTable t;
    t.seglists = true;
    t.maxsegratio = 0;
    t.values_per_probe = 10000;
    CPlan p(t, In(X(), {1, 2, 3, 4, 5}));
    ASSERT_EQ(p.rc, 0);
    ix_list_t l = nullptr;
    int32_t all = 0;
    t.calls.clear();
    ASSERT_EQ(gatherseglists(p.wh, p.wh->xtree, &l, &all, costing), 0);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(all, 1);
    EXPECT_EQ(t.Calls("preseg").size(), costing ? 2u : 1u) << costing;
  }
}

TEST(IxGather, RangesAndFailingProbes) {
  CostTable t;
  t.seglists = true;
  // The RANL range takes in its lower end and leaves out its upper one, so it covers 2 <= x < 4;
  // the single value 1 follows it in the same list.
  CPlan p(t, Op(SQL_IN, {X(), WhOp(SQL_SET, {Op(SQL_RANL, {WhNum(2), WhNum(4)}), WhNum(1)})}));
  // A single comparison beside the list, to contrast how the two treat the same failing probe.
  CPlan q(t, Cmp(SQL_CEQ, X(), 1));
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(q.rc, 0);
  // A list with ranges gives segments only when costing counts it.
  EXPECT_FALSE(Info(p.wh->xtree)->idx.flags & WH_IDXF_SEGLIST);
  // Analysing the tree again with costing on is what marks the list as a source of segments; the
  // plan above was made without costing.
  ASSERT_EQ(analyze_indexes(p.wh, p.wh->xtree, 1), 0);
  EXPECT_TRUE(Info(p.wh->xtree)->idx.flags & WH_IDXF_SEGLIST);
  ix_list_t l = nullptr;
  int32_t all = 0;
  t.calls.clear();
  ASSERT_EQ(gatherseglists(p.wh, p.wh->xtree, &l, &all, 1), 0);
  // A range takes one two-sided probe, with both bounds in one call, while the single value goes
  // through preseg.
  std::vector<IxCall> pp = t.Calls("prepnt");
  ASSERT_EQ(pp.size(), 1u);
  EXPECT_EQ(pp[0].op, IX_GE);
  EXPECT_EQ(pp[0].op2, IX_LT);
  EXPECT_EQ(pp[0].key, NumKey(2));
  EXPECT_EQ(pp[0].key2, NumKey(4));
  EXPECT_EQ(t.Calls("preseg").size(), 1u);
  EXPECT_EQ(Rows(l), (std::vector<hs_obsno_t>{1, 2, 6})) << "x = 2, x = 3, x = 1";
  ixfreel(l);
  // A failing probe of a list: every segment, no failure.
  t.fail_preseg = IX_RC_FAIL;
  // The earlier list has just been freed, so the pointer is reset before it is used again.
  l = nullptr;
  // Falling back to every segment loses no rows, because the list only narrows what is read; the
  // cost is more reading.
  ASSERT_EQ(gatherseglists(p.wh, p.wh->xtree, &l, &all, 1), 0);
  EXPECT_EQ(l, nullptr);
  EXPECT_EQ(all, 1);
  // A failing probe of a single comparison is 0x80000606.
  EXPECT_EQ(gatherseglists(q.wh, q.wh->xtree, &l, &all, 0), WH_RC_KEY);
  EXPECT_EQ(l, nullptr);
}

// A value set probes each of its values.
TEST(IxGather, ValueSet) {
  CostTable t;
  t.seglists = true;
  CPlan p(t, Op(SQL_IN, {X(), WhOp(SQL_SET, {ValueSet({2, 3})})}));
  ASSERT_EQ(p.rc, 0);
  ASSERT_NE(p.wh->xtree, nullptr);
  // The set is one element of the IN list, yet the node gets a type of its own; this check makes
  // sure the value set path is the one under test.
  ASSERT_EQ(Info(p.wh->xtree)->idx.ntype, WH_XNT_INSJSET);
  ix_list_t l = nullptr;
  int32_t all = 1;
  t.calls.clear();
  ASSERT_EQ(gatherseglists(p.wh, p.wh->xtree, &l, &all, 1), 0);
  std::vector<IxCall> ps = t.Calls("preseg");
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(ps[0].key, NumKey(2));
  EXPECT_EQ(ps[1].key, NumKey(3));
  EXPECT_EQ(Rows(l), (std::vector<hs_obsno_t>{2, 6}));
  // 40 rows with x = 2 and 10 with x = 3.
  EXPECT_EQ(Info(p.wh->xtree)->segstats.nrows, 50);
  ixfreel(l);
}

// A value set's probes take its members in order, each member's key as
// the key builder makes it (repeats, signs, zeros), and
// decide the list as the segment ratio says: under and at the limit the
// segments of the members, over it every segment, with probes going on
// while costing counts values below 20000.  The pre-evaluation then takes
// every member once more, in order.  (The set's numbers cross the wire
// in the client's form, which holds no missing values.)
TEST(IxGather, ValueSetKeysAndTheListDecision) {
  struct Case {
    const char* what;
    std::vector<double> set;
    int32_t maxsegratio;
    int64_t values_per_probe;
    bool list;                       // a list is handed back
    std::vector<hs_obsno_t> rows;    // its rows (segment + 1)
    size_t probes;                   // members probed
  };
  // x = 2 and x = 3 touch two of ten segments, 20%. A limit of 20 still gives the list and 19 does
  // not, and repeated members are probed again without raising the share. In the case of signs and
  // zeros only the member 1 occurs in the index, hence entry 1. Where no member occurs, the result
  // is an empty list, not a null one.
  const std::vector<Case> cases = {
      {"under the limit", {2, 3}, 30, 0, true, {2, 6}, 2},
      {"at the limit, members repeated", {2, 3, 3, 2}, 20, 0, true, {2, 6}, 4},
      {"over the limit, members repeated", {2, 2, 3, 3}, 19, 0, false, {}, 4},
      {"over the limit, probes end at 20000 values", {1, 2, 3, 4, 5}, 0, 10000, false, {}, 2},
      {"both signs and both zeros", {-1e6, -7.5, -0.0, 0.0, 0.5, 1, 65536.25}, 100, 0, true, {1}, 7},
      {"no member in the index", {-1, 0.5, 4000}, 100, 0, true, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CostTable t;
    t.seglists = true;
    t.maxsegratio = c.maxsegratio;
    t.values_per_probe = c.values_per_probe;
    t.preevals = true;
    CPlan p(t, Op(SQL_IN, {X(), WhOp(SQL_SET, {ValueSet(c.set)})}));
    ASSERT_EQ(p.rc, 0);
    ASSERT_NE(p.wh->xtree, nullptr);
    ASSERT_EQ(Info(p.wh->xtree)->idx.ntype, WH_XNT_INSJSET);
    ix_list_t l = nullptr;
    int32_t all = -1;
    t.calls.clear();
    ASSERT_EQ(gatherseglists(p.wh, p.wh->xtree, &l, &all, 1), 0);
    std::vector<IxCall> ps = t.Calls("preseg");
    EXPECT_EQ(ps.size(), c.probes);
    // Bounded by both sizes, since probing may stop before the set is used up and a wrong count
    // must not read past its end.
    for (size_t i = 0; i < ps.size() && i < c.set.size(); i++) {
      EXPECT_EQ(ps[i].key, NumKey(c.set[i])) << i;
      EXPECT_EQ(ps[i].op, IX_EQ) << i;
    }
    EXPECT_EQ(l != nullptr, c.list);
    EXPECT_EQ(all, c.list ? 0 : 1);
    EXPECT_EQ(Rows(l), c.rows);
    t.calls.clear();
    // Also runs with a null list in the cases over the limit, and must still succeed.
    EXPECT_EQ(preeval_segments(p.wh, p.wh->xtree, l), 0);
    std::vector<IxCall> pe = t.Calls("preeval");
    // Pre-evaluation is not cut short by the value limit: in the 20000 case two members were
    // probed above, but all five are taken here.
    EXPECT_EQ(pe.size(), c.set.size());
    for (size_t i = 0; i < pe.size() && i < c.set.size(); i++) EXPECT_EQ(pe[i].key, NumKey(c.set[i])) << i;
    EXPECT_EQ(Info(p.wh->xtree)->idx.didpreeval, 1);
    ixfreel(l);
  }
}

// x = 1 fills one segment of ten, 10%. Under the default limit of 100% the plan carries the list.
// Under 5% the list is dropped, and both the flag and the handle's list have to go with it.
TEST(IxGather, TraceOfTheLeaves) {
  {
    CostTable t;
    t.seglists = true;
    CPlan p(t, Cmp(SQL_CEQ, X(), 1));
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.flags, WH_ALL | WH_EVAL1 | WH_XTREE | WH_SEGLIST);
    EXPECT_NE(p.trace.find("whinit: INDEX IX uses 10% of segs (WITHIN maxsegratio 100%)\n"),
              std::string::npos)
        << p.trace;
    EXPECT_NE(p.trace.find("whinit returns: ALL EVAL1(w/SEGLIST)\n"), std::string::npos);
    ix_list_t seg = nullptr;
    ASSERT_EQ(whgetseglist(p.wh, &seg), 0);
    EXPECT_EQ(Rows(seg), (std::vector<hs_obsno_t>{1}));
  }
  {
    CostTable t;
    t.seglists = true;
    // Half of the 10% that the predicate needs, so its only probe goes over the limit.
    t.maxsegratio = 5;
    CPlan p(t, Cmp(SQL_CEQ, X(), 1));
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.flags, WH_ALL | WH_EVAL1 | WH_XTREE);
    EXPECT_NE(p.trace.find("whinit: INDEX IX uses at least 10% of segs (EXCEEDS maxsegratio 5%)\n"),
              std::string::npos)
        << p.trace;
    EXPECT_NE(p.trace.find("whinit: checking all index segments\n"), std::string::npos);
    EXPECT_EQ(p.wh->seglist, nullptr);
  }
}

// ---------------------------------------------------------------- costing
TEST(IxCost, ThreadsMovesAndFalse) {
  struct Case {
    const char* what;
    int64_t segrows;  // of the root, over segments of 100 rows
    int32_t listsegs;  // -1: no segment list
    int32_t threads;
    bool allmoved;
    int32_t flags;  // of the handle afterwards
    const char* line;
  };
  // Segload is segrows over the segment size of 100. The thread count is the ten segments shared
  // out and rounded up: 10/2 = 5, 10/4 gives 3 and 10/3 gives 4. At 0.8 the index saves too
  // little, so the node moves to the row tree and the threads stay at 8. EVAL1 survives that move
  // only when a segment list exists.
  std::vector<Case> cases = {
      {"segload 0.3: two segments a thread", 30, -1, 5, false,
       WH_EVAL1 | WH_XTREE, "whinit costing: segment yield of 30 reduces whthrds from 8 to 5\n"},
      {"segload 0.05: four a thread", 5, -1, 3, false, WH_EVAL1 | WH_XTREE,
       "whinit costing: segment yield of 5 reduces whthrds from 8 to 3\n"},
      {"segload 0.15: three a thread", 15, -1, 4, false, WH_EVAL1 | WH_XTREE, nullptr},
      {"segload 0.8, no list", 80, -1, 8, true, WH_EVAL2 | WH_XTREE,
       "whinit costing: high segment yield prunes all nodes\n"},
      {"segload 0.8 with a list", 80, 10, 8, true, WH_EVAL1 | WH_EVAL2 | WH_XTREE, nullptr},
      {"empty list", 30, 0, 8, false, WH_FALSE,
       "whinit costing: detects no TRUE segments (TRIVIALLY FALSE)\n"},
  };
  for (const Case& c : cases) {
    CostTable t;
    CPlan p(t, Cmp(SQL_CEQ, X(), 1));
    ASSERT_EQ(p.rc, 0) << c.what;
    SQLOP* pred = p.wh->xtree;
    // The table hands out no segment lists here, so the estimate is written by hand and
    // cost_segments can be tested apart from the gathering.
    Info(pred)->segrows = c.segrows;
    if (c.listsegs >= 0) {
      // A listsegs of 0 still creates a list, an empty one, and that is what makes the clause
      // false; -1 leaves the pointer null.
      ASSERT_EQ(ixgetl(&p.wh->seglist), 0);
      for (int32_t s = 1; s <= c.listsegs; s++) ixadnum(p.wh->seglist, s, 100);
    }
    // Reset to a known start, so the flags compared below show only what cost_segments changed.
    p.wh->call_flags = WH_EVAL1 | WH_XTREE;
    int32_t threads = 8;
    Traced tr(p.wh);
    ASSERT_EQ(cost_segments(p.wh, &threads, 10), 0) << c.what;
    EXPECT_EQ(threads, c.threads) << c.what;
    EXPECT_EQ(p.wh->call_flags, c.flags) << c.what << std::hex << " got 0x" << p.wh->call_flags;
    if (c.allmoved) {
      EXPECT_EQ(p.wh->xtree, nullptr) << c.what;
      // The same node changes trees; it is not copied, so the saved pointer still identifies it.
      EXPECT_EQ(p.wh->tree, pred) << c.what;
    } else {
      EXPECT_EQ(p.wh->xtree, pred) << c.what;
    }
    if (c.line) {
      EXPECT_NE(tr.Text().find(c.line), std::string::npos) << c.what << ": " << tr.Text();
    }
  }
}

// The whole index tree joins an existing row tree: a LAND's children one
// by one, a LOR whole.
TEST(IxCost, MoveAllIntoARowTree) {
  for (int code : {SQL_LAND, SQL_LOR}) {
    CostTable t;
    WhNode both = Op(code, {Cmp(SQL_CEQ, X(), 1), Cmp(SQL_CEQ, Y(), 2)});
    // z has no index in this table and goes to the row tree, so that tree already exists when the
    // index part has to join it.
    CPlan p(t, Op(SQL_LAND, {both, Cmp(SQL_CEQ, Z(), 3)}));
    ASSERT_EQ(p.rc, 0);
    ASSERT_NE(p.wh->tree, nullptr);
    ASSERT_NE(p.wh->xtree, nullptr);
    // 90 of 100 rows is a segload of 0.9, high enough to move the whole index tree.
    Info(p.wh->xtree)->segrows = 90;
    int32_t threads = 4;
    ASSERT_EQ(cost_segments(p.wh, &threads, 10), 0);
    EXPECT_EQ(p.wh->xtree, nullptr);
    ASSERT_EQ(p.wh->tree->code, SQL_LAND);
    // The LAND's children join z directly, three arguments in all. A LOR taken apart that way
    // would turn into a conjunction, so it goes in as one argument beside z.
    EXPECT_EQ(p.wh->tree->u.node.narg, code == SQL_LAND ? 3 : 2);
    EXPECT_FALSE(p.wh->call_flags & WH_EVAL1);
    int truth = -1;
    ASSERT_EQ(wheval2(p.wh, Row().Num(1, 1).Num(3, 2).Num(4, 3).data(), &truth), 0);
    EXPECT_EQ(truth, 1);
    // Only x holds in this row, which tells the two shapes apart: true under the LOR, false under
    // the LAND.
    ASSERT_EQ(wheval2(p.wh, Row().Num(1, 1).Num(3, 5).Num(4, 3).data(), &truth), 0);
    EXPECT_EQ(truth, code == SQL_LOR ? 1 : 0);
    ASSERT_EQ(wheval2(p.wh, Row().Num(1, 9).Num(3, 5).Num(4, 3).data(), &truth), 0);
    EXPECT_EQ(truth, 0);
  }
}

TEST(IxCost, ConjunctionPasses) {
  struct Case {
    const char* what;
    int64_t xrows, yrows, rootrows;
    int64_t xvalues;
    bool xmoved;
    const char* line;
  };
  // The first three cases show when a high-yield x leaves: at segload 0.30 it does, at 0.21 with a
  // best child of 150 it stays. In the last case segload is 0.21 again and x yields fewer rows
  // than y, but its 30000 values make it high cost, so it goes for that reason instead.
  std::vector<Case> cases = {
      {"best other child sparse (50)", 200, 50, 30, 1, true, "whinit costing: prunes high yield node 0\n"},
      {"best child 150, segload 0.21", 200, 150, 21, 1, false, nullptr},
      {"best child 150, segload 0.3", 200, 150, 30, 1, true, "whinit costing: prunes high yield node 0\n"},
      {"high cost and cheap", 100, 150, 21, 30000, true, "whinit costing: prunes high cost node 0\n"},
  };
  for (const Case& c : cases) {
    CostTable t;
    // y's list of 9 values is not cheap; x's equality is.
    CPlan p(t, Op(SQL_LAND, {Cmp(SQL_CEQ, X(), 1), In(Y(), {1, 2, 3, 4, 5, 6, 7, 8, 9})}));
    ASSERT_EQ(p.rc, 0) << c.what;
    SQLOP* x = get_child(p.wh->xtree, 0);
    SQLOP* y = get_child(p.wh->xtree, 1);
    // Estimates are overwritten after planning; costing works from these figures and not from the
    // table's real rows.
    Info(x)->segrows = c.xrows;
    Info(x)->segstats.nvalues = c.xvalues;
    Info(y)->segrows = c.yrows;
    Info(p.wh->xtree)->segrows = c.rootrows;
    int32_t threads = 4;
    Traced tr(p.wh);
    ASSERT_EQ(cost_segments(p.wh, &threads, 10), 0) << c.what;
    // More than 20000 values mark a child as high cost.
    EXPECT_EQ((Info(x)->idx.flags & WH_IDXF_HIGHCOST) != 0, c.xvalues > 20000) << c.what;
    if (c.xmoved) {
      EXPECT_EQ(p.wh->tree, x) << c.what;
      EXPECT_TRUE(p.wh->call_flags & WH_EVAL2) << c.what;
      // The LAND stays in place with a single child and is not replaced by it, so the remaining
      // predicate is still reached through get_child.
      ASSERT_EQ(p.wh->xtree->u.node.narg, 1) << c.what;
      EXPECT_EQ(get_child(p.wh->xtree, 0), y);
      EXPECT_NE(tr.Text().find(c.line), std::string::npos) << c.what << tr.Text();
      EXPECT_NE(tr.Text().find("whinit costing: INDEX-tree after costing\n"), std::string::npos);
    } else {
      EXPECT_EQ(p.wh->tree, nullptr) << c.what;
      EXPECT_EQ(p.wh->xtree->u.node.narg, 2) << c.what;
    }
  }
  // Both high cost: without a best child the best high-cost child stays.
  CostTable t;
  CPlan p(t, Op(SQL_LAND, {Cmp(SQL_CEQ, X(), 1), Cmp(SQL_CEQ, Y(), 2)}));
  SQLOP* x = get_child(p.wh->xtree, 0);
  SQLOP* y = get_child(p.wh->xtree, 1);
  // Both children pass the 20000 mark, yet moving both would leave no index predicate at all. The
  // one with the lower yield, x with 50 against 60, is kept.
  Info(x)->segstats.nvalues = Info(y)->segstats.nvalues = 30000;
  Info(x)->segrows = 50;
  Info(y)->segrows = 60;
  Info(p.wh->xtree)->segrows = 30;
  int32_t threads = 4;
  ASSERT_EQ(cost_segments(p.wh, &threads, 10), 0);
  EXPECT_EQ(p.wh->tree, y);
  ASSERT_EQ(p.wh->xtree->u.node.narg, 1);
  EXPECT_EQ(get_child(p.wh->xtree, 0), x);
}

// A composite key's further columns go to the row tree with their head.
TEST(IxCost, MovingACompositeHead) {
  IxTable t;
  t.Index("IXY", {1, 3});
  t.Index("IZ", {4});
  // x and y are served together by the two-column index, with x as head; z has an index of its
  // own.
  CPlan p(t, Op(SQL_LAND, {Cmp(SQL_CEQ, X(), 1), Cmp(SQL_CEQ, Y(), 2), Cmp(SQL_CEQ, Z(), 3)}));
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(p.wh->xtree->u.node.narg, 3);
  SQLOP* head = get_child(p.wh->xtree, 0);
  ASSERT_TRUE(Info(head)->idx.flags & WH_IDXF_HEAD);
  ASSERT_EQ(move_indexnode(p.wh, 0), 0);
  // Run after the move to close up the argument list; only then is the child count checked.
  ASSERT_EQ(shiftnodeargs(p.wh->xtree), 0);
  ASSERT_EQ(p.wh->xtree->u.node.narg, 1);
  EXPECT_EQ(get_child(get_child(p.wh->xtree, 0), 0)->u.vleaf.nvar0, 4);
  ASSERT_NE(p.wh->tree, nullptr);
  ASSERT_EQ(p.wh->tree->code, SQL_LAND);
  // Both x and y arrived, although only child 0 was named. If y stayed behind without its head,
  // the second column would have no leading key to build on.
  EXPECT_EQ(p.wh->tree->u.node.narg, 2);
  EXPECT_TRUE(p.wh->call_flags & WH_EVAL2);
  int truth = -1;
  ASSERT_EQ(wheval2(p.wh, Row().Num(1, 1).Num(3, 2).data(), &truth), 0);
  EXPECT_EQ(truth, 1);
  // Only y differs from the row before, so a false result proves that y is really tested in the
  // row tree.
  ASSERT_EQ(wheval2(p.wh, Row().Num(1, 1).Num(3, 3).data(), &truth), 0);
  EXPECT_EQ(truth, 0);
  // One child is left, so position 5 is out of range; it is refused with the same code as a null
  // handle.
  EXPECT_EQ(move_indexnode(p.wh, 5), WH_RC_INVALID);
  EXPECT_EQ(move_indexnode(nullptr, -1), WH_RC_INVALID);
}

// Through the planner: costing and pre-evaluation over the segment list.
TEST(IxCost, PlannedWithPreevaluation) {
  CostTable t;
  t.seglists = true;
  t.preevals = true;
  CPlan p(t, In(X(), {1, 3}), WH_IF_COST, 4);
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.flags, WH_ALL | WH_EVAL1 | WH_XTREE | WH_SEGLIST) << std::hex << p.flags;
  wh_node_t* w = Info(p.wh->xtree);
  // x = 1 gives 100 rows in segment 0 and x = 3 gives 10 in segment 5: 110 rows over 2 segments,
  // 55 on average. At one segment a thread, the two listed segments need only two threads.
  EXPECT_EQ(w->segstats.nrows, 110);
  EXPECT_EQ(w->segstats.nsegs, 2);
  EXPECT_EQ(w->segrows, 55);
  EXPECT_EQ(p.threads, 2) << "segload 0.55: one segment a thread";
  EXPECT_NE(p.trace.find("whinit costing: segment yield of 55 reduces whthrds from 4 to 2\n"),
            std::string::npos)
      << p.trace;
  EXPECT_EQ(w->idx.didpreeval, 1);
  std::vector<IxCall> pe = t.Calls("preeval");
  ASSERT_EQ(pe.size(), 2u);
  EXPECT_EQ(pe[0].key, NumKey(1));
  EXPECT_EQ(pe[1].key, NumKey(3));
  EXPECT_EQ(Rows(p.wh->seglist), (std::vector<hs_obsno_t>{1, 6}));
  ix_list_t list = nullptr;
  // Segment 5 counting from 0, which is entry 6 of the list and holds rows 501-510.
  ASSERT_EQ(wheval1(p.wh, 5, 1, &list), 0);
  std::vector<hs_obsno_t> want;
  for (int r = 501; r <= 510; r++) want.push_back(r);
  EXPECT_EQ(Rows(list), want);
  ixfreel(list);
  EXPECT_TRUE(t.Calls("initseg").empty()) << "the pre-evaluated rows are used";
}

// Evaluation threads share the pre-evaluated state of a plan.
TEST(IxCost, ThreadsShareThePreevaluatedPlan) {
  CostTable t;
  t.seglists = true;
  t.preevals = true;
  // 100 + 40 + 10 = 150 rows in three segments average 50, a segload of 0.5. Three segments at two
  // a thread round up to two threads.
  CPlan p(t, In(X(), {1, 2, 3}), WH_IF_COST, 4);
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(Info(p.wh->xtree)->idx.didpreeval, 1);
  EXPECT_EQ(p.threads, 2) << "segload 0.5: two segments a thread";
  // Sized before the threads start, so each thread writes only to its own slot and no vector of
  // slots is resized under another thread.
  std::vector<std::vector<hs_obsno_t>> got(3);
  std::vector<hs_int32_t> rcs(3, 0);
  std::vector<std::thread> th;
  for (int32_t k = 0; k < 3; k++) {
    // k is captured by value because the loop changes it while earlier threads are running;
    // everything else is shared by reference.
    th.emplace_back([&, k] {
      // Stepping by three gives thread 0 the segments 0, 3, 6 and 9, and the others the rest, so
      // each segment is evaluated once. Segments outside the plan's list are asked for too and
      // must add no rows.
      for (int64_t seg = k; seg < 10; seg += 3) {
        ix_list_t list = nullptr;
        hs_int32_t rc = wheval1(p.wh, seg, k, &list);
        if (rc != 0) rcs[(size_t)k] = rc;
        for (hs_obsno_t r : Rows(list)) got[(size_t)k].push_back(r);
        ixfreel(list);
      }
    });
  }
  // All threads must end before their slots are read, and before the plan is destroyed.
  for (auto& x : th) x.join();
  std::vector<hs_obsno_t> all, want;
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(rcs[(size_t)k], 0);
    all.insert(all.end(), got[(size_t)k].begin(), got[(size_t)k].end());
  }
  // The slots are joined thread by thread, not in row order. The comparison also catches
  // duplicates, since sorting keeps them.
  std::sort(all.begin(), all.end());
  for (int r = 1; r <= 140; r++) want.push_back(r);
  for (int r = 501; r <= 510; r++) want.push_back(r);
  EXPECT_EQ(all, want);
}

TEST(IxCost, IndexesWithoutPreevaluation) {
  {
    CostTable t;
    t.seglists = true;
    CPlan p(t, In(X(), {1, 3}), WH_IF_COST, 4);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(Info(p.wh->xtree)->idx.didpreeval, 0);
    ix_list_t list = nullptr;
    // Without pre-evaluated state the rows are found at evaluation time, and the result is the
    // same ten rows.
    ASSERT_EQ(wheval1(p.wh, 5, 0, &list), 0);
    EXPECT_EQ(Rows(list).size(), 10u);
    ixfreel(list);
  }
  // A failing pre-evaluation fails the plan, logged.
  CostTable u;
  u.seglists = true;
  u.preevals = true;
  u.fail_preeval = IX_RC_FAIL;
  // Capturing has to start before the plan is made, because the error line is printed inside
  // whinit.
  testkit::CaptureStdout out;
  CPlan q(u, In(X(), {1, 3}), WH_IF_COST, 4);
  std::string log = out.Finish();
  EXPECT_EQ(q.rc, WH_RC_TRAP);
  // A failed plan hands back no handle, so the destructor has nothing to end.
  EXPECT_EQ(q.wh, nullptr);
  EXPECT_NE(log.find("WH-subsystem error trap in whinit at "), std::string::npos) << log;
}

TEST(IxCost, PlannedFalseWhenNoSegmentQualifies) {
  CostTable t;
  t.seglists = true;
  // 99999 occurs in no row, so the list is empty but present, and costing can settle the clause
  // without reading data.
  CPlan p(t, Cmp(SQL_CEQ, X(), 99999), WH_IF_COST);
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.flags, WH_FALSE | WH_ALL);
  EXPECT_NE(p.trace.find("whinit costing: detects no TRUE segments (TRIVIALLY FALSE)\n"),
            std::string::npos)
      << p.trace;
  EXPECT_NE(p.trace.find("whinit returns: FALSE\n"), std::string::npos);
}

// Planning flag 0x20 without a row tree: pre-evaluation instead of
// costing, so the thread count stays.
TEST(IxCost, PreevaluationInsteadOfCosting) {
  CostTable t;
  t.seglists = true;
  t.preevals = true;
  CPlan p(t, In(X(), {1, 3}), WH_IF_COST | WH_IF_SEGPRE, 4);
  ASSERT_EQ(p.rc, 0);
  // The same clause with costing comes down to 2 threads in PlannedWithPreevaluation.
  EXPECT_EQ(p.threads, 4);
  EXPECT_EQ(Info(p.wh->xtree)->idx.didpreeval, 1);
  EXPECT_EQ(p.trace.find("reduces whthrds"), std::string::npos) << p.trace;
  EXPECT_EQ(p.flags, WH_ALL | WH_EVAL1 | WH_XTREE | WH_SEGLIST);
}

// A table without rows is not costed, and keeps one thread.
TEST(IxCost, TableTooSmallForCosting) {
  CostTable t;
  CPlan p(t, Cmp(SQL_CEQ, X(), 1));
  ASSERT_EQ(p.rc, 0);
  // Emptied only after planning, so the plan still has an index tree to hand to the costing step.
  t.xoe.numobs = 0;
  // WH_SEGLIST is set by hand to show that the step takes it away again when no list is made.
  p.wh->call_flags = WH_EVAL1 | WH_XTREE | WH_SEGLIST;
  int32_t iflags = WH_IF_COST, threads = 4;
  Traced tr(p.wh);
  ASSERT_EQ(wh_cost_indextree(p.wh, &iflags, &threads), 0);
  // No segments would work out at no threads; the result is held at one.
  EXPECT_EQ(threads, 1);
  std::string text = tr.Text();
  EXPECT_NE(text.find("whinit costing: Table size (0 segs) to small for costing\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("whinit costing: Table size reduces whthrds from 4 to 1\n"), std::string::npos);
  EXPECT_NE(text.find("whinit: INDEX tree after split\n"), std::string::npos);
  EXPECT_NE(text.find("whinit: checking all index segments\n"), std::string::npos);
  EXPECT_EQ(p.wh->call_flags, WH_EVAL1 | WH_XTREE);
}

// An index segment size of 0, or with zero low 32 bits: no index use and
// no division by zero.
TEST(IxCost, UnusableSegmentSize) {
  for (int64_t size : {(int64_t)0, (int64_t)0x100000000LL}) {
    for (int32_t iflags : {0, WH_IF_COST}) {
      CostTable t;
      t.seglists = true;
      // Set before planning, so the planner itself has to turn the index down, with costing and
      // without it.
      t.xoe.idxsegsize = size;
      CPlan p(t, Cmp(SQL_CEQ, X(), 1), iflags);
      ASSERT_EQ(p.rc, 0) << size << " " << iflags;
      EXPECT_EQ(p.flags, WH_ALL | WH_EVAL2) << size << " " << iflags << std::hex << " 0x" << p.flags;
      EXPECT_EQ(p.wh->xtree, nullptr);
      EXPECT_EQ(p.wh->seglist, nullptr);
      int truth = -1;
      // The whole clause must now be in the row tree, as no index part is left to test x.
      ASSERT_EQ(wheval2(p.wh, Row().Num(1, 1).data(), &truth), 0);
      EXPECT_EQ(truth, 1);
      ASSERT_EQ(wheval2(p.wh, Row().Num(1, 2).data(), &truth), 0);
      EXPECT_EQ(truth, 0);
    }
  }
  CostTable t;
  // Planned while the segment size is still usable, then broken below, so that the gathering and
  // costing steps have to refuse the size on their own.
  CPlan p(t, Cmp(SQL_CNE, X(), 1));
  ASSERT_NE(p.wh->xtree, nullptr);
  t.xoe.idxsegsize = 0;
  ix_list_t l = nullptr;
  int32_t all = 0;
  int32_t threads = 4;
  EXPECT_EQ(gatherseglists(p.wh, p.wh->xtree, &l, &all, 1), WH_RC_INVALID);
  EXPECT_EQ(cost_segments(p.wh, &threads, 10), WH_RC_INVALID);
  // The low 32 bits are the size.
  t.xoe.idxsegsize = 0x100000000LL + 100;
  EXPECT_EQ(gatherseglists(p.wh, p.wh->xtree, &l, &all, 1), 0);
  // The size counts as 100 again, so 1000 rows make ten segments, and the CNE covers them all.
  EXPECT_EQ(Info(p.wh->xtree)->segstats.nsegs, 10);
  ixfreel(l);
}

// ------------------------------------------------------------ metascan
// A summary MIN(x), MAX(x) without GROUP BY that may be answered from
// index statistics: the metascan planner gives such a handle's WHERE
// EVAL5 when the clause is one predicate on x that the index answers.
struct MinMaxGs {
  WHGS_HANDLE* h = nullptr;
  // Builds a grouping handle with two result columns, both on x and 8 bytes wide, at offsets 0 and
  // 8 of a 16-byte record. It uses EXPECT because gtest's ASSERT macros return from the function
  // and cannot be used in a constructor.
  explicit MinMaxGs(IxTable& t) {
    GS_ColDesc_t cols[2]{};
    for (int i = 0; i < 2; i++) {
      // The names are padded with blanks to 8 bytes and copied without a terminating zero.
      memcpy(cols[i].func, i ? "MAX     " : "MIN     ", 8);
      cols[i].nvar0[0] = 1;
      cols[i].off = 8 * i;
      cols[i].len = 8;
      cols[i].ntype = 1;
    }
    GS_MainRec_t m{};
    m.ncols = m.nproj = 2;
    m.reclen = m.projlen = 16;
    m.flags = GS_MF_METASCAN;
    char* err = nullptr;
    EXPECT_EQ(whgsinit(nullptr, &t.fid, &m, cols, nullptr, nullptr, nullptr, 0, 1, &h, &err, 1), 0);
    free(err);
    // Checks the handle first, so a failed whgsinit shows up as a test failure and not as a null
    // dereference.
    EXPECT_TRUE(h && (h->flags.load() & WHGS_F_ALLIDX));
  }
  ~MinMaxGs() { whgsfree(h); }
  // A copy would free the handle twice.
  MinMaxGs(const MinMaxGs&) = delete;
  MinMaxGs& operator=(const MinMaxGs&) = delete;
};

// Rows 1 to 10 with x = the row number; the index has its value tree,
// which keeps the statistics.
struct ScanTable : IxTable {
  ScanTable() : IxTable(4, 10) {
    FakeIndexDef* d = Index("IX", {1}, DA_KF_IDX | DA_KF_HYB);
    for (int r = 1; r <= 10; r++) Row(d, r, {std::to_string(r)});
  }
};

TEST(IxEval5, RangesIntoOneRecord) {
  // One expected index scan. An open side has operator -1 and an empty key.
  struct Range {
    int32_t op;
    std::string key;
    int32_t op2;
    std::string key2;
  };
  struct Case {
    const char* what;
    WhNode clause;
    std::vector<Range> ranges;
    double count;
    bool planned = true;  // the metascan planner gives it EVAL5
  };
  // An equality is scanned as a closed range with the same key at both ends, and a list makes one
  // such range per value. Each value occurs in one row, so the counts follow from the bounds: x <
  // 5 gives 4, x >= 5 gives 6, and 1 to 5 with both ends left out gives 3.
  std::vector<Case> cases = {
      {"x = 5", Cmp(SQL_CEQ, X(), 5), {{IX_GE, NumKey(5), IX_LE, NumKey(5)}}, 1},
      {"x < 5", Cmp(SQL_CLT, X(), 5), {{-1, "", IX_LT, NumKey(5)}}, 4},
      {"x <= 5", Cmp(SQL_CLE, X(), 5), {{-1, "", IX_LE, NumKey(5)}}, 5},
      {"x > 5", Cmp(SQL_CGT, X(), 5), {{IX_GT, NumKey(5), -1, ""}}, 5},
      {"x >= 5", Cmp(SQL_CGE, X(), 5), {{IX_GE, NumKey(5), -1, ""}}, 6},
      {"x in (1, 3)", In(X(), {1, 3}),
       {{IX_GE, NumKey(1), IX_LE, NumKey(1)}, {IX_GE, NumKey(3), IX_LE, NumKey(3)}}, 2},
      {"x in a value set (2, 4, 9)", Op(SQL_IN, {X(), WhOp(SQL_SET, {ValueSet({2, 4, 9})})}),
       {{IX_GE, NumKey(2), IX_LE, NumKey(2)},
        {IX_GE, NumKey(4), IX_LE, NumKey(4)},
        {IX_GE, NumKey(9), IX_LE, NumKey(9)}},
       3,
       false},
      {"x from 1 to 5, both excluded",
       Op(SQL_IN, {X(), WhOp(SQL_SET, {Op(SQL_RANN, {WhNum(1), WhNum(5)})})}),
       {{IX_GT, NumKey(1), IX_LT, NumKey(5)}}, 3},
  };
  for (const Case& c : cases) {
    ScanTable t;
    // Declared before the plan that is given its handle, so it is freed after that plan has ended.
    MinMaxGs gs(t);
    CPlan p(t, c.clause, WH_IF_COST, 4, gs.h);
    ASSERT_EQ(p.rc, 0) << c.what;
    if (!c.planned) {
      // Not a predicate the metascan planner gives EVAL5: its ranges as
      // the grouping would have them.
      EXPECT_FALSE(p.flags & WH_EVAL5) << c.what;
      // wheval5 turns away a handle without this flag, so it is set by hand to reach the range
      // building.
      p.wh->call_flags |= WH_EVAL5;
    } else {
      EXPECT_EQ(p.flags, WH_ALL | WH_EVAL5) << c.what << std::hex << " 0x" << p.flags;
    }
    // One record serves all the ranges of a clause and must start at zero, because their counts
    // add up in it.
    IX_GSCAN scan{};
    ASSERT_EQ(wheval5(p.wh, &scan), 0) << c.what;
    std::vector<IxCall> calls = t.Calls("gscan");
    // The call record is not cleared after planning, so the exact count also shows that planning
    // ran no scan of its own.
    ASSERT_EQ(calls.size(), c.ranges.size()) << c.what;
    for (size_t i = 0; i < calls.size(); i++) {
      EXPECT_EQ(calls[i].op, c.ranges[i].op) << c.what << " " << i;
      EXPECT_EQ(calls[i].key, c.ranges[i].key) << c.what << " " << i;
      EXPECT_EQ(calls[i].op2, c.ranges[i].op2) << c.what << " " << i;
      EXPECT_EQ(calls[i].key2, c.ranges[i].key2) << c.what << " " << i;
    }
    EXPECT_EQ(scan.count, c.count) << c.what;
  }
}

TEST(IxEval5, Refusals) {
  ScanTable t;
  IX_GSCAN scan{};
  EXPECT_EQ(wheval5(nullptr, &scan), WH_RC_ARGS);
  {
    // Planned without a grouping handle, so EVAL5 is not offered and the call reports that no
    // index can answer.
    CPlan p(t, Cmp(SQL_CEQ, X(), 5));
    EXPECT_EQ(wheval5(p.wh, &scan), WH_RC_NOIDX) << "no EVAL5 planned";
  }
  MinMaxGs gs(t);
  CPlan ne(t, Cmp(SQL_CNE, X(), 5), 0, 4);
  CPlan eq(t, Cmp(SQL_CEQ, X(), 5), 0, 4, gs.h);
  // Gets past the flag check, so the refusal comes from the predicate itself: CNE has no range to
  // scan here.
  ne.wh->call_flags |= WH_EVAL5;  // a plan EVAL5 cannot serve
  ASSERT_TRUE(eq.flags & WH_EVAL5);
  EXPECT_EQ(wheval5(ne.wh, &scan), WH_RC_INVALID);
  EXPECT_EQ(eval5(eq.wh, nullptr, &scan), WH_RC_INVALID);
  // Switched on last, so the refusals above cannot be put down to a failing index. The failure
  // comes back as a trap code, with a log line naming wheval5.
  t.fail_gscan = IX_RC_FAIL;
  testkit::CaptureStdout out;
  EXPECT_EQ(wheval5(eq.wh, &scan), WH_RC_TRAP);
  std::string log = out.Finish();
  EXPECT_NE(log.find("WH-subsystem error trap in wheval5 at "), std::string::npos) << log;
}

}  // namespace whidxcost_test
