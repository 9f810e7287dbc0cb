// The optimizer's offer of a star-shaped join to the star join, on a
// statement that went through the passes before planning: offered and
// declined (the stand-in tables have no indexes), then planned the ordinary
// way; never offered under NOSTARJOIN.
#include <cstring>

#include "sqldfrint.h"
#include "sqlds.h"
#include "sqlpasstest.h"
#include "sqlplnint.h"

namespace sqlstarpass_test {

using sqlpass::V;

class StarOffer : public sqlpass::Passes {
 protected:
  void SetUp() override {
    Passes::SetUp();
    const int64_t rows[4] = {1000, 50, 10, 20};
    for (int i = 0; i < 4; ++i) {
      ds[i] = Ds(i + 1);
      ds[i]->nobs = rows[i];
    }
  }
  // SELECT a.w, b.y FROM a, b, c, d WHERE a.x = b.x AND a.y = c.x AND
  // a.z = d.x AND b.y > 1: the planner's log.
  V Plan() {
    auto col = [&](int t, const char* name, int c) { return Col(name, ds[t], c); };
    SQLOP* where =
        Node(SQL_LAND, {Op(SQL_CEQ, col(0, "ax", 1), col(1, "bx", 1)), Op(SQL_CEQ, col(0, "ay", 2), col(2, "cx", 1)),
                        Op(SQL_CEQ, col(0, "az", 3), col(3, "dx", 1)), Op(SQL_CGT, col(1, "by", 2), Num(1))});
    SQLOP* from = Node(SQL_FROM, {});
    for (int i = 0; i < 4; ++i) sqlset(gcb, from, -1, Tabl(ds[i]));
    SQLOP* join = Node(SQL_JOIN, {nullptr, from});
    stmt = Node(SQL_SSEL, {Step({col(0, "aw", 4), col(1, "by", 2)}, {join}, where)});
    V log = Run(stmt, true);
    HookLines hook;
    sqldfr(gcb);
    sqlpjd(gcb);
    V more = hook.Texts();
    log.insert(log.end(), more.begin(), more.end());
    return log;
  }
  SQLDS* ds[4] = {};
  SQLOP* stmt = nullptr;
};

TEST_F(StarOffer, AStarShapedJoinIsOfferedUnlessNostarjoin) {
  for (bool off : {false, true}) {
    SCOPED_TRACE(off);
    TearDown();
    SetUp();
    gcb->opt.dbg |= 0x20;
    if (off) gcb->opt.opt |= SQL_OPT_NOSTARJOIN;
    V log = Plan();
    EXPECT_EQ(Lines(log, "STARJOIN: Reject tree"), off ? 0 : 1) << ::testing::PrintToString(log);
    EXPECT_EQ(Lines(log, "+--Reason=Rejected FACT Phase1 plan"), off ? 0 : 1);
    EXPECT_EQ(gcb->preprc & (SQL_PRE_ERROR | SQL_PRE_STOP), 0) << ::testing::PrintToString(log);
    EXPECT_EQ(K(stmt, 0)->code, SQL_JOIN) << Shape(stmt);
    EXPECT_NE(K(stmt, 0)->nodeinfo, nullptr) << "planned the ordinary way";
  }
}

}  // namespace sqlstarpass_test
