// The table scan step over tables of the test engine (columns C1 number,
// C2 10 characters, C3 number; row r holds r, "R<r>C2", 3r): INOBS, the
// WHERE hand-off (constantly false, declined by the engine and tested on
// the rows), KEEP at its 95% edge, the check of a declared order, row ids,
// reopen and close, and the faults of its input; and sqwnew on its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../ssupio/xdskit.h"
#include "../ssup/vvtest.h"
#include "hs.h"
#include "sqlgcb.h"
#include "sqxkit.h"
#include "sqxlmap.h"
#include "sqxsrc.h"
#include "sqxstr.h"
#include "xik.h"
#include "xo.h"
#include "xv.h"

namespace sqxsrc_test {

double Missing() {
  const unsigned char b[8] = {0, 0, 0, 0, 0, 0xFE, 0xFF, 0xFF};
  double d;
  memcpy(&d, b, 8);
  return d;
}

class Scan : public sqxkit::Steps {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sqxkit::Steps::SetUp());
    ASSERT_NO_FATAL_FAILURE(Make("LIBA", "T", "DATA"));
    Block()->nrows = 5;
    Block()->wsets = 0;
    Block()->keeps = 0;
    Block()->fail_getn = 0;
    Block()->nc1_values = 0;
    memset(&ds, 0, sizeof ds);
    memcpy(ds.lib, "LIBA    ", 8);
    memcpy(ds.mem, "T", 1);
    ds.memlen = 1;
    ds.lrecl = 26;
    ds.type = 1 | 0x100;
    for (int i = 0; i < 3; ++i) {
      memset(&sym[i], 0, sizeof sym[i]);
      sym[i].name[0] = 'C';
      sym[i].name[1] = (char)('1' + i);
      sym[i].namelen = 2;
      sym[i].symtype = SQL_SYM_VAR;
      sym[i].var = i + 1;
      sym[i].type = i == 1 ? 2 : 1;
      sym[i].leng = i == 1 ? 10 : 8;
      sym[i].u.var.ds = &ds;
    }
    memset(&rid, 0, sizeof rid);
    rid.symtype = SQL_SYM_RID;
    rid.leng = 16;
    rid.u.var.ds = &ds;
  }
  void TearDown() override {
    if (ds.fid) xoclose(static_cast<XO_FID*>(ds.fid), 0);
    sqxkit::Steps::TearDown();
  }

  void OpenTable() {
    XOPNSTR o;
    memset(&o, 0, sizeof o);
    o.name = xdskit::Name("LIBA", "T", "DATA");
    o.opnmode = XO_INPUT;
    o.maxrc = 1;
    XO_FID* f = nullptr;
    ASSERT_EQ(xoopen(&f, &o), 0);
    ds.fid = f;
  }
  XO_FID* Fid() { return static_cast<XO_FID*>(ds.fid); }

  SQLOP* SymLeaf(SQLSYM* s) {
    SQLOP* l = sqlaloc(gcb, SQL_SYM);
    l->u.symleaf.sym = s;
    return l;
  }
  // A NAME leaf of a column as a resolved WHERE carries it.
  SQLOP* Col(int k) {
    SQLOP* n = sqlaloc(gcb, SQL_NAME);
    n->u.vleaf.name[0] = 'C';
    n->u.vleaf.name[1] = (char)('0' + k);
    n->u.vleaf.namelen = 2;
    n->u.vleaf.nvar0 = k;
    n->u.vleaf.offset = k == 1 ? 0 : k == 2 ? 8 : 18;
    n->u.vleaf.leng = k == 2 ? 10 : 8;
    n->type = k == 2 ? 10 : -8;
    return n;
  }
  SQLOP* Node(int code, SQLOP* a, SQLOP* b) {
    SQLOP* n = sqlaloc(gcb, code);
    sqlset(gcb, n, -1, a);
    if (b) sqlset(gcb, n, -1, b);
    return n;
  }

  // The scan node over the table with the OBJ columns `obj` (1-based) and
  // the step's columns C1 at 0, C2 at 8, C3 at 24 (and the row id at 32).
  void Build(std::vector<int> obj, SQLOP* where = nullptr, bool with_rid = false) {
    op = sqlaloc(gcb, SQL_SRC);
    SQLOP* o = sqlaloc(gcb, SQL_OBJ);
    for (int k : obj) sqlset(gcb, o, -1, SymLeaf(&sym[k - 1]));
    SQLOP* tab = sqlaloc(gcb, SQL_TABL);
    tab->u.tleaf.ds = &ds;
    sqlset(gcb, op, -1, o);
    sqlset(gcb, op, -1, tab);
    if (where) sqlset(gcb, op, -1, where);
    u = sqxfstep(gcb, op);
    int n = 0;
    const int64_t offs[3] = {0, 8, 24};
    for (int k = 0; k < 3; ++k) {
      xsym[n].sym = &sym[k];
      xsym[n].l = SQLOC{offs[k], 0, sym[k].leng, sym[k].type};
      xsym[n].buf_off = offs[k];
      ++n;
    }
    if (with_rid) {
      xsym[n].sym = &rid;
      xsym[n].l = SQLOC{32, 0, 16, 2};
      xsym[n].buf_off = 32;
      ++n;
    }
    u->xsym = xsym;
    u->xsymn = n;
    memset(buf, 0, sizeof buf);
    u->buf = buf;
    u->bufleng = sizeof buf;
  }
  int32_t Act(int32_t action, int32_t lastrc = 0) { return sqxsrc(action, op, lastrc); }
  void InitOpen() {
    if (!ds.fid) {
      ASSERT_NO_FATAL_FAILURE(OpenTable());
    }
    ASSERT_EQ(Act(SQX_INIT), 0);
    ASSERT_EQ(Act(SQX_OPEN), 0);
  }
  // A scan of C1 in subquery `subq` under the correlated condition
  // `corr`, initialised and opened with the plan trace on.
  void OpenCorrelated(SQSTEP* subq, SQLOP* corr) {
    gcb->opt.dbg = 0x20;  // _PLAN
    Build({1});
    sqlset(gcb, op, 3, corr);
    u->subq = subq;
    Block()->last_key = nullptr;
    ASSERT_NO_FATAL_FAILURE(InitOpen());
  }
  SRC* Src() { return static_cast<SRC*>(u->stephook); }
  double C1() {
    double d;
    memcpy(&d, buf, 8);
    return d;
  }
  // C1 of every row up to the end; the last result in *end.
  std::vector<double> Rows(int32_t* end = nullptr) {
    std::vector<double> v;
    for (int i = 0; i < 20; ++i) {
      int32_t rc = Act(SQX_GETREC);
      if (rc != 0) {
        if (end) *end = rc;
        return v;
      }
      v.push_back(C1());
    }
    return v;
  }
  static int Count(const HookLines& h, const std::string& part) {
    int n = 0;
    for (const std::string& t : h.Texts())
      if (t.find(part) != std::string::npos) ++n;
    return n;
  }

  SQLDS ds;
  SQLSYM sym[3];
  SQLSYM rid;
  SQXSYM xsym[4];
  char buf[48];
  SQLOP* op = nullptr;
  SQSTEP* u = nullptr;
};

