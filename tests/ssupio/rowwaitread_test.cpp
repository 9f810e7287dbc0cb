// A sequential read of the record-level server that locks its rows as it
// sends them (acknowledged mode): on an open that waits for held rows,
// when it reaches a row that another client holds, it waits for that row
// without keeping the holder from writing it; and every row it locks goes
// out as it stands once locked (left out when deleted), whatever its
// holder did to it since the read took it from storage.  A read with a
// WHERE clause tests the clause again on such a row: one that no longer
// matches is left out and its lock let go.  The same for a point whose
// first row was deleted while it waited for it.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../e2e/e2ekit.h"
#include "tcpkit.h"
#include "testkit.h"
#include "tktable.h"
#include "tkwhere.h"
#include "vv.h"

namespace rowwaitread_test {

using tcpkit::IdN;

// A record-level server (zorvsrv --record) with table T (id, n) of ten
// rows, n 0.
class RowWaitRead : public tcpkit::RecordServerTest {};

// One frame of an acknowledged read that locks rows: one row, its number
// (negative when another client held it) and its bytes.
struct Row {
  int64_t obsno = 0;
  std::string bytes;
};

// Reads the next frame of `c`'s read: false at the end of the data (or
// when nothing came), else *row.  The frame is not acknowledged.
bool NextRow(tcpkit::RecordClient& c, Row* row, bool* ended) {
  testkit::DataFrame f;
  *ended = false;
  if (!testkit::ReadDataFrame(c.data, &f, 20000)) return false;
  if (f.end()) {
    *ended = true;
    return false;
  }
  if (f.compressed() || f.data.size() != 8 + 16) return false;
  memcpy(&row->obsno, f.data.data(), 8);
  row->bytes = f.data.substr(8);
  return true;
}

// B's WHERE clause: the rows whose n is below 5.
constexpr double kBelow = 5;

// Sets B's WHERE clause N < below on its open table.
void SetWhere(tcpkit::RecordClient& c, double below = kBelow) {
  constexpr int32_t kWhereSet = 23, kClt = 262;
  const std::string clause =
      testkit::WhEncode(testkit::WhOp(kClt, {testkit::WhName("N", 8, 2), testkit::WhNum(below)}));
  testkit::Reply r;
  ASSERT_TRUE(c.Call(kWhereSet, testkit::WhereBody(c.t.id, clause), &r));
  ASSERT_GE(r.hdr.rcode, 0) << std::hex << r.hdr.rcode;
}

double NOf(const std::string& bytes) {
  double n = 0;
  memcpy(&n, bytes.data() + 8, 8);
  return n;
}

// Client A rewrites a row of T (and lets it go) or deletes it while
// client B reads T with row locks: either A holds the row before B's read
// starts, so that B (on an open that waits for held rows) waits for it, or
// A locks and changes it after B has read it from storage but before B
// has sent it.  A's requests go through; B's read delivers every other row
// unchanged and locked by B, the rewritten row as A wrote it, and no
// deleted row.  With B's WHERE clause, B gets only the rows that match it
// as they stand: a row A rewrote out of the clause is left out, and B no
// longer holds it once it has sent the next row.
TEST_F(RowWaitRead, AHolderChangesARowThatALockingReadHasYetToSend) {
  struct Case {
    const char* what;
    int32_t mode;    // B's row-lock mode
    int64_t row;     // the row A changes
    bool deletes;    // A deletes the row, else it rewrites it with n `n`
    bool waits;      // A holds the row before B starts (B waits for it)
    bool where;      // B reads only the rows whose n is below kBelow
    double n = 7;
  };
  const Case cases[] = {
      {"rewritten while B waits", 0x8000, 5, false, true, false},
      {"deleted while B waits", 0x8000, 8, true, true, false},
      {"rewritten before B locks it", 0x10000, 3, false, false, false},
      {"rewritten out of B's WHERE while B waits", 0x8000, 4, false, true, true, 7},
      {"rewritten within B's WHERE while B waits", 0x8000, 6, false, true, true, 2},
      {"rewritten out of B's WHERE before B locks it", 0x10000, 9, false, false, true, 5},
      {"rewritten within B's WHERE before B locks it", 0x10000, 7, false, false, true, 4},
  };
  std::map<int64_t, std::string> table;  // the rows T holds, as the cases leave them
  for (int64_t i = 1; i <= 10; ++i) table[i] = IdN((double)i, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client a, b;
    ASSERT_NO_FATAL_FAILURE(Connect(&a, "holder", 0x10000));
    ASSERT_NO_FATAL_FAILURE(Connect(&b, "reader", c.mode));
    if (c.where) {
      ASSERT_NO_FATAL_FAILURE(SetWhere(b));
    }
    testkit::Reply r, ar;
    auto lock = [&] {
      ASSERT_TRUE(a.Call(37, testkit::GetRowBody(a.t.id, c.row, 0), &ar));
      ASSERT_EQ(ar.hdr.rcode, 0) << std::hex << ar.hdr.rcode << parent_.Log();
    };
    auto unlock = [&] {
      ASSERT_TRUE(a.Call(82, testkit::RowBody(a.t.id, c.row), &ar));
      EXPECT_EQ(ar.hdr.rcode, 0) << std::hex << ar.hdr.rcode;
    };
    auto change = [&] {
      if (c.deletes) {
        ASSERT_TRUE(a.Call(34, testkit::RowBody(a.t.id, c.row), &ar)) << "A's delete got no answer" << parent_.Log();
        EXPECT_EQ(ar.hdr.rcode, 0) << std::hex << ar.hdr.rcode;
        table.erase(c.row);
        return;
      }
      const std::string now = IdN((double)c.row, c.n);
      ASSERT_TRUE(a.Call(33, testkit::UpdateBody(a.t.id, c.row, now), &ar))
          << "A's rewrite got no answer" << parent_.Log();
      EXPECT_EQ(ar.hdr.rcode, 0) << std::hex << ar.hdr.rcode;
      table[c.row] = now;
      ASSERT_NO_FATAL_FAILURE(unlock());
    };
    if (c.waits) {
      ASSERT_NO_FATAL_FAILURE(lock());
    }

    ASSERT_TRUE(b.Call(testkit::kReqGetStart, testkit::GetStartBody(b.t.id, testkit::kGetAcked), &r));
    ASSERT_EQ(r.hdr.rcode, 0) << std::hex << r.hdr.rcode << parent_.Log();
    bool numbered = false;
    ASSERT_TRUE(testkit::ParseGetStart(r.body, &numbered));
    ASSERT_TRUE(numbered);
    // A changes the row once B has acknowledged the last row it sends
    // before it (B then waits for the row), or after B's first frame (B
    // has read the rows from storage and waits for its first
    // acknowledgement).
    auto sends = [&](const std::string& bytes) { return !c.where || NOf(bytes) < kBelow; };
    int64_t prev = 0;
    for (const auto& [obsno, bytes] : table)
      if (obsno < c.row && sends(bytes)) prev = obsno;
    bool changed = false;
    if (c.waits && prev == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ASSERT_NO_FATAL_FAILURE(change());
      changed = true;
    }
    std::vector<Row> got;
    bool ended = false, checked = false;
    for (;;) {
      Row row;
      if (!NextRow(b, &row, &ended)) break;
      got.push_back(row);
      if (!changed && !c.waits) {
        ASSERT_NO_FATAL_FAILURE(lock());
        ASSERT_NO_FATAL_FAILURE(change());
        changed = true;
      }
      // The first row past the changed one, not yet acknowledged: B holds
      // no lock on the changed row when it left it out.
      if (changed && !checked && row.obsno > c.row) {
        checked = true;
        if (!c.deletes && !sends(table[c.row])) {
          ASSERT_NO_FATAL_FAILURE(lock());
          ASSERT_NO_FATAL_FAILURE(unlock());
        }
      }
      ASSERT_TRUE(b.data.Write(std::string(1, '\0')));
      if (c.waits && !changed && row.obsno == prev) {
        // Time for B's read to reach the held row (the outcome holds
        // either way).
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_NO_FATAL_FAILURE(change());
        changed = true;
      }
    }
    ASSERT_TRUE(ended) << "B's read did not end" << parent_.Log();
    ASSERT_TRUE(b.data.Write(std::string(1, '\1')));
    std::map<int64_t, std::string> read, want;
    for (const Row& row : got) {
      EXPECT_GT(row.obsno, 0) << "row " << -row.obsno << " came unlocked";
      EXPECT_TRUE(read.emplace(row.obsno, row.bytes).second) << "row " << row.obsno << " came twice";
    }
    for (const auto& [obsno, bytes] : table)
      if (sends(bytes)) want.emplace(obsno, bytes);
    EXPECT_EQ(read, want);
    // B's locks went with its acknowledgements: A may lock the row again.
    if (!c.deletes) {
      ASSERT_NO_FATAL_FAILURE(lock());
    }
  }
}

// A sorted read (BY id descending) with B's WHERE clause, on an open that
// waits for held rows, while client A holds a row: B's read sorts the
// matching rows, then waits for A's row as it locks them; A rewrites the
// row (out of the clause, or within it) and lets it go.  B's read keeps the
// order and sends every matching row as it stands: the rewritten row as A
// wrote it, or not at all; B holds no lock on a row it left out, even
// before it acknowledges the rows it sent.
TEST_F(RowWaitRead, ASortedLockingReadTestsItsWhereAgainOnARowItWaitedFor) {
  struct Case {
    const char* what;
    int64_t row;  // the row A holds and rewrites with n `n`
    double n;
  };
  const Case cases[] = {
      {"rewritten out of B's WHERE", 6, 9},
      {"rewritten within B's WHERE", 3, 1},
  };
  constexpr int32_t kOrder = 22;
  std::map<int64_t, std::string> table;  // the rows T holds, as the cases leave them
  for (int64_t i = 1; i <= 10; ++i) table[i] = IdN((double)i, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client a, b;
    ASSERT_NO_FATAL_FAILURE(Connect(&a, "holder", 0x10000));
    ASSERT_NO_FATAL_FAILURE(Connect(&b, "reader", 0x8000));
    ASSERT_NO_FATAL_FAILURE(SetWhere(b));
    testkit::Reply r, ar;
    ASSERT_TRUE(b.Call(kOrder, testkit::OrderBody(b.t.id, {-1}), &r));
    ASSERT_GE(r.hdr.rcode, 0) << std::hex << r.hdr.rcode;
    ASSERT_TRUE(a.Call(37, testkit::GetRowBody(a.t.id, c.row, 0), &ar));
    ASSERT_EQ(ar.hdr.rcode, 0) << std::hex << ar.hdr.rcode << parent_.Log();
    ASSERT_TRUE(b.Call(testkit::kReqGetStart, testkit::GetStartBody(b.t.id, testkit::kGetAcked), &r));
    ASSERT_EQ(r.hdr.rcode, 0) << std::hex << r.hdr.rcode << parent_.Log();
    bool numbered = false;
    ASSERT_TRUE(testkit::ParseGetStart(r.body, &numbered));
    ASSERT_TRUE(numbered);
    // Time for B's read to reach the held row (the outcome holds either
    // way).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string now = IdN((double)c.row, c.n);
    ASSERT_TRUE(a.Call(33, testkit::UpdateBody(a.t.id, c.row, now), &ar)) << "A's rewrite got no answer" << parent_.Log();
    EXPECT_EQ(ar.hdr.rcode, 0) << std::hex << ar.hdr.rcode;
    table[c.row] = now;
    ASSERT_TRUE(a.Call(82, testkit::RowBody(a.t.id, c.row), &ar));
    EXPECT_EQ(ar.hdr.rcode, 0) << std::hex << ar.hdr.rcode;
    const bool kept = NOf(now) < kBelow;

    std::vector<Row> got;
    bool checked = false, earlier = false;
    for (;;) {
      testkit::DataFrame f;
      ASSERT_TRUE(testkit::ReadDataFrame(b.data, &f, 20000)) << "B's read did not end" << parent_.Log();
      if (f.end()) break;
      ASSERT_FALSE(f.compressed());
      ASSERT_EQ(f.data.size() % 24, 0u);
      bool here = false, past = false;
      for (size_t at = 0; at < f.data.size(); at += 24) {
        Row row;
        memcpy(&row.obsno, f.data.data() + at, 8);
        row.bytes = f.data.substr(at + 8, 16);
        here = here || row.obsno == c.row;
        past = past || (row.obsno > 0 && row.obsno < c.row);
        got.push_back(row);
      }
      // The frame that passes the rewritten row's place, not yet
      // acknowledged: B holds the row when it sent it in this frame, and
      // not when it left it out.
      if (!checked && !earlier && past) {
        checked = true;
        ASSERT_TRUE(a.Call(37, testkit::GetRowBody(a.t.id, c.row, 0), &ar));
        EXPECT_EQ(ar.hdr.rcode, here ? 1000 : 0) << std::hex << ar.hdr.rcode;
        if (ar.hdr.rcode == 0) {
          ASSERT_TRUE(a.Call(82, testkit::RowBody(a.t.id, c.row), &ar));
        }
      }
      earlier = earlier || here;
      ASSERT_TRUE(b.data.Write(std::string(1, '\0')));
    }
    ASSERT_TRUE(b.data.Write(std::string(1, '\1')));
    EXPECT_TRUE(checked);
    EXPECT_EQ(earlier, kept);
    std::vector<Row> want;
    for (auto it = table.rbegin(); it != table.rend(); ++it)
      if (NOf(it->second) < kBelow) want.push_back({it->first, it->second});
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].obsno, want[i].obsno) << "at " << i;
      EXPECT_TRUE(got[i].bytes == want[i].bytes) << "row " << got[i].obsno;
    }
  }
}

