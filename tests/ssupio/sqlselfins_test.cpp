// Statements over libraries of the server's own engine (ZAVADIZ) that
// meet the limits of a definition or read the table they change: a
// character length out of range is refused with the column named, and
// INSERT ... SELECT from its own target adds each row once.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include "sqlddltest.h"

namespace sqlselfins_test {

using sqlddl_test::Has;
using sqlddl_test::Num;
using sqlddl_test::Table;

class Limits : public sqlddl_test::Ddl {};

// A character length from 1 to 32767 makes the column; any other is
// refused with the column and the range named, and no table is made.  The
// same holds when ALTER TABLE redefines a column.
TEST_F(Limits, CharacterLengthOutsideItsRangeIsRefused) {
  struct Case {
    const char* def;
    int32_t len;  // 0: refused
  } cases[] = {
      {"c char(1)", 1}, {"c char(32767)", 32767}, {"c char(0)", 0},
      {"c char(32768)", 0}, {"c char(40000)", 0}, {"c varchar(99999999999)", 0},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.def);
    std::string name = "T" + std::to_string(++i);
    std::string text = "create table mylib." + name + " (a num, " + c.def + ");";
    std::string log;
    int32_t rc = Run(text.c_str(), &log);
    Table t = Read(name.c_str());
    if (c.len > 0) {
      ASSERT_EQ(rc, 0) << log;
      ASSERT_EQ(t.cols.size(), 2u) << log;
      EXPECT_EQ(t.cols[1].type, 2);
      EXPECT_EQ(t.cols[1].len, c.len);
    } else {
      EXPECT_NE(rc, 0) << log;
      EXPECT_TRUE(Has(log, "Character column c cannot have the length")) << log;
      EXPECT_TRUE(Has(log, "from 1 to 32767")) << log;
      EXPECT_TRUE(t.cols.empty()) << "no table is made";
    }
  }
  ASSERT_EQ(Run("create table mylib.a (c char(4));"), 0);
  std::string log;
  EXPECT_NE(Run("alter table mylib.a modify c char(0);", &log), 0) << log;
  EXPECT_TRUE(Has(log, "Character column c cannot have the length")) << log;
  EXPECT_NE(Run("alter table mylib.a add d char(70000);", &log), 0) << log;
  EXPECT_TRUE(Has(log, "Character column d cannot have the length")) << log;
  Table a = Read("A");
  ASSERT_EQ(a.cols.size(), 1u);
  EXPECT_EQ(a.cols[0].len, 4) << "the table is unchanged";
}

// INSERT ... SELECT whose query reads the target itself: the query's rows
// are all read before any is added, so the table doubles; with a WHERE
// only the chosen rows come again.
TEST_F(Limits, InsertSelectFromItsOwnTargetAddsEachRowOnce) {
  ASSERT_NO_FATAL_FAILURE(Write("T", {"ID:N", "NAME:C4"}, {{"1", "a"}, {"2", "b"}, {"3", "c"}}));
  std::string log;
  ASSERT_EQ(Run("insert into mylib.t select * from mylib.t;", &log), 0) << log;
  EXPECT_TRUE(Has(log, "3 rows were inserted into MYLIB.T.")) << log;
  Table t = Read("T");
  ASSERT_EQ(t.rows.size(), 6u) << log;
  std::vector<double> ids;
  for (const std::string& r : t.rows) ids.push_back(Num(r, 0));
  EXPECT_EQ(ids, (std::vector<double>{1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(t.rows[3].substr(8, 4), "a   ");

  ASSERT_EQ(Run("insert into mylib.t (id, name) select id + 10, name from mylib.t where id > 2;", &log), 0) << log;
  EXPECT_TRUE(Has(log, "2 rows were inserted into MYLIB.T.")) << log;
  t = Read("T");
  ASSERT_EQ(t.rows.size(), 8u) << log;
  EXPECT_EQ(Num(t.rows[6], 0), 13);
  EXPECT_EQ(Num(t.rows[7], 0), 13);
}

}  // namespace sqlselfins_test
