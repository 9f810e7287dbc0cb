// Looks inside pools for the tests: puddles, free chains and headers.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "xm.h"

namespace xmtest {

inline XMPUDL* PuddleOf(XMPOOL* pool, const void* addr) {
  const char* a = static_cast<const char*>(addr);
  for (XMPUDL* u = pool->puddles; u; u = u->next)
    if (a >= u->start && a < u->end) return u;
  return nullptr;
}

inline int PuddleCount(const XMPOOL* pool) {
  int n = 0;
  for (XMPUDL* u = pool->puddles; u; u = u->next) n++;
  return n;
}

// Items a fixed-size pool can hand out without growing: those on the free
// lists (linked through their second word) and the whole items above each
// puddle's hwmark.  The record pools keep what earlier work gave back, so a
// test that wants a pool to grow asks for more than this.
inline long SpareItems(const XMPOOL* pool) {
  long n = 0;
  for (XMPUDL* u = pool->puddles; u; u = u->next) {
    for (void* it = u->free; it; it = static_cast<void**>(it)[1]) n++;
    if (u->hwmark) n += (u->end - u->hwmark) / pool->size;
  }
  return n;
}

// The free chain of a puddle as (address, size) pairs.
inline std::vector<std::pair<char*, long>> Chunks(const XMPUDL* u) {
  std::vector<std::pair<char*, long>> out;
  for (XMFREE* c = u->free; c; c = c->next) out.emplace_back(reinterpret_cast<char*>(c), c->size);
  return out;
}

inline long Round16(long n) { return (n + 15) & ~15L; }

// The block the chains say the next request of sz bytes (rounded) of a
// variable-size pool gets, walking them: the lowest chunk that is large
// enough, in puddle order; else the last chunk together with the untouched
// tail; else the tail.  Null when no puddle can serve it.
inline char* Expected(XMPOOL* pool, long sz) {
  for (XMPUDL* u = pool->puddles; u; u = u->next) {
    for (XMFREE* c = u->free; c; c = c->next) {
      char* b = reinterpret_cast<char*>(c);
      if (c->size >= sz) return b;
      if (!c->next && b + c->size == u->hwmark && c->size + (u->end - u->hwmark) >= sz) return b;
    }
    if (u->end - u->hwmark >= sz) return u->hwmark;
  }
  return nullptr;
}

// The size a length header holds.
inline long Header(const void* block) { return static_cast<const long*>(block)[-1]; }

// Free chains of a variable-size pool are sorted by address, never touch,
// hold multiples of 16 and lie in the memory handed out of their puddle.
inline ::testing::AssertionResult ChainsSound(const XMPOOL* pool) {
  for (XMPUDL* u = pool->puddles; u; u = u->next) {
    if (u->hwmark < u->start || u->hwmark > u->end) return ::testing::AssertionFailure() << "hwmark out of puddle";
    char* prevend = nullptr;
    for (auto [at, size] : Chunks(u)) {
      if (size <= 0 || size % 16 != 0) return ::testing::AssertionFailure() << "chunk size " << size;
      if (at < u->start || at + size > u->hwmark) return ::testing::AssertionFailure() << "chunk out of range";
      if (prevend && at <= prevend) return ::testing::AssertionFailure() << "chunks unsorted or touching";
      prevend = at + size;
    }
  }
  return ::testing::AssertionSuccess();
}

// After every block of a variable-size pool went back: each puddle is one
// free chunk from its start to its hwmark, or untouched.
inline ::testing::AssertionResult AllFree(const XMPOOL* pool) {
  for (XMPUDL* u = pool->puddles; u; u = u->next) {
    auto chunks = Chunks(u);
    if (u->hwmark == u->start && chunks.empty()) continue;
    if (chunks.size() != 1 || chunks[0].first != u->start || chunks[0].first + chunks[0].second != u->hwmark)
      return ::testing::AssertionFailure() << "puddle not one free chunk: " << chunks.size() << " chunks";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace xmtest
