// The parallel join over tables of the table engine ZAVADIZ: every join
// kind at every thread count, its units (modulo and range), and grouped
// joins computed by the join threads.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include "hsutil.h"
#include "ryxoengkit.h"

namespace ryxoengpllj_test {

using namespace ryxoengkit;

// One row of a table of the parallel-join tests: key K (number, or
// missing when `miss` is set: "." or ".A"), C a 6-character key, V a
// number.
struct KRow {
  double k;
  const char* c;
  double v;
  char miss = 0;  // 0: k is the number; '.' or 'A': the missing value
};

// The parallel join step of the plan.
SQLOP* JoinStep(SQL_GCB* gcb) {
  for (auto* u = static_cast<SQSTEP*>(gcb->steplist); u; u = u->next)
    if (u->fun == gcb->gfp.sqxjpll) return u->step;
  return nullptr;
}

// The rows the step hands out until its end (at most `most`), each as its
// bytes; *rc the last answer.
std::vector<std::string> Drain(SQLOP* join, size_t most = SIZE_MAX, int32_t* rc = nullptr) {
  SQSTEP* u = static_cast<SQSTEP*>(join->nodeinfo);
  std::vector<std::string> rows;
  int32_t r = 0;
  while (rows.size() < most && (r = sqxjpll(3, join, 0)) == 0) rows.emplace_back(u->buf, (size_t)u->bufleng);
  if (rc) *rc = r;
  std::sort(rows.begin(), rows.end());
  return rows;
}

class Pllj : public Eng {
 protected:
  void SetUp() override {
    Eng::SetUp();
    con_ = static_cast<SQPCONNECT*>(calloc(1, sizeof(SQPCONNECT)));
    con_->defeng = eng_;
  }
  void TearDown() override {
    Eng::TearDown();
    free(con_);
  }
  // The tables made from here on have no index segment size of their
  // own: read in segments of 4,096 rows, each of these tables is one
  // segment, and a read of it starts one evaluation thread instead of one
  // per 64 rows.  For the tests that compare the join's rows over many
  // queries, methods and thread counts, where those per-read threads,
  // started and ended again on every run, took most of the time.  The
  // tests that keep the small segments (the Merge method against SQLite,
  // the Modulo rounds, the Range windows and skips, the grouped aggregates
  // against SQLite, the failures) read through several evaluation threads
  // inside the join's threads with every method.
  void OneSegmentTables() { segsize_ = 0; }
  // Table `name` of the columns K, C and V with `rows` in stored order.
  void MakeKeyed(const char* name, const std::vector<KRow>& rows, int16_t clen = 6) {
    opentest::Defs d({{"K"}, {"C", DA_NSCHAR, clen, ""}, {"V"}});
    std::string buf(rows.size() * (size_t)d.rowlen, ' ');
    for (size_t i = 0; i < rows.size(); ++i) {
      char* row = &buf[i * (size_t)d.rowlen];
      double k = rows[i].k;
      if (rows[i].miss) {
        const char code[8] = {rows[i].miss == '.' ? '.' : rows[i].miss, 0, 0, 0, 0, 0, 0, 0};
        k = zrtdbl(code, 8);
      }
      memcpy(row, &k, 8);
      memcpy(row + 8, rows[i].c, strnlen(rows[i].c, (size_t)clen));
      if (clen > 6) memset(row + 8 + strnlen(rows[i].c, 6), 'w', (size_t)clen - strnlen(rows[i].c, 6));
      memcpy(row + 8 + clen, &rows[i].v, 8);
    }
    ASSERT_NO_FATAL_FAILURE(WriteTable(name, d, buf, (int32_t)rows.size()));
  }
  // The query's rows, sorted, with PLLJOIN (and CONCURRENCY `threads`)
  // or without; *steps the steps the run called.
  std::vector<std::vector<std::string>> Run(const char* query, bool pllj, int32_t threads = 1,
                                            std::string* steps = nullptr, std::string* log = nullptr) {
    SetUpRun(threads);
    std::vector<std::string> runlog;
    gRunLog = &runlog;
    int64_t n = -1;
    // The statement runs with the user TESTER, whose identity the join's
    // threads inherit (their librefs claim it).
    const std::string printed = RunAsTester(query, pllj ? 0x80000u : 0u, &n, steps);
    gBeforeRun = nullptr;
    gRunLog = nullptr;
    if (log)
      for (const std::string& l : runlog) *log += l + "\n";
    if (expect_ok_) {
      EXPECT_GE(gRunRc, 0);
    }
    auto rows = Tuples(printed);
    EXPECT_EQ(n, (int64_t)rows.size());
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // What the next RunSelect sets on its statement before the run: this
  // connection, CONCURRENCY `threads`, OUTOBS (outobs_), then before_.
  void SetUpRun(int32_t threads) {
    gBeforeRun = [con = con_, threads, outobs = outobs_, more = before_](SQL_GCB* gcb) {
      gcb->sqpcon = con;
      gcb->opt.concurrency = threads;
      if (outobs >= 0) gcb->opt.restriction.outobs = outobs;
      if (more) more(gcb);
    };
  }
  // The statement's parallel join run by `inside` before the statement's
  // own run: the join step opened on a row buffer of the test's own,
  // `inside` given the step and its handle, then the step ended; with
  // `quiet`, the statement's own run then reads nothing.
  void Observe(std::function<void(SQLOP*, SQXPLLJ*)> inside, bool quiet = true) {
    before_ = [inside, quiet](SQL_GCB* gcb) {
      SQLOP* j = JoinStep(gcb);
      ASSERT_NE(j, nullptr);
      SQSTEP* u = static_cast<SQSTEP*>(j->nodeinfo);
      std::vector<char> row((size_t)u->bufleng + 1);
      char* saved = u->buf;
      u->buf = row.data();
      const int32_t opened = sqxjpll(1, j, 0), started = sqxjpll(2, j, 0);
      EXPECT_EQ(opened, 0);
      EXPECT_EQ(started, 0);
      if (opened == 0 && started == 0) inside(j, static_cast<SQXPLLJ*>(u->stephook));
      EXPECT_EQ(sqxjpll(5, j, 0), 0);
      u->buf = saved;
      if (quiet) gcb->opt.plljmagic |= 0x10000;
    };
  }
  char eng_[9] = "ZAVADIZ ";
  SQPCONNECT* con_ = nullptr;
  int64_t outobs_ = -1;     // OUTOBS of the runs (-1: none)
  bool expect_ok_ = true;   // the runs must succeed
  std::function<void(SQL_GCB*)> before_;  // more work before each run
};

// Keys with many duplicates on both sides, keys only one side has, and
// missing keys of two kinds (which the plain join matches as values).
std::vector<KRow> Dups(int n, int mod, int seed, bool missing) {
  std::vector<KRow> rows;
  // 60 character keys, one of them blank.
  static const std::vector<std::string> kC = [] {
    std::vector<std::string> c{""};
    for (int i = 1; i < 60; ++i) c.push_back("c" + std::to_string(i * 37 % 101));
    return c;
  }();
  for (int i = 0; i < n; ++i) {
    KRow r{(double)((i * 7 + seed) % mod), kC[(size_t)((i * 3 + seed) % 60)].c_str(), (double)(seed * 100000 + i)};
    if (missing && i % 50 == 3) r.miss = '.';
    if (missing && i % 77 == 5) r.miss = 'A';
    rows.push_back(r);
  }
  return rows;
}

// The join kinds the parallel join takes, each a test of its own (so that
// the program's shards share them out: the seven in one test were the
// longest shard under ThreadSanitizer).
struct JoinQuery {
  const char* text;  // %s: the tables' suffix
  bool inner;        // only inner joins run on more than one thread
  const char* name;
};

// Shown by name in the test's messages.
void PrintTo(const JoinQuery& q, std::ostream* os) { *os << q.name; }

class PlljKinds : public Pllj, public ::testing::WithParamInterface<JoinQuery> {};

// Every join kind the parallel join takes gives the rows of the plain
// join, at 1, 2, 4 and 8 threads, over keys with duplicates on both sides,
// missing keys and empty tables; the parallel step runs in each.
TEST_P(PlljKinds, EveryJoinKindGivesThePlainJoinsRowsAtEveryThreadCount) {
  OneSegmentTables();
  struct Data {
    const char* suffix;
    std::vector<KRow> a, b;
  } data[] = {
      {"1", Dups(1100, 100, 1, true), Dups(1030, 120, 2, true)},
      {"2", Dups(30, 6, 3, true), Dups(20, 9, 4, false)},
      {"3", {}, Dups(1100, 10, 5, false)},
      {"4", Dups(1100, 10, 6, false), {}},
  };
  const JoinQuery& qt = GetParam();
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  for (const Data& d : data) {
    SCOPED_TRACE(d.suffix);
    ASSERT_NO_FATAL_FAILURE(MakeKeyed((std::string("TA") + d.suffix).c_str(), d.a));
    ASSERT_NO_FATAL_FAILURE(MakeKeyed((std::string("TB") + d.suffix).c_str(), d.b));
    char q[200];
    snprintf(q, sizeof q, qt.text, d.suffix, d.suffix);
    SCOPED_TRACE(q);
    const auto plain = Run(q, false);
    std::vector<int32_t> counts = qt.inner ? std::vector<int32_t>{1, 2, 4, 8} : std::vector<int32_t>{1, 4};
    for (int32_t threads : counts) {
      SCOPED_TRACE(threads);
      std::string steps, log;
      const auto par = Run(q, true, threads, &steps, &log);
      EXPECT_NE(steps.find("sqxjpll"), std::string::npos) << log;
      ASSERT_EQ(par.size(), plain.size()) << log;
      EXPECT_TRUE(par == plain) << log;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlljKinds,
    ::testing::Values(
        JoinQuery{"select a.k, a.v, b.v, b.c from mylib.ta%s a, mylib.tb%s b where a.k = b.k;", true, "where_k"},
        JoinQuery{"select a.k, a.v, b.v from mylib.ta%s a inner join mylib.tb%s b on a.k = b.k;", true, "inner_k"},
        JoinQuery{"select a.c, a.v, b.c, b.v from mylib.ta%s a, mylib.tb%s b where a.c = b.c;", true, "where_c"},
        JoinQuery{"select a.v, b.v from mylib.ta%s a, mylib.tb%s b where a.c = b.c and b.k = a.k;", true,
                  "where_c_k"},
        JoinQuery{"select a.k, a.v, b.k, b.v from mylib.ta%s a left join mylib.tb%s b on a.k = b.k;", false, "left"},
        JoinQuery{"select a.k, a.v, b.k, b.v from mylib.ta%s a right join mylib.tb%s b on a.k = b.k;", false,
                  "right"},
        JoinQuery{"select a.k, a.v, b.k, b.v from mylib.ta%s a full join mylib.tb%s b on a.k = b.k;", false, "full"}),
    [](const ::testing::TestParamInfo<JoinQuery>& info) { return std::string(info.param.name); });

// TA and TB of rows `a` and `b` (no missing keys: SQLite's NULL would
// never match) in SQLite.
void LiteKeyed(testkit::SqlOracle& lite, const std::vector<KRow>& a, const std::vector<KRow>& b) {
  lite.Exec("create table ta(k real, c text, v real)");
  lite.Exec("create table tb(k real, c text, v real)");
  for (const auto* t : {&a, &b})
    for (const KRow& r : *t)
      lite.Exec(std::string("insert into ") + (t == &a ? "ta" : "tb") + " values(" + std::to_string(r.k) + ", '" +
                r.c + "', " + std::to_string(r.v) + ")");
}

// `q` without its library names, as SQLite takes it.
std::string Unqualified(std::string q) {
  for (size_t at; (at = q.find("mylib.")) != std::string::npos;) q.erase(at, 6);
  return q;
}

// The same joins against SQLite on data without missing keys (SQLite's
// NULL never matches), the keys written either way round.
TEST_F(Pllj, InnerAndOuterJoinsAgreeWithSqlite) {
  const auto a = Dups(1100, 30, 7, false);
  const auto b = Dups(1040, 45, 8, false);
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", a));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", b));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  testkit::SqlOracle lite;
  LiteKeyed(lite, a, b);
  const char* queries[] = {
      "select a.k, a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;",
      "select a.k, a.v, b.v from mylib.ta a, mylib.tb b where b.k = a.k;",
      "select a.k, a.v, b.v from mylib.ta a left join mylib.tb b on a.k = b.k;",
  };
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    std::string sql = Unqualified(q);
    std::vector<std::vector<std::string>> want;
    lite.Each(sql, {}, [&](sqlite3_stmt* st) {
      std::vector<std::string> row;
      for (int k = 0; k < sqlite3_column_count(st); ++k) {
        char num[40];
        if (sqlite3_column_type(st, k) == SQLITE_NULL)
          snprintf(num, sizeof num, "nan");
        else
          snprintf(num, sizeof num, "%g", sqlite3_column_double(st, k));
        row.emplace_back(num);
      }
      want.push_back(row);
    });
    std::sort(want.begin(), want.end());
    std::string log;
    auto got = Run(q, true, 4, nullptr, &log);
    for (auto& row : got)
      for (auto& v : row)
        if (v == "." || v == "-nan") v = "nan";
    ASSERT_EQ(got.size(), want.size()) << log;
    EXPECT_TRUE(got == want) << log;
  }
}

// Keys 0 and -0 are one value: both rows of a meet the 0 of b.
TEST_F(Pllj, ZeroAndNegativeZeroAreOneKey) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", {{0.0, "p", 1}, {-0.0, "q", 2}}));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", {{0.0, "r", 3}}));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  const char* q = "select a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;";
  const auto par = Run(q, true, 2);
  EXPECT_EQ(par.size(), 2u);
  EXPECT_EQ(par, Run(q, false));
}

