// Index joins whose outer rows repeat a key many times in a row, alternate
// between keys, or name keys the inner table lacks, through the real worker
// (`ryxoclient sql`): the inner table's unique index answers a repeated
// probe from its last positioning, and the rows must be those of a fresh
// one.  Each answer is compared with SQLite's, compiled and interpreted and
// under each join method MAGIC forces (the index join is the default plan,
// checked), before and after rows of the inner table are deleted, updated
// and added, and after its indexes are dropped.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../e2e/sqlpeer.h"

namespace sqlprobememo_test {

struct Case {
  const char* ours;
  const char* lite;
};

// The outer table po: runs of one key (60 rows of k 1, then 2, 3), keys
// alternating 1 and 2, keys the inner table lacks (9 and missing) between
// runs; ck the same keys as characters.  The inner tables pi (number key)
// and ci (character key), each with a unique index.
std::string OuterRows(bool lite) {
  std::vector<int> keys;
  for (int k : {1, 2, 3})
    for (int i = 0; i < 60; ++i) keys.push_back(k);
  for (int i = 0; i < 40; ++i) keys.push_back(1 + i % 2);
  for (int i = 0; i < 10; ++i) keys.push_back(9);
  for (int i = 0; i < 10; ++i) keys.push_back(0);  // missing
  for (int i = 0; i < 30; ++i) keys.push_back(3);
  std::string s = "insert into po values ";
  for (size_t i = 0; i < keys.size(); ++i) {
    const int k = keys[i];
    const std::string num = k == 0 ? (lite ? "null" : ".") : std::to_string(k);
    const std::string chr = k == 0 ? "''" : "'k" + std::to_string(k) + "'";
    const std::string row = "(" + num + ", " + chr + ", " + std::to_string(i + 1) + ")";
    s += lite ? (i ? ", " : "") + row : (i ? " values " : "") + row;
  }
  return s + ";";
}

const Case kQueries[] = {
    {"select po.seq, pi.v, pi.c from po, pi where po.k = pi.k",
     "select po.seq, pi.v, pi.c from po, pi where po.k = pi.k"},
    {"select pi.c, count(*), sum(po.seq) from po, pi where po.k = pi.k group by pi.c",
     "select pi.c, count(*), sum(po.seq) from po, pi where po.k = pi.k group by pi.c"},
    {"select po.seq, ci.w from po, ci where po.ck = ci.ck", "select po.seq, ci.w from po, ci where po.ck = ci.ck"},
    {"select po.seq, pi.v from po left join pi on po.k = pi.k",
     "select po.seq, pi.v from po left join pi on po.k is pi.k and pi.k is not null"},
    {"select a.seq, pi.v, ci.w from po a, pi, ci where a.k = pi.k and a.ck = ci.ck and pi.v > 15",
     "select a.seq, pi.v, ci.w from po a, pi, ci where a.k = pi.k and a.ck = ci.ck and pi.v > 15"},
};

class ProbeMemo : public sqlpeer::SqlPeer {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sqlpeer::SqlPeer::SetUp());
    const e2ekit::Ran r = Sql("create table po (k num, ck char(3), seq num);" + OuterRows(false) +
                              "create table pi (k num, v num, c char(4));"
                              "insert into pi values (1, 10, 'one') values (2, 20, 'two') values (3, 30, 'thr')"
                              " values (4, 40, 'fou');"
                              "create unique index k on pi (k);"
                              "create table ci (ck char(3), w num);"
                              "insert into ci values ('k1', 100) values ('k2', 200) values ('k3', 300);"
                              "create unique index ck on ci (ck);");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    db_.Exec("create table po (k real, ck text, seq real);" + OuterRows(true) +
             "create table pi (k real, v real, c text);"
             "insert into pi values (1, 10, 'one'), (2, 20, 'two'), (3, 30, 'thr'), (4, 40, 'fou');"
             "create table ci (ck text, w real);"
             "insert into ci values ('k1', 100), ('k2', 200), ('k3', 300);");
  }

  // Every query in every mode against SQLite's answer.
  void CompareAll(const std::string& when) {
    SCOPED_TRACE(when);
    for (const std::string& mode : sqlpeer::JoinModes()) {
      std::string script = mode + "\n";
      for (const Case& c : kQueries) script += std::string(c.ours) + ";\n";
      const e2ekit::Ran r = Sql(script);
      SCOPED_TRACE("mode \"" + mode + "\"");
      const std::vector<sqlpeer::Set> sets = sqlpeer::Sets(r.out);
      const size_t n = sizeof kQueries / sizeof kQueries[0];
      ASSERT_EQ(sets.size(), n) << r.out << r.err;
      for (size_t k = 0; k < n; ++k) {
        sqlpeer::Kinds kinds(sets[k].head.size(), true);
        if (k == 0) kinds[2] = false;  // pi.c
        if (k == 1) kinds[0] = false;
        EXPECT_TRUE(sqlpeer::AnswersAsSqlite(db_, sets[k], kQueries[k].ours, kQueries[k].lite, kinds));
      }
    }
  }

  // Runs a change here and the same in SQLite.
  void Change(const std::string& ours, const std::string& lite) {
    const e2ekit::Ran r = Sql(ours);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    db_.Exec(lite);
  }

  testkit::SqlOracle db_;
};

TEST_F(ProbeMemo, RepeatedAndAlternatingKeysAnswerAsAFreshLookupBeforeAndAfterChanges) {
  // The default plan probes the inner tables' indexes.
  const e2ekit::Ran plan = Sql(std::string("reset _method;") + kQueries[4].ours + ";");
  ASSERT_EQ(plan.code, 0) << plan.out << plan.err;
  EXPECT_NE((plan.out + plan.err).find("sqxjndx"), std::string::npos) << plan.out << plan.err;
  ASSERT_NO_FATAL_FAILURE(CompareAll("as made"));
  // Key 2 deleted, key 1's row updated, key 3 moved to 5, key 9 added.
  ASSERT_NO_FATAL_FAILURE(Change("delete from pi where k = 2; update pi set v = 11, c = 'uno' where k = 1;"
                                 "update pi set k = 5 where k = 3; insert into pi values (9, 90, 'nin');"
                                 "delete from ci where ck = 'k1'; update ci set w = 201 where ck = 'k2';",
                                 "delete from pi where k = 2; update pi set v = 11, c = 'uno' where k = 1;"
                                 "update pi set k = 5 where k = 3; insert into pi values (9, 90, 'nin');"
                                 "delete from ci where ck = 'k1'; update ci set w = 201 where ck = 'k2';"));
  ASSERT_NO_FATAL_FAILURE(CompareAll("after changes"));
  // Without the indexes.
  ASSERT_NO_FATAL_FAILURE(Change("drop index k from pi; drop index ck from ci;", ""));
  ASSERT_NO_FATAL_FAILURE(CompareAll("without indexes"));
}

}  // namespace sqlprobememo_test
