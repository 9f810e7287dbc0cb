// INSERT, UPDATE and DELETE run from their text over a table of the
// server's own engine (ZAVADIZ): parse, prepare, plan, code stream and the
// executor's change steps, then the table read back by a SELECT.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../qv/qvtest.h"
#include "../qv/qvyoekit.h"
#include "../ssup/vvtest.h"
#include "dagcb.h"
#include "hs.h"
#include "hsnls.h"
#include "sqlgcb.h"
#include "sqlp.h"
#include "sqlstmt.h"
#include "sqlstr.h"
#include "sqp.h"
#include "sqxstr.h"
#include "testkit.h"
#include "tkworker.h"
#include "vv.h"
#include "xdskit.h"
#include "zavkit.h"
#include "ryxoengkit.h"
#include "tsteng.h"
#include "xc.h"
#include "../../ssql/src/exec/sqxchg.h"
#include "xh.h"
#include "xo.h"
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

// Runs statements on a control block of their own.
class ChgBase : public ::testing::Test {
 protected:
  // Parses, prepares and runs `text` as a whole; `options` (an options
  // statement's text) runs first on the same control block.
  // `inspect`, when given, sees the prepared statement before it runs.
  Outcome Exec(const char* text, const char* options = nullptr,
               const std::function<void(SQL_GCB*)>& inspect = nullptr);
};

// Runs the statement under an abort buffer, as the dispatch does: the
// executor's result, or the status of an abort.
int32_t RunGuarded(SQL_GCB* gcb) {
  static thread_local jmp_buf jb;
  jmp_buf* old = nullptr;
  if (hssetabort(&jb, &old) != 0) return -100;
  volatile int32_t rc = 0;
  if (int e = setjmp(jb); e != 0) {
    rc = e;
  } else {
    rc = sqxexec(gcb, 3, 0);
  }
  hssetabort(old, nullptr);
  return rc;
}

Outcome ChgBase::Exec(const char* text, const char* options, const std::function<void(SQL_GCB*)>& inspect) {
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
    if (inspect) inspect(gcb);
    if ((out.prep & ~SQL_PRE_WARN) == 0 && gcb->codegen) out.rc = RunGuarded(gcb);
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

class Chg : public ChgBase {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(zavkit::Start(&held_, &saved_, &gcb_)); }
  void TearDown() override { zavkit::Stop(held_, saved_, gcb_); }

  // Table `name` of columns ID (number), NAME (10 characters), QTY
  // (number), row i holding i, "N<i>", i * 1.5; the library MYLIB on it.
  void MakeTable(const char* name, int32_t rows) {
    opentest::Defs d({{"ID"}, {"NAME", DA_NSCHAR, 10, "the name"}, {"QTY"}});
    std::string buf = ryxoengkit::ItemRows(d, rows);
    ASSERT_NO_FATAL_FAILURE(ryxoengkit::WriteTable(dir_.path(), name, d, buf, rows, nullptr, 64));
    if (!assigned_) {
      ASSERT_EQ(xhlasgn("MYLIB   ", "ZAVADIZ ", dir_.path().data(), (int32_t)dir_.path().size(), XH_ASG_SERVER,
                        "user=tester aclgrp=staff trust=yes"),
                0);
      assigned_ = true;
    }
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
            "9 'z         ' -nan\n");  // a missing value as the row print shows it
  r = Exec("update mylib.items set qty = 1 where id > 100;");
  EXPECT_TRUE(r.Logged("No rows were updated in MYLIB.ITEMS.")) << r.All();
  r = Exec("delete from mylib.items where id > 100;");
  EXPECT_TRUE(r.Logged("No rows were deleted from MYLIB.ITEMS.")) << r.All();
}