// Groups larger than a thread's group buffer (rows of some 2,000 bytes
// keep 32 of them in memory) are spilled and still give every pairing
// once, when one side spills and when both do.
TEST_F(Pllj, GroupsThatSpillGiveEveryPairingOnce) {
  std::vector<KRow> a, b;
  std::string wide(2000, 'w');
  for (int i = 0; i < 1100; ++i) a.push_back({(double)(i < 70 ? 1 : i), "", (double)i});
  for (int i = 0; i < 90; ++i) b.push_back({(double)(i < 45 ? 1 : i < 50 ? 2 : 1000 + i), "", (double)(5000 + i)});
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", a, 2000));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", b, 2000));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  for (const char* q : {"select a.v, b.v, a.c, b.c from mylib.ta a, mylib.tb b where a.k = b.k;",
                        "select a.v, b.v, b.c from mylib.ta a, mylib.tb b where a.k = b.k;",
                        "select a.v, b.v, a.c from mylib.ta a left join mylib.tb b on a.k = b.k;"}) {
    SCOPED_TRACE(q);
    const auto plain = Run(q, false);
    for (int32_t threads : {1, 3}) {
      std::string log;
      const auto par = Run(q, true, threads, nullptr, &log);
      ASSERT_EQ(par.size(), plain.size()) << log;
      EXPECT_TRUE(par == plain) << log;
    }
  }
  // The groups went to spill files of this process ("ryxopllj_<pid>.*" in
  // the work path, the temporary directory here: TMPDIR, else /var/tmp),
  // which are gone once the join ends.
  char prefix[40];
  snprintf(prefix, sizeof prefix, "ryxopllj_%8.8X.", (unsigned)getpid());
  char tmp[1025];
  const int tmplen = hstmpdir((int)sizeof tmp, tmp);
  const std::string work(tmp, (size_t)(tmplen > 0 ? tmplen : 0));
  auto spills = [&]() {
    int n = 0;
    if (DIR* d = opendir(work.c_str())) {
      while (struct dirent* e = readdir(d)) n += strncmp(e->d_name, prefix, strlen(prefix)) == 0;
      closedir(d);
    }
    return n;
  };
  int64_t spilled = -1;
  int after_term = -1;
  before_ = [&](SQL_GCB* gcb) {
    SQLOP* j = JoinStep(gcb);
    ASSERT_NE(j, nullptr);
    SQSTEP* u = static_cast<SQSTEP*>(j->nodeinfo);
    std::vector<char> row((size_t)u->bufleng + 1);
    char* saved = u->buf;
    u->buf = row.data();
    EXPECT_EQ(sqxjpll(1, j, 0), 0);
    EXPECT_EQ(sqxjpll(2, j, 0), 0);
    EXPECT_EQ(sqxjpll(3, j, 0), 0);
    Drain(j);
    spilled = static_cast<SQXPLLJ*>(u->stephook)->spillbytes;
    EXPECT_EQ(sqxjpll(5, j, 0), 0);
    after_term = spills();
    u->buf = saved;
  };
  Run("select a.v, b.v, a.c, b.c from mylib.ta a, mylib.tb b where a.k = b.k;", true, 1);
  before_ = nullptr;
  EXPECT_GT(spilled, 0);
  EXPECT_EQ(after_term, 0);
  EXPECT_EQ(spills(), 0);
}

// A consumer that stops after one row: the join's threads stop without a
// failure and the statement ends normally.
TEST_F(Pllj, AConsumerThatStopsAfterOneRowEndsTheJoinQuietly) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(3000, 5, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(2000, 5, 2, false)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  outobs_ = 1;
  std::string log;
  const auto par = Run("select a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;", true, 4, nullptr, &log);
  outobs_ = -1;
  EXPECT_EQ(par.size(), 1u) << log;
  EXPECT_EQ(log.find("RYXO_ERROR"), std::string::npos) << log;
}

// A rewind after a partial read and after a whole one gives the whole
// result again: replayed from the pool when it holds the whole result,
// computed again when it does not (producers waiting for room do not hold
// the rewind up).  A join without rows answers the end again.
TEST_F(Pllj, AReopenGivesTheWholeResultAgainWhetherItFitsThePoolOrNot) {
  std::vector<KRow> a, b;
  // The outer rows (b) end before the inner ones: every run reads the
  // outer buffers to their end.
  for (int i = 0; i < 1100; ++i) a.push_back({(double)(i % 40), "", (double)i});
  for (int i = 0; i < 60; ++i) b.push_back({(double)(i % 30), "", (double)(9000 + i)});
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", a, 2000));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", b, 2000));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TE", {}, 2000));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    const char* query;
    bool fits;     // the result fits the pool: a rewind replays it
    size_t rows;
  } cases[] = {
      {"select a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;", true, 1660},
      {"select a.v, b.v, a.c from mylib.ta a, mylib.tb b where a.k = b.k;", false, 1660},
      {"select a.v, b.v from mylib.ta a, mylib.te b where a.k = b.k;", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Observe([&](SQLOP* j, SQXPLLJ* p) {
      int32_t rc = 0;
      const auto all = Drain(j, SIZE_MAX, &rc);
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(all.size(), c.rows);
      for (size_t partial : {(size_t)0, (size_t)7, (size_t)SIZE_MAX}) {
        SCOPED_TRACE(partial);
        EXPECT_EQ(sqxjpll(9, j, 0), 0);
        EXPECT_EQ(p->drvrunning != 0, !c.fits) << "a result the pool holds is replayed, not computed again";
        if (partial && partial != SIZE_MAX) Drain(j, partial);
        if (partial && partial != SIZE_MAX) {
          EXPECT_EQ(sqxjpll(9, j, 0), 0);
        }
        EXPECT_EQ(Drain(j), all);
      }
    }, false);
    Run(c.query, true, 1);
    before_ = nullptr;
  }
}

