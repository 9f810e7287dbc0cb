// Indexes and keys: the index pass-throughs (missing optional entries
// answer 0), key mappings that build byte-sortable keys from values and
// take them apart, and the one-part calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tsteng.h"
#include "xdskit.h"
#include "xik.h"
#include "xo.h"
#include "xreckit.h"
#include "xv.h"

namespace xik_test {

// An index record of the test's own over the given columns, parts one
// after the other.
class Key {
 public:
  explicit Key(const std::vector<std::pair<int, int32_t>>& parts) : cols_(parts.size()) {
    buf_.assign(sizeof(XIKEYSTR) + parts.size() * sizeof(XIKLINK), 0);
    k_ = reinterpret_cast<XIKEYSTR*>(buf_.data());
    k_->keyparts = (int32_t)parts.size();
    int64_t off = 0;
    for (size_t i = 0; i < parts.size(); i++) {
      xvnamei(&cols_[i]);
      cols_[i].ntype = (unsigned char)parts[i].first;
      cols_[i].nlng = parts[i].second;
      XIKLINK* l = xikpart(k_, (int32_t)i);
      l->knamptr = &cols_[i];
      l->keytop = k_;
      l->kvarnum = (int32_t)i + 1;
      l->keyoff = off;
      off += parts[i].second;
    }
    k_->keylen = off;
  }
  XIKEYSTR* get() { return k_; }

