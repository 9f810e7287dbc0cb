// SELECT DISTINCT straight over a table scan: the UNIQ step pulls the
// scan's rows itself, dropping a row equal to the one kept before it, and
// sorts the rest.  The answers are compared in order with SQLite's on the
// same rows: values in runs (adjacent duplicates) and scattered, missing
// values, character and descending keys, several columns, no row and one
// row, pages small enough that kept rows cross many page ends (a duplicate
// right after a page end among them); compiled and interpreted.  Then the
// EXISTS rewrite, whose temporary table is made by such a DISTINCT: order
// lines correlated on their order key (duplicate keys, missing keys, keys
// of no order, no line at all), with and without an index on the lines'
// key, against SQLite and against the statement run without the rewrite.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../e2e/e2ekit.h"
#include "tksqlite.h"
#include "tkworker.h"

namespace sqxuniqpull_test {

using e2ekit::Ran;
using Rows = std::vector<std::string>;  // each row its values joined by ","

struct Case {
  const char* ours;
  const char* sqlite;
};

// The ways every query runs: compiled and interpreted, pages of 64 KB and
// of 1 KB.
const std::vector<std::string> kModes = {"", "reset nocodegen;", "reset buffersize=1024;",
                                         "reset nocodegen buffersize=1024;"};

// 3,000 rows in k order: g = k / 5 (runs of five), missing every 13th row;
// v whole numbers -100..100 scattered, missing every 17th; c one of four
// words in runs of 100.
constexpr int kRows = 3000;

std::string Num(bool miss, int v, const char* none) { return miss ? none : std::to_string(v); }

class UniqPull : public e2ekit::DomainTest {
 protected:
  UniqPull() { lib_ = "t"; }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DomainTest::SetUp());
    std::string csv, ins = "begin;";
    for (int k = 1; k <= kRows; ++k) {
      const bool gm = k % 13 == 0, vm = k % 17 == 0;
      const int g = k / 5, v = (k * 37) % 201 - 100;
      const char* c = (k / 100) % 4 == 0 ? "ab" : (k / 100) % 4 == 1 ? "cd" : (k / 100) % 4 == 2 ? "ef" : "gh";
      csv += std::to_string(k) + "," + Num(gm, g, "") + "," + Num(vm, v, "") + "," + c + "\n";
      ins += "insert into t values (" + std::to_string(k) + "," + Num(gm, g, "null") + "," + Num(vm, v, "null") +
             ",'" + c + "');";
    }
    ins += "commit;";
    Load("t", {"k:num:8", "g:num:8", "v:num:8", "c:char:2"}, csv);
    db_.Exec("create table t (k real, g real, v real, c text);");
    db_.Exec(ins);
  }

  void Load(const std::string& name, const std::vector<std::string>& cols, const std::string& csv) {
    std::vector<std::string> args = {"create", lib_ + "." + name};
    args.insert(args.end(), cols.begin(), cols.end());
    Ran r = Client(args);
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
    r = Client({"load", lib_ + "." + name, data_.Write(name + ".csv", csv)});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  }

  // Every case in every mode (after `prefix`), each answer compared in
  // order with SQLite's.
  void Compare(const std::vector<Case>& cases, const std::string& prefix = "") {
    CompareInModes(db_, cases, kModes, prefix);
  }

  testkit::SqlOracle db_;
};

// The shape under test: the UNIQ step reads the scan itself.
TEST_F(UniqPull, DistinctOverATableIsAUniqStepStraightOverTheScan) {
  Ran r = Sql("reset _method; select distinct g from t where k > 10 order by g;");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string plan = r.out + r.err;
  const size_t uniq = plan.find("sqxuniq"), src = plan.find("sqxsrc");
  ASSERT_NE(uniq, std::string::npos) << plan;
  ASSERT_NE(src, std::string::npos) << plan;
  EXPECT_LT(uniq, src) << plan;
  EXPECT_EQ(plan.find("sqxfil"), std::string::npos) << plan;
}

