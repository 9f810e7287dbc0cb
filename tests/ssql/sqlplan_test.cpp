// The planner driver, step construction and the finishing pass, on
// statement trees built by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hs.h"
#include "sqlgcb.h"
#include "sqlplnint.h"
#include "sqltest.h"
#include "sqxstr.h"
#include "sqxval.h"

namespace sqlplan_test {

// Fixture for the planner tests: short builders for symbols, sources and literals, readers for
// what planning leaves in a node, and Run, which plans a whole statement. Tests of a single step
// skip Run and call do_step or do_select on a hand-built node.
class Plan : public sqltest::Statement {
 protected:
  // Type 1 is a number and type 2 is characters, with leng in bytes. The serial is raised on each
  // call, so two symbols with the same name, such as the columns called "c" in the layout test,
  // still get different numbers.
  SQLSYM* Sym(const char* name, int type, int leng, int symtype = SQL_SYM_VAR) {
    return sqltest::NewSym(gcb, name, type, leng, symtype, ++serial);
  }
  SQLSYM* Num(const char* name) { return Sym(name, 1, 8); }
  SQLSYM* Chr(const char* name, int leng) { return Sym(name, 2, leng); }
  // A table scan delivering `syms`.
  SQLOP* Src(std::initializer_list<SQLSYM*> syms) {
    // Argument 0 is the select list, which gives the layout of the delivered row, and argument 1
    // is the table. A test that wants a WHERE in the scan adds it as argument 2.
    return Step(SQL_SRC, {{0, Obj(syms)}, {1, sqlaloc(gcb, SQL_TABL)}});
  }
  SQLOP* Lit(double v) { return sqltest::NumLit(gcb, v); }
  // For a character literal the node's type carries the length. The text is copied into the node
  // without a terminating zero, so readers have to go by leng. The node is allocated without being
  // told the length, so s has to fit the room in u.cleaf.string.
  SQLOP* Text(const char* s) {
    SQLOP* t = sqlaloc(gcb, SQL_LITC);
    t->type = (int16_t)strlen(s);
    t->u.cleaf.leng = (int32_t)strlen(s);
    memcpy(t->u.cleaf.string, s, strlen(s));
    t->u.cleaf.c = t->u.cleaf.string;
    return t;
  }
  // Valid only for a node that do_step, do_select or a full Run has given an SQSTEP. In an
  // expression, nodeinfo points at the operator above instead, and this cast would then read the
  // wrong kind of object.
  static SQSTEP* U(const SQLOP* t) { return static_cast<SQSTEP*>(t->nodeinfo); }
  // Counts lines that contain part, not occurrences: a line holding it twice counts once.
  static int Count(const std::vector<std::string>& lines, const std::string& part) {
    return (int)std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(part) != std::string::npos;
    });
  }
  // Plans the statement `root`; the log lines through *log.
  int32_t Run(SQLOP* root, std::vector<std::string>* log = nullptr) {
    gcb->sqltree = root;
    HookLines hook;
    int32_t rc = sqlplan(gcb);
    if (log) *log = hook.Texts();
    return rc;
  }
  // Number of the last symbol made. Each test gets a new fixture object, so the count starts again
  // at 0.
  int serial = 0;
};

// ------------------------------------------------------------ step construction

TEST_F(Plan, RowLayoutPlacesNumbersOnMultiplesOfEight) {
  // In the first case the 3 characters end at 3, the number moves up to 8, and the 5 characters
  // start right behind it at 16, giving 21. In the second, a 4-byte number also moves from 9 to
  // 16, so the multiple of eight holds for short numbers too. Character columns are never moved: 9
  // is a valid offset in the third.
  struct Case {
    std::vector<std::pair<int, int>> cols;  // (type, leng)
    std::vector<int64_t> offs;
    int64_t bufleng;
  } cases[] = {
      {{{2, 3}, {1, 8}, {2, 5}}, {0, 8, 16}, 21},
      {{{1, 8}, {2, 1}, {1, 4}}, {0, 8, 16}, 20},
      {{{2, 9}, {2, 2}}, {0, 9}, 11},
  };
  for (const Case& c : cases) {
    SQLOP* obj = sqlaloc(gcb, SQL_OBJ);
    // Index -1 appends to the list, so the columns keep the order of the case.
    for (auto [type, leng] : c.cols) sqlset(gcb, obj, -1, Ref(Sym("c", type, leng)));
    SQLOP* fil = Step(SQL_FIL, {{0, obj}});
    ASSERT_EQ(do_step(gcb, fil, nullptr), 0);
    SQSTEP* u = U(fil);
    ASSERT_EQ(u->xsymn, (int32_t)c.offs.size());
    for (size_t i = 0; i < c.offs.size(); ++i) {
      EXPECT_EQ(u->xsym[i].buf_off, c.offs[i]) << i;
      EXPECT_EQ(u->xsym[i].l.leng, c.cols[i].second);
      EXPECT_EQ(u->xsym[i].l.type, c.cols[i].first);
      EXPECT_EQ(u->xsym[i].l.offset, 0) << "the finishing pass places the sources";
    }
    EXPECT_EQ(u->bufleng, c.bufleng) << "no rounding of the total";
    // Without temporaries there is no buffer for them, and source[0] stays null.
    EXPECT_EQ(u->source[0], nullptr);
  }
}

