// Evaluation lists, key references and output list copies.
#include "sqldfrint.h"
#include "sqlds.h"
#include "sqlpasstest.h"
#include "sqlsemint.h"

namespace sqldfrel_test {

using sqlpass::V;

// Builds operation trees by hand, or takes them through the earlier passes with Query, calls the
// dfr_ functions on them directly, and compares the resulting trees as Shape text. SetUp makes the
// table t first, because the column helpers A and B refer to it. The tests share gcb, whose preprc
// gathers error bits, so a test that checks several cases has to start afresh or clear it between
// them.
class DfrEval : public sqlpass::Passes {
 protected:
  void SetUp() override {
    Passes::SetUp();
    t = Ds(1);
  }

 public:
  SQLOP* A() { return Col("a", t, 1); }
  SQLOP* B() { return Col("b", t, 2); }
  // SELECT items FROM t, through the passes up to the aggregate pass.
  SQLOP* Query(std::initializer_list<SQLOP*> items, std::initializer_list<SQLOP*> grp = {}) {
    SQLOP* q = Step(items, {Tabl(t)}, nullptr, grp);
    // The passes rewrite the step in place, so q stays usable after Run; with a statistic among
    // its items its code has become SQL_AGGR.
    Run(Node(SQL_SSEL, {q}));
    return q;
  }
  // An input step reading a and b of t.
  SQLOP* Input() { return Node(SQL_SLCT, {Node(SQL_OBJ, {A(), B()}), Tabl(t)}); }
  // A calculated column over `e`, answering its SYM leaf.
  SQLOP* Calc(SQLOP* e) { return sqltmx(gcb, e, nullptr, 0, nullptr, 0); }
  // The calculated columns of an evaluation list by their expressions.
  std::string Pairs(const SQLOP* list) {
    std::string r;
    // Kid 1 of a pair is its expression; kid 0, the reference, is left out. An empty list gives an
    // empty string.
    for (int i = 0; i < N(list); ++i) r += (i ? " " : "") + Shape(K(K(list, i), 1));
    return r;
  }
  SQLDS* t = nullptr;
};

TEST_F(DfrEval, PositionsMustBeWholeNumbersWithinTheList) {
  const double miss = std::nan("");
  // 1e30 is a whole number but fits no int: its message shows 2147483647, so the position must be
  // capped and not just cast.
  struct Case {
    double ii;
    int sort;
    const char* message;
  } cases[] = {
      {0, 1, "An ORDER BY position must be a whole number greater than 0"},
      {-1, 1, "An ORDER BY position must be a whole number greater than 0"},
      {1.5, 1, "An ORDER BY position must be a whole number greater than 0"},
      {miss, 1, "An ORDER BY position must be a whole number greater than 0"},
      {0, 0, "A GROUP BY position must be a whole number greater than 0"},
      {3, 1, "The select list has 2 items; ORDER BY position 3 lies beyond it"},
      {3, 0, "The select list has 2 items; GROUP BY position 3 lies beyond it"},
      {1e30, 1, "The select list has 2 items; ORDER BY position 2147483647 lies beyond it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ii) + (c.sort ? " ORDER BY" : " GROUP BY"));
    // A fresh fixture for each case, so that the error bit of one case cannot satisfy the check of
    // the next.
    TearDown();
    SetUp();
    SQLOP* q = Query({A(), B()});
    SQLOP* key = Num(c.ii);
    HookLines hook;
    dfr_temp(gcb, key, K(q, 0), c.ii, K(q, 1), c.sort);
    EXPECT_EQ(Lines(hook.Texts(), c.message), 1) << ::testing::PrintToString(hook.Texts());
    EXPECT_EQ(gcb->preprc & SQL_PRE_ERROR, SQL_PRE_ERROR);
    // A refused key stays the literal it was.
    EXPECT_EQ(key->code, SQL_LITN);
  }
}

TEST_F(DfrEval, APositionNamesItsOutputColumn) {
  SQLOP* in = Input();
  SQLOP* q = Node(SQL_SLCT, {Node(SQL_OBJ, {A(), Op(SQL_AADD, B(), Num(1))}), in});
  // Adds c behind a and b+1, which makes it position 3, the one k3 asks for.
  sqltmxa(gcb, Op(SQL_AMUL, A(), Num(2)), "c", 1, K(q, 0), -1);
  SQLOP* k1 = Num(1);
  SQLOP* k2 = Num(2);
  SQLOP* k3 = Num(3);
  HookLines hook;
  // The keys are literals that dfr_temp rewrites in place, so the same pointers are examined
  // afterwards.
  dfr_temp(gcb, k1, K(q, 0), 1, in, 1);
  dfr_temp(gcb, k2, K(q, 0), 2, in, 1);
  dfr_temp(gcb, k3, K(q, 0), 3, in, 0);
  EXPECT_EQ(gcb->preprc, 0) << ::testing::PrintToString(hook.Texts());
  EXPECT_EQ(Shape(k1), "a");
  EXPECT_EQ(Shape(k3), "c");
  // An unnamed expression moved into the input as a demanded column.
  ASSERT_EQ(k2->code, SQL_SYM);
  // The select item has become the same reference as the key: both read the one column computed in
  // the input.
  EXPECT_EQ(Shape(K(K(q, 0), 1)), Shape(k2));
  SQLOP* moved = K(K(in, 0), N(K(in, 0)) - 1);
  EXPECT_EQ(Shape(moved), "ASGN(" + Shape(k2) + ",AADD(b,1))");
  EXPECT_TRUE(K(moved, 0)->u.symleaf.flags & SQL_SYMLF_DEMAND);
}

TEST_F(DfrEval, AGroupByPositionOverAStatisticIsRefused) {
  SQLOP* q = Query({Item("s", 1, Call("SUM", A())), B()}, {Num(1)});
  ASSERT_EQ(q->code, SQL_AGGR);
  // The key must be the one in the step's own group list, kid 3, as the passes left it.
  SQLOP* key = K(K(q, 3), 0);
  HookLines hook;
  dfr_temp(gcb, key, K(q, 0), 1, K(q, 1), 0);
  EXPECT_EQ(Lines(hook.Texts(), "A GROUP BY item names a select item that holds a statistic"), 1);
  EXPECT_EQ(gcb->preprc & SQL_PRE_ERROR, SQL_PRE_ERROR);
  // Column 2 of the output is a column of the input: no complaint.
  gcb->preprc = 0;
  HookLines again;
  dfr_temp(gcb, Num(2), K(q, 0), 2, K(q, 1), 0);
  EXPECT_EQ(gcb->preprc, 0) << ::testing::PrintToString(again.Texts());
}

TEST_F(DfrEval, AnExpressionKeyBecomesAColumnOfTheInput) {
  SQLOP* q = Node(SQL_SLCT, {Node(SQL_OBJ, {A()}), Input()});
  SQLOP* grp = Node(SQL_GRP, {Op(SQL_AADD, A(), B())});
  sqlset(gcb, q, 3, grp);
  // Here the list passed is the group list itself and the key its item 1. The key is replaced in
  // its slot, so it is read again through grp below.
  dfr_temp(gcb, K(grp, 0), grp, 1, K(q, 1), 0);
  EXPECT_EQ(gcb->preprc, 0);
  ASSERT_EQ(K(grp, 0)->code, SQL_SYM);
  EXPECT_EQ(Shape(K(K(q, 1), 0)), "OBJ(a,b,ASGN(" + Shape(K(grp, 0)) + ",AADD(a,b)))");
}

TEST_F(DfrEval, EachCalculatedColumnIsPlacedOnceAfterThoseItUses) {
  SQLOP* c = Calc(Op(SQL_AADD, A(), Num(1)));
  SQLOP* d = Calc(Op(SQL_AMUL, sqlcpy(gcb, c), Num(2)));
  SQLOP* e = Calc(Op(SQL_ASUB, sqlcpy(gcb, d), sqlcpy(gcb, c)));
  // The list names e before d and leaves out c. The order c, d, e expected below therefore comes
  // from what each expression uses: e = d - c needs both, and d = c * 2 needs c. c is used twice
  // but placed once.
  SQLOP* low = Node(SQL_SLCT, {Node(SQL_OBJ, {sqlcpy(gcb, e), sqlcpy(gcb, d)}), Tabl(t)});
  dfr_sym(gcb, low, 0, 6, SQL_OBJE);
  EXPECT_EQ(Pairs(K(low, 6)), "AADD(a,1) AMUL(" + Shape(c) + ",2) ASUB(" + Shape(d) + "," + Shape(c) + ")");
  EXPECT_EQ(K(low, 6)->code, SQL_OBJE);
  // The pair shares the column's expression; the reference is a copy.
  EXPECT_EQ(K(K(K(low, 6), 0), 1), c->u.symleaf.sym->u.asgn.expr);
  // The step above uses d and e again, but both were placed in low.
  SQLOP* up = Node(SQL_SLCT, {Node(SQL_OBJ, {sqlcpy(gcb, d)}), low, Op(SQL_CGT, sqlcpy(gcb, e), Num(0))});
  dfr_sym(gcb, up, 0, 6, SQL_OBJE);
  dfr_sym(gcb, up, 2, 5, SQL_ERLY);
  EXPECT_EQ(N(up), 3);  // nothing left to place: no lists made
}

TEST_F(DfrEval, ValuesHandedToASubqueryArePlacedButNotItsInside) {
  SQLOP* c = Calc(Op(SQL_AADD, A(), Num(1)));
  SQLOP* inner = Calc(Op(SQL_AADD, B(), Num(2)));
  SQLOP* sub = Node(SQL_SLCT, {Node(SQL_OBJ, {sqlcpy(gcb, inner)}), Tabl(t)});
  // Kid 0 of the SUBC is the subquery's step and kid 1 the value handed to it; only c, the value,
  // belongs to the outer step.
  SQLOP* step = Node(SQL_SLCT, {Node(SQL_OBJ, {A()}), Tabl(t), Node(SQL_EXST, {Node(SQL_SUBC, {sub, sqlcpy(gcb, c)})})});
  dfr_sym(gcb, step, 2, 5, SQL_ERLY);
  EXPECT_EQ(Pairs(K(step, 5)), "AADD(a,1)");
  EXPECT_FALSE(inner->u.symleaf.sym->symflags & SQL_SYMF_PLACED);
}

TEST_F(DfrEval, CalculatedColumnsNestDeeperThanFiftyLevelsAreRefused) {
  // The two lengths lie on either side of the limit. Depth counts from 0 at the top column, so in
  // a chain of 51 the innermost column is at depth 50 and is still placed; in a chain of 52 it is
  // at depth 51 and is refused. Either way 51 columns reach the list.
  for (int len : {51, 52}) {
    SCOPED_TRACE(len);
    TearDown();
    SetUp();
    SQLOP* top = A();
    std::vector<SQLOP*> chain;
    for (int i = 0; i < len; ++i) {
      top = Calc(Op(SQL_AADD, i ? sqlcpy(gcb, top) : top, Num(1)));
      chain.push_back(top);
    }
    SQLOP* list = Leaf(SQL_OBJE);
    HookLines hook;
    dfr_expr(gcb, list, top, top->u.symleaf.sym, 0);
    int refused = Lines(hook.Texts(), "nested deeper than 50 levels");
    EXPECT_EQ(refused, len == 52 ? 1 : 0);
    EXPECT_EQ(N(list), 51);
    EXPECT_EQ(bool(chain[0]->u.symleaf.sym->symflags & SQL_SYMF_PLACED), len == 51);
    // This refusal shows in its message alone; the error bit stays clear, unlike after a bad
    // position.
    EXPECT_EQ(gcb->preprc & SQL_PRE_ERROR, 0);
  }
}

TEST_F(DfrEval, OutputListsCopiedFromTheInputOrTheStepAbove) {
  SQLOP* q = Query({A(), Op(SQL_AADD, B(), Num(1)), Item("c", 1, Op(SQL_AMUL, A(), Num(2)))});
  // The three empty slots are to be filled from the input's list; the 9 already present must
  // survive.
  SQLOP* sort = Node(SQL_SORT, {Node(SQL_OBJ, {nullptr, nullptr, nullptr, Num(9)}), q});
  dfr_copyobj(gcb, sort);
  // The unnamed b+1 was turned into an assignment in q, so that the sort can refer to its result
  // by the SYM on the left.
  SQLOP* made = K(K(K(q, 0), 1), 0);
  ASSERT_EQ(K(K(q, 0), 1)->code, SQL_ASGN);
  EXPECT_TRUE(made->u.symleaf.flags & SQL_SYMLF_DEMAND);
  EXPECT_EQ(Shape(K(sort, 0)), "OBJ(a," + Shape(made) + ",c,9)");
  // The sort gets a node of its own, not the one in the input's list.
  EXPECT_NE(K(K(sort, 0), 0), K(K(q, 0), 0));

  SQLOP* below = Node(SQL_SLCT, {Tabl(t)});
  *sqlsem::KidSlot(below, 0) = nullptr;
  // Now the list goes downwards, from a step to its input. The columns a and c are copied, but b+1
  // is computed above, so its slot below stays empty.
  SQLOP* from = Node(SQL_SLCT, {Node(SQL_OBJ, {A(), Op(SQL_AADD, B(), Num(1)), K(K(q, 0), 2)}), below});
  dfr_cloneobj(gcb, from, below);
  EXPECT_EQ(Shape(K(below, 0)), "OBJ(a,-,c)");
  EXPECT_TRUE(K(K(below, 0), 2)->u.symleaf.flags & SQL_SYMLF_DEMAND);
}

}  // namespace sqldfrel_test
