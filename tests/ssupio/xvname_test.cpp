// Column lookup and renaming through the test engine: by name and number,
// descriptions asked for lazily, and changes of names, labels and formats
// with the checks against other columns and composite indexes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tsteng.h"
#include "xdskit.h"
#include "xik.h"
#include "xo.h"
#include "xreckit.h"
#include "xv.h"

namespace xvname_test {

using xdskit::Sub;

class Names : public xreckit::RecEnv {
 protected:
  // A copy of column v's description with another name.
  static NAMESTR Renamed(XO_FID* f, int32_t v, const char* name) {
    NAMESTR* d = nullptr;
    EXPECT_EQ(xvname(f, v, &d), 0);
    NAMESTR n = *d;
    n.name_p = const_cast<char*>(name);
    n.namelen = (int16_t)strlen(name);
    return n;
  }
  static std::string ListName(const XO_FID* f, int32_t v) { return std::string(f->xonlist[v - 1].name, 32); }
  static std::string Pad(const std::string& s) { return s + std::string(32 - s.size(), ' '); }
};

TEST_F(Names, FindByNameAndNumber) {
  XO_FID* f = Open(XO_INPUT);
  int32_t v = -1;
  ASSERT_EQ(xvfind(f, "c2", 2, &v, 0), 0);
  EXPECT_EQ(v, 2);
  ASSERT_EQ(xvfind(f, "C3  ", -1, &v, 0), 0);  // NUL ended, trailing blanks
  EXPECT_EQ(v, 3);
  EXPECT_EQ(xvfind(f, "AGE", 3, &v, 0), XV_RC_NOCOL);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(Sub(), Pad("AGE"));
  EXPECT_EQ(xvfind(nullptr, "C1", 2, &v, 0), XV_RC_NOCOL);
  int32_t n0 = 0;
  XONLIST* nl = nullptr;
  ASSERT_EQ(xvnlfnd(f, "C1", 2, &n0, &nl), 0);
  EXPECT_EQ(n0, 1);
  EXPECT_EQ(nl, &f->xonlist[0]);
  NAMESTR* d = nullptr;
  ASSERT_EQ(xvname(f, 3, &d), 0);
  EXPECT_EQ(d->nlng, 8);
  for (int32_t bad : {0, 4}) {
    EXPECT_EQ(xvname(f, bad, &d), XV_RC_NOCOL) << bad;
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(Sub(), Pad("$" + std::to_string(bad)));
  }
  EXPECT_EQ(xoclose(f, 0), 0);
  // Output: the name list is not searched.
  f = Open(XO_OUTPUT, 0, "NEW");
  EXPECT_EQ(xvnlfnd(f, "C1", 2, &n0, &nl), XO_RC_NOTSEL);
  EXPECT_EQ(xvfind(f, "C1", 2, &v, 0), XV_RC_NOCOL);
  EXPECT_EQ(xoclose(f, 0), 0);
}

TEST_F(Names, DescriptionsAskedForWhenFirstFound) {
  Block()->lazy = 1;
  XO_FID* f = Open(XO_INPUT);
  EXPECT_EQ(f->name[0], nullptr);
  int32_t prjds = Block()->prjds;
  NAMESTR* d = nullptr;
  EXPECT_EQ(xvname(f, 1, &d), XV_RC_NOCOL);  // not asked of the engine
  int32_t v = 0;
  ASSERT_EQ(xvfind(f, "c1", 2, &v, 0), 0);
  EXPECT_EQ(Block()->prjds, prjds + 1);
  ASSERT_EQ(xvname(f, 1, &d), 0);
  EXPECT_EQ(d->nvar0, 1);
  EXPECT_EQ(d->nflen, 0);  // numeric without a format width
  ASSERT_EQ(xvfind(f, "C1", 2, &v, 0), 0);
  EXPECT_EQ(Block()->prjds, prjds + 1);  // present now
  // After selection a missing description is an error.
  ASSERT_EQ(xvsele(f), 0);
  EXPECT_EQ(xvfind(f, "C2", 2, &v, 0), XO_RC_NOTSEL);
  EXPECT_EQ(xoclose(f, 0), 0);
}

TEST_F(Names, InitialisedDescription) {
  NAMESTR n;
  memset(&n, 0x5A, sizeof n);
  ASSERT_EQ(xvnamei(&n), 0);
  EXPECT_EQ(std::string(n.nid, 4), "NAME");
  EXPECT_EQ(std::string(n.nform, 32), std::string(32, ' '));
  EXPECT_EQ(std::string(n.niform, 32), std::string(32, ' '));
  EXPECT_EQ(n.nlng, 0);
  EXPECT_EQ(n.name_p, nullptr);
}

TEST_F(Names, ChangesNeedTheAttributeMode) {
  XO_FID* f = Open(XO_INPUT);
  NAMESTR n = Renamed(f, 1, "AMOUNT");
  EXPECT_EQ(xvnameu(f, 1, &n), XO_RC_MODE);
  EXPECT_EQ(xoclose(f, 0), 0);
}

TEST_F(Names, RenameChecksColumnsAndIndexes) {
  Block()->indexes = 1;
  XO_FID* f = Open(XO_INPUT | XO_ATTRCHG);
  long used = 0;
  struct Case {
    int32_t var;
    const char* name;
    int32_t want;
  } cases[] = {
      {1, "C2", XV_RC_NAMEUSED},    // another column's name
      {1, "c3", XV_RC_NAMEUSED},    // in another case
      {2, "BOTH", XV_RC_NAMEIDX},   // a composite index
      {2, "both", XV_RC_NAMEIDX},
      {2, "", 0},                   // no new name: nothing renamed
  };
  for (const Case& c : cases) {
    NAMESTR n = Renamed(f, c.var, c.name);
    EXPECT_EQ(xvnameu(f, c.var, &n), c.want) << c.name;
    EXPECT_EQ(ListName(f, c.var), Pad("C" + std::to_string(c.var))) << c.name;
  }
  // The column of a simple index takes the index with it; a name of
  // another length is a new name too.
  int32_t namus = Block()->namus;
  NAMESTR n = Renamed(f, 1, "AMOUNT");
  ASSERT_EQ(xvnameu(f, 1, &n), 0);
  EXPECT_EQ(Block()->namus, namus + 1);
  EXPECT_EQ(ListName(f, 1), Pad("AMOUNT"));
  NAMESTR* d = nullptr;
  ASSERT_EQ(xvname(f, 1, &d), 0);
  EXPECT_EQ(std::string(d->name_p, (size_t)d->namelen), "AMOUNT");
  EXPECT_NE(d->name_p, n.name_p);  // a copy of its own
  XIKEYSTR* list = nullptr;
  ASSERT_EQ(xikobtn(f, &list), 0);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->next, nullptr);
  EXPECT_EQ(std::string(list->next->kname, 6), "AMOUNT");
  EXPECT_EQ(list->next->knamel, 6);
  int32_t v = 0;
  ASSERT_EQ(xvfind(f, "amount", 6, &v, 0), 0);
  EXPECT_EQ(v, 1);
  // Renamed again, only the case changing: the layer's first copy is
  // freed.
  used = xreckit::PoolUsed();
  n = Renamed(f, 1, "Amount");
  ASSERT_EQ(xvnameu(f, 1, &n), 0);
  EXPECT_EQ(ListName(f, 1), Pad("Amount"));
  EXPECT_EQ(xreckit::PoolUsed(), used);
  n = Renamed(f, 1, "A23456789012345678901234567890123");  // 33 characters
  EXPECT_EQ(xvnameu(f, 1, &n), XH_RC_BADARG);
  EXPECT_EQ(xoclose(f, 0), 0);
}

