// Pool allocation, free and resize against malloc, on one thread and on 8.
//
//   ThreadPool   each thread allocates from a pool of its own (the normal
//                case: a thread's pool)
//   Supervisor   all threads share the supervisor pool (one lock)
//   Malloc       the C library's malloc/free/realloc
//   ManyPuddles  one block freed and taken again in the last of N full
//                puddles of a pool (its cost should not grow with N)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "xm.h"

namespace {

constexpr int kBatch = 64;

// Block sizes of a batch: mostly small, a few larger, fixed.
struct Sizes {
  long len[kBatch];
  Sizes() {
    unsigned x = 12345;
    for (int i = 0; i < kBatch; i++) {
      x = x * 1103515245u + 12345u;
      unsigned r = (x >> 16) % 100;
      len[i] = r < 80 ? 16 + (long)((x >> 8) % 240) : 256 + (long)((x >> 4) % 3840);
    }
  }
};
const Sizes kSizes;

// Frees a batch in an order that leaves holes to merge.
constexpr int Order(int i) { return (i * 37) % kBatch; }

template <class Alloc, class Free>
void AllocFreeLoop(benchmark::State& state, Alloc alloc, Free release) {
  void* blocks[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; i++) {
      blocks[i] = alloc(kSizes.len[i]);
      static_cast<char*>(blocks[i])[0] = 1;
    }
    for (int i = 0; i < kBatch; i++) release(blocks[Order(i)], kSizes.len[Order(i)]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

template <class Resize, class Free>
void ResizeLoop(benchmark::State& state, Resize resize, Free release) {
  for (auto _ : state) {
    void* p = nullptr;
    long len = 0;
    for (long n = 16; n <= 4096; n += n / 2) {
      p = resize(p, len, n);
      static_cast<char*>(p)[n - 1] = 1;
      len = n;
    }
    release(p, len);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AllocFree_ThreadPool(benchmark::State& state) {
  XMPOOL* pool = xmpoolc(131072, 131072, 0);
  AllocFreeLoop(
      state, [pool](long len) { return xmalloc(pool, len, 0); },
      [pool](void* p, long len) { xmfree(pool, p, len); });
  xmpoold(pool);
}

void BM_AllocFree_Supervisor(benchmark::State& state) {
  AllocFreeLoop(
      state, [](long len) { return xmalloc(XM_SUPV_POOL, len, 0); },
      [](void* p, long len) { xmfree(XM_SUPV_POOL, p, len); });
}

void BM_AllocFree_Malloc(benchmark::State& state) {
  AllocFreeLoop(
      state, [](long len) { return malloc((size_t)len); }, [](void* p, long) { free(p); });
}

void BM_Resize_ThreadPool(benchmark::State& state) {
  XMPOOL* pool = xmpoolc(131072, 131072, 0);
  ResizeLoop(
      state, [pool](void* p, long olen, long n) { return xmrealc(pool, p, olen, n, 0); },
      [pool](void* p, long len) { xmfree(pool, p, len); });
  xmpoold(pool);
}

void BM_Resize_Supervisor(benchmark::State& state) {
  ResizeLoop(
      state, [](void* p, long olen, long n) { return xmrealc(XM_SUPV_POOL, p, olen, n, 0); },
      [](void* p, long len) { xmfree(XM_SUPV_POOL, p, len); });
}

void BM_Resize_Malloc(benchmark::State& state) {
  ResizeLoop(
      state, [](void* p, long, long n) { return realloc(p, (size_t)n); }, [](void* p, long) { free(p); });
}

// A pool of N puddles of 4 KiB, each full but for 16 bytes; the block of
// the last one is freed and taken again (first fit lands there again).
void BM_TakeFree_ManyPuddles(benchmark::State& state) {
  const long n = state.range(0);
  const long len = 4096 - 16;
  XMPOOL* pool = xmpoolc(0, 4096, 0);
  void* last = nullptr;
  for (long i = 0; i < n; i++) last = xmalloc(pool, len, 0);
  for (auto _ : state) {
    xmfree(pool, last, len);
    last = xmalloc(pool, len, 0);
    benchmark::DoNotOptimize(last);
  }
  state.SetItemsProcessed(state.iterations());
  xmpoold(pool);
}
BENCHMARK(BM_TakeFree_ManyPuddles)->Arg(16)->Arg(256)->Arg(4096);

#define XM_BENCH(fn) BENCHMARK(fn)->Threads(1)->Threads(8)->UseRealTime()
XM_BENCH(BM_AllocFree_ThreadPool);
XM_BENCH(BM_AllocFree_Supervisor);
XM_BENCH(BM_AllocFree_Malloc);
XM_BENCH(BM_Resize_ThreadPool);
XM_BENCH(BM_Resize_Supervisor);
XM_BENCH(BM_Resize_Malloc);

}  // namespace

BENCHMARK_MAIN();