// Set-up figures: operand 0 of the key belongs to table 0 whichever way
// the query writes it; a symbol map naming a column that neither source
// selects fails the set-up with 0x8001000f; actions outside the protocol
// fail with -3 and 0x8001000f.
TEST_F(Pllj, TheSetUpOrientsTheKeysAndRefusesWhatItCannotPlace) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(40, 5, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(30, 5, 2, false)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  before_ = [&](SQL_GCB* gcb) {
    SQLOP* j = JoinStep(gcb);
    ASSERT_NE(j, nullptr);
    SQSTEP* u = static_cast<SQSTEP*>(j->nodeinfo);
    auto* p = static_cast<SQXPLLJ*>(u->stephook);
    ASSERT_EQ(sqxjpll(1, j, 0), 0);
    SQLOP* eq = sqwget(j, 2) ? sqwget(j, 2) : sqwget(j, 3);
    ASSERT_EQ(eq->code, SQL_CEQ);
    SQLDS* t0 = sqwget(sqlgetsrc(sqwget(j, 1), 0), 1)->u.tleaf.ds;
    EXPECT_EQ(sqwget(eq, 0)->u.symleaf.sym->u.var.ds, t0);
    EXPECT_EQ(p->tbl[0].jsympp[0]->u.var.ds, t0);
    EXPECT_EQ(sqxjpll(5, j, 0), 0);
    for (int32_t action : {6, 7, 8}) {
      gcb->srcrc = 0;
      EXPECT_EQ(sqxjpll(action, j, 0), -3);
      EXPECT_EQ(gcb->srcrc, (int32_t)0x8001000f);
    }
    // A column of table 0 that its source does not select.
    SQLSYM* saved = u->xsym[0].sym;
    SQLSYM other = *saved;
    other.var = 99;
    u->xsym[0].sym = &other;
    gcb->srcrc = 0;
    EXPECT_EQ(sqxjpll(1, j, 0), -3);
    EXPECT_EQ(gcb->srcrc, (int32_t)0x8001000f);
    EXPECT_EQ(sqxjpll(5, j, 0), 0);
    u->xsym[0].sym = saved;
  };
  Run("select b.v, a.v from mylib.ta a, mylib.tb b where b.k = a.k;", true, 2);
  before_ = nullptr;
}

// Count-only joins multiply group sizes: groups of 50,000 and 60,000 rows
// add 3,000,000,000 without forming a row.
TEST_F(Pllj, ACountOnlyJoinMultipliesTheGroupSizes) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", std::vector<KRow>(50000, KRow{7, "a", 1})));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", std::vector<KRow>(60000, KRow{7, "b", 2})));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  before_ = [&](SQL_GCB* gcb) {
    SQLOP* j = JoinStep(gcb);
    ASSERT_NE(j, nullptr);
    auto* p = static_cast<SQXPLLJ*>(static_cast<SQSTEP*>(j->nodeinfo)->stephook);
    PlljSetFlags(p, PLLJ_COUNTONLY);
    ASSERT_EQ(sqxjpll(1, j, 0), 0);
    ASSERT_EQ(sqxjpll(2, j, 0), 0);
    pthread_join(p->plljtid, nullptr);
    p->drvrunning = 0;
    EXPECT_EQ(PlljGlobrc(p), 0);
    EXPECT_EQ(p->count, 3000000000.0);
    EXPECT_EQ(sqxjpll(5, j, 0), 0);
    PlljClearFlags(p, PLLJ_COUNTONLY);
    // The statement's own run reads both tables as empty.
    gcb->opt.plljmagic |= 0x10000;
  };
  for (int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    EXPECT_TRUE(Run("select a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;", true, threads).empty());
  }
  before_ = nullptr;
}

// A table that declares an order it does not keep: the thread that meets
// key "." after key 5 stops the join with message 636 (667 without an
// alias), also while the other threads wait for the next outer rows; the
// statement fails and nothing hangs.
TEST_F(Pllj, ATableOutOfItsDeclaredOrderFailsTheJoin) {
  auto keyed = [](int n, int bad) {
    std::vector<KRow> rows;
    for (int i = 0; i < n; ++i) rows.push_back({(double)i, "", (double)i});
    if (bad >= 0) rows[(size_t)bad].miss = '.';
    return rows;
  };
  auto declare = [&](const char* mem) {
    XO_FID* f = nullptr;
    ASSERT_EQ(OpenMode("MYLIB", mem, XO_UPDATE, &f), 0);
    int32_t byk[] = {1};
    XO_SORT_ORDER so{};
    memset(so.collate, ' ', 8);
    so.flags = 0x80;  // declared, not validated
    so.count = 1;
    so.list = byk;
    ASSERT_EQ(xoinfo(f, 57, &so), 0);
    ASSERT_EQ(xoclose(f, 0), 0);
  };
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  // The outer table (in order, the other not) and an inner table (both in
  // order, the smaller outer).
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TO", keyed(3000, 2000)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TU", Dups(1500, 3000, 3, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TI", keyed(1100, 600)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TS", keyed(1050, -1)));
  ASSERT_NO_FATAL_FAILURE(declare("to"));
  ASSERT_NO_FATAL_FAILURE(declare("ti"));
  ASSERT_NO_FATAL_FAILURE(declare("ts"));
  struct Case {
    const char* query;
    const char* message;
  } cases[] = {
      {"select x.v, y.v from mylib.to x, mylib.tu y where x.k = y.k;", "(alias x) are not in the order"},
      {"select to.v, tu.v from mylib.to, mylib.tu where to.k = tu.k;", ".TO are not in the order"},
      {"select x.v, y.v from mylib.ti x, mylib.ts y where x.k = y.k;", "(alias x) are not in the order"},
  };
  expect_ok_ = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    for (int32_t threads : {1, 4}) {
      SCOPED_TRACE(threads);
      std::string log, steps;
      Run(c.query, true, threads, &steps, &log);
      EXPECT_NE(steps.find("sqxjpll"), std::string::npos);
      EXPECT_LT(gRunRc, 0) << log;
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
  }
  expect_ok_ = true;
}

// A read that fails in the driver or in one join thread (the others may
// wait for the next outer rows) fails the statement with that status;
// every thread ends and every libref the threads assigned goes.
TEST_F(Pllj, AReadFailureFailsTheStatementAndLeavesNothing) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(3000, 40, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(2500, 40, 2, false)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  constexpr int32_t kFault = (int32_t)0x80040040;  // "Libref %s is not assigned."
  expect_ok_ = false;
  for (int32_t skip : {0, 1, 700, 2000, 4000}) {
    for (int32_t threads : {1, 4}) {
      SCOPED_TRACE(skip);
      SCOPED_TRACE(threads);
      const int32_t assigns = Block()->assigns.load(), deassigns = Block()->deassigns.load();
      before_ = [&](SQL_GCB* gcb) {
        Block()->fail_getn.skip = skip;
        Block()->fail_getn.status = kFault;
        xrmksub(1, "STALE", 5);  // the statement thread's own, older strings
        (void)gcb;
      };
      std::string log;
      const auto rows = Run("select a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;", true, threads, nullptr, &log);
      EXPECT_LT(gRunRc, 0) << log;
      // The reply names what failed in the join thread's words.
      EXPECT_NE(gRunText.find("Libref INJECTED is not assigned."), std::string::npos) << gRunText;
      EXPECT_EQ(Block()->fail_getn.status.load(), 0) << "the fault was met";
      EXPECT_EQ(Block()->assigns.load() - assigns, Block()->deassigns.load() - deassigns)
          << "every libref of the threads is gone";
    }
  }
  expect_ok_ = true;
  before_ = nullptr;
  Block()->fail_getn.status = 0;
}

// The method report shows the join's step and, below it, its two tables
// (with their aliases when they have one); the scans it reads itself are
// no steps of the plan.
TEST_F(Pllj, TheMethodReportShowsTheJoinsTables) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(20, 5, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(20, 5, 2, false)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  std::string prep;
  gPrepLog = &prep;
  gRunDbg = 0x4000 | SQL_DBG_GENERIC;  // _METHOD
  Run("select a.v, tb.v from mylib.ta a, mylib.tb where a.k = tb.k;", true, 2);
  gRunDbg = 0;
  gPrepLog = nullptr;
  const size_t join = prep.find("sqxjpll");
  ASSERT_NE(join, std::string::npos) << prep;
  EXPECT_NE(prep.find("sqxsrc ( [MYLIB].TA (alias = a) )", join), std::string::npos) << prep;
  EXPECT_NE(prep.find("sqxsrc ( [MYLIB].TB )", join), std::string::npos) << prep;
  EXPECT_EQ(prep.find("sqxsrc ("), prep.find("sqxsrc ( [MYLIB].TA (alias")) << prep;
}

// ------------------------------------------------- Range and Modulo methods

// The key of a row as stored (a missing value from its code).
double KeyOf(const KRow& r) {
  if (!r.miss) return r.k;
  const char code[8] = {r.miss == '.' ? '.' : r.miss, 0, 0, 0, 0, 0, 0, 0};
  return zrtdbl(code, 8);
}

