// The tagging and assignment passes over trees built by hand: column
// symbols of stand-in data sets, named select items, the calculated-column
// lists and the names left unresolved.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "sqlrslv.h"
#include "sqlsem.h"
#include "sqlpasstest.h"
#include "sqltest.h"
#include "sqxstr.h"
#include "zcrypt.h"

namespace sqlsem_test {

using V = std::vector<std::string>;

// Gives the tests small builders for SQLOP trees and two runners for the passes. Builders such as
// Col, Item and Step put nodes into fixed slots, and tests fill further slots with sqlset. A
// runner then hangs the tree on gcb->sqltree, runs the passes under a message hook and returns the
// texts logged. The passes change the tree in place, so a test keeps pointers to its nodes and
// afterwards looks at their codes, tags and slots, and at gcb->preprc and the unresolved lists.
// That state lives in gcb, so a test needing a clean start in mid-body calls TearDown and SetUp
// and builds its data sets again.
class Sem : public sqlpass::Passes {
 public:

  // A column leaf of `ds` (type < 0 numeric, else character).
  SQLOP* Col(const char* name, SQLDS* ds, int type = -8, int col = 1) {
    SQLOP* t = Name(name);
    sqlsymv(gcb, t, name, (int32_t)strlen(name), col, ds, type, nullptr);
    return t;
  }
  // The leaf is first built as a name and then given another code, so the name text is stored the
  // same way for NAME, ANAM, XNAM, HNAM and FNAM leaves.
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
    // A single source becomes slot 1 itself, without a FROM node around it, so tests that walk the
    // tree must allow for both shapes. Null clauses are skipped and their slots left empty.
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
    // The hook has to exist before the first pass, since Texts returns what both passes logged
    // while it was in place.
    HookLines hook;
    sqltagn(gcb, 0);
    sqlasgn(gcb);
    return hook.Texts();
  }
  // Runs tagging alone. Passing gcb->sqltree or the same statement again repeats the pass over a
  // tree that already carries tags, which is how a first run and a last run are told apart.
  V Tagn(SQLOP* stmt, int flags) {
    gcb->sqltree = stmt;
    HookLines hook;
    sqltagn(gcb, flags);
    return hook.Texts();
  }
  // Counts log lines that contain `part`, not occurrences, so a line holding the text twice still
  // counts once. An expected 1 therefore means the message was logged on exactly one line.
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
      // The outer mark is added before the calculated mark, so a symbol with both flags shows as
      // x^* and not as x*^.
      if (t->u.symleaf.flags & SQL_SYMLF_CORR) r += "^";
      if (t->u.symleaf.flags & SQL_SYMLF_CALC) r += "*";
      return r;
    }
    if (t->code == SQL_ANAM) return "@" + std::string(t->u.vleaf.name, (size_t)t->u.vleaf.namelen);
    if (t->code == SQL_XNAM) return "%" + std::string(t->u.vleaf.name, (size_t)t->u.vleaf.namelen);
    return "<" + std::to_string(t->code) + ">";
  }
  // A null list counts as 0, so a missing list and an empty one look alike here; tests that care
  // about the difference compare the slot with nullptr.
  static int Count(const SQLOP* t) { return t ? t->u.node.narg : 0; }
  // Keeps the order of the chain, so comparing the result with a literal list checks the sorting
  // as well as the contents.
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
  // Column a carries tag 1 and column b tag 2, so the sum must get 1 | 2 = 3. The literal reads no
  // source and stays 0, and the select list and the FROM each gather 3 from their members.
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
  // The same tree is tagged a second time, now with complaints on. x is entered three times, once
  // as a plain NAME, yet is listed once; the CALCULATED name c goes to the separate uncalc list.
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
  // The flag is set by hand because no assignment pass runs here to discover that a belongs to the
  // outer step.
  outer->u.symleaf.flags |= SQL_SYMLF_CORR;
  SQLOP* cond = Node(SQL_CEQ, {outer, Col("b", u, -8, 2)});
  SQLOP* sub = Step({Col("b", u, -8, 2)}, {Tabl(u)}, cond);
  SQLOP* q = Step({Col("a", t)}, {Tabl(t)}, Node(SQL_EXST, {sub}));
  SQLOP* stmt = Node(SQL_SSEL, {q});
  Tagn(stmt, 0);
  // Without SQL_TAGN_CORRTAG the outer column counts as 0, so the comparison shows just b's 2. The
  // last run gives the column its 1 back and the comparison becomes 1 | 2 = 3.
  EXPECT_EQ(outer->tag, 0u);
  EXPECT_EQ(cond->tag, 2u);
  Tagn(stmt, SQL_TAGN_DROP | SQL_TAGN_CORRTAG | SQL_TAGN_TRAVDIR);
  EXPECT_EQ(outer->tag, 1u);
  EXPECT_EQ(cond->tag, 3u);
}

