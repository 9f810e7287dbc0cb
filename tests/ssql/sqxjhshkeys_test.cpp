// The keys of a hash join's inner rows handed down to an index join below
// it: orders joined to their customers by index, then to their lines by
// index, then by hash to the suppliers of a region's nations on the
// customer's nation and the line's supplier.  Once the suppliers are read,
// the customers' rows of nations none of them has are dropped before their
// lines are probed.  Each answer compared with SQLite's (missing values
// meet their own kind here, so SQLite's side says IS), compiled and
// interpreted, without the indexes and with them: missing nation keys on
// either side, duplicate keys, a region without nations (an empty inner
// side), a date range without orders (an empty outer side), and the same
// join in a subquery run once per region.
// threads: these tests start the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "csvtables.h"

namespace sqxjhshkeys_test {

using e2ekit::Ran;
using csvtables::Rows;

constexpr int kOrders = 1500;
constexpr int kSuppliers = 40;
constexpr int kCustomers = 200;
constexpr int kNations = 12;

// The nation of customer c and of supplier s: one in 17 customers and one
// in 13 suppliers have none (missing).
std::string CustNation(int c) { return c % 17 == 5 ? "." : std::to_string(c * 5 % kNations); }
std::string SupNation(int s) { return s % 13 == 4 ? "." : std::to_string(s * 7 % kNations); }

class HashKeys : public csvtables::CsvTables {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CsvTables::SetUp());
    // Nations 0 .. 11 in regions 0 .. 2 (nation 7 twice, in region 1), and
    // a nation without a key in region 2; region 3 has no nation.
    std::vector<std::string> rows;
    for (int n = 0; n < kNations; ++n) rows.push_back(std::to_string(n) + ", " + std::to_string(n % 3));
    rows.push_back("7, 1");
    rows.push_back("., 2");
    ASSERT_NO_FATAL_FAILURE(Table("nat", {"n_nationkey:num:8", "n_regionkey:num:8"}, "n_nationkey, n_regionkey", rows));
    rows.clear();
    for (int r = 0; r < 4; ++r) rows.push_back(std::to_string(r) + ", 'R" + std::to_string(r) + "'");
    ASSERT_NO_FATAL_FAILURE(Table("reg", {"r_regionkey:num:8", "r_name:char:4"}, "r_regionkey, r_name", rows));
    rows.clear();
    for (int s = 1; s <= kSuppliers; ++s) rows.push_back(std::to_string(s) + ", " + SupNation(s));
    ASSERT_NO_FATAL_FAILURE(Table("sup", {"s_suppkey:num:8", "s_nationkey:num:8"}, "s_suppkey, s_nationkey", rows));
    rows.clear();
    // Customer keys 1 .. kCustomers, and 33 of them a second time with
    // another nation.
    for (int c = 1; c <= kCustomers; ++c) rows.push_back(std::to_string(c) + ", " + CustNation(c));
    for (int c = 3; c <= kCustomers; c += 7) rows.push_back(std::to_string(c) + ", " + CustNation(c + 1));
    // Nation -0, which meets nation 0.
    for (int c = 4; c <= kCustomers; c += 50) rows.push_back(std::to_string(c) + ", -0");
    ASSERT_NO_FATAL_FAILURE(Table("cust", {"c_custkey:num:8", "c_nationkey:num:8"}, "c_custkey, c_nationkey", rows));
    rows.clear();
    // Orders in a scrambled key order, some of them without a customer.
    for (int i = 0; i < kOrders; ++i) {
      const int o = 1 + (int)((int64_t)i * 1777 % kOrders);
      const std::string cust = o % 29 == 3 ? "." : std::to_string(1 + o * 31 % kCustomers);
      rows.push_back(std::to_string(o) + ", " + cust + ", " + std::to_string(100 + o * 13 % 365));
    }
    ASSERT_NO_FATAL_FAILURE(Table("ord", {"o_orderkey:num:8", "o_custkey:num:8", "o_orderdate:num:8"},
                                  "o_orderkey, o_custkey, o_orderdate", rows));
    rows.clear();
    // 1 to 5 lines an order; one line in 11 without a supplier.
    for (int o = 1; o <= kOrders; ++o) {
      for (int k = 0; k < 1 + o * 3 % 5; ++k) {
        const std::string sk = (o + k) % 11 == 0 ? "." : std::to_string(1 + (o * 11 + k * 17) % kSuppliers);
        rows.push_back(std::to_string(o) + ", " + sk + ", " + std::to_string(100 + (o * 7 + k) % 900) + ", " +
                       std::to_string(k % 4));
      }
    }
    ASSERT_NO_FATAL_FAILURE(Table("li", {"l_orderkey:num:8", "l_suppkey:num:8", "l_price:num:8", "l_discount:num:8"},
                                  "l_orderkey, l_suppkey, l_price, l_discount", rows));
    Lite();
  }
};

