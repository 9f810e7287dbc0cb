// Index probes across many leaves through the real worker: order lines
// stored in key order and probed by their order key from orders stored in
// a scrambled order (probes out of key order), from the lines themselves
// (probes in key order, the cursor going on from leaf to leaf), from the
// orders of some customers (a long list of keys probed ascending) and from
// correlated EXISTS and NOT EXISTS subqueries over the same order's lines;
// each answer compared with SQLite's, compiled and interpreted, without
// the indexes and with them.
// threads: these tests start the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "csvtables.h"

namespace sqlixprobe_test {

using e2ekit::Ran;
using csvtables::Rows;

constexpr int kOrders = 3000;
constexpr int kSuppliers = 60;
constexpr int kCustomers = 300;
constexpr int kNations = 10;

// The order stored at slot i: a scrambled key 1 .. kOrders (keys of one in
// 8 left out: orders without lines, lines without orders come in too).
int OrderAt(int i) { return 1 + (int)((int64_t)i * 1777 % kOrders); }
// The lines of order o: 1 to 7 of them.
int LinesOf(int o) { return 1 + o * 5 % 7; }

class IxProbe : public csvtables::CsvTables {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CsvTables::SetUp());
    std::vector<std::string> rows;
    for (int n = 0; n < kNations; ++n) rows.push_back(std::to_string(n) + ", " + std::to_string(n % 3));
    ASSERT_NO_FATAL_FAILURE(Table("nat", {"n_nationkey:num:8", "n_regionkey:num:8"}, "n_nationkey, n_regionkey", rows));
    rows.clear();
    for (int r = 0; r < 3; ++r) rows.push_back(std::to_string(r) + ", 'R" + std::to_string(r) + "'");
    ASSERT_NO_FATAL_FAILURE(Table("reg", {"r_regionkey:num:8", "r_name:char:4"}, "r_regionkey, r_name", rows));
    rows.clear();
    for (int s = 1; s <= kSuppliers; ++s) rows.push_back(std::to_string(s) + ", " + std::to_string(s * 7 % kNations));
    ASSERT_NO_FATAL_FAILURE(Table("sup", {"s_suppkey:num:8", "s_nationkey:num:8"}, "s_suppkey, s_nationkey", rows));
    rows.clear();
    for (int c = 1; c <= kCustomers; ++c) rows.push_back(std::to_string(c) + ", " + std::to_string(c * 3 % kNations));
    ASSERT_NO_FATAL_FAILURE(Table("cust", {"c_custkey:num:8", "c_nationkey:num:8"}, "c_custkey, c_nationkey", rows));
    rows.clear();
    for (int i = 0; i < kOrders; ++i) {
      const int o = OrderAt(i);
      if (o % 8 == 3) continue;
      rows.push_back(std::to_string(o) + ", " + std::to_string(1 + o * 31 % kCustomers) + ", '" +
                     (o % 3 ? "F" : "O") + "', " + std::to_string(100 + o * 13 % 365));
    }
    ASSERT_NO_FATAL_FAILURE(Table("ord",
                                  {"o_orderkey:num:8", "o_custkey:num:8", "o_orderstatus:char:1", "o_orderdate:num:8"},
                                  "o_orderkey, o_custkey, o_orderstatus, o_orderdate", rows));
    rows.clear();
    for (int o = 1; o <= kOrders + 40; ++o) {
      for (int k = 0; k < LinesOf(o); ++k) {
        const int sk = 1 + (o * 11 + k * 17) % kSuppliers;
        const int cd = 50 + (o + k) % 30, rd = 45 + (o * 3 + k * 7) % 40;
        rows.push_back(std::to_string(o) + ", " + std::to_string(sk) + ", " + std::to_string(rd) + ", " +
                       std::to_string(cd) + ", " + std::to_string(100 + (o * 7 + k) % 900) + ", " +
                       std::to_string(k % 4));
      }
    }
    ASSERT_NO_FATAL_FAILURE(Table("li",
                                  {"l_orderkey:num:8", "l_suppkey:num:8", "l_receiptdate:num:8", "l_commitdate:num:8",
                                   "l_price:num:8", "l_discount:num:8"},
                                  "l_orderkey, l_suppkey, l_receiptdate, l_commitdate, l_price, l_discount", rows));
    // SQLite reads the lines by their order key (its answers are the same
    // without the index; the correlated subqueries take it a scan per row).
    Lite("create index li_orderkey on li (l_orderkey);\n");
  }
};

