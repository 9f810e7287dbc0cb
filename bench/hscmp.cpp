// Throughput of the record compressors and the page cipher on row-like
// buffers: character fields padded with blanks, numbers with zero bytes,
// some noise.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "hscmp.h"
#include "hscrypt.h"

namespace {

// The generator starts from the same seed on each call, so every benchmark here gets identical
// bytes and their rates can be compared.
std::vector<unsigned char> Rows(size_t n) {
  std::mt19937 rng(1);
  std::vector<unsigned char> b;
  b.reserve(n);
  while (b.size() < n) {
    // One 64-byte row: a name of 3..20 letters padded to 32, two doubles
    // with zero low bytes, 16 random bytes.
    size_t name = 3 + rng() % 18;
    for (size_t i = 0; i < 32; i++) b.push_back(i < name ? (unsigned char)('a' + rng() % 26) : ' ');
    for (int d = 0; d < 2; d++) {
      for (int i = 0; i < 5; i++) b.push_back(0);
      for (int i = 0; i < 3; i++) b.push_back((unsigned char)rng());
    }
    for (int i = 0; i < 16; i++) b.push_back((unsigned char)rng());
  }
  // Whole rows are appended, so the last may run past n: for n = 100 two rows make 128 bytes, cut
  // back to 100.
  b.resize(n);
  return b;
}

// 64 KiB is exactly 1024 of the 64-byte rows, so no row is cut.
constexpr size_t kSize = 64 * 1024;

using Codec = int (*)(int, unsigned char*, const unsigned char*, int, int);

void RleCompress(benchmark::State& state, Codec codec) {
  std::vector<unsigned char> in = Rows(kSize), out(kSize);
  for (auto _ : state) benchmark::DoNotOptimize(codec(0, out.data(), in.data(), (int)kSize, (int)kSize));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kSize);
}

// Packs the rows once, untimed, then times only the expansion of that packed copy.
void RleExpand(benchmark::State& state, Codec codec) {
  std::vector<unsigned char> in = Rows(kSize), packed(kSize), out(kSize);
  int n = codec(0, packed.data(), in.data(), (int)kSize, (int)kSize);
  // Without a positive packed length there is nothing to expand, so the run is reported as an
  // error instead of timed.
  if (n <= 0) {
    state.SkipWithError("did not compress");
    return;
  }
  // First argument 1 expands, where 0 compressed; kSize is now the room in out and n the packed
  // length.
  for (auto _ : state) benchmark::DoNotOptimize(codec(1, out.data(), packed.data(), (int)kSize, n));
  // Counts expanded bytes, not the n packed ones, so the rate is on the same scale as compression.
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kSize);
}

void BM_Rcmp1Compress(benchmark::State& s) { RleCompress(s, hsrcmp1); }
void BM_Rcmp1Expand(benchmark::State& s) { RleExpand(s, hsrcmp1); }
void BM_Rcmp2Compress(benchmark::State& s) { RleCompress(s, hsrcmp2); }
void BM_Rcmp2Expand(benchmark::State& s) { RleExpand(s, hsrcmp2); }
BENCHMARK(BM_Rcmp1Compress);
BENCHMARK(BM_Rcmp1Expand);
BENCHMARK(BM_Rcmp2Compress);
BENCHMARK(BM_Rcmp2Expand);

void BM_LzwCompress(benchmark::State& state) {
  std::vector<unsigned char> in = Rows(kSize), out(kSize);
  HS_CBLK blk{};
  // Initialised before the loop and terminated after it, so neither call is timed; the iterations
  // share one control block.
  blk.mode = XZC_INIT;
  hsclzw(&blk);
  for (auto _ : state) {
    blk.mode = XZC_COMPRESS;
    blk.from = in.data();
    blk.to = out.data();
    blk.textlen = (int32_t)kSize;
    benchmark::DoNotOptimize(hsclzw(&blk));
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kSize);
  blk.mode = XZC_TERM;
  hsclzw(&blk);
}
BENCHMARK(BM_LzwCompress);

void BM_LzwExpand(benchmark::State& state) {
  std::vector<unsigned char> in = Rows(kSize), packed(kSize), out(kSize);
  HS_CBLK blk{};
  blk.mode = XZC_COMPRESS;
  blk.from = in.data();
  blk.to = packed.data();
  blk.textlen = (int32_t)kSize;
  if (hsclzw(&blk) != 0) {
    state.SkipWithError("did not compress");
    return;
  }
  // The compress call leaves the packed length in cyphlen; it is saved because the same block is
  // refilled for each expansion.
  const int32_t n = blk.cyphlen;
  for (auto _ : state) {
    blk.mode = XZC_EXPAND;
    blk.from = packed.data();
    blk.to = out.data();
    blk.cyphlen = n;
    blk.textlen = (int32_t)kSize;
    benchmark::DoNotOptimize(hsclzw(&blk));
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kSize);
  blk.mode = XZC_TERM;
  hsclzw(&blk);
}
BENCHMARK(BM_LzwExpand);

void BM_PageCipher(benchmark::State& state) {
  std::vector<unsigned char> in = Rows(kSize), out(kSize);
  HS_BENC r{};
  r.datetime = 1893456000.0;
  r.pageno = 1;
  r.textlen = (int32_t)kSize;
  r.from = in.data();
  r.to = out.data();
  r.mode = HS_ENC;
  // Copies 12 characters without a terminator; the rest of keybuf stays zero from the initialiser.
  memcpy(r.keybuf, "benchmarkkey", 12);
  for (auto _ : state) {
    // Each iteration enciphers the same text under a new page number, the first being 2.
    r.pageno++;
    benchmark::DoNotOptimize(hsbenc(&r));
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kSize);
}
BENCHMARK(BM_PageCipher);

}  // namespace

BENCHMARK_MAIN();
