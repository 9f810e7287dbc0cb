// The server's own table engine reaching a library of another server over
// TCP (platform/engine/ryxoremote.h): a real worker started by the parent
// stand-in serves the library; the same table of cases run through the
// in-process path and through the TCP path over one directory gives the
// same rows and statuses, and both give the rows the table holds.  Bad
// option texts and a server that goes away mid-read answer statuses.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../platform/engine/ryxoeng.h"
#include "../../platform/engine/ryxoremote.h"
#include "../e2e/e2ekit.h"
#include "../qv/qvtest.h"
#include "../qv/qvyoekit.h"
#include "dagcb.h"
#include "dalib.h"
#include "dauio.h"
#include "dautl.h"
#include "hs.h"
#include "hsnls.h"
#include "sqlstr.h"
#include "testkit.h"
#include "tkopen.h"
#include "tktable.h"
#include "tkwhere.h"
#include "tcpkit.h"
#include "tkworker.h"
#include "vv.h"
#include "whgs.h"
#include "xd.h"
#include "xdskit.h"
#include "xh.h"
#include "xo.h"
#include "xv.h"
#include "yp.h"

namespace ryxoengtcp_test {

constexpr int32_t kRowLen = 26;  // ID (8), NAME (10), QTY (8)

class Tcp : public tcpkit::EngineTest {
 protected:
  // Table `name` of the user TESTER made by table storage: row i holds
  // ID i, NAME "N<(i + 1) / 2>" (rows 2k - 1 and 2k share a name) and QTY
  // i * 1.5; its bytes in *out.
  void MakeTable(const char* name, int32_t rows, std::string* out) {
    ASSERT_NO_FATAL_FAILURE(Eng::MakeTable(name, rows, out, true));
  }
};

using ryxoengkit::Input;
using ryxoengkit::Member;
using ryxoengkit::Members;

double Num(const std::string& row, size_t at) {
  double v;
  memcpy(&v, row.data() + at, 8);
  return v;
}

// One case of the table: what is set on an input open of `member`, then
// what is read.
struct Case {
  const char* what;
  const char* member = "ORDERS";
  int32_t threads = 0;            // xosthcnt before the WHERE (0: none)
  const char* where = nullptr;    // "le30": ID <= 30; "damaged": a cut clause; "tree": not the server's
  std::vector<int32_t> by, keep;  // BY order, keep list
  std::vector<int64_t> numbers;   // rows read by number instead of a sequential read
  bool asset = false;             // rows compared as a set (several evaluation threads)
  bool byfirst = false;           // the BY order set before the keep list
};

// What a case gave: the status of each step and the records read.
struct Outcome {
  int32_t open = -1, set = 0, end = 0;
  std::vector<int32_t> reads;  // by number
  std::vector<std::string> rows;
  bool operator==(const Outcome& o) const {
    return open == o.open && set == o.set && end == o.end && reads == o.reads && rows == o.rows;
  }
};

std::string Show(const Outcome& o) {
  char b[128];
  snprintf(b, sizeof b, "open 0x%x set 0x%x end 0x%x rows %zu reads", (unsigned)o.open, (unsigned)o.set,
           (unsigned)o.end, o.rows.size());
  std::string s = b;
  for (int32_t r : o.reads) s += " " + std::to_string(r);
  return s;
}

const std::string& ClauseLe30() {
  static const std::string text = testkit::WhEncode(
      testkit::WhOp(SQL_CLE, {testkit::WhName("ID", 8, 1), testkit::WhNum(30)}));
  return text;
}

Outcome RunCase(const char* libref, const Case& c) {
  Outcome out;
  XOPNSTR o = Input(libref, c.member);
  XO_FID* f = nullptr;
  out.open = xoopen(&f, &o);
  if (out.open != 0) return out;
  EXPECT_EQ(xvsele(f), 0);
  size_t len = kRowLen;
  auto order = [&] {
    if (c.by.empty()) return;
    std::vector<int32_t> by = c.by;
    int32_t answer = (int32_t)by.size();
    EXPECT_EQ(xoordr(f, 6, (int32_t)by.size(), by.data(), &answer), 0);
  };
  if (c.byfirst) order();
  if (!c.keep.empty()) {
    std::vector<int32_t> keep = c.keep;
    len = 0;
    for (int32_t k : keep) len += k == 2 ? 10 : 8;
    EXPECT_EQ(xokeep(f, keep.data(), (int32_t)keep.size()), 0);
  }
  if (!c.byfirst) order();
  if (c.threads > 0) {
    EXPECT_EQ(xosthcnt(f, c.threads), 0);
  }
  if (c.where) {
    const std::string le30 = ClauseLe30();
    const std::string damaged = le30.substr(0, 20) + std::string(15, '\x7f');
    const std::string& text = strcmp(c.where, "damaged") == 0 ? damaged : le30;
    RYXOENG_WHERE w = {{'R', 'X', 'W', 'H'}, (int32_t)text.size(), text.data()};
    // Without the tag the pointer is a statement's tree, here nothing the
    // server evaluates.
    if (strcmp(c.where, "tree") == 0) memcpy(w.tag, "NOPE", 4);
    out.set = xowset(f, reinterpret_cast<XOWOP*>(&w));
  }
  char* rec = nullptr;
  if (!c.numbers.empty()) {
    for (int64_t n : c.numbers) {
      char rid[16];
      EXPECT_EQ(xon2rid(f, n, rid), 0);
      int32_t rc = xogetr(f, rid, &rec);
      out.reads.push_back(rc);
      if (rc == 0) out.rows.emplace_back(rec, len);
    }
  } else {
    while ((out.end = yogetn(f, &rec)) == 0) out.rows.emplace_back(rec, len);
  }
  if (c.asset) std::sort(out.rows.begin(), out.rows.end());
  EXPECT_EQ(xoclose(f, 0), 0);
  return out;
}

// The rows of `rows` ordered by `by` (equal keys in stored order), the
// first `upto` of them, cut to the kept columns.
std::vector<std::string> Expected(const std::string& rows, const std::vector<int32_t>& by,
                                  const std::vector<int32_t>& keep, int32_t upto, const std::vector<int64_t>& gone) {
  static const size_t kPos[] = {0, 8, 18}, kLen[] = {8, 10, 8};
  std::vector<std::string> all;
  for (size_t i = 0; i < rows.size() / kRowLen && (int32_t)i < upto; ++i)
    if (std::find(gone.begin(), gone.end(), (int64_t)i + 1) == gone.end())
      all.push_back(rows.substr(i * kRowLen, kRowLen));
  std::stable_sort(all.begin(), all.end(), [&](const std::string& a, const std::string& b) {
    for (int32_t c : by) {
      const size_t k = (size_t)(c < 0 ? -c : c) - 1;
      const bool less = k == 1 ? a.substr(8, 10) < b.substr(8, 10) : Num(a, kPos[k]) < Num(b, kPos[k]);
      const bool more = k == 1 ? a.substr(8, 10) > b.substr(8, 10) : Num(a, kPos[k]) > Num(b, kPos[k]);
      if (less || more) return c < 0 ? more : less;
    }
    return false;
  });
  for (std::string& r : all) {
    if (keep.empty()) break;
    std::string k;
    for (int32_t c : keep) k += r.substr(kPos[c - 1], kLen[c - 1]);
    r = k;
  }
  return all;
}

// The table of cases gives the same rows and statuses through both
// paths, and the rows are the table's: in stored order, through a WHERE
// on one and on four evaluation threads (as sets), in BY order, with a
// keep list, by row number (a deleted row and one beyond the last are no
// rows); an unknown member, a damaged clause and a clause that is not the
// server's answer the same statuses.
TEST_F(Tcp, BothPathsGiveTheSameRowsAndStatuses) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDERS", 240, &rows));
  ASSERT_NO_FATAL_FAILURE(DeleteRows("ORDERS", {7}));
  ASSERT_NO_FATAL_FAILURE(AssignBoth());
  const std::vector<int64_t> gone = {7};
  const std::vector<Case> cases = {
      {"every row", "ORDERS", 0, nullptr, {}, {}, {}, false},
      {"where, 1 thread", "ORDERS", 1, "le30", {}, {}, {}, false},
      {"where, 4 threads", "ORDERS", 4, "le30", {}, {}, {}, true},
      {"by -ID", "ORDERS", 0, nullptr, {-1}, {}, {}, false},
      {"by NAME -QTY", "ORDERS", 0, nullptr, {2, -3}, {}, {}, false},
      {"by NAME keep NAME QTY, where on 4 threads", "ORDERS", 4, "le30", {2}, {2, 3}, {}, false},
      {"by -ID keep QTY ID", "ORDERS", 0, nullptr, {-1}, {3, 1}, {}, false},
      // BY columns the keep list leaves out, the order set after the list
      // and before it: the rows come in order with the kept columns.
      {"by NAME keep QTY ID", "ORDERS", 0, nullptr, {2}, {3, 1}, {}, false},
      {"by NAME -ID keep QTY, where on 4 threads", "ORDERS", 4, "le30", {2, -1}, {3}, {}, false},
      {"by -QTY NAME then keep ID", "ORDERS", 0, nullptr, {-3, 2}, {1}, {}, false, true},
      {"keep NAME", "ORDERS", 0, nullptr, {}, {2}, {}, false},
      {"by number", "ORDERS", 0, nullptr, {}, {}, {1, 120, 240, 8, 7, 241}, false},
      {"by number, keep QTY", "ORDERS", 0, nullptr, {}, {3}, {33, 2}, false},
      {"unknown member", "NOSUCH", 0, nullptr, {}, {}, {}, false},
      {"damaged clause", "ORDERS", 0, "damaged", {}, {}, {}, false},
      {"a tree the server does not evaluate", "ORDERS", 0, "tree", {}, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome in = RunCase("INPROC", c), tcp = RunCase("REMOTE", c);
    EXPECT_TRUE(in == tcp) << "in process: " << Show(in) << "\nover TCP:   " << Show(tcp);
    if (strcmp(c.member, "ORDERS") != 0) {
      EXPECT_LT(in.open, 0);
      continue;
    }
    ASSERT_EQ(in.open, 0);
    if (c.where && strcmp(c.where, "le30") != 0) {
      EXPECT_NE(in.set, 0);
    }
    if (!c.numbers.empty()) {
      std::vector<std::string> want;
      for (int64_t n : c.numbers) {
        if (n == 7 || n > 240) continue;
        std::vector<std::string> one = Expected(rows.substr((size_t)(n - 1) * kRowLen, kRowLen), {}, c.keep, 1, {});
        want.push_back(one[0]);
      }
      std::vector<int32_t> reads;
      for (int64_t n : c.numbers) reads.push_back(n == 7 || n > 240 ? XO_RC_EOD : 0);
      EXPECT_TRUE(in.rows == want);
      EXPECT_EQ(in.reads, reads);
      continue;
    }
    const bool selects = c.where && strcmp(c.where, "le30") == 0;
    std::vector<std::string> want = Expected(rows, c.by, c.keep, selects ? 30 : 240, gone);
    if (c.asset) std::sort(want.begin(), want.end());
    EXPECT_EQ(in.end, XO_RC_EOD);
    EXPECT_EQ(in.rows.size(), want.size());
    EXPECT_TRUE(in.rows == want);
  }
  EXPECT_EQ(xhldasn("INPROC  "), 0);
  EXPECT_EQ(xhldasn("REMOTE  "), 0);
}

// A statement's tree over TCP is written as in process: taken when the
// other server plans all of it (on one thread and on four), declined with
// nothing set otherwise (arithmetic, which the tree writer declines): the
// same statuses and rows through both paths.
TEST_F(Tcp, AStatementsTreeIsTakenAsInProcess) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDERS", 50, &rows));
  ASSERT_NO_FATAL_FAILURE(AssignBoth());
  ryxoengkit::TreeNodes nodes;
  struct TreeCase {
    const char* what;
    SQLOP* tree;
    int32_t threads;
    int32_t set;
  } cases[] = {
      {"ID > 45", nodes.Op(SQL_CGT, nodes.Column("ID", 1), nodes.Number(45)), 1, 0},
      {"ID > 45, four threads", nodes.Op(SQL_CGT, nodes.Column("ID", 1), nodes.Number(45)), 4, 0},
      {"arithmetic", nodes.Op(SQL_CGT, nodes.Op(SQL_AADD, nodes.Column("ID", 1), nodes.Number(1)), nodes.Number(45)), 1,
       XH_RC_NOTSUP},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<std::string>> got;
    std::vector<int32_t> sets;
    for (const char* lib : {"INPROC", "REMOTE"}) {
      XOPNSTR o = Input(lib, "orders");
      XO_FID* f = nullptr;
      ASSERT_EQ(xoopen(&f, &o), 0);
      ASSERT_EQ(xvsele(f), 0);
      ASSERT_EQ(xosthcnt(f, c.threads), 0);
      sets.push_back(xowset(f, reinterpret_cast<XOWOP*>(c.tree)));
      std::vector<std::string> all;
      char* rec = nullptr;
      while (yogetn(f, &rec) == 0) all.emplace_back(rec, kRowLen);
      std::sort(all.begin(), all.end());
      got.push_back(all);
      EXPECT_EQ(xoclose(f, 0), 0);
    }
    EXPECT_EQ(sets[0], c.set);
    EXPECT_EQ(sets[1], sets[0]);
    EXPECT_TRUE(got[1] == got[0]);
    std::vector<std::string> want = Expected(rows, {}, {}, 50, {});
    if (sets[0] == 0) want.erase(want.begin(), want.begin() + 45);
    std::sort(want.begin(), want.end());
    EXPECT_TRUE(got[1] == want) << got[1].size();
  }
  EXPECT_EQ(xhldasn("INPROC  "), 0);
  EXPECT_EQ(xhldasn("REMOTE  "), 0);
}

