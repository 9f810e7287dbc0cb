// The aggregate pass over statements built by hand.
#include "sqlpasstest.h"
#include "sqlsemint.h"

namespace sqlaggr_test {

using sqlpass::V;

// Fixture over two sources, t made by Ds(1) and u by Ds(2). The builders and both sources are
// public because the case tables below hold lambdas that reach them through an Aggr*, which C++
// does not let a derived test class do with protected members.
class Aggr : public sqlpass::Passes {
 protected:
  void SetUp() override {
    // t and u are made again at each SetUp. A test that restarts the fixture in the middle must
    // build its trees afterwards, which is why the case tables hold functions and not ready trees.
    Passes::SetUp();
    t = Ds(1);
    u = Ds(2);
  }

 public:
  SQLOP* A() { return Col("a", t, 1); }
  SQLOP* B() { return Col("b", t, 2); }
  SQLOP* C() { return Col("c", t, 3); }
  // With d the call is a DISTINCT one, which Shape prints as a plus before the argument: SUM(+b).
  SQLOP* Sum(SQLOP* x, bool d = false) { return Call("SUM", x, d); }
  // SELECT ... FROM u WHERE u.k = t.a ...: a subquery over u.
  SQLOP* Kc() { return Col("k", u, 1); }
  // The last argument, true, marks the column as one of an enclosing query: inside a subquery over
  // u it still names a column of t.
  SQLOP* Outer(const char* n, int col) { return Col(n, t, col, true); }
  SQLDS* t = nullptr;
  SQLDS* u = nullptr;
};

TEST_F(Aggr, WhereMovesIntoANewSourceAndHavingBecomesTheFilter) {
  // SELECT a, SUM(b) FROM t WHERE c > 0 GROUP BY a HAVING SUM(b) > 10. The pass rewrites q itself,
  // so q is the AGGR afterwards: slot 1 holds the new source with the WHERE, slot 2 the HAVING,
  // slot 7 the TLST and slot 8 the SLST.
  SQLOP* q = Step({A(), Sum(B())}, {Tabl(t)}, Op(SQL_CGT, C(), Num(0)), {A()}, Op(SQL_CGT, Sum(B()), Num(10)));
  SQLOP* s = Node(SQL_SSEL, {q});
  V log = Run(s);
  EXPECT_EQ(Shape(s),
            "SSEL(AGGR(OBJ(a,SUM(b)),SLCT(OBJ(b),TABL,CGT(c,0)),CGT(SUM(b),10),GRP(a),-,-,-,TLST(SUM(b)),SLST(ss(b))))");
  EXPECT_EQ(gcb->preprc, 0) << ::testing::PrintToString(log);
  // Both calls read the one statistic; the argument column is demanded.
  EXPECT_EQ(K(K(q, 0), 1)->u.symleaf.sym, K(K(q, 7), 0)->u.symleaf.sym);
  // Sharing is tested by the symbol's address, since two separate records of SUM(b) would print
  // alike in Shape.
  EXPECT_EQ(K(K(q, 2), 0)->u.symleaf.sym, K(K(q, 7), 0)->u.symleaf.sym);
  EXPECT_TRUE(K(K(K(q, 1), 0), 0)->u.symleaf.flags & SQL_SYMLF_DEMAND);
  EXPECT_EQ(K(K(q, 7), 0)->u.symleaf.stat_arg, 0);
}

// A summary, ss in the shapes, belongs to an argument and not to a statistic: SUM(b) and AVG(b)
// are two entries of the TLST over one ss(b). A DISTINCT argument gets its own summary in the
// DLST. MAX is the same with and without DISTINCT, so the word is dropped and both calls become
// one statistic.
TEST_F(Aggr, StatisticsShareSummariesPerArgumentAndDistinctState) {
  struct Case {
    const char* what;
    std::function<SQLOP*(Aggr*)> q;
    const char* shape;
  } cases[] = {
      {"SUM(b), AVG(b)", [](Aggr* x) { return x->Step({x->Sum(x->B()), x->Call("AVG", x->B())}, {x->Tabl(x->t)}); },
       "AGGR(OBJ(SUM(b),AVG(b)),SLCT(OBJ(b),TABL),-,-,-,-,-,TLST(SUM(b),AVG(b)),SLST(ss(b)))"},
      {"SUM(DISTINCT b), SUM(b)",
       [](Aggr* x) { return x->Step({x->Sum(x->B(), true), x->Sum(x->B())}, {x->Tabl(x->t)}); },
       "AGGR(OBJ(SUM(+b),SUM(b)),SLCT(OBJ(b),TABL),-,-,-,-,-,TLST(SUM(+b),SUM(b)),SLST(ss(b)),DLST(ss(b)))"},
      {"COUNT(*)", [](Aggr* x) { return x->Step({x->Call("COUNT", x->Star())}, {x->Tabl(x->t)}); },
       "AGGR(OBJ(COUNT(*)),SLCT(OBJ(),TABL),-,-,-,-,-,TLST(COUNT(*)),SLST(ss(*)))"},
      {"MAX(DISTINCT a), MAX(a)",
       [](Aggr* x) { return x->Step({x->Call("MAX", x->A(), true), x->Call("MAX", x->A())}, {x->Tabl(x->t)}); },
       "AGGR(OBJ(MAX(a),MAX(a)),SLCT(OBJ(a),TABL),-,-,-,-,-,TLST(MAX(a)),SLST(ss(a)))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh statement, so a return code or tree of one case cannot reach the
    // next. The pair stays balanced with the calls the framework makes around the test.
    TearDown();
    SetUp();
    SQLOP* q = c.q(this);
    Run(Node(SQL_SSEL, {q}));
    EXPECT_EQ(Shape(q), c.shape);
    EXPECT_EQ(gcb->preprc, 0);
  }
}

TEST_F(Aggr, SummaryBitsAreTheOrOfTheirStatisticsAndTheListsPointBack) {
  SQLOP* q = Step({Sum(B(), true), Sum(B()), Call("COUNT", B()), Call("COUNT", Star())}, {Tabl(t)});
  Run(Node(SQL_SSEL, {q}));
  SQLOP* tl = K(q, 7);
  ASSERT_EQ(N(tl), 4);
  int32_t sum = sqlstss(K(tl, 1)->u.symleaf.sym->u.stat.statpc);
  int32_t cnt = sqlstss(K(tl, 2)->u.symleaf.sym->u.stat.statpc);
  // If the two masks were equal, the OR tested next would prove nothing.
  ASSERT_NE(sum, cnt);
  EXPECT_EQ(K(K(q, 8), 0)->u.symleaf.sym->u.stat.stat_ss, sum | cnt);
  // (list, index) of each statistic's summary: DISTINCT b, b, b, *.
  int want[4][2] = {{1, 0}, {0, 0}, {0, 0}, {0, 1}};
  // stat_dist picks the list, 0 for the SLST and 1 for the DLST, and stat_arg is the entry in that
  // list, counted from 0. SUM(DISTINCT b) is therefore {1, 0}, and COUNT(*), second in the SLST
  // after b, is {0, 1}.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(K(tl, i)->u.symleaf.stat_dist, want[i][0]) << i;
    EXPECT_EQ(K(tl, i)->u.symleaf.stat_arg, want[i][1]) << i;
  }
  // COUNT(*) has no argument expression, so code that reads statexpr has to expect null.
  EXPECT_EQ(K(tl, 3)->u.symleaf.sym->u.stat.statexpr, nullptr);
  // COUNT(*)'s argument carries the source's tag.
  EXPECT_EQ(K(K(q, 1), 1)->tag, 1u);
}

TEST_F(Aggr, AnExpressionArgumentIsComputedOnceByTheSource) {
  // SUM(a + 1) and MAX(a + 1): one calculated column of the source, though
  // the two literals 1 are separate nodes.
  SQLOP* q = Step({Sum(Op(SQL_AADD, A(), Num(1))), Call("MAX", Op(SQL_AADD, A(), Num(1))),
                   Sum(Op(SQL_AADD, A(), Num(2)))},
                  {Tabl(t)});
  Run(Node(SQL_SSEL, {q}));
  SQLOP* sobj = K(K(q, 1), 0);
  // Two columns for three statistics: a + 1, shared by SUM and MAX, and a + 2. The SLST has two
  // entries for the same reason.
  ASSERT_EQ(N(sobj), 2) << Shape(q);
  EXPECT_EQ(K(K(sobj, 0), 1)->code, SQL_AADD);
  EXPECT_TRUE(K(K(sobj, 0), 0)->u.symleaf.flags & SQL_SYMLF_DEMAND);
  SQLOP* tl = K(q, 7);
  ASSERT_EQ(N(tl), 3);
  EXPECT_EQ(K(tl, 0)->u.symleaf.sym->u.stat.statexpr, K(tl, 1)->u.symleaf.sym->u.stat.statexpr);
  EXPECT_NE(K(tl, 0)->u.symleaf.sym->u.stat.statexpr, K(tl, 2)->u.symleaf.sym->u.stat.statexpr);
  EXPECT_EQ(N(K(q, 8)), 2);
}

TEST_F(Aggr, LiteralsCompareByValueNotByRecord) {
  // Makes a text literal whose unused tail bytes are `pad`. Two literals of the same text then
  // differ as raw memory, and only a comparison limited to leng bytes finds them equal.
  auto text = [&](const char* s, char pad) {
    SQLOP* c = Leaf(SQL_LITC);
    memset(c->u.cleaf.string, pad, sizeof c->u.cleaf.string);
    memcpy(c->u.cleaf.string, s, strlen(s));
    c->u.cleaf.c = c->u.cleaf.string;
    c->u.cleaf.leng = (int32_t)strlen(s);
    c->type = (int16_t)strlen(s);
    return c;
  };
  SQLOP* n1 = Num(1.5);
  SQLOP* n2 = Num(1.5);
  memcpy(n2->u.nleaf.ntoken, "1.50    ", 8);  // the spelling does not count
  n2->tag = 7;
  EXPECT_TRUE(comp_expr(Op(SQL_AADD, A(), n1), Op(SQL_AADD, A(), n2)));
  EXPECT_TRUE(comp_expr(text("ab", 'x'), text("ab", 'y')));
  EXPECT_FALSE(comp_expr(text("ab", ' '), text("ac", ' ')));
  EXPECT_FALSE(comp_expr(Num(1), Num(2)));
  EXPECT_FALSE(comp_expr(A(), B()));
  // The operator counts as well as the operands: a + 1 and a - 1 differ only in their code.
  EXPECT_FALSE(comp_expr(Op(SQL_AADD, A(), Num(1)), Op(SQL_ASUB, A(), Num(1))));
}

TEST_F(Aggr, StatisticsWhereTheyAreNotAllowed) {
  struct Case {
    const char* what;
    std::function<SQLOP*(Aggr*)> q;
    const char* message;
  } cases[] = {
      {"SUM(MAX(a))", [](Aggr* x) { return x->Step({x->Sum(x->Call("MAX", x->A()))}, {x->Tabl(x->t)}); },
       "inside the argument of another statistic"},
      {"SUM(x) with x = SUM(a) AS x",
       [](Aggr* x) { return x->Step({x->Item("x", 1, x->Sum(x->A())), x->Sum(x->Calc("x"))}, {x->Tabl(x->t)}); },
       "inside the argument of another statistic"},
      {"WHERE SUM(a) > 1",
       [](Aggr* x) { return x->Step({x->A()}, {x->Tabl(x->t)}, x->Op(SQL_CGT, x->Sum(x->A()), x->Num(1))); },
       "cannot be used in a WHERE or GROUP BY"},
      {"WHERE x > 1, x = SUM(a)",
       [](Aggr* x) {
         return x->Step({x->Item("x", 1, x->Sum(x->A()))}, {x->Tabl(x->t)},
                        x->Op(SQL_CGT, x->Calc("x"), x->Num(1)));
       },
       "cannot be used in a WHERE or GROUP BY"},
      {"GROUP BY SUM(a)",
       [](Aggr* x) { return x->Step({x->A()}, {x->Tabl(x->t)}, nullptr, {x->Sum(x->A())}); },
       "cannot be used in a WHERE or GROUP BY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    V log = Run(Node(SQL_SSEL, {c.q(this)}));
    // The message must come exactly once, whether the statistic stands there directly or is
    // reached through the name of a select item.
    EXPECT_EQ(Lines(log, c.message), 1) << ::testing::PrintToString(log);
    // Only the error bits are compared, so other bits in preprc do not matter here.
    EXPECT_EQ(gcb->preprc & SQL_PRE_ERROR, SQL_PRE_ERROR);
  }
}

TEST_F(Aggr, ALongChainOfCalculatedColumnsIsCheckedWithoutRecursion) {
  // x0 = SUM(a), x1 = x0 + 1, ... ; WHERE the last > 1.
  constexpr int kLen = 1000;
  SQLOP* obj = Node(SQL_OBJ, {Item("x0", 1, Sum(A()))});
  char name[16];
  for (int i = 1; i < kLen; ++i) {
    snprintf(name, sizeof name, "x%d", i - 1);
    SQLOP* prev = Calc(name);
    snprintf(name, sizeof name, "x%d", i);
    sqlset(gcb, obj, -1, Item(name, i + 1, Op(SQL_AADD, prev, Num(1))));
  }
  // The loop leaves "x999" in name, so the WHERE uses the last item, and the check has to follow
  // 999 links back to find SUM(a) in x0.
  SQLOP* q = Node(SQL_SLCT, {obj, Tabl(t), Op(SQL_CGT, Calc(name), Num(1))});
  V log = Run(Node(SQL_SSEL, {q}));
  EXPECT_EQ(Lines(log, "cannot be used in a WHERE or GROUP BY"), 1);
  EXPECT_EQ(q->code, SQL_SLCT);  // the step is left
}

TEST_F(Aggr, DistinctWithStatisticsIsADistinctStepOverTheAggregation) {
  // The step is passed as SQL_SELU. It stays on top to drop duplicate rows, and the grouping moves
  // into an AGGR below it.
  SQLOP* q = Step({A(), Call("COUNT", Star())}, {Tabl(t)}, nullptr, {A()}, nullptr, SQL_SELU);
  SQLOP* s = Node(SQL_SSEL, {q});
  Run(s);
  EXPECT_EQ(Shape(s),
            "SSEL(SELU(OBJ(a,COUNT(*)),AGGR(OBJ(a,COUNT(*)),SLCT(OBJ(),TABL),-,GRP(a),-,-,-,TLST(COUNT(*)),SLST(ss(*)))))");
  EXPECT_NE(K(K(q, 0), 1), K(K(K(q, 1), 0), 1));  // copies
}

TEST_F(Aggr, GroupByWithoutStatistics) {
  SQLOP* top = Step({A()}, {Tabl(t)}, nullptr, {A()});
  SQLOP* s = Node(SQL_SSEL, {top});
  V log = Run(s);
  EXPECT_EQ(Shape(s), "SSEL(SORT(OBJ(),SLCT(OBJ(a),TABL),-,ORDR(ASC(a))))");
  // Outside a subquery the grouping still orders the rows, so it becomes a SORT on a, with a note
  // in the log.
  EXPECT_EQ(Lines(log, "read as an ORDER BY"), 1);
  TearDown();
  SetUp();
  SQLOP* sub = Step({Kc()}, {Tabl(u)}, nullptr, {Kc()}, Op(SQL_CGT, Kc(), Num(1)));
  SQLOP* outer = Step({A()}, {Tabl(t)}, Node(SQL_EXST, {sub}));
  log = Run(Node(SQL_SSEL, {outer}));
  // In a subquery the order of rows has no use, so the GROUP BY disappears and its HAVING k > 1
  // becomes the WHERE of the plain step.
  EXPECT_EQ(Shape(sub), "SLCT(OBJ(k),TABL,CGT(k,1))");
  EXPECT_EQ(Lines(log, "in a subquery is ignored"), 1);
  EXPECT_EQ(gcb->preprc, 0);
}

TEST_F(Aggr, GroupByItemsOfAnEnclosingQueryAreDropped) {
  SQLOP* all = Step({Call("MAX", Kc())}, {Tabl(u)}, nullptr, {Outer("a", 1)});
  SQLOP* some = Step({Call("MAX", Kc())}, {Tabl(u)}, nullptr, {Outer("a", 1), Kc(), Outer("b", 2)});
  SQLOP* q = Step({A()}, {Tabl(t)}, Op(SQL_LAND, Node(SQL_EXST, {all}), Node(SQL_EXST, {some})));
  V log = Run(Node(SQL_SSEL, {q}));
  // With its only item gone the whole GROUP BY goes, and slot 3 is empty. `some` keeps k, so it
  // remains grouped and gets the other note.
  EXPECT_EQ(Shape(all), "AGGR(OBJ(MAX(k)),SLCT(OBJ(k),TABL),-,-,-,-,-,TLST(MAX(k)),SLST(ss(k)))");
  EXPECT_EQ(Shape(K(some, 3)), "GRP(k)");
  EXPECT_EQ(Lines(log, "Every GROUP BY item refers to an enclosing query"), 1);
  EXPECT_EQ(Lines(log, "GROUP BY items that refer to an enclosing query are dropped"), 1);
}

TEST_F(Aggr, ASubquerysStatisticBelongsToItsOwnStep) {
  SQLOP* sub = Step({Call("MAX", Kc())}, {Tabl(u)});
  SQLOP* q = Step({A(), sub}, {Tabl(t)});
  Run(Node(SQL_SSEL, {q}));
  // MAX(k) turns only sub into an AGGR. The outer step has no statistic of its own, so it keeps
  // its code and its two children.
  EXPECT_EQ(q->code, SQL_SLCT);
  EXPECT_EQ(sub->code, SQL_AGGR);
  EXPECT_EQ(N(q), 2);
}

}  // namespace sqlaggr_test
