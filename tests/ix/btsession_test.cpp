// Segment trees and sessions: the catalog at its limits, appends that
// resume a partial tree, rollback at close, updates that move a tree (also
// right after appends through the same handle).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "bttest.h"

namespace btsession_test {

using namespace bttest;

uint64_t KeyFor(int64_t row) { return (uint64_t)(row * 7919 % 1009); }

// Appends rows from..to in the session state the caller set up.
void Append(DB* db, int64_t from, int64_t to) {
  for (int64_t r = from; r <= to; r++) {
    ASSERT_EQ(db->next_append, r);
    db->next_append = r + 1;
    ASSERT_EQ(Put(db, KeyFor(r), r), 0) << r;
  }
}

DB* Build(Comp& c, const Opts& o, int64_t rows) {
  int rc;
  DB* db = Open(c, BT_OM_CREATE, o, &rc);
  EXPECT_EQ(rc, 0);
  if (!db) return nullptr;
  Append(db, 1, rows);
  return db;
}

DB* OpenAppend(Comp& c, const Opts& o) {
  int rc;
  DB* db = Open(c, BT_OM_APPEND, o, &rc);
  EXPECT_EQ(rc, 0);
  if (!db) return nullptr;
  EXPECT_EQ(db->current_op, BT_OP_IDLE);
  EXPECT_EQ(__bt_meta_prep(db), 0);
  EXPECT_EQ(__bt_meta_append(db), 0);
  return db;
}

// Every (key, row) of every segment tree, read through private handles.
std::map<int64_t, uint64_t> ReadAll(Comp& c, const Opts& o, int64_t maxrow, int* trees) {
  std::map<int64_t, uint64_t> rows;
  int rc;
  DB* db = Open(c, BT_OM_READ, o, &rc);
  EXPECT_EQ(rc, 0);
  if (!db) return rows;
  *trees = 0;
  for (int64_t r = 1; r <= maxrow; r += o.segsize) {
    DB* s = nullptr;
    int q = __bt_prep_get(db, &s, r, nullptr, nullptr);
    if (q == BT_NOTREE) break;
    EXPECT_EQ(q, 0);
    if (q) break;
    (*trees)++;
    for (auto& e : Scan(s)) {
      EXPECT_EQ(rows.count(e.row), 0u) << e.row;
      EXPECT_EQ((e.row - 1) / o.segsize, (r - 1) / o.segsize) << "row in the wrong tree";
      rows[e.row] = e.key;
    }
    __bt_term_get(s);
  }
  __bt_close(db, -1, nullptr, 1);
  return rows;
}

void ExpectRows(const std::map<int64_t, uint64_t>& got, int64_t n) {
  ASSERT_EQ((int64_t)got.size(), n);
  int64_t r = 1;
  for (auto& [row, key] : got) {
    ASSERT_EQ(row, r++);
    ASSERT_EQ(key, KeyFor(row)) << row;
  }
}

TEST(BtSession, CatalogLimits) {
  // 512-byte pages: 10 trees on the meta page, 28 on every catalog page;
  // one row per segment fills the 50 directory slots and chains further.
  Comp c;
  Opts o;
  o.psize = 512;
  o.segsize = 1;
  const int64_t C0 = 10, cn = 28;
  const int64_t rows = C0 + 50 * cn + 40;
  DB* db = Build(c, o, rows);
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  const std::string& b = c.bytes();
  int32_t dircount;
  memcpy(&dircount, b.data() + 84, 4);
  EXPECT_EQ(dircount, 49);
  int trees = 0;
  auto got = ReadAll(c, o, rows + 5, &trees);
  ExpectRows(got, rows);
  // Past the last recorded tree (the empty one started after the last row).
  {
    int rc;
    DB* r = Open(c, BT_OM_READ, o, &rc);
    ASSERT_EQ(rc, 0);
    DB* s = nullptr;
    EXPECT_EQ(__bt_prep_get(r, &s, rows + 2, nullptr, nullptr), BT_NOTREE);
    EXPECT_EQ(__bt_prep_get(r, &s, 0, nullptr, nullptr), BT_NOTREE);
    __bt_close(r, -1, nullptr, 1);
  }
  // Updates: first in segment 0 (the meta page's own catalog page), then
  // in segment C0 + 50c, which reads the page of slot 49 and one chained
  // page.
  db = nullptr;
  int rc;
  db = Open(c, BT_OM_APPEND, o, &rc);
  ASSERT_EQ(rc, 0);
  unsigned char oldk[8], newk[8];
  KeyOf(KeyFor(1), oldk);
  KeyOf(5000, newk);
  ASSERT_EQ(__bt_update(db, oldk, newk, 1), 0);
  uint32_t slot49;
  memcpy(&slot49, b.data() + 88 + 49 * 4, 4);
  uint32_t chained;
  memcpy(&chained, b.data() + (size_t)slot49 * 512, 4);
  ASSERT_NE(chained, 0u);
  std::set<int64_t> catalog;
  for (int i = 0; i < 50; i++) {
    uint32_t pg;
    memcpy(&pg, b.data() + 88 + i * 4, 4);
    catalog.insert((int64_t)pg * 512);
  }
  for (uint32_t pg = chained; pg; memcpy(&pg, b.data() + (size_t)pg * 512, 4))
    catalog.insert((int64_t)pg * 512);
  c.record = true;
  c.reads.clear();
  int64_t row = C0 + 50 * cn + 1;
  KeyOf(KeyFor(row), oldk);
  KeyOf(6000, newk);
  ASSERT_EQ(__bt_update(db, oldk, newk, row), 0);
  std::vector<int64_t> catreads;
  for (int64_t off : c.reads)
    if (catalog.count(off)) catreads.push_back(off);
  c.record = false;
  ASSERT_EQ(catreads.size(), 2u);
  EXPECT_EQ(catreads[0], (int64_t)slot49 * 512);
  EXPECT_EQ(catreads[1], (int64_t)chained * 512);
  ASSERT_EQ(__bt_flush(db), 0);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  got = ReadAll(c, o, rows + 5, &trees);
  ASSERT_EQ((int64_t)got.size(), rows);
  EXPECT_EQ(got[1], 5000u);
  EXPECT_EQ(got[row], 6000u);
  EXPECT_EQ(got[2], KeyFor(2));
}

TEST(BtSession, ResumeMovesPartialTreeToTheEnd) {
  Comp c;
  Opts o;
  o.psize = 512;
  o.segsize = 10;
  DB* db = Build(c, o, 105);  // 10 trees on the meta page, the 11th partial
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  int trees;
  ExpectRows(ReadAll(c, o, 200, &trees), 105);
  db = OpenAppend(c, o);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->next_append, 106);
  EXPECT_EQ(bt_last_committed_obs(db), 105);
  // A catalog page follows the partial tree: it was moved to the end.
  EXPECT_EQ(db->internal->bt_gone_out, 1);
  Append(db, 106, 137);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  ExpectRows(ReadAll(c, o, 200, &trees), 137);
  // And once more without a move (the last tree is at the end).
  db = OpenAppend(c, o);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->next_append, 138);
  Append(db, 138, 150);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  ExpectRows(ReadAll(c, o, 200, &trees), 150);
}

