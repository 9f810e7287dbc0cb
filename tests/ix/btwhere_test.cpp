// WHERE terms on B-tree indexes against an SQL engine's answer: a random
// table with repeated and missing keys and deleted rows, every compare on
// whole keys and on leading parts of them, segment by segment on the
// segmented and the global index, the global key-range cursor, and the
// segment terms run by several threads on one handle.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <thread>
#include <tuple>

#include "bttype.h"
#include "tksqlite.h"

namespace btwhere_test {

using namespace bttype;

const char* const kOps[] = {"=", "<>", ">", ">=", "<", "<="};  // by compare code
const int32_t kL = 3;
const int64_t kS = 32;
const int64_t kRows = 300;

// The reference answers: the same table in SQLite.
struct Sql : testkit::SqlOracle {
  // The key and row of each row of a query.
  std::vector<Hit> Entries(const std::string& s, const std::vector<std::string>& args) {
    std::vector<Hit> out;
    Each(s, args, [&](sqlite3_stmt* st) {
      out.push_back(Hit{(const char*)sqlite3_column_text(st, 0), sqlite3_column_int64(st, 1)});
    });
    return out;
  }
};

// A table of 300 rows, keys of three letters from "abc" with some values
// left out, about a tenth without key and a tenth deleted; both indexes
// built over it, and the same table in the SQL engine.
struct World {
  Tab tab{kL, kS, kRows};
  Sql sql;
  World() {
    std::mt19937 rng(26);
    sql.Exec("CREATE TABLE t(r INTEGER PRIMARY KEY, k TEXT, d INTEGER)");
    sql.Exec("BEGIN");
    for (int64_t r = 1; r <= kRows; r++) {
      std::string k;
      if (rng() % 10 != 0) {
        for (;;) {
          k.clear();
          for (int i = 0; i < kL; i++) k += (char)('a' + rng() % 3);
          if (k != "bab" && k != "cca" && k.substr(0, 2) != "ac") break;
        }
      }
      bool del = rng() % 10 == 0;
      if (del) tab.MarkDeleted(r);
      tab.keys.push_back(k);
      std::string v = k.empty() ? "NULL" : "'" + k + "'";
      sql.Exec("INSERT INTO t VALUES(" + std::to_string(r) + "," + v + "," + (del ? "1" : "0") + ")");
    }
    sql.Exec("COMMIT");
    tab.Build(IX_CONTINUOUS);
    tab.Build(IX_GLOBAL_BTREE);
  }
  Rows Want(const std::string& v, int32_t op) {
    std::string col = (int32_t)v.size() < kL ? "substr(k,1," + std::to_string(v.size()) + ")" : "k";
    return sql.IntSet("SELECT r FROM t WHERE d=0 AND " + col + " " + kOps[op] + " ?", {v});
  }
};

const std::vector<std::string> kValues = {"aaa", "abc", "bab", "bbb", "cca", "ccc", "a",
                                          "ab", "ac", "b", "c", "zz", "A", "ccb", "aa"};

TEST(IxBtWhere, SegmentTermsMatchSql) {
  World w;
  IX_INDEX_T* seg = w.tab.Open(IX_CONTINUOUS);
  IX_INDEX_T* glo = w.tab.Open(IX_GLOBAL_BTREE);
  ASSERT_NE(seg, nullptr);
  ASSERT_NE(glo, nullptr);
  // The table is no trivial case: deleted rows hold keys.
  EXPECT_GT(w.sql.IntSet("SELECT r FROM t WHERE d=1 AND k IS NOT NULL", {}).size(), 10u);
  size_t total = 0;
  for (const std::string& v : kValues) {
    for (int32_t op = IX_EQ; op <= IX_LE; op++) {
      Rows want = w.Want(v, op);
      total += want.size();
      EXPECT_EQ(Where(seg, v, op, kRows, kS), want) << "segmented: k " << kOps[op] << " " << v;
      EXPECT_EQ(Where(glo, v, op, kRows, kS), want) << "global: k " << kOps[op] << " " << v;
    }
  }
  EXPECT_GT(total, 5000u);
  EXPECT_EQ(ix_common_close(seg), 0);
  EXPECT_EQ(ix_common_close(glo), 0);
}

TEST(IxBtWhere, GlobalRangesMatchSql) {
  World w;
  IX_INDEX_T* glo = w.tab.Open(IX_GLOBAL_BTREE);
  ASSERT_NE(glo, nullptr);
  struct Case {
    std::string lo;
    int32_t loop;
    std::string hi;
    int32_t hiop;
    hs_obsno_t first, last;
  };
  const std::vector<Case> cases = {
      {"abc", IX_GE, "bca", IX_LE, 0, 0},   {"abc", IX_GT, "bca", IX_LT, 0, 0},
      {"", IX_GE, "b", IX_LE, 0, 0},        {"b", IX_GT, "", IX_LE, 0, 0},
      {"ab", IX_GE, "cb", IX_LT, 50, 120},  {"", IX_GE, "", IX_LE, 200, 300},
      {"bab", IX_GE, "bab", IX_LE, 0, 0},   {"c", IX_GE, "c", IX_LE, 1, 64},
  };
  for (const Case& c : cases) {
    std::string where = "d=0 AND k IS NOT NULL";
    std::vector<std::string> args;
    if (!c.lo.empty()) {
      where += " AND substr(k,1," + std::to_string(c.lo.size()) + ") " + kOps[c.loop] + " ?";
      args.push_back(c.lo);
    }
    if (!c.hi.empty()) {
      where += " AND substr(k,1," + std::to_string(c.hi.size()) + ") " + kOps[c.hiop] + " ?";
      args.push_back(c.hi);
    }
    IX_BOUNDS_T b{c.first, c.last};
    if (c.last) where += " AND r BETWEEN " + std::to_string(c.first) + " AND " + std::to_string(c.last);
    std::vector<Hit> want = w.sql.Entries("SELECT k, r FROM t WHERE " + where + " ORDER BY k, r", args);
    ASSERT_EQ(glo->fp.gsetpnt(glo, c.lo.empty() ? nullptr : (void*)c.lo.data(), c.loop,
                              (int32_t)c.lo.size(), c.hi.empty() ? nullptr : (void*)c.hi.data(),
                              c.hiop, (int32_t)c.hi.size(), 0),
              0);
    EXPECT_EQ(Range(glo, kL, c.last ? &b : nullptr, 7), want) << where;
  }
  EXPECT_EQ(ix_common_close(glo), 0);
}

// Several threads answer terms of distinct segments on one segmented and
// one global handle at once; the lists equal those of a serial run.
TEST(IxBtWhere, ThreadsShareOneHandle) {
  World w;
  IX_INDEX_T* ixs[2] = {w.tab.Open(IX_CONTINUOUS), w.tab.Open(IX_GLOBAL_BTREE)};
  ASSERT_NE(ixs[0], nullptr);
  ASSERT_NE(ixs[1], nullptr);
  const int nseg = (int)((kRows + kS - 1) / kS);
  typedef std::tuple<int, size_t, int32_t, int> Key;  // handle, value, op, segment
  std::map<Key, Rows> serial;
  for (int h = 0; h < 2; h++)
    for (size_t v = 0; v < kValues.size(); v++)
      for (int32_t op = IX_EQ; op <= IX_LE; op++)
        for (int s = 0; s < nseg; s++)
          EXPECT_EQ(Term(ixs[h], kValues[v], op, 1 + s * kS, &serial[Key{h, v, op, s}]), 0);
  const int nthreads = 4;
  std::vector<std::map<Key, Rows>> results((size_t)nthreads);
  std::vector<std::thread> threads;
  for (int th = 0; th < nthreads; th++) {
    threads.emplace_back([&, th] {
      for (int h = 0; h < 2; h++)
        for (size_t v = 0; v < kValues.size(); v++)
          for (int32_t op = IX_EQ; op <= IX_LE; op++)
            for (int s = th; s < nseg; s += nthreads) {
              Rows r;
              hs_int32_t rc = Term(ixs[h], kValues[v], op, 1 + s * kS, &r);
              if (rc == 0) results[(size_t)th][Key{h, v, op, s}] = r;
            }
    });
  }
  for (auto& t : threads) t.join();
  std::map<Key, Rows> parallel;
  for (auto& m : results) parallel.insert(m.begin(), m.end());
  EXPECT_EQ(parallel.size(), serial.size());
  EXPECT_TRUE(parallel == serial);
  EXPECT_EQ(ix_common_close(ixs[0]), 0);
  EXPECT_EQ(ix_common_close(ixs[1]), 0);
}

}  // namespace btwhere_test