TEST_F(Plan, NoSelectListNoRowAndNoTemporaries) {
  SQLOP* sort = Step(SQL_SORT, {});
  EXPECT_EQ(do_step(gcb, sort, nullptr), 0);
  EXPECT_EQ(U(sort)->xsym, nullptr);
  EXPECT_EQ(U(sort)->xsymn, 0);
  EXPECT_EQ(U(sort)->bufleng, 0);
  EXPECT_EQ(U(sort)->source[0], nullptr);
  EXPECT_STREQ(U(sort)->name, "sqxsort");
}

// An output item that is not a symbol takes no place and fails the step,
// with a message in both builds.
TEST_F(Plan, AnOutputItemThatIsNoSymbolFailsTheStep) {
  SQLSYM* b = Num("b");
  SQLOP* obj = Obj({Chr("a", 3)});
  sqlset(gcb, obj, -1, Lit(7));
  sqlset(gcb, obj, -1, Ref(b));
  SQLOP* fil = Step(SQL_FIL, {{0, obj}});
  std::vector<std::string> log;
  {
    HookLines hook;
    EXPECT_EQ(do_step(gcb, fil, nullptr), -1);
    log = hook.Texts();
  }
  // The bad item is reported once and the step carries on: a and b both get an entry, so b has
  // index 1 although it is item 2 of the list. It lies at 8, just as if the literal were not
  // there: a ends at 3, which rounds up to 8, and 8 + 8 gives 16.
  EXPECT_EQ(Count(log, "is not a symbol"), 1);
  ASSERT_EQ(U(fil)->xsymn, 2);
  EXPECT_EQ(U(fil)->xsym[1].sym, b);
  EXPECT_EQ(U(fil)->xsym[1].buf_off, 8);
  EXPECT_EQ(U(fil)->bufleng, 16);
}

TEST_F(Plan, ARowCounterGetsAOneByteTemporariesBuffer) {
  SQLOP* fil = Step(SQL_FIL, {{0, Obj({Sym("n", 1, 8, SQL_SYM_COUN)})}});
  EXPECT_EQ(do_step(gcb, fil, nullptr), 0);
  // The buffer exists although the list of temporaries is empty, so source[0] can't be used to
  // tell whether a step has temporaries; xtmpn tells that.
  EXPECT_NE(U(fil)->source[0], nullptr);
  EXPECT_EQ(U(fil)->xtmpn, 0);
}

