// The in-memory sort of one bin (srhsort and its width routines) on
// records whose keys compare with memcmp: 16-byte records on an 8-byte key
// (a distinct-key sort's bin), on their whole 16 bytes, and 24-byte records
// on a 20-byte key (a key longer than one word, not a multiple of 8).  Each
// iteration sorts a fresh copy of the same random bin.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "sr.h"

namespace {

typedef int (*msort_t)(SKB_KEY*, void*, int, int*);

std::vector<char> Bin(int n, int reclen) {
  std::mt19937_64 rng(7);
  std::vector<char> v((size_t)n * (size_t)reclen);
  for (char& c : v) c = (char)(rng() & 0x3f);  // few byte values: keys share prefixes
  return v;
}

void Sort(benchmark::State& state, msort_t fn, int reclen, int keylen) {
  const int n = (int)state.range(0);
  SKB_KEY skb;
  if (skbmeminit(&skb, keylen, reclen) != 0) {
    state.SkipWithError("skbmeminit");
    return;
  }
  const std::vector<char> in = Bin(n, reclen);
  std::vector<char> v(in.size());
  for (auto _ : state) {
    state.PauseTiming();
    memcpy(v.data(), in.data(), in.size());
    state.ResumeTiming();
    if (fn(&skb, v.data(), n, nullptr) != 0) state.SkipWithError("sort failed");
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void Rec16Key8(benchmark::State& s) { Sort(s, srhsr16, 16, 8); }
void Rec16Key16(benchmark::State& s) { Sort(s, srhsr16, 16, 16); }
void Rec24Key20(benchmark::State& s) { Sort(s, srhsr24, 24, 20); }
void Rec12Key12Generic(benchmark::State& s) { Sort(s, srhsort, 12, 12); }

}  // namespace

BENCHMARK(Rec16Key8)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(Rec16Key16)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(Rec24Key20)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(Rec12Key12Generic)->Arg(1 << 16)->Arg(1 << 20);

BENCHMARK_MAIN();
