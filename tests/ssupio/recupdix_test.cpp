// Updates through the record-level server of a table with a B-tree index
// on the changed column: rows made by two loads, the index made after
// them, and rows whose key moves to another part of the tree (from the
// first leaf towards the last, and back).  Each update goes through, and
// afterwards the index answers every range of keys with the rows a scan
// of the table finds there.
// threads: these tests start the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../e2e/e2ekit.h"
#include "tcpkit.h"
#include "testkit.h"

namespace recupdix_test {

constexpr int64_t kRows = 1000;

std::string IdN(double id, double n) {
  std::string r(16, '\0');
  memcpy(&r[0], &id, 8);
  memcpy(&r[8], &n, 8);
  return r;
}

// The data lines of a CSV read (its header left out), sorted.
std::vector<std::string> Lines(const std::string& csv) {
  std::vector<std::string> v;
  std::istringstream in(csv);
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) {
      header = false;
      continue;
    }
    v.push_back(line);
  }
  std::sort(v.begin(), v.end());
  return v;
}

double NOfLine(const std::string& line) { return std::stod(line.substr(line.find(',') + 1)); }

TEST(RecordIndexUpdate, KeysMovedAcrossTheTreeLeaveTheIndexWhole) {
  ASSERT_EQ(hsgblinit(), 0);
  testkit::TempDir state, data;
  {
    testkit::Process p;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&p, {}, {}, &port));
    auto run = [&](std::vector<std::string> args) { return e2ekit::RunClient(port, state.path(), args); };
    ASSERT_EQ(run({"assign", "shop", data.path()}).code, 0) << p.Log();
    ASSERT_EQ(run({"create", "shop.t", "id:num:8", "n:num:8"}).code, 0) << p.Log();
    std::string first = "id,n\n", more = "id,n\n";
    for (int64_t i = 1; i <= 10; ++i) first += std::to_string(i) + ",0\n";
    for (int64_t i = 11; i <= kRows; ++i) more += std::to_string(i) + "," + std::to_string(i) + "\n";
    e2ekit::Ran r = run({"load", "shop.t", data.Write("first.csv", first)});
    ASSERT_EQ(r.code, 0) << r.err << p.Log();
    r = run({"load", "shop.t", data.Write("more.csv", more)});
    ASSERT_EQ(r.code, 0) << r.err << p.Log();
    r = run({"index", "shop.t", "nx", "n"});
    ASSERT_EQ(r.code, 0) << r.err << p.Log();
    ASSERT_TRUE(p.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(p.WaitExit(&status)) << p.Log();
  }
  struct Move {
    const char* what;
    int64_t row;
    double n;
  };
  const Move moves[] = {
      {"from the first leaf to a key near the middle", 12, 700},
      {"one of the first load's equal keys to near the last", 3, 999.5},
      {"from near the last key into the first leaf", 800, 5},
      {"the first moved row once more, past the last key", 12, 2000},
  };
  {
    testkit::Process server;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartRecordParent(&server, &port));
    tcpkit::RecordClient a;
    ASSERT_NO_FATAL_FAILURE(a.Connect(port, data.path(), "changer", 0x10000));
    for (const Move& m : moves) {
      SCOPED_TRACE(m.what);
      testkit::Reply r;
      ASSERT_TRUE(a.Call(37, testkit::GetRowBody(a.t.id, m.row, 0), &r)) << server.Log();
      ASSERT_EQ(r.hdr.rcode, 0) << std::hex << r.hdr.rcode << server.Log();
      ASSERT_TRUE(a.Call(33, testkit::UpdateBody(a.t.id, m.row, IdN((double)m.row, m.n)), &r)) << server.Log();
      EXPECT_EQ(r.hdr.rcode, 0) << std::hex << r.hdr.rcode << server.Log();
      ASSERT_TRUE(a.Call(82, testkit::RowBody(a.t.id, m.row), &r)) << server.Log();
      EXPECT_EQ(r.hdr.rcode, 0) << std::hex << r.hdr.rcode;
    }
    ASSERT_TRUE(server.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(server.WaitExit(&status)) << server.Log();
  }
  testkit::Process p;
  int port = 0;
  ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&p, {}, {}, &port));
  auto run = [&](std::vector<std::string> args) { return e2ekit::RunClient(port, state.path(), args); };
  e2ekit::Ran r = run({"read", "shop.t"});
  ASSERT_EQ(r.code, 0) << r.err << p.Log();
  const std::vector<std::string> all = Lines(r.out);
  ASSERT_EQ((int64_t)all.size(), kRows);
  for (const char* moved : {"12,2000", "3,999.5", "800,5"})
    EXPECT_TRUE(std::binary_search(all.begin(), all.end(), std::string(moved))) << moved;
  // Ranges of the indexed column that cover every key, each alone and the
  // keys the moves left or reached.
  struct Range {
    const char* where;
    double lo, hi;  // lo <= n < hi
  };
  const Range ranges[] = {
      {"n = 0", 0, 0.5},           {"n = 5", 5, 5.5},          {"n = 12", 12, 12.5},
      {"n = 700", 700, 700.5},     {"n = 800", 800, 800.5},    {"n = 999.5", 999.5, 999.75},
      {"n = 2000", 2000, 2000.5},  {"n < 300", -1, 300},       {"n >= 300 AND n < 700", 300, 700},
      {"n >= 700 AND n < 1000", 700, 1000},                    {"n >= 1000", 1000, 1e9},
  };
  for (const Range& g : ranges) {
    SCOPED_TRACE(g.where);
    std::vector<std::string> want;
    for (const std::string& line : all)
      if (NOfLine(line) >= g.lo && NOfLine(line) < g.hi) want.push_back(line);
    r = run({"read", "shop.t", "--where", g.where});
    ASSERT_EQ(r.code, 0) << r.err << p.Log();
    EXPECT_EQ(Lines(r.out), want);
  }
  ASSERT_TRUE(p.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(p.WaitExit(&status)) << p.Log();
}