TEST_F(Plan, TemporariesOfTheThreeListsInOrder) {
  // Lists 5, 6 and 7 are read in this order, and an assignment contributes its target. t1 takes
  // bytes 0 to 2, t2 moves up to 8 and t3 follows at 16, the same placing rule as for rows. The
  // literal in list 7 is reported and skipped.
  SQLSYM *t1 = Chr("t1", 3), *t2 = Num("t2"), *t3 = Chr("t3", 2);
  SQLOP* asgn = Step(SQL_ASGN, {{0, Ref(t2)}, {1, Lit(1)}});
  SQLOP* fil = Step(SQL_FIL, {{5, Step(SQL_ERLY, {{0, Ref(t1)}})},
                              {6, Step(SQL_OBJE, {{0, asgn}})},
                              {7, Step(SQL_ALST, {{0, Ref(t3)}, {1, Lit(4)}})}});
  std::vector<std::string> log;
  {
    HookLines hook;
    EXPECT_EQ(do_step(gcb, fil, nullptr), -1) << "a literal is no temporaries item";
    log = hook.Texts();
  }
  EXPECT_EQ(Count(log, "neither an assignment nor a symbol"), 1);
  SQSTEP* u = U(fil);
  ASSERT_EQ(u->xtmpn, 3);
  EXPECT_EQ(u->xtmp[0].sym, t1);
  EXPECT_EQ(u->xtmp[1].sym, t2);
  EXPECT_EQ(u->xtmp[2].sym, t3);
  EXPECT_EQ(u->xtmp[1].buf_off, 8);
  // For a temporary the location is filled in at once and equals its place in the buffer, while
  // the locations of output columns stay 0 until the finishing pass.
  EXPECT_EQ(u->xtmp[1].l.offset, 8);
  EXPECT_EQ(u->xtmp[2].buf_off, 16);
  EXPECT_NE(u->source[0], nullptr);
  EXPECT_EQ(u->fun, gcb->gfp.sqxfil) << "the function is still set";
}

TEST_F(Plan, UniqRowsUpTo32767Bytes) {
  // 32000 + 767 is 32767, which is still accepted; one byte more gives 32768, and the step fails,
  // gets no function and names the length in its single message.
  for (int extra : {0, 1}) {
    SQLOP* uniq = Step(SQL_UNIQ, {{0, Obj({Chr("a", 32000), Chr("b", 767 + extra)})}});
    std::vector<std::string> log;
    int32_t rc;
    {
      HookLines hook;
      rc = do_step(gcb, uniq, nullptr);
      log = hook.Texts();
    }
    if (extra == 0) {
      EXPECT_EQ(rc, 0);
      EXPECT_STREQ(U(uniq)->name, "sqxuniq");
      EXPECT_TRUE(log.empty());
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(U(uniq)->fun, nullptr);
      ASSERT_EQ(log.size(), 1u);
      EXPECT_NE(log[0].find("32768"), std::string::npos) << log[0];
    }
  }
}

// Three outcomes: a function with its name; no function but success, for codes whose function
// isn't settled by do_step; and failure with a message that names the code. In a full plan an AGGR
// gets its function later, and a UNIO is rewritten to other codes.
TEST_F(Plan, FunctionAndNameByCode) {
  const SQXGFP& g = gcb->gfp;
  struct Case {
    int code;
    sqxstepfp_t fun;
    const char* name;
    int rc;
  } cases[] = {
      {SQL_EXTR, g.sqxextr, "sqxextr", 0}, {SQL_SRC, g.sqxsrc, "sqxsrc", 0},
      {SQL_FIL, g.sqxfil, "sqxfil", 0},    {SQL_UNIQ, g.sqxuniq, "sqxuniq", 0},
      {SQL_SORT, g.sqxsort, "sqxsort", 0}, {SQL_STJ, g.sqxstj, "sqxstj", 0},
      {SQL_SOB, g.sqxsob, "sqxsob", 0},    {SQL_REPS, g.sqxreps, "sqxreps", 0},
      {SQL_UNIO, nullptr, "", 0},          {SQL_NALL, nullptr, "", 0},
      {SQL_JOIN, nullptr, "", 0},          {SQL_AGGR, nullptr, "", 0},
      {SQL_OTRJ, nullptr, "", 0},          {SQL_XSTJ, nullptr, "", 0},
      {SQL_VIEW, nullptr, "", -1},         {SQL_ILVW, nullptr, "", -1},
      {SQL_SLCT, nullptr, "", -1},         {SQL_FCAT, nullptr, "", -1},
  };
  for (const Case& c : cases) {
    SQLOP* t = Step(c.code, {});
    std::vector<std::string> log;
    {
      HookLines hook;
      EXPECT_EQ(do_step(gcb, t, nullptr), c.rc) << c.code;
      log = hook.Texts();
    }
    EXPECT_EQ(U(t)->fun, c.fun) << c.code;
    EXPECT_STREQ(U(t)->name, c.name) << c.code;
    EXPECT_EQ(Count(log, "no step function"), c.rc ? 1 : 0) << c.code;
    if (c.rc) {
      EXPECT_NE(log[0].find(sqlcode(gcb, c.code)), std::string::npos) << log[0];
    }
  }
}

