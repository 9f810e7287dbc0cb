// Joins that read a table scan's rows themselves (sqxdirect) through the
// real worker (`ryxoclient sql`): an index join over a chain of index joins
// (the star of an order-processing schema), an index join's rows as they
// come, an outer one, and a hash join whose outer input is a filter over a
// scan, with grouped sums and a division by zero in some output rows (a
// missing value in those rows only).  Each answer is compared with
// SQLite's, compiled and interpreted, and with a LOOPS limit that the
// statements do not reach, under which every row goes through the
// dispatcher's frames as before.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../e2e/sqlpeer.h"

namespace sqxdirect_test {

struct Case {
  const char* ours;
  const char* lite;
  sqlpeer::Kinds kinds;  // true for a number column
};

const Case kQueries[] = {
    // 0: index joins over index joins, grouped.
    {"select pa.brand, count(*) as n, sum(li.price) as s from li, pa, su, orr"
     " where li.pk = pa.pk and li.sk = su.sk and li.ok = orr.ok and pa.size < 20 and su.bal > 300"
     " and orr.pri = '1-URGENT' group by pa.brand order by pa.brand",
     "select pa.brand, count(*) as n, sum(li.price) as s from li, pa, su, orr"
     " where li.pk = pa.pk and li.sk = su.sk and li.ok = orr.ok and pa.size < 20 and su.bal > 300"
     " and orr.pri = '1-URGENT' group by pa.brand order by pa.brand",
     {false, true, true}},
    // 1: an index join's rows, many outer rows meeting none.
    {"select li.ok, li.pk, su.bal from li, su where li.sk = su.sk and su.bal > 500",
     "select li.ok, li.pk, su.bal from li, su where li.sk = su.sk and su.bal > 500", {true, true, true}},
    // 2: outer rows without a match padded.
    {"select li.ok, li.pk, orr.pri from li left join orr on li.ok = orr.ok where li.pk < 30",
     "select li.ok, li.pk, orr.pri from li left join orr on li.ok = orr.ok where li.pk < 30",
     {true, true, false}},
    // 3: a hash join over a filtered scan, grouped with HAVING.
    {"select na.name, count(*) as n, sum(li.price * (1 - li.disc)) as r from na, su, li"
     " where na.nk = su.nk and su.sk = li.sk and li.sd >= 19960101 group by na.name having count(*) > 10"
     " order by na.name",
     "select na.name, count(*) as n, sum(li.price * (1 - li.disc)) as r from na, su, li"
     " where na.nk = su.nk and su.sk = li.sk and li.sd >= 19960101 group by na.name having count(*) > 10"
     " order by na.name",
     {false, true, true}},
    // 4: the same join's rows; supplier 7's divide by zero.
    {"select na.name, li.price / (li.sk - 7) as q, li.price, li.ok from na, su, li"
     " where na.nk = su.nk and su.sk = li.sk and li.sd >= 19960101",
     "select na.name, li.price / (li.sk - 7) as q, li.price, li.ok from na, su, li"
     " where na.nk = su.nk and su.sk = li.sk and li.sd >= 19960101",
     {false, true, true, true}},
};

// Compiled and interpreted, each also with a LOOPS limit far above what the
// statements dispatch.
const std::vector<std::string> kModes = {"", "reset nocodegen;", "reset loops=1000000000;",
                                         "reset nocodegen loops=1000000000;"};

// 3,000 order lines: part keys past the 200 parts, supplier keys past
// the 50 suppliers and a missing one every 53rd line, order keys past the
// 600 orders; suppliers of a nation that is not there.  Line i's values,
// the missing key as `none`.
std::vector<std::string> Line(int i, const char* none) {
  return {std::to_string(i % 700 + 1),
          std::to_string((i * 7) % 230 + 1),
          i % 53 == 0 ? none : std::to_string((i * 11) % 60 + 1),
          std::to_string((i % 97) * 4 + 1),
          std::to_string(i % 3),
          std::to_string(19920101 + (i % 7) * 10000)};
}

// SQLite's inserts of 500 lines from line `from`.
std::string Lines(int from) {
  std::string s = "insert into li values ";
  for (int i = from; i < from + 500; ++i) {
    const std::vector<std::string> v = Line(i, "null");
    s += std::string(i > from ? ", (" : "(") + v[0] + ", " + v[1] + ", " + v[2] + ", " + v[3] + ", " + v[4] + ", " +
         v[5] + ")";
  }
  return s + ";";
}

// The lines as the rows of a CSV file (the missing key empty): the
// worker's table is loaded from it (a VALUES list of thousands of rows
// took the worker longer to prepare than the queries to run).
std::string LinesCsv() {
  std::string s;
  for (int i = 1; i <= 3000; ++i) {
    const std::vector<std::string> v = Line(i, "");
    s += v[0] + "," + v[1] + "," + v[2] + "," + v[3] + "," + v[4] + "," + v[5] + "\n";
  }
  return s;
}

std::string Dimensions(bool lite) {
  std::string pa = "insert into pa", su = "insert into su", na = "insert into na", orr = "insert into orr";
  auto add = [lite](std::string* s, bool first, const std::string& row) {
    *s += lite ? std::string(first ? " values " : ", ") + row : " values " + row;
  };
  for (int k = 1; k <= 200; ++k)
    add(&pa, k == 1, "(" + std::to_string(k) + ", " + std::to_string(k % 50) + ", 'Brand#" + std::to_string(k % 5) + "')");
  for (int k = 1; k <= 50; ++k)
    add(&su, k == 1, "(" + std::to_string(k) + ", " + std::to_string(k % 6) + ", " + std::to_string((k * 37) % 1000) + ")");
  const char* names[] = {"ALGERIA", "BRAZIL", "CANADA", "EGYPT", "FRANCE"};
  for (int k = 0; k < 5; ++k) add(&na, k == 0, "(" + std::to_string(k) + ", '" + names[k] + "')");
  for (int k = 1; k <= 600; ++k)
    add(&orr, k == 1, "(" + std::to_string(k) + ", '" + (k % 5 == 0 ? "1-URGENT" : "2-HIGH") + "')");
  return pa + ";" + su + ";" + na + ";" + orr + ";";
}

class Direct : public sqlpeer::SqlPeer {
 protected:
  void SetUp() override {
    sqlpeer::SqlPeer::SetUp();
    e2ekit::Ran r = Sql(
        "create table pa (pk num, size num, brand char(8)); create table su (sk num, nk num, bal num);"
        "create table na (nk num, name char(8)); create table orr (ok num, pri char(8));" +
        Dimensions(false) +
        "create unique index pk on pa (pk); create unique index sk on su (sk); create unique index nk on na (nk);"
        "create unique index ok on orr (ok);");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    db_.Exec("create table li (ok real, pk real, sk real, price real, disc real, sd real);"
             "create table pa (pk real, size real, brand text); create table su (sk real, nk real, bal real);"
             "create table na (nk real, name text); create table orr (ok real, pri text);" +
             Dimensions(true));
    r = Client({"create", "t.li", "ok:num:8", "pk:num:8", "sk:num:8", "price:num:8", "disc:num:8", "sd:num:8"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    r = Client({"load", "t.li", data_.Write("li.csv", LinesCsv())});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    for (int from = 1; from <= 3000; from += 500) db_.Exec(Lines(from));
  }

  // The plan of query k holds each of `steps`.
  void PlanHolds(size_t k, const std::vector<std::string>& steps) {
    const e2ekit::Ran r = Sql(std::string("reset _method;") + kQueries[k].ours + ";");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    for (const std::string& s : steps)
      EXPECT_NE((r.out + r.err).find(s), std::string::npos) << s << "\n" << r.out << r.err;
  }

  testkit::SqlOracle db_;
};

TEST_F(Direct, JoinsReadingTheirScansThemselvesAnswerAsSqliteAndAsThroughFrames) {
  ASSERT_NO_FATAL_FAILURE(PlanHolds(0, {"sqxjndx"}));
  ASSERT_NO_FATAL_FAILURE(PlanHolds(3, {"sqxjhsh", "sqxfil"}));
  const size_t n = sizeof kQueries / sizeof kQueries[0];
  for (const std::string& mode : kModes) {
    SCOPED_TRACE("mode \"" + mode + "\"");
    std::string script = mode + "\n";
    for (const Case& c : kQueries) script += std::string(c.ours) + ";\n";
    const e2ekit::Ran r = Sql(script);
    const std::vector<sqlpeer::Set> sets = sqlpeer::Sets(r.out);
    ASSERT_EQ(sets.size(), n) << r.out << r.err;
    for (size_t k = 0; k < n; ++k) {
      SCOPED_TRACE(kQueries[k].ours);
      EXPECT_FALSE(sets[k].rows.empty());
      EXPECT_TRUE(sqlpeer::AnswersAsSqlite(db_, sets[k], kQueries[k].ours, kQueries[k].lite, kQueries[k].kinds));
    }
  }
}

}  // namespace sqxdirect_test
