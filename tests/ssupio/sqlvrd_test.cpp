// Queries over stored views, run from their text through the statement
// dispatch against a library of the server's own engine (ZAVADIZ): each
// query over a view gives the rows of the same query written without it;
// members rewritten by hand (header at 64, length field in either byte
// order, damaged lengths and headers) are read or refused with a status.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include "sqlddltest.h"
#include "sqlview.h"
#include "xc.h"

namespace sqlvrd_test {

using sqlddl_test::Has;

class ViewRead : public sqlddl_test::Ddl {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Ddl::SetUp());
    ASSERT_NO_FATAL_FAILURE(Write("A", {"ID:N", "NAME:C8", "GRP:N"},
                                  {{"1", "one", "1"}, {"2", "two", "1"}, {"3", "three", "2"},
                                   {"4", "four", "2"}, {"5", "five", "3"}}));
    ASSERT_NO_FATAL_FAILURE(Write("B", {"GRP:N", "LABEL:C8"}, {{"1", "low"}, {"2", "mid"}, {"3", "high"}}));
  }
  // The rows `query` writes into table `out`; the statement must succeed.
  std::vector<std::string> Rows(const std::string& out, const std::string& query) {
    std::string log;
    const std::string text = "create table mylib." + out + " as " + query + ";";
    EXPECT_EQ(Run(text.c_str(), &log), 0) << text << "\n" << log;
    return Read(out.c_str()).rows;
  }
  // The statement's status and log.
  int32_t Fails(const std::string& query, std::string* log) {
    const std::string text = "create table mylib.bad as " + query + ";";
    return Run(text.c_str(), log);
  }
};

// Each query over a view gives the rows of the same query without it.
TEST_F(ViewRead, QueriesOverViewsMatchTheQueriesWithoutThem) {
  std::string log;
  ASSERT_EQ(Run("create view mylib.v as select id, name, grp from mylib.a where id > 1;", &log), 0) << log;
  ASSERT_EQ(Run("create view mylib.w as select v.id, b.label from mylib.v, mylib.b where v.grp = b.grp;", &log),
            0)
      << log;
  struct Case {
    const char* view;
    const char* plain;
  } cases[] = {
      {"select * from mylib.v order by id", "select id, name, grp from mylib.a where id > 1 order by id"},
      {"select name from mylib.v where id < 4 order by name",
       "select name from mylib.a where id > 1 and id < 4 order by name"},
      {"select x.id from mylib.v x where x.grp = 2 order by 1",
       "select x.id from mylib.a x where x.id > 1 and x.grp = 2 order by 1"},
      {"select distinct grp from mylib.v order by grp", "select distinct grp from mylib.a where id > 1 order by grp"},
      {"select * from mylib.w order by id",
       "select a.id, b.label from mylib.a, mylib.b where a.id > 1 and a.grp = b.grp order by 1"},
      {"select p.id, q.name from mylib.v p, mylib.v q where p.id = q.id + 1 order by 1",
       "select p.id, q.name from mylib.a p, mylib.a q where p.id > 1 and q.id > 1 and p.id = q.id + 1 order by 1"},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string n = std::to_string(k++);
    std::vector<std::string> got = Rows("o" + n, c.view);
    EXPECT_FALSE(got.empty()) << c.view;
    EXPECT_EQ(got, Rows("p" + n, c.plain)) << c.view;
  }
}

// A view used eleven times in one statement works; a view that reaches
// itself fails on the twelfth expansion.
TEST_F(ViewRead, UseCountLimitsExpansion) {
  std::string log;
  ASSERT_EQ(Run("create view mylib.v as select id from mylib.a where id = 2;", &log), 0) << log;
  std::string q = "select id from mylib.v", plain = "select id from mylib.a where id = 2";
  for (int i = 1; i < 11; ++i) {
    q += " union all select id from mylib.v";
    plain += " union all select id from mylib.a where id = 2";
  }
  const std::vector<std::string> got = Rows("eleven", q);
  EXPECT_EQ(got.size(), 11u);
  EXPECT_EQ(got, Rows("plain", plain));

  // p over a, q over p, then p stored again over q: p and q reach each
  // other without end.
  ASSERT_EQ(Run("create view mylib.p as select id from mylib.a;", &log), 0) << log;
  ASSERT_EQ(Run("create view mylib.q as select id from mylib.p;", &log), 0) << log;
  const std::string q_member = Member("Q");
  ASSERT_FALSE(q_member.empty());
  ASSERT_EQ(Run("create view mylib.r as select id from mylib.q;", &log), 0) << log;
  // The member of r is a view over q; stored as p (and naming p, as its
  // own member must), p reads q, q reads p.
  std::string r_member = Member("R");
  const std::string own("MYLIB   \0\0\0\x01R", 13);
  const size_t at = r_member.find(own);
  ASSERT_NE(at, std::string::npos);
  r_member[at + 12] = 'P';
  ASSERT_NO_FATAL_FAILURE(Store("P", r_member));
  EXPECT_NE(Fails("select * from mylib.q", &log), 0);
  EXPECT_TRUE(Has(log, "more than 10 times")) << log;
}