// A description already in nodeinfo makes the step a create table. It has to be moved to stephook,
// because nodeinfo itself is taken over by the new SQSTEP; a null nodeinfo gives a plain select.
TEST_F(Plan, TheStatementStepIsSelectOrCreateTableAs) {
  int description = 0;
  SQLOP* cta = Step(SQL_SSEL, {});
  cta->nodeinfo = &description;
  EXPECT_EQ(do_select(gcb, cta), 0);
  EXPECT_EQ(U(cta)->fun, gcb->gfp.sqxcrta);
  EXPECT_STREQ(U(cta)->name, "sqxcrta");
  EXPECT_EQ(U(cta)->stephook, &description);
  EXPECT_EQ(U(cta)->step, cta);
  SQLOP* sel = Step(SQL_SSEL, {});
  EXPECT_EQ(do_select(gcb, sel), 0);
  EXPECT_EQ(U(sel)->fun, gcb->gfp.sqxslct);
  EXPECT_STREQ(U(sel)->name, "sqxslct");
  EXPECT_EQ(U(sel)->stephook, nullptr);
}

// ------------------------------------------------------------ the whole planner

// SSEL over FIL(a, b; FROM(SRC(a), SRC(c, b)); WHERE t = b; early t = 1).
struct TwoSources {
  // a comes from src1, b and c from src2. t is in neither and exists only as a temporary of the
  // FIL.
  SQLSYM *a, *b, *c, *t;
  SQLOP *ssel, *fil, *src1, *src2, *where;
};

class PlanTree : public Plan {
 protected:
  // src2 lists c before b, so b lies at 8 and not at 0, and an offset that was never filled in
  // shows up in the tests. Each call builds new symbols and nodes, which lets a test plan several
  // times.
  TwoSources Make() {
    TwoSources s{};
    s.a = Chr("a", 3);
    s.b = Num("b");
    s.c = Chr("c", 5);
    s.t = Num("t");
    s.src1 = Src({s.a});
    s.src2 = Src({s.c, s.b});
    // The scan's own WHERE is the table engine's: never located here.
    sqlset(gcb, s.src2, 2, Step(SQL_CGT, {{0, Ref(s.c)}, {1, Lit(0)}}));
    s.where = Step(SQL_CEQ, {{0, Ref(s.t)}, {1, Ref(s.b)}});
    // This early assignment is what makes t a temporary of the FIL; without it the t in the WHERE
    // would be found nowhere.
    SQLOP* early = Step(SQL_ERLY, {{0, Step(SQL_ASGN, {{0, Ref(s.t)}, {1, Lit(1)}})}});
    s.fil = Step(SQL_FIL, {{0, Obj({s.a, s.b})},
                           {1, Step(SQL_FROM, {{0, s.src1}, {1, s.src2}})},
                           {2, s.where},
                           {5, early}});
    s.ssel = Step(SQL_SSEL, {{0, s.fil}});
    return s;
  }
};

TEST_F(PlanTree, ColumnsOfTheSecondSourceAndTemporaries) {
  TwoSources s = Make();
  ASSERT_EQ(Run(s.ssel), 0);
  SQSTEP* u = U(s.fil);
  ASSERT_EQ(u->xsymn, 2);
  // Sources count from 1 in the order of the FROM list; 0 stands for the step's own temporaries,
  // which is why t below is located at source 0.
  EXPECT_EQ(u->xsym[0].l.source, 1);
  EXPECT_EQ(u->xsym[0].l.offset, 0);
  EXPECT_EQ(u->xsym[1].l.source, 2);
  EXPECT_EQ(u->xsym[1].l.offset, 8) << "b lies after c (5 bytes), on a multiple of 8";
  EXPECT_EQ(u->xsym[1].l.leng, 8);
  const SQLOP* t = sqwget(s.where, 0);
  const SQLOP* b = sqwget(s.where, 1);
  EXPECT_EQ(t->u.symleaf.d.source, 0);
  EXPECT_EQ(t->u.symleaf.d.offset, 0);
  EXPECT_EQ(b->u.symleaf.d.source, 2);
  EXPECT_EQ(b->u.symleaf.d.offset, 8);
  // c is the first column of its row, so its offset would be 0 even if it were located; the source
  // number is what shows that the scan's WHERE was left alone.
  const SQLOP* inscan = sqwget(sqwget(s.src2, 2), 0);
  EXPECT_EQ(inscan->u.symleaf.d.source, 0);
  EXPECT_EQ(inscan->u.symleaf.d.offset, 0);
  EXPECT_EQ(t->nodeinfo, s.where) << "an operand points at its operator";
  EXPECT_STREQ(U(s.ssel)->name, "sqxslct");
  EXPECT_STREQ(U(s.src1)->name, "sqxsrc");
  EXPECT_STREQ(u->name, "sqxfil");
}

