// Folding a batch of rows into their groups' accumulators, as the grouping
// by the key's value does on its folding thread: every row with
// sqxsaccrow in turn, against sqxsaccrows over the batch.  The rows are
// shaped as the order lines of the pricing summary: four groups
// interleaved (half the rows in one), five sums of 8-byte numbers, one
// with its count, and COUNT(*).
//
//   bench_sqxsacc [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "../ssql/src/exec/sqxsumint.h"

namespace {

constexpr int32_t kRows = 4096;
constexpr int32_t kStride = 64;
constexpr int32_t kSels = 6;
constexpr int32_t kGroups = 4;

struct Batch {
  std::vector<char> rows = std::vector<char>((size_t)kRows * kStride);
  std::vector<std::vector<SELM>> groups = std::vector<std::vector<SELM>>(kGroups, std::vector<SELM>(kSels));
  std::vector<SELM*> of = std::vector<SELM*>(kRows);
  Batch() {
    std::mt19937 rng(175);
    for (int32_t r = 0; r < kRows; ++r) {
      for (int32_t c = 0; c < 5; ++c) {
        const double v = (double)(rng() % 100000) / 100.0;
        memcpy(&rows[(size_t)r * kStride + 8 * c], &v, 8);
      }
      const uint32_t pick = rng() % 8;
      of[(size_t)r] = groups[pick < 4 ? 0 : pick < 6 ? 1 : pick < 7 ? 2 : 3].data();
    }
    for (auto& g : groups)
      for (int32_t i = 0; i < kSels; ++i) {
        g[(size_t)i].d = SQLOC{i < 5 ? 8 * i : 0, 1, 8, 1};
        g[(size_t)i].stat_ss = i == 5 ? kSsRows : (kSsWeight | kSsShift | kSsSum | (i == 2 ? kSsN : 0));
        sqxsiss(nullptr, &g[(size_t)i], nullptr, 1, 0);
      }
  }
};

void RowByRow(benchmark::State& state) {
  Batch b;
  for (auto _ : state)
    for (int32_t r = 0; r < kRows; ++r) sqxsaccrow(b.of[(size_t)r], kSels, b.rows.data() + (size_t)r * kStride);
  benchmark::DoNotOptimize(b.groups[0][0].sstat[7]);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(RowByRow);

void WholeBatch(benchmark::State& state) {
  Batch b;
  for (auto _ : state) sqxsaccrows(b.of.data(), kRows, kSels, b.rows.data(), kStride);
  benchmark::DoNotOptimize(b.groups[0][0].sstat[7]);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(WholeBatch);

}  // namespace

BENCHMARK_MAIN();
