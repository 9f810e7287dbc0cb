// DROP VIEW of a materialized view takes away everything the view made:
// its member, its table (named "." and the view's name) and that table's
// indexes; a view member is put in place whole when its statement ends,
// so that nothing but the view's files is left in the library while it
// exists.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace sqlmvdrop_test {

class SqlMvDrop : public e2ekit::LibraryTest {};

TEST_F(SqlMvDrop, DropViewLeavesNothingOfTheView) {
  e2ekit::Ran r = Sql(
      "create table t (id num, name char(8));"
      "create index id on t(id);"
      "insert into t values (1, 'a') values (2, 'b') values (3, 'c');");
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  const std::vector<std::string> before = Names();
  r = Sql("create materialized view mv1 as select id, name from t where id > 1; select id from mv1;");
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  EXPECT_NE(r.out.find("2\n3\n"), std::string::npos) << r.out;
  // Nothing written aside is left: the view's member and its table.
  for (const std::string& f : Names()) EXPECT_NE(f[0], '$') << Joined(Names());
  r = Sql("drop view mv1;");
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  EXPECT_EQ(Names(), before) << Joined(Names()) << " / " << Joined(before);
  r = Sql("select id from mv1;");
  EXPECT_NE(r.code, 0) << r.out << r.err;
}

}  // namespace sqlmvdrop_test