TEST_F(PlanTree, StepIdsInPreorderAndScopes) {
  TwoSources s = Make();
  ASSERT_EQ(Run(s.ssel), 0);
  struct Want {
    SQLOP* node;
    int id, scope;
    SQLOP* parent;
  } want[] = {{s.fil, 1, 3, nullptr}, {s.src1, 2, 2, s.fil}, {s.src2, 3, 3, s.fil}};
  for (const Want& w : want) {
    SQSTEP* u = U(w.node);
    EXPECT_EQ(u->stepid, w.id);
    EXPECT_EQ(u->stepscope, w.scope);
    EXPECT_EQ(u->parent, w.parent ? U(w.parent) : nullptr);
    EXPECT_EQ(u->step, w.node);
    EXPECT_EQ(u->gcb, gcb);
  }
}

TEST_F(PlanTree, PlanTracePrintsTheTreeTwice) {
  TwoSources s = Make();
  gcb->opt.dbg |= SQL_DBG_PLAN;
  std::vector<std::string> log;
  ASSERT_EQ(Run(s.ssel, &log), 0);
  EXPECT_EQ(Count(log, "The tree before planning:"), 1);
  EXPECT_EQ(Count(log, "The tree after planning:"), 1);
  int roots = 0;
  // rfind with position 0 tests whether the line starts with the text, so only the unindented root
  // line of each printed tree is counted.
  for (const auto& l : log) roots += l.rfind("-SSEL", 0) == 0;
  EXPECT_EQ(roots, 2);
}

// The debug build's token traces the plan too, and the finishing pass
// prints the tree before and after its walk.
TEST_F(PlanTree, DebugBuildTracesThePlanWithItsToken) {
  TwoSources s = Make();
  strcpy(gcb->opt.details, "plan$");
  hsdebugbuild = 1;
  std::vector<std::string> log;
  const int32_t rc = Run(s.ssel, &log);
  // The switch is global, so it is put back before the first assertion that can leave the test;
  // otherwise a failure here would carry the debug build into later tests.
  hsdebugbuild = 0;
  ASSERT_EQ(rc, 0);
  int roots = 0;
  for (const auto& l : log) roots += l.rfind("-SSEL", 0) == 0;
  EXPECT_EQ(roots, 2) << "the finishing pass has its own token";
  strcpy(gcb->opt.details, "plan$ pbuf$");
  hsdebugbuild = 1;
  Run(Make().ssel, &log);
  hsdebugbuild = 0;
  roots = 0;
  for (const auto& l : log) roots += l.rfind("-SSEL", 0) == 0;
  // Two trees come from the driver's token and two from the finishing pass.
  EXPECT_EQ(roots, 4);
  EXPECT_EQ(Count(log, "sqlpbuf: tree before planning buffers."), 1);
}

// Every problem of a statement is reported before the plan is given up.
TEST_F(PlanTree, FailuresAccumulate) {
  TwoSources s = Make();
  SQLSYM* lost = Num("lost");
  // Three separate problems: lost is in no source and no list of temporaries, and the VIEW and the
  // ILVW, hung below the SSEL as extra arguments, are codes without a step function. One run has
  // to report all three.
  sqlset(gcb, s.where, 1, Ref(lost));
  sqlset(gcb, s.ssel, 1, Step(SQL_VIEW, {}));
  sqlset(gcb, s.ssel, 2, Step(SQL_ILVW, {}));
  std::vector<std::string> log;
  EXPECT_NE(Run(s.ssel, &log), 0);
  EXPECT_EQ(Count(log, "no step function"), 2);
  EXPECT_EQ(Count(log, "Symbol lost"), 1);
}

