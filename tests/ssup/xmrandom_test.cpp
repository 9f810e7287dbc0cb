// A seeded random run of allocate, resize and free on each kind of pool,
// checked against a shadow map of the live blocks: blocks never overlap,
// keep their contents across resizes, and come zeroed when asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "xm.h"
#include "xmtestutil.h"

namespace xmrandom_test {

// How blocks are given back: with their length, with -1 (header), or either.
enum class Free { kLength, kHeader, kEither };

// One row of the table that the suite is instantiated over. isa, osa and poolflags matter only
// when SetUp makes the pool itself; with a reserved handle they are not passed on.
struct Kind {
  const char* name;
  XMPOOL* handle;  // a reserved handle, or null to make a pool
  long isa, osa;
  int poolflags;
  int reqflags;  // added to every request
  Free free;
};

// SetUp picks out the last row by its name, so renaming "FixedItems" would turn it into an
// ordinary pool made with xmpoolc.
const Kind kKinds[] = {
    {"Variable", nullptr, 4096, 4096, 0, 0, Free::kLength},
    {"VariableWithHeaders", nullptr, 8192, 8192, XM_LENHDR, 0, Free::kEither},
    {"RequestHeaders", nullptr, 4096, 16384, 0, XM_LENHDR, Free::kHeader},
    {"Zeroing", nullptr, 4096, 4096, XM_ZERO, 0, Free::kLength},
    {"Supervisor", XM_SUPV_POOL, 0, 0, 0, 0, Free::kEither},
    {"ThreadDefault", XM_THREAD_POOL, 0, 0, 0, 0, Free::kEither},
    {"PageMemory", nullptr, 0, 65536, XM_PAGEMEM, 0, Free::kLength},
    {"CodeMemory", nullptr, 65536, 65536, XM_CODEMEM, 0, Free::kLength},
    {"MarkRelease", nullptr, 4096, 8192, XM_MARKREL, 0, Free::kLength},
    {"FixedItems", nullptr, 0, 0, 0, 0, Free::kLength},
};

class XmRandom : public ::testing::TestWithParam<size_t> {
 protected:
  struct Live {
    long len;
    uint32_t seed;
  };

  void SetUp() override {
    kind_ = &kKinds[GetParam()];
    XMGCB* g = xminit();
    ASSERT_NE(g, nullptr);
    fixed_ = kind_->name == std::string("FixedItems");
    if (fixed_)
      pool_ = &g->poolpool;
    else if (kind_->handle)
      pool_ = kind_->handle;
    else
      pool_ = own_ = xmpoolc(kind_->isa, kind_->osa, kind_->poolflags);
    ASSERT_NE(pool_, nullptr);
    // pool_ is what the calls under test receive and may be a reserved handle; real_ is the pool
    // structure behind it, whose fields and chains can be read.
    real_ = fixed_ ? pool_ : kind_->handle == XM_SUPV_POOL ? &g->supvpool
                         : kind_->handle ? g->defpool
                                         : own_;
    markrel_ = (kind_->poolflags & XM_MARKREL) != 0;
  }

  void TearDown() override {
    if (own_) xmpoold(own_);
  }

  // The pattern depends on the position, so shifted contents show up as well as overwritten ones.
  // With seed 10 the bytes run 10, 141, 16 (272 modulo 256).
  static uint8_t Byte(uint32_t seed, long i) { return (uint8_t)(seed + (uint32_t)i * 131u); }

  static void Fill(uint8_t* p, const Live& b) {
    for (long i = 0; i < b.len; i++) p[i] = Byte(b.seed, i);
  }

  // Answers the offset of the first byte that differs from the pattern, or -1 when the first upto
  // bytes all match.
  static long FirstBad(const uint8_t* p, const Live& b, long upto) {
    for (long i = 0; i < upto; i++)
      if (p[i] != Byte(b.seed, i)) return i;
    return -1;
  }

  bool Headers() const { return (kind_->poolflags | kind_->reqflags) & XM_LENHDR || kind_->handle; }

