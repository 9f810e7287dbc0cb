// The leaf-order mark of the B-tree page pool: a leaf's keys are compared
// for order once for each reading of the page, not at every positioning;
// a page that changes (marked dirty) or is read anew is checked again.  A
// positioning at a key within the leaf the cursor was left on, marked so,
// takes no descent, and answers as the descent does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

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

// A read handle on a tree of 512-byte pages by default (many leaves): keys 10, 20, ..
// 6000, each with three rows, so that runs of equal keys cross leaves.
struct Dup3 {
  Comp c;
  Comp r;
  Opts o;
  DB* db = nullptr;
  DB* seg = nullptr;
  std::vector<Ent> all;  // the entries in tree order
  void Make(uint32_t psize = 512) {
    o.psize = psize;
    int rc = 0;
    DB* w = Open(c, BT_OM_CREATE, o, &rc);
    ASSERT_EQ(rc, 0);
    for (int i = 1; i <= 600; i++)
      for (int k = 0; k < 3; k++) ASSERT_EQ(Put(w, (uint64_t)i * 10, i * 10 + k), 0);
    ASSERT_EQ(__bt_close(w, -1, nullptr, 1), 0);
  }
  void Read(bool scan = true) {
    r.bytes() = c.bytes();
    r.mem.size = (int64_t)r.bytes().size();
    int rc = 0;
    db = Open(r, BT_OM_READ, o, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(__bt_prep_get(db, &seg, 1, nullptr, nullptr), 0);
    if (!scan) return;
    all = Scan(seg);
    ASSERT_EQ(all.size(), 1800u);
  }
  ~Dup3() {
    if (seg) __bt_term_get(seg);
    if (db) __bt_close(db, -1, nullptr, 1);
  }
  BTREE* T() { return (BTREE*)seg->internal; }
  // Positions at v: the status, and the entry found.
  int At(uint64_t v, Ent* e, int32_t* exact) {
    unsigned char kb[8];
    KeyOf(v, kb);
    DBT k{kb, 8}, d{nullptr, 0};
    *exact = 0;
    int rc = seg->seq(seg, &k, &d, R_CURSOR, exact);
    if (rc == 0) *e = Ent{NumOf(k.data), RowOf(seg, d)};
    return rc;
  }
  // What the descent answers: the first entry in tree order whose key is
  // not below v (none: 1).
  int Want(uint64_t v, Ent* e, int32_t* exact) {
    auto it = std::find_if(all.begin(), all.end(), [&](const Ent& x) { return x.key >= v; });
    if (it == all.end()) return 1;
    *e = *it;
    *exact = it->key == v;
    return 0;
  }
  // Positions on `v` and checks the answer against the descent's: the same
  // status and, found, the same entry and exactness.  *rc the status,
  // *want the descent's entry.
  void AtAsTheDescent(uint64_t v, int* rc, Ent* want) {
    Ent got{};
    int32_t gx = 0, wx = 0;
    *rc = At(v, &got, &gx);
    ASSERT_EQ(*rc, Want(v, want, &wx));
    if (*rc != 0) return;
    EXPECT_EQ(got, *want);
    EXPECT_EQ(gx, wx);
  }
};

TEST(BtLeafMark, PositioningsFromTheCursorsLeafAnswerAsTheDescentDoes) {
  struct Case {
    const char* what;
    std::vector<uint64_t> keys;
  };
  std::vector<Case> cases;
  Case up{"ascending, at and between the keys, past the last", {}};
  for (uint64_t v = 0; v <= 6010; v += 5) up.keys.push_back(v);
  cases.push_back(up);
  Case down{"descending", {}};
  for (uint64_t v = 6010; v + 5 > 5; v -= 5) down.keys.push_back(v);
  cases.push_back(down);
  Case same{"one key again and again, then its neighbours", {3000, 3000, 3000, 2990, 3000, 3010, 3005, 3000}};
  cases.push_back(same);
  Case jumps{"ascending by jumps over several leaves", {}};
  for (uint64_t v = 7; v <= 6000; v += 333) jumps.keys.push_back(v);
  cases.push_back(jumps);
  // Steps of 1, 2, 3, ... keys (3, 6, 9, ... entries) from the cursor,
  // between the keys and at them, so that the search on the cursor's
  // leaf brackets the key after steps of every size.
  Case widening{"ascending by growing steps, at and between the keys", {}};
  for (uint64_t v = 10, step = 1; v <= 6000; v += step * 10, ++step) {
    widening.keys.push_back(v);
    widening.keys.push_back(v + 3);
  }
  cases.push_back(widening);
  Case narrowing{"descending by growing steps, at and between the keys", {}};
  for (uint64_t v = 6000, step = 1; v >= 10 + step * 10; v -= step * 10, ++step) {
    narrowing.keys.push_back(v);
    narrowing.keys.push_back(v - 7);
  }
  cases.push_back(narrowing);
  Case missing{"keys that are not there, each after one that is", {}};
  for (uint64_t v = 100; v <= 5900; v += 230) {
    missing.keys.push_back(v);
    missing.keys.push_back(v + 1);
    missing.keys.push_back(v + 9);
    missing.keys.push_back(v + 41);
  }
  cases.push_back(missing);
  Case back{"back and forth by a few keys", {}};
  for (uint64_t v = 1000; v <= 5000; v += 40) {
    back.keys.push_back(v);
    back.keys.push_back(v - 20);
    back.keys.push_back(v + 30);
    back.keys.push_back(v - 35);
  }
  cases.push_back(back);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dup3 t;
    ASSERT_NO_FATAL_FAILURE(t.Make());
    ASSERT_NO_FATAL_FAILURE(t.Read());
    for (uint64_t v : c.keys) {
      SCOPED_TRACE(v);
      Ent want{};
      int rc = 0;
      ASSERT_NO_FATAL_FAILURE(t.AtAsTheDescent(v, &rc, &want));
      if (rc != 0) continue;
      // The cursor goes on from there as from a descent's position.
      DBT k, d;
      int32_t ex = 0;
      auto next = std::find(t.all.begin(), t.all.end(), want) + 1;
      const int nrc = t.seg->seq(t.seg, &k, &d, R_NEXT, &ex);
      if (next == t.all.end()) {
        EXPECT_EQ(nrc, 1);
      } else {
        ASSERT_EQ(nrc, 0);
        EXPECT_EQ((Ent{NumOf(k.data), RowOf(t.seg, d)}), *next);
      }
    }
  }
}