bool IsMissing(double v) {
  uint64_t b = 0;
  memcpy(&b, &v, 8);
  return (b >> 48) == 0xFFFF;
}

// Rows for the differentials: duplicates on both sides, keys only one
// side has, missing keys of two kinds, negative keys, 1.234 and 1.239 (one
// Modulo unit), -5 and 5 (one unit), keys on the cuts of the join indexes
// below (20, 40) and beyond their outer ranges.
std::vector<KRow> Mixed(int n, int seed) {
  static const double kKeys[] = {-5, 5, 1.234, 1.239, -0.5, 0, 2, 3.5, 7, 10, 20, 40, 20.5, 39.99, 41,
                                 -100, 250, 33, 12, 18, 25, 30, 35, 45, 60};
  std::vector<KRow> rows;
  const int nk = (int)std::size(kKeys);
  for (int i = 0; i < n; ++i) {
    KRow r{kKeys[(i * 7 + seed) % nk], i % 3 ? "x" : "y", (double)(seed * 100000 + i)};
    if (i % 13 == seed % 13) r.k = 1000 + seed * 10 + i % 4;  // only this side
    if (i % 17 == 4) r.miss = '.';
    if (i % 29 == 6) r.miss = 'A';
    rows.push_back(r);
  }
  return rows;
}

class PlljUnits : public Pllj {
 protected:
  // A join index of TA(K) and TB(K) (the members `a` and `b` of the
  // library), with ranges split at `cuts`: range i holds the keys above
  // cut i-1 up to cut i, the first also the missing keys and those below,
  // the last those above.  The table listed first (`first`, 0 for `a`)
  // gets bounds that meet (the low bound of a range is the high bound of
  // the one before); the other its keys' own least and greatest.  The
  // rows of a table whose `stored` is set are in key order: each range
  // gets their row window.
  void WriteIndex(const char* a, const std::vector<KRow>& ra, const char* b, const std::vector<KRow>& rb,
                  const std::vector<double>& cuts, int first, std::array<bool, 2> stored = {false, false},
                  bool stale = false) {
    const int n = (int)cuts.size() + 1;
    const std::vector<KRow>* rows[2] = {&ra, &rb};
    const char* names[2] = {a, b};
    keys_.assign((size_t)n * 4, 0.0);
    ranges_.assign((size_t)n, IX_JRNGINF{});
    auto rangeof = [&](double k) {
      if (IsMissing(k)) return 0;
      int r = 0;
      while (r < n - 1 && k > cuts[(size_t)r]) ++r;
      return r;
    };
    for (int e = 0; e < 2; ++e) {
      const int t = e == 0 ? first : 1 - first;  // the table of entry e
      std::vector<std::vector<double>> in((size_t)n);
      std::vector<std::pair<int64_t, int64_t>> win((size_t)n, {0, -1});
      for (size_t i = 0; i < rows[t]->size(); ++i) {
        const double k = KeyOf((*rows[t])[i]);
        const int r = rangeof(k);
        in[(size_t)r].push_back(k);
        auto& w = win[(size_t)r];
        if (w.second < w.first) w.first = (int64_t)i + 1;
        w.second = (int64_t)i + 1;
      }
      for (int r = 0; r < n; ++r) {
        IX_JRNGINF& g = ranges_[(size_t)r];
        g.nlng = 8;
        g.ntype = 1;
        IX_JTBLINF& ti = g.tinf[e];
        auto& ks = in[(size_t)r];
        std::sort(ks.begin(), ks.end(), [](double x, double y) { return PlljCompareKey(nullptr, 1, (char*)&x, 8, (char*)&y, 8) < 0; });
        std::vector<double> distinct = ks;
        distinct.erase(std::unique(distinct.begin(), distinct.end(),
                                   [](double x, double y) { return memcmp(&x, &y, 8) == 0; }),
                       distinct.end());
        ti.d.nrows = (int32_t)ks.size();
        ti.d.nkeys = (int32_t)distinct.size();
        ti.d.flags = stored[(size_t)t] ? 1 : 0;
        ti.d.startobs = stored[(size_t)t] && !ks.empty() ? win[(size_t)r].first : 0;
        ti.d.endobs = stored[(size_t)t] && !ks.empty() ? win[(size_t)r].second : 0;
        double lo = r > 0 ? cuts[(size_t)r - 1] : (ks.empty() ? cuts.empty() ? 0 : cuts[0] : ks.front());
        double hi = r < n - 1 ? cuts[(size_t)r] : (ks.empty() ? cuts.empty() ? 0 : cuts.back() : ks.back());
        if (e == 1 && !ks.empty()) {  // the other table: its own keys' bounds
          lo = ks.front();
          hi = ks.back();
        }
        double* at = &keys_[(size_t)r * 4 + (size_t)e * 2];
        at[0] = lo;
        at[1] = hi;
        ti.min = &at[0];
        ti.max = &at[1];
      }
      if (!stored[(size_t)t]) continue;
    }
    IX_JRNGDEF_T d;
    memset(&d, 0, sizeof d);
    DA_FID* fids[2] = {nullptr, nullptr};
    libtest::LibReq req(dir_.path());
    DA_LIB* lp = nullptr;
    ASSERT_GE(dagtlib(req.get(), &lp), 0);
    for (int e = 0; e < 2; ++e) {
      const int t = e == 0 ? first : 1 - first;
      const std::string mem = names[t];
      memset(d.tbl[e].ds.name, ' ', U_SNAMELEN);
      memcpy(d.tbl[e].ds.name, mem.data(), mem.size());
      d.tbl[e].ds.len = (int16_t)mem.size();
      memset(d.tbl[e].col.name, ' ', U_SNAMELEN);
      d.tbl[e].col.name[0] = 'K';
      d.tbl[e].col.len = 1;
      DA_OPNSTR o = testkit::DataRequest(mem, DA_OMINPUT);
      PSTOKEN owner = testkit::TestToken("tester", "staff");
      memcpy(o.owner_token, owner.tok, sizeof owner.tok);
      ASSERT_EQ(lp->mt.openfid(lp, &o, &fids[e]), 0);
      d.tbl[e].fidp = fids[e];
    }
    d.nranges = n;
    d.rngtbl = ranges_.data();
    // Without its tables' dates the index is as if written before they
    // last changed.
    if (stale) d.tbl[0].fidp = d.tbl[1].fidp = nullptr;
    IX_JIDXHDL* h = nullptr;
    ASSERT_EQ(ix_creat_jidx(&d, dir_.path().data(), (int32_t)dir_.path().size(), &h), 0);
    ASSERT_EQ(ix_write_jidx(h, &d), 0);
    ASSERT_EQ(ix_close_jidx(h), 0);
    for (DA_FID* f : fids) ASSERT_EQ(f->head.mt.closefid(f), 0);
    EXPECT_EQ(dafrlib(lp), 0);
  }
  // The handle and step of the statement's parallel join (in before_).
  static SQXPLLJ* Handle(SQL_GCB* gcb) {
    SQLOP* j = JoinStep(gcb);
    return j ? static_cast<SQXPLLJ*>(static_cast<SQSTEP*>(j->nodeinfo)->stephook) : nullptr;
  }
  // The rows (each as its bytes, sorted) that the parallel join of `q`
  // hands out, prepared with PLLJMAGIC `magic` and run on `threads`; the
  // method it took in *kind.  The statement's own run then reads nothing.
  std::vector<std::string> Joined(const char* q, int32_t magic, int32_t threads, sqlpllj_t* kind) {
    std::vector<std::string> rows;
    *kind = SQLPLLJ_NONE;
    gRunPlljMagic = magic;
    Observe([&](SQLOP* j, SQXPLLJ* p) {
      int32_t rc = 0;
      rows = Drain(j, SIZE_MAX, &rc);
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(PlljGlobrc(p), 0);
      *kind = p->kind;
    });
    Run(q, true, threads);
    before_ = nullptr;
    gRunPlljMagic = 0;
    return rows;
  }
  std::vector<double> keys_;
  std::vector<IX_JRNGINF> ranges_;
};

// The queries of the differentials: every join kind, the preserved table
// given first and second; `kind` tells which rows a brute-force join
// keeps: 0 inner, 1 a's unmatched too, 2 b's, 3 both.
struct UnitQuery {
  const char* text;
  int kind;
} const kUnitQueries[] = {
    {"select a.k, a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;", 0},
    {"select a.k, a.v, b.v from mylib.ta a, mylib.tb b where b.k = a.k;", 0},
    {"select a.k, a.v, b.k, b.v from mylib.ta a left join mylib.tb b on a.k = b.k;", 1},
    {"select a.k, a.v, b.k, b.v from mylib.ta a right join mylib.tb b on a.k = b.k;", 2},
    {"select a.k, a.v, b.k, b.v from mylib.tb b left join mylib.ta a on b.k = a.k;", 2},
    {"select a.k, a.v, b.k, b.v from mylib.ta a full join mylib.tb b on a.k = b.k;", 3},
};

// The rows of a brute-force join of a and b on K (missing keys meet
// missing keys of the same kind, 0 meets -0).
size_t BruteRows(const std::vector<KRow>& a, const std::vector<KRow>& b, int kind) {
  auto same = [](double x, double y) {
    if (IsMissing(x) || IsMissing(y)) return memcmp(&x, &y, 8) == 0;
    return x == y;
  };
  size_t n = 0;
  std::vector<bool> bmatched(b.size(), false);
  for (const KRow& ra : a) {
    size_t m = 0;
    for (size_t i = 0; i < b.size(); ++i)
      if (same(KeyOf(ra), KeyOf(b[i]))) {
        ++m;
        bmatched[i] = true;
      }
    n += m ? m : (kind & 1) ? 1 : 0;
  }
  if (kind & 2)
    for (bool x : bmatched) n += x ? 0 : 1;
  return n;
}

