// A GROUP BY on character columns of two bytes in all, over a scan or a
// filter straight over one, groups by the key's value and leaves its sort
// unrun; other groupings (a numeric key, wider keys, a HAVING that calls a
// subquery) keep the sorted path.  Both answer as SQLite on the same rows:
// sums of computed values (a division by zero among them), missing values
// among the keys and the summed values, one group and many, a HAVING,
// ORDER BY on an aggregate and on a descending key, a grouped subquery run
// again for every outer row; compiled and interpreted, with and without
// an index, with and without the grouping select of the table layer.  A
// subquery whose read an index serves through the correlated column still
// sorts for its grouping.
// A join inside a correlated subquery answers as SQLite with each join
// method, its outer table read from the rows kept of its first read.
// A GROUP BY over a join, whose rows are grouped as its sort collects them
// (or, past the groups kept so, sorted as ever), answers as SQLite too.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../e2e/e2ekit.h"
#include "tksqlite.h"
#include "tkworker.h"

namespace sqxsumkey_test {

using e2ekit::Ran;
using Rows = std::vector<std::string>;  // each row its values joined by ","

struct Case {
  const char* ours;
  const char* sqlite;
};

// 6,000 rows: k unique; f one of A, N, R, blank (missing) every 11th row;
// s F or O; c two letters of 26 x 26; v whole numbers -100..100, missing
// every 17th row; d 0..2.  Whole numbers only, so that both sides print
// alike and no sum depends on the order of its terms.
constexpr int kRows = 6000;

struct Data {
  std::string csv;
  std::string inserts;
};

// Each row's text is formatted in one piece (the tests make 126,000 rows
// in all, and their pieces joined one string at a time took a good part
// of the tests' own time under the sanitizers).
Data MakeData(int rows, const std::string& table) {
  Data d;
  d.csv.reserve((size_t)rows * 24);
  d.inserts.reserve((size_t)rows * (48 + table.size()));
  d.inserts = "begin;";
  char line[160], v[16];
  for (int i = 1; i <= rows; ++i) {
    const bool vmiss = i % 17 == 0;
    const char* f = i % 11 == 0 ? "" : i % 3 == 0 ? "A" : i % 3 == 1 ? "N" : "R";
    const char s = (i / 7) % 2 == 0 ? 'F' : 'O';
    const char c0 = (char)('a' + (i * 7) % 26), c1 = (char)('a' + (i / 26) % 26);
    const int dd = i % 3;
    snprintf(v, sizeof v, "%d", (i * 37) % 201 - 100);
    snprintf(line, sizeof line, "%d,%s,%c,%c%c,%s,%d\n", i, f, s, c0, c1, vmiss ? "" : v, dd);
    d.csv += line;
    snprintf(line, sizeof line, "insert into %s values (%d,'%s','%c','%c%c',%s,%d);", table.c_str(), i, f, s, c0, c1,
             vmiss ? "null" : v, dd);
    d.inserts += line;
  }
  d.inserts += "commit;";
  return d;
}

// Compiled and interpreted; the table layer's grouping select on and off.
const std::vector<std::string> kModes = {"", "reset nocodegen;", "reset grpsel;", "reset nogrpsel noscangrpsel;",
                                         "reset nocodegen grpsel;"};

class SumKey : public e2ekit::LibraryTest {
 protected:
  SumKey() { lib_ = "t"; }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    Ran r = Client({"create", lib_ + ".t", "k:num:8", "f:char:1", "s:char:1", "c:char:2", "v:num:8", "d:num:8"});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
    const Data data = MakeData(kRows, "t");
    r = Client({"load", lib_ + ".t", data_.Write("t.csv", data.csv)});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
    db_.Exec("create table t (k real, f text, s text, c text, v real, d real);");
    db_.Exec(data.inserts);
  }

  // Every case in every mode, each answer compared in order with SQLite's.
  void Compare(const std::vector<Case>& cases, const std::string& before = "") {
    CompareInModes(db_, cases, kModes, before, true);
  }
  // The cases of a column fixed by the outer row and the joins run again
  // for each outer row (below), with the indexes of one step of three.
  void CompareFixedWithIndexes(int step);
  void CompareJoinsWithIndexes(int step);