TEST_F(Scan, ReadsEveryRowThenEndsAndReopensAtTheFirst) {
  Build({1, 2, 3});
  ASSERT_NO_FATAL_FAILURE(InitOpen());
  ASSERT_EQ(Act(SQX_GETREC), 0);
  EXPECT_EQ(C1(), 1.0);
  EXPECT_EQ(std::string(buf + 8, 10), "R1C2      ");
  double c3;
  memcpy(&c3, buf + 24, 8);
  EXPECT_EQ(c3, 3.0);
  int32_t end = 0;
  EXPECT_EQ(Rows(&end), (std::vector<double>{2, 3, 4, 5}));
  EXPECT_EQ(end, SQX_RC_EOF);
  EXPECT_EQ(u->eof, 1);
  EXPECT_EQ(Act(SQX_REOPN), 0);
  EXPECT_EQ(u->eof, 0);
  EXPECT_EQ(Rows(), (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Act(SQX_CLOSE), 0);
  EXPECT_EQ(ds.fid, nullptr) << "a table read by the scan is closed";
  EXPECT_EQ(Act(SQX_TERM), 0);
}

TEST_F(Scan, ATableOpenedForChangesStaysOpen) {
  Build({1});
  ds.type = 0x4008 | 0x100;
  ASSERT_NO_FATAL_FAILURE(InitOpen());
  EXPECT_EQ(Act(SQX_CLOSE), 0);
  EXPECT_NE(ds.fid, nullptr);
}

TEST_F(Scan, InobsDeliversExactlyNRowsWithOneMessage) {
  struct Case {
    int64_t inobs;
    size_t rows;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {5, 5}};
  for (const Case& c : cases) {
    ds.fid = nullptr;
    Build({1});
    gcb->opt.restriction.inobs = c.inobs;
    ASSERT_NO_FATAL_FAILURE(InitOpen());
    HookLines hook;
    int32_t end = 0;
    EXPECT_EQ(Rows(&end).size(), c.rows) << c.inobs;
    EXPECT_EQ(end, SQX_RC_EOF);
    EXPECT_EQ(Act(SQX_GETREC), SQX_RC_EOF) << "a later getrec ends again";
    if (c.inobs < 5) {
      EXPECT_EQ(Count(hook, "INOBS"), 1) << c.inobs;
      EXPECT_EQ(Count(hook, "after " + std::to_string(c.inobs) + " rows"), 1) << c.inobs;
      EXPECT_NE(gcb->preprc & SQX_PRC_LIMIT, 0);
    }
    ASSERT_EQ(Act(SQX_CLOSE), 0);
  }
}

TEST_F(Scan, AConstantlyFalseWhereNeverReachesTheEngine) {
  for (double lit : {0.0, Missing()}) {
    ds.fid = nullptr;
    Block()->wsets = 0;
    Build({1}, Num(lit));
    ASSERT_NO_FATAL_FAILURE(InitOpen());
    const int32_t getns = Block()->getns;
    EXPECT_EQ(Act(SQX_GETREC), SQX_RC_EOF);
    EXPECT_EQ(Block()->wsets, 0);
    EXPECT_EQ(Block()->getns, getns) << "nothing read";
    EXPECT_EQ(Src()->where.wfalse, 1);
    EXPECT_EQ(Act(SQX_REOPN), 0);
    EXPECT_EQ(u->eof, 1) << "still at its end after reopen";
    EXPECT_EQ(Act(SQX_GETREC), SQX_RC_EOF);
    EXPECT_EQ(Block()->wsets, 0);
    ASSERT_EQ(Act(SQX_CLOSE), 0);
  }
}

TEST_F(Scan, AWhereTheEngineDeclinesIsTestedOnItsRows) {
  Build({1}, Node(SQL_CGT, Col(1), Num(2)));
  ASSERT_NO_FATAL_FAILURE(InitOpen());
  EXPECT_EQ(Rows(), (std::vector<double>{3, 4, 5}));
  EXPECT_EQ(Block()->wsets, 1);
  EXPECT_NE(Fid()->sup_flags & SQW_SUP_LAYERWH, 0);
  EXPECT_EQ(Act(SQX_REOPN), 0);
  EXPECT_EQ(Rows(), (std::vector<double>{3, 4, 5})) << "the rewind keeps the WHERE";
  EXPECT_EQ(Block()->wsets, 1);
  // A table without an access mode is reopened and given the WHERE again.
  ds.type = 1;
  EXPECT_EQ(Act(SQX_REOPN), 0);
  EXPECT_EQ(Rows(), (std::vector<double>{3, 4, 5}));
  EXPECT_EQ(Block()->wsets, 2);
}

TEST_F(Scan, AStatementsWhereReadsTheColumnsOfTheRecord) {
  // The WHERE as the statement carries it: symbol leaves of the table's
  // columns, which the scan hands over as the record's columns.
  ASSERT_NO_FATAL_FAILURE(OpenTable());
  NAMESTR* nv = nullptr;
  ASSERT_EQ(xvname(Fid(), 3, &nv), 0);
  sym[2].u.var.nm = nv;
  Build({1}, Node(SQL_CGT, SymLeaf(&sym[2]), Num(7)));
  ASSERT_NO_FATAL_FAILURE(InitOpen());
  EXPECT_EQ(Rows(), (std::vector<double>{3, 4, 5})) << "C3 = 3r > 7";
  ASSERT_EQ(Act(SQX_CLOSE), 0);
  // A column without its description cannot be tested on the rows: an
  // error, not rows chosen by a value the test cannot read.
  sym[2].u.var.nm = nullptr;
  Build({1}, Node(SQL_CGT, SymLeaf(&sym[2]), Num(7)));
  ASSERT_NO_FATAL_FAILURE(InitOpen());
  HookLines hook;
  EXPECT_EQ(Act(SQX_GETREC), SQX_RC_ERROR);
  EXPECT_EQ(Count(hook, "cannot be tested"), 1);
}

TEST_F(Scan, KeepIsPushedUpToNinetyFivePercentOfTheRecord) {
  // C1 (8) and C2 of the length in the case, over a record of 20 bytes.
  struct Case {
    int16_t c2;
    int keeps;
  } cases[] = {{11, 1}, {12, 0}};
  for (const Case& c : cases) {
    ds.fid = nullptr;
    Block()->keeps = 0;
    sym[1].leng = c.c2;
    ds.lrecl = 20;
    Build({1, 2});
    ASSERT_NO_FATAL_FAILURE(InitOpen());
    EXPECT_EQ(Block()->keeps, c.keeps) << c.c2;
    if (c.keeps) {
      EXPECT_EQ(Block()->last_keep, 2);
    }
    ASSERT_EQ(Act(SQX_CLOSE), 0);
  }
  // NOKEEP, and a computed column in the list, make none.
  Block()->keeps = 0;
  sym[1].leng = 10;
  ds.fid = nullptr;
  gcb->opt.opt |= 0x200000;
  Build({1});
  ASSERT_NO_FATAL_FAILURE(InitOpen());
  EXPECT_EQ(Block()->keeps, 0);
  ASSERT_EQ(Act(SQX_CLOSE), 0);
}

// The KEEP list carries the WHERE's columns after the step's own (each
// once): a WHERE the engine declines is tested here on the kept record.
TEST_F(Scan, TheKeepListHoldsTheColumnsOfTheWhere) {
  struct Case {
    int where1, where2;  // the columns compared (0: none)
    int keeps, count;
  } cases[] = {{3, 0, 1, 2}, {1, 0, 1, 1}, {3, 1, 1, 2}, {2, 3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.where1) + " " + std::to_string(c.where2));
    ds.fid = nullptr;
    Block()->keeps = 0;
    Block()->last_keep = 0;
    SQLOP* where = Node(SQL_CGT, Col(c.where1), Num(0));
    if (c.where2) where = Node(SQL_LAND, where, Node(SQL_CGT, Col(c.where2), Num(0)));
    Build({1}, where);
    ASSERT_NO_FATAL_FAILURE(InitOpen());
    EXPECT_EQ(Block()->keeps, c.keeps);
    EXPECT_EQ(Block()->last_keep, c.count);
    ASSERT_EQ(Act(SQX_CLOSE), 0);
  }
}