// The Modulo method gives the Merge method's rows and the brute-force
// join's count for every join kind, unit count and thread count, missing
// keys (which go to unit 0) and keys that share a unit included.
TEST_F(PlljUnits, ModuloGivesTheMergeMethodsRows) {
  OneSegmentTables();
  const auto a = Mixed(500, 1), b = Mixed(450, 2);
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", a));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", b));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    int32_t magic, threads;
  } cases[] = {{300, 1}, {316, 4}, {302, 8}, {307, 3}};
  for (const UnitQuery& q : kUnitQueries) {
    SCOPED_TRACE(q.text);
    sqlpllj_t kind = SQLPLLJ_NONE;
    const auto merge = Joined(q.text, 200, 1, &kind);
    EXPECT_EQ(kind, SQLPLLJ_MERGE);
    EXPECT_EQ(merge.size(), BruteRows(a, b, q.kind));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.magic);
      SCOPED_TRACE(c.threads);
      const auto par = Joined(q.text, c.magic, c.threads, &kind);
      EXPECT_EQ(kind, SQLPLLJ_MODULO);
      ASSERT_EQ(par.size(), merge.size());
      EXPECT_TRUE(par == merge);
    }
  }
}

// Units and threads as run: 316 with CONCURRENCY 4 runs 16 units on 4
// threads, 302 with 8 two units on two threads, 307 with 3 seven units on
// 3 threads (the last round of one unit releases the two waiting
// threads); every unit is joined once, and the rounds are waited for.
TEST_F(PlljUnits, ModuloRunsItsUnitsInRounds) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Mixed(400, 1)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Mixed(300, 2)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    int32_t magic, threads, units, nthreads;
  } cases[] = {{300, 4, 4, 4}, {316, 4, 16, 4}, {302, 8, 2, 2}, {307, 3, 7, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magic);
    int32_t units = -1, nthreads = -1, joined = 0;
    gRunPlljMagic = c.magic;
    Observe([&](SQLOP* j, SQXPLLJ* p) {
      Drain(j);
      units = p->nunits;
      nthreads = p->nthreads;
      for (int32_t k = 0; k < p->nthreads; ++k) joined += p->tcbp[k].units;
      EXPECT_EQ(p->work_done, p->nunits);
    });
    Run("select a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;", true, c.threads);
    EXPECT_EQ(units, c.units);
    EXPECT_EQ(nthreads, c.nthreads);
    EXPECT_EQ(joined, c.units);
  }
  before_ = nullptr;
  gRunPlljMagic = 0;
}

// A read failure in one Modulo thread while the others wait at the round
// barrier: the statement fails with that status, every thread ends and
// every libref the threads assigned goes.
TEST_F(PlljUnits, AModuloThreadsFailureReleasesTheBarrier) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(3000, 40, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(2500, 40, 2, false)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  constexpr int32_t kFault = (int32_t)0x80077799;
  expect_ok_ = false;
  for (int32_t skip : {0, 3, 500, 2000, 4000}) {
    SCOPED_TRACE(skip);
    const int32_t assigns = Block()->assigns.load(), deassigns = Block()->deassigns.load();
    gRunPlljMagic = 316;
    before_ = [&](SQL_GCB*) {
      Block()->fail_getn.skip = skip;
      Block()->fail_getn.status = kFault;
    };
    std::string log;
    Run("select a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;", true, 4, nullptr, &log);
    EXPECT_LT(gRunRc, 0) << log;
    EXPECT_EQ(Block()->fail_getn.status.load(), 0) << "the fault was met";
    size_t n = 0;
    for (size_t at = 0; (at = log.find("Parallel Join Thread Unrecoverable Error", at)) != std::string::npos; ++at) ++n;
    EXPECT_LE(n, 1u) << log;
    EXPECT_EQ(Block()->assigns.load() - assigns, Block()->deassigns.load() - deassigns);
  }
  expect_ok_ = true;
  before_ = nullptr;
  gRunPlljMagic = 0;
  Block()->fail_getn.status = 0;
}

// The Range method gives the Merge method's rows and the brute-force
// join's count for every join kind, with either table listed first in the
// join index, the preserved table given first and second, at 1 to 8
// threads; keys on the cuts, missing keys and keys beyond the outer ranges
// appear once.
TEST_F(PlljUnits, RangeGivesTheMergeMethodsRows) {
  OneSegmentTables();
  const auto a = Mixed(500, 1), b = Mixed(450, 2);
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", a));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", b));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  // The Merge method's rows, taken while the tables have no join index.
  std::vector<std::vector<std::string>> merged;
  for (const UnitQuery& q : kUnitQueries) {
    sqlpllj_t kind = SQLPLLJ_NONE;
    merged.push_back(Joined(q.text, 0, 1, &kind));
    EXPECT_EQ(kind, SQLPLLJ_MERGE);
    EXPECT_EQ(merged.back().size(), BruteRows(a, b, q.kind)) << q.text;
  }
  for (int first : {0, 1}) {
    SCOPED_TRACE(first);
    ASSERT_NO_FATAL_FAILURE(WriteIndex("TA", a, "TB", b, {1.5, 20, 40}, first));
    for (size_t k = 0; k < std::size(kUnitQueries); ++k) {
      const UnitQuery& q = kUnitQueries[k];
      SCOPED_TRACE(q.text);
      sqlpllj_t kind = SQLPLLJ_NONE;
      const auto& merge = merged[k];
      for (int32_t threads : {1, 2, 4, 8}) {
        SCOPED_TRACE(threads);
        const auto par = Joined(q.text, 0, threads, &kind);
        EXPECT_EQ(kind, SQLPLLJ_RANGE);
        ASSERT_EQ(par.size(), merge.size());
        EXPECT_TRUE(par == merge);
      }
    }
  }
}

// Tables stored in key order are read through each range's row window,
// checked for their order as they are read.
TEST_F(PlljUnits, RangeReadsStoredRowsThroughTheirWindows) {
  auto a = Mixed(600, 3), b = Mixed(500, 4);
  auto less = [](const KRow& x, const KRow& y) {
    const double kx = KeyOf(x), ky = KeyOf(y);
    return PlljCompareKey(nullptr, 1, (const char*)&kx, 8, (const char*)&ky, 8) < 0;
  };
  std::stable_sort(a.begin(), a.end(), less);
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", a));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", b));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  std::vector<std::vector<std::string>> merged;
  for (const UnitQuery& q : kUnitQueries) {
    sqlpllj_t kind = SQLPLLJ_NONE;
    merged.push_back(Joined(q.text, 0, 1, &kind));
  }
  ASSERT_NO_FATAL_FAILURE(WriteIndex("TA", a, "TB", b, {0, 10, 30}, 1, {true, false}));
  for (size_t k = 0; k < std::size(kUnitQueries); ++k) {
    const UnitQuery& q = kUnitQueries[k];
    SCOPED_TRACE(q.text);
    sqlpllj_t kind = SQLPLLJ_NONE;
    const auto& merge = merged[k];
    const auto par = Joined(q.text, 0, 3, &kind);
    EXPECT_EQ(kind, SQLPLLJ_RANGE);
    EXPECT_EQ(par.size(), BruteRows(a, b, q.kind));
    EXPECT_TRUE(par == merge);
  }
}

// A join index of 3 ranges with CONCURRENCY 8 runs 3 join threads; an
// inner join skips a range where a table's own WHERE is false for every
// key of the range (k > 100 over a range whose highest key is 50), a left
// join preserving that table still reads it.
TEST_F(PlljUnits, RangeUnitsThreadsAndSkips) {
  std::vector<KRow> a, b, a100;
  for (int i = 1; i <= 2001; ++i) a.push_back({(double)i, "a", (double)i});
  for (int i = 1; i <= 2001; i += 2) b.push_back({(double)i, "b", (double)(10000 + i)});
  for (const KRow& r : a)
    if (r.k > 100) a100.push_back(r);
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", a));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", b));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  ASSERT_NO_FATAL_FAILURE(WriteIndex("TA", a, "TB", b, {50, 1050}, 0));
  struct Seen {
    int32_t nthreads = -1, units = 0, skipped = 0;
    size_t rows = 0;
    sqlpllj_t kind = SQLPLLJ_NONE;
  };
  auto observe = [&](const char* q, Seen* seen) {
    Observe([seen](SQLOP* j, SQXPLLJ* p) {
      seen->rows = Drain(j).size();
      seen->nthreads = p->nthreads;
      seen->kind = p->kind;
      for (int32_t k = 0; k < p->nthreads; ++k) {
        seen->units += p->tcbp[k].units;
        seen->skipped += p->tcbp[k].skipped;
      }
    });
    Run(q, true, 8);
    before_ = nullptr;
  };
  Seen all, where, left;
  observe("select a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;", &all);
  EXPECT_EQ(all.kind, SQLPLLJ_RANGE);
  EXPECT_EQ(all.nthreads, 3);
  EXPECT_EQ(all.units, 3);
  EXPECT_EQ(all.skipped, 0);
  EXPECT_EQ(all.rows, BruteRows(a, b, 0));
  observe("select a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k and a.k > 100;", &where);
  EXPECT_EQ(where.kind, SQLPLLJ_RANGE);
  EXPECT_EQ(where.units, 2);
  EXPECT_EQ(where.skipped, 1);
  EXPECT_EQ(where.rows, BruteRows(a100, b, 0));
  observe("select a.v, b.v from mylib.ta a left join mylib.tb b on a.k = b.k where a.k > 100;", &left);
  EXPECT_EQ(left.kind, SQLPLLJ_RANGE);
  EXPECT_EQ(left.units, 3);
  EXPECT_EQ(left.skipped, 0);
  EXPECT_EQ(left.rows, BruteRows(a100, b, 1));
}

