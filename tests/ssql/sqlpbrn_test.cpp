// The rewrites before join decomposition on hand-built trees: sorts nobody
// observes, constant BY and GROUP BY lists, and sources that contribute no
// column rebuilt around a row repetition step.  (The IN transform needs an
// open table with indexes: tests/ssupio/ryxoeng_test.cpp.)
#include <functional>
#include <string>
#include <vector>

#include "sqlds.h"
#include "sqlplnint.h"
#include "sqlstr.h"
#include "sqltest.h"

namespace sqlpbrn_test {

// Builds small statement trees by hand, runs sqlpbrn over them and compares the printed shape of
// the result with an expected string. The builders make symbols, leaves and steps in the
// statement's own memory, Rewrite hangs the tree on gcb->sqltree and runs the pass, and P prints a
// tree as one line. A test reads the result back from gcb->sqltree, since the pass may replace
// steps anywhere below the root. The trees in the case tables are lambdas, so a tree is built
// right before its own run.
class Pbrn : public sqltest::Statement {
 public:
  // A symbol of a table column (or, with `def`, a column defined by it).
  SQLSYM* Sym(const char* name, SQLOP* def = nullptr) {
    // With flags 0 sqlmem abandons the request when memory runs out, so the result is used without
    // a null check.
    auto* s = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
    s->namelen = (int16_t)strlen(name);
    // The name is stored without a terminator and must fit the symbol's name field; readers go by
    // namelen.
    memcpy(s->name, name, (size_t)s->namelen);
    // The definition decides the kind: Sym("X") is a table column, while Sym("L", Num(3)) is a
    // column whose value is the literal 3.
    s->symtype = def ? SQL_SYM_ASGN : SQL_SYM_VAR;
    if (def) s->u.asgn.expr = def;
    s->type = 1;
    s->leng = 8;
    return s;
  }
  SQLOP* Col(SQLSYM* s) {
    SQLOP* l = Leaf(SQL_SYM);
    l->u.symleaf.sym = s;
    return l;
  }
  SQLOP* Chars(const char* text) {
    SQLOP* l = Leaf(SQL_LITC);
    l->u.cleaf.leng = (int32_t)strlen(text);
    // The text must fit the node's inline buffer. No terminator is copied, so leng is what bounds
    // it.
    memcpy(l->u.cleaf.string, text, (size_t)l->u.cleaf.leng);
    // A character leaf is read through c, which has to point at the leaf's own buffer here.
    l->u.cleaf.c = l->u.cleaf.string;
    return l;
  }
  SQLOP* Obj(std::initializer_list<SQLOP*> items) { return Node(SQL_OBJ, items); }
  // A table that is open (a stand-in handle) with `nobs` rows.
  SQLDS* Table(int num, int64_t nobs, bool open = true) {
    SQLDS* ds = Ds(num);
    ds->nobs = nobs;
    // A null handle stands for a table that is not open. For an open one any address that is not
    // null will do, so the fixture lends that of fid_.
    ds->fid = open ? static_cast<void*>(&fid_) : nullptr;
    return ds;
  }
  SQLOP* Src(SQLDS* ds, std::initializer_list<SQLOP*> items) {
    SQLOP* s = Node(SQL_SRC, {Obj(items), Tabl(ds)});
    // The source step carries the same tag as the data set it reads.
    s->tag = ds->tag;
    return s;
  }
  SQLOP* By(std::initializer_list<SQLOP*> exprs, bool sort = true) {
    SQLOP* by = Node(SQL_ORDR, {});
    // ORDER BY terms are wrapped in ASC, GROUP BY terms stay bare; both kinds of list hang under
    // an ORDR node.
    for (SQLOP* e : exprs) sqlset(gcb, by, -1, sort ? Node(SQL_ASC, {e}) : e);
    return by;
  }
  SQLOP* Sort(SQLOP* out, SQLOP* input, SQLOP* filter, SQLOP* by) {
    // The slots are output list, input, filter and BY list. A null filter keeps its slot, so the
    // BY list stays in slot 3.
    SQLOP* s = Node(SQL_SORT, {out, input, filter, by});
    return s;
  }
  // The statement's tree, rewritten.
  int32_t Rewrite(SQLOP* top, std::vector<std::string>* log = nullptr) {
    gcb->sqltree = top;
    // The hook has to exist before the pass runs to collect its lines, and they are copied out
    // before it goes out of scope.
    HookLines hook;
    const int32_t rc = sqlpbrn(gcb);
    if (log) *log = hook.Texts();
    return rc;
  }
  // The shape of a tree: codes with their children, leaves by name.
  std::string P(const SQLOP* n) {
    // An empty slot prints as a dash, which makes the position of the later children visible in
    // the expected strings.
    if (!n) return "-";
    if (n->code == SQL_SYM) return std::string(n->u.symleaf.sym->name, (size_t)n->u.symleaf.sym->namelen);
    if (n->code == SQL_LITC) return "'" + std::string(n->u.cleaf.c, (size_t)n->u.cleaf.leng) + "'";
    if (n->code == SQL_LITN) return std::to_string((int)n->u.nleaf.nbr);
    if (n->code == SQL_TABL) return "t" + std::to_string(n->u.tleaf.ds ? n->u.tleaf.ds->num : 0);
    // Other leaves end here with their bare code, because the loop below reads the child count and
    // children that an inner node has.
    if (sqlisleaf(n->code)) return sqlcode(gcb, n->code);
    std::string r = sqlcode(gcb, n->code);
    r += "(";
    // sqwget follows extension blocks, so the index runs straight from 0 to narg - 1. Empty slots
    // at the end still count: a cleared GROUP BY prints as AGGR(...,-,-).
    for (int i = 0; i < n->u.node.narg; ++i) r += (i ? "," : "") + P(sqwget(n, i));
    return r + ")";
  }

