// The rewrite engine's groups and statements: the makers and their size
// checks, the collection of a failing statement's messages, running a group,
// sharing a table between groups, destruction with references, and the mark
// and cut of the statement log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sqlrweg.h"
#include "sqltest.h"
#include "sqplog.h"
#include "testkit.h"
#include "xm.h"
#include "yp.h"

namespace sqlrweutl_test {

class RweGroups : public sqltest::Statement {
 protected:
  void SetUp() override {
    sqltest::Statement::SetUp();
    rwep = static_cast<SQL_RWEP*>(calloc(1, sizeof(SQL_RWEP)));
    rwep->pub.pool = xmpoolc(8192, 4096, 0);
    ASSERT_NE(rwep->pub.pool, nullptr);
    rwep->gcb = gcb;
    hslinit(&rwep->sglist);
  }
  void TearDown() override {
    // Groups last to first, as the engine does.
    while (!hslempty(&rwep->sglist)) {
      auto* sg = reinterpret_cast<SQL_RWESG*>(rwep->sglist.prev);
      sg->mt->sgdestroy(sg);
    }
    xmpoold(rwep->pub.pool);
    free(rwep);
    sqltest::Statement::TearDown();
  }

  SQL_RWESG* Group(int32_t cls = SQL_RWE_INSEL) { return sqlrwe_makesg(rwep, sizeof(SQL_RWESG), cls); }
  // A statement with its text right behind the record.
  SQL_RWEST* Stmt(SQL_RWESG* sg, const std::string& text) {
    SQL_RWEST* st = sqlrwe_makest(sg, (long)(sizeof(SQL_RWEST) + text.size() + 1));
    if (!st) return nullptr;
    st->stbuf = reinterpret_cast<char*>(st + 1);
    memcpy(st->stbuf, text.c_str(), text.size() + 1);
    st->stlen = (int32_t)text.size();
    return st;
  }
  static std::string Collected(const SQL_RWEST* st) { return std::string(st->logbuf ? st->logbuf : "", (size_t)st->logbuflen); }
  static std::vector<SQL_RWEST*> Stmts(SQL_RWESG* sg) {
    std::vector<SQL_RWEST*> v;
    for (HS_LIST* l = sg->stlist.next; l != &sg->stlist; l = l->next) v.push_back(reinterpret_cast<SQL_RWEST*>(l));
    return v;
  }

