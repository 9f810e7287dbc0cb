// INSERT, UPDATE and DELETE run from their text over a table of the
// server's own engine (ZAVADIZ): parse, prepare, plan, code stream and the
// executor's change steps, then the table read back by a SELECT.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../qv/qvtest.h"
#include "../qv/qvyoekit.h"
#include "../ssup/vvtest.h"
#include "dagcb.h"
#include "hsnls.h"
#include "sqlgcb.h"
#include "sqlp.h"
#include "sqlstmt.h"
#include "sqlstr.h"
#include "sqp.h"
#include "sqxstr.h"
#include "testkit.h"
#include "vv.h"
#include "xdskit.h"
#include "xh.h"
#include "yp.h"

namespace sqxchg_test {

// What a statement run gives back.
struct Outcome {
  int32_t prep = -1;  // sqlprep's result
  int32_t rc = 0;     // sqxexec's
  int64_t nobs = -1;
  int32_t preprc = 0;
  std::string printed;
  std::vector<std::string> log;
  bool Logged(const std::string& part) const {
    for (const std::string& l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string All() const {
    std::string s;
    for (const std::string& l : log) s += l + "\n";
    return s;
  }
};

class Chg : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(hsgblinit(), 0);
    ASSERT_EQ(vvinit(), 0);
    if (!HSGCB->nlsgcb) {
      ASSERT_EQ(hsnlsinit(), 0);
    }
    ASSERT_EQ(dainit(), 0);
    datrace(0);
    setenv("ENGINEPATH", xdskit::EngineDir().c_str(), 1);
    setenv("ENGINELIST", "ZAVADIZ", 1);
    ASSERT_EQ(yheload("ZAVADIZ ", &held_), 0);
    ASSERT_NO_FATAL_FAILURE(xdskit::OwnLibBlock(&saved_, &gcb_));
  }
  void TearDown() override {
    xdskit::DropLibBlock(saved_, gcb_, true);
    yheunld(held_);
    unsetenv("ENGINEPATH");
    unsetenv("ENGINELIST");
    daterm();
    vvterm();
  }

