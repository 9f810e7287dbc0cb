// The row repetition step (REPS) and the subquery steps (SUBC, SUBA), run
// through the dispatcher over scripted inputs with the statement's
// generated row moves, against answers worked out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "../ssupio/xdskit.h"
#include "hs.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqltest.h"
#include "sqxcg.h"
#include "sqxgfp.h"
#include "sqxkit.h"
#include "sqxstr.h"
#include "sqxval.h"
#include "sqxcmp.h"
#include "ztrans.h"

namespace sqxsubq_test {

// The scripted inputs' rows are of 16 bytes: a number at 0, a character
// value of 8 bytes at 8.
using sqxkit::Col;
using sqxkit::got;
using sqxkit::reopen_at;
using sqxkit::Said;
using sqxkit::scripts;
using sqxkit::Script;
using sqxkit::Step;

std::string Row(double n, const std::string& c = "") {
  std::string s(16, ' ');
  memcpy(&s[0], &n, 8);
  memcpy(&s[8], c.data(), std::min<size_t>(c.size(), 8));
  return s;
}
double NumOf(const std::string& row, size_t at = 0) {
  double d = 0;
  if (row.size() >= at + 8) memcpy(&d, row.data() + at, 8);
  return d;
}

// A correlated subquery's rows: at every open and reopen, the rows for the
// number in its subquery step's correlation buffer (key k: the numbers
// k * 10 and k * 10 + 1, as many as `width[k]` says, default 1).
std::map<double, int> width;
int corr_runs = 0;
bool corr_chars = false;  // rows of 3 characters "A<k>" instead
int32_t CorrInput(int32_t action, SQLOP* op, int32_t lastrc) {
  if (action == SQX_OPEN || action == SQX_REOPN) {
    Script& s = scripts[op];
    const SQSTEP* sub = Step(op)->subq;
    const double k = NumOf(std::string(sub->source[7], 8));
    s.rows.clear();
    const int n = width.count(k) ? width[k] : 1;
    for (int i = 0; i < n; ++i)
      s.rows.push_back(corr_chars ? "A" + std::to_string((int)k + i) + "  " : Row(k * 10 + i));
    s.next = 0;
    ++corr_runs;
    return lastrc;
  }
  return sqxkit::Input(action == SQX_REOPN ? 0 : action, op, lastrc);
}

class SubqSteps : public sqxkit::Steps {
 protected:
  // A scripted input of 16-byte rows.
  SQLOP* Input(const std::vector<std::string>& rows) {
    SQLOP* op = MapStep(SQL_FIL, {{0, 0, 8, 1, 0}, {0, 8, 8, 2, 8}});
    U(op)->fun = sqxkit::Input;
    memcpy(U(op)->name, "sqxfeed ", 8);
    scripts[op].rows = rows;
    return op;
  }
  // A table scan of a table that tells `nobs` rows; its step counts the
  // actions it is sent.
  SQLOP* Countable(int64_t nobs) {
    auto* ds = static_cast<SQLDS*>(sqlmem(gcb, sizeof(SQLDS), 0));
    ds->nobs = nobs;
    SQLOP* tab = sqlaloc(gcb, SQL_TABL);
    tab->u.tleaf.ds = ds;
    SQLOP* src = MapStep(SQL_SRC, {{0, 0, 8, 1, 0}});
    sqlset(gcb, src, 0, sqlaloc(gcb, SQL_OBJ));
    sqlset(gcb, src, 1, tab);
    U(src)->fun = sqxkit::Input;
    memcpy(U(src)->name, "sqxsrc  ", 8);
    scripts[src];
    return src;
  }
  // REPS over `input` (or none) and the non-contributing sources; its row
  // is the input's number.
  SQLOP* Reps(SQLOP* input, std::initializer_list<SQLOP*> ncs, bool distinct = false) {
    SQLOP* r = input ? MapStep(SQL_REPS, {{1, 0, 8, 1, 0}}) : MapStep(SQL_REPS, {});
    U(r)->fun = gcb->gfp.sqxreps;
    memcpy(U(r)->name, "sqxreps ", 8);
    if (distinct) U(r)->attribs |= 0x200;
    if (input) sqlset(gcb, r, 1, input);
    if (ncs.size() == 1)
      sqlset(gcb, r, 3, *ncs.begin());
    else
      sqlset(gcb, r, 3, Node(SQL_FROM, ncs));
    return r;
  }
  std::vector<double> Numbers() const {
    std::vector<double> v;
    for (const std::string& r : got) v.push_back(NumOf(r));
    return v;
  }


