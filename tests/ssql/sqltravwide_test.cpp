// Traversal of nodes with more children than a 16-bit counter holds (an
// IN list of tens of thousands of literals): every child is visited once,
// in order, and the leaving and between visits carry the true index.
#include <gtest/gtest.h>

#include <vector>

#include "sqlgcb.h"
#include "sqltest.h"

namespace sqltravwide_test {

class WideTrav : public sqltest::Statement {
 public:
  // An IN node whose children are `n` numeric literals 0 .. n-1, appended
  // block by block (sqlset by index walks the whole chain each time).
  SQLOP* WideList(int32_t n) {
    SQLOP* in = sqlaloc(gcb, SQL_IN);
    SQLOP* block = in;
    for (int32_t i = 0; i < n; ++i) {
      if (i > 0 && i % SQL_NARG == 0) {
        block->u.node.ext = sqlaloc(gcb, 0);
        block = block->u.node.ext;
      }
      SQLOP* lit = sqlaloc(gcb, SQL_LITN);
      lit->u.nleaf.nbr = i;
      block->u.node.arg[i % SQL_NARG] = lit;
    }
    in->u.node.narg = n;
    return in;
  }
};

// Around the old wrap points: each child once and in order, then the
// node's leaving visit with the child count; a walk that goes on past the
// children (the counter wrapped or stuck) is cut off and fails.
TEST_F(WideTrav, EveryChildOnceAcrossTheOldCounterLimits) {
  for (int32_t n : {32756, 32757, 32767, 32768, 65536, 70001}) {
    SCOPED_TRACE(n);
    SQLOP* in = WideList(n);
    SQLTRV trv{gcb, in, -3, 0};
    std::vector<double> seen;
    int32_t leaving = -1;
    int64_t visits = 0;
    while (SQLOP* v = sqltrav(&trv)) {
      if (++visits > (int64_t)n + 10) {
        sqltxit(gcb);
        break;
      }
      if (v == in) {
        if (trv.dir == SQL_TRV_LEAVE) leaving = trv.i;
        continue;
      }
      seen.push_back(v->u.nleaf.nbr);
    }
    ASSERT_LE(visits, (int64_t)n + 10) << "the walk did not end";
    ASSERT_EQ(seen.size(), (size_t)n);
    bool ordered = true;
    for (int32_t i = 0; i < n && ordered; ++i) ordered = seen[(size_t)i] == i;
    EXPECT_TRUE(ordered);
    EXPECT_EQ(leaving, n);
  }
}

// The between visits of mode 7 name every index up to the last child, past
// 32767 too.
TEST_F(WideTrav, BetweenVisitsCountPastSixteenBits) {
  const int32_t n = 40000;
  SQLOP* in = WideList(n);
  SQLTRV trv{gcb, in, -7, 0};
  int32_t last_between = -1;
  int64_t visits = 0;
  while (SQLOP* v = sqltrav(&trv)) {
    if (++visits > 3 * (int64_t)n) {
      sqltxit(gcb);
      break;
    }
    if (v == in && trv.dir == SQL_TRV_BETWEEN) last_between = trv.i;
  }
  EXPECT_EQ(last_between, n - 1);
}

}  // namespace sqltravwide_test
