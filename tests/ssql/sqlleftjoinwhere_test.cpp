// Left joins followed by other joins, with conditions on the left join's
// inner table in the WHERE clause and in ON, through the real worker
// (`ryxoclient sql`), each answer set against SQLite's under the rules of
// tests/e2e/sqlpeer.h (a missing value is the lowest value and equals
// another missing value; comparisons are true or false).  A row the left
// join pads with missing values must pass or fail the WHERE as such a
// row: conditions the planner derives from the WHERE may not decide
// whether the left join matched.  Every query runs compiled and
// interpreted, and under each join method MAGIC forces.  Also: a select
// item of no length ('') is refused as such, with or without ORDER BY.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../e2e/sqlpeer.h"

namespace sqlleftjoinwhere_test {

// A query in this dialect and the same question asked of SQLite.
struct Case {
  const char* ours;
  const char* lite;
};

class LeftJoinWhere : public sqlpeer::SqlPeer {
 protected:
  // Makes the tables here and in SQLite, then runs every case in every
  // mode, each answer (all columns numeric) compared with SQLite's.
  void Compare(const std::string& setup, const std::string& lite, const std::vector<Case>& cases) {
    e2ekit::Ran r = Sql(setup);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    testkit::SqlOracle db;
    db.Exec(lite);
    for (const std::string& mode : sqlpeer::JoinModes()) {
      std::string script = mode + "\n";
      for (const Case& c : cases) script += std::string(c.ours) + ";\n";
      r = Sql(script);
      SCOPED_TRACE("mode \"" + mode + "\"");
      const std::vector<sqlpeer::Set> sets = sqlpeer::Sets(r.out);
      ASSERT_EQ(sets.size(), cases.size()) << r.out << r.err;
      for (size_t k = 0; k < cases.size(); ++k) {
        const sqlpeer::Kinds kinds(sets[k].head.size(), true);
        EXPECT_TRUE(sqlpeer::AnswersAsSqlite(db, sets[k], cases[k].ours, cases[k].lite, kinds));
      }
    }
  }
};

// The differential check's case: the left join matches (.) with (., 1);
// no row of lc meets both WHERE terms, so no row is right.  (The WHERE
// implies b.k >= b.w, which must not become a condition of the left join:
// the padded row it made passes the WHERE.)
TEST_F(LeftJoinWhere, TheDerivedInnerTableTermDoesNotUnmatchTheLeftJoin) {
  ASSERT_NO_FATAL_FAILURE(Compare(
      "create table la (k num); insert into la values (.);"
      "create table lb (k num, w num); insert into lb values (., 1);"
      "create table lc (k num); insert into lc values (1) values (.);",
      "create table la (k real); insert into la values (null);"
      "create table lb (k real, w real); insert into lb values (null, 1);"
      "create table lc (k real); insert into lc values (1), (null);",
      {{"select a.k, b.k, b.w, c.k from la a left join lb b on a.k = b.k, lc c where b.w = c.k and b.k >= c.k",
        "select a.k, b.k, b.w, c.k from la a left join lb b on a.k is b.k, lc c"
        " where b.w is c.k and coalesce(b.k, -1e300) >= coalesce(c.k, -1e300)"}}));
}

// A left join followed by comma and inner joins, terms on its inner table
// in WHERE and ON, tests of missing values, and missing values on both
// sides of every join.
TEST_F(LeftJoinWhere, LaterJoinsAndWhereTermsKeepTheLeftJoinsRows) {
  const std::vector<Case> cases = {
      // Two WHERE terms that imply a term on the inner table alone.
      {"select a.k, b.k, b.w, c.k from la a left join lb b on a.k = b.k, lc c where b.w = c.k and b.k >= c.k",
       "select a.k, b.k, b.w, c.k from la a left join lb b on a.k is b.k, lc c"
       " where b.w is c.k and coalesce(b.k, -1e300) >= coalesce(c.k, -1e300)"},
      {"select a.k, b.k, b.w, c.k from la a left join lb b on a.k = b.k, lc c where b.w = c.k and b.k < c.k",
       "select a.k, b.k, b.w, c.k from la a left join lb b on a.k is b.k, lc c"
       " where b.w is c.k and coalesce(b.k, -1e300) < coalesce(c.k, -1e300)"},
      {"select a.k, b.k, b.w, c.k from la a left join lb b on a.k = b.k, lc c where b.w = c.k and b.k = c.k",
       "select a.k, b.k, b.w, c.k from la a left join lb b on a.k is b.k, lc c where b.w is c.k and b.k is c.k"},
      {"select a.k, b.k, b.w, c.k from la a left join lb b on a.k = b.k, lc c where c.k = b.w and c.k <= b.k",
       "select a.k, b.k, b.w, c.k from la a left join lb b on a.k is b.k, lc c"
       " where c.k is b.w and coalesce(c.k, -1e300) <= coalesce(b.k, -1e300)"},
      // The later table first in the FROM list.
      {"select a.k, b.k, b.w, c.k from lc c, la a left join lb b on a.k = b.k where b.w = c.k and b.k >= c.k",
       "select a.k, b.k, b.w, c.k from lc c, la a left join lb b on a.k is b.k"
       " where b.w is c.k and coalesce(b.k, -1e300) >= coalesce(c.k, -1e300)"},
      // An inner join after the left join, its terms in ON.
      {"select a.k, b.k, b.w, c.k from la a left join lb b on a.k = b.k inner join lc c on b.w = c.k and b.k >= c.k",
       "select a.k, b.k, b.w, c.k from la a left join lb b on a.k is b.k inner join lc c"
       " on b.w is c.k and coalesce(b.k, -1e300) >= coalesce(c.k, -1e300)"},
      // A right join, the same question.
      {"select a.k, b.k, b.w, c.k from lb b right join la a on a.k = b.k, lc c where b.w = c.k and b.k >= c.k",
       "select a.k, b.k, b.w, c.k from la a left join lb b on a.k is b.k, lc c"
       " where b.w is c.k and coalesce(b.k, -1e300) >= coalesce(c.k, -1e300)"},
      // Terms the WHERE implies between the preserved and the inner table.
      {"select a.k, b.k, b.w, c.k from la a left join lb b on a.k = b.k, lc c where a.k = c.k and b.w <> c.k",
       "select a.k, b.k, b.w, c.k from la a left join lb b on a.k is b.k, lc c where a.k is c.k and b.w is not c.k"},
      {"select a.k, a.j, b.k, c.k from la a left join lb b on a.k = b.k, lc c where b.k = c.k and a.j > c.k",
       "select a.k, a.j, b.k, c.k from la a left join lb b on a.k is b.k, lc c"
       " where b.k is c.k and coalesce(a.j, -1e300) > coalesce(c.k, -1e300)"},
      {"select a.k, a.j, b.w, c.k from la a left join lb b on a.k = b.k, lc c where a.j = c.k and b.w >= c.k",
       "select a.k, a.j, b.w, c.k from la a left join lb b on a.k is b.k, lc c"
       " where a.j is c.k and coalesce(b.w, -1e300) >= coalesce(c.k, -1e300)"},
      // A term the WHERE implies on the preserved table.
      {"select a.k, a.j, b.w, c.k from la a left join lb b on a.k = b.k, lc c where a.k = c.k and a.j >= c.k",
       "select a.k, a.j, b.w, c.k from la a left join lb b on a.k is b.k, lc c"
       " where a.k is c.k and coalesce(a.j, -1e300) >= coalesce(c.k, -1e300)"},
      // A restriction of the later table carried over to the inner table.
      {"select a.k, b.k, b.w, c.k from la a left join lb b on a.k = b.k, lc c where b.w = c.k and c.k = .",
       "select a.k, b.k, b.w, c.k from la a left join lb b on a.k is b.k, lc c where b.w is c.k and c.k is null"},
      {"select a.k, b.k, b.w, c.k from la a left join lb b on a.k = b.k, lc c where b.w = c.k and c.k < 2",
       "select a.k, b.k, b.w, c.k from la a left join lb b on a.k is b.k, lc c"
       " where b.w is c.k and coalesce(c.k, -1e300) < 2"},
      {"select a.k, b.k, b.w, c.k from la a left join lb b on a.k = b.k, lc c where b.w < c.k and c.k <= 1",
       "select a.k, b.k, b.w, c.k from la a left join lb b on a.k is b.k, lc c"
       " where coalesce(b.w, -1e300) < coalesce(c.k, -1e300) and coalesce(c.k, -1e300) <= 1"},
      // Terms on the inner table in ON and in WHERE.
      {"select a.k, b.k, b.w, c.k from la a left join lb b on a.k = b.k and b.w >= 1, lc c where b.w = c.k",
       "select a.k, b.k, b.w, c.k from la a left join lb b on a.k is b.k and coalesce(b.w, -1e300) >= 1, lc c"
       " where b.w is c.k"},
      {"select a.k, b.k, b.w, c.k from la a left join lb b on a.k = b.k, lc c where b.w = c.k and b.w >= 1",
       "select a.k, b.k, b.w, c.k from la a left join lb b on a.k is b.k, lc c"
       " where b.w is c.k and coalesce(b.w, -1e300) >= 1"},
      // Tests of missing values on the inner table.
      {"select a.k, c.k from la a left join lb b on a.k = b.k, lc c where b.k is missing and a.j = c.k",
       "select a.k, c.k from la a left join lb b on a.k is b.k, lc c where b.k is null and a.j is c.k"},
      {"select a.k, b.w, c.k from la a left join lb b on a.k = b.k, lc c where b.w is not missing and b.w = c.k",
       "select a.k, b.w, c.k from la a left join lb b on a.k is b.k, lc c where b.w is not null and b.w is c.k"},
      // Two left joins in a row, then a WHERE over both inner tables.
      {"select a.k, b.w, c.k from la a left join lb b on a.k = b.k left join lc c on b.w = c.k"
       " where b.k >= c.k",
       "select a.k, b.w, c.k from la a left join lb b on a.k is b.k left join lc c on b.w is c.k"
       " where coalesce(b.k, -1e300) >= coalesce(c.k, -1e300)"},
  };
  ASSERT_NO_FATAL_FAILURE(Compare(
      "create table la (k num, j num);"
      "insert into la values (., 1) values (., .) values (1, .) values (2, 2) values (3, 5);"
      "create table lb (k num, w num);"
      "insert into lb values (., 1) values (., .) values (1, 1) values (2, .) values (2, 3) values (4, 2);"
      "create table lc (k num); insert into lc values (1) values (.) values (3);",
      "create table la (k real, j real);"
      "insert into la values (null, 1), (null, null), (1, null), (2, 2), (3, 5);"
      "create table lb (k real, w real);"
      "insert into lb values (null, 1), (null, null), (1, 1), (2, null), (2, 3), (4, 2);"
      "create table lc (k real); insert into lc values (1), (null), (3);",
      cases));
}

// Customers left joined to their orders under a condition on the orders
// in ON, counted per customer and the counts regrouped: customers without
// orders and with only orders the ON condition refuses (counted 0, one
// padded row each), a customer key twice (its orders counted for both
// rows, in one group), missing keys on both sides (they meet), an order
// with a missing order key (not counted) and one with a missing priority
// (which passes "<> 1": the missing value is the lowest).  Generated
// customers and orders add some 260 key groups, a few keys of orders
// without customers among them.  Every join method MAGIC forces,
// compiled and interpreted; then again with indexes on both join columns.
TEST_F(LeftJoinWhere, OuterJoinCountsPerCustomerRegroupedAsSqliteDoes) {
  const std::vector<Case> cases = {
      {"select c_count, count(*) as custdist from (select a.k, count(b.o) as c_count"
       " from la a left join lb b on a.k = b.k and b.p <> 1 group by a.k) as t group by c_count",
       "select c_count, count(*) as custdist from (select a.k, count(b.o) as c_count"
       " from la a left join lb b on a.k is b.k and coalesce(b.p, -1e300) <> 1 group by a.k) as t group by c_count"},
      {"select a.k, count(b.o), count(*), sum(b.o), min(b.p) from la a left join lb b on a.k = b.k and b.p <> 1"
       " group by a.k",
       "select a.k, count(b.o), count(*), sum(b.o), min(b.p) from la a left join lb b"
       " on a.k is b.k and coalesce(b.p, -1e300) <> 1 group by a.k"},
      {"select a.k, a.j, b.o from la a left join lb b on a.k = b.k and b.p <> 1",
       "select a.k, a.j, b.o from la a left join lb b on a.k is b.k and coalesce(b.p, -1e300) <> 1"},
      // The same join written as a right join.
      {"select a.k, count(b.o) from lb b right join la a on b.k = a.k and b.p <> 1 group by a.k",
       "select a.k, count(b.o) from la a left join lb b on a.k is b.k and coalesce(b.p, -1e300) <> 1 group by a.k"},
      // A condition on the preserved table in ON pads its refused rows.
      {"select a.k, a.j, count(b.o) from la a left join lb b on a.k = b.k and a.j > 1 group by a.k, a.j",
       "select a.k, a.j, count(b.o) from la a left join lb b on a.k is b.k and coalesce(a.j, -1e300) > 1"
       " group by a.k, a.j"},
      // The customers the join padded, and those it matched.
      {"select a.k, a.j from la a left join lb b on a.k = b.k and b.p <> 1 where b.k is missing",
       "select a.k, a.j from la a left join lb b on a.k is b.k and coalesce(b.p, -1e300) <> 1 where b.k is null"},
      {"select count(*), count(b.o), sum(a.k) from la a left join lb b on a.k = b.k and b.p <> 1 where b.o > 0",
       "select count(*), count(b.o), sum(a.k) from la a left join lb b on a.k is b.k and coalesce(b.p, -1e300) <> 1"
       " where coalesce(b.o, -1e300) > 0"},
  };
  std::string ours_a = "insert into la values (1, 1) values (2, 2) values (2, 3) values (3, .) values (5, 0)"
                       " values (., 1) values (6, 2)";
  std::string lite_a = "insert into la values (1, 1), (2, 2), (2, 3), (3, null), (5, 0), (null, 1), (6, 2)";
  std::string ours_b = "insert into lb values (1, 10, 0) values (1, 11, 1) values (1, 12, 2) values (2, 20, 1)"
                       " values (3, 30, 0) values (3, ., 0) values (3, 31, .) values (., 40, 0) values (., 41, 1)"
                       " values (4, 50, 0) values (6, 60, 1)";
  std::string lite_b = "insert into lb values (1, 10, 0), (1, 11, 1), (1, 12, 2), (2, 20, 1), (3, 30, 0),"
                       " (3, null, 0), (3, 31, null), (null, 40, 0), (null, 41, 1), (4, 50, 0), (6, 60, 1)";
  // Customers 100 to 299 (every seventh twice); orders 0 to 1199 of
  // customers 100 to 361, every fifth refused by the ON condition.
  for (int c = 100; c < 300; ++c) {
    const std::string v = "(" + std::to_string(c) + ", " + std::to_string(c % 4) + ")";
    ours_a += " values " + v + (c % 7 == 0 ? " values " + v : "");
    lite_a += ", " + v + (c % 7 == 0 ? ", " + v : "");
  }
  for (int o = 0; o < 1200; ++o) {
    const int c = 100 + (o * 37) % 260 + (o % 11 == 0 ? o % 3 : 0);
    const std::string v = "(" + std::to_string(c) + ", " + std::to_string(1000 + o) + ", " +
                          std::to_string(o % 5 == 0 ? 1 : o % 3) + ")";
    ours_b += " values " + v;
    lite_b += ", " + v;
  }
  const std::string ours = "create table la (k num, j num); " + ours_a + "; create table lb (k num, o num, p num); " +
                           ours_b + ";";
  const std::string lite = "create table la (k real, j real); " + lite_a + "; create table lb (k real, o real, p real); " +
                           lite_b + ";";
  ASSERT_NO_FATAL_FAILURE(Compare(ours, lite, cases));
  SCOPED_TRACE("with indexes");
  ASSERT_NO_FATAL_FAILURE(Compare("create index k on la (k); create index k on lb (k);", lite, cases));
}

// A select item '' makes a result column of no length, which is refused
// by design with message 769 when the statement is described, whatever
// else the select list holds and whether or not the rows are ordered by
// the other columns (with other columns it failed later, making the first
// row, with the generic 0x80040079).
TEST_F(LeftJoinWhere, AnEmptySelectItemIsRefusedAsAnEmptyResultColumn) {
  e2ekit::Ran r = Sql("create table la (k num, j num); insert into la values (1, 2) values (., 3);");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::vector<std::string> queries = {
      "select '' as e from la",
      "select '' as e from la order by k",
      "select '' as e, k from la",
      "select k, '' as e from la order by k",
      "select k, '' as e from la order by 1 desc",
      "select j, '' as e, k from la order by 3, 1",
      "select a.k, '' as e from la a left join la b on a.k = b.j order by 1",
  };
  for (const char* mode : {"", "reset nocodegen;"}) {
    std::string script = std::string(mode) + "\n";
    for (const std::string& q : queries) script += q + ";\n";
    r = Sql(script);
    SCOPED_TRACE(std::string("mode \"") + mode + "\"");
    for (size_t i = 0; i < queries.size(); ++i) {
      const std::string tag = "ryxoclient: line " + std::to_string(i + 2) + ": ";
      const size_t at = r.err.find(tag);
      ASSERT_NE(at, std::string::npos) << queries[i] << "\n" << r.out << r.err;
      const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
      EXPECT_NE(line.find("A result column of the SQL statement is empty"), std::string::npos) << queries[i] << "\n"
                                                                                             << line;
      EXPECT_NE(line.find("(0x800003A9)"), std::string::npos) << queries[i] << "\n" << line;
    }
    EXPECT_EQ(r.err.find("0x80040079"), std::string::npos) << r.err;
  }
}

}  // namespace sqlleftjoinwhere_test