// The same over an index: T grown to 1000 rows (n = id past the first
// ten) with an index on n, so that B's WHERE clause N < 600 (hundreds of
// rows, as many index values) is answered by the index and the read has
// no row test of its own.  A holds a row, B's locking read (from a few
// rows before it) waits for it, A rewrites it (out of the clause, or
// within it) and lets it go: B sends the row as A wrote it, or leaves it
// out and holds no lock on it once it has sent the next row.
TEST_F(RowWaitRead, AnIndexedWhereIsTestedAgainOnARowALockingReadWaitedFor) {
  constexpr double kIndexedBelow = 600;
  constexpr int64_t kRows = 1000;
  testkit::Process server;  // the record-level server over the grown table
  {
    stopped_ = true;
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
    testkit::Process p;
    int once = 0;
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&p, {}, {}, &once));
    std::string csv = "id,n\n";
    for (int64_t i = 11; i <= kRows; ++i) csv += std::to_string(i) + "," + std::to_string(i) + "\n";
    e2ekit::Ran r = e2ekit::RunClient(once, state_.path(), {"load", "shop.t", data_.Write("more.csv", csv)});
    ASSERT_EQ(r.code, 0) << r.err << p.Log();
    r = e2ekit::RunClient(once, state_.path(), {"index", "shop.t", "nx", "n"});
    ASSERT_EQ(r.code, 0) << r.err << p.Log();
    ASSERT_TRUE(p.Signal(SIGTERM));
    ASSERT_TRUE(p.WaitExit(&status)) << p.Log();
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartRecordParent(&server, &port_));
  }
  struct Case {
    const char* what;
    int64_t row;  // the row A holds and rewrites with n `n`
    double n;
  };
  const Case cases[] = {
      {"rewritten out of B's WHERE", 300, 700},
      {"rewritten within B's WHERE", 400, 450},
  };
  std::map<int64_t, std::string> table;  // the rows T holds, as the cases leave them
  for (int64_t i = 1; i <= kRows; ++i) table[i] = IdN((double)i, i <= 10 ? 0 : (double)i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client a, b;
    ASSERT_NO_FATAL_FAILURE(Connect(&a, "holder", 0x10000));
    ASSERT_NO_FATAL_FAILURE(Connect(&b, "reader", 0x8000));
    ASSERT_NO_FATAL_FAILURE(SetWhere(b, kIndexedBelow));
    auto sends = [&](const std::string& bytes) { return NOf(bytes) < kIndexedBelow; };
    testkit::Reply r, ar;
    ASSERT_TRUE(a.Call(37, testkit::GetRowBody(a.t.id, c.row, 0), &ar));
    ASSERT_EQ(ar.hdr.rcode, 0) << std::hex << ar.hdr.rcode << server.Log();
    // B reads from a few rows before A's (each row is a round trip).
    const int64_t first = c.row - 3;
    ASSERT_TRUE(b.Call(testkit::kReqGetStart, testkit::GetStartBody(b.t.id, testkit::kGetAcked, first), &r));
    ASSERT_EQ(r.hdr.rcode, 0) << std::hex << r.hdr.rcode << server.Log();
    bool numbered = false;
    ASSERT_TRUE(testkit::ParseGetStart(r.body, &numbered));
    ASSERT_TRUE(numbered);
    std::vector<Row> got;
    bool ended = false, checked = false;
    for (;;) {
      Row row;
      if (!NextRow(b, &row, &ended)) break;
      got.push_back(row);
      if (!checked && row.obsno > c.row) {
        checked = true;
        if (!sends(table[c.row])) {
          ASSERT_TRUE(a.Call(37, testkit::GetRowBody(a.t.id, c.row, 0), &ar));
          EXPECT_EQ(ar.hdr.rcode, 0) << "B still holds the row it left out: " << std::hex << ar.hdr.rcode;
          ASSERT_TRUE(a.Call(82, testkit::RowBody(a.t.id, c.row), &ar));
        }
      }
      // The read stops a few rows past the changed one (each row is a
      // round trip).
      if (row.obsno >= c.row + 3) {
        ASSERT_TRUE(b.data.Write(std::string(1, '\1')));
        break;
      }
      ASSERT_TRUE(b.data.Write(std::string(1, '\0')));
      if (row.obsno == c.row - 1) {
        // Time for B's read to reach the held row (the outcome holds
        // either way).
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string now = IdN((double)c.row, c.n);
        ASSERT_TRUE(a.Call(33, testkit::UpdateBody(a.t.id, c.row, now), &ar))
            << "A's rewrite got no answer" << server.Log();
        EXPECT_EQ(ar.hdr.rcode, 0) << std::hex << ar.hdr.rcode;
        table[c.row] = now;
        ASSERT_TRUE(a.Call(82, testkit::RowBody(a.t.id, c.row), &ar));
        EXPECT_EQ(ar.hdr.rcode, 0) << std::hex << ar.hdr.rcode;
      }
    }
    ASSERT_FALSE(got.empty());
    EXPECT_FALSE(ended);
    EXPECT_TRUE(checked);
    std::map<int64_t, std::string> read, want;
    for (const Row& row : got) {
      EXPECT_GT(row.obsno, 0) << "row " << -row.obsno << " came unlocked";
      EXPECT_TRUE(read.emplace(row.obsno, row.bytes).second) << "row " << row.obsno << " came twice";
    }
    for (const auto& [obsno, bytes] : table)
      if (obsno >= first && obsno <= got.back().obsno && sends(bytes)) want.emplace(obsno, bytes);
    EXPECT_EQ(read.size(), want.size());
    EXPECT_TRUE(read == want) << "row " << c.row << (read.count(c.row) ? " sent" : " left out");
  }
  ASSERT_TRUE(server.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(server.WaitExit(&status)) << server.Log();
}