// Steps of the cursor (forward and back, over leaf edges, to both ends
// of the tree) after positionings: each gives the entry next to the one
// before in tree order, and a step past an end answers 1; the cursor's
// leaf stays pinned for the steps on it, and only it.
TEST(BtLeafMark, StepsFromTheCursorsLeafAnswerAsTheTreeOrder) {
  struct Walk {
    const char* what;
    uint64_t from;             // positioned at (0: the first entry)
    std::vector<int> steps;    // +n: n steps forward, -n: n back
  };
  const std::vector<Walk> walks = {
      {"forward to the end", 5900, {400}},
      {"back to the start", 60, {-400}},
      {"forward over several leaves, then back", 1000, {90, -150, 30}},
      {"to and fro over one leaf edge", 3000, {1, -1, 1, -1, 40, -40, 40}},
      {"from the first entry", 0, {5, -10, 3}},
      {"between keys", 2995, {7, -7, -7, 7}},
  };
  for (const Walk& w : walks) {
    SCOPED_TRACE(w.what);
    Dup3 t;
    ASSERT_NO_FATAL_FAILURE(t.Make());
    ASSERT_NO_FATAL_FAILURE(t.Read());
    DBT k, d;
    int32_t ex = 0;
    int64_t at = 0;
    if (w.from == 0) {
      ASSERT_EQ(t.seg->seq(t.seg, &k, &d, R_FIRST, &ex), 0);
    } else {
      Ent e{};
      ASSERT_EQ(t.At(w.from, &e, &ex), 0);
      at = std::find(t.all.begin(), t.all.end(), e) - t.all.begin();
    }
    for (int n : w.steps) {
      for (int i = 0; i < (n < 0 ? -n : n); i++) {
        const int64_t want = at + (n < 0 ? -1 : 1);
        const int rc = t.seg->seq(t.seg, &k, &d, n < 0 ? R_PREV : R_NEXT, &ex);
        if (want < 0 || want >= (int64_t)t.all.size()) {
          EXPECT_EQ(rc, 1) << at;
          break;
        }
        ASSERT_EQ(rc, 0) << at;
        at = want;
        EXPECT_EQ((Ent{NumOf(k.data), RowOf(t.seg, d)}), t.all[(size_t)at]) << at;
        BTREE* b = t.T();
        ASSERT_NE(b->bt_pinned, nullptr);
        EXPECT_EQ(b->bt_pinned->pgno, b->bt_bcursor.pgno);
        int pinned = 0;
        for (BKT* x = b->bt_mp->lru.head; x; x = x->cnext)
          if (x->flags & MPOOL_PINNED) pinned++;
        EXPECT_EQ(pinned, 1) << at;
      }
    }
  }
}