  SQL_RWEP* rwep = nullptr;
};

// Lines handed to the collector become text with one newline each: trailing
// blanks and NULs dropped, a line that ends in a newline kept as it is.
TEST_F(RweGroups, StmtLoggerShapesLines) {
  struct Case {
    std::vector<std::string> lines;
    std::string want;
  };
  const Case cases[] = {
      {{"word   "}, "word\n"},
      {{"word\n"}, "word\n"},
      {{""}, "\n"},
      {{"   "}, "\n"},
      {{std::string("ab\0\0", 4)}, "ab\n"},
      {{"first", "second  "}, "first\nsecond\n"},
      {{" lead  x ", "a\n", ""}, " lead  x\na\n\n"},
  };
  SQL_RWESG* sg = Group();
  for (const Case& c : cases) {
    SQL_RWEST* st = Stmt(sg, "x");
    ASSERT_NE(st, nullptr);
    for (const std::string& l : c.lines) StmtLogger(st, 0, const_cast<char*>(l.data()), (long)l.size());
    EXPECT_EQ(Collected(st), c.want);
  }
}

// The buffer grows past its first 1,024 bytes and keeps what came before.
TEST_F(RweGroups, StmtLoggerGrows) {
  SQL_RWEST* st = Stmt(Group(), "x");
  std::string want;
  for (int i = 0; i < 5; i++) {
    std::string l(400, (char)('a' + i));
    StmtLogger(st, 0, l.data(), (long)l.size());
    want += l + "\n";
    if (i == 0) {
      EXPECT_EQ(st->logbufmax, 1024);
    }
  }
  EXPECT_EQ(Collected(st), want);
  EXPECT_GE(st->logbufmax, st->logbuflen);
}

// A record shorter than its head is refused with an assertion line; the
// makers number groups and statements from 1 and link them in order.
TEST_F(RweGroups, MakersCheckSizeAndNumber) {
  {
    testkit::CaptureStdout out;
    EXPECT_EQ(sqlrwe_makesg(rwep, sizeof(SQL_RWESG) - 1, SQL_RWE_INSEL), nullptr);
    EXPECT_EQ(sqlrwe_makerwg(gcb, sizeof(SQL_RWG) - 1), nullptr);
    std::string text = out.Finish();
    EXPECT_NE(text.find("Assertion failed: sqlrweutl line "), std::string::npos) << text;
  }
  EXPECT_EQ(rwep->nsglist, 0);
  SQL_RWESG* a = Group();
  SQL_RWESG* b = Group(SQL_RWE_EXSEL);
  EXPECT_EQ(a->sgno, 1);
  EXPECT_EQ(b->sgno, 2);
  EXPECT_EQ(b->sgclass, SQL_RWE_EXSEL);
  EXPECT_EQ(rwep->nsglist, 2);
  {
    testkit::CaptureStdout out;
    EXPECT_EQ(sqlrwe_makest(a, sizeof(SQL_RWEST) - 1), nullptr);
    EXPECT_NE(out.Finish().find("Assertion failed"), std::string::npos);
  }
  SQL_RWEST* s1 = Stmt(a, "one");
  SQL_RWEST* s2 = Stmt(a, "two");
  EXPECT_EQ(s1->stno, 1);
  EXPECT_EQ(s2->stno, 2);
  EXPECT_EQ(s1->refcount, 1);
  EXPECT_EQ(a->nstlist, 2);
  EXPECT_EQ(Stmts(a), (std::vector<SQL_RWEST*>{s1, s2}));
}

// The default rewrite method of a rewrite group refuses.
TEST_F(RweGroups, RewriteGroupDefaults) {
  SQL_RWG* g = sqlrwe_makerwg(gcb, sizeof(SQL_RWG) + 16);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->gcb, gcb);
  EXPECT_EQ(g->pool, gcb->sqlpool);
  testkit::CaptureStdout out;
  EXPECT_EQ(g->mt->rwgrewrite(g, rwep), (int32_t)0x8001000f);
  std::string text = out.Finish();
  const std::string want = "RWG rewrite method must be specified for each RWG\n";
  ASSERT_GE(text.size(), want.size());
  EXPECT_EQ(text.substr(text.size() - want.size()), want);
  EXPECT_EQ(g->mt->rwgdestroy(g), 0);
}

// Identical SELECT parts in two groups of one class share the first group's
// statement; a text without "SELECT" never matches; another class, the
// calling group and a group led by a reference are passed over.
TEST_F(RweGroups, MatchShares) {
  const std::string q = " AS SELECT a FROM work.t WHERE b>1";
  SQL_RWESG* g1 = Group();
  SQL_RWEST* s1 = Stmt(g1, "CREATE TABLE _WORK999._RWE00000001" + q);
  Stmt(g1, "CREATE INDEX a ON _WORK999._RWE00000001(a)");
  SQL_RWESG* gx = Group(SQL_RWE_EMA1);
  Stmt(gx, "CREATE TABLE _WORK999._RWE00000002" + q);
  SQL_RWESG* g2 = Group();
  EXPECT_EQ(sqlrwe_matchst(rwep, g2, ("CREATE TABLE _WORK999._RWE00000003" + q).c_str()), s1);
  EXPECT_EQ(sqlrwe_matchst(rwep, g2, "CREATE TABLE x AS select a FROM work.t WHERE b>1"), nullptr);
  EXPECT_EQ(sqlrwe_matchst(rwep, g2, ("CREATE TABLE x" + q + " ").c_str()), nullptr);
  EXPECT_EQ(sqlrwe_matchst(rwep, g1, ("CREATE TABLE x" + q).c_str()), nullptr) << "the calling group itself";
  EXPECT_EQ(sqlrwe_matchst(rwep, g2, "DROP TABLE x"), nullptr);

  s1->table.len = 12;
  memcpy(s1->table.name, "_RWE00000001", 12);
  s1->alias.len = 2;
  memcpy(s1->alias.name, "_1", 2);
  SQL_RWEST* r = Stmt(g2, "CREATE TABLE _WORK999._RWE00000003" + q);
  sqlrwe_makerefst(r, s1);
  EXPECT_EQ(r->refst, s1);
  EXPECT_EQ(s1->refcount, 2);
  EXPECT_EQ(r->stbuf, nullptr);
  EXPECT_EQ(r->stlen, 0);
  EXPECT_EQ(std::string(r->table.name, (size_t)r->table.len), "_RWE00000001");
  EXPECT_EQ(std::string(r->alias.name, (size_t)r->alias.len), "_1");

  // A third group is compared with the first only: the second is led by a
  // reference.  A group without statements is passed over too.
  Group();
  SQL_RWESG* g3 = Group();
  EXPECT_EQ(sqlrwe_matchst(rwep, g3, ("CREATE TABLE _WORK999._RWE00000004" + q).c_str()), s1);
  // A text that matches no statement of the groups.
  EXPECT_EQ(sqlrwe_matchst(rwep, g3, "CREATE TABLE y AS SELECT c FROM u"), nullptr);
}

