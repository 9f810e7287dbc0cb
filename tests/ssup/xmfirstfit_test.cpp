// First fit, as the free chains define it: a seeded run of allocations,
// resizes and frees in variable-size pools, where every allocation must
// return the block that a walk of the chains picks (the lowest chunk that is
// large enough, in puddle order; else the last chunk together with the
// untouched tail; else the tail), and every free must leave the chains
// sorted and merged.  The pools find these without walking the chains, so
// this pins the two to each other.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <random>
#include <vector>

#include "hsmem.h"
#include "xm.h"
#include "xmtestutil.h"

namespace xmfirstfit_test {

using xmtest::ChainsSound;
using xmtest::Expected;
using xmtest::PuddleCount;
using xmtest::Round16;

struct Block {
  char* p;
  long len;
};

class FirstFit : public ::testing::TestWithParam<int> {};

TEST_P(FirstFit, EveryAllocationIsTheChainsFirstFit) {
  const int flags = GetParam();
  XMPOOL* pool = xmpoolc(16384, 8192, flags);
  ASSERT_NE(pool, nullptr);
  std::mt19937 rng(20261213);
  std::vector<Block> live;
  for (int step = 0; step < 20000; step++) {
    unsigned r = rng();
    if (live.empty() || r % 100 < 45) {
      // Small blocks mostly, some large enough to need a new puddle.
      long len = r % 100 < 90 ? 1 + (long)(rng() % 300) : 300 + (long)(rng() % 9000);
      long sz = Round16(len + ((flags & XM_LENHDR) ? 8 : 0));
      char* want = Expected(pool, sz);
      char* got = static_cast<char*>(xmalloc(pool, len, 0));
      ASSERT_NE(got, nullptr);
      char* start = (flags & XM_LENHDR) ? got - 8 : got;
      if (want) {
        ASSERT_EQ(start, want) << "step " << step << " size " << sz;
      }
      live.push_back({got, len});
    } else if (r % 100 < 60) {
      size_t i = rng() % live.size();
      long nlen = 1 + (long)(rng() % 600);
      char* p = static_cast<char*>(xmrealc(pool, live[i].p, live[i].len, nlen, 0));
      ASSERT_NE(p, nullptr);
      live[i] = {p, nlen};
    } else {
      size_t i = rng() % live.size();
      xmfree(pool, live[i].p, live[i].len);
      live[i] = live.back();
      live.pop_back();
    }
    if (step % 500 == 0) {
      ASSERT_TRUE(ChainsSound(pool)) << "step " << step;
    }
  }
  for (const Block& b : live) xmfree(pool, b.p, b.len);
  EXPECT_TRUE(ChainsSound(pool));
  EXPECT_TRUE(xmtest::AllFree(pool));
  xmpoold(pool);
}

INSTANTIATE_TEST_SUITE_P(Pools, FirstFit, ::testing::Values(0, XM_LENHDR));

// Pools shaped like a thread's (128 KiB puddles) and the supervisor's (1 MiB
// further puddles): blocks of 16 bytes to 60 KiB spread over several
// puddles, holes freed in all of them and filled again, one puddle emptied
// and refilled, then a churn with resizes.  Every allocation is the chains'
// first fit, which the size bounds of the maps must not hide.
struct Shape {
  long isa, osa;
  int flags;
};

void PrintTo(const Shape& s, std::ostream* os) {
  *os << "isa " << s.isa << " osa " << s.osa << " flags " << s.flags;
}

class FirstFitPuddles : public ::testing::TestWithParam<Shape> {};

long MixedLen(std::mt19937& rng) {
  unsigned r = rng() % 100;
  if (r < 74) return 1 + (long)(rng() % 256);
  if (r < 94) return 257 + (long)(rng() % 768);
  if (r < 99) return 1025 + (long)(rng() % 3072);
  return 8192 + (long)(rng() % 53248);
}

TEST_P(FirstFitPuddles, FreesAndReuseAcrossPuddles) {
  const Shape shape = GetParam();
  XMPOOL* pool = xmpoolc(shape.isa, shape.osa, shape.flags);
  ASSERT_NE(pool, nullptr);
  const long hdr = (shape.flags & XM_LENHDR) ? 8 : 0;
  std::mt19937 rng(20261215);
  std::vector<Block> live;
  long step = 0;
  auto take = [&](long len) -> ::testing::AssertionResult {
    char* want = Expected(pool, Round16(len + hdr));
    char* got = static_cast<char*>(xmalloc(pool, len, 0));
    if (!got) return ::testing::AssertionFailure() << "no block, step " << step;
    if (want && got - hdr != want)
      return ::testing::AssertionFailure() << "not the first fit, step " << step << " length " << len;
    live.push_back({got, len});
    step++;
    return ::testing::AssertionSuccess();
  };
  // Filled over at least three puddles.
  while (PuddleCount(pool) < 3) ASSERT_TRUE(take(MixedLen(rng)));
  for (int i = 0; i < 3000; i++) ASSERT_TRUE(take(MixedLen(rng)));
  // Holes in every puddle, filled again with other sizes.
  size_t kept = 0;
  for (size_t i = 0; i < live.size(); i++) {
    if (i % 2)
      live[kept++] = live[i];
    else
      xmfree(pool, live[i].p, live[i].len);
  }
  live.resize(kept);
  ASSERT_TRUE(ChainsSound(pool));
  for (int i = 0; i < 2000; i++) ASSERT_TRUE(take(MixedLen(rng)));
  // The second puddle emptied: one chunk from its start to its hwmark, then
  // refilled in first-fit order.
  XMPUDL* second = pool->puddles->next;
  ASSERT_NE(second, nullptr);
  kept = 0;
  for (size_t i = 0; i < live.size(); i++) {
    char* b = live[i].p - hdr;
    if (b >= second->start && b < second->end)
      xmfree(pool, live[i].p, live[i].len);
    else
      live[kept++] = live[i];
  }
  live.resize(kept);
  auto chunks = xmtest::Chunks(second);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].first, second->start);
  EXPECT_EQ(chunks[0].first + chunks[0].second, second->hwmark);
  while (!xmtest::Chunks(second).empty()) ASSERT_TRUE(take(1 + (long)(rng() % 512)));
  ASSERT_TRUE(ChainsSound(pool));
  // Churn: allocations, resizes and frees mixed.
  for (int i = 0; i < 20000; i++) {
    unsigned r = rng() % 100;
    if (live.empty() || r < 45) {
      ASSERT_TRUE(take(MixedLen(rng)));
    } else if (r < 60) {
      size_t k = rng() % live.size();
      long nlen = MixedLen(rng);
      char* p = static_cast<char*>(xmrealc(pool, live[k].p, live[k].len, nlen, 0));
      ASSERT_NE(p, nullptr);
      live[k] = {p, nlen};
    } else {
      size_t k = rng() % live.size();
      xmfree(pool, live[k].p, live[k].len);
      live[k] = live.back();
      live.pop_back();
    }
    if (i % 1000 == 0) {
      ASSERT_TRUE(ChainsSound(pool)) << "churn " << i;
    }
  }
  for (const Block& b : live) xmfree(pool, b.p, b.len);
  EXPECT_TRUE(xmtest::AllFree(pool));
  xmpoold(pool);
}