// The root made unreadable in the pool after a positioning: a key within
// the cursor's leaf is still found (no descent), and so is one within the
// leaf that follows it (in the pool, linked back); one past both meets the
// damage.
TEST(BtLeafMark, AKeyWithinTheCursorsLeafTakesNoDescent) {
  Dup3 t;
  ASSERT_NO_FATAL_FAILURE(t.Make());
  ASSERT_NO_FATAL_FAILURE(t.Read());
  Ent e{};
  int32_t ex = 0;
  ASSERT_EQ(t.At(3000, &e, &ex), 0);
  BTREE* b = t.T();
  PAGE* leaf = (PAGE*)mpool_look(b->bt_mp, b->bt_bcursor.pgno);
  ASSERT_NE(leaf, nullptr);
  const uint32_t n = NEXTINDEX(leaf);
  ASSERT_GE(n, 3u);
  const uint64_t first = NumOf(ENTRY(leaf, 0) + b->bt_data_len);
  const uint64_t last = NumOf(ENTRY(leaf, n - 1) + b->bt_data_len);
  ASSERT_LT(first, last);
  // The leaf that follows, read into the pool (its order found by the
  // read's check), and the last key of the tree, a few leaves further.
  PAGE* next = (PAGE*)mpool_get(b->bt_mp, leaf->nextpg, 0);
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(ISLEAF(next));
  ASSERT_EQ(next->prevpg, leaf->pgno);
  EXPECT_EQ(mpool_ordered(b->bt_mp, next), 1);
  const uint64_t nextlast = NumOf(ENTRY(next, NEXTINDEX(next) - 1) + b->bt_data_len);
  ASSERT_EQ(mpool_put(b->bt_mp, next, 0), 0);
  const uint64_t end = t.all.back().key;
  ASSERT_GT(end, nextlast + 10) << "the tree ends a few leaves after the cursor's";
  PAGE* root = (PAGE*)mpool_get(b->bt_mp, b->bt_root, 0);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->pgno, leaf->pgno);
  const uint32_t flags = root->flags;
  root->flags = P_OVERFLOW;  // no tree page
  ASSERT_EQ(mpool_put(b->bt_mp, root, 0), 0);
  Ent want{};
  int32_t wx = 0;
  ASSERT_EQ(t.Want(last, &want, &wx), 0);
  ASSERT_EQ(t.At(last, &e, &ex), 0);
  EXPECT_EQ(e, want);
  // Past the cursor's leaf, within the next one: found there.
  ASSERT_EQ(t.Want(last + 1, &want, &wx), 0);
  ASSERT_EQ(t.At(last + 1, &e, &ex), 0);
  EXPECT_EQ(e, want);
  EXPECT_EQ(ex, wx);
  // Past the cursor's leaf and the one after it: the descent meets the
  // damage.
  EXPECT_EQ(t.At(end, &e, &ex), -1);
  root = (PAGE*)mpool_get(b->bt_mp, b->bt_root, 0);
  ASSERT_NE(root, nullptr);
  root->flags = flags;
  ASSERT_EQ(mpool_put(b->bt_mp, root, 0), 0);
  ASSERT_EQ(t.At(last + 1, &e, &ex), 0);
}

