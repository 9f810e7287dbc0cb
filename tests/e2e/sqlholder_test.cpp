// A statement refused because another worker holds its table (an index
// being built there) names the holder: the worker's process id, as the
// repair refusal and the table requests' lock errors do.  The index build
// is held at a fixed point by a test stop (RYXO_TEST_STOP, armed by a
// file so that only that worker stops); the refusals are asked while it
// stands there, then the worker is killed.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace sqlholder_test {

using e2ekit::Ran;
using testkit::Process;

class SqlHolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&parent_, {"--workpath", work_.path()},
                                                {"RYXO_TEST_STOP=index-build-stats@" + Arm()}, &port_));
    ASSERT_EQ(Do({"assign", "shop", data_.path()}).code, 0) << parent_.Log();
    ASSERT_EQ(Do({"create", "shop.t", "id:num:8", "val:num:8"}).code, 0) << parent_.Log();
    std::string csv;
    for (int i = 1; i <= 3000; ++i) csv += std::to_string(i) + "," + std::to_string(i % 7) + "\n";
    Ran r = Do({"load", "shop.t", state_.Write("rows.csv", csv)});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  void TearDown() override {
    parent_.Signal(SIGTERM);
    int status = 0;
    EXPECT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }
  std::string Arm() const { return state_.path() + "/arm"; }
  Ran Do(const std::vector<std::string>& args) { return e2ekit::RunClient(port_, state_.path(), args); }
  Ran Sql(const std::string& text) { return Do({"sql", "shop", "--stop-on-error", "-c", text}); }

  testkit::TempDir work_, state_, data_;
  Process parent_;
  int port_ = 0;
};

TEST_F(SqlHolder, StatementsOnATableBeingIndexedNameTheWorkerThatHoldsIt) {
  FILE* a = fopen(Arm().c_str(), "w");
  ASSERT_NE(a, nullptr);
  fclose(a);
  const size_t before = parent_.Log().size();
  Process build;
  build.SplitStderr();
  std::string why;
  ASSERT_TRUE(build.Start({testkit::BuildDir() + "/ryxoclient", "--port", std::to_string(port_), "index", "shop.t",
                           "ix", "id"},
                          &why, {},
                          {"RYXOCLIENT_LIBS=" + state_.path() + "/libs", std::string("RYXO_USER=") + testkit::kParentUser,
                           std::string("RYXO_PASSWORD=") + testkit::kParentPassword}))
      << why;
  const std::string mark = " RYXOBASE- Test stop at ";
  ASSERT_TRUE(parent_.WaitLog(mark)) << parent_.Log() << build.Err();
  const std::string log = parent_.Log();
  const size_t at = log.find(mark, before);
  ASSERT_NE(at, std::string::npos) << log;
  const int pid = std::stoi(log.substr(log.rfind('(', at) + 1));
  const std::string holder = "held by worker process " + std::to_string(pid);

  // A read, DDL on the table and a change: each refused, naming the worker.
  for (const char* text : {"select count(*) from t;", "create index v on t(val);", "drop table t;",
                           "insert into t values (9999, 1);", "alter table t add z num;"}) {
    SCOPED_TRACE(text);
    Ran r = Sql(text);
    EXPECT_NE(r.code, 0) << r.out;
    const std::string said = r.out + r.err;
    EXPECT_NE(said.find("locked by another process"), std::string::npos) << said;
    EXPECT_NE(said.find(holder), std::string::npos) << said;
    // A table named without its library is named in the default one.
    EXPECT_EQ(said.find(" .T "), std::string::npos) << said;
  }

  EXPECT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  EXPECT_TRUE(build.WaitExit(&status));
  // Once the holder is gone the table answers again (its index, if the
  // kill left one, is mended first).
  Do({"repair", "shop.t"});
  Ran r = Sql("select count(*) from t;");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("3000"), std::string::npos) << r.out;
}

}  // namespace sqlholder_test
