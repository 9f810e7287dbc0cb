// The parallel group-select's checks over hand-built trees (what the
// statement compiler never hands it: ordinals out of range, WHERE clauses
// with symbol leaves or empty operands, queries without an aggregate, a
// formatted GROUP BY that cannot be grouped), its result symbols and the
// XPGB step's own actions.  Queries from their text: ryxoeng_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hs.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlpgb.h"
#include "../../ssql/src/plan/sqlplnint.h"
#include "sqltest.h"
#include "sqxstr.h"
#include "xo.h"

namespace sqlpgbsel_test {

// Checks which hand-built trees the parallel group-select accepts, which it declines and with what
// reason, and how accepted descriptors behave afterwards. The fixture replaces the data set layer
// by one whose information call answers gRows, so no table is opened. Builders make symbols and an
// aggregation over one source; Check runs SQLpgb_check under a log hook and returns the code, the
// traced reasons and, if asked for, the descriptor, which the test then owns. The join fixture
// does the same for SQLpgbjoin_check, whose descriptor has to be released before it is freed.
int64_t gRows = 10;
int32_t Info(XO_FID*, int32_t item, void* where) {
  // Item 2 is answered with the row count. Other items report success and leave the caller's field
  // as it was.
  if (item != 2) return 0;
  memcpy(where, &gRows, sizeof gRows);
  return 0;
}
// The information call is the one entry filled in, so the trees tested here must not need rows
// read or a table opened through the layer.
const SQLDSIO kLayer = {nullptr, nullptr, Info, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Rows of the statistic table used here.
enum Row { kCountStar = 0, kMean = 6, kMin = 9, kRange = 10, kSum = 11, kCv = 15 };

std::string Lines(const HookLines& h) {
  // One string with a newline after each line lets a test search the whole log with a single find
  // and print it on failure.
  std::string t;
  for (const std::string& l : h.Texts()) t += l + "\n";
  return t;
}

class PgbCheck : public sqltest::Statement {
 protected:
  void SetUp() override {
    sqltest::Statement::SetUp();
    // sqldsio returns the layer that was installed before, which TearDown needs to put back.
    old_ = sqldsio(&kLayer);
    // gRows is a global that one test sets to 0, so it is reset before every test.
    gRows = 10;
    gcb->opt.dbg |= 0x20;  // the rejections are traced
  }
  void TearDown() override {
    // The layer setting outlives the fixture; without this, later tests in the same process would
    // still get their answers from Info.
    sqldsio(old_);
    sqltest::Statement::TearDown();
  }
  NAMESTR* Nm(int nvar0, const char* name, int type, int len, const char* label = nullptr) {
    auto* n = static_cast<NAMESTR*>(sqlmem(gcb, sizeof(NAMESTR), 0));
    n->nvar0 = nvar0;
    n->ntype = (unsigned char)type;
    n->nlng = len;
    // The name and label pointers are kept, not copied, so the strings must live as long as the
    // NAMESTR. The tests pass literals.
    n->name_p = const_cast<char*>(name);
    n->namelen = (int16_t)strlen(name);
    n->label_p = const_cast<char*>(label);
    n->nlablen = (int16_t)(label ? strlen(label) : 0);
    // Both format names are filled with blanks, so the column carries no format or informat name.
    memset(n->nform, ' ', sizeof n->nform);
    memset(n->niform, ' ', sizeof n->niform);
    return n;
  }
  SQLSYM* NewSym(int kind, const char* name) {
    auto* s = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
    s->symtype = (int16_t)kind;
    // The name field is padded with blanks and namelen holds the length without them. The name
    // must fit the field.
    memset(s->name, ' ', sizeof s->name);
    memcpy(s->name, name, strlen(name));
    s->namelen = (int16_t)strlen(name);
    return s;
  }
  SQLSYM* Col(const char* name, int nvar0, int type = 1, int len = 8, const char* label = nullptr) {
    SQLSYM* s = NewSym(SQL_SYM_VAR, name);
    s->type = (int16_t)type;
    s->leng = (int16_t)len;
    // Type and length are held by the symbol and by its NAMESTR, so both are set from the same
    // arguments to agree.
    s->u.var.nm = Nm(nvar0, name, type, len, label);
    return s;
  }
  SQLSYM* Stat(int row, SQLSYM* arg, int dist = 0) {
    SQLSYM* s = NewSym(SQL_SYM_STAT, "#STAT");
    // The table row goes above the low byte and the function's code into it: for kSum that is 11
    // << 8, or 2816, combined with stattab[11].code. The code must therefore stay below 256. A
    // null argument, as with kCountStar, means the statistic has no column.
    s->u.stat.statpc = (row << 8) | stattab[row].code;
    s->u.stat.statexpr = arg;
    s->u.stat.statdist = dist;
    return s;
  }
  SQLSYM* Alias(const char* name, SQLOP* expr) {
    SQLSYM* s = NewSym(SQL_SYM_ASGN, name);
    // The expression may be a column, an aggregate or arithmetic; the tests use this to see how
    // far the checks look through a name.
    s->u.asgn.expr = expr;
    return s;
  }
  SQLOP* Sym(SQLSYM* s) {
    SQLOP* t = Leaf(SQL_SYM);
    t->u.symleaf.sym = s;
    return t;
  }
  // AGGR over SRC over a TABL of 10 rows: [0] OBJ, [1] input, [2] HAVING, [3] GRP.
  SQLOP* Aggr(std::initializer_list<SQLOP*> obj, SQLOP* where = nullptr, SQLOP* having = nullptr,
              SQLOP* grp = nullptr) {
    SQLDS* ds = Ds(1);
    // The handle just has to be non-null, since Info ignores which data set it is asked about.
    ds->fid = &ds_;
    // The WHERE clause belongs in slot 2 of the SRC. Slot 3, for a correlated clause, is left off
    // here and added by the test that needs it.
    SQLOP* src = Node(SQL_SRC, {nullptr, Tabl(ds), where});
    return Node(SQL_AGGR, {Node(SQL_OBJ, obj), src, having, grp});
  }
  // The check's answer, its descriptor and the reasons traced.
  int32_t Check(SQLOP* tree, std::string* reasons, sqlpgb_t** out = nullptr) {
    // The hook must be in place before the check, because the reasons exist nowhere but in the
    // trace.
    HookLines h;
    void* pgb = nullptr;
    int32_t rc = SQLpgb_check(gcb, tree, 0, &pgb);
    *reasons = "";
    // Searching backwards from position 0 matches at the start of the line alone, and substr(10)
    // drops that prefix: "+--Reason=Empty table" becomes "Empty table".
    for (const std::string& l : h.Texts())
      if (l.rfind("+--Reason=", 0) == 0) *reasons += l.substr(10) + "\n";
    // A caller that passes out takes over the descriptor and has to free it. Otherwise it is freed
    // here, where it is null after a rejection.
    if (out)
      *out = static_cast<sqlpgb_t*>(pgb);
    else
      SQLpgb_free(pgb);
    return rc;
  }
  const SQLDSIO* old_ = nullptr;
  char ds_ = 0;  // the open data set the fake layer answers for
};

// What feeds the aggregation decides the form: a SRC gives SQL_XPGB, a JOIN or OTRJ gives
// SQL_XPJN, and a FIL in between or a SORT on top is looked through. Other inputs, or no
// aggregation at all, give 0.
TEST_F(PgbCheck, ClassifiesByTheAggregationsInput) {
  // These two nodes hang under several of the trees below, so classifying must not change them.
  SQLOP* src = Node(SQL_SRC, {});
  SQLOP* join = Node(SQL_JOIN, {});
  struct Case {
    SQLOP* tree;
    int32_t type;
  } cases[] = {
      {Node(SQL_AGGR, {Node(SQL_OBJ, {}), src}), SQL_XPGB},
      {Node(SQL_AGGR, {Node(SQL_OBJ, {}), Node(SQL_FIL, {nullptr, src})}), SQL_XPGB},
      {Node(SQL_AGGR, {Node(SQL_OBJ, {}), Node(SQL_FIL, {nullptr, join})}), SQL_XPJN},
      {Node(SQL_AGGR, {Node(SQL_OBJ, {}), join}), SQL_XPJN},
      {Node(SQL_AGGR, {Node(SQL_OBJ, {}), Node(SQL_OTRJ, {})}), SQL_XPJN},
      {Node(SQL_SORT, {Node(SQL_OBJ, {}), Node(SQL_AGGR, {Node(SQL_OBJ, {}), src})}), SQL_XPGB},
      {Node(SQL_AGGR, {Node(SQL_OBJ, {}), Node(SQL_UNIQ, {})}), 0},
      {Node(SQL_SORT, {Node(SQL_OBJ, {}), src}), 0},
      {Node(SQL_UNIQ, {}), 0},
  };
  for (const Case& c : cases) {
    // Zero is a real answer here, so the start value -1 shows up if the call leaves the type
    // unset.
    int32_t type = -1;
    EXPECT_EQ(SQLpgb_classify(gcb, c.tree, &type), 0);
    EXPECT_EQ(type, c.type) << c.tree->code;
  }
}

// The check of the single-table form on trees the compiler makes rarely
// or never: each rejects with its reason and leaves no descriptor.
TEST_F(PgbCheck, RejectsWhatTheTableLayerCannotGroup) {
  SQLSYM* a = Col("A", 1, 2, 4);
  SQLSYM* x = Col("X", 2);
  // The column is a name leaf, the form a WHERE clause may have. The first case below uses a
  // symbol leaf instead and is rejected for it.
  SQLOP* eq = Node(SQL_CEQ, {Name("A"), Num(1)});
  struct Case {
    SQLOP* tree;
    const char* reason;
  } cases[] = {
      {Aggr({Sym(Stat(kSum, x))}, Node(SQL_CGT, {Sym(x), Num(1)})), "non-RYXO WHERE clause"},
      {Aggr({Sym(Stat(kSum, x))}, Node(SQL_LAND, {eq, nullptr})), "non-RYXO WHERE clause"},
      {Aggr({Sym(Stat(kSum, x))}, Node(SQL_CASE, {Name("A")})), "non-RYXO WHERE clause"},
      {Aggr({Sym(a)}, nullptr, nullptr, Node(SQL_GRP, {Sym(a)})), "No supported aggregate functions specified"},
      {Aggr({Sym(a), Sym(Stat(kSum, x))}), "Projected columns with NULL group-by list"},
      {Aggr({Sym(Stat(kSum, x))}, nullptr, nullptr, Node(SQL_GRP, {Name("A")})), "Improper GROUP BY variable"},
      {Aggr({Sym(Stat(kSum, x))}, nullptr, nullptr, Node(SQL_GRP, {Sym(Stat(kMin, x))})),
       "Improper GROUP BY SYM_xxx"},
      {Aggr({Sym(Stat(kMin, x, 1))}), "DISTINCT not supported for function"},
      {Aggr({Sym(Stat(kCv, x))}), "Non-aggregate function"},
      {Aggr({Num(1)}), "Other SQL node types not supported"},
      {Node(SQL_AGGR, {Node(SQL_OBJ, {Sym(Stat(kSum, x))}), Node(SQL_FIL, {nullptr, Node(SQL_SRC, {}), eq})}),
       "FIL[2] has non-transferable WHRERE clause"},
  };
  for (const Case& c : cases) {
    std::string reasons;
    sqlpgb_t* pgb = nullptr;
    EXPECT_EQ(Check(c.tree, &reasons, &pgb), 0);
    EXPECT_EQ(pgb, nullptr);
    // Comparing the whole text also proves that a rejection gives one reason and does not go on to
    // collect others.
    EXPECT_EQ(reasons, std::string(c.reason) + "\n");
  }
  // A correlated source and an empty table.
  SQLOP* t = Aggr({Sym(Stat(kSum, x))});
  // Slot 3 of the SRC makes it a correlated source. Aggr built the SRC with three children, so
  // this extends it to four.
  sqlset(gcb, Kid(t, 1), 3, eq);
  std::string reasons;
  EXPECT_EQ(Check(t, &reasons), 0);
  EXPECT_EQ(reasons, "SRC contains correlation WHERE clause\n");
  // From here Info reports no rows. The tree is the plain SUM that is accepted elsewhere, so the
  // row count alone causes the rejection.
  gRows = 0;
  EXPECT_EQ(Check(Aggr({Sym(Stat(kSum, x))}), &reasons), 0);
  EXPECT_EQ(reasons, "Empty table\n");
}

// ORDER BY ordinals outside the select list, and a formatted GROUP BY that
// cannot be grouped: the statement fails rather than group unformatted.
TEST_F(PgbCheck, OrdinalsOutsideTheListRejectAndFormattedGroupsFail) {
  SQLSYM* a = Col("A", 1, 2, 4);
  SQLSYM* x = Col("X", 2);
  // The select list has two columns, so ordinals 1 and 2 exist: 0 and 3 fall just outside on
  // either side, and 1 must be accepted.
  for (double ord : {0.0, 3.0, 1.0}) {
    SQLOP* aggr = Aggr({Sym(a), Sym(Stat(kSum, x))}, nullptr, nullptr, Node(SQL_GRP, {Sym(a)}));
    SQLOP* sort = Node(SQL_SORT, {Node(SQL_OBJ, {Sym(a), Sym(Stat(kSum, x))}), aggr, nullptr,
                                  Node(SQL_ORDR, {Node(SQL_DESC, {Num(ord)})})});
    std::string reasons;
    sqlpgb_t* pgb = nullptr;
    EXPECT_EQ(Check(sort, &reasons, &pgb), 0);
    EXPECT_EQ(pgb != nullptr, ord == 1.0) << ord;
    EXPECT_EQ(reasons, ord == 1.0 ? "" : "Invalid ORDER BY number\n") << ord;
    // The pointer is null in the two rejected rounds and holds a descriptor in the third.
    SQLpgb_free(pgb);
  }
  SQLOP* grp = Node(SQL_GRP, {Sym(a)});
  // This flag marks the GROUP BY as formatted. The symbol leaf in the WHERE clause would normally
  // mean a quiet 0 and the ordinary plan; with the flag set the same rejection becomes
  // SQLPGB_RC_FMTGRP.
  grp->nodeflags |= 0x4;
  HookLines h;
  void* pgb = nullptr;
  EXPECT_EQ(SQLpgb_check(gcb, Aggr({Sym(a), Sym(Stat(kSum, x))}, Node(SQL_CEQ, {Sym(x), Num(1)}), nullptr, grp),
                         0, &pgb),
            SQLPGB_RC_FMTGRP);
  EXPECT_EQ(pgb, nullptr);
  EXPECT_NE(Lines(h).find("+--Reason=non-RYXO WHERE clause"), std::string::npos) << Lines(h);
  EXPECT_NE(Lines(h).find("Formatted Group By query that cannot be executed by Parallel group-select"),
            std::string::npos)
      << Lines(h);
  // A select list the grouping cannot serve is found before the GROUP BY:
  // the ordinary plan.
  EXPECT_EQ(SQLpgb_check(gcb, Aggr({Sym(a), Sym(Stat(kCv, x))}, nullptr, nullptr, grp), 0, &pgb), 0);
}

// The WHERE and HAVING tests by themselves.
TEST_F(PgbCheck, TransferableClausesAndHavingColumns) {
  SQLSYM* a = Col("A", 1, 2, 4);
  SQLSYM* x = Col("X", 2);
  // Having no clause answers 0, the same as a clause that cannot be transferred, so a caller has
  // to tell the two apart before asking.
  EXPECT_EQ(SQLpgb_whcltree(nullptr), 0);
  EXPECT_EQ(SQLpgb_whcltree(Node(SQL_LAND, {Node(SQL_CEQ, {Name("A"), Num(1)}),
                                            Node(SQL_IN, {Name("X"), Node(SQL_SET, {Num(1), Num(2)})})})),
            1);
  EXPECT_EQ(SQLpgb_whcltree(Node(SQL_CEQ, {Sym(x), Num(1)})), 0);
  // The node test judges a single code, without the walk over children that SQLpgb_whcltree makes.
  EXPECT_EQ(SQLpgb_whclnode(Leaf(SQL_SYM)), 0);
  EXPECT_EQ(SQLpgb_whclnode(Node(SQL_FLST, {})), 1);

  SQLSYM* sum = Stat(kSum, x);
  GS_ColDesc_t none{};
  (void)none;
  GS_ProjCol_t cols[2] = {};
  // The projection holds A and SUM(X). X itself is not a projected column, although an aggregate
  // uses it.
  cols[0].sym = a;
  cols[1].sym = sum;
  GS_ProjList_t pl{2, 0, cols};
  // The count goes in and comes out: it starts at the two projected columns and grows by one for
  // an aggregate that HAVING needs but the list does not have.
  int32_t est = 2;
  EXPECT_EQ(SQLpgb_checkhaving(nullptr, &pl, &est), 1);
  EXPECT_EQ(SQLpgb_checkhaving(Node(SQL_CGT, {Sym(sum), Num(0)}), &pl, &est), 1);
  EXPECT_EQ(est, 2) << "a projected aggregate";
  // Neither MEAN(X) nor COUNT(*) is projected, so both become hidden columns and the count goes
  // from 2 to 4.
  EXPECT_EQ(SQLpgb_checkhaving(Node(SQL_CGT, {Sym(Stat(kMean, x)), Sym(Stat(kCountStar, nullptr))}), &pl, &est),
            1);
  EXPECT_EQ(est, 4) << "two hidden aggregates";
  // AA is followed to the column A behind it, which is projected, so no hidden column is added.
  EXPECT_EQ(SQLpgb_checkhaving(Node(SQL_CEQ, {Sym(a), Sym(Alias("AA", Sym(a)))}), &pl, &est), 1);
  EXPECT_EQ(SQLpgb_checkhaving(Node(SQL_CEQ, {Sym(x), Num(1)}), &pl, &est), 0) << "X is not projected";
  EXPECT_EQ(SQLpgb_checkhaving(Node(SQL_CEQ, {Sym(Stat(kCv, x)), Num(1)}), &pl, &est), 0);
  // The statistic is refused here because of its DISTINCT, as MIN with DISTINCT is in a select
  // list.
  EXPECT_EQ(SQLpgb_checkhaving(Node(SQL_CEQ, {Sym(Stat(kRange, x, 1)), Num(1)}), &pl, &est), 0);
  EXPECT_EQ(SQLpgb_checkhaving(Node(SQL_CEQ, {Sym(Stat(kSum, Alias("E", Node(SQL_AADD, {Sym(x), Num(1)})))),
                                              Num(1)}),
                               &pl, &est),
            0)
      << "an expression argument";
  // An empty operand is refused, even beside a projected aggregate.
  EXPECT_EQ(SQLpgb_checkhaving(Node(SQL_CEQ, {Sym(sum), nullptr}), &pl, &est), 0);
  EXPECT_EQ(SQLpgb_checkhaving(Node(SQL_CASE, {Sym(sum)}), &pl, &est), 0);
  // The calls since the two hidden aggregates, refused ones included, must have left the count
  // alone.
  EXPECT_EQ(est, 4);
}

// Result symbols: the label and name rules, out-of-range columns.
TEST_F(PgbCheck, ResultSymbolsFollowTheLabelAndAliasRules) {
  SQLSYM* a = Col("a", 1, 2, 4, "Label of A");
  SQLSYM* x = Col("x", 2);
  // The three items cover the naming rules: an alias starting with # over a column, an aggregate
  // without an alias, and a plain alias over an aggregate.
  SQLSYM* hash = Alias("#A", Sym(a));
  SQLSYM* sum = Stat(kSum, x, 1);
  SQLSYM* cnt = Stat(kCountStar, nullptr);
  SQLSYM* n = Alias("n", Sym(cnt));
  // The leaves are kept, because SQLpgb_setsym is later given the same leaves the check has seen.
  std::vector<SQLOP*> items = {Sym(hash), Sym(sum), Sym(n)};
  SQLOP* tree = Aggr({items[0], items[1], items[2]}, nullptr, nullptr, Node(SQL_GRP, {Sym(a)}));
  std::string reasons;
  sqlpgb_t* pgb = nullptr;
  ASSERT_EQ(Check(tree, &reasons, &pgb), 0);
  ASSERT_NE(pgb, nullptr) << reasons;
  // The function name is padded with blanks to eight characters, and the D after SUM marks the
  // DISTINCT.
  EXPECT_EQ(std::string(pgb->parsel.projlist.cols[1].fname.name, 8), "SUMD    ");
  EXPECT_EQ(pgb->parsel.projlist.cols[1].fname.len, 8);
  {
    HookLines h;
    // Three columns make 0 to 2 the valid range, so 3 and -1 are its nearest neighbours outside.
    EXPECT_EQ(SQLpgb_setsym(pgb, 3, items[0]), SQLPGB_RC_ARG);
    EXPECT_EQ(SQLpgb_setsym(pgb, -1, items[0]), SQLPGB_RC_ARG);
    EXPECT_NE(Lines(h).find("Assertion failed: sqlpgbsel line"), std::string::npos) << Lines(h);
  }
  // The symbols behind the leaves are changed in place, so hash, sum and n themselves carry the
  // results checked below.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(SQLpgb_setsym(pgb, i, items[(size_t)i]), 0);
  auto name = [](const SQLSYM* s) { return std::string(s->name, (size_t)s->namelen); };
  // A symbol may have no label at all; it then reads as an empty string.
  auto label = [](const SQLSYM* s) { return s->lab ? std::string(s->lab, (size_t)s->lablen) : std::string(); };
  EXPECT_EQ(hash->symtype, SQL_SYM_EXT);
  EXPECT_EQ(name(hash), "a") << "an alias beginning with # does not name the column";
  EXPECT_EQ(label(hash), "Label of A");
  EXPECT_EQ(hash->var, 1);
  ASSERT_NE(hash->u.ext.pgbsym, nullptr);
  EXPECT_EQ(hash->u.ext.pgbsym->symtype, SQL_SYM_ASGN) << "the former symbol is kept";
  // An aggregate without an alias gets a generated name, here for the second item. Its label is
  // built from the padded function name and the argument in upper case.
  EXPECT_EQ(name(sum), "_TEMG002");
  EXPECT_EQ(label(sum), "SUMD    (X)");
  EXPECT_EQ(sum->leng, 8);
  EXPECT_EQ(name(n), "n");
  EXPECT_EQ(label(n), "n");
  SQLpgb_free(pgb);
}

TEST_F(PgbCheck, InformationAndTheStepsOwnActions) {
  SQLSYM* x = Col("X", 2);
  std::string reasons;
  sqlpgb_t* pgb = nullptr;
  ASSERT_EQ(Check(Aggr({Sym(Stat(kSum, x))}), &reasons, &pgb), 0);
  ASSERT_NE(pgb, nullptr);
  GS_MainRec_t* m = nullptr;
  EXPECT_EQ(SQLpgb_getinfo(pgb, 1, &m), 0);
  // The answer is the address of the record inside the descriptor, not a copy, so it is valid no
  // longer than the descriptor.
  EXPECT_EQ(m, &pgb->parsel.mrec);
  int64_t rows = 0;
  // The row count is asked of the data set in parsel.ds, so the test fills that in from the table
  // leaf first. Info then answers 10.
  pgb->parsel.ds = pgb->table->u.tleaf.ds;
  EXPECT_EQ(SQLpgb_getinfo(pgb, 3, &rows), 0);
  EXPECT_EQ(rows, 10);
  {
    HookLines h;
    // Item 4 is not known, so the call must refuse it and log an assertion.
    EXPECT_EQ(SQLpgb_getinfo(pgb, 4, &rows), SQLPGB_RC_ARG);
    EXPECT_NE(Lines(h).find("Assertion failed: sqlpgbsel"), std::string::npos);
  }
  // The step: an unknown action fails; close keeps what a later open
  // needs, term releases it once.
  SQLOP* node = Node(SQL_XPGB, {Node(SQL_OBJ, {})});
  SQSTEP* u = sqxstep(gcb, node);
  // From here the step record holds the descriptor and its term action frees it, so this test does
  // not call SQLpgb_free.
  u->stephook = pgb;
  // Nothing was opened through the layer, and kLayer could not serve a close, so the data set is
  // taken out again before the actions run.
  pgb->parsel.ds = nullptr;
  {
    HookLines h;
    EXPECT_EQ(sqxxpgb(12, node, 0), -3);
    EXPECT_NE(Lines(h).find("sqxxpgb: Unexpected action code=12"), std::string::npos) << Lines(h);
  }
  // The third argument is the return code so far. Passing 7 shows that close and term hand it back
  // instead of replacing it with 0.
  EXPECT_EQ(sqxxpgb(4, node, 7), 7);
  EXPECT_EQ(u->stephook, pgb);
  EXPECT_EQ(sqxxpgb(5, node, 7), 7);
  // Term clears the hook, which is what makes the second term harmless and the later open fail.
  EXPECT_EQ(u->stephook, nullptr);
  EXPECT_EQ(sqxxpgb(5, node, 7), 7) << "nothing left to release";
  EXPECT_EQ(sqxxpgb(2, node, 0), -3) << "no descriptor left to open";
}

// ------------------------------------------------------------ the join form

class PgbJoinCheck : public PgbCheck {
 protected:
  void TearDown() override {
    // The test switch of the parallel join is not part of the statement, so it is set back here or
    // it would affect later tests.
    sqlplljtest(0, 0);
    PgbCheck::TearDown();
  }
  // A source over table `num` of 10 rows.
  SQLOP* Src(int num, SQLOP* corr = nullptr) {
    SQLDS* ds = Ds(num);
    ds->fid = &ds_;
    return Node(SQL_SRC, {nullptr, Tabl(ds), nullptr, corr});
  }
  // AGGR over `in`: [0] OBJ, [1] input.
  SQLOP* AggrOver(SQLOP* in, std::initializer_list<SQLOP*> obj) { return Node(SQL_AGGR, {Node(SQL_OBJ, obj), in}); }
  int32_t CheckJoin(SQLOP* tree, std::string* reasons, std::string* lines = nullptr, sqlpgb_t** out = nullptr) {
    HookLines h;
    void* pgb = nullptr;
    int32_t rc = SQLpgbjoin_check(gcb, tree, 0, &pgb);
    *reasons = "";
    for (const std::string& l : h.Texts())
      if (l.rfind("+--Reason=", 0) == 0) *reasons += l.substr(10) + "\n";
    if (lines) *lines = Lines(h);
    if (out) {
      *out = static_cast<sqlpgb_t*>(pgb);
    } else {
      // The release takes the parallel join's handle off the join's step, for which it needs the
      // descriptor, so it has to come before the free.
      SQLpgbjoin_release(pgb);
      SQLpgb_free(pgb);
    }
    return rc;
  }
};

// The clause after the join is taken when the join threads can evaluate
// it: columns of the two tables, transferable operators; never a CASE.
TEST_F(PgbJoinCheck, PostJoinClausesTakeColumnsOfTheTwoTables) {
  SQLOP* from = Node(SQL_FROM, {Src(1), Src(2)});
  SQLSYM* a = Col("A", 1);
  SQLSYM* b = Col("B", 1);
  SQLSYM* c = Col("C", 1);
  // A column is matched to a table by its data set, so it gets the one from the TABL leaf: FROM
  // child 0 is the SRC, and child 1 of that is the leaf.
  a->u.var.ds = sqwget(sqwget(from, 0), 1)->u.tleaf.ds;
  b->u.var.ds = sqwget(sqwget(from, 1), 1)->u.tleaf.ds;
  // C belongs to a third data set that is not in the FROM list, so a clause that uses it must be
  // refused.
  c->u.var.ds = Ds(3);
  struct Case {
    SQLOP* tree;
    int32_t want;
  } cases[] = {
      {Node(SQL_CGT, {Sym(a), Sym(b)}), 1},
      {Node(SQL_LOR, {Node(SQL_CLT, {Sym(a), Node(SQL_AADD, {Sym(b), Num(1)})}), Node(SQL_CEQ, {Sym(b), Num(3)})}), 1},
      {Node(SQL_CEQ, {Sym(Alias("AA", Sym(a))), Num(1)}), 1},
      {Node(SQL_CEQ, {Sym(c), Num(1)}), 0},
      {Node(SQL_CEQ, {Node(SQL_CASE, {Sym(a)}), Num(1)}), 0},
      {Node(SQL_CEQ, {Sym(a), nullptr}), 0},
      {nullptr, 0},
  };
  // The alias AA is followed to A and accepted, while an empty operand or no clause at all answers
  // 0.
  for (const Case& k : cases) EXPECT_EQ(SQLpgb_checkjoinwh(k.tree, from), k.want);
}

// Each shape the join form does not take is declined with its reason
// under the join form's trace line.
TEST_F(PgbJoinCheck, DeclinesWithItsReasons) {
  gcb->opt.opt |= 0x80000;  // PLLJOIN
  sqlplljtest(1, 0);        // the parallel join takes every join
  SQLSYM* x = Col("X", 2);
  // The select list of the join stays empty; the cases differ in what stands in the FROM list and
  // above the join.
  auto join = [&](std::initializer_list<SQLOP*> from) {
    return Node(SQL_JOIN, {Node(SQL_OBJ, {}), Node(SQL_FROM, from)});
  };
  struct Case {
    SQLOP* tree;
    const char* reason;
  } cases[] = {
      {AggrOver(Node(SQL_FIL, {nullptr, nullptr, Num(1)}), {Sym(Stat(kSum, x))}), "FIL[1] not present"},
      {AggrOver(Src(1), {Sym(Stat(kSum, x))}), "AGGR[1] not JOIN"},
      {AggrOver(Node(SQL_JOIN, {Node(SQL_OBJ, {}), Src(1)}), {Sym(Stat(kSum, x))}), "JOIN[1] not FROM"},
      {AggrOver(join({Src(1), Src(2), Src(3)}), {Sym(Stat(kSum, x))}), "FROM child count"},
      {AggrOver(join({Src(1), Node(SQL_SSEL, {})}), {Sym(Stat(kSum, x))}), "FROM child not SRC"},
      {AggrOver(join({Src(1), Src(2, Num(1))}), {Sym(Stat(kSum, x))}), "SRC contains correlation WHERE clause"},
      {AggrOver(Node(SQL_FIL, {nullptr, join({Src(1), Src(2)}), Node(SQL_CEQ, {Node(SQL_CASE, {Num(1)}), Num(1)})}),
                {Sym(Stat(kSum, x))}),
       "Non-RYXO OTRJ post-join where clause"},
  };
  for (const Case& k : cases) {
    std::string reasons, lines;
    EXPECT_EQ(CheckJoin(k.tree, &reasons, &lines), 0);
    EXPECT_EQ(reasons, std::string(k.reason) + "\n");
    // The reason alone could come from either form, so the trace line is checked to show that the
    // join form did the declining.
    EXPECT_NE(lines.find("PGBJOIN reject tree"), std::string::npos) << lines;
  }
  std::string reasons;
  // This setting makes the parallel join's own test fail, so a tree of acceptable shape is
  // declined for that reason.
  sqlplljtest(-5, 0);
  EXPECT_EQ(CheckJoin(AggrOver(join({Src(1), Src(2)}), {Sym(Stat(kSum, x))}), &reasons), 0);
  EXPECT_EQ(reasons, "Parallel JOIN test failed\n");
  // A formatted GROUP BY the join form cannot group fails the statement
  // (a projected column outside the GROUP BY list).
  sqlplljtest(1, 0);
  SQLSYM* a = Col("A", 1, 2, 4);
  SQLOP* grp = Node(SQL_GRP, {Sym(a)});
  grp->nodeflags |= 0x4;
  // X is projected but not grouped, which the join form cannot serve. Because the GROUP BY is
  // flagged as formatted, the answer is an error and not the ordinary plan.
  SQLOP* fmt = AggrOver(join({Src(1), Src(2)}), {Sym(a), Sym(x), Sym(Stat(kSum, x))});
  // AggrOver makes two children, so setting slot 3 leaves the HAVING slot 2 empty.
  sqlset(gcb, fmt, 3, grp);
  std::string lines;
  EXPECT_EQ(CheckJoin(fmt, &reasons, &lines), SQLPGB_RC_FMTGRP);
  EXPECT_NE(lines.find("Formatted Group By query that cannot be executed by Parallel group-select"),
            std::string::npos)
      << lines;
  sqlplljtest(0, 0);
  // With the option cleared and the test switch off, a join of the same shape is turned down with
  // another reason.
  gcb->opt.opt &= ~(uint64_t)0x80000;
  EXPECT_EQ(CheckJoin(AggrOver(join({Src(1), Src(2)}), {Sym(Stat(kSum, x))}), &reasons), 0);
  EXPECT_EQ(reasons, "Parallel JOIN rejected\n");
}

// An accepted join: the descriptor of the join form, the join node's own
// step record holding the parallel join's handle; its release clears it.
TEST_F(PgbJoinCheck, AcceptanceHangsTheHandleOnTheJoinsStep) {
  gcb->opt.opt |= 0x80000;
  sqlplljtest(1, 0);
  SQLSYM* x = Col("X", 2);
  SQLOP* j = Node(SQL_JOIN, {Node(SQL_OBJ, {}), Node(SQL_FROM, {Src(1), Src(2)})});
  SQLOP* post = Node(SQL_CGT, {Sym(x), Num(0)});
  // X has to belong to the first joined table, otherwise the clause above the join would be
  // refused. The path goes from JOIN to FROM, to the first SRC, to its TABL.
  x->u.var.ds = sqwget(sqwget(sqwget(j, 1), 0), 1)->u.tleaf.ds;
  // The clause after the join sits in slot 2 of a FIL between the aggregation and the join.
  SQLOP* tree = AggrOver(Node(SQL_FIL, {nullptr, j, post}), {Sym(Stat(kSum, x))});
  std::string reasons, lines;
  sqlpgb_t* pgb = nullptr;
  ASSERT_EQ(CheckJoin(tree, &reasons, &lines, &pgb), 0);
  ASSERT_NE(pgb, nullptr) << reasons;
  EXPECT_NE(lines.find("PGBJOIN accept tree"), std::string::npos) << lines;
  EXPECT_EQ(pgb->parsel.xtype, SQL_XPJN);
  // The descriptor points at the tree's own JOIN and clause nodes, so the tree has to outlive it.
  EXPECT_EQ(pgb->join, j);
  EXPECT_EQ(pgb->postjoinwh, post);
  auto* ju = static_cast<SQSTEP*>(j->nodeinfo);
  ASSERT_NE(ju, nullptr);
  EXPECT_EQ(memcmp(ju->tag, "FxSt", 4), 0);
  // The same handle hangs in two places, the descriptor and the join's step record. A release that
  // cleared just one would leave the other pointing at a released handle.
  EXPECT_EQ(ju->stephook, pgb->pllj);
  EXPECT_NE(pgb->pllj, nullptr);
  int32_t nvar = 0;
  ASSERT_EQ(SQLpgbjoin_prep(pgb, &nvar), 0);
  // The select list has the single column SUM(X).
  EXPECT_EQ(nvar, 1);
  EXPECT_EQ(pgb->parsel.mrec.flags & 0x4, 0) << "no WHERE is handed over";
  EXPECT_EQ(gcb->flags & 0x2, 0x2);
  SQLpgbjoin_release(pgb);
  EXPECT_EQ(pgb->pllj, nullptr);
  // The release removes the whole step record from the join node, not just the handle in it.
  EXPECT_EQ(j->nodeinfo, nullptr);
  SQLpgb_free(pgb);
  // A descriptor of the other form is refused.
  ASSERT_EQ(Check(Aggr({Sym(Stat(kSum, x))}), &reasons, &pgb), 0);
  ASSERT_NE(pgb, nullptr);
  HookLines h;
  // This descriptor comes from the single-table check and has no join, so preparing it as one must
  // be refused.
  EXPECT_EQ(SQLpgbjoin_prep(pgb, &nvar), SQLPGB_RC_INTERNAL);
  EXPECT_NE(Lines(h).find("Assertion failed: sqlpgbsel"), std::string::npos);
  SQLpgb_free(pgb);
}

}  // namespace sqlpgbsel_test
