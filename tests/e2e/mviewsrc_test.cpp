// A materialized view whose source changes through the table requests
// (a client's load, another worker process) rather than SQL: the next
// statement that reads the view answers from its query, with the new rows.
// threads: these tests start the server's programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkfile.h"
#include "tkworker.h"

namespace mviewsrc_test {

using e2ekit::Ran;

using e2ekit::Has;

class MviewSource : public e2ekit::LibraryTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start({"--set", "MVREFRESHTIME=0"})); }
};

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