// A server stopped (SIGTERM, as zorvsrv stops its workers) while a client
// has the table open for update, after an acknowledged update that moved an
// indexed key: the client's thread closes the table before the process
// ends ("Member open in exit handler"), so the next read through the index
// finds the row instead of answering that the indexes are damaged.  In
// both modes of the worker.
TEST(RecordIndexUpdate, AStopWithTheTableOpenLeavesItsIndexClean) {
  ASSERT_EQ(hsgblinit(), 0);
  struct Mode {
    const char* what;
    bool record;
  };
  for (const Mode mode : {Mode{"per-client worker", false}, Mode{"record-level server", true}}) {
    SCOPED_TRACE(mode.what);
    testkit::TempDir state, data;
    {
      testkit::Process p;
      int port = 0;
      ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&p, {}, {}, &port));
      auto run = [&](std::vector<std::string> args) { return e2ekit::RunClient(port, state.path(), args); };
      ASSERT_EQ(run({"assign", "shop", data.path()}).code, 0) << p.Log();
      ASSERT_EQ(run({"create", "shop.t", "id:num:8", "n:num:8"}).code, 0) << p.Log();
      std::string rows = "id,n\n";
      for (int i = 1; i <= 300; ++i) rows += std::to_string(i) + "," + std::to_string(i) + "\n";
      e2ekit::Ran r = run({"load", "shop.t", data.Write("rows.csv", rows)});
      ASSERT_EQ(r.code, 0) << r.err << p.Log();
      r = run({"index", "shop.t", "nx", "n"});
      ASSERT_EQ(r.code, 0) << r.err << p.Log();
      ASSERT_TRUE(p.Signal(SIGTERM));
      int status = 0;
      ASSERT_TRUE(p.WaitExit(&status)) << p.Log();
    }
    {
      testkit::Process server;
      int port = 0;
      tcpkit::RecordClient a;
      if (mode.record) {
        ASSERT_NO_FATAL_FAILURE(e2ekit::StartRecordParent(&server, &port));
        ASSERT_NO_FATAL_FAILURE(a.Connect(port, data.path(), "changer", 0x10000));
      } else {
        ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&server, {}, {}, &port));
        ASSERT_NO_FATAL_FAILURE(e2ekit::Connect(&a.conn, port));
        int32_t libid = -1;
        ASSERT_NO_FATAL_FAILURE(e2ekit::Assign(a.conn, "SHOP", data.path(), "TESTER", &libid));
        ASSERT_NO_FATAL_FAILURE(e2ekit::OpenTable(a.conn, libid, "T", 0x4 | 0x200, "TESTER", &a.t));
        ASSERT_NO_FATAL_FAILURE(e2ekit::DataConnection(a.t, &a.data));
      }
      testkit::Reply r;
      ASSERT_TRUE(a.Call(37, testkit::GetRowBody(a.t.id, 7, 0), &r)) << server.Log();
      ASSERT_EQ(r.hdr.rcode, 0) << std::hex << r.hdr.rcode << server.Log();
      ASSERT_TRUE(a.Call(33, testkit::UpdateBody(a.t.id, 7, IdN(7, 5000)), &r)) << server.Log();
      ASSERT_EQ(r.hdr.rcode, 0) << std::hex << r.hdr.rcode << server.Log();
      // The client stays connected, the table open, through the stop.
      ASSERT_TRUE(server.Signal(SIGTERM));
      int status = 0;
      ASSERT_TRUE(server.WaitExit(&status)) << server.Log();
      EXPECT_NE(server.Log().find("Member open in exit handler: T(T)"), std::string::npos) << server.Log();
    }
    testkit::Process p;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&p, {}, {}, &port));
    e2ekit::Ran r = e2ekit::RunClient(port, state.path(), {"read", "shop.t", "--where", "n = 5000"});
    EXPECT_EQ(r.code, 0) << r.err << p.Log();
    EXPECT_EQ(Lines(r.out), std::vector<std::string>{"7,5000"}) << r.err;
    r = e2ekit::RunClient(port, state.path(), {"read", "shop.t", "--where", "n = 7"});
    EXPECT_EQ(r.code, 0) << r.err << p.Log();
    EXPECT_EQ(Lines(r.out), std::vector<std::string>{}) << r.err;
    ASSERT_TRUE(p.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(p.WaitExit(&status)) << p.Log();
  }
}

}  // namespace recupdix_test
