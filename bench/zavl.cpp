// Threaded AVL tree: insertion, lookup, in-order walk and removal of
// array keys, and the blank-padded compare.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "zavl.h"
#include "zstr.h"

namespace {

// The tree links sit inside the element, and the calls pass &x.h with kOff. As h is the first
// member, kOff is also the key's distance from h.
struct Node {
  AVLTREE h;
  uint32_t key[2];
};
constexpr int kOff = (int)offsetof(Node, key);

// The fixed seed gives each run the same keys. Linked nodes are reached by address, so the vector
// must not grow while a tree uses it.
std::vector<Node> Nodes(size_t n) {
  std::vector<Node> nodes(n);
  std::mt19937 rng(1);
  for (Node& x : nodes) {
    x.key[0] = rng();
    x.key[1] = rng();
  }
  return nodes;
}

void BM_ZavlInsertRemove(benchmark::State& state) {
  std::vector<Node> nodes = Nodes((size_t)state.range(0));
  for (auto _ : state) {
    zavlP root = nullptr;
    for (Node& x : nodes) zavl_add_uinta(&root, &x.h, kOff, 2);
    // Removing each key unlinks its node, so the next iteration can insert the same nodes again.
    for (Node& x : nodes) zavl_rem_uinta(&root, x.key, kOff, 2);
    benchmark::DoNotOptimize(root);
  }
  // One insert and one removal per node: 1024 nodes count as 2048 items an iteration.
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_ZavlInsertRemove)->Range(1 << 10, 1 << 18);

void BM_ZavlFindAndWalk(benchmark::State& state) {
  std::vector<Node> nodes = Nodes((size_t)state.range(0));
  zavlP root = nullptr;
  for (Node& x : nodes) zavl_add_uinta(&root, &x.h, kOff, 2);
  for (auto _ : state) {
    for (Node& x : nodes) benchmark::DoNotOptimize(zavl_find_uinta(root, x.key, kOff, 2));
    for (zavlP p = zavl_first_node(root); p; p = zavl_next_node(p)) benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_ZavlFindAndWalk)->Range(1 << 10, 1 << 18);

void BM_Zstrcom(benchmark::State& state) {
  const std::vector<char> a((size_t)state.range(0), 'x');
  std::vector<char> b(a);
  // Equal text plus 16 trailing blanks leaves no early mismatch: at 8, lengths 8 and 24 are
  // compared.
  b.resize(b.size() + 16, ' ');
  for (auto _ : state)
    benchmark::DoNotOptimize(zstrcom(a.data(), (int)a.size(), b.data(), (int)b.size()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Zstrcom)->Range(8, 4096);

}  // namespace

BENCHMARK_MAIN();
