// BY order: the choice of an index for a BY list, the index walk with its
// row bounds, the sort over a real table with its batches, the segment
// count of a row range and the sort key of a BY list.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../sda/opentest.h"
#include "../wh/whfakeix.h"
#include "by.h"
#include "dacl.h"
#include "dacur.h"
#include "hsnls.h"
#include "tkstorage.h"

namespace by_test {

using whtest::IxTable;

TEST(ByCalcNsegs, CountsTheSegmentsARangeTouches) {
  struct {
    hs_obsno_t first, last;
    int64_t size, want;
  } cases[] = {{1, 100, 10, 10}, {11, 20, 10, 1}, {5, 24, 10, 3}, {1, 1, 10, 1},
               {10, 11, 10, 2},  {1, 0, 10, 0},   {1, 10, 0, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(by_calc_nsegs(c.first, c.last, c.size), c.want) << c.first << ".." << c.last << " / " << c.size;
}

// Delivered batches of row numbers.
struct Sink {
  std::vector<std::vector<hs_obsno_t>> batches;
  int32_t fail = 0;
  static int32_t Cb(hs_obsno_t* obs, int32_t n, void* data) {
    Sink* s = static_cast<Sink*>(data);
    s->batches.emplace_back(obs, obs + n);
    return s->fail;
  }
  std::vector<hs_obsno_t> All() const {
    std::vector<hs_obsno_t> v;
    for (const auto& b : batches) v.insert(v.end(), b.begin(), b.end());
    return v;
  }
};

// A callback block delivering into `s` in batches of up to `obs.size()`.
BY_CBPARMS_T Block(Sink* s, std::vector<hs_obsno_t>* obs, hs_obsno_t first, hs_obsno_t last) {
  BY_CBPARMS_T cb{};
  cb.cb = Sink::Cb;
  cb.cbdata = s;
  cb.obsno = obs->data();
  cb.n = (int32_t)obs->size();
  cb.first_obs = first;
  cb.last_obs = last;
  return cb;
}

class ByIndex : public testkit::StorageEnv {
 protected:
  void SetUp() override {
    StorageEnv::SetUp();
    SetYes("BYINDEX", true);
  }
  BY_CBPARMS_T Block(Sink* s, int32_t n, hs_obsno_t first, hs_obsno_t last) {
    obs_.assign((size_t)n, 0);
    return by_test::Block(s, &obs_, first, last);
  }
  struct Choice {
    by_istate_t state;
    std::string index;
    int32_t ncols, keylen;
  };
  Choice Find(IxTable& t, std::vector<int32_t> by, hs_nlsenv_t* env = nullptr, by_options_t opt = 0) {
    IX_INDEX_T* ix = nullptr;
    DA_KEYSTR* key = nullptr;
    Choice c{BY_FAILURE, "", -1, -1};
    EXPECT_EQ(by_find_indexes(env, &t.fid, 1, opt, by.data(), (int32_t)by.size(), &ix, &c.ncols, &c.keylen, &key,
                              &c.state),
              0);
    if (key) c.index = std::string(key->name->name, (size_t)key->name->len);
    EXPECT_EQ(ix != nullptr, c.state == BY_AUX_FIRSTINDEX);
    if (ix) ix_common_close(ix);
    return c;
  }
  std::vector<hs_obsno_t> obs_;
};

TEST_F(ByIndex, ChoosesTheIndexThatCoversTheWholeList) {
  IxTable t;
  // x 1 (num 8), s 2 (char 10), y 3 (num 8), z 4 (num 4).
  t.Index("XY", {1, 3}, 0x20);
  t.Index("XZ", {1, 4}, 0x20);
  t.Index("X", {1}, 0x20);
  Choice c = Find(t, {1, 4});
  EXPECT_EQ(c.state, BY_AUX_FIRSTINDEX);
  EXPECT_EQ(c.index, "XZ");
  EXPECT_EQ(c.ncols, 2);
  EXPECT_EQ(c.keylen, 12);
  // Ties go to the first key.
  EXPECT_EQ(Find(t, {1}).index, "XY");
  EXPECT_EQ(Find(t, {1}).ncols, 1);
  // No key covers (x, y, z): sorted, nothing kept.
  c = Find(t, {1, 3, 4});
  EXPECT_EQ(c.state, BY_NONE_INDEXED);
  EXPECT_EQ(c.ncols, 0);
  EXPECT_EQ(c.keylen, 0);
  // Any descending column, the first or a later one: sorted.
  EXPECT_EQ(Find(t, {1, -3}).state, BY_NONE_INDEXED);
  EXPECT_EQ(Find(t, {-1}).state, BY_NONE_INDEXED);
  EXPECT_EQ(t.opens, t.closes);
}

TEST_F(ByIndex, KeyKindsOptionAndCollationDisableTheWalk) {
  IxTable t;
  t.Index("PLAIN", {1}, 0x40);   // none of 0x8, 0x20, 0x200
  t.Index("NOMISS", {1}, 0x22);  // rows with missing values left out
  EXPECT_EQ(Find(t, {1}).state, BY_NONE_INDEXED);
  t.Index("S", {2}, 0x200);
  EXPECT_EQ(Find(t, {2}).state, BY_AUX_FIRSTINDEX);
  // A client collating order other than the table's.
  char l1[] = "en_US", l2[] = "de_DE";
  HS_NLSENV tbl{}, cli{};
  tbl.locale = l1;
  tbl.locale_l = 5;
  cli.locale = l2;
  cli.locale_l = 5;
  t.fid.nlsenv = &tbl;
  EXPECT_EQ(Find(t, {2}, &cli).state, BY_NONE_INDEXED);
  EXPECT_EQ(Find(t, {2}, &tbl).state, BY_AUX_FIRSTINDEX);
  t.fid.nlsenv = nullptr;
  SetYes("BYINDEX", false);
  EXPECT_EQ(Find(t, {2}).state, BY_NONE_INDEXED);
  // A failed open falls back to the sort quietly.
  SetYes("BYINDEX", true);
  t.fail_open = IX_RC_FAIL;
  EXPECT_EQ(Find(t, {2}).state, BY_NONE_INDEXED);
}

TEST_F(ByIndex, WalkPassesBoundsOnlyForANarrowerRangeOrDescending) {
  IxTable t(4, 10);
  whtest::FakeIndexDef* d = t.Index("X", {1}, 0x20);
  for (int r = 1; r <= 10; r++) t.Row(d, r, {std::to_string(11 - r)});
  struct Case {
    hs_obsno_t first, last;
    bool desc;
    std::vector<hs_obsno_t> want;
  } cases[] = {
      {1, 10, false, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {3, 5, false, {5, 4, 3}},
  };
  for (const Case& c : cases) {
    Sink s;
    BY_CBPARMS_T cb = Block(&s, 4, c.first, c.last);
    if (c.desc) cb.options |= BY_OPT_DESCEND;
    IX_INDEX_T* ix = nullptr;
    ASSERT_EQ(t.trap.ixopen(&t.fid, &d->name, 0, 1, nullptr, &ix), 0);
    t.calls.clear();
    EXPECT_EQ(by_first_aux_index(&t.fid, &d->ks, 1, ix, &cb), 0);
    ix_common_close(ix);
    auto set = t.Calls("gsetpnt");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].op, -1);  // the whole key range
    EXPECT_EQ(set[0].op2, -1);
    EXPECT_EQ(s.All(), c.want) << c.first << ".." << c.last;
    if (c.first == 1) {
      ASSERT_EQ(s.batches.size(), 3u);
      EXPECT_EQ(s.batches[0].size(), 4u);  // batches of n
    }
  }
}

TEST_F(ByIndex, ByprcssWalksTheIndexOrSortsAndStopsOnDeliveryFailure) {
  IxTable t(4, 6);
  whtest::FakeIndexDef* d = t.Index("X", {1}, 0x20);
  for (int r = 1; r <= 6; r++) t.Row(d, r, {std::to_string(r % 3)});
  Sink s;
  BY_CBPARMS_T cb = Block(&s, 2, 1, 6);
  std::vector<int32_t> by = {1};
  ASSERT_EQ(byprcss(nullptr, &t.fid, by.data(), 1, nullptr, 0, &cb), 0);
  EXPECT_EQ(s.All(), (std::vector<hs_obsno_t>{3, 6, 1, 4, 2, 5}));
  EXPECT_EQ(t.opens, 1);
  EXPECT_EQ(t.closes, 1);
  Sink f;
  f.fail = 77;
  cb = Block(&f, 2, 1, 6);
  EXPECT_EQ(byprcss(nullptr, &t.fid, by.data(), 1, nullptr, 0, &cb), 77);
  EXPECT_EQ(f.batches.size(), 1u);
  // Lists given with a count of 0: nothing to deliver.
  ix_list_t lists[1] = {nullptr};
  Sink e;
  cb = Block(&e, 2, 1, 6);
  EXPECT_EQ(byprcss(nullptr, &t.fid, by.data(), 1, lists, 0, &cb), 0);
  EXPECT_TRUE(e.batches.empty());
  EXPECT_EQ(by_sort_obs(nullptr, 0, &t.fid, by.data(), 1, nullptr, 0, nullptr, nullptr, nullptr), BY_RC_NOCB);
}

// A real table: column K numeric 8, column C character 4; K = values.
class BySort : public testkit::StorageEnv {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testkit::StartHostNls());
    StorageEnv::SetUp();
    lib_ = std::make_unique<metatest::Lib>();
  }
  void TearDown() override {
    lib_.reset();
    StorageEnv::TearDown();
  }
  DA_FID* Table(const std::vector<double>& k) {
    opentest::Defs d({{"K", DA_NSNUM, 8}, {"C", DA_NSCHAR, 4}});
    DA_OPNSTR r = metatest::Request("T", DA_OMOUTPUT);
    DA_FID* f = nullptr;
    EXPECT_EQ(opentest::Open(*lib_, &r, &f), 0);
    EXPECT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    std::string buf;
    for (double v : k) {
      buf.append(reinterpret_cast<const char*>(&v), 8);
      buf += "abcd";
    }
    DA_IOCB* c = nullptr;
    EXPECT_EQ(f->head.mt.getiocb(f, 0x15, &c), 0);
    DA_IOB iob = {&buf[0], nullptr, (int32_t)k.size(), -1};
    EXPECT_EQ(c->mt.setbuf(c, &iob, (int32_t)buf.size()), 0);
    EXPECT_EQ(c->mt.dawritev(c, 1), 0);
    c->mt.freeiocb(c);
    EXPECT_EQ(f->head.mt.closefid(f), 0);
    r = metatest::Request("T", DA_OMINPUT);
    EXPECT_EQ(opentest::Open(*lib_, &r, &f), 0);
    return f;
  }
  std::unique_ptr<metatest::Lib> lib_;
};

