// The rewrite engine against the server's own engine: the generated
// statements run on the statement's connection into a work library that
// is a private directory below the temporary domain (DBQ, TEMP=YES), the
// fixups open the table they made, and the directory goes with the
// engine.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>

#include <functional>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ac.h"
#include "sqlddltest.h"
#include "sqlrwe.h"
#include "sqlrweg.h"
#include "sqlstmt.h"
#include "sqltreetxt.h"
#include "vv.h"

namespace sqlrwerun_test {

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.emplace_back(e->d_name);
  closedir(d);
  return out;
}

// What the test rule records: a temporary table of the rows of A with X
// above 1, its index, and the leaves that read it.
struct Made {
  SQLOP* tabl = nullptr;
  SQLOP* sym = nullptr;
  int hits = 1;
};
Made gMade;

int32_t Rewrite(SQL_RWG*, SQL_RWEP* rwep) {
  SQL_RWESG* sg = sqlrwe_makesg(rwep, sizeof(SQL_RWESG), SQL_RWE_INSEL);
  if (!sg) return SQL_RWE_RC_NOMEM;
  SQL_RWEST* st = sqlrwe_makest(sg, sizeof(SQL_RWEST) + 200);
  SQL_RWEST* ix = sqlrwe_makest(sg, sizeof(SQL_RWEST) + 200);
  if (!st || !ix) return SQL_RWE_RC_NOMEM;
  int32_t no = 0;
  sqlrwetmptab(rwep, &st->table, &st->alias, &no);
  ix->table = st->table;
  int wl = 8;
  while (wl > 0 && rwep->worklib[wl - 1] == ' ') wl--;
  st->stbuf = reinterpret_cast<char*>(st + 1);
  st->stlen = snprintf(st->stbuf, 200, "CREATE TABLE %.*s.%.*s AS SELECT DISTINCT X FROM MYLIB.A WHERE X > 1 ORDER BY 1;",
                       wl, rwep->worklib, (int)st->table.len, st->table.name);
  ix->stbuf = reinterpret_cast<char*>(ix + 1);
  ix->stlen = snprintf(ix->stbuf, 200, "CREATE INDEX X ON %.*s.%.*s(X);", wl, rwep->worklib, (int)st->table.len,
                       st->table.name);
  gMade.tabl = sqlrwe_maketabl(rwep, rwep->worklib, st->table.name, st->table.len, st->alias.name, st->alias.len);
  gMade.sym = sqlrwe_makesymv(rwep, "X", 1, gMade.tabl);
  SQL_RWEFIXUP* f = nullptr;
  int32_t rc = sqlrwe_addfixup(rwep->gcb, &sg->fixups, st, gMade.tabl, &f);
  if (rc == 0) rc = sqlrwe_addfixup(rwep->gcb, &f->deplist, st, gMade.sym, nullptr);
  rwep->flags |= SQL_RWE_NEEDWORK;
  return rc;
}
const SQL_RWGMT kRwg = {sqlrwg_destroy, Rewrite};

int32_t Inspect(SQL_GCB* gcb, SQL_RWG** rwg) {
  *rwg = nullptr;
  if (gMade.hits == 0) return 0;
  gMade.hits--;
  SQL_RWG* g = sqlrwe_makerwg(gcb, sizeof(SQL_RWG));
  if (!g) return SQL_RWE_RC_NOMEM;
  g->mt = &kRwg;
  *rwg = g;
  return 0;
}
const SQL_RWIDEF kRules[] = {{"TEST", Inspect}};