TEST_F(UniqPull, DistinctRowsOfAScanAnswerAsSQLite) {
  const std::vector<Case> cases = {
      // Runs of equal values with missing ones among them.
      {"select distinct g from t order by g", "select distinct g from t order by g nulls first"},
      {"select distinct g from t where k between 200 and 260 order by g desc",
       "select distinct g from t where k between 200 and 260 order by g desc nulls last"},
      // Scattered duplicates: every value kept once whatever its place.
      {"select distinct v from t order by v desc", "select distinct v from t order by v desc nulls last"},
      {"select distinct c from t where k > 150 order by c desc", "select distinct c from t where k > 150 order by c desc"},
      // Several columns: rows equal on one column only stay apart.
      {"select distinct c, g from t where k < 700 order by c, g", "select distinct c, g from t where k < 700 order by c, g nulls first"},
      {"select distinct v, c from t where v < -90 order by v, c",
       "select distinct v, c from t where v < -90 or v is null order by v nulls first, c"},
      // One row, and one value of many rows.
      {"select distinct g from t where k = 17 order by g", "select distinct g from t where k = 17 order by g"},
      {"select distinct c from t where k between 1 and 99 order by c", "select distinct c from t where k between 1 and 99 order by c"},
  };
  ASSERT_NO_FATAL_FAILURE(Compare(cases));
}

TEST_F(UniqPull, NoRowGivesNoDistinctRow) {
  for (const std::string& mode : kModes) {
    SCOPED_TRACE("mode \"" + mode + "\"");
    Ran r = Sql(mode + "select distinct g from t where k < 0 order by g;");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    for (const Rows& set : e2ekit::CsvSets(r.out)) EXPECT_TRUE(set.empty()) << r.out;
  }
}

// Rows whose keys come in ascending runs out of order, as a table read by
// several threads in the order of its key hands them over: runs apart
// (one before another in the file, later in key order), a run starting
// with the key that a run after it in the file ends with, two runs whose
// keys interleave and share values, missing values, duplicates next to
// each other; a second
// column m in runs of two, each pair below the one before (more runs than
// are merged); a third c, a word a run.  The DISTINCT answers, merged from
// the runs or sorted, against SQLite's; runs long enough to cross page
// ends, and under a page budget that sends the pages to the dump file.
// The tests of this fixture read tables of their own (not t): r is loaded
// by the one that reads it.
class UniqRuns : public UniqPull {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(DomainTest::SetUp()); }

  void LoadRuns() {
    struct Seg {
      int from, to, step, copies;
      const char* c;
    };
    const Seg segs[] = {{10000, 14999, 1, 2, "x"}, {1999, 3999, 1, 1, "x"}, {0, 1999, 1, 1, "x"},
                        {6000, 7998, 2, 1, "y"},   {7001, 7999, 1, 1, "y"}, {50000, 50009, 1, 1, "z"}};
    std::string csv, ins = "begin;";
    int i = 0;
    auto row = [&](bool miss, int a, const char* c) {
      const int m = 10000 - (i / 2) * 2 + i % 2;
      csv += std::to_string(i) + "," + Num(miss, a, "") + "," + std::to_string(m) + "," + c + "\n";
      ins += "insert into r values (" + std::to_string(i) + "," + Num(miss, a, "null") + "," + std::to_string(m) +
             ",'" + c + "');";
      ++i;
    };
    for (const Seg& g : segs) {
      if (g.from == 50000)
        for (int k = 0; k < 3; ++k) row(true, 0, g.c);
      for (int a = g.from; a <= g.to; a += g.step)
        for (int k = 0; k < g.copies; ++k) row(false, a, g.c);
    }
    ins += "commit;";
    Load("r", {"k:num:8", "a:num:8", "m:num:8", "c:char:1"}, csv);
    db_.Exec("create table r (k real, a real, m real, c text);");
    db_.Exec(ins);
  }
};

TEST_F(UniqRuns, DistinctOverRunsOutOfOrderAnswersAsSQLite) {
  ASSERT_NO_FATAL_FAILURE(LoadRuns());
  const std::vector<Case> cases = {
      {"select distinct a from r order by a", "select distinct a from r order by a nulls first"},
      {"select distinct a from r where k >= 2000 order by a", "select distinct a from r where k >= 2000 order by a nulls first"},
      {"select distinct a from r where a > 1500 and a < 7000 order by a desc",
       "select distinct a from r where a > 1500 and a < 7000 order by a desc"},
      // More runs than are merged: the sort.
      {"select distinct m from r order by m", "select distinct m from r order by m"},
      // Two columns: a key area of a number and a word (a missing value is
      // below every number here, not in SQLite).
      {"select distinct a, c from r where k > 100 order by a, c",
       "select distinct a, c from r where k > 100 order by a nulls first, c"},
      {"select distinct c, a from r where a < 2500 or a > 7000 order by c, a",
       "select distinct c, a from r where a < 2500 or a > 7000 or a is null order by c, a nulls first"},
      {"select count(*) as n from (select distinct a from r where a >= 0)",
       "select count(*) as n from (select distinct a from r where a >= 0)"},
  };
  ASSERT_NO_FATAL_FAILURE(Compare(cases));
  ASSERT_NO_FATAL_FAILURE(Compare(cases, "reset details='xmempages=4';"));
}

