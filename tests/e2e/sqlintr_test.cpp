// Interrupting SQL statements through the parent stand-in and the real
// worker.  The client's interrupt is the request that wakes the server's
// monitor of a running statement (69, the check of a directory), sent
// right behind the statement's request, as ryxoclient's Ctrl-C sends it.
// Each statement here would run for hours: an interrupt stops it, in
// planning, in its first fetch or in an execute; the statement answers an
// error, a CREATE TABLE AS leaves no table, and the connection serves the
// next statement.  A client that leaves while its statement runs ends its
// worker.  The command-line client's Ctrl-C of a statement given with -c
// ends the run with exit status 1.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "e2ekit.h"
#include "tksql.h"
#include "tkworker.h"

namespace sqlintr_test {

using testkit::SqlClient;

// Replies of interrupted statements come at once; a statement that is not
// stopped would take hours.
constexpr int kReplyMs = 60000;
// 100 rows a copy: 10^10 combinations.
constexpr const char* kForever = "select count(*) from src a, src b, src c, src d, src e";

class SqlInterrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&parent_, {"--workpath", work_.path()}, {}, &port_));
    ASSERT_EQ(e2ekit::RunClient(port_, state_.path(), {"assign", "shop", data_.path()}).code, 0) << parent_.Log();
    ASSERT_NO_FATAL_FAILURE(e2ekit::Connect(&s_, port_));
    ASSERT_NO_FATAL_FAILURE(ConnectSql(s_, &sqlid_));
    ASSERT_NO_FATAL_FAILURE(Exec("create table t10 (id num)"));
    ASSERT_NO_FATAL_FAILURE(Exec(
        "insert into t10 values(0) values(1) values(2) values(3) values(4) values(5) values(6) values(7) values(8) "
        "values(9)"));
    ASSERT_NO_FATAL_FAILURE(Exec("create table src as select a.id + 10 * b.id as id from t10 a, t10 b"));
  }
  void TearDown() override {
    s_.Close();
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }

  void ConnectSql(testkit::Socket& s, int32_t* sqlid) {
    SqlClient sql(s, kReplyMs);
    testkit::SqlConnectReq c;
    c.dom = data_.path();
    testkit::SqlConnectReply r;
    ASSERT_TRUE(sql.Connect(c, &r)) << r.why;
    ASSERT_EQ(r.status(), 0) << r.log;
    *sqlid = r.sqlid;
  }
  void Exec(const std::string& text) {
    SqlClient sql(s_, kReplyMs);
    testkit::SqlExecuteReply r;
    ASSERT_TRUE(sql.Execute(sqlid_, text, &r)) << r.why;
    ASSERT_EQ(r.status(), 0) << text << ": " << r.log;
  }
  // The interrupt, behind a request already sent.
  static void Nudge(testkit::Socket& s) {
    std::string body;
    testkit::PutBE32(&body, 2);
    body += std::string("/\0", 2);
    ASSERT_TRUE(s.Write(testkit::Request(69, body)));
  }
  // The interrupt's own reply, which follows the statement's.
  void NudgeReply() {
    SqlClient sql(s_, kReplyMs);
    testkit::Reply r;
    std::string why;
    ASSERT_TRUE(sql.Next(&r, &why)) << why;
  }
  // The rows of a quick query, as one text.
  std::string Rows(const std::string& text) {
    SqlClient sql(s_, kReplyMs);
    testkit::SqlPrepareReply p;
    if (!sql.Prepare(sqlid_, text, &p) || p.status() < 0 || p.stmtid == 0) return "refused: " + p.log;
    testkit::SqlDescribeReply d;
    testkit::SqlFetchReply f;
    testkit::SqlRows rows;
    std::string out;
    if (sql.Describe(p.stmtid, p.nvar, &d) && sql.FetchAll(p.stmtid, &f, &rows))
      for (const std::string& row : rows.rows) out += row;
    testkit::SqlReply x;
    sql.Destroy(p.stmtid, &x);
    return out;
  }
  // Data files of the library whose names begin with `stem`.
  std::vector<std::string> Files(const std::string& stem) const {
    std::vector<std::string> out;
    if (DIR* d = opendir(data_.path().c_str())) {
      while (struct dirent* e = readdir(d))
        if (std::string(e->d_name).rfind(stem, 0) == 0) out.push_back(e->d_name);
      closedir(d);
    }
    return out;
  }

  testkit::TempDir work_, state_, data_;
  testkit::Process parent_;
  int port_ = 0;
  testkit::Socket s_;
  int32_t sqlid_ = 0;
};

