// A materialized view whose source changes through the table requests
// (a client's load, another worker process) rather than SQL: the next
// statement that reads the view answers from its query, with the new rows.
// threads: these tests start the server's programs.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace mviewsrc_test {

using e2ekit::Ran;

class MviewSource : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&parent_, {"--workpath", work_.path(), "--set", "MVREFRESHTIME=0"},
                                                {"SQLROWTRACE=NO"}, &port_));
    ASSERT_EQ(Client({"assign", "shop", data_.path()}).code, 0);
  }
  void TearDown() override {
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }
  Ran Client(std::vector<std::string> args) { return e2ekit::RunClient(port_, state_.path(), std::move(args)); }
  Ran Sql(const std::string& text) { return Client({"sql", "shop", "--csv", "--stop-on-error", "-c", text}); }

  testkit::TempDir work_, state_, data_;
  testkit::Process parent_;
  int port_ = 0;
};

bool Has(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

TEST_F(MviewSource, ALoadIntoTheSourceMakesTheViewStale) {
  const std::string note = "Using Materialized View table (.MV)";
  Ran r = Sql(
      "CREATE TABLE t (id num, name char(8));"
      "INSERT INTO t VALUES (1, 'a') VALUES (2, 'b') VALUES (3, 'c');"
      "CREATE MATERIALIZED VIEW mv AS SELECT sum(id) AS s FROM t;"
      "SELECT s FROM mv;");
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  EXPECT_TRUE(Has(r.out + r.err, note)) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "\n6\n")) << r.out;

  // Two rows appended by the table requests of another client.
  r = Client({"load", "shop.t", data_.Write("more.csv", "10,d\n20,e\n")});
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();

  r = Sql("SELECT s FROM mv;");
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  EXPECT_FALSE(Has(r.out + r.err, note)) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "\n36\n")) << r.out;
}

}  // namespace mviewsrc_test
