// The tagging and assignment passes over trees built by hand: column
// symbols of stand-in data sets, named select items, the calculated-column
// lists and the names left unresolved.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "sqlsem.h"
#include "sqltest.h"
#include "sqxstr.h"

namespace sqlsem_test {

using V = std::vector<std::string>;

class Sem : public sqltest::Statement {
 protected:
  // A data set with the tag bit of number `num`.
  SQLDS* Ds(int num) {
    auto* ds = static_cast<SQLDS*>(sqlmem(gcb, sizeof(SQLDS), 0));
    ds->num = num;
    ds->tag = 1u << (num - 1);
    return ds;
  }
  SQLOP* Tabl(SQLDS* ds) {
    SQLOP* t = Leaf(SQL_TABL);
    t->u.tleaf.ds = ds;
    return t;
  }
  // A column leaf of `ds` (type < 0 numeric, else character).
  SQLOP* Col(const char* name, SQLDS* ds, int type = -8, int col = 1) {
    SQLOP* t = Name(name);
    sqlsymv(gcb, t, name, (int32_t)strlen(name), col, ds, type, nullptr);
    return t;
  }
  SQLOP* Named(int code, const char* name, int var = 0) {
    SQLOP* t = Name(name);
    t->code = (int16_t)code;
    t->u.vleaf.var = var;
    return t;
  }
  SQLOP* Anam(const char* n, int var = 0) { return Named(SQL_ANAM, n, var); }
  SQLOP* Xnam(const char* n) { return Named(SQL_XNAM, n); }
  // A named select item; `var` keeps the columns of different items apart.
  SQLOP* Item(const char* name, int var, SQLOP* e) {
    SQLOP* a = Leaf(SQL_ASGN);
    sqlset(gcb, a, 0, Named(SQL_NAME, name, var));
    if (e) sqlset(gcb, a, 1, e);
    return a;
  }
  SQLOP* Add(SQLOP* l, SQLOP* r) { return Node(SQL_AADD, {l, r}); }
  // A step: select list, source (several go into a FROM), then the slots
  // WHERE, GROUP BY, HAVING as given.
  SQLOP* Step(std::initializer_list<SQLOP*> items, std::initializer_list<SQLOP*> from, SQLOP* where = nullptr,
              SQLOP* grp = nullptr, SQLOP* having = nullptr, int code = SQL_SLCT) {
    SQLOP* src = from.size() == 1 ? *from.begin() : Node(SQL_FROM, from);
    SQLOP* q = Node(code, {Node(SQL_OBJ, items), src});
    if (where) sqlset(gcb, q, 2, where);
    if (grp) sqlset(gcb, q, 3, grp);
    if (having) sqlset(gcb, q, 4, having);
    return q;
  }
  // Both passes as the pipeline runs them first: tagging, then assignment.
  V Asgn(SQLOP* stmt) {
    gcb->sqltree = stmt;
    HookLines hook;
    sqltagn(gcb, 0);
    sqlasgn(gcb);
    return hook.Texts();
  }
  V Tagn(SQLOP* stmt, int flags) {
    gcb->sqltree = stmt;
    HookLines hook;
    sqltagn(gcb, flags);
    return hook.Texts();
  }
  static int Count(const V& log, const std::string& part) {
    int n = 0;
    for (const auto& l : log) n += l.find(part) != std::string::npos;
    return n;
  }
  // SYM x (plus ^ outer, * calculated), @x for ANAM, %x for XNAM.
  static std::string Show(const SQLOP* t) {
    if (!t) return "-";
    if (t->code == SQL_SYM) {
      const SQLSYM* s = t->u.symleaf.sym;
      std::string r(s->name, (size_t)s->namelen);
      if (t->u.symleaf.flags & SQL_SYMLF_CORR) r += "^";
      if (t->u.symleaf.flags & SQL_SYMLF_CALC) r += "*";
      return r;
    }
    if (t->code == SQL_ANAM) return "@" + std::string(t->u.vleaf.name, (size_t)t->u.vleaf.namelen);
    if (t->code == SQL_XNAM) return "%" + std::string(t->u.vleaf.name, (size_t)t->u.vleaf.namelen);
    return "<" + std::to_string(t->code) + ">";
  }
  static int Count(const SQLOP* t) { return t ? t->u.node.narg : 0; }
  static V List(const SQLURSV* u) {
    V v;
    for (; u; u = u->next) v.emplace_back(u->name, (size_t)u->namelen);
    return v;
  }
  static SQLOP* K(const SQLOP* t, int i) { return sqwget(t, i); }
};

// ------------------------------------------------------------ tagging

TEST_F(Sem, TagsAreTheOrOfTheSourcesAValueReads) {
  SQLDS* t = Ds(1);
  SQLDS* u = Ds(2);
  SQLOP* sum = Add(Col("a", t), Col("b", u, -8, 2));
  SQLOP* only = Col("a", t);
  SQLOP* lit = Num(1);
  SQLOP* q = Step({sum, only, lit}, {Tabl(t), Tabl(u)});
  Tagn(Node(SQL_SSEL, {q}), 0);
  EXPECT_EQ(sum->tag, 3u);
  EXPECT_EQ(only->tag, 1u);
  EXPECT_EQ(lit->tag, 0u);
  EXPECT_EQ(K(q, 0)->tag, 3u);
  EXPECT_EQ(K(q, 1)->tag, 3u);
  EXPECT_EQ(gcb->preprc, 0);
}

TEST_F(Sem, UnresolvedNamesAreListedSortedAndOnce) {
  SQLDS* t = Ds(1);
  SQLOP* q = Step({Anam("x"), Anam("z"), Add(Anam("x"), Anam("a")), Anam("m"), Named(SQL_NAME, "x"), Xnam("c"),
                   Xnam("c")},
                  {Tabl(t)});
  Tagn(Node(SQL_SSEL, {q}), 0);
  EXPECT_EQ(gcb->preprc, 0);  // only the complaining run lists them
  EXPECT_EQ(gcb->unresolved, nullptr);
  Tagn(gcb->sqltree, SQL_TAGN_COMPLAIN);
  EXPECT_EQ(List(gcb->unresolved), (V{"a", "m", "x", "z"}));
  EXPECT_EQ(List(gcb->uncalc), (V{"c"}));
  EXPECT_EQ(gcb->freespace[0], SQL_RC_UNRESOLVED);
  EXPECT_EQ(gcb->preprc & SQL_PRE_ERROR, SQL_PRE_ERROR);
  EXPECT_EQ(K(K(q, 0), 4)->code, SQL_ANAM);  // a plain NAME counts as unresolved
}

TEST_F(Sem, AnOuterReferenceKeepsItsTagOnlyAtTheLastRun) {
  SQLDS* t = Ds(1);
  SQLDS* u = Ds(2);
  SQLOP* outer = Col("a", t);
  outer->u.symleaf.flags |= SQL_SYMLF_CORR;
  SQLOP* cond = Node(SQL_CEQ, {outer, Col("b", u, -8, 2)});
  SQLOP* sub = Step({Col("b", u, -8, 2)}, {Tabl(u)}, cond);
  SQLOP* q = Step({Col("a", t)}, {Tabl(t)}, Node(SQL_EXST, {sub}));
  SQLOP* stmt = Node(SQL_SSEL, {q});
  Tagn(stmt, 0);
  EXPECT_EQ(outer->tag, 0u);
  EXPECT_EQ(cond->tag, 2u);
  Tagn(stmt, SQL_TAGN_DROP | SQL_TAGN_CORRTAG | SQL_TAGN_TRAVDIR);
  EXPECT_EQ(outer->tag, 1u);
  EXPECT_EQ(cond->tag, 3u);
}

TEST_F(Sem, TheLastRunDropsTheListsAndTheEmptySlotsAbove3) {
  SQLDS* t = Ds(1);
  SQLOP* q = Step({Col("a", t)}, {Tabl(t)});
  sqlset(gcb, q, 5, Node(SQL_CLST, {Col("a", t)}));
  sqlset(gcb, q, 6, Node(SQL_ALST, {Col("a", t)}));
  ASSERT_EQ(q->u.node.narg, 7);
  SQLOP* stmt = Node(SQL_SSEL, {q});
  Tagn(stmt, SQL_TAGN_CORRTAG);
  EXPECT_EQ(q->u.node.narg, 7);  // kept without `drop`
  Tagn(stmt, SQL_TAGN_DROP | SQL_TAGN_CORRTAG | SQL_TAGN_TRAVDIR);
  EXPECT_EQ(q->u.node.narg, 4);
  EXPECT_EQ(K(q, 5), nullptr);
  EXPECT_EQ(q->tag, 1u);
}

TEST_F(Sem, AViewsConstantColumnTakesTheViewsTag) {
  SQLDS* t = Ds(3);
  SQLOP* inner = Step({Num(1)}, {Tabl(t)});
  SQLOP* item = Item("one", 1, Num(1));
  SQLOP* view = Node(SQL_VIEW, {Node(SQL_OBJ, {item}), inner});
  SQLOP* stmt = Node(SQL_SSEL, {Step({Anam("one")}, {view})});
  Asgn(stmt);  // the item's symbol is made
  SQLSYM* s = K(item, 0)->u.symleaf.sym;
  ASSERT_EQ(K(item, 0)->code, SQL_SYM);
  s->tag = 0;
  K(item, 1)->tag = 0;
  view->tag = 4;
  Tagn(stmt, SQL_TAGN_DROP | SQL_TAGN_CORRTAG | SQL_TAGN_TRAVDIR);
  EXPECT_EQ(s->tag, 4);
}

// ------------------------------------------------------------ assignment

TEST_F(Sem, CalculatedSeesOnlyEarlierItemsAndRealCalculations) {
  SQLDS* t = Ds(1);
  // SELECT a+1 AS x, CALCULATED x*2 AS y, CALCULATED y AS z, b AS r,
  //        CALCULATED r AS s, CALCULATED a AS u
  SQLOP* y = Node(SQL_AMUL, {Xnam("x"), Num(2)});
  SQLOP* q = Step({Item("x", 1, Add(Col("a", t), Num(1))), Item("y", 2, y), Item("z", 3, Xnam("y")),
                   Item("r", 4, Col("b", t, -8, 2)), Item("s", 5, Xnam("r")), Item("u", 6, Xnam("a"))},
                  {Tabl(t)});
  // ... and the first item again, looking forward.
  sqlset(gcb, K(q, 0), -1, Item("f", 7, Xnam("w")));
  sqlset(gcb, K(q, 0), -1, Item("w", 8, Num(3)));
  Asgn(Node(SQL_SSEL, {q}));
  SQLOP* obj = K(q, 0);
  EXPECT_EQ(Show(K(y, 0)), "x*");
  EXPECT_EQ(Show(K(K(obj, 2), 1)), "y*");
  EXPECT_EQ(Show(K(K(obj, 4), 1)), "%r");  // a plain rename is no calculation
  EXPECT_EQ(Show(K(K(obj, 5), 1)), "%a");  // nor a column
  EXPECT_EQ(Show(K(K(obj, 6), 1)), "%w");  // only earlier items are seen
  EXPECT_EQ(K(obj, 0)->u.node.narg, 2);
  EXPECT_EQ(Count(K(q, 5)), 8);
  EXPECT_EQ(gcb->preprc, 0);
}

TEST_F(Sem, EachClauseSearchesItsListsInItsOrder) {
  SQLDS* t = Ds(1);
  // FROM (SELECT a AS x ... ) AS v: the source defines x; the step defines
  // x again from its own calculation.
  auto run = [&](int slot, SQLOP* name) {
    SQLOP* inner = Step({Item("x", 1, Add(Col("a", t), Num(1)))}, {Tabl(t)});
    SQLOP* q = Step({Item("x", 2, Add(Anam("x"), Num(5)))}, {inner});
    sqlset(gcb, q, slot, slot == 3 ? Node(SQL_GRP, {name}) : Node(SQL_CGT, {name, Num(0)}));
    Asgn(Node(SQL_SSEL, {q}));
    const SQLSYM* own = K(K(K(q, 0), 0), 0)->u.symleaf.sym;
    return name->code != SQL_SYM ? std::string("none") : name->u.symleaf.sym == own ? "own" : "source";
  };
  struct Case {
    int slot;
    bool calc;
    const char* found;
  } cases[] = {
      {2, false, "source"}, {2, true, "own"},    // WHERE
      {3, false, "source"}, {3, true, "own"},    // GROUP BY
      {4, false, "own"},    {4, true, "source"}, // HAVING
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.slot) + (c.calc ? " calculated" : " plain"));
    EXPECT_EQ(run(c.slot, c.calc ? Xnam("x") : Anam("x")), c.found);
  }
}

