// Joins, grouping, LOAD TABLE and COPY TABLE, the parallel join and the
// star join through the real worker (`ryxoclient sql`), each answer set
// against SQLite's under the rules of sqlpeer.h (missing values lowest and
// equal to each other, blank-padded text, ORDER BY checked on its keys).
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlpeer.h"

namespace sqlpeer_test {

using sqlpeer::Kinds;

// A query in this dialect, the same question to SQLite, the kinds of its
// columns and its ordered columns.
struct Q {
  std::string ours, lite;
  Kinds kinds;
  std::vector<size_t> keys = {};
};

class Peer : public sqlpeer::SqlPeer {
 protected:
  // Runs `ours` (statements) here and `lite` in SQLite.
  void MakeTables(const std::string& ours, const std::string& lite) {
    e2ekit::Ran r = Sql(ours, 120000);
    ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
    ASSERT_EQ(r.err.find("error"), std::string::npos) << r.err;
    db_.Exec(lite);
  }
  // Each query after `mode` in one client run; every answer is SQLite's.
  // The client's output and standard error of the run in *said.
  void Compare(const std::string& mode, const std::vector<Q>& qs, std::string* said = nullptr) {
    std::string script = mode + "\n";
    for (const Q& q : qs) script += q.ours + ";\n";
    e2ekit::Ran r = Sql(script, 120000);
    SCOPED_TRACE("mode \"" + mode + "\"");
    EXPECT_EQ(r.code, 0) << r.err;
    if (said) *said = r.out + r.err;
    const std::vector<sqlpeer::Set> sets = sqlpeer::Sets(r.out);
    ASSERT_EQ(sets.size(), qs.size()) << r.out << r.err;
    for (size_t i = 0; i < qs.size(); ++i) {
      std::string why;
      const std::vector<sqlpeer::Row> want = sqlpeer::Oracle(db_, qs[i].lite, qs[i].kinds, &why);
      ASSERT_TRUE(why.empty()) << why << "\n" << qs[i].lite;
      EXPECT_TRUE(sqlpeer::SameAnswer(sets[i].rows, want, qs[i].kinds, qs[i].keys))
          << qs[i].ours << "\nours:\n"
          << sqlpeer::ShowRows(sets[i].rows) << "SQLite:\n"
          << sqlpeer::ShowRows(want) << r.err;
    }
  }

  // Two small tables with missing values, duplicate keys and padded text.
  void Small() {
    ASSERT_NO_FATAL_FAILURE(MakeTables(
        "create table emp (id num, dno num, sal num, nm char(8));"
        "insert into emp values (1, 10, 100, 'ann') values (2, 10, 250, 'bob ') values (3, 20, ., 'cy')"
        " values (4, ., 80, ' dee') values (5, 30, 120, 'ann') values (6, 20, 300, '') values (7, 10, 100, 'eve');"
        "create table dept (dno num, dname char(6), floor num);"
        "insert into dept values (10, 'sales', 1) values (20, 'ops', 2) values (40, 'lab', .) values (., 'none', 3);"
        "create table proj (dno num, p char(4));"
        "insert into proj values (10, 'x') values (10, 'y') values (20, 'x') values (., 'z');",
        "create table emp (id real, dno real, sal real, nm text);"
        "insert into emp values (1, 10, 100, 'ann'), (2, 10, 250, 'bob'), (3, 20, null, 'cy'),"
        " (4, null, 80, ' dee'), (5, 30, 120, 'ann'), (6, 20, 300, ''), (7, 10, 100, 'eve');"
        "create table dept (dno real, dname text, floor real);"
        "insert into dept values (10, 'sales', 1), (20, 'ops', 2), (40, 'lab', null), (null, 'none', 3);"
        "create table proj (dno real, p text);"
        "insert into proj values (10, 'x'), (10, 'y'), (20, 'x'), (null, 'z');"));
  }

