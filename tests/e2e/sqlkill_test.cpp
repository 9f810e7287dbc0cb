// A worker killed (SIGKILL) in the middle of a change leaves a library
// that reads whole: the rows it held before are there, a table being made
// is either absent or complete, an index being built leaves its table
// readable (mended by repair when it asks for it), a materialized view is
// readable or absent.  The kill comes at a point the test sees: once the
// library's directory changes (the statement has begun to write), or once
// the statement has answered, whichever comes first, so that the outcome
// does not depend on how fast the machine is.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2ekit.h"
#include "tksql.h"
#include "tkworker.h"

namespace sqlkill_test {

using testkit::SqlClient;

constexpr int kReplyMs = 120000;
constexpr double kBaseRows = 1000000;  // 100 x 100 x 100
constexpr int kLoadRows = 200000;

struct Case {
  const char* name;
  const char* text;  // the statement; null: a load of kLoadRows rows into table "loaded"
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SqlKill : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&parent_, {"--workpath", work_.path()}, {}, &port_));
    ASSERT_EQ(Client({"assign", "shop", data_.path()}).code, 0) << parent_.Log();
    ASSERT_NO_FATAL_FAILURE(Open(&s_, &sqlid_, nullptr));
    ASSERT_NO_FATAL_FAILURE(Exec(s_, sqlid_, "create table t10 (id num)"));
    ASSERT_NO_FATAL_FAILURE(Exec(s_, sqlid_,
                                 "insert into t10 values(0) values(1) values(2) values(3) values(4) values(5) "
                                 "values(6) values(7) values(8) values(9)"));
    ASSERT_NO_FATAL_FAILURE(Exec(s_, sqlid_, "create table src as select a.id + 10 * b.id as id from t10 a, t10 b"));
    ASSERT_NO_FATAL_FAILURE(Exec(
        s_, sqlid_, "create table base as select a.id as i, b.id * 100 + c.id as j from src a, src b, src c"));
  }
  void TearDown() override {
    s_.Close();
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }

  e2ekit::Ran Client(std::vector<std::string> args) {
    return e2ekit::RunClient(port_, state_.path(), std::move(args));
  }
  // The process id of the parent's last worker.
  int LastWorker() const {
    const std::string log = parent_.Log();
    size_t at = log.rfind(" started for client ");
    size_t line = at == std::string::npos ? at : log.rfind("worker ", at);
    return line == std::string::npos ? -1 : std::stoi(log.substr(line + 7));
  }
  // The number of workers the parent has started.
  size_t Started() const {
    const std::string log = parent_.Log();
    size_t n = 0;
    for (size_t at = 0; (at = log.find(" started for client ", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  // A connection of its own worker (its pid in *pid) with an SQL
  // connection over the library.
  void Open(testkit::Socket* s, int32_t* sqlid, int* pid) {
    ASSERT_NO_FATAL_FAILURE(e2ekit::Connect(s, port_));
    if (pid) *pid = LastWorker();
    SqlClient sql(*s, kReplyMs);
    testkit::SqlConnectReq c;
    c.dom = data_.path();
    testkit::SqlConnectReply r;
    ASSERT_TRUE(sql.Connect(c, &r)) << r.why;
    ASSERT_EQ(r.status(), 0) << r.log;
    *sqlid = r.sqlid;
  }
  static void Exec(testkit::Socket& s, int32_t sqlid, const std::string& text) {
    SqlClient sql(s, kReplyMs);
    testkit::SqlExecuteReply r;
    ASSERT_TRUE(sql.Execute(sqlid, text, &r)) << r.why;
    ASSERT_EQ(r.status(), 0) << text << ": " << r.log;
  }
  // The one number a query answers; false (with the server's words in
  // *why) when it is refused.
  bool Number(const std::string& text, double* n, std::string* why) {
    SqlClient sql(s_, kReplyMs);
    testkit::SqlPrepareReply p;
    if (!sql.Prepare(sqlid_, text, &p)) {
      *why = "no reply: " + p.why;
      return false;
    }
    if (p.status() < 0 || p.stmtid == 0) {
      *why = p.log;
      return false;
    }
    testkit::SqlDescribeReply d;
    testkit::SqlFetchReply f;
    testkit::SqlRows rows;
    bool ok = sql.Describe(p.stmtid, p.nvar, &d) && sql.FetchAll(p.stmtid, &f, &rows) && f.status() == 0 &&
              rows.rows.size() == 1 && rows.rows[0].size() == 8;
    if (ok) memcpy(n, rows.rows[0].data(), 8);
    *why = ok ? "" : f.log + rows.why;
    testkit::SqlReply x;
    sql.Destroy(p.stmtid, &x);
    return ok;
  }

  // The library directory's files with their sizes and change times.
  std::map<std::string, std::pair<long long, long long>> Snapshot() const {
    std::map<std::string, std::pair<long long, long long>> m;
    if (DIR* d = opendir(data_.path().c_str())) {
      while (struct dirent* e = readdir(d)) {
        struct stat st;
        std::string path = data_.path() + "/" + e->d_name;
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
        if (stat(path.c_str(), &st) == 0)
          m[e->d_name] = {(long long)st.st_size, (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
      }
      closedir(d);
    }
    return m;
  }
  // Waits until the directory differs from `before` or `done` is readable
  // (the statement answered): true when one of them came in time.
  bool WaitForWork(const std::map<std::string, std::pair<long long, long long>>& before, int done) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyMs);
    while (std::chrono::steady_clock::now() < until) {
      if (Snapshot() != before) return true;
      struct pollfd p = {done, POLLIN, 0};
      if (done >= 0 && poll(&p, 1, 5) > 0) return true;
    }
    return false;
  }
  void Kill(int pid) {
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(parent_.WaitLog("worker " + std::to_string(pid) + " ended", kReplyMs)) << parent_.Log();
  }

  testkit::TempDir work_, state_, data_, feed_;
  testkit::Process parent_;
  int port_ = 0;
  testkit::Socket s_;
  int32_t sqlid_ = 0;
};

TEST_P(SqlKill, TheLibraryReadsWholeAfterTheKill) {
  const Case& c = GetParam();
  std::string csv;
  if (!c.text) {
    csv = "i,j\n";
    for (int i = 0; i < kLoadRows; ++i) csv += std::to_string(i) + "," + std::to_string(i % 7) + "\n";
    ASSERT_EQ(Client({"create", "shop.loaded", "i:num:8", "j:num:8"}).code, 0) << parent_.Log();
  }
  const auto before = Snapshot();
  int pid = -1;
  testkit::Socket s;
  testkit::Process load;
  if (c.text) {
    int32_t sqlid = 0;
    ASSERT_NO_FATAL_FAILURE(Open(&s, &sqlid, &pid));
    SqlClient sql(s, kReplyMs);
    testkit::SqlExecuteReply r;
    ASSERT_TRUE(sql.ExecuteSend(sqlid, c.text, &r));
    ASSERT_TRUE(WaitForWork(before, s.fd())) << parent_.Log();
  } else {
    const std::string file = feed_.Write("rows.csv", csv);
    const size_t started = Started();
    std::string why;
    ASSERT_TRUE(load.Start({testkit::BuildDir() + "/ryxoclient", "--port", std::to_string(port_), "load",
                            "shop.loaded", file},
                           &why, {},
                           {"RYXOCLIENT_LIBS=" + state_.path() + "/libs",
                            std::string("RYXO_USER=") + testkit::kParentUser,
                            std::string("RYXO_PASSWORD=") + testkit::kParentPassword}))
        << why;
    // Its worker: the next one the parent starts.
    for (int i = 0; i < 2000 && Started() == started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(Started(), started) << parent_.Log();
    pid = LastWorker();
    ASSERT_TRUE(WaitForWork(before, -1)) << parent_.Log();
  }
  ASSERT_NO_FATAL_FAILURE(Kill(pid));
  if (!c.text) {
    int status = 0;
    EXPECT_TRUE(load.WaitExit(&status, kReplyMs));
  }

  // The rows that were there read whole.
  double n = -1;
  std::string why;
  if (!Number("select count(*) from base", &n, &why)) {
    // A table left marked for repair says so; the repair mends it.
    e2ekit::Ran r = Client({"repair", "shop.base"});
    ASSERT_EQ(r.code, 0) << why << "\n" << r.err << parent_.Log();
    ASSERT_TRUE(Number("select count(*) from base", &n, &why)) << why;
  }
  if (std::string(c.name) == "Insert") {
    EXPECT_GE(n, kBaseRows);
    EXPECT_LE(n, 2 * kBaseRows);
  } else {
    EXPECT_EQ(n, kBaseRows);
  }
  ASSERT_TRUE(Number("select count(*) from base where j = 5", &n, &why)) << why;
  EXPECT_EQ(n, 100);
  // A table being made: absent, or whole.
  if (std::string(c.name) == "CreateTableAs") {
    if (Number("select count(*) from cx", &n, &why)) {
      EXPECT_EQ(n, 1e8);
    }
  }
  if (std::string(c.name) == "MaterializedView") {
    if (Number("select count(*) from mv", &n, &why)) {
      EXPECT_EQ(n, kBaseRows);
    } else {
      EXPECT_EQ(why.find("damaged"), std::string::npos) << why;
    }
    // Whatever the kill left, DROP VIEW takes the view away.
    testkit::SqlExecuteReply r;
    SqlClient sql(s_, kReplyMs);
    ASSERT_TRUE(sql.Execute(sqlid_, "drop view mv", &r)) << r.why;
    EXPECT_FALSE(Number("select count(*) from mv", &n, &why));
  }
  if (!c.text) {
    if (Number("select count(*) from loaded", &n, &why)) {
      EXPECT_GE(n, 0);
      EXPECT_LE(n, kLoadRows);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kills, SqlKill,
    ::testing::Values(Case{"Insert", "insert into base select a.id, b.id from src a, src b, src c"},
                      Case{"Update", "update base set i = i + 1"},
                      Case{"CreateTableAs",
                           "create table cx as select a.id as i, b.id as j from src a, src b, src c, src d"},
                      Case{"CreateIndex", "create index j on base(j)"},
                      Case{"MaterializedView",
                           "create materialized view mv as select a.id as i, b.id as j from src a, src b, src c"},
                      Case{"Load", nullptr}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace sqlkill_test