class RweRun : public sqlddl_test::Ddl {
 protected:
  void SetUp() override {
    sqlddl_test::Ddl::SetUp();
    Write("A", {"X:N", "Y:C4"}, {{"3", "a"}, {"1", "b"}, {"2", "c"}, {"3", "d"}});
    gMade = Made{};
  }
  // Runs `body` on a thread of the thread service that serves the user
  // TESTER (the work library is assigned for the thread's user, as for a
  // client's statement), with MYLIB assigned and an SQL connection whose
  // default engine is the server's own.
  void OnThread(const std::function<void()>& body) {
    body_ = &body;
    pthread_t tid;
    ASSERT_EQ(vvcthrl(nullptr, 0, Thread, this, 0, &tid, VV_OWNLIBREF), 0);
    pthread_join(tid, nullptr);
  }
  static void* Thread(void* arg) {
    auto* self = static_cast<RweRun*>(arg);
    PSTOKEN tok;
    EXPECT_EQ(acupncr("TESTER  ", "STAFF   ", &tok), 0);
    vvsetuser("TESTER  ", "STAFF   ", &tok);
    const std::string& dir = self->dir_.path();
    EXPECT_EQ(xhlasgn("MYLIB   ", "ZAVADIZ ", dir.data(), (int32_t)dir.size(), XH_ASG_SERVER, ""), 0);
    EXPECT_EQ(sqlpassi(&self->mod_), 0);
    self->con_ = static_cast<SQPCONNECT*>(calloc(1, sizeof(SQPCONNECT)));
    self->con_->encoding_cei = -1;
    self->con_->defeng = self->eng_;
    self->con_->deflibopts = {(int32_t)strlen(self->opts_), self->opts_};
    EXPECT_EQ(self->mod_.fnc.connect(self->con_), 0);
    (*self->body_)();
    EXPECT_EQ(self->mod_.fnc.disconnect(self->con_), 0);
    free(self->con_);
    self->mod_.fnc.terminate(&self->mod_);
    xhldasn("MYLIB   ");
    return nullptr;
  }
  // A statement control block on the connection, the temporary domain set.
  SQL_GCB* Stmt(const std::string& dom) {
    auto* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
    memcpy(gcb->yow.tag, "SQLGCB", 6);
    EXPECT_EQ(sqlinit(gcb), 0);
    EXPECT_EQ(sqlsti(gcb), 0);
    gcb->opt.opt |= SQL_OPT_QRWENABLE;
    memcpy(gcb->opt.tmpdomain, dom.data(), dom.size());
    gcb->opt.tmpdomlen = (int32_t)dom.size();
    gcb->sqpcon = con_;
    gcb->sqltree = sqlaloc(gcb, SQL_NAME);
    return gcb;
  }
  // Executes `text` on the connection: its status; the log lines in *log.
  int32_t Exec(const std::string& text, std::string* log = nullptr) {
    HookLines hook;
    std::string t = text;
    int32_t rc = mod_.fnc.execute(con_, t.data(), (int32_t)t.size());
    if (log) {
      log->clear();
      for (const auto& l : hook.Texts()) *log += l + "\n";
    }
    return rc;
  }
  // The rows of `query`, sorted, made into table OUT with the rewrite on
  // (the domain set) or off; *log gets the listing of the rewrite.
  std::vector<std::string> Rows(const std::string& query, bool rewrite, std::string* log) {
    Exec("drop table mylib.out;");
    EXPECT_EQ(Exec(rewrite ? "reset _qrw _qrwenable tmpdomain='" + dom_.path() + "'" + reset_ + ";"
                           : "reset no_qrwenable" + reset_ + ";"),
              0);
    std::string l;
    int32_t rc = Exec("create table mylib.out as " + query + ";", &l);
    EXPECT_EQ(rc, 0) << query << "\n" << l;
    if (log) *log = l;
    std::vector<std::string> rows = Read("OUT").rows;
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // Runs each query both ways: the same rows, and the rewrite applied
  // (the listing names `rule`) or not.
  // `baseline` maps a query to the one whose unrewritten rows it must give
  // (the same query unless given).
  void Differential(const std::vector<std::string>& queries, const char* rule, int groups,
                    std::string (*baseline)(const std::string&) = nullptr) {
    for (const std::string& q : queries) {
      std::string log, off;
      std::vector<std::string> with = Rows(q, true, &log);
      std::vector<std::string> without = Rows(baseline ? baseline(q) : q, false, &off);
      EXPECT_EQ(with, without) << q << "\n" << log;
      const std::string mark = std::string("Statement group from ") + rule;
      int listed = 0;
      for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) listed++;
      EXPECT_EQ(listed, groups) << q << "\n" << log;
      EXPECT_TRUE(Entries(dom_.path()).empty()) << "the work library goes with the statement: " << q;
    }
  }
  void End(SQL_GCB* gcb) {
    sqlclos(gcb, 0);
    sqlstt(gcb);
    sqlterm(gcb);
    free(gcb);
  }

  std::string reset_;  // further options of both runs of Rows
  const std::function<void()>* body_ = nullptr;
  SQPMODULE mod_{};
  SQPCONNECT* con_ = nullptr;
  char eng_[9] = "ZAVADIZ ";
  char opts_[20] = "HOST=localhost";
  testkit::TempDir dom_{32};  // TMPDOMAIN holds 32 characters
};