TEST_F(IxProbe, OrderLinesProbedByKeyAnswerAsSqliteDoesWithAndWithoutIndexes) {
  std::vector<std::string> qs;
  // Waiting suppliers of a nation: lines in key order, each probing the
  // same order's other lines twice.
  for (int n : {2, 5}) {
    qs.push_back(
        "select s_suppkey, count(*) as numwait from sup, li l1, ord, nat"
        " where s_suppkey = l1.l_suppkey and o_orderkey = l1.l_orderkey and o_orderstatus = 'F'"
        " and l1.l_receiptdate > l1.l_commitdate"
        " and exists (select * from li l2 where l2.l_orderkey = l1.l_orderkey and l2.l_suppkey <> l1.l_suppkey)"
        " and not exists (select * from li l3 where l3.l_orderkey = l1.l_orderkey"
        " and l3.l_suppkey <> l1.l_suppkey and l3.l_receiptdate > l3.l_commitdate)"
        " and s_nationkey = n_nationkey and n_nationkey = " + std::to_string(n) +
        " group by s_suppkey");
  }
  // Local supplier volume: orders of a date range, scrambled, joined to
  // their customers and lines, the lines' suppliers of the customer's
  // nation, within one region.
  for (int r : {0, 1}) {
    qs.push_back(
        "select n_nationkey, sum(l_price * (10 - l_discount)) as revenue, count(*) as n"
        " from cust, ord, li, sup, nat, reg"
        " where c_custkey = o_custkey and l_orderkey = o_orderkey and l_suppkey = s_suppkey"
        " and c_nationkey = s_nationkey and s_nationkey = n_nationkey and n_regionkey = r_regionkey"
        " and r_regionkey = " + std::to_string(r) + " and o_orderdate >= 150 and o_orderdate < 350"
        " group by n_nationkey");
  }
  // Shipping priority: customers of some nations, their orders before a
  // date and those orders' lines received after one, revenue by order:
  // the orders' keys probe the lines ascending, leaf after leaf.
  for (int d : {200, 420}) {
    qs.push_back(
        "select l_orderkey, sum(l_price * (10 - l_discount)) as revenue, o_orderdate, count(*) as n"
        " from cust, ord, li"
        " where c_nationkey < 4 and c_custkey = o_custkey and l_orderkey = o_orderkey"
        " and o_orderdate < " + std::to_string(d) + " and l_receiptdate > 60"
        " group by l_orderkey, o_orderdate");
  }
  // Lines of every order, and of a run of keys.
  qs.push_back("select o_orderkey, count(*), sum(l_price) from ord, li where l_orderkey = o_orderkey group by o_orderkey");
  qs.push_back("select l_orderkey, l_suppkey, l_price from li where l_orderkey >= 700 and l_orderkey < 1900");
  // SQLite's answers, taken once: the indexes are made on our side only.
  std::vector<Rows> want;
  for (const std::string& q : qs) want.push_back(Oracle(q));
  {
    SCOPED_TRACE("without indexes");
    ASSERT_NO_FATAL_FAILURE(ExpectAsSqlite(qs, want, true));
  }
  Ran r = Script(
      "create index l_orderkey on li (l_orderkey);\n"
      "create unique index o_orderkey on ord (o_orderkey);\n"
      "create unique index c_custkey on cust (c_custkey);\n"
      "create unique index s_suppkey on sup (s_suppkey);\n"
      "create unique index n_nationkey on nat (n_nationkey);\n");
  ASSERT_EQ(r.code, 0) << r.out.substr(0, 2000) << r.err.substr(0, 2000);
  {
    SCOPED_TRACE("with indexes");
    ASSERT_NO_FATAL_FAILURE(ExpectAsSqlite(qs, want, true));
  }
}

}  // namespace sqlixprobe_test
