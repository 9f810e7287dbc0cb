// Pools of many puddles, whose index finds the puddle that serves a request
// and the puddle that holds a freed block: requests still take the first
// fit in list order (which is not address order), frees merge, a refused
// puddle leaves the pool as it was, zeroed and headered blocks come from
// any puddle, a reset starts again at the first puddle, and the item pools
// of the manager's own records reuse freed items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "tkmix.h"
#include "xm.h"
#include "xmtestutil.h"

namespace xmpidx_test {

using xmtest::ChainsSound;
using xmtest::Expected;
using xmtest::PuddleCount;
using xmtest::Round16;

// Fills a whole 4 KiB puddle but for its last 16 bytes.
constexpr long kFull = 4096 - 16;

struct Pool {
  XMPOOL* p;
  Pool(long isa, long osa, int flags) : p(xmpoolc(isa, osa, flags)) {}
  ~Pool() { xmpoold(p); }
  operator XMPOOL*() const { return p; }
};

// n puddles of 4 KiB, each holding one block of kFull bytes.
std::vector<char*> FullPuddles(XMPOOL* pool, int n) {
  std::vector<char*> blocks;
  for (int i = 0; i < n; i++) blocks.push_back(static_cast<char*>(xmalloc(pool, kFull, 0)));
  return blocks;
}

// A seeded churn of takes, resizes and frees of 1 to 4000 bytes over
// 4 KiB puddles (hundreds of them): every take is the first fit the walk of
// the chains picks.
TEST(PoolIndex, ManyPuddlesTakeTheFirstFitInListOrder) {
  for (int flags : {0, XM_LENHDR}) {
    SCOPED_TRACE(flags);
    Pool pool(0, 4096, flags);
    ASSERT_NE(pool.p, nullptr);
    const long hdr = flags ? 8 : 0;
    struct Block {
      char* p;
      long len;
    };
    std::vector<Block> live;
    uint64_t r = testkit::Mix(testkit::TestSeed(), (uint64_t)flags);
    for (int i = 0; i < 30000; i++) {
      r = testkit::Mix(r);
      const long len = 1 + (long)((r >> 20) % 4000);
      const unsigned pick = (unsigned)(r % 100);
      if (live.empty() || pick < (i < 3000 ? 90u : 45u)) {
        char* want = Expected(pool, Round16(len + hdr));
        char* got = static_cast<char*>(xmalloc(pool, len, 0));
        ASSERT_NE(got, nullptr);
        if (want) {
          ASSERT_EQ(got - hdr, want) << "step " << i << " length " << len;
        }
        memset(got, 0x5A, (size_t)len);
        live.push_back({got, len});
      } else if (pick < 60) {
        Block& b = live[(r >> 8) % live.size()];
        char* p = static_cast<char*>(xmrealc(pool, b.p, b.len, len, 0));
        ASSERT_NE(p, nullptr);
        b = {p, len};
      } else {
        const size_t k = (r >> 8) % live.size();
        xmfree(pool, live[k].p, live[k].len);
        live[k] = live.back();
        live.pop_back();
      }
      if (i % 2000 == 0) {
        ASSERT_TRUE(ChainsSound(pool)) << "step " << i;
      }
    }
    EXPECT_GT(PuddleCount(pool), 100);
    for (const Block& b : live) xmfree(pool, b.p, b.len);
    EXPECT_TRUE(xmtest::AllFree(pool));
  }
}

// Blocks freed in puddles far down the list are found again in list order,
// whatever their addresses; three neighbours freed first, third, second
// become one chunk.
TEST(PoolIndex, TakeAndFreeOrder) {
  Pool pool(0, 4096, 0);
  std::vector<char*> b = FullPuddles(pool, 64);
  ASSERT_EQ(PuddleCount(pool), 64);
  // Each puddle keeps a 16-byte tail: the first puddle's serves.
  char* tiny = static_cast<char*>(xmalloc(pool, 16, 0));
  EXPECT_EQ(tiny, b[0] + kFull);
  for (int k : {50, 10, 30}) xmfree(pool, b[k], kFull);
  for (int k : {10, 30, 50}) {
    char* got = static_cast<char*>(xmalloc(pool, kFull, 0));
    EXPECT_EQ(got, b[k]) << "puddle " << k;
  }
  // The next one needs a new puddle, the 65th.
  char* more = static_cast<char*>(xmalloc(pool, kFull, 0));
  EXPECT_EQ(std::count(b.begin(), b.end(), more), 0);
  EXPECT_EQ(PuddleCount(pool), 65);

  // Three blocks of 1024 in puddle 40, freed first, third, second: one
  // chunk, taken whole by the next request of their size.
  xmfree(pool, b[40], kFull);
  char* p[3];
  for (char*& q : p) q = static_cast<char*>(xmalloc(pool, 1024, 0));
  EXPECT_EQ(p[0], b[40]);
  EXPECT_EQ(p[1], b[40] + 1024);
  EXPECT_EQ(p[2], b[40] + 2048);
  for (int k : {0, 2, 1}) xmfree(pool, p[k], 1024);
  XMPUDL* u = xmtest::PuddleOf(pool, b[40]);
  ASSERT_NE(u, nullptr);
  auto chunks = xmtest::Chunks(u);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].first, b[40]);
  EXPECT_EQ(chunks[0].second, kFull);
  EXPECT_EQ(xmalloc(pool, kFull, 0), b[40]);
  EXPECT_TRUE(ChainsSound(pool));
}

