// CREATE TABLE AS run from its text through the statement dispatch, the
// planner and the executor into a stored table: over the server's engine
// (rows, OUTOBS, failures that must leave no table) and the test engine
// (the recorded sort order, refused options).
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <cmath>
#include <map>

#include "sqlddltest.h"
#include "op.h"
#include "srfile.h"

namespace sqlddl_test {

class Crta : public Ddl {
 protected:
  // Table `mem` of MYLIB with rows 1..n: ID n, NAME "N<n>", QTY 1.5 n.
  void Make(const char* mem, int n) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 1; i <= n; ++i) rows.push_back({std::to_string(i), "N" + std::to_string(i), std::to_string(1.5 * i)});
    Write(mem, {"ID:N", "NAME:C6", "QTY:N"}, rows);
  }
};

// The rows and columns of the query become the table; the note tells the
// rows and columns; a computed column takes its alias and a numeric type.
TEST_F(Crta, TheQuerysRowsBecomeTheTable) {
  ASSERT_NO_FATAL_FAILURE(Make("A", 4));
  std::string log;
  ASSERT_EQ(Run("create table mylib.q as select name, id * 2 as dbl from mylib.a where id >= 2;", &log), 0) << log;
  EXPECT_TRUE(Has(log, "Table MYLIB.Q was created with 3 rows and 2 columns.")) << log;
  Table q = Read("Q");
  ASSERT_EQ(q.cols.size(), 2u);
  EXPECT_EQ(q.cols[0].name, "NAME");
  EXPECT_EQ(q.cols[0].type, 2);
  EXPECT_EQ(q.cols[0].len, 6);
  EXPECT_EQ(q.cols[1].name, "dbl");
  EXPECT_EQ(q.cols[1].type, 1);
  ASSERT_EQ(q.rows.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(q.rows[(size_t)i].substr(0, 6), "N" + std::to_string(i + 2) + "    ");
    EXPECT_EQ(Num(q.rows[(size_t)i], 6), 2.0 * (i + 2));
  }
}

// No input rows: the table with its columns and the note for 0 rows.
// OUTOBS n over more rows: exactly n rows, the limit message, the note
// with n.
TEST_F(Crta, EmptyInputsAndOutobs) {
  ASSERT_NO_FATAL_FAILURE(Make("A", 25));
  struct Case {
    const char* text;
    const char* mem;
    size_t cols;
    int64_t outobs;
    size_t rows;
    const char* note;
    bool limit;
  } cases[] = {
      {"create table mylib.e as select id, name from mylib.a where id > 100;", "E", 2, -1, 0,
       "Table MYLIB.E was created with 0 rows and 2 columns.", false},
      {"create table mylib.o as select id from mylib.a;", "O", 1, 10, 10, "Table MYLIB.O was created with 10 rows and 1 columns.",
       true},
      {"create table mylib.p as select id from mylib.a;", "P", 1, 25, 25, "Table MYLIB.P was created with 25 rows and 1 columns.",
       false},
      {"create table mylib.z as select id from mylib.a;", "Z", 1, 0, 0, "Table MYLIB.Z was created with 0 rows and 1 columns.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string log;
    const int64_t outobs = c.outobs;
    auto limit = [outobs](SQL_GCB* gcb, SQLOP*) { gcb->opt.restriction.outobs = outobs; };
    ASSERT_EQ(Run(c.text, &log, limit), 0) << log;
    EXPECT_TRUE(Has(log, c.note)) << log;
    EXPECT_EQ(Has(log, "OUTOBS stopped the new table after " + std::to_string(c.outobs) + " rows."), c.limit) << log;
    Table t = Read(c.mem);
    EXPECT_EQ(t.cols.size(), c.cols);
    ASSERT_EQ(t.rows.size(), c.rows);
    for (size_t i = 0; i < t.rows.size(); ++i) EXPECT_EQ(Num(t.rows[i], 0), (double)(i + 1));
  }
}

// A row that cannot be written, wherever it comes, ends the statement and
// the half-made table is not kept; the source stays as it was.
TEST_F(Crta, AFailedWriteKeepsNoTable) {
  ASSERT_NO_FATAL_FAILURE(Make("A", 5));
  for (int skip : {0, 2, 4}) {
    SCOPED_TRACE(skip);
    Block()->fail_add.skip = skip;
    Block()->fail_add.status = (int32_t)0x80000777;
    std::string log;
    EXPECT_NE(Run("create table mylib.q as select * from mylib.a;", &log), 0) << log;
    Block()->fail_add.status = 0;
    EXPECT_FALSE(Has(log, "was created")) << log;
    EXPECT_EQ(Members(), std::vector<std::string>({"A"})) << log;
  }
  EXPECT_EQ(Read("A").rows.size(), 5u);
}

// A table that cannot be made (no such library) fails with its status
// logged and leaves nothing.
TEST_F(Crta, BadDefinitionsLeaveNothing) {
  ASSERT_NO_FATAL_FAILURE(Make("A", 2));
  for (const char* text : {"create table nolib.q as select id from mylib.a;"}) {
    SCOPED_TRACE(text);
    std::string log;
    EXPECT_NE(Run(text, &log), 0) << log;
    EXPECT_FALSE(Has(log, "was created")) << log;
    EXPECT_EQ(Members(), std::vector<std::string>({"A"})) << log;
  }
}

// ------------------------------------------------------------ test engine

class TstCrta : public TstTable {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start(4));
    Block()->nsort_out = -1;
  }
  void TearDown() override {
    Block()->nsort_in = 0;
    Block()->fail_getn = 0;
    TstTable::TearDown();
  }
};