TEST_F(Scan, ADeclaredOrderIsCheckedRowByRow) {
  Block()->nrows = 4;
  Block()->nc1_values = 4;
  const double vals[4] = {1, 2, 2, 1};
  memcpy(Block()->c1_values, vals, sizeof vals);
  OOI_KEY key{&sym[0], 1, 0};
  void* keys[1] = {&key};
  struct Case {
    int32_t unique;
    size_t rows;
  } cases[] = {{0, 3}, {1, 2}};
  for (const Case& c : cases) {
    ds.fid = nullptr;
    ds.flags = 2 | 4;
    ds.nukeys = 1;
    ds.ooikey = keys;
    Build({1});
    u->oo_info.flags = c.unique;
    ASSERT_NO_FATAL_FAILURE(InitOpen());
    HookLines hook;
    int32_t end = 0;
    EXPECT_EQ(Rows(&end).size(), c.rows) << c.unique;
    EXPECT_EQ(end, SQX_RC_ERROR);
    EXPECT_EQ(Count(hook, "not in the order"), 1);
    ASSERT_EQ(Act(SQX_CLOSE), 0);
  }
  // Descending: 1, 2 already breaks it; an alias names the table.
  key.direction = 2;
  ds.fid = nullptr;
  memcpy(ds.alias, "X", 1);
  ds.aliaslen = 1;
  u->oo_info.flags = 0;
  Build({1});
  ASSERT_NO_FATAL_FAILURE(InitOpen());
  HookLines hook;
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Count(hook, "(alias X)"), 1);
  ASSERT_EQ(Act(SQX_CLOSE), 0);
}

TEST_F(Scan, AnOrderKeyOutsideTheStepsColumnsFailsTheOpen) {
  SQLSYM other = sym[0];
  other.var = 7;
  memcpy(other.name, "ZZ", 2);
  OOI_KEY key{&other, 1, 0};
  void* keys[1] = {&key};
  ds.flags = 2 | 4;
  ds.nukeys = 1;
  ds.ooikey = keys;
  Build({1});
  ASSERT_NO_FATAL_FAILURE(OpenTable());
  ASSERT_EQ(Act(SQX_INIT), 0);
  HookLines hook;
  EXPECT_EQ(Act(SQX_OPEN), SQX_RC_ERROR);
  EXPECT_EQ(Count(hook, "Column ZZ"), 1);
}