  int fid_ = 0;
};

// A SORT keeps its order while there are only filters between it and the statement. Below a FROM
// list, a set operator or an aggregation the order is lost anyway, so the step turns into a FIL
// and its BY list and empty filter slot disappear.
TEST_F(Pbrn, SortsThatNobodyObserves) {
  SQLSYM* x = Sym("X");
  SQLSYM* y = Sym("Y");
  struct Case {
    const char* what;
    std::function<SQLOP*(Pbrn*)> tree;
    const char* want;
  } cases[] = {
      {"ORDER BY of the statement stays",
       [&](Pbrn*) {
         return Node(SQL_SSEL, {Sort(Obj({Col(x)}), Src(Table(1, 5), {Col(x)}), nullptr,
                                          By({Col(x)}))});
       },
       "SSEL(SORT(OBJ(X),SRC(OBJ(X),t1),-,ORDR(ASC(X))))"},
      {"a derived table's SORT under a FROM list becomes a filter",
       [&](Pbrn*) {
         // This SORT reaches the outer filter through a FROM list, so it loses its ORDR, while the
         // outer FIL keeps its condition 1.
         SQLOP* inner = Sort(Obj({Col(x)}), Src(Table(1, 5), {Col(x)}), nullptr,
                                By({Col(x)}));
         return Node(SQL_SSEL,
                        {Node(SQL_FIL, {Obj({Col(x)}), Node(SQL_FROM, {inner}), Num(1)})});
       },
       "SSEL(FIL(OBJ(X),FROM(FIL(OBJ(X),SRC(OBJ(X),t1))),1))"},
      {"under a set operator", [&](Pbrn*) {
         SQLOP* a = Sort(Obj({Col(x)}), Src(Table(1, 5), {Col(x)}), nullptr, By({Col(x)}));
         SQLOP* b = Src(Table(2, 5), {Col(y)});
         return Node(SQL_SSEL, {Node(SQL_UNIO, {Obj({Col(x)}), Node(SQL_FROM, {a, b})})});
       },
       "SSEL(UNIO(OBJ(X),FROM(FIL(OBJ(X),SRC(OBJ(X),t1)),SRC(OBJ(Y),t2))))"},
      {"under an aggregation", [&](Pbrn*) {
         SQLOP* a = Sort(Obj({Col(x)}), Src(Table(1, 5), {Col(x)}), nullptr, By({Col(x)}));
         return Node(SQL_SSEL, {Node(SQL_AGGR, {Obj({Col(x)}), a})});
       },
       "SSEL(AGGR(OBJ(X),FIL(OBJ(X),SRC(OBJ(X),t1))))"},
      {"a SORT whose step ancestors are only filters stays", [&](Pbrn*) {
         // Here the SORT is the filter's direct input. A filter passes rows on in order, so the
         // sort is still observed and must stay.
         SQLOP* a = Sort(Obj({Col(x)}), Src(Table(1, 5), {Col(x)}), nullptr, By({Col(x)}));
         return Node(SQL_SSEL, {Node(SQL_FIL, {Obj({Col(x)}), a, Num(1)})});
       },
       "SSEL(FIL(OBJ(X),SORT(OBJ(X),SRC(OBJ(X),t1),-,ORDR(ASC(X))),1))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQLOP* top = c.tree(this);
    EXPECT_EQ(Rewrite(top), 0);
    EXPECT_EQ(P(gcb->sqltree), c.want);
  }
}

// Sorting or grouping by a constant changes nothing, so literal terms leave the BY list. What
// happens to the step depends on whether terms remain and whether it still changes the columns.
TEST_F(Pbrn, ConstantByLists) {
  SQLSYM* x = Sym("X");
  // L is a column defined as the literal 3, so it counts as a constant although the BY list holds
  // a symbol.
  SQLSYM* lit = Sym("L", Num(3));
  struct Case {
    const char* what;
    std::function<SQLOP*(Pbrn*)> tree;
    const char* want;
  } cases[] = {
      {"ORDER BY only literals, same columns as the input: the SORT goes",
       [&](Pbrn*) {
         // Both terms are literals and input and output are both OBJ(X), so nothing is left to do
         // and the SRC moves up into the SORT's place.
         return Node(SQL_SSEL, {Sort(Obj({Col(x)}), Src(Table(1, 5), {Col(x)}), nullptr,
                                          By({Chars("a"), Chars("b")}))});
       },
       "SSEL(SRC(OBJ(X),t1))"},
      {"ORDER BY only literals, other columns: a filter",
       [&](Pbrn*) {
         // The output adds L to the input's X, so a step must remain to produce it: the SORT
         // becomes a FIL.
         return Node(SQL_SSEL, {Sort(Obj({Col(x), Col(lit)}), Src(Table(1, 5), {Col(x)}),
                                          nullptr, By({Chars("a")}))});
       },
       "SSEL(FIL(OBJ(X,L),SRC(OBJ(X),t1)))"},
      {"a mixed BY list keeps its column",
       [&](Pbrn*) {
         return Node(SQL_SSEL, {Sort(Obj({Col(x)}), Src(Table(1, 5), {Col(x)}), nullptr,
                                          By({Chars("a"), Col(x)}))});
       },
       "SSEL(SORT(OBJ(X),SRC(OBJ(X),t1),-,ORDR(ASC(X))))"},
      {"GROUP BY a literal-defined column: ungrouped",
       [&](Pbrn*) {
         // The emptied GROUP BY becomes a null slot instead of an ORDR without children.
         return Node(SQL_SSEL, {Node(SQL_AGGR, {Obj({Col(x)}), Src(Table(1, 5), {Col(x)}),
                                                      nullptr, By({Col(lit)}, false)})});
       },
       "SSEL(AGGR(OBJ(X),SRC(OBJ(X),t1),-,-))"},
      {"GROUP BY a column stays",
       [&](Pbrn*) {
         return Node(SQL_SSEL, {Node(SQL_AGGR, {Obj({Col(x)}), Src(Table(1, 5), {Col(x)}),
                                                      nullptr, By({Col(x), Chars("z")}, false)})});
       },
       "SSEL(AGGR(OBJ(X),SRC(OBJ(X),t1),-,ORDR(X)))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Rewrite(c.tree(this)), 0);
    EXPECT_EQ(P(gcb->sqltree), c.want);
  }
}

// In the expected REPS, slot 1 holds the input that supplies columns, or is empty, and slot 3 the
// source wanted merely for its number of rows.
TEST_F(Pbrn, SourcesThatContributeNoColumnGoUnderARepetitionStep) {
  SQLSYM* x = Sym("X");
  struct Case {
    const char* what;
    std::function<SQLOP*(Pbrn*)> tree;
    const char* want;
  } cases[] = {
      {"a filter over a table of 7 rows of which no column is used",
       [&](Pbrn*) {
         SQLOP* f = Node(SQL_FIL, {Obj({Num(1)}), Src(Table(1, 7), {})});
         // Slots 5 and 6 lie beyond the two children given, so 2 to 4 read as null. The rewrite
         // must carry ERLY and OBJE over to the same slots of the REPS.
         sqlset(gcb, f, 5, Node(SQL_ERLY, {}));
         sqlset(gcb, f, 6, Node(SQL_OBJE, {}));
         return Node(SQL_SSEL, {f});
       },
       "SSEL(REPS(OBJ(1),-,-,SRC(OBJ(),t1),-,ERLY(),OBJE()))"},
      {"the same with an unknown row count: unchanged",
       [&](Pbrn*) { return Node(SQL_SSEL, {Node(SQL_FIL, {Obj({Num(1)}), Src(Table(1, -1), {})})}); },
       "SSEL(FIL(OBJ(1),SRC(OBJ(),t1)))"},
      {"a JOIN of t1 and t2 selecting only t1's columns",
       [&](Pbrn*) {
         // Zero rows is a known count and is accepted for t2, unlike the -1 of the case above,
         // which blocks the rewrite.
         return Node(SQL_SSEL, {Node(SQL_JOIN, {Obj({Col(x)}), Node(SQL_FROM, {
                                                          Src(Table(1, 3), {Col(x)}),
                                                          Src(Table(2, 0), {})})})});
       },
       "SSEL(REPS(OBJ(X),SRC(OBJ(X),t1),-,SRC(OBJ(),t2)))"},
      {"with a WHERE on t1 the JOIN becomes a filter over t1",
       [&](Pbrn*) {
         // The condition needs nothing but t1, so it moves into a FIL over t1 below the repetition
         // and the JOIN disappears.
         return Node(SQL_SSEL, {Node(SQL_JOIN, {Obj({Col(x)}), Node(SQL_FROM, {
                                                          Src(Table(1, 3), {Col(x)}),
                                                          Src(Table(2, 4), {})}),
                                                      Node(SQL_CGT, {Col(x), Num(2)})})});
       },
       "SSEL(REPS(OBJ(X),FIL(OBJ(X),SRC(OBJ(X),t1),CGT(X,2)),-,SRC(OBJ(),t2)))"},
      {"a plain SORT of no columns collapses into its input",
       [&](Pbrn*) {
         // The SORT hands on no columns, so its order is pointless. Its input takes its place and
         // also loses its column: OBJ(X) over t2 becomes OBJ().
         SQLOP* s = Sort(Obj({}), Src(Table(2, 4), {Col(x)}), nullptr, By({Col(x)}));
         return Node(SQL_SSEL, {Node(SQL_JOIN, {Obj({Col(x)}), Node(SQL_FROM, {
                                                          Src(Table(1, 3), {Col(x)}), s})})});
       },
       "SSEL(REPS(OBJ(X),SRC(OBJ(X),t1),-,SRC(OBJ(),t2)))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Rewrite(c.tree(this)), 0);
    EXPECT_EQ(P(gcb->sqltree), c.want);
  }
}

TEST_F(Pbrn, ANonContributingTableThatIsNotOpenFails) {
  SQLSYM* x = Sym("X");
  // t2 has a known count of 4 rows but no handle, so being closed is what makes the rewrite fail.
  SQLOP* top = Node(SQL_SSEL, {Node(SQL_JOIN, {Obj({Col(x)}), Node(SQL_FROM, {Src(Table(1, 3), {Col(x)}),
                                                                               Src(Table(2, 4, false), {})})})});
  std::vector<std::string> log;
  EXPECT_EQ(Rewrite(top, &log), -1);
  bool said = false;
  // Positions in the FROM list count from 0, so position 1 is t2. The line is searched for by a
  // part of its text, as other lines may surround it.
  for (const std::string& l : log) said |= l.find("position 1 contributes no column") != std::string::npos;
  EXPECT_TRUE(said) << ::testing::PrintToString(log);
}

}  // namespace sqlpbrn_test
