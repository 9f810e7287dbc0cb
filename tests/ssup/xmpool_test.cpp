// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hs.h"
#include "hsmem.h"
#include "testkit.h"
#include "xm.h"
#include "xmtestutil.h"

namespace xmpool_test {

using xmtest::Chunks;
using xmtest::Header;
using xmtest::PuddleCount;
using xmtest::PuddleOf;
using xmtest::SpareItems;

// A pool deleted when the test ends.
struct Pool {
  XMPOOL* p;
  Pool(long isa, long osa, int flags) : p(xmpoolc(isa, osa, flags)) {}
  ~Pool() { xmpoold(p); }
  operator XMPOOL*() const { return p; }
  XMPOOL* operator->() const { return p; }
};

char* At(void* p) { return static_cast<char*>(p); }

bool AllBytes(const void* p, size_t n, unsigned char v) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; i++)
    if (b[i] != v) return false;
  return true;
}

TEST(XmStart, BuiltinPoolsAfterStart) {
  XMGCB* g = xminit();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(xminit(), g);
  EXPECT_EQ(g->initialized, 1);
  EXPECT_EQ(g->pagesize, 1024);
  EXPECT_EQ(memcmp(g->pudlpool.tag, "PUDL", 4), 0);
  EXPECT_EQ(memcmp(g->poolpool.tag, "POOH", 4), 0);
  EXPECT_EQ(memcmp(g->supvpool.tag, "SUPV", 4), 0);
  EXPECT_EQ(g->supvpool.flags, XM_LENHDR);
  EXPECT_EQ(g->supvpool.osa, 1048576);
  EXPECT_EQ(g->pudlpool.size, (long)sizeof(XMPUDL));
  EXPECT_EQ(g->poolpool.size, (long)sizeof(XMPOOL));
  // The first page of the puddle records describes itself.
  XMPUDL* self = g->pudlpool.puddles;
  EXPECT_EQ(reinterpret_cast<char*>(self), self->start);
  EXPECT_EQ(self->end - self->start, 32768);
  ASSERT_NE(g->defpool, nullptr);
  EXPECT_EQ(memcmp(g->defpool->tag, "POOL", 4), 0);
  EXPECT_EQ(g->defpool->flags, XM_LENHDR);
  EXPECT_EQ(g->defpool->isa, 8192);
  EXPECT_EQ(g->defpool->osa, 4096);
  EXPECT_GT(g->memsize, 0UL);
  EXPECT_EQ(g->memsize, g->max_memsize);
}

// Ending the manager frees every block, pool record and puddle record it
// holds, so the end and the restart run in a child process and the pools of
// the rest of the program stay sound.  The child names what went wrong on
// standard error and exits with 1.
TEST(XmStart, HangsInHostSupportBlockAndRestartsAfterTerm) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto termAndRestart = [] {
    std::string bad;
    auto want = [&bad](bool ok, const char* what) {
      if (!ok) bad += std::string(what) + "\n";
    };
    HS_GCB local{};
    HSGCB = &local;
    XMGCB* g = xminit();
    want(g != nullptr, "no manager");
    want(local.xmgcb == g, "the manager is not hung in the host-support block");
    xmterm(g);
    want(local.xmgcb == nullptr, "the end leaves the manager hung in the block");
    // A request after the end starts a new manager.
    void* p = xmalloc(XM_SUPV_POOL, 40, 0);
    want(p != nullptr, "no block after the end");
    want(local.xmgcb != nullptr && local.xmgcb == xminit(), "the new manager is not hung in the block");
    if (p) {
      want(Header(p) == 48, "the block's header does not hold 48");
      xmfree(XM_SUPV_POOL, p, -1);
    }
    fputs(bad.c_str(), stderr);
    _exit(bad.empty() ? 0 : 1);
  };
  EXPECT_EXIT(termAndRestart(), ::testing::ExitedWithCode(0), "");
}

TEST(XmAlloc, SupervisorPoolHeaderOfOneByte) {
  void* p = xmalloc(XM_SUPV_POOL, 1, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Header(p), 16);
  XMPUDL* u = PuddleOf(&xminit()->supvpool, p);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ((At(p) - 8 - u->start) % 16, 0);
  xmfree(XM_SUPV_POOL, p, 1);
}