TEST_F(Scan, EveryRowCarriesItsRowId) {
  Build({1}, nullptr, true);
  ASSERT_NO_FATAL_FAILURE(InitOpen());
  for (int64_t r = 1; r <= 5; ++r) {
    ASSERT_EQ(Act(SQX_GETREC), 0);
    int64_t n = 0;
    memcpy(&n, buf + 32 + 8, 8);
    EXPECT_EQ(n, r);
  }
}

TEST_F(Scan, FaultsOfItsInput) {
  // A column kind the scan cannot read.
  SQLSYM stat = sym[0];
  stat.symtype = SQL_SYM_STAT;
  Build({1});
  xsym[0].sym = &stat;
  ASSERT_NO_FATAL_FAILURE(OpenTable());
  ASSERT_EQ(Act(SQX_INIT), 0);
  {
    HookLines hook;
    EXPECT_EQ(Act(SQX_OPEN), SQX_RC_INTERNAL);
    EXPECT_EQ(Count(hook, "kind 3"), 1);
  }
  xsym[0].sym = &sym[0];
  ASSERT_EQ(Act(SQX_OPEN), 0);
  ASSERT_EQ(Act(SQX_GETREC), 0);
  // Actions it does not serve: logged, lastrc, nothing changed (the
  // record-level ones 14 to 26 included).
  for (int32_t action : {7, 12, 14, 19, 26}) {
    SRC before = *Src();
    HookLines hook;
    EXPECT_EQ(Act(action, 17), 17) << action;
    EXPECT_EQ(Count(hook, "action " + std::to_string(action)), 1);
    EXPECT_EQ(memcmp(&before, Src(), sizeof before), 0) << action;
  }
  // A read status 0x1000D: kept for the front end, no new row.
  Block()->fail_getn = 0x0001000D;
  EXPECT_EQ(Act(SQX_GETREC, 0), 0);
  EXPECT_EQ(gcb->srcrc, 0x0001000D);
  EXPECT_EQ(C1(), 1.0) << "the buffer keeps the previous row";
  // A negative read status is logged and fails the read.
  Block()->fail_getn = (int32_t)0x80077777;
  {
    HookLines hook;
    EXPECT_EQ(Act(SQX_GETREC), SQX_RC_ERROR);
    EXPECT_FALSE(hook.lines.empty());
  }
}

TEST_F(Scan, ACorrelatedWhereIsHandedOverAgainWithEachOuterValue) {
  // The enclosing subquery step: parameter 1 is a number at offset 0 of
  // its correlation buffer.
  double outer = 2;
  SQXSYM param;
  memset(&param, 0, sizeof param);
  param.l = SQLOC{0, 7, 8, 1};
  SQLOP* subnode = sqlaloc(gcb, SQL_SUBQ);
  SQSTEP* subq = sqxfstep(gcb, subnode);
  subq->xsub = &param;
  subq->xsubn = 1;
  subq->source[7] = reinterpret_cast<char*>(&outer);
  SQLOP* p = sqlaloc(gcb, SQL_SUBP);
  p->u.subparm = 1;
  Build({1}, Node(SQL_CGE, Col(1), Num(0)));
  sqlset(gcb, op, -1, Node(SQL_CEQ, Col(1), p));
  u->subq = subq;
  ASSERT_NO_FATAL_FAILURE(InitOpen());
  EXPECT_EQ(Rows(), (std::vector<double>{2}));
  outer = 4;
  ASSERT_EQ(Act(SQX_REOPN), 0);
  EXPECT_EQ(Rows(), (std::vector<double>{4}));
  EXPECT_EQ(Block()->wsets, 2);
  EXPECT_EQ(p->code, SQL_SUBP) << "the plan's predicate is not changed";
}

// An enclosing subquery step whose node has two children (a correlated
// subquery): parameter 1 is the number `*outer`.
SQSTEP* CorrelatedSubquery(SQL_GCB* gcb, SQXSYM* param, double* outer) {
  memset(param, 0, sizeof *param);
  param->l = SQLOC{0, 7, 8, 1};
  SQLOP* subnode = sqlaloc(gcb, SQL_SUBC);
  sqlset(gcb, subnode, -1, sqlaloc(gcb, SQL_OBJ));
  sqlset(gcb, subnode, -1, sqlaloc(gcb, SQL_OBJ));
  SQSTEP* subq = sqxfstep(gcb, subnode);
  subq->xsub = param;
  subq->xsubn = 1;
  subq->source[7] = reinterpret_cast<char*>(outer);
  return subq;
}

// A correlated equality of a column with a subquery parameter takes the
// index that starts with the column and has the fewest key parts (C1 over
// BOTH, which is C1 and C3); another column, another comparison or
// NOXSRCOPT take none.
TEST_F(Scan, ACorrelatedEqualityTakesTheNarrowestIndexOfItsColumn) {
  struct Case {
    const char* what;
    int col;
    int code;
    bool param_first;
    uint64_t opt;
    const char* index;  // null: none
  } cases[] = {
      {"C1 = parameter", 1, SQL_CEQ, false, 0, "C1"},
      {"parameter = C1", 1, SQL_CEQ, true, 0, "C1"},
      {"NOXSRCOPT", 1, SQL_CEQ, false, 0x10000, nullptr},
      {"C3 starts no index", 3, SQL_CEQ, false, 0, nullptr},
      {"a less-than", 1, SQL_CLT, false, 0, nullptr},
  };
  Block()->indexes = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double outer = 2;
    SQXSYM param;
    SQSTEP* subq = CorrelatedSubquery(gcb, &param, &outer);
    SQLOP* p = sqlaloc(gcb, SQL_SUBP);
    p->u.subparm = 1;
    gcb->opt.opt = c.opt;
    HookLines hook;
    ASSERT_NO_FATAL_FAILURE(OpenCorrelated(subq, c.param_first ? Node(c.code, p, Col(c.col)) : Node(c.code, Col(c.col), p)));
    const XIKEYSTR* k = Src()->corr.best_index;
    if (c.index) {
      ASSERT_NE(k, nullptr);
      EXPECT_EQ(std::string(k->kname, (size_t)k->knamel), c.index);
      EXPECT_EQ(Block()->last_key, k);
      EXPECT_NE(Src()->corr.keybuf, nullptr);
      EXPECT_EQ(Src()->corr.subparm, p);
      EXPECT_EQ(Count(hook, "CORRELATED INDEX ON TABLE=T"), 1);
    } else {
      EXPECT_EQ(k, nullptr);
      EXPECT_EQ(Block()->last_key, nullptr);
      EXPECT_EQ(Count(hook, "CORRELATED INDEX"), 0);
    }
    EXPECT_EQ(Act(SQX_CLOSE), 0);
  }
}

