// Tables made by SQL, used by the client's own commands through the real
// worker: column names match in any case (SQL keeps them as typed), a
// character length out of range is refused in words, and INSERT ...
// SELECT from its own target doubles the table.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace sqlnames_test {

using e2ekit::Ran;

// The library is T; a script goes on past its errors.
class SqlNames : public e2ekit::LibraryTest {
 protected:
  SqlNames() {
    lib_ = "t";
    stop_on_error_ = false;
  }
};

// Lower-case columns made by SQL: the client's index, --where, --columns,
// --by and a CSV header name them in any case.
TEST_F(SqlNames, ClientCommandsMatchColumnNamesInAnyCase) {
  Ran r = Sql("create table ix2 (v num, w char(4)); insert into ix2 values (3, 'c') values (1, 'a') values (2, 'b');");
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"index", "t.ix2", "v", "v", "--bitmap"}, {"index", "t.ix2", "both", "V", "w"}}) {
    r = Client(args);
    EXPECT_EQ(r.code, 0) << args[2] << ": " << r.err << parent_.Log();
  }
  r = Client({"read", "t.ix2", "--where", "V >= 2", "--columns", "w", "v"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "w,v\nc,3\nb,2\n");
  r = Client({"read", "t.ix2", "--by", "v", "--columns", "W"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "w\na\nb\nc\n");
  // A header line in another case than the table's names is a header.
  r = Client({"load", "t.ix2", data_.Write("more.csv", "V,W\n4,d\n")});
  EXPECT_EQ(r.code, 0) << r.err;
  r = Client({"load", "t.ix2", data_.Write("more2.csv", "v,w\n5,e\n")});
  EXPECT_EQ(r.code, 0) << r.err;
  r = Client({"count", "t.ix2"});
  EXPECT_EQ(r.out, "5\n");
}

// A character length outside 1..32767 is refused with the column named;
// INSERT ... SELECT from the target adds each row once.
TEST_F(SqlNames, DefinitionLimitsAndSelfInsertThroughTheShell) {
  for (const char* def : {"c char(0)", "c char(40000)"}) {
    Ran r = Sql(std::string("create table badc (") + def + ");");
    EXPECT_NE(r.err.find("Character column c cannot have the length"), std::string::npos) << def << ": " << r.err;
    EXPECT_NE(r.err.find("from 1 to 32767"), std::string::npos) << r.err;
  }
  Ran r = Sql("create table d (k num); insert into d values (1) values (2); insert into d select * from d;"
              "select k from d order by k;");
  EXPECT_EQ(r.code, 0) << r.err << parent_.Log();
  EXPECT_EQ(r.out, "k\n1\n1\n2\n2\n") << r.err;
}

}  // namespace sqlnames_test