INSTANTIATE_TEST_SUITE_P(Shapes, FirstFitPuddles,
                         ::testing::Values(Shape{131072, 131072, 0}, Shape{131072, 131072, XM_LENHDR},
                                           Shape{65536, 1048576, XM_LENHDR}));

// After a reset the map is empty too: the first request starts the first
// puddle again, and frees merge as in a fresh pool.
TEST(FirstFitMap, ResetEmptiesTheMap) {
  XMPOOL* pool = xmpoolc(4096, 4096, 0);
  ASSERT_NE(pool, nullptr);
  char* a = static_cast<char*>(xmalloc(pool, 64, 0));
  char* b = static_cast<char*>(xmalloc(pool, 64, 0));
  xmfree(pool, a, 64);
  ASSERT_EQ(xmpoolr(pool), 0);
  char* c = static_cast<char*>(xmalloc(pool, 32, 0));
  EXPECT_EQ(c, a);
  char* d = static_cast<char*>(xmalloc(pool, 32, 0));
  EXPECT_EQ(d, a + 32);
  xmfree(pool, c, 32);
  xmfree(pool, d, 32);
  EXPECT_TRUE(xmtest::AllFree(pool));
  (void)b;
  xmpoold(pool);
}

// A block that does not start on a 16-byte step of its puddle was never
// handed out: its free is reported and changes nothing.
TEST(FirstFitMap, MisalignedFreeIsReportedAndIgnored) {
  XMPOOL* pool = xmpoolc(4096, 0, 0);
  ASSERT_NE(pool, nullptr);
  char* a = static_cast<char*>(xmalloc(pool, 64, 0));
  char* b = static_cast<char*>(xmalloc(pool, 64, 0));
  ASSERT_NE(b, nullptr);
  testing::internal::CaptureStderr();
  xmfree(pool, a + 8, 32);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "xmfree() ERROR: free chain overlap detected!");
  EXPECT_EQ(pool->puddles->free, nullptr);
  xmfree(pool, a, 64);
  xmfree(pool, b, 64);
  EXPECT_TRUE(xmtest::AllFree(pool));
  xmpoold(pool);
}