// A query interrupted while it is planned or while its first row is made
// answers an error; the connection then answers the next query.
TEST_F(SqlInterrupt, StopsAQueryAndTheConnectionGoesOn) {
  SqlClient sql(s_, kReplyMs);
  testkit::SqlPrepareReply p;
  ASSERT_TRUE(sql.PrepareSend(sqlid_, kForever, &p));
  ASSERT_NO_FATAL_FAILURE(Nudge(s_));
  ASSERT_TRUE(sql.PrepareRead(&p)) << p.why << parent_.Log();
  ASSERT_NO_FATAL_FAILURE(NudgeReply());
  bool stopped = p.status() < 0;
  if (!stopped) {
    // Planned before the interrupt came: the first row is the work.
    ASSERT_GT(p.stmtid, 0);
    testkit::SqlDescribeReply d;
    ASSERT_TRUE(sql.Describe(p.stmtid, p.nvar, &d)) << d.why;
    testkit::SqlFetchReply f;
    ASSERT_TRUE(sql.FetchSend(p.stmtid, &f));
    ASSERT_NO_FATAL_FAILURE(Nudge(s_));
    ASSERT_TRUE(sql.FetchRead(&f)) << f.why << parent_.Log();
    ASSERT_NO_FATAL_FAILURE(NudgeReply());
    EXPECT_LT(f.status(), 0) << f.log;
    EXPECT_NE(f.log.find("interrupted"), std::string::npos) << f.log;
    testkit::SqlReply x;
    ASSERT_TRUE(sql.Destroy(p.stmtid, &x)) << x.why;
  }
  std::string rows = Rows("select count(*) from t10");
  ASSERT_EQ(rows.size(), 8u) << rows;
  double n = 0;
  memcpy(&n, rows.data(), 8);
  EXPECT_EQ(n, 10);
}

struct Change {
  const char* name;
  const char* setup;  // run first, when not null
  const char* text;   // runs for hours unless interrupted
  const char* table;  // a table the statement makes, which must not be left
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

class SqlInterruptChange : public SqlInterrupt, public ::testing::WithParamInterface<Change> {};

// An interrupted change answers an error, not success; a table it was
// making is not kept.
TEST_P(SqlInterruptChange, AnswersAnErrorAndKeepsNoNewTable) {
  const Change& c = GetParam();
  if (c.setup) {
    ASSERT_NO_FATAL_FAILURE(Exec(c.setup));
  }
  SqlClient sql(s_, kReplyMs);
  testkit::SqlExecuteReply r;
  ASSERT_TRUE(sql.ExecuteSend(sqlid_, c.text, &r));
  ASSERT_NO_FATAL_FAILURE(Nudge(s_));
  ASSERT_TRUE(sql.ExecuteRead(&r)) << r.why << parent_.Log();
  ASSERT_NO_FATAL_FAILURE(NudgeReply());
  EXPECT_LT(r.status(), 0) << r.log;
  EXPECT_NE(r.log.find("interrupted"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("was created"), std::string::npos) << r.log;
  if (c.table) {
    EXPECT_EQ(Rows(std::string("select count(*) from ") + c.table).rfind("refused: ", 0), 0u);
    const std::vector<std::string> left = Files(c.table);
    EXPECT_TRUE(left.empty()) << left.front();
  }
  // The connection goes on.
  EXPECT_EQ(Rows("select count(*) from t10").size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SqlInterruptChange,
    ::testing::Values(Change{"CreateTableAs", nullptr,
                             "create table cartx as select a.id as i, b.id as j from src a, src b, src c, src d, src e",
                             "cartx"},
                      Change{"InsertSelect", "create table big (i num, j num)",
                             "insert into big select a.id, b.id from src a, src b, src c, src d, src e", nullptr}),
    [](const ::testing::TestParamInfo<Change>& i) { return std::string(i.param.name); });

// A client that leaves while its query runs ends its worker: the
// statement is stopped and the worker's slot freed.
TEST_F(SqlInterrupt, AClientThatLeavesEndsItsWorker) {
  testkit::Socket s2;
  ASSERT_NO_FATAL_FAILURE(e2ekit::Connect(&s2, port_));
  const std::string log = parent_.Log();
  const std::string kStarted = " started for client ";
  size_t at = log.rfind(kStarted);
  size_t line = at == std::string::npos ? at : log.rfind("worker ", at);
  ASSERT_NE(line, std::string::npos) << log;
  const int pid = std::stoi(log.substr(line + 7));
  int32_t sqlid = 0;
  ASSERT_NO_FATAL_FAILURE(ConnectSql(s2, &sqlid));
  SqlClient sql(s2, kReplyMs);
  testkit::SqlPrepareReply p;
  ASSERT_TRUE(sql.Prepare(sqlid, kForever, &p)) << p.why;
  ASSERT_EQ(p.status(), 0) << p.log;
  testkit::SqlDescribeReply d;
  ASSERT_TRUE(sql.Describe(p.stmtid, p.nvar, &d)) << d.why;
  // The first row is the query's whole work.
  testkit::SqlFetchReply f;
  ASSERT_TRUE(sql.FetchSend(p.stmtid, &f));
  s2.Close();
  EXPECT_TRUE(parent_.WaitLog("worker " + std::to_string(pid) + " ended", kReplyMs)) << parent_.Log();
}

}  // namespace sqlintr_test
