// The hybrid index's value tree: the insert through the held leaf (sorted
// builds, appends out of order, splits on small pages), the build side's
// in-place update and deleted form, key statistics over deleted values,
// the unique-key check, the meta page written by sync only when needed,
// and the record validator over the fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "../../ix/src/ixhyp.h"
#include "hytest.h"
#include "op.h"

namespace hyvalue_test {

#include "hyfix.inc"

using namespace hytest;

// A private option block with small B-tree pages, so that trees split.
struct SmallPages {
  char* saved;
  std::vector<char> opts;
  SmallPages() {
    saved = opgtgbl();
    opts.resize((size_t)optini1());
    EXPECT_EQ(optini2(opts.data()), 0);
    EXPECT_EQ(optini3(opts.data()), 0);
    uint32_t v = 512;
    EXPECT_EQ(opsetop(opts.data(), "BTREE_PAGESIZE", &v, 4), 0);
    opstgbl(opts.data());
  }
  ~SmallPages() { opstgbl(saved); }
};

std::string Key(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[(size_t)i] = (char)(v >> (24 - 8 * i));
  return s;
}

IXHYBRID_BTDATA_D RowRec(int64_t row, int64_t S) {
  return IXHYBRID_BTDATA_D{0, row, 0, ixhy_rec_bits((int32_t)((row - 1) / S), true, false,
                                                     Bm_One_Bit_Set)};
}

// A build handle over a value tree of the table.
struct Build {
  IXH_HEADER_B hb;
  IXH_VENTRY_B ve;
  explicit Build(Tab& t, bool unique = false) {
    memset(&hb, 0, sizeof hb);
    memset(&ve, 0, sizeof ve);
    hb.disk.common = IX_HEADER_D{IX_VERSION, IX_HYBRID, t.S, t.L, IX_DIRTY};
    hb.disk.is_unique = unique ? 1 : 0;
    hb.disk.version = 1;
    hb.iid = &t.t.idx.pub;
    hb.hybiid = &t.hbx.pub;
  }
  void Set(const std::string& key, const IXHYBRID_BTDATA_D& rec, uint32_t flags = 0) {
    memcpy(ve.value, key.data(), key.size());
    ve.btdata = rec;
    ve.flags = flags;
  }
};

DB* Create(Tab& t, int32_t datalen, IX_SPECIFIC_T* sp) {
  IX_HEADER_D h{IX_VERSION, IX_GLOBAL_BTREE, t.S, t.L, IX_CLEAN};
  *sp = IX_SPECIFIC_T{};
  EXPECT_EQ(ixbtrcr(&h, &t.t.fid, &t.hbx.pub, 0x51, datalen, sp), 0);
  // A new value tree starts with its translation table, as the build writes it.
  hs_trntbl_t tbl[256];
  hsttdfl(tbl);
  EXPECT_EQ(sp->trntbl(sp->ix_private, tbl, IX_WRITE_TRNTBL), 0);
  return (DB*)sp->ix_private;
}
DB* Append(Tab& t, IX_SPECIFIC_T* sp) {
  IX_HEADER_D h{IX_VERSION, IX_GLOBAL_BTREE, t.S, t.L, IX_CLEAN};
  *sp = IX_SPECIFIC_T{};
  EXPECT_EQ(ixbtrap(&h, &t.hbx.pub, sp, &t.t.fid, &t.name, 0x41), 0);
  return (DB*)sp->ix_private;
}
void Finish(Tab& t, IX_SPECIFIC_T* sp) {
  int64_t keep = t.t.xoe.numobs;
  t.t.xoe.numobs = 0;
  DA_KEYSTAT st = {};
  EXPECT_EQ(sp->finish(sp->ix_private, &st), 0);
  t.t.xoe.numobs = keep;
  ix_save_state(&t.hbx.pub, IX_CLEAN);
}

// Every key and row of a tree, in order.
std::vector<std::pair<std::string, int64_t>> Dump(DB* db, int32_t L) {
  std::vector<std::pair<std::string, int64_t>> out;
  bt_drop_hyfast(db->internal);
  DBT k{nullptr, 0}, d{nullptr, 0};
  int32_t ex = 0;
  int rc = db->seq(db, &k, &d, R_FIRST, &ex);
  while (rc == 0) {
    int64_t row = 0;
    memcpy(&row, (char*)d.data + (d.size == 24 ? 8 : 0), 8);
    out.emplace_back(std::string((char*)k.data, (size_t)L), row);
    rc = db->seq(db, &k, &d, R_NEXT, &ex);
  }
  EXPECT_EQ(rc, 1);
  return out;
}

TEST(IxHyValue, SortedBuildThroughTheHeldLeaf) {
  SmallPages small;
  Tab t(4, 1000, 0);
  IX_SPECIFIC_T sp;
  DB* db = Create(t, 24, &sp);
  ASSERT_NE(db, nullptr);
  Build b(t);
  b.hb.db_ptr = db;
  b.hb.bstate = IXH_APPEND;
  b.hb.is_sorted_append = true;
  const uint32_t kN = 3000;
  for (uint32_t i = 1; i <= kN; i++) {
    std::string k = Key(2 * i);
    IXHYBRID_BTDATA_D rec;
    ASSERT_EQ(ixhy_get_bt_btdata(&b.hb, k.data(), 1, &rec, &b.ve.putinfo), 1) << i;
    EXPECT_EQ(b.ve.putinfo.exact, 0);
    b.Set(k, RowRec(i, 1000));
    ASSERT_EQ(ixhy_put_bt_btdata(&b.hb, &b.ve), 0) << i;
  }
  EXPECT_EQ(bt_unique_count(db), (int64_t)kN);
  EXPECT_GT(mpool_lastpage(db->internal->bt_mp), 50u);  // many leaves
  // A value present: its data is rewritten, the count stays.
  std::string k5 = Key(10);
  IXHYBRID_BTDATA_D rec;
  ASSERT_EQ(ixhy_get_bt_btdata(&b.hb, k5.data(), 1, &rec, &b.ve.putinfo), 0);
  EXPECT_EQ(rec.obs_data, 5);
  EXPECT_EQ(b.ve.putinfo.exact, 1);
  b.Set(k5, RowRec(777, 1000));
  ASSERT_EQ(ixhy_put_bt_btdata(&b.hb, &b.ve), 0);
  EXPECT_EQ(bt_unique_count(db), (int64_t)kN);
  auto all = Dump(db, 4);
  ASSERT_EQ(all.size(), kN);
  for (uint32_t i = 1; i <= kN; i++) {
    EXPECT_EQ(all[i - 1].first, Key(2 * i));
    EXPECT_EQ(all[i - 1].second, i == 5 ? 777 : (int64_t)i);
  }
  ASSERT_EQ(ixhy_sync_btree(&b.hb, BT_SYNC_FASTPATH), 0);
  Finish(t, &sp);
}

TEST(IxHyValue, AppendOutOfOrderStaysOrdered) {
  SmallPages small;
  Tab t(4, 1000, 0);
  IX_SPECIFIC_T sp;
  DB* db = Create(t, 24, &sp);
  Build b(t);
  b.hb.db_ptr = db;
  b.hb.bstate = IXH_APPEND;
  b.hb.is_sorted_append = true;
  IXHYBRID_BTDATA_D rec;
  for (uint32_t i = 1; i <= 1000; i++) {
    ASSERT_EQ(ixhy_get_bt_btdata(&b.hb, Key(4 * i).data(), 1, &rec, &b.ve.putinfo), 1);
    b.Set(Key(4 * i), RowRec(i, 1000));
    ASSERT_EQ(ixhy_put_bt_btdata(&b.hb, &b.ve), 0);
  }
  ASSERT_EQ(ixhy_sync_btree(&b.hb, BT_SYNC_FASTPATH), 0);
  Finish(t, &sp);
  // An append of values in random order, through the lookup's hint and
  // without one.
  DB* adb = Append(t, &sp);
  ASSERT_NE(adb, nullptr);
  b.hb.db_ptr = adb;
  std::vector<uint32_t> vals;
  for (uint32_t i = 1; i <= 1500; i++) vals.push_back(2 * i + 1);
  for (uint32_t i = 1; i <= 1000; i += 7) vals.push_back(4 * i);  // present
  std::mt19937 rng(122);
  std::shuffle(vals.begin(), vals.end(), rng);
  std::map<std::string, int64_t> want;
  for (uint32_t i = 1; i <= 1000; i++) want[Key(4 * i)] = i;
  size_t n = 0;
  for (uint32_t v : vals) {
    std::string k = Key(v);
    bool hinted = (n++ % 3) != 0;
    b.hb.is_sorted_append = hinted;
    hs_int32_t grc = ixhy_get_bt_btdata(&b.hb, k.data(), hinted, &rec, &b.ve.putinfo);
    EXPECT_EQ(grc, want.count(k) ? 0 : 1) << v;
    b.Set(k, RowRec(5000 + v, 1000));
    ASSERT_EQ(ixhy_put_bt_btdata(&b.hb, &b.ve), 0) << v;
    want[k] = 5000 + v;
  }
  EXPECT_EQ(bt_unique_count(adb), (int64_t)want.size());
  auto all = Dump(adb, 4);
  ASSERT_EQ(all.size(), want.size());
  size_t i = 0;
  for (auto& [k, row] : want) {
    EXPECT_EQ(all[i].first, k) << i;
    EXPECT_EQ(all[i].second, row) << i;
    i++;
  }
  // Every value is found by a search from the root.
  for (auto& [k, row] : want) {
    ASSERT_EQ(ixhy_get_bt_btdata(&b.hb, k.data(), 0, &rec, nullptr), 0);
    EXPECT_EQ(rec.obs_data, row);
  }
  ASSERT_EQ(ixhy_sync_btree(&b.hb, BT_SYNC_FASTPATH), 0);
  Finish(t, &sp);
}

TEST(IxHyValue, HeldLeafAnswersOnlyWhereTheKeyBelongs) {
  SmallPages small;
  Tab t(4, 1000, 0);
  IX_SPECIFIC_T sp;
  DB* db = Create(t, 24, &sp);
  Build b(t);
  b.hb.db_ptr = db;
  b.hb.bstate = IXH_APPEND;
  b.hb.is_sorted_append = true;
  IXHYBRID_BTDATA_D rec;
  for (uint32_t i = 1; i <= 500; i++) {
    ASSERT_EQ(ixhy_get_bt_btdata(&b.hb, Key(10 * i).data(), 1, &rec, &b.ve.putinfo), 1);
    b.Set(Key(10 * i), RowRec(i, 1000));
    ASSERT_EQ(ixhy_put_bt_btdata(&b.hb, &b.ve), 0);
  }
  ASSERT_EQ(ixhy_sync_btree(&b.hb, BT_SYNC_FASTPATH), 0);
  Finish(t, &sp);
  DB* adb = Append(t, &sp);
  b.hb.db_ptr = adb;
  BTREE* bt = adb->internal;
  hyputinfo pos;
  // Held: the leftmost leaf, which has a right sibling.
  std::string first = Key(10);
  DBT k{first.data(), 4}, d{nullptr, 0};
  ASSERT_EQ(__bt_hyget(adb, &k, &d, &pos), 0);
  ASSERT_NE(bt->bt_fastpath_h, nullptr);
  EXPECT_NE(bt->bt_fastpath_h->nextpg, 0u);
  std::string big = Key(100000);
  DBT kb{big.data(), 4};
  EXPECT_EQ(bt_is_hyfast(bt, &kb, &pos), 0);
  std::string mid = Key(25);  // between 20 and 30, on the held leaf
  DBT km{mid.data(), 4};
  ASSERT_EQ(bt_is_hyfast(bt, &km, &pos), 1);
  EXPECT_EQ(pos.exact, 0);
  EXPECT_EQ(pos.e.index, 2);
  // Held: the rightmost leaf; a larger key goes after its last entry.
  std::string last = Key(5000);
  DBT kl{last.data(), 4};
  ASSERT_EQ(__bt_hyget(adb, &kl, &d, &pos), 0);
  EXPECT_EQ(bt->bt_fastpath_h->nextpg, 0u);
  ASSERT_EQ(bt_is_hyfast(bt, &kb, &pos), 1);
  EXPECT_EQ(pos.e.index, NEXTINDEX(bt->bt_fastpath_h));
  // Below the entries searched from the held index: a full search.
  std::string low = Key(15);
  DBT klow{low.data(), 4};
  EXPECT_EQ(bt_is_hyfast(bt, &klow, &pos), 0);
  bt_drop_hyfast(bt);
  Finish(t, &sp);
}

// A position found before the tree was reread (the refresh gives it a new
// page pool) is void: the put searches and stores the value, new or
// present, without an assertion report.  A position of the current pool
// with no leaf held is still a broken call: reported, nothing stored.
TEST(IxHyValue, PositionFromBeforeARereadIsVoid) {
  Tab t(4, 1000, 0);
  IX_SPECIFIC_T sp;
  DB* db = Create(t, 24, &sp);
  ASSERT_NE(db, nullptr);
  Build b(t);
  b.hb.db_ptr = db;
  b.hb.bstate = IXH_APPEND;
  b.hb.is_sorted_append = true;
  IXHYBRID_BTDATA_D rec;
  for (uint32_t i = 1; i <= 400; i++) {
    ASSERT_EQ(ixhy_get_bt_btdata(&b.hb, Key(10 * i).data(), 1, &rec, &b.ve.putinfo), 1);
    b.Set(Key(10 * i), RowRec(i, 1000));
    ASSERT_EQ(ixhy_put_bt_btdata(&b.hb, &b.ve), 0);
  }
  ASSERT_EQ(ixhy_sync_btree(&b.hb, BT_SYNC_FASTPATH), 0);
  Finish(t, &sp);
  DB* adb = Append(t, &sp);
  b.hb.db_ptr = adb;
  struct Case {
    const char* what;
    uint32_t key;
    int found;  // the lookup's answer
    int64_t row;
  } cases[] = {{"new value", 4005, 1, 901}, {"present value", 2000, 0, 902}, {"past the last", 9000, 1, 903}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ixhy_get_bt_btdata(&b.hb, Key(c.key).data(), 1, &rec, &b.ve.putinfo), c.found);
    ASSERT_EQ(ixbtrfr(&t.hbx.pub, nullptr), 0);
    EXPECT_EQ(adb->internal->bt_fastpath_h, nullptr);
    b.Set(Key(c.key), RowRec(c.row, 1000));
    testing::internal::CaptureStdout();
    EXPECT_EQ(ixhy_put_bt_btdata(&b.hb, &b.ve), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  EXPECT_EQ(bt_unique_count(adb), 402);
  auto all = Dump(adb, 4);
  ASSERT_EQ(all.size(), 402u);
  std::map<std::string, int64_t> rows(all.begin(), all.end());
  EXPECT_EQ(rows[Key(4005)], 901);
  EXPECT_EQ(rows[Key(2000)], 902);
  EXPECT_EQ(rows[Key(9000)], 903);
  EXPECT_EQ(rows[Key(10)], 1);
  // The current pool, no leaf held.
  ASSERT_EQ(ixhy_get_bt_btdata(&b.hb, Key(5).data(), 1, &rec, &b.ve.putinfo), 1);
  bt_drop_hyfast(adb->internal);
  b.Set(Key(5), RowRec(904, 1000));
  testing::internal::CaptureStdout();
  EXPECT_EQ(ixhy_put_bt_btdata(&b.hb, &b.ve), IXH_RC_PUT);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Assertion failed in file bthyput"), std::string::npos);
  EXPECT_EQ(bt_unique_count(adb), 402);
  Finish(t, &sp);
}

TEST(IxHyValue, UpdateInPlaceAndDeletedForm) {
  Tab t(4, 100, 0);
  IX_SPECIFIC_T sp;
  DB* db = Create(t, 24, &sp);
  Build b(t);
  b.hb.db_ptr = db;
  b.hb.bstate = IXH_APPEND;
  for (uint32_t i = 1; i <= 50; i++) {
    b.Set(Key(i), RowRec(i, 100));
    ASSERT_EQ(ixhy_put_bt_btdata(&b.hb, &b.ve), 0);
  }
  b.hb.bstate = IXH_UPDATE;
  // In place.
  b.Set(Key(7), IXHYBRID_BTDATA_D{4096, 40, 24, ixhy_rec_bits(0, true, false, Bm_Not_Compressed)});
  ASSERT_EQ(ixhy_update_bt_btdata(&b.hb, &b.ve), 0);
  IXHYBRID_BTDATA_D rec;
  ASSERT_EQ(ixhy_get_bt_btdata(&b.hb, Key(7).data(), 0, &rec, nullptr), 0);
  EXPECT_EQ(rec.data_loc, 4096);
  EXPECT_EQ(rec.obs_data, 40);
  EXPECT_EQ(bt_unique_count(db), 50);
  // A value that must be there and is not.
  b.Set(Key(99), RowRec(99, 100));
  EXPECT_EQ(ixhy_update_bt_btdata(&b.hb, &b.ve), IX_RC_FAIL);
  EXPECT_EQ(ixhy_vdelete_value(&b.hb, &b.ve), IX_RC_FAIL);
  // A new value is inserted.
  b.Set(Key(99), RowRec(99, 100), IXH_VE_NEW);
  ASSERT_EQ(ixhy_update_bt_btdata(&b.hb, &b.ve), 0);
  ASSERT_EQ(ixhy_get_bt_btdata(&b.hb, Key(99).data(), 0, &rec, nullptr), 0);
  EXPECT_EQ(rec.obs_data, 99);
  EXPECT_EQ(bt_unique_count(db), 51);
  // The deleted form keeps the entry.
  b.Set(Key(8), RowRec(8, 100));
  ASSERT_EQ(ixhy_vdelete_value(&b.hb, &b.ve), 0);
  ASSERT_EQ(ixhy_get_bt_btdata(&b.hb, Key(8).data(), 0, &rec, nullptr), 0);
  EXPECT_EQ(ixhy_rec_type(&rec), Bm_Deleted);
  EXPECT_EQ(rec.obs_data, 0);
  EXPECT_EQ(rec.data_loc, 0);
  EXPECT_EQ(bt_unique_count(db), 51);
  // The same for the value under the tree's cursor.
  DBT k{nullptr, 0}, d{nullptr, 0};
  int32_t ex = 0;
  std::string k9 = Key(9);
  k.data = k9.data();
  k.size = 4;
  ASSERT_EQ(db->seq(db, &k, &d, R_CURSOR, &ex), 0);
  ASSERT_EQ(ixhy_vdelete_cur_value(&b.hb), 0);
  ASSERT_EQ(ixhy_get_bt_btdata(&b.hb, Key(9).data(), 0, &rec, nullptr), 0);
  EXPECT_EQ(ixhy_rec_type(&rec), Bm_Deleted);
  // Removing a key lowers the count.
  ASSERT_EQ(ixhy_bt_del(&b.hb, Key(10).data()), 0);
  EXPECT_EQ(bt_unique_count(db), 50);
  EXPECT_EQ(ixhy_get_bt_btdata(&b.hb, Key(10).data(), 0, &rec, nullptr), 1);
  ASSERT_EQ(ixhy_sync_btree(&b.hb, 0), 0);
  Finish(t, &sp);
}

TEST(IxHyValue, UniqueRowRewrittenInPlace) {
  Tab t(4, 10, 0);
  IX_SPECIFIC_T sp;
  DB* db = Create(t, 8, &sp);
  Build b(t, true);
  b.hb.db_ptr = db;
  b.hb.bstate = IXH_APPEND;
  for (uint32_t i = 1; i <= 20; i++) {
    b.Set(Key(i), RowRec(i, 10));
    ASSERT_EQ(ixhy_put_bt_btdata(&b.hb, &b.ve), 0);
  }
  b.hb.bstate = IXH_UPDATE;
  b.Set(Key(3), RowRec(33, 10));
  ASSERT_EQ(ixhy_update_bt_btdata(&b.hb, &b.ve), 0);
  IXHYBRID_BTDATA_D rec;
  ASSERT_EQ(ixhy_get_bt_btdata(&b.hb, Key(3).data(), 0, &rec, nullptr), 0);
  EXPECT_EQ(rec.obs_data, 33);
  EXPECT_EQ(ixhy_rec_segno(&rec), 3);
  ASSERT_EQ(ixhy_vdelete_value(&b.hb, &b.ve), 0);
  ASSERT_EQ(ixhy_get_bt_btdata(&b.hb, Key(3).data(), 0, &rec, nullptr), 0);
  EXPECT_EQ(ixhy_rec_type(&rec), Bm_Deleted);
  Finish(t, &sp);
}

TEST(IxHyValue, StatisticsPassOverDeletedValues) {
  Tab t(4, 100, 0);
  IX_SPECIFIC_T sp;
  DB* db = Create(t, 24, &sp);
  Build b(t);
  b.hb.db_ptr = db;
  b.hb.bstate = IXH_APPEND;
  IXHYBRID_BTDATA_D del{0, 0, 0, ixhy_rec_bits(0, false, false, Bm_Deleted)};
  const uint32_t keys[] = {1, 2, 3, 4, 5};
  for (uint32_t k : keys) {
    b.Set(Key(k), k == 1 || k == 5 ? del : RowRec(k, 100));
    ASSERT_EQ(ixhy_put_bt_btdata(&b.hb, &b.ve), 0);
  }
  char mn[4], mx[4];
  DA_KEYSTAT st = {};
  st.minval = mn;
  st.maxval = mx;
  b.hb.disk.n_values = 3;
  b.hb.disk.n_vdeletes = 0;  // the statistics pass over them all the same
  ASSERT_EQ(ixhy_get_bt_stats(&b.hb, &st), 0);
  EXPECT_EQ(st.numvals, 3);
  EXPECT_EQ(std::string(mn, 4), Key(2));
  EXPECT_EQ(std::string(mx, 4), Key(4));
  // No value: nothing read, the bounds untouched.
  b.hb.disk.n_values = 0;
  memset(mn, 'x', 4);
  ASSERT_EQ(ixhy_get_bt_stats(&b.hb, &st), 0);
  EXPECT_EQ(st.numvals, 0);
  EXPECT_EQ(std::string(mn, 4), "xxxx");
  Finish(t, &sp);
}

TEST(IxHyValue, FindTellsTheOtherRow) {
  Tab t(4, 10, 0);
  IX_SPECIFIC_T sp;
  DB* db = Create(t, 8, &sp);
  Build b(t, true);
  b.hb.db_ptr = db;
  b.hb.bstate = IXH_APPEND;
  b.Set(Key(5), RowRec(7, 10));
  ASSERT_EQ(ixhy_put_bt_btdata(&b.hb, &b.ve), 0);
  b.Set(Key(6), IXHYBRID_BTDATA_D{0, 0, 0, 0});  // no row: deleted
  ASSERT_EQ(ixhy_put_bt_btdata(&b.hb, &b.ve), 0);
  hs_obsno_t found = 0;
  EXPECT_EQ(ixhyfind(&b.hb, Key(5).data(), 7, &found), 0);
  EXPECT_EQ(ixhyfind(&b.hb, Key(5).data(), 8, &found), IXH_RC_TAKEN);
  EXPECT_EQ(found, 7);
  found = 0;
  EXPECT_EQ(ixhyfind(&b.hb, Key(5).data(), 0, &found), IXH_RC_TAKEN);
  EXPECT_EQ(found, 7);
  EXPECT_EQ(ixhyfind(&b.hb, Key(6).data(), 8, &found), 0);
  EXPECT_EQ(ixhyfind(&b.hb, Key(9).data(), 8, &found), 0);
  // A value gathered by the current append.
  IXH_VENTRY_B open;
  memset(&open, 0, sizeof open);
  memcpy(open.value, Key(9).data(), 4);
  open.btdata.obs_data = 12;
  open.flags = IXH_VE_SORTED;
  b.hb.ventry = &open;
  EXPECT_EQ(ixhyfind(&b.hb, Key(9).data(), 12, &found), 0);
  EXPECT_EQ(ixhyfind(&b.hb, Key(9).data(), 13, &found), IXH_RC_TAKEN);
  EXPECT_EQ(found, 12);
  b.hb.ventry = nullptr;
  // A partial repair: values below the repair value need no check.
  std::string rv = Key(8);
  b.hb.is_repair_append = true;
  b.hb.disk.dstate = IXH_PARTIAL_REPAIR;
  b.hb.repair_value = rv.data();
  EXPECT_EQ(ixhyfind(&b.hb, Key(5).data(), 8, &found), 0);
  b.hb.disk.dstate = IXH_FULL_REPAIR;
  EXPECT_EQ(ixhyfind(&b.hb, Key(5).data(), 8, &found), IXH_RC_TAKEN);
  Finish(t, &sp);
}

TEST(IxHyValue, SyncWritesTheMetaPageOnlyWhenNeeded) {
  Tab t(4, 100, 0);
  IX_SPECIFIC_T sp;
  DB* db = Create(t, 24, &sp);
  Build b(t);
  b.hb.db_ptr = db;
  b.hb.bstate = IXH_APPEND;
  for (uint32_t i = 1; i <= 10; i++) {
    b.Set(Key(i), RowRec(i, 100));
    ASSERT_EQ(ixhy_put_bt_btdata(&b.hb, &b.ve), 0);
  }
  ASSERT_EQ(ixhy_sync_btree(&b.hb, BT_SYNC_FASTPATH), 0);
  Finish(t, &sp);
  DB* adb = Append(t, &sp);
  b.hb.db_ptr = adb;
  static std::vector<int64_t> writes;
  writes.clear();
  t.hbx.pub.mt.writeidx = [](DA_IDX* idx, const void* buf, int32_t size, int64_t off,
                             int32_t* n) -> hs_int32_t {
    writes.push_back(off);
    return ixtest::MemWrite(idx, buf, size, off, n);
  };
  ASSERT_EQ(ixhy_sync_btree(&b.hb, 0), 0);
  EXPECT_EQ(std::count(writes.begin(), writes.end(), 0), 0);
  // A new value changes the unique count: the meta page is written.
  b.Set(Key(100), RowRec(100, 100));
  ASSERT_EQ(ixhy_put_bt_btdata(&b.hb, &b.ve), 0);
  ASSERT_EQ(ixhy_sync_btree(&b.hb, BT_SYNC_FASTPATH), 0);
  EXPECT_GE(std::count(writes.begin(), writes.end(), 0), 1);
  Finish(t, &sp);
}

TEST(IxHyValue, ValidatorOverTheFixture) {
  Tab t(kHyFixL, kHyFixS, 1280);
  t.SetMain(std::string((const char*)kHyMain, sizeof kHyMain));
  Build b(t);
  ASSERT_EQ(ixhy_rdhdr(&t.t.idx.pub, &b.hb.disk, 0), 0);
  for (const HyFixVal& v : kHyVals) {
    IXHYBRID_BTDATA_D r{v.data_loc, v.obs_data, v.seg_data, v.bits};
    EXPECT_EQ(ixhy_validate_btdata(&b.hb, &r), 1) << v.key;
    if (v.nrows > 1) {
      if (!ixhy_rec_oneseg(&r)) {
        // A segment list's rows are counted from its bitmaps.
        r.obs_data++;
        EXPECT_EQ(ixhy_validate_btdata(&b.hb, &r), 0) << v.key;
        r.obs_data--;
      }
      r.bits ^= IXH_SPARE_BIT;
      EXPECT_EQ(ixhy_validate_btdata(&b.hb, &r), 0) << v.key;
    }
  }
  t.SetMain(std::string((const char*)kHyBad, sizeof kHyBad));
  for (const HyFixVal& v : kHyBadVals) {
    IXHYBRID_BTDATA_D r{v.data_loc, v.obs_data, v.seg_data, v.bits};
    EXPECT_EQ(ixhy_validate_btdata(&b.hb, &r), 0) << v.key;
  }
}

}  // namespace hyvalue_test