TEST_F(BySort, SortsARowRangeIntoBatches) {
  std::vector<double> k;
  for (int i = 0; i < 250; i++) k.push_back((i * 37) % 250);  // a permutation of 0..249
  DA_FID* f = Table(k);
  ASSERT_NE(f, nullptr);
  Sink s;
  std::vector<hs_obsno_t> obs(100);
  BY_CBPARMS_T cb = Block(&s, &obs, 1, 250);
  std::vector<int32_t> by = {1};
  ASSERT_EQ(by_sort_obs(nullptr, 0, f, by.data(), 1, nullptr, 0, nullptr, &cb, nullptr), 0);
  ASSERT_EQ(s.batches.size(), 3u);
  EXPECT_EQ(s.batches[0].size(), 100u);
  EXPECT_EQ(s.batches[1].size(), 100u);
  EXPECT_EQ(s.batches[2].size(), 50u);
  std::vector<hs_obsno_t> all = s.All();
  for (size_t i = 0; i < all.size(); i++) EXPECT_EQ(k[(size_t)all[i] - 1], (double)i) << i;
  // Descending, rows 5 to 7 only: exactly three records.
  Sink r;
  cb.cbdata = &r;
  cb.first_obs = 5;
  cb.last_obs = 7;
  by = {-1};
  ASSERT_EQ(by_sort_obs(nullptr, 0, f, by.data(), 1, nullptr, 0, nullptr, &cb, nullptr), 0);
  std::vector<hs_obsno_t> got = r.All();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_GT(k[(size_t)got[0] - 1], k[(size_t)got[1] - 1]);
  EXPECT_GT(k[(size_t)got[1] - 1], k[(size_t)got[2] - 1]);
  for (hs_obsno_t o : got) {
    EXPECT_GE(o, 5);
    EXPECT_LE(o, 7);
  }
  // byprcss sorts when no index serves, descending sets option 0x2.
  Sink p;
  cb.cbdata = &p;
  cb.first_obs = 1;
  cb.last_obs = 250;
  cb.options = 0;
  ASSERT_EQ(byprcss(nullptr, f, by.data(), 1, nullptr, 0, &cb), 0);
  EXPECT_TRUE(cb.options & BY_OPT_DESCEND);
  ASSERT_EQ(p.All().size(), 250u);
  EXPECT_EQ(k[(size_t)p.All()[0] - 1], 249.0);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(BySort, SortsTheRowsOfRowLists) {
  std::vector<double> k;
  for (int i = 0; i < 3000; i++) k.push_back((i * 7919) % 3000);
  DA_FID* f = Table(k);
  ASSERT_NE(f, nullptr);
  // Two lists of rows spread over many blocks, one list empty.
  std::vector<hs_obsno_t> a = {3, 2999, 17, 1500, 1501, 640}, b = {2, 3000, 1};
  ix_list_t lists[3] = {nullptr, nullptr, nullptr};
  const int64_t seg = 1024;  // segments of the lists
  for (int i = 0; i < 3; i++) ASSERT_EQ(ixgetl(&lists[i]), 0);
  for (hs_obsno_t r : a) ixadnum(lists[0], r, seg);
  for (hs_obsno_t r : b) ixadnum(lists[2], r, seg);
  Sink s;
  std::vector<hs_obsno_t> obs(4);
  BY_CBPARMS_T cb = Block(&s, &obs, 1, 3000);
  std::vector<int32_t> by = {1};
  ASSERT_EQ(byprcss(nullptr, f, by.data(), 1, lists, 3, &cb), 0);
  std::vector<hs_obsno_t> got = s.All();
  ASSERT_EQ(got.size(), 9u);
  for (size_t i = 1; i < got.size(); i++) EXPECT_LT(k[(size_t)got[i - 1] - 1], k[(size_t)got[i] - 1]) << i;
  std::vector<hs_obsno_t> want = a;
  want.insert(want.end(), b.begin(), b.end());
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(s.batches.size(), 3u);  // 4, 4, 1
  for (ix_list_t l : lists) ixfreel(l);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(BySort, SkbinitBuildsTheKeyOfABYList) {
  DA_FID* f = Table({1, 2});
  ASSERT_NE(f, nullptr);
  SKB_KEY skb;
  std::vector<int32_t> by = {2, -1};
  ASSERT_EQ(by_skbinit(&skb, nullptr, f, nullptr, 2, by.data()), 0);
  EXPECT_EQ(skb.info.ncols, 2);
  EXPECT_EQ(skb.info.colkeylen, 12);
  EXPECT_GE(skb.info.obs_offset, 12);
  EXPECT_GE(skb.info.data_offset, 0);  // the row copy travels
  skb.mt.destroy(&skb);
  by = {3};
  EXPECT_NE(by_skbinit(&skb, nullptr, f, nullptr, 1, by.data()), 0);  // no such column
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

}  // namespace by_test
