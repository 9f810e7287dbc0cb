// Two read-path cases of the server: a get-by-number that waits for
// another client's row lock lets that client write the row meanwhile and
// then returns the row as written; a grouped read started again after a
// rewind delivers every group again, in process and over TCP.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../e2e/e2ekit.h"
#include "../qv/qvtest.h"
#include "../sda/libtest.h"
#include "../sda/opentest.h"
#include "dalib.h"
#include "hs.h"
#include "hsnls.h"
#include "tcpkit.h"
#include "testkit.h"
#include "tkopen.h"
#include "tktable.h"
#include "vv.h"
#include "whgs.h"
#include "xdskit.h"
#include "xh.h"
#include "xo.h"
#include "yp.h"
#include "dagcb.h"
#include "dauio.h"

namespace rowwaitgroup_test {

using tcpkit::IdN;

// ------------------------------------------------------------ row waits

// A record-level server (zorvsrv --record) with table T (id, n) of ten
// rows, n 0.
class RowWait : public tcpkit::RecordServerTest {};

// Client A holds row 5; client B, whose open waits for held rows, asks
// for row 5 by number and waits.  A's rewrite of the row goes through
// while B waits (B holds nothing A needs), and once A lets the row go B
// gets it as A wrote it, locked for B: A cannot write it now.
TEST_F(RowWait, AHolderWritesItsRowWhileAClientWaitsForIt) {
  Client a, b;
  ASSERT_NO_FATAL_FAILURE(Connect(&a, "holder", 0x10000));
  ASSERT_NO_FATAL_FAILURE(Connect(&b, "waiter", 0x8000));
  testkit::Reply r;
  ASSERT_TRUE(a.Call(37, testkit::GetRowBody(a.t.id, 5, 0), &r));
  ASSERT_EQ(r.hdr.rcode, 0) << parent_.Log();

  std::atomic<bool> answered{false};
  bool got = false;
  testkit::Reply br;
  std::thread waiter([&] {
    got = b.Call(37, testkit::GetRowBody(b.t.id, 5, 0), &br, 60000);
    answered = true;
  });
  // Time for B to reach the wait (the outcome below holds either way).
  for (int i = 0; i < 30 && !answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(answered) << "B did not wait for the held row";
  testkit::Reply ar;
  EXPECT_TRUE(a.Call(33, testkit::UpdateBody(a.t.id, 5, IdN(5, 7)), &ar) && ar.hdr.rcode == 0)
      << std::hex << ar.hdr.rcode << parent_.Log();
  EXPECT_TRUE(a.Call(82, testkit::RowBody(a.t.id, 5), &ar) && ar.hdr.rcode == 0) << parent_.Log();
  waiter.join();
  ASSERT_TRUE(got) << parent_.Log();
  EXPECT_EQ(br.hdr.rcode, 0) << std::hex << br.hdr.rcode;
  testkit::GetRowReply g;
  ASSERT_TRUE(testkit::ParseGetRowReply(br.body, &g));
  EXPECT_EQ(g.obsnum, 5);
  EXPECT_TRUE(g.row == IdN(5, 7)) << g.row.size();
  // B holds the row now: A is told so.
  ASSERT_TRUE(a.Call(37, testkit::GetRowBody(a.t.id, 5, 0), &ar));
  EXPECT_EQ(ar.hdr.rcode, 1000);
}

// A row deleted while a client waits for it: the waiter is told it is
// deleted and keeps no lock on it.
TEST_F(RowWait, ARowDeletedWhileAClientWaitsIsReportedDeleted) {
  Client a, b;
  ASSERT_NO_FATAL_FAILURE(Connect(&a, "holder", 0x10000));
  ASSERT_NO_FATAL_FAILURE(Connect(&b, "waiter", 0x8000));
  testkit::Reply r;
  ASSERT_TRUE(a.Call(37, testkit::GetRowBody(a.t.id, 6, 0), &r));
  ASSERT_EQ(r.hdr.rcode, 0) << parent_.Log();
  bool got = false;
  testkit::Reply br;
  std::thread waiter([&] { got = b.Call(37, testkit::GetRowBody(b.t.id, 6, 0), &br, 60000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  testkit::Reply ar;
  EXPECT_TRUE(a.Call(34, testkit::RowBody(a.t.id, 6), &ar) && ar.hdr.rcode == 0)
      << std::hex << ar.hdr.rcode << parent_.Log();
  waiter.join();
  ASSERT_TRUE(got) << parent_.Log();
  EXPECT_EQ(br.hdr.rcode, 1511);
  // B holds nothing: its unlock of row 6 finds no lock.
  ASSERT_TRUE(b.Call(82, testkit::RowBody(b.t.id, 6), &r));
  EXPECT_NE(r.hdr.rcode, 0);
}


// ------------------------------------------------------- grouped rewinds

// Table ITEMS of the user TESTER: row i (1..40) holds ID i, NAME
// "N<i % 5>" and QTY i * 1.5; the library assigned in process (INPROC)
// and over TCP to a worker (REMOTE).
class GroupRewind : public tcpkit::EngineTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EngineTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(MakeItems());
    ASSERT_NO_FATAL_FAILURE(AssignBoth());
  }
  void TearDown() override {
    if (HasFailure()) fprintf(stderr, "%s\n", parent_.Log().c_str());
    EXPECT_EQ(xhldasn("INPROC  "), 0);
    EXPECT_EQ(xhldasn("REMOTE  "), 0);
    EngineTest::TearDown();
  }
  void MakeItems() {
    libtest::LibReq r(dir_.path());
    r.create = 1;
    DA_LIB* lp = nullptr;
    ASSERT_GE(dagtlib(r.get(), &lp), 0);
    opentest::Defs d({{"ID"}, {"NAME", DA_NSCHAR, 10, "the name"}, {"QTY"}});
    std::string buf((size_t)40 * (size_t)d.rowlen, ' ');
    for (int32_t i = 1; i <= 40; ++i) {
      char* row = &buf[(size_t)(i - 1) * (size_t)d.rowlen];
      double id = i, qty = i * 1.5;
      memcpy(row, &id, 8);
      std::string nm = "N" + std::to_string(i % 5);
      memcpy(row + 8, nm.data(), nm.size());
      memcpy(row + 18, &qty, 8);
    }
    DA_OPNSTR o = testkit::DataRequest("ITEMS", DA_OMOUTPUT);
    PSTOKEN owner = testkit::TestToken("tester", "staff");
    memcpy(o.owner_token, owner.tok, sizeof owner.tok);
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &o, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), 40));
    ASSERT_EQ(f->head.mt.closefid(f), 0);
    EXPECT_EQ(dafrlib(lp), 0);
  }
};