// An AND of correlated terms points the index with one of its equalities
// of a column and a parameter (the one whose column starts the narrowest
// index, wherever it stands), and keeps the whole AND for the row tests;
// without such an equality it takes none.
TEST_F(Scan, AnAndOfCorrelatedTermsTakesTheIndexOfItsEquality) {
  struct Case {
    const char* what;
    int eq1, eq2;  // the columns of the two terms; 0: the term is C1 < parameter
    bool index;
  } cases[] = {
      {"C1 = p and C3 = p", 1, 3, true},
      {"C3 = p and C1 = p", 3, 1, true},
      {"C1 < p and C1 = p", 0, 1, true},
      {"C3 = p and C1 < p", 3, 0, false},
      {"C1 < p and C1 < p", 0, 0, false},
  };
  Block()->indexes = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double outer = 2;
    SQXSYM param;
    SQSTEP* subq = CorrelatedSubquery(gcb, &param, &outer);
    SQLOP* params[2] = {nullptr, nullptr};
    SQLOP* terms[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
      params[i] = sqlaloc(gcb, SQL_SUBP);
      params[i]->u.subparm = 1;
      const int col = i == 0 ? c.eq1 : c.eq2;
      terms[i] = col ? Node(SQL_CEQ, Col(col), params[i]) : Node(SQL_CLT, Col(1), params[i]);
    }
    SQLOP* corr = Node(SQL_LAND, terms[0], terms[1]);
    HookLines hook;
    ASSERT_NO_FATAL_FAILURE(OpenCorrelated(subq, corr));
    const XIKEYSTR* k = Src()->corr.best_index;
    if (c.index) {
      ASSERT_NE(k, nullptr);
      EXPECT_EQ(std::string(k->kname, (size_t)k->knamel), "C1");
      EXPECT_EQ(Src()->corr.subparm, params[c.eq1 == 1 ? 0 : 1]);
      EXPECT_EQ(Src()->corr.terms, corr);
      EXPECT_EQ(Count(hook, "CORRELATED INDEX ON TABLE=T"), 1);
    } else {
      EXPECT_EQ(k, nullptr);
      EXPECT_EQ(Src()->corr.terms, nullptr);
      EXPECT_EQ(Block()->last_key, nullptr);
      EXPECT_EQ(Count(hook, "CORRELATED INDEX"), 0);
    }
    EXPECT_EQ(Act(SQX_CLOSE), 0);
  }
}

// The rows of a table positioned by a correlated equality are tested
// against the whole predicate with each outer row's values: a number and
// a character value of the enclosing subquery's correlation buffer.  The
// test is made at the first positioning and later ones reuse it (a mark
// left on it stays), reading the new values.
TEST_F(Scan, TheCorrelatedTestIsMadeOnceAndReadsEachOuterRowsValues) {
  Block()->indexes = 1;
  struct {
    double c1;
    char c2[10];
  } outer;
  SQXSYM params[2];
  memset(params, 0, sizeof params);
  params[0].l = SQLOC{0, 7, 8, 1};
  params[1].l = SQLOC{8, 7, 10, 2};
  params[1].buf_off = 8;
  SQLOP* subnode = sqlaloc(gcb, SQL_SUBC);
  sqlset(gcb, subnode, -1, sqlaloc(gcb, SQL_OBJ));
  sqlset(gcb, subnode, -1, sqlaloc(gcb, SQL_OBJ));
  SQSTEP* subq = sqxfstep(gcb, subnode);
  subq->xsub = params;
  subq->xsubn = 2;
  subq->source[7] = reinterpret_cast<char*>(&outer);
  SQLOP* p[2];
  for (int i = 0; i < 2; ++i) {
    p[i] = sqlaloc(gcb, SQL_SUBP);
    p[i]->u.subparm = i + 1;
  }
  auto set = [&](double c1, const char* c2) {
    outer.c1 = c1;
    memset(outer.c2, ' ', sizeof outer.c2);
    memcpy(outer.c2, c2, strlen(c2));
  };
  set(2, "R2C2");
  ASSERT_NO_FATAL_FAILURE(OpenCorrelated(subq, Node(SQL_LAND, Node(SQL_CEQ, Col(1), p[0]), Node(SQL_CEQ, Col(2), p[1]))));
  ASSERT_NE(Src()->corr.best_index, nullptr);
  EXPECT_EQ(Rows(), (std::vector<double>{2}));
  SQLOP* test = Src()->corr.test;
  ASSERT_NE(test, nullptr);
  int mark = 0;
  test->nodeinfo = &mark;
  struct Case {
    double c1;
    const char* c2;
    std::vector<double> rows;
  } cases[] = {{3, "R3C2", {3}}, {4, "R3C2", {}}, {Missing(), "R2C2", {}}, {5, "R5C2", {5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c2);
    set(c.c1, c.c2);
    ASSERT_EQ(Act(SQX_REOPN), 0);
    EXPECT_EQ(Rows(), c.rows);
    ASSERT_NE(Src()->corr.test, nullptr);
    EXPECT_EQ(Src()->corr.test->nodeinfo, &mark) << "a new test was made for this outer row";
  }
  EXPECT_EQ(p[0]->code, SQL_SUBP) << "the plan's predicate is not changed";
  EXPECT_EQ(Act(SQX_CLOSE), 0);
}

// An uncorrelated scan inside a correlated subquery reads its table once,
// at open, into the cache (the engine declines the WHERE: the rows are
// tested as they are cached); every reopn delivers the same rows from
// the cache.  A read that fails while the cache fills leaves a note and
// the scan reads the table.
TEST_F(Scan, TheWhereCacheReadsTheTableOnceOrNotesItsFailure) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    double outer = 0;
    SQXSYM param;
    SQSTEP* subq = CorrelatedSubquery(gcb, &param, &outer);
    Build({1}, Node(SQL_CGT, Col(1), Num(2)));
    u->subq = subq;
    Block()->fail_getn = fail ? (int32_t)0x80040001 : 0;
    HookLines hook;
    ASSERT_NO_FATAL_FAILURE(InitOpen());
    EXPECT_EQ(Src()->where.cachevalid, fail ? 0 : 1);
    EXPECT_EQ(Count(hook, "Unable to cache WHERE clause on table T"), fail ? 1 : 0);
    const int reads = Block()->getns;
    for (int round = 0; round < 3; ++round) {
      if (round > 0) {
        ASSERT_EQ(Act(SQX_REOPN), 0);
      }
      int32_t end = 0;
      EXPECT_EQ(Rows(&end), (std::vector<double>{3, 4, 5}));
      EXPECT_EQ(end, SQX_RC_EOF);
    }
    if (!fail) {
      EXPECT_EQ(Block()->getns, reads) << "no read of the table after the cache was filled";
    }
    EXPECT_EQ(Act(SQX_CLOSE), 0);
    EXPECT_EQ(Src()->where.cachevalid, 0);
    EXPECT_EQ(Src()->where.cachefd, nullptr);
  }
}