// What the server's engine tells and does for changes: an update open is
// shared at row level and cannot abandon; a reopen in its own kind starts
// again, another kind is not served; a point by row id makes the next get
// read that row, on an input open too; the utility open (0xC008) changes no
// rows.
TEST_F(Chg, TheServersEngineForChanges) {
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 4));
  auto open = [](int32_t mode, XO_FID** f) {
    XOPNSTR o;
    memset(&o, 0, sizeof o);
    o.name = xdskit::Name("MYLIB", "items", "DATA");
    o.opnmode = mode;
    return xoopen(f, &o);
  };
  XO_FID* f = nullptr;
  ASSERT_EQ(open(0x4008, &f), 0);
  ASSERT_EQ(xvsele(f), 0);
  int32_t can = -1;
  EXPECT_EQ(xoinfo(f, 61, &can), 0);
  EXPECT_EQ(can, 0);
  XHSHRSTR shr = {2, 7};
  EXPECT_EQ(xoinfo(f, 27, &shr), 0);
  shr = {0, 0};
  EXPECT_EQ(xoinfo(f, 26, &shr), 0);
  EXPECT_EQ(shr.shr1, 3);
  EXPECT_EQ(shr.shr2, 7);
  EXPECT_EQ(xoreopn(f, 0x4408), 0);
  EXPECT_EQ(xoreopn(f, XO_INPUT), XH_RC_NOTSUP);
  EXPECT_EQ(xoreopn(f, 0xC008), XH_RC_NOTSUP);
  char rid[16] = {'@'};
  const int64_t three = 3;
  memcpy(rid + 8, &three, 8);
  XO_PARMS pb;
  memset(&pb, 0, sizeof pb);
  pb.fileid = f;
  pb.opcode = rid;
  ASSERT_EQ(xopnt(&pb), 0);
  char* rec = nullptr;
  ASSERT_EQ(yogetn(f, &rec), 0);
  double id = 0;
  memcpy(&id, rec, 8);
  EXPECT_EQ(id, 3.0);
  char noted[16] = {};
  pb.orid = noted;
  ASSERT_EQ(xonote(&pb), 0);
  EXPECT_EQ(memcmp(noted, rid, 16), 0);
  ASSERT_EQ(yogetn(f, &rec), 0);
  memcpy(&id, rec, 8);
  EXPECT_EQ(id, 4.0) << "the read goes on after the row pointed at";
  EXPECT_EQ(xoclose(f, 1024), 0);
  // An input open is pointed the same way.
  ASSERT_EQ(open(XO_INPUT, &f), 0);
  ASSERT_EQ(xvsele(f), 0);
  pb.fileid = f;
  ASSERT_EQ(xopnt(&pb), 0);
  for (double want : {3.0, 4.0}) {
    ASSERT_EQ(yogetn(f, &rec), 0);
    memcpy(&id, rec, 8);
    EXPECT_EQ(id, want);
  }
  EXPECT_EQ(yogetn(f, &rec), XO_RC_EOD);
  EXPECT_EQ(xoclose(f, 0), 0);
  ASSERT_EQ(open(0xC008, &f), 0);
  ASSERT_EQ(xvsele(f), 0);
  ASSERT_EQ(yogetn(f, &rec), 0);
  EXPECT_LT(xodel(f), 0);
  EXPECT_EQ(xoclose(f, 0), 0);
  EXPECT_EQ(Rows("items"), "1 'N1        ' 1.5\n2 'N2        ' 3\n3 'N3        ' 4.5\n4 'N4        ' 6\n");
}

// The three forms of INSERT and their count messages.
TEST_F(Chg, InsertFormsAndTheirMessages) {
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 1));
  ASSERT_NO_FATAL_FAILURE(MakeTable("SRC", 2));
  struct Case {
    const char* text;
    int64_t nobs;
    const char* message;
  } cases[] = {
      {"insert into mylib.items values (4, 'a', 1) values (5, 'b', 2) values (6, 'c', 3);", 3,
       "3 rows were inserted into MYLIB.ITEMS."},
      {"insert into mylib.items set id = 10, name = 's', qty = 2 set id = 11, qty = 3;", 2,
       "2 rows were inserted into MYLIB.ITEMS."},
      {"insert into mylib.items select id + 100, name, qty from mylib.src where id > 100;", 0,
       "No rows were inserted into MYLIB.ITEMS."},
      {"insert into mylib.items (qty, id) select qty, id + 20 from mylib.src where id = 1;", 1,
       "1 row was inserted into MYLIB.ITEMS."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Outcome r = Exec(c.text);
    EXPECT_EQ(r.prep & ~SQL_PRE_WARN, 0) << r.All();
    EXPECT_GE(r.rc, 0) << r.All();
    EXPECT_EQ(r.nobs, c.nobs);
    EXPECT_TRUE(r.Logged(c.message)) << r.All();
  }
  EXPECT_EQ(Rows("items"),
            "1 'N1        ' 1.5\n"
            "4 'a         ' 1\n"
            "5 'b         ' 2\n"
            "6 'c         ' 3\n"
            "10 's         ' 2\n"
            "11 '          ' 3\n"
            "21 '          ' 1.5\n");
}