// What the open tells of the table over TCP is what it tells in process:
// columns (names, types, places, lengths, labels), row counts, record and
// row-id lengths; a rewind reads the rows again.
TEST_F(Tcp, AnOpenDescribesTheTableAsInProcess) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDERS", 300, &rows));
  ASSERT_NO_FATAL_FAILURE(DeleteRows("ORDERS", {5, 6}));
  ASSERT_NO_FATAL_FAILURE(AssignBoth());
  XOPNSTR oi = Input("INPROC", "orders"), ot = Input("REMOTE", "orders");
  XO_FID *fi = nullptr, *ft = nullptr;
  ASSERT_EQ(xoopen(&fi, &oi), 0);
  ASSERT_EQ(xoopen(&ft, &ot), 0);
  ASSERT_EQ(ft->num_var, 3);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::string(ft->xonlist[i].name, 32), std::string(fi->xonlist[i].name, 32));
    EXPECT_EQ(ft->xonlist[i].type, fi->xonlist[i].type);
    EXPECT_EQ(ft->xonlist[i].offset, fi->xonlist[i].offset);
    EXPECT_EQ(ft->xonlist[i].len, fi->xonlist[i].len);
    EXPECT_EQ(std::string(ft->name[i]->label_p, (size_t)ft->name[i]->nlablen),
              std::string(fi->name[i]->label_p, (size_t)fi->name[i]->nlablen));
  }
  EXPECT_EQ(std::string(ft->name[1]->label_p, (size_t)ft->name[1]->nlablen), "the name");
  for (int32_t item : {2, 4, 8, 9, 38}) {
    SCOPED_TRACE(item);
    int64_t a = -1, b = -1;
    EXPECT_EQ(xoinfo(ft, item, &b), xoinfo(fi, item, &a));
    EXPECT_EQ(b, a);
  }
  int64_t live = 0;
  EXPECT_EQ(xoinfo(ft, 2, &live), 0);
  EXPECT_EQ(live, 298);
  EXPECT_EQ(ft->info.num_lrec, fi->info.num_lrec);
  EXPECT_EQ(ft->info.num_del, 2);
  EXPECT_EQ(ft->info.rec_len, kRowLen);
  EXPECT_EQ(std::string(ft->info.type, 8), std::string(fi->info.type, 8));
  EXPECT_EQ(memcmp(ft->info.engine, "ZAVADIZ ", 8), 0);
  ASSERT_EQ(xvsele(ft), 0);
  std::string want = rows.substr(0, 4 * kRowLen) + rows.substr(6 * kRowLen);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    std::string got;
    char* rec = nullptr;
    int32_t rc = 0;
    // The first pass stops after ten rows and starts again.
    while ((rc = yogetn(ft, &rec)) == 0 && !(pass == 0 && got.size() == 10 * kRowLen)) got.append(rec, kRowLen);
    if (pass == 0) {
      EXPECT_EQ(rc, 0);
      EXPECT_TRUE(got == want.substr(0, 10 * kRowLen));
    } else {
      EXPECT_EQ(rc, XO_RC_EOD);
      EXPECT_TRUE(got == want);
    }
    ASSERT_EQ(yopnt2(ft), 0);
  }
  EXPECT_EQ(xhldasn("REMOTE  "), XH_RC_INUSE);
  EXPECT_EQ(xoclose(ft, 0), 0);
  EXPECT_EQ(xoclose(fi, 0), 0);
  EXPECT_EQ(xhldasn("INPROC  "), 0);
  EXPECT_EQ(xhldasn("REMOTE  "), 0);
}