// A step's map is located again after each child step, so a symbol that is
// in no source is reported once per child, besides once for its leaf in the
// select list.
TEST_F(PlanTree, AMissingOutputSymbolIsReportedOncePerChildStep) {
  TwoSources s = Make();
  SQLOP* obj = sqwget(s.fil, 0);
  sqlset(gcb, obj, -1, Ref(Num("gone")));
  std::vector<std::string> log;
  // The FIL has two child steps, so the map gives two messages and the leaf in the select list a
  // third. The return code is 1 all the same, not the number of messages.
  EXPECT_EQ(Run(s.ssel, &log), 1);
  EXPECT_EQ(Count(log, "Symbol gone"), 3);
}

// What counts is the pair above the union: a FROM and then another union. inner has both and
// simply becomes a UNION ALL, as the outer one removes its duplicates anyway. other also sits in a
// FROM, but under a join, so it must remove its own.
TEST_F(PlanTree, InnerUnionUnderAFromOfAUnionKeepsItsDuplicates) {
  SQLSYM* a = Num("a");
  SQLOP* inner =
      Step(SQL_UNIO, {{0, Obj({a})}, {1, Step(SQL_FROM, {{0, Src({a})}, {1, Src({a})}})}});
  SQLOP* outer = Step(SQL_UNIO, {{0, Obj({a})}, {1, Step(SQL_FROM, {{0, Src({a})}, {1, inner}})}});
  SQLOP* other =
      Step(SQL_UNIO, {{0, Obj({a})}, {1, Step(SQL_FROM, {{0, Src({a})}, {1, Src({a})}})}});
  SQLOP* join = Step(SQL_JOIN, {{0, Obj({a})}, {1, Step(SQL_FROM, {{0, other}, {1, Src({a})}})}});
  SQLOP* ssel = Step(SQL_SSEL, {{0, outer}, {1, join}});
  Run(ssel);
  EXPECT_EQ(inner->code, SQL_UALL);
  // The other unions remove their duplicates: each is now a UNIQ over its
  // UNION ALL (`other`: its grandparent is a join).
  for (SQLOP* u : {outer, other}) {
    // The union's own node becomes the UNIQ and the UNION ALL is a node below it, so the pointer
    // held by the parent stays good.
    EXPECT_EQ(u->code, SQL_UNIQ);
    SQLOP* all = sqwget(u, 1);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->code, SQL_UALL);
  }
  // The path runs from the UNIQ to its UNION ALL, then to the FROM, then to the second item.
  EXPECT_EQ(sqwget(sqwget(sqwget(outer, 1), 1), 1), inner) << "the inner union gets no UNIQ of its own";
}

// The driver marks a summary by what the remerge test and its lists say,
// and tells once that summaries go back onto the detail rows.
TEST_F(PlanTree, ASummaryIsMarkedAndPlannedByItsLists) {
  // b is neither grouped nor a statistic, so selecting it is what calls for the remerge, with or
  // without a GROUP BY. For example, a and SUM grouped by a gives one row per group, while b in
  // the same list needs the detail rows.
  struct Case {
    bool select_b, group;
    int64_t attribs;
    bool said;
  } cases[] = {
      {false, true, SQX_ATTR_GROUPBY | SQX_ATTR_STATREF, false},
      {true, true, SQX_ATTR_GROUPBY | SQX_ATTR_STATREF | SQX_ATTR_REMERGE, true},
      {false, false, SQX_ATTR_STATREF, false},
      {true, false, SQX_ATTR_STATREF | SQX_ATTR_REMERGE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(&c - cases));
    SQLSYM *a = Num("a"), *b = Num("b"), *sum = Sym("sum", 1, 8, SQL_SYM_STAT);
    // a (the GROUP BY column, when there is one), b when asked, SUM.
    SQLOP* obj = c.group ? (c.select_b ? Obj({a, b, sum}) : Obj({a, sum})) : (c.select_b ? Obj({b, sum}) : Obj({sum}));
    SQLOP* gby = c.group ? Step(SQL_GRP, {{0, Ref(a)}}) : nullptr;
    SQLOP* aggr = Step(SQL_AGGR, {{0, obj}, {1, Src({a, b})}, {3, gby}});
    std::vector<std::string> log;
    Run(Step(SQL_SSEL, {{0, aggr}}), &log);
    SQSTEP* u = U(aggr);
    EXPECT_EQ(u->attribs, c.attribs);
    EXPECT_EQ(Count(log, "merged back onto its detail rows"), c.said ? 1 : 0);
    // A grouped summary reads its rows through a SORT that planning puts above the scan, and gets
    // the function for groups. Without a GROUP BY the scan stays directly below.
    EXPECT_EQ(u->fun, c.group ? gcb->gfp.sqxsumg : gcb->gfp.sqxsumn);
    EXPECT_EQ(sqwget(aggr, 1)->code, c.group ? SQL_SORT : SQL_SRC);
  }
}