// The planned INSERT: its node is the root with the table in child 1; a
// SET or query form has the row map of the target columns (numbers on
// multiples of 8), a SET form its row buffer, a query form its top step in
// child 2.
TEST_F(Chg, ThePlannedInsert) {
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 1));
  ASSERT_NO_FATAL_FAILURE(MakeTable("SRC", 1));
  struct Case {
    const char* text;
    int16_t source;  // code of child 2, 0: a step node
    std::vector<int64_t> offsets;
    bool buffer;
  } cases[] = {
      {"insert into mylib.items values (1, 'a', 2);", SQL_IVAL, {}, false},
      {"insert into mylib.items set id = 1, name = 'a', qty = 2;", SQL_USET, {0, 8, 24}, true},
      {"insert into mylib.items (name, id) set name = 'a', id = 3;", SQL_USET, {0, 16}, true},
      {"insert into mylib.items select * from mylib.src;", 0, {0, 8, 24}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Read while the statement's output is captured; checked after it.
    struct Seen {
      int16_t root = 0, table = 0, source = 0;
      std::string name;
      bool step = false, buffer = false;
      std::vector<int64_t> offsets;
    } got;
    Exec(c.text, nullptr, [&](SQL_GCB* gcb) {
      SQLOP* root = gcb->sqltree;
      auto* u = root ? static_cast<SQSTEP*>(root->nodeinfo) : nullptr;
      if (!u) return;
      got.root = root->code;
      got.name = u->name;
      got.table = sqwget(root, 1) ? sqwget(root, 1)->code : 0;
      SQLOP* src = sqwget(root, 2);
      got.source = src ? src->code : 0;
      got.step = src && src->nodeinfo;
      for (int32_t i = 0; i < u->xtmpn; ++i) got.offsets.push_back(u->xtmp[i].buf_off);
      got.buffer = u->source[0] != nullptr;
    });
    EXPECT_EQ(got.root, SQL_SINS);
    EXPECT_EQ(got.name, "sqxins");
    EXPECT_EQ(got.table, SQL_TABL);
    if (c.source) {
      EXPECT_EQ(got.source, c.source);
    } else {
      EXPECT_TRUE(got.step);
    }
    EXPECT_EQ(got.offsets, c.offsets);
    EXPECT_EQ(got.buffer, c.buffer);
  }
}

// OUTOBS lets exactly n rows change, then the limit message and the count.
TEST_F(Chg, OutobsLimitsEveryChange) {
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 5));
  ASSERT_NO_FATAL_FAILURE(MakeTable("SRC", 5));
  struct Case {
    const char* text;
    const char* limit;
    const char* count;
  } cases[] = {
      {"insert into mylib.items select id + 10, name, qty from mylib.src;",
       "OUTOBS stopped the insertion after 2 rows.", "2 rows were inserted into MYLIB.ITEMS."},
      {"insert into mylib.items select id + 20, name, qty from mylib.src where id <= 2;",
       "OUTOBS stopped the insertion after 2 rows.", "2 rows were inserted into MYLIB.ITEMS."},
      {"update mylib.items set qty = 0 where id <= 5;", "OUTOBS stopped the update after 2 rows.",
       "2 rows were updated in MYLIB.ITEMS."},
      {"delete from mylib.items where id <= 5;", "OUTOBS stopped the deletion after 2 rows.",
       "2 rows were deleted from MYLIB.ITEMS."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Outcome r = Exec(c.text, "reset outobs=2;");
    EXPECT_GE(r.rc, 0) << r.All();
    EXPECT_EQ(r.nobs, 2);
    const std::string log = r.All();
    const size_t limit = log.find(c.limit), count = log.find(c.count);
    EXPECT_NE(limit, std::string::npos) << log;
    EXPECT_NE(count, std::string::npos) << log;
    EXPECT_LT(limit, count) << log;
  }
  EXPECT_EQ(Rows("items"),
            "3 'N3        ' 4.5\n"
            "4 'N4        ' 6\n"
            "5 'N5        ' 7.5\n"
            "11 'N1        ' 1.5\n"
            "12 'N2        ' 3\n"
            "21 'N1        ' 1.5\n"
            "22 'N2        ' 3\n");
}

// Under OPTIONAL the server's engine (row-level sharing, no abandon) takes
// UPDATE back row by row: the rows are buffered and rewritten after the
// scan, and no "cannot be undone" warning is given.
TEST_F(Chg, UpdateUnderOptionalIsBufferedWithBeforeImages) {
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 3));
  Outcome r = Exec("update mylib.items set qty = qty + id, name = 'u';", "reset undopolicy=optional;");
  EXPECT_EQ(r.rc, 0) << r.All();
  EXPECT_FALSE(r.Logged("cannot be undone")) << r.All();
  EXPECT_TRUE(r.Logged("3 rows were updated in MYLIB.ITEMS.")) << r.All();
  EXPECT_EQ(Rows("items"),
            "1 'u         ' 2.5\n"
            "2 'u         ' 5\n"
            "3 'u         ' 7.5\n");
}