// Members over TCP: listed as in process; renamed and deleted by the
// other server (seen in process after); a missing member answers the
// same status on both paths; another user is refused as over the wire.
TEST_F(Tcp, MembersAndRightsAnswerAsInProcess) {
  std::string a, b;
  ASSERT_NO_FATAL_FAILURE(MakeTable("A", 4, &a));
  ASSERT_NO_FATAL_FAILURE(MakeTable("B", 3, &b));
  ASSERT_NO_FATAL_FAILURE(AssignBoth());
  EXPECT_EQ(Members("REMOTE"), Members("INPROC"));
  EXPECT_EQ(Members("REMOTE"), std::vector<std::string>({"A DATA    ", "B DATA    "}));
  FNAME3 ra = Member("REMOTE", "a"), rc = Member("REMOTE", "c"), rb = Member("REMOTE", "b");
  FNAME3 rno = Member("REMOTE", "nosuch"), ino = Member("INPROC", "nosuch");
  EXPECT_EQ(xdfxst(&ra), 0);
  EXPECT_EQ(xdfxst(&rno), XD_ST_ABSENT);
  EXPECT_EQ(xdfxst(&ino), XD_ST_ABSENT);
  ASSERT_EQ(xdren(&ra, &rc, nullptr), 0);
  ASSERT_EQ(xddel(&rb, nullptr), 0);
  EXPECT_EQ(Members("INPROC"), std::vector<std::string>({"C DATA    "}));
  EXPECT_EQ(xdfxst(&ra), XD_ST_ABSENT);
  EXPECT_EQ(xddel(&rno, nullptr), xddel(&ino, nullptr));
  EXPECT_EQ(xddel(&rno, nullptr) & XD_ST_MASK, XD_ST_ABSENT);
  EXPECT_EQ(xdren(&rno, &rb, nullptr), xdren(&ino, &rb, nullptr));

  // mallory may not read TESTER's table: the same refusal both ways.
  ASSERT_EQ(Assign("MALIN   ", "user=mallory aclgrp=staff trust=yes"), 0);
  ASSERT_EQ(Assign("MALTCP  ", Remote("mallory")), 0);
  XOPNSTR oi = Input("MALIN", "c"), ot = Input("MALTCP", "c");
  XO_FID *fi = nullptr, *ft = nullptr;
  const int32_t in = xoopen(&fi, &oi);
  EXPECT_EQ(in, (int32_t)0x8000031b);
  EXPECT_EQ(xoopen(&ft, &ot), in);
  EXPECT_EQ(ft, nullptr);
  for (const char* lib : {"INPROC  ", "REMOTE  ", "MALIN   ", "MALTCP  "}) EXPECT_EQ(xhldasn(lib), 0) << lib;
}