// A scan answering from the rows it kept of its first read, handed an IN
// list (the refresh a hash join sends its outer scan), starts again from
// the first row under its WHERE and the list: each row passing both comes
// once, whether none, some or every kept row was taken before, and a
// later reopn reads under the same.
TEST_F(Scan, AScanWithKeptRowsHandedAnInListStartsAgainUnderIt) {
  for (const size_t taken : {size_t{0}, size_t{1}, size_t{3}}) {
    SCOPED_TRACE(taken);
    double outer = 0;
    SQXSYM param;
    SQSTEP* subq = CorrelatedSubquery(gcb, &param, &outer);
    Build({1}, Node(SQL_CGT, Col(1), Num(2)));
    u->subq = subq;
    ASSERT_NO_FATAL_FAILURE(InitOpen());
    ASSERT_EQ(Src()->where.cachevalid, 1);
    const std::vector<double> all = {3, 4, 5};
    for (size_t k = 0; k < taken; ++k) {
      ASSERT_EQ(Act(SQX_GETREC), 0);
      EXPECT_EQ(C1(), all[k]);
    }
    SQLOP* set = sqlaloc(gcb, SQL_SET);
    for (double v : {1.0, 3.0, 5.0}) sqlset(gcb, set, -1, Num(v));
    auto** shr = static_cast<SQLOP**>(sqlmem(gcb, 2 * (int64_t)sizeof(void*), 0));
    shr[1] = Node(SQL_IN, Col(1), set);
    u->step_shr = shr;
    ASSERT_EQ(Act(SQX_WHREFRESH), 0);
    int32_t end = 0;
    EXPECT_EQ(Rows(&end), (std::vector<double>{3, 5}));
    EXPECT_EQ(end, SQX_RC_EOF);
    ASSERT_EQ(Act(SQX_REOPN), 0);
    EXPECT_EQ(Rows(), (std::vector<double>{3, 5}));
    EXPECT_EQ(Act(SQX_CLOSE), 0);
    EXPECT_EQ(Act(SQX_TERM), 0);
    u->step_shr = nullptr;
  }
}

// An index join's inner scan answering from its lookup map, handed a new
// WHERE, drops the map with no row or range of it left behind: the join
// reads the scan's rows again, from the table's first row under the new
// WHERE until its next positioning.
TEST_F(Scan, ARefreshDropsTheLookupMapAndReadsTheTableUnderTheNewWhere) {
  Build({1});
  ASSERT_NO_FATAL_FAILURE(InitOpen());
  SQXLKUP lk{};
  lk.lmap = sqxlmapnew(gcb, 4, u->bufleng, 8);
  ASSERT_NE(lk.lmap, nullptr);
  lk.lmaprow = lk.lmap->rows;
  lk.lmapnext = 1;
  lk.lmapend = 3;
  lk.lmapnum = lk.lmapranged = 1;
  SQLOP* set = sqlaloc(gcb, SQL_SET);
  for (double v : {2.0, 4.0}) sqlset(gcb, set, -1, Num(v));
  void* shr[2] = {&lk, Node(SQL_IN, Col(1), set)};
  u->step_shr = shr;
  ASSERT_EQ(Act(SQX_WHREFRESH), 0);
  EXPECT_EQ(lk.lmap, nullptr);
  EXPECT_EQ(lk.lmaprow, nullptr);
  EXPECT_EQ(lk.lmapnext, 0);
  EXPECT_EQ(lk.lmapend, 0);
  EXPECT_EQ(lk.lmapnum, 0);
  EXPECT_EQ(lk.lmapranged, 0);
  EXPECT_EQ(Rows(), (std::vector<double>{2, 4}));
  EXPECT_EQ(Act(SQX_CLOSE), 0);
  EXPECT_EQ(Act(SQX_TERM), 0);
}

class Hand : public Scan {
 protected:
  static const SQLOP* FindLitc(const SQLOP* t) {
    if (!t) return nullptr;
    if (t->code == SQL_LITC) return t;
    if (sqlisleaf(t->code)) return nullptr;
    for (int i = 0; i < t->u.node.narg; ++i)
      if (const SQLOP* f = FindLitc(sqwget(t, i))) return f;
    return nullptr;
  }
};

