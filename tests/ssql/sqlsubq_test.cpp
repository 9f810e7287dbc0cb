// The subquery pass over statements built by hand.
#include "sqlpasstest.h"
#include "sqlsemint.h"

namespace sqlsubq_test {

using sqlpass::V;

// Each test builds a statement tree by hand over tables a, b and c, runs the passes, then checks
// two results: the rewritten tree, read as text through Shape, and the chain of entries that
// starts at gcb->subq. In a query node child 0 is the select list, child 1 the source and child 2
// the WHERE, so K(q, 2) is the rewritten condition.
class Subq : public sqlpass::Passes {
 protected:
  void SetUp() override {
    Passes::SetUp();
    a = Ds(1);
    b = Ds(2);
    c = Ds(3);
  }

 public:
  // The column builders make a new leaf on each call, so one column used twice in a tree is two
  // nodes. Passing outer = true marks the leaf as a reference to an enclosing query.
  SQLOP* X() { return Col("x", a, 1); }
  SQLOP* Ak(bool outer = false) { return Col("ak", a, 2, outer); }
  SQLOP* Y() { return Col("y", b, 1); }
  SQLOP* Bk(bool outer = false) { return Col("bk", b, 2, outer); }
  SQLOP* Ck() { return Col("ck", c, 1); }
  SQLOP* Eq(SQLOP* l, SQLOP* r) { return Op(SQL_CEQ, l, r); }
  SQLOP* Exists(SQLOP* q) { return Node(SQL_EXST, {q}); }
  // SELECT x FROM a WHERE w.
  SQLOP* Top(SQLOP* w, std::initializer_list<SQLOP*> items = {}) {
    SQLOP* q = items.size() ? Step(items, {Tabl(a)}, w) : Step({X()}, {Tabl(a)}, w);
    root = Node(SQL_SSEL, {q});
    return q;
  }
  // Counts the entries nested below e at any depth, without e itself; null gives 0. A root holding
  // one entry that holds another gives 1 + 1 = 2.
  static int Entries(const SQLSUBQ* e) {
    int n = 0;
    for (const SQLSUBQ* i = e ? e->iq : nullptr; i; i = i->next_iq) n += 1 + Entries(i);
    return n;
  }
  SQLDS *a = nullptr, *b = nullptr, *c = nullptr;
  SQLOP* root = nullptr;
};

// Only these two pairs are plain membership tests: equal to some y, or different from every y. The
// other comparisons keep their quantifier node inside the SUBC.
TEST_F(Subq, EqualAnyAndNotEqualAllBecomeInAndNotIn) {
  struct Case {
    const char* what;
    int cmp, quant;
    const char* where;
  } cases[] = {
      {"x = ANY", SQL_CEQ, SQL_SANY, "IN(x,SUBC(SLCT(OBJ(y),TABL)))"},
      {"x <> ALL", SQL_CNE, SQL_SALL, "NIN(x,SUBC(SLCT(OBJ(y),TABL)))"},
      {"x > ANY", SQL_CGT, SQL_SANY, "CGT(x,SUBC(SANY(SLCT(OBJ(y),TABL))))"},
      {"x = ALL", SQL_CEQ, SQL_SALL, "CEQ(x,SUBC(SALL(SLCT(OBJ(y),TABL))))"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A fresh control block for each case keeps the entries and the preprc bits of one case out of
    // the next. The trees must therefore be built after SetUp.
    TearDown();
    SetUp();
    SQLOP* sub = Step({Y()}, {Tabl(b)});
    SQLOP* q = Top(Op(k.cmp, X(), Node(k.quant, {sub})));
    V log = Run(root, true);
    EXPECT_EQ(Shape(K(q, 2)), k.where);
    ASSERT_NE(gcb->subq, nullptr);
    EXPECT_EQ(gcb->subq->q, q);
    ASSERT_EQ(Entries(gcb->subq), 1);
    EXPECT_EQ(gcb->subq->iq->q, K(K(q, 2), 1));  // the SUBC
    EXPECT_EQ(gcb->subq->iq->class_, 0);
    EXPECT_EQ(gcb->preprc, 0) << ::testing::PrintToString(log);
  }
}

TEST_F(Subq, ACorrelatedExistsTakesTheOuterColumnAsAParameter) {
  // Two references to one column share the parameter, whatever their
  // links hold.
  SQLOP* again = Ak(true);
  // With these links the two ak leaves differ as raw nodes. A match that looked at the links would
  // give the second one its own parameter, and the shape would show P2.
  again->tmpptr = this;
  again->next = again;
  SQLOP* sub = Step({Y()}, {Tabl(b)}, Op(SQL_LAND, Eq(Bk(), Ak(true)), Eq(Y(), again)));
  SQLOP* q = Top(Exists(sub));
  Run(root, true);
  EXPECT_EQ(Shape(K(q, 2)), "EXST(SUBC(SLCT(OBJ(y),TABL,LAND(CEQ(bk,P1),CEQ(y,P1))),ak))");
  // The SUBC holds the query as child 0 and the parameter values after it, so P1 inside the query
  // stands for child 1.
  SQLOP* parm = K(K(K(q, 2), 0), 1);
  EXPECT_EQ(parm->tag, 1u);  // the outer query's own value
  EXPECT_FALSE(parm->u.symleaf.flags & SQL_SYMLF_CORR);
  const SQLSUBQ* e = gcb->subq->iq;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->class_, SQL_SUBQ_CORR);
  EXPECT_EQ(e->ex, K(q, 2));
  // an and an_i locate the expression from above: child an_i of an is ex, here child 2 of q.
  EXPECT_EQ(e->an, q);
  EXPECT_EQ(e->an_i, 2);
  EXPECT_EQ(e->oq, gcb->subq);
  EXPECT_TRUE(K(q, 2)->nodeflags & 2);
  EXPECT_EQ(gcb->preprc, 0);
}

// A subquery that is a direct AND term of the WHERE adds nothing to the class; one under OR or
// NOT, or in the select list, adds 4.
TEST_F(Subq, WhereTheSubqueryStandsSetsClassFour) {
  struct Case {
    const char* what;
    // The builder takes the fixture as an argument and runs inside the loop, so its nodes belong
    // to the statement that SetUp has just started.
    std::function<SQLOP*(Subq*, SQLOP*)> q;
    int nottop;
  } cases[] = {
      {"WHERE EXISTS", [](Subq* x, SQLOP* s) { return x->Top(x->Exists(s)); }, 0},
      {"WHERE p AND EXISTS",
       [](Subq* x, SQLOP* s) { return x->Top(x->Op(SQL_LAND, x->Eq(x->X(), x->Num(1)), x->Exists(s))); }, 0},
      {"WHERE p OR EXISTS",
       [](Subq* x, SQLOP* s) { return x->Top(x->Op(SQL_LOR, x->Eq(x->X(), x->Num(1)), x->Exists(s))); }, 4},
      {"WHERE NOT EXISTS AND p",
       [](Subq* x, SQLOP* s) {
         return x->Top(x->Op(SQL_LAND, x->Node(SQL_LNOT, {x->Exists(s)}), x->Eq(x->X(), x->Num(1))));
       },
       4},
      {"select list", [](Subq* x, SQLOP* s) { return x->Top(nullptr, {x->X(), s}); }, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TearDown();
    SetUp();
    // MAX puts SQL_SUBQ_AGGR in every expected class, and with no outer column in the subquery the
    // correlation bit must stay off.
    k.q(this, Step({Call("MAX", Y())}, {Tabl(b)}));
    Run(root, true);
    ASSERT_EQ(Entries(gcb->subq), 1);
    EXPECT_EQ(gcb->subq->iq->class_, SQL_SUBQ_AGGR | k.nottop);
  }
}

// Parameters are numbered per query. The inner P1 gets its value from the middle query's own P1,
// which in turn gets ak from the top query; the inner P2 is bk, taken straight from the middle
// query.
TEST_F(Subq, AnOuterColumnTwoLevelsDownIsHandedThroughTheMiddleQuery) {
  // SELECT x FROM a WHERE EXISTS (SELECT y FROM b WHERE EXISTS
  //   (SELECT ck FROM c WHERE ck = a.ak AND ck = b.bk))
  SQLOP* inner = Step({Ck()}, {Tabl(c)}, Op(SQL_LAND, Eq(Ck(), Ak(true)), Eq(Ck(), Bk(true))));
  SQLOP* middle = Step({Y()}, {Tabl(b)}, Exists(inner));
  SQLOP* q = Top(Exists(middle));
  V log = Run(root, true);
  EXPECT_EQ(Shape(K(q, 2)),
            "EXST(SUBC(SLCT(OBJ(y),TABL,EXST(SUBC(SLCT(OBJ(ck),TABL,LAND(CEQ(ck,P1),CEQ(ck,P2))),P1,bk))),ak))");
  EXPECT_EQ(Entries(gcb->subq), 2);
  const SQLSUBQ* mid = gcb->subq->iq;
  // The middle query's class stays 0 although its SUBC carries ak, since that parameter is there
  // only to be passed on.
  EXPECT_EQ(mid->class_, 0);  // only the nested query refers outward
  EXPECT_EQ(mid->iq->class_, SQL_SUBQ_CORR);
  EXPECT_EQ(mid->iq->oq, mid);
  EXPECT_EQ(gcb->preprc, 0) << ::testing::PrintToString(log);
}

TEST_F(Subq, AQuerysNewNodeIsKnownToTheEntriesInsideIt) {
  // x = ANY (SELECT y FROM b WHERE EXISTS (SELECT ck FROM c WHERE ck = b.bk)):
  // the query moves into the quantifier's node; the nested entry's
  // grandparent is that node.
  SQLOP* inner = Step({Ck()}, {Tabl(c)}, Eq(Ck(), Bk(true)));
  SQLOP* sub = Step({Y()}, {Tabl(b)}, Exists(inner));
  SQLOP* quant = Node(SQL_SANY, {sub});
  SQLOP* q = Top(Eq(X(), quant));
  Run(root, true);
  EXPECT_EQ(Shape(K(q, 2)), "IN(x,SUBC(SLCT(OBJ(y),TABL,EXST(SUBC(SLCT(OBJ(ck),TABL,CEQ(ck,P1)),bk)))))");
  const SQLSUBQ* e = gcb->subq->iq;
  ASSERT_NE(e->iq, nullptr);
  // The address to expect is quant, not sub, and position 2 is the WHERE of the moved query, where
  // the nested EXST hangs.
  EXPECT_EQ(e->iq->an, quant);
  EXPECT_EQ(e->iq->an_i, 2);
  EXPECT_TRUE(e->iq->class_ & SQL_SUBQ_CORR);
}

// The tree handed to Run is the query step itself with no SSEL above it; it still becomes the root
// entry, and its EXISTS is rewritten as usual.
TEST_F(Subq, AQueryStandingAloneIsTheRoot) {
  SQLOP* sub = Step({Y()}, {Tabl(b)}, Eq(Bk(), Ak(true)));
  SQLOP* q = Step({X()}, {Tabl(a)}, Exists(sub));
  Run(q, true);
  ASSERT_NE(gcb->subq, nullptr);
  EXPECT_EQ(gcb->subq->q, q);
  EXPECT_EQ(Entries(gcb->subq), 1);
  EXPECT_EQ(Shape(K(q, 2)), "EXST(SUBC(SLCT(OBJ(y),TABL,CEQ(bk,P1)),ak))");
}

// A query in the FROM list adds no entry, whether it stands beside a table or is the only source.
TEST_F(Subq, ADerivedTableIsNoEntry) {
  SQLOP* derived = Step({Y()}, {Tabl(b)});
  SQLOP* q = Step({X()}, {Tabl(a), derived});
  root = Node(SQL_SSEL, {q});
  Run(root, true);
  ASSERT_NE(gcb->subq, nullptr);
  EXPECT_EQ(gcb->subq->q, q);
  EXPECT_EQ(Entries(gcb->subq), 0);
  TearDown();
  SetUp();
  SQLOP* alone = Step({Y()}, {Tabl(b)});
  q = Step({X()}, {alone});
  Run(Node(SQL_SSEL, {q}), true);
  EXPECT_EQ(Entries(gcb->subq), 0);
}

TEST_F(Subq, AStatementWithoutAQueryHasNoList) {
  // The SSEL holds a bare item list instead of a query step, and the pass is called directly. The
  // two helpers must also accept a null entry and raise no error bit.
  gcb->sqltree = Node(SQL_SSEL, {Node(SQL_OBJ, {Num(1)})});
  sqlsubq(gcb);
  EXPECT_EQ(gcb->subq, nullptr);
  do_subq(gcb, nullptr);
  promote_corr(gcb, nullptr);
  EXPECT_EQ(gcb->preprc, 0);
}

// bk is marked as an outer column in the topmost query, so no enclosing query can supply it. The
// message must appear exactly once.
TEST_F(Subq, AnOuterReferenceNoQueryHoldsIsAnError) {
  Top(Eq(X(), Bk(true)));
  V log = Run(root, true);
  EXPECT_EQ(Lines(log, "Column bk is a reference to an enclosing query"), 1) << ::testing::PrintToString(log);
  EXPECT_EQ(gcb->preprc & SQL_PRE_ERROR, SQL_PRE_ERROR);
}

}  // namespace sqlsubq_test