// The root made unreadable in the pool, the cursor within a leaf and the
// leaf before it in the pool: the leaf's first key is found there (no
// descent) when the leaf before ends below it, and takes the descent (and
// meets the damage) when the leaf before ends with the same key, whose
// first entry lies there.
TEST(BtLeafMark, ALeafsFirstKeyTakesNoDescentWhenTheLeafBeforeEndsBelowIt) {
  Dup3 t;
  ASSERT_NO_FATAL_FAILURE(t.Make());
  ASSERT_NO_FATAL_FAILURE(t.Read());
  BTREE* b = t.T();
  struct Leaf {
    pgno_t pg;
    uint64_t first, last, before;  // before: the last key of the leaf before
  };
  std::vector<Leaf> leaves;
  Ent e{};
  int32_t ex = 0;
  ASSERT_EQ(t.At(10, &e, &ex), 0);
  uint64_t before = 0;
  for (pgno_t pg = b->bt_bcursor.pgno; pg != 0;) {
    PAGE* h = (PAGE*)mpool_get(b->bt_mp, pg, 0);
    ASSERT_NE(h, nullptr);
    const uint32_t n = NEXTINDEX(h);
    ASSERT_GT(n, 0u);
    const uint64_t first = NumOf(ENTRY(h, 0) + b->bt_data_len), last = NumOf(ENTRY(h, n - 1) + b->bt_data_len);
    if (h->prevpg != 0) leaves.push_back(Leaf{pg, first, last, before});
    before = last;
    pg = h->nextpg;
    ASSERT_EQ(mpool_put(b->bt_mp, h, 0), 0);
  }
  const auto below = std::find_if(leaves.begin(), leaves.end(), [](const Leaf& l) {
    return l.before < l.first && l.first + 10 < l.last;
  });
  const auto equal = std::find_if(leaves.begin(), leaves.end(), [](const Leaf& l) {
    return l.before == l.first && l.first + 10 < l.last;
  });
  ASSERT_NE(below, leaves.end());
  ASSERT_NE(equal, leaves.end());
  struct Case {
    const char* what;
    Leaf leaf;
    bool found;
  };
  for (const Case& c : {Case{"the leaf before ends below the key", *below, true},
                        Case{"the leaf before ends with the key", *equal, false}}) {
    SCOPED_TRACE(c.what);
    // The cursor on the leaf (at its second key), the leaf before read.
    ASSERT_EQ(t.At(c.leaf.first + 10, &e, &ex), 0);
    ASSERT_EQ(b->bt_bcursor.pgno, c.leaf.pg);
    PAGE* h = (PAGE*)mpool_look(b->bt_mp, c.leaf.pg);
    ASSERT_NE(h, nullptr);
    PAGE* prev = (PAGE*)mpool_get(b->bt_mp, h->prevpg, 0);
    ASSERT_NE(prev, nullptr);
    EXPECT_EQ(mpool_ordered(b->bt_mp, prev), 1);
    ASSERT_EQ(mpool_put(b->bt_mp, prev, 0), 0);
    PAGE* root = (PAGE*)mpool_get(b->bt_mp, b->bt_root, 0);
    ASSERT_NE(root, nullptr);
    const uint32_t flags = root->flags;
    root->flags = P_OVERFLOW;  // no tree page
    ASSERT_EQ(mpool_put(b->bt_mp, root, 0), 0);
    Ent want{};
    int32_t wx = 0;
    ASSERT_EQ(t.Want(c.leaf.first, &want, &wx), 0);
    const int rc = t.At(c.leaf.first, &e, &ex);
    root = (PAGE*)mpool_get(b->bt_mp, b->bt_root, 0);
    ASSERT_NE(root, nullptr);
    root->flags = flags;
    ASSERT_EQ(mpool_put(b->bt_mp, root, 0), 0);
    if (!c.found) {
      EXPECT_EQ(rc, -1);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(e, want);
    EXPECT_EQ(ex, 1);
    // The cursor goes on from there as from a descent's position.
    DBT k, d;
    ASSERT_EQ(t.seg->seq(t.seg, &k, &d, R_NEXT, &ex), 0);
    EXPECT_EQ((Ent{NumOf(k.data), RowOf(t.seg, d)}), *(std::find(t.all.begin(), t.all.end(), want) + 1));
  }
}

// Positionings at keys within the cursor's leaf keep the leaf pinned from
// one to the next and ask the pool for nothing: another page asked for in
// between stays the pool's most recently used; a positioning on another
// leaf pins that leaf alone.  The answers are the descent's.
TEST(BtLeafMark, PositioningsOnTheCursorsLeafKeepItPinnedAndAskThePoolForNothing) {
  Dup3 t;
  ASSERT_NO_FATAL_FAILURE(t.Make(4096));  // leaves of some 200 entries
  ASSERT_NO_FATAL_FAILURE(t.Read());
  BTREE* b = t.T();
  Ent e{};
  int rc = 0;
  ASSERT_NO_FATAL_FAILURE(t.AtAsTheDescent(1000, &rc, &e));
  ASSERT_EQ(rc, 0);
  const pgno_t leaf = b->bt_bcursor.pgno;
  PAGE* h = (PAGE*)mpool_look(b->bt_mp, leaf);
  ASSERT_NE(h, nullptr);
  const uint64_t first = NumOf(ENTRY(h, 0) + b->bt_data_len);
  const uint64_t last = NumOf(ENTRY(h, NEXTINDEX(h) - 1) + b->bt_data_len);
  ASSERT_LT(first + 40, 1000u);
  ASSERT_GT(last, 1000u + 40);
  auto pinned = [&] {
    std::vector<pgno_t> v;
    for (BKT* x = b->bt_mp->lru.head; x; x = x->cnext)
      if (x->flags & MPOOL_PINNED) v.push_back(x->pgno);
    return v;
  };
  for (uint64_t v : {1010u, 1005u, 1030u, 990u, 1000u, 1000u, 1040u}) {
    SCOPED_TRACE(v);
    // The root asked for (and released): the pool's most recently used.
    PAGE* root = (PAGE*)mpool_get(b->bt_mp, b->bt_root, 0);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->pgno, leaf);
    ASSERT_EQ(mpool_put(b->bt_mp, root, 0), 0);
    ASSERT_NO_FATAL_FAILURE(t.AtAsTheDescent(v, &rc, &e));
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(b->bt_bcursor.pgno, leaf);
    EXPECT_EQ(pinned(), std::vector<pgno_t>{leaf});
    EXPECT_EQ(b->bt_mp->lru.head->pgno, b->bt_root) << "the cursor's leaf was asked for again";
  }
  // On to another leaf: it alone is pinned.
  ASSERT_NO_FATAL_FAILURE(t.AtAsTheDescent(last + 10, &rc, &e));
  ASSERT_EQ(rc, 0);
  EXPECT_NE(b->bt_bcursor.pgno, leaf);
  EXPECT_EQ(pinned(), std::vector<pgno_t>{b->bt_bcursor.pgno});
  // And back, by a descent: the same.
  ASSERT_NO_FATAL_FAILURE(t.AtAsTheDescent(first + 10, &rc, &e));
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(pinned(), std::vector<pgno_t>{b->bt_bcursor.pgno});
}