TEST_F(Sem, APlainNameInWhereNeverBindsTheStepsOwnColumn) {
  SQLDS* t = Ds(1);
  SQLOP* w = Anam("x");
  SQLOP* q = Step({Item("x", 1, Add(Col("a", t), Num(1)))}, {Tabl(t)}, Node(SQL_CGT, {w, Num(0)}));
  Asgn(Node(SQL_SSEL, {q}));
  EXPECT_EQ(Show(w), "@x");
}

TEST_F(Sem, CalculatedInsideASubqueryIsAnOuterReference) {
  SQLDS* t = Ds(1);
  SQLDS* u = Ds(2);
  SQLOP* ref = Xnam("x");
  SQLOP* sub = Step({Col("c", u)}, {Tabl(u)}, Node(SQL_CEQ, {ref, Col("c", u)}));
  SQLOP* q = Step({Item("x", 1, Add(Col("a", t), Num(1))), Item("e", 2, Node(SQL_EXST, {sub}))}, {Tabl(t)});
  Asgn(Node(SQL_SSEL, {q}));
  EXPECT_EQ(Show(ref), "x^*");
  EXPECT_EQ(ref->tag, 0u);
}

TEST_F(Sem, NamedItemsGetTheirTagsAndUnknownNamesAreListed) {
  SQLDS* t = Ds(1);
  SQLDS* u = Ds(2);
  SQLOP* one = Item("one", 1, Num(1));
  SQLOP* bad = Item("y", 2, Add(Anam("nosuch"), Num(1)));
  SQLOP* both = Item("s", 3, Add(Col("a", t), Col("b", u, -8, 2)));
  SQLOP* q = Step({one, bad, both}, {Tabl(t), Tabl(u)});
  Asgn(Node(SQL_SSEL, {q}));
  EXPECT_EQ(K(one, 0)->tag, 3u);
  EXPECT_EQ(K(one, 0)->u.symleaf.sym->tag, 3);
  EXPECT_EQ(K(both, 0)->tag, 3u);
  EXPECT_EQ(List(gcb->unresolved), (V{"nosuch"}));
  EXPECT_EQ(gcb->preprc & SQL_PRE_ERROR, SQL_PRE_ERROR);
}

