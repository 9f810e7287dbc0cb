// The planner without index trees: the flag word it returns for clauses
// decided by the columns' minima and maxima or by their literals, for
// tables without live rows, for clauses pruned in part or whole; column
// resolution and its failures; the trace; status 1; and the binding of
// function calls, PUT and INPUT, with the bound calls evaluated.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hswstr.h"
#include "whgs.h"
#include "whtable.h"

namespace whinit_test {

using namespace whtest;

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new WhEnv);

WhNode Op(int code, std::vector<WhNode> kids) { return WhOp(code, std::move(kids)); }
WhNode Set(std::vector<WhNode> kids) { return WhOp(SQL_SET, std::move(kids)); }
// A function leaf carries nothing but its name. What the name stands for is settled later by the
// binding, so an unknown name such as NOSUCH still encodes and reads back without failure.
WhNode Func(const std::string& name) {
  WhNode n = Leaf(SQL_FUNC);
  n.name = name;
  return n;
}
// A width of 0 leaves the width open. The binding then fills it in, as the PUT test with an empty
// format name shows: that one ends up as "F" with width 1.
WhNode Fmt(const std::string& name, int wid = 0, int ndec = 0) {
  WhNode n = Leaf(SQL_FMT);
  n.name = name;
  n.wid = wid;
  n.ndec = ndec;
  return n;
}
// A call: the function leaf, then its arguments.
WhNode Call(const std::string& name, std::vector<WhNode> args, int32_t type = 0) {
  // The function leaf takes child 0, so the arguments start at child 1. The format of PUT(x, F3.)
  // is therefore child 2 of the call.
  std::vector<WhNode> kids;
  kids.push_back(Func(name));
  for (auto& a : args) kids.push_back(std::move(a));
  WhNode n = WhOp(SQL_FLST, std::move(kids));
  // A type of 0 leaves the result type for the binding to fill in. Clauses that use a numeric
  // result pass -8 themselves.
  n.type = type;
  return n;
}

// One planning of a clause over the table.
struct Plan {
  // Both start at -1, a value no test here expects, so a run that leaves one of them unwritten
  // shows up as a mismatch.
  hs_int32_t rc = -1;
  int32_t flags = -1;
  WH_HANDLE* wh = nullptr;
  std::string trace;
  Plan(FakeTable& t, const WhNode& clause, bool traced = false, WHGS_HANDLE* gs = nullptr) {
    // The encoded bytes end with this constructor, yet tests evaluate the handle afterwards. A
    // plan must therefore not keep pointers into its input.
    std::string bytes = WhEncode(clause);
    Run(t, bytes, traced, gs);
  }
  Plan(FakeTable& t, const std::string& bytes) { Run(t, bytes, false, nullptr); }
  void Run(FakeTable& t, const std::string& bytes, bool traced, WHGS_HANDLE* gs) {
    int32_t threads = 4;
    char* buf = nullptr;
    size_t len = 0;
    // The memory stream settles buf and len only when it is flushed or closed, so the trace is
    // copied after fclose. The buffer comes from malloc and belongs to the caller, hence the free.
    // Untraced runs hand whinit a null stream.
    FILE* fp = traced ? open_memstream(&buf, &len) : nullptr;
    rc = whinit(nullptr, bytes.data(), (int64_t)bytes.size(), &t.fid, 0x1, &threads, &flags, fp, 0,
                nullptr, nullptr, gs, &wh);
    if (fp) {
      fclose(fp);
      trace.assign(buf, len);
      free(buf);
    }
  }
  // Ends the handle when the plan leaves its scope; a failed plan has none. Declare a Plan after
  // its FakeTable: locals are destroyed in reverse order, so the handle is then ended while the
  // table still exists.
  ~Plan() {
    if (wh) {
      EXPECT_EQ(whterm(wh), 0);
    }
  }
  // A copy would hold the same handle and end it a second time.
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
};

struct FlagCase {
  const char* what;
  WhNode clause;
  int32_t flags;
};