TEST_F(Sem, TheLastRunDropsTheListsAndTheEmptySlotsAbove3) {
  SQLDS* t = Ds(1);
  SQLOP* q = Step({Col("a", t)}, {Tabl(t)});
  // Setting slots 5 and 6 on a step that had two stretches it to seven, with 2, 3 and 4 empty. The
  // dropping run must cut it back to four, so the empty slots 2 and 3 still count in narg.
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
  // The assignment run may already have left tags behind. Clearing the symbol and its literal
  // first means a 4 found afterwards was written by the last tagging run, and it cannot come from
  // the literal, which reads no source.
  s->tag = 0;
  K(item, 1)->tag = 0;
  view->tag = 4;
  Tagn(stmt, SQL_TAGN_DROP | SQL_TAGN_CORRTAG | SQL_TAGN_TRAVDIR);
  EXPECT_EQ(s->tag, 4);
}

TEST_F(Sem, ANamedItemOverAColumnSymbolLeavesTheColumnAlone) {
  // An item whose leaf is a table column's symbol (not a calculated
  // column) has no expression slot to fill: the column keeps its table.
  SQLDS* t = Ds(1);
  SQLOP* col = Col("a", t);
  SQLOP* item = Leaf(SQL_ASGN);
  sqlset(gcb, item, 0, col);
  sqlset(gcb, item, 1, Num(4));
  SQLOP* q = Step({item}, {Tabl(t)});
  Tagn(Node(SQL_SSEL, {q}), 0);
  EXPECT_EQ(col->u.symleaf.sym->u.var.ds, t);
  EXPECT_EQ(item->tag, 1u);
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
  // An index of -1 appends, so the list ends as x, y, z, r, s, u, f, w at positions 0 to 7. f asks
  // for w one position too early, which makes it the forward reference.
  sqlset(gcb, K(q, 0), -1, Item("w", 8, Num(3)));
  Asgn(Node(SQL_SSEL, {q}));
  SQLOP* obj = K(q, 0);
  EXPECT_EQ(Show(K(y, 0)), "x*");
  EXPECT_EQ(Show(K(K(obj, 2), 1)), "y*");
  EXPECT_EQ(Show(K(K(obj, 4), 1)), "%r");  // a plain rename is no calculation
  EXPECT_EQ(Show(K(K(obj, 5), 1)), "%a");  // nor a column
  EXPECT_EQ(Show(K(K(obj, 6), 1)), "%w");  // only earlier items are seen
  EXPECT_EQ(K(obj, 0)->u.node.narg, 2);
  // Slot 5 has an entry for each of the eight items, including the rename r and the items whose
  // CALCULATED name stayed unbound. Those unbound names raise no error in this run.
  EXPECT_EQ(Count(K(q, 5)), 8);
  EXPECT_EQ(gcb->preprc, 0);
}

TEST_F(Sem, EachClauseSearchesItsListsInItsOrder) {
  SQLDS* t = Ds(1);
  // FROM (SELECT a AS x ... ) AS v: the source defines x; the step defines
  // x again from its own calculation.
  auto run = [&](int slot, SQLOP* name) {
    // The inner x gets var 1 and the outer x var 2, which keeps the two equally named columns
    // apart as separate symbols.
    SQLOP* inner = Step({Item("x", 1, Add(Col("a", t), Num(1)))}, {Tabl(t)});
    SQLOP* q = Step({Item("x", 2, Add(Anam("x"), Num(5)))}, {inner});
    // GROUP BY in slot 3 needs its own GRP node around the name, while WHERE and HAVING take a
    // comparison with 0.
    sqlset(gcb, q, slot, slot == 3 ? Node(SQL_GRP, {name}) : Node(SQL_CGT, {name, Num(0)}));
    Asgn(Node(SQL_SSEL, {q}));
    const SQLSYM* own = K(K(K(q, 0), 0), 0)->u.symleaf.sym;
    // Both candidates are called x, so the symbol's address decides, not its name. Anything bound
    // to a symbol other than the step's own item is reported as the source's.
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
  // HAVING searches the other way round from WHERE and GROUP BY: there a plain x finds the step's
  // own column, and CALCULATED x finds the one from the source.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.slot) + (c.calc ? " calculated" : " plain"));
    EXPECT_EQ(run(c.slot, c.calc ? Xnam("x") : Anam("x")), c.found);
  }
}

TEST_F(Sem, APlainNameInWhereNeverBindsTheStepsOwnColumn) {
  SQLDS* t = Ds(1);
  SQLOP* w = Anam("x");
  // No source defines x here, so the step's own item is the sole candidate. The name must stay an
  // ANAM rather than fall back to it; writing CALCULATED would be needed to reach it.
  SQLOP* q = Step({Item("x", 1, Add(Col("a", t), Num(1)))}, {Tabl(t)}, Node(SQL_CGT, {w, Num(0)}));
  Asgn(Node(SQL_SSEL, {q}));
  EXPECT_EQ(Show(w), "@x");
}