// Under the usage limit a request that needs a new puddle fails and leaves
// the pool as it was; a block freed afterwards serves it.
TEST(PoolIndex, ARefusedPuddleLeavesThePoolAsItWas) {
  XMGCB* g = xminit();
  ASSERT_NE(g, nullptr);
  Pool pool(0, 4096, XM_LENHDR);
  std::vector<char*> b;
  for (int i = 0; i < 40; i++) b.push_back(static_cast<char*>(xmalloc(pool, kFull - 8, 0)));
  const unsigned long saved = g->memsize;
  xmemsize(g->cur_usage + 1024);
  EXPECT_EQ(xmalloc(pool, kFull - 8, 0), nullptr);
  EXPECT_EQ(PuddleCount(pool), 40);
  EXPECT_TRUE(ChainsSound(pool));
  xmfree(pool, b[33], -1);
  EXPECT_EQ(xmalloc(pool, kFull - 8, 0), b[33]);
  EXPECT_EQ(xmalloc(pool, kFull - 8, 0), nullptr);
  xmemsize(saved);
  EXPECT_NE(xmalloc(pool, kFull - 8, 0), nullptr);
  EXPECT_EQ(PuddleCount(pool), 41);
}

// Blocks taken again from chunks freed in later puddles: zeroed when asked,
// with their length in the header.
TEST(PoolIndex, ZeroedAndHeaderedBlocksFromAnyPuddle) {
  Pool pool(0, 4096, XM_LENHDR);
  std::vector<char*> b;
  for (int i = 0; i < 32; i++) {
    char* p = static_cast<char*>(xmalloc(pool, kFull - 8, 0));
    ASSERT_NE(p, nullptr);
    memset(p, 0xAB, kFull - 8);
    b.push_back(p);
  }
  for (int k : {31, 17, 9}) xmfree(pool, b[k], -1);
  for (long len : {100L, 1000L, 2500L, 3000L, 16L}) {
    SCOPED_TRACE(len);
    char* p = static_cast<char*>(xmalloc(pool, len, XM_ZERO));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(std::all_of(p, p + len, [](char c) { return c == 0; }));
    EXPECT_EQ(xmtest::Header(p), Round16(len + 8));
    XMPUDL* u = xmtest::PuddleOf(pool, p);
    ASSERT_NE(u, nullptr);
    EXPECT_TRUE(u == xmtest::PuddleOf(pool, b[9]) || u == xmtest::PuddleOf(pool, b[17]) ||
                u == xmtest::PuddleOf(pool, b[31]));
  }
}

// After a reset, requests fill the puddles again from the first in list
// order, each at its start.
TEST(PoolIndex, ResetStartsAtTheFirstPuddleAgain) {
  Pool pool(0, 4096, 0);
  std::vector<char*> b = FullPuddles(pool, 48);
  std::vector<char*> starts;
  for (XMPUDL* u = pool.p->puddles; u; u = u->next) starts.push_back(u->start);
  for (int k : {3, 40, 7}) xmfree(pool, b[k], kFull);
  ASSERT_EQ(xmpoolr(pool), 0);
  for (size_t k = 0; k < starts.size(); k++) {
    char* got = static_cast<char*>(xmalloc(pool, kFull, 0));
    ASSERT_EQ(got, starts[k]) << "puddle " << k;
  }
  EXPECT_EQ(PuddleCount(pool), 48);
}

// The manager's own records: thousands of pools spread the pool and puddle
// records over many puddles of their item pools; records given back are
// taken again before those pools grow.
TEST(PoolIndex, ItemPoolsReuseFreedRecords) {
  XMGCB* g = xminit();
  ASSERT_NE(g, nullptr);
  std::vector<XMPOOL*> pools;
  for (int i = 0; i < 3000; i++) {
    XMPOOL* p = xmpoolc(1024, 1024, 0);
    ASSERT_NE(p, nullptr);
    pools.push_back(p);
  }
  EXPECT_GT(PuddleCount(&g->poolpool), 10);
  EXPECT_GT(PuddleCount(&g->pudlpool), 10);
  // Spare before: records other work gave back, which may come first.
  const long spare = xmtest::SpareItems(&g->poolpool);
  std::set<XMPOOL*> freed;
  for (size_t i = 0; i < pools.size(); i += 2) {
    freed.insert(pools[i]);
    xmpoold(pools[i]);
  }
  const int poolpages = PuddleCount(&g->poolpool);
  const int pudlpages = PuddleCount(&g->pudlpool);
  std::vector<XMPOOL*> again;
  for (size_t i = 0; i < freed.size(); i++) {
    XMPOOL* p = xmpoolc(1024, 1024, 0);
    ASSERT_NE(p, nullptr);
    again.push_back(p);
  }
  EXPECT_EQ(PuddleCount(&g->poolpool), poolpages);
  EXPECT_EQ(PuddleCount(&g->pudlpool), pudlpages);
  long reused = 0;
  for (XMPOOL* p : again) reused += (long)freed.count(p);
  EXPECT_GE(reused, (long)freed.size() - spare);
  for (XMPOOL* p : again) xmpoold(p);
  for (size_t i = 1; i < pools.size(); i += 2) xmpoold(pools[i]);
}

}  // namespace xmpidx_test
