// The parallel join through the real worker (`ryxoclient sql`): tables
// named without their library (the connection's own) and tables with a
// WHERE clause of their own, joined by the Merge method on several join
// threads, give the rows of the serial plan and SQLite's.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "e2ekit.h"
#include "tksqlite.h"
#include "tkworker.h"

namespace sqlpllj_test {

using e2ekit::Ran;

class Pllj : public e2ekit::LibraryTest {
 protected:
  // Table `name` of the numeric columns c0 and c1 holding `rows`, made and
  // loaded by the client, and the same table in SQLite.
  void Table(const std::string& name, const std::string& c0, const std::string& c1,
             const std::vector<std::pair<int, int>>& rows) {
    Ran r = Client({"create", "shop." + name, c0 + ":num:8", c1 + ":num:8"});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
    std::string csv = c0 + "," + c1 + "\n";
    for (const auto& [a, b] : rows) csv += std::to_string(a) + "," + std::to_string(b) + "\n";
    r = Client({"load", "shop." + name, data_.Write(name + ".csv", csv)});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
    db_.Exec("CREATE TABLE " + name + "(" + c0 + " INTEGER, " + c1 + " INTEGER)");
    for (const auto& [a, b] : rows)
      db_.Exec("INSERT INTO " + name + " VALUES(" + std::to_string(a) + "," + std::to_string(b) + ")");
  }
  // The data rows of a CSV answer, sorted.
  static std::vector<std::string> Rows(const std::string& out) {
    std::vector<std::string> rows;
    std::istringstream in(out);
    std::string line;
    bool head = true;
    while (std::getline(in, line)) {
      if (head) {
        head = false;
        continue;
      }
      rows.push_back(line);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // SQLite's rows of `query` as CSV lines, sorted.
  std::vector<std::string> Want(const std::string& query) {
    std::vector<std::string> rows;
    db_.Each(query, {}, [&](sqlite3_stmt* st) {
      std::string line;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) line += ",";
        line += std::to_string(sqlite3_column_int64(st, i));
      }
      rows.push_back(line);
    });
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Enough rows on each side for the Merge method to run several threads,
  // with many duplicate keys and keys only one side has.
  void Tables() {
    std::vector<std::pair<int, int>> nums, other;
    for (int i = 1; i <= 3000; ++i) nums.push_back({(i * 7) % 500, i});
    for (int i = 1; i <= 1500; ++i) other.push_back({(i * 3) % 600, i * 2});
    ASSERT_NO_FATAL_FAILURE(Table("nums", "k", "v", nums));
    ASSERT_NO_FATAL_FAILURE(Table("other", "k", "w", other));
  }
  // Each query on four join threads: the parallel join takes it and gives
  // the serial plan's rows, which are SQLite's (`lite` the query as SQLite
  // reads it, the tables without their library).
  void Compare(const std::vector<std::pair<std::string, std::string>>& queries) {
    for (const auto& [q, lite] : queries) {
      SCOPED_TRACE(q);
      Ran serial = Sql(q + ";");
      ASSERT_EQ(serial.code, 0) << serial.out << serial.err << parent_.Log();
      Ran par = Sql("RESET PLLJOIN CONCURRENCY=4 _PLAN; " + q + ";");
      ASSERT_EQ(par.code, 0) << par.out << par.err << parent_.Log();
      const std::string said = par.out + par.err;
      EXPECT_NE(said.find("PLLJ accepted"), std::string::npos) << said;
      EXPECT_EQ(said.find("PLLJ rejected"), std::string::npos) << said;
      EXPECT_EQ(said.find("PllJoinOpenTbl"), std::string::npos) << said;
      const std::vector<std::string> got = Rows(par.out);
      EXPECT_EQ(got, Rows(serial.out));
      EXPECT_EQ(got, Want(lite));
    }
  }

  testkit::SqlOracle db_;
};

// Tables named without their library are in the connection's own, which
// the join threads assign under its name.
TEST_F(Pllj, TablesNamedWithoutTheirLibraryJoinInParallel) {
  ASSERT_NO_FATAL_FAILURE(Tables());
  Compare({
      {"SELECT count(*) AS n FROM nums a, nums b WHERE a.k = b.k",
       "SELECT count(*) AS n FROM nums a, nums b WHERE a.k = b.k"},
      {"SELECT a.k, a.v, b.w FROM nums a, other b WHERE a.k = b.k",
       "SELECT a.k, a.v, b.w FROM nums a, other b WHERE a.k = b.k"},
      {"SELECT a.k, b.v FROM other a, shop.nums b WHERE b.k = a.k",
       "SELECT a.k, b.v FROM other a, nums b WHERE b.k = a.k"},
  });
}

// A WHERE clause of the outer table, of the inner one, of both, and one
// that keeps no row: the Merge method hands each to the table's reads.
TEST_F(Pllj, TablesWithAWhereClauseOfTheirOwnJoinByTheMergeMethod) {
  ASSERT_NO_FATAL_FAILURE(Tables());
  std::vector<std::pair<std::string, std::string>> queries;
  for (const char* where : {"a.v > 1000", "b.w < 900", "a.v IN (7, 500, 1234, 2999) AND b.w >= 100",
                            "b.w <= 1000 AND a.v > 10", "a.v < 0"}) {
    const std::string tail = std::string(" b WHERE a.k = b.k AND ") + where;
    queries.push_back({"SELECT a.k, a.v, b.w FROM shop.nums a, shop.other" + tail,
                       "SELECT a.k, a.v, b.w FROM nums a, other" + tail});
  }
  queries.push_back({"SELECT count(*) AS n FROM shop.nums a, shop.other b WHERE a.k = b.k AND b.w <= 1000",
                     "SELECT count(*) AS n FROM nums a, other b WHERE a.k = b.k AND b.w <= 1000"});
  Compare(queries);
}

}  // namespace sqlpllj_test