// The writes of an update open: every fifth row deleted, every third
// rewritten, row 2 read by number and rewritten, a deleted row not there
// to read, two rows appended, a write on an input open refused; the
// statuses and rows read along the way.
struct Writes {
  std::vector<int32_t> statuses;
  std::vector<std::string> seen;
};

Writes Write(const char* libref, const char* mem) {
  Writes w;
  XOPNSTR o = Input(libref, mem);
  o.opnmode = XO_UPDATE;
  XO_FID* f = nullptr;
  w.statuses.push_back(xoopen(&f, &o));
  if (!f) return w;
  EXPECT_EQ(xvsele(f), 0);
  char* rec = nullptr;
  int32_t rc = 0;
  XO_PARMS pb;
  memset(&pb, 0, sizeof pb);
  pb.fileid = f;
  while ((rc = yogetn(f, &rec)) == 0) {
    std::string r(rec, kRowLen);
    w.seen.push_back(r);
    const int id = (int)Num(r, 0);
    if (id % 5 == 0) {
      w.statuses.push_back(xodel(f));
    } else if (id % 3 == 0) {
      const double qty = id * 100.0;
      memcpy(&r[18], &qty, 8);
      pb.recptr = &r[0];
      w.statuses.push_back(xoupd(&pb));
    }
  }
  w.statuses.push_back(rc);
  char rid[16];
  EXPECT_EQ(xon2rid(f, 2, rid), 0);
  w.statuses.push_back(xogetr(f, rid, &rec));
  std::string two(rec, kRowLen);
  memcpy(&two[8], "TWO       ", 10);
  pb.recptr = &two[0];
  w.statuses.push_back(xoupd(&pb));
  EXPECT_EQ(xon2rid(f, 5, rid), 0);
  w.statuses.push_back(xogetr(f, rid, &rec));
  for (double id : {500.0, 501.0}) {
    std::string r(kRowLen, ' ');
    memcpy(&r[0], &id, 8);
    memcpy(&r[8], "NEW", 3);
    memcpy(&r[18], &id, 8);
    memcpy(f->fp.buf, r.data(), kRowLen);
    w.statuses.push_back(yyoadd(f, nullptr));
  }
  w.statuses.push_back(xoclose(f, 0));
  o.opnmode = XO_INPUT;
  f = nullptr;
  w.statuses.push_back(xoopen(&f, &o));
  if (!f) return w;
  EXPECT_EQ(xvsele(f), 0);
  w.statuses.push_back(yogetn(f, &rec));
  w.statuses.push_back(xodel(f));
  w.statuses.push_back(xoclose(f, 0));
  return w;
}

