// The native SQL driver: statuses and their texts, what prepare and
// execute accept, options kept per connection, the driver step over a
// plan (OUTOBS, padding), disconnect.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "hs.h"
#include "sqldisp.h"
#include "sqlgcb.h"
#include "sqpnat.h"
#include "sqpnattest.h"
#include "sqxstr.h"

namespace sqpnat_test {

std::string Text(const SQPTEXT& t) { return t.txt ? std::string(t.txt, (size_t)t.len) : std::string("<null>"); }

class Driver : public ProcessBlock {
 protected:
  void SetUp() override {
    ASSERT_EQ(hsgblinit(), 0);
    ProcessBlock::SetUp();
    ASSERT_EQ(sqlpassi(&mod), 0);
  }
  void TearDown() override {
    for (SQPCONNECT* c : cons) {
      EXPECT_EQ(mod.fnc.disconnect(c), 0);
      free(c);
    }
    mod.fnc.terminate(&mod);
    ProcessBlock::TearDown();
  }
  // A connected connection of the grammar; `options` run at connect.
  SQPCONNECT* Connect(int grammar = 0, const char* options = nullptr) {
    auto* c = static_cast<SQPCONNECT*>(calloc(1, sizeof(SQPCONNECT)));
    c->grammar = grammar;
    c->encoding_cei = -1;
    if (options) {
      c->options.txt = const_cast<char*>(options);
      c->options.len = (int32_t)strlen(options);
    }
    cons.push_back(c);
    EXPECT_EQ(mod.fnc.connect(c), 0) << Text(c->sqlxmsg);
    return c;
  }
  int32_t Exec(SQPCONNECT* c, const char* text) {
    std::string t = text;
    return mod.fnc.execute(c, t.data(), (int32_t)t.size());
  }
  int32_t Prep(SQPCONNECT* c, const char* text, void** stmt, int32_t* nvar) {
    std::string t = text;
    return mod.fnc.prepare(c, t.data(), (int32_t)t.size(), stmt, nvar);
  }

