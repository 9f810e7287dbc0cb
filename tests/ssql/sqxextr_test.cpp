// The pass-through rows step over the stub driver of the testkit: rows
// fetched into the bound places, the end of rows, INOBS, columns selected
// twice, truncation counts, a failing fetch, places too short for the
// driver's values, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqltest.h"
#include "sqxstr.h"
#include "tkpass.h"

namespace sqxextr_test {

using tkpass::Driver;
using tkpass::Row;

// Columns of the query: A numeric 8, B character 4, C character 6.
const std::vector<tkpass::Column> kCols = {{"A", "DB_A", 1, 8}, {"B", "DB_B", 2, 4}, {"C", "DB_C", 2, 6}};

// One output column of the step: the query's column `col` at `off`,
// `leng` bytes of room.
struct Out {
  int col;
  int64_t off;
  int16_t leng;
};

class Extr : public sqltest::Statement {
 protected:
  // An EXTR step over the driver's table with the output columns given.
  SQLOP* Make(Driver* d, const std::vector<Out>& outs, int64_t bufleng) {
    SQLOP* leaf = Leaf(SQL_EXTL);
    leaf->u.ext.table = d->table();
    SQLOP* op = Node(SQL_EXTR, {Leaf(SQL_NULL), leaf});
    SQSTEP* u = sqxstep(gcb, op);
    u->xsymn = (int32_t)outs.size();
    u->xsym = static_cast<SQXSYM*>(sqlmem(gcb, (int64_t)sizeof(SQXSYM) * (int64_t)(outs.size() + 1), 0));
    for (size_t i = 0; i < outs.size(); ++i) {
      auto* s = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
      SQPNAME* nm = &d->table()->name[outs[i].col];
      s->symtype = SQL_SYM_EXT;
      s->type = (int16_t)nm->type;
      s->leng = (int16_t)nm->len;
      s->u.ext.tab = d->table();
      s->u.ext.nm = nm;
      u->xsym[i].sym = s;
      u->xsym[i].l = {outs[i].off, 0, outs[i].leng, (int16_t)nm->type};
      u->xsym[i].buf_off = outs[i].off;
    }
    u->bufleng = bufleng;
    u->buf = static_cast<char*>(sqlmem(gcb, bufleng, 0));
    return op;
  }
  static SQSTEP* U(SQLOP* op) { return static_cast<SQSTEP*>(op->nodeinfo); }
  // Init and open: the last result.
  static int32_t Open(SQLOP* op) {
    int32_t rc = sqxextr(SQX_INIT, op, 0);
    return rc < 0 ? rc : sqxextr(SQX_OPEN, op, 0);
  }
  static double Number(const char* p) {
    double d;
    memcpy(&d, p, 8);
    return d;
  }
};

// Three rows, then the end; a further getrec does not ask the driver.
// Only the first fetch after binding is told the places changed; the
// unused column goes to the scratch area, not into the row.
TEST_F(Extr, RowsThenTheEnd) {
  Driver d(kCols);
  d.rows = {{{"1", "ab", "xxxxxx"}, {}, 0}, {{"2", "cdef", "yyyyyy"}, {}, 0}, {{"3", "g", "zzzzzz"}, {}, 0}};
  SQLOP* op = Make(&d, {{1, 0, 4}, {0, 8, 8}}, 16);
  ASSERT_EQ(Open(op), 0);
  for (int r = 1; r <= 3; ++r) {
    ASSERT_EQ(sqxextr(SQX_GETREC, op, 0), 0) << r;
    EXPECT_EQ(Number(U(op)->buf + 8), r);
  }
  EXPECT_EQ(std::string(U(op)->buf, 4), "g   ");
  EXPECT_EQ(sqxextr(SQX_GETREC, op, 0), SQX_RC_EOF);
  EXPECT_EQ(d.fetches, 4);
  EXPECT_EQ(sqxextr(SQX_GETREC, op, 0), SQX_RC_EOF);
  EXPECT_EQ(d.fetches, 4) << "no fetch after the end";
  EXPECT_EQ(d.changed, (std::vector<int32_t>{1, 0, 0, 0}));
  EXPECT_EQ(std::string(U(op)->buf + 4, 4), std::string(4, '\0')) << "nothing of C in the row";
  EXPECT_EQ(sqxextr(SQX_CLOSE, op, 0), 0);
}

// INOBS n: n rows, then message 665 with the count and the connection.
TEST_F(Extr, InobsStopsTheQuery) {
  for (int64_t inobs : {2, 1}) {
    SCOPED_TRACE(inobs);
    Driver d(kCols, "REMOTE");
    d.rows = {{{"1"}, {}, 0}, {{"2"}, {}, 0}, {{"3"}, {}, 0}};
    gcb->opt.restriction.inobs = inobs;
    SQLOP* op = Make(&d, {{0, 0, 8}}, 8);
    ASSERT_EQ(Open(op), 0);
    HookLines hook;
    for (int64_t r = 0; r < inobs; ++r) ASSERT_EQ(sqxextr(SQX_GETREC, op, 0), 0);
    EXPECT_EQ(sqxextr(SQX_GETREC, op, 0), SQX_RC_EOF);
    EXPECT_EQ(d.fetches, inobs);
    ASSERT_EQ(hook.Texts().size(), 1u);
    EXPECT_NE(hook.Texts()[0].find("connection REMOTE after " + std::to_string(inobs) + " rows"), std::string::npos)
        << hook.Texts()[0];
    EXPECT_TRUE(gcb->preprc & 0x1);
    gcb->preprc = 0;
  }
}

// A column selected twice: the further place gets a copy after every
// fetch, the driver writing only the first.
TEST_F(Extr, AColumnSelectedTwiceIsCopied) {
  Driver d(kCols);
  d.rows = {{{"5", "abcd"}, {}, 0}, {{"6", "efgh"}, {}, 0}};
  SQLOP* op = Make(&d, {{1, 0, 4}, {0, 8, 8}, {1, 16, 4}, {0, 24, 8}}, 32);
  ASSERT_EQ(Open(op), 0);
  for (const char* want : {"abcd", "efgh"}) {
    ASSERT_EQ(sqxextr(SQX_GETREC, op, 0), 0);
    EXPECT_EQ(std::string(U(op)->buf + 16, 4), want);
    EXPECT_EQ(Number(U(op)->buf + 24), Number(U(op)->buf + 8));
  }
}

// Truncation marks are counted per column over the run and told at close
// (666); marks of a column the plan does not use are not counted; a
// failing fetch that is no truncation ends the query with its status.
TEST_F(Extr, TruncationsAndFailingFetches) {
  Driver d(kCols);
  d.rows = {{{"1", "b1"}, {1, 2}, SQP_RC_TRUNC},
            {{"2", "b2"}, {1}, SQP_RC_TRUNC},
            {{"3", "b3"}, {}, 0},
            {{"4", "b4"}, {1}, SQP_RC_TRUNC},
            {{"5", "b5"}, {}, (int32_t)0x80001234}};
  SQLOP* op = Make(&d, {{0, 0, 8}, {1, 8, 4}}, 16);
  ASSERT_EQ(Open(op), 0);
  for (int r = 0; r < 4; ++r) ASSERT_EQ(sqxextr(SQX_GETREC, op, 0), 0) << r;
  HookLines hook;
  EXPECT_EQ(sqxextr(SQX_GETREC, op, 0), SQX_RC_ERROR) << "a broken fetch is no row";
  EXPECT_EQ(sqxextr(SQX_GETREC, op, 0), SQX_RC_EOF);
  EXPECT_EQ(d.fetches, 5);
  EXPECT_EQ(sqxextr(SQX_CLOSE, op, 0), 0);
  const auto t = hook.Texts();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_NE(t[1].find("Column B (DB_B in the database) had 3 values cut short"), std::string::npos) << t[1];
  EXPECT_EQ(d.table()->name[2].trunc_count, 0);
}

// A condition on the node, a reopen after a fetch, an unknown action, and
// a place shorter than the driver's value: each -1 or -3 with its text.
TEST_F(Extr, Refusals) {
  Driver d(kCols);
  d.rows = {{{"1", "x"}, {}, 0}};
  struct Case {
    const char* what;
    std::vector<Out> outs;
    int32_t rc;
    const char* text;
  } cases[] = {
      {"a place of 3 for B of 4", {{1, 0, 3}}, SQX_RC_ERROR, "is 4 bytes long, but its place in the row holds 3"},
      {"a place past the buffer", {{0, 4, 8}}, SQX_RC_ERROR, "is 8 bytes long, but its place in the row holds 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQLOP* op = Make(&d, c.outs, 8);
    HookLines hook;
    EXPECT_EQ(Open(op), c.rc);
    ASSERT_FALSE(hook.Texts().empty());
    EXPECT_NE(hook.Texts()[0].find(c.text), std::string::npos) << hook.Texts()[0];
  }
  SQLOP* where = Make(&d, {{0, 0, 8}}, 8);
  sqlset(gcb, where, -1, Leaf(SQL_NULL));
  {
    HookLines hook;
    EXPECT_EQ(sqxextr(SQX_INIT, where, 0), -1);
    EXPECT_EQ(hook.Texts().at(0), "sqxextr can do no where stuff");
  }
  SQLOP* op = Make(&d, {{0, 0, 8}}, 8);
  ASSERT_EQ(Open(op), 0);
  EXPECT_EQ(sqxextr(SQX_REOPN, op, 0), 0) << "nothing fetched yet";
  ASSERT_EQ(sqxextr(SQX_GETREC, op, 0), 0);
  HookLines hook;
  EXPECT_EQ(sqxextr(SQX_REOPN, op, 0), -1);
  EXPECT_EQ(sqxextr(99, op, 0), -1);
  const auto t = hook.Texts();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], "sqxextr cant reopen after fetch");
  EXPECT_NE(t[1].find("sqxextr: unrecognized action 99."), std::string::npos) << t[1];
}

}  // namespace sqxextr_test
