// A join's own condition, an OR of conjunctions over two tables, gives each
// table's read the OR of that table's parts (the WHERE pull-down copies it
// into the read the table engine filters), beside the single-table
// conditions handed to the reads: IN lists of character values (trailing
// blanks, values longer than the column, the missing value), NOT IN, and
// ranges.  Answers through the real worker against SQLite's, compiled and
// interpreted, under every join method MAGIC forces, with and without
// indexes.  SQLite is asked with rtrim (trailing blanks do not count
// here), with IS for equality and a missing number below every number.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../e2e/e2ekit.h"
#include "../e2e/sqlpeer.h"
#include "tksqlite.h"

namespace sqljoinimplied_test {

using e2ekit::Ran;
using Rows = std::vector<std::string>;

// SQLite's rows in sorted order (the cases select numbers only).
Rows Oracle(testkit::SqlOracle& db, const std::string& sql) {
  Rows out = db.CsvRows(sql);
  std::sort(out.begin(), out.end());
  return out;
}

struct Case {
  const char* ours;
  const char* sqlite;
};

const char* const kOurs =
    "create table li (k num, pk num, q num, sm char(8));"
    "insert into li values (1, 1, 5, 'AIR') values (2, 2, 15, 'REG AIR') values (3, 1, 25, 'MAIL')"
    " values (4, 2, 25, 'AIR ') values (5, 3, ., '') values (6, ., 12, 'SHIP') values (7, 3, 20, 'REG AIR')"
    " values (8, 4, 30, 'TRUCK') values (9, 3, 22, 'AIR') values (10, 1, 9, 'REG AIR');"
    "create table pt (pk num, br char(8), sz num);"
    "insert into pt values (1, 'Brand#12', 3) values (2, 'Brand#23', 7) values (3, 'Brand#34', 12)"
    " values (4, '', .) values (., 'Brand#12', 2);";
const char* const kLite =
    "create table li (k real, pk real, q real, sm text);"
    "insert into li values (1, 1, 5, 'AIR'), (2, 2, 15, 'REG AIR'), (3, 1, 25, 'MAIL'), (4, 2, 25, 'AIR'),"
    " (5, 3, null, ''), (6, null, 12, 'SHIP'), (7, 3, 20, 'REG AIR'), (8, 4, 30, 'TRUCK'), (9, 3, 22, 'AIR'),"
    " (10, 1, 9, 'REG AIR');"
    "create table pt (pk real, br text, sz real);"
    "insert into pt values (1, 'Brand#12', 3), (2, 'Brand#23', 7), (3, 'Brand#34', 12), (4, '', null),"
    " (null, 'Brand#12', 2);";

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // The discounted-revenue shape: an IN on one table beside an OR of
      // three conjunctions over both.
      {"select li.k, pt.sz from li, pt where pt.pk = li.pk and sm in ('AIR', 'REG AIR') and"
       " ((br = 'Brand#12' and sz between 1 and 5 and q between 1 and 11) or"
       " (br = 'Brand#23' and sz between 1 and 10 and q between 10 and 20) or"
       " (br = 'Brand#34' and sz between 1 and 15 and q between 20 and 30))",
       "select li.k, pt.sz from li, pt where pt.pk is li.pk and rtrim(sm) in ('AIR', 'REG AIR') and"
       " ((br = 'Brand#12' and sz between 1 and 5 and q between 1 and 11) or"
       " (br = 'Brand#23' and sz between 1 and 10 and q between 10 and 20) or"
       " (br = 'Brand#34' and sz between 1 and 15 and q between 20 and 30))"},
      // NOT IN with a literal that has trailing blanks.
      {"select li.k, pt.pk from li, pt where pt.pk = li.pk and sm not in ('AIR', 'REG AIR   ') and"
       " ((br = 'Brand#12' and q > 20) or (br = 'Brand#34 ' and q < 25))",
       "select li.k, pt.pk from li, pt where pt.pk is li.pk and rtrim(sm) not in ('AIR', 'REG AIR') and"
       " ((br = 'Brand#12' and q > 20) or (br = 'Brand#34' and coalesce(q, -1e300) < 25))"},
      // Literals longer than the column, and the missing value (blanks).
      {"select li.k, pt.pk from li, pt where pt.pk = li.pk and sm in ('AIR     X', 'TRUCK', '') and"
       " ((br in ('Brand#12', '') and q >= 30) or (br = 'Brand#34' and sm = ''))",
       "select li.k, pt.pk from li, pt where pt.pk is li.pk and rtrim(sm) in ('AIR     X', 'TRUCK', '') and"
       " ((rtrim(br) in ('Brand#12', '') and q >= 30) or (br = 'Brand#34' and rtrim(sm) = ''))"},
      // Missing numbers on both sides of the OR; an IN list of each table.
      {"select li.k, pt.pk from li, pt where pt.pk = li.pk and"
       " ((br in ('Brand#23 ', 'Brand#34') and sm in ('REG AIR', 'MAIL', 'AIR')) or (sz < 5 and q < 10))",
       "select li.k, pt.pk from li, pt where pt.pk is li.pk and"
       " ((rtrim(br) in ('Brand#23', 'Brand#34') and rtrim(sm) in ('REG AIR', 'MAIL', 'AIR')) or"
       " (coalesce(sz, -1e300) < 5 and coalesce(q, -1e300) < 10))"},
      // A branch without a condition on one table: that table's read gets
      // nothing, the other's the OR of its parts.
      {"select li.k, pt.pk from li, pt where pt.pk = li.pk and (br = 'Brand#12' or (q > 20 and br <> 'Brand#34'))",
       "select li.k, pt.pk from li, pt where pt.pk is li.pk and (br = 'Brand#12' or (q > 20 and br <> 'Brand#34'))"},
      // Three tables: the OR concerns two of them.
      {"select a.k, b.k, pt.pk from li a, li b, pt where a.pk = pt.pk and b.k = a.k + 1 and"
       " ((a.sm in ('AIR', 'MAIL') and br = 'Brand#12') or (a.sm = 'REG AIR' and sz > 5))",
       "select a.k, b.k, pt.pk from li a, li b, pt where a.pk is pt.pk and b.k is a.k + 1 and"
       " ((rtrim(a.sm) in ('AIR', 'MAIL') and br = 'Brand#12') or (rtrim(a.sm) = 'REG AIR' and sz > 5))"},
      // A negated OR is not copied into the reads.
      {"select li.k, pt.pk from li, pt where pt.pk = li.pk and not ((br = 'Brand#12' and q < 10) or sm = 'AIR')",
       "select li.k, pt.pk from li, pt where pt.pk is li.pk and not ((br = 'Brand#12' and coalesce(q, -1e300) < 10)"
       " or rtrim(sm) = 'AIR')"},
  };
  return cases;
}