// The header at 64 and the length field in either byte order read alike.
TEST_F(ViewRead, HeaderPlacesAndLengthByteOrders) {
  std::string log;
  ASSERT_EQ(Run("create view mylib.v as select id, name from mylib.a where grp = 2;", &log), 0) << log;
  const std::string m = Member("V");
  ASSERT_GT(m.size(), 330u);
  const std::vector<std::string> want = Rows("want", "select id, name from mylib.a where grp = 2");
  ASSERT_EQ(want.size(), 2u);

  std::string swapped = m;  // the length field in host (little-endian) order
  std::reverse(swapped.begin() + 320, swapped.begin() + 324);
  std::string at64 = m.substr(0, 64) + m.substr(120);  // header and tree 56 bytes earlier
  std::string at64swapped = swapped.substr(0, 64) + swapped.substr(120);
  int k = 0;
  for (const std::string* s : {&swapped, &at64, &at64swapped}) {
    ASSERT_NO_FATAL_FAILURE(Store("V", *s));
    EXPECT_EQ(Rows("got" + std::to_string(k++), "select * from mylib.v"), want);
  }
}

// Tables named in a view without a library are read from the view's own
// library, whatever the statement's default library is.
TEST_F(ViewRead, UnqualifiedTablesReadTheViewsLibrary) {
  std::string log;
  ASSERT_EQ(Run("create view mylib.v as select id, name from mylib.a where grp = 1;", &log), 0) << log;
  std::string m = Member("V");
  ASSERT_GT(m.size(), 330u);
  int blanked = 0;
  for (size_t at = m.find("MYLIB   ", 324); at != std::string::npos; at = m.find("MYLIB   ", at + 8)) {
    m.replace(at, 8, std::string(8, ' '));
    ++blanked;
  }
  ASSERT_GE(blanked, 1);
  ASSERT_NO_FATAL_FAILURE(Store("V", m));
  EXPECT_EQ(Rows("got", "select * from mylib.v"), Rows("want", "select id, name from mylib.a where grp = 1"));
}

// Damaged members give a status and a message, never a crash or a read
// past the member.
TEST_F(ViewRead, DamagedMembersAreRefused) {
  std::string log;
  ASSERT_EQ(Run("create view mylib.v as select id from mylib.a;", &log), 0) << log;
  const std::string m = Member("V");
  ASSERT_GT(m.size(), 330u);
  auto with = [&](size_t at, const std::string& bytes) {
    std::string s = m;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"no header", with(120, "0002"), "holds no SQL view header"},
      {"length beyond the member", with(320, std::string("\x00\x10\x00\x00", 4)), "cannot be read"},
      {"huge length", with(320, std::string("\x7f\xff\xff\xff", 4)), "cannot be read"},
      {"negative both ways", with(320, std::string("\xff\xff\xff\xff", 4)), "cannot be read"},
      {"cut after the header", m.substr(0, 322), "cannot be read"},
      {"cut in the tree", m.substr(0, m.size() - 20), "cannot be read"},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(Store("V", c.bytes));
    EXPECT_NE(Fails("select * from mylib.v", &log), 0) << c.what;
    EXPECT_TRUE(Has(log, c.message)) << c.what << "\n" << log;
  }
}


// DICTIONARY.COLUMNS lists a view's output columns as a query over the
// view describes them (places counted along the row, no column numbers);
// a view whose table is gone fails the listing with the query's message.
TEST_F(ViewRead, DictionaryColumnsDescribeViews) {
  std::string log;
  ASSERT_EQ(Run("create view mylib.v as select id, name, grp * 2 as g2 from mylib.a where id > 1;", &log), 0)
      << log;
  const auto rows = Rows("cols", "select memname, name, type, length, npos, varnum from dictionary.columns "
                                 "where libname = 'MYLIB' and memname = 'V'");
  ASSERT_EQ(rows.size(), 3u);
  struct Want {
    const char* name;
    const char* type;
    double len, pos;
  } want[] = {{"ID", "num ", 8, 0}, {"NAME", "char", 8, 8}, {"g2", "num ", 8, 16}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(want[i].name);
    const std::string& r = rows[i];
    ASSERT_GE(r.size(), 32u + 32 + 4 + 24);
    EXPECT_EQ(sqlddl_test::Trim(r.data(), 32), "V");
    EXPECT_EQ(sqlddl_test::Trim(r.data() + 32, 32), want[i].name);
    EXPECT_EQ(r.substr(64, 4), want[i].type);
    EXPECT_EQ(sqlddl_test::Num(r, 68), want[i].len);
    EXPECT_EQ(sqlddl_test::Num(r, 76), want[i].pos);
    EXPECT_EQ(sqlddl_test::Num(r, 84), 0.0);
  }
  // Tables and views side by side: the table's columns have their numbers.
  const auto both = Rows("cols2", "select memname, varnum from dictionary.columns "
                                  "where libname = 'MYLIB' and memname in ('A', 'V')");
  ASSERT_EQ(both.size(), 6u);
  ASSERT_EQ(Run("drop table mylib.a;", &log), 0) << log;
  EXPECT_NE(Fails("select name from dictionary.columns where memname = 'V'", &log), 0);
  EXPECT_TRUE(Has(log, "Table MYLIB.A does not exist.")) << log;
  EXPECT_TRUE(Read("BAD").cols.empty()) << log;
}

}  // namespace sqlvrd_test