// A partial tree moved to the end of the file that grows there stays
// there: the move is over once the tree is recorded.  Later trees of the
// same load, and a session resumed after a flush, must neither be copied
// into the moved tree's old pages nor "come back" to page 0.
TEST(BtSession, GrownTreeStaysAtTheEndThroughLaterFlushes) {
  struct Case {
    const char* name;
    std::vector<int64_t> flushes;  // the rows after which the index is flushed
    int64_t last;
  };
  const Case cases[] = {
      {"flushed in the next tree, resumed at the end", {1130}, 1140},
      {"flushed twice in later trees", {1150, 1230}, 1260},
      {"flushed at a segment's end", {1100, 1200}, 1210},
      {"one session over three trees", {}, 1320},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Comp c;
    Opts o;
    o.psize = 512;
    o.segsize = 100;
    DB* db = Build(c, o, 1050);  // the 11th tree is partial, a catalog page follows it
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
    db = OpenAppend(c, o);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->internal->bt_gone_out, 1);
    bool ok = true;
    int64_t from = 1051;
    for (int64_t f : k.flushes) {
      Append(db, from, f);
      int rc = __bt_flush(db);
      ok = rc == 0 || rc == BT_RC_SPLIT;
      EXPECT_TRUE(ok) << "flush after row " << f << ": " << rc;
      // The next rows open a new session, as the index layer does.
      ok = ok && __bt_meta_prep(db) == 0 && __bt_meta_append(db) == 0;
      EXPECT_TRUE(ok) << "session after row " << f;
      if (!ok) break;
      from = f + 1;
    }
    if (!ok) {
      __bt_abort(db);
      continue;
    }
    Append(db, from, k.last);
    ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
    int trees = 0;
    ExpectRows(ReadAll(c, o, k.last + 200, &trees), k.last);
  }
}

