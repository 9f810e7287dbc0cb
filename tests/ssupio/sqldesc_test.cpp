// DESCRIBE TABLE, DESCRIBE VIEW and the FEEDBACK option from their SQL text
// through the statement dispatch, over a library of the server's own engine
// (ZAVADIZ): the CREATE TABLE and CREATE INDEX text of tables, the indented
// query of views, and names that cannot be described reported while the
// next ones still follow.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include "sqlddltest.h"
#include "sqlview.h"
#include "sqwlin.h"
#include "xc.h"
#include "ztrans.h"

namespace sqldesc_e2e_test {

using sqlddl_test::Has;
using Lines = std::vector<std::string>;

class Describe : public sqlddl_test::Ddl {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Ddl::SetUp());
    std::string log;
    ASSERT_EQ(Run("create table mylib.t (a num format=comma10.2, b char(5) label='It''s', c num format=8.);", &log),
              0)
        << log;
    ASSERT_EQ(Run("create unique index ix on mylib.t(a, b);", &log), 0) << log;
    ASSERT_EQ(Run("create table mylib.p (x num);", &log), 0) << log;
    ASSERT_EQ(Run("create view mylib.v as select a, b from mylib.t where a=1;", &log), 0) << log;
  }
  // The log of `text` in lines (audit and library notes left out), with the
  // statement's status.
  Lines Log(const char* text, int32_t* rc, uint64_t opt = 0) {
    std::string log;
    *rc = Run(text, &log, nullptr, opt);
    Lines out;
    size_t from = 0;
    for (size_t nl = log.find('\n'); nl != std::string::npos; nl = log.find('\n', from)) {
      std::string l = log.substr(from, nl - from);
      from = nl + 1;
      if (l.find("AUDIT:") == std::string::npos && l.find("Unable to load engine") == std::string::npos) out.push_back(l);
    }
    return out;
  }
};

std::string Show(const Lines& l) {
  std::string s;
  for (const auto& x : l) s += "|" + x + "|\n";
  return s;
}

// The lines from the one that holds `head` on, `n` of them.
Lines From(const Lines& l, const std::string& head, size_t n) {
  for (size_t i = 0; i < l.size(); ++i)
    if (l[i].find(head) != std::string::npos) return Lines(l.begin() + (std::ptrdiff_t)i,
                                                           l.begin() + (std::ptrdiff_t)std::min(l.size(), i + n));
  return {};
}

const Lines kTableT = {"RYXO_NOTE: Table MYLIB.T is defined as:",
                       "",
                       "create table MYLIB.T  (",
                       "   a num format=COMMA10.2,",
                       "   b char(5) label='It''s',",
                       "   c num format=8.",
                       "  );",
                       "create unique index IX on MYLIB.T(a,b);",
                       ""};

const Lines kViewV = {"RYXO_NOTE: View MYLIB.V is defined as:", "", "        select a, b", "          from MYLIB.T",
                      "         where a=1;"};

TEST_F(Describe, TablesAsCreateText) {
  std::string log;
  ASSERT_EQ(Run("create index x on mylib.p(x);", &log), 0) << log;
  int32_t rc = -1;
  Lines l = Log("describe table mylib.t, mylib.p;", &rc);
  EXPECT_EQ(rc, 0) << Show(l);
  EXPECT_EQ(From(l, "Table MYLIB.T is", kTableT.size()), kTableT) << Show(l);
  const Lines p = {"RYXO_NOTE: Table MYLIB.P is defined as:",
                   "",
                   "create table MYLIB.P  (",
                   "   x num",
                   "  );",
                   "create index X on MYLIB.P(x);",
                   ""};
  EXPECT_EQ(From(l, "Table MYLIB.P is", p.size()), p) << Show(l);
}

// A name that is no table is reported and the next one still follows; the
// statement fails.
TEST_F(Describe, NamesThatAreNoTablesAreSkipped) {
  int32_t rc = 0;
  Lines l = Log("describe table mylib.nosuch, mylib.v, mylib.t;", &rc);
  EXPECT_NE(rc, 0);
  EXPECT_TRUE(Has(Show(l), "Table MYLIB.NOSUCH does not exist.")) << Show(l);
  EXPECT_TRUE(Has(Show(l), "MYLIB.V is a member of type VIEW, not a table; it is not described.")) << Show(l);
  EXPECT_EQ(From(l, "Table MYLIB.T is", kTableT.size()), kTableT) << Show(l);
}

TEST_F(Describe, ViewAsItsQuery) {
  int32_t rc = -1;
  Lines l = Log("describe view mylib.v;", &rc);
  EXPECT_EQ(rc, 0) << Show(l);
  EXPECT_EQ(From(l, "View MYLIB.V is", kViewV.size()), kViewV) << Show(l);
}

// A materialized view whose table is current is described by its query,
// as a plain view; nothing is refreshed.
TEST_F(Describe, AMaterializedViewAsItsQuery) {
  std::string log;
  ASSERT_EQ(Run("create materialized view mylib.m as select a, b from mylib.t where a=1;", &log), 0) << log;
  int32_t rc = -1;
  Lines l = Log("describe view mylib.m;", &rc);
  EXPECT_EQ(rc, 0) << Show(l);
  const Lines want = {"RYXO_NOTE: View MYLIB.M is defined as:", "", "        select a, b", "          from MYLIB.T",
                      "         where a=1;"};
  EXPECT_EQ(From(l, "View MYLIB.M is", want.size()), want) << Show(l);
  EXPECT_FALSE(Has(Show(l), "Using Materialized View")) << Show(l);
}