TEST_F(Sem, SourceListsMoveUpToTheStepThatReadsThem) {
  SQLDS* t = Ds(1);
  SQLOP* inner = Step({Item("x", 1, Add(Col("a", t), Num(1)))}, {Tabl(t)});
  SQLOP* mid = Step({Item("y", 2, Add(Anam("x"), Num(1)))}, {inner});
  SQLOP* top = Step({Item("z", 3, Add(Anam("y"), Anam("x")))}, {mid});
  Asgn(Node(SQL_SSEL, {top}));
  EXPECT_EQ(K(inner, 5), nullptr);
  EXPECT_EQ(K(mid, 5), nullptr);
  EXPECT_EQ(K(mid, 6), nullptr);
  // The top step sees y from its source and x that the source took over.
  EXPECT_EQ(Count(K(top, 6)), 2);
  EXPECT_EQ(Show(K(K(K(K(top, 0), 0), 1), 0)), "y");
  EXPECT_EQ(Show(K(K(K(K(top, 0), 0), 1), 1)), "x");
  EXPECT_EQ(gcb->preprc, 0);
}

TEST_F(Sem, UserIsRefusedInGroupByAndOrderBy) {
  SQLDS* t = Ds(1);
  SQLOP* q = Step({Col("a", t)}, {Tabl(t)}, nullptr, Node(SQL_GRP, {Leaf(SQL_USER)}));
  V log = Asgn(Node(SQL_SSEL, {q}));
  EXPECT_EQ(Count(log, "USER cannot stand in GROUP BY or ORDER BY"), 1);
  EXPECT_EQ(gcb->preprc, SQL_PRE_ERROR);
  TearDown();
  SetUp();
  t = Ds(1);
  SQLOP* s = Node(SQL_SORT, {nullptr, Step({Col("a", t)}, {Tabl(t)})});
  sqlset(gcb, s, 3, Node(SQL_ORDR, {Node(SQL_ASC, {Leaf(SQL_USER)})}));
  log = Asgn(Node(SQL_SSEL, {s}));
  EXPECT_EQ(Count(log, "USER cannot stand in GROUP BY or ORDER BY"), 1);
  EXPECT_EQ(gcb->preprc, SQL_PRE_ERROR);
}

