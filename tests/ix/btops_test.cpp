// B-tree pages and operations against a model (std::multimap): random put,
// delete and seq in both key modes and three page sizes; deletes under the
// cursor; the insert fast paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "bttest.h"
#include "hsnum.h"
#include "tkbits.h"

namespace btops_test {

using namespace bttest;

struct Rng {
  uint64_t x;
  explicit Rng(uint64_t s) : x(s * 2654435761u + 1) {}
  uint64_t operator()() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
};

std::vector<Ent> ModelList(const std::multimap<uint64_t, int64_t>& m) {
  std::vector<Ent> v;
  for (auto& [k, r] : m) v.push_back(Ent{k, r});
  return v;
}

// Entries in key order; rows of one key compared as sets when the tree
// keeps equal keys in no particular order.
void ExpectSame(std::vector<Ent> got, std::vector<Ent> want, bool rowsordered, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i].key, want[i].key) << what << " at " << i;
  if (!rowsordered) {
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
  }
  for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i].row, want[i].row) << what << " at " << i;
}

// Options of a tree of one component with `psize`-byte pages: without
// equal keys a continuous index, with them a global B-tree.
Opts OneTree(uint32_t psize, bool noequals) {
  Opts o;
  o.psize = psize;
  o.noequals = noequals;
  o.type = noequals ? IX_CONTINUOUS : IX_GLOBAL_BTREE;
  return o;
}