// One grouped record as text: NAME, then COUNT, SUM(QTY), MIN(ID).
std::string GroupText(const char* rec) {
  std::string r(rec, 10);
  for (int32_t k = 0; k < 3; ++k) {
    double v;
    memcpy(&v, rec + 10 + 8 * k, 8);
    r += " " + std::to_string(v);
  }
  return r;
}

// The groups by NAME, ordered by NAME descending: the table's five.
std::vector<std::string> WantGroups() {
  std::vector<std::string> want;
  for (int32_t k = 4; k >= 0; --k) {
    double n = 0, sum = 0, min = 0;
    for (int32_t i = 40; i >= 1; --i) {
      if (i % 5 != k) continue;
      n += 1;
      sum += i * 1.5;
      min = i;
    }
    want.push_back("N" + std::to_string(k) + std::string(8, ' ') + " " + std::to_string(n) + " " +
                   std::to_string(sum) + " " + std::to_string(min));
  }
  return want;
}

// A grouped read given up after `first` groups, rewound, then read to
// the end (`times` over): every read after a rewind delivers all groups,
// with their full counts; so does a grouped read after one read to its end.
TEST_F(GroupRewind, ARewoundGroupedReadDeliversEveryGroupAgain) {
  struct Case {
    const char* what;
    int32_t first;  // groups read before the rewind (-1: to the end)
  };
  const Case cases[] = {{"given up after none", 0}, {"given up after two", 2}, {"read to the end", -1}};
  for (const char* lib : {"INPROC", "REMOTE"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(lib) + ": " + c.what);
      XOPNSTR o;
      memset(&o, 0, sizeof o);
      o.name = xdskit::Name(lib, "items", "DATA");
      o.opnmode = XO_INPUT;
      XO_FID* f = nullptr;
      ASSERT_EQ(xoopen(&f, &o), 0);
      ASSERT_EQ(xvsele(f), 0);
      std::vector<GS_ColDesc_t> cols;
      auto col = [&](const char* func, int32_t nvar0, int32_t off, int32_t len, int32_t type) {
        cols.push_back(tcpkit::GroupCol(func, nvar0, off, len, type));
      };
      col("", 2, 0, 10, 2);
      col("COUNT", 0, 10, 8, 1);
      col("SUM", 3, 18, 8, 1);
      col("MIN", 1, 26, 8, 1);
      GS_MainRec_t m;
      memset(&m, 0, sizeof m);
      m.ncols = m.nproj = 4;
      m.reclen = m.projlen = 34;
      m.ngroupby = m.norderby = 1;
      int32_t grpby[1] = {2}, ordby[1] = {-1};
      ASSERT_EQ(xosetgrp(f, &m, cols.data(), grpby, ordby, nullptr, nullptr), 0);
      char* rec = nullptr;
      int32_t rc = 0;
      std::vector<std::string> before;
      while ((c.first < 0 || (int32_t)before.size() < c.first) && (rc = xogetrec(f, &rec)) == 0)
        before.push_back(GroupText(rec));
      const std::vector<std::string> want = WantGroups();
      if (c.first < 0) {
        EXPECT_EQ(rc, XO_RC_EOD);
        EXPECT_EQ(before, want);
      }
      for (int32_t time = 0; time < 2; ++time) {
        EXPECT_EQ(yopnt2(f), 0);
        std::vector<std::string> got;
        while ((rc = xogetrec(f, &rec)) == 0) got.push_back(GroupText(rec));
        EXPECT_EQ(rc, XO_RC_EOD);
        EXPECT_EQ(got, want) << "read " << time + 1 << " after a rewind";
      }
      EXPECT_EQ(xoclose(f, 0), 0);
    }
  }
}

}  // namespace rowwaitgroup_test
