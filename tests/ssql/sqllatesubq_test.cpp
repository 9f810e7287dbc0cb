// Correlated subqueries in a join's WHERE clause that read one table's
// columns are tested after the joins: the subquery runs for the joined
// rows only, and answers as it did when it ran for every row of its table.
// Queries go through the real worker (`ryxoclient sql`, no rewrites: the
// subqueries run as subqueries) and are compared with SQLite on the same
// rows under this dialect's rules (a missing value is a value, equal to a
// missing value and lower than every number: SQLite's IS and coalesce),
// compiled and interpreted, and under every join method MAGIC forces.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../e2e/e2ekit.h"
#include "tksqlite.h"
#include "tkworker.h"

namespace sqllatesubq_test {

using e2ekit::Ran;
using Rows = std::vector<std::string>;  // each row its values joined by ","

// SQLite's rows as the client prints them in CSV.
Rows Oracle(testkit::SqlOracle& db, const std::string& sql) { return db.CsvRows(sql); }

Rows Sorted(Rows r) {
  std::sort(r.begin(), r.end());
  return r;
}

// The lines of `text` that hold `what`.
int Lines(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

struct Case {
  const char* ours;
  const char* sqlite;
};

// A fact table f joined to two small tables d and e, and the table s the
// subqueries read; missing values among the join keys, the correlated
// columns and the compared values.  Only d's rows named 'keep' and e's
// rows flagged 1 pass, so the joins drop most of f's rows.
const char* const kOurs =
    "create table d (k num, name char(8));"
    "insert into d values (1, 'keep') values (2, 'drop') values (3, 'keep') values (., 'keep');"
    "create table e (k num, flag num);"
    "insert into e values (1, 1) values (2, 1) values (3, 0) values (., 1);"
    "create table f (k num, g num, v num);"
    "insert into f values (1, 1, 10) values (1, 2, 20) values (1, ., 30) values (2, 1, 10) values (2, 2, .)"
    " values (3, 1, 5) values (3, ., .) values (., 1, 10) values (., 2, 20) values (4, 1, 10)"
    " values (1, 3, 40) values (2, 3, 40) values (1, 2, .) values (., ., 5);"
    "create table s (g num, v num);"
    "insert into s values (1, 10) values (1, 5) values (2, .) values (2, 20) values (., 30) values (., .)"
    " values (3, 40);";
const char* const kLite =
    "create table d (k real, name text);"
    "insert into d values (1, 'keep'), (2, 'drop'), (3, 'keep'), (null, 'keep');"
    "create table e (k real, flag real);"
    "insert into e values (1, 1), (2, 1), (3, 0), (null, 1);"
    "create table f (k real, g real, v real);"
    "insert into f values (1, 1, 10), (1, 2, 20), (1, null, 30), (2, 1, 10), (2, 2, null), (3, 1, 5),"
    " (3, null, null), (null, 1, 10), (null, 2, 20), (4, 1, 10), (1, 3, 40), (2, 3, 40), (1, 2, null),"
    " (null, null, 5);"
    "create table s (g real, v real);"
    "insert into s values (1, 10), (1, 5), (2, null), (2, 20), (null, 30), (null, null), (3, 40);";

// The ways every query runs: compiled and interpreted, and each join
// method MAGIC forces (nested loop, merge).
const std::vector<std::string> kModes = {"",
                                         "reset nocodegen;",
                                         "reset magic=101;",
                                         "reset magic=102;",
                                         "reset magic=103;",
                                         "reset nocodegen magic=101;",
                                         "reset nocodegen magic=103;"};

class LateSubq : public e2ekit::LibraryTest {
 protected:
  LateSubq() { lib_ = "t"; }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    Ran r = Sql(kOurs);
    ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
    db_.Exec(kLite);
  }

  // Every case in every mode, each answer compared with SQLite's (taken
  // once a case, before the modes).
  void Compare(const std::vector<Case>& cases) {
    std::vector<Rows> wants;
    for (const Case& c : cases) wants.push_back(Sorted(Oracle(db_, c.sqlite)));
    for (const std::string& mode : kModes) {
      std::string script = mode;
      for (const Case& c : cases) script += std::string(c.ours) + ";\n";
      Ran r = Sql(script);
      SCOPED_TRACE("mode \"" + mode + "\"");
      EXPECT_EQ(r.code, 0) << r.err;
      const std::vector<Rows> sets = e2ekit::CsvSets(r.out);
      ASSERT_EQ(sets.size(), cases.size()) << r.out << r.err;
      for (size_t k = 0; k < cases.size(); ++k)
        EXPECT_EQ(Sorted(sets[k]), wants[k]) << cases[k].ours << "\n" << r.err;
    }
  }

  testkit::SqlOracle db_;
};

// EXISTS and NOT EXISTS with an inequality in the correlation (no rewrite
// takes that shape), over two and three tables, alone, together, under an
// OR, and grouped as the decision-support set's waiting-supplier query.
TEST_F(LateSubq, ExistsAndNotExistsAfterTheJoinsAnswerAsBefore) {
  const std::vector<Case> cases = {
      {"select f.k, f.g, f.v from f, d where f.k = d.k and d.name = 'keep'"
       " and exists (select * from s where s.g = f.g and s.v <> f.v)",
       "select f.k, f.g, f.v from f, d where f.k is d.k and d.name = 'keep'"
       " and exists (select * from s where s.g is f.g and s.v is not f.v)"},
      {"select f.k, f.g, f.v from f, d where f.k = d.k and d.name = 'keep'"
       " and not exists (select * from s where s.g = f.g and s.v <> f.v)",
       "select f.k, f.g, f.v from f, d where f.k is d.k and d.name = 'keep'"
       " and not exists (select * from s where s.g is f.g and s.v is not f.v)"},
      {"select f.k, f.v from f, d, e where f.k = d.k and d.k = e.k and e.flag = 1 and d.name = 'keep'"
       " and exists (select * from s where s.g = f.g and s.v <> f.v)"
       " and not exists (select * from s where s.g = f.g and s.v = f.v)",
       "select f.k, f.v from f, d, e where f.k is d.k and d.k is e.k and e.flag = 1 and d.name = 'keep'"
       " and exists (select * from s where s.g is f.g and s.v is not f.v)"
       " and not exists (select * from s where s.g is f.g and s.v is f.v)"},
      {"select d.name, count(*) as n from f, d, e where f.k = d.k and f.k = e.k and e.flag = 1"
       " and exists (select * from s where s.g = f.g and s.v <> f.v) group by d.name",
       "select d.name, count(*) from f, d, e where f.k is d.k and f.k is e.k and e.flag = 1"
       " and exists (select * from s where s.g is f.g and s.v is not f.v) group by d.name"},
      {"select f.k, f.g, f.v from f, e where f.k = e.k and e.flag = 1"
       " and (f.v = 5 or not exists (select * from s where s.g = f.g and s.v <> f.v))",
       "select f.k, f.g, f.v from f, e where f.k is e.k and e.flag = 1"
       " and (f.v is 5 or not exists (select * from s where s.g is f.g and s.v is not f.v))"},
      // The subquery reads columns of two tables: it was the join's already.
      {"select f.k, f.v from f, e where f.k = e.k and exists (select * from s where s.g = f.g and s.v <> e.flag)",
       "select f.k, f.v from f, e where f.k is e.k and exists (select * from s where s.g is f.g and s.v is not e.flag)"},
  };
  ASSERT_NO_FATAL_FAILURE(Compare(cases));
}

// IN, NOT IN and a comparison with a scalar subquery, correlated, after a
// join; missing values among the IN values, the rows and the subquery's
// answers (an empty subquery's scalar is missing).
TEST_F(LateSubq, InAndScalarSubqueriesAfterTheJoinsAnswerAsBefore) {
  const std::vector<Case> cases = {
      {"select f.k, f.g, f.v from f, d where f.k = d.k and d.name = 'keep'"
       " and f.v in (select s.v from s where s.g = f.g)",
       "select f.k, f.g, f.v from f, d where f.k is d.k and d.name = 'keep'"
       " and exists (select 1 from s where s.g is f.g and s.v is f.v)"},
      {"select f.k, f.g, f.v from f, d where f.k = d.k and d.name = 'keep'"
       " and f.v not in (select s.v from s where s.g = f.g)",
       "select f.k, f.g, f.v from f, d where f.k is d.k and d.name = 'keep'"
       " and not exists (select 1 from s where s.g is f.g and s.v is f.v)"},
      {"select f.k, f.g, f.v from f, d where f.k = d.k and d.name = 'keep'"
       " and f.v >= (select max(s.v) from s where s.g = f.g)",
       "select f.k, f.g, f.v from f, d where f.k is d.k and d.name = 'keep'"
       " and coalesce(f.v, -1e300) >= coalesce((select max(s.v) from s where s.g is f.g), -1e300)"},
      {"select f.k, f.g, f.v from f, d, e where f.k = d.k and f.k = e.k and e.flag = 1"
       " and f.v < (select sum(s.v) from s where s.g = f.g and s.v <> f.v)",
       "select f.k, f.g, f.v from f, d, e where f.k is d.k and f.k is e.k and e.flag = 1"
       " and coalesce(f.v, -1e300) < coalesce((select sum(s.v) from s where s.g is f.g and s.v is not f.v), -1e300)"},
  };
  ASSERT_NO_FATAL_FAILURE(Compare(cases));
}

// The subquery is asked for the rows the joins keep, not for every row of
// its table: the _SUBQ trace notes each time it is asked.  Of f's 14
// rows, 9 have a k other than 1, and 5 of those join d's rows named 'keep'
// (k 3 and missing).
TEST_F(LateSubq, TheSubqueryRunsOnlyForTheJoinedRows) {
  Ran r = Sql("reset _subq;"
              "select f.k, f.v from f, d where f.k = d.k and d.name = 'keep' and f.k <> 1"
              " and exists (select * from s where s.g = f.g and s.v <> f.v);");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(Lines(r.out + r.err, "correlation values are"), 5) << r.out << r.err;
  const std::vector<Rows> sets = e2ekit::CsvSets(r.out);
  ASSERT_FALSE(sets.empty()) << r.out << r.err;
  EXPECT_EQ(Sorted(sets.back()),
            Sorted(Oracle(db_, "select f.k, f.v from f, d where f.k is d.k and d.name = 'keep' and f.k is not 1"
                               " and exists (select * from s where s.g is f.g and s.v is not f.v)")));
}

// Two subqueries over the same table and correlation, written EXISTS
// first: the NOT EXISTS, whose condition keeps fewer of the rows (its
// subquery's rows must also have v above 7), passes fewer rows and runs
// first; the EXISTS is asked only for the rows it passed, after one join
// or two.  The _SUBQ trace notes each time a subquery is asked: the joined
// rows, then those that the first one passed.  The answers stay SQLite's,
// in either written order, compiled and interpreted.
TEST_F(LateSubq, TheMoreSelectiveSubqueryRunsFirst) {
  const char* const exists_ours = "exists (select * from s where s.g = f.g and s.v <> f.v)";
  const char* const exists_lite = "exists (select * from s where s.g is f.g and s.v is not f.v)";
  const char* const not_ours = "not exists (select * from s where s.g = f.g and s.v <> f.v and s.v > 7)";
  const char* const not_lite = "not exists (select * from s where s.g is f.g and s.v is not f.v and s.v > 7)";
  struct From {
    const char* ours;
    const char* lite;
  };
  for (const From& from : {From{" from f, d where f.k = d.k and d.name = 'keep'",
                                " from f, d where f.k is d.k and d.name = 'keep'"},
                           From{" from f, d, e where f.k = d.k and d.k = e.k and e.flag = 1",
                                " from f, d, e where f.k is d.k and d.k is e.k and e.flag = 1"}}) {
    const auto count = [&](const std::string& cond) {
      const Rows r = Oracle(db_, std::string("select count(*)") + from.lite + cond);
      return r.size() == 1 ? std::stoi(r[0]) : -1;
    };
    const int rows = count(""), passed_not = count(std::string(" and ") + not_lite),
              passed_exists = count(std::string(" and ") + exists_lite);
    ASSERT_NE(passed_not, passed_exists) << "the fixture tells the orders apart";
    int asked[2][2] = {{-1, -1}, {-1, -1}};  // [exists first][interpreted]
    for (const bool exists_first : {true, false}) {
      const std::string ours = std::string(" and ") + (exists_first ? exists_ours : not_ours) + " and " +
                               (exists_first ? not_ours : exists_ours);
      const std::string lite = std::string(" and ") + exists_lite + " and " + not_lite;
      for (const bool interpreted : {false, true}) {
        const std::string mode = interpreted ? "reset nocodegen;" : "";
        SCOPED_TRACE(std::string(from.ours) + (exists_first ? ", EXISTS written first" : ", NOT EXISTS written first") +
                     ", mode \"" + mode + "\"");
        Ran r = Sql(mode + "reset _subq; select f.k, f.g, f.v" + from.ours + ours + ";");
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        asked[exists_first][interpreted] = Lines(r.out + r.err, "correlation values are");
        EXPECT_EQ(asked[exists_first][interpreted], rows + passed_not) << r.out << r.err;
        const std::vector<Rows> sets = e2ekit::CsvSets(r.out);
        ASSERT_FALSE(sets.empty()) << r.out << r.err;
        EXPECT_EQ(Sorted(sets.back()), Sorted(Oracle(db_, std::string("select f.k, f.g, f.v") + from.lite + lite)));
      }
    }
    // The written order does not change how often the subqueries run.
    SCOPED_TRACE(from.ours);
    EXPECT_EQ(asked[1][0], asked[0][0]);
    EXPECT_EQ(asked[1][1], asked[0][1]);
  }
}

// Two or more subqueries after the joins, in either written order: over
// the same table and correlation as the waiting-supplier query (an
// inequality in the correlation), one over an empty table, three
// together; answers as SQLite's, with and without an index on the
// correlated column, in every mode.
TEST_F(LateSubq, SubqueriesInAnyOrderAnswerAsBefore) {
  Ran r = Sql("create table z (g num, v num);");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  db_.Exec("create table z (g real, v real);");
  const std::string ex = "exists (select * from s where s.g = f.g and s.v <> f.v)";
  const std::string ex_lite = "exists (select * from s where s.g is f.g and s.v is not f.v)";
  const std::string nex = "not exists (select * from s where s.g = f.g and s.v <> f.v and s.v > 7)";
  const std::string nex_lite = "not exists (select * from s where s.g is f.g and s.v is not f.v and s.v > 7)";
  const std::string none = "not exists (select * from z where z.g = f.g and z.v <> f.v)";
  const std::string none_lite = "not exists (select * from z where z.g is f.g and z.v is not f.v)";
  const std::string some = "exists (select * from s where s.g = f.g and s.v < f.v)";
  const std::string some_lite = "exists (select * from s where s.g is f.g and coalesce(s.v, -1e300) < f.v)";
  const std::string sel = "select f.k, f.g, f.v from f, d, e where f.k = d.k and d.k = e.k and e.flag = 1"
                          " and d.name = 'keep'";
  const std::string sel_lite = "select f.k, f.g, f.v from f, d, e where f.k is d.k and d.k is e.k and e.flag = 1"
                               " and d.name = 'keep'";
  const std::vector<std::string> ours_text = {
      sel + " and " + ex + " and " + nex,
      sel + " and " + nex + " and " + ex,
      sel + " and " + ex + " and " + none,
      sel + " and " + none + " and " + ex + " and " + some,
      sel + " and " + some + " and " + ex + " and " + nex,
  };
  const std::vector<std::string> lite_text = {
      sel_lite + " and " + ex_lite + " and " + nex_lite,
      sel_lite + " and " + ex_lite + " and " + nex_lite,
      sel_lite + " and " + ex_lite + " and " + none_lite,
      sel_lite + " and " + ex_lite + " and " + some_lite,
      sel_lite + " and " + ex_lite + " and " + nex_lite + " and " + some_lite,
  };
  std::vector<Case> cases;
  for (size_t k = 0; k < ours_text.size(); ++k) cases.push_back({ours_text[k].c_str(), lite_text[k].c_str()});
  {
    SCOPED_TRACE("without an index");
    ASSERT_NO_FATAL_FAILURE(Compare(cases));
  }
  r = Sql("create index g on s(g); create index g on z(g);");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  SCOPED_TRACE("with an index on the correlated column");
  ASSERT_NO_FATAL_FAILURE(Compare(cases));
}

// A subquery that holds a subquery stays where it was written: its inner
// scalar subquery has two rows for g 1 and would stop the statement, and
// the EXISTS written before it drops the rows of g 1 first.  (The rows of
// a missing g are left out: a comparison with an empty scalar subquery is
// missing here, SQLite's null.)
TEST_F(LateSubq, ASubqueryThatMightFailStaysInItsPlace) {
  Ran r = Sql("create table s2 (g num, v num); insert into s2 values (1, 10) values (1, 20) values (2, 20)"
              " values (3, 40);");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  db_.Exec("create table s2 (g real, v real); insert into s2 values (1, 10), (1, 20), (2, 20), (3, 40);");
  for (const std::string mode : {"", "reset nocodegen;"}) {
    SCOPED_TRACE("mode \"" + mode + "\"");
    r = Sql(mode +
            "select f.k, f.g, f.v from f, d where f.k = d.k and d.name = 'keep' and f.g >= 1"
            " and exists (select * from s where s.g = f.g and s.g <> 1)"
            " and exists (select * from s where s.g = f.g and s.v = (select s2.v from s2 where s2.g = f.g));");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::vector<Rows> sets = e2ekit::CsvSets(r.out);
    ASSERT_FALSE(sets.empty()) << r.out << r.err;
    EXPECT_EQ(Sorted(sets.back()),
              Sorted(Oracle(db_, "select f.k, f.g, f.v from f, d where f.k is d.k and d.name = 'keep' and f.g >= 1"
                                 " and exists (select * from s where s.g is f.g and s.g is not 1)"
                                 " and exists (select * from s where s.g is f.g"
                                 " and s.v is (select s2.v from s2 where s2.g is f.g))")));
  }
}

// The filter over f that held the subquery is left with nothing to do
// and goes: the plan reads f straight into the join.
TEST_F(LateSubq, TheEmptiedFilterLeavesThePlan) {
  Ran r = Sql("reset _method;"
              "select f.k, f.v from f, d where f.k = d.k and d.name = 'keep'"
              " and exists (select * from s where s.g = f.g and s.v <> f.v);");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string plan = r.out + r.err;
  EXPECT_EQ(Lines(plan, "sqxsubq"), 1) << plan;
  EXPECT_EQ(Lines(plan, "sqxfil"), 0) << plan;
}

}  // namespace sqllatesubq_test