TEST(XmAlloc, HeaderPoolArithmetic) {
  // A pool shaped like the supervisor pool, so that addresses are known.
  Pool pool(65536, 1048576, XM_LENHDR);
  ASSERT_NE(pool.p, nullptr);
  XMPUDL* u = pool->puddles;
  char* p1 = At(xmalloc(pool, 1, 0));
  EXPECT_EQ(p1, u->start + 8);
  EXPECT_EQ(Header(p1), 16);
  EXPECT_EQ(u->hwmark, u->start + 16);
  struct Case {
    long len;
    long size;
  };
  const Case cases[] = {{8, 16}, {9, 32}, {24, 32}, {100, 112}, {1000, 1008}};
  for (const Case& c : cases) {
    char* before = u->hwmark;
    char* p = At(xmalloc(pool, c.len, 0));
    EXPECT_EQ(p, before + 8) << c.len;
    EXPECT_EQ(Header(p), c.size) << c.len;
  }
}

TEST(XmAlloc, HandleMinusOneWithoutThreadBlockUsesDefaultPool) {
  ASSERT_EQ(vvxmpid(), nullptr);
  void* p = xmalloc(XM_THREAD_POOL, 10, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_NE(PuddleOf(xminit()->defpool, p), nullptr);
  EXPECT_EQ(Header(p), 32);
  xmfree(XM_THREAD_POOL, p, 10);
}

TEST(XmAlloc, LengthZeroIsAddressOneAndNoBlock) {
  Pool pool(4096, 4096, 0);
  EXPECT_EQ(xmalloc(pool, 0, 0), XM_NOBLOCK);
  EXPECT_EQ(xmalloc(nullptr, 10, 0), nullptr);
  EXPECT_EQ(xmalloc(pool, -5, 0), nullptr);
  char* mark = pool->puddles->hwmark;
  xmfree(pool, XM_NOBLOCK, 0);
  xmfree(pool, nullptr, 10);
  EXPECT_TRUE(Chunks(pool->puddles).empty());
  void* p = xmrealc(pool, XM_NOBLOCK, 0, 100, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p, mark);
  EXPECT_EQ(xmrealc(pool, p, 100, 0, 0), XM_NOBLOCK);
  auto chunks = Chunks(pool->puddles);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], std::make_pair(At(p), 112L));
}

TEST(XmAlloc, ZeroFlagZeroesReusedMemory) {
  Pool pool(4096, 4096, 0);
  char* a = At(xmalloc(pool, 64, 0));
  memset(a, 0xEE, 64);
  xmfree(pool, a, 64);
  char* b = At(xmalloc(pool, 64, XM_ZERO));
  EXPECT_EQ(b, a);
  EXPECT_TRUE(AllBytes(b, 64, 0));
  // A pool made with the flag zeroes every block.
  Pool zpool(4096, 4096, XM_ZERO);
  char* c = At(xmalloc(zpool, 48, 0));
  memset(c, 0xEE, 48);
  xmfree(zpool, c, 48);
  EXPECT_TRUE(AllBytes(xmalloc(zpool, 48, 0), 48, 0));
}

TEST(XmAlloc, NewPuddleIsRequestRoundedToOsa) {
  Pool pool(1024, 1024, 0);
  ASSERT_EQ(PuddleCount(pool), 1);
  void* p = xmalloc(pool, 3000, 0);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(PuddleCount(pool), 2);
  XMPUDL* u = pool->puddles->next;
  EXPECT_EQ(u->start, At(p));
  EXPECT_EQ(u->end - u->start, 3072);
  EXPECT_EQ(pool->puddles->flags & XM_PUDL_INITIAL, XM_PUDL_INITIAL);
  EXPECT_EQ(u->flags & XM_PUDL_INITIAL, 0);
}

TEST(XmAlloc, OsaZeroExhausts) {
  Pool pool(1024, 0, 0);
  std::vector<void*> blocks;
  for (int i = 0; i < 16; i++) {
    blocks.push_back(xmalloc(pool, 64, 0));
    ASSERT_NE(blocks.back(), nullptr) << i;
  }
  EXPECT_EQ(xmalloc(pool, 1, 0), nullptr);
  EXPECT_EQ(PuddleCount(pool), 1);
  xmfree(pool, blocks[3], 64);
  EXPECT_EQ(xmalloc(pool, 64, 0), blocks[3]);
}

TEST(XmAlloc, LastChunkServesTogetherWithTheTail) {
  Pool pool(1024, 0, 0);
  char* a = At(xmalloc(pool, 512, 0));
  char* b = At(xmalloc(pool, 256, 0));
  xmfree(pool, b, 256);
  // 256 free + 256 untouched: a 384-byte request starts at the chunk.
  char* c = At(xmalloc(pool, 384, 0));
  EXPECT_EQ(c, b);
  EXPECT_EQ(pool->puddles->hwmark, b + 384);
  EXPECT_TRUE(Chunks(pool->puddles).empty());
  (void)a;
}