TEST_F(Names, LabelAndFormatsChange) {
  XO_FID* f = Open(XO_INPUT | XO_ATTRCHG);
  NAMESTR n = Renamed(f, 2, "C2");
  char label[] = "The second column";
  n.label_p = label;
  n.nlablen = (int16_t)strlen(label);
  memcpy(n.nform, "$CHAR10.", 8);
  n.nfl = 10;
  int32_t namus = Block()->namus;
  ASSERT_EQ(xvnameu(f, 2, &n), 0);
  EXPECT_EQ(Block()->namus, namus + 1);
  NAMESTR* d = nullptr;
  ASSERT_EQ(xvname(f, 2, &d), 0);
  EXPECT_EQ(std::string(d->label_p, (size_t)d->nlablen), "The second column");
  EXPECT_NE(d->label_p, label);
  EXPECT_EQ(std::string(d->nform, 8), "$CHAR10.");
  EXPECT_EQ(d->nfl, 10);
  EXPECT_EQ(ListName(f, 2), Pad("C2"));
  // A shorter label goes into the same copy.
  char* held = d->label_p;
  n.label_p = const_cast<char*>("Second");
  n.nlablen = 6;
  ASSERT_EQ(xvnameu(f, 2, &n), 0);
  EXPECT_EQ(d->label_p, held);
  EXPECT_EQ(std::string(d->label_p, 6), "Second");
  EXPECT_EQ(xoclose(f, 0), 0);
}

}  // namespace xvname_test