TEST_F(Hand, AnAndOfOneChildHandsTheChildAndNoneRestarts) {
  ASSERT_NO_FATAL_FAILURE(OpenTable());
  Build({1});
  ASSERT_EQ(Act(SQX_INIT), 0);
  ASSERT_EQ(Act(SQX_OPEN), 0);
  ASSERT_EQ(Act(SQX_GETREC), 0);
  ASSERT_EQ(Act(SQX_GETREC), 0);
  EXPECT_EQ(C1(), 2.0);
  SQLOP* one = sqlaloc(gcb, SQL_LAND);
  sqlset(gcb, one, -1, Node(SQL_CGT, Col(1), Num(3)));
  ASSERT_EQ(sqwnew(gcb, Fid(), one), 0);
  auto* w = reinterpret_cast<SQLOP*>(Fid()->wh_active);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->code, SQL_CGT) << "the child itself";
  EXPECT_NE(w, sqwget(one, 0)) << "a copy of its own";
  // None: the WHERE is cleared and reading starts at the first row.
  SQLOP* none = sqlaloc(gcb, SQL_LAND);
  ASSERT_EQ(sqwnew(gcb, Fid(), none), 0);
  EXPECT_EQ(Fid()->wh_active, nullptr);
  EXPECT_EQ(Fid()->sup_flags & SQW_SUP_LAYERWH, 0);
  ASSERT_EQ(Act(SQX_GETREC), 0);
  EXPECT_EQ(C1(), 1.0);
}

TEST_F(Hand, ALiteralFalseOnATableWithoutWhereEndsEveryRead) {
  ASSERT_NO_FATAL_FAILURE(OpenTable());
  ASSERT_EQ(sqwnew(gcb, Fid(), Num(0)), 0);
  EXPECT_EQ(Block()->wsets, 0) << "the engine is not called";
  char* rec = nullptr;
  EXPECT_EQ(Fid()->fp.cur->getn(Fid()->fp.cur->fpfid, &rec) & 0xFFFFFF, 0x10001);
  // Over an earlier WHERE the engine is told.
  ASSERT_EQ(sqwnew(gcb, Fid(), Node(SQL_CGT, Col(1), Num(3))), 0);
  EXPECT_EQ(Block()->wsets, 1);
  ASSERT_EQ(sqwnew(gcb, Fid(), Num(0)), 0);
  EXPECT_EQ(Block()->wsets, 2);
}

TEST_F(Hand, TheKeptCopyOwnsTheBytesOfALongCharacterValue) {
  ASSERT_NO_FATAL_FAILURE(OpenTable());
  // A 60-byte value pointed at in a buffer that the next outer row
  // overwrites (a subquery parameter's correlation buffer).
  std::string corr(60, 'A');
  SQLOP* lit = sqlaloc(gcb, SQL_LITC);
  lit->u.cleaf.c = corr.data();
  lit->u.cleaf.leng = 60;
  lit->type = 60;
  SQLOP* c2 = Col(2);
  c2->type = 60;  // a column as long as the value (else no row could match)
  c2->u.vleaf.leng = 60;
  ASSERT_EQ(sqwnew(gcb, Fid(), Node(SQL_CEQ, c2, lit)), 0);
  corr.assign(60, 'B');
  auto* w = reinterpret_cast<SQLOP*>(Fid()->wh_active);
  ASSERT_NE(w, nullptr);
  const SQLOP* kept = FindLitc(w);
  ASSERT_NE(kept, nullptr) << w->code;
  EXPECT_EQ(std::string(kept->u.cleaf.c, 60), std::string(60, 'A'));
}

}  // namespace sqxsrc_test