TEST(XmFree, FirstThirdSecondMergeIntoOneChunk) {
  Pool pool(4096, 4096, 0);
  char* a = At(xmalloc(pool, 32, 0));
  char* b = At(xmalloc(pool, 32, 0));
  char* c = At(xmalloc(pool, 32, 0));
  char* d = At(xmalloc(pool, 32, 0));
  ASSERT_EQ(b, a + 32);
  ASSERT_EQ(c, b + 32);
  xmfree(pool, a, 32);
  xmfree(pool, c, 32);
  EXPECT_EQ(Chunks(pool->puddles).size(), 2u);
  xmfree(pool, b, 32);
  auto chunks = Chunks(pool->puddles);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], std::make_pair(a, 96L));
  // Freed space stays in the chain even next to the untouched tail.
  xmfree(pool, d, 32);
  chunks = Chunks(pool->puddles);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], std::make_pair(a, 128L));
  EXPECT_EQ(pool->puddles->hwmark, a + 128);
}

TEST(XmFree, HeaderPoolReadsSizeFromHeaderWhateverLength) {
  Pool pool(4096, 4096, XM_LENHDR);
  char* a = At(xmalloc(pool, 100, 0));
  xmfree(pool, a, 7);
  auto chunks = Chunks(pool->puddles);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], std::make_pair(a - 8, 112L));
  // In a pool without the flag, length -1 reads the header of a block
  // asked with one.
  Pool plain(4096, 4096, 0);
  char* b = At(xmalloc(plain, 20, XM_LENHDR));
  EXPECT_EQ(Header(b), 32);
  xmfree(plain, b, -1);
  chunks = Chunks(plain->puddles);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], std::make_pair(b - 8, 32L));
}

TEST(XmFree, DoubleAndWrongFreesAreReportedAndNeverLinkedTwice) {
  Pool pool(4096, 4096, 0);
  char* a = At(xmalloc(pool, 64, 0));
  char* b = At(xmalloc(pool, 64, 0));
  char* c = At(xmalloc(pool, 64, 0));
  xmalloc(pool, 64, 0);
  xmfree(pool, b, 64);
  xmfree(pool, a, 64);  // merges: a's chunk now covers b

  struct Case {
    const char* what;
    char* addr;
    long len;
  };
  const Case cases[] = {
      {"the chunk's start again", a, 64},
      {"a block inside a chunk", b, 64},
      {"a block reaching into a chunk", c - 16, 32},
      {"a block past what was handed out", pool->puddles->hwmark - 16, 64},
  };
  for (const Case& k : cases) {
    testing::internal::CaptureStderr();
    xmfree(pool, k.addr, k.len);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "xmfree() ERROR: free chain overlap detected!") << k.what;
    auto chunks = Chunks(pool->puddles);
    ASSERT_EQ(chunks.size(), 1u) << k.what;
    EXPECT_EQ(chunks[0], std::make_pair(a, 128L)) << k.what;
  }
  // A block in no puddle of the pool is ignored quietly.
  char outside[64];
  testing::internal::CaptureStderr();
  xmfree(pool, outside, 64);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(xmtest::ChainsSound(pool));
}

TEST(XmFree, DoubleFreeOfAHeaderBlockMergedIntoItsNeighbour) {
  Pool pool(4096, 4096, XM_LENHDR);
  char* a = At(xmalloc(pool, 40, 0));
  char* b = At(xmalloc(pool, 40, 0));
  xmalloc(pool, 40, 0);
  xmfree(pool, a, -1);
  xmfree(pool, b, -1);
  testing::internal::CaptureStderr();
  xmfree(pool, b, -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "xmfree() ERROR: free chain overlap detected!");
  auto chunks = Chunks(pool->puddles);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], std::make_pair(a - 8, 96L));
}

TEST(XmFree, StaleFreeAfterResetIsReported) {
  Pool pool(4096, 4096, 0);
  char* a = At(xmalloc(pool, 64, 0));
  ASSERT_EQ(xmpoolr(pool), 0);
  testing::internal::CaptureStderr();
  xmfree(pool, a, 64);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "xmfree() ERROR: free chain overlap detected!");
  EXPECT_TRUE(Chunks(pool->puddles).empty());
}

TEST(XmFreeDeath, SizeZeroStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The report goes to standard output: route it to standard error.
  auto freeZeroLength = [] {
    dup2(2, 1);
    XMPOOL* pool = xmpoolc(4096, 4096, 0);
    xmfree(pool, xmalloc(pool, 16, 0), 0);
  };
  EXPECT_DEATH(freeZeroLength(), "BAD LEN \\*\\*\\*\\*\nBAD LEB \\*\\*\\*\\*\n");
  auto freeZeroHeader = [] {
    dup2(2, 1);
    XMPOOL* pool = xmpoolc(4096, 4096, XM_LENHDR);
    long* p = static_cast<long*>(xmalloc(pool, 16, 0));
    p[-1] = 0;
    xmfree(pool, p, -1);
  };
  EXPECT_DEATH(freeZeroHeader(), "BAD LEN \\*\\*\\*\\*\nBAD LEB \\*\\*\\*\\*\n");
}

