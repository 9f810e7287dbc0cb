// Compiled column gets and puts through the test engine: gets of columns
// into a caller's row, puts that define the columns of a data set being
// created, the "_NULL_" put, single values, and close with pending moves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tsteng.h"
#include "xdskit.h"
#include "xo.h"
#include "xreckit.h"
#include "xv.h"

namespace xvmove_test {

using xdskit::Sub;
using xreckit::Num;

class Move : public xreckit::RecEnv {
 protected:
  static NAMESTR Col(const char* name, int type, int32_t len) {
    NAMESTR v;
    xvnamei(&v);
    v.name_p = const_cast<char*>(name);
    v.namelen = (int16_t)strlen(name);
    v.ntype = (unsigned char)type;
    v.nlng = len;
    return v;
  }
};

TEST_F(Move, GetMovesColumnsOfTheCurrentRecord) {
  XO_FID* f = Open(XO_INPUT);
  XV_GET* g = nullptr;
  ASSERT_EQ(xvgeti(f, 4, &g), 0);
  EXPECT_EQ(f->xvgetl, g);
  EXPECT_EQ(g->pub.fid, f);
  EXPECT_EQ(g->pub.wgid, g->xgxvp->fp.wgid);
  // C1 with destination length 0 (8 bytes), C2 cut to 4 characters, C3
  // narrowed to 4 bytes, C2 again padded to 12.
  ASSERT_EQ(xvgetd(g, 1, 0, nullptr, 0, 0, nullptr, nullptr), 0);
  ASSERT_EQ(xvgetd(g, 2, 8, nullptr, 4, 0, nullptr, nullptr), 0);
  ASSERT_EQ(xvgetd(g, 3, 12, nullptr, 4, 0, nullptr, nullptr), 0);
  ASSERT_EQ(xvgetd(g, 2, 16, nullptr, 12, 0, nullptr, nullptr), 0);
  EXPECT_EQ(xvgetd(g, 4, 0, nullptr, 0, 0, nullptr, nullptr), XV_RC_NOCOL);
  EXPECT_EQ(Sub().substr(0, 3), "$4 ");
  ASSERT_EQ(xvgete(g), 0);
  char out[30];
  EXPECT_EQ(xvget(g, out), XO_RC_NOCUR);  // nothing read
  ASSERT_EQ(xvsele(f), 0);
  ASSERT_EQ(Get(f, 'n'), 0);
  ASSERT_EQ(Get(f, 'n'), 0);
  memset(out, 'x', sizeof out);
  ASSERT_EQ(xvget(g, out), 0);
  EXPECT_EQ(Num(out, 0), 2.0);
  EXPECT_EQ(std::string(out + 8, 4), "R2C2");
  double six = 6;
  EXPECT_EQ(memcmp(out + 12, (char*)&six + 4, 4), 0);
  EXPECT_EQ(std::string(out + 16, 12), "R2C2        ");
  EXPECT_EQ(std::string(out + 28, 2), "xx");
  ASSERT_EQ(xvgett(g), 0);
  EXPECT_EQ(f->xvgetl, nullptr);
  EXPECT_EQ(xvgeti(nullptr, 1, &g), XO_RC_NOFID);
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(xoclose(f, 0), 0);
}

TEST_F(Move, PutsOnNullGoNowhere) {
  XO_FID* f = Open(XO_OUTPUT, 0, "_NULL_");
  XV_PUT* p = nullptr;
  ASSERT_EQ(xvputi(f, 2, 0, &p), 0);
  EXPECT_EQ(p, XV_NULLPUT);
  NAMESTR a = Col("A", 1, 8);
  char src[8] = {};
  EXPECT_EQ(xvputd(p, &a, 0, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(xvpute(p), 0);
  EXPECT_EQ(xvput(p, src), 0);
  EXPECT_EQ(xvput1(f, 1, src, 8), 0);
  EXPECT_EQ(xvputt(p), 0);
  EXPECT_EQ(f->num_var, 0);
  EXPECT_EQ(f->xvputl, nullptr);
  EXPECT_EQ(xoclose(f, 0), 0);
  // Only that name: a name that begins like it is a data set like others.
  f = Open(XO_OUTPUT, 0, "_NU");
  ASSERT_EQ(xvputi(f, 2, 0, &p), 0);
  EXPECT_NE(p, XV_NULLPUT);
  EXPECT_EQ(xoclose(f, 0), 0);
}

TEST_F(Move, PutsDefineTheColumnsOfANewDataSet) {
  XO_FID* f = Open(XO_OUTPUT, 0, "NEW");
  XV_PUT* p = nullptr;
  ASSERT_EQ(xvputi2(f, 3, 0, &p), 0);
  NAMESTR a = Col("A", 1, 8), b = Col("B", 2, 20), a2 = Col("a", 2, 4);
  ASSERT_EQ(xvputd(p, &a, 0, nullptr, 0, nullptr, nullptr), 0);
  ASSERT_EQ(xvputd(p, &b, 8, nullptr, 5, nullptr, nullptr), 0);
  EXPECT_EQ(xvputd(p, &a2, 0, nullptr, 0, nullptr, nullptr), XV_ST_DUPCOL);
  EXPECT_EQ(Sub(), "a" + std::string(31, ' '));
  ASSERT_EQ(p->nvused, 2);
  EXPECT_EQ(p->vars[0].npos, 0);
  EXPECT_EQ(p->vars[1].npos, 8);
  EXPECT_EQ(p->vars[1].nvar0, 2);
  EXPECT_EQ(p->obslen, 28);
  EXPECT_EQ(f->num_var, 2);
  EXPECT_EQ(f->np, p->vars);
  // Columns defined so far are found by name.
  int32_t vn = 0;
  EXPECT_EQ(xvfind(f, "b", 1, &vn, 0), 0);
  EXPECT_EQ(vn, 2);
  int32_t defvs = Block()->defvs, loads = Block()->loads;
  ASSERT_EQ(xvpute(p), 0);
  EXPECT_EQ(Block()->defvs, defvs + 1);
  EXPECT_EQ(Block()->loads, loads + 1);  // selected: loading started
  EXPECT_EQ(f->fp.lrecl, 28);
  ASSERT_NE(f->name, nullptr);
  EXPECT_EQ(f->name[1], &f->np[1]);
  EXPECT_EQ(p->vars, nullptr);
  // Run: a number and 5 characters padded to 20.
  char src[13];
  double x = 2.5;
  memcpy(src, &x, 8);
  memcpy(src + 8, "hello", 5);
  ASSERT_EQ(xvput(p, src), 0);
  EXPECT_EQ(Num(f->fp.buf, 0), 2.5);
  EXPECT_EQ(std::string(f->fp.buf + 8, 20), "hello" + std::string(15, ' '));
  ASSERT_EQ(yyoadd(f, nullptr), 0);
  EXPECT_EQ(std::string(Block()->last_row + 8, 5), "hello");
  EXPECT_EQ(f->fp.cur, &f->fp_engine);
  // Single values: 2 characters into the 20-byte column.
  ASSERT_EQ(xvput1(f, 2, "ab", 2), 0);
  EXPECT_EQ(std::string(f->fp.buf + 8, 20), "ab" + std::string(18, ' '));
  EXPECT_EQ(xvput1(f, 3, "ab", 2), XV_RC_NOCOL);
  ASSERT_EQ(xvputt(p), 0);
  EXPECT_EQ(xoclose(f, 0), 0);
}

TEST_F(Move, SingleValuesIntoTheCurrentRecord) {
  XO_FID* f = Open(XO_UPDATE, 3);
  ASSERT_EQ(xvsele(f), 0);
  ASSERT_EQ(Get(f, 'n'), 0);
  struct Case {
    int32_t var;
    std::string value;
    int64_t off;
    std::string want;
  } cases[] = {
      {2, "ab", 8, "ab        "},
      {2, "0123456789AB", 8, "0123456789"},
      {2, "exactly10!", 8, "exactly10!"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(xvput1(f, c.var, c.value.data(), (int32_t)c.value.size()), 0) << c.value;
    EXPECT_EQ(std::string(f->fp.buf + c.off, c.want.size()), c.want) << c.value;
  }
  // A 4-byte number is widened into the 8-byte column.
  double y = -1.5;
  ASSERT_EQ(xvput1(f, 3, (char*)&y + 4, 4), 0);
  EXPECT_EQ(Num(f->fp.buf, 18), -1.5);
  EXPECT_EQ(xvput1(f, 0, "a", 1), XV_RC_NOCOL);
  EXPECT_EQ(xvput1(nullptr, 1, "a", 1), XO_RC_NOFID);
  EXPECT_EQ(xoclose(f, 0), 0);
}

TEST_F(Move, CloseEndsPendingPutsAndGets) {
  const long used = xreckit::PoolUsed();
  XO_FID* f = Open(XO_OUTPUT, 0, "NEW");
  XV_PUT* p1 = nullptr;
  XV_PUT* p2 = nullptr;
  XV_GET* g = nullptr;
  NAMESTR a = Col("A", 1, 8), b = Col("B", 2, 4);
  ASSERT_EQ(xvputi(f, 1, 0, &p1), 0);
  ASSERT_EQ(xvputd(p1, &a, 0, nullptr, 0, nullptr, nullptr), 0);
  // A second put defines a column too, but is never finished: its column
  // stays with it.
  ASSERT_EQ(xvputi(f, 1, 0, &p2), 0);
  ASSERT_EQ(xvputd(p2, &b, 0, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(f->np, p2->vars);
  ASSERT_EQ(xvpute(p1), 0);
  EXPECT_EQ(f->np, &f->name[0][0]);
  EXPECT_EQ(f->num_var, 1);
  EXPECT_EQ(xvpute(p2), XO_RC_MODE);  // the data set is loading
  ASSERT_EQ(xvgeti(f, 1, &g), 0);
  ASSERT_EQ(xvgetd(g, 1, 0, nullptr, 0, 0, nullptr, nullptr), 0);
  ASSERT_EQ(xvgete(g), 0);
  EXPECT_EQ(f->xvputl, p2);
  EXPECT_EQ(p2->next, p1);
  EXPECT_EQ(p1->prev, p2);
  // The get works on the record the put filled.
  char src[8], out[8];
  double x = 7;
  memcpy(src, &x, 8);
  ASSERT_EQ(xvput(p1, src), 0);
  ASSERT_EQ(xvget(g, out), 0);
  EXPECT_EQ(Num(out, 0), 7.0);
  int32_t closes = Block()->ds_closes;
  // Everything is ended and freed with the data set: the moves, both puts'
  // columns, the column array.
  EXPECT_EQ(xoclose(f, 0), 0);
  EXPECT_EQ(Block()->ds_closes, closes + 1);
  EXPECT_EQ(xreckit::PoolUsed(), used);
}

}  // namespace xvmove_test