// Every leaf's first and last keys, the keys just around them and the
// keys of the neighbouring leaves, asked for from a cursor on the leaf
// (ascending, descending and repeated): the answers are the descent's.
TEST(BtLeafMark, KeysAtTheLeafEdgesAnswerAsTheDescentDoes) {
  Dup3 t;
  ASSERT_NO_FATAL_FAILURE(t.Make());
  ASSERT_NO_FATAL_FAILURE(t.Read());
  BTREE* b = t.T();
  // The leaves' edge keys, from the leaf chain.
  std::vector<std::pair<uint64_t, uint64_t>> edges;
  Ent e{};
  int32_t ex = 0;
  ASSERT_EQ(t.At(10, &e, &ex), 0);
  for (pgno_t pg = b->bt_bcursor.pgno; pg != 0;) {
    PAGE* h = (PAGE*)mpool_get(b->bt_mp, pg, 0);
    ASSERT_NE(h, nullptr);
    const uint32_t n = NEXTINDEX(h);
    if (n > 0)
      edges.emplace_back(NumOf(ENTRY(h, 0) + b->bt_data_len), NumOf(ENTRY(h, n - 1) + b->bt_data_len));
    pg = h->nextpg;
    ASSERT_EQ(mpool_put(b->bt_mp, h, 0), 0);
  }
  ASSERT_GT(edges.size(), 10u);
  for (const auto& [first, last] : edges) {
    SCOPED_TRACE(first);
    const std::vector<uint64_t> keys = {first, first + 10, first - 1, first, last - 1, last,
                                        last + 1, last + 10, last, first + 1, last - 10, first};
    ASSERT_EQ(t.At(first, &e, &ex), 0);
    for (uint64_t v : keys) {
      SCOPED_TRACE(v);
      Ent want{};
      int rc = 0;
      ASSERT_NO_FATAL_FAILURE(t.AtAsTheDescent(v, &rc, &want));
    }
  }
}

// Keys a few entries on from the cursor are found on its leaf in a few
// comparisons: fewer than a search of the whole leaf would take.
int gCompares = 0;
int CountingCompare(const void* a, const void* b, size_t n) {
  ++gCompares;
  return memcmp(a, b, n);
}

