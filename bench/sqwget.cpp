// Reading the children of a node with many (a long AND of derived
// equalities) the way the WHERE normalisation does: for each child, every
// other child, going back to the first one each time.  The aim: linear in
// the pairs read (time per pair flat as the children grow), where one
// cursor over the chain of blocks made it cubic.
//
//   bench_sqwget [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sqlgcb.h"
#include "sqxstr.h"

namespace {

// A node of n leaf children in its own slots and a chain of blocks.
struct Wide {
  explicit Wide(int32_t n) : leaves((size_t)n) {
    node = (SQLOP*)calloc(1, sizeof(SQLOP));
    node->code = SQL_LAND;
    node->u.node.narg = n;
    SQLOP* blk = node;
    for (int32_t i = 0; i < n; ++i) {
      leaves[(size_t)i] = (SQLOP*)calloc(1, sizeof(SQLOP));
      leaves[(size_t)i]->code = SQL_LITN;
      if (i >= SQL_NARG && (i - SQL_NARG) % SQL_NARG == 0) {
        SQLOP* next = (SQLOP*)calloc(1, sizeof(SQLOP));
        next->code = SQL_NULL;
        blk->u.node.ext = next;
        blk = next;
      }
      blk->u.node.arg[i < SQL_NARG ? i : (i - SQL_NARG) % SQL_NARG] = leaves[(size_t)i];
    }
  }
  ~Wide() {
    for (SQLOP* l : leaves) free(l);
    for (SQLOP* b = node->u.node.ext; b;) {
      SQLOP* next = b->u.node.ext;
      free(b);
      b = next;
    }
    free(node);
  }
  SQLOP* node;
  std::vector<SQLOP*> leaves;
};

void BM_SqwgetPairs(benchmark::State& state) {
  const int32_t n = (int32_t)state.range(0);
  Wide w(n);
  for (auto _ : state) {
    int64_t found = 0;
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j < n; ++j)
        found += (sqwget(w.node, i) == w.leaves[(size_t)i]) + (sqwget(w.node, j) == w.leaves[(size_t)j]);
    if (found != 2 * (int64_t)n * n) state.SkipWithError("a child read wrong");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}
BENCHMARK(BM_SqwgetPairs)->Arg(100)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
