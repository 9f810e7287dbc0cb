// The SQL shell's own library under the name the person gave it: a
// connection over a library the client assigned takes that library's
// libref, so that messages, descriptions and the dictionary name MYLIB
// (never an internal libref) and list each table once.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace sqllibref_test {

using e2ekit::Ran;

class SqlLibref : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&parent_, {"--workpath", work_.path()}, {"SQLROWTRACE=NO"}, &port_));
    ASSERT_EQ(Client({"assign", "mylib", data_.path()}).code, 0);
  }
  void TearDown() override {
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }
  Ran Client(std::vector<std::string> args) { return e2ekit::RunClient(port_, state_.path(), std::move(args)); }
  Ran Sql(const std::string& text) { return Client({"sql", "mylib", "--csv", "-c", text}); }

  testkit::TempDir work_, state_, data_;
  testkit::Process parent_;
  int port_ = 0;
};

// Each statement's message names the library as the person typed it.
TEST_F(SqlLibref, MessagesNameTheAssignedLibrary) {
  struct Case {
    const char* sql;
    const char* said;
  } cases[] = {
      {"create table regions (id num, name char(8));", "Table MYLIB.REGIONS was created"},
      {"insert into regions values (1, 'n') values (2, 's') values (3, 'e');",
       "3 rows were inserted into MYLIB.REGIONS"},
      {"insert into regions values (4, 'w');", "1 row was inserted into MYLIB.REGIONS"},
      {"insert into mylib.regions select * from regions where id > 9;", "No rows were inserted into MYLIB.REGIONS"},
      {"delete from regions where id = 4;", "MYLIB.REGIONS"},
      {"create table regcopy as select * from regions;", "Table MYLIB.REGCOPY was created"},
  };
  for (const Case& c : cases) {
    Ran r = Sql(c.sql);
    EXPECT_EQ(r.code, 0) << c.sql << ": " << r.err << parent_.Log();
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.sql << ": " << r.err;
    EXPECT_EQ(r.err.find("X0000"), std::string::npos) << c.sql << ": " << r.err;
  }
  Ran r = Sql("describe table regions;");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE((r.out + r.err).find("create table MYLIB.REGIONS"), std::string::npos) << r.out << r.err;
  EXPECT_EQ((r.out + r.err).find("X0000"), std::string::npos) << r.out << r.err;
}

// The dictionary lists the library's tables once, under its name; a table
// named with or without the library is the same table.
TEST_F(SqlLibref, DictionaryListsEachTableOnce) {
  Ran r = Sql("create table a (k num); create table b (k num); insert into mylib.a values (1);");
  ASSERT_EQ(r.code, 0) << r.err;
  r = Sql("select libname, memname from dictionary.tables where memname in ('A', 'B') order by memname;");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "LIBNAME,MEMNAME\nMYLIB,A\nMYLIB,B\n") << r.err;
  r = Sql("select count(*) as n from a; select count(*) as n from mylib.a;");
  EXPECT_EQ(r.out, "n\n1\n\nn\n1\n") << r.err;
}

// A library given as NAME=DIRECTORY on the command line is named too; a
// client that assigned nothing over the directory still gets a connection
// (its own internal libref, as before).
TEST_F(SqlLibref, LibraryGivenOnTheCommandLine) {
  testkit::TempDir other;
  Ran r = Client({"sql", "side=" + other.path(), "--csv", "-c", "create table s (k num); insert into s values (7);"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("Table SIDE.S was created"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 row was inserted into SIDE.S"), std::string::npos) << r.err;
}

}  // namespace sqllibref_test