// x numeric with minimum 1 and maximum 3.
TEST(Planner, MinMaxFlags) {
  // The answer when statistics decide nothing: the whole clause was kept (WH_ALL) and has to be
  // tested row by row (WH_EVAL2).
  const int32_t kRow = WH_ALL | WH_EVAL2;
  // Strict and inclusive limits part at the ends of 1..3. Since the maximum is 3, "x <= 3" holds
  // for the whole range, while "x < 3" fails for a row with 3 and stays a row test; "1..<3" stays
  // for the same reason. NOT IN is left to the rows even where, as with 5, the range would settle
  // it. FALSE decides an AND and TRUE an OR; the opposite value leaves the undecided side to the
  // rows.
  std::vector<FlagCase> cases = {
      {"x = 5", Op(SQL_CEQ, {X(), WhNum(5)}), WH_FALSE},
      {"x ne 5", Op(SQL_CNE, {X(), WhNum(5)}), WH_TRUE},
      {"x < 3", Op(SQL_CLT, {X(), WhNum(3)}), kRow},
      {"x <= 3", Op(SQL_CLE, {X(), WhNum(3)}), WH_TRUE},
      {"x < 1", Op(SQL_CLT, {X(), WhNum(1)}), WH_FALSE},
      {"x >= 1", Op(SQL_CGE, {X(), WhNum(1)}), WH_TRUE},
      {"x > 3", Op(SQL_CGT, {X(), WhNum(3)}), WH_FALSE},
      {"x in (7, 0)", Op(SQL_IN, {X(), Set({WhNum(0), WhNum(7)})}), WH_FALSE},
      {"x in (2, 9)", Op(SQL_IN, {X(), Set({WhNum(2), WhNum(9)})}), kRow},
      {"x in 1..3", Op(SQL_IN, {X(), Set({Op(SQL_RANB, {WhNum(1), WhNum(3)})})}), WH_TRUE},
      {"x in 1..<3", Op(SQL_IN, {X(), Set({Op(SQL_RANL, {WhNum(1), WhNum(3)})})}), kRow},
      {"x in 4..6", Op(SQL_IN, {X(), Set({Op(SQL_RANB, {WhNum(4), WhNum(6)})})}), WH_FALSE},
      {"x not in (5) stays", Op(SQL_NIN, {X(), Set({WhNum(5)})}), kRow},
      {"FALSE and undecided", Op(SQL_LAND, {Op(SQL_CEQ, {X(), WhNum(5)}), Op(SQL_CGT, {Y(), WhNum(0)})}), WH_FALSE},
      {"FALSE or undecided", Op(SQL_LOR, {Op(SQL_CEQ, {X(), WhNum(5)}), Op(SQL_CGT, {Y(), WhNum(0)})}), kRow},
      {"TRUE or undecided", Op(SQL_LOR, {Op(SQL_CNE, {X(), WhNum(5)}), Op(SQL_CGT, {Y(), WhNum(0)})}), WH_TRUE},
      {"a column without statistics", Op(SQL_CEQ, {Y(), WhNum(5)}), kRow},
      {"a character literal against a numeric column", Op(SQL_CEQ, {X(), WhText("5")}), kRow},
      {"lone literal 0", WhNum(0), WH_FALSE},
      {"lone literal 1", WhNum(1), WH_TRUE},
      {"blank literal", WhText("   "), WH_FALSE},
      {"literals compared", Op(SQL_CGT, {WhNum(2), WhNum(1)}), WH_TRUE},
      {"s = 'A' (s from B to D)", Op(SQL_CEQ, {S(), WhText("A")}), WH_FALSE},
      {"s = 'C' (s from B to D)", Op(SQL_CEQ, {S(), WhText("C")}), kRow},
      {"s >= 'B'", Op(SQL_CGE, {S(), WhText("B")}), WH_TRUE},
  };
  for (const FlagCase& c : cases) {
    // A new table for each case keeps one plan from influencing the next. Only columns 1 (x) and 2
    // (s) get statistics; y has none, which is what makes its comparisons undecided.
    FakeTable t;
    t.Stats(1, 1, 3);
    t.StatsChr(2, "B", "D");
    Plan p(t, c.clause);
    EXPECT_EQ(p.rc, 0) << c.what;
    EXPECT_EQ(p.flags, c.flags) << c.what << std::hex << " got 0x" << p.flags;
    EXPECT_NE(p.wh, nullptr) << c.what;
  }
}