// A range of more than 1,000 distinct keys of a table is read through a
// set the planner resolves without an index (code 383), one of 1,000 or
// fewer through a plain set (380); both give the join's rows.
TEST_F(PlljUnits, ARangeOfManyKeysIsASetPlannedWithoutAnIndex) {
  std::vector<KRow> a, b;
  for (int i = 1; i <= 2001; ++i) a.push_back({(double)i, "a", (double)i});
  for (int i = 1; i <= 2001; i += 2) b.push_back({(double)i, "b", (double)(10000 + i)});
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", a));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", b));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  // The last range (the one a single thread reads last) holds 1,001 keys
  // of TA, then 1,000.
  struct Case {
    double cut;
    int16_t code;
  } cases[] = {{1000, SQL_STNX}, {1001, SQL_SET}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    ASSERT_NO_FATAL_FAILURE(WriteIndex("TA", a, "TB", b, {c.cut}, 0));
    int16_t code = -1;
    size_t rows = 0;
    Observe([&](SQLOP* j, SQXPLLJ* p) {
      rows = Drain(j).size();
      const int32_t t = p->tbl[0].ds->memlen == 2 && p->tbl[0].ds->mem[1] == 'A' ? 0 : 1;
      code = sqwget(p->tbl[t].unit[0], 1)->code;
      EXPECT_EQ(PlljGlobrc(p), 0);
    });
    Run("select a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;", true, 1);
    before_ = nullptr;
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(rows, BruteRows(a, b, 0));
  }
}

// A join index written before a table changed is stale: the join takes
// the Merge method with the warning and gives the same rows.
TEST_F(PlljUnits, AStaleJoinIndexFallsBackToMerge) {
  const auto a = Mixed(300, 1), b = Mixed(300, 2);
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", a));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", b));
  ASSERT_NO_FATAL_FAILURE(WriteIndex("TA", a, "TB", b, {10}, 0, {false, false}, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  const char* q = "select a.k, a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;";
  std::string prep;
  gPrepLog = &prep;
  sqlpllj_t kind = SQLPLLJ_NONE;
  const auto par = Joined(q, 0, 4, &kind);
  gPrepLog = nullptr;
  EXPECT_NE(prep.find("Parallel Join Index is stale, needs rebuilding"), std::string::npos) << prep;
  EXPECT_EQ(kind, SQLPLLJ_MERGE);
  EXPECT_EQ(par.size(), BruteRows(a, b, 0));
}

// ------------------------------------------------------------ grouped parallel join

// Grouped queries over a join of two tables, computed by the join threads
// (the XPJN step) when PLLJOIN is on.
class PgbJoin : public PlljUnits {
 protected:
  // The printed rows of a query, in their order; *steps the steps that
  // ran, *log the planning trace (_PLAN) and the run's log lines.
  std::string Rows(const char* q, bool pllj, int32_t threads, std::string* steps = nullptr,
                   std::string* log = nullptr) {
    std::string prep;
    gPrepLog = &prep;
    gRunDbg = log ? 0x20 : 0;
    SetUpRun(threads);
    std::vector<std::string> runlog;
    gRunLog = &runlog;
    gRunRc = 0;
    int64_t n = -1;
    bool returned = false;
    // The connection's library is the default of the work members.
    const std::string printed = RunAsTester(q, pllj ? 0x80000u : 0u, &n, steps, nullptr, deflib_, &returned);
    gBeforeRun = nullptr;
    gRunLog = nullptr;
    gPrepLog = nullptr;
    gRunDbg = 0;
    if (log) {
      *log += prep;
      for (const std::string& l : runlog) *log += l + "\n";
    }
    returned_ = returned;
    EXPECT_TRUE(returned) << "the statement thread ended inside the run";
    if (!mayFail_) {
      EXPECT_GE(gRunRc, 0) << q;
    }
    return printed;
  }
  // The default library of the statement thread (blanks: none).
  const char* deflib_ = "MYLIB   ";
  // Whether the next runs may fail (else a failure is a test failure);
  // whether the last one's thread came back from it.
  bool mayFail_ = false;
  bool returned_ = false;
  // The XPJN step of the plan and its descriptor.
  static sqlpgb_t* Descriptor(SQL_GCB* gcb, SQSTEP** step = nullptr) {
    for (auto* u = static_cast<SQSTEP*>(gcb->steplist); u; u = u->next)
      if (memcmp(u->name, "sqxxpjn", 7) == 0 && u->stephook) {
        if (step) *step = u;
        return static_cast<sqlpgb_t*>(u->stephook);
      }
    return nullptr;
  }
  // The rejection reasons of a planning trace, one a line.
  static std::string Reasons(const std::string& log) {
    std::string r;
    for (size_t at = log.find("+--Reason="); at != std::string::npos; at = log.find("+--Reason=", at + 1))
      r += log.substr(at + 10, log.find('\n', at) - at - 10) + "\n";
    return r;
  }
};

// Each grouped join gives, through the join threads, the rows of the
// ordinary plan (PLLJOIN off): inner, left, right and full joins, with and
// without HAVING, ORDER BY and a post-join filter, over keys with
// duplicates and missing values, at 1, 2 and 4 threads.
TEST_F(PgbJoin, GroupedJoinsGiveTheOrdinaryPlansRows) {
  OneSegmentTables();
  const auto ta = Dups(300, 40, 1, true), tb = Dups(260, 50, 2, true);
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", ta));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", tb));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TE", {}));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    const char* query;
    bool ordered;  // compared in the printed order
  } cases[] = {
      {"select a.c, count(*) as n, sum(b.v) as s, avg(b.v) as m, min(a.v) as lo, max(b.c) as hi "
       "from mylib.ta a, mylib.tb b where a.k = b.k group by a.c;",
       false},
      {"select b.c, a.k, count(b.v) as n, sum(a.v) as s from mylib.ta a inner join mylib.tb b on a.k = b.k "
       "group by b.c, a.k having count(*) > 1;",
       false},
      {"select a.c, sum(b.v) as s, count(b.k) as n, nmiss(b.v) as m from mylib.ta a left join mylib.tb b "
       "on a.k = b.k group by a.c;",
       false},
      {"select b.c, sum(a.v) as s, count(*) as n from mylib.ta a right join mylib.tb b on a.k = b.k "
       "group by b.c;",
       false},
      {"select a.c, b.c, count(*) as n from mylib.ta a full join mylib.tb b on a.k = b.k group by a.c, b.c;",
       false},
      {"select a.c, max(b.v) as m from mylib.ta a, mylib.tb b where a.k = b.k group by a.c order by 2 desc, 1;",
       true},
      {"select a.c, count(*) as n from mylib.ta a, mylib.tb b where a.k = b.k group by a.c "
       "having sum(b.v) > 2000000 order by a.c desc;",
       true},
      {"select a.c, sum(b.v) as s from mylib.ta a left join mylib.tb b on a.k = b.k where b.v > a.v "
       "group by a.c;",
       false},
      {"select a.c, count(*) as n, sum(a.v) as s from mylib.ta a full join mylib.tb b on a.k = b.k "
       "where a.v < b.v + 100000 or b.c = 'c3' group by a.c;",
       false},
      // Filters whose nodes keep state (a LIKE pattern, a concatenation
      // buffer): each join thread evaluates a copy of its own.
      {"select a.c, count(*) as n from mylib.ta a left join mylib.tb b on a.k = b.k "
       "where b.c like 'c1%' or a.v > b.v group by a.c;",
       false},
      {"select b.c, count(*) as n from mylib.ta a full join mylib.tb b on a.k = b.k "
       "where a.c || b.c like '%3%' group by b.c;",
       false},
      {"select count(*) as n, sum(b.v) as s, min(a.c) as lo from mylib.ta a, mylib.tb b where a.k = b.k;", false},
      {"select count(*) as n from mylib.ta a, mylib.tb b where a.k = b.k;", false},
      {"select count(*) as n from mylib.ta a left join mylib.tb b on a.k = b.k;", false},
      {"select count(*) as n from mylib.ta a, mylib.tb b where a.k = b.k and a.c = b.c;", false},
      {"select a.c, count(*) as n from mylib.ta a, mylib.te b where a.k = b.k group by a.c;", false},
      {"select a.c, count(*) as n from mylib.ta a left join mylib.te b on a.k = b.k group by a.c;", false},
      // Inside a larger query.
      {"select x.c, x.v from mylib.tb x where x.v > (select avg(b.v) from mylib.ta a, mylib.tb b "
       "where a.k = b.k);",
       false},
      {"select x.c, x.v from mylib.ta x where x.c in (select a.c from mylib.ta a, mylib.tb b "
       "where a.k = b.k group by a.c having count(*) > 3);",
       false},
      {"select d.c, d.n, d.s from (select a.c, count(*) as n, sum(b.v) as s from mylib.ta a left join mylib.tb b "
       "on a.k = b.k group by a.c) as d where d.n > 2 order by d.s, d.c;",
       true},
  };
  std::vector<std::string> off;
  for (const Case& c : cases) {
    off.push_back(Rows(c.query, false, 1));
    ASSERT_FALSE(Tuples(off.back()).empty() && !strstr(c.query, "mylib.te")) << c.query << off.back();
  }
  // Each method: Merge, Modulo (PLLJMAGIC 300), then Range once a join
  // index of TA and TB exists (an inner join of the two keyed tables takes
  // it; the others go on to Merge).
  for (sqlpllj_t method : {SQLPLLJ_MERGE, SQLPLLJ_MODULO, SQLPLLJ_RANGE}) {
    SCOPED_TRACE(method);
    if (method == SQLPLLJ_RANGE) {
      ASSERT_NO_FATAL_FAILURE(WriteIndex("TA", ta, "TB", tb, {10, 20, 30}, 0));
    }
    std::set<int> kinds;
    gRunPlljMagic = method == SQLPLLJ_MODULO ? 300 : 0;
    before_ = [&](SQL_GCB* gcb) {
      if (sqlpgb_t* pgb = Descriptor(gcb)) kinds.insert(static_cast<SQXPLLJ*>(pgb->pllj)->kind);
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.query);
      for (int32_t threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        std::string steps, log;
        const std::string on = Rows(c.query, true, threads, &steps, &log);
        EXPECT_NE(steps.find("sqxxpjn"), std::string::npos) << log;
        EXPECT_EQ(steps.find("sqxjm"), std::string::npos) << steps;
        auto got = Tuples(on), want = Tuples(off[i]);
        if (!c.ordered) {
          std::sort(got.begin(), got.end());
          std::sort(want.begin(), want.end());
        }
        EXPECT_EQ(got, want) << log;
      }
    }
    before_ = nullptr;
    gRunPlljMagic = 0;
    EXPECT_EQ(kinds.count(method), 1u) << "the method ran";
  }
}