// A DISTINCT in a correlated subquery, scanned again for every outer row:
// each scan watches and merges its own runs.
TEST_F(UniqRuns, DistinctRunsScannedAgainPerOuterRow) {
  std::string csv, ins = "begin;";
  for (int i = 0; i < 96; ++i) {
    const int a = i < 48 ? 48 + i : i - 48;  // two runs of 48, the higher first
    csv += std::to_string(a) + "," + std::to_string(i % 3) + "\n";
    ins += "insert into q values (" + std::to_string(a) + "," + std::to_string(i % 3) + ");";
  }
  ins += "commit;";
  ASSERT_NO_FATAL_FAILURE(Load("q", {"a:num:8", "g:num:8"}, csv));
  db_.Exec("create table q (a real, g real);");
  db_.Exec(ins);
  const std::vector<Case> cases = {
      // (o.a 0 has no row below it: max is missing there, below every
      // number here, not in SQLite.)
      {"select o.a from q as o where o.g = 0 and o.a > 0 and o.a > (select max(d) from (select distinct a as d from q "
       "where q.a < o.a and q.g = 1)) order by o.a",
       "select o.a from q as o where o.g = 0 and o.a > 0 and o.a > (select max(d) from (select distinct a as d from q "
       "where q.a < o.a and q.g = 1)) order by o.a"},
      {"select o.a from q as o where o.a < 20 and exists (select distinct a from q where a = o.a + 50) order by o.a",
       "select o.a from q as o where o.a < 20 and exists (select distinct a from q where a = o.a + 50) order by o.a"},
  };
  ASSERT_NO_FATAL_FAILURE(Compare(cases));
}

// Minus zero shares plus zero's key: the rows still count one zero.
TEST_F(UniqRuns, MinusZeroAmongRunsIsOneValue) {
  ASSERT_NO_FATAL_FAILURE(Load("z", {"a:num:8"}, "5\n6\n0\n1\n-0\n2\n3\n0\n"));
  db_.Exec("create table z (a real); insert into z values (5),(6),(0),(1),(-0.0),(2),(3),(0);");
  const std::vector<Case> cases = {
      {"select count(*) as n from (select distinct a from z)", "select count(*) as n from (select distinct a from z)"},
      {"select distinct a from z where a > 0 order by a", "select distinct a from z where a > 0 order by a"},
  };
  ASSERT_NO_FATAL_FAILURE(Compare(cases));
}