  // Table `name` of columns ID (number), NAME (10 characters), QTY
  // (number), row i holding i, "N<i>", i * 1.5; the library MYLIB on it.
  void MakeTable(const char* name, int32_t rows) {
    libtest::LibReq r(dir_.path());
    r.create = 1;
    DA_LIB* lp = nullptr;
    ASSERT_GE(dagtlib(r.get(), &lp), 0);
    opentest::Defs d({{"ID"}, {"NAME", DA_NSCHAR, 10, "the name"}, {"QTY"}});
    std::string buf((size_t)rows * (size_t)d.rowlen, ' ');
    for (int32_t i = 1; i <= rows; ++i) {
      char* row = &buf[(size_t)(i - 1) * (size_t)d.rowlen];
      double id = i, qty = i * 1.5;
      memcpy(row, &id, 8);
      std::string nm = "N" + std::to_string(i);
      memcpy(row + 8, nm.data(), nm.size());
      memcpy(row + 18, &qty, 8);
    }
    DA_OPNSTR o = testkit::DataRequest(name, DA_OMOUTPUT);
    PSTOKEN owner = testkit::TestToken("tester", "staff");
    memcpy(o.owner_token, owner.tok, sizeof owner.tok);
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &o, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    if (rows > 0) {
      ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), rows));
    }
    ASSERT_EQ(f->head.mt.closefid(f), 0);
    EXPECT_EQ(dafrlib(lp), 0);
    if (!assigned_) {
      ASSERT_EQ(xhlasgn("MYLIB   ", "ZAVADIZ ", dir_.path().data(), (int32_t)dir_.path().size(), 0,
                        "user=tester aclgrp=staff trust=yes"),
                0);
      assigned_ = true;
    }
  }

  // Parses, prepares and runs `text` as a whole; `options` (an options
  // statement's text) runs first on the same control block.
  Outcome Exec(const char* text, const char* options = nullptr) {
    Outcome out;
    SQL_GCB* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
    memcpy(gcb->yow.tag, "SQLGCB", 6);
    EXPECT_EQ(sqlinit(gcb), 0);
    EXPECT_EQ(sqlsti(gcb), 0);
    SQLPinit(gcb);
    HookLines hook;
    testkit::CaptureStdout captured;
    auto one = [&](const char* t, bool run) {
      std::vector<char> buf(t, t + strlen(t) + 1);
      int32_t more = -1, synerr = -1;
      sqlstmt(gcb, buf.data(), &more, &synerr, nullptr);
      EXPECT_EQ(synerr, 0) << t;
      gcb->sqltree = gcb->yow.tree;
      if (!run) {
        sqpopt(gcb);
        sqlstt(gcb);
        EXPECT_EQ(sqlsti(gcb), 0);
        return;
      }
      out.prep = sqlprep(gcb, 0);
      if (getenv("CHGTREE")) {
        sqltrep(gcb, gcb->sqltree);
        SQLOP* root = gcb->sqltree;
        for (SQLOP* c : {root, sqwget(root, 0), sqwget(root, 2)}) {
          auto* st = c ? static_cast<SQSTEP*>(c->nodeinfo) : nullptr;
          if (!st) continue;
          fprintf(stderr, "step %d %.8s bufleng %ld xsymn %d xtmpn %d\n", c->code, st->name, (long)st->bufleng, st->xsymn, st->xtmpn);
          for (int i = 0; i < st->xsymn; ++i) {
            SQXSYM& x = st->xsym[i];
            fprintf(stderr, "  xsym %d kind %d var %d off %ld leng %d type %d\n", i, x.sym ? x.sym->symtype : -1, x.sym ? x.sym->var : -1, (long)x.buf_off, x.l.leng, x.l.type);
          }
        }
      }
      if ((out.prep & ~SQL_PRE_WARN) == 0 && gcb->codegen) out.rc = sqxexec(gcb, 3, 0);
      out.nobs = gcb->nobs;
      out.preprc = gcb->preprc;
      sqlclos(gcb, 0);
      sqlstt(gcb);
    };
    if (options) one(options, false);
    one(text, true);
    out.printed = captured.Finish();
    out.log = hook.Texts();
    sqlterm(gcb);
    free(gcb);
    return out;
  }

  // The rows of MYLIB.<table> as "id name qty" lines, in stored order.
  std::string Rows(const char* table) {
    std::string q = std::string("select id, name, qty from mylib.") + table + ";";
    Outcome r = Exec(q.c_str());
    std::string rows, line;
    size_t at = 0;
    const std::string& p = r.printed;
    while (at < p.size()) {
      size_t e = p.find('\n', at);
      if (e == std::string::npos) e = p.size();
      std::string l = p.substr(at, e - at);
      at = e + 1;
      if (l == "TUPLE:") {
        if (!line.empty()) rows += line + "\n";
        line.clear();
        continue;
      }
      size_t v = l.find_first_not_of(' ');
      if (v == std::string::npos) continue;
      size_t sp = l.find("  ", v);
      std::string val = sp == std::string::npos ? "" : l.substr(sp + 2);
      line += (line.empty() ? "" : " ") + val;
    }
    if (!line.empty()) rows += line + "\n";
    return rows;
  }

  XHETBL* held_ = nullptr;
  void* saved_ = nullptr;
  XH_GCB* gcb_ = nullptr;
  bool assigned_ = false;
  testkit::TempDir dir_;
};

// INSERT VALUES, UPDATE and DELETE over a server table, each read back by
// a SELECT through the same pipeline; the count messages.
TEST_F(Chg, ChangesRunFromTheirTextAndASelectSeesThem) {
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 3));
  Outcome r = Exec("insert into mylib.items values (7, 'x', 1.5) values (8, 'yy', 2);");
  EXPECT_EQ(r.rc, 0) << r.All();
  EXPECT_EQ(r.nobs, 2);
  EXPECT_TRUE(r.Logged("2 rows were inserted into MYLIB.ITEMS.")) << r.All();
  EXPECT_TRUE(r.Logged("The INSERT statement cannot be undone")) << r.All();
  r = Exec("insert into mylib.items values (9, 'z', .);");
  EXPECT_TRUE(r.Logged("1 row was inserted into MYLIB.ITEMS.")) << r.All();
  r = Exec("update mylib.items set qty = qty * 10, name = 'new' where id >= 2 and id <= 3;");
  EXPECT_EQ(r.rc, 0) << r.All();
  EXPECT_TRUE(r.Logged("2 rows were updated in MYLIB.ITEMS.")) << r.All();
  r = Exec("delete from mylib.items where id = 1 or id = 8;");
  EXPECT_EQ(r.rc, 0) << r.All();
  EXPECT_TRUE(r.Logged("2 rows were deleted from MYLIB.ITEMS.")) << r.All();
  EXPECT_EQ(Rows("items"),
            "2 'new       ' 30\n"
            "3 'new       ' 45\n"
            "7 'x         ' 1.5\n"
            "9 'z         ' .\n");
  r = Exec("update mylib.items set qty = 1 where id > 100;");
  EXPECT_TRUE(r.Logged("No rows were updated in MYLIB.ITEMS.")) << r.All();
  r = Exec("delete from mylib.items where id > 100;");
  EXPECT_TRUE(r.Logged("No rows were deleted from MYLIB.ITEMS.")) << r.All();
}

}  // namespace sqxchg_test
