// LOAD TABLE run from its text through the statement dispatch against a
// library of the server's own engine (ZAVADIZ): the rows read back, the
// indexes defined, the temporary table that replaces an old one, and
// faults injected into the engine at the add, the delete and the rename.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sqlddltest.h"
#include "sqpload.h"
#include "znum.h"

namespace sqlddl_test {
namespace {

constexpr int64_t kSeed = 12345;

// The first temporary name a load draws with the seed kSeed.
std::string FirstTempName() {
  int64_t seed = kSeed;
  const double u = zranuni(&seed);
  char text[16];
  snprintf(text, sizeof text, "_%8.8X", (unsigned)((uint32_t)(u * 1000000000.0) + 1));
  return text;
}

class Load : public Ddl {
 protected:
  void SetUp() override {
    Ddl::SetUp();
    sqploadseed(kSeed);
    ASSERT_NO_FATAL_FAILURE(Write("T", {"ID:N", "NAME:C4", "QTY:N"}, {{"1", "ab", "10"}, {"2", "cd", "20"}, {"3", "ef", "30"}}));
  }
  void TearDown() override {
    sqploadseed(0);
    Ddl::TearDown();
  }
  void Fault(RYXOENG_FAULT* f, int32_t status, int32_t skip = 0) {
    f->skip = skip;
    f->status = status;
  }
  // The IDs of table `mem` (first column), in stored order.
  std::vector<double> Ids(const char* mem) {
    std::vector<double> out;
    for (const std::string& r : Read(mem).rows) out.push_back(Num(r, 0));
    return out;
  }
};

const Edit kUndoRequired = [](SQL_GCB* gcb, SQLOP*) { gcb->opt.undo = 0; };

// A new table: its columns in select-list order with their types and
// lengths, the rows as the query gives them (an expression between two
// columns moved into place), and the note with the counts.
TEST_F(Load, ANewTableHoldsTheQuerysRows) {
  std::string log;
  ASSERT_EQ(Run("load table mylib.n as select name, id * 10 as x, qty from mylib.t where id > 1;", &log), 0) << log;
  Table n = Read("N");
  ASSERT_EQ(n.cols.size(), 3u);
  EXPECT_EQ(n.cols[0].name, "NAME");
  EXPECT_EQ(n.cols[0].type, 2);
  EXPECT_EQ(n.cols[0].len, 4);
  EXPECT_EQ(n.cols[1].name, "x");
  EXPECT_EQ(n.cols[1].type, 1);
  EXPECT_EQ(n.cols[2].name, "QTY");
  ASSERT_EQ(n.rows.size(), 2u);
  EXPECT_EQ(n.rows[0].substr(0, 4), "cd  ");
  EXPECT_EQ(Num(n.rows[0], 4), 20);
  EXPECT_EQ(Num(n.rows[0], 12), 20);
  EXPECT_EQ(n.rows[1].substr(0, 4), "ef  ");
  EXPECT_EQ(Num(n.rows[1], 4), 30);
  EXPECT_EQ(Num(n.rows[1], 12), 30);
  EXPECT_TRUE(Has(log, "Table MYLIB.N was created with 2 rows and 3 columns.")) << log;
  EXPECT_EQ(Members(), std::vector<std::string>({"N", "T"}));
}

// OUTOBS=n stores n rows and the note says n.
TEST_F(Load, OutobsStoresThatManyRows) {
  for (int64_t n : {1, 2}) {
    SCOPED_TRACE(n);
    std::string log;
    auto outobs = [n](SQL_GCB* gcb, SQLOP*) { gcb->opt.restriction.outobs = n; };
    ASSERT_EQ(Run("load table mylib.o as select id from mylib.t;", &log, outobs), 0) << log;
    EXPECT_EQ(Ids("O").size(), (size_t)n);
    EXPECT_TRUE(Has(log, "was created with " + std::to_string(n) + " rows and 1 columns.")) << log;
  }
}

// A table the query reads is loaded under a temporary name, which then
// takes the table's place; with UNDOPOLICY REQUIRED an existing table
// takes the same road; with the default (NONE) it is replaced directly.
TEST_F(Load, AnOldTableIsReplacedThroughATemporaryOne) {
  const std::string tmp = FirstTempName();
  struct Case {
    const char* text;
    bool required;
    bool temp;  // the rename is seen
  } cases[] = {
      {"load table mylib.t as select id * 2 as id from mylib.t;", false, true},
      {"load table mylib.t as select id * 2 as id from mylib.u;", true, true},
      {"load table mylib.t as select id * 2 as id from mylib.u;", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_NO_FATAL_FAILURE(Write("T", {"ID:N"}, {{"1"}, {"2"}}));
    ASSERT_NO_FATAL_FAILURE(Write("U", {"ID:N"}, {{"1"}, {"2"}}));
    // A failing rename shows the road taken: the rows stay under the
    // temporary name and the statement fails.
    Fault(&Block()->fail_rename, (int32_t)0x80000221);
    std::string log;
    int32_t rc = Run(c.text, &log, c.required ? kUndoRequired : nullptr);
    Block()->fail_rename.status = 0;
    if (c.temp) {
      EXPECT_EQ(rc, (int32_t)0x80040079) << log;
      EXPECT_TRUE(Has(log, "Error renaming MYLIB." + tmp + " to MYLIB.T")) << log;
      EXPECT_TRUE(Has(log, "Save this information to perform manual rename/delete")) << log;
      EXPECT_EQ(Members(), std::vector<std::string>({"U", tmp}));
      EXPECT_EQ(Ids(tmp.c_str()), std::vector<double>({2, 4}));
      FNAME3 fn = xdskit::Name("MYLIB", tmp.c_str(), "DATA");
      ASSERT_EQ(xddel(&fn, nullptr), 0);
    } else {
      EXPECT_EQ(rc, 0) << log;
      EXPECT_EQ(Ids("T"), std::vector<double>({2, 4}));
    }
    // Without the fault the new table takes the old one's place.
    ASSERT_NO_FATAL_FAILURE(Write("T", {"ID:N"}, {{"1"}, {"2"}}));
    ASSERT_EQ(Run(c.text, &log, c.required ? kUndoRequired : nullptr), 0) << log;
    EXPECT_EQ(Members(), std::vector<std::string>({"T", "U"}));
    EXPECT_EQ(Ids("T"), std::vector<double>({2, 4}));
    EXPECT_TRUE(Has(log, "Table MYLIB.T was created with 2 rows and 1 columns.")) << log;
  }
}

// The old table that cannot be deleted stays (a refusal, or any status
// other than success); the new rows are kept under the temporary name,
// which the log tells, and the statement fails.
TEST_F(Load, AnOldTableThatCannotGoKeepsTheNewRowsAside) {
  const std::string tmp = FirstTempName();
  for (int32_t status : {(int32_t)0x80000224, (int32_t)0x00010002}) {
    SCOPED_TRACE(status);
    ASSERT_NO_FATAL_FAILURE(Write("T", {"ID:N"}, {{"1"}, {"2"}, {"3"}}));
    Fault(&Block()->fail_delete, status);
    std::string log;
    EXPECT_EQ(Run("load table mylib.t as select id + 100 as id from mylib.t;", &log), (int32_t)0x80040079);
    Block()->fail_delete.status = 0;
    EXPECT_TRUE(Has(log, "Unable to delete existing table MYLIB.T after load")) << log;
    EXPECT_TRUE(Has(log, "Loaded table is completed as MYLIB." + tmp)) << log;
    EXPECT_EQ(Ids("T"), std::vector<double>({1, 2, 3}));
    EXPECT_EQ(Ids(tmp.c_str()), std::vector<double>({101, 102, 103}));
    FNAME3 fn = xdskit::Name("MYLIB", tmp.c_str(), "DATA");
    ASSERT_EQ(xddel(&fn, nullptr), 0);
  }
}

// The rows go to a parallel loader on the table's storage: a fault armed
// on the engine's row add is never reached, and many rows (several
// buffers, the query's columns packed) arrive whole and in order.  A
// storage handle the engine fails to give fails the load with its text;
// a load under a temporary name then leaves no temporary table and the
// old one whole.
TEST_F(Load, RowsGoToALoaderOnTheTablesStorage) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 20000; ++i) rows.push_back({std::to_string(i), "n" + std::to_string(i % 1000), std::to_string(i % 7)});
  ASSERT_NO_FATAL_FAILURE(Write("B", {"ID:N", "NAME:C4", "QTY:N"}, rows));
  Fault(&Block()->fail_add, (int32_t)0x80000229);
  std::string log;
  ASSERT_EQ(Run("load table mylib.n as select qty, id + 0.5 as x, name, id from mylib.b;", &log), 0) << log;
  EXPECT_EQ(Block()->fail_add.status.exchange(0), (int32_t)0x80000229);
  const Table n = Read("N");
  ASSERT_EQ(n.rows.size(), rows.size());
  for (size_t i = 0; i < rows.size(); i += 997) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Num(n.rows[i], 0), (double)((i + 1) % 7));
    EXPECT_EQ(Num(n.rows[i], 8), (double)(i + 1) + 0.5);
    EXPECT_EQ(Trim(n.rows[i].data() + 16, 4), rows[i][1]);
    EXPECT_EQ(Num(n.rows[i], 20), (double)(i + 1));
  }
  EXPECT_TRUE(Has(log, "Table MYLIB.N was created with 20000 rows and 4 columns.")) << log;

  Fault(&Block()->fail_storage, (int32_t)0x80000229);
  EXPECT_EQ(Run("load table mylib.t as select id from mylib.t;", &log), (int32_t)0x80010005) << log;
  EXPECT_EQ(Block()->fail_storage.status.exchange(0), 0);
  EXPECT_TRUE(Has(log, "sqpload: OpenDirect failed on table T")) << log;
  EXPECT_EQ(Members(), std::vector<std::string>({"B", "N", "T"}));
  EXPECT_EQ(Ids("T"), std::vector<double>({1, 2, 3}));
}

