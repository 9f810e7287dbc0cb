// The B-tree page pool and file: pool rules, the open information, the
// meta page and page layouts, bad files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bttest.h"

namespace btfile_test {

using namespace bttest;

template <typename T>
T At(const std::string& b, size_t off) {
  T v;
  memcpy(&v, b.data() + off, sizeof v);
  return v;
}

// ------------------------------------------------------------ page pool
TEST(BtPool, GetBeyondEndAndSetsize) {
  Comp c;
  MPOOL* mp = mpool_open(nullptr, c.idx(), 512, 4, 4, 0, nullptr);
  ASSERT_NE(mp, nullptr);
  mpool_setsize(mp, 0);
  EXPECT_EQ(mp->npages, 0u);
  errno = 0;
  EXPECT_EQ(mpool_get(mp, 0, 0), nullptr);
  EXPECT_EQ(errno, 22);
  char buf[512] = {1};
  EXPECT_EQ(mpool_writenext(mp, buf), 0);
  EXPECT_EQ(mp->npages, 1u);
  errno = 0;
  EXPECT_EQ(mpool_get(mp, 1, 0), nullptr);
  EXPECT_EQ(errno, 22);
  mpool_setsize(mp, 7);
  EXPECT_EQ(mpool_lastpage(mp), 7u);
  EXPECT_EQ(mpool_filesize(mp), 7u);
  mpool_close(mp);
}

TEST(BtPool, AllPinnedFailsInsteadOfWaiting) {
  Comp c;
  MPOOL* mp = mpool_open(nullptr, c.idx(), 512, 3, 4, 0, nullptr);
  ASSERT_NE(mp, nullptr);
  pgno_t n;
  void* p[3];
  for (int i = 0; i < 3; i++) ASSERT_NE(p[i] = mpool_new(mp, &n), nullptr);
  EXPECT_EQ(mpool_new(mp, &n), nullptr);
  mpool_put(mp, p[0], 0);
  // Page 0 is clean and unpinned: its buffer is reused.
  EXPECT_NE(mpool_new(mp, &n), nullptr);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(mpool_look(mp, 0), nullptr);
  mpool_close(mp);
}

TEST(BtPool, NoHoles) {
  // Pages above max_written + 1 stay in memory until the pages below are
  // written; the writes come in ascending order.
  Comp c;
  c.record = true;
  MPOOL* mp = mpool_open(nullptr, c.idx(), 512, 4, 4, 0, nullptr);
  mpool_setsize(mp, 0);
  char meta[512] = {0};
  ASSERT_EQ(mpool_writenext(mp, meta), 0);
  pgno_t n;
  std::vector<void*> pages;
  for (int i = 0; i < 4; i++) {
    void* p = mpool_new(mp, &n);
    ASSERT_NE(p, nullptr);
    memset(p, 0, 512);
    ((PAGE*)p)->pgno = n;
    ((PAGE*)p)->flags = P_BLEAF;
    pages.push_back(p);
  }
  // Release in reverse order, all dirty: the LRU end holds the low pages.
  for (int i = 3; i >= 0; i--) mpool_put(mp, pages[i], MPOOL_DIRTY);
  for (int i = 0; i < 8; i++) {
    void* p = mpool_new(mp, &n);
    ASSERT_NE(p, nullptr) << i;
    ((PAGE*)p)->pgno = n;
    mpool_put(mp, p, MPOOL_DIRTY);
  }
  ASSERT_EQ(mpool_sync(mp), 0);
  int64_t high = 0;
  const std::vector<int64_t> writes = c.PageWrites(512);
  for (size_t i = 1; i < writes.size(); i++) {
    EXPECT_LE(writes[i], high + 512) << "hole at write " << i;
    if (writes[i] > high) high = writes[i];
  }
  EXPECT_EQ(c.bytes().size(), 13u * 512);
  mpool_close(mp);
}

// A dirty page evicted takes the other dirty pages of the least recently
// used end with it, written in page order, not one page at a time in the
// order of use; every page is written once and keeps its bytes.
TEST(BtPool, EvictionWritesDirtyPagesInPageOrder) {
  Comp c;
  const pgno_t kCache = 64;
  MPOOL* mp = mpool_open(nullptr, c.idx(), 512, kCache, 2, 0, nullptr);
  ASSERT_NE(mp, nullptr);
  mpool_setsize(mp, 0);
  char meta[512] = {0};
  ASSERT_EQ(mpool_writenext(mp, meta), 0);
  auto fill = [](void* p, pgno_t n, int version) { memset(p, (int)(n * 7 + version) & 0xFF, 512); };
  auto holds = [](const void* p, pgno_t n, int version) {
    const unsigned char* b = (const unsigned char*)p;
    for (int i = 0; i < 512; i++)
      if (b[i] != ((n * 7 + version) & 0xFF)) return false;
    return true;
  };
  pgno_t n;
  for (pgno_t i = 1; i <= kCache; i++) {
    void* p = mpool_new(mp, &n);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(n, i);
    fill(p, n, 0);
    mpool_put(mp, p, MPOOL_DIRTY);
  }
  ASSERT_EQ(mpool_sync(mp), 0);
  // Every page changed, in an order of use unlike page order.
  std::vector<pgno_t> order;
  for (pgno_t i = 1; i <= kCache; i++) order.push_back((i * 37) % kCache + 1);
  for (pgno_t pg : order) {
    void* p = mpool_get(mp, pg, 0);
    ASSERT_NE(p, nullptr);
    fill(p, pg, 1);
    mpool_put(mp, p, MPOOL_DIRTY);
  }
  // New pages push every one of them out.
  c.record = true;
  for (pgno_t i = 0; i < kCache; i++) {
    void* p = mpool_new(mp, &n);
    ASSERT_NE(p, nullptr) << i;
    mpool_put(mp, p, MPOOL_DIRTY);
  }
  std::vector<int64_t> old;
  for (int64_t off : c.PageWrites(512))
    if (off <= (int64_t)kCache * 512) old.push_back(off);
  ASSERT_EQ(old.size(), (size_t)kCache);
  int descents = 0;
  for (size_t i = 1; i < old.size(); i++) descents += old[i] < old[i - 1];
  EXPECT_LE(descents, 3);  // a few runs in page order (one a page, in order of use: about half)
  std::sort(old.begin(), old.end());
  for (pgno_t i = 0; i < kCache; i++) EXPECT_EQ(old[i], (int64_t)(i + 1) * 512);
  c.record = false;
  for (pgno_t pg = 1; pg <= kCache; pg++) {
    void* p = mpool_get(mp, pg, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(holds(p, pg, 1)) << pg;
    EXPECT_TRUE(holds(c.bytes().data() + (size_t)pg * 512, pg, 1)) << pg;
    mpool_put(mp, p, 0);
  }
  mpool_close(mp);
}

// A sync writes the dirty pages a run of consecutive pages at a time, in
// pieces of at most 256 KiB (four 64 KiB pages), each page once and with
// its bytes; a clean page ends a run.
TEST(BtPool, SyncWritesRunsOfConsecutivePagesTogether) {
  Comp c;
  const uint32_t ps = 65536;
  MPOOL* mp = mpool_open(nullptr, c.idx(), ps, 64, 4, 0, nullptr);
  ASSERT_NE(mp, nullptr);
  mpool_setsize(mp, 0);
  std::string meta(ps, '\0');
  ASSERT_EQ(mpool_writenext(mp, meta.data()), 0);
  auto fill = [&](void* p, pgno_t n, int version) { memset(p, (int)(n * 7 + version) & 0xFF, ps); };
  pgno_t n;
  for (pgno_t i = 1; i <= 20; i++) {
    void* p = mpool_new(mp, &n);
    ASSERT_NE(p, nullptr);
    fill(p, n, 0);
    mpool_put(mp, p, MPOOL_DIRTY);
  }
  ASSERT_EQ(mpool_sync(mp), 0);
  for (pgno_t pg = 3; pg <= 20; pg++) {
    if (pg == 10 || pg == 11) continue;
    void* p = mpool_get(mp, pg, 0);
    ASSERT_NE(p, nullptr);
    fill(p, pg, 1);
    mpool_put(mp, p, MPOOL_DIRTY);
  }
  c.record = true;
  ASSERT_EQ(mpool_sync(mp), 0);
  c.record = false;
  const int64_t P = ps;
  EXPECT_EQ(c.writes, (std::vector<int64_t>{3 * P, 7 * P, 12 * P, 16 * P, 20 * P}));
  EXPECT_EQ(c.sizes, (std::vector<int32_t>{(int32_t)(4 * P), (int32_t)(3 * P), (int32_t)(4 * P),
                                           (int32_t)(4 * P), (int32_t)P}));
  ASSERT_EQ(c.bytes().size(), 21u * ps);
  for (pgno_t pg = 1; pg <= 20; pg++) {
    const int version = pg >= 3 && pg != 10 && pg != 11 ? 1 : 0;
    const unsigned char want = (unsigned char)((pg * 7 + version) & 0xFF);
    const std::string& b = c.bytes();
    EXPECT_EQ(std::count(b.begin() + (ptrdiff_t)pg * ps, b.begin() + (ptrdiff_t)(pg + 1) * ps, (char)want),
              (ptrdiff_t)ps)
        << pg;
  }
  // Nothing is left dirty: a second sync writes nothing.
  c.record = true;
  c.writes.clear();
  ASSERT_EQ(mpool_sync(mp), 0);
  EXPECT_TRUE(c.writes.empty());
  mpool_close(mp);
}

// A pool that reads a few pages makes a few page buffers, however large
// its limit (a private handle answers one index term and is closed); the
// blocks grow with the pool, every page read keeps its bytes, and the
// limit holds.
TEST(BtPool, BuffersMadeGrowWithThePool) {
  Comp c;
  const uint32_t P = 4096;
  std::string file((size_t)P * 601, '\0');
  for (pgno_t pg = 0; pg <= 600; pg++) memset(&file[(size_t)pg * P], (int)(pg * 13 + 1) & 0xFF, P);
  c.bytes() = file;
  c.mem.size = (int64_t)file.size();
  const pgno_t kLimit = 512;
  MPOOL* mp = mpool_open(nullptr, c.idx(), P, kLimit, 0, 0, nullptr);
  ASSERT_NE(mp, nullptr);
  mpool_setsize(mp, 600);
  auto read = [&](pgno_t pg) {
    void* p = mpool_get(mp, pg, 0);
    if (!p) return false;
    bool same = memcmp(p, &file[(size_t)pg * P], P) == 0;
    mpool_put(mp, p, 0);
    return same;
  };
  for (pgno_t pg = 1; pg <= 3; pg++) ASSERT_TRUE(read(pg)) << pg;
  EXPECT_EQ(mp->curcache, 3u);
  EXPECT_LE(mp->pagebytes, (size_t)8 * (P + 64)) << "buffers made for a read of 3 pages";
  for (pgno_t pg = 1; pg <= 600; pg++) ASSERT_TRUE(read(pg)) << pg;
  EXPECT_EQ(mp->curcache, kLimit);
  EXPECT_LE(mp->pagebytes, (size_t)kLimit * (P + 64));
  for (int pg = 600; pg >= 1; pg -= 7) ASSERT_TRUE(read((pgno_t)pg)) << pg;
  mpool_close(mp);
}

// A file of n pages of 512 bytes for the read-ahead tests: each page
// filled with a byte of its own number, the first word its number.
std::string PagesFile(pgno_t n) {
  std::string file((size_t)512 * (n + 1), '\0');
  for (pgno_t pg = 0; pg <= n; pg++) {
    memset(&file[(size_t)pg * 512], (int)(pg * 13 + 1) & 0xFF, 512);
    memcpy(&file[(size_t)pg * 512], &pg, sizeof pg);
  }
  return file;
}

// The check of the read-ahead tests: a page whose first word is not its
// number is damage; pages listed in `ordered` are leaves found in order.
struct PageCheck {
  std::vector<pgno_t> ordered;
  int calls = 0;
  static int Check(void* arg, const void* page, pgno_t pgno) {
    PageCheck* c = (PageCheck*)arg;
    c->calls++;
    pgno_t own;
    memcpy(&own, page, sizeof own);
    if (own != pgno) return -1;
    return std::count(c->ordered.begin(), c->ordered.end(), pgno) ? 1 : 0;
  }
};

// Pages asked for in page order from a reading pool come several to a read
// of the file, each checked and with its own bytes; other orders, and a
// pool that writes, read one page at a time.
TEST(BtPool, PagesAskedForInOrderAreReadSeveralAtATime) {
  struct Case {
    const char* what;
    uint32_t writemode;
    std::vector<pgno_t> order;
    bool fewer;  // fewer file reads than pages
  };
  std::vector<Case> cases;
  Case up{"ascending", 0, {}, true};
  for (pgno_t pg = 1; pg <= 200; pg++) up.order.push_back(pg);
  cases.push_back(up);
  Case down{"descending", 0, {}, false};
  for (pgno_t pg = 200; pg >= 1; pg--) down.order.push_back(pg);
  cases.push_back(down);
  Case skip{"every other page", 0, {}, false};
  for (pgno_t pg = 1; pg <= 200; pg += 2) skip.order.push_back(pg);
  cases.push_back(skip);
  Case writer = up;
  writer.what = "ascending, a pool that writes";
  writer.writemode = 2;
  writer.fewer = false;
  cases.push_back(writer);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Comp c;
    const std::string file = PagesFile(200);
    c.bytes() = file;
    c.mem.size = (int64_t)file.size();
    PageCheck pc;
    MPOOL* mp = mpool_open(nullptr, c.idx(), 512, 64, k.writemode, 0, nullptr);
    ASSERT_NE(mp, nullptr);
    mpool_setsize(mp, 200);
    mpool_setcheck(mp, PageCheck::Check, &pc);
    c.record = true;
    for (pgno_t pg : k.order) {
      void* p = mpool_get(mp, pg, 0);
      ASSERT_NE(p, nullptr) << pg;
      EXPECT_EQ(memcmp(p, &file[(size_t)pg * 512], 512), 0) << pg;
      ASSERT_EQ(mpool_put(mp, p, 0), 0);
    }
    // Pages asked for again (from the pool or the file) keep their bytes.
    for (pgno_t pg : k.order) {
      void* p = mpool_get(mp, pg, 0);
      ASSERT_NE(p, nullptr) << pg;
      EXPECT_EQ(memcmp(p, &file[(size_t)pg * 512], 512), 0) << pg;
      ASSERT_EQ(mpool_put(mp, p, 0), 0);
    }
    EXPECT_LE(mp->curcache, 64u);
    if (k.fewer) {
      EXPECT_LE(c.reads.size(), k.order.size() / 4);
    } else {
      EXPECT_GE(c.reads.size(), k.order.size());
    }
    mpool_close(mp);
  }
}

// A page of a run read ahead that its check finds damaged is not taken into
// the pool: asked for, it is read again and refused; the pages around it
// are answered.  A file cut short ends the run, and its cut page is refused
// as short.  The check's finding of a leaf in order marks the buffer, read
// alone or ahead, and the mark puts a released buffer on the clean list
// like any other.
TEST(BtPool, PagesReadAheadAreCheckedAsPagesReadAlone) {
  Comp c;
  std::string file = PagesFile(100);
  const pgno_t kBad = 10, kCut = 40;
  memset(&file[(size_t)kBad * 512], 0x7f, 8);  // not its own number
  file.resize((size_t)kCut * 512 + 100);
  c.bytes() = file;
  c.mem.size = (int64_t)file.size();
  PageCheck pc;
  for (pgno_t pg = 1; pg <= 100; pg += 2) pc.ordered.push_back(pg);
  MPOOL* mp = mpool_open(nullptr, c.idx(), 512, 64, 0, 0, nullptr);
  ASSERT_NE(mp, nullptr);
  mpool_setsize(mp, 100);
  mpool_setcheck(mp, PageCheck::Check, &pc);
  for (pgno_t pg = 1; pg <= kCut + 1; pg++) {
    errno = 0;
    void* p = mpool_get(mp, pg, 0);
    if (pg == kBad) {
      EXPECT_EQ(mpool_look(mp, pg), nullptr);
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(errno, BT_EINVAL);
      continue;
    }
    if (pg >= kCut) {
      EXPECT_EQ(p, nullptr) << pg;
      EXPECT_EQ(errno, BT_ESHORT) << pg;
      continue;
    }
    ASSERT_NE(p, nullptr) << pg;
    EXPECT_EQ(memcmp(p, &file[(size_t)pg * 512], 512), 0) << pg;
    EXPECT_EQ(mpool_ordered(mp, p), pg % 2) << pg;
    ASSERT_EQ(mpool_put(mp, p, 0), 0);
    bool listed = false;
    for (BKT* b = mp->free.head; b && !listed; b = b->fnext) listed = b->page == p;
    EXPECT_TRUE(listed) << pg;
  }
  // The damaged page mended in the file: read and taken now.
  memcpy(&c.bytes()[(size_t)kBad * 512], &kBad, sizeof kBad);
  void* p = mpool_get(mp, kBad, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(mpool_put(mp, p, 0), 0);
  mpool_close(mp);
}

// The page buffers of a closed pool serve the next pool of the same size:
// its pages hold what its own file holds, never what the closed pool read.
TEST(BtPool, AClosedPoolsBuffersServeTheNextPool) {
  std::vector<void*> first;
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    Comp c;
    std::string file = PagesFile(40);
    if (round == 1)
      for (size_t i = 0; i < file.size(); i += 512) file[i + 100] = (char)(file[i + 100] ^ 0x5a);
    c.bytes() = file;
    c.mem.size = (int64_t)file.size();
    MPOOL* mp = mpool_open(nullptr, c.idx(), 512, 32, 0, 0, nullptr);
    ASSERT_NE(mp, nullptr);
    mpool_setsize(mp, 40);
    std::vector<void*> seen;
    for (pgno_t pg = 40; pg >= 1; pg--) {
      void* p = mpool_get(mp, pg, 0);
      ASSERT_NE(p, nullptr) << pg;
      EXPECT_EQ(memcmp(p, &file[(size_t)pg * 512], 512), 0) << pg;
      seen.push_back(p);
      ASSERT_EQ(mpool_put(mp, p, 0), 0);
    }
    if (round == 0) {
      first = seen;
    } else {
      // The first buffers made are those the closed pool made first.
      EXPECT_EQ(seen.front(), first.front());
    }
    mpool_close(mp);
  }
}

TEST(BtPool, ChainOfPageZeroInRange) {
  // Page 0 goes to the last chain (unsigned arithmetic).
  Comp c;
  MPOOL* mp = mpool_open(nullptr, c.idx(), 512, 4, 4, 0, nullptr);
  pgno_t n;
  void* p = mpool_new(mp, &n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_NE(mp->hashtable[127], nullptr);
  EXPECT_EQ(mpool_look(mp, 0), p);
  mpool_close(mp);
}

TEST(BtPool, ExtendingPageIsZeroed) {
  Comp c;
  MPOOL* mp = mpool_open(nullptr, c.idx(), 512, 2, 2, 0, nullptr);
  pgno_t n;
  void* p = mpool_new(mp, &n);
  ASSERT_NE(p, nullptr);
  memset(p, 0xAB, 512);
  mpool_put(mp, p, 0);
  mpool_releasepage(mp, p);
  void* q = mpool_new(mp, &n);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(n, 1u);
  // What went to the file at once is zeroes, not the old buffer's bytes.
  ASSERT_EQ(c.bytes().size(), 1024u);
  for (size_t i = 512; i < 1024; i++) ASSERT_EQ(c.bytes()[i], 0) << i;
  mpool_close(mp);
}

// ------------------------------------------------------------ open information
TEST(BtOpen, InformationTable) {
  struct Case {
    const char* what;
    uint32_t psize;
    int32_t minkeypage;
    int rc;
  } cases[] = {
      {"511", 511, 0, BT_OPEN_BADINFO},     {"65537", 65537, 0, BT_OPEN_BADINFO},
      {"512", 512, 0, 0},                   {"65536", 65536, 0, 0},
      {"minkeypage 1", 8192, 1, BT_OPEN_BADINFO}, {"minkeypage 3", 8192, 3, 0},
  };
  for (auto& cs : cases) {
    Comp c;
    Opts o;
    o.psize = cs.psize;
    o.minkeypage = cs.minkeypage;
    int rc;
    DB* db = Open(c, BT_OM_CREATE, o, &rc);
    EXPECT_EQ(rc, cs.rc) << cs.what;
    if (db) {
      EXPECT_EQ(__bt_close(db, -1, nullptr, 1), 0) << cs.what;
    }
  }
}

TEST(BtOpen, OtherBadInformation) {
  Comp c;
  BTREEINFO info;
  memset(&info, 0, sizeof info);
  info.psize = 8192;
  info.openmode = BT_OM_CREATE;
  DB* db = nullptr;
  BTREEINFO b = info;
  b.flags = 2;
  EXPECT_EQ(__bt_open(c.idx(), 4, &b, nullptr, &db, 0), BT_OPEN_BADINFO);
  b = info;
  b.compare = [](const DBT*, const DBT*) { return 0; };
  EXPECT_EQ(__bt_open(c.idx(), 4, &b, nullptr, &db, 0), BT_OPEN_BADINFO);
  b = info;
  b.lorder = 3;
  EXPECT_EQ(__bt_open(c.idx(), 4, &b, nullptr, &db, 0), BT_OPEN_BADINFO);
  DA_IDX nokey = *c.idx();
  nokey.skb = nullptr;
  EXPECT_EQ(__bt_open(&nokey, 4, &info, nullptr, &db, 0), BT_OPEN_BADINFO);
  EXPECT_EQ(db, nullptr);
}

TEST(BtOpen, KeyTooLongForAnyPage) {
  // A key builder of one long character column.
  for (int keylen : {32000, 40000, 70000}) {
    SKB_KEY skb;
    ASSERT_EQ(skbinit(&skb, nullptr, nullptr, nullptr, SKB_MAKEKEY, keylen, 1), 0);
    ASSERT_EQ(skb.mt.addcol(&skb, 0, keylen, SKB_TCHAR, 0), 0);
    ASSERT_EQ(skb.mt.addend(&skb, 0), 0);
    ixtest::MemComp mc;
    ixtest::InitComp(&mc, "idx", &skb);
    BTREEINFO info;
    memset(&info, 0, sizeof info);
    info.psize = 8192;
    info.openmode = BT_OM_CREATE;
    info.dsize = 8;
    DB* db = nullptr;
    int rc = __bt_open(&mc.pub, 4, &info, nullptr, &db, 0);
    if (keylen == 32000) {
      // Two keys fit in a larger page: it is chosen, rounded up to 512.
      EXPECT_EQ(rc, 0);
      ASSERT_NE(db, nullptr);
      EXPECT_EQ(db->internal->bt_psize % 512, 0u);
      EXPECT_GE(db->internal->bt_psize, 2u * (32000 + 16));
      __bt_abort(db);
    } else if (keylen == 40000) {
      EXPECT_EQ(rc, BT_OPEN_KEYSIZE);  // one key fits, two do not
    } else {
      EXPECT_EQ(rc, keylen > 65536 ? BT_OPEN_BADINFO : BT_OPEN_KEYSIZE);
    }
    skb.mt.destroy(&skb);
  }
}

TEST(BtOpen, FourKeysKeepTheRequestedSize) {
  Comp c;
  Opts o;
  o.psize = 1000;
  int rc;
  DB* db = Open(c, BT_OM_CREATE, o, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(bt_page_size(db), 1024u);
  __bt_close(db, -1, nullptr, 1);
}

TEST(BtOpen, CacheSizes) {
  struct Case {
    uint32_t cachesize, options_present, mode;
    uint32_t ncache;  // pages at open
    uint32_t grow;
  } cases[] = {
      {1, 1, BT_OM_READ, 20, 0},               // 1 byte -> 8192 -> 20 x P
      {0, 1, BT_OM_READ, 0x400000 / 8192, 0},  // default read
      {0, 0, BT_OM_READ, 0x2800000 / 8192, 0x2800000 / 8192},
      {1, 0, BT_OM_READ, 0x2800000 / 8192, 0x2800000 / 8192},
      {0, 1, BT_OM_APPEND, 0x400000 / 8192, 0x1400000 / 8192},
      {8192 * 30 + 1, 1, BT_OM_READ, 31, 0},  // rounded up to a page
  };
  Comp base;
  {
    Opts o;
    int rc;
    DB* db = Open(base, BT_OM_CREATE, o, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(Put(db, 5, 1), 0);
    ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  }
  for (auto& cs : cases) {
    Comp c;
    c.bytes() = base.bytes();
    c.mem.size = (int64_t)c.bytes().size();
    Opts o;
    o.cachesize = cs.cachesize;
    o.options_present = cs.options_present;
    int rc;
    DB* db = Open(c, cs.mode, o, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(db->internal->bt_ncache, cs.ncache) << cs.cachesize;
    EXPECT_EQ(db->internal->bt_grow_ncache, cs.grow) << cs.cachesize;
    __bt_close(db, -1, nullptr, 1);
  }
}

TEST(BtOpen, CacheRoundsToPageMultipleOfOddSize) {
  // 1536-byte pages are not a power of two: the size is rounded up to a
  // multiple of the page size.
  Comp c;
  Opts o;
  o.psize = 1536;
  o.cachesize = 1536 * 25 + 700;
  int rc;
  DB* db = Open(c, BT_OM_CREATE, o, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(bt_page_size(db), 1536u);
  EXPECT_EQ(db->internal->bt_grow_ncache, 26u);
  __bt_close(db, -1, nullptr, 1);
}

// ------------------------------------------------------------ layouts
TEST(BtLayout, MetaPageAndLeaf) {
  Comp c;
  Opts o;
  o.psize = 512;
  o.segsize = 1000;
  int rc;
  DB* db = Open(c, BT_OM_CREATE, o, &rc);
  ASSERT_EQ(rc, 0);
  // Created, not yet recorded: no magic.
  EXPECT_EQ(At<uint32_t>(c.bytes(), 24), 0u);
  ASSERT_EQ(Put(db, 0x30, 1), 0);
  ASSERT_EQ(Put(db, 0x10, 2), 0);
  ASSERT_EQ(Put(db, 0x20, 3), 0);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  const std::string& b = c.bytes();
  ASSERT_EQ(b.size(), 1024u);
  EXPECT_EQ(At<int32_t>(b, 0), IX_VERSION);
  EXPECT_EQ(At<int32_t>(b, 4), IX_CONTINUOUS);
  EXPECT_EQ(At<int64_t>(b, 8), 1000);
  EXPECT_EQ(At<uint32_t>(b, 24), 0x053162u);
  EXPECT_EQ(At<uint32_t>(b, 28), 1u);
  EXPECT_EQ(At<uint32_t>(b, 32), 2u);
  EXPECT_EQ(At<uint32_t>(b, 36), 512u);
  EXPECT_EQ(At<uint32_t>(b, 40), 0u);      // free list
  EXPECT_EQ(At<uint32_t>(b, 48), 0x400u);  // flags
  EXPECT_EQ(At<int64_t>(b, 56), 1000);     // segment size
  EXPECT_EQ(At<int64_t>(b, 64), 3);        // distinct keys
  EXPECT_EQ(At<uint32_t>(b, 72), 8u);      // data length
  EXPECT_EQ(At<int32_t>(b, 84), -1);       // directory count
  // The meta page's catalog page: descriptor at 296, entries at 352.
  EXPECT_EQ(At<uint32_t>(b, 296 + 4), (512u - 352) / 16);  // m_maxindex C0 = 10
  EXPECT_EQ(At<uint32_t>(b, 296 + 8), 1u);                 // m_curindex
  EXPECT_EQ(At<uint32_t>(b, 296 + 20), 0u);                // m_index_filemax
  EXPECT_EQ(At<int64_t>(b, 296 + 24), 3);                  // m_lastcount
  EXPECT_EQ(At<uint32_t>(b, 296 + 32), 1u);                // m_treemax
  EXPECT_EQ(At<uint32_t>(b, 352), 1u);                     // root
  EXPECT_EQ(At<uint32_t>(b, 356), 1u);                     // tree length
  // The leaf: header, three slots in key order, entries from the end.
  EXPECT_EQ(At<uint32_t>(b, 512 + 0), 1u);
  EXPECT_EQ(At<uint32_t>(b, 512 + 4), 0u);
  EXPECT_EQ(At<uint32_t>(b, 512 + 8), 0u);
  EXPECT_EQ(At<uint32_t>(b, 512 + 12), (uint32_t)P_BLEAF);
  EXPECT_EQ(At<uint16_t>(b, 512 + 16), 26);
  EXPECT_EQ(At<uint16_t>(b, 512 + 18), 512 - 48);
  uint16_t s0 = At<uint16_t>(b, 512 + 20), s1 = At<uint16_t>(b, 512 + 22),
           s2 = At<uint16_t>(b, 512 + 24);
  EXPECT_EQ(s0, 512 - 32);  // key 0x10, inserted second
  EXPECT_EQ(s1, 512 - 48);  // key 0x20
  EXPECT_EQ(s2, 512 - 16);  // key 0x30, inserted first
  EXPECT_EQ(At<int64_t>(b, 512 + s2), 1);  // data (row) first
  EXPECT_EQ(NumOf(b.data() + 512 + s2 + 8), 0x30u);
}

TEST(BtLayout, LargestPageRoot) {
  Comp c;
  Opts o;
  o.psize = 65536;
  int rc;
  DB* db = Open(c, BT_OM_CREATE, o, &rc);
  ASSERT_EQ(rc, 0);
  PAGE* root = (PAGE*)mpool_get(db->internal->bt_mp, 1, 0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->upper, 65532);
  mpool_put(db->internal->bt_mp, root, 0);
  // Enough keys to split the root.
  for (int i = 0; i < 5000; i++) ASSERT_EQ(Put(db, (uint64_t)i * 7919 % 5000, i + 1), 0);
  root = (PAGE*)mpool_get(db->internal->bt_mp, 1, 0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->flags & P_TYPE, (uint32_t)P_BINTERNAL);
  EXPECT_EQ(LINP(root)[0], 65524);
  mpool_put(db->internal->bt_mp, root, 0);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
}

TEST(BtLayout, TranslationTablePage) {
  Comp c;
  Opts o;
  o.type = IX_GLOBAL_BTREE;
  o.noequals = false;
  int rc;
  DB* db = Open(c, BT_OM_CREATE, o, &rc);
  ASSERT_EQ(rc, 0);
  unsigned char tbl[256];
  for (int i = 0; i < 256; i++) tbl[i] = (unsigned char)(255 - i);
  ASSERT_EQ(__bt_trntbl(db, tbl, IX_WRITE_TRNTBL), 0);
  EXPECT_EQ(bt_root_page(db), 2u);
  ASSERT_EQ(Put(db, 9, 1), 0);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  const std::string& b = c.bytes();
  EXPECT_EQ(At<uint32_t>(b, 8192 + 12), 0x40u);
  EXPECT_EQ(At<uint16_t>(b, 8192 + 16), 20 + 2 + 256);
  EXPECT_EQ(At<uint16_t>(b, 8192 + 20), 256);
  EXPECT_EQ((unsigned char)b[8192 + 22], 255);
  db = Open(c, BT_OM_READ, o, &rc);
  ASSERT_EQ(rc, 0);
  unsigned char back[256] = {0};
  EXPECT_EQ(__bt_trntbl(db, back, IX_READ_TRNTBL), 0);
  EXPECT_EQ(memcmp(back, tbl, 256), 0);
  __bt_close(db, -1, nullptr, 1);
  // Page 1 of a file without a table.
  Comp d;
  Opts p;
  db = Open(d, BT_OM_CREATE, p, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  db = Open(d, BT_OM_READ, p, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(__bt_trntbl(db, back, IX_READ_TRNTBL), (hs_int32_t)0x80000520);
  __bt_close(db, -1, nullptr, 1);
}

// ------------------------------------------------------------ bad files

std::string GoodFile(uint32_t psize = 512, int rows = 40, int64_t segsize = 4) {
  Comp c;
  Opts o;
  o.psize = psize;
  o.segsize = segsize;
  int rc;
  DB* db = Open(c, BT_OM_CREATE, o, &rc);
  EXPECT_EQ(rc, 0);
  for (int i = 1; i <= rows; i++) EXPECT_EQ(Put(db, (uint64_t)(i * 37 % 23), i), 0);
  EXPECT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  return c.bytes();
}

int OpenImage(const std::string& img) {
  Comp c;
  c.bytes() = img;
  c.mem.size = (int64_t)img.size();
  Opts o;
  int rc;
  DB* db = Open(c, BT_OM_READ, o, &rc);
  if (db) __bt_close(db, -1, nullptr, 1);
  return rc;
}

template <typename T>
void Poke(std::string& b, size_t off, T v) {
  memcpy(b.data() + off, &v, sizeof v);
}

TEST(BtBadFile, MetaChecks) {
  std::string good = GoodFile();
  EXPECT_EQ(OpenImage(good), 0);
  struct Case {
    const char* what;
    size_t off;
    uint32_t value;
    int rc;
  } cases[] = {
      {"magic", 24, 0x12345, BT_OPEN_BADMETA},
      {"other byte order", 24, 0x62310500, BT_OPEN_BADMETA},
      {"version 2", 28, 2, BT_OPEN_VERSION},
      {"page size odd", 36, 513, BT_OPEN_BADMETA},
      {"page size 256", 36, 256, BT_OPEN_BADMETA},
      {"page size 1536, catalog of 512", 36, 1536, BT_OPEN_BADMETA},
      {"flags 0x1", 48, 0x401, BT_OPEN_BADMETA},
      {"flags 0x80", 48, 0x480, 0},
      {"catalog capacity", 300, 11, BT_OPEN_BADMETA},
      {"catalog count", 304, 11, BT_OPEN_BADMETA},
      {"directory count", 84, 50, BT_OPEN_BADMETA},
      {"directory page beyond the file", 88, 100000, -1},
  };
  for (auto& cs : cases) {
    std::string b = good;
    Poke<uint32_t>(b, cs.off, cs.value);
    EXPECT_EQ(OpenImage(b), cs.rc) << cs.what;
  }
  EXPECT_EQ(OpenImage(good.substr(0, 300)), BT_OPEN_SHORT);
  // Version 1 minor 1 reads with data length 8.
  std::string b = good;
  Poke<uint32_t>(b, 32, 1);
  Poke<uint32_t>(b, 72, 77);
  EXPECT_EQ(OpenImage(b), 0);
}

TEST(BtBadFile, NeverClosed) {
  Comp c;
  Opts o;
  int rc;
  DB* db = Open(c, BT_OM_CREATE, o, &rc);
  ASSERT_EQ(rc, 0);
  for (int i = 1; i <= 100; i++) ASSERT_EQ(Put(db, (uint64_t)i, i), 0);
  ASSERT_EQ(__bt_sync(db, 0), 0);
  ASSERT_EQ(__bt_abort(db), 0);
  EXPECT_EQ(OpenImage(c.bytes()), BT_OPEN_BADMETA);
}

TEST(BtBadFile, CyclicCatalogChain) {
  // 512-byte pages, one row per segment: the directory fills and chains.
  std::string img = GoodFile(512, 10 + 50 * 28 + 60, 1);
  ASSERT_EQ(OpenImage(img), 0);
  // Point the last chained page back at the page of slot 49.
  uint32_t slot49 = At<uint32_t>(img, 88 + 49 * 4);
  uint32_t next = At<uint32_t>(img, (size_t)slot49 * 512);
  ASSERT_NE(next, 0u);
  std::string b = img;
  Poke<uint32_t>(b, (size_t)next * 512, slot49);
  EXPECT_EQ(OpenImage(b), -1);
}

TEST(BtBadFile, PageTypesAndMutations) {
  std::string img = GoodFile(512, 300, 1000000);
  // A tree page of type 8: the read fails, nothing crashes.
  {
    std::string b = img;
    uint32_t root = At<uint32_t>(b, 352);
    Poke<uint32_t>(b, (size_t)root * 512 + 12, 8);
    Comp c;
    c.bytes() = b;
    c.mem.size = (int64_t)b.size();
    Opts o;
    int rc;
    DB* db = Open(c, BT_OM_READ, o, &rc);
    ASSERT_EQ(rc, 0);
    DB* seg = nullptr;
    ASSERT_EQ(__bt_prep_get(db, &seg, 1, nullptr, nullptr), 0);
    DBT k, d;
    int32_t ex;
    EXPECT_EQ(seg->seq(seg, &k, &d, R_FIRST, &ex), -1);
    __bt_term_get(seg);
    __bt_close(db, -1, nullptr, 1);
  }
  // A bounded mutation loop over whole images: open, catalog, segment
  // handles and scans answer codes, never crash (run under the sanitizers).
  std::string seg = GoodFile(512, 600, 16);
  uint64_t x = 88172645463325252ull;
  auto rnd = [&x]() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int iter = 0; iter < 1500; iter++) {
    std::string b = seg;
    int n = 1 + (int)(rnd() % 8);
    for (int j = 0; j < n; j++) {
      size_t off = (size_t)(rnd() % b.size());
      // Most mutations hit the meta page and the page headers.
      if (rnd() % 2) off = (size_t)(rnd() % 400);
      else if (rnd() % 2) off = (size_t)(rnd() % (b.size() / 512)) * 512 + (size_t)(rnd() % 24);
      b[off] = (char)rnd();
    }
    if (rnd() % 16 == 0) b.resize((size_t)(rnd() % b.size()));
    Comp c;
    c.bytes() = b;
    c.mem.size = (int64_t)b.size();
    Opts o;
    int rc;
    DB* db = Open(c, BT_OM_READ, o, &rc);
    if (!db) {
      EXPECT_TRUE(rc == -1 || rc == -3 || rc == -5 || rc == -8) << rc;
      continue;
    }
    for (int64_t row = 1; row <= 620; row += 16) {
      DB* s = nullptr;
      int r = __bt_prep_get(db, &s, row, nullptr, nullptr);
      if (r != 0) {
        EXPECT_TRUE(r == BT_NOTREE || r == BT_OPEN_NOMEM) << r;
        continue;
      }
      DBT k, d;
      int32_t ex;
      int q = s->seq(s, &k, &d, R_FIRST, &ex);
      for (int steps = 0; q == 0 && steps < 5000; steps++) q = s->seq(s, &k, &d, R_NEXT, &ex);
      EXPECT_GE(q, -1);
      unsigned char key[8];
      KeyOf(5, key);
      DBT kk{key, 8};
      EXPECT_GE(s->get(s, &kk, &d, 0), -1);
      __bt_term_get(s);
    }
    __bt_close(db, -1, nullptr, 1);
  }
}

// ------------------------------------------------------------ redirected pages

// A read handle on an image (the test's component keeps the bytes).
struct ImageDb {
  Comp c;
  DB* db = nullptr;
  int rc = 0;
  explicit ImageDb(const std::string& img, Opts o = Opts()) {
    c.bytes() = img;
    c.mem.size = (int64_t)img.size();
    db = Open(c, BT_OM_READ, o, &rc);
  }
  ~ImageDb() {
    if (seg) __bt_term_get(seg);
    if (db) __bt_close(db, -1, nullptr, 1);
  }
  // The private handle of row's segment (a tree of segments is read
  // through these).
  DB* Segment(int64_t row) {
    if (seg) __bt_term_get(seg);
    seg = nullptr;
    EXPECT_EQ(__bt_prep_get(db, &seg, row, nullptr, nullptr), 0);
    return seg;
  }
  DB* seg = nullptr;
};

// The answer of a lookup of key v: the row, 0 when absent, -1 on failure.
int64_t Lookup(DB* db, uint64_t v) {
  unsigned char k[8];
  KeyOf(v, k);
  DBT key{k, 8}, data{nullptr, 0};
  int rc = db->get(db, &key, &data, 0);
  if (rc != 0) return rc == 1 ? 0 : -1;
  int64_t r;
  memcpy(&r, data.data, 8);
  return r;
}

// A value tree of a hybrid index (global, with its translation table on
// page 1) whose catalog sends the tree's root to page 1: every lookup and
// scan fails; none reads the table's bytes as entries.
TEST(BtBadFile, RootOnTheTranslationTable) {
  Comp c;
  Opts o;
  o.type = IX_GLOBAL_BTREE;
  int rc;
  DB* db = Open(c, BT_OM_CREATE, o, &rc);
  ASSERT_EQ(rc, 0);
  unsigned char tbl[256];
  for (int i = 0; i < 256; i++) tbl[i] = (unsigned char)i;
  ASSERT_EQ(__bt_trntbl(db, tbl, IX_WRITE_TRNTBL), 0);
  for (int i = 1; i <= 50; i++) ASSERT_EQ(Put(db, (uint64_t)i, i), 0);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  std::string img = c.bytes();
  ASSERT_EQ(At<uint32_t>(img, 352), 2u);
  {
    ImageDb good(img, o);
    ASSERT_EQ(good.rc, 0);
    EXPECT_EQ(Lookup(good.db, 7), 7);
  }
  Poke<uint32_t>(img, 352, 1);
  ImageDb bad(img, o);
  ASSERT_EQ(bad.rc, 0);
  EXPECT_EQ(Lookup(bad.db, 7), -1);
  EXPECT_EQ(Lookup(bad.db, 1000), -1);
  DBT k, d;
  int32_t ex;
  EXPECT_EQ(bad.db->seq(bad.db, &k, &d, R_FIRST, &ex), -1);
  unsigned char key[8];
  KeyOf(7, key);
  DBT kk{key, 8};
  EXPECT_EQ(bad.db->seq(bad.db, &kk, &d, R_CURSOR, &ex), -1);
  // The table itself still reads.
  unsigned char back[256];
  EXPECT_EQ(__bt_trntbl(bad.db, back, IX_READ_TRNTBL), 0);
}

// One tree of 300 keys on 512-byte pages: a root over several leaves.
std::string ThreeLevelFile() {
  Comp c;
  Opts o;
  o.psize = 512;
  int rc;
  DB* db = Open(c, BT_OM_CREATE, o, &rc);
  EXPECT_EQ(rc, 0);
  for (int i = 1; i <= 300; i++) EXPECT_EQ(Put(db, (uint64_t)i, i), 0);
  EXPECT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  return c.bytes();
}

// An internal entry whose child is changed to another page of the tree (a
// sibling, the parent itself, a page higher up): lookups that go that way
// fail; none answers a wrong row or "absent" for a stored key.
TEST(BtBadFile, RedirectedChildIsDamage) {
  std::string img = ThreeLevelFile();
  const size_t P = 512;
  uint32_t root = At<uint32_t>(img, 352);
  ASSERT_EQ(At<uint32_t>(img, root * P + 12), (uint32_t)P_BINTERNAL);
  uint16_t lower = At<uint16_t>(img, root * P + 16);
  uint32_t n = (lower - 20) / 2;
  ASSERT_GE(n, 3u);
  auto child_at = [&](uint32_t i) {
    return root * P + At<uint16_t>(img, root * P + 20 + 2 * i) + 4;
  };
  uint32_t c2 = At<uint32_t>(img, child_at(2));
  uint32_t c1 = At<uint32_t>(img, child_at(1));
  // The children of the root are internal pages or leaves: either way the
  // redirect to the sibling's page or to the root is refused.
  struct Case {
    const char* what;
    uint32_t entry;
    uint32_t to;
  } cases[] = {
      {"entry 1 to its right sibling", 1, c2},
      {"entry 2 to its left sibling", 2, c1},
      {"entry 1 to the root", 1, root},
  };
  for (const Case& cs : cases) {
    std::string b = img;
    Poke<uint32_t>(b, child_at(cs.entry), cs.to);
    ImageDb h(b);
    ASSERT_EQ(h.rc, 0) << cs.what;
    DB* s = h.Segment(1);
    ASSERT_TRUE(s);
    int failed = 0;
    for (uint64_t v = 1; v <= 300; v++) {
      int64_t r = Lookup(s, v);
      if (r == -1) {
        failed++;
        continue;
      }
      EXPECT_EQ(r, (int64_t)v) << cs.what << " key " << v;
    }
    EXPECT_GT(failed, 0) << cs.what;
  }
  // The sound file answers every key.
  ImageDb g(img);
  DB* s = g.Segment(1);
  ASSERT_TRUE(s);
  for (uint64_t v = 1; v <= 300; v++) EXPECT_EQ(Lookup(s, v), (int64_t)v);
}

// The first and last rows a walk from either edge gives: the count of
// entries and the walk's last answer (1 at the end, -1 on failure).
struct EdgeWalk {
  int n = 0;
  int rc = 0;
  uint64_t first = 0;
};
EdgeWalk WalkFrom(DB* s, bool first) {
  EdgeWalk w;
  DBT k, d;
  int32_t ex;
  int q = s->seq(s, &k, &d, first ? R_FIRST : R_LAST, &ex);
  if (q == 0) memcpy(&w.first, d.data, 8);
  for (; q == 0 && w.n < 100000; q = s->seq(s, &k, &d, first ? R_NEXT : R_PREV, &ex)) w.n++;
  w.rc = q;
  return w;
}

// The descents to the first and the last leaf check each page as a search
// does.  A first child sent to its sibling (keys above the next
// separator), a last child sent to the first leaf (keys below the last
// separator), a child on a lower level sent back to the root (a page met
// twice), a segment's tree sent to another segment's (rows outside the
// segment): each walk from the edge fails instead of starting on the
// wrong page.
TEST(BtBadFile, EdgeDescentsCheckEveryPage) {
  const size_t P = 512;
  Comp c;
  Opts o;
  o.psize = (uint32_t)P;
  int rc;
  DB* db = Open(c, BT_OM_CREATE, o, &rc);
  ASSERT_EQ(rc, 0);
  const int kKeys = 4000;
  for (int i = 1; i <= kKeys; i++) ASSERT_EQ(Put(db, (uint64_t)i, i), 0);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  const std::string img = c.bytes();
  uint32_t root = At<uint32_t>(img, 352);
  auto entries = [&](uint32_t pg) { return (At<uint16_t>(img, pg * P + 16) - 20u) / 2; };
  auto child_at = [&](uint32_t pg, uint32_t i) {
    return pg * P + At<uint16_t>(img, pg * P + 20 + 2 * i) + 4;
  };
  ASSERT_EQ(At<uint32_t>(img, root * P + 12), (uint32_t)P_BINTERNAL);
  uint32_t n = entries(root);
  ASSERT_GE(n, 2u);
  uint32_t mid = At<uint32_t>(img, child_at(root, 0));
  ASSERT_EQ(At<uint32_t>(img, mid * P + 12), (uint32_t)P_BINTERNAL) << "three levels";
  uint32_t m = entries(mid);
  uint32_t leaf0 = At<uint32_t>(img, child_at(mid, 0));
  uint32_t leaf1 = At<uint32_t>(img, child_at(mid, 1));
  uint32_t lastmid = At<uint32_t>(img, child_at(root, n - 1));
  uint32_t lm = entries(lastmid);
  struct Case {
    const char* what;
    size_t at;
    uint32_t to;
    bool first;
  } cases[] = {
      {"first leaf to its sibling", child_at(mid, 0), leaf1, true},
      {"first child of the root to the second", child_at(root, 0), At<uint32_t>(img, child_at(root, 1)), true},
      {"last leaf to the first leaf", child_at(lastmid, lm - 1), leaf0, false},
      {"last child of the root to the first", child_at(root, n - 1), mid, false},
      {"first child of a lower page to the root", child_at(mid, 0), root, true},
      {"last child of a lower page to the root", child_at(lastmid, lm - 1), root, false},
  };
  ASSERT_GE(m, 2u);
  for (bool first : {true, false}) {
    ImageDb g(img, o);
    ASSERT_EQ(g.rc, 0);
    DB* s = g.Segment(1);
    ASSERT_TRUE(s);
    EdgeWalk w = WalkFrom(s, first);
    EXPECT_EQ(w.n, kKeys);
    EXPECT_EQ(w.rc, 1);
    EXPECT_EQ(w.first, first ? 1u : (uint64_t)kKeys);
  }
  for (const Case& cs : cases) {
    std::string b = img;
    Poke<uint32_t>(b, cs.at, cs.to);
    ImageDb h(b, o);
    ASSERT_EQ(h.rc, 0) << cs.what;
    DB* s = h.Segment(1);
    ASSERT_TRUE(s);
    EdgeWalk w = WalkFrom(s, cs.first);
    EXPECT_EQ(w.rc, -1) << cs.what << ": " << w.n << " rows from " << w.first;
  }
  // A segment's tree of another segment, walked from its last row.
  Comp sc;
  Opts so;
  so.psize = (uint32_t)P;
  so.segsize = 100;
  db = Open(sc, BT_OM_CREATE, so, &rc);
  ASSERT_EQ(rc, 0);
  for (int i = 1; i <= 300; i++) ASSERT_EQ(Put(db, (uint64_t)i, i), 0);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  std::string seg = sc.bytes();
  Poke<uint32_t>(seg, 352 + 16, At<uint32_t>(seg, 352));
  ImageDb h(seg, so);
  ASSERT_EQ(h.rc, 0);
  DB* s = h.Segment(101);
  ASSERT_TRUE(s);
  EXPECT_EQ(WalkFrom(s, false).rc, -1);
}

// A segment catalog entry sent to another segment's tree: the segment's
// handle finds rows of another segment and fails instead of answering them.
TEST(BtBadFile, SegmentTreeOfAnotherSegment) {
  Comp c;
  Opts o;
  o.psize = 512;
  o.segsize = 100;
  int rc;
  DB* db = Open(c, BT_OM_CREATE, o, &rc);
  ASSERT_EQ(rc, 0);
  for (int i = 1; i <= 300; i++) ASSERT_EQ(Put(db, (uint64_t)i, i), 0);
  ASSERT_EQ(__bt_close(db, -1, nullptr, 1), 0);
  std::string img = c.bytes();
  auto count = [](const std::string& b, int64_t row, int* rc) {
    ImageDb h(b);
    EXPECT_EQ(h.rc, 0);
    DB* s = h.Segment(row);
    int n = 0;
    DBT k, d;
    int32_t ex;
    int q = s->seq(s, &k, &d, R_FIRST, &ex);
    for (; q == 0; q = s->seq(s, &k, &d, R_NEXT, &ex)) n++;
    *rc = q;
    return n;
  };
  int q = 0;
  for (int64_t row : {1, 101, 201}) {
    EXPECT_EQ(count(img, row, &q), 100) << row;
    EXPECT_EQ(q, 1);
  }
  std::string b = img;
  Poke<uint32_t>(b, 352 + 16, At<uint32_t>(img, 352));
  count(b, 101, &q);
  EXPECT_EQ(q, -1);
  EXPECT_EQ(count(b, 1, &q), 100);
  EXPECT_EQ(q, 1);
}

}  // namespace btfile_test