TEST(BtSession, RollbackToLastCommitDropsLaterRows) {
  Comp c;
  Opts o;
  o.segsize = 100;
  DB* db = Build(c, o, 150);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  db = OpenAppend(c, o);
  ASSERT_NE(db, nullptr);
  Append(db, 151, 180);
  ASSERT_EQ(__bt_close(db, 150, nullptr, 1), 0);
  int trees;
  ExpectRows(ReadAll(c, o, 300, &trees), 150);
  // A rollback point above the last commit is an error.
  db = OpenAppend(c, o);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(__bt_close(db, 170, nullptr, 1), -1);
}

TEST(BtSession, RollbackInsideThePartialTree) {
  Comp c;
  Opts o;
  o.segsize = 100;
  DB* db = Build(c, o, 150);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  db = OpenAppend(c, o);
  ASSERT_NE(db, nullptr);
  Append(db, 151, 170);
  ASSERT_EQ(__bt_close(db, 130, nullptr, 1), 0);
  int trees;
  ExpectRows(ReadAll(c, o, 300, &trees), 130);
  // Appending goes on after the rollback point.
  db = OpenAppend(c, o);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->next_append, 131);
  Append(db, 131, 210);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  ExpectRows(ReadAll(c, o, 300, &trees), 210);
}

TEST(BtSession, RollbackIntoFullTreesLeavesTheComponentDirty) {
  Comp c;
  Opts o;
  o.segsize = 50;
  DB* db = Build(c, o, 150);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  db = OpenAppend(c, o);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->next_append, 151);
  ASSERT_EQ(__bt_close(db, 120, nullptr, 0), 0);
  EXPECT_EQ(bt_untrusted(db), 1);
  __bt_abort(db);
  int32_t state;
  memcpy(&state, c.bytes().data() + IX_STATEOFF, 4);
  EXPECT_EQ(state, IX_DIRTY);
}

