// The deferral pass over statements built by hand: the passes before it
// run as the compile pipeline runs them, then sqldfr, and the tree is
// printed compactly.  Also the sort hand-off to a fake table engine, the
// outer-join rules of the WHERE pull-down and deep conditions.
#include <cstring>

#include "sqldfrint.h"
#include "sqlds.h"
#include "sqlpasstest.h"
#include "sqlsemint.h"
#include "xh.h"
#include "xo.h"
#include "fnc.h"

namespace sqldfr_test {

using sqlpass::V;

bool IsNullSlot(const SQLOP* t, int i) {
  const SQLOP* c = sqwget(t, i);
  return !c || c->code == SQL_NULL;
}

// The fake engine's order entry: what it was asked and what it answers.
struct Asked {
  int calls = 0, threads = 0;
  std::vector<int32_t> keys;
  int32_t answer = 0;
  int32_t out = 1;
};
Asked* asked = nullptr;

int32_t FakeOrder(void*, int32_t mode, int32_t n, int32_t* keys, int32_t* out) {
  ++asked->calls;
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(*out, n);
  asked->keys.assign(keys, keys + n);
  *out = asked->out;
  return asked->answer;
}
int32_t FakeThreads(void*, int32_t count) {
  asked->threads = count;
  return 0;
}

class Deferral : public sqlpass::Passes {
 protected:
  void SetUp() override {
    Passes::SetUp();
    t = Ds(1);
    u = Ds(2);
    asked = &ask;
    entries = static_cast<XHENTRY*>(calloc(1, sizeof(XHENTRY)));
    entries->yoeordr = reinterpret_cast<xhslot_t>(reinterpret_cast<void (*)()>(&FakeOrder));
    entries->yosthcnt = reinterpret_cast<xhslot_t>(reinterpret_cast<void (*)()>(&FakeThreads));
    fid = static_cast<XO_FID*>(calloc(1, sizeof(XO_FID)));
    memcpy(fid->eye, "OFID", 4);
    fid->entries = entries;
  }
  void TearDown() override {
    free(fid);
    free(entries);
    asked = nullptr;
    Passes::TearDown();
  }

 public:
  SQLOP* A() { return Col("a", t, 1); }
  SQLOP* B() { return Col("b", t, 2); }
  SQLOP* C() { return Col("c", t, 3); }
  SQLOP* Ub() { return Col("ub", u, 2); }
  SQLOP* Uk() { return Col("k", u, 1); }
  SQLOP* Cmp(int code, SQLOP* l, double v) { return Op(code, l, Num(v)); }
  SQLOP* And(SQLOP* l, SQLOP* r) { return Op(SQL_LAND, l, r); }
  SQLOP* Or(SQLOP* l, SQLOP* r) { return Op(SQL_LOR, l, r); }
  // t JOIN u (inner) or t LEFT/RIGHT/FULL JOIN u ON `on`.
  SQLOP* Join(SQLOP* on, int jds = 0) {
    SQLOP* j = Node(jds ? SQL_OTRJ : SQL_JOIN, {nullptr, Node(SQL_FROM, {Tabl(t), Tabl(u)})});
    if (on) sqlset(gcb, j, 2, on);
    if (jds) {
      SQLOP* tag = Leaf(SQL_JTAG);
      tag->u.jtag.jds = jds;
      tag->u.jtag.tagfrom = jds == 1 ? 1 : jds == 2 ? 2 : 3;
      sqlset(gcb, j, 3, tag);
    }
    return j;
  }
  SQLOP* Order(SQLOP* q, std::initializer_list<std::pair<SQLOP*, bool>> keys) {
    SQLOP* o = Leaf(SQL_ORDR);
    for (auto& k : keys) sqlset(gcb, o, -1, Node(k.second ? SQL_ASC : SQL_DESC, {k.first}));
    return Node(SQL_SORT, {nullptr, q, nullptr, o});
  }
  // The passes up to the subquery pass, then the deferral pass.
  V Defer(SQLOP* stmt) {
    V log = Run(stmt, true);
    HookLines hook;
    sqldfr(gcb);
    V more = hook.Texts();
    log.insert(log.end(), more.begin(), more.end());
    return log;
  }
  // Shape, with conditions in engine form shown as #name, a read that
  // stands for an inline view as SRC+, and a join tag as JTAG<kind>.
  std::string D(const SQLOP* n) {
    if (!n) return "-";
    if (n->code == SQL_NAME)
      return "#" + std::string(n->u.vleaf.name, (size_t)n->u.vleaf.namelen);
    if (n->code == SQL_JTAG) return "JTAG" + std::to_string(n->u.jtag.jds);
    if (n->code == SQL_SYM || n->code == SQL_LITN || sqlisleaf(n->code)) return Shape(n);
    std::string r = sqlcode(gcb, n->code);
    if (sqlisstep(n->code) && (n->attr & 0x400)) r += "+";
    r += "(";
    for (int i = 0; i < n->u.node.narg; ++i) r += (i ? "," : "") + D(sqwget(n, i));
    return r + ")";
  }