 private:
  std::vector<NAMESTR> cols_;
  std::vector<unsigned char> buf_;  // aligned by the allocator
  XIKEYSTR* k_;
};

std::string Bytes(double d, int n = 8) {
  std::string s(8, '\0');
  memcpy(&s[0], &d, 8);
  return s.substr((size_t)(8 - n));
}

// Part i of a mapping.
YVKM* M(YVKSTR* y, int i) { return &y->m[0] + i; }

class Keys : public ::testing::Test {};

TEST_F(Keys, NumbersSortByteWise) {
  Key k({{1, 8}});
  YVKSTR* y = nullptr;
  ASSERT_EQ(xvkdefi(nullptr, k.get(), &y), 0);
  EXPECT_EQ(std::string(y->tag, 4), "YVKS");
  double v = 0;
  ASSERT_EQ(xvkdefd(y, 1, 0, (char*)&v, 0), 0);
  EXPECT_EQ(M(y, 0)->vlen, 8);
  EXPECT_EQ(M(y, 0)->flags, 1);
  ASSERT_EQ(xvkdefe(y), 0);
  const double values[] = {-1e300, -2.5, -1.5, -0.0, 0.0, 1e-300, 2.0, 3.25, 1e300};
  std::string prev;
  for (double d : values) {
    v = d;
    char key[8];
    ASSERT_EQ(xvkput(y, nullptr, key), 0);
    std::string s(key, 8);
    if (!prev.empty()) {
      EXPECT_LE(memcmp(prev.data(), s.data(), 8), 0) << d;
    }
    prev = s;
    double back = 99;
    char* save = M(y, 0)->vptr;
    M(y, 0)->vptr = (char*)&back;
    ASSERT_EQ(xvkget(y, nullptr, key), 0);
    M(y, 0)->vptr = save;
    EXPECT_EQ(back, d == 0 ? 0.0 : d);
  }
  // Missing values sort below every number.
  uint64_t dotbits = 0xFFFFFE0000000000ull;
  memcpy(&v, &dotbits, 8);
  char miss[8], neg[8];
  ASSERT_EQ(xvkput(y, nullptr, miss), 0);
  v = -1e300;
  ASSERT_EQ(xvkput(y, nullptr, neg), 0);
  EXPECT_LT(memcmp(miss, neg, 8), 0);
  ASSERT_EQ(xvkdeft(y), 0);
}

TEST_F(Keys, CharactersAndNumbersOfOtherLengths) {
  // A 5-byte character part and an 8-byte number part, the values at
  // offsets of a base row.
  Key k({{2, 5}, {1, 8}});
  YVKSTR* y = nullptr;
  ASSERT_EQ(xvkdefi(nullptr, k.get(), &y), 0);
  ASSERT_EQ(xvkdefd(y, 1, 4, nullptr, 2), 0);
  EXPECT_EQ(M(y, 0)->flags, 2 | 4);
  ASSERT_EQ(xvkdefd(y, 2, 8, nullptr, 4), 0);
  EXPECT_EQ(M(y, 1)->flags, 1 | 4);
  EXPECT_EQ(M(y, 1)->koffset, 5);
  ASSERT_EQ(xvkdefe(y), 0);
  char row[12];
  memset(row, 'x', sizeof row);
  memcpy(row + 4, "AB", 2);
  std::string four = Bytes(-1.5, 4);
  memcpy(row + 8, four.data(), 4);
  char key[13];
  ASSERT_EQ(xvkput(y, row, key), 0);
  EXPECT_EQ(std::string(key, 5), "AB   ");
  // The number widened, then sortable: the sign flipped, big-endian.
  std::string want = Bytes(-1.5);
  for (char& c : want) c = (char)~c;
  want = std::string(want.rbegin(), want.rend());
  EXPECT_EQ(std::string(key + 5, 8), want);
  char back[12];
  memset(back, 0, sizeof back);
  ASSERT_EQ(xvkget(y, back, key), 0);
  EXPECT_EQ(std::string(back + 4, 2), "AB");
  EXPECT_EQ(std::string(back + 8, 4), four);
  ASSERT_EQ(xvkdeft(y), 0);
  // Taken apart into 4 characters: two letters and two blanks.
  char v4[4];
  ASSERT_EQ(xvkget1(k.get(), 1, v4, 4, key), 0);
  EXPECT_EQ(std::string(v4, 4), "AB  ");
  // One part without a mapping, default lengths.
  char key1[13];
  memset(key1, 0, sizeof key1);
  double two = 2.0;
  ASSERT_EQ(xvkput1(k.get(), 2, (char*)&two, 0, key1), 0);
  double out = 0;
  ASSERT_EQ(xvkget1(k.get(), 2, (char*)&out, 0, key1), 0);
  EXPECT_EQ(out, 2.0);
  ASSERT_EQ(xvkput1(k.get(), 1, "ABCDEFG", 7, key1), 0);
  EXPECT_EQ(std::string(key1, 5), "ABCDE");
  EXPECT_EQ(xvkput1(k.get(), 3, "A", 1, key1), XVK_RC_PARTS);
}

TEST_F(Keys, MappingErrors) {
  Key k({{1, 8}, {2, 4}});
  YVKSTR* y = nullptr;
  ASSERT_EQ(xvkdefi(nullptr, k.get(), &y), 0);
  char v[8] = {};
  char key[12];
  EXPECT_EQ(xvkdefd(y, 1, 8, v, 0), XH_RC_BADARG);  // offset and address
  ASSERT_EQ(xvkdefd(y, 1, 0, v, 0), 0);
  EXPECT_EQ(xvkdefd(y, 3, 0, v, 0), XVK_RC_PARTS);
  EXPECT_EQ(xvkput(y, nullptr, key), XVK_RC_INCOMPLETE);
  EXPECT_EQ(xvkget(y, nullptr, key), XVK_RC_COMPLETE);
  ASSERT_EQ(xvkdefd(y, 2, 0, v, 0), 0);
  EXPECT_EQ(xvkdefd(y, 2, 0, v, 0), XVK_RC_PARTS);  // all defined
  ASSERT_EQ(xvkdefe(y), 0);
  EXPECT_EQ(xvkdefd(y, 2, 0, v, 0), XVK_RC_COMPLETE);
  ASSERT_EQ(xvkdeft(y), 0);
  EXPECT_EQ(xvkdefi(nullptr, nullptr, &y), XH_RC_BADARG);
  EXPECT_EQ(y, nullptr);
}

class Indexes : public xreckit::RecEnv {};

TEST_F(Indexes, PassThroughsAndMissingEntries) {
  Block()->indexes = 1;
  XO_FID* f = Open(XO_INPUT);
  XIKEYSTR* list = nullptr;
  ASSERT_EQ(xikobtn(f, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(std::string(list->kname, 4), "BOTH");
  EXPECT_EQ(list->keyparts, 2);
  EXPECT_EQ(xikpart(list, 1)->keyoff, 8);
  ASSERT_EQ(xikset(f, list->next), 0);
  EXPECT_EQ(Block()->last_key, list->next);
  // An engine without the optional entries: 0 (and no list).
  XHENTRY t = *f->entries;
  t.yieobtn = t.yiestat = t.yieset = t.yieget = t.yiedef = t.yiedrop = t.yiepnt = nullptr;
  XHENTRY* own = f->entries;
  f->entries = &t;
  ASSERT_EQ(xikobtn(f, &list), 0);
  EXPECT_EQ(list, nullptr);
  XIKSTAT st;
  EXPECT_EQ(xikstat(f, nullptr, &st), 0);
  EXPECT_EQ(xikset(f, nullptr), 0);
  EXPECT_EQ(xikget(f, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(xikdef(f, "X", 1, 0, nullptr, &list, 0), 0);
  EXPECT_EQ(xikdrop(f, nullptr), 0);
  EXPECT_EQ(xikpnt(f, nullptr, nullptr, 0, nullptr, 0), XH_RC_NOTSUP);  // required
  EXPECT_EQ(xikval(), 0);
  f->entries = own;
  EXPECT_EQ(xikobtn(nullptr, &list), XO_RC_NOFID);
  EXPECT_EQ(xoclose(f, 0), 0);
}

}  // namespace xik_test
