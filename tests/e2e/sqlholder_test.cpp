// A statement refused because another worker holds its table (an index
// being built there) names the holder: the worker's process id, as the
// repair refusal and the table requests' lock errors do.  The index build
// is held at a fixed point by a test stop (RYXO_TEST_STOP, armed by a
// file so that only that worker stops); the refusals are asked while it
// stands there, then the worker is killed.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace sqlholder_test {

using e2ekit::Ran;
using testkit::Process;

class SqlHolder : public e2ekit::LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start({}, {"RYXO_TEST_STOP=index-build-stats@" + Arm()}));
    ASSERT_EQ(Client({"create", "shop.t", "id:num:8", "val:num:8"}).code, 0) << parent_.Log();
    std::string csv;
    for (int i = 1; i <= 3000; ++i) csv += std::to_string(i) + "," + std::to_string(i % 7) + "\n";
    Ran r = Client({"load", "shop.t", state_.Write("rows.csv", csv)});
    ASSERT_EQ(r.code, 0) << r.err;
  }
};

TEST_F(SqlHolder, StatementsOnATableBeingIndexedNameTheWorkerThatHoldsIt) {
  ASSERT_TRUE(ArmStop());
  const size_t before = parent_.Log().size();
  Process build;
  ASSERT_TRUE(e2ekit::StartClient(&build, port_, state_.path(), {"index", "shop.t", "ix", "id"}));
  int pid = 0;
  ASSERT_TRUE(e2ekit::StoppedWorker(parent_, before, " RYXOBASE- Test stop at ", &pid)) << build.Err();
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
  Client({"repair", "shop.t"});
  Ran r = Sql("select count(*) from t;");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("3000"), std::string::npos) << r.out;
}

}  // namespace sqlholder_test
