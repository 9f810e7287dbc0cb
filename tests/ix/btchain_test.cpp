// The chain of B-tree leaves under damage: a walk that meets a link back
// to an earlier leaf, past the end of the file, to a page that is no leaf,
// a level cut short by a link of 0, or keys out of order fails instead of
// looping or answering fewer (or more) entries as a complete answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bttest.h"

namespace btchain_test {

using namespace bttest;

constexpr size_t P = 512;
constexpr int kKeys = 2000;

template <typename T>
T At(const std::string& b, size_t off) {
  T v;
  memcpy(&v, b.data() + off, sizeof v);
  return v;
}

template <typename T>
void Poke(std::string& b, size_t off, T v) {
  memcpy(b.data() + off, &v, sizeof v);
}

// A tree of the even keys 2..2*kKeys (row = key / 2) on small pages, and
// its leaves in chain order.
struct Tree {
  std::string img;
  std::vector<uint32_t> leaves;
  uint32_t root = 0;
};

Tree Build() {
  Tree tr;
  Comp c;
  Opts o;
  o.psize = (uint32_t)P;
  int rc;
  DB* db = Open(c, BT_OM_CREATE, o, &rc);
  EXPECT_EQ(rc, 0);
  for (int i = 1; i <= kKeys; i++) EXPECT_EQ(Put(db, (uint64_t)(2 * i), i), 0);
  EXPECT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  tr.img = c.bytes();
  tr.root = At<uint32_t>(tr.img, 352);
  uint32_t first = 0;
  for (uint32_t pg = 1; pg < tr.img.size() / P; pg++)
    if (At<uint32_t>(tr.img, pg * P + 12) == P_BLEAF && At<uint32_t>(tr.img, pg * P + 4) == 0)
      first = pg;
  for (uint32_t pg = first; pg != 0 && tr.leaves.size() < 10000; pg = At<uint32_t>(tr.img, pg * P + 8))
    tr.leaves.push_back(pg);
  return tr;
}

size_t Entries(const std::string& img, uint32_t pg) { return (At<uint16_t>(img, pg * P + 16) - 20u) / 2; }

// The offset of the key of entry i of leaf pg (after the 8 data bytes).
size_t KeyAt(const std::string& img, uint32_t pg, uint32_t i) {
  return pg * P + At<uint16_t>(img, pg * P + 20 + 2 * i) + 8;
}

// A read handle on an image.
struct ImageDb {
  Comp c;
  DB* db = nullptr;
  int rc = 0;
  explicit ImageDb(const std::string& img) {
    c.bytes() = img;
    c.mem.size = (int64_t)img.size();
    Opts o;
    o.psize = (uint32_t)P;
    db = Open(c, BT_OM_READ, o, &rc);
  }
  ~ImageDb() {
    if (seg) __bt_term_get(seg);
    if (db) __bt_close(db, -1, nullptr, 1);
  }
  DB* Segment() {
    EXPECT_EQ(__bt_prep_get(db, &seg, 1, nullptr, nullptr), 0);
    return seg;
  }
  DB* seg = nullptr;
};

// A walk: the entries it gave (at most a bound, so that a loop ends) and
// its last answer (1 at the end, -1 on failure).
struct Walk {
  int n = 0;
  int rc = 0;
};

// From the first (last) entry, or from key `from` forward when it is not 0.
Walk WalkTree(DB* s, bool forward, uint64_t from = 0) {
  Walk w;
  DBT k, d;
  int32_t ex;
  unsigned char kb[8];
  int q;
  if (from) {
    KeyOf(from, kb);
    k = DBT{kb, 8};
    q = s->seq(s, &k, &d, R_CURSOR, &ex);
  } else {
    q = s->seq(s, &k, &d, forward ? R_FIRST : R_LAST, &ex);
  }
  for (; q == 0 && w.n < 10 * kKeys; q = s->seq(s, &k, &d, forward ? R_NEXT : R_PREV, &ex)) w.n++;
  w.rc = q;
  return w;
}

TEST(BtChain, SoundTreeWalksWholeInBothDirections) {
  Tree tr = Build();
  ASSERT_GE(tr.leaves.size(), 8u);
  ImageDb g(tr.img);
  ASSERT_EQ(g.rc, 0);
  DB* s = g.Segment();
  ASSERT_TRUE(s);
  for (bool fwd : {true, false}) {
    Walk w = WalkTree(s, fwd);
    EXPECT_EQ(w.n, kKeys);
    EXPECT_EQ(w.rc, 1);
  }
  Walk w = WalkTree(s, true, 2 * kKeys - 99);
  EXPECT_EQ(w.n, 50);
  EXPECT_EQ(w.rc, 1);
}

// Each damaged link or key fails the walks that cross it.
TEST(BtChain, DamagedLinksAndKeysFailTheWalk) {
  Tree tr = Build();
  const std::vector<uint32_t>& L = tr.leaves;
  ASSERT_GE(L.size(), 8u);
  const uint32_t mid = L[L.size() / 2];
  const uint32_t past = (uint32_t)(tr.img.size() / P) + 5;
  const uint32_t e = (uint32_t)Entries(tr.img, mid) / 2;
  ASSERT_GE(e, 2u);
  ASSERT_EQ(At<uint8_t>(tr.img, KeyAt(tr.img, mid, e) + 7) % 2, 0) << "even keys";
  struct Case {
    const char* what;
    size_t at;
    uint32_t v32;  // a link's new value, or
    int byte;      // (when >= 0) the new value of one byte
    bool forward;
  } cases[] = {
      {"next link back to an earlier leaf", mid * P + 8, L[1], -1, true},
      {"next link to the leaf itself", mid * P + 8, mid, -1, true},
      {"previous link to a later leaf", mid * P + 4, L[L.size() - 2], -1, false},
      {"next link past the end of the file", mid * P + 8, 0xffffffffu, -1, true},
      {"next link past the last page", mid * P + 8, past, -1, true},
      {"next link 0 in the middle of the level", mid * P + 8, 0, -1, true},
      {"previous link 0 in the middle of the level", mid * P + 4, 0, -1, false},
      {"next link to the root", mid * P + 8, tr.root, -1, true},
      {"next link skipping a leaf", mid * P + 8, L[L.size() / 2 + 2], -1, true},
      {"a key's high byte zeroed", KeyAt(tr.img, mid, e) + 6, 0, 0, true},
      {"a key's low byte raised", KeyAt(tr.img, mid, e) + 7, 0, 0xff, true},
      {"a key's low byte raised, walked back", KeyAt(tr.img, mid, e) + 7, 0, 0xff, false},
  };
  for (const Case& cs : cases) {
    std::string b = tr.img;
    if (cs.byte >= 0)
      b[cs.at] = (char)cs.byte;
    else
      Poke<uint32_t>(b, cs.at, cs.v32);
    ImageDb h(b);
    ASSERT_EQ(h.rc, 0) << cs.what;
    DB* s = h.Segment();
    ASSERT_TRUE(s);
    Walk w = WalkTree(s, cs.forward);
    EXPECT_EQ(w.rc, -1) << cs.what << ": " << w.n << " entries";
    if (cs.forward) {
      // A range read from a key before the damage.
      Walk r = WalkTree(s, true, 4);
      EXPECT_EQ(r.rc, -1) << cs.what << " (range): " << r.n << " entries";
    }
  }
}

// A lookup of an absent key that lies past the last key of its leaf looks
// at the next leaf: a link there to a page that is no leaf is damage, not
// "absent".
TEST(BtChain, LookupAcrossADamagedLinkFails) {
  Tree tr = Build();
  const std::vector<uint32_t>& L = tr.leaves;
  ASSERT_GE(L.size(), 4u);
  const uint32_t pg = L[1];
  const uint32_t n = (uint32_t)Entries(tr.img, pg);
  uint64_t last = NumOf(tr.img.data() + KeyAt(tr.img, pg, n - 1));
  ASSERT_EQ(last % 2, 0u);
  unsigned char kb[8];
  KeyOf(last + 1, kb);
  for (uint32_t to : {tr.root, 0xfffffff0u}) {
    std::string b = tr.img;
    Poke<uint32_t>(b, pg * P + 8, to);
    ImageDb h(b);
    ASSERT_EQ(h.rc, 0);
    DB* s = h.Segment();
    ASSERT_TRUE(s);
    DBT key{kb, 8}, data{nullptr, 0};
    EXPECT_EQ(s->get(s, &key, &data, 0), -1) << "link to " << to;
  }
  ImageDb g(tr.img);
  DB* s = g.Segment();
  ASSERT_TRUE(s);
  DBT key{kb, 8}, data{nullptr, 0};
  EXPECT_EQ(s->get(s, &key, &data, 0), 1);
}

}  // namespace btchain_test