// Names that are no views, and a view member that cannot be read, are
// reported and the next view still follows.
TEST_F(Describe, ViewsThatCannotBeReadAreSkipped) {
  // W: a copy of V's member without its view header.
  std::string m = Member("V");
  ASSERT_GT(m.size(), 124u);
  m.replace(120, 4, "0002");
  ASSERT_NO_FATAL_FAILURE(Store("W", m));
  int32_t rc = 0;
  Lines l = Log("describe view mylib.nosuch, mylib.t, mylib.w, mylib.v;", &rc);
  EXPECT_TRUE(Has(Show(l), "MYLIB.NOSUCH is not an SQL view; it is not described.")) << Show(l);
  EXPECT_TRUE(Has(Show(l), "MYLIB.T is not an SQL view; it is not described.")) << Show(l);
  EXPECT_TRUE(Has(Show(l), "The member holds no SQL view header.")) << Show(l);
  EXPECT_TRUE(Has(Show(l), "View MYLIB.W is damaged: it holds no view header")) << Show(l);
  EXPECT_FALSE(Has(Show(l), "View MYLIB.W is defined")) << Show(l);
  EXPECT_EQ(From(l, "View MYLIB.V is", kViewV.size()), kViewV) << Show(l);
  EXPECT_NE(rc, 0);
}

// FEEDBACK writes the statement as the engine expanded it: the view's
// query in place of its name.
TEST_F(Describe, FeedbackShowsTheExpandedStatement) {
  constexpr uint64_t kFeedback = 0x4;
  int32_t rc = -1;
  Lines l = Log("create table mylib.o as select b from mylib.v where b='x';", &rc, kFeedback);
  EXPECT_EQ(rc, 0) << Show(l);
  const Lines want = {"RYXO_NOTE: The statement is carried out as:",
                      "",
                      "        select T.b",
                      "          from ( select T.a, T.b",
                      "                   from MYLIB.T",
                      "                  where T.a=1",
                      "               )",
                      "         where T.b='x';"};
  EXPECT_EQ(From(l, "The statement is carried out as:", want.size()), want) << Show(l);
}

char* Copy(SQL_GCB* gcb, const char* s) {
  auto* p = static_cast<char*>(sqlmem(gcb, (int64_t)strlen(s) + 1, 0));
  memcpy(p, s, strlen(s));
  return p;
}

// A view over a pass-through source: its connection options are written
// with the names kept and the password masked.
TEST_F(Describe, PassThroughOptionsOfAViewAreMasked) {
  // The member of view V with its source replaced by a pass-through query
  // whose connection options hold a password.
  const std::string m = Member("V");
  ASSERT_GT(m.size(), (size_t)SQLVIEW_TREEOFF + 4);
  SQL_GCB* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  ASSERT_EQ(sqlinit(gcb), 0);
  ASSERT_EQ(sqlsti(gcb), 0);
  SQLOP* root = sqlaloc(gcb, SQL_NULL);
  const int64_t L = (int64_t)zrtint(m.data() + SQLVIEW_TREEOFF, 4);
  ASSERT_EQ(sqwtget(gcb, m.data() + SQLVIEW_TREEOFF + 4, L, root), 0);
  SQLOP* q = sqwget(root, 1);
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->code, SQL_SLCT);
  // The tree names the member it is stored in.
  SQLOP* own = sqwget(root, 2);
  ASSERT_TRUE(own && own->code == SQL_TABL);
  memcpy(own->u.tleaf.mem, "VP", 2);
  own->u.tleaf.memlen = 2;
  SQLOP* e = sqlaloc(gcb, SQL_EXTL);
  e->u.ext.dbms = Copy(gcb, "TSTSQP");
  e->u.ext.dbmslen = 6;
  e->u.ext.alias = Copy(gcb, "C");
  e->u.ext.aliaslen = 1;
  e->u.ext.opt_txt = Copy(gcb, "user=u password=secret");
  e->u.ext.opt_len = 22;
  e->u.ext.qry_txt = Copy(gcb, "select a from emp");
  e->u.ext.qry_len = 17;
  SQLOP* extr = sqlaloc(gcb, SQL_EXTR);
  sqlset(gcb, extr, 0, sqlaloc(gcb, SQL_OBJ));
  sqlset(gcb, extr, 1, e);
  sqlset(gcb, q, 1, extr);
  XOWBUFR* chain = nullptr;
  ASSERT_EQ(sqwtput(root, gcb->sqlpool, &chain), 0);
  std::string bytes = m.substr(0, SQLVIEW_TREEOFF);
  for (XOWBUFR* b = chain; b; b = b->next) bytes.append(b->buf, (size_t)b->len);
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
  ASSERT_NO_FATAL_FAILURE(Store("VP", bytes));

  int32_t rc = -1;
  Lines l = Log("describe view mylib.vp;", &rc);
  const std::string all = Show(l);
  EXPECT_EQ(rc, 0) << all;
  EXPECT_EQ(all.find("secret"), std::string::npos) << all;
  EXPECT_TRUE(Has(all, "from connection to C ")) << all;
  EXPECT_TRUE(Has(all, "/* dbms=TSTSQP, connect options=(user=u password=")) << all;
  EXPECT_TRUE(Has(all, "|                  ( select a from emp )|")) << all;
}

}  // namespace sqldesc_e2e_test