// Writes through both paths give the same statuses, and what they left
// is what the other server's client reads: ryxoclient's read of the
// table written over TCP is its read of the one written in process.
TEST_F(Tcp, WritesOverTcpAreWhatAClientReadsAfterwards) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("WIN", 30, &rows));
  ASSERT_NO_FATAL_FAILURE(MakeTable("WTCP", 30, &rows));
  ASSERT_NO_FATAL_FAILURE(AssignBoth());
  Writes in = Write("INPROC", "win"), tcp = Write("REMOTE", "wtcp");
  EXPECT_EQ(tcp.statuses, in.statuses);
  EXPECT_TRUE(tcp.seen == in.seen);
  EXPECT_EQ(in.seen.size(), 30u);
  EXPECT_EQ(in.statuses.front(), 0);
  EXPECT_EQ(in.statuses.back(), 0);
  EXPECT_EQ(xhldasn("INPROC  "), 0);
  EXPECT_EQ(xhldasn("REMOTE  "), 0);

  testkit::TempDir state;
  e2ekit::Ran r = e2ekit::RunClient(port_, state.path(), {"assign", "MYLIB", dir_.path()});
  ASSERT_EQ(r.code, 0) << r.err;
  e2ekit::Ran a = e2ekit::RunClient(port_, state.path(), {"read", "MYLIB.WIN"});
  e2ekit::Ran b = e2ekit::RunClient(port_, state.path(), {"read", "MYLIB.WTCP"});
  ASSERT_EQ(a.code, 0) << a.err;
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(b.out, a.out);
  // 30 rows, 6 deleted, 2 appended, and the header.
  EXPECT_EQ(std::count(b.out.begin(), b.out.end(), '\n'), 27);
  EXPECT_NE(b.out.find("TWO"), std::string::npos) << b.out;
  EXPECT_NE(b.out.find("NEW"), std::string::npos) << b.out;
  EXPECT_NE(b.out.find("900"), std::string::npos) << b.out;  // row 9's QTY rewritten
}