// Buffered rewrites and before images over several work pages (spilled
// to the worker's work member): every row is found again by its id.
TEST_F(Chg, ABufferedUpdateOverManyPages) {
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 2500));
  xhdeflib("MYLIB   ");  // where the work pages spill
  Outcome r = Exec("update mylib.items set qty = id * 2, name = 'p';", "reset undopolicy=optional;");
  EXPECT_GE(r.rc, 0) << r.All();
  EXPECT_TRUE(r.Logged("2500 rows were updated in MYLIB.ITEMS.")) << r.All();
  std::string want;
  for (int i = 1; i <= 2500; ++i) want += std::to_string(i) + " 'p         ' " + std::to_string(2 * i) + "\n";
  EXPECT_TRUE(Rows("items") == want);
}

// A DELETE keeps nothing to take back: under REQUIRED an engine that
// cannot abandon the statement's changes is refused before any row goes.
TEST_F(Chg, DeleteUnderRequiredNeedsAnEngineThatAbandons) {
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 3));
  const std::string before = Rows("items");
  Outcome r = Exec("delete from mylib.items where id = 2;", "reset undopolicy=required;");
  EXPECT_LT(r.rc, 0) << r.All();
  EXPECT_TRUE(r.Logged("REQUIRED cannot be met")) << r.All();
  EXPECT_EQ(r.preprc & 0x2, 0x2);
  EXPECT_EQ(Rows("items"), before);
}

// The test engine (testkit/h/tsteng.h) as the table engine: library TLIB
// with table T of five rows (C1 number r, C2 "R<r>C2", C3 number 3r),
// answers to the undo items and injected faults set per test.
class ChgT : public ChgBase {
 protected:
  void SetUp() override {
    ASSERT_EQ(hsgblinit(), 0);
    ASSERT_EQ(vvinit(), 0);
    if (!HSGCB->nlsgcb) {
      ASSERT_EQ(hsnlsinit(), 0);
    }
    ASSERT_EQ(dainit(), 0);
    datrace(0);
    ASSERT_NO_FATAL_FAILURE(xdskit::LoadEngines("tsteng", &held_));
    ASSERT_NO_FATAL_FAILURE(xdskit::OwnLibBlock(&saved_, &gcb_));
    Reset();
    ASSERT_EQ(xhlasgn("TLIB    ", "TSTENG  ", "/t", 2, 0, nullptr), 0);
    xhdeflib("TLIB    ");  // where work pages spill
    FNAME3 fn = xdskit::Name("TLIB", "T", "DATA    ");
    XC_FID* f = nullptr;
    ASSERT_EQ(xcopen(&f, &fn, XC_OUTPUT), 0);
    ASSERT_EQ(xcclose(f, 0), 0);
  }
  void TearDown() override {
    xdskit::DropLibBlock(saved_, gcb_, true);
    Reset();
    xdskit::UnloadEngines(held_);
    daterm();
    vvterm();
  }
  TSTENG_BLOCK* B() const { return static_cast<TSTENG_BLOCK*>(held_->eng_id); }
  void Reset() {
    TSTENG_BLOCK* b = B();
    b->nrows = 5;
    b->rid_len = 0;
    b->ncols = 0;
    b->no_delete = 0;
    b->abandon = 0;
    b->shr1 = 0;
    b->grant = 0;
    b->reopen_rc = 0;
    b->fail_add = 0;
    b->fail_upd = 0;
    b->fail_del = 0;
    b->note_skew = 0;
    b->last_reopen = 0;
    b->last_disp = -1;
    b->last_nrows = -1;
    b->nrewrites = -1;
  }
  // The rows the last close of T left, as "c1 c2 c3" lines.
  std::string Left() const {
    const TSTENG_BLOCK* b = B();
    std::string out;
    for (int32_t i = 0; i < b->last_nrows && (i + 1) * 26 <= (int32_t)sizeof b->last_rows; ++i) {
      const char* r = b->last_rows + i * 26;
      double c1, c3;
      memcpy(&c1, r, 8);
      memcpy(&c3, r + 18, 8);
      std::string c2(r + 8, 10);
      c2.erase(c2.find_last_not_of(' ') + 1);
      char line[80];
      snprintf(line, sizeof line, "%g %s %g\n", c1, c2.c_str(), c3);
      out += line;
    }
    return out;
  }
  static std::string Opened(int rows = 5) {
    std::string out;
    for (int r = 1; r <= rows; ++r) out += std::to_string(r) + " R" + std::to_string(r) + "C2 " + std::to_string(3 * r) + "\n";
    return out;
  }

  XHETBL* held_ = nullptr;
  void* saved_ = nullptr;
  XH_GCB* gcb_ = nullptr;
};

