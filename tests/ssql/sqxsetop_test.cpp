// The set-operator steps by themselves: the row comparison of INTERSECT
// and EXCEPT, and the answers to actions and resume points they do not
// serve.  (Their rows, from statement text, are tested through the
// server's engine in test_ssupio.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqltest.h"
#include "sqxcmp.h"
#include "sqxstr.h"
#include "ztrans.h"

namespace sqxsetop_test {

double Bits(uint64_t b) {
  double d;
  memcpy(&d, &b, 8);
  return d;
}

class SetSteps : public sqltest::Statement {
 protected:
  static bool Said(const std::vector<std::string>& log, const std::string& part) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  // A set-operation node over two input steps, with its step record.
  SQLOP* SetOp(int code) {
    SQLOP* from = sqlaloc(gcb, SQL_FROM);
    for (int i = 0; i < 2; ++i) {
      SQLOP* in = sqlaloc(gcb, SQL_FIL);
      sqxstep(gcb, in);
      sqlset(gcb, from, i, in);
    }
    SQLOP* op = sqlaloc(gcb, code);
    sqlset(gcb, op, 1, from);
    sqxstep(gcb, op)->gcb = gcb;
    return op;
  }
};

// Rows of a number (8 bytes at 0) and 4 characters (at 8).
std::string Row(double n, const char* c) {
  std::string r(12, ' ');
  memcpy(&r[0], &n, 8);
  memcpy(&r[8], c, std::min<size_t>(4, strlen(c)));
  return r;
}

TEST_F(SetSteps, RowsCompareColumnByColumnInTheEnginesOrder) {
  SQXSYM map[2]{};
  map[0].l = SQLOC{0, 1, 8, 1};
  map[0].buf_off = 0;
  map[1].l = SQLOC{8, 1, 4, 2};
  map[1].buf_off = 8;
  const double dot = Bits(Z_MISS_BITS_DOT), under = Bits(Z_MISS_BITS_UNDERSCORE), z = Bits(Z_MISS_BITS_Z);
  struct Case {
    std::string a, b;
    int32_t want;
    int32_t ncols;
  } cases[] = {
      {Row(1, "ab"), Row(1, "ab"), 0, 2},
      {Row(1, "ab"), Row(2, "ab"), -1, 2},
      {Row(2, "aa"), Row(1, "zz"), 1, 2},  // the first column decides
      {Row(1, "ab"), Row(1, "ac"), -1, 2},
      {Row(1, "ab"), Row(1, "ac"), 0, 1},  // only the columns of the map
      {Row(0.0, "x"), Row(-0.0, "x"), 0, 2},
      {Row(dot, "x"), Row(-1e300, "x"), -1, 2},
      {Row(under, "x"), Row(dot, "x"), -1, 2},
      {Row(z, "x"), Row(dot, "x"), 1, 2},
      {Row(dot, "x"), Row(dot, "x"), 0, 2},
      {Row(1, "Ab"), Row(1, "ab"), -1, 2},
      {Row(5, "q"), Row(7, "r"), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(&c - cases));
    const int32_t r = cbuf_seq(gcb, c.a.data(), c.b.data(), map, c.ncols);
    EXPECT_EQ(r < 0 ? -1 : r > 0 ? 1 : 0, c.want);
  }
  // Through the statement's collating table letters of either case meet.
  unsigned char upper[256];
  for (int i = 0; i < 256; ++i) upper[i] = (unsigned char)toupper(i);
  gcb->opt.xlat = upper;
  EXPECT_EQ(cbuf_seq(gcb, Row(1, "Ab").data(), Row(1, "aB").data(), map, 2), 0);
  EXPECT_LT(cbuf_seq(gcb, Row(1, "Ab").data(), Row(1, "aC").data(), map, 2), 0);
  gcb->opt.xlat = nullptr;
}

// Actions a step does not serve are named in the log and answered as
// each step answers them; so are unknown resume points.
TEST_F(SetSteps, UnknownActionsAndResumePointsAreRefused) {
  const SQXGFP& g = gcb->gfp;
  struct Case {
    int code;
    sqxstepfp_t fun;
    const char* kind;
    int32_t action;
    int32_t want;  // the answer, the last result given being 7
  } cases[] = {
      {SQL_UALL, g.sqxuall, "UNION ALL step was sent action 77", 77, -1},
      {SQL_UALL, g.sqxuall, "UNION ALL step was sent action -4", -4, -1},
      {SQL_OTRU, g.sqxotru, "OUTER UNION step was sent action 77", 77, 7},
      {SQL_NALL, g.sqxnall, "INTERSECT step was sent action -4", -4, -1},
      {SQL_NALL, g.sqxnall, "INTERSECT step was sent action 11", 11, -1},
      {SQL_XALL, g.sqxxall, "EXCEPT step was sent action 12", 12, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    SQLOP* op = SetOp(c.code);
    HookLines hook;
    EXPECT_EQ(c.fun(c.action, op, 7), c.want);
    EXPECT_TRUE(Said(hook.Texts(), c.kind));
  }
  struct Resume {
    int code;
    sqxstepfp_t fun;
    const char* kind;
  } resumes[] = {
      {SQL_UALL, g.sqxuall, "UNION ALL step was resumed"},
      {SQL_OTRU, g.sqxotru, "OUTER UNION step was resumed"},
      {SQL_NALL, g.sqxnall, "INTERSECT step was resumed"},
      {SQL_XALL, g.sqxxall, "EXCEPT step was resumed"},
  };
  for (const Resume& r : resumes) {
    SCOPED_TRACE(r.kind);
    SQLOP* op = SetOp(r.code);
    ASSERT_EQ(r.fun(SQX_INIT, op, 0), 0);
    gcb->stack = nullptr;  // the inputs' frames are not run
    HookLines hook;
    EXPECT_EQ(r.fun(SQX_SUBQR, op, 0), SQX_RC_INTERNAL) << "nothing was suspended";
    EXPECT_TRUE(Said(hook.Texts(), r.kind));
  }
}

// A step whose plan lost an input refuses to start.
TEST_F(SetSteps, AStepWithoutItsInputsRefusesToStart) {
  SQLOP* op = SetOp(SQL_NALL);
  sqlset(gcb, sqwget(op, 1), 1, nullptr);
  EXPECT_EQ(gcb->gfp.sqxnall(SQX_INIT, op, 0), SQX_RC_INTERNAL);
  EXPECT_EQ(gcb->gfp.sqxnall(SQX_GETREC, op, 0), SQX_RC_INTERNAL);
}

}  // namespace sqxsetop_test
