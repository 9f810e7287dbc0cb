// Loads into a table with a segmented B-tree index, end to end through the
// client: the index takes every row of every load and answers WHERE
// clauses with the rows the table holds.  Small index pages (512 bytes: ten
// trees on the meta page) bring the catalog pages, and with them the tree
// moved to the end of the file, within a few segments of rows.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace ixload_test {

std::string Csv(int64_t from, int n) {
  std::string csv = "id,val,name\n";
  for (int64_t i = from; i < from + n; ++i)
    csv += std::to_string(i) + "," + std::to_string(i % 1000) + ",n" + std::to_string(i % 97) + "\n";
  return csv;
}

// Rows 1..41,000 (the last tree of the index partial, a catalog page
// behind it), the index, then 12,000 rows that move that tree to the end
// of the file, fill it and go on in new trees, with flushes inside trees.
TEST(IndexLoad, LoadAfterTheBuildKeepsTheBtreeWhole) {
  testkit::TempDir state, data;
  testkit::Process p;
  int port = 0;
  ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&p, {"--set", "BTREE_PAGESIZE=512"}, {}, &port));
  auto run = [&](std::vector<std::string> args) { return e2ekit::RunClient(port, state.path(), args); };
  ASSERT_EQ(run({"assign", "lib", data.path()}).code, 0) << p.Log();
  ASSERT_EQ(run({"create", "lib.t", "id:num:8", "val:num:8", "name:char:12"}).code, 0);
  e2ekit::Ran r = run({"load", "lib.t", data.Write("a.csv", Csv(1, 41000))});
  ASSERT_EQ(r.code, 0) << r.err;
  r = run({"index", "lib.t", "ix1", "id"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = run({"load", "lib.t", data.Write("b.csv", Csv(11000001, 12000))});
  EXPECT_EQ(r.code, 0) << r.err << p.Log();
  EXPECT_EQ(r.out, "12000 rows loaded into LIB.T\n");
  struct Case {
    const char* where;
    const char* count;
  } cases[] = {
      {"id > 11000000", "12000\n"},
      {"id > 11010000 AND id < 11010100", "99\n"},
      {"id >= 40990 AND id <= 41000", "11\n"},
  };
  for (const Case& c : cases) {
    r = run({"count", "lib.t", "--where", c.where});
    EXPECT_EQ(r.code, 0) << c.where << ": " << r.err;
    EXPECT_EQ(r.out, c.count) << c.where;
  }
  EXPECT_EQ(run({"count", "lib.t"}).out, "53000\n");
  ASSERT_TRUE(p.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(p.WaitExit(&status)) << p.Log();
}

}  // namespace ixload_test