// The input's order is recorded as the table's: keys by the new table's
// column numbers, descending ones negated, a column named twice once, and
// the list stops at a key the table lacks.
TEST_F(TstCrta, TheInputsOrderIsRecorded) {
  struct Case {
    const char* text;
    std::vector<int32_t> order;  // empty: nothing recorded
  } cases[] = {
      {"create table liba.n as select c1, c2 from liba.x order by c1, c2 desc;", {1, -2}},
      {"create table liba.n as select c2, c1 from liba.x order by c1 desc, c2;", {-2, 1}},
      {"create table liba.n as select c1, c2 from liba.x order by c1, c1 desc, c2;", {1, 2}},
      {"create table liba.n as select c1, c2 from liba.x order by c1, c3, c2;", {1}},
      {"create table liba.n as select c1, c2 from liba.x order by c3;", {}},
      {"create table liba.n as select c1, c2 from liba.x;", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Block()->nsort_out = -1;
    std::string log;
    ASSERT_EQ(RunSql(c.text, &log, nullptr, 0), 0) << log;
    EXPECT_TRUE(Has(log, "was created with 4 rows and 2 columns")) << log;
    if (c.order.empty()) {
      EXPECT_EQ(Block()->nsort_out.load(), -1);
      continue;
    }
    ASSERT_EQ(Block()->nsort_out.load(), (int32_t)c.order.size()) << log;
    EXPECT_EQ(std::vector<int32_t>(Block()->sort_out, Block()->sort_out + c.order.size()), c.order);
  }
}

// Option text the layer refuses fails before anything is made; a read
// failure of the input after the table was made discards it.
TEST_F(TstCrta, FailuresKeepNoTable) {
  std::string log;
  EXPECT_NE(RunSql("create table liba.n[bogus=1] as select c1 from liba.x;", &log, nullptr, 0), 0) << log;
  FNAME3 fn = xdskit::Name("LIBA", "N", "DATA");
  EXPECT_NE(xdfxst(&fn), 0) << log;
  Block()->fail_getn = (int32_t)0x80001234;
  EXPECT_NE(RunSql("create table liba.n as select c1 from liba.x;", &log, nullptr, 0), 0) << log;
  EXPECT_FALSE(Has(log, "was created")) << log;
  fn = xdskit::Name("LIBA", "N", "DATA");
  EXPECT_NE(xdfxst(&fn), 0) << log;
}

}  // namespace sqlddl_test

