// The query rewrite engine: inspection over a rule table (rules written
// here), the listings, materialization with the mark and cut of the
// statement log, the temporary names and the work library's option text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "op.h"
#include "sqlrwe.h"
#include "sqlrweg.h"
#include "sqltest.h"
#include "sqpdrv.h"
#include "sqplog.h"
#include "testkit.h"
#include "xm.h"
#include "yp.h"

namespace sqlrwework_test {

// What the test rules do.
struct Rule {
  int hits = 0;        // groups the inspector still finds
  int calls = 0;       // inspector calls
  int32_t fail = 0;    // status of the rewrite, 0 for success
  bool early = false;  // the failure comes before the tree is changed
  bool needwork = false;
  std::string text = "CREATE TABLE w._RWE00000001 AS SELECT a FROM t";
  std::vector<std::string>* order = nullptr;
  const char* name = "";
};
Rule gRules[2];
int32_t gExecFail = 0;
std::vector<std::string> gRan;

int32_t FakeExec(SQL_RWEST* st) {
  gRan.emplace_back(st->stbuf, (size_t)st->stlen);
  xpslog("%1zchatter of a generated statement");
  if (gExecFail) st->lasterror = gExecFail;
  return gExecFail;
}
SQL_RWESTMT gFakeSt;

int32_t Rewrite(SQL_RWG* rwg, SQL_RWEP* rwep) {
  Rule& r = *reinterpret_cast<Rule**>(rwg + 1)[0];
  if (r.fail && r.early) return r.fail;
  rwep->flags |= SQL_RWE_TREECHANGED;
  rwg->gcb->sqltree = nullptr;  // the change a late failure must not leave behind
  if (r.fail) return r.fail;
  SQL_RWESG* sg = sqlrwe_makesg(rwep, sizeof(SQL_RWESG), SQL_RWE_INSEL);
  if (!sg) return SQL_RWE_RC_NOMEM;
  SQL_RWEST* st = sqlrwe_makest(sg, (long)(sizeof(SQL_RWEST) + r.text.size() + 1));
  if (!st) return SQL_RWE_RC_NOMEM;
  st->stbuf = reinterpret_cast<char*>(st + 1);
  memcpy(st->stbuf, r.text.c_str(), r.text.size() + 1);
  st->stlen = (int32_t)r.text.size();
  int32_t no = 0;
  sqlrwetmptab(rwep, &st->table, &st->alias, &no);
  gFakeSt = *st->mt;
  gFakeSt.stexec = FakeExec;
  st->mt = &gFakeSt;
  if (SQL_RWEST* m = sqlrwe_matchst(rwep, sg, st->stbuf)) sqlrwe_makerefst(st, m);
  if (r.needwork) rwep->flags |= SQL_RWE_NEEDWORK;
  return 0;
}
const SQL_RWGMT kTestRwg = {sqlrwg_destroy, Rewrite};

int32_t Inspect(int i, SQL_GCB* gcb, SQL_RWG** rwg) {
  Rule& r = gRules[i];
  r.calls++;
  if (r.order) r.order->push_back(r.name);
  *rwg = nullptr;
  if (r.hits == 0) return 0;
  r.hits--;
  SQL_RWG* g = sqlrwe_makerwg(gcb, sizeof(SQL_RWG) + sizeof(Rule*));
  if (!g) return SQL_RWE_RC_NOMEM;
  g->mt = &kTestRwg;
  reinterpret_cast<Rule**>(g + 1)[0] = &r;
  *rwg = g;
  return 0;
}
int32_t Inspect0(SQL_GCB* gcb, SQL_RWG** rwg) { return Inspect(0, gcb, rwg); }
int32_t Inspect1(SQL_GCB* gcb, SQL_RWG** rwg) { return Inspect(1, gcb, rwg); }
const SQL_RWIDEF kRules[] = {{"TEST_A", Inspect0}, {"TEST_B", Inspect1}};

class RweEngine : public sqltest::Statement {
 protected:
  void SetUp() override {
    sqltest::Statement::SetUp();
    opts_.resize((size_t)optini1());
    ASSERT_EQ(optini2(opts_.data()), 0);
    ASSERT_EQ(optini3(opts_.data()), 0);
    saved_ = opgtgbl();
    opstgbl(opts_.data());
    gRules[0] = Rule{};
    gRules[1] = Rule{};
    gRules[0].name = "A";
    gRules[1].name = "B";
    gExecFail = 0;
    gRan.clear();
    SetDomain("WORKDOM");
    gcb->opt.opt |= SQL_OPT_QRWENABLE;
    tree_ = Leaf(SQL_NAME);
    gcb->sqltree = tree_;
  }
  void TearDown() override {
    if (rwe_) rwe_->mt->destroy(rwe_);
    opstgbl(saved_);
    sqltest::Statement::TearDown();
  }
  void SetDomain(const std::string& d) {
    memset(gcb->opt.tmpdomain, 0, sizeof gcb->opt.tmpdomain);
    memcpy(gcb->opt.tmpdomain, d.data(), std::min(d.size(), sizeof gcb->opt.tmpdomain));
    gcb->opt.tmpdomlen = (int32_t)d.size();
  }
  int32_t Inspect(std::vector<std::string>* lines = nullptr) {
    HookLines hook;
    int32_t rc = sqlrweinspect_rules(gcb, &rwe_, kRules, 2);
    if (lines) *lines = hook.Texts();
    return rc;
  }
  SQL_RWEP* Eng() { return reinterpret_cast<SQL_RWEP*>(rwe_); }
  std::vector<SQL_RWESG*> Groups() {
    std::vector<SQL_RWESG*> v;
    for (HS_LIST* l = Eng()->sglist.next; l != &Eng()->sglist; l = l->next) v.push_back(reinterpret_cast<SQL_RWESG*>(l));
    return v;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& s) {
    for (const auto& l : lines)
      if (l.find(s) != std::string::npos) return true;
    return false;
  }

