// The rows an index join fetches by row number from its inner table: read
// through the window of pages of a larger table (every table here, through
// the cursor's test hook) or straight from the file, with the outer rows
// sorted into the join key's order or not, the rows are SQLite's.  An outer
// table stored in the join key's order (a sort order it keeps, checked when
// recorded) is not sorted again.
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

// An outer table whose kept sort order leads with the join column is read
// as stored, without the sort the join asks for otherwise: only an order
// checked when it was recorded (flag 2) counts, not one merely declared,
// nor one led by another column, nor one the read may not keep (a WHERE
// of the outer table read on several threads).  Under a second index join
// whose inner table is the larger, the order the lower join asked for
// (QTY) is withdrawn when the table is stored in the upper join's order
// (ID).  The rows are SQLite's every way.
TEST_F(Eng, AnOuterTableStoredInTheJoinKeysOrderIsNotSortedAgain) {
  std::string r2, r3;
  ASSERT_NO_FATAL_FAILURE(MakeTable("SMALLT", 12, &r2, true, true, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("LARGET", 400, &r3, true, true, true));
  testkit::SqlOracle db;
  LiteItems(db, "ordt", 300, false);
  LiteItems(db, "smallt", 12, true);
  LiteItems(db, "larget", 400, true);
  std::string plan;
  std::vector<std::string> runlog;
  gRunDbg = 0x20 | 0x4000 | SQL_DBG_GENERIC;  // _PLAN: the implicit sorts are noted; _METHOD: the plan
  gRunLog = &runlog;
  gPrepLog = &plan;
  struct Restore {
    ~Restore() {
      sqxjndxsorttest(0);
      sqxjndxmaptest(SQX_JNDX_MAP_AUTO, 0);
      gPrepLog = nullptr;
      gRunLog = nullptr;
      gRunDbg = 0;
    }
  } restore;
  sqxjndxsorttest(1);
  sqxjndxmaptest(SQX_JNDX_MAP_NEVER, 0);
  struct Case {
    const char* what;
    int32_t flags;  // of the kept sort order
    int32_t col;    // its column, 0: none kept
    bool stored;    // the join on ID reads ORDT as stored
  } cases[] = {
      {"no sort order", 0, 0, false},
      {"ID declared, not checked", 0, 1, false},
      {"QTY checked", 2, 3, false},
      {"ID checked", 2, 1, true},
  };
  const std::string two = "select a.id, c.id from %ordt a, %larget c where c.id = a.id";
  const std::string cut = "select a.id, c.id from %ordt a, %larget c where c.id = a.id and a.id > 20";
  const std::string three =
      "select a.id, b.id, c.id from %ordt a, %smallt b, %larget c where a.qty = b.qty and c.id = a.id";
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case its own outer table, ORDTk in the library, ORDT in SQLite.
    const std::string outer = "ORDT" + std::to_string(k++);
    opentest::Defs d({{"ID"}, {"NAME", DA_NSCHAR, 10, "the name"}, {"QTY"}});
    std::string buf = ItemRows(d, 300, false, true);
    ASSERT_NO_FATAL_FAILURE(WriteTable(outer.c_str(), d, buf, 300, [&](DA_FID* f) {
      DA_SORTINFO si;
      memset(&si, 0, sizeof si);
      memset(si.collate, ' ', sizeof si.collate);
      si.flags = c.flags;
      si.nvars = c.col > 0 ? 1 : 0;
      si.nvar0[0] = c.col;
      ASSERT_GE(f->head.mt.setsortinfo(f, &si), 0);
    }));
    if (k == 1) {
      ASSERT_EQ(AssignTester("MYLIB   "), 0);
    }
    for (const std::string& q : {two, cut, three}) {
      std::string ours = q + ";", theirs = q;
      for (std::string* t : {&ours, &theirs})
        for (size_t at; (at = t->find('%')) != std::string::npos;) t->replace(at, 1, t == &ours ? "mylib." : "");
      ours.replace(ours.find("mylib.ordt"), 10, "mylib." + outer);
      SCOPED_TRACE(ours);
      const size_t cols = q == three ? 3 : 2;
      const std::vector<std::string> want = OracleTuples(db, theirs, std::vector<std::string>(cols, "ID"));
      ASSERT_FALSE(want.empty());
      runlog.clear();
      plan.clear();
      int64_t n = -1;
      EXPECT_EQ(PrintedTuples(RunSelect(ours.c_str(), 0, &n)), want);
      std::string notes;
      for (const std::string& l : runlog)
        if (l.find("outer join table") != std::string::npos || l.find("Outer join table") != std::string::npos)
          notes += l + "\n";
      SCOPED_TRACE(plan + notes);
      const size_t m = plan.find("execution methods chosen");
      ASSERT_NE(m, std::string::npos);
      ASSERT_NE(plan.find("sqxjndx", m), std::string::npos);
      const std::string table = "outer join table " + outer;
      const bool sorted_by_id = notes.find("Implicit Sort of " + table + " by var ID") != std::string::npos;
      const bool as_stored = notes.find("Outer join table " + outer + " is stored in the order of var ID") !=
                             std::string::npos;
      EXPECT_EQ(as_stored, c.stored && q != cut);
      EXPECT_EQ(sorted_by_id, !as_stored);
      if (q == three) {
        // The lower join (SMALLT) asks for QTY first, unless stored so.
        const bool qty = c.flags == 2 && c.col == 3;
        EXPECT_EQ(notes.find("Implicit Sort of " + table + " by var QTY") != std::string::npos, !qty);
        EXPECT_EQ(notes.find("Outer join table " + outer + " is stored in the order of var QTY") != std::string::npos,
                  qty);
      }
    }
  }
}

}  // namespace ryxoengfetch_test