// Creates the tree of `o` in `c` (a tree of equal keys gets its
// translation table written).
void Create(Comp& c, const Opts& o, DB** db) {
  int rc = 0;
  *db = Open(c, BT_OM_CREATE, o, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_NE(*db, nullptr);
  if (!o.noequals) {
    unsigned char tbl[256] = {0};
    ASSERT_EQ(__bt_trntbl(*db, tbl, IX_WRITE_TRNTBL), 0);
  }
}

struct Param {
  uint32_t psize;
  bool noequals;
};

class BtModel : public ::testing::TestWithParam<Param> {};

TEST_P(BtModel, RandomPutDeleteSeq) {
  const Param p = GetParam();
  Comp c;
  const Opts o = OneTree(p.psize, p.noequals);
  DB* db = nullptr;
  ASSERT_NO_FATAL_FAILURE(Create(c, o, &db));
  int rc = 0;
  std::multimap<uint64_t, int64_t> model;
  Rng rnd(p.psize + (p.noequals ? 1 : 2));
  int64_t row = 0;
  const uint64_t keyspace = 1500;  // many duplicates
  const int batches = p.psize == 65536 ? 6 : 10;
  for (int batch = 0; batch < batches; batch++) {
    // Puts.
    int nput = 1200 + (int)(rnd() % 600);
    for (int i = 0; i < nput; i++) {
      uint64_t k = rnd() % keyspace;
      ++row;
      ASSERT_EQ(Put(db, k, row), 0);
      model.emplace(k, row);
    }
    // Deletes by key.
    int ndel = 150 + (int)(rnd() % 100);
    for (int i = 0; i < ndel; i++) {
      uint64_t k = rnd() % keyspace;
      unsigned char kb[8];
      KeyOf(k, kb);
      DBT key{kb, 8};
      int r = db->del(db, &key, 0);
      bool present = model.count(k) > 0;
      ASSERT_EQ(r, present ? 0 : 1) << "delete " << k;
      model.erase(k);
    }
    // A few deletes at the cursor.
    for (int i = 0; i < 20; i++) {
      uint64_t k = rnd() % keyspace;
      unsigned char kb[8];
      KeyOf(k, kb);
      DBT key{kb, 8}, d;
      int32_t ex = 0;
      int r = db->seq(db, &key, &d, R_CURSOR, &ex);
      ASSERT_GE(r, 0);
      if (r == 1) continue;
      uint64_t got = NumOf(key.data);
      int64_t grow = RowOf(db, d);
      ASSERT_EQ(db->del(db, nullptr, R_CURSOR), 0);
      auto range = model.equal_range(got);
      bool erased = false;
      for (auto it = range.first; it != range.second; ++it)
        if (it->second == grow) {
          model.erase(it);
          erased = true;
          break;
        }
      ASSERT_TRUE(erased) << got << " " << grow;
      // The caller keeps the distinct-key count on deletes at the cursor.
      if (model.count(got) == 0) __bt_decrement_unique_count(db);
      // The next entry is the one that followed, none skipped.
      r = db->seq(db, &key, &d, R_NEXT, &ex);
      ASSERT_GE(r, 0);
      auto it = model.lower_bound(got);
      if (r == 1) {
        ASSERT_TRUE(it == model.end());
      } else {
        ASSERT_GE(NumOf(key.data), got);
      }
    }
    std::vector<Ent> want = ModelList(model);
    ExpectSame(Scan(db, true), want, !p.noequals, "forward");
    std::vector<Ent> back = Scan(db, false);
    std::reverse(back.begin(), back.end());
    ExpectSame(back, want, !p.noequals, "backward");
    std::set<uint64_t> distinct;
    for (auto& e : want) distinct.insert(e.key);
    EXPECT_EQ(bt_unique_count(db), (int64_t)distinct.size());
    // Positioning (mode 1) and get.
    for (int i = 0; i < 300; i++) {
      uint64_t k = rnd() % (keyspace + 10);
      unsigned char kb[8];
      KeyOf(k, kb);
      DBT key{kb, 8}, d;
      int32_t ex = -1;
      int r = db->seq(db, &key, &d, R_CURSOR, &ex);
      auto it = model.lower_bound(k);
      if (it == model.end()) {
        ASSERT_EQ(r, 1) << k;
      } else {
        ASSERT_EQ(r, 0) << k;
        ASSERT_EQ(NumOf(key.data), it->first) << k;
        ASSERT_EQ(ex, it->first == k ? 1 : 0) << k;
        if (!p.noequals) {
          ASSERT_EQ(RowOf(db, d), it->second);
        }
      }
      KeyOf(k, kb);
      DBT gk{kb, 8};
      r = db->get(db, &gk, &d, 0);
      auto range = model.equal_range(k);
      if (range.first == range.second) {
        ASSERT_EQ(r, 1) << k;
      } else {
        ASSERT_EQ(r, 0) << k;
        int64_t gr = RowOf(db, d);
        bool ok = false;
        for (auto j = range.first; j != range.second; ++j) ok = ok || j->second == gr;
        ASSERT_TRUE(ok) << k << " row " << gr;
      }
    }
  }
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  // The file reads back the same.
  db = Open(c, BT_OM_READ, o, &rc);
  ASSERT_EQ(rc, 0);
  DB* s = db;
  if (p.noequals) {
    ASSERT_EQ(__bt_prep_get(db, &s, 1, nullptr, nullptr), 0);
  }
  ExpectSame(Scan(s, true), ModelList(model), !p.noequals, "reread");
  if (s != db) __bt_term_get(s);
  __bt_close(db, -1, nullptr, 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BtModel,
                         ::testing::Values(Param{512, true}, Param{512, false},
                                           Param{8192, true}, Param{8192, false},
                                           Param{65536, true}, Param{65536, false}),
                         [](const auto& info) {
                           return std::to_string(info.param.psize) +
                                  (info.param.noequals ? "_plain" : "_rowsuffix");
                         });

// Numeric keys in their byte-sortable form: the tree orders them as the
// bytes order them, negative numbers, both zeros and missing values
// included, as an 8-byte key and with a row-number suffix.
struct NumCase {
  const char* what;
  uint64_t bits;  // of the double
};
using testkit::BitsOf;
using testkit::DoubleOf;
const NumCase kNums[] = {
    {"-huge", BitsOf(-1e300)},
    {"-2.5", BitsOf(-2.5)},
    {"-1", BitsOf(-1.0)},
    {"-tiny", BitsOf(-4.9e-324)},
    {"-0", BitsOf(-0.0)},
    {"+0", BitsOf(0.0)},
    {"tiny", BitsOf(4.9e-324)},
    {"1", BitsOf(1.0)},
    {"1 and a bit", BitsOf(1.0) + 1},
    {"2.5", BitsOf(2.5)},
    {"2^53", BitsOf(9007199254740992.0)},
    {"huge", BitsOf(1e300)},
    {"missing ._", 0xFFFFFFA000000000ull},
    {"missing .", 0xFFFFFE0000000000ull},
    {"missing .A", 0xFFFFBF0000000000ull},
    {"missing .Z", 0xFFFFA60000000000ull},
};
std::string SortKey(uint64_t bits) {
  double d = DoubleOf(bits);
  unsigned char k[8];
  memcpy(k, &d, 8);
  hscsdbl(k, 8);
  return std::string((const char*)k, 8);
}
int Sign(int c) { return (c > 0) - (c < 0); }

TEST(BtOps, NumericKeysCompareAsTheirBytes) {
  ixtest::NumKey key;
  BTREE t;
  memset(&t, 0, sizeof t);
  t.skbp = &key.skb;
  ASSERT_TRUE(key.skb.mt.cmp == memcmp);
  for (const NumCase& a : kNums) {
    for (const NumCase& b : kNums) {
      SCOPED_TRACE(std::string(a.what) + " vs " + b.what);
      std::string ka = SortKey(a.bits), kb = SortKey(b.bits);
      int want = Sign(memcmp(ka.data(), kb.data(), 8));
      EXPECT_EQ(Sign(BT_KCMP(&t, ka.data(), kb.data(), 8)), want);
      // With the row-number suffix: the key decides, then the row.
      for (uint64_t ra : {1ull, 0x100ull, 0x8000000000000000ull}) {
        for (uint64_t rb : {1ull, 0xFFull}) {
          unsigned char xa[16], xb[16];
          memcpy(xa, ka.data(), 8);
          memcpy(xb, kb.data(), 8);
          KeyOf(ra, xa + 8);
          KeyOf(rb, xb + 8);
          EXPECT_EQ(Sign(BT_KCMP(&t, xa, xb, 16)), Sign(memcmp(xa, xb, 16)));
          // A leading part of a key, as partial searches compare.
          EXPECT_EQ(Sign(BT_KCMP(&t, xa, xb, 11)), Sign(memcmp(xa, xb, 11)));
        }
      }
    }
  }
  // Minus zero is plus zero; missing values sort below every number.
  EXPECT_EQ(BT_KCMP(&t, SortKey(BitsOf(-0.0)).data(), SortKey(BitsOf(0.0)).data(), 8), 0);
  EXPECT_LT(BT_KCMP(&t, SortKey(0xFFFFA60000000000ull).data(), SortKey(BitsOf(-1e300)).data(), 8), 0);
  // A builder with a comparison of its own keeps it.
  key.skb.mt.cmp = [](const void* x, const void* y, size_t n) { return -memcmp(x, y, n); };
  std::string one = SortKey(BitsOf(1.0)), two = SortKey(BitsOf(2.0));
  EXPECT_GT(BT_KCMP(&t, one.data(), two.data(), 8), 0);
  key.skb.mt.cmp = memcmp;
}

// Random puts of those keys, many times each, into a tree whose cache holds
// a few of its pages: read back in key order, rows ascending within a key.
TEST(BtOps, RandomPutsOfNumericKeysReadBackInOrder) {
  for (bool noequals : {false, true}) {
    SCOPED_TRACE(noequals ? "plain" : "row suffix");
    Comp c;
    Opts o = OneTree(512, noequals);
    o.cachesize = 20 * 512;
    DB* db = nullptr;
    ASSERT_NO_FATAL_FAILURE(Create(c, o, &db));
    int rc = 0;
    Rng rng(77);
    std::vector<std::pair<std::string, int64_t>> want;
    for (int64_t r = 1; r <= 4000; r++) {
      const NumCase& n = kNums[rng() % (sizeof kNums / sizeof kNums[0])];
      std::string k = SortKey(n.bits);
      DBT key{k.data(), 8}, data{&r, 8};
      ASSERT_EQ(db->put(db, &key, &data, R_PUT), 0) << r;
      want.push_back({k, r});
    }
    ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
    std::sort(want.begin(), want.end());
    db = Open(c, BT_OM_READ, o, &rc);
    ASSERT_NE(db, nullptr) << rc;
    DB* s = db;
    if (noequals) {
      ASSERT_EQ(__bt_prep_get(db, &s, 1, nullptr, nullptr), 0);
    }
    std::vector<std::pair<std::string, int64_t>> got;
    DBT k, d;
    int32_t ex;
    for (rc = s->seq(s, &k, &d, R_FIRST, &ex); rc == 0; rc = s->seq(s, &k, &d, R_NEXT, &ex))
      got.push_back({std::string((const char*)k.data, 8), RowOf(s, d)});
    EXPECT_GE(rc, 0);
    if (noequals) {
      // Rows of one key come in no particular order.
      std::sort(got.begin(), got.end());
    }
    EXPECT_TRUE(got == want) << got.size() << " of " << want.size();
    if (s != db) __bt_term_get(s);
    __bt_close(db, -1, nullptr, 1);
  }
}

TEST(BtOps, DeleteRunOverThreeLeavesUnderTheCursor) {
  for (bool noequals : {true, false}) {
    Comp c;
    DB* db = nullptr;
    ASSERT_NO_FATAL_FAILURE(Create(c, OneTree(512, noequals), &db));
    int64_t row = 0;
    for (int i = 0; i < 30; i++) ASSERT_EQ(Put(db, 10, ++row), 0);
    for (int i = 0; i < 90; i++) ASSERT_EQ(Put(db, 50, ++row), 0);  // several leaves
    for (int i = 0; i < 30; i++) ASSERT_EQ(Put(db, 90, ++row), 0);
    // Count the leaves that hold key 50.
    unsigned char kb[8];
    KeyOf(50, kb);
    DBT key{kb, 8}, d;
    int32_t ex;
    ASSERT_EQ(db->seq(db, &key, &d, R_CURSOR, &ex), 0);
    std::set<pgno_t> pages;
    int n50 = 0;
    int r = 0;
    while (r == 0 && NumOf(key.data) == 50) {
      pages.insert(db->internal->bt_bcursor.pgno);
      n50++;
      r = db->seq(db, &key, &d, R_NEXT, &ex);
    }
    EXPECT_EQ(n50, 90);
    EXPECT_GE(pages.size(), 3u);
    // Sit inside the run.
    KeyOf(50, kb);
    key = DBT{kb, 8};
    ASSERT_EQ(db->seq(db, &key, &d, R_CURSOR, &ex), 0);
    for (int i = 0; i < 40; i++) ASSERT_EQ(db->seq(db, &key, &d, R_NEXT, &ex), 0);
    ASSERT_EQ(NumOf(key.data), 50u);
    KeyOf(50, kb);
    DBT dk{kb, 8};
    ASSERT_EQ(db->del(db, &dk, 0), 0);
    EXPECT_TRUE(bt_tree_flags(db) & B_DELCRSR);
    // The next entry is the first after the run.
    ASSERT_EQ(db->seq(db, &key, &d, R_NEXT, &ex), 0);
    EXPECT_EQ(NumOf(key.data), 90u);
    EXPECT_FALSE(bt_tree_flags(db) & B_DELCRSR);
    std::vector<Ent> all = Scan(db);
    EXPECT_EQ(all.size(), 60u);
    for (auto& e : all) EXPECT_NE(e.key, 50u);
    EXPECT_EQ(db->del(db, &dk, 0), 1);
    EXPECT_EQ(bt_unique_count(db), noequals ? 2 : 2);
    ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  }
}

TEST(BtOps, EmptyLeavesAndModes) {
  Comp c;
  Opts o;
  o.psize = 512;
  int rc;
  DB* db = Open(c, BT_OM_CREATE, o, &rc);
  ASSERT_EQ(rc, 0);
  for (int i = 0; i < 200; i++) ASSERT_EQ(Put(db, (uint64_t)i, i + 1), 0);
  for (int i = 0; i < 200; i++) {
    unsigned char kb[8];
    KeyOf((uint64_t)i, kb);
    DBT k{kb, 8};
    ASSERT_EQ(db->del(db, &k, 0), 0);
  }
  DBT k, d;
  int32_t ex;
  EXPECT_EQ(db->seq(db, &k, &d, R_FIRST, &ex), 1);
  EXPECT_EQ(db->seq(db, &k, &d, R_LAST, &ex), 1);
  unsigned char kb[8];
  KeyOf(7, kb);
  k = DBT{kb, 8};
  EXPECT_EQ(db->seq(db, &k, &d, R_CURSOR, &ex), 1);
  // Mode 8 on a present key changes nothing.
  ASSERT_EQ(Put(db, 5, 1), 0);
  EXPECT_EQ(Put(db, 5, 2, R_NOOVERWRITE), 1);
  EXPECT_EQ(Scan(db).size(), 1u);
  // Mode 12 stores nothing but counts.
  int64_t before = db->internal->bt_lastcount;
  EXPECT_EQ(db->put(db, nullptr, nullptr, R_NOKEY), 0);
  EXPECT_EQ(db->internal->bt_lastcount, before + 1);
  EXPECT_EQ(Scan(db).size(), 1u);
  // Bad modes.
  EXPECT_EQ(Put(db, 5, 1, 99), -1);
  EXPECT_EQ(db->seq(db, &k, &d, 99, &ex), -1);
  EXPECT_EQ(db->get(db, &k, &d, 1), -1);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
}

TEST(BtOps, AscendingInsertsFillLeaves) {
  Comp c;
  Opts o;
  o.psize = 512;
  int rc;
  DB* db = Open(c, BT_OM_CREATE, o, &rc);
  ASSERT_EQ(rc, 0);
  const int per = (512 - 20) / 18;  // 27 entries of 16 bytes and a slot
  for (int i = 0; i < per * 10; i++) ASSERT_EQ(Put(db, (uint64_t)i, i + 1), 0);
  // Walk the leaves: all but the first two (the halves of the root) and
  // the last are full.
  DBT k, d;
  int32_t ex;
  ASSERT_EQ(db->seq(db, &k, &d, R_FIRST, &ex), 0);
  std::vector<uint32_t> counts;
  pgno_t pg = 0;
  int r = 0;
  while (r == 0) {
    if (db->internal->bt_bcursor.pgno != pg) {
      pg = db->internal->bt_bcursor.pgno;
      counts.push_back(0);
    }
    counts.back()++;
    r = db->seq(db, &k, &d, R_NEXT, &ex);
  }
  ASSERT_GE(counts.size(), 4u);
  for (size_t i = 2; i + 1 < counts.size(); i++) EXPECT_EQ(counts[i], (uint32_t)per) << i;
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
}

TEST(BtOps, SortedAppendWritesLeavesAtOnce) {
  Comp c;
  c.record = true;
  Opts o;
  o.psize = 512;
  o.noequals = false;
  o.type = IX_GLOBAL_BTREE;
  o.sorted = 1;
  o.cachesize = 1;  // raised to 20 pages
  int rc;
  DB* db = Open(c, BT_OM_CREATE, o, &rc);
  ASSERT_EQ(rc, 0);
  unsigned char tbl[256] = {0};
  ASSERT_EQ(__bt_trntbl(db, tbl, IX_WRITE_TRNTBL), 0);
  for (int64_t i = 1; i <= 20000; i++) {
    unsigned char rec[16];
    KeyOf((uint64_t)(i / 3), rec);
    KeyOf((uint64_t)i, rec + 8);
    DBT key{rec, 8}, data{rec + 8, 8};
    ASSERT_EQ(db->put(db, &key, &data, R_SETCURSOR), 0);
  }
  // Finished leaves went to the file: 20 buffers were enough.
  EXPECT_LE(db->internal->bt_mp->curcache, 20u);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  // Tree pages were written in ascending order without holes, finished
  // leaves several in one write.
  int64_t high = 0;
  const std::vector<int64_t> pages = c.PageWrites(512);
  for (int64_t off : pages) {
    if (off == 0) continue;
    EXPECT_LE(off, high + 512);
    if (off > high) high = off;
  }
  EXPECT_LT(c.writes.size() * 4, pages.size());
  db = Open(c, BT_OM_READ, o, &rc);
  ASSERT_EQ(rc, 0);
  std::vector<Ent> all = Scan(db);
  ASSERT_EQ(all.size(), 20000u);
  for (size_t i = 0; i < all.size(); i++) {
    ASSERT_EQ(all[i].row, (int64_t)i + 1);
    ASSERT_EQ(all[i].key, (uint64_t)((i + 1) / 3));
  }
  EXPECT_EQ(bt_unique_count(db), 20000 / 3 + 1);
  __bt_close(db, -1, nullptr, 1);
}

// The shape of a tree walked from its root: leaves and internal pages per
// level (leaves first), the stored keys of the leaves in order, and the
// first fault found (empty when none): a page of the wrong type, a
// separator above a key of its subtree or not above one of the subtree
// before it, keys out of order, or a sibling chain that does not match the
// order of the children.
struct Shape {
  std::vector<size_t> levels;
  std::vector<std::string> keys;
  std::string fault;
};

// Walks the subtree of page pg at depth d: its leaves' stored keys go to
// out; lo (when given) is the separator that names it.
void WalkTree(DB* db, pgno_t pg, size_t d, const std::string* lo, Shape* s, std::vector<pgno_t>* leaves) {
  BTREE* t = db->internal;
  if (d > 16 || !s->fault.empty()) {
    if (s->fault.empty()) s->fault = "too deep";
    return;
  }
  PAGE* h = (PAGE*)mpool_get(t->bt_mp, pg, 0);
  if (!h) {
    s->fault = "page " + std::to_string(pg) + " unreadable";
    return;
  }
  const uint32_t n = NEXTINDEX(h);
  const size_t first = s->keys.size();
  std::vector<pgno_t> kids;
  std::vector<std::string> seps;
  const bool leaf = (h->flags & P_TYPE) == P_BLEAF;
  if (!leaf && (h->flags & P_TYPE) != P_BINTERNAL) s->fault = "page " + std::to_string(pg) + " of no known type";
  for (uint32_t i = 0; i < n && s->fault.empty(); i++) {
    if (leaf) {
      s->keys.emplace_back(ENTRY(h, i) + t->bt_data_len, t->skeylen);
    } else {
      const BINTERNAL* bi = (const BINTERNAL*)ENTRY(h, i);
      kids.push_back(bi->pgno);
      seps.emplace_back(BI_BYTES(bi), bi->ksize);
    }
  }
  mpool_put(t->bt_mp, h, 0);
  if (s->levels.size() <= d) s->levels.resize(d + 1);
  s->levels[d]++;
  if (leaf) {
    leaves->push_back(pg);
  } else {
    for (size_t i = 0; i < kids.size() && s->fault.empty(); i++) {
      const size_t before = s->keys.size();
      WalkTree(db, kids[i], d + 1, i > 0 ? &seps[i] : nullptr, s, leaves);
      // Every key of the subtree before a separator is at most that separator.
      if (i + 1 < kids.size())
        for (size_t k = before; k < s->keys.size() && s->fault.empty(); k++)
          if (memcmp(s->keys[k].data(), seps[i + 1].data(), std::min(s->keys[k].size(), seps[i + 1].size())) > 0)
            s->fault = "key above the separator after its subtree, page " + std::to_string(kids[i]);
    }
  }
  for (size_t k = first; lo && k < s->keys.size() && s->fault.empty(); k++)
    if (memcmp(s->keys[k].data(), lo->data(), std::min(s->keys[k].size(), lo->size())) < 0)
      s->fault = "key below its separator, page " + std::to_string(pg);
}

Shape TreeShape(DB* db) {
  Shape s;
  std::vector<pgno_t> leaves;
  WalkTree(db, bt_root_page(db), 0, nullptr, &s, &leaves);
  std::reverse(s.levels.begin(), s.levels.end());
  for (size_t k = 1; k < s.keys.size() && s.fault.empty(); k++)
    if (s.keys[k] < s.keys[k - 1]) s.fault = "keys out of order at " + std::to_string(k);
  // The leaves' sibling chain runs in the order of the children.
  BTREE* t = db->internal;
  for (size_t i = 0; i < leaves.size() && s.fault.empty(); i++) {
    PAGE* h = (PAGE*)mpool_get(t->bt_mp, leaves[i], 0);
    if (!h) {
      s.fault = "leaf unreadable";
      break;
    }
    const pgno_t prev = i > 0 ? leaves[i - 1] : 0, next = i + 1 < leaves.size() ? leaves[i + 1] : 0;
    if (h->prevpg != prev || h->nextpg != next) s.fault = "sibling chain broken at leaf " + std::to_string(leaves[i]);
    mpool_put(t->bt_mp, h, 0);
  }
  return s;
}

// A tree filled in ascending key order -- a table written sorted on its
// key, by puts (a tree of unique keys) or by the sorted append (a tree
// whose keys carry their rows) -- fills its pages: the leaves are those of
// the keys packed full, give or take one (the root's first split goes half
// and half), and each internal level as few as its children allow.  The
// tree walks clean, answers point and range reads, and takes later adds
// in and out of order (reopened for appending) with the same reads as a
// model.
TEST(BtOps, AscendingBuildFillsPagesAndTakesLaterAdds) {
  struct Case {
    uint32_t psize;
    bool noequals;
    int64_t n;
    int per;  // keys of one value
  };
  const std::vector<Case> cases = {
      {512, true, 6000, 1}, {512, false, 6000, 1}, {512, false, 6000, 3}, {8192, true, 60000, 1}, {8192, false, 60000, 2},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE("page " + std::to_string(cs.psize) + (cs.noequals ? " unique keys" : " keys with rows") + " repeats " +
                 std::to_string(cs.per));
    Comp c;
    Opts o = OneTree(cs.psize, cs.noequals);
    o.sorted = cs.noequals ? 0 : 1;
    DB* db = nullptr;
    ASSERT_NO_FATAL_FAILURE(Create(c, o, &db));
    int rc = 0;
    std::multimap<uint64_t, int64_t> model;
    for (int64_t r = 1; r <= cs.n; r++) {
      const uint64_t k = 10 * (uint64_t)((r - 1) / cs.per);  // even tens: room for later keys between
      model.emplace(k, r);
      if (cs.noequals) {
        ASSERT_EQ(Put(db, k, r), 0) << r;
      } else {
        unsigned char rec[16];
        KeyOf(k, rec);
        KeyOf((uint64_t)r, rec + 8);
        DBT key{rec, 8}, data{rec + 8, 8};
        ASSERT_EQ(db->put(db, &key, &data, R_SETCURSOR), 0) << r;
      }
    }
    const uint32_t entsize = db->internal->entsize;
    const uint32_t sepsize = ((12 + db->internal->skeylen + 3) & ~3u) + 2;
    Shape s = TreeShape(db);
    EXPECT_EQ(s.fault, "");
    ASSERT_GE(s.levels.size(), 2u);
    const size_t per = (cs.psize - 20) / (entsize + 2);
    const size_t packed = ((size_t)cs.n + per - 1) / per;
    EXPECT_GE(s.levels[0], packed);
    EXPECT_LE(s.levels[0], packed + 1);
    const size_t fanout = (cs.psize - 20) / sepsize;
    for (size_t l = 1; l < s.levels.size(); l++)
      EXPECT_LE(s.levels[l], (s.levels[l - 1] + fanout - 2) / (fanout - 1) + 1) << "level " << l;
    ExpectSame(Scan(db), ModelList(model), !cs.noequals, "after the build");
    // Point reads: a present key gives its first entry, an absent one the
    // next entry after it.
    for (uint64_t probe : {(uint64_t)0, (uint64_t)10 * 777, (uint64_t)10 * 777 + 5, model.rbegin()->first + 1}) {
      unsigned char kb[8];
      KeyOf(probe, kb);
      DBT k{kb, 8}, d;
      int32_t ex = 0;
      const int r = db->seq(db, &k, &d, R_CURSOR, &ex);
      auto it = model.lower_bound(probe);
      if (it == model.end()) {
        EXPECT_EQ(r, 1) << probe;
      } else {
        ASSERT_EQ(r, 0) << probe;
        EXPECT_EQ(NumOf(k.data), it->first) << probe;
      }
    }
    // A range read: 500 entries from a key in the middle.
    {
      unsigned char kb[8];
      KeyOf(10 * (uint64_t)(cs.n / cs.per / 2), kb);
      DBT k{kb, 8}, d;
      int32_t ex = 0;
      std::vector<uint64_t> got;
      int r = db->seq(db, &k, &d, R_CURSOR, &ex);
      while (r == 0 && got.size() < 500) {
        got.push_back(NumOf(k.data));
        r = db->seq(db, &k, &d, R_NEXT, &ex);
      }
      std::vector<uint64_t> want;
      for (auto it = model.lower_bound(10 * (uint64_t)(cs.n / cs.per / 2)); it != model.end() && want.size() < 500; ++it)
        want.push_back(it->first);
      EXPECT_EQ(got, want);
    }
    ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
    if (!cs.noequals) {
      // What the file holds reads the same.
      db = Open(c, BT_OM_READ, o, &rc);
      ASSERT_EQ(rc, 0);
      ExpectSame(Scan(db), ModelList(model), true, "read back");
      __bt_close(db, -1, nullptr, 1);
    }
    // Later adds: between the keys in random order, then ascending past the end.
    db = Open(c, BT_OM_APPEND, o, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(__bt_meta_prep(db), 0);
    ASSERT_EQ(__bt_meta_append(db), 0);
    Rng rnd(cs.psize + (uint64_t)cs.per);
    int64_t row = cs.n;
    for (int i = 0; i < 2000; i++) {
      const uint64_t k = 10 * (rnd() % (uint64_t)(cs.n / cs.per)) + 1 + rnd() % 9;
      ++row;
      ASSERT_EQ(Put(db, k, row), 0) << i;
      model.emplace(k, row);
    }
    for (int i = 0; i < 2000; i++) {
      const uint64_t k = model.rbegin()->first + 1 + (uint64_t)(i % 2);
      ++row;
      ASSERT_EQ(Put(db, k, row), 0) << i;
      model.emplace(k, row);
    }
    s = TreeShape(db);
    EXPECT_EQ(s.fault, "");
    EXPECT_EQ(s.keys.size(), model.size());
    ExpectSame(Scan(db), ModelList(model), !cs.noequals, "after later adds");
    ExpectSame(Scan(db, false), [&] {
      std::vector<Ent> v = ModelList(model);
      std::reverse(v.begin(), v.end());
      return v;
    }(), !cs.noequals, "backwards");
    ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
    if (!cs.noequals) {
      db = Open(c, BT_OM_READ, o, &rc);
      ASSERT_EQ(rc, 0);
      ExpectSame(Scan(db), ModelList(model), true, "read back after later adds");
      __bt_close(db, -1, nullptr, 1);
    }
  }
}

TEST(BtOps, ReestablishAfterReread) {
  Comp c;
  Opts o;
  o.noequals = false;
  o.type = IX_GLOBAL_BTREE;
  int rc;
  DB* db = Open(c, BT_OM_CREATE, o, &rc);
  ASSERT_EQ(rc, 0);
  unsigned char tbl[256] = {0};
  ASSERT_EQ(__bt_trntbl(db, tbl, IX_WRITE_TRNTBL), 0);
  for (int i = 1; i <= 100; i++) ASSERT_EQ(Put(db, (uint64_t)(i % 10), i), 0);
  DBT k, d;
  int32_t ex;
  ASSERT_EQ(db->seq(db, &k, &d, R_FIRST, &ex), 0);
  for (int i = 0; i < 14; i++) ASSERT_EQ(db->seq(db, &k, &d, R_NEXT, &ex), 0);
  EXPECT_EQ(NumOf(k.data), 1u);
  EXPECT_EQ(RowOf(db, d), 41);
  // Reread with the saved entry still there: the read goes on from it.
  db->internal->bt_flags |= B_REREAD;
  ASSERT_EQ(db->seq(db, &k, &d, R_NEXT, &ex), 0);
  EXPECT_EQ(NumOf(k.data), 1u);
  EXPECT_EQ(RowOf(db, d), 51);
  db->internal->bt_flags |= B_REREAD;
  ASSERT_EQ(db->seq(db, &k, &d, R_PREV, &ex), 0);
  EXPECT_EQ(RowOf(db, d), 41);
  // The saved row is gone (45): the entries after and before it in the
  // tree's order.
  db->internal->cursor_value = 45;
  db->internal->bt_flags |= B_REREAD;
  ASSERT_EQ(db->seq(db, &k, &d, R_NEXT, &ex), 0);
  EXPECT_EQ(RowOf(db, d), 51);
  db->internal->cursor_value = 45;
  db->internal->bt_flags |= B_REREAD;
  ASSERT_EQ(db->seq(db, &k, &d, R_PREV, &ex), 0);
  EXPECT_EQ(RowOf(db, d), 41);
  // A saved row below every row of its key: the key's first entry.
  unsigned char half[8];
  KeyOf(4, half);
  memcpy(db->internal->cursor_key, half, 8);
  db->internal->cursor_value = 0;
  db->internal->bt_flags |= B_REREAD;
  ASSERT_EQ(db->seq(db, &k, &d, R_NEXT, &ex), 0);
  EXPECT_EQ(NumOf(k.data), 4u);
  EXPECT_EQ(RowOf(db, d), 4);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
}

}  // namespace btops_test
