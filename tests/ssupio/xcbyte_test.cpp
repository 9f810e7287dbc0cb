// Byte-stream members through the test engine: open, write, read,
// positions, force and lock; a view over a data set of the same name;
// the library's list of open members.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "xc.h"
#include "xd.h"
#include "xdskit.h"

namespace xcbyte_test {

using xdskit::Name;
using xdskit::Sub;

class Xc : public xdskit::XdsEnv {};

TEST_F(Xc, WriteReadPointNote) {
  FNAME3 fn = Name("LIBA", "WORK1", "UTILITY");
  XC_FID* f = nullptr;
  ASSERT_EQ(xcopen(&f, &fn, XC_OUTPUT), 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(memcmp(f->eye, "CFID", 4), 0);
  EXPECT_EQ(f->openmode, XC_OUTPUT | 0x400);
  EXPECT_EQ(f->opn->max_rc, 1);
  EXPECT_EQ(f->entries, held_->entries);
  EXPECT_EQ(gcb_->libhead->fidhead_c, f);
  ASSERT_EQ(xcwrite(f, "abcdefghij", 10), 0);
  int64_t pos = -1;
  ASSERT_EQ(xcnote(f, &pos), 0);
  EXPECT_EQ(pos, 10);
  // -2 is the start.
  ASSERT_EQ(xcpoint(f, -2), 0);
  EXPECT_EQ(Block()->last_point, 0);
  char buf[16] = {};
  ASSERT_EQ(xcread(f, buf, 4), 0);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  ASSERT_EQ(xcpntd(f, 6.0), 0);
  double dpos = 0;
  ASSERT_EQ(xcnoted(f, &dpos), 0);
  EXPECT_EQ(dpos, 6.0);
  EXPECT_EQ(xcforce(f), 0);
  EXPECT_EQ(xclock(f, 3), 0);
  EXPECT_EQ(Block()->last_lock, 3);
  // A library with an open member stays assigned.
  EXPECT_EQ(xhldasn("LIBA    "), XH_RC_INUSE);
  EXPECT_EQ(xcread(f, nullptr, 4), XH_RC_BADARG);
  EXPECT_EQ(xcwrite(f, buf, -1), XH_RC_BADARG);
  int32_t closes = Block()->bs_closes;
  ASSERT_EQ(xcclose(f, 0), 0);
  EXPECT_EQ(Block()->bs_closes, closes + 1);
  EXPECT_EQ(gcb_->libhead->fidhead_c, nullptr);
  // Input of what was written; a read past the end answers the engine's
  // status and nothing else.
  ASSERT_EQ(xcopen(&f, &fn, XC_INPUT), 0);
  char big[120];
  EXPECT_EQ(xcread(f, big, 120), TSTENG_RC_SHORT);
  ASSERT_EQ(xcclose(f, 0), 0);
  EXPECT_EQ(xhldasn("LIBA    "), 0);
}

TEST_F(Xc, SeveralOpenMembersAreListedAndUnlinked) {
  XC_FID* f[3] = {};
  for (int i = 0; i < 3; i++) {
    FNAME3 fn = Name("LIBA", "W" + std::to_string(i), "UTILITY");
    ASSERT_EQ(xcopen(&f[i], &fn, XC_OUTPUT), 0);
  }
  // Closed out of order, each leaves the others listed.
  ASSERT_EQ(xcclose(f[1], 0), 0);
  XH_LIB* lib = gcb_->libhead;
  EXPECT_EQ(lib->fidhead_c, f[2]);
  EXPECT_EQ(lib->fidhead_c->libnext, f[0]);
  EXPECT_EQ(f[0]->libnext, nullptr);
  ASSERT_EQ(xcclose(f[2], 0), 0);
  EXPECT_EQ(lib->fidhead_c, f[0]);
  ASSERT_EQ(xcclose(f[0], 0), 0);
  EXPECT_EQ(lib->fidhead_c, nullptr);
}

TEST_F(Xc, AViewOverADataSetIsNotWritten) {
  Make("LIBA", "SALES", "DATA");
  FNAME3 fn = Name("LIBA", "SALES", "VIEW");
  for (int32_t mode : {XC_OUTPUT, XC_UPDATE, XC_OUTPUT | XC_INPUT}) {
    xrmksub(0);
    XC_FID* f = (XC_FID*)1;
    EXPECT_EQ(xcopen(&f, &fn, mode), (int32_t)((uint32_t)XH_RC_NOENG | HS_RC_SUBBIT)) << mode;
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(Sub(), "LIBA.SALES.VIEW cannot be opened for output or update: LIBA.SALES.DATA has the same name.");
  }
  // Reading a view of that name is allowed (here: there is none).
  XC_FID* f = nullptr;
  EXPECT_EQ(xcopen(&f, &fn, XC_INPUT), TSTENG_RC_NOMEMBER);
  // A view of another name is written.
  FNAME3 other = Name("LIBA", "SALESV", "VIEW");
  ASSERT_EQ(xcopen(&f, &other, XC_OUTPUT), 0);
  ASSERT_EQ(xcclose(f, 0), 0);
  ASSERT_EQ(xcopen(&f, &other, XC_INPUT), 0);
  ASSERT_EQ(xcclose(f, 0), 0);
}

TEST_F(Xc, UnassignedLibrary) {
  FNAME3 fn = Name("NOSUCH", "A", "UTILITY");
  XC_FID* f = (XC_FID*)1;
  xrmksub(0);
  EXPECT_EQ(xcopen(&f, &fn, XC_INPUT), XH_RC_NOLIB);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(Sub(), "NOSUCH  ");
  EXPECT_EQ(xcclose(nullptr, 0), XH_RC_BADARG);
}

}  // namespace xcbyte_test