TEST(BtSession, UpdateMovesTreeOutAndBack) {
  Comp c;
  Opts o;
  o.psize = 512;
  o.segsize = 60;
  int rc;
  // Keys ascending with the row: row r has key 10 r.
  DB* db = Open(c, BT_OM_CREATE, o, &rc);
  ASSERT_EQ(rc, 0);
  for (int64_t r = 1; r <= 180; r++) {
    db->next_append = r + 1;
    ASSERT_EQ(Put(db, (uint64_t)(10 * r), r), 0);
  }
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  uint32_t root0, len0;
  memcpy(&root0, c.bytes().data() + 352, 4);
  memcpy(&len0, c.bytes().data() + 356, 4);
  // A change inside one leaf: the tree comes back, the meta page is not
  // rewritten.
  db = Open(c, BT_OM_APPEND, o, &rc);
  ASSERT_EQ(rc, 0);
  unsigned char oldk[8], newk[8];
  KeyOf(50, oldk);
  KeyOf(55, newk);
  ASSERT_EQ(__bt_update(db, oldk, newk, 5), 0);
  c.record = true;
  c.writes.clear();
  c.sizes.clear();
  ASSERT_EQ(__bt_flush(db), 0);
  c.record = false;
  for (int64_t off : c.writes) EXPECT_NE(off, 0) << "meta page rewritten";
  EXPECT_EQ(bt_root_page(db), root0);
  // A change into a full leaf: the tree grows and stays at the end.
  KeyOf(55, oldk);
  KeyOf(255, newk);
  ASSERT_EQ(__bt_update(db, oldk, newk, 5), 0);
  int f = __bt_flush(db);
  EXPECT_EQ(f, BT_RC_SPLIT);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  uint32_t root1, len1;
  memcpy(&root1, c.bytes().data() + 352, 4);
  memcpy(&len1, c.bytes().data() + 356, 4);
  EXPECT_GT(root1, root0);
  EXPECT_EQ(len1, len0 + 1);
  // Same keys: nothing changes.
  db = Open(c, BT_OM_APPEND, o, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(__bt_update(db, newk, newk, 5), 0);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  // A row that is not under the old key.
  db = Open(c, BT_OM_APPEND, o, &rc);
  ASSERT_EQ(rc, 0);
  KeyOf(70, oldk);
  EXPECT_EQ(__bt_update(db, oldk, newk, 5), -1);
  __bt_abort(db);
  db = Open(c, BT_OM_READ, o, &rc);
  ASSERT_EQ(rc, 0);
  DB* s = nullptr;
  ASSERT_EQ(__bt_prep_get(db, &s, 1, nullptr, nullptr), 0);
  std::vector<Ent> all = Scan(s);
  ASSERT_EQ(all.size(), 60u);
  std::map<int64_t, uint64_t> byrow;
  for (auto& e : all) byrow[e.row] = e.key;
  EXPECT_EQ(byrow[5], 255u);
  EXPECT_EQ(byrow[6], 60u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                             [](const Ent& a, const Ent& b) { return a.key < b.key; }));
  __bt_term_get(s);
  __bt_close(db, -1, nullptr, 1);
}

// Rows appended in key order through the handle that then moves one row's
// entry to another key and back: the ordered-insert position remembered
// from the appends lies in the tree's place before the update moved it to
// the end of the file, and must not receive the moved entry.
TEST(BtSession, UpdateAfterAppendsMovesAnEntryThereAndBack) {
  for (bool flush : {false, true}) {
    SCOPED_TRACE(flush ? "flushed between" : "one session");
    Comp c;
    Opts o;
    o.segsize = 64;
    DB* db = Build(c, o, 0);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
    db = OpenAppend(c, o);
    ASSERT_NE(db, nullptr);
    for (int64_t r = 1; r <= 3; r++) {
      db->next_append = r + 1;
      ASSERT_EQ(Put(db, (uint64_t)(10 * r), r), 0);
    }
    unsigned char a[8], b[8];
    KeyOf(20, a);
    KeyOf(200, b);
    ASSERT_EQ(__bt_update(db, a, b, 2), 0);
    if (flush) {
      EXPECT_EQ(__bt_flush(db), 0);
    }
    ASSERT_EQ(__bt_update(db, b, a, 2), 0);
    ASSERT_EQ(__bt_update(db, a, b, 2), 0);
    ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
    int trees = 0;
    auto got = ReadAll(c, o, 64, &trees);
    EXPECT_EQ(got, (std::map<int64_t, uint64_t>{{1, 10}, {2, 200}, {3, 30}}));
  }
}

