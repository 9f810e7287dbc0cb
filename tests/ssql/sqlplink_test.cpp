// Planning of set operations, summaries and subquery links on statement
// trees built by hand: the step function each gets, the SORT and UNIQ
// steps put under them, the remerge test of summaries, and the subquery
// records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "../ssupio/xdskit.h"
#include "hs.h"
#include "sqlgcb.h"
#include "sqlplnint.h"
#include "sqlstmt.h"
#include "sqlstr.h"
#include "sqltest.h"
#include "sqxkit.h"
#include "sqxstr.h"
#include "xh.h"

namespace sqlplink_test {

using sqxkit::Said;

// A statement's control block; the temporary library (for the keyed
// dictionary of an IN subquery) is LIBA.
class Link : public sqxkit::Steps {
 protected:
  // A fatal failure in the base's SetUp leaves this method before the lists are started.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sqxkit::Steps::SetUp());
    sqllsti(&lf);
  }
  // The key files are closed through gcb, so this comes before the base's TearDown.
  void TearDown() override {
    sqlclos(gcb, 0);  // the key files of IN lists
    sqxkit::Steps::TearDown();
  }
  // The defaults give a numeric column of 8 bytes; type 2 makes a character column. The running
  // serial gives each symbol a number of its own, so two columns both called a remain different
  // symbols.
  SQLSYM* Sym(const char* name, int type = 1, int leng = 8, int symtype = SQL_SYM_VAR) {
    return sqltest::NewSym(gcb, name, type, leng, symtype, ++serial);
  }
  // A calculated column of expression `e`.
  SQLSYM* Calc(const char* name, SQLOP* e) {
    // The result is numeric with 8 bytes whatever the expression is. A caller that needs a
    // character column changes type and leng afterwards, as SetLink::Make does.
    SQLSYM* s = Sym(name, 1, 8, SQL_SYM_ASGN);
    s->u.asgn.expr = e;
    return s;
  }
  SQLOP* Ref(SQLSYM* s) { return sqltest::SymRef(gcb, s); }
  SQLOP* List(int code, std::initializer_list<SQLOP*> items) {
    // Place -1 appends, so the operands end up in the order of the list and can be read back with
    // sqwget from 0 upwards.
    SQLOP* o = sqlaloc(gcb, code);
    for (SQLOP* i : items) sqlset(gcb, o, -1, i);
    return o;
  }
  // In the query steps built here, place 0 holds the select list, 1 the input or the FROM list, 2
  // the WHERE or HAVING condition and 3 the GROUP BY list. An inserted SORT or UNIQ keeps its keys
  // in place 3.
  SQLOP* Step(int code, std::initializer_list<std::pair<int, SQLOP*>> kids) {
    return sqltest::AtPlaces(gcb, code, kids);
  }
  // A planned filter step delivering `syms`.
  SQLOP* Input(std::initializer_list<SQLSYM*> syms) {
    SQLOP* obj = sqlaloc(gcb, SQL_OBJ);
    for (SQLSYM* s : syms) sqlset(gcb, obj, -1, Ref(s));
    SQLOP* t = Step(SQL_FIL, {{0, obj}});
    // do_step gives the node its step record. U(t) may be used only after it.
    EXPECT_EQ(do_step(gcb, t, nullptr), 0);
    // A row count that is easy to recognise: the set operation test expects to find the same 40 on
    // a step inserted above this input.
    U(t)->nobs = 40;
    return t;
  }
  SQLOP* Lit(double v) { return sqltest::NumLit(gcb, v); }
  // Started by sqllsti in SetUp and then handed to do_setop, do_aggr and do_subcall.
  sqllstf lf{};
  int serial = 0;
};

// ------------------------------------------------------------ set operations

// A set operation over two inputs of one numeric and one character
// column: its select items are calculated columns switching between the
// inputs' columns.
struct SetPlan {
  SQLOP* setop;
  SQLOP* in0;
  SQLOP* in1;
  // The node above the set operation. Its place 0 shows which node stands there once the planning
  // is done.
  SQLOP* parent;
};