TEST_F(Sem, IntoTargetsAreCheckedAgainstTheSelectList) {
  struct Case {
    int items, targets;
    bool sort, select;
    const char* message;
    int kept;  // targets left, -1 the INTO dropped
  } cases[] = {
      {2, 1, false, true, "INTO names fewer targets", 1},
      {1, 2, false, true, "INTO names more targets", 1},
      {1, 1, true, true, nullptr, 1},
      {1, 1, false, false, "INTO stands only in a SELECT statement", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.items) + " items, " + std::to_string(c.targets) + " targets");
    TearDown();
    SetUp();
    SQLDS* t = Ds(1);
    SQLOP* into = Leaf(SQL_INTO);
    for (int i = 0; i < c.targets; ++i) sqlset(gcb, into, -1, Named(SQL_HNAM, "h"));
    SQLOP* q = Step({Col("a", t)}, {Tabl(t)});
    if (c.items == 2) sqlset(gcb, K(q, 0), -1, Col("b", t, -8, 2));
    sqlset(gcb, q, 10, into);
    SQLOP* top = c.sort ? Node(SQL_SORT, {nullptr, q}) : q;
    V log = Asgn(Node(c.select ? SQL_SSEL : SQL_SINS, {top}));
    if (c.message) {
      EXPECT_EQ(Count(log, c.message), 1);
      EXPECT_EQ(gcb->preprc, SQL_PRE_WARN);
    } else {
      EXPECT_EQ(gcb->preprc, 0);
    }
    SQLOP* at = K(top, 10);
    if (c.kept < 0) {
      EXPECT_EQ(at, nullptr);
    } else {
      ASSERT_EQ(at, into);
      EXPECT_EQ(into->u.node.narg, c.kept);
      if (c.sort) EXPECT_EQ(K(q, 10), nullptr);
    }
  }
}