TEST_F(PlanTree, SumsAndProductsAreFlattened) {
  TwoSources s = Make();
  SQLSYM *a = s.a, *b = s.b;
  auto mul = [&](SQLOP* x, SQLOP* y) { return Step(SQL_AMUL, {{0, x}, {1, y}}); };
  auto add = [&](SQLOP* x, SQLOP* y) { return Step(SQL_AADD, {{0, x}, {1, y}}); };
  // ((a * b) * 3) * 4 becomes one product of a, b, 3 and 4 in the outermost node, with the operand
  // order kept. Nesting on the right works too: b + (1 + b * 2) becomes a sum of b, 1 and the
  // product.
  SQLOP* abcd = mul(mul(mul(Ref(a), Ref(b)), Lit(3)), Lit(4));
  SQLOP* sum = add(Ref(b), add(Lit(1), mul(Ref(b), Lit(2))));
  // Only an operand with the same operator is merged into the one above. The product keeps two
  // operands, b and the sum, while 1 + (2 + b) inside it becomes a sum of three.
  SQLOP* keep = mul(Ref(b), add(Lit(1), add(Lit(2), Ref(b))));
  SQLOP* where = Step(SQL_LAND, {{0, Step(SQL_CGT, {{0, abcd}, {1, Lit(0)}})},
                                 {1, Step(SQL_CGT, {{0, sum}, {1, keep}})}});
  sqlset(gcb, s.fil, 2, where);
  ASSERT_EQ(Run(s.ssel), 0);
  ASSERT_EQ(abcd->u.node.narg, 4);
  EXPECT_EQ(sqwget(abcd, 0)->u.symleaf.sym, a);
  EXPECT_EQ(sqwget(abcd, 1)->u.symleaf.sym, b);
  EXPECT_EQ(sqwget(abcd, 2)->u.nleaf.nbr, 3);
  EXPECT_EQ(sqwget(abcd, 3)->u.nleaf.nbr, 4);
  EXPECT_EQ(sqwget(abcd, 3)->nodeinfo, abcd);
  EXPECT_EQ(sqwget(abcd, 1)->u.symleaf.d.source, 2) << "operands are still located";
  ASSERT_EQ(sum->u.node.narg, 3);
  EXPECT_EQ(sqwget(sum, 2)->code, SQL_AMUL) << "a product stays one operand of a sum";
  ASSERT_EQ(keep->u.node.narg, 2);
  SQLOP* inner = sqwget(keep, 1);
  ASSERT_EQ(inner->code, SQL_AADD);
  EXPECT_EQ(inner->u.node.narg, 3) << "the sum is flattened in its turn";
  EXPECT_EQ(inner->nodeinfo, keep);
}

TEST_F(PlanTree, HoldersOfLikeConcatenationAndCase) {
  TwoSources s = Make();
  SQLOP* pat = Text("a%");
  SQLOP* like = Step(SQL_LIKE, {{0, Ref(s.a)}, {1, pat}});
  SQLOP* likecol = Step(SQL_NLKE, {{0, Ref(s.a)}, {1, Ref(s.a)}});
  SQLOP* conc = Step(SQL_CONC, {{0, Ref(s.a)}, {1, Ref(s.a)}});
  // For characters the type of an expression is its length, here 3 + 3 for a joined to itself; the
  // holder below takes its 6 bytes from it.
  conc->type = 6;
  SQLOP* cas = Step(SQL_CASE, {{0, Lit(1)}});
  SQLOP* where =
      Step(SQL_LAND, {{0, like}, {1, likecol}, {2, Step(SQL_CEQ, {{0, conc}, {1, cas}})}});
  sqlset(gcb, s.fil, 2, where);
  ASSERT_EQ(Run(s.ssel), 0);
  auto* h = static_cast<SQLIKE*>(sqlgetx(like));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->pconst, 1);
  // A constant pattern isn't copied: the holder points into the literal's node, so that node must
  // live as long as the holder is used.
  EXPECT_EQ(h->pattern, pat->u.cleaf.c);
  EXPECT_EQ(h->plen, 2);
  auto* hc = static_cast<SQLIKE*>(sqlgetx(likecol));
  ASSERT_NE(hc, nullptr);
  // With a column as the pattern, its text isn't known at planning time, so the holder gets the
  // column's length of 3 and a pattern pointer that is already set.
  EXPECT_EQ(hc->pconst, 0);
  EXPECT_EQ(hc->plen, 3);
  EXPECT_NE(hc->pattern, nullptr);
  auto* x = static_cast<X_STRING*>(sqlgetx(conc));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->maxlen, 6);
  EXPECT_EQ(x->curlen, 6);
  EXPECT_NE(x->data, nullptr);
  EXPECT_NE(sqlgetx(cas), nullptr);
}