// WITH INDEX and WITH UNIQUE INDEX: the indexes are on the new table, the
// unique one flagged so; an index column the table lacks or an index of
// 201 columns fails the statement, and nothing of a temporary table stays.
TEST_F(Load, IndexesOfTheStatement) {
  std::string log;
  ASSERT_EQ(Run("load table mylib.n with unique index id on (id), index ni on (name, qty) "
                "as select id, name, qty from mylib.t;",
                &log),
            0)
      << log;
  Table n = Read("N");
  EXPECT_EQ(n.rows.size(), 3u);
  std::vector<std::string> ix = n.indexes;
  std::sort(ix.begin(), ix.end());
  EXPECT_EQ(ix, std::vector<std::string>({"ID:ID!", "NI:NAME,QTY"}));

  EXPECT_NE(Run("load table mylib.t with index z on (z) as select id from mylib.t;", &log), 0);
  EXPECT_TRUE(Has(log, "Unable to define index z")) << log;
  EXPECT_EQ(Members(), std::vector<std::string>({"N", "T"}));
  EXPECT_EQ(Ids("T"), std::vector<double>({1, 2, 3}));

  std::string cols;
  for (int i = 0; i < 201; ++i) cols += std::string(i ? ", " : "") + "id";
  std::string text = "load table mylib.w with index w on (" + cols + ") as select id from mylib.t;";
  EXPECT_EQ(Run(text.c_str(), &log), (int32_t)0x8001000f);
  EXPECT_TRUE(Has(log, "spqload maxvar0 limit exceeded")) << log;
  EXPECT_EQ(Members(), std::vector<std::string>({"N", "T"}));
}

