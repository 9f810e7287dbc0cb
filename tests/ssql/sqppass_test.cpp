// Pass-through connections through the test driver modules tstsqp and
// tstsqpn (testkit/h/tstsqp.h), loaded by the engine loader from the
// build's engine directory: CONNECT, EXECUTE, DISCONNECT, CONNECTION TO,
// the module's life, and what reaches the logs.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "hs.h"
#include "sqldisp.h"
#include "sqlgcb.h"
#include "sqp.h"
#include "sqpnat.h"
#include "sqplog.h"
#include "sqpnattest.h"
#include "testkit.h"
#include "tsteng.h"
#include "tstsqp.h"
#include "vv.h"
#include "xh.h"

namespace sqppass_test {

std::string EngineDir() { return testkit::BuildDir() + "/engines"; }

// The counters of a loaded driver module; `loaded` false when it is not.
struct Stats {
  bool loaded = false;
  TSTSQP_STATS s{};
};
Stats Module(const char* name) {
  Stats r;
  void* h = dlopen((EngineDir() + "/" + name + ".so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return r;
  auto fn = reinterpret_cast<tstsqp_stats_t>(dlsym(h, "tstsqp_stats"));
  if (fn) {
    fn(&r.s);
    r.loaded = true;
  }
  dlclose(h);
  return r;
}

int Count(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const auto& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

class PassThrough : public ProcessBlock {
 protected:
  void SetUp() override {
    ASSERT_EQ(hsgblinit(), 0);
    ProcessBlock::SetUp();
    setenv("ENGINEPATH", EngineDir().c_str(), 1);
    setenv("ENGINELIST", "TSTSQP TSTSQPN TSTENG", 1);
    ASSERT_EQ(sqlpassi(&mod), 0);
    con = static_cast<SQPCONNECT*>(calloc(1, sizeof(SQPCONNECT)));
    con->encoding_cei = -1;
    ASSERT_EQ(mod.fnc.connect(con), 0);
  }
  void TearDown() override {
    if (con) {
      EXPECT_EQ(mod.fnc.disconnect(con), 0);
      free(con);
    }
    mod.fnc.terminate(&mod);
    EXPECT_FALSE(Module("tstsqp").loaded);
    EXPECT_FALSE(Module("tstsqpn").loaded);
    unsetenv("ENGINEPATH");
    unsetenv("ENGINELIST");
    ProcessBlock::TearDown();
  }
  // execute on the connection; the lines it logged in `lines`.
  int32_t Exec(const char* text, std::vector<std::string>* lines = nullptr) {
    HookLines hook;
    std::string t = text;
    int32_t rc = mod.fnc.execute(con, t.data(), (int32_t)t.size());
    if (lines) *lines = hook.Texts();
    return rc;
  }
  SQPSTR* State() { return static_cast<SQPSTR*>(static_cast<ESPCON*>(con->engine)->sqpstr); }
  // The open connections of the connection's pass-through state.
  int Connections() {
    int n = 0;
    if (SQPSTR* s = State())
      for (SQPMODULE* m = s->mod; m; m = m->next)
        for (SQPCONNECT* c = m->con; c; c = c->next) ++n;
    return n;
  }
  int Modules() {
    int n = 0;
    if (SQPSTR* s = State())
      for (SQPMODULE* m = s->mod; m; m = m->next) ++n;
    return n;
  }

  sqpnattest::World world;
  SQPMODULE mod{};
  SQPCONNECT* con = nullptr;
};

// Aliases compare in any case, and CONNECT without AS uses the DBMS name.
TEST_F(PassThrough, AnAliasInUseIsRefused) {
  ASSERT_EQ(Exec("connect to tstsqp as x;"), 0);
  std::vector<std::string> lines;
  EXPECT_EQ(Exec("connect to tstsqpn as X;", &lines), SQL_RC_STMTERR);
  EXPECT_EQ(Count(lines, "CONNECT TO tstsqpn AS X: a connection of that name is open already."), 1);
  EXPECT_FALSE(Module("tstsqpn").loaded);
  EXPECT_EQ(Exec("connect to tstsqpn;"), 0);
  EXPECT_EQ(Exec("connect to tstsqp as TSTSQPN;"), SQL_RC_STMTERR);
  EXPECT_EQ(Connections(), 2);
  EXPECT_NE(con->flags & SQP_CON_PRESERVE, 0);
}

// Two aliases share one load of the module; the module goes with its last
// connection, and each connection record with its connection.
TEST_F(PassThrough, TheModuleLivesWhileItHasConnections) {
  ASSERT_EQ(Exec("connect to tstsqp as a (first);"), 0);
  ASSERT_EQ(Exec("connect to tstsqp as b (second);"), 0);
  Stats s = Module("tstsqp");
  ASSERT_TRUE(s.loaded);
  EXPECT_EQ(s.s.entries, 1);
  EXPECT_EQ(s.s.engtests, 1);
  EXPECT_EQ(s.s.open_connections, 2);
  EXPECT_STREQ(s.s.last_connect, "second");
  EXPECT_EQ(Modules(), 1);
  EXPECT_EQ(Exec("disconnect from A;"), 0);
  s = Module("tstsqp");
  ASSERT_TRUE(s.loaded);
  EXPECT_EQ(s.s.disconnects, 1);
  EXPECT_EQ(s.s.terminates, 0);
  EXPECT_EQ(Connections(), 1);
  EXPECT_EQ(Exec("disconnect from b;"), 0);
  EXPECT_FALSE(Module("tstsqp").loaded);
  EXPECT_EQ(Modules(), 0);
  // The alias is free again.
  EXPECT_EQ(Exec("connect to tstsqp as a;"), 0);
  EXPECT_EQ(Module("tstsqp").s.entries, 1);  // a new load
}

// Statuses of the driver: a warning passes, an error fails the statement;
// one already reported is not logged again.  A failed CONNECT leaves no
// connection and keeps its module.
TEST_F(PassThrough, DriverStatuses) {
  std::vector<std::string> lines;
  EXPECT_EQ(Exec("connect to tstsqp as f (fail);", &lines), SQL_RC_STMTERR);
  EXPECT_EQ(Connections(), 0);
  EXPECT_TRUE(Module("tstsqp").loaded);
  EXPECT_EQ(Module("tstsqp").s.open_connections, 0);
  EXPECT_EQ(Exec("connect to tstsqp as f (reported);", &lines), SQL_RC_STMTERR);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(Exec("connect to tstsqp as f (warn);"), 0);
  EXPECT_EQ(Connections(), 1);
  const struct {
    const char* text;
    int32_t rc;
    bool logged;
  } cases[] = {
      {"execute (fine) by f;", 0, false},
      {"execute (warn) by f;", 0, true},
      {"execute (fail) by f;", SQL_RC_STMTERR, true},
      {"execute (reported) by f;", SQL_RC_STMTERR, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(Exec(k.text, &lines), k.rc) << k.text;
    EXPECT_EQ(!lines.empty(), k.logged) << k.text;
    EXPECT_EQ(Connections(), 1) << k.text;  // a failed EXECUTE keeps its connection
  }
  EXPECT_EQ(Module("tstsqp").s.executes, 4);
}

// EXECUTE of a query is refused before it reaches the driver; EXECUTE BY
// a name without a connection opens one implicitly and reuses it.
TEST_F(PassThrough, ExecuteByAName) {
  std::vector<std::string> lines;
  EXPECT_EQ(Exec("execute ( (select * from t) ) by tstsqp;", &lines), SQL_RC_STMTERR);
  EXPECT_EQ(Count(lines, "EXECUTE does not run a query"), 1);
  EXPECT_EQ(Module("tstsqp").s.executes, 0);
  EXPECT_EQ(Connections(), 1);  // opened before the text was refused
  EXPECT_EQ(Exec("execute (update t set a=1) by tstsqp;"), 0);
  EXPECT_EQ(Exec("execute (delete t) by TSTSQP;"), 0);
  Stats s = Module("tstsqp");
  EXPECT_EQ(s.s.connects, 1);
  EXPECT_EQ(s.s.executes, 2);
  EXPECT_STREQ(s.s.last_execute, "delete t");
  EXPECT_EQ(Connections(), 1);
}

// Names that are not a usable driver: message 624 naming them, the
// statement fails, nothing stays loaded.  DISCONNECT of an unknown name
// makes no state.
TEST_F(PassThrough, NamesThatAreNoDriver) {
  const char* names[] = {"nosuch", "tsteng" /* a table engine: no engtest */, "tstsqpx"};
  XHETBL* t = nullptr;
  ASSERT_EQ(yheload("TSTENG  ", &t), 0);
  const int32_t loads = t->usage_cnt;  // other tests of the program may hold it too
  for (const char* n : names) {
    std::vector<std::string> lines;
    std::string text = std::string("connect to ") + n + ";";
    EXPECT_EQ(Exec(text.c_str(), &lines), SQL_RC_STMTERR) << n;
    EXPECT_EQ(Count(lines, std::string("The pass-through driver ") + n + " cannot be loaded."), 1) << n;
    std::string exe = std::string("execute (x) by ") + n + ";";
    EXPECT_EQ(Exec(exe.c_str()), SQL_RC_STMTERR) << n;
    EXPECT_EQ(Modules(), 0) << n;
  }
  EXPECT_EQ(t->usage_cnt, loads);  // every load above was given back
  yheunld(t);
  // An allowed name outside the list: refused by the loader.
  setenv("ENGINELIST", "TSTSQPN", 1);
  EXPECT_EQ(Exec("connect to tstsqp;"), SQL_RC_STMTERR);
  EXPECT_FALSE(Module("tstsqp").loaded);
  ESPCON* ec = static_cast<ESPCON*>(con->engine);
  ec->sqpstr = nullptr;
  std::vector<std::string> lines;
  EXPECT_EQ(Exec("disconnect from z;", &lines), SQL_RC_STMTERR);
  EXPECT_EQ(Count(lines, "No pass-through connection is named z."), 1);
}

// The connection text reaches the driver and no log: not the statement's
// debug print, not PRINTLOG, not the tree of a CONNECTION TO.
TEST_F(PassThrough, ConnectionTextsAreNeverShown) {
  ASSERT_EQ(Exec("reset _sqp _rslv printlog;"), 0);
  testing::internal::CaptureStdout();
  std::vector<std::string> lines;
  EXPECT_EQ(Exec("connect to tstsqp as c (scott/s3cret@db user=u password=p4ss);", &lines), 0);
  void* st = nullptr;
  int32_t nvar = 0;
  std::string q = "select * from connection to c (select a from t);";
  std::vector<std::string> more;
  {
    HookLines hook;
    mod.fnc.prepare(con, q.data(), (int32_t)q.size(), &st, &nvar);
    more = hook.Texts();
  }
  if (st) mod.fnc.destroy(st);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_STREQ(Module("tstsqp").s.last_connect, "scott/s3cret@db user=u password=p4ss");
  EXPECT_EQ(Count(lines, "NOTE: CONNECT this one."), 1);
  lines.insert(lines.end(), more.begin(), more.end());
  EXPECT_GT(Count(lines, "EXTL"), 0);
  lines.push_back(out);
  for (const auto& l : lines)
    for (const char* secret : {"s3cret", "p4ss", "scott"}) EXPECT_EQ(l.find(secret), std::string::npos) << l;
}

// prepare of a query; its status and the lines it logged.  The statement
// is destroyed again at once.
int32_t PrepareOnce(SQPMODULE* mod, SQPCONNECT* con, const std::string& text, std::vector<std::string>* lines,
                    int* open_statements = nullptr) {
  HookLines hook;
  std::string t = text;
  void* st = nullptr;
  int32_t nvar = 0;
  int32_t rc = mod->fnc.prepare(con, t.data(), (int32_t)t.size(), &st, &nvar);
  if (open_statements) *open_statements = Module("tstsqp").s.open_statements;
  if (st) mod->fnc.destroy(st);
  if (lines) *lines = hook.Texts();
  return rc;
}

// A CONNECTION TO is a table of the query: named by its alias (else
// NO-NAME), its columns those the driver describes, its driver statement
// open while the query is and destroyed with it.
TEST_F(PassThrough, ConnectionToMakesATable) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"select q.b, a from connection to tstsqp (select a, b from t) as q;", true},
      {"select * from connection to tstsqp (select a, b from t) q;", true},
      {"select r.b from connection to tstsqp (select a, b from t) as q;", false},
      {"select c from connection to tstsqp (select a, b from t);", false},
      {"select b from connection to tstsqp ( (Select a, b from t) );", true},
  };
  for (const auto& k : cases) {
    std::vector<std::string> lines;
    int open = -1;
    int32_t rc = PrepareOnce(&mod, con, k.text, &lines, &open);
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    EXPECT_EQ(rc >= 0, k.ok) << k.text << " " << rc << "\n" << all;
    if (k.ok) {
      EXPECT_EQ(open, 1) << k.text;
    }
    EXPECT_EQ(Module("tstsqp").s.open_statements, 0) << k.text;
  }
  Stats s = Module("tstsqp");
  EXPECT_EQ(s.s.prepares, 5);
  EXPECT_EQ(s.s.describes, 5);
  EXPECT_EQ(s.s.connects, 1);  // implicit, then reused: same (empty) text
  EXPECT_EQ(Connections(), 1);
  // The query's own connection serves later statements.
  EXPECT_EQ(Exec("disconnect from tstsqp;"), 0);
}

// Two CONNECTION TO of one name share one implicit connection, unless the
// module keeps its connections apart.
TEST_F(PassThrough, ImplicitConnectionsAreShared) {
  for (const char* m : {"tstsqp", "tstsqpn"}) {
    std::string q = std::string("select * from connection to ") + m + " (select a from t) as p, connection to " + m +
                    " (select b from t) as q;";
    EXPECT_GE(PrepareOnce(&mod, con, q, nullptr), 0) << m;
  }
  EXPECT_EQ(Module("tstsqp").s.connects, 1);
  EXPECT_EQ(Module("tstsqpn").s.connects, 2);
  // An explicit connection is found by its alias, whatever its text.
  ASSERT_EQ(Exec("connect to tstsqp as k (some=text);"), 0);
  EXPECT_GE(PrepareOnce(&mod, con, "select * from connection to k (select a from t);", nullptr), 0);
  EXPECT_EQ(Module("tstsqp").s.connects, 2);
}

// Texts that are not queries, drivers that fail, too many tables.
TEST_F(PassThrough, ConnectionToRefusals) {
  std::vector<std::string> lines;
  EXPECT_LT(PrepareOnce(&mod, con, "select * from connection to tstsqp (update t set a=1);", &lines), 0);
  EXPECT_EQ(Count(lines, "CONNECTION TO needs a query"), 1);
  EXPECT_EQ(Module("tstsqp").s.prepares, 0);
  EXPECT_LT(PrepareOnce(&mod, con, "select * from connection to tstsqp (select failprep from t);", &lines), 0);
  EXPECT_LT(PrepareOnce(&mod, con, "select * from connection to nosuch (select a from t);", &lines), 0);
  EXPECT_EQ(Count(lines, "The pass-through driver nosuch cannot be loaded."), 1);
  // Seventeen tables: the seventeenth and the eighteenth are refused, with
  // one message.
  std::string q = "select * from ";
  for (int i = 0; i < 18; ++i) {
    if (i) q += ", ";
    q += "connection to tstsqp (select c" + std::to_string(i) + " from t) as t" + std::to_string(i);
  }
  q += ";";
  int before = Module("tstsqp").s.prepares;
  EXPECT_LT(PrepareOnce(&mod, con, q, &lines), 0);
  EXPECT_EQ(Count(lines, "at most 16 tables"), 1);
  EXPECT_EQ(Module("tstsqp").s.prepares - before, 16);
  EXPECT_EQ(Module("tstsqp").s.open_statements, 0);
}

SQLOP* FindCode(SQLOP* t, int code) {
  if (!t) return nullptr;
  if (t->code == code) return t;
  for (int32_t i = 0; i < sqlnarg(t); ++i)
    if (SQLOP* f = FindCode(sqwget(t, i), code)) return f;
  return nullptr;
}

// A column-name list of another length than the query's columns is a
// warning (message 626); its names replace the driver's, in order.  A
// statement that made its own pass-through state ends its connections.
TEST_F(PassThrough, ColumnNamesGivenForATable) {
  ESPSTMT* st = espnewst(con);
  std::string text = "select * from connection to tstsqp (select a, b from t) as q;";
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  ASSERT_EQ(parse_string(con, st, buf.data(), nullptr, 0), 0);
  SQL_GCB* gcb = &st->gcb;
  gcb->sqltree = gcb->yow.tree;
  SQLOP* extr = FindCode(gcb->sqltree, SQL_EXTR);
  ASSERT_NE(extr, nullptr);
  SQLOP* list = sqlaloc(gcb, SQL_OBJ);
  SQLOP* z = sqlaloc(gcb, SQL_NAME);
  z->u.vleaf.name[0] = 'Z';
  z->u.vleaf.namelen = 1;
  sqlset(gcb, list, -1, z);
  sqlset(gcb, extr, 4, list);
  std::vector<std::string> lines;
  {
    HookLines hook;
    EXPECT_EQ(sqprsem(gcb, extr), 1);
    EXPECT_EQ(sqprsem(gcb, extr), 1);  // rewritten once only
    sqprslv(gcb, extr);
    lines = hook.Texts();
  }
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  EXPECT_EQ(Count(lines, "The column names given for pass-through table q do not match its columns in number."), 1)
      << all;
  EXPECT_EQ(gcb->preprc & (SQL_PRE_WARN | SQL_PRE_ERROR), SQL_PRE_WARN);
  SQLOP* e = sqwget(extr, 1);
  ASSERT_EQ(e->code, SQL_EXTL);
  auto* tab = static_cast<SQPTABLE*>(e->u.ext.table);
  ASSERT_NE(tab, nullptr);
  ASSERT_EQ(tab->nvar, 2);
  EXPECT_EQ(std::string(tab->name[0].sname.name, (size_t)tab->name[0].sname.len), "Z");
  EXPECT_EQ(std::string(tab->name[1].sname.name, (size_t)tab->name[1].sname.len), "B");
  EXPECT_EQ(tab->tag, 1);
  EXPECT_EQ(sqlnarg(sqwget(extr, 0)), 2);  // a symbol per column
  EXPECT_LE(sqlnarg(extr), 4);             // the list is gone
  EXPECT_EQ(Module("tstsqp").s.open_statements, 1);
  EXPECT_EQ(State(), nullptr);  // the statement's own state
  cleanst(st, 1);
  EXPECT_FALSE(Module("tstsqp").loaded);
}

// DISCONNECT of a connection an open query reads through is refused: the
// query's driver statement and the module stay.
TEST_F(PassThrough, AConnectionInUseStays) {
  ASSERT_EQ(Exec("connect to tstsqp as u;"), 0);
  std::string t = "select * from connection to u (select a from t);";
  void* st = nullptr;
  int32_t nvar = 0;
  ASSERT_GE(mod.fnc.prepare(con, t.data(), (int32_t)t.size(), &st, &nvar), 0);
  std::vector<std::string> lines;
  EXPECT_EQ(Exec("disconnect from u;", &lines), SQL_RC_STMTERR);
  EXPECT_EQ(Count(lines, "Connection u is read by an open query"), 1);
  EXPECT_EQ(Connections(), 1);
  EXPECT_EQ(mod.fnc.destroy(st), 0);
  EXPECT_EQ(Module("tstsqp").s.open_statements, 0);
  EXPECT_EQ(Exec("disconnect from u;"), 0);
  EXPECT_FALSE(Module("tstsqp").loaded);
}

// LIBREF: the option text is the connection's default, a blank and the
// ENGOPT text; the engine is ENGNAME or the connection's default; the
// libref is recorded upper-cased for the connection's end, and never
// assigned as the server's own.
TEST_F(PassThrough, LibrefOptionTextAndEngine) {
  con->defeng = const_cast<char*>("TSTENG  ");
  const struct {
    const char* defopts;
    const char* text;
    const char* libref;
    const char* options;
  } cases[] = {
      {"", "libref l1 engname=tsteng engopt='TRACE';", "L1      ", "TRACE"},
      {"ROOT=r", "libref l2 engname=TstEng engopt='TRACE';", "L2      ", "ROOT=r TRACE"},
      {"ROOT=r", "libref l3 engname=tsteng;", "L3      ", "ROOT=r"},
      {"ROOT=r", "libref l4;", "L4      ", "ROOT=r"},
      {"ROOT=r", "libref Lib5 engopt='';", "LIB5    ", "ROOT=r "},
  };
  XHETBL* eng = nullptr;
  ASSERT_EQ(yheload("TSTENG  ", &eng), 0);
  auto* b = static_cast<TSTENG_BLOCK*>(eng->eng_id);
  for (const auto& k : cases) {
    con->deflibopts = {(int32_t)strlen(k.defopts), const_cast<char*>(k.defopts)};
    b->last_asgbits = -1;
    ASSERT_EQ(Exec(k.text), 0) << k.text;
    EXPECT_EQ(b->last_asgbits.load(), 0) << k.text;
    XHLINFO info{};
    memcpy(info.libname, k.libref, 8);
    ASSERT_EQ(xhlinfo(&info), 0) << k.text;
    EXPECT_EQ(std::string(info.engname, 8), "TSTENG  ") << k.text;
    EXPECT_STREQ(info.conn_string, k.options) << k.text;
    ASSERT_NE(con->liblist, nullptr);
    EXPECT_EQ(std::string(con->liblist->libref, 8), k.libref) << k.text;
  }
  // The server's own assignments carry the bit the LIBREF never does.
  ASSERT_EQ(xhlasgn("SRV     ", "TSTENG  ", nullptr, 0, XH_ASG_SERVER, ""), 0);
  EXPECT_EQ(b->last_asgbits.load(), XH_ASG_SERVER);
  xhldasn("SRV     ");
  // A failed assignment records nothing.
  SQPLIBREF* head = con->liblist;
  EXPECT_NE(Exec("libref l6 engname=nosuch;"), 0);
  EXPECT_EQ(con->liblist, head);
  EXPECT_EQ(mod.fnc.disconnect(con), 0);
  for (const auto& k : cases) {
    XHLINFO info{};
    memcpy(info.libname, k.libref, 8);
    EXPECT_NE(xhlinfo(&info), 0) << k.libref;
  }
  free(con);
  con = nullptr;
  yheunld(eng);
}

// ------------------------------------------------------------ parallel blocks

class Block : public PassThrough {
 protected:
  void SetUp() override {
    PassThrough::SetUp();
    con->maxthreads = 2;
    con->defeng = const_cast<char*>("TSTENG  ");
    ASSERT_EQ(sqpmakelog(SQP_LOG_MEMORY, &con->log), 0);
    ASSERT_EQ(con->log->mt.setattr(con->log, SQP_LOGATTR_SIZE, 65536), 0);
  }
  void TearDown() override {
    sqpnattest::Script::during = nullptr;
    CloseLog();
    PassThrough::TearDown();
  }
  // END on the connection with its log pushed, as the request handler
  // pushes it: the status and the log's text.
  int32_t End(std::string* text) {
    con->log->mt.pushlog(con->log);
    std::string t = "end async operation;";
    int32_t rc = mod.fnc.execute(con, t.data(), (int32_t)t.size());
    con->log->mt.poplog(con->log);
    char* buf = nullptr;
    int32_t n = con->log->mt.getlog(con->log, nullptr, 0, &buf);
    *text = n > 0 && buf ? std::string(buf) : std::string();
    return rc;
  }
  // Runs `body` on a thread of the thread service, as a client's request
  // thread is one: the workers of a block share its pool.
  void OnRequestThread(const std::function<void()>& body) {
    pthread_t tid{};
    auto run = [](void* arg) -> void* {
      (*static_cast<const std::function<void()>*>(arg))();
      return nullptr;
    };
    ASSERT_EQ(vvcthrl(nullptr, 0, run, const_cast<std::function<void()>*>(&body), 0, &tid, VV_OWNFMT | VV_OWNLIBREF), 0);
    pthread_join(tid, nullptr);
  }
  void CloseLog() {
    if (!con) return;
    if (con->log) con->log->mt.closelog(con->log);
    con->log = nullptr;
  }
};

int Occurs(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Three changes with two workers at most: each runs, each is reported in
// queue order, and END sums them up.
TEST_F(Block, ThreeChangesAreRunAndReported) {
  OnRequestThread([&] {
    EXPECT_EQ(Exec("begin async operation;"), 0);
    EXPECT_EQ(Exec("begin async operation;"), 0);  // a second BEGIN is nothing
    EXPECT_EQ(con->parallel.inblock, 1);
    EXPECT_NE(con->flags & SQP_CON_PRESERVE, 0);
    for (const char* t : {"update t set x=1;", "update t set x=2;", "update t set x=3;"}) EXPECT_EQ(Exec(t), 0) << t;
    EXPECT_GE(con->parallel.runningthreads, 1);
    EXPECT_LE(con->parallel.runningthreads, 2);
    EXPECT_EQ(con->parallel.stmtcnt, 3);
    std::string log;
    EXPECT_EQ(End(&log), 0);
    EXPECT_EQ(con->parallel.inblock, 0);
    EXPECT_EQ(Occurs(log, "Report of the parallel block:"), 1);
    EXPECT_EQ(Occurs(log, "It succeeded."), 3);
    EXPECT_EQ(Occurs(log, "3 statements: 3 succeeded, 0 failed."), 1);
    size_t a = log.find("x=1"), b = log.find("x=2"), c = log.find("x=3");
    EXPECT_TRUE(a < b && b < c) << log;
    EXPECT_GE(sqpnattest::Script::calls.load(), 3);
    // END without BEGIN writes nothing.
    EXPECT_EQ(End(&log), 0);
    EXPECT_EQ(log, "");
    CloseLog();
  });
}

// One worker at most: every statement waits for it, none starts another.
TEST_F(Block, NoMoreWorkersThanAllowed) {
  OnRequestThread([&] {
    con->maxthreads = 1;
    ASSERT_EQ(Exec("begin async operation;"), 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Exec("update t set x=1;"), 0);
    EXPECT_EQ(con->parallel.runningthreads, 1);
    std::string log;
    EXPECT_EQ(End(&log), 0);
    EXPECT_EQ(Occurs(log, "6 statements: 6 succeeded, 0 failed."), 1);
    CloseLog();
  });
}

// Refused at queueing: a query and a CONNECT fail at once and are reported
// failed by END, which fails; an empty text is not queued; the CONNECT's
// own message is merged into the connection's log.
TEST_F(Block, RefusedStatements) {
  OnRequestThread([&] {
    ASSERT_EQ(Exec("begin async operation;"), 0);
    EXPECT_EQ(Exec("select * from t;"), SQL_RC_EXECQUERY);
    EXPECT_EQ(Exec("connect to tstsqp as q (user=u password=hid3);"), SQL_RC_EXECQUERY);
    EXPECT_EQ(Exec("  ;"), 0);
    EXPECT_EQ(Exec("selec x;"), SQL_RC_STMTERR);
    EXPECT_EQ(Exec("update t set x=1;"), 0);
    EXPECT_EQ(con->parallel.stmtcnt, 4);
    std::string log;
    EXPECT_EQ(End(&log), SQP_RC_REPORTED);
    EXPECT_EQ(Occurs(log, "It failed."), 3) << log;
    EXPECT_EQ(Occurs(log, "It succeeded."), 1) << log;
    EXPECT_EQ(Occurs(log, "4 statements: 1 succeeded, 3 failed."), 1) << log;
    EXPECT_EQ(Occurs(log, "CONNECT TO cannot run inside a parallel block."), 1) << log;
    EXPECT_EQ(log.find("hid3"), std::string::npos) << log;
    EXPECT_FALSE(Module("tstsqp").loaded);
    CloseLog();
  });
}

// What each worker saw of libref L1 while running a statement.
std::mutex gSeenMu;
std::vector<std::pair<pthread_t, bool>> gSeenLib;
std::atomic<int> gHold{0};
std::atomic<int> gHolding{0};
void SeeLibref(SQL_GCB* gcb) {
  const char* text = gcb->sqltext ? gcb->sqltext : "";
  if (strstr(text, "x=1")) {
    gHolding = 1;
    while (gHold.load()) usleep(1000);
  }
  XHLINFO info{};
  memcpy(info.libname, "L1      ", 8);
  bool known = xhlinfo(&info) == 0;
  std::lock_guard<std::mutex> g(gSeenMu);
  gSeenLib.emplace_back(pthread_self(), known);
}

// A LIBREF in a block is assigned by the workers started after it, and by
// none started before it.
TEST_F(Block, ALibrefIsKnownToLaterWorkers) {
  OnRequestThread([&] {
    gSeenLib.clear();
    gHold = 1;
    gHolding = 0;
    sqpnattest::Script::during = SeeLibref;
    ASSERT_EQ(Exec("begin async operation;"), 0);
    ASSERT_EQ(Exec("update t set x=1;"), 0);  // the first worker holds on to it
    while (!gHolding.load()) usleep(1000);
    ASSERT_EQ(Exec("libref l1 engname=tsteng;"), 0);
    ASSERT_EQ(Exec("update t set x=2;"), 0);  // waits: no worker is free
    ASSERT_EQ(Exec("update t set x=3;"), 0);  // one waits already: a second worker
    EXPECT_EQ(con->parallel.runningthreads, 2);
    EXPECT_EQ(con->parallel.stmtcnt, 3);  // the LIBREF is not counted
    // The first worker holds until the second has run a statement.
    for (int i = 0; i < 20000; ++i) {
      {
        std::lock_guard<std::mutex> g(gSeenMu);
        if (!gSeenLib.empty()) break;
      }
      usleep(1000);
    }
    gHold = 0;
    std::string log;
    EXPECT_EQ(End(&log), 0);
    EXPECT_EQ(Occurs(log, "3 statements: 3 succeeded, 0 failed."), 1) << log;
    EXPECT_EQ(log.find("libref"), std::string::npos) << log;
    std::lock_guard<std::mutex> g(gSeenMu);
    ASSERT_FALSE(gSeenLib.empty());
    pthread_t first = pthread_t{};
    bool have = false;
    for (const auto& s : gSeenLib)
      if (!s.second) first = s.first, have = true;
    ASSERT_TRUE(have);  // the first worker never knew L1
    int later = 0;
    for (const auto& s : gSeenLib) {
      if (pthread_equal(s.first, first)) {
        EXPECT_FALSE(s.second);
      } else {
        EXPECT_TRUE(s.second);
        ++later;
      }
    }
    EXPECT_GT(later, 0);
    // The request thread never had it.
    XHLINFO info{};
    memcpy(info.libname, "L1      ", 8);
    EXPECT_NE(xhlinfo(&info), 0);
    CloseLog();
  });
}

// Pass-through statements run in a block one at a time on the connection's
// state, which the connection has again after END.
TEST_F(Block, PassThroughInABlock) {
  OnRequestThread([&] {
    ASSERT_EQ(Exec("begin async operation;"), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Exec("execute (update t) by tstsqp;"), 0);
    std::string log;
    EXPECT_EQ(End(&log), 0) << log;
    EXPECT_EQ(Connections(), 1);
    EXPECT_EQ(Module("tstsqp").s.executes, 4);
    EXPECT_EQ(Module("tstsqp").s.connects, 1);
    CloseLog();
  });
}

// A connection that goes with its block open ends the block first: the
// queued statements still run.
TEST_F(Block, DisconnectEndsAnOpenBlock) {
  OnRequestThread([&] {
    ASSERT_EQ(Exec("begin async operation;"), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Exec("execute (update t) by tstsqp;"), 0);
    CloseLog();
    EXPECT_EQ(mod.fnc.disconnect(con), 0);
    EXPECT_EQ(Module("tstsqp").loaded, false);
    free(con);
    con = nullptr;
  });
}

TEST(IsSelect, Table) {
  const struct {
    const char* text;
    int32_t isselect;
  } cases[] = {
      {"select*from t", 0}, {"SELECT 1", 0},   {"(select a", 0},  {"  ((Select", 0}, {"select", 0},
      {"selection", 1},     {"selec", 1},      {"selects a", 1},  {"update t", 1},   {"", 1},
      {"12 select x", 0},   {"sel ect", 1},    {"\nSeLeCt\t", 0},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(sqpissl(k.text, (int32_t)strlen(k.text)), k.isselect) << k.text;
    EXPECT_EQ(sqpisex(k.text, (int32_t)strlen(k.text)), 1 - k.isselect) << k.text;
  }
  EXPECT_EQ(sqpissl("select", 3), 1);  // only the length counts
  EXPECT_EQ(sqpissl(nullptr, 5), 1);
}

}  // namespace sqppass_test
