// A materialized view through the real worker (`ryxoclient sql`, one
// worker process a connection, MVREFRESHTIME 0): its table answers while
// its source is unchanged; after a change the query answers and the
// worker's refresh thread fills the table again, within the worker's end,
// so that the next connection is answered by the table with the new rows.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace sqlmview_test {

using e2ekit::Has;
using e2ekit::Ran;

class SqlMview : public e2ekit::LibraryTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start({"--set", "MVREFRESHTIME=0"})); }
};

TEST_F(SqlMview, TheTableAnswersAndIsRefreshedAfterAChange) {
  const std::string note = "Using Materialized View table (.MV)";
  Ran r = Sql(
      "CREATE TABLE t (id num, name char(8));"
      "INSERT INTO t VALUES (1, 'a') VALUES (2, 'b') VALUES (3, 'c');"
      "CREATE MATERIALIZED VIEW mv AS SELECT id, name FROM t WHERE id > 1;"
      "SELECT id FROM mv;");
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  EXPECT_TRUE(Has(r.out + r.err, note)) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "2\n3\n")) << r.out;

  // A change: the query answers with it, and a refresh starts.
  r = Sql("UPDATE t SET id = 4 WHERE id = 3; SELECT id FROM mv;");
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  EXPECT_FALSE(Has(r.out + r.err, note)) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "2\n4\n")) << r.out;

  // The next connection finds the table current (its worker process is
  // another; the one before waited for its refresh at its end).
  bool table = false;
  for (int i = 0; i < 20 && !table; ++i) {
    r = Sql("SELECT id FROM mv;");
    ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
    table = Has(r.out + r.err, note);
    if (!table) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_TRUE(table) << r.out << r.err << parent_.Log();
  EXPECT_TRUE(Has(r.out, "2\n4\n")) << r.out;
  EXPECT_FALSE(Has(parent_.Log(), "was not refreshed")) << parent_.Log();
}

}  // namespace sqlmview_test