// Option texts of the TCP path that cannot be served answer their status,
// and no library is left assigned.
TEST_F(Tcp, BadConnectionOptionsLeaveNoLibrary) {
  struct Bad {
    std::string options;
    int32_t rc;
  } cases[] = {
      {"tcp=yes port=70000 user=tester password=x", XH_RC_OPTVAL},
      {"tcp=maybe", XH_RC_OPTVAL},
      {"host='db.elsewhere.example' serv=5000", RYXOENG_RC_NOPORT},
      {"tcp=yes user=tester password=x", RYXOENG_RC_NOPORT},
      {"tcp=yes port=" + std::to_string(port_) + " user=tester", RYXOENG_RC_NOPORT},
      {Remote(testkit::kParentUser, "wrong"), RYXOENG_RC_LOGIN},
      {Remote("nobody"), RYXOENG_RC_LOGIN},
  };
  for (const Bad& c : cases) {
    EXPECT_EQ(Assign("BADLIB  ", c.options), c.rc) << c.options;
    EXPECT_EQ(xhldasn("BADLIB  "), XH_RC_NOLIB) << c.options;
  }
  // A port where nothing listens (any more).
  int freeport = 0;
  {
    testkit::BusyPort gone;
    freeport = gone.port();
  }
  EXPECT_EQ(Assign("BADLIB  ", "tcp=yes port=" + std::to_string(freeport) + " user=tester password=x"),
            RYXOENG_RC_NOSERVER);
  EXPECT_EQ(xhldasn("BADLIB  "), XH_RC_NOLIB);
}