  // ---------------------------------------------------------- subqueries
  // A subquery's rows: one numeric column (or `clen` characters).
  SQLOP* Inner(const std::vector<std::string>& rows, int16_t clen = 0) {
    SQLOP* op = clen ? MapStep(SQL_FIL, {{0, 0, clen, 2, 0}}) : MapStep(SQL_FIL, {{0, 0, 8, 1, 0}});
    U(op)->fun = sqxkit::Input;
    memcpy(U(op)->name, "sqxinner", 8);
    scripts[op].rows = rows;
    return op;
  }
  SQLOP* CorrInner(int16_t clen = 0) {
    SQLOP* op = clen ? MapStep(SQL_FIL, {{0, 0, clen, 2, 0}}) : MapStep(SQL_FIL, {{0, 0, 8, 1, 0}});
    U(op)->fun = sqxsubq_test::CorrInput;
    memcpy(U(op)->name, "sqxcorr ", 8);
    scripts[op];
    return op;
  }
  SQXSYM* OneNumber() {
    auto* x = static_cast<SQXSYM*>(sqlmem(gcb, sizeof(SQXSYM), 0));
    x->l = SQLOC{0, 0, 8, 1};
    return x;
  }
  // A SUBC of kind `type` over its top step `inner`, as the planner makes
  // it; correlated with the outer row's number when `corr`.
  SQLOP* Subc(int32_t type, SQLOP* inner, bool corr = false) {
    SQLOP* subc = Node(SQL_SUBC, {inner});
    if (corr) sqlset(gcb, subc, -1, ColAt(1, 0));
    subc->type = -8;
    SQSTEP* u = sqxstep(gcb, subc);
    u->fun = gcb->gfp.sqxsubq;
    memcpy(u->name, "sqxsubq ", 8);
    auto* sq = static_cast<SQX_SUBQSTEP*>(sqlmem(gcb, sizeof(SQX_SUBQSTEP), 0));
    u->stephook = sq;
    sq->state = corr ? SQX_SUBQ_CORRELATED : SQX_SUBQ_UNCORRELATED;
    sq->type = type;
    SQSTEP* ts = U(inner);
    ts->buf = static_cast<char*>(sqlmem(gcb, ts->bufleng, 0));
    sq->res_len = (int32_t)ts->bufleng;
    if (type <= SQX_SUBQ_ALL) {
      u->source[0] = ts->buf;
      u->xsym = ts->xsym;
      u->xsymn = ts->xsymn;
    } else {
      u->xsym = OneNumber();
      u->xsymn = 1;
      u->source[0] = reinterpret_cast<char*>(&sq->result);
    }
    if (type == SQX_SUBQ_EXISTS) sq->res_len = 0;
    if (type == SQX_SUBQ_IN) sq->in.dict = sqxdcre(gcb, sq->res_len, 0, 0);
    if (corr) {
      u->xsub = OneNumber();
      u->xsubn = 1;
      sq->corr.keylen = 8;
      u->source[7] = static_cast<char*>(sqlmem(gcb, 8, 0));
      ts->subq = u;
    }
    return subc;
  }
  // An ANY (type 2) or ALL (3) comparison `code` of the outer number with
  // the rows of `inner`.
  SQLOP* Quantified(int32_t type, int code, SQLOP* inner) {
    SQLOP* subc = Subc(type, inner);
    SQLOP* cmp = Link(Node(code, {ColAt(1, 0), subc}));
    SQLOP* suba = sqlaloc(gcb, SQL_SUBA);
    sqlset(gcb, suba, 2, cmp);
    SQSTEP* u = sqxstep(gcb, suba);
    u->fun = gcb->gfp.sqxsuba;
    memcpy(u->name, "sqxsuba ", 8);
    auto* sq = static_cast<SQX_SUBQSTEP*>(sqlmem(gcb, sizeof(SQX_SUBQSTEP), 0));
    sq->type = type;
    u->stephook = sq;
    u->xsym = OneNumber();
    u->xsymn = 1;
    U(subc)->parent = u;
    return suba;
  }
  // A filter over the outer numbers with `cond`; every SUBC or SUBA at the
  // top of the condition's subqueries gets the filter as its parent step.
  SQLOP* Filter(const std::vector<double>& outer, SQLOP* cond, std::initializer_list<SQLOP*> subqs) {
    std::vector<std::string> rows;
    for (double d : outer) rows.push_back(Row(d));
    SQLOP* f = MapStep(SQL_FIL, {{1, 0, 8, 1, 0}, {1, 8, 8, 2, 8}});
    U(f)->fun = gcb->gfp.sqxfil;
    memcpy(U(f)->name, "sqxfil  ", 8);
    sqlset(gcb, f, 0, sqlaloc(gcb, SQL_OBJ));
    sqlset(gcb, f, 1, Input(rows));
    sqlset(gcb, f, 2, Link(cond));
    for (SQLOP* q : subqs) U(q)->parent = U(f);
    Top(f);
    return f;
  }
};

std::vector<std::string> Rows(std::initializer_list<double> v) {
  std::vector<std::string> r;
  for (double d : v) r.push_back(Row(d));
  return r;
}

// ------------------------------------------------------------ REPS

TEST_F(SubqSteps, RepsRepeatsEachRowByTheProductOfTheRowCounts) {
  struct Case {
    const char* what;
    std::vector<int64_t> countable;        // row counts of countable scans
    std::vector<size_t> others;            // row counts of sources read to count
    bool distinct;
    std::vector<double> want;
    std::vector<size_t> read_of_others;    // rows read of each other source
  } cases[] = {
      {"t1 of 3 x countable t2 of 4", {4}, {}, false, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}, {}},
      {"a counted source of 2 and a countable one of 2", {2}, {2}, false,
       {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}, {2}},
      {"a counted source without rows", {}, {0}, false, {}, {0}},
      {"a countable table of 0 rows", {0}, {5}, false, {}, {0}},
      {"distinct: each row once, the other read to its first row", {4}, {4}, true, {1, 2, 3}, {1}},
      {"distinct over an empty source", {}, {0}, true, {}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Again();
    SQLOP* t1 = Input(Rows({1, 2, 3}));
    std::vector<SQLOP*> ncs, counted, countables;
    for (int64_t n : c.countable) countables.push_back(Countable(n));
    ncs = countables;
    for (size_t n : c.others) {
      std::vector<std::string> rows;
      for (size_t k = 0; k < n; ++k) rows.push_back(Row(100 + (double)k));
      counted.push_back(Input(rows));
      ncs.push_back(counted.back());
    }
    SQLOP* r = sqlaloc(gcb, SQL_FROM);
    for (SQLOP* e : ncs) sqlset(gcb, r, -1, e);
    SQLOP* reps = MapStep(SQL_REPS, {{1, 0, 8, 1, 0}});
    U(reps)->fun = gcb->gfp.sqxreps;
    if (c.distinct) U(reps)->attribs |= 0x200;
    sqlset(gcb, reps, 1, t1);
    sqlset(gcb, reps, 3, ncs.size() == 1 ? ncs[0] : r);
    Top(reps);
    EXPECT_GE(Run(), 0);
    EXPECT_EQ(Numbers(), c.want);
    for (SQLOP* e : countables) EXPECT_EQ(scripts[e].calls, 0) << "a countable scan is never sent an action";
    for (size_t k = 0; k < counted.size(); ++k) EXPECT_EQ(scripts[counted[k]].next, c.read_of_others[k]);
  }
}

TEST_F(SubqSteps, RepsWithoutAContributingInputMakesTheProductOfRows) {
  SQLOP* reps = Reps(nullptr, {Countable(3)});
  Top(reps);
  EXPECT_GE(Run(), 0);
  EXPECT_EQ(got.size(), 3u);
}

TEST_F(SubqSteps, RepsCountsAgainAfterAReopenButNotTheCountableProduct) {
  SQLOP* t1 = Input(Rows({1, 2, 3}));
  SQLOP* t2 = Input(Rows({100, 101}));
  scripts[t2].grow = Row(102);
  SQLOP* t3 = Countable(1);
  SQLOP* reps = Reps(t1, {t2, t3});
  Top(reps);
  reopen_at = 2;
  EXPECT_GE(Run(), 0);
  // 2 rows before the reopen; then t2 has 3 rows: 3 x 3.
  const std::vector<double> want = {1, 1, 1, 1, 1, 2, 2, 2, 3, 3, 3};
  EXPECT_EQ(Numbers(), want);
  EXPECT_EQ(scripts[t2].reopens, 1);
  EXPECT_EQ(scripts[t1].reopens, 1);
}

TEST_F(SubqSteps, RepsRefusesAConditionAndTellsUnknownActions) {
  SQLOP* reps = Reps(Input(Rows({1})), {Countable(2)});
  sqlset(gcb, reps, 2, Link(Node(SQL_CEQ, {Num(1), Num(1)})));
  Top(reps);
  std::vector<std::string> log;
  EXPECT_LT(Run(&log), 0);
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(Said(log, "cannot test a condition")) << ::testing::PrintToString(log);

  Again();
  reps = Reps(Input(Rows({1})), {Countable(2)});
  Top(reps);
  HookLines hook;
  EXPECT_EQ(sqxreps(SQX_INIT, reps, 0), 0);
  EXPECT_EQ(sqxreps(77, reps, 5), 5);
  EXPECT_EQ(sqxreps(SQX_SUBQR, reps, 0), SQX_RC_INTERNAL);
  const auto texts = hook.Texts();
  EXPECT_TRUE(Said(texts, "sent action 77")) << ::testing::PrintToString(texts);
  EXPECT_TRUE(Said(texts, "unknown resume point 0"));
  sqlstt(gcb);
  Fresh();
}


// ------------------------------------------------------------ SUBC, SUBA

// The outer numbers 1 to 6.
const std::vector<double> kOuter = {1, 2, 3, 4, 5, 6};

std::vector<double> Keep(const std::vector<double>& v, bool (*pred)(double, const std::vector<double>&),
                         const std::vector<double>& inner) {
  std::vector<double> r;
  for (double d : v)
    if (pred(d, inner)) r.push_back(d);
  return r;
}

TEST_F(SubqSteps, AScalarSubqueryOfNoneOneAndTwoRows) {
  struct Case {
    std::vector<double> inner;
    int op;  // SQL_CLT: n < (subquery); SQL_ISNL: (subquery) is missing
    std::vector<double> want;
    bool fails;
  } cases[] = {
      {{}, SQL_CLT, {}, false},  // a comparison with no row is missing
      {{}, SQL_ISNL, kOuter, false},
      {{5}, SQL_CLT, {1, 2, 3, 4}, false},
      {{5}, SQL_ISNL, {}, false},
      {{5, 6}, SQL_CLT, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.inner) + (c.op == SQL_CLT ? " n < (subquery)" : " is missing"));
    Again();
    gcb->opt.opt |= 0x40;  // NOCODEGEN
    std::vector<std::string> rows;
    for (double d : c.inner) rows.push_back(Row(d));
    SQLOP* inner = Inner(rows);
    SQLOP* subc = Subc(SQX_SUBQ_SCALAR, inner);
    SQLOP* cond = c.op == SQL_CLT ? Node(SQL_CLT, {ColAt(1, 0), subc}) : Node(SQL_ISNL, {subc});
    Filter(kOuter, cond, {subc});
    std::vector<std::string> log;
    const int32_t rc = Run(&log);
    if (c.fails) {
      EXPECT_EQ(rc, SQX_RC_STOP);
      EXPECT_TRUE(Said(log, "gave more than one row")) << ::testing::PrintToString(log);
      EXPECT_TRUE(got.empty());
      continue;
    }
    EXPECT_GE(rc, 0) << ::testing::PrintToString(log);
    EXPECT_EQ(Numbers(), c.want);
    EXPECT_EQ(scripts[inner].opens, 1) << "an uncorrelated subquery runs once";
    EXPECT_LE(scripts[inner].gets, 2) << "at most two rows are read";
  }
}