// The undo mode and one-pass decision: the policy, the engine's answers to
// items 61 and 26, row-level sharing asked for (item 27 and a reopen), the
// CNTLLEV option, the update-mode reopen and a table named twice.
TEST_F(ChgT, TheUndoDecision) {
  constexpr int32_t kNone = SQX_UNDO_NONE, kReq = SQX_UNDO_REQUIRED, kOpt = SQX_UNDO_OPTIONAL;
  constexpr int32_t kFail = (int32_t)0x80001234, kLock = (int32_t)0x8004000B;
  struct Case {
    const char* what;
    int32_t policy, abandon, shr1, grant;
    bool cntllev;
    int32_t reopen_rc;
    bool twice;
    int32_t ret, mode, onepass;
    const char* message;  // a part of the one message expected, or ""
    int32_t reopen;       // the last reopen's mode, 0 none
    int32_t preprc;
  } cases[] = {
      {"none", kNone, 1, 3, 0, false, 0, false, 0, 0, 1, "The INSERT statement cannot be undone", 0, 0x1},
      {"none, named twice", kNone, 0, 0, 0, false, 0, true, 0, 0, 0, "cannot be undone", 0x4408, 0x1},
      {"required, abandons", kReq, 1, 0, 0, false, 0, false, 0, 2, 1, "", 0, 0},
      {"required, shared by rows", kReq, 0, 3, 0, false, 0, false, 0, 1, 0, "", 0x4408, 0},
      {"required, item 61 unanswered, sharing granted", kReq, -1, 0, 3, false, 0, false, 0, 1, 0, "", 0x4408, 0},
      {"required, nothing possible", kReq, 0, 0, 0, false, 0, false, 1, -1, 0, "REQUIRED cannot be met", 0x4008, 0x2},
      {"required, cntllev: not asked", kReq, 0, 0, 3, true, 0, false, 1, -1, 0, "REQUIRED cannot be met", 0, 0x2},
      {"optional, nothing possible", kOpt, 0, 0, 0, false, 0, false, 0, 0, 1, "cannot be undone", 0x4008, 0x1},
      {"optional, named twice", kOpt, 0, 0, 0, false, 0, true, 0, 0, 0, "cannot be undone", 0x4408, 0x1},
      {"required, update reopen fails", kReq, 0, 3, 0, false, kFail, false, 1, 1, 0, "cannot be opened for INSERT", 0x4408,
       0x2},
      {"optional, update reopen fails", kOpt, 0, 3, 0, false, kFail, false, 0, 0, 1, "cannot be undone", 0x4408, 0x1},
      {"required, the sharing reopen is locked", kReq, 0, 0, 3, false, kLock, false, 1, -1, 0, "", 0x4008, 0x2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    B()->abandon = c.abandon;
    B()->shr1 = c.shr1;
    B()->grant = c.grant;
    B()->reopen_rc = c.reopen_rc;
    B()->last_reopen = 0;
    XOPNSTR o;
    memset(&o, 0, sizeof o);
    o.name = xdskit::Name("TLIB", "T", "DATA");
    o.opnmode = 0x4008;
    XO_FID* fid = nullptr;
    ASSERT_EQ(xoopen(&fid, &o), 0);
    SQL_GCB* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
    memcpy(gcb->yow.tag, "SQLGCB", 6);
    ASSERT_EQ(sqlinit(gcb), 0);
    ASSERT_EQ(sqlsti(gcb), 0);
    gcb->opt.undo = c.policy;
    SQLDS ds, other;
    memset(&ds, 0, sizeof ds);
    memcpy(ds.lib, "TLIB    ", 8);
    ds.mem[0] = 'T';
    ds.memlen = 1;
    ds.type = 0x4008;
    ds.fid = fid;
    char opt[] = "cntllev=record";
    if (c.cntllev) {
      ds.opt = opt;
      ds.optlen = (int16_t)strlen(opt);
    }
    other = ds;
    other.fid = nullptr;
    gcb->sqlds.list = &ds;
    if (c.twice) ds.next = &other;
    int32_t mode = -1, onepass = -1;
    HookLines hook;
    const int32_t ret = sqxundo(gcb, &ds, "INSERT", &mode, &onepass);
    std::string log;
    for (const std::string& l : hook.Texts()) log += l + "\n";
    EXPECT_EQ(ret, c.ret) << log;
    if (c.ret == 0) {
      EXPECT_EQ(mode, c.mode) << log;
      EXPECT_EQ(onepass, c.onepass) << log;
    }
    if (*c.message) {
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
    } else {
      // None of the decision's messages (a locked reopen logs its status).
      for (const char* m : {"cannot be met", "cannot be undone", "cannot be opened"})
        EXPECT_EQ(log.find(m), std::string::npos) << log;
    }
    EXPECT_EQ(B()->last_reopen, c.reopen) << log;
    EXPECT_EQ(gcb->preprc & 0x3, c.preprc) << log;
    EXPECT_EQ(ds.type, c.reopen == 0x4408 && c.reopen_rc == 0 ? 0x4408 : 0x4008);
    EXPECT_EQ(xoclose(fid, 0), 0);
    sqlstt(gcb);
    sqlterm(gcb);
    free(gcb);
  }
}

// The summary of a change that went on past rejected rows: eight pieces
// in their order.
TEST_F(ChgT, TheSummaryOfRejectedRows) {
  struct Case {
    int32_t msg;
    int64_t attempt, reject;
    const char* text;
  } cases[] = {
      {674, 5, 1, "5 rows were to be added to TLIB.T: 1 row was rejected and 4 rows were inserted."},
      {676, 4, 2, "4 rows were to be changed in TLIB.T: 2 rows were rejected and 2 rows were updated."},
      {674, 1, 1, "1 row was to be added to TLIB.T: 1 row was rejected and 0 rows were inserted."},
      {676, 3, 1, "3 rows were to be changed in TLIB.T: 1 row was rejected and 2 rows were updated."},
  };
  for (const Case& c : cases) {
    HookLines hook;
    sqxunms(c.msg, "TLIB    ", "T", 1, c.attempt, c.reject);
    ASSERT_EQ(hook.Texts().size(), 1u);
    EXPECT_NE(hook.Texts()[0].find(c.text), std::string::npos) << hook.Texts()[0];
  }
}

// Undo modes: 1 take back row by row (REQUIRED, an engine sharing at
// row level that does not abandon), 2 abandon (an engine that does), 0
// none.
struct Mode {
  const char* name;
  int32_t abandon, shr1;
  const char* options;
};
const Mode kByRow = {"row by row", 0, 3, "reset undopolicy=required;"};
const Mode kAbandon = {"abandon", 1, 0, "reset undopolicy=required;"};

// The k-th add of an INSERT fails (k = 1, 2, 3 and the last of five SET
// rows): with undo the table is as before and the statement fails.
TEST_F(ChgT, AFailedAddLeavesTheTableAsBefore) {
  const char* insert =
      "insert into tlib.t set c1 = 11, c2 = 'a', c3 = 1 set c1 = 12, c2 = 'b', c3 = 2 "
      "set c1 = 13, c2 = 'c', c3 = 3 set c1 = 14, c2 = 'd', c3 = 4 set c1 = 15, c2 = 'e', c3 = 5;";
  for (const Mode* m : {&kByRow, &kAbandon}) {
    for (int32_t k : {1, 2, 3, 5}) {
      SCOPED_TRACE(std::string(m->name) + ", add " + std::to_string(k));
      Reset();
      B()->abandon = m->abandon;
      B()->shr1 = m->shr1;
      B()->fail_add = k;
      Outcome r = Exec(insert, m->options);
      EXPECT_LT(r.rc, 0) << r.All();
      EXPECT_EQ(Left(), Opened()) << r.All();
      EXPECT_EQ(B()->last_disp, m == &kAbandon ? 1024 : 0);
      EXPECT_EQ(r.Logged("being deleted again"), m == &kByRow) << r.All();
      EXPECT_FALSE(r.Logged("were inserted")) << r.All();
    }
  }
  // Without undo the other rows go in and the summary tells the rejected
  // one; a VALUES row also names its ordinal.
  Reset();
  B()->fail_add = 3;
  Outcome r = Exec("insert into tlib.t values (11, 'a', 1) values (12, 'b', 2) values (13, 'c', 3) values (14, 'd', 4);");
  EXPECT_EQ(r.rc, (int32_t)0x8004009C) << r.All();
  EXPECT_TRUE(r.Logged("Row 3 of the VALUES list could not be inserted.")) << r.All();
  EXPECT_TRUE(r.Logged("4 rows were to be added to TLIB.T: 1 row was rejected and 3 rows were inserted.")) << r.All();
  EXPECT_EQ(Left(), Opened() + "11 a 1\n12 b 2\n14 d 4\n");
}

// The k-th rewrite of an UPDATE fails: row by row, the rows rewritten
// before it get their old values back; without undo the others change.
TEST_F(ChgT, AFailedRewriteLeavesTheTableAsBefore) {
  const char* update = "update tlib.t set c3 = c1 * 100, c2 = 'new' where c1 <= 4;";
  for (const Mode* m : {&kByRow, &kAbandon}) {
    for (int32_t k : {1, 2, 3, 4}) {
      SCOPED_TRACE(std::string(m->name) + ", rewrite " + std::to_string(k));
      Reset();
      B()->abandon = m->abandon;
      B()->shr1 = m->shr1;
      B()->fail_upd = k;
      Outcome r = Exec(update, m->options);
      EXPECT_LT(r.rc, 0) << r.All();
      EXPECT_EQ(Left(), Opened()) << r.All();
      EXPECT_EQ(r.Logged("getting their old values back"), m == &kByRow) << r.All();
    }
  }
  // The third rewrite failing: rows 1 and 2 were rewritten, then the
  // before images go back newest first (row 3's image was taken before
  // its rewrite failed).
  Reset();
  B()->shr1 = 3;
  B()->fail_upd = 3;
  B()->nrewrites = 0;
  Outcome u = Exec(update, kByRow.options);
  EXPECT_LT(u.rc, 0) << u.All();
  EXPECT_EQ(std::vector<int64_t>(B()->rewrites, B()->rewrites + B()->nrewrites),
            std::vector<int64_t>({1, 2, 3, 2, 1}));
  B()->nrewrites = -1;
  Reset();
  B()->fail_upd = 2;
  Outcome r = Exec(update);
  EXPECT_EQ(r.rc, (int32_t)0x8004009D) << r.All();
  EXPECT_TRUE(r.Logged("4 rows were to be changed in TLIB.T: 1 row was rejected and 3 rows were updated.")) << r.All();
  EXPECT_EQ(Left(), "1 new 100\n2 R2C2 6\n3 new 300\n4 new 400\n5 R5C2 15\n");
}

// A DELETE abandons on failure only through an engine that can; message
// 694 only when the engine said it abandons.
TEST_F(ChgT, AFailedDeleteIsAbandonedWhenTheEngineCan) {
  const char* del = "delete from tlib.t where c1 <= 3;";
  for (int32_t k : {1, 2, 3}) {
    SCOPED_TRACE("delete " + std::to_string(k));
    Reset();
    B()->abandon = 1;
    B()->fail_del = k;
    Outcome r = Exec(del);
    EXPECT_LT(r.rc, 0) << r.All();
    EXPECT_EQ(B()->last_disp, 1024);
    EXPECT_EQ(Left(), Opened());
    EXPECT_TRUE(r.Logged("have been abandoned")) << r.All();
  }
  // The row the table is on is not the one the scan delivered.
  struct Case {
    int32_t abandon;
    int32_t disp;
    bool said;
  } cases[] = {{1, 1024, true}, {0, 0, false}, {-1, 1024, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("item 61: " + std::to_string(c.abandon));
    Reset();
    B()->abandon = c.abandon;
    B()->note_skew = 1;
    Outcome r = Exec(del);
    EXPECT_LT(r.rc, 0) << r.All();
    EXPECT_TRUE(r.Logged("SQXDLT: record to be deleted is not current.")) << r.All();
    EXPECT_EQ(r.Logged("have been abandoned"), c.said) << r.All();
    EXPECT_EQ(B()->last_disp, c.disp);
    EXPECT_EQ(Left(), Opened()) << "nothing was deleted";
  }
  Reset();
  Outcome r = Exec(del, "reset outobs=2;");
  EXPECT_TRUE(r.Logged("OUTOBS stopped the deletion after 2 rows.")) << r.All();
  EXPECT_TRUE(r.Logged("2 rows were deleted from TLIB.T.")) << r.All();
  EXPECT_EQ(Left(), "3 R3C2 9\n4 R4C2 12\n5 R5C2 15\n");
}

// INSERT ... SELECT from the target: buffered after the update-mode
// reopen, every query row added once.
TEST_F(ChgT, InsertSelectFromTheTargetIsBuffered) {
  Outcome r = Exec("insert into tlib.t select * from tlib.t;");
  EXPECT_GE(r.rc, 0) << r.All();
  EXPECT_TRUE(r.Logged("5 rows were inserted into TLIB.T.")) << r.All();
  EXPECT_EQ(B()->last_reopen, 0x4408);
  EXPECT_EQ(Left(), Opened() + Opened());
}

// Bad input to the change steps: an input whose column map does not start
// with a row id at offset 0 (UPDATE 522, DELETE 351, result -1), and
// actions a step does not serve (INSERT 381 and -1, UPDATE 523 and -1 (the
// open action among them), DELETE 352 and the previous result).
TEST_F(ChgT, MalformedMapsAndUnknownActions) {
  SQL_GCB* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  ASSERT_EQ(sqlinit(gcb), 0);
  ASSERT_EQ(sqlsti(gcb), 0);
  SQLSYM col, rid;
  memset(&col, 0, sizeof col);
  memset(&rid, 0, sizeof rid);
  col.symtype = SQL_SYM_VAR;
  rid.symtype = SQL_SYM_RID;
  struct Map {
    const char* what;
    SQLSYM* sym;  // entry 0, none: no map
    int64_t off;
  } maps[] = {{"no map", nullptr, 0}, {"a column first", &col, 0}, {"a row id at 8", &rid, 8}};
  struct Step {
    int16_t code;
    sqxstepfp_t fun;
    const char* message;
  } steps[] = {{SQL_SUPD, sqxupd, "does not deliver a row id first"},
               {SQL_SDEL, sqxdlt, "does not deliver a row id first"}};
  for (const Step& st : steps) {
    for (const Map& m : maps) {
      SCOPED_TRACE(std::string(st.message) + ": " + m.what);
      SQLOP* top = sqlaloc(gcb, st.code);
      SQLOP* in = sqlaloc(gcb, SQL_SRC);
      sqlset(gcb, top, 0, in);
      sqxstep(gcb, top);
      SQSTEP* v = sqxstep(gcb, in);
      v->bufleng = 32;
      if (m.sym) {
        v->xsym = static_cast<SQXSYM*>(sqlmem(gcb, sizeof(SQXSYM), 0));
        v->xsym[0].sym = m.sym;
        v->xsym[0].buf_off = m.off;
        v->xsym[0].l.leng = 16;
        v->xsymn = 1;
      }
      HookLines hook;
      EXPECT_EQ(st.fun(SQX_INIT, top, 0), 0);
      EXPECT_EQ(st.fun(-SQX_OPEN, top, 0), SQX_RC_INTERNAL);
      ASSERT_EQ(hook.Texts().size(), 1u);
      EXPECT_NE(hook.Texts()[0].find(st.message), std::string::npos) << hook.Texts()[0];
      gcb->stack = nullptr;
    }
  }
  struct Unknown {
    int16_t code;
    sqxstepfp_t fun;
    int32_t action, result;
    const char* message;
  } unknown[] = {
      {SQL_SINS, sqxins, 77, SQX_RC_INTERNAL, "The INSERT step does not serve action 77."},
      {SQL_SINS, sqxins, -SQX_GETREC, SQX_RC_INTERNAL, "The INSERT step does not serve action -3."},
      {SQL_SUPD, sqxupd, SQX_OPEN, SQX_RC_INTERNAL, "The UPDATE step does not serve action 2."},
      {SQL_SUPD, sqxupd, 77, SQX_RC_INTERNAL, "The UPDATE step does not serve action 77."},
      {SQL_SDEL, sqxdlt, 77, 6, "The DELETE step does not serve action 77."},
  };
  for (const Unknown& c : unknown) {
    SCOPED_TRACE(c.message);
    SQLOP* top = sqlaloc(gcb, c.code);
    sqlset(gcb, top, 0, sqlaloc(gcb, SQL_SRC));
    sqxstep(gcb, top);
    HookLines hook;
    EXPECT_EQ(c.fun(c.action, top, 6), c.result);
    ASSERT_EQ(hook.Texts().size(), 1u);
    EXPECT_NE(hook.Texts()[0].find(c.message), std::string::npos) << hook.Texts()[0];
  }
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
}

// Before images over several work pages (spilled to the dump file): a
// failure at the last rewrite restores every row, walking the written
// pages back from the last.
TEST_F(ChgT, AnUndoOverManyPagesRestoresEveryRow) {
  // Before images of 34 bytes: 2,500 of them take three pages.
  B()->nrows = 2500;
  B()->abandon = 0;
  B()->shr1 = 3;
  B()->fail_upd = 2500;
  Outcome r = Exec("update tlib.t set c3 = -1, c2 = 'x';", "reset undopolicy=required;");
  EXPECT_LT(r.rc, 0) << r.All();
  EXPECT_TRUE(r.Logged("getting their old values back")) << r.All();
  EXPECT_EQ(B()->last_nrows, 2500);
  // The rows the close kept (the first 157), restored last from page 1.
  EXPECT_EQ(Left(), Opened(157));
}

// The row-id list of an INSERT cannot grow (its first page cannot be
// saved to the dump file): the statement ends through the failure path,
// the rows added are taken back, nothing is written past the list.
TEST_F(ChgT, ARowIdListThatCannotGrowEndsTheInsert) {
  B()->abandon = 0;
  B()->shr1 = 3;
  B()->fail_bswrite = (int32_t)0x80077799;
  std::string text = "insert into tlib.t";
  for (int i = 1; i <= 2100; ++i) text += " values (" + std::to_string(100 + i) + ", 'v', 1)";
  text += ";";
  // Pages of 32,767 bytes hold 2,047 row ids.
  Outcome r = Exec(text.c_str(), "reset undopolicy=required buffersize=1000;");
  B()->fail_bswrite = 0;
  EXPECT_LT(r.rc, 0) << r.All();
  EXPECT_TRUE(r.Logged("No further work memory page")) << r.All();
  EXPECT_TRUE(r.Logged("being deleted again")) << r.All();
  EXPECT_EQ(Left(), Opened());
}

}  // namespace sqxchg_test