TEST(Planner, MinMaxEdges) {
  // Unlike the cases above, these bring their own minimum and maximum, because the outcome hangs
  // on how the clause lies against the range.
  struct Edge {
    const char* what;
    double lo, hi;
    WhNode clause;
    int32_t flags;
  };
  const int32_t kRow = WH_ALL | WH_EVAL2;
  // With a minimum equal to the maximum, even an equality can be TRUE. List members are judged
  // singly: 1 and 7 both miss 2..5, so the list is FALSE although it spans the range. An excluded
  // upper end of 6 against a maximum of 6 leaves the rows to decide. Missing values sort as ._
  // below . below the numbers, so . lies inside ._..7, but ._ lies below a range that starts at .
  std::vector<Edge> cases = {
      {"x = 2 over 2..2", 2, 2, Op(SQL_CEQ, {X(), WhNum(2)}), WH_TRUE},
      {"x ne 2 over 2..2", 2, 2, Op(SQL_CNE, {X(), WhNum(2)}), WH_FALSE},
      {"x in (2) over 2..2", 2, 2, Op(SQL_IN, {X(), Set({WhNum(2)})}), WH_TRUE},
      {"x in (1, 7) over 2..5", 2, 5, Op(SQL_IN, {X(), Set({WhNum(1), WhNum(7)})}), WH_FALSE},
      {"x in (3, 9) over 2..5", 2, 5, Op(SQL_IN, {X(), Set({WhNum(3), WhNum(9)})}), kRow},
      {"x in 2..6 over 3..5", 3, 5, Op(SQL_IN, {X(), Set({Op(SQL_RANB, {WhNum(2), WhNum(6)})})}), WH_TRUE},
      {"x in 2..<6 over 3..6", 3, 6, Op(SQL_IN, {X(), Set({Op(SQL_RANL, {WhNum(2), WhNum(6)})})}), kRow},
      {"x = . over ._..7", Miss('_'), 7, Op(SQL_CEQ, {X(), MissNum('.')}), kRow},
      {"x = ._ over ...7", Miss('.'), 7, Op(SQL_CEQ, {X(), MissNum('_')}), WH_FALSE},
  };
  for (const Edge& c : cases) {
    FakeTable t;
    t.Stats(1, c.lo, c.hi);
    Plan p(t, c.clause);
    EXPECT_EQ(p.rc, 0) << c.what;
    EXPECT_EQ(p.flags, c.flags) << c.what << std::hex << " got 0x" << p.flags;
  }
  // Statistics that are kept but hold no real values decide nothing.
  FakeTable t;
  t.Stats(1, 1, 3);
  // The values 1 and 3 stay in place and only the flag goes. Were the flag ignored, x = 5 would
  // come out FALSE as in the table above.
  t.vars[0].flags &= ~(uint32_t)DA_NSF_STATSOK;
  Plan p(t, Op(SQL_CEQ, {X(), WhNum(5)}));
  EXPECT_EQ(p.flags, kRow);
}

TEST(Planner, WholeClauseOutcomes) {
  {
    FakeTable t;
    // Five rows of which five are deleted leave no live row, so the clause is FALSE without a look
    // at x, which has no statistics here.
    t.xoe.numobs = 5;
    t.xoe.numdelete = 5;
    Plan p(t, Op(SQL_CGT, {X(), WhNum(0)}));
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.flags, WH_FALSE);
    ASSERT_NE(p.wh, nullptr) << "the handle is returned";
    // The handle carries the same flag word that the caller receives.
    EXPECT_EQ(p.wh->call_flags, WH_FALSE);
  }
  {
    FakeTable t;
    t.xoe.numobs = 0;
    // On its own the literal 1 plans as TRUE, so this shows that the row count takes precedence
    // over the clause.
    Plan p(t, WhNum(1));
    EXPECT_EQ(p.flags, WH_FALSE) << "an empty table";
  }
  {
    FakeTable t;
    // The call cannot be bound, so the comparison around it is dropped. As it was the whole
    // clause, no tree remains, yet the plan succeeds and returns a handle with WH_NONE.
    WhNode bad = Op(SQL_CEQ, {Call("NOSUCH", {X()}, -8), WhNum(1)});
    Plan p(t, bad);
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.flags, WH_NONE) << "everything pruned";
    ASSERT_NE(p.wh, nullptr);
    EXPECT_EQ(p.wh->tree, nullptr);
  }
  {
    FakeTable t;
    WhNode bad = Op(SQL_CEQ, {Call("NOSUCH", {X()}, -8), WhNum(1)});
    // One conjunct may be dropped from an AND, since what remains can only accept more rows than
    // the clause, never fewer. WH_SOME reports that the row test covers only a part.
    Plan p(t, Op(SQL_LAND, {Op(SQL_CEQ, {X(), WhNum(1)}), bad}));
    EXPECT_EQ(p.flags, WH_SOME | WH_EVAL2);
    ASSERT_NE(p.wh, nullptr);
    ASSERT_NE(p.wh->tree, nullptr);
    // An AND left with a single operand is replaced by that operand, so the root is now the
    // comparison itself and its child 0 is the column.
    EXPECT_EQ(p.wh->tree->code, SQL_CEQ) << "the comparison is left alone";
    EXPECT_EQ(get_child(p.wh->tree, 0)->code, SQL_NAME);
    int truth = -1;
    EXPECT_EQ(wheval2(p.wh, Row().Num(1, 1).data(), &truth), 0);
    EXPECT_EQ(truth, 1);
  }
  {
    FakeTable t;
    WhNode bad = Op(SQL_CEQ, {Call("NOSUCH", {X()}, -8), WhNum(1)});
    // Dropping one side of an OR would reject rows that only that side accepts, so an operand that
    // cannot be planned takes the whole OR with it.
    Plan p(t, Op(SQL_LOR, {Op(SQL_CEQ, {X(), WhNum(1)}), bad}));
    EXPECT_EQ(p.flags, WH_NONE) << "a disjunction goes whole";
  }
  {
    // NOT (x = 1 AND unknown): dropping only the unknown conjunct would
    // exclude rows the clause keeps, so the NOT goes whole.
    FakeTable t;
    WhNode bad = Op(SQL_CEQ, {Call("NOSUCH", {X()}, -8), WhNum(1)});
    // Take a row with x = 1 for which the unknown part is false: the clause gives NOT (1 AND 0) =
    // 1, but a pruned NOT (x = 1) would give 0. The outer AND may still lose the NOT as a whole,
    // which leaves y > 0 as the root.
    Plan p(t, Op(SQL_LAND, {Op(SQL_CGT, {Y(), WhNum(0)}),
                            Op(SQL_LNOT, {Op(SQL_LAND, {Op(SQL_CEQ, {X(), WhNum(1)}), bad})})}));
    EXPECT_EQ(p.flags, WH_SOME | WH_EVAL2);
    ASSERT_NE(p.wh->tree, nullptr);
    EXPECT_EQ(p.wh->tree->code, SQL_CGT);
  }
  {
    FakeTable t;
    // The middle of three operands goes, so the AND survives with two. The plain LIKE has to move
    // up from child 2 to child 1, with no gap between the operands.
    Plan p(t, Op(SQL_LAND, {Op(SQL_CEQ, {X(), WhNum(1)}),
                            Op(SQL_LIKE, {S(), WhText("A%"), WhText("\\")}),
                            Op(SQL_LIKE, {S(), WhText("A%")})}));
    EXPECT_EQ(p.flags, WH_SOME | WH_EVAL2) << "LIKE with an escape operand goes";
    ASSERT_NE(p.wh->tree, nullptr);
    EXPECT_EQ(p.wh->tree->code, SQL_LAND);
    EXPECT_EQ(p.wh->tree->u.node.narg, 2);
    EXPECT_EQ(get_child(p.wh->tree, 1)->code, SQL_LIKE);
  }
  {
    FakeTable t;
    Plan p(t, Op(SQL_LAND, {Op(SQL_CEQ, {X(), WhNum(1)}), Op(777, {X()})}));
    EXPECT_EQ(p.flags, WH_SOME | WH_EVAL2) << "an operator the interpreter lacks goes";
  }
}

