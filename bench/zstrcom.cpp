// The blank-padded string compare on the values the SQL engine compares
// most: fixed-width fields of letters padded with blanks (brands, types,
// names), equal ones, ones that differ near the end, and a field against
// a shorter literal.  The byte loop the compare replaced is measured
// beside it.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "zstr.h"

namespace {

// The byte-by-byte blank-padded compare.
int ByteCompare(const char* s1, int l1, const char* s2, int l2) {
  const unsigned char* a = (const unsigned char*)s1;
  const unsigned char* b = (const unsigned char*)s2;
  const int common = l1 < l2 ? l1 : l2;
  for (int i = 0; i < common; i++)
    if (a[i] != b[i]) return a[i] < b[i] ? -(i + 1) : i + 1;
  for (int i = common; i < l1; i++)
    if (a[i] != ' ') return a[i] > ' ' ? i + 1 : -(i + 1);
  for (int i = common; i < l2; i++)
    if (b[i] != ' ') return b[i] < ' ' ? i + 1 : -(i + 1);
  return 0;
}

// 1024 fields of `width` bytes: `used` letters (a random run of words from
// a few), the rest blanks.
std::vector<std::string> Fields(int width, int used, unsigned seed) {
  static const char* const kWords[] = {"STANDARD", "PROMO", "MEDIUM", "POLISHED", "BRUSHED", "TIN", "COPPER"};
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (int n = 0; n < 1024; n++) {
    std::string f;
    while ((int)f.size() < used) f += std::string(kWords[rng() % 7]) + " ";
    f.resize((size_t)used);
    f.resize((size_t)width, ' ');
    out.push_back(f);
  }
  return out;
}

using Compare = int (*)(const char*, int, const char*, int);

// Each field against another (kind 0), against itself (1), against a copy
// whose last used byte differs (2), against its first `used` bytes (3).
void Run(benchmark::State& state, Compare cmp) {
  const int width = (int)state.range(0);
  const int kind = (int)state.range(1);
  const int used = width * 3 / 4;
  std::vector<std::string> a = Fields(width, used, 1), b = kind == 0 ? Fields(width, used, 2) : a;
  if (kind == 2)
    for (std::string& f : b) f[(size_t)used - 1] ^= 1;
  const int lb = kind == 3 ? used : width;
  int64_t sum = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < a.size(); i++) sum += cmp(a[i].data(), width, b[i].data(), lb);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)a.size());
}

void BM_Zstrcom(benchmark::State& s) { Run(s, zstrcom); }
void BM_ByteLoop(benchmark::State& s) { Run(s, ByteCompare); }

void Args(benchmark::internal::Benchmark* b) {
  for (int width : {4, 10, 25, 55})
    for (int kind : {0, 1, 2, 3}) b->Args({width, kind});
}

BENCHMARK(BM_Zstrcom)->Apply(Args);
BENCHMARK(BM_ByteLoop)->Apply(Args);

}  // namespace

BENCHMARK_MAIN();