TEST(BtLeafMark, KeysAFewEntriesOnTakeAFewComparisons) {
  Dup3 t;
  ASSERT_NO_FATAL_FAILURE(t.Make(4096));  // leaves of some 200 entries
  ASSERT_NO_FATAL_FAILURE(t.Read());
  BTREE* b = t.T();
  Ent e{};
  int32_t ex = 0;
  ASSERT_EQ(t.At(10, &e, &ex), 0);
  PAGE* leaf = (PAGE*)mpool_look(b->bt_mp, b->bt_bcursor.pgno);
  ASSERT_NE(leaf, nullptr);
  ASSERT_GE(NEXTINDEX(leaf), 128u);
  const uint64_t last = NumOf(ENTRY(leaf, NEXTINDEX(leaf) - 1) + b->bt_data_len);
  const skb_cmp_t saved = b->skbp->mt.cmp;
  b->skbp->mt.cmp = CountingCompare;
  gCompares = 0;
  int probes = 0;
  // The next key (three entries on), and every other key.
  for (uint64_t v = 20; v < last; v += (probes % 2) ? 10 : 20, ++probes) {
    ASSERT_EQ(t.At(v, &e, &ex), 0);
    EXPECT_EQ(e.key, v);
    EXPECT_EQ(ex, 1);
  }
  b->skbp->mt.cmp = saved;
  ASSERT_GT(probes, 20);
  // Some six a key (three or six entries on); a search of the whole leaf
  // takes eight, with the tests of its edges and of the cursor's entry
  // more than ten.
  EXPECT_LE(gCompares, probes * 7) << probes << " probes";
}

// A leaf whose keys are out of order in the file is reported when the
// positionings reach it, however they came along the leaves before it.
TEST(BtLeafMark, ALeafDamagedInTheFileIsFoundByAscendingPositionings) {
  Dup3 t;
  ASSERT_NO_FATAL_FAILURE(t.Make());
  // The leaf holding key 3000 gets its first and last keys swapped.
  std::string& f = t.c.bytes();
  size_t at = 0;
  uint64_t lo = 0, hi = 0;
  for (size_t off = 512; off + 512 <= f.size() && at == 0; off += 512) {
    PAGE* h = (PAGE*)&f[off];
    if ((h->flags & P_TYPE) != P_BLEAF || NEXTINDEX(h) < 2 || h->lower > 512) continue;
    char* a = ENTRY(h, 0) + 8;
    char* z = ENTRY(h, NEXTINDEX(h) - 1) + 8;
    if (NumOf(a) < 3000 && NumOf(z) > 3000) {
      at = off;
      lo = NumOf(a);
      hi = NumOf(z);
      char tmp[8];
      memcpy(tmp, a, 8);
      memcpy(a, z, 8);
      memcpy(z, tmp, 8);
    }
  }
  ASSERT_NE(at, 0u);
  ASSERT_NO_FATAL_FAILURE(t.Read(false));
  Ent e{};
  int32_t ex = 0;
  uint64_t v = 10;
  for (; v < lo; v += 10) ASSERT_EQ(t.At(v, &e, &ex), 0) << v;
  for (v = lo + 10; v < hi; v += 10) EXPECT_EQ(t.At(v, &e, &ex), -1) << v;
}