// COUNT, SUM, AVG, MIN and MAX of grouped joins against SQLite, over
// groups of equal keys larger than the join's group buffer (wide rows: the
// groups spill to files) and keys only one side has.
TEST_F(PgbJoin, AggregatesAgreeWithSqliteAlsoWhenGroupsSpill) {
  std::vector<KRow> a, b;
  static const char* kC[] = {"p", "q", "r", "s"};
  for (int i = 0; i < 400; ++i) a.push_back({(double)(i < 90 ? 1 : i % 37), kC[i % 4], (double)(i * 3 % 101)});
  for (int i = 0; i < 150; ++i) b.push_back({(double)(i < 60 ? 1 : i % 41 + 3), kC[i % 3], (double)(i * 7 % 53)});
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", a, 2000));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", b, 2000));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  testkit::SqlOracle lite;
  LiteKeyed(lite, a, b);
  const char* queries[] = {
      "select a.c, count(*) as n, sum(b.v) as s, avg(a.v) as m, min(b.v) as lo, max(a.v) as hi "
      "from mylib.ta a, mylib.tb b where a.k = b.k group by a.c;",
      "select a.k, count(b.k) as n, sum(b.v) as s from mylib.ta a left join mylib.tb b on a.k = b.k group by a.k;",
      "select b.c, count(*) as n, max(a.v) as hi from mylib.ta a, mylib.tb b where a.k = b.k "
      "group by b.c having count(*) > 1000;",
      "select count(*) as n, sum(a.v) as s from mylib.ta a, mylib.tb b where a.k = b.k;",
  };
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    std::string sql = Unqualified(q);
    sql.pop_back();
    std::vector<std::vector<std::string>> want = LiteRows(lite, sql);
    std::sort(want.begin(), want.end());
    for (int32_t threads : {1, 3}) {
      std::string steps, log;
      auto got = Tuples(Rows(q, true, threads, &steps, &log));
      EXPECT_NE(steps.find("sqxxpjn"), std::string::npos) << log;
      for (auto& row : got)
        for (std::string& v : row) {
          // The wide key column is its letter padded with w.
          const size_t end = v.find_last_not_of(v.size() > 1 && v[1] == 'w' ? 'w' : ' ');
          v.erase(end == std::string::npos ? 0 : end + 1);
          if (v == "-nan" || v == "nan") v = ".";
        }
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want) << log;
    }
  }
}

// COUNT(*) alone over a join is one row with the count, 0 when no row
// matches; a filter after the join that rejects every joined row leaves
// no group.
TEST_F(PgbJoin, CountsAndEmptyResults) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(500, 20, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(300, 25, 2, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TC", {{1000, "x", 1}, {1001, "y", 2}}));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    const char* query;
    std::vector<std::vector<std::string>> want;  // empty: the ordinary plan's rows
  } cases[] = {
      {"select count(*) as n from mylib.ta a, mylib.tb b where a.k = b.k;", {}},
      {"select count(*) as n from mylib.ta a, mylib.tc b where a.k = b.k;", {{"0"}}},
      // The filter after an outer join goes with the join threads; it
      // rejects every joined row.
      {"select count(*) as n from mylib.ta a left join mylib.tb b on a.k = b.k where a.v > b.v + 1e9;", {{"0"}}},
      {"select a.c, count(*) as n from mylib.ta a left join mylib.tb b on a.k = b.k where a.v > b.v + 1e9 "
       "group by a.c;",
       {}},
      {"select count(*) as n from mylib.ta a left join mylib.tb b on a.k = b.k where a.v < b.v + 150000;", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto want = c.want;
    if (want.empty()) want = Tuples(Rows(c.query, false, 1));
    for (int32_t threads : {1, 4}) {
      std::string steps, log;
      const auto got = Tuples(Rows(c.query, true, threads, &steps, &log));
      EXPECT_NE(steps.find("sqxxpjn"), std::string::npos) << log;
      EXPECT_EQ(got, want) << log;
    }
  }
  EXPECT_EQ(Tuples(Rows(cases[0].query, false, 1)).size(), 1u);
  EXPECT_TRUE(Tuples(Rows(cases[3].query, false, 1)).empty());
  const auto some = Tuples(Rows(cases[4].query, false, 1));
  ASSERT_EQ(some.size(), 1u);
  EXPECT_NE(some[0][0], "0");
}

// A one-sided outer join keeps the rows of the table its tag names: the
// FROM list's second source gives lrjidx 1, the first 0; both give the
// ordinary plan's unmatched rows.
TEST_F(PgbJoin, TheOneSidedJoinPreservesTheNamedSource) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(200, 30, 1, true)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(90, 45, 2, true)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    const char* query;
    int32_t lrjidx;
  } cases[] = {
      {"select a.c, count(b.k) as n, count(*) as m from mylib.ta a left join mylib.tb b on a.k = b.k group by a.c;",
       0},
      {"select b.c, count(a.k) as n, count(*) as m from mylib.ta a right join mylib.tb b on a.k = b.k group by b.c;",
       1},
      {"select b.c, count(a.k) as n from mylib.tb b left join mylib.ta a on a.k = b.k group by b.c;", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    int32_t lrjidx = -1;
    before_ = [&](SQL_GCB* gcb) {
      sqlpgb_t* pgb = Descriptor(gcb);
      ASSERT_NE(pgb, nullptr);
      auto* p = static_cast<SQXPLLJ*>(pgb->pllj);
      PlljPrepareRun(p, pgb->join, PllJoinDrvrFinPgb, 1);
      lrjidx = p->lrjidx;
      EXPECT_EQ(PlljFlags(p) & (PLLJ_INNER | PLLJ_FULL | PLLJ_ONESIDED), (uint32_t)PLLJ_ONESIDED);
    };
    std::string steps;
    const auto got = Tuples(Rows(c.query, true, 2, &steps));
    before_ = nullptr;
    EXPECT_EQ(lrjidx, c.lrjidx);
    EXPECT_NE(steps.find("sqxxpjn"), std::string::npos);
    auto want = Tuples(Rows(c.query, false, 1));
    auto sorted = got;
    std::sort(sorted.begin(), sorted.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted, want);
  }
}

// Aggregates without an alias are numbered among the aggregate columns
// only; the single-table form numbers them among all columns.
TEST_F(PgbJoin, GeneratedNamesCountTheAggregateColumns) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(50, 10, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(40, 10, 2, false)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  auto names = [&](const char* q) {
    std::vector<std::string> out;
    before_ = [&](SQL_GCB* gcb) {
      SQSTEP* u = nullptr;
      ASSERT_NE(Descriptor(gcb, &u), nullptr);
      for (int32_t i = 0; i < u->xsymn; ++i)
        out.emplace_back(u->xsym[i].sym->name, (size_t)u->xsym[i].sym->namelen);
    };
    Rows(q, true, 2);
    before_ = nullptr;
    return out;
  };
  EXPECT_EQ(names("select a.c, sum(b.v), a.k, max(a.v) from mylib.ta a, mylib.tb b where a.k = b.k "
                  "group by a.c, a.k;"),
            (std::vector<std::string>{"C", "_TEMG001", "K", "_TEMG002"}));
  EXPECT_EQ(names("select a.c, sum(b.v) as s, a.k, max(a.v) from mylib.ta a, mylib.tb b where a.k = b.k "
                  "group by a.c, a.k;"),
            (std::vector<std::string>{"C", "s", "K", "_TEMG002"}));
}