TEST_F(Sem, AViewsColumnsComeFromItsQuery) {
  SQLDS* t = Ds(1);
  SQLOP* v1 = Item("p", 1, nullptr);
  SQLOP* v2 = Item("q", 2, nullptr);
  SQLOP* query = Step({Col("a", t), Item("s", 3, Add(Col("a", t), Num(1)))}, {Tabl(t)});
  SQLOP* view = Node(SQL_VIEW, {Node(SQL_OBJ, {v1, v2}), query});
  Asgn(Node(SQL_SSEL, {Step({Anam("p")}, {view})}));
  EXPECT_EQ(Show(K(v1, 1)), "a");
  EXPECT_EQ(Show(K(v2, 1)), "s");
  EXPECT_EQ(gcb->preprc, 0);

  TearDown();
  SetUp();
  t = Ds(1);
  query = Step({Col("a", t), Add(Col("a", t), Num(1))}, {Tabl(t)});
  view = Node(SQL_VIEW, {Node(SQL_OBJ, {Item("p", 1, nullptr), Item("q", 2, nullptr)}), query});
  V log = Asgn(Node(SQL_SSEL, {Step({Anam("p")}, {view})}));
  EXPECT_EQ(Count(log, "A column of the view is an expression"), 1);
  sqlset(gcb, K(query, 0), -1, Num(1));
  gcb->preprc = 0;
  view = Node(SQL_VIEW, {Node(SQL_OBJ, {Item("p", 4, nullptr), Item("q", 5, nullptr)}), query});
  log = Asgn(Node(SQL_SSEL, {Step({Anam("p")}, {view})}));
  EXPECT_EQ(Count(log, "differ in length"), 1);
  EXPECT_EQ(gcb->preprc, SQL_PRE_ERROR);
}

