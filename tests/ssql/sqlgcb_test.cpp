// The statement control block: option defaults, the statement's pools and
// their end, the phase timer and the statistic functions.
#include <gtest/gtest.h>

#include <sys/times.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "sqlgcb.h"
#include "sqltest.h"

namespace sqlgcb_test {

using Gcb = sqltest::Statement;

TEST_F(Gcb, DefaultsAfterInit) {
  EXPECT_EQ(gcb->opt.restriction.inobs, -1);
  EXPECT_EQ(gcb->opt.restriction.outobs, -1);
  EXPECT_EQ(gcb->opt.restriction.loops, -1);
  EXPECT_EQ(gcb->opt.opt, 0x54AA00u);
  EXPECT_EQ(gcb->opt.xselect, -1.0);
  EXPECT_EQ(gcb->opt.undo, 1);
  EXPECT_EQ(gcb->opt.dbg, 0u);
  EXPECT_EQ(gcb->trav.len, 30);
  EXPECT_EQ(gcb->trav.top, -1);
  EXPECT_NE(gcb->gfp.sqxsob, nullptr);
  EXPECT_EQ(gcb->gfp.fill0, nullptr) << "the fill slots stay empty";
  EXPECT_NE(gcb->yow.pool, nullptr);
  EXPECT_NE(gcb->sqlpool, nullptr);
}

TEST_F(Gcb, AStatementsEndFreesItsPoolsAndIsHarmlessTwice) {
  gcb->preprc = 0x12;
  gcb->sym_i = 9;
  sqlaloc(gcb, SQL_LAND);
  gcb->memstash = xmpoolc(1024, 1024, 0);
  int pools = PoolCount();
  sqlstt(gcb);
  // The tree's, the statement's, the stash and the work pages'.
  EXPECT_EQ(PoolCount(), pools - 4);
  EXPECT_EQ(gcb->yow.pool, nullptr);
  EXPECT_EQ(gcb->sqlpool, nullptr);
  EXPECT_EQ(gcb->memstash, nullptr);
  EXPECT_EQ(gcb->xmempool, nullptr);
  EXPECT_EQ(gcb->yow.opfree, nullptr);
  sqlstt(gcb);
  EXPECT_EQ(PoolCount(), pools - 4);
  ASSERT_EQ(sqlsti(gcb), 0);
  EXPECT_EQ(gcb->preprc, 0);
  EXPECT_EQ(gcb->sym_i, 0);
  EXPECT_EQ(gcb->yow.opcount, 25) << "opcount counts the block's life, not the statement's";
}

TEST_F(Gcb, SqlhimemGivesTheStatementPoolLargePuddles) {
  sqlstt(gcb);
  gcb->opt.opt |= 0x1000000;
  ASSERT_EQ(sqlsti(gcb), 0);
  EXPECT_EQ(gcb->sqlpool->isa, 0x20000);
  EXPECT_EQ(gcb->sqlpool->osa, 0x20000);
  void* p = sqlmem(gcb, 100000, 0);
  EXPECT_NE(p, nullptr);
}

TEST_F(Gcb, TheRewriteEngineIsDestroyedAtTheEnd) {
  static int destroyed;
  destroyed = 0;
  static const SQL_RWEMT mt = {[](SQL_RWE*) { ++destroyed; }, nullptr, nullptr};
  SQL_RWE rwe{&mt, nullptr};
  gcb->rwe = &rwe;
  gcb->sqltext = static_cast<char*>(xmalloc(XM_THREAD_POOL, 20, XM_LENHDR));
  sqlstt(gcb);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(gcb->rwe, nullptr);
  EXPECT_EQ(gcb->sqltext, nullptr);
}

// A leaf naming a function and an argument under FLST.
TEST_F(Gcb, StatisticFunctionsAreRecognised) {
  struct Case {
    const char* name;
    bool star;
    int32_t pc;
  } cases[] = {{"COUNT", true, 0},  {"count", false, 257}, {"MEAN", false, 1539},
               {"AVG", false, 1283}, {"MYFUNC", false, -1}, {"Freq", false, 513},
               {"SUMWGT", false, 19 * 256 + 16}, {"COUNTX", false, -1}, {"COUNT", false, 257}};
  for (const auto& c : cases) {
    SQLOP* arg = c.star ? Leaf(SQL_STAR) : Name("X");
    SQLOP* f = Node(SQL_FLST, {Name(c.name), arg});
    EXPECT_EQ(sqlstat(f), c.pc) << c.name;
  }
  // Not a statistic call: another code, three children, a missing one.
  EXPECT_EQ(sqlstat(Node(SQL_FALL, {Name("SUM"), Name("X")})), -1);
  EXPECT_EQ(sqlstat(Node(SQL_FLST, {Name("SUM"), Name("X"), Name("Y")})), -1);
  EXPECT_EQ(sqlstat(Node(SQL_FLST, {Name("SUM"), nullptr})), -1);
  EXPECT_EQ(sqlstat(Node(SQL_FLST, {Name("SUM")})), -1);
  EXPECT_EQ(sqlstat(nullptr), -1);

  const STATTAB* mean = sqlstnm(1539);
  ASSERT_NE(mean, nullptr);
  EXPECT_EQ(std::string(mean->name, 10), "MEAN      ");
  EXPECT_EQ(sqlstss(1539), 224);
  EXPECT_EQ(sqlstss(0), 1);
  EXPECT_EQ(sqlstss(257), 2);
  EXPECT_EQ(sqlstss(8 * 256 + 5), 8);
  EXPECT_EQ(sqlstss(10 * 256 + 7), 24);
  // A code no row has, and rows past the table's end, give no row.
  EXPECT_EQ(sqlstnm(17), nullptr);
  EXPECT_EQ(sqlstnm(200 * 256 + 3), nullptr);
  EXPECT_EQ(sqlstnm(-1), nullptr);
}

TEST_F(Gcb, PhaseTimerCountsMillisecondsOfCpu) {
  ZTINFO s1, s2;
  memset(&s1, 0x55, sizeof s1);
  memset(&s2, 0, sizeof s2);
  sqltime(&s1, &s2, "parse", 0x11);
  EXPECT_EQ(s1.io_count, 0);
  EXPECT_EQ(s1.page_faults, 0);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  EXPECT_NEAR((double)s1.walltime, (double)now.tv_sec * 1000 + now.tv_nsec / 1e6, 2000.0);
  // Burn about 300 ms of CPU: the difference is in milliseconds.
  clock_t start = clock();
  volatile double x = 0;
  while (clock() - start < CLOCKS_PER_SEC * 3 / 10) x = x + 1;
  ZTINFO start1 = s1;
  HookLines log;
  sqltime(&s1, &s2, "parse", 0xC);
  EXPECT_NEAR((double)(s2.cputime - start1.cputime), 300.0, 100.0);
  EXPECT_EQ(s1.cputime, s2.cputime);
  EXPECT_EQ(s1.walltime, s2.walltime);
  tms t{};
  times(&t);
  double ms = ((double)t.tms_utime + (double)t.tms_stime) * 1000.0 / (double)sysconf(_SC_CLK_TCK);
  EXPECT_NEAR((double)s2.cputime, ms, 50.0);
  ASSERT_EQ(log.Texts().size(), 1u);
  EXPECT_NE(log.Texts()[0].find("parse"), std::string::npos) << log.Texts()[0];
}

// The debug program reports a statement started twice and a traversal
// still running at the end; both go on.
TEST_F(Gcb, TheDebugProgramReportsMisuse) {
  int saved = hsdebugbuild;
  hsdebugbuild = 1;
  int pools = PoolCount();
  {
    HookLines log;
    sqlaloc(gcb, SQL_LAND);
    EXPECT_EQ(sqlsti(gcb), 0);
    EXPECT_EQ(PoolCount(), pools) << "the forgotten statement's pools are deleted";
    ASSERT_EQ(log.Texts().size(), 1u);
    EXPECT_NE(log.Texts()[0].find("previous one was not ended"), std::string::npos);
  }
  {
    HookLines log;
    SQLOP* t = Node(SQL_LAND, {Num(1)});
    SQLTRV trv{gcb, t, -1, 0};
    sqltrav(&trv);
    sqlstt(gcb);
    EXPECT_EQ(gcb->trav.top, -1);
    EXPECT_EQ(gcb->trav.dir, 0);
    ASSERT_EQ(log.Texts().size(), 1u);
    EXPECT_NE(log.Texts()[0].find("stack top 1"), std::string::npos) << log.Texts()[0];
    // A traversal continued after the statement's end finds no frame.
    EXPECT_EQ(sqltrav(&trv), nullptr);
  }
  hsdebugbuild = saved;
  ASSERT_EQ(sqlsti(gcb), 0);
}

}  // namespace sqlgcb_test