  testkit::SqlOracle db_;
};

const std::vector<Case> kCases = {
    // The pricing summary's shape: sums of expressions over two one-byte
    // keys, one of them missing in some rows.
    {"select f, s, sum(v) as sv, sum(v * (3 - d)) as sw, sum(v * (3 - d) * (1 + d)) as sx, count(*) as n,"
     " count(v) as nv, min(v * (d + 1)) as lo, max(v - d) as hi from t where k <= 5500 group by f, s order by f, s",
     "select f, s, sum(v) as sv, sum(v * (3 - d)) as sw, sum(v * (3 - d) * (1 + d)) as sx, count(*) as n,"
     " count(v) as nv, min(v * (d + 1)) as lo, max(v - d) as hi from t where k <= 5500 group by f, s"
     " order by f, s"},
    // The keys in the other order; a descending key.
    {"select s, f, sum(v * 2) as sw, count(*) as n from t where d < 2 group by s, f order by s desc, f",
     "select s, f, sum(v * 2) as sw, count(*) as n from t where d < 2 group by s, f order by s desc, f"},
    // No filter: the sort would read the scan itself.
    {"select f, count(*) as n, sum(v) as sv, min(c) as lo, max(c) as hi from t group by f",
     "select f, count(*) as n, sum(v) as sv, min(c) as lo, max(c) as hi from t group by f order by f"},
    // A two-byte key: 676 groups.
    {"select c, count(*) as n, sum(v + k) as sk, max(v) as hi from t where k > 10 group by c order by c desc",
     "select c, count(*) as n, sum(v + k) as sk, max(v) as hi from t where k > 10 group by c order by c desc"},
    // HAVING, and the order of an aggregate.
    {"select f, s, count(*) as n, sum(v * d) as sw from t where k <= 5900 group by f, s having count(*) > 700"
     " order by n desc, f, s",
     "select f, s, count(*) as n, sum(v * d) as sw from t where k <= 5900 group by f, s having count(*) > 700"
     " order by n desc, f, s"},
    // One group; groups whose summed values are all missing.
    {"select f, s, sum(v * (3 - d)) as sw, count(*) as n from t where f = 'A' and s = 'F' group by f, s",
     "select f, s, sum(v * (3 - d)) as sw, count(*) as n from t where f = 'A' and s = 'F' group by f, s"},
    {"select f, count(v) as nv, sum(v) as sv, count(*) as n from t where mod(k, 17) = 0 group by f",
     "select f, count(v) as nv, sum(v) as sv, count(*) as n from t where k % 17 = 0 group by f"
     " order by f"},
    // A division by zero in a summed expression: a missing value for the
    // row (SQLite's null), no error, the other rows summed as ever.
    {"select f, s, sum(v / (d - 1)) as sq, count(v / (d - 1)) as nq, max(k / (d - 1)) as hk, count(*) as n"
     " from t where k <= 5800 group by f, s order by f, s",
     "select f, s, sum(v / (d - 1)) as sq, count(v / (d - 1)) as nq, max(k / (d - 1)) as hk, count(*) as n"
     " from t where k <= 5800 group by f, s order by f, s"},
    // Keys the sorted path keeps: a number, and a character key with a
    // HAVING that calls a subquery.
    {"select d, s, sum(v * (3 - d)) as sw, count(*) as n from t group by d, s order by d, s",
     "select d, s, sum(v * (3 - d)) as sw, count(*) as n from t group by d, s order by d, s"},
    {"select f, count(*) as n from t where k > 3 group by f having count(*) > (select count(*) from t where k < 1000)"
     " order by f",
     "select f, count(*) as n from t where k > 3 group by f having count(*) > (select count(*) from t where k < 1000)"
     " order by f"},
};

TEST_F(SumKey, GroupsOfShortCharacterKeysAnswerAsSQLite) { ASSERT_NO_FATAL_FAILURE(Compare(kCases)); }