TEST_F(Sem, SetOperatorColumnsInheritLabelFormatAndLength) {
  SQLDS* t = Ds(1);
  SQLDS* u = Ds(2);
  SQLOP* l = Col("a", t);
  SQLOP* r = Col("b", u, -8, 2);
  SQLSYM* ls = l->u.symleaf.sym;
  SQLSYM* rs = r->u.symleaf.sym;
  static char lab[] = "Left label";
  ls->lab = lab;
  ls->lablen = 10;
  memcpy(rs->fmt.name, "DATE", 4);
  rs->fmt.namelen = 4;
  rs->fmt.wid = 9;
  rs->optlen = 12;
  SQLOP* item = Item("a", 1, Node(SQL_SWIT, {l, r}));
  SQLOP* un = Node(SQL_UNIO, {Node(SQL_OBJ, {item}), Node(SQL_FROM, {Tabl(t), Tabl(u)})});
  Asgn(Node(SQL_SSEL, {un}));
  const SQLSYM* s = K(item, 0)->u.symleaf.sym;
  ASSERT_NE(s->lab, nullptr);
  EXPECT_EQ(std::string(s->lab, (size_t)s->lablen), "Left label");
  EXPECT_EQ(std::string(s->fmt.name, 4), "DATE");
  EXPECT_EQ(s->fmt.wid, 9);
  EXPECT_EQ(s->optlen, 12);
}

TEST_F(Sem, AnOuterJoinTakesItsPreservedSourcesTag) {
  for (int jds : {1, 2, 3, 11}) {
    SCOPED_TRACE(jds);
    TearDown();
    SetUp();
    SQLDS* t = Ds(1);
    SQLDS* u = Ds(2);
    SQLOP* jt = Leaf(SQL_JTAG);
    jt->u.jtag.jds = jds;
    SQLOP* j = Step({Col("a", t)}, {Tabl(t), Tabl(u)}, nullptr, jt, nullptr, SQL_OTRJ);
    Asgn(Node(SQL_SSEL, {j}));
    EXPECT_EQ(jt->u.jtag.tagfrom, jds % 10 == 1 ? 1 : jds == 2 ? 2 : 3);
  }
}

}  // namespace sqlsem_test