TEST_F(Sem, CalculatedInsideASubqueryIsAnOuterReference) {
  SQLDS* t = Ds(1);
  SQLDS* u = Ds(2);
  SQLOP* ref = Xnam("x");
  SQLOP* sub = Step({Col("c", u)}, {Tabl(u)}, Node(SQL_CEQ, {ref, Col("c", u)}));
  // Item x stands before the EXISTS item, so it is already known when the subquery is searched.
  // The reference then gets both marks, and like other outer references it has tag 0 at this
  // stage.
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
  // The literal 1 reads no source, yet its named column gets 3, the tags of both tables in the
  // FROM together. For `both` the same 3 already follows from its columns, 1 | 2.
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
  // The lists are moved, not copied: once a step has taken over its source's list, the source's
  // slot is empty. A step's own calculated columns sit in slot 5 and those of its source in slot
  // 6.
  EXPECT_EQ(K(inner, 5), nullptr);
  EXPECT_EQ(K(mid, 5), nullptr);
  EXPECT_EQ(K(mid, 6), nullptr);
  // The top step sees y from its source and x that the source took over.
  EXPECT_EQ(Count(K(top, 6)), 2);
  // The path goes from the top step's select list to item z, to its addition in slot 1, and then
  // to the two operands. x is defined two levels down and still found.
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
  // A fresh control block is needed so that the error bit checked below can come from the ORDER BY
  // alone. The data set has to be made again too, since the earlier one belonged to the old setup.
  TearDown();
  SetUp();
  t = Ds(1);
  // A SORT keeps its query in slot 1 and its ORDER BY in slot 3, and slot 0 stays empty.
  SQLOP* s = Node(SQL_SORT, {nullptr, Step({Col("a", t)}, {Tabl(t)})});
  sqlset(gcb, s, 3, Node(SQL_ORDR, {Node(SQL_ASC, {Leaf(SQL_USER)})}));
  log = Asgn(Node(SQL_SSEL, {s}));
  EXPECT_EQ(Count(log, "USER cannot stand in GROUP BY or ORDER BY"), 1);
  EXPECT_EQ(gcb->preprc, SQL_PRE_ERROR);
}

TEST_F(Sem, IntoTargetsAreCheckedAgainstTheSelectList) {
  // Too few targets are left as they are, and too many are cut to the number of items, so 2
  // targets for 1 item leave 1. Both give a warning, and so does an INTO outside a SELECT
  // statement, which is removed altogether.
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
      // Under a SORT the INTO moves from the query's slot 10 to slot 10 of the SORT, the same node
      // and not a copy, and the query's slot is cleared.
      if (c.sort) {
        EXPECT_EQ(K(q, 10), nullptr);
      }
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
  // Columns are matched by position. p takes the plain column a; q takes the symbol s that names
  // the query's second item, not the addition behind it.
  EXPECT_EQ(Show(K(v1, 1)), "a");
  EXPECT_EQ(Show(K(v2, 1)), "s");
  EXPECT_EQ(gcb->preprc, 0);

  TearDown();
  SetUp();
  t = Ds(1);
  // The second item now has no name, so q has no column to refer to and the view is refused.
  query = Step({Col("a", t), Add(Col("a", t), Num(1))}, {Tabl(t)});
  view = Node(SQL_VIEW, {Node(SQL_OBJ, {Item("p", 1, nullptr), Item("q", 2, nullptr)}), query});
  V log = Asgn(Node(SQL_SSEL, {Step({Anam("p")}, {view})}));
  EXPECT_EQ(Count(log, "A column of the view is an expression"), 1);
  // The query is reused and grows to three items against two view columns, which gives the length
  // message. preprc is cleared by hand because no new setup is done, so the later check sees just
  // this run's error.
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
  // The label is put on the left operand, and the format and length on the right one. The result
  // column must collect each attribute from the side that has it, so checking one side alone would
  // lose either the label or the format.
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
    // The join's JTAG leaf travels in the slot that Step fills for GROUP BY, slot 3.
    SQLOP* j = Step({Col("a", t)}, {Tabl(t), Tabl(u)}, nullptr, jt, nullptr, SQL_OTRJ);
    Asgn(Node(SQL_SSEL, {j}));
    // jds 1 and 11 both end in 1 and expect the first source's tag 1, jds 2 expects the second
    // source's tag 2, and jds 3 expects 1 | 2 = 3 for both sources.
    EXPECT_EQ(jt->u.jtag.tagfrom, jds % 10 == 1 ? 1 : jds == 2 ? 2 : 3);
  }
}

// ------------------------------------------------------------ typing

class Typ : public Sem {
 protected:
  // `t` is made anew on each setup. Code that builds a tree after a reset must read the member at
  // that moment and not hold an older pointer.
  void SetUp() override {
    Sem::SetUp();
    t = Ds(1);
  }