  std::vector<char> opts_;
  char* saved_ = nullptr;
  SQL_RWE* rwe_ = nullptr;
  SQLOP* tree_ = nullptr;
};

// A rule is applied until it finds nothing, then the next rule runs.
TEST_F(RweEngine, RuleRepeatsThenNextRule) {
  std::vector<std::string> order;
  gRules[0].hits = 2;
  gRules[0].order = gRules[1].order = &order;
  ASSERT_EQ(Inspect(), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "A", "A", "B"}));
  ASSERT_NE(rwe_, nullptr);
  std::vector<SQL_RWESG*> g = Groups();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0]->sgno, 1);
  EXPECT_EQ(g[1]->sgno, 2);
  EXPECT_EQ(Eng()->nsglist, 2);
  EXPECT_EQ(Eng()->numtmptab, 2);
}

// Nothing found: no engine.  No temporary domain: no rule is asked, and
// the note comes only with the listings.
TEST_F(RweEngine, NoHitNoEngine) {
  ASSERT_EQ(Inspect(), 0);
  EXPECT_EQ(rwe_, nullptr);
  EXPECT_EQ(gRules[0].calls, 1);
  EXPECT_EQ(gRules[1].calls, 1);

  SetDomain("");
  gRules[0].hits = 1;
  std::vector<std::string> lines;
  ASSERT_EQ(Inspect(&lines), 0);
  EXPECT_EQ(rwe_, nullptr);
  EXPECT_EQ(gRules[0].calls, 1);
  EXPECT_TRUE(lines.empty());
  gcb->opt.dbg |= SQL_DBG_QRW;
  ASSERT_EQ(Inspect(&lines), 0);
  EXPECT_TRUE(Has(lines, "TMPDOMAIN not defined. No QRW checks performed."));
}

// A temporary domain a client could use to smuggle engine options, or too
// long for the option, is refused with a note: the statement is planned
// without rewrite.
TEST_F(RweEngine, UnfitDomainRefused) {
  const std::string bad[] = {"a\" TEMP=NO X=\"", "tab\tdom", std::string(33, 'd'), "it's"};
  for (const std::string& d : bad) {
    SetDomain(d);
    if (d.size() > 32) gcb->opt.tmpdomlen = 33;
    gRules[0].hits = 1;
    std::vector<std::string> lines;
    EXPECT_EQ(sqlrwechecktmp(gcb), 0) << d;
    ASSERT_EQ(Inspect(&lines), 0);
    EXPECT_EQ(rwe_, nullptr) << d;
    EXPECT_TRUE(Has(lines, "temporary domain of the statement is refused")) << d;
  }
  SetDomain(std::string(32, 'd'));
  EXPECT_EQ(sqlrwechecktmp(gcb), 1);
}

