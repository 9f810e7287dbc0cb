// Joins over tables of the table engine ZAVADIZ: every join method gives
// the same rows, correlated reads through the engine's indexes, index
// joins, and star joins planned from the engine's indexes.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <xmmintrin.h>

#include "ryxoengkit.h"

namespace ryxoengjoin_test {

using namespace ryxoengkit;

// The tuples of a run, each one text of its lines, sorted; a missing
// number reads ".".
std::vector<std::string> PrintedTuples(const std::string& printed, bool sorted = true) {
  std::vector<std::string> out;
  std::istringstream in(printed);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("TUPLE:", 0) == 0) {
      out.emplace_back();
      continue;
    }
    for (const char* nan : {"-nan", "nan"})
      if (l.size() >= strlen(nan) && l.compare(l.size() - strlen(nan), strlen(nan), nan) == 0)
        l = l.substr(0, l.size() - strlen(nan)) + ".";
    if (!out.empty()) out.back() += l + "\n";
  }
  if (sorted) std::sort(out.begin(), out.end());
  return out;
}

// The same rows from SQLite, printed as the select step prints them:
// `cols` the printed names, `chars` the widths of character columns (0
// for numbers); NULL is a missing value.
std::vector<std::string> OracleTuples(testkit::SqlOracle& db, const std::string& sql,
                                      const std::vector<std::string>& cols, const std::vector<int>& chars) {
  std::vector<std::string> out;
  db.Each(sql, {}, [&](sqlite3_stmt* st) {
    std::string t;
    for (size_t i = 0; i < cols.size(); ++i) {
      t += "  " + cols[i] + "  ";
      const bool null = sqlite3_column_type(st, (int)i) == SQLITE_NULL;
      if (null && chars[i] == 0) {
        t += ".";
      } else if (chars[i] > 0) {
        // A missing character value is blanks.
        std::string v = null ? "" : reinterpret_cast<const char*>(sqlite3_column_text(st, (int)i));
        v.resize((size_t)chars[i], ' ');
        t += "'" + v + "'";
      } else {
        char num[64];
        snprintf(num, sizeof num, "%g", sqlite3_column_double(st, (int)i));
        t += num;
      }
      t += "\n";
    }
    out.push_back(t);
  });
  std::sort(out.begin(), out.end());
  return out;
}

// Table `name` as MakeTable makes it (`rows` rows, `pairs`, `gaps`) in
// SQLite.  A missing QTY is a number of its own there (-1000001 for ".",
// -1000003 for ".A"), so that each kind meets only its own.
void LiteItems(testkit::SqlOracle& db, const std::string& name, int rows, bool pairs, bool gaps = false) {
  db.Exec("create table " + name + " (id real, name text, qty real);");
  for (int i = 1; i <= rows; ++i) {
    const std::string qty = gaps && i % 6 == 0   ? "-1000001"
                            : gaps && i % 7 == 0 ? "-1000003"
                                                 : std::to_string(i * 1.5);
    db.Exec("insert into " + name + " values (" + std::to_string(i) + ", 'N" +
            std::to_string(pairs ? (i + 1) / 2 : i) + "', " + qty + ");");
  }
}

// A join in this dialect and the same question put to SQLite, with the
// printed names of its columns and the widths of its character columns
// (0 for numbers).
struct JoinCase {
  const char* ours;
  const char* theirs;
  std::vector<std::string> cols;
  std::vector<int> chars;
};

// Runs `c`, whose rows must be SQLite's: the steps the run called.
std::string SameRowsAsSqlite(testkit::SqlOracle& db, const JoinCase& c) {
  SCOPED_TRACE(c.ours);
  int64_t n = -1;
  std::string steps;
  const std::vector<std::string> want = OracleTuples(db, c.theirs, c.cols, c.chars);
  const std::vector<std::string> got = PrintedTuples(RunSelect(c.ours, 0, &n, &steps));
  EXPECT_EQ(got, want);
  EXPECT_EQ(n, (int64_t)want.size());
  return steps;
}

