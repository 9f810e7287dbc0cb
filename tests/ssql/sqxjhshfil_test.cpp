// A hash join whose outer input is a filter straight over a table scan
// pulls the filter's rows itself, a batch of them under one hold of the
// compiled code for each of its runs of row actions.  Through the real
// worker (`ryxoclient sql`), each answer is compared with SQLite's: the
// hash join forced, compiled and interpreted, with a LOOPS limit far above
// what the statements dispatch (every row then goes through the
// dispatcher's frames), with and without an index on the inner table.  The
// filter computes a value that divides by zero in some rows (a missing
// value, and a note), every outer row meets an inner one, none does, no
// outer row passes the filter, and the output is cut by OUTOBS.  A LOOPS
// limit that the statement reaches stops it with its message.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../e2e/sqlpeer.h"

namespace sqxjhshfil_test {

struct Case {
  const char* ours;
  const char* lite;
  sqlpeer::Kinds kinds;  // true for a number column
  bool rows;             // the answer has rows
};

const Case kQueries[] = {
    // 0: the filter's value divides by zero for supplier 7's lines.
    {"select li.ok, li.ln, su.bal, li.price / (li.sk - 7) as q from su, li where su.sk = li.sk and li.sd >= 19940101",
     "select li.ok, li.ln, su.bal, li.price / (li.sk - 7) as q from su, li where su.sk = li.sk and li.sd >= 19940101",
     {true, true, true, true}, true},
    // 1: every line with a supplier meets one.
    {"select li.ok, li.ln, su.nk, li.price * (1 - li.disc) as r from su, li where su.sk = li.sk and li.sk <= 40",
     "select li.ok, li.ln, su.nk, li.price * (1 - li.disc) as r from su, li where su.sk = li.sk and li.sk <= 40",
     {true, true, true, true}, true},
    // 2: no supplier meets a line that passes.
    {"select li.ok, li.ln, li.price * 2 as r from su, li where su.sk = li.sk and li.sk > 40 and li.sd >= 19920101",
     "select li.ok, li.ln, li.price * 2 as r from su, li where su.sk = li.sk and li.sk > 40 and li.sd >= 19920101",
     {true, true, true}, false},
    // 3: no line passes the filter.
    {"select li.ok, su.bal, li.price * (1 - li.disc) as r from su, li where su.sk = li.sk and li.sd < 19000101",
     "select li.ok, su.bal, li.price * (1 - li.disc) as r from su, li where su.sk = li.sk and li.sd < 19000101",
     {true, true, true}, false},
    // 4: grouped over the join, as a report does.
    {"select su.nk, count(*) as n, sum(li.price * (1 - li.disc)) as v from su, li where su.sk = li.sk"
     " and li.sd >= 19950101 group by su.nk",
     "select su.nk, count(*) as n, sum(li.price * (1 - li.disc)) as v from su, li where su.sk = li.sk"
     " and li.sd >= 19950101 group by su.nk",
     {true, true, true}, true},
};

// The first rows of query 1 (OUTOBS): any 7 of SQLite's rows.
const char* kFirst = "reset outobs=7;";

const std::vector<std::string> kModes = {"reset magic=103;", "reset nocodegen magic=103;",
                                         "reset magic=103 loops=1000000000;"};

// 3,000 order lines: (ok, ln) unique; supplier keys past the 40 suppliers
// and a missing one every 37th line; ship dates over seven years;
// discounts 0 to 0.3.  Line i's values, the missing key as `none`.
std::vector<std::string> Line(int i, const char* none) {
  return {std::to_string(i / 4 + 1),
          std::to_string(i % 4 + 1),
          i % 37 == 0 ? none : std::to_string((i * 17) % 47 + 1),
          std::to_string((i % 97) * 3 + 1),
          std::to_string((i % 4) / 10.0),
          std::to_string(19920101 + (i % 7) * 10000)};
}

// SQLite's inserts of 500 lines from line `from`.
std::string Lines(int from) {
  std::string s = "insert into li values ";
  for (int i = from; i < from + 500; ++i) {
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
  for (int i = 0; i < 3000; ++i) {
    const std::vector<std::string> v = Line(i, "");
    s += v[0] + "," + v[1] + "," + v[2] + "," + v[3] + "," + v[4] + "," + v[5] + "\n";
  }
  return s;
}

// 40 suppliers over 6 nations.
std::string Suppliers(bool lite) {
  std::string su = "insert into su";
  for (int k = 1; k <= 40; ++k) {
    const std::string row =
        "(" + std::to_string(k) + ", " + std::to_string(k % 6) + ", " + std::to_string((k * 37) % 1000) + ")";
    su += lite ? std::string(k == 1 ? " values " : ", ") + row : " values " + row;
  }
  return su + ";";
}

class JoinOverFilter : public sqlpeer::SqlPeer {
 protected:
  void SetUp() override {
    sqlpeer::SqlPeer::SetUp();
    e2ekit::Ran r = Sql("create table su (sk num, nk num, bal num);" + Suppliers(false));
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    r = Client({"create", "t.li", "ok:num:8", "ln:num:8", "sk:num:8", "price:num:8", "disc:num:8", "sd:num:8"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    r = Client({"load", "t.li", data_.Write("li.csv", LinesCsv())});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    db_.Exec("create table li (ok real, ln real, sk real, price real, disc real, sd real);"
             "create table su (sk real, nk real, bal real);" +
             Suppliers(true));
    for (int from = 0; from < 3000; from += 500) db_.Exec(Lines(from));
  }

  // Every query in every mode against SQLite's answer (as multisets), and
  // the first rows of query 1 among SQLite's.
  void Compare() {
    const size_t n = sizeof kQueries / sizeof kQueries[0];
    for (const std::string& mode : kModes) {
      SCOPED_TRACE("mode \"" + mode + "\"");
      std::string script = mode + "\n";
      for (const Case& c : kQueries) script += std::string(c.ours) + ";\n";
      script += std::string(kFirst) + "\n" + kQueries[1].ours + ";\n";
      const e2ekit::Ran r = Sql(script);
      const std::vector<sqlpeer::Set> sets = sqlpeer::Sets(r.out);
      ASSERT_EQ(sets.size(), n + 1) << r.out << r.err;
      for (size_t k = 0; k < n; ++k) {
        const Case& c = kQueries[k];
        SCOPED_TRACE(c.lite);
        std::string why;
        const std::vector<sqlpeer::Row> want = sqlpeer::Oracle(db_, c.lite, c.kinds, &why);
        ASSERT_TRUE(why.empty()) << why;
        EXPECT_EQ(!want.empty(), c.rows);
        EXPECT_TRUE(sqlpeer::SameAnswer(sets[k].rows, want, c.kinds, {}))
            << "ours:\n" << sqlpeer::ShowRows(sets[k].rows) << "SQLite:\n" << sqlpeer::ShowRows(want) << r.err;
      }
      // OUTOBS: 7 rows, each one of SQLite's.
      std::string why;
      const std::vector<sqlpeer::Row> all = sqlpeer::Oracle(db_, kQueries[1].lite, kQueries[1].kinds, &why);
      ASSERT_TRUE(why.empty()) << why;
      ASSERT_EQ(sets[n].rows.size(), 7u) << sqlpeer::ShowRows(sets[n].rows);
      for (const sqlpeer::Row& row : sets[n].rows) {
        bool found = false;
        for (const sqlpeer::Row& w : all)
          if (sqlpeer::SameAnswer({row}, {w}, kQueries[1].kinds, {})) found = true;
        EXPECT_TRUE(found) << sqlpeer::ShowRows({row});
      }
    }
  }

  testkit::SqlOracle db_;
};

TEST_F(JoinOverFilter, TheHashJoinReadsAFilterOverTheScan) {
  const e2ekit::Ran r = Sql(std::string("reset _method magic=103;") + kQueries[1].ours + ";");
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  const std::string plan = r.out + r.err;
  const size_t join = plan.find("sqxjhsh"), fil = plan.find("sqxfil"), src = plan.find("sqxsrc ( [].LI");
  ASSERT_NE(join, std::string::npos) << plan;
  ASSERT_NE(fil, std::string::npos) << plan;
  ASSERT_NE(src, std::string::npos) << plan;
  EXPECT_LT(join, fil) << plan;
  EXPECT_LT(fil, src) << plan;
}

TEST_F(JoinOverFilter, AnswersAsSqliteWithoutIndexes) { ASSERT_NO_FATAL_FAILURE(Compare()); }

TEST_F(JoinOverFilter, AnswersAsSqliteWithAnIndexOnTheInnerTable) {
  const e2ekit::Ran r = Sql("create unique index sk on su (sk);");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  ASSERT_NO_FATAL_FAILURE(Compare());
}

// A LOOPS limit the join reaches while it reads the filter's rows stops the
// statement with its message, compiled and interpreted alike.
TEST_F(JoinOverFilter, ALoopsLimitReachedInsideTheJoinStopsIt) {
  for (const char* mode : {"reset magic=103 loops=5000;", "reset nocodegen magic=103 loops=5000;"}) {
    SCOPED_TRACE(mode);
    const e2ekit::Ran r = Sql(std::string(mode) + kQueries[1].ours + ";");
    EXPECT_NE((r.out + r.err).find("LOOPS"), std::string::npos) << r.out << r.err;
  }
}

}  // namespace sqxjhshfil_test