 public:
  SQLOP* N() { return Col("n", t, -8, 1); }
  // Name and position follow from the length: S(5) is column s5 at position 15 with type 5.
  // Columns of different lengths thus stay distinct from each other and from N at position 1.
  SQLOP* S(int len) {
    std::string name = "s" + std::to_string(len);
    return Col(name.c_str(), t, len, 10 + len);
  }
  SQLOP* Str(const char* text) {
    SQLOP* c = Leaf(SQL_LITC);
    // The text pointer refers to the leaf's own buffer, so the text must fit there. The leaf's
    // type is its length, which makes 'ab' type 2.
    c->u.cleaf.c = c->u.cleaf.string;
    c->u.cleaf.leng = (int32_t)strlen(text);
    memcpy(c->u.cleaf.string, text, strlen(text));
    c->type = (int16_t)strlen(text);
    return c;
  }
  SQLOP* Call(const char* name, std::initializer_list<SQLOP*> args) {
    SQLOP* f = Named(SQL_FNAM, name);
    // The function name is child 0 of the call and the arguments follow from child 1, so a call
    // without arguments still has one child.
    SQLOP* c = Node(SQL_FLST, {f});
    for (SQLOP* a : args) sqlset(gcb, c, -1, a);
    return c;
  }
  // A format argument: a name with width and decimals, or a bare number.
  SQLOP* Fmt(const char* name, int wid, int ndec = 0) {
    SQLOP* f = Leaf(SQL_FMT);
    // The name field is padded with blanks to its full 32 bytes and the real length is kept apart
    // in namelen. A width of 0 stands for a format written without one, as in $HEX.
    memset(f->u.fmt.name, ' ', 32);
    memcpy(f->u.fmt.name, name, strlen(name));
    f->u.fmt.namelen = (int16_t)strlen(name);
    f->u.fmt.wid = (int16_t)wid;
    f->u.fmt.ndec = (int16_t)ndec;
    return f;
  }
  SQLOP* Bare(const char* tok) {
    // The value is 8.2 whatever `tok` says. The refusal of 99. therefore shows that the width is
    // read from the token text and not from the number. A token may have at most 8 characters.
    SQLOP* n = Num(8.2);
    memset(n->u.nleaf.ntoken, ' ', 8);
    memcpy(n->u.nleaf.ntoken, tok, strlen(tok));
    return n;
  }
  SQLOP* When(SQLOP* c, SQLOP* r) {
    SQLOP* w = Leaf(SQL_WHEN);
    // A null condition leaves slot 0 empty, and such a WHEN acts as the ELSE branch.
    if (c) sqlset(gcb, w, 0, c);
    sqlset(gcb, w, 1, r);
    return w;
  }
  // Types SELECT e FROM t; the item afterwards (it may have been replaced).
  SQLOP* TypeOne(SQLOP* e, V* log) {
    SQLOP* q = Step({e}, {Tabl(t)});
    gcb->sqltree = Node(SQL_SSEL, {q});
    HookLines hook;
    sqltagn(gcb, 0);
    sqlasgn(gcb);
    sqltype(gcb);
    *log = hook.Texts();
    return K(K(q, 0), 0);
  }
  SQLDS* t = nullptr;
};