class SetLink : public Link {
 protected:
  // Builds SSEL over the set operation over two inputs. The set operation has its step record on
  // return but is not yet planned, so that each test calls do_setop itself.
  SetPlan Make(int code) {
    // Both inputs use the names a and b, but with separate symbols. The tests can therefore tell
    // from a symbol which input a sort key belongs to.
    SQLSYM *a0 = Sym("a"), *b0 = Sym("b", 2, 3), *a1 = Sym("a"), *b1 = Sym("b", 2, 3);
    SetPlan p;
    p.in0 = Input({a0, b0});
    p.in1 = Input({a1, b1});
    // An output column has one branch per input, in the order of the FROM list: a comes from a0
    // for rows of the first input and from a1 for rows of the second.
    SQLSYM* oa = Calc("a", List(SQL_SWIT, {Ref(a0), Ref(a1)}));
    SQLSYM* ob = Calc("b", List(SQL_SWIT, {Ref(b0), Ref(b1)}));
    // Calc made an 8-byte number. The output column has to match the 3-byte character columns it
    // switches between.
    ob->type = 2;
    ob->leng = 3;
    p.setop = Step(code, {{0, List(SQL_OBJ, {Ref(oa), Ref(ob)})}, {1, List(SQL_FROM, {p.in0, p.in1})}});
    p.parent = Step(SQL_SSEL, {{0, p.setop}});
    EXPECT_EQ(do_step(gcb, p.setop, nullptr), 0);
    return p;
  }
};

// EXCEPT and INTERSECT share their functions with the ALL forms and differ from them in the
// attribute bit, the step name and the step put under them. They get UNIQ on both inputs, while
// the ALL forms get SORT, which keeps the duplicates they have to count. UNION ALL and OTRU read
// their inputs as they are.
TEST_F(SetLink, EachKindGetsItsFunctionAndItsInputsPrepared) {
  const SQXGFP& g = gcb->gfp;
  struct Case {
    int code;
    sqxstepfp_t fun;
    const char* name;
    int64_t attribs;
    int below;  // code put over each input: SORT, UNIQ, or 0 for none
    int32_t oo_flags;
  } cases[] = {
      {SQL_UALL, g.sqxuall, "sqxuall", 0, 0, 0},
      {SQL_XCPT, g.sqxxall, "sqxxcpt", SQX_ATTR_EXCEPT, SQL_UNIQ, 19},
      {SQL_XALL, g.sqxxall, "sqxxall", 0, SQL_SORT, 18},
      {SQL_NSCT, g.sqxnall, "sqxnsct", SQX_ATTR_INTERSECT, SQL_UNIQ, 19},
      {SQL_NALL, g.sqxnall, "sqxnall", 0, SQL_SORT, 18},
      {SQL_OTRU, g.sqxotru, "sqxotru", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Planning puts new nodes into the tree, so each case starts from a fresh one.
    SetPlan p = Make(c.code);
    ASSERT_EQ(do_setop(gcb, p.setop, &lf), 0);
    EXPECT_EQ(sqwget(p.parent, 0), p.setop);
    EXPECT_EQ(p.setop->code, c.code);
    SQSTEP* u = U(p.setop);
    EXPECT_EQ(u->fun, c.fun);
    EXPECT_STREQ(u->name, c.name);
    EXPECT_EQ(u->attribs, c.attribs);
    EXPECT_EQ(u->oo_info.flags, c.oo_flags);
    // Where the inputs are prepared, the output order is described by both select columns;
    // otherwise no order is claimed.
    EXPECT_EQ(u->oo_info.num_odesc, c.oo_flags ? 2 : 0);
    // A prepared input is reached through the FROM list. The inserted step takes the input's place
    // there, and the input itself becomes place 1 of that step.
    SQLOP* from = sqwget(p.setop, 1);
    for (int side : {0, 1}) {
      SQLOP* in = sqwget(from, side);
      SQLOP* orig = side ? p.in1 : p.in0;
      if (!c.below) {
        EXPECT_EQ(in, orig);
        continue;
      }
      ASSERT_EQ(in->code, c.below) << side;
      EXPECT_EQ(sqwget(in, 1), orig);
      // Keyed on the input's own columns, in select order.
      SQLOP* ordr = sqwget(in, 3);
      // One key for each select column, each wrapped in an order item whose place 0 refers to the
      // column.
      ASSERT_EQ(sqlnarg(ordr), 2);
      for (int k = 0; k < 2; ++k)
        EXPECT_EQ(sqwget(sqwget(ordr, k), 0)->u.symleaf.sym, sqwget(sqwget(orig, 0), k)->u.symleaf.sym);
      // The inserted step takes over the row count that Input gave the step below it.
      EXPECT_EQ(U(in)->nobs, 40);
      EXPECT_NE(U(in)->fun, nullptr);
    }
  }
}

TEST_F(SetLink, AUnionRunsAsUnionAllUnderAUniq) {
  SetPlan p = Make(SQL_UNIO);
  // The step record is fetched before planning, because afterwards p.setop is the UNIQ and
  // U(p.setop) gives the record of that one.
  SQSTEP* u = U(p.setop);
  ASSERT_EQ(do_setop(gcb, p.setop, &lf), 0);
  // The parent's child is the same node, now the UNIQ.
  SQLOP* top = sqwget(p.parent, 0);
  ASSERT_EQ(top, p.setop);
  EXPECT_EQ(top->code, SQL_UNIQ);
  EXPECT_EQ(U(top)->fun, gcb->gfp.sqxuniq);
  // The set operation now lives in a new node under the UNIQ, with its code changed from UNIO to
  // UALL.
  SQLOP* all = sqwget(top, 1);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->code, SQL_UALL);
  EXPECT_EQ(U(all), u) << "the set operation keeps its step";
  // The record moved to another node, so its pointer back to the node has to move with it.
  EXPECT_EQ(u->step, all);
  EXPECT_EQ(u->fun, gcb->gfp.sqxuall);
  EXPECT_STREQ(u->name, "sqxuall");
  EXPECT_EQ(sqwget(sqwget(all, 1), 0), p.in0) << "no step under the inputs";
  EXPECT_EQ(sqwget(sqwget(all, 1), 1), p.in1);
}