TEST(XmRealc, HeaderBlockGrowsAndShrinksAsPinned) {
  Pool pool(65536, 1048576, XM_LENHDR);
  XMPUDL* u = pool->puddles;
  char* p = At(xmalloc(pool, 100, 0));
  EXPECT_EQ(Header(p), 112);
  memset(p, 0xAB, 100);
  // The last block of the puddle grows by moving only hwmark.
  char* q = At(xmrealc(pool, p, 100, 101, 0));
  EXPECT_EQ(q, p);
  EXPECT_EQ(Header(p), 176);
  EXPECT_EQ(u->hwmark, p - 8 + 176);
  EXPECT_TRUE(Chunks(u).empty());
  EXPECT_TRUE(AllBytes(p, 100, 0xAB));

  // Shrinking by 64 or more cuts the block and frees the tail.
  q = At(xmrealc(pool, p, 101, 20, 0));
  EXPECT_EQ(q, p);
  EXPECT_EQ(Header(p), 32);
  auto chunks = Chunks(u);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], std::make_pair(p - 8 + 32, 144L));
  EXPECT_TRUE(AllBytes(p, 20, 0xAB));
}

TEST(XmRealc, ShrinkByLessThan64KeepsSizeAndZeroesTheTail) {
  Pool pool(65536, 1048576, XM_LENHDR);
  char* p = At(xmalloc(pool, 100, 0));
  memset(p, 0xAB, 104);
  char* q = At(xmrealc(pool, p, 100, 60, 0));
  EXPECT_EQ(q, p);
  EXPECT_EQ(Header(p), 112);
  EXPECT_TRUE(AllBytes(p, 60, 0xAB));
  EXPECT_TRUE(AllBytes(p + 60, 104 - 60, 0));
  EXPECT_TRUE(Chunks(pool->puddles).empty());
}

TEST(XmRealc, GrowsIntoTheFreeChunkAfterTheBlock) {
  Pool pool(4096, 4096, 0);
  char* a = At(xmalloc(pool, 64, 0));
  char* b = At(xmalloc(pool, 128, 0));
  char* c = At(xmalloc(pool, 64, 0));
  memset(a, 0x5A, 64);
  xmfree(pool, b, 128);
  // Split: 80 of the 128 free bytes are taken, 48 stay in the chain.
  EXPECT_EQ(xmrealc(pool, a, 64, 144, 0), a);
  auto chunks = Chunks(pool->puddles);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], std::make_pair(a + 144, 48L));
  // Exact fit: the chunk is unlinked; added bytes zeroed on request.
  memset(a, 0x5A, 144);
  EXPECT_EQ(xmrealc(pool, a, 144, 192, XM_ZERO), a);
  EXPECT_TRUE(Chunks(pool->puddles).empty());
  EXPECT_TRUE(AllBytes(a, 144, 0x5A));
  EXPECT_TRUE(AllBytes(a + 144, 48, 0));
  (void)c;
}

TEST(XmRealc, MovesWhenItCannotGrowInPlace) {
  Pool pool(4096, 4096, 0);
  char* a = At(xmalloc(pool, 64, 0));
  char* b = At(xmalloc(pool, 64, 0));
  memset(a, 0x33, 64);
  // With XM_INPLACE the block stays and the answer is null.
  EXPECT_EQ(xmrealc(pool, a, 64, 200, XM_INPLACE), nullptr);
  EXPECT_TRUE(AllBytes(a, 64, 0x33));
  char* n = At(xmrealc(pool, a, 64, 200, 0));
  ASSERT_NE(n, nullptr);
  EXPECT_NE(n, a);
  EXPECT_TRUE(AllBytes(n, 64, 0x33));
  auto chunks = Chunks(pool->puddles);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], std::make_pair(a, 64L));
  (void)b;
}

TEST(XmRealc, OnlyVariableSizePoolsResize) {
  Pool markrel(4096, 4096, XM_MARKREL);
  void* p = xmalloc(markrel, 32, 0);
  EXPECT_EQ(xmrealc(markrel, p, 32, 64, 0), nullptr);
  XMGCB* g = xminit();
  void* item = xmgitem(&g->poolpool);
  EXPECT_EQ(xmrealc(&g->poolpool, item, 8, 16, 0), nullptr);
  xmpitem(&g->poolpool, item);
}