// A point at the row after row 5 (client B, whose open waits for held
// rows) while client A holds row 6 and client C row 7: B waits for row 6;
// A deletes it, so B's point reads row 7 and waits for it; C rewrites row 7
// and lets it go.  B's point sends row 7 as C wrote it, locked for B.
TEST_F(RowWaitRead, APointPastARowDeletedWhileItWaitedSendsTheNextRowAsItsHolderLeftIt) {
  Client a, c, b;
  ASSERT_NO_FATAL_FAILURE(Connect(&a, "holder", 0x10000));
  ASSERT_NO_FATAL_FAILURE(Connect(&c, "second", 0x10000));
  ASSERT_NO_FATAL_FAILURE(Connect(&b, "pointer", 0x8000));
  testkit::Reply r;
  ASSERT_TRUE(a.Call(37, testkit::GetRowBody(a.t.id, 6, 0), &r));
  ASSERT_EQ(r.hdr.rcode, 0) << parent_.Log();
  ASSERT_TRUE(c.Call(37, testkit::GetRowBody(c.t.id, 7, 0), &r));
  ASSERT_EQ(r.hdr.rcode, 0) << parent_.Log();
  bool got = false;
  testkit::Reply br;
  std::thread pointer([&] { got = b.Call(36, testkit::PointBody(b.t.id, 5, 4), &br, 60000); });
  // Time for B to reach each wait (the outcome below holds either way).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  testkit::Reply ar;
  EXPECT_TRUE(a.Call(34, testkit::RowBody(a.t.id, 6), &ar) && ar.hdr.rcode == 0)
      << std::hex << ar.hdr.rcode << parent_.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string now = IdN(7, 7);
  EXPECT_TRUE(c.Call(33, testkit::UpdateBody(c.t.id, 7, now), &ar) && ar.hdr.rcode == 0)
      << std::hex << ar.hdr.rcode << parent_.Log();
  EXPECT_TRUE(c.Call(82, testkit::RowBody(c.t.id, 7), &ar) && ar.hdr.rcode == 0) << parent_.Log();
  pointer.join();
  ASSERT_TRUE(got) << parent_.Log();
  EXPECT_EQ(br.hdr.rcode, 0) << std::hex << br.hdr.rcode;
  testkit::DataFrame f;
  ASSERT_TRUE(testkit::ReadDataFrame(b.data, &f, 20000)) << parent_.Log();
  ASSERT_EQ(f.data.size(), 8u + 16u);
  int64_t obsno = 0;
  memcpy(&obsno, f.data.data(), 8);
  EXPECT_EQ(obsno, 7);
  EXPECT_TRUE(f.data.substr(8) == now) << "row 7 went out as read before its lock";
  // B holds row 7 now.
  ASSERT_TRUE(c.Call(37, testkit::GetRowBody(c.t.id, 7, 0), &ar));
  EXPECT_EQ(ar.hdr.rcode, 1000);
}

