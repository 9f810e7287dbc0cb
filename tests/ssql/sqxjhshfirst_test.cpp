// A hash join whose inner keys restrict its outer table scan through an IN
// list reads the whole inner input before the outer scan's first row, so
// that the scan is read once, under the list, rather than started for one
// row and started again.  Through the real worker (`ryxoclient sql`): the
// WHERE is handed to the outer table's engine once (traced); and the
// answers, compared with SQLite's, compiled and interpreted, with and
// without indexes, for a restricting inner input, one with too many keys
// for a list, an empty inner input, an empty outer input and missing keys;
// then a q20-shaped query (EXISTS and NOT EXISTS over the same order's
// lines below the join) before and after the lines change between
// statements, and with an empty subquery.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../e2e/sqlpeer.h"

namespace sqxjhshfirst_test {

struct Case {
  const char* sql;  // the same text for both sides
  sqlpeer::Kinds kinds;
  bool rows;  // the answer has rows
};

const Case kJoins[] = {
    // 0: the suppliers of nation 1 (50 keys) restrict the lines, which have a
    // WHERE of their own.
    {"select li.ok, li.ln, su.nk from su, li where su.sk = li.sk and su.nk = 1 and li.rd >= 1", {true, true, true},
     true},
    // 1: every supplier (300 keys, too many for a list).
    {"select li.ok, li.ln, su.nk from su, li where su.sk = li.sk", {true, true, true}, true},
    // 2: no supplier of nation 9: nothing to meet.
    {"select li.ok, su.nk from su, li where su.sk = li.sk and su.nk = 9", {true, true}, false},
    // 3: no line passes.
    {"select li.ok, su.nk from su, li where su.sk = li.sk and su.nk = 2 and li.rd < 0", {true, true}, false},
    // 4: grouped, as q20 is.
    {"select su.nk, count(*) as n from su, li where su.sk = li.sk and su.nk = 3 and li.rd > li.cd group by su.nk",
     {true, true}, true},
};

// The q20 shape: lines received late whose order has another supplier's
// line, none of which was late; lib is li, or lx for the empty subquery.
std::string Q20(const char* lib) {
  const std::string l = lib;
  return "select su.sk, count(*) as numwait from su, li l1, od where su.sk = l1.sk and od.ok = l1.ok"
         " and od.st = 'F' and l1.rd > l1.cd"
         " and exists (select * from " + l + " l2 where l2.ok = l1.ok and l2.sk <> l1.sk)"
         " and not exists (select * from " + l + " l3 where l3.ok = l1.ok and l3.sk <> l1.sk and l3.rd > l3.cd)"
         " and su.nk = 4 group by su.sk";
}

const sqlpeer::Kinds kQ20Kinds = {true, true};

// 300 suppliers over 6 nations.
std::string Suppliers(bool lite) {
  std::string s = "insert into su";
  for (int k = 1; k <= 300; ++k) {
    const std::string row = "(" + std::to_string(k) + ", " + std::to_string(k % 6) + ")";
    s += lite ? std::string(k == 1 ? " values " : ", ") + row : " values " + row;
  }
  return s + ";";
}

// Lines from..from+499 of orders of 1 to 4 lines: suppliers past the 300
// and a missing one every 41st line; receipt and commit days.
std::string Lines(const char* table, bool lite, int from) {
  std::string s = std::string("insert into ") + table;
  for (int i = from; i < from + 500; ++i) {
    const std::string sk = i % 41 == 0 ? (lite ? "null" : ".") : std::to_string((i * 37) % 307 + 1);
    const std::string row = "(" + std::to_string(i / 3 + 1) + ", " + std::to_string(i % 3 + 1) + ", " + sk + ", " +
                            std::to_string(i % 11) + ", " + std::to_string((i * 7) % 13) + ")";
    s += lite ? std::string(i > from ? ", " : " values ") + row : " values " + row;
  }
  return s + ";";
}

// Orders 1..700, every third one open.
std::string Orders(bool lite) {
  std::string s = "insert into od";
  for (int k = 1; k <= 700; ++k) {
    const std::string row = "(" + std::to_string(k) + ", '" + (k % 3 == 0 ? "O" : "F") + "')";
    s += lite ? std::string(k == 1 ? " values " : ", ") + row : " values " + row;
  }
  return s + ";";
}

class RestrictedScan : public sqlpeer::SqlPeer {
 protected:
  void SetUp() override {
    sqlpeer::SqlPeer::SetUp();
    e2ekit::Ran r = Sql("create table li (ok num, ln num, sk num, rd num, cd num);"
                        "create table lx (ok num, ln num, sk num, rd num, cd num);"
                        "create table su (sk num, nk num);"
                        "create table od (ok num, st char(1));" +
                        Suppliers(false) + Orders(false));
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    db_.Exec("create table li (ok real, ln real, sk real, rd real, cd real);"
             "create table lx (ok real, ln real, sk real, rd real, cd real);"
             "create table su (sk real, nk real);"
             "create table od (ok real, st text);" +
             Suppliers(true) + Orders(true));
    for (int from = 0; from < 2000; from += 500) {
      r = Sql(Lines("li", false, from));
      ASSERT_EQ(r.code, 0) << r.out << r.err;
      db_.Exec(Lines("li", true, from));
    }
  }

