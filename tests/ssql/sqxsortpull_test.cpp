// A sort over a filter step straight over a table scan (computed columns,
// a condition the table engine does not take) pulls the filter's rows
// itself, as it pulls a scan's, instead of collecting them into an input
// buffer first; a filter whose row test calls a subquery is still
// collected.  The answers are compared in order with SQLite's on the same
// rows: keys with many duplicates, missing values among keys and computed
// values, descending keys, no row and one row, pages small enough that
// the sorted rows cross many page ends; compiled and interpreted.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../e2e/e2ekit.h"
#include "tksqlite.h"
#include "tkworker.h"

namespace sqxsortpull_test {

using e2ekit::Ran;
using Rows = std::vector<std::string>;  // each row its values joined by ","

struct Case {
  const char* ours;
  const char* sqlite;
};

// 6,000 rows: k unique; g in 0..6, missing every 13th row; v whole numbers
// -100..100 with many duplicates, missing every 17th row; d 0..2; c one of
// four words.  Whole numbers only, so that both sides print alike.
constexpr int kRows = 6000;

struct Data {
  std::string csv;
  std::string inserts;
};

Data MakeData() {
  Data d;
  d.inserts = "begin;";
  for (int i = 1; i <= kRows; ++i) {
    const bool gmiss = i % 13 == 0, vmiss = i % 17 == 0;
    const int g = i % 7, v = (i * 37) % 201 - 100, dd = i % 3;
    const char* c = i % 4 == 0 ? "ab" : i % 4 == 1 ? "cd" : i % 4 == 2 ? "ef" : "gh";
    d.csv += std::to_string(i) + "," + (gmiss ? "" : std::to_string(g)) + "," + (vmiss ? "" : std::to_string(v)) +
             "," + std::to_string(dd) + "," + c + "\n";
    d.inserts += "insert into t values (" + std::to_string(i) + "," + (gmiss ? "null" : std::to_string(g)) + "," +
                 (vmiss ? "null" : std::to_string(v)) + "," + std::to_string(dd) + ",'" + c + "');";
  }
  d.inserts += "commit;";
  return d;
}

// The ways every query runs: compiled and interpreted, pages of 64 KB and
// of 1 KB (about 20 rows a page).
const std::vector<std::string> kModes = {"", "reset nocodegen;", "reset buffersize=1024;",
                                         "reset nocodegen buffersize=1024;"};

class SortPull : public e2ekit::LibraryTest {
 protected:
  SortPull() { lib_ = "t"; }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    Ran r = Client({"create", lib_ + ".t", "k:num:8", "g:num:8", "v:num:8", "d:num:8", "c:char:2"});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
    const Data data = MakeData();
    r = Client({"load", lib_ + ".t", data_.Write("t.csv", data.csv)});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
    db_.Exec("create table t (k real, g real, v real, d real, c text);");
    db_.Exec(data.inserts);
  }

  // Every case in every mode, each answer compared in order with SQLite's.
  void Compare(const std::vector<Case>& cases, const std::vector<std::string>& modes = kModes) {
    CompareInModes(db_, cases, modes, "", true);
  }

  testkit::SqlOracle db_;
};

// The shape under test: the sort reads the filter over the scan.
TEST_F(SortPull, AComputedColumnPutsAFilterStraightOverTheScanUnderTheSort) {
  Ran r = Sql("reset _method; select k, v * (3 - d) as w, c from t order by c desc, w, k;");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string plan = r.out + r.err;
  const size_t sort = plan.find("sqxsort"), fil = plan.find("sqxfil"), src = plan.find("sqxsrc");
  ASSERT_NE(sort, std::string::npos) << plan;
  ASSERT_NE(fil, std::string::npos) << plan;
  ASSERT_NE(src, std::string::npos) << plan;
  EXPECT_LT(sort, fil) << plan;
  EXPECT_LT(fil, src) << plan;
}