// A grouped subquery run again for each outer row: its groups start anew
// at every run.
const std::vector<Case> kRunAgain = {
      {"select o.k, o.f from t as o where o.k <= 40 and exists (select u.s from t as u where u.f = o.f and u.d = 1"
       " group by u.s having count(*) > 470) order by o.k",
       "select o.k, o.f from t as o where o.k <= 40 and exists (select u.s from t as u where u.f = o.f and u.d = 1"
       " group by u.s having count(*) > 470) order by o.k"},
      {"select o.k, (select max(n) from (select u.s, count(*) as n from t as u where u.f = o.f group by u.s)) as m"
       " from t as o where o.k <= 30 order by o.k",
       "select o.k, (select max(n) from (select u.s, count(*) as n from t as u where u.f = o.f group by u.s)) as m"
       " from t as o where o.k <= 30 order by o.k"},
      {"select a.k, g.s, g.n from t as a, (select f, s, count(*) as n from t where d = 1 group by f, s) as g"
       " where a.k <= 20 and a.f = g.f order by a.k, g.s",
       "select a.k, g.s, g.n from t as a, (select f, s, count(*) as n from t where d = 1 group by f, s) as g"
       " where a.k <= 20 and a.f = g.f order by a.k, g.s"},
      {"select a.k, g.n from t as a, (select c, count(*) as n from t where v > 50 group by c) as g"
       " where a.k <= 12 and g.c = a.c order by a.k",
       "select a.k, g.n from t as a, (select c, count(*) as n from t where v > 50 group by c) as g"
       " where a.k <= 12 and g.c = a.c order by a.k"},
};

TEST_F(SumKey, AGroupedSubqueryRunAgainStartsItsGroupsAnew) { ASSERT_NO_FATAL_FAILURE(Compare(kRunAgain)); }

TEST_F(SumKey, GroupsAnswerAsSQLiteWithAnIndexOnTheKey) {
  Ran r = Sql("create index f on t (f); create index c on t (c);");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::vector<Case> cases = {
      {"select f, s, sum(v * (3 - d)) as sw, count(*) as n from t where f = 'R' group by f, s order by f, s",
       "select f, s, sum(v * (3 - d)) as sw, count(*) as n from t where f = 'R' group by f, s order by f, s"},
      {"select c, sum(v) as sv, count(*) as n from t where c > 'x' group by c order by c",
       "select c, sum(v) as sv, count(*) as n from t where c > 'x' group by c order by c"},
  };
  ASSERT_NO_FATAL_FAILURE(Compare(cases));
  ASSERT_NO_FATAL_FAILURE(Compare(kCases));
  ASSERT_NO_FATAL_FAILURE(Compare(kRunAgain));
}