// A pass-through query read by a correlated subquery is stored once by an
// STJ so that each run rereads it; an uncorrelated one is left alone.
TEST_F(PlanTree, CorrelatedSubqueryOverAPassThroughQuery) {
  for (bool correlated : {true, false}) {
    TwoSources s = Make();
    SQLSYM* e = Num("e");
    SQLOP* extr = Step(SQL_EXTR, {{0, Obj({e})}});
    SQLOP* subc = Step(SQL_SUBC, {{0, extr}});
    // Argument 1 onwards of the SUBC holds the values passed in from the caller, and b there is
    // what makes the subquery correlated.
    if (correlated) sqlset(gcb, subc, 1, Ref(s.b));
    sqlset(gcb, s.where, 1, subc);
    ASSERT_EQ(Run(s.ssel), 0) << correlated;
    // The top of the subquery is read from the tree again, because planning may have put another
    // step there.
    SQLOP* top = sqwget(subc, 0);
    if (!correlated) {
      EXPECT_EQ(top, extr);
      EXPECT_EQ(extr->code, SQL_EXTR);
      continue;
    }
    ASSERT_EQ(top->code, SQL_STJ);
    SQLOP* copy = sqwget(top, 1);
    ASSERT_EQ(copy->code, SQL_EXTR);
    // The step information has to point back at the node that now holds the EXTR, not at the place
    // it had before the STJ was put above it.
    EXPECT_EQ(U(copy)->step, copy);
    EXPECT_STREQ(U(top)->name, "sqxstj");
    EXPECT_STREQ(U(copy)->name, "sqxextr");
    EXPECT_NE(sqwget(top, 0), sqwget(copy, 0)) << "the STJ's list is a copy";
    EXPECT_EQ(sqwget(copy, 0)->code, SQL_OBJ);
    EXPECT_NE(sqwget(copy, 0)->code, SQL_STJ);
    // Both steps of the subquery share the SUBC's own step information, and through its parent
    // they lead back to the FIL that runs the subquery.
    EXPECT_EQ(U(top)->subq, U(subc));
    EXPECT_EQ(U(copy)->subq, U(subc));
    EXPECT_EQ(U(subc)->parent, U(s.fil));
    EXPECT_EQ(sqwget(subc, 1)->u.symleaf.d.source, 2) << "a passed value is in the caller's source";
    EXPECT_EQ(sqwget(sqwget(copy, 0), 0)->u.symleaf.d.source, 0) << "the EXTR's own row";
  }
}

TEST_F(PlanTree, CountedSourcesOfARepetitionLoseTheirColumns) {
  SQLSYM* a = Num("a");
  SQLOP* counted1 = Src({a});
  SQLOP* counted2 = Src({a});
  // Argument 1 is the source that is read, and argument 3 holds the sources that are only counted.
  SQLOP* reps =
      Step(SQL_REPS,
           {{0, Obj({a})}, {1, Src({a})}, {3, Step(SQL_FROM, {{0, counted1}, {1, counted2}})}});
  Run(Step(SQL_SSEL, {{0, reps}}));
  for (SQLOP* c : {counted1, counted2}) {
    SQLOP* obj = sqwget(c, 0);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->code, SQL_OBJ);
    // The list is emptied but not removed: the OBJ node stays with no arguments, so code that
    // reads argument 0 still finds a list.
    EXPECT_EQ(obj->u.node.narg, 0);
  }
}

}  // namespace sqlplan_test