  SQL_GCB* G() { return gcb; }
  SQLDS* t = nullptr;
  SQLDS* u = nullptr;
  Asked ask;
  XHENTRY* entries = nullptr;
  XO_FID* fid = nullptr;
};

TEST_F(Deferral, LevelShapes) {
  struct Case {
    const char* what;
    std::function<SQLOP*(Deferral*)> q;
    const char* shape;
  } cases[] = {
      {"SELECT a FROM (SELECT a, b FROM t): one read of t with only a, marked inline view",
       [](Deferral* x) {
         SQLOP* in = x->Step({x->A(), x->B()}, {x->Tabl(x->t)});
         return x->Step({x->A()}, {x->Step({x->A(), x->B()}, {in}, nullptr, {}, nullptr, SQL_ILVW)});
       },
       "SSEL(SRC+(OBJ(a),TABL))"},
      {"SELECT * FROM (SELECT * FROM t WHERE a > 1) WHERE b > 2: both conditions in the read",
       [](Deferral* x) {
         SQLOP* in = x->Step({x->A(), x->B()}, {x->Tabl(x->t)}, x->Cmp(SQL_CGT, x->A(), 1));
         SQLOP* v = x->Step({x->A(), x->B()}, {in}, nullptr, {}, nullptr, SQL_ILVW);
         return x->Step({x->A(), x->B()}, {v}, x->Cmp(SQL_CGT, x->B(), 2));
       },
       "SSEL(SRC+(OBJ(a,b),TABL,LAND(CGT(#a,1),CGT(#b,2))))"},
      {"t JOIN u WHERE a = 1 AND b = ub AND 0: a = 1 into t's read, b = ub stays, 0 into both",
       [](Deferral* x) {
         SQLOP* w = x->Node(SQL_LAND, {x->Cmp(SQL_CEQ, x->A(), 1),
                                       x->Op(SQL_CEQ, x->B(), x->Ub()), x->Num(0)});
         return x->Step({x->A()}, {x->Join(nullptr)}, w);
       },
       "SSEL(JOIN(OBJ(a),FROM(SRC(OBJ(b,a),TABL,LAND(CEQ(#a,1),0)),SRC(OBJ(ub),TABL,0)),"
       "CEQ(b,ub)))"},
      {"t LEFT JOIN u ON ub = 1 AND a = 1 WHERE a = 2: ub = 1 under a filter on u, a = 1 stays,"
       " a = 2 into t",
       [](Deferral* x) {
         SQLOP* on = x->And(x->Cmp(SQL_CEQ, x->Ub(), 1), x->Cmp(SQL_CEQ, x->A(), 1));
         return x->Step({x->A(), x->Ub()}, {x->Join(on, 1)}, x->Cmp(SQL_CEQ, x->A(), 2));
       },
       "SSEL(OTRJ(OBJ(a,ub),FROM(SRC(OBJ(a),TABL,CEQ(#a,2)),SRC(OBJ(ub),TABL,CEQ(#ub,1))),"
       "CEQ(a,1),-,JTAG1))"},
      {"t LEFT JOIN u WHERE ub = 1: stays above the join; the pull-down copies it into u",
       [](Deferral* x) { return x->Step({x->A(), x->Ub()}, {x->Join(nullptr, 1)}, x->Cmp(SQL_CEQ, x->Ub(), 1)); },
       "SSEL(FIL(OBJ(a,ub),OTRJ(OBJ(ub,a),FROM(SRC(OBJ(a),TABL),SRC(OBJ(ub),TABL,CEQ(#ub,1))),-,-,"
       "JTAG1),CEQ(ub,1)))"},
      {"SELECT a + b AS x FROM t: a and b demanded from the read, x computed above it",
       [](Deferral* x) {
         return x->Step({x->Item("x", 1, x->Op(SQL_AADD, x->A(), x->B()))}, {x->Tabl(x->t)});
       },
       "SSEL(FIL(OBJ(x),SRC(OBJ(a,b),TABL),-,-,-,-,OBJE(ASGN(x,AADD(a,b)))))"},
      {"t FULL JOIN u ON ub = 1 WHERE a = 2: nothing moves across; the pull-down copies a = 2",
       [](Deferral* x) {
         return x->Step({x->A(), x->Ub()}, {x->Join(x->Cmp(SQL_CEQ, x->Ub(), 1), 3)},
                        x->Cmp(SQL_CEQ, x->A(), 2));
       },
       "SSEL(FIL(OBJ(a,ub),OTRJ(OBJ(a,ub),FROM(SRC(OBJ(a),TABL,CEQ(#a,2)),SRC(OBJ(ub),TABL)),"
       "CEQ(ub,1),-,"
       "JTAG3),CEQ(a,2)))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    SQLOP* s = Node(SQL_SSEL, {c.q(this)});
    V log = Defer(s);
    EXPECT_EQ(D(s), c.shape);
    EXPECT_EQ(gcb->preprc & SQL_PRE_ERROR, 0) << ::testing::PrintToString(log);
  }
}

TEST_F(Deferral, DeepInlineViewsCollapseToOneRead) {
  SQLOP* q = Step({A()}, {Tabl(t)}, Cmp(SQL_CGT, A(), 0));
  for (int k = 0; k < 250; ++k) q = Step({A()}, {Step({A()}, {q}, nullptr, {}, nullptr, SQL_ILVW)});
  SQLOP* s = Node(SQL_SSEL, {q});
  V log = Defer(s);
  EXPECT_EQ(D(s), "SSEL(SRC+(OBJ(a),TABL,CGT(#a,0)))");
  EXPECT_EQ(gcb->preprc & SQL_PRE_ERROR, 0) << ::testing::PrintToString(log);
}

TEST_F(Deferral, ASubquerysOrderByGoesAndDistinctInsideExistsIsAFilter) {
  SQLOP* sub = Order(Step({Uk()}, {Tabl(u)}, Cmp(SQL_CLT, Uk(), 9)), {{Uk(), true}});
  SQLOP* ex = Step({Uk()}, {Tabl(u)}, Cmp(SQL_CGT, Uk(), 1), {}, nullptr, SQL_SELU);
  SQLOP* q = Step({A()}, {Tabl(t)}, And(Node(SQL_EXST, {sub}), Node(SQL_EXST, {ex})));
  SQLOP* s = Node(SQL_SSEL, {q});
  V log = Defer(s);
  EXPECT_EQ(gcb->preprc & SQL_PRE_ERROR, 0) << ::testing::PrintToString(log);
  // Neither a SORT nor a UNIQ is left anywhere.
  std::string shape = D(s);
  EXPECT_EQ(shape.find("SORT"), std::string::npos) << shape;
  EXPECT_EQ(shape.find("UNIQ"), std::string::npos) << shape;
  EXPECT_EQ(shape.find("SELU"), std::string::npos) << shape;
}

TEST_F(Deferral, AFilterOverADistinctGoesOnlyWhenItsListsMatch) {
  // SELECT a FROM (SELECT DISTINCT a, b FROM t): the filter keeps a only,
  // so it must stay above the UNIQ (which keeps both).
  SQLOP* d = Step({A(), B()}, {Tabl(t)}, nullptr, {}, nullptr, SQL_SELU);
  SQLOP* s = Node(SQL_SSEL, {Step({A()}, {Step({A(), B()}, {d}, nullptr, {}, nullptr, SQL_ILVW)})});
  Defer(s);
  EXPECT_EQ(D(s), "SSEL(FIL+(OBJ(a),UNIQ(OBJ(a,b),SRC(OBJ(a,b),TABL))))");
  TearDown();
  SetUp();
  d = Step({A(), B()}, {Tabl(t)}, nullptr, {}, nullptr, SQL_SELU);
  s = Node(SQL_SSEL, {Step({A(), B()}, {Step({A(), B()}, {d}, nullptr, {}, nullptr, SQL_ILVW)})});
  Defer(s);
  EXPECT_EQ(D(s), "SSEL(UNIQ+(OBJ(a,b),SRC(OBJ(a,b),TABL)))");
}

TEST_F(Deferral, PullDownCopiesImpliedConditionsAcrossALeftJoin) {
  // WHERE (a = 1 AND ub = 2) OR (a = 2 AND ub = 3) over t LEFT JOIN u.
  SQLOP* w = Or(And(Cmp(SQL_CEQ, A(), 1), Cmp(SQL_CEQ, Ub(), 2)),
                And(Cmp(SQL_CEQ, A(), 2), Cmp(SQL_CEQ, Ub(), 3)));
  SQLOP* s = Node(SQL_SSEL, {Step({A(), Ub()}, {Join(nullptr, 1)}, w)});
  Run(s, true);
  HookLines hook;
  SQLOP* q = K(s, 0);
  // The pass without its last steps, to count the pull-down's copies.
  gcb->subq = nullptr;
  SQLSUBQ top{};
  top.q = q;
  dfr_subc(gcb, &top);
  EXPECT_EQ(dfr_pulldownwc(gcb), 2);
  EXPECT_EQ(D(s),
            "SSEL(FIL(OBJ(a,ub),OTRJ(OBJ(a,ub),FROM(SRC(OBJ(a),TABL,LOR(CEQ(#a,1),CEQ(#a,2))),"
            "SRC(OBJ(ub),TABL,LOR(CEQ(#ub,2),CEQ(#ub,3)))),-,-,JTAG1),"
            "LOR(LAND(CEQ(a,1),CEQ(ub,2)),LAND(CEQ(a,2),CEQ(ub,3)))))");
}

TEST_F(Deferral, WhatThePullDownCopiesAboveALeftJoin) {
  struct Case {
    const char* what;
    std::function<SQLOP*(Deferral*)> cond;
    bool copied;
  } cases[] = {
      {"ub < 5", [](Deferral* x) { return x->Cmp(SQL_CLT, x->Ub(), 5); }, false},
      {"ub = 5", [](Deferral* x) { return x->Cmp(SQL_CEQ, x->Ub(), 5); }, true},
      {"ub > 5", [](Deferral* x) { return x->Cmp(SQL_CGT, x->Ub(), 5); }, true},
      {"ub = .", [](Deferral* x) { return x->Op(SQL_CEQ, x->Ub(), sqlsem::MissingNum(x->G())); }, false},
      {"ub = ' '", [](Deferral* x) { return x->Op(SQL_CEQ, x->Ub(), sqlsem::MissingChar(x->G(), true)); },
       false},
      {"ub IN (1, 2)",
       [](Deferral* x) { return x->Op(SQL_IN, x->Ub(), x->Node(SQL_SET, {x->Num(1), x->Num(2)})); }, false},
      // Not in the text's list: a negation is true for the rows the join
      // adds, so copying it would drop rows the filter keeps.
      {"NOT ub = 5", [](Deferral* x) { return x->Node(SQL_LNOT, {x->Cmp(SQL_CEQ, x->Ub(), 5)}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    // Built after the passes so the condition stays in a filter over the join.
    SQLOP* oj = Join(nullptr, 1);
    SQLOP* fil = Node(SQL_FIL, {Node(SQL_OBJ, {}), oj, c.cond(this)});
    SQLOP* s = Node(SQL_SSEL, {fil});
    gcb->sqltree = s;
    sqlset(gcb, oj, 4, sqwget(oj, 3));
    sqlset(gcb, oj, 3, nullptr);
    SQLOP* from = K(oj, 1);
    make_src(gcb, from, 0, K(from, 0), SQL_SRC);
    make_src(gcb, from, 1, K(from, 1), SQL_SRC);
    K(oj, 1)->tag = 3;
    K(from, 0)->tag = K(K(from, 0), 1)->tag = 1;
    K(from, 1)->tag = K(K(from, 1), 1)->tag = 2;
    K(K(from, 0), 1)->tag = 1;
    SQLOP* read = K(K(from, 1), 1);
    read->tag = 2;
    EXPECT_EQ(dfr_pulldownwc(gcb), c.copied ? 1 : 0);
    EXPECT_EQ(!IsNullSlot(read, 2), c.copied);
  }
}

TEST_F(Deferral, DeepConditionsAreCopiedWithoutRunningOutOfStack) {
  // 250 nested ORs of a = k: the pull-down copies them all.
  SQLOP* w = Cmp(SQL_CEQ, A(), 0);
  for (int k = 1; k < 250; ++k) w = Or(Cmp(SQL_CEQ, A(), k), w);
  SQLOP* read = Node(SQL_SRC, {Node(SQL_OBJ, {}), Tabl(t)});
  SQLOP* s = Node(SQL_SSEL, {Node(SQL_FIL, {Node(SQL_OBJ, {}), read, w})});
  gcb->sqltree = s;
  EXPECT_EQ(dfr_pulldownwc(gcb), 1);
  ASSERT_FALSE(IsNullSlot(read, 2));
  int depth = 0;
  for (SQLOP* n = K(read, 2); n && n->code == SQL_LOR; n = K(n, 1)) ++depth;
  EXPECT_EQ(depth, 249);
  // Past the parser's nesting limit nothing is copied, which is always
  // correct for an implied condition.
  for (int k = 0; k < 20; ++k) w = Or(Cmp(SQL_CEQ, A(), k), w);
  SQLOP* none = nullptr;
  EXPECT_EQ(copy_pred(gcb, read, K(read, 1), nullptr, w, &none), 0);
  EXPECT_EQ(none, nullptr);
}

TEST_F(Deferral, ANegatedPartialConjunctionIsNotCopied) {
  // NOT (a = 1 AND ub = 2) implies nothing about a alone.
  SQLOP* w = Node(SQL_LNOT, {And(Cmp(SQL_CEQ, A(), 1), Cmp(SQL_CEQ, Ub(), 2))});
  SQLOP* read = Node(SQL_SRC, {Node(SQL_OBJ, {}), Tabl(t)});
  SQLOP* c = nullptr;
  EXPECT_EQ(copy_pred(gcb, read, K(read, 1), nullptr, w, &c), 0);
  // With the whole conjunction on t it is.
  w = Node(SQL_LNOT, {And(Cmp(SQL_CEQ, A(), 1), Cmp(SQL_CEQ, B(), 2))});
  EXPECT_EQ(copy_pred(gcb, read, K(read, 1), nullptr, w, &c), 1);
  EXPECT_EQ(D(c), "LNOT(LAND(CEQ(#a,1),CEQ(#b,2)))");
}

class SortSource : public Deferral {
 public:
  // SORT over a read of t with keys a (column 3) DESC and b (column 1).
  SQLOP* SortOverRead(SQLDS* keyds) {
    t->fid = fid;
    SQLOP* read = Node(SQL_SRC, {Node(SQL_OBJ, {Col("x", t, 3)}), Tabl(t)});
    SQLOP* o = Node(SQL_ORDR, {Node(SQL_DESC, {Col("x", t, 3)}), Node(SQL_ASC, {Col("y", keyds, 1)})});
    SQLOP* obj = Node(SQL_OBJ, {Col("x", t, 3), Col("y", keyds, 1)});
    return Node(SQL_SORT, {obj, read, nullptr, o});
  }
};

TEST_F(SortSource, AnAcceptedOrderMakesTheSortTheRead) {
  SQLOP* s = SortOverRead(t);
  SQLOP* obj = K(s, 0);
  ask.out = 0;
  dfr_sort(gcb, s);
  EXPECT_EQ(ask.calls, 1);
  EXPECT_EQ(ask.keys, (std::vector<int32_t>{-3, 1}));
  EXPECT_EQ(ask.threads, 1);
  EXPECT_EQ(s->code, SQL_SRC);
  EXPECT_EQ(K(s, 0), obj);
  EXPECT_EQ(K(s, 1)->code, SQL_TABL);
  EXPECT_TRUE(s->nodeflags & 0x20);
  ASSERT_NE(t->sort_order, nullptr);
  EXPECT_EQ(t->sort_order->count, 2);
  EXPECT_EQ(static_cast<int32_t*>(t->sort_order->list)[0], -3);
  EXPECT_EQ(t->flags & 9, 9);
}

TEST_F(SortSource, ARefusalOrAKeyOfAnotherTableLeavesTheSort) {
  SQLOP* s = SortOverRead(t);
  ask.answer = (int32_t)0x80000001;
  dfr_sort(gcb, s);
  EXPECT_EQ(ask.calls, 1);
  EXPECT_EQ(s->code, SQL_SORT);
  EXPECT_EQ(t->sort_order, nullptr);
  // A key of another data set: the engine is not even asked (the order it
  // would give is of the wrong table).
  ask = Asked{};
  u->fid = fid;
  s = SortOverRead(u);
  dfr_sort(gcb, s);
  EXPECT_EQ(ask.calls, 0);
  EXPECT_EQ(s->code, SQL_SORT);
  EXPECT_EQ(K(s, 1)->code, SQL_SRC);
}

TEST_F(SortSource, AReadWithACorrelationPredicateKeepsItsSort) {
  // Slot 3 of the read: the equality on the outer row's value, which an
  // index may serve in its own order, whatever the engine was asked.
  SQLOP* s = SortOverRead(t);
  SQLOP* read = K(s, 1);
  sqlset(gcb, read, 3, Cmp(SQL_CEQ, A(), 1));
  dfr_sort(gcb, s);
  EXPECT_EQ(ask.calls, 0);
  EXPECT_EQ(s->code, SQL_SORT);
  EXPECT_EQ(K(s, 1), read);
  EXPECT_EQ(t->sort_order, nullptr);
}

TEST_F(SortSource, AfterPlanningTheHandedReadLacksTheOrderedMark) {
  SQLOP* s = SortOverRead(t);
  gcb->sqltree = Node(SQL_SSEL, {s});
  EXPECT_EQ(sqlsortsrc(gcb), 0);
  EXPECT_EQ(s->code, SQL_SRC);
  EXPECT_FALSE(s->nodeflags & 0x20);
}

TEST_F(Deferral, AnOrderByColumnOutsideTheOutput) {
  // SELECT a FROM t JOIN u ORDER BY b: the sort reads b from its input,
  // which is only a note.
  SQLOP* q = Step({A()}, {Join(Op(SQL_CEQ, A(), Uk()))});
  SQLOP* s = Node(SQL_SSEL, {Order(q, {{B(), true}})});
  V log = Defer(s);
  EXPECT_EQ(Lines(log, "not in its select list"), 1) << ::testing::PrintToString(log);
  EXPECT_EQ(gcb->preprc & SQL_PRE_ERROR, 0);
  // SELECT DISTINCT a ... ORDER BY b: the rows made distinct would include
  // b, a different result: the statement fails.
  TearDown();
  SetUp();
  q = Step({A()}, {Join(Op(SQL_CEQ, A(), Uk()))}, nullptr, {}, nullptr, SQL_SELU);
  s = Node(SQL_SSEL, {Order(q, {{B(), true}})});
  log = Defer(s);
  EXPECT_EQ(Lines(log, "DISTINCT cannot be ordered"), 1) << ::testing::PrintToString(log);
  EXPECT_NE(gcb->preprc & SQL_PRE_ERROR, 0);
}

}  // namespace sqldfr_test

namespace sqldfr_test {

TEST_F(Deferral, MergedFiltersEvaluateInnerEarlyThenInnerOutputThenOuterEarly) {
  for (bool inner_early : {true, false}) {
    SCOPED_TRACE(inner_early ? "inner filter with an early list" : "inner filter without one");
    SQLOP* read = Node(SQL_SRC, {Node(SQL_OBJ, {}), Tabl(t)});
    SQLOP* f2 = Node(SQL_FIL, {Node(SQL_OBJ, {A()}), read, Cmp(SQL_CGT, A(), 2), nullptr, nullptr,
                               inner_early ? Node(SQL_ERLY, {Num(1)}) : nullptr,
                               Node(SQL_OBJE, {Num(2)})});
    SQLOP* f1 = Node(SQL_FIL, {Node(SQL_OBJ, {A()}), f2, Cmp(SQL_CGT, A(), 1), nullptr, nullptr,
                               Node(SQL_ERLY, {Num(3)}), Node(SQL_OBJE, {Num(4)})});
    combine_fil(gcb, f1);
    EXPECT_EQ(D(f1), inner_early
                         ? "FIL(OBJ(a),SRC(OBJ(),TABL),LAND(CGT(a,1),CGT(a,2)),-,-,ERLY(1,2,3),OBJE(4))"
                         : "FIL(OBJ(a),SRC(OBJ(),TABL),LAND(CGT(a,1),CGT(a,2)),-,-,ERLY(2,3),OBJE(4))");
  }
}

}  // namespace sqldfr_test

namespace sqldfr_test {

TEST_F(Deferral, AConditionOnAValueOfTheEnclosingQueryGoesToTheReadsSecondSlot) {
  SQLOP* sub = Step({Uk()}, {Tabl(u)}, And(Op(SQL_CEQ, Uk(), Col("a", t, 1, true)), Cmp(SQL_CGT, Ub(), 0)));
  SQLOP* q = Step({A()}, {Tabl(t)}, Node(SQL_EXST, {sub}));
  SQLOP* s = Node(SQL_SSEL, {q});
  V log = Defer(s);
  EXPECT_EQ(gcb->preprc & SQL_PRE_ERROR, 0) << ::testing::PrintToString(log);
  EXPECT_EQ(D(sub), "SRC(OBJ(k),TABL,CGT(#ub,0),CEQ(#k,P1))");
}

TEST_F(Deferral, AFunctionCallMovesIntoTheReadInEngineForm) {
  SQLOP* q = Step({A()}, {Tabl(t)}, Cmp(SQL_CGT, Call("ABS", A()), 1));
  SQLOP* s = Node(SQL_SSEL, {q});
  V log = Defer(s);
  EXPECT_EQ(gcb->preprc & SQL_PRE_ERROR, 0) << ::testing::PrintToString(log);
  EXPECT_EQ(D(s), "SSEL(SRC(OBJ(a),TABL,CGT(FLST(FUNC,#a),1)))");
  SQLOP* func = K(K(K(K(s, 0), 2), 0), 0);
  ASSERT_EQ(func->code, SQL_FUNC);
  ASSERT_NE(func->u.func.par, nullptr);
  EXPECT_EQ(func->u.func.par->par[1].type, FNC_TNUM);
  EXPECT_NE(func->u.func.par->par[1].loc.floc, nullptr);
}

}  // namespace sqldfr_test