// Materialization assigns the work library in a directory of its own below
// the domain, runs the generated statements on the statement's connection
// (the table and its index are made), and the fixups open the table and
// resolve its column; the engine's end removes the directory.
TEST_F(RweRun, StatementsRunInAPrivateWorkLibrary) {
  ASSERT_LE(dom_.path().size(), 32u);
  OnThread([&] {
  SQL_GCB* gcb = Stmt(dom_.path());
  SQL_RWE* rwe = nullptr;
  ASSERT_EQ(sqlrweinspect_rules(gcb, &rwe, kRules, 1), 0);
  ASSERT_NE(rwe, nullptr);
  HookLines hook;
  int32_t rc = rwe->mt->materialize(rwe);
  std::string log;
  for (const auto& l : hook.Texts()) log += l + "\n";
  ASSERT_EQ(rc, 0) << log;
  auto* rwep = reinterpret_cast<SQL_RWEP*>(rwe);
  EXPECT_TRUE(rwep->flags & SQL_RWE_WORKASGN);
  EXPECT_EQ(Entries(dom_.path()).size(), 1u) << "one private directory below the domain";

  SQLDS* ds = gMade.tabl->u.tleaf.ds;
  ASSERT_NE(ds->fid, nullptr);
  EXPECT_EQ(ds->nobs, 2) << "the distinct values above 1";
  ASSERT_NE(ds->keys, nullptr) << "the index statement ran";
  EXPECT_EQ(std::string(ds->keys->kname, (size_t)ds->keys->knamel), "X");
  const SQLSYM* sym = gMade.sym->u.symleaf.sym;
  EXPECT_EQ(sym->var, 1);
  EXPECT_EQ(sym->type, 1);
  EXPECT_EQ(gMade.sym->type, -8);
  int64_t nobs = 0;
  XIKEYSTR* key = nullptr;
  ASSERT_EQ(sqlrwe_joininfo(gMade.sym, &nobs, &key), 0);
  EXPECT_EQ(key, ds->keys);
  EXPECT_EQ(nobs, 2);

  // The tables open on the library are closed before its end.
  sqlclos(gcb, 0);
  rwe->mt->destroy(rwe);
  EXPECT_TRUE(Entries(dom_.path()).empty()) << "the work library's directory goes with the engine";
  End(gcb);
  });
}

// Two pending statements of one thread have work libraries of their own:
// the end of one leaves the other's tables in place.
TEST_F(RweRun, TwoEnginesDoNotShareTheirLibrary) {
  OnThread([&] {
  SQL_GCB* g1 = Stmt(dom_.path());
  SQL_GCB* g2 = Stmt(dom_.path());
  SQL_RWE* r1 = nullptr;
  SQL_RWE* r2 = nullptr;
  gMade.hits = 1;
  ASSERT_EQ(sqlrweinspect_rules(g1, &r1, kRules, 1), 0);
  SQLOP* t1 = gMade.tabl;
  gMade.hits = 1;
  ASSERT_EQ(sqlrweinspect_rules(g2, &r2, kRules, 1), 0);
  SQLOP* t2 = gMade.tabl;
  ASSERT_NE(r1, nullptr);
  ASSERT_NE(r2, nullptr);
  ASSERT_EQ(r1->mt->materialize(r1), 0);
  ASSERT_EQ(r2->mt->materialize(r2), 0);
  EXPECT_EQ(Entries(dom_.path()).size(), 2u);
  sqlclos(g1, 0);
  r1->mt->destroy(r1);
  EXPECT_EQ(Entries(dom_.path()).size(), 1u);
  ASSERT_NE(t2->u.tleaf.ds->fid, nullptr);
  EXPECT_EQ(t2->u.tleaf.ds->nobs, 2);
  (void)t1;
  sqlclos(g2, 0);
  r2->mt->destroy(r2);
  EXPECT_TRUE(Entries(dom_.path()).empty());
  End(g1);
  End(g2);
  });
}

// ------------------------------------------------------------ INSEL

class RweInsel : public RweRun {
 protected:
  void SetUp() override {
    RweRun::SetUp();
    // Duplicates and missing values on both sides.
    Write("B", {"X:N", "W:N", "Z:C4"},
          {{"1", "100", "a"}, {"3", "300", "c"}, {"3", "301", "c"}, {".", "700", " "}, {"7", "700", "q"}, {"2", ".", "b"}});
  }
};

