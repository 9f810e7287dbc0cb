// A materialized view through the real worker (`ryxoclient sql`, one
// worker process a connection, MVREFRESHTIME 0): its table answers while
// its source is unchanged; after a change the query answers and the
// worker's refresh thread fills the table again, within the worker's end,
// so that the next connection is answered by the table with the new rows.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "mviewkit.h"
#include "tkworker.h"

namespace sqlmview_test {

using e2ekit::Has;
using e2ekit::Ran;

class SqlMview : public e2ekit::LibraryTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start({"--set", "MVREFRESHTIME=0"})); }
};

TEST_F(SqlMview, TheTableAnswersAndIsRefreshedAfterAChange) {
  const std::string& note = mviewkit::kNote;
  Ran r = Sql(mviewkit::kMake);
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  EXPECT_TRUE(Has(r.out + r.err, note)) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "2\n3\n")) << r.out;

  // A change: the query answers with it, and a refresh starts.
  r = Sql("UPDATE t SET id = 4 WHERE id = 3; SELECT id FROM mv;");
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  EXPECT_FALSE(Has(r.out + r.err, note)) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "2\n4\n")) << r.out;

  // A later connection finds the table current (its worker process is
  // another; the one before waited for its refresh at its end, or, when
  // its moment there ran out, left the refresh to a later reader).
  EXPECT_TRUE(mviewkit::UntilTheTableAnswers([&] { return Sql("SELECT id FROM mv;"); }, 20, &r))
      << r.out << r.err << parent_.Log();
  EXPECT_TRUE(Has(r.out, "2\n4\n")) << r.out;
  EXPECT_FALSE(Has(parent_.Log(), "was not refreshed")) << parent_.Log();
}

}  // namespace sqlmview_test