// Client B's locking read (on an open that waits for held rows) waits for
// the row client A holds, and B's connection closes while it waits (its
// data connection stays open, so that the read could still send a row).
// A then rewrites the row or deletes it, and lets it go.  The server stops
// B's wait, ends the read and only then lets go of B's locks; it goes on
// serving: a new client reads and locks every row there is.
TEST_F(RowWaitRead, AReaderThatLeavesWhileItWaitsLeavesTheServerServing) {
  constexpr int64_t kHeld = 5;
  std::map<int64_t, std::string> table;
  for (int64_t i = 1; i <= 10; ++i) table[i] = IdN((double)i, 0);
  for (const bool deletes : {false, true}) {
    SCOPED_TRACE(deletes ? "A deletes the row" : "A rewrites the row");
    Client a, b;
    ASSERT_NO_FATAL_FAILURE(Connect(&a, "holder", 0x10000));
    testkit::Reply r, ar;
    ASSERT_TRUE(a.Call(37, testkit::GetRowBody(a.t.id, kHeld, 0), &ar));
    ASSERT_EQ(ar.hdr.rcode, 0) << std::hex << ar.hdr.rcode << parent_.Log();
    ASSERT_NO_FATAL_FAILURE(Connect(&b, "reader", 0x8000));
    ASSERT_TRUE(b.Call(testkit::kReqGetStart, testkit::GetStartBody(b.t.id, testkit::kGetAcked), &r));
    ASSERT_EQ(r.hdr.rcode, 0) << std::hex << r.hdr.rcode << parent_.Log();
    for (;;) {
      Row row;
      bool ended = false;
      ASSERT_TRUE(NextRow(b, &row, &ended)) << "B's read stopped before the held row" << parent_.Log();
      ASSERT_TRUE(b.data.Write(std::string(1, '\0')));
      if (row.obsno == kHeld - 1) break;
    }
    // Time for B's read to reach the held row, and for the server to start
    // closing B's table once its connection has gone (the outcome below
    // holds either way).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    b.conn.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (deletes) {
      ASSERT_TRUE(a.Call(34, testkit::RowBody(a.t.id, kHeld), &ar)) << "A's delete got no answer" << parent_.Log();
      EXPECT_EQ(ar.hdr.rcode, 0) << std::hex << ar.hdr.rcode;
      table.erase(kHeld);
    } else {
      const std::string now = IdN((double)kHeld, 3);
      ASSERT_TRUE(a.Call(33, testkit::UpdateBody(a.t.id, kHeld, now), &ar))
          << "A's rewrite got no answer" << parent_.Log();
      EXPECT_EQ(ar.hdr.rcode, 0) << std::hex << ar.hdr.rcode;
      table[kHeld] = now;
      ASSERT_TRUE(a.Call(82, testkit::RowBody(a.t.id, kHeld), &ar)) << parent_.Log();
      EXPECT_EQ(ar.hdr.rcode, 0) << std::hex << ar.hdr.rcode;
    }
    // B's read ends without sending another row.
    EXPECT_TRUE(b.data.DrainToClose()) << "B's read still runs" << parent_.Log();
    Client c;
    ASSERT_NO_FATAL_FAILURE(Connect(&c, "later", 0x10000)) << parent_.Log();
    ASSERT_TRUE(c.Call(testkit::kReqGetStart, testkit::GetStartBody(c.t.id, testkit::kGetAcked), &r));
    ASSERT_EQ(r.hdr.rcode, 0) << std::hex << r.hdr.rcode << parent_.Log();
    std::map<int64_t, std::string> read;
    bool ended = false;
    for (;;) {
      Row row;
      if (!NextRow(c, &row, &ended)) break;
      EXPECT_GT(row.obsno, 0) << "row " << -row.obsno << " is still held";
      read.emplace(row.obsno > 0 ? row.obsno : -row.obsno, row.bytes);
      ASSERT_TRUE(c.data.Write(std::string(1, '\0')));
    }
    ASSERT_TRUE(ended) << "C's read did not end" << parent_.Log();
    ASSERT_TRUE(c.data.Write(std::string(1, '\1')));
    EXPECT_TRUE(read == table) << parent_.Log();
  }
}

}  // namespace rowwaitread_test