TEST_F(RweInsel, SameRowsAsUnrewritten) {
  OnThread([&] {
    Differential({"select x, y from mylib.a where x in (select x from mylib.b where w > 100)",
                  "select x, y from mylib.a where x not in (select x from mylib.b where w > 100)",
                  "select x, y from mylib.a where x not in (select x from mylib.b where w >= 100)",
                  "select x, y from mylib.a where x in (select x from mylib.b where w > 100000)",
                  "select x, y from mylib.a where x not in (select x from mylib.b where w > 100000)",
                  "select x from mylib.a where y in (select z from mylib.b where x < 5)",
                  "select x from mylib.a where x in (select distinct x from mylib.b where w > 0)",
                  "select x from mylib.a where x in (select b.x from mylib.b b, mylib.a c where b.x = c.x)",
                  "select x from mylib.a where x in (select x as k from mylib.b where w > 100)"},
                 "SQLRWI_INSEL", 1);
    // A nested subquery: only the inner one, which holds none.
    Differential({"select x from mylib.a where x in (select x from mylib.b where x in (select x from mylib.a where y = 'a'))"},
                 "SQLRWI_INSEL", 1);
    // Two subqueries: two groups.
    Differential({"select x from mylib.a where x in (select x from mylib.b where w > 1) and x not in (select x from mylib.b where w > 300)"},
                 "SQLRWI_INSEL", 2);
  });
}

// The generated statements, exactly; an identical second subquery shares
// the first one's table (no index statement of its own), and a subquery
// that already selects DISTINCT gets no second one.
TEST_F(RweInsel, GeneratedTextsAndSharing) {
  OnThread([&] {
    std::string log;
    Rows("select x from mylib.a where x in (select x from mylib.b where w > 100) and "
         "x not in (select x from mylib.b where w > 100)",
         true, &log);
    const std::vector<std::string> want = {
        "+--[1.1]: CREATE TABLE _W000001._RWE00000001 AS SELECT DISTINCT B.X from MYLIB.B where B.W > 100 ORDER BY 1;",
        "+--[1.2]: CREATE INDEX X ON _W000001._RWE00000001(X);",
        "+--[2.1]: Ref to statement [1.1]",
    };
    for (const std::string& w : want) EXPECT_NE(log.find(w), std::string::npos) << w << "\n" << log;
    EXPECT_EQ(log.find("+--[2.2]"), std::string::npos) << log;
    EXPECT_NE(log.find("Table _W000001._RWE00000001 was created with 3 rows"), std::string::npos) << log;
    Rows("select x from mylib.a where x in (select distinct x from mylib.b where w > 100)", true, &log);
    EXPECT_NE(log.find("AS SELECT  distinct B.X from MYLIB.B where B.W > 100 ORDER BY 1;"), std::string::npos) << log;
  });
}

// Two prepared statements of one connection, both rewritten, both read
// after both were prepared: each reads its own temporary table.
TEST_F(RweInsel, TwoPreparedStatementsBothRun) {
  OnThread([&] {
    ASSERT_EQ(Exec("reset tmpdomain='" + dom_.path() + "';"), 0);
    auto prepare = [&](const char* text) {
      std::string t = text;
      void* st = nullptr;
      int32_t nvar = 0;
      EXPECT_EQ(mod_.fnc.prepare(con_, t.data(), (int32_t)t.size(), &st, &nvar), 0) << text;
      return st;
    };
    void* in = prepare("select x from mylib.a where x in (select x from mylib.b where w > 100);");
    void* notin = prepare("select x from mylib.a where x not in (select x from mylib.b where w > 100);");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(notin, nullptr);
    EXPECT_EQ(Entries(dom_.path()).size(), 2u);
    auto fetch = [&](void* st) {
      SQPNAME names[2]{};
      EXPECT_EQ(mod_.fnc.describe(st, names), 0);
      double v = 0;
      names[0].data = &v;
      std::vector<double> got;
      while (mod_.fnc.fetch(st, 0) == 0) got.push_back(v);
      std::sort(got.begin(), got.end());
      return got;
    };
    EXPECT_EQ(fetch(notin), (std::vector<double>{1, 2}));
    EXPECT_EQ(fetch(in), (std::vector<double>{3, 3}));
    EXPECT_EQ(mod_.fnc.destroy(in), 0);
    EXPECT_EQ(mod_.fnc.destroy(notin), 0);
    EXPECT_TRUE(Entries(dom_.path()).empty());
  });
}

