// The hash join's division by a divisor fixed for its run (JHSHDIV): the
// quotient and remainder agree with the processor's division for every
// divisor kind (1, powers of two, small and large primes as the planner's
// table capacities, numbers next to 2^32, 2^63 and 2^64) and dividends at
// the edges (0, the divisor and its neighbours, its multiples' neighbours,
// the largest words) and spread over the whole word.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sqxjhsh.h"

namespace sqxjhshdiv_test {

const uint64_t kDivisors[] = {1,
                              2,
                              3,
                              5,
                              7,
                              32,
                              97,
                              101,
                              1021,
                              65521,
                              1000003,
                              2147483647ULL,
                              4294967291ULL,
                              4294967296ULL,
                              4294967311ULL,
                              1000000000039ULL,
                              2305843009213693951ULL,
                              9223372036854775807ULL,
                              9223372036854775808ULL,
                              9223372036854775837ULL,
                              18446744073709551557ULL,
                              18446744073709551615ULL};

std::vector<uint64_t> Dividends(uint64_t d) {
  std::vector<uint64_t> x = {0, 1, 2, d - 1, d, d + 1, 2 * d - 1, 2 * d, 2 * d + 1, UINT64_MAX, UINT64_MAX - 1,
                             UINT64_MAX / 2, UINT64_MAX / 2 + 1};
  // The neighbours of the largest multiples of d.
  const uint64_t top = UINT64_MAX / d * d;
  for (uint64_t k : {top, top - d})
    for (uint64_t delta : {uint64_t{0}, uint64_t{1}, d - 1})
      if (k + delta >= k) {
        x.push_back(k + delta);
        if (k >= delta) x.push_back(k - delta);
      }
  // Spread over the word: a fixed sequence (xorshift), also shifted down.
  uint64_t s = 0x9E3779B97F4A7C15ULL ^ d;
  for (int i = 0; i < 2000; ++i) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    x.push_back(s);
    x.push_back(s >> (i % 64));
  }
  return x;
}

TEST(JhshDiv, MatchesTheProcessorsDivision) {
  for (uint64_t d : kDivisors) {
    JHSHDIV div;
    div.Set(d);
    EXPECT_EQ(div.d, d);
    for (uint64_t x : Dividends(d)) {
      ASSERT_EQ(div.Quot(x), x / d) << "x=" << x << " d=" << d;
      ASSERT_EQ(div.Rem(x), x % d) << "x=" << x << " d=" << d;
    }
  }
}

// A probe sequence's first slot and step as the table takes them: the
// remainder, then the quotient's remainder, over capacities the planner
// makes (primes).
TEST(JhshDiv, ProbeStartAndStep) {
  for (uint64_t cap : {2ULL, 3ULL, 1021ULL, 262147ULL, 4294967311ULL}) {
    JHSHDIV div;
    div.Set(cap);
    for (uint64_t x : Dividends(cap)) {
      const uint64_t q = div.Quot(x);
      ASSERT_EQ(x - q * cap, x % cap);
      ASSERT_EQ(div.Rem(q), (x / cap) % cap);
    }
  }
}

}  // namespace sqxjhshdiv_test