namespace sqlddl_test {

// A distinct, ordered query's rows become the table in their order, each
// key once (the missing value sorting lowest), alike when the step runs its
// input row after row and frame by frame (a LOOPS limit keeps every frame),
// compiled and interpreted, and over an input that pushes frames of its
// own (a correlated subquery).
TEST_F(Crta, DistinctOrderedRowsAlikeRowByRowAndFrameByFrame) {
  ASSERT_NO_FATAL_FAILURE(Make("A", 700));
  std::string log;
  ASSERT_EQ(Run("create table mylib.m as select case when mod(id, 7) = 0 then . else mod(id * 13, 101) end as k, "
                "id from mylib.a;",
                &log),
            0)
      << log;
  // Every residue 0..100 and the missing value, each many times over.
  std::vector<double> up;
  for (int k = 0; k <= 100; ++k) up.push_back(k);
  struct Case {
    const char* what;
    const char* select;
    bool descending;
  } cases[] = {
      {"ascending", "select distinct k from mylib.m order by k", false},
      {"descending", "select distinct k from mylib.m order by k desc", true},
      {"correlated", "select distinct k from mylib.m as x where exists (select * from mylib.a where id = x.id) order by k",
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (uint64_t opt : {(uint64_t)0, (uint64_t)0x40}) {
      for (int64_t loops : {(int64_t)-1, (int64_t)1000000000}) {
        SCOPED_TRACE(std::string(c.what) + (opt ? " interpreted" : " compiled") + (loops < 0 ? "" : " LOOPS"));
        const std::string mem = "D" + std::to_string(n++);
        const std::string text = "create table mylib." + mem + " as " + c.select + ";";
        auto edit = [loops](SQL_GCB* gcb, SQLOP*) { gcb->opt.restriction.loops = loops; };
        ASSERT_EQ(Run(text.c_str(), &log, edit, opt), 0) << log;
        EXPECT_TRUE(Has(log, "Table MYLIB." + mem + " was created with 102 rows and 1 columns.")) << log;
        const Table t = Read(mem.c_str());
        ASSERT_EQ(t.rows.size(), 102u);
        const size_t miss = c.descending ? 101 : 0;
        const double v = Num(t.rows[miss], 0);
        uint64_t bits;
        memcpy(&bits, &v, sizeof bits);
        EXPECT_EQ(bits >> 48, 0xFFFFu) << "the missing value";
        for (size_t i = 0; i < up.size(); ++i) {
          const size_t at = c.descending ? up.size() - 1 - i : i + 1;
          EXPECT_EQ(Num(t.rows[at], 0), up[i]) << "row " << at;
        }
      }
    }
  }
}

// Every row holds its own values only: a missing number and a blank
// string right after a row with values, and values after missing ones, in
// every column, compiled and interpreted.
TEST_F(Crta, EachRowHoldsOnlyItsOwnValues) {
  ASSERT_NO_FATAL_FAILURE(Make("A", 6));
  for (uint64_t opt : {(uint64_t)0, (uint64_t)0x40}) {
    SCOPED_TRACE(opt ? "interpreted" : "compiled");
    std::string log;
    Run("drop table mylib.v;", &log);
    ASSERT_EQ(Run("create table mylib.v as select case when mod(id, 2) = 0 then . else id end as x, "
                  "case when mod(id, 3) = 0 then ' ' else name end as s from mylib.a;",
                  &log, nullptr, opt),
              0)
        << log;
    const Table v = Read("V");
    ASSERT_EQ(v.rows.size(), 6u);
    for (int id = 1; id <= 6; ++id) {
      const std::string& row = v.rows[(size_t)id - 1];
      const double x = Num(row, 0);
      uint64_t bits;
      memcpy(&bits, &x, sizeof bits);
      if (id % 2 == 0)
        EXPECT_EQ(bits >> 48, 0xFFFFu) << "row " << id;
      else
        EXPECT_EQ(x, (double)id) << "row " << id;
      EXPECT_EQ(Trim(row.data() + 8, 6), id % 3 == 0 ? "" : "N" + std::to_string(id)) << "row " << id;
    }
  }
}

// DISTINCT ... ORDER BY over rows long enough for the sort to order
// pointers (a key and a string): keys in order, reversed, in ascending runs
// out of order among themselves with keys repeated across runs, with
// missing values, one row and none; compiled and interpreted.  Each key
// once, ascending, the missing value first.  A sort that fits in its memory
// makes no spill file; under a small SORTSIZE the sort spills and the rows
// are the same, while rows in long ascending runs (in order, or the runs)
// are merged without a sort and spill nothing.
TEST_F(Crta, DistinctOrderedLongRowsInMemoryAndSpilled) {
  constexpr int kRows = 400;
  ASSERT_NO_FATAL_FAILURE(Make("A", kRows));
  struct Case {
    const char* what;
    const char* k;  // the key from id
    std::function<double(int)> key;  // the same in C++ (NaN: missing)
    const char* where;
    bool merged;  // the rows come in long ascending runs: merged, not sorted
  };
  const double miss = std::nan("");
  const Case cases[] = {
      {"in order", "id", [](int id) { return (double)id; }, "", true},
      {"reversed", "1000 - id", [](int id) { return 1000.0 - id; }, "", false},
      {"runs", "mod(floor((id - 1) / 40) * 7, 10) * 20 + mod(id - 1, 40)",
       [](int id) { return (double)(((id - 1) / 40 * 7) % 10 * 20 + (id - 1) % 40); }, "", true},
      {"missing", "case when mod(id, 11) = 0 then . else mod(id * 13, 97) end",
       [miss](int id) { return id % 11 == 0 ? miss : (double)(id * 13 % 97); }, "", false},
      {"one row", "id", [](int id) { return (double)id; }, " where id = 7", false},
      {"none", "id", [](int id) { return (double)id; }, " where id < 0", false},
  };
  // An option block of the test's own, its work path the test's directory.
  std::vector<char> block((size_t)optini1());
  ASSERT_EQ(optini2(block.data()), 0);
  ASSERT_EQ(optini3(block.data()), 0);
  struct Current {
    char* saved = opgtgbl();
    explicit Current(char* b) { opstgbl(b); }
    ~Current() { opstgbl(saved); }
  } current(block.data());
  char* opts = block.data();
  const std::string work = "( '" + dir_.path() + "')";
  ASSERT_EQ(opsetop(opts, "WORKPATH", work.data(), (int32_t)work.size()), 0);
  int n = 0;
  for (const Case& c : cases) {
    std::string log;
    const std::string src = "S" + std::to_string(n);
    Run(("drop table mylib." + src + ";").c_str(), &log);
    ASSERT_EQ(Run(("create table mylib." + src + " as select " + c.k + " as k, id from mylib.a" + c.where + ";").c_str(),
                  &log),
              0)
        << log;
    // Each key once with its string, in order (the missing value first).
    std::map<double, std::string> want;
    bool hasmiss = false;
    for (int id = 1; id <= kRows; ++id) {
      if (std::string(c.where) == " where id = 7" && id != 7) continue;
      if (std::string(c.where) == " where id < 0") continue;
      const double k = c.key(id);
      if (std::isnan(k))
        hasmiss = true;
      else
        want[k] = k < 100 ? "low" : "high";
    }
    for (double size : {0.0, 2000.0}) {
      for (uint64_t opt : {(uint64_t)0, (uint64_t)0x40}) {
        SCOPED_TRACE(std::string(c.what) + (opt ? " interpreted" : " compiled") + " SORTSIZE " +
                     std::to_string((int)size));
        ASSERT_EQ(opsetop(opts, "SORTSIZE", &size, (int32_t)sizeof size), 0);
        const int64_t made = sr_files_made();
        const std::string out = "D" + std::to_string(n++);
        const std::string text = "create table mylib." + out +
                                 " as select distinct k, case when k < 100 then 'low' else 'high' end as s, "
                                 "'a string to make the row long' as t from mylib." + src + " order by k;";
        const int32_t rc = Run(text.c_str(), &log, nullptr, opt);
        const double none = 0;
        opsetop(opts, "SORTSIZE", &none, (int32_t)sizeof none);
        ASSERT_EQ(rc, 0) << log;
        const int64_t spilled = sr_files_made() - made;
        const Table t = Read(out.c_str());
        ASSERT_EQ(t.rows.size(), want.size() + (hasmiss ? 1 : 0)) << log;
        size_t at = 0;
        if (hasmiss) {
          const double v = Num(t.rows[at++], 0);
          uint64_t bits;
          memcpy(&bits, &v, sizeof bits);
          EXPECT_EQ(bits >> 48, 0xFFFFu) << "the missing value first";
        }
        for (const auto& [k, str] : want) {
          ASSERT_LT(at, t.rows.size());
          EXPECT_EQ(Num(t.rows[at], 0), k) << "row " << at;
          EXPECT_EQ(Trim(t.rows[at].data() + 8, 4), str) << "row " << at;
          ++at;
        }
        if (size == 0) {
          EXPECT_EQ(spilled, 0) << "a sort that fits in memory writes no file";
        } else if (c.merged) {
          EXPECT_EQ(spilled, 0) << "rows in long ascending runs are merged from the DISTINCT's pages, not sorted";
        } else if (t.rows.size() > 100) {
          EXPECT_GT(spilled, 0) << "the small SORTSIZE spills";
        }
      }
    }
  }
}

// A grouped query with a WHERE clause makes its groups' rows.
TEST_F(Crta, AGroupedQueryWithAWhereClause) {
  ASSERT_NO_FATAL_FAILURE(Write("G", {"ID:N", "GRP:C2"}, {{"1", "a"}, {"2", "a"}, {"3", "b"}, {"4", "b"}, {"5", "b"}}));
  std::string log;
  ASSERT_EQ(Run("create table mylib.h as select grp, count(*) as n from mylib.g where id > 1 group by grp;", &log), 0)
      << log;
  Table h = Read("H");
  ASSERT_EQ(h.rows.size(), 2u);
  EXPECT_EQ(h.rows[0].substr(0, 2), "a ");
  EXPECT_EQ(Num(h.rows[0], 2), 1.0);
  EXPECT_EQ(h.rows[1].substr(0, 2), "b ");
  EXPECT_EQ(Num(h.rows[1], 2), 3.0);
}

}  // namespace sqlddl_test

namespace sqlddl_test {

// A function whose work faults (EXP of 1000 overflows) gives a missing
// value and one message for the statement, however many rows fail, in
// generated code and in the interpreter alike; the rows after it go on.
TEST_F(Crta, AFaultInsideAFunctionIsOneMessageAndAMissingValue) {
  ASSERT_NO_FATAL_FAILURE(Write("F", {"ID:N", "X:N"}, {{"1", "1"}, {"2", "1000"}, {"3", "2000"}, {"4", "0"}}));
  for (uint64_t opt : {(uint64_t)0, (uint64_t)0x40}) {
    SCOPED_TRACE(opt ? "interpreted" : "compiled");
    std::string log;
    Run("drop table mylib.e;", &log);
    ASSERT_EQ(Run("create table mylib.e as select id, exp(x) as e from mylib.f;", &log, nullptr, opt), 0) << log;
    size_t n = 0;
    for (size_t at = log.find("EXP"); at != std::string::npos; at = log.find("EXP", at + 1)) ++n;
    EXPECT_EQ(n, 1u) << log;
    Table e = Read("E");
    ASSERT_EQ(e.rows.size(), 4u);
    EXPECT_DOUBLE_EQ(Num(e.rows[0], 8), std::exp(1.0));
    for (int r : {1, 2}) {
      const double v = Num(e.rows[(size_t)r], 8);
      uint64_t bits;
      memcpy(&bits, &v, sizeof bits);
      EXPECT_EQ(bits >> 48, 0xFFFFu) << "row " << r << " is missing";
    }
    EXPECT_EQ(Num(e.rows[3], 8), 1.0);
  }
}

// Functions of each call kind in a select list (a library function with a
// character result, PUT, INPUT), compiled and interpreted: the same rows.
TEST_F(Crta, FunctionsInTheSelectList) {
  ASSERT_NO_FATAL_FAILURE(Write("F", {"ID:N", "S:C6"}, {{"1", "ab"}, {"22", "xyz"}}));
  for (uint64_t opt : {(uint64_t)0, (uint64_t)0x40}) {
    SCOPED_TRACE(opt ? "interpreted" : "compiled");
    std::string log;
    Run("drop table mylib.g;", &log);
    ASSERT_EQ(Run("create table mylib.g as select upcase(s) as u, substr(s, 2, 1) as b, put(id, 5.1) as p, "
                  "input(put(id, 3.), 3.) + 1 as n from mylib.f;",
                  &log, nullptr, opt),
              0)
        << log;
    Table g = Read("G");
    ASSERT_EQ(g.rows.size(), 2u) << log;
    const Table& t = g;
    ASSERT_EQ(t.cols.size(), 4u);
    const size_t bOff = (size_t)t.cols[0].len, pOff = bOff + (size_t)t.cols[1].len;
    const size_t nOff = pOff + (size_t)t.cols[2].len;
    EXPECT_EQ(g.rows[0].substr(0, 2), "AB");
    EXPECT_EQ(g.rows[1].substr(0, 3), "XYZ");
    EXPECT_EQ(g.rows[0].substr(bOff, 1), "b");
    EXPECT_EQ(g.rows[1].substr(bOff, 1), "y");
    EXPECT_EQ(g.rows[0].substr(pOff, 5), "  1.0");
    EXPECT_EQ(g.rows[1].substr(pOff, 5), " 22.0");
    EXPECT_EQ(Num(g.rows[0], nOff), 2.0);
    EXPECT_EQ(Num(g.rows[1], nOff), 23.0);
  }
}

}  // namespace sqlddl_test

namespace sqlddl_test {

// A correlated subquery over a table whose only index on the correlated
// column is composite gives the rows of the same query over an unindexed
// copy (the positioning once pointed the composite index at the outer
// value with its other key parts empty, and found nothing).
TEST_F(Crta, CorrelatedSubqueriesOverACompositeIndexGiveTheRowsOfAPlainTable) {
  ASSERT_NO_FATAL_FAILURE(Write("T", {"X:N", "Y:N"}, {{"1", "10"}, {"1", "11"}, {"2", "20"}, {"3", "30"}}));
  const std::vector<std::vector<std::string>> rows = {{"1", "10", "1"}, {"1", "11", "2"}, {"2", "20", "3"},
                                                      {"3", "31", "4"}};
  ASSERT_NO_FATAL_FAILURE(Write("P", {"J:N", "K:N", "V:N"}, rows));
  ASSERT_NO_FATAL_FAILURE(Write("Q", {"J:N", "K:N", "V:N"}, rows));
  std::string log;
  ASSERT_EQ(Run("create index jk on mylib.p (j, k);", &log), 0) << log;
  const char* const wheres[] = {
      "exists (select * from mylib.%s where j = a.x)",
      "exists (select * from mylib.%s where j = a.x and k = a.y)",
      "exists (select * from mylib.%s where k = a.y and j = a.x)",
      "not exists (select * from mylib.%s where j = a.x and k = a.y)",
      "exists (select * from mylib.%s where j = a.x and v > 1)",
  };
  int n = 0;
  for (const char* w : wheres) {
    SCOPED_TRACE(w);
    std::vector<std::string> got[2];
    for (int side = 0; side < 2; ++side) {
      char cond[160];
      snprintf(cond, sizeof cond, w, side ? "q" : "p");
      const std::string out = "r" + std::to_string(n++);
      const std::string text = "create table mylib." + out + " as select x, y from mylib.t as a where " + cond + ";";
      ASSERT_EQ(Run(text.c_str(), &log), 0) << text << "\n" << log;
      got[side] = Read(out.c_str()).rows;
    }
    EXPECT_EQ(got[0], got[1]);
    EXPECT_FALSE(got[1].empty() && std::string(w).rfind("exists (", 0) == 0) << "the case has rows";
  }
}

}  // namespace sqlddl_test