// A subquery the text writer cannot write is left as it was: the
// statement runs unrewritten, with the same rows.
TEST_F(RweInsel, WriterFailureLeavesTheStatement) {
  OnThread([&] {
    const std::string q = "select x from mylib.a where x not in (select x from mylib.b where w > 100)";
    std::vector<std::string> without = Rows(q, false, nullptr);
    std::string log;
    sqltxtfail = 1;
    std::vector<std::string> with = Rows(q, true, &log);
    sqltxtfail = 0;
    EXPECT_EQ(with, without);
    EXPECT_NE(log.find("SQLRWGREWRITE failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("Statement group from"), std::string::npos) << log;
  });
}

// Shapes left alone: a plain read of one table, a correlated subquery, an
// expression or an aggregate without a name.
TEST_F(RweInsel, ShapesLeftAlone) {
  OnThread([&] {
    Differential({"select x from mylib.a where x in (select x from mylib.b)",
                  "select x from mylib.a a where x in (select x from mylib.b b where b.w > a.x)",
                  "select x from mylib.a where x in (select x + 1 from mylib.b where w > 1)"},
                 "SQLRWI_INSEL", 0);
  });
}

// ------------------------------------------------------------ EXSEL

// Outer P and inner Q with duplicates, missing values and rows without a
// partner on either side; QI is Q with an index on K, QJ with one on (J, K).
class RweExsel : public RweRun {
 protected:
  void SetUp() override {
    RweRun::SetUp();
    Write("P", {"K:N", "J:N", "V:C4"},
          {{"1", "1", "a"}, {"2", "1", "b"}, {"2", "2", "c"}, {"3", "1", "d"}, {".", "1", "e"}, {"4", ".", "f"},
           {"5", "5", "g"}});
    const std::vector<std::vector<std::string>> q = {
        {"1", "1", "10"}, {"2", "2", "20"}, {"2", "2", "21"}, {"3", "9", "30"}, {".", "1", "40"}, {"4", ".", "50"},
        {"6", "6", "60"}};
    for (const char* t : {"Q", "QI", "QJ"}) Write(t, {"K:N", "J:N", "W:N"}, q);
  }
  void Indexes() {
    EXPECT_EQ(Exec("create index k on mylib.qi(k);"), 0);
    EXPECT_EQ(Exec("create index jk on mylib.qj(j, k);"), 0);
  }
};

TEST_F(RweExsel, OneEqualitySameRowsAsUnrewritten) {
  OnThread([&] {
    Indexes();
    Differential({"select k, v from mylib.p p where exists (select * from mylib.q q where q.k = p.k)",
                  "select k, v from mylib.p p where not exists (select * from mylib.q q where q.k = p.k)",
                  "select k, v from mylib.p p where exists (select * from mylib.q q where p.k = q.k and q.w > 20)",
                  "select k, v from mylib.p p where not exists (select * from mylib.q q where q.k = p.k and q.w > 20)",
                  "select k, v from mylib.p p where not exists (select * from mylib.q q where q.k = p.k and q.w > 999)",
                  "select k, v from mylib.p p where exists (select * from mylib.qi q where q.k = p.k)",
                  "select k, v from mylib.p p where not exists (select * from mylib.qi q where q.k = p.k)",
                  "select k, v from mylib.p p where p.j > 0 and not exists (select * from mylib.q q where q.j = p.j)",
                  "select v, count(*) as n from mylib.p p where not exists (select * from mylib.q q where q.k = p.k) group by v"},
                 "SQLRWI_EXSEL", 1);
  });
}

// Over the table's own index no statement is made; without one, or with
// a filter, a temporary table and its index.
TEST_F(RweExsel, OwnIndexOrTemporaryTable) {
  OnThread([&] {
    Indexes();
    std::string log;
    Rows("select k from mylib.p p where not exists (select * from mylib.qi q where q.k = p.k)", true, &log);
    EXPECT_NE(log.find("Statement group from SQLRWI_EXSEL rewrite\n+--<empty>"), std::string::npos) << log;
    Rows("select k from mylib.p p where not exists (select * from mylib.q q where q.k = p.k)", true, &log);
    EXPECT_NE(log.find("+--[1.1]: CREATE TABLE _W000002._RWE00000001 AS SELECT DISTINCT q.K from MYLIB.Q q ORDER BY 1;"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("+--[1.2]: CREATE INDEX K ON _W000002._RWE00000001(K);"), std::string::npos) << log;
  });
}

// The NOT IN list (the distinct inner values, sorted and indexed) answers
// NOT EXISTS as the unrewritten subquery does, over lists in order,
// reversed, with repeats, with missing values of several kinds, with zero
// and minus zero, of one value, of one missing value and empty; with and
// without a filter in the subquery.
TEST_F(RweExsel, NotInListCases) {
  struct Case {
    const char* name;
    const char* values;  // the VALUES clauses of K, or "" for none
  };
  const Case cases[] = {
      {"in order", "values (1) values (2) values (2) values (3) values (5)"},
      {"reversed", "values (5) values (3) values (2) values (2) values (1)"},
      {"repeats", "values (4) values (4) values (1) values (4) values (1) values (4)"},
      {"missing", "values (.) values (2) values (.a) values (.) values (1) values (.z) values (._) values (.a)"},
      {"zeros", "values (0) values (-0) values (1) values (-0)"},
      {"minus zero first", "values (-0) values (0) values (-1)"},
      {"one value", "values (7)"},
      {"one missing", "values (.)"},
      {"empty", ""},
  };
  OnThread([&] {
    ASSERT_EQ(Exec("create table mylib.o (k num, v char(4));"), 0);
    ASSERT_EQ(Exec("insert into mylib.o values (1, 'a') values (2, 'b') values (3, 'c') values (4, 'd') "
                   "values (5, 'e') values (7, 'f') values (0, 'g') values (-1, 'h') values (., 'i') "
                   "values (.a, 'j') values (.z, 'k') values (._, 'l') values (9, 'm');"),
              0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Exec("drop table mylib.l;");
      ASSERT_EQ(Exec("create table mylib.l (k num, w num);"), 0);
      if (*c.values) {
        ASSERT_EQ(Exec(std::string("insert into mylib.l (k) ") + c.values + ";"), 0);
      }
      Differential({"select k, v from mylib.o p where not exists (select * from mylib.l q where q.k = p.k)",
                    "select k, v from mylib.o p where not exists (select * from mylib.l q where q.k = p.k and q.k > 1)",
                    "select v, count(*) as n from mylib.o p where not exists (select * from mylib.l q where q.k = p.k) "
                    "group by v"},
                   "SQLRWI_EXSEL", 1);
    }
  });
}

// The same query over Q, which holds the rows of QI and QJ without their
// indexes (the unrewritten subquery over QJ's index of two parts gives
// wrong rows, a fault of the subquery's keyed read).
std::string OverQ(const std::string& q) {
  std::string s = q;
  for (const char* t : {"mylib.qj", "mylib.qi"})
    for (size_t at = s.find(t); at != std::string::npos; at = s.find(t)) s.replace(at, 8, "mylib.q");
  return s;
}

// Two equalities: an index lookup, over the table's own index of exactly
// those columns (in either order) or over "_LOOKUP_" of a temporary table.
TEST_F(RweExsel, TwoEqualitiesSameRowsAsUnrewritten) {
  OnThread([&] {
    Indexes();
    EXPECT_EQ(Exec("create index kjw on mylib.qi(k, j, w);"), 0);
    Differential({"select k, v from mylib.p p where exists (select * from mylib.qj q where q.k = p.k and q.j = p.j)",
                  "select k, v from mylib.p p where not exists (select * from mylib.qj q where q.j = p.j and p.k = q.k)",
                  "select k, v from mylib.p p where exists (select * from mylib.q q where q.k = p.k and q.j = p.j)",
                  "select k, v from mylib.p p where not exists (select * from mylib.q q where q.k = p.k and q.j = p.j)",
                  "select k, v from mylib.p p where exists (select * from mylib.qj q where q.k = p.k and q.j = p.j and q.w > 20)",
                  "select k, v from mylib.p p where not exists (select * from mylib.q q where q.w > 20 and q.k = p.k and q.j = p.j)",
                  "select k, v from mylib.p p where not exists (select * from mylib.qi q where q.k = p.k and q.j = p.j)",
                  "select k, v from mylib.p p where v > 'a' and not exists (select * from mylib.q q where q.k = p.k and q.j = p.j and q.w > 999)"},
                 "SQLRWI_EXSEL", 1, OverQ);
  });
}

// The lookup's table: the own index of exactly the columns, else a
// temporary table with "_LOOKUP_" in conjunct order; the index (k, j, w)
// of three parts is not used for two columns.
TEST_F(RweExsel, LookupTexts) {
  OnThread([&] {
    Indexes();
    EXPECT_EQ(Exec("create index kjw on mylib.qi(k, j, w);"), 0);
    std::string log;
    Rows("select k from mylib.p p where exists (select * from mylib.qj q where q.k = p.k and q.j = p.j)", true, &log);
    EXPECT_NE(log.find("Statement group from SQLRWI_EXSEL rewrite\n+--<empty>"), std::string::npos) << log;
    Rows("select k from mylib.p p where exists (select * from mylib.qi q where q.j = p.j and q.k = p.k)", true, &log);
    EXPECT_NE(log.find("+--[1.1]: CREATE TABLE _W000002._RWE00000001 AS SELECT q.J, q.K from MYLIB.QI q;"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("+--[1.2]: CREATE INDEX _LOOKUP_ ON _W000002._RWE00000001(J,K);"), std::string::npos) << log;
    // Two identical subqueries: the second reads the first one's table and
    // finds its "_LOOKUP_" index.
    const std::string two =
        "select k, v from mylib.p p where exists (select * from mylib.q q where q.k = p.k and q.j = p.j and q.w > 20) "
        "and not exists (select * from mylib.q q where q.k = p.k and q.j = p.j and q.w > 20)";
    std::vector<std::string> rows = Rows(two, true, &log);
    EXPECT_TRUE(rows.empty()) << log;
    EXPECT_NE(log.find("+--[2.1]: Ref to statement [1.1]"), std::string::npos) << log;
    EXPECT_EQ(log.find("+--[2.2]"), std::string::npos) << log;
    const std::string either =
        "select k, v from mylib.p p where exists (select * from mylib.q q where q.k = p.k and q.j = p.j and q.w > 20) "
        "or not exists (select * from mylib.q q where q.k = p.k and q.j = p.j and q.w > 20)";
    EXPECT_EQ(Rows(either, true, &log).size(), 7u) << log;
  });
}

// Under the ANSI missing-value option NOT EXISTS is not NOT IN (a missing
// outer value is NOT IN nothing): it is left alone; EXISTS is still taken.
TEST_F(RweExsel, AnsiMissingKeepsNotExists) {
  ASSERT_EQ(Run("create index k on mylib.qi(k);"), 0);
  for (int ansi = 0; ansi < 2; ansi++) {
    for (const char* q : {"select k from mylib.p p where not exists (select * from mylib.qi q where q.k = p.k);",
                          "select k from mylib.p p where exists (select * from mylib.qi q where q.k = p.k);"}) {
      std::string log;
      const bool nexs = strstr(q, "not exists") != nullptr;
      auto edit = [&](SQL_GCB* gcb, SQLOP*) {
        gcb->opt.ansimiss = ansi;
        gcb->opt.dbg |= SQL_DBG_QRW;
        memcpy(gcb->opt.tmpdomain, "/nonesuch", 9);
        gcb->opt.tmpdomlen = 9;
      };
      std::string stmt = std::string("create table mylib.o as ") + q;
      int32_t rc = Run(stmt.c_str(), &log, edit, SQL_OPT_QRWENABLE);
      EXPECT_EQ(rc, 0) << q << log;
      const bool rewritten = log.find("Statement group from SQLRWI_EXSEL") != std::string::npos;
      EXPECT_EQ(rewritten, !(ansi && nexs)) << q << " ansi " << ansi << "\n" << log;
      Run("drop table mylib.o;");
    }
  }
}

// Shapes left alone.
TEST_F(RweExsel, ShapesLeftAlone) {
  OnThread([&] {
    Differential({"select k from mylib.p p where exists (select * from mylib.q q where q.k + 0 = p.k)",
                  "select k from mylib.p p where exists (select * from mylib.q q where q.k > p.k)",
                  "select k from mylib.p p where exists (select * from mylib.q q where q.k = p.k or q.w > 1)",
                  "select k from mylib.p p where exists (select * from mylib.q q, mylib.qi r where q.k = p.k and r.k = q.k)",
                  "select k from mylib.p p where exists (select * from mylib.q q where q.k = p.k + 1)",
                  // The outer column's table is not read by the enclosing step.
                  "select k from mylib.p p where j in (select j from mylib.qi r where exists "
                  "(select * from mylib.q q where q.k = p.k))"},
                 "SQLRWI_EXSEL", 0);
  });
}

// ------------------------------------------------------------ EMA1

// E: rows per key K with dates D (ties, missing dates, a missing key);
// P as in the EXISTS tests.  Grouped selects of the table layer are off:
// "select k, max(k) ... group by k" fails there (a fault of the grouped
// read, not of the rewrite).
class RweEma : public RweExsel {
 protected:
  void SetUp() override {
    RweExsel::SetUp();
    Write("E", {"K:N", "D:N", "V:C4"},
          {{"1", "10", "a"}, {"1", "12", "b"}, {"2", "5", "c"}, {"2", "5", "d"}, {"3", ".", "e"}, {"3", "7", "f"},
           {".", "1", "g"}, {".", "2", "h"}, {"4", ".", "i"}});
    reset_ = " nogrpsel";
  }
};

TEST_F(RweEma, LatestRowPerKeySameRowsAsUnrewritten) {
  OnThread([&] {
    Differential(
        {"select k, v from mylib.e where k in (select k from mylib.e q where q.d = (select max(d) from mylib.e r where r.k = q.k))",
         "select k, v from mylib.p where k in (select k from mylib.e q where q.d = (select min(d) from mylib.e r where r.k = q.k))",
         "select k, v from mylib.p where k in (select k from mylib.e q where q.d - 1 = (select max(d) - 1 from mylib.e r where r.k = q.k))",
         "select k, v from mylib.e where k in (select k from mylib.e q where q.d = (select count(*) from mylib.e r where r.k = q.k))"},
        "SQLRWI_EMA1", 1);
  });
}

// The four statements, exactly.
TEST_F(RweEma, GeneratedTexts) {
  OnThread([&] {
    std::string log;
    Rows("select v from mylib.e where k in (select k from mylib.e q where q.d = (select max(d) from mylib.e r where r.k = q.k))",
         true, &log);
    const std::vector<std::string> want = {
        "+--[1.1]: CREATE TABLE _W000001._RWE00000001 AS SELECT r.K,MAX(r.D) AS _RWV1 from MYLIB.E r GROUP BY r.K;",
        "+--[1.2]: CREATE INDEX K ON _W000001._RWE00000001(K);",
        "+--[1.3]: CREATE TABLE _W000001._RWE00000002 AS SELECT DISTINCT q.K from MYLIB.E q, _W000001._RWE00000001 _1 "
        "where (q.D = _1._RWV1) and (q.K = _1.K) ORDER BY 1;",
        "+--[1.4]: CREATE INDEX K ON _W000001._RWE00000002(K);",
    };
    for (const std::string& w : want) EXPECT_NE(log.find(w), std::string::npos) << w << "\n" << log;
    const std::string ix2 = "Executing: CREATE INDEX K ON _W00000";
    EXPECT_NE(log.find(ix2 + "1._RWE00000001(K);"), std::string::npos) << "no index on E.K: it runs\n" << log;
    // E indexed on K, with more rows than the grouped table: the grouped
    // table's index is not made.
    EXPECT_EQ(Exec("create index k on mylib.e(k);"), 0);
    Rows("select v from mylib.e where k in (select k from mylib.e q where q.d = (select max(d) from mylib.e r where r.k = q.k))",
         true, &log);
    EXPECT_NE(log.find("+--[1.2]: CREATE INDEX K ON _W000002._RWE00000001(K);"), std::string::npos) << log;
    EXPECT_EQ(log.find(ix2 + "2._RWE00000001(K);"), std::string::npos) << log;
    EXPECT_NE(log.find(ix2 + "2._RWE00000002(K);"), std::string::npos) << log;
  });
}

// Shapes left alone: NOT IN; an aggregate over another table, correlated
// on another column, with a filter of its own or a join; a correlated IN
// subquery beside it.
TEST_F(RweEma, ShapesLeftAlone) {
  OnThread([&] {
    Differential(
        {"select k from mylib.e where k not in (select k from mylib.e q where q.d = (select max(d) from mylib.e r where r.k = q.k))",
         "select k from mylib.e where k in (select k from mylib.e q where q.d = (select max(k) from mylib.p r where r.k = q.k))",
         "select k from mylib.e where k in (select k from mylib.e q where q.k = (select max(k) from mylib.e r where r.d = q.d))",
         "select k from mylib.e where k in (select k from mylib.e q where q.d = (select max(d) from mylib.e r where r.k = q.k and r.d < 12))",
         "select k from mylib.e where k in (select k from mylib.e q where q.d = (select max(r.d) from mylib.e r, mylib.p s where r.k = q.k and s.k = r.k))"},
        "SQLRWI_EMA1", 0);
  });
}

}  // namespace sqlrwerun_test