class JoinImplied : public e2ekit::DomainTest {
 protected:
  JoinImplied() {
    lib_ = "t";
    stop_on_error_ = false;
  }

  void Compare(const std::string& setup) {
    Ran r = Sql(setup);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    testkit::SqlOracle db;
    db.Exec(kLite);
    const std::vector<Case>& cases = Cases();
    // SQLite's rows, taken once a case before the modes.
    std::vector<Rows> wants;
    for (const Case& c : cases) wants.push_back(Oracle(db, c.sqlite));
    for (const std::string& mode : sqlpeer::JoinModes()) {
      std::string script = mode;
      for (const Case& c : cases) script += std::string(c.ours) + ";\n";
      r = Sql(script);
      SCOPED_TRACE("mode \"" + mode + "\"");
      EXPECT_EQ(r.code, 0) << r.err;
      const std::vector<Rows> sets = e2ekit::CsvSets(r.out);
      ASSERT_EQ(sets.size(), cases.size()) << r.out << r.err;
      for (size_t k = 0; k < cases.size(); ++k) {
        Rows got = sets[k];
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, wants[k]) << cases[k].ours << "\n" << r.err;
      }
    }
  }
};

TEST_F(JoinImplied, AnswersWithoutIndexes) { ASSERT_NO_FATAL_FAILURE(Compare(kOurs)); }

TEST_F(JoinImplied, AnswersWithIndexes) {
  ASSERT_NO_FATAL_FAILURE(Compare(std::string(kOurs) +
                                  "create index pk on li(pk); create index sm on li(sm);"
                                  "create index pk on pt(pk); create index br on pt(br);"));
}

// The reads receive the parts of the join's OR: the pull-down's trace
// shows the part table's read holding the brands' OR.
TEST_F(JoinImplied, TheJoinsOrReachesEachRead) {
  Ran r = Sql(std::string(kOurs) + "reset _dfr;" + Cases()[0].ours + ";");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string all = r.out + r.err;
  const size_t at = all.find("Tree after WHERE pulldown");
  ASSERT_NE(at, std::string::npos) << all;
  const std::string after = all.substr(at);
  // The brands are named once in the join's condition and once more in
  // the part table's read; the quantities likewise in the order lines'.
  for (const char* lit : {"'Brand#12' length 8", "'Brand#23' length 8", "'Brand#34' length 8"}) {
    size_t n = 0;
    for (size_t p = after.find(lit); p != std::string::npos; p = after.find(lit, p + 1)) ++n;
    EXPECT_EQ(n, 2u) << lit << "\n" << after;
  }
}

}  // namespace sqljoinimplied_test
