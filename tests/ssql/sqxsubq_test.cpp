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
#include "sqxstr.h"
#include "sqxval.h"

namespace sqxsubq_test {

// The scripted inputs, by node: rows of 16 bytes (a number at 0, a
// character value of 8 bytes at 8).
struct Script {
  std::vector<std::string> rows;
  size_t next = 0;
  int calls = 0;    // actions other than term
  int reopens = 0;
  int opens = 0;
  std::string grow;  // a row added at every reopen (when not empty)
};
std::map<const SQLOP*, Script> scripts;
std::vector<std::string> got;  // rows the sink received
long reopen_at = -1;           // the sink sends reopn after this many rows

SQSTEP* Step(const SQLOP* op) { return static_cast<SQSTEP*>(op->nodeinfo); }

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

int32_t Input(int32_t action, SQLOP* op, int32_t lastrc) {
  Script& s = scripts[op];
  if (action != SQX_TERM) ++s.calls;
  if (action == SQX_OPEN) ++s.opens;
  if (action == SQX_REOPN) {
    s.next = 0;
    ++s.reopens;
    if (!s.grow.empty()) s.rows.push_back(s.grow);
  }
  if (action != SQX_GETREC) return lastrc;
  if (s.next == s.rows.size()) return SQX_RC_EOF;
  SQSTEP* u = Step(op);
  if (u->bufleng > 0) memcpy(u->buf, s.rows[s.next].data(), (size_t)u->bufleng);
  ++s.next;
  return 0;
}

// The top step: drives its input to the end and keeps every row.
int32_t Sink(int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = Step(op);
  SQL_GCB* gcb = u->gcb;
  SQLOP* t = sqwget(op, 0);
  SQSTEP* in = Step(t);
  switch (action) {
    case SQX_INIT:
      sqxpush(gcb, op, SQX_OPEN);
      sqxpush(gcb, t, SQX_INIT);
      break;
    case SQX_OPEN:
      sqxpush(gcb, op, -SQX_OPEN);
      sqxpush(gcb, t, SQX_OPEN);
      break;
    case -SQX_OPEN:
      if (lastrc < 0) return lastrc;
      in->buf = static_cast<char*>(sqlmem(gcb, in->bufleng + 8, 0));
      sqxpush(gcb, op, SQX_GETREC);
      return 0;
    case -SQX_GETREC:
      if (lastrc < 0) return lastrc;
      if (lastrc == SQX_RC_EOF) {
        sqxpush(gcb, t, SQX_CLOSE);
        break;
      }
      got.emplace_back(in->buf, (size_t)in->bufleng);
      if ((long)got.size() == reopen_at) {
        reopen_at = -1;
        sqxpush(gcb, op, SQX_GETREC);
        sqxpush(gcb, t, SQX_REOPN);
        break;
      }
      [[fallthrough]];
    case SQX_GETREC:
      sqxpush(gcb, op, -SQX_GETREC);
      sqxpush(gcb, t, SQX_GETREC);
      break;
    default:
      break;
  }
  return lastrc;
}

struct Col {
  int16_t source;
  int64_t offset;
  int16_t leng, type;
  int64_t buf_off;
};

class Steps : public xdskit::XdsEnv {
 protected:
  void SetUp() override {
    ASSERT_EQ(hsgblinit(), 0);
    ASSERT_EQ(vvinit(), 0);
    ASSERT_NO_FATAL_FAILURE(xdskit::XdsEnv::SetUp());
    xhdeflib("LIBA    ");
    gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
    memcpy(gcb->yow.tag, "SQLGCB", 6);
    ASSERT_EQ(sqlinit(gcb), 0);
    Fresh();
  }
  void TearDown() override {
    sqlstt(gcb);
    sqlterm(gcb);
    free(gcb);
    scripts.clear();
    got.clear();
    xdskit::XdsEnv::TearDown();
    vvterm();
  }
  void Fresh() {
    ASSERT_EQ(sqlsti(gcb), 0);
    gcb->opt.restriction.outobs = -1;
    gcb->opt.restriction.loops = -1;
    gcb->opt.restriction.inobs = -1;
    scripts.clear();
    got.clear();
    reopen_at = -1;
  }
  void Again() {
    sqlstt(gcb);
    Fresh();
  }
  static SQSTEP* U(const SQLOP* op) { return Step(op); }
  SQLOP* Node(int code, std::initializer_list<SQLOP*> kids) {
    SQLOP* n = sqlaloc(gcb, code);
    for (SQLOP* k : kids) sqlset(gcb, n, -1, k);
    return n;
  }
  SQLOP* Num(double v) {
    SQLOP* n = sqlaloc(gcb, SQL_LITN);
    n->u.nleaf.nbr = v;
    n->type = -8;
    return n;
  }
  SQLSYM* Sym(int16_t type = 1, int16_t leng = 8) {
    auto* s = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
    s->symtype = SQL_SYM_VAR;
    s->namelen = 1;
    s->name[0] = (char)('A' + nsym++ % 26);
    s->type = type;
    s->leng = leng;
    return s;
  }
  SQLOP* ColAt(int16_t source, int64_t off, int16_t leng = 8, int16_t type = 1) {
    SQLOP* n = sqlaloc(gcb, SQL_SYM);
    n->u.symleaf.sym = Sym(type, leng);
    n->u.symleaf.d = SQLOC{off, source, leng, type};
    return n;
  }
  // Parent links inside an expression, as the plan's finishing pass
  // leaves them (a subquery's parent is its step's svparent).
  static SQLOP* Link(SQLOP* t, SQLOP* parent = nullptr) {
    if (t->code == SQL_SUBC || t->code == SQL_SUBA) {
      static_cast<SQSTEP*>(t->nodeinfo)->svparent = parent;
      return t;
    }
    t->nodeinfo = parent;
    if (sqlisleaf(t->code)) return t;
    for (int i = 0; i < t->u.node.narg; ++i)
      if (SQLOP* k = sqwget(t, i)) Link(k, t);
    return t;
  }
  SQLOP* MapStep(int code, const std::vector<Col>& cols, int64_t len = 0) {
    SQLOP* op = sqlaloc(gcb, code);
    SQSTEP* u = sqxstep(gcb, op);
    u->xsymn = (int32_t)cols.size();
    u->xsym = static_cast<SQXSYM*>(sqlmem(gcb, (int64_t)cols.size() * (int64_t)sizeof(SQXSYM) + 1, 0));
    for (size_t i = 0; i < cols.size(); ++i) {
      const Col& c = cols[i];
      u->xsym[i].sym = Sym(c.type, c.leng);
      u->xsym[i].l = SQLOC{c.offset, c.source, c.leng, c.type};
      u->xsym[i].buf_off = c.buf_off;
      u->bufleng = std::max<int64_t>(u->bufleng, c.buf_off + c.leng);
    }
    if (len) u->bufleng = len;
    return op;
  }
  // A scripted input of 16-byte rows.
  SQLOP* Input(const std::vector<std::string>& rows) {
    SQLOP* op = MapStep(SQL_FIL, {{0, 0, 8, 1, 0}, {0, 8, 8, 2, 8}});
    U(op)->fun = sqxsubq_test::Input;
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
    U(src)->fun = sqxsubq_test::Input;
    memcpy(U(src)->name, "sqxsrc  ", 8);
    scripts[src];
    return src;
  }
  SQLOP* Top(SQLOP* below) {
    SQLOP* top = sqlaloc(gcb, SQL_SSEL);
    sqxstep(gcb, top)->fun = Sink;
    sqlset(gcb, top, 0, below);
    gcb->sqltree = top;
    return top;
  }
  int32_t Run(std::vector<std::string>* log = nullptr) {
    EXPECT_EQ(sqlcg(gcb), 0);
    HookLines hook;
    const int32_t rc = sqxexec(gcb, 3, 0);
    if (log) *log = hook.Texts();
    sqxcgcl(gcb);
    return rc;
  }
  static bool Said(const std::vector<std::string>& log, const std::string& part) {
    for (const std::string& l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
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

  SQL_GCB* gcb = nullptr;
  int nsym = 0;
};

std::vector<std::string> Rows(std::initializer_list<double> v) {
  std::vector<std::string> r;
  for (double d : v) r.push_back(Row(d));
  return r;
}

// ------------------------------------------------------------ REPS

TEST_F(Steps, RepsRepeatsEachRowByTheProductOfTheRowCounts) {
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

TEST_F(Steps, RepsWithoutAContributingInputMakesTheProductOfRows) {
  SQLOP* reps = Reps(nullptr, {Countable(3)});
  Top(reps);
  EXPECT_GE(Run(), 0);
  EXPECT_EQ(got.size(), 3u);
}

TEST_F(Steps, RepsCountsAgainAfterAReopenButNotTheCountableProduct) {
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

TEST_F(Steps, RepsRefusesAConditionAndTellsUnknownActions) {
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

}  // namespace sqxsubq_test