// Contiguous mapped memory merges into one puddle; its map grows with it,
// so that blocks in the new memory are found and merged like the others.
TEST(FirstFitMap, MergedPuddleMapCoversTheNewMemory) {
  hsmemsetmode(1);
  const long s = 65536;
  char* mem = static_cast<char*>(mmap(nullptr, 2 * s, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(mem, MAP_FAILED);
  XMPOOL* pool = xmpoolc(0, 1024, XM_PAGEMEM);
  ASSERT_NE(pool, nullptr);
  XMPUDL* u = xmlinkpudl(pool, mem, s, 1);
  ASSERT_NE(u, nullptr);
  std::vector<char*> blocks;
  while (u->end - u->hwmark >= 4096) blocks.push_back(static_cast<char*>(xmalloc(pool, 4096, 0)));
  ASSERT_EQ(xmlinkpudl(pool, mem + s, s, 1), u);
  for (int i = 0; i < 16; i++) {
    char* p = static_cast<char*>(xmalloc(pool, 4000, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_GE(p, mem + s - 4096);
    blocks.push_back(p);
  }
  // Every other block back, then the same sizes again: first fit gives the
  // lowest holes back, across the old end as well.
  for (size_t i = 0; i < blocks.size(); i += 2) xmfree(pool, blocks[i], i < 16 ? 4096 : 4000);
  EXPECT_TRUE(ChainsSound(pool));
  for (size_t i = 0; i < blocks.size(); i += 2) {
    long len = i < 16 ? 4096 : 4000;
    char* want = Expected(pool, Round16(len));
    blocks[i] = static_cast<char*>(xmalloc(pool, len, 0));
    EXPECT_EQ(blocks[i], want) << i;
  }
  for (size_t i = 0; i < blocks.size(); i++) xmfree(pool, blocks[i], i < 16 ? 4096 : 4000);
  EXPECT_TRUE(xmtest::AllFree(pool));
  EXPECT_EQ(PuddleCount(pool), 1);
  xmpoold(pool);
  hsmemsetmode(-1);
}

// The largest chunk of a part of a puddle is taken: the requests after it
// that nothing fits any more find nothing there (the pool grows, or a pool
// that may not grow answers null), and smaller ones still get the lowest
// chunk.  Puddles of one and of many groups of the map, and a pool with
// enough puddles to be indexed.
struct Stale {
  long isa, osa;
  int nblocks;     // blocks of 1 KiB made
  int hole, pair;  // a hole of one block; two adjacent blocks freed
};

class FirstFitStale : public ::testing::TestWithParam<Stale> {};

TEST_P(FirstFitStale, ATakenLargestChunkServesNoLaterRequest) {
  const Stale c = GetParam();
  XMPOOL* pool = xmpoolc(c.isa, c.osa, 0);
  ASSERT_NE(pool, nullptr);
  std::vector<char*> blocks;
  for (int i = 0; i < c.nblocks; i++) {
    blocks.push_back(static_cast<char*>(xmalloc(pool, 1024, 0)));
    ASSERT_NE(blocks.back(), nullptr) << i;
  }
  if (c.osa == 0) {
    ASSERT_EQ(xmalloc(pool, 16, 0), nullptr);  // used up to its end
  }
  const int puddles = PuddleCount(pool);
  xmfree(pool, blocks[(size_t)c.hole], 1024);
  xmfree(pool, blocks[(size_t)c.pair], 1024);
  xmfree(pool, blocks[(size_t)c.pair + 1], 1024);
  ASSERT_TRUE(ChainsSound(pool));
  char* two = static_cast<char*>(xmalloc(pool, 2048, 0));
  EXPECT_EQ(two, blocks[(size_t)c.pair]);
  for (int round = 0; round < 2; round++) {
    char* more = static_cast<char*>(xmalloc(pool, 2048, 0));
    if (c.osa == 0) {
      EXPECT_EQ(more, nullptr);
    } else {
      ASSERT_NE(more, nullptr);
      // From a new puddle: none of the filled ones can serve it.
      EXPECT_EQ(PuddleCount(pool), puddles + 1);
      for (char* b : blocks) EXPECT_NE(xmtest::PuddleOf(pool, b), xmtest::PuddleOf(pool, more));
      xmfree(pool, more, 2048);
    }
  }
  EXPECT_EQ(xmalloc(pool, 1024, 0), blocks[(size_t)c.hole]);
  EXPECT_TRUE(ChainsSound(pool));
  xmpoold(pool);
}

INSTANTIATE_TEST_SUITE_P(Shapes, FirstFitStale,
                         ::testing::Values(Stale{65536, 0, 64, 3, 40},         // one group
                                           Stale{1048576, 0, 1024, 5, 900},    // many groups
                                           Stale{16384, 16384, 96, 3, 40}));   // indexed puddles

}  // namespace xmfirstfit_test