TEST(Planner, ColumnsComeFromTheTable) {
  FakeTable t;
  WhNode s = S();
  // Type and offset sent with the clause must not be believed. The leaf ends up with the table's
  // own values, 10 bytes at offset 8; with the sent ones the evaluation would read far outside the
  // row.
  s.type = 30000;  // a length the row does not have
  s.offset = 5000;
  Plan p(t, Op(SQL_CEQ, {s, WhText("XYZ")}));
  ASSERT_EQ(p.rc, 0);
  SQLOP* leaf = get_child(p.wh->tree, 0);
  // Types carry the storage length: positive for characters, as 10 here, and negative for numbers,
  // as -8 for a full double and -4 for the short numeric z below.
  EXPECT_EQ(leaf->type, 10);
  EXPECT_EQ(leaf->u.vleaf.offset, 8);
  EXPECT_EQ(leaf->u.vleaf.leng, 10);
  int truth = -1;
  EXPECT_EQ(wheval2(p.wh, Row().Chr(2, "XYZ").data(), &truth), 0);
  EXPECT_EQ(truth, 1);
  Plan q(t, Op(SQL_CEQ, {Z(), WhNum(2)}));
  EXPECT_EQ(get_child(q.wh->tree, 0)->type, -4);
}

TEST(Planner, Failures) {
  FakeTable t;
  // Column numbers start at 1, so 0 is refused just like 9, which this table does not have.
  WhNode c9 = WhName("q", 8, 9);
  WhNode c0 = WhName("q", 8, 0);
  for (const WhNode& leaf : {c9, c0}) {
    Plan p(t, Op(SQL_CEQ, {leaf, WhNum(1)}));
    EXPECT_EQ(p.rc, WH_RC_BADCOL);
    // The flag word started at -1, so the 0 shows that a failing plan writes it too.
    EXPECT_EQ(p.flags, 0);
    EXPECT_EQ(p.wh, nullptr);
  }
  // A description at the place of another column.
  t.vars[1].nvar0 = 7;
  {
    // The entry for column 2 now claims to be column 7. Resolution compares the number in the
    // entry with the one asked for and does not rely on the position alone.
    Plan p(t, Op(SQL_CEQ, {S(), WhText("A")}));
    EXPECT_EQ(p.rc, WH_RC_BADCOL);
  }
  // Put back so that the later plans over this table fail for their own reasons.
  t.vars[1].nvar0 = 2;
  {
    FakeTable n;
    n.fid.vars = nullptr;
    Plan p(n, Op(SQL_CEQ, {X(), WhNum(1)}));
    EXPECT_EQ(p.rc, WH_RC_NOVARS);
  }
  {
    Plan p(t, std::string("garbage"));
    EXPECT_EQ(p.rc, WH_RC_FORM);
    EXPECT_EQ(p.wh, nullptr);
  }
  std::string bytes = WhEncode(WhNum(1));
  // A thread count of 0 is refused. The 77 makes visible that the flag word is cleared even when
  // the arguments are rejected.
  int32_t threads = 0, flags = 77;
  WH_HANDLE* wh = nullptr;
  EXPECT_EQ(whinit(nullptr, bytes.data(), (int64_t)bytes.size(), &t.fid, 1, &threads, &flags, nullptr,
                   0, nullptr, nullptr, nullptr, &wh),
            WH_RC_ARGS);
  EXPECT_EQ(flags, 0);
  // With a valid thread count, the next two calls can fail only for their null clause and their
  // null table.
  threads = 1;
  EXPECT_EQ(whinit(nullptr, nullptr, 0, &t.fid, 1, &threads, &flags, nullptr, 0, nullptr, nullptr,
                   nullptr, &wh),
            WH_RC_ARGS);
  EXPECT_EQ(whinit(nullptr, bytes.data(), (int64_t)bytes.size(), nullptr, 1, &threads, &flags,
                   nullptr, 0, nullptr, nullptr, nullptr, &wh),
            WH_RC_ARGS);
  // Missing children in a column walk, and a non-column leaf to resolve.
  WH_HANDLE h{};
  h.fid = &t.fid;
  SQLOP* n = nullptr;
  ASSERT_EQ(get_node(&n), 0);
  n->code = SQL_CEQ;
  // The child slot exists but holds nothing. Each of the three walks has to report this as
  // WH_RC_INVALID instead of following the null pointer.
  ASSERT_EQ(set_child(n, 0, nullptr), 0);
  EXPECT_EQ(resolve_vars(&h, n), WH_RC_INVALID);
  wh_preval_t st;
  EXPECT_EQ(preevaluate(&h, n, &st), WH_RC_INVALID);
  EXPECT_EQ(resolve_offsets(&h, n), WH_RC_INVALID);
  EXPECT_EQ(free_tree(&n, nullptr), 0);
}