TEST(XmMarkRelease, FreeDoesNothingAndResetGivesFirstAddressAgain) {
  Pool pool(4096, 4096, XM_MARKREL);
  EXPECT_EQ(pool->type, XM_TYPE_MARKREL);
  char* a = At(xmalloc(pool, 10, 0));
  char* b = At(xmalloc(pool, 10, 0));
  EXPECT_EQ(b, a + 16);  // rounded to 8, no header
  xmfree(pool, b, 10);
  char* c = At(xmalloc(pool, 10, 0));
  EXPECT_EQ(c, b + 16);
  EXPECT_EQ(xmpoolr(pool), 0);
  EXPECT_EQ(xmalloc(pool, 10, 0), a);
  EXPECT_EQ(xmpoolr(nullptr), XM_RC_NOPOOL);
}

TEST(XmMarkRelease, PuddleThatServesMovesToTheHead) {
  Pool pool(1024, 1024, XM_MARKREL);
  char* first = pool->puddles->start;
  xmalloc(pool, 1000, 0);
  char* big = At(xmalloc(pool, 2000, 0));  // a new puddle of 2048, at the head
  ASSERT_EQ(PuddleCount(pool), 2);
  EXPECT_EQ(pool->puddles->start, big);
  // 48 bytes left in the head; 24 in the old puddle serve a 24-byte request
  // only after the head is too small, and that puddle moves to the head.
  xmalloc(pool, 48, 0);
  char* small = At(xmalloc(pool, 24, 0));
  EXPECT_EQ(small, first + 1000);
  EXPECT_EQ(pool->puddles->start, first);
}

TEST(XmItems, FixedSizePoolHandsOutWholeItems) {
  XMGCB* g = xminit();
  XMPOOL* pp = &g->poolpool;
  int puddles = PuddleCount(pp);
  // Items given back by earlier work go out first.  Beyond them, one item
  // more than a page holds makes the pool grow twice, by 16384 bytes each.
  const long n = SpareItems(pp) + pp->osa / pp->size + 1;
  std::vector<char*> items;
  for (long i = 0; i < n; i++) {
    items.push_back(At(xmgitem(pp)));
    ASSERT_NE(items.back(), nullptr);
    memset(items.back(), i & 0xFF, sizeof(XMPOOL));
  }
  EXPECT_EQ(PuddleCount(pp), puddles + 2);
  for (XMPUDL* u = pp->puddles->next; u; u = u->next) EXPECT_EQ(u->end - u->start, 16384);
  std::vector<char*> sorted = items;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 1; i < sorted.size(); i++) EXPECT_GE(sorted[i] - sorted[i - 1], (long)sizeof(XMPOOL));
  for (long i = 0; i < n; i++) EXPECT_TRUE(AllBytes(items[i], sizeof(XMPOOL), i & 0xFF)) << i;

  // Given back, an item keeps its first word; the last one given back in
  // the first puddle that holds any is the next one out.
  XMPUDL* first = nullptr;
  for (XMPUDL* u = pp->puddles; u && !first; u = u->next)
    for (char* it : items)
      if (PuddleOf(pp, it) == u) first = u;
  ASSERT_NE(first, nullptr);
  char* lastInFirst = nullptr;
  for (char* it : items)
    if (PuddleOf(pp, it) == first) lastInFirst = it;
  for (char* it : items) xmpitem(pp, it);
  EXPECT_TRUE(AllBytes(items.back(), 8, (n - 1) & 0xFF));
  void* again = xmgitem(pp);
  EXPECT_EQ(again, lastInFirst);
  xmpitem(pp, again);

  // xmalloc on a fixed-size pool gives one item, never more than one.
  void* one = xmalloc(pp, 8, 0);
  EXPECT_NE(one, nullptr);
  EXPECT_EQ(xmalloc(pp, (long)sizeof(XMPOOL) + 1, 0), nullptr);
  xmfree(pp, one, 8);
}