namespace sqwpush_test {

class Push : public sqxsrc_test::Scan {
 protected:
  SQLOP* Named(const char* name) {
    SQLOP* n = sqlaloc(gcb, SQL_NAME);
    n->u.vleaf.namelen = (int16_t)strlen(name);
    memcpy(n->u.vleaf.name, name, strlen(name));
    return n;
  }
  SQLOP* Chr(const char* text) {
    SQLOP* n = sqlaloc(gcb, SQL_LITC);
    n->u.cleaf.leng = (int32_t)strlen(text);
    memcpy(n->u.cleaf.string, text, strlen(text));
    n->u.cleaf.c = n->u.cleaf.string;
    n->type = (int16_t)strlen(text);
    return n;
  }
  SQLOP* Stack() { return reinterpret_cast<SQLOP*>(Fid()->wh_active); }
};

TEST_F(Push, PushesReplaceAddAndUndoByOrigin) {
  ASSERT_NO_FATAL_FAILURE(OpenTable());
  EXPECT_EQ(sqwpush(gcb, Fid(), Node(SQL_CGT, Named("C1"), Num(2)), 0), 0) << "the first push";
  ASSERT_NE(Stack(), nullptr);
  EXPECT_EQ(Stack()->code, SQL_LAND);
  EXPECT_EQ(Stack()->u.node.narg, 1);
  EXPECT_EQ(Block()->wsets, 1);
  EXPECT_EQ(sqwpush(gcb, Fid(), Node(SQL_CGT, Named("C1"), Num(3)), 0x20), SQW_ST_REPLACED);
  ASSERT_EQ(Stack()->u.node.narg, 1);
  const SQLOP* c = sqwget(Stack(), 0);
  EXPECT_EQ(c->extra, 0x20);
  EXPECT_EQ(sqwget(c, 0)->type, -8) << "the name is resolved against the table";
  EXPECT_EQ(sqwget(c, 0)->u.vleaf.nvar0, 1);
  SQLOP* same = sqlaloc(gcb, SQL_SAME);
  sqlset(gcb, same, -1, Node(SQL_CLT, Named("C3"), Num(100)));
  EXPECT_EQ(sqwpush(gcb, Fid(), same, 0x20), SQW_ST_ADDED);
  EXPECT_EQ(Stack()->u.node.narg, 2);
  EXPECT_EQ(sqwget(sqwget(Stack(), 1), 0)->u.vleaf.offset, 18);
  EXPECT_EQ(sqwpush(gcb, Fid(), sqlaloc(gcb, SQL_UNDO), 0x20), SQW_ST_UNDONE);
  EXPECT_EQ(Stack()->u.node.narg, 1);
  EXPECT_EQ(Fid()->maxrc, SQW_ST_UNDONE) << "kept as the table's last status";
  // Another origin's clause stays when origin 0x01 clears its own.
  EXPECT_EQ(sqwpush(gcb, Fid(), sqlaloc(gcb, SQL_CLR), 0x01), SQW_ST_KEPT);
  EXPECT_EQ(Stack()->u.node.narg, 1);
  EXPECT_EQ(sqwpush(gcb, Fid(), sqlaloc(gcb, SQL_CLR), 0x20), SQW_ST_ALLGONE);
  EXPECT_EQ(Stack(), nullptr);
  EXPECT_EQ(sqwpush(gcb, nullptr, nullptr, 0), XO_RC_NOFID);
  gcb->yow.nomore = 1;
  EXPECT_EQ(sqwpush(gcb, Fid(), Node(SQL_CGT, Named("C1"), Num(3)), 0), SQW_RC_REFUSED);
  gcb->yow.nomore = 0;
}

TEST_F(Push, TypingErrorsLeaveTheWhereUnchanged) {
  ASSERT_NO_FATAL_FAILURE(OpenTable());
  ASSERT_EQ(sqwpush(gcb, Fid(), Node(SQL_CGT, Named("C1"), Num(2)), 0), 0);
  SQLOP* before = Stack();
  const int32_t wsets = Block()->wsets;
  // A number plus a character literal.
  SQLOP* sum = Node(SQL_AADD, Num(1), Chr("a"));
  EXPECT_EQ(sqwpush(gcb, Fid(), Node(SQL_CGT, sum, Num(0)), 0), SQW_RC_NEEDNUM);
  EXPECT_EQ(Stack(), before);
  EXPECT_EQ(Stack()->u.node.narg, 1);
  EXPECT_EQ(Block()->wsets, wsets) << "nothing handed over";
  // A number compared with a character column; LIKE over a number.
  EXPECT_EQ(sqwpush(gcb, Fid(), Node(SQL_CEQ, Named("C2"), Num(1)), 0), SQW_RC_MIXED);
  EXPECT_EQ(sqwpush(gcb, Fid(), Node(SQL_LIKE, Named("C1"), Chr("a%")), 0), SQW_RC_NEEDCHR);
  // PUT(C2, 5.): a numeric format on a character column.
  SQLOP* fmt = sqlaloc(gcb, SQL_FMT);
  fmt->u.fmt.wid = 5;
  SQLOP* put = sqlaloc(gcb, SQL_FLST);
  sqlset(gcb, put, -1, Named("PUT"));
  sqlset(gcb, put, -1, Named("C2"));
  sqlset(gcb, put, -1, fmt);
  EXPECT_EQ(sqwpush(gcb, Fid(), Node(SQL_CEQ, put, Chr("1")), 0), SQW_RC_FMTNUMCHR);
  EXPECT_EQ(Stack(), before);
  // PUT(C1, 5.) is a character value of 5 bytes.
  fmt = sqlaloc(gcb, SQL_FMT);
  fmt->u.fmt.wid = 5;
  put = sqlaloc(gcb, SQL_FLST);
  sqlset(gcb, put, -1, Named("PUT"));
  sqlset(gcb, put, -1, Named("C1"));
  sqlset(gcb, put, -1, fmt);
  EXPECT_EQ(resolve_tree(gcb, put), 0);
  EXPECT_EQ(put->type, 5);
  EXPECT_EQ(sqwget(put, 0)->code, SQL_FUNC);
  EXPECT_EQ(sqwget(put, 0)->u.func.type, 4) << "a numeric format";
}

TEST_F(Push, AConcatenationLongerThanItsHolderIsRefused) {
  ASSERT_NO_FATAL_FAILURE(OpenTable());
  // Two values of 20000 bytes: 40000 does not fit a 16-bit length.
  auto Ref = [&](int16_t len) {
    SQLOP* d = sqlaloc(gcb, SQL_DREF);
    d->u.dref.type = 2;
    d->u.dref.leng = len;
    return d;
  };
  SQLOP* conc = Node(SQL_CONC, Ref(20000), Ref(20000));
  EXPECT_EQ(resolve_tree(gcb, conc), SQW_RC_TOOLONG);
  conc = Node(SQL_CONC, Ref(30000), Ref(2767));
  EXPECT_EQ(resolve_tree(gcb, conc), 0);
  EXPECT_EQ(conc->type, 32767);
  EXPECT_EQ(sqwpush(gcb, Fid(), Node(SQL_CEQ, Node(SQL_CONC, Ref(20000), Ref(20000)), Chr("a")), 0),
            SQW_RC_TOOLONG);
  EXPECT_EQ(Stack(), nullptr);
}

TEST_F(Push, ARangeComparisonBecomesAnAndOfPairs) {
  ASSERT_NO_FATAL_FAILURE(OpenTable());
  SQLOP* mid = Named("C1");
  SQLOP* range = sqlaloc(gcb, SQL_CLT);
  sqlset(gcb, range, -1, Num(1));
  sqlset(gcb, range, -1, mid);
  sqlset(gcb, range, -1, Named("C3"));
  ASSERT_EQ(yowrslv(Fid(), range, gcb), 0);
  ASSERT_EQ(range->code, SQL_LAND);
  ASSERT_EQ(range->u.node.narg, 2);
  const SQLOP* a = sqwget(range, 0);
  const SQLOP* b = sqwget(range, 1);
  EXPECT_EQ(a->code, SQL_CLT);
  EXPECT_EQ(b->code, SQL_CLT);
  EXPECT_EQ(sqwget(a, 1)->u.vleaf.nvar0, 1);
  EXPECT_EQ(sqwget(b, 0)->u.vleaf.nvar0, 1);
  EXPECT_NE(sqwget(a, 1), sqwget(b, 0)) << "the shared operand is copied";
  EXPECT_EQ(sqwget(b, 1)->u.vleaf.nvar0, 3);
}

}  // namespace sqwpush_test
