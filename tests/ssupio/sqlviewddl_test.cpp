// Statements that would change a table where a view of that name stands
// (an index, ALTER TABLE, UPDATE, INSERT, DELETE on a view) are refused
// with the words of the clash: which member cannot be opened for output or
// update and which one has its name, not the text of another status.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <string>

#include "sqlddltest.h"

namespace sqlviewddl_test {

class ViewDdl : public sqlddl_test::Ddl {};

TEST_F(ViewDdl, ChangesOfATableNamedLikeAViewSayWhy) {
  Write("T", {"A:N", "B:N"}, {{"1", "2"}, {"2", "3"}});
  std::string log;
  ASSERT_EQ(Run("create view mylib.v as select a, b from mylib.t where a > 0;", &log), 0) << log;
  for (const char* text : {"create index b on mylib.v (b);", "create unique index a on mylib.v (a);",
                           "alter table mylib.v add z num;", "update mylib.v set b = 1;",
                           "insert into mylib.v values (5, 6);", "delete from mylib.v where a = 1;"}) {
    SCOPED_TRACE(text);
    EXPECT_NE(Run(text, &log), 0);
    EXPECT_NE(log.find("MYLIB.V.DATA cannot be opened for output or update: MYLIB.V.VIEW has the same name."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("thread service"), std::string::npos) << log;
  }
  // The view still answers.
  EXPECT_EQ(Run("create table mylib.o as select a from mylib.v;", &log), 0) << log;
}

}  // namespace sqlviewddl_test