TEST(Planner, PreviousHandleIsEnded) {
  FakeTable t;
  std::string bytes = WhEncode(Op(SQL_CGT, {X(), WhNum(0)}));
  int32_t threads = 2, flags = 0;
  // The handle argument works both ways: a non-null value on entry is taken as the previous plan
  // and ended. It must therefore be null before the first call.
  WH_HANDLE* wh = nullptr;
  ASSERT_EQ(whinit(nullptr, bytes.data(), (int64_t)bytes.size(), &t.fid, 1, &threads, &flags, nullptr,
                   0, nullptr, nullptr, nullptr, &wh),
            0);
  // Kept only to see that a first plan existed. Its address must not be compared with the second,
  // because freed memory may be handed out again.
  WH_HANDLE* first = wh;
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(whinit(nullptr, bytes.data(), (int64_t)bytes.size(), &t.fid, 1, &threads, &flags, nullptr,
                   0, nullptr, nullptr, nullptr, &wh),
            0);
  ASSERT_NE(wh, nullptr);
  // A failing plan ends the previous handle too and returns none.
  std::string bad = "0006xx";
  EXPECT_EQ(whinit(nullptr, bad.data(), (int64_t)bad.size(), &t.fid, 1, &threads, &flags, nullptr, 0,
                   nullptr, nullptr, nullptr, &wh),
            WH_RC_FORM);
  EXPECT_EQ(wh, nullptr);
  // The test never calls whterm, so nothing can be left only if whinit itself released both
  // earlier plans.
  EXPECT_TRUE(AllFree());
}