// A rewrite that fails after changing the tree fails the statement: it is
// not planned on the half-rewritten tree, and no engine is left.
TEST_F(RweEngine, FailingRewriteFailsStatement) {
  gRules[0].hits = 2;
  gRules[1].hits = 1;
  gRules[1].fail = (int32_t)0x80001234;
  std::vector<std::string> lines;
  EXPECT_EQ(Inspect(&lines), (int32_t)0x80001234);
  EXPECT_EQ(rwe_, nullptr);
  EXPECT_TRUE(Has(lines, "SQLRWGREWRITE failed"));
}

// A rewrite that fails before it changes the tree ends the rewriting: the
// groups made so far stand, no further rule is asked.
TEST_F(RweEngine, EarlyFailureKeepsEarlierGroups) {
  gRules[0].hits = 1;
  gRules[1].hits = 2;
  gRules[1].fail = (int32_t)0x8001000f;
  gRules[1].early = true;
  std::vector<std::string> lines;
  ASSERT_EQ(Inspect(&lines), 0);
  ASSERT_NE(rwe_, nullptr);
  EXPECT_EQ(Groups().size(), 1u);
  EXPECT_EQ(gRules[1].calls, 1);
  EXPECT_TRUE(Has(lines, "SQLRWGREWRITE failed"));
  rwe_->mt->destroy(rwe_);
  rwe_ = nullptr;
  // Alone, it leaves no engine.
  gRules[0] = Rule{};
  gRules[1].hits = 1;
  ASSERT_EQ(Inspect(), 0);
  EXPECT_EQ(rwe_, nullptr);
}

// The listings: each group with its statements; a shared table as a
// reference.
TEST_F(RweEngine, Listings) {
  gRules[0].hits = 2;
  gcb->opt.dbg |= SQL_DBG_QRW;
  std::vector<std::string> lines;
  ASSERT_EQ(Inspect(&lines), 0);
  const std::vector<std::string> want = {
      "Statement group from TEST_A rewrite",
      "+--[1.1]: CREATE TABLE w._RWE00000001 AS SELECT a FROM t",
      "Statement group from TEST_A rewrite",
      "+--[2.1]: Ref to statement [1.1]",
  };
  ASSERT_EQ(lines.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) EXPECT_NE(lines[i].find(want[i]), std::string::npos) << lines[i];
}

// Materialization runs the groups in order (a reference runs nothing); the
// generated statements' messages are cut from the statement log unless
// the listings are on, on success and on failure; the error text is the
// failing statement's messages.
TEST_F(RweEngine, MaterializeCutsLogAndReports) {
  for (int listing = 0; listing < 2; listing++) {
    for (int fail = 0; fail < 2; fail++) {
      gRules[0] = Rule{};
      gRules[0].hits = 1;
      gRules[0].needwork = false;  // no temporary table: no work library
      gcb->opt.dbg = listing ? SQL_DBG_QRW : 0;
      gExecFail = fail ? (int32_t)0x80001234 : 0;
      gRan.clear();
      ASSERT_EQ(Inspect(), 0);
      ASSERT_NE(rwe_, nullptr);
      sqp_log_t* lp = nullptr;
      ASSERT_EQ(sqpmakelog(SQP_LOG_MEMORY, &lp), 0);
      lp->mt.pushlog(lp);
      xpslog("before");
      hs_int32_t before = 0, after = 0;
      lp->mt.getattr(lp, SQP_LOGATTR_SIZE, &before);
      int32_t rc = rwe_->mt->materialize(rwe_);
      lp->mt.getattr(lp, SQP_LOGATTR_SIZE, &after);
      lp->mt.poplog(lp);
      lp->mt.closelog(lp);
      EXPECT_EQ(rc, gExecFail);
      EXPECT_EQ(gRan.size(), 1u) << "the group ran without a work library";
      EXPECT_FALSE(Eng()->flags & SQL_RWE_WORKASGN);
      if (listing)
        EXPECT_GT(after, before);
      else
        EXPECT_EQ(after, before);
      const char* text = "x";
      int32_t len = -1;
      rwe_->mt->error(rwe_, &text, &len);
      if (fail) {
        ASSERT_NE(text, nullptr);
        EXPECT_NE(std::string(text, (size_t)len).find("Error from statement: CREATE TABLE w._RWE00000001"),
                  std::string::npos);
      } else {
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(len, 0);
      }
      rwe_->mt->destroy(rwe_);
      rwe_ = nullptr;
    }
  }
}