// A server that goes away in the middle of a read: the read answers the
// broken connection's status (never rows it did not send, never a hang),
// and so does every later request; the close and the deassignment still
// free what the engine held.
TEST_F(Tcp, AServerThatGoesAwayMidReadGivesAStatus) {
  std::string rows;
  // More rows than the sockets between the two processes hold.
  constexpr int32_t kRows = 600000;
  ASSERT_NO_FATAL_FAILURE(MakeTable("BIG", kRows, &rows));
  ASSERT_EQ(Assign("REMOTE  ", Remote()), 0);
  XOPNSTR o = Input("REMOTE", "big");
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  ASSERT_EQ(xvsele(f), 0);
  char* rec = nullptr;
  ASSERT_EQ(yogetn(f, &rec), 0);
  EXPECT_TRUE(std::string(rec, kRowLen) == rows.substr(0, kRowLen));
  const pid_t worker = tcpkit::WorkerOf(parent_.pid());
  ASSERT_GT(worker, 0);
  ASSERT_EQ(kill(worker, SIGKILL), 0);
  int32_t rc = 0;
  int64_t n = 1;
  while ((rc = yogetn(f, &rec)) == 0) {
    ASSERT_TRUE(std::string(rec, kRowLen) == rows.substr((size_t)n * kRowLen, kRowLen)) << n;
    ++n;
  }
  EXPECT_EQ(rc, RYXOENG_RC_BROKEN);
  EXPECT_LT(n, kRows);
  EXPECT_EQ(yopnt2(f), 0);
  EXPECT_EQ(yogetn(f, &rec), RYXOENG_RC_BROKEN);
  EXPECT_EQ(xoclose(f, 0), RYXOENG_RC_BROKEN);
  EXPECT_EQ(xhldasn("REMOTE  "), 0);
}

std::string BE(std::initializer_list<int32_t> words) {
  std::string out;
  for (int32_t w : words) testkit::PutBE32(&out, w);
  return out;
}
std::string LE(std::initializer_list<int32_t> words) {
  std::string out;
  for (int32_t w : words) testkit::PutLE32(&out, w);
  return out;
}

// The bodies the TCP path sends, byte for byte as the server's request
// handlers read them (numbers big-endian, column lists in host order).
TEST(TcpWire, RequestBodiesAreLaidOutAsTheServerReadsThem) {
  struct Body {
    const char* what;
    std::string got, want;
  } cases[] = {
      {"get start, acknowledged", testkit::GetStartBody(7, testkit::kGetAcked), BE({7, 0, 0, 0, 1, 0, 0})},
      {"get start", testkit::GetStartBody(7), BE({7, 0, 0, 0, 0, 0, 0})},
      {"keep list", testkit::KeepBody(7, {{0, 3}, {8, 1}}), BE({7, 2, 16}) + LE({0, 3, 8, 1})},
      {"keep list cleared", testkit::KeepBody(7, {}), BE({7, 0, 0})},
      {"BY order", testkit::OrderBody(7, {2, -3}), BE({7, 2, 8}) + LE({2, -3})},
      {"WHERE set", testkit::WhereBody(7, "ab"), BE({7, 2}) + "ab" + BE({0})},
      {"WHERE cleared", testkit::WhereBody(7, ""), BE({7, 0, 0})},
      {"member", testkit::MemberBody(1, "t", "DATA"), BE({1}) + "t" + std::string(31, ' ') + "DATA    "},
      {"rename", testkit::RenameBody(1, "a", "DATA", "b", "DATA"),
       BE({1}) + "a" + std::string(31, ' ') + "DATA    " + "b" + std::string(31, ' ') + "DATA    "},
      {"listing read", testkit::ListReadBody(4, 256), BE({4, 256})},
      {"close", testkit::CloseBody(9), BE({9, 0}) + "ASCII   " + std::string(2, '\0') + BE({-1, 0}) +
                                           std::string(8, '\0') + BE({0})},
  };
  for (const Body& c : cases) EXPECT_TRUE(c.got == c.want) << c.what;
}

