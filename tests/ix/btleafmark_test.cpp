// The leaf-order mark of the B-tree page pool: a leaf's keys are compared
// for order once for each reading of the page, not at every positioning;
// a page that changes (marked dirty) or is read anew is checked again.
#include <gtest/gtest.h>

#include <cstring>

#include "bttest.h"

namespace btleafmark_test {

using namespace bttest;

TEST(BtLeafMark, TheMarkLastsUntilThePageChanges) {
  Comp c;
  MPOOL* mp = mpool_open(nullptr, c.idx(), 512, 4, 4, 0, nullptr);
  ASSERT_NE(mp, nullptr);
  pgno_t n = 0;
  void* p = mpool_new(mp, &n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(mpool_ordered(mp, p), 0);
  mpool_setordered(mp, p);
  EXPECT_EQ(mpool_ordered(mp, p), 1);
  // Written to: the mark goes, and a dirty page takes none.
  ASSERT_EQ(mpool_put(mp, p, MPOOL_DIRTY), 0);
  p = mpool_get(mp, n, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(mpool_ordered(mp, p), 0);
  mpool_setordered(mp, p);
  EXPECT_EQ(mpool_ordered(mp, p), 0);
  ASSERT_EQ(mpool_put(mp, p, 0), 0);
  // Written back, the page is clean: marked, the mark lasts from use to use.
  ASSERT_EQ(mpool_sync(mp), 0);
  p = mpool_get(mp, n, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(mpool_ordered(mp, p), 0);
  mpool_setordered(mp, p);
  ASSERT_EQ(mpool_put(mp, p, 0), 0);
  p = mpool_get(mp, n, 0);
  EXPECT_EQ(mpool_ordered(mp, p), 1);
  // Marked dirty in place: gone again.
  ASSERT_EQ(mpool_dirty_page(mp, p), 0);
  EXPECT_EQ(mpool_ordered(mp, p), 0);
  ASSERT_EQ(mpool_put(mp, p, 0), 0);
  ASSERT_EQ(mpool_sync(mp), 0);
  mpool_close(mp);

  // Read anew by another pool: no mark.
  mp = mpool_open(nullptr, c.idx(), 512, 4, 0, 0, nullptr);
  ASSERT_NE(mp, nullptr);
  mpool_setsize(mp, n + 1);
  p = mpool_get(mp, n, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(mpool_ordered(mp, p), 0);
  ASSERT_EQ(mpool_put(mp, p, 0), 0);
  mpool_close(mp);
}

// Positions at key v: the seq status and the key found.
int Position(DB* db, uint64_t v, uint64_t* found) {
  unsigned char kb[8];
  KeyOf(v, kb);
  DBT k{kb, 8}, d{nullptr, 0};
  int32_t ex = 0;
  int rc = db->seq(db, &k, &d, R_CURSOR, &ex);
  if (rc == 0) *found = NumOf(k.data);
  return rc;
}

TEST(BtLeafMark, ALeafChangedAfterItsCheckIsCheckedAgain) {
  Comp c;
  Opts o;
  o.psize = 512;
  int rc = 0;
  DB* db = Open(c, BT_OM_CREATE, o, &rc);
  ASSERT_EQ(rc, 0);
  for (int i = 1; i <= 60; i++) ASSERT_EQ(Put(db, (uint64_t)i * 10, i), 0);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);

  Comp r;
  r.bytes() = c.bytes();
  r.mem.size = (int64_t)r.bytes().size();
  db = Open(r, BT_OM_READ, o, &rc);
  ASSERT_EQ(rc, 0);
  DB* seg = nullptr;
  ASSERT_EQ(__bt_prep_get(db, &seg, 1, nullptr, nullptr), 0);
  BTREE* t = (BTREE*)seg->internal;
  // Positioned again and again on one leaf: the same answer each time.
  uint64_t found = 0;
  for (int pass = 0; pass < 3; pass++) {
    ASSERT_EQ(Position(seg, 200, &found), 0) << pass;
    EXPECT_EQ(found, 200u);
  }
  // Two keys of that leaf swapped in the pool (the page marked dirty): the
  // next positioning finds the damage rather than trust the earlier check.
  const pgno_t leaf = t->bt_bcursor.pgno;
  PAGE* h = (PAGE*)mpool_get(t->bt_mp, leaf, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_GE(NEXTINDEX(h), 2u);
  char* a = ENTRY(h, 0) + t->bt_data_len;
  char* b = ENTRY(h, 1) + t->bt_data_len;
  char tmp[8];
  memcpy(tmp, a, 8);
  memcpy(a, b, 8);
  memcpy(b, tmp, 8);
  ASSERT_EQ(mpool_put(t->bt_mp, h, MPOOL_DIRTY), 0);
  EXPECT_EQ(Position(seg, 200, &found), -1);
  // Put right again: found as before.
  h = (PAGE*)mpool_get(t->bt_mp, leaf, 0);
  ASSERT_NE(h, nullptr);
  memcpy(tmp, a, 8);
  memcpy(a, b, 8);
  memcpy(b, tmp, 8);
  ASSERT_EQ(mpool_put(t->bt_mp, h, MPOOL_DIRTY), 0);
  EXPECT_EQ(Position(seg, 200, &found), 0);
  __bt_term_get(seg);
  __bt_close(db, -1, nullptr, 1);
}

}  // namespace btleafmark_test
