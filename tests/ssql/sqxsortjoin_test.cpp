// A sort over a join collects the join's rows itself, row after row, while
// the dispatcher would run the join at once; under a LOOPS limit each row
// goes through the dispatcher's frames as before.  Through the real worker
// (`ryxoclient sql`), each ordered answer is compared in order with
// SQLite's: a hash join (forced) and the planner's choice, compiled and
// interpreted, with and without indexes on the inner tables; a division
// by zero in some rows, a join that meets no row, the first rows only
// (OUTOBS), and a correlated subquery in the join's output, which stops
// the join's row for the subquery's frames.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../e2e/sqlpeer.h"

namespace sqxsortjoin_test {

struct Case {
  const char* ours;
  const char* lite;
  sqlpeer::Kinds kinds;      // true for a number column
  std::vector<size_t> keys;  // the ordered columns
  bool rows;                 // the answer has rows
};

const Case kQueries[] = {
    // 0: three tables, every order key an output column.
    {"select na.name, li.ok, li.ln, li.price * (1 - li.disc) as r from na, su, li"
     " where na.nk = su.nk and su.sk = li.sk and li.sd >= 19940101 order by na.name, li.ok desc, li.ln",
     "select na.name, li.ok, li.ln, li.price * (1 - li.disc) as r from na, su, li"
     " where na.nk = su.nk and su.sk = li.sk and li.sd >= 19940101 order by na.name, li.ok desc, li.ln",
     {false, true, true, true}, {0, 1, 2}, true},
    // 1: supplier 7's lines divide by zero: a missing value, the lowest.
    {"select li.price / (li.sk - 7) as q, li.ok, li.ln from su, li where su.sk = li.sk and su.bal > 100"
     " order by q, li.ok, li.ln",
     "select li.price / (li.sk - 7) as q, li.ok, li.ln from su, li where su.sk = li.sk and su.bal > 100"
     " order by q, li.ok, li.ln",
     {true, true, true}, {0, 1, 2}, true},
    // 2: no supplier meets a line.
    {"select li.ok, li.ln, su.bal from su, li where su.sk = li.sk and su.bal > 5000 order by li.ok, li.ln",
     "select li.ok, li.ln, su.bal from su, li where su.sk = li.sk and su.bal > 5000 order by li.ok, li.ln",
     {true, true, true}, {0, 1}, false},
    // 3: a subquery over both joined rows in the join's condition, and a
    // scalar one over the joined row's nation.
    {"select li.ok, li.ln, (select max(n2.nk) from na as n2 where n2.nk <= su.nk) as m from su, li"
     " where su.sk = li.sk and li.ok < 300 and exists (select * from na as n3 where n3.nk = su.nk and n3.nk < li.ln)"
     " order by m desc, li.ok, li.ln",
     "select li.ok, li.ln, (select max(n2.nk) from na as n2 where n2.nk <= su.nk) as m from su, li"
     " where su.sk = li.sk and li.ok < 300 and exists (select * from na as n3 where n3.nk = su.nk and n3.nk < li.ln)"
     " order by m desc nulls last, li.ok, li.ln",
     {true, true, true}, {0, 1, 2}, true},
};

// The first rows of query 0 (OUTOBS in ours, LIMIT in SQLite's).
const Case kFirst = {
    kQueries[0].ours,
    "select na.name, li.ok, li.ln, li.price * (1 - li.disc) as r from na, su, li"
    " where na.nk = su.nk and su.sk = li.sk and li.sd >= 19940101 order by na.name, li.ok desc, li.ln limit 9",
    kQueries[0].kinds, kQueries[0].keys, true};

// Compiled and interpreted, the hash join forced and not, each also with a
// LOOPS limit far above what the statements dispatch.
const std::vector<std::string> kModes = {"",
                                         "reset nocodegen;",
                                         "reset magic=103;",
                                         "reset nocodegen magic=103;",
                                         "reset loops=1000000000;",
                                         "reset nocodegen magic=103 loops=1000000000;",
                                         "reset magic=103 loops=1000000000;"};

// 2,400 order lines: (ok, ln) unique; supplier keys past the 40
// suppliers and a missing one every 41st line; ship dates over seven
// years.  Line i's values, the missing key as `none`.
std::vector<std::string> Line(int i, const char* none) {
  return {std::to_string(i / 3 + 1),
          std::to_string(i % 3 + 1),
          i % 41 == 0 ? none : std::to_string((i * 13) % 46 + 1),
          std::to_string((i % 89) * 5 + 3),
          std::to_string(i % 4),
          std::to_string(19920101 + (i % 7) * 10000)};
}

// SQLite's inserts of 400 lines from line `from`.
std::string Lines(int from) {
  std::string s = "insert into li values ";
  for (int i = from; i < from + 400; ++i) {
    const std::vector<std::string> v = Line(i, "null");
    s += std::string(i > from ? ", (" : "(") + v[0] + ", " + v[1] + ", " + v[2] + ", " + v[3] + ", " + v[4] + ", " +
         v[5] + ")";
  }
  return s + ";";
}

// The lines as the rows of a CSV file (the missing key empty): the
// worker's table is loaded from it (a VALUES list of thousands of rows
// took the worker longer to prepare than the queries to run).
std::string LinesCsv() {
  std::string s;
  for (int i = 0; i < 2400; ++i) {
    const std::vector<std::string> v = Line(i, "");
    s += v[0] + "," + v[1] + "," + v[2] + "," + v[3] + "," + v[4] + "," + v[5] + "\n";
  }
  return s;
}

// 40 suppliers over 6 nations (nation 5 missing); 5 nations.
std::string Dimensions(bool lite) {
  std::string su = "insert into su", na = "insert into na";
  auto add = [lite](std::string* s, bool first, const std::string& row) {
    *s += lite ? std::string(first ? " values " : ", ") + row : " values " + row;
  };
  for (int k = 1; k <= 40; ++k)
    add(&su, k == 1, "(" + std::to_string(k) + ", " + std::to_string(k % 6) + ", " + std::to_string((k * 37) % 1000) + ")");
  const char* names[] = {"ALGERIA", "BRAZIL", "CANADA", "EGYPT", "FRANCE"};
  for (int k = 0; k < 5; ++k) add(&na, k == 0, "(" + std::to_string(k) + ", '" + names[k] + "')");
  return su + ";" + na + ";";
}

class SortJoin : public sqlpeer::SqlPeer {
 protected:
  void SetUp() override {
    sqlpeer::SqlPeer::SetUp();
    e2ekit::Ran r = Sql("create table su (sk num, nk num, bal num); create table na (nk num, name char(8));" +
                        Dimensions(false));
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    r = Client({"create", "t.li", "ok:num:8", "ln:num:8", "sk:num:8", "price:num:8", "disc:num:8", "sd:num:8"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    r = Client({"load", "t.li", data_.Write("li.csv", LinesCsv())});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    db_.Exec("create table li (ok real, ln real, sk real, price real, disc real, sd real);"
             "create table su (sk real, nk real, bal real); create table na (nk real, name text);" +
             Dimensions(true));
    for (int from = 0; from < 2400; from += 400) db_.Exec(Lines(from));
  }

  // Every query in every mode, in order against SQLite's answer (taken
  // once a query, before the modes).
  void Compare() {
    const size_t n = sizeof kQueries / sizeof kQueries[0];
    std::vector<std::vector<sqlpeer::Row>> wants;
    for (size_t k = 0; k <= n; ++k) {
      const Case& c = k < n ? kQueries[k] : kFirst;
      SCOPED_TRACE(c.lite);
      std::string why;
      wants.push_back(sqlpeer::Oracle(db_, c.lite, c.kinds, &why));
      ASSERT_TRUE(why.empty()) << why;
      EXPECT_EQ(!wants.back().empty(), c.rows);
    }
    for (const std::string& mode : kModes) {
      SCOPED_TRACE("mode \"" + mode + "\"");
      std::string script = mode + "\n";
      for (const Case& c : kQueries) script += std::string(c.ours) + ";\n";
      script += "reset outobs=9;\n" + std::string(kFirst.ours) + ";\n";
      const e2ekit::Ran r = Sql(script);
      const std::vector<sqlpeer::Set> sets = sqlpeer::Sets(r.out);
      ASSERT_EQ(sets.size(), n + 1) << r.out << r.err;
      for (size_t k = 0; k <= n; ++k) {
        const Case& c = k < n ? kQueries[k] : kFirst;
        SCOPED_TRACE(c.lite);
        const std::vector<sqlpeer::Row>& want = wants[k];
        EXPECT_TRUE(sqlpeer::SameAnswer(sets[k].rows, want, c.kinds, c.keys))
            << "ours:\n" << sqlpeer::ShowRows(sets[k].rows) << "SQLite:\n" << sqlpeer::ShowRows(want) << r.err;
      }
    }
  }

  testkit::SqlOracle db_;
};

TEST_F(SortJoin, AHashJoinIsReadByTheSortAboveIt) {
  const e2ekit::Ran r = Sql(std::string("reset _method magic=103;") + kQueries[0].ours + ";");
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  const std::string plan = r.out + r.err;
  const size_t sort = plan.find("sqxsort"), join = plan.find("sqxjhsh");
  ASSERT_NE(sort, std::string::npos) << plan;
  ASSERT_NE(join, std::string::npos) << plan;
  EXPECT_LT(sort, join) << plan;
}

TEST_F(SortJoin, SortedJoinRowsAnswerAsSqliteWithoutIndexes) { ASSERT_NO_FATAL_FAILURE(Compare()); }

TEST_F(SortJoin, SortedJoinRowsAnswerAsSqliteWithIndexes) {
  const e2ekit::Ran r = Sql("create unique index sk on su (sk); create unique index nk on na (nk);"
                            "create index ok on li (ok);");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  ASSERT_NO_FATAL_FAILURE(Compare());
}

}  // namespace sqxsortjoin_test