// The statement's indexes are defined on the new table before its rows,
// which fill them (the loader sorts their keys): a WHERE through them
// gives the rows of a scan; a key repeated under a unique index fails the
// load.
TEST_F(Load, IndexesAreFilledByTheRowsAndARepeatedUniqueKeyFails) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 3000; ++i) rows.push_back({std::to_string(i), "n" + std::to_string(i % 10), std::to_string(i % 7)});
  ASSERT_NO_FATAL_FAILURE(Write("B", {"ID:N", "NAME:C4", "QTY:N"}, rows));
  std::string log;
  ASSERT_EQ(Run("load table mylib.n with unique index id on (id), index qty on (qty) as select id, qty from mylib.b;",
                &log),
            0)
      << log;
  EXPECT_EQ(Read("N").rows.size(), 3000u);
  ASSERT_EQ(Run("load table mylib.k as select id from mylib.n where qty = 3 and id < 100;", &log), 0) << log;
  std::vector<double> want;
  for (int i = 1; i < 100; ++i)
    if (i % 7 == 3) want.push_back(i);
  EXPECT_EQ(Ids("K"), want);
  for (const char* text : {"load table mylib.u with unique index qty on (qty) as select qty from mylib.b;",
                           "load table mylib.v with unique index name on (name) as select name, id from mylib.b;"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Run(text, &log), (int32_t)0x80010005) << log;
  }
}

// A query that does not compile makes no table.
TEST_F(Load, AQueryThatDoesNotCompileMakesNothing) {
  std::string log;
  EXPECT_EQ(Run("load table mylib.n as select nosuch from mylib.t;", &log), (int32_t)0x80040070);
  EXPECT_TRUE(Has(log, "sqpload: sqlprep failed on table")) << log;
  EXPECT_EQ(Members(), std::vector<std::string>({"T"}));
}


// Through the native driver's execute: LOAD and COPY run, a refused copy
// answers its status.
TEST_F(Load, ThroughTheNativeDriver) {
  SQPMODULE mod{};
  ASSERT_EQ(sqlpassi(&mod), 0);
  auto* c = static_cast<SQPCONNECT*>(calloc(1, sizeof(SQPCONNECT)));
  c->encoding_cei = -1;
  ASSERT_EQ(mod.fnc.connect(c), 0);
  auto exec = [&](const char* text) {
    std::string t = text;
    return mod.fnc.execute(c, t.data(), (int32_t)t.size());
  };
  EXPECT_EQ(exec("load table mylib.n with index id on (id) as select id, qty from mylib.t where id < 3;"), 0);
  EXPECT_EQ(exec("copy table mylib.m from mylib.n order by id desc;"), 0);
  EXPECT_EQ(exec("copy table mylib.m from mylib.m;"), (int32_t)0x80040070);
  EXPECT_EQ(Ids("M"), std::vector<double>({2, 1}));
  EXPECT_EQ(Read("M").indexes, std::vector<std::string>({"ID:ID"}));
  EXPECT_EQ(mod.fnc.disconnect(c), 0);
  free(c);
  mod.fnc.terminate(&mod);
}

}  // namespace
}  // namespace sqlddl_test