// Joins of two and three tables run from their text to their rows by the
// nested loop (MAGIC 101), by the merge join (MAGIC 102), by the hash join
// where it may be had (MAGIC 103) and by the planner's own choice, and
// every one gives SQLite's rows: equalities on
// character and numeric columns, duplicate keys on both sides, a repeated
// column pair, a residual condition, no equality at all, and a one-sided
// outer join with unmatched rows.
TEST_F(Eng, JoinsOfTwoAndThreeTablesGiveTheSameRowsByEveryMethod) {
  std::string r1, r2, r3;
  ASSERT_NO_FATAL_FAILURE(MakeTable("T1", 6, &r1));
  ASSERT_NO_FATAL_FAILURE(MakeTable("T2", 8, &r2, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("T3", 5, &r3, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  testkit::SqlOracle db;
  LiteItems(db, "t1", 6, false);
  LiteItems(db, "t2", 8, true);
  LiteItems(db, "t3", 5, true);
  const JoinCase cases[] = {
      {"select a.id, b.id from mylib.t1 a, mylib.t2 b where a.name = b.name;",
       "select a.id, b.id from t1 a, t2 b where a.name = b.name", {"ID", "ID"}, {0, 0}},
      {"select a.id, b.qty from mylib.t1 a, mylib.t2 b where a.id = b.id and a.qty < 7;",
       "select a.id, b.qty from t1 a, t2 b where a.id = b.id and a.qty < 7", {"ID", "QTY"}, {0, 0}},
      {"select a.name, b.id from mylib.t2 a, mylib.t3 b where a.name = b.name and a.id = b.id and a.qty = b.qty;",
       "select a.name, b.id from t2 a, t3 b where a.name = b.name and a.id = b.id and a.qty = b.qty",
       {"NAME", "ID"}, {10, 0}},
      {"select a.id, b.id from mylib.t2 a, mylib.t3 b where a.name = b.name and a.id > b.id;",
       "select a.id, b.id from t2 a, t3 b where a.name = b.name and a.id > b.id", {"ID", "ID"}, {0, 0}},
      {"select a.id, b.id, c.qty from mylib.t1 a, mylib.t2 b, mylib.t3 c where a.name = b.name and b.id = c.id;",
       "select a.id, b.id, c.qty from t1 a, t2 b, t3 c where a.name = b.name and b.id = c.id",
       {"ID", "ID", "QTY"}, {0, 0, 0}},
      {"select a.id, b.id from mylib.t1 a, mylib.t3 b where a.id < b.id;",
       "select a.id, b.id from t1 a, t3 b where a.id < b.id", {"ID", "ID"}, {0, 0}},
      {"select a.id, b.id from mylib.t2 a left join mylib.t1 b on a.id = b.id;",
       "select a.id, b.id from t2 a left join t1 b on a.id = b.id", {"ID", "ID"}, {0, 0}},
      {"select a.id, b.name from mylib.t1 a left join mylib.t3 b on a.name = b.name;",
       "select a.id, b.name from t1 a left join t3 b on a.name = b.name", {"ID", "NAME"}, {0, 10}},
  };
  int hashed = 0;  // plans with a hash join under MAGIC 103
  for (int64_t magic : {0, 101, 102, 103}) {
    SCOPED_TRACE(magic);
    gRunMagic = magic;
    for (const JoinCase& c : cases) {
      const std::string steps = SameRowsAsSqlite(db, c);
      if (magic == 103 && steps.find("sqxjhsh") != std::string::npos) ++hashed;
    }
  }
  gRunMagic = 0;
  EXPECT_GE(hashed, 3) << "the equijoins ran as hash joins under MAGIC 103";
}

// A hash join over a filtered table, compiled and interpreted, with and
// without indexes, gives SQLite's rows: the compiled run holds the
// statement's code once for each pull of the join's rows, and the filter's
// and the output rows' holds nest in it.  Rows whose condition divides by
// zero (a missing value, false) and a join that meets no row end their
// holds as a passing row does; under a LOOPS limit the rows come through
// the frames, each pull ending its hold before it pushes them.  Whatever
// hold a run left behind would be found when the statement's code is
// freed (the stream still in use), and in the thread's traps after it.
TEST_F(Eng, AHashJoinOverAFilterGivesTheSameRowsUnderOneHoldForEachPull) {
  std::string r1, r2, r3, r4;
  ASSERT_NO_FATAL_FAILURE(MakeTable("H1", 40, &r1));
  ASSERT_NO_FATAL_FAILURE(MakeTable("H2", 30, &r2, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("H3", 40, &r3, false, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("H4", 30, &r4, true, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  testkit::SqlOracle db;
  LiteItems(db, "h1", 40, false);
  LiteItems(db, "h2", 30, true);
  LiteItems(db, "h3", 40, false);
  LiteItems(db, "h4", 30, true);
  struct HoldCase {
    const char* what;
    const char* ours;  // %s: the outer and inner tables
    const char* theirs;
    const char* second;  // the printed name of the second column
  };
  const HoldCase cases[] = {
      {"a filter dividing by zero in one row",
       "select a.id, b.qty from mylib.%s a, mylib.%s b where a.name = b.name and 1 / (a.qty - 3) > 0;",
       "select a.id, b.qty from %s a, %s b where a.name = b.name and 1.0 / (a.qty - 3) > 0", "QTY"},
      {"a residual condition dividing by zero",
       "select a.id, b.id from mylib.%s a, mylib.%s b where a.name = b.name and a.id > 4 and "
       "1 / (b.qty - 6) < 1;",
       "select a.id, b.id from %s a, %s b where a.name = b.name and a.id > 4 and 1.0 / (b.qty - 6) < 1", "ID"},
      {"no row meets",
       "select a.id, b.id from mylib.%s a, mylib.%s b where a.name = b.name and a.qty > 1000;",
       "select a.id, b.id from %s a, %s b where a.name = b.name and a.qty > 1000", "ID"},
      {"every filtered row meets one",
       "select a.id, b.id from mylib.%s a, mylib.%s b where a.name = b.name and a.qty >= 3;",
       "select a.id, b.id from %s a, %s b where a.name = b.name and a.qty >= 3", "ID"},
  };
  const char* pairs[][2] = {{"h1", "h2"}, {"h3", "h4"}};
  const unsigned csr = _mm_getcsr();
  int hashed = 0;
  gRunMagic = 103;
  for (const HoldCase& c : cases) {
    for (const auto& t : pairs) {
      char ours[512], theirs[512];
      snprintf(ours, sizeof ours, c.ours, t[0], t[1]);
      snprintf(theirs, sizeof theirs, c.theirs, t[0], t[1]);
      const std::vector<std::string> want = OracleTuples(db, theirs, {"ID", c.second}, {0, 0});
      for (uint64_t opt : {uint64_t{0}, uint64_t{0x40}}) {
        // Rows pulled at once; through the frames under a LOOPS limit far
        // above the run's frames; through the frames of a traced run,
        // which names the steps.
        for (const char* how : {"at once", "LOOPS", "traced"}) {
          SCOPED_TRACE(std::string(c.what) + " " + t[0] + (opt ? " interpreted " : " compiled ") + how);
          const bool loops = how[0] == 'L', traced = how[0] == 't';
          if (loops) gBeforeRun = [](SQL_GCB* gcb) { gcb->opt.restriction.loops = 1000000; };
          int64_t n = -1;
          std::string steps;
          const std::string printed = RunSelect(ours, opt, &n, traced ? &steps : nullptr);
          gBeforeRun = nullptr;
          if (loops) {
            EXPECT_GE(gRunRc, 0);
          }
          EXPECT_EQ(PrintedTuples(printed), want);
          EXPECT_EQ(n, (int64_t)want.size());
          if (steps.find("sqxjhsh") != std::string::npos) ++hashed;
          EXPECT_EQ(_mm_getcsr() & ~0x3Fu, csr & ~0x3Fu);
        }
      }
    }
  }
  gRunMagic = 0;
  EXPECT_GE(hashed, 8) << "the joins ran as hash joins";
}

// The table scans' step of an interrupted run: the interrupt is asked
// during the row read numbered gAskAt (counting every scan's reads).
int32_t gAskAt = 0, gReads = 0;
int32_t InterruptingScan(int32_t action, SQLOP* op, int32_t lastrc) {
  if (action == SQX_GETREC && ++gReads == gAskAt && gRunGcb)
    __atomic_store_n(&gRunGcb->interrupt, SQX_INT_ASKED, __ATOMIC_RELAXED);
  return sqxsrc(action, op, lastrc);
}

// An interrupt asked during a row read, while the hash join builds its
// table or inside a pull of its filter's rows (compiled: under the join's
// hold), stops the run as an interrupted run: the holds are ended (the thread's traps are its own,
// and the statement's code, freed at its end, is not in use), and the
// next run gives every row.
TEST_F(Eng, AnInterruptDuringAHashJoinsPullEndsItsHolds) {
  std::string r1, r2;
  ASSERT_NO_FATAL_FAILURE(MakeTable("I1", 40, &r1));
  ASSERT_NO_FATAL_FAILURE(MakeTable("I2", 30, &r2, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  const char* query = "select a.id, b.id from mylib.i1 a, mylib.i2 b where a.name = b.name and 1 / (a.qty - 3) > 0;";
  const unsigned csr = _mm_getcsr();
  gRunMagic = 103;
  int64_t all = -1;
  RunSelect(query, 0, &all);
  ASSERT_GT(all, 0);
  for (uint64_t opt : {uint64_t{0}, uint64_t{0x40}}) {
    for (int at : {5, 31, 32, 33, 34, 35, 36, 50, 65}) {
      SCOPED_TRACE(testing::Message() << (opt ? "interpreted" : "compiled") << ", asked at read " << at);
      gAskAt = at;
      gReads = 0;
      gBeforeRun = [](SQL_GCB* gcb) {
        for (auto* u = static_cast<SQSTEP*>(gcb->steplist); u; u = u->next)
          if (u->fun == gcb->gfp.sqxsrc) u->fun = InterruptingScan;
        gcb->gfp.sqxsrc = InterruptingScan;
      };
      std::vector<std::string> log;
      gRunLog = &log;
      int64_t n = -1;
      RunSelect(query, opt, &n);
      gBeforeRun = nullptr;
      gRunLog = nullptr;
      EXPECT_GE(gReads, at);
      EXPECT_LT(n, all);
      bool said = false;
      for (const std::string& l : log) said = said || l.find("The query was interrupted") != std::string::npos;
      EXPECT_TRUE(said);
      EXPECT_EQ(_mm_getcsr() & ~0x3Fu, csr & ~0x3Fu);
      int64_t again = -1;
      RunSelect(query, opt, &again);
      EXPECT_EQ(again, all);
    }
  }
  gRunMagic = 0;
}

// Joins of three to five sources with random equalities between them
// (a connected chain, sometimes one more equality and a residual
// comparison) give SQLite's rows by the nested loop and by the merge
// join, whatever order the planner joins them in.
TEST_F(Eng, RandomJoinsOfSeveralTablesGiveTheSameRowsByEveryMethod) {
  struct Table {
    const char* name;
    int rows;
    bool pairs;
  } tables[] = {{"t1", 6, false}, {"t2", 8, true}, {"t3", 5, true}, {"t4", 7, false}, {"t5", 4, true}};
  testkit::SqlOracle db;
  for (const Table& t : tables) {
    std::string rows;
    std::string upper = t.name;
    for (char& ch : upper) ch = (char)toupper((unsigned char)ch);
    ASSERT_NO_FATAL_FAILURE(MakeTable(upper.c_str(), t.rows, &rows, t.pairs));
    LiteItems(db, t.name, t.rows, t.pairs);
  }
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  const char* cols[] = {"id", "name", "qty"};
  size_t rows_seen = 0, empty = 0;
  uint32_t seed = 20261215;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int q = 0; q < 12; ++q) {
    const int k = 3 + (int)next(3);
    std::vector<int> pick = {0, 1, 2, 3, 4};
    for (int i = 4; i > 0; --i) std::swap(pick[(size_t)i], pick[next((uint32_t)i + 1)]);
    std::string from, theirs_from, where, select;
    std::vector<std::string> names;
    for (int i = 0; i < k; ++i) {
      const std::string alias = "s" + std::to_string(i);
      from += std::string(i ? ", " : "") + "mylib." + tables[pick[(size_t)i]].name + " " + alias;
      theirs_from += std::string(i ? ", " : "") + tables[pick[(size_t)i]].name + " " + alias;
      select += std::string(i ? ", " : "") + alias + ".id";
      names.push_back("ID");
      if (i > 0) {
        const int other = (int)next((uint32_t)i);
        const char* c = cols[next(3)];
        where += std::string(i > 1 ? " and " : "") + "s" + std::to_string(other) + "." + c + " = " + alias + "." + c;
      }
    }
    if (next(2)) where += " and s0.qty = s" + std::to_string(k - 1) + ".qty";
    if (next(2)) where += " and s0.id < s1.id";
    const std::string ours = "select " + select + " from " + from + " where " + where + ";";
    const std::string theirs = "select " + select + " from " + theirs_from + " where " + where;
    SCOPED_TRACE(ours);
    const std::vector<std::string> want = OracleTuples(db, theirs, names, std::vector<int>(names.size(), 0));
    rows_seen += want.size();
    empty += want.empty();
    for (int64_t magic : {0, 101, 102, 103}) {
      SCOPED_TRACE(magic);
      gRunMagic = magic;
      int64_t n = -1;
      EXPECT_EQ(PrintedTuples(RunSelect(ours.c_str(), 0, &n)), want);
      EXPECT_EQ(n, (int64_t)want.size());
    }
  }
  gRunMagic = 0;
  EXPECT_GT(rows_seen, 12u);
  EXPECT_LT(empty, 6u) << "most joins have rows";
}

// ------------------------------------------------------------ scans positioned by key

// A table scan step built by hand over MYLIB.<mem> of MakeTable (columns
// ID, NAME and QTY in the step's buffer at 0, 8 and 24), run action by
// action as a join or a subquery would run it.
struct HandScan {
  explicit HandScan(const char* mem) {
    gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
    memcpy(gcb->yow.tag, "SQLGCB", 6);
    EXPECT_EQ(sqlinit(gcb), 0);
    EXPECT_EQ(sqlsti(gcb), 0);
    gcb->opt.restriction.inobs = -1;
    memcpy(ds.lib, "MYLIB   ", 8);
    memcpy(ds.mem, mem, strlen(mem));
    ds.memlen = (int16_t)strlen(mem);
    ds.lrecl = 26;
    ds.type = 1;
    XOPNSTR o;
    memset(&o, 0, sizeof o);
    o.name = xdskit::Name("MYLIB", mem, "DATA");
    o.opnmode = XO_INPUT;
    XO_FID* f = nullptr;
    EXPECT_EQ(xoopen(&f, &o), 0);
    ds.fid = f;
    const char* names[3] = {"ID", "NAME", "QTY"};
    const int64_t offs[3] = {0, 8, 24};
    for (int i = 0; i < 3; ++i) {
      sym[i].namelen = (int16_t)strlen(names[i]);
      memcpy(sym[i].name, names[i], strlen(names[i]));
      sym[i].symtype = SQL_SYM_VAR;
      sym[i].var = i + 1;
      sym[i].type = i == 1 ? 2 : 1;
      sym[i].leng = i == 1 ? 10 : 8;
      sym[i].u.var.ds = &ds;
      xsym[i].sym = &sym[i];
      xsym[i].l = SQLOC{offs[i], 0, sym[i].leng, sym[i].type};
      xsym[i].buf_off = offs[i];
    }
  }
  ~HandScan() {
    if (ds.fid) xoclose(static_cast<XO_FID*>(ds.fid), 0);
    sqlstt(gcb);
    sqlterm(gcb);
    free(gcb);
  }
  XO_FID* Fid() const { return static_cast<XO_FID*>(ds.fid); }
  // Column k (1-based) as a resolved WHERE carries it.
  SQLOP* Col(int k) {
    SQLOP* n = sqlaloc(gcb, SQL_NAME);
    const SQLSYM& y = sym[k - 1];
    memcpy(n->u.vleaf.name, y.name, (size_t)y.namelen);
    n->u.vleaf.namelen = y.namelen;
    n->u.vleaf.nvar0 = k;
    n->u.vleaf.offset = k == 1 ? 0 : k == 2 ? 8 : 18;
    n->u.vleaf.leng = y.leng;
    n->type = (int16_t)(k == 2 ? 10 : -8);
    return n;
  }
  SQLOP* Num(double v) {
    SQLOP* n = sqlaloc(gcb, SQL_LITN);
    n->u.nleaf.nbr = v;
    n->type = -8;
    return n;
  }
  SQLOP* Op(int code, SQLOP* a, SQLOP* b) {
    SQLOP* n = sqlaloc(gcb, code);
    sqlset(gcb, n, -1, a);
    sqlset(gcb, n, -1, b);
    return n;
  }
  // The SRC node and its step; `corr` its correlated predicate.
  void Build(SQLOP* where, SQLOP* corr = nullptr) {
    op = sqlaloc(gcb, SQL_SRC);
    SQLOP* o = sqlaloc(gcb, SQL_OBJ);
    for (SQLSYM& y : sym) {
      SQLOP* l = sqlaloc(gcb, SQL_SYM);
      l->u.symleaf.sym = &y;
      sqlset(gcb, o, -1, l);
    }
    SQLOP* tab = sqlaloc(gcb, SQL_TABL);
    tab->u.tleaf.ds = &ds;
    sqlset(gcb, op, 0, o);
    sqlset(gcb, op, 1, tab);
    if (where) sqlset(gcb, op, 2, where);
    if (corr) sqlset(gcb, op, 3, corr);
    u = sqxfstep(gcb, op);
    u->xsym = xsym;
    u->xsymn = 3;
    u->buf = buf;
    u->bufleng = sizeof buf;
  }
  // An enclosing correlated subquery whose parameter 1 is `outer`.
  void Correlated() {
    memset(&param, 0, sizeof param);
    param.l = SQLOC{0, 7, 8, 1};
    SQLOP* subnode = sqlaloc(gcb, SQL_SUBC);
    sqlset(gcb, subnode, -1, sqlaloc(gcb, SQL_OBJ));
    sqlset(gcb, subnode, -1, sqlaloc(gcb, SQL_OBJ));
    SQSTEP* subq = sqxfstep(gcb, subnode);
    subq->xsub = &param;
    subq->xsubn = 1;
    subq->source[7] = reinterpret_cast<char*>(&outer);
    u->subq = subq;
  }
  int32_t Act(int32_t action, int32_t lastrc = 0) { return sqxsrc(action, op, lastrc); }
  // The IDs of the rows up to the end (at most 50).
  std::vector<double> Ids() {
    std::vector<double> v;
    for (int i = 0; i < 50 && Act(SQX_GETREC) == 0; ++i) {
      double d;
      memcpy(&d, buf, 8);
      v.push_back(d);
    }
    return v;
  }
  // The scan started and opened with the first outer value, reopened for
  // each next one, then closed: the IDs it reads for each (`runs`: the
  // value, the IDs).  The rescans position through index `index` (none
  // when null) of `keyparts` parts (0: any).
  void Rescans(const std::vector<std::pair<double, std::vector<double>>>& runs, const char* index,
               int32_t keyparts = 0) {
    ASSERT_FALSE(runs.empty());
    outer = runs[0].first;
    ASSERT_EQ(Act(SQX_INIT), 0);
    ASSERT_EQ(Act(SQX_OPEN), 0);
    const XIKEYSTR* k = Src()->corr.best_index;
    if (!index) {
      EXPECT_EQ(k, nullptr);
    } else {
      ASSERT_NE(k, nullptr);
      EXPECT_EQ(std::string(k->kname, (size_t)k->knamel), index);
      if (keyparts) {
        EXPECT_EQ(k->keyparts, keyparts);
      }
    }
    bool first = true;
    for (const auto& [value, want] : runs) {
      SCOPED_TRACE(value);
      outer = value;
      if (!first) {
        ASSERT_EQ(Act(SQX_REOPN), 0);
      }
      first = false;
      EXPECT_EQ(Ids(), want);
    }
    EXPECT_EQ(Act(SQX_CLOSE), 0);
  }
  SRC* Src() { return static_cast<SRC*>(u->stephook); }
  XIKEYSTR* IndexNamed(const char* name) {
    XIKEYSTR* list = nullptr;
    EXPECT_EQ(xikobtn(Fid(), &list), 0);
    for (XIKEYSTR* k = list; k; k = k->next)
      if (std::string(k->kname, (size_t)k->knamel) == name) return k;
    return nullptr;
  }

  SQL_GCB* gcb = nullptr;
  SQLDS ds{};
  SQLSYM sym[3]{};
  SQXSYM xsym[3]{};
  SQXSYM param{};
  double outer = 0;
  char buf[32]{};
  SQLOP* op = nullptr;
  SQSTEP* u = nullptr;
};

// A correlated equality on ID, a column that starts the one-part index ID
// and the three-part index IDNQ, positions every rescan through ID; the
// rows read are tested against the scan's WHERE (QTY > 5) in the step.
// Under NOXSRCOPT no index is taken and the engine gets the WHERE with
// the parameter's value at every rescan: the same rows.
TEST_F(Eng, ACorrelatedEqualityReadsThroughTheNarrowestIndex) {
  composite_ = true;
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("T", 20, &rows, false, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  for (uint64_t opt : {uint64_t{0}, uint64_t{0x10000}}) {
    SCOPED_TRACE(opt);
    HandScan h("T");
    h.gcb->opt.opt = opt;
    SQLOP* p = sqlaloc(h.gcb, SQL_SUBP);
    p->u.subparm = 1;
    h.Build(h.Op(SQL_CGT, h.Col(3), h.Num(5)), h.Op(SQL_CEQ, h.Col(1), p));
    h.Correlated();
    const std::vector<std::pair<double, std::vector<double>>> runs = {{3, {}}, {7, {7}}, {25, {}}, {4, {4}}, {7, {7}}};
    ASSERT_NO_FATAL_FAILURE(h.Rescans(runs, opt ? nullptr : "ID", 1));
  }
}

// A correlated AND (ID = parameter and QTY > parameter and NAME <> 'N7')
// positions every rescan through the index ID with its equality and
// tests the whole AND, with each outer row's value, on the rows read,
// beside the scan's WHERE (QTY > 5).  Under NOXSRCOPT the engine gets it
// all at every rescan: the same rows.
TEST_F(Eng, ACorrelatedAndReadsThroughTheIndexOfItsEquality) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("T", 20, &rows, false, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  for (uint64_t opt : {uint64_t{0}, uint64_t{0x10000}}) {
    SCOPED_TRACE(opt);
    HandScan h("T");
    h.gcb->opt.opt = opt;
    SQLOP* p[2];
    for (SQLOP*& q : p) {
      q = sqlaloc(h.gcb, SQL_SUBP);
      q->u.subparm = 1;
    }
    SQLOP* name = sqlaloc(h.gcb, SQL_LITC);
    memcpy(name->u.cleaf.string, "N7", 2);
    name->u.cleaf.c = name->u.cleaf.string;
    name->u.cleaf.leng = 2;
    name->type = 2;
    SQLOP* corr = h.Op(SQL_LAND, h.Op(SQL_CGT, h.Col(3), p[0]), h.Op(SQL_CEQ, h.Col(1), p[1]));
    sqlset(h.gcb, corr, -1, h.Op(SQL_CNE, h.Col(2), name));
    h.Build(h.Op(SQL_CGT, h.Col(3), h.Num(5)), corr);
    h.Correlated();
    // 3: QTY 4.5 fails the scan's WHERE; 7: NAME is N7; 25: no such ID.
    const std::vector<std::pair<double, std::vector<double>>> runs = {
        {4, {4}}, {3, {}}, {7, {}}, {25, {}}, {8, {8}}, {4, {4}}};
    ASSERT_NO_FATAL_FAILURE(h.Rescans(runs, opt ? nullptr : "ID"));
    EXPECT_EQ(h.Act(SQX_TERM), 0);
  }
}

// The index join's inner scan: index open (27) readies keyed reads through
// the plan, and each index point (28) positions on the key built from the
// outer row; the rows read pass the scan's WHERE in the step.  With the
// WHERE the literal 0 both answer 1.  The outer-row tests: a character
// value longer than the inner column records its tail, a numeric one in a
// nomiss join its missing check.
TEST_F(Eng, IndexOpenAndPointReadTheRowsOfEachOuterKey) {
  composite_ = true;
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("T", 20, &rows, false, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Outer {
    double id;
    char name[12];
    double qty;
  };
  for (bool falsewhere : {false, true}) {
    SCOPED_TRACE(falsewhere);
    HandScan h("T");
    h.Build(falsewhere ? h.Num(0) : h.Op(SQL_CGT, h.Col(3), h.Num(5)));
    XIKEYSTR* key = h.IndexNamed("ID");
    ASSERT_NE(key, nullptr);
    SQLSYMLF inner{};
    inner.d = SQLOC{0, 2, 8, 1};
    SQLSYMLF* inners[1] = {&inner};
    SQXJCC jcc{};
    jcc.inner_cd = inners;
    jcc.cnt = jcc.vel_cnt = 1;
    Outer o{};
    char* vaddr[1] = {reinterpret_cast<char*>(&o.id)};
    int32_t vleng[1] = {8}, vtype[1] = {1};
    PERM perm[1] = {{0}};
    char kval[8];
    SQXLKUP lk{};
    lk.pfo = h.Fid();
    lk.keyptr = key;
    lk.keyparts = 1;
    lk.kvalptr = lk.kmaxptr = kval;
    lk.perm = perm;
    lk.ds = &h.ds;
    lk.jcc = &jcc;
    lk.outer_vaddr = vaddr;
    lk.outer_vleng = vleng;
    lk.outer_vtype = vtype;
    void* shr[2] = {&lk, nullptr};
    h.u->step_shr = shr;
    ASSERT_EQ(h.Act(SQX_INIT), 0);
    ASSERT_EQ(h.Act(SQX_OPEN), 0);
    ASSERT_EQ(h.Act(SQX_IOPEN), falsewhere ? SQX_RC_EOF : 0);
    ASSERT_NE(lk.p_yvk, nullptr);
    EXPECT_NE(lk.p_xv, nullptr);
    EXPECT_EQ(lk.spec, nullptr);
    const std::pair<double, std::vector<double>> keys[] = {{2, {}}, {9, {9}}, {30, {}}, {4, {4}}, {9, {9}}};
    for (const auto& [value, want] : keys) {
      SCOPED_TRACE(value);
      o.id = value;
      ASSERT_EQ(xvkput(lk.p_yvk, nullptr, lk.kvalptr), 0);
      if (falsewhere) {
        EXPECT_EQ(h.Act(SQX_IPOINT), SQX_RC_EOF);
        continue;
      }
      ASSERT_EQ(h.Act(SQX_IPOINT), 0);
      EXPECT_EQ(h.Ids(), want);
    }
    EXPECT_EQ(h.Act(SQX_CLOSE), 0);
  }
  {
    // Every key part of IDNQ: ID and QTY numeric in a nomiss join, NAME
    // 12 characters outside against 10 inside.
    HandScan h("T");
    h.Build(nullptr);
    XIKEYSTR* key = h.IndexNamed("IDNQ");
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->keyparts, 3);
    SQLSYMLF in_id{}, in_name{}, in_qty{};
    in_id.d = SQLOC{0, 2, 8, 1};
    in_name.d = SQLOC{8, 2, 10, 2};
    in_qty.d = SQLOC{24, 2, 8, 1};
    SQLSYMLF* inners[3] = {&in_id, &in_name, &in_qty};
    SQXJCC jcc{};
    jcc.inner_cd = inners;
    jcc.cnt = jcc.vel_cnt = 3;
    Outer o{};
    char* vaddr[3] = {reinterpret_cast<char*>(&o.id), o.name, reinterpret_cast<char*>(&o.qty)};
    int32_t vleng[3] = {8, 12, 8}, vtype[3] = {1, 2, 1};
    PERM perm[3] = {{0}, {1}, {2}};
    std::vector<char> kval((size_t)key->keylen);
    SQXLKUP lk{};
    lk.pfo = h.Fid();
    lk.keyptr = key;
    lk.keyparts = 3;
    lk.kvalptr = lk.kmaxptr = kval.data();
    lk.perm = perm;
    lk.ds = &h.ds;
    lk.jcc = &jcc;
    lk.ansimiss = 1;
    lk.outer_vaddr = vaddr;
    lk.outer_vleng = vleng;
    lk.outer_vtype = vtype;
    void* shr[2] = {&lk, nullptr};
    h.u->step_shr = shr;
    ASSERT_EQ(h.Act(SQX_INIT), 0);
    ASSERT_EQ(h.Act(SQX_OPEN), 0);
    ASSERT_EQ(h.Act(SQX_IOPEN), 0);
    ASSERT_NE(lk.spec, nullptr);
    EXPECT_EQ(lk.spec[0].pos, vaddr[0]);
    EXPECT_EQ(lk.spec[0].len, -8);
    EXPECT_EQ(lk.spec[1].pos, o.name + 10);
    EXPECT_EQ(lk.spec[1].len, 2);
    EXPECT_EQ(lk.spec[2].pos, vaddr[2]);
    EXPECT_EQ(lk.spec[2].len, -8);
    EXPECT_EQ(lk.spec[3].len, 0);
    o.id = 6;
    memcpy(o.name, "N6          ", 12);
    o.qty = 9;
    ASSERT_EQ(xvkput(lk.p_yvk, nullptr, lk.kvalptr), 0);
    ASSERT_EQ(h.Act(SQX_IPOINT), 0);
    EXPECT_EQ(h.Ids(), std::vector<double>{6});
    EXPECT_EQ(h.Act(SQX_CLOSE), 0);
  }
}

// The WHERE cache on the server's engine: a private file of the worker
// (mode 0600) while the scan is open, gone when it closes; every reopn
// delivers the rows the WHERE selects.
TEST_F(Eng, TheWhereCacheIsAPrivateFileGoneAtClose) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("T", 20, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  auto cache_fd = [](struct stat* st) {
    std::string link;
    return DescriptorOf("/ryxo_", &link, st);
  };
  HandScan h("T");
  h.Build(h.Op(SQL_CGT, h.Col(3), h.Num(24)));
  h.Correlated();
  struct stat st;
  ASSERT_LT(cache_fd(&st), 0);
  ASSERT_EQ(h.Act(SQX_INIT), 0);
  ASSERT_EQ(h.Act(SQX_OPEN), 0);
  EXPECT_EQ(h.Src()->where.cachevalid, 1);
  ASSERT_GE(cache_fd(&st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (int round = 0; round < 3; ++round) {
    if (round) {
      ASSERT_EQ(h.Act(SQX_REOPN), 0);
    }
    EXPECT_EQ(h.Ids(), (std::vector<double>{17, 18, 19, 20}));
  }
  EXPECT_EQ(h.Act(SQX_CLOSE), 0);
  EXPECT_LT(cache_fd(&st), 0) << "closed";
}

// Joins whose inner table has an index on the join column run as index
// joins from their text, inner and left, and give SQLite's rows: keys
// with several matches, keys without one, missing numeric keys (one
// kind meets its own in a plain join, never in a left join's "nomiss"),
// a residual condition; the implicit sort of the outer table names it.
TEST_F(Eng, IndexJoinsGiveSqlitesRows) {
  std::string r1, r2;
  ASSERT_NO_FATAL_FAILURE(MakeTable("OUTERT", 14, &r1, true, false, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("INNERT", 9, &r2, true, true, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  testkit::SqlOracle db;
  // As MakeTable's gaps: QTY of rows 6, 12 "." and of rows 7, 14 ".A".
  LiteItems(db, "outert", 14, true, true);
  LiteItems(db, "innert", 9, true, true);
  const JoinCase cases[] = {
      {"select a.id, b.id from mylib.outert a, mylib.innert b where a.id = b.id;",
       "select a.id, b.id from outert a, innert b where a.id = b.id", {"ID", "ID"}, {0, 0}},
      {"select a.id, b.id from mylib.outert a, mylib.innert b where a.qty = b.qty;",
       "select a.id, b.id from outert a, innert b where a.qty = b.qty", {"ID", "ID"}, {0, 0}},
      {"select a.id, b.name from mylib.outert a, mylib.innert b where a.id = b.id and a.name = b.name;",
       "select a.id, b.name from outert a, innert b where a.id = b.id and a.name = b.name", {"ID", "NAME"}, {0, 10}},
      {"select a.id, b.id from mylib.outert a, mylib.innert b where a.qty = b.qty and a.id < b.id + 1;",
       "select a.id, b.id from outert a, innert b where a.qty = b.qty and a.id < b.id + 1", {"ID", "ID"}, {0, 0}},
      {"select a.id, b.id from mylib.outert a left join mylib.innert b on a.id = b.id;",
       "select a.id, b.id from outert a left join innert b on a.id = b.id", {"ID", "ID"}, {0, 0}},
      {"select a.id, b.qty from mylib.outert a left join mylib.innert b on a.id = b.id and b.qty > 4;",
       "select a.id, case when b.qty < -1000000 then null else b.qty end from outert a left join innert b "
       "on a.id = b.id and b.qty > 4",
       {"ID", "QTY"}, {0, 0}},
  };
  for (const JoinCase& c : cases) {
    const std::string steps = SameRowsAsSqlite(db, c);
    EXPECT_NE(steps.find("sqxjndx"), std::string::npos) << c.ours << "\n" << steps;
  }
}

// An index join whose inner table is small answers its probes from a map
// of the inner rows passing the inner table's WHERE: the rows, in their
// order, are those of the probes through the index, and SQLite's; the
// inner filter keeps none, some or all rows; repeated and missing keys
// (QTY); one-sided outer joins; a map one byte over its bound is not made.
TEST_F(Eng, SmallInnerTablesOfIndexJoinsAnswerFromMemoryAsThroughTheIndex) {
  std::string r1, r2;
  ASSERT_NO_FATAL_FAILURE(MakeTable("OUTERT", 40, &r1, true, false, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("INNERT", 30, &r2, true, true, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  testkit::SqlOracle db;
  LiteItems(db, "outert", 40, true, true);
  LiteItems(db, "innert", 30, true, true);
  const std::string q = "case when b.qty < -1000000 then null else b.qty end";
  const std::string t4 = "select a.id, b.id, " + q + " from outert a, innert b where a.qty = b.qty and b.id <> 13";
  const std::string t5 =
      "select a.id, b.id, " + q + " from outert a left join innert b on a.id = b.id and b.qty > 4";
  struct Case {
    JoinCase join;
    bool mapped;
  } cases[] = {
      {{"select a.id, b.id, b.name from mylib.outert a, mylib.innert b where a.id = b.id and b.name <> 'zz';",
        "select a.id, b.id, b.name from outert a, innert b where a.id = b.id and b.name <> 'zz'",
        {"ID", "ID", "NAME"}, {0, 0, 10}},
       true},
      {{"select a.id, b.id from mylib.outert a, mylib.innert b where a.id = b.id and b.qty > 12;",
        "select a.id, b.id from outert a, innert b where a.id = b.id and b.qty > 12", {"ID", "ID"}, {0, 0}},
       true},
      {{"select a.id, b.id from mylib.outert a, mylib.innert b where a.id = b.id and b.qty > 1000;",
        "select a.id, b.id from outert a, innert b where a.id = b.id and b.qty > 1000", {"ID", "ID"}, {0, 0}},
       true},
      {{"select a.id, b.id, b.qty from mylib.outert a, mylib.innert b where a.qty = b.qty and b.id ne 13;",
        t4.c_str(),
        {"ID", "ID", "QTY"}, {0, 0, 0}},
       true},
      {{"select a.id, b.id, b.qty from mylib.outert a left join mylib.innert b on a.id = b.id and b.qty > 4;",
        t5.c_str(),
        {"ID", "ID", "QTY"}, {0, 0, 0}},
       true},
      {{"select a.id, b.id from mylib.outert a left join mylib.innert b on a.qty = b.qty and b.id < 20;",
        "select a.id, b.id from outert a left join innert b on a.qty = b.qty and b.id < 20", {"ID", "ID"}, {0, 0}},
       true},
      // A condition on both rows, false for some of a key's rows (the
      // missing values are keys of several rows) and for all of others.
      {{"select a.id, b.id from mylib.outert a, mylib.innert b where a.qty = b.qty and a.id + 7 > b.id;",
        "select a.id, b.id from outert a, innert b where a.qty = b.qty and a.id + 7 > b.id", {"ID", "ID"}, {0, 0}},
       true},
      {{"select a.id, b.id from mylib.outert a left join mylib.innert b on a.qty = b.qty and a.id + 7 > b.id;",
        "select a.id, b.id from outert a left join innert b on a.qty = b.qty and a.id + 7 > b.id", {"ID", "ID"},
        {0, 0}},
       true},
      // A column the inner input computes (b.id + 1): a filter step between
      // the join and the scan lays out a row of its own, read from the
      // scan's buffer, and the join reads the filter's row, not the map's.
      {{"select a.id, b.id from mylib.outert a, mylib.innert b where a.qty = b.qty and a.id < b.id + 1;",
        "select a.id, b.id from outert a, innert b where a.qty = b.qty and a.id < b.id + 1", {"ID", "ID"}, {0, 0}},
       true},
      // A subquery in the condition on both rows: the join resumes after it
      // at the map's next row.
      {{"select a.id, b.id from mylib.outert a, mylib.innert b where a.qty = b.qty and "
        "b.id < (select max(c.id) from mylib.innert c where c.id < a.id + 3);",
        "select a.id, b.id from outert a, innert b where a.qty = b.qty and "
        "b.id < (select max(c.id) from innert c where c.id < a.id + 3)",
        {"ID", "ID"}, {0, 0}},
       true},
      // A subquery of the inner table passed values of both rows stays in
      // the join's condition: the join stops for it and resumes at the
      // point it left (the next row of the key, from the map or the scan),
      // for a key whose first rows fail and later rows pass, and the
      // reverse.
      {{"select a.id, b.id from mylib.outert a, mylib.innert b where a.qty = b.qty and "
        "b.id > (select count(*) from mylib.innert c where c.id < a.id - b.id);",
        "select a.id, b.id from outert a, innert b where a.qty = b.qty and "
        "b.id > (select count(*) from innert c where c.id < a.id - b.id)",
        {"ID", "ID"}, {0, 0}},
       true},
      {{"select a.id, b.id from mylib.outert a, mylib.innert b where a.qty = b.qty and "
        "b.id is not null and b.id <= (select count(*) from mylib.innert c where c.id < a.id - b.id);",
        "select a.id, b.id from outert a, innert b where a.qty = b.qty and "
        "b.id is not null and b.id <= (select count(*) from innert c where c.id < a.id - b.id)",
        {"ID", "ID"}, {0, 0}},
       true},
      {{"select a.id, b.id from mylib.outert a left join mylib.innert b on a.qty = b.qty and "
        "b.id > (select count(*) from mylib.innert c where c.id < a.id - b.id);",
        "select a.id, b.id from outert a left join innert b on a.qty = b.qty and "
        "b.id > (select count(*) from innert c where c.id < a.id - b.id)",
        {"ID", "ID"}, {0, 0}},
       true},
      {{"select a.id, b.id from mylib.outert a left join mylib.innert b on a.id = b.id and a.id * 2 > b.id + 3;",
        "select a.id, case when a.id * 2 > b.id + 3 then b.id else null end from outert a left join innert b "
        "on a.id = b.id",
        {"ID", "ID"}, {0, 0}},
       true},
  };
  std::vector<std::string> runlog;
  gRunDbg = 0x20;
  gRunLog = &runlog;
  for (Case& c : cases) {
    SCOPED_TRACE(c.join.ours);
    sqxjndxmaptest(SQX_JNDX_MAP_NEVER, 0);
    runlog.clear();
    int64_t n = -1;
    std::string steps;
    const std::string indexed = RunSelect(c.join.ours, 0, &n, &steps);
    ASSERT_NE(steps.find("sqxjndx"), std::string::npos) << steps;
    std::string log;
    for (const std::string& l : runlog) log += l + "\n";
    EXPECT_EQ(log.find("from memory"), std::string::npos) << log;
    EXPECT_EQ(PrintedTuples(indexed), OracleTuples(db, c.join.theirs, c.join.cols, c.join.chars));
    // Compiled and interpreted (NOCODEGEN).
    for (int32_t mode : {SQX_JNDX_MAP_FIRST, SQX_JNDX_MAP_AUTO})
      for (uint64_t opt : {uint64_t{0}, uint64_t{0x40}}) {
        SCOPED_TRACE(mode);
        SCOPED_TRACE(opt);
        sqxjndxmaptest(mode, 0);
        runlog.clear();
        EXPECT_EQ(PrintedTuples(RunSelect(c.join.ours, opt, &n), false), PrintedTuples(indexed, false));
        log.clear();
        for (const std::string& l : runlog) log += l + "\n";
        EXPECT_EQ(log.find("Index join probes of table INNERT from memory") != std::string::npos, c.mapped) << log;
      }
  }
  // A map of exactly the bound is held, one byte over it is not.
  const char* ours = cases[0].join.ours;
  sqxjndxmaptest(SQX_JNDX_MAP_FIRST, 0);
  runlog.clear();
  int64_t n = -1;
  const std::string want = RunSelect(ours, 0, &n);
  std::string log;
  for (const std::string& l : runlog) log += l + "\n";
  const std::string tag = " keys, ";
  const size_t at = log.find(tag);
  ASSERT_NE(at, std::string::npos) << log;
  const int64_t bytes = atoll(log.c_str() + at + tag.size());
  ASSERT_GT(bytes, 0);
  for (int64_t bound : {bytes, bytes - 1}) {
    SCOPED_TRACE(bound);
    sqxjndxmaptest(SQX_JNDX_MAP_FIRST, bound);
    runlog.clear();
    EXPECT_EQ(RunSelect(ours, 0, &n), want);
    log.clear();
    for (const std::string& l : runlog) log += l + "\n";
    EXPECT_EQ(log.find("from memory") != std::string::npos, bound == bytes) << log;
  }
  sqxjndxmaptest(SQX_JNDX_MAP_AUTO, 0);
  gRunLog = nullptr;
  gRunDbg = 0;
}

// A chain of index joins over one outer table: the upper join's outer
// input is the lower join, which hands out its rows in the outer table's
// order.  The upper join asks that table for the order of its own join
// column when its inner table is the larger one (the lower join's request
// is then replaced), not when it is the smaller; the rows are SQLite's
// whatever the order, with the sort off (NOOUTRSRTJNDX) and with the
// step's own small-table rule, and missing keys (QTY) meet their own kind
// in either join.
TEST_F(Eng, AnIndexJoinOverAnIndexJoinSortsTheirOuterTableForTheLargerInnerTable) {
  std::string r1, r2, r3;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDT", 30, &r1, false, false, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("SMALLT", 12, &r2, true, true, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("LARGET", 40, &r3, true, true, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  testkit::SqlOracle db;
  LiteItems(db, "ordt", 30, false, true);
  LiteItems(db, "smallt", 12, true, true);
  LiteItems(db, "larget", 40, true, true);
  // The column of ORDT that meets SMALLT and the one that meets LARGET, and
  // the order of the tables in FROM.
  struct Case {
    const char* small_col;
    const char* large_col;
    bool small_first;
  } cases[] = {
      {"QTY", "ID", true},
      {"QTY", "ID", false},
      {"ID", "QTY", true},
      {"ID", "QTY", false},
  };
  std::string plan;
  gRunDbg = 0x20 | 0x4000 | SQL_DBG_GENERIC;  // _PLAN: the implicit sorts are noted; _METHOD: the plan
  std::vector<std::string> runlog;
  gRunLog = &runlog;
  gPrepLog = &plan;
  // The hooks go back to the step's own rules however the test ends.
  struct Restore {
    ~Restore() {
      sqxjndxsorttest(0);
      sqxjndxmaptest(SQX_JNDX_MAP_AUTO, 0);
      gRunOptOff = 0;
      gPrepLog = nullptr;
      gRunLog = nullptr;
      gRunDbg = 0;
    }
  } restore;
  // Every inner table counts as large, and none is answered from memory (a
  // map that is to hold every inner row asks for no sort).
  sqxjndxsorttest(1);
  sqxjndxmaptest(SQX_JNDX_MAP_NEVER, 0);
  int32_t replaced = 0, kept = 0;
  for (const Case& c : cases) {
    const std::string sc = c.small_col, lc = c.large_col;
    const std::string from = c.small_first ? " a, %smallt b, %larget c" : " a, %larget c, %smallt b";
    std::string where = " where a." + sc + " = b." + sc + " and c." + lc + " = a." + lc;
    std::string ours = "select a.id, b.id, c.id from mylib.ordt" + from + where + ";";
    std::string theirs = "select a.id, b.id, c.id from ordt" + from + where;
    for (std::string* t : {&ours, &theirs})
      for (size_t at; (at = t->find('%')) != std::string::npos;) t->replace(at, 1, t == &ours ? "mylib." : "");
    SCOPED_TRACE(ours);
    runlog.clear();
    plan.clear();
    int64_t n = -1;
    const std::string sorted = RunSelect(ours.c_str(), 0, &n);
    std::string notes;
    for (const std::string& l : runlog)
      if (l.find("Implicit Sort") != std::string::npos) notes += l + "\n";
    SCOPED_TRACE(plan + notes);
    const std::vector<std::string> want = OracleTuples(db, theirs, {"ID", "ID", "ID"}, {0, 0, 0});
    EXPECT_EQ(PrintedTuples(sorted), want);
    // The plan: index joins of ORDT with the lower inner table, then the
    // upper one.
    const size_t m = plan.find("execution methods chosen");
    ASSERT_NE(m, std::string::npos);
    const size_t o = plan.find("ORDT (alias", m), ls = plan.find("SMALLT (alias", m), ll = plan.find("LARGET (alias", m);
    ASSERT_NE(o, std::string::npos);
    ASSERT_NE(ls, std::string::npos);
    ASSERT_NE(ll, std::string::npos);
    ASSERT_LT(o, std::min(ls, ll));
    ASSERT_EQ(plan.find("sqxjndx", m) < o && plan.find("sqxjndx", plan.find("sqxjndx", m) + 1) < o, true);
    const bool large_upper = ll > ls;
    const std::string lower = "outer join table ORDT by var " + (large_upper ? sc : lc);
    const std::string upper = "outer join table ORDT by var " + lc;
    const size_t at = notes.find(lower);
    ASSERT_NE(at, std::string::npos);
    if (large_upper) {
      // The lower join's request, then the upper join's for the same table.
      EXPECT_NE(notes.find(upper, at + 1), std::string::npos);
      EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 2);
      ++replaced;
    } else {
      EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 1);
      ++kept;
    }
    // The rows without any sort, and with the step's own small-table rule.
    gRunOptOff = 0x100000;
    runlog.clear();
    EXPECT_EQ(PrintedTuples(RunSelect(ours.c_str(), 0, &n)), want);
    for (const std::string& l : runlog) EXPECT_EQ(l.find("Implicit Sort"), std::string::npos) << l;
    gRunOptOff = 0;
    sqxjndxsorttest(0);
    EXPECT_EQ(PrintedTuples(RunSelect(ours.c_str(), 0, &n)), want);
    sqxjndxsorttest(1);
  }
  // Both shapes were seen.
  EXPECT_GT(replaced, 0);
  EXPECT_GT(kept, 0);
}

// Three large tables meeting on ID, in three orders in FROM, give SQLite's
// rows.  For one of the orders the planner joins ORDT by merge with the
// index join of the other two, sorted: that sort's rows outgrow the page
// it may keep in memory, and the run writes them to its work member in
// the statement's default library, MYLIB here as a connection's library
// is a worker's (with none, the run fails: see the grouped join whose sort
// pages out in ryxoengpllj_test).
TEST_F(Eng, AJoinOfTwoLargeTablesSortedForAMergeJoinGivesSqlitesRows) {
  constexpr int32_t kRows = 34000;
  std::string r1, r2, r3;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDT", kRows, &r1));
  ASSERT_NO_FATAL_FAILURE(MakeTable("UPT", kRows, &r2, false, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("LOWT", kRows, &r3, false, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  testkit::SqlOracle db;
  db.Exec("begin;");
  LiteItems(db, "ordt", kRows, false);
  LiteItems(db, "upt", kRows, false);
  LiteItems(db, "lowt", kRows, false);
  db.Exec("commit;");
  xhdeflib("MYLIB   ");  // the statement's temporary library
  const char* const froms[] = {"%ordt a, %upt u, %lowt l", "%upt u, %lowt l, %ordt a", "%lowt l, %ordt a, %upt u"};
  const char* const where = " where a.id = u.id and l.id = a.id";
  std::string plan;
  gRunDbg = 0x4000 | SQL_DBG_GENERIC;  // _METHOD: the plan
  gPrepLog = &plan;
  struct Restore {
    ~Restore() {
      gPrepLog = nullptr;
      gRunDbg = 0;
      xhdeflib("        ");
    }
  } restore;
  int sorted = 0;  // runs whose plan sorted the join of two tables
  for (const char* from : froms) {
    std::string ours = std::string("select a.id, u.id, l.id from ") + from + where + ";";
    std::string theirs = std::string("select a.id, u.id, l.id from ") + from + where;
    for (std::string* t : {&ours, &theirs})
      for (size_t at; (at = t->find('%')) != std::string::npos;) t->replace(at, 1, t == &ours ? "mylib." : "");
    SCOPED_TRACE(ours);
    int64_t n = -1;
    const std::vector<std::string> want = OracleTuples(db, theirs, {"ID", "ID", "ID"}, {0, 0, 0});
    EXPECT_EQ(PrintedTuples(RunSelect(ours.c_str(), 0, &n)), want) << plan;
    EXPECT_EQ(n, (int64_t)want.size());
    const size_t m = plan.rfind("execution methods chosen");
    ASSERT_NE(m, std::string::npos) << plan;
    const size_t jm = plan.find("sqxjm", m), so = plan.find("sqxsort", m), jn = plan.find("sqxjndx", m);
    if (jm != std::string::npos && jm < so && so < jn && jn != std::string::npos) ++sorted;
  }
  EXPECT_GT(sorted, 0) << "a merge join over a sorted join was planned" << plan;
}

// Past the small-table row count: an index join probing a table of 34,000
// rows reads it into memory once the probes reach a quarter of its rows,
// keeping only the rows its WHERE passes; the rows are those of the probes
// through the index and SQLite's (not in their order: the outer rows are
// not sorted for a table whose map is to hold every row).  The edges of the choice: the probes one
// short of the quarter and at it, the table one row over the rows a map
// may be read from and at them, the kept rows one byte over the bound
// (the map given up after it grew several times) and at it.
TEST_F(Eng, LargeInnerTablesOfIndexJoinsAnswerFromMemoryOnceTheProbesPay) {
  constexpr int32_t kRows = 34000;
  std::string r1, r2;
  ASSERT_NO_FATAL_FAILURE(MakeTable("OUTERT", kRows, &r1));
  ASSERT_NO_FATAL_FAILURE(MakeTable("INNERT", kRows, &r2, false, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  testkit::SqlOracle db;
  db.Exec("begin;");
  LiteItems(db, "outert", kRows, false);
  LiteItems(db, "innert", kRows, false);
  db.Exec("commit;");
  // QTY is 1.5 times ID: each inner WHERE keeps 1,999 or 2,000 rows, more
  // than the map's first room.
  const char* const high = "b.qty > 48000";
  const char* const low = "b.qty < 3000";
  // The outer WHERE a.id <= N leaves the planner expecting fewer outer
  // rows than the inner table holds: the map waits for a quarter of them.
  // Without it the planner expects as many: the map is made after a
  // sixty-fourth, and the probes before it are that many (the quarter's when
  // the same rows come under the WHERE).  The outer table's rows come in
  // its own order, which it does not record as ID's.
  struct Case {
    int32_t outer;      // the outer rows, so the probes (-1 every row, with no outer WHERE)
    const char* inner;  // the inner WHERE
    int64_t bound;      // the map's bytes at most (0 the step's own; -1 the first case's map's, -2 one less)
    int64_t rows;       // the table's rows a map is read from at most (0 the step's own)
    bool mapped;
    int64_t after;      // the probes made before the map (-1 not looked at)
  } cases[] = {
      {kRows, high, 0, 0, true, kRows / 4},
      {kRows / 4, low, 0, 0, false, -1},
      {kRows / 4 + 1, low, 0, 0, true, kRows / 4},
      {kRows, high, 0, kRows - 1, false, -1},
      {kRows, high, 0, kRows, true, -1},
      {kRows, high, -1, 0, true, -1},
      {kRows, high, -2, 0, false, -1},
      {-1, high, 0, 0, true, kRows / 64},
      {-1, low, 0, 0, true, kRows / 64},
      // A map that might pass its bound (here the first map's bytes, short
      // of the whole table's) waits for the quarter: its read may be lost.
      {-1, high, -1, 0, true, kRows / 4},
  };
  std::vector<std::string> runlog;
  gRunDbg = 0x20;
  gRunLog = &runlog;
  auto logged = [&runlog] {
    std::string log;
    for (const std::string& l : runlog) log += l + "\n";
    return log;
  };
  // Each query's rows through the index, checked against SQLite once.
  std::map<std::string, std::string> indexed;
  int64_t first = -1;
  for (const Case& c : cases) {
    const std::string where = " where a.id = b.id and " + std::string(c.inner) +
                              (c.outer < 0 ? std::string() : " and a.id <= " + std::to_string(c.outer));
    const std::string ours = "select a.id, b.id, b.name from mylib.outert a, mylib.innert b" + where + ";";
    SCOPED_TRACE(ours + " bound " + std::to_string(c.bound) + " rows " + std::to_string(c.rows));
    int64_t n = -1;
    if (!indexed.count(ours)) {
      sqxjndxmaptest(SQX_JNDX_MAP_NEVER, 0);
      std::string steps;
      indexed[ours] = RunSelect(ours.c_str(), 0, &n, &steps);
      ASSERT_NE(steps.find("sqxjndx"), std::string::npos) << steps;
      const std::string theirs = "select a.id, b.id, b.name from outert a, innert b" + where;
      EXPECT_EQ(PrintedTuples(indexed[ours]), OracleTuples(db, theirs, {"ID", "ID", "NAME"}, {0, 0, 10}));
    }
    const int64_t bound = c.bound == -1 ? first : c.bound == -2 ? first - 1 : c.bound;
    ASSERT_GE(bound, 0);
    sqxjndxmaptest(SQX_JNDX_MAP_AUTO, bound, c.rows);
    runlog.clear();
    // The same rows; their order may differ, as the outer rows are not
    // sorted by the join column for a table the map is to hold.
    EXPECT_EQ(PrintedTuples(RunSelect(ours.c_str(), 0, &n)), PrintedTuples(indexed[ours]));
    const std::string log = logged();
    EXPECT_EQ(log.find("Index join probes of table INNERT from memory") != std::string::npos, c.mapped) << log;
    if (c.after >= 0) {
      const size_t at = log.find(" bytes after ");
      ASSERT_NE(at, std::string::npos) << log;
      EXPECT_EQ(atoll(log.c_str() + at + 13), c.after) << log;
    }
    // The outer rows are sorted for the probes unless the map is to hold
    // every inner row (the quarter may then still be missed).
    const bool holds_all = c.bound == 0 && c.rows != kRows - 1;
    EXPECT_EQ(log.find("Implicit Sort of outer join table OUTERT") == std::string::npos, holds_all) << log;
    if (first < 0) {
      const std::string tag = " keys, ";
      const size_t at = log.find(tag);
      ASSERT_NE(at, std::string::npos) << log;
      first = atoll(log.c_str() + at + tag.size());
      ASSERT_GT(first, 0);
    }
  }
  sqxjndxmaptest(SQX_JNDX_MAP_AUTO, 0);
  gRunLog = nullptr;
  gRunDbg = 0;
}

// An index join over an index join (ORDT with LOWT on ID, then with UPT):
// the upper join's large inner table is read into memory after a
// sixty-fourth of its rows' probes when it meets the outer table on another
// column than the lower join (the rows then come in no order of the
// upper join's column, whatever the lower join asked for), as after a
// read of the table itself; the rows are SQLite's.
TEST_F(Eng, AnIndexJoinOverAnIndexJoinOnAnotherColumnReadsItsLargeInnerTableEarly) {
  constexpr int32_t kRows = 34000;
  std::string r1, r2, r3;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDT", kRows, &r1));
  ASSERT_NO_FATAL_FAILURE(MakeTable("UPT", kRows, &r2, false, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("LOWT", kRows, &r3, false, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  testkit::SqlOracle db;
  db.Exec("begin;");
  LiteItems(db, "ordt", kRows, false);
  LiteItems(db, "upt", kRows, false);
  LiteItems(db, "lowt", kRows, false);
  db.Exec("commit;");
  struct Case {
    const char* upper;  // the column of ORDT that meets UPT (LOWT meets ID)
    int64_t after;      // UPT's probes before its map
  } cases[] = {
      {"QTY", kRows / 64},
  };
  std::string plan;
  std::vector<std::string> runlog;
  gRunDbg = 0x20 | 0x4000 | SQL_DBG_GENERIC;  // _PLAN: the maps are noted; _METHOD: the plan
  gRunLog = &runlog;
  gPrepLog = &plan;
  struct Restore {
    ~Restore() {
      gPrepLog = nullptr;
      gRunLog = nullptr;
      gRunDbg = 0;
    }
  } restore;
  for (const Case& c : cases) {
    const std::string uc = c.upper;
    const std::string where = " where a." + uc + " = u." + uc + " and l.id = a.id";
    const std::string ours = "select a.id, u.id, l.id from mylib.ordt a, mylib.upt u, mylib.lowt l" + where + ";";
    const std::string theirs = "select a.id, u.id, l.id from ordt a, upt u, lowt l" + where;
    SCOPED_TRACE(ours);
    runlog.clear();
    plan.clear();
    int64_t n = -1;
    const std::string rows = RunSelect(ours.c_str(), 0, &n);
    std::string log;
    for (const std::string& l : runlog) log += l + "\n";
    SCOPED_TRACE(plan + log);
    EXPECT_EQ(PrintedTuples(rows), OracleTuples(db, theirs, {"ID", "ID", "ID"}, {0, 0, 0}));
    // Index joins of ORDT with LOWT, then with UPT.
    const size_t m = plan.find("execution methods chosen");
    ASSERT_NE(m, std::string::npos);
    const size_t o = plan.find("ORDT (alias", m), lo = plan.find("LOWT (alias", m), up = plan.find("UPT (alias", m);
    ASSERT_NE(o, std::string::npos);
    ASSERT_LT(o, lo);
    ASSERT_LT(lo, up);
    ASSERT_LT(up, plan.size());
    const std::string note = "Index join probes of table UPT from memory";
    const size_t at = log.find(note);
    ASSERT_NE(at, std::string::npos);
    const size_t after = log.find(" bytes after ", at);
    ASSERT_NE(after, std::string::npos);
    EXPECT_EQ(atoll(log.c_str() + after + 13), c.after);
  }
}

// A star-shaped query over the server's tables: the star join plans it
// from the engine's index lists, statistics and row counts and runs it
// (IN-SET); the rows are SQLite's, as they are the ordinary way.
TEST_F(Eng, AStarShapedQueryIsPlannedFromTheEnginesIndexesAndGivesSqlitesRows) {
  std::string r1, r2, r3, r4;
  ASSERT_NO_FATAL_FAILURE(MakeTable("FACT", 40, &r1, true, true, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("DIMA", 12, &r2, false, true, false));
  ASSERT_NO_FATAL_FAILURE(MakeTable("DIMB", 30, &r3, false, true, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("DIMC", 15, &r4, false, true, false));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  testkit::SqlOracle db;
  LiteItems(db, "fact", 40, true, true);
  LiteItems(db, "dima", 12, false);
  LiteItems(db, "dimb", 30, false, true);
  LiteItems(db, "dimc", 15, false);
  const char* ours =
      "select f.id, a.name, b.id, c.qty from mylib.fact f, mylib.dima a, mylib.dimb b, mylib.dimc c "
      "where f.id = a.id and f.qty = b.qty and f.id = c.id and a.id > 3;";
  const char* theirs =
      "select f.id, a.name, b.id, c.qty from fact f, dima a, dimb b, dimc c "
      "where f.id = a.id and f.qty = b.qty and f.id = c.id and a.id > 3";
  const std::vector<std::string> want = OracleTuples(db, theirs, {"ID", "NAME", "ID", "QTY"}, {0, 10, 0, 0});
  ASSERT_FALSE(want.empty());
  std::string log;
  gPrepLog = &log;
  int64_t n = -1;
  // The join's threads assign the libraries with the connection's engine.
  SQPCONNECT con{};
  char eng[9] = "ZAVADIZ ";
  con.defeng = eng;
  std::vector<std::string> runlog;
  gRunLog = &runlog;
  gRunConn = &con;
  gBeforeRun = [&](SQL_GCB*) {};
  const std::vector<std::string> got = PrintedTuples(RunAsTester(ours, 0, &n, nullptr, "stj$"));
  gBeforeRun = nullptr;
  gRunConn = nullptr;
  gRunLog = nullptr;
  gPrepLog = nullptr;
  for (const std::string& l : runlog) log += l + "\n";
  EXPECT_GE(gRunRc, 0) << log;
  EXPECT_EQ(got, want);
  // DIMA is filtered (phase 1); DIMB and DIMC, unfiltered and above 10
  // rows, are looked up through their key indexes; FACT's index on ID
  // serves DIMA's IN list.
  for (const char* note : {"PHASE1: USING DIMDRIVER FOR DIMENSION=DIMA", "PHASE2: USING XIK LOOKUP FOR DIMENSION=DIMB",
                           "PHASE2: USING XIK LOOKUP FOR DIMENSION=DIMC", "STARJOIN using IN-SET strategy",
                           "STARJOIN optimization used in SQL execution", "STARINSET: FINISHED"})
    EXPECT_NE(log.find(note), std::string::npos) << note << "\n" << log;
  log.clear();
  gPrepLog = &log;
  EXPECT_EQ(PrintedTuples(RunSelect(ours, 0x20000, &n, nullptr, "stj$")), want) << "NOSTARJOIN";
  gPrepLog = nullptr;
  EXPECT_EQ(log.find("STARJOIN"), std::string::npos) << log;
}

// A stand-in driver for the star join's strategy: three joined rows in
// which every numeric column of FROM source k holds 1000 k + i and every
// character column "S<k>" (i = 1, 2, 3).
void* ThreeStarRows(void* arg) {
  auto* sdc = static_cast<SQSSSDC*>(arg);
  static thread_local char rows[4][256];
  SQLOP* from = sdc->jdc.sqss->from;
  int32_t rc = 0;
  for (int i = 1; i <= 3 && rc == 0; ++i) {
    for (int k = 0; k < sqlnarg(from) && k < 4; ++k) {
      SQLOP* src = GetSrc(from, k);
      auto* u = static_cast<SQSTEP*>(src->nodeinfo);
      memset(rows[k], ' ', sizeof rows[k]);
      for (int c = 0; c < u->xsymn; ++c) {
        const SQXSYM& x = u->xsym[c];
        if (x.l.type == 1) {
          const double v = 1000.0 * k + i;
          memcpy(rows[k] + x.buf_off, &v, 8);
        } else {
          rows[k][x.buf_off] = 'S';
          rows[k][x.buf_off + 1] = (char)('0' + k);
        }
      }
      if (src == sdc->jdc.sqss->factSrc) {
        sdc->rowbuf = rows[k];
      } else {
        for (int d = 0; d < sdc->nconds; ++d)
          if (sdc->dqbvec[d].src == src) sdc->dqbvec[d].currow = rows[k];
      }
    }
    rc = ProjectCols(sdc);
  }
  if (rc == 0) rc = StarFlush(sdc);
  hsbmabort(sdc->bmc, rc == 0 ? SQSS_RC_EOD : rc);
  return nullptr;
}

// With a driver for its strategy, the star-shaped query becomes an XSTJ
// step (under a FIL that computes its expression) and its rows are the
// driver's rows, computed and ordered as the select list says.
TEST_F(Eng, AnAcceptedStarJoinRunsAsItsStepUnderTheComputingFilter) {
  std::string r1, r2, r3, r4;
  ASSERT_NO_FATAL_FAILURE(MakeTable("FACT", 40, &r1, true, true, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("DIMA", 12, &r2, false, true, false));
  ASSERT_NO_FATAL_FAILURE(MakeTable("DIMB", 30, &r3, false, true, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("DIMC", 15, &r4, false, true, false));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  sqlstartest(ThreeStarRows);
  struct Case {
    const char* select;
    const char* steps;  // the steps called, in their first order
    const char* row;    // printf of a row with i
  } cases[] = {
      {"select f.id, a.name, f.qty * 2 + a.id as s, c.qty", "sqxslct sqxfil sqxxstj",
       "  ID  %d\n  NAME  'S1        '\n  s  %d\n  QTY  %d\n"},
      {"select f.id, a.name, c.qty", "sqxslct sqxxstj", "  ID  %d\n  NAME  'S1        '\n  QTY  %d\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    std::string log;
    gPrepLog = &log;
    int64_t n = -1;
    std::string steps;
    const std::string q = std::string(c.select) +
                          " from mylib.fact f, mylib.dima a, mylib.dimb b, mylib.dimc c "
                          "where f.id = a.id and f.qty = b.qty and f.id = c.id and a.id > 3;";
    const std::vector<std::string> got = PrintedTuples(RunSelect(q.c_str(), 0, &n, &steps));
    gPrepLog = nullptr;
    EXPECT_NE(log.find("STARJOIN optimization used in SQL execution"), std::string::npos) << log;
    EXPECT_EQ(steps.rfind(c.steps, 0), 0u) << steps;
    std::vector<std::string> want;
    for (int i = 1; i <= 3; ++i) {
      char b[200];
      if (strstr(c.select, " as s"))
        snprintf(b, sizeof b, c.row, i, 2 * i + 1000 + i, 3000 + i);
      else
        snprintf(b, sizeof b, c.row, i, 3000 + i);
      want.push_back(b);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(n, 3);
  }
  sqlstartest(nullptr);
}

// Star joins run by their strategies against the same query planned the
// ordinary way (NOSTARJOIN): FACT (F1, F2, FC of 4 characters, V) with
// the composite indexes FKA (F1 F2 FC V) and FKB (FC F2 F1 V) and one
// index per join column; D1 (K with repeated keys, A), D2 (unique K, B),
// D3 (C of 6 characters: values with trailing blanks, one longer than FC
// whose first 4 characters are a fact value, X).  V is missing in some
// rows ("." and "._"), so the trailing part of the composite probes meets
// missing values.
class StarRun : public Eng {
 protected:
  struct Index {
    const char* name;
    uint32_t flags;  // 0x20, 0x21 unique
    std::vector<int32_t> cols;
  };
  // Table `name` of columns `cols` ("N" numeric, else a character length)
  // and rows of texts: numbers parsed, "." and "._" missing.
  void Make(const char* name, const std::vector<std::pair<std::string, int>>& cols,
            const std::vector<std::vector<std::string>>& rows, const std::vector<Index>& idx) {
    std::vector<opentest::Col> defs;
    for (const auto& [n, len] : cols) defs.emplace_back(n, len == 0 ? DA_NSNUM : DA_NSCHAR, len == 0 ? 8 : len);
    opentest::Defs d(defs);
    std::string buf(rows.size() * (size_t)d.rowlen, ' ');
    for (size_t i = 0; i < rows.size(); ++i) {
      char* row = &buf[i * (size_t)d.rowlen];
      for (size_t c = 0; c < cols.size(); ++c) {
        const std::string& v = rows[i][c];
        char* at = row + d.v[c].npos;
        if (cols[c].second == 0) {
          double x = atof(v.c_str());
          if (v == "." || v == "._") {
            const char code[8] = {v == "." ? '.' : '_', 0, 0, 0, 0, 0, 0, 0};
            x = zrtdbl(code, 8);
          }
          memcpy(at, &x, 8);
        } else {
          memcpy(at, v.data(), std::min(v.size(), (size_t)cols[c].second));
        }
      }
    }
    ASSERT_NO_FATAL_FAILURE(WriteTable(name, d, buf, (int32_t)rows.size(), [&](DA_FID* f) {
      for (const Index& x : idx) {
        U_SNAME n;
        memset(&n, 0, sizeof n);
        n.len = (int16_t)strlen(x.name);
        memcpy(n.name, x.name, (size_t)n.len);
        std::vector<int32_t> cs = x.cols;
        IX_FILE_T* ix = nullptr;
        ASSERT_EQ(ixcreat(f, &n, x.flags, (int32_t)cs.size(), cs.data(), nullptr, nullptr, 1, &ix), 0) << x.name;
        int32_t cnt = (int32_t)rows.size();
        ASSERT_EQ(ix->fp.add(ix, buf.data(), 1, &cnt), 0);
        char mn[256], mx[256];
        DA_KEYSTAT ks;
        memset(&ks, 0, sizeof ks);
        ks.minval = mn;
        ks.maxval = mx;
        ASSERT_EQ(ix->fp.finish(ix, (int32_t)rows.size(), &ks), 0);
        ASSERT_EQ(f->head.mt.setkeystat(f, &n, &ks), 0);
      }
    }));
  }
  void Schema() {
    std::vector<std::vector<std::string>> fact;
    const char* fcs[] = {"ab", "abcd", "x", "y", "zz", "q"};
    for (int i = 0; i < 260; ++i) {
      const std::string v = i % 5 == 0 ? "." : i % 7 == 0 ? "._" : std::to_string(i);
      fact.push_back({std::to_string(1 + i % 6), std::to_string(1 + (i / 6) % 6), fcs[(i / 36) % 6], v});
    }
    ASSERT_NO_FATAL_FAILURE(Make("FACT", {{"F1", 0}, {"F2", 0}, {"FC", 4}, {"V", 0}}, fact,
                                 {{"FKA", 0x20, {1, 2, 3, 4}},
                                  {"FKB", 0x20, {3, 2, 1, 4}},
                                  {"F1", 0x20, {1}},
                                  {"F2", 0x20, {2}},
                                  {"FC", 0x20, {3}}}));
    ASSERT_NO_FATAL_FAILURE(Make("D1", {{"K", 0}, {"A", 6}},
                                 {{"1", "a1"}, {"2", "a2"}, {"2", "a3"}, {"3", "a4"}, {"4", "a5"}, {"5", "a6"},
                                  {"5", "a7"}, {"6", "a8"}, {"7", "a9"}, {"8", "a10"}, {"9", "a11"}, {"9", "a12"}},
                                 {{"K", 0x20, {1}}}));
    std::vector<std::vector<std::string>> d2;
    for (int k = 1; k <= 12; ++k) d2.push_back({std::to_string(k), std::to_string(10 * k)});
    ASSERT_NO_FATAL_FAILURE(Make("D2", {{"K", 0}, {"B", 0}}, d2, {{"K", 0x21, {1}}}));
    ASSERT_NO_FATAL_FAILURE(Make("D3", {{"X", 0}, {"C", 6}},
                                 {{"1", "ab"}, {"2", "abcd"}, {"3", "abcdxy"}, {"4", "x"}, {"5", "y  "}, {"6", "zz"},
                                  {"7", "w"}, {"8", "v"}, {"9", "u"}, {"10", "t"}, {"11", "s"}, {"12", "r"}},
                                 {{"C", 0x21, {2}}}));
    ASSERT_EQ(AssignTester("MYLIB   "), 0);
  }
  // The rows of `query` (sorted printed tuples), with STARMAGIC `magic`
  // or under NOSTARJOIN; the preparation's and the run's log in *log.
  std::vector<std::string> Rows(const std::string& query, int64_t magic, bool nostar, std::string* log,
                                int64_t outobs = -1) {
    SQPCONNECT con{};
    char eng[9] = "ZAVADIZ ";
    con.defeng = eng;
    std::vector<std::string> runlog;
    std::string prep;
    gPrepLog = &prep;
    gRunLog = &runlog;
    gRunStarMagic = magic;
    gRunConn = &con;
    gBeforeRun = [&](SQL_GCB* g) {
      if (outobs >= 0) g->opt.restriction.outobs = outobs;
      if (before_) before_();
    };
    int64_t n = -1;
    std::vector<std::string> got =
        PrintedTuples(RunAsTester(query.c_str(), nostar ? 0x20000 : 0, &n, nullptr, "stj$"), sorted_);
    gBeforeRun = nullptr;
    gRunConn = nullptr;
    gRunLog = nullptr;
    gPrepLog = nullptr;
    gRunStarMagic = 0;
    if (log) {
      *log = prep;
      for (const std::string& l : runlog) *log += l + "\n";
    }
    if (expect_ok_) {
      EXPECT_GE(gRunRc, 0) << prep << "\n" << (log ? *log : "");
      EXPECT_EQ(n, (int64_t)got.size());
    }
    return got;
  }
  bool expect_ok_ = true;
  bool sorted_ = true;            // the rows sorted (else in the order the statement gave them)
  std::function<void()> before_;  // more work just before each run
};

std::string StarQuery(const char* select, const char* filters) {
  return std::string(select) +
         " from mylib.fact f, mylib.d1 d1, mylib.d2 d2, mylib.d3 d3 where f.f1 = d1.k and f.f2 = d2.k and "
         "f.fc = d3.c and " +
         filters + ";";
}

// Both strategies give the rows of the ordinary plan: repeated dimension
// keys, missing values in the composite index's trailing part, character
// keys with trailing blanks and a dimension value longer than the fact
// column, a dimension that keeps no rows.
TEST_F(StarRun, BothStrategiesGiveTheRowsOfTheOrdinaryPlan) {
  ASSERT_NO_FATAL_FAILURE(Schema());
  const char* sel = "select f.v, f.fc, d1.a, d2.b, d3.x";
  const std::string filters[] = {
      "d1.a in ('a1', 'a2') and d2.b <= 30 and d3.x in (1, 2, 4, 5)",
      "d1.k <= 5 and d2.b <= 60 and d3.x <= 6",
      "d1.k <= 2 and d2.b >= 20 and d3.x >= 2",
      "d1.k <= 5 and d2.b > 1000 and d3.x <= 6",
      // One dimension read first, no WHERE of the fact table: IN-SET hands
      // the IN condition alone; the others are looked up.
      "d1.k <= 5",
      // A WHERE of the fact table (tested on each probed row under
      // CARTESIAN, under one AND with the IN lists under IN-SET).
      "f.v > 40 and f.f1 <> 3 and d1.k <= 5 and d3.x <= 6",
  };
  for (const std::string& w : filters) {
    SCOPED_TRACE(w);
    const std::string q = StarQuery(sel, w.c_str());
    const std::vector<std::string> want = Rows(q, 0, true, nullptr);
    if (w.find("1000") == std::string::npos) {
      EXPECT_FALSE(want.empty());
    }
    for (int64_t magic : {0x08, 0x10}) {
      SCOPED_TRACE(magic);
      std::string log;
      EXPECT_EQ(Rows(q, magic, false, &log), want);
      const bool cart = magic == 0x08;
      EXPECT_TRUE(log.find(cart ? "STARJOIN using COMPOSITE strategy" : "STARJOIN using IN-SET strategy") !=
                  std::string::npos)
          << log;
      EXPECT_TRUE(log.find(cart ? "STARCARTESIAN: FINISHED" : "STARINSET: FINISHED") != std::string::npos) << log;
      if (w.find("1000") != std::string::npos) {
        // No kept row: no probe and no fact row read.
        EXPECT_EQ(log.find("FACT PROBES"), std::string::npos) << log;
        EXPECT_EQ(log.find("FACT HITS"), std::string::npos) << log;
      }
    }
  }
}

// CARTESIAN: dimensions keeping 2, 3 and 4 rows make 24 probes through the
// index that matches their row counts; kept counts in the other order
// switch to the index that matches it.
TEST_F(StarRun, CartesianProbesEveryCombinationThroughTheIndexOfTheRowCounts) {
  ASSERT_NO_FATAL_FAILURE(Schema());
  std::string log;
  Rows(StarQuery("select f.v, d1.a, d2.b, d3.x", "d1.a in ('a1', 'a2') and d2.b <= 30 and d3.x in (1, 2, 4, 5)"),
       0x08, false, &log);
  EXPECT_NE(log.find("FACT PROBES=24("), std::string::npos) << log;
  EXPECT_NE(log.find("USING INDEX FKA=(F1 F2 FC V)"), std::string::npos) << log;
  EXPECT_EQ(log.find("REPLAN INDEX SWITCHED"), std::string::npos) << log;
  log.clear();
  Rows(StarQuery("select f.v, d1.a, d2.b, d3.x", "d1.a in ('a1', 'a2', 'a4') and d2.b <= 20 and d3.x = 1"), 0x08,
       false, &log);
  EXPECT_NE(log.find("FACT TABLE=FACT: REPLAN INDEX SWITCHED FROM FKA TO FKB"), std::string::npos) << log;
  EXPECT_NE(log.find("FACT PROBES=6("), std::string::npos) << log;
}

// IN-SET: a dimension of unique keys without output columns is never
// looked up; with one of its columns in the output it is, for every
// fact row.
TEST_F(StarRun, InSetLooksUpOnlyTheDimensionsThatNeedIt) {
  ASSERT_NO_FATAL_FAILURE(Schema());
  const char* w = "d1.k <= 5 and d2.b <= 60 and d3.x <= 6";
  std::string log;
  const std::string without = StarQuery("select f.v, d1.a, d3.x", w);
  EXPECT_EQ(Rows(without, 0x10, false, &log), Rows(without, 0, true, nullptr));
  EXPECT_EQ(log.find("DIM=D2"), std::string::npos) << log;
  EXPECT_NE(log.find("DIM=D1"), std::string::npos) << log;
  log.clear();
  const std::string with = StarQuery("select f.v, d1.a, d2.b, d3.x", w);
  EXPECT_EQ(Rows(with, 0x10, false, &log), Rows(with, 0, true, nullptr));
  EXPECT_NE(log.find("DIM=D2 COL=F2"), std::string::npos) << log;
}

// IN-SET takes a dimension's numeric keys in the order the table holds
// them and checks that order as they come: keys in order drop their
// repeats at once, keys out of order (reversed, interleaved) are sorted
// once loaded.  Either way the rows are the ordinary plan's; the second
// dimension, of unique keys, is not looked up without output columns.
// D3's character keys are read in key order as before (no note).
TEST_F(StarRun, InSetTakesNumericDimensionKeysInAnyStoredOrder) {
  ASSERT_NO_FATAL_FAILURE(Schema());
  const std::vector<std::vector<std::string>> d1 = {{"1", "a1"}, {"2", "a2"}, {"2", "a3"},  {"3", "a4"},
                                                    {"4", "a5"}, {"5", "a6"}, {"5", "a7"},  {"6", "a8"},
                                                    {"7", "a9"}, {"8", "a10"}, {"9", "a11"}, {"9", "a12"}};
  std::vector<std::vector<std::string>> d2;
  for (int k = 1; k <= 12; ++k) d2.push_back({std::to_string(k), std::to_string(10 * k)});
  struct Order {
    const char* d1;  // the tables
    const char* d2;
    std::function<size_t(size_t, size_t)> at;  // the row at stored position i of n
    const char* note;
  };
  const Order orders[] = {
      {"K1", "K2", [](size_t i, size_t) { return i; }, "KEYS LOADED IN ORDER"},
      {"R1", "R2", [](size_t i, size_t n) { return n - 1 - i; }, "KEYS SORTED AFTER LOADING"},
      {"I1", "I2", [](size_t i, size_t n) { return i < (n + 1) / 2 ? 2 * i : 2 * (i - (n + 1) / 2) + 1; },
       "KEYS SORTED AFTER LOADING"},
  };
  for (const Order& o : orders) {
    SCOPED_TRACE(o.d1);
    auto stored = [&](const std::vector<std::vector<std::string>>& rows) {
      std::vector<std::vector<std::string>> out;
      for (size_t i = 0; i < rows.size(); ++i) out.push_back(rows[o.at(i, rows.size())]);
      return out;
    };
    ASSERT_NO_FATAL_FAILURE(Make(o.d1, {{"K", 0}, {"A", 6}}, stored(d1), {{"K", 0x20, {1}}}));
    ASSERT_NO_FATAL_FAILURE(Make(o.d2, {{"K", 0}, {"B", 0}}, stored(d2), {{"K", 0x20, {1}}}));
    auto query = [&](const char* select) {
      return std::string(select) + " from mylib.fact f, mylib." + o.d1 + " d1, mylib." + o.d2 +
             " d2, mylib.d3 d3 where f.f1 = d1.k and f.f2 = d2.k and f.fc = d3.c and d1.k <= 5 and d2.b <= 60 "
             "and d3.x <= 6;";
    };
    const std::string without = query("select f.v, d1.a, d3.x");
    const std::string with = query("select f.v, d1.a, d2.b, d3.x");
    std::string log;
    const auto want = Rows(without, 0, true, nullptr);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(Rows(without, 0x10, false, &log), want);
    EXPECT_NE(log.find(std::string("DIMENSION=") + o.d1 + ": 5 " + o.note), std::string::npos) << log;
    for (size_t at = log.find("DIMENSION=D3: "); at != std::string::npos; at = log.find("DIMENSION=D3: ", at + 1))
      EXPECT_FALSE(isdigit((unsigned char)log[at + 14])) << log;
    EXPECT_EQ(log.find(std::string("DIM=") + o.d2), std::string::npos) << "known unique\n" << log;
    EXPECT_NE(log.find(std::string("DIM=") + o.d1), std::string::npos) << log;
    log.clear();
    EXPECT_EQ(Rows(with, 0x10, false, &log), Rows(with, 0, true, nullptr));
    EXPECT_NE(log.find(std::string("DIM=") + o.d2 + " COL=F2"), std::string::npos) << log;
    // Two keys to a buffer: the keys spill to the temporary file as they
    // come, out of order and with repeats apart, and come back so; the
    // value list is sorted once made.
    sqlstardimbuftest(16);
    log.clear();
    EXPECT_EQ(Rows(without, 0x10, false, &log), want);
    EXPECT_EQ(Rows(with, 0x10, false, nullptr), Rows(with, 0, true, nullptr));
    sqlstardimbuftest(0);
    const bool inorder = std::string(o.note) == "KEYS LOADED IN ORDER";
    const char* spilled = inorder ? "KEYS LOADED IN ORDER" : "KEYS LOADED OUT OF ORDER";
    EXPECT_NE(log.find(std::string("DIMENSION=") + o.d1 + ": "), std::string::npos) << log;
    EXPECT_NE(log.find(spilled), std::string::npos) << log;
  }
}

// IN-SET over numeric keys of every kind: negative numbers, minus and
// plus zero, missing values (".", "._"), repeats, a number beyond the
// fact's keys, in a dimension stored in key order, reversed and
// interleaved: the rows are the ordinary plan's, with and without the
// dimension's column in the output.
TEST_F(StarRun, InSetTakesNegativeZeroAndMissingNumericKeysInAnyStoredOrder) {
  ASSERT_NO_FATAL_FAILURE(Schema());
  const char* keys[] = {"-3", "-0.5", "0", "-0", ".", "._", "2", "1e9"};
  const char* fcs[] = {"ab", "abcd", "x", "y", "zz", "q"};
  std::vector<std::vector<std::string>> fact;
  for (int i = 0; i < 192; ++i)
    fact.push_back({keys[i % 8], std::to_string(1 + (i / 8) % 6), fcs[(i / 48) % 6], std::to_string(i)});
  ASSERT_NO_FATAL_FAILURE(Make("FN", {{"F1", 0}, {"F2", 0}, {"FC", 4}, {"V", 0}}, fact,
                               {{"FKA", 0x20, {1, 2, 3, 4}},
                                {"FKB", 0x20, {3, 2, 1, 4}},
                                {"F1", 0x20, {1}},
                                {"F2", 0x20, {2}},
                                {"FC", 0x20, {3}}}));
  // In the order of the numbers: missing values first, minus zero beside
  // plus zero.
  const std::vector<std::vector<std::string>> dim = {
      {"._", "n1"}, {".", "n2"}, {"-7", "n3"}, {"-3", "n4"}, {"-3", "n5"}, {"-0.5", "n6"},
      {"-0", "n7"}, {"0", "n8"}, {"2", "n9"},  {"2", "n10"}, {"5", "n11"}, {"1e9", "zz"}};
  struct Order {
    const char* name;
    std::function<size_t(size_t, size_t)> at;  // the row at stored position i of n
    const char* note;
  };
  const Order orders[] = {
      {"NK", [](size_t i, size_t) { return i; }, "LOADED IN ORDER"},
      {"NR", [](size_t i, size_t n) { return n - 1 - i; }, "SORTED AFTER LOADING"},
      {"NI", [](size_t i, size_t n) { return i < (n + 1) / 2 ? 2 * i : 2 * (i - (n + 1) / 2) + 1; },
       "SORTED AFTER LOADING"},
  };
  for (const Order& o : orders) {
    SCOPED_TRACE(o.name);
    std::vector<std::vector<std::string>> stored;
    for (size_t i = 0; i < dim.size(); ++i) stored.push_back(dim[o.at(i, dim.size())]);
    ASSERT_NO_FATAL_FAILURE(Make(o.name, {{"K", 0}, {"A", 6}}, stored, {{"K", 0x20, {1}}}));
    for (const char* select : {"select f.v, f.f1, d3.x", "select f.v, f.f1, d1.a, d2.b, d3.x"}) {
      SCOPED_TRACE(select);
      const std::string q = std::string(select) + " from mylib.fn f, mylib." + o.name +
                            " d1, mylib.d2 d2, mylib.d3 d3 where f.f1 = d1.k and f.f2 = d2.k and f.fc = d3.c and "
                            "d1.a <> 'zz' and d2.b <= 60 and d3.x <= 6;";
      const auto want = Rows(q, 0, true, nullptr);
      ASSERT_FALSE(want.empty());
      std::string log;
      EXPECT_EQ(Rows(q, 0x10, false, &log), want);
      EXPECT_NE(log.find("STARJOIN using IN-SET strategy"), std::string::npos) << log;
      EXPECT_NE(log.find(std::string("DIMENSION=") + o.name + ": "), std::string::npos) << log;
      EXPECT_NE(log.find(o.note), std::string::npos) << log;
    }
  }
}

// IN-SET over a dimension of 600 rows whose numeric keys (each twice,
// negative, fractions, zero, missing values) are stored out of order as the parallel
// readers hand out a table stored in key order, in ascending runs: five
// runs that interleave, two runs apart whose boundary splits a key's
// repeats, runs of three keys falling from run to run; and in order.
// Sorted by their numbers once loaded (enough keys for the sort by bytes
// of their order), every repeat is dropped and the rows are the ordinary
// plan's, with and without the dimension's column.
TEST_F(StarRun, InSetSortsNumericDimensionKeysStoredInAscendingRuns) {
  ASSERT_NO_FATAL_FAILURE(Schema());
  // The keys in the order of their numbers, each twice.
  std::vector<std::string> keys = {"._", ".", "-4", "-0.5", "0", "0.25"};
  for (int k = 1; k <= 293; ++k) keys.push_back(std::to_string(k));
  keys.push_back("1e9");
  std::vector<std::string> sorted;
  for (const std::string& k : keys) sorted.insert(sorted.end(), {k, k});
  const size_t n = sorted.size();
  const char* fcs[] = {"ab", "abcd", "x", "y", "zz", "q"};
  std::vector<std::vector<std::string>> fact;
  for (int i = 0; i < 320; ++i) {
    const char* odd[] = {".", "0", "-4", "-0.5", "0.25", "1e9"};
    const std::string f1 = i % 16 < 6 ? odd[i % 16] : std::to_string(i - 5);
    fact.push_back({f1, std::to_string(1 + i % 6), fcs[(i / 6) % 6], std::to_string(i)});
  }
  ASSERT_NO_FATAL_FAILURE(Make("FR", {{"F1", 0}, {"F2", 0}, {"FC", 4}, {"V", 0}}, fact,
                               {{"F1", 0x20, {1}}, {"F2", 0x20, {2}}, {"FC", 0x20, {3}}}));
  struct Order {
    const char* name;
    std::function<size_t(size_t)> at;  // the sorted key at stored position i
    const char* note;
  };
  const Order orders[] = {
      // Five runs that interleave: every fifth key, from each start in turn.
      {"RF", [&](size_t i) { return (i % (n / 5)) * 5 + i / (n / 5); }, "SORTED AFTER LOADING"},
      // The upper keys first, then the lower ones, a key's two rows apart.
      {"RT", [&](size_t i) { return (i + 7) % n; }, "SORTED AFTER LOADING"},
      // Runs of three, falling from run to run.
      {"RM", [&](size_t i) { return n - 3 * (i / 3 + 1) + i % 3; }, "SORTED AFTER LOADING"},
      // In order: the readers may still hand its rows out of order (under
      // load), so either note is right; the rows are checked all the same.
      {"RK", [](size_t i) { return i; }, ""},
  };
  for (const Order& o : orders) {
    SCOPED_TRACE(o.name);
    std::vector<std::vector<std::string>> stored;
    std::vector<bool> seen(n, false);
    for (size_t i = 0; i < n; ++i) {
      const size_t at = o.at(i);
      ASSERT_LT(at, n);
      ASSERT_FALSE(seen[at]);
      seen[at] = true;
      stored.push_back({sorted[at], "a" + std::to_string(at)});
    }
    ASSERT_NO_FATAL_FAILURE(Make(o.name, {{"K", 0}, {"A", 6}}, stored, {{"K", 0x20, {1}}}));
    for (const char* select : {"select f.v, f.f1, d3.x", "select f.v, f.f1, d1.a, d2.b, d3.x"}) {
      SCOPED_TRACE(select);
      const std::string q = std::string(select) + " from mylib.fr f, mylib." + o.name +
                            " d1, mylib.d2 d2, mylib.d3 d3 where f.f1 = d1.k and f.f2 = d2.k and f.fc = d3.c and "
                            "d1.a <> 'a9' and d2.b <= 60 and d3.x <= 6;";
      const auto want = Rows(q, 0, true, nullptr);
      ASSERT_GT(want.size(), 100u);
      std::string log;
      EXPECT_EQ(Rows(q, 0x10, false, &log), want);
      EXPECT_NE(log.find("STARJOIN using IN-SET strategy"), std::string::npos) << log;
      EXPECT_NE(log.find(std::string("DIMENSION=") + o.name + ": 300 KEYS " + o.note), std::string::npos) << log;
    }
  }
}

// IN-SET looks a phase-2 dimension of unique keys with a WHERE clause up
// before the dimensions of several rows a key: a fact row it rejects ends
// there, and the other dimensions are looked up for fewer fact rows.  The
// rows are the ordinary plan's; a dimension without a WHERE clause keeps
// its place.
TEST_F(StarRun, InSetLooksUpARejectingUniqueDimensionFirst) {
  ASSERT_NO_FATAL_FAILURE(Schema());
  // The fact table of the schema without an index on F2: D2 cannot give
  // an IN list and is looked up (phase 2).
  const char* fcs[] = {"ab", "abcd", "x", "y", "zz", "q"};
  std::vector<std::vector<std::string>> fact;
  for (int i = 0; i < 260; ++i)
    fact.push_back({std::to_string(1 + i % 6), std::to_string(1 + (i / 6) % 6), fcs[(i / 36) % 6],
                    std::to_string(i)});
  ASSERT_NO_FATAL_FAILURE(
      Make("FP", {{"F1", 0}, {"F2", 0}, {"FC", 4}, {"V", 0}}, fact, {{"F1", 0x20, {1}}, {"FC", 0x20, {3}}}));
  struct Case {
    const char* where;
    bool moved;  // D2 is looked up before D1
  };
  const Case cases[] = {
      {"d1.k <= 5 and d2.b <= 30 and d3.x <= 6", true},
      // Without a WHERE clause of its own D2 keeps its place.
      {"d1.k <= 5 and d3.x <= 6", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const std::string q = std::string("select f.v, d1.a, d2.b, d3.x from mylib.fp f, mylib.d1 d1, mylib.d2 d2, "
                                      "mylib.d3 d3 where f.f1 = d1.k and f.f2 = d2.k and f.fc = d3.c and ") +
                          c.where + ";";
    const auto want = Rows(q, 0, true, nullptr);
    ASSERT_FALSE(want.empty());
    std::string log;
    EXPECT_EQ(Rows(q, 0x10, false, &log), want);
    EXPECT_NE(log.find("STARJOIN using IN-SET strategy"), std::string::npos) << log;
    EXPECT_TRUE(log.find("MOVED TO PHASE2=(D2") != std::string::npos ||
                log.find("PHASE2: USING XIK LOOKUP FOR DIMENSION=D2") != std::string::npos)
        << log;
    const size_t d1 = log.find("DIM=D1 COL=F1"), d2 = log.find("DIM=D2 COL=F2");
    ASSERT_NE(d1, std::string::npos) << log;
    ASSERT_NE(d2, std::string::npos) << log;
    EXPECT_EQ(d2 < d1, c.moved) << log;
    if (c.moved) {
      // D1 is looked up only for the fact rows D2 keeps.
      const size_t at = log.find("DIMENSION=D1: LOOKUPS=");
      ASSERT_NE(at, std::string::npos) << log;
      const size_t hits = log.find("FACT HITS=");
      ASSERT_NE(hits, std::string::npos) << log;
      EXPECT_LT(atoll(log.c_str() + at + 22), atoll(log.c_str() + hits + 10)) << log;
    }
  }
}

// A dimension thread whose read fails: the failure is reported once, the
// statement fails, and every libref the join's threads assigned is gone.
TEST_F(StarRun, AFailingDimensionThreadFailsTheStatementOnce) {
  ASSERT_NO_FATAL_FAILURE(Schema());
  // A status whose message names what failed ("Libref %s is not
  // assigned."): the engine names it INJECTED.
  constexpr int32_t kFault = (int32_t)0x80040040;
  // D1 alone is read first (D2 and D3 are looked up), so the first row
  // read is its thread's.
  const std::string q = StarQuery("select f.v, d1.a, d2.b, d3.x", "d1.k <= 5");
  expect_ok_ = false;
  for (int64_t magic : {0x08, 0x10}) {
    SCOPED_TRACE(magic);
    const int32_t assigns = Block()->assigns.load(), deassigns = Block()->deassigns.load();
    before_ = [&] {
      Block()->fail_getn.skip = 0;
      Block()->fail_getn.status = kFault;
      xrmksub(1, "STALE", 5);  // the statement thread's own, older strings
    };
    std::string log;
    EXPECT_TRUE(Rows(q, magic, false, &log).empty());
    EXPECT_LT(gRunRc, 0) << log;
    EXPECT_EQ(Block()->fail_getn.status.load(), 0) << "the fault was met";
    const std::string once = "Dimension threads terminated with error";
    const size_t at = log.find(once);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(once, at + 1), std::string::npos) << log;
    // The failure is told in the words of the thread that met it, on the
    // driver's thread and on the statement's.
    EXPECT_NE(log.find("Libref INJECTED is not assigned."), std::string::npos) << log;
    EXPECT_EQ(log.find("STALE"), std::string::npos) << log;
    EXPECT_NE(gRunText.find("Libref INJECTED is not assigned."), std::string::npos) << gRunText;
    EXPECT_EQ(Block()->assigns.load() - assigns, Block()->deassigns.load() - deassigns)
        << "every libref of the threads is gone";
  }
  expect_ok_ = true;
  before_ = nullptr;
  Block()->fail_getn.status = 0;
}

// The statement stops reading after its first row (OUTOBS=1): the driver
// and the dimension threads end and the statement ends well.
TEST_F(StarRun, AStatementThatStopsEarlyEndsTheJoinsThreads) {
  ASSERT_NO_FATAL_FAILURE(Schema());
  const std::string q = StarQuery("select f.v, d1.a, d2.b, d3.x", "d1.k <= 5 and d2.b <= 60 and d3.x <= 6");
  // Also with the lookups answered from memory.
  for (int64_t magic : {0x08, 0x10, 0x08 | SQSS_MAGIC_MAPNOW, 0x10 | SQSS_MAGIC_MAPNOW}) {
    SCOPED_TRACE(magic);
    std::string log;
    EXPECT_EQ(Rows(q, magic, false, &log, 1).size(), 1u);
  }
}

// Tables named without their library are the default library's: the
// join's threads, which have no default library of their own, open them
// there too (before, the dimension threads failed with "Libref is not
// assigned").
TEST_F(StarRun, TablesNamedWithoutALibraryAreTheDefaultLibrarys) {
  ASSERT_NO_FATAL_FAILURE(Schema());
  std::string q = StarQuery("select f.v, d1.a, d2.b, d3.x", "d1.k <= 5 and d2.b <= 60 and d3.x <= 6");
  for (size_t at; (at = q.find("mylib.")) != std::string::npos;) q.erase(at, 6);
  xhdeflib("MYLIB   ");
  const auto want = Rows(q, 0, true, nullptr);
  EXPECT_FALSE(want.empty());
  for (int64_t magic : {0x08, 0x10}) {
    SCOPED_TRACE(magic);
    std::string log;
    EXPECT_EQ(Rows(q, magic, false, &log), want) << log;
    EXPECT_EQ(log.find("not assigned"), std::string::npos) << log;
  }
  xhdeflib("        ");
}

// Lookups answered from memory give the rows of the lookups through the
// key index, in the same order (where the fact rows come in one order):
// D4 (K with repeated keys and missing
// values ".", "._", Y) is joined on the fact column V, which has no index
// of its own, so that D4 is looked up with its WHERE clause under both
// strategies; filters that keep none, some and all of its rows.  The map
// is made at the first lookup (0x40), after the first lookups (default),
// or never (0x20).
TEST_F(StarRun, LookupsFromMemoryGiveTheRowsOfTheIndexInItsOrder) {
  ASSERT_NO_FATAL_FAILURE(Schema());
  const char* k4[] = {"8", "1", ".", "._", "3", ".", "8", "8", "150", "22", "22", "41", "43", "44", "._"};
  std::vector<std::vector<std::string>> d4;
  for (size_t i = 0; i < sizeof k4 / sizeof *k4; ++i) d4.push_back({k4[i], "y" + std::to_string(i + 1)});
  ASSERT_NO_FATAL_FAILURE(Make("D4", {{"K", 0}, {"Y", 4}}, d4, {{"K", 0x20, {1}}}));
  const std::string from = " from mylib.fact f, mylib.d1 d1, mylib.d4 d4 where f.f1 = d1.k and f.v = d4.k and d1.k <= 5";
  const std::string sel = "select f.f2, f.v, f.fc, d1.a, d4.y, d4.k";
  const std::string d4filters[] = {"", " and d4.y <> 'none'", " and d4.y in ('y2', 'y3', 'y7', 'y10', 'y15')",
                                   " and d4.y not in ('y1', 'y8')", " and d4.y = 'none'"};
  for (const std::string& w : d4filters) {
    SCOPED_TRACE(w);
    const std::string q = sel + from + w + ";";
    const std::vector<std::string> want = Rows(q, 0, true, nullptr);
    if (w.find("= 'none'") == std::string::npos) {
      EXPECT_FALSE(want.empty());
    }
    for (int64_t strategy : {0x08, 0x10}) {
      SCOPED_TRACE(strategy);
      std::string log;
      sorted_ = false;
      const std::vector<std::string> indexed = Rows(q, strategy | SQSS_MAGIC_INDEXLOOKUP, false, &log);
      EXPECT_NE(log.find("DIMENSION=D4: LOOKUPS THROUGH INDEX K (STARMAGIC"), std::string::npos) << log;
      EXPECT_NE(log.find("FROM MEMORY=NO"), std::string::npos) << log;
      EXPECT_EQ(log.find("LOOKUP MAP OF"), std::string::npos) << log;
      std::vector<std::string> s = indexed;
      std::sort(s.begin(), s.end());
      EXPECT_EQ(s, want);
      for (int64_t when : {SQSS_MAGIC_MAPNOW, 0}) {
        SCOPED_TRACE(when);
        log.clear();
        std::vector<std::string> got = Rows(q, strategy | when, false, &log);
        // IN-SET reads the fact rows in the order the engine's threads
        // return them: the order is compared under CARTESIAN only.
        if (strategy == 0x10) std::sort(got.begin(), got.end());
        EXPECT_EQ(got, strategy == 0x10 ? s : indexed);
        EXPECT_NE(log.find("DIMENSION=D4: LOOKUP MAP OF"), std::string::npos) << log;
        const size_t at = log.find("DIMENSION=D4: LOOKUPS=");
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_NE(log.find("FROM MEMORY=YES", at), std::string::npos) << log;
      }
      sorted_ = true;
    }
  }
}

// A dimension whose map would take more than the bound is looked up
// through its index; one whose map takes the bound exactly is held.
TEST_F(StarRun, ADimensionWhoseMapIsOverTheBoundIsLookedUpThroughTheIndex) {
  ASSERT_NO_FATAL_FAILURE(Schema());
  const std::string q = StarQuery("select f.v, d1.a, d2.b, d3.x", "d1.k <= 5");
  const std::vector<std::string> want = Rows(q, 0, true, nullptr);
  std::string log;
  EXPECT_EQ(Rows(q, 0x10 | SQSS_MAGIC_MAPNOW, false, &log), want);
  const std::string tag = "DIMENSION=D2: LOOKUPS FROM MEMORY AFTER 0 (MAP ";
  const size_t at = log.find(tag);
  ASSERT_NE(at, std::string::npos) << log;
  const int64_t bytes = atoll(log.c_str() + at + tag.size());
  ASSERT_GT(bytes, 0);
  struct Case {
    int64_t bound;
    bool held;
  } cases[] = {{bytes, true}, {bytes - 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    sqlstarmapbound(c.bound);
    for (int64_t strategy : {0x08, 0x10}) {
      log.clear();
      EXPECT_EQ(Rows(q, strategy | SQSS_MAGIC_MAPNOW, false, &log), want);
      EXPECT_EQ(log.find("DIMENSION=D2: LOOKUP MAP OF") != std::string::npos, c.held) << log;
      EXPECT_EQ(log.find("DIMENSION=D2: LOOKUPS THROUGH INDEX K (TOO LARGE") != std::string::npos, !c.held) << log;
    }
  }
  sqlstarmapbound(0);
}

// The inner tables of index joins answered from memory with the direct
// index of their numeric keys, or without it, give SQLite's rows and those
// of the probes through the index, compiled and interpreted (NOCODEGEN),
// with the map made at the first probe, after a quarter of the rows, or
// never, and of the same tables without indexes: keys 1..40 (several rows
// to some), keys 50 apart (the bits), negative keys, the 8-byte integers'
// extremes and 2^53, missing keys (no direct index), character keys with
// trailing blanks, plain and left joins.  The outer keys: hits, misses,
// halves, both zeros, missing values, the extremes.
TEST_F(StarRun, InnerMapsWithAndWithoutTheirDirectIndexGiveSqlitesRows) {
  auto texts = [](const std::vector<double>& v) {
    std::vector<std::string> t;
    for (double x : v) {
      char b[40];
      snprintf(b, sizeof b, "%.17g", x);
      t.push_back(b);
    }
    return t;
  };
  std::vector<double> dense, fifties, negative;
  for (int k = 1; k <= 40; ++k) dense.push_back(k);
  for (int k = 1; k <= 100; ++k) fifties.push_back(50.0 * k);
  for (int k = -20; k <= 20; ++k) negative.push_back(k);
  struct Keys {
    const char* table;
    std::vector<std::string> keys;
    const char* index;  // the map's note: "spans", "bits" or "" (none)
  } sets[] = {
      {"DENSE", texts(dense), "spans"},
      {"FIFTIES", texts(fifties), "bits"},
      {"NEGATIVE", texts(negative), "spans"},
      {"EXTREMES", {"-9223372036854775808", "-1", "0", "9007199254740992", "9223372036854775807"}, ""},
      {"MISSING", {".", "._", "1", "2", "3", "4"}, ""},
  };
  // Enough keys for the planner to probe the index.
  for (Keys& s : sets)
    if (!*s.index) {
      std::vector<std::string>& k = s.keys;
      for (int v = 3; v <= 30; ++v)
        if (std::find(k.begin(), k.end(), std::to_string(v)) == k.end()) k.push_back(std::to_string(v));
    }
  const std::vector<std::string> outer_keys = {
      "-9223372036854775808", "-20", "-7", "-1", "-0", "0", "0.5", "1", "2", "2.5", "3", "5", "7", "8", "39",
      "40", "41", "50", "51", "100", "150", "4950", "5000", "5050", "1e9", "9007199254740992",
      "9223372036854775807", ".", "._", "4", "4", "25"};
  const char* chars[] = {"c1", "c2  ", "c3", "", "c99", "c10   "};
  // A missing number is a value of its own kind in SQLite (each meets only
  // its own, as here).
  auto lite = [](const std::string& v) { return v == "." ? "-1000001" : v == "._" ? "-1000003" : v; };
  testkit::SqlOracle db;
  db.Exec("create table outt (id real, k real, c text);");
  std::vector<std::vector<std::string>> outer;
  for (size_t i = 0; i < outer_keys.size(); ++i) {
    const std::string c = chars[i % 6];
    outer.push_back({std::to_string(i + 1), outer_keys[i], c});
    std::string t = c;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    db.Exec("insert into outt values (" + std::to_string(i + 1) + ", " + lite(outer_keys[i]) + ", '" + t + "');");
  }
  ASSERT_NO_FATAL_FAILURE(Make("OUTT", {{"ID", 0}, {"K", 0}, {"C", 6}}, outer, {}));
  for (const Keys& s : sets) {
    std::vector<std::vector<std::string>> rows;
    const std::string lt = std::string(s.table);
    db.Exec("create table " + lt + " (k real, c text, w text);");
    for (size_t i = 0; i < s.keys.size(); ++i)
      for (size_t r = 0; r <= (i % 4 == 1 ? i % 3 : 0); ++r) {
        const std::string w = "w" + std::to_string(rows.size() + 1);
        const std::string c = "c" + std::to_string(i);
        rows.push_back({s.keys[i], c, w});
        db.Exec("insert into " + lt + " values (" + lite(s.keys[i]) + ", '" + c + "', '" + w + "');");
      }
    ASSERT_NO_FATAL_FAILURE(Make(s.table, {{"K", 0}, {"C", 6}, {"W", 6}}, rows, {{"K", 0x20, {1}}, {"C", 0x20, {2}}}));
    ASSERT_NO_FATAL_FAILURE(Make((std::string(s.table) + "X").c_str(), {{"K", 0}, {"C", 6}, {"W", 6}}, rows, {}));
  }
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  std::vector<std::string> runlog;
  gRunDbg = 0x20;
  gRunLog = &runlog;
  struct Restore {
    ~Restore() {
      sqxjndxmaptest(SQX_JNDX_MAP_AUTO, 0);
      gRunLog = nullptr;
      gRunDbg = 0;
    }
  } restore;
  for (const Keys& s : sets)
    for (const char* col : {"k", "c"})
      for (const char* join : {",", "left join"}) {
        const bool left = std::string(join) != ",";
        const std::string cond = std::string("a.") + col + " = b." + col;
        const std::string tail = left ? " on " + cond : " where " + cond;
        const std::string theirs = std::string("select a.id, b.w from outt a ") + join + " " + s.table + " b" + tail;
        auto ours = [&](const std::string& table) {
          return std::string("select a.id, b.w from mylib.outt a ") + join + " mylib." + table + " b" + tail + ";";
        };
        SCOPED_TRACE(ours(s.table));
        const std::vector<std::string> want = OracleTuples(db, theirs, {"ID", "W"}, {0, 6});
        ASSERT_FALSE(want.empty());
        int64_t n = -1;
        sqxjndxmaptest(SQX_JNDX_MAP_NEVER, 0);
        EXPECT_EQ(PrintedTuples(RunSelect(ours(std::string(s.table) + "X").c_str(), 0, &n)), want)
            << "without indexes";
        std::string steps;
        EXPECT_EQ(PrintedTuples(RunSelect(ours(s.table).c_str(), 0, &n, &steps)), want) << "through the index";
        EXPECT_NE(steps.find("sqxjndx"), std::string::npos) << steps;
        for (int32_t mode : {SQX_JNDX_MAP_FIRST, SQX_JNDX_MAP_AUTO})
          for (uint64_t opt : {uint64_t{0}, uint64_t{0x40}}) {
            SCOPED_TRACE(mode);
            SCOPED_TRACE(opt);
            sqxjndxmaptest(mode, 0);
            runlog.clear();
            EXPECT_EQ(PrintedTuples(RunSelect(ours(s.table).c_str(), opt, &n)), want);
            std::string log;
            for (const std::string& l : runlog) log += l + "\n";
            const size_t at = log.find("from memory");
            EXPECT_NE(at, std::string::npos) << log;
            const std::string note = std::string(col) == "k" && *s.index ? std::string(", direct index of ") + s.index
                                                                          : std::string(", direct index");
            EXPECT_EQ(log.find(note, at) != std::string::npos, std::string(col) == "k" && *s.index) << log;
          }
      }
}

}  // namespace ryxoengjoin_test