TEST(Planner, TraceAndText) {
  FakeTable t;
  Plan p(t, Op(SQL_CGT, {X(), WhNum(0)}), true);
  EXPECT_EQ(p.rc, 0);
  EXPECT_NE(p.trace.find("\nwhinit: WHERE "), std::string::npos) << p.trace;
  EXPECT_NE(p.trace.find("whinit returns: ALL EVAL2\n"), std::string::npos) << p.trace;
  ASSERT_NE(p.wh->treetext, nullptr);
  // Statistics are added after the first plan, so the same table now lets x = 5 be decided by its
  // range, and the trace names the column that decided it.
  t.Stats(1, 1, 3);
  Plan q(t, Op(SQL_CEQ, {X(), WhNum(5)}), true);
  EXPECT_NE(q.trace.find("whinit: minmax prevalue on col x is FALSE\n"), std::string::npos) << q.trace;
  EXPECT_NE(q.trace.find("whinit returns: FALSE\n"), std::string::npos) << q.trace;
  // A fresh table without statistics keeps the minimum and maximum out of this trace, leaving
  // pruning as the one thing that changes the tree.
  FakeTable u;
  WhNode bad = Op(SQL_CEQ, {Call("NOSUCH", {X()}, -8), WhNum(1)});
  Plan r(u, Op(SQL_LAND, {Op(SQL_CEQ, {X(), WhNum(1)}), bad}), true);
  EXPECT_NE(r.trace.find("whinit: wh-tree after pruning"), std::string::npos) << r.trace;
  EXPECT_NE(r.trace.find("whinit returns: SOME EVAL2\n"), std::string::npos) << r.trace;
}

// Status 1: the metascan planner claimed the clause, and the plan is still
// complete (handle, row tree, flags).
TEST(Planner, StatusOneKeepsTheRowTest) {
  FakeTable t;
  // COUNT(*) without GROUP BY: a row count the metascan may answer.
  GS_ColDesc_t col{};
  // The function name is a field of eight bytes padded with blanks and without a terminator, hence
  // memcpy and not a string copy.
  memcpy(col.func, "COUNT   ", 8);
  col.len = 8;
  col.ntype = 1;
  GS_MainRec_t m{};
  // The one column is also the whole projection, so both record lengths equal its 8 bytes.
  m.ncols = m.nproj = 1;
  m.reclen = m.projlen = 8;
  m.flags = GS_MF_METASCAN;
  WHGS_HANDLE* gs = nullptr;
  char* err = nullptr;
  ASSERT_EQ(whgsinit(nullptr, &t.fid, &m, &col, nullptr, nullptr, nullptr, 0, 1, &gs, &err, 1), 0);
  free(err);
  // A precondition for the rest: unless the grouping handle is recognised as a pure row count, the
  // plans below would not reach the case under test.
  ASSERT_TRUE(gs->flags.load() & WHGS_F_ROWCNT);
  {
    // A first plan with a row test: planned, not claimed.
    Plan q(t, Op(SQL_CGT, {X(), WhNum(5)}), false, gs);
    EXPECT_EQ(q.rc, 0);
    // Masking both bits checks two things at once: the metascan was planned, and the indexes were
    // not found to answer it alone. The block ends this plan before the next one starts.
    EXPECT_EQ(gs->flags.load() & (WHGS_F_MSPLANNED | WHGS_F_IDXONLY), WHGS_F_MSPLANNED);
  }
  // As a previous plan that the indexes answered alone left the handle.
  gs->flags.fetch_or(WHGS_F_IDXONLY);
  // The same clause and grouping handle as before; only the added flag turns the status from 0 to
  // 1. Status 1 is therefore a success, and callers must not treat a nonzero status as a failure
  // here.
  Plan p(t, Op(SQL_CGT, {X(), WhNum(5)}), false, gs);
  EXPECT_EQ(p.rc, 1);
  EXPECT_EQ(p.flags, WH_ALL | WH_EVAL2);
  ASSERT_NE(p.wh, nullptr);
  ASSERT_NE(p.wh->tree, nullptr);
  int truth = -1;
  // A row with x = 1 fails x > 5, which shows that the tree can still be evaluated after the
  // claim.
  EXPECT_EQ(wheval2(p.wh, Row().Num(1, 1).data(), &truth), 0);
  EXPECT_EQ(truth, 0);
  // Without a grouping handle the question is not asked.
  Plan q(t, Op(SQL_CGT, {X(), WhNum(5)}));
  EXPECT_EQ(q.rc, 0);
  // The grouping handle belongs to the test, not to the plans, so whterm does not take its place.
  EXPECT_EQ(whgsfree(gs), 0);
}

// ------------------------------------------------------------- binding
// A call read and resolved against the table, then bound.
struct Bound {
  // The tree belongs to this object and is freed by its destructor. The table and the handle live
  // only during the constructor, so afterwards nothing but the tree may be used.
  SQLOP* root = nullptr;
  hs_int32_t rc = -1;
  explicit Bound(const WhNode& call) {
    FakeTable t;
    std::string bytes = WhEncode(call);
    EXPECT_EQ(wh_getatree(bytes.data(), (int64_t)bytes.size(), &root), 0);
    WH_HANDLE h{};
    h.fid = &t.fid;
    // Columns have to be resolved before the binding, which checks argument types and derives
    // result lengths from them: REVERSE(s) becomes 10 bytes long because s is.
    EXPECT_EQ(resolve_vars(&h, root), 0);
    rc = wh_asgn_func(root);
  }
  ~Bound() { EXPECT_EQ(free_tree(&root, nullptr), 0); }
  SQLOP* F() { return get_child(root, 0); }
  // The result buffer of the call. It is null for a numeric result such as that of ABS.
  W_STRING* Str() { return (W_STRING*)F()->u.func.str; }
};