// Destroying the engine's groups last to first releases every reference
// before the statement it points to: no assertion line.  Destroying the
// referenced group first does show one.
TEST_F(RweGroups, DestroyWithReferences) {
  SQL_RWESG* g1 = Group();
  SQL_RWEST* s1 = Stmt(g1, "CREATE TABLE a AS SELECT 1");
  SQL_RWESG* g2 = Group();
  SQL_RWEST* r = Stmt(g2, "CREATE TABLE b AS SELECT 1");
  sqlrwe_makerefst(r, s1);
  {
    testkit::CaptureStdout out;
    EXPECT_EQ(g2->mt->sgdestroy(g2), 0);
    EXPECT_EQ(s1->refcount, 1);
    EXPECT_EQ(g1->mt->sgdestroy(g1), 0);
    EXPECT_EQ(out.Finish(), "");
  }
  EXPECT_EQ(rwep->nsglist, 0);
  EXPECT_TRUE(hslempty(&rwep->sglist));

  g1 = Group();
  s1 = Stmt(g1, "CREATE TABLE a AS SELECT 1");
  g2 = Group();
  r = Stmt(g2, "CREATE TABLE b AS SELECT 1");
  sqlrwe_makerefst(r, s1);
  {
    testkit::CaptureStdout out;
    EXPECT_EQ(sqlrwe_stdestroy(s1), 0);
    EXPECT_NE(out.Finish().find("Assertion failed: sqlrweutl line "), std::string::npos);
  }
  r->refst = nullptr;  // the freed statement must not be touched again
}

int32_t gDestroyFails = 0;
int32_t FailingDestroy(SQL_RWEST* st) {
  gDestroyFails++;
  (void)st;
  return (int32_t)0x80001234;
}

// A failing statement destruction is logged, remembered and does not stop
// the group's destruction; freefrom cuts a group's tail.
TEST_F(RweGroups, DestroyGoesOnAfterFailure) {
  SQL_RWESG* g = Group();
  Stmt(g, "one");
  SQL_RWEST* two = Stmt(g, "two");
  Stmt(g, "three");
  static SQL_RWESTMT failing;
  failing = *two->mt;
  failing.stdestroy = FailingDestroy;
  two->mt = &failing;
  gDestroyFails = 0;
  HookLines hook;
  EXPECT_EQ(g->mt->sgdestroy(g), (int32_t)0x80001234);
  EXPECT_EQ(gDestroyFails, 1);
  EXPECT_EQ(rwep->nsglist, 0);
  bool logged = false;
  for (const std::string& t : hook.Texts()) logged |= t.find("SQLRWESTDESTROY failed: sqlrweutl") != std::string::npos;
  EXPECT_TRUE(logged);

  SQL_RWESG* h = Group();
  SQL_RWEST* a = Stmt(h, "a");
  SQL_RWEST* b = Stmt(h, "b");
  Stmt(h, "c");
  sqlrwe_freefrom(b);
  EXPECT_EQ(h->nstlist, 1);
  EXPECT_EQ(Stmts(h), (std::vector<SQL_RWEST*>{a}));
  sqlrwe_freefrom(a);
  EXPECT_EQ(h->nstlist, 0);
  EXPECT_TRUE(hslempty(&h->stlist));
}

std::vector<std::string> gRan;
int32_t gFailOn = 0;
int32_t FakeExec(SQL_RWEST* st) {
  gRan.emplace_back(st->stbuf, (size_t)st->stlen);
  if (st->stno == gFailOn) {
    st->lasterror = (int32_t)0x80001234;
    return st->lasterror;
  }
  return 0;
}