TEST_F(SubqSteps, ExistsOverAnEmptyResultIsMissing) {
  for (bool rows : {false, true}) {
    for (int code : {SQL_EXST, SQL_NEXS}) {
      SCOPED_TRACE(std::string(rows ? "rows " : "no rows ") + (code == SQL_EXST ? "EXISTS" : "NOT EXISTS"));
      Again();
      gcb->opt.opt |= 0x40;
      SQLOP* inner = Inner(rows ? Rows({7, 8, 9}) : Rows({}));
      SQLOP* subc = Subc(SQX_SUBQ_EXISTS, inner);
      Filter(kOuter, Node(code, {subc}), {subc});
      EXPECT_GE(Run(), 0);
      EXPECT_EQ(Numbers(), (rows == (code == SQL_EXST)) ? kOuter : std::vector<double>{});
      EXPECT_EQ(scripts[inner].gets, 1) << "the first row decides";
      if (!rows) {
        const auto* sq = static_cast<SQX_SUBQSTEP*>(U(subc)->stephook);
        uint64_t bits;
        memcpy(&bits, &sq->result, 8);
        EXPECT_EQ(bits, Z_MISS_BITS_DOT) << "EXISTS as a number is missing";
      }
    }
  }
}

TEST_F(SubqSteps, InSubqueriesReadLazilyAndStopAtTheFirstMatch) {
  struct Case {
    const char* what;
    std::vector<double> outer, inner;
    std::vector<double> want;  // the outer rows IN keeps
    int gets;                  // rows asked of the subquery (the end counts)
  } cases[] = {
      {"the first value found on the first row", {3}, {3, 1, 2, 7}, {3}, 1},
      {"found on the second row", {1}, {3, 1, 2, 7}, {1}, 2},
      {"a value already read needs no reading", {1, 3}, {3, 1, 2, 7}, {1, 3}, 2},
      {"one not read yet makes reading go on", {1, 2}, {3, 1, 2, 7}, {1, 2}, 3},
      {"once exhausted, the rest answer at once", {9, 8, 7, 3}, {3, 1, 2, 7}, {7, 3}, 5},
      {"an empty subquery", {1, 2}, {}, {}, 1},
  };
  for (const Case& c : cases) {
    for (int code : {SQL_IN, SQL_NIN}) {
      SCOPED_TRACE(std::string(c.what) + (code == SQL_IN ? " IN" : " NOT IN"));
      Again();
      gcb->opt.opt |= 0x40;
      SQLOP* inner = Inner(Rows(std::initializer_list<double>{}));
      scripts[inner].rows.clear();
      for (double d : c.inner) scripts[inner].rows.push_back(Row(d));
      SQLOP* subc = Subc(SQX_SUBQ_IN, inner);
      Filter(c.outer, Node(code, {ColAt(1, 0), subc}), {subc});
      EXPECT_GE(Run(), 0);
      std::vector<double> want = c.want;
      if (code == SQL_NIN) {
        want.clear();
        for (double d : c.outer)
          if (std::find(c.want.begin(), c.want.end(), d) == c.want.end()) want.push_back(d);
      }
      EXPECT_EQ(Numbers(), want);
      EXPECT_EQ(scripts[inner].gets, c.gets);
      EXPECT_EQ(scripts[inner].opens, 1);
    }
  }
}

