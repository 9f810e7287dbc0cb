// The login's password check alone: an Argon2id tag at the installation's
// cost (19 MiB, two passes, one lane, a 32-byte tag) by Debian's libargon2
// and by ours, on each compression path, with the work area kept between
// computations and made fresh each time.  Run pinned to one core, e.g.
//   taskset -c 7 build-bench/bench/bench_argon2 --benchmark_repetitions=5
#include <argon2.h>
#include <benchmark/benchmark.h>

#include <string>

#include "zvargon2.h"

namespace {

constexpr uint32_t kTime = 2, kMemoryKib = 19 * 1024, kLanes = 1;
constexpr size_t kTagLen = 32;
const std::string kPassword = "correct horse battery staple";
const std::string kSalt = "0123456789abcdef";

void Libargon2(benchmark::State& state) {
  unsigned char tag[kTagLen];
  for (auto _ : state)
    if (argon2id_hash_raw(kTime, kMemoryKib, kLanes, kPassword.data(), kPassword.size(), kSalt.data(), kSalt.size(),
                          tag, sizeof tag) != ARGON2_OK)
      state.SkipWithError("libargon2 failed");
}

void Ours(benchmark::State& state, zorv::Argon2Path path, size_t kept) {
  if (!zorv::Argon2PathAvailable(path)) {
    state.SkipWithError("no such path on this processor");
    return;
  }
  zorv::Argon2SetKeptAreas(kept);
  zorv::Argon2Input in;
  in.password = kPassword.data();
  in.password_len = kPassword.size();
  in.salt = kSalt.data();
  in.salt_len = kSalt.size();
  in.time = kTime;
  in.memory_kib = kMemoryKib;
  in.lanes = kLanes;
  unsigned char tag[kTagLen];
  std::string why;
  for (auto _ : state)
    if (!zorv::Argon2idTag(in, tag, sizeof tag, &why, path)) state.SkipWithError(why.c_str());
  zorv::Argon2SetKeptAreas(zorv::kArgon2KeptAreas);
}

BENCHMARK(Libargon2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, portable_fresh, zorv::Argon2Path::kPortable, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, portable_kept, zorv::Argon2Path::kPortable, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, ssse3_fresh, zorv::Argon2Path::kSsse3, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, ssse3_kept, zorv::Argon2Path::kSsse3, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