// A group runs its statements in order, skips references, and stops at the
// first failure, which it records; its error text is the failing
// statement's collected messages.
TEST_F(RweGroups, GroupRunsAndReports) {
  static SQL_RWESTMT fake;
  SQL_RWESG* g0 = Group();
  SQL_RWEST* shared = Stmt(g0, "CREATE TABLE s AS SELECT 2");
  SQL_RWESG* g = Group();
  SQL_RWEST* s1 = Stmt(g, "first");
  SQL_RWEST* ref = Stmt(g, "CREATE TABLE t AS SELECT 2");
  sqlrwe_makerefst(ref, shared);
  SQL_RWEST* s3 = Stmt(g, "third");
  SQL_RWEST* s4 = Stmt(g, "fourth");
  fake = *s1->mt;
  fake.stexec = FakeExec;
  for (SQL_RWEST* s : {s1, ref, s3, s4}) s->mt = &fake;

  const char* text = "x";
  int32_t len = -1;
  EXPECT_EQ(g->mt->sgerror(g, &text, &len), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(len, 0);

  gRan.clear();
  gFailOn = 0;
  EXPECT_EQ(g->mt->sgexec(g), 0);
  EXPECT_EQ(gRan, (std::vector<std::string>{"first", "third", "fourth"}));
  EXPECT_EQ(g->errst, nullptr);

  gRan.clear();
  gFailOn = 3;
  {
    HookLines hook;
    EXPECT_EQ(g->mt->sgexec(g), (int32_t)0x80001234);
    std::vector<std::string> t = hook.Texts();
    ASSERT_FALSE(t.empty());
    EXPECT_NE(t[0].find("Execute failed for statement: third"), std::string::npos) << t[0];
  }
  EXPECT_EQ(gRan, (std::vector<std::string>{"first", "third"}));
  EXPECT_EQ(g->errst, s3);

  // The collected messages: the statement line first; the hook in place
  // before is in place after.
  HookLines outer;
  EXPECT_EQ(g->mt->sgerror(g, &text, &len), 0);
  ASSERT_NE(text, nullptr);
  std::string got(text, (size_t)len);
  EXPECT_NE(got.find("Error from statement: third\n"), std::string::npos) << got;
  EXPECT_GT(got.size(), std::string("Error from statement: third\n").size()) << "the status's message follows";
  EXPECT_EQ(got.back(), '\n');
  EXPECT_TRUE(outer.lines.empty()) << "nothing reached the hook around the collection";
  xpslog("after");
  EXPECT_EQ(outer.lines.size(), 1u);
}

// A statement that did not fail has no messages and leaves the hook alone.
TEST_F(RweGroups, NoErrorNoHookChange) {
  SQL_RWEST* st = Stmt(Group(), "CREATE TABLE a AS SELECT 1");
  HookLines hook;
  const char* text = "x";
  int32_t len = 5;
  EXPECT_EQ(st->mt->sterror(st, &text, &len), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(len, 0);
  xppmfp_t fp = nullptr;
  void* data = nullptr;
  xpgetpm(&fp, &data);
  EXPECT_EQ(data, &hook);
}

// The mark saves the statement log's size; the cut discards what came
// after it.
TEST_F(RweGroups, LogMarkAndCut) {
  sqp_log_t* lp = nullptr;
  ASSERT_EQ(sqpmakelog(SQP_LOG_MEMORY, &lp), 0);
  lp->mt.pushlog(lp);
  xpslog("before");
  sqlrwe_marklog(rwep);
  hs_int32_t mark = -1;
  lp->mt.getattr(lp, SQP_LOGATTR_SIZE, &mark);
  EXPECT_EQ(rwep->logsize, mark);
  EXPECT_GT(mark, 0);
  xpslog("generated statement chatter");
  hs_int32_t after = 0;
  lp->mt.getattr(lp, SQP_LOGATTR_SIZE, &after);
  EXPECT_GT(after, mark);
  sqlrwe_restorelog(rwep);
  lp->mt.getattr(lp, SQP_LOGATTR_SIZE, &after);
  EXPECT_EQ(after, mark);
  lp->mt.poplog(lp);
  lp->mt.closelog(lp);
}

}  // namespace sqlrweutl_test