// An equality on the outer row fixes the indexed column f in a grouped
// subquery; the index read delivers its rows in f's order, which says
// nothing of s, so the grouping by s still needs its sort.  The same for
// ORDER BY and DISTINCT on columns the index does not order.  With and
// without the index, as SQLite answers.
const std::vector<Case> kFixedByOuter = {
    {"select o.k, (select max(n) from (select count(*) as n from t as u where u.f = o.f group by u.s)) as m"
     " from t as o where o.k <= 24 order by o.k",
     "select o.k, (select max(n) from (select count(*) as n from t as u where u.f = o.f group by u.s)) as m"
     " from t as o where o.k <= 24 order by o.k"},
    {"select o.k, o.f from t as o where o.k <= 40 and exists (select u.s from t as u where u.f = o.f and u.d = 1"
     " group by u.s having count(*) > 470) order by o.k",
     "select o.k, o.f from t as o where o.k <= 40 and exists (select u.s from t as u where u.f = o.f and u.d = 1"
     " group by u.s having count(*) > 470) order by o.k"},
    {"select o.k, (select count(*) from (select u.s, u.d, count(*) as n from t as u where u.f = o.f and u.k > 99 group by u.s, u.d)) as g"
     " from t as o where o.k <= 12 order by o.k",
     "select o.k, (select count(*) from (select u.s, u.d, count(*) as n from t as u where u.f = o.f and u.k > 99 group by u.s, u.d)) as g"
     " from t as o where o.k <= 12 order by o.k"},
    {"select o.k, (select count(*) from (select distinct u.s from t as u where u.f = o.f)) as g"
     " from t as o where o.k <= 12 order by o.k",
     "select o.k, (select count(*) from (select distinct u.s from t as u where u.f = o.f)) as g"
     " from t as o where o.k <= 12 order by o.k"},
    {"select o.k, (select count(*) from (select u.c from t as u where u.f = o.f group by u.c having count(*) > 2))"
     " as g from t as o where o.k <= 12 order by o.k",
     "select o.k, (select count(*) from (select u.c from t as u where u.f = o.f group by u.c having count(*) > 2))"
     " as g from t as o where o.k <= 12 order by o.k"},
    {"select o.k, (select count(distinct u.s) from t as u where u.f = o.f) as g from t as o where o.k <= 12"
     " order by o.k",
     "select o.k, (select count(distinct u.s) from t as u where u.f = o.f) as g from t as o where o.k <= 12"
     " order by o.k"},
    // An ORDER BY inside, on a column that is then grouped.
    {"select o.k, (select max(n) from (select v.s, count(*) as n from (select u.s, u.c from t as u where u.f = o.f"
     " order by u.s, u.c) as v group by v.s)) as m from t as o where o.k <= 12 order by o.k",
     "select o.k, (select max(n) from (select v.s, count(*) as n from (select u.s, u.c from t as u where u.f = o.f"
     " order by u.s, u.c) as v group by v.s)) as m from t as o where o.k <= 12 order by o.k"},
    {"select o.k, (select min(u.c) from t as u where u.f = o.f and u.s = 'O') as lo"
     " from t as o where o.k <= 12 order by o.k",
     "select o.k, (select min(u.c) from t as u where u.f = o.f and u.s = 'O') as lo"
     " from t as o where o.k <= 12 order by o.k"},
    // A constant in place of the outer row.
    {"select s, count(*) as n from t where f = 'R' group by s", "select s, count(*) as n from t where f = 'R' group by s"
     " order by s"},
    {"select s, c, count(*) as n from t where f = 'A' group by s, c",
     "select s, c, count(*) as n from t where f = 'A' group by s, c order by s, c"},
    {"select distinct s, d from t where f = 'N'", "select distinct s, d from t where f = 'N' order by s, d"},
    {"select k, s from t where f = 'A' and k < 60 order by s, k",
     "select k, s from t where f = 'A' and k < 60 order by s, k"},
    {"select k, c from t where f = 'R' and k < 90 order by c desc, k",
     "select k, c from t where f = 'R' and k < 90 order by c desc, k"},
    {"select f, s, count(*) as n from t where f = 'N' group by f, s order by s desc",
     "select f, s, count(*) as n from t where f = 'N' group by f, s order by s desc"},
};

// The cases after the indexes of `step` are made, one step after the
// other: 0 none, 1 one on f, 2 that and one on (f, c).  A test a step, so
// that the test program's shards share them out.
void SumKey::CompareFixedWithIndexes(int step) {
  static const char* const kSteps[] = {"create index f on t (f);", "create index fc on t (f, c);"};
  for (int k = 0; k < step; ++k) {
    Ran r = Sql(kSteps[k]);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
  }
  Compare(kFixedByOuter);
}

TEST_F(SumKey, AColumnFixedByAnEqualityLeavesTheOtherKeysSorted) {
  ASSERT_NO_FATAL_FAILURE(CompareFixedWithIndexes(0));
}

TEST_F(SumKey, AColumnFixedByAnEqualityLeavesTheOtherKeysSortedWithAnIndexOnIt) {
  ASSERT_NO_FATAL_FAILURE(CompareFixedWithIndexes(1));
}

TEST_F(SumKey, AColumnFixedByAnEqualityLeavesTheOtherKeysSortedWithIndexesOnItAndAfterIt) {
  ASSERT_NO_FATAL_FAILURE(CompareFixedWithIndexes(2));
}

