// Cheap test data: a mixing hash of a counter stands in for a seeded
// generator.  The tests compile without optimization, where std::mt19937 and
// the standard distributions cost tens of times what they cost in the
// product and took most of the time of tests that make a million rows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace testkit {

// 64 well-mixed bits of x (the finaliser of splitmix64): every input bit
// changes about half of the output bits.
inline uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The value of draw `i` of stream `seed`.
inline uint64_t Mix(uint64_t seed, uint64_t i) { return Mix(Mix(seed) ^ i); }

// A hash of n bytes (8 at a time), for tables of test records.
inline uint64_t MixBytes(const char* p, size_t n) {
  uint64_t h = n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    __builtin_memcpy(&w, p + i, 8);
    h = Mix(h ^ w);
  }
  uint64_t w = 0;
  for (; i < n; i++) w = (w << 8) | (unsigned char)p[i];
  return Mix(h ^ w);
}

// TESTKIT_TSAN is defined when this program is built with ThreadSanitizer
// (GCC says so with __SANITIZE_THREAD__, clang with __has_feature).
#if defined(__SANITIZE_THREAD__)
#define TESTKIT_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESTKIT_TSAN 1
#endif
#endif

// Whether this test program runs under ThreadSanitizer, where the code runs
// five to twenty times slower: a test that checks answers over many
// generated or long inputs takes a part of them there (the threads it
// drives are the same for each input); the other trees check them all.
constexpr bool UnderThreadSanitizer() {
#ifdef TESTKIT_TSAN
  return true;
#else
  return false;
#endif
}

// The seed of the parts of a test that change from run to run:
// RYXO_TEST_SEED when set, else taken from the clock.  It is printed once
// per program, so that a failing run can be repeated with it.
inline uint64_t TestSeed() {
  static const uint64_t seed = [] {
    const char* env = getenv("RYXO_TEST_SEED");
    uint64_t s = env && *env ? strtoull(env, nullptr, 10)
                             : (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007u;
    printf("RYXO_TEST_SEED=%llu\n", (unsigned long long)s);
    fflush(stdout);
    return s;
  }();
  return seed;
}

// Whether the long exhaustive forms of tests run (RYXO_TEST_EXHAUSTIVE=1);
// by default they check samples of their range.
inline bool Exhaustive() {
  const char* env = getenv("RYXO_TEST_EXHAUSTIVE");
  return env && env[0] == '1';
}

}  // namespace testkit