TEST_F(SubqSteps, ACharacterInValueLongerThanTheRowsIsFalseWithoutReading) {
  struct Case {
    std::string value;
    bool in;
    int gets;
  } cases[] = {{"ABCD", false, 0}, {"ABC     ", true, 1}, {"AB", false, 3}, {"", false, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.value + "'");
    Again();
    gcb->opt.opt |= 0x40;
    SQLOP* inner = Inner({"ABC", "XYZ"}, 3);
    SQLOP* subc = Subc(SQX_SUBQ_IN, inner);
    SQLOP* lit = sqlaloc(gcb, SQL_LITC);
    lit->u.cleaf.c = static_cast<char*>(sqlmem(gcb, (int64_t)c.value.size() + 1, 0));
    memcpy(lit->u.cleaf.c, c.value.data(), c.value.size());
    lit->u.cleaf.leng = (int32_t)c.value.size();
    lit->type = (int16_t)c.value.size();
    Filter({1}, Node(SQL_IN, {lit, subc}), {subc});
    EXPECT_GE(Run(), 0);
    EXPECT_EQ(got.size(), c.in ? 1u : 0u);
    EXPECT_EQ(scripts[inner].gets, c.gets);
  }
}

TEST_F(SubqSteps, AnyAndAllOverEmptyAndFilledSubqueries) {
  struct Case {
    int32_t type;
    std::vector<double> inner;
    std::vector<double> want;
  } cases[] = {
      {SQX_SUBQ_ALL, {}, kOuter},  // > ALL (empty) is true
      {SQX_SUBQ_ANY, {}, {}},      // > ANY (empty) is false
      {SQX_SUBQ_ALL, {2, 4}, {5, 6}},
      {SQX_SUBQ_ANY, {2, 4}, {3, 4, 5, 6}},
      {SQX_SUBQ_ALL, {4, 2}, {5, 6}},
      {SQX_SUBQ_ANY, {4, 2}, {3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type == SQX_SUBQ_ALL ? "> ALL " : "> ANY ") + ::testing::PrintToString(c.inner));
    Again();
    gcb->opt.opt |= 0x40;
    std::vector<std::string> rows;
    for (double d : c.inner) rows.push_back(Row(d));
    SQLOP* inner = Inner(rows);
    SQLOP* suba = Quantified(c.type, SQL_CGT, inner);
    Filter(kOuter, suba, {suba});
    std::vector<std::string> log;
    EXPECT_GE(Run(&log), 0) << ::testing::PrintToString(log);
    EXPECT_EQ(Numbers(), c.want);
    // Each outer row stops at the first row that decides: never more than
    // the rows and the end per outer row.
    EXPECT_LE(scripts[inner].gets, (int)kOuter.size() * ((int)c.inner.size() + 1));
  }
}

