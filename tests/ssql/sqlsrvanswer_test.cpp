// Queries through the real worker (`ryxoclient sql`, TMPDOMAIN set so that
// IN subqueries are rewritten over temporary tables) whose answers are
// compared with SQLite's on the same rows under this dialect's rules: a
// missing value is a value (SQLite's NULL, compared with IS where the
// dialect compares it), equal to a missing value and lower than every
// number; comparisons are true or false.  Each query runs compiled and
// interpreted (`reset nocodegen`), and the joins under every join method
// MAGIC forces.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "../e2e/e2ekit.h"
#include "../e2e/sqlpeer.h"
#include "tksqlite.h"
#include "tkworker.h"

namespace sqlsrvanswer_test {

using e2ekit::Ran;
using Rows = std::vector<std::string>;  // each row its values joined by ","

// SQLite's rows as the shell prints these tests' values: NULL as the
// missing value ".", numbers in their shortest form.
Rows Oracle(testkit::SqlOracle& db, const std::string& sql) {
  Rows out;
  db.Each(sql, {}, [&](sqlite3_stmt* st) {
    std::string row;
    for (int k = 0; k < sqlite3_column_count(st); ++k) {
      if (k) row += ",";
      if (sqlite3_column_type(st, k) == SQLITE_NULL) {
        row += ".";
        continue;
      }
      char b[64];
      snprintf(b, sizeof b, "%.12g", sqlite3_column_double(st, k));
      row += b;
    }
    out.push_back(row);
  });
  return out;
}

Rows Sorted(Rows r) {
  std::sort(r.begin(), r.end());
  return r;
}

// A query in this dialect and the same question asked of SQLite.
struct Case {
  const char* ours;
  const char* sqlite;
};

// The ways every query runs: compiled and interpreted, and for joins each
// join method.
const std::vector<std::string>& kModes = sqlpeer::JoinModes();

// The library is T; a script goes on past its errors.
class SrvAnswer : public e2ekit::DomainTest {
 protected:
  SrvAnswer() {
    lib_ = "t";
    stop_on_error_ = false;
  }