  sqpnattest::World world;
  SQPMODULE mod{};
  std::vector<SQPCONNECT*> cons;
};

TEST_F(Driver, TableFilledSparesLeft) {
  SQPMODULE m{};
  m.fnc.spare1 = reinterpret_cast<int32_t (*)(SQPCONNECT*, char*)>(1);
  ASSERT_EQ(sqlpassi(&m), 0);
  EXPECT_NE(m.fnc.connect, nullptr);
  EXPECT_NE(m.fnc.interrupt, nullptr);
  EXPECT_EQ(m.fnc.spare1, reinterpret_cast<int32_t (*)(SQPCONNECT*, char*)>(1));
  EXPECT_EQ(m.fnc.spare3, nullptr);
  EXPECT_EQ(m.fnc.isselect("select a from t;", 15), 0);
  EXPECT_EQ(m.fnc.isexecute("update t set a=1;", 17), 0);
}

// setrc: the code as signed decimal, the message text, both inside the
// connection's native state.
TEST_F(Driver, StatusTexts) {
  SQPCONNECT* c = Connect();
  EXPECT_EQ(setrc(c, SQL_RC_STMTERR), SQL_RC_STMTERR);
  EXPECT_EQ(Text(c->sqlxrc), "-2147221392");
  EXPECT_GT(c->sqlxmsg.len, 0);
  EXPECT_EQ(c->sqlxmsg.txt[c->sqlxmsg.len], '\0');
  EXPECT_NE(c->sqlxmsg.txt[c->sqlxmsg.len - 1], ' ');
  auto* ec = static_cast<ESPCON*>(c->engine);
  EXPECT_EQ(c->sqlxrc.txt, ec->crc);
  EXPECT_EQ(c->sqlxmsg.txt, ec->cmsg);
  EXPECT_EQ(setrc(c, 0), 0);
  EXPECT_EQ(Text(c->sqlxrc), "0");
  EXPECT_EQ(c->sqlxmsg.len, 0);
  EXPECT_STREQ(c->sqlxmsg.txt, "");
}

TEST_F(Driver, WhatExecuteAndPrepareAccept) {
  SQPCONNECT* c = Connect();
  const struct {
    const char* text;
    bool prepare;
    int32_t rc;
  } cases[] = {
      {"", false, 0},
      {"   ", false, 0},
      {"", true, SQL_RC_STMTERR},
      {"  ", true, SQL_RC_STMTERR},
      {"select a from t;", false, SQL_RC_EXECQUERY},
      {"update t set a=1;", true, SQL_RC_PREPNOTQ},
      {"selec a from t;", false, SQL_RC_STMTERR},
      {"selec a from t;", true, SQL_RC_STMTERR},
      {"grant select on t to u;", false, SQL_RC_STMTERR},
  };
  for (const auto& k : cases) {
    void* st = reinterpret_cast<void*>(1);
    int32_t nvar = -1;
    int32_t rc = k.prepare ? Prep(c, k.text, &st, &nvar) : Exec(c, k.text);
    EXPECT_EQ(rc, k.rc) << k.text;
    EXPECT_EQ(Text(c->sqlxrc), std::to_string((long)rc)) << k.text;
    EXPECT_EQ(c->sqlxmsg.len > 0, rc != 0) << k.text;
    if (k.prepare) {
      EXPECT_EQ(st, nullptr) << k.text;
      EXPECT_EQ(nvar, 0) << k.text;
    }
  }
}

// Options an executed statement sets stay for the same connection, and only
// for it: with NOEXEC an UPDATE compiles and does not run.
TEST_F(Driver, OptionsStayWithTheirConnection) {
  using sqpnattest::Script;
  SQPCONNECT* a = Connect();
  SQPCONNECT* b = Connect();
  ASSERT_EQ(Exec(a, "reset noexec;"), 0);
  EXPECT_EQ(a->stmttype, 18);
  EXPECT_EQ(Exec(a, "update t set x=1;"), 0);
  EXPECT_EQ(a->stmttype, 6);
  EXPECT_EQ(Script::calls, 0);
  EXPECT_EQ(Exec(b, "update t set x=1;"), 0);
  EXPECT_EQ(Script::calls, 1);
  // A failing statement does not drop them.
  EXPECT_EQ(Exec(a, "selec;"), SQL_RC_STMTERR);
  EXPECT_EQ(Exec(a, "update t set x=1;"), 0);
  EXPECT_EQ(Script::calls, 1);
  // Given at connect, they are in force from the first statement.
  SQPCONNECT* c = Connect(0, "reset noexec;");
  EXPECT_EQ(Exec(c, "delete from t;"), 0);
  EXPECT_EQ(c->stmttype, 7);
  EXPECT_EQ(Script::calls, 1);
  // Kinds other than those counted for auditing are 0.
  EXPECT_EQ(Exec(c, "insert into t set x=1;"), 0);
  EXPECT_EQ(c->stmttype, 0);
}

// A query from prepare to destroy through the real pipeline: its rows
// come through the driver step, under the connection's OUTOBS.
TEST_F(Driver, PreparedQueryDeliversItsRows) {
  using sqpnattest::Script;
  SQPCONNECT* c = Connect();
  const struct {
    const char* options;
    int rows;
    int want;
  } cases[] = {{"reset outobs=2;", 5, 2}, {"reset outobs=0;", 5, 0}, {"reset outobs;", 3, 3},
               {"reset noexec;", 3, 0}};
  for (const auto& k : cases) {
    ASSERT_EQ(Exec(c, k.options), 0) << k.options;
    Script::produced = 0;
    Script::rows = k.rows;
    void* st = nullptr;
    int32_t nvar = 0;
    ASSERT_EQ(Prep(c, "select y, x from t;", &st, &nvar), 0) << Text(c->sqlxmsg);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(nvar, 2);
    char cbuf[6];
    double nbuf = 0;
    SQPNAME names[2]{};
    ASSERT_EQ(mod.fnc.describe(st, names), 0);
    EXPECT_EQ(names[0].type, 2);
    EXPECT_EQ(names[0].len, 3);
    EXPECT_EQ(std::string(names[0].sname.name, (size_t)names[0].sname.len), "y");
    EXPECT_EQ(std::string(names[0].dname.name, (size_t)names[0].dname.len), "y");
    EXPECT_EQ(std::string(names[0].label.text, (size_t)names[0].label.len), "Why not");
    EXPECT_EQ(std::string(names[0].format.name, 32), "$CHAR" + std::string(27, ' '));
    EXPECT_EQ(names[0].format.namelen, 5);
    EXPECT_EQ(names[0].format.wid, 4);
    EXPECT_EQ(names[0].informat.namelen, 0);
    EXPECT_EQ(names[1].type, 1);
    EXPECT_EQ(names[1].len, 8);
    EXPECT_EQ(std::string(names[1].sname.name, (size_t)names[1].sname.len), "x");
    EXPECT_EQ(names[1].label.len, 0);
    EXPECT_EQ(std::string(names[1].informat.name, 4), "BEST");
    EXPECT_EQ(names[1].informat.namelen, 4);
    EXPECT_EQ(names[1].informat.wid, 12);
    EXPECT_EQ(names[1].informat.ndec, 2);
    // The caller's areas: a character column wider than its value.
    names[0].len = 6;
    names[0].data = cbuf;
    names[1].data = &nbuf;
    int got = 0;
    int32_t rc;
    while ((rc = mod.fnc.fetch(st, 0)) == 0) {
      ++got;
      EXPECT_EQ(std::string(cbuf, 6), "abc   ");
      EXPECT_EQ(nbuf, got);
    }
    EXPECT_EQ(rc, SQL_RC_ENDDATA) << k.options;
    EXPECT_EQ(got, k.want) << k.options;
    EXPECT_EQ(mod.fnc.destroy(st), 0);
    EXPECT_EQ(Text(c->sqlxrc), "0");
    ASSERT_EQ(Exec(c, "reset exec;"), 0);
  }
}

// On an ODBC connection a statement other than a query runs at once in
// prepare, which leaves no statement behind.
TEST_F(Driver, PrepareRunsOtherStatementsOnGrammarOne) {
  SQPCONNECT* c = Connect(1, "reset noexec;");
  void* st = reinterpret_cast<void*>(1);
  int32_t nvar = -1;
  EXPECT_EQ(Prep(c, "update t set x=1;", &st, &nvar), 0);
  EXPECT_EQ(st, nullptr);
  EXPECT_EQ(nvar, 0);
  EXPECT_EQ(Text(c->sqlxrc), "0");
}

// A statement that fails to prepare keeps the connection's pass-through
// state with the connection.
TEST_F(Driver, FailingPrepareKeepsPassThroughState) {
  SQPCONNECT* c = Connect();
  auto* ec = static_cast<ESPCON*>(c->engine);
  int marker = 0;
  ec->sqpstr = &marker;
  void* st = nullptr;
  int32_t nvar = 0;
  EXPECT_EQ(Prep(c, "select a from t;", &st, &nvar), SQL_RC_STMTERR);
  EXPECT_EQ(ec->sqpstr, &marker);
  EXPECT_EQ(Exec(c, "reset noexec;"), 0);
  EXPECT_EQ(ec->sqpstr, &marker);
  EXPECT_NE(c->flags & SQP_CON_PRESERVE, 0);
  // A failed statement does not forget the connections either.
  EXPECT_EQ(Exec(c, "selec;"), SQL_RC_STMTERR);
  EXPECT_NE(c->flags & SQP_CON_PRESERVE, 0);
  ec->sqpstr = nullptr;  // nothing real to end at disconnect
}

// Disconnect deassigns every recorded libref, releases the native state and
// leaves no status text pointing into it.
TEST_F(Driver, DisconnectReleasesLibrefsAndState) {
  SQPCONNECT* c = Connect();
  ASSERT_EQ(SaveLibref(c, "LIBA    "), 0);
  ASSERT_EQ(SaveLibref(c, "LIBB"), 0);
  ASSERT_NE(c->liblist, nullptr);
  EXPECT_EQ(std::string(c->liblist->libref, 8), "LIBB    ");
  EXPECT_EQ(std::string(c->liblist->next->libref, 8), "LIBA    ");
  EXPECT_EQ(mod.fnc.disconnect(c), 0);
  EXPECT_EQ(c->liblist, nullptr);
  EXPECT_EQ(c->engine, nullptr);
  EXPECT_EQ(c->sqlxrc.txt, nullptr);
  EXPECT_EQ(mod.fnc.disconnect(c), 0);  // a second one is nothing
}

// ------------------------------------------------------------ driver step

// A plan whose top step hands out `rows` rows of (character 3, number).
struct FakePlan {
  static int produced;
  static int rows;
  static int32_t Step(int32_t action, SQLOP* op, int32_t) {
    auto* s = static_cast<SQSTEP*>(op->nodeinfo);
    if (action != SQX_GETREC) return 0;
    if (produced >= rows) return SQX_RC_EOF;
    ++produced;
    memcpy(s->buf, "ab", 2);  // the rest of the column is whatever was there
    s->buf[2] = 'c';
    double v = produced;
    memcpy(s->buf + 8, &v, 8);
    return 0;
  }
};
int FakePlan::produced = 0;
int FakePlan::rows = 0;

class DriverStep : public Driver {
 protected:
  // A statement of the connection whose plan is the fake one, opened as
  // prepare opens it, its columns described into `names`.
  ESPSTMT* Open(SQPCONNECT* c, int rows, int64_t outobs, uint64_t opt = 0) {
    FakePlan::produced = 0;
    FakePlan::rows = rows;
    ESPSTMT* st = espnewst(c);
    SQL_GCB* gcb = &st->gcb;
    memcpy(gcb->yow.tag, "ESPT  ", 6);
    EXPECT_EQ(sqlinit(gcb), 0);
    EXPECT_EQ(sqlsti(gcb), 0);
    st->doneinit = 1;
    gcb->opt.restriction.outobs = outobs;
    gcb->opt.opt |= opt;
    SQLOP* root = sqlaloc(gcb, SQL_SSEL);
    SQLOP* top = sqlaloc(gcb, SQL_SSEL);
    sqlset(gcb, root, -1, top);
    gcb->sqltree = root;
    SQSTEP* d = sqxstep(gcb, root);
    d->fun = select_driver;
    d->stephook = gcb;
    SQSTEP* s = sqxstep(gcb, top);
    s->fun = FakePlan::Step;
    s->bufleng = 16;
    s->xsymn = 2;
    s->xsym = static_cast<SQXSYM*>(sqlmem(gcb, 2 * sizeof(SQXSYM), 0));
    s->xsym[0].l = {0, 0, 3, 2};
    s->xsym[0].buf_off = 0;
    s->xsym[1].l = {8, 0, 8, 1};
    s->xsym[1].buf_off = 8;
    EXPECT_EQ(sqxexec(gcb, 1, 1), 0);
    st->needterm = 1;
    st->src = s;
    names[0].type = 2;
    names[0].len = 6;
    names[0].data = cbuf;
    names[1].type = 1;
    names[1].len = 8;
    names[1].data = &nbuf;
    st->name = names;
    return st;
  }
  // Fetches until the end; the rows' numbers.
  std::vector<double> FetchAll(ESPSTMT* st, int32_t* last) {
    std::vector<double> got;
    for (int i = 0; i < 20; ++i) {
      memset(cbuf, '#', sizeof cbuf);
      *last = mod.fnc.fetch(st, 0);
      if (*last != 0) break;
      EXPECT_EQ(std::string(cbuf, 6), "abc   ");
      got.push_back(nbuf);
    }
    return got;
  }
  SQPNAME names[2]{};
  char cbuf[8];
  double nbuf = 0;
};

TEST_F(DriverStep, RowsPaddedAndLimitedByOutobs) {
  SQPCONNECT* c = Connect();
  const struct {
    int rows;
    int64_t outobs;
    std::vector<double> want;
  } cases[] = {
      {3, -1, {1, 2, 3}},
      {3, 0, {}},
      {3, 1, {1}},
      {3, 2, {1, 2}},
      {3, 5, {1, 2, 3}},
      {0, -1, {}},
  };
  for (const auto& k : cases) {
    ESPSTMT* st = Open(c, k.rows, k.outobs);
    int32_t last = 0;
    EXPECT_EQ(FetchAll(st, &last), k.want) << k.rows << " rows, outobs " << k.outobs;
    EXPECT_EQ(last, SQL_RC_ENDDATA);
    EXPECT_EQ(mod.fnc.destroy(st), 0);
    EXPECT_EQ(Text(c->sqlxrc), "0");
  }
}

TEST_F(DriverStep, NoexecFetchEndsAtOnce) {
  SQPCONNECT* c = Connect();
  ESPSTMT* st = Open(c, 3, -1, SQL_OPT_NOEXEC);
  int32_t last = 0;
  EXPECT_TRUE(FetchAll(st, &last).empty());
  EXPECT_EQ(last, SQL_RC_ENDDATA);
  EXPECT_EQ(FakePlan::produced, 0);
  EXPECT_EQ(mod.fnc.destroy(st), 0);
}

// A row delivered after a compile error was flagged is refused.
TEST_F(DriverStep, RowAfterAnErrorIsRefused) {
  SQPCONNECT* c = Connect();
  ESPSTMT* st = Open(c, 3, -1);
  st->gcb.preprc |= SQL_PRE_ERROR;
  EXPECT_EQ(mod.fnc.fetch(st, 0), SQL_RC_ROWAFTERR);
  EXPECT_EQ(Text(c->sqlxrc), "-2147221383");
  EXPECT_EQ(mod.fnc.destroy(st), 0);
}

TEST_F(DriverStep, UnknownActionIsAnError) {
  SQPCONNECT* c = Connect();
  ESPSTMT* st = Open(c, 1, -1);
  HookLines hook;
  EXPECT_EQ(select_driver(77, st->gcb.sqltree, 0), SQX_RC_ERROR);
  bool seen = false;
  for (const auto& l : hook.Texts()) seen |= l.find("esptdrv: unrecognized action 77.") != std::string::npos;
  EXPECT_TRUE(seen);
  EXPECT_EQ(mod.fnc.destroy(st), 0);
}

// With PRINTLOG the texts reach the server log with every password and
// connection option masked, whatever the statement.
TEST_F(Driver, PrintLogMasksSecrets) {
  SQPCONNECT* c = Connect(0, "reset printlog;");
  const struct {
    const char* text;
    bool prepare;
    const char* shown;
    const char* secret;
  } cases[] = {
      {"connect to odbc as x (dsn=s user=bob password=s3cret);", false,
       "Execute SQL(connect to odbc as x (xxxxxxxx);)", "s3cret"},
      // A connection text in the other system's own form is not shown at
      // all.
      {"connect to ora as o (scott/tig3r@db);", false, "Execute SQL(connect to ora as o (xxxxxxxx);)", "tig3r"},
      {"libref x engopt=\"passwd='pw9' path=p\";", false, "passwd=xxxxxxxx path=p", "pw9"},
      {"connect to x (pw=abc def", false, "Execute SQL Parse Failure(connect to x (xxxxxxxx)", "abc"},
      {"execute (set pwd=k77) by x;", false, "pwd=xxxxxxxx", "k77"},
      {"select a from t where pw='r5';", true, "Prepare Select SQL(select a from t where pw=xxxxxxxx;)", "r5"},
      {"selec a from t(read=r6);", true, "Prepare Select SQL Parse Failure(selec a from t(read=xxxxxxxx);)", "r6"},
  };
  for (const auto& k : cases) {
    testing::internal::CaptureStdout();
    void* st = nullptr;
    int32_t nvar = 0;
    if (k.prepare)
      Prep(c, k.text, &st, &nvar);
    else
      Exec(c, k.text);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(k.shown), std::string::npos) << out;
    EXPECT_EQ(out.find(k.secret), std::string::npos) << out;
  }
}