TEST_F(Typ, ExpressionsAndCallsGetTheirTypes) {
  // Negative types are numeric and positive ones a character length. 'ab' || 'cde' gives 2 + 3 =
  // 5, and 150 + 100 is cut from 250 to 200 with a warning. $HEX. writes two characters for each
  // byte, so PUT of s5 gives 10, and $HEX8. reads 8 characters into 4. A refused function call
  // keeps type 0, while a wrong operand of a comparison or an addition still gives a numeric
  // result.
  struct Case {
    const char* what;
    // The tree is built by a function because it must come into being after the loop's own SetUp,
    // in the control block that will type it.
    std::function<SQLOP*(Typ*)> expr;
    int type;
    const char* message;  // a text the log must hold once, or null
    int preprc;
  } cases[] = {
      {"'ab' || 'cde'", [](Typ* x) { return x->Node(SQL_CONC, {x->Str("ab"), x->Str("cde")}); }, 5, nullptr, 0},
      {"150 || 100 characters", [](Typ* x) { return x->Node(SQL_CONC, {x->S(150), x->S(100)}); }, 200,
       "longer than 200 characters", SQL_PRE_WARN},
      {"n || 'a'", [](Typ* x) { return x->Node(SQL_CONC, {x->N(), x->Str("a")}); }, 8,
       "Only character values can be concatenated", SQL_PRE_ERROR},
      {"1 + 'a'", [](Typ* x) { return x->Add(x->Num(1), x->Str("a")); }, -8,
       "The addition operator takes only numeric operands", SQL_PRE_ERROR},
      {"n = 'x'", [](Typ* x) { return x->Node(SQL_CEQ, {x->N(), x->Str("x")}); }, -8,
       "The operands of the equal operator are of different kinds", SQL_PRE_ERROR},
      {"n IN (SELECT n, s5)",
       [](Typ* x) { return x->Node(SQL_IN, {x->N(), x->Step({x->N(), x->S(5)}, {x->Tabl(x->t)})}); }, -99,
       "A comparison operand gives several values", SQL_PRE_ERROR},
      {"MAX(s3, s8)", [](Typ* x) { return x->Node(SQL_MAX, {x->S(3), x->S(8)}); }, 8, nullptr, 0},
      {"MAX(n, 1)", [](Typ* x) { return x->Node(SQL_MAX, {x->N(), x->Num(1)}); }, -8, nullptr, 0},
      {"s5 LIKE 1", [](Typ* x) { return x->Node(SQL_LIKE, {x->S(5), x->Num(1)}); }, -8,
       "LIKE takes only character operands", SQL_PRE_ERROR},
      {"CASE 1 / 'a'",
       [](Typ* x) {
         // The empty first slot means a CASE without an operand. The first result, 1, fixes the
         // kind as numeric, so the character result of the second WHEN is the one reported.
         return x->Node(SQL_CASE, {nullptr, x->When(x->N(), x->Num(1)), x->When(x->N(), x->Str("a"))});
       },
       -8, "The result of WHEN 2 is not of the kind", SQL_PRE_ERROR},
      {"CASE ELSE longest",
       [](Typ* x) { return x->Node(SQL_CASE, {nullptr, x->When(x->N(), x->Str("a")), x->When(nullptr, x->S(8))}); },
       8, nullptr, 0},
      {"COUNT(s5)", [](Typ* x) { return x->Call("COUNT", {x->S(5)}); }, -8, nullptr, 0},
      {"SUM(s5)", [](Typ* x) { return x->Call("sum", {x->S(5)}); }, -8, "The statistic SUM takes only",
       SQL_PRE_ERROR},
      {"MAX(s5)", [](Typ* x) { return x->Call("MAX", {x->S(5)}); }, 5, nullptr, 0},
      {"COALESCE(s4, s10, s2)", [](Typ* x) { return x->Call("coalesce", {x->S(4), x->S(10), x->S(2)}); }, 10,
       nullptr, 0},
      {"COALESCE(1, 'x')", [](Typ* x) { return x->Call("COALESCE", {x->Num(1), x->Str("x")}); }, -8,
       "The arguments of COALESCE are of different kinds", SQL_PRE_ERROR},
      {"COALESCE()", [](Typ* x) { return x->Call("COALESCE", {}); }, -8, nullptr, 0},
      {"PUT(n, 8.2)", [](Typ* x) { return x->Call("PUT", {x->N(), x->Bare("8.2")}); }, 8, nullptr, 0},
      {"PUT(s5, $HEX.)", [](Typ* x) { return x->Call("put", {x->S(5), x->Fmt("$HEX", 0)}); }, 10, nullptr, 0},
      {"PUT(s5, 8.)", [](Typ* x) { return x->Call("PUT", {x->S(5), x->Bare("8.")}); }, 0,
       "Numeric format F cannot write a character value", SQL_PRE_ERROR},
      {"PUT(n, blank)", [](Typ* x) { return x->Call("PUT", {x->N(), x->Bare("")}); }, 0,
       "Format or informat  is not known", SQL_PRE_ERROR},
      {"PUT(n, 99.)", [](Typ* x) { return x->Call("PUT", {x->N(), x->Bare("99.")}); }, 0,
       "The width of F must lie between 1 and 32", SQL_PRE_ERROR},
      {"INPUT(s5, $HEX8.)", [](Typ* x) { return x->Call("INPUT", {x->S(5), x->Fmt("$HEX", 8)}); }, 4, nullptr, 0},
      {"INPUT(s5, 8.)", [](Typ* x) { return x->Call("INPUT", {x->S(5), x->Bare("8.")}); }, -8, nullptr, 0},
      {"INPUT(n, 8.)", [](Typ* x) { return x->Call("INPUT", {x->N(), x->Bare("8.")}); }, 0,
       "An informat reads only character values", SQL_PRE_ERROR},
      {"MOD(1)", [](Typ* x) { return x->Call("MOD", {x->Num(1)}); }, 0, "Function MOD takes at least 2 arguments",
       SQL_PRE_ERROR},
      {"MOD(1, 2, 3)", [](Typ* x) { return x->Call("MOD", {x->Num(1), x->Num(2), x->Num(3)}); }, 0,
       "Function MOD takes at most 2 arguments", SQL_PRE_ERROR},
      {"mod(n, 's')", [](Typ* x) { return x->Call("mod", {x->N(), x->Str("s")}); }, 0,
       "Function mod: argument 2 must be numeric", SQL_PRE_ERROR},
      {"UPCASE(n)", [](Typ* x) { return x->Call("UPCASE", {x->N()}); }, 0,
       "Function UPCASE: argument 1 must be character", SQL_PRE_ERROR},
      {"UPCASE(s5)", [](Typ* x) { return x->Call("upcase", {x->S(5)}); }, 5, nullptr, 0},
      {"MOD(n, 2)", [](Typ* x) { return x->Call("MOD", {x->N(), x->Num(2)}); }, -8, nullptr, 0},
      // An argument that may be of either kind takes both.
      {"ADDR(n)", [](Typ* x) { return x->Call("ADDR", {x->N()}); }, -8, nullptr, 0},
      {"ADDR(s5)", [](Typ* x) { return x->Call("ADDR", {x->S(5)}); }, -8, nullptr, 0},
      {"a name of nine characters", [](Typ* x) { return x->Call("TRANSLATE", {x->S(5)}); }, 0,
       "Function TRANSLATE is not known", SQL_PRE_ERROR},
      {"NOSUCHFUNC(1)", [](Typ* x) { return x->Call("NOSUCHFUNC", {x->Num(1)}); }, 0,
       "Function NOSUCHFUNC is not known", SQL_PRE_ERROR},
      {"NULLIF(n, 1)", [](Typ* x) { return x->Call("nullif", {x->N(), x->Num(1)}); }, -8, nullptr, 0},
      {"NULLIF(s5, 'a')", [](Typ* x) { return x->Call("NULLIF", {x->S(5), x->Str("a")}); }, 5, nullptr, 0},
      {"NULLIF(n)", [](Typ* x) { return x->Call("NULLIF", {x->N()}); }, 0,
       "Function NULLIF takes at least 2 arguments", SQL_PRE_ERROR},
      {"USER without a token", [](Typ* x) { return x->Leaf(SQL_USER); }, 8, "USER has no value", SQL_PRE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    V log;
    SQLOP* item = TypeOne(c.expr(this), &log);
    EXPECT_EQ(item->type, c.type);
    EXPECT_EQ(gcb->preprc, c.preprc) << ::testing::PrintToString(log);
    if (c.message) {
      EXPECT_EQ(Count(log, c.message), 1) << ::testing::PrintToString(log);
    }
  }
}

TEST_F(Typ, UserIsTheUserOfTheConnectionsToken) {
  unsigned char plain[28] = {};
  memcpy(plain, "ALICE   OPS     ", 16);
  // The cipher works in place, so `plain` holds the enciphered bytes from here on and those are
  // what goes into the token.
  ASSERT_EQ(zncrypt(plain, 17, 28), 0);
  PSTOKEN tok;
  memcpy(tok.tok, plain, 28);
  gcb->sqluser = &tok;
  V log;
  SQLOP* item = TypeOne(Leaf(SQL_USER), &log);
  ASSERT_EQ(item->code, SQL_LITC);
  // The name fills the first eight characters of the text, padded with blanks. The blanks are
  // dropped, which leaves length 5, and the literal's type agrees with it.
  EXPECT_EQ(std::string(item->u.cleaf.c, (size_t)item->u.cleaf.leng), "ALICE");
  EXPECT_EQ(item->type, 5);
  EXPECT_EQ(gcb->preprc, 0);
  // A token the cipher refuses gives no user: refused, not guessed.
  TearDown();
  SetUp();
  // The token is overwritten with a plain run of rising bytes in place of zncrypt's output. The
  // leaf must then stay a USER node and be reported, with no literal put in its place.
  for (int i = 0; i < 28; ++i) tok.tok[i] = (unsigned char)(0xA0 + i);
  gcb->sqluser = &tok;
  item = TypeOne(Leaf(SQL_USER), &log);
  EXPECT_EQ(item->code, SQL_USER);
  EXPECT_EQ(Count(log, "USER has no value"), 1);
  EXPECT_EQ(gcb->preprc, SQL_PRE_ERROR);
}

TEST_F(Typ, ARefusedCallIsReportedOnceAndKeepsItsMark) {
  V log;
  SQLOP* call = Call("NOSUCH", {Num(1)});
  SQLOP* item = TypeOne(Node(SQL_LAND, {Node(SQL_CEQ, {call, Num(1)}), Node(SQL_CEQ, {Call("MOD", {Num(1)}), Num(2)})}),
                        &log);
  // The name leaf's code changes from FNAM to WNAM when the call is refused. That mark stays in
  // the tree and keeps the second typing run from reporting the call again.
  EXPECT_EQ(K(call, 0)->code, SQL_WNAM);
  EXPECT_EQ(item->type, -8);
  // Both faults of the statement are reported; a second run adds nothing.
  EXPECT_EQ(Count(log, "Function NOSUCH is not known"), 1);
  EXPECT_EQ(Count(log, "Function MOD takes at least 2"), 1);
  HookLines hook;
  sqltype(gcb);
  EXPECT_EQ(Count(hook.Texts(), "Function"), 0);
}

TEST_F(Typ, NullifBecomesACaseOverItsFirstArgument) {
  V log;
  SQLOP* item = TypeOne(Call("NULLIF", {N(), Num(0)}), &log);
  ASSERT_EQ(item->code, SQL_CASE);
  // NULLIF(n, 0) turns into CASE WHEN n = 0 THEN missing ELSE n. Slot 0 is empty, slot 1 holds the
  // comparison and the missing value, and slot 2 has no condition and returns the first argument.
  ASSERT_EQ(item->u.node.narg, 3);
  EXPECT_EQ(K(item, 0), nullptr);
  EXPECT_EQ(K(K(item, 1), 0)->code, SQL_CEQ);
  EXPECT_TRUE(std::isnan(K(K(item, 1), 1)->u.nleaf.nbr));
  EXPECT_EQ(K(K(item, 2), 0), nullptr);
  EXPECT_EQ(Show(K(K(item, 2), 1)), "n");
  EXPECT_EQ(Count(log, "CASE without ELSE"), 0);
}

TEST_F(Typ, SetOperatorColumnsMustAgreeInKind) {
  SQLDS* u = Ds(2);
  static char kUnion[] = "UNION";
  auto run = [&](SQLOP* l, SQLOP* r, int pos) {
    // A null operand first gets a placeholder leaf, so the node surely has two slots, and is then
    // cleared. This gives an operand list with a gap, as for a column that one side does not have.
    SQLOP* sw = Node(SQL_SWIT, {l ? l : Leaf(SQL_NULL), r ? r : Leaf(SQL_NULL)});
    if (!l) *(&sw->u.node.arg[0]) = nullptr;
    if (!r) *(&sw->u.node.arg[1]) = nullptr;
    auto* info = static_cast<SQLSWIT*>(sqlmem(gcb, sizeof(SQLSWIT), 0));
    info->name = kUnion;
    // The position counts from 0 and the message from 1, so passing 2 must be reported as column
    // 3. The typing pass uses this record and clears nodeinfo afterwards.
    info->arg = pos;
    sw->nodeinfo = info;
    SQLOP* un = Node(SQL_UNIO, {Node(SQL_OBJ, {Item("c", 1, sw)}), Node(SQL_FROM, {Tabl(t), Tabl(u)})});
    gcb->sqltree = Node(SQL_SSEL, {un});
    HookLines hook;
    sqlasgn(gcb);
    sqltype(gcb);
    EXPECT_EQ(sw->nodeinfo, nullptr);
    return std::make_pair(sw, hook.Texts());
  };
  auto [sw, log] = run(N(), Col("b", u, 4, 2), 2);
  EXPECT_EQ(sw->type, -9999);
  EXPECT_EQ(Count(log, "Column 3 of the UNION operands is numeric on one side"), 1);
  EXPECT_EQ(gcb->preprc, SQL_PRE_ERROR);
  gcb->preprc = 0;
  // The right side has no column here. The result takes the left side's length 6, and the gap is
  // filled with a character literal of length 1, without any message.
  auto [sw2, log2] = run(S(6), nullptr, 0);
  EXPECT_EQ(sw2->type, 6);
  ASSERT_NE(K(sw2, 1), nullptr);
  EXPECT_EQ(K(sw2, 1)->code, SQL_LITC);
  EXPECT_EQ(K(sw2, 1)->u.cleaf.leng, 1);
  EXPECT_EQ(gcb->preprc, 0);
}

TEST_F(Typ, ACalculatedColumnIsCheckedAgainstItsDeclaredType) {
  struct Case {
    int declared;  // the leaf's type when the column is made
    bool numeric;  // the expression's kind
    const char* message;
    int type;
  } cases[] = {
      {4, true, "is declared character but its expression is numeric", -8},
      {-8, false, "is declared numeric but its expression is character", 5},
      {0, true, nullptr, -8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    TearDown();
    SetUp();
    SQLOP* it = Item("x", 1, c.numeric ? Add(N(), Num(1)) : S(5));
    // The declared type is put on the name leaf before the passes run, because the column's symbol
    // is made from that leaf during assignment. A 0 means nothing was declared, so there is
    // nothing to disagree with.
    K(it, 0)->type = (int16_t)c.declared;
    V log;
    TypeOne(it, &log);
    // On a conflict the expression wins: declared as character length 4 over n + 1, the item still
    // ends as -8. The symbol then holds 1 for numeric or 2 for character.
    EXPECT_EQ(it->type, c.type);
    const SQLSYM* s = K(it, 0)->u.symleaf.sym;
    EXPECT_EQ(s->type, c.type < 0 ? 1 : 2);
    if (c.message) {
      EXPECT_EQ(Count(log, c.message), 1);
      EXPECT_EQ(gcb->preprc, SQL_PRE_ERROR);
    } else {
      EXPECT_EQ(gcb->preprc, 0);
    }
  }
}

TEST_F(Typ, SeveralValuesWhereOneIsNeededAreReportedOncePerStep) {
  // Two faulty nodes stand in the same step, one in the select list and one in WHERE, and a single
  // message must cover both.
  SQLOP* q = Step({Node(SQL_CMPS, {N(), N()})}, {Tabl(t)}, Node(SQL_CMPS, {N(), N()}));
  gcb->sqltree = Node(SQL_SSEL, {q});
  HookLines hook;
  sqltype(gcb);
  EXPECT_EQ(Count(hook.Texts(), "gives several values stands where one value is needed"), 1);
  EXPECT_EQ(gcb->preprc, SQL_PRE_ERROR);
}

// ------------------------------------------------------------ INSERT

class Ins : public Typ {
 public:
  // INSERT INTO t (n, m) or (n, s3): the target step with `what` in slot 2.
  V Run(SQLOP* what, bool charcol = false) {
    // The rows, query or SET clause go into slot 2, which is WHERE in a plain step. The select
    // list serves as the list of target columns, whose count and kinds the values are checked
    // against.
    SQLOP* step = Step({N(), charcol ? S(3) : Col("m", t, -8, 2)}, {Tabl(t)}, what);
    target = step;
    gcb->sqltree = Node(SQL_SINS, {step});
    HookLines hook;
    sqltype(gcb);
    return hook.Texts();
  }
  SQLOP* Row(std::initializer_list<SQLOP*> vals) { return Node(SQL_OBJ, vals); }
  SQLOP* target = nullptr;
};

TEST_F(Ins, ValuesRowsAreCountedAndKindChecked) {
  // Rows and values are counted from 1 in the messages. The first row of the second case is
  // correct, so the report has to name row 2; both target columns are numeric here, so 'x' fails
  // as value 2.
  struct Case {
    const char* what;
    std::function<SQLOP*(Ins*)> rows;
    const char* message;
    int preprc;
  } cases[] = {
      {"(1)", [](Ins* x) { return x->Node(SQL_IVAL, {x->Row({x->Num(1)})}); },
       "Row 1 of VALUES has fewer values than there are columns", SQL_PRE_ERROR},
      {"(1, 2), (1, 2, 3)",
       [](Ins* x) {
         return x->Node(SQL_IVAL, {x->Row({x->Num(1), x->Num(2)}), x->Row({x->Num(1), x->Num(2), x->Num(3)})});
       },
       "Row 2 of VALUES has more values", SQL_PRE_ERROR},
      {"(1, 'x')", [](Ins* x) { return x->Node(SQL_IVAL, {x->Row({x->Num(1), x->Str("x")})}); },
       "Value 2 of row 1 of VALUES is not of its column's kind", SQL_PRE_ERROR},
      {"(1, 2)", [](Ins* x) { return x->Node(SQL_IVAL, {x->Row({x->Num(1), x->Num(2)})}); }, nullptr, 0},
      {"SELECT n, m, n", [](Ins* x) { return x->Step({x->N(), x->N(), x->N()}, {x->Tabl(x->t)}); },
       "The query has more items than there are columns", SQL_PRE_ERROR},
      {"SELECT n", [](Ins* x) { return x->Step({x->N()}, {x->Tabl(x->t)}); },
       "The query has fewer items than there are columns", SQL_PRE_ERROR},
      {"SELECT n, 'a'", [](Ins* x) { return x->Step({x->N(), x->Str("a")}, {x->Tabl(x->t)}); },
       "Item 2 of the query is not of its column's kind", SQL_PRE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    V log = Run(c.rows(this));
    EXPECT_EQ(gcb->preprc, c.preprc) << ::testing::PrintToString(log);
    if (c.message) {
      EXPECT_EQ(Count(log, c.message), 1) << ::testing::PrintToString(log);
    }
  }
}

TEST_F(Ins, LeftOutValuesAreFilledByTheirColumnsKind) {
  SQLOP* row = Row({Num(1)});
  // Setting value 1 makes the row two long before value 0 is taken out. The row therefore still
  // matches the column count, and the gap is seen as a value left out rather than a short row.
  sqlset(gcb, row, 1, Str("x"));
  *(&row->u.node.arg[0]) = nullptr;
  Run(Node(SQL_IVAL, {row}), true);
  ASSERT_NE(K(row, 0), nullptr);
  // A numeric column is filled with a missing value, a NaN. In the second half the gap falls on
  // the character column and is filled with a character literal of length 0.
  EXPECT_TRUE(std::isnan(K(row, 0)->u.nleaf.nbr));
  EXPECT_EQ(gcb->preprc, 0);
  TearDown();
  SetUp();
  row = Row({Num(1)});
  sqlset(gcb, row, 1, Num(2));
  *(&row->u.node.arg[1]) = nullptr;
  Run(Node(SQL_IVAL, {row}), true);
  ASSERT_NE(K(row, 1), nullptr);
  EXPECT_EQ(K(row, 1)->code, SQL_LITC);
  EXPECT_EQ(K(row, 1)->u.cleaf.leng, 0);
}

TEST_F(Ins, SetClausesNameTargetColumnsWithValuesThatFit) {
  // SET s3 = 'abcdef': a warning only; SET n = 'a', s3 = 1, q = 1, m (left out).
  SQLOP* longer = Leaf(SQL_ASGN);
  sqlset(gcb, longer, 0, S(3));
  sqlset(gcb, longer, 1, Str("abcdef"));
  // Six characters are set in a column of length 3. That gives a warning and no error, unlike a
  // value of the wrong kind.
  V log = Run(Node(SQL_USET, {Node(SQL_OBJ, {longer})}), true);
  EXPECT_EQ(Count(log, "The value set in character column s3 is longer"), 1);
  EXPECT_EQ(gcb->preprc, SQL_PRE_WARN);

  TearDown();
  SetUp();
  auto set = [&](SQLOP* col, SQLOP* v) {
    SQLOP* a = Leaf(SQL_ASGN);
    sqlset(gcb, a, 0, col);
    if (v) sqlset(gcb, a, 1, v);
    return a;
  };
  SQLOP* blank = set(S(3), nullptr);
  // The entries are, in order, a character value for numeric n, a column without a value, an
  // unresolved name, a column of another data set, and a number where a name belongs. Checking
  // goes on after each fault, so one run reports all of them.
  SQLOP* clause = Node(SQL_OBJ, {set(N(), Str("a")), blank, set(Anam("q"), Num(1)),
                                 set(Col("other", Ds(2), -8, 7), Num(1)), set(Num(3), Num(1))});
  log = Run(Node(SQL_USET, {clause}), true);
  EXPECT_EQ(Count(log, "A character value cannot be set in a numeric column"), 1);
  EXPECT_EQ(Count(log, "Column q is not a column of the target table"), 1);
  EXPECT_EQ(Count(log, "Column other is not a column of the target table"), 1);
  EXPECT_EQ(Count(log, "The column of a SET clause is not a name"), 1);
  // The number in the last entry has no name to print, so it is also reported as an unknown
  // column, with question marks in place of the name.
  EXPECT_EQ(Count(log, "Column ???????? is not a column"), 1);
  ASSERT_NE(K(blank, 1), nullptr);
  // A SET without a value fills the character column with a literal of length 1, whereas a value
  // left out of a VALUES row gets length 0.
  EXPECT_EQ(K(blank, 1)->u.cleaf.leng, 1);
  EXPECT_EQ(gcb->preprc & SQL_PRE_ERROR, SQL_PRE_ERROR);
}

TEST_F(Ins, NoTargetColumnsIsAnError) {
  // The step is built without Step or Run so that its select list can be empty. With no target
  // columns there is nothing to compare values with, and the statement is refused.
  SQLOP* step = Node(SQL_SLCT, {Node(SQL_OBJ, {}), Tabl(t)});
  gcb->sqltree = Node(SQL_SINS, {step});
  HookLines hook;
  sqltype(gcb);
  EXPECT_EQ(Count(hook.Texts(), "The INSERT has no columns to insert into"), 1);
  EXPECT_EQ(gcb->preprc, SQL_PRE_ERROR);
}

}  // namespace sqlsem_test