  // Runs `setup` here and in SQLite (`lite`, its own text), then every
  // case in every mode, each answer compared with SQLite's (taken once a
  // case, before the modes).
  void Compare(const std::string& setup, const std::string& lite, const std::vector<Case>& cases,
               const std::vector<std::string>& modes) {
    Ran r = Sql(setup);
    ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
    testkit::SqlOracle db;
    db.Exec(lite);
    std::vector<Rows> wants;
    for (const Case& c : cases) wants.push_back(Sorted(Oracle(db, c.sqlite)));
    for (const std::string& mode : modes) {
      std::string script = mode;
      for (const Case& c : cases) script += std::string(c.ours) + ";\n";
      r = Sql(script);
      SCOPED_TRACE("mode \"" + mode + "\"");
      EXPECT_EQ(r.code, 0) << r.err;
      const std::vector<Rows> sets = e2ekit::CsvSets(r.out);
      ASSERT_EQ(sets.size(), cases.size()) << r.out << r.err;
      for (size_t k = 0; k < cases.size(); ++k)
        EXPECT_EQ(Sorted(sets[k]), wants[k]) << cases[k].ours << "\n" << r.err;
    }
  }
};

// An equality whose sides mix the columns of the two tables is not moved
// around into a join on a computed key: a missing x makes both sides of
// b.x = a.k - b.x missing, and so equal.
TEST_F(SrvAnswer, JoinEqualitiesOverExpressionsKeepTheRowsOfMissingValues) {
  const std::vector<Case> cases = {
      {"select a.k, b.x from ja a, jb b where b.x = a.k - b.x", "select a.k, b.x from ja a, jb b where b.x is a.k - b.x"},
      {"select a.k, b.x from ja a, jb b where a.k - b.x = b.x", "select a.k, b.x from ja a, jb b where a.k - b.x is b.x"},
      {"select a.k, b.x from ja a, jb b where a.k - b.x = 0", "select a.k, b.x from ja a, jb b where a.k - b.x is 0"},
      {"select a.k, b.x from ja a, jb b where a.k + b.x = b.x + 2",
       "select a.k, b.x from ja a, jb b where a.k + b.x is b.x + 2"},
      {"select a.k, b.x from ja a, jb b where a.k = b.x + b.x", "select a.k, b.x from ja a, jb b where a.k is b.x + b.x"},
      {"select a.k, b.x from ja a, jb b where b.x = a.k - b.x or 1 = 0",
       "select a.k, b.x from ja a, jb b where b.x is a.k - b.x"},
  };
  ASSERT_NO_FATAL_FAILURE(Compare("create table ja (k num); insert into ja values (1) values (2) values (4) values (.);"
                                  "create table jb (x num); insert into jb values (.) values (1) values (2) values (2);",
                                  "create table ja (k real); insert into ja values (1), (2), (4), (null);"
                                  "create table jb (x real); insert into jb values (null), (1), (2), (2);",
                                  cases, kModes));
}

// A join that selects no column of one table repeats the other table's
// rows as often as the first has rows, also when its WHERE leaves none.
TEST_F(SrvAnswer, ATableWithoutSelectedColumnsWhoseRowsAllGoLeavesNoRows) {
  const std::vector<Case> cases = {
      {"select b.dno from dept b, nums c where c.k = 100", "select b.dno from dept b, nums c where c.k is 100"},
      {"select distinct b.dno from dept b, nums c where c.k = 100",
       "select distinct b.dno from dept b, nums c where c.k is 100"},
      {"select count(*) as n from dept b, nums c where c.k = 100",
       "select count(*) as n from dept b, nums c where c.k is 100"},
      {"select b.dno from dept b, nums c, nums d where c.k = 100 and d.k = 1",
       "select b.dno from dept b, nums c, nums d where c.k is 100 and d.k is 1"},
      {"select b.dno from dept b, nums c where c.k > 1", "select b.dno from dept b, nums c where c.k > 1"},
      {"select b.dno from dept b, nums c", "select b.dno from dept b, nums c"},
  };
  ASSERT_NO_FATAL_FAILURE(Compare("create table dept (dno num); insert into dept values (1) values (2);"
                                  "create table nums (k num, s num);"
                                  "insert into nums values (1, 10) values (2, 20) values (3, 30) values (., 40);",
                                  "create table dept (dno real); insert into dept values (1), (2);"
                                  "create table nums (k real, s real);"
                                  "insert into nums values (1, 10), (2, 20), (3, 30), (null, 40);",
                                  cases, {"", "reset nocodegen;"}));
}

// The IN-subquery rewrite writes the subquery as SQL text that it runs
// into a temporary table: negative numbers in IN lists, NOT IN and ranges
// the normaliser merged into an IN list are written so that they parse,
// and select the same rows.  (A missing k is lower than every number:
// SQLite's coalesce gives it a number below the others.)
TEST_F(SrvAnswer, InSubqueriesOfEveryListFormAreRewrittenAndAnswer) {
  const std::vector<Case> cases = {
      {"select count(*) as n from nums where s in (select s from nums where k in (-1, 3))",
       "select count(*) from nums where s in (select s from nums where k in (-1, 3))"},
      {"select count(*) as n from nums where s in (select s from nums where k not in (-1, 3))",
       "select count(*) from nums where s in (select s from nums where coalesce(k, -1e300) not in (-1, 3))"},
      {"select count(*) as n from nums where s in (select s from nums where k in (-2, 1) or k between 2.5 and 3)",
       "select count(*) from nums where s in (select s from nums where k in (-2, 1) or k between 2.5 and 3)"},
      {"select count(*) as n from nums where s in (select s from nums where k > -2 and k < 3)",
       "select count(*) from nums where s in (select s from nums where k > -2 and k < 3)"},
      {"select count(*) as n from nums where s in (select s from nums where k >= 2 and k < 3 or k = -2)",
       "select count(*) from nums where s in (select s from nums where k >= 2 and k < 3 or k = -2)"},
      {"select count(*) as n from nums where s in (select s from nums where not (k > 1 and k <= 3))",
       "select count(*) from nums where s in (select s from nums where not (coalesce(k, -1e300) > 1 and k <= 3))"},
      {"select count(*) as n from nums where s in (select s from nums where k not between 1 and 2 and k <> 3)",
       "select count(*) from nums where s in (select s from nums where coalesce(k, -1e300) not between 1 and 2 "
       "and coalesce(k, -1e300) <> 3)"},
  };
  ASSERT_NO_FATAL_FAILURE(Compare("create table nums (k num, s num);"
                                  "insert into nums values (1, 10) values (-2, 20) values (3, 30) values (2, 25) "
                                  "values (., 40);",
                                  "create table nums (k real, s real);"
                                  "insert into nums values (1, 10), (-2, 20), (3, 30), (2, 25), (null, 40);",
                                  cases, {"", "reset nocodegen;"}));
}

// Ungrouped aggregates of an indexed column are answered from the rows
// when the index keeps no value statistics (a plain B-tree index), alone,
// together, as a scalar subquery and with a WHERE inside the subquery.
TEST_F(SrvAnswer, UngroupedAggregatesOfAnIndexedColumnAnswer) {
  const std::vector<Case> cases = {
      {"select sum(v) as s from ix1", "select sum(v) from ix1"},
      {"select count(v) as c from ix1", "select count(v) from ix1"},
      {"select avg(v) as a from ix1", "select avg(v) from ix1"},
      {"select min(v) as a from ix1", "select min(v) from ix1"},
      {"select max(v) as a from ix1", "select max(v) from ix1"},
      {"select sum(v) as s, count(*) as n, min(v) as lo, max(v) as hi, avg(v) as a, count(v) as c from ix1",
       "select sum(v), count(*), min(v), max(v), avg(v), count(v) from ix1"},
      {"select sum(v) as s from ix1 where v > 1", "select sum(v) from ix1 where v > 1"},
      {"select w from ix1 where w > (select avg(v) from ix1)", "select w from ix1 where w > (select avg(v) from ix1)"},
      {"select w from ix1 where w > (select avg(v) from ix1 where v > 1)",
       "select w from ix1 where w > (select avg(v) from ix1 where v > 1)"},
      {"select w from ix1 where w >= (select max(v) from ix1 where v < 3)",
       "select w from ix1 where w >= (select max(v) from ix1 where v < 3)"},
  };
  ASSERT_NO_FATAL_FAILURE(Compare("create table ix1 (v num, w num);"
                                  "insert into ix1 values (1, 2) values (3, 4) values (., 5) values (2, 1);"
                                  "create index v on ix1(v);",
                                  "create table ix1 (v real, w real);"
                                  "insert into ix1 values (1, 2), (3, 4), (null, 5), (2, 1);",
                                  cases, {"", "reset nocodegen;"}));
}

// The order-checking shape: EXISTS over the order lines with a condition
// of their own becomes IN over a temporary table of the distinct order
// keys (written in key order) with an index, built through the index's
// adds; the orders of a date range are counted by priority.  Beside it a
// table written in key order (with repeats), one written in descending
// order and one whose keys fall back halfway are indexed and read through
// their indexes.  Thousands of keys: the index trees have several levels.
TEST_F(SrvAnswer, ExistsOverOrderLinesAndIndexesOfTablesWrittenInKeyOrder) {
  std::string ours, lite;
  auto table = [&](const std::string& name, const std::string& cols, const std::string& litecols,
                   const std::vector<std::string>& rows) {
    ours += "create table " + name + " (" + cols + ");";
    lite += "create table " + name + " (" + litecols + ");";
    for (size_t i = 0; i < rows.size(); i += 500) {
      std::string o = "insert into " + name, l = "insert into " + name + " values ";
      for (size_t j = i; j < rows.size() && j < i + 500; ++j) {
        o += " values (" + rows[j] + ")";
        l += (j > i ? ", (" : "(") + rows[j] + ")";
      }
      ours += o + ";";
      lite += l + ";";
      if (ours.size() > 60000) {
        // One client command line holds at most 128 KiB.
        const Ran r = Sql(ours);
        ASSERT_EQ(r.code, 0) << r.err;
        ours.clear();
      }
    }
  };
  uint64_t x = 12345;
  auto next = [&x](uint64_t m) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return (int64_t)((x >> 33) % m);
  };
  std::vector<std::string> orders, lines, asc, desc, back;
  const int64_t n = 4000;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t k = (i * 1237) % n + 1;  // orders in no particular order
    orders.push_back(std::to_string(k) + ", " + std::to_string(next(100)) + ", " + std::to_string(next(5) + 1));
    for (int64_t j = next(4); j > 0; --j)
      lines.push_back(std::to_string(k) + ", " + std::to_string(next(50)) + ", " + std::to_string(next(50)));
  }
  for (int64_t i = 0; i < 3 * n; ++i) {
    asc.push_back(std::to_string(i / 3) + ", " + std::to_string(i));
    desc.push_back(std::to_string(3 * n - i) + ", " + std::to_string(i));
    back.push_back(std::to_string(i < 3 * n / 2 ? i : i - 3 * n / 2 + 7) + ", " + std::to_string(i));
  }
  table("ord", "k num, d num, p num", "k real, d real, p real", orders);
  table("lin", "k num, c num, r num", "k real, c real, r real", lines);
  table("up", "k num, v num", "k real, v real", asc);
  table("down", "k num, v num", "k real, v real", desc);
  table("half", "k num, v num", "k real, v real", back);
  ours += "create index k on up(k); create index k on down(k); create index k on half(k);";
  const std::vector<Case> cases = {
      {"select p, count(*) as n from ord where d >= 20 and d < 60 and exists (select * from lin where lin.k = ord.k "
       "and c < r) group by p order by p",
       "select p, count(*) from ord where d >= 20 and d < 60 and exists (select * from lin where lin.k = ord.k "
       "and c < r) group by p order by p"},
      {"select p, count(*) as n from ord where d < 30 and not exists (select * from lin where lin.k = ord.k "
       "and c > r) group by p",
       "select p, count(*) from ord where d < 30 and not exists (select * from lin where lin.k = ord.k "
       "and c > r) group by p"},
      {"select count(*) as n, sum(v) as s from up where k = 1777", "select count(*), sum(v) from up where k = 1777"},
      {"select count(*) as n, sum(v) as s from up where k between 100 and 2500",
       "select count(*), sum(v) from up where k between 100 and 2500"},
      {"select count(*) as n, sum(v) as s from down where k between 100 and 2500",
       "select count(*), sum(v) from down where k between 100 and 2500"},
      {"select count(*) as n, sum(v) as s from half where k = 3000", "select count(*), sum(v) from half where k = 3000"},
      {"select count(*) as n, sum(v) as s from half where k in (6, 7, 5999, 6000)",
       "select count(*), sum(v) from half where k in (6, 7, 5999, 6000)"},
  };
  ASSERT_NO_FATAL_FAILURE(Compare(ours, lite, cases, {"", "reset nocodegen;"}));
}

