// The fetch request and the statement's data connection through the parent
// stand-in and the real worker: a query's rows streamed in buffers and
// decoded by the test client, a query with no rows, a connection from
// another address turned away, a second fetch refused, the release of a
// statement or connection whose data connection the client keeps open, and
// a failed stream reported by destroy.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "e2ekit.h"
#include "tksql.h"
#include "tkworker.h"

namespace sqlfetch_test {

using testkit::SqlClient;

constexpr int kRows = 1000;  // rows of the table: several buffers

class SqlFetch : public e2ekit::WireTest {
 protected:
  void SetUp() override {
    std::string csv = "id,names\n";
    for (int i = 1; i <= kRows; ++i) csv += std::to_string(i) + "," + Name(i) + "\n";
    ASSERT_NO_FATAL_FAILURE(StartWithTable(csv));
    SqlClient sql(s_);
    testkit::SqlConnectReq c;
    c.dom = data_.path();
    c.user = "tester";
    testkit::SqlConnectReply cr;
    ASSERT_TRUE(sql.Connect(c, &cr)) << cr.why;
    ASSERT_EQ(cr.status(), 0) << cr.log;
    con_ = cr.sqlid;
  }

  static std::string Name(int i) { return i % 3 == 0 ? "ab" : "n" + std::to_string(i % 1000); }

  // A prepared and described query: its id.
  int32_t Query(const std::string& text) {
    SqlClient sql(s_);
    testkit::SqlPrepareReply p;
    EXPECT_TRUE(sql.Prepare(con_, text, &p)) << p.why;
    EXPECT_EQ(p.status(), 0) << p.log;
    testkit::SqlDescribeReply d;
    EXPECT_TRUE(sql.Describe(p.stmtid, p.nvar, &d)) << d.why;
    EXPECT_EQ(d.status(), 0) << d.log;
    return p.stmtid;
  }

