// A materialized view whose source changes through the table requests
// (a client's load, another worker process) rather than SQL: the next
// statement that reads the view answers from its query, with the new rows.
// threads: these tests start the server's programs.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkfile.h"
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

  // The library's files whose names begin with `prefix`.
  std::vector<std::string> Files(const std::string& prefix) {
    std::vector<std::string> out;
    DIR* d = opendir(data_.path().c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.compare(0, prefix.size(), prefix) == 0) out.push_back(data_.path() + "/" + n);
    }
    closedir(d);
    return out;
  }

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

// The member of another materialized view copied over this one's: the
// view is refused as damaged, naming it, instead of answering the other
// view's rows, whether its table is current or not.
TEST_F(MviewSource, AnotherViewsMemberInItsPlaceIsRefused) {
  Ran r = Sql(
      "CREATE TABLE t (id num);"
      "INSERT INTO t VALUES (1) VALUES (2) VALUES (3);"
      "CREATE MATERIALIZED VIEW mv AS SELECT sum(id) AS s FROM t;"
      "CREATE MATERIALIZED VIEW mw AS SELECT count(*) AS s FROM t;"
      "SELECT s FROM mv;");
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  ASSERT_TRUE(Has(r.out, "\n6\n")) << r.out;
  const std::vector<std::string> mv = Files("mv."), mw = Files("mw.");
  ASSERT_EQ(mv.size(), 1u);
  ASSERT_EQ(mw.size(), 1u);
  ASSERT_EQ(mv[0].substr(mv[0].size() - 6), mw[0].substr(mw[0].size() - 6));
  const std::string other = testkit::FileText(mw[0]);
  ASSERT_FALSE(other.empty());
  {
    FILE* f = fopen(mv[0].c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(fwrite(other.data(), 1, other.size(), f), other.size());
    fclose(f);
  }
  for (const char* change : {"", "INSERT INTO t VALUES (4);"}) {
    r = Sql(std::string(change) + "SELECT s FROM mv;");
    EXPECT_NE(r.code, 0) << change << r.out << r.err;
    EXPECT_FALSE(Has(r.out, "\n3\n") || Has(r.out, "\n4\n")) << change << r.out;
    EXPECT_TRUE(Has(parent_.Log() + r.err, "MV is damaged: its record is not the view's own")) << r.err << parent_.Log();
  }
}

}  // namespace mviewsrc_test