TEST_F(SetLink, AnotherKindOfNodeIsRefusedWithItsName) {
  SetPlan p = Make(SQL_UALL);
  // The tree is built as a proper UNION ALL and only then given the wrong code, so that the code
  // is the one thing do_setop can object to.
  p.setop->code = SQL_JOIN;
  std::vector<std::string> log;
  {
    // The hook collects messages only within this block, so the lines are copied to log before the
    // block ends.
    HookLines hook;
    EXPECT_EQ(do_setop(gcb, p.setop, &lf), -1);
    log = hook.Texts();
  }
  EXPECT_TRUE(Said(log, "JOIN")) << (log.empty() ? "" : log[0]);
  EXPECT_EQ(sqwget(sqwget(p.setop, 1), 0), p.in0) << "nothing inserted";
}

// ------------------------------------------------------------ summaries

class AggrLink : public Link {
 protected:
  // a and b are numbers and c is a 4-byte text. sum is a symbol of kind STAT and stands for a
  // summary value in the expressions, while a, b and c are detail columns.
  void SetUp() override {
    Link::SetUp();
    a = Sym("a");
    b = Sym("b");
    c = Sym("c", 2, 4);
    sum = Sym("sum", 1, 8, SQL_SYM_STAT);
  }
  // AGGR over an input of a, b and c.
  SQLOP* Aggr(std::initializer_list<SQLOP*> items, std::initializer_list<SQLSYM*> groupby, SQLOP* having = nullptr) {
    // Without GROUP BY columns the node stays null and is not an empty list.
    SQLOP* gby = nullptr;
    if (groupby.size()) {
      gby = sqlaloc(gcb, SQL_GRP);
      for (SQLSYM* g : groupby) sqlset(gcb, gby, -1, Ref(g));
    }
    in = Input({a, b, c});
    // The input is also kept in the member in, for comparing after the planning. Each call
    // replaces it, so a check against it belongs before the next call.
    return Step(SQL_AGGR, {{0, List(SQL_OBJ, items)}, {1, in}, {2, having}, {3, gby}});
  }
  SQLOP* Expr(int code, SQLOP* x, SQLOP* y) { return List(code, {x, y}); }
  SQLSYM *a = nullptr, *b = nullptr, *c = nullptr, *sum = nullptr;
  SQLOP* in = nullptr;
};

