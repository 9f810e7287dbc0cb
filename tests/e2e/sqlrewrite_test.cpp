// Query rewrites through the real worker (`ryxoclient sql`, a connection
// without default library options, TMPDOMAIN set in the option block): a
// correlated EXISTS and a NOT EXISTS of two equalities are rewritten over
// temporary tables in a private directory of the domain, give the rows of
// the plain query, and leave the domain empty.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace sqlrewrite_test {

using e2ekit::Has;
using e2ekit::Ran;

using SqlRewrite = e2ekit::DomainTest;

TEST_F(SqlRewrite, CorrelatedExistsIsRewrittenOverTemporaryTables) {
  Ran r = Sql(
      "CREATE TABLE t (x num, y num);"
      "INSERT INTO t VALUES (1, 10) VALUES (1, 11) VALUES (2, 20) VALUES (3, 30);"
      "CREATE TABLE p (j num, k num);"
      "INSERT INTO p VALUES (1, 10) VALUES (1, 11) VALUES (2, 20) VALUES (3, 31);");
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  r = Sql("RESET _QRW; SELECT x, y FROM t AS a WHERE EXISTS (SELECT * FROM p WHERE j = a.x AND j > 1);");
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  EXPECT_TRUE(Has(r.out + r.err, "Statement group from SQLRWI_EXSEL rewrite")) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "x,y\n2,20\n3,30\n")) << r.out;
  r = Sql("RESET _QRW; SELECT x, y FROM t AS a WHERE NOT EXISTS (SELECT * FROM p WHERE j = a.x AND k = a.y);");
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  EXPECT_TRUE(Has(r.out + r.err, "CREATE INDEX _LOOKUP_")) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "x,y\n3,30\n")) << r.out;
  // Without the rewrite the same rows.
  r = Sql("RESET NO_QRWENABLE; SELECT x, y FROM t AS a WHERE NOT EXISTS (SELECT * FROM p WHERE j = a.x AND k = a.y);");
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  EXPECT_TRUE(Has(r.out, "x,y\n3,30\n")) << r.out;
  EXPECT_TRUE(std::filesystem::is_empty(dom_.path())) << "the private directories are removed";
}

}  // namespace sqlrewrite_test