// Entries moved inside the last tree of the file into full leaves: the
// tree grows at the end of the file and comes back over its old pages and
// the first pages of its own copy.  Every entry must then be where a scan
// and a lookup of its key find it, in the file as written.
TEST(BtSession, LastTreeGrownByAnUpdateComesBackWhole) {
  struct Move {
    int64_t row;
    uint64_t to;
  };
  struct Case {
    const char* name;
    int64_t segsize;
    int64_t rows;
    std::vector<Move> moves;
  };
  std::vector<Move> manyRight, spread, lastSegment;
  for (int64_t r = 1; r <= 60; r++) manyRight.push_back({r, (uint64_t)(10 * 200 + r)});
  for (int64_t r = 121; r <= 150; r++) lastSegment.push_back({r, 1655});
  for (int64_t r = 1; r <= 40; r++) spread.push_back({r, (uint64_t)(10 * (40 + 3 * r) + 5)});
  const Case cases[] = {
      {"from the first leaf into a full leaf in the middle", 1000, 200, {{2, 1005}}},
      {"from the first leaf past the last key, the rightmost leaf splits", 1000, 200, manyRight},
      {"many moves, the tree grows by several pages", 1000, 200, spread},
      {"equal keys into a full leaf of the last, partial, of three segment trees", 60, 170, lastSegment},
      {"a key moved twice in one session", 1000, 200, {{12, 1005}, {12, 1505}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Comp c;
    Opts o;
    o.psize = 512;
    o.segsize = k.segsize;
    int rc;
    DB* db = Open(c, BT_OM_CREATE, o, &rc);
    ASSERT_EQ(rc, 0);
    std::map<int64_t, uint64_t> want;
    for (int64_t r = 1; r <= k.rows; r++) {
      db->next_append = r + 1;
      ASSERT_EQ(Put(db, (uint64_t)(10 * r), r), 0);
      want[r] = (uint64_t)(10 * r);
    }
    ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
    db = Open(c, BT_OM_APPEND, o, &rc);
    ASSERT_EQ(rc, 0);
    bool ok = true;
    for (const Move& m : k.moves) {
      unsigned char oldk[8], newk[8];
      KeyOf(want[m.row], oldk);
      KeyOf(m.to, newk);
      int u = __bt_update(db, oldk, newk, m.row);
      EXPECT_EQ(u, 0) << "row " << m.row;
      if (u != 0) {
        ok = false;
        break;
      }
      want[m.row] = m.to;
    }
    int f = ok ? __bt_flush(db) : -1;
    EXPECT_TRUE(f == 0 || f == BT_RC_SPLIT) << f;
    if (!ok || !(f == 0 || f == BT_RC_SPLIT)) {
      __bt_abort(db);
      continue;
    }
    ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
    // A scan of every tree gives each row once, under its key.
    int trees = 0;
    std::map<int64_t, uint64_t> got;
    {
      Opts ro = o;
      got = ReadAll(c, ro, k.rows, &trees);
    }
    EXPECT_EQ(got, want);
    // A lookup of each key finds exactly its rows.
    std::map<uint64_t, std::set<int64_t>> byKey;
    for (auto& [row, key] : want) byKey[key].insert(row);
    db = Open(c, BT_OM_READ, o, &rc);
    ASSERT_EQ(rc, 0);
    for (int64_t first = 1; first <= k.rows; first += k.segsize) {
      DB* s = nullptr;
      ASSERT_EQ(__bt_prep_get(db, &s, first, nullptr, nullptr), 0);
      int64_t last = std::min(k.rows, first + k.segsize - 1);
      for (auto& [key, rows] : byKey) {
        std::set<int64_t> expect;
        for (int64_t r : rows)
          if (r >= first && r <= last) expect.insert(r);
        unsigned char kb[8];
        KeyOf(key, kb);
        DBT kk{kb, 8}, d;
        int32_t ex = 0;
        std::set<int64_t> found;
        int q = s->seq(s, &kk, &d, R_CURSOR, &ex);
        while (q == 0 && NumOf(kk.data) == key) {
          found.insert(RowOf(s, d));
          q = s->seq(s, &kk, &d, R_NEXT, &ex);
        }
        EXPECT_GE(q, 0);
        EXPECT_EQ(found, expect) << "key " << key;
      }
      __bt_term_get(s);
    }
    __bt_close(db, -1, nullptr, 1);
  }
}

}  // namespace btsession_test