// A hash join hands the scan of its outer table the inner number keys as
// an IN list when there are at most 200 of them: the rows are those of
// every other join method, with missing keys (which meet missing keys),
// zero of both signs, halves, duplicates, and more than 200 inner keys (no
// list).
TEST_F(SrvAnswer, HashJoinsOnNumberKeysAnswerWithAndWithoutTheInnerKeyList) {
  // fact: 600 rows, keys -3 .. 146.5 in halves and their repeats, every
  // 37th missing, some -0; f4 the first 450 of them.
  std::string ours = "create table fact (k num, s num);"
                     "create table d1 (k num, v num); create table d2x (k num, v num);"
                     "create table dm (k num, v num); create table big (k num, v num);";
  std::string lite = "create table fact (k real, s real);"
                     "create table d1 (k real, v real); create table d2x (k real, v real);"
                     "create table dm (k real, v real); create table big (k real, v real);";
  auto rows = [&](const std::string& table, const std::vector<std::pair<std::string, int>>& r) {
    ours += "insert into " + table;
    lite += "insert into " + table + " values ";
    for (size_t k = 0; k < r.size(); ++k) {
      const std::string n = std::to_string(r[k].second);
      ours += " values (" + r[k].first + ", " + n + ")";
      lite += (k ? ", (" : "(") + (r[k].first == "." ? std::string("null") : r[k].first) + ", " + n + ")";
    }
    ours += ";";
    lite += ";";
  };
  std::vector<std::pair<std::string, int>> fact, d1, d2, dm, big;
  for (int k = 0; k < 600; ++k) {
    const double key = -3 + (k % 300) * 0.5;
    char b[32];
    snprintf(b, sizeof b, "%g", key);
    fact.push_back({k % 37 == 0 ? "." : k % 41 == 0 ? "-0" : b, k});
  }
  for (int k = 0; k < 40; ++k) d1.push_back({std::to_string(k * 3 - 3), 1000 + k});
  d1.push_back({"-0", 2000});
  d1.push_back({"2.5", 2001});
  d1.push_back({"2.5", 2002});
  for (int k = 0; k < 20; ++k) d2.push_back({std::to_string(k * 7), 3000 + k});
  dm = {{"1", 4000}, {".", 4001}, {"4", 4002}};
  for (int k = 0; k < 250; ++k) big.push_back({std::to_string(k), 5000 + k});
  rows("fact", fact);
  rows("d1", d1);
  rows("d2x", d2);
  rows("dm", dm);
  rows("big", big);
  ours += "create table f4 as select k, s from fact where s < 450; create table d2 as select k, v from d2x;";
  lite += "create table f4 as select k, s from fact where s < 450; create table d2 as select k, v from d2x;";
  const std::vector<Case> cases = {
      {"select f.s, d.v from fact f, d1 d where f.k = d.k", "select f.s, d.v from fact f, d1 d where f.k is d.k"},
      {"select f.s, d.v from f4 f, d1 d where f.k = d.k", "select f.s, d.v from f4 f, d1 d where f.k is d.k"},
      {"select f.s, d.v from fact f, d2 d where f.k = d.k", "select f.s, d.v from fact f, d2 d where f.k is d.k"},
      {"select f.s, d.v from f4 f, d2 d where d.k = f.k", "select f.s, d.v from f4 f, d2 d where d.k is f.k"},
      {"select f.s, d.v from fact f, dm d where f.k = d.k", "select f.s, d.v from fact f, dm d where f.k is d.k"},
      {"select f.s, d.v from fact f, big d where f.k = d.k", "select f.s, d.v from fact f, big d where f.k is d.k"},
      {"select f.s, d.v from fact f, d1 d where f.k = d.k and f.s > 100 and d.v < 2001",
       "select f.s, d.v from fact f, d1 d where f.k is d.k and f.s > 100 and d.v < 2001"},
      {"select d.v, count(*) as n from fact f, d1 d where f.k = d.k group by d.v",
       "select d.v, count(*) from fact f, d1 d where f.k is d.k group by d.v"},
  };
  ASSERT_NO_FATAL_FAILURE(Compare(ours, lite, cases, kModes));
}

}  // namespace sqlsrvanswer_test