TEST(Binding, Table) {
  struct B {
    const char* what;
    WhNode call;
    hs_int32_t rc;
  };
  // Each refusal has its own status, except that an overlong name counts as not found. DIF is
  // known but refused in a WHERE clause, so it must not be reported as missing. The argument
  // checks look at number and type, and a format must also agree with the type of the value it is
  // applied to.
  std::vector<B> cases = {
      {"not found", Call("NOSUCH", {X()}), WH_RC_NOFUNC},
      {"name too long", Call("ABSOLUTELY", {X()}), WH_RC_NOFUNC},
      {"not allowed", Call("DIF", {X(), Y()}), WH_RC_FNOTWHERE},
      {"too few", Call("ABS", {}), WH_RC_FFEWARGS},
      {"too many", Call("ABS", {X(), Y()}), WH_RC_FMANYARGS},
      {"numeric required", Call("ABS", {S()}), WH_RC_FARGNUM},
      {"character required", Call("REVERSE", {X()}), WH_RC_FARGCHR},
      {"second argument numeric", Call("SUBSTR", {S(), S()}), WH_RC_FARGNUM},
      {"format not found", Call("PUT", {X(), Fmt("NOFMT")}), WH_RC_NOFMT},
      {"width out of range", Call("PUT", {X(), Fmt("F", 99)}), WH_RC_FMTWIDTH},
      {"numeric format on characters", Call("PUT", {S(), Fmt("F", 8)}), WH_RC_FMTNUMCHR},
      {"character format on a number", Call("PUT", {X(), Fmt("$F", 8)}), WH_RC_FMTCHRNUM},
      {"informat on a number", Call("INPUT", {X(), Fmt("F", 8)}), WH_RC_INFNUM},
      {"ok", Call("ABS", {X()}), 0},
  };
  for (const B& c : cases) {
    Bound b(c.call);
    EXPECT_EQ(b.rc, c.rc) << c.what;
    if (c.rc != 0) {
      // After a refusal the function code stays 0, so a leaf whose binding failed cannot pass for
      // a bound one.
      EXPECT_EQ(b.F()->u.func.code, 0) << c.what;
    }
  }
}

TEST(Binding, ResultsAndBuffers) {
  {
    Bound b(Call("ABS", {X()}));
    ASSERT_EQ(b.rc, 0);
    EXPECT_EQ(b.root->type, -8);
    EXPECT_EQ(b.F()->u.func.type, 1);
    EXPECT_EQ(b.Str(), nullptr);
    EXPECT_NE(b.F()->u.func.code, 0);
  }
  {
    // Length of the first argument: s is 10 bytes.
    Bound b(Call("REVERSE", {S()}));
    ASSERT_EQ(b.rc, 0);
    EXPECT_EQ(b.root->type, 10);
    EXPECT_EQ(b.F()->type, 10);
    EXPECT_EQ(b.F()->u.func.type, 2);
    ASSERT_NE(b.Str(), nullptr);
    // The buffer is sized when the call is bound, and its current length is already set to the
    // full 10 bytes.
    EXPECT_EQ(b.Str()->maxlen, 10);
    EXPECT_EQ(b.Str()->curlen, 10);
  }
  {
    Bound b(Call("BYTE", {X()}));
    ASSERT_EQ(b.rc, 0);
    // BYTE has a fixed result length of 1, whatever the length of its argument.
    EXPECT_EQ(b.root->type, 1);
  }
  {
    // A nameless format: "F" with its default width.
    Bound b(Call("PUT", {X(), Fmt("")}));
    ASSERT_EQ(b.rc, 0);
    SQLOP* fl = get_child(b.root, 2);
    // The name is read with its stored length, without counting on a terminator.
    EXPECT_EQ(std::string(fl->u.fmt.name, (size_t)fl->u.fmt.namelen), "F");
    EXPECT_EQ(fl->u.fmt.wid, 1);
    EXPECT_EQ(b.F()->u.func.type, 4);
    // The result of PUT is as long as the format is wide, so the default width of 1 gives a
    // character result and a buffer of one byte.
    EXPECT_EQ(b.root->type, 1);
    ASSERT_NE(b.Str(), nullptr);
    EXPECT_EQ(b.Str()->maxlen, 1);
  }
  {
    Bound b(Call("INPUT", {S(), Fmt("F", 8)}));
    ASSERT_EQ(b.rc, 0);
    EXPECT_EQ(b.F()->u.func.type, 0x10);
    // INPUT turns characters into a number, so the result type is -8 although the argument is a
    // character column.
    EXPECT_EQ(b.root->type, -8);
  }
}