TEST(XmPools, DeleteGivesPageMemoryBack) {
  XMGCB* g = xminit();
  // Warm the record pools so that their growth does not count below: a
  // pool record, and the four puddle records the pool below uses.
  xmpoold(xmpoolc(1024, 1024, 0));
  void* recs[4];
  for (void*& r : recs) ASSERT_NE(r = xmgitem(&g->pudlpool), nullptr);
  for (void* r : recs) xmpitem(&g->pudlpool, r);
  unsigned long before = g->cur_usage;
  XMPOOL* pool = xmpoolc(8192, 4096, 0);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(g->cur_usage, before + 8192);
  for (int i = 0; i < 20; i++) ASSERT_NE(xmalloc(pool, 1000, 0), nullptr);
  EXPECT_GT(g->cur_usage, before + 8192);
  EXPECT_GE(g->max_usage, g->cur_usage);
  bool chained = false;
  for (XMPOOL* q = g->poolchain; q; q = q->next) chained |= q == pool;
  EXPECT_TRUE(chained);
  xmpoold(pool);
  EXPECT_EQ(g->cur_usage, before);
  for (XMPOOL* q = g->poolchain; q; q = q->next) EXPECT_NE(q, pool);
  // The built-in pools are not deleted this way.
  xmpoold(XM_SUPV_POOL);
  xmpoold(XM_THREAD_POOL);
  EXPECT_NE(xmalloc(XM_SUPV_POOL, 8, 0), nullptr);
  EXPECT_NE(g->defpool->puddles, nullptr);
}

TEST(XmPools, PuddleRecordsGrowBySelfDescribingPages) {
  XMGCB* g = xminit();
  XMPOOL* pp = &g->pudlpool;
  Pool pool(0, 1024, 0);
  ASSERT_NE(pool.p, nullptr);
  int pages = PuddleCount(pp);
  // Every 1000-byte block takes a puddle of its own.  Records given back by
  // earlier work go out first; a new record page gives one record less than
  // it has slots, its first slot describing the page.  One page's worth
  // beyond the spare ones makes the record pool grow twice.
  const long n = SpareItems(pp) + pp->osa / pp->size;
  for (long i = 0; i < n; i++) ASSERT_NE(xmalloc(pool, 1000, 0), nullptr) << i;
  EXPECT_EQ(PuddleCount(pool), n);
  ASSERT_EQ(PuddleCount(pp), pages + 2);
  XMPUDL* page = pp->puddles;
  for (int i = 0; i < pages; i++) page = page->next;
  XMPUDL* last = nullptr;
  for (; page; page = page->next) {
    EXPECT_EQ(reinterpret_cast<char*>(page), page->start);
    EXPECT_EQ(page->end - page->start, 16384);
    EXPECT_EQ(page->pool, pp);
    last = page;
  }
  // The newest puddle is described by the second slot of the newest page.
  XMPUDL* newest = pool->puddles;
  while (newest->next) newest = newest->next;
  EXPECT_EQ(newest, last + 1);
}

TEST(XmPools, PageMemoryCountsAgainstTheLimit) {
  XMGCB* g = xminit();
  unsigned long before = g->cur_usage;
  int zeroed = 1;
  char* p = At(xmgpage(5000, &zeroed));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllBytes(p, 5000, 0));
  EXPECT_EQ(g->cur_usage, before + 5000);
  EXPECT_GE(g->max_usage, before + 5000);
  unsigned long saved = g->memsize;
  xmemsize(g->cur_usage + 100);
  EXPECT_EQ(xmgpage(101, nullptr), nullptr);
  void* q = xmgpage(100, nullptr);
  EXPECT_NE(q, nullptr);
  xmppage(q, 100);
  xmemsize(saved);
  xmppage(p, 5000);
  EXPECT_EQ(g->cur_usage, before);
}

TEST(XmPools, UsageLimitRefusesLargePuddles) {
  XMGCB* g = xminit();
  unsigned long saved = g->memsize;
  ASSERT_EQ(xmemsize(g->cur_usage + (1UL << 20)), 0);
  {
    Pool pool(0, 1024, 0);
    EXPECT_EQ(PuddleCount(pool), 0);
    EXPECT_EQ(xmalloc(pool, 2L << 20, 0), nullptr);
    EXPECT_EQ(PuddleCount(pool), 0);
    EXPECT_NE(xmalloc(pool, 256L << 10, 0), nullptr);
    EXPECT_NE(xmalloc(pool, 256L << 10, 0), nullptr);
    EXPECT_EQ(xmalloc(pool, 600L << 10, 0), nullptr);
    EXPECT_NE(xmalloc(pool, 1000, 0), nullptr);
  }
  xmemsize(saved);
}

TEST(XmPools, CreateFailsBeyondTheLimit) {
  XMGCB* g = xminit();
  xmpoold(xmpoolc(1024, 1024, 0));
  unsigned long saved = g->memsize;
  xmemsize(g->cur_usage + 4096);
  XMPOOL* pid = XM_SUPV_POOL;
  EXPECT_EQ(xmpcfxd(&pid, 0, 8192, 1024, 0, 0), XM_RC_POOLFAIL);
  EXPECT_EQ(pid, nullptr);
  EXPECT_EQ(xmpoolc(8192, 1024, 0), nullptr);
  EXPECT_EQ(xmpcfxd(&pid, 0, 2048, 1024, 0, 0), 0);
  ASSERT_NE(pid, nullptr);
  EXPECT_EQ(pid->isa, 2048);
  xmpoold(pid);
  xmemsize(saved);
}

