// Reading the children of a node with many: reads that go back and forth
// between two places of one node, between two nodes, and after children
// were deleted (the chain of blocks changed under the readers' cursors)
// give each child at its place.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sqlgcb.h"
#include "sqltest.h"
#include "sqxstr.h"

namespace sqlkidread_test {

using KidRead = sqltest::Statement;

TEST_F(KidRead, BackAndForthReadsFindEveryChild) {
  // Nodes of n children tagged with their place (and the node's number).
  auto make = [&](int n, uint64_t node) {
    SQLOP* t = sqlaloc(gcb, SQL_LAND);
    for (int i = 0; i < n; ++i) {
      SQLOP* k = Num(i);
      k->tag = node << 32 | (uint64_t)i;
      sqlset(gcb, t, -1, k);
    }
    return t;
  };
  auto tag = [](const SQLOP* k) { return k ? k->tag : UINT64_MAX; };
  SQLOP* a = make(300, 1);
  SQLOP* b = make(100, 2);
  // A pair loop over a's children (each child against every other), with
  // reads of b between: every read as a plain comparison, counted.
  int wrong = 0;
  for (int i = 0; i < 300; i += 7)
    for (int j = 0; j < 300; ++j) {
      wrong += tag(sqwget(a, i)) != (1ull << 32 | (uint64_t)i);
      wrong += tag(sqwget(a, j)) != (1ull << 32 | (uint64_t)j);
      if (j % 3 == 0) wrong += tag(sqwget(b, j % 100)) != (2ull << 32 | (uint64_t)(j % 100));
    }
  EXPECT_EQ(wrong, 0);
  // Children deleted while the cursors point into a's blocks: the later
  // children have moved down one place each time.
  for (int del = 0; del < 3; ++del) {
    SCOPED_TRACE(del);
    ASSERT_EQ(tag(sqwget(a, 250)), 1ull << 32 | (uint64_t)(250 + del));
    ASSERT_EQ(tag(sqwget(a, 40)), 1ull << 32 | (uint64_t)(40 + del));
    sqlrdlt(gcb, a, 20);
    for (int i = 20; i < 297 - del; ++i) {
      ASSERT_EQ(tag(sqwget(a, i)), 1ull << 32 | (uint64_t)(i + del + 1)) << i;
      ASSERT_EQ(tag(sqwget(a, 30)), 1ull << 32 | (uint64_t)(30 + del + 1));
    }
  }
  EXPECT_EQ(sqwget(a, a->u.node.narg), nullptr);
  sqlfret(gcb, &a);
  sqlfret(gcb, &b);
}

}  // namespace sqlkidread_test
