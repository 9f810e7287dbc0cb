// The B-tree index types: adds and the counting of rows without a key,
// finish, find and delete, the key-range cursor, bad input, and the
// global index built from member indexes.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "bttype.h"

namespace bttype_test {

using namespace bttype;

// A count of 0 means the segment's tree exists and holds no such key.
hs_int32_t Count(IX_INDEX_T* ix, const std::string& k, hs_obsno_t row, int32_t* n) {
  std::string copy = k;
  *n = -1;
  return ix->fp.count(ix, copy.data(), row, n);
}

// Rows 1, 2 and 5 of a segmented index with S = 4: rows 3 and 4 are
// counted, so the first tree closes after row 4 and row 5 starts the second.
TEST(IxBtType, SkippedRowsCloseTheSegmentTree) {
  Tab tab(8, 4, 5);
  IX_HEADER_D h = tab.Header(IX_CONTINUOUS);
  IX_SPECIFIC_T sp = {};
  ASSERT_EQ(ixbtrcr(&h, &tab.t.fid, tab.Comp(IX_CONTINUOUS), 0, 8, &sp), 0);
  EXPECT_EQ(sp.del, nullptr);  // type 1 keeps the build layer's delete
  EXPECT_EQ(sp.add(sp.ix_private, Num(10).data(), 1, 0), 0);
  EXPECT_EQ(sp.add(sp.ix_private, Num(20).data(), 2, 0), 0);
  EXPECT_EQ(sp.add(sp.ix_private, Num(10).data(), 5, 0), 0);
  EXPECT_EQ(((DB*)sp.ix_private)->next_append, 6);
  DA_KEYSTAT st = {};
  ASSERT_EQ(sp.finish(sp.ix_private, &st), 0);
  IX_INDEX_T* ix = tab.Open(IX_CONTINUOUS);
  ASSERT_NE(ix, nullptr);
  int32_t n;
  EXPECT_EQ(Count(ix, Num(10), 1, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(Count(ix, Num(10), 4, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(Count(ix, Num(10), 5, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(Count(ix, Num(20), 5, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(Count(ix, Num(10), 9, &n), (hs_int32_t)0x80000516);
  Rows r;
  EXPECT_EQ(Term(ix, Num(0), IX_GE, 1, &r), 0);
  EXPECT_EQ(r, (Rows{1, 2}));
  r.clear();
  EXPECT_EQ(Term(ix, Num(0), IX_GE, 5, &r), 0);
  EXPECT_EQ(r, (Rows{5}));
  EXPECT_EQ(ix_common_close(ix), 0);
  EXPECT_EQ(tab.t.idx.closed, DA_IDXIGNORE);
}

// A row at or below the last one added is refused and changes nothing.
TEST(IxBtType, RowsComeInAscendingOrder) {
  for (int32_t type : {IX_CONTINUOUS, IX_GLOBAL_BTREE}) {
    Tab tab(8, 4, 10);
    IX_HEADER_D h = tab.Header(type);
    IX_SPECIFIC_T sp = {};
    ASSERT_EQ(ixbtrcr(&h, &tab.t.fid, tab.Comp(type), 0, 8, &sp), 0);
    Tab::WriteTable(type, &sp);
    DB* db = (DB*)sp.ix_private;
    EXPECT_EQ(sp.add(db, Num(7).data(), 7, 0), 0);
    EXPECT_EQ(sp.add(db, Num(8).data(), 7, 0), (hs_int32_t)0x80000513);
    EXPECT_EQ(sp.add(db, nullptr, 3, 0), (hs_int32_t)0x80000513);
    EXPECT_EQ(db->next_append, 8);
    EXPECT_EQ(sp.add(db, Num(8).data(), 8, 0), 0);
    DA_KEYSTAT st = {};
    ASSERT_EQ(sp.finish(db, &st), 0);
    // Both headers keep the table's segment size (an append open checks
    // it); the global tree's own segment spans the table.
    const std::string& bytes = ((ixtest::MemComp*)tab.Comp(type))->bytes;
    IX_HEADER_D disk;
    int64_t treeseg = 0;
    memcpy(&disk, bytes.data(), sizeof disk);
    memcpy(&treeseg, bytes.data() + 56, 8);
    EXPECT_EQ(disk.segment_size, 4) << type;
    EXPECT_EQ(treeseg, type == IX_GLOBAL_BTREE ? INT64_MAX : 4) << type;
    IX_INDEX_T* ix = tab.Open(type);
    ASSERT_NE(ix, nullptr);
    Rows r;
    EXPECT_EQ(Term(ix, Num(0), IX_GE, 5, &r), 0);
    EXPECT_EQ(r, (Rows{7, 8})) << type;
    EXPECT_EQ(ix_common_close(ix), 0);
  }
}

// Finishing a created index over 10 rows whose last key is row 6 (S = 4)
// counts rows 7 to 10: the second tree closes at row 8, a third holds 9-10.
TEST(IxBtType, FinishCountsUpToTheRowCount) {
  Tab tab(8, 4, 10);
  for (int i = 1; i <= 6; i++) tab.keys.push_back(Num((uint64_t)i * 3 % 5));
  tab.Build(IX_CONTINUOUS);
  IX_INDEX_T* ix = tab.Open(IX_CONTINUOUS);
  ASSERT_NE(ix, nullptr);
  int32_t n;
  EXPECT_EQ(Count(ix, Num(0), 9, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(Count(ix, Num(0), 10, &n), 0);
  EXPECT_EQ(Count(ix, Num(0), 12, &n), 0);
  EXPECT_EQ(Count(ix, Num(0), 13, &n), (hs_int32_t)0x80000516);
  Rows r;
  EXPECT_EQ(Term(ix, Num(0), IX_GE, 5, &r), 0);
  EXPECT_EQ(r, (Rows{5, 6}));
  EXPECT_EQ(ix_common_close(ix), 0);
}

// The count slot takes the component lock and gives it back, also when the
// segment has no tree.
TEST(IxBtType, CountReleasesTheLock) {
  static std::atomic<int> depth{0};
  Tab tab(8, 4, 6);
  for (int i = 1; i <= 6; i++) tab.keys.push_back(Num(1));
  tab.Build(IX_CONTINUOUS);
  tab.t.idx.pub.mt.lockidx = [](DA_IDX*, int32_t mode) -> hs_int32_t {
    depth += mode == DA_IDXUNLK ? -1 : 1;
    return 0;
  };
  IX_INDEX_T* ix = tab.Open(IX_CONTINUOUS);
  ASSERT_NE(ix, nullptr);
  EXPECT_EQ(depth.load(), 0);
  int32_t n;
  EXPECT_EQ(Count(ix, Num(1), 5, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(depth.load(), 0);
  EXPECT_EQ(Count(ix, Num(1), 9, &n), (hs_int32_t)0x80000516);
  EXPECT_EQ(depth.load(), 0);
  EXPECT_EQ(Term(ix, Num(1), IX_EQ, 9, nullptr), (hs_int32_t)0x80000516);
  EXPECT_EQ(depth.load(), 0);
  EXPECT_EQ(ix_common_close(ix), 0);
}

// find on a global tree, in both of its forms (keys with and without the
// row number): the probing row's own entry is free, another row's is taken.
TEST(IxBtType, FindTellsTheOtherRow) {
  for (uint32_t options : {0u, 0x10u}) {
    Tab tab(8, 1024, 3);
    tab.keys = {Num(10), Num(20), Num(30)};
    tab.Build(IX_GLOBAL_BTREE, options);
    IX_HEADER_D h = tab.Header(IX_GLOBAL_BTREE);
    IX_SPECIFIC_T ap = {};
    ASSERT_EQ(ixbtrap(&h, tab.Comp(IX_GLOBAL_BTREE), &ap, &tab.t.fid, &tab.name, options), 0);
    EXPECT_EQ(ap.del, ixbtdel);
    hs_obsno_t found = -1;
    EXPECT_EQ(ap.find(ap.ix_private, Num(20).data(), 2, &found), 0) << options;
    EXPECT_EQ(found, -1);
    EXPECT_EQ(ap.find(ap.ix_private, Num(20).data(), 3, &found), (hs_int32_t)0x80000523);
    EXPECT_EQ(found, 2);
    EXPECT_EQ(ap.find(ap.ix_private, Num(30).data(), 0, &found), (hs_int32_t)0x80000523);
    EXPECT_EQ(found, 3);
    EXPECT_EQ(ap.find(ap.ix_private, Num(25).data(), 4, &found), 0);
    DA_KEYSTAT st = {};
    EXPECT_EQ(ap.finish(ap.ix_private, &st), 0);
  }
}

// Cutting a unique global tree back to row 5, in both of its forms, after
// rows 7 and 8 were added in the same append: the keys of rows 6 to 8 go
// (row 4 has no key), the distinct count follows, the cut keys are free
// again and the next add starts at row 6; the kept keys stay taken.  A segmented
// tree is not cut back.
TEST(IxBtType, GlobalTruncateDropsTheKeysOfCutRows) {
  for (uint32_t options : {(uint32_t)IX_OPT_UNIQUE, IX_OPT_UNIQUE | 0x10u}) {
    SCOPED_TRACE(options);
    Tab tab(8, 1024, 6);
    tab.keys = {Num(10), Num(20), Num(30), "", Num(50), Num(60)};
    tab.Build(IX_GLOBAL_BTREE, options);
    IX_HEADER_D h = tab.Header(IX_GLOBAL_BTREE);
    IX_SPECIFIC_T ap = {};
    ASSERT_EQ(ixbtrap(&h, tab.Comp(IX_GLOBAL_BTREE), &ap, &tab.t.fid, &tab.name, options), 0);
    DB* db = (DB*)ap.ix_private;
    ASSERT_EQ(ap.add(db, Num(70).data(), 7, 0), 0);
    ASSERT_EQ(ap.add(db, Num(80).data(), 8, 0), 0);
    EXPECT_EQ(bt_unique_count(db), 7);
    ASSERT_EQ(ap.trunc(db, 5), 0);
    EXPECT_EQ(bt_unique_count(db), 4);
    EXPECT_EQ(db->next_append, 6);
    hs_obsno_t found = -1;
    EXPECT_EQ(ap.find(db, Num(60).data(), 0, &found), 0);
    EXPECT_EQ(ap.find(db, Num(50).data(), 0, &found), (hs_int32_t)0x80000523);
    EXPECT_EQ(found, 5);
    EXPECT_EQ(ap.find(db, Num(30).data(), 6, &found), (hs_int32_t)0x80000523);
    EXPECT_EQ(found, 3);
    EXPECT_EQ(ap.find(db, Num(80).data(), 6, &found), 0);
    ASSERT_EQ(ap.add(db, Num(80).data(), 6, 0), 0);
    ASSERT_EQ(ap.add(db, Num(60).data(), 7, 0), 0);
    // Nothing above the last row: nothing to cut.
    EXPECT_EQ(ap.trunc(db, 9), 0);
    DA_KEYSTAT st = {};
    ASSERT_EQ(ap.finish(db, &st), 0);
    EXPECT_EQ(st.numvals, 6);
    tab.t.xoe.numobs = 7;
    IX_INDEX_T* ix = tab.Open(IX_GLOBAL_BTREE);
    ASSERT_NE(ix, nullptr);
    ASSERT_EQ(ix->fp.gsetpnt(ix, nullptr, IX_GE, 8, nullptr, IX_LE, 8, 0), 0);
    EXPECT_EQ(Range(ix, 8, nullptr, 10), (std::vector<Hit>{{Num(10), 1},
                                                          {Num(20), 2},
                                                          {Num(30), 3},
                                                          {Num(50), 5},
                                                          {Num(60), 7},
                                                          {Num(80), 6}}));
    EXPECT_EQ(ix_common_close(ix), 0);
    // The cut survives a reopen: the next append starts after row 7.
    ASSERT_EQ(ixbtrap(&h, tab.Comp(IX_GLOBAL_BTREE), &ap, &tab.t.fid, &tab.name, options), 0);
    ASSERT_EQ(ap.trunc(ap.ix_private, 6), 0);
    ASSERT_EQ(ap.finish(ap.ix_private, &st), 0);
    ix = tab.Open(IX_GLOBAL_BTREE);
    ASSERT_NE(ix, nullptr);
    ASSERT_EQ(ix->fp.gsetpnt(ix, nullptr, IX_GE, 8, nullptr, IX_LE, 8, 0), 0);
    EXPECT_EQ(Range(ix, 8, nullptr, 10).size(), 5u);
    EXPECT_EQ(ix_common_close(ix), 0);
  }
  Tab seg(8, 4, 3);
  seg.keys = {Num(1), Num(2), Num(3)};
  seg.Build(IX_CONTINUOUS);
  IX_HEADER_D h = seg.Header(IX_CONTINUOUS);
  IX_SPECIFIC_T ap = {};
  ASSERT_EQ(ixbtrap(&h, seg.Comp(IX_CONTINUOUS), &ap, &seg.t.fid, &seg.name, 0), 0);
  EXPECT_EQ(ap.trunc(ap.ix_private, 1), IX_RC_FAIL);
  DA_KEYSTAT st = {};
  EXPECT_EQ(ap.finish(ap.ix_private, &st), 0);
}

// Deleting from a global tree: the last row of a key lowers the distinct
// count, one of two does not; an absent entry is 0 only under key flag 0x2.
TEST(IxBtType, DeleteKeepsTheDistinctCount) {
  Tab tab(8, 1024, 5);
  tab.keys = {Num(10), Num(20), Num(20), Num(30), Num(40)};
  tab.Build(IX_GLOBAL_BTREE);
  IX_HEADER_D h = tab.Header(IX_GLOBAL_BTREE);
  IX_SPECIFIC_T ap = {};
  ASSERT_EQ(ixbtrap(&h, tab.Comp(IX_GLOBAL_BTREE), &ap, &tab.t.fid, &tab.name, 0), 0);
  DB* db = (DB*)ap.ix_private;
  EXPECT_EQ(bt_unique_count(db), 4);
  EXPECT_EQ(ap.del(db, Num(30).data(), 4), 0);
  EXPECT_EQ(bt_unique_count(db), 3);
  EXPECT_EQ(ap.del(db, Num(20).data(), 3), 0);
  EXPECT_EQ(bt_unique_count(db), 3);
  EXPECT_EQ(ap.del(db, Num(20).data(), 2), 0);
  EXPECT_EQ(bt_unique_count(db), 2);
  // Absent: a key nobody holds, and a key held by another row only.
  EXPECT_EQ(ap.del(db, Num(99).data(), 9), IX_RC_FAIL);
  EXPECT_EQ(ap.del(db, Num(10).data(), 5), IX_RC_FAIL);
  DA_KEYSTR ks = {};
  ks.keyflags = IX_KF_NOMISS;
  tab.t.aux.pub.keystr = &ks;
  EXPECT_EQ(ap.del(db, Num(99).data(), 9), 0);
  EXPECT_EQ(bt_unique_count(db), 2);
  DA_KEYSTAT st = {};
  ASSERT_EQ(ap.finish(db, &st), 0);
  tab.t.aux.pub.keystr = nullptr;
  IX_INDEX_T* ix = tab.Open(IX_GLOBAL_BTREE);
  ASSERT_NE(ix, nullptr);
  ASSERT_EQ(ix->fp.gsetpnt(ix, nullptr, IX_GE, 8, nullptr, IX_LE, 8, 0), 0);
  std::vector<Hit> all = Range(ix, 8, nullptr, 10);
  EXPECT_EQ(all, (std::vector<Hit>{{Num(10), 1}, {Num(40), 5}}));
  EXPECT_EQ(ix_common_close(ix), 0);
}

// What a global tree built over `keys` (per row from 1; "" for a row
// without key) holds: the component's bytes, the finish's statistics and
// the entries in tree order.  byAdd: through the type's add slot; else
// every key put by search, the rows without a key counted, as the add did
// before it took keys in order through the sorted append.
struct Built {
  std::string bytes;
  int64_t numvals = -1, highobs = -1;
  std::vector<Hit> entries;
};

Built BuildGlobal(const std::vector<std::string>& keys, bool byAdd, int32_t L = 8) {
  Built out;
  const int64_t n = (int64_t)keys.size();
  Tab tab(L, 1024, n);
  IX_HEADER_D h = tab.Header(IX_GLOBAL_BTREE);
  IX_SPECIFIC_T sp = {};
  EXPECT_EQ(ixbtrcr(&h, &tab.t.fid, tab.Comp(IX_GLOBAL_BTREE), 0, 8, &sp), 0);
  if (!sp.ix_private) return out;
  Tab::WriteTable(IX_GLOBAL_BTREE, &sp);
  DB* db = (DB*)sp.ix_private;
  for (int64_t r = 1; r <= n; r++) {
    const std::string& k = keys[(size_t)r - 1];
    if (k.empty()) continue;
    if (byAdd) {
      EXPECT_EQ(sp.add(db, k.data(), r, 0), 0) << r;
      continue;
    }
    for (; db->next_append < r; db->next_append++) EXPECT_EQ(db->put(db, nullptr, nullptr, R_NOKEY), 0);
    int64_t row = r;
    DBT key{const_cast<char*>(k.data()), (size_t)L}, data{&row, 8};
    EXPECT_EQ(db->put(db, &key, &data, R_PUT), 0) << r;
    db->next_append = r + 1;
  }
  DA_KEYSTAT st = {};
  EXPECT_EQ(sp.finish(db, &st), 0);
  ix_save_state(tab.Comp(IX_GLOBAL_BTREE), IX_CLEAN);
  out.numvals = st.numvals;
  out.highobs = st.highobs;
  out.bytes = ((ixtest::MemComp*)tab.Comp(IX_GLOBAL_BTREE))->bytes;
  IX_INDEX_T* ix = tab.Open(IX_GLOBAL_BTREE);
  if (!ix) return out;
  EXPECT_EQ(ix->fp.gsetpnt(ix, nullptr, IX_GE, L, nullptr, IX_LE, L, 0), 0);
  out.entries = Range(ix, L, nullptr, 500);
  EXPECT_EQ(ix_common_close(ix), 0);
  return out;
}

// A global tree built through its add slot has the pages of one built by
// puts, for keys in order, with repeats (within a leaf and over several),
// with a key now and then below the one before it, with rows without a key, falling
// back (a second run that starts lower), descending, and in blocks of
// ascending keys that each start lower, with 8-byte keys and with longer
// ones whose entries end in padding; its entries are the keys in key and
// row order.
TEST(IxBtType, AddsInKeyOrderGiveThePagesOfPuts) {
  constexpr int64_t n = 6000;
  struct Case {
    const char* name;
    std::function<int64_t(int64_t)> key;  // of row r; -1: no key
    int32_t len = 8;                      // key bytes: the number, then a tail
  };
  const std::vector<Case> cases = {
      {"ascending", [](int64_t r) { return r * 7; }},
      {"repeats", [](int64_t r) { return r / 5; }},
      {"runs longer than a leaf", [](int64_t r) { return r / 700; }},
      {"pairs then a step back", [](int64_t r) { return r % 9 == 0 ? r / 2 - 3 : r / 2; }},
      {"rows without key", [](int64_t r) { return r % 13 == 0 ? -1 : r / 2; }},
      {"second run lower", [](int64_t r) { return r <= n / 2 ? r : r - n / 2 + 100; }},
      {"descending", [](int64_t r) { return n - r; }},
      {"blocks", [](int64_t r) { return (r % 100) * 1000 - r / 100; }},
      {"13-byte keys, repeats", [](int64_t r) { return r / 3; }, 13},
      {"21-byte keys, a step back now and then", [](int64_t r) { return r % 50 == 0 ? r - 40 : r; }, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> keys;
    for (int64_t r = 1; r <= n; r++) {
      const int64_t k = c.key(r);
      keys.push_back(k < 0 ? std::string() : Num((uint64_t)k) + std::string((size_t)c.len - 8, (char)('a' + r % 3)));
    }
    const Built added = BuildGlobal(keys, true, c.len);
    const Built put = BuildGlobal(keys, false, c.len);
    ASSERT_FALSE(added.bytes.empty());
    EXPECT_EQ(added.bytes.size(), put.bytes.size());
    EXPECT_TRUE(added.bytes == put.bytes) << "the pages differ";
    EXPECT_EQ(added.numvals, put.numvals);
    EXPECT_EQ(added.highobs, put.highobs);
    std::vector<Hit> want;
    for (int64_t r = 1; r <= n; r++)
      if (!keys[(size_t)r - 1].empty()) want.push_back(Hit{keys[(size_t)r - 1], r});
    std::stable_sort(want.begin(), want.end(), [](const Hit& x, const Hit& y) { return x.key < y.key; });
    EXPECT_TRUE(added.entries == want);
  }
}

// The type-1 delete of an append open accepts every row and changes nothing.
TEST(IxBtType, SegmentedDeleteDoesNothing) {
  Tab tab(8, 4, 4);
  tab.keys = {Num(1), Num(2), Num(3), Num(4)};
  tab.Build(IX_CONTINUOUS);
  IX_HEADER_D h = tab.Header(IX_CONTINUOUS);
  IX_SPECIFIC_T ap = {};
  ASSERT_EQ(ixbtrap(&h, tab.Comp(IX_CONTINUOUS), &ap, &tab.t.fid, &tab.name, 0), 0);
  EXPECT_EQ(ap.del(ap.ix_private, Num(2).data(), 2), 0);
  EXPECT_EQ(ap.del(ap.ix_private, Num(9).data(), 9), 0);
  DA_KEYSTAT st = {};
  ASSERT_EQ(ap.finish(ap.ix_private, &st), 0);
  IX_INDEX_T* ix = tab.Open(IX_CONTINUOUS);
  ASSERT_NE(ix, nullptr);
  Rows r;
  EXPECT_EQ(Term(ix, Num(0), IX_GE, 1, &r), 0);
  EXPECT_EQ(r, (Rows{1, 2, 3, 4}));
  EXPECT_EQ(ix_common_close(ix), 0);
}

// The key-range cursor: batches, a descending read over row bounds, and a
// start row on a read handle.
TEST(IxBtType, KeyRangeBatches) {
  Tab tab(8, 1024, 10);
  for (int i = 1; i <= 10; i++) tab.keys.push_back(Num(i >= 2 && i <= 8 ? 50 + (uint64_t)(i % 3) : 90 - (uint64_t)i));
  tab.Build(IX_GLOBAL_BTREE);
  IX_INDEX_T* ix = tab.Open(IX_GLOBAL_BTREE);
  ASSERT_NE(ix, nullptr);
  std::string lo = Num(40), hi = Num(60);
  ASSERT_EQ(ix->fp.gsetpnt(ix, lo.data(), IX_GE, 8, hi.data(), IX_LE, 8, 0), 0);
  std::vector<int32_t> batches;
  std::vector<Hit> got = Range(ix, 8, nullptr, 3, &batches);
  EXPECT_EQ(batches, (std::vector<int32_t>{3, 3, 1, 0}));
  std::vector<Hit> want;
  for (int i = 2; i <= 8; i++) want.push_back(Hit{Num(50 + (uint64_t)(i % 3)), i});
  std::stable_sort(want.begin(), want.end(), [](const Hit& a, const Hit& b) { return a.key < b.key; });
  EXPECT_EQ(got, want);
  // 100..1: every row, from the last entry backward.
  ASSERT_EQ(ix->fp.gsetpnt(ix, nullptr, IX_GE, 0, nullptr, IX_LE, 0, 0), 0);
  IX_BOUNDS_T b{100, 1};
  got = Range(ix, 8, &b, 4);
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got.front(), (Hit{Num(89), 1}));
  for (size_t i = 1; i < got.size(); i++) EXPECT_GE(got[i - 1].key, got[i].key);
  // Descending with a key range: refused.
  ASSERT_EQ(ix->fp.gsetpnt(ix, lo.data(), IX_GE, 8, nullptr, IX_LE, 0, 0), 0);
  int32_t n = 4;
  hs_obsno_t rows[4];
  EXPECT_EQ(ix->fp.ggetpnt(ix, &b, nullptr, rows, &n), IX_RC_FAIL);
  // A start row needs keys with the row number and a writable handle.
  EXPECT_EQ(ix->fp.gsetpnt(ix, lo.data(), IX_GE, 8, nullptr, IX_LE, 0, 3), IX_RC_FAIL);
  EXPECT_EQ(ix_common_close(ix), 0);
}

// Bad input: compare codes and bound lengths.
TEST(IxBtType, BadTermsAndBounds) {
  Tab tab(8, 4, 8);
  for (int i = 1; i <= 8; i++) tab.keys.push_back(Num((uint64_t)i));
  tab.Build(IX_CONTINUOUS);
  tab.Build(IX_GLOBAL_BTREE);
  IX_INDEX_T* seg = tab.Open(IX_CONTINUOUS);
  IX_INDEX_T* glo = tab.Open(IX_GLOBAL_BTREE);
  ASSERT_NE(seg, nullptr);
  ASSERT_NE(glo, nullptr);
  for (int32_t op : {-1, 6, 99}) {
    EXPECT_EQ(Term(seg, Num(3), op, 1, nullptr), (hs_int32_t)0x80000517) << op;
    EXPECT_EQ(Term(glo, Num(3), op, 1, nullptr), (hs_int32_t)0x80000519) << op;
  }
  std::string k = Num(3) + "x";
  EXPECT_EQ(glo->fp.gsetpnt(glo, k.data(), IX_LE, 8, nullptr, IX_LE, 0, 0), (hs_int32_t)0x80000519);
  EXPECT_EQ(glo->fp.gsetpnt(glo, nullptr, IX_GE, 0, k.data(), IX_GE, 8, 0), (hs_int32_t)0x80000519);
  EXPECT_EQ(glo->fp.gsetpnt(glo, k.data(), IX_GE, 9, nullptr, IX_LE, 0, 0), IX_RC_FAIL);
  EXPECT_EQ(glo->fp.gsetpnt(glo, nullptr, IX_GE, 0, k.data(), IX_LE, 9, 0), IX_RC_FAIL);
  // A bound above 64 bytes is kept outside the handle.
  EXPECT_EQ(ix_common_close(seg), 0);
  EXPECT_EQ(ix_common_close(glo), 0);
}

// Keys longer than the handle's buffers: a 100-byte key range.
TEST(IxBtType, LongBounds) {
  Tab tab(100, 1024, 6);
  for (int i = 1; i <= 6; i++) tab.keys.push_back(std::string(99, 'k') + (char)('0' + i % 4));
  tab.Build(IX_GLOBAL_BTREE);
  IX_INDEX_T* ix = tab.Open(IX_GLOBAL_BTREE);
  ASSERT_NE(ix, nullptr);
  std::string lo = std::string(99, 'k') + '1', hi = std::string(99, 'k') + '2';
  ASSERT_EQ(ix->fp.gsetpnt(ix, lo.data(), IX_GE, 100, hi.data(), IX_LE, 100, 0), 0);
  std::vector<Hit> got = Range(ix, 100, nullptr, 2);
  EXPECT_EQ(got, (std::vector<Hit>{{lo, 1}, {lo, 5}, {hi, 2}, {hi, 6}}));
  // A range left unfinished is released by the close.
  ASSERT_EQ(ix->fp.gsetpnt(ix, lo.data(), IX_GT, 100, hi.data(), IX_LT, 100, 0), 0);
  EXPECT_EQ(ix_common_close(ix), 0);
}

// A global index on a table whose segment size is its row count: the
// segment term reads every row.
TEST(IxBtType, GlobalTermWithoutRowBounds) {
  Tab tab(8, 4, 10);
  for (int i = 1; i <= 10; i++) tab.keys.push_back(Num((uint64_t)(i % 2)));
  tab.Build(IX_GLOBAL_BTREE);
  tab.t.fid.segsize = 10;
  IX_INDEX_T* ix = tab.Open(IX_GLOBAL_BTREE);
  ASSERT_NE(ix, nullptr);
  Rows r;
  EXPECT_EQ(Term(ix, Num(1), IX_EQ, 1, &r), 0);
  EXPECT_EQ(r, (Rows{1, 3, 5, 7, 9}));
  EXPECT_EQ(ix_common_close(ix), 0);
}

// ------------------------------------------------------------ member merge

// A member table with one index component (a global tree) of its own.
struct Member {
  DA_FID fid;
  DA_XOEHEAD xoe;
  ixtest::MemComp comp;
  hs_int32_t openrc = 0;
  Member(SKB_KEY* skb, int64_t numobs) {
    memset(&fid, 0, sizeof fid);
    memset(&xoe, 0, sizeof xoe);
    xoe.numobs = numobs;
    xoe.idxsegsize = 1024;
    fid.xoehdr = &xoe;
    fid.segsize = 1024;
    ixtest::InitComp(&comp, "member", skb);
    fid.head.mt.openidx = [](DA_FID* f, U_SNAME*, da_flags_t, DA_IDX** out) -> hs_int32_t {
      Member* m = (Member*)((char*)f - offsetof(Member, fid));
      *out = nullptr;
      if (m->openrc) return m->openrc;
      m->comp.closed = -1;
      *out = &m->comp.pub;
      return 0;
    };
  }
  void Build(const std::vector<std::string>& keys) {
    IX_HEADER_D h{IX_VERSION, IX_GLOBAL_BTREE, 1024, 8, IX_DIRTY};
    IX_SPECIFIC_T sp = {};
    ASSERT_EQ(ixbtrcr(&h, &fid, &comp.pub, 0, 8, &sp), 0);
    Tab::WriteTable(IX_GLOBAL_BTREE, &sp);
    for (size_t i = 0; i < keys.size(); i++)
      ASSERT_EQ(sp.add(sp.ix_private, keys[i].data(), (hs_obsno_t)i + 1, 0), 0);
    DA_KEYSTAT st = {};
    ASSERT_EQ(sp.finish(sp.ix_private, &st), 0);
    ix_save_state(&comp.pub, IX_CLEAN);
  }
};

// Members of 10 and 5 rows starting at cluster rows 1 and 11: member 2's
// row 3 enters the global index as row 13.
TEST(IxBtType, GlobalIndexFromMembers) {
  Tab tab(8, 1024, 15);
  Member m1(&tab.skb, 10), m2(&tab.skb, 5);
  std::vector<std::string> k1, k2;
  for (int i = 1; i <= 10; i++) k1.push_back(Num((uint64_t)(i * 7 % 13)));
  for (int i = 1; i <= 5; i++) k2.push_back(Num((uint64_t)(i * 5 % 11)));
  m1.Build(k1);
  m2.Build(k2);
  std::vector<Hit> want;
  for (int i = 1; i <= 10; i++) want.push_back(Hit{k1[(size_t)i - 1], i});
  for (int i = 1; i <= 5; i++) want.push_back(Hit{k2[(size_t)i - 1], 10 + i});
  std::sort(want.begin(), want.end(), [](const Hit& a, const Hit& b) {
    return a.key < b.key || (a.key == b.key && a.row < b.row);
  });
  IX_FILE_T* f = nullptr;
  int32_t nvar0 = 0;
  ASSERT_EQ(ixcreat(&tab.t.fid, &tab.name, IX_KF_GLOBAL, 1, &nvar0, nullptr, nullptr, 1, &f), 0);
  DA_FID* fids[2] = {&m1.fid, &m2.fid};
  hs_obsno_t starts[2] = {1, 11};
  ASSERT_EQ(ixcdapnd(f, &tab.name, fids, starts, 2), 0);
  EXPECT_EQ(m1.comp.closed, DA_IDXIGNORE);
  EXPECT_EQ(m2.comp.closed, DA_IDXIGNORE);
  DA_KEYSTAT st = {};
  ASSERT_EQ(f->fp.finish(f, 15, &st), 0);
  IX_INDEX_T* ix = tab.Open(IX_GLOBAL_BTREE);
  ASSERT_NE(ix, nullptr);
  ASSERT_EQ(ix->fp.gsetpnt(ix, nullptr, IX_GE, 8, nullptr, IX_LE, 8, 0), 0);
  std::vector<Hit> got = Range(ix, 8, nullptr, 4);
  EXPECT_EQ(got, want);
  EXPECT_NE(std::find(got.begin(), got.end(), Hit{k2[2], 13}), got.end());
  EXPECT_EQ(ix_common_close(ix), 0);
}

// A member whose index cannot be opened ends the build with its status;
// the member indexes already open are closed.
TEST(IxBtType, GlobalIndexFromMembersFailingOpen) {
  Tab tab(8, 1024, 15);
  Member m1(&tab.skb, 10), m2(&tab.skb, 5);
  std::vector<std::string> keys;
  for (int i = 1; i <= 10; i++) keys.push_back(Num((uint64_t)i));
  m1.Build(keys);
  m2.openrc = (hs_int32_t)0x80000245;
  IX_FILE_T* f = nullptr;
  int32_t nvar0 = 0;
  ASSERT_EQ(ixcreat(&tab.t.fid, &tab.name, IX_KF_GLOBAL, 1, &nvar0, nullptr, nullptr, 1, &f), 0);
  DA_FID* fids[2] = {&m1.fid, &m2.fid};
  hs_obsno_t starts[2] = {1, 11};
  EXPECT_EQ(ixcdapnd(f, &tab.name, fids, starts, 2), (hs_int32_t)0x80000245);
  EXPECT_EQ(m1.comp.closed, DA_IDXIGNORE);
  EXPECT_EQ(ixcdapnd(f, &tab.name, fids, starts, 0), IX_RC_FAIL);
  f->fp.abort(f);
}

// A read handle rereads the tree when another writer changed the
// component, and its next range sees the new rows.
TEST(IxBtType, RefreshSeesAnotherWritersRows) {
  Tab tab(8, 1024, 3);
  tab.keys = {Num(30), Num(10), Num(20)};
  tab.Build(IX_GLOBAL_BTREE);
  IX_INDEX_T* ix = tab.Open(IX_GLOBAL_BTREE);
  ASSERT_NE(ix, nullptr);
  DA_IDX* iid = tab.Comp(IX_GLOBAL_BTREE);
  EXPECT_EQ(iid->anchor, ix->ix_private);
  EXPECT_EQ(iid->refreshcb, ixbtrfr);
  // Another writer appends rows 4 and 5.
  tab.t.xoe.numobs = 3;
  IX_HEADER_D h = tab.Header(IX_GLOBAL_BTREE);
  IX_SPECIFIC_T ap = {};
  ASSERT_EQ(ixbtrap(&h, iid, &ap, &tab.t.fid, &tab.name, 0), 0);
  EXPECT_EQ(((DB*)ap.ix_private)->next_append, 4);
  EXPECT_EQ(ap.add(ap.ix_private, Num(15).data(), 4, 0), 0);
  EXPECT_EQ(ap.add(ap.ix_private, Num(5).data(), 5, 0), 0);
  DA_KEYSTAT st = {};
  ASSERT_EQ(ap.finish(ap.ix_private, &st), 0);
  iid->anchor = ix->ix_private;  // the component as the reader's open holds it
  ASSERT_EQ(iid->refreshcb(iid, nullptr), 0);
  ASSERT_EQ(ix->fp.gsetpnt(ix, nullptr, IX_GE, 8, nullptr, IX_LE, 8, 0), 0);
  EXPECT_EQ(Range(ix, 8, nullptr, 10),
            (std::vector<Hit>{{Num(5), 5}, {Num(10), 2}, {Num(15), 4}, {Num(20), 3}, {Num(30), 1}}));
  EXPECT_EQ(ix_common_close(ix), 0);
  EXPECT_EQ(iid->anchor, nullptr);
}

// Reads of the component's bytes, counted on one thread.
int64_t& Reads() {
  static int64_t n = 0;
  return n;
}
hs_int32_t CountingRead(DA_IDX* idx, void* buf, int32_t size, int64_t off, int32_t* nread) {
  Reads()++;
  return ixtest::MemRead(idx, buf, size, off, nread);
}

// The members of a value list asked one after another on the segment of
// row `first`, the cache flag set on all but the last when `cache` (as the
// WHERE evaluation asks them); `upto` members only, when given.
Rows Members(IX_INDEX_T* ix, const std::vector<uint64_t>& members, hs_obsno_t first, int32_t thr,
             bool cache, size_t upto = SIZE_MAX) {
  Rows out;
  for (size_t i = 0; i < members.size() && i < upto; i++) {
    IX_SEGOP_T term = {};
    EXPECT_EQ(ixgetl(&term.list), 0);
    std::string v = Num(members[i]);
    term.value = v.data();
    term.v_length = 8;
    term.op = IX_EQ;
    term.segment = first;
    EXPECT_EQ(ix->fp.initseg(ix, &term, thr, cache && i + 1 < members.size() ? 1 : 0), 0) << i;
    Rows r = ListRows(term.list);
    out.insert(r.begin(), r.end());
    ixfreel(term.list);
  }
  return out;
}

// A value list's members on one segment share the pages of the segment's
// tree: the thread's private handle is kept between them, not made (and
// its pages read again) for each member; the rows are those of the members
// asked one by one.  A kept handle is dropped, not used, by a term of
// another segment and after a refresh of the tree; the close releases
// the ones left.
TEST(IxBtType, ValueListMembersShareTheSegmentsPages) {
  const int64_t S = 512, N = 2048;
  Tab tab(8, S, N);
  for (int64_t r = 1; r <= N; r++) tab.keys.push_back(Num((uint64_t)(r * 7 % 211)));
  tab.Build(IX_CONTINUOUS);
  IX_INDEX_T* ix = tab.Open(IX_CONTINUOUS);
  ASSERT_NE(ix, nullptr);
  std::vector<uint64_t> members;
  for (uint64_t v = 0; v < 230; v += 3) members.push_back(v);  // some above every key
  std::vector<Rows> want;  // per segment
  for (hs_obsno_t first = 1; first <= N; first += S) want.push_back(Members(ix, members, first, 0, false));
  for (const Rows& w : want) ASSERT_FALSE(w.empty());

  DA_IDX* iid = tab.Comp(IX_CONTINUOUS);
  iid->mt.readidx = CountingRead;
  Reads() = 0;
  EXPECT_EQ(Members(ix, members, 1, 0, false), want[0]);
  const int64_t each = Reads();
  Reads() = 0;
  EXPECT_EQ(Members(ix, members, 1, 0, true), want[0]);
  const int64_t kept = Reads();
  EXPECT_GE(each, (int64_t)members.size());
  EXPECT_LT(kept * 4, each) << "read once per member: " << each << " reads, kept: " << kept;
  iid->mt.readidx = ixtest::MemRead;

  // A run cut short keeps its handle; the next term names another segment.
  EXPECT_EQ(Members(ix, members, 1, 0, true, 5).size() > 0, true);
  EXPECT_EQ(Members(ix, members, S + 1, 0, true), want[1]);
  // A refresh rereads the tree: the handle kept on segment 3 is not used.
  Members(ix, members, 2 * S + 1, 0, true, 7);
  ASSERT_EQ(iid->refreshcb(iid, nullptr), 0);
  EXPECT_EQ(Members(ix, members, 2 * S + 1, 0, true), want[2]);

  // WHERE threads at once, each over every segment with its own number;
  // the close releases what runs cut short keep.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int32_t thr = 0; thr < 4; thr++) {
    threads.emplace_back([&, thr] {
      for (int pass = 0; pass < 3; pass++)
        for (size_t k = 0; k < want.size(); k++) {
          size_t seg = (k + (size_t)thr) % want.size();
          if (Members(ix, members, (hs_obsno_t)seg * S + 1, thr, true) != want[seg]) wrong++;
        }
      Members(ix, members, 1, thr, true, 3);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(ix_common_close(ix), 0);
}

}  // namespace bttype_test