TEST(XmPools, SizesRoundToTheManagerPage) {
  Pool pool(1500, 3000, 0);
  EXPECT_EQ(pool->isa, 2048);
  EXPECT_EQ(pool->osa, 3072);
  EXPECT_EQ(pool->puddles->end - pool->puddles->start, 2048);
  EXPECT_EQ(pool->type, XM_TYPE_VAR);
}

TEST(XmPools, ExmemexGivesZeroedHeaderBlocks) {
  char* p = At(xmemex(50));
  EXPECT_EQ(Header(p), 64);
  EXPECT_TRUE(AllBytes(p, 50, 0));
  xmfree(XM_THREAD_POOL, p, -1);
}

// Contiguous mapped puddles become one, so that large blocks can span them.
TEST(XmPuddles, ContiguousMappedMemoryMerges) {
  hsmemsetmode(1);
  const long s = 65536;
  char* mem = static_cast<char*>(mmap(nullptr, 4 * s, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(mem, MAP_FAILED);
  memset(mem, 0xEE, s);  // the first half is not zero
  XMPOOL* pool = xmpoolc(0, 1024, XM_PAGEMEM);
  XMPUDL* u = xmlinkpudl(pool, mem, s, 0);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->flags & XM_PUDL_ZERO, 0);
  char* a = At(xmalloc(pool, 1000, 0));
  EXPECT_EQ(a, mem);
  // The second half continues the puddle: merged, the old tail zeroed.
  EXPECT_EQ(xmlinkpudl(pool, mem + s, s, 1), u);
  EXPECT_EQ(PuddleCount(pool), 1);
  EXPECT_EQ(u->end, mem + 2 * s);
  EXPECT_EQ(u->flags & XM_PUDL_ZERO, XM_PUDL_ZERO);
  char* big = At(xmalloc(pool, s + 1000, 0));
  EXPECT_EQ(big, a + 1008);
  EXPECT_TRUE(AllBytes(big, s + 1000, 0));

  // The zero bit after a merge into a used-up puddle: cleared by memory not
  // known to be zero, set by zeroed memory.
  ASSERT_NE(xmalloc(pool, u->end - u->hwmark, 0), nullptr);
  ASSERT_EQ(u->hwmark, u->end);
  EXPECT_EQ(xmlinkpudl(pool, mem + 2 * s, s, 0), u);
  EXPECT_EQ(u->flags & XM_PUDL_ZERO, 0);
  ASSERT_NE(xmalloc(pool, s, 0), nullptr);
  EXPECT_EQ(xmlinkpudl(pool, mem + 3 * s, s, 1), u);
  EXPECT_EQ(u->flags & XM_PUDL_ZERO, XM_PUDL_ZERO);
  EXPECT_EQ(PuddleCount(pool), 1);
  EXPECT_EQ(u->end, mem + 4 * s);
  xmpoold(pool);  // unmaps all four pieces
  hsmemsetmode(-1);
}

TEST(XmPuddles, PageAndCodeMemoryPools) {
  struct Case {
    int flags;
    int mode;
  };
  const Case cases[] = {{XM_PAGEMEM, 0}, {XM_PAGEMEM, 1}, {XM_CODEMEM, 1}, {XM_PAGEMEM | XM_ZERO, 0}};
  for (const Case& c : cases) {
    hsmemsetmode(c.mode);
    XMGCB* g = xminit();
    unsigned long usage = g->cur_usage;
    XMPOOL* pool = xmpoolc(4096, 8192, c.flags);
    ASSERT_NE(pool, nullptr) << c.flags;
    EXPECT_EQ(g->cur_usage, usage) << "outside the usage limit";
    bool zeroed = c.mode > 0 || (c.flags & XM_ZERO);
    EXPECT_EQ((pool->puddles->flags & XM_PUDL_ZERO) != 0, zeroed) << c.flags;
    char* p = At(xmalloc(pool, 10000, 0));
    ASSERT_NE(p, nullptr);
    memset(p, 1, 10000);
    xmpoold(pool);
  }
  hsmemsetmode(-1);
}

TEST(XmThreads, ThreadsShareTheSupervisorPool) {
  auto work = [](int id, bool* ok) {
    std::vector<std::pair<unsigned char*, long>> mine;
    *ok = true;
    for (int i = 0; i < 2000; i++) {
      long len = 1 + (i * 37 + id * 11) % 300;
      unsigned char* p = static_cast<unsigned char*>(xmalloc(XM_SUPV_POOL, len, 0));
      if (!p) {
        *ok = false;
        return;
      }
      memset(p, id, len);
      mine.emplace_back(p, len);
      if (i % 3 == 2) {
        auto [q, qlen] = mine[mine.size() / 2];
        *ok &= AllBytes(q, qlen, id);
        xmfree(XM_SUPV_POOL, q, qlen);
        mine.erase(mine.begin() + mine.size() / 2);
      }
    }
    for (auto [q, qlen] : mine) {
      *ok &= AllBytes(q, qlen, id);
      xmfree(XM_SUPV_POOL, q, qlen);
    }
  };
  xminit();
  bool ok[4];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) threads.emplace_back(work, t + 1, &ok[t]);
  for (auto& t : threads) t.join();
  for (bool b : ok) EXPECT_TRUE(b);
  EXPECT_TRUE(xmtest::ChainsSound(&xminit()->supvpool));
  EXPECT_EQ(xminit()->supvpool.selflocked, 0);
  EXPECT_EQ(xminit()->supvpool.ptid, 0);
}