  int32_t con_ = 0;
};

double Num(const std::string& row, size_t off) {
  double v;
  memcpy(&v, row.data() + off, 8);
  return v;
}

TEST_F(SqlFetch, TheRowsOfAQueryInBuffersOfWholeRows) {
  int32_t st = Query("select id, names from X0000001.t");
  SqlClient sql(s_);
  testkit::SqlFetchReply f;
  testkit::SqlRows rows;
  ASSERT_TRUE(sql.FetchAll(st, &f, &rows)) << f.why << rows.why;
  ASSERT_EQ(f.status(), 0) << f.log;
  EXPECT_EQ(f.hdr.rclass, 0);
  EXPECT_EQ(f.hdr.len, 36 + (int32_t)f.log.size());
  EXPECT_EQ(f.lrecl, 13);
  EXPECT_EQ(f.numobs, 4096 / 13);
  ASSERT_EQ(rows.rows.size(), (size_t)kRows);
  EXPECT_EQ(rows.endword, 0);
  EXPECT_EQ(rows.bufrows, (std::vector<int32_t>{315, 315, 315, 55}));
  for (int i = 1; i <= kRows; ++i) {
    const std::string& r = rows.rows[(size_t)i - 1];
    EXPECT_EQ(Num(r, 0), (double)i);
    EXPECT_EQ(r.substr(8), testkit::PadText(Name(i), 5));
  }
  testkit::SqlReply x;
  ASSERT_TRUE(sql.Destroy(st, &x)) << x.why;
  EXPECT_EQ(x.status(), 0) << x.log;
  EXPECT_EQ(x.hdr.id, 0);
}

TEST_F(SqlFetch, AQueryWithNoRowsOpensNoDataConnection) {
  int32_t st = Query("select id from X0000001.t where id > 5000");
  SqlClient sql(s_);
  testkit::SqlFetchReply f;
  ASSERT_TRUE(sql.Fetch(st, &f)) << f.why;
  EXPECT_EQ(f.status(), 0x00010001) << f.log;
  EXPECT_EQ(f.hdr.rclass, -1);
  EXPECT_EQ(f.portno, 0);
  EXPECT_EQ(f.lrecl, 0);
  EXPECT_EQ(f.numobs, 0);
  testkit::SqlReply x;
  ASSERT_TRUE(sql.Destroy(st, &x)) << x.why;
  EXPECT_EQ(x.status(), 0) << x.log;
}

// Only the client's own address reaches the rows; a second fetch while
// they are sent is refused; a client that keeps its data connection open
// does not hold up the statement's release.
TEST_F(SqlFetch, TheDataConnectionBelongsToTheClient) {
  int32_t st = Query("select id, names from X0000001.t where id <= 10");
  SqlClient sql(s_);
  testkit::SqlFetchReply f;
  ASSERT_TRUE(sql.Fetch(st, &f)) << f.why;
  ASSERT_EQ(f.status(), 0) << f.log;
  testkit::Socket stranger;
  ASSERT_TRUE(stranger.ConnectLoopback(f.portno, "127.0.0.2"));
  EXPECT_TRUE(stranger.WaitClosed(5000));  // turned away without a byte
  testkit::SqlDataOptions keep;
  keep.close_at_end = false;
  testkit::Socket d;
  testkit::SqlRows rows;
  ASSERT_TRUE(sql.ReadRows(f, &rows, keep, &d)) << rows.why;
  EXPECT_EQ(rows.rows.size(), 10u);

  testkit::SqlFetchReply again;
  ASSERT_TRUE(sql.Fetch(st, &again)) << again.why;
  EXPECT_TRUE(again.error_reply);
  EXPECT_EQ(again.status(), (int32_t)0x800003A8) << again.log;

  // The server waits for the client's close; the destroy does not.
  auto t0 = std::chrono::steady_clock::now();
  testkit::SqlReply x;
  ASSERT_TRUE(sql.Destroy(st, &x)) << x.why << parent_.Log();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(x.status(), 0) << x.log;
  EXPECT_LT(ms, 5000);
  EXPECT_TRUE(d.WaitClosed(5000));
}

TEST_F(SqlFetch, DisconnectWaitsForARunningFetch) {
  int32_t st = Query("select id, names from X0000001.t");
  SqlClient sql(s_);
  testkit::SqlFetchReply f;
  ASSERT_TRUE(sql.Fetch(st, &f)) << f.why;
  ASSERT_EQ(f.status(), 0) << f.log;
  testkit::SqlDataOptions keep;
  keep.close_at_end = false;
  testkit::Socket d;
  testkit::SqlRows rows;
  ASSERT_TRUE(sql.ReadRows(f, &rows, keep, &d)) << rows.why;
  EXPECT_EQ(rows.rows.size(), (size_t)kRows);
  testkit::SqlReply r;
  ASSERT_TRUE(sql.Disconnect(con_, &r)) << r.why;
  EXPECT_EQ(r.status(), 0);
  EXPECT_TRUE(d.WaitClosed(5000));
  // The statement went with its connection.
  testkit::SqlReply x;
  ASSERT_TRUE(sql.Destroy(st, &x)) << x.why;
  EXPECT_TRUE(x.error_reply);
  EXPECT_EQ(x.status(), (int32_t)0x8000032c);
}

// A client that resets its data connection, at once or after taking every
// row without closing it: the stream fails (the server cannot know the rows
// arrived), and the destroy reply's log tells why.
TEST_F(SqlFetch, DestroyAfterAFailedStreamShowsTheError) {
  for (bool after_rows : {false, true}) {
    SCOPED_TRACE(after_rows ? "reset after the end word" : "reset at once");
    int32_t st = Query("select id, names from X0000001.t");
    SqlClient sql(s_);
    testkit::SqlFetchReply f;
    ASSERT_TRUE(sql.Fetch(st, &f)) << f.why;
    ASSERT_EQ(f.status(), 0) << f.log;
    {
      testkit::Socket d;
      if (after_rows) {
        testkit::SqlDataOptions keep;
        keep.close_at_end = false;
        testkit::SqlRows rows;
        ASSERT_TRUE(sql.ReadRows(f, &rows, keep, &d)) << rows.why;
        EXPECT_EQ(rows.rows.size(), (size_t)kRows);
      } else {
        ASSERT_TRUE(d.ConnectLoopback(f.portno, testkit::LocalAddress(s_).c_str()));
      }
      struct linger lg = {1, 0};  // closed with a reset
      ASSERT_EQ(setsockopt(d.fd(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg), 0);
    }
    testkit::SqlReply x;
    ASSERT_TRUE(sql.Destroy(st, &x)) << x.why;
    EXPECT_EQ(x.status(), 0);
    EXPECT_TRUE(x.log.find("The data connection failed.") != std::string::npos ||
                x.log.find("A socket operation failed.") != std::string::npos)
        << x.log;
  }
}

}  // namespace sqlfetch_test