// The joins of orders, customers, lines, suppliers, nations and regions
// for region `r` and order dates [lo, hi).
std::string Volume(const std::string& r, int lo, int hi) {
  return "select n_nationkey, sum(l_price * (10 - l_discount)) as revenue, count(*) as n"
         " from cust, ord, li, sup, nat, reg"
         " where c_custkey = o_custkey and l_orderkey = o_orderkey and l_suppkey = s_suppkey"
         " and c_nationkey = s_nationkey and s_nationkey = n_nationkey and n_regionkey = r_regionkey"
         " and r_regionkey = " +
         r + " and o_orderdate >= " + std::to_string(lo) + " and o_orderdate < " + std::to_string(hi) +
         " group by n_nationkey";
}

TEST_F(HashKeys, CustomersOfNationsWithoutSuppliersAreDroppedBeforeTheirLinesAndTheAnswersStay) {
  struct Case {
    std::string q;
    bool empty;  // SQLite's answer has no row
  };
  const std::vector<Case> cases = {
      {Volume("0", 150, 350), false},  // nations 0, 3, 6, 9
      {Volume("1", 100, 465), false},  // nation 7 twice
      {Volume("2", 150, 350), false},  // a nation without a key: missing keys meet
      {Volume("3", 100, 465), true},   // no nation: no supplier, nothing to hash
      {Volume("0", 500, 600), true},   // no order
      // Every region: more keys, the same test.
      {"select r_regionkey, count(*) as n, sum(l_price) as p from cust, ord, li, sup, nat, reg"
       " where c_custkey = o_custkey and l_orderkey = o_orderkey and l_suppkey = s_suppkey"
       " and c_nationkey = s_nationkey and s_nationkey = n_nationkey and n_regionkey = r_regionkey"
       " group by r_regionkey",
       false},
      // Run once per region: each run hands down its own keys, or none
      // (region 2's missing key; region 3 without a nation); a scan
      // restricted by one run's keys is read whole by the next.
      {"select r_regionkey, (select count(*) from cust, ord, li, sup, nat"
       " where c_custkey = o_custkey and l_orderkey = o_orderkey and l_suppkey = s_suppkey"
       " and c_nationkey = s_nationkey and s_nationkey = n_nationkey and n_regionkey = r.r_regionkey"
       " and o_orderdate < 300) as n from reg r",
       false},
  };
  std::vector<std::string> qs;
  std::vector<Rows> want;
  for (const Case& c : cases) {
    qs.push_back(c.q);
    want.push_back(Oracle(c.q, true));
    EXPECT_EQ(want.back().empty(), c.empty) << c.q;
  }
  {
    SCOPED_TRACE("without indexes");
    ExpectAsSqlite(qs, want, false);
  }
  Ran r = Script(
      "create index l_orderkey on li (l_orderkey);\n"
      "create unique index o_orderkey on ord (o_orderkey);\n"
      "create index c_custkey on cust (c_custkey);\n"
      "create unique index s_suppkey on sup (s_suppkey);\n"
      "create index n_nationkey on nat (n_nationkey);\n");
  ASSERT_EQ(r.code, 0) << r.out.substr(0, 2000) << r.err.substr(0, 2000);
  {
    SCOPED_TRACE("with indexes");
    ExpectAsSqlite(qs, want, false);
  }
  // The plan that gains: a chain of index joins under the hash join with
  // the region's nations; once its inner side is read, the four nation
  // keys of region 0 (0, 3, 6 and 9) test the outer rows of an index join
  // of the chain before their probes.
  r = Script("reset _method _plan;\n" + qs[0] + ";\n");
  ASSERT_EQ(r.code, 0) << r.out.substr(0, 4000) << r.err.substr(0, 4000);
  const std::string said = r.out + r.err;
  const size_t m = said.find("execution methods chosen");
  ASSERT_NE(m, std::string::npos) << said.substr(0, 4000);
  const size_t h = said.find("sqxjhsh", m), j = said.find("sqxjndx", m);
  EXPECT_LT(h, j) << said.substr(m);
  const size_t k = said.find("Hash join keys (4) of var ", m);
  ASSERT_NE(k, std::string::npos) << said.substr(m);
  // The key part of either nation column (the plan of these small tables
  // may put either table's index joins in the chain).
  EXPECT_EQ(said.find("_NATIONKEY test the outer rows of an index join", k), k + 27) << said.substr(k, 200);
}

}  // namespace sqxjhshkeys_test