// A column reply as the server writes it: number 2, NAME "QTY", numeric,
// label "the qty", place 18, length 8, format BEST12.
std::string ColumnBytes(int32_t type = 1, int32_t labellen = 7) {
  std::string b = BE({2}) + "NAME" + testkit::PadText("QTY", 32);
  b += std::string(1, (char)type) + std::string(7, '\0');
  testkit::PutBE32(&b, labellen);
  b += "the qty";
  b += BE({0, 18}) + std::string("\0\x08", 2) + BE({3});
  b += testkit::PadText("BEST", 32) + std::string("\0\x0c\0\0", 4) + testkit::PadText("", 32) + std::string(4, '\0');
  b += BE({0, 0, 0, 0, 0, 0, 0, 0}) + std::string(5, '\0') + BE({0, 0});
  return b;
}

// Replies are outside bytes: a reply cut anywhere, a label length beyond
// the body, a type that is no column type, a listing whose byte count
// disagrees with its entries, and short answers are refused.
TEST(TcpWire, RepliesThatDoNotHoldTogetherAreRefused) {
  testkit::ColumnInfo c;
  ASSERT_TRUE(testkit::ParseColumnReply(ColumnBytes(), &c));
  EXPECT_EQ(c.name, "QTY");
  EXPECT_EQ(c.label, "the qty");
  EXPECT_EQ(c.npos, 18);
  EXPECT_EQ(c.length, 8);
  EXPECT_EQ(c.format, "BEST");
  EXPECT_EQ(c.fl, 12);
  const std::string whole = ColumnBytes();
  const size_t needed = 52 + 7 + 86;  // through the informat's decimals
  for (size_t n = 0; n < needed; ++n) EXPECT_FALSE(testkit::ParseColumnReply(whole.substr(0, n), &c)) << n;
  EXPECT_FALSE(testkit::ParseColumnReply(ColumnBytes(3), &c));
  EXPECT_FALSE(testkit::ParseColumnReply(ColumnBytes(1, 1 << 30), &c));
  EXPECT_FALSE(testkit::ParseColumnReply(ColumnBytes(1, -1), &c));

  std::vector<std::pair<std::string, std::string>> entries;
  const std::string entry = testkit::PadText("A", 32) + "DATA    ";
  EXPECT_TRUE(testkit::ParseListRead(BE({0, 40}) + entry, &entries));
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_FALSE(testkit::ParseListRead(BE({0, 80}) + entry, &entries));
  EXPECT_FALSE(testkit::ParseListRead(BE({0, 39}) + entry.substr(0, 39), &entries));
  EXPECT_FALSE(testkit::ParseListRead(BE({0, -40}), &entries));
  std::string msg;
  int32_t id = 0, reclen = 0;
  bool numbered = false;
  EXPECT_TRUE(testkit::ParseAssignReply(BE({2}) + "ok" + BE({5}), &msg, &id));
  EXPECT_EQ(id, 5);
  EXPECT_FALSE(testkit::ParseAssignReply(BE({2}) + "ok", &msg, &id));
  EXPECT_FALSE(testkit::ParseAssignReply(BE({100}) + "ok" + BE({5}), &msg, &id));
  EXPECT_FALSE(testkit::ParseGetStart(BE({0}), &numbered));
  EXPECT_FALSE(testkit::ParseKeepReply(BE({26}), &reclen));
  testkit::TableInfo t;
  EXPECT_FALSE(testkit::ParseTableReply(BE({0, 1, 0, 10}), &t));
}

}  // namespace ryxoengtcp_test