// Repeated correlation values: the same answers as a brute-force
// evaluation; scalar and EXISTS answers come from the cache (the subquery
// runs once per distinct value), IN runs again whenever the value changes.
TEST_F(SubqSteps, CorrelatedRowsGiveTheSameAnswersWithTheCache) {
  const std::vector<double> outer = {1, 1, 2, 1, 2, 3};
  width = {{3, 0}};  // key 3: no rows
  struct Case {
    const char* what;
    int32_t type;
    int runs;
  } cases[] = {
      {"scalar: n * 10 = (select k * 10)", SQX_SUBQ_SCALAR, 3},
      {"EXISTS (rows of key n)", SQX_SUBQ_EXISTS, 3},
      {"n * 10 IN (select k * 10)", SQX_SUBQ_IN, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Again();
    gcb->opt.opt |= 0x40;
    corr_runs = 0;
    SQLOP* inner = CorrInner();
    SQLOP* subc = Subc(c.type, inner, true);
    SQLOP* tens = Node(SQL_AMUL, {ColAt(1, 0), Num(10)});
    SQLOP* cond = c.type == SQX_SUBQ_SCALAR ? Node(SQL_CEQ, {tens, subc})
                  : c.type == SQX_SUBQ_EXISTS ? Node(SQL_EXST, {subc})
                                              : Node(SQL_IN, {tens, subc});
    Filter(outer, cond, {subc});
    EXPECT_GE(Run(), 0);
    // Brute force: key k has the row k * 10 unless it is 3.
    std::vector<double> want;
    for (double d : outer)
      if (d != 3) want.push_back(d);
    EXPECT_EQ(Numbers(), want);
    EXPECT_EQ(corr_runs, c.runs);
  }
  width.clear();
}

// A cache that answers (almost) no look-up is given up after its trial and
// the subquery runs for every changed outer value; one whose values come
// back keeps answering them.  The answers stay those of a brute-force
// evaluation either way, past the trial too.
TEST_F(SubqSteps, ACorrelationCacheThatNeverAnswersIsGivenUp) {
  // Every key once, then the first 100 again: 1100 + 100 look-ups, with
  // the cache given up at 1024 (and no hit before) the last 176 of the
  // first pass and the 100 repeats run again.
  std::vector<double> distinct;
  for (int k = 1; k <= 1100; ++k) distinct.push_back(k);
  for (int k = 1; k <= 100; ++k) distinct.push_back(k);
  // Keys 1..20 over and over, one in five missing: 20 runs, the rest hits.
  std::vector<double> repeated;
  for (int i = 0; i < 1500; ++i) repeated.push_back(1 + i % 20);
  width = {{5, 0}, {10, 0}, {15, 0}, {20, 0}, {1050, 0}};  // keys without rows
  struct Case {
    const char* what;
    int32_t type;
    const std::vector<double>* outer;
    int runs;
  } cases[] = {
      {"EXISTS, values that never repeat before the trial ends", SQX_SUBQ_EXISTS, &distinct, 1200},
      {"scalar, values that never repeat before the trial ends", SQX_SUBQ_SCALAR, &distinct, 1200},
      {"EXISTS, values that repeat", SQX_SUBQ_EXISTS, &repeated, 20 + (1500 - 20) / 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Again();
    gcb->opt.opt |= 0x40;
    corr_runs = 0;
    SQLOP* inner = CorrInner();
    SQLOP* subc = Subc(c.type, inner, true);
    SQLOP* tens = Node(SQL_AMUL, {ColAt(1, 0), Num(10)});
    SQLOP* cond = c.type == SQX_SUBQ_SCALAR ? Node(SQL_CEQ, {tens, subc}) : Node(SQL_EXST, {subc});
    Filter(*c.outer, cond, {subc});
    EXPECT_GE(Run(), 0);
    std::vector<double> want;
    for (double d : *c.outer)
      if (!width.count(d)) want.push_back(d);
    EXPECT_EQ(Numbers(), want);
    EXPECT_EQ(corr_runs, c.runs);
  }
  width.clear();
}

// An IN value too long for the rows is answered without running the
// subquery; the correlation values of that outer row must not be taken as
// those of the rows kept, or the next outer row with the same values
// would be answered from the previous values' rows.
TEST_F(SubqSteps, ATooLongInValueLeavesTheCorrelationAsItWas) {
  gcb->opt.opt |= 0x40;
  corr_chars = true;
  width = {{1, 3}};  // key 1: "A1", "A2", "A3"; key 2: "A2"
  SQLOP* inner = CorrInner(3);
  SQLOP* subc = Subc(SQX_SUBQ_IN, inner, true);
  Filter({}, Node(SQL_IN, {ColAt(1, 8, 8, 2), subc}), {subc});
  SQLOP* outer = sqwget(sqwget(gcb->sqltree, 0), 1);
  scripts[outer].rows = {Row(1, "A1"), Row(2, "TOOLONGX"), Row(2, "A2"), Row(2, "A3")};
  EXPECT_GE(Run(), 0);
  corr_chars = false;
  width.clear();
  // Brute force: (1, A1) in {A1, A2, A3}; (2, TOOLONGX) no; (2, A2) in {A2}; (2, A3) no.
  EXPECT_EQ(Numbers(), (std::vector<double>{1, 2}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].substr(8, 2), "A2");
}

TEST_F(SubqSteps, UnexpectedActionsAreToldAndIgnored) {
  SQLOP* subc = Subc(SQX_SUBQ_SCALAR, Inner(Rows({1})));
  SQLOP* suba = Quantified(SQX_SUBQ_ANY, SQL_CGT, Inner(Rows({1})));
  HookLines hook;
  EXPECT_EQ(sqxsubq(77, subc, 4), 4);
  EXPECT_EQ(sqxsuba(78, suba, 6), 6);
  const auto texts = hook.Texts();
  EXPECT_TRUE(Said(texts, "subquery step was sent action 77")) << ::testing::PrintToString(texts);
  EXPECT_TRUE(Said(texts, "comparison step was sent action 78"));
}

}  // namespace sqxsubq_test