  // Bytes a block can hold: what its header says, else its rounded length.
  long Capacity(uintptr_t addr, long len) const {
    // A length of 20 gives 24 here, but 32 in a pool without headers. A header counts its own 8
    // bytes, which are taken off.
    if (markrel_) return (len + 7) & ~7L;
    if (Headers()) return xmtest::Header(reinterpret_cast<void*>(addr)) - 8;
    return (len + 15) & ~15L;
  }

  ::testing::AssertionResult Admit(uintptr_t addr, long len) {
    if (addr == 0) return ::testing::AssertionFailure() << "no block for " << len;
    // The live blocks are already disjoint, so only the two neighbours in address order need
    // checking. A block handed out twice is found as next, since its address equals addr.
    auto next = live_.lower_bound(addr);
    if (next != live_.end() && addr + (uintptr_t)len > next->first)
      return ::testing::AssertionFailure() << "overlaps the next live block";
    if (next != live_.begin()) {
      auto prev = std::prev(next);
      if (prev->first + (uintptr_t)prev->second.len > addr)
        return ::testing::AssertionFailure() << "overlaps the previous live block";
    }
    return ::testing::AssertionSuccess();
  }

  // Draws a random number only for kEither, so the sequence of draws differs between kinds.
  long GiveLength(long len) {
    if (kind_->free == Free::kHeader) return -1;
    if (kind_->free == Free::kEither && rng_() % 2) return -1;
    return len;
  }

  // Gives 1 to 256 in 70% of cases, 257 to 4096 in 25% and 4097 to 74096 in 5%.
  long Length() {
    int r = (int)(rng_() % 100);
    if (r < 70) return 1 + (long)(rng_() % 256);
    if (r < 95) return 257 + (long)(rng_() % 3840);
    return 4097 + (long)(rng_() % 70000);
  }

  void Allocate() {
    int flags = fixed_ ? 0 : kind_->reqflags | (rng_() % 10 == 0 ? XM_ZERO : 0);
    long len = fixed_ ? (long)sizeof(XMPOOL) : Length();
    uint8_t* p = static_cast<uint8_t*>(fixed_ ? xmgitem(pool_) : xmalloc(pool_, len, flags));
    uintptr_t addr = reinterpret_cast<uintptr_t>(p);
    // Must come before Fill, which would otherwise overwrite the neighbour and blur the cause of
    // the failure.
    ASSERT_TRUE(Admit(addr, len));
    if ((flags | kind_->poolflags) & XM_ZERO) {
      ASSERT_TRUE(std::all_of(p, p + len, [](uint8_t b) { return b == 0; })) << "not zeroed";
    }
    Live b{len, (uint32_t)rng_()};
    Fill(p, b);
    live_[addr] = b;
    order_.push_back(addr);
  }

  void Release(size_t k) {
    uintptr_t addr = order_[k];
    Live b = live_[addr];
    // The contents are checked while the block is still owned; after the free its bytes may no
    // longer be read.
    ASSERT_EQ(FirstBad(reinterpret_cast<uint8_t*>(addr), b, b.len), -1) << "contents lost";
    void* p = reinterpret_cast<void*>(addr);
    if (fixed_)
      xmpitem(pool_, p);
    else
      xmfree(pool_, p, GiveLength(b.len));
    live_.erase(addr);
    // The last entry fills the gap, so removal needs no shifting. The order of order_ carries no
    // meaning.
    order_[k] = order_.back();
    order_.pop_back();
  }

