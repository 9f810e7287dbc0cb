// SELECT DISTINCT of a whole-table aggregate (no GROUP BY) is planned as a
// UNIQ over the grouped selection, whose own children are no plan steps:
// the size estimate of the UNIQ reads no step where there is none, and the
// statement makes its one row.  Statements run from their text through the
// statement dispatch against a library of the server's own engine.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <string>

#include "sqlddltest.h"

namespace sqldistagg_test {

class DistinctAggregate : public sqlddl_test::Ddl {};

TEST_F(DistinctAggregate, OneRowOfTheWholeTable) {
  Write("T", {"A:N", "B:N"}, {{"1", "2"}, {"2", "3"}, {"4", "3"}});
  std::string log;
  ASSERT_EQ(Run("create materialized view mylib.m as select a, b from mylib.t;", &log), 0) << log;
  const char* cases[] = {"create table mylib.o1 as select distinct sum(a) as s from mylib.t;",
                         "create table mylib.o2 as select distinct count(*) as s from mylib.m;",
                         "create table mylib.o3 as select distinct max(b) - min(a) as s from mylib.t where a > 1;"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Run(text, &log), 0) << log;
  }
  const double want[] = {7, 3, 1};
  const char* tables[] = {"O1", "O2", "O3"};
  for (int i = 0; i < 3; ++i) {
    sqlddl_test::Table t = Read(tables[i]);
    ASSERT_EQ(t.rows.size(), 1u) << tables[i];
    double v = 0;
    memcpy(&v, t.rows[0].data(), 8);
    EXPECT_EQ(v, want[i]) << tables[i];
  }
}

}  // namespace sqldistagg_test