// Enough rows that the batches of rows handed from the reading thread to
// the folding one go round their ring many times.
TEST_F(SumKey, ManyRowsAnswerAsSQLite) {
  constexpr int kMany = 60000;
  Ran r = Client({"create", lib_ + ".m", "k:num:8", "f:char:1", "s:char:1", "c:char:2", "v:num:8", "d:num:8"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Data data = MakeData(kMany, "m");
  r = Client({"load", lib_ + ".m", data_.Write("m.csv", data.csv)});
  ASSERT_EQ(r.code, 0) << r.err;
  db_.Exec("create table m (k real, f text, s text, c text, v real, d real);");
  db_.Exec(data.inserts);
  const std::vector<Case> cases = {
      {"select f, s, sum(v) as sv, sum(v * (3 - d)) as sw, count(*) as n, min(v * (d + 1)) as lo, max(c) as hi"
       " from m where k <= 59000 group by f, s order by f, s",
       "select f, s, sum(v) as sv, sum(v * (3 - d)) as sw, count(*) as n, min(v * (d + 1)) as lo, max(c) as hi"
       " from m where k <= 59000 group by f, s order by f, s"},
      {"select c, sum(v * d) as sw, count(*) as n from m group by c order by c",
       "select c, sum(v * d) as sw, count(*) as n from m group by c order by c"},
  };
  ASSERT_NO_FATAL_FAILURE(Compare(cases));
}

// A limit on the rows read from each table (INOBS) ends the input inside a
// batch: the groups hold the first rows only, as SQLite's groups of the
// rows up to the limit.
TEST_F(SumKey, ARowLimitEndsTheGroupsInputInsideABatch) {
  const std::vector<Case> cases = {
      {"select f, s, sum(v) as sv, sum(v * (3 - d)) as sw, count(*) as n, max(c) as hi from t group by f, s"
       " order by f, s",
       "select f, s, sum(v) as sv, sum(v * (3 - d)) as sw, count(*) as n, max(c) as hi from t where k <= 4500"
       " group by f, s order by f, s"},
      {"select c, sum(v * d) as sw, count(*) as n from t group by c order by c",
       "select c, sum(v * d) as sw, count(*) as n from t where k <= 4500 group by c order by c"},
  };
  ASSERT_NO_FATAL_FAILURE(Compare(cases, "reset inobs=4500;"));
}

// Groups whose first rows come late in the input, after the rows the
// reading thread tests itself: the rows another thread tests (the
// filter's lists run there) make the groups' output rows, a division by
// zero among them gives a missing value there as on the reading thread,
// and missing values in the summed columns are passed over (no input at
// all: NoRowsMakeNoGroup below).  Keys: f is
// 'A' in the first 10,000 rows, then one of B, C and blank (missing); s F
// or O.  Every mode, as SQLite answers.
TEST_F(SumKey, GroupsFirstSeenLateAnswerAsSQLite) {
  constexpr int kLate = 24000;
  Ran r = Client({"create", lib_ + ".l", "k:num:8", "f:char:1", "s:char:1", "c:char:2", "v:num:8", "d:num:8"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string csv, inserts = "begin;";
  for (int i = 1; i <= kLate; ++i) {
    const std::string f = i <= 10000 ? "A" : i % 5 == 0 ? "" : i % 2 == 0 ? "B" : "C";
    const std::string s = (i / 3) % 2 == 0 ? "F" : "O";
    const std::string c = std::string(1, (char)('a' + i % 26)) + (char)(i <= 10000 ? 'a' : 'a' + (i / 26) % 26);
    const bool vmiss = i % 13 == 0;
    const int v = (i * 31) % 199 - 99, d = i % 4;
    csv += std::to_string(i) + "," + f + "," + s + "," + c + "," + (vmiss ? "" : std::to_string(v)) + "," +
           std::to_string(d) + "\n";
    inserts += "insert into l values (" + std::to_string(i) + ",'" + f + "','" + s + "','" + c + "'," +
               (vmiss ? "null" : std::to_string(v)) + "," + std::to_string(d) + ");";
  }
  inserts += "commit;";
  r = Client({"load", lib_ + ".l", data_.Write("l.csv", csv)});
  ASSERT_EQ(r.code, 0) << r.err;
  db_.Exec("create table l (k real, f text, s text, c text, v real, d real);");
  db_.Exec(inserts);
  const std::vector<Case> cases = {
      {"select f, s, sum(v) as sv, sum(v * (4 - d)) as sw, sum(v * (4 - d) * (1 + d)) as sx, count(*) as n,"
       " count(v) as nv, min(v / (d - 2)) as lo, sum(v / (d - 1)) as sq from l where k <= 23500"
       " group by f, s order by f, s",
       "select f, s, sum(v) as sv, sum(v * (4 - d)) as sw, sum(v * (4 - d) * (1 + d)) as sx, count(*) as n,"
       " count(v) as nv, min(v / (d - 2)) as lo, sum(v / (d - 1)) as sq from l where k <= 23500"
       " group by f, s order by f, s"},
      // One group, first seen late.
      {"select f, sum(v * d) as sw, count(*) as n from l where k > 12000 and f = 'B' group by f",
       "select f, sum(v * d) as sw, count(*) as n from l where k > 12000 and f = 'B' group by f"},
      // Many groups, most of them first seen after the first rows.
      {"select c, sum(v - d) as sw, count(v) as nv, count(*) as n from l group by c order by c",
       "select c, sum(v - d) as sw, count(v) as nv, count(*) as n from l group by c order by c"},
  };
  ASSERT_NO_FATAL_FAILURE(Compare(cases));
}

// A join inside a correlated subquery, run again for every outer row, on
// a key of two values shared by thousands of rows on each side; and the
// same with a key of 676 values.  Each join method (nested loop, merge,
// hash), compiled and interpreted, with and without indexes on the key
// and on the correlated column, as SQLite answers.
const std::vector<std::string> kJoinModes = {"",
                                             "reset nocodegen;",
                                             "reset magic=101;",
                                             "reset magic=102;",
                                             "reset magic=103;",
                                             "reset nocodegen magic=102;",
                                             "reset nocodegen magic=103;"};

const std::vector<Case> kJoinRunAgain = {
    {"select o.k, (select count(*) from t as u, t as w where u.f = o.f and w.s = u.s and w.k < 30) as g"
     " from t as o where o.k <= 4 order by o.k",
     "select o.k, (select count(*) from t as u, t as w where u.f = o.f and w.s = u.s and w.k < 30) as g"
     " from t as o where o.k <= 4 order by o.k"},
    {"select o.k, (select count(*) from t as u, t as w where u.f = o.f and w.s = u.s and w.k < 30"
     " and u.k < 300) as g from t as o where o.k <= 4 order by o.k",
     "select o.k, (select count(*) from t as u, t as w where u.f = o.f and w.s = u.s and w.k < 30"
     " and u.k < 300) as g from t as o where o.k <= 4 order by o.k"},
    {"select o.k, (select sum(w.v) from t as u, t as w where u.f = o.f and w.s = u.s and w.d = o.d"
     " and w.k < 60) as g from t as o where o.k <= 6 order by o.k",
     "select o.k, (select sum(w.v) from t as u, t as w where u.f = o.f and w.s = u.s and w.d = o.d"
     " and w.k < 60) as g from t as o where o.k <= 6 order by o.k"},
    {"select o.k, (select count(*) from t as u, t as w where u.f = o.f and w.c = u.c and w.k < 900) as g"
     " from t as o where o.k <= 4 order by o.k",
     "select o.k, (select count(*) from t as u, t as w where u.f = o.f and w.c = u.c and w.k < 900) as g"
     " from t as o where o.k <= 4 order by o.k"},
    // Not correlated: one run.
    {"select count(*) as n from t as u, t as w where u.f = 'N' and w.s = u.s and w.k < 30 and u.k < 300",
     "select count(*) as n from t as u, t as w where u.f = 'N' and w.s = u.s and w.k < 30 and u.k < 300"},
};

// The joins in every mode after the indexes of `step` are made, one step
// after the other: 0 none, 1 those on s and c, 2 those and one on f.  A
// test a step, so that the test program's shards share them out.
void SumKey::CompareJoinsWithIndexes(int step) {
  static const char* const kSteps[] = {"create index s on t (s); create index c on t (c);", "create index f on t (f);"};
  static const char* const kNames[] = {"no index", "indexes on s and c", "indexes on s, c and f"};
  for (int k = 0; k < step; ++k) {
    Ran r = Sql(kSteps[k]);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
  }
  SCOPED_TRACE(kNames[step]);
  CompareInModes(db_, kJoinRunAgain, kJoinModes);
}

TEST_F(SumKey, AJoinRunAgainForEachOuterRowAnswersAsSQLite) {
  ASSERT_NO_FATAL_FAILURE(CompareJoinsWithIndexes(0));
}

TEST_F(SumKey, AJoinRunAgainAnswersAsSQLiteWithIndexesOnTheKeys) {
  ASSERT_NO_FATAL_FAILURE(CompareJoinsWithIndexes(1));
}

TEST_F(SumKey, AJoinRunAgainAnswersAsSQLiteWithIndexesOnTheKeysAndTheCorrelatedColumn) {
  ASSERT_NO_FATAL_FAILURE(CompareJoinsWithIndexes(2));
}

// No row: no group, in every mode.
TEST_F(SumKey, NoRowsMakeNoGroup) {
  for (const std::string& mode : kModes) {
    SCOPED_TRACE("mode \"" + mode + "\"");
    Ran r = Sql(mode + "select f, s, sum(v * (3 - d)) as sw, count(*) as n from t where k < 0 group by f, s;"
                       "select c, count(*) as n from t where v > 1000 group by c;");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const std::vector<Rows> sets = e2ekit::CsvSets(r.out);
    EXPECT_EQ(sets.size(), 2u) << r.out;
    for (const Rows& set : sets) EXPECT_TRUE(set.empty()) << r.out;
  }
}

// A GROUP BY over a join: the join's rows are grouped as the sort above the
// join collects them, and put in the sort's order at the end.  w has names
// of up to twelve letters (blank-padded, one blank), two of them on d 1,
// none on d 0 but FRANCE, and one on no d of t.  Keys of every kind:
// names, one-byte flags with a blank, numbers with missing values, a
// computed number that is minus zero for some rows and zero for others
// (one group); one group and hundreds; HAVING; the extremes of character
// values; a division by zero in a sum.  Each join method, compiled and
// interpreted, with and without indexes on the join columns, as SQLite
// answers.
const std::vector<Case> kJoinGroups = {
    {"select w.name, t.f, count(*) as c, sum(t.v * (3 - t.d)) as sw from w, t where w.d = t.d and t.k >= 100"
     " group by w.name, t.f having count(*) > 10 order by w.name, t.f",
     "select w.name, t.f, count(*) as c, sum(t.v * (3 - t.d)) as sw from w, t where w.d = t.d and t.k >= 100"
     " group by w.name, t.f having count(*) > 10 order by w.name, t.f"},
    {"select t.v, w.name, count(*) as c, sum(t.k) as sk, min(t.c) as lo, max(w.name) as hi from t, w"
     " where t.d = w.d group by t.v, w.name order by t.v, w.name",
     "select t.v, w.name, count(*) as c, sum(t.k) as sk, min(t.c) as lo, max(w.name) as hi from t, w"
     " where t.d = w.d group by t.v, w.name order by t.v, w.name"},
    {"select t.f, w.d, t.s, count(*) as c, count(t.v) as nv, sum(t.v / (t.d - 1)) as sq from t, w where t.d = w.d"
     " and t.k <= 5000 group by w.d, t.s, t.f order by t.f, w.d, t.s",
     "select t.f, w.d, t.s, count(*) as c, count(t.v) as nv, sum(t.v / (t.d - 1)) as sq from t, w where t.d = w.d"
     " and t.k <= 5000 group by w.d, t.s, t.f order by t.f, w.d, t.s"},
    {"select count(*) as c, sum(t.v) as sv from t, w where t.d = w.d and t.d = 0"
     " group by t.d * (2 * mod(t.k, 2) - 1) order by c",
     "select count(*) as c, sum(t.v) as sv from t, w where t.d = w.d and t.d = 0"
     " group by t.d * (2 * (t.k % 2) - 1) order by c"},
    {"select w.name, count(*) as c, sum(t.v) as sv from w, t where w.d = t.d and w.name = 'FRANCE' group by w.name",
     "select w.name, count(*) as c, sum(t.v) as sv from w, t where w.d = t.d and w.name = 'FRANCE' group by w.name"},
    {"select t.c, w.name, count(*) as n from t, w where t.d = w.d and t.k > 5950 group by t.c, w.name"
     " order by n desc, t.c, w.name",
     "select t.c, w.name, count(*) as n from t, w where t.d = w.d and t.k > 5950 group by t.c, w.name"
     " order by n desc, t.c, w.name"},
    {"select w.name, count(*) as c from w, t where w.d = t.d and t.k < 0 group by w.name",
     "select w.name, count(*) as c from w, t where w.d = t.d and t.k < 0 group by w.name"},
};

class JoinGroups : public SumKey {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SumKey::SetUp());
    Ran r = Client({"create", lib_ + ".w", "d:num:8", "name:char:12"});
    ASSERT_EQ(r.code, 0) << r.err;
    r = Client({"load", lib_ + ".w", data_.Write("w.csv", "0,FRANCE\n1,GERMANY\n1,ALGERIA\n2,\n5,PERU\n")});
    ASSERT_EQ(r.code, 0) << r.err;
    db_.Exec("create table w (d real, name text);"
             "insert into w values (0,'FRANCE'),(1,'GERMANY'),(1,'ALGERIA'),(2,''),(5,'PERU');");
  }
};

TEST_F(JoinGroups, GroupsOverAJoinAnswerAsSQLite) {
  std::vector<std::string> modes = kModes;
  modes.insert(modes.end(), kJoinModes.begin() + 2, kJoinModes.end());
  CompareInModes(db_, kJoinGroups, modes);
}

TEST_F(JoinGroups, GroupsOverAJoinAnswerAsSQLiteWithIndexesOnTheJoinColumns) {
  Ran r = Sql("create index d on t (d); create index d on w (d);");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  CompareInModes(db_, kJoinGroups, kJoinModes);
}

// A grouped join inside a correlated subquery: its groups start anew at
// every run.
TEST_F(JoinGroups, AGroupedJoinRunAgainStartsItsGroupsAnew) {
  const std::vector<Case> cases = {
      {"select o.k, (select max(c) from (select w.name, count(*) as c from t as u, w where u.d = w.d and u.f = o.f"
       " and u.k > o.k * 100 group by w.name)) as m from t as o where o.k <= 12 order by o.k",
       "select o.k, (select max(c) from (select w.name, count(*) as c from t as u, w where u.d = w.d and u.f = o.f"
       " and u.k > o.k * 100 group by w.name)) as m from t as o where o.k <= 12 order by o.k"},
  };
  CompareInModes(db_, cases, kJoinModes);
}

// More groups than are grouped as they arrive (72,000 of them, each of one
// row): the rows are sorted and grouped as ever, with the same answers.
TEST_F(JoinGroups, ManyGroupsOverAJoinAnswerAsSQLite) {
  std::string csv, inserts = "begin;";
  for (int i = 0; i < 36; ++i) {
    csv += std::to_string(i % 3) + "," + std::to_string(i) + "\n";
    inserts += "insert into x values (" + std::to_string(i % 3) + "," + std::to_string(i) + ");";
  }
  inserts += "commit;";
  Ran r = Client({"create", lib_ + ".x", "d:num:8", "j:num:8"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Client({"load", lib_ + ".x", data_.Write("x.csv", csv)});
  ASSERT_EQ(r.code, 0) << r.err;
  db_.Exec("create table x (d real, j real);");
  db_.Exec(inserts);
  const std::vector<Case> cases = {
      {"select count(*) as g, sum(c) as c, sum(sv) as sv, max(c) as hi from (select t.k, x.j, count(*) as c,"
       " sum(t.v) as sv from t, x where t.d = x.d group by t.k, x.j)",
       "select count(*) as g, sum(c) as c, sum(sv) as sv, max(c) as hi from (select t.k, x.j, count(*) as c,"
       " sum(t.v) as sv from t, x where t.d = x.d group by t.k, x.j)"},
      {"select t.k, x.j, t.v from t, x where t.d = x.d and t.k > 5995 group by t.k, x.j, t.v order by t.k, x.j",
       "select t.k, x.j, t.v from t, x where t.d = x.d and t.k > 5995 group by t.k, x.j, t.v order by t.k, x.j"},
  };
  CompareInModes(db_, cases, {"", "reset nocodegen;"});
}

}  // namespace sqxsumkey_test