// What the join form declines is planned the ordinary way, with the
// reason traced.
TEST_F(PgbJoin, DeclinedQueriesRunTheOrdinaryWay) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(60, 10, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(50, 10, 2, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TC", Dups(40, 10, 3, false)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    const char* query;
    bool pllj;
    const char* reason;
  } cases[] = {
      {"select a.c, count(*) as n from mylib.ta a, mylib.tb b where a.k = b.k group by a.c;", false,
       "Parallel JOIN rejected"},
      {"select a.c, count(*) as n from mylib.ta a, mylib.tb b, mylib.tc c where a.k = b.k and b.k = c.k "
       "group by a.c;",
       true, "FROM child count"},
      {"select a.c, sum(b.v) as s from mylib.ta a left join mylib.tb b on a.k = b.k "
       "where case when b.v > 3 then 1 else 0 end = 1 group by a.c;",
       true, "Non-RYXO OTRJ post-join where clause"},
      {"select a.c, sum(b.v) as s from mylib.ta a, mylib.tb b where a.k = b.k "
       "and case when b.v > a.v then 1 else 0 end = 1 group by a.c;",
       true, nullptr},
      {"select x.c, x.v from mylib.tc x where x.v > (select sum(b.v) from mylib.ta a, mylib.tb b "
       "where a.k = b.k and a.k = x.k);",
       true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::string steps, log;
    const std::string on = Rows(c.query, c.pllj, 2, &steps, &log);
    EXPECT_EQ(steps.find("sqxxpjn"), std::string::npos) << log;
    if (c.reason) {
      EXPECT_NE(Reasons(log).find(c.reason), std::string::npos) << Reasons(log);
    }
    auto got = Tuples(on), want = Tuples(Rows(c.query, false, 1));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << log;
  }
}

// A table with a WHERE clause of its own is joined by the grouped form
// too (the Merge method hands the clause to the table's reads) and gives
// the ordinary plan's groups.
TEST_F(PgbJoin, ATableWithItsOwnWhereTakesTheGroupedForm) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(60, 10, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(50, 10, 2, false)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  const char* q = "select a.c, sum(b.v) as s from mylib.ta a, mylib.tb b where a.k = b.k and b.v > 3 group by a.c;";
  std::string steps, log;
  auto got = Tuples(Rows(q, true, 2, &steps, &log)), want = Tuples(Rows(q, false, 1));
  EXPECT_NE(steps.find("sqxxpjn"), std::string::npos) << log;
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want) << log;
  EXPECT_FALSE(got.empty());
}

// A grouped row as long as the step's row but laid out otherwise (a
// hidden HAVING aggregate lengthens the record, the step aligns its
// number) is moved column by column.
TEST_F(PgbJoin, ARecordOfTheRowsLengthButAnotherLayoutIsMovedByColumn) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", {{1, "a", 1}, {1, "b", 2}, {2, "a", 3}, {3, "c", 4}, {2, "c", 5}}, 1));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", {{1, "Q", 10}, {2, "R", 20}, {2, "S", 30}, {3, "T", 40}}, 7));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  const char* q = "select a.c, sum(b.v) as s from mylib.ta a, mylib.tb b where a.k = b.k group by a.c "
                  "having min(b.c) > 'A';";
  int64_t bufleng = -1;
  GS_MainRec_t m{};
  before_ = [&](SQL_GCB* gcb) {
    SQSTEP* u = nullptr;
    sqlpgb_t* pgb = Descriptor(gcb, &u);
    ASSERT_NE(pgb, nullptr);
    bufleng = u->bufleng;
    m = pgb->parsel.mrec;
  };
  std::string steps;
  auto got = Tuples(Rows(q, true, 2, &steps));
  before_ = nullptr;
  ASSERT_NE(steps.find("sqxxpjn"), std::string::npos);
  EXPECT_EQ(m.projlen, 9);
  EXPECT_EQ(m.reclen, 16);
  EXPECT_EQ(bufleng, 16) << "the row's length equals the grouped record's";
  std::sort(got.begin(), got.end());
  const std::vector<std::vector<std::string>> want = {{"a", "60"}, {"b", "10"}, {"c", "90"}};
  EXPECT_EQ(got, want);
}

// A join thread that fails mid-run fails the statement with its status:
// nothing hangs, the threads' librefs are gone, and the pools and the
// group-by handle are freed (AddressSanitizer).
TEST_F(PgbJoin, AJoinThreadFailureFailsTheStatementAndLeavesNothing) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(3000, 40, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(2500, 40, 2, false)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  constexpr int32_t kFault = (int32_t)0x80040040;  // "Libref %s is not assigned."
  for (const char* q : {"select a.c, count(*) as n, sum(b.v) as s from mylib.ta a, mylib.tb b where a.k = b.k "
                        "group by a.c;",
                        "select count(*) as n from mylib.ta a, mylib.tb b where a.k = b.k;"}) {
    for (int32_t skip : {0, 700, 4000}) {
      for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(q);
        SCOPED_TRACE(skip);
        SCOPED_TRACE(threads);
        const int32_t assigns = Block()->assigns.load(), deassigns = Block()->deassigns.load();
        before_ = [&](SQL_GCB*) {
          Block()->fail_getn.skip = skip;
          Block()->fail_getn.status = kFault;
          xrmksub(1, "STALE", 5);  // the statement thread's own, older strings
        };
        std::string steps, log;
        mayFail_ = true;
        Rows(q, true, threads, &steps, &log);
        mayFail_ = false;
        before_ = nullptr;
        EXPECT_LT(gRunRc, 0) << log;
        EXPECT_NE(gRunText.find("Libref INJECTED is not assigned."), std::string::npos) << gRunText;
        EXPECT_NE(steps.find("sqxxpjn"), std::string::npos);
        EXPECT_EQ(Block()->fail_getn.status.load(), 0) << "the fault was met";
        EXPECT_EQ(Block()->assigns.load() - assigns, Block()->deassigns.load() - deassigns)
            << "every libref of the threads is gone";
      }
    }
  }
  Block()->fail_getn.status = 0;
}

// A grouped column the joined row does not hold ends the init with the
// join's assertion line and 0x8001000f; an action the step does not serve
// fails with 0x8001000f.
TEST_F(PgbJoin, WhatTheStepCannotPlaceOrServeFails) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(50, 10, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(40, 10, 2, false)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  int32_t unserved = 0, status = 0;
  before_ = [&](SQL_GCB* gcb) {
    SQSTEP* u = nullptr;
    sqlpgb_t* pgb = Descriptor(gcb, &u);
    ASSERT_NE(pgb, nullptr);
    unserved = sqxxpjn(12, u->step, 0);
    status = gcb->srcrc;
    gcb->srcrc = 0;
    auto* stray = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
    stray->symtype = SQL_SYM_VAR;
    pgb->parsel.coldscts[0].colsym = stray;
  };
  std::string steps, log;
  mayFail_ = true;
  Rows("select a.c, sum(b.v) as s from mylib.ta a, mylib.tb b where a.k = b.k group by a.c;", true, 2, &steps,
       &log);
  mayFail_ = false;
  before_ = nullptr;
  EXPECT_EQ(unserved, -3);
  EXPECT_EQ((uint32_t)status, 0x8001000fu);
  EXPECT_LT(gRunRc, 0);
  EXPECT_NE(log.find("PARALLELJOIN: ASSERTION FAILED: FILE=sqlplljpgb"), std::string::npos) << log;
}

// A grouped join of the ordinary plan whose sort pages out to the dump
// file: with the statement thread's default library (a connection's) it
// gives the rows of the join threads; on a thread with no library to hold
// the dump file it fails with the open's status and its notes, and the
// thread comes back from the run with the tables closed.
TEST_F(PgbJoin, AGroupedJoinWhoseSortPagesOutRunsOrFailsWithItsStatus) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(300, 40, 1, true), 2000));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(260, 50, 2, true), 2000));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  const char* queries[] = {
      "select d.c, d.n, d.s from (select a.c, count(*) as n, sum(b.v) as s from mylib.ta a, mylib.tb b "
      "where a.k = b.k group by a.c) as d where d.n > 10;",
      "select x.c, x.v from mylib.ta x where x.c in (select a.c from mylib.ta a, mylib.tb b "
      "where a.k = b.k group by a.c having count(*) > 3);",
  };
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    // Pages of the smallest size, two of them in memory.
    before_ = [](SQL_GCB* gcb) {
      snprintf(gcb->opt.details, sizeof gcb->opt.details, "xmempages=2");
      gcb->opt.bufsiz = 1;
    };
    std::string steps, log;
    const auto off = Tuples(Rows(q, false, 1, &steps, &log));
    EXPECT_NE(steps.find("sqxsort"), std::string::npos);
    EXPECT_EQ(steps.find("sqxxpjn"), std::string::npos);
    ASSERT_FALSE(off.empty());
    std::string link;
    struct stat st;
    EXPECT_EQ(WorkDescriptor(&link, &st), -1) << link;
    for (int32_t threads : {1, 3}) {
      SCOPED_TRACE(threads);
      steps.clear();
      auto on = Tuples(Rows(q, true, threads, &steps, &log)), want = off;
      EXPECT_NE(steps.find("sqxxpjn"), std::string::npos) << log;
      std::sort(on.begin(), on.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(on, want);
    }
    deflib_ = "        ";
    mayFail_ = true;
    log.clear();
    Rows(q, false, 1, nullptr, &log);
    mayFail_ = false;
    deflib_ = "MYLIB   ";
    before_ = nullptr;
    EXPECT_TRUE(returned_);
    EXPECT_EQ((uint32_t)gRunRc, 0x80000407u) << log;
    EXPECT_NE(log.find("A work memory page could not be saved in or read from the dump file."), std::string::npos)
        << log;
    EXPECT_NE(log.find("Execute aborted by SQL run-time exception."), std::string::npos) << log;
  }
}

}  // namespace ryxoengpllj_test