// A remerge is needed when a select item or the HAVING condition can differ between rows of one
// group. With GROUP BY a, the item b / sum(b) has one sum per group but a b for each row, so
// rmdetected returns 1; sum(b) + a is built of group values only and gives 0.
TEST_F(AggrLink, RemergeIsNeededWhenAnItemIsNotOnePerGroup) {
  SQLSYM* a1 = Calc("a1", Expr(SQL_AADD, Ref(a), Lit(1)));    // of GROUP BY columns only
  SQLSYM* b2 = Calc("b2", Expr(SQL_AMUL, Ref(b), Lit(2)));    // of a detail column
  SQLSYM* pct = Calc("pct", Expr(SQL_ADIV, Ref(b), Ref(sum)));  // detail over summary
  SQLSYM* sa = Calc("sa", Expr(SQL_AADD, Ref(sum), Ref(a)));  // summary and group column
  // c itself is not in the GROUP BY list, but cb is. The calculated column has to be recognised as
  // a grouping item before its expression is looked into, or the case below would ask for a
  // remerge.
  SQLSYM* cb = Sym("cb", 2, 4, SQL_SYM_ASGN);                 // grouped by a calculated column
  cb->u.asgn.expr = Ref(c);
  struct Case {
    const char* what;
    std::vector<SQLSYM*> items;
    std::vector<SQLSYM*> groupby;
    int having;  // 0 none, 1 on b, 2 on SUM, 3 on a
    // remerge is what rmdetected returns. refs is what it stores through its pointer: 1 when a
    // summary value is used, even where SUM is both selected and tested in HAVING, and 0 when
    // there is none.
    int32_t remerge, refs;
  } cases[] = {
      {"group by a: a, sum(b)", {a, sum}, {a}, 0, 0, 1},
      {"group by a: a, b, sum(b)", {a, b, sum}, {a}, 0, 1, 1},
      {"group by a: a only", {a}, {a}, 0, 0, 0},
      {"group by a having on b", {a, sum}, {a}, 1, 1, 1},
      {"group by a having on sum", {a, sum}, {a}, 2, 0, 1},
      {"group by a having on a", {a}, {a}, 3, 0, 0},
      {"group by a: a + 1", {a1, sum}, {a}, 0, 0, 1},
      {"group by a: b * 2", {b2, sum}, {a}, 0, 1, 1},
      {"group by a: b / sum(b)", {a, pct}, {a}, 0, 1, 1},
      {"group by a: sum(b) + a", {sa}, {a}, 0, 0, 1},
      {"group by a, b: b * 2", {b2}, {a, b}, 0, 0, 0},
      {"group by a calculated column", {cb, sum}, {cb}, 0, 0, 1},
      {"no group by: sum(b)", {sum}, {}, 0, 0, 1},
      {"no group by: b, sum(b)", {b, sum}, {}, 0, 1, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SQLOP* obj = sqlaloc(gcb, SQL_OBJ);
    for (SQLSYM* s : k.items) sqlset(gcb, obj, -1, Ref(s));
    SQLOP* having = k.having == 1   ? Expr(SQL_CGT, Ref(b), Lit(1))
                    : k.having == 2 ? Expr(SQL_CGT, Ref(sum), Lit(1))
                    : k.having == 3 ? Expr(SQL_CGT, Ref(a), Lit(1))
                                    : nullptr;
    SQLOP* gby = nullptr;
    if (!k.groupby.empty()) {
      gby = sqlaloc(gcb, SQL_GRP);
      for (SQLSYM* g : k.groupby) sqlset(gcb, gby, -1, Ref(g));
    }
    SQLOP* aggr = Step(SQL_AGGR, {{0, obj}, {1, Input({a, b, c})}, {2, having}, {3, gby}});
    // Preset to -1, which no case expects, so that a result never stored would show.
    int32_t refs = -1;
    EXPECT_EQ(rmdetected(gcb, aggr, &refs), k.remerge);
    EXPECT_EQ(refs, k.refs);
  }
}

// A nested query is computed on its own: columns inside it do not make
// the summary remerge, but a detail column passed into it does.
TEST_F(AggrLink, ANestedQueryIsNotLookedIntoButItsPassedValuesAre) {
  // The nested query selects and tests b, which is not a GROUP BY item. If rmdetected looked
  // inside, both columns below would cause a remerge.
  SQLOP* inner = Step(SQL_FIL, {{0, List(SQL_OBJ, {Ref(b)})}, {2, Expr(SQL_CGT, Ref(b), Lit(0))}});
  SQLSYM* plain = Calc("q", Expr(SQL_AADD, Ref(a), List(SQL_SUBC, {inner})));
  // The operands after the first are the values passed into the nested query. Here b is passed,
  // which changes from row to row within a group.
  SQLSYM* corr = Calc("q2", Expr(SQL_AADD, Ref(a), List(SQL_SUBC, {inner, Ref(b)})));
  int32_t refs = -1;
  EXPECT_EQ(rmdetected(gcb, Aggr({Ref(plain)}, {a}), &refs), 0);
  EXPECT_EQ(rmdetected(gcb, Aggr({Ref(corr)}, {a}), &refs), 1);
  // With no GROUP BY list at all, a constant still counts as one value per group and a detail
  // column does not.
  EXPECT_EQ(is_aggr(gcb, Lit(3), nullptr, 0), 1);
  EXPECT_EQ(is_aggr(gcb, Ref(b), nullptr, 0), 0);
  SQLOP* gby = List(SQL_GRP, {Ref(a), Ref(b)});
  EXPECT_EQ(is_groupby(b, gby, 2), 1);
  EXPECT_EQ(is_groupby(b, gby, 1), 0) << "only the first n items count";
  // The product needs both of its columns among the first n items: with n = 1 only a is covered
  // and b spoils it, with n = 2 both are.
  EXPECT_EQ(is_aggr(gcb, Expr(SQL_AMUL, Ref(a), Ref(b)), gby, 1), 0);
  EXPECT_EQ(is_aggr(gcb, Expr(SQL_AMUL, Ref(a), Ref(b)), gby, 2), 1);
}

// Both ways of running a summary are planned: one with groups, which needs its input sorted, and
// one over the whole input, which reads it as it comes.
TEST_F(AggrLink, GroupedSummariesSortTheirInputByTheGroupByItems) {
  // GROUP BY b, a selecting a first: the sort keys follow the selected
  // GROUP BY items first.
  SQLOP* aggr = Aggr({Ref(a), Ref(sum)}, {b, a});
  ASSERT_EQ(do_step(gcb, aggr, nullptr), 0);
  // Set by hand, since only do_step and do_aggr are called here. The attribute exists in the step
  // record, so do_step has to come first.
  U(aggr)->attribs |= SQX_ATTR_GROUPBY;
  ASSERT_EQ(do_aggr(gcb, aggr, &lf), 0);
  SQSTEP* u = U(aggr);
  EXPECT_EQ(u->fun, gcb->gfp.sqxsumg);
  EXPECT_STREQ(u->name, "sqxsumg");
  SQLOP* sort = sqwget(aggr, 1);
  ASSERT_EQ(sort->code, SQL_SORT);
  EXPECT_EQ(sqwget(sort, 1), in);
  SQLOP* ordr = sqwget(sort, 3);
  // The list is GROUP BY b, a and the selected item is a, so the keys are a, then b. Moving a
  // forward keeps equal groups together and delivers the rows in the order of the selected column.
  ASSERT_EQ(sqlnarg(ordr), 2);
  EXPECT_EQ(sqwget(sqwget(ordr, 0), 0)->u.symleaf.sym, a);
  EXPECT_EQ(sqwget(sqwget(ordr, 1), 0)->u.symleaf.sym, b);
  EXPECT_EQ(u->oo_info.flags, 22);
  EXPECT_EQ(u->oo_info.num_odesc, 1) << "the order holds on the selected a only";

  // This call puts a new input into the member in, and the check for no sort below refers to that
  // one.
  SQLOP* plain = Aggr({Ref(sum)}, {});
  ASSERT_EQ(do_step(gcb, plain, nullptr), 0);
  ASSERT_EQ(do_aggr(gcb, plain, &lf), 0);
  EXPECT_EQ(U(plain)->fun, gcb->gfp.sqxsumn);
  EXPECT_STREQ(U(plain)->name, "sqxsumn");
  EXPECT_EQ(sqwget(plain, 1), in) << "no sort";
  EXPECT_EQ(U(plain)->oo_info.flags, 0);
}

// ------------------------------------------------------------ subqueries

class SubqLink : public Link {
 protected:
  // A query delivering `syms`, as the subquery's top step.
  SQLOP* Query(std::initializer_list<SQLSYM*> syms) { return Input(syms); }
  // Plans every SUBC of `root` in a walk from the top, as the planner
  // does, each knowing its enclosing subquery; the OR of the results.
  int32_t Walk(SQLOP* root, std::vector<std::string>* log = nullptr) {
    // Messages are collected during the whole walk, whether or not the caller wants them.
    HookLines hook;
    int32_t err = 0;
    // The step of the innermost subquery the walk is in, or null outside of them.
    SQSTEP* cur = nullptr;
    // This walk starts at the top and also reports when it leaves a node, which is needed to know
    // where a subquery ends.
    SQLTRV trv{gcb, root, -3, 0};
    for (SQLOP* t; (t = sqltrav(&trv)) != nullptr;) {
      if (trv.dir == SQL_TRV_LEAVE) {
        // On leaving a SUBC its enclosing subquery becomes current again. A SUBC without a step
        // record never became current on the way in, so it is passed over here as well.
        if (t->code == SQL_SUBC && t->nodeinfo) cur = U(t)->subq;
        continue;
      }
      if (t->code == SQL_SUBC) {
        // cur is handed over before it is changed, so that the subquery is told of the one around
        // it and not of itself.
        err |= do_subcall(gcb, t, cur, &lf);
        if (t->nodeinfo) cur = U(t);
      }
    }
    if (log) *log = hook.Texts();
    return err;
  }
  // Valid only for steps whose stephook is a subquery record: a SUBC after do_subcall, or a SUBA
  // after do_anyall.
  static SQX_SUBQSTEP* Q(const SQLOP* t) { return static_cast<SQX_SUBQSTEP*>(U(t)->stephook); }
  // Refers to a value passed into the enclosing subquery, counted from 1: in the correlation test
  // below, Subp(2) is the second value of the outer list.
  SQLOP* Subp(int k) {
    SQLOP* t = sqlaloc(gcb, SQL_SUBP);
    t->u.subparm = (int16_t)k;
    return t;
  }
};

// The same kind of node is planned in four places. The right operand of IN becomes a list and the
// operand of EXISTS an existence test, while a comparison operand and the left side of IN deliver
// a value. None of them passes values in, so they count as uncorrelated and have no xsub entries.
TEST_F(SubqLink, TheKindOfSubqueryFollowsItsPlace) {
  SQLSYM *x = Sym("x"), *y = Sym("y", 2, 5), *z = Sym("z");
  // This subquery delivers x with 8 bytes and y with 5, which gives the result length 13 in the
  // table. EXISTS has the same two columns but a length of 0, as none of their values is
  // delivered.
  SQLOP* top = Query({x, y});
  SQLOP* scalar = List(SQL_SUBC, {top});
  SQLOP* in_rhs = List(SQL_SUBC, {Query({x})});
  SQLOP* in_lhs = List(SQL_SUBC, {Query({z})});
  SQLOP* exists = List(SQL_SUBC, {Query({x, y})});
  SQLOP* where = List(SQL_LAND, {List(SQL_CGT, {Ref(z), scalar}), List(SQL_IN, {in_lhs, in_rhs}),
                                 List(SQL_EXST, {exists})});
  SQLOP* fil = Step(SQL_FIL, {{0, List(SQL_OBJ, {Ref(z)})}, {2, where}});
  ASSERT_EQ(Walk(fil), 0);
  struct Case {
    const char* what;
    SQLOP* subc;
    int32_t type, res_len;
  } cases[] = {
      {"scalar", scalar, SQX_SUBQ_SCALAR, 13},
      {"IN's list", in_rhs, SQX_SUBQ_IN, 8},
      {"IN's left operand", in_lhs, SQX_SUBQ_SCALAR, 8},
      {"EXISTS", exists, SQX_SUBQ_EXISTS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQSTEP* u = U(c.subc);
    SQX_SUBQSTEP* q = Q(c.subc);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(u->fun, gcb->gfp.sqxsubq);
    EXPECT_STREQ(u->name, "sqxsubq");
    EXPECT_EQ(q->type, c.type);
    EXPECT_EQ(q->state, SQX_SUBQ_UNCORRELATED);
    EXPECT_EQ(q->res_len, c.res_len);
    EXPECT_EQ(u->subq, nullptr);
    EXPECT_EQ(u->xsubn, 0);
    SQSTEP* tu = U(sqwget(c.subc, 0));
    EXPECT_NE(tu->buf, nullptr) << "the subquery's row";
    // Only the list of an IN has a dictionary to look values up in.
    EXPECT_EQ(q->in.dict != nullptr, c.type == SQX_SUBQ_IN);
    // A scalar subquery lends out the row of its top step, with the same column descriptions. The
    // other kinds deliver one 8-byte number kept in the subquery record itself.
    if (c.type == SQX_SUBQ_SCALAR) {
      EXPECT_EQ(u->source[0], tu->buf);
      EXPECT_EQ(u->xsym, tu->xsym);
      EXPECT_EQ(u->xsymn, tu->xsymn);
    } else {
      EXPECT_EQ(u->source[0], reinterpret_cast<char*>(&q->result));
      ASSERT_EQ(u->xsymn, 1);
      EXPECT_EQ(u->xsym[0].l.leng, 8);
      EXPECT_EQ(u->xsym[0].l.type, 1);
    }
  }
  // The comparison holding the scalar subquery evaluates it.
  EXPECT_EQ(U(scalar)->svparent, sqwget(where, 0));
}

TEST_F(SubqLink, CorrelationValuesAreLaidOutAsARow) {
  // outer: z > (select .. where passes y, z) whose own subquery passes
  // its first and second values on, and a column of its own.
  SQLSYM *y = Sym("y", 2, 3), *z = Sym("z"), *w = Sym("w", 2, 2), *x = Sym("x");
  // The values are passed on in reverse order, with w behind them, so that the layout of the inner
  // row cannot be a mere copy of the outer one.
  SQLOP* inner = List(SQL_SUBC, {Query({x}), Subp(2), Subp(1), Ref(w)});
  SQLOP* mid_top = Step(SQL_FIL, {{0, List(SQL_OBJ, {Ref(x)})}, {2, List(SQL_CGT, {Ref(x), inner})}});
  // This query is built with Step and not with Query, so its step record has to be made here.
  ASSERT_EQ(do_step(gcb, mid_top, nullptr), 0);
  SQLOP* mid = List(SQL_SUBC, {mid_top, Ref(y), Ref(z)});
  SQLOP* fil = Step(SQL_FIL, {{0, List(SQL_OBJ, {Ref(z)})}, {2, List(SQL_CGT, {Ref(z), mid})}});
  // Turns on the plan trace, which supplies the line about the correlation values checked at the
  // end.
  gcb->opt.dbg |= SQL_DBG_PLAN;
  std::vector<std::string> log;
  ASSERT_EQ(Walk(fil, &log), 0);
  SQSTEP* m = U(mid);
  EXPECT_EQ(Q(mid)->state, SQX_SUBQ_CORRELATED);
  ASSERT_EQ(m->xsubn, 2);
  EXPECT_EQ(m->xsub[0].sym, y);
  EXPECT_EQ(m->xsub[0].buf_off, 0);
  EXPECT_EQ(m->xsub[1].sym, z);
  // y takes bytes 0 to 2. z would start at 3 and is moved up to 8, so the row has 8 + 8 = 16
  // bytes.
  EXPECT_EQ(m->xsub[1].buf_off, 8) << "a number on a multiple of 8";
  EXPECT_EQ(m->xsub[1].l.offset, 8);
  EXPECT_EQ(Q(mid)->corr.keylen, 16);
  EXPECT_NE(m->source[7], nullptr);
  SQSTEP* i = U(inner);
  // SUBP numbers are resolved through this link: the inner subquery finds symbol, type and length
  // of each value in the xsub entries of m.
  EXPECT_EQ(i->subq, m) << "the enclosing subquery step";
  ASSERT_EQ(i->xsubn, 3);
  // SUBP 2 is z (8 numeric), SUBP 1 is y (3 characters), then w.
  EXPECT_EQ(i->xsub[0].sym, z);
  EXPECT_EQ(i->xsub[0].l.type, 1);
  EXPECT_EQ(i->xsub[0].l.leng, 8);
  EXPECT_EQ(i->xsub[0].buf_off, 0);
  EXPECT_EQ(i->xsub[1].sym, y);
  EXPECT_EQ(i->xsub[1].l.type, 2);
  EXPECT_EQ(i->xsub[1].l.leng, 3);
  EXPECT_EQ(i->xsub[1].buf_off, 8);
  EXPECT_EQ(i->xsub[2].buf_off, 11);
  // z takes bytes 0 to 7, y 8 to 10 and w 11 to 12. Character values follow each other without a
  // gap, and the end is not rounded up, which gives 13.
  EXPECT_EQ(Q(inner)->corr.keylen, 13);
  EXPECT_TRUE(Said(log, "3 correlation")) << "the plan trace counts them";
}

TEST_F(SubqLink, BadCorrelationValuesAndAnInListWithoutDictionaryFailThePlan) {
  SQLSYM* x = Sym("x");
  struct Case {
    const char* what;
    SQLOP* extra;
    const char* said;
  } cases[] = {
      {"a literal", nullptr, "kind"},
      {"an enclosing value with no enclosing subquery", Subp(1), "kind"},
  };
  // Both values are refused for their kind: a literal is no column, and SUBP 1 has nothing to
  // refer to because the SUBC is not inside another subquery.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQLOP* extra = c.extra;
    // The null in the table stands for the literal, which is made here.
    if (!extra) {
      extra = sqlaloc(gcb, SQL_LITN);
      extra->type = -8;
    }
    SQLOP* subc = List(SQL_SUBC, {Query({x}), extra});
    SQLOP* fil = Step(SQL_FIL, {{0, List(SQL_OBJ, {Ref(x)})}, {2, List(SQL_CGT, {Ref(x), subc})}});
    std::vector<std::string> log;
    EXPECT_EQ(Walk(fil, &log), -1);
    EXPECT_TRUE(Said(log, c.said)) << (log.empty() ? "" : log[0]);
  }
  // A dictionary that cannot be made (a key length it refuses).
  SQLOP* top = Query({x});
  // The bad length is put on the row of the subquery's top step, from which the key length of the
  // dictionary follows.
  U(top)->bufleng = -5;
  SQLOP* subc = List(SQL_SUBC, {top});
  // The subquery has to be the right operand of IN, as the other kinds make no dictionary and
  // would not meet the bad length.
  SQLOP* fil = Step(SQL_FIL, {{0, List(SQL_OBJ, {Ref(x)})}, {2, List(SQL_IN, {Ref(x), subc})}});
  std::vector<std::string> log;
  EXPECT_EQ(Walk(fil, &log), -1);
  EXPECT_TRUE(Said(log, "IN subquery")) << (log.empty() ? "" : log[0]);
}

// A comparison with ALL: it moves under a new SUBA step, and the quantifier
// under the SUBC becomes a store step over the subquery.
TEST_F(SubqLink, AQuantifiedComparisonMovesUnderASubaStep) {
  SQLSYM *x = Sym("x"), *z = Sym("z");
  // ALL and ANY take the same path and differ only in the type stored. Each gets a tree of its
  // own, as planning rewrites the nodes.
  for (int quant : {SQL_SALL, SQL_SANY}) {
    SCOPED_TRACE(quant == SQL_SALL ? "ALL" : "ANY");
    SQLOP* top = Query({x});
    SQLOP* q = List(quant, {top});
    SQLOP* subc = List(SQL_SUBC, {q});
    SQLOP* cmp = List(SQL_CGT, {Ref(z), subc});
    // Only the address of this variable matters. It marks what the comparison's nodeinfo held, and
    // has to turn up as svparent of the new step while the comparison's own nodeinfo is cleared.
    int parent_info = 0;
    cmp->nodeinfo = &parent_info;
    // The comparison is the second operand of the AND, so the new step has to be put into place 1
    // and not simply into the first.
    SQLOP* where = List(SQL_LAND, {Lit(1), cmp});
    SQLOP* fil = Step(SQL_FIL, {{0, List(SQL_OBJ, {Ref(z)})}, {2, where}});
    // The step walk, children first, meets the comparison.
    int32_t err = 0;
    // do_anyall changes the tree while this walk is running: a SUBA takes the comparison's place
    // and the comparison goes below it.
    SQLTRV trv{gcb, fil, -2, 0};
    for (SQLOP* t; (t = sqltrav(&trv)) != nullptr;)
      if (t->code >= SQL_CEQ && t->code <= SQL_CGE && sqwget(t, 1) && sqwget(t, 1)->code == SQL_SUBC)
        err |= do_anyall(gcb, t, sqwget(t, 1));
    ASSERT_EQ(err, 0);
    SQLOP* suba = sqwget(where, 1);
    ASSERT_EQ(suba->code, SQL_SUBA);
    EXPECT_EQ(sqwget(suba, 2), cmp);
    SQSTEP* su = U(suba);
    EXPECT_EQ(su->fun, gcb->gfp.sqxsuba);
    EXPECT_STREQ(su->name, "sqxsuba");
    ASSERT_EQ(su->xsymn, 1);
    EXPECT_EQ(su->xsym[0].l.leng, 8);
    EXPECT_EQ(su->svparent, reinterpret_cast<SQLOP*>(&parent_info));
    EXPECT_EQ(cmp->nodeinfo, nullptr);
    const int32_t want = quant == SQL_SALL ? SQX_SUBQ_ALL : SQX_SUBQ_ANY;
    EXPECT_EQ(Q(suba)->type, want);
    // Then the subquery walk plans the SUBC.
    ASSERT_EQ(Walk(fil), 0);
    // The quantifier's node is used again with the code STJ, so the pointer q still holds. Its
    // query has moved from place 0 to place 1 to make room for the select list.
    EXPECT_EQ(q->code, SQL_STJ);
    EXPECT_EQ(sqwget(q, 1), top);
    EXPECT_EQ(sqlnarg(q), 2);
    ASSERT_NE(sqwget(q, 0), nullptr);
    EXPECT_NE(sqwget(q, 0), sqwget(top, 0)) << "a copy of the select list";
    EXPECT_EQ(U(q)->fun, gcb->gfp.sqxstj);
    // The node no longer says ALL or ANY, so the kind has to be kept in the subquery record.
    EXPECT_EQ(Q(subc)->type, want);
    EXPECT_EQ(U(subc)->source[0], U(q)->buf) << "the store step's row";
    EXPECT_EQ(Q(subc)->res_len, 8);
  }
  // Without a quantifier nothing changes.
  SQLOP* subc = List(SQL_SUBC, {Query({x})});
  SQLOP* cmp = List(SQL_CEQ, {Ref(z), subc});
  // Called directly and not through a walk. The result 0 means no error, and no step record may
  // appear on either node.
  EXPECT_EQ(do_anyall(gcb, cmp, subc), 0);
  EXPECT_EQ(cmp->nodeinfo, nullptr);
  EXPECT_EQ(subc->nodeinfo, nullptr);
}

}  // namespace sqlplink_test