// Temporary names are numbered from 1 per engine; every engine has a work
// libref of its own.
TEST_F(RweEngine, NamesAndLibrefs) {
  gRules[0].hits = 1;
  ASSERT_EQ(Inspect(), 0);
  SQL_RWE* first = rwe_;
  rwe_ = nullptr;
  gRules[0].hits = 1;
  ASSERT_EQ(Inspect(), 0);
  auto* a = reinterpret_cast<SQL_RWEP*>(first);
  EXPECT_NE(std::string(a->worklib, 8), std::string(Eng()->worklib, 8));
  U_SNAME t, al;
  int32_t no = 0;
  ASSERT_EQ(sqlrwetmptab(a, &t, &al, &no), 0);
  EXPECT_EQ(no, 2);
  EXPECT_EQ(std::string(t.name, (size_t)t.len), "_RWE00000002");
  EXPECT_EQ(std::string(al.name, (size_t)al.len), "_2");
  first->mt->destroy(first);
}

// The work library's option text, byte for byte; the domain from the
// statement, else from the server; the refusals.
TEST_F(RweEngine, WorkLibraryOptions) {
  gRules[0].hits = 1;
  ASSERT_EQ(Inspect(), 0);
  char* o = sqlrwe_workopts(Eng(), "ACCESS=X", 8, "DOM1", 4);
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o, "ACCESS=X DBQ=\"DOM1\" TEMP=YES");

  char dom[32];
  int32_t len = 0;
  ASSERT_EQ(sqlrwetmpdom(gcb, dom, &len), 0);
  EXPECT_EQ(std::string(dom, (size_t)len), "WORKDOM");
  SetDomain("");
  std::string srv = "SRVDOM";
  ASSERT_EQ(opsetop(opts_.data(), "TMPDOMAIN", srv.data(), (int32_t)srv.size()), 0);
  ASSERT_EQ(sqlrwetmpdom(gcb, dom, &len), 0);
  EXPECT_EQ(std::string(dom, (size_t)len), "SRVDOM");

  // Empty default options are no obstacle: the assignment is tried (here
  // the engine cannot be loaded); a refused assignment is logged with its
  // passwords masked; no domain at all refuses the work library.
  SQPCONNECT con{};
  char eng[] = "RYXOENG ";
  con.defeng = eng;
  Eng()->con = &con;
  Eng()->flags |= SQL_RWE_NEEDWORK;
  {
    HookLines hook;
    const int32_t rc = sqlrweasgwork(Eng());
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, (int32_t)0x8001000e);
    EXPECT_TRUE(Has(hook.Texts(), "LIBREF error: LIB=_W"));
    EXPECT_TRUE(Has(hook.Texts(), "ENGOPTS= DBQ=\"SRVDOM\" TEMP=YES"));
  }
  char opts[] = "user=u password=secret";
  con.deflibopts = {(int32_t)strlen(opts), opts};
  {
    HookLines hook;
    EXPECT_NE(sqlrweasgwork(Eng()), 0);
    EXPECT_TRUE(Has(hook.Texts(), "ENGOPTS=user=u password=xxxxxxxx DBQ=\"SRVDOM\" TEMP=YES"));
    for (const auto& l : hook.Texts()) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
  }
  ASSERT_EQ(opsetop(opts_.data(), "TMPDOMAIN", "", 0), 0);
  HookLines hook;
  EXPECT_EQ(sqlrweasgwork(Eng()), (int32_t)0x8001000e);
  EXPECT_TRUE(Has(hook.Texts(), "TMPDOMAIN parameter not set"));
  EXPECT_FALSE(Eng()->flags & SQL_RWE_WORKASGN);
}

}  // namespace sqlrwework_test