// Orders o (ok 1..300, every 50th missing; priority; date) and their lines
// l (0 to 4 lines an order, some of orders 301..320 that do not exist,
// every 23rd line's key missing; committed and received days).  The
// tests read these two tables only (not t).
class ExistsRewrite : public UniqPull {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DomainTest::SetUp());
    std::string ocsv, lcsv, ins = "begin;";
    const char* pris[] = {"1-URGENT", "2-HIGH", "3-MEDIUM", "4-LOW"};
    for (int ok = 1; ok <= 320; ++ok) {
      const bool miss = ok % 50 == 0;
      const int dt = (ok * 7) % 100;
      if (ok <= 300) {
        ocsv += Num(miss, ok, "") + "," + pris[ok % 4] + "," + std::to_string(dt) + "\n";
        ins += "insert into o values (" + Num(miss, ok, "null") + ",'" + pris[ok % 4] + "'," + std::to_string(dt) +
               ");";
      }
      for (int n = 0; n < ok % 5; ++n) {
        const int line = ok * 10 + n;
        const bool lmiss = line % 23 == 0;
        const int cd = (line * 13) % 40, rd = (line * 29) % 40;
        lcsv += Num(lmiss, ok, "") + "," + std::to_string(cd) + "," + std::to_string(rd) + "\n";
        ins += "insert into l values (" + Num(lmiss, ok, "null") + "," + std::to_string(cd) + "," +
               std::to_string(rd) + ");";
      }
    }
    ins += "commit;";
    Load("o", {"ok:num:8", "pri:char:8", "dt:num:8"}, ocsv);
    Load("l", {"lk:num:8", "cd:num:8", "rd:num:8"}, lcsv);
    db_.Exec("create table o (ok real, pri text, dt real); create table l (lk real, cd real, rd real);");
    db_.Exec(ins);
  }

  // The queries, each with SQLite's form (the outer key is never missing
  // in them: a missing value equals another one here, not in SQLite).
  static std::vector<Case> Cases() {
    return {
        {"select pri, count(*) as n from o where dt >= 10 and dt < 60 and ok > 0 and exists (select * from l where "
         "lk = ok and cd < rd) group by pri order by pri",
         "select pri, count(*) as n from o where dt >= 10 and dt < 60 and ok > 0 and exists (select * from l where "
         "lk = ok and cd < rd) group by pri order by pri"},
        {"select ok from o where ok > 0 and not exists (select * from l where lk = ok and cd < rd) order by ok",
         "select ok from o where ok > 0 and not exists (select * from l where lk = ok and cd < rd) order by ok"},
        {"select ok, dt from o where ok > 0 and exists (select * from l where lk = o.ok and rd > 30) order by dt, ok",
         "select ok, dt from o where ok > 0 and exists (select * from l where lk = o.ok and rd > 30) order by dt, ok"},
        // No line passes the inner condition; no order passes the outer one.
        {"select count(*) as n from o where exists (select * from l where lk = ok and cd > 1000)",
         "select count(*) as n from o where exists (select * from l where lk = ok and cd > 1000)"},
        {"select count(*) as n from o where ok > 0 and not exists (select * from l where lk = ok and cd > 1000)",
         "select count(*) as n from o where ok > 0 and not exists (select * from l where lk = ok and cd > 1000)"},
        {"select count(*) as n from o where dt > 500 and exists (select * from l where lk = ok and cd < rd)",
         "select count(*) as n from o where dt > 500 and exists (select * from l where lk = ok and cd < rd)"},
    };
  }

  // Each query with missing outer keys too, the rewritten answer against
  // the one without the rewrite.
  void SameWithoutRewrite(const std::string& prefix) {
    const std::vector<std::string> queries = {
        "select ok, pri from o where exists (select * from l where lk = ok and cd < rd) order by ok, pri",
        "select ok, pri from o where not exists (select * from l where lk = ok and cd < rd) order by ok, pri",
    };
    for (const std::string& mode : kModes) {
      SCOPED_TRACE("mode \"" + prefix + mode + "\"");
      for (const std::string& q : queries) {
        Ran with = Sql(prefix + mode + "reset _qrw;" + q + ";");
        Ran without = Sql(prefix + mode + "reset no_qrwenable;" + q + ";");
        ASSERT_EQ(with.code, 0) << with.out << with.err;
        ASSERT_EQ(without.code, 0) << without.out << without.err;
        EXPECT_TRUE(e2ekit::Has(with.out + with.err, "SQLRWI_EXSEL")) << with.out << with.err;
        const std::vector<Rows> a = e2ekit::CsvSets(with.out), b = e2ekit::CsvSets(without.out);
        ASSERT_EQ(a.size(), 1u) << with.out;
        ASSERT_EQ(b.size(), 1u) << without.out;
        EXPECT_FALSE(b[0].empty()) << q;
        EXPECT_EQ(a[0], b[0]) << q;
      }
    }
  }
};

TEST_F(ExistsRewrite, CorrelatedExistsOverTheLinesAnswersAsSQLite) {
  ASSERT_NO_FATAL_FAILURE(Compare(Cases()));
  ASSERT_NO_FATAL_FAILURE(SameWithoutRewrite(""));
  EXPECT_TRUE(std::filesystem::is_empty(dom_.path())) << "the temporary tables are gone";
}

TEST_F(ExistsRewrite, WithAnIndexOnTheLinesKeyTheSameAnswers) {
  Ran r = Sql("create index lk on l(lk);");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  ASSERT_NO_FATAL_FAILURE(Compare(Cases()));
  ASSERT_NO_FATAL_FAILURE(SameWithoutRewrite(""));
  EXPECT_TRUE(std::filesystem::is_empty(dom_.path())) << "the temporary tables are gone";
}

}  // namespace sqxuniqpull_test