// Computed sort keys over duplicates and missing values, ascending and
// descending, conditions the scan takes and one the filter keeps; every
// order is total
// (k last), so the rows compare in order.
TEST_F(SortPull, SortedRowsOfAFilterOverAScanAnswerAsSQLite) {
  const std::vector<Case> cases = {
      {"select k, v * (3 - d) as w, c from t order by c desc, w, k",
       "select k, v * (3 - d) as w, c from t order by c desc, w nulls first, k"},
      {"select g, v, k, v + g as s from t where v * 2 > g order by g desc, v desc, k",
       "select g, v, k, v + g as s from t where coalesce(v * 2, -1e300) > coalesce(g, -1e300)"
       " order by g desc nulls last, v desc nulls last, k"},
      {"select c, g, k * 2 as kk from t where mod(k, 5) = 1 order by c, g, kk desc",
       "select c, g, k * 2 as kk from t where k % 5 = 1 order by c, g nulls first, kk desc"},
      // A condition on a computed column stays in the filter (a missing
      // value is lower than every number).
      {"select k, v * (3 - d) as w, g from t where calculated w > 150 or calculated w < -280 order by g desc, w, k",
       "select k, v * (3 - d) as w, g from t where v * (3 - d) > 150 or coalesce(v * (3 - d), -1e300) < -280"
       " order by g desc nulls last, w, k"},
      // One row, and a row whose computed key is missing.
      {"select k, v * 2 as w from t where k = 17 order by w", "select k, v * 2 as w from t where k = 17 order by w"},
  };
  ASSERT_NO_FATAL_FAILURE(Compare(cases));
}

// Compiled, an overflow in the list the condition reads and another in
// the list after it, in the same row, each give a missing value: the
// second routine of the row traps as the first did.
TEST_F(SortPull, EachCompiledRoutineOfARowTrapsItsOverflow) {
  const std::vector<Case> cases = {
      {"select k, (v * 1e307 > 0) as w, case when k * 1e306 is missing then 1 else 0 end as xm from t"
       " where calculated w = 0 order by xm, k",
       "select k, 0 as w, case when k >= 180 then 1 else 0 end as xm from t"
       " where not (v > 0 and v < 18) or v is null order by xm, k"},
  };
  ASSERT_NO_FATAL_FAILURE(Compare(cases, {"", "reset buffersize=1024;"}));
}

// Grouped as the pricing summary is: sums of expressions over groups of
// two keys, one of them with missing values; the groups come in order.
TEST_F(SortPull, GroupedSumsOfExpressionsAnswerAsSQLite) {
  const std::vector<Case> cases = {
      {"select g, c, sum(v) as sv, sum(v * (3 - d)) as sw, sum(v * (3 - d) * (1 + d)) as sx, count(*) as n,"
       " min(v * (d + 1)) as lo, max(v - d) as hi from t where k <= 5500 group by g, c order by g, c",
       "select g, c, sum(v) as sv, sum(v * (3 - d)) as sw, sum(v * (3 - d) * (1 + d)) as sx, count(*) as n,"
       " min(v * (d + 1)) as lo, max(v - d) as hi from t where k <= 5500 group by g, c order by g nulls first, c"},
      {"select c, count(*) as n, sum(k + v) as s from t group by c order by c desc",
       "select c, count(*) as n, sum(k + v) as s from t group by c order by c desc"},
      // One row; one group of every row.
      {"select g, c, sum(v * (3 - d)) as sw, count(*) as n from t where k = 17 group by g, c",
       "select g, c, sum(v * (3 - d)) as sw, count(*) as n from t where k = 17 group by g, c"},
      {"select d, sum(v * 2) as s, count(*) as n, min(k) as lo, max(k) as hi from t where k > 0 group by d"
       " having d = 1",
       "select d, sum(v * 2) as s, count(*) as n, min(k) as lo, max(k) as hi from t where k > 0 group by d"
       " having d = 1"},
  };
  ASSERT_NO_FATAL_FAILURE(Compare(cases));
}

// A filter whose computed column calls a correlated subquery is collected
// as before, and answers the same.
TEST_F(SortPull, AFilterCallingASubqueryIsCollectedAndAnswersAsSQLite) {
  const std::vector<Case> cases = {
      {"select o.k, (select max(u.v) from t as u where u.g = o.g and u.k < 40) as m from t as o where o.k < 200"
       " order by m desc, o.k",
       "select o.k, (select max(u.v) from t as u where u.g is o.g and u.k < 40) as m from t as o where o.k < 200"
       " order by m desc nulls last, o.k"},
  };
  ASSERT_NO_FATAL_FAILURE(Compare(cases));
}

// No row: the sort runs on an empty input and the statement says so,
// also under a grouped summary.
TEST_F(SortPull, AFilterWithNoRowsSortsNothing) {
  for (const std::string& mode : kModes) {
    SCOPED_TRACE("mode \"" + mode + "\"");
    Ran r = Sql(mode + "select k, v * 2 as w from t where k < 0 order by w;"
                       "select g, sum(v * (3 - d)) as s, count(*) as n from t where k < 0 group by g;");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    for (const Rows& set : e2ekit::CsvSets(r.out)) EXPECT_TRUE(set.empty()) << r.out;
  }
}

}  // namespace sqxsortpull_test