// More threads than processors on one pool: holders are put off the
// processor while they hold its lock, so the others spin out and sleep.
// Every thread gets through (no sleeper is left without a wake-up), no
// block is handed out twice, and the lock ends free with nobody counted
// as spinning or asleep.
TEST(XmThreads, ContendedPoolLeavesNoSleeperBehind) {
  XMPOOL* pool = xmpoolc(65536, 65536, 0);
  ASSERT_NE(pool, nullptr);
  const int nthreads = 3 * (int)std::max(2u, std::thread::hardware_concurrency());
  auto work = [pool](int id, bool* ok) {
    std::vector<std::pair<unsigned char*, long>> mine;
    *ok = true;
    for (int i = 0; i < 3000; i++) {
      if (mine.size() < 8 || (i * 7 + id) % 3 != 0) {
        long len = 1 + (i * 53 + id * 29) % 700;
        unsigned char* p = static_cast<unsigned char*>(xmalloc(pool, len, 0));
        if (!p) {
          *ok = false;
          return;
        }
        memset(p, id, len);
        mine.emplace_back(p, len);
      }
      if (mine.size() >= 8) {
        size_t k = (size_t)(i % (int)mine.size());
        auto [q, qlen] = mine[k];
        *ok &= AllBytes(q, qlen, id);
        xmfree(pool, q, qlen);
        mine.erase(mine.begin() + (long)k);
      }
    }
    for (auto [q, qlen] : mine) {
      *ok &= AllBytes(q, qlen, id);
      xmfree(pool, q, qlen);
    }
  };
  std::vector<char> ok((size_t)nthreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < nthreads; t++)
    threads.emplace_back([&work, &ok, t] {
      bool b = false;
      work(t % 250 + 1, &b);
      ok[(size_t)t] = b;
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < nthreads; t++) EXPECT_TRUE(ok[(size_t)t]) << "thread " << t;
  EXPECT_TRUE(xmtest::ChainsSound(pool));
  EXPECT_TRUE(xmtest::AllFree(pool));
  EXPECT_EQ(pool->plock.state, 0);
  EXPECT_EQ(pool->plock.spinning, 0);
  EXPECT_EQ(pool->plock.sleeping, 0);
  EXPECT_EQ(pool->selflocked, 0);
  EXPECT_EQ(pool->ptid, 0);
  xmpoold(pool);
}

#if defined(__SANITIZE_ADDRESS__)

// Pools keep their free chunks and untouched tails poisoned, so a use after
// free inside a pool is caught like one on the heap.
TEST(XmSanitizerDeath, UseOfFreedOrUntouchedPoolMemoryIsCaught) {
  if (!testkit::ModulesUnderAddressSanitizer()) GTEST_SKIP() << "the pools are not built with AddressSanitizer here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto useAfterFree = [] {
    XMPOOL* pool = xmpoolc(4096, 4096, 0);
    char* a = static_cast<char*>(xmalloc(pool, 64, 0));
    xmalloc(pool, 64, 0);
    xmfree(pool, a, 64);
    *static_cast<volatile char*>(a + 32) = 1;
  };
  EXPECT_DEATH(useAfterFree(), "use-after-poison");
  auto pastTheBlock = [] {
    XMPOOL* pool = xmpoolc(4096, 4096, XM_MARKREL);
    char* a = static_cast<char*>(xmalloc(pool, 64, 0));
    *static_cast<volatile char*>(a + 64) = 1;
  };
  EXPECT_DEATH(pastTheBlock(), "use-after-poison");
}

#endif

}  // namespace xmpool_test
