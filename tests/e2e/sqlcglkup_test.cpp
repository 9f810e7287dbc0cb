// Index probes through the real worker (`ryxoclient sql`): IN and NOT IN
// subqueries over an indexed column (planned as INX and NINX probes) and
// EXISTS and NOT EXISTS of two equalities rewritten as lookups of a
// temporary index (INXM and NIXM), run as generated code and interpreted
// (RESET NOCODEGEN), give the same rows, and the rows they should.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace sqlcglkup_test {

using e2ekit::Ran;

class CgLookup : public e2ekit::DomainTest {};

TEST_F(CgLookup, ProbesGiveTheInterpretersRows) {
  Ran r = Sql(
      "CREATE TABLE t (x num, s char(4), y num);"
      "INSERT INTO t VALUES (1, 'ab', 10) VALUES (2, 'cd', 20) VALUES (3, '', 30) VALUES (., 'ab', 31)"
      " VALUES (5, 'zz', 50) VALUES (2, 'ab', 21);"
      "CREATE TABLE p (c num, d char(4), k num);"
      "INSERT INTO p VALUES (2, 'ab', 20) VALUES (3, 'x', 31) VALUES (., '', 31) VALUES (7, 'cd', 70)"
      " VALUES (2, 'cd', 21);"
      "CREATE INDEX c ON p(c); CREATE INDEX d ON p(d);");
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  struct Case {
    const char* query;
    const char* rows;  // the answer, after its heading
  } cases[] = {
      {"SELECT x, y FROM t WHERE x IN (SELECT c FROM p) ORDER BY y;", "2,20\n2,21\n3,30\n.,31\n"},
      {"SELECT x, y FROM t WHERE x NOT IN (SELECT c FROM p) ORDER BY y;", "1,10\n5,50\n"},
      {"SELECT s, y FROM t WHERE s IN (SELECT d FROM p) ORDER BY y;", "ab,10\ncd,20\nab,21\n,30\nab,31\n"},
      {"SELECT y FROM t WHERE s NOT IN (SELECT d FROM p) OR y > 40 ORDER BY y;", "50\n"},
      {"RESET _QRW; SELECT x, y FROM t AS a WHERE EXISTS (SELECT * FROM p WHERE c = a.x AND k = a.y) ORDER BY y;",
       "2,20\n2,21\n.,31\n"},
      {"RESET _QRW; SELECT x, y FROM t AS a WHERE NOT EXISTS (SELECT * FROM p WHERE c = a.x AND k = a.y)"
       " ORDER BY y;",
       "1,10\n3,30\n5,50\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Ran compiled = Sql(c.query);
    ASSERT_EQ(compiled.code, 0) << compiled.out << compiled.err << parent_.Log();
    Ran interpreted = Sql(std::string("RESET NOCODEGEN; ") + c.query);
    ASSERT_EQ(interpreted.code, 0) << interpreted.out << interpreted.err << parent_.Log();
    EXPECT_EQ(compiled.out, interpreted.out);
    const size_t head = compiled.out.find('\n');
    ASSERT_NE(head, std::string::npos) << compiled.out;
    EXPECT_EQ(compiled.out.substr(head + 1), c.rows) << compiled.out << compiled.err;
  }
}

}  // namespace sqlcglkup_test