  // Every case in every mode against SQLite's answer.
  void Compare(const std::vector<std::string>& modes) {
    for (const std::string& mode : modes) {
      SCOPED_TRACE("mode \"" + mode + "\"");
      std::string script = mode + "\n";
      for (const Case& c : kJoins) script += std::string(c.sql) + ";\n";
      script += Q20("li") + ";\n" + Q20("lx") + ";\n";
      const e2ekit::Ran r = Sql(script);
      const std::vector<sqlpeer::Set> sets = sqlpeer::Sets(r.out);
      const size_t n = sizeof kJoins / sizeof kJoins[0];
      ASSERT_EQ(sets.size(), n + 2) << r.out << r.err;
      for (size_t k = 0; k < n; ++k) {
        std::string why;
        EXPECT_EQ(!sqlpeer::Oracle(db_, kJoins[k].sql, kJoins[k].kinds, &why).empty(), kJoins[k].rows)
            << kJoins[k].sql;
        EXPECT_TRUE(sqlpeer::AnswersAsSqlite(db_, sets[k], kJoins[k].sql, kJoins[k].sql, kJoins[k].kinds));
      }
      EXPECT_TRUE(sqlpeer::AnswersAsSqlite(db_, sets[n], Q20("li"), Q20("li"), kQ20Kinds));
      EXPECT_TRUE(sqlpeer::AnswersAsSqlite(db_, sets[n + 1], Q20("lx"), Q20("lx"), kQ20Kinds));
      EXPECT_TRUE(sets[n + 1].rows.empty()) << sqlpeer::ShowRows(sets[n + 1].rows);
    }
  }

  testkit::SqlOracle db_;
};

const std::vector<std::string> kModes = {"", "reset nocodegen;", "reset magic=103;", "reset nocodegen magic=103;"};

// The join restricted by its inner keys hands the lines' engine one WHERE,
// the one with the IN list: the scan is not begun before it.
TEST_F(RestrictedScan, TheOuterScanIsHandedItsWhereOnce) {
  const e2ekit::Ran r = Sql(std::string("reset _method _trace _verbose magic=103;") + kJoins[0].sql + ";");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string all = r.out + r.err + parent_.Log();
  ASSERT_NE(all.find("sqxjhsh"), std::string::npos) << all;
  size_t handed = 0;
  const std::string mark = "handed to the engine of table LI";
  for (size_t at = all.find(mark); at != std::string::npos; at = all.find(mark, at + 1)) ++handed;
  EXPECT_EQ(handed, 1u) << all;
  // With the list: the last supplier of nation 1 is in it.
  const size_t li = all.find(mark);
  ASSERT_NE(li, std::string::npos) << all;
  EXPECT_NE(all.find("(295)", li), std::string::npos) << all;
}

TEST_F(RestrictedScan, AnswersAsSqliteWithoutIndexes) { ASSERT_NO_FATAL_FAILURE(Compare(kModes)); }

TEST_F(RestrictedScan, AnswersAsSqliteWithIndexes) {
  const e2ekit::Ran r = Sql("create index ok on li (ok); create index ok on lx (ok); create unique index sk on su (sk);"
                            "create unique index ok on od (ok);");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  ASSERT_NO_FATAL_FAILURE(Compare(kModes));
}

// The subqueries read the lines as they are at each statement: in one
// session, the query, then a line added and late lines made on time, then
// the query again, whose answer follows the change.
TEST_F(RestrictedScan, TheSubqueriesFollowTheLinesBetweenStatements) {
  const e2ekit::Ran ix = Sql("create index ok on li (ok);");
  ASSERT_EQ(ix.code, 0) << ix.out << ix.err;
  for (size_t i = 0; i < kModes.size(); ++i) {
    SCOPED_TRACE("mode \"" + kModes[i] + "\"");
    std::string why;
    const std::vector<sqlpeer::Row> before = sqlpeer::Oracle(db_, Q20("li"), kQ20Kinds, &why);
    ASSERT_TRUE(why.empty()) << why;
    const int ok = 4 + 30 * (int)i;
    const std::string change = "insert into li values (" + std::to_string(ok) + ", 9, 299, 12, 1);" +
                               "update li set rd = cd where ok >= " + std::to_string(ok + 1) + " and ok <= " +
                               std::to_string(ok + 29) + " and rd > cd;";
    const e2ekit::Ran r = Sql(kModes[i] + Q20("li") + ";" + change + Q20("li") + ";");
    db_.Exec(change);
    const std::vector<sqlpeer::Row> after = sqlpeer::Oracle(db_, Q20("li"), kQ20Kinds, &why);
    ASSERT_TRUE(why.empty()) << why;
    EXPECT_FALSE(sqlpeer::SameAnswer(before, after, kQ20Kinds)) << "the change changes nothing";
    const std::vector<sqlpeer::Set> sets = sqlpeer::Sets(r.out);
    ASSERT_EQ(sets.size(), 2u) << r.out << r.err;
    EXPECT_TRUE(sqlpeer::SameAnswer(sets[0].rows, before, kQ20Kinds)) << sqlpeer::ShowRows(sets[0].rows);
    EXPECT_TRUE(sqlpeer::SameAnswer(sets[1].rows, after, kQ20Kinds)) << sqlpeer::ShowRows(sets[1].rows);
  }
}

}  // namespace sqxjhshfirst_test