// interrupt, called while execute runs a statement, reaches that statement,
// which then answers that it did not run whole; afterwards nothing is
// linked for it.
SQPMODULE* gMod = nullptr;
SQPCONNECT* gCon = nullptr;
int gSeen = -1;
TEST_F(Driver, InterruptReachesTheExecutingStatement) {
  SQPCONNECT* c = Connect();
  gMod = &mod;
  gCon = c;
  gSeen = -1;
  sqpnattest::Script::during = [](SQL_GCB* gcb) {
    EXPECT_EQ(gcb->interrupt, 0);
    gMod->fnc.interrupt(gCon);
    gSeen = gcb->interrupt;
  };
  EXPECT_EQ(Exec(c, "delete from t;"), SQL_RC_STMTERR);
  EXPECT_EQ(gSeen, 1);
  EXPECT_EQ(c->parallel.stlist, nullptr);
  sqpnattest::Script::during = nullptr;
}

// interrupt reaches the statement execute is running.
TEST_F(Driver, InterruptFlagsTheRunningStatement) {
  SQPCONNECT* c = Connect();
  ESPSTMT* st = espnewst(c);
  c->parallel.stlist = st;
  EXPECT_EQ(mod.fnc.interrupt(c), 0);
  EXPECT_EQ(st->gcb.interrupt, 1);
  c->parallel.stlist = nullptr;
  cleanst(st, 1);
}

}  // namespace sqpnat_test