// A concatenation the client marks as 20 bytes long.
WhNode Conc20(WhNode a, WhNode b) {
  // Two 10-byte columns joined make 20 bytes. The length is set on the node so that a call over it
  // finds it there.
  WhNode n = WhOp(SQL_CONC, {std::move(a), std::move(b)});
  n.type = 20;
  return n;
}

// Bound calls evaluated row by row.
TEST(Binding, CallsEvaluate) {
  struct E {
    const char* what;
    WhNode clause;
    Row row;
    int truth;
  };
  // Column s is 10 bytes wide, which shapes the expected values: "ABC" reversed starts with 7
  // blanks, and s joined to itself is "ab", 8 blanks, "ab", 8 blanks. The last 8 are absent from
  // the literal because trailing blanks do not count in the comparison. PUT with width 3 sets 7
  // flush right as "  7".
  std::vector<E> cases = {
      {"ABS", Op(SQL_CEQ, {Call("ABS", {X()}, -8), WhNum(4)}), Row().Num(1, -4), 1},
      {"ABS of a missing value", Op(SQL_ISNL, {Call("ABS", {X()}, -8)}), Row().Bits(1, MissBits('.')), 1},
      {"REVERSE", Op(SQL_CEQ, {Call("REVERSE", {S()}), WhText("       CBA")}), Row().Chr(2, "ABC"), 1},
      {"UPCASE", Op(SQL_CEQ, {Call("UPCASE", {S()}), WhText("ABC")}), Row().Chr(2, "abc"), 1},
      {"PUT", Op(SQL_CEQ, {Call("PUT", {X(), Fmt("F", 3)}), WhText("  7")}), Row().Num(1, 7), 1},
      {"INPUT", Op(SQL_CEQ, {Call("INPUT", {S(), Fmt("F", 8)}, -8), WhNum(12)}), Row().Chr(2, "12"), 1},
      {"a call over a concatenation", Op(SQL_CEQ, {Call("UPCASE", {Conc20(S(), S())}), WhText("AB        AB")}),
       Row().Chr(2, "ab"), 1},
  };
  for (const E& c : cases) {
    FakeTable t;
    Plan p(t, c.clause);
    ASSERT_EQ(p.rc, 0) << c.what;
    EXPECT_EQ(p.flags, WH_ALL | WH_EVAL2) << c.what << std::hex << " 0x" << p.flags;
    // The same row is tested three times because the call keeps its result buffer in the tree. A
    // later evaluation must not see leftovers of an earlier one.
    for (int round = 0; round < 3; round++) {
      int truth = -1;
      Traps traps;
      EXPECT_EQ(wheval2(p.wh, c.row.data(), &truth), 0) << c.what;
      EXPECT_EQ(truth, c.truth) << c.what;
    }
  }
}

TEST(Pruning, ShiftCompactsAndDropsExtensions) {
  SQLOP* n = nullptr;
  ASSERT_EQ(get_node(&n), 0);
  n->code = SQL_LAND;
  std::vector<SQLOP*> kids;
  for (int i = 0; i < 30; i++) {
    SQLOP* c = nullptr;
    ASSERT_EQ(get_node(&c), 0);
    c->code = SQL_LITN;
    // Children are numbered, and their addresses are also kept in kids, so that the checks below
    // can tell which node moved where.
    c->u.nleaf.nbr = i;
    ASSERT_EQ(set_child(n, i, c), 0);
    kids.push_back(c);
  }
  // Keep 2, 15 and 16; empty every other slot.
  for (int i = 0; i < 30; i++) {
    if (i == 2 || i == 15 || i == 16) continue;
    SQLOP* c = get_child(n, i);
    // The node is freed before its slot is emptied; a slot left filled would point to freed memory
    // while the tree is compacted.
    ASSERT_EQ(free_node(c, nullptr), 0);
    ASSERT_EQ(set_child(n, i, nullptr), 0);
  }
  ASSERT_EQ(shiftnodeargs(n), 0);
  EXPECT_EQ(n->u.node.narg, 3);
  // The order of the survivors must hold: 2, 15 and 16 become 0, 1 and 2.
  EXPECT_EQ(get_child(n, 0), kids[2]);
  EXPECT_EQ(get_child(n, 1), kids[15]);
  EXPECT_EQ(get_child(n, 2), kids[16]);
  // Three children fit into the node itself, so no extension may stay attached, and the final
  // check shows that its memory was returned as well.
  EXPECT_EQ(n->u.node.ext, nullptr);
  EXPECT_EQ(free_tree(&n, nullptr), 0);
  EXPECT_TRUE(AllFree());
}

}  // namespace whinit_test
