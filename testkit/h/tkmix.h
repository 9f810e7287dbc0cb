// Cheap test data: a mixing hash of a counter stands in for a seeded
// generator.  The tests compile without optimization, where std::mt19937 and
// the standard distributions cost tens of times what they cost in the
// product and took most of the time of tests that make a million rows.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace testkit