// A leaf is checked when it comes into a pool from the file: its keys
// swapped in the file after it was read, the pool's copy answers as before;
// read again (a new handle's pool), the leaf is damage.  Its keys put right
// in the file, a new pool reads it sound again.
TEST(BtLeafMark, ALeafAlteredInTheFileIsFoundWhenReadAgain) {
  Dup3 t;
  ASSERT_NO_FATAL_FAILURE(t.Make());
  ASSERT_NO_FATAL_FAILURE(t.Read(false));
  Ent e{}, want{};
  int32_t ex = 0, wx = 0;
  ASSERT_EQ(t.At(3000, &e, &ex), 0);
  BTREE* b = t.T();
  PAGE* leaf = (PAGE*)mpool_look(b->bt_mp, b->bt_bcursor.pgno);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(mpool_ordered(b->bt_mp, leaf), 1) << "marked by the check of its reading";
  ASSERT_GE(NEXTINDEX(leaf), 2u);
  std::string& f = t.r.bytes();
  const size_t at = (size_t)leaf->pgno * t.o.psize;
  char* a = &f[at + LINP((PAGE*)&f[at])[0] + b->bt_data_len];
  char* z = &f[at + LINP((PAGE*)&f[at])[NEXTINDEX(leaf) - 1] + b->bt_data_len];
  const uint64_t lo = NumOf(a), hi = NumOf(z);
  ASSERT_LT(lo, hi);
  auto swap = [&] {
    char tmp[8];
    memcpy(tmp, a, 8);
    memcpy(a, z, 8);
    memcpy(z, tmp, 8);
  };
  swap();
  ASSERT_EQ(t.At(lo + 10, &e, &ex), 0);
  t.all = {};
  auto again = [&] {
    __bt_term_get(t.seg);
    t.seg = nullptr;
    return __bt_prep_get(t.db, &t.seg, 1, nullptr, nullptr);
  };
  ASSERT_EQ(again(), 0);
  EXPECT_EQ(t.At(lo + 10, &e, &ex), -1);
  swap();
  ASSERT_EQ(again(), 0);
  t.all = Scan(t.seg);
  ASSERT_EQ(t.all.size(), 1800u);
  ASSERT_EQ(t.Want(lo + 10, &want, &wx), 0);
  ASSERT_EQ(t.At(lo + 10, &e, &ex), 0);
  EXPECT_EQ(e, want);
}

// Keys of two words whose first words are all equal: a leaf with two keys
// swapped (their second words out of order) is damage when it is read, a
// sound leaf is not.
TEST(BtLeafMark, KeysOutOfOrderInTheirSecondWordAreFound) {
  SKB_KEY skb;
  ASSERT_EQ(skbinit(&skb, nullptr, nullptr, nullptr, SKB_MAKEKEY | SKB_OBSNO, 16, 1), 0);
  ASSERT_EQ(skb.mt.addcol(&skb, 0, 16, SKB_TCHAR, 0), 0);
  ASSERT_EQ(skb.mt.addend(&skb, 0), 0);
  auto keyof = [](uint64_t v, unsigned char* k) {
    memset(k, 'A', 8);
    KeyOf(v, k + 8);
  };
  Comp c;
  c.mem.pub.skb = &skb;
  Opts o;
  o.psize = 512;
  int rc = 0;
  DB* w = Open(c, BT_OM_CREATE, o, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(w->internal->keylen, 16u);
  for (int i = 1; i <= 200; i++) {
    unsigned char k[16];
    keyof((uint64_t)i * 10, k);
    int64_t r = i;
    DBT key{k, 16}, data{&r, 8};
    ASSERT_EQ(w->put(w, &key, &data, R_PUT), 0);
  }
  ASSERT_EQ(__bt_close(w, -1, nullptr, 1), 0);
  const uint32_t dlen = 8;
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "two keys swapped" : "sound");
    Comp r;
    r.mem.pub.skb = &skb;
    r.bytes() = c.bytes();
    r.mem.size = (int64_t)r.bytes().size();
    uint64_t inside = 0;
    for (size_t off = 512; off + 512 <= r.bytes().size() && inside == 0; off += 512) {
      PAGE* h = (PAGE*)&r.bytes()[off];
      if ((h->flags & P_TYPE) != P_BLEAF || NEXTINDEX(h) < 3 || h->lower > 512) continue;
      char* a = ENTRY(h, 0) + dlen;
      char* z = ENTRY(h, NEXTINDEX(h) - 1) + dlen;
      ASSERT_EQ(memcmp(a, z, 8), 0);
      inside = NumOf(ENTRY(h, 1) + dlen + 8);
      if (swapped) {
        char tmp[16];
        memcpy(tmp, a, 16);
        memcpy(a, z, 16);
        memcpy(z, tmp, 16);
      }
    }
    ASSERT_NE(inside, 0u);
    DB* db = Open(r, BT_OM_READ, o, &rc);
    ASSERT_EQ(rc, 0);
    DB* seg = nullptr;
    ASSERT_EQ(__bt_prep_get(db, &seg, 1, nullptr, nullptr), 0);
    unsigned char k[16];
    keyof(inside, k);
    DBT key{k, 16}, data{nullptr, 0};
    int32_t ex = 0;
    EXPECT_EQ(seg->seq(seg, &key, &data, R_CURSOR, &ex), swapped ? -1 : 0);
    __bt_term_get(seg);
    __bt_close(db, -1, nullptr, 1);
  }
  skb.mt.destroy(&skb);
}

}  // namespace btleafmark_test