  testkit::SqlOracle db_;
};

const Kinds kN = {true}, kNN = {true, true}, kNC = {true, false}, kCN = {false, true}, kNNN = {true, true, true},
            kCNN = {false, true, true}, kNCC = {true, false, false};

// Inner, left and three-table joins, grouping with HAVING, DISTINCT and
// ORDER BY, compiled and interpreted.
TEST_F(Peer, JoinsAndGroupingAnswerAsSqliteDoes) {
  ASSERT_NO_FATAL_FAILURE(Small());
  const std::vector<Q> qs = {
      {"select e.id, d.dname from emp e, dept d where e.dno = d.dno", "select e.id, d.dname from emp e, dept d where e.dno is d.dno",
       kNC},
      {"select e.id, d.dname from emp e left join dept d on e.dno = d.dno",
       "select e.id, coalesce(d.dname, '') from emp e left join dept d on e.dno is d.dno", kNC},
      {"select d.dname, e.id from dept d left join emp e on d.dno = e.dno and e.sal > 90",
       "select d.dname, e.id from dept d left join emp e on d.dno is e.dno and coalesce(e.sal, -1e300) > 90", kCN},
      {"select e.id, d.dname, p.p from emp e, dept d, proj p where e.dno = d.dno and d.dno = p.dno",
       "select e.id, d.dname, p.p from emp e, dept d, proj p where e.dno is d.dno and d.dno is p.dno", kNCC},
      {"select e.nm, count(*) as n, sum(e.sal) as s from emp e group by e.nm",
       "select e.nm, count(*), sum(e.sal) from emp e group by e.nm", kCNN},
      {"select e.dno, avg(e.sal) as a, max(e.id) as m from emp e group by e.dno having count(*) > 1 order by 1 desc",
       "select e.dno, avg(e.sal), max(e.id) from emp e group by e.dno having count(*) > 1 order by 1 desc", kNNN, {0}},
      {"select d.dname, count(e.id) as n from dept d left join emp e on d.dno = e.dno group by d.dname order by 2, 1",
       "select coalesce(d.dname, ''), count(e.id) from dept d left join emp e on d.dno is e.dno group by d.dname "
       "order by 2, 1",
       kCN, {1, 0}},
      {"select distinct e.sal from emp e where e.sal < 200 order by 1", "select distinct e.sal from emp e where "
                                                                       "coalesce(e.sal, -1e300) < 200 order by 1",
       kN, {0}},
      {"select e.id from emp e where e.dno in (select dno from dept where floor is not missing)",
       "select e.id from emp e where coalesce(e.dno, -1e300) in (select coalesce(dno, -1e300) from dept where floor is "
       "not null)",
       kN},
      {"select e.id, e.nm from emp e where e.nm = 'ann  ' or e.nm < 'b'",
       "select e.id, e.nm from emp e where e.nm = 'ann' or e.nm < 'b'", kNC},
      {"select dno as k from emp union select dno from dept", "select dno from emp union select dno from dept", kN},
      {"select dno as k from emp except select dno from proj", "select dno from emp except select dno from proj", kN},
      {"select count(*) as n, sum(d.floor) as f from emp e, dept d where e.dno = d.dno and d.floor > 1",
       "select count(*), sum(d.floor) from emp e, dept d where e.dno is d.dno and coalesce(d.floor, -1e300) > 1", kNN},
  };
  for (const char* mode : {"", "reset nocodegen;"}) ASSERT_NO_FATAL_FAILURE(Compare(mode, qs));
}

// Grouped queries ordered by a summary over a WHERE with a function: the
// planner's size guess of their steps reads only what they hold (the
// worker read past a node and, under the sanitizers, ended).
TEST_F(Peer, GroupedQueriesOrderedByASummaryArePlanned) {
  ASSERT_NO_FATAL_FAILURE(MakeTables(
      "create table db (k num, w num, d char(6));"
      "insert into db values (1, 5, 'ab') values (2, 2, 'b') values (2, 7, 'zz  z') values (., 1, ' a')"
      " values (5, ., '') values (3, 2, 'ab') values (1, -3, 'b');",
      "create table db (k real, w real, d text);"
      "insert into db values (1, 5, 'ab'), (2, 2, 'b'), (2, 7, 'zz  z'), (null, 1, ' a'), (5, null, ''),"
      " (3, 2, 'ab'), (1, -3, 'b');"));
  const std::vector<Q> qs = {
      {"select a.d as x, min(a.k) as c1, min(a.w) as c2 from db a where abs(2) <= abs(a.k) group by a.d order by 3",
       "select a.d, min(a.k), min(a.w) from db a where coalesce(abs(a.k), -1e300) >= 2 group by a.d order by 3",
       kCNN, {2}},
      {"select a.k as x, max(a.w) as c1, count(*) as n from db a where abs(a.w) > 1 group by a.k order by 2 desc",
       "select a.k, max(a.w), count(*) from db a where coalesce(abs(a.w), -1e300) > 1 group by a.k order by 2 desc",
       kNNN, {1}},
  };
  for (const char* mode : {"", "reset nocodegen;"}) ASSERT_NO_FATAL_FAILURE(Compare(mode, qs));
}

// LOAD TABLE makes a table (with an index) from a join's rows and COPY
// TABLE copies it, in its stored order and in the order of ORDER BY: the
// tables hold SQLite's rows and answer its joins.
TEST_F(Peer, LoadAndCopyHoldTheRowsTheirQueriesGive) {
  ASSERT_NO_FATAL_FAILURE(Small());
  ASSERT_NO_FATAL_FAILURE(MakeTables(
      "load table ed with index dno on (dno) as select e.id, e.dno, e.sal, d.dname from emp e, dept d"
      " where e.dno = d.dno;"
      "copy table edc from ed;"
      "copy table eds from ed without indexes order by sal;"
      "load table byd as select dno, count(*) as n, sum(sal) as s from emp group by dno;",
      "create table ed as select e.id, e.dno, e.sal, d.dname from emp e, dept d where e.dno is d.dno;"
      "create table byd as select dno, count(*) as n, sum(sal) as s from emp group by dno;"));
  const std::vector<Q> qs = {
      {"select id, dno, sal, dname from ed", "select id, dno, sal, dname from ed", {true, true, true, false}},
      {"select id, dno, sal, dname from edc", "select id, dno, sal, dname from ed", {true, true, true, false}},
      {"select sal, id from eds", "select sal, id from ed order by sal", kNN, {0}},
      {"select dno, n, s from byd", "select dno, n, s from byd", kNNN},
      {"select x.id, b.n from edc x, byd b where x.dno = b.dno and b.n > 1",
       "select x.id, b.n from ed x, byd b where x.dno is b.dno and b.n > 1", kNN},
      {"select count(*) as n from ed where dno = 10", "select count(*) from ed where dno is 10", kN},
  };
  for (const char* mode : {"", "reset nocodegen;"}) ASSERT_NO_FATAL_FAILURE(Compare(mode, qs));
}

// Tables large enough for several join threads: the parallel join (named
// with and without their library), grouped over, answers SQLite's rows.
TEST_F(Peer, TheParallelJoinAnswersAsSqliteDoes) {
  std::string ours = "create table nums (k num, v num); create table other (k num, w num);", lite = ours;
  lite = "create table nums (k real, v real); create table other (k real, w real);";
  std::string a = "insert into nums", b = "insert into other", la = "insert into nums values ",
              lb = "insert into other values ";
  for (int i = 1; i <= 1200; ++i) {
    const std::string k = i % 97 == 0 ? "." : std::to_string((i * 7) % 300);
    a += " values (" + k + ", " + std::to_string(i) + ")";
    la += std::string(i > 1 ? ", (" : "(") + (k == "." ? "null" : k) + ", " + std::to_string(i) + ")";
  }
  for (int i = 1; i <= 700; ++i) {
    const std::string k = i % 50 == 0 ? "." : std::to_string((i * 3) % 400);
    b += " values (" + k + ", " + std::to_string(i * 2) + ")";
    lb += std::string(i > 1 ? ", (" : "(") + (k == "." ? "null" : k) + ", " + std::to_string(i * 2) + ")";
  }
  ASSERT_NO_FATAL_FAILURE(MakeTables(ours + a + ";" + b + ";", lite + la + ";" + lb + ";"));
  const std::vector<Q> qs = {
      {"select count(*) as n from nums a, nums b where a.k = b.k", "select count(*) from nums a, nums b where a.k is b.k",
       kN},
      {"select a.k, a.v, b.w from nums a, t.other b where a.k = b.k",
       "select a.k, a.v, b.w from nums a, other b where a.k is b.k", kNNN},
      {"select a.k, count(*) as n, sum(b.w) as s from nums a, other b where a.k = b.k and a.v > 100 group by a.k",
       "select a.k, count(*), sum(b.w) from nums a, other b where a.k is b.k and a.v > 100 group by a.k", kNNN},
      {"select a.k, b.w from nums a, other b where a.k = b.k and b.w < 300 order by 2, 1",
       "select a.k, b.w from nums a, other b where a.k is b.k and b.w < 300 order by 2, 1", kNN, {1, 0}},
  };
  std::string said;
  ASSERT_NO_FATAL_FAILURE(Compare("reset plljoin concurrency=4 _plan;", qs, &said));
  EXPECT_NE(said.find("PLLJ accepted"), std::string::npos) << said;
  ASSERT_NO_FATAL_FAILURE(Compare("reset noplljoin;", qs));
}

// A fact table with an index on each dimension key and a composite one,
// three dimensions of which two are filtered: the star join takes the
// query in both its strategies and answers SQLite's rows, as the ordinary
// plan does.
TEST_F(Peer, TheStarJoinAnswersAsSqliteDoes) {
  std::string ours =
                  "create table sf (k1 num, k2 num, k3 num, v num);"
                  "create table sd1 (k num, a num, p char(4)); create table sd2 (k num, a num, p num);"
                  "create table sd3 (k num, a num, p num);",
              lite =
                  "create table sf (k1 real, k2 real, k3 real, v real);"
                  "create table sd1 (k real, a real, p text); create table sd2 (k real, a real, p real);"
                  "create table sd3 (k real, a real, p real);";
  std::string f = "insert into sf", lf = "insert into sf values ";
  for (int i = 0; i < 600; ++i) {
    const std::string row = std::to_string(i % 40) + ", " + std::to_string((i * 7) % 30) + ", " +
                            std::to_string((i * 13) % 20) + ", " + std::to_string(i);
    f += " values (" + row + ")";
    lf += std::string(i ? ", (" : "(") + row + ")";
  }
  ours += f + ";";
  lite += lf + ";";
  for (int d = 1; d <= 3; ++d) {
    const int rows = d == 1 ? 40 : d == 2 ? 30 : 20;
    std::string s = "insert into sd" + std::to_string(d), l = "insert into sd" + std::to_string(d) + " values ";
    for (int k = 0; k < rows; ++k) {
      const std::string p = d == 1 ? "'p" + std::to_string(k % 7) + "'" : std::to_string(k * 10);
      s += " values (" + std::to_string(k) + ", " + std::to_string(k % 5) + ", " + p + ")";
      l += std::string(k ? ", (" : "(") + std::to_string(k) + ", " + std::to_string(k % 5) + ", " + p + ")";
    }
    ours += s + ";";
    lite += l + ";";
  }
  ours +=
      "create index fk on sf (k1, k2, k3); create index k1 on sf (k1); create index k2 on sf (k2);"
      "create index k3 on sf (k3); create unique index k on sd1 (k); create unique index k on sd2 (k);"
      "create unique index k on sd3 (k);";
  ASSERT_NO_FATAL_FAILURE(MakeTables(ours, lite));
  const std::vector<Q> qs = {
      {"select f.v, d1.p, d2.p, d3.p from sf f, sd1 d1, sd2 d2, sd3 d3"
       " where f.k1 = d1.k and f.k2 = d2.k and f.k3 = d3.k and d1.a < 2 and d2.a = 3",
       "select f.v, d1.p, d2.p, d3.p from sf f, sd1 d1, sd2 d2, sd3 d3"
       " where f.k1 = d1.k and f.k2 = d2.k and f.k3 = d3.k and d1.a < 2 and d2.a = 3",
       {true, false, true, true}},
      {"select f.v, d1.p, d3.p from sf f, sd1 d1, sd2 d2, sd3 d3"
       " where f.k1 = d1.k and f.k2 = d2.k and f.k3 = d3.k and d1.a in (1, 4) and d3.a > 2",
       "select f.v, d1.p, d3.p from sf f, sd1 d1, sd2 d2, sd3 d3"
       " where f.k1 = d1.k and f.k2 = d2.k and f.k3 = d3.k and d1.a in (1, 4) and d3.a > 2",
       {true, false, true}},
  };
  for (const char* way : {"reset _verbose starmagic=8;", "reset _verbose starmagic=16;"}) {
    std::string said;
    ASSERT_NO_FATAL_FAILURE(Compare(way, qs, &said));
    EXPECT_NE(said.find("STARJOIN optimization used"), std::string::npos) << way << "\n" << said;
  }
  ASSERT_NO_FATAL_FAILURE(Compare("reset nostarjoin;", qs));
}


// Order-priority questions of the EXISTS, NOT EXISTS and IN kinds over a
// key with repeats and missing values, and one whose subquery keeps no row:
// rewritten over a temporary table of the distinct keys (its index built
// from keys in order, over many leaves) and not rewritten, compiled and
// interpreted, without and with an index on the subquery's key.  The
// temporary table's index spans several leaves.
TEST_F(Peer, ExistsAndInOverTemporaryKeysAnswerAsSqliteDoes) {
  const std::string digits = "values (0) values (1) values (2) values (3) values (4) values (5) values (6) values (7)"
                             " values (8) values (9)";
  ASSERT_NO_FATAL_FAILURE(MakeTables(
      "create table d10 (d num); insert into d10 " + digits + ";"
      "create table d3 (d num); insert into d3 values (0) values (1) values (2);"
      "create table li as select a.d * 100 + b.d * 10 + e.d as ok, b.d + t.d as cd, e.d as rd"
      " from d10 a, d10 b, d10 e, d3 t;"
      "insert into li values (., 1, 5) values (., 4, 2) values (20002, 3, 2);"
      "insert into li values (20003, ., 2) values (20004, 3, .) values (20005, ., .) values (20006, 4, 4);"
      "create table ord as select a.d * 100 + b.d * 10 + e.d as ok, e.d as pri, a.d as day"
      " from d10 a, d10 b, d10 e;"
      "insert into ord values (., 1, 3) values (20001, 2, 4) values (20002, 2, 4) values (20003, 1, 4)"
      " values (20004, 1, 4) values (20005, 3, 4) values (20006, 3, 4);",
      "create table d10 (d real); insert into d10 values (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);"
      "create table d3 (d real); insert into d3 values (0), (1), (2);"
      "create table li as select a.d * 100 + b.d * 10 + e.d as ok, b.d + t.d as cd, e.d as rd"
      " from d10 a, d10 b, d10 e, d3 t;"
      "insert into li values (null, 1, 5), (null, 4, 2), (20002, 3, 2);"
      "insert into li values (20003, null, 2), (20004, 3, null), (20005, null, null), (20006, 4, 4);"
      "create table ord as select a.d * 100 + b.d * 10 + e.d as ok, e.d as pri, a.d as day"
      " from d10 a, d10 b, d10 e;"
      "insert into ord values (null, 1, 3), (20001, 2, 4), (20002, 2, 4), (20003, 1, 4), (20004, 1, 4),"
      " (20005, 3, 4), (20006, 3, 4);"));
  std::vector<Q> qs = {
      {"select pri, count(*) as n from ord where day >= 2 and day < 7"
       " and exists (select * from li where ok = ord.ok and cd < rd) group by pri order by pri",
       "select pri, count(*) from ord where day >= 2 and day < 7 and exists (select * from li where li.ok is ord.ok"
       " and coalesce(cd, -1e300) < coalesce(rd, -1e300)) group by pri order by pri",
       kNN, {0}},
      {"select pri, count(*) as n from ord where not exists (select * from li where ok = ord.ok and cd < rd)"
       " group by pri",
       "select pri, count(*) from ord where not exists (select * from li where li.ok is ord.ok"
       " and coalesce(cd, -1e300) < coalesce(rd, -1e300)) group by pri",
       kNN},
      {"select count(*) as n, sum(ok) as s from ord where ok in (select ok from li where cd < rd)",
       "select count(*), sum(ok) from ord where coalesce(ok, -1e300) in"
       " (select coalesce(ok, -1e300) from li where coalesce(cd, -1e300) < coalesce(rd, -1e300))",
       kNN},
      {"select ok from ord where day = 4 and exists (select * from li where ok = ord.ok and rd < cd - 5)",
       "select ok from ord where day = 4 and exists (select * from li where li.ok is ord.ok"
       " and coalesce(rd, -1e300) < coalesce(cd - 5, -1e300))",
       kN},
      {"select count(*) as n from ord where exists (select * from li where ok = ord.ok and cd > 50)",
       "select count(*) from ord where exists (select * from li where li.ok is ord.ok and coalesce(cd, -1e300) > 50)",
       kN},
  };
  // The subquery's filter compares two columns of its rows, which may be
  // equal or missing (missing is below every number and equal to another
  // missing value), with each operator, under EXISTS and NOT EXISTS in
  // turn, on one day's orders and in client runs of their own (unrewritten,
  // each order runs the subquery again).
  std::vector<Q> cols;
  const char* const ops[] = {"=", "<>", "<", "<=", ">", ">="};
  for (size_t i = 0; i < 6; ++i) {
    const std::string op = ops[i], neg = i % 2 ? "not " : "";
    cols.push_back({"select pri, count(*) as n, sum(ok) as s from ord where day = 4 and " + neg +
                        "exists (select * from li where ok = ord.ok and cd " + op + " rd) group by pri order by pri",
                    "select pri, count(*), sum(ok) from ord where day = 4 and " + neg +
                        "exists (select * from li where li.ok is ord.ok and coalesce(cd, -1e300) " + op +
                        " coalesce(rd, -1e300)) group by pri order by pri",
                    kNNN, {0}});
  }
  std::string said;
  ASSERT_NO_FATAL_FAILURE(Compare("reset _qrw;", qs, &said));
  EXPECT_NE(said.find("SQLRWI_EXSEL"), std::string::npos) << said;
  ASSERT_NO_FATAL_FAILURE(Compare("reset _qrw;", cols, &said));
  EXPECT_NE(said.find("SQLRWI_EXSEL"), std::string::npos) << said;
  // Unrewritten, each order runs its subquery again: there each question
  // has a client run of its own (under the thread checker five in one run
  // come near the run's time limit).
  const auto ask = [&](const std::string& mode, const std::vector<Q>& questions) {
    if (mode != "reset no_qrwenable;") return Compare(mode, questions);
    for (const Q& q : questions) {
      ASSERT_NO_FATAL_FAILURE(Compare(mode, {q}));
    }
  };
  for (const char* mode : {"reset nocodegen;", "reset no_qrwenable;"}) {
    ASSERT_NO_FATAL_FAILURE(ask(mode, qs));
    ASSERT_NO_FATAL_FAILURE(ask(mode, cols));
  }
  ASSERT_NO_FATAL_FAILURE(MakeTables("create index ok on li (ok);", "select 1;"));
  for (const char* mode : {"", "reset nocodegen;", "reset no_qrwenable;"}) {
    ASSERT_NO_FATAL_FAILURE(ask(mode, qs));
    ASSERT_NO_FATAL_FAILURE(ask(mode, cols));
  }
}

}  // namespace sqlpeer_test
