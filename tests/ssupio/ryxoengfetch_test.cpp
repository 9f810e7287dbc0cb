// The rows an index join fetches by row number from its inner table: read
// through the window of pages of a larger table (every table here, through
// the cursor's test hook) or straight from the file, with the outer rows
// sorted into the join key's order or not, the rows are SQLite's.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include "dacur.h"
#include "ryxoengkit.h"

namespace ryxoengfetch_test {

using namespace ryxoengkit;

// The tuples of a run, each one text of its lines, sorted.
std::vector<std::string> PrintedTuples(const std::string& printed) {
  std::vector<std::string> out;
  std::istringstream in(printed);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("TUPLE:", 0) == 0) {
      out.emplace_back();
      continue;
    }
    if (!out.empty()) out.back() += l + "\n";
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The same rows of numbers from SQLite, printed as the select step prints
// them under the names `cols`.
std::vector<std::string> OracleTuples(testkit::SqlOracle& db, const std::string& sql,
                                      const std::vector<std::string>& cols) {
  std::vector<std::string> out;
  db.Each(sql, {}, [&](sqlite3_stmt* st) {
    std::string t;
    for (size_t i = 0; i < cols.size(); ++i) {
      char num[64];
      snprintf(num, sizeof num, "%g", sqlite3_column_double(st, (int)i));
      t += "  " + cols[i] + "  " + num + "\n";
    }
    out.push_back(t);
  });
  std::sort(out.begin(), out.end());
  return out;
}

// Table `name` as MakeTable makes it with `pairs` and gaps, in SQLite: a
// missing QTY is a number of its own there (-1000001 for ".", -1000003 for
// ".A"), so that each kind meets only its own.
void LiteItems(testkit::SqlOracle& db, const std::string& name, int rows, bool pairs) {
  db.Exec("create table " + name + " (id real, name text, qty real);");
  db.Exec("begin;");
  for (int i = 1; i <= rows; ++i) {
    const std::string qty = i % 6 == 0 ? "-1000001" : i % 7 == 0 ? "-1000003" : std::to_string(i * 1.5);
    db.Exec("insert into " + name + " values (" + std::to_string(i) + ", 'N" +
            std::to_string(pairs ? (i + 1) / 2 : i) + "', " + qty + ");");
  }
  db.Exec("commit;");
}

// The shape of an order-and-lines join: an outer table cut by a condition
// of its own, joined through the inner table's index on the key, the inner
// rows stored in key order (26-byte rows: 2,520 to a 64 KB page, so that
// probes in key order run over page ends).  Unique keys (ID) give one row
// a probe; missing keys (QTY) give hundreds of rows a probe, far apart.
// Each query runs through the index join with the inner rows fetched
// through the window and without it, and with the outer rows sorted into
// key order (the sort asked for every inner table) and without the sort.
TEST_F(Eng, IndexJoinFetchesGiveSqlitesRowsThroughTheWindowOfPagesAndWithout) {
  constexpr int kOuter = 3000, kInner = 8000;
  std::string r1, r2;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDT", kOuter, &r1, false, true, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("LINET", kInner, &r2, true, true, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  testkit::SqlOracle db;
  LiteItems(db, "ordt", kOuter, false);
  LiteItems(db, "linet", kInner, true);
  std::string plan;
  gRunDbg = 0x4000 | SQL_DBG_GENERIC;  // _METHOD: the plan
  gPrepLog = &plan;
  struct Restore {
    ~Restore() {
      dacurheldtest(0);
      sqxjndxsorttest(0);
      sqxjndxmaptest(SQX_JNDX_MAP_AUTO, 0);
      gRunOptOff = 0;
      gPrepLog = nullptr;
      gRunDbg = 0;
    }
  } restore;
  // Every inner table counts as large and none is answered from memory.
  sqxjndxsorttest(1);
  sqxjndxmaptest(SQX_JNDX_MAP_NEVER, 0);
  const char* const wheres[] = {
      "c.id = a.id and a.qty >= 600",
      "c.id = a.id and a.qty < 600",
      "c.qty = a.qty and a.id <= 60",
      "c.qty = a.qty and a.id > 2950",
  };
  for (const char* w : wheres) {
    const std::string ours = std::string("select a.id, c.id from mylib.ordt a, mylib.linet c where ") + w + ";";
    const std::string theirs = std::string("select a.id, c.id from ordt a, linet c where ") + w;
    SCOPED_TRACE(ours);
    const std::vector<std::string> want = OracleTuples(db, theirs, {"ID", "ID"});
    ASSERT_FALSE(want.empty());
    for (bool window : {true, false}) {
      for (bool sort : {true, false}) {
        SCOPED_TRACE(std::string(window ? "window" : "no window") + (sort ? ", sorted" : ", unsorted"));
        dacurheldtest(window ? 1 : 0);
        gRunOptOff = sort ? 0 : 0x100000;
        plan.clear();
        int64_t n = -1;
        EXPECT_EQ(PrintedTuples(RunSelect(ours.c_str(), 0, &n)), want);
        EXPECT_EQ(n, (int64_t)want.size());
        const size_t m = plan.find("execution methods chosen");
        ASSERT_NE(m, std::string::npos) << plan;
        EXPECT_NE(plan.find("sqxjndx", m), std::string::npos) << plan;
      }
    }
  }
}

}  // namespace ryxoengfetch_test