  void Resize(size_t k) {
    uintptr_t addr = order_[k];
    Live b = live_[addr];
    // Read before xmrealc, because the old header may be gone or changed afterwards.
    long cap = Capacity(addr, b.len);
    long nlen = Length();
    int flags = kind_->reqflags | (rng_() % 10 == 0 ? XM_ZERO : 0);
    long olen = GiveLength(b.len);
    uint8_t* n = static_cast<uint8_t*>(xmrealc(pool_, reinterpret_cast<void*>(addr), olen, nlen, flags));
    ASSERT_NE(n, nullptr);
    uintptr_t naddr = reinterpret_cast<uintptr_t>(n);
    // A block that needs no more room stays where it is.  Header blocks
    // are resized in steps of 32, header included.
    long need = Headers() ? ((nlen + 8 + 31) & ~31L) - 8 : (nlen + 15) & ~15L;
    // For nlen 25, need is 56 with headers (64 less 8) and 32 without; for nlen 24 with headers it
    // is 24.
    if (need <= cap) {
      ASSERT_EQ(naddr, addr) << "a shrunk block moved";
    }
    // The old entry goes first, or a block resized in place would be reported as overlapping
    // itself.
    live_.erase(addr);
    ASSERT_TRUE(Admit(naddr, nlen));
    ASSERT_EQ(FirstBad(n, b, std::min(b.len, nlen)), -1) << "contents lost in resize";
    // Zeroes are expected only from the old capacity on, not from the old length. With length 20,
    // capacity 32 and nlen 100, bytes 32 to 99 are checked.
    if (((flags | kind_->poolflags) & XM_ZERO) && nlen > cap) {
      ASSERT_TRUE(std::all_of(n + cap, n + nlen, [](uint8_t v) { return v == 0; })) << "growth not zeroed";
    }
    Live nb{nlen, (uint32_t)rng_()};
    Fill(n, nb);
    live_[naddr] = nb;
    order_[k] = naddr;
  }

  const Kind* kind_ = nullptr;
  XMPOOL* pool_ = nullptr;
  XMPOOL* own_ = nullptr;
  XMPOOL* real_ = nullptr;
  bool fixed_ = false;
  bool markrel_ = false;
  std::mt19937_64 rng_;
  std::map<uintptr_t, Live> live_;
  std::vector<uintptr_t> order_;
};

TEST_P(XmRandom, ShadowMapHolds) {
  // A fixed seed per kind makes the choices repeatable, so a reported step number can be reached
  // again.
  rng_.seed(0x5eed0000u + GetParam());
  const int kSteps = 12000;
  for (int step = 0; step < kSteps; step++) {
    int r = (int)(rng_() % 100);
    if (r < 50 || order_.empty()) {
      // An ASSERT inside a helper only leaves that helper; this wrapper also ends the test, before
      // the shadow map and the pool drift apart.
      ASSERT_NO_FATAL_FAILURE(Allocate()) << "step " << step;
    } else if (r < 78 || fixed_ || markrel_) {
      ASSERT_NO_FATAL_FAILURE(Release(rng_() % order_.size())) << "step " << step;
    } else {
      ASSERT_NO_FATAL_FAILURE(Resize(rng_() % order_.size())) << "step " << step;
    }
    if (step % 1000 == 999) {
      if (!fixed_ && !markrel_) {
        ASSERT_TRUE(xmtest::ChainsSound(real_)) << "step " << step;
      }
      // Happens at steps 2999, 5999, 8999 and 11999. The reset gives back every block at once, so
      // the shadow is emptied with it; as 11999 is the last step, nothing is left for the final
      // drain.
      if (markrel_ && step % 3000 == 2999) {
        ASSERT_EQ(xmpoolr(pool_), 0);
        live_.clear();
        order_.clear();
      }
    }
  }
  while (!order_.empty()) ASSERT_NO_FATAL_FAILURE(Release(order_.size() - 1));
  // Only a pool made by SetUp is known to hold nothing but this test's blocks, so only there must
  // the drain leave whole free puddles.
  if (own_ && !markrel_) {
    EXPECT_TRUE(xmtest::AllFree(own_));
  }
  EXPECT_EQ(real_->selflocked, 0);
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(EachPoolKind, XmRandom, ::testing::Range<size_t>(0, std::size(kKinds)),
                         [](const ::testing::TestParamInfo<size_t>& info) { return kKinds[info.param].name; });

}  // namespace xmrandom_test
